/*
 * Assembles a minimal PE image in memory from a PeImageSpec. BuildPeImage validates and sorts the
 * exports and gathers the version info and raw resources into a type/name/language tree. It then
 * lays out sections in a fixed order: .text with return stubs, an optional .rdata export
 * directory, an optional .rsrc tree, and a .reloc block. Each section's RVA comes from the one
 * before, and the export and resource builders get their final RVA because they embed absolute
 * RVAs. Headers are filled once all section sizes are known, and the checksum is set after the
 * section bytes are appended.
 */
#include "support/pe/pe_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "support/pe/binary_io.h"

namespace quorvane::pe {

using detail::AlignUp;
using detail::Append16;
using detail::Append32;
using detail::PadTo;
using detail::Put16;
using detail::Put32;
using detail::Put64;

namespace {

// Sections start on 4 KB boundaries in memory and 512-byte boundaries in the file; the PE
// signature goes at 0x80, just past the DOS stub and its message.
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kPeOffset = 0x80;

// Section characteristic flags, OR-ed per section below; the code flag also decides whether a
// section's raw size counts toward the code or the data total in the optional header.
constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnInitializedData = 0x00000040;
constexpr uint32_t kScnDiscardable = 0x02000000;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnRead = 0x40000000;

// The classic real-mode stub that prints the "cannot be run in DOS mode" line.
constexpr unsigned char kDosStub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                      0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
// Copied to 0x4E, directly after the 14-byte stub, without its C string terminator; its 43 bytes
// end at 0x78, before the PE signature at 0x80.
constexpr char kDosMessage[] = "This program cannot be run in DOS mode.\r\r\n$";

// One output section: header name and flags, the RVA assigned when it is placed, and its unpadded
// bytes; file alignment padding is added only when the image is assembled.
struct SectionBlob {
  SectionBlob(const char* n, uint32_t c) : name(n), characteristics(c) {}
  const char* name;
  uint32_t characteristics;
  uint32_t rva = 0;
  std::string content;
};

// ASCII-only upper-casing; bytes outside a-z, including UTF-8 multibyte sequences, pass through
// unchanged.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// Resource directory order: named entries first, by their UTF-16 code units,
// then numbered entries ascending.
struct IdOrder {
  bool operator()(const ResourceId& a, const ResourceId& b) const {
    if (a.is_named() != b.is_named()) return a.is_named();
    if (!a.is_named()) return a.id < b.id;
    // Example: named "ICON" sorts before numbered 3, and 3 before 16; names compare unit by unit
    // over the common prefix, and a name that is a prefix of another sorts first.
    std::string ua = detail::Utf8ToUtf16Le(a.name), ub = detail::Utf8ToUtf16Le(b.name);
    for (size_t i = 0; i + 1 < ua.size() && i + 1 < ub.size(); i += 2) {
      uint16_t x = detail::Get16(ua, i), y = detail::Get16(ub, i);
      if (x != y) return x < y;
    }
    return ua.size() < ub.size();
  }
};

using LanguageMap = std::map<uint16_t, const PeResourceSpec*>;
using NameMap = std::map<ResourceId, LanguageMap, IdOrder>;
using TypeMap = std::map<ResourceId, NameMap, IdOrder>;

// Lays out root directory, type directories, name directories, 16-byte data entries,
// length-prefixed UTF-16 names, then 8-byte-aligned blobs. Directory offsets are section-relative,
// but data entries hold full RVAs, hence section_rva. Example with one type, one name, one
// language and a 10-byte blob: root 0..24, type dir 24..48, name dir 48..72, data entry 72..88,
// blob at 88, total AlignUp(98, 8) = 104.
std::string BuildResourceSection(const TypeMap& tree, uint32_t section_rva) {
  // A directory is a 16-byte header plus 8 bytes per entry.
  auto dir_size = [](size_t entries) { return static_cast<uint32_t>(16 + 8 * entries); };
  // Pass 1: offsets of every directory, data entry, string and blob.
  uint32_t at = dir_size(tree.size());
  // Keyed by the address of each subtree, which stays stable because the tree is not modified
  // while this runs.
  std::map<const NameMap*, uint32_t> type_dirs;
  std::map<const LanguageMap*, uint32_t> name_dirs;
  for (const auto& [type, names] : tree) {
    type_dirs[&names] = at;
    at += dir_size(names.size());
  }
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      name_dirs[&languages] = at;
      at += dir_size(languages.size());
    }
  }
  std::map<const PeResourceSpec*, uint32_t> data_entries;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, layout] : languages) {
        data_entries[layout] = at;
        at += 16;
      }
    }
  }
  std::map<std::string, uint32_t> strings;  // UTF-8 name -> offset
  auto add_string = [&](const ResourceId& id) {
    // Each distinct name is stored once, even when it serves as both a type and a name, since
    // strings are keyed by their UTF-8 text.
    if (!id.is_named() || strings.count(id.name)) return;
    strings[id.name] = at;
    // Two bytes of length, then the UTF-16 code units with no terminator.
    at += static_cast<uint32_t>(2 + detail::Utf8ToUtf16Le(id.name).size());
  };
  for (const auto& [type, names] : tree) {
    add_string(type);
    for (const auto& [name, languages] : names) add_string(name);
  }
  // Data blobs start on 8-byte boundaries, and each one is padded up to the next.
  at = AlignUp(at, 8);
  std::map<const PeResourceSpec*, uint32_t> blobs;
  for (const auto& [layout, entry] : data_entries) {
    (void)entry;
    blobs[layout] = at;
    at = AlignUp(at + static_cast<uint32_t>(layout->data.size()), 8);
  }

  // Pass 2: write.
  std::string out(at, '\0');
  // Fills a type or name directory: named and numbered counts at +12 and +14, the other header
  // fields left zero, then one entry per child in IdOrder, so named entries precede numbered ones
  // as the counts require. A set high bit marks a name-string offset in the first word or a
  // subdirectory offset in the second.
  auto write_dir = [&](uint32_t offset, const auto& entries, auto&& target_of) {
    uint16_t named = 0, numbered = 0;
    for (const auto& [id, child] : entries) (id.is_named() ? named : numbered)++;
    Put16(out, offset + 12, named);
    Put16(out, offset + 14, numbered);
    uint32_t e = offset + 16;
    for (const auto& [id, child] : entries) {
      Put32(out, e, id.is_named() ? (0x80000000u | strings.at(id.name)) : id.id);
      Put32(out, e + 4, target_of(child));
      e += 8;
    }
  };
  // The root's entries point at the type directories.
  write_dir(0, tree, [&](const NameMap& names) { return 0x80000000u | type_dirs.at(&names); });
  for (const auto& [type, names] : tree) {
    write_dir(type_dirs.at(&names), names,
              [&](const LanguageMap& langs) { return 0x80000000u | name_dirs.at(&langs); });
    for (const auto& [name, languages] : names) {
      uint32_t offset = name_dirs.at(&languages);
      // Language directories hold only numbered entries, so the named count stays zero and the
      // high bit stays clear on the data-entry offset.
      Put16(out, offset + 14, static_cast<uint16_t>(languages.size()));
      uint32_t e = offset + 16;
      for (const auto& [language, layout] : languages) {
        Put32(out, e, language);
        Put32(out, e + 4, data_entries.at(layout));
        e += 8;
      }
    }
  }
  // Each data entry gets the blob's RVA, size and code page, its fourth word left zero. Blob bytes
  // overwrite space reserved in pass 1, so the size of out does not change.
  for (const auto& [layout, entry] : data_entries) {
    Put32(out, entry, section_rva + blobs.at(layout));
    Put32(out, entry + 4, static_cast<uint32_t>(layout->data.size()));
    Put32(out, entry + 8, layout->codepage);
    out.replace(blobs.at(layout), layout->data.size(), layout->data);
  }
  for (const auto& [name, offset] : strings) {
    std::string units = detail::Utf8ToUtf16Le(name);
    // The length prefix counts UTF-16 units, not bytes.
    Put16(out, offset, static_cast<uint16_t>(units.size() / 2));
    out.replace(offset + 2, units.size(), units);
  }
  return out;
}

// Layout: a 40-byte directory, the address table (4 * n), the name pointer table (4 * n), the
// ordinal table (2 * n), then NUL-terminated strings appended in order, module name first. For n =
// 2 the tables sit at 40, 48 and 56 and strings start at 60. The exports must already be sorted by
// name, with stub_rvas parallel to them.
std::string BuildExportSection(const std::vector<PeExportSpec>& sorted,
                               const std::vector<uint32_t>& stub_rvas,
                               const std::string& module_name, uint32_t section_rva) {
  uint32_t n = static_cast<uint32_t>(sorted.size());
  uint32_t eat = 40, names = eat + 4 * n, ordinals = names + 4 * n;
  uint32_t strings = ordinals + 2 * n;
  std::string out(strings, '\0');
  auto append_string = [&](const std::string& s) {
    uint32_t rva = section_rva + static_cast<uint32_t>(out.size());
    out += s;
    out.push_back('\0');
    return rva;
  };
  Put32(out, 12, append_string(module_name));
  Put32(out, 16, 1);  // ordinal base
  Put32(out, 20, n);
  Put32(out, 24, n);
  // Table addresses are RVAs, so section_rva is added to each section offset.
  Put32(out, 28, section_rva + eat);
  Put32(out, 32, section_rva + names);
  Put32(out, 36, section_rva + ordinals);
  for (uint32_t i = 0; i < n; ++i) {
    Put32(out, eat + 4 * i, stub_rvas[i]);
    Put32(out, names + 4 * i, append_string(sorted[i].name));
    // Ordinal table entries are unbiased indexes into the address table; with base 1 the export at
    // index i has ordinal i + 1.
    Put16(out, ordinals + 2 * i, static_cast<uint16_t>(i));
  }
  return out;
}

// Emits mov eax, value and a return: 6 bytes, or 8 when an x86 stub pops its arguments. The code
// holds no absolute addresses, so it runs at any load address; on x64 the stack byte count is
// ignored.
void AppendStub(std::string& code, PeArch arch, uint32_t value, uint16_t x86_stack_bytes) {
  code.push_back('\xB8');  // mov eax, imm32
  Append32(code, value);
  if (arch == PeArch::kX86 && x86_stack_bytes != 0) {
    code.push_back('\xC2');  // ret imm16
    Append16(code, x86_stack_bytes);
  } else {
    code.push_back('\xC3');  // ret
  }
}

// One block of VS_VERSIONINFO: header, key, value, children; the length
// excludes the padding after the last byte.
std::string VersionBlock(std::string_view key, uint16_t type, std::string_view value,
                         uint16_t value_length, const std::vector<std::string>& children) {
  // Six header bytes (total length, value length, type) are reserved and filled once the block is
  // complete.
  std::string out(6, '\0');
  out += detail::Utf8ToUtf16Le(key);
  Append16(out, 0);
  // Key and value are padded to 4 bytes and each child starts on a 4-byte boundary; nothing
  // follows the last item, so the stored length excludes trailing padding.
  PadTo(out, 4);
  out += value;
  for (const std::string& child : children) {
    PadTo(out, 4);
    out += child;
  }
  // Lengths above 65535 are truncated here; BuildVersionResource rejects such blocks by checking
  // the outer size before storing anything.
  Put16(out, 0, static_cast<uint16_t>(out.size()));
  Put16(out, 2, value_length);
  Put16(out, 4, type);
  return out;
}

}  // namespace

// Assembles VS_VERSION_INFO with the fixed info as its binary value and, when present,
// StringFileInfo and VarFileInfo children; out is left empty on error.
Status BuildVersionResource(const VersionInfo& info, std::string* out) {
  out->clear();
  std::string fixed;
  if (info.fixed) {
    const FixedFileInfo& f = *info.fixed;
    // The fixed info is 13 32-bit words, 52 bytes. Each version splits into two words, the higher
    // part in the upper half: {2, 1, 0, 0} gives 0x00020001 then 0.
    Append32(fixed, 0xFEEF04BDu);
    Append32(fixed, 0x00010000u);
    Append32(fixed, (uint32_t{f.file_version[0]} << 16) | f.file_version[1]);
    Append32(fixed, (uint32_t{f.file_version[2]} << 16) | f.file_version[3]);
    Append32(fixed, (uint32_t{f.product_version[0]} << 16) | f.product_version[1]);
    Append32(fixed, (uint32_t{f.product_version[2]} << 16) | f.product_version[3]);
    Append32(fixed, f.flags_mask);
    Append32(fixed, f.flags);
    Append32(fixed, f.os);
    Append32(fixed, f.type);
    Append32(fixed, f.subtype);
    // The 64-bit date is written most significant half first.
    Append32(fixed, static_cast<uint32_t>(f.date >> 32));
    Append32(fixed, static_cast<uint32_t>(f.date));
  }
  std::vector<std::string> children;
  if (!info.string_tables.empty()) {
    std::vector<std::string> tables;
    for (const VersionStringTable& t : info.string_tables) {
      std::vector<std::string> strings;
      for (const auto& [key, value] : t.strings) {
        // String values are stored NUL-terminated, and their value length counts UTF-16 units
        // including the NUL: "1.0" gives 8 bytes and a value length of 4.
        std::string text = detail::Utf8ToUtf16Le(value);
        Append16(text, 0);
        strings.push_back(VersionBlock(key, 1, text, static_cast<uint16_t>(text.size() / 2), {}));
      }
      // Type 1 marks text blocks; string tables and the StringFileInfo container carry no value of
      // their own.
      tables.push_back(VersionBlock(t.key, 1, {}, 0, strings));
    }
    children.push_back(VersionBlock("StringFileInfo", 1, {}, 0, tables));
  }
  if (!info.translations.empty()) {
    std::string pairs;
    for (const VersionTranslation& t : info.translations) {
      // Each translation is a pair of 16-bit words; the Translation value is binary (type 0), so
      // its length counts bytes.
      Append16(pairs, t.language);
      Append16(pairs, t.codepage);
    }
    std::string var =
        VersionBlock("Translation", 0, pairs, static_cast<uint16_t>(pairs.size()), {});
    children.push_back(VersionBlock("VarFileInfo", 1, {}, 0, {var}));
  }
  std::string block =
      VersionBlock("VS_VERSION_INFO", 0, fixed, static_cast<uint16_t>(fixed.size()), children);
  // Every inner length is at most the outer one, so this one check covers all.
  if (block.size() > 0xFFFF) {
    return Status::Error("version resource of " + std::to_string(block.size()) +
                         " bytes exceeds the format's 65535");
  }
  *out = std::move(block);
  return Status::Ok();
}

// Splits on dots and parses each piece with std::from_chars, so signs, spaces, empty pieces and
// values above 65535 fail, and missing trailing parts stay zero. A fifth piece fails at the top of
// the loop: "1.2.3.4.5" returns nullopt after four parts. Empty text fails because its single
// piece is empty.
std::optional<std::array<uint16_t, 4>> ParseVersionParts(std::string_view text) {
  std::array<uint16_t, 4> parts{};
  size_t index = 0;
  size_t start = 0;
  while (true) {
    if (index == 4) return std::nullopt;
    size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() ||
        value > 0xFFFF) {
      return std::nullopt;
    }
    parts[index++] = static_cast<uint16_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The string table key is language then code page as eight upper-case hex digits: language 0x0409
// with code page 1200 gives "040904B0"; the 16-byte buffer holds those digits and the terminator.
VersionInfo MakeVersionInfo(const std::array<uint16_t, 4>& file_version,
                            const std::array<uint16_t, 4>& product_version,
                            std::vector<std::pair<std::string, std::string>> strings,
                            VersionTranslation translation) {
  VersionInfo info;
  FixedFileInfo fixed;
  fixed.file_version = file_version;
  fixed.product_version = product_version;
  info.fixed = fixed;
  char key[16];
  std::snprintf(key, sizeof key, "%04X%04X", translation.language, translation.codepage);
  info.string_tables.push_back({key, std::move(strings)});
  info.translations.push_back(translation);
  return info;
}

// The stubs return S_FALSE from DllCanUnloadNow, CLASS_E_CLASSNOTAVAILABLE from DllGetClassObject,
// and S_OK (0) from the two registration functions. DllGetClassObject takes three pointer
// arguments, so its x86 stub pops 12 bytes; the others take none.
std::vector<PeExportSpec> ComServerExports() {
  constexpr uint32_t kSFalse = 1;
  constexpr uint32_t kClassNotAvailable = 0x80040111u;
  return {{"DllCanUnloadNow", kSFalse, 0},
          {"DllGetClassObject", kClassNotAvailable, 12},
          {"DllRegisterServer", 0, 0},
          {"DllUnregisterServer", 0, 0}};
}

// Works in stages: validate exports, gather resources into a tree, build sections in RVA order,
// then write the DOS header, section table, COFF and optional headers, append section data and set
// the checksum. out stays empty on any error.
Status BuildPeImage(const PeImageSpec& layout, std::string* out) {
  out->clear();
  const bool x64 = layout.arch == PeArch::kX64;

  // Exports, sorted by name: the loader finds names by binary search.
  std::vector<PeExportSpec> exports = layout.exports;
  std::sort(exports.begin(), exports.end(),
            [](const PeExportSpec& a, const PeExportSpec& b) { return a.name < b.name; });
  // Sorting first puts equal names next to each other, so one comparison with the previous name
  // finds every duplicate.
  for (size_t i = 0; i < exports.size(); ++i) {
    const std::string& name = exports[i].name;
    if (name.empty() || name.find('\0') != std::string::npos) {
      return Status::Error("export names must be non-empty and free of NUL characters");
    }
    if (i > 0 && exports[i - 1].name == name) return Status::Error("duplicate export " + name);
  }
  // Ordinal table entries are 16-bit indexes.
  if (exports.size() > 0xFFFF) return Status::Error("too many exports");

  // Resources, as a type/name/language tree.
  std::vector<PeResourceSpec> resources;
  if (layout.version) {
    std::string block;
    Status s = BuildVersionResource(*layout.version, &block);
    if (!s) return s;
    // The version resource goes in first as type RT_VERSION, id 1, with the spec's language and
    // code page 0.
    resources.push_back({ResourceId::Id(kRtVersion), ResourceId::Id(1), layout.version_language, 0,
                         std::move(block)});
  }
  // Caps the input at 1 GB, counting data bytes and name lengths, to keep the 32-bit section sizes
  // and RVAs computed below in range.
  uint64_t total = 0;
  for (const PeResourceSpec& r : layout.resources)
    total += r.data.size() + r.type.name.size() + r.name.name.size();
  for (const PeExportSpec& e : layout.exports) total += e.name.size();
  if (total > 0x40000000) return Status::Error("exports and resources exceed 1 GB");
  // Each resource is taken by value so its names can be upper-cased without changing the spec.
  for (PeResourceSpec r : layout.resources) {
    for (ResourceId* id : {&r.type, &r.name}) {
      if (id->is_named()) {
        if (id->name.find('\0') != std::string::npos) {
          return Status::Error("resource names must be free of NUL characters");
        }
        id->name = Upper(id->name);
      }
    }
    resources.push_back(std::move(r));
  }
  TypeMap tree;
  for (const PeResourceSpec& r : resources) {
    // The tree holds pointers into resources, which is complete before this loop and not changed
    // after, so they stay valid. A non-null slot means the same type, name and language was
    // already added; this runs after upper-casing, so "icon" and "ICON" collide.
    auto& slot = tree[r.type][r.name][r.language];
    if (slot != nullptr) {
      return Status::Error("duplicate resource " + r.type.ToString() + "/" + r.name.ToString() +
                           " language " + std::to_string(r.language));
    }
    slot = &r;
    for (const ResourceId* id : {&r.type, &r.name}) {
      // Each name string is prefixed by a 16-bit count of UTF-16 units.
      if (detail::Utf8ToUtf16Le(id->name).size() / 2 > 0xFFFF) {
        return Status::Error("resource name longer than 65535 characters");
      }
    }
  }
  // Directory entry counts are 16-bit.
  bool too_many = tree.size() > 0xFFFF;
  for (const auto& [type, names] : tree) too_many |= names.size() > 0xFFFF;
  if (too_many) return Status::Error("more than 65535 resources in one directory");

  // Sections, each placed after the previous one.
  std::vector<SectionBlob> sections;
  // .text is always first, at 0x1000, and the stub at its offset 0 is the entry point.
  SectionBlob text{".text", kScnCode | kScnExecute | kScnRead};
  text.rva = kSectionAlignment;
  if (layout.dll) {
    // On x86 the DllMain stub pops its 12 bytes of arguments.
    AppendStub(text.content, layout.arch, 1, 12);  // DllMain returns TRUE
  } else {
    AppendStub(text.content, layout.arch, 0, 0);  // the process exits with 0
  }
  std::vector<uint32_t> stub_rvas;
  for (const PeExportSpec& e : exports) {
    // Each export stub starts on a 16-byte boundary padded with 0xCC: after the 6-byte entry stub
    // the first export sits at offset 16, the next at 32.
    PadTo(text.content, 16, '\xCC');
    stub_rvas.push_back(text.rva + static_cast<uint32_t>(text.content.size()));
    AppendStub(text.content, layout.arch, e.return_value, e.x86_stack_bytes);
  }
  sections.push_back(std::move(text));
  // Places a section after the last one pushed, rounded up to 0x1000; .text at 0x1000 holding 38
  // bytes puts the next at 0x2000. It reads sections.back(), so each section must be pushed before
  // the next one calls it.
  auto next_rva = [&]() {
    const SectionBlob& last = sections.back();
    return AlignUp(last.rva + static_cast<uint32_t>(last.content.size()), kSectionAlignment);
  };
  DataDirectory export_dir, resource_dir, reloc_dir;
  if (!exports.empty()) {
    SectionBlob rdata{".rdata", kScnInitializedData | kScnRead};
    rdata.rva = next_rva();
    // Without a module name, a placeholder is chosen by image kind.
    std::string module = layout.module_name.empty()
                             ? std::string(layout.dll ? "module.dll" : "module.exe")
                             : layout.module_name;
    rdata.content = BuildExportSection(exports, stub_rvas, module, rdata.rva);
    export_dir = {rdata.rva, static_cast<uint32_t>(rdata.content.size())};
    sections.push_back(std::move(rdata));
  }
  if (!tree.empty()) {
    SectionBlob rsrc{".rsrc", kScnInitializedData | kScnRead};
    rsrc.rva = next_rva();
    rsrc.content = BuildResourceSection(tree, rsrc.rva);
    resource_dir = {rsrc.rva, static_cast<uint32_t>(rsrc.content.size())};
    sections.push_back(std::move(rsrc));
  }
  {
    // One block of padding entries: the image has nothing to relocate, and
    // says so, so that it may load at any address.
    SectionBlob reloc{".reloc", kScnInitializedData | kScnRead | kScnDiscardable};
    reloc.rva = next_rva();
    // Block header with page RVA 0x1000 and block size 12, followed by four zero bytes read as two
    // padding entries.
    Append32(reloc.content, kSectionAlignment);
    Append32(reloc.content, 12);
    Append32(reloc.content, 0);
    reloc_dir = {reloc.rva, 12};
    sections.push_back(std::move(reloc));
  }

  // Headers.
  const uint32_t optional_size = x64 ? 240 : 224;
  const uint32_t section_table = kPeOffset + 24 + optional_size;
  const uint32_t headers_size =
      AlignUp(section_table + 40 * static_cast<uint32_t>(sections.size()), kFileAlignment);
  std::string image(headers_size, '\0');
  // DOS header: the MZ signature and fixed fields before the stub, with the PE signature's offset
  // stored at 0x3C.
  image[0] = 'M';
  image[1] = 'Z';
  Put16(image, 0x02, 0x90);
  Put16(image, 0x04, 3);
  Put16(image, 0x08, 4);
  Put16(image, 0x0C, 0xFFFF);
  Put16(image, 0x10, 0xB8);
  Put16(image, 0x18, 0x40);
  Put32(image, 0x3C, kPeOffset);
  image.replace(0x40, sizeof kDosStub, reinterpret_cast<const char*>(kDosStub), sizeof kDosStub);
  image.replace(0x4E, sizeof kDosMessage - 1, kDosMessage);

  // Raw file offsets start after the headers and advance by each section's size rounded to 0x200;
  // the append loop at the end pads each section to the same boundary, so these offsets match
  // where the bytes land.
  uint32_t raw = headers_size;
  uint32_t code_size = 0, data_size = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    const SectionBlob& s = sections[i];
    uint32_t raw_size = AlignUp(static_cast<uint32_t>(s.content.size()), kFileAlignment);
    uint32_t at = section_table + 40 * static_cast<uint32_t>(i);
    // Section names here are at most 7 characters, so they fit the 8-byte field with the rest left
    // zero.
    image.replace(at, std::char_traits<char>::length(s.name), s.name);
    // The virtual size is the real content size, while the raw size is rounded up to the file
    // alignment.
    Put32(image, at + 8, static_cast<uint32_t>(s.content.size()));
    Put32(image, at + 12, s.rva);
    Put32(image, at + 16, raw_size);
    Put32(image, at + 20, raw);
    Put32(image, at + 36, s.characteristics);
    ((s.characteristics & kScnCode) ? code_size : data_size) += raw_size;
    raw += raw_size;
  }
  // sections.back() is .reloc here, so this is the end of the last section rounded to 0x1000, the
  // image's size in memory.
  const uint32_t image_size = next_rva();

  image.replace(kPeOffset, 4, std::string_view("PE\0\0", 4));
  const uint32_t coff = kPeOffset + 4;
  Put16(image, coff, static_cast<uint16_t>(x64 ? Machine::kAmd64 : Machine::kI386));
  Put16(image, coff + 2, static_cast<uint16_t>(sections.size()));
  Put32(image, coff + 4, layout.timestamp);
  Put16(image, coff + 16, static_cast<uint16_t>(optional_size));
  uint16_t characteristics = 0x0002 | 0x0004 | 0x0008;  // executable, no line numbers/symbols
  characteristics |= x64 ? 0x0020 : 0x0100;             // large address aware / 32-bit machine
  if (layout.dll) characteristics |= 0x2000;
  Put16(image, coff + 18, characteristics);

  const uint32_t opt = coff + 20;
  // 0x10B marks PE32 and 0x20B PE32+; from opt + 24 on the layouts differ, since PE32+ drops the
  // base-of-data field and widens the image base to 8 bytes.
  Put16(image, opt, x64 ? 0x20B : 0x10B);
  image[opt + 2] = 14;  // linker version 14.0
  Put32(image, opt + 4, code_size);
  Put32(image, opt + 8, data_size);
  Put32(image, opt + 16, sections[0].rva);  // entry point: first stub
  Put32(image, opt + 20, sections[0].rva);  // base of code
  // The preferred base depends on kind and architecture; with dynamic base set and a relocation
  // directory present, the loader may place the image elsewhere.
  uint64_t base =
      layout.dll ? (x64 ? 0x180000000ull : 0x10000000ull) : (x64 ? 0x140000000ull : 0x00400000ull);
  if (x64) {
    Put64(image, opt + 24, base);
  } else {
    // In PE32 the base of data is the second section's RVA, whichever of .rdata, .rsrc or .reloc
    // came first.
    Put32(image, opt + 24, sections.size() > 1 ? sections[1].rva : 0);  // base of data
    Put32(image, opt + 28, static_cast<uint32_t>(base));
  }
  Put32(image, opt + 32, kSectionAlignment);
  Put32(image, opt + 36, kFileAlignment);
  // The same version is written as both the OS and the subsystem version.
  uint16_t os_major = 5, os_minor = x64 ? 2 : 1;  // Windows XP / Server 2003 x64
  Put16(image, opt + 40, os_major);
  Put16(image, opt + 42, os_minor);
  Put16(image, opt + 48, os_major);
  Put16(image, opt + 50, os_minor);
  Put32(image, opt + 56, image_size);
  Put32(image, opt + 60, headers_size);
  Put16(image, opt + 68, layout.subsystem);
  uint16_t dll_characteristics = 0x0040 | 0x0100;  // dynamic base, NX compatible
  dll_characteristics |= x64 ? 0x0020 : 0x0400;    // high-entropy VA / no SEH handlers
  Put16(image, opt + 70, dll_characteristics);
  size_t sizes = opt + 72;
  // Stack reserve and commit, then heap reserve and commit: 1 MB and 4 KB each, written as 8-byte
  // fields for PE32+ and 4-byte fields for PE32.
  uint64_t stack_heap[4] = {0x100000, 0x1000, 0x100000, 0x1000};
  for (uint64_t v : stack_heap) {
    if (x64) {
      Put64(image, sizes, v);
      sizes += 8;
    } else {
      Put32(image, sizes, static_cast<uint32_t>(v));
      sizes += 4;
    }
  }
  // The directory count lies after the size fields and loader flags: at opt + 92 for PE32, and 16
  // bytes later for PE32+ because each of the four size fields grows by 4.
  const uint32_t count_field = x64 ? opt + 108 : opt + 92;
  Put32(image, count_field, kDirCount);
  // Each data directory entry is an RVA and a size, 8 bytes, starting right after the count;
  // directories not written stay zero from the zero-filled headers.
  auto put_dir = [&](int index, DataDirectory d) {
    Put32(image, count_field + 4 + 8 * index, d.rva);
    Put32(image, count_field + 8 + 8 * index, d.size);
  };
  put_dir(kDirExport, export_dir);
  put_dir(kDirResource, resource_dir);
  put_dir(kDirBaseReloc, reloc_dir);

  for (const SectionBlob& s : sections) {
    image += s.content;
    PadTo(image, kFileAlignment);
  }
  // Computed last, over the complete image including section data, with the offset of its own
  // field passed to ComputePeChecksum.
  if (layout.checksum) Put32(image, opt + 64, ComputePeChecksum(image, opt + 64));
  *out = std::move(image);
  return Status::Ok();
}

}  // namespace quorvane::pe
