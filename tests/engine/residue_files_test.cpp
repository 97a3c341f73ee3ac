// Leftovers a product's names and folders do not give away: links read for
// their targets, modules and Documents folders its keys name, folders that
// empty only at the next restart, and other users' profiles and hives.
#include "engine/residue_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/temp_dir.h"
#include "engine/remote_task.h"
#include "engine/shell_link.h"
#include "shell_link_bytes.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/generator_internal.h"
#include "remote/host_lab.h"
#include "remote/removal.h"
#include "remote/user_hive.h"
#include "storage/registry_value_line.h"
#include "support/text.h"

namespace quorvane {
namespace {

using platform::RegRoot;
using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::Link;
using quorvane::testing::RegKey;

constexpr char kSid[] = "S-1-5-21-1-2-3-1001";
constexpr char kAlice[] = "S-1-5-21-1-2-3-1002";
const platform::CallContext kCtx;

TEST(ShellLinkTest, TargetsAreReadAndConfinedToTheirDrive) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> targets;
  };
  const std::string folder = "C:\\Users\\bob\\Start Menu\\Programs\\Contoso";
  const std::vector<Case> cases = {
      {"full path", Link("C:\\Program Files\\Contoso\\console.exe"), {"C:\\Program Files\\Contoso\\console.exe"}},
      {"ansi strings", Link("C:\\App\\a.exe", "", false), {"C:\\App\\a.exe"}},
      {"relative to the link", Link("..\\..\\..\\..\\..\\Program Files\\Contoso\\c.exe"),
       {"C:\\Program Files\\Contoso\\c.exe"}},
      {"climbing above the drive", Link("..\\..\\..\\..\\..\\..\\..\\..\\x.exe"), {}},
      {"link info and relative path", Link("C:\\Tools\\t.exe", "C:\\Tools\\t.exe"), {"C:\\Tools\\t.exe"}},
      {"another device", Link("\\\\?\\GLOBALROOT\\x.exe"), {}},
  };
  for (const Case& c : cases) {
    std::optional<ShellLinkPaths> link = ParseShellLink(c.bytes);
    ASSERT_TRUE(link) << c.name;
    EXPECT_EQ(ShellLinkTargets(*link, folder, {}), c.targets) << c.name;
  }
  // Damage: never a link, or a link whose strings stop where the bytes do.
  const std::string good = Link("C:\\App\\a.exe");
  EXPECT_FALSE(ParseShellLink(good.substr(0, 40)));
  EXPECT_FALSE(ParseShellLink("not a link at all, but long enough to hold a header of seventy-six bytes....."));
  std::optional<ShellLinkPaths> cut = ParseShellLink(good.substr(0, good.size() - 10));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->relative_path.empty());
  std::string lying = Link("C:\\App\\a.exe", "C:\\App\\a.exe");
  lying[76] = '\x7F';  // link info size beyond the bytes
  lying[77] = '\x7F';
  EXPECT_FALSE(ParseShellLink(lying));
  EXPECT_FALSE(ParseShellLink(std::string(kMaxShellLinkBytes + 1, 'L')));
}

class ResidueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_.Network({"PC64"});
    lab_.Host("PC64", R"({"arch": "x64",
        "users": [{"sid": "S-1-5-21-1-2-3-1001", "name": "bob", "domain": "CORP",
                   "profile": "C:\\Users\\bob", "logged_on": true},
                  {"sid": "S-1-5-21-1-2-3-1002", "name": "alice", "domain": "CORP",
                   "profile": "C:\\Users\\alice", "logged_on": false}]})");
    const std::string profiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    software_ = RegKey(Hklm(profiles + kSid), {{"ProfileImagePath", "C:\\Users\\bob"}}) +
                RegKey(Hklm(profiles + kAlice), {{"ProfileImagePath", "C:\\Users\\alice"}});
    lab_.System("PC64", RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Session Manager")));
    lab_.File("PC64", "Users/bob/NTUSER.DAT", "Windows Registry Editor Version 5.00\r\n\r\n");
    folders_ = quorvane::testing::BobFolders("PC64", true);
    using F = remote::FolderField;
    auto& t = folders_.Target;
    t.Folder(F::kWinSys64) = "\\\\PC64\\C$\\Windows\\SysWOW64";
    t.Folder(F::kPersonal) = "\\\\PC64\\C$\\Users\\bob\\Documents";
    t.Folder(F::kCommonDocuments) = "\\\\PC64\\C$\\Users\\Public\\Documents";
    t.Folder(F::kPrograms) = "\\\\PC64\\C$\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    t.ProfileName = "bob";
  }

  void Open() {
    lab_.Software("PC64", software_);
    platform_ = &lab_.Open();
  }
  std::vector<std::string> Snapshot() {
    lab_.Close();
    platform::lab::LabSnapshot snap;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab_.path(), &snap).ok());
    platform_ = &lab_.Open();
    return snap.lines;
  }
  SearchHost Search(std::stop_token stop = {}) {
    return SearchHost{*platform_, stop, "CORP", "PC64", folders_, true, kSid, "bob", settings_, filter_};
  }
  UninstallHost Uninstall(std::stop_token stop = {}) {
    return UninstallHost{*platform_, stop, "CORP", "PC64", folders_, kSid, "bob", true, settings_, filter_};
  }
  bool Exists(const std::string& rel) {
    uint32_t a;
    return platform_->Files().GetAttributes(kCtx, "\\\\PC64\\C$\\" + rel, &a) == 0;
  }
  bool AliceLoaded() {
    platform::RegKeyPtr users, key;
    return platform_->Registry().ConnectRegistry(kCtx, "PC64", RegRoot::kUsers, &users) == 0 &&
           users->OpenKey(kCtx, kAlice, win::KEY_READ, &key) == 0;
  }

  HostLab lab_;
  std::string software_;
  quorvane::testing::TempDir storage_;
  TSettings settings_{storage_.path().string()};
  TProtectionFilter filter_{settings_};
  platform::IPlatform* platform_ = nullptr;
  remote::FolderVariables folders_;
  RecordingReport report_;
};

// Only links that lead to the product are taken; a sibling's link, a link to
// a Windows program and a damaged link stay, and no target is ever taken.
TEST_F(ResidueTest, LinksAreTakenOnlyWhenTheirTargetIsTheProducts) {
  const std::string menu = "Users/bob/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/";
  lab_.File("PC64", menu + "Contoso/Backup Console.lnk", Link("C:\\Program Files\\Contoso\\Backup\\console.exe"));
  lab_.File("PC64", menu + "Contoso/Reports.lnk", Link("C:\\Program Files\\Contoso\\Reports\\rep.exe"));
  lab_.File("PC64", menu + "Notepad.lnk", Link("C:\\Windows\\notepad.exe"));
  lab_.File("PC64", menu + "Broken.lnk", "L\0\0\0garbage");
  Open();
  const std::string base = "\\\\PC64\\C$\\" + ReplaceAllNoCase(menu, "/", "\\");
  const std::vector<std::string> links = {base + "Contoso\\Backup Console.lnk", base + "Contoso\\Reports.lnk",
                                          base + "Notepad.lnk", base + "Broken.lnk"};
  std::vector<std::string> asked;
  const auto taken = ProductLinks(Search(), links, [&](const std::string& target) {
    asked.push_back(target);
    return StartsWithNoCase(target, "\\\\PC64\\C$\\Program Files\\Contoso\\Backup\\");
  });
  EXPECT_EQ(taken, std::vector<std::string>{links[0]});
  EXPECT_EQ(asked, (std::vector<std::string>{"\\\\PC64\\C$\\Program Files\\Contoso\\Backup\\console.exe",
                                             "\\\\PC64\\C$\\Program Files\\Contoso\\Reports\\rep.exe",
                                             "\\\\PC64\\C$\\Windows\\notepad.exe"}));
}

// The product's keys name its hook in System32, its folder in Documents and a
// data file in its vendor's folder: the hook is taken because its own version
// resource names the product (a runtime the same key names, carrying another
// maker's name, stays); the data file because no other key of the vendor
// names it (a file another of its products names stays, as does one outside
// the vendor's folder).
TEST_F(ResidueTest, ModulesAndDocumentsFoldersTheProductsKeysName) {
  namespace lg = platform::labgen;
  lab_.File("PC64", "Windows/System32/litwhook.dll",
            lg::MakePeFile(true, true, "litwhook.dll", "Litware", "Litware Keyboard Hook", "1.0.0.0", "Litware Notes"));
  lab_.File("PC64", "Windows/System32/msvcr100.dll",
            lg::MakePeFile(true, true, "msvcr100.dll", "Microsoft", "C Runtime", "10.0.0.0", "Visual C++"));
  lab_.Dir("PC64", "Users/bob/Documents/Litware Notes");
  lab_.Dir("PC64", "Users/bob/Documents/Orbit");
  lab_.Dir("PC64", "Users/bob/Documents/Taxes");
  software_ += RegKey(Hklm("SOFTWARE\\Litware\\Notes"), {{"Hook", "%SystemRoot%\\System32\\litwhook.dll"},
                                                          {"Runtime", "C:\\Windows\\System32\\msvcr100.dll"},
                                                          {"Inbox", "\"C:\\Users\\bob\\Documents\\Orbit\\in\" -x"},
                                                          {"License", "C:\\ProgramData\\Litware\\license.key"},
                                                          {"Shared", "C:\\ProgramData\\Litware\\shared.key"},
                                                          {"Elsewhere", "C:\\ProgramData\\Other\\x.key"},
                                                          {"Mine", "C:\\ProgramData\\Litware\\user.key"}}) +
               RegKey(Hklm("SOFTWARE\\Wow6432Node\\Litware\\Mail"), {{"Keys", "C:\\ProgramData\\Litware\\shared.key"}});
  lab_.File("PC64", "Users/bob/NTUSER.DAT",
            "Windows Registry Editor Version 5.00\r\n\r\n" +
                RegKey("HKEY_CURRENT_USER\\Software\\Litware\\Mail", {{"Keys", "C:\\ProgramData\\Litware\\user.key"}}));
  for (const char* f : {"ProgramData/Litware/license.key", "ProgramData/Litware/shared.key", "ProgramData/Other/x.key",
                        "ProgramData/Litware/user.key"}) {
    lab_.File("PC64", f);
  }
  folders_.Target.Folder(remote::FolderField::kCommonAppData) = "\\\\PC64\\C$\\ProgramData";
  Open();
  ProjectLists lists;
  lists.registry.hklm_keys.Assign({"SOFTWARE\\Litware\\Notes"});
  SearchProgress progress(nullptr, -1);
  AddItemsNamedByProductKeys(Search(), {"litware notes"}, {}, lists, progress);
  EXPECT_EQ(lists.file.files.Lines(),
            (std::vector<std::string>{"%winsys%\\litwhook.dll", "%commonappdata%\\Litware\\license.key"}));
  std::vector<std::string> folders = lists.file.folders.Lines();
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"%personal%\\Litware Notes", "%personal%\\Orbit"}));
}

// A 32-bit program's module found right in one system folder is removed by
// name from where this host keeps such modules; nothing else there goes.
TEST_F(ResidueTest, SystemFolderModulesGoFromWhereThisHostKeepsThem) {
  for (const char* f : {"Windows/System32/hook.dll", "Windows/SysWOW64/hook.dll", "Windows/SysWOW64/other.dll",
                        "Windows/System32/drivers/hook.dll", "Windows/System32/wow.dll"}) {
    lab_.File("PC64", f);
  }
  Open();
  const std::vector<std::string> before = Snapshot();
  UninstallHost host = Uninstall();
  RemoveFile(host, "%winsys%\\hook.dll");
  host.HostIs64Bit = false;  // as a 32-bit host reads a line found in SysWOW64
  RemoveFile(host, "%winsys64%\\wow.dll");
  EXPECT_EQ(platform::lab::DiffSnapshots(before, Snapshot()),
            (std::vector<std::string>{"- PC64 FILE \\\\PC64\\C$\\Windows\\SysWOW64\\hook.dll",
                                      "- PC64 FILE \\\\PC64\\C$\\Windows\\System32\\hook.dll",
                                      "- PC64 FILE \\\\PC64\\C$\\Windows\\System32\\wow.dll"}));
}

// The bootstrapper's package copy goes with the product's installer
// registration: only the folder its own code names, right in Package Cache.
TEST_F(ResidueTest, PackageCacheFolderNamedByTheProductCodeGoes) {
  const std::string packed = "39E51DB80A850E951AF340B3EBA82847";  // {8BD15E93-58A0-59E0-A13F-043BBE8A8274}
  const std::string products =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";
  const std::string cache = "ProgramData/Package Cache/";
  lab_.File("PC64", cache + "{8BD15E93-58A0-59E0-A13F-043BBE8A8274}v4.2.0/Fabrikam.msi");
  lab_.File("PC64", cache + "{11111111-58A0-59E0-A13F-043BBE8A8274}v1.0/Other.msi");
  lab_.File("PC64", "ProgramData/Sources/{8BD15E93-58A0-59E0-A13F-043BBE8A8274}/setup.msi");
  software_ += RegKey(Hklm(products + packed + "\\InstallProperties"),
                      {{"InstallSource", "C:\\ProgramData\\Package Cache\\{8BD15E93-58A0-59E0-A13F-043BBE8A8274}v4.2.0\\"}});
  folders_.Target.Folder(remote::FolderField::kCommonAppData) = "\\\\PC64\\C$\\ProgramData";
  Open();
  const std::vector<std::string> before = Snapshot();
  ProjectLists lists;
  lists.registry.hklm_keys.Assign({products + packed});
  RemoveInstallerRegistration(Uninstall(), lists, report_);
  // A source outside the cache, even when named by the code, stays.
  RemovePackageCacheFolder(Uninstall(), packed, "C:\\ProgramData\\Sources\\{8BD15E93-58A0-59E0-A13F-043BBE8A8274}",
                           report_);
  EXPECT_EQ(platform::lab::DiffSnapshots(before, Snapshot()),
            (std::vector<std::string>{
                "- PC64 FILE \\\\PC64\\C$\\ProgramData\\Package Cache\\{8BD15E93-58A0-59E0-A13F-043BBE8A8274}v4.2.0\\Fabrikam.msi",
                "- PC64 FOLDER \\\\PC64\\C$\\ProgramData\\Package Cache\\{8BD15E93-58A0-59E0-A13F-043BBE8A8274}v4.2.0"}));
}

// A Documents folder goes only while it holds none of the user's files, in
// the logged-on user's profile and in another's; what stays is reported.
TEST_F(ResidueTest, DocumentsFoldersHoldingTheUsersFilesStay) {
  lab_.Dir("PC64", "Users/bob/Documents/Orbit/cache");
  lab_.File("PC64", "Users/bob/Documents/Acme/plan.awg");
  lab_.File("PC64", "Users/alice/Documents/Acme/q3.awg");
  lab_.Dir("PC64", "Users/alice/Documents/Orbit");
  Open();
  const std::vector<std::string> before = Snapshot();
  const UninstallHost host = Uninstall();
  EXPECT_TRUE(RemoveFolder(host, "%personal%\\Orbit").Refused.empty());
  EXPECT_EQ(RemoveFolder(host, "%personal%\\Acme").Refused,
            std::string(kUserDataLeftText) + "\\\\PC64\\C$\\Users\\bob\\Documents\\Acme");
  EXPECT_EQ(RemoveFolder(host, "\\\\PC64\\C$\\Users\\alice\\Documents\\Acme").Refused,
            std::string(kUserDataLeftText) + "\\\\PC64\\C$\\Users\\alice\\Documents\\Acme");
  EXPECT_TRUE(RemoveFolder(host, "\\\\PC64\\C$\\Users\\alice\\Documents\\Orbit").Refused.empty());
  const std::vector<std::string> diff = platform::lab::DiffSnapshots(before, Snapshot());
  EXPECT_EQ(diff, (std::vector<std::string>{"- PC64 FOLDER \\\\PC64\\C$\\Users\\alice\\Documents\\Orbit",
                                            "- PC64 FOLDER \\\\PC64\\C$\\Users\\bob\\Documents\\Orbit",
                                            "- PC64 FOLDER \\\\PC64\\C$\\Users\\bob\\Documents\\Orbit\\cache"}));
}

// A folder whose files go only at the next restart is handed to the same
// boot-time removal, after them; a folder that still holds another file is not.
TEST_F(ResidueTest, FolderOfFilesRemovedAtRestartGoesAfterThem) {
  lab_.Host("PC64", R"({"arch": "x64",
      "users": [{"sid": "S-1-5-21-1-2-3-1001", "name": "bob", "domain": "CORP",
                 "profile": "C:\\Users\\bob", "logged_on": true}],
      "processes": [{"pid": 700, "name": "svc.exe", "path": "C:\\x\\svc.exe",
                     "open_files": ["C:\\ProgramData\\Acme\\widget.db", "C:\\ProgramData\\Shared\\acme.db"]}]})");
  lab_.File("PC64", "ProgramData/Acme/widget.db");
  lab_.File("PC64", "ProgramData/Shared/acme.db");
  lab_.File("PC64", "ProgramData/Shared/other.db");
  folders_.Target.Folder(remote::FolderField::kCommonAppData) = "\\\\PC64\\C$\\ProgramData";
  Open();
  ProjectLists lists;
  lists.file.files.Assign({"%commonappdata%\\Acme\\widget.db", "%commonappdata%\\Shared\\acme.db"});
  const UninstallHost host = Uninstall();
  for (const std::string& f : lists.file.files) RemoveFile(host, f);
  RemoveEmptiedParents(host, lists);

  platform::RegKeyPtr root, key;
  ASSERT_EQ(platform_->Registry().ConnectRegistry(kCtx, "PC64", RegRoot::kLocalMachine, &root), 0u);
  ASSERT_EQ(root->OpenKey(kCtx, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", win::KEY_READ, &key), 0u);
  platform::RegValue v;
  ASSERT_EQ(key->QueryValue(kCtx, "PendingFileRenameOperations", &v), 0u);
  std::vector<std::pair<std::string, std::string>> pairs;
  ASSERT_TRUE(remote::ParsePendingRenames(v.data, &pairs));
  std::vector<std::string> sources;
  for (const auto& [source, target] : pairs) sources.push_back(source);
  EXPECT_EQ(sources, (std::vector<std::string>{"\\??\\C:\\ProgramData\\Acme\\widget.db",
                                               "\\??\\C:\\ProgramData\\Shared\\acme.db",
                                               "\\??\\C:\\ProgramData\\Acme"}));
}

// A per-user install that lives only in a user who is not logged on is found
// in that user's hive and profile and stored like the logged-on user's
// items; the hive is unloaded again and nothing on the host changes.
TEST_F(ResidueTest, OtherUsersHivesAndProfilesAreSearched) {
  lab_.File("PC64", "Users/alice/AppData/Roaming/Northwind/Viewer/viewer.cfg");
  lab_.File("PC64", "Users/alice/AppData/Roaming/Other/keep.cfg");
  lab_.File("PC64", "Users/alice/NTUSER.DAT",
            "Windows Registry Editor Version 5.00\r\n\r\n" +
                RegKey("HKEY_CURRENT_USER\\Software\\Northwind\\Viewer", {{"v", "1"}}) +
                RegKey("HKEY_CURRENT_USER\\Software\\Other", {{"v", "1"}}));
  Open();
  const std::vector<std::string> before = Snapshot();
  std::vector<std::string> searched;
  ProjectLists lists;
  SearchProgress progress(nullptr, -1);
  SearchOtherUsers(
      Search(),
      [&](const SearchHost& user, ProjectLists& found) {
        searched.push_back(user.UserSid + " " + user.FolderVariables.Target.Folder(remote::FolderField::kAppData));
        EXPECT_TRUE(AliceLoaded());
        EXPECT_FALSE(user.Settings.Flag(SettingKey::kSearchHKLMRegistry));
        EXPECT_FALSE(user.Settings.Flag(SettingKey::kFileSystemProgramFilesDir));
        found.file.files.Add("%appdata%\\Northwind\\Viewer\\viewer.cfg");
        found.registry.hkcu_keys.Add("Software\\Northwind\\Viewer");
        found.registry.hklm_keys.Add("SOFTWARE\\Never");
      },
      lists, progress);
  EXPECT_EQ(searched, std::vector<std::string>{std::string(kAlice) + " \\\\PC64\\C$\\Users\\alice\\AppData\\Roaming"});
  EXPECT_EQ(lists.file.files.Lines(), std::vector<std::string>{"%appdata%\\Northwind\\Viewer\\viewer.cfg"});
  EXPECT_EQ(lists.registry.hkcu_keys.Lines(), std::vector<std::string>{"Software\\Northwind\\Viewer"});
  EXPECT_TRUE(lists.registry.hklm_keys.IsEmpty());
  EXPECT_FALSE(AliceLoaded());
  EXPECT_EQ(platform::lab::DiffSnapshots(before, Snapshot()), std::vector<std::string>{});
}

// The same through the real search halves: a per-user install only alice
// has is found in her profile and hive; bob's own files are not searched
// twice, and alice's unrelated items stay out.
TEST_F(ResidueTest, PerUserInstallOfAnotherUserIsFoundByTheRealSearch) {
  lab_.File("PC64", "Users/alice/AppData/Roaming/Northwind/Viewer/nwviewer.exe");
  lab_.File("PC64", "Users/alice/AppData/Roaming/Other/keep.cfg");
  lab_.File("PC64", "Users/alice/NTUSER.DAT",
            "Windows Registry Editor Version 5.00\r\n\r\n" +
                RegKey("HKEY_CURRENT_USER\\Software\\Northwind\\Viewer", {{"v", "1"}}) +
                RegKey("HKEY_CURRENT_USER\\Software\\Other", {{"v", "1"}}));
  Open();
  ProjectLists lists;
  SearchProgress progress(nullptr, -1);
  SharedCriteria shared(std::vector<std::string>{"Northwind Viewer"});
  const CriticalSearchSteps steps = DefaultCriticalSearchSteps();
  SearchProductLeftovers(Search(), progress, steps, {"Northwind Viewer"}, {}, shared, {}, lists);
  EXPECT_EQ(lists.file.files.Lines(), std::vector<std::string>{"%appdata%\\Northwind\\Viewer\\nwviewer.exe"});
  EXPECT_EQ(lists.registry.hkcu_keys.Lines(), std::vector<std::string>{"SOFTWARE\\Northwind\\Viewer"});
  EXPECT_FALSE(AliceLoaded());
}

// A registry that stops the run once another user's hive is loaded, as a
// manual termination would in the middle of that user's items.
class StopOnceLoaded final : public platform::IPlatform, public platform::IRegistry {
 public:
  StopOnceLoaded(platform::IPlatform& inner, std::stop_source& stop) : inner_(inner), stop_(stop) {}
  platform::IRegistry& Registry() override { return *this; }
  platform::IAccounts& Accounts() override { return inner_.Accounts(); }
  platform::IFileSystem& Files() override { return inner_.Files(); }
  platform::IServices& Services() override { return inner_.Services(); }
  platform::IWmi& Wmi() override { return inner_.Wmi(); }
  platform::INetwork& Network() override { return inner_.Network(); }
  platform::ILocalComputer& Local() override { return inner_.Local(); }
  platform::Error ConnectRegistry(platform::Ctx c, std::string_view m, RegRoot r, platform::RegKeyPtr* out) override {
    platform::RegKeyPtr users, key;
    if (inner_.Registry().ConnectRegistry(kCtx, m, RegRoot::kUsers, &users) == 0 &&
        users->OpenKey(kCtx, kAlice, win::KEY_READ, &key) == 0) {
      stop_.request_stop();
      ++stopped_while_loaded;
    }
    return inner_.Registry().ConnectRegistry(c, m, r, out);
  }
  int stopped_while_loaded = 0;

 private:
  platform::IPlatform& inner_;
  std::stop_source& stop_;
};

// A stopped uninstall unloads the hive it loaded for another user, and
// leaves that user's keys it had not reached.
TEST_F(ResidueTest, StoppedUninstallUnloadsTheHiveItLoadedForAnotherUser) {
  lab_.File("PC64", "Users/alice/NTUSER.DAT",
            "Windows Registry Editor Version 5.00\r\n\r\n" +
                RegKey("HKEY_CURRENT_USER\\Software\\Acme\\Widget", {{"v", "1"}}));
  Open();
  const std::vector<std::string> before = Snapshot();
  std::stop_source stop;
  StopOnceLoaded stopping(*platform_, stop);
  UninstallHost host = Uninstall(stop.get_token());
  UninstallHost wrapped{stopping, stop.get_token(), "CORP", "PC64", folders_, kSid, "bob", true, settings_, filter_};
  ProjectLists lists;
  lists.registry.hkcu_keys.Assign({"Software\\Acme\\Widget"});
  RemoveForOtherUsers(wrapped, lists, report_);
  EXPECT_GT(stopping.stopped_while_loaded, 0);
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_FALSE(AliceLoaded());
  EXPECT_EQ(platform::lab::DiffSnapshots(before, Snapshot()), std::vector<std::string>{});
  (void)host;
}

}  // namespace
}  // namespace quorvane
