#pragma once
// Safe reader of Windows PE images (PE32 and PE32+) from their bytes: headers,
// sections, exports, the resource tree and the version resource.
//
// Every offset, count and size in the image is treated as hostile: reads are
// bounds-checked, loops are bounded by the image size, and a damaged image
// gives a clear error (with whatever could be read before the damage) rather
// than a crash, an overread or a hang.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/status.h"

namespace quorvane::pe {

// IMAGE_FILE_HEADER.Machine values this program meets.
enum class Machine : uint16_t {
  kUnknown = 0,
  kI386 = 0x014C,
  kIa64 = 0x0200,
  kAmd64 = 0x8664,
  kArm = 0x01C4,
  kArm64 = 0xAA64,
};

// Data directory indexes.
enum DirectoryIndex : int {
  kDirExport = 0,
  kDirImport = 1,
  kDirResource = 2,
  kDirException = 3,
  kDirSecurity = 4,
  kDirBaseReloc = 5,
  kDirDebug = 6,
  kDirCount = 16,
};

// Well-known resource types (RT_*).
inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtString = 6;
inline constexpr uint16_t kRtVersion = 16;
inline constexpr uint16_t kRtManifest = 24;

inline constexpr uint16_t kSubsystemWindowsGui = 2;
inline constexpr uint16_t kSubsystemWindowsCui = 3;

struct Section {
  std::string name;  // up to 8 characters, NULs removed
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Export {
  std::string name;      // empty for an export by ordinal only
  uint16_t ordinal = 0;  // biased by the directory's ordinal base
  uint32_t rva = 0;
  std::string forwarder;  // "OTHER.Function" when the export is forwarded
};

struct ExportTable {
  std::string module_name;  // the name the image gives itself
  std::vector<Export> exports;
};

// A resource type or name: a number or a string (names are upper case in
// images made by resource compilers; lookups ignore ASCII case).
struct ResourceId {
  uint16_t id = 0;
  std::string name;  // UTF-8; non-empty for a named entry

  static ResourceId Id(uint16_t id) { return ResourceId{id, {}}; }
  static ResourceId Name(std::string name) { return ResourceId{0, std::move(name)}; }
  bool is_named() const { return !name.empty(); }
  bool Matches(const ResourceId& other) const;
  // "#16" for numbers, the name otherwise.
  std::string ToString() const;
  friend bool operator==(const ResourceId&, const ResourceId&) = default;
};

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  uint32_t codepage = 0;
  uint32_t data_rva = 0;
  // The resource's bytes inside the image; `image_bytes` keeps them alive as
  // long as this Resource (or a copy) lives.
  std::string_view data;
  std::shared_ptr<const std::string> image_bytes;
};

// VS_FIXEDFILEINFO.
struct FixedFileInfo {
  std::array<uint16_t, 4> file_version{};  // major, minor, release, build
  std::array<uint16_t, 4> product_version{};
  uint32_t flags_mask = 0x3F;
  uint32_t flags = 0;
  uint32_t os = 0x00040004;  // VOS_NT_WINDOWS32
  uint32_t type = 2;         // VFT_DLL
  uint32_t subtype = 0;
  uint64_t date = 0;

  friend bool operator==(const FixedFileInfo&, const FixedFileInfo&) = default;
};

struct VersionStringTable {
  std::string key;                                           // language and code page, "040904B0"
  std::vector<std::pair<std::string, std::string>> strings;  // in file order

  friend bool operator==(const VersionStringTable&, const VersionStringTable&) = default;
};

struct VersionTranslation {
  uint16_t language = 0x0409;
  uint16_t codepage = 1200;

  friend bool operator==(const VersionTranslation&, const VersionTranslation&) = default;
};

// VS_VERSIONINFO: the fixed block, the string tables and the translations.
struct VersionInfo {
  std::optional<FixedFileInfo> fixed;
  std::vector<VersionStringTable> string_tables;
  std::vector<VersionTranslation> translations;

  // The string `key` (ASCII case ignored) of the table of the first
  // translation, else of the first table that has it.
  std::optional<std::string> GetString(std::string_view key) const;
  // "major.minor.release.build" from the fixed block; empty without one.
  std::string FileVersionText() const;
  std::string ProductVersionText() const;

  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// Parses the bytes of an RT_VERSION resource. Damage after the fixed block
// leaves the parts read so far in `out` and returns an error.
Status ParseVersionInfo(std::string_view bytes, VersionInfo* out);

// Formats four version parts as "a.b.c.d".
std::string FormatVersion(const std::array<uint16_t, 4>& parts);

class PeImage {
 public:
  // Validates the DOS, PE and optional headers and the section table.
  static Status Parse(std::string bytes, PeImage* out);
  static Status Load(const std::filesystem::path& path, PeImage* out);

  Machine machine() const { return machine_; }
  bool is_pe32_plus() const { return pe32_plus_; }
  bool is_64bit() const { return pe32_plus_; }
  bool is_dll() const { return (characteristics_ & 0x2000) != 0; }
  uint16_t characteristics() const { return characteristics_; }
  uint16_t subsystem() const { return subsystem_; }
  uint16_t dll_characteristics() const { return dll_characteristics_; }
  uint32_t entry_point_rva() const { return entry_point_; }
  uint64_t image_base() const { return image_base_; }
  uint32_t size_of_image() const { return size_of_image_; }
  uint32_t size_of_headers() const { return size_of_headers_; }
  uint32_t timestamp() const { return timestamp_; }
  uint32_t checksum() const { return checksum_; }
  const std::vector<Section>& sections() const { return sections_; }
  // A directory the header does not declare reads as empty.
  DataDirectory directory(int index) const;
  std::string_view bytes() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }

  // File offset of `size` bytes at `rva`, when all of them are backed by the
  // file (headers or one section's raw data).
  std::optional<uint32_t> RvaToOffset(uint32_t rva, uint32_t size = 1) const;
  std::optional<std::string_view> ReadRva(uint32_t rva, uint32_t size) const;
  // Every file-backed byte from `rva` to the end of its section (or headers).
  std::string_view ViewFromRva(uint32_t rva) const;

  // An image without an export directory has an empty table and Ok.
  Status ReadExports(ExportTable* out) const;
  bool HasExport(std::string_view name) const;

  // All leaves of the type/name/language tree in file order. An image
  // without resources gives an empty list and Ok.
  Status ReadResources(std::vector<Resource>* out) const;
  // The first resource of `type` (and `name`, when given).
  std::optional<Resource> FindResource(const ResourceId& type,
                                       const std::optional<ResourceId>& name = std::nullopt) const;
  // The first RT_VERSION resource, parsed. Error when there is none.
  Status ReadVersionInfo(VersionInfo* out) const;

  // The image checksum as the loader and the link tools compute it.
  uint32_t ComputeChecksum() const;

 private:
  std::shared_ptr<const std::string> bytes_;
  Machine machine_ = Machine::kUnknown;
  bool pe32_plus_ = false;
  uint16_t characteristics_ = 0;
  uint16_t subsystem_ = 0;
  uint16_t dll_characteristics_ = 0;
  uint32_t entry_point_ = 0;
  uint64_t image_base_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t checksum_ = 0;
  uint32_t checksum_offset_ = 0;
  std::vector<Section> sections_;
  std::vector<DataDirectory> directories_;
};

// The checksum of a whole image file whose checksum field is at
// `checksum_offset` (that field counts as zero).
uint32_t ComputePeChecksum(std::string_view image, uint32_t checksum_offset);

}  // namespace quorvane::pe
