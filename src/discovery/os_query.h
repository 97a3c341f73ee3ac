#pragma once
// "Get Detailed OS Info": one host query per queued host, at most the thread
// cap at once, each asking its host for the operating system and the
// logged-on user. The answers rebuild the queue in the order they arrive; a
// host that cannot be reached comes back marked failed with "N/A" details.
//
// Reports go to an OsQuerySink, called on the query's own threads one at a
// time (a window posts them to its thread). Stopping is cooperative: every
// platform call takes the query's stop token, a stopped host query reports
// nothing more, and Wait/the destructor leave no thread behind.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "discovery/machine_queue.h"

namespace quorvane {
class ISettingsReader;
}
namespace quorvane::platform {
class IPlatform;
}

namespace quorvane::discovery {

struct OsQueryOptions {
  uint32_t ping_timeout_ms = 3000;         // "PingResponse" seconds x 1000
  bool always_ping = true;                 // "AlwaysPing"
  bool establish_remote_connection = true; // "EstablishRemoteConnection"
  int max_threads = 5;                     // "MaxExecuteThreads"
  // Each host query first waits a random delay in [min, max) ms.
  int start_delay_min_ms = 0;
  int start_delay_max_ms = 0;
  // When set, draws each start delay instead (safe from any thread).
  std::function<int()> draw_start_delay_ms;
};

// The options as the settings hold them now (start delay included).
OsQueryOptions OsQueryOptionsFromSettings();
// The same from a given option set, whose own delay source draws the start
// delays; `settings` must outlive the query.
OsQueryOptions OsQueryOptionsFrom(const ISettingsReader& settings);

class OsQuerySink {
 public:
  virtual ~OsQuerySink() = default;
  virtual void StatusText(const std::string& text) = 0;
  virtual void LogLine(const std::string& line) = 0;
  // A host's answer: a row with all nine columns, image 1 or 3.
  virtual void Row(const HostEntry& row) = 0;
  // Once, after the last host query ended (also after a stop).
  virtual void Ended(bool stopped) = 0;
};

// The lines added to the log after a query in which a host could not be
// reached.
const std::vector<std::string>& ConnectionCheckListLines();

class OsQuery {
 public:
  explicit OsQuery(platform::IPlatform& platform);
  ~OsQuery();  // stops and waits
  OsQuery(const OsQuery&) = delete;
  OsQuery& operator=(const OsQuery&) = delete;

  // Starts querying `hosts` (machine, domain, IP address are used). Fails
  // when a query is already running or there are no hosts.
  Status Start(std::vector<HostEntry> hosts, const OsQueryOptions& options, OsQuerySink* sink);
  // "Terminate Task": running host queries stop at once, none starts.
  // False when nothing was running.
  bool RequestStop();
  // Waits for every thread of the query to end.
  void Wait();
  bool running() const { return running_.load(); }
  int active_workers() const { return active_.load(); }

 private:
  void Worker(std::stop_token stop, int slot);
  void QueryHost(std::stop_token stop, const HostEntry& host, int slot);
  void Deliver(const std::stop_token& stop, const std::function<void()>& call);

  platform::IPlatform& platform_;
  OsQueryOptions options_;
  OsQuerySink* sink_ = nullptr;
  std::vector<HostEntry> hosts_;
  std::mutex mu_;             // next_, sink calls
  size_t next_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<int> active_{0};
  std::atomic<int> remaining_threads_{0};
  std::atomic<bool> connection_failed_{false};
  std::stop_source stop_;
  std::vector<std::jthread> threads_;
};

// Runs a query to its end on the calling thread's behalf and rebuilds
// `queue` from the answers (cleared first; arrival order). `log` and
// `status` receive the texts when given.
Status RunOsQuery(platform::IPlatform& platform, const std::vector<HostEntry>& hosts,
                  const OsQueryOptions& options, MachineQueue* queue,
                  std::vector<std::string>* log = nullptr,
                  const std::function<void(const std::string&)>& status = {});

}  // namespace quorvane::discovery
