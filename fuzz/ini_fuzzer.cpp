// INI files (settings, window placements): whatever the text, the model
// writes back to text that parses to the same model. The reader trims values
// and takes off enclosing quotes while the model writes values as they are
// (callers quote what needs it), so values that need quoting are left out of
// the comparison.
#include <cstdint>
#include <string_view>

#include "support/ini_file.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IniFile ini = IniFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = ini.Serialize();
  IniFile again = IniFile::Parse(text);
  if (again.Sections() != ini.Sections()) __builtin_trap();
  for (const std::string& section : ini.Sections()) {
    if (again.Keys(section) != ini.Keys(section)) __builtin_trap();
    for (const std::string& key : ini.Keys(section)) {
      const std::string value = ini.GetOr(section, key, "");
      const bool needs_quotes =
          !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                             value.back() == '\t' || value.front() == '"' || value.front() == '\'');
      if (!needs_quotes && again.Get(section, key) != value) __builtin_trap();
    }
  }
  return 0;
}
