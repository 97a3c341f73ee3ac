/*
 * Starts one search or uninstall run and gathers its JobResult. StartSearchJob and
 * StartUninstallJob build a JobRun::Impl through PrepareRun, which sets up the settings snapshot,
 * protection filter, an optional preview or backup gate around the platform, and the
 * RemoteTaskRun. They then check the request and hand the hosts to a RunController; a refused
 * request ends the run at once with a Refusal. Impl records every report into the result as it
 * forwards it to the sinks. When the controller ends, Finish runs on the owner loop: a search
 * cleans and may save its lists, an uninstall builds per-host summaries, and End sets kEnded and
 * calls the OnEnded callback.
 */
#include "engine/jobs.h"

#include "engine/backup/backup_policy.h"
#include "support/file_util.h"

#include <map>
#include <thread>
#include <utility>

#include "engine/connection_check.h"
#include "engine/remote_task.h"
#include "engine/sibling_warnings.h"
#include "engine/task_kind.h"
#include "support/code_page.h"
#include "support/text.h"

namespace quorvane {
namespace {

// The status of the end row a manual termination gives a host.
constexpr std::string_view kTerminatedStatus = "THREAD TERMINATED MANUALLY";

}  // namespace

RunConfig MakeRunConfig(const TSettings& settings, std::shared_ptr<const ProtectionLists> filter_lists,
                        const RunOverrides& overrides) {
  // The overrides change only this run's settings snapshot; the caller's TSettings stays as it
  // was.
  RunConfig config{SettingsSnapshot::Of(settings), std::move(filter_lists), overrides.start_delay};
  if (overrides.threads) config.settings.SetInteger(SettingKey::kMaxExecuteThreads, *overrides.threads);
  if (overrides.storage) config.settings.SetString(SettingKey::kSearchCriteriaStoragePath, *overrides.storage);
  // A run given no filter lists gets an empty set, so TProtectionFilter in PrepareRun always has
  // lists to read.
  if (!config.filter_lists) config.filter_lists = std::make_shared<const ProtectionLists>();
  return config;
}

bool JobResult::all_hosts_ok() const {
  // A refused start, a manual stop or any failure counter makes the whole result fail, even when
  // every host row looks fine.
  if (!started || terminated || failed > 0) return false;
  for (const JobHostOutcome& h : hosts)
    if (h.failed() || h.terminated) return false;
  return true;
}

// The reasons are checked in this order and the first one wins; for example "a\r\nb" gives the
// line break reason before its length or encoding is looked at. nullopt means a project file can
// hold the line.
std::optional<std::string> UnstorableLineReason(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) return "the name holds a line break";
  if (line.find('\0') != std::string_view::npos) return "the name holds a NUL character";
  if (line.size() > kMaxProjectLineBytes) {
    return "the name is longer than " + std::to_string(kMaxProjectLineBytes) + " bytes";
  }
  std::string bytes;
  // The encoding is only tried to see whether it succeeds; the encoded bytes are thrown away.
  if (Status s = EncodeProjectText(line, PlatformProjectEncoding(), &bytes); !s) {
    return "the project's text encoding cannot hold it (" + s.message() + ")";
  }
  return std::nullopt;
}

int TotalLines(const ProjectLists& lists) {
  int n = 0;
  // FinishSearch treats a total of zero as a search that found nothing.
  for (ProjectFile f : kSearchListOrder) n += ListOf(lists, f)->Count();
  return n;
}

std::optional<ProjectProblem> FindProjectProblem(const std::string& name, const std::string& storage) {
  ProjectLists lists;
  LoadResult loaded = LoadProject(name, storage, lists);
  // Only a project that is not found sets missing; a load error or a damaged file is reported as a
  // bad request, and only the first problem is named.
  if (!loaded.status) return ProjectProblem{false, "project \"" + name + "\": " + loaded.status.message()};
  if (!loaded.found) return ProjectProblem{true, "no project \"" + name + "\" in " + storage};
  if (!loaded.problems.empty()) {
    return ProjectProblem{false, "project \"" + name + "\" is damaged: " + loaded.problems[0].file + ": " +
                                     loaded.problems[0].message};
  }
  return std::nullopt;
}

// The run's state on the owner thread. It stands between the controller and
// the front end's view: every report is recorded for the result and passed on.
struct JobRun::Impl final : public IReport, public IRunView {
  Impl(IOwnerLoop& loop, JobSinks sinks, RunConfig config)
      : loop(loop), sinks(sinks), config(std::move(config)) {}

  // --- IRunView ---
  void RunStarted() override {
    sinks.view.RunStarted();
  }
  void SetRunPanel(int panel, const std::string& text) override { sinks.view.SetRunPanel(panel, text); }
  int AppendProgressRow(const std::string& domain, const std::string& machine,
                        const std::string& description) override {
    const int row = sinks.view.AppendProgressRow(domain, machine, description);
    // Maps the view's row number to the index in result.hosts, so later per-row reports update the
    // right outcome; rows not in this map are ignored by Host.
    row_to_host[row] = result.hosts.size();
    JobHostOutcome h;
    h.domain = domain;
    h.machine = machine;
    h.text = description;
    result.hosts.push_back(std::move(h));
    return row;
  }
  void RunEnded() override {
    sinks.view.RunEnded();
    // The controller is still inside its end handling: finish afterwards.
    std::weak_ptr<Impl> weak = self;
    // The weak pointer lets the posted task do nothing when the run has been destroyed before the
    // loop gets to it.
    loop.Post([weak] {
      if (auto impl = weak.lock()) impl->Finish();
    });
  }

  // --- IReport ---
  void StatusText(const std::string& text) override { sinks.report.StatusText(text); }
  void AppendEditorLine(ProjectFile list, const std::string& text) override {
    // Lines are kept per list exactly as reported, duplicates and unstorable names included;
    // FinishSearch filters them.
    editor[list].push_back(text);
    sinks.report.AppendEditorLine(list, text);
  }
  void TrimTrailingBreaks(ProjectFile list) override { sinks.report.TrimTrailingBreaks(list); }
  void Counter(LiveCounter counter, int32_t value) override {
    // The counter's enum value is its index in the result's counter array.
    result.counters[static_cast<size_t>(counter)] = value;
    sinks.report.Counter(counter, value);
  }
  void Counters(const CounterValues& values) override {
    result.counters = values.values;
    sinks.report.Counters(values);
  }
  void Processed(int32_t host_count) override { sinks.report.Processed(host_count); }
  void Failed() override { sinks.report.Failed(); }
  void Progress(const std::string& text, int image_index, int percent, int row) override {
    if (JobHostOutcome* h = Host(row)) {
      h->text = text;
      h->image_index = image_index;
    }
    sinks.report.Progress(text, image_index, percent, row);
  }
  void ProgressText(const std::string& text, int row) override {
    if (JobHostOutcome* h = Host(row)) h->text = text;
    sinks.report.ProgressText(text, row);
  }
  void Result(const ResultRow& row) override {
    ResultRow stored = row;
    // Only the recorded copy gets the upper-cased task caption; the sink receives the row
    // unchanged.
    stored.task = UpperCaption(row.task);
    result.results.push_back(std::move(stored));
    // Every outcome with exactly this machine and domain is marked terminated, which makes
    // all_hosts_ok false.
    if (row.status == kTerminatedStatus) {
      for (JobHostOutcome& h : result.hosts)
        if (h.machine == row.machine && h.domain == row.domain) h.terminated = true;
    }
    sinks.report.Result(row);
  }
  void ProtectedItem(const std::string& domain, const std::string& machine, const std::string& kind,
                     const std::string& item) override {
    result.protected_items.push_back({domain, machine, kind, item});
    sinks.report.ProtectedItem(domain, machine, kind, item);
  }
  void WorkerFinished(const FinishedWorker& worker) override {
    // A finished host may later be chosen as the reference host for the sibling check.
    if (JobHostOutcome* h = Host(worker.progress_row)) h->finished = true;
    sinks.report.WorkerFinished(worker);
  }
  void CheckThreadFinished(HelperThreadId id) override { sinks.report.CheckThreadFinished(id); }
  void AbortThreadFinished(HelperThreadId id) override { sinks.report.AbortThreadFinished(id); }

  JobHostOutcome* Host(int row) {
    auto it = row_to_host.find(row);
    // The pointer points into result.hosts and is used only within the current call, since
    // AppendProgressRow may grow the vector.
    return it == row_to_host.end() ? nullptr : &result.hosts[it->second];
  }

  void Finish();
  // False when there is nothing to check or save.
  bool FinishSearch();
  bool StartSiblingCheck();
  void SiblingsChecked(const SiblingCheck& check);
  void SaveFound();
  void FinishUninstall();
  void End();
  ~Impl() override {
    // The sibling thread must end before the members it uses go; the destructor body runs before
    // any member is destroyed.
    if (sibling_thread.joinable()) sibling_thread.join();
  }
  // A refused run never starts a controller: the reason goes into result.started and the state is
  // kEnded at once, so Wait returns and OnEnded calls back immediately.
  void EndWithoutRun(Status why, JobResult::Refusal refusal) {
    result.started = std::move(why);
    result.refusal = refusal;
    state = State::kEnded;
  }

  IOwnerLoop& loop;
  JobSinks sinks;
  RunConfig config;
  std::weak_ptr<Impl> self;
  State state = State::kRunning;
  JobResult result;
  std::map<int, size_t> row_to_host;
  std::map<ProjectFile, std::vector<std::string>> editor;
  std::optional<SearchJobRequest> search;
  std::function<void()> on_ended;
  bool checking = false;
  std::thread sibling_thread;

  // Declared in the order they depend on each other; the controller, which
  // waits for every worker when it goes, goes first.
  std::unique_ptr<TProtectionFilter> filter;
  std::unique_ptr<PreviewPolicy> preview;
  std::unique_ptr<backup::BackupPolicy> backup;
  std::unique_ptr<platform::IPlatform> gate;
  std::shared_ptr<RemoteTaskRun> run;
  std::unique_ptr<TRemoteTaskFactory> factory;
  std::unique_ptr<PlatformHostProbe> probe;
  std::unique_ptr<RunController> controller;
};

void JobRun::Impl::Finish() {
  // A run that has already ended, or one still waiting for its sibling check, is not finished
  // twice.
  if (state == State::kEnded || checking) return;
  result.processed = controller->processed();
  result.failed = controller->failed();
  result.total_time = controller->TotalTimeText();
  result.counters = controller->SampleCounters().values;
  if (search) {
    // When the check starts, SiblingsChecked saves and ends the run later on the owner loop.
    if (FinishSearch() && StartSiblingCheck()) return;  // ends when the check is back
    // A message from FinishSearch, or a search with no project name, means there is nothing to
    // save.
    if (!result.message.empty() || !search->save_as) {
      End();
      return;
    }
    SaveFound();
  } else {
    FinishUninstall();
  }
  End();
}

// The other products of the reference host are read off the owner thread,
// which never waits on a host.
bool JobRun::Impl::StartSiblingCheck() {
  // A terminated run gets no sibling check.
  if (result.terminated) return false;
  const JobHostOutcome* reference = nullptr;
  for (const JobHostOutcome& h : result.hosts)
    if (h.finished && !h.failed() && !h.terminated) {
      reference = &h;
      break;
    }
  if (!reference || !run) return false;
  checking = true;
  std::weak_ptr<Impl> weak = self;
  IOwnerLoop* owner = &loop;
  platform::IPlatform* platform = &run->Platform;
  // Criteria, exclusions and lists are copied into the thread, so it never reads Impl. The
  // platform pointer stays valid because Impl's destructor joins this thread before run is
  // released.
  sibling_thread = std::thread([weak, owner, platform, host = reference->machine, criteria = search->criteria,
                                exclude = search->exclude, lists = result.lists] {
    // No stop token, but a 60-second deadline bounds every call of the check.
    const platform::CallContext ctx(std::stop_token{}, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    SiblingCheck check;
    try {
      check = CheckForOtherProducts(*platform, ctx, host, criteria, exclude, lists);
    } catch (const std::exception& e) {
      // An exception becomes the check's error text, so the run still ends through
      // SiblingsChecked.
      check.error = e.what();
    }
    owner->Post([weak, check = std::move(check)] {
      if (auto impl = weak.lock()) impl->SiblingsChecked(check);
    });
  });
  return true;
}

void JobRun::Impl::SiblingsChecked(const SiblingCheck& check) {
  result.siblings = check;
  if (!check.warnings.empty()) {
    const std::string text = check.DescriptionText();
    // Warnings are added to the description, after a CRLF when it already has text.
    result.lists.description += (result.lists.description.empty() ? "" : "\r\n") + text;
  }
  // A message set by FinishSearch still prevents the save.
  if (search->save_as && result.message.empty()) SaveFound();
  End();
}

void JobRun::Impl::End() {
  state = State::kEnded;
  if (on_ended) {
    // The callback is moved out before it is called, so it runs only once.
    auto done = std::move(on_ended);
    done();
  }
}

// The results editor's analysis: every page without duplicate lines. A line
// no project file can hold is left out with a note, so that one odd name on
// a host does not make the whole search unsavable.
bool JobRun::Impl::FinishSearch() {
  // Each editor page is filtered: a line no project file can hold goes to left_out with its
  // reason, and the rest replaces that list.
  for (const auto& [file, lines] : editor) {
    TStringList* list = ListOf(result.lists, file);
    if (!list) continue;
    std::vector<std::string> storable;
    storable.reserve(lines.size());
    for (const std::string& line : lines) {
      if (std::optional<std::string> reason = UnstorableLineReason(line)) {
        result.left_out.push_back({file, line, *reason});
      } else {
        storable.push_back(line);
      }
    }
    list->Assign(storable);
    // Lists that received no editor lines are left as they were.
    list->RemoveDuplicates();
    list->RemoveBlankLines();
  }
  // A description given with the request replaces any description reported during the run.
  if (search->description) result.lists.description = *search->description;
  const std::string_view left_out_prefix = kLeftOutNoVariable;
  for (const ResultRow& row : result.results) {
    // Rows whose description starts with kLeftOutNoVariable are collected as "machine: rest of the
    // description".
    if (row.description.starts_with(left_out_prefix)) {
      result.unmapped_paths.push_back(row.machine + ": " + row.description.substr(left_out_prefix.size()));
    }
  }
  // Example: three hosts, no lines and nothing left out give "the search found nothing on 3
  // host(s); check the criteria".
  if (TotalLines(result.lists) == 0) {
    result.message = result.left_out.empty() && result.unmapped_paths.empty()
                         ? "the search found nothing on " + std::to_string(search->hosts.size()) +
                               " host(s); check the criteria"
                         : "the search found nothing that a project can store";
    if (search->save_as) result.message += "; no project was saved";
    return false;
  }
  // A terminated search without a project name still returns true, but StartSiblingCheck then
  // declines because the run was terminated.
  if (result.terminated && search->save_as) {
    result.message = "the search was terminated; its partial results were not saved";
    return false;
  }
  return true;
}

void JobRun::Impl::SaveFound() {
  // On failure only the message is set; saved_name stays empty.
  if (Status s = SaveProject(*search->save_as, result.lists, result.storage); !s) {
    result.message = "the project could not be saved: " + s.message();
    return;
  }
  result.saved_name = *search->save_as;
}

void JobRun::Impl::FinishUninstall() {
  if (preview) {
    result.is_preview = true;
    result.preview = preview->Changes();
  }
  // The backup is finished before the summaries read each host's backup folder.
  if (backup) backup->FinishAll();
  for (const JobHostOutcome& h : result.hosts) {
    HostRunSummary s;
    s.domain = h.domain;
    s.machine = h.machine;
    if (backup) s.backup_folder = backup->HostFolder(h.machine);
    if (run) s.services = run->ServicesLeft.Of(h.machine);
    for (const ResultRow& row : result.results)
      if (EqualsNoCase(row.machine, h.machine) && IsRestartRow(row)) ++s.restart_items;
    result.summaries.push_back(std::move(s));
  }
}

JobRun::JobRun(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
JobRun::~JobRun() = default;

JobRun::State JobRun::state() const { return impl_->state; }

// Only a running run with a controller can be stopped. terminated is set before the workers are
// told, so results arriving afterwards are recorded as part of a stopped run.
bool JobRun::Stop() {
  if (impl_->state != State::kRunning || !impl_->controller) return false;
  impl_->state = State::kStopping;
  impl_->result.terminated = true;
  impl_->controller->TerminateWorkers();
  return true;
}

void JobRun::RequestStop() {
  // Does the same work as Stop, later on the owner loop, and reports nothing back; the weak
  // pointer skips it when the run is already gone.
  std::weak_ptr<Impl> weak = impl_;
  impl_->loop.Post([weak] {
    auto impl = weak.lock();
    if (!impl || impl->state != State::kRunning || !impl->controller) return;
    impl->state = State::kStopping;
    impl->result.terminated = true;
    impl->controller->TerminateWorkers();
  });
}

void JobRun::PublishCounters() {
  if (impl_->state != State::kEnded && impl_->controller) impl_->controller->PublishCounters();
}

void JobRun::OnEnded(std::function<void()> done) {
  // An ended run calls back at once on the caller; otherwise the callback replaces any earlier
  // one.
  if (impl_->state == State::kEnded) {
    done();
  } else {
    impl_->on_ended = std::move(done);
  }
}

void JobRun::Wait(EventLoop& loop) {
  while (impl_->state != State::kEnded) {
    // The loop is run in ten-minute slices, repeated for as long as the run has not ended.
    loop.RunUntil([this] { return impl_->state == State::kEnded; }, std::chrono::minutes(10));
  }
}

const JobResult& JobRun::result() const { return impl_->result; }
const RunConfig& JobRun::config() const { return impl_->config; }

namespace {

// The parts of a run both kinds share, up to the start of the controller.
std::shared_ptr<JobRun::Impl> PrepareRun(const JobContext& context, const RunOverrides& overrides,
                                         JobSinks sinks, bool preview = false,
                                         const UninstallJobRequest* uninstall = nullptr) {
  auto impl = std::make_shared<JobRun::Impl>(
      context.loop, sinks, MakeRunConfig(context.settings, context.filter_lists, overrides));
  // The weak self pointer must be set before anything posts tasks that refer back to the run.
  impl->self = impl;
  impl->result.storage = impl->config.settings.String(SettingKey::kSearchCriteriaStoragePath);
  impl->filter = std::make_unique<TProtectionFilter>(impl->config.settings, impl->config.filter_lists);
  platform::IPlatform* platform = &context.platform;
  // A preview clears the service start flags and routes every platform call through a removal gate
  // that records into the PreviewPolicy instead.
  if (preview) {
    // Starting a remote service changes the host; a preview reads only what
    // it can reach as the host is.
    for (SettingKey key : {SettingKey::kStartRemoteRegistryService, SettingKey::kStartBrowserService,
                           SettingKey::kStartWinmgmtService})
      impl->config.settings.SetFlag(key, false);
    impl->preview = std::make_unique<PreviewPolicy>();
    impl->gate = MakeRemovalGate(context.platform, *impl->preview);
    platform = impl->gate.get();
  } else if (uninstall && uninstall->backup && impl->config.settings.Flag(SettingKey::kBackupBeforeUninstall)) {
    std::string folder = uninstall->backup_folder.value_or(impl->config.settings.String(SettingKey::kBackupFolderPath));
    if (folder.empty()) folder = context.backup_folder;
    if (folder.empty()) {
      impl->result.backup_note = "no backup folder is set: nothing was saved";
    } else {
      const uint64_t cap = uninstall->backup_cap_bytes.value_or(
          static_cast<uint64_t>(impl->config.settings.Integer(SettingKey::kBackupSizeCapMB)) << 20);
      // Preview and backup are exclusive branches, so the gate always wraps context.platform
      // itself.
      impl->backup = std::make_unique<backup::BackupPolicy>(context.platform, PathFromUtf8(folder), cap);
      impl->gate = MakeRemovalGate(context.platform, *impl->backup);
      platform = impl->gate.get();
    }
  }
  // The task run sees the gated platform whenever a gate was made.
  impl->run = std::make_shared<RemoteTaskRun>(*platform, impl->config.settings, *impl->filter);
  impl->run->Backup = impl->backup.get();
  impl->run->Preview = preview;
  impl->run->StoragePath = impl->result.storage;
  return impl;
}

void StartController(const JobContext& context, JobRun::Impl& impl, std::string_view task_kind,
                     const std::vector<std::string>& hosts,
                     const std::vector<std::string>* domains = nullptr,
                     const std::vector<std::string>* ip_addresses = nullptr) {
  impl.factory = std::make_unique<TRemoteTaskFactory>(impl.run);
  // The connection probe uses context.platform directly, so host checks never pass through the
  // gate.
  impl.probe = std::make_unique<PlatformHostProbe>(context.platform);
  RunControlOptions options;
  options.start_delay = impl.config.start_delay;
  impl.controller = std::make_unique<RunController>(context.loop, impl, impl, impl.config.settings,
                                                    *impl.factory, impl.probe.get(), options);
  RunHostLists lists;
  lists.machines = hosts;
  // Each host gets an empty domain and address by default; a supplied list is used only when its
  // length matches the hosts exactly, otherwise it is ignored.
  lists.domains.assign(hosts.size(), "");
  lists.ip_addresses.assign(hosts.size(), "");
  if (domains && domains->size() == hosts.size()) lists.domains = *domains;
  if (ip_addresses && ip_addresses->size() == hosts.size()) lists.ip_addresses = *ip_addresses;
  // A controller that cannot start ends the run as kCannotStart; the handle still returns with
  // that result.
  if (Status s = impl.controller->StartRun(std::string(task_kind), std::move(lists)); !s) {
    impl.EndWithoutRun(s, JobResult::Refusal::kCannotStart);
  }
}

}  // namespace

std::unique_ptr<JobRun> StartSearchJob(const JobContext& context, const SearchJobRequest& request,
                                       JobSinks sinks) {
  std::shared_ptr<JobRun::Impl> impl = PrepareRun(context, request.overrides, sinks);
  // The handle is made before the checks, so a refused request still returns a JobRun, already
  // ended, carrying its refusal.
  std::unique_ptr<JobRun> handle(new JobRun(impl));
  impl->search = request;
  if (request.save_as) {
    if (Status s = ValidateProjectName(*request.save_as); !s) {
      impl->EndWithoutRun(s, JobResult::Refusal::kBadRequest);
      return handle;
    }
    // An existing project of that name refuses the run unless replace_existing is set.
    if (!request.replace_existing && ProjectExists(*request.save_as, impl->result.storage)) {
      impl->EndWithoutRun(Status::Error("a project \"" + *request.save_as + "\" exists in " +
                                        impl->result.storage),
                          JobResult::Refusal::kProjectExists);
      return handle;
    }
  }
  RemoteTaskRun& run = *impl->run;
  run.FileSearchCriteria = request.criteria;
  run.FileExcludeCriteria = request.exclude;
  // The registry criteria are shared so the run can widen them while it goes; the file criteria
  // stay a plain copy.
  run.RegistrySearchCriteria = std::make_shared<SharedCriteria>(request.criteria);
  run.RegistryExcludeCriteria = request.exclude;
  run.OwnerLoop = &context.loop;
  StartController(context, *impl, kTaskCreateSearchCriteria, request.hosts);
  return handle;
}

std::unique_ptr<JobRun> StartUninstallJob(const JobContext& context,
                                          const UninstallJobRequest& request, JobSinks sinks) {
  std::shared_ptr<JobRun::Impl> impl = PrepareRun(context, request.overrides, sinks, request.preview, &request);
  std::unique_ptr<JobRun> handle(new JobRun(impl));
  impl->result.is_preview = request.preview;
  for (const std::string& name : request.projects) {
    // The first project with a problem refuses the whole run.
    if (std::optional<ProjectProblem> problem = FindProjectProblem(name, impl->result.storage)) {
      impl->EndWithoutRun(Status::Error(problem->message), problem->missing
                                                               ? JobResult::Refusal::kProjectMissing
                                                               : JobResult::Refusal::kBadRequest);
      return handle;
    }
  }
  // This check comes before Begin, so no backup folder is written for a build without archive
  // support.
  if (impl->backup && !backup::ArchiveSupported()) {
    impl->EndWithoutRun(Status::Error("this build cannot save files before it removes them (it has no archive "
                                      "library); turn backups off to uninstall without them"),
                        JobResult::Refusal::kCannotStart);
    return handle;
  }
  // With no hosts Begin is not called and the result gets no backup run or folder.
  if (impl->backup && !request.hosts.empty()) {
    // A backup folder that cannot be written stops the run before any host
    // is touched.
    if (Status s = impl->backup->Begin(); !s) {
      impl->EndWithoutRun(Status::Error("no backup can be written: " + s.message()),
                          JobResult::Refusal::kCannotStart);
      return handle;
    }
    impl->result.backup_run = impl->backup->run_name();
    impl->result.backup_folder = PathToUtf8(impl->backup->run_folder());
  }
  impl->run->SelectedProjects = request.projects;
  impl->run->Rules = request.rules;
  // Only the uninstall run passes domains and IP addresses along with the hosts.
  StartController(context, *impl, kTaskUninstall, request.hosts, &request.domains, &request.ip_addresses);
  return handle;
}

}  // namespace quorvane
