/*
 * Reads and writes regedit-style registry export text. ParseRegText decodes the bytes: UTF-16LE
 * after an FF FE mark, UTF-8 otherwise, with a UTF-8 mark skipped. It then walks the text line by
 * line and builds RegText keys with their values, handing each value's data to ParseRegValueData
 * once continuation lines are joined. A ;LastWrite= comment is parsed with ParseFileTime and
 * attaches to the next key, and the first such comment before any key also becomes the file
 * default. RegTextWriter goes the other way, emitting the header, keys and values through
 * FormatRegValueData, QuoteRegString and FormatFileTime in the layout ParseRegText reads.
 */
#include "platform/lab/reg_text.h"

#include <cstdio>

namespace quorvane::platform::lab {
namespace {

// Both header lines are accepted on input; the writer emits only the version 5.00 one.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// This comment prefix carries a key's last-write time and is matched case-sensitively at the start
// of a comment line.
constexpr std::string_view kLastWrite = ";LastWrite=";

// Returns the value of one hex digit in either case, or -1 for any other character, which every
// caller treats as a parse error.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips trailing spaces, tabs and carriage returns, so CR LF line endings and trailing blanks
// vanish before a line is examined.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Strips only leading spaces and tabs; a leading carriage return is kept.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Checks lead and continuation bytes only: C2–DF starts a two-byte, E0–EF a three-byte and F0–F4 a
// four-byte sequence. C0, C1, F5 and above, a stray continuation byte, or a sequence cut off by
// the end of the string all fail.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
             : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Reads a quoted string starting at s[0] == '"'; sets `consumed`.
bool ReadQuoted(std::string_view s, std::string* out, size_t* consumed) {
  out->clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out->push_back(s[i + 1]);
      ++i;
    } else if (c == '"') {
      *consumed = i + 1;
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

}  // namespace

// Chooses the syntax by a case-sensitive prefix: a leading quote, dword:, or hex with an optional
// (type) and a colon. On failure *out is untouched and *error holds a short message.
bool ParseRegValueData(std::string_view text, RegValue* out, std::string* error) {
  text = TrimRight(text);
  if (!text.empty() && text[0] == '"') {
    std::string s;
    size_t used = 0;
    // Only whitespace may follow the closing quote; the right end was already trimmed, so the
    // remainder must be empty after TrimLeft.
    if (!ReadQuoted(text, &s, &used) || TrimLeft(text.substr(used)).size() != 0) {
      *error = "bad string value";
      return false;
    }
    *out = RegValue::String(s);
    return true;
  }
  if (text.substr(0, 6) == "dword:") {
    std::string_view hex = text.substr(6);
    // At most 8 digits keeps the shifted value within 32 bits; dword:ff gives 255.
    if (hex.empty() || hex.size() > 8) {
      *error = "dword needs 1 to 8 hex digits";
      return false;
    }
    uint32_t v = 0;
    for (char c : hex) {
      int d = HexDigit(c);
      if (d < 0) {
        *error = "bad hex digit in dword";
        return false;
      }
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    *out = RegValue::Dword(v);
    return true;
  }
  if (text.substr(0, 3) == "hex") {
    // Plain hex: means REG_BINARY; hex(N): carries N as a hexadecimal type number, so hex(b) gives
    // 11.
    uint32_t type = win::REG_BINARY;
    size_t pos = 3;
    if (pos < text.size() && text[pos] == '(') {
      size_t close = text.find(')', pos);
      // Rejects a missing ')', an empty hex() and more than 8 type digits.
      if (close == std::string_view::npos || close == pos + 1 || close - pos - 1 > 8) {
        *error = "bad hex(type)";
        return false;
      }
      type = 0;
      for (size_t i = pos + 1; i < close; ++i) {
        int d = HexDigit(text[i]);
        if (d < 0) {
          *error = "bad hex(type)";
          return false;
        }
        type = (type << 4) | static_cast<uint32_t>(d);
      }
      pos = close + 1;
    }
    if (pos >= text.size() || text[pos] != ':') {
      *error = "expected ':' after hex";
      return false;
    }
    ++pos;
    std::vector<uint8_t> bytes;
    // Each byte takes about three characters ("ab,"), which sizes the reservation.
    bytes.reserve((text.size() - pos) / 3 + 1);
    std::string_view rest = text.substr(pos);
    // An empty remainder (hex: with nothing after it) yields zero bytes. Each byte is exactly two
    // hex digits, blanks may surround the commas, and a trailing comma fails. So "01, 02" gives
    // two bytes, while "1,2" and "01,02," are rejected.
    while (!rest.empty()) {
      rest = TrimLeft(rest);
      if (rest.size() < 2) {
        *error = "bad hex byte";
        return false;
      }
      int hi = HexDigit(rest[0]), lo = HexDigit(rest[1]);
      if (hi < 0 || lo < 0) {
        *error = "bad hex byte";
        return false;
      }
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
      rest.remove_prefix(2);
      rest = TrimLeft(rest);
      if (rest.empty()) break;
      if (rest[0] != ',') {
        *error = "expected ',' between hex bytes";
        return false;
      }
      rest.remove_prefix(1);
      if (TrimLeft(rest).empty()) {
        *error = "hex data ends with ','";
        return false;
      }
    }
    *out = RegValue::Binary(std::move(bytes), type);
    return true;
  }
  *error = "unknown value syntax";
  return false;
}

// On success every key appears in file order, deletions included. On failure *out may hold the
// keys read so far, and error, if given, names the line.
bool ParseRegText(std::string_view bytes, RegText* out, RegTextError* error) {
  // converted owns the UTF-8 text when the input was UTF-16 and text views it, so it must outlive
  // the loop below.
  std::string converted;
  std::string_view text = bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    converted = Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2,
                              bytes.size() - 2);
    text = converted;
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = bytes.substr(3);
  }

  *out = RegText{};
  // error may be null; the lambda still returns false so each caller can return its result
  // directly.
  auto fail = [&](int line, std::string message) {
    if (error) *error = RegTextError{line, std::move(message)};
    return false;
  };

  bool header_seen = false;
  // Points at the last element of out->keys when that key is not a deletion, otherwise null. It is
  // reassigned right after every push_back, so a reallocation of the vector never leaves it
  // dangling.
  RegTextKey* key = nullptr;
  // Holds the time from a ;LastWrite= comment until the next key line; a later comment replaces
  // it.
  std::optional<FileTime> pending_time;
  std::string joined;
  int line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = TrimRight(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++line_no;
    // Values report the line where they start, even after continuation lines advance line_no.
    const int start_line = line_no;

    if (!ValidUtf8(line)) return fail(line_no, "text is not valid UTF-8");
    std::string_view body = TrimLeft(line);
    if (body.empty()) continue;

    // The first non-blank line must be a header; not even a comment may come before it.
    if (!header_seen) {
      if (body == kHeader5 || body == kHeader4) {
        header_seen = true;
        continue;
      }
      return fail(line_no, "expected \"Windows Registry Editor Version 5.00\"");
    }
    if (body[0] == ';') {
      if (body.substr(0, kLastWrite.size()) == kLastWrite) {
        std::optional<FileTime> t = ParseFileTime(body.substr(kLastWrite.size()));
        if (!t) return fail(line_no, "bad LastWrite time");
        if (out->keys.empty() && !out->default_last_write && !pending_time) {
          // Before the first key: the file's default, unless a key follows
          // directly, in which case it is that key's own time as well.
          out->default_last_write = t;
        }
        // Every valid LastWrite comment waits for the next key, including the one that set the
        // default; a key line takes it and clears it.
        pending_time = t;
      }
      continue;
    }
    if (body[0] == '[') {
      // A key line needs the closing bracket last. [-path] marks the key for deletion, and because
      // key then becomes null, any value line after it fails.
      if (body.back() != ']') return fail(line_no, "key line does not end with ']'");
      std::string_view path = body.substr(1, body.size() - 2);
      bool remove = false;
      if (!path.empty() && path[0] == '-') {
        remove = true;
        path.remove_prefix(1);
      }
      if (path.empty()) return fail(line_no, "empty key path");
      RegTextKey k;
      k.path = std::string(path);
      k.remove = remove;
      k.line = line_no;
      k.last_write = pending_time;
      pending_time.reset();
      out->keys.push_back(std::move(k));
      key = remove ? nullptr : &out->keys.back();
      continue;
    }
    if (body[0] != '"' && body[0] != '@') return fail(line_no, "unexpected text");
    if (!key) {
      return fail(line_no, out->keys.empty() ? "value before any key" : "value after a key deletion");
    }

    // Join continuation lines ("\" at the end) of hex data.
    std::string_view full = body;
    // A trailing backslash continues the line. Each following line is trimmed on both sides and
    // loses its own trailing backslash, so "01,02,\" followed by "  03" joins to "01,02,03".
    if (full.back() == '\\') {
      joined.assign(full.substr(0, full.size() - 1));
      for (;;) {
        // Reaching the end of the text while a continuation is open fails at the last line read.
        if (pos >= text.size()) return fail(line_no, "continuation at the end of the file");
        size_t e = text.find('\n', pos);
        if (e == std::string_view::npos) e = text.size();
        std::string_view next = TrimLeft(TrimRight(text.substr(pos, e - pos)));
        pos = e + 1;
        ++line_no;
        if (!ValidUtf8(next)) return fail(line_no, "text is not valid UTF-8");
        if (!next.empty() && next.back() == '\\') {
          joined.append(next.substr(0, next.size() - 1));
        } else {
          joined.append(next);
          break;
        }
      }
      // full now views joined, which stays unchanged until the next continued value reassigns it.
      full = joined;
    }

    RegTextValue v;
    v.line = start_line;
    size_t eq;
    // @ names the default value and leaves v.name empty; a quoted name goes through ReadQuoted
    // with the same escapes as string data.
    if (full[0] == '@') {
      eq = 1;
    } else {
      size_t used = 0;
      if (!ReadQuoted(full, &v.name, &used)) return fail(start_line, "unterminated value name");
      eq = used;
    }
    std::string_view after = TrimLeft(full.substr(eq));
    if (after.empty() || after[0] != '=') return fail(start_line, "expected '=' after the value name");
    std::string_view data = TrimLeft(after.substr(1));
    // A data part of exactly - marks the value for deletion instead of carrying data.
    if (data == "-") {
      v.remove = true;
    } else {
      std::string message;
      if (!ParseRegValueData(data, &v.value, &message)) return fail(start_line, message);
    }
    key->values.push_back(std::move(v));
  }
  // A file with no lines, or only blank ones, never reached a header.
  if (!header_seen) return fail(1, "expected \"Windows Registry Editor Version 5.00\"");
  return true;
}

// Escapes only backslash and double quote, the inverse of ReadQuoted: a"b becomes "a\"b".
std::string QuoteRegString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The column count assumes the line starts with a name of name_length characters followed by '='.
std::string FormatRegValueData(const RegValue& value, size_t name_length, bool wrap) {
  if (value.type == win::REG_SZ) {
    // A plain string: terminated, no zero inside, no line breaks.
    const auto& d = value.data;
    // A REG_SZ is quoted only when its bytes are whole UTF-16 units ending in a single zero
    // terminator, no earlier unit is zero, the text has no CR or LF, and re-encoding it with
    // RegValue::String gives back exactly the same bytes. Anything else falls through to the
    // hex(N): form so the data survives a round trip.
    bool plain = d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0;
    std::string text;
    if (plain) {
      for (size_t i = 0; i + 2 < d.size(); i += 2) {
        if (d[i] == 0 && d[i + 1] == 0) {
          plain = false;
          break;
        }
      }
    }
    if (plain) {
      text = Utf16LeToUtf8(d.data(), d.size() - 2);
      plain = text.find_first_of("\r\n") == std::string::npos &&
              RegValue::String(text).data == d;
    }
    if (plain) return QuoteRegString(text);
  }
  // Only a 4-byte REG_DWORD uses dword: with eight lowercase digits, so 255 prints as
  // dword:000000ff; other sizes fall to the hex(N): form.
  if (value.type == win::REG_DWORD && value.data.size() == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", *value.AsDword());
    return buf;
  }
  std::string out;
  if (value.type == win::REG_BINARY) {
    out = "hex:";
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
    out = buf;
  }
  // regedit breaks lines before they pass 80 columns.
  size_t column = name_length + 1 + out.size();
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < value.data.size(); ++i) {
    uint8_t b = value.data[i];
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
    column += 2;
    if (i + 1 < value.data.size()) {
      out.push_back(',');
      ++column;
      if (wrap && column > 76) {
        out.append("\\\r\n  ");
        column = 2;
      }
    }
  }
  return out;
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls at the end, and era uses floor division that
  // also holds for negative years. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Inverse of DaysFromCivil: it shifts to a March-based calendar, splits the days into 400-year
  // eras, then finds year of era, day of year and month. Day 0 gives yoe 369, doy 306 and mp 10,
  // which is 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

}  // namespace

// Ticks are 100-nanosecond units counted from 1601-01-01 UTC, 864000000000 per day and 10000000
// per second. Exactly 134774 days of ticks lands on day 0 and prints as 1970-01-01T00:00:00Z.
std::string FormatFileTime(FileTime time) {
  const uint64_t ticks_per_day = 864000000000ull;
  // Days since 1601-01-01; 1601-01-01 is day -134774 from 1970.
  int64_t days = static_cast<int64_t>(time / ticks_per_day) - 134774;
  uint64_t rem = time % ticks_per_day;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  // rem is under one day, so the hour stays within 0–23.
  unsigned secs = static_cast<unsigned>(rem / 10000000ull);
  unsigned frac = static_cast<unsigned>(rem % 10000000ull);
  char buf[64];
  if (frac) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%07uZ",
                  static_cast<long long>(y), m, d, secs / 3600, secs / 60 % 60, secs % 60, frac);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(y),
                  m, d, secs / 3600, secs / 60 % 60, secs % 60);
  }
  return buf;
}

// Accepts YYYY-MM-DDTHH:MM:SS, an optional fraction of 1 to 7 digits, and a final Z, with blanks
// allowed around the whole; anything after the Z fails.
std::optional<FileTime> ParseFileTime(std::string_view t) {
  t = TrimRight(TrimLeft(t));
  auto num = [&](size_t at, size_t len, unsigned* v) {
    if (at + len > t.size()) return false;
    *v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      *v = *v * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return true;
  };
  unsigned y, mo, d, h, mi, s, frac = 0;
  // The minimum size of 20 guarantees that t[19] exists for the fraction test below.
  if (t.size() < 20 || !num(0, 4, &y) || t[4] != '-' || !num(5, 2, &mo) || t[7] != '-' ||
      !num(8, 2, &d) || t[10] != 'T' || !num(11, 2, &h) || t[13] != ':' || !num(14, 2, &mi) ||
      t[16] != ':' || !num(17, 2, &s)) {
    return std::nullopt;
  }
  size_t p = 19;
  if (t[p] == '.') {
    size_t start = ++p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    size_t len = p - start;
    if (len == 0 || len > 7 || !num(start, len, &frac)) return std::nullopt;
    // Pads the fraction to seven digits of ticks, so .5 becomes 5000000, half a second.
    for (size_t k = len; k < 7; ++k) frac *= 10;
  }
  if (p + 1 != t.size() || t[p] != 'Z') return std::nullopt;
  // Years before 1601 are rejected, which keeps the day count non-negative once the 1601 offset is
  // added; a seconds value of 60 is accepted.
  if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return std::nullopt;
  }
  // Shifts the 1970-based day count to the 1601 epoch that FormatFileTime uses.
  int64_t days = DaysFromCivil(y, mo, d) + 134774;
  return static_cast<FileTime>(days) * 864000000000ull +
         (static_cast<uint64_t>(h) * 3600 + mi * 60 + s) * 10000000ull + frac;
}

// Writes the header and, when there is a default, a ;LastWrite= line right after it, which
// ParseRegText reads as the file default.
RegTextWriter::RegTextWriter(std::optional<FileTime> default_last_write)
    : default_(default_last_write) {
  out_ = std::string(kHeader5) + "\r\n";
  if (default_) out_ += std::string(kLastWrite) + FormatFileTime(*default_) + "\r\n";
}

void RegTextWriter::Key(std::string_view path, std::optional<FileTime> last_write) {
  // A blank line precedes each key, which also separates the first key from the header.
  out_ += "\r\n";
  if (first_key_ && default_ && !last_write) {
    // The first key's own time would otherwise be read as the file default.
    last_write = default_;
  }
  first_key_ = false;
  // A time equal to the default is not repeated. For the first key, the header's default line
  // already acts as that key's own comment when read back.
  if (last_write && (!default_ || *last_write != *default_)) {
    out_ += std::string(kLastWrite) + FormatFileTime(*last_write) + "\r\n";
  }
  out_ += "[";
  out_ += path;
  out_ += "]\r\n";
}

void RegTextWriter::Value(std::string_view name, const RegValue& value) {
  // An empty name is written as @, the default value, and the written name's length feeds the wrap
  // column.
  std::string n = name.empty() ? std::string("@") : QuoteRegString(name);
  out_ += n;
  out_ += "=";
  out_ += FormatRegValueData(value, n.size(), true);
  out_ += "\r\n";
}

// Adds the closing blank line and moves the buffer out, leaving out_ moved-from, so Finish must be
// the last call.
std::string RegTextWriter::Finish() {
  out_ += "\r\n";
  return std::move(out_);
}

}  // namespace quorvane::platform::lab
