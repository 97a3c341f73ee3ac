// Host lists and the console of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/hosts.h"
#include "common/temp_dir.h"
#include "support/file_util.h"
#include "cli/run_console.h"

namespace quorvane::cli {
namespace {

// Each case pairs a host text with whether IsHostName accepts it. Plain names, dotted names, IPv4
// and IPv6 addresses pass, while empty text, share paths, slashes, spaces, semicolons, doubled
// dots and percent-wrapped names are refused.
TEST(HostNames, AcceptsComputerNamesAndAddressesOnly) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"PC1", true},          {"pc-01.corp.example", true}, {"10.0.0.7", true},
      {"fe80::1", true},      {"", false},                  {"PC1\\C$", false},
      {"..\\..\\etc", false}, {"a/b", false},               {"PC 1", false},
      {"PC1;rm", false},      {"a..b", false},              {"%TEMP%", false},
  };
  // Streaming c.host after the check names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(IsHostName(c.host), c.ok) << c.host;
}

TEST(HostNames, ArgumentSplitsTrimsAndDropsDuplicates) {
  std::vector<std::string> hosts = {"PC1"};
  // Trace: the argument splits on commas into " pc1", " \\PC2 ", "" and "PC3". Each piece is
  // trimmed, the empty piece is dropped and the leading backslashes are removed. "pc1" matches the
  // existing "PC1" regardless of case, so only PC2 and PC3 are appended.
  ASSERT_TRUE(AddHostArgument(" pc1, \\\\PC2 ,,PC3", &hosts));
  EXPECT_EQ(hosts, (std::vector<std::string>{"PC1", "PC2", "PC3"}));
  // PC4 is valid but PC/5 is not, so the whole argument fails: the message must name the bad
  // piece, and the list stays at three entries, without PC4.
  Status bad = AddHostArgument("PC4,PC/5", &hosts);
  EXPECT_FALSE(bad);
  EXPECT_NE(bad.message().find("PC/5"), std::string::npos);
  EXPECT_EQ(hosts.size(), 3u);  // nothing added from a refused argument
}

TEST(HostNames, HostsFileSkipsCommentsAndNamesTheBadLine) {
  std::vector<std::string> hosts;
  // The text starts with a byte order mark and uses CRLF endings. The mark, the "#" line, the
  // blank line and the surrounding spaces are all skipped, and "pc1" is dropped as a repeat of
  // "PC1", which keeps the first spelling.
  ASSERT_TRUE(ParseHostsText("\xEF\xBB\xBF# lab\r\nPC1\r\n\r\n  PC2  \r\npc1\r\n", &hosts));
  EXPECT_EQ(hosts, (std::vector<std::string>{"PC1", "PC2"}));

  // more starts as a copy of a non-empty list, so the check after the failed parse proves that
  // nothing was appended, not merely that the list is still empty.
  std::vector<std::string> more = hosts;
  Status bad = ParseHostsText("PC3\nPC4\n\\\\PC5\\C$\n", &more);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.message().find("line 3"), std::string::npos) << bad.message();
  EXPECT_EQ(more, hosts);
}

TEST(HostNames, LargeHostsFilesKeepOrderAndDropRepeatsOfAnyCase) {
  std::string text;
  // Each pass writes "PCi", then "pc(i/2)" and an empty line. Since i/2 is never more than i,
  // every lower-case name repeats a name written earlier or in the same pass. For example, i=3
  // writes PC3 then pc1, so only the 50000 PC names survive, in order.
  for (int i = 0; i < 50000; ++i) text += "PC" + std::to_string(i) + "\r\n" + "pc" + std::to_string(i / 2) + "\n\n";
  std::vector<std::string> hosts;
  ASSERT_TRUE(ParseHostsText(text, &hosts));
  // Exactly 50000 entries shows that every repeat was dropped whatever its case; the first and
  // last entries show that order is kept.
  ASSERT_EQ(hosts.size(), 50000u);
  EXPECT_EQ(hosts[0], "PC0");
  EXPECT_EQ(hosts[49999], "PC49999");
}

TEST(HostNames, InputFilesAreCappedInSizeAndLineLength) {
  quorvane::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "hosts.txt";
  ASSERT_TRUE(WriteFileAtomic(file, "PC1\r\nPC2\r\n"));
  std::string text;
  // The file is exactly 10 bytes ("PC1\r\n" twice), so a cap of 10 accepts it, and the text comes
  // back byte for byte with its CRs.
  EXPECT_TRUE(ReadInputFile(file.string(), 10, &text));
  EXPECT_EQ(text, "PC1\r\nPC2\r\n");
  // A cap of 9 is one byte short; the message must state both the file's size and the cap.
  Status big = ReadInputFile(file.string(), 9, &text);
  ASSERT_FALSE(big);
  EXPECT_NE(big.message().find("10 bytes, more than the 9"), std::string::npos) << big.message();
  ASSERT_TRUE(WriteFileAtomic(file, "PC1\n" + std::string(kMaxInputLineBytes, 'x') + "\n" +
                                        std::string(kMaxInputLineBytes + 1, 'y')));
  // A cap of 1 << 20 bytes is far above the file's size, so only the line-length rule can refuse
  // it.
  Status lng = ReadInputFile(file.string(), 1 << 20, &text);
  ASSERT_FALSE(lng);
  EXPECT_EQ(lng.message(), "line 3 is longer than 32767 bytes");
  // A file that does not exist must fail rather than yield empty text.
  EXPECT_FALSE(ReadInputFile((dir.path() / "none.txt").string(), 1 << 20, &text));
}

// In kLines mode each progress step, result and final state is printed with a "host: " prefix, and
// Summary joins the processed and failed counts with the time text it is given.
TEST(RunConsole, LinesModeShowsEachReportAndSummarizesPerHost) {
  std::ostringstream out;
  RunConsole console(out, ConsoleMode::kLines);
  console.RunStarted();
  // The returned row is what the later Progress and WorkerFinished calls pass to name this host,
  // and it also indexes hosts().
  int row = console.AppendProgressRow("", "PC1", "Uninstall Search Criteria Results");
  // The percent is right-aligned in three columns, so 5 prints as "  5%".
  console.Progress("Establish Remote Connection", kImageSuccess, 5, row);
  console.Result({"", "PC1", "Uninstall Search Criteria Results", "FAILED",
                  "FAILED TO PING REMOTE HOST WITHIN 3000 MS", "UNINSTALL SEARCH CRITERIA RESULTS",
                  kImageFailure});
  // A final step at 100 with kImageFailure, followed by Failed(), yields the "FAILED - " line for
  // the host.
  console.Progress("Failed Establish Remote Connection - Ping Failed", kImageFailure, 100, row);
  console.Failed();
  console.WorkerFinished({1, "", "PC1", row});
  console.Processed(1);
  // Only the files counter is set; the registry counter still reads 0 in the closing line.
  console.Counter(LiveCounter::kFilesScanned, 7);
  console.RunEnded();
  console.Summary("Total Time: 00:00:03");

  const std::string text = out.str();
  EXPECT_NE(text.find("PC1:   5% Establish Remote Connection"), std::string::npos) << text;
  EXPECT_NE(text.find("PC1: FAILED FAILED TO PING REMOTE HOST WITHIN 3000 MS"), std::string::npos);
  EXPECT_NE(text.find("PC1: FAILED - Failed Establish Remote Connection - Ping Failed"),
            std::string::npos);
  EXPECT_NE(text.find("Processing 1 of 1 Computers(s), 1 Computer(s) Failed, Total Time: 00:00:03"),
            std::string::npos);
  EXPECT_NE(text.find("Files scanned 7, registry entries scanned 0"), std::string::npos);
  // results() keeps each Result passed in, so it can later be written out, for example by
  // ResultsCsv.
  ASSERT_EQ(console.results().size(), 1u);
  EXPECT_EQ(console.results()[0].task, "UNINSTALL SEARCH CRITERIA RESULTS");
  EXPECT_TRUE(console.hosts()[0].failed());
}

// A host whose thread was ended by hand is shown as TERMINATED and counted through terminated(),
// while a host that failed in the same run is counted as failed.
TEST(RunConsole, TerminatedHostIsShownAndCountedAsTerminatedNotFailed) {
  std::ostringstream out;
  RunConsole console(out, ConsoleMode::kLines);
  console.RunStarted();
  int a = console.AppendProgressRow("", "PC1", "x");
  // The second host name holds a raw escape byte; the console must print it as "<0x1B>" and write
  // no raw escape byte anywhere in its output.
  int b = console.AppendProgressRow("", "PC\x1b[2J2", "x");
  // These two calls must print with different verbs, "left" for this Folder item and "protected"
  // for the File item below.
  console.ProtectedItem("", "PC1", "Folder",
                        "Directory could not be Deleted - Operation Failed -> \\\\PC1\\C$\\App");
  console.ProtectedItem("", "PC1", "File", "%windir%\\notepad.exe");
  console.WorkerFinished({1, "", "PC1", a});
  // Here the final step comes after WorkerFinished and carries a success image, yet it must print
  // TERMINATED rather than done, and hosts()[a].failed() stays false.
  console.Progress("Thread Terminated Manually", kImageSuccess, 100, a);
  console.Result({"", "PC1", "T", "THREAD TERMINATED MANUALLY", "OPERATION ABORTED", "", kImageSuccess});
  console.Processed(2);
  console.WorkerFinished({2, "", "PC\x1b[2J2", b});
  console.Progress("Failed to Fetch Windows Variables", kImageFailure, 100, b);
  // Only host b is passed to Failed(), so the closing line counts one failure and, separately, one
  // termination.
  console.Failed();
  console.Processed(2);
  console.RunEnded();
  console.Summary("Total Time: 00:00:01");

  const std::string text = out.str();
  EXPECT_FALSE(console.hosts()[a].failed());
  EXPECT_TRUE(console.hosts()[b].failed());
  EXPECT_EQ(console.terminated(), 1);
  EXPECT_NE(text.find("PC1: TERMINATED - Thread Terminated Manually"), std::string::npos) << text;
  EXPECT_NE(text.find("PC<0x1B>[2J2: FAILED - Failed to Fetch Windows Variables"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("Processing 2 of 2 Computers(s), 1 Computer(s) Failed, 1 Computer(s) Terminated, "
                      "Total Time: 00:00:01"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("PC1: left Folder: Directory could not be Deleted"), std::string::npos);
  EXPECT_NE(text.find("PC1: protected File: %windir%\\notepad.exe"), std::string::npos);
}

// In kHosts mode nothing is printed until a host ends; then one padded line appears per host, in
// the order the hosts end (PC2 before PC1), not the order their rows were added.
TEST(RunConsole, HostsModePrintsOneLinePerEndedHost) {
  std::ostringstream out;
  RunConsole console(out, ConsoleMode::kHosts);
  console.RunStarted();
  int a = console.AppendProgressRow("", "PC1", "x");
  int b = console.AppendProgressRow("", "PC2", "x");
  console.Progress("Removing (3) File(s)", kImageSuccess, 31, a);
  console.Result({"", "PC1", "T", "SUCCESS", "REMOTE UNINSTALL STARTED", "", kImageSuccess});
  // Progress and Result on their own print nothing in this mode.
  EXPECT_EQ(out.str(), "");  // nothing until a host ends
  console.WorkerFinished({2, "", "PC2", b});
  console.Progress("Failed Establish Remote Connection - Ping Failed", kImageFailure, 100, b);
  console.Failed();
  console.Processed(2);
  console.WorkerFinished({1, "", "PC1", a});
  console.Progress("Task Completed", kImageSuccess, 100, a);
  console.Processed(2);
  // The state word is padded to eight characters ("FAILED" plus two spaces, "done" plus four) so
  // that the texts line up.
  EXPECT_EQ(out.str(),
            "PC2              FAILED  Failed Establish Remote Connection - Ping Failed\n"
            "PC1              done    Task Completed\n");
}

// In kJson mode each report is one line holding a single JSON object, with quotes and backslashes
// in the values escaped.
TEST(RunConsole, JsonModeWritesOneObjectPerReport) {
  std::ostringstream out;
  RunConsole console(out, ConsoleMode::kJson);
  console.RunStarted();
  int row = console.AppendProgressRow("CORP", "PC\"1", "x");
  console.ProtectedItem("CORP", "PC\"1", "File", "%win%\\notepad.exe");
  console.Progress("done", kImageSuccess, 100, row);
  std::istringstream lines(out.str());
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // Four calls give four lines; all[2] comes from the third call, ProtectedItem.
  ASSERT_EQ(all.size(), 4u);
  for (const std::string& l : all) {
    EXPECT_EQ(l.front(), '{');
    EXPECT_EQ(l.back(), '}');
  }
  // The quote in the machine name must appear as \" and the backslash in the item as \\, so the
  // line still parses as a single object.
  EXPECT_NE(all[2].find("\"machine\":\"PC\\\"1\""), std::string::npos) << all[2];
  EXPECT_NE(all[2].find("\"item\":\"%win%\\\\notepad.exe\""), std::string::npos) << all[2];
}

TEST(RunConsole, SampledCountersKeepTheirJsonLinesAndShowOnlyWhatChanged) {
  std::ostringstream out;
  RunConsole console(out, ConsoleMode::kJson);
  // As a run delivers them: typed events, the counters as run totals.
  console.OnRunEvent(run_event::Counters{CounterValues{{120, 0, 3, 0}}});
  console.OnRunEvent(run_event::Counters{CounterValues{{120, 40, 3, 0}}});
  console.OnRunEvent(run_event::Counters{CounterValues{{120, 40, 3, 0}}});
  EXPECT_EQ(out.str(),
            "{\"event\":\"FilesScanned\",\"value\":120}\n"
            "{\"event\":\"FilesFound\",\"value\":3}\n"
            "{\"event\":\"RegistryScanned\",\"value\":40}\n");
  // counter() returns the latest total even though the last event printed nothing.
  EXPECT_EQ(console.counter(LiveCounter::kRegistryScanned), 40);
}

// Rows end in CRLF after a header. A field with a comma is wrapped in quotes; a field with quotes
// is wrapped and each inner quote doubled. The empty domain stays empty, and the image prints as a
// number.
TEST(RunConsole, ResultsCsvQuotesWhatNeedsIt) {
  std::string csv = ResultsCsv({{"", "PC1", "T", "SUCCESS", "a, b", "say \"hi\"", 0}});
  EXPECT_EQ(csv,
            "Domain,Machine,Task,Status,Description,Name,Image\r\n"
            ",PC1,T,SUCCESS,\"a, b\",\"say \"\"hi\"\"\",0\r\n");
}

}  // namespace
}  // namespace quorvane::cli
