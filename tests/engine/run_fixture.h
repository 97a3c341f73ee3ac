/*
 * Test doubles that feed a RunController. FakeFactory builds one FakeWorker per host, and each
 * worker runs its Script on the worker thread. The factory counts how many workers are alive at
 * once through a shared atomic, which each worker's destructor lowers after joining. Gate holds
 * scripted hosts partway through a run. EndLog collects the release calls made at the end of a
 * run. RecordingView and FixedDelaySource record what the controller asked of the view and of the
 * delay source. RunFixture owns all of these, builds the controller on the first Controller() call
 * and pumps loop_ until the run and its check threads are gone.
 */
#pragma once
// Scripted fake workers, a recording run view and a fixture that drives a
// RunController on the test's own event loop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_control.h"
#include "engine/worker.h"
#include "settings/fake_store.h"
#include "settings/settings.h"

namespace quorvane::testing {

// Hosts wait here until the test lets them go (or they are stopped).
class Gate {
 public:
  // The set is changed under mu_ before notify_all, so a waiter re-checking its predicate cannot
  // miss the release. Releasing a host twice changes nothing.
  void Release(const std::string& host) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_.insert(host);
    }
    cv_.notify_all();
  }
  void ReleaseAll() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      all_ = true;
    }
    cv_.notify_all();
  }
  // True when released, false when stopped.
  bool Wait(const std::string& host, const std::stop_token& stop) {
    std::unique_lock<std::mutex> lock(mu_);
    // The stop_token overload of condition_variable_any::wait returns the predicate's value. A
    // stop request that comes before any release therefore gives false.
    return cv_.wait(lock, stop, [&] { return all_ || released_.count(host) > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::set<std::string> released_;
  bool all_ = false;
};

// What the end reports asked of the workers: "PC1 hive", "PC1 free aborted".
class EndLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class FakeWorker;
using Script = std::function<void(FakeWorker&, const std::stop_token&)>;

class FakeWorker final : public TWorkerThread {
 public:
  FakeWorker(const WorkerInputs& inputs, Script script, std::atomic<int>& live, EndLog& log,
             std::string fault = "")
      : TWorkerThread(inputs), script_(std::move(script)), live_(live), log_(log), fault_(std::move(fault)) {}

  void Start(WorkerStartArgs args) override {
    // The "start" fault throws before the base Start, so no thread is launched for this worker.
    if (fault_ == "start") throw std::runtime_error("fake start broke");
    TWorkerThread::Start(std::move(args));
  }
  ~FakeWorker() override {
    // The worker is joined before live_ is lowered, so the live count includes it until its script
    // has returned.
    Join();
    live_.fetch_sub(1);
  }

  IReport& Report() { return report(); }
  bool CheckConnection(bool registry_connected) { return StartConnectionCheck(registry_connected); }
  bool Delay(const std::stop_token& stop) { return WaitStartDelay(stop); }
  // A report of this worker's progress row.
  void Step(const std::string& text, int percent) {
    report().Progress(text, kImageSuccess, percent, inputs().ProgressRow);
  }
  void Success(const std::string& description) {
    report().Result(ResultRow{inputs().DomainName, inputs().MachineName, inputs().TaskCaption,
                              "SUCCESS", description, "", kImageSuccess});
  }

  void SendListsToEditor(IReport& report) override {
    report.AppendEditorLine(ProjectFile::kFiles, Host() + " partial");
  }
  void ReleaseResources(bool aborted) override {
    log_.Add(Host() + (aborted ? " free aborted" : " free"));
    // The call is logged before the "release" fault throws, so the EndLog still shows a release
    // that failed.
    if (fault_ == "release") throw std::runtime_error("fake release broke");
  }

 protected:
  void Execute(std::stop_token stop) override { script_(*this, stop); }

 private:
  Script script_;
  std::atomic<int>& live_;
  EndLog& log_;
  std::string fault_;
};

// Scripts.
inline Script Completes(std::string last_error = kNoError) {
  return [last_error](FakeWorker& w, const std::stop_token&) {
    w.Step("Working", 50);
    w.Success("DONE");
    // LastError is set after the success row is reported, so a script can report success and still
    // leave an error state.
    w.state().LastError = last_error;
  };
}
// Reports, waits at the gate, reports again; tries one more report after a
// stop (which must be dropped).
inline Script Gated(Gate& gate) {
  return [&gate](FakeWorker& w, const std::stop_token& stop) {
    w.Step("Working", 50);
    // On a stop, Wait returns false and the script still tries a late success row.
    if (!gate.Wait(w.Host(), stop)) {
      w.Success("AFTER STOP");
      return;
    }
    w.Success("DONE");
  };
}

class FakeFactory : public IWorkerFactory {
 public:
  std::unique_ptr<IRemoteTaskWorker> Create(const WorkerInputs& inputs) override {
    std::lock_guard<std::mutex> lock(mu_);
    created_.push_back(inputs);
    auto it = scripts.find(inputs.MachineName);
    // The inputs are recorded before this check, so created() lists hosts whose workers could not
    // be made.
    if (it != scripts.end() && !it->second) return nullptr;  // cannot be made
    auto fault = faults.find(inputs.MachineName);
    const std::string how = fault != faults.end() ? fault->second : "";
    // The "create" fault throws after the inputs are recorded and before live_ is raised, so it
    // never counts toward live() or peak_live().
    if (how == "create") throw std::runtime_error("fake factory broke");
    // fetch_add returns the old count, so adding 1 gives the count including this worker. For
    // example, three overlapping creates give 1, 2 and 3, and peak_ becomes 3.
    int now = live_.fetch_add(1) + 1;
    peak_ = std::max(peak_, now);
    auto worker = std::make_unique<FakeWorker>(
        inputs, it != scripts.end() ? it->second : default_script, live_, end_log, how);
    return worker;
  }

  std::vector<WorkerInputs> created() const {
    std::lock_guard<std::mutex> lock(mu_);
    return created_;
  }
  std::vector<std::string> created_hosts() const {
    std::vector<std::string> out;
    for (const WorkerInputs& in : created()) out.push_back(in.MachineName);
    return out;
  }
  int peak_live() const {
    std::lock_guard<std::mutex> lock(mu_);
    return peak_;
  }
  int live() const { return live_.load(); }

  Script default_script = Completes();
  EndLog end_log;
  std::map<std::string, Script> scripts;  // by machine; an empty script: Create fails
  // By machine: where its worker throws ("create", "start" or "release").
  std::map<std::string, std::string> faults;

 private:
  mutable std::mutex mu_;
  std::vector<WorkerInputs> created_;
  std::atomic<int> live_{0};
  int peak_ = 0;
};

class RecordingView : public IRunView {
 public:
  void RunStarted() override { ++started; }
  void SetRunPanel(int panel, const std::string& text) override { panels[panel] = text; }
  int AppendProgressRow(const std::string& domain, const std::string& machine,
                        const std::string& description) override {
    rows.push_back({domain, machine, description});
    // Returns the index of the new row, so the first row is 0.
    return static_cast<int>(rows.size()) - 1;
  }
  void RunEnded() override { ++ended; }

  struct Row {
    std::string domain, machine, description;
  };
  int started = 0;
  int ended = 0;
  std::map<int, std::string> panels;
  std::vector<Row> rows;
};

class FixedDelaySource : public IRandomDelaySource {
 public:
  explicit FixedDelaySource(std::vector<int> values) : values_(std::move(values)) {}
  int DrawMs(int lower_ms, int upper_ms) override {
    std::lock_guard<std::mutex> lock(mu_);
    bounds.emplace_back(lower_ms, upper_ms);
    // Values are handed out in a cycle: with {5, 9}, the calls return 5, 9, 5 and so on. Every
    // requested bound pair is kept, in call order.
    return values_[calls_++ % values_.size()];
  }
  std::vector<std::pair<int, int>> bounds;

 private:
  std::mutex mu_;
  std::vector<int> values_;
  size_t calls_ = 0;
};

inline RunHostLists Hosts(int count, const std::string& prefix = "PC") {
  RunHostLists hosts;
  for (int i = 1; i <= count; ++i) {
    hosts.domains.push_back("CORP");
    hosts.machines.push_back(prefix + std::to_string(i));
    hosts.ip_addresses.push_back("10.0.0." + std::to_string(i));
  }
  return hosts;
}

class RunFixture : public ::testing::Test {
 protected:
  RunFixture() : settings_("C:\\SearchCriteriaStorage") {}
  // The controller is reset in the destructor body, before any member is destroyed. The loop,
  // report, view, settings and factory it was given still exist at that point.
  ~RunFixture() override { controller_.reset(); }

  // Loads the settings with these stored values ("MaxExecuteThreads" -> "3").
  void Configure(const std::map<std::string, std::string>& values) {
    FakeStore store;
    // Each name is stored under "Settings/", so "MaxExecuteThreads" becomes
    // "Settings/MaxExecuteThreads".
    for (const auto& [name, text] : values) store.values["Settings/" + name] = text;
    RecordingListener listener;
    ASSERT_TRUE(settings_.Load(store, listener).ok());
  }
  RunController& Controller(RunControlOptions options = {}, IHostProbe* probe = nullptr) {
    // Options and probe are used only on the first call. Later calls return the existing
    // controller and ignore their arguments.
    if (!controller_) {
      // The start delay stays on only if the options ask for it and use_delays_ is set.
      // use_delays_ is false by default.
      options.start_delay = options.start_delay && use_delays_;
      controller_ = std::make_unique<RunController>(loop_, report_, view_, settings_, factory_,
                                                    probe, std::move(options));
    }
    return *controller_;
  }
  // Runs the loop until the run is over and every helper thread is gone.
  void RunToEnd() {
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
          // Controller() must have been called first. The run also counts as unfinished while any
          // connection-check thread is still running.
          return !controller_->run_in_progress() && controller_->running_check_threads() == 0;
        },
        std::chrono::seconds(30)))
        << "the run did not end";
    // Runs whatever is still queued on the loop after the end condition first holds.
    loop_.RunPending();
  }
  void RunUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(loop_.RunUntil(done, std::chrono::seconds(30)));
  }
  // The last progress report of a row.
  ReportEvent LastProgress(int row) const {
    std::vector<ReportEvent> events = report_.progress_of_row(row);
    // A row with no progress reports gives a default ReportEvent.
    return events.empty() ? ReportEvent{} : events.back();
  }
  int FinishedCount(const std::string& machine) const {
    int n = 0;
    // Every kWorkerFinished event for the machine is counted, so a result of 2 means it was
    // reported finished twice.
    for (const ReportEvent& e : report_.events(ReportKind::kWorkerFinished))
      if (e.machine == machine) ++n;
    return n;
  }

  EventLoop loop_;
  RecordingReport report_;
  RecordingView view_;
  TSettings settings_;
  FakeFactory factory_;
  bool use_delays_ = false;
  std::unique_ptr<RunController> controller_;
};

}  // namespace quorvane::testing
