// A hosts file given to the command line: every accepted host is a host name
// and appears once.
#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/hosts.h"
#include "support/text.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> hosts;
  if (!cli::ParseHostsText(text, &hosts)) {
    if (!hosts.empty()) __builtin_trap();  // a failure leaves the list alone
    return 0;
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (!cli::IsHostName(hosts[i])) __builtin_trap();
    if (i > 0 && EqualsNoCase(hosts[i], hosts[i - 1])) __builtin_trap();
  }
  std::vector<std::string> more;
  (void)cli::AddHostArgument(text, &more);
  return 0;
}
