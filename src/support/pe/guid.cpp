/*
 * Converts a GUID between its braced text form, its 16-byte binary layout and the fields of Guid.
 * Text holds data1..data3 as big-endian hexadecimal, while bytes hold them little-endian with
 * data4 in order.
 */
#include "support/pe/guid.h"

#include <cstdio>

#include "support/pe/binary_io.h"

namespace quorvane::pe {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes 36 characters, or 38 whose braces are stripped; other lengths, misplaced dashes or non-hex
// digits give nullopt.
std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // 8-4-4-4-12 hexadecimal digits.
  uint8_t bytes[16];
  size_t out = 0;
  // Dashes sit at indexes 8, 13, 18 and 23; every other position starts a two-digit pair, filling
  // exactly 16 bytes.
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = HexDigit(text[i]);
    int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[out++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  Guid g;
  g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
            bytes[3];
  g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
  return g;
}

Guid Guid::FromBytes(std::string_view bytes) {
  Guid g;
  // Reads the first 16 bytes; bytes 78 56 34 12 give data1 0x12345678.
  g.data1 = detail::Get32(bytes, 0);
  g.data2 = detail::Get16(bytes, 4);
  g.data3 = detail::Get16(bytes, 6);
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(bytes[8 + i]);
  return g;
}

std::string Guid::ToBytes() const {
  std::string out;
  detail::Append32(out, data1);
  detail::Append16(out, data2);
  detail::Append16(out, data3);
  for (uint8_t b : data4) out.push_back(static_cast<char>(b));
  return out;
}

std::string Guid::ToString() const {
  char buf[40];
  // Uppercase and braced: 38 characters plus the terminator fit the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(data1), data2, data3, data4[0], data4[1], data4[2], data4[3],
                data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

}  // namespace quorvane::pe
