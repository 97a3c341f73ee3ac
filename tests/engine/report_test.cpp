// The report interface's delivery: sent reports wait for the owner thread,
// posted ones do not, and a stopped sender neither waits nor reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <thread>

#include "engine/owner_loop.h"
#include "engine/report.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(ReportDeliveryTest, OnlyTheThreeEndMessagesArePosted) {
  const ReportKind posted[] = {ReportKind::kWorkerFinished, ReportKind::kAbortThreadFinished,
                               ReportKind::kCheckThreadFinished};
  for (uint32_t n = 0x4AB; n <= 0x4B9; ++n) {
    auto kind = static_cast<ReportKind>(n);
    bool is_posted = std::find(std::begin(posted), std::end(posted), kind) != std::end(posted);
    EXPECT_EQ(DeliveryOf(kind), is_posted ? ReportDelivery::kPosted : ReportDelivery::kSent)
        << ReportKindName(kind);
  }
  EXPECT_EQ(static_cast<uint32_t>(ReportKindOf(LiveCounter::kRegistryFound)), 0x4B3u);
  EXPECT_EQ(ProcessingPanelText(3, 10), "Processing 3 of 10 Computers(s)");
  EXPECT_EQ(FailedPanelText(2), "2 Computer(s) Failed");
}

TEST(SerializingReportTest, SentReportsWaitForTheOwnerPostedOnesDoNot) {
  EventLoop loop;
  RecordingReport target;
  SerializingReport report(loop, target);
  std::atomic<int> stage{0};
  std::thread worker([&] {
    report.WorkerFinished(FinishedWorker{7, "CORP", "PC1", 0});
    stage = 1;  // posted: returns at once
    report.Result(ResultRow{"CORP", "PC1", "Task", "SUCCESS", "TEXT 100% \r\n", "N", 0});
    stage = 2;
  });
  while (stage.load() < 1) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stage.load(), 1) << "a sent report returned before the owner handled it";
  EXPECT_TRUE(target.events().empty());  // nothing runs off the owner thread
  while (stage.load() != 2) {
    loop.RunPending();
    std::this_thread::sleep_for(1ms);
  }
  worker.join();
  std::vector<ReportEvent> events = target.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ReportKind::kWorkerFinished);
  EXPECT_EQ(events[0].id, 7u);
  EXPECT_EQ(events[1].result.description, "TEXT 100% \r\n");  // passed unchanged
}

TEST(SerializingReportTest, AStoppedSenderStopsWaitingAndReportsNothingMore) {
  EventLoop loop;
  RecordingReport target;
  std::stop_source stop;
  SerializingReport report(loop, target, stop.get_token());
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    report.Progress("queued", 0, 10, 0);  // nobody runs the loop yet
    returned = true;
    report.Progress("after stop", 0, 20, 0);
    report.CheckThreadFinished(3);
  });
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(returned.load());
  stop.request_stop();
  worker.join();  // the stop released the waiting sender
  EXPECT_TRUE(returned.load());
  loop.RunPending();
  EXPECT_TRUE(target.events().empty());
}

TEST(EventLoopTest, SendOnTheOwnerThreadRunsAtOnce) {
  EventLoop loop;
  int ran = 0;
  EXPECT_TRUE(loop.Send([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(loop.RunPending(), 0);
}

}  // namespace
}  // namespace quorvane
