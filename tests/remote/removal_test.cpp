// Removing files, folders, keys, values and services from tiny lab hosts.
#include "remote/removal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_lab.h"
#include "support/pe/pe_writer.h"
#include "support/log.h"

namespace quorvane::remote {
namespace {

using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;

// A default call context shared by every call; Pairs hold (source, target) entries of the
// boot-time rename list, where an empty target means a delete.
const platform::CallContext kCtx;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// SplitSharePath turns \\host\X$\rest into the host name and X:\rest, and accepts only
// drive-letter shares. The local path is cut to 260 characters: "C:\" plus 300 'a's is 303
// characters and comes back as 260.
TEST(SharePathTest, SplitAndConfinement) {
  std::string host, local;
  ASSERT_TRUE(SplitSharePath("\\\\PC1\\C$\\dir\\file", &host, &local));
  EXPECT_EQ(host, "PC1");
  EXPECT_EQ(local, "C:\\dir\\file");
  // A bare share keeps the drive letter's case and gives "d:" with no separator after it.
  ASSERT_TRUE(SplitSharePath("\\\\PC1\\d$", &host, &local));
  EXPECT_EQ(local, "d:");
  EXPECT_FALSE(SplitSharePath("\\\\PC1\\share\\x", &host, &local));
  ASSERT_TRUE(SplitSharePath("\\\\PC1\\C$\\" + std::string(300, 'a'), &host, &local));
  EXPECT_EQ(local.size(), 260u);

  // IsConfinedSharePath rejects rather than resolves any "." or ".." component (".." inside a name
  // such as "App.." is allowed), "/" separators, wildcards, a colon after the drive, other shares,
  // local paths and unexpanded variables.
  const std::pair<const char*, bool> cases[] = {
      {"\\\\PC1\\C$", true},
      {"\\\\PC1\\C$\\Program Files\\App\\x.exe", true},
      {"\\\\PC1\\C$\\App..\\x", true},
      {"\\\\PC1\\C$\\..\\D$\\x", false},
      {"\\\\PC1\\C$\\App\\..\\..\\x", false},
      {"\\\\PC1\\C$\\a\\..\\Windows", false},  // refused, not resolved
      {"\\\\PC1\\C$\\a/../b", false},
      {"\\\\PC1\\C$\\.\\Windows", false},
      {"\\\\PC1\\C$\\App\\*.dll", false},
      {"\\\\PC1\\C$\\x.txt:stream", false},
      {"\\\\PC1\\share\\x", false},
      {"C:\\Windows", false},
      {"%programfiles%\\App", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(IsConfinedSharePath(path), ok) << path;

  // Only the host's own "C$" is its share; the rest follows as written.
  const std::pair<const char*, const char*> on_host[] = {
      {"\\\\PC1\\C$", ""},
      {"\\\\pc1\\c$\\", ""},
      {"\\\\PC1\\C$\\Program Files\\App ", "Program Files\\App "},
      {"\\\\PC2\\C$\\x", nullptr},
      {"\\\\PC1.\\C$\\x", nullptr},
      {"\\\\PC1\\D$\\x", nullptr},
      {"\\\\PC1\\ADMIN$\\x", nullptr},
      {"\\\\PC1\\C$x\\y", nullptr},
      {"\\\\?\\UNC\\PC1\\C$\\x", nullptr},
      {"\\\\.\\C:\\x", nullptr},
      {"//PC1/C$/x", nullptr},
      {"C:\\x", nullptr},
  };
  // PathOnHostShare accepts only \\<host>\C$ of the named host, ignoring case, and returns the
  // rest without its leading separator but with trailing blanks kept. Another host, a host name
  // with a trailing dot, another drive, ADMIN$, a longer share name, device prefixes, forward
  // slashes and local paths all give false.
  for (const auto& [path, relative] : on_host) {
    std::string got;
    EXPECT_EQ(PathOnHostShare(path, "PC1", &got), relative != nullptr) << path;
    if (relative) {
      EXPECT_EQ(got, relative) << path;
    }
  }
}

// AddWow6432Node inserts the node after a leading SOFTWARE, or after SOFTWARE\Classes when CLSID
// or AppID follows, and writes SOFTWARE in capitals whatever case it is given. "" means the key
// has no other view: other Classes subkeys, Installer\UserData, keys already in the node and keys
// outside SOFTWARE.
TEST(Wow6432NodeTest, OtherViewOfAKey) {
  const std::pair<const char*, const char*> add[] = {
      {"SOFTWARE\\Acme\\App", "SOFTWARE\\Wow6432Node\\Acme\\App"},
      {"software\\Acme", "SOFTWARE\\Wow6432Node\\Acme"},
      {"SOFTWARE\\Classes\\CLSID\\{1}", "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}"},
      {"SOFTWARE\\Classes\\AppID\\{1}", "SOFTWARE\\Classes\\Wow6432Node\\AppID\\{1}"},
      {"SOFTWARE\\Classes\\.acme", ""},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData", ""},
      {"SOFTWARE\\Wow6432Node\\Acme", ""},
      {"SYSTEM\\CurrentControlSet\\Services\\Acme", ""},
      // Only the leading "SOFTWARE" is the view's; one further in is a name.
      {"SOFTWARE\\Acme\\Software\\Plugins", "SOFTWARE\\Wow6432Node\\Acme\\Software\\Plugins"},
      {"SYSTEM\\Acme\\SOFTWARE\\x", ""},
      {"SOFTWARE\\Acme\\SOFTWARE\\Classes\\CLSID\\{1}", "SOFTWARE\\Wow6432Node\\Acme\\SOFTWARE\\Classes\\CLSID\\{1}"},
  };
  for (const auto& [path, expected] : add) EXPECT_EQ(AddWow6432Node(path), expected) << path;
  // RemoveWow6432Node drops only the node directly after SOFTWARE, or after SOFTWARE\Classes when
  // CLSID follows (Acme.Doc gives ""). Later components named Wow6432Node, and names that merely
  // begin with it, stay, and "" means there was nothing to remove.
  const std::pair<const char*, const char*> remove[] = {
      {"SOFTWARE\\Wow6432Node\\Acme", "SOFTWARE\\Acme"},
      {"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}", "SOFTWARE\\Classes\\CLSID\\{1}"},
      {"SOFTWARE\\Classes\\Wow6432Node\\Acme.Doc", ""},
      {"SOFTWARE\\Acme", ""},
      {"SOFTWARE\\Wow6432Node\\Acme\\Wow6432Node\\x", "SOFTWARE\\Acme\\Wow6432Node\\x"},
      {"SOFTWARE\\Wow6432Node\\Acme\\Wow6432NodeTools", "SOFTWARE\\Acme\\Wow6432NodeTools"},
      {"SYSTEM\\Acme\\SOFTWARE\\Wow6432Node\\x", ""},
  };
  for (const auto& [path, expected] : remove) EXPECT_EQ(RemoveWow6432Node(path), expected) << path;
  // WithoutWow6432Node also folds SOFTWARE\Wow6432Node\Classes into SOFTWARE\Classes, and, unlike
  // RemoveWow6432Node, returns the path unchanged when it has no node to drop.
  const std::pair<const char*, const char*> single_view[] = {
      {"SOFTWARE\\Wow6432Node\\Acme\\Wow6432Node", "SOFTWARE\\Acme\\Wow6432Node"},
      {"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}", "SOFTWARE\\Classes\\CLSID\\{1}"},
      {"SOFTWARE\\Wow6432Node\\Classes\\Acme", "SOFTWARE\\Classes\\Acme"},
      {"Software\\Acme\\Wow6432Node", "Software\\Acme\\Wow6432Node"},
  };
  for (const auto& [path, expected] : single_view) EXPECT_EQ(WithoutWow6432Node(path), expected) << path;
}

// Builds REG_MULTI_SZ data: each string as UTF-16LE followed by two zero bytes, then two more zero
// bytes ending the list. For {"a"} that gives 61 00 00 00 00 00; an "" entry adds one more zero
// pair.
std::vector<uint8_t> PendingBytes(const std::vector<std::string>& strings) {
  std::vector<uint8_t> data;
  for (const std::string& s : strings) {
    auto u = platform::Utf8ToUtf16Le(s);
    data.insert(data.end(), u.begin(), u.end());
    data.push_back(0);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Host PC runs app.exe, which holds three files open, one of them under a folder of 250 'a's, and
// runs AcmeSvc. NOREG refuses the remote registry but runs a service of the same name. The lab is
// not opened here, so tests can add files and keys before they call Open.
class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessLogForTesting();
    lab_.Network({"PC", "NOREG"});
    // The open_files entries are what make those files locked: deleting them falls back to the
    // boot-time list.
    lab_.Host("PC", std::string(R"({"arch": "x64", "processes": [{"pid": 10, "name": "app.exe",
        "path": "C:\\App\\app.exe", "open_files": ["C:\\App\\data.db", "C:\\Locked\\sub\\held.db", "C:\\Long\\)" +
                          std::string(250, 'a') + R"(\\x.db"]}],
        "services": {"AcmeSvc": {"state": "running"}}})"));
    lab_.File("PC", "App/data.db");
    lab_.File("PC", "App/app.exe");
    lab_.File("PC", "App/readme.txt");
    lab_.File("PC", "Tree/a.txt");
    lab_.File("PC", "Tree/ro.txt");
    lab_.File("PC", "Tree/sub/b.txt");
    lab_.File("PC", "Locked/sub/held.db");
    lab_.File("PC", "Locked/sub/free.txt");
    lab_.File("PC", "Locked/top.txt");
    // The deep file exists so the long-path case gets past the existence check and reaches the
    // lock.
    lab_.File("PC", "Long/" + std::string(250, 'a') + "/x.db");
    lab_.File("PC", "Drivers/acme.sys");
    lab_.File("PC", "WINDOWS/System32/Drivers/acmeflt.sys");
    lab_.File("PC", "Program Files/Acme/svc.exe");
    lab_.Dir("PC", "Users/bob/AppData/Roaming");
    // Marks two files read-only, keyed by their path relative to the host's drive.
    lab_.builder().Write("hosts/PC/attributes.json", R"({"Tree\\ro.txt": "R", "App\\readme.txt": "R"})");
    // Acme has a subkey holding a value, and Acme32 exists only under Wow6432Node, so it can be
    // reached only through the 32-bit view.
    lab_.Software("PC", RegKey(Hklm("SOFTWARE\\Acme\\App\\Sub"), {{"v", "1"}}) +
                            RegKey(Hklm("SOFTWARE\\Acme\\Other")) +
                            RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme32\\Deep\\Er"), {{"Bits", "32"}}));
    // The hive is written under ControlSet001 while the tests read CurrentControlSet and find the
    // same keys. Session Manager exists so that Pending and SetPending can open it. AcmeSvc's
    // image path is quoted and has arguments; AcmeFlt's uses the \SystemRoot form.
    lab_.System("PC",
                RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Session Manager")) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeSvc"),
                           {{"Type", "dword:00000010"}, {"Start", "dword:00000002"},
                            {"ImagePath", "\"C:\\Program Files\\Acme\\svc.exe\" -run"}}) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeSvc\\Parameters")) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeFlt"),
                           {{"Type", "dword:00000001"}, {"Start", "dword:00000003"},
                            {"ImagePath", "\\SystemRoot\\System32\\DRIVERS\\acmeflt.sys"}}));
    lab_.Host("NOREG", R"({"refuse": ["registry"], "services": {"AcmeSvc": {"state": "running"}}})");
    lab_.File("NOREG", "App/svc.exe");
    lab_.System("NOREG", RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeSvc"),
                                {{"Type", "dword:00000010"}, {"Start", "dword:00000002"},
                                 {"ImagePath", "C:\\App\\svc.exe"}}));
  }

  // Reads PendingFileRenameOperations back through the platform, checks that it is REG_MULTI_SZ
  // and parses it into pairs; if the value is absent, the result is no pairs.
  Pairs Pending(platform::IPlatform& p) {
    platform::RegKeyPtr root, key;
    EXPECT_EQ(p.Registry().ConnectRegistry(kCtx, "PC", RegRoot::kLocalMachine, &root), 0u);
    EXPECT_EQ(root->OpenKey(kCtx, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                            win::KEY_READ, &key), 0u);
    platform::RegValue v;
    Pairs pairs;
    if (key->QueryValue(kCtx, "PendingFileRenameOperations", &v) != 0) return pairs;
    EXPECT_EQ(v.type, win::REG_MULTI_SZ);
    EXPECT_TRUE(ParsePendingRenames(v.data, &pairs));
    return pairs;
  }
  // Writes raw bytes with a chosen type, so that tests can seed malformed or wrongly typed data
  // that the code under test must leave alone.
  void SetPending(platform::IPlatform& p, std::vector<uint8_t> data, uint32_t type = win::REG_MULTI_SZ) {
    platform::RegKeyPtr root, key;
    ASSERT_EQ(p.Registry().ConnectRegistry(kCtx, "PC", RegRoot::kLocalMachine, &root), 0u);
    ASSERT_EQ(root->OpenKey(kCtx, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                            win::KEY_ALL_ACCESS, &key), 0u);
    ASSERT_EQ(key->SetValue(kCtx, "PendingFileRenameOperations",
                            platform::RegValue::Binary(std::move(data), type)), 0u);
  }
  // Reads the attributes through PC's C$ share; any nonzero result counts as missing.
  bool Exists(platform::IPlatform& p, const std::string& rel) {
    uint32_t a;
    return p.Files().GetAttributes(kCtx, "\\\\PC\\C$\\" + rel, &a) == 0;
  }

  // Each call's report replaces the previous one, as the exact comparisons after consecutive calls
  // show.
  HostLab lab_;
  std::string report_;
};

TEST_F(RemovalTest, DeleteRemoteFile) {
  platform::IPlatform& p = lab_.Open();
  // A missing file gives false, and no rename entry is written.
  EXPECT_FALSE(DeleteRemoteFile(p, kCtx, "PC", "\\\\PC\\C$\\App\\none.txt", &report_));
  EXPECT_EQ(report_, "File Does not Exists - Operation Aborted -> \\\\PC\\C$\\App\\none.txt");

  // A read-only file goes at once: its attribute is reset first.
  EXPECT_TRUE(DeleteRemoteFile(p, kCtx, "PC", "\\\\PC\\C$\\App\\readme.txt", &report_));
  EXPECT_EQ(report_, "File deleted -> \\\\PC\\C$\\App\\readme.txt");
  EXPECT_FALSE(Exists(p, "App\\readme.txt"));

  // A missing value is created with the single pair.
  EXPECT_TRUE(DeleteRemoteFile(p, kCtx, "PC", "\\\\PC\\C$\\App\\data.db", &report_));
  EXPECT_EQ(report_, "File is locked and will be deleted on next reboot -> \\\\PC\\C$\\App\\data.db");
  EXPECT_TRUE(Exists(p, "App\\data.db"));
  EXPECT_EQ(Pending(p), (Pairs{{"\\??\\C:\\App\\data.db", ""}}));

  // A running program's image is locked too; pairs already there are kept.
  EXPECT_TRUE(DeleteRemoteFile(p, kCtx, "PC", "\\\\PC\\C$\\App\\app.exe", &report_));
  // The new pair is added after the existing ones.
  EXPECT_EQ(Pending(p), (Pairs{{"\\??\\C:\\App\\data.db", ""}, {"\\??\\C:\\App\\app.exe", ""}}));

  // Too long for the boot-time list: cutting it could name a parent folder.
  std::string long_path = "\\\\PC\\C$\\Long\\" + std::string(250, 'a') + "\\x.db";
  // The call still returns true with the locked text, but no pair is added: the count stays at 2.
  EXPECT_TRUE(DeleteRemoteFile(p, kCtx, "PC", long_path, &report_));
  EXPECT_EQ(report_, kFileLockedText + long_path);
  EXPECT_EQ(Pending(p).size(), 2u);

  // ".." is refused before the file is looked up, with the outside-share text in front of the
  // path.
  EXPECT_FALSE(DeleteRemoteFile(p, kCtx, "PC", "\\\\PC\\C$\\App\\..\\..\\x", &report_));
  EXPECT_EQ(report_, std::string(kPathOutsideShareText) + "\\\\PC\\C$\\App\\..\\..\\x");

  // Another host's file, asked of this host: refused, both hosts unchanged.
  EXPECT_FALSE(DeleteRemoteFile(p, kCtx, "NOREG", "\\\\PC\\C$\\App\\app.exe", &report_));
  // The path names PC but the call is for NOREG, so the share check refuses it.
  EXPECT_EQ(report_, std::string(kPathOtherShareText) + "\\\\PC\\C$\\App\\app.exe");
  // A form Windows would change, and a file of Windows itself.
  EXPECT_FALSE(DeleteRemoteFile(p, kCtx, "PC", "\\\\PC\\C$\\App\\app.exe.", &report_));
  EXPECT_EQ(report_, "Path is not written as Windows reads it (a name ending in a dot or blank) - "
                     "Operation Refused -> \\\\PC\\C$\\App\\app.exe.");
  // tcpip.sys was never created in the lab, so the Windows-file refusal comes before any existence
  // check.
  EXPECT_FALSE(DeleteRemoteFile(p, kCtx, "PC", "\\\\PC\\C$\\WINDOWS\\System32\\Drivers\\tcpip.sys", &report_));
  EXPECT_EQ(report_, "File belongs to Windows - Operation Refused -> "
                     "\\\\PC\\C$\\WINDOWS\\System32\\Drivers\\tcpip.sys");
  // None of the refusals changed the file or the rename list.
  EXPECT_TRUE(Exists(p, "App\\app.exe"));
  EXPECT_EQ(Pending(p).size(), 2u);
}

TEST_F(RemovalTest, PendingOperationsOfTheHostAreKept) {
  platform::IPlatform& p = lab_.Open();
  // The host's own rename (source, target) and a delete without the final zero.
  std::vector<uint8_t> existing = PendingBytes({"\\??\\C:\\a.tmp", "!\\??\\C:\\a.dll", "\\??\\C:\\b", ""});
  // Cutting the last two bytes leaves the data ending with the empty string's zero pair and
  // without the list's closing pair; the parser still reads both pairs.
  existing.resize(existing.size() - 2);
  SetPending(p, existing);
  ASSERT_TRUE(ScheduleDeleteOnReboot(p, kCtx, "PC", "C:\\App\\data.db"));
  EXPECT_EQ(Pending(p), (Pairs{{"\\??\\C:\\a.tmp", "!\\??\\C:\\a.dll"},
                               {"\\??\\C:\\b", ""},
                               {"\\??\\C:\\App\\data.db", ""}}));

  // Data that is not whole pairs, or of another type, is never rewritten.
  std::vector<uint8_t> odd = PendingBytes({"\\??\\C:\\a", "!\\??\\C:\\b", "\\??\\C:\\c"});
  odd.resize(odd.size() - 2);
  SetPending(p, odd);
  EXPECT_FALSE(ScheduleDeleteOnReboot(p, kCtx, "PC", "C:\\x"));
  odd.push_back(0);
  SetPending(p, odd);
  EXPECT_FALSE(ScheduleDeleteOnReboot(p, kCtx, "PC", "C:\\x"));
  // Scheduling refuses a ".." component, another drive, a trailing blank, a file of the SYSTEM
  // hive, the Windows folder and Program Files, even with a trailing separator.
  EXPECT_FALSE(ScheduleDeleteOnReboot(p, kCtx, "PC", "C:\\App\\..\\Windows"));
  EXPECT_FALSE(ScheduleFolderDeleteOnReboot(p, kCtx, "PC", "C:\\.."));
  // Only paths of the host's own share, in the form Windows reads, and
  // nothing the safety floor keeps.
  EXPECT_FALSE(ScheduleDeleteOnReboot(p, kCtx, "PC", "D:\\App\\data.db"));
  EXPECT_FALSE(ScheduleDeleteOnReboot(p, kCtx, "PC", "C:\\App\\data.db "));
  EXPECT_FALSE(ScheduleDeleteOnReboot(p, kCtx, "PC", "C:\\Windows\\System32\\config\\SYSTEM"));
  EXPECT_FALSE(ScheduleFolderDeleteOnReboot(p, kCtx, "PC", "C:\\Windows"));
  EXPECT_FALSE(ScheduleFolderDeleteOnReboot(p, kCtx, "PC", "C:\\Program Files\\"));
  // A value of type REG_BINARY is not a rename list, so it is left alone and nothing is scheduled.
  SetPending(p, {1, 2, 3, 4}, win::REG_BINARY);
  EXPECT_FALSE(ScheduleDeleteOnReboot(p, kCtx, "PC", "C:\\x"));
}

TEST_F(RemovalTest, DeleteRemoteFolder) {
  platform::IPlatform& p = lab_.Open();
  // With no well-known folders filled in, only the built-in rules apply.
  FolderVariablesHalf known;
  EXPECT_FALSE(DeleteRemoteFolder(p, kCtx, "PC", "\\\\PC\\C$\\Nothing", known, &report_));
  EXPECT_EQ(report_, "Directory does not Exists -> \\\\PC\\C$\\Nothing");

  // A read-only file inside does not stop the removal.
  EXPECT_TRUE(DeleteRemoteFolder(p, kCtx, "PC", "\\\\PC\\C$\\Tree", known, &report_));
  EXPECT_EQ(report_, "Directory Deleted -> \\\\PC\\C$\\Tree");
  EXPECT_FALSE(Exists(p, "Tree"));

  // One locked file: what is left goes at the next start, files before folders.
  EXPECT_TRUE(DeleteRemoteFolder(p, kCtx, "PC", "\\\\PC\\C$\\Locked\\", known, &report_));
  EXPECT_EQ(report_, "Directory Deleted on next Reboot -> \\\\PC\\C$\\Locked\\");
  EXPECT_TRUE(Exists(p, "Locked\\sub\\held.db"));
  EXPECT_FALSE(Exists(p, "Locked\\top.txt"));
  EXPECT_EQ(Pending(p), (Pairs{{"\\??\\C:\\Locked\\sub\\held.db", ""},
                               {"\\??\\C:\\Locked\\sub", ""},
                               {"\\??\\C:\\Locked", ""}}));
}

TEST_F(RemovalTest, FolderRefusals) {
  platform::IPlatform& p = lab_.Open();
  FolderVariablesHalf known;
  known.Folder(FolderField::kAppData) = "\\\\PC\\C$\\Users\\bob\\AppData\\Roaming";
  known.Folder(FolderField::kProgramFiles) = "\\\\PC\\C$\\Program Files";
  known.Folder(FolderField::kDesktop) = "\\\\PC\\D$\\Desk";
  known.Folder(FolderField::kCommonAppData) = "\\\\PC\\C$\\Data\\Common";
  // A known folder is refused, and so is each folder above it: AppData is above Roaming, Data is
  // above Data\Common. alice is refused as a profile even though it is not among the known
  // folders. The Desktop entry lies on D$, so the share check refuses that path before any
  // known-folder rule applies.
  const std::pair<const char*, const char*> refused[] = {
      {"\\\\PC\\C$", "Directory is the root of the share"},
      {"\\\\pc\\c$\\", "Directory is the root of the share"},
      {"\\\\PC\\C$\\Program Files", "Directory is a folder that Windows and every program share"},
      {"\\\\PC\\C$\\program files\\", "Directory is a folder that Windows and every program share"},
      {"\\\\PC\\C$\\Users\\bob\\AppData\\Roaming", "Directory is a well-known folder of this host"},
      {"\\\\PC\\C$\\Users\\bob\\AppData", "Directory is a well-known folder of this host"},
      {"\\\\PC\\C$\\Users\\alice", "Directory is a profile folder"},
      {"\\\\PC\\C$\\Data", "Directory is a well-known folder of this host"},
      {"\\\\PC\\C$\\Windows", "Directory is a Windows folder"},
      {"\\\\PC\\C$\\WINDOWS\\System32\\Drivers", "Directory is a Windows folder"},
      {"\\\\PC\\C$\\Program Files ", "Path is not written as Windows reads it (a name ending in a dot or blank)"},
      {"\\\\PC\\C$\\\\Program Files", "Path is not written as Windows reads it (a separator at the start)"},
      {"\\\\PC\\D$\\Desk", "Path is not on this host's administrative share"},
      {"\\\\NOREG\\C$\\App", "Path is not on this host's administrative share"},
      {"\\\\PC\\C$\\App\\..\\Users", "Path leaves the administrative share"},
  };
  for (const auto& [path, why] : refused) {
    EXPECT_FALSE(DeleteRemoteFolder(p, kCtx, "PC", path, known, &report_)) << path;
    // The report is the reason, " - Operation Refused -> ", then the path exactly as given.
    EXPECT_EQ(report_, std::string(why) + " - Operation Refused -> " + path);
  }
  EXPECT_TRUE(Exists(p, "Users\\bob\\AppData\\Roaming"));
  EXPECT_TRUE(Exists(p, "Program Files\\Acme\\svc.exe"));
  EXPECT_TRUE(Exists(p, "WINDOWS\\System32\\Drivers\\acmeflt.sys"));
  // Below them is fine.
  EXPECT_TRUE(DeleteRemoteFolder(p, kCtx, "PC", "\\\\PC\\C$\\Program Files\\Acme", known, &report_));
  EXPECT_EQ(FolderRemovalRefusal("PC", "\\\\PC\\C$\\Users\\bob\\AppData\\Roaming\\Acme", known), "");
}

TEST_F(RemovalTest, RegistryKeysAndValues) {
  platform::IPlatform& p = lab_.Open();
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Acme", "", RegRoot::kLocalMachine, false));
  // The key goes with its subkeys (App\Sub and Other); an empty key path and the registry-refusing
  // NOREG give false.
  EXPECT_TRUE(DeleteRegistryKey(p, kCtx, "PC", "SOFTWARE\\Acme", "", RegRoot::kLocalMachine));
  EXPECT_FALSE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Acme", "", RegRoot::kLocalMachine, false));
  EXPECT_FALSE(DeleteRegistryKey(p, kCtx, "PC", "", "", RegRoot::kLocalMachine));
  EXPECT_FALSE(DeleteRegistryKey(p, kCtx, "NOREG", "SOFTWARE\\Acme", "", RegRoot::kLocalMachine));

  // The 32-bit view's key through the 64-bit view path.
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Acme32", "", RegRoot::kLocalMachine, true));
  EXPECT_TRUE(RegistryValueExists(p, kCtx, "PC", "SOFTWARE\\Acme32\\Deep\\Er", "Bits",
                                  RegRoot::kLocalMachine, true, ""));
  EXPECT_FALSE(RegistryValueExists(p, kCtx, "PC", "SOFTWARE\\Acme32\\Deep\\Er", "Bits",
                                   RegRoot::kLocalMachine, false, ""));
  EXPECT_TRUE(DeleteRegistryValue(p, kCtx, "PC", "SOFTWARE\\Acme32\\Deep\\Er", "Bits",
                                  RegRoot::kLocalMachine, true, ""));
  // Deleting the value again gives false, because it is already gone.
  EXPECT_FALSE(DeleteRegistryValue(p, kCtx, "PC", "SOFTWARE\\Acme32\\Deep\\Er", "Bits",
                                   RegRoot::kLocalMachine, true, ""));
  // A form Windows reads otherwise is refused, not repaired.
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "", RegRoot::kLocalMachine,
                                  "\\SOFTWARE\\Wow6432Node\\Acme32", true), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "", RegRoot::kLocalMachine,
                                  "SOFTWARE\\Wow6432Node\\\\Acme32", true), win::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Wow6432Node\\Acme32", "",
                                RegRoot::kLocalMachine, false));
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "", RegRoot::kLocalMachine,
                                  "SOFTWARE\\Wow6432Node\\Acme32", true), 0u);
  EXPECT_FALSE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Wow6432Node\\Acme32", "",
                                 RegRoot::kLocalMachine, false));
  // A key that does not exist counts as removed and returns 0. "\" under the user root is invalid,
  // and NOREG gives ERROR_ACCESS_DENIED.
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "", RegRoot::kLocalMachine, "SOFTWARE\\None", true), 0u);
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "S-1-5-18", RegRoot::kCurrentUser, "\\", true),
            win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "NOREG", "", RegRoot::kLocalMachine, "SOFTWARE\\X", true),
            win::ERROR_ACCESS_DENIED);

  // The safety floor, whoever asks.
  EXPECT_FALSE(DeleteRegistryKey(p, kCtx, "PC", "SOFTWARE", "", RegRoot::kLocalMachine));
  EXPECT_FALSE(DeleteRegistryKey(p, kCtx, "PC", "SYSTEM\\ControlSet001\\Control\\Session Manager", "",
                                 RegRoot::kLocalMachine));
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "", RegRoot::kLocalMachine,
                                  "SYSTEM\\CurrentControlSet\\Control", true),
            win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "SYSTEM\\CurrentControlSet\\Control\\Session Manager", "",
                                RegRoot::kLocalMachine, false));
  EXPECT_FALSE(DeleteRegistryValue(p, kCtx, "PC", "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                   "PendingFileRenameOperations", RegRoot::kLocalMachine, false, ""));
  // The Run key is refused as a whole because other programs keep values there.
  EXPECT_EQ(KeyRemovalRefusal("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
            "Registry key holds values that other programs share (only the values a project names are "
            "removed) - Operation Refused -> SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
}

// Emptied containers go only while empty and only where a whole removal
// would be allowed: an empty well-known folder, shared value key or folder
// of another host stays like a full one.
TEST_F(RemovalTest, EmptyFoldersAndKeysGoOnlyWhenEmptyAndAllowed) {
  // These folders and keys are written before Open, so the platform sees them when it is opened.
  lab_.Dir("PC", "Program Files/Vendor");
  lab_.Dir("PC", "Users/bob/Desktop");
  lab_.Dir("NOREG", "Vendor");
  lab_.Software("PC", RegKey(Hklm("SOFTWARE\\Vendor")) + RegKey(Hklm("SOFTWARE\\Valued"), {{"v", "1"}}) +
                          RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run")) +
                          RegKey(Hklm("SOFTWARE\\Acme\\Other")));
  platform::IPlatform& p = lab_.Open();
  FolderVariablesHalf known;
  known.Folder(FolderField::kProgramFiles) = "\\\\PC\\C$\\Program Files";
  known.Folder(FolderField::kDesktop) = "\\\\PC\\C$\\Users\\bob\\Desktop";
  // Acme still holds svc.exe, Desktop is a known folder, NOREG's folder is asked of PC, and a
  // trailing "\." is not a form Windows reads; only the empty Vendor below Program Files goes.
  const std::pair<const char*, bool> folders[] = {
      {"\\\\PC\\C$\\Program Files\\Acme", false},  // holds svc.exe
      {"\\\\PC\\C$\\Users\\bob\\Desktop", false},
      {"\\\\NOREG\\C$\\Vendor", false},
      {"\\\\PC\\C$\\Program Files\\Vendor\\.", false},
      {"\\\\PC\\C$\\Program Files\\Vendor", true},
  };
  for (const auto& [path, gone] : folders) {
    EXPECT_EQ(DeleteEmptyRemoteFolder(p, kCtx, "PC", path, known, &report_), gone) << path;
  }
  EXPECT_TRUE(Exists(p, "Program Files\\Acme\\svc.exe"));
  EXPECT_TRUE(Exists(p, "Users\\bob\\Desktop"));
  EXPECT_FALSE(Exists(p, "Program Files\\Vendor"));
  EXPECT_THAT(report_, ::testing::HasSubstr("Program Files\\Vendor"));

  // A subkey (Acme) or a value (Valued) makes a key not empty. Run is refused even when empty, a
  // doubled separator is invalid, and the empty Vendor key gives ERROR_SUCCESS.
  const std::pair<const char*, win::Error> keys[] = {
      {"SOFTWARE\\Acme", win::ERROR_DIR_NOT_EMPTY},
      {"SOFTWARE\\Valued", win::ERROR_DIR_NOT_EMPTY},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", win::ERROR_ACCESS_DENIED},
      {"SOFTWARE\\\\Vendor", win::ERROR_INVALID_PARAMETER},
      {"SOFTWARE\\Vendor", win::ERROR_SUCCESS},
  };
  for (const auto& [key, e] : keys) {
    EXPECT_EQ(DeleteEmptyRegistryKey(p, kCtx, "PC", "", RegRoot::kLocalMachine, key, true), e) << key;
  }
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Acme\\Other", "", RegRoot::kLocalMachine, false));
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Valued", "", RegRoot::kLocalMachine, false));
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "",
                                RegRoot::kLocalMachine, false));
  EXPECT_FALSE(RegistryKeyExists(p, kCtx, "PC", "SOFTWARE\\Vendor", "", RegRoot::kLocalMachine, false));
  EXPECT_EQ(DeleteEmptyRegistryKey(p, kCtx, "NOREG", "", RegRoot::kLocalMachine, "SOFTWARE\\X", true),
            win::ERROR_ACCESS_DENIED);
}

TEST_F(RemovalTest, UserKeysAreAddressedThroughTheSid) {
  platform::IPlatform& p = lab_.Open();
  platform::RegKeyPtr users, key;
  // The key is created under HKEY_USERS\<SID>, and kCurrentUser with that SID finds the same key.
  ASSERT_EQ(p.Registry().ConnectRegistry(kCtx, "PC", RegRoot::kUsers, &users), 0u);
  ASSERT_EQ(users->CreateKey(kCtx, "S-1-5-18\\Software\\Acme\\Sub", win::KEY_ALL_ACCESS, &key, nullptr), 0u);
  key.reset();
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "Software\\Acme", "S-1-5-18", RegRoot::kCurrentUser, false));
  // A malformed path is rejected, and the key can still be seen through kUsers.
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "S-1-5-18", RegRoot::kCurrentUser, "\\Software\\\\Acme", false),
            win::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "Software\\Acme", "S-1-5-18", RegRoot::kUsers, false));
  // The floor applies under a user's root too: Software itself is refused, while Acme below it
  // goes and Software stays.
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "S-1-5-18", RegRoot::kCurrentUser, "Software", false),
            win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteRegistryKeyTree(p, kCtx, "PC", "S-1-5-18", RegRoot::kCurrentUser, "Software\\Acme", false), 0u);
  EXPECT_FALSE(RegistryKeyExists(p, kCtx, "PC", "Software\\Acme", "S-1-5-18", RegRoot::kUsers, false));
  EXPECT_TRUE(RegistryKeyExists(p, kCtx, "PC", "Software", "S-1-5-18", RegRoot::kUsers, false));
}

TEST_F(RemovalTest, ServiceImagePaths) {
  platform::IPlatform& p = lab_.Open();
  std::string path;
  // Quotes and arguments are stripped, and CurrentControlSet finds the key written under
  // ControlSet001.
  ReadServiceImagePath(p, kCtx, "PC", "AcmeSvc", "CurrentControlSet", &path);
  EXPECT_EQ(path, "C:\\Program Files\\Acme\\svc.exe");
  ReadServiceImagePath(p, kCtx, "PC", "AcmeFlt", "ControlSet001", &path);
  EXPECT_EQ(path, "C:\\WINDOWS\\System32\\Drivers\\acmeflt.sys");
  // For a missing service the output is "", not the previous path.
  ReadServiceImagePath(p, kCtx, "PC", "None", "CurrentControlSet", &path);
  EXPECT_EQ(path, "");

  const std::pair<const char*, const char*> cases[] = {
      {"\\SystemRoot\\System32\\DRIVERS\\x.sys", "C:\\WINDOWS\\System32\\Drivers\\x.sys"},
      {"System32\\DRIVERS\\x.sys", "C:\\WINDOWS\\System32\\Drivers\\x.sys"},
      {"%SystemRoot%\\System32\\x.exe -k group", "C:\\WINDOWS\\System32\\x.exe"},
      {"%windir%\\x.exe", "C:\\WINDOWS\\x.exe"},
      {"\\??\\C:\\Program Files\\A\\x.sys", "C:\\Program Files\\A\\x.sys"},
      // Already a file of the host: left as written.
      {"C:\\Drivers\\acme.sys", "C:\\Drivers\\acme.sys"},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(NormalizeServiceImagePath(p, kCtx, raw, false, "PC"), expected) << raw;
  }
  // true asks for the result in this host's share form.
  EXPECT_EQ(NormalizeServiceImagePath(p, kCtx, "%SystemRoot%\\System32\\x.exe", true, "PC"),
            "\\\\PC\\C$\\WINDOWS\\System32\\x.exe");
}

TEST_F(RemovalTest, DeleteServiceAndFile) {
  platform::IPlatform& p = lab_.Open();
  std::string image;
  ReadServiceImagePath(p, kCtx, "PC", "AcmeSvc", "CurrentControlSet", &image);
  // The service is stopped and deleted, its Services key removed and its image file deleted, all
  // under one success report.
  ASSERT_TRUE(DeleteServiceAndFile(p, kCtx, "PC", "AcmeSvc", image, &report_));
  EXPECT_EQ(report_, "Operation Completed Successfully");
  EXPECT_FALSE(Exists(p, "Program Files\\Acme\\svc.exe"));
  EXPECT_FALSE(RegistryKeyExists(p, kCtx, "PC", "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc", "",
                                 RegRoot::kLocalMachine, false));
  // Stopped, deleted, and gone once its last handle closed.
  platform::ServiceManagerPtr scm;
  platform::ServiceHandlePtr svc;
  ASSERT_EQ(p.Services().OpenManager(kCtx, "PC", win::SC_MANAGER_ALL_ACCESS, &scm), 0u);
  EXPECT_EQ(scm->Open(kCtx, "AcmeSvc", win::SERVICE_ALL_ACCESS, &svc), win::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(RemovalTest, ServiceWhoseKeyCannotBeDeletedIsLeftAlone) {
  platform::IPlatform& p = lab_.Open();
  // NOREG's Services key cannot be deleted, so the service is not stopped: it still runs, and
  // deleting it now does not report that it was already marked for delete.
  EXPECT_FALSE(DeleteServiceAndFile(p, kCtx, "NOREG", "AcmeSvc", "C:\\App\\svc.exe", &report_));
  platform::ServiceManagerPtr scm;
  platform::ServiceHandlePtr svc;
  ASSERT_EQ(p.Services().OpenManager(kCtx, "NOREG", win::SC_MANAGER_ALL_ACCESS, &scm), 0u);
  ASSERT_EQ(scm->Open(kCtx, "AcmeSvc", win::SERVICE_ALL_ACCESS, &svc), 0u);
  platform::ServiceStatus status;
  ASSERT_EQ(svc->QueryStatus(kCtx, &status), 0u);
  EXPECT_EQ(status.current_state, win::SERVICE_RUNNING);
  EXPECT_NE(svc->Delete(kCtx), win::ERROR_SERVICE_MARKED_FOR_DELETE);
}

TEST_F(RemovalTest, WindowsServicesAndTheirProgramsStay) {
  // Two programs in the Windows folder, plus a tool outside it whose version resource names
  // Windows; all are written before Open.
  lab_.File("PC", "WINDOWS/System32/svchost.exe", "MZ");
  lab_.File("PC", "WINDOWS/System32/msiexec.exe", "MZ");
  pe::PeImageSpec layout;
  layout.dll = false;
  layout.version = pe::MakeVersionInfo({10, 0, 0, 0}, {10, 0, 0, 0},
                                       {{"CompanyName", "Microsoft Corporation"},
                                        {"ProductName", "Microsoft\xC2\xAE Windows\xC2\xAE Operating System"}});
  std::string image;
  ASSERT_TRUE(pe::BuildPeImage(layout, &image));
  lab_.File("PC", "Tools/wtool.exe", image);
  platform::IPlatform& p = lab_.Open();
  auto key_exists = [&](const std::string& name) {
    return RegistryKeyExists(p, kCtx, "PC", "SYSTEM\\CurrentControlSet\\Services\\" + name, "",
                             RegRoot::kLocalMachine, false);
  };
  // A service a shared host process runs is taken for Windows': refused whole.
  EXPECT_FALSE(DeleteServiceAndFile(p, kCtx, "PC", "AcmeSvc", "%SystemRoot%\\System32\\svchost.exe -k acme",
                                    &report_));
  EXPECT_EQ(report_, "Service runs in a shared Windows host process - Operation Refused -> AcmeSvc");
  EXPECT_TRUE(Exists(p, "WINDOWS\\System32\\svchost.exe"));
  EXPECT_TRUE(key_exists("AcmeSvc"));
  // A Windows service by its name, or by a name Windows reads alike.
  for (const char* name : {"RpcSs", "lanmanserver", "RpcSs.", " RpcSs"}) {
    EXPECT_FALSE(DeleteServiceAndFile(p, kCtx, "PC", name, "C:\\Program Files\\Acme\\svc.exe", &report_)) << name;
    EXPECT_TRUE(IsRefusalText(report_)) << report_;
  }
  EXPECT_TRUE(Exists(p, "Program Files\\Acme\\svc.exe"));
  // A product's service whose program is Windows': the service goes, the
  // program stays; so does a program on another computer.
  EXPECT_TRUE(DeleteServiceAndFile(p, kCtx, "PC", "AcmeFlt", "%SystemRoot%\\System32\\msiexec.exe /V", &report_));
  EXPECT_EQ(report_, "File belongs to Windows - Operation Refused -> \\\\PC\\C$\\WINDOWS\\System32\\msiexec.exe");
  EXPECT_TRUE(Exists(p, "WINDOWS\\System32\\msiexec.exe"));
  EXPECT_FALSE(key_exists("AcmeFlt"));
  // Outside the Windows folder a program is Windows' by its version resource.
  EXPECT_TRUE(DeleteServiceAndFile(p, kCtx, "PC", "AcmeTool", "C:\\Tools\\wtool.exe", &report_));
  EXPECT_EQ(report_, std::string(kWindowsProgramText) + "\\\\PC\\C$\\Tools\\wtool.exe");
  EXPECT_TRUE(Exists(p, "Tools\\wtool.exe"));
  // An image on NOREG's share, asked of PC: the AcmeSvc key on PC is removed, the file on NOREG
  // stays, and the report gives the other-share text.
  EXPECT_TRUE(DeleteServiceAndFile(p, kCtx, "PC", "AcmeSvc", "\\\\NOREG\\C$\\App\\svc.exe", &report_));
  EXPECT_EQ(report_, std::string(kPathOtherShareText) + "\\\\NOREG\\C$\\App\\svc.exe");
  uint32_t attributes = 0;
  EXPECT_EQ(p.Files().GetAttributes(kCtx, "\\\\NOREG\\C$\\App\\svc.exe", &attributes), 0u);
  EXPECT_FALSE(key_exists("AcmeSvc"));
}

}  // namespace
}  // namespace quorvane::remote
