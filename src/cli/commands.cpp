#include "cli/cli.h"

namespace quorvane::cli {

// One line per command file.
Command LabCommand();  // cmd_lab.cpp

std::span<const Command> Commands() {
  static const std::vector<Command> commands = {
      LabCommand(),
  };
  return commands;
}

}  // namespace quorvane::cli
