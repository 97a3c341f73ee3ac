#pragma once
// Run control: one task kind applied to a list of hosts, one remote task
// worker per host, never more alive at once than the thread cap, the next
// host started whenever a worker is finished; each worker's end report, the
// processed and failed counters and the run's total time; manual termination
// (on the owner thread or on an abort thread) and the connection check
// threads that stop a worker whose host stopped answering.
//
// Threads: everything marked "owner thread" runs on the thread of the
// IOwnerLoop given here (the user-interface thread); workers, check threads
// and abort threads reach the run only through the loop (posted messages) and
// through the few calls marked "any thread", which take the run's lock.
//
// Stopping is cooperative: a stopped worker gets a stop request, its reports
// are dropped from then on, and it ends at its next check, after it has put
// its host back within its own time limit. Its end is claimed once, by
// whoever comes first of its own end, a manual termination and the
// connection check; the worker-finished message is posted once, when its
// thread is over, so each worker is finished exactly once and the owner
// thread never waits for a remote call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/connection_check.h"
#include "engine/owner_loop.h"
#include "engine/report.h"
#include "engine/worker.h"
#include "support/status.h"

namespace quorvane {

class ISettingsReader;

// Texts of the manual termination.
inline constexpr char kTerminateConfirmText[] =
    "Terminating active tasks can take a time and patience!\r"
    "Are you sure you want to continue?";
inline constexpr char kNoActiveThreadsText[] = "Currently there are no active threads running\r";
// A worker could not put its host back as it found it (a user hive left
// loaded, a service left with the start type the task gave it).
inline constexpr char kRestoreFailed[] = "FAILED TO RESTORE REMOTE HOST";
inline constexpr char kRestoreFailedError[] = "Failed to Restore Remote Host";

// The three parallel host lists of a run, one entry per host.
struct RunHostLists {
  std::vector<std::string> domains;
  std::vector<std::string> machines;
  std::vector<std::string> ip_addresses;
};

// The window's side of a run besides the worker reports (owner thread).
class IRunView {
 public:
  virtual ~IRunView() = default;
  // A run starts: empty the progress rows and the detailed results, show the
  // busy state.
  virtual void RunStarted() = 0;
  // Panel 0 (processed), 1 (failed) or 2 (total time) of the run status bar.
  virtual void SetRunPanel(int panel, const std::string& text) = 0;
  // Appends a host's progress row (image 0, empty progress cell); returns its
  // index, the worker's ProgressRow.
  virtual int AppendProgressRow(const std::string& domain, const std::string& machine,
                                const std::string& description) = 0;
  // The last worker was finished: the run is over.
  virtual void RunEnded() = 0;
};

// The run control's view calls and reports as one typed event stream, for a
// front end that takes nothing but RunEvent values. Progress rows are
// numbered from 0 in each run, in the order the hosts start. Owner thread.
class RunEventStream final : public EventReport, public IRunView {
 public:
  explicit RunEventStream(IRunEvents& sink) : EventReport(sink) {}

  void RunStarted() override;
  void SetRunPanel(int panel, const std::string& text) override;
  int AppendProgressRow(const std::string& domain, const std::string& machine,
                        const std::string& description) override;
  void RunEnded() override;

 private:
  int rows_ = 0;
};

struct RunControlOptions {
  // Draw each worker's start delay from the settings; off gives 0.
  bool start_delay = true;
  // Time between two connection checks; "ConnectionCheckTime" seconds when
  // not given.
  std::chrono::milliseconds connection_check_interval{0};
  // Clock of the workers' running times; steady_clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class RunController {
 public:
  // `probe` is needed only when "CreateConnectionCheckThread" is on. All
  // references must outlive the controller.
  RunController(IOwnerLoop& loop, IReport& report, IRunView& view, const ISettingsReader& settings,
                IWorkerFactory& factory, IHostProbe* probe = nullptr,
                RunControlOptions options = {});
  // Stops whatever still runs and waits for every thread.
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  // --- owner thread ---------------------------------------------------------

  // Starts a run over the hosts. Refused (nothing started) while a run is in
  // progress, for a kind no remote task worker runs, without hosts, or when
  // the three lists differ in length.
  Status StartRun(std::string task_kind, RunHostLists hosts);
  // Starts workers for the next hosts while fewer than the thread cap are
  // alive and no termination was asked for.
  void StartNextWorkers();
  // The handling of a worker-finished message: waits for the worker's thread,
  // runs its end report, frees it and starts the next hosts. A worker that is
  // not (or no longer) running is ignored.
  void FinishWorker(WorkerId id);
  // Manual termination: no new host is started and every running worker is
  // stopped (on an abort thread when "TerminateThreadsInsideThread" is on).
  // False when no worker runs.
  bool TerminateWorkers(const std::string& reason = kStopReasonManual);
  // The "Terminate Active Thread" command: asks `confirm` (Yes/No with
  // kTerminateConfirmText); when by then no worker runs any more,
  // `warn_no_threads` (kNoActiveThreadsText). True when it terminated.
  bool TerminateWorkersConfirmed(const std::function<bool()>& confirm,
                                 const std::function<void()>& warn_no_threads);

  bool run_in_progress() const { return run_in_progress_; }
  int host_count() const { return static_cast<int>(hosts_.machines.size()); }
  int next_host_index() const { return next_index_; }
  int processed() const { return processed_; }
  int failed() const { return failed_; }
  const std::string& task_kind() const { return task_kind_; }
  // The run's live counters: the finished workers' final counts plus what the
  // running ones have counted so far (sampled, never waited for).
  CounterValues SampleCounters() const;
  // Reports the sample (IReport::Counters) when it changed since the last
  // one; true when it did. The front end calls it on a timer, a few times a
  // second; the end of each worker calls it too, so the final counts are
  // reported before the run ends.
  bool PublishCounters();
  // Sum of the finished workers' running times, whole seconds each.
  std::chrono::seconds total_time() const { return total_time_; }
  // "Total Time: 00:01:05"
  std::string TotalTimeText() const;

  // --- any thread -----------------------------------------------------------

  // The connection check's stop: the running worker with this handle, unless
  // already marked by the check, is stopped with `reason` and counted as a
  // lost connection. False when no worker was stopped.
  bool StopWorkerByHandle(WorkerId handle, const std::string& reason = kStopReasonConnectionLost);
  // Starts the connection check thread of a running worker (its step 6).
  bool StartConnectionCheck(WorkerId worker, bool registry_connected);
  int running_workers() const;
  int running_check_threads() const;
  bool abort_requested() const { return abort_.load(); }

 private:
  struct Slot;
  struct CheckEntry;
  enum EndClaim : int { kNotEnded = 0, kEndedItself = 1, kStoppedManually = 2, kStoppedLost = 3 };

  std::shared_ptr<Slot> FindSlot(WorkerId id) const;
  bool TryStop(Slot& slot, EndClaim claim, const std::string& reason);
  void AbortAll(const std::string& reason);
  void PostWorkerFinished(WorkerId id);
  void OnCheckFinishedMessage(HelperThreadId id);
  void OnAbortFinishedMessage(HelperThreadId id);
  void PostCheckFinished(CheckEntry& entry);
  std::chrono::steady_clock::time_point Now() const;
  void EndReport(Slot& slot);
  // `what`: the error's text, "" when the factory gave no worker.
  void ReportCreationFailure(const WorkerInputs& inputs, const std::string& what);
  // The end of a host whose end report threw: failed with the text, counted
  // once as processed and failed, its connection check stopped.
  void FailEndReport(Slot& slot, const std::string& what, int processed_before, int failed_before);
  void EndRun();
  // Runs `task` on the owner thread later, unless the controller is gone.
  void PostToOwner(std::function<void()> task);

  IOwnerLoop& loop_;
  IReport& report_;
  IRunView& view_;
  const ISettingsReader& settings_;
  IWorkerFactory& factory_;
  IHostProbe* probe_;
  RunControlOptions options_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  const std::weak_ptr<bool> alive_weak_;  // read by other threads

  // Run state; owner thread.
  RunHostLists hosts_;
  std::string task_kind_;
  std::string task_caption_;
  int next_index_ = 0;
  int processed_ = 0;
  int failed_ = 0;
  bool run_in_progress_ = false;
  std::chrono::seconds total_time_{0};
  CounterValues finished_counts_;
  CounterValues published_counts_;
  std::vector<std::unique_ptr<TAbortCurrentJobThread>> abort_threads_;

  // Shared with worker, check and abort threads.
  std::atomic<bool> abort_{false};
  std::atomic<uint64_t> next_id_{1};
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Slot>> running_;       // in start order
  std::vector<std::shared_ptr<CheckEntry>> checks_;  // running check threads
};

}  // namespace quorvane
