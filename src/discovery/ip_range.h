#pragma once
// IPv4 address ranges typed by the administrator ("10.0.0.1-10.0.0.50").
// Parsing is strict (four decimal octets): a typo must never widen a range
// to the end of the address space, and every range is counted against a cap
// before a single request goes out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace quorvane::discovery {

struct IpRange {
  uint32_t first = 0;  // host order: a.b.c.d is a<<24 | b<<16 | c<<8 | d
  uint32_t last = 0;
  uint64_t Count() const { return static_cast<uint64_t>(last) - first + 1; }
  bool operator==(const IpRange&) const = default;
};

// "a.b.c.d" with each part a decimal number 0..255 (blanks around the text
// are ignored). False for anything else.
bool ParseIpv4(std::string_view text, uint32_t* value);
std::string FormatIpv4(uint32_t value);

// "A-B" (blanks around either address allowed) or a single address. A range
// given high-to-low is swapped; malformed text fails naming it.
Status ParseIpRangeText(std::string_view text, IpRange* range);

// Sorted, with ranges that share an address merged into one
// (10.0.0.1-10.0.0.10 and 10.0.0.5-10.0.0.20 give 10.0.0.1-10.0.0.20).
// Adjacent ranges stay apart (10.0.0.1-5 and 10.0.0.6-9).
std::vector<IpRange> MergeIpRanges(std::vector<IpRange> ranges);

uint64_t CountAddresses(const std::vector<IpRange>& ranges);

// Refuses ranges whose merged total exceeds `max_addresses`, with a message
// naming both numbers.
Status CheckAddressLimit(const std::vector<IpRange>& ranges, uint64_t max_addresses);

// The addresses of a range, first to last, as dotted text.
std::vector<std::string> ExpandIpRange(const IpRange& range);

}  // namespace quorvane::discovery
