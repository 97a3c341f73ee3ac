#include "engine/run_control.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "engine/task_kind.h"
#include "settings/settings.h"

namespace quorvane {

struct RunController::Slot {
  WorkerId id = 0;
  std::unique_ptr<IRemoteTaskWorker> owned;
  IRemoteTaskWorker* worker = nullptr;  // stays valid until the slot is finished
  std::unique_ptr<SerializingReport> report;
  // Who ended the worker first: its own end, a manual termination or the
  // connection check. Set once.
  std::atomic<int> claim{kNotEnded};
  // Written with the claim of a stop; both under mu_.
  std::string stop_reason;
  // The worker's thread is over (it has put its host back): only then is the
  // worker-finished message posted, once, so the owner thread never waits
  // for a worker that is still talking to its host.
  std::atomic<bool> thread_ended{false};
  std::chrono::steady_clock::time_point started;
  bool check_marked = false;          // under mu_
  std::shared_ptr<CheckEntry> check;  // under mu_
  bool finishing = false;             // owner thread
  bool counted = false;  // its counters are in finished_counts_; under mu_
};

struct RunController::CheckEntry {
  HelperThreadId id = 0;
  WorkerId watched = 0;
  std::unique_ptr<TConnectionCheckThread> thread;
  // Its own end and the end report's stop both want to announce the end.
  std::atomic<bool> finish_posted{false};
};

RunController::RunController(IOwnerLoop& loop, IReport& report, IRunView& view,
                             const ISettingsReader& settings, IWorkerFactory& factory, IHostProbe* probe,
                             RunControlOptions options)
    : loop_(loop),
      report_(report),
      view_(view),
      settings_(settings),
      factory_(factory),
      probe_(probe),
      options_(std::move(options)),
      alive_weak_(alive_) {}

RunController::~RunController() {
  // Messages still queued for this controller are dropped when they run.
  alive_.reset();
  std::vector<std::shared_ptr<Slot>> slots;
  std::vector<std::shared_ptr<CheckEntry>> checks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    slots = running_;
    checks = checks_;
  }
  abort_.store(true);
  for (auto& slot : slots) slot->worker->RequestStop();
  for (auto& check : checks) check->thread->Stop();
  for (auto& t : abort_threads_) t->Join();
  for (auto& check : checks) check->thread->Join();
  for (auto& slot : slots) slot->worker->Join();
}

void RunController::PostToOwner(std::function<void()> task) {
  std::weak_ptr<bool> alive = alive_weak_;
  loop_.Post([alive, task = std::move(task)] {
    if (alive.lock()) task();
  });
}

std::chrono::steady_clock::time_point RunController::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

// --- Event stream -------------------------------------------------------------

void RunEventStream::RunStarted() {
  rows_ = 0;
  sink_.OnRunEvent(run_event::RunStarted{});
}

void RunEventStream::SetRunPanel(int panel, const std::string& text) {
  sink_.OnRunEvent(run_event::RunPanel{panel, text});
}

int RunEventStream::AppendProgressRow(const std::string& domain, const std::string& machine,
                                      const std::string& description) {
  const int row = rows_++;
  sink_.OnRunEvent(run_event::HostStarted{row, domain, machine, description});
  return row;
}

void RunEventStream::RunEnded() { sink_.OnRunEvent(run_event::RunEnded{}); }

// --- Starting ----------------------------------------------------------------

Status RunController::StartRun(std::string task_kind, RunHostLists hosts) {
  if (run_in_progress_) return Status::Error("A run is already in progress.");
  if (!IsRemoteTaskKind(task_kind))
    return Status::Error("\"" + task_kind + "\" is not a task kind of a remote task run.");
  if (hosts.domains.size() != hosts.machines.size() ||
      hosts.ip_addresses.size() != hosts.machines.size())
    return Status::Error("The domain, machine and IP address lists of a run differ in length.");
  if (hosts.machines.empty()) return Status::Error("The run has no hosts.");

  hosts_ = std::move(hosts);
  task_kind_ = std::move(task_kind);
  task_caption_ = TaskCaption(task_kind_);
  next_index_ = 0;
  processed_ = 0;
  failed_ = 0;
  total_time_ = std::chrono::seconds(0);
  finished_counts_ = {};
  published_counts_ = {};
  abort_.store(false);
  run_in_progress_ = true;

  view_.RunStarted();
  view_.SetRunPanel(0, ProcessingPanelText(0, host_count()));
  view_.SetRunPanel(1, FailedPanelText(0));
  view_.SetRunPanel(2, "");
  StartNextWorkers();
  // Every host may have failed before a worker could run.
  if (run_in_progress_ && running_workers() == 0) EndRun();
  return Status::Ok();
}

void RunController::StartNextWorkers() {
  if (!run_in_progress_) return;
  while (next_index_ < host_count() && running_workers() < settings_.ThreadCap() &&
         !abort_.load()) {
    const size_t i = static_cast<size_t>(next_index_);
    WorkerInputs in;
    in.Id = next_id_.fetch_add(1);
    in.DomainName = hosts_.domains[i];
    in.MachineName = hosts_.machines[i];
    in.IpAddress = hosts_.ip_addresses[i];
    in.TaskKind = task_kind_;
    in.TaskCaption = task_caption_;
    in.FirstStepText = task_caption_;
    in.ProjectCaption = task_caption_;
    in.ProgressRow = view_.AppendProgressRow(in.DomainName, in.MachineName, in.FirstStepText);
    in.StartDelayMs = options_.start_delay ? settings_.DrawStartDelayMs() : 0;
    ++next_index_;

    // A host whose worker cannot be made or started fails with the error's
    // text; the owner thread goes on with the next hosts.
    std::unique_ptr<IRemoteTaskWorker> worker;
    try {
      worker = factory_.Create(in);
    } catch (const std::exception& e) {
      ReportCreationFailure(in, e.what());
      continue;
    }
    if (!worker) {
      ReportCreationFailure(in, "");
      continue;
    }

    auto slot = std::make_shared<Slot>();
    slot->id = in.Id;
    slot->worker = worker.get();
    slot->owned = std::move(worker);
    slot->report = std::make_unique<SerializingReport>(loop_, report_, slot->worker->StopToken());
    slot->started = Now();
    {
      std::lock_guard<std::mutex> lock(mu_);
      running_.push_back(slot);
    }

    WorkerStartArgs args;
    args.report = slot->report.get();
    const WorkerId id = in.Id;
    args.start_connection_check = [this, id](bool registry_connected) {
      return StartConnectionCheck(id, registry_connected);
    };
    Slot* raw = slot.get();
    args.on_thread_end = [this, raw] {
      int expected = kNotEnded;
      raw->claim.compare_exchange_strong(expected, kEndedItself);
      raw->thread_ended.store(true);
      PostWorkerFinished(raw->id);
    };
    try {
      slot->worker->Start(std::move(args));
    } catch (const std::exception& e) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        running_.erase(std::remove(running_.begin(), running_.end(), slot), running_.end());
      }
      ReportCreationFailure(in, e.what());
    }
  }
}

void RunController::ReportCreationFailure(const WorkerInputs& in, const std::string& what) {
  std::string description = "UNKNOWN ERROR OCCURED WHILE INITIALIZE MAIN THREAD";
  if (!what.empty()) description += " | " + what;
  report_.Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption, "FAILED", description, "",
                           kImageFailure});
  report_.Progress("Unknown Error Occured While Initialize Threads", kImageFailure, 100,
                   in.ProgressRow);
  ++failed_;
  report_.Failed();
  ++processed_;
  report_.Processed(host_count());
}

// --- Finishing ---------------------------------------------------------------

std::shared_ptr<RunController::Slot> RunController::FindSlot(WorkerId id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& slot : running_)
    if (slot->id == id) return slot;
  return nullptr;
}

void RunController::PostWorkerFinished(WorkerId id) {
  PostToOwner([this, id] { FinishWorker(id); });
}

void RunController::FinishWorker(WorkerId id) {
  std::shared_ptr<Slot> slot = FindSlot(id);
  // Not running, already being finished, or its thread not over yet: nothing
  // to do (the end of its thread posts again).
  if (!slot || slot->finishing || !slot->thread_ended.load()) return;
  slot->finishing = true;
  IRemoteTaskWorker& worker = *slot->worker;
  const WorkerInputs& in = worker.inputs();
  // Its final counts, before its end report, as they came before it when
  // every item was reported.
  {
    const CounterValues last = slot->report->counters().Sample();
    for (LiveCounter c : kLiveCounters) finished_counts_[c] += last[c];
    std::lock_guard<std::mutex> lock(mu_);
    slot->counted = true;
  }
  PublishCounters();
  report_.WorkerFinished(FinishedWorker{id, in.DomainName, in.MachineName, in.ProgressRow});

  // The thread has returned; the join only collects it.
  worker.Join();
  WorkerState& state = worker.state();
  int claim = kNotEnded;
  std::string stop_reason;
  {
    std::lock_guard<std::mutex> lock(mu_);
    claim = slot->claim.load();
    stop_reason = slot->stop_reason;
  }
  switch (claim) {
    case kStoppedManually:
      state.Aborted = true;
      state.ConnectionLost = false;
      state.StopReason = stop_reason;
      break;
    case kStoppedLost:
      state.Aborted = false;
      state.ConnectionLost = true;
      state.StopReason = stop_reason;
      break;
    default:
      break;
  }
  // An end report that throws still ends this host, as failed with the
  // error's text, and the run goes on with the others.
  const int processed_before = processed_;
  const int failed_before = failed_;
  try {
    EndReport(*slot);
  } catch (const std::exception& e) {
    FailEndReport(*slot, e.what(), processed_before, failed_before);
  }
  std::unique_ptr<IRemoteTaskWorker> finished;
  {
    // A stopper that still holds the slot sees the worker gone.
    std::lock_guard<std::mutex> lock(mu_);
    running_.erase(std::remove(running_.begin(), running_.end(), slot), running_.end());
    finished = std::move(slot->owned);
    slot->worker = nullptr;
  }
  finished.reset();
  slot->report.reset();

  StartNextWorkers();
  view_.SetRunPanel(2, TotalTimeText());
  if (run_in_progress_ && running_workers() == 0) EndRun();
}

void RunController::EndReport(Slot& slot) {
  IRemoteTaskWorker& worker = *slot.worker;
  const WorkerInputs& in = worker.inputs();
  WorkerState& state = worker.state();

  if (!state.Aborted) {
    // A lost host counts as failed, with a row that says why.
    if (state.ConnectionLost && state.LastError == kNoError) {
      state.LastError = state.StopReason.empty() ? kStopReasonConnectionLost : state.StopReason;
      report_.Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption, "FAILED",
                               UpperCaption(state.LastError), UpperCaption(in.TaskCaption),
                               kImageFailure});
    }
    // A host the worker could not put back as it found it is not done.
    if (!state.RestoreProblem.empty() && state.LastError == kNoError)
      state.LastError = kRestoreFailedError;
    if (state.LastError != kNoError) {
      report_.Progress(state.LastError, kImageFailure, 100, in.ProgressRow);
      ++failed_;
      report_.Failed();
    } else {
      report_.Progress(in.TaskCaption + " - Task Completed", kImageSuccess, 100, in.ProgressRow);
    }
  } else {
    report_.Progress(state.StopReason, kImageSuccess, 100, in.ProgressRow);
    report_.Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption,
                             "THREAD TERMINATED MANUALLY", "OPERATION ABORTED", "", kImageSuccess});
    // Partial results of a critical search are kept.
    worker.SendListsToEditor(report_);
  }
  // Whatever ended the worker, the administrator learns what it left behind
  // on the host.
  if (!state.RestoreProblem.empty()) {
    report_.Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption, "FAILED",
                             kRestoreFailed, UpperCaption(state.RestoreProblem), kImageFailure});
  }

  std::shared_ptr<CheckEntry> check;
  {
    std::lock_guard<std::mutex> lock(mu_);
    check = slot.check;
  }
  if (check && slot.claim.load() != kStoppedLost) {
    check->thread->Stop();
    PostCheckFinished(*check);
  }

  total_time_ += std::chrono::duration_cast<std::chrono::seconds>(Now() - slot.started);
  ++processed_;
  report_.Processed(host_count());
  worker.ReleaseResources(state.Aborted);
}

void RunController::FailEndReport(Slot& slot, const std::string& what, int processed_before,
                                  int failed_before) {
  const WorkerInputs& in = slot.worker->inputs();
  slot.worker->state().LastError = "Unexpected Error - " + what;
  report_.Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption, "FAILED",
                           "UNEXPECTED ERROR | " + what, UpperCaption(in.TaskCaption),
                           kImageFailure});
  report_.Progress(slot.worker->state().LastError, kImageFailure, 100, in.ProgressRow);
  std::shared_ptr<CheckEntry> check;
  {
    std::lock_guard<std::mutex> lock(mu_);
    check = slot.check;
  }
  if (check) {
    check->thread->Stop();
    PostCheckFinished(*check);
  }
  if (failed_ == failed_before) {
    ++failed_;
    report_.Failed();
  }
  if (processed_ == processed_before) {
    ++processed_;
    report_.Processed(host_count());
  }
}

void RunController::EndRun() {
  run_in_progress_ = false;
  view_.SetRunPanel(2, TotalTimeText());
  view_.RunEnded();
}

std::string RunController::TotalTimeText() const {
  const long long total = total_time_.count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Total Time: %02lld:%02lld:%02lld", total / 3600,
                (total / 60) % 60, total % 60);
  return buffer;
}

CounterValues RunController::SampleCounters() const {
  CounterValues total = finished_counts_;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& slot : running_) {
    if (slot->counted || !slot->report) continue;
    const CounterValues now = slot->report->counters().Sample();
    for (LiveCounter c : kLiveCounters) total[c] += now[c];
  }
  return total;
}

bool RunController::PublishCounters() {
  const CounterValues now = SampleCounters();
  if (now == published_counts_) return false;
  published_counts_ = now;
  report_.Counters(now);
  return true;
}

int RunController::running_workers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(running_.size());
}

int RunController::running_check_threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(checks_.size());
}

// --- Stopping ----------------------------------------------------------------

bool RunController::TryStop(Slot& slot, EndClaim claim, const std::string& reason) {
  // Under the lock FinishWorker frees the worker with, so the worker is
  // still there; its thread's end posts the worker-finished message.
  std::string text = reason;  // copied first: nothing after the claim allocates
  std::lock_guard<std::mutex> lock(mu_);
  if (!slot.worker) return false;
  if (claim == kStoppedLost && slot.worker->PuttingHostBack()) return false;
  int expected = kNotEnded;
  if (!slot.claim.compare_exchange_strong(expected, claim)) return false;
  slot.stop_reason = std::move(text);
  if (claim == kStoppedLost) slot.worker->MarkHostLost();
  slot.worker->RequestStop();
  return true;
}

void RunController::AbortAll(const std::string& reason) {
  abort_.store(true);
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard<std::mutex> lock(mu_);
    slots = running_;
  }
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) TryStop(**it, kStoppedManually, reason);
}

bool RunController::TerminateWorkers(const std::string& reason) {
  if (running_workers() == 0) return false;
  // Set here as well, so that no host starts before the abort thread runs.
  abort_.store(true);
  if (!settings_.Flag(SettingKey::kTerminateThreadsInsideThread)) {
    AbortAll(reason);
    return true;
  }
  const HelperThreadId id = next_id_.fetch_add(1);
  auto thread = std::make_unique<TAbortCurrentJobThread>(
      id, [this, reason] { AbortAll(reason); },
      [this, id] { PostToOwner([this, id] { OnAbortFinishedMessage(id); }); });
  try {
    thread->Start();
  } catch (const std::system_error&) {
    // No thread to spare: the workers are stopped from here instead.
    AbortAll(reason);
    return true;
  }
  abort_threads_.push_back(std::move(thread));
  return true;
}

bool RunController::TerminateWorkersConfirmed(const std::function<bool()>& confirm,
                                              const std::function<void()>& warn_no_threads) {
  if (running_workers() == 0) return false;
  if (!confirm()) return false;
  if (running_workers() == 0) {
    warn_no_threads();
    return false;
  }
  return TerminateWorkers(kStopReasonManual);
}

void RunController::OnAbortFinishedMessage(HelperThreadId id) {
  auto it = std::find_if(abort_threads_.begin(), abort_threads_.end(),
                         [id](const auto& t) { return t->id() == id; });
  if (it != abort_threads_.end()) {
    (*it)->Join();
    abort_threads_.erase(it);
  }
  report_.AbortThreadFinished(id);
}

bool RunController::StopWorkerByHandle(WorkerId handle, const std::string& reason) {
  std::shared_ptr<Slot> target;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
      if ((*it)->id == handle && !(*it)->check_marked) {
        (*it)->check_marked = true;
        target = *it;
        break;
      }
    }
  }
  return target && TryStop(*target, kStoppedLost, reason);
}

// --- Connection check ----------------------------------------------------------

bool RunController::StartConnectionCheck(WorkerId worker, bool registry_connected) {
  if (!probe_ || !settings_.Flag(SettingKey::kCreateConnectionCheckThread)) return false;
  std::chrono::milliseconds interval = options_.connection_check_interval;
  if (interval.count() <= 0)
    interval = std::chrono::seconds(settings_.Integer(SettingKey::kConnectionCheckTime));

  std::lock_guard<std::mutex> lock(mu_);
  std::shared_ptr<Slot> slot;
  for (const auto& s : running_)
    if (s->id == worker) slot = s;
  if (!slot || slot->check || slot->claim.load() != kNotEnded) return false;

  auto entry = std::make_shared<CheckEntry>();
  entry->id = next_id_.fetch_add(1);
  entry->watched = worker;
  TConnectionCheckThread::Params params;
  params.id = entry->id;
  params.watched = worker;
  params.machine = slot->worker->inputs().MachineName;
  params.domain = slot->worker->inputs().DomainName;
  params.registry_connected = registry_connected;
  params.interval = interval;
  // The entry outlives its thread: it is freed only after the join.
  CheckEntry* raw = entry.get();
  entry->thread = std::make_unique<TConnectionCheckThread>(
      params, *probe_,
      [this](WorkerId watched) { StopWorkerByHandle(watched, kStopReasonConnectionLost); },
      [this, raw] { PostCheckFinished(*raw); });
  // A thread that cannot be made throws to the worker, which goes on unwatched.
  entry->thread->Start();
  slot->check = entry;
  checks_.push_back(entry);
  return true;
}

void RunController::PostCheckFinished(CheckEntry& entry) {
  if (entry.finish_posted.exchange(true)) return;
  const HelperThreadId id = entry.id;
  PostToOwner([this, id] { OnCheckFinishedMessage(id); });
}

void RunController::OnCheckFinishedMessage(HelperThreadId id) {
  std::shared_ptr<CheckEntry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(checks_.begin(), checks_.end(),
                           [id](const auto& c) { return c->id == id; });
    if (it == checks_.end()) return;
    entry = *it;
    checks_.erase(it);
  }
  entry->thread->Stop();
  entry->thread->Join();
  report_.CheckThreadFinished(id);
}

}  // namespace quorvane
