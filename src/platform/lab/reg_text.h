#pragma once
// The text form of registry hives used by the lab: the "Windows Registry
// Editor Version 5.00" format of regedit exports. Files are read as UTF-16LE
// with a byte order mark or as UTF-8, and written as UTF-8 with CR LF.
//
// The lab adds one thing regedit ignores: a comment ";LastWrite=<UTC time>"
// before a key sets that key's last-write time, and the same comment before
// the first key sets the default of the file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quorvane::platform::lab {

struct RegTextValue {
  std::string name;  // "" for the default value (@)
  bool remove = false;  // "name"=-
  RegValue value;
  int line = 0;
};

struct RegTextKey {
  std::string path;  // full path, "HKEY_LOCAL_MACHINE\SOFTWARE\..."
  bool remove = false;  // [-path]
  std::optional<FileTime> last_write;
  std::vector<RegTextValue> values;
  int line = 0;
};

struct RegText {
  std::optional<FileTime> default_last_write;
  std::vector<RegTextKey> keys;
};

struct RegTextError {
  int line = 0;
  std::string message;
};

// Parses a whole file's bytes. On failure `error` names the first bad line.
bool ParseRegText(std::string_view bytes, RegText* out, RegTextError* error);

// Parses the data part of a value line (after '='): a quoted string,
// dword:, hex:, hex(N):. Continuations must already be joined.
bool ParseRegValueData(std::string_view text, RegValue* out, std::string* error);

// The data part as regedit writes it: "text" for a plain REG_SZ, dword:
// for REG_DWORD, hex: for REG_BINARY, hex(N): otherwise. `wrap` breaks long
// hex data into continuation lines as regedit does.
std::string FormatRegValueData(const RegValue& value, size_t name_length, bool wrap);

// Quotes a value name with \\ and \" escapes.
std::string QuoteRegString(std::string_view text);

// "2024-01-02T03:04:05Z" (with ".fffffff" when the time has a fraction).
std::string FormatFileTime(FileTime time);
std::optional<FileTime> ParseFileTime(std::string_view text);

// Builds a .reg file key by key.
class RegTextWriter {
 public:
  explicit RegTextWriter(std::optional<FileTime> default_last_write);
  void Key(std::string_view path, std::optional<FileTime> last_write);
  void Value(std::string_view name, const RegValue& value);
  std::string Finish();

 private:
  std::string out_;
  std::optional<FileTime> default_;
  bool first_key_ = true;
};

}  // namespace quorvane::platform::lab
