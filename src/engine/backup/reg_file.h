#pragma once
// Registry export files as regedit writes and imports them
// ("Windows Registry Editor Version 5.00", UTF-16LE with a byte order mark,
// CRLF line ends). Strings are written as quoted text when they read back to
// the same bytes; every other value (and a string that would not) in its
// hex(n) form, so that reading a file back gives every value's exact type and
// data.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/status.h"

namespace quorvane::backup {

struct RegFileValue {
  std::string name;  // "" is the default value ("@")
  platform::RegValue value;
  bool operator==(const RegFileValue&) const = default;
};

// One "[key]" block and its values, in file order.
struct RegKeyBlock {
  std::string path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Acme"
  std::vector<RegFileValue> values;
  bool operator==(const RegKeyBlock&) const = default;
};

struct RegFile {
  std::vector<RegKeyBlock> blocks;
};

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// The blocks as UTF-8 text with CRLF line ends, each block preceded by an
// empty line; no header. Fails for a name regedit could not read back (a key
// or value name holding a line break or a zero character, a key name with a
// leading '-' or an empty part).
Status FormatRegBlocks(const std::vector<RegKeyBlock>& blocks, std::string* utf8);
// A whole file: byte order mark, header, blocks, in UTF-16LE.
Status EncodeRegFile(const std::vector<RegKeyBlock>& blocks, std::string* bytes);
// UTF-8 text to UTF-16LE bytes (no byte order mark).
std::string ToUtf16Le(std::string_view utf8);

// Reads a file as regedit would: UTF-16LE with its byte order mark (or UTF-8),
// the version 5.00 header, comments (';'), continuation lines. Fails with
// the line of the first thing it cannot read. Deletion entries ("[-key]",
// "=-") are refused: a backup never holds them.
Status ParseRegFile(std::string_view bytes, RegFile* out);

}  // namespace quorvane::backup
