/*
 * Turns registry key blocks into regedit text and reads that text back into blocks.
 * FormatRegBlocks writes each block as a bracketed key line followed by its values. A string value
 * is quoted only when the quoted text reads back to the same bytes, a four-byte dword is written
 * as "dword:", and anything else is written as comma-separated hex that wraps near 80 columns.
 * EncodeRegFile adds the kRegFileHeader line and encodes the whole text as UTF-16LE behind an FF
 * FE mark. ParseRegFile accepts that form or UTF-8, and returns an error on deletion entries and
 * malformed lines instead of skipping them.
 */
#include "engine/backup/reg_file.h"

#include <cstdio>

namespace quorvane::backup {

namespace {

constexpr size_t kWrapColumn = 77;  // regedit keeps hex lines within 80 columns

// The explicit length 3 puts the zero character in the set; the plain literal would end at it.
bool HasLineBreakOrZero(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Only backslash and quote are escaped, the same two characters ParseQuoted unescapes, so the two
// stay in step.
void AppendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
}

// The string a REG_SZ holds when writing it as quoted text reads back to the
// very same bytes: one terminating zero, no other zero, no control character,
// well-formed UTF-16.
bool QuotableString(const platform::RegValue& v, std::string* text) {
  if (v.type != win::REG_SZ) return false;
  const auto& d = v.data;
  // The data must have an even length and end in one zero UTF-16 unit; "A" is stored as 41 00 00
  // 00.
  if (d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) {
    return false;
  }
  // The loop stops before the terminator, so an embedded zero or any unit below 0x20 (tab, line
  // break) sends the value to the hex form.
  for (size_t i = 0; i + 2 < d.size(); i += 2) {
    uint16_t unit = static_cast<uint16_t>(d[i] | (d[i + 1] << 8));
    if (unit < 0x20) return false;
  }
  // The UTF-8 text is quoted only when converting it back gives exactly the original bytes; any
  // sequence the conversions would change stays hex.
  std::string utf8 = platform::Utf16LeToUtf8(d.data(), d.size() - 2);
  std::vector<uint8_t> back = platform::Utf8ToUtf16Le(utf8);
  back.push_back(0);
  back.push_back(0);
  if (back != d) return false;
  *text = std::move(utf8);
  return true;
}

// line_start is where the current output line began, so the "name=hex:" prefix counts toward the
// first line's width.
void AppendHexData(std::string& out, size_t line_start, const std::vector<uint8_t>& data) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
    if (i + 1 < data.size()) {
      out += ',';
      // A wrap follows only a comma, never the last byte. line_start is set two characters back so
      // the two indent spaces count toward the next line.
      if (out.size() - line_start >= kWrapColumn) {
        out += "\\\r\n  ";
        line_start = out.size() - 2;
      }
    }
  }
}

Status FormatValue(const RegFileValue& v, std::string& out) {
  if (HasLineBreakOrZero(v.name)) {
    return Status::Error("the value name \"" + v.name + "\" holds a line break or a zero character");
  }
  // Recorded before the name so that the hex wrapping measures the whole first line.
  size_t line_start = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    out += '"';
    AppendEscaped(out, v.name);
    out += '"';
  }
  out += '=';
  std::string text;
  if (QuotableString(v.value, &text)) {
    out += '"';
    AppendEscaped(out, text);
    out += '"';
  } else if (v.value.type == win::REG_DWORD && v.value.data.size() == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", *v.value.AsDword());
    out += buf;
  } else {
    // Any type other than REG_BINARY writes its number in hex inside the parentheses: type 7 gives
    // "hex(7):" and type 32 gives "hex(20):".
    if (v.value.type == win::REG_BINARY) {
      out += "hex:";
    } else {
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%x):", v.value.type);
      out += buf;
    }
    AppendHexData(out, line_start, v.value.data);
  }
  out += "\r\n";
  return Status::Ok();
}

// Used both when writing and when reading. A leading '-' would read back as a deletion entry, and
// a leading, trailing or doubled backslash leaves an empty part, e.g. "HKEY_USERS\" is refused.
Status CheckKeyPath(std::string_view path) {
  if (path.empty() || path.front() == '-' || HasLineBreakOrZero(path)) {
    return Status::Error("the key \"" + std::string(path) + "\" cannot be written to a registry file");
  }
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty()) {
      return Status::Error("the key \"" + std::string(path) + "\" has an empty part");
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Status::Ok();
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each byte is exactly two hex digits, with commas between bytes and spaces or tabs around them:
// "0a, ff" gives {0x0a, 0xff}. Empty text gives no bytes, and a trailing comma as in "0a," fails.
bool ParseHexBytes(std::string_view s, std::vector<uint8_t>* out) {
  out->clear();
  s = TrimLeft(TrimRight(s));
  if (s.empty()) return true;
  size_t i = 0;
  while (true) {
    s = TrimLeft(s.substr(i));
    i = 0;
    if (s.size() < 2) return false;
    int hi = HexDigit(s[0]), lo = HexDigit(s[1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    s = TrimLeft(s.substr(2));
    if (s.empty()) return true;
    if (s.front() != ',') return false;
    i = 1;
  }
}

// Reads a quoted string at the start of `s` (after its opening quote);
// `rest` gets what follows the closing quote.
bool ParseQuoted(std::string_view s, std::string* text, std::string_view* rest) {
  if (s.empty() || s.front() != '"') return false;
  text->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      *text += s[++i];
    } else if (c == '"') {
      *rest = s.substr(i + 1);
      return true;
    } else {
      *text += c;
    }
  }
  return false;
}

// FF FE means UTF-16LE, and an odd trailing byte is dropped by the mask. A UTF-8 mark is stripped,
// and anything else is taken as UTF-8 as it stands.
std::string DecodeBytes(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return platform::Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2,
                                   (bytes.size() - 2) & ~size_t{1});
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

bool IsHexData(std::string_view data) {
  return data.substr(0, 4) == "hex:" || data.substr(0, 4) == "hex(";
}

}  // namespace

// A CRLF before each key line leaves a blank line between blocks. The first bad path or value name
// returns its error, and *utf8 is left untouched.
Status FormatRegBlocks(const std::vector<RegKeyBlock>& blocks, std::string* utf8) {
  std::string out;
  for (const auto& block : blocks) {
    if (Status s = CheckKeyPath(block.path); !s) return s;
    out += "\r\n[";
    out += block.path;
    out += "]\r\n";
    for (const auto& v : block.values) {
      if (Status s = FormatValue(v, out); !s) return s;
    }
  }
  *utf8 = std::move(out);
  return Status::Ok();
}

std::string ToUtf16Le(std::string_view utf8) {
  std::vector<uint8_t> w = platform::Utf8ToUtf16Le(utf8);
  return std::string(w.begin(), w.end());
}

// The body begins with CRLF, so one blank line follows the header line; the text ends with a
// further CRLF.
Status EncodeRegFile(const std::vector<RegKeyBlock>& blocks, std::string* bytes) {
  std::string body;
  if (Status s = FormatRegBlocks(blocks, &body); !s) return s;
  std::string text = std::string(kRegFileHeader) + "\r\n" + body + "\r\n";
  *bytes = "\xFF\xFE" + ToUtf16Le(text);
  return Status::Ok();
}

Status ParseRegFile(std::string_view bytes, RegFile* out) {
  std::string text = DecodeBytes(bytes);
  RegFile file;
  bool header_seen = false;
  size_t pos = 0;
  int line_no = 0;
  auto error = [&](int line, const std::string& what) {
    return Status::Error("registry file line " + std::to_string(line) + ": " + what);
  };
  auto next_line = [&](std::string_view* line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view l(text.data() + pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    pos = end + 1;
    ++line_no;
    *line = l;
    return true;
  };
  std::string_view raw;
  while (next_line(&raw)) {
    int start_line = line_no;
    std::string_view line = TrimRight(raw);
    if (!header_seen) {
      if (TrimLeft(line).empty()) continue;
      // Only blank lines may come before the header; the first other line must equal it exactly,
      // apart from surrounding spaces.
      if (TrimLeft(line) != kRegFileHeader) return error(start_line, "not a version 5.00 registry file");
      header_seen = true;
      continue;
    }
    std::string_view t = TrimLeft(line);
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      // The last ']' closes the key, so a path may contain ']', and whatever follows that last ']'
      // is ignored.
      size_t close = t.rfind(']');
      if (close == std::string_view::npos || close == 0) return error(start_line, "a key line without ']'");
      std::string path(t.substr(1, close - 1));
      // A "[-key]" deletion entry is an error rather than an entry that is skipped.
      if (!path.empty() && path.front() == '-') return error(start_line, "a key deletion entry");
      if (Status s = CheckKeyPath(path); !s) return error(start_line, s.message());
      file.blocks.push_back(RegKeyBlock{std::move(path), {}});
      continue;
    }
    if (file.blocks.empty()) return error(start_line, "a value before the first key");
    RegFileValue value;
    std::string_view rest;
    if (t.front() == '@') {
      rest = t.substr(1);
    } else if (!ParseQuoted(t, &value.name, &rest)) {
      return error(start_line, "a value name that does not end");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return error(start_line, "'=' expected after the value name");
    std::string data(TrimLeft(rest.substr(1)));
    if (IsHexData(data)) {
      // Only hex data continues across lines: a trailing backslash is dropped and the next line,
      // trimmed, is appended. Errors still report the value's first line.
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        std::string_view more;
        if (!next_line(&more)) return error(start_line, "the file ends inside a continued line");
        data += TrimLeft(TrimRight(more));
      }
    }
    std::string_view d = data;
    if (d.empty()) return error(start_line, "a value without data");
    if (d.front() == '"') {
      std::string s;
      std::string_view after;
      if (!ParseQuoted(d, &s, &after) || !TrimLeft(after).empty()) {
        return error(start_line, "a string value that does not end");
      }
      value.value = platform::RegValue::String(s);
    } else if (d.substr(0, 6) == "dword:") {
      std::string_view digits = d.substr(6);
      // At most eight digits, so the value cannot overflow 32 bits; "dword:ff" reads as 255.
      if (digits.empty() || digits.size() > 8) return error(start_line, "a dword needs 1 to 8 hex digits");
      uint32_t n = 0;
      for (char c : digits) {
        int h = HexDigit(c);
        if (h < 0) return error(start_line, "a dword needs 1 to 8 hex digits");
        n = n * 16 + static_cast<uint32_t>(h);
      }
      value.value = platform::RegValue::Dword(n);
    } else if (IsHexData(d)) {
      uint32_t type = win::REG_BINARY;
      std::string_view bytes_text;
      if (d.substr(0, 4) == "hex:") {
        bytes_text = d.substr(4);
      } else {
        size_t close = d.find("):");
        // The type takes 1 to 8 hex digits: "hex(7):" has close 5 and gives type 7, while "hex():"
        // has close 4 and is refused.
        if (close == std::string_view::npos || close <= 4 || close > 12) {
          return error(start_line, "a hex(n) type that does not end");
        }
        type = 0;
        for (char c : d.substr(4, close - 4)) {
          int h = HexDigit(c);
          if (h < 0) return error(start_line, "a hex(n) type that is not a hex number");
          type = type * 16 + static_cast<uint32_t>(h);
        }
        bytes_text = d.substr(close + 2);
      }
      value.value.type = type;
      if (!ParseHexBytes(bytes_text, &value.value.data)) {
        return error(start_line, "hex data that is not a list of bytes");
      }
    } else if (d == "-") {
      return error(start_line, "a value deletion entry");
    } else {
      return error(start_line, "a value of unknown form");
    }
    file.blocks.back().values.push_back(std::move(value));
  }
  // A file holding only blank lines, or nothing, has no header. *out changes only on success.
  if (!header_seen) return Status::Error("registry file: empty, or no version 5.00 header");
  *out = std::move(file);
  return Status::Ok();
}

}  // namespace quorvane::backup
