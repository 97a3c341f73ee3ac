// The remote uninstall of projects on tiny lab hosts, watched through a
// recording report.
#include "engine/uninstall.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/throwing_files.h"
#include "remote/host_lab.h"
#include "remote/process_control.h"
#include "remote/removal.h"
#include "remote/user_hive.h"
#include "storage/registry_value_line.h"

namespace quorvane {
namespace {

using platform::RegRoot;
using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;

// Bob's SID, the same one given for bob in PC64's user list; it is passed to the host and to the
// HKCU lookups below.
constexpr char kSid[] = "S-1-5-21-1-2-3-1001";
// The task name every result row must carry; Lines checks it on each row.
constexpr char kTask[] = "Uninstall Search Criteria Results";
const platform::CallContext kCtx;

remote::FolderVariables Folders(const std::string& host, bool is64) {
  return quorvane::testing::BobFolders(host, is64);
}

// A report that runs a hook on every call it records.
class HookedReport : public RecordingReport {
 public:
  // Called with the description of every result row and with "protected " plus the item for every
  // protected item.
  std::function<void(const std::string& what)> hook;
  void Result(const ResultRow& row) override {
    // The event is recorded before the hook runs, so a stop requested by the hook still leaves
    // that event as the last one recorded.
    RecordingReport::Result(row);
    if (hook) hook(row.description);
  }
  void ProtectedItem(const std::string& d, const std::string& m, const std::string& kind,
                     const std::string& item) override {
    RecordingReport::ProtectedItem(d, m, kind, item);
    if (hook) hook("protected " + item);
  }
};

// Every report as one line: results, progress and protected items.
std::vector<std::string> Lines(const RecordingReport& report) {
  std::vector<std::string> out;
  for (const ReportEvent& e : report.events()) {
    switch (e.kind) {
      case ReportKind::kResultRow:
        out.push_back("row " + e.result.status + " | " + e.result.description + " | " +
                      e.result.name + " | " + std::to_string(e.result.image_index));
        // Every result row is also checked to belong to domain CORP and to kTask.
        EXPECT_EQ(e.result.domain, "CORP");
        EXPECT_EQ(e.result.task, kTask);
        break;
      case ReportKind::kProgress:
        out.push_back("progress " + e.text + " @" + std::to_string(e.percent) + " img" +
                      std::to_string(e.image_index) + " row" + std::to_string(e.row));
        break;
      case ReportKind::kProtectedItem:
        out.push_back("protected " + e.item_kind + " | " + e.text);
        break;
      default:
        // Any other kind is kept by name, so an unexpected event still shows up in a sequence
        // comparison.
        out.push_back("other " + std::string(ReportKindName(e.kind)));
    }
  }
  return out;
}

std::vector<std::string> ProtectedLines(const RecordingReport& report) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(report)) {
    // `rfind(prefix, 0) == 0` tests whether the line starts with "protected ".
    if (l.rfind("protected ", 0) == 0) out.push_back(l);
  }
  return out;
}

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two hosts: PC64, 64-bit with bob logged on and a few processes; PC32, 32-bit with no users
    // or processes listed.
    lab_.Network({"PC64", "PC32"});
    lab_.Host("PC64", R"({"arch": "x64",
        "users": [{"sid": "S-1-5-21-1-2-3-1001", "name": "bob", "domain": "CORP",
                   "profile": "C:\\Users\\bob", "logged_on": true}],
        "processes": [
          {"pid": 4, "name": "System"},
          {"pid": 600, "name": "services.exe", "path": "C:\\Windows\\System32\\services.exe"},
          {"pid": 700, "name": "setup.exe", "path": "C:\\Temp\\setup.exe",
           "open_files": ["C:\\Program Files\\Acme\\data.db"]},
          {"pid": 800, "name": "other.exe", "path": "C:\\Other\\other.exe"}],
        "services": {"AcmeSvc": {"state": "stopped"}}})");
    lab_.Host("PC32", R"({"arch": "x86"})");
    // Both hosts get the same files and system keys. msvcr100.dll sits in System32, and NoImage is
    // a service key without an ImagePath.
    for (const char* host : {"PC64", "PC32"}) {
      lab_.File(host, "Program Files/Acme/a.exe");
      lab_.File(host, "Program Files/Acme/data.db");
      lab_.File(host, "Program Files/Acme/sub/b.txt");
      lab_.File(host, "Windows/System32/msvcr100.dll");
      lab_.System(host, RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Session Manager")) +
                            RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeSvc"),
                                   {{"Type", "dword:00000010"}, {"Start", "dword:00000003"},
                                    {"ImagePath", "\"C:\\Program Files\\Acme\\svc.exe\" -run"}}) +
                            RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\NoImage"),
                                   {{"Type", "dword:00000010"}, {"Start", "dword:00000003"}}));
    }
    // The second program files folder exists only on the 64-bit host.
    lab_.File("PC64", "Program Files (x86)/Acme/a.exe");
    lab_.File("PC64", "Program Files (x86)/Acme/sub/c.txt");
    lab_.File("PC64", "Program Files/Acme/svc.exe");
    lab_.File("PC32", "Program Files/Acme/svc.exe");
    // Bob's hive as registry-file text, loaded as his HKEY_CURRENT_USER.
    lab_.File("PC64", "Users/bob/NTUSER.DAT",
              "Windows Registry Editor Version 5.00\r\n\r\n" +
                  RegKey("HKEY_CURRENT_USER\\Software\\Acme", {{"User", "bob"}}) +
                  RegKey("HKEY_CURRENT_USER\\Software\\Netscape\\Acme"));
    // One software hive for both hosts, with keys in both registry views and values in the Run and
    // SharedDlls keys.
    const std::string software =
        RegKey(Hklm("SOFTWARE\\Acme\\App"), {{"v", "1"}}) +
        RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme\\App"), {{"v", "1"}}) +
        RegKey(Hklm("SOFTWARE\\Old\\Acme")) + RegKey(Hklm("SOFTWARE\\Wow6432Node\\Old\\Acme")) +
        RegKey(Hklm("SOFTWARE\\Acme\\Software\\Plugins")) +
        RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme\\Software\\Plugins")) +
        RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme\\Software\\Wow6432Node\\Plugins")) +
        RegKey(Hklm("SOFTWARE\\Classes\\CLSID\\{AC}")) +
        RegKey(Hklm("SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{AC}")) +
        RegKey(Hklm("SOFTWARE\\Classes\\.acme")) +
        RegKey(Hklm("SOFTWARE\\Macromedia\\Flash Player\\Acme")) +
        RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
               {{"AcmeTray", "1"}, {"Keep", "1"}}) +
        RegKey(Hklm("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"),
               {{"AcmeTray", "1"}}) +
        RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls"),
               {{"C:\\Program Files\\Acme\\x.dll", "1"},
                {"C:\\Program Files (x86)\\Acme\\x.dll", "1"},
                {"C:\\Program Files\\Acme\\msvcr100.dll", "1"}});
    lab_.Software("PC64", software);
    lab_.Software("PC32", software);
  }

  // Saves a project into the storage folder.
  void Project(const std::string& name, std::function<void(ProjectLists&)> fill) {
    ProjectLists lists;
    fill(lists);
    lists.description = "test";
    Status s = SaveProject(name, lists, storage_.path().string());
    ASSERT_TRUE(s.ok()) << s.message();
  }

  UninstallHost Host(const std::string& name, std::stop_token stop = {}) {
    // The 64-bit flag and the folder variables follow from the host name alone: only PC64 is
    // 64-bit.
    folders_ = Folders(name, name == "PC64");
    return UninstallHost{*platform_, stop,  "CORP",  name,     folders_,
                         kSid,       "bob", name == "PC64", settings_, filter_};
  }

  UninstallResult Run(const std::string& host, const std::vector<std::string>& projects,
                      std::stop_token stop = {}) {
    UninstallHost h = Host(host, std::move(stop));
    // The 3 is the row shown as "row3" in the progress lines; caption_ receives the project name
    // being worked on.
    UninstallWorker worker{kTask, 3, report_, connection_, lists_, processes_, &caption_};
    return UninstallProjects(h, worker, projects);
  }

  bool FileExists(const std::string& host, const std::string& rel) {
    uint32_t a;
    // Checks through the host's C$ share; a return of 0 means the attributes were read, and this
    // works for folders as well.
    return platform_->Files().GetAttributes(kCtx, "\\\\" + host + "\\C$\\" + rel, &a) == 0;
  }
  bool KeyExists(const std::string& host, const std::string& key, RegRoot root = RegRoot::kLocalMachine) {
    // kSid is passed for the lookup of HKEY_CURRENT_USER keys.
    return remote::RegistryKeyExists(*platform_, kCtx, host, key, kSid, root, false);
  }
  bool ValueExists(const std::string& host, const std::string& key, const std::string& name) {
    return remote::RegistryValueExists(*platform_, kCtx, host, key, name, RegRoot::kLocalMachine,
                                       false, {});
  }
  // Returns the pending rename pairs of the host's boot-time list; any failure to connect, open or
  // read gives an empty list.
  std::vector<std::pair<std::string, std::string>> Pending(const std::string& host) {
    platform::RegKeyPtr root, key;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (platform_->Registry().ConnectRegistry(kCtx, host, RegRoot::kLocalMachine, &root) != 0) return pairs;
    if (root->OpenKey(kCtx, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", win::KEY_READ, &key) != 0)
      return pairs;
    platform::RegValue v;
    if (key->QueryValue(kCtx, "PendingFileRenameOperations", &v) == 0) {
      remote::ParsePendingRenames(v.data, &pairs);
    }
    return pairs;
  }
  std::vector<std::string> Running(const std::string& host) {
    std::vector<std::string> names, paths;
    ListRemoteProcesses(*platform_, kCtx, host, &names, &paths);
    return names;
  }

  // Everything added to lab_ must come before this call, as each test that adds files or keys
  // does.
  void Open() { platform_ = &lab_.Open(); }

  HostLab lab_;
  quorvane::testing::TempDir storage_;
  TSettings settings_{storage_.path().string()};
  // Built from settings_, so it is declared after settings_.
  TProtectionFilter filter_{settings_};
  platform::IPlatform* platform_ = nullptr;
  remote::FolderVariables folders_;
  HookedReport report_;
  // These lines are reported as the first rows of each project.
  std::vector<std::string> connection_ = {"FILE SYSTEM CONNECTED", "REGISTRY SYSTEM CONNECTED"};
  ProjectLists lists_;
  ProcessLists processes_;
  std::string caption_;
};

TEST(UninstallVariantsTest, ProgramFilesAndValueNameForms) {
  const std::string plain = "\\\\H\\C$\\Program Files\\Acme\\a.exe";
  const std::string x86 = "\\\\H\\C$\\Program Files (x86)\\Acme\\a.exe";
  const std::string none = "\\\\H\\C$\\Acme\\a.exe";
  using V = std::vector<std::string>;
  // On a 64-bit host a program files path yields itself first, then its form in the other program
  // files folder.
  EXPECT_EQ(ProgramFilesVariants(plain, true), (V{plain, x86}));
  EXPECT_EQ(ProgramFilesVariants(x86, true), (V{x86, plain}));
  EXPECT_EQ(ProgramFilesVariants(none, true), (V{none}));
  EXPECT_EQ(ProgramFilesVariants(plain, false), (V{plain}));
  // On a 32-bit host the (x86) form maps only to the plain folder.
  EXPECT_EQ(ProgramFilesVariants(x86, false), (V{plain}));
  // The folder is matched without regard to case, and the result uses the standard spelling
  // "Program Files".
  EXPECT_EQ(ProgramFilesVariants("\\\\H\\C$\\program files (X86)\\a", false), (V{"\\\\H\\C$\\Program Files\\a"}));

  // Value names swap between the two program files folders in both directions, with the given name
  // first; a name without such a path yields only itself.
  EXPECT_EQ(ValueNameVariants("C:\\Program Files (x86)\\A\\x.dll"),
            (V{"C:\\Program Files (x86)\\A\\x.dll", "C:\\Program Files\\A\\x.dll"}));
  EXPECT_EQ(ValueNameVariants("C:\\Program Files\\A\\x.dll"),
            (V{"C:\\Program Files\\A\\x.dll", "C:\\Program Files (x86)\\A\\x.dll"}));
  EXPECT_EQ(ValueNameVariants("AcmeTray"), (V{"AcmeTray"}));
}

TEST_F(UninstallTest, ExactReportSequenceOfOneSmallProject) {
  Project("Acme", [](ProjectLists& l) {
    l.file.files = {"%programfiles%\\Acme\\a.exe", "%winsys%\\msvcr100.dll"};
    // The special key in either view: a 32-bit host would take the second
    // as the first.
    l.registry.hklm_keys = {"SOFTWARE\\Acme", "SOFTWARE\\Macromedia\\Flash Player\\Acme",
                            "SOFTWARE\\Wow6432Node\\Macromedia\\Flash Player\\Acme"};
    l.registry.services = {"AcmeSvc"};
  });
  Open();
  // PC32 is 32-bit, so each path has only one form.
  UninstallResult r = Run("PC32", {"Acme"});
  EXPECT_TRUE(r.Continue);
  EXPECT_EQ(r.LastError, "No Error");
  EXPECT_EQ(caption_, "Acme");
  // Progress goes from 30 to 31 once item removal starts. The protected msvcr100.dll is reported
  // between the file group and the HKLM group.
  EXPECT_EQ(Lines(report_), (std::vector<std::string>{
      "row SUCCESS | FILE SYSTEM CONNECTED | ACME | 0",
      "row SUCCESS | REGISTRY SYSTEM CONNECTED | ACME | 0",
      "progress Uninstalling (Acme) Search Results @30 img0 row3",
      "row SUCCESS | REMOTE UNINSTALL STARTED | ACME | 0",
      "row SUCCESS | TERMINATE RUNNING PROCESSES BEFORE UNINSTALL | ACME | 0",
      "progress Terminating Running Processes For Search Criteria Name (Acme) @30 img0 row3",
      "row SUCCESS | REMOVING 2 FILES | ACME | 0",
      "progress Removing (2) File(s) For Search Criteria (Acme) @31 img0 row3",
      "protected File | \\\\PC32\\C$\\Windows\\System32\\msvcr100.dll",
      "row SUCCESS | REMOVING 1 HKLM REGISTRY ENTRIES | ACME | 0",
      "progress Removing (1) HKLM(s) Registry Entries For Search Criteria (Acme) @31 img0 row3",
      "row SUCCESS | REMOVING 1 REGISTRY SERVICE ENTRIES | ACME | 0",
      "progress Removing (1) Registry Service Entries For Search Criteria (Acme) @31 img0 row3",
      "row SUCCESS | REMOTE UNINSTALL COMPLETED | ACME | 0",
  }));
  EXPECT_FALSE(FileExists("PC32", "Program Files\\Acme\\a.exe"));
  // The file in System32 is kept and reported as protected.
  EXPECT_TRUE(FileExists("PC32", "Windows\\System32\\msvcr100.dll"));
  EXPECT_FALSE(KeyExists("PC32", "SOFTWARE\\Acme"));
  // The special key stays, and so does everything else below SOFTWARE\Macromedia.
  EXPECT_TRUE(KeyExists("PC32", "SOFTWARE\\Macromedia\\Flash Player\\Acme"));
  // Removing the service takes both its key and the program named by its ImagePath.
  EXPECT_FALSE(KeyExists("PC32", "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc"));
  EXPECT_FALSE(FileExists("PC32", "Program Files\\Acme\\svc.exe"));
}

TEST_F(UninstallTest, SixtyFourBitHostLosesBothViews) {
  Project("Acme", [](ProjectLists& l) {
    l.file.files = {"%programfiles%\\Acme\\a.exe"};
    l.file.folders = {"%programfiles%\\Acme\\sub"};
    l.registry.hkcu_keys = {"Software\\Acme", "Software\\Netscape\\Acme"};
    l.registry.hklm_keys = {"SOFTWARE\\Acme", "SOFTWARE\\Wow6432Node\\Old",
                            "SOFTWARE\\Classes\\CLSID\\{AC}", "SOFTWARE\\Classes\\.acme"};
    l.registry.values = {
        "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run<Key>"
        "<Value>AcmeTray<Value>",
        "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls<Key>"
        "<Value>C:\\Program Files (x86)\\Acme\\x.dll<Value>"};
  });
  // Process termination is turned off so only item removal is tested.
  settings_.SetFlag(SettingKey::kTerminateRunningProcessesBeforeUninstall, false);
  Open();
  ASSERT_TRUE(Run("PC64", {"Acme"}).Continue);

  EXPECT_FALSE(FileExists("PC64", "Program Files\\Acme\\a.exe"));
  EXPECT_FALSE(FileExists("PC64", "Program Files (x86)\\Acme\\a.exe"));
  EXPECT_FALSE(FileExists("PC64", "Program Files\\Acme\\sub"));
  EXPECT_FALSE(FileExists("PC64", "Program Files (x86)\\Acme\\sub"));
  EXPECT_FALSE(KeyExists("PC64", "Software\\Acme", RegRoot::kCurrentUser));
  // The second HKCU key is kept, and no protected line is reported for it.
  EXPECT_TRUE(KeyExists("PC64", "Software\\Netscape\\Acme", RegRoot::kCurrentUser));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Acme"));
  // The SOFTWARE\Acme line also removes its 32-bit view under Wow6432Node.
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Acme"));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Old"));
  // Conversely, the Wow6432Node\Old line also removes SOFTWARE\Old.
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Old"));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Classes\\CLSID\\{AC}"));
  // The CLSID key goes in Classes and in Classes\Wow6432Node.
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{AC}"));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Classes\\.acme"));
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_FALSE(ValueExists("PC64", run, "AcmeTray"));
  // The value goes from the 32-bit Run key too, while Keep beside it stays.
  EXPECT_FALSE(ValueExists("PC64", "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", "AcmeTray"));
  EXPECT_TRUE(ValueExists("PC64", run, "Keep"));
  const std::string dlls = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
  // A value named with the (x86) path also removes the value named with the plain program files
  // path.
  EXPECT_FALSE(ValueExists("PC64", dlls, "C:\\Program Files\\Acme\\x.dll"));
  EXPECT_FALSE(ValueExists("PC64", dlls, "C:\\Program Files (x86)\\Acme\\x.dll"));
  EXPECT_TRUE(ProtectedLines(report_).empty());
}

TEST_F(UninstallTest, WithoutTheWow6432NodeSettingsOnlyTheStoredViewGoes) {
  Project("Acme", [](ProjectLists& l) {
    l.registry.hklm_keys = {"SOFTWARE\\Acme", "SOFTWARE\\Wow6432Node\\Old"};
  });
  // With both view settings off, each line removes only the view it names.
  settings_.SetFlag(SettingKey::kAlwaysCheckRegistryExistenceInWow6432NodeOnDeleting, false);
  settings_.SetFlag(SettingKey::kAlwaysCheckRegistryExistenceWithoutWow6432NodeOnDeleting, false);
  Open();
  ASSERT_TRUE(Run("PC64", {"Acme"}).Continue);
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Acme"));
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Acme"));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Old"));
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Old"));
}

TEST_F(UninstallTest, LockedFileIsRemovedAtTheNextRestart) {
  // data.db is held open by setup.exe (pid 700).
  Project("Acme", [](ProjectLists& l) { l.file.files = {"%programfiles%\\Acme\\data.db"}; });
  settings_.SetFlag(SettingKey::kTerminateRunningProcessesBeforeUninstall, false);
  Open();
  ASSERT_TRUE(Run("PC64", {"Acme"}).Continue);
  // With termination off the file stays locked, so it is left in place and scheduled instead.
  EXPECT_TRUE(FileExists("PC64", "Program Files\\Acme\\data.db"));
  // A pair with an empty second string deletes the first path at restart.
  EXPECT_EQ(Pending("PC64"),
            (std::vector<std::pair<std::string, std::string>>{{"\\??\\C:\\Program Files\\Acme\\data.db", ""}}));
  EXPECT_TRUE(ProtectedLines(report_).empty());
}

TEST_F(UninstallTest, RunningProcessIsStoppedFirst) {
  // "setup.exe" is part of "acmesetup.exe"; "services.exe" of
  // "acmeservices.exe", but ending it would take Windows down.
  Project("Acme", [](ProjectLists& l) {
    // The comment above explains which of these names match a running process.
    l.file.files = {"%programfiles%\\Acme\\acmesetup.exe", "%programfiles%\\Acme\\acmeservices.exe",
                    "%programfiles%\\Acme\\data.db"};
  });
  Open();
  ASSERT_TRUE(Run("PC64", {"Acme"}).Continue);
  // setup.exe is gone; System, services.exe and other.exe are left running.
  EXPECT_EQ(Running("PC64"), (std::vector<std::string>{"System", "services.exe", "other.exe"}));
  // Its file was freed before the removal: gone at once, nothing pending.
  EXPECT_FALSE(FileExists("PC64", "Program Files\\Acme\\data.db"));
  EXPECT_TRUE(Pending("PC64").empty());
  // Only setup.exe is recorded as a process to stop.
  EXPECT_EQ(processes_.ProcessesToStop.Lines(), (std::vector<std::string>{"setup.exe"}));
}

TEST_F(UninstallTest, ProtectedItemsAreKeptAndReportedByTheirSetting) {
  Project("Acme", [](ProjectLists& l) {
    l.file.files = {"%winsys%\\msvcr100.dll"};
    l.file.folders = {"%win%\\Logs\\Acme"};
    l.registry.hklm_keys = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DIFx\\DriverStore\\Acme"};
    l.registry.values = {
        "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls<Key>"
        "<Value>C:\\Program Files\\Acme\\msvcr100.dll<Value>"};
  });
  Open();
  struct Case {
    bool files, registry;
    std::vector<std::string> expected;
  };
  // The file setting governs the file and folder lines, and the registry setting governs the key
  // and value lines; with both off nothing is reported.
  const Case cases[] = {
      {true, true,
       {"protected File | \\\\PC32\\C$\\Windows\\System32\\msvcr100.dll",
        "protected Folder | \\\\PC32\\C$\\Windows\\Logs\\Acme",
        "protected Registry Key (HKLM) | SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DIFx\\DriverStore\\Acme",
        "protected Registry Value | SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls "
        "(C:\\Program Files\\Acme\\msvcr100.dll)"}},
      {false, true,
       {"protected Registry Key (HKLM) | SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DIFx\\DriverStore\\Acme",
        "protected Registry Value | SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls "
        "(C:\\Program Files\\Acme\\msvcr100.dll)"}},
      {true, false,
       {"protected File | \\\\PC32\\C$\\Windows\\System32\\msvcr100.dll",
        "protected Folder | \\\\PC32\\C$\\Windows\\Logs\\Acme"}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    // The report is cleared for each case; the protected items are never removed, so every case
    // sees the same items.
    report_.clear();
    settings_.SetFlag(SettingKey::kReportProtectedUninstallItemsForFileSystem, c.files);
    settings_.SetFlag(SettingKey::kReportProtectedUninstallItemsForRegistrySystem, c.registry);
    ASSERT_TRUE(Run("PC32", {"Acme"}).Continue);
    EXPECT_EQ(ProtectedLines(report_), c.expected) << c.files << c.registry;
  }
  EXPECT_TRUE(FileExists("PC32", "Windows\\System32\\msvcr100.dll"));
  EXPECT_TRUE(ValueExists("PC32", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls",
                          "C:\\Program Files\\Acme\\msvcr100.dll"));
}

TEST_F(UninstallTest, RefusedRemovalsAreAlwaysReported) {
  // With the filter off, the removal itself still refuses what would wreck
  // the host, and says so whatever the report settings are.
  Project("Acme", [](ProjectLists& l) {
    // The second line uses ".." to climb from the roaming AppData folder to Windows.
    l.file.folders = {"%programfiles%", "%appdata%\\..\\..\\..\\Windows"};
    // The trailing backslash leaves the key's last part empty, and the line is still refused as a
    // root of the registry.
    l.registry.hklm_keys = {"SOFTWARE", "SOFTWARE\\Wow6432Node\\"};
    // A value line must use the <Root><Key><Value> form; a bare name cannot be read.
    l.registry.values = {"AcmeTray"};
    l.registry.services = {"..\\AcmeSvc"};
  });
  // Protection and both report settings are off; the expected list below still holds every
  // refusal.
  settings_.SetFlag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem, false);
  settings_.SetFlag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem, false);
  settings_.SetFlag(SettingKey::kReportProtectedUninstallItemsForFileSystem, false);
  settings_.SetFlag(SettingKey::kReportProtectedUninstallItemsForRegistrySystem, false);
  Open();
  ASSERT_TRUE(Run("PC64", {"Acme"}).Continue);
  EXPECT_EQ(ProtectedLines(report_), (std::vector<std::string>{
      "protected Folder | Directory is a folder that Windows and every program share - Operation Refused -> "
      "\\\\PC64\\C$\\Program Files",
      "protected Folder | Path leaves the administrative share - Operation Refused -> "
      "\\\\PC64\\C$\\Users\\bob\\AppData\\Roaming\\..\\..\\..\\Windows",
      "protected Registry Key (HKLM) | Registry key is a root of the registry - Operation Refused -> SOFTWARE",
      "protected Registry Key (HKLM) | Registry key is a root of the registry - Operation Refused -> "
      "SOFTWARE\\Wow6432Node\\",
      "protected Registry Value | Registry value line cannot be read - Operation Refused -> AcmeTray",
      "protected Registry Service | Service name is not valid - Operation Refused -> ..\\AcmeSvc",
  }));
  // Nothing under the refused items was touched.
  EXPECT_TRUE(FileExists("PC64", "Program Files\\Acme\\a.exe"));
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Acme"));
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Acme"));
}

TEST_F(UninstallTest, OnlyTheHostsOwnShareAndOnlyTheLeadingSoftwareOfAKey) {
  // Loading refuses host-form lines; the item operations refuse them again
  // for any caller that did not come through a load.
  settings_.SetFlag(SettingKey::kTerminateRunningProcessesBeforeUninstall, false);
  Open();
  const std::string other = "\\\\PC64\\C$\\Program Files\\Acme\\a.exe";
  const std::string own = "\\\\PC32\\C$\\Program Files\\Acme\\data.db";
  // Called directly on an item path, not through a project load: PC32 is given a path on PC64's
  // share.
  ItemOutcome refused = RemoveFile(Host("PC32"), other);
  EXPECT_EQ(refused.Refused,
            "Path is not on this host's administrative share - Operation Refused -> " + other);
  EXPECT_TRUE(FileExists("PC64", "Program Files\\Acme\\a.exe"));
  // An empty Refused text means the removal went ahead.
  EXPECT_TRUE(RemoveFile(Host("PC32"), own).Refused.empty());
  EXPECT_FALSE(FileExists("PC32", "Program Files\\Acme\\data.db"));  // its own line goes

  refused = RemoveFile(Host("PC64"), own);
  EXPECT_EQ(refused.Refused,
            "Path is not on this host's administrative share - Operation Refused -> " + own);
  EXPECT_TRUE(RemoveFile(Host("PC64"), other).Refused.empty());
  EXPECT_FALSE(FileExists("PC64", "Program Files\\Acme\\a.exe"));
  // On the 64-bit host, removing the plain path also removes its (x86) counterpart.
  EXPECT_FALSE(FileExists("PC64", "Program Files (x86)\\Acme\\a.exe"));
  // No process holds PC32's data.db, so it was removed at once and nothing was scheduled.
  EXPECT_TRUE(Pending("PC32").empty());

  // The 32-bit view's form of the key rewrites its leading SOFTWARE only.
  Project("Acme", [](ProjectLists& l) { l.registry.hklm_keys = {"SOFTWARE\\Acme\\Software\\Plugins"}; });
  ASSERT_TRUE(Run("PC64", {"Acme"}).Continue);
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Acme\\Software\\Plugins"));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Acme\\Software\\Plugins"));
  // The form with Wow6432Node after the inner Software is not generated, so that key remains.
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Acme\\Software\\Wow6432Node\\Plugins"));
  // Only the named subkey goes; its sibling App under Acme stays.
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Acme\\App"));
}

TEST_F(UninstallTest, ServiceWithoutImagePathStays) {
  // NoImage has no ImagePath; Missing has no key at all.
  Project("Acme", [](ProjectLists& l) { l.registry.services = {"NoImage", "Missing"}; });
  Open();
  ASSERT_TRUE(Run("PC64", {"Acme"}).Continue);
  EXPECT_TRUE(KeyExists("PC64", "SYSTEM\\CurrentControlSet\\Services\\NoImage"));
  // AcmeSvc is not in the list, so its key stays.
  EXPECT_TRUE(KeyExists("PC64", "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc"));
}

TEST_F(UninstallTest, ServiceProgramGoesEvenWhenItsKeyIsAlsoAnHklmItem) {
  // The HKLM group runs before the services group and removes the key that
  // names the service's program.
  Project("Acme", [](ProjectLists& l) {
    l.registry.hklm_keys = {"SYSTEM\\CurrentControlSet\\Services\\AcmeSvc"};
    l.registry.services = {"AcmeSvc"};
  });
  Open();
  // Even though its key was already removed by the HKLM group, the service's program file still
  // goes.
  ASSERT_TRUE(Run("PC32", {"Acme"}).Continue);
  EXPECT_FALSE(KeyExists("PC32", "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc"));
  EXPECT_FALSE(FileExists("PC32", "Program Files\\Acme\\svc.exe"));
  // Only svc.exe goes, not the other files of its folder.
  EXPECT_TRUE(FileExists("PC32", "Program Files\\Acme\\a.exe"));
}

TEST_F(UninstallTest, StopBetweenItemsTouchesNoFurtherItem) {
  // The first file is protected and reported; the stop comes with that report.
  Project("Acme", [](ProjectLists& l) {
    l.file.files = {"%winsys%\\msvcr100.dll", "%programfiles%\\Acme\\a.exe"};
    l.registry.hklm_keys = {"SOFTWARE\\Acme"};
  });
  std::stop_source stop;
  report_.hook = [&](const std::string& what) {
    // Requests a stop as soon as a protected item is reported.
    if (what.rfind("protected ", 0) == 0) stop.request_stop();
  };
  Open();
  // The second project is never reached once the stop is seen.
  UninstallResult r = Run("PC32", {"Acme", "Other"}, stop.get_token());
  EXPECT_FALSE(r.Continue);
  // A stop ends the run with Continue false but records no error.
  EXPECT_EQ(r.LastError, "No Error");
  EXPECT_TRUE(FileExists("PC32", "Program Files\\Acme\\a.exe"));
  EXPECT_TRUE(KeyExists("PC32", "SOFTWARE\\Acme"));
  std::vector<std::string> lines = Lines(report_);
  ASSERT_FALSE(lines.empty());
  // The protected line is the last event, so nothing was reported after the stop.
  EXPECT_EQ(lines.back(), "protected File | \\\\PC32\\C$\\Windows\\System32\\msvcr100.dll");
}

// A hand-edited project line naming a computer's share instead of a folder
// variable: the project is not loaded, so nothing of it is removed from any
// host, not even its ordinary lines.
TEST_F(UninstallTest, AProjectHoldingAPathNotInVariableFormRemovesNothingOnAnyHost) {
  // A path on a computer's share, a drive path, and a variable that does not come first in the
  // line.
  for (const char* line : {"\\\\PC32\\C$\\Program Files\\Acme\\data.db", "C:\\Program Files\\Acme",
                           "%programfiles%\\Acme\\%win%"}) {
    SCOPED_TRACE(line);
    Project("Hostile", [&](ProjectLists& l) {
      l.file.files = {"%programfiles%\\Acme\\a.exe"};
      l.file.folders = {"%programfiles%\\Acme\\sub", line};
      l.registry.hklm_keys = {"SOFTWARE\\Acme"};
    });
    platform::lab::LabSnapshot before, after;
    // Taken before the lab is opened, so it shows the lab's state before any run.
    ASSERT_TRUE(platform::lab::SnapshotLab(lab_.path(), &before));
    Open();
    for (const char* host : {"PC64", "PC32"}) {
      report_.clear();
      UninstallResult r = Run(host, {"Hostile"});
      // A load failure ends the host's run with Continue false.
      EXPECT_FALSE(r.Continue);
      EXPECT_EQ(r.LastError, "Failed to Load Search Criteria Results");
      ASSERT_FALSE(report_.results().empty());
      EXPECT_EQ(report_.results().back().description, "FAILED TO LOAD SEARCH CRITERIA RESULTS");
    }
    // The lab is closed so every write is in its folder before the second snapshot.
    lab_.Close();
    ASSERT_TRUE(platform::lab::SnapshotLab(lab_.path(), &after));
    EXPECT_EQ(platform::lab::DiffSnapshots(before.lines, after.lines), std::vector<std::string>{});
  }
}

TEST_F(UninstallTest, ProjectsRunInOrderAndAMissingProjectStopsTheHost) {
  Project("First", [](ProjectLists& l) { l.file.files = {"%programfiles%\\Acme\\a.exe"}; });
  Project("Third", [](ProjectLists& l) { l.registry.hklm_keys = {"SOFTWARE\\Acme"}; });
  // One operating system line replaces the two connection lines; it is reported at the start of
  // each project.
  connection_ = {"INSTALLED OPERATING SYSTEM IS WINDOWS 7 X32"};
  Open();
  // First runs, Gone fails to load, and Third is never started.
  UninstallResult r = Run("PC32", {"First", "Gone", "Third"});
  EXPECT_FALSE(r.Continue);
  EXPECT_EQ(r.LastError, "Failed to Load Search Criteria Results");
  std::vector<std::string> rows;
  for (const ResultRow& row : report_.results()) rows.push_back(row.description + " | " + row.name);
  EXPECT_EQ(rows, (std::vector<std::string>{
      "INSTALLED OPERATING SYSTEM IS WINDOWS 7 X32 | FIRST",
      "REMOTE UNINSTALL STARTED | FIRST",
      "TERMINATE RUNNING PROCESSES BEFORE UNINSTALL | FIRST",
      "REMOVING 1 FILES | FIRST",
      "REMOTE UNINSTALL COMPLETED | FIRST",
      "INSTALLED OPERATING SYSTEM IS WINDOWS 7 X32 | GONE",
      "REMOTE UNINSTALL STARTED | GONE",
      "FAILED TO LOAD SEARCH CRITERIA RESULTS | GONE",
  }));
  // The failing row carries the failure image and the status FAILED.
  EXPECT_EQ(report_.results().back().image_index, kImageFailure);
  EXPECT_EQ(report_.results().back().status, "FAILED");
  // Third's key is still there because the host stopped at Gone.
  EXPECT_TRUE(KeyExists("PC32", "SOFTWARE\\Acme"));

  // The three projects, each announced with the connection lines.
  report_.clear();
  // Once Gone exists, all three projects run.
  Project("Gone", [](ProjectLists& l) { l.file.folders = {"%programfiles%\\Acme\\sub"}; });
  ASSERT_TRUE(Run("PC32", {"First", "Gone", "Third"}).Continue);
  int connection_rows = 0;
  for (const ResultRow& row : report_.results()) {
    connection_rows += row.description == "INSTALLED OPERATING SYSTEM IS WINDOWS 7 X32";
  }
  // One operating system row for each of the three projects.
  EXPECT_EQ(connection_rows, 3);
  EXPECT_FALSE(KeyExists("PC32", "SOFTWARE\\Acme"));
  EXPECT_FALSE(FileExists("PC32", "Program Files\\Acme\\sub"));
}

// The folders and keys a product's items leave empty go after them: its
// vendor's folder (in both program files folders), the menu folder of its
// shortcut, its vendor key in both views. A parent that still holds
// something, a folder of Windows, a record folder and a Windows key stay even
// when empty.
TEST_F(UninstallTest, ContainersTheProductLeavesEmptyGoAfterIt) {
  lab_.File("PC64", "Program Files/Vendor/Widget/w.exe");
  lab_.File("PC64", "Program Files (x86)/Vendor/Widget/w.exe");
  lab_.File("PC64", "Users/bob/AppData/Roaming/Acme/Widget.lnk");
  // A Windows folder that stays even when empty.
  lab_.File("PC64", "Windows/Installer/$PatchCache$/Managed/ABC/p.msp");
  lab_.File("PC64", "Users/bob/AppData/Roaming/Shared/keep.txt");
  // Shared also holds keep.txt, so it is not emptied by removing Widget.
  lab_.File("PC64", "Users/bob/AppData/Roaming/Shared/Widget/w.db");
  // An empty folder in the roaming AppData folder that is a removal target.
  lab_.Dir("PC64", "Users/bob/AppData/Roaming/Widget");
  lab_.Software("PC64", RegKey(Hklm("SOFTWARE\\Vendor\\Widget"), {{"v", "1"}}) +
                            RegKey(Hklm("SOFTWARE\\Wow6432Node\\Vendor\\Widget"), {{"v", "1"}}) +
                            RegKey(Hklm("SOFTWARE\\Classes\\Installer\\UpgradeCodes\\ABC"), {{"v", "1"}}) +
                            RegKey(Hklm("SOFTWARE\\Valued\\Widget"), {{"v", "1"}}) +
                            RegKey(Hklm("SOFTWARE\\Valued"), {{"Keep", "1"}}));
  Open();
  ProjectLists lists;
  lists.file.folders.Assign({"%programfiles%\\Vendor\\Widget", "%win%\\Installer\\$PatchCache$\\Managed\\ABC",
                             "%appdata%\\Shared\\Widget", "%appdata%\\Widget"});
  lists.file.files.Assign({"%appdata%\\Acme\\Widget.lnk"});
  lists.registry.hklm_keys.Assign({"SOFTWARE\\Vendor\\Widget", "SOFTWARE\\Classes\\Installer\\UpgradeCodes\\ABC",
                                   "SOFTWARE\\Valued\\Widget"});
  UninstallHost host = Host("PC64");
  // Items are removed directly, then RemoveEmptiedParents works from the same lists.
  for (const std::string& f : lists.file.folders) RemoveFolder(host, f);
  for (const std::string& f : lists.file.files) RemoveFile(host, f);
  for (const std::string& k : lists.registry.hklm_keys) RemoveRegistryKey(host, RegRoot::kLocalMachine, k);
  // The (x86) copy of Widget was already removed as a variant.
  ASSERT_FALSE(FileExists("PC64", "Program Files (x86)\\Vendor\\Widget"));

  RemoveEmptiedParents(host, lists);

  // Vendor is emptied in both program files folders, and the shortcut's folder is emptied too.
  for (const char* gone : {"Program Files\\Vendor", "Program Files (x86)\\Vendor",
                           "Users\\bob\\AppData\\Roaming\\Acme"}) {
    EXPECT_FALSE(FileExists("PC64", gone)) << gone;
  }
  for (const char* kept : {"Program Files\\Acme\\svc.exe", "Windows\\Installer\\$PatchCache$\\Managed",
                           "Users\\bob\\AppData\\Roaming\\Shared\\keep.txt", "Users\\bob\\AppData\\Roaming"}) {
    EXPECT_TRUE(FileExists("PC64", kept)) << kept;
  }
  // The Vendor key goes in both views.
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Vendor"));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Wow6432Node\\Vendor"));
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Classes\\Installer\\UpgradeCodes"));
  // Valued stays because it still holds Keep.
  EXPECT_TRUE(KeyExists("PC64", "SOFTWARE\\Valued"));
}

// Users who are not logged on lose their copy of the per-user items too: the
// files below their profile folder and the keys and values of their hive,
// which is loaded for it and unloaded after. A profile list entry naming a
// folder outside the profiles folder is not followed.
TEST_F(UninstallTest, UsersWhoAreNotLoggedOnLoseTheirPerUserItems) {
  // A second user in the profile list, without a logged-on entry in the lab's user list.
  const std::string alice = "S-1-5-21-1-2-3-1002";
  const std::string profiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
  lab_.Software("PC64", RegKey(Hklm(profiles + kSid), {{"ProfileImagePath", "C:\\Users\\bob"}}) +
                            RegKey(Hklm(profiles + alice), {{"ProfileImagePath", "C:\\Users\\alice"}}) +
                            RegKey(Hklm(profiles + "S-1-5-21-1-2-3-1003"), {{"ProfileImagePath", "C:\\Program Files"}}));
  lab_.File("PC64", "Users/alice/AppData/Roaming/Acme/settings.ini");
  // This file exists only to show that the entry pointing at Program Files is ignored.
  lab_.File("PC64", "Program Files/AppData/Roaming/Acme/keep.txt");
  lab_.File("PC64", "Users/alice/NTUSER.DAT",
            "Windows Registry Editor Version 5.00\r\n\r\n" +
                RegKey("HKEY_CURRENT_USER\\Software\\Acme\\Widget", {{"v", "1"}}) +
                RegKey("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       {{"AcmeTray", "1"}, {"Keep", "1"}}));
  Open();
  ProjectLists lists;
  lists.file.folders.Assign({"%appdata%\\Acme"});
  lists.registry.hkcu_keys.Assign({"Software\\Acme\\Widget"});
  lists.registry.values.Assign(
      {*FormatRegistryValueLine("HKEY_CURRENT_USER", "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "AcmeTray")});

  RemoveForOtherUsers(Host("PC64"), lists, report_);

  EXPECT_FALSE(FileExists("PC64", "Users\\alice\\AppData\\Roaming\\Acme"));
  // Only the Acme folder goes; the roaming folder holding it stays.
  EXPECT_TRUE(FileExists("PC64", "Users\\alice\\AppData\\Roaming"));
  EXPECT_TRUE(FileExists("PC64", "Program Files\\AppData\\Roaming\\Acme\\keep.txt"));
  EXPECT_TRUE(ProtectedLines(report_).empty());
  // The hive is unloaded again; loaded once more it shows what went.
  EXPECT_FALSE(remote::RegistryKeyExists(*platform_, kCtx, "PC64", "Software", alice, RegRoot::kCurrentUser, false));
  // The hive is loaded here only to inspect it, and unloaded again at the end.
  ASSERT_TRUE(remote::LoadUserHive(*platform_, kCtx, "PC64", "C:\\Users\\alice\\NTUSER.DAT", alice));
  EXPECT_FALSE(remote::RegistryKeyExists(*platform_, kCtx, "PC64", "Software\\Acme", alice, RegRoot::kCurrentUser, false));
  EXPECT_FALSE(remote::RegistryValueExists(*platform_, kCtx, "PC64", "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                           "AcmeTray", RegRoot::kCurrentUser, false, alice));
  EXPECT_TRUE(remote::RegistryValueExists(*platform_, kCtx, "PC64", "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                          "Keep", RegRoot::kCurrentUser, false, alice));
  EXPECT_TRUE(remote::UnloadUserHive(*platform_, kCtx, "PC64", alice));
}

// A Windows Installer product loses this host's cached package and patch
// (whatever their names here) and its values among the shared component and
// upgrade code keys; a key another product still names keeps that value, and
// a package path outside the Installer folder is not followed.
TEST_F(UninstallTest, InstallerProductLosesItsPackagesAndItsComponentValues) {
  // The same 32-character product code names values in the component and upgrade code keys below.
  const std::string code = "0123456789ABCDEF0123456789ABCDEF";
  const std::string other = "FEDCBA9876543210FEDCBA9876543210";
  const std::string data = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\";
  lab_.Software("PC64",
                RegKey(Hklm(data + "Products\\" + code + "\\InstallProperties"),
                       {{"LocalPackage", "C:\\Windows\\Installer\\1a2b.msi"}}) +
                    RegKey(Hklm(data + "Products\\" + code + "\\Patches\\AAAA0000AAAA0000AAAA0000AAAA0000")) +
                    RegKey(Hklm(data + "Patches\\AAAA0000AAAA0000AAAA0000AAAA0000"),
                           {{"LocalPackage", "C:\\Users\\bob\\keep.msp"}}) +
                    RegKey(Hklm(data + "Components\\C1"), {{code, "C:\\Program Files\\Acme\\a.exe"}}) +
                    RegKey(Hklm(data + "Components\\C2"), {{code, "x"}, {other, "y"}}) +
                    RegKey(Hklm("SOFTWARE\\Classes\\Installer\\UpgradeCodes\\U1"), {{code, ""}}) +
                    RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\U1"),
                           {{code, ""}}));
  lab_.File("PC64", "Windows/Installer/1a2b.msi");
  // An unrelated package in the Installer folder stays.
  lab_.File("PC64", "Windows/Installer/9z.msi");
  lab_.File("PC64", "Users/bob/keep.msp");
  Open();
  ProjectLists lists;
  // Only the product's key is listed; the packages and component values are found from it.
  lists.registry.hklm_keys.Assign({data + "Products\\" + code});

  RemoveInstallerRegistration(Host("PC64"), lists, report_);

  EXPECT_FALSE(FileExists("PC64", "Windows\\Installer\\1a2b.msi"));
  EXPECT_TRUE(FileExists("PC64", "Windows\\Installer\\9z.msi"));
  EXPECT_TRUE(FileExists("PC64", "Users\\bob\\keep.msp"));
  EXPECT_FALSE(KeyExists("PC64", data + "Components\\C1"));
  EXPECT_FALSE(ValueExists("PC64", data + "Components\\C2", code));
  EXPECT_TRUE(ValueExists("PC64", data + "Components\\C2", other));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Classes\\Installer\\UpgradeCodes\\U1"));
  EXPECT_FALSE(KeyExists("PC64", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\U1"));
  EXPECT_TRUE(KeyExists("PC64", data + "Products\\" + code));  // the project's own key goes with the project's keys
  EXPECT_TRUE(ProtectedLines(report_).empty());
}


// An item whose removal throws gets a failed row with the error's text and
// fails the host; the items after it, and the next project, still go, and
// no project with a failed item is reported completed.
TEST_F(UninstallTest, AnItemWhoseRemovalThrowsFailsTheHostButNotTheOtherItems) {
  Project("Acme", [](ProjectLists& l) {
    l.file.files = {"%programfiles%\\Acme\\a.exe", "%programfiles%\\Acme\\data.db"};
    l.registry.hklm_keys = {"SOFTWARE\\Acme"};
  });
  Project("Next", [](ProjectLists& l) { l.file.folders = {"%programfiles%\\Acme\\sub"}; });
  Open();
  // Wraps the platform so that any operation on a.exe throws; the expected rows show the error's
  // text, "disk on fire".
  quorvane::testing::ThrowingFiles throwing(*platform_, "a.exe");
  // The wrapper lives on this test's stack, and every call made by Run goes through it.
  platform_ = &throwing;
  UninstallResult r = Run("PC32", {"Acme", "Next"});
  // The run continues to the next project but ends with kItemRemovalFailedError as its last error.
  EXPECT_TRUE(r.Continue);
  EXPECT_EQ(r.LastError, kItemRemovalFailedError);
  std::vector<std::string> rows;
  for (const ResultRow& row : report_.results())
    rows.push_back(row.status + " | " + row.description + " | " + row.name);
  // The failed row names the item as written in the project and carries the exception's text. ACME
  // has no COMPLETED row, while NEXT has one.
  EXPECT_EQ(rows, (std::vector<std::string>{
      "SUCCESS | FILE SYSTEM CONNECTED | ACME",
      "SUCCESS | REGISTRY SYSTEM CONNECTED | ACME",
      "SUCCESS | REMOTE UNINSTALL STARTED | ACME",
      "SUCCESS | TERMINATE RUNNING PROCESSES BEFORE UNINSTALL | ACME",
      "SUCCESS | REMOVING 2 FILES | ACME",
      "FAILED | FAILED TO REMOVE File %programfiles%\\Acme\\a.exe | UNEXPECTED ERROR | disk on fire | ACME",
      "SUCCESS | REMOVING 1 HKLM REGISTRY ENTRIES | ACME",
      "SUCCESS | FILE SYSTEM CONNECTED | NEXT",
      "SUCCESS | REGISTRY SYSTEM CONNECTED | NEXT",
      "SUCCESS | REMOTE UNINSTALL STARTED | NEXT",
      "SUCCESS | TERMINATE RUNNING PROCESSES BEFORE UNINSTALL | NEXT",
      "SUCCESS | REMOVING 1 FOLDERS | NEXT",
      "SUCCESS | REMOTE UNINSTALL COMPLETED | NEXT",
  }));
  EXPECT_TRUE(FileExists("PC32", "Program Files\\Acme\\a.exe"));
  // The file and the key after the failed item were still removed.
  EXPECT_FALSE(FileExists("PC32", "Program Files\\Acme\\data.db"));
  EXPECT_FALSE(KeyExists("PC32", "SOFTWARE\\Acme"));
  EXPECT_FALSE(FileExists("PC32", "Program Files\\Acme\\sub"));
}

}  // namespace
}  // namespace quorvane
