// The file-system half of the critical search on tiny lab hosts: what is
// recorded, in which form, from which root, and what is reported.
#include "engine/search_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/throwing_files.h"
#include "remote/host_lab.h"
#include "shell_link_bytes.h"
#include "support/pe/pe_writer.h"

namespace quorvane {
namespace {

using remote::FolderField;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The folders of a Vista-family host as the fetch fills them by default.
remote::FolderVariables VistaFolders(const std::string& host, const std::string& p, bool is64) {
  remote::FolderVariables record;
  auto& t = record.Target;
  using F = FolderField;
  const std::string root = "\\\\" + host + "\\C$";
  const std::string profile = root + "\\Users\\" + p;
  const std::string roaming = profile + "\\AppData\\Roaming";
  const std::string common_menu = root + "\\ProgramData\\Microsoft\\Windows\\Start Menu";
  t.HostName = host;
  t.ProfileName = p;
  t.Is64Bit = is64;
  t.Folder(F::kRoot) = root;
  t.Folder(F::kWin) = root + "\\Windows";
  t.Folder(F::kWinSys) = root + "\\Windows\\System32";
  t.Folder(F::kWinSys64) = root + "\\Windows\\SysWOW64";
  t.Folder(F::kProgramFiles) = root + "\\Program Files";
  t.Folder(F::kProgramFilesX86) = root + (is64 ? "\\Program Files (x86)" : "\\Program Files");
  t.Folder(F::kStartupCurr) = roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  t.Folder(F::kStartupAll) = common_menu + "\\Programs\\Startup";
  t.Folder(F::kProfileCurr) = profile;
  t.Folder(F::kAllUsersProfile) = root + "\\Users\\Public";
  t.Folder(F::kProfileAll) = root + "\\Users\\Public";
  t.Folder(F::kTemp) = profile + "\\AppData\\Local\\Temp";
  t.Folder(F::kQuickLaunch) = roaming + "\\Microsoft\\Internet Explorer\\Quick Launch";
  t.Folder(F::kUsersAllUsers) = root + "\\Users\\All Users";
  t.Folder(F::kFavorites) = profile + "\\Favorites";
  t.Folder(F::kCommonFavorites) = profile + "\\Favorites";
  t.Folder(F::kPersonal) = profile + "\\Documents";
  t.Folder(F::kAppData) = roaming;
  t.Folder(F::kLocalAppData) = profile + "\\AppData\\Local";
  t.Folder(F::kCommonAppData) = root + "\\ProgramData";
  t.Folder(F::kCommonDocuments) = root + "\\Users\\Public\\Documents";
  t.Folder(F::kStartMenu) = roaming + "\\Microsoft\\Windows\\Start Menu";
  t.Folder(F::kPrograms) = roaming + "\\Microsoft\\Windows\\Start Menu\\Programs";
  t.Folder(F::kCommonPrograms) = common_menu + "\\Programs";
  t.Folder(F::kDesktop) = profile + "\\Desktop";
  t.Folder(F::kCommonDesktop) = root + "\\Users\\Public\\Desktop";
  t.Folder(F::kMyPictures) = profile + "\\Pictures";
  return record;
}

std::string PeFile(pe::PeArch arch, uint16_t subsystem) {
  pe::PeImageSpec layout;
  layout.arch = arch;
  layout.subsystem = subsystem;
  layout.exports = pe::ComServerExports();
  std::string bytes;
  EXPECT_TRUE(BuildPeImage(layout, &bytes).ok());
  return bytes;
}

class FileSearchTest : public ::testing::Test {
 protected:
  FileSearchTest() : settings_("storage"), filter_(settings_) {
    lab_.Network({"PC", "PC32"});
    lab_.Host("PC", R"({"arch": "x64"})");
    lab_.Host("PC32", R"({"arch": "x86"})");
  }

  struct Options {
    std::string host = "PC";
    std::string profile = "jdoe";
    bool is64 = true;
    IReport* report = nullptr;
    std::stop_token stop;
  };

  FileLists Search(const std::vector<std::string>& criteria,
                   const std::vector<std::string>& exclude = {}) {
    return Search(criteria, exclude, Options());
  }
  FileLists Search(const std::vector<std::string>& criteria, const std::vector<std::string>& exclude,
                   const Options& o) {
    platform::IPlatform& p = Platform();
    record_ = VistaFolders(o.host, o.profile, o.is64);
    SearchHost host{p, o.stop, "CORP", o.host, record_, o.is64, "S-1-5-21-1", o.profile,
                    settings_, filter_};
    SearchProgress progress(o.report, 7);
    FileLists lists;
    CriticalSearchFileSystem(host, progress, criteria, exclude, lists);
    return lists;
  }

  std::vector<std::string> RootLabels(bool is64) {
    platform::IPlatform& p = Platform();
    record_ = VistaFolders("PC", "jdoe", is64);
    SearchHost host{p, {}, "CORP", "PC", record_, is64, "", "jdoe", settings_, filter_};
    std::vector<std::string> labels;
    for (const FileSearchRoot& root : FileSearchRoots(host)) labels.push_back(root.label);
    return labels;
  }

  // Opened on first use, after the test has written its files.
  platform::IPlatform& Platform() {
    if (!platform_) platform_ = &lab_.Open();
    return *platform_;
  }

  testing::HostLab lab_;
  TSettings settings_;
  TProtectionFilter filter_;
  remote::FolderVariables record_;
  platform::IPlatform* platform_ = nullptr;
};

TEST_F(FileSearchTest, RecordsAProductInFiveListsInRootOrder) {
  lab_.File("PC", "Program Files/Acme/bin/tool.exe");
  lab_.File("PC", "Program Files/AcmeReadme.txt");  // directly in the root: no folder
  lab_.File("PC", "Program Files/Other/other.exe");
  lab_.File("PC", "Program Files (x86)/Acme32/core.dll", PeFile(pe::PeArch::kX86, pe::kSubsystemWindowsGui));
  lab_.File("PC", "Program Files (x86)/Acme32/data.dll", "not a module");
  lab_.File("PC", "ProgramData/Microsoft/Windows/Start Menu/Programs/Acme Tool.lnk");
  lab_.File("PC", "Users/jdoe/AppData/Roaming/Acme/settings.ini");

  FileLists lists = Search({"acme"});

  EXPECT_THAT(lists.files.Lines(),
              ElementsAre("%programfiles%\\AcmeReadme.txt", "%programfiles%\\Acme\\bin\\tool.exe",
                          "%programfilesdirx86%\\Acme32\\core.dll",
                          "%programfilesdirx86%\\Acme32\\data.dll",
                          "%commonprograms%\\Acme Tool.lnk", "%appdata%\\Acme\\settings.ini"));
  // The shortcut is met again from ProgramData and the settings file from
  // the profile: neither "ProgramData\Microsoft" nor "jdoe\AppData" may
  // become a product folder.
  EXPECT_THAT(lists.folders.Lines(),
              ElementsAre("%programfiles%\\Acme", "%programfilesdirx86%\\Acme32", "%appdata%\\Acme"));
  EXPECT_THAT(lists.executables.Lines(), ElementsAre("tool.exe"));
  EXPECT_THAT(lists.shortcuts.Lines(), ElementsAre("%commonprograms%\\Acme Tool.lnk"));
  EXPECT_THAT(lists.dll_ocx.Lines(), ElementsAre("\\\\PC\\C$\\Program Files (x86)\\Acme32\\core.dll"));
}

TEST_F(FileSearchTest, CommonFilesGiveAFolderOnlyFromTheirOwnRoots) {
  lab_.File("PC", "Program Files/Common Files/Acme/lic.dat");
  lab_.File("PC", "Program Files (x86)/Common Files/Acme/lic32.dat");
  struct Case {
    bool common_files_roots;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      // The clean-up pass of the folder results is on by default and must
      // not cut these to the shared Common Files folders.
      {true, {"%programfiles%\\Common Files\\Acme", "%programfilesdirx86%\\Common Files\\Acme"}},
      {false, {}},
  };
  for (const Case& c : cases) {
    settings_.SetFlag(SettingKey::kFileSystemCommonFiles, c.common_files_roots);
    FileLists lists = Search({"acme"});
    EXPECT_THAT(lists.files.Lines(), ElementsAre("%programfiles%\\Common Files\\Acme\\lic.dat",
                                                 "%programfilesdirx86%\\Common Files\\Acme\\lic32.dat"));
    EXPECT_THAT(lists.folders.Lines(), ElementsAreArray(c.folders)) << c.common_files_roots;
  }
}

TEST_F(FileSearchTest, ExcludedFilesAreVisitedButNotRecordedAndBlankLinesMatchNothing) {
  lab_.File("PC", "Program Files/Acme/keep.txt");
  lab_.File("PC", "Program Files/Acme/Old/drop.txt");
  lab_.File("PC", "Program Files/Zeta/z.txt");
  RecordingReport report;
  Options o;
  o.report = &report;
  FileLists lists = Search({"", "   ", "acme"}, {"", "\\OLD\\"}, o);

  EXPECT_THAT(lists.files.Lines(), ElementsAre("%programfiles%\\Acme\\keep.txt"));
  // Program Files is the only non-empty root: three files visited, one found.
  EXPECT_EQ(report.events(ReportKind::kFilesScanned).size(), 3u);
  EXPECT_EQ(report.events(ReportKind::kFilesFound).size(), 1u);
}

TEST_F(FileSearchTest, HiddenAndSystemEntriesAndDesktopIniAreNeverVisited) {
  lab_.File("PC", "Program Files/Acme/visible.txt");
  lab_.File("PC", "Program Files/Acme/hidden.txt");
  lab_.File("PC", "Program Files/Acme/system.txt");
  lab_.File("PC", "Program Files/Acme/desktop.ini");
  lab_.File("PC", "Program Files/Acme/AUTOEXEC.acme");
  lab_.File("PC", "Program Files/Acme/Secret/inner.txt");
  lab_.builder().Write("hosts/PC/attributes.json", R"({"Program Files": "H",
      "Program Files\\Acme\\hidden.txt": "H", "Program Files\\Acme\\system.txt": "S",
      "Program Files\\Acme\\Secret": "HS"})");
  RecordingReport report;
  Options o;
  o.report = &report;
  FileLists lists = Search({"acme"}, {}, o);

  // The hidden root itself is still walked.
  EXPECT_THAT(lists.files.Lines(), ElementsAre("%programfiles%\\Acme\\visible.txt"));
  EXPECT_EQ(report.events(ReportKind::kFilesScanned).size(), 1u);
}

TEST_F(FileSearchTest, APathInsideTheTextOfTheFilesListIsNotRecordedAgain) {
  // The desktop root comes first; the profile root then meets the file
  // "Desk", whose path is the start of the desktop file's path.
  lab_.File("PC", "Users/jdoe/Desktop/notes.txt");
  lab_.File("PC", "Users/jdoe/Desk");
  lab_.File("PC", "Users/jdoe/other.txt");
  FileLists lists = Search({"jdoe"});
  EXPECT_THAT(lists.files.Lines(), ElementsAre("%desktop%\\notes.txt", "%profilecurr%\\other.txt"));
}

TEST_F(FileSearchTest, RootsFollowTheHostBitnessAndTheirSettings) {
  const std::vector<std::string> shell = {
      "WINDOWS", "SYSTEM32", "DESKTOP", "COMMON DESKTOP", "START MENU", "PROGRAMS", "COMMON PROGRAMS",
      "STARTUP CURRENT USER", "STARTUP ALL USER", "APPLICATION DATA", "LOCAL APPLICATION DATA",
      "COMMON APPLICATION DATA", "PROFILE CURRENT USER", "PROFILE ALL USERS", "QUICK LAUNCH",
      "USERS ALL USERS"};
  std::vector<std::string> x86 = {"PROGRAM FILES", "COMMON FILES"};
  x86.insert(x86.end(), shell.begin(), shell.end());
  EXPECT_EQ(RootLabels(false), x86);

  std::vector<std::string> x64 = RootLabels(true);
  ASSERT_EQ(x64.size(), x86.size() + 3);
  EXPECT_THAT(std::vector<std::string>(x64.begin(), x64.begin() + 7),
              ElementsAre("PROGRAM FILES", "COMMON FILES", "PROGRAM FILES X86", "COMMON FILES X86",
                          "WINDOWS", "SYSTEM32", "SYSWOW64"));

  settings_.SetFlag(SettingKey::kFileSystemFavorites, true);
  settings_.SetFlag(SettingKey::kFileSystemPersonal, true);
  settings_.SetFlag(SettingKey::kFileSystemWindowsDirectory, false);
  std::vector<std::string> more = RootLabels(false);
  EXPECT_THAT(std::vector<std::string>(more.end() - 3, more.end()),
              ElementsAre("PERSONAL", "FAVORITES", "FAVORITES"));
  EXPECT_EQ(std::count(more.begin(), more.end(), "WINDOWS"), 0);
}

TEST_F(FileSearchTest, A32BitHostSkipsTheX86Folders) {
  lab_.File("PC32", "Program Files/Acme/a.txt");
  lab_.File("PC32", "Program Files (x86)/Acme/b.txt");
  Options o;
  o.host = "PC32";
  o.is64 = false;
  FileLists lists = Search({"acme"}, {}, o);
  EXPECT_THAT(lists.files.Lines(), ElementsAre("%programfiles%\\Acme\\a.txt"));
  EXPECT_THAT(lists.folders.Lines(), ElementsAre("%programfiles%\\Acme"));
}

TEST_F(FileSearchTest, ProfileRootsUseTheLoggedOnUsersProfile) {
  lab_.File("PC", "Users/jdoe.CORP/.acme/config");
  lab_.File("PC", "Users/jdoe.CORP/AppData/LocalLow/Acme/state.bin");
  lab_.File("PC", "Users/jdoe.CORP/Music/Acme/jingle.wav");
  lab_.File("PC", "Users/olduser/.acme/config");
  lab_.File("PC", "Users/Public/.acme/shared.cfg");
  Options o;
  o.profile = "jdoe.CORP";
  FileLists lists = Search({"acme"}, {}, o);
  EXPECT_THAT(lists.files.Lines(),
              ElementsAre("%profilecurr%\\.acme\\config", "%profilecurr%\\AppData\\LocalLow\\Acme\\state.bin",
                          "%profilecurr%\\Music\\Acme\\jingle.wav", "%profileall%\\.acme\\shared.cfg"));
  // The user's AppData and Music folders are never taken for the product's.
  EXPECT_THAT(lists.folders.Lines(), ElementsAre("%profilecurr%\\.acme", "%profileall%\\.acme"));
}

TEST_F(FileSearchTest, ProtectionFilterPrunesHostFormResultsWithVariableEntries) {
  lab_.File("PC", "Windows/win.ini");
  lab_.File("PC", "Windows/acme-win.ini");
  lab_.File("PC", "Program Files/Stellik/acme.exe");
  FileLists lists = Search({"win.ini", "acme"});
  // "%win%\win.ini" is written in variable form; the Stellik product is the
  // maker's own.
  EXPECT_THAT(lists.files.Lines(), ElementsAre("%win%\\acme-win.ini"));
  EXPECT_THAT(lists.folders.Lines(), IsEmpty());
  EXPECT_THAT(lists.executables.Lines(), IsEmpty());
}

// A host that cannot even say what is installed fails: an empty result would
// read as "nothing of the product here".
TEST_F(FileSearchTest, AnUnreachableHostFailsInsteadOfFindingNothing) {
  Options o;
  o.host = "GONE";
  try {
    Search({"a"}, {}, o);
    ADD_FAILURE() << "an unreachable host gave a result";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("installed products of GONE cannot be read whole"));
  }
}

TEST_F(FileSearchTest, LiveReportsFollowTheirSettings) {
  lab_.File("PC", "Program Files/Acme/a.txt");
  lab_.File("PC", "Program Files/Zeta/z.txt");
  const std::string a = "\\\\PC\\C$\\Program Files\\Acme\\a.txt";
  const std::string z = "\\\\PC\\C$\\Program Files\\Zeta\\z.txt";
  struct Case {
    SettingKey on;
    ReportKind kind;
    std::vector<std::string> texts;  // status or progress texts
    std::vector<int32_t> values;     // counter values
  };
  const Case cases[] = {
      {SettingKey::kReportEachFileToStatusBar, ReportKind::kStatusText, {a, z}, {0, 0}},
      {SettingKey::kReportEachFileToListView, ReportKind::kProgressText, {a, z}, {0, 0}},
      {SettingKey::kReportEachFileToLiveUpdateControl, ReportKind::kFilesScanned, {"", ""}, {1, 2}},
      {SettingKey::kCountAndReportFileSystemCriteriaFound, ReportKind::kFilesFound, {""}, {1}},
  };
  for (const Case& c : cases) {
    for (const Case& other : cases) settings_.SetFlag(other.on, other.on == c.on);
    RecordingReport report;
    Options o;
    o.report = &report;
    Search({"acme"}, {}, o);
    std::vector<ReportEvent> events = report.events();
    ASSERT_EQ(events.size(), c.texts.size()) << static_cast<int>(c.on);
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, c.kind);
      EXPECT_EQ(events[i].text, c.texts[i]);
      EXPECT_EQ(events[i].value, c.values[i]);
      if (c.kind == ReportKind::kProgressText) {
        EXPECT_EQ(events[i].row, 7);
      }
    }
  }
}

// Stops the search at the n-th visited file.
class StopAtReport : public RecordingReport {
 public:
  StopAtReport(std::stop_source& source, int32_t at) : source_(source), at_(at) {}
  void Counter(LiveCounter counter, int32_t value) override {
    RecordingReport::Counter(counter, value);
    if (counter == LiveCounter::kFilesScanned && value == at_) source_.request_stop();
  }

 private:
  std::stop_source& source_;
  int32_t at_;
};

TEST_F(FileSearchTest, AStopEndsTheWalkAndKeepsWhatWasFound) {
  for (const char* f : {"a1.txt", "a2.txt", "a3.txt", "a4.dll", "a5.txt"}) {
    lab_.File("PC", std::string("Program Files/Acme/") + f, PeFile(pe::PeArch::kX64, 2));
  }
  lab_.File("PC", "Windows/acme.ini");
  settings_.SetFlag(SettingKey::kReportEachFileToLiveUpdateControl, true);
  std::stop_source source;
  StopAtReport report(source, 3);
  Options o;
  o.report = &report;
  o.stop = source.get_token();
  FileLists lists = Search({"acme"}, {}, o);
  EXPECT_THAT(lists.files.Lines(), ElementsAre("%programfiles%\\Acme\\a1.txt", "%programfiles%\\Acme\\a2.txt",
                                               "%programfiles%\\Acme\\a3.txt"));
  // The walk did not see the rest of Acme, which might hold another
  // product's files: no folder is recorded from a partial walk.
  EXPECT_THAT(lists.folders.Lines(), IsEmpty());
  EXPECT_EQ(report.events(ReportKind::kFilesScanned).size(), 3u);
}

TEST_F(FileSearchTest, TopFolderNeedsTheMarkerAsAWholeFolder) {
  const FileSearchRoot programs{"PROGRAMS", "\\\\PC\\C$\\Menu\\Programs", {{"\\Programs"}, {"games"}}};
  struct Case {
    const char* path;
    const char* top;
  };
  const Case cases[] = {
      {"\\\\PC\\C$\\Menu\\Programs\\Acme\\a.lnk", "\\\\PC\\C$\\Menu\\Programs\\Acme"},
      {"\\\\PC\\C$\\Menu\\PROGRAMS\\Acme\\Sub\\a.lnk", "\\\\PC\\C$\\Menu\\Programs\\Acme"},
      {"\\\\PC\\C$\\Menu\\Programs\\a.lnk", ""},
      {"\\\\PC\\C$\\Menu\\Programs\\Games\\a.lnk", ""},
      // A marker that only starts a longer folder name is no marker.
      {"\\\\PC\\C$\\Menu\\Programs Extra\\Acme\\a.lnk", ""},
      // The marker met below the root names a folder that does not hold the file.
      {"\\\\PC\\C$\\Other\\Programs\\Acme\\a.lnk", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TopFolder(programs, c.path), c.top) << c.path;
  const FileSearchRoot windows{"WINDOWS", "\\\\PC\\C$\\Windows", {}};
  EXPECT_EQ(TopFolder(windows, "\\\\PC\\C$\\Windows\\Acme\\a.dll"), "");
}

TEST_F(FileSearchTest, ComCandidatesAreGuiModulesTheLocalComputerCanLoad) {
  const std::string gui64 = PeFile(pe::PeArch::kX64, pe::kSubsystemWindowsGui);
  lab_.File("PC", "m/gui32.dll", PeFile(pe::PeArch::kX86, pe::kSubsystemWindowsGui));
  lab_.File("PC", "m/gui64.dll", gui64);
  lab_.File("PC", "m/console.dll", PeFile(pe::PeArch::kX86, pe::kSubsystemWindowsCui));
  lab_.File("PC", "m/truncated.dll", gui64.substr(0, 0x90));
  lab_.File("PC", "m/text.dll", "MZ but nothing more");
  platform::IPlatform& p = Platform();
  const platform::CallContext ctx;
  struct Case {
    const char* file;
    bool local64;
    bool expected;
  };
  const Case cases[] = {
      {"gui32.dll", true, true},     {"gui32.dll", false, true},  {"gui64.dll", true, true},
      {"gui64.dll", false, false},   {"console.dll", true, false}, {"truncated.dll", true, false},
      {"text.dll", true, false},     {"missing.dll", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsComCandidate(p, ctx, std::string("\\\\PC\\C$\\m\\") + c.file, c.local64), c.expected)
        << c.file << " local64=" << c.local64;
  }  // A fault below the read is no answer about the module: it is not taken
  // for "not a COM module".
  quorvane::testing::ThrowingFiles throwing(p, "gui32.dll");
  EXPECT_THROW(IsComCandidate(throwing, ctx, "\\\\PC\\C$\\m\\gui32.dll", true), std::runtime_error);
}

TEST(FixFolderResults, CutsOnlyTwoLevelProgramFilesFolders) {
  TStringList folders{"%programfiles%\\Acme\\Bin", "%programfilesdirx86%\\Acme\\Bin",
                      "%programfilesdirx86%\\Common Files\\Acme", "%programfiles%\\Acme",
                      "%appdata%\\Acme\\Bin", "\\\\PC\\C$\\Program Files\\Acme"};
  FixFolderResultsWithCharSignsOccurencesCount(folders);
  EXPECT_THAT(folders.Lines(),
              ElementsAre("%programfiles%\\Acme", "%programfilesdirx86%\\Acme",
                          "%programfilesdirx86%\\Common Files\\Acme", "%programfiles%\\Acme",
                          "%appdata%\\Acme\\Bin", "\\\\PC\\C$\\Program Files\\Acme"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST_F(FileSearchTest, FoundPathsAreStoredOnlyInVariableForm) {
  platform::IPlatform& p = Platform();
  record_ = VistaFolders("PC", "jdoe", true);
  record_.Target.Folder(FolderField::kProgramFilesX86) = "\\\\PC\\D$\\Apps (x86)";
  SearchHost host{p, {}, "CORP", "PC", record_, true, "", "jdoe", settings_, filter_};
  const struct {
    const char* found;
    const char* stored;  // "" = left out
  } cases[] = {
      {"\\\\PC\\C$\\Program Files\\Acme\\tool.exe", "%programfiles%\\Acme\\tool.exe"},
      // The last applying rule names a folder the path is not in: the
      // reverse translation gives the host path back.
      {"\\\\PC\\C$\\Program Files\\Acme\\WINDOWS\\System32\\x.dll",
       "%programfiles%\\Acme\\WINDOWS\\System32\\x.dll"},
      {"\\\\PC\\C$\\Users\\jdoe\\AppData\\Roaming\\Acme\\Program Files\\x",
       "%appdata%\\Acme\\Program Files\\x"},
      {"\\\\PC\\C$\\Temp\\acme.log", "%root%\\Temp\\acme.log"},
      // Another drive: a folder of the record stands for it, or nothing does.
      {"\\\\PC\\D$\\Apps (x86)\\Acme\\a.exe", "%programfilesdirx86%\\Acme\\a.exe"},
      {"\\\\PC\\D$\\Data\\Acme\\a.db", ""},
      {"\\\\OTHER\\C$\\Program Files\\Acme\\tool.exe", ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string> stored = StoredPathForm(host, c.found);
    EXPECT_EQ(stored.value_or(""), c.stored) << c.found;
  }
  // Every variable the uninstall knows is one the project may hold.
  std::vector<std::string> names;
  for (const auto& [name, field] : remote::FolderVariableNames()) names.push_back(name);
  std::vector<std::string> stored(StoredPathVariables().begin(), StoredPathVariables().end());
  EXPECT_EQ(names, stored);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

using quorvane::testing::Hklm;
using quorvane::testing::RegKey;

// A vendor folder holding two products, a start menu folder shared by both,
// a folder holding a hidden file nobody matched, and a suite whose Uninstall
// entry names the folder that holds the product's add-on.
TEST_F(FileSearchTest, ATopFolderHoldingAnotherProductGivesWayToTheProductsOwnSubfolder) {
  const std::string menu = "ProgramData/Microsoft/Windows/Start Menu/Programs/";
  lab_.File("PC", "Program Files/Acme/Widget/widget.exe");
  lab_.File("PC", "Program Files/Acme/Widget/bin/core.dll");
  lab_.File("PC", "Program Files/Acme/Widgets Pro/pro.exe");
  lab_.File("PC", menu + "Acme/Acme Widget.lnk");
  lab_.File("PC", menu + "Acme/Acme Widgets Pro.lnk");
  lab_.File("PC", "Program Files/Beta/acme-plugin.dll");
  lab_.File("PC", "Program Files/Beta/beta.cfg");
  lab_.File("PC", "Program Files/Gamma/Acme Addon/addon.exe");
  lab_.File("PC", "Program Files/Gamma/Acme Addon/Docs/addon.txt");
  lab_.File("PC", "Program Files/Solo/acme.exe");
  lab_.File("PC", "Program Files/Solo/acme.txt");
  lab_.builder().Write("hosts/PC/attributes.json", R"({"Program Files\\Beta\\beta.cfg": "H"})");
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  lab_.Software("PC",
                RegKey(Hklm(uninstall + "Gamma Suite"),
                       {{"DisplayName", "Gamma Suite"}, {"InstallLocation", "C:\\Program Files\\Gamma\\"}}) +
                    // The product's own entry holds nothing back.
                    RegKey(Hklm(uninstall + "Solo"),
                           {{"DisplayName", "Acme Solo"},
                            {"UninstallString", "\"C:\\Program Files\\Solo\\acme.exe\" /uninstall"}}));

  FileLists lists = Search({"acme"}, {"Widgets Pro"});

  EXPECT_THAT(lists.folders.Lines(),
              ElementsAre("%programfiles%\\Acme\\Widget", "%programfiles%\\Gamma\\Acme Addon",
                          "%programfiles%\\Solo"));
  // Files the shared folders hold are still recorded one by one.
  EXPECT_THAT(lists.files.Lines(),
              ::testing::IsSupersetOf({"%programfiles%\\Beta\\acme-plugin.dll",
                                       "%commonprograms%\\Acme\\Acme Widget.lnk"}));
  for (const std::string& f : lists.files) EXPECT_THAT(f, ::testing::Not(::testing::HasSubstr("Pro")));

  // Without the exclude line the vendor folder is the product's.
  lists = Search({"acme"});
  EXPECT_THAT(lists.folders.Lines(), ::testing::Contains("%programfiles%\\Acme"));
  EXPECT_THAT(lists.folders.Lines(), ::testing::Contains("%commonprograms%\\Acme"));
}

}  // namespace
// A product filed as "Vendor\Name" is found by its name across the
// separator, its empty folders too, and the folder it records is never the
// vendor's above it, even when the vendor's folder holds nothing else on
// this host: the variable may stand for another view where the vendor keeps
// another product.
TEST_F(FileSearchTest, FoldersNamedVendorThenProductAreTheProductsAndTheVendorFolderStays) {
  lab_.File("PC", "Program Files/Contoso/Backup Agent/agent.exe");
  lab_.File("PC", "Program Files/Contoso/Backup Agent/bin/core.dll");
  lab_.Dir("PC", "ProgramData/Contoso/Backup Agent/Spool");
  lab_.File("PC", "ProgramData/Contoso/Backup Agent Pro/pro.db");
  lab_.File("PC", "ProgramData/Contoso/Tools/tool.exe");
  lab_.File("PC", "ProgramData/MegaContoso/Backup Agent/other.db");

  FileLists lists = Search({"Contoso Backup Agent"}, {"Contoso Backup Agent Pro"});

  EXPECT_THAT(lists.folders.Lines(), ElementsAre("%programfiles%\\Contoso\\Backup Agent",
                                                 "%commonappdata%\\Contoso\\Backup Agent"));
  EXPECT_THAT(lists.files.Lines(), ElementsAre("%programfiles%\\Contoso\\Backup Agent\\agent.exe",
                                               "%programfiles%\\Contoso\\Backup Agent\\bin\\core.dll"));
}

// The install location of the product's own Uninstall entry is the product's
// whatever its name, except what another product's entry names inside it; an
// entry naming a Windows folder or a whole record folder gives nothing.
TEST_F(FileSearchTest, TheProductsOwnInstallLocationIsItsFolderWhateverItsName) {
  lab_.File("PC", "Program Files/Tailspin Toys/Toolkit/tstool.exe");
  lab_.File("PC", "Program Files/Tailspin Toys/Toolkit/plugins/tsexport.dll");
  lab_.File("PC", "Program Files/Tailspin Toys/Toolkit/Addon/addon.exe");
  lab_.File("PC", "Program Files/Tailspin Toys/Designer/designer.exe");
  lab_.File("PC", "Windows/System32/tshelper.dll");
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  lab_.Software("PC",
                RegKey(Hklm(uninstall + "TT"), {{"DisplayName", "Tailspin Toolkit"},
                                                {"InstallLocation", "C:\\Program Files\\Tailspin Toys\\Toolkit\\"},
                                                {"DisplayIcon", "C:\\Windows\\System32\\tshelper.dll,0"},
                                                {"UninstallString", "C:\\Program Files\\unins.exe"}}) +
                    RegKey(Hklm(uninstall + "Addon"),
                           {{"DisplayName", "Toolkit Addon"},
                            {"InstallLocation", "C:\\Program Files\\Tailspin Toys\\Toolkit\\Addon"}}));

  FileLists lists = Search({"Tailspin Toolkit"});

  EXPECT_THAT(lists.files.Lines(),
              ElementsAre("%programfiles%\\Tailspin Toys\\Toolkit\\tstool.exe",
                          "%programfiles%\\Tailspin Toys\\Toolkit\\plugins\\tsexport.dll"));
  // The folder holds the add-on: only its own subfolder is recorded whole.
  EXPECT_THAT(lists.folders.Lines(), ElementsAre("%programfiles%\\Tailspin Toys\\Toolkit\\plugins"));
}

// A link named unlike the product is the product's when its target is one
// of the product's files, lies in its folder or names it; a link to a
// sibling, to an excluded product or to Windows stays, and no target is ever
// added.
TEST_F(FileSearchTest, LinksAreReadForTheirTargets) {
  using testing::Link;
  const std::string menu = "ProgramData/Microsoft/Windows/Start Menu/Programs/Contoso/";
  lab_.File("PC", "Program Files/Contoso/Backup Agent/console.exe");
  lab_.File("PC", "Program Files/Contoso/Reports/rep.exe");
  lab_.File("PC", menu + "Backup Console.lnk", Link("C:\\Program Files\\Contoso\\Backup Agent\\console.exe"));
  lab_.File("PC", menu + "Agent Help.lnk", Link("C:\\Help\\Contoso Backup Agent.chm"));
  lab_.File("PC", menu + "Reports.lnk", Link("C:\\Program Files\\Contoso\\Reports\\rep.exe"));
  lab_.File("PC", menu + "Pro.lnk", Link("C:\\Program Files\\Contoso Backup Agent Pro\\pro.exe"));
  lab_.File("PC", menu + "Notepad.lnk", Link("C:\\Windows\\notepad.exe"));

  FileLists lists = Search({"Contoso Backup Agent"}, {"Contoso Backup Agent Pro"});

  EXPECT_THAT(lists.shortcuts.Lines(), ElementsAre("%commonprograms%\\Contoso\\Agent Help.lnk",
                                                   "%commonprograms%\\Contoso\\Backup Console.lnk"));
  EXPECT_THAT(lists.files.Lines(), ElementsAre("%programfiles%\\Contoso\\Backup Agent\\console.exe",
                                               "%commonprograms%\\Contoso\\Agent Help.lnk",
                                               "%commonprograms%\\Contoso\\Backup Console.lnk"));
  EXPECT_THAT(lists.folders.Lines(), ElementsAre("%programfiles%\\Contoso\\Backup Agent"));
}

}  // namespace quorvane
