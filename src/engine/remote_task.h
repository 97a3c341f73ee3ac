#pragma once
// The remote task worker: one thread per host of a run that connects to the
// host, learns what it needs of it, checks the task criteria rules and runs
// the task body (a critical search or the removal of the selected projects),
// reporting every step. The run control (run_control.h) creates, starts,
// stops and finishes workers; RemoteTaskRun holds what all workers of one run
// share; TRemoteTaskFactory makes the workers.
//
// The same preparation and bodies run without a worker thread for a single
// host on the caller's thread (RunCriticalSearchNonThreaded,
// RunUninstallNonThreaded).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/owner_loop.h"
#include "engine/report.h"
#include "engine/run_summary.h"
#include "engine/search_common.h"
#include "engine/task_rules.h"
#include "engine/uninstall.h"
#include "engine/worker.h"
#include "platform/platform.h"
#include "protection/protection_filter.h"
#include "remote/connection.h"
#include "remote/folder_variables.h"
#include "settings/settings.h"
#include "storage/project_store.h"
#include "support/result.h"
#include "support/status.h"
#include "support/string_list.h"

namespace quorvane {

namespace backup {
class BackupPolicy;
}

// --- Texts -------------------------------------------------------------------

inline constexpr char kStatusSuccess[] = "SUCCESS";
inline constexpr char kStatusFailed[] = "FAILED";

inline constexpr char kPingFailedError[] = "Failed Establish Remote Connection - Ping Failed";
inline constexpr char kFetchVariablesFailed[] = "FAILED TO FETCH WINDOWS VARIABLES";
inline constexpr char kFetchVariablesFailedError[] = "Failed to Fetch Windows Variables";
inline constexpr char kUserSidFailed[] = "FAILED TO READ CURRENT LOGGED IN USER SID";
inline constexpr char kUserSidFailedError[] = "Failed to Read Current Logged in User Sid";
// A fact the task depends on could not be learned; the row and the error
// go on with " - " and the reason.
inline constexpr char kProfileFailed[] = "FAILED TO READ CURRENT LOGGED IN USER PROFILE";
inline constexpr char kProfileFailedError[] = "Failed to Read Current Logged in User Profile";
inline constexpr char kOsVersionFailed[] = "FAILED TO READ INSTALLED OPERATING SYSTEM";
inline constexpr char kOsVersionFailedError[] = "Failed to Read Installed Operating System";
inline constexpr char kOsBitsFailed[] = "FAILED TO READ OPERATING SYSTEM ARCHITECTURE";
inline constexpr char kOsBitsFailedError[] = "Failed to Read Operating System Architecture";
// The non-threaded path's error box texts (without the trailing CR).
inline constexpr char kNonThreadedFetchFailed[] = "Failed to fetch windows variables";
inline constexpr char kNoSearchCriteriaText[] =
    "Failed to Initialize Search Criteria\rPlease make sure you enter one or more criteria names";

// "FAILED TO PING REMOTE HOST WITHIN 3000 MS"
std::string PingFailedDescription(uint32_t ping_timeout_ms);
// "INSTALLED OPERATING SYSTEM IS WINDOWS 7 X64"
std::string InstalledOsLine(const std::string& os_name, bool host_is_64bit);

// How long a worker may take to put its host back (the user hive it loaded,
// the services it started) once its work is over or it was stopped; a host
// the connection check found gone gets the shorter time.
inline constexpr std::chrono::milliseconds kHostRestoreTimeLimit{60000};
inline constexpr std::chrono::milliseconds kLostHostRestoreTimeLimit{10000};

// --- Critical search steps -----------------------------------------------------

// The search modules as the worker calls them, so that step 16 can run with
// fakes. An empty member finds nothing (that half of the search is skipped).
struct CriticalSearchSteps {
  // Fills files, folders, executables, shortcuts and DLL/OCX files; does not
  // clear them.
  std::function<void(const SearchHost& host, SearchProgress& progress,
                     const std::vector<std::string>& search_criteria,
                     const std::vector<std::string>& exclude_criteria, FileLists& lists)>
      SearchFileSystem;
  // The COM name collection over the DLL/OCX results: module names and
  // captured identifiers into the registry criteria, new identifiers into
  // `found_identifiers`.
  std::function<void(const SearchHost& host, const TStringList& dll_ocx,
                     SharedCriteria& registry_criteria, TStringList& found_identifiers)>
      ExtractComRegistrations;
  // The COM analysis of the found identifiers.
  std::function<void(const SearchHost& host, TStringList& found_identifiers,
                     SharedCriteria& registry_criteria)>
      AnalyzeFoundIdentifiers;
  // Replaces services, HKCU and HKLM keys; appends values, display names,
  // files and folders.
  std::function<void(const SearchHost& host, SearchProgress& progress,
                     SharedCriteria& registry_criteria,
                     const std::vector<std::string>& exclude_criteria, ProjectLists& lists)>
      SearchRegistry;
  // After both halves: what only the product's keys and other users'
  // profiles and hives show (may be empty).
  std::function<void(const SearchHost& host, SearchProgress& progress, const CriticalSearchSteps& steps,
                     const std::vector<std::string>& file_criteria,
                     const std::vector<std::string>& file_excludes, SharedCriteria& registry_criteria,
                     const std::vector<std::string>& registry_excludes, ProjectLists& lists)>
      SearchLeftovers;
};

// The real search modules.
CriticalSearchSteps DefaultCriticalSearchSteps();

// --- The run's shared data -------------------------------------------------------

// Made before a run and shared by all its workers (which read it, except the
// registry search criteria, which they append to under its lock, and the two
// run marks). Everything borrowed must outlive the run.
struct RemoteTaskRun {
  RemoteTaskRun(platform::IPlatform& platform, const ISettingsReader& settings,
                const TProtectionFilter& filter);
  RemoteTaskRun(const RemoteTaskRun&) = delete;
  RemoteTaskRun& operator=(const RemoteTaskRun&) = delete;

  platform::IPlatform& Platform;
  const ISettingsReader& Settings;
  const TProtectionFilter& Filter;
  // The search criteria storage folder; the uninstall loads projects from
  // the "SearchCriteriaStoragePath" setting, which this starts as.
  std::string StoragePath;

  // Uninstall runs.
  std::vector<std::string> SelectedProjects;
  TaskRules Rules;

  // Critical search runs.
  std::vector<std::string> FileSearchCriteria;
  std::vector<std::string> FileExcludeCriteria;
  std::shared_ptr<SharedCriteria> RegistrySearchCriteria = std::make_shared<SharedCriteria>();
  std::vector<std::string> RegistryExcludeCriteria;
  CriticalSearchSteps Steps = DefaultCriticalSearchSteps();
  // Where the COM name collection runs when
  // "SynchronizeExtractingDLLAndOCXFileResults" is on (one worker at a time).
  // Null: on the worker, under the criteria's lock like any other append.
  IOwnerLoop* OwnerLoop = nullptr;

  // Set by a worker whose critical search kept file / registry results.
  std::atomic<bool> FileResultsFound{false};
  std::atomic<bool> RegistryResultsFound{false};

  // The administrator's computer, the second computer of the folder
  // variables.
  std::string LocalComputerName;

  // Time limits of putting a host back (kHostRestoreTimeLimit,
  // kLostHostRestoreTimeLimit).
  std::chrono::milliseconds RestoreTimeLimit = kHostRestoreTimeLimit;
  std::chrono::milliseconds LostHostRestoreTimeLimit = kLostHostRestoreTimeLimit;

  // A preview: Platform pretends every change, and the connection starts no
  // remote service (a host that cannot be read without one says so).
  bool Preview = false;
  // The remote services each host is left with changed, as its worker put
  // it back.
  ServicesLeftBook ServicesLeft;
  // The gate's backup policy of an uninstall that saves what it removes
  // (null: no backup). The worker ends its host's backup after the body.
  backup::BackupPolicy* Backup = nullptr;
};

// --- The worker ---------------------------------------------------------------------

class TRemoteTaskThread final : public TWorkerThread {
 public:
  // The worker keeps `run` alive; the settings named "copied at creation"
  // (ping time-out, ping and connect switches, rule switches) are read here.
  TRemoteTaskThread(const WorkerInputs& inputs, std::shared_ptr<RemoteTaskRun> run);
  ~TRemoteTaskThread() override;

  // End-report hooks (owner thread, after Join).
  // The eleven lists as the search's end sends them, by the settings.
  void SendListsToEditor(IReport& report) override;
  void ReleaseResources(bool aborted) override;

  // State, readable after Join (and by the tests).
  bool Continue() const { return continue_; }
  bool FileSystemConnected() const { return file_system_connected_; }
  bool RegistryConnected() const { return registry_connected_; }
  bool ServiceManagerConnected() const { return service_manager_connected_; }
  const std::string& OsCode() const { return os_code_; }
  const std::string& OsName() const { return os_name_; }
  bool HostIs64Bit() const { return host_is_64bit_; }
  bool LocalIs64Bit() const { return local_is_64bit_; }
  const std::string& ProfileName() const { return profile_name_; }
  const std::string& ProjectCaption() const { return project_caption_; }
  const std::vector<std::string>& ConnectionReport() const { return connection_report_; }
  const std::vector<std::string>& ProductChecks() const { return product_checks_; }
  const ProjectLists& Lists() const { return lists_; }
  const TStringList& FoundIdentifiers() const { return found_identifiers_; }
  const ProcessLists& Processes() const { return processes_; }
  const SearchProgress& LiveCounters() const { return progress_; }
  const remote::FolderVariables& FolderVariables() const { return folder_variables_; }
  std::chrono::system_clock::time_point StartTime() const { return start_time_; }
  std::chrono::system_clock::time_point EndTime() const { return end_time_; }
  const TEstablishRemoteConnection* Connection() const { return connection_.get(); }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  // The steps, in this order; false when the worker was stopped (nothing
  // more may happen). A step that fails the host reports it (Failure) and
  // clears continue_; the later steps then do nothing.
  // The connection: ping, then file system, registry and service manager.
  bool Connect(const std::stop_token& stop, platform::Ctx ctx);
  // The host's folder values (remote/folder_variables.h).
  bool FetchFolderValues(const std::stop_token& stop);
  // The connection check thread, when the setting asks for one.
  bool WatchConnection(const std::stop_token& stop);
  // The user whose hive stands for HKEY_CURRENT_USER (loaded when nobody is
  // logged on) and that user's profile folder name.
  bool LoadUserHive(const std::stop_token& stop, platform::Ctx ctx);
  // Windows version and bitness of the host, bitness of this computer.
  bool LearnSystemFacts(const std::stop_token& stop, platform::Ctx ctx);
  // The task criteria rules (uninstall tasks only).
  bool CheckRules(const std::stop_token& stop, platform::Ctx ctx);
  // The task body: the critical search or the uninstall.
  bool RunBody(const std::stop_token& stop);
  bool CriticalSearch(const std::stop_token& stop);
  bool Uninstall(const std::stop_token& stop);
  // On every way out of the body (its end, a failure, a stop): unloads the
  // hive the worker loaded and gives the services back, under a context of
  // its own with a deadline, never the stopped token; what could not be put
  // back goes to the state's RestoreProblem.
  void PutHostBack() noexcept;

  void Progress(const std::string& text, int percent);
  void Success(const std::string& description, const std::string& name);
  void ExecuteSteps(std::stop_token stop);
  // Rows for the damage the search steps met on the host (left out, not fatal).
  void ReportDamage();
  // Ends the host: a FAILED row, the worker's error (`detail` when the
  // failure came with one).
  void Failure(const std::string& description, const std::string& name,
               const std::string& last_error, const Error* detail = nullptr);
  // The same for a fact that could not be learned: the error's text follows
  // the row and the error text.
  void FailWith(const std::string& description, const std::string& last_error,
                const Error& error);
  SearchHost MakeSearchHost(const std::stop_token& stop);

  std::shared_ptr<RemoteTaskRun> run_;
  // Copied at creation.
  TConnectionOptions connection_options_;
  bool do_connect_ = true;
  TaskRules rules_;

  bool continue_ = true;
  bool file_system_connected_ = true;
  bool registry_connected_ = true;
  bool service_manager_connected_ = true;
  bool local_is_64bit_ = false;
  bool host_is_64bit_ = false;
  std::string os_code_;
  std::string os_name_;
  std::string profile_name_;
  std::string project_caption_;
  std::chrono::system_clock::time_point start_time_;
  std::chrono::system_clock::time_point end_time_;

  std::unique_ptr<TEstablishRemoteConnection> connection_;
  std::unique_ptr<remote::TFetchVariables> fetcher_;
  remote::FolderVariables folder_variables_;
  std::vector<std::string> connection_report_;
  std::vector<std::string> product_checks_;
  ProjectLists lists_;
  TStringList found_identifiers_;
  ProcessLists processes_;
  SearchProgress progress_;
};

class TRemoteTaskFactory final : public IWorkerFactory {
 public:
  explicit TRemoteTaskFactory(std::shared_ptr<RemoteTaskRun> run) : run_(std::move(run)) {}
  std::unique_ptr<IRemoteTaskWorker> Create(const WorkerInputs& inputs) override;
  const std::shared_ptr<RemoteTaskRun>& run() const { return run_; }

 private:
  std::shared_ptr<RemoteTaskRun> run_;
};

// --- Helpers shared by the worker and the non-threaded path -------------------------

// Duplicates (case ignored, first kept), then blank lines.
void RemoveDuplicateAndBlankLines(TStringList& list);
// The file-system lists (files, folders, executables, shortcuts, DLL/OCX) or
// the registry lists (HKCU, HKLM, values, services, display names, display
// versions) to the results editor: one line per report, then each page's
// trailing breaks trimmed.
void SendFileListsToEditor(const FileLists& lists, IReport& report);
void SendRegistryListsToEditor(const RegistryLists& lists, IReport& report);

// --- Non-threaded path ----------------------------------------------------------------

// The host's primary domain or workgroup as its Local Security Authority
// reports it; the machine name itself when that is empty or cannot be read.
std::string HostDomainName(platform::IPlatform& platform, platform::Ctx ctx,
                           const std::string& machine);

// The host of a non-threaded command. An empty domain is found with
// HostDomainName.
struct NonThreadedHost {
  std::string DomainName;
  std::string MachineName;
};

struct NonThreadedSearchResult {
  // Error: kNoSearchCriteriaText, a host fact that could not be learned
  // (bitness, user, profile: the matching "Failed to ..." text and its
  // reason), kNonThreadedFetchFailed, or stopped.
  Status status;
  ProjectLists lists;
  // Found paths that no folder variable stands for, left out of the lists.
  std::vector<std::string> left_out;
};

// The file and registry searches for one host on this thread, with their status texts
// sent to `report` (which also gets the lists for the results editor, as
// the search's end sends them). Duplicates and blank lines are removed from
// all eleven lists. Uses the run's criteria, steps and marks.
NonThreadedSearchResult RunCriticalSearchNonThreaded(RemoteTaskRun& run,
                                                     const NonThreadedHost& host,
                                                     IReport& report,
                                                     std::stop_token stop = {});

// Removes a loaded project's files, folders, HKCU keys, HKLM keys, registry
// values and services from one host on this thread, announcing each group in
// the status bar. No rules, processes, protected item reports or rows.
// Errors as RunCriticalSearchNonThreaded's preparation, or stopped.
Status RunUninstallNonThreaded(RemoteTaskRun& run, const NonThreadedHost& host,
                               const std::string& project_name, const ProjectLists& project,
                               IReport& report, std::stop_token stop = {});

}  // namespace quorvane
