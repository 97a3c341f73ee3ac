// The .reg reader of the lab and its writer: whatever a hive file holds, the
// reader either names a line or loads a registry that writes back to text
// that reads again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/lab/lab_registry.h"
#include "platform/lab/reg_text.h"

using namespace quorvane::platform::lab;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Alternate between a machine hive and a user hive by the first byte.
  const bool user = size > 0 && (data[0] & 1);
  HostRegistry reg;
  if (!reg.LoadHiveText(bytes, {}, "fuzz.reg", user, user ? "S-1-5-21-1" : "")) return 0;
  for (size_t i = 0; i < reg.HiveCount(); ++i) {
    const std::string first = reg.Serialize(static_cast<int>(i));
    HostRegistry again;
    if (!again.LoadHiveText(first, {}, "again.reg", user, user ? "S-1-5-21-1" : "")) std::abort();
    if (again.Serialize(0) != first) std::abort();
  }
  return 0;
}
