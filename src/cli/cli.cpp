#include "cli/cli.h"

#include <iostream>

#include "support/program_folders.h"

namespace quorvane::cli {

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "0.0.0"
#endif

std::string_view Version() { return QUORVANE_VERSION; }

std::istream& Io::input() const { return in ? *in : std::cin; }

const ProgramFolders& Io::program_folders() const {
  return folders ? *folders : GetProgramFolders();
}

const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {

void PrintHelp(std::ostream& out) {
  out << "quorvane-cli " << Version()
      << ": removes one software product from many Windows computers at once.\n\n"
         "Usage: quorvane-cli COMMAND [ARGS...]\n"
         "       quorvane-cli help COMMAND\n"
         "       quorvane-cli --version | --help\n\n"
         "Commands:\n";
  size_t width = 0;
  for (const Command& c : Commands()) width = std::max(width, c.name.size());
  for (const Command& c : Commands()) {
    out << "  " << c.name << std::string(width - c.name.size() + 2, ' ') << c.summary << "\n";
  }
  out << "\nExit codes: 0 success, 1 the job failed, 2 bad usage or input.\n";
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Io io{out, err};
  return Run(args, io);
}

int Run(const std::vector<std::string>& args, Io& io) {
  std::ostream& out = io.out;
  std::ostream& err = io.err;
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    PrintHelp(out);
    return kExitOk;
  }
  if (args[0] == "--version") {
    out << "quorvane-cli " << Version() << "\n";
    return kExitOk;
  }
  if (args[0] == "help") {
    if (args.size() == 1) {
      PrintHelp(out);
      return kExitOk;
    }
    const Command* c = FindCommand(args[1]);
    if (!c) {
      err << "quorvane-cli: unknown command '" << args[1] << "'\n";
      return kExitUsage;
    }
    out << c->usage;
    return kExitOk;
  }
  const Command* c = FindCommand(args[0]);
  if (!c) {
    err << "quorvane-cli: unknown command '" << args[0] << "' (see quorvane-cli --help)\n";
    return kExitUsage;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    out << c->usage;
    return kExitOk;
  }
  try {
    return c->run(rest, io);
  } catch (const std::exception& e) {
    err << "quorvane-cli " << c->name << ": " << e.what() << "\n";
    return kExitFailed;
  }
}

}  // namespace quorvane::cli
