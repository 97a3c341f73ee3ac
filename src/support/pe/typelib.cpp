/*
 * Reads and writes MSFT-format type libraries. Reader maps the header's segment directory onto
 * views of the file and builds a TypeLibrary. Writer builds the segments in memory and lays them
 * out behind a header whose offsets are the ones Reader reads. Reading is lenient: after the
 * header checks, each bad offset records an error and yields an empty field, so a damaged file
 * still gives a partial library along with a failing status. Both directions make two passes over
 * the types, names and GUIDs first and references second, because a reference needs its target's
 * index, name and GUID.
 */
#include "support/pe/typelib.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "support/pe/binary_io.h"

namespace quorvane::pe {

using detail::Append32;
using detail::Get16;
using detail::Get32;
using detail::InBounds;
using detail::Put32;

namespace {

constexpr uint32_t kMagic1 = 0x5446534D;  // "MSFT"
constexpr uint32_t kMagic2 = 0x00010002;
constexpr size_t kHeaderSize = 0x54;
// The directory has fifteen 16-byte entries (offset, length and two more words). Reader reads all
// fifteen; Writer gives the two that no Segment names offset -1 and length 0.
constexpr size_t kSegmentCount = 15;
// Type descriptions lie back to back in the type-info segment, so type i sits at i * 100, and a
// local type reference is that same multiple of 100.
constexpr size_t kTypeInfoSize = 100;
// Writer's GUID entries hold the 16 GUID bytes, the owner's reference, then the offset of the next
// entry in the same hash bucket, where -1 ends the chain.
constexpr size_t kGuidEntrySize = 24;
// Implemented-interface records hold a reference, flags, a -1 word, and the offset of the next
// record.
constexpr size_t kRefRecordSize = 16;
// Import records hold a flags word, an offset into the import-file segment, and a GUID offset.
constexpr size_t kImpInfoSize = 12;
constexpr uint32_t kHelpDllFlag = 0x100;
// Set in an import record's flags when its third word is a GUID-table offset; Resolve reads the
// GUID only then.
constexpr uint32_t kImpInfoOffsetIsGuid = 0x00010000;
// Names, strings and interface lists can be shared by many types of a damaged
// library; these cap what a small file can make the reader produce.
constexpr size_t kMaxTextBytes = 16u << 20;
// Counts records across all coclasses together, not per list.
constexpr size_t kMaxReferences = 1u << 18;

enum Segment : size_t {
  kSegTypeInfo = 0,
  kSegImportInfo = 1,
  kSegImportFiles = 2,
  kSegReferences = 3,
  kSegGuidHash = 4,
  kSegGuid = 5,
  kSegNameHash = 6,
  kSegName = 7,
  kSegString = 8,
  kSegTypeDesc = 9,
  kSegArrayDesc = 10,
  kSegCustData = 11,
  kSegCustDataGuid = 12,
};

const Guid kIidIUnknown = *Guid::Parse("{00000000-0000-0000-C000-000000000046}");
const Guid kIidIDispatch = *Guid::Parse("{00020400-0000-0000-C000-000000000046}");
// Library GUID written into the import-file entry for stdole2.tlb.
const Guid kStdOle2 = *Guid::Parse("{00020430-0000-0000-C000-000000000046}");

// ---------------------------------------------------------------------------
// Reading

class Reader {
 public:
  // Holds only a view: the bytes must outlive the Reader, since segments_ are substrings of them.
  explicit Reader(std::string_view b) : b_(b) {}

  Status Run(TypeLibrary* out) {
    // Only a short header or a missing magic fails at once; later problems go through Error and
    // reading continues.
    if (b_.size() < kHeaderSize || Get32(b_, 0) != kMagic1) {
      if (b_.size() >= 4 && b_.substr(0, 4) == "SLTG") {
        return Status::Error("type library in the old SLTG format is not supported");
      }
      return Status::Error("not an MSFT type library");
    }
    if (Get32(b_, 4) != kMagic2) {
      // A different version is recorded, but the layout is still read as if it matched.
      Error("unexpected type library format version");
    }
    uint32_t varflags = Get32(b_, 0x14);
    uint32_t type_count = Get32(b_, 0x20);
    // With kHelpDllFlag the header carries one more word, which shifts the per-type offset table
    // and the directory by 4. Example: with 3 types and the flag clear, the table is at 0x54 and
    // the 240-byte directory at 0x60.
    size_t segdir = kHeaderSize + ((varflags & kHelpDllFlag) ? 4 : 0);
    // The 64-bit product keeps a huge claimed count from wrapping the bounds check.
    if (!InBounds(b_.size(), segdir, uint64_t{type_count} * 4)) {
      return Status::Error("type library claims " + std::to_string(type_count) +
                           " type descriptions but is only " + std::to_string(b_.size()) +
                           " bytes long");
    }
    segdir += size_t{type_count} * 4;
    if (!InBounds(b_.size(), segdir, kSegmentCount * 16)) {
      return Status::Error("type library segment directory is truncated");
    }
    for (size_t i = 0; i < kSegmentCount; ++i) {
      int32_t offset = static_cast<int32_t>(Get32(b_, segdir + i * 16));
      int32_t length = static_cast<int32_t>(Get32(b_, segdir + i * 16 + 4));
      // A negative offset or a non-positive length marks an absent segment. Its view stays empty,
      // so every later lookup into it fails a bounds check instead of reading outside the file.
      if (offset < 0 || length <= 0) continue;
      if (!InBounds(b_.size(), static_cast<uint32_t>(offset), static_cast<uint32_t>(length))) {
        Error("type library segment " + std::to_string(i) + " lies outside the file");
        continue;
      }
      segments_[i] = b_.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    }

    TypeLibrary lib;
    lib.lcid = Get32(b_, 0x0C);
    // Only the low four bits are the system kind; Writer sets other bits in the same word.
    lib.syskind = static_cast<SysKind>(varflags & 0x0F);
    uint32_t version = Get32(b_, 0x18);
    // The version word holds the major version in its low half and the minor in its high half;
    // 0x00020001 reads as 1.2.
    lib.major_version = static_cast<uint16_t>(version & 0xFFFF);
    lib.minor_version = static_cast<uint16_t>(version >> 16);
    lib.flags = static_cast<uint16_t>(Get32(b_, 0x1C));
    if (auto g = GuidAt(static_cast<int32_t>(Get32(b_, 0x08)))) lib.guid = *g;
    lib.name = NameAt(static_cast<int32_t>(Get32(b_, 0x38))).value_or("");
    lib.doc_string = StringAt(static_cast<int32_t>(Get32(b_, 0x24))).value_or("");
    // Kept for dispinterfaces that give no base of their own in the second pass.
    dispatch_href_ = static_cast<int32_t>(Get32(b_, 0x4C));

    // Descriptions are read at fixed 100-byte strides rather than through the per-type offset
    // table, so the count is clamped to what the segment can hold.
    size_t room = segments_[kSegTypeInfo].size() / kTypeInfoSize;
    if (type_count > room) {
      Error("type library claims " + std::to_string(type_count) + " type descriptions but holds " +
            std::to_string(room));
      type_count = static_cast<uint32_t>(room);
    }
    // Names and GUIDs first: references between types need them.
    for (uint32_t i = 0; i < type_count; ++i) {
      std::string_view t = segments_[kSegTypeInfo].substr(i * kTypeInfoSize, kTypeInfoSize);
      TypeDescription d;
      // The low four bits are the kind; an unknown kind is still cast and kept after the error.
      uint32_t kind = Get32(t, 0) & 0x0F;
      if (kind > static_cast<uint32_t>(TypeKind::kUnion)) {
        Error("type description " + std::to_string(i) + " has unknown kind " +
              std::to_string(kind));
      }
      d.kind = static_cast<TypeKind>(kind);
      if (auto g = GuidAt(static_cast<int32_t>(Get32(t, 0x2C)))) d.guid = *g;
      d.flags = Get32(t, 0x30);
      d.name = NameAt(static_cast<int32_t>(Get32(t, 0x34))).value_or("");
      uint32_t type_version = Get32(t, 0x38);
      d.major_version = static_cast<uint16_t>(type_version & 0xFFFF);
      d.minor_version = static_cast<uint16_t>(type_version >> 16);
      d.doc_string = StringAt(static_cast<int32_t>(Get32(t, 0x3C))).value_or("");
      lib.types.push_back(std::move(d));
    }
    // Resolve reads names and GUIDs through this pointer. It is set only after the last push_back,
    // so reallocation cannot leave it dangling, and it is cleared before lib is moved out; Resolve
    // must not run outside this pass.
    types_ = &lib.types;
    for (uint32_t i = 0; i < type_count; ++i) {
      std::string_view t = segments_[kSegTypeInfo].substr(i * kTypeInfoSize, kTypeInfoSize);
      TypeDescription& d = lib.types[i];
      // These are the same 0x4C and 0x54 words Writer fills: the interface count, and either the
      // first reference record (coclass) or the base reference.
      int16_t impl_count = static_cast<int16_t>(Get16(t, 0x4C));
      int32_t datatype1 = static_cast<int32_t>(Get32(t, 0x54));
      if (d.kind == TypeKind::kCoClass) {
        ReadImplementedList(datatype1, impl_count, &d);
      } else if (d.kind == TypeKind::kInterface && impl_count > 0 && datatype1 != -1) {
        if (auto ref = Resolve(datatype1)) d.implemented.push_back(*ref);
      } else if (d.kind == TypeKind::kDispatch) {
        // A dispinterface's base is IDispatch, named by the header, unless it
        // wraps an interface.
        int32_t href = datatype1 != -1 ? datatype1 : dispatch_href_;
        if (href != -1) {
          if (auto ref = Resolve(href)) d.implemented.push_back(*ref);
        }
      }
    }
    types_ = nullptr;
    *out = std::move(lib);
    // Even on error, *out holds whatever was read; the status carries only the first message.
    return errors_.empty() ? Status::Ok() : Status::Error(errors_);
  }

 private:
  void Error(const std::string& message) {
    // Later errors are dropped, so the message names the first problem found.
    if (errors_.empty()) errors_ = message;
  }

  // The budget is shared by names, strings and the type names copied into references, so a name
  // referenced by many types counts once per copy.
  bool SpendText(size_t bytes) {
    text_bytes_ += bytes;
    if (text_bytes_ <= kMaxTextBytes) return true;
    Error("type library text is too large");
    return false;
  }

  // GUID offsets index the GUID segment directly; Writer's entries are 24 bytes, but only the
  // first 16 are read here.
  std::optional<Guid> GuidAt(int32_t offset) {
    if (offset < 0) return std::nullopt;
    std::string_view seg = segments_[kSegGuid];
    if (!InBounds(seg.size(), static_cast<uint32_t>(offset), 16)) {
      Error("GUID at " + std::to_string(offset) + " lies outside the GUID table");
      return std::nullopt;
    }
    return Guid::FromBytes(seg.substr(static_cast<size_t>(offset), 16));
  }

  std::optional<std::string> NameAt(int32_t offset) {
    if (offset < 0) return std::nullopt;
    std::string_view seg = segments_[kSegName];
    if (!InBounds(seg.size(), static_cast<uint32_t>(offset), 12)) {
      Error("name at " + std::to_string(offset) + " lies outside the name table");
      return std::nullopt;
    }
    // Only the low byte of the third word is the length, since Writer packs flags and the name
    // hash above it; the text starts after the 12-byte header.
    uint32_t length = Get32(seg, static_cast<size_t>(offset) + 8) & 0xFF;
    if (!InBounds(seg.size(), static_cast<uint32_t>(offset) + 12, length)) {
      Error("name at " + std::to_string(offset) + " is truncated");
      return std::nullopt;
    }
    if (!SpendText(length)) return std::nullopt;
    return detail::EightBitToUtf8(seg.substr(static_cast<size_t>(offset) + 12, length));
  }

  std::optional<std::string> StringAt(int32_t offset) {
    if (offset < 0) return std::nullopt;
    std::string_view seg = segments_[kSegString];
    if (!InBounds(seg.size(), static_cast<uint32_t>(offset), 2)) {
      Error("string at " + std::to_string(offset) + " lies outside the string table");
      return std::nullopt;
    }
    // Strings carry a 16-bit length prefix, so none is longer than 65535 bytes.
    uint16_t length = Get16(seg, static_cast<size_t>(offset));
    if (!InBounds(seg.size(), static_cast<uint32_t>(offset) + 2, length)) {
      Error("string at " + std::to_string(offset) + " is truncated");
      return std::nullopt;
    }
    if (!SpendText(length)) return std::nullopt;
    return detail::EightBitToUtf8(seg.substr(static_cast<size_t>(offset) + 2, length));
  }

  // A type reference: a multiple of the type description size for a type of
  // this library, an import table offset + 1 for a type of another one.
  std::optional<TypeRef> Resolve(int32_t href) {
    TypeRef ref;
    if (href < 0) {
      Error("negative type reference " + std::to_string(href));
      return std::nullopt;
    }
    // Low two bits clear means a local type. Examples: 300 names type 3; 104 is a multiple of 4
    // but not of 100, so it fails; 13 has low bits set and points at the import record at 12.
    if ((href & 3) == 0) {
      size_t index = static_cast<size_t>(href) / kTypeInfoSize;
      if (static_cast<size_t>(href) % kTypeInfoSize != 0 || index >= types_->size()) {
        Error("type reference " + std::to_string(href) + " names no type of the library");
        return std::nullopt;
      }
      // The copied name is charged to the text budget because many references can repeat it.
      if (!SpendText((*types_)[index].name.size())) return std::nullopt;
      ref.name = (*types_)[index].name;
      ref.guid = (*types_)[index].guid;
      return ref;
    }
    // External references carry only a GUID and no name; Writer's RefFor also identifies external
    // types by GUID alone.
    ref.external = true;
    size_t at = static_cast<size_t>(href) & ~size_t{3};
    std::string_view seg = segments_[kSegImportInfo];
    if (!InBounds(seg.size(), at, kImpInfoSize)) {
      Error("imported type reference " + std::to_string(href) + " lies outside the import table");
      return std::nullopt;
    }
    uint32_t flags = Get32(seg, at);
    // Without the flag, the third word is not taken as a GUID offset, and ref.guid keeps its
    // default.
    if (flags & kImpInfoOffsetIsGuid) {
      if (auto g = GuidAt(static_cast<int32_t>(Get32(seg, at + 8)))) ref.guid = *g;
    }
    return ref;
  }

  void ReadImplementedList(int32_t offset, int16_t count, TypeDescription* d) {
    std::string_view seg = segments_[kSegReferences];
    // Offsets already visited; a repeated offset means the chained list loops.
    std::set<int32_t> seen;
    // Bounded by the declared count and by the records the table can hold.
    for (int i = 0; i < count && offset != -1; ++i) {
      if (offset < 0 || !InBounds(seg.size(), static_cast<uint32_t>(offset), kRefRecordSize)) {
        Error("interface list of " + d->name + " lies outside the reference table");
        return;
      }
      if (!seen.insert(offset).second) {
        Error("interface list of " + d->name + " loops");
        return;
      }
      // The count is shared across all lists, so many coclasses pointing into one long chain are
      // still bounded.
      if (++references_read_ > kMaxReferences) {
        Error("type library has too many interface references");
        return;
      }
      int32_t href = static_cast<int32_t>(Get32(seg, static_cast<size_t>(offset)));
      if (auto ref = Resolve(href)) {
        // The record's second word holds the flags for that interface.
        ref->flags = static_cast<int32_t>(Get32(seg, static_cast<size_t>(offset) + 4));
        d->implemented.push_back(*ref);
      }
      // The fourth word links to the next record; -1 can end the list before the count runs out.
      offset = static_cast<int32_t>(Get32(seg, static_cast<size_t>(offset) + 12));
    }
  }

  std::string_view b_;
  std::string_view segments_[kSegmentCount];
  std::vector<TypeDescription>* types_ = nullptr;
  int32_t dispatch_href_ = -1;
  size_t text_bytes_ = 0;
  size_t references_read_ = 0;
  std::string errors_;
};

// ---------------------------------------------------------------------------
// Writing

bool IsIdentifier(std::string_view name) {
  // The 255-byte limit matches the one-byte length Reader takes from a name entry. Only ASCII
  // letters, digits and underscores pass, and a digit cannot come first.
  if (name.empty() || name.size() > 255) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// XORs the eight 16-bit words of the GUID's bytes and keeps the low five bits, which picks one of
// 32 GUID buckets; a XOR of 0x1234 lands in bucket 20.
uint32_t GuidHash(const Guid& g) {
  std::string bytes = g.ToBytes();
  uint16_t h = 0;
  for (size_t i = 0; i < 16; i += 2) h ^= Get16(bytes, i);
  return h & 0x1F;
}

class Writer {
 public:
  explicit Writer(const TypeLibrary& lib) : lib_(lib) {}

  Status Run(std::string* out) {
    // Pointer size drives the type sizes and vtable byte counts below.
    ptr_ = lib_.syskind == SysKind::kWin64 ? 8 : 4;
    if (!IsIdentifier(lib_.name))
      return Status::Error("invalid type library name \"" + lib_.name + "\"");
    // Keys are ASCII-uppercased, so Foo and FOO collide; RefFor looks names up the same way.
    std::map<std::string, size_t> index_by_name;
    for (size_t i = 0; i < lib_.types.size(); ++i) {
      const TypeDescription& t = lib_.types[i];
      if (!IsIdentifier(t.name)) return Status::Error("invalid type name \"" + t.name + "\"");
      std::string upper = Upper(t.name);
      if (!index_by_name.emplace(upper, i).second) {
        return Status::Error("duplicate type name " + t.name);
      }
    }
    // Checked before any table entry is added, so a failing library builds nothing.
    if (lib_.types.size() > 0x7FFF) return Status::Error("too many type descriptions");
    // AddString writes a 16-bit length prefix, so every doc string is checked against that limit
    // before any is added.
    bool long_text = lib_.doc_string.size() > 0xFFFF;
    for (const TypeDescription& t : lib_.types) long_text |= t.doc_string.size() > 0xFFFF;
    if (long_text) return Status::Error("doc string longer than 65535 bytes");

    // There are 32 GUID buckets and 128 name buckets; each holds the offset of its newest entry,
    // or -1.
    guid_hash_.assign(32, -1);
    name_hash_.assign(128, -1);
    // The library GUID goes in first, so a type GUID equal to it is reported as a duplicate.
    int32_t lib_guid = AddGuid(lib_.guid, -2);
    int32_t lib_name = AddName(lib_.name, -1, false);
    int32_t lib_doc = lib_.doc_string.empty() ? -1 : AddString(lib_.doc_string);

    // Type descriptions: names and GUIDs first so that references resolve.
    std::vector<std::string> bases(lib_.types.size());
    seg_[kSegTypeInfo].assign(lib_.types.size() * kTypeInfoSize, '\0');
    std::vector<int32_t> name_offsets, guid_offsets;
    for (size_t i = 0; i < lib_.types.size(); ++i) {
      const TypeDescription& t = lib_.types[i];
      // A local reference is the type's byte offset in the type-info segment; it is stored as the
      // owner in the type's name and GUID entries.
      int32_t href = static_cast<int32_t>(i * kTypeInfoSize);
      name_offsets.push_back(AddName(t.name, href, true));
      // A null GUID gets no entry and offset -1, which Reader's GuidAt treats as absent.
      guid_offsets.push_back(t.guid.IsNull() ? -1 : AddGuid(t.guid, href));
      // AddGuid returns -2 only for a GUID already in the table, including one added for an
      // earlier type.
      if (guid_offsets.back() == -2) return Status::Error("duplicate GUID " + t.guid.ToString());
    }
    // Resolved once, on the first dispinterface, and written to the header for all of them.
    int32_t dispatch_href = -1;
    for (size_t i = 0; i < lib_.types.size(); ++i) {
      const TypeDescription& t = lib_.types[i];
      size_t at = i * kTypeInfoSize;
      auto put = [&](size_t field, uint32_t value) {
        Put32(seg_[kSegTypeInfo], at + field, value);
      };
      // The type's index sits in the upper 16 bits of the kind word; type 3 of kind k gives k |
      // 0x20 | 0x30000.
      uint32_t typekind = static_cast<uint32_t>(t.kind) | 0x20 | (static_cast<uint32_t>(i) << 16);
      int32_t datatype1 = -1;
      uint32_t datatype2 = 0;
      uint16_t impl_count = 0;
      uint16_t vft = 0;
      uint32_t size = 0;
      uint32_t flags = t.flags;
      switch (t.kind) {
        case TypeKind::kInterface: {
          typekind |= 0x200 | (ptr_ << 11);
          size = ptr_;
          if (t.implemented.size() > 1) {
            return Status::Error("interface " + t.name + " can have one base only");
          }
          if (!t.implemented.empty()) {
            auto href = RefFor(t.implemented[0], index_by_name);
            if (!href) return Status::Error(ref_error_);
            datatype1 = *href;
            impl_count = 1;
            // Example: an interface A based on an external IUnknown gets 3 slots and 1 parent, so
            // datatype2 is 0x00030001 and vft is 12 bytes with 4-byte pointers.
            auto [slots, parents] = VtableOf(i, index_by_name, 0);
            datatype2 = (slots << 16) | parents;
            vft = static_cast<uint16_t>(slots * ptr_);
          }
          break;
        }
        case TypeKind::kDispatch: {
          typekind |= (ptr_ << 11) | (ptr_ << 6);
          size = ptr_;
          flags |= kTypeFlagDispatchable;
          impl_count = 1;
          // Fixed for every dispinterface: the same 7 slots VtableOf gives for an IDispatch base,
          // but with one parent.
          datatype2 = (7u << 16) | 1;
          vft = static_cast<uint16_t>(7 * ptr_);
          // Carries the IDispatch IID and is marked external, so RefFor imports it from
          // stdole2.tlb.
          TypeRef dispatch{"", kIidIDispatch, 0, true};
          if (dispatch_href == -1) {
            auto href = RefFor(dispatch, index_by_name);
            if (!href) return Status::Error(ref_error_);
            dispatch_href = *href;
          }
          // A dispinterface that wraps an interface names it; the IDispatch
          // base itself is implied by the header.
          if (!t.implemented.empty() &&
              !(t.implemented[0].external && t.implemented[0].guid == kIidIDispatch)) {
            auto href = RefFor(t.implemented[0], index_by_name);
            if (!href) return Status::Error(ref_error_);
            datatype1 = *href;
          }
          break;
        }
        case TypeKind::kCoClass: {
          typekind |= 0x2200;
          size = ptr_;
          if (t.implemented.size() > 0x7FFF) return Status::Error("too many interfaces");
          impl_count = static_cast<uint16_t>(t.implemented.size());
          if (!t.implemented.empty()) {
            // The list starts at the current end of the shared reference segment; each coclass
            // appends its list whole, so lists never interleave.
            datatype1 = static_cast<int32_t>(seg_[kSegReferences].size());
            for (size_t k = 0; k < t.implemented.size(); ++k) {
              auto href = RefFor(t.implemented[k], index_by_name);
              if (!href) return Status::Error(ref_error_);
              std::string& refs = seg_[kSegReferences];
              bool last = k + 1 == t.implemented.size();
              // Each record links to the one right after it. With two interfaces starting at 0,
              // the first record's next is 16 and the second's is -1.
              int32_t next = last ? -1 : static_cast<int32_t>(refs.size() + kRefRecordSize);
              Append32(refs, static_cast<uint32_t>(*href));
              Append32(refs, static_cast<uint32_t>(t.implemented[k].flags));
              Append32(refs, 0xFFFFFFFFu);
              Append32(refs, static_cast<uint32_t>(next));
            }
          }
          break;
        }
        default:
          // Only interfaces, dispinterfaces and coclasses may carry implemented types.
          if (!t.implemented.empty()) {
            return Status::Error("type " + t.name + " of this kind implements nothing");
          }
          break;
      }
      put(0x00, typekind);
      put(0x04, 0);  // member data offset, patched once the file size is known
      put(0x08, 0);
      put(0x0C, 0xFFFFFFFFu);
      put(0x10, 3);
      put(0x2C, static_cast<uint32_t>(guid_offsets[i]));
      put(0x30, flags);
      put(0x34, static_cast<uint32_t>(name_offsets[i]));
      put(0x38, t.major_version | (uint32_t{t.minor_version} << 16));
      put(0x3C,
          t.doc_string.empty() ? 0xFFFFFFFFu : static_cast<uint32_t>(AddString(t.doc_string)));
      put(0x48, 0xFFFFFFFFu);  // no custom data
      // Reader takes the interface count and datatype1 from these same offsets.
      detail::Put16(seg_[kSegTypeInfo], at + 0x4C, impl_count);
      detail::Put16(seg_[kSegTypeInfo], at + 0x4E, vft);
      put(0x50, size);
      put(0x54, static_cast<uint32_t>(datatype1));
      put(0x58, datatype2);
      put(0x60, 0xFFFFFFFFu);
    }

    // Bucket heads are final only now, after the last AddGuid or AddName, some of which come from
    // imports in the second pass.
    seg_[kSegGuidHash].clear();
    for (int32_t v : guid_hash_) Append32(seg_[kSegGuidHash], static_cast<uint32_t>(v));
    seg_[kSegNameHash].clear();
    for (int32_t v : name_hash_) Append32(seg_[kSegNameHash], static_cast<uint32_t>(v));

    // Layout, in the order the compilers use.
    const Segment order[] = {kSegTypeInfo,    kSegGuidHash,    kSegGuid,      kSegReferences,
                             kSegImportInfo,  kSegImportFiles, kSegNameHash,  kSegName,
                             kSegString,      kSegTypeDesc,    kSegArrayDesc, kSegCustData,
                             kSegCustDataGuid};
    size_t type_count = lib_.types.size();
    // Segments start after the header, the per-type offset table and the 240-byte directory; with
    // 2 types that is 0x54 + 8 + 240 = 340.
    size_t pos = kHeaderSize + type_count * 4 + kSegmentCount * 16;
    int32_t seg_offset[kSegmentCount];
    std::fill(std::begin(seg_offset), std::end(seg_offset), -1);
    for (Segment s : order) {
      // Empty segments get no space and keep offset -1, which Reader skips as absent.
      if (seg_[s].empty()) continue;
      seg_offset[s] = static_cast<int32_t>(pos);
      pos += seg_[s].size();
    }
    // After the loop, pos is the end of the file, so every member data offset points just past the
    // last segment.
    for (size_t i = 0; i < type_count; ++i) {
      Put32(seg_[kSegTypeInfo], i * kTypeInfoSize + 4, static_cast<uint32_t>(pos));
    }

    std::string file;
    Append32(file, kMagic1);
    Append32(file, kMagic2);
    // Header words sit where Reader looks for them: GUID at 0x08, flags word at 0x14, type count
    // at 0x20, doc string at 0x24, name at 0x38, dispatch reference at 0x4C. The header ends at
    // 0x54, where the offset table follows.
    Append32(file, static_cast<uint32_t>(lib_guid));
    Append32(file, lib_.lcid);
    Append32(file, lib_.lcid);
    Append32(file, 0x40 | static_cast<uint32_t>(lib_.syskind));
    Append32(file, lib_.major_version | (uint32_t{lib_.minor_version} << 16));
    Append32(file, lib_.flags);
    Append32(file, static_cast<uint32_t>(type_count));
    Append32(file, static_cast<uint32_t>(lib_doc));
    Append32(file, 0);  // help string context
    Append32(file, 0);  // help context
    Append32(file, name_count_);
    Append32(file, name_chars_);
    Append32(file, static_cast<uint32_t>(lib_name));
    Append32(file, 0xFFFFFFFFu);  // no help file
    Append32(file, 0xFFFFFFFFu);  // no custom data
    Append32(file, 0x20);
    Append32(file, 0x80);
    Append32(file, static_cast<uint32_t>(dispatch_href));
    Append32(file, import_count_);
    // Type i's description offset, matching the stride Reader assumes.
    for (size_t i = 0; i < type_count; ++i)
      Append32(file, static_cast<uint32_t>(i * kTypeInfoSize));
    for (size_t s = 0; s < kSegmentCount; ++s) {
      Append32(file, static_cast<uint32_t>(seg_offset[s]));
      Append32(file, static_cast<uint32_t>(seg_[s].size()));
      Append32(file, 0xFFFFFFFFu);
      Append32(file, 0x0F);
    }
    // Segments are concatenated in the same order used to assign their offsets, so each lands
    // where the directory says.
    for (Segment s : order) file += seg_[s];
    *out = std::move(file);
    return Status::Ok();
  }

 private:
  // ASCII only; other bytes pass through unchanged.
  static std::string Upper(std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
  }

  // Returns the entry's offset; -2 when the GUID is already in the table.
  int32_t AddGuid(const Guid& g, int32_t href) {
    uint32_t bucket = GuidHash(g);
    std::string& seg = seg_[kSegGuid];
    // Walks the bucket chain through each entry's next word at +20.
    for (int32_t at = guid_hash_[bucket]; at != -1;
         at = static_cast<int32_t>(Get32(seg, static_cast<size_t>(at) + 20))) {
      if (Guid::FromBytes(std::string_view(seg).substr(static_cast<size_t>(at), 16)) == g)
        return -2;
    }
    int32_t offset = static_cast<int32_t>(seg.size());
    seg += g.ToBytes();
    Append32(seg, static_cast<uint32_t>(href));
    // The new entry links to the previous head and then becomes the bucket head.
    Append32(seg, static_cast<uint32_t>(guid_hash_[bucket]));
    guid_hash_[bucket] = offset;
    return offset;
  }

  // Same chain walk as AddGuid, but it returns the entry's offset, or -1, without adding anything.
  int32_t FindGuid(const Guid& g) const {
    const std::string& seg = seg_[kSegGuid];
    for (int32_t at = guid_hash_[GuidHash(g)]; at != -1;
         at = static_cast<int32_t>(Get32(seg, static_cast<size_t>(at) + 20))) {
      if (Guid::FromBytes(std::string_view(seg).substr(static_cast<size_t>(at), 16)) == g)
        return at;
    }
    return -1;
  }

  // An entry holds the owner reference, the previous bucket head, then a word packing the length,
  // a type-name flag and the full 16-bit hash; the padded text follows. Names are never
  // deduplicated, and each call counts toward the header's name totals. Example: "A" hashes to
  // 4184 and goes into bucket 88.
  int32_t AddName(const std::string& name, int32_t href, bool type_name) {
    uint16_t hash = TypeLibNameHash(name);
    std::string& seg = seg_[kSegName];
    int32_t offset = static_cast<int32_t>(seg.size());
    Append32(seg, static_cast<uint32_t>(href));
    Append32(seg, static_cast<uint32_t>(name_hash_[hash & 0x7F]));
    Append32(seg, static_cast<uint32_t>(name.size()) | (type_name ? 0x3800u : 0u) |
                      (uint32_t{hash} << 16));
    seg += name;
    detail::PadTo(seg, 4, 'W');
    name_hash_[hash & 0x7F] = offset;
    ++name_count_;
    name_chars_ += static_cast<uint32_t>(name.size());
    return offset;
  }

  int32_t AddString(const std::string& text) {
    std::string& seg = seg_[kSegString];
    int32_t offset = static_cast<int32_t>(seg.size());
    detail::Append16(seg, static_cast<uint16_t>(text.size()));  // checked by Run
    seg += text;
    while (seg.size() - static_cast<size_t>(offset) < 8) seg.push_back('W');
    detail::PadTo(seg, 4, 'W');
    return offset;
  }

  // The import of a type of stdole2.tlb, identified by its GUID.
  int32_t ImportRef(const Guid& g) {
    // One import record per GUID, cached by its text form.
    auto found = imports_.find(g.ToString());
    if (found != imports_.end()) return found->second;
    // The first import also writes the single import-file entry, reusing the stdole2 GUID entry if
    // one is already in the table.
    if (import_file_ == -1) {
      int32_t lib_guid = FindGuid(kStdOle2);
      if (lib_guid == -1) lib_guid = AddGuid(kStdOle2, 2);
      std::string& files = seg_[kSegImportFiles];
      import_file_ = static_cast<int32_t>(files.size());
      Append32(files, static_cast<uint32_t>(lib_guid));
      Append32(files, lib_.lcid);
      Append32(files, 2);  // version 2.0
      const std::string name = "stdole2.tlb";
      detail::Append16(files, static_cast<uint16_t>((name.size() << 2) | 1));
      files += name;
      detail::PadTo(files, 4, 'W');
    }
    int32_t guid = FindGuid(g);
    std::string& info = seg_[kSegImportInfo];
    int32_t offset = static_cast<int32_t>(info.size());
    // An imported GUID's entry names its import record (offset + 1) as its owner.
    if (guid == -1) guid = AddGuid(g, offset + 1);
    Append32(info, (static_cast<uint32_t>(TypeKind::kInterface) << 24) | kImpInfoOffsetIsGuid |
                       import_count_++);
    Append32(info, static_cast<uint32_t>(import_file_));
    Append32(info, static_cast<uint32_t>(guid));
    // Record offsets are multiples of 12, hence of 4. Setting bit 0 marks the reference external
    // for Reader, which masks the low bits off again: the record at 12 is referenced as 13.
    imports_[g.ToString()] = offset | 1;
    return offset | 1;
  }

  // Errors go to ref_error_ because the result can carry only the reference. Local types are found
  // by uppercased name, external ones only by GUID.
  std::optional<int32_t> RefFor(const TypeRef& ref, const std::map<std::string, size_t>& index) {
    if (ref.external) {
      if (ref.guid.IsNull()) {
        ref_error_ = "external type reference without a GUID";
        return std::nullopt;
      }
      return ImportRef(ref.guid);
    }
    auto it = index.find(Upper(ref.name));
    if (it == index.end()) {
      ref_error_ = "reference to unknown type \"" + ref.name + "\"";
      return std::nullopt;
    }
    return static_cast<int32_t>(it->second * kTypeInfoSize);
  }

  // Virtual table slots and ancestor count of interface `i`, whose members
  // are not modelled: only the known bases contribute.
  std::pair<uint32_t, uint32_t> VtableOf(size_t i, const std::map<std::string, size_t>& index,
                                         int depth) {
    const TypeDescription& t = lib_.types[i];
    // The depth cap stops base chains that loop back, which then count zero slots.
    if (t.implemented.empty() || depth > 64) return {0, 0};
    const TypeRef& base = t.implemented[0];
    if (base.external) {
      // Known external bases fix the counts; any other external base adds one parent and no slots.
      if (base.guid == kIidIDispatch) return {7, 2};
      if (base.guid == kIidIUnknown) return {3, 1};
      return {0, 1};
    }
    auto it = index.find(Upper(base.name));
    if (it == index.end()) return {0, 1};
    const TypeDescription& b = lib_.types[it->second];
    // Slots come from the chain below, but a local base carrying the IUnknown or IDispatch IID
    // sets them outright. Example: B based on local A, itself based on external IUnknown: A gives
    // {3,1}, so B gets {3,2}.
    auto [slots, parents] = VtableOf(it->second, index, depth + 1);
    if (b.guid == kIidIUnknown) slots = 3;
    if (b.guid == kIidIDispatch) slots = 7;
    return {slots, parents + 1};
  }

  const TypeLibrary& lib_;
  uint32_t ptr_ = 4;
  std::string seg_[kSegmentCount];
  std::vector<int32_t> guid_hash_;
  std::vector<int32_t> name_hash_;
  uint32_t name_count_ = 0;
  uint32_t name_chars_ = 0;
  uint32_t import_count_ = 0;
  int32_t import_file_ = -1;
  std::map<std::string, int32_t> imports_;
  std::string ref_error_;
};

}  // namespace

// ASCII letters are folded to upper case before W and Y are replaced, so w, W and v hash alike,
// and the sum is reduced modulo 65599. Example: for "A", 37 * 0x0DEADBEE + 65 wraps to 49400231,
// whose remainder is 4184.
uint16_t TypeLibNameHash(std::string_view name) {
  // LHashValOfNameSys folds case and, in the Latin table, maps W and Y onto
  // the codes of V and U.
  uint32_t value = 0x0DEADBEE;
  for (char ch : name) {
    auto c = static_cast<uint8_t>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    if (c == 'W')
      c = 'V';
    else if (c == 'Y')
      c = 'U';
    value = 37 * value + c;
  }
  return static_cast<uint16_t>((value % 65599) & 0xFFFF);
}

// out is reset first, so a header failure leaves an empty library while later errors leave what
// was read.
Status ParseTypeLib(std::string_view bytes, TypeLibrary* out) {
  *out = TypeLibrary{};
  return Reader(bytes).Run(out);
}

Status ReadModuleTypeLib(const PeImage& image, TypeLibrary* out) {
  *out = TypeLibrary{};
  // Prefers the TYPELIB resource with id 1, then falls back to a lookup by type alone.
  auto res = image.FindResource(ResourceId::Name("TYPELIB"), ResourceId::Id(1));
  if (!res) res = image.FindResource(ResourceId::Name("TYPELIB"));
  if (!res) return Status::Error("the module has no type library");
  Status s = ParseTypeLib(res->data, out);
  // The partial library stays in out even though the message is rewrapped.
  if (!s) return Status::Error("type library of the module: " + s.message());
  return s;
}

Status BuildTypeLib(const TypeLibrary& lib, std::string* out) {
  // out is cleared first and filled only on success.
  out->clear();
  std::string bytes;
  Status s = Writer(lib).Run(&bytes);
  if (s) *out = std::move(bytes);
  return s;
}

}  // namespace quorvane::pe
