/*
 * Runs the detailed OS query over a list of hosts on a small pool of worker threads. Each worker
 * claims the next host index under mu_ and waits that host's start delay. It then optionally pings
 * the host and checks file system and registry access, asks for the OS information, and reports
 * through Deliver. Deliver runs one sink call at a time and drops reports once a stop is
 * requested. The last worker to leave clears running_, logs the connection check list if any host
 * failed, and calls Ended. RunOsQuery drives the same class to completion and collects the rows
 * into a MachineQueue.
 */
#include "discovery/os_query.h"

#include <algorithm>
#include <random>

#include "platform/platform.h"
#include "remote/connection.h"
#include "remote/system_info.h"
#include "settings/settings.h"

namespace quorvane::discovery {
namespace {

// Sets every column from kColProductName through kColUser to "N/A", so a failed host still yields
// a full row; the success path overwrites the detail fields afterwards.
HostEntry AnswerRow(const HostEntry& host, int32_t image) {
  HostEntry row = MakeHost(host.machine, host.domain, host.ip_address, image);
  for (int c = kColProductName; c <= kColUser; ++c) row.SetColumn(c, "N/A");
  row.sub_items = kDetailedSubItems;
  return row;
}

// Draws uniformly from [lo, hi) with a per-thread generator, so workers share no lock. An empty or
// inverted range returns lo clamped at zero: lo=200, hi=200 gives 200, and lo=-5, hi=-10 gives 0.
int DrawDelay(int lo, int hi) {
  if (hi <= lo) return std::max(lo, 0);
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int>(lo, hi - 1)(gen);
}

}  // namespace

OsQueryOptions OsQueryOptionsFromSettings() { return OsQueryOptionsFrom(TSettings::Instance()); }

OsQueryOptions OsQueryOptionsFrom(const ISettingsReader& s) {
  OsQueryOptions o;
  // The setting holds seconds, so 3 becomes 3000 ms.
  o.ping_timeout_ms = static_cast<uint32_t>(s.Integer(SettingKey::kPingResponse)) * 1000u;
  o.always_ping = s.Flag(SettingKey::kAlwaysPing);
  o.establish_remote_connection = s.Flag(SettingKey::kEstablishRemoteConnection);
  o.max_threads = s.Integer(SettingKey::kMaxExecuteThreads);
  const StartDelayBounds b = s.start_delay_bounds();
  o.start_delay_min_ms = b.lower_ms;
  o.start_delay_max_ms = b.upper_ms;
  // The lambda keeps a reference to `s`, so the reader must outlive every use of these options.
  o.draw_start_delay_ms = [&s] { return s.DrawStartDelayMs(); };
  return o;
}

const std::vector<std::string>& ConnectionCheckListLines() {
  static const std::vector<std::string> lines = {
      "",
      "remote connection check list:",
      "",
      "make sure you have full admin rights to remote computer from your user login",
      "make sure the firewall is not blocking incoming remote connection or open required ports",
      "make sure the remote registry service is set to automatic and is started on remote computer",
      "make sure the UAC settings in control panel is set to right access for remote connections"};
  return lines;
}

OsQuery::OsQuery(platform::IPlatform& platform) : platform_(platform) {}

OsQuery::~OsQuery() {
  RequestStop();
  Wait();
}

Status OsQuery::Start(std::vector<HostEntry> hosts, const OsQueryOptions& options,
                      OsQuerySink* sink) {
  // Wait joins only the threads of a finished query, because a running one was refused above. The
  // thread count is min(host count, max(1, max_threads)): 3 hosts with a cap of 5 start 3 workers,
  // and a cap of 0 still starts 1.
  if (running_.load()) return Status::Error("A host query is already running");
  if (hosts.empty()) return Status::Error("Failed to copy computer names from machine queue");
  Wait();  // threads of an earlier query that already ended
  hosts_ = std::move(hosts);
  options_ = options;
  sink_ = sink;
  next_ = 0;
  connection_failed_ = false;
  // A fresh source, so a stop requested for the previous query does not carry over.
  stop_ = std::stop_source();
  const size_t count = std::min(hosts_.size(), static_cast<size_t>(std::max(1, options.max_threads)));
  // Set before any thread starts, so the decrement that reaches zero happens exactly once.
  remaining_threads_ = static_cast<int>(count);
  running_ = true;
  for (size_t i = 0; i < count; ++i) {
    // Workers watch the query's own token and ignore the one jthread passes, so RequestStop
    // reaches them through stop_.
    threads_.emplace_back([this, token = stop_.get_token(), i](std::stop_token) {
      Worker(token, static_cast<int>(i));
    });
  }
  return Status::Ok();
}

bool OsQuery::RequestStop() {
  // Only signals the stop; threads are joined by Wait or the destructor.
  if (!running_.load()) return false;
  stop_.request_stop();
  return true;
}

void OsQuery::Wait() {
  for (std::jthread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void OsQuery::Deliver(const std::stop_token& stop, const std::function<void()>& call) {
  // Holding mu_ during the sink call serialises reports from all workers. Checking the stop under
  // the same lock means no report follows a stop.
  std::lock_guard<std::mutex> lock(mu_);
  // A stopped host query reports nothing more.
  if (stop.stop_requested() || !sink_) return;
  call();
}

void OsQuery::Worker(std::stop_token stop, int slot) {
  for (;;) {
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A stop or an exhausted list ends this worker; otherwise it claims the next unclaimed
      // index.
      if (stop.stop_requested() || next_ >= hosts_.size()) break;
      index = next_++;
    }
    QueryHost(stop, hosts_[index], slot);
  }
  // Only the worker whose decrement reaches zero reports the end, passing whether a stop was
  // requested.
  if (--remaining_threads_ == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    // Not running from here on, so whoever learns of the end can start again.
    running_ = false;
    if (sink_) {
      if (connection_failed_) {
        for (const std::string& line : ConnectionCheckListLines()) sink_->LogLine(line);
      }
      sink_->Ended(stop.stop_requested());
    }
  }
}

void OsQuery::QueryHost(std::stop_token stop, const HostEntry& host, int /*slot*/) {
  ++active_;
  // Decrements active_ on every return path of this host query.
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{active_};
  const platform::CallContext ctx(stop);
  // A callback in the options takes precedence over the min/max range; a negative delay is clamped
  // to 0.
  const int delay = options_.draw_start_delay_ms
                        ? options_.draw_start_delay_ms()
                        : DrawDelay(options_.start_delay_min_ms, options_.start_delay_max_ms);
  // Any result other than success abandons the host without a report.
  if (ctx.Wait(static_cast<uint32_t>(std::max(delay, 0))) != win::ERROR_SUCCESS) {
    return;
  }
  bool passed = true;
  if (options_.always_ping) {
    uint32_t rtt = 0;
    std::string error;
    passed = PingHost(platform_, ctx, host.machine, options_.ping_timeout_ms, &rtt, &error);
  }
  // Access is checked only after a passing ping; `&&` skips the registry check when file system
  // access fails.
  if (passed && options_.establish_remote_connection) {
    passed = CheckFileSystemAccess(platform_, ctx, host.machine) &&
             CheckRegistryAccess(platform_, ctx, host.machine);
  }
  // Checked again because the network calls above can take long.
  if (stop.stop_requested()) return;
  if (!passed) {
    // Read by the last worker to decide whether to append the check list.
    connection_failed_ = true;
    Deliver(stop, [&] {
      sink_->LogLine("failed to establish remote connection > " + host.machine);
      sink_->Row(AnswerRow(host, kQueueImageFailed));
    });
    return;
  }
  Deliver(stop, [&] { sink_->StatusText("Processing: " + host.machine); });
  remote::OsInformation info;
  const bool ok = remote::QueryOsInformation(platform_, ctx, host.machine, true, &info);
  if (stop.stop_requested()) return;
  if (!ok) {
    Deliver(stop, [&] { sink_->Row(AnswerRow(host, kQueueImageFailed)); });
    return;
  }
  HostEntry row = AnswerRow(host, kQueueImageAdded);
  row.product_name = info.ProductName;
  row.current_version = info.CurrentVersion;
  row.build_number = info.CurrentBuildNumber;
  row.service_pack = info.CSDVersion;
  row.os_bits = info.OsBits;
  row.user = info.UserProfile;
  // The row is captured by reference; this is valid because Deliver runs the call before
  // returning.
  Deliver(stop, [&] {
    sink_->LogLine("operation completed successfully > " + host.machine);
    sink_->Row(row);
  });
}

Status RunOsQuery(platform::IPlatform& platform, const std::vector<HostEntry>& hosts,
                  const OsQueryOptions& options, MachineQueue* queue, std::vector<std::string>* log,
                  const std::function<void(const std::string&)>& status) {
  // Adapts the sink to the caller's queue, log and status callback. An empty status function and a
  // null log are skipped.
  struct Collect : OsQuerySink {
    MachineQueue* queue;
    std::vector<std::string>* log;
    const std::function<void(const std::string&)>* status;
    void StatusText(const std::string& text) override {
      if (*status) (*status)(text);
    }
    void LogLine(const std::string& line) override {
      if (log) log->push_back(line);
    }
    void Row(const HostEntry& row) override { queue->Append(row); }
    void Ended(bool) override {}
  } sink;
  sink.queue = queue;
  sink.log = log;
  sink.status = &status;
  // Checked before the queue is cleared, so an empty request leaves the queue untouched.
  if (hosts.empty()) return Status::Error("Failed to copy computer names from machine queue");
  OsQuery query(platform);
  queue->Clear();
  if (Status s = query.Start(hosts, options, &sink); !s) return s;
  // Blocks until every worker has ended, so the query's destructor finds nothing running.
  query.Wait();
  return Status::Ok();
}

}  // namespace quorvane::discovery
