#include "discovery/ip_range.h"

#include <algorithm>

#include "support/text.h"

namespace quorvane::discovery {

bool ParseIpv4(std::string_view text, uint32_t* value) {
  text = TrimView(text);
  uint32_t result = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t octet = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (++digits > 3) return false;
      octet = octet * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
    }
    if (digits == 0 || octet > 255) return false;
    result = (result << 8) | octet;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  *value = result;
  return true;
}

std::string FormatIpv4(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

Status ParseIpRangeText(std::string_view text, IpRange* range) {
  std::string_view trimmed = TrimView(text);
  if (trimmed.empty()) return Status::Error("Not a valid range: no address given");
  const size_t dash = trimmed.find('-');
  std::string_view a = dash == std::string_view::npos ? trimmed : trimmed.substr(0, dash);
  std::string_view b = dash == std::string_view::npos ? trimmed : trimmed.substr(dash + 1);
  uint32_t first = 0, last = 0;
  if (!ParseIpv4(a, &first))
    return Status::Error("Not a valid range: '" + std::string(TrimView(a)) + "' is not an IPv4 address");
  if (!ParseIpv4(b, &last))
    return Status::Error("Not a valid range: '" + std::string(TrimView(b)) + "' is not an IPv4 address");
  if (first > last) std::swap(first, last);
  *range = IpRange{first, last};
  return Status::Ok();
}

std::vector<IpRange> MergeIpRanges(std::vector<IpRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const IpRange& x, const IpRange& y) { return x.first < y.first; });
  std::vector<IpRange> out;
  for (const IpRange& r : ranges) {
    if (!out.empty() && r.first <= out.back().last) {
      out.back().last = std::max(out.back().last, r.last);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

uint64_t CountAddresses(const std::vector<IpRange>& ranges) {
  uint64_t total = 0;
  for (const IpRange& r : MergeIpRanges(ranges)) total += r.Count();
  return total;
}

Status CheckAddressLimit(const std::vector<IpRange>& ranges, uint64_t max_addresses) {
  const uint64_t total = CountAddresses(ranges);
  if (total > max_addresses) {
    return Status::Error("The IP range holds " + std::to_string(total) +
                         " addresses, more than the " + std::to_string(max_addresses) +
                         " that MaxIpRangeAddresses allows; nothing was sent");
  }
  return Status::Ok();
}

std::vector<std::string> ExpandIpRange(const IpRange& range) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(range.Count()));
  for (uint64_t v = range.first; v <= range.last; ++v) out.push_back(FormatIpv4(static_cast<uint32_t>(v)));
  return out;
}

}  // namespace quorvane::discovery
