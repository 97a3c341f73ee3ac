// The pruning operations: comparison rules, gating settings, last-to-first
// walks and their results on lists large enough to take the bulk path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "filter_fixture.h"

namespace quorvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FilterFixture;
using testing::MakeList;

// Fold copies the case-folded text into a std::string for the reference walk at the end of the
// file.
std::string Fold(std::string_view s) { return FoldCase(s); }
// Returns a view into the caller's string, so the folded copy must outlive the view, as the local
// f does in Walk::RemoveContaining.
std::string_view TrimmedFold(const std::string& folded) { return TrimView(folded); }

// One table row: the pattern given to the removal, the input lines, and the lines expected to
// remain, in their order.
struct LinesCase {
  std::string name;
  std::string pattern;
  std::vector<std::string> lines;
  std::vector<std::string> kept;
};

// RemoveLinesContaining trims and folds both the pattern and each line before the substring test,
// so a blank inside the pattern still counts and blanks at either end never do. For example, 'acme
// ' becomes 'acme' and takes both 'acme tools' and 'acmetools'.
TEST(RemoveLinesTest, ContainingTrimsBothSidesAndIgnoresCase) {
  // A pattern of blanks trims to nothing and removes no line, not even the blank ones. Folding
  // keeps accents, so 'ÉDITEUR' meets 'éditeur' but not 'editeur'.
  const std::vector<LinesCase> cases = {
      {"fragment anywhere", "\\winsxs",
       {"\\\\H\\C$\\Windows\\WinSxS\\x86\\a.dll", "\\\\H\\C$\\Acme\\a.dll"},
       {"\\\\H\\C$\\Acme\\a.dll"}},
      {"pattern with blanks is trimmed", "  acme \t",
       {"x\\ACME\\y", "x\\ac me"},
       {"x\\ac me"}},
      {"line blanks do not take part", "a b",
       {"  a b  ", " a", "b "},
       {" a", "b "}},
      {"trailing blank of the pattern is dropped", "acme ",
       {"acme tools", "acmetools"},
       {}},
      {"empty pattern matches nothing", "   ",
       {"a", "", "  "},
       {"a", "", "  "}},
      {"non-ASCII letters fold", "ÉDITEUR",
       {"%programfiles%\\éditeur\\x.exe", "%programfiles%\\editeur"},
       {"%programfiles%\\editeur"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list = MakeList(c.lines);
    RemoveLinesContaining(c.pattern, list);
    EXPECT_THAT(list.Lines(), ElementsAreArray(c.kept));
  }
}

// RemoveLinesEqual compares whole trimmed, folded lines, so a deeper path that starts with the
// pattern survives. Unlike the containing form, a blank pattern here equals every blank or empty
// line and removes them all.
TEST(RemoveLinesTest, EqualTrimsBothSidesAndKeepsSubfolders) {
  const std::vector<LinesCase> cases = {
      {"other case and blanks around", "%appdata%\\Microsoft",
       {"  %APPDATA%\\microsoft ", "%appdata%\\Microsoft\\Acme", "%appdata%\\Microsoft"},
       {"%appdata%\\Microsoft\\Acme"}},
      {"trimmed pattern", " SOFTWARE\\ODBC\t", {"software\\odbc", "SOFTWARE\\ODBC\\x"},
       {"SOFTWARE\\ODBC\\x"}},
      {"blank pattern removes blank lines only", "  ", {"", " ", "a"}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list = MakeList(c.lines);
    RemoveLinesEqual(c.pattern, list);
    EXPECT_THAT(list.Lines(), ElementsAreArray(c.kept));
  }
}

// RemoveLinesContainingAny uses each entry untrimmed: ' acme', with its leading blank, takes 'x
// acme' but not 'xacme'. The folded '\Windows\Fonts\' takes the uppercase line, and the empty
// entry removes nothing, so the empty line stays.
TEST(RemoveLinesTest, ContainingAnyComparesAsTheyStand) {
  TStringList entries = MakeList({"\\Windows\\Fonts\\", "", " acme"});
  TStringList list = MakeList({"\\\\H\\C$\\WINDOWS\\Fonts\\arial.ttf", "x acme", "xacme",
                               "\\\\H\\C$\\Fonts\\a", ""});
  RemoveLinesContainingAny(list, entries);
  EXPECT_THAT(list.Lines(), ElementsAre("xacme", "\\\\H\\C$\\Fonts\\a", ""));

  TStringList none;
  TStringList unchanged = MakeList({"a", "b"});
  // An empty entry list leaves the list as it was.
  RemoveLinesContainingAny(unchanged, none);
  EXPECT_EQ(unchanged.Count(), 2);
}

TEST(RemoveLinesTest, ManyRemovalsKeepOrderAndIndex) {
  // Removals scattered over the list (deleted one by one) and a removed
  // first half (rebuilt in one go): both must keep the order and leave a
  // list whose containment index still answers.
  for (const bool first_half : {false, true}) {
    SCOPED_TRACE(first_half ? "first half" : "scattered");
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
      // With n = 2000, the first run removes indices 0 to 999, and the second removes every index
      // divisible by three, which is 667 lines.
      const bool os = first_half ? i < n / 2 : i % 3 == 0;
      lines.push_back(os ? "\\\\H\\C$\\Windows\\winsxs\\f" + std::to_string(i)
                         : "\\\\H\\C$\\Acme\\f" + std::to_string(i));
      if (!os) expected.push_back(lines.back());
    }
    TStringList list = MakeList(lines);
    // The uppercase pattern folds to meet the lowercase 'winsxs' in each removed line.
    RemoveLinesContaining("\\WINSXS", list);
    EXPECT_THAT(list.Lines(), ElementsAreArray(expected));
    // These lookups go through the list's index, so they fail if a removal leaves it out of date.
    // After removal no 'winsxs' remains, the last kept line 'f1999' is still found, and the second
    // kept line sits at position 1.
    EXPECT_FALSE(list.TextContains("winsxs"));
    EXPECT_TRUE(list.TextContains("acme\\f1999"));
    EXPECT_EQ(list.IndexOf(expected[1]), 1);
    list.Add("extra");
    // An Add after the removals must update the index as well; the lookup is made in uppercase and
    // is expected to find 'extra' at the last position.
    EXPECT_EQ(list.IndexOf("EXTRA"), list.Count() - 1);
  }
}

// --- Search filters of files and folders --------------------------------

TEST(SearchFiltersTest, FilesGroupsFollowTheirSetting) {
  // For each line, whether FilterSearchFiles removes it with the file-system protection flag on
  // and with it off; entries that apply regardless of the flag appear as removed in both columns.
  struct Case {
    std::string line;
    bool removed_when_on;
    bool removed_when_off;
  };
  // The OS folders (winsxs, the framework tree under Windows) and the '%winsys%\config\' fragment
  // go only with the flag on. The two product folders and the equal entry for the roaming folder
  // go in both columns. The empty line and an unlisted product folder stay.
  const std::vector<Case> cases = {
      {"\\\\HOST\\C$\\Windows\\winsxs\\amd64_x\\a.dll", true, false},
      {"\\\\HOST\\C$\\Windows\\Microsoft.NET\\Framework64\\v4\\a.dll", true, false},
      {"\\\\HOST\\C$\\Program Files\\Stellik\\s.exe", true, true},
      {"\\\\HOST\\C$\\Program Files\\TORNAVEL Suite\\t.dll", true, true},
      {"%appdata%\\Microsoft", true, true},                      // always, equal
      {" %APPDATA%\\microsoft  ", true, true},                   // trimmed, any case
      {"%appdata%\\Microsoft\\Acme\\a.dat", false, false},      // equal, not contains
      {"%appdata%\\Microsoft\\Windows\\DNTException", true, false},
      {"%winsys%\\config\\SAM", true, false},                    // variable-form fragment
      {"\\\\HOST\\C$\\Program Files\\Acme\\Widget\\bin\\widget.dll", false, false},
      {"", false, false},
  };
  // A fresh fixture for each flag value, so the flag set for one pass cannot carry into the other.
  for (const bool on : {true, false}) {
    FilterFixture f;
    f.settings.SetFlag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedFileSystem, on);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line + (on ? " (on)" : " (off)"));
      TStringList list = MakeList({c.line});
      f.filter.FilterSearchFiles(list);
      // Each list holds one line, so an empty list means the line was removed.
      EXPECT_EQ(list.Count() == 0, on ? c.removed_when_on : c.removed_when_off);
    }
  }
}

// The folder filter has entries of its own. '%win%\Migration' and the package cache folder go as
// equal entries while their subfolders stay. The recycle bin and the listed product folder go by
// containment.
TEST(SearchFiltersTest, FoldersHaveTheirOwnLists) {
  FilterFixture f;
  TStringList list = MakeList({"%win%\\Migration", "%win%\\Migration\\Acme", "\\\\H\\C$\\$Recycle.Bin\\S-1",
                               "%commonappdata%\\Package Cache", "%commonappdata%\\Package Cache\\{id}",
                               "\\\\H\\C$\\Program Files\\Quessant", "%win%\\win.ini"});
  f.filter.FilterSearchFolders(list);
  // "%win%\win.ini" is an entry of the file filter only.
  EXPECT_THAT(list.Lines(), ElementsAre("%win%\\Migration\\Acme", "%commonappdata%\\Package Cache\\{id}",
                                        "%win%\\win.ini"));
}

// The lines arrive in host form (\\HOST\C$\...). The variable-form entries can only meet them
// through the ToVariableForm passed in, which here rewrites two host folders into %winsys% and
// %appdata%.
TEST(SearchFiltersTest, VariableFormEntriesApplyThroughTheConverter) {
  FilterFixture f;
  // A stand-in for the host's conversion to variable form.
  const ToVariableForm to_variables = [](const std::string& p) {
    std::string v = ReplaceAllNoCase(p, "\\\\HOST\\C$\\Windows\\System32", "%winsys%");
    v = ReplaceAllNoCase(v, "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming", "%appdata%");
    return v;
  };
  const std::vector<std::string> lines = {
      "\\\\HOST\\C$\\Windows\\System32\\config\\SOFTWARE",        // "%winsys%\config\" (on)
      "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Microsoft",   // "%appdata%\Microsoft" (always)
      "\\\\HOST\\C$\\Windows\\System32\\drivers\\acme.sys",
  };
  TStringList plain = MakeList(lines);
  f.filter.FilterSearchFiles(plain);
  EXPECT_EQ(plain.Count(), 3) << "host form alone never meets variable entries";

  TStringList both = MakeList(lines);
  // With the converter, the config file goes through the flag-gated '%winsys%\config\' fragment
  // and the roaming line through the equal entry that always applies; the driver line matches
  // neither.
  f.filter.FilterSearchFiles(both, to_variables);
  EXPECT_THAT(both.Lines(), ElementsAre(lines[2]));

  // With the flag off, only the entry that always applies still removes a line, so the config file
  // stays.
  f.settings.SetFlag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedFileSystem, false);
  TStringList gated = MakeList(lines);
  f.filter.FilterSearchFiles(gated, to_variables);
  EXPECT_THAT(gated.Lines(), ElementsAre(lines[0], lines[2]));

  // The folder filter also takes the converter and is expected to remove the roaming folder line.
  TStringList folders = MakeList({"\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Microsoft"});
  f.filter.FilterSearchFolders(folders, to_variables);
  EXPECT_EQ(folders.Count(), 0);
}

// The converter throws on any line containing 'boom', whatever its case, and the test requires
// that exception to reach the caller of FilterSearchFiles.
TEST(SearchFiltersTest, AFailureOnOneLineReachesTheCallerInsteadOfKeepingTheLine) {
  FilterFixture f;
  const ToVariableForm flaky = [](const std::string& p) -> std::string {
    if (ContainsNoCase(p, "boom")) throw std::runtime_error("conversion failed");
    return ReplaceAllNoCase(p, "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming", "%appdata%");
  };
  TStringList list = MakeList({"\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Microsoft",
                               "\\\\HOST\\C$\\boom\\Microsoft", "\\\\HOST\\C$\\boom\\Stellik\\x.dll",
                               "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Acme"});
  // A line that could not be tested may be a protected one ("boom\Microsoft"
  // is); kept, it would be removed from the host. The search fails instead.
  EXPECT_THROW(f.filter.FilterSearchFiles(list, flaky), std::runtime_error);
}

// --- Registry key filters -------------------------------------------------

TEST(RegistryFiltersTest, FilterRegistryKeysGroupsAndRules) {
  // The same two-column shape as the file table, gated here by the registry protection flag; the
  // group labels mark which of the filter's entry groups a row exercises.
  struct Case {
    std::string key;
    bool removed_when_on;
    bool removed_when_off;
  };
  // The key with a trailing blank and lowercase letters still equals its group entry after
  // trimming and folding. Subkeys of equal entries, such as the ODBC.INI and class-GUID keys,
  // stay.
  const std::vector<Case> cases = {
      {"SOFTWARE\\ODBC", true, true},                                      // group 1 equal
      {"SOFTWARE\\ODBC\\ODBC.INI\\Acme", false, false},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls\\x", true, true},  // group 1 contains
      {"SYSTEM\\CurrentControlSet\\Control\\Class", true, false},          // group 2 equal
      {"system\\currentcontrolset\\control\\class ", true, false},
      {"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972}", false, false},
      {"SOFTWARE\\Microsoft\\Notepad\\Acme", true, false},                 // group 3 contains
      {"Software\\Microsoft\\Internet Explorer\\Main", true, false},
      {"SOFTWARE\\Policies\\Microsoft", true, false},                      // group 3 equal
      {"Software\\Classes", true, true},                                   // group 4 equal
      {"SOFTWARE\\Classes\\Acme.Document", false, false},
      {"SOFTWARE\\Karvo Labs\\Tool", true, true},                          // group 4 contains
      {"SOFTWARE\\Acme\\Widget", false, false},
  };
  for (const bool on : {true, false}) {
    FilterFixture f;
    f.settings.SetFlag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedRegistrySystem, on);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key + (on ? " (on)" : " (off)"));
      TStringList list = MakeList({c.key});
      f.filter.FilterRegistryKeys(list);
      EXPECT_EQ(list.Count() == 0, on ? c.removed_when_on : c.removed_when_off);
    }
  }
}

// With the fixture's starting settings, FilterCriticalRegistryData removes four of the six keys,
// including 'SOFTWARE\Wow6432Node\' with its trailing separator; with its flag turned off it
// removes none.
TEST(RegistryFiltersTest, CriticalRegistryDataOnlyWithItsSetting) {
  const std::vector<std::string> keys = {"SOFTWARE", "SOFTWARE\\Wow6432Node\\", "SYSTEM\\ControlSet001",
                                         "SOFTWARE\\Microsoft\\Windows Search\\Acme",
                                         "SOFTWARE\\Acme", "SOFTWARE\\Microsoft\\Windows Defender\\x"};
  FilterFixture f;
  TStringList list = MakeList(keys);
  f.filter.FilterCriticalRegistryData(list);
  EXPECT_THAT(list.Lines(), ElementsAre("SOFTWARE\\Acme", "SOFTWARE\\Microsoft\\Windows Defender\\x"));

  f.settings.SetFlag(SettingKey::kProtectRegistryDataThatShouldNeverBeAvailable, false);
  TStringList off = MakeList(keys);
  f.filter.FilterCriticalRegistryData(off);
  EXPECT_EQ(off.Count(), static_cast<int>(keys.size()));
}

// FilterEnumKeys uses the loaded CurrentControlSetEnumKeys.txt as equal entries, trimmed on both
// sides and folded. So the lowercase key and the key with leading blanks go, while the LEGACY
// subkey stays.
TEST(RegistryFiltersTest, EnumKeysRemoveEqualLinesOnly) {
  FilterFixture f;
  f.Load({{"CurrentControlSetEnumKeys.txt", {"SYSTEM\\CurrentControlSet\\Enum\\Root", " SYSTEM\\ControlSet001\\Enum\\PCI "}}});
  TStringList list = MakeList({"system\\currentcontrolset\\enum\\root", "SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_ACME",
                               "  SYSTEM\\ControlSet001\\Enum\\PCI", "SOFTWARE\\Acme"});
  f.filter.FilterEnumKeys(list);
  EXPECT_THAT(list.Lines(), ElementsAre("SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_ACME", "SOFTWARE\\Acme"));
}

// --- Filters driven by the loaded lists -------------------------------------

TEST(ListFiltersTest, ExecutablesAndServicesUseTheWholeTextOfTheirFile) {
  // Load supplies list files by name with their lines. The executables and services filters test
  // each line against the whole text of the loaded file rather than entry by entry, and a line
  // found there removes every line that contains it.
  FilterFixture f;
  f.Load({{"ProcessFilters.txt", {"svchost.exe", "explorer.exe"}},
          {"ServiceNames.txt", {"Dhcp", "W32Time"}}});
  // "host.exe" is part of the text, so it takes every line containing it.
  TStringList exes = MakeList({"widget.exe", "SVCHOST.EXE", "host.exe", "myhost.exe", " explorer.exe ", ""});
  // Here 'host.exe' lies inside 'svchost.exe', so it is found and removes itself, 'SVCHOST.EXE'
  // and 'myhost.exe'. The empty line is never found.
  f.filter.FilterExecutables(exes);
  // The text test takes the line as it stands, so a line with blanks around
  // is no pattern of its own.
  EXPECT_THAT(exes.Lines(), ElementsAre("widget.exe", " explorer.exe ", ""));

  // 'dhcp' is found and removes itself. 'W32' lies inside 'W32Time' and removes both lines
  // containing it, and 'Time' is found too. Only 'AcmeSvc' is absent from the text.
  TStringList services = MakeList({"AcmeSvc", "dhcp", "W32", "W32Acme", "Time"});
  f.filter.FilterServices(services);
  EXPECT_THAT(services.Lines(), ElementsAre("AcmeSvc"));
}

TEST(ListFiltersTest, MissingListsRemoveNothing) {
  FilterFixture f;
  // With no lists loaded, every list-driven filter leaves its input as it was and none of them
  // throws.
  f.Load({});
  TStringList exes = MakeList({"svchost.exe", "widget.exe"});
  f.filter.FilterExecutables(exes);
  EXPECT_EQ(exes.Count(), 2);
  TStringList keys = MakeList({"SYSTEM\\CurrentControlSet\\Services\\Dhcp", "Dhcp"});
  f.filter.FilterServiceKeys(keys);
  f.filter.RemoveProtectedServices(keys);
  f.filter.FilterServices(keys);
  f.filter.FilterEnumKeys(keys);
  EXPECT_EQ(keys.Count(), 2);
}

// FilterServiceKeys takes the service part, the text after '\Services\', of each key under either
// control-set prefix. When that part is found in the service names text, every line containing the
// prefix plus the part goes. 'W32Time\Config' is not in the text, and an empty part is never
// found.
TEST(ListFiltersTest, FilterServiceKeysTakesTheServicePart) {
  FilterFixture f;
  f.Load({{"ServiceNames.txt", {"Dhcp", "W32Time"}}});
  TStringList list = MakeList({
      "SYSTEM\\CurrentControlSet\\Services\\Dhcp",
      "SYSTEM\\CurrentControlSet\\Services\\Dhcp\\Parameters",   // removed with its key
      "SYSTEM\\ControlSet001\\Services\\W32Time\\Config",        // service part "W32Time\Config"
      "SYSTEM\\ControlSet001\\Services\\dhcp",
      "SYSTEM\\ControlSet001\\Services\\AcmeSvc",
      "SYSTEM\\CurrentControlSet\\Services\\",                   // empty service part: nothing
  });
  f.filter.FilterServiceKeys(list);
  EXPECT_THAT(list.Lines(), ElementsAre("SYSTEM\\ControlSet001\\Services\\W32Time\\Config",
                                        "SYSTEM\\ControlSet001\\Services\\AcmeSvc",
                                        "SYSTEM\\CurrentControlSet\\Services\\"));
}

// A key is doomed when it contains a control-set services prefix followed directly by a listed
// name. This also takes 'TcpipAcme' and the SOFTWARE key that embeds the prefix. Each doomed line
// then removes the lines containing it, so 'Dhcp\Parameters' goes with its parent.
TEST(ListFiltersTest, RemoveProtectedServicesDoomsKeysWithTheirSubkeys) {
  FilterFixture f;
  f.Load({{"ServiceNames.txt", {"Dhcp", "Tcpip"}}});
  TStringList keys = MakeList({
      "SYSTEM\\CurrentControlSet\\Services\\Dhcp",
      "SYSTEM\\CurrentControlSet\\Services\\Dhcp\\Parameters",
      "SYSTEM\\ControlSet001\\Services\\Tcpip\\Linkage",   // doomed itself: contains prefix + "Tcpip"
      "SYSTEM\\ControlSet001\\Services\\TcpipAcme",        // a name that starts with a listed one
      "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc",
      "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc\\Dhcp",   // "Dhcp" is not right after the prefix
      "SOFTWARE\\Acme\\SYSTEM\\CurrentControlSet\\Services\\Dhcp",
  });
  f.filter.RemoveProtectedServices(keys);
  EXPECT_THAT(keys.Lines(), ElementsAre("SYSTEM\\CurrentControlSet\\Services\\AcmeSvc",
                                        "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc\\Dhcp"));

  // On the services results the names themselves are doomed (equal, any
  // case), and each doomed name takes the lines that contain it.
  TStringList services = MakeList({"dhcp", "AcmeDhcpHelper", "AcmeSvc", "Tcpip6"});
  // 'dhcp' equals 'Dhcp' and takes 'AcmeDhcpHelper', which contains it. 'Tcpip6' neither equals a
  // name nor follows a prefix, so it stays.
  f.filter.RemoveProtectedServices(services);
  EXPECT_THAT(services.Lines(), ElementsAre("AcmeSvc", "Tcpip6"));
}

// --- The bulk operations against the plain line-by-line walks -------------

bool TextContains(const std::vector<std::string>& lines, const std::string& x) {
  // Reference for the filters' text test: the names are joined with CRLF, folded, and searched for
  // the folded needle. An empty needle is never found, which keeps an empty service part from
  // matching.
  if (x.empty()) return false;
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return Fold(text).find(Fold(x)) != std::string::npos;
}

// The walk as written: from the last line to the first, skipping lines that
// an earlier step removed; a removal takes every live line whose trimmed text
// contains the trimmed pattern.
struct Walk {
  explicit Walk(std::vector<std::string> l) : lines(std::move(l)), alive(lines.size(), true) {}
  // The pattern is trimmed and folded first, and an empty result removes nothing, as in the
  // empty-pattern row of the first test.
  void RemoveContaining(const std::string& pattern) {
    const std::string p = Fold(std::string(TrimView(pattern)));
    if (p.empty()) return;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const std::string f = Fold(lines[j]);
      // f is held in a local because TrimmedFold returns a view into it. A line already removed is
      // never revived.
      if (alive[j] && TrimmedFold(f).find(p) != std::string_view::npos) alive[j] = false;
    }
  }
  // The surviving lines, in their original order.
  std::vector<std::string> Result() const {
    std::vector<std::string> out;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (alive[j]) out.push_back(lines[j]);
    }
    return out;
  }
  std::vector<std::string> lines;
  std::vector<bool> alive;
};

// Runs 300 rounds of 1 to 12 lines, each built from a prefix, a piece and a suffix, and compares
// every list-driven filter with the walk above. The fixed seed makes a failing round repeat.
TEST(ListFiltersTest, BulkFiltersMatchTheLineByLineWalk) {
  const std::vector<std::string> names = {"Dhcp", "W32Time", "Tcpip", "svchost.exe"};
  const std::vector<std::string> pieces = {"Dhcp", "dh", "W32Time", "TCPIP", "Acme", "svc", "host.exe",
                                           "Time\\Config", "w32"};
  // The prefixes cover the exact control-set forms, a lowercase one, a leading blank, no prefix
  // and an unrelated key, so both matching and near-miss lines occur.
  const std::vector<std::string> prefixes = {"SYSTEM\\CurrentControlSet\\Services\\",
                                             "system\\controlset001\\services\\", "SOFTWARE\\Acme\\", "",
                                             " SYSTEM\\CurrentControlSet\\Services\\"};
  const std::vector<std::string> suffixes = {"", "\\Parameters", "\\Enum", " ", "Acme"};
  FilterFixture f;
  // Both lists get the same names, so the executables and services filters must give one expected
  // result.
  f.Load({{"ServiceNames.txt", names}, {"ProcessFilters.txt", names}});
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) lines.push_back(pick(prefixes) + pick(pieces) + pick(suffixes));
    SCOPED_TRACE("round " + std::to_string(round));

    // FilterServiceKeys.
    Walk keys(lines);
    // The walk goes from the last line to the first, as the filter does, so a removal made for a
    // later line can kill an earlier one before its own turn.
    for (int i = n - 1; i >= 0; --i) {
      for (const std::string prefix : {"SYSTEM\\CurrentControlSet\\Services\\", "SYSTEM\\ControlSet001\\Services\\"}) {
        // Stop once this line has been removed, which the first prefix's removal can do.
        if (!keys.alive[static_cast<std::size_t>(i)]) break;
        const std::string& line = lines[static_cast<std::size_t>(i)];
        if (!ContainsNoCase(line, prefix)) continue;
        // '\Services\' is ten characters long, so the part starts right after it. For
        // 'system\controlset001\services\Dhcp\Enum' the match is at 20 and the part is
        // 'Dhcp\Enum'. The prefix test above guarantees that the find succeeds.
        const std::string part = line.substr(FindNoCase(line, "\\Services\\") + 10);
        if (TextContains(names, part)) keys.RemoveContaining(prefix + part);
      }
    }
    TStringList list = MakeList(lines);
    f.filter.FilterServiceKeys(list);
    EXPECT_EQ(list.Lines(), keys.Result());

    // FilterExecutables and FilterServices.
    Walk exes(lines);
    // Each live line found in the names text removes every live line whose trimmed text contains
    // the trimmed line.
    for (int i = n - 1; i >= 0; --i) {
      const std::string& line = lines[static_cast<std::size_t>(i)];
      if (exes.alive[static_cast<std::size_t>(i)] && TextContains(names, line)) exes.RemoveContaining(line);
    }
    TStringList exe_list = MakeList(lines);
    f.filter.FilterExecutables(exe_list);
    EXPECT_EQ(exe_list.Lines(), exes.Result());
    TStringList service_list = MakeList(lines);
    f.filter.FilterServices(service_list);
    EXPECT_EQ(service_list.Lines(), exes.Result());

    // RemoveProtectedServices: doomed lines first, then one removal each.
    std::vector<std::string> doomed;
    // The doomed lines are collected from the untouched input before any removal, so a line
    // already taken by an earlier doomed line still removes its own matches. A line doomed twice
    // only repeats a removal that finds nothing left.
    for (const auto& line : lines) {
      for (const auto& e : names) {
        if (EqualsNoCase(line, e)) doomed.push_back(line);
        if (ContainsNoCase(line, "SYSTEM\\CurrentControlSet\\Services\\" + e)) doomed.push_back(line);
        if (ContainsNoCase(line, "SYSTEM\\ControlSet001\\Services\\" + e)) doomed.push_back(line);
      }
    }
    Walk protected_services(lines);
    for (const auto& d : doomed) protected_services.RemoveContaining(d);
    TStringList ps_list = MakeList(lines);
    f.filter.RemoveProtectedServices(ps_list);
    EXPECT_EQ(ps_list.Lines(), protected_services.Result());
  }
}

}  // namespace
}  // namespace quorvane
