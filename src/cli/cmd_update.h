#pragma once
// quorvane-cli update: what a test may change (the key the descriptor must be
// signed with). The program itself always uses the built-in release key.
#include <string>
#include <vector>

#include "cli/cli.h"

namespace quorvane::cli {

struct UpdateOverrides {
  std::string public_key_hex;  // empty: the release key
};

int RunUpdateCommand(const std::vector<std::string>& args, Io& io, const UpdateOverrides& overrides);

}  // namespace quorvane::cli
