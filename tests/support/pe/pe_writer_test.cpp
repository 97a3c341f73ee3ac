/*
 * Round-trips images made by BuildPeImage through the PeImage reader for x86 and x64, checking
 * headers, entry and export stubs, version data and resources. Further tests cover an executable
 * with no tables, specs the writer must refuse, and version-number parsing. ComServerSpec supplies
 * the shared input, and every read-back value is compared with what the spec asked for.
 */
#include "support/pe/pe_writer.h"

#include <gtest/gtest.h>

#include "support/pe/pe_image.h"

namespace quorvane::pe {
namespace {

// The spec mixes numeric and named resource types and names, two languages and a code page, a
// lower-case type name, and version strings with non-ASCII UTF-8 and an empty value, so each
// encoding path in the writer is exercised.
PeImageSpec ComServerSpec(PeArch arch) {
  PeImageSpec layout;
  layout.arch = arch;
  layout.module_name = "AcmeCore.dll";
  layout.exports = ComServerExports();
  layout.exports.push_back({"AcmeInternalHelper", 7, 4});
  layout.version = MakeVersionInfo({3, 2, 1, 900}, {3, 2, 0, 0},
                                 {{"CompanyName", "Acme Corporation"},
                                  {"FileDescription", "Acme Core \xC3\xA9lan \xF0\x9F\x94\xA7"},
                                  {"FileVersion", "3.2.1.900"},
                                  {"ProductName", "Acme Suite"},
                                  {"ProductVersion", "3.2"},
                                  {"Comments", ""}});
  layout.resources.push_back({ResourceId::Name("typelib"), ResourceId::Id(1), 0x0409, 0,
                            std::string("MSFT\x02\x00\x01\x00", 8)});
  layout.resources.push_back(
      {ResourceId::Name("REGISTRY"), ResourceId::Id(101), 0x0409, 0, "HKCR\r\n{\r\n}\r\n"});
  // Same type as the numbered REGISTRY entry but with a string name, language 0x0407 and code page
  // 1252, so the writer must keep both under one type.
  layout.resources.push_back({ResourceId::Name("REGISTRY"), ResourceId::Name("Acme.Core"), 0x0407,
                            1252, std::string(1000, 'x')});
  layout.resources.push_back({ResourceId::Id(kRtManifest), ResourceId::Id(2), 0, 0, "<assembly/>"});
  return layout;
}

class WriterRoundTrip : public ::testing::TestWithParam<PeArch> {};

TEST_P(WriterRoundTrip, ImageReadsBackThroughTheReader) {
  PeImageSpec layout = ComServerSpec(GetParam());
  std::string bytes;
  ASSERT_TRUE(BuildPeImage(layout, &bytes));
  PeImage img;
  Status s = PeImage::Parse(bytes, &img);
  ASSERT_TRUE(s) << s.message();
  bool x64 = GetParam() == PeArch::kX64;
  EXPECT_EQ(img.machine(), x64 ? Machine::kAmd64 : Machine::kI386);
  EXPECT_EQ(img.is_pe32_plus(), x64);
  EXPECT_TRUE(img.is_dll());
  EXPECT_EQ(img.subsystem(), kSubsystemWindowsGui);
  // By default the writer stores a nonzero checksum, and the reader's recomputation must agree
  // with it. The file is padded to a multiple of 0x200, and the image size reaches at least the
  // start of the last section.
  EXPECT_NE(img.checksum(), 0u);
  EXPECT_EQ(img.checksum(), img.ComputeChecksum());
  EXPECT_EQ(bytes.size() % 0x200, 0u);
  EXPECT_GE(img.size_of_image(), img.sections().back().virtual_address);

  // The entry point returns TRUE (mov eax, 1) and pops DllMain's arguments on x86.
  auto entry = img.ReadRva(img.entry_point_rva(), x64 ? 6 : 8);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, x64 ? std::string("\xB8\x01\x00\x00\x00\xC3", 6)
                        : std::string("\xB8\x01\x00\x00\x00\xC2\x0C\x00", 8));

  ExportTable exports;
  ASSERT_TRUE(img.ReadExports(&exports));
  EXPECT_EQ(exports.module_name, "AcmeCore.dll");
  // The four COM exports from ComServerExports plus AcmeInternalHelper make five.
  ASSERT_EQ(exports.exports.size(), 5u);
  std::vector<std::string> names;
  for (const Export& e : exports.exports) names.push_back(e.name);
  // Sorted, as the loader's binary search needs.
  EXPECT_EQ(names,
            (std::vector<std::string>{"AcmeInternalHelper", "DllCanUnloadNow", "DllGetClassObject",
                                      "DllRegisterServer", "DllUnregisterServer"}));
  // Every export stub starts with the same first byte as the entry point's mov eax.
  for (const Export& e : exports.exports) {
    auto stub = img.ReadRva(e.rva, 1);
    ASSERT_TRUE(stub.has_value()) << e.name;
    EXPECT_EQ((*stub)[0], '\xB8') << e.name;
  }
  // DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE, three arguments popped on x86.
  auto get_class = img.ReadRva(exports.exports[2].rva, x64 ? 6 : 8);
  ASSERT_TRUE(get_class.has_value());
  EXPECT_EQ(*get_class, x64 ? std::string("\xB8\x11\x01\x04\x80\xC3", 6)
                            : std::string("\xB8\x11\x01\x04\x80\xC2\x0C\x00", 8));

  VersionInfo version;
  s = img.ReadVersionInfo(&version);
  ASSERT_TRUE(s) << s.message();
  // The parsed version info must equal the spec's, including the empty Comments value and the
  // non-ASCII description.
  EXPECT_EQ(version, *layout.version);
  EXPECT_EQ(version.FileVersionText(), "3.2.1.900");
  EXPECT_EQ(version.GetString("FileDescription"), "Acme Core \xC3\xA9lan \xF0\x9F\x94\xA7");

  std::vector<Resource> resources;
  ASSERT_TRUE(img.ReadResources(&resources));
  // The four spec resources plus the VERSION resource written from layout.version make five.
  ASSERT_EQ(resources.size(), 5u);
  auto typelib = img.FindResource(ResourceId::Name("TYPELIB"), ResourceId::Id(1));
  ASSERT_TRUE(typelib.has_value());
  EXPECT_EQ(typelib->type.name, "TYPELIB");  // stored upper case
  EXPECT_EQ(std::string(typelib->data), layout.resources[0].data);
  // Type and name lookups both ignore case, as the lookups "registry" and "ACME.CORE" show.
  auto named = img.FindResource(ResourceId::Name("registry"), ResourceId::Name("ACME.CORE"));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->language, 0x0407);
  EXPECT_EQ(named->codepage, 1252u);
  EXPECT_EQ(named->data.size(), 1000u);
  EXPECT_TRUE(img.FindResource(ResourceId::Id(kRtManifest), ResourceId::Id(2)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Arch, WriterRoundTrip, ::testing::Values(PeArch::kX86, PeArch::kX64));

TEST(PeWriter, MinimalExeWithoutExportsOrResources) {
  PeImageSpec layout;
  layout.arch = PeArch::kX86;
  layout.dll = false;
  layout.subsystem = kSubsystemWindowsCui;
  layout.checksum = false;
  std::string bytes;
  ASSERT_TRUE(BuildPeImage(layout, &bytes));
  PeImage img;
  ASSERT_TRUE(PeImage::Parse(bytes, &img));
  EXPECT_FALSE(img.is_dll());
  EXPECT_EQ(img.checksum(), 0u);
  // When the spec gives no base, the writer uses 0x400000 for an x86 executable. Without export or
  // resource directories, the readers succeed with empty results, while ReadVersionInfo fails
  // because there is nothing to read.
  EXPECT_EQ(img.image_base(), 0x400000u);
  ExportTable exports;
  EXPECT_TRUE(img.ReadExports(&exports));
  EXPECT_TRUE(exports.exports.empty());
  std::vector<Resource> resources;
  EXPECT_TRUE(img.ReadResources(&resources));
  EXPECT_TRUE(resources.empty());
  VersionInfo version;
  EXPECT_FALSE(img.ReadVersionInfo(&version));
}

TEST(PeWriter, RejectsBadSpecs) {
  // On failure the writer must clear its output, which starts as "untouched" to prove it.
  auto fails = [](PeImageSpec layout, const char* part) {
    std::string bytes = "untouched";
    Status s = BuildPeImage(layout, &bytes);
    EXPECT_FALSE(s) << part;
    EXPECT_NE(s.message().find(part), std::string::npos) << s.message();
    EXPECT_TRUE(bytes.empty());
  };
  PeImageSpec dup_export;
  dup_export.exports = {{"DllRegisterServer"}, {"DllRegisterServer"}};
  fails(dup_export, "duplicate export DllRegisterServer");
  PeImageSpec empty_export;
  empty_export.exports = {{""}};
  fails(empty_export, "non-empty");
  // The two resources differ only in case, which still counts as a duplicate.
  PeImageSpec dup_resource;
  dup_resource.resources = {{ResourceId::Name("REGISTRY"), ResourceId::Id(1), 0x409, 0, "a"},
                            {ResourceId::Name("registry"), ResourceId::Id(1), 0x409, 0, "b"}};
  fails(dup_resource, "duplicate resource REGISTRY/#1");
  // layout.version is written as resource #16/#1, so an explicit resource with that type and name
  // collides with it.
  PeImageSpec version_twice;
  version_twice.version = MakeVersionInfo({1, 0, 0, 0}, {1, 0, 0, 0}, {});
  version_twice.resources = {{ResourceId::Id(kRtVersion), ResourceId::Id(1), 0x409, 0, "x"}};
  fails(version_twice, "duplicate resource #16/#1");
  // 40000 characters take 80000 bytes as UTF-16 in the version resource, beyond the 16-bit length
  // of a version block.
  PeImageSpec huge_version;
  huge_version.version =
      MakeVersionInfo({1, 0, 0, 0}, {1, 0, 0, 0}, {{"Comments", std::string(40000, 'c')}});
  fails(huge_version, "exceeds the format's 65535");
}

TEST(PeWriter, ParseVersionParts) {
  using Parts = std::array<uint16_t, 4>;
  // Missing trailing parts become 0. There are one to four parts, each made only of decimal digits
  // and within 0 to 65535, with no empty part, sign or whitespace.
  EXPECT_EQ(ParseVersionParts("2.1"), (Parts{2, 1, 0, 0}));
  EXPECT_EQ(ParseVersionParts("10.0.19041.1"), (Parts{10, 0, 19041, 1}));
  EXPECT_EQ(ParseVersionParts("65535"), (Parts{65535, 0, 0, 0}));
  for (const char* bad : {"", "1.", ".1", "1.2.3.4.5", "65536", "1.x", "1..2", "-1", " 1"}) {
    EXPECT_FALSE(ParseVersionParts(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorvane::pe
