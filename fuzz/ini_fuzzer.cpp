// INI files (settings, window placements): whatever the text, the model
// writes back to text that parses to the same model.
#include <cstdint>
#include <string_view>

#include "support/ini_file.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IniFile ini = IniFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = ini.Serialize();
  IniFile again = IniFile::Parse(text);
  if (again.Serialize() != text) __builtin_trap();
  for (const std::string& section : ini.Sections()) {
    for (const std::string& key : ini.Keys(section)) {
      if (ini.Get(section, key) != again.Get(section, key)) __builtin_trap();
    }
  }
  return 0;
}
