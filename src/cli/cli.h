#pragma once
// quorvane-cli: one file per command; each file defines one Command and the
// table in commands.cpp lists them.
#include <atomic>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {
struct ProgramFolders;
struct ProtectionLists;
}
namespace quorvane::platform {
class IPlatform;
}

namespace quorvane::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,  // the job ran and failed
  kExitUsage = 2,   // bad usage or input
};

// The platform the commands work on. The global option --lab DIR chooses the
// lab in DIR; without it the default is the lab folder "Lab" of the data
// folder on Linux and the real platform on Windows. Opened on
// the first Open(), so commands that never ask for a platform never open one.
class Backend {
 public:
  Backend();
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  void SetLabFolder(std::filesystem::path folder) { lab_folder_ = std::move(folder); }
  const std::optional<std::filesystem::path>& lab_folder() const { return lab_folder_; }

  // The open platform, or null with a message for the user in *error (the
  // same message on every later call).
  platform::IPlatform* Open(const ProgramFolders& folders, std::string* error);
  // Writes back and closes what Open opened; false with a message when the
  // write-back failed. Nothing to do when nothing was opened.
  bool Close(std::string* error);

 private:
  std::optional<std::filesystem::path> lab_folder_;
  std::unique_ptr<platform::IPlatform> platform_;
  bool opened_ = false;
  std::string open_error_;
};

struct Io {
  std::ostream& out;
  std::ostream& err;
  std::istream* in = nullptr;                 // standard input when null
  const ProgramFolders* folders = nullptr;    // this process's folders when null
  std::stop_token stop = {};                  // Ctrl+C: long jobs end early when requested
  // What requested the stop ("Ctrl+C", "SIGTERM", ...), set before the request.
  const std::atomic<const char*>* stop_cause = nullptr;
  Backend backend = {};                       // set up by Run from --lab
  // The filter lists, loaded once for all jobs of this run (FilterLists).
  std::shared_ptr<const ProtectionLists> filter_lists = {};

  std::istream& input() const;
  const ProgramFolders& program_folders() const;
  // backend.Open with this run's folders.
  platform::IPlatform* platform(std::string* error);
};

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the command list
  std::string_view usage;    // full help text of `help NAME`, unless `help` makes it
  int (*run)(const std::vector<std::string>& args, Io& io);
  // Makes the help text from the command's option definitions.
  std::string (*help)() = nullptr;

  std::string HelpText() const { return help ? help() : std::string(usage); }
};

// Every command that reads or writes the search criteria storage passes its
// folder through here first: a save that a crash interrupted there is put
// right before anything else sees the folder. A problem is written to io.err
// prefixed by `who`; the command goes on.
void PrepareStorage(const std::string& storage_path, Io& io, std::string_view who);

std::span<const Command> Commands();
const Command* FindCommand(std::string_view name);

// Runs the program with its arguments (without the program name): the global
// options (--lab DIR), then a command and its arguments. The backend a
// command opened is written back and closed before Run returns.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same with chosen input, folders and stop token (tests run against a
// temp folder).
int Run(const std::vector<std::string>& args, Io& io);

std::string_view Version();

}  // namespace quorvane::cli
