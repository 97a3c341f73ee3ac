#pragma once
// Network enumeration: finds the computers ("units") of the administrator's
// network through the Windows networking browse list, the directory and IP
// address ranges, completes each unit on a bounded pool of threads (names,
// address, ping, WMI facts) and reports it.
//
// Reports are delivered one at a time, in report order, on the enumeration's
// own threads; a window forwards them to its thread. Every platform call
// takes the enumeration's stop token, so a stop ends the run promptly, and
// the end (and the destructor) waits for every thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "discovery/ip_range.h"
#include "support/status.h"

namespace quorvane::platform {
class IPlatform;
}

namespace quorvane::discovery {

// Methods and options (bit values as the method word stores them); the low
// byte of a unit's flags uses the same values for how it was found.
enum EnumerationMethod : uint16_t {
  kEnumWinInetApi = 1,
  kEnumActiveDirectory = 2,
  kEnumIpRange = 4,
  kEnumIpResolve = 8,
  kEnumOnlineOnly = 16,
  kEnumGetOsInfo = 32,
  kEnumGetProcessorInfo = 64,
  kEnumGetLoggedOnUsersInfo = 128,
  kEnumNetbiosNames = 256,
  kEnumAdUseGroupAsLocation = 512,
  kEnumUpdateMode = 1024,
};
inline constexpr uint16_t kEnumWmiFlags = kEnumGetOsInfo | kEnumGetProcessorInfo | kEnumGetLoggedOnUsersInfo;

// Unit kinds of update mode.
inline constexpr uint8_t kUnitNormal = 0;
inline constexpr uint8_t kUnitNew = 1;       // not in the previous results
inline constexpr uint8_t kUnitVanished = 2;  // in the previous results, not found again

inline constexpr uint32_t kNoSearchLimit = 0xFFFFFFFFu;

struct OsInfo {
  std::string caption, version, csd_version;
};
struct ProcessorInfo {
  int count = 0;
  std::string name, manufacturer, description, processor_id;
  int address_width = 0;
};
struct LoggedOnUser {
  std::string name;  // DOMAIN\user
  bool is_admin = false;
  int64_t logon_id = 0;
};
struct AdvancedInfo {
  OsInfo os;
  ProcessorInfo processor;
  std::vector<LoggedOnUser> users;
  std::string error;  // message of a failed WMI connection or query
};

struct EnumerationResult {
  uint16_t flags = 0;
  std::string location;
  std::string computer_name;
  uint32_t ip_value = 0;
  std::string ip_address;
  int id = 0;
  bool final = false;
  AdvancedInfo info;
  int found_units = 0;
  std::string location_ou;
  uint8_t kind = kUnitNormal;
};

// Display texts of a unit.
std::string CleanDisplayText(std::string_view text);
std::string SearchMethodText(const EnumerationResult& unit);
std::string WindowsNameText(const EnumerationResult& unit);
std::string ServicePackText(const EnumerationResult& unit);
std::string WindowsBitsText(const EnumerationResult& unit);
std::string LoggedInUsersText(const EnumerationResult& unit);

// The group a unit is shown under: its location upper-cased, "UNKNOWN" when empty.
std::string UnitGroup(const EnumerationResult& unit);

struct EnumerationParams {
  uint16_t method = kEnumWinInetApi;
  std::vector<IpRange> ip_ranges;
  int thread_count = 50;            // pool threads at once (at least one)
  uint32_t ping_timeout_ms = 3000;  // per echo request
  // Entries holding "OU=" or "CN=" are directory search bases; the others
  // filter the reported units by location.
  std::vector<std::string> locations;
  uint32_t search_limit = 10;       // distinct units; kNoSearchLimit: none
  uint64_t max_ip_addresses = 65536;  // MaxIpRangeAddresses
};

class NetworkEnumerator {
 public:
  // Called for every reported unit, one at a time; false stops the run. It
  // may call RequestStop, nothing else of the enumerator.
  using UnitFn = std::function<bool(const EnumerationResult&)>;
  // Called once at the end; `terminated` is true when RequestStop was called.
  using CompleteFn = std::function<void(bool terminated)>;

  explicit NetworkEnumerator(platform::IPlatform& platform);
  ~NetworkEnumerator();  // stops and waits
  NetworkEnumerator(const NetworkEnumerator&) = delete;
  NetworkEnumerator& operator=(const NetworkEnumerator&) = delete;

  // Starts a run. Refused, before anything is sent, when one is running or
  // the IP ranges hold more addresses than `max_ip_addresses`.
  Status Start(const EnumerationParams& params, UnitFn on_unit, CompleteFn on_complete = {});
  void RequestStop();
  void Wait();
  bool running() const { return running_.load(); }
  int found_units() const { return found_units_.load(); }

  // Every unit the last runs reported (the base of an update-mode run).
  std::vector<EnumerationResult> results() const;
  void SetResults(std::vector<EnumerationResult> results);

 private:
  struct Run;
  void RunAll(std::stop_token stop);
  void WinNetThread(std::stop_token stop);
  void DirectoryThread(std::stop_token stop);
  void IpRangeThread(std::stop_token stop);
  void PoolThread(std::stop_token stop);
  void QueueUnit(std::stop_token stop, EnumerationResult unit);
  void CompleteUnit(std::stop_token stop, EnumerationResult unit);
  void GatherWmi(std::stop_token stop, EnumerationResult* unit);
  void Report(const std::stop_token& stop, EnumerationResult unit);
  bool LimitReached() const;
  bool Halted(const std::stop_token& stop) const { return stop.stop_requested() || LimitReached(); }

  platform::IPlatform& platform_;
  EnumerationParams params_;
  UnitFn on_unit_;
  CompleteFn on_complete_;
  std::vector<std::string> location_filter_;
  std::vector<std::string> search_bases_;

  std::atomic<bool> running_{false};
  std::atomic<bool> user_stop_{false};
  std::atomic<int> found_units_{0};
  std::atomic<int> next_id_{0};
  std::stop_source stop_;
  std::jthread work_;

  // Units waiting for a pool thread.
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<EnumerationResult> pending_;
  bool discovery_done_ = false;

  // The report path: distinct units, the limit, the callback.
  mutable std::mutex report_mu_;
  std::map<std::string, int> recorded_;  // upper-cased name + location -> method class
  std::vector<EnumerationResult> previous_;
  std::set<std::string> previous_keys_;
  std::vector<EnumerationResult> results_;
  std::unordered_map<std::string, size_t> result_index_;  // key -> position in results_
  void IndexResults();
};

}  // namespace quorvane::discovery
