/*
 * Reads a PE image held in memory: Parse checks the DOS stub, the PE signature, the COFF and
 * optional headers, then copies the data directories and section table into a PeImage that shares
 * ownership of the file bytes. Each later RVA read maps the address to file bytes through
 * ViewFrom, which tries the sections first and then the headers. The export reader, resource
 * walker and version parser keep going past damage and collect problems in an ErrorList, so one
 * Status gives the first problem and a count of the rest. Caps on entries and name text bound the
 * work. The checksum sums the whole file in folded 16-bit words.
 */
#include "support/pe/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "support/file_util.h"
#include "support/pe/binary_io.h"

namespace quorvane::pe {

using detail::Get16;
using detail::Get32;
using detail::Get64;
using detail::InBounds;

namespace {

// ReadCString looks for the terminating NUL only within this many bytes, so a longer name reads as
// missing.
constexpr uint32_t kMaxNameLength = 4096;
// Real images have a few thousand resources at most; this bounds the work a
// damaged tree whose directories overlap each other can cause.
constexpr size_t kMaxResourceEntriesVisited = 1u << 18;
// Names can be shared by many entries of a damaged image; these cap the text
// a reader produces, so that a small file cannot demand gigabytes.
constexpr size_t kMaxNameTextBytes = 16u << 20;
// Also keeps `function_count * 4` and `name_count * 4` far below uint32 overflow: at most 0x40000.
constexpr uint32_t kMaxExportFunctions = 0x10000;  // ordinals are 16-bit

// 24 bytes hold "0x", up to 16 hex digits for a full uint64 and the NUL.
std::string Hex(uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  return buf;
}

// Folds only ASCII a-z, so bytes of multi-byte UTF-8 characters must match exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Joins a first error with the count of further ones, so that one message
// tells what went wrong without flooding the caller.
class ErrorList {
 public:
  // Only the first message is kept; later ones only raise the count.
  void Add(std::string message) {
    if (count_++ == 0) first_ = std::move(message);
  }
  // A limit that ended the reading explains more than the damage before it.
  void AddLimit(std::string message) {
    // A limit message replaces an earlier plain message, but once a limit has been recorded
    // neither a later limit nor a plain message replaces it.
    ++count_;
    if (!limit_seen_) first_ = std::move(message);
    limit_seen_ = true;
  }
  Status ToStatus() const {
    if (count_ == 0) return Status::Ok();
    if (count_ == 1) return Status::Error(first_);
    // With three problems this reads "first message (and 2 more problems)".
    return Status::Error(first_ + " (and " + std::to_string(count_ - 1) + " more problems)");
  }

 private:
  size_t count_ = 0;
  bool limit_seen_ = false;
  std::string first_;
};

}  // namespace

bool ResourceId::Matches(const ResourceId& other) const {
  // A numeric id never matches a name, even one such as "#16".
  if (is_named() != other.is_named()) return false;
  return is_named() ? EqualsIgnoreAsciiCase(name, other.name) : id == other.id;
}

std::string ResourceId::ToString() const {
  if (is_named()) return name;
  std::string text = "#";
  text += std::to_string(id);  // appended: GCC 12 misreports "#" + to_string
  return text;
}

std::string FormatVersion(const std::array<uint16_t, 4>& parts) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

// ---------------------------------------------------------------------------
// Headers

Status PeImage::Parse(std::string bytes, PeImage* out) {
  // The image is built in a local and moved into `*out` only at the end, so on any error `*out` is
  // left untouched.
  PeImage img;
  // Shared ownership lets each Resource keep the bytes alive after this PeImage is gone.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::string_view b(*shared);
  img.bytes_ = shared;

  // 64 bytes cover the DOS header, so the PE header offset at 0x3C can be read.
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') {
    return Status::Error("not a Windows executable: no MZ header");
  }
  uint32_t pe_offset = Get32(b, 0x3C);
  // 24 bytes: the 4-byte signature plus the 20-byte COFF header read below.
  if (!InBounds(b.size(), pe_offset, 24)) {
    return Status::Error("not a Windows executable: PE header offset " + Hex(pe_offset) +
                         " lies outside the file");
  }
  if (b.substr(pe_offset, 4) != std::string_view("PE\0\0", 4)) {
    return Status::Error("not a Windows executable: no PE signature at " + Hex(pe_offset));
  }
  size_t coff = pe_offset + 4;
  img.machine_ = static_cast<Machine>(Get16(b, coff));
  uint16_t section_count = Get16(b, coff + 2);
  img.timestamp_ = Get32(b, coff + 4);
  uint16_t optional_size = Get16(b, coff + 16);
  img.characteristics_ = Get16(b, coff + 18);

  size_t opt = coff + 20;
  // At least 2 bytes are needed to read the magic; the size checks for each magic below keep the
  // reads up to the directory count inside the header.
  if (!InBounds(b.size(), opt, optional_size) || optional_size < 2) {
    return Status::Error("truncated image: optional header of " + std::to_string(optional_size) +
                         " bytes does not fit the file");
  }
  uint16_t magic = Get16(b, opt);
  size_t count_field = 0;
  if (magic == 0x10B) {
    if (optional_size < 96) return Status::Error("PE32 optional header is too small");
    img.image_base_ = Get32(b, opt + 28);
    count_field = opt + 92;
  } else if (magic == 0x20B) {
    if (optional_size < 112) return Status::Error("PE32+ optional header is too small");
    img.pe32_plus_ = true;
    img.image_base_ = Get64(b, opt + 24);
    count_field = opt + 108;
  } else {
    return Status::Error("unknown optional header magic " + Hex(magic));
  }
  img.entry_point_ = Get32(b, opt + 16);
  img.size_of_image_ = Get32(b, opt + 56);
  img.size_of_headers_ = Get32(b, opt + 60);
  // Kept so ComputeChecksum can count this field as zero.
  img.checksum_offset_ = static_cast<uint32_t>(opt + 64);
  img.checksum_ = Get32(b, opt + 64);
  img.subsystem_ = Get16(b, opt + 68);
  img.dll_characteristics_ = Get16(b, opt + 70);

  uint32_t declared = Get32(b, count_field);
  size_t dirs_at = count_field + 4;
  // The per-magic minimum sizes put `dirs_at` at or before the header end, so this cannot
  // underflow. For a PE32 header of 224 bytes, (224 - 96) / 8 = 16 slots.
  size_t room = (opt + optional_size - dirs_at) / 8;
  // Takes the smallest of the declared count, the slots that fit the header, and 16, so a bogus
  // count reads no further.
  size_t dir_count = std::min<size_t>({declared, room, kDirCount});
  for (size_t i = 0; i < dir_count; ++i) {
    img.directories_.push_back({Get32(b, dirs_at + i * 8), Get32(b, dirs_at + i * 8 + 4)});
  }

  size_t table = opt + optional_size;
  // The product is taken in 64 bits so a count of 65535 sections cannot wrap.
  if (!InBounds(b.size(), table, uint64_t{section_count} * 40)) {
    return Status::Error("truncated image: the table of " + std::to_string(section_count) +
                         " sections does not fit the file");
  }
  for (size_t i = 0; i < section_count; ++i) {
    size_t at = table + i * 40;
    Section s;
    std::string_view raw_name = b.substr(at, 8);
    // Cuts the name at its first NUL; a name filling all 8 bytes has none and is kept whole.
    s.name = std::string(raw_name.substr(0, raw_name.find('\0')));
    s.virtual_size = Get32(b, at + 8);
    s.virtual_address = Get32(b, at + 12);
    s.raw_size = Get32(b, at + 16);
    s.raw_offset = Get32(b, at + 20);
    s.characteristics = Get32(b, at + 36);
    img.sections_.push_back(std::move(s));
  }
  *out = std::move(img);
  return Status::Ok();
}

Status PeImage::Load(const std::filesystem::path& path, PeImage* out) {
  std::string error;
  auto bytes = ReadFileBytes(path, &error);
  if (!bytes) return Status::Error(error);
  Status s = Parse(std::move(*bytes), out);
  // Prefixes the path so the caller knows which file failed; read errors come back as
  // ReadFileBytes gave them.
  if (!s) return Status::Error(PathToUtf8(path) + ": " + s.message());
  return s;
}

DataDirectory PeImage::directory(int index) const {
  // An index past the declared directories gives {0, 0}, which the readers treat as "no such
  // directory".
  if (index < 0 || static_cast<size_t>(index) >= directories_.size()) return {};
  return directories_[static_cast<size_t>(index)];
}

// The longest run of file bytes that backs the image from `rva` on.
static std::string_view ViewFrom(std::string_view b, uint32_t size_of_headers,
                                 const std::vector<Section>& sections, uint32_t rva) {
  // The first section whose range covers `rva` wins, even when sections overlap.
  for (const Section& s : sections) {
    // The covered range is the larger of the two sizes, so an RVA in the zero-filled tail still
    // selects this section and yields empty, not header bytes.
    uint64_t extent = std::max(s.virtual_size, s.raw_size);
    if (rva < s.virtual_address || rva - uint64_t{s.virtual_address} >= extent) continue;
    uint64_t delta = rva - uint64_t{s.virtual_address};
    // Example: virtual_address 0x1000, raw_size 0x200, virtual_size 0x300: rva 0x1250 gives delta
    // 0x250, which is past the raw data, so the view is empty.
    if (delta >= s.raw_size) return {};  // zero-filled tail, not in the file
    uint64_t start = uint64_t{s.raw_offset} + delta;
    if (start >= b.size()) return {};
    // With raw_offset 0x400, rva 0x1100 starts at file offset 0x500 and runs for 0x100 bytes,
    // fewer when the file ends first.
    uint64_t length = std::min<uint64_t>(s.raw_size - delta, b.size() - start);
    return b.substr(start, length);
  }
  // RVAs outside every section fall back to the headers, where an RVA equals a file offset.
  uint64_t headers_end = std::min<uint64_t>(size_of_headers, b.size());
  if (rva < headers_end) return b.substr(rva, headers_end - rva);
  return {};
}

std::string_view PeImage::ViewFromRva(uint32_t rva) const {
  return ViewFrom(bytes(), size_of_headers_, sections_, rva);
}

std::optional<uint32_t> PeImage::RvaToOffset(uint32_t rva, uint32_t size) const {
  std::string_view b = bytes();
  std::string_view v = ViewFrom(b, size_of_headers_, sections_, rva);
  // Empty views are rejected first, so even `size` 0 needs the RVA to be backed by at least one
  // file byte.
  if (v.empty() || v.size() < size) return std::nullopt;
  return static_cast<uint32_t>(v.data() - b.data());
}

std::optional<std::string_view> PeImage::ReadRva(uint32_t rva, uint32_t size) const {
  std::string_view v = ViewFrom(bytes(), size_of_headers_, sections_, rva);
  // A `size` of 0 always succeeds with an empty view, even for an unbacked RVA.
  if (v.size() < size || (size > 0 && v.empty())) return std::nullopt;
  return v.substr(0, size);
}

// ---------------------------------------------------------------------------
// Exports

namespace {

std::optional<std::string> ReadCString(const PeImage& img, uint32_t rva) {
  // Reads up to the end of the section or headers holding `rva`; a string that runs past that end
  // reads as missing.
  std::string_view v = img.ViewFromRva(rva).substr(0, kMaxNameLength);
  size_t nul = v.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return std::string(v.substr(0, nul));
}

}  // namespace

Status PeImage::ReadExports(ExportTable* out) const {
  *out = ExportTable{};
  DataDirectory dir = directory(kDirExport);
  if (dir.rva == 0 || dir.size == 0) return Status::Ok();
  // 40 bytes is the fixed export directory header; the fields below are read from it at offsets 12
  // to 36.
  auto head = ReadRva(dir.rva, 40);
  if (!head) return Status::Error("export directory at " + Hex(dir.rva) + " lies outside the file");
  std::string_view h = *head;
  ErrorList errors;
  if (auto name = ReadCString(*this, Get32(h, 12))) {
    out->module_name = *name;
  } else {
    errors.Add("export module name lies outside the file");
  }
  uint32_t base = Get32(h, 16);
  uint32_t function_count = Get32(h, 20);
  uint32_t name_count = Get32(h, 24);
  // Checked before the tables are read so their byte sizes stay small; see kMaxExportFunctions.
  if (function_count > kMaxExportFunctions || name_count > kMaxExportFunctions) {
    return Status::Error("export directory claims " + std::to_string(function_count) +
                         " functions and " + std::to_string(name_count) + " names");
  }
  auto functions = ReadRva(Get32(h, 28), function_count * 4);
  if (!functions) return Status::Error("export address table lies outside the file");
  auto names = ReadRva(Get32(h, 32), name_count * 4);
  auto ordinals = ReadRva(Get32(h, 36), name_count * 2);
  // Functions listed by ordinal only are told apart from named ones only
  // when every name could be read.
  bool all_names_read = names && ordinals;
  if (!all_names_read) {
    errors.Add("export name table lies outside the file");
    // With name_count 0 the name loop is skipped, and because all_names_read is false the
    // ordinal-only loop is skipped too, so only the module name may remain.
    name_count = 0;
  }

  size_t text_bytes = 0;
  auto make = [&](uint32_t index, std::string name) {
    Export e;
    e.name = std::move(name);
    // The ordinal is the base plus the table index, kept to 16 bits: base 1 and index 0 give
    // ordinal 1.
    e.ordinal = static_cast<uint16_t>(base + index);
    e.rva = Get32(*functions, index * 4);
    // An address pointing back into the export directory's own range marks a forwarder string, not
    // code.
    if (e.rva >= dir.rva && e.rva - dir.rva < dir.size) {
      auto fwd = ReadCString(*this, e.rva);
      if (!fwd) {
        errors.Add("forwarder of export " + e.name + " lies outside the file");
      } else if ((text_bytes += fwd->size()) > kMaxNameTextBytes) {
        errors.AddLimit("export names are too large");
      } else {
        e.forwarder = std::move(*fwd);
      }
    }
    return e;
  };
  // Marks the address-table slots reached through a name, so the second pass adds only unnamed
  // functions.
  std::vector<bool> named(function_count, false);
  for (uint32_t i = 0; i < name_count; ++i) {
    // The ordinal table holds table indexes, not biased ordinals.
    uint16_t index = Get16(*ordinals, i * 2);
    auto name = ReadCString(*this, Get32(*names, i * 4));
    if (!name) {
      errors.Add("export name " + std::to_string(i) + " lies outside the file");
      all_names_read = false;
      continue;
    }
    text_bytes += name->size();
    if (text_bytes > kMaxNameTextBytes) {
      errors.AddLimit("export names are too large");
      all_names_read = false;
      // Stops at once; names read before the limit stay in `out`.
      break;
    }
    if (index >= function_count) {
      // This name is skipped but all_names_read stays true, so the ordinal-only pass still runs.
      errors.Add("export " + *name + " refers to missing function " + std::to_string(index));
      continue;
    }
    named[index] = true;
    out->exports.push_back(make(index, std::move(*name)));
  }
  // Exports by ordinal only come after all named ones; zero slots are unused ordinals and are
  // skipped.
  for (uint32_t i = 0; all_names_read && i < function_count; ++i) {
    if (!named[i] && Get32(*functions, i * 4) != 0) out->exports.push_back(make(i, {}));
  }
  return errors.ToStatus();
}

bool PeImage::HasExport(std::string_view name) const {
  ExportTable table;
  // The returned Status is ignored: a name read before the damage still counts.
  ReadExports(&table);  // partial tables still answer
  return std::any_of(table.exports.begin(), table.exports.end(),
                     [&](const Export& e) { return e.name == name; });
}

// ---------------------------------------------------------------------------
// Resources

namespace {

// Walks the three-level resource tree (type, name, language) by offsets within `area`, appending a
// Resource for each valid leaf.
struct ResourceWalker {
  const PeImage& image;
  // Copied into each Resource so its `data` view stays valid.
  std::shared_ptr<const std::string> owner;
  std::string_view area;  // the resource section from the directory's start
  std::vector<Resource>* out;
  ErrorList errors;
  // Offsets of directories already entered; a second visit ends that branch, which stops loops and
  // shared subtrees.
  std::unordered_set<uint32_t> visited;
  size_t entries_seen = 0;
  size_t text_bytes = 0;
  // Set by either cap; once true, each Walk and ReadId caller returns without reading further
  // entries.
  bool budget_exhausted = false;

  // Adds `bytes` to the shared name budget and reports only the first overrun.
  bool SpendText(size_t bytes) {
    text_bytes += bytes;
    if (text_bytes <= kMaxNameTextBytes) return true;
    if (!budget_exhausted) errors.AddLimit("resource names are too large");
    budget_exhausted = true;
    return false;
  }

  std::optional<ResourceId> ReadId(uint32_t field) {
    // A clear top bit means a numeric id; only its low 16 bits are kept.
    if ((field & 0x80000000u) == 0) return ResourceId::Id(static_cast<uint16_t>(field & 0xFFFF));
    // Otherwise the low 31 bits are an offset into `area` of a UTF-16LE string whose first 16-bit
    // word is its length in characters.
    uint32_t at = field & 0x7FFFFFFFu;
    if (!InBounds(area.size(), at, 2)) {
      errors.Add("resource name at " + Hex(at) + " lies outside the resource section");
      return std::nullopt;
    }
    uint16_t chars = Get16(area, at);
    if (!InBounds(area.size(), uint64_t{at} + 2, uint64_t{chars} * 2)) {
      errors.Add("resource name at " + Hex(at) + " is truncated");
      return std::nullopt;
    }
    // Charged before conversion so an overrun never makes the UTF-8 copy.
    if (!SpendText(size_t{chars} * 2)) return std::nullopt;
    std::string name = detail::Utf16LeToUtf8(area.substr(at + 2, size_t{chars} * 2));
    // Mapped to "#" because an empty name would make is_named() false and turn the entry into
    // numeric id 0.
    if (name.empty()) name = "#";  // an empty string name still is a name
    return ResourceId::Name(std::move(name));
  }

  void Walk(uint32_t dir_offset, int level, const ResourceId* type, const ResourceId* name) {
    if (!visited.insert(dir_offset).second) {
      errors.Add("resource directory at " + Hex(dir_offset) + " is reached twice (a loop)");
      return;
    }
    if (!InBounds(area.size(), dir_offset, 16)) {
      errors.Add("resource directory at " + Hex(dir_offset) + " lies outside the section");
      return;
    }
    // Named and numeric entry counts are added in 32 bits so their sum cannot wrap.
    uint32_t count = uint32_t{Get16(area, dir_offset + 12)} + Get16(area, dir_offset + 14);
    // The bounds check above guarantees `dir_offset + 16` fits in `area`, so this cannot
    // underflow.
    uint64_t room = (area.size() - dir_offset - 16) / 8;
    if (count > room) {
      errors.Add("resource directory at " + Hex(dir_offset) + " claims " + std::to_string(count) +
                 " entries but has room for " + std::to_string(room));
      // Reads the entries that fit and reports the shortfall.
      count = static_cast<uint32_t>(room);
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (++entries_seen > kMaxResourceEntriesVisited) {
        if (!budget_exhausted) errors.AddLimit("resource tree is too large");
        budget_exhausted = true;
        return;
      }
      size_t at = dir_offset + 16 + size_t{i} * 8;
      uint32_t name_field = Get32(area, at);
      uint32_t data_field = Get32(area, at + 4);
      auto id = ReadId(name_field);
      // ReadId may have exhausted the name budget; this returns with no more entries read.
      if (budget_exhausted) return;
      if (!id) continue;
      bool is_dir = (data_field & 0x80000000u) != 0;
      uint32_t target = data_field & 0x7FFFFFFFu;
      // Levels 0 and 1 must point at subdirectories: level 0 entries give the type, level 1
      // entries the name, and level 2 entries are the languages.
      if (level < 2) {
        if (!is_dir) {
          errors.Add("resource " + id->ToString() + " has data where a directory belongs");
          continue;
        }
        if (level == 0)
          Walk(target, 1, &*id, nullptr);
        else
          Walk(target, 2, type, &*id);
        // Stops this level too when a deeper level hit a cap, so the whole walk unwinds.
        if (budget_exhausted) return;
        continue;
      }
      if (is_dir) {
        errors.Add("resource " + type->ToString() + "/" + name->ToString() +
                   " nests deeper than a language");
        continue;
      }
      // A leaf points at a 16-byte data entry: data RVA, size, code page, and a field that is not
      // read.
      if (!InBounds(area.size(), target, 16)) {
        errors.Add("resource entry at " + Hex(target) + " lies outside the section");
        continue;
      }
      Resource r;
      r.type = *type;
      r.name = *name;
      // A named language has no number and is stored as 0.
      r.language = id->is_named() ? 0 : id->id;
      r.data_rva = Get32(area, target);
      uint32_t size = Get32(area, target + 4);
      r.codepage = Get32(area, target + 8);
      // Unlike tree offsets, the data address is an RVA of the whole image.
      auto data = image.ReadRva(r.data_rva, size);
      if (!data) {
        errors.Add("data of resource " + type->ToString() + "/" + name->ToString() + " (" +
                   std::to_string(size) + " bytes at " + Hex(r.data_rva) +
                   ") lies outside the file");
        continue;
      }
      // Each leaf copies its type and name strings, so a name shared by many leaves is charged
      // again for each copy.
      if (!SpendText(type->name.size() + name->name.size())) return;
      r.data = *data;
      r.image_bytes = owner;
      out->push_back(std::move(r));
    }
  }
};

}  // namespace

Status PeImage::ReadResources(std::vector<Resource>* out) const {
  out->clear();
  DataDirectory dir = directory(kDirResource);
  if (dir.rva == 0 || dir.size == 0) return Status::Ok();
  // Checks only that the 16-byte root header is backed by the file; Walk bounds each read against
  // `area`.
  if (!ReadRva(dir.rva, 16))
    return Status::Error("resource directory at " + Hex(dir.rva) + " lies outside the file");
  // Offsets inside the tree are relative to its start and may reach past the
  // declared size into the rest of the section, as some linkers lay it out.
  std::string_view area = ViewFromRva(dir.rva);
  // Fields in declaration order: image, owner, area, out, errors, visited, entries_seen,
  // budget_exhausted; the text counter keeps its default of 0.
  ResourceWalker walker{*this, bytes_, area, out, {}, {}, 0, false};
  walker.Walk(0, 0, nullptr, nullptr);
  return walker.errors.ToStatus();
}

std::optional<Resource> PeImage::FindResource(const ResourceId& type,
                                              const std::optional<ResourceId>& name) const {
  std::vector<Resource> all;
  ReadResources(&all);  // a damaged tree still answers for its sound parts
  for (Resource& r : all) {
    // The first match in file order wins; without `name`, any name of the type matches.
    if (r.type.Matches(type) && (!name || r.name.Matches(*name))) return r;
  }
  return std::nullopt;
}

Status PeImage::ReadVersionInfo(VersionInfo* out) const {
  *out = VersionInfo{};
  auto res = FindResource(ResourceId::Id(kRtVersion));
  if (!res) return Status::Error("the image has no version resource");
  // Parses only the first match, whatever its name and language.
  return ParseVersionInfo(res->data, out);
}

// ---------------------------------------------------------------------------
// Checksum

uint32_t ComputePeChecksum(std::string_view image, uint32_t checksum_offset) {
  // Bytes of the 4-byte checksum field count as zero, so a stored checksum does not change the
  // result.
  auto byte = [&](size_t k) -> uint32_t {
    if (k >= checksum_offset && k - checksum_offset < 4) return 0;
    return static_cast<uint8_t>(image[k]);
  };
  uint64_t sum = 0;
  size_t n = image.size();
  for (size_t i = 0; i + 1 < n; i += 2) {
    // Little-endian 16-bit words are added with the carry folded back into the low 16 bits after
    // each step.
    sum += byte(i) | (byte(i + 1) << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (n % 2 == 1) {
    // An odd last byte is added as a word whose high byte is zero.
    sum += byte(n - 1);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The file length is added to the folded sum. Example: bytes 01 00 FF FF give 0x0001 + 0xFFFF =
  // 0x10000, folded to 1, plus length 4 gives 5.
  return static_cast<uint32_t>(sum + n);
}

uint32_t PeImage::ComputeChecksum() const { return ComputePeChecksum(bytes(), checksum_offset_); }

// ---------------------------------------------------------------------------
// VS_VERSIONINFO

namespace {

// One node of the version resource: a length, a value length, a type, a UTF-16 key, then the value
// aligned to 4 bytes, then any children up to `end`.
struct VersionBlock {
  size_t start = 0;
  size_t end = 0;  // exclusive, clamped to the parent
  uint16_t value_length = 0;
  uint16_t type = 0;
  std::string key;
  size_t value_start = 0;
};

// Reads the block header at `at`; false when there is no room for one.
bool ReadBlock(std::string_view b, size_t at, size_t limit, VersionBlock* out, std::string* error) {
  // Six bytes hold the three 16-bit header fields.
  if (at + 6 > limit) {
    *error = "version block at " + Hex(at) + " is truncated";
    return false;
  }
  uint16_t length = Get16(b, at);
  // A length below 6 would not cover its own header; rejecting it lets for_each_child always move
  // forward.
  if (length < 6) {
    *error = "version block at " + Hex(at) + " has a length of " + std::to_string(length);
    return false;
  }
  out->start = at;
  out->end = std::min(limit, at + length);
  out->value_length = Get16(b, at + 2);
  out->type = Get16(b, at + 4);
  size_t k = at + 6;
  while (k + 1 < out->end && Get16(b, k) != 0) k += 2;
  out->key = detail::Utf16LeToUtf8(b.substr(at + 6, k - (at + 6)));
  size_t after_key = k + 2;
  // For the root, the 15-character key spans bytes 6 to 36 and its NUL ends at 38, so the value
  // starts at 40.
  out->value_start = std::min(out->end, (after_key + 3) & ~size_t{3});
  return true;
}

std::string ReadText(std::string_view b, size_t from, size_t to) {
  size_t k = from;
  while (k + 1 < to && Get16(b, k) != 0) k += 2;
  return detail::Utf16LeToUtf8(b.substr(from, k - from));
}

size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

}  // namespace

Status ParseVersionInfo(std::string_view b, VersionInfo* out) {
  *out = VersionInfo{};
  std::string error;
  VersionBlock root;
  // The root may claim less than `b`; children are read only within its clamped end.
  if (!ReadBlock(b, 0, b.size(), &root, &error)) return Status::Error(error);
  if (root.key != "VS_VERSION_INFO") {
    return Status::Error("not a version resource (key \"" + root.key + "\")");
  }
  // The value cannot reach past the block, whatever value_length claims.
  size_t value_end = std::min(root.end, root.value_start + root.value_length);
  // The 52-byte fixed block must start with its signature, or it is not read.
  if (root.value_length >= 52 && value_end - root.value_start >= 52 &&
      Get32(b, root.value_start) == 0xFEEF04BDu) {
    size_t v = root.value_start;
    FixedFileInfo f;
    // Each version is two 32-bit halves holding two 16-bit parts each, high part first: 0x00020001
    // gives 2.1.
    uint32_t fms = Get32(b, v + 8), fls = Get32(b, v + 12);
    uint32_t pms = Get32(b, v + 16), pls = Get32(b, v + 20);
    f.file_version = {static_cast<uint16_t>(fms >> 16), static_cast<uint16_t>(fms),
                      static_cast<uint16_t>(fls >> 16), static_cast<uint16_t>(fls)};
    f.product_version = {static_cast<uint16_t>(pms >> 16), static_cast<uint16_t>(pms),
                         static_cast<uint16_t>(pls >> 16), static_cast<uint16_t>(pls)};
    f.flags_mask = Get32(b, v + 24);
    f.flags = Get32(b, v + 28);
    f.os = Get32(b, v + 32);
    f.type = Get32(b, v + 36);
    f.subtype = Get32(b, v + 40);
    // The date is stored high half first.
    f.date = (uint64_t{Get32(b, v + 44)} << 32) | Get32(b, v + 48);
    out->fixed = f;
  } else if (root.value_length != 0) {
    // The error is only recorded; the string tables and translations after it are still read.
    error = "version resource has no valid fixed file information";
  }

  // Children of a block: each starts on a 4-byte boundary; every step moves
  // forward by at least 8 bytes, so the walk ends.
  auto for_each_child = [&](size_t from, size_t limit, auto&& visit) {
    size_t at = Align4(from);
    while (at + 6 <= limit) {
      VersionBlock child;
      std::string child_error;
      if (!ReadBlock(b, at, limit, &child, &child_error)) {
        // Only the first problem is kept; a damaged child ends its parent's list but not the outer
        // levels.
        if (error.empty()) error = child_error;
        return;
      }
      visit(child);
      at = Align4(child.end);
    }
  };

  // Children start on the 4-byte boundary after the value, clamped to the block.
  size_t children = Align4(value_end);
  for_each_child(children, root.end, [&](const VersionBlock& block) {
    if (block.key == "StringFileInfo") {
      for_each_child(block.value_start, block.end, [&](const VersionBlock& table_block) {
        VersionStringTable table;
        table.key = table_block.key;
        for_each_child(table_block.value_start, table_block.end, [&](const VersionBlock& s) {
          std::string value =
              s.value_length == 0 ? std::string() : ReadText(b, s.value_start, s.end);
          table.strings.emplace_back(s.key, std::move(value));
        });
        out->string_tables.push_back(std::move(table));
      });
    } else if (block.key == "VarFileInfo") {
      for_each_child(block.value_start, block.end, [&](const VersionBlock& var) {
        if (var.key != "Translation") return;
        // Pairs of 16-bit language and code page fill the value; a trailing partial pair is
        // ignored.
        size_t end = std::min(var.end, var.value_start + var.value_length);
        for (size_t k = var.value_start; k + 4 <= end; k += 4) {
          out->translations.push_back({Get16(b, k), Get16(b, k + 2)});
        }
      });
    }
  });
  return error.empty() ? Status::Ok() : Status::Error(error);
}

std::optional<std::string> VersionInfo::GetString(std::string_view key) const {
  // Matches keys with ASCII case ignored and returns the first one in file order.
  auto find_in = [&](const VersionStringTable& t) -> std::optional<std::string> {
    for (const auto& [k, v] : t.strings) {
      if (EqualsIgnoreAsciiCase(k, key)) return v;
    }
    return std::nullopt;
  };
  if (!translations.empty()) {
    char want[16];
    // Language 0x0409 and code page 1200 give "040904B0", the usual table key form.
    std::snprintf(want, sizeof want, "%04X%04X", translations[0].language,
                  translations[0].codepage);
    for (const auto& t : string_tables) {
      if (EqualsIgnoreAsciiCase(t.key, want)) {
        if (auto v = find_in(t)) return v;
      }
    }
  }
  // Used when there is no translation, when no table has that key, or when that table lacks the
  // string.
  for (const auto& t : string_tables) {
    if (auto v = find_in(t)) return v;
  }
  return std::nullopt;
}

std::string VersionInfo::FileVersionText() const {
  return fixed ? FormatVersion(fixed->file_version) : std::string();
}

std::string VersionInfo::ProductVersionText() const {
  return fixed ? FormatVersion(fixed->product_version) : std::string();
}

}  // namespace quorvane::pe
