#pragma once
// The generator's random numbers: SplitMix64 with our own mapping to ranges,
// so that one seed gives the same lab with every compiler and library (the
// std:: distributions differ between implementations).
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::platform::labgen {

class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  // A stream of its own for one purpose (a host, a product), independent of
  // how many numbers other streams drew.
  Prng Fork(std::string_view label) const {
    uint64_t h = state_ ^ 0xcbf29ce484222325ull;
    for (unsigned char c : label) h = (h ^ c) * 0x100000001b3ull;
    Prng p(h);
    p.Next();
    return p;
  }
  Prng Fork(uint64_t n) const { return Prng(Mix(state_ + 0x9e3779b97f4a7c15ull * (n + 1))); }

  uint64_t Next() {
    state_ += 0x9e3779b97f4a7c15ull;
    return Mix(state_);
  }
  // Uniform enough in [0, n); 0 for n == 0.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  int Range(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint64_t>(hi - lo + 1))); }
  // True with probability percent/100.
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) { return items[Below(items.size())]; }
  template <typename T>
  void Shuffle(std::vector<T>* items) {
    for (size_t i = items->size(); i > 1; --i) std::swap((*items)[i - 1], (*items)[Below(i)]);
  }

 private:
  static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

}  // namespace quorvane::platform::labgen
