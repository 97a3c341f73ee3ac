#pragma once
// The options of quorvane-cli's commands, defined once on top of CLI11: each
// shared option (--threads, --json, --hosts, --storage, ...) has one
// definition with one validation and one message, and a command's help lists
// its options from the same definitions it parses with.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace quorvane::cli {

// A command's parser: no built-in help flag (the command table handles
// --help), unknown arguments kept for ParseOptions to name.
std::unique_ptr<CLI::App> NewCommandParser(std::string_view name);

// Parses `args` (without the command name). A message for the user when an
// argument is unknown, an option lacks its value or a value is refused;
// nullopt when all parsed.
std::optional<std::string> ParseOptions(CLI::App& app, const std::vector<std::string>& args);

// The "Options" lines of a command's help: one per option, the value name
// after the option, the description aligned beside it.
std::string OptionsHelp(const CLI::App& app);

// The words that are not options, in order (a command's names, folders,
// keys). `name` is what the usage calls them; the help's option list skips
// them.
CLI::Option* AddArguments(CLI::App& app, std::vector<std::string>* words, const std::string& name);

// Throws the parse error with `message` as the whole text the user sees.
[[noreturn]] void RefuseValue(const std::string& message);

// --- shared options ---------------------------------------------------------------
// Each returns the option so a command can add to its description.

// --threads N: hosts worked on at once, 1-100.
CLI::Option* AddThreadsOption(CLI::App& app, std::optional<int>* threads);
// --json: every report as one JSON object per line.
CLI::Option* AddJsonOption(CLI::App& app, bool* json);
// --no-start-delay: each host starts at once.
CLI::Option* AddNoStartDelayOption(CLI::App& app, bool* start_delay);
// --storage PATH: the projects folder of this run.
CLI::Option* AddStorageOption(CLI::App& app, std::optional<std::string>* storage);
// --hosts LIST: comma-separated host names, checked and added in order,
// duplicates dropped. `given` is set when the option appears.
CLI::Option* AddHostsOption(CLI::App& app, std::vector<std::string>* hosts, bool* given);
// --host HOST (repeatable; commas also separate hosts).
CLI::Option* AddHostOption(CLI::App& app, std::vector<std::string>* hosts);
// --hosts-file FILE: one host per line (the read happens after parsing, when
// the settings with the size cap are loaded; see ReadHostsFiles).
CLI::Option* AddHostsFileOption(CLI::App& app, std::vector<std::string>* files, bool* given);

// The hosts of each hosts file, added to `hosts`; a message on the first
// problem.
std::optional<std::string> ReadHostsFiles(const std::vector<std::string>& files,
                                          std::vector<std::string>* hosts);

// The one message for a bad --threads value.
inline constexpr std::string_view kThreadsMessage = "--threads takes a number from 1 to 100";

}  // namespace quorvane::cli
