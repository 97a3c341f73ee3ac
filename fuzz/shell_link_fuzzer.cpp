// Shell links read from hosts: whatever the bytes, parsing stays inside them,
// and every target it gives is a plain drive path that never climbs out of
// its drive.
#include <cstdint>
#include <string_view>

#include "engine/shell_link.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<ShellLinkPaths> link = ParseShellLink(bytes);
  if (!link) return 0;
  for (const std::string& target :
       ShellLinkTargets(*link, "C:\\Users\\u\\Start Menu", {"ProgramFiles=C:\\Program Files"})) {
    if (target.size() < 2 || target[1] != ':') __builtin_trap();
    if (target.find("\\..\\") != std::string::npos || target.ends_with("\\..")) __builtin_trap();
    if (target.find('/') != std::string::npos) __builtin_trap();
  }
  return 0;
}
