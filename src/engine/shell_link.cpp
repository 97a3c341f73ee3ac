/*
 * Turns the bytes of a shell link into the paths it names, then into normalized drive paths.
 * Reader gives little-endian reads that callers guard with Has. ParseShellLink walks the sections
 * in file order: header, ID list, link info, string data, extra blocks. Each section's offset is
 * the sum of the sizes before it, so a bad size ends the walk. ShellLinkTargets joins the local,
 * relative and environment targets, passes each through NormalizeDrivePath (after Expand for the
 * environment one) and drops repeats, ignoring case.
 */
#include "engine/shell_link.h"

#include <cctype>
#include <cstdint>

#include "platform/platform.h"
#include "support/text.h"

namespace quorvane {

namespace {

// The header's first field must equal this size, and the first optional section starts right after
// it.
constexpr uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bits of the header flags at offset 20; each set bit means its section is present, and sections
// appear in the order ParseShellLink reads them.
enum : uint32_t {
  kHasLinkTargetIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};
// Bit in the link info's own flags; without it the base path offsets are not read.
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kEnvironmentBlock = 0xA0000001;
constexpr uint32_t kEnvironmentBlockSize = 0x314;
// Extra data blocks read before giving up on a damaged tail.
constexpr int kMaxExtraBlocks = 64;

// U16 and U32 do no bounds checks of their own, so every read must follow a Has call covering it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Written as size <= size() - at so that a huge size from the file cannot wrap around; with at =
  // 10 and size = SIZE_MAX the check fails instead of overflowing.
  bool Has(std::size_t at, std::size_t size) const { return at <= bytes_.size() && size <= bytes_.size() - at; }
  uint16_t U16(std::size_t at) const {
    return static_cast<uint16_t>(Byte(at) | (Byte(at + 1) << 8));
  }
  uint32_t U32(std::size_t at) const {
    return static_cast<uint32_t>(Byte(at)) | (static_cast<uint32_t>(Byte(at + 1)) << 8) |
           (static_cast<uint32_t>(Byte(at + 2)) << 16) | (static_cast<uint32_t>(Byte(at + 3)) << 24);
  }
  std::string_view View(std::size_t at, std::size_t size) const { return bytes_.substr(at, size); }

 private:
  uint32_t Byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  std::string_view bytes_;
};

// Single-byte text in the link's code page: ASCII is kept, anything else
// becomes U+FFFD, since the code page is not known here.
std::string FromAnsi(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

std::string FromUtf16(std::string_view text) {
  // An odd final byte is dropped: 5 bytes give two UTF-16 code units.
  return platform::Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size() & ~std::size_t{1});
}

// A NUL-terminated string inside [begin, end) of the bytes.
std::string_view TerminatedAnsi(std::string_view region, std::size_t at) {
  if (at >= region.size()) return {};
  // With no NUL before the region's end the result is empty, so an unterminated string counts as
  // absent.
  const std::size_t nul = region.find('\0', at);
  return nul == std::string_view::npos ? std::string_view() : region.substr(at, nul - at);
}

std::string_view TerminatedUtf16(std::string_view region, std::size_t at) {
  // Code units are paired from `at`, and a terminator is only seen on those pairs; none found
  // means empty.
  for (std::size_t i = at; i + 1 < region.size(); i += 2) {
    if (region[i] == '\0' && region[i + 1] == '\0') return region.substr(at, i - at);
  }
  return {};
}

// The link info's local path: base path plus common suffix, Unicode forms
// preferred when the header carries them.
std::string LocalTarget(std::string_view info) {
  Reader r(info);
  // 0x1C covers the fields read below, the last being the suffix offset at 24..27.
  if (!r.Has(0, 0x1C)) return {};
  const uint32_t header = r.U32(4);
  const uint32_t flags = r.U32(8);
  if (!(flags & kVolumeIdAndLocalBasePath)) return {};
  const uint32_t base = r.U32(16);
  const uint32_t suffix = r.U32(24);
  // The Unicode offsets at 28 and 32 exist only when the header size reaches 0x24 (32 + 4). An
  // empty Unicode base falls back to the single-byte form.
  if (header >= 0x24 && r.Has(0, 0x24)) {
    const uint32_t base_w = r.U32(28);
    const uint32_t suffix_w = r.U32(32);
    std::string_view b = TerminatedUtf16(info, base_w);
    if (!b.empty()) return FromUtf16(b) + FromUtf16(TerminatedUtf16(info, suffix_w));
  }
  std::string_view b = TerminatedAnsi(info, base);
  if (b.empty()) return {};
  return FromAnsi(b) + FromAnsi(TerminatedAnsi(info, suffix));
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

// "C:\a\.\b\..\c" -> "C:\a\c"; empty when it climbs above the drive or holds
// characters no path holds.
std::string NormalizeDrivePath(std::string_view path) {
  if (!IsDrivePath(path)) return {};
  std::vector<std::string_view> parts;
  std::size_t at = 3;
  // Using <= lets the part after the last separator be read; `at` then becomes size + 1 and the
  // loop ends. For "C:\a\" the trailing part is empty and skipped.
  while (at <= path.size()) {
    std::size_t end = path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      // "C:\..\x" climbs above the drive and yields empty.
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      for (char c : part) {
        if (static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|') {
          return {};
        }
      }
      parts.push_back(part);
    }
    at = end + 1;
  }
  // The drive letter keeps its case, and separators all become backslashes. "C:\." has no parts
  // and gives "C:\".
  std::string out(path.substr(0, 2));
  if (parts.empty()) return out + "\\";
  for (std::string_view part : parts) {
    out += '\\';
    out += part;
  }
  return out;
}

// Replaces each %NAME% with the value of the first matching "NAME=value" line; values are not
// expanded again. "%ProgramFiles%\a.exe" with "ProgramFiles=C:\P" gives "C:\P\a.exe". An unclosed
// % or an unknown name clears the result and sets *ok false.
std::string Expand(std::string_view text, const std::vector<std::string>& environment, bool* ok) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('%', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      *ok = false;
      return {};
    }
    out.append(text.substr(at, open - at));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    bool found = false;
    for (const std::string& line : environment) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, eq), name)) {
        out.append(line, eq + 1, std::string::npos);
        found = true;
        break;
      }
    }
    if (!found) {
      *ok = false;
      return {};
    }
    at = close + 1;
  }
  *ok = true;
  return out;
}

}  // namespace

std::optional<ShellLinkPaths> ParseShellLink(std::string_view bytes) {
  // The size cap is checked before any byte is read.
  if (bytes.size() > kMaxShellLinkBytes) return std::nullopt;
  Reader r(bytes);
  if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize ||
      bytes.substr(4, 16) != std::string_view(reinterpret_cast<const char*>(kLinkClsid), 16)) {
    return std::nullopt;
  }
  const uint32_t flags = r.U32(20);
  ShellLinkPaths out;
  std::size_t at = kHeaderSize;
  if (flags & kHasLinkTargetIdList) {
    // The ID list is skipped as a whole by its 16-bit size; its contents are not read.
    if (!r.Has(at, 2)) return std::nullopt;
    const std::size_t size = r.U16(at);
    if (!r.Has(at + 2, size)) return std::nullopt;
    at += 2 + size;
  }
  if (flags & kHasLinkInfo) {
    if (!r.Has(at, 4)) return std::nullopt;
    const std::size_t size = r.U32(at);
    // The size includes its own 4 bytes, so a value below 4 is rejected.
    if (size < 4 || !r.Has(at, size)) return std::nullopt;
    out.local_target = LocalTarget(r.View(at, size));
    at += size;
  }
  const bool unicode = flags & kIsUnicode;
  // The name is read only to advance past it, so it has a null field. Counts are in characters:
  // Unicode count 10 spans 20 bytes.
  for (auto [flag, field] : {std::pair{kHasName, static_cast<std::string*>(nullptr)},
                             std::pair{kHasRelativePath, &out.relative_path},
                             std::pair{kHasWorkingDir, &out.working_dir},
                             std::pair{kHasArguments, &out.arguments},
                             std::pair{kHasIconLocation, &out.icon_location}}) {
    if (!(flags & flag)) continue;
    // From here on, damage returns the fields parsed so far instead of nullopt.
    if (!r.Has(at, 2)) return out;
    const std::size_t count = r.U16(at);
    const std::size_t size = unicode ? count * 2 : count;
    if (!r.Has(at + 2, size)) return out;
    if (field) *field = unicode ? FromUtf16(r.View(at + 2, size)) : FromAnsi(r.View(at + 2, size));
    at += 2 + size;
  }
  // Each block starts with a 4-byte size and a 4-byte signature. A size below 8, a zero terminator
  // included, ends the loop, since it would not advance.
  for (int block = 0; block < kMaxExtraBlocks && r.Has(at, 8); ++block) {
    const std::size_t size = r.U32(at);
    if (size < 8 || !r.Has(at, size)) break;
    // The exact size, 0x314 = 8 + 260 + 520, keeps both views below inside the block already
    // checked by Has.
    if (r.U32(at + 4) == kEnvironmentBlock && size == kEnvironmentBlockSize) {
      std::string_view unicode_target = TerminatedUtf16(r.View(at + 268, 520), 0);
      out.environment_target = !unicode_target.empty() ? FromUtf16(unicode_target)
                                                       : FromAnsi(TerminatedAnsi(r.View(at + 8, 260), 0));
    }
    at += size;
  }
  return out;
}

std::vector<std::string> ShellLinkTargets(const ShellLinkPaths& link, std::string_view link_folder,
                                          const std::vector<std::string>& environment) {
  std::vector<std::string> out;
  // Paths that fail normalization are dropped, and the first spelling of a case-insensitive
  // duplicate is kept.
  auto add = [&](std::string path) {
    path = NormalizeDrivePath(path);
    if (path.empty()) return;
    for (const std::string& seen : out) {
      if (EqualsNoCase(seen, path)) return;
    }
    out.push_back(std::move(path));
  };
  add(link.local_target);
  if (!link.relative_path.empty()) {
    if (IsDrivePath(link.relative_path)) {
      add(link.relative_path);
    } else if (IsDrivePath(link_folder) && link.relative_path.find(':') == std::string::npos &&
               link.relative_path[0] != '\\' && link.relative_path[0] != '/') {
      add(std::string(link_folder) + "\\" + link.relative_path);
    }
  }
  if (!link.environment_target.empty()) {
    bool ok = false;
    std::string expanded = Expand(link.environment_target, environment, &ok);
    // A failed expansion drops the environment target entirely.
    if (ok) add(std::move(expanded));
  }
  return out;
}

}  // namespace quorvane
