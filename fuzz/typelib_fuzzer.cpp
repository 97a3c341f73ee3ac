// Type libraries (MSFT format) found in modules of remote hosts.
#include <cstdint>
#include <string_view>

#include "support/pe/typelib.h"

using namespace quorvane::pe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TypeLibrary lib;
  (void)ParseTypeLib(std::string_view(reinterpret_cast<const char*>(data), size), &lib);
  return 0;
}
