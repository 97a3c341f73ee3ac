/*
 * Folds case in UTF-8 byte strings and builds case-blind comparison, search and replace on top of
 * that, along with byte-based trimming, line splitting and joining, in-place removal of duplicate
 * and blank lines, semicolon-delimited quoting and parsing, and escaping for terminal output.
 * Folding lowers ASCII letters and a fixed set of two-byte letters, using tables built at compile
 * time from FoldTwoByte. A folded string always has exactly the input's byte length, so an offset
 * found in a folded copy is also an offset into the original. FindNoCase, StartsWithNoCase,
 * EndsWithNoCase and ReplaceAllNoCase all rely on that.
 */
#include "support/text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace quorvane {
namespace {

// Lower-case partner of an upper-case letter, for the letters whose both
// forms encode in two UTF-8 bytes (U+0080 to U+07FF).
constexpr char32_t FoldTwoByte(char32_t c) {
  if (c == 0x00B5) return 0x03BC;  // micro sign folds like Greek mu
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return c + 0x20;
  if (c == 0x0178) return 0x00FF;
  // Latin Extended-A: alternating upper/lower pairs. U+0130, U+0131 and
  // U+017F are left alone: their partners are one-byte ASCII letters.
  if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) ||
      (c >= 0x014A && c <= 0x0177)) {
    // In these runs the even code point is the capital: U+0100 folds to U+0101, and U+0101 stays
    // as it is.
    return (c % 2 == 0) ? c + 1 : c;
  }
  // Here the pairing is shifted by one, so odd is upper: U+0139 folds to U+013A.
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) {
    return (c % 2 == 1) ? c + 1 : c;
  }
  // Greek.
  if (c == 0x0386) return 0x03AC;
  if (c >= 0x0388 && c <= 0x038A) return c + 0x25;
  if (c == 0x038C) return 0x03CC;
  if (c == 0x038E || c == 0x038F) return c + 0x3F;
  if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return c + 0x20;
  if (c == 0x03C2) return 0x03C3;  // final sigma compares equal to sigma
  if (c >= 0x03D8 && c <= 0x03EF) return (c % 2 == 0) ? c + 1 : c;
  // Cyrillic and Cyrillic Supplement.
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) ||
      (c >= 0x04D0 && c <= 0x052F)) {
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c == 0x04C0) return 0x04CF;
  if (c >= 0x04C1 && c <= 0x04CE) return (c % 2 == 1) ? c + 1 : c;
  return c;
}

constexpr std::array<char16_t, 0x800> MakeTwoByteTable() {
  std::array<char16_t, 0x800> t{};
  // For every c from 0x80 to 0x7FF the result is again in that range, so a two-byte letter folds
  // to two bytes and folding never changes length. Entries below 0x80 are never read by FoldBytes.
  for (char32_t c = 0; c < 0x800; ++c) t[c] = static_cast<char16_t>(FoldTwoByte(c));
  return t;
}

constexpr std::array<char16_t, 0x800> kTwoByteFold = MakeTwoByteTable();

constexpr std::array<unsigned char, 128> MakeAsciiTable() {
  std::array<unsigned char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  }
  return t;
}

constexpr std::array<unsigned char, 128> kAsciiFold = MakeAsciiTable();

// Folds n bytes from src to dst (which may be the same buffer).
void FoldBytes(const char* src, char* dst, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: add 0x20 to the bytes in 'A'..'Z'.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, src + i, 8);
      // Stopping on any high bit also guarantees that the additions below never carry into a
      // neighbouring byte. The byte path handles the non-ASCII byte, and the outer loop then tries
      // whole words again.
      if (w & 0x8080808080808080ull) break;
      // Example 'M' = 0x4D: 0x4D + 0x3F = 0x8C has its high bit set and 0x4D + 0x25 = 0x72 does
      // not, so 0x80 >> 2 = 0x20 is ORed in, giving 0x6D 'm'. Capitals have bit 0x20 clear, so the
      // OR acts as an add.
      const std::uint64_t from_a = w + 0x3F3F3F3F3F3F3F3Full;  // high bit: byte >= 'A'
      const std::uint64_t past_z = w + 0x2525252525252525ull;  // high bit: byte > 'Z'
      w |= (from_a & ~past_z & 0x8080808080808080ull) >> 2;
      std::memcpy(dst + i, &w, 8);
      i += 8;
    }
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(src[i]);
    if (b < 0x80) {
      dst[i] = static_cast<char>(kAsciiFold[b]);
      ++i;
      continue;
    }
    // Lead bytes 0xC0 and 0xC1 only start overlong forms and are copied as they are. A lead byte
    // in the last position is also copied unchanged.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n) {
      const auto b2 = static_cast<unsigned char>(src[i + 1]);
      if ((b2 & 0xC0) == 0x80) {
        // Both bytes are read before either is written, which lets dst equal src. The index is the
        // code point, 0x80 to 0x7FF.
        const char16_t f = kTwoByteFold[((b & 0x1F) << 6) | (b2 & 0x3F)];
        // The folded value is at least 0x80, so the re-encoded lead byte stays within 0xC2 to
        // 0xDF.
        dst[i] = static_cast<char>(0xC0 | (f >> 6));
        dst[i + 1] = static_cast<char>(0x80 | (f & 0x3F));
        i += 2;
        continue;
      }
    }
    // Longer sequences hold no folded letters; stray bytes stay as they are.
    dst[i] = src[i];
    ++i;
  }
}

// Every control byte and the space count as blank; bytes of 0x80 and above never do.
bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return kAsciiFold[c];
  // Code points from 0x800 up are returned unchanged, matching FoldBytes, which copies sequences
  // of three or more bytes as they are.
  if (c < 0x800) return kTwoByteFold[c];
  return c;
}

void FoldCaseInto(std::string_view text, std::string& out) {
  // The output is sized to the input because folding keeps the byte length.
  out.resize(text.size());
  FoldBytes(text.data(), out.data(), text.size());
}

std::string FoldCase(std::string_view text) {
  std::string out;
  FoldCaseInto(text, out);
  return out;
}

void FoldCaseInPlace(std::string& text) { FoldBytes(text.data(), text.data(), text.size()); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // At the first non-ASCII byte both strings are folded whole. The earlier size check stays
    // valid because folding keeps the lengths equal.
    if (ca >= 0x80 || cb >= 0x80) break;
    if (kAsciiFold[ca] != kAsciiFold[cb]) return false;
  }
  if (i == a.size()) return true;
  return FoldCase(a) == FoldCase(b);
}

std::size_t FindNoCase(std::string_view text, std::string_view part, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  // An empty part is found at from, including when from equals the text's size.
  if (part.empty()) return from;
  if (part.size() > text.size() - from) return std::string_view::npos;
  const std::string ft = FoldCase(text);
  const std::string fp = FoldCase(part);
  // Since folding keeps lengths, the offset found in ft is also the offset in text.
  return std::string_view(ft).find(fp, from);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  return FindNoCase(text, part) != std::string_view::npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  // The whole text is folded: a letter cut at the prefix's end may fold differently.
  return std::string_view(FoldCase(text)).starts_with(FoldCase(prefix));
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  return std::string_view(FoldCase(text)).ends_with(FoldCase(suffix));
}

std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would match everywhere without advancing, so the text is returned unchanged
  // instead.
  if (from.empty() || from.size() > text.size()) return std::string(text);
  const std::string ft = FoldCase(text);
  const std::string ff = FoldCase(from);
  const std::string_view folded(ft);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    // Matches are taken left to right and never overlap. For text "aAa" and from "aa", the match
    // at 0 is replaced, pos moves to 2, and the result is to followed by "a".
    const std::size_t hit = folded.find(ff, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + ff.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string_view TrimView(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && IsBlankByte(text[b])) ++b;
  while (e > b && IsBlankByte(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string TrimLeft(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && IsBlankByte(text[b])) ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0 && IsBlankByte(text[e - 1])) --e;
  return std::string(text.substr(0, e));
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // CR LF counts as one break and a lone CR or LF as one each. "a\r\rb" gives "a", "" and "b".
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // A final break adds no empty line: "a\n" gives just "a", and an empty text gives no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view separator) {
  std::size_t total = 0;
  for (const auto& l : lines) total += l.size() + separator.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(lines[i]);
  }
  return out;
}

void RemoveDuplicateLines(std::vector<std::string>& lines) {
  std::vector<std::string> folded;
  folded.reserve(lines.size());
  for (const auto& l : lines) folded.push_back(FoldCase(l));
  // The views point into folded, which is complete before this point and never changes afterwards,
  // so they stay valid while lines is compacted.
  std::unordered_set<std::string_view> seen;
  seen.reserve(lines.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!seen.insert(folded[i]).second) continue;
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  lines.resize(kept);
}

void RemoveBlankLines(std::vector<std::string>& lines) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (TrimView(lines[i]).empty()) continue;
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  lines.resize(kept);
}

std::string DelimitedText(const std::vector<std::string>& lines) {
  // A lone empty line is written as a quoted empty field, because an empty text parses back to no
  // lines at all. An empty line among others round-trips unquoted: "" and "a" give ";a".
  if (lines.size() == 1 && lines[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back(';');
    const std::string& line = lines[i];
    bool quote = false;
    for (char c : line) {
      // Any byte up to 0x20, a semicolon or a double quote forces quoting; quotes inside the field
      // are doubled.
      if (IsBlankByte(c) || c == ';' || c == '"') {
        quote = true;
        break;
      }
    }
    if (!quote) {
      out.append(line);
      continue;
    }
    out.push_back('"');
    for (char c : line) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

Status ParseDelimitedText(std::string_view text, std::vector<std::string>* lines) {
  std::vector<std::string> result;
  // lines is written only on success; on an error it is left as it was.
  if (text.empty()) {
    *lines = std::move(result);
    return Status::Ok();
  }
  std::size_t i = 0;
  for (;;) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      const std::size_t open = i;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
      if (!closed) {
        // Positions in the messages count from 1.
        return Status::Error("Delimited text: the quote opened at position " +
                             std::to_string(open + 1) + " is not closed");
      }
      if (i < text.size() && text[i] != ';') {
        return Status::Error("Delimited text: unexpected character after the closing quote at position " +
                             std::to_string(i + 1));
      }
    } else {
      while (i < text.size() && text[i] != ';') {
        if (text[i] == '"') {
          return Status::Error("Delimited text: a double quote inside an unquoted field at position " +
                               std::to_string(i + 1));
        }
        field.push_back(text[i++]);
      }
    }
    result.push_back(std::move(field));
    // A trailing semicolon yields a final empty field: "a;" parses to "a" and "".
    if (i >= text.size()) break;
    ++i;  // the ";" before the next field
  }
  *lines = std::move(result);
  return Status::Ok();
}

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not a valid sequence.
std::size_t DecodeUtf8At(std::string_view text, std::size_t i, char32_t* cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  // The lead byte fixes the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
  // stray continuation byte or a byte from 0xF8 up gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin rejects overlong forms; for example, C0 80 decodes to 0, which is below 0x80. Surrogates
  // and values beyond U+10FFFF are rejected too.
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += prefix;
  // For prefix "<0x", value 0x1B and 2 digits, this appends "<0x1B>".
  for (int d = digits - 1; d >= 0; --d) out += kHex[(value >> (4 * d)) & 0xF];
  out += '>';
}

}  // namespace

std::string EscapeForTerminal(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = DecodeUtf8At(text, i, &cp);
    if (n == 0) {
      // An invalid byte is escaped on its own, so decoding resumes at the very next byte.
      AppendHex(out, "<0x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    const bool kept_break = keep_line_feeds && (cp == '\n' || cp == '\t');
    // C1 controls arrive as two-byte sequences but are shown by code point, so U+0085 becomes
    // "<0x85>". CR is escaped even when keep_line_feeds is set.
    if (!kept_break && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) {
      AppendHex(out, "<0x", static_cast<unsigned>(cp), 2);
    } else if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      AppendHex(out, "<U+", static_cast<unsigned>(cp), 4);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace quorvane
