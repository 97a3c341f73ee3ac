#pragma once
// Jobs: a critical search or an uninstall started from plain values, for any
// front end (quorvane-cli, the desktop program, the tests). A job copies its
// configuration when it starts (a snapshot of the settings with the per-run
// overrides, the filter lists loaded once at start-up), runs one worker per
// host under a RunController on the caller's owner thread, forwards every
// report to the caller's view, and at the end holds a result value: each
// host's outcome, the counters, the result rows and, for a search, the lists
// found and the project saved.
//
// Threads: start, stop, the result and every call into the caller's report
// and view happen on the owner thread (the thread of the IOwnerLoop given in
// the context); RequestStop may be called from any thread. Nothing here
// writes to a console or reads the program's settings during a run.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/owner_loop.h"
#include "engine/removal_gate.h"
#include "engine/report.h"
#include "engine/run_summary.h"
#include "engine/sibling_warnings.h"
#include "engine/run_control.h"
#include "engine/task_rules.h"
#include "protection/protection_filter.h"
#include "settings/settings_snapshot.h"
#include "storage/project_store.h"
#include "support/status.h"

namespace quorvane {

namespace platform {
class IPlatform;
}

// Values one run takes instead of the settings.
struct RunOverrides {
  std::optional<int> threads;          // "MaxExecuteThreads", 1-100
  std::optional<std::string> storage;  // "SearchCriteriaStoragePath"
  bool start_delay = true;             // each worker waits a random delay first
};

// What a run reads, copied when it starts and never changed after.
struct RunConfig {
  SettingsSnapshot settings;
  std::shared_ptr<const ProtectionLists> filter_lists;
  bool start_delay = true;
};

// The settings as they are now with the overrides applied; `settings` is
// left as it is.
RunConfig MakeRunConfig(const TSettings& settings, std::shared_ptr<const ProtectionLists> filter_lists,
                        const RunOverrides& overrides);

// What every job of a front end shares; all of it must outlive the jobs.
struct JobContext {
  IOwnerLoop& loop;
  platform::IPlatform& platform;
  const TSettings& settings;  // copied when each job starts
  // Loaded once at start-up (LoadProtectionLists); empty lists protect nothing.
  std::shared_ptr<const ProtectionLists> filter_lists;
  // Where backups go when "BackupFolderPath" is empty: the "Backups" folder
  // of the program's data folder. Empty: not known to this front end.
  std::string backup_folder = {};
};

// The front end's side of a run: its view and the receiver of every worker
// report (owner thread). Both must outlive the job.
struct JobSinks {
  IReport& report;
  IRunView& view;
};

struct SearchJobRequest {
  std::vector<std::string> hosts;
  std::vector<std::string> criteria;
  std::vector<std::string> exclude;
  std::optional<std::string> save_as;  // save the found lists as this project
  std::optional<std::string> description;
  bool replace_existing = false;  // an existing project of that name is replaced
  RunOverrides overrides;
};

struct UninstallJobRequest {
  std::vector<std::string> hosts;
  // Beside `hosts`, row by row, as a machine queue has them: each host's
  // domain and IP address for the progress rows and results. Ignored unless
  // as long as `hosts`.
  std::vector<std::string> domains;
  std::vector<std::string> ip_addresses;
  std::vector<std::string> projects;  // removed in this order
  TaskRules rules;
  RunOverrides overrides;
  // Run everything up to the removal calls and change nothing: every change
  // a host would see is listed in JobResult::preview instead. No remote
  // service is started.
  bool preview = false;
  // Save what each host loses before it is changed, when
  // "BackupBeforeUninstall" is on too (a preview never saves). The folder
  // replaces "BackupFolderPath" for this run.
  bool backup = true;
  std::optional<std::string> backup_folder;
  // Replaces "BackupSizeCapMB" for this run (bytes per host).
  std::optional<uint64_t> backup_cap_bytes;
};

// One host of a run as its reports left it.
struct JobHostOutcome {
  std::string domain;
  std::string machine;
  std::string text;  // last progress text
  int image_index = kImageSuccess;
  bool finished = false;
  bool terminated = false;  // stopped by a manual termination
  // Ended with an error. A terminated host did not fail (the run does not
  // count it as failed); its work is unfinished all the same.
  bool failed() const { return finished && image_index == kImageFailure && !terminated; }
};

struct JobProtectedItem {
  std::string domain;
  std::string machine;
  std::string kind;
  std::string item;
};

// A found item that a project file cannot hold (a name with a line break, a
// NUL, a character the project's code page lacks): left out of the lists.
struct LeftOutLine {
  ProjectFile list;
  std::string line;
  std::string reason;
};

struct JobResult {
  // Not ok when nothing was started; `refusal` then says why.
  enum class Refusal { kNone, kCannotStart, kBadRequest, kProjectMissing, kProjectExists };
  Status started;
  Refusal refusal = Refusal::kNone;
  bool terminated = false;  // a manual termination ended the run
  int processed = 0;
  int failed = 0;
  std::string total_time;  // "Total Time: 00:01:05"
  std::vector<JobHostOutcome> hosts;
  std::vector<ResultRow> results;  // task captions in upper case
  std::vector<JobProtectedItem> protected_items;
  std::array<int32_t, 4> counters{};  // by LiveCounter

  // A critical search: the lists found, duplicates removed, what was left
  // out of them, and the saved project.
  ProjectLists lists;
  std::vector<LeftOutLine> left_out;
  std::vector<std::string> unmapped_paths;  // "HOST: path" no folder variable stands for
  std::string storage;     // the projects folder of the run
  std::string saved_name;  // set when the project was saved
  std::string message;     // for the user; empty when all went well
  // Found lines that reach into other products of the reference host (also
  // written into the saved project's description).
  SiblingCheck siblings;

  // An uninstall: per host that was started, what the run leaves behind.
  std::vector<HostRunSummary> summaries;
  // A preview: every change the run would have made, per host in the order
  // the workers came to them; refusals are in protected_items.
  bool is_preview = false;
  std::vector<HostChange> preview;
  // A run with backups: its name ("20261214-021530-3f2a") and folder; each
  // host's folder is in its summary. `backup_note` says why a run that was
  // to save nothing did not.
  std::string backup_run;
  std::string backup_folder;
  std::string backup_note;

  // Every host ended without error and no termination cut the run short.
  bool all_hosts_ok() const;
};

class JobRun {
 public:
  enum class State { kRunning, kStopping, kEnded };

  ~JobRun();
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // Owner thread.
  State state() const;
  bool ended() const { return state() == State::kEnded; }
  // Manual termination: no further host starts and the running workers stop.
  // False when the run has ended or a stop was asked for before.
  bool Stop();
  // Called once when the run has ended and its result is complete.
  void OnEnded(std::function<void()> done);
  // Runs `loop` (the context's loop, on its thread) until the run has ended.
  void Wait(EventLoop& loop);
  // Complete once ended(); the fields so far before.
  const JobResult& result() const;
  const RunConfig& config() const;

  // Any thread: Stop on the owner thread.
  void RequestStop();

  // Owner thread: reports the run's live counters to the sinks when they
  // changed. Front ends call it on a timer a few times a second; the workers
  // never wait for it.
  void PublishCounters();

  struct Impl;

 private:
  friend std::unique_ptr<JobRun> StartSearchJob(const JobContext&, const SearchJobRequest&, JobSinks);
  friend std::unique_ptr<JobRun> StartUninstallJob(const JobContext&, const UninstallJobRequest&,
                                                   JobSinks);
  explicit JobRun(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Start a run on the owner thread. The handle is never null; a run that
// could not start is ended at once with result().started saying why.
std::unique_ptr<JobRun> StartSearchJob(const JobContext& context, const SearchJobRequest& request,
                                       JobSinks sinks);
// Every project must be in the storage and whole before any host is touched.
std::unique_ptr<JobRun> StartUninstallJob(const JobContext& context,
                                          const UninstallJobRequest& request, JobSinks sinks);

// Why a project cannot be uninstalled from `storage`: nullopt when it is
// there and whole. `missing` tells a project that is not there at all.
struct ProjectProblem {
  bool missing = false;
  std::string message;
};
std::optional<ProjectProblem> FindProjectProblem(const std::string& name, const std::string& storage);

// Why a found line cannot be stored in a project; nullopt when it can.
std::optional<std::string> UnstorableLineReason(std::string_view line);

// Lines of the eleven lists of a search, in the order the editor shows them.
inline constexpr ProjectFile kSearchListOrder[] = {
    ProjectFile::kFiles,        ProjectFile::kFolders,        ProjectFile::kExecutables,
    ProjectFile::kShortcuts,    ProjectFile::kDllOcx,         ProjectFile::kHkcuKeys,
    ProjectFile::kHklmKeys,     ProjectFile::kValues,         ProjectFile::kServices,
    ProjectFile::kDisplayNames, ProjectFile::kDisplayVersions};
int TotalLines(const ProjectLists& lists);

}  // namespace quorvane
