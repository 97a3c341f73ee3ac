/*
 * Checks the product definitions that drive the lab generator and what the generator makes of
 * them. One test scans the shipped set for the awkward shapes it must contain, such as names
 * nested inside other names, per-user installs, MSI patches, drivers and 64-bit products. Others
 * build labs and inspect the result through the lab platform, host.json and the per-host
 * manifests: where a 32-bit product lands on 64-bit hosts, that a 64-bit product skips 32-bit
 * hosts, and that COM modules are real PE images whose type library and registrar script match the
 * registry. The last test feeds broken definitions to LoadProductFile and expects errors naming
 * the file and the reason.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "labgen_fixture.h"
#include "support/file_util.h"
#include "platform/labgen/product.h"
#include "support/pe/guid.h"
#include "support/pe/pe_image.h"
#include "support/pe/rgs_script.h"
#include "support/pe/typelib.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using platform::CallContext;
using platform::RegKeyPtr;
using platform::RegRoot;
using platform::RegValue;
using platform::labgen::ProductDef;
using ::testing::HasSubstr;
namespace win = quorvane::win;

TEST(Products, ShippedSetHasShapesAndLookAlikes) {
  std::vector<ProductDef> products;
  Status s = platform::labgen::LoadProductFolder(ShippedProducts(), &products);
  ASSERT_TRUE(s) << s.message();
  // At least eight definitions must load; fewer would make the shape checks below meaningless.
  ASSERT_GE(products.size(), 8u);
  bool vendor_inside_vendor = false, name_inside_name = false, per_user = false, msi_patches = false, driver = false,
       odbc = false, shell = false, bits64 = false;
  for (const auto& a : products) {
    for (const auto& b : products) {
      if (&a == &b) continue;
      // Counts only when the vendors differ and one is a substring of the other, so two products
      // of the same vendor do not satisfy it.
      vendor_inside_vendor |= a.vendor != b.vendor && b.vendor.find(a.vendor) != std::string::npos;
      // "Acme Widget" is inside "Acme Widgets Pro": a careless search finds both.
      name_inside_name |= b.name.find(a.name) != std::string::npos;
    }
    // The flags are ORed over every product, so each shape needs only one product that has it.
    per_user |= a.PerUser();
    msi_patches |= a.has_msi && !a.msi.patches.empty();
    odbc |= a.has_odbc;
    shell |= a.has_shell_extension;
    bits64 |= a.bitness == 64;
    // A product sets the driver flag if any of its services is a kernel driver.
    for (const auto& svc : a.services) driver |= svc.type == win::SERVICE_KERNEL_DRIVER;
  }
  // All flags are checked in one expectation, so a failure does not say which shape is missing.
  EXPECT_TRUE(vendor_inside_vendor && name_inside_name && per_user && msi_patches && driver && odbc && shell && bits64);
}

// A 32-bit product with one file in the install folder, one in the system folder, its own key, a
// shared Run value and one COM class; hosts_percent 100 asks for it on every chosen host.
constexpr char kGadget[] = R"({
  "name": "Gadget Tool", "vendor": "Gizmo", "version": "1.2.3", "bitness": 32,
  "install_folder": "%programfiles%\\Gizmo\\Gadget", "hosts_percent": 100,
  "uninstall_key": "Gadget Tool",
  "files": [{"path": "%installdir%\\gadget.exe", "type": "exe"},
            {"path": "%installdir%\\gadget.dll", "type": "dll"},
            {"path": "%winsys%\\gadgethelper.dll", "type": "dll"}],
  "registry": [{"key": "HKLM\\SOFTWARE\\Gizmo\\Gadget", "values": {"Path": "%installdir%", "Level": 3}}],
  "shared_values": [{"key": "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "values": {"Gadget": "%installdir%\\gadget.exe"}}],
  "com_modules": [{"file": "%installdir%\\gadget.dll",
                   "typelib": {"guid": "{6E2D1C4A-1111-4AAA-8BBB-000000000001}", "name": "GadgetLib"},
                   "interfaces": [{"iid": "{6E2D1C4A-1111-4AAA-8BBB-000000000002}", "name": "IGadget"}],
                   "classes": [{"clsid": "{6E2D1C4A-1111-4AAA-8BBB-000000000003}", "name": "Gadget",
                                "description": "Gadget Class", "progid": "Gizmo.Gadget.1", "interface": "IGadget"}]}]
})";

// Builds a 12-host lab from seed 3 holding only Gadget, then checks each fully reachable host for
// files, registry keys and manifest entries in the 32-bit locations of its architecture.
TEST(Products, ThirtyTwoBitProductGoesWhereItsInstallerPutsIt) {
  TempDir dir;
  platform::labgen::LabOptions o;
  o.hosts = 12;
  o.seed = 3;
  o.scale = platform::labgen::LabScale::kSmall;
  ProductDef gadget;
  Status s = platform::labgen::ParseProduct(*ParseJson(kGadget), "gadget", &gadget);
  ASSERT_TRUE(s) << s.message();
  o.products = {gadget};
  MakeLab(dir.path(), o);
  auto lab = OpenLab(dir.path());
  CallContext ctx;
  int x64_hosts = 0, x86_hosts = 0;
  for (const std::string& host : lab->HostNames()) {
    JsonValue h = ReadJson(dir.path() / "hosts" / host / "host.json");
    // Hosts that are offline, refusing or without remote registry are skipped, since their share
    // or registry calls could fail for reasons unrelated to placement.
    if (!FullyReachable(h)) continue;
    SCOPED_TRACE(host);
    const bool x64 = h.GetString("arch") == "x64";
    (x64 ? x64_hosts : x86_hosts)++;
    const std::string share = "\\\\" + host + "\\C$\\";
    uint32_t attributes = 0;
    // A 32-bit install lands in "Program Files (x86)" on x64 hosts and in "Program Files" on x86
    // hosts.
    EXPECT_EQ(lab->Files().GetAttributes(ctx, share + (x64 ? "Program Files (x86)" : "Program Files") + "\\Gizmo\\Gadget\\gadget.exe", &attributes),
              win::ERROR_SUCCESS);
    if (x64) {
      // On x64 nothing may leak into the 64-bit Program Files.
      EXPECT_EQ(lab->Files().GetAttributes(ctx, share + "Program Files\\Gizmo", &attributes), win::ERROR_FILE_NOT_FOUND);
    }
    RegKeyPtr hklm, key;
    ASSERT_EQ(lab->Registry().ConnectRegistry(ctx, host, RegRoot::kLocalMachine, &hklm), win::ERROR_SUCCESS);
    // The 32-bit view sees the product where a 32-bit program wrote it.
    EXPECT_EQ(hklm->OpenKey(ctx, "SOFTWARE\\Gizmo\\Gadget", win::KEY_READ | win::KEY_WOW64_32KEY, &key), win::ERROR_SUCCESS);
    // Through the 64-bit view the vendor key is absent on x64 hosts, because it lives under
    // Wow6432Node; an x86 host has a single view, so the same open succeeds.
    EXPECT_EQ(hklm->OpenKey(ctx, "SOFTWARE\\Gizmo", win::KEY_READ | win::KEY_WOW64_64KEY, &key),
              x64 ? win::ERROR_FILE_NOT_FOUND : win::ERROR_SUCCESS);
    // Opening with KEY_WOW64_64KEY and naming Wow6432Node explicitly reaches the redirected
    // location directly on x64 hosts.
    const std::string node = x64 ? "SOFTWARE\\Wow6432Node\\" : "SOFTWARE\\";
    EXPECT_EQ(hklm->OpenKey(ctx, node + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\Gadget Tool", win::KEY_READ | win::KEY_WOW64_64KEY, &key),
              win::ERROR_SUCCESS);
    ASSERT_EQ(hklm->OpenKey(ctx, node + "Microsoft\\Windows\\CurrentVersion\\Run", win::KEY_READ | win::KEY_WOW64_64KEY, &key),
              win::ERROR_SUCCESS);
    RegValue run;
    ASSERT_EQ(key->QueryValue(ctx, "Gadget", &run), win::ERROR_SUCCESS);
    // The shared Run value has %installdir% expanded; on an x64 host it reads "C:\Program Files
    // (x86)\Gizmo\Gadget\gadget.exe".
    EXPECT_EQ(*run.AsString(), std::string("C:\\") + (x64 ? "Program Files (x86)" : "Program Files") + "\\Gizmo\\Gadget\\gadget.exe");
    // The class registration follows the module's bitness, so on x64 it sits under
    // Classes\Wow6432Node\CLSID.
    const std::string clsid = std::string("SOFTWARE\\Classes\\") + (x64 ? "Wow6432Node\\" : "") +
                              "CLSID\\{6E2D1C4A-1111-4AAA-8BBB-000000000003}\\InprocServer32";
    ASSERT_EQ(hklm->OpenKey(ctx, clsid, win::KEY_READ | win::KEY_WOW64_64KEY, &key), win::ERROR_SUCCESS);
    // A 32-bit module for the system folder goes to SysWOW64 on a 64-bit host.
    JsonValue manifest = ReadJson(dir.path() / "manifests" / host / "Gadget Tool.json");
    std::string all = WriteJson(manifest);
    // WriteJson escapes backslashes, so each appears doubled here; "ystem32" leaves off the first
    // letter so either capitalisation of the folder name matches.
    EXPECT_THAT(all, HasSubstr(x64 ? "SysWOW64\\\\gadgethelper.dll" : "ystem32\\\\gadgethelper.dll"));
    // The manifest spells the registry root out in full as HKEY_LOCAL_MACHINE.
    EXPECT_THAT(all, HasSubstr(x64 ? "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Wow6432Node\\\\Gizmo" : "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Gizmo"));
  }
  EXPECT_GE(x64_hosts, 1);
  EXPECT_GE(x86_hosts, 1);
}

// Uses the shipped products on 12 hosts from seed 3 and expects no manifest for "Acme Widgets Pro"
// on any x86 host.
TEST(Products, SixtyFourBitProductSkipsThirtyTwoBitHosts) {
  TempDir dir;
  platform::labgen::LabOptions o = SmallLab(12, 3);
  MakeLab(dir.path(), o);
  // Walks the host folders on disk, so offline and refusing hosts are checked too; a lab with no
  // x86 host checks nothing.
  for (const auto& h : fs::directory_iterator(dir.path() / "hosts")) {
    const std::string host = PathToUtf8(h.path().filename());
    bool x86 = ReadJson(h.path() / "host.json").GetString("arch") == "x86";
    if (x86) {
      EXPECT_FALSE(fs::exists(dir.path() / "manifests" / host / "Acme Widgets Pro.json")) << host;
    }
  }
}

// One host from seed 5; the hard-coded path requires that host to be named PC01, to be 64-bit and
// to hold Acme Widget.
TEST(Products, ComModulesAreRealImagesThatCarryTheirRegistrations) {
  TempDir dir;
  platform::labgen::LabOptions o = SmallLab(1, 5);
  MakeLab(dir.path(), o);
  const ProductDef* widget = nullptr;
  for (const auto& p : o.products) {
    // The definition comes from o.products, which SmallLab loaded from the shipped folder, so the
    // expectations below follow that file.
    if (p.name == "Acme Widget") widget = &p;
  }
  ASSERT_TRUE(widget);
  // at() throws if the product has no COM module, failing the test.
  const auto& module = widget->com_modules.at(0);
  auto lab = OpenLab(dir.path());
  CallContext ctx;
  const std::string path = "\\\\PC01\\C$\\Program Files (x86)\\Acme\\Widget\\AcmeWidgetCore.dll";
  std::string bytes;
  // Reads the whole module through the lab share, allowing up to 1 << 22 = 4,194,304 bytes.
  ASSERT_EQ(platform::ReadWholeFile(lab->Files(), ctx, path, 1 << 22, &bytes), win::ERROR_SUCCESS);
  pe::PeImage image;
  ASSERT_TRUE(pe::PeImage::Parse(bytes, &image));
  // Acme Widget is installed under Program Files (x86), so its module must be a 32-bit image.
  EXPECT_FALSE(image.is_64bit());
  EXPECT_TRUE(image.HasExport("DllRegisterServer"));
  pe::VersionInfo version;
  ASSERT_TRUE(image.ReadVersionInfo(&version));
  EXPECT_EQ(version.GetString("CompanyName"), "Acme");
  EXPECT_EQ(version.FileVersionText(), "2.1.0.150");

  pe::TypeLibrary lib;
  Status s = pe::ReadModuleTypeLib(image, &lib);
  ASSERT_TRUE(s) << s.message();
  // The GUID text from the embedded type library must equal the definition's string exactly,
  // braces and letter case included.
  EXPECT_EQ(lib.guid.ToString(), module.typelib_guid);
  std::vector<std::string> coclasses;
  for (const auto& t : lib.types) {
    if (t.kind == pe::TypeKind::kCoClass) coclasses.push_back(t.guid.ToString());
  }
  // ElementsAre requires exactly two coclasses, in the same order as the definition's classes.
  EXPECT_THAT(coclasses, ::testing::ElementsAre(module.classes[0].clsid, module.classes[1].clsid));

  // The REGISTRY resource carries the registrar script that the module's DllRegisterServer would
  // apply.
  auto rgs = image.FindResource(pe::ResourceId::Name("REGISTRY"));
  ASSERT_TRUE(rgs);
  pe::RgsParseOptions options;
  // A sample MODULE value is substituted so the InprocServer32 default value can be compared as
  // text.
  options.replacements["MODULE"] = "C:\\x\\AcmeWidgetCore.dll";
  pe::RgsScript script;
  ASSERT_TRUE(pe::ParseRgsResource(rgs->data, options, &script));
  bool inproc = false;
  for (const auto& e : script.entries) {
    // The script must hold a value entry for the first class's InprocServer32 key whose data is
    // the substituted module path.
    inproc |= e.is_value && e.key == "CLSID\\" + module.classes[0].clsid + "\\InprocServer32" && e.data == "C:\\x\\AcmeWidgetCore.dll";
  }
  EXPECT_TRUE(inproc);

  // What the installer registered names the same module.
  RegKeyPtr hklm, key;
  ASSERT_EQ(lab->Registry().ConnectRegistry(ctx, "PC01", RegRoot::kLocalMachine, &hklm), win::ERROR_SUCCESS);
  // The module is 32-bit, so its registration is read through the 32-bit view.
  ASSERT_EQ(hklm->OpenKey(ctx, "SOFTWARE\\Classes\\CLSID\\" + module.classes[0].clsid + "\\InprocServer32",
                          win::KEY_READ | win::KEY_WOW64_32KEY, &key),
            win::ERROR_SUCCESS);
  RegValue server;
  ASSERT_EQ(key->QueryValue(ctx, "", &server), win::ERROR_SUCCESS);
  // Drops "\\PC01\C$" (9 characters) and prefixes "C:", giving "C:\Program Files
  // (x86)\Acme\Widget\AcmeWidgetCore.dll", the path as the host itself sees it.
  EXPECT_EQ(*server.AsString(), path.substr(std::string("\\\\PC01\\C$").size()).insert(0, "C:"));
}

TEST(Products, BadProductsAreRefusedWithTheFileAndReason) {
  // Each case pairs a definition with a fragment of its expected error; folder variables match by
  // case, so %INSTALLDIR% is unknown, while file paths differ only in case still count as the same
  // file; only the short root form such as HKLM is accepted in registry keys.
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({"vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V"})", "name: is missing"},
      {R"({"name": "P", "vendor": "V", "version": "1", "bitness": 16, "install_folder": "%programfiles%\\V"})", "bitness: must be 32 or 64"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "C:\\Program Files\\V", "uninstall_key": "V"})", "must begin with a folder variable"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%nowhere%\\V", "uninstall_key": "V"})", "unknown folder variable %nowhere%"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\..\\Windows", "uninstall_key": "V"})", "is not a plain path"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V"})", "uninstall_key: is needed"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V",
           "files": [{"path": "%installdir%\\a.exe", "type": "exe"}, {"path": "%INSTALLDIR%\\A.EXE"}]})", "unknown folder variable %INSTALLDIR%"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V",
           "files": [{"path": "%installdir%\\a.exe", "type": "exe"}, {"path": "%installdir%\\A.EXE"}]})", "files[1].path: \"%installdir%\\A.EXE\" is listed twice"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V",
           "services": [{"name": "S", "image": "%installdir%\\s.exe"}]})", "services[0].image: \"%installdir%\\s.exe\" is not one of the product's files"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V",
           "registry": [{"key": "HKEY_LOCAL_MACHINE\\SOFTWARE\\V"}]})", "registry[0].key"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V",
           "registry": [{"key": "HKLM\\SOFTWARE\\V", "values": {"X": {"type": "REG_LINK", "data": "x"}}}]})", "registry[0].values.X.type: unknown value type \"REG_LINK\""},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V",
           "files": [{"path": "%installdir%\\a.dll", "type": "dll"}],
           "com_modules": [{"file": "%installdir%\\a.dll", "typelib": {"guid": "not-a-guid", "name": "L"},
                            "classes": [{"clsid": "{6E2D1C4A-1111-4AAA-8BBB-000000000003}", "name": "C"}]}]})", "com_modules[0].typelib.guid: \"not-a-guid\" is not a GUID"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%programfiles%\\V", "uninstall_key": "V",
           "files": [{"path": "%installdir%\\a.dll", "type": "dll"}],
           "com_modules": [{"file": "%installdir%\\a.dll", "typelib": {"guid": "{6E2D1C4A-1111-4AAA-8BBB-000000000001}", "name": "L"},
                            "classes": [{"clsid": "{6E2D1C4A-1111-4AAA-8BBB-000000000003}", "name": "My Class"}]}]})", "com_modules[0].classes[0].name: \"My Class\" must be an identifier"},
      {R"({"name": "P", "vendor": "V", "version": "1", "install_folder": "%localappdata%\\V", "uninstall_key": "V",
           "files": [{"path": "%installdir%\\s.exe", "type": "exe"}], "services": [{"name": "S", "image": "%installdir%\\s.exe"}]})", "a per-user product cannot have services"},
  };
  TempDir dir;
  // One file is reused and truncated for each case, so no earlier case can leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const fs::path file = dir.path() / "product.json";
    // The stream is a temporary, so the text is written and the file closed at the end of this
    // statement, before LoadProductFile reads it; binary mode keeps line endings unchanged.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.json;
    ProductDef p;
    Status s = platform::labgen::LoadProductFile(file, &p);
    // Every case must be refused; ASSERT stops the loop at the first case that loads.
    ASSERT_FALSE(s);
    // Every error must begin with the file path followed by ": ".
    EXPECT_THAT(s.message(), HasSubstr(PathToUtf8(file) + ": "));
    EXPECT_THAT(s.message(), HasSubstr(c.reason));
  }
  const fs::path broken = dir.path() / "broken.json";
  std::ofstream(broken, std::ios::binary) << "{\n  \"name\": \"P\",\n}";
  ProductDef p;
  Status s = platform::labgen::LoadProductFile(broken, &p);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.message(), HasSubstr("broken.json:3:"));
}

}  // namespace
}  // namespace quorvane::testing
