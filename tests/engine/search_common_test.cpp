/*
 * Tests three pieces. SharedCriteria is a criteria list shared by workers; it appends a line only
 * when no existing line contains it, ignoring case. CriteriaView is a per-walk copy of the lines
 * that changes only on Refresh. SearchProgress keeps its counters with or without a report and
 * sends them only when it has one.
 */
#include "engine/search_common.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

TEST(SharedCriteria, AppendsOnlyWhatTheWholeTextLacks) {
  SharedCriteria criteria({"Acme", "Widget"});
  EXPECT_FALSE(criteria.AppendUnlessContained("acme"));   // same line, other case
  // "idge" lies inside "Widget", so the test is a substring match, not whole-line equality.
  EXPECT_FALSE(criteria.AppendUnlessContained("idge"));   // part of a line
  EXPECT_TRUE(criteria.AppendUnlessContained("{0A1B}"));
  // Once "{0A1B}" has been appended, its lowercase form counts as contained.
  EXPECT_FALSE(criteria.AppendUnlessContained("{0a1b}"));
  EXPECT_EQ(criteria.Lines(), (std::vector<std::string>{"Acme", "Widget", "{0A1B}"}));
}

TEST(SharedCriteria, ViewRefreshesOnlyAfterAppends) {
  SharedCriteria criteria({"Acme"});
  CriteriaView view(criteria);
  EXPECT_EQ(view.Lines().size(), 1u);
  criteria.Append("Zeta");
  EXPECT_EQ(view.Lines().size(), 1u);  // a walk keeps its lines until it asks
  view.Refresh();
  EXPECT_EQ(view.Lines(), (std::vector<std::string>{"Acme", "Zeta"}));
}

TEST(SharedCriteria, ConcurrentWorkersLoseNoLineAndAddNoDuplicate) {
  SharedCriteria criteria({"Acme"});
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&criteria] {
      CriteriaView view(criteria);
      for (int i = 0; i < 200; ++i) {
        // All four threads offer the same 200 texts. Only one append of each can succeed, so the
        // list ends with 1 + 200 = 201 lines.
        criteria.AppendUnlessContained("{GUID-" + std::to_string(1000 + i) + "}");
        view.Refresh();
      }
    });
  }
  for (auto& t : workers) t.join();
  std::vector<std::string> lines = criteria.Lines();
  EXPECT_EQ(lines.size(), 201u);
  // A set as large as the list proves that no line was appended twice.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 201u);
}

TEST(SearchProgress, CountsWithoutASinkAndSendsWithOne) {
  SearchProgress silent;
  silent.Count(LiveCounter::kFilesScanned);
  silent.ProgressText("ignored");
  // Without a report, the counter is still kept and the text is dropped.
  EXPECT_EQ(silent.Value(LiveCounter::kFilesScanned), 1);

  RecordingReport report;
  SearchProgress progress(&report, 3);
  progress.Count(LiveCounter::kRegistryFound);
  progress.Count(LiveCounter::kRegistryFound);
  progress.ProgressText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme");
  auto counters = report.events(ReportKind::kRegistryFound);
  ASSERT_EQ(counters.size(), 2u);
  // Each Count sends the running total, so the second event carries 2.
  EXPECT_EQ(counters[1].value, 2);
  auto texts = report.events(ReportKind::kProgressText);
  ASSERT_EQ(texts.size(), 1u);
  // The row given to the constructor, here 3, tags each progress text.
  EXPECT_EQ(texts[0].row, 3);
}

}  // namespace
}  // namespace quorvane
