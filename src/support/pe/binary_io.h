#pragma once
// Little-endian reading and writing over byte strings, shared by the PE,
// version resource and type library code. Readers check bounds first.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::pe::detail {

// True when [offset, offset + length) lies inside a buffer of `size` bytes;
// immune to overflow of offset + length.
inline bool InBounds(uint64_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

inline uint16_t Get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}
inline uint32_t Get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}
inline uint64_t Get64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(Get32(b, at)) | (static_cast<uint64_t>(Get32(b, at + 4)) << 32);
}

inline void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(std::string& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

inline void Append16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
inline void Append32(std::string& b, uint32_t v) {
  Append16(b, static_cast<uint16_t>(v & 0xFFFF));
  Append16(b, static_cast<uint16_t>(v >> 16));
}
inline void PadTo(std::string& b, size_t alignment, char fill = '\0') {
  while (b.size() % alignment != 0) b.push_back(fill);
}

inline uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-8 to UTF-16LE bytes (no terminator); invalid sequences become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view utf8);
// Text in an unknown 8-bit code page: kept when it is valid UTF-8, otherwise
// read as Windows-1252 (the usual code page of the files this program meets).
std::string EightBitToUtf8(std::string_view bytes);

}  // namespace quorvane::pe::detail
