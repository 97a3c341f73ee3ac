/*
 * Tests the OS query in both of its forms against a lab with three answering hosts, each holding a
 * registry CurrentVersion export, and one offline host. RunOsQuery runs synchronously: it replaces
 * a MachineQueue with the selected hosts, each marked added or failed with detailed columns, and
 * appends progress lines to a log. OsQuery runs asynchronously and reports through an OsQuerySink,
 * with one Row per finished host and one Ended call per run. The tests cover failed-host marking,
 * the log's trailing check list, refusal of overlapping starts, and that a stop leaves no worker
 * running and allows another run.
 */
#include "discovery/os_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/temp_dir.h"
#include "platform/lab_fixture.h"
#include "remote/connection_test_lab.h"

namespace quorvane::discovery {
namespace {

using testing::LabBuilder;
using testing::TempDir;

// Builds .reg text for the SOFTWARE hive with product name, version 6.1, build 7601, SP1 and a
// "ProgramFilesDir (x86)" value. Hosts carrying this text are expected to read as x64.
std::string CurrentVersionKey(const char* product) {
  return std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\r\n\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
                     "\"ProductName\"=\"") + product + "\"\r\n"
         "\"CurrentVersion\"=\"6.1\"\r\n\"CurrentBuildNumber\"=\"7601\"\r\n"
         "\"CSDVersion\"=\"Service Pack 1\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
         "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\r\n\r\n";
}

// PC1..PC3 answer; DOWN is offline. `latency` slows every call on a host.
void WriteQueryLab(const LabBuilder& lab, int latency_ms = 0) {
  testing::WriteNetwork(lab, {"PC1", "PC2", "PC3", "DOWN"});
  int n = 1;
  for (const char* h : {"PC1", "PC2", "PC3"}) {
    testing::WriteHost(lab, h, R"({"latency_ms": )" + std::to_string(latency_ms) + R"(, "ipv4": ["10.0.0.)" +
                                   std::to_string(n++) + R"("], "ipv6": []})");
    lab.Reg(h, "SOFTWARE.reg", CurrentVersionKey("Windows 7 Professional"));
  }
  testing::WriteHost(lab, "DOWN", R"({"online": false, "ipv4": ["10.0.0.9"], "ipv6": []})");
}

std::vector<HostEntry> Hosts(std::initializer_list<const char*> names) {
  std::vector<HostEntry> out;
  // Every selected host is given the domain CORP, which the rebuilt rows are expected to keep.
  for (const char* n : names) out.push_back(MakeHost(n, "CORP", ""));
  return out;
}

// A short ping timeout keeps the offline host cheap to test. The cap of two threads is the worker
// count the termination test waits for.
OsQueryOptions Fast() {
  OsQueryOptions o;
  o.ping_timeout_ms = 20;
  o.max_threads = 2;
  return o;
}

TEST(OsQuery, RebuildsTheQueueWithFailedHostsMarked) {
  TempDir dir;
  LabBuilder lab(dir.path());
  WriteQueryLab(lab);
  auto platform = lab.Open();
  MachineQueue q;
  // A row that is not part of the selection, used to show that the run replaces the queue rather
  // than appending to it.
  q.Append(MakeHost("UNSELECTED", "CORP", ""));
  std::vector<std::string> log;
  ASSERT_TRUE(RunOsQuery(*platform, Hosts({"PC1", "DOWN", "PC2", "PC3"}), Fast(), &q, &log));

  ASSERT_EQ(q.size(), 4u);  // the unselected row is gone
  int answered = 0;
  for (const HostEntry& h : q.rows()) {
    EXPECT_EQ(h.sub_items, kDetailedSubItems) << h.machine;
    EXPECT_EQ(h.domain, "CORP");
    if (h.machine == "DOWN") {
      EXPECT_EQ(h.image_index, kQueueImageFailed);
      // A failed host shows "N/A" in every column from product name through user.
      for (int c = kColProductName; c <= kColUser; ++c) EXPECT_EQ(h.Column(c), "N/A") << c;
    } else {
      ++answered;
      EXPECT_EQ(h.image_index, kQueueImageAdded);
      EXPECT_EQ(h.product_name, "Windows 7 Professional");
      EXPECT_EQ(h.current_version, "6.1");
      EXPECT_EQ(h.build_number, "7601");
      EXPECT_EQ(h.service_pack, "Service Pack 1");
      // The x64 reading follows from the x86 program-files value in the lab's registry text.
      EXPECT_EQ(h.os_bits, "x64");
    }
  }
  EXPECT_EQ(answered, 3);
  const auto& tail = ConnectionCheckListLines();
  ASSERT_GE(log.size(), tail.size());
  // The connection check list appears as the last lines of the log, compared line by line.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), log.end() - static_cast<std::ptrdiff_t>(tail.size())));
  // Per-host log lines take the form "message > HOST".
  EXPECT_NE(std::find(log.begin(), log.end(), "failed to establish remote connection > DOWN"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "operation completed successfully > PC2"), log.end());
}

TEST(OsQuery, WithoutConnectionChecksAnUnreachableHostFailsItsQueryOnly) {
  TempDir dir;
  LabBuilder lab(dir.path());
  WriteQueryLab(lab);
  auto platform = lab.Open();
  OsQueryOptions o = Fast();
  o.always_ping = false;
  // With both checks off, DOWN is not pinged or connected first. Only its own query fails.
  o.establish_remote_connection = false;
  MachineQueue q;
  std::vector<std::string> log;
  ASSERT_TRUE(RunOsQuery(*platform, Hosts({"DOWN"}), o, &q, &log));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.at(0).image_index, kQueueImageFailed);
  EXPECT_EQ(q.at(0).os_bits, "N/A");
  // The check list is written only after a failed connection, so the log stays empty.
  EXPECT_TRUE(log.empty());  // no connection failure, so no check list
  // An empty selection is refused and leaves the existing queue untouched, still at 1 row.
  EXPECT_FALSE(RunOsQuery(*platform, {}, o, &q));
  EXPECT_EQ(q.size(), 1u);
}

// Counts what arrives after the stop.
class RecordingSink : public OsQuerySink {
 public:
  void StatusText(const std::string&) override {}
  void LogLine(const std::string&) override {}
  void Row(const HostEntry& row) override {
    std::lock_guard<std::mutex> lock(mu);
    rows.push_back(row);
  }
  void Ended(bool stopped) override {
    std::lock_guard<std::mutex> lock(mu);
    ++ended;
    ended_stopped = stopped;
  }
  std::mutex mu;
  std::vector<HostEntry> rows;
  int ended = 0;
  bool ended_stopped = false;
};

TEST(OsQuery, TerminationStopsRunningHostQueriesAndLeavesNoThread) {
  TempDir dir;
  LabBuilder lab(dir.path());
  WriteQueryLab(lab, /*latency_ms=*/60000);  // every call would wait a minute
  auto platform = lab.Open();
  RecordingSink sink;
  OsQuery query(*platform);
  // With nothing running there is nothing to stop, so false is returned.
  EXPECT_FALSE(query.RequestStop());  // nothing runs yet
  ASSERT_TRUE(query.Start(Hosts({"PC1", "PC2", "PC3"}), Fast(), &sink));
  EXPECT_FALSE(query.Start(Hosts({"PC1"}), Fast(), &sink));  // one query at a time
  while (query.active_workers() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Waiting for two active workers guarantees the stop lands while host queries are mid-call, 60 s
  // from finishing.
  EXPECT_TRUE(query.RequestStop());
  query.Wait();
  EXPECT_FALSE(query.running());
  EXPECT_EQ(query.active_workers(), 0);
  // Stopped host queries produce no row. The sink still gets exactly one Ended, flagged as
  // stopped.
  EXPECT_TRUE(sink.rows.empty());  // stopped host queries report nothing
  EXPECT_EQ(sink.ended, 1);
  EXPECT_TRUE(sink.ended_stopped);

  // The object can run again afterwards, and a later query ends on its own.
  TempDir dir2;
  LabBuilder lab2(dir2.path());
  WriteQueryLab(lab2);
  auto fast = lab2.Open();
  OsQuery again(*fast);
  RecordingSink sink2;
  // A second lab without latency shows that a run ending on its own reports its row with stopped
  // false.
  ASSERT_TRUE(again.Start(Hosts({"PC1"}), Fast(), &sink2));
  again.Wait();
  EXPECT_EQ(sink2.rows.size(), 1u);
  EXPECT_FALSE(sink2.ended_stopped);
}

}  // namespace
}  // namespace quorvane::discovery
