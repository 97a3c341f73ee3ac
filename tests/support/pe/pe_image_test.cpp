/*
 * Checks the reader against the committed fixture modules: the COM server DLL in both builds
 * through a parameterized suite, a plain helper DLL, files that are not images, and resource
 * lifetime. Each test first loads or parses a PeImage, then asks its readers for headers, exports,
 * resources and version data. Results are compared with fixed expectations and with the separately
 * committed type library and script.
 */
#include "support/pe/pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/pe/fixtures.h"

namespace quorvane::pe {
namespace {

using testing::FixturePath;
using testing::ReadFixture;

struct ModuleCase {
  const char* file;
  Machine machine;
  bool pe32_plus;
};

class FixtureModule : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(FixtureModule, HeadersExportsAndResources) {
  const ModuleCase& c = GetParam();
  PeImage img;
  Status s = PeImage::Load(PathFromUtf8(FixturePath(c.file)), &img);
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(img.machine(), c.machine);
  EXPECT_EQ(img.is_pe32_plus(), c.pe32_plus);
  EXPECT_TRUE(img.is_dll());
  EXPECT_EQ(img.subsystem(), kSubsystemWindowsGui);
  // The stored header checksum must equal the one recomputed from the bytes.
  EXPECT_EQ(img.checksum(), img.ComputeChecksum());

  ExportTable exports;
  ASSERT_TRUE(img.ReadExports(&exports));
  // The export directory's module name matches the fixture's file name, and the names come back in
  // the directory's sorted order.
  EXPECT_EQ(exports.module_name, std::string(c.file));
  std::vector<std::string> names;
  for (const Export& e : exports.exports) {
    names.push_back(e.name);
    EXPECT_TRUE(img.RvaToOffset(e.rva).has_value()) << e.name;
    EXPECT_TRUE(e.forwarder.empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                             "DllRegisterServer", "DllUnregisterServer"}));
  EXPECT_TRUE(img.HasExport("DllRegisterServer"));
  EXPECT_FALSE(img.HasExport("dllregisterserver"));  // export names are case-sensitive

  std::vector<Resource> resources;
  ASSERT_TRUE(img.ReadResources(&resources));
  std::vector<std::string> listed;
  // Entries are formatted as type/name/language and sorted, so the check ignores the order
  // ReadResources returns; #16 is the numeric version resource type.
  for (const Resource& r : resources) {
    listed.push_back(r.type.ToString() + "/" + r.name.ToString() + "/" +
                     std::to_string(r.language));
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed,
            (std::vector<std::string>{"#16/#1/1033", "REGISTRY/#101/1033", "TYPELIB/#1/1033"}));
  // The lower-case type name still finds the TYPELIB resource, so resource names match ignoring
  // case, unlike export names above.
  auto typelib = img.FindResource(ResourceId::Name("typelib"), ResourceId::Id(1));
  ASSERT_TRUE(typelib.has_value());
  EXPECT_EQ(std::string(typelib->data),
            ReadFixture(c.pe32_plus ? "acme_widgets64.tlb" : "acme_widgets32.tlb"));
  auto script = img.FindResource(ResourceId::Name("REGISTRY"));
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(std::string(script->data), ReadFixture("src/acme_widgets.rgs"));

  VersionInfo version;
  s = img.ReadVersionInfo(&version);
  ASSERT_TRUE(s) << s.message();
  ASSERT_TRUE(version.fixed.has_value());
  EXPECT_EQ(version.FileVersionText(), "2.1.0.345");
  EXPECT_EQ(version.ProductVersionText(), "2.1.0.0");
  EXPECT_EQ(version.fixed->type, 2u);  // VFT_DLL
  EXPECT_EQ(version.GetString("CompanyName"), "Acme Corporation");
  // Version string keys are looked up ignoring case.
  EXPECT_EQ(version.GetString("fileDESCRIPTION"), "Acme Widgets COM Server");
  EXPECT_EQ(version.GetString("FileVersion"), "2.1.0.345");
  EXPECT_EQ(version.GetString("ProductName"), "Acme Widgets");
  EXPECT_EQ(version.GetString("ProductVersion"), "2.1");
  EXPECT_EQ(version.GetString("LegalCopyright"), "Copyright \xC2\xA9 2026 Acme Corporation");
  EXPECT_FALSE(version.GetString("Comments").has_value());
  ASSERT_EQ(version.translations.size(), 1u);
  // The single translation, language 0x0409 with code page 1200, is the one the string table key
  // spells in hex: 0409 then 04b0, and 0x04b0 is 1200.
  EXPECT_EQ(version.translations[0], (VersionTranslation{0x0409, 1200}));
  ASSERT_EQ(version.string_tables.size(), 1u);
  EXPECT_EQ(version.string_tables[0].key, "040904b0");
  EXPECT_EQ(version.string_tables[0].strings.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Modules, FixtureModule,
                         ::testing::Values(ModuleCase{"acme_widgets64.dll", Machine::kAmd64, true},
                                           ModuleCase{"acme_widgets32.dll", Machine::kI386,
                                                      false}));

TEST(PeImage, PlainDllHasNoComExportAndAGermanVersion) {
  for (const char* file : {"plain_helper64.dll", "plain_helper32.dll"}) {
    PeImage img;
    ASSERT_TRUE(PeImage::Load(PathFromUtf8(FixturePath(file)), &img)) << file;
    EXPECT_FALSE(img.HasExport("DllRegisterServer"));
    EXPECT_TRUE(img.HasExport("AcmeHelperVersion"));
    VersionInfo version;
    ASSERT_TRUE(img.ReadVersionInfo(&version));
    EXPECT_EQ(version.FileVersionText(), "5.0.12.7");
    EXPECT_EQ(version.GetString("CompanyName"), "Acme Tools GmbH");
    EXPECT_FALSE(img.FindResource(ResourceId::Name("TYPELIB")).has_value());
  }
}

TEST(PeImage, RejectsFilesThatAreNotImages) {
  struct Case {
    std::string bytes;
    const char* message_part;
  } cases[] = {
      {"", "no MZ header"},
      {"MZ" + std::string(100, '\0'), "no PE signature"},
      {std::string(4096, 'A'), "no MZ header"},
  };
  for (const Case& c : cases) {
    PeImage img;
    Status s = PeImage::Parse(c.bytes, &img);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find(c.message_part), std::string::npos) << s.message();
  }
  PeImage img;
  // Load must report a missing file as a failure, not as an empty image.
  Status s = PeImage::Load(PathFromUtf8(FixturePath("missing.dll")), &img);
  EXPECT_FALSE(s);
}

}  // namespace
}  // namespace quorvane::pe

namespace quorvane::pe {
namespace {

// The Resource is kept outside the scope of the image that found it, and the test requires its
// data to stay readable and intact after that PeImage is destroyed.
TEST(PeImage, ResourcesOutliveTheImageThatFoundThem) {
  std::optional<Resource> typelib;
  {
    PeImage img;
    ASSERT_TRUE(PeImage::Load(PathFromUtf8(testing::FixturePath("acme_widgets64.dll")), &img));
    typelib = img.FindResource(ResourceId::Name("TYPELIB"));
  }
  ASSERT_TRUE(typelib.has_value());
  EXPECT_EQ(std::string(typelib->data), testing::ReadFixture("acme_widgets64.tlb"));
}

}  // namespace
}  // namespace quorvane::pe
