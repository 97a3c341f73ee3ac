#include "cli/cli.h"

namespace quorvane::cli {

// One line per command file.
extern const Command kSettingsCommand;

std::span<const Command> Commands() {
  static const std::vector<Command> commands = {
      kSettingsCommand,
  };
  return commands;
}

}  // namespace quorvane::cli
