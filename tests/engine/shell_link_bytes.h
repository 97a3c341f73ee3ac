#pragma once
// Shell link bytes for tests, laid out as the shell writes them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorvane::testing {

// A link as the shell writes one: header, optional link info with a local
// base path, then counted strings.
inline std::string Link(const std::string& relative, const std::string& local_base = "", bool unicode = true) {
  std::string out(76, '\0');
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(out, 0, 0x4C);
  const unsigned char clsid[16] = {1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  out.replace(4, 16, reinterpret_cast<const char*>(clsid), 16);
  uint32_t flags = 0x04 | 0x08 | (unicode ? 0x80 : 0) | (local_base.empty() ? 0 : 0x02);
  put32(out, 20, flags);
  if (!local_base.empty()) {
    std::string info(0x1C, '\0');
    put32(info, 4, 0x1C);
    put32(info, 8, 1);
    put32(info, 16, 0x1C);
    put32(info, 24, static_cast<uint32_t>(0x1C + local_base.size() + 1));
    info += local_base + '\0' + '\0';
    put32(info, 0, static_cast<uint32_t>(info.size()));
    out += info;
  }
  auto str = [&](const std::string& s) {
    std::string bytes;
    if (unicode) {
      std::vector<uint8_t> w = platform::Utf8ToUtf16Le(s);
      bytes.assign(w.begin(), w.end());
    } else {
      bytes = s;
    }
    const size_t n = unicode ? bytes.size() / 2 : bytes.size();
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += bytes;
  };
  str("description");
  str(relative);
  out.append(4, '\0');
  return out;
}

}  // namespace quorvane::testing
