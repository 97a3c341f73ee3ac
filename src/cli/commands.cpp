#include "cli/cli.h"

namespace quorvane::cli {

// One line per command file.
extern const Command kSettingsCommand;
extern const Command kProjectsCommand;

std::span<const Command> Commands() {
  static const std::vector<Command> commands = {
      kSettingsCommand,
      kProjectsCommand,
  };
  return commands;
}

}  // namespace quorvane::cli
