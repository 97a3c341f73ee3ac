// The canonical form of paths and keys, and the safety floor's refusals.
#include "protection/safety_floor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protection/canonical_form.h"

namespace quorvane::protection {
namespace {

// Each row gives a text, whether it names a path or a key, whether NonCanonicalReason returns
// empty, and the expected CanonicalForm, which is lowercase in every row. One trailing separator
// is accepted and dropped. Repeated or leading separators, names ending in a dot or blank, '.' and
// '..' segments, a tab, a forward slash in a path, and names like PROGRA~1 make the text
// non-canonical. The form repairs separators, slashes and trailing dots and blanks, but keeps '.'
// and '..' segments.
TEST(CanonicalFormTest, ReasonsAndForms) {
  struct Case {
    const char* text;
    NameKind kind;
    bool canonical;
    const char* form;
  };
  // Tildes inside longer names ('Acme~Tools', 'v~2.0-beta') stay canonical. In keys, 'ACME~1' and
  // the slash in 'text/html' are accepted as well.
  const Case cases[] = {
      {"", NameKind::kPath, true, ""},
      {"Program Files\\Acme", NameKind::kPath, true, "program files\\acme"},
      {"Program Files\\Acme\\", NameKind::kPath, true, "program files\\acme"},  // one trailing
      {"WINDOWS ", NameKind::kPath, false, "windows"},
      {"Program Files.", NameKind::kPath, false, "program files"},
      {"Program Files. .\\Acme", NameKind::kPath, false, "program files\\acme"},
      {"Windows\\\\System32", NameKind::kPath, false, "windows\\system32"},
      {"Windows\\System32\\\\", NameKind::kPath, false, "windows\\system32"},
      {"\\Windows", NameKind::kPath, false, "windows"},
      {"Windows/System32", NameKind::kPath, false, "windows\\system32"},
      {"Acme\\..\\Windows", NameKind::kPath, false, "acme\\..\\windows"},
      {"Acme\\.\\x", NameKind::kPath, false, "acme\\.\\x"},
      {"Acme\tx", NameKind::kPath, false, "acme\tx"},
      {"Acme..x\\a b", NameKind::kPath, true, "acme..x\\a b"},
      {"PROGRA~1\\Acme", NameKind::kPath, false, "progra~1\\acme"},
      {"Program Files\\ACMEW~12.EXE", NameKind::kPath, false, "program files\\acmew~12.exe"},
      {"Program Files\\Acme~Tools\\v~2.0-beta", NameKind::kPath, true,
       "program files\\acme~tools\\v~2.0-beta"},
      {"SOFTWARE\\Classes\\ACME~1", NameKind::kKey, true, "software\\classes\\acme~1"},
      {"SOFTWARE\\Microsoft", NameKind::kKey, true, "software\\microsoft"},
      {"SOFTWARE\\\\Microsoft", NameKind::kKey, false, "software\\microsoft"},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList.", NameKind::kKey, false,
       "software\\microsoft\\windows nt\\currentversion\\profilelist"},
      {"SOFTWARE\\Classes\\MIME\\Database\\Content Type\\text/html", NameKind::kKey, true,
       "software\\classes\\mime\\database\\content type\\text/html"},
      {"\\SOFTWARE\\Acme", NameKind::kKey, false, "software\\acme"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NonCanonicalReason(c.text, c.kind).empty(), c.canonical) << c.text;
    EXPECT_EQ(CanonicalForm(c.text, c.kind), c.form) << c.text;
  }
  // Two of the reason texts are checked word for word.
  EXPECT_EQ(NonCanonicalReason("Windows\\System32\\\\", NameKind::kPath), "repeated separators");
  EXPECT_EQ(NonCanonicalReason("WINDOWS ", NameKind::kPath), "a name ending in a dot or blank");

  // ViewNeutralKey drops a wow6432node segment under software or software\classes and maps a
  // numbered control set under system to currentcontrolset. It leaves a controlset001 segment
  // deeper in another key unchanged.
  EXPECT_EQ(ViewNeutralKey("software\\wow6432node\\microsoft\\windows\\currentversion\\run"),
            "software\\microsoft\\windows\\currentversion\\run");
  EXPECT_EQ(ViewNeutralKey("software\\classes\\wow6432node\\clsid"), "software\\classes\\clsid");
  EXPECT_EQ(ViewNeutralKey("system\\controlset002\\services\\rpcss"),
            "system\\currentcontrolset\\services\\rpcss");
  EXPECT_EQ(ViewNeutralKey("software\\acme\\controlset001"), "software\\acme\\controlset001");
}

// The host folders are built from three relative paths and 'WINNT'. The tests below expect 'winnt'
// to be refused like 'windows', and the listed roaming folder, 'data' and 'data\shared' to be
// refused as known folders.
class FolderFloorTest : public ::testing::Test {
 protected:
  FloorFolders host_ = MakeFloorFolders(
      std::vector<std::string>{"Users\\bob\\AppData\\Roaming", "WINNT\\Fonts", "Data\\Shared"},
      "WINNT");
};

// Paths are lowercase and relative to the share root, with '' as the root itself. Ancestors of a
// known or profile folder are refused too, as 'data' and 'users\alice\appdata\local' show.
TEST_F(FolderFloorTest, FoldersRefusedAsFolders) {
  const std::pair<const char*, std::string_view> refused[] = {
      {"", kShareRootReason},
      {"windows", kWindowsFolderReason},
      {"winnt", kWindowsFolderReason},
      {"windows\\system32", kWindowsFolderReason},
      {"winnt\\system32\\drivers", kWindowsFolderReason},
      {"windows\\syswow64\\drivers\\etc", kWindowsFolderReason},
      {"windows\\winsxs", kWindowsFolderReason},
      {"windows\\winsxs\\x86_acme_1.0_none_123", kWindowsFolderReason},
      {"windows\\installer", kWindowsFolderReason},
      {"program files", kSharedFolderReason},
      {"program files (x86)\\common files", kSharedFolderReason},
      {"programdata", kSharedFolderReason},
      {"users", kSharedFolderReason},
      {"users\\alice", kProfileFolderReason},
      {"documents and settings\\all users", kProfileFolderReason},
      {"users\\alice\\appdata\\local", kProfileFolderReason},  // ancestor of a profile folder
      {"users\\alice\\desktop", kProfileFolderReason},
      {"users\\bob\\appdata\\roaming", kKnownFolderReason},
      {"data", kKnownFolderReason},
      {"data\\shared", kKnownFolderReason},
  };
  for (const auto& [path, reason] : refused) EXPECT_EQ(FolderFloorReason(path, host_), reason) << path;
  // A folder below a refused one is allowed when it is a product's own, even inside the Windows
  // folder, a system folder or the installer cache.
  const char* allowed[] = {
      "program files\\acme",
      "program files (x86)\\common files\\acme",
      "programdata\\acme",
      "users\\alice\\appdata\\roaming\\acme",
      "users\\bob\\appdata\\roaming\\acme",
      "windows\\acme",                 // a product's folder in the Windows folder
      "windows\\system32\\acmedrv",    // and in a system folder
      "windows\\installer\\{1234}",    // the cache as a folder, not its entries
      "data\\shared\\acme",
  };
  for (const char* path : allowed) EXPECT_EQ(FolderFloorReason(path, host_), "") << path;
}

// Files are refused by name and place: Windows programs, drivers, hives and side-by-side files
// inside a Windows folder, boot files at the root, and a profile's ntuser.dat. The same program
// name outside a Windows folder, a product's driver or hook, and a product's ini beside Windows'
// own files are allowed.
TEST_F(FolderFloorTest, FilesAreRefusedOnlyWhenWindowsCannotDoWithout) {
  const char* refused[] = {
      "pagefile.sys",
      "bootmgr",
      "windows\\explorer.exe",
      "windows\\system32\\ntoskrnl.exe",
      "windows\\system32\\svchost.exe",
      "winnt\\system32\\config\\software",
      "windows\\system32\\drivers\\tcpip.sys",
      "windows\\syswow64\\spoolsv.exe",
      "windows\\winsxs\\x86_acme\\acme.dll",
      "users\\bob\\ntuser.dat",
  };
  for (const char* path : refused) EXPECT_EQ(FileFloorReason(path, host_), kWindowsFileReason) << path;
  const char* allowed[] = {
      "windows\\system32\\drivers\\acmeflt.sys",  // a product's driver
      "windows\\syswow64\\acmehook.dll",          // a product's hook
      "windows\\acme.ini",
      "program files\\acme\\svchost.exe",         // not in a Windows folder
      "acme.txt",
  };
  for (const char* path : allowed) EXPECT_EQ(FileFloorReason(path, host_), "") << path;
}

// Keys are checked in both the native and wow6432node views, and under currentcontrolset as well
// as numbered control sets. A single segment, even 'acme', is refused as a hive root. Keys holding
// values shared by many products, such as run and app paths, are refused while their product
// subkeys are allowed.
TEST(KeyFloorTest, KeysWindowsNeedsInBothViewsAndEveryControlSet) {
  const std::pair<const char*, std::string_view> refused[] = {
      {"software", kHiveRootReason},
      {"system", kHiveRootReason},
      {"acme", kHiveRootReason},
      {"software\\wow6432node", kHiveRootReason},
      {"software\\microsoft", kWindowsKeyReason},
      {"software\\wow6432node\\microsoft", kWindowsKeyReason},
      {"software\\classes", kWindowsKeyReason},
      {"software\\classes\\wow6432node", kWindowsKeyReason},
      {"software\\classes\\clsid", kWindowsKeyReason},
      {"software\\wow6432node\\classes\\clsid", kWindowsKeyReason},
      {"software\\classes\\.txt", kWindowsKeyReason},
      {"software\\classes\\directory\\background\\shellex\\contextmenuhandlers", kWindowsKeyReason},
      {"software\\microsoft\\windows nt", kWindowsKeyReason},
      {"software\\microsoft\\windows nt\\currentversion\\profilelist", kWindowsKeyReason},
      {"software\\microsoft\\windows nt\\currentversion\\profilelist\\s-1-5-21-1", kWindowsKeyReason},
      {"software\\microsoft\\windows nt\\currentversion\\winlogon", kSharedValueKeyReason},
      {"software\\microsoft\\windows\\currentversion\\run", kSharedValueKeyReason},
      {"software\\wow6432node\\microsoft\\windows\\currentversion\\runonce", kSharedValueKeyReason},
      {"software\\microsoft\\windows\\currentversion\\app paths", kSharedValueKeyReason},
      {"software\\microsoft\\windows\\currentversion\\shareddlls", kSharedValueKeyReason},
      {"software\\microsoft\\windows nt\\currentversion\\fonts", kSharedValueKeyReason},
      {"software\\macromedia\\flash player", kSpecialKeyReason},
      {"software\\wow6432node\\mozillaplugins\\@acme.com/plugin", kSpecialKeyReason},
      {"system\\currentcontrolset", kWindowsKeyReason},
      {"system\\controlset001\\control", kWindowsKeyReason},
      {"system\\currentcontrolset\\control\\session manager\\environment", kWindowsKeyReason},
      {"system\\controlset002\\services", kWindowsKeyReason},
      {"system\\currentcontrolset\\services\\lanmanserver", kServiceKeyReason},
      {"system\\controlset001\\services\\rpcss\\parameters", kServiceKeyReason},
      {"system\\currentcontrolset\\services\\eventlog\\application", kServiceKeyReason},
      {"system\\currentcontrolset\\enum\\root\\legacy_rpcss", kServiceKeyReason},
      {"sam\\sam\\domains", kWindowsKeyReason},
      {"control panel\\desktop\\windowmetrics", kWindowsKeyReason},
  };
  for (const auto& [key, reason] : refused) EXPECT_EQ(KeyFloorReason(key), reason) << key;
  // The allowed keys are product subkeys under the same trees, including a product service and a
  // legacy enum key whose name is not a Windows service.
  const char* allowed[] = {
      "software\\acme",
      "software\\wow6432node\\acme\\app",
      "software\\microsoft\\windows\\currentversion\\run\\acme",
      "software\\microsoft\\windows\\currentversion\\app paths\\acme.exe",
      "software\\microsoft\\windows\\currentversion\\uninstall\\acme",
      "software\\classes\\clsid\\{00000000-0000-0000-0000-00000000acme}",
      "software\\classes\\wow6432node\\clsid\\{acme}",
      "software\\classes\\.acme",
      "software\\classes\\acme.document",
      "system\\currentcontrolset\\services\\acmesvc",
      "system\\controlset001\\services\\eventlog\\application\\acme",
      "system\\currentcontrolset\\enum\\root\\legacy_acmesvc",
  };
  for (const char* key : allowed) EXPECT_EQ(KeyFloorReason(key), "") << key;
}

// A value is refused by key and value name together, in either registry view and in a numbered
// control set. Other value names under the same Winlogon and Run keys are allowed.
TEST(KeyFloorTest, ValuesWindowsNeeds) {
  EXPECT_EQ(ValueFloorReason("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit"),
            kWindowsValueReason);
  EXPECT_EQ(ValueFloorReason("SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                             "Shell"),
            kWindowsValueReason);
  EXPECT_EQ(ValueFloorReason("SYSTEM\\ControlSet001\\Control\\Session Manager",
                             "PendingFileRenameOperations"),
            kWindowsValueReason);
  EXPECT_EQ(ValueFloorReason("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "AcmeNotify"), "");
  EXPECT_EQ(ValueFloorReason("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "AcmeTray"), "");
}

// WindowsServiceFamilies returns a mask of kFamily flags, and 0 for the unlisted name.
// ServiceFloorReason is empty exactly when that mask is 0.
TEST(ServiceFloorTest, WindowsServicesOfEveryFamilyAndSharedHosts) {
  const std::pair<const char*, uint8_t> families[] = {
      {"LanmanServer", kFamilyXp | kFamilyVista | kFamily7 | kFamily8 | kFamily10},
      {"Alerter", kFamilyXp},
      {"BrokerInfrastructure", kFamily8 | kFamily10},
      {"DiagTrack", kFamily10},
      {"tcpip", kFamilyAll},
      {"AcmeSvc", 0},
  };
  for (const auto& [name, f] : families) {
    EXPECT_EQ(WindowsServiceFamilies(name), f) << name;
    EXPECT_EQ(ServiceFloorReason(name).empty(), f == 0) << name;
  }
  EXPECT_EQ(ServiceFloorReason("rpcss"), kWindowsServiceReason);
  // Every entry of WindowsServices has at least one family, and looking its name up again gives
  // the same mask.
  for (const WindowsService& s : WindowsServices()) {
    EXPECT_NE(s.families, 0) << s.name;
    EXPECT_EQ(WindowsServiceFamilies(s.name), s.families) << s.name;
  }

  // IsSharedHostProgram accepts a full path or a bare file name, and the test expects the
  // uppercase 'DLLHOST.EXE' to count.
  EXPECT_TRUE(IsSharedHostProgram("C:\\WINDOWS\\System32\\svchost.exe"));
  EXPECT_TRUE(IsSharedHostProgram("DLLHOST.EXE"));
  EXPECT_FALSE(IsSharedHostProgram("C:\\Program Files\\Acme\\acmesvc.exe"));
  // IsWindowsProgramName accepts system programs, a system driver, and a program named after a
  // Windows service. It rejects a product's driver in the same folder and a program elsewhere.
  const std::pair<const char*, bool> programs[] = {
      {"C:\\WINDOWS\\System32\\msiexec.exe", true},
      {"C:\\WINDOWS\\System32\\Drivers\\tcpip.sys", true},
      {"C:\\WINDOWS\\System32\\spooler.exe", true},  // named after a Windows service
      {"C:\\WINDOWS\\System32\\Drivers\\acmeflt.sys", false},
      {"C:\\Program Files\\Acme\\svc.exe", false},
  };
  for (const auto& [program, windows] : programs) {
    EXPECT_EQ(IsWindowsProgramName(program), windows) << program;
  }
}

}  // namespace
}  // namespace quorvane::protection
