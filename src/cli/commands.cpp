#include "cli/cli.h"

namespace quorvane::cli {

// One line per command file.

std::span<const Command> Commands() {
  static const std::vector<Command> commands = {
  };
  return commands;
}

}  // namespace quorvane::cli
