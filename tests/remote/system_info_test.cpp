// Windows version, bitness, installed products and registry listings read
// from tiny labs.
#include "remote/system_info.h"

#include <gtest/gtest.h>

#include "host_lab.h"
#include "support/log.h"

namespace quorvane::remote {
namespace {

using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;

// One default context is shared, unchanged, by every test in this file.
const platform::CallContext kCtx;

// Each text is parsed as major.minor. 6.2 and 6.3 both map to kWin8, and anything past 6.3 has no
// family. "5" and "5.x" both give kW2K, so a missing or non-numeric minor part acts like 0.
TEST(OsVersionTest, MapsCurrentVersionTexts) {
  const std::pair<const char*, OsVersion> cases[] = {
      {"3.51", OsVersion::kNt3},  {"4.0", OsVersion::kNt4},   {"5.0", OsVersion::kW2K},
      {"5.1", OsVersion::kXP},    {"5.2", OsVersion::kW3K},   {"6.0", OsVersion::kVista},
      {"6.1", OsVersion::kWin7},  {"6.2", OsVersion::kWin8},  {"6.3", OsVersion::kWin8},
      {"6.4", OsVersion::kNone},  {"10.0", OsVersion::kNone}, {"", OsVersion::kNone},
      {"x.y", OsVersion::kNone},  {"5", OsVersion::kW2K},     {"5.x", OsVersion::kW2K},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(OsVersionFromText(text), expected) << text;
  }
  EXPECT_STREQ(OsCodeText(OsVersion::kW3K), "W3K");
  EXPECT_STREQ(OsNameText(OsVersion::kW3K), "Windows 2003");
  // kNt3 has no short code, so its code text is empty.
  EXPECT_STREQ(OsCodeText(OsVersion::kNt3), "");
}

class SystemInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process log is reset before each test because several tests read LastErrorCode after a
    // failing call.
    ResetProcessLogForTesting();
    lab_.Network({"WIN10", "XP32", "OFF", "REFUSE", "W11", "NOVER", "NOSHARE"});
    // WIN10 stores CurrentVersion 6.3 even though it is Windows 10; the version tests below depend
    // on this value.
    lab_.Host("WIN10", R"({"arch": "x64", "domain": "CORP"})");
    // The software hive gives WIN10 an uninstall entry in both registry views and one entry with
    // no display name. It also holds installer products, one of them without InstallProperties,
    // plain software keys (including a lowercase 32-bit "acme") and class keys.
    lab_.Software("WIN10",
                  RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                         {{"ProductName", "Windows 10 Pro"}, {"CurrentVersion", "6.3"},
                          {"CurrentBuildNumber", "19045"}, {"CSDVersion", ""}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                             {{"ProgramFilesDir", "C:\\Program Files"},
                              {"ProgramFilesDir (x86)", "C:\\Program Files (x86)"}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme"),
                             {{"DisplayName", "Acme Widget"}, {"DisplayVersion", "2.0"},
                              {"Publisher", "Acme"},
                              {"InstallLocation", "\"C:\\Program Files\\Acme\\\""},
                              {"UninstallString", "\"C:\\Program Files\\Acme\\unins.exe\""}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoName"),
                             {{"DisplayVersion", "1.0"}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Office"),
                             {{"DisplayName", "Office"}, {"Publisher", "Microsoft Corporation"}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool"),
                             {{"DisplayName", "Debug Tool"}, {"Publisher", "Tools Inc"}}) +
                      RegKey(Hklm("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme"),
                             {{"DisplayName", "Acme Widget"}, {"DisplayVersion", "2.0"},
                              {"Publisher", "Acme"}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\ABC\\InstallProperties"),
                             {{"DisplayName", "Acme Runtime"}, {"DisplayVersion", "1.2"},
                              {"Publisher", "Acme"}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\DEF\\InstallProperties"),
                             {{"DisplayName", "VC Runtime"}, {"Publisher", "Microsoft"}}) +
                      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\GHI"),
                             {}) +
                      RegKey(Hklm("SOFTWARE\\Acme")) + RegKey(Hklm("SOFTWARE\\Wow6432Node\\acme")) +
                      RegKey(Hklm("SOFTWARE\\Wow6432Node\\Old32")) +
                      RegKey(Hklm("SOFTWARE\\Classes\\.acme"), {{"@", "Acme.Document"}}) +
                      RegKey(Hklm("SOFTWARE\\Classes\\Acme.Document"), {{"@", "Acme Document"}}) +
                      RegKey(Hklm("SOFTWARE\\Classes\\Empty")));
    // Services and driver classes are written under ControlSet001, yet the driver test expects key
    // paths under CurrentControlSet. Driver 0001 repeats 0000, and 0002 has no provider.
    lab_.System("WIN10",
                RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeSvc"), {{"Type", "dword:00000010"}}) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\Dhcp"), {{"Type", "dword:00000020"}}) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Class\\{net}\\0000"),
                           {{"ProviderName", "Acme"}, {"DriverDesc", "Acme NIC"},
                            {"DriverVersion", "1.0"}, {"DriverDate", "1-1-2020"},
                            {"InfPath", "oem1.inf"}}) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Class\\{net}\\0001"),
                           {{"ProviderName", "Acme"}, {"DriverDesc", "Acme NIC"},
                            {"DriverVersion", "1.0"}}) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Class\\{net}\\0002"),
                           {{"DriverDesc", "No provider"}}) +
                    RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Class\\{disk}\\0000"),
                           {{"ProviderName", "Microsoft"}, {"DriverDesc", "Disk"}}));
    lab_.Host("XP32", R"({"arch": "x86", "domain": "WORKGROUP"})");
    lab_.Software("XP32", RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                                 {{"ProductName", "Microsoft Windows XP"},
                                  {"CurrentVersion", "5.1"}, {"CurrentBuildNumber", "2600"},
                                  {"CSDVersion", "Service Pack 3"}}));
    // XP32 is 32-bit but has this folder, which is what fools the share-based bitness test.
    lab_.Dir("XP32", "Program Files (x86)");  // made by some installer, not by Windows
    lab_.Host("OFF", R"({"online": false})");
    // REFUSE is reachable, but its registry is refused; this gives access-denied rather than
    // bad-netpath.
    lab_.Host("REFUSE", R"({"refuse": ["registry"]})");
  lab_.Host("W11", R"({"arch": "x64"})");
  // 11.0 is outside the mapping tested in OsVersionTest, so W11 gives an unknown-version error.
  lab_.Software("W11", RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                              {{"CurrentVersion", "11.0"}}));
  lab_.Host("NOVER", R"({"arch": "x64"})");
  // NOVER has a version key but no CurrentVersion value.
  lab_.Software("NOVER", RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                                {{"ProductName", "Windows"}}));
  // NOSHARE refuses file shares, so only the share-based bitness test fails on it.
  lab_.Host("NOSHARE", R"({"refuse": ["share"]})");
  }

  HostLab lab_;
};

TEST_F(SystemInfoTest, VersionTestsAcceptOnlyTheirVersion) {
  platform::IPlatform& p = lab_.Open();
  // Windows 10 reports 6.3: only the Windows 8 test passes.
  EXPECT_TRUE(IsWindows8(p, kCtx, "WIN10"));
  // Windows 10 reports 6.3, so the Windows 7 and Vista tests are false even though the system is
  // newer than both.
  EXPECT_FALSE(IsWindows7(p, kCtx, "WIN10"));
  EXPECT_FALSE(IsWindowsVista(p, kCtx, "WIN10"));
  EXPECT_TRUE(IsWindowsXP(p, kCtx, "XP32"));
  EXPECT_FALSE(IsWindows2003(p, kCtx, "XP32"));

  // An unreachable host: every test false, the failure recorded.
  for (auto test : {IsWindowsNT4, IsWindows2000, IsWindowsXP, IsWindows2003, IsWindowsVista,
                    IsWindows7, IsWindows8}) {
    // Each version test returns false for an offline host rather than raising an error.
    EXPECT_FALSE(test(p, kCtx, "OFF"));
  }
  // After all the failed calls, the recorded error is the offline host's bad network path.
  EXPECT_EQ(LastErrorCode(), win::ERROR_BAD_NETPATH);
}

TEST_F(SystemInfoTest, FactsThatCannotBeLearnedAreErrorsNeverAFamily) {
  platform::IPlatform& p = lab_.Open();

  ASSERT_TRUE(QueryOsVersion(p, kCtx, "XP32").ok());
  EXPECT_EQ(*QueryOsVersion(p, kCtx, "XP32"), OsVersion::kXP);
  EXPECT_EQ(*QueryOsVersion(p, kCtx, "WIN10"), OsVersion::kWin8);
  // Each row pairs a host with the error code and text QueryOsVersion must give. Offline, refused,
  // unknown and missing versions are all errors, never kNone.
  const struct {
    const char* host;
    uint32_t code;
    const char* text;
  } versions[] = {
      {"OFF", win::ERROR_BAD_NETPATH, "The network path was not found."},
      {"REFUSE", win::ERROR_ACCESS_DENIED, "Access is denied."},
      {"W11", win::ERROR_INVALID_DATA, "Windows version \"11.0\" is not one this program knows"},
      {"NOVER", win::ERROR_INVALID_DATA, "The host's registry names no Windows version"},
  };
  for (const auto& c : versions) {
    const Result<OsVersion> v = QueryOsVersion(p, kCtx, c.host);
    ASSERT_FALSE(v.ok()) << c.host;
    EXPECT_EQ(v.error().code, c.code) << c.host;
    EXPECT_EQ(v.error().text, c.text) << c.host;
    // Each error also carries the host it came from.
    EXPECT_EQ(v.error().host, c.host);
  }

  // Bitness: a missing value or folder is an answer, a refused read is not.
  EXPECT_TRUE(*QueryHostIs64BitByRegistry(p, kCtx, "WIN10"));
  // XP32 has no "ProgramFilesDir (x86)" value, and the result is a plain false answer rather than
  // an error.
  EXPECT_FALSE(*QueryHostIs64BitByRegistry(p, kCtx, "XP32"));
  EXPECT_TRUE(*QueryHostIs64BitByShare(p, kCtx, "XP32"));
  // WIN10 has no "Program Files (x86)" folder in this lab, so the share test says false even
  // though the registry test says true.
  EXPECT_FALSE(*QueryHostIs64BitByShare(p, kCtx, "WIN10"));
  // A refused read or an offline host gives an error, unlike a missing value or folder.
  EXPECT_EQ(QueryHostIs64BitByRegistry(p, kCtx, "REFUSE").error().code, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryHostIs64BitByRegistry(p, kCtx, "OFF").error().code, win::ERROR_BAD_NETPATH);
  EXPECT_EQ(QueryHostIs64BitByShare(p, kCtx, "NOSHARE").error().code, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryHostIs64BitByShare(p, kCtx, "OFF").error().code, win::ERROR_BAD_NETPATH);
}

TEST_F(SystemInfoTest, QueryOsInformationReadsValuesAndBits) {
  platform::IPlatform& p = lab_.Open();
  OsInformation info;
  // With the fourth argument false, UserProfile comes back as "Skipped" rather than being read.
  ASSERT_TRUE(QueryOsInformation(p, kCtx, "WIN10", false, &info));
  EXPECT_EQ(info.ProductName, "Windows 10 Pro");
  EXPECT_EQ(info.CurrentVersion, "6.3");
  EXPECT_EQ(info.CurrentBuildNumber, "19045");
  EXPECT_EQ(info.OsBits, "x64");
  EXPECT_EQ(info.UserProfile, "Skipped");

  // The same info object is filled again for XP32, and CSDVersion picks up the service pack text.
  ASSERT_TRUE(QueryOsInformation(p, kCtx, "XP32", false, &info));
  EXPECT_EQ(info.CSDVersion, "Service Pack 3");
  EXPECT_EQ(info.OsBits, "x86");
  // An offline host makes the whole query return false.
  EXPECT_FALSE(QueryOsInformation(p, kCtx, "OFF", false, &info));
}

// The readers reach the administrator's own computer through its local
// registry, whatever its remote registry service does; the same computer
// named as a lab host goes through a remote connection and is refused.
TEST(SystemInfoLocalHostTest, LocalComputerIsReadWithoutRemoteConnection) {
  HostLab lab;
  // The local computer ADMINPC is backed by host ME, and ME is also listed as a network host.
  lab.builder().Network(R"({"local_computer": {"name": "ADMINPC", "host": "ME"},
                            "hosts": ["ME"]})");
  // The remote registry service on ME is stopped, so only reads that avoid a remote connection can
  // succeed.
  lab.Host("ME", R"({"services": {"RemoteRegistry": {"state": "stopped"}}})");
  lab.Software("ME", RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                            {{"CurrentVersion", "6.1"}}));
  lab.System("ME", RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\RemoteRegistry"),
                          {{"Type", "dword:00000020"}, {"Start", "dword:00000003"}}));
  platform::IPlatform& p = lab.Open();
  // The computer is named three ways: by name, by UNC name in lower case and by an empty string.
  // All three must reach the local registry.
  for (const char* local : {"ADMINPC", "\\\\adminpc", ""}) {
    EXPECT_EQ(ReadOsVersion(p, kCtx, local), OsVersion::kWin7) << local;
    EXPECT_EQ(ReadRegistryString(p, kCtx, local, kWindowsNtCurrentVersionKey, "CurrentVersion",
                                 RegRoot::kLocalMachine, ""),
              "6.1")
        << local;
  }
  // Named as the lab host ME, the read goes through the stopped remote registry and gets no
  // version.
  EXPECT_EQ(ReadOsVersion(p, kCtx, "ME"), OsVersion::kNone);
}

TEST_F(SystemInfoTest, SixtyFourBitTestsAndReachability) {
  platform::IPlatform& p = lab_.Open();
  EXPECT_TRUE(HostIs64BitByRegistry(p, kCtx, "WIN10"));
  EXPECT_FALSE(HostIs64BitByRegistry(p, kCtx, "XP32"));
  // WIN10 has Wow6432Node keys in its software hive, and XP32 has none.
  EXPECT_TRUE(HostHasWow6432Node(p, kCtx, "WIN10"));
  EXPECT_FALSE(HostHasWow6432Node(p, kCtx, "XP32"));
  // The share test only sees a folder: a stray one on a 32-bit host counts.
  EXPECT_TRUE(HostIs64BitByShare(p, kCtx, "XP32"));
  EXPECT_FALSE(HostIs64BitByShare(p, kCtx, "WIN10"));

  EXPECT_TRUE(RegistryReachable(p, kCtx, "WIN10"));
  EXPECT_FALSE(RegistryReachable(p, kCtx, "REFUSE"));
  // The failed reachability check records the refusal as the last error.
  EXPECT_EQ(LastErrorCode(), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RegistryReachable(p, kCtx, "OFF"));
}

TEST_F(SystemInfoTest, UninstallEntriesOfBothViews) {
  platform::IPlatform& p = lab_.Open();
  UninstallEntries e;
  // "NoName" has only a version value and no display name, so it is not listed. The entry for the
  // 32-bit view does not appear here either.
  ASSERT_TRUE(ReadUninstallEntries(p, kCtx, "WIN10", false, false, {}, &e));
  // No "NoName": an entry without a display name is never listed.
  ASSERT_EQ(e.DisplayNames, (std::vector<std::string>{"Acme Widget", "Office", "Debug Tool"}));
  // The stored "\"C:\\Program Files\\Acme\\\"" loses its quotes and its trailing backslash, which
  // leaves C:\Program Files\Acme.
  EXPECT_EQ(e.InstallLocations[0], "C:\\Program Files\\Acme");
  EXPECT_EQ(e.UninstallStrings[0], "C:\\Program Files\\Acme\\unins.exe");
  // Each key path is the uninstall key, a backslash and the entry's subkey name.
  EXPECT_EQ(e.KeyPaths[0], std::string(kUninstallKey) + "\\Acme");
  // size() counts entries; all the parallel vectors stay the same length.
  EXPECT_EQ(e.size(), e.KeyPaths.size());

  UninstallEntries both;
  // With both flags set and the skip list {"debug"}, "Office" (Microsoft Corporation) and "Debug
  // Tool" drop out. The Acme entry appears once from each view.
  ASSERT_TRUE(ReadUninstallEntries(p, kCtx, "WIN10", true, true, {"debug"}, &both));
  // Registered in both views: listed twice; Microsoft and skip names left out.
  EXPECT_EQ(both.DisplayNames, (std::vector<std::string>{"Acme Widget", "Acme Widget"}));
  EXPECT_EQ(both.KeyPaths[1], std::string(kUninstallKey32) + "\\Acme");
  // The 32-bit Acme entry has no UninstallString, so its slot holds an empty string, which keeps
  // the vectors aligned.
  EXPECT_EQ(both.UninstallStrings[1], "");

  UninstallEntries none;
  // The read fails on an offline host, and the output stays empty.
  EXPECT_FALSE(ReadUninstallEntries(p, kCtx, "OFF", true, false, {}, &none));
  EXPECT_EQ(none.size(), 0u);
}

TEST_F(SystemInfoTest, InstallerProducts) {
  platform::IPlatform& p = lab_.Open();
  InstallerProducts all, filtered;
  // GHI has no InstallProperties subkey, so only ABC and DEF become products.
  ReadInstallerProducts(p, kCtx, "WIN10", false, {}, &all);
  EXPECT_EQ(all.DisplayNames, (std::vector<std::string>{"Acme Runtime", "VC Runtime"}));
  // The key path names the product key, not its InstallProperties subkey.
  EXPECT_EQ(all.KeyPaths[0], std::string(kInstallerProductsKey) + "\\ABC");
  EXPECT_EQ(all.DisplayVersions[0], "1.2");
  // With the flag set, "VC Runtime", published by Microsoft, is left out.
  ReadInstallerProducts(p, kCtx, "WIN10", true, {}, &filtered);
  EXPECT_EQ(filtered.DisplayNames, (std::vector<std::string>{"Acme Runtime"}));
}

TEST_F(SystemInfoTest, RegistryListings) {
  platform::IPlatform& p = lab_.Open();
  std::vector<std::string> keys;
  SoftwareKeySwitches sw;
  sw.drop_microsoft = true;
  // The skip entry has surrounding spaces and is lower case, yet it still removes "Classes".
  sw.skip = {" classes "};
  // 32-bit keys are merged in: Old32 is added, and "acme" is dropped as a repeat of "Acme" that
  // differs only in case.
  ListSoftwareKeys(p, kCtx, "WIN10", "", true, &keys, sw);
  // "acme" of the 32-bit view repeats "Acme"; Microsoft and skipped lines go.
  EXPECT_EQ(keys, (std::vector<std::string>{"Acme", "Wow6432Node", "Old32"}));

  std::vector<std::string> full;
  // Names come back as full paths under the given base key. The Microsoft key under Wow6432Node
  // exists only because the 32-bit uninstall entry's path created it.
  ListSubkeyNames(p, kCtx, "WIN10", "", RegRoot::kLocalMachine, true, &full,
                  "SOFTWARE\\Wow6432Node");
  EXPECT_EQ(full, (std::vector<std::string>{"SOFTWARE\\Wow6432Node\\acme",
                                            "SOFTWARE\\Wow6432Node\\Microsoft",
                                            "SOFTWARE\\Wow6432Node\\Old32"}));

  std::vector<std::string> services;
  // Of the two services written, only AcmeSvc is expected; "Other" matches nothing and changes
  // nothing.
  ListServices(p, kCtx, "WIN10", "ControlSet001", true, &services, TStringList{"DHCP", "Other"});
  EXPECT_EQ(services, (std::vector<std::string>{"AcmeSvc"}));

  std::vector<std::string> names, descriptions;
  // Each class's description is its default value. "Empty" has no default value and is not listed.
  ListClasses(p, kCtx, "WIN10", &names, &descriptions);
  EXPECT_EQ(names, (std::vector<std::string>{".acme", "Acme.Document"}));
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Acme.Document", "Acme Document"}));

  DeviceDrivers drivers;
  // Of the four driver keys, 0001 repeats 0000, 0002 has no provider, and the disk driver matches
  // the skip entry "microsoft". One driver is left.
  ListDeviceDrivers(p, kCtx, "WIN10", {"microsoft"}, &drivers);
  ASSERT_EQ(drivers.size(), 1u);  // the repeat, the unnamed and the skipped go
  EXPECT_EQ(drivers.InfPaths[0], "oem1.inf");
  // The path is reported under CurrentControlSet even though the lab wrote it under ControlSet001.
  EXPECT_EQ(drivers.KeyPaths[0], "SYSTEM\\CurrentControlSet\\Control\\Class\\{net}\\0000");

  EXPECT_EQ(ReadRegistryString(p, kCtx, "WIN10", kWindowsNtCurrentVersionKey, "ProductName",
                               RegRoot::kLocalMachine, ""),
            "Windows 10 Pro");
  // A missing value and an offline host both give an empty string.
  EXPECT_EQ(ReadRegistryString(p, kCtx, "WIN10", kWindowsNtCurrentVersionKey, "Missing",
                               RegRoot::kLocalMachine, ""),
            "");
  EXPECT_EQ(ReadRegistryString(p, kCtx, "OFF", kWindowsNtCurrentVersionKey, "ProductName",
                               RegRoot::kLocalMachine, ""),
            "");
}

TEST_F(SystemInfoTest, ReadMultiStringAcceptsOnlyMultiStrings) {
  platform::IPlatform& p = lab_.Open();
  platform::RegKeyPtr root, key;
  // The key is written straight through the platform so that a real multi-string value exists to
  // read back.
  ASSERT_EQ(p.Registry().ConnectRegistry(kCtx, "WIN10", RegRoot::kLocalMachine, &root), 0u);
  ASSERT_EQ(root->CreateKey(kCtx, "SOFTWARE\\Acme", win::KEY_ALL_ACCESS, &key, nullptr), 0u);
  ASSERT_EQ(key->SetValue(kCtx, "List", platform::RegValue::MultiString({"a", "b"})), 0u);
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadMultiString(*root, kCtx, "SOFTWARE\\Acme", "List", &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  // The default value of ".acme" is a plain string, so it is refused rather than split into lines.
  EXPECT_FALSE(ReadMultiString(*root, kCtx, "SOFTWARE\\Classes\\.acme", "", &lines));
  // A key that does not exist also returns false.
  EXPECT_FALSE(ReadMultiString(*root, kCtx, "SOFTWARE\\Nothing", "List", &lines));
}

}  // namespace
}  // namespace quorvane::remote
