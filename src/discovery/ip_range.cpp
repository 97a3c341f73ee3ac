/*
 * Parses, merges, counts and expands IPv4 ranges, and walks a range either on a pool of worker
 * threads (IpRangeWalk) or address by address (ProbeIpAddress, used by the caller's own loop).
 * Addresses are held as host-order uint32_t values and only turned back into dotted text at the
 * edges. Every entry point that accepts typed text validates and caps the range before any probe
 * runs. A walk shares its cursor, reorder buffer and outcome between workers under one mutex, so
 * rows reach the sink in address order even though probes finish out of order.
 */
#include "discovery/ip_range.h"

#include <algorithm>

#include "platform/platform.h"
#include "remote/connection.h"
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
      // At most three digits per part: "010" reads as 10, but "0010" fails even though its value
      // fits.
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
  // Without a dash both halves are the whole text, so a single address gives a one-address range.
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

// Sorts by first address, then folds each range into the previous one when it starts at or before
// that one's end.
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

// Checks run in a fixed order (both fields filled, both addresses, not reversed, under the cap),
// and `range` is written only when all pass.
Status ParseIpRangeFields(std::string_view from, std::string_view to, uint64_t max_addresses,
                          IpRange* range) {
  if (TrimView(from).empty() || TrimView(to).empty()) return Status::Error("Not a valid Range!");
  uint32_t first = 0, last = 0;
  for (auto [text, value] : {std::pair{from, &first}, std::pair{to, &last}}) {
    if (!ParseIpv4(text, value)) {
      return Status::Error("Not a valid Range! '" + std::string(TrimView(text)) +
                           "' is not an IPv4 address");
    }
  }
  // A reversed range is refused rather than walked backwards or silently
  // taken as empty: the administrator most likely swapped the fields.
  if (first > last) {
    return Status::Error("Not a valid Range! The first address " + FormatIpv4(first) +
                         " is greater than the last " + FormatIpv4(last));
  }
  const IpRange checked{first, last};
  if (Status s = CheckAddressLimit({checked}, max_addresses); !s) return s;
  *range = checked;
  return Status::Ok();
}

// Returns false, and leaves `row` unwritten, when the context is stopped or the ping fails; an
// empty domain becomes "DOMAIN".
bool ProbeIpAddress(platform::IPlatform& platform, const platform::CallContext& ctx,
                    uint32_t address, const IpRangeProbeOptions& options, HostEntry* row) {
  if (ctx.Check() != win::ERROR_SUCCESS) return false;
  const std::string text = FormatIpv4(address);
  if (options.only_online) {
    uint32_t rtt = 0;
    std::string error;
    if (!PingHost(platform, ctx, text, options.ping_timeout_ms, &rtt, &error)) return false;
  }
  std::string machine = text;
  if (options.resolve_names) {
    std::string name = ResolveHostName(platform, ctx, text);
    if (!name.empty()) machine = std::move(name);
  }
  // Checked again after the ping and the lookup, so a stop during either yields no row.
  if (ctx.Check() != win::ERROR_SUCCESS) return false;
  *row = MakeHost(std::move(machine), options.domain.empty() ? std::string("DOMAIN") : options.domain, text);
  return true;
}

IpRangeWalk::IpRangeWalk(platform::IPlatform& platform) : platform_(platform) {}

IpRangeWalk::~IpRangeWalk() {
  RequestStop();
  Wait();
}

Status IpRangeWalk::Start(IpRange range, const IpRangeProbeOptions& options, int threads,
                          IpRangeWalkSink* sink) {
  if (running_.load()) return Status::Error("An IP range is already being added");
  if (range.first > range.last) return Status::Error("Not a valid Range!");
  // Joins the threads of a walk that has already ended, before its shared state is reset below.
  Wait();  // threads of an earlier walk that already ended
  range_ = range;
  options_ = options;
  sink_ = sink;
  next_ = deliver_ = 0;
  pending_.clear();
  outcome_ = {};
  stop_ = std::stop_source();
  // Never starts more threads than addresses: 3 addresses with 10 requested gives 3 threads, and 0
  // requested gives 1.
  const uint64_t count = std::min<uint64_t>(range.Count(), static_cast<uint64_t>(std::max(1, threads)));
  remaining_threads_ = static_cast<int>(count);
  running_ = true;
  for (uint64_t i = 0; i < count; ++i) {
    // Each worker uses this walk's own stop_source token; the token that the jthread itself passes
    // in is ignored.
    threads_.emplace_back([this, token = stop_.get_token()](std::stop_token) { Worker(token); });
  }
  return Status::Ok();
}

bool IpRangeWalk::RequestStop() {
  if (!running_.load()) return false;
  stop_.request_stop();
  return true;
}

void IpRangeWalk::Wait() {
  for (std::jthread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

// Claims the next offset under the lock, probes outside it so several addresses are in flight,
// then stores the result and delivers what is in order.
void IpRangeWalk::Worker(std::stop_token stop) {
  const platform::CallContext ctx(stop);
  const uint64_t total = range_.Count();
  for (;;) {
    uint64_t offset;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop.stop_requested() || next_ >= total) break;
      offset = next_++;
      // Sink calls are made only while holding mu_, which is why the sink sees one call at a time.
      if (sink_) sink_->StatusText("Processing Host: " + FormatIpv4(static_cast<uint32_t>(range_.first + offset)));
    }
    HostEntry row;
    const bool added = ProbeIpAddress(platform_, ctx, static_cast<uint32_t>(range_.first + offset), options_, &row);
    std::lock_guard<std::mutex> lock(mu_);
    // A stop seen after the probe discards that result, so no row is reported once a stop is
    // requested.
    if (stop.stop_requested()) break;
    // Example: offsets 1 and 2 finish while deliver_ is 0; they wait in pending_ until offset 0
    // arrives, then all three go out in one pass.
    pending_.emplace(offset, added ? std::optional<HostEntry>(std::move(row)) : std::nullopt);
    // Hand over every finished address that no earlier one holds back.
    for (auto it = pending_.begin(); it != pending_.end() && it->first == deliver_; it = pending_.erase(it)) {
      ++deliver_;
      if (it->second) {
        ++outcome_.added;
        if (sink_) sink_->Row(*it->second);
      } else {
        ++outcome_.skipped_offline;
      }
    }
  }
  // Only the last worker to leave records whether the walk was stopped, clears running_ and calls
  // Ended.
  if (--remaining_threads_ == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    outcome_.stopped = stop.stop_requested();
    running_ = false;
    if (sink_) sink_->Ended(outcome_);
  }
}

}  // namespace quorvane::discovery
