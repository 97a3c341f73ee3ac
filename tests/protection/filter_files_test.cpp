// Loading the filter files: notices for missing files, text decoding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "filter_fixture.h"

namespace quorvane {
namespace {

using ::testing::ElementsAre;
using testing::FilterFixture;

// Only two of the six files are written, so the other four each give one notice, in the order the
// filter reads them.
TEST(FilterFilesTest, EachMissingFileGivesOneNoticeInReadingOrder) {
  FilterFixture f;
  f.Load({{"ServiceNames.txt", {"Dhcp"}}, {"FileSystem.txt", {"\\System32\\ntdll.dll"}}});
  EXPECT_THAT(f.messages.texts,
              ElementsAre(MissingFilterFileMessage("ShellExtensionNames.txt"),
                          MissingFilterFileMessage("ProcessFilters.txt"),
                          MissingFilterFileMessage("CurrentControlSetEnumKeys.txt"),
                          MissingFilterFileMessage("RegistrySystem.txt")));
  EXPECT_EQ(MissingFilterFileMessage("ProcessFilters.txt"),
            "Failed to load ProcessFilters.txt\nPlease make sure it exists in the \"Filter\" folder.\n");
  // A missing file leaves its list empty rather than stopping the load.
  EXPECT_TRUE(f.filter.ProcessFilters().IsEmpty());
  EXPECT_TRUE(f.filter.RegistrySystem().IsEmpty());
  EXPECT_EQ(f.filter.ServiceNames().Lines(), std::vector<std::string>{"Dhcp"});
  EXPECT_EQ(f.filter.FileSystem().Count(), 1);

  // With "ProcessFilters.txt" missing every executable stays.
  TStringList exes({"svchost.exe", "widget.exe"});
  // With an empty process list, nothing matches, so no executable is removed.
  f.filter.FilterExecutables(exes);
  EXPECT_EQ(exes.Count(), 2);
}

TEST(FilterFilesTest, AMissingFolderGivesSixNotices) {
  FilterFixture f;
  // With the folder missing, all six files fail, and both the returned names and the notices count
  // six.
  const auto failed = f.filter.LoadFilterLists(f.dir / "no such folder", f.messages);
  EXPECT_EQ(failed.size(), 6u);
  EXPECT_EQ(f.messages.texts.size(), 6u);
}

TEST(FilterFilesTest, TextIsUtf8OrWindows1252WithAnyLineEnd) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> entries;
  };
  // The expected entries are always UTF-8 text, whatever encoding or line ends the file used.
  // Blanks around entries are trimmed and blank lines dropped.
  const std::vector<Case> cases = {
      {"CR LF, LF and CR", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"blanks trimmed, blank lines dropped", "  svchost.exe \r\n\r\n \t \r\nlsass.exe\r\n", {"svchost.exe", "lsass.exe"}},
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF" "Caf\xC3\xA9\r\n", {"Caf\xC3\xA9"}},
      {"Windows-1252 when not UTF-8", "Caf\xE9\r\n\x80uro \x9C\r\n", {"Caf\xC3\xA9", "\xE2\x82\xACuro \xC5\x93"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseFilterFileText(c.bytes), c.entries);
  }
}

TEST(FilterFilesTest, Windows1252EntryMatchesUtf8Results) {
  FilterFixture f;
  // Written as raw bytes in Windows-1252, without a byte order mark.
  WriteFileAtomic(f.dir / "FileSystem.txt", "\\Programme\\Gemeinsame Dateien\\Microsoft Shared\\\r\n\\Fichiers communs\\Soci\xE9t\xE9\\\r\n");
  f.filter.LoadFilterLists(f.dir.path(), f.messages);
  // The first path differs from the loaded entry in letter case and in encoding, yet it is still
  // removed; the second matches no entry.
  TStringList files({"\\\\H\\C$\\Fichiers communs\\SOCI\xC3\x89T\xC3\x89\\a.dll", "\\\\H\\C$\\Acme\\a.dll"});
  RemoveLinesContainingAny(files, f.filter.FileSystem());
  EXPECT_EQ(files.Lines(), std::vector<std::string>{"\\\\H\\C$\\Acme\\a.dll"});
}

TEST(FilterFilesTest, StreamMessagesPrintTheNotice) {
  std::ostringstream out;
  StreamStartupMessages messages(out);
  // StreamStartupMessages writes the notice to the stream unchanged.
  messages.ShowInformation(MissingFilterFileMessage("FileSystem.txt"));
  EXPECT_EQ(out.str(), "Failed to load FileSystem.txt\nPlease make sure it exists in the \"Filter\" folder.\n");
}

}  // namespace
}  // namespace quorvane
