/*
 * Runs one remote task per host: a worker connects to the host, learns its folder variables,
 * logged-on user hive, operating system and bitness, checks the task rules for the uninstall
 * kinds, then runs the critical search or the uninstall. Each step skips itself once an earlier
 * step failed the host (continue_), and every way out of the steps puts the host back: the hive
 * the task loaded is unloaded and the services get their start types back within a time limit.
 * RemoteTaskRun holds what all workers of a run share (settings, filter, criteria, step callables,
 * result flags), handed to each worker by the factory. The non-threaded commands repeat the same
 * preparation, search and release synchronously on the caller's thread.
 */
#include "engine/remote_task.h"

#include "engine/backup/backup_policy.h"
#include "support/text.h"

#include "engine/com_extraction.h"
#include "engine/search_files.h"
#include "engine/search_registry.h"

#include <utility>

#include "engine/task_kind.h"
#include "remote/system_info.h"
#include "engine/residue_files.h"
#include "remote/user_hive.h"

namespace quorvane {

namespace {

// Share name given to FetchFolderVariables by both the worker and the non-threaded preparation.
constexpr char kShare[] = "C$";

// Only these two kinds go through CheckRules; a task that creates search criteria skips the rule
// checks.
bool IsUninstallKind(const std::string& kind) {
  return kind == kTaskUninstall || kind == kTaskUninstallSelected;
}

// True as soon as one list has a line; an empty set of lists gives false. Every pointer is
// dereferenced, so none may be null.
bool AnyLine(std::initializer_list<const TStringList*> lists) {
  for (const TStringList* list : lists)
    if (!list->IsEmpty()) return true;
  return false;
}

// Appends in list order; trailing breaks are trimmed by the callers only after every page has been
// filled.
void SendPage(const TStringList& list, ProjectFile page, IReport& report) {
  for (const std::string& line : list) report.AppendEditorLine(page, line);
}

// Unloads the hive the task loaded (first: it needs the remote registry,
// which giving the services back may stop) and gives the services back,
// within `limit` whatever the host does. What is left undone, or "".
std::string PutHostBackWithin(platform::IPlatform& p, const std::string& machine,
                              std::chrono::milliseconds limit,
                              TEstablishRemoteConnection* connection, const std::string& sid,
                              bool* hive_loaded) {
  // The context has no stop token, only a deadline of now plus `limit`: a stopped worker still
  // gets its host put back, and only the time limit cuts that short.
  const platform::CallContext ctx(std::stop_token{}, std::chrono::steady_clock::now() + limit);
  std::string left;
  // Problems are joined with "; ", for example "User hive S still loaded; Service X not given its
  // start type back". PutHostBack searches this text for "Service <name> ", so the wording of the
  // notes must stay in step with that search.
  auto note = [&left](const std::string& what) { left += (left.empty() ? "" : "; ") + what; };
  // Only a hive this task loaded is unloaded; on success the flag is cleared, so a second put-back
  // does not try to unload it again.
  if (*hive_loaded) {
    // The task loaded this hive itself, so it goes whoever else logged on
    // since; Windows refuses to unload a hive a logon uses.
    if (remote::UnloadUserHive(p, ctx, machine, sid))
      *hive_loaded = false;
    else
      note("User hive " + sid + " still loaded");
  }
  // The non-threaded path passes no connection, so there only the hive is handled and no service
  // is touched.
  if (connection) {
    for (const std::string& service : connection->RestoreRemoteServices(ctx))
      note("Service " + service + " not given its start type back");
  }
  return left;
}

}  // namespace

// A timeout of 2000 gives "FAILED TO PING REMOTE HOST WITHIN 2000 MS".
std::string PingFailedDescription(uint32_t ping_timeout_ms) {
  return "FAILED TO PING REMOTE HOST WITHIN " + std::to_string(ping_timeout_ms) + " MS";
}

// The bitness suffix is " X64" when the host is 64-bit and " X32" otherwise, after the name passed
// through UpperCaption.
std::string InstalledOsLine(const std::string& os_name, bool host_is_64bit) {
  return "INSTALLED OPERATING SYSTEM IS " + UpperCaption(os_name) +
         (host_is_64bit ? " X64" : " X32");
}

// Both search paths call a step only when it is set, so a step left empty in RemoteTaskRun::Steps
// is simply skipped.
CriticalSearchSteps DefaultCriticalSearchSteps() {
  CriticalSearchSteps steps;
  steps.SearchFileSystem = CriticalSearchFileSystem;
  steps.ExtractComRegistrations = ExtractComRegistrations;
  steps.AnalyzeFoundIdentifiers = AnalyzeFoundIdentifiers;
  steps.SearchRegistry = CriticalSearchRegistry;
  steps.SearchLeftovers = SearchProductLeftovers;
  return steps;
}

// The storage path is read from the settings once, when the run is built.
RemoteTaskRun::RemoteTaskRun(platform::IPlatform& platform, const ISettingsReader& settings,
                             const TProtectionFilter& filter)
    : Platform(platform),
      Settings(settings),
      Filter(filter),
      StoragePath(settings.String(SettingKey::kSearchCriteriaStoragePath)) {}

// Both passes run on every call; a list holding only blank lines ends empty.
void RemoveDuplicateAndBlankLines(TStringList& list) {
  list.RemoveDuplicates();
  list.RemoveBlankLines();
}

// The five file pages are filled in this fixed order, and only then is each one trimmed.
void SendFileListsToEditor(const FileLists& lists, IReport& report) {
  const std::pair<const TStringList*, ProjectFile> pages[] = {
      {&lists.files, ProjectFile::kFiles},
      {&lists.folders, ProjectFile::kFolders},
      {&lists.executables, ProjectFile::kExecutables},
      {&lists.shortcuts, ProjectFile::kShortcuts},
      {&lists.dll_ocx, ProjectFile::kDllOcx},
  };
  for (const auto& [list, page] : pages) SendPage(*list, page, report);
  for (const auto& [list, page] : pages) report.TrimTrailingBreaks(page);
}

// Same two-pass scheme as the file pages, for the six registry pages.
void SendRegistryListsToEditor(const RegistryLists& lists, IReport& report) {
  const std::pair<const TStringList*, ProjectFile> pages[] = {
      {&lists.hkcu_keys, ProjectFile::kHkcuKeys},
      {&lists.hklm_keys, ProjectFile::kHklmKeys},
      {&lists.values, ProjectFile::kValues},
      {&lists.services, ProjectFile::kServices},
      {&lists.display_names, ProjectFile::kDisplayNames},
      {&lists.display_versions, ProjectFile::kDisplayVersions},
  };
  for (const auto& [list, page] : pages) SendPage(*list, page, report);
  for (const auto& [list, page] : pages) report.TrimTrailingBreaks(page);
}

// --- TRemoteTaskThread ----------------------------------------------------------

TRemoteTaskThread::TRemoteTaskThread(const WorkerInputs& inputs,
                                     std::shared_ptr<RemoteTaskRun> run)
    : TWorkerThread(inputs),
      run_(std::move(run)),
      connection_options_(ConnectionOptionsFromSettings(run_->Settings)),
      do_connect_(run_->Settings.Flag(SettingKey::kEstablishRemoteConnection)),
      rules_(run_->Rules),
      project_caption_(inputs.ProjectCaption) {}

// The stop is requested before joining so that the join waits only for the worker to wind down,
// put-back included, instead of for a whole run.
TRemoteTaskThread::~TRemoteTaskThread() {
  // The thread reads the members below; it must be gone first.
  RequestStop();
  Join();
}

// Progress always shows the success image on the worker's own progress row.
void TRemoteTaskThread::Progress(const std::string& text, int percent) {
  report().Progress(text, kImageSuccess, percent, inputs().ProgressRow);
}

// One success row carrying the worker's domain, machine and task caption.
void TRemoteTaskThread::Success(const std::string& description, const std::string& name) {
  const WorkerInputs& in = inputs();
  report().Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption, kStatusSuccess,
                            description, name, kImageSuccess});
}

// Besides the failed row, records the last error and the detailed failure and clears continue_, so
// every later step does nothing. When the host reports damage D, both the row description and the
// last error end in " - D".
void TRemoteTaskThread::Failure(const std::string& description, const std::string& name,
                                const std::string& last_error, const Error* detail) {
  const WorkerInputs& in = inputs();
  // A host whose simulation is damaged fails for that reason, whatever step
  // noticed it: the row names the damaged file instead of only the symptom.
  const std::string damage = run_->Platform.HostDamage(in.MachineName);
  const std::string cause = damage.empty() ? "" : " - " + damage;
  report().Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption, kStatusFailed,
                            description + cause, name, kImageFailure});
  state().LastError = last_error + cause;
  // Without a detail the failure becomes an error with code 0, the last-error text and this
  // machine; a detail without a host gets this machine too.
  state().Failure = detail ? *detail : Error{0, last_error, in.MachineName, ""};
  if (state().Failure.host.empty()) state().Failure.host = in.MachineName;
  continue_ = false;
}

// The description gets the error text through UpperCaption, while the last error gets it as is;
// both are joined with " - ".
void TRemoteTaskThread::FailWith(const std::string& description, const std::string& last_error,
                                 const Error& error) {
  Failure(description + " - " + UpperCaption(error.text), "", last_error + " - " + error.text,
          &error);
}

// Damage noted by a search step becomes one failed row per note, but it does not clear continue_,
// so the search goes on.
void TRemoteTaskThread::ReportDamage() {
  for (const SearchProgress::DamageNote& note : progress_.TakeDamage()) {
    const WorkerInputs& in = inputs();
    report().Result(ResultRow{in.DomainName, in.MachineName, in.TaskCaption, kStatusFailed,
                              note.description, note.name, kImageFailure});
  }
}

// Bundles the facts learned by the earlier steps (folder variables, bitness, user SID, profile),
// so it is only meaningful after those steps ran.
SearchHost TRemoteTaskThread::MakeSearchHost(const std::stop_token& stop) {
  return SearchHost{run_->Platform,   stop,           inputs().DomainName,
                    inputs().MachineName, folder_variables_, host_is_64bit_,
                    state().UserSid,  profile_name_,  run_->Settings,
                    run_->Filter};
}

void TRemoteTaskThread::Execute(std::stop_token stop) {
  // The worker's entry: whatever escapes a step ends this host only, with the
  // reason in its row. The host was put back on the way out of the steps.
  std::string error;
  try {
    ExecuteSteps(stop);
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";  // not a std::exception: there is no text to show
  }
  // A stopped worker whose step threw gets no "UNEXPECTED ERROR" row.
  if (stop.stop_requested()) return;
  Failure("UNEXPECTED ERROR", error, "Unexpected Error - " + error);
}

// The worker state is reset at the start, so nothing from an earlier run recorded in it carries
// over into this one.
void TRemoteTaskThread::ExecuteSteps(std::stop_token stop) {
  Progress(inputs().FirstStepText, 0);
  WorkerState& st = state();
  st.Aborted = false;
  st.ConnectionLost = false;
  st.LastError = kNoError;
  st.Failure = Error{};
  st.HiveLoaded = false;
  continue_ = true;
  // All three are set true so that, when no remote connection is to be made, the later steps take
  // their connected paths; Connect overwrites them only when it connects.
  file_system_connected_ = registry_connected_ = service_manager_connected_ = true;
  // end_time_ is set only when every step ran to the end without a stop.
  start_time_ = std::chrono::system_clock::now();
  // The host is put back on every way out, a stop and an escaping error
  // included.
  struct PutBackOnExit {
    // Declared after the state reset, so HiveLoaded is false until LoadUserHive sets it and a
    // put-back before then unloads nothing.
    TRemoteTaskThread* worker;
    ~PutBackOnExit() { worker->PutHostBack(); }
  } put_back{this};
  // Returning here, before Connect created connection_, still runs PutHostBack, which finds
  // nothing of this run to undo.
  if (!WaitStartDelay(stop)) return;
  const platform::CallContext ctx(stop);

  // Each step does nothing once an earlier one failed the host (continue_),
  // and returns false when the worker was stopped.
  if (!Connect(stop, ctx)) return;
  if (!FetchFolderValues(stop)) return;
  if (!WatchConnection(stop)) return;
  if (!LoadUserHive(stop, ctx)) return;
  if (!LearnSystemFacts(stop, ctx)) return;
  // CheckRules and RunBody do not test continue_ themselves, so the test is made here.
  if (continue_ && !CheckRules(stop, ctx)) return;
  if (continue_ && !RunBody(stop)) return;
  if (stop.stop_requested()) return;
  end_time_ = std::chrono::system_clock::now();
}

// The time limit is the one for lost hosts when HostLost() is true, else the normal one.
// Afterwards each service of the connection is recorded for this machine as changed or not, using
// the names the put-back text reports as not restored.
void TRemoteTaskThread::PutHostBack() noexcept {
  BeginPuttingHostBack();
  WorkerState& st = state();
  try {
    st.RestoreProblem =
        PutHostBackWithin(run_->Platform, inputs().MachineName,
                          HostLost() ? run_->LostHostRestoreTimeLimit : run_->RestoreTimeLimit,
                          connection_.get(), st.UserSid, &st.HiveLoaded);
    if (connection_) {
      std::vector<std::string> not_restored;
      for (const TRemoteServiceRecord& s : connection_->Services())
        if (ContainsNoCase(st.RestoreProblem, "Service " + s.Name + " ")) not_restored.push_back(s.Name);
      run_->ServicesLeft.Record(inputs().MachineName,
                                ServicesLeftChanged(*connection_, connection_options_.StartupMode, not_restored));
    }
  } catch (...) {
    // Runs from a destructor and must not throw; the host's row says it.
    st.RestoreProblem = "The host could not be put back as it was found";
  }
  // The connection is freed only after the put-back, which needs it to give the services back.
  connection_.reset();
}

// Each call builds a fresh connection and fetcher and empties every per-run list, so one worker
// object can run its steps again from a clean state.
bool TRemoteTaskThread::Connect(const std::stop_token& stop, platform::Ctx ctx) {
  platform::IPlatform& p = run_->Platform;
  const std::string upper_caption = UpperCaption(inputs().TaskCaption);
  const bool report_connection = run_->Settings.Flag(SettingKey::kReportEstablishedConnectionType);

  connection_ = std::make_unique<TEstablishRemoteConnection>(p, inputs().MachineName,
                                                             connection_options_.PingTimeoutMs);
  fetcher_ = std::make_unique<remote::TFetchVariables>(p, ctx);
  connection_report_.clear();
  product_checks_.clear();
  lists_ = ProjectLists{};
  found_identifiers_.Clear();
  processes_ = ProcessLists{};
  // Search progress is rebound to this worker's report and progress row.
  progress_ = SearchProgress(&report(), inputs().ProgressRow);
  if (stop.stop_requested()) return false;

  Progress("Establish Remote Connection", 5);
  if (report_connection) connection_report_.push_back("ESTABLISH REMOTE CONNECTION");
  connection_->EstablishConnection(ctx, connection_options_);
  if (stop.stop_requested()) return false;

  // A failed ping fails the host only when pinging is turned on; the access checks below are then
  // skipped through continue_.
  if (connection_options_.DoPing) {
    if (connection_->PingSucceeded()) {
      if (report_connection) connection_report_.push_back("PING REMOTE HOST SUCCESSFULL");
    } else {
      Failure(PingFailedDescription(connection_options_.PingTimeoutMs), upper_caption,
              kPingFailedError);
    }
  }

  // Without do_connect_ the three access flags keep the true values set in ExecuteSteps.
  if (continue_ && do_connect_) {
    file_system_connected_ = connection_->FileSystemAccessible();
    registry_connected_ = connection_->RegistryAccessible();
    service_manager_connected_ = connection_->ServiceManagerAccessible();
    // A full connection sets all three flags true; otherwise only the first missing access, in the
    // order file system, registry, service manager, is reported.
    if (connection_->FullyConnected()) {
      if (report_connection) {
        connection_report_.push_back("FILE SYSTEM CONNECTED");
        connection_report_.push_back("REGISTRY SYSTEM CONNECTED");
      }
      file_system_connected_ = registry_connected_ = service_manager_connected_ = true;
    } else if (!file_system_connected_) {
      Failure("FAILED TO CONNECT TO FILE SYSTEM", upper_caption,
              "Failed Establish Remote Connection - Access to File System Denied");
    } else if (!registry_connected_) {
      // In a preview the row text adds that no remote service is started; the last error is the
      // same either way.
      Failure(run_->Preview ? "FAILED TO CONNECT TO REGISTRY SYSTEM - A PREVIEW STARTS NO REMOTE SERVICE"
                            : "FAILED TO CONNECT TO REGISTRY SYSTEM",
              upper_caption, "Failed Establish Remote Connection - Access to Registry System Denied");
    } else if (!service_manager_connected_) {
      Failure("FAILED TO CONNECT TO SERVICE MANAGER", upper_caption,
              "Failed Establish Remote Connection - Access to Service Manager Denied");
    }
  }
  // Returns true after a failure too: only a stop ends the steps early, and the failure is carried
  // by continue_.
  return !stop.stop_requested();
}

bool TRemoteTaskThread::FetchFolderValues(const std::stop_token& stop) {
  // Without registry access no folder variables are fetched and the host is not failed here.
  if (!continue_ || !registry_connected_) return true;
  Progress("Fetching Windows Variables", 8);
  const bool fetched = fetcher_->FetchFolderVariables(
      inputs().MachineName, run_->LocalComputerName,
      run_->Settings.Flag(SettingKey::kAlwaysUseOldProgramFilesForX64OS), kShare,
      &folder_variables_);
  if (stop.stop_requested()) return false;
  // A fetcher failure without text gives the plain failure; one with text has that text appended
  // through FailWith.
  if (!fetched) {
    if (fetcher_->Failure().text.empty())
      Failure(kFetchVariablesFailed, "", kFetchVariablesFailedError);
    else
      FailWith(kFetchVariablesFailed, kFetchVariablesFailedError, fetcher_->Failure());
  }
  return true;
}

bool TRemoteTaskThread::WatchConnection(const std::stop_token& stop) {
  // Runs only when the settings ask for a connection check thread, and only for a host that has
  // not failed.
  if (!continue_ || !run_->Settings.Flag(SettingKey::kCreateConnectionCheckThread)) return true;
  Progress("Creating Connection Thread", 10);
  try {
    StartConnectionCheck(registry_connected_);
  } catch (const std::system_error&) {
    // A check thread that cannot be made is no reason to stop this host.
  }
  return !stop.stop_requested();
}

bool TRemoteTaskThread::LoadUserHive(const std::stop_token& stop, platform::Ctx ctx) {
  if (!continue_ || !registry_connected_) return true;
  platform::IPlatform& p = run_->Platform;
  const std::string& machine = inputs().MachineName;
  std::string sid;
  bool loaded = false;
  const bool found = remote::PrepareUserHive(p, ctx, machine, true, &sid, &loaded);
  // A hive this call loaded is unloaded on the way out, a stop included.
  state().UserSid = found ? sid : std::string();
  state().HiveLoaded = found && loaded;
  if (stop.stop_requested()) return false;
  // Without a user SID the host fails and the profile query is not made.
  if (!found) {
    Failure(kUserSidFailed, "", kUserSidFailedError);
    return true;
  }
  // The search and uninstall steps read the user from these target variables.
  folder_variables_.Target.UserSid = sid;
  folder_variables_.Target.UserHiveLoaded = loaded;

  Progress("Query Remote User", 11);
  Result<std::string> profile = remote::QueryUserProfileName(p, ctx, machine, sid);
  if (stop.stop_requested()) return false;
  if (!profile) {
    FailWith(kProfileFailed, kProfileFailedError, profile.error());
    return true;
  }
  profile_name_ = std::move(profile).value();
  folder_variables_.Target.ProfileName = profile_name_;
  return true;
}

// The OS version is learned only by registry; bitness by registry when it is reachable, otherwise
// by the share. With neither, os_name_ and host_is_64bit_ are left as they were.
bool TRemoteTaskThread::LearnSystemFacts(const std::stop_token& stop, platform::Ctx ctx) {
  if (!continue_) return true;
  platform::IPlatform& p = run_->Platform;
  const std::string& machine = inputs().MachineName;
  if (registry_connected_) {
    Progress("Query Remote Operating System", 12);
    const Result<remote::OsVersion> os = remote::QueryOsVersion(p, ctx, machine);
    if (stop.stop_requested()) return false;
    if (!os) {
      FailWith(kOsVersionFailed, kOsVersionFailedError, os.error());
      return true;
    }
    os_code_ = remote::OsCodeText(*os);
    os_name_ = remote::OsNameText(*os);
  }

  local_is_64bit_ = remote::LocalIs64Bit(p);
  if (registry_connected_ || file_system_connected_) {
    const Result<bool> wide = registry_connected_
                                  ? remote::QueryHostIs64BitByRegistry(p, ctx, machine)
                                  : remote::QueryHostIs64BitByShare(p, ctx, machine);
    if (stop.stop_requested()) return false;
    if (!wide) {
      FailWith(kOsBitsFailed, kOsBitsFailedError, wide.error());
      return true;
    }
    host_is_64bit_ = *wide;
  }
  // Added whatever the connection-report setting says, so the critical search always reports the
  // operating system line.
  connection_report_.push_back(InstalledOsLine(os_name_, host_is_64bit_));
  return !stop.stop_requested();
}

// Any other kind passes at once. A stop seen by the rule check ends the steps; the product checks
// are kept even when a rule failed.
bool TRemoteTaskThread::CheckRules(const std::stop_token& stop, platform::Ctx ctx) {
  const WorkerInputs& in = inputs();
  if (!IsUninstallKind(in.TaskKind)) return true;
  RuleHost host;
  host.MachineName = in.MachineName;
  host.TaskKind = in.TaskKind;
  host.TaskCaption = in.TaskCaption;
  host.OsName = os_name_;
  host.HostIs64Bit = host_is_64bit_;
  host.UserSid = state().UserSid;
  host.Variables = &folder_variables_;
  host.AlwaysUseOldProgramFiles =
      run_->Settings.Flag(SettingKey::kAlwaysUseOldProgramFilesForX64OS);
  RuleCheckOutcome outcome = CheckTaskRules(run_->Platform, ctx, rules_, host);
  if (outcome.Stopped || stop.stop_requested()) return false;
  product_checks_ = std::move(outcome.ProductChecks);
  // A rule failure is reported by ReportRuleFailure, not by Failure, so its row gets no damage
  // suffix and the recorded failure detail is left as it was; only the last error and continue_
  // change.
  if (outcome.Failure) {
    ReportRuleFailure(report(), *outcome.Failure, in.DomainName, in.MachineName, in.TaskCaption,
                      in.ProgressRow);
    state().LastError = outcome.Failure->Text;
    continue_ = false;
  }
  return !stop.stop_requested();
}

// Runs the search steps in order (files, COM extraction and analysis, registry, leftovers), cleans
// the lists they filled and sends them to the editor, with a stop check after every step.
bool TRemoteTaskThread::CriticalSearch(const std::stop_token& stop) {
  const ISettingsReader& settings = run_->Settings;
  const CriticalSearchSteps& steps = run_->Steps;
  SharedCriteria& criteria = *run_->RegistrySearchCriteria;
  const std::string name = project_caption_;
  const SearchHost host = MakeSearchHost(stop);
  FileLists& files = lists_.file;
  RegistryLists& registry = lists_.registry;

  // 16.1, 16.2.
  for (const std::string& line : connection_report_) Success(line, name);
  Progress("Creating Search Criteria", 25);
  Success("CREATING SEARCH CRITERIA STARTED", name);
  if (stop.stop_requested()) return false;

  // 16.3.
  if (settings.Flag(SettingKey::kSearchFileSystem)) {
    Progress("Creating Search Criteria - Scanning File System", 30);
    Success("CREATING SEARCH CRITERIA FOR FILE SYSTEM", name);
    if (steps.SearchFileSystem)
      steps.SearchFileSystem(host, progress_, run_->FileSearchCriteria, run_->FileExcludeCriteria,
                             files);
    if (stop.stop_requested()) return false;
    ReportDamage();

    if (settings.Flag(SettingKey::kExtractAndAnalyzeCLSIDs)) {
      Progress("Creating Search Criteria - Extracting CLSIDs", 45);
      Success("EXTRACTING CLSIDS FROM FILE SYSTEM RESULTS", name);
      if (steps.ExtractComRegistrations) {
        auto collect = [&] {
          steps.ExtractComRegistrations(host, files.dll_ocx, criteria, found_identifiers_);
        };
        // Without an owner loop the synchronization setting has no effect and the worker extracts
        // on its own thread. Send returns false only when the stop came before the owner thread
        // began the task.
        if (settings.Flag(SettingKey::kSynchronizeExtractingDLLAndOCXFileResults) &&
            run_->OwnerLoop) {
          // One worker at a time; a stopped worker does not wait for its turn.
          if (!run_->OwnerLoop->Send(collect, stop)) return false;
        } else {
          collect();
        }
      }
      if (stop.stop_requested()) return false;
      // Analysis runs only when extraction found identifiers.
      if (!found_identifiers_.IsEmpty() && steps.AnalyzeFoundIdentifiers)
        steps.AnalyzeFoundIdentifiers(host, found_identifiers_, criteria);
      if (stop.stop_requested()) return false;
    }

    // Lists are cleaned only when at least one of them has a line. FileResultsFound is shared by
    // every worker of the run and is only ever set here, never cleared.
    if (AnyLine({&files.files, &files.folders, &files.executables, &files.shortcuts,
                 &files.dll_ocx})) {
      run_->FileResultsFound.store(true);
      for (TStringList* list : {&files.files, &files.folders, &files.executables,
                                &files.shortcuts, &files.dll_ocx})
        RemoveDuplicateAndBlankLines(*list);
    }
  }

  // 16.4.
  if (settings.Flag(SettingKey::kSearchRegistrySystem)) {
    Progress("Creating Search Criteria - Scanning Registry System", 55);
    Success("CREATING SEARCH CRITERIA FOR REGISTRY SYSTEM", name);
    if (steps.SearchRegistry)
      steps.SearchRegistry(host, progress_, criteria, run_->RegistryExcludeCriteria, lists_);
    if (stop.stop_requested()) return false;
    ReportDamage();

    // Protected services are removed first, then the filter runs over what remains.
    if (settings.Flag(SettingKey::kProtectDefaultWindowsServices)) {
      Progress("Creating Search Criteria - Removing Protected Windows Services from Results", 55);
      Success("REMOVING PROTECTED WINDOWS SERVICES FROM RESULTS", name);
      run_->Filter.RemoveProtectedServices(registry.services);
      run_->Filter.FilterServices(registry.services);
      if (stop.stop_requested()) return false;
    }

    if (AnyLine({&registry.hkcu_keys, &registry.hklm_keys, &registry.values, &registry.services,
                 &registry.display_names, &registry.display_versions})) {
      run_->RegistryResultsFound.store(true);
      // After the registry search the files and folders lists are cleaned again, together with all
      // six registry lists.
      for (TStringList* list :
           {&files.files, &files.folders, &registry.hkcu_keys, &registry.hklm_keys,
            &registry.values, &registry.services, &registry.display_names,
            &registry.display_versions})
        RemoveDuplicateAndBlankLines(*list);
    }
  }

  // Leftovers run when either search is turned on; afterwards only the seven lists named below are
  // cleaned, so HKLM keys, services, display versions and DLL/OCX files keep what leftovers added
  // as is.
  if (steps.SearchLeftovers && (settings.Flag(SettingKey::kSearchFileSystem) ||
                                settings.Flag(SettingKey::kSearchRegistrySystem))) {
    steps.SearchLeftovers(host, progress_, steps, run_->FileSearchCriteria, run_->FileExcludeCriteria, criteria,
                          run_->RegistryExcludeCriteria, lists_);
    if (stop.stop_requested()) return false;
    for (TStringList* list : {&files.files, &files.folders, &files.executables, &files.shortcuts,
                              &registry.hkcu_keys, &registry.values, &registry.display_names})
      RemoveDuplicateAndBlankLines(*list);
  }

  // Paths no folder variable stands for were left out; the results say so.
  for (const std::string& path : progress_.LeftOutPaths()) Success(kLeftOutNoVariable + path, name);

  // 16.5 to 16.8.
  Progress("Collecting Search Criteria Results", 85);
  Success("COLLECTING SEARCH CRITERIA RESULTS", name);
  if (stop.stop_requested()) return false;
  // Only the pages of the searches that ran are sent to the editor.
  if (settings.Flag(SettingKey::kSearchFileSystem)) SendFileListsToEditor(files, report());
  if (stop.stop_requested()) return false;
  if (settings.Flag(SettingKey::kSearchRegistrySystem))
    SendRegistryListsToEditor(registry, report());
  if (stop.stop_requested()) return false;
  Success("CREATING SEARCH CRITERIA COMPLETED", name);
  return !stop.stop_requested();
}

// Any other kind runs no body here and counts as finished.
bool TRemoteTaskThread::RunBody(const std::stop_token& stop) {
  const std::string& kind = inputs().TaskKind;
  if (kind == kTaskCreateSearchCriteria) return CriticalSearch(stop);
  if (kind == kTaskUninstall) return Uninstall(stop);
  return true;
}

// The backup of this host is ended before the stop check, so it is closed even when the worker was
// stopped.
bool TRemoteTaskThread::Uninstall(const std::stop_token& stop) {
  const WorkerInputs& in = inputs();
  UninstallHost host{run_->Platform,   stop,           in.DomainName,   in.MachineName,
                     folder_variables_, state().UserSid, profile_name_, host_is_64bit_,
                     run_->Settings,   run_->Filter};
  UninstallWorker worker{in.TaskCaption, in.ProgressRow, report(),         connection_report_,
                         lists_,         processes_,     &project_caption_};
  UninstallResult result = UninstallProjects(host, worker, run_->SelectedProjects);
  std::optional<std::string> backup_failure;
  if (run_->Backup) backup_failure = run_->Backup->EndHost(in.MachineName);
  if (stop.stop_requested()) return false;
  // A result that says not to go on clears continue_ without adding a row; the last error is taken
  // only when the result has one.
  if (!result.Continue) continue_ = false;
  if (result.LastError != kNoError) state().LastError = result.LastError;
  // The items refused after the failed backup are still on the host: it fails.
  if (backup_failure) Failure(*backup_failure, UpperCaption(in.TaskCaption), "Backup Failed - " + *backup_failure);
  return true;
}

// --- End-report hooks -----------------------------------------------------------------

void TRemoteTaskThread::SendListsToEditor(IReport& report) {
  // End-report hook: sends the kept lists again, to the report it is given, for the searches the
  // settings turn on.
  if (run_->Settings.Flag(SettingKey::kSearchFileSystem)) SendFileListsToEditor(lists_.file, report);
  if (run_->Settings.Flag(SettingKey::kSearchRegistrySystem))
    SendRegistryListsToEditor(lists_.registry, report);
}

// Clears the lists, the found identifiers, the processes and the fetcher.
void TRemoteTaskThread::ReleaseResources(bool aborted) {
  lists_ = ProjectLists{};
  found_identifiers_.Clear();
  processes_ = ProcessLists{};
  fetcher_.reset();
  (void)aborted;  // the body freed the connection object after putting the host back
}

// --- Factory ---------------------------------------------------------------------------

std::unique_ptr<IRemoteTaskWorker> TRemoteTaskFactory::Create(const WorkerInputs& inputs) {
  // Without a run there is nothing to share, so no worker is made.
  if (!run_) return nullptr;
  return std::make_unique<TRemoteTaskThread>(inputs, run_);
}

// --- Non-threaded path -------------------------------------------------------------------

std::string HostDomainName(platform::IPlatform& platform, platform::Ctx ctx,
                           const std::string& machine) {
  // A failed query or an empty domain name gives the machine name, so the domain column is never
  // left empty.
  platform::DomainInfo info;
  if (platform.Accounts().PrimaryDomain(ctx, machine, &info) == 0 && !info.name.empty())
    return info.name;
  return machine;
}

namespace {

// The preparation of the non-threaded commands: the folder variables,
// bitness by the share, the logged-on user. A fact that cannot be learned fails
// the command (its text in the status) instead of being assumed.
struct NonThreadedPrepared {
  // Defaults stay in place when preparation stops early; in particular hive_loaded stays false
  // until PrepareUserHive sets it.
  bool host_is_64bit = false;
  std::string user_sid;
  bool hive_loaded = false;
  std::string profile_name;
  remote::FolderVariables variables;
};

// Same facts as the worker's steps but in a fixed order (variables, bitness by share, user hive,
// profile), stopping at the first one that fails. A hive may already be loaded when the profile
// query fails, so callers release on every path.
Status PrepareNonThreaded(RemoteTaskRun& run, const NonThreadedHost& host, platform::Ctx ctx,
                          NonThreadedPrepared* out) {
  platform::IPlatform& p = run.Platform;
  remote::TFetchVariables fetcher(p, ctx);
  if (!fetcher.FetchFolderVariables(
          host.MachineName, run.LocalComputerName,
          run.Settings.Flag(SettingKey::kAlwaysUseOldProgramFilesForX64OS), kShare,
          &out->variables))
    return Status::Error(kNonThreadedFetchFailed);
  const Result<bool> wide = remote::QueryHostIs64BitByShare(p, ctx, host.MachineName);
  if (!wide) return Status::Error(std::string(kOsBitsFailedError) + " - " + wide.error().text);
  out->host_is_64bit = *wide;
  if (!remote::PrepareUserHive(p, ctx, host.MachineName, true, &out->user_sid,
                               &out->hive_loaded)) {
    // Clearing the SID and flag keeps the release from unloading anything after a failed
    // preparation.
    out->user_sid.clear();
    out->hive_loaded = false;
    return Status::Error(kUserSidFailedError);
  }
  Result<std::string> profile =
      remote::QueryUserProfileName(p, ctx, host.MachineName, out->user_sid);
  if (!profile)
    return Status::Error(std::string(kProfileFailedError) + " - " + profile.error().text);
  out->profile_name = std::move(profile).value();
  return Status::Ok();
}

void ReleaseNonThreaded(RemoteTaskRun& run, const NonThreadedHost& host,
                        NonThreadedPrepared& prepared) {
  // No connection is passed, so only the hive is handled; services are left as they are.
  PutHostBackWithin(run.Platform, host.MachineName, run.RestoreTimeLimit, nullptr,
                    prepared.user_sid, &prepared.hive_loaded);
}

Status StoppedStatus() { return Status::Error("The operation was stopped."); }

}  // namespace

// Unlike the worker it reports status texts instead of rows, runs leftovers whatever the search
// settings say, cleans all eleven lists once at the end, and returns the left-out paths instead of
// reporting them.
NonThreadedSearchResult RunCriticalSearchNonThreaded(RemoteTaskRun& run,
                                                     const NonThreadedHost& given,
                                                     IReport& report, std::stop_token stop) {
  NonThreadedSearchResult result;
  // A criteria list of only blank lines counts as no criteria, and the host is never touched.
  bool any_criteria = false;
  for (const std::string& line : run.FileSearchCriteria)
    if (!line.empty()) any_criteria = true;
  if (!any_criteria) {
    result.status = Status::Error(kNoSearchCriteriaText);
    return result;
  }
  const platform::CallContext ctx(stop);
  NonThreadedHost host = given;
  // An empty domain is filled from the host's primary domain, or its machine name.
  if (host.DomainName.empty()) host.DomainName = HostDomainName(run.Platform, ctx, host.MachineName);
  NonThreadedPrepared prepared;
  const Status prepared_status = PrepareNonThreaded(run, host, ctx, &prepared);
  // The stop is checked before the preparation status, so a preparation cut short reports that it
  // was stopped rather than its own error.
  if (stop.stop_requested()) {
    ReleaseNonThreaded(run, host, prepared);
    result.status = StoppedStatus();
    return result;
  }
  if (!prepared_status.ok()) {
    ReleaseNonThreaded(run, host, prepared);
    result.status = prepared_status;
    return result;
  }

  const ISettingsReader& settings = run.Settings;
  const CriticalSearchSteps& steps = run.Steps;
  SharedCriteria& criteria = *run.RegistrySearchCriteria;
  const SearchHost search_host{run.Platform,      stop,
                               host.DomainName,   host.MachineName,
                               prepared.variables, prepared.host_is_64bit,
                               prepared.user_sid, prepared.profile_name,
                               settings,          run.Filter};
  // -1 is passed as the progress row, where the worker passes its ProgressRow.
  SearchProgress progress(&report, -1);
  ProjectLists& lists = result.lists;
  FileLists& files = lists.file;
  RegistryLists& registry = lists.registry;
  // On a stop the host is released and the status set; the caller then returns whatever the lists
  // hold so far.
  auto stopped = [&] {
    if (!stop.stop_requested()) return false;
    ReleaseNonThreaded(run, host, prepared);
    result.status = StoppedStatus();
    return true;
  };

  if (settings.Flag(SettingKey::kSearchFileSystem)) {
    report.StatusText("Creating Search Criteria - Scanning File System");
    if (steps.SearchFileSystem)
      steps.SearchFileSystem(search_host, progress, run.FileSearchCriteria,
                             run.FileExcludeCriteria, files);
    if (stopped()) return result;
    if (settings.Flag(SettingKey::kExtractAndAnalyzeCLSIDs)) {
      report.StatusText("Creating Search Criteria - Extracting CLSIDs");
      // Identifiers found here live only for this call, where the worker keeps them in a member.
      TStringList found;
      if (steps.ExtractComRegistrations)
        steps.ExtractComRegistrations(search_host, files.dll_ocx, criteria, found);
      if (!found.IsEmpty() && steps.AnalyzeFoundIdentifiers)
        steps.AnalyzeFoundIdentifiers(search_host, found, criteria);
      if (stopped()) return result;
    }
    if (AnyLine({&files.files, &files.folders, &files.executables, &files.shortcuts,
                 &files.dll_ocx}))
      run.FileResultsFound.store(true);
  }
  if (settings.Flag(SettingKey::kSearchRegistrySystem)) {
    report.StatusText("Creating Search Criteria - Scanning Registry System");
    if (steps.SearchRegistry)
      steps.SearchRegistry(search_host, progress, criteria, run.RegistryExcludeCriteria, lists);
    if (stopped()) return result;
    // There is no stop check after the service filtering; the next one comes after leftovers.
    if (settings.Flag(SettingKey::kProtectDefaultWindowsServices)) {
      report.StatusText(
          "Creating Search Criteria - Removing Protected Windows Services from Results");
      run.Filter.RemoveProtectedServices(registry.services);
      run.Filter.FilterServices(registry.services);
    }
    if (AnyLine({&registry.hkcu_keys, &registry.hklm_keys, &registry.values, &registry.services,
                 &registry.display_names, &registry.display_versions}))
      run.RegistryResultsFound.store(true);
  }
  // Runs whenever the step is set, even with both searches turned off.
  if (steps.SearchLeftovers) {
    steps.SearchLeftovers(search_host, progress, steps, run.FileSearchCriteria, run.FileExcludeCriteria, criteria,
                          run.RegistryExcludeCriteria, lists);
    if (stopped()) return result;
  }
  for (ProjectFile f :
       {ProjectFile::kFiles, ProjectFile::kFolders, ProjectFile::kExecutables,
        ProjectFile::kShortcuts, ProjectFile::kDllOcx, ProjectFile::kHkcuKeys,
        ProjectFile::kHklmKeys, ProjectFile::kValues, ProjectFile::kServices,
        ProjectFile::kDisplayNames, ProjectFile::kDisplayVersions})
    RemoveDuplicateAndBlankLines(*ListOf(lists, f));
  // Left-out paths go back to the caller instead of becoming rows.
  result.left_out = progress.LeftOutPaths();
  if (settings.Flag(SettingKey::kSearchFileSystem)) SendFileListsToEditor(files, report);
  if (settings.Flag(SettingKey::kSearchRegistrySystem)) SendRegistryListsToEditor(registry, report);
  // On the success path the host is released last, after the lists were sent.
  ReleaseNonThreaded(run, host, prepared);
  return result;
}

// Prepares the host as the critical search does, then removes the project's items group by group,
// releasing the host on every way out.
Status RunUninstallNonThreaded(RemoteTaskRun& run, const NonThreadedHost& given,
                               const std::string& project_name, const ProjectLists& project,
                               IReport& report, std::stop_token stop) {
  const platform::CallContext ctx(stop);
  NonThreadedHost host = given;
  if (host.DomainName.empty()) host.DomainName = HostDomainName(run.Platform, ctx, host.MachineName);
  NonThreadedPrepared prepared;
  const Status prepared_status = PrepareNonThreaded(run, host, ctx, &prepared);
  if (stop.stop_requested() || !prepared_status.ok()) {
    ReleaseNonThreaded(run, host, prepared);
    return stop.stop_requested() ? StoppedStatus() : prepared_status;
  }
  const UninstallHost uninstall_host{run.Platform,      stop,
                                     host.DomainName,   host.MachineName,
                                     prepared.variables, prepared.user_sid,
                                     prepared.profile_name, prepared.host_is_64bit,
                                     run.Settings,      run.Filter};

  // Keys that no uninstall removes stay out here as well.
  auto special = [](const std::string& key) {
    // A key is special when its text contains any of kSpecialKeys, tested through
    // TStringList::TextContains.
    for (const char* s : kSpecialKeys)
      if (TStringList{key}.TextContains(s)) return true;
    return false;
  };
  using Remove = std::function<void(const std::string&)>;
  struct Group {
    const TStringList* list;
    const char* middle;
    Remove remove;
    bool skip_special;
  };
  // Groups run in this order: files, folders, HKCU keys, HKLM keys, values, services. Only the two
  // key groups skip special keys.
  const Group groups[] = {
      {&project.file.files, ") File(s) For Project (",
       [&](const std::string& l) { RemoveFile(uninstall_host, l); }, false},
      {&project.file.folders, ") Folder(s) For Project (",
       [&](const std::string& l) { RemoveFolder(uninstall_host, l); }, false},
      {&project.registry.hkcu_keys, ") HKCU Registry Entries For Project (",
       [&](const std::string& l) {
         RemoveRegistryKey(uninstall_host, platform::RegRoot::kCurrentUser, l);
       },
       true},
      {&project.registry.hklm_keys, ") HKLM Registry Entries For Project (",
       [&](const std::string& l) {
         RemoveRegistryKey(uninstall_host, platform::RegRoot::kLocalMachine, l);
       },
       true},
      {&project.registry.values, ") Registry Value Entries For Project (",
       [&](const std::string& l) { RemoveRegistryValue(uninstall_host, l); }, false},
      {&project.registry.services, ") Registry Service Entries For Project (",
       [&](const std::string& l) { RemoveService(uninstall_host, l); }, false},
  };
  for (const Group& group : groups) {
    if (stop.stop_requested()) break;
    // For three files and project P this reads "Removing (3) File(s) For Project (P)"; the count
    // includes lines later skipped as special.
    report.StatusText("Removing (" + std::to_string(group.list->Count()) + group.middle +
                      project_name + ")");
    for (const std::string& line : *group.list) {
      // A stop leaves the current group at once; the outer loop then stops before the next group,
      // and the host is still released.
      if (stop.stop_requested()) break;
      if (group.skip_special && special(line)) continue;
      group.remove(line);
    }
  }
  ReleaseNonThreaded(run, host, prepared);
  // A stop seen at the end gives the stopped status even when every item was already removed.
  return stop.stop_requested() ? StoppedStatus() : Status::Ok();
}

}  // namespace quorvane
