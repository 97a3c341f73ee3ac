// The registry half of the critical search on tiny lab hosts: a 64-bit PC64
// with bob logged on and a 32-bit PC32, their registry written per test.
#include "engine/search_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "remote/host_lab.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane {
namespace {

using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The same SID goes into PC64's user record in SetUp and, through Search, to the search of the
// 64-bit host, so the user being searched is the logged-on bob.
constexpr char kSid[] = "S-1-5-21-1-2-3-1001";
// These key paths are shared by several tests. kProducts and kPatches sit under the S-1-5-18
// UserData branch that the installer test fills.
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kSharedDlls[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr char kProducts[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products";
constexpr char kPatches[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Patches";

// Keys written through this land in the user hive text that Search saves as bob's NTUSER.DAT, and
// they come back in hkcu_keys without the root. The case is also changed there: the hive key
// "Software\\Acme" is expected back as "SOFTWARE\\Acme".
std::string Hkcu(const std::string& path) { return "HKEY_CURRENT_USER\\" + path; }

// Builds the expected text of one values-list entry, with each part closed by a repeat of its own
// tag. The last part is the value's name, not its data. For example,
// ValueLine("HKEY_LOCAL_MACHINE", run, "AcmeTray") is expected for a Run value whose data, not
// whose name, carries the product's folder.
std::string ValueLine(const std::string& root, const std::string& key, const std::string& value) {
  return "<Root>" + root + "<Root><Key>" + key + "<Key><Value>" + value + "<Value>";
}

// Copies the list out so that gmock container matchers can run over a plain vector.
std::vector<std::string> Lines(const TStringList& list) { return list.Lines(); }

remote::FolderVariables Folders(const std::string& host, bool is64) {
  return quorvane::testing::BobFolders(host, is64);
}

// The lab, except that the Uninstall lists cannot be read (a key whose
// access list shuts the administrator out).
class UninstallDenied final : public platform::IPlatform, public platform::IRegistry {
 public:
  // Holds a reference only, so the wrapped platform must outlive this object. Search builds both
  // on its own stack.
  explicit UninstallDenied(platform::IPlatform& inner) : inner_(inner) {}
  // The registry is the only interface answered by this object; the other six pass to the wrapped
  // platform unchanged.
  platform::IRegistry& Registry() override { return *this; }
  platform::IAccounts& Accounts() override { return inner_.Accounts(); }
  platform::IFileSystem& Files() override { return inner_.Files(); }
  platform::IServices& Services() override { return inner_.Services(); }
  platform::IWmi& Wmi() override { return inner_.Wmi(); }
  platform::INetwork& Network() override { return inner_.Network(); }
  platform::ILocalComputer& Local() override { return inner_.Local(); }

  // Each connected root is wrapped in Key, so every key opened below it goes through the Uninstall
  // check. On failure `out` is left alone and the inner error is returned as it is.
  platform::Error ConnectRegistry(platform::Ctx ctx, std::string_view machine, platform::RegRoot root,
                                  platform::RegKeyPtr* out) override {
    platform::RegKeyPtr key;
    const platform::Error e = inner_.Registry().ConnectRegistry(ctx, machine, root, &key);
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<Key>(std::move(key));
    return e;
  }

 private:
  class Key final : public platform::RegistryKey {
   public:
    explicit Key(platform::RegKeyPtr inner) : inner_(std::move(inner)) {}
    // Any subkey path ending in \CurrentVersion\Uninstall, compared without case, fails before the
    // inner registry is asked. That covers both the native list and the one under Wow6432Node.
    // Keys that do open are wrapped again, so a later open relative to them is checked too.
    platform::Error OpenKey(platform::Ctx ctx, std::string_view subkey, uint32_t access,
                            platform::RegKeyPtr* out) override {
      if (EndsWithNoCase(subkey, "\\CurrentVersion\\Uninstall")) return win::ERROR_ACCESS_DENIED;
      platform::RegKeyPtr key;
      const platform::Error e = inner_->OpenKey(ctx, subkey, access, &key);
      if (e == win::ERROR_SUCCESS) *out = std::make_unique<Key>(std::move(key));
      return e;
    }
    // Passes through unwrapped.
    platform::Error CreateKey(platform::Ctx ctx, std::string_view subkey, uint32_t access,
                              platform::RegKeyPtr* out, bool* created) override {
      return inner_->CreateKey(ctx, subkey, access, out, created);
    }
    // This call and the ones below forward to the wrapped key as they are; only opening carries
    // the denial.
    platform::Error EnumKey(platform::Ctx ctx, uint32_t index, std::string* name, win::FileTime* t) override {
      return inner_->EnumKey(ctx, index, name, t);
    }
    platform::Error EnumValue(platform::Ctx ctx, uint32_t index, std::string* name,
                              platform::RegValue* value) override {
      return inner_->EnumValue(ctx, index, name, value);
    }
    platform::Error QueryInfo(platform::Ctx ctx, platform::RegKeyInfo* info) override {
      return inner_->QueryInfo(ctx, info);
    }
    platform::Error QueryValue(platform::Ctx ctx, std::string_view name, platform::RegValue* value) override {
      return inner_->QueryValue(ctx, name, value);
    }
    platform::Error SetValue(platform::Ctx ctx, std::string_view name, const platform::RegValue& value) override {
      return inner_->SetValue(ctx, name, value);
    }
    platform::Error DeleteValue(platform::Ctx ctx, std::string_view name) override {
      return inner_->DeleteValue(ctx, name);
    }
    platform::Error DeleteKey(platform::Ctx ctx, std::string_view subkey, uint32_t view) override {
      return inner_->DeleteKey(ctx, subkey, view);
    }
    platform::Error LoadKey(platform::Ctx ctx, std::string_view subkey, std::string_view file) override {
      return inner_->LoadKey(ctx, subkey, file);
    }
    platform::Error UnLoadKey(platform::Ctx ctx, std::string_view subkey) override {
      return inner_->UnLoadKey(ctx, subkey);
    }

   private:
    // The wrapped key, owned by this wrapper.
    platform::RegKeyPtr inner_;
  };

  platform::IPlatform& inner_;
};

class RegistrySearchTest : public ::testing::Test {
 protected:
  // settings_ is declared before filter_, so it is built first and is ready when filter_ takes it.
  RegistrySearchTest() : settings_("C:\\SearchCriteriaStorage"), filter_(settings_) {}

  void SetUp() override {
    // OFF is on the network but is described as offline in its host record below; the
    // unreachable-host test relies on that.
    lab_.Network({"PC64", "PC32", "OFF"});
    // Only PC64 has a user, with bob's profile folder and logged_on set; Search writes his
    // NTUSER.DAT under that folder.
    lab_.Host("PC64", std::string(R"({"arch": "x64", "users": [{"sid": ")") + kSid +
                          R"(", "name": "bob", "domain": "CORP", "profile": "C:\\Users\\bob",
                          "logged_on": true}]})");
    lab_.Host("PC32", R"({"arch": "x86"})");
    lab_.Host("OFF", R"({"online": false})");
    // The default user hive holds one key that names no product, so every search has a hive to
    // load but finds nothing in it unless a test adds keys.
    user_hive_ = RegKey(Hkcu("Software\\Other"), {{"Theme", "dark"}});
    // ServiceNames.txt names services that the services search must skip. The services test puts
    // Acme text in both of them and expects neither back.
    WriteFilters({{"ServiceNames.txt", {"RemoteRegistry", "AcmeGuard"}}});
  }

  // Each file is written with CRLF line ends and then the whole filter is reloaded from the
  // folder. A failed write ends only this helper, through ASSERT_TRUE, and not the test body.
  void WriteFilters(const std::map<std::string, std::vector<std::string>>& files) {
    for (const auto& [name, lines] : files) {
      std::string text;
      for (const std::string& l : lines) text += l + "\r\n";
      ASSERT_TRUE(WriteFileAtomic(filters_ / name, text));
    }
    // Startup messages from loading go into notices_ and not to the console.
    StreamStartupMessages quiet(notices_);
    filter_.LoadFilterLists(filters_.path(), quiet);
  }

  // Software and System write a host's HKLM hive content; UserHive replaces the text that the next
  // Search saves as bob's hive.
  void Software(const std::string& host, const std::string& body) { lab_.Software(host, body); }
  void System(const std::string& host, const std::string& body) { lab_.System(host, body); }
  void UserHive(const std::string& body) { user_hive_ = body; }

  // Runs the search on `host` and returns its lists.
  ProjectLists Search(const std::string& host, std::vector<std::string> criteria,
                      std::vector<std::string> excludes = {}, std::stop_token stop = {}) {
    // The hive file is rewritten on every call, so a UserHive change between two searches in one
    // test takes effect. It is written on PC64 only, with the .reg header in front of the keys.
    lab_.File("PC64", "Users/bob/NTUSER.DAT",
              "Windows Registry Editor Version 5.00\r\n\r\n" + user_hive_);
    platform::IPlatform& lab = lab_.Open();
    // The wrapper is always built but only used when deny_uninstall_ is set; both live until the
    // search returns.
    UninstallDenied denied(lab);
    platform::IPlatform& p = deny_uninstall_ ? static_cast<platform::IPlatform&>(denied) : lab;
    // Only PC64 counts as 64-bit, so PC32 and OFF are searched as 32-bit hosts with no user SID
    // and no user name.
    bool is64 = host == "PC64";
    remote::FolderVariables folders = Folders(host, is64);
    SearchHost search_host{p,        stop,      "CORP",    host, folders, is64,
                           is64 ? kSid : "", is64 ? "bob" : "", settings_, filter_};
    // Criteria are kept in a member so that tests can read lines the walk appends, as in the
    // type-library test.
    criteria_ = std::make_unique<SharedCriteria>(std::move(criteria));
    ProjectLists lists;
    SearchProgress progress(&report_, 0);
    // The destructor closes the lab when Search returns and also when CriticalSearchRegistry
    // throws, which the class-ownership test relies on.
    struct CloseLab {
      HostLab& lab;
      ~CloseLab() { lab.Close(); }
    } close{lab_};
    CriticalSearchRegistry(search_host, progress, *criteria_, excludes, lists);
    // Paths that the search leaves out are kept for the other-drive test.
    left_out_ = progress.LeftOutPaths();
    return lists;
  }

  HostLab lab_;
  quorvane::testing::TempDir filters_;
  std::ostringstream notices_;
  TSettings settings_;
  TProtectionFilter filter_;
  std::string user_hive_;
  // Outlives each Search call so that a test can inspect it afterwards; the next Search replaces
  // it.
  std::unique_ptr<SharedCriteria> criteria_;
  RecordingReport report_;
  std::vector<std::string> left_out_;
  // Set by a test to run later searches through UninstallDenied.
  bool deny_uninstall_ = false;
};

// The class, its InProcServer32 key and its ProgID all hold Acme text. Even so, one key and one
// found event are expected: the class key itself.
TEST_F(RegistrySearchTest, ClassKeyIsRecordedOnceThroughItsInProcServer32Values) {
  const std::string clsid = "SOFTWARE\\Classes\\CLSID\\{0A0A0A0A-1111-2222-3333-444455556666}";
  Software("PC64", RegKey(Hklm(clsid), {{"@", "Widget Control"}}) +
                       RegKey(Hklm(clsid + "\\InProcServer32"),
                              {{"@", "C:\\Program Files\\Acme\\widget.dll"},
                               {"CodeBase", "file:///C:/Program Files/Acme/widget.dll"},
                               {"ThreadingModel", "Apartment"}}) +
                       RegKey(Hklm(clsid + "\\ProgID"), {{"@", "Acme.Widget.1"}}));
  // Per-key reporting is turned on here; the progress-text checks below depend on it.
  settings_.SetFlag(SettingKey::kReportEachRegistryKeyToListView, true);

  ProjectLists lists = Search("PC64", {"Acme"});

  EXPECT_THAT(Lines(lists.registry.hklm_keys), ElementsAre(clsid));
  auto found = report_.events(ReportKind::kRegistryFound);
  ASSERT_EQ(found.size(), 1u);
  // Every key opened is reported to the list view and counted.
  auto scanned = report_.events(ReportKind::kRegistryScanned);
  auto texts = report_.events(ReportKind::kProgressText);
  // The walk reports one progress text for each scanned count, so the two event lists have the
  // same length.
  EXPECT_EQ(scanned.size(), texts.size());
  // The last scanned value equals the number of scanned events, so the live counter rises by one
  // for each key.
  EXPECT_EQ(scanned.back().value, static_cast<int32_t>(scanned.size()));
  // Progress texts carry the full key path with the HKEY_LOCAL_MACHINE root, and the class's
  // InProcServer32 subkey is among them.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const ReportEvent& e) {
    return e.text == "HKEY_LOCAL_MACHINE\\" + clsid + "\\InProcServer32";
  }));
}

TEST_F(RegistrySearchTest, TypeLibOfAFoundClassJoinsTheCriteriaAndFindsTheLibraryLaterInTheWalk) {
  const std::string lib = "{7E7E7E7E-0000-1111-2222-333344445555}";
  const std::string clsid1 = "SOFTWARE\\Classes\\CLSID\\{0A0A0A0A-1111-2222-3333-444455556666}";
  const std::string clsid2 = "SOFTWARE\\Classes\\CLSID\\{0B0B0B0B-1111-2222-3333-444455556666}";
  Software("PC64",
           RegKey(Hklm(clsid1 + "\\InProcServer32"), {{"@", "C:\\Program Files\\Acme\\widget.dll"}}) +
               RegKey(Hklm(clsid1 + "\\TypeLib"), {{"@", lib}}) +
               RegKey(Hklm(clsid2 + "\\InProcServer32"), {{"@", "C:\\Program Files\\Acme\\gadget.dll"}}) +
               RegKey(Hklm(clsid2 + "\\TypeLib"), {{"@", lib}}) +
               // Names neither the product nor its files: only the identifier leads here.
               RegKey(Hklm("SOFTWARE\\Classes\\TypeLib\\" + lib + "\\1.0"), {{"@", "Widgets 1.0"}}) +
               RegKey(Hklm("SOFTWARE\\Classes\\TypeLib\\" + lib + "\\1.0\\0\\win32"),
                      {{"@", "C:\\Lib\\w.tlb"}}));

  ProjectLists lists = Search("PC64", {"Acme"});

  // The shared type library identifier is appended once, after the original line, even though two
  // classes name it.
  EXPECT_EQ(criteria_->Lines(), (std::vector<std::string>{"Acme", lib}));
  // The library key is recorded at its identifier, not at the 1.0 or win32 keys below it. It is
  // found only because the identifier joined the criteria, which must happen before
  // Classes\TypeLib is reached.
  EXPECT_THAT(Lines(lists.registry.hklm_keys),
              UnorderedElementsAre(clsid1, clsid2, "SOFTWARE\\Classes\\TypeLib\\" + lib));
}

TEST_F(RegistrySearchTest, SharedShellClassesKeepOnlyTheProgramsOwnHandlersAndVerbs) {
  const std::string lib = "SOFTWARE\\Classes\\TypeLib\\{7E7E7E7E-0000-1111-2222-333344445555}";
  Software("PC64",
           RegKey(Hklm("SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\AcmeMenu"),
                  {{"@", "{0C0C0C0C-1111-2222-3333-444455556666}"}}) +
               RegKey(Hklm("SOFTWARE\\Classes\\Directory\\Background\\shellex\\ContextMenuHandlers\\AcmeMenu"),
                      {{"@", "{0C0C0C0C-1111-2222-3333-444455556666}"}}) +
               RegKey(Hklm("SOFTWARE\\Classes\\.txt\\shell\\AcmeEdit\\command"),
                      {{"@", "C:\\Program Files\\Acme\\edit.exe %1"}}) +
               RegKey(Hklm("SOFTWARE\\Classes\\.txt\\OpenWithProgids"), {{"Acme.TextDocument", ""}}) +
               RegKey(Hklm("SOFTWARE\\Classes\\Acme.TextDocument\\shell\\open\\command"),
                      {{"@", "C:\\Program Files\\Acme\\edit.exe %1"}}) +
               // A version NormalizeKey has no rule for.
               RegKey(Hklm(lib + "\\2.1\\0\\win32"), {{"@", "C:\\Program Files\\Acme\\w.tlb"}}) +
               RegKey(Hklm(lib + "\\2.1\\HELPDIR"), {{"@", "C:\\Program Files\\Acme"}}));

  ProjectLists lists = Search("PC64", {"Acme"});

  // Handler keys under * and Directory\Background are kept at the handler's name, and the .txt
  // verb is kept at AcmeEdit rather than its command key. .txt\OpenWithProgids is not recorded
  // even though its value names the ProgID, and the ProgID is recorded at its own root. The 2.1
  // library is cut back to the identifier key.
  EXPECT_THAT(Lines(lists.registry.hklm_keys),
              UnorderedElementsAre("SOFTWARE\\Classes\\*\\shellex\\ContextMenuHandlers\\AcmeMenu",
                                   "SOFTWARE\\Classes\\Directory\\Background\\shellex\\ContextMenuHandlers\\AcmeMenu",
                                   "SOFTWARE\\Classes\\.txt\\shell\\AcmeEdit", "SOFTWARE\\Classes\\Acme.TextDocument",
                                   lib));
}

TEST_F(RegistrySearchTest, CriteriaAppendedDuringTheWalkTakePart) {
  // Another worker's extraction appends a line after this walk started.
  class AppendingReport : public RecordingReport {
   public:
    SharedCriteria* criteria = nullptr;
    // Each scanned-key count appends "Gizmo". AppendUnlessContained keeps this to a single line
    // however many keys are scanned.
    void Counter(LiveCounter c, int32_t v) override {
      RecordingReport::Counter(c, v);
      if (c == LiveCounter::kRegistryScanned && criteria) criteria->AppendUnlessContained("Gizmo");
    }
  };
  // This class names only Gizmo, so it can be found only if the walk reads criteria appended after
  // it started.
  Software("PC64", RegKey(Hklm("SOFTWARE\\Classes\\Gizmo.Document"), {{"@", "Gizmo file"}}));
  // The host is built by hand here, not through Search, so that the search reports to
  // AppendingReport; the hive file must therefore be written here too.
  lab_.File("PC64", "Users/bob/NTUSER.DAT", "Windows Registry Editor Version 5.00\r\n\r\n" + user_hive_);
  platform::IPlatform& p = lab_.Open();
  remote::FolderVariables folders = Folders("PC64", true);
  // An empty stop token, so the walk is never asked to stop.
  SearchHost host{p, {}, "CORP", "PC64", folders, true, kSid, "bob", settings_, filter_};
  SharedCriteria criteria({"Acme"});
  AppendingReport report;
  report.criteria = &criteria;
  SearchProgress progress(&report, 0);
  ProjectLists lists;
  CriticalSearchRegistry(host, progress, criteria, {}, lists);
  EXPECT_THAT(Lines(lists.registry.hklm_keys), Contains("SOFTWARE\\Classes\\Gizmo.Document"));
}

TEST_F(RegistrySearchTest, KeysAsDeepAsWindowsAllowsAreWalkedToTheBottom) {
  // SOFTWARE\Classes\Deep and 509 levels below it: 512, the most Windows
  // holds. Only the deepest value names the product.
  std::string key = "SOFTWARE\\Classes\\Deep";
  // Three components plus 509 "\\D" components make 512 key levels, the depth the comment above
  // gives as the Windows limit.
  for (int i = 0; i < 509; ++i) key += "\\D";
  Software("PC64", RegKey(Hklm(key), {{"Path", "C:\\Gizmo\\gizmo.dll"}}));
  ProjectLists lists = Search("PC64", {"Gizmo"});
  // Only the prefix is checked, so the test does not fix which level of the chain is recorded.
  EXPECT_THAT(Lines(lists.registry.hklm_keys), Contains(::testing::StartsWith("SOFTWARE\\Classes\\Deep")));
}

TEST_F(RegistrySearchTest, SharedKeyValuesBecomeValueLinesAndAStaleDataNeverMatchesADword) {
  // The value names are file paths. One name holds Acme, one has string data holding Acme, and one
  // has dword data with no Acme in its name.
  Software("PC64", RegKey(Hklm(kSharedDlls), {{"C:\\Program Files\\Acme\\shared.dll", "dword:00000001"},
                                              {"C:\\Other\\label.dll", "Acme label"},
                                              {"C:\\Other\\count.dll", "dword:00000002"}}));

  ProjectLists lists = Search("PC64", {"Acme"});

  // Both matching values give value lines keyed by their names. count.dll comes right after
  // label.dll, so data left over from label.dll's "Acme label" must not make the dword match.
  EXPECT_THAT(Lines(lists.registry.values),
              UnorderedElementsAre(
                  ValueLine("HKEY_LOCAL_MACHINE", kSharedDlls, "C:\\Program Files\\Acme\\shared.dll"),
                  ValueLine("HKEY_LOCAL_MACHINE", kSharedDlls, "C:\\Other\\label.dll")));
  // No key under SharedDlls is listed; matches there only become value lines.
  for (const std::string& key : lists.registry.hklm_keys) EXPECT_THAT(key, Not(HasSubstr("SharedDlls")));
}

TEST_F(RegistrySearchTest, RunValuesBecomeValueLinesAndValueKeysNeverBecomeKeys) {
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  // "Cleanup" names nothing, but its data points into the Acme folder; it is still expected as a
  // value line under its name.
  Software("PC64", RegKey(Hklm(run), {{"AcmeTray", "C:\\Program Files\\Acme\\tray.exe"}}) +
                       RegKey(Hklm(run + "OnceEx"), {{"AcmeSetup", "C:\\Program Files\\Acme\\setup.exe"},
                                                      {"Cleanup", "C:\\Program Files\\Acme\\clean.exe"}}));
  UserHive(RegKey(Hkcu("Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx"),
                  {{"AcmeUser", "C:\\Users\\bob\\Acme\\first.exe"}}));

  ProjectLists lists = Search("PC64", {"Acme"});

  // Matches under Run and RunOnceEx, in either hive, never produce key entries.
  EXPECT_THAT(Lines(lists.registry.hklm_keys), IsEmpty());
  EXPECT_THAT(Lines(lists.registry.hkcu_keys), IsEmpty());
  EXPECT_THAT(Lines(lists.registry.values),
              UnorderedElementsAre(ValueLine("HKEY_CURRENT_USER", run + "OnceEx", "AcmeUser"),
                                   ValueLine("HKEY_LOCAL_MACHINE", run, "AcmeTray"),
                                   ValueLine("HKEY_LOCAL_MACHINE", run + "OnceEx", "AcmeSetup"),
                                   ValueLine("HKEY_LOCAL_MACHINE", run + "OnceEx", "Cleanup")));
}

TEST_F(RegistrySearchTest, VendorKeyIsRecordedWithoutAMatchingValueOnlyWithSoftwareKeysOn) {
  // No value anywhere below the vendor key, so only its name can match.
  Software("PC64", RegKey(Hklm("SOFTWARE\\AcmeCorp\\Widgets")) +
                       RegKey(Hklm("SOFTWARE\\NVIDIA Corporation\\Acme"), {{"Version", "1"}}));
  // The same hive is searched once with the software-keys flag on and once with it off.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    settings_.SetFlag(SettingKey::kSearchSoftwareKeys, on);
    ProjectLists lists = Search("PC64", {"Acme"});
    // A skipped vendor key is no vendor key, whatever its subkeys are called.
    if (on) {
      // With the flag on, the match is recorded at the vendor key, not at Widgets. The second
      // vendor's Acme subkey stays out.
      EXPECT_THAT(Lines(lists.registry.hklm_keys), ElementsAre("SOFTWARE\\AcmeCorp"));
    } else {
      // With the flag off, no key is found, since no value names the product.
      EXPECT_THAT(Lines(lists.registry.hklm_keys), IsEmpty());
    }
  }
}

TEST_F(RegistrySearchTest, ExcludeLinesVetoByKeyValueNameDataAndVendorKey) {
  Software("PC64", RegKey(Hklm("SOFTWARE\\Classes\\Acme.Document"), {{"@", "Acme Document"}}) +
                       RegKey(Hklm("SOFTWARE\\Classes\\Acme.Old"), {{"@", "Old"}}) +
                       RegKey(Hklm("SOFTWARE\\Classes\\Viewer"), {{"Legacy", "Acme"}}) +
                       RegKey(Hklm("SOFTWARE\\Classes\\Keeper"), {{"AcmeKeepMe", "1"}}) +
                       RegKey(Hklm("SOFTWARE\\Classes\\Runtime"), {{"@", "Acme Shared Runtime"}}) +
                       RegKey(Hklm("SOFTWARE\\AcmeShared"), {{"Installed", "1"}}));
  const std::vector<std::string> all = {"SOFTWARE\\Classes\\Acme.Document", "SOFTWARE\\Classes\\Acme.Old",
                                        "SOFTWARE\\Classes\\Viewer", "SOFTWARE\\Classes\\Keeper",
                                        "SOFTWARE\\Classes\\Runtime", "SOFTWARE\\AcmeShared"};
  struct Case {
    std::string exclude;
    std::string vetoed;
  };
  // Each case names one exclude line and the one key it alone must remove from the list below.
  const Case cases[] = {
      {"Classes\\Acme.Old", "SOFTWARE\\Classes\\Acme.Old"},  // key
      {"viewer\\legacy", "SOFTWARE\\Classes\\Viewer"},       // key + value name
      {"KeepMe", "SOFTWARE\\Classes\\Keeper"},               // value name
      {"shared runtime", "SOFTWARE\\Classes\\Runtime"},      // data
      {"AcmeShared", "SOFTWARE\\AcmeShared"},                // a vendor key matched by name
  };
  {
    // Blank lines match and veto nothing (every test text holds blanks).
    ProjectLists lists = Search("PC64", {"Acme", " ", ""}, {"", " "});
    // With only blank criteria and exclude lines added, all six keys come back, and the empty user
    // hive gives no HKCU keys.
    EXPECT_THAT(Lines(lists.registry.hklm_keys), UnorderedElementsAre(all[0], all[1], all[2], all[3], all[4], all[5]));
    EXPECT_THAT(Lines(lists.registry.hkcu_keys), IsEmpty());
  }
  // Each single exclude line removes exactly its key and keeps the other five. "viewer\\legacy"
  // shows that matching ignores case and can span the key name and a value name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exclude);
    ProjectLists lists = Search("PC64", {"Acme"}, {c.exclude});
    std::vector<std::string> expected;
    for (const std::string& k : all) {
      if (k != c.vetoed) expected.push_back(k);
    }
    EXPECT_THAT(Lines(lists.registry.hklm_keys), ::testing::UnorderedElementsAreArray(expected));
  }
}

TEST_F(RegistrySearchTest, UserHiveIsSearchedBelowHkeyUsersAndCanBeSwitchedOff) {
  // The settings key holds one value naming the product in its data and one that does not; the
  // ProgID's command names the product's folder.
  UserHive(RegKey(Hkcu("Software\\Acme\\Settings"), {{"Window", "10,10"}, {"Skin", "Acme Blue"}}) +
           RegKey(Hkcu("Software\\Classes\\Acme.Project\\shell\\open\\command"),
                  {{"@", "C:\\Program Files\\Acme\\app.exe %1"}}));
  Software("PC64", RegKey(Hklm("SOFTWARE\\Acme"), {{"Path", "C:\\Program Files\\Acme"}}));
  System("PC64", RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeSvc"),
                        {{"Type", "dword:00000010"}, {"ImagePath", "C:\\Program Files\\Acme\\svc.exe"}}));

  ProjectLists lists = Search("PC64", {"Acme"});
  // The user's settings key is recorded at its Acme parent, and the ProgID at its root, not at its
  // shell\open\command key.
  EXPECT_THAT(Lines(lists.registry.hkcu_keys),
              UnorderedElementsAre("SOFTWARE\\Acme", "SOFTWARE\\Classes\\Acme.Project"));

  // Switching off HKCU leaves the HKLM and services results as they were in the first search.
  settings_.SetFlag(SettingKey::kSearchHKCURegistry, false);
  lists = Search("PC64", {"Acme"});
  EXPECT_THAT(Lines(lists.registry.hkcu_keys), IsEmpty());
  EXPECT_THAT(Lines(lists.registry.services), ElementsAre("AcmeSvc"));
  EXPECT_THAT(Lines(lists.registry.hklm_keys), Contains("SOFTWARE\\Acme"));
}

TEST_F(RegistrySearchTest, ServicesSearchGivesServiceNamesAndSkipsListedServices) {
  const std::string services = "SYSTEM\\ControlSet001\\Services\\";
  System("PC64",
         RegKey(Hklm(services + "AcmeSvc"), {{"Type", "dword:00000010"}, {"DisplayName", "Acme Service"}}) +
             RegKey(Hklm(services + "AcmeSvc\\Parameters"), {{"Log", "C:\\Acme\\log.txt"}}) +
             // Found four levels below its service key.
             RegKey(Hklm(services + "WidgetHost"), {{"Type", "dword:00000010"}}) +
             RegKey(Hklm(services + "WidgetHost\\Plugins\\A\\B"),
                    {{"Path", "C:\\Program Files\\Acme\\plugin.dll"}}) +
             // Named in ServiceNames.txt.
             RegKey(Hklm(services + "AcmeGuard"), {{"Type", "dword:00000010"}, {"DisplayName", "Acme Guard"}}) +
             RegKey(Hklm(services + "RemoteRegistry"),
                    {{"Type", "dword:00000020"}, {"Start", "dword:00000002"},
                     {"Description", "Used by Acme"}}));
  // HKLM searching is switched off, yet the services search below still runs.
  settings_.SetFlag(SettingKey::kSearchHKLMRegistry, false);

  ProjectLists lists = Search("PC64", {"Acme"});

  // AcmeSvc matches by its own values and WidgetHost only through a value four levels down. Both
  // names in ServiceNames.txt are skipped although their values name Acme.
  EXPECT_THAT(Lines(lists.registry.services), ElementsAre("AcmeSvc", "WidgetHost"));
  // Services found give only service names; none of their keys reach the HKLM list.
  EXPECT_THAT(Lines(lists.registry.hklm_keys), IsEmpty());  // the walk's own lists stay inside
}

TEST_F(RegistrySearchTest, UninstallEntryAndOdbcDriverGiveDisplayNamesAndFiles) {
  const std::string entry = std::string(kUninstall) + "\\{AC000000-0000-0000-0000-000000000001}";
  const std::string drivers = "SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers";
  Software("PC64",
           RegKey(Hklm(entry), {{"DisplayName", "Acme Widgets 2.0"}, {"Publisher", "Acme Corp"}}) +
               RegKey(Hklm(std::string(kUninstall) + "\\Other"), {{"DisplayName", "Other Tool"}}) +
               RegKey(Hklm(drivers), {{"Acme ODBC Driver", "Installed"}}) +
               RegKey(Hklm("SOFTWARE\\ODBC\\ODBCINST.INI\\Acme ODBC Driver"),
                      {{"Driver", "\"C:\\Program Files\\Acme\\acmeodbc.dll\" /quiet"},
                       {"Setup", "C:\\Program Files\\Acme\\acmesetup.dll"}}) +
               RegKey(Hklm("SOFTWARE\\ODBC\\ODBC.INI\\Acme Sales"), {{"Driver", "\\\\server\\acme.dll"}}) +
               // Every data source of the computer is listed here.
               RegKey(Hklm("SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources"),
                      {{"Payroll", "SQL Server"}, {"Acme Sales", "Acme ODBC Driver"}}));

  ProjectLists lists = Search("PC64", {"Acme"});

  // Only the entry whose DisplayName names the product gives a display name; "Other Tool" does
  // not.
  EXPECT_THAT(Lines(lists.registry.display_names), ElementsAre("Acme Widgets 2.0"));
  // The driver and data-source keys named after the product are recorded as keys. The ODBC Drivers
  // list and the Data Sources list only give value lines.
  EXPECT_THAT(Lines(lists.registry.hklm_keys),
              UnorderedElementsAre(entry, "SOFTWARE\\ODBC\\ODBCINST.INI\\Acme ODBC Driver",
                                   "SOFTWARE\\ODBC\\ODBC.INI\\Acme Sales"));
  // Both value lines carry the matching value's name, "Acme ODBC Driver" and "Acme Sales", not its
  // data.
  EXPECT_THAT(Lines(lists.registry.values),
              UnorderedElementsAre(ValueLine("HKEY_LOCAL_MACHINE", drivers, "Acme ODBC Driver"),
                                   ValueLine("HKEY_LOCAL_MACHINE", "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources",
                                             "Acme Sales")));
  // A path without a drive letter gives no file.
  EXPECT_THAT(Lines(lists.file.files), ElementsAre("%programfiles%\\Acme\\acmeodbc.dll"));

  // With file-system searching off, no files are listed from registry data.
  settings_.SetFlag(SettingKey::kSearchFileSystem, false);
  lists = Search("PC64", {"Acme"});
  EXPECT_THAT(Lines(lists.file.files), IsEmpty());
}

TEST_F(RegistrySearchTest, InstallerProductGivesPackagesPatchesAndItsRegistrationKeys) {
  // Two product codes under UserData: one published by the product's vendor, and one whose
  // DisplayName names Acme but whose publisher is another company.
  const std::string product = std::string(kProducts) + "\\0A1B2C3D4E5F";
  const std::string msft = std::string(kProducts) + "\\99AA99AA99AA";
  Software("PC64",
           RegKey(Hklm(product + "\\InstallProperties"),
                  {{"DisplayName", "Acme Widgets"},
                   {"Publisher", "Acme Corp"},
                   {"LocalPackage", "C:\\Windows\\Installer\\1a2b.msi"},
                   {"InstallSource", "C:\\Temp\\{AC000000-AAAA}\\"},
                   {"UninstallString", "MsiExec.exe /X{AC000000-AAAA}"}}) +
               RegKey(Hklm(product + "\\Patches\\PATCH01")) +
               RegKey(Hklm(std::string(kPatches) + "\\PATCH01"),
                      {{"LocalPackage", "C:\\Windows\\Installer\\p1.msp"}}) +
               RegKey(Hklm(msft + "\\InstallProperties"),
                      {{"DisplayName", "Acme add-in for Office"},
                       {"Publisher", "Microsoft Corporation"},
                       {"LocalPackage", "C:\\Windows\\Installer\\ms.msi"}}));
  // The patch cache folder for the product code is created so that it exists on the host and can
  // be listed as a folder.
  lab_.Dir("PC64", "Windows/Installer/$PatchCache$/Managed/0A1B2C3D4E5F");

  ProjectLists lists = Search("PC64", {"Acme"});

  // Both local packages are given in %win% form: the product's .msi and the patch's .msp found
  // through its PATCH01 entry.
  EXPECT_THAT(Lines(lists.file.files),
              UnorderedElementsAre("%win%\\Installer\\1a2b.msi", "%win%\\Installer\\p1.msp"));
  // The InstallSource braced code appears as a folder under Installer, not as the C:\Temp path,
  // next to the created patch-cache folder.
  EXPECT_THAT(Lines(lists.file.folders),
              UnorderedElementsAre("%win%\\Installer\\{AC000000-AAAA}",
                                   "%win%\\Installer\\$PatchCache$\\Managed\\0A1B2C3D4E5F"));
  std::vector<std::string> keys = Lines(lists.registry.hklm_keys);
  EXPECT_THAT(keys, Contains(product));
  // Two codes times seven registration roots make 14 key entries. They are expected though none of
  // these keys were written to the hive.
  for (const std::string code : {"0A1B2C3D4E5F", "PATCH01"}) {
    for (const std::string& root : std::vector<std::string>{"SOFTWARE\\Classes\\Installer\\Products\\", "SOFTWARE\\Classes\\Installer\\UpgradeCodes\\",
          "SOFTWARE\\Classes\\Installer\\Patches\\", "SOFTWARE\\Classes\\Installer\\Features\\",
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\",
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\",
          std::string(kPatches) + "\\"}) {
      EXPECT_THAT(keys, Contains(root + code));
    }
  }
  // The product whose publisher differs gets no registration key, even though its DisplayName
  // names Acme.
  EXPECT_THAT(keys, Not(Contains("SOFTWARE\\Classes\\Installer\\Products\\99AA99AA99AA")));
}

TEST_F(RegistrySearchTest, Wow6432NodeRootsAreWalkedOnlyOnA64BitHost) {
  const std::string body =
      RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme32"), {{"Bits", "dword:00000020"}}) +
      RegKey(Hklm("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\W32"),
             {{"DisplayName", "Acme 32-bit"}});
  // Both hosts get the same HKLM content, so only the host's bitness differs.
  Software("PC64", body);
  Software("PC32", body);

  ProjectLists on64 = Search("PC64", {"Acme"});
  // On the 64-bit host, the 32-bit Uninstall entry gives a display name and a key.
  EXPECT_THAT(Lines(on64.registry.display_names), ElementsAre("Acme 32-bit"));
  EXPECT_THAT(Lines(on64.registry.hklm_keys),
              UnorderedElementsAre("SOFTWARE\\Wow6432Node\\Acme32",
                                   "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\W32"));

  ProjectLists on32 = Search("PC32", {"Acme"});
  // On the 32-bit host, the same Wow6432Node keys are never visited.
  EXPECT_THAT(Lines(on32.registry.display_names), IsEmpty());
  EXPECT_THAT(Lines(on32.registry.hklm_keys), IsEmpty());
}

TEST_F(RegistrySearchTest, UnreachableOrStoppedSearchLeavesEmptyResults) {
  Software("PC64", RegKey(Hklm("SOFTWARE\\Acme"), {{"Path", "C:\\Acme"}}));
  // The offline host gives empty lists rather than an error.
  ProjectLists off = Search("OFF", {"Acme"});
  EXPECT_THAT(Lines(off.registry.hklm_keys), IsEmpty());

  std::stop_source stop;
  // Stop is requested before the search starts, so no key is scanned and no scanned count is
  // reported.
  stop.request_stop();
  ProjectLists stopped = Search("PC64", {"Acme"}, {}, stop.get_token());
  EXPECT_THAT(Lines(stopped.registry.hklm_keys), IsEmpty());
  EXPECT_TRUE(report_.events(ReportKind::kRegistryScanned).empty());
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A vendor key holding two products, an unrelated vendor whose key holds a
// value naming the product, and the same vendor layout in the user's hive.
TEST_F(RegistrySearchTest, BrandFixWidensOnlyToAVendorKeyNamedByTheCriteriaThatHoldsNothingElse) {
  // The vendor key holds Widget and Widgets Pro. Another vendor's Tools key has a value naming the
  // Acme folder, and one of its plugins is called Acme.
  Software("PC64",
           RegKey(Hklm("SOFTWARE\\Acme\\Widget"), {{"Path", "C:\\Program Files\\Acme\\Widget"}}) +
               RegKey(Hklm("SOFTWARE\\Acme\\Widget\\Settings"), {{"Skin", "Acme Blue"}}) +
               RegKey(Hklm("SOFTWARE\\Acme\\Widgets Pro"), {{"Path", "C:\\Program Files\\Acme\\Widgets Pro"}}) +
               RegKey(Hklm("SOFTWARE\\Initech\\Tools"), {{"Helper", "C:\\Program Files\\Acme\\helper.exe"}}) +
               RegKey(Hklm("SOFTWARE\\Initech\\Tools\\Plugins\\Acme"), {{"Order", "dword:00000001"}}) +
               RegKey(Hklm("SOFTWARE\\Initech\\Tools\\Plugins\\Other"), {{"Order", "dword:00000002"}}));
  UserHive(RegKey(Hkcu("Software\\Acme\\Widget\\Recent"), {{"File1", "C:\\Acme\\plan.awg"}}) +
           RegKey(Hkcu("Software\\Acme\\Widgets Pro\\Recent"), {{"File1", "C:\\Acme\\q3.awp"}}));

  // With Widgets Pro excluded, the vendor key also holds a product that is not this one, so
  // matches stay at the Widget level in both hives. The other vendor's keys are kept as found, and
  // Plugins\\Other is not recorded.
  ProjectLists lists = Search("PC64", {"Acme"}, {"Widgets Pro"});
  EXPECT_THAT(Lines(lists.registry.hklm_keys),
              UnorderedElementsAre("SOFTWARE\\Acme\\Widget", "SOFTWARE\\Initech\\Tools",
                                   "SOFTWARE\\Initech\\Tools\\Plugins\\Acme"));
  EXPECT_THAT(Lines(lists.registry.hkcu_keys), ElementsAre("SOFTWARE\\Acme\\Widget"));

  // With nothing else below it the vendor key is the product's.
  lists = Search("PC64", {"Acme"});
  EXPECT_THAT(Lines(lists.registry.hklm_keys), Contains("SOFTWARE\\Acme"));
  EXPECT_THAT(Lines(lists.registry.hklm_keys), Not(Contains("SOFTWARE\\Initech")));
  EXPECT_THAT(Lines(lists.registry.hkcu_keys), ElementsAre("SOFTWARE\\Acme"));
}

TEST_F(RegistrySearchTest, AFilePathOnAnotherDriveIsLeftOutAndSaidSo) {
  // Two DSNs point at the same file name, one on drive D: and one under Program Files on C:.
  Software("PC64", RegKey(Hklm("SOFTWARE\\ODBC\\ODBC.INI\\Acme Sales"), {{"Driver", "D:\\Acme\\acmedsn.dll"}}) +
                       RegKey(Hklm("SOFTWARE\\ODBC\\ODBC.INI\\Acme Local"),
                              {{"Driver", "C:\\Program Files\\Acme\\acmedsn.dll"}}));
  ProjectLists lists = Search("PC64", {"Acme"});
  // Only the C: path becomes a file, in %programfiles% form.
  EXPECT_THAT(Lines(lists.file.files), ElementsAre("%programfiles%\\Acme\\acmedsn.dll"));
  // The D: path is reported through the host's administrative share instead of being listed.
  EXPECT_THAT(left_out_, ElementsAre("\\\\PC64\\D$\\Acme\\acmedsn.dll"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Another product's control whose description reads like this product's
// name: its class lives in that product's folder, so neither the class, nor
// the ProgID naming it, nor its type library is this product's.
TEST_F(RegistrySearchTest, AClassServedFromAnotherProductsFolderIsThatProducts) {
  // ours is served from the product's own folder, theirs from the excluded product's folder, and
  // hook from a Windows system folder.
  const std::string ours = "SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000001}";
  const std::string theirs = "SOFTWARE\\Classes\\CLSID\\{22222222-0000-0000-0000-000000000002}";
  const std::string library = "{33333333-0000-0000-0000-000000000003}";
  const std::string hook = "SOFTWARE\\Classes\\CLSID\\{44444444-0000-0000-0000-000000000004}";
  Software("PC64",
           RegKey(Hklm(std::string(kUninstall) + "\\Acme Widgets Pro_is1"),
                  {{"DisplayName", "Acme Widgets Pro"},
                   {"DisplayIcon", "C:\\Program Files\\Acme\\Widgets Pro\\WidgetsPro.exe,0"}}) +
               // A driver's entry names a folder of Windows, not a product's.
               RegKey(Hklm(std::string(kUninstall) + "\\Pen Driver"),
                      {{"DisplayName", "Pen Driver"}, {"DisplayIcon", "C:\\Windows\\System32\\pen.dll"}}) +
               RegKey(Hklm(hook), {{"@", "Acme Widget Hook"}}) +
               RegKey(Hklm(hook + "\\InprocServer32"), {{"@", "C:\\Windows\\System32\\acmehook.dll"}}) +
               RegKey(Hklm(ours), {{"@", "Acme Widget Class"}}) +
               RegKey(Hklm(ours + "\\InprocServer32"), {{"@", "C:\\Program Files\\Acme\\Widget\\core.dll"}}) +
               RegKey(Hklm(theirs), {{"@", "Acme Widget Grid Control"}}) +
               RegKey(Hklm(theirs + "\\InprocServer32"),
                      {{"@", "C:\\Program Files\\Acme\\Widgets Pro\\WidgetGrid.ocx"}}) +
               RegKey(Hklm(theirs + "\\TypeLib"), {{"@", library}}) +
               RegKey(Hklm("SOFTWARE\\Classes\\AcmePro.WidgetGrid"), {{"@", "Acme Widget Grid Control"}}) +
               RegKey(Hklm("SOFTWARE\\Classes\\AcmePro.WidgetGrid\\CLSID"),
                      {{"@", "{22222222-0000-0000-0000-000000000002}"}}));

  // The hook and ours are kept. theirs, the ProgID pointing at it and its type library are
  // dropped, and the library identifier is never appended to the criteria.
  ProjectLists lists = Search("PC64", {"Acme Widget"}, {"Acme Widgets Pro"});
  EXPECT_THAT(Lines(lists.registry.hklm_keys), UnorderedElementsAre(ours, hook));
  EXPECT_FALSE(criteria_->TextContains(library));

  // Without the Uninstall entries the other product's class could not be told
  // apart: the host fails instead of recording it.
  deny_uninstall_ = true;
  try {
    Search("PC64", {"Acme Widget"}, {"Acme Widgets Pro"});
    ADD_FAILURE() << "the search went on without the installed products";
  } catch (const std::runtime_error& e) {
    // The message names the host and carries the system's text for access denied.
    EXPECT_THAT(e.what(), HasSubstr("installed products of PC64 cannot be read whole"));
    EXPECT_THAT(e.what(), HasSubstr("Access is denied"));
  }
}

}  // namespace
// Installers file a product as "Vendor\Name": the product's name finds such
// keys across the separator (values or not), never the vendor key above them,
// a look-alike the exclude lines name, or a word that only ends in the name.
TEST_F(RegistrySearchTest, KeysNamedVendorThenProductAreFoundAcrossTheSeparator) {
  // Backup Agent has a subkey with no values, a Pro look-alike, an unrelated Tools key, and a
  // vendor whose name only ends in the first vendor's name.
  Software("PC64", RegKey(Hklm("SOFTWARE\\Contoso\\Backup Agent"), {{"Version", "1.0"}}) +
                       RegKey(Hklm("SOFTWARE\\Contoso\\Backup Agent\\Schedule"), {}) +
                       RegKey(Hklm("SOFTWARE\\Contoso\\Backup Agent Pro"), {{"Version", "2.0"}}) +
                       RegKey(Hklm("SOFTWARE\\Contoso\\Tools"), {{"Path", "C:\\Tools"}}) +
                       RegKey(Hklm("SOFTWARE\\MegaContoso\\Backup Agent"), {{"Version", "3.0"}}));

  ProjectLists lists = Search("PC64", {"Contoso Backup Agent"}, {"Contoso Backup Agent Pro"});

  // Only the vendor\\name key matches. Its Schedule subkey is not listed separately, and the Pro
  // look-alike, Tools, the vendor key itself and the longer vendor name are all left out.
  EXPECT_THAT(Lines(lists.registry.hklm_keys), ElementsAre("SOFTWARE\\Contoso\\Backup Agent"));
}

}  // namespace quorvane
