// quorvane-cli search: the critical search of reference hosts, with the
// results saved as a project.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/hosts.h"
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

constexpr std::string_view kUsage =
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
    "\n"
    "  --host HOST          a reference computer; repeatable\n"
    "  --criteria TEXT      a criteria line, such as the product's or vendor's name;\n"
    "                       repeatable\n"
    "  --criteria-file FILE one criteria line per line of the file\n"
    "  --exclude TEXT       an exclude line; repeatable (--exclude-file FILE: a file)\n"
    "  --save-as NAME       save the results, duplicates removed, as project NAME;\n"
    "                       an existing project is replaced only with --force\n"
    "  --description TEXT   the saved project's description\n"
    "  --storage PATH       the projects folder (setting SearchCriteriaStoragePath)\n"
    "  --json               every report as one JSON object per line\n"
    "\n"
    "Ctrl+C, SIGTERM or SIGHUP terminates the search (the results found so far are\n"
    "kept and shown); a second one quits at once.\n"
    "Exit codes: 0 every host searched without error (also when nothing was\n"
    "found), 1 a host failed or the project could not be saved, 2 bad usage.\n";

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
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (std::string& line : SplitLines(text))
    if (!TrimView(line).empty()) lines->push_back(std::move(line));
  return true;
}

int RunSearch(const std::vector<std::string>& args, Io& io) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    io.out << kUsage;
    return kExitOk;
  }
  // Loaded first: the size cap of the criteria files is a setting.
  LoadRunSettings(TSettings::Instance(), io, "search");
  SearchJobRequest o;
  bool json = false;
  bool criteria_text = false, criteria_file = false, exclude_text = false, exclude_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
      continue;
    }
    if (a == "--force") {
      o.replace_existing = true;
      continue;
    }
    if (a == "--no-start-delay") {
      o.overrides.start_delay = false;
      continue;
    }
    if (a != "--host" && a != "--criteria" && a != "--criteria-file" && a != "--exclude" &&
        a != "--exclude-file" && a != "--save-as" && a != "--description" && a != "--storage")
      return UsageError(io, "unknown argument '" + a + "'");
    if (i + 1 >= args.size()) return UsageError(io, a + " needs a value");
    const std::string& v = args[++i];
    std::string error;
    if (a == "--host") {
      if (Status s = AddHostArgument(v, &o.hosts); !s) return UsageError(io, s.message());
    } else if (a == "--criteria") {
      criteria_text = true;
      o.criteria.push_back(v);
    } else if (a == "--criteria-file") {
      criteria_file = true;
      if (!ReadLinesFile(v, &o.criteria, &error))
        return UsageError(io, "cannot read the criteria file '" + v + "': " + error);
    } else if (a == "--exclude") {
      exclude_text = true;
      o.exclude.push_back(v);
    } else if (a == "--exclude-file") {
      exclude_file = true;
      if (!ReadLinesFile(v, &o.exclude, &error))
        return UsageError(io, "cannot read the exclude file '" + v + "': " + error);
    } else if (a == "--save-as") {
      if (Status s = ValidateProjectName(v); !s) return UsageError(io, s.message());
      o.save_as = v;
    } else if (a == "--description") {
      o.description = v;
    } else if (a == "--storage") {
      o.overrides.storage = v;
    }
  }
  if (criteria_text && criteria_file) return UsageError(io, "--criteria and --criteria-file cannot be mixed");
  if (exclude_text && exclude_file) return UsageError(io, "--exclude and --exclude-file cannot be mixed");
  if (o.hosts.empty()) return UsageError(io, "at least one --host is needed");
  bool any_criteria = false;
  for (const std::string& c : o.criteria)
    if (!TrimView(c).empty()) any_criteria = true;
  if (!any_criteria) return UsageError(io, "the search criteria are empty (give --criteria or --criteria-file)");
  if (!o.save_as && (o.replace_existing || o.description)) return UsageError(io, "--force and --description need --save-as");

  TSettings& settings = TSettings::Instance();
  const std::string storage =
      o.overrides.storage.value_or(settings.String(SettingKey::kSearchCriteriaStoragePath));
  if (o.save_as) PrepareStorage(storage, io, "search");
  // A name already taken is bad usage: refused before the platform opens.
  if (o.save_as && !o.replace_existing) {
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
  if (StoppedBeforeStart(io)) {
    io.err << "quorvane-cli search: the run did not start: stopped before the run began\n";
    return kExitFailed;
  }
  RunConsole console(io.out, ChooseConsoleMode(json));
  EventLoop loop;
  JobContext context{loop, *p, settings, FilterLists(io)};
  std::unique_ptr<JobRun> job = StartSearchJob(context, o, {console, console});
  const JobResult& result = job->result();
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
  if (!json) PrintSearchLists(io.out, result.lists, result.saved_name, result.left_out,
                             result.unmapped_paths);
  const bool saved_or_not_asked = !o.save_as || !result.saved_name.empty() || TotalLines(result.lists) == 0;
  return result.all_hosts_ok() && saved_or_not_asked ? kExitOk : kExitFailed;
}

}  // namespace

extern const Command kSearchCommand = {
    "search", "critical search of reference hosts; save the results as a project", kUsage,
    RunSearch};

}  // namespace quorvane::cli
