// Worker reports: typed events posted to the owner thread, counters sampled,
// and the one blocking call left (IOwnerLoop::Send) released by a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/owner_loop.h"
#include "engine/report.h"
#include "engine/search_common.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// The loop walks each kind from 0x4AB to 0x4B9 inclusive, fifteen values, and requires every one
// to be delivered by posting, so no report kind can make a worker wait for the owner.
TEST(ReportDeliveryTest, EveryReportIsPostedAndTheProtocolNumbersStay) {
  for (uint32_t n = 0x4AB; n <= 0x4B9; ++n)
    EXPECT_EQ(DeliveryOf(static_cast<ReportKind>(n)), ReportDelivery::kPosted) << n;
  // The registry-found counter must keep kind number 0x4B3, and the two panel texts are compared
  // character for character as they stand.
  EXPECT_EQ(static_cast<uint32_t>(ReportKindOf(LiveCounter::kRegistryFound)), 0x4B3u);
  EXPECT_EQ(ProcessingPanelText(3, 10), "Processing 3 of 10 Computers(s)");
  EXPECT_EQ(FailedPanelText(2), "2 Computer(s) Failed");
}

// Records the typed events as they arrive, with the thread they arrived on.
class EventLog final : public IRunEvents {
 public:
  // Event and thread id are pushed under one lock, so events_[i] always arrived on threads_[i].
  void OnRunEvent(const RunEvent& event) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    threads_.push_back(std::this_thread::get_id());
  }
  // Both getters return copies taken under the lock, so a test can read while another thread may
  // still be appending.
  std::vector<RunEvent> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }

 private:
  // Mutable so the const getters can lock it.
  mutable std::mutex mu_;
  std::vector<RunEvent> events_;
  std::vector<std::thread::id> threads_;
};

TEST(SerializingReportTest, ReportsArePostedInOrderAndNeverWaitForTheOwner) {
  EventLoop loop;
  EventLog log;
  SerializingReport report(loop, log);
  // The description ends in CR LF; the expected ResultLine holds this same row, so the text must
  // cross without trimming.
  const ResultRow row{"CORP", "PC1", "Task", "SUCCESS", "TEXT 100% \r\n", "N", 0};
  // Nobody runs the loop while the worker reports: it must not wait.
  std::thread worker([&] {
    // Progress("Connecting", image, 10, 0) becomes Step{0, "Connecting", image, 10}: the fourth
    // argument leads the event and the third ends it.
    report.Progress("Connecting", kImageSuccess, 10, 0);
    report.Result(row);
    // A thousand counter calls post nothing; only the last value, 1000, is kept in the sampled
    // counters.
    for (int i = 1; i <= 1000; ++i) report.Counter(LiveCounter::kFilesScanned, i);
    report.AppendEditorLine(ProjectFile::kFolders, "%ProgramFiles%\\Acme");
    report.Processed(4);
    report.WorkerFinished(FinishedWorker{7, "CORP", "PC1", 0});
  });
  // Joining before anyone runs the loop shows no call blocked: had one waited for the owner, this
  // join would hang.
  worker.join();
  EXPECT_TRUE(log.events().empty());  // nothing runs off the owner thread
  EXPECT_EQ(report.counters().Value(LiveCounter::kFilesScanned), 1000);  // counted, not posted

  // The queued events are delivered here, on the test thread; the expected list holds no counter
  // event.
  loop.RunPending();
  const std::vector<RunEvent> want = {
      run_event::Step{0, "Connecting", kImageSuccess, 10},
      run_event::ResultLine{row},  // passed unchanged
      run_event::EditorLine{ProjectFile::kFolders, "%ProgramFiles%\\Acme"},
      run_event::Processed{4},
      run_event::HostEnded{FinishedWorker{7, "CORP", "PC1", 0}},
  };
  EXPECT_EQ(log.events(), want);
  for (std::thread::id t : log.threads()) EXPECT_EQ(t, std::this_thread::get_id());
}

TEST(SerializingReportTest, PerItemTextsQueuedForASlowOwnerCollapseWithoutReordering) {
  EventLoop loop;
  EventLog log;
  SerializingReport report(loop, log);
  std::thread worker([&] {
    // With the owner idle, 5000 pairs of texts collapse to the last of each kind: StepText
    // "C:\a\4999" and StatusText "status 4999".
    for (int i = 0; i < 5000; ++i) {
      report.ProgressText("C:\\a\\" + std::to_string(i), 2);
      report.StatusText("status " + std::to_string(i));
    }
    // The Step acts as a barrier: texts after it are not merged into the ones before it, so
    // "C:\b\1" is replaced by "C:\b\2" in a new event after the Step.
    report.Progress("Creating Search Criteria - Extracting CLSIDs", kImageSuccess, 45, 2);
    report.ProgressText("C:\\b\\1", 2);
    report.ProgressText("C:\\b\\2", 2);
  });
  worker.join();
  loop.RunPending();
  const std::vector<RunEvent> want = {
      run_event::StepText{2, "C:\\a\\4999"},
      run_event::StatusText{"status 4999"},
      run_event::Step{2, "Creating Search Criteria - Extracting CLSIDs", kImageSuccess, 45},
      run_event::StepText{2, "C:\\b\\2"},
  };
  EXPECT_EQ(log.events(), want);

  // Once the owner has taken a text, the next one is queued anew.
  report.ProgressText("C:\\c", 2);
  // The earlier text was consumed, so this one queues a fifth event rather than overwriting a
  // delivered one.
  loop.RunPending();
  ASSERT_EQ(log.events().size(), want.size() + 1);
  EXPECT_EQ(log.events().back(), RunEvent(run_event::StepText{2, "C:\\c"}));
}

TEST(SerializingReportTest, AStoppedWorkerReportsNothingMoreButWhatItSaidBeforeArrives) {
  EventLoop loop;
  RecordingReport target;  // a receiver written against IReport
  std::stop_source stop;
  SerializingReport report(loop, target, stop.get_token());
  report.Result(ResultRow{"CORP", "PC1", "Task", "SUCCESS", "DELETED FILE", "a.exe", 0});
  stop.request_stop();
  // After request_stop, this Progress and the CheckThreadFinished below are dropped; only the
  // Result queued before the stop reaches the target.
  report.Progress("after stop", 0, 20, 0);
  report.CheckThreadFinished(3);
  loop.RunPending();
  std::vector<ReportEvent> events = target.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result.description, "DELETED FILE");
}

TEST(SearchProgressTest, AWorkersSearchCountsIntoItsSampledCountersAndPostsNoCounter) {
  EventLoop loop;
  EventLog log;
  SerializingReport report(loop, log);
  SearchProgress progress(&report, 1);
  for (int i = 0; i < 3; ++i) progress.Count(LiveCounter::kRegistryScanned);
  progress.Count(LiveCounter::kRegistryFound);
  // Sample slots are FilesScanned, RegistryScanned, FilesFound, RegistryFound: three
  // RegistryScanned counts fill the second slot, one RegistryFound the fourth.
  EXPECT_EQ(report.counters().Sample(), (CounterValues{{0, 3, 0, 1}}));
  // RunPending returning 0 shows counting queued no work for the owner.
  EXPECT_EQ(loop.RunPending(), 0);
}

TEST(RunEventTest, EveryReportCallCrossesAsItsEventAndBack) {
  EventLog log;
  EventReport to_events(log);
  const ResultRow row{"CORP", "PC1", "Task", "FAILED", "D", "N", kImageFailure};
  to_events.StatusText("s");
  to_events.AppendEditorLine(ProjectFile::kShortcuts, "l");
  to_events.TrimTrailingBreaks(ProjectFile::kShortcuts);
  to_events.Counter(LiveCounter::kFilesFound, 5);
  // One Counters call unfolds into four counter reports in slot order, so these 14 calls yield 17
  // ReportEvents.
  to_events.Counters(CounterValues{{1, 2, 3, 4}});
  to_events.Processed(9);
  to_events.Failed();
  to_events.Progress("p", kImageFailure, 100, 3);
  to_events.ProgressText("t", 3);
  to_events.Result(row);
  to_events.ProtectedItem("CORP", "PC1", "File", "C:\\x");
  to_events.WorkerFinished(FinishedWorker{2, "CORP", "PC1", 3});
  to_events.CheckThreadFinished(11);
  to_events.AbortThreadFinished(12);

  // Delivered to an IReport, the same calls come out.
  RecordingReport back;
  for (const RunEvent& e : log.events()) DeliverRunEvent(e, back);
  std::vector<std::string> kinds;
  for (const ReportEvent& e : back.events()) kinds.emplace_back(ReportKindName(e.kind));
  const std::vector<std::string> want = {
      "StatusText", "AppendEditorLine", "TrimTrailingBreaks", "FilesFound", "FilesScanned",
      "RegistryScanned", "FilesFound", "RegistryFound", "Processed", "Failed", "Progress",
      "ProgressText", "ResultRow", "ProtectedItem", "WorkerFinished", "CheckThreadFinished",
      "AbortThreadFinished"};
  EXPECT_EQ(kinds, want);
  const std::vector<ReportEvent> events = back.events();
  // Index 3 is the single FilesFound counter (5); index 7 is the last unfolded slot, RegistryFound
  // (4).
  EXPECT_EQ(events[3].value, 5);
  EXPECT_EQ(events[7].value, 4);
  EXPECT_EQ(events[10].text, "p");
  EXPECT_EQ(events[10].row, 3);
  EXPECT_EQ(events[12].result, row);
  EXPECT_EQ(events[13].item_kind, "File");
  EXPECT_EQ(events[14].id, 2u);
  EXPECT_EQ(events[16].id, 12u);
  // On the event side the four values are still one Counters event, the fifth logged.
  EXPECT_EQ(RunEventName(log.events()[4]), "Counters");
}

// The only blocking call left from a worker to the owner: work that must run
// on the owner thread before the worker goes on. A stop releases it whatever
// the owner is doing.
TEST(EventLoopTest, AStoppedWorkerWaitingForABusyOwnerReturnsAndTheWorkNeverRuns) {
  EventLoop loop;
  std::atomic<bool> busy_release{false};
  std::atomic<bool> owner_busy{false};
  std::thread owner([&] {
    // Binding the loop to this thread makes the worker's Send queue and wait instead of running
    // inline.
    loop.BindToCurrentThread();
    // This posted task holds the owner until busy_release, so the Send queued behind it cannot run
    // before the stop.
    loop.Post([&] {
      owner_busy = true;
      while (!busy_release.load()) std::this_thread::sleep_for(1ms);
    });
    loop.RunUntil([&] { return busy_release.load(); }, 10s);
    // RunPending gives the owner a chance at the abandoned Send work; ran staying false shows it
    // is skipped.
    loop.RunPending();
  });
  while (!owner_busy.load()) std::this_thread::sleep_for(1ms);

  std::stop_source stop;
  std::atomic<int> result{-1};
  bool ran = false;
  // result stays -1 while Send waits, then becomes 1 if the work ran or 0 if Send gave up.
  std::thread worker([&] { result = loop.Send([&] { ran = true; }, stop.get_token()) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);  // waiting for the owner
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  worker.join();
  // Send must return within 2s of the stop request, although the owner is still busy.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(result.load(), 0);
  busy_release = true;
  owner.join();
  // ran is a plain bool; reading it after owner.join is ordered after any write on the owner
  // thread.
  EXPECT_FALSE(ran);  // the owner skips work its worker gave up on
}

TEST(EventLoopTest, AWorkerWaitingForAnOwnerThatIsGoneReturns) {
  auto loop = std::make_unique<EventLoop>();
  std::atomic<int> result{-1};
  std::thread worker([&] { result = loop->Send([] {}) ? 1 : 0; });  // no stop token at all
  while (loop->Queued() == 0) std::this_thread::sleep_for(1ms);
  // Destroying the loop with the Send still queued must release the waiter with false, even
  // without a stop token.
  loop.reset();  // the owner ends without running it
  worker.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(EventLoopTest, TimersTickWhileTheLoopRunsAndStopWhenRemoved) {
  EventLoop loop;
  int ticks = 0;
  // A 2ms timer must tick three times within 5s; after RemoveTimer, a further 20ms run adds no
  // tick.
  const int id = loop.AddTimer(2ms, [&] { ++ticks; });
  EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 3; }, 5s));
  loop.RemoveTimer(id);
  const int seen = ticks;
  loop.RunUntil([] { return false; }, 20ms);
  EXPECT_EQ(ticks, seen);
}

TEST(EventLoopTest, SendOnTheOwnerThreadRunsAtOnce) {
  EventLoop loop;
  int ran = 0;
  // The test thread both creates the loop and calls Send, so the work runs before Send returns and
  // nothing is left queued.
  EXPECT_TRUE(loop.Send([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(loop.RunPending(), 0);
}

}  // namespace
}  // namespace quorvane
