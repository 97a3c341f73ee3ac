/*
 * Runs a search for the given criteria across the given hosts and turns what the workers found
 * into a project's lists. RunSearchJob loads settings, checks the save target, builds a
 * RemoteTaskRun with the criteria and runs it as a job through the console. It then reads the
 * console's editor lines, sets aside lines no project file can hold, removes duplicates and
 * blanks, and saves the project when asked. PrintSearchLists prints those lists in kListOrder,
 * followed by what was left out.
 */
#include "cli/search_job.h"

#include <memory>
#include <optional>
#include <ostream>

#include "cli/run_job.h"
#include "engine/remote_task.h"
#include "engine/task_kind.h"
#include "protection/protection_filter.h"
#include "settings/settings.h"
#include "support/code_page.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

// The editor pages in the order a search fills and shows them.
constexpr ProjectFile kListOrder[] = {
    ProjectFile::kFiles,     ProjectFile::kFolders,      ProjectFile::kExecutables,
    ProjectFile::kShortcuts, ProjectFile::kDllOcx,       ProjectFile::kHkcuKeys,
    ProjectFile::kHklmKeys,  ProjectFile::kValues,       ProjectFile::kServices,
    ProjectFile::kDisplayNames, ProjectFile::kDisplayVersions};

// Gives the captions for PrintSearchLists; a page outside kListOrder gets an empty caption.
const char* ListCaption(ProjectFile f) {
  switch (f) {
    case ProjectFile::kFiles: return "Files";
    case ProjectFile::kFolders: return "Folders";
    case ProjectFile::kExecutables: return "Executable Files";
    case ProjectFile::kShortcuts: return "Shortcut Files";
    case ProjectFile::kDllOcx: return "DLL/OCX Files";
    case ProjectFile::kHkcuKeys: return "HKCU Keys";
    case ProjectFile::kHklmKeys: return "HKLM Keys";
    case ProjectFile::kValues: return "Registry Values";
    case ProjectFile::kServices: return "Registry Services";
    case ProjectFile::kDisplayNames: return "Registry Display Name";
    case ProjectFile::kDisplayVersions: return "Registry Display Version";
    default: return "";
  }
}

}  // namespace

// Checks in order and returns the first reason found: a line break, a NUL, the byte cap, then
// whether the platform's project encoding can hold the text. nullopt means the line can be stored.
std::optional<std::string> UnstorableLineReason(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) return "the name holds a line break";
  if (line.find('\0') != std::string_view::npos) return "the name holds a NUL character";
  if (line.size() > kMaxProjectLineBytes) {
    return "the name is longer than " + std::to_string(kMaxProjectLineBytes) + " bytes";
  }
  std::string bytes;
  if (Status s = EncodeProjectText(line, PlatformProjectEncoding(), &bytes); !s) {
    return "the project's text encoding cannot hold it (" + s.message() + ")";
  }
  return std::nullopt;
}

int TotalLines(const ProjectLists& lists) {
  int n = 0;
  // Assumes every page in kListOrder exists in lists. The sum decides whether the search found
  // anything storable.
  for (ProjectFile f : kListOrder) n += ListOf(lists, f)->Count();
  return n;
}

SearchJobOutcome RunSearchJob(const SearchJobOptions& o, RunConsole& console, Io& io,
                              const std::string& who) {
  SearchJobOutcome outcome;
  TSettings& settings = TSettings::Instance();
  if (!o.settings_loaded) LoadRunSettings(settings, io, who);
  if (o.storage) settings.SetString(SettingKey::kSearchCriteriaStoragePath, *o.storage);  // this run only
  outcome.storage = settings.String(SettingKey::kSearchCriteriaStoragePath);
  if (o.save_as) PrepareStorage(outcome.storage, io, who);
  // An existing project stops the command before any host is touched, unless --force is given.
  // This is reported as a usage error rather than as a failed run.
  if (o.save_as && !o.force && ProjectExists(*o.save_as, outcome.storage)) {
    outcome.usage_error = true;
    outcome.message = "a project \"" + *o.save_as + "\" exists in " + outcome.storage +
                      "; give --force to replace it";
    return outcome;
  }

  std::string error;
  platform::IPlatform* p = io.platform(&error);
  if (!p) {
    outcome.exit_code = kExitFailed;
    outcome.message = error;
    return outcome;
  }
  StreamStartupMessages messages(io.err);
  ProtectionFilter().LoadFilterLists(io.program_folders().FiltersDir(), messages);

  // The run carries the criteria to the workers. The registry search gets a SharedCriteria built
  // from the same criteria, and both searches use the same exclude list.
  auto run = std::make_shared<RemoteTaskRun>(*p, settings, ProtectionFilter());
  run->StoragePath = outcome.storage;
  run->FileSearchCriteria = o.criteria;
  run->FileExcludeCriteria = o.exclude;
  run->RegistrySearchCriteria = std::make_shared<SharedCriteria>(o.criteria);
  run->RegistryExcludeCriteria = o.exclude;
  TRemoteTaskFactory factory(run);

  TaskJob job;
  job.task_kind = std::string(kTaskCreateSearchCriteria);
  job.hosts = o.hosts;
  job.start_delay = o.start_delay;
  // The run learns the owner loop only once the job has one, through this hook.
  job.with_owner_loop = [&run](IOwnerLoop& loop) { run->OwnerLoop = &loop; };
  TaskJobResult result = RunTaskJob(job, *p, settings, factory, console, io);
  if (!result.started) {
    outcome.exit_code = kExitFailed;
    outcome.message = "the run did not start: " + result.started.message();
    return outcome;
  }
  // The summary prints before the analysis, so the notes about left-out lines follow it.
  console.Summary(result.total_time);
  outcome.hosts_failed = result.failed;

  // The results editor's analysis: every page without duplicate lines. A
  // line no project file can hold is left out with a note, so that one odd
  // name on a host does not make the whole search unsavable.
  for (const auto& [file, lines] : console.editor_lines()) {
    TStringList* list = ListOf(outcome.lists, file);
    // Editor lists that have no page in the project are skipped.
    if (!list) continue;
    std::vector<std::string> storable;
    storable.reserve(lines.size());
    for (const std::string& line : lines) {
      if (std::optional<std::string> reason = UnstorableLineReason(line)) {
        outcome.left_out.push_back({file, line, *reason});
      } else {
        storable.push_back(line);
      }
    }
    // Duplicates and blank lines are removed only after the unstorable lines are set aside, so
    // left_out keeps every refused line, duplicates included.
    list->Assign(storable);
    list->RemoveDuplicates();
    list->RemoveBlankLines();
  }
  for (const LeftOutLine& l : outcome.left_out) {
    console.Note("Left out of the project (" + std::string(ProjectFileName(l.list)) + "): " +
                 l.reason + ": " + l.line);
  }
  if (o.description) outcome.lists.description = *o.description;
  const std::string_view left_out_prefix = kLeftOutNoVariable;
  for (const ResultRow& row : console.results()) {
    // Rows whose description starts with the no-variable prefix name paths that no folder variable
    // stands for. They are listed per machine with the prefix removed.
    if (row.description.starts_with(left_out_prefix)) {
      outcome.unmapped_paths.push_back(row.machine + ": " + row.description.substr(left_out_prefix.size()));
    }
  }

  // A failed or terminated host, whether counted by the job or by the console's hosts, makes the
  // exit code a failure even when lines were found.
  bool failed = result.failed > 0 || result.terminated;
  for (const HostOutcome& h : console.hosts())
    if (h.failed() || h.terminated) failed = true;
  outcome.exit_code = failed ? kExitFailed : kExitOk;

  if (TotalLines(outcome.lists) == 0) {
    // When nothing at all was reported, the message points at the criteria. When lines were found
    // but refused or unmapped, it says that nothing storable was found.
    outcome.message = outcome.left_out.empty() && outcome.unmapped_paths.empty()
                          ? "the search found nothing on " + std::to_string(o.hosts.size()) +
                                " host(s); check the criteria"
                          : "the search found nothing that a project can store";
    if (o.save_as) outcome.message += "; no project was saved";
    return outcome;
  }
  if (o.save_as) {
    // A terminated search is never saved, even when it found lines, because its lists are partial.
    if (result.terminated) {
      outcome.message = "the search was terminated; its partial results were not saved";
      outcome.exit_code = kExitFailed;
      return outcome;
    }
    if (Status s = SaveProject(*o.save_as, outcome.lists, outcome.storage); !s) {
      outcome.message = "the project could not be saved: " + s.message();
      outcome.exit_code = kExitFailed;
      return outcome;
    }
    outcome.saved_name = *o.save_as;
  }
  return outcome;
}

// Prints every page with its count, including empty ones, and escapes each found line for the
// terminal. The saved-name line appears only when a project was saved.
void PrintSearchLists(std::ostream& out, const ProjectLists& lists, const std::string& saved_name,
                      const std::vector<LeftOutLine>& left_out,
                      const std::vector<std::string>& unmapped_paths) {
  out << "\nSearch criteria results:\n";
  for (ProjectFile f : kListOrder) {
    const TStringList* list = ListOf(lists, f);
    out << "  " << ListCaption(f) << " (" << list->Count() << ")\n";
    for (const std::string& line : *list) out << "      " << EscapeForTerminal(line) << "\n";
  }
  if (!left_out.empty()) {
    out << "  Left out: found, but a project cannot store them (" << left_out.size() << ")\n";
    for (const LeftOutLine& l : left_out) {
      out << "      " << ListCaption(l.list) << ": " << EscapeForTerminal(l.line) << "  ("
          << EscapeForTerminal(l.reason) << ")\n";
    }
  }
  if (!unmapped_paths.empty()) {
    out << "\nLeft out of the results, no folder variable stands for these paths ("
        << unmapped_paths.size() << "):\n";
    for (const std::string& line : unmapped_paths) out << "      " << EscapeForTerminal(line) << "\n";
  }
  if (!saved_name.empty()) out << "\nSaved as project \"" << saved_name << "\".\n";
  out.flush();
}

}  // namespace quorvane::cli
