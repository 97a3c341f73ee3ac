// The wizard's scan of a small lab and the rules that turn ticked rows into
// criteria lines.
#include "authoring/wizard_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "wizard_lab.h"

namespace quorvane::authoring {
namespace {

using quorvane::testing::AllWizardOptions;
using quorvane::testing::BuildWizardLab;
using quorvane::testing::HostLab;
using quorvane::testing::WizardLists;

// Keeps every status text and every row in arrival order so a test can check both order and
// content after the scan. The optional on_rows hook runs after each batch; the stop test uses it
// to request a stop partway through.
struct RecordingSink : IWizardScanSink {
  std::vector<std::string> statuses;
  std::vector<ScanRow> rows;
  std::function<void()> on_rows;
  void Status(const std::string& text) override { statuses.push_back(text); }
  // The batch is stored before the hook runs, so the hook already sees the rows just delivered.
  void Rows(std::vector<ScanRow> batch) override {
    for (auto& r : batch) rows.push_back(std::move(r));
    if (on_rows) on_rows();
  }
  // Returns only the cells of the rows tagged with the given list, in the order they arrived, so
  // they can be compared with a brace-built table.
  std::vector<std::vector<std::string>> Of(ScanList list) const {
    std::vector<std::vector<std::string>> out;
    for (const ScanRow& r : rows)
      if (r.list == list) out.push_back(r.cells);
    return out;
  }
};

class WizardScanTest : public ::testing::Test {
 protected:
  // Every test builds its own lab, so changes made by one test never reach another.
  void SetUp() override { BuildWizardLab(lab_); }
  HostLab lab_;
};

TEST_F(WizardScanTest, FillsEveryListFromTheHost) {
  RecordingSink sink;
  // A default stop token never asks for a stop. Here one host is scanned with every option on.
  ASSERT_TRUE(RunWizardScan(lab_.Open(), {}, {"ACME64"}, AllWizardOptions(), WizardLists(), sink));

  using Cells = std::vector<std::vector<std::string>>;
  // "Acme" is contained in the names seen before it; the hotfix and the
  // Microsoft product are common products; the installer's "Acme Tool" was
  // already taken from the uninstall keys.
  EXPECT_EQ(sink.Of(ScanList::kApplications),
            (Cells{{"acme64", "acme tool", "2.0", "acme corp", "c:\\program files\\acme",
                    "c:\\program files\\acme\\unins.exe /s", "Add/Remove Programs"},
                   {"acme64", "acme viewer", "1.1", "acme corp", "", "", "Add/Remove Programs"},
                   {"acme64", "acme cloud", "", "acme online", "", "", "Add/Remove Programs"},
                   {"acme64", "acme runtime", "3.0 Beta", "acme corp", "", "",
                    "Windows Installer"}}));
  // Folder and key rows hold just one cell, the name. Service rows hold the name and the image
  // path. Driver rows hold six cells, ending with the class key under the driver's control set.
  EXPECT_EQ(sink.Of(ScanList::kProgramFiles), (Cells{{"acme"}, {"acmelegacy"}}));
  EXPECT_EQ(sink.Of(ScanList::kRegistryKeys), (Cells{{"acme"}, {"acmelegacy"}, {"acmeuser"}}));
  EXPECT_EQ(sink.Of(ScanList::kServices),
            (Cells{{"AcmeSvc", "C:\\Program Files\\Acme\\acmesvc.exe"}}));
  EXPECT_EQ(sink.Of(ScanList::kDrivers),
            (Cells{{"Acme NIC", "Acme", "1.0", "1-1-2020", "oem1.inf",
                    "SYSTEM\\CurrentControlSet\\Control\\Class\\{net}\\0000"}}));
  EXPECT_EQ(sink.Of(ScanList::kShellExtensions), (Cells{{".acme", "Acme.Document"}}));

  // The first status names the machine and the last names the shell extension step, so shell
  // extensions are the final list fetched for a host.
  EXPECT_EQ(sink.statuses.front(), "Processing Machine: ACME64");
  EXPECT_EQ(sink.statuses.back(), "Processing Machine: ACME64 - Fetching Shell Extension Names");
}

TEST_F(WizardScanTest, TickingEveryRowGivesTheCriteriaLines) {
  RecordingSink sink;
  // The result is not checked here; only the rows matter.
  RunWizardScan(lab_.Open(), {}, {"ACME64"}, AllWizardOptions(), WizardLists(), sink);
  // The driver adds nothing: its provider "Acme" is already in the memo text.
  std::vector<std::string> memo;
  // Each row's lines go into the memo before the next row is ticked, so later rows are tested
  // against earlier lines. The key rows "acme" and "acmelegacy" add nothing because the folder
  // rows already wrote those exact lines. The repeated publisher "acme corp" shows that a
  // publisher may appear more than once.
  for (const ScanRow& row : sink.rows)
    for (std::string& line : LinesForTickedRow(row, memo, true)) memo.push_back(std::move(line));
  EXPECT_EQ(memo, (std::vector<std::string>{
                      "acme tool", "acme corp", "acme viewer", "acme corp", "acme cloud",
                      "acme online", "acme runtime", "acme corp", "acme", "acmelegacy", "acmeuser",
                      "AcmeSvc", "C:\\Program Files\\Acme\\acmesvc.exe", "acmesvc.exe", ".acme",
                      "Acme.Document"}));
}

TEST_F(WizardScanTest, FailingHostsAreSkippedAndTheScanGoesOn) {
  platform::IPlatform& p = lab_.Open();
  WizardScanOptions o = AllWizardOptions();
  RecordingSink pinged;
  // The ping is on in this options set, as the part below shows by turning it off. OFF fails the
  // ping and gets one status line, and the scan goes on to ACME64 while still returning true.
  ASSERT_TRUE(RunWizardScan(p, {}, {"OFF", "ACME64"}, o, WizardLists(), pinged));
  EXPECT_EQ(pinged.statuses.front(), "Failed to Ping: OFF - Operation Aborted");
  EXPECT_EQ(pinged.statuses[1], "Processing Machine: ACME64");

  // Without the ping a refusing host is walked through and adds no row.
  o.always_ping = false;
  RecordingSink sink;
  ASSERT_TRUE(RunWizardScan(p, {}, {"REFUSE", "ACME64"}, o, WizardLists(), sink));
  // REFUSE gets its machine line at index 0 and then one line for each of the six lists. Index 6
  // is the seventh status, the shell extension step, so every step ran even though none gave a
  // row.
  EXPECT_EQ(sink.statuses[6], "Processing Machine: REFUSE - Fetching Shell Extension Names");
  // REFUSE and OFF both add nothing, so both runs hold only ACME64's rows.
  EXPECT_EQ(sink.rows.size(), pinged.rows.size());
  for (const ScanRow& r : sink.rows)
    if (r.list == ScanList::kApplications) EXPECT_EQ(r.cells[0], "acme64");
}

TEST_F(WizardScanTest, StopEndsTheScanAfterTheCurrentStep) {
  std::stop_source stop;
  RecordingSink sink;
  // The hook fires after the first batch, which holds ACME64's applications.
  sink.on_rows = [&] { stop.request_stop(); };
  // The host is listed twice; a stopped scan returns false.
  EXPECT_FALSE(RunWizardScan(lab_.Open(), stop.get_token(), {"ACME64", "ACME64"},
                             AllWizardOptions(), WizardLists(), sink));
  // Only the four application rows arrived. The last status is still the application step, so the
  // scan ended before the next step and never started the second host.
  EXPECT_EQ(sink.Of(ScanList::kApplications).size(), 4u);
  EXPECT_TRUE(sink.Of(ScanList::kProgramFiles).empty());
  EXPECT_EQ(sink.statuses.back(), "Processing Machine: ACME64 - Fetching Installed Applications");
}

TEST(WizardScanTextTest, HostTextsLoseControlCharactersAndAreBounded) {
  // Each of \r, \n and \t becomes one space: "evil\r\nname\t1" gives "evil", two spaces, then
  // "name 1".
  EXPECT_EQ(CleanHostText("evil\r\nname\t1"), "evil  name 1");
  // A 5000-byte text is cut down to exactly kMaxCellBytes.
  EXPECT_EQ(CleanHostText(std::string(5000, 'a')).size(), kMaxCellBytes);
}

// Builds an application row in the scan's cell layout: host, name, version, publisher, location,
// uninstall command and source.
ScanRow App(std::string name, std::string publisher, std::string uninstall = "") {
  return {ScanList::kApplications, {"pc", name, "1", publisher, "", uninstall, "Add/Remove Programs"}};
}

TEST(WizardTickTest, TickRules) {
  using Lines = std::vector<std::string>;
  const ScanRow svc{ScanList::kServices, {"acmesvc", "c:\\program files\\acme\\acmesvc.exe"}};
  // The memo field holds the existing lines. The skip field is the third argument of
  // LinesForTickedRow; with it on, rows tied to "microsoft" give no lines, and with it off a
  // publisher of "microsoft" is kept. An application whose name is contained in a memo line gives
  // nothing, not even its publisher. Only the uninstaller's file path is checked, so "/microsoft"
  // after the file does not count. A service also gives its file name. Folder rows are skipped
  // only on an equal line, case ignored, while a shell description is skipped when a memo line
  // contains it.
  const struct {
    const char* what;
    ScanRow row;
    Lines memo;
    bool skip;
    Lines expected;
  } cases[] = {
      {"name and publisher", App("acme tool", "acme corp"), {}, true, {"acme tool", "acme corp"}},
      {"publisher again", App("acme viewer", "acme corp"), {"acme tool", "acme corp"}, true,
       {"acme viewer", "acme corp"}},
      {"name inside the memo", App("acme", "acme corp"), {"acme tool"}, true, {}},
      {"empty publisher", App("acme", ""), {""}, true, {"acme"}},
      {"microsoft uninstaller", App("tool", "x", "\"c:\\microsoft\\u.exe\" /x"), {}, true, {}},
      {"microsoft after the file", App("tool", "x", "c:\\t\\u.exe /microsoft"), {}, true,
       {"tool", "x"}},
      {"switch off", App("tool", "microsoft"), {}, false, {"tool", "microsoft"}},
      {"service", svc, {}, true,
       {"acmesvc", "c:\\program files\\acme\\acmesvc.exe", "acmesvc.exe"}},
      {"service path in memo", svc, {"C:\\PROGRAM FILES\\ACME\\ACMESVC.EXE"}, true, {}},
      {"folder line exists", {ScanList::kProgramFiles, {"acme"}}, {"ACME"}, true, {}},
      {"folder contained only", {ScanList::kProgramFiles, {"acme"}}, {"acme tool"}, true, {"acme"}},
      {"microsoft folder", {ScanList::kProgramFiles, {"microsoft games"}}, {}, true, {}},
      {"microsoft key kept", {ScanList::kRegistryKeys, {"microsoft games"}}, {}, true,
       {"microsoft games"}},
      {"driver", {ScanList::kDrivers, {"nic", "acme", "1", "d", "oem1.inf", "k"}}, {}, true,
       {"nic", "acme", "oem1.inf"}},
      {"microsoft driver key", {ScanList::kDrivers, {"nic", "acme", "1", "d", "i", "microsoft"}},
       {}, true, {}},
      {"shell extension", {ScanList::kShellExtensions, {".acme", "Acme Doc"}}, {"x"}, true,
       {".acme", "Acme Doc"}},
      {"shell description in memo", {ScanList::kShellExtensions, {".acme", "doc"}}, {"document"},
       true, {}},
  };
  // The case label is printed with any failure.
  for (const auto& c : cases) EXPECT_EQ(LinesForTickedRow(c.row, c.memo, c.skip), c.expected) << c.what;
}

TEST(WizardTickTest, UntickRemovesTheRowsLinesOnly) {
  const ScanRow svc{ScanList::kServices, {"acmesvc", "c:\\program files\\acme\\acmesvc.exe"}};
  // A service gives three lines. "keep" goes in front, and a hand-typed padded upper-case name and
  // an empty line go after.
  std::vector<std::string> memo = LinesForTickedRow(svc, {"keep"}, true);
  memo.insert(memo.begin(), "keep");
  memo.push_back("  ACMESVC ");  // typed by hand
  memo.push_back("");
  // Unticking removes the name, the path and "  ACMESVC ", which matches once it is trimmed and
  // case is ignored. It keeps "keep", the empty line and the derived "acmesvc.exe", which is not
  // one of the row's cells.
  EXPECT_EQ(MemoWithoutRow(svc, memo), (std::vector<std::string>{"keep", "acmesvc.exe", ""}));
  // "Acme" equals the folder cell once case is ignored and is removed; "acme tool" only contains
  // it and stays.
  EXPECT_EQ(MemoWithoutRow({ScanList::kProgramFiles, {"acme"}}, {"Acme", "acme tool"}),
            (std::vector<std::string>{"acme tool"}));
}

}  // namespace
}  // namespace quorvane::authoring
