// host.json of a lab host: the JSON reader, then the member checks that turn
// a parsed file into the host's facts. Neither may crash on any input.
#include <cstdint>
#include <string_view>

#include "platform/lab/lab_internal.h"
#include "support/json.h"

using namespace quorvane;
using namespace quorvane::platform::lab;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonError error;
  std::optional<JsonValue> v = ParseJson(text, &error);
  if (!v) return 0;
  // What the writer makes of it must read back.
  if (!ParseJson(WriteJson(*v))) __builtin_trap();
  if (!v->is_object()) return 0;
  LabHost host;
  host.name = "PC01";
  host.label = "hosts/PC01";
  host.config = std::move(*v);
  (void)ReadHostConfig(host);
  return 0;
}
