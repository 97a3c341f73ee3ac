// Damaged and hostile modules: the readers must answer with an error or with
// the sound part of the data, never crash, overread or hang. Run these under
// -fsanitize=address,undefined after changing a reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "support/pe/binary_io.h"
#include "support/pe/fixtures.h"
#include "support/pe/pe_image.h"
#include "support/pe/pe_writer.h"
#include "support/pe/rgs_script.h"
#include "support/pe/typelib.h"

namespace quorvane::pe {
namespace {

using detail::Get32;
using detail::Put16;
using detail::Put32;
using testing::ReadFixture;

// Everything a caller may ask of a module. Returns the resources it found.
std::vector<Resource> ReadEverything(const std::string& bytes) {
  // Each reader's result is ignored here except the resource list, because the point is that every
  // reader runs over the same damaged bytes so sanitizers see each code path. A module that fails
  // to parse yields no resources.
  PeImage img;
  if (!PeImage::Parse(bytes, &img)) return {};
  ExportTable exports;
  img.ReadExports(&exports);
  img.HasExport("DllRegisterServer");
  std::vector<Resource> resources;
  img.ReadResources(&resources);
  VersionInfo version;
  img.ReadVersionInfo(&version);
  version.GetString("CompanyName");
  TypeLibrary lib;
  ReadModuleTypeLib(img, &lib);
  // Every resource goes through the script parser, not only REGISTRY ones, so arbitrary binary
  // data reaches it too.
  for (const Resource& r : resources) {
    RgsScript script;
    ParseRgsResource(r.data, {}, &script);
  }
  img.ComputeChecksum();
  return resources;
}

// Maps a data directory's RVA to a file offset, giving 0 when it maps nowhere; callers assert a
// nonzero result before patching at that offset.
uint32_t DirectoryOffset(const std::string& bytes, int index) {
  PeImage img;
  EXPECT_TRUE(PeImage::Parse(bytes, &img));
  return img.RvaToOffset(img.directory(index).rva).value_or(0);
}

TEST(HostileInput, TruncatedModulesGiveErrorsOrASubsetOfTheTruth) {
  for (const char* file : {"acme_widgets64.dll", "acme_widgets32.dll"}) {
    const std::string full = ReadFixture(file);
    std::vector<Resource> truth;
    PeImage whole;
    ASSERT_TRUE(PeImage::Parse(full, &whole));
    ASSERT_TRUE(whole.ReadResources(&truth));
    // Cuts every 7 bytes, from empty to just short of the whole file. Parse must refuse anything
    // under 0x200 bytes. Past that, every resource the readers still return must equal one from
    // the intact module in type, name and data, so truncation may drop resources but never invent
    // or alter one.
    for (size_t length = 0; length < full.size(); length += 7) {
      std::string cut = full.substr(0, length);
      PeImage img;
      Status parsed = PeImage::Parse(cut, &img);
      if (length < 0x200) {
        EXPECT_FALSE(parsed) << file << " cut at " << length;
      }
      for (const Resource& r : ReadEverything(cut)) {
        bool known = false;
        for (const Resource& t : truth) {
          known |= t.type == r.type && t.name == r.name && t.data == r.data;
        }
        EXPECT_TRUE(known) << file << " cut at " << length << ": " << r.type.ToString();
      }
    }
  }
}

TEST(HostileInput, CorruptedHeadersAndTables) {
  const std::string good = ReadFixture("acme_widgets64.dll");
  // Offset 0x3C holds the PE header offset, and the optional header follows the 4-byte signature
  // and the 20-byte file header, hence pe + 24. The damage sites below are offsets into these
  // headers and into the export and resource directories.
  const uint32_t pe = Get32(good, 0x3C);
  const uint32_t opt = pe + 24;
  const uint32_t exports = DirectoryOffset(good, kDirExport);
  const uint32_t rsrc = DirectoryOffset(good, kDirResource);
  ASSERT_NE(exports, 0u);
  ASSERT_NE(rsrc, 0u);

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* error_part;  // in the first error of the reading step below
  } cases[] = {
      {"PE offset far outside", [&](std::string& b) { Put32(b, 0x3C, 0xFFFFFFF0u); },
       "outside the file"},
      {"65535 sections", [&](std::string& b) { Put16(b, pe + 6, 0xFFFF); },
       "sections does not fit"},
      {"huge optional header", [&](std::string& b) { Put16(b, pe + 20, 0xFFFF); },
       "optional header"},
      {"unknown magic", [&](std::string& b) { Put16(b, opt, 0x1234); }, "magic"},
      {"export functions 0xFFFFFFFF", [&](std::string& b) { Put32(b, exports + 20, 0xFFFFFFFFu); },
       "claims"},
      {"export names beyond the file", [&](std::string& b) { Put32(b, exports + 32, 0x7FFFFFF0u); },
       "export name table lies outside"},
      {"export name pointer wild",
       [&](std::string& b) {
         // Parses the still-intact copy only to map the name table's RVA to a file offset, then
         // points the first name at an RVA far past the image.
         PeImage img;
         PeImage::Parse(b, &img);
         Put32(b, img.RvaToOffset(Get32(b, exports + 32)).value(), 0xFFFFFF00u);
       },
       "export name 0 lies outside"},
      {"resource counts 0xFFFF",
       [&](std::string& b) {
         // Both the named and the ID counts of the root directory are set to their maximum, so it
         // claims 0xFFFF + 0xFFFF = 131070 entries, far more than the section holds.
         Put16(b, rsrc + 12, 0xFFFF);
         Put16(b, rsrc + 14, 0xFFFF);
       },
       "claims 131070 entries"},
      {"resource directory points at itself",
       [&](std::string& b) { Put32(b, rsrc + 16 + 4, 0x80000000u); }, "reached twice"},
      {"resource data entry huge",
       [&](std::string& b) {
         // The first leaf: root -> type -> name -> language -> data entry.
         uint32_t type_dir = rsrc + (Get32(b, rsrc + 20) & 0x7FFFFFFF);
         // A directory's first entry begins after its 16-byte header, and its offset word sits 4
         // bytes further, at +20. The high bit marks a subdirectory and is masked off here. At the
         // language level no mask is applied, because that entry leads to a data entry, whose
         // second word (the size) is overwritten.
         uint32_t name_dir = rsrc + (Get32(b, type_dir + 20) & 0x7FFFFFFF);
         uint32_t entry = rsrc + Get32(b, name_dir + 20);
         Put32(b, entry + 4, 0xFFFFFFFFu);
       },
       "lies outside the file"},
      {"resource name length 0xFFFF",
       [&](std::string& b) {
         // The first root entry is taken to be named, so its low 31 bits locate the name string.
         // The string's 16-bit length prefix is set to 0xFFFF, with far fewer characters actually
         // behind it.
         uint32_t name = rsrc + (Get32(b, rsrc + 16) & 0x7FFFFFFF);
         Put16(b, name, 0xFFFF);
       },
       "is truncated"},
  };
  // When parsing passes, the export error wins over the resource one, so error_part must appear in
  // the message of the first failing step. ReadEverything then runs the remaining readers on the
  // same bytes only to check that they survive.
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    PeImage img;
    Status s = PeImage::Parse(bytes, &img);
    if (s) {
      ExportTable table;
      Status e = img.ReadExports(&table);
      std::vector<Resource> resources;
      Status r = img.ReadResources(&resources);
      s = !e ? e : r;
    }
    EXPECT_FALSE(s) << c.what;
    EXPECT_NE(s.message().find(c.error_part), std::string::npos) << c.what << ": " << s.message();
    ReadEverything(bytes);
  }
}

TEST(HostileInput, OverlappingResourceDirectoriesStayBounded) {
  // A root whose 65535 entries each lead to another overlapping directory
  // that claims 65535 entries: billions of paths unless the walk is bounded.
  const std::string good = ReadFixture("acme_widgets64.dll");
  std::string bytes = good;
  const uint32_t rsrc = DirectoryOffset(good, kDirResource);
  PeImage img;
  ASSERT_TRUE(PeImage::Parse(good, &img));
  // room is how many bytes of the section remain from the resource directory onward, which bounds
  // how many 8-byte root entries can be written.
  uint32_t room = static_cast<uint32_t>(img.ViewFromRva(img.directory(kDirResource).rva).size());
  Put16(bytes, rsrc + 12, 0);
  Put16(bytes, rsrc + 14, 0xFFFF);
  // Each entry gets ID 1 and a subdirectory offset equal to its own position, so each nested
  // directory's header is read from the entries that follow it. The walk must give up with an
  // error and, as asserted below, keep no resources.
  for (uint32_t at = rsrc + 16; at + 8 <= rsrc + room; at += 8) {
    Put32(bytes, at, 1);
    Put32(bytes, at + 4, 0x80000000u | ((at - rsrc) & ~7u));
  }
  ASSERT_TRUE(PeImage::Parse(bytes, &img));
  std::vector<Resource> resources;
  Status s = img.ReadResources(&resources);
  EXPECT_FALSE(s);
  EXPECT_TRUE(resources.empty());
}

TEST(HostileInput, CorruptedVersionResources) {
  PeImage img;
  const std::string module = ReadFixture("acme_widgets32.dll");
  ASSERT_TRUE(PeImage::Parse(module, &img));
  // The test works on the raw VERSION resource bytes, so ParseVersionInfo sees them without the
  // module around them.
  const std::string good(img.FindResource(ResourceId::Id(kRtVersion))->data);
  // The fixed block starts at 40, the first child (StringFileInfo) at 92.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* error_part;  // null: damage the reader may tolerate
  } cases[] = {
      {"zero root length", [](std::string& b) { Put16(b, 0, 0); }, "has a length of 0"},
      {"root longer than the data", [](std::string& b) { Put16(b, 0, 0xFFFF); }, nullptr},
      {"fixed info size wrong", [](std::string& b) { Put16(b, 2, 0xFFFF); }, nullptr},
      {"child of zero length", [](std::string& b) { Put16(b, 92, 0); }, "has a length of 0"},
      {"child longer than its parent", [](std::string& b) { Put16(b, 92, 0xFFFF); }, nullptr},
      {"bad signature", [](std::string& b) { Put32(b, 40, 0); }, "no valid fixed file"},
  };
  // Cases that have an error_part must fail with that text; the others only have to survive. Each
  // damaged block is also cut at every third byte and parsed with the result ignored, so a block
  // can end anywhere.
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    VersionInfo info;
    Status s = ParseVersionInfo(bytes, &info);
    if (c.error_part) {
      EXPECT_FALSE(s) << c.what;
      EXPECT_NE(s.message().find(c.error_part), std::string::npos) << c.what << ": " << s.message();
    }
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
      ParseVersionInfo(std::string_view(bytes).substr(0, cut), &info);
    }
  }
  VersionInfo info;
  // Five bytes cannot hold the root's length, value length and type words plus a key. Byte 6 is
  // the first byte of the root's key, so altering it must be rejected.
  EXPECT_FALSE(ParseVersionInfo(std::string(good).substr(0, 5), &info));
  std::string wrong_key = good;
  wrong_key[6] = 'X';
  EXPECT_FALSE(ParseVersionInfo(wrong_key, &info));
}

TEST(HostileInput, CorruptedTypeLibraries) {
  const std::string good = ReadFixture("acme_widgets64.tlb");
  // The dword at 0x20 is read as the type count, and the segment directory is taken to follow a
  // table of 4 bytes per type starting at 0x54. Segment entries lie 16 bytes apart: the first
  // locates the type records and the fourth the reference table. The cases treat type records as
  // 100 bytes each, so a reference offset of 100 * 5000 = 500000 must be reported as naming no
  // type.
  const uint32_t count = Get32(good, 0x20);
  const uint32_t segdir = 0x54 + count * 4;
  const uint32_t typeinfos = Get32(good, segdir);
  const uint32_t refs = Get32(good, segdir + 3 * 16);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* error_part;
  } cases[] = {
      {"type count huge", [](std::string& b) { Put32(b, 0x20, 0x7FFFFFFF); }, "claims"},
      {"type segment beyond the file", [&](std::string& b) { Put32(b, segdir + 4, 0x7FFFFFFF); },
       "segment 0 lies outside"},
      {"coclass interface list loops",
       [&](std::string& b) {
         Put16(b, typeinfos + 4 * 100 + 0x4C, 0x7FFF);  // AcmeWidget: 32767 interfaces
         Put32(b, refs + 16 + 12, 16);                  // second record points at itself
       },
       "loops"},
      {"reference to a missing type", [&](std::string& b) { Put32(b, refs, 100 * 5000); },
       "names no type"},
      {"name offset wild", [&](std::string& b) { Put32(b, typeinfos + 0x34, 0x7FFFFFF0); },
       "outside the name table"},
      {"not a type library", [](std::string& b) { b[0] = 'X'; }, "not an MSFT type library"},
  };
  // Each damaged library must be refused with the message expected for that damage.
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    TypeLibrary lib;
    Status s = ParseTypeLib(bytes, &lib);
    EXPECT_FALSE(s) << c.what;
    EXPECT_NE(s.message().find(c.error_part), std::string::npos) << c.what << ": " << s.message();
  }
  // Every prefix of the intact library, from empty to one byte short, is parsed only to check that
  // no read runs past the end.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TypeLibrary lib;
    ParseTypeLib(std::string_view(good).substr(0, cut), &lib);
  }
}

TEST(HostileInput, RandomByteDamageNeverCrashes) {
  // A fixed seed makes every run damage the same bytes, so a failure reproduces.
  std::mt19937 rng(20261213);
  const std::string inputs[] = {ReadFixture("acme_widgets64.dll"),
                                ReadFixture("acme_widgets32.dll")};
  const std::string tlb = ReadFixture("acme_widgets32.tlb");
  const std::string rgs = ReadFixture("src/acme_widgets.rgs");
  for (int round = 0; round < 300; ++round) {
    for (const std::string& original : inputs) {
      std::string bytes = original;
      // Each of the 300 rounds writes 1 to 16 bytes into both modules. Half of the positions are
      // redrawn over the whole file, and a quarter of the values are 0xFF, which turns lengths and
      // counts into large values.
      int flips = 1 + static_cast<int>(rng() % 16);
      for (int i = 0; i < flips; ++i) {
        size_t at = rng() % 0x600;  // headers, exports and the start of the resources
        if (rng() % 2) at = rng() % bytes.size();
        bytes[at] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
      }
      ReadEverything(bytes);
    }
    std::string t = tlb;
    // The type library gets 8 random bytes per round.
    for (int i = 0; i < 8; ++i) t[rng() % t.size()] = static_cast<char>(rng());
    TypeLibrary lib;
    ParseTypeLib(t, &lib);
    std::string r = rgs;
    // Script damage draws from 9 characters, NUL among them, mostly script punctuation, so the
    // parser meets broken quotes, braces and replacements rather than plain noise.
    for (int i = 0; i < 4; ++i) r[rng() % r.size()] = "{}'=% \n\0x"[rng() % 9];
    RgsScript script;
    ParseRgsScript(r, {}, &script);
  }
  SUCCEED();
}

}  // namespace
}  // namespace quorvane::pe

namespace quorvane::pe {
namespace {

// A module whose resource blob gives room to lay out hostile tables.
struct Workbench {
  std::string bytes;
  uint32_t blob_rva = 0;
  uint32_t blob_offset = 0;
  uint32_t rsrc_offset = 0;
};

// Builds the module with the writer, then parses it back to record where the zero-filled BLOB data
// and the resource directory landed, as both an RVA and a file offset. Tests use these to write
// tables into the blob and point headers at them.
Workbench MakeWorkbench(size_t blob_size) {
  PeImageSpec layout;
  layout.exports = {{"OnlyExport"}};
  layout.resources.push_back(
      {ResourceId::Name("BLOB"), ResourceId::Id(1), 0, 0, std::string(blob_size, '\0')});
  Workbench w;
  EXPECT_TRUE(BuildPeImage(layout, &w.bytes));
  PeImage img;
  EXPECT_TRUE(PeImage::Parse(w.bytes, &img));
  auto blob = img.FindResource(ResourceId::Name("BLOB"));
  w.blob_rva = blob->data_rva;
  w.blob_offset = img.RvaToOffset(w.blob_rva).value();
  w.rsrc_offset = img.RvaToOffset(img.directory(kDirResource).rva).value();
  return w;
}

// 65536 export names that all point at one 4000-character string.
TEST(HostileInput, SharedExportNamesCannotInflateTheOutput) {
  // The blob holds 65536 four-byte name RVAs, then 65536 two-byte ordinals left zero, then the
  // text at 65536 * 6 = 393216. The extra 4096 bytes hold the 4000 'N's, with zeros after them
  // ending the string. Read in full, the names would total 65536 * 4000, about 262 million bytes,
  // so the reader must stop with a size error while keeping fewer than 5000 exports.
  Workbench w = MakeWorkbench(65536 * 6 + 4096);
  const uint32_t exports = DirectoryOffset(w.bytes, kDirExport);
  const uint32_t names = w.blob_rva, ordinals = w.blob_rva + 65536 * 4;
  const uint32_t text = w.blob_rva + 65536 * 6;
  // Offsets 24, 32 and 36 of the export directory give the name count, the name table RVA and the
  // ordinal table RVA.
  Put32(w.bytes, exports + 24, 65536);
  Put32(w.bytes, exports + 32, names);
  Put32(w.bytes, exports + 36, ordinals);
  for (uint32_t i = 0; i < 65536; ++i) Put32(w.bytes, w.blob_offset + i * 4, text);
  std::fill_n(w.bytes.begin() + w.blob_offset + 65536 * 6, 4000, 'N');
  PeImage img;
  ASSERT_TRUE(PeImage::Parse(w.bytes, &img));
  ExportTable table;
  Status s = img.ReadExports(&table);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("export names are too large"), std::string::npos) << s.message();
  EXPECT_LT(table.exports.size(), 5000u);
}

// 20000 resource types that all carry one name of 65535 characters.
TEST(HostileInput, SharedResourceNamesCannotInflateTheOutput) {
  Workbench w = MakeWorkbench(400000);
  // Every root entry names the string placed right after the 20000 entries, at 16 + 8 * 20000 =
  // 160016, and has subdirectory offset 0, which is the root itself. The string claims 65535
  // UTF-16 units, written as 0x1FFFE little-endian bytes of 'A', so 20000 copies would be about
  // 1.3 billion characters. In all, 160016 + 2 + 131070 = 291088 bytes are written from the
  // directory start, within the 400000-byte blob.
  const uint32_t n = 20000, name_at = 16 + 8 * n;
  Put16(w.bytes, w.rsrc_offset + 12, n);
  Put16(w.bytes, w.rsrc_offset + 14, 0);
  for (uint32_t i = 0; i < n; ++i) {
    Put32(w.bytes, w.rsrc_offset + 16 + 8 * i, 0x80000000u | name_at);
    Put32(w.bytes, w.rsrc_offset + 20 + 8 * i, 0x80000000u);
  }
  Put16(w.bytes, w.rsrc_offset + name_at, 0xFFFF);
  std::string units(0x1FFFE, 'A');
  for (size_t i = 1; i < units.size(); i += 2) units[i] = '\0';
  w.bytes.replace(w.rsrc_offset + name_at + 2, units.size(), units);
  PeImage img;
  ASSERT_TRUE(PeImage::Parse(w.bytes, &img));
  std::vector<Resource> resources;
  Status s = img.ReadResources(&resources);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("resource names are too large"), std::string::npos) << s.message();
}

// A registration script whose long key name is repeated by every subkey.
TEST(HostileInput, LongScriptKeysCannotInflateTheOutput) {
  // A 1 MiB key name with 100000 subkeys below it. Each subkey's full path repeats the long name,
  // about 105 billion bytes in all, so the parser must stop with a size error after fewer than 100
  // entries.
  std::string script = "HKCR { '" + std::string(1 << 20, 'k') + "' {";
  for (int i = 0; i < 100000; ++i) script += " a";
  script += " } }";
  RgsScript parsed;
  Status s = ParseRgsScript(script, {}, &parsed);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("too large"), std::string::npos) << s.message();
  EXPECT_LT(parsed.entries.size(), 100u);
}

// 400 type descriptions that all point at one doc string of 65535 bytes.
TEST(HostileInput, SharedTypeLibraryTextCannotInflateTheOutput) {
  TypeLibrary lib;
  lib.name = "Lib";
  // Only interface 0 carries the 65535-byte doc string. The loop below points the doc offset at
  // +0x3C of each of the other 399 records at that same string, which would expand to 400 * 65535
  // = 26214000 bytes.
  for (int i = 0; i < 400; ++i) {
    lib.types.push_back({TypeKind::kInterface,
                         "I" + std::to_string(i),
                         Guid{},
                         0,
                         0,
                         0,
                         i == 0 ? std::string(65535, 'd') : std::string(),
                         {}});
  }
  std::string bytes;
  ASSERT_TRUE(BuildTypeLib(lib, &bytes));
  // Same segment directory arithmetic as for the fixture library: 400 types at 4 bytes each after
  // 0x54.
  const uint32_t segdir = 0x54 + 400 * 4;
  const uint32_t typeinfos = Get32(bytes, segdir);
  const uint32_t doc = Get32(bytes, typeinfos + 0x3C);
  for (uint32_t i = 1; i < 400; ++i) Put32(bytes, typeinfos + i * 100 + 0x3C, doc);
  TypeLibrary parsed;
  Status s = ParseTypeLib(bytes, &parsed);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("text is too large"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace quorvane::pe
