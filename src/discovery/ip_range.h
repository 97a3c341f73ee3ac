#pragma once
// IPv4 address ranges typed by the administrator ("10.0.0.1-10.0.0.50").
// Parsing is strict (four decimal octets): a typo must never widen a range
// to the end of the address space, and every range is counted against a cap
// before a single request goes out.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "discovery/machine_queue.h"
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

// The "IP From"/"IP To" fields of the queue's range page: both given, both
// addresses, the first not above the last, no more than `max_addresses`.
// Every refusal starts with "Not a valid Range!" or names the cap, and is
// decided before any request goes out.
Status ParseIpRangeFields(std::string_view from, std::string_view to, uint64_t max_addresses,
                          IpRange* range);

struct IpRangeProbeOptions {
  std::string domain;             // "DOMAIN" when empty
  bool resolve_names = false;     // reverse lookup; the address when none
  bool only_online = false;       // skip addresses that do not answer a ping
  uint32_t ping_timeout_ms = 3000;
};

// One address of a range as the queue takes it: false when it is skipped
// (offline, or stopped); otherwise `row` is machine (name found, or the
// address), domain, address, image 1.
bool ProbeIpAddress(platform::IPlatform& platform, const platform::CallContext& ctx,
                    uint32_t address, const IpRangeProbeOptions& options, HostEntry* row);

struct IpRangeWalkOutcome {
  int added = 0;
  int skipped_offline = 0;
  bool stopped = false;
};

// Reports of a walk, called on the walk's own threads one at a time. Rows
// come in address order.
class IpRangeWalkSink {
 public:
  virtual ~IpRangeWalkSink() = default;
  virtual void StatusText(const std::string& text) = 0;
  virtual void Row(const HostEntry& row) = 0;
  // Once, after every thread of the walk is done with its address.
  virtual void Ended(const IpRangeWalkOutcome& outcome) = 0;
};

// Adds a checked range without holding the caller: up to `threads`
// addresses are pinged and looked up at once, rows are handed over in
// address order. A stop ends every wait at once and reports no further row.
class IpRangeWalk {
 public:
  explicit IpRangeWalk(platform::IPlatform& platform);
  ~IpRangeWalk();  // stops and waits
  IpRangeWalk(const IpRangeWalk&) = delete;
  IpRangeWalk& operator=(const IpRangeWalk&) = delete;

  // Fails when a walk is already running.
  Status Start(IpRange range, const IpRangeProbeOptions& options, int threads, IpRangeWalkSink* sink);
  // False when nothing was running.
  bool RequestStop();
  void Wait();
  bool running() const { return running_.load(); }

 private:
  void Worker(std::stop_token stop);

  platform::IPlatform& platform_;
  IpRange range_;
  IpRangeProbeOptions options_;
  IpRangeWalkSink* sink_ = nullptr;
  std::mutex mu_;  // next_, pending_, deliver_, outcome_, sink calls
  uint64_t next_ = 0;     // offset of the next address to probe
  uint64_t deliver_ = 0;  // offset of the next address to hand over
  // Finished addresses waiting for an earlier one; empty optional = skipped.
  std::map<uint64_t, std::optional<HostEntry>> pending_;
  IpRangeWalkOutcome outcome_;
  std::atomic<bool> running_{false};
  std::atomic<int> remaining_threads_{0};
  std::stop_source stop_;
  std::vector<std::jthread> threads_;
};

}  // namespace quorvane::discovery
