#pragma once
// The seam between the run control and a remote task worker. The run control
// creates workers through IWorkerFactory, starts them, stops them through
// their stop source, waits for them and reads their end state; it never
// depends on what a worker does for its host. TWorkerThread gives a worker
// its thread, stop source and start arguments, so that a worker only writes
// its body (Execute).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/report.h"
#include "support/result.h"

namespace quorvane {

inline constexpr char kNoError[] = "No Error";
inline constexpr char kStopReasonManual[] = "Thread Terminated Manually";
inline constexpr char kStopReasonConnectionLost[] = "Connection Lost";

// What a worker is handed when it is created (copies; the worker keeps them).
struct WorkerInputs {
  WorkerId Id = 0;  // unique within the run control; the worker's "thread handle"
  std::string DomainName;
  std::string MachineName;
  std::string IpAddress;
  std::string TaskCaption;
  std::string FirstStepText;
  std::string TaskKind;
  std::string ProjectCaption;
  int ProgressRow = -1;
  // The random start delay drawn for this worker (0 when delays are off).
  // The worker waits it cooperatively at the start of its body.
  int StartDelayMs = 0;
};

// The part of a worker's state that its end report reads. The worker writes
// it on its own thread; the run control reads and writes it only after the
// thread has ended.
struct WorkerState {
  // The worker's own error, never another's: the text its end report shows
  // and, when the host failed, the failure with its Windows code (0 when
  // none), host and step.
  std::string LastError = kNoError;
  Error Failure;
  bool Aborted = false;
  bool ConnectionLost = false;
  std::string StopReason;
  bool HiveLoaded = false;
  std::string UserSid;
  // What the worker could not put back on its host before it ended (a user
  // hive still loaded, a service not given its start type back); empty when
  // the host was left as it was found.
  std::string RestoreProblem;
};

// Handed to a worker when it starts.
struct WorkerStartArgs {
  // The worker's reports, posted to the owner thread and never waited for;
  // after a stop request every report is dropped. Any other wait of the
  // worker on the owner thread must take the worker's stop token too
  // (IOwnerLoop::Send), or a stopped worker could hold up FinishWorker, which
  // waits for its thread.
  IReport* report = nullptr;
  // Starts the connection check thread for this worker (watching its host
  // through the registry when `registry_connected`, else through the share).
  // False when the setting is off or the thread could not be made. Any thread.
  std::function<bool(bool registry_connected)> start_connection_check;
  // Called on the worker's thread as the very last thing it does.
  std::function<void()> on_thread_end;
};

class IRemoteTaskWorker {
 public:
  virtual ~IRemoteTaskWorker() = default;

  virtual const WorkerInputs& inputs() const = 0;
  WorkerId Id() const { return inputs().Id; }
  const std::string& Host() const { return inputs().MachineName; }

  // Begins the worker's thread. Called once.
  virtual void Start(WorkerStartArgs args) = 0;
  // Asks the body to stop (it stops at its next check: between steps, between
  // items, and inside every platform call's waits). The worker still puts
  // its host back as it found it, within its own time limit, before its
  // thread ends. Any thread.
  virtual void RequestStop() = 0;
  // The connection check found the host gone: called before RequestStop, so
  // that the worker gives putting the host back only a short time.
  virtual void MarkHostLost() {}
  // The worker's work is over and it is putting its host back: a failing
  // connection check now says nothing (giving the services back may stop the
  // remote registry it tests). Any thread.
  virtual bool PuttingHostBack() const { return false; }
  virtual std::stop_token StopToken() const = 0;
  // Waits until the thread has ended. Owner thread.
  virtual void Join() = 0;
  // The body returned without a stop having been requested before.
  virtual bool EndedByItself() const = 0;

  // Read and written by the run control only after Join.
  virtual WorkerState& state() = 0;
  // Parts of the end report that need the worker's own objects; run on the
  // owner thread after Join. None of them reaches the host: the owner thread
  // never makes a remote call.
  // A stopped worker's result lists go to the results editor.
  virtual void SendListsToEditor(IReport& /*report*/) {}
  // Frees the worker's lists and helpers.
  virtual void ReleaseResources(bool /*aborted*/) {}
};

class IWorkerFactory {
 public:
  virtual ~IWorkerFactory() = default;
  // A worker that is not yet running; null (or an exception) when it cannot
  // be made. Called on the owner thread; run data (projects, rules, criteria)
  // are the factory's own.
  virtual std::unique_ptr<IRemoteTaskWorker> Create(const WorkerInputs& inputs) = 0;
};

// A worker's thread: owns the stop source, runs Execute once and then the
// end callback. Derived classes must be joined before their members go (the
// run control always joins; the destructor here stops and joins as a last
// resort).
class TWorkerThread : public IRemoteTaskWorker {
 public:
  explicit TWorkerThread(WorkerInputs inputs);
  ~TWorkerThread() override;
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  const WorkerInputs& inputs() const override { return inputs_; }
  void Start(WorkerStartArgs args) override;
  void RequestStop() override;
  void MarkHostLost() override { host_lost_.store(true); }
  bool PuttingHostBack() const override { return putting_back_.load(); }
  std::stop_token StopToken() const override { return stop_.get_token(); }
  void Join() override;
  bool EndedByItself() const override { return ended_by_itself_.load(); }
  WorkerState& state() override { return state_; }

  // Waits `delay` unless stopped first; false when stopped.
  static bool SleepFor(const std::stop_token& stop, std::chrono::milliseconds delay);

 protected:
  // The worker's body, on its own thread.
  virtual void Execute(std::stop_token stop) = 0;
  // Valid from Start on.
  IReport& report() { return *args_.report; }
  bool StartConnectionCheck(bool registry_connected) {
    return args_.start_connection_check && args_.start_connection_check(registry_connected);
  }
  // The connection check found the host gone (MarkHostLost).
  bool HostLost() const { return host_lost_.load(); }
  // Called by the body before it puts its host back (PuttingHostBack).
  void BeginPuttingHostBack() { putting_back_.store(true); }
  // Waits the drawn start delay; false when stopped meanwhile.
  bool WaitStartDelay(const std::stop_token& stop) {
    return SleepFor(stop, std::chrono::milliseconds(inputs_.StartDelayMs));
  }

 private:
  WorkerInputs inputs_;
  WorkerState state_;
  WorkerStartArgs args_;
  std::stop_source stop_;
  std::atomic<bool> ended_by_itself_{false};
  std::atomic<bool> host_lost_{false};
  std::atomic<bool> putting_back_{false};
  std::thread thread_;
};

}  // namespace quorvane
