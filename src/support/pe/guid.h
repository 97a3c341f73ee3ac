#pragma once
// A COM identifier (GUID) as stored in type libraries and written in the
// registry: "{8A1F2E3D-4C5B-4A69-8778-96A5B4C3D2E1}".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::pe {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // Accepts the registry form with or without braces, any letter case.
  static std::optional<Guid> Parse(std::string_view text);
  // The 16-byte little-endian memory layout; `bytes` must hold 16 bytes.
  static Guid FromBytes(std::string_view bytes);
  std::string ToBytes() const;
  // Registry form: braces, upper-case hexadecimal.
  std::string ToString() const;
  bool IsNull() const { return *this == Guid{}; }

  friend bool operator==(const Guid&, const Guid&) = default;
};

}  // namespace quorvane::pe
