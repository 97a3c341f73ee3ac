#include "cli/search_job.h"

#include <memory>
#include <ostream>

#include "cli/run_job.h"
#include "engine/remote_task.h"
#include "engine/task_kind.h"
#include "protection/protection_filter.h"
#include "settings/settings.h"
#include "support/program_folders.h"

namespace quorvane::cli {
namespace {

// The editor pages in the order a search fills and shows them.
constexpr ProjectFile kListOrder[] = {
    ProjectFile::kFiles,     ProjectFile::kFolders,      ProjectFile::kExecutables,
    ProjectFile::kShortcuts, ProjectFile::kDllOcx,       ProjectFile::kHkcuKeys,
    ProjectFile::kHklmKeys,  ProjectFile::kValues,       ProjectFile::kServices,
    ProjectFile::kDisplayNames, ProjectFile::kDisplayVersions};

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

int TotalLines(const ProjectLists& lists) {
  int n = 0;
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
  job.with_owner_loop = [&run](IOwnerLoop& loop) { run->OwnerLoop = &loop; };
  TaskJobResult result = RunTaskJob(job, *p, settings, factory, console, io);
  if (!result.started) {
    outcome.exit_code = kExitFailed;
    outcome.message = "the run did not start: " + result.started.message();
    return outcome;
  }
  console.Summary(result.total_time);
  outcome.hosts_failed = result.failed;

  // The results editor's analysis: every page without duplicate lines.
  for (const auto& [file, lines] : console.editor_lines()) {
    TStringList* list = ListOf(outcome.lists, file);
    if (!list) continue;
    list->Assign(lines);
    list->RemoveDuplicates();
    list->RemoveBlankLines();
  }
  if (o.description) outcome.lists.description = *o.description;

  bool failed = result.failed > 0 || result.terminated;
  for (const HostOutcome& h : console.hosts())
    if (h.failed()) failed = true;
  outcome.exit_code = failed ? kExitFailed : kExitOk;

  if (TotalLines(outcome.lists) == 0) {
    outcome.message = "the search found nothing on " + std::to_string(o.hosts.size()) +
                      " host(s); check the criteria" + (o.save_as ? "; no project was saved" : "");
    return outcome;
  }
  if (o.save_as) {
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

void PrintSearchLists(std::ostream& out, const ProjectLists& lists, const std::string& saved_name) {
  out << "\nSearch criteria results:\n";
  for (ProjectFile f : kListOrder) {
    const TStringList* list = ListOf(lists, f);
    out << "  " << ListCaption(f) << " (" << list->Count() << ")\n";
    for (const std::string& line : *list) out << "      " << line << "\n";
  }
  if (!saved_name.empty()) out << "\nSaved as project \"" << saved_name << "\".\n";
  out.flush();
}

}  // namespace quorvane::cli
