/*
 * Collects every quorvane-cli command into one list. Each entry is a constant defined in its own
 * command file, except the lab command, which a function builds.
 */
#include "cli/cli.h"

namespace quorvane::cli {

// One line per command file.
Command LabCommand();  // cmd_lab.cpp
extern const Command kSettingsCommand;
extern const Command kProjectsCommand;
extern const Command kHostCommand;  // cmd_host.cpp
extern const Command kUninstallCommand;  // cmd_uninstall.cpp
extern const Command kSearchCommand;     // cmd_search.cpp
extern const Command kDemoCommand;       // cmd_demo.cpp
extern const Command kDiscoverCommand;   // cmd_discover.cpp
extern const Command kQueueCommand;      // cmd_queue.cpp
extern const Command kUpdateCommand;     // cmd_update.cpp
extern const Command kUndoCommand;       // cmd_undo.cpp

// The vector is built on the first call and kept until the program ends, so the span returned here
// stays valid for every caller.
std::span<const Command> Commands() {
  static const std::vector<Command> commands = {
      kDemoCommand,
      kSearchCommand,
      kUninstallCommand,
      kUndoCommand,
      kSettingsCommand,
      kProjectsCommand,
      kHostCommand,
      kDiscoverCommand,
      kQueueCommand,
      LabCommand(),
      kUpdateCommand,
  };
  return commands;
}

}  // namespace quorvane::cli
