// What a product leaves in shared places, removed on a tiny lab host: each
// case compares the lab before and after, so that every key, value and file
// that changed is named and a sibling's or Windows' item is seen to stay.
#include "engine/residue_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/temp_dir.h"
#include "platform/lab/lab_snapshot.h"
#include "protection/safety_floor.h"
#include "remote/removal.h"
#include "remote/host_lab.h"
#include "storage/registry_value_line.h"
#include "support/pe/pe_writer.h"

namespace quorvane {
namespace {

using platform::RegRoot;
using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;

constexpr char kSid[] = "S-1-5-21-1-2-3-1001";
constexpr char kTask[] = "Uninstall Search Criteria Results";
constexpr char kCode[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kOtherCode[] = "FEDCBA9876543210FEDCBA9876543210";
const std::string kUserData = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\";

// A program image whose version resource names `product` and `company`.
std::string ImageOf(const std::string& product, const std::string& company = "Vendor") {
  pe::PeImageSpec spec;
  spec.dll = false;
  spec.module_name = "image.sys";
  spec.version = pe::MakeVersionInfo({1, 0, 0, 0}, {1, 0, 0, 0}, {{"CompanyName", company}, {"ProductName", product}});
  std::string out;
  EXPECT_TRUE(pe::BuildPeImage(spec, &out));
  return out;
}

class ResidueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_.Network({"PC64"});
    lab_.Host("PC64", R"({"arch": "x64",
        "users": [{"sid": "S-1-5-21-1-2-3-1001", "name": "bob", "domain": "CORP",
                   "profile": "C:\\Users\\bob", "logged_on": true}]})");
    lab_.File("PC64", "Program Files/Acme/a.exe");
  }

  UninstallHost Host() {
    folders_ = quorvane::testing::BobFolders("PC64", true);
    return UninstallHost{*platform_, {}, "CORP", "PC64", folders_, kSid, "bob", true, settings_, filter_};
  }

  // The lab lines that `act` removed ("- ...") or added ("+ ..."), the host
  // name cut.
  std::vector<std::string> Changes(const std::function<void()>& act) {
    platform::lab::LabSnapshot before, after;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab_.path(), &before).ok());
    platform_ = &lab_.Open();
    act();
    lab_.Close();
    platform_ = nullptr;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab_.path(), &after).ok());
    std::vector<std::string> out;
    // Sorted by the lines themselves, "+" and "-" aside.
    for (std::string line : platform::lab::DiffSnapshots(before.lines, after.lines)) {
      const size_t host = line.find("PC64 ");
      if (host != std::string::npos) line.erase(host, 5);
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> Protected() const {
    std::vector<std::string> out;
    for (const ReportEvent& e : report_.events()) {
      if (e.kind == ReportKind::kProtectedItem) out.push_back(e.item_kind + " | " + e.text);
    }
    return out;
  }

  HostLab lab_;
  quorvane::testing::TempDir storage_;
  TSettings settings_{storage_.path().string()};
  TProtectionFilter filter_{settings_};
  platform::IPlatform* platform_ = nullptr;
  remote::FolderVariables folders_;
  RecordingReport report_;
};

using Lines = std::vector<std::string>;

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ProgIDs whose only tie to the product is their CLSID (or their CurVer's
// ProgID's CLSID) go from the machine's and the user's class roots; a ProgID
// the product's class merely names keeps when its CLSID is another's. A file
// type naming one of them or a ProgID of the project goes whole only when
// nothing else uses it; otherwise it loses only the product's values. The
// shell's approval of the product's class goes, another's stays.
TEST_F(ResidueTest, ProgIdsAndFileTypesOfTheProductsClasses) {
  const std::string c = "SOFTWARE\\Classes\\";
  const std::string p1 = "{11111111-1111-1111-1111-111111111111}";
  const std::string p2 = "{22222222-2222-2222-2222-222222222222}";
  const std::string o1 = "{99999999-9999-9999-9999-999999999999}";
  lab_.Software("PC64",
                RegKey(Hklm(c + "CLSID\\" + p1), {{"@", "Acme Widget Class"}}) +
                    RegKey(Hklm(c + "CLSID\\" + p1 + "\\ProgID"), {{"@", "Acme.Widget.2"}}) +
                    RegKey(Hklm(c + "CLSID\\" + p1 + "\\VersionIndependentProgID"), {{"@", "Acme.Widget"}}) +
                    RegKey(Hklm(c + "Wow6432Node\\CLSID\\" + p2 + "\\ProgID"), {{"@", "Other.Thing"}}) +
                    RegKey(Hklm(c + "Acme.Widget.2\\CLSID"), {{"@", p1}}) +
                    RegKey(Hklm(c + "Acme.Widget\\CurVer"), {{"@", "Acme.Widget.2"}}) +
                    RegKey(Hklm(c + "Other.Thing\\CLSID"), {{"@", o1}}) +
                    RegKey(Hklm(c + ".awg"), {{"@", "Acme.Widget.2"}, {"Content Type", "application/x-awg"}}) +
                    RegKey(Hklm(c + ".awg\\OpenWithProgids"), {{"Acme.Widget.2", ""}}) +
                    RegKey(Hklm(c + ".awg\\shellex\\{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1}"), {{"@", p1}}) +
                    RegKey(Hklm(c + ".both"), {{"@", "Acme.Widget.2"}}) +
                    RegKey(Hklm(c + ".both\\OpenWithProgids"), {{"Acme.Widget.2", ""}, {"Other.Thing", ""}}) +
                    RegKey(Hklm(c + "Acme.Doc"), {{"@", "Acme Document"}}) +
                    RegKey(Hklm(c + ".adoc"), {{"@", "Acme.Doc"}}) +
                    RegKey(Hklm(c + ".adoc\\ShellNew"), {{"NullFile", ""}}) +
                    RegKey(Hklm(c + ".odoc"), {{"@", "Acme.Doc"}}) +
                    RegKey(Hklm(c + ".odoc\\OpenWithList\\other.exe")) +
                    RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"),
                           {{p1, "Acme Widget Shell"}, {o1, "Other Shell"}}) +
                    RegKey(Hklm(c + ".txt"), {{"@", "txtfile"}}) +
                    RegKey(Hklm(c + ".txt\\OpenWithProgids"), {{"Acme.Widget", ""}, {"txtfile", ""}}));
  lab_.File("PC64", "Users/bob/NTUSER.DAT",
            "Windows Registry Editor Version 5.00\r\n\r\n" +
                RegKey("HKEY_CURRENT_USER\\Software\\Classes\\Acme.Widget.2\\CLSID", {{"@", p1}}) +
                RegKey("HKEY_CURRENT_USER\\Software\\Classes\\Other.Thing\\CLSID", {{"@", o1}}));
  ProjectLists lists;
  lists.registry.hklm_keys.Assign({c + "CLSID\\" + p1, c + "Wow6432Node\\CLSID\\" + p2, c + "Acme.Doc"});

  const Lines changes = Changes([&] {
    const UninstallHost host = Host();
    RemoveClassResidue(host, GatherProductTraces(host, lists), report_);
  });

  const std::string m = "KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  const std::string v = "VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  const std::string u = std::string("HKEY_USERS\\") + kSid + "\\Software\\Classes\\";
  EXPECT_EQ(changes, Sorted({
                         "- " + m + ".adoc",
                         "- " + m + ".adoc\\ShellNew",
                         "- " + v + ".adoc :: @ = REG_SZ:Acme.Doc",
                         "- " + v + ".adoc\\ShellNew :: NullFile = REG_SZ:",
                         "- " + v + ".odoc :: @ = REG_SZ:Acme.Doc",
                         "- VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\"
                         "Approved :: " + p1 + " = REG_SZ:Acme Widget Shell",
                         "- " + m + ".awg",
                         "- " + m + ".awg\\OpenWithProgids",
                         "- " + m + ".awg\\shellex",
                         "- " + m + ".awg\\shellex\\{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1}",
                         "- " + m + "Acme.Widget",
                         "- " + m + "Acme.Widget.2",
                         "- " + m + "Acme.Widget.2\\CLSID",
                         "- " + m + "Acme.Widget\\CurVer",
                         "- KEY " + u + "Acme.Widget.2",
                         "- KEY " + u + "Acme.Widget.2\\CLSID",
                         "- " + v + ".awg :: @ = REG_SZ:Acme.Widget.2",
                         "- " + v + ".awg :: Content Type = REG_SZ:application/x-awg",
                         "- " + v + ".awg\\OpenWithProgids :: Acme.Widget.2 = REG_SZ:",
                         "- " + v + ".awg\\shellex\\{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1} :: @ = REG_SZ:" + p1,
                         "- " + v + ".both :: @ = REG_SZ:Acme.Widget.2",
                         "- " + v + ".both\\OpenWithProgids :: Acme.Widget.2 = REG_SZ:",
                         "- " + v + ".txt\\OpenWithProgids :: Acme.Widget = REG_SZ:",
                         "- " + v + "Acme.Widget.2\\CLSID :: @ = REG_SZ:" + p1,
                         "- " + v + "Acme.Widget\\CurVer :: @ = REG_SZ:Acme.Widget.2",
                         "- VALUE " + u + "Acme.Widget.2\\CLSID :: @ = REG_SZ:" + p1,
                     }));
  EXPECT_TRUE(Protected().empty());
}

// A driver named unlike the product goes with its key and file when its
// program lies in the product's folder or its version resource names the
// product; the legacy device keys of the product's services and drivers and
// the event sources named like them or whose message files are the
// product's go; the event log's own keys, other products' drivers, sources
// and legacy keys, and Windows' drivers (by name or by maker) stay.
TEST_F(ResidueTest, ServiceLeftoversOfTheProduct) {
  const std::string s = "SYSTEM\\ControlSet001\\";
  lab_.System("PC64",
              RegKey(Hklm(s + "Control\\Session Manager")) +
                  RegKey(Hklm(s + "Services\\AcmeSvc"),
                         {{"Type", "dword:00000010"}, {"Start", "dword:00000003"},
                          {"ImagePath", "\"C:\\Program Files\\Acme\\a.exe\""}}) +
                  RegKey(Hklm(s + "Services\\acflt"), {{"Type", "dword:00000002"}, {"Start", "dword:00000000"},
                                                       {"ImagePath", "system32\\drivers\\acflt.sys"}}) +
                  RegKey(Hklm(s + "Services\\acflt\\Instances\\acflt Instance"), {{"Altitude", "123"}}) +
                  RegKey(Hklm(s + "Services\\acflt\\Parameters"), {{"Level", "dword:00000001"}}) +
                  RegKey(Hklm(s + "Services\\acin"), {{"Type", "dword:00000001"}, {"Start", "dword:00000003"},
                                                      {"ImagePath", "\\??\\C:\\Program Files\\Acme\\acin.sys"}}) +
                  RegKey(Hklm(s + "Services\\otflt"), {{"Type", "dword:00000001"}, {"Start", "dword:00000003"},
                                                       {"ImagePath", "system32\\drivers\\otflt.sys"}}) +
                  RegKey(Hklm(s + "Services\\msx"), {{"Type", "dword:00000001"}, {"Start", "dword:00000003"},
                                                     {"ImagePath", "system32\\drivers\\msx.sys"}}) +
                  RegKey(Hklm(s + "Services\\disk"), {{"Type", "dword:00000001"}, {"Start", "dword:00000000"},
                                                      {"ImagePath", "system32\\drivers\\disk.sys"}}) +
                  RegKey(Hklm(s + "Enum\\Root\\LEGACY_ACMESVC\\0000"), {{"Service", "AcmeSvc"}}) +
                  RegKey(Hklm(s + "Enum\\Root\\LEGACY_ACFLT\\0000"), {{"Service", "acflt"}}) +
                  RegKey(Hklm(s + "Enum\\Root\\LEGACY_OTFLT\\0000"), {{"Service", "otflt"}}) +
                  RegKey(Hklm(s + "Services\\EventLog"), {{"Start", "dword:00000002"}}) +
                  RegKey(Hklm(s + "Services\\EventLog\\Application"), {{"MaxSize", "dword:00080000"}}) +
                  RegKey(Hklm(s + "Services\\EventLog\\Application\\AcmeSvc"), {{"TypesSupported", "dword:00000007"}}) +
                  RegKey(Hklm(s + "Services\\EventLog\\Application\\Acme Widget")) +
                  RegKey(Hklm(s + "Services\\EventLog\\System\\AcmeHelper"),
                         {{"EventMessageFile", "C:\\Program Files\\Acme\\a.exe"}}) +
                  RegKey(Hklm(s + "Services\\EventLog\\Application\\Mixed"),
                         {{"EventMessageFile", "C:\\Program Files\\Acme\\a.exe;C:\\Other\\msg.dll"}}) +
                  RegKey(Hklm(s + "Services\\EventLog\\Application\\Acme Widgets Pro")) +
                  RegKey(Hklm(s + "Services\\EventLog\\Application\\Escape"),
                         {{"EventMessageFile", "C:\\Program Files\\Acme\\..\\..\\Windows\\msg.dll"}}));
  lab_.File("PC64", "Windows/System32/drivers/acflt.sys", ImageOf("Acme Widget"));
  lab_.File("PC64", "Windows/System32/drivers/otflt.sys", ImageOf("Acme Widgets Pro"));
  lab_.File("PC64", "Windows/System32/drivers/disk.sys", ImageOf("Acme Widget"));
  lab_.File("PC64", "Windows/System32/drivers/msx.sys", ImageOf("Acme Widget", "Microsoft Corporation"));
  lab_.File("PC64", "Program Files/Acme/acin.sys", ImageOf(""));
  ProjectLists lists;
  lists.registry.services.Assign({"AcmeSvc"});
  lists.registry.display_names.Assign({"Acme Widget"});
  lists.registry.hklm_keys.Assign({s + "Services\\AcmeSvc"});
  lists.file.folders.Assign({"%programfiles%\\Acme"});

  const Lines changes = Changes([&] {
    UninstallHost host = Host();
    ProductTraces traces = GatherProductTraces(host, lists);
    RemoveServiceResidue(host, traces, report_);
  });

  Lines removed;
  for (const std::string& line : changes) {
    // Keys and files only; their values go with them.
    if (line.find(" VALUE ") == std::string::npos && line.rfind("- VALUE", 0) != 0) removed.push_back(line);
  }
  const std::string k = "- KEY HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\";
  EXPECT_EQ(removed, Sorted({
                         "- FILE \\\\PC64\\C$\\Program Files\\Acme\\acin.sys",
                         "- FILE \\\\PC64\\C$\\Windows\\System32\\drivers\\acflt.sys",
                         k + "Enum\\Root\\LEGACY_ACFLT",
                         k + "Enum\\Root\\LEGACY_ACFLT\\0000",
                         k + "Enum\\Root\\LEGACY_ACMESVC",
                         k + "Enum\\Root\\LEGACY_ACMESVC\\0000",
                         k + "Services\\EventLog\\Application\\Acme Widget",
                         k + "Services\\EventLog\\Application\\AcmeSvc",
                         k + "Services\\EventLog\\System\\AcmeHelper",
                         k + "Services\\acflt",
                         k + "Services\\acflt\\Instances",
                         k + "Services\\acflt\\Instances\\acflt Instance",
                         k + "Services\\acflt\\Parameters",
                         k + "Services\\acin",
                     }))
      << ::testing::PrintToString(changes);
  EXPECT_TRUE(Protected().empty()) << ::testing::PrintToString(Protected());
}

// The product's font (named by its own installer component) goes from the
// Fonts folder with the values of both Fonts keys that name it; a font
// whose component another product shares, and Windows' fonts, stay.
TEST_F(ResidueTest, FontsOfTheProductsInstaller) {
  const std::string fonts = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  lab_.Software("PC64",
                RegKey(Hklm(kUserData + "Products\\" + kCode + "\\InstallProperties"), {{"DisplayName", "Acme"}}) +
                    RegKey(Hklm(kUserData + "Components\\C1"), {{kCode, "C:\\Windows\\Fonts\\acme.ttf"}}) +
                    RegKey(Hklm(kUserData + "Components\\C2"),
                           {{kCode, "C:\\Windows\\Fonts\\shared.ttf"}, {kOtherCode, "C:\\Windows\\Fonts\\shared.ttf"}}) +
                    RegKey(Hklm(kUserData + "Components\\C3"), {{kCode, "C:\\Windows\\System32\\acme.ttf"}}) +
                    RegKey(Hklm(fonts), {{"Acme Sans (TrueType)", "acme.ttf"},
                                         {"Shared Sans (TrueType)", "shared.ttf"},
                                         {"Arial (TrueType)", "arial.ttf"}}) +
                    RegKey(Hklm("SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"),
                           {{"Acme Sans (TrueType)", "C:\\Windows\\Fonts\\acme.ttf"}}));
  for (const char* f : {"Windows/Fonts/acme.ttf", "Windows/Fonts/shared.ttf", "Windows/Fonts/arial.ttf",
                        "Windows/System32/acme.ttf"}) {
    lab_.File("PC64", f);
  }
  ProjectLists lists;
  lists.registry.hklm_keys.Assign({kUserData + "Products\\" + kCode});

  const Lines changes = Changes([&] {
    const UninstallHost host = Host();
    RemoveFontResidue(host, GatherProductTraces(host, lists), report_);
  });

  EXPECT_EQ(changes, Sorted({
                         "- FILE \\\\PC64\\C$\\Windows\\Fonts\\acme.ttf",
                         "- VALUE HKEY_LOCAL_MACHINE\\" + fonts + " :: Acme Sans (TrueType) = REG_SZ:acme.ttf",
                         "- VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\"
                         "Fonts :: Acme Sans (TrueType) = REG_SZ:C:\\Windows\\Fonts\\acme.ttf",
                     }));
  EXPECT_TRUE(Protected().empty());
}

// Through the project loop: a shared file whose count stays above zero
// keeps its file, its value (one lower) and the project's folder holding
// it, and says so in a row; a count that reaches zero takes the value and
// the file as named (not another product's twin in the other Program Files
// folder) and the folders it leaves empty below Common Files; a file in the
// vendor's Common Files folder whose version
// resource names the product is released too, a look-alike product's is
// not. Run again, nothing more changes: the product is gone, so its
// reference was already given back.
TEST_F(ResidueTest, SharedFilesAreReleasedByTheirCounts) {
  const std::string shared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
  lab_.Software("PC64",
                RegKey(Hklm("SOFTWARE\\Acme\\Widget"), {{"v", "1"}}) +
                    RegKey(Hklm(shared), {{"C:\\Program Files\\Common Files\\Acme\\Shared\\lic.dll", "dword:00000002"},
                                          {"C:\\Program Files\\Common Files\\Acme\\solo.dll", "dword:00000001"},
                                          {"C:\\Program Files\\Common Files\\Acme\\own.dll", "dword:00000001"},
                                          {"C:\\Program Files\\Common Files\\Acme\\pro.dll", "dword:00000001"},
                                          {"C:\\Program Files\\Common Files\\Other\\x.dll", "dword:00000001"},
                                          {"C:\\Program Files\\Common Files\\Lone\\Sub\\lone.dll", "dword:00000001"}}));
  lab_.System("PC64", RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Session Manager")));
  lab_.File("PC64", "Program Files/Common Files/Acme/Shared/lic.dll");
  lab_.File("PC64", "Program Files/Common Files/Acme/solo.dll");
  lab_.File("PC64", "Program Files/Common Files/Acme/own.dll", ImageOf("Acme Widget"));
  lab_.File("PC64", "Program Files/Common Files/Acme/pro.dll", ImageOf("Acme Widgets Pro"));
  lab_.File("PC64", "Program Files/Common Files/Other/x.dll");
  lab_.File("PC64", "Program Files/Common Files/Lone/Sub/lone.dll");
  // Another product's copy in the other Program Files folder.
  lab_.File("PC64", "Program Files (x86)/Common Files/Acme/solo.dll");
  ProjectLists lists;
  lists.file.folders.Assign({"%programfiles%\\Common Files\\Acme\\Shared"});
  lists.file.files.Assign({"%programfiles%\\Common Files\\Acme\\Shared\\lic.dll"});
  lists.registry.hklm_keys.Assign({"SOFTWARE\\Acme\\Widget"});
  lists.registry.display_names.Assign({"Acme Widget"});
  lists.registry.values.Assign(
      {*FormatRegistryValueLine("HKEY_LOCAL_MACHINE", shared, "C:\\Program Files\\Common Files\\Acme\\Shared\\lic.dll"),
       *FormatRegistryValueLine("HKEY_LOCAL_MACHINE", shared, "C:\\Program Files\\Common Files\\Acme\\solo.dll"),
       *FormatRegistryValueLine("HKEY_LOCAL_MACHINE", shared, "C:\\Program Files\\Common Files\\Lone\\Sub\\lone.dll")});
  ASSERT_TRUE(SaveProject("Acme Widget", lists, storage_.path().string()).ok());

  auto run = [&] {
    const UninstallHost host = Host();
    ProjectLists worker_lists;
    ProcessLists processes;
    const std::vector<std::string> connection;
    UninstallWorker worker{kTask, 3, report_, connection, worker_lists, processes, nullptr};
    EXPECT_EQ(UninstallProjects(host, worker, {"Acme Widget"}).LastError, "No Error");
  };
  const Lines first = Changes(run);

  const std::string v = "VALUE HKEY_LOCAL_MACHINE\\" + shared + " :: C:\\Program Files\\Common Files\\Acme\\";
  EXPECT_EQ(first, Sorted({
                       "+ " + v + "Shared\\lic.dll = REG_DWORD:0x00000001",
                       "- FILE \\\\PC64\\C$\\Program Files\\Common Files\\Acme\\own.dll",
                       "- FILE \\\\PC64\\C$\\Program Files\\Common Files\\Acme\\solo.dll",
                       "- FILE \\\\PC64\\C$\\Program Files\\Common Files\\Lone\\Sub\\lone.dll",
                       "- FOLDER \\\\PC64\\C$\\Program Files\\Common Files\\Lone",
                       "- FOLDER \\\\PC64\\C$\\Program Files\\Common Files\\Lone\\Sub",
                       "- VALUE HKEY_LOCAL_MACHINE\\" + shared + " :: C:\\Program Files\\Common Files\\Lone\\Sub\\lone.dll = "
                       "REG_DWORD:0x00000001",
                       "- KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme",
                       "- KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Widget",
                       "- " + v + "Shared\\lic.dll = REG_DWORD:0x00000002",
                       "- " + v + "own.dll = REG_DWORD:0x00000001",
                       "- " + v + "solo.dll = REG_DWORD:0x00000001",
                       "- VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Widget :: v = REG_SZ:1",
                   }));
  bool said = false;
  for (const ReportEvent& e : report_.events()) {
    said = said || (e.kind == ReportKind::kResultRow &&
                    e.result.description ==
                        SharedFileKeptText("\\\\PC64\\C$\\Program Files\\Common Files\\Acme\\Shared\\lic.dll", 1));
  }
  EXPECT_TRUE(said);
  EXPECT_TRUE(Protected().empty());

  EXPECT_TRUE(Changes(run).empty());
}

// After the project's keys went: a file type that held only the product's
// handler goes with its emptied containers, also when all it still names is
// a class the host does not have; one with a value of its own, one whose
// class exists, or a standard one keeps its key. The installer's cached source of
// the product goes when it lies right in the package cache; a source the
// registration places elsewhere is not followed.
TEST_F(ResidueTest, EmptiedTypeKeysAndCachedSources) {
  const std::string c = "SOFTWARE\\Classes\\";
  lab_.Software("PC64",
                RegKey(Hklm(c + ".lwn\\shellex\\PropertySheetHandlers")) +
                    RegKey(Hklm(c + ".dead"), {{"@", "Gone.Class"}, {"Content Type", "text/x-dead"}}) +
                    RegKey(Hklm(c + ".dead\\shellex\\ContextMenuHandlers")) +
                    RegKey(Hklm(c + ".live"), {{"@", "Live.Class"}}) +
                    RegKey(Hklm(c + ".live\\shellex\\ContextMenuHandlers")) +
                    RegKey(Hklm(c + "Live.Class"), {{"@", "Live"}}) +
                    RegKey(Hklm(c + ".kept"), {{"@", "keptfile"}, {"EditFlags", "dword:00010000"}}) +
                    RegKey(Hklm(c + ".kept\\shellex\\ContextMenuHandlers")) +
                    RegKey(Hklm(c + ".txt\\shellex")) +
                    RegKey(Hklm(kUserData + "Products\\" + kCode + "\\InstallProperties"),
                           {{"InstallSource", "C:\\ProgramData\\Package Cache\\{A}v1\\"}}) +
                    RegKey(Hklm(kUserData + "Products\\" + kOtherCode + "\\InstallProperties"),
                           {{"InstallSource", "C:\\ProgramData\\Other\\"}}));
  lab_.File("PC64", "ProgramData/Package Cache/{A}v1/a.msi");
  lab_.File("PC64", "ProgramData/Package Cache/{B}v1/b.msi");
  lab_.File("PC64", "ProgramData/Other/o.msi");
  ProjectLists lists;
  lists.registry.hklm_keys.Assign({c + ".lwn\\shellex\\PropertySheetHandlers\\Acme",
                                   c + ".dead\\shellex\\ContextMenuHandlers\\Acme",
                                   c + ".live\\shellex\\ContextMenuHandlers\\Acme",
                                   c + ".kept\\shellex\\ContextMenuHandlers\\Acme", c + ".txt\\shellex\\Acme",
                                   kUserData + "Products\\" + kCode, kUserData + "Products\\" + kOtherCode});

  const Lines changes = Changes([&] {
    const UninstallHost host = Host();
    folders_.Target.Folder(remote::FolderField::kCommonAppData) = "\\\\PC64\\C$\\ProgramData";
    RemoveCachedSources(host, GatherProductTraces(host, lists), report_);
    RemoveEmptiedResidueKeys(host, lists, report_);
  });

  const std::string m = "- KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  EXPECT_EQ(changes, Sorted({
                         "- FILE \\\\PC64\\C$\\ProgramData\\Package Cache\\{A}v1\\a.msi",
                         "- FOLDER \\\\PC64\\C$\\ProgramData\\Package Cache\\{A}v1",
                         m + ".dead",
                         m + ".dead\\shellex",
                         m + ".dead\\shellex\\ContextMenuHandlers",
                         "- VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.dead :: @ = REG_SZ:Gone.Class",
                         "- VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.dead :: Content Type = REG_SZ:text/x-dead",
                         m + ".live\\shellex",
                         m + ".live\\shellex\\ContextMenuHandlers",
                         m + ".kept\\shellex",
                         m + ".kept\\shellex\\ContextMenuHandlers",
                         m + ".lwn",
                         m + ".lwn\\shellex",
                         m + ".lwn\\shellex\\PropertySheetHandlers",
                         m + ".txt\\shellex",
                     }));
  EXPECT_TRUE(Protected().empty()) << ::testing::PrintToString(Protected());
}

// Host data that would lead a rule to what the host's safety keeps: a
// class of the product naming Windows' program class as its ProgID, a
// shared count of the project naming a Windows library. Nothing changes, and
// each refusal is reported.
TEST_F(ResidueTest, WhatTheSafetyFloorKeepsIsRefusedAndReported) {
  const std::string c = "SOFTWARE\\Classes\\";
  const std::string p1 = "{11111111-1111-1111-1111-111111111111}";
  const std::string shared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
  lab_.Software("PC64", RegKey(Hklm(c + "CLSID\\" + p1 + "\\ProgID"), {{"@", "exefile"}}) +
                            RegKey(Hklm(c + "exefile\\CLSID"), {{"@", p1}}) +
                            RegKey(Hklm(shared), {{"C:\\Windows\\System32\\kernel32.dll", "dword:00000001"}}) +
                            RegKey(Hklm("SOFTWARE\\Acme\\Widget")));
  lab_.File("PC64", "Windows/System32/kernel32.dll");
  ProjectLists lists;
  lists.registry.hklm_keys.Assign({c + "CLSID\\" + p1, "SOFTWARE\\Acme\\Widget"});
  lists.registry.values.Assign({*FormatRegistryValueLine("HKEY_LOCAL_MACHINE", shared, "C:\\Windows\\System32\\kernel32.dll")});

  const Lines changes = Changes([&] {
    const UninstallHost host = Host();
    RemoveRegistryResidue(host, lists, report_, [](const std::string&) {});
  });

  EXPECT_TRUE(changes.empty()) << ::testing::PrintToString(changes);
  const Lines refused = Protected();
  ASSERT_EQ(refused.size(), 2u) << ::testing::PrintToString(refused);
  EXPECT_EQ(refused[0].rfind("File | ", 0), 0u);
  EXPECT_NE(refused[0].find("Operation Refused -> \\\\PC64\\C$\\Windows\\System32\\kernel32.dll"), std::string::npos);
  EXPECT_EQ(refused[1], "Registry Key (HKLM) | " + std::string(protection::kWindowsKeyReason) +
                            remote::kRefusedSeparator + c + "exefile");
}

}  // namespace
}  // namespace quorvane
