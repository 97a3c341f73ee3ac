// quorvane-cli search: the critical search of reference hosts, with the
// results saved as a project.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/hosts.h"
#include "cli/options.h"
#include "cli/run_console.h"
#include "cli/run_job.h"
#include "cli/search_output.h"
#include "engine/jobs.h"
#include "storage/project_store.h"
#include "settings/settings.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

// Usage text for search; SearchHelp places the option list between this text and kFooter.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] search --host HOST [--host HOST ...]\n"
    "           (--criteria TEXT ... | --criteria-file FILE)\n"
    "           [--exclude TEXT ... | --exclude-file FILE]\n"
    "           [--save-as NAME [--description TEXT] [--force]] [--storage PATH]\n"
    "           [--no-start-delay] [--json]\n"
    "\n"
    "Searches the reference hosts for everything that belongs to a product: files\n"
    "and folders through the C$ share, registry keys, values, services and\n"
    "uninstall entries through the remote registry, and the COM classes of the\n"
    "product's own modules. A file or registry entry belongs to the product when\n"
    "its path or text contains a criteria line (case ignored), unless it also\n"
    "contains an exclude line. Prints the eleven result lists with their counts.\n"
    "\n";

// Exit-code and stop-signal text printed after the option list.
constexpr std::string_view kFooter =
    "\n"
    "Ctrl+C, SIGTERM or SIGHUP terminates the search (the results found so far are\n"
    "kept and shown); a second one quits at once.\n"
    "Exit codes: 0 every host searched without error (also when nothing was\n"
    "found), 1 a host failed or the project could not be saved, 2 bad usage.\n";

// Prefixes the message, escapes it for the terminal, points to the help, and returns kExitUsage
// (2).
int UsageError(Io& io, const std::string& message) {
  io.err << "quorvane-cli search: " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help search' for the options.\n";
  return kExitUsage;
}

// The lines of a criteria or exclude file, as typed (not trimmed: the search
// takes lines exactly as entered); blank lines dropped.
bool ReadLinesFile(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  std::string bytes;
  if (Status s = ReadInputFile(path, InputFileCap(), &bytes); !s) {
    *error = s.message();
    return false;
  }
  std::string_view text = bytes;
  // Drops a leading UTF-8 byte-order mark so the first line compares like any other line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (std::string& line : SplitLines(text))
    if (!TrimView(line).empty()) lines->push_back(std::move(line));
  return true;
}

// The four flags record which source filled each list, so RunSearch can refuse mixing typed lines
// with a file.
struct Options {
  SearchJobRequest request;
  bool json = false;
  bool criteria_text = false, criteria_file = false, exclude_text = false, exclude_file = false;
};

void DefineOptions(CLI::App& app, Options& o) {
  SearchJobRequest& r = o.request;
  // Every occurrence is collected (TakeAll), and allow_extra_args(false) makes each occurrence
  // take exactly one value.
  auto many = [](CLI::Option* opt, const char* type) {
    return opt->type_name(type)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  // A repeated option keeps only its last value.
  auto last = [](CLI::Option* opt, const char* type) {
    return opt->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  AddHostOption(app, &r.hosts);
  // Lines as typed, and lines of a file: the two kinds of each list.
  auto lines = [&](const char* text_name, const char* file_name, std::vector<std::string>* out,
                   bool* text_given, bool* file_given, const char* what, const char* text_help,
                   const char* file_help) {
    // The typed values and the file lines append to the same vector, so the flags are the only
    // record of which source was used.
    many(app.add_option_function<std::vector<std::string>>(
             text_name,
             [out, text_given](const std::vector<std::string>& values) {
               *text_given = true;
               out->insert(out->end(), values.begin(), values.end());
             },
             text_help),
         "TEXT");
    many(app.add_option_function<std::vector<std::string>>(
             file_name,
             [out, file_given, what](const std::vector<std::string>& files) {
               *file_given = true;
               for (const std::string& v : files) {
                 std::string error;
                 // A file that cannot be read is reported through RefuseValue while parsing, so it
                 // surfaces as a parse error.
                 if (!ReadLinesFile(v, out, &error))
                   RefuseValue(std::string("cannot read the ") + what + " file '" + v + "': " + error);
               }
             },
             file_help),
         "FILE");
  };
  lines("--criteria", "--criteria-file", &r.criteria, &o.criteria_text, &o.criteria_file, "criteria",
        "a criteria line, such as the product's or vendor's name;\nrepeatable",
        "one criteria line per line of the file");
  lines("--exclude", "--exclude-file", &r.exclude, &o.exclude_text, &o.exclude_file, "exclude",
        "an exclude line; repeatable", "one exclude line per line of the file");
  last(app.add_option_function<std::string>(
           "--save-as",
           [&r](const std::string& v) {
             // The project name is checked during parsing, so a bad name is refused before any
             // other work.
             if (Status s = ValidateProjectName(v); !s) RefuseValue(s.message());
             r.save_as = v;
           },
           "save the results, duplicates removed, as project NAME;\n"
           "an existing project is replaced only with --force"),
       "NAME");
  last(app.add_option_function<std::string>(
           "--description", [&r](const std::string& v) { r.description = v; },
           "the saved project's description"),
       "TEXT");
  // Takes no value; it only sets replace_existing.
  app.add_flag_callback("--force", [&r] { r.replace_existing = true; },
                        "replace a project of the same name");
  AddStorageOption(app, &r.overrides.storage);
  AddNoStartDelayOption(app, &r.overrides.start_delay);
  AddJsonOption(app, &o.json);
}

std::string SearchHelp() {
  Options o;
  auto app = NewCommandParser("search");
  DefineOptions(*app, o);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

int RunSearch(const std::vector<std::string>& args, Io& io) {
  // Loaded first: the size cap of the criteria files is a setting.
  LoadRunSettings(TSettings::Instance(), io, "search");
  Options options;
  SearchJobRequest& o = options.request;
  // A reference, so it reads the value set by parsing below.
  const bool& json = options.json;
  {
    auto app = NewCommandParser("search");
    DefineOptions(*app, options);
    if (std::optional<std::string> error = ParseOptions(*app, args)) return UsageError(io, *error);
  }
  const bool criteria_text = options.criteria_text, criteria_file = options.criteria_file;
  const bool exclude_text = options.exclude_text, exclude_file = options.exclude_file;
  // The two sources of a list are exclusive; mixing them is a usage error.
  if (criteria_text && criteria_file) return UsageError(io, "--criteria and --criteria-file cannot be mixed");
  if (exclude_text && exclude_file) return UsageError(io, "--exclude and --exclude-file cannot be mixed");
  if (o.hosts.empty()) return UsageError(io, "at least one --host is needed");
  bool any_criteria = false;
  // At least one criteria line must contain non-whitespace; a lone --criteria " " is refused.
  for (const std::string& c : o.criteria)
    if (!TrimView(c).empty()) any_criteria = true;
  if (!any_criteria) return UsageError(io, "the search criteria are empty (give --criteria or --criteria-file)");
  // --force and --description only make sense with a save, so either one without --save-as is bad
  // usage.
  if (!o.save_as && (o.replace_existing || o.description)) return UsageError(io, "--force and --description need --save-as");

  TSettings& settings = TSettings::Instance();
  // An explicit --storage wins over the configured search-criteria storage path.
  const std::string storage =
      o.overrides.storage.value_or(settings.String(SettingKey::kSearchCriteriaStoragePath));
  // The storage folder is prepared only when results will be saved.
  if (o.save_as) PrepareStorage(storage, io, "search");
  // A name already taken is bad usage: refused before the platform opens.
  if (o.save_as && !o.replace_existing) {
    // Checked before the platform opens, so a name clash costs no host access and exits 2.
    if (ProjectExists(*o.save_as, storage))
      return UsageError(io, "a project \"" + *o.save_as + "\" exists in " + storage +
                                "; give --force to replace it");
  }
  std::string error;
  platform::IPlatform* p = io.platform(&error);
  if (!p) {
    io.err << "quorvane-cli search: " << EscapeForTerminal(error) << "\n";
    return kExitFailed;
  }
  // A stop that arrived before the run started ends with exit 1 and nothing run.
  if (StoppedBeforeStart(io)) {
    io.err << "quorvane-cli search: the run did not start: stopped before the run began\n";
    return kExitFailed;
  }
  RunConsole console(io.out, ChooseConsoleMode(json));
  EventLoop loop;
  JobContext context{loop, *p, settings, FilterLists(io)};
  // The console receives both kinds of job output.
  std::unique_ptr<JobRun> job = StartSearchJob(context, o, {console, console});
  const JobResult& result = job->result();
  // The job is waited on when it is still running or reports a successful start; otherwise it was
  // refused and one of the branches below maps the refusal to an exit code.
  if (!job->ended() || result.started) {
    console.SetHostCount(static_cast<int>(o.hosts.size()));
    WaitForJob(*job, loop, console, io);
    console.Summary(result.total_time);
    NoteLeftOutLines(console, result.left_out);
  } else if (result.refusal == JobResult::Refusal::kProjectExists) {
    return UsageError(io, result.started.message() + "; give --force to replace it");
  } else if (result.refusal != JobResult::Refusal::kCannotStart) {
    return UsageError(io, result.started.message());
  } else {
    io.err << "quorvane-cli search: the run did not start: " << result.started.message() << "\n";
    return kExitFailed;
  }
  if (!result.message.empty()) {
    io.err << "quorvane-cli search: " << EscapeForTerminal(result.message) << "\n";
  }
  // The eleven lists are printed only in text mode; sibling warnings are printed in both modes.
  if (!json) PrintSearchLists(io.out, result.lists, result.saved_name, result.left_out,
                             result.unmapped_paths);
  PrintSiblingWarnings(io.out, result.siblings, result.saved_name, json);
  // Saving counts as fine when it was not asked for, when it produced a saved name, or when no
  // result lines were found. For example, --save-as X with zero lines still exits 0 if every host
  // succeeded.
  const bool saved_or_not_asked = !o.save_as || !result.saved_name.empty() || TotalLines(result.lists) == 0;
  return result.all_hosts_ok() && saved_or_not_asked ? kExitOk : kExitFailed;
}

}  // namespace

// The extern const definition with an initializer gives the command external linkage, so it can be
// referred to from other files.
extern const Command kSearchCommand = {
    "search", "critical search of reference hosts; save the results as a project", {}, RunSearch,
    SearchHelp};

}  // namespace quorvane::cli
