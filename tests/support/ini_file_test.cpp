/*
 * Tests IniFile parsing, lookup, editing and saving. Lookups ignore case in both section and key
 * names, missing entries give an empty optional, and damaged lines are skipped and collected as
 * problems with their line numbers. Set keeps section order and replaces keys in place, and
 * Serialize writes CRLF lines that Parse reads back.
 */
#include "support/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/temp_dir.h"
#include "support/file_util.h"

namespace quorvane {
namespace {

TEST(IniFile, LookupFollowsProfileFunctionRules) {
  IniFile ini = IniFile::Parse(
      "\xEF\xBB\xBF; comment\r\n"
      "[MainForm_Positions]\r\n"
      "  MainForm1280x1024Left = 10 \r\n"
      "mainform1280x1024left=99\r\n"  // duplicate: the first wins
      "Quoted=\"a b\"\n"
      "[Other]\n"
      "Empty=\n");
  // Section and key match regardless of case, surrounding spaces are trimmed, and the second
  // spelling of the key is ignored.
  EXPECT_EQ(ini.Get("mainform_positions", "MAINFORM1280X1024LEFT"), "10");
  EXPECT_EQ(ini.Get("MainForm_Positions", "Quoted"), "a b");
  // An empty value is present as "", unlike a missing key or section, which yields no value.
  EXPECT_EQ(ini.Get("Other", "Empty"), "");
  EXPECT_FALSE(ini.Get("Other", "Missing").has_value());
  EXPECT_FALSE(ini.Get("Missing", "Empty").has_value());
  EXPECT_TRUE(ini.problems().empty());
}

TEST(IniFile, DamagedLinesAreReportedWithLineNumbersAndSkipped) {
  IniFile ini = IniFile::Parse("orphan=1\n[S]\ngarbage\x01\x02\n[broken\nk=v\n");
  // A key after a broken section header belongs to no section (line 5).
  ASSERT_EQ(ini.problems().size(), 4u);
  EXPECT_EQ(ini.problems()[0].line, 1);
  EXPECT_EQ(ini.problems()[1].line, 3);
  EXPECT_EQ(ini.problems()[2].line, 4);
  EXPECT_EQ(ini.problems()[3].line, 5);
  EXPECT_FALSE(ini.Get("S", "k").has_value());
}

TEST(IniFile, SetKeepsOrderAndRoundTrips) {
  IniFile ini;
  ini.Set("B", "x", "1");
  ini.Set("A", "y", "2");
  ini.Set("b", "X", "3");  // same key, other case: replaced in place
  // The replaced entry keeps the first spelling of section and key; sections are separated by a
  // blank line.
  EXPECT_EQ(ini.Serialize(), "[B]\r\nx=3\r\n\r\n[A]\r\ny=2\r\n");
  IniFile again = IniFile::Parse(ini.Serialize());
  EXPECT_EQ(again.Get("B", "x"), "3");
  EXPECT_EQ(again.Sections(), (std::vector<std::string>{"B", "A"}));
}

TEST(IniFile, LineBreaksInValuesCannotInjectKeys) {
  IniFile ini;
  // The CR and LF in the value must not start a new line in the serialized text, so after
  // reparsing section S still has its single key and no Evil section appears.
  ini.Set("S", "Path", "C:\\x\r\n[Evil]\r\nInjected=1");
  IniFile again = IniFile::Parse(ini.Serialize());
  EXPECT_FALSE(again.HasSection("Evil"));
  EXPECT_EQ(again.Keys("S").size(), 1u);
}

TEST(IniFile, LoadMissingFileIsEmptyAndSaveIsOwnerOnlyWhenAsked) {
  testing::TempDir dir;
  IniFile ini;
  ASSERT_TRUE(IniFile::Load(dir / "none.ini", &ini).ok());
  EXPECT_TRUE(ini.Sections().empty());

  ini.Set("Settings", "AlwaysPing", "1");
  ASSERT_TRUE(ini.Save(dir / "q.ini", /*owner_only=*/true).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "q.ini").c_str(), &st), 0);
  // owner_only gives mode 0600: read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  IniFile loaded;
  ASSERT_TRUE(IniFile::Load(dir / "q.ini", &loaded).ok());
  EXPECT_EQ(loaded.Get("settings", "alwaysping"), "1");
}

}  // namespace
}  // namespace quorvane
