// Registry behaviour of the platform interface, run against the lab.
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "standard_lab.h"

namespace quorvane::platform {
namespace {

using quorvane::testing::kJdoeSid;
using quorvane::testing::kOldSid;

// Each test gets a fresh temporary directory with the standard lab written into it and a platform
// opened over it. Members are initialised in declaration order, so dir_ must stay above lab_,
// which is built from dir_.path().
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lab files must be written before Open reads them, so the opened platform sees the hosts
    // the builder describes.
    quorvane::testing::BuildStandardLab(lab_);
    platform_ = lab_.Open();
  }
  IPlatform& P() { return *platform_; }
  // Root uses the "\\\\host" form of the name while other tests pass the bare host name, so both
  // spellings are exercised. EXPECT is used instead of ASSERT because gtest's ASSERT only works in
  // functions returning void; on failure the returned pointer stays empty.
  RegKeyPtr Root(const std::string& host, RegRoot root = RegRoot::kLocalMachine) {
    RegKeyPtr key;
    EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "\\\\" + host, root, &key), win::ERROR_SUCCESS);
    return key;
  }
  // Counts indices up from 0 until EnumKey returns anything other than success, so the result is
  // in the key's own enumeration order. Passing nullptr skips the last-write time.
  std::vector<std::string> SubkeyNames(RegistryKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; key.EnumKey(ctx_, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
      names.push_back(name);
    }
    return names;
  }
  // Opens path with the given access, which carries any view flag, and returns its DWORD "Bits"
  // value. It returns 0 when the open fails, the query fails, or the value is not a DWORD, so
  // tests that expect 32 or 64 detect all three failures.
  uint32_t DwordAt(RegistryKey& root, const std::string& path, uint32_t access) {
    RegKeyPtr key;
    if (root.OpenKey(ctx_, path, access, &key) != win::ERROR_SUCCESS) return 0;
    RegValue v;
    if (key->QueryValue(ctx_, "Bits", &v) != win::ERROR_SUCCESS) return 0;
    return v.AsDword().value_or(0);
  }

  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  // This is a unique_ptr so tests can reassign it from lab_.Open() and read back what the previous
  // platform left on disk.
  std::unique_ptr<lab::LabPlatform> platform_;
  // One call context is shared by every call, including the worker threads in
  // SeveralThreadsWriteOneHost.
  CallContext ctx_;
};

// The lab's SOFTWARE.reg holds Bits dword:00000040 (64) in the 64-bit key and dword:00000020 (32)
// under Wow6432Node\Acme32, so each expected number shows which physical key a view resolved to.
TEST_F(RegistryTest, ViewsRedirectSoftwareAndClassKeysOnA64BitHost) {
  RegKeyPtr hklm = Root("PC64");
  const uint32_t read64 = win::KEY_READ | win::KEY_WOW64_64KEY;
  const uint32_t read32 = win::KEY_READ | win::KEY_WOW64_32KEY;
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Acme", read64), 64u);
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Acme32", read32), 32u);  // SOFTWARE\Wow6432Node\Acme32
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Wow6432Node\\Acme32", read64), 32u);
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Wow6432Node\\Acme32", read32), 32u);  // no double redirect
  RegKeyPtr key;
  // In the 32-bit view this path maps to SOFTWARE\Wow6432Node\Acme, which the lab never defines,
  // so the open fails even though the 64-bit key exists.
  EXPECT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Acme", read32, &key), win::ERROR_FILE_NOT_FOUND);
  // CLSID is redirected, other class keys are shared.
  EXPECT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Classes\\CLSID\\{22222222-0000-0000-0000-000000000032}",
                          read32, &key), win::ERROR_SUCCESS);
  // CLSID maps to Classes\Wow6432Node\CLSID in the 32-bit view, and the lab puts only the other
  // GUID there, so the 64-bit entry is not found.
  EXPECT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000064}",
                          read32, &key), win::ERROR_FILE_NOT_FOUND);
  // .acme sits under Classes but outside CLSID, so the 32-bit view reaches the single shared copy.
  EXPECT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Classes\\.acme", read32, &key), win::ERROR_SUCCESS);
  // A key opened in the 32-bit view stays in it for relative opens.
  RegKeyPtr software32;
  // SOFTWARE opened in the 32-bit view enumerates the children of Wow6432Node, and Acme32 is its
  // only child.
  ASSERT_EQ(hklm->OpenKey(ctx_, "SOFTWARE", read32, &software32), win::ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(*software32), std::vector<std::string>{"Acme32"});
  // The view flag of a delete chooses the key too.
  RegKeyPtr created;
  // SOFTWARE\Gone does not exist before this call, so CreateKey must also create it, and the
  // 32-bit flag places it under Wow6432Node.
  ASSERT_EQ(hklm->CreateKey(ctx_, "SOFTWARE\\Gone", win::KEY_ALL_ACCESS | win::KEY_WOW64_32KEY,
                            &created, nullptr), win::ERROR_SUCCESS);
  EXPECT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Wow6432Node\\Gone", read64, &key), win::ERROR_SUCCESS);
  // With the 64-bit flag the delete looks for SOFTWARE\Gone itself, which was never made.
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SOFTWARE\\Gone", win::KEY_WOW64_64KEY), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SOFTWARE\\Gone", win::KEY_WOW64_32KEY), win::ERROR_SUCCESS);
}

// PC32 is arch x86 and its SOFTWARE.reg has only SOFTWARE\Acme with Bits 32, so both view flags
// must land on that one key.
TEST_F(RegistryTest, A32BitHostIgnoresTheViewFlags) {
  RegKeyPtr hklm = Root("PC32");
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Acme", win::KEY_READ | win::KEY_WOW64_32KEY), 32u);
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Acme", win::KEY_READ | win::KEY_WOW64_64KEY), 32u);
}

// A second platform is opened over the same directory with caller_is_32bit while platform_ stays
// open. With no view flag, SOFTWARE\Acme32 must resolve through Wow6432Node, and KEY_WOW64_64KEY
// still reaches the 64-bit key.
TEST_F(RegistryTest, A32BitCallerSeesThe32BitViewByDefault) {
  std::unique_ptr<lab::LabPlatform> lab32;
  ASSERT_TRUE(lab::LabPlatform::Open(dir_.path(), {.caller_is_32bit = true}, &lab32).ok());
  RegKeyPtr hklm;
  ASSERT_EQ(lab32->Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &hklm),
            win::ERROR_SUCCESS);
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Acme32", win::KEY_READ), 32u);
  EXPECT_EQ(DwordAt(*hklm, "SOFTWARE\\Acme", win::KEY_READ | win::KEY_WOW64_64KEY), 64u);
}

// SYSTEM.reg defines only ControlSet001 and Select, so CurrentControlSet must act as an alias. A
// value written through the alias must be readable through the real path given in lower case, and
// "MARKER" must find "Marker", so both key and value names are matched case-insensitively.
TEST_F(RegistryTest, CurrentControlSetIsControlSet001) {
  RegKeyPtr hklm = Root("PC64");
  RegKeyPtr a, b;
  ASSERT_EQ(hklm->OpenKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc", win::KEY_ALL_ACCESS, &a),
            win::ERROR_SUCCESS);
  ASSERT_EQ(a->SetValue(ctx_, "Marker", RegValue::Dword(7)), win::ERROR_SUCCESS);
  ASSERT_EQ(hklm->OpenKey(ctx_, "system\\controlset001\\services\\acmesvc", win::KEY_READ, &b),
            win::ERROR_SUCCESS);
  RegValue v;
  ASSERT_EQ(b->QueryValue(ctx_, "MARKER", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsDword(), 7u);
  // Like the link it is on Windows, it shows in the enumeration of SYSTEM.
  RegKeyPtr system;
  ASSERT_EQ(hklm->OpenKey(ctx_, "SYSTEM", win::KEY_READ, &system), win::ERROR_SUCCESS);
  // The alias is counted as well: ControlSet001, CurrentControlSet and Select give 3 subkeys in
  // both the enumeration and QueryInfo.
  EXPECT_EQ(SubkeyNames(*system), (std::vector<std::string>{"ControlSet001", "CurrentControlSet", "Select"}));
  RegKeyInfo info;
  ASSERT_EQ(system->QueryInfo(ctx_, &info), win::ERROR_SUCCESS);
  EXPECT_EQ(info.subkeys, 3u);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndEnumerateInWindowsOrder) {
  RegKeyPtr hklm = Root("PC64");
  RegKeyPtr base;
  ASSERT_EQ(hklm->CreateKey(ctx_, "SOFTWARE\\Order", win::KEY_ALL_ACCESS, &base, nullptr),
            win::ERROR_SUCCESS);
  // The names are created in a scrambled order. Sorting their upper-cased forms gives A1, ALPHA,
  // BETA, ZED, _UNDER, because '1' (0x31) is below 'L' (0x4C) and '_' (0x5F) is above 'Z' (0x5A).
  for (const char* name : {"beta", "_under", "Zed", "Alpha", "a1"}) {
    RegKeyPtr k;
    bool created = false;
    ASSERT_EQ(base->CreateKey(ctx_, name, win::KEY_ALL_ACCESS, &k, &created), win::ERROR_SUCCESS);
    EXPECT_TRUE(created);
  }
  // Creating "ALPHA" opens the existing "Alpha" and reports created as false, so no sixth key
  // appears.
  RegKeyPtr again;
  bool created = true;
  ASSERT_EQ(base->CreateKey(ctx_, "ALPHA", win::KEY_ALL_ACCESS, &again, &created), win::ERROR_SUCCESS);
  EXPECT_FALSE(created);
  // Upper-cased comparison: digits < letters < '_', as regedit shows them.
  EXPECT_EQ(SubkeyNames(*base), (std::vector<std::string>{"a1", "Alpha", "beta", "Zed", "_under"}));

  // Values keep their creation order and their case; names match in any case.
  for (const char* name : {"zz", "Aa", "mm"}) {
    ASSERT_EQ(base->SetValue(ctx_, name, RegValue::String(name)), win::ERROR_SUCCESS);
  }
  // This call overwrites the value created as "Aa". It keeps its second place and its stored
  // spelling, and only its data changes to "again".
  ASSERT_EQ(base->SetValue(ctx_, "AA", RegValue::String("again")), win::ERROR_SUCCESS);
  std::vector<std::string> values;
  std::string name;
  RegValue value;
  // AsString is dereferenced without a check because every value set on this key is a string.
  for (uint32_t i = 0; base->EnumValue(ctx_, i, &name, &value) == win::ERROR_SUCCESS; ++i) {
    values.push_back(name + "=" + *value.AsString());
  }
  EXPECT_EQ(values, (std::vector<std::string>{"zz=zz", "Aa=again", "mm=mm"}));
  // The five subkeys use indices 0 to 4, so 5 is the first index past the end.
  EXPECT_EQ(base->EnumKey(ctx_, 5, &name, nullptr), win::ERROR_NO_MORE_ITEMS);
}

// The list covers the unnamed default value (""), escapes and non-ASCII text, an empty entry
// inside a multi-string, a payload that is not a clean string but is tagged REG_SZ, and a type
// passed as a bare number. Each value must compare equal after a trip through disk.
TEST_F(RegistryTest, ValuesOfEveryTypeRoundTripAndPersist) {
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"", RegValue::String("default")},
      {"Sz", RegValue::String("Ünïcode \"quoted\" back\\slash")},
      {"Expand", RegValue::String("%SystemRoot%\\x", win::REG_EXPAND_SZ)},
      {"Multi", RegValue::MultiString({"\\??\\C:\\a.dll", "", "second"})},
      {"Dword", RegValue::Dword(0xDEADBEEF)},
      {"Qword", RegValue::Qword(0x0123456789ABCDEFull)},
      {"Binary", RegValue::Binary({0, 1, 2, 255})},
      {"Odd", RegValue::Binary({'a', 0, 'b'}, win::REG_SZ)},  // not a clean string
      {"Type42", RegValue::Binary({9, 9}, 0x42)},
  };
  {
    // The scope releases both handles before the hive file is read.
    RegKeyPtr hklm = Root("PC64");
    RegKeyPtr key;
    ASSERT_EQ(hklm->CreateKey(ctx_, "SOFTWARE\\Types", win::KEY_ALL_ACCESS, &key, nullptr),
              win::ERROR_SUCCESS);
    for (const auto& [name, v] : values) ASSERT_EQ(key->SetValue(ctx_, name, v), win::ERROR_SUCCESS);
  }
  // The last handle is gone: the hive is on disk; a new lab reads it back.
  EXPECT_NE(lab_.Read("hosts/PC64/registry/SOFTWARE.reg").find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Types]"),
            std::string::npos);
  // lab_.Open() runs before the old platform is released, so for a moment two platforms exist over
  // the same files.
  platform_ = lab_.Open();
  RegKeyPtr key;
  // The hklm returned by Root is a temporary that is destroyed at the end of this statement, so
  // key must stay usable after its parent handle is gone.
  ASSERT_EQ(Root("PC64")->OpenKey(ctx_, "SOFTWARE\\Types", win::KEY_READ, &key), win::ERROR_SUCCESS);
  for (const auto& [name, v] : values) {
    RegValue got;
    // The value name is streamed into the message so a failure names which of the nine values
    // broke.
    ASSERT_EQ(key->QueryValue(ctx_, name, &got), win::ERROR_SUCCESS) << name;
    EXPECT_EQ(got, v) << name;
  }
  // The raw value still holds all three entries, since it compared equal above; only the
  // AsMultiString reading stops at the empty entry.
  RegValue multi;
  ASSERT_EQ(key->QueryValue(ctx_, "Multi", &multi), win::ERROR_SUCCESS);
  // An empty line ends a REG_MULTI_SZ for its readers, as on Windows.
  EXPECT_EQ(multi.AsMultiString(), (std::vector<std::string>{"\\??\\C:\\a.dll"}));
}

// Value names match in any case, so "bits" deletes "Bits" and a later query of "Bits" fails.
TEST_F(RegistryTest, DeletionFollowsWindowsRules) {
  RegKeyPtr hklm = Root("PC64");
  RegKeyPtr key;
  ASSERT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Acme", win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
  EXPECT_EQ(key->DeleteValue(ctx_, "Missing"), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key->DeleteValue(ctx_, "bits"), win::ERROR_SUCCESS);
  RegValue v;
  EXPECT_EQ(key->QueryValue(ctx_, "Bits", &v), win::ERROR_FILE_NOT_FOUND);

  // A key with subkeys is refused; depth first works; hive roots stay.
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc", 0),
            win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc\\Parameters", 0),
            win::ERROR_SUCCESS);
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc\\Parameters", 0),
            win::ERROR_FILE_NOT_FOUND);
  // SOFTWARE\Acme is deleted while key is still open on it, so deleting a key does not wait for
  // its handles. SOFTWARE is a hive root and is refused.
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SOFTWARE\\Acme", 0), win::ERROR_SUCCESS);
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SOFTWARE", 0), win::ERROR_ACCESS_DENIED);
  // The open handle now refers to a deleted key.
  EXPECT_EQ(key->QueryValue(ctx_, "Bits", &v), win::ERROR_KEY_DELETED);
  RegKeyPtr top;
  // A new key directly under HKLM is refused, so new hive roots cannot be created.
  EXPECT_EQ(hklm->CreateKey(ctx_, "NEWHIVE", win::KEY_ALL_ACCESS, &top, nullptr), win::ERROR_ACCESS_DENIED);
}

// The checks follow the access mask the handle was opened with: a KEY_READ handle refuses every
// write, and a handle opened with only KEY_SET_VALUE refuses reads.
TEST_F(RegistryTest, AccessRightsOfTheHandleAreChecked) {
  RegKeyPtr hklm = Root("PC64");
  RegKeyPtr key;
  ASSERT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Acme", win::KEY_READ, &key), win::ERROR_SUCCESS);
  EXPECT_EQ(key->SetValue(ctx_, "X", RegValue::Dword(1)), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(key->DeleteValue(ctx_, "Bits"), win::ERROR_ACCESS_DENIED);
  RegKeyPtr sub;
  EXPECT_EQ(key->CreateKey(ctx_, "Sub", win::KEY_ALL_ACCESS, &sub, nullptr), win::ERROR_ACCESS_DENIED);
  RegKeyPtr write_only;
  ASSERT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Acme", win::KEY_SET_VALUE, &write_only), win::ERROR_SUCCESS);
  RegValue v;
  EXPECT_EQ(write_only->QueryValue(ctx_, "Bits", &v), win::ERROR_ACCESS_DENIED);
}

// HKU lists .DEFAULT, the three service SIDs, and the logged-on user's hive with its _Classes
// companion. The user whose profile is not loaded is absent. '.' (0x2E) sorts before 'S', so
// .DEFAULT comes first.
TEST_F(RegistryTest, LoggedOnUsersHivesAndHiveLoading) {
  RegKeyPtr hku = Root("PC64", RegRoot::kUsers);
  EXPECT_EQ(SubkeyNames(*hku),
            (std::vector<std::string>{".DEFAULT", "S-1-5-18", "S-1-5-19", "S-1-5-20", kJdoeSid,
                                      std::string(kJdoeSid) + "_Classes"}));
  RegKeyPtr acme;
  ASSERT_EQ(hku->OpenKey(ctx_, std::string(kJdoeSid) + "\\Software\\Acme", win::KEY_READ, &acme),
            win::ERROR_SUCCESS);
  RegValue v;
  ASSERT_EQ(acme->QueryValue(ctx_, "User", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsString(), "jdoe");

  // The logged-on user's hive file is in use.
  EXPECT_EQ(hku->LoadKey(ctx_, "X", "C:\\Users\\jdoe\\NTUSER.DAT"), win::ERROR_SHARING_VIOLATION);
  // The C:\Users\nobody directory does not exist in the lab.
  EXPECT_EQ(hku->LoadKey(ctx_, "X", "C:\\Users\\nobody\\NTUSER.DAT"), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(hku->UnLoadKey(ctx_, kJdoeSid), win::ERROR_ACCESS_DENIED);
  // A damaged hive file fails its own load only.
  lab_.File("PC64", "Users/broken/NTUSER.DAT", "Windows Registry Editor Version 5.00\r\n\"v\"=\"x\"\r\n");
  EXPECT_EQ(hku->LoadKey(ctx_, "B", "C:\\Users\\broken\\NTUSER.DAT"), win::ERROR_BADDB);
  EXPECT_EQ(platform_->HostError("PC64"), "hosts/PC64/C/Users/broken/NTUSER.DAT:2: value before any key");
  // C:\Users is a directory, and loading it as a hive is refused.
  EXPECT_EQ(hku->LoadKey(ctx_, "B", "C:\\Users"), win::ERROR_ACCESS_DENIED);

  // File paths match case-insensitively. The second load uses the same hive name with a different
  // spelling of the path and is refused as a duplicate.
  ASSERT_EQ(hku->LoadKey(ctx_, kOldSid, "C:\\Users\\OLDUSER\\ntuser.dat"), win::ERROR_SUCCESS);
  EXPECT_EQ(hku->LoadKey(ctx_, kOldSid, "C:\\Users\\olduser\\NTUSER.DAT"), win::ERROR_ALREADY_EXISTS);
  // While loaded, the hive file is in use on the share too.
  FileHandlePtr file;
  // Share mode 0 with read/write access conflicts with the loaded hive, even when the file is
  // reached through the C$ admin share.
  EXPECT_EQ(P().Files().OpenFile(ctx_, "\\\\PC64\\C$\\Users\\olduser\\NTUSER.DAT",
                                 win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING, &file),
            win::ERROR_SHARING_VIOLATION);
  {
    // The scope closes the handle before the successful unload that follows it.
    RegKeyPtr key;
    ASSERT_EQ(hku->OpenKey(ctx_, std::string(kOldSid) + "\\Software\\Acme", win::KEY_ALL_ACCESS, &key),
              win::ERROR_SUCCESS);
    ASSERT_EQ(key->SetValue(ctx_, "Touched", RegValue::Dword(1)), win::ERROR_SUCCESS);
    EXPECT_EQ(hku->UnLoadKey(ctx_, kOldSid), win::ERROR_ACCESS_DENIED);  // a handle is open in it
  }
  ASSERT_EQ(hku->UnLoadKey(ctx_, kOldSid), win::ERROR_SUCCESS);
  // Once the hive is unloaded, its name is no longer a hive, so a second unload is an invalid
  // parameter rather than not found.
  EXPECT_EQ(hku->UnLoadKey(ctx_, kOldSid), win::ERROR_INVALID_PARAMETER);
  RegKeyPtr gone;
  EXPECT_EQ(hku->OpenKey(ctx_, kOldSid, win::KEY_READ, &gone), win::ERROR_FILE_NOT_FOUND);
  // Unloading wrote the hive back as .reg text under HKEY_CURRENT_USER.
  std::string text = lab_.Read("hosts/PC64/C/Users/olduser/NTUSER.DAT");
  // The values must appear in write order under an HKEY_CURRENT_USER header rather than HKU\<sid>,
  // with CRLF line ends and eight hex digits per dword.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Acme]\r\n\"User\"=\"olduser\"\r\n\"Touched\"=dword:00000001"),
            std::string::npos) << text;
}

// The only profile key in SOFTWARE.reg belongs to kOldSid, so index 0 returns it, with the
// last-write time taken from the ;LastWrite line just above its header.
TEST_F(RegistryTest, ProfileListKeepsLastWriteTimes) {
  RegKeyPtr hklm = Root("PC64");
  RegKeyPtr list;
  ASSERT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                          win::KEY_READ, &list), win::ERROR_SUCCESS);
  std::string name;
  FileTime t = 0;
  ASSERT_EQ(list->EnumKey(ctx_, 0, &name, &t), win::ERROR_SUCCESS);
  EXPECT_EQ(name, kOldSid);
  EXPECT_EQ(t, win::FileTimeFromUnixSeconds(1577836800));  // 2020-01-01
  RegKeyPtr profile;
  ASSERT_EQ(list->OpenKey(ctx_, name, win::KEY_READ, &profile), win::ERROR_SUCCESS);
  RegValue path;
  ASSERT_EQ(profile->QueryValue(ctx_, "ProfileImagePath", &path), win::ERROR_SUCCESS);
  // A hex(2) value in the .reg text comes back as REG_EXPAND_SZ, with its variable left
  // unexpanded.
  EXPECT_EQ(path.type, win::REG_EXPAND_SZ);
  EXPECT_EQ(path.AsString(), "%SystemDrive%\\Users\\olduser");
}

TEST_F(RegistryTest, StoppedRemoteRegistryMakesTheRegistryUnreachableUntilStarted) {
  // The text `"state": "running"` is 18 characters long, so replace swaps exactly that text in
  // host.json. If find returned npos, std::string::replace would throw std::out_of_range.
  lab_.Write("hosts/PC64/host.json",
             lab_.Read("hosts/PC64/host.json").replace(
                 lab_.Read("hosts/PC64/host.json").find("\"state\": \"running\""), 18,
                 "\"state\": \"stopped\""));
  // The platform is reopened so the edited host.json is read.
  platform_ = lab_.Open();
  RegKeyPtr key;
  EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &key),
            win::ERROR_BAD_NETPATH);
  ServiceManagerPtr scm;
  ASSERT_EQ(P().Services().OpenManager(ctx_, "PC64", win::SC_MANAGER_ALL_ACCESS, &scm),
            win::ERROR_SUCCESS);
  ServiceHandlePtr svc;
  // The lowercase name must find the RemoteRegistry service.
  ASSERT_EQ(scm->Open(ctx_, "remoteregistry", win::SERVICE_START | win::SERVICE_QUERY_STATUS, &svc),
            win::ERROR_SUCCESS);
  ASSERT_EQ(svc->Start(ctx_), win::ERROR_SUCCESS);
  ServiceStatus st;
  // The loop has no cap and leaves at the first state other than start-pending. The connect that
  // follows then needs the service to be running.
  do {
    ASSERT_EQ(svc->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
  } while (st.current_state == win::SERVICE_START_PENDING);
  EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &key),
            win::ERROR_SUCCESS);
}

// Four threads each create 50 keys named T<t>_<i>, giving 4 × 50 = 200 distinct names under
// SOFTWARE\Threads, which is implicitly created by the first deep CreateKey. Any lost or merged
// create shows up as fewer than 200. The threads share platform_ and ctx_ but each makes its own
// connection.
TEST_F(RegistryTest, SeveralThreadsWriteOneHost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable keeps changing. An ASSERT failure inside
    // the lambda only returns from that thread's lambda.
    threads.emplace_back([&, t] {
      RegKeyPtr hklm;
      ASSERT_EQ(P().Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &hklm),
                win::ERROR_SUCCESS);
      for (int i = 0; i < 50; ++i) {
        RegKeyPtr k;
        std::string name = "SOFTWARE\\Threads\\T" + std::to_string(t) + "_" + std::to_string(i);
        ASSERT_EQ(hklm->CreateKey(ctx_, name, win::KEY_ALL_ACCESS, &k, nullptr), win::ERROR_SUCCESS);
        ASSERT_EQ(k->SetValue(ctx_, "i", RegValue::Dword(static_cast<uint32_t>(i))), win::ERROR_SUCCESS);
      }
    });
  }
  // Every thread is joined before the count is read, so all 200 creates have finished.
  for (auto& th : threads) th.join();
  RegKeyPtr threads_key;
  ASSERT_EQ(Root("PC64")->OpenKey(ctx_, "SOFTWARE\\Threads", win::KEY_READ, &threads_key),
            win::ERROR_SUCCESS);
  RegKeyInfo info;
  ASSERT_EQ(threads_key->QueryInfo(ctx_, &info), win::ERROR_SUCCESS);
  EXPECT_EQ(info.subkeys, 200u);
}

}  // namespace
}  // namespace quorvane::platform
