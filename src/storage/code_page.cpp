/*
 * Converts project file bytes to UTF-8 text and back. Decoding checks byte order marks first
 * (UTF-16 LE, then UTF-16 BE, then UTF-8 only if the rest validates), then takes valid UTF-8 as is
 * and maps anything else byte by byte through Windows-1252. Encoding either validates UTF-8 and
 * copies it, or maps each code point to one Windows-1252 byte. Every failure returns a Status
 * naming the 1-based line from LineAt and the offending byte or character in fixed-width hex.
 */
#include "storage/code_page.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace quorvane {
namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Counts the newlines before pos, so pos 0 or any position on the first line gives 1.
std::size_t LineAt(std::string_view text, std::size_t pos) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
}

// Writes exactly `digits` hex digits from the right and drops higher ones: Hex(0x1F600, 4) gives
// "F600", which is why callers widen to six digits above U+FFFF.
std::string Hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

// Encodes in one to four bytes by the UTF-8 layout; 0xE9 becomes 0xC3 0xA9. The shown callers
// never pass a surrogate.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at pos (its code point in *cp), or 0.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t pos, char32_t* cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  // The lead byte fixes the length and the smallest code point that length may carry; continuation
  // bytes and leads from 0xF8 up reach the else and are invalid.
  std::size_t len;
  char32_t value;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, value = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, value = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, value = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off at the end of the text is
  // invalid rather than read past the end.
  if (pos + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b(k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), code points
  // beyond U+10FFFF and UTF-16 surrogates.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

// Position of the first byte that is not part of valid UTF-8, or npos.
std::size_t FirstInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      // The mask tests the top bit of all eight bytes, and memcpy reads them without alignment
      // needs. A hit only ends the fast path: the steps below go byte by byte, because the flagged
      // byte may lie later in the word.
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t len = Utf8SequenceAt(s, i, &cp);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

Status DecodeUtf16(std::string_view bytes, bool little_endian, std::string* text) {
  // Each UTF-16 unit takes two bytes, so an odd count cannot be split into units.
  if (bytes.size() % 2 != 0) {
    return Status::Error("UTF-16 text with an odd number of bytes");
  }
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char16_t {
    auto lo = static_cast<unsigned char>(bytes[i + (little_endian ? 0 : 1)]);
    auto hi = static_cast<unsigned char>(bytes[i + (little_endian ? 1 : 0)]);
    return static_cast<char16_t>(lo | (hi << 8));
  };
  std::size_t line = 1;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    // A high surrogate joins the next unit only when one exists and it is a low surrogate: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Any surrogate still here is unpaired, and UTF-8 cannot hold it.
    if (u >= 0xD800 && u <= 0xDFFF) {
      return Status::Error("line " + std::to_string(line) + ": broken UTF-16 surrogate " +
                           Hex(static_cast<unsigned>(u), 4));
    }
    // Lines are counted on the decoded units, so an error names the line of the source text.
    if (u == '\n') ++line;
    AppendUtf8(out, u);
  }
  *text = std::move(out);
  return Status::Ok();
}

}  // namespace

// Chosen at compile time.
ProjectEncoding PlatformProjectEncoding() {
#ifdef _WIN32
  return ProjectEncoding::kWindows1252;
#else
  return ProjectEncoding::kUtf8;
#endif
}

std::string_view DetectedEncodingName(DetectedEncoding encoding) {
  switch (encoding) {
    case DetectedEncoding::kUtf8: return "UTF-8";
    case DetectedEncoding::kUtf8Bom: return "UTF-8 with byte order mark";
    case DetectedEncoding::kUtf16Le: return "UTF-16 LE";
    case DetectedEncoding::kUtf16Be: return "UTF-16 BE";
    case DetectedEncoding::kWindows1252: return "Windows-1252";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}

bool IsValidUtf8(std::string_view text) { return FirstInvalidUtf8(text) == std::string_view::npos; }

Status DecodeProjectBytes(std::string_view bytes, std::string* text, DetectedEncoding* detected) {
  DetectedEncoding found;
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    found = DetectedEncoding::kUtf16Le;
    if (Status s = DecodeUtf16(bytes.substr(2), true, text); !s) return s;
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    found = DetectedEncoding::kUtf16Be;
    if (Status s = DecodeUtf16(bytes.substr(2), false, text); !s) return s;
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF" &&
             IsValidUtf8(bytes.substr(3))) {
    // Reached only when the bytes after the mark are valid UTF-8; a mark followed by anything else
    // falls to the branch below, which keeps the three mark bytes and reads them as Windows-1252
    // characters.
    found = DetectedEncoding::kUtf8Bom;
    text->assign(bytes.substr(3));
  } else {
    std::size_t bad = FirstInvalidUtf8(bytes);
    if (bad == std::string_view::npos) {
      found = DetectedEncoding::kUtf8;
      text->assign(bytes);
    } else {
      found = DetectedEncoding::kWindows1252;
      std::string out;
      out.reserve(bytes.size() + bytes.size() / 8);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // Bytes below 0x80 and from 0xA0 up stand for the code point of the same value; only 0x80
        // to 0x9F need the table.
        if (c < 0x80 || c >= 0xA0) {
          AppendUtf8(out, c);
          continue;
        }
        char16_t u = kHigh1252[c - 0x80];
        // A zero entry is one of the five undefined bytes, so decoding fails instead of guessing a
        // character.
        if (u == 0) {
          return Status::Error("line " + std::to_string(LineAt(bytes, i)) + ": byte 0x" +
                               Hex(c, 2) +
                               " is neither UTF-8 nor a character of the Windows-1252 code page");
        }
        AppendUtf8(out, u);
      }
      *text = std::move(out);
    }
  }
  // `detected` is optional; it and *text are written only on success.
  if (detected) *detected = found;
  return Status::Ok();
}

Status EncodeProjectText(std::string_view utf8, ProjectEncoding encoding, std::string* bytes) {
  // The UTF-8 target only validates and copies, so any valid text can be written.
  if (encoding == ProjectEncoding::kUtf8) {
    std::size_t bad = FirstInvalidUtf8(utf8);
    if (bad != std::string_view::npos) {
      return Status::Error("line " + std::to_string(LineAt(utf8, bad)) + ": byte 0x" +
                           Hex(static_cast<unsigned char>(utf8[bad]), 2) + " is not valid UTF-8");
    }
    bytes->assign(utf8);
    return Status::Ok();
  }
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t len = Utf8SequenceAt(utf8, i, &cp);
    if (len == 0) {
      return Status::Error("line " + std::to_string(LineAt(utf8, i)) + ": byte 0x" + Hex(c, 2) +
                           " is not valid UTF-8");
    }
    int byte = -1;
    // From 0xA0 to 0xFF the byte equals the code point, so U+00E9 (C3 A9) becomes byte 0xE9; other
    // code points are searched among the table's 32 entries, skipping the undefined zeros.
    if (cp >= 0xA0 && cp <= 0xFF) {
      byte = static_cast<int>(cp);
    } else {
      for (int k = 0; k < 32; ++k) {
        if (kHigh1252[static_cast<std::size_t>(k)] != 0 && kHigh1252[static_cast<std::size_t>(k)] == cp) {
          byte = 0x80 + k;
          break;
        }
      }
    }
    // Code points 0x80 to 0x9F, and any above 0xFF that the table lacks, end here; the message
    // quotes the character itself and uses six hex digits above U+FFFF.
    if (byte < 0) {
      return Status::Error("line " + std::to_string(LineAt(utf8, i)) + ": the character U+" +
                           Hex(static_cast<unsigned>(cp), cp > 0xFFFF ? 6 : 4) + " (" +
                           std::string(utf8.substr(i, len)) +
                           ") cannot be stored in the Windows-1252 code page");
    }
    out += static_cast<char>(byte);
    i += len;
  }
  *bytes = std::move(out);
  return Status::Ok();
}

}  // namespace quorvane
