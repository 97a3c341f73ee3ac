#pragma once
// quorvane-cli: one file per command; each file defines one Command and the
// table in commands.cpp lists them.
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {
struct ProgramFolders;
}

namespace quorvane::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,  // the job ran and failed
  kExitUsage = 2,   // bad usage or input
};

struct Io {
  std::ostream& out;
  std::ostream& err;
  std::istream* in = nullptr;                 // standard input when null
  const ProgramFolders* folders = nullptr;    // this process's folders when null

  std::istream& input() const;
  const ProgramFolders& program_folders() const;
};

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the command list
  std::string_view usage;    // full help text of `help NAME`
  int (*run)(const std::vector<std::string>& args, Io& io);
};

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

// Runs the program with its arguments (without the program name).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same with chosen input and folders (tests run against a temp folder).
int Run(const std::vector<std::string>& args, Io& io);

std::string_view Version();

}  // namespace quorvane::cli
