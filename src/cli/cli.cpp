/*
 * Carries the command-line program from its raw arguments to one command: Run splits the leading
 * global options off with TakeGlobalOptions, hands --lab to the Io's Backend, and RunCommand then
 * answers --version, help and unknown names before calling the chosen command's run function
 * inside a try block. The Backend opens its platform lazily on the first Io::platform call and
 * keeps both the platform and any open error, so a run opens it at most once. Run closes the
 * backend after every command, so lab changes are flushed even when the command failed, and a
 * failed flush turns a success code into kExitFailed.
 */
#include "cli/cli.h"

#include <iostream>
#include <system_error>

#include "cli/options.h"
#include "platform/lab/lab_platform.h"
#ifdef _WIN32
#include "platform/windows/win_platform.h"
#endif
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/program_folders.h"

namespace quorvane::cli {

#ifndef QUORVANE_VERSION
// The version shown when the build defines none.
#define QUORVANE_VERSION "0.0.0"
#endif

std::string_view Version() { return QUORVANE_VERSION; }

// A null `in` means the process's standard input.
std::istream& Io::input() const { return in ? *in : std::cin; }

const ProgramFolders& Io::program_folders() const {
  // A null `folders` means the process's own program folders.
  return folders ? *folders : GetProgramFolders();
}

platform::IPlatform* Io::platform(std::string* error) {
  return backend.Open(program_folders(), error);
}

// The Status converts to false on failure; the message goes to io.err and the caller carries on
// with the command either way.
void PrepareStorage(const std::string& storage_path, Io& io, std::string_view who) {
  if (Status s = RecoverInterruptedSaves(storage_path); !s) {
    io.err << "quorvane-cli " << who << ": the interrupted save of a project could not be put right: "
           << s.message() << "\n";
  }
}

Backend::Backend() = default;
// Closing here flushes a platform that was never closed explicitly; a write-back failure at this
// point is not reported anywhere.
Backend::~Backend() {
  std::string ignored;
  Close(&ignored);
}

platform::IPlatform* Backend::Open(const ProgramFolders& folders, std::string* error) {
  // opened_ is set before the first attempt, so every later call returns the same platform, or the
  // same stored open_error_, without trying again.
  if (!opened_) {
    opened_ = true;
    std::filesystem::path folder;
    bool real = false;
    if (lab_folder_) {
      folder = *lab_folder_;
    } else {
#ifdef _WIN32
      // On Windows the computers of the network; a lab only when asked for.
      (void)folders;
      // Without --lab on Windows the real platform is made, and `real` skips the lab folder checks
      // below.
      platform_ = platform::windows::CreateWindowsPlatform();
      real = true;
#else
      folder = folders.data_dir / "Lab";
#endif
    }
    if (open_error_.empty() && !real) {
      const std::string shown = PathToUtf8(folder);
      // The hint is added only for the default lab, whose folder the user did not name.
      const std::string hint = lab_folder_ ? "" : " (the default lab; give --lab DIR for another)";
      std::error_code ec;
      // The folder and then network.json are checked before opening, so the message says which one
      // is missing and how to make a lab.
      if (!std::filesystem::is_directory(folder, ec)) {
        open_error_ = "the lab folder " + shown + " does not exist" + hint +
                      "; 'quorvane-cli lab create' makes a lab";
      } else if (!std::filesystem::is_regular_file(folder / "network.json", ec)) {
        open_error_ = "the folder " + shown + " holds no lab (no network.json)" + hint +
                      "; 'quorvane-cli lab create' makes a lab";
      } else {
        std::unique_ptr<platform::lab::LabPlatform> lab;
        Status s = platform::lab::LabPlatform::Open(folder, &lab);
        if (s) {
          platform_ = std::move(lab);
        } else {
          open_error_ = "cannot open the lab " + shown + ": " + s.message();
        }
      }
    }
  }
  // *error is written only when there is no platform; on success it is left untouched.
  if (!platform_ && error) *error = open_error_;
  return platform_.get();
}

bool Backend::Close(std::string* error) {
  if (!platform_) return true;
  bool ok = true;
  // Only a lab platform has changes to write back; any other platform is simply released.
  if (auto* lab = dynamic_cast<platform::lab::LabPlatform*>(platform_.get())) {
    Status s = lab->Flush();
    if (!s) {
      ok = false;
      if (error) *error = "the lab changes could not be written: " + s.message();
    }
  }
  // The platform is released even when the flush failed, so a second Close finds nothing and
  // returns true.
  platform_.reset();
  return ok;
}

// Exact, case-sensitive match on the command name; null when no command has it.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {

struct GlobalOptions {
  std::optional<std::string> lab;
  bool help = false;
  bool version = false;
};

void DefineGlobalOptions(CLI::App& app, GlobalOptions& o) {
  // TakeAll hands every --lab value to the callback, so a repeated --lab is refused instead of one
  // value silently winning; an empty folder name is refused as well.
  app.add_option_function<std::vector<std::string>>(
         "--lab",
         [&o](const std::vector<std::string>& values) {
           if (values.size() > 1) RefuseValue("--lab is given more than once");
           if (values[0].empty()) RefuseValue("--lab needs a folder, not an empty name");
           o.lab = values[0];
         },
#ifdef _WIN32
         "work on the lab (a simulated network) in DIR; without it the\n"
         "computers of the network are reached directly"
#else
         "work on the lab (a simulated network) in DIR; without it the lab\n"
         "folder \"Lab\" of the data folder is used"
#endif
         )
      ->type_name("DIR")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("-h,--help", o.help, "this text");
  app.add_flag("--version", o.version, "the program's version");
}

void PrintHelp(std::ostream& out) {
  GlobalOptions o;
  // A throwaway parser built only to get the global options' help text.
  auto app = NewCommandParser("quorvane-cli");
  DefineGlobalOptions(*app, o);
  out << "quorvane-cli " << Version()
      << ": removes one software product from many Windows computers at once.\n\n"
         "Usage: quorvane-cli [--lab DIR] COMMAND [ARGS...]\n"
         "       quorvane-cli help COMMAND\n"
         "       quorvane-cli --version | --help\n\n"
         "Options (before the command):\n"
      << OptionsHelp(*app) << "\nCommands:\n";
  size_t width = 0;
  // Names are padded to the longest name plus two spaces, so with "demo" and "search" the width is
  // 6 and "demo" gets four spaces before its summary.
  for (const Command& c : Commands()) width = std::max(width, c.name.size());
  for (const Command& c : Commands()) {
    out << "  " << c.name << std::string(width - c.name.size() + 2, ' ') << c.summary << "\n";
  }
  out << "\nExit codes: 0 success, 1 the job failed, 2 bad usage or input.\n";
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Wraps the streams in an Io whose other members keep their defaults: standard input, this
  // process's folders, no stop token.
  Io io{out, err};
  return Run(args, io);
}

namespace {

// Parses the global options in front of the command; *rest is the command
// and its arguments. False (after a message) on bad usage.
bool TakeGlobalOptions(const std::vector<std::string>& args, Io& io, GlobalOptions* o,
                       std::vector<std::string>* rest) {
  // The command is the first word that is neither an option nor the value of --lab.
  size_t i = 0;
  while (i < args.size() && args[i].starts_with("-")) i += args[i] == "--lab" ? 2 : 1;
  // A trailing "--lab" moves i past the end: for {"--lab"} i becomes 2, is clamped to 1, and the
  // parser sees the lone --lab and reports its missing value.
  i = std::min(i, args.size());
  auto app = NewCommandParser("quorvane-cli");
  DefineGlobalOptions(*app, *o);
  // Only the prefix before the command is parsed here; every word that starts with "-" ahead of
  // the command is taken as a global option, so an unknown one is a usage error.
  if (auto error = ParseOptions(*app, {args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i)})) {
    io.err << "quorvane-cli: " << *error << "\n"
           << "Run 'quorvane-cli --help' for the commands and options.\n";
    return false;
  }
  // The lab folder reaches the backend before any command can open it.
  if (o->lab) io.backend.SetLabFolder(PathFromUtf8(*o->lab));
  rest->assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

int RunCommand(const GlobalOptions& global, const std::vector<std::string>& args, Io& io);

}  // namespace

int Run(const std::vector<std::string>& all_args, Io& io) {
  std::vector<std::string> args;
  GlobalOptions global;
  // A global-option error ends the run before any command runs or the backend is touched.
  if (!TakeGlobalOptions(all_args, io, &global, &args)) return kExitUsage;
  int rc = RunCommand(global, args, io);
  std::string error;
  // Close runs after every command; its failure only turns success into kExitFailed, and a failure
  // or usage code stays as it was.
  if (!io.backend.Close(&error)) {
    io.err << "quorvane-cli: " << error << "\n";
    if (rc == kExitOk) rc = kExitFailed;
  }
  return rc;
}

namespace {

int RunCommand(const GlobalOptions& global, const std::vector<std::string>& args, Io& io) {
  std::ostream& out = io.out;
  std::ostream& err = io.err;
  // --version takes precedence over --help and over any command.
  if (global.version) {
    out << "quorvane-cli " << Version() << "\n";
    return kExitOk;
  }
  if (args.empty() || global.help) {
    PrintHelp(out);
    return kExitOk;
  }
  // "help" alone prints the general help; "help NAME" prints that command's help text.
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
    out << c->HelpText();
    return kExitOk;
  }
  const Command* c = FindCommand(args[0]);
  if (!c) {
    err << "quorvane-cli: unknown command '" << args[0] << "' (see quorvane-cli --help)\n";
    return kExitUsage;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Only the first word after the command is checked for -h or --help; any later ones are left to
  // the command's own parser.
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    out << c->HelpText();
    return kExitOk;
  }
  // A run killed in the middle of replacing a file leaves its temporary file.
  const ProgramFolders& folders = io.program_folders();
  // The clean-up runs only when a command is about to run, not for help or version.
  RemoveStaleTemporaryFiles(folders.config_dir);
  RemoveStaleTemporaryFiles(folders.SavedFilesDir());
  try {
    // An exception escaping a command becomes exit code 1 with the command's name in front of the
    // message.
    return c->run(rest, io);
  } catch (const std::exception& e) {
    err << "quorvane-cli " << c->name << ": " << e.what() << "\n";
    return kExitFailed;
  }
}

}  // namespace

}  // namespace quorvane::cli
