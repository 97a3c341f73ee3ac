#pragma once
// SHA-256 (FIPS 180-4), streaming. Fingerprints of saved items must be
// computed the same way on every build, so it does not depend on a library
// that only some builds have.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::backup {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  void Update(std::string_view s) { Update(s.data(), s.size()); }
  std::array<uint8_t, 32> Final();
  std::string FinalHex();  // lower-case

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

}  // namespace quorvane::backup
