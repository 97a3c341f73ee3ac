/*
 * Converts text between UTF-16LE byte strings, UTF-8 and an unknown 8-bit code page, encoding
 * through AppendUtf8 and decoding through DecodeUtf8 and Get16. Malformed input never stops a
 * conversion: each bad unit or sequence becomes U+FFFD and work resumes at the next position.
 */
#include "support/pe/binary_io.h"

#include "support/code_page.h"

namespace quorvane::pe::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks one to four bytes by range; for example U+00E9 gives 0xC3 0xA9 (0xC0 | 3, then 0x80 |
// 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; advances `i`. Returns kReplacement and
// sets `ok` false for malformed input.
char32_t DecodeUtf8(std::string_view s, size_t& i, bool& ok) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    ok = false;
    return kReplacement;
  }
  // The sequence needs bytes i+1 through i+extra; when the text ends first, only the lead byte is
  // consumed.
  if (i + extra >= s.size()) {
    ++i;
    ok = false;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and
  // surrogate halves; each failure advances one byte so the next byte is tried as a lead.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    ok = false;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

// Windows-1252 characters 0x80..0x9F; zero where the code page has none.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  // A trailing odd byte is dropped because only whole 16-bit units are counted.
  size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char32_t u = Get16(bytes, i * 2);
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char32_t low = Get16(bytes, (i + 1) * 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  size_t i = 0;
  while (i < utf8.size()) {
    bool ok = true;
    char32_t cp = DecodeUtf8(utf8, i, ok);
    // Above U+FFFF a pair is written: U+1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      Append16(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      Append16(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      Append16(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::string EightBitToUtf8(std::string_view bytes) {
  if (quorvane::IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    char32_t cp = b;
    // Only 0x80..0x9F go through the table, and its zero slots give U+FFFD; every other byte keeps
    // its value as the code point, so 0xE9 becomes U+00E9.
    if (b >= 0x80 && b < 0xA0) cp = kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : kReplacement;
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace quorvane::pe::detail
