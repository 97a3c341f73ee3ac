// Run control driven by scripted fake workers on the test's own event loop.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "engine/run_control.h"
#include "engine/search_common.h"
#include "engine/run_fixture.h"
#include "engine/task_kind.h"
#include "platform/lab_fixture.h"
#include "remote/connection_test_lab.h"

namespace quorvane::testing {
namespace {

// Exercises the run controller, which starts one worker per host in host-list order, never keeps
// more of them alive than the MaxExecuteThreads setting, and finishes each worker on the owner's
// event loop, where it also counts processed and failed hosts and reports the run's end. Fake
// workers come from factory_, driven by per-host or default scripts, and what the run emits lands
// in report_ and view_ or in a typed event stream. Each test configures settings first, builds the
// controller, calls StartRun, then drives loop_ until the run ends. The tests cover termination on
// the owner thread and on an abort thread, start delays, total time, failures while a worker is
// made, and per-host connection checks against a lab platform.
const std::string kUninstall(kTaskUninstall);
// The caption derived for the uninstall task kind; it reappears as the row description, the
// worker's TaskCaption and first step, and as the prefix of the "- Task Completed" end text.
const std::string kCaption = "Uninstall Search Criteria Results";

using RunControlTest = RunFixture;

// With a cap of 3 and 8 hosts, PC1 to PC3 start at once, and each later host starts only when a
// slot frees, so creation order equals host order. PC2 and PC6 are the only failures, giving 8
// processed and 2 failed.
TEST_F(RunControlTest, MoreHostsThanTheCapKeepQueueOrderAndCountEveryHostOnce) {
  Configure({{"MaxExecuteThreads", "3"}});
  // A host scripted with a failure text is expected to end on the failure image with that text as
  // its last progress.
  factory_.scripts["PC2"] = Completes("Failed to Fetch Windows Variables");
  factory_.scripts["PC6"] = Completes("Failed Establish Remote Connection - Ping Failed");
  RunController& run = Controller();

  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(8)).ok());
  // Exactly the cap's number of workers before any has been finished.
  EXPECT_EQ(factory_.created_hosts(), (std::vector<std::string>{"PC1", "PC2", "PC3"}));
  // Before the loop has run, the panels show nothing finished yet, against the full total of 8.
  EXPECT_EQ(view_.panels[0], "Processing 0 of 8 Computers(s)");
  EXPECT_EQ(view_.panels[1], "0 Computer(s) Failed");
  RunToEnd();

  EXPECT_EQ(factory_.created_hosts(),
            (std::vector<std::string>{"PC1", "PC2", "PC3", "PC4", "PC5", "PC6", "PC7", "PC8"}));
  EXPECT_EQ(factory_.peak_live(), 3);
  EXPECT_EQ(factory_.live(), 0);
  ASSERT_EQ(view_.rows.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const std::string host = "PC" + std::to_string(i + 1);
    EXPECT_EQ(view_.rows[i].machine, host);
    EXPECT_EQ(view_.rows[i].description, kCaption);
    // Each host is finished exactly once, whether it succeeded or failed.
    EXPECT_EQ(FinishedCount(host), 1) << host;
    // created() is in creation order, which matches host order, so index i is both the worker for
    // PC(i+1) and its progress row.
    const WorkerInputs in = factory_.created()[i];
    EXPECT_EQ(in.ProgressRow, i);
    EXPECT_EQ(in.TaskCaption, kCaption);
    EXPECT_EQ(in.FirstStepText, kCaption);
    EXPECT_EQ(in.TaskKind, kUninstall);
    EXPECT_EQ(in.IpAddress, "10.0.0." + std::to_string(i + 1));
    ReportEvent last = LastProgress(i);
    EXPECT_EQ(last.percent, 100) << host;
    if (host == "PC2" || host == "PC6") {
      EXPECT_EQ(last.image_index, kImageFailure) << host;
      EXPECT_NE(last.text, kCaption + " - Task Completed");
    } else {
      EXPECT_EQ(last.text, kCaption + " - Task Completed") << host;
      EXPECT_EQ(last.image_index, kImageSuccess) << host;
    }
  }
  // Row 1 is PC2, whose end text is the scripted failure text rather than the completion text.
  EXPECT_EQ(LastProgress(1).text, "Failed to Fetch Windows Variables");
  EXPECT_EQ(run.processed(), 8);
  EXPECT_EQ(run.failed(), 2);
  EXPECT_EQ(report_.processed(), 8);
  EXPECT_EQ(report_.failed(), 2);
  // No processed report carries a partial count here; each one seen holds the final 8.
  for (const ReportEvent& e : report_.events(ReportKind::kProcessed)) EXPECT_EQ(e.value, 8);
  EXPECT_EQ(report_.results().size(), 8u);  // the workers' own rows, nothing added
  // StartRun announces the run to the view once, and the run's end is announced once.
  EXPECT_EQ(view_.started, 1);
  EXPECT_EQ(view_.ended, 1);
  EXPECT_FALSE(run.run_in_progress());
}

// Workers report progress and count files from their own threads without blocking on the owner.
// Reports reach the report object only when the owner loop runs, and always on the owner thread.
// The owner can read the live counters without the workers' help.
TEST_F(RunControlTest, WorkersReportWithoutWaitingForTheOwnerAndTheirCountersAreSampled) {
  Configure({{"MaxExecuteThreads", "2"}});
  std::thread::id owner = std::this_thread::get_id();
  std::atomic<bool> wrong_thread{false};
  // Flags any Progress call that arrives on a thread other than the test's own.
  class ThreadCheckingReport : public RecordingReport {
   public:
    ThreadCheckingReport(std::thread::id owner, std::atomic<bool>& wrong)
        : owner_(owner), wrong_(wrong) {}
    void Progress(const std::string& t, int i, int p, int r) override {
      if (std::this_thread::get_id() != owner_) wrong_ = true;
      RecordingReport::Progress(t, i, p, r);
    }

   private:
    std::thread::id owner_;
    std::atomic<bool>& wrong_;
  } checking(owner, wrong_thread);
  std::atomic<int> done{0};
  // Each worker makes 20 steps with 500 scans per step, so 10000 scans per worker, plus one found
  // file. With two workers that is 20000 scans and 2 found.
  factory_.default_script = [&](FakeWorker& w, const std::stop_token&) {
    SearchProgress progress(&w.Report(), w.inputs().ProgressRow);
    for (int i = 0; i < 20; ++i) {
      w.Step("Step " + std::to_string(i), i);
      for (int f = 0; f < 500; ++f) progress.Count(LiveCounter::kFilesScanned);
    }
    progress.Count(LiveCounter::kFilesFound);
    done.fetch_add(1);
  };
  RunController run(loop_, checking, view_, settings_, factory_);
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(2)).ok());
  // The owner thread runs nothing yet: the workers get through every report.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Real sleeps with loop_ not running: if a worker's report waited for the owner, done would
  // never reach 2 before the deadline.
  while (done.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(done.load(), 2) << "a worker waited for the owner thread";
  // Nothing has reached the report yet because only the owner loop delivers it.
  EXPECT_TRUE(checking.events().empty());
  // The owner samples what the workers counted, without them.
  EXPECT_EQ(run.SampleCounters(), (CounterValues{{20000, 0, 2, 0}}));

  // Running the loop delivers the queued reports and finishes both workers.
  ASSERT_TRUE(loop_.RunUntil([&] { return !run.run_in_progress(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(wrong_thread.load());
  for (int row = 0; row < 2; ++row) {
    std::vector<ReportEvent> progress = checking.progress_of_row(row);
    // 21 progress reports per row: the 20 steps plus the worker's end report.
    ASSERT_EQ(progress.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(progress[i].text, "Step " + std::to_string(i));
  }
  // Each worker's end publishes the totals before its end report; the last
  // one before the run ends.
  std::vector<ReportEvent> events = checking.events();
  // The index of the last published scan total and of the last worker-finished event, so their
  // order can be compared.
  std::vector<int32_t> scanned;
  size_t last_scanned = 0, last_finished = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == ReportKind::kFilesScanned) {
      scanned.push_back(events[i].value);
      last_scanned = i;
    }
    if (events[i].kind == ReportKind::kWorkerFinished) last_finished = i;
  }
  ASSERT_FALSE(scanned.empty());
  // The last published scan total is the full 20000 from both workers.
  EXPECT_EQ(scanned.back(), 20000);
  EXPECT_LT(last_scanned, last_finished);
  EXPECT_FALSE(run.PublishCounters());  // nothing new since
}

// A front end that takes only typed events sees the whole run in order.
TEST_F(RunControlTest, ARunReachesAnEventOnlyFrontEndAsTypedEventsInOrder) {
  // A cap of 1 runs the hosts one after another, so the event order is fixed.
  Configure({{"MaxExecuteThreads", "1"}});
  struct Log final : IRunEvents {
    void OnRunEvent(const RunEvent& e) override { events.push_back(e); }
    std::vector<RunEvent> events;
  } log;
  // The stream serves as both the report and the view and forwards everything to log as typed
  // events.
  RunEventStream stream(log);
  factory_.scripts["PC2"] = Completes("Failed to Fetch Windows Variables");
  RunController run(loop_, stream, stream, settings_, factory_);
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(2)).ok());
  ASSERT_TRUE(loop_.RunUntil([&] { return !run.run_in_progress(); }, std::chrono::seconds(30)));

  std::vector<std::string> names;
  for (const RunEvent& e : log.events) {
    if (std::holds_alternative<run_event::RunPanel>(e)) continue;  // panels vary with time
    names.emplace_back(RunEventName(e));
  }
  // Each host yields HostStarted, Step, ResultLine, HostEnded and then an end Step. PC1's success
  // is followed by Processed. PC2's failure emits Failed before Processed, and RunEnded comes
  // last.
  const std::vector<std::string> want = {
      "RunStarted", "HostStarted", "Step",      "ResultLine", "HostEnded", "Step",
      "Processed",  "HostStarted", "Step",      "ResultLine", "HostEnded", "Step",
      "Failed",     "Processed",   "RunEnded"};
  EXPECT_EQ(names, want);
  const run_event::HostStarted* second = nullptr;
  for (const RunEvent& e : log.events)
    if (const auto* h = std::get_if<run_event::HostStarted>(&e); h && h->machine == "PC2") second = h;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->row, 1);
  EXPECT_EQ(second->domain, "CORP");
  const run_event::Step* last_step = nullptr;
  for (const RunEvent& e : log.events)
    if (const auto* step = std::get_if<run_event::Step>(&e)) last_step = step;
  ASSERT_NE(last_step, nullptr);
  // The last step is PC2's end on row 1: the failure text, the failure image and 100 percent.
  EXPECT_EQ(*last_step, (run_event::Step{1, "Failed to Fetch Windows Variables", kImageFailure, 100}));
}

// Manual termination, on the owner thread and on an abort thread.
class TerminationTest : public RunFixture, public ::testing::WithParamInterface<bool> {};

// The parameter picks where termination runs: false on the owner thread, true on an abort thread
// ("TerminateThreadsInsideThread").
TEST_P(TerminationTest, FourRunningWorkersStopAndNoFurtherHostStarts) {
  const bool inside_thread = GetParam();
  Configure({{"MaxExecuteThreads", "4"}, {"TerminateThreadsInsideThread", inside_thread ? "1" : "0"}});
  Gate gate;
  // Gated workers make one progress report and then wait at the gate until released or stopped.
  factory_.default_script = Gated(gate);
  RunController& run = Controller();
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(7)).ok());
  // Every worker has made its first report and waits at the gate.
  RunUntil([&] { return report_.events(ReportKind::kProgress).size() == 4; });

  // With four workers running, the stop request is accepted.
  ASSERT_TRUE(run.TerminateWorkers());
  RunToEnd();

  // After the stop, none of the remaining three hosts is started, and next_host_index stays at 4
  // of 7.
  EXPECT_EQ(factory_.created_hosts(), (std::vector<std::string>{"PC1", "PC2", "PC3", "PC4"}));
  EXPECT_EQ(run.next_host_index(), 4);
  EXPECT_TRUE(run.abort_requested());
  // Each is finished when its thread is over, in whatever order they end.
  std::map<std::string, ResultRow> rows;
  // Keyed by machine because stopped workers end in whatever order their threads finish.
  for (const ResultRow& row : report_.results()) rows.emplace(row.machine, row);
  ASSERT_EQ(report_.results().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const std::string machine = "PC" + std::to_string(i + 1);
    // A terminated host gets a termination row with "OPERATION ABORTED" on the success image. It
    // counts as processed but not as failed, as the totals below show.
    EXPECT_EQ(rows[machine], (ResultRow{"CORP", machine, kCaption, "THREAD TERMINATED MANUALLY",
                                        "OPERATION ABORTED", "", kImageSuccess}));
    ReportEvent last = LastProgress(i);
    EXPECT_EQ(last.text, "Thread Terminated Manually");
    EXPECT_EQ(last.percent, 100);
    EXPECT_EQ(last.image_index, kImageSuccess);
    EXPECT_EQ(FinishedCount("PC" + std::to_string(i + 1)), 1);
  }
  EXPECT_EQ(run.processed(), 4);
  EXPECT_EQ(run.failed(), 0);
  EXPECT_EQ(view_.ended, 1);
  // An abort-thread-finished report appears only when termination ran on the abort thread.
  EXPECT_EQ(report_.events(ReportKind::kAbortThreadFinished).size(), inside_thread ? 1u : 0u);
  // Workers made their end state available and were freed.
  EXPECT_EQ(factory_.live(), 0);
}

// Runs the termination test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(OwnerOrAbortThread, TerminationTest, ::testing::Bool());

// 150 rounds with varied worker lengths and stop times, so the stop lands before, during or after
// each worker's own end. In round 10, for example, workers sleep (10×37)%300 = 70 µs and the test
// sleeps 10 µs before stopping.
TEST_F(RunControlTest, TerminationRacingTheWorkersOwnEndFinishesEachWorkerOnce) {
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The previous round's controller is dropped before its recorders are cleared and replaced.
    controller_.reset();
    report_.clear();
    view_ = RecordingView();
    Configure({{"MaxExecuteThreads", "4"},
               {"TerminateThreadsInsideThread", round % 2 ? "1" : "0"}});
    // No report to wait for: the ends fall around the moment of the stop.
    factory_.default_script = [round](FakeWorker&, const std::stop_token&) {
      std::this_thread::sleep_for(std::chrono::microseconds((round * 37) % 300));
    };
    RunController& run = Controller();
    ASSERT_TRUE(run.StartRun(kUninstall, Hosts(4)).ok());
    // Rounds not divisible by 3 wait round%200 µs before stopping; every third round stops at
    // once.
    if (round % 3) std::this_thread::sleep_for(std::chrono::microseconds(round % 200));
    // The result is not checked because the workers may already have ended.
    run.TerminateWorkers();
    RunToEnd();

    int terminated = 0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(FinishedCount("PC" + std::to_string(i + 1)), 1);
      std::vector<ReportEvent> ends;
      for (const ReportEvent& e : report_.progress_of_row(i))
        if (e.percent == 100) ends.push_back(e);
      // Exactly one 100 percent report per row: either the termination end or the normal
      // completion, never both.
      ASSERT_EQ(ends.size(), 1u);
      if (ends[0].text == "Thread Terminated Manually") ++terminated;
      else EXPECT_EQ(ends[0].text, kCaption + " - Task Completed");
    }
    int aborted_rows = 0;
    for (const ResultRow& row : report_.results())
      if (row.status == "THREAD TERMINATED MANUALLY") ++aborted_rows;
    // Each terminated end matches one termination row, so neither outcome is reported twice for a
    // host.
    EXPECT_EQ(aborted_rows, terminated);
    // All four hosts are processed whichever end won.
    EXPECT_EQ(run.processed(), 4);
    EXPECT_EQ(view_.ended, 1);
    EXPECT_EQ(factory_.live(), 0);
  }
}

// The first callable is the confirmation question and the second the warning. Termination happens
// only when the question is answered yes while workers still run.
TEST_F(RunControlTest, TerminateCommandAsksFirstAndWarnsWhenNothingRunsAnyMore) {
  Configure({{"MaxExecuteThreads", "2"}, {"TerminateThreadsInsideThread", "0"}});
  Gate gate;
  factory_.default_script = Gated(gate);
  RunController& run = Controller();
  int warned = 0;
  // With no run at all, the call returns false.
  EXPECT_FALSE(run.TerminateWorkersConfirmed([] { return true; }, [&] { ++warned; }));

  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(2)).ok());
  // Answering no leaves the run untouched and sets no abort request.
  EXPECT_FALSE(run.TerminateWorkersConfirmed([] { return false; }, [&] { ++warned; }));
  EXPECT_FALSE(run.abort_requested());
  // The workers end while the question is open.
  EXPECT_FALSE(run.TerminateWorkersConfirmed(
      [&] {
        // While the question is open, both workers are released and the loop runs until none
        // remains, so the yes answer finds nothing to stop.
        gate.ReleaseAll();
        loop_.RunUntil([&] { return run.running_workers() == 0; }, std::chrono::seconds(30));
        return true;
      },
      [&] { ++warned; }));
  // Across the three calls exactly one warning was given.
  EXPECT_EQ(warned, 1);
  RunToEnd();
  EXPECT_EQ(run.processed(), 2);
  // Every host ended by itself, so no termination row appears.
  for (const ResultRow& row : report_.results()) EXPECT_EQ(row.status, "SUCCESS");
}

// Each worker's StartDelayMs is drawn from the delay source set on the settings, one draw per host
// in creation order. A worker waiting out a long delay through Delay(stop) is released by
// termination.
TEST_F(RunControlTest, StartDelaysComeFromTheSettingsDelaySourceAndStopEndsTheWait) {
  Configure({{"MaxExecuteThreads", "2"}, {"TerminateThreadsInsideThread", "0"}});
  // Hands out 4321, 1234 and 600000 ms in that order.
  FixedDelaySource source({4321, 1234, 600000});
  settings_.SetDelaySource(&source);
  use_delays_ = true;
  std::atomic<int> waited_out{0};
  factory_.default_script = [&](FakeWorker& w, const std::stop_token& stop) {
    // Only PC3 draws the 600000 ms delay and waits on it.
    if (w.inputs().StartDelayMs >= 600000) {
      if (w.Delay(stop)) waited_out.fetch_add(1);  // must be cut short
      return;
    }
  };
  RunController& run = Controller();
  RunHostLists hosts = Hosts(3);
  // Short delays would still wait for real: give them nothing to wait for.
  factory_.scripts["PC1"] = [](FakeWorker&, const std::stop_token&) {};
  factory_.scripts["PC2"] = [](FakeWorker&, const std::stop_token&) {};
  ASSERT_TRUE(run.StartRun(kUninstall, hosts).ok());
  // With a cap of 2, PC3 is created only after PC1 or PC2 has finished.
  RunUntil([&] { return factory_.created().size() == 3; });
  run.TerminateWorkers();
  RunToEnd();
  // Detached before the local source goes out of scope.
  settings_.SetDelaySource(nullptr);

  std::vector<WorkerInputs> created = factory_.created();
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0].StartDelayMs, 4321);
  EXPECT_EQ(created[1].StartDelayMs, 1234);
  EXPECT_EQ(created[2].StartDelayMs, 600000);
  ASSERT_EQ(source.bounds.size(), 3u);
  // Every draw asks for a lower bound of 1000 ms and the settings' upper bound.
  for (const auto& [lower, upper] : source.bounds) {
    EXPECT_EQ(lower, 1000);
    EXPECT_EQ(upper, settings_.start_delay_bounds().upper_ms);
  }
  // Delay returned false for PC3, so termination cut its wait short.
  EXPECT_EQ(waited_out.load(), 0);
  EXPECT_EQ(LastProgress(2).text, "Thread Terminated Manually");
}

// With start_delay off, the source is never asked and every worker gets a delay of 0.
TEST_F(RunControlTest, WithoutStartDelaysNothingIsDrawn) {
  Configure({{"MaxExecuteThreads", "5"}});
  FixedDelaySource source({5000});
  settings_.SetDelaySource(&source);
  RunControlOptions options;
  options.start_delay = false;
  RunController& run = Controller(options);
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(3)).ok());
  RunToEnd();
  settings_.SetDelaySource(nullptr);
  for (const WorkerInputs& in : factory_.created()) EXPECT_EQ(in.StartDelayMs, 0);
  EXPECT_TRUE(source.bounds.empty());
}

// Each worker's run time is cut to whole seconds before it is added to the total: 1.9 s gives 1
// and 3725.9 s gives 3725, for 3726 s, shown as 01:02:06. Adding the raw 3727.8 s would show
// 01:02:07 instead.
TEST_F(RunControlTest, TotalTimeAddsEachWorkersWholeSeconds) {
  Configure({{"MaxExecuteThreads", "2"}});
  std::atomic<int64_t> now_ms{0};
  RunControlOptions options;
  // An injected clock lets the test set each worker's end time.
  options.clock = [&] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load()));
  };
  Gate gate;
  factory_.default_script = Gated(gate);
  RunController& run = Controller(options);
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(2)).ok());
  // Both workers started while the clock read 0, so this time is PC1's whole run.
  now_ms = 1900;
  gate.Release("PC1");
  RunUntil([&] { return run.processed() == 1; });
  // After the first worker, the panel shows 1 s, not 1.9 s.
  EXPECT_EQ(view_.panels[2], "Total Time: 00:00:01");
  now_ms = 3725900;  // 1 h 2 min 5.9 s
  gate.Release("PC2");
  RunToEnd();
  // 1.9 s gives 1 s and 3725.9 s gives 3725 s: whole seconds per worker.
  EXPECT_EQ(run.total_time().count(), 3726);
  EXPECT_EQ(view_.panels[2], "Total Time: 01:02:06");
}

TEST_F(RunControlTest, AWorkerThatCannotBeMadeFailsItsHostAndTheRunGoesOn) {
  Configure({{"MaxExecuteThreads", "1"}});
  // A null script stands for a host whose worker cannot be made; the host still appears in
  // created_hosts.
  factory_.scripts["PC2"] = nullptr;
  RunController& run = Controller();
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(3)).ok());
  RunToEnd();
  EXPECT_EQ(factory_.created_hosts(), (std::vector<std::string>{"PC1", "PC2", "PC3"}));
  std::vector<ResultRow> rows = report_.results();
  ASSERT_EQ(rows.size(), 3u);
  // The host fails with the fixed initialisation text on the failure image, and the run goes on to
  // PC3.
  EXPECT_EQ(rows[1], (ResultRow{"CORP", "PC2", kCaption, "FAILED",
                                "UNKNOWN ERROR OCCURED WHILE INITIALIZE MAIN THREAD", "",
                                kImageFailure}));
  EXPECT_EQ(LastProgress(1).text, "Unknown Error Occured While Initialize Threads");
  EXPECT_EQ(LastProgress(1).image_index, kImageFailure);
  EXPECT_EQ(run.processed(), 3);
  EXPECT_EQ(run.failed(), 1);

  // A run whose only host fails this way ends at once.
  RunHostLists one = Hosts(1, "BAD");
  factory_.scripts["BAD1"] = nullptr;
  // StartRun still succeeds, but the run is already over when it returns, giving the view's second
  // end.
  ASSERT_TRUE(run.StartRun(kUninstall, one).ok());
  EXPECT_FALSE(run.run_in_progress());
  EXPECT_EQ(view_.ended, 2);
}

// A worker that throws while it is made, started or put away fails its host
// with the error's text; every host is counted once and the run still ends.
TEST_F(RunControlTest, AWorkerThatThrowsFailsItsHostWithTheTextAndTheRunEnds) {
  // The fake throws for PC2 while being made, for PC3 while being started, and for PC4 while being
  // released. Each failure row joins a fixed text and the exception message with " | ".
  Configure({{"MaxExecuteThreads", "2"}});
  factory_.faults = {{"PC2", "create"}, {"PC3", "start"}, {"PC4", "release"}};
  RunController& run = Controller();
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(5)).ok());
  RunToEnd();
  EXPECT_FALSE(run.run_in_progress());
  EXPECT_EQ(view_.ended, 1);
  EXPECT_EQ(factory_.created_hosts(), (std::vector<std::string>{"PC1", "PC2", "PC3", "PC4", "PC5"}));
  EXPECT_EQ(factory_.live(), 0);
  EXPECT_EQ(run.processed(), 5);
  EXPECT_EQ(run.failed(), 3);
  EXPECT_EQ(report_.processed(), 5);
  EXPECT_EQ(report_.failed(), 3);

  std::map<std::string, std::string> failed;
  for (const ResultRow& row : report_.results())
    if (row.status == "FAILED") failed[row.machine] += row.description;
  EXPECT_EQ(failed, (std::map<std::string, std::string>{
                        {"PC2", "UNKNOWN ERROR OCCURED WHILE INITIALIZE MAIN THREAD | fake factory broke"},
                        {"PC3", "UNKNOWN ERROR OCCURED WHILE INITIALIZE MAIN THREAD | fake start broke"},
                        {"PC4", "UNEXPECTED ERROR | fake release broke"},
                    }));
  for (int row : {1, 2, 3}) EXPECT_EQ(LastProgress(row).image_index, kImageFailure) << row;
  // A release error reads as an unexpected error with the message after " - ".
  EXPECT_EQ(LastProgress(3).text, "Unexpected Error - fake release broke");
  // PC4 counts as finished once even though its release threw.
  for (const char* host : {"PC1", "PC4", "PC5"}) EXPECT_EQ(FinishedCount(host), 1) << host;
}

// Refused starts return a non-empty message and create nothing: uneven name and address lists, no
// hosts, a task kind refused here, and a kind that differs from the uninstall kind only in letter
// case.
TEST_F(RunControlTest, BadRunsAreRefusedAndStartNothing) {
  Configure({{"MaxExecuteThreads", "2"}});
  Gate gate;
  factory_.default_script = Gated(gate);
  RunController& run = Controller();
  RunHostLists uneven = Hosts(2);
  // Leaves one address fewer than names.
  uneven.ip_addresses.pop_back();
  struct Case {
    std::string kind;
    RunHostLists hosts;
  };
  for (const Case& c : {Case{kUninstall, uneven}, Case{kUninstall, RunHostLists{}},
                        Case{std::string(kTaskQueryOsInformations), Hosts(1)},
                        Case{"uninstall", Hosts(1)}}) {
    Status s = run.StartRun(c.kind, c.hosts);
    EXPECT_FALSE(s.ok()) << c.kind;
    EXPECT_FALSE(s.message().empty());
  }
  EXPECT_TRUE(factory_.created().empty());
  EXPECT_EQ(view_.started, 0);

  // A different task kind takes its own caption.
  ASSERT_TRUE(run.StartRun(std::string(kTaskCreateSearchCriteria), Hosts(1)).ok());
  EXPECT_EQ(factory_.created()[0].TaskCaption, "Creating Search Criteria");
  // A second start is refused while a run is in progress.
  EXPECT_FALSE(run.StartRun(kUninstall, Hosts(1)).ok());  // one run at a time
  gate.ReleaseAll();
  RunToEnd();
  EXPECT_EQ(LastProgress(0).text, "Creating Search Criteria - Task Completed");
}

// A worker can record that it left its host changed. The end report adds a "FAILED TO RESTORE
// REMOTE HOST" row with the problem upper-cased, whether the worker ended by itself or was
// stopped.
TEST_F(RunControlTest, EndReportTellsWhatAWorkerLeftOnItsHostWithoutReachingIt) {
  Configure({{"MaxExecuteThreads", "2"}, {"TerminateThreadsInsideThread", "0"}});
  Gate gate;
  factory_.default_script = [&](FakeWorker& w, const std::stop_token& stop) {
    w.Step("Working", 50);
    // Returns when released or stopped, so both ends reach the restore problem below.
    gate.Wait(w.Host(), stop);
    // What the worker's own way out could not put back.
    w.state().RestoreProblem = "User hive S-1-5-21-1-2-3-1001 still loaded";
  };
  RunController& run = Controller();
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(2)).ok());
  RunUntil([&] { return report_.events(ReportKind::kProgress).size() == 2; });
  gate.Release("PC1");
  RunUntil([&] { return run.processed() == 1; });
  run.TerminateWorkers();
  RunToEnd();

  // The machine field is left empty and filled in for each host below.
  const ResultRow left{"CORP", "", kCaption, "FAILED", "FAILED TO RESTORE REMOTE HOST",
                       "USER HIVE S-1-5-21-1-2-3-1001 STILL LOADED", kImageFailure};
  std::vector<ResultRow> rows = report_.results();
  // Three rows: PC1's restore row, PC2's termination row, then PC2's restore row.
  ASSERT_EQ(rows.size(), 3u);
  ResultRow pc1 = left, pc2 = left;
  pc1.machine = "PC1";
  pc2.machine = "PC2";
  EXPECT_EQ(rows[0], pc1);
  EXPECT_EQ(rows[1].status, "THREAD TERMINATED MANUALLY");
  EXPECT_EQ(rows[2], pc2);
  // A host that ended by itself but was left changed counts as failed; a
  // stopped one keeps its termination row and count.
  EXPECT_EQ(LastProgress(0).text, "Failed to Restore Remote Host");
  EXPECT_EQ(LastProgress(1).text, "Thread Terminated Manually");
  // Only PC1 counts as failed; PC2 keeps its termination outcome.
  EXPECT_EQ(run.failed(), 1);
  // The end log marks the stopped worker's release as aborted.
  EXPECT_EQ(factory_.end_log.lines(), (std::vector<std::string>{"PC1 free", "PC2 free aborted"}));
}

// After a stop, a worker may take a long time putting its host back. Its host is finished only
// when its thread ends, one host at a time, while the owner loop keeps serving.
TEST_F(RunControlTest, AStoppedWorkerIsFinishedOnlyOnceItsHostIsPutBackAndTheOwnerNeverWaits) {
  Configure({{"MaxExecuteThreads", "2"}, {"TerminateThreadsInsideThread", "0"}});
  Gate work, put_back;
  std::atomic<int> putting_back{0};
  factory_.default_script = [&](FakeWorker& w, const std::stop_token& stop) {
    w.Step("Working", 50);
    work.Wait(w.Host(), stop);
    // The way out after the stop: slow, and deaf to the stopped token.
    putting_back.fetch_add(1);
    // A default stop_token never signals, so only the gate's release ends this wait.
    put_back.Wait(w.Host(), std::stop_token{});
  };
  RunController& run = Controller();
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(2)).ok());
  RunUntil([&] { return report_.events(ReportKind::kProgress).size() == 2; });
  run.TerminateWorkers();
  RunUntil([&] { return putting_back.load() == 2; });

  // The owner loop goes on serving while both hosts are being put back.
  bool served = false;
  // A posted task runs while both workers block, showing the owner loop is not stuck waiting for
  // them.
  loop_.Post([&] { served = true; });
  RunUntil([&] { return served; });
  EXPECT_TRUE(run.run_in_progress());
  EXPECT_EQ(FinishedCount("PC1"), 0);
  EXPECT_EQ(FinishedCount("PC2"), 0);

  // Releasing PC2 first finishes PC2 alone, so finishing follows each worker's own end.
  put_back.Release("PC2");
  RunUntil([&] { return FinishedCount("PC2") == 1; });
  EXPECT_EQ(FinishedCount("PC1"), 0);
  put_back.Release("PC1");
  RunToEnd();
  EXPECT_EQ(FinishedCount("PC1"), 1);
  EXPECT_EQ(run.processed(), 2);
  EXPECT_EQ(LastProgress(0).text, "Thread Terminated Manually");
}

// --- Connection check -------------------------------------------------------

class ConnectionCheckTest : public RunFixture {
 protected:
  // Builds a lab network with PC1 and PC2 under a temporary directory; PC1 stops answering after 6
  // calls and PC2 keeps answering.
  ConnectionCheckTest() : lab_(dir_.path()) {
    WriteNetwork(lab_, {"PC1", "PC2"});
    // PC1 answers a few calls and then goes down for good.
    WriteHost(lab_, "PC1", R"({"offline_after_calls": 6})");
    WriteHost(lab_, "PC2", "{}");
    platform_ = lab_.Open();
  }
  // Declared before lab_ so the directory exists when lab_ is built from its path, since members
  // are initialised in declaration order.
  TempDir dir_;
  LabBuilder lab_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
};

TEST_F(ConnectionCheckTest, ProbeFollowsTheChannelTheWorkerHad) {
  // The flag picks the channel the worker used. Here PC2 answers on both, given as a bare name
  // with true and in "\\\\PC2" form with false, and an unknown host answers on neither.
  PlatformHostProbe probe(*platform_);
  std::stop_source stop;
  EXPECT_TRUE(probe.HostAnswers(stop.get_token(), "PC2", true));
  EXPECT_TRUE(probe.HostAnswers(stop.get_token(), "\\\\PC2", false));
  EXPECT_FALSE(probe.HostAnswers(stop.get_token(), "NOSUCH", true));
  EXPECT_FALSE(probe.HostAnswers(stop.get_token(), "NOSUCH", false));
}

TEST_F(ConnectionCheckTest, AHostThatStopsAnsweringFailsWithConnectionLost) {
  Configure({{"MaxExecuteThreads", "2"}, {"CreateConnectionCheckThread", "1"}});
  PlatformHostProbe probe(*platform_);
  Gate gate;
  std::atomic<int> checks_started{0};
  factory_.default_script = [&](FakeWorker& w, const std::stop_token& stop) {
    w.Step("Creating Connection Thread", 10);
    // The flag is true only for PC1. CheckConnection returns true when a check starts, which
    // happens for both hosts here.
    if (w.CheckConnection(w.Host() == "PC1")) checks_started.fetch_add(1);
    w.Success("CONNECTION CHECK STARTED");
    if (!gate.Wait(w.Host(), stop)) {
      w.Success("AFTER STOP");
      return;
    }
    w.Success("DONE");
  };
  RunControlOptions options;
  // A 2 ms interval makes PC1's loss show up quickly.
  options.connection_check_interval = std::chrono::milliseconds(2);
  RunController& run = Controller(options, &probe);
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(2)).ok());

  // PC1 is lost and finished while PC2 still runs under its own check.
  RunUntil([&] { return run.processed() == 1; });
  EXPECT_EQ(run.running_workers(), 1);
  gate.Release("PC2");
  RunToEnd();

  EXPECT_EQ(checks_started.load(), 2);
  std::vector<ResultRow> pc1_rows, pc2_rows;
  for (const ResultRow& row : report_.results()) (row.machine == "PC1" ? pc1_rows : pc2_rows).push_back(row);
  ASSERT_EQ(pc1_rows.size(), 2u);
  EXPECT_EQ(pc1_rows[0].description, "CONNECTION CHECK STARTED");
  // The lost-connection row carries the upper-cased caption as its detail.
  EXPECT_EQ(pc1_rows[1], (ResultRow{"CORP", "PC1", kCaption, "FAILED", "CONNECTION LOST",
                                    "UNINSTALL SEARCH CRITERIA RESULTS", kImageFailure}));
  ReportEvent pc1_last = LastProgress(0);
  EXPECT_EQ(pc1_last.text, "Connection Lost");
  EXPECT_EQ(pc1_last.image_index, kImageFailure);
  EXPECT_EQ(pc1_last.percent, 100);
  ASSERT_EQ(pc2_rows.size(), 2u);
  EXPECT_EQ(pc2_rows[1].description, "DONE");
  EXPECT_EQ(LastProgress(1).text, kCaption + " - Task Completed");

  EXPECT_EQ(run.failed(), 1);
  EXPECT_EQ(report_.failed(), 1);
  EXPECT_EQ(run.processed(), 2);
  EXPECT_EQ(FinishedCount("PC1"), 1);
  EXPECT_EQ(FinishedCount("PC2"), 1);
  // One end message per check thread: PC1's ended by itself, PC2's was
  // stopped by its worker's end report.
  EXPECT_EQ(report_.events(ReportKind::kCheckThreadFinished).size(), 2u);
  EXPECT_EQ(run.running_check_threads(), 0);
}

// With the setting off, CheckConnection refuses, so no check thread runs or reports its end.
TEST_F(ConnectionCheckTest, NoCheckThreadWhenTheSettingIsOff) {
  Configure({{"MaxExecuteThreads", "1"}, {"CreateConnectionCheckThread", "0"}});
  PlatformHostProbe probe(*platform_);
  std::atomic<int> refused{0};
  factory_.default_script = [&](FakeWorker& w, const std::stop_token&) {
    if (!w.CheckConnection(true)) refused.fetch_add(1);
  };
  RunController& run = Controller({}, &probe);
  ASSERT_TRUE(run.StartRun(kUninstall, Hosts(1)).ok());
  RunToEnd();
  EXPECT_EQ(refused.load(), 1);
  EXPECT_TRUE(report_.events(ReportKind::kCheckThreadFinished).empty());
}

}  // namespace
}  // namespace quorvane::testing
