// Whole runs of remote task workers on small lab hosts: RunController +
// EventLoop + RecordingReport, with fake critical search steps where the
// search modules would run.
#include "engine/remote_task.h"

#include <gmock/gmock.h>
#include <stdexcept>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/temp_dir.h"
#include "engine/run_fixture.h"
#include "engine/task_kind.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/throwing_files.h"
#include "remote/connection_test_lab.h"
#include "remote/host_lab.h"
#include "remote/service_control.h"
#include "remote/process_control.h"
#include "remote/removal.h"

namespace quorvane {
namespace {

using ::testing::Contains;

using platform::RegRoot;
using quorvane::testing::Gate;
using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RecordingView;
using quorvane::testing::RegKey;
using Lines = std::vector<std::string>;

// The security identifier of the lab's only user account. Host descriptions, the ProfileList
// entry, HiveLoaded and KeyExists all use this same value, so a worker's idea of "the user" can be
// checked against the lab.
constexpr char kSid[] = "S-1-5-21-1-2-3-1001";
// A default-constructed call context for the test's own direct checks on the lab, such as
// FileExists, KeyExists and HiveLoaded. These run on the test thread, outside any worker.
const platform::CallContext kCtx;
// Both task kinds are copied into std::string once here, because Start and RunTask take const
// std::string& and compare the kind against the run's task kinds.
const std::string kTaskKindUninstall(kTaskUninstall);
const std::string kTaskKindSearch(kTaskCreateSearchCriteria);

// Builds .reg text for a host's SOFTWARE hive. The first key gives version 6.1 and the product
// name, and the second gives the two program-files folder values the task expands. V11 and NOVER
// cut this text at the second "[" to drop only the first key, so that key must stay first and
// `extra` must come after both.
std::string Windows7Software(const std::string& extra = "") {
  return RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                {{"CurrentVersion", "6.1"}, {"ProductName", "Windows 7 Professional"}}) +
         RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                {{"ProgramFilesDir", "C:\\Program Files"},
                 {"ProgramFilesDir (x86)", "C:\\Program Files (x86)"}}) +
         extra;
}

// Builds a host's JSON description with the lab user marked as logged on. `extra` is spliced in
// just before the closing brace, so it has to start with a comma, e.g. R"(, "latency_ms": 3)".
std::string LoggedOnBob(const std::string& ip, const std::string& extra = "") {
  return R"({"arch": "x64", "ipv4": [")" + ip + R"("], "domain": "CORP",
      "users": [{"sid": ")" + kSid + R"(", "name": "bob", "domain": "CORP",
                 "profile": "C:\\Users\\bob", "logged_on": true}])" + extra + "}";
}

// Swallows startup messages so that loading the filter lists in CriticalSearchStepTest::SetUp
// shows nothing and needs no user.
class SilentMessages : public IStartupMessages {
 public:
  void ShowInformation(const std::string&) override {}
};

// Answers until `lost` is set.
class SwitchProbe : public IHostProbe {
 public:
  // Called from the connection check thread while the test thread flips the flags, so both flags
  // are atomics. `broken` is tested first, so a probe that is both broken and lost throws rather
  // than answering false.
  bool HostAnswers(const std::stop_token&, const std::string&, bool) override {
    if (broken.load()) throw std::runtime_error("probe broke");
    return !lost.load();
  }
  // Set by the test to make the probe report the host as gone.
  std::atomic<bool> lost{false};
  std::atomic<bool> broken{false};  // the probe throws
};

// Forwards to the lab and notes the thread of every entry into the
// platform; can hold every file or folder removal until its call is
// cancelled (a worker caught mid-uninstall), and can make the hosts stop
// answering: every new call then waits until it is cancelled or its
// deadline passes.
class SpyPlatform : public platform::IPlatform,
                    public platform::IRegistry,
                    public platform::IAccounts,
                    public platform::IFileSystem,
                    public platform::IServices {
 public:
  using Error = platform::Error;
  using Ctx = platform::Ctx;

  // Holds references only. The inner platform and the loop must outlive the spy, which the fixture
  // arranges by creating the spy inside Run() from lab_ and loop_.
  SpyPlatform(platform::IPlatform& inner, EventLoop& loop) : inner_(inner), loop_(loop) {}

  // Calls made on `thread` from now on are counted.
  void Watch(std::thread::id thread) {
    // Replacing the watched thread and zeroing the count under the same lock means no call made
    // before Watch is counted.
    std::lock_guard<std::mutex> lock(mu_);
    watched_ = thread;
    watched_calls_ = 0;
  }
  int WatchedCalls() {
    // Read under the lock because Enter may be incrementing the count on another thread at the
    // same time.
    std::lock_guard<std::mutex> lock(mu_);
    return watched_calls_;
  }
  // RemoveFile and RemoveFolder check this flag before `silent`. While both are set, a removal is
  // held (and counted in `held`) rather than hung.
  std::atomic<bool> hold_removals{false};
  // Once set, every intercepted call waits in Hang, except removals while hold_removals is also
  // set. Calls reached through Wmi, Network or Local still go straight to the lab.
  std::atomic<bool> silent{false};
  // Tests poll this from the owner thread, e.g. waiting until it reaches 3 when three workers are
  // each stuck in a removal.
  std::atomic<int> held{0};       // removals waiting now
  std::atomic<int> timed_out{0};  // silent calls ended by their deadline

  // Each accessor first records the entering thread and then returns the spy itself, so every call
  // on these five interfaces is routed through the overrides below. The comma operator lets a void
  // Enter() run before the reference is returned.
  platform::IRegistry& Registry() override { return Enter(), *this; }
  platform::IAccounts& Accounts() override { return Enter(), *this; }
  platform::IFileSystem& Files() override { return Enter(), *this; }
  platform::IServices& Services() override { return Enter(), *this; }
  // These three interfaces are not intercepted. Only entry into them is counted, and their calls
  // never hang or hold.
  platform::IWmi& Wmi() override { return Enter(), inner_.Wmi(); }
  platform::INetwork& Network() override { return Enter(), inner_.Network(); }
  platform::ILocalComputer& Local() override { return Enter(), inner_.Local(); }

  Error ConnectRegistry(Ctx c, std::string_view m, platform::RegRoot r,
                        platform::RegKeyPtr* out) override {
    // `silent` is read once per call, so calls already inside the lab when it is set finish
    // normally; only later calls hang.
    return silent ? Hang(c) : inner_.Registry().ConnectRegistry(c, m, r, out);
  }
  Error LookupSid(Ctx c, std::string_view m, std::string_view sid,
                  platform::AccountInfo* out) override {
    return silent ? Hang(c) : inner_.Accounts().LookupSid(c, m, sid, out);
  }
  Error LookupName(Ctx c, std::string_view m, std::string_view a,
                   platform::AccountInfo* out) override {
    return silent ? Hang(c) : inner_.Accounts().LookupName(c, m, a, out);
  }
  Error PrimaryDomain(Ctx c, std::string_view m, platform::DomainInfo* out) override {
    return silent ? Hang(c) : inner_.Accounts().PrimaryDomain(c, m, out);
  }
  Error GetAttributes(Ctx c, std::string_view p, uint32_t* a) override {
    return silent ? Hang(c) : inner_.Files().GetAttributes(c, p, a);
  }
  Error SetAttributes(Ctx c, std::string_view p, uint32_t a) override {
    return silent ? Hang(c) : inner_.Files().SetAttributes(c, p, a);
  }
  Error FindFirst(Ctx c, std::string_view p, platform::FindData* d,
                  platform::FindHandlePtr* out) override {
    return silent ? Hang(c) : inner_.Files().FindFirst(c, p, d, out);
  }
  Error OpenFile(Ctx c, std::string_view p, uint32_t a, uint32_t s, uint32_t d,
                 platform::FileHandlePtr* out) override {
    return silent ? Hang(c) : inner_.Files().OpenFile(c, p, a, s, d, out);
  }
  Error RemoveFile(Ctx c, std::string_view p) override {
    // A held removal returns without touching the lab, so the file or folder it names stays on the
    // host.
    return hold_removals ? Hold(c) : silent ? Hang(c) : inner_.Files().RemoveFile(c, p);
  }
  Error CreateFolder(Ctx c, std::string_view p) override {
    return silent ? Hang(c) : inner_.Files().CreateFolder(c, p);
  }
  Error RemoveFolder(Ctx c, std::string_view p) override {
    // Folder removal is held exactly like file removal, so a worker can be caught at whichever
    // kind of item it removes first.
    return hold_removals ? Hold(c) : silent ? Hang(c) : inner_.Files().RemoveFolder(c, p);
  }
  Error OpenManager(Ctx c, std::string_view m, uint32_t a,
                    platform::ServiceManagerPtr* out) override {
    // Opening the service manager also hangs when silent, which is what keeps a worker that is
    // putting services back from finishing before its deadline.
    return silent ? Hang(c) : inner_.Services().OpenManager(c, m, a, out);
  }

 private:
  void Enter() {
    // Only the thread set by Watch is counted. With a default thread id watched, no call matches,
    // since no running thread has that id.
    std::lock_guard<std::mutex> lock(mu_);
    if (std::this_thread::get_id() == watched_) ++watched_calls_;
  }
  Error Hold(Ctx c) {
    // The count is raised and the loop woken before waiting, so a RunUntil predicate on `held` is
    // re-evaluated while this call is still blocked.
    held.fetch_add(1);
    loop_.Wake();
    // Waits up to 600000 ms, ten minutes, far longer than any test lasts, so in practice the wait
    // ends when the worker's call is cancelled.
    Error e = c.Wait(600000);
    held.fetch_sub(1);
    // A success result from the wait becomes ERROR_TIMEOUT, so a held removal never looks as if it
    // removed something. Any other result, such as a cancellation, is passed back as it is.
    return e == win::ERROR_SUCCESS ? win::ERROR_TIMEOUT : e;
  }
  Error Hang(Ctx c) {
    Error e = c.Wait(600000);
    // Only calls ended by their own deadline are counted. This lets the restore-deadline test tell
    // a cut-off put-back from one that was never attempted.
    if (e == win::ERROR_TIMEOUT) timed_out.fetch_add(1);
    return e == win::ERROR_SUCCESS ? win::ERROR_TIMEOUT : e;
  }

  platform::IPlatform& inner_;
  EventLoop& loop_;
  std::mutex mu_;
  // A default thread id until Watch is called, which matches no running thread.
  std::thread::id watched_;
  int watched_calls_ = 0;
};

// A host where nobody is logged on, so the task loads bob's hive itself,
// and whose RemoteRegistry service is stopped and disabled, so the task
// reconfigures and starts it.
void NobodyLoggedOnHost(HostLab& lab, const std::string& host, const std::string& ip,
                        const std::string& extra = "",
                        const std::vector<quorvane::testing::LabService>& services = {
                            {"RemoteRegistry", win::SERVICE_DISABLED}}) {
  // The user entry carries no "logged_on" field. The host therefore reports nobody logged on, and
  // the task has to load the user's hive from the profile folder itself.
  lab.Host(host, R"({"arch": "x64", "ipv4": [")" + ip + R"("], "domain": "CORP",
      "users": [{"sid": ")" + std::string(kSid) + R"(", "name": "bob", "domain": "CORP",
                 "profile": "C:\\Users\\bob"}])" + extra + "}");
  // The ProfileList entry under the user's SID is where the task finds the profile path, and so
  // the NTUSER.DAT it loads.
  lab.Software(host, Windows7Software(RegKey(
                         Hklm(std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + kSid),
                         {{"ProfileImagePath", "C:\\Users\\bob"}})));
  // By default the only service is RemoteRegistry, disabled, so the task must change its start
  // type and start it. Callers such as SLOW pass a longer list.
  lab.System(host, quorvane::testing::ServicesReg(services));
  lab.Dir(host, "Windows/System32");
  lab.File(host, "Program Files/Acme/acme.exe");
  lab.File(host, "Program Files (x86)/Acme/acme.exe");
  // A real hive file at the profile path. This is what the workers mount and what HiveLoaded later
  // looks for under HKEY_USERS.
  lab.File(host, "Users/bob/NTUSER.DAT", quorvane::testing::UserHive("bob"));
}

// Each test gets a fresh lab of named hosts and saved projects. Run() lazily builds the shared
// RemoteTaskRun over the lab, optionally wrapped in a spy and a throwing file layer.
// Start/RunToEnd then drive a RunController on loop_, and Trace/Rows read back what
// RecordingReport captured.
class RemoteTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only these names exist in the lab's network. "GONE", used by the unreachable-host and
    // domain-name checks, is deliberately left out.
    lab_.Network({"PC1", "NOSHARE", "NOREG", "NOSCM", "H1", "H2", "H3", "H4", "H5", "H6", "R1",
                  "R2", "R3", "LOST", "SLOW", "V11", "NOVER", "NOUSER"});
    for (int i = 1; i <= 3; ++i)
      NobodyLoggedOnHost(lab_, "R" + std::to_string(i), "10.0.2." + std::to_string(i));
    // Down for good after this many calls, wherever its worker then is.
    NobodyLoggedOnHost(lab_, "LOST", "10.0.3.1", R"(, "offline_after_calls": 600)");
    // Its services take a while to stop, so the put-back lasts after the
    // remote registry is already stopped.
    NobodyLoggedOnHost(lab_, "SLOW", "10.0.3.2",
                       R"(, "service_pending_queries": 4, "service_wait_hint_ms": 20)",
                       {{"RemoteRegistry", win::SERVICE_DISABLED}, {"Browser", win::SERVICE_DISABLED}});
    // pid 700 runs the product's own program and is ended by the uninstall. pid 800 holds data.db
    // open, so that file cannot be deleted and is queued for the next restart instead.
    lab_.Host("PC1", LoggedOnBob("10.0.0.1", R"(,
        "processes": [
          {"pid": 700, "name": "acme.exe", "path": "C:\\Program Files\\Acme\\acme.exe"},
          {"pid": 800, "name": "locker.exe", "path": "C:\\Tools\\locker.exe",
           "open_files": ["C:\\Program Files\\Acme\\data.db"]}])"));
    // The product key exists in both the 64-bit view and Wow6432Node so both views can be checked.
    // The last key is listed by the Acme project but is expected to survive the uninstall.
    lab_.Software("PC1", Windows7Software(
        RegKey(Hklm("SOFTWARE\\Acme\\App"), {{"v", "1"}}) +
        RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme\\App"), {{"v", "1"}}) +
        RegKey(Hklm("SOFTWARE\\AcmeTools")) +
        RegKey(Hklm("SOFTWARE\\Macromedia\\Flash Player\\Acme"))));
    // The Session Manager key is where the uninstall test later reads PendingFileRenameOperations.
    lab_.System("PC1", RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Session Manager")));
    for (const char* f : {"Program Files/Acme/acme.exe", "Program Files/Acme/data.db",
                          "Program Files (x86)/Acme/acme.exe", "Program Files/AcmeTools/t.txt",
                          "Windows/System32/msvcr100.dll"})
      lab_.File("PC1", f);
    // The user's hive holds HKCU\Software\Acme, which is what the AcmeExtras project removes.
    lab_.File("PC1", "Users/bob/NTUSER.DAT",
              "Windows Registry Editor Version 5.00\r\n\r\n" +
                  RegKey("HKEY_CURRENT_USER\\Software\\Acme", {{"User", "bob"}}));

    // Hosts that cannot tell a fact the task depends on. Every call waits a
    // little, so that their workers run side by side.
    lab_.Host("V11", LoggedOnBob("10.0.3.1", R"(, "latency_ms": 3)"));
    // Everything of Windows7Software except its first key is kept, so V11 differs from a Windows 7
    // host only in reporting version 11.0.
    lab_.Software("V11", RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                                {{"CurrentVersion", "11.0"}}) +
                             Windows7Software().substr(Windows7Software().find("[", 1)));
    lab_.Host("NOVER", LoggedOnBob("10.0.3.2", R"(, "latency_ms": 3)"));
    // NOVER has a product name but no CurrentVersion value, so the host gives no version at all.
    lab_.Software("NOVER", RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                                  {{"ProductName", "Windows"}}) +
                               Windows7Software().substr(Windows7Software().find("[", 1)));
    // No users and no domain, so the worker cannot find a logged-on user's SID.
    lab_.Host("NOUSER", R"({"arch": "x64", "ipv4": ["10.0.3.3"]})");
    lab_.Software("NOUSER", Windows7Software());
    for (const char* host : {"V11", "NOVER", "NOUSER"}) {
      lab_.Dir(host, "Windows/System32");
      lab_.File(host, "Program Files/Acme/acme.exe");
    }

    const std::pair<const char*, const char*> refusing[] = {
        {"NOSHARE", "share"}, {"NOREG", "registry"}, {"NOSCM", "scm"}};
    int ip = 10;
    for (const auto& [host, channel] : refusing) {
      lab_.Host(host, LoggedOnBob("10.0.0." + std::to_string(ip++),
                                  std::string(R"(, "refuse": [")") + channel + "\"]"));
      lab_.Software(host, Windows7Software());
      lab_.Dir(host, "Windows/System32");
    }
    // H1 to H6 are plain reachable hosts with a logged-on user and no product files, used for
    // run-control tests where only the search steps matter.
    for (int i = 1; i <= 6; ++i) {
      const std::string host = "H" + std::to_string(i);
      lab_.Host(host, LoggedOnBob("10.0.1." + std::to_string(i)));
      lab_.Software(host, Windows7Software());
      lab_.Dir(host, "Windows/System32");
      lab_.Dir(host, "Program Files (x86)");
    }
    // Acme lists a System32 runtime library that the protection filter keeps, and a registry key
    // that survives removal. This lets one uninstall show both protected and removed items.
    Project("Acme", [](ProjectLists& l) {
      l.file.files = {"%programfiles%\\Acme\\acme.exe", "%programfiles%\\Acme\\data.db",
                      "%winsys%\\msvcr100.dll"};
      l.registry.hklm_keys = {"SOFTWARE\\Acme", "SOFTWARE\\Macromedia\\Flash Player\\Acme"};
    });
    Project("AcmeTools", [](ProjectLists& l) {
      l.file.folders = {"%programfiles%\\AcmeTools"};
      l.registry.hklm_keys = {"SOFTWARE\\AcmeTools"};
    });
    // AcmeExtras removes only an HKCU key, so it needs the user's hive but no files.
    Project("AcmeExtras", [](ProjectLists& l) { l.registry.hkcu_keys = {"Software\\Acme"}; });
  }

  // The thread cap is taken when the settings are loaded.
  void LoadThreadCap(int cap) {
    // The cap is read only by Settings::Load, so a store holding just this one value is enough.
    // Other settings keep whatever Load gives them.
    quorvane::testing::FakeStore store;
    store.values["Settings/MaxExecuteThreads"] = std::to_string(cap);
    quorvane::testing::RecordingListener listener;
    ASSERT_TRUE(settings_.Load(store, listener).ok());
    ASSERT_EQ(settings_.ThreadCap(), cap);
  }

  // Writes a project file into the fixture's temporary storage. `description` is set after `fill`,
  // so a filler cannot leave it empty.
  void Project(const std::string& name, const std::function<void(ProjectLists&)>& fill) {
    ProjectLists lists;
    fill(lists);
    lists.description = "test";
    Status s = SaveProject(name, lists, storage_.path().string());
    ASSERT_TRUE(s.ok()) << s.message();
  }

  RemoteTaskRun& Run() {
    // Built once per test. spied_ and throwing_fault_ must be set before the first call, because
    // they decide the wrapping: lab, then spy, then throwing files, with the run using the
    // outermost layer.
    if (!run_) {
      // platform_ stays the bare lab, so the test's own checks never pass through the spy or the
      // throwing layer and are never held or hung.
      platform_ = &lab_.Open();
      platform::IPlatform* used = platform_;
      if (spied_) {
        spy_ = std::make_unique<SpyPlatform>(*platform_, loop_);
        used = spy_.get();
      }
      if (!throwing_fault_.empty()) {
        throwing_ = std::make_unique<quorvane::testing::ThrowingFiles>(*used, throwing_fault_);
        used = throwing_.get();
      }
      // The run keeps references to settings_ and filter_, which are members declared earlier and
      // so outlive it.
      run_ = std::make_shared<RemoteTaskRun>(*used, settings_, filter_);
      run_->OwnerLoop = &loop_;
      // Defaults every test inherits unless it overrides them: the admin machine's name, Windows 7
      // x64 as the only supported system, and "Acme" as both search criterion lists.
      run_->LocalComputerName = "ADMINPC";
      run_->Rules.SupportedOperatingSystems = {"Windows 7 (x64)"};
      run_->FileSearchCriteria = {"Acme"};
      run_->RegistrySearchCriteria = std::make_shared<SharedCriteria>(Lines{"Acme"});
    }
    return *run_;
  }

  void Start(const std::string& kind, const Lines& machines, RunControlOptions options = {},
             IHostProbe* probe = nullptr) {
    Run();
    // The previous controller is destroyed before the report is cleared, so nothing it still posts
    // lands in the next run's report. report_.clear() also resets the failed and processed counts,
    // which EachFailingRuleStopsTheHostBeforeAnyRemoval relies on between cases.
    controller_.reset();
    report_.clear();
    // A new factory per start, all sharing the same run_, so settings and project changes made
    // through Run() are seen by every worker.
    factory_ = std::make_unique<TRemoteTaskFactory>(run_);
    // The start delay is always switched off, whatever the caller passed, so tests do not wait
    // before the first host starts.
    options.start_delay = false;
    controller_ = std::make_unique<RunController>(loop_, report_, view_, settings_, *factory_,
                                                  probe, std::move(options));
    RunHostLists hosts;
    // Every machine gets domain CORP and an empty IP address, leaving name resolution to the lab.
    for (const std::string& m : machines) {
      hosts.domains.push_back("CORP");
      hosts.machines.push_back(m);
      hosts.ip_addresses.push_back("");
    }
    Status s = controller_->StartRun(kind, hosts);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  void RunToEnd() {
    // Waits up to 60 seconds of loop turns for the run to be over and for every connection check
    // thread to have ended. Checking only run_in_progress could return while a check thread is
    // still reporting.
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
          return !controller_->run_in_progress() && controller_->running_check_threads() == 0;
        },
        std::chrono::seconds(60)))
        << "the run did not end";
    // Drains callbacks posted by the workers' last steps, so their final reports are in report_
    // before the test reads them.
    loop_.RunPending();
  }
  void RunTask(const std::string& kind, const Lines& machines) {
    Start(kind, machines);
    RunToEnd();
  }

  int RowOf(const std::string& machine) const {
    // Searches from the last row backwards. view_ is not cleared between runs, so when a test runs
    // the same host several times, the latest row is the one that matches.
    for (int i = static_cast<int>(view_.rows.size()) - 1; i >= 0; --i)
      if (view_.rows[static_cast<size_t>(i)].machine == machine) return i;
    return -1;
  }
  // One host's reports, one line each: rows, its progress row, protected
  // items; with `everything`, also the reports no host is named in.
  Lines Trace(const std::string& machine, bool everything = false) const {
    // A host with no row gives -1, and no progress event carries that row, so only its result rows
    // and protected items appear.
    const int row = RowOf(machine);
    Lines out;
    // Progress events are matched by row index and result rows by machine name. A progress line
    // reads e.g. "progress Establish Remote Connection @5 img0": text, then percent, then image
    // index.
    for (const ReportEvent& e : report_.events()) {
      switch (e.kind) {
        case ReportKind::kResultRow:
          if (e.result.machine == machine)
            out.push_back("row " + e.result.status + " | " + e.result.description + " | " +
                          e.result.name + " | " + std::to_string(e.result.image_index));
          break;
        case ReportKind::kProgress:
          if (e.row == row)
            out.push_back("progress " + e.text + " @" + std::to_string(e.percent) + " img" +
                          std::to_string(e.image_index));
          break;
        case ReportKind::kProgressText:
          if (e.row == row) out.push_back("text " + e.text);
          break;
        case ReportKind::kProtectedItem:
          if (e.machine == machine) out.push_back("protected " + e.item_kind + " | " + e.text);
          break;
        case ReportKind::kAppendEditorLine:
          // Editor, trim and counter events name no host. They are only included on request and
          // are prefixed by the list's file name or the counter's name.
          if (everything)
            out.push_back("editor " + std::string(ProjectFileName(e.list)) + " | " + e.text);
          break;
        case ReportKind::kTrimTrailingBreaks:
          if (everything) out.push_back("trim " + std::string(ProjectFileName(e.list)));
          break;
        case ReportKind::kFilesScanned:
        case ReportKind::kRegistryScanned:
        case ReportKind::kFilesFound:
        case ReportKind::kRegistryFound:
          if (everything)
            out.push_back("counter " + std::string(ReportKindName(e.kind)) + " " +
                          std::to_string(e.value));
          break;
        default:
          break;
      }
    }
    return out;
  }
  Lines Rows(const std::string& machine) const {
    Lines out;
    for (const std::string& l : Trace(machine))
      if (l.rfind("row ", 0) == 0) out.push_back(l);
    return out;
  }
  ReportEvent LastProgress(const std::string& machine) const {
    std::vector<ReportEvent> events = report_.progress_of_row(RowOf(machine));
    // A host with no progress gives a default event, whose empty text makes a comparison fail
    // rather than crash.
    return events.empty() ? ReportEvent{} : events.back();
  }

  bool FileExists(const std::string& host, const std::string& rel) {
    uint32_t a;
    // Builds the admin-share path \\host\C$\rel. A return of 0 means the attributes were read,
    // which holds for folders as well as files.
    return platform_->Files().GetAttributes(kCtx, "\\\\" + host + "\\C$\\" + rel, &a) == 0;
  }
  bool KeyExists(const std::string& host, const std::string& key) {
    // Looks the key up under HKEY_LOCAL_MACHINE on the bare lab, bypassing any spy.
    return remote::RegistryKeyExists(*platform_, kCtx, host, key, kSid, RegRoot::kLocalMachine,
                                     false);
  }

  // The hive of bob is mounted on the host.
  bool HiveLoaded(const std::string& host) {
    platform::RegKeyPtr users, key;
    // Mounted hives appear as subkeys of HKEY_USERS named by the SID. A failed connection counts
    // as not loaded.
    if (platform_->Registry().ConnectRegistry(kCtx, host, RegRoot::kUsers, &users) != 0) return false;
    return users->OpenKey(kCtx, kSid, win::KEY_READ, &key) == 0;
  }
  // The snapshot lines of the RemoteRegistry service's key on these hosts.
  Lines ServiceKeyLines(const Lines& hosts) {
    platform::lab::LabSnapshot snapshot;
    // The snapshot is taken from the lab builder's files. After lab_.Close() it shows what was
    // written back to the hosts, not only what is in memory.
    EXPECT_TRUE(platform::lab::SnapshotLab(lab_.builder().root(), &snapshot));
    Lines out;
    for (const std::string& line : snapshot.lines) {
      // Each snapshot line begins with the host name and a space. Lines for other hosts or other
      // keys are dropped, so the result compares one service's key, its Start and its Type values.
      const std::string host = line.substr(0, line.find(' '));
      if (std::find(hosts.begin(), hosts.end(), host) != hosts.end() &&
          line.find("\\Services\\RemoteRegistry") != std::string::npos)
        out.push_back(line);
    }
    return out;
  }

  HostLab lab_;
  bool spied_ = false;
  std::unique_ptr<SpyPlatform> spy_;
  // Declared before settings_ and filter_, because their initializers use the storage path and the
  // settings respectively.
  quorvane::testing::TempDir storage_;
  TSettings settings_{storage_.path().string()};
  TProtectionFilter filter_{settings_};
  platform::IPlatform* platform_ = nullptr;
  // Set before the run is made: the workers' file calls throw for this path.
  std::string throwing_fault_;
  // Owned here and wrapped around the spy or the lab by Run(); the run holds only a reference.
  std::unique_ptr<quorvane::testing::ThrowingFiles> throwing_;
  EventLoop loop_;
  RecordingReport report_;
  RecordingView view_;
  // Workers and factories share this run. Tests that build workers directly hand out a non-owning
  // shared_ptr to it.
  std::shared_ptr<RemoteTaskRun> run_;
  std::unique_ptr<TRemoteTaskFactory> factory_;
  // Declared last so it is destroyed first, while the loop, report and view it refers to still
  // exist.
  std::unique_ptr<RunController> controller_;
};

// --- Preparation ------------------------------------------------------------

TEST_F(RemoteTaskTest, UnreachableHostGetsOneFailureRowAndCountsAsFailed) {
  // This setting makes the connection steps report their outcome. Here the host fails at the ping,
  // before any of those rows.
  settings_.SetFlag(SettingKey::kReportEstablishedConnectionType, true);
  RunTask(kTaskKindUninstall, {"GONE"});
  EXPECT_EQ(Trace("GONE"), (Lines{
      "progress Uninstall Search Criteria Results @0 img0",
      "progress Establish Remote Connection @5 img0",
      "row FAILED | FAILED TO PING REMOTE HOST WITHIN 3000 MS | UNINSTALL SEARCH CRITERIA RESULTS | 1",
      "progress Failed Establish Remote Connection - Ping Failed @100 img1",
  }));
  // An unreachable host counts both as processed and as failed. Its only result row carries
  // failure image 1.
  EXPECT_EQ(report_.failed(), 1);
  EXPECT_EQ(report_.processed(), 1);
}

TEST_F(RemoteTaskTest, DamagedHostsFailNamingTheDamageAndTheRunGoesOn) {
  lab_.Host("H1", "{\n  \"ipv4\": [\"10.0.1.1\"],\n  \"online\": \"yes\"\n}\n");
  // A key nested far beyond what Windows allows used to overflow the stack
  // of the walks and end the whole process.
  std::string deep = "HKEY_LOCAL_MACHINE\\SOFTWARE";
  for (int i = 0; i < 20000; ++i) deep += "\\D";
  // One key 20000 levels below SOFTWARE, so the error reports 20001 levels: SOFTWARE is the first
  // and each "\D" adds one.
  lab_.builder().Reg("H2", "DEEP.reg", "[" + deep + "]\r\n");
  lab_.Dir("H3", "Users/bob/NTUSER.DAT");  // a folder where the hive file should be
  // AcmeExtras only removes an HKCU key, so H4, which has a user but no Acme data, can still
  // finish with success.
  Run().SelectedProjects = {"AcmeExtras"};
  RunTask(kTaskKindUninstall, {"H1", "H2", "H3", "H4"});
  const std::pair<const char*, const char*> damaged[] = {
      {"H1", "hosts/H1/host.json:3:13: \"online\" must be true or false"},
      {"H2", "hosts/H2/registry/DEEP.reg:3: key nested 20001 levels deep (Windows allows 512)"},
      {"H3", "hosts/H3/C/Users/bob/NTUSER.DAT: is not a regular file"},
  };
  for (const auto& [host, cause] : damaged) {
    // Each damaged host gets exactly one result row. It starts with the step that failed, and the
    // damage text follows " - ".
    Lines rows = Rows(host);
    ASSERT_EQ(rows.size(), 1u) << host;
    EXPECT_THAT(rows[0], ::testing::StartsWith("row FAILED | FAILED TO ")) << host;
    EXPECT_THAT(rows[0], ::testing::HasSubstr(std::string(" - ") + cause)) << rows[0];
    EXPECT_THAT(LastProgress(host).text, ::testing::HasSubstr(cause));
  }
  EXPECT_EQ(Rows("H4").back(), "row SUCCESS | REMOTE UNINSTALL COMPLETED | ACMEEXTRAS | 0");
  // Three hosts failed and four were processed: damage fails only its own host, and H4 still runs
  // to its end.
  EXPECT_EQ(report_.failed(), 3);
  EXPECT_EQ(report_.processed(), 4);
}

TEST_F(RemoteTaskTest, FirstRefusedChannelEndsTheHost) {
  RunTask(kTaskKindUninstall, {"NOSHARE", "NOREG", "NOSCM"});
  const struct {
    const char* host;
    const char* row;
    const char* error;
  } cases[] = {
      {"NOSHARE", "FAILED TO CONNECT TO FILE SYSTEM", "Access to File System Denied"},
      {"NOREG", "FAILED TO CONNECT TO REGISTRY SYSTEM", "Access to Registry System Denied"},
      {"NOSCM", "FAILED TO CONNECT TO SERVICE MANAGER", "Access to Service Manager Denied"},
  };
  for (const auto& c : cases) {
    // Each host stops at its one refused channel, so the later channels produce no rows of their
    // own.
    EXPECT_EQ(Rows(c.host),
              Lines{std::string("row FAILED | ") + c.row + " | UNINSTALL SEARCH CRITERIA RESULTS | 1"})
        << c.host;
    EXPECT_EQ(LastProgress(c.host).text,
              std::string("Failed Establish Remote Connection - ") + c.error);
    EXPECT_EQ(LastProgress(c.host).image_index, kImageFailure);
  }
  EXPECT_EQ(report_.failed(), 3);
}

TEST_F(RemoteTaskTest, WithoutConnectingTheChannelsCountAsReachable) {
  // With connecting switched off, the task does not open the three channels, so NOREG's refused
  // registry is only met when the folder values are fetched.
  settings_.SetFlag(SettingKey::kEstablishRemoteConnection, false);
  RunTask(kTaskKindUninstall, {"NOREG"});
  // The connection step is passed and the folder values are fetched; without
  // the registry the Windows version is unknown, and folder values of an
  // assumed family would be wrong deletion paths: the host fails there.
  EXPECT_EQ(Trace("NOREG"), (Lines{
      "progress Uninstall Search Criteria Results @0 img0",
      "progress Establish Remote Connection @5 img0",
      "progress Fetching Windows Variables @8 img0",
      "row FAILED | FAILED TO FETCH WINDOWS VARIABLES - ACCESS IS DENIED. |  | 1",
      "progress Failed to Fetch Windows Variables - Access is denied. @100 img1",
  }));
}

TEST_F(RemoteTaskTest, WorkerLearnsTheHostFacts) {
  settings_.SetFlag(SettingKey::kReportEstablishedConnectionType, true);
  // A worker built by hand, without controller or factory, so its learned facts can be read
  // straight from it after Join.
  WorkerInputs in;
  in.Id = 1;
  in.DomainName = "CORP";
  in.MachineName = "PC1";
  in.TaskKind = kTaskKindSearch;
  in.TaskCaption = in.FirstStepText = in.ProjectCaption = "Creating Search Criteria";
  in.ProgressRow = 0;
  // The no-op deleter makes this shared_ptr non-owning. The fixture's run_ keeps ownership, and
  // the run is not deleted twice.
  TRemoteTaskThread worker(in, std::shared_ptr<RemoteTaskRun>(&Run(), [](RemoteTaskRun*) {}));
  // With no owner loop set, nothing is posted to a loop this test never turns.
  run_->OwnerLoop = nullptr;  // no owner loop turns in this test
  std::atomic<bool> ended{false};
  WorkerStartArgs args;
  args.report = &report_;
  // Set from the worker's thread when it ends. The check after Join proves the callback ran before
  // the thread finished.
  args.on_thread_end = [&] { ended = true; };
  worker.Start(std::move(args));
  worker.Join();
  EXPECT_TRUE(ended.load());
  // Continue stays true because every step succeeded, and LastError keeps the no-error value.
  EXPECT_TRUE(worker.Continue());
  EXPECT_EQ(worker.state().LastError, kNoError);
  EXPECT_EQ(worker.OsCode(), "WIN7");
  EXPECT_EQ(worker.OsName(), "Windows 7");
  // The host is x64 and its profile folder is C:\Users\<name>, which gives both the 64-bit flag
  // and the profile name checked here.
  EXPECT_TRUE(worker.HostIs64Bit());
  EXPECT_EQ(worker.state().UserSid, kSid);
  EXPECT_EQ(worker.ProfileName(), "bob");
  EXPECT_EQ(worker.FolderVariables().Target.HostName, "PC1");
  EXPECT_EQ(worker.ConnectionReport(),
            (Lines{"ESTABLISH REMOTE CONNECTION", "PING REMOTE HOST SUCCESSFULL",
                   "FILE SYSTEM CONNECTED", "REGISTRY SYSTEM CONNECTED",
                   "INSTALLED OPERATING SYSTEM IS WINDOWS 7 X64"}));
  // Step 18 ran: the connection object is gone.
  EXPECT_EQ(worker.Connection(), nullptr);
}

TEST_F(RemoteTaskTest, AHostThatCannotTellItsWindowsOrItsUserFailsInsteadOfAGuess) {
  // Before, an unknown version became Windows 8 and an unknown user the
  // administrator: folder values, and so deletion paths, of a guess.
  Run().SelectedProjects = {"Acme"};
  RunTask(kTaskKindUninstall, {"V11", "NOVER", "NOUSER"});
  const struct {
    const char* host;
    const char* row;
    const char* error;
  } cases[] = {
      {"V11",
       "FAILED TO FETCH WINDOWS VARIABLES - WINDOWS VERSION \"11.0\" IS NOT ONE THIS PROGRAM KNOWS",
       "Failed to Fetch Windows Variables - Windows version \"11.0\" is not one this program knows"},
      {"NOVER", "FAILED TO FETCH WINDOWS VARIABLES - THE HOST'S REGISTRY NAMES NO WINDOWS VERSION",
       "Failed to Fetch Windows Variables - The host's registry names no Windows version"},
      {"NOUSER", "FAILED TO READ CURRENT LOGGED IN USER SID",
       "Failed to Read Current Logged in User Sid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rows(c.host), Lines{std::string("row FAILED | ") + c.row + " |  | 1"}) << c.host;
    EXPECT_EQ(LastProgress(c.host).text, c.error) << c.host;
    // Failing before any removal means the product file is still on each host, rather than deleted
    // from a guessed path.
    EXPECT_TRUE(FileExists(c.host, "Program Files\\Acme\\acme.exe")) << c.host;
  }
  EXPECT_EQ(report_.failed(), 3);
}

TEST_F(RemoteTaskTest, WorkersFailingAtOnceEachKeepTheirOwnError) {
  // Two workers fail in the same step for different reasons while both run;
  // each reports its own reason, code and host, never the other's.
  auto worker_for = [&](const std::string& machine, int row) {
    WorkerInputs in;
    in.Id = row + 1;
    in.DomainName = "CORP";
    in.MachineName = machine;
    in.TaskKind = kTaskKindSearch;
    in.TaskCaption = in.FirstStepText = in.ProjectCaption = "Creating Search Criteria";
    in.ProgressRow = row;
    return std::make_unique<TRemoteTaskThread>(
        in, std::shared_ptr<RemoteTaskRun>(&Run(), [](RemoteTaskRun*) {}));
  };
  // Workers run without an owner loop, as in WorkerLearnsTheHostFacts.
  Run().OwnerLoop = nullptr;
  // Three rounds give the workers more chances to overlap. V11 and NOVER answer with 3 ms latency,
  // so their steps interleave.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<TRemoteTaskThread>> workers;
    workers.push_back(worker_for("V11", 0));
    workers.push_back(worker_for("NOVER", 1));
    workers.push_back(worker_for("NOREG", 2));
    for (auto& w : workers) {
      WorkerStartArgs args;
      args.report = &report_;
      w->Start(std::move(args));
    }
    for (auto& w : workers) w->Join();
    const Error& v11 = workers[0]->state().Failure;
    EXPECT_EQ(v11.host, "V11");
    // V11 fails with ERROR_INVALID_DATA, in the step that fetches the folder values.
    EXPECT_EQ(v11.code, win::ERROR_INVALID_DATA);
    EXPECT_EQ(v11.text, "Windows version \"11.0\" is not one this program knows");
    EXPECT_EQ(v11.step, "fetch the folder values");
    const Error& nover = workers[1]->state().Failure;
    EXPECT_EQ(nover.host, "NOVER");
    EXPECT_EQ(nover.text, "The host's registry names no Windows version");
    const Error& noreg = workers[2]->state().Failure;
    EXPECT_EQ(noreg.host, "NOREG");
    // NOREG fails earlier, at the connection, so its LastError carries the connection text rather
    // than a folder-value message.
    EXPECT_EQ(workers[2]->state().LastError,
              "Failed Establish Remote Connection - Access to Registry System Denied");
    // No worker may continue after its failure.
    for (auto& w : workers) EXPECT_FALSE(w->Continue()) << w->Host();
  }
}

// --- Rules ------------------------------------------------------------------

TEST_F(RemoteTaskTest, EachFailingRuleStopsTheHostBeforeAnyRemoval) {
  // Run() is called first so run_ exists before the cases below assign to it.
  Run();
  const struct {
    const char* name;
    std::function<void(TaskRules&)> set;
    RuleFailure failure;
  } cases[] = {
      {"os", [](TaskRules& r) { r.SupportedOperatingSystems = {"Windows XP (x86)"}; },
       OsRuleFailure("Windows 7", "Uninstall Search Criteria Results")},
      {"products",
       [](TaskRules& r) {
         r.ProductsRuleActive = true;
         r.ProductNames = {"Acme Suite"};
         r.ProductVersions = {""};
         r.ProductSources = {""};
       },
       ProductsRuleFailure({"Acme Suite"})},
      {"files",
       [](TaskRules& r) {
         r.FileRuleActive = true;
         r.FileMode = FileRuleMode::kAll;
         r.FileLines = {"%programfiles%\\Acme\\missing.exe"};
       },
       FileRuleFailure({"%programfiles%\\Acme\\missing.exe"})},
      {"registry",
       [](TaskRules& r) {
         r.RegistryRuleActive = true;
         r.RegistryMode = RegistryRuleMode::kPresent;
         r.RegistryLine = *RegistryRuleLine(kHkeyLocalMachine, "SOFTWARE\\Missing", "");
       },
       RegistryRuleFailure(*RegistryRuleLine(kHkeyLocalMachine, "SOFTWARE\\Missing", ""))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh rules allowing only Windows 7 x64 and turns on the one rule it
    // tests. The rules of one case never carry into the next.
    TaskRules rules;
    rules.SupportedOperatingSystems = {"Windows 7 (x64)"};
    c.set(rules);
    run_->Rules = rules;
    run_->SelectedProjects = {"Acme"};
    RunTask(kTaskKindUninstall, {"PC1"});
    Lines trace = Trace("PC1");
    // The host's last three reports show the failure: progress with its text and image 0, the
    // FAILED row, then the same progress with image 1.
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(Lines(trace.end() - 3, trace.end()),
              (Lines{"progress " + c.failure.Text + " @100 img0",
                     "row FAILED | " + c.failure.Description + " | " + c.failure.Name + " | 1",
                     "progress " + c.failure.Text + " @100 img1"}));
    EXPECT_EQ(report_.failed(), 1);
    // The rule stops the host before removal, so the product file stays.
    EXPECT_TRUE(FileExists("PC1", "Program Files\\Acme\\acme.exe"));
  }
}

// --- Uninstall ----------------------------------------------------------------

TEST_F(RemoteTaskTest, UninstallOfThreeProjectsRepeatsTheConnectionLinesAndCleansTheHost) {
  settings_.SetFlag(SettingKey::kReportEstablishedConnectionType, true);
  Run().SelectedProjects = {"Acme", "AcmeTools", "AcmeExtras"};
  RunTask(kTaskKindUninstall, {"PC1"});

  const Lines connection = {"ESTABLISH REMOTE CONNECTION", "PING REMOTE HOST SUCCESSFULL",
                            "FILE SYSTEM CONNECTED", "REGISTRY SYSTEM CONNECTED",
                            "INSTALLED OPERATING SYSTEM IS WINDOWS 7 X64"};
  Lines rows = Rows("PC1");
  for (const std::string project : {"ACME", "ACMETOOLS", "ACMEEXTRAS"}) {
    Lines expected;
    for (const std::string& c : connection)
      expected.push_back("row SUCCESS | " + c + " | " + project + " | 0");
    expected.push_back("row SUCCESS | REMOTE UNINSTALL STARTED | " + project + " | 0");
    // std::search looks for the six rows as one contiguous run, so the block must appear unbroken
    // for each project.
    auto at = std::search(rows.begin(), rows.end(), expected.begin(), expected.end());
    EXPECT_NE(at, rows.end()) << project;
  }
  int connection_blocks = 0;
  // Counting the first row of each block shows exactly three blocks, one per project, with no
  // extra repeat.
  for (const std::string& r : rows)
    if (r == "row SUCCESS | ESTABLISH REMOTE CONNECTION | ACME | 0" ||
        r == "row SUCCESS | ESTABLISH REMOTE CONNECTION | ACMETOOLS | 0" ||
        r == "row SUCCESS | ESTABLISH REMOTE CONNECTION | ACMEEXTRAS | 0")
      ++connection_blocks;
  EXPECT_EQ(connection_blocks, 3);
  // The last row is the completion of the last selected project, AcmeExtras, so the projects run
  // in the order listed.
  EXPECT_EQ(rows.back(), "row SUCCESS | REMOTE UNINSTALL COMPLETED | ACMEEXTRAS | 0");
  EXPECT_EQ(LastProgress("PC1").text, "Uninstall Search Criteria Results - Task Completed");
  EXPECT_EQ(report_.failed(), 0);

  // The running product was ended first, so its program went at once; the
  // file another program holds open goes at the next restart.
  std::vector<std::string> names, paths;
  // acme.exe was ended and locker.exe left running. The file locker.exe holds open could not be
  // deleted.
  ASSERT_TRUE(ListRemoteProcesses(*platform_, kCtx, "PC1", &names, &paths));
  EXPECT_EQ(std::count(names.begin(), names.end(), "acme.exe"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "locker.exe"), 1);
  EXPECT_FALSE(FileExists("PC1", "Program Files\\Acme\\acme.exe"));
  EXPECT_FALSE(FileExists("PC1", "Program Files (x86)\\Acme\\acme.exe"));
  EXPECT_TRUE(FileExists("PC1", "Program Files\\Acme\\data.db"));
  platform::RegKeyPtr root, key;
  ASSERT_EQ(platform_->Registry().ConnectRegistry(kCtx, "PC1", RegRoot::kLocalMachine, &root), 0u);
  ASSERT_EQ(root->OpenKey(kCtx, "SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                          win::KEY_READ, &key), 0u);
  platform::RegValue pending;
  ASSERT_EQ(key->QueryValue(kCtx, "PendingFileRenameOperations", &pending), 0u);
  std::vector<std::pair<std::string, std::string>> renames;
  // The pending renames are parsed from the registry value. A pair whose source names data.db
  // shows the locked file was queued for the restart.
  ASSERT_TRUE(remote::ParsePendingRenames(pending.data, &renames));
  EXPECT_TRUE(std::any_of(renames.begin(), renames.end(), [](const auto& r) {
    return r.first.find("Program Files\\Acme\\data.db") != std::string::npos;
  }));
  // Both registry views went (both Wow6432Node settings are on by default);
  // the special key stayed.
  EXPECT_FALSE(KeyExists("PC1", "SOFTWARE\\Acme"));
  EXPECT_FALSE(KeyExists("PC1", "SOFTWARE\\Wow6432Node\\Acme"));
  EXPECT_FALSE(KeyExists("PC1", "SOFTWARE\\AcmeTools"));
  EXPECT_TRUE(KeyExists("PC1", "SOFTWARE\\Macromedia\\Flash Player\\Acme"));
  EXPECT_FALSE(FileExists("PC1", "Program Files\\AcmeTools"));
  // The runtime library in System32 is protected and reported once.
  EXPECT_TRUE(FileExists("PC1", "Windows\\System32\\msvcr100.dll"));
  Lines trace = Trace("PC1");
  // The protected file is reported exactly once, under the upper-cased WINDOWS path the task
  // builds.
  EXPECT_EQ(std::count(trace.begin(), trace.end(),
                       "protected File | \\\\PC1\\C$\\WINDOWS\\System32\\msvcr100.dll"),
            1);
}

TEST_F(RemoteTaskTest, ProtectedItemsAreReportedOnlyWhenTheSettingIsOn) {
  // Turning the setting off hides the protected items only; the protected library still stays on
  // the host.
  settings_.SetFlag(SettingKey::kReportProtectedUninstallItemsForFileSystem, false);
  Run().SelectedProjects = {"Acme"};
  RunTask(kTaskKindUninstall, {"PC1"});
  EXPECT_TRUE(report_.events(ReportKind::kProtectedItem).empty());
  EXPECT_TRUE(FileExists("PC1", "Windows\\System32\\msvcr100.dll"));
  EXPECT_EQ(Rows("PC1").back(), "row SUCCESS | REMOTE UNINSTALL COMPLETED | ACME | 0");
}

TEST_F(RemoteTaskTest, MissingProjectFailsTheHost) {
  // Projects run in order. Acme is removed, then Nowhere fails to load, and the host ends before
  // AcmeTools.
  Run().SelectedProjects = {"Acme", "Nowhere", "AcmeTools"};
  RunTask(kTaskKindUninstall, {"PC1"});
  EXPECT_EQ(Rows("PC1").back(),
            "row FAILED | FAILED TO LOAD SEARCH CRITERIA RESULTS | NOWHERE | 1");
  EXPECT_EQ(LastProgress("PC1").text, kProjectLoadFailedError);
  EXPECT_EQ(report_.failed(), 1);
  EXPECT_TRUE(KeyExists("PC1", "SOFTWARE\\AcmeTools"));  // the later project is left alone
}

TEST_F(RemoteTaskTest, AnItemWhoseRemovalThrowsFailsTheHostAndTheRestIsRemoved) {
  // Every file call whose path contains acme.exe throws, so both program copies fail while the
  // other items go ahead.
  throwing_fault_ = "acme.exe";
  Run().SelectedProjects = {"Acme"};
  RunTask(kTaskKindUninstall, {"PC1"});
  Lines failed;
  // Only rows starting "row FAILED" are kept. The one expected names the item, the exception text
  // and the project.
  for (const std::string& r : Rows("PC1"))
    if (r.rfind("row FAILED", 0) == 0) failed.push_back(r);
  ASSERT_EQ(failed.size(), 1u) << ::testing::PrintToString(Rows("PC1"));
  EXPECT_NE(failed[0].find("acme.exe | UNEXPECTED ERROR | disk on fire | ACME | 1"), std::string::npos)
      << failed[0];
  EXPECT_NE(Rows("PC1").back(), "row SUCCESS | REMOTE UNINSTALL COMPLETED | ACME | 0");
  EXPECT_EQ(LastProgress("PC1").text, kItemRemovalFailedError);
  EXPECT_EQ(report_.failed(), 1);
  // The item whose removal threw stays, while the project's registry key is still removed.
  EXPECT_TRUE(FileExists("PC1", "Program Files\\Acme\\acme.exe"));
  EXPECT_FALSE(KeyExists("PC1", "SOFTWARE\\Acme"));
}

// --- Run control with real workers ----------------------------------------------

// A file search that waits at the gate; counts the workers inside it.
struct HeldSearch {
  // Each worker waits here under its host name until the test releases that name or the worker is
  // stopped.
  Gate gate;
  std::mutex mu;
  // `inside` counts workers currently waiting and `peak` its highest value, both under mu, because
  // workers change them from their own threads.
  int inside = 0;
  int peak = 0;
  Lines order;

  // The step captures `this` and the loop by reference, so HeldSearch must outlive every worker of
  // the run using these steps.
  CriticalSearchSteps Steps(EventLoop& loop) {
    CriticalSearchSteps steps;
    steps.SearchFileSystem = [this, &loop](const SearchHost& host, SearchProgress&,
                                           const Lines&, const Lines&, FileLists& lists) {
      // Each host finds one file, partial.txt, before it waits. Termination tests can then show
      // that partial results still reach the editor.
      lists.files.Add("\\\\" + host.MachineName + "\\C$\\Program Files\\Acme\\partial.txt");
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(host.MachineName);
        peak = std::max(peak, ++inside);
      }
      // Wakes the owner loop after entering, so a RunUntil waiting on `order` or `inside` rechecks
      // without a timeout.
      loop.Wake();
      gate.Wait(host.MachineName, host.Stop);
      std::lock_guard<std::mutex> lock(mu);
      // Decremented only after the gate opens, so Inside() counts the workers blocked in the
      // search.
      --inside;
    };
    return steps;
  }
  int Inside() {
    std::lock_guard<std::mutex> lock(mu);
    return inside;
  }
};

TEST_F(RemoteTaskTest, NeverMoreWorkersThanTheCapAndHostsInQueueOrder) {
  // A cap of 2 workers. The registry search is switched off so the file search is the only step
  // that waits.
  LoadThreadCap(2);
  settings_.SetFlag(SettingKey::kSearchRegistrySystem, false);
  HeldSearch held;
  Run().Steps = held.Steps(loop_);
  const Lines hosts = {"H1", "H2", "H3", "H4", "H5", "H6"};
  Start(kTaskKindSearch, hosts);
  // Each host is let go once the cap's number of hosts have come in.
  for (size_t i = 0; i < hosts.size(); ++i) {
    // Before releasing host i, the test waits until i+2 hosts (at most 6) have entered. With i=0
    // it waits for H1 and H2, releases H1, then waits for H3, and so on.
    const size_t entered = std::min(i + 2, hosts.size());
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
          std::lock_guard<std::mutex> lock(held.mu);
          return held.order.size() == entered;
        },
        std::chrono::seconds(30)));
    // Checked at every step of the release loop, so a third worker running alongside two held ones
    // would be caught.
    EXPECT_LE(controller_->running_workers(), 2);
    held.gate.Release(hosts[i]);
  }
  RunToEnd();
  // A peak of exactly 2 shows the cap was both reached and never exceeded.
  EXPECT_EQ(held.peak, 2);
  Lines started;
  for (const RecordingView::Row& row : view_.rows) started.push_back(row.machine);
  // The view's rows are added as hosts start, so equality with the list shows hosts start in queue
  // order.
  EXPECT_EQ(started, hosts);
  for (const char* host : {"H1", "H2", "H3", "H4", "H5", "H6"})
    EXPECT_EQ(Rows(host).back(), "row SUCCESS | CREATING SEARCH CRITERIA COMPLETED | Creating Search Criteria | 0");
  EXPECT_EQ(report_.processed(), 6);
}

TEST_F(RemoteTaskTest, ManualTerminationStopsRunningWorkersAndStartsNoMoreHosts) {
  LoadThreadCap(4);
  HeldSearch held;
  Run().Steps = held.Steps(loop_);
  Start(kTaskKindSearch, {"H1", "H2", "H3", "H4", "H5", "H6"});
  // With a cap of 4, H1 to H4 all wait inside the search, while H5 and H6 are still queued.
  ASSERT_TRUE(loop_.RunUntil([&] { return held.Inside() == 4; }, std::chrono::seconds(30)));
  ASSERT_TRUE(controller_->TerminateWorkers());
  RunToEnd();

  // Termination also empties the queue, so only the four running hosts ever got a row.
  EXPECT_EQ(view_.rows.size(), 4u);  // H5 and H6 never started
  for (const char* host : {"H1", "H2", "H3", "H4"}) {
    Lines rows = Rows(host);
    ASSERT_GE(rows.size(), 2u);
    // Nothing of its own after the stop: the search's row, then the end report's.
    EXPECT_EQ(rows[rows.size() - 2],
              "row SUCCESS | CREATING SEARCH CRITERIA FOR FILE SYSTEM | Creating Search Criteria | 0");
    EXPECT_EQ(rows.back(), "row THREAD TERMINATED MANUALLY | OPERATION ABORTED |  | 0");
    EXPECT_EQ(LastProgress(host).text, "Thread Terminated Manually");
    EXPECT_EQ(LastProgress(host).percent, 100);
  }
  // The partial results went to the editor, each host's file page trimmed.
  int partial = 0, trims = 0;
  for (const ReportEvent& e : report_.events()) {
    if (e.kind == ReportKind::kAppendEditorLine && e.list == ProjectFile::kFiles &&
        e.text.find("partial.txt") != std::string::npos)
      ++partial;
    if (e.kind == ReportKind::kTrimTrailingBreaks) ++trims;
  }
  EXPECT_EQ(partial, 4);
  // Each host trims 11 lists: the five file lists and the six registry lists seen in the search
  // trace. Four hosts give 44.
  EXPECT_EQ(trims, 4 * 11);
  // Manual termination is not counted as a failure, though all four hosts are still counted as
  // processed.
  EXPECT_EQ(report_.failed(), 0);
  EXPECT_EQ(report_.processed(), 4);
}

TEST_F(RemoteTaskTest, HostLostUnderTheConnectionCheckEndsWithoutFurtherReports) {
  settings_.SetFlag(SettingKey::kCreateConnectionCheckThread, true);
  // A probe that throws cannot vouch for the host: lost as well.
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "probe throws" : "host stops answering");
    // A fresh probe and gate for each pass. Start replaces the previous controller, and
    // Run().Steps is replaced before it.
    SwitchProbe probe;
    HeldSearch held;
    Run().Steps = held.Steps(loop_);
    RunControlOptions options;
    // Checks every 5 ms, so the loss is noticed soon after the flag is flipped.
    options.connection_check_interval = std::chrono::milliseconds(5);
    Start(kTaskKindSearch, {"H1"}, options, &probe);
    ASSERT_TRUE(loop_.RunUntil([&] { return held.Inside() == 1; }, std::chrono::seconds(30)));
    (throwing ? probe.broken : probe.lost) = true;
    RunToEnd();
    Lines trace = Trace("H1");
    // The connection check thread announces itself at 10 percent before the task goes on.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "progress Creating Connection Thread @10 img0"),
              trace.end());
    Lines rows = Rows("H1");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2],
              "row SUCCESS | CREATING SEARCH CRITERIA FOR FILE SYSTEM | Creating Search Criteria | 0");
    // After the search row, the only row is the loss. The held search reports nothing more once
    // the host is gone.
    EXPECT_EQ(rows.back(), "row FAILED | CONNECTION LOST | CREATING SEARCH CRITERIA | 1");
    EXPECT_EQ(LastProgress("H1").text, "Connection Lost");
    EXPECT_EQ(report_.failed(), 1);
  }
}

// --- Leaving hosts as they were ---------------------------------------------------

TEST_F(RemoteTaskTest, ManualTerminationMidUninstallPutsEveryHostBackAsItWas) {
  // Three workers at once, so all three hosts are held at the same moment.
  LoadThreadCap(3);
  settings_.SetFlag(SettingKey::kRevertRemoteServicesToOriginalState, true);
  const Lines hosts = {"R1", "R2", "R3"};
  const Lines before = ServiceKeyLines(hosts);
  // Three lines per host (the key, Start and Type) for three hosts gives 9.
  ASSERT_EQ(before.size(), 9u);  // key, Start and Type on each host
  // Must be set before the first Run() so the run is built over the spy.
  spied_ = true;
  Run().SelectedProjects = {"Acme"};
  spy_->hold_removals = true;
  Start(kTaskKindUninstall, hosts);
  // Waits until each of the three workers is stuck in its first removal. By then each has loaded
  // the hive and started the service.
  ASSERT_TRUE(loop_.RunUntil([&] { return spy_->held.load() == 3; }, std::chrono::seconds(60)));
  // Each worker has loaded the hive and started the service it found off.
  for (const std::string& host : hosts) {
    EXPECT_TRUE(HiveLoaded(host)) << host;
    EXPECT_TRUE(IsServiceRunning(*platform_, kCtx, host, "RemoteRegistry")) << host;
  }

  ASSERT_TRUE(controller_->TerminateWorkers());
  RunToEnd();
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(Rows(host).back(), "row THREAD TERMINATED MANUALLY | OPERATION ABORTED |  | 0");
    // After termination each worker unmounts the hive and stops the service it had started, even
    // though its removal was cancelled.
    EXPECT_FALSE(HiveLoaded(host));
    EXPECT_FALSE(IsServiceRunning(*platform_, kCtx, host, "RemoteRegistry"));
  }
  lab_.Close();  // writes the hosts back
  // Comparing the written-back service keys with the snapshot taken before the run shows the start
  // type was put back too.
  EXPECT_EQ(ServiceKeyLines(hosts), before);
}

TEST_F(RemoteTaskTest, ALostHostIsEndedByItsWorkerWithoutTheOwnerThreadReachingIt) {
  settings_.SetFlag(SettingKey::kCreateConnectionCheckThread, true);
  spied_ = true;
  Run().SelectedProjects = {"Acme"};
  spy_->hold_removals = true;
  // The probe goes through the spy, so its calls from the check thread are seen by the spy but not
  // counted, since they do not run on the watched thread.
  PlatformHostProbe probe(*spy_);
  RunControlOptions options;
  // Checks every millisecond, so the loss is found while the worker is still held.
  options.connection_check_interval = std::chrono::milliseconds(1);
  // Watches the test thread, which turns the owner loop.
  spy_->Watch(std::this_thread::get_id());
  Start(kTaskKindUninstall, {"LOST"}, options, &probe);
  RunToEnd();
  // Zero calls on the owner thread means it never touched the lost host. Both stopping the worker
  // and restoring the host were done away from it.
  EXPECT_EQ(spy_->WatchedCalls(), 0);

  // The check stopped the worker while it was held mid-uninstall; the hive
  // it had loaded could not be unloaded on a host that is gone, and the
  // row says so.
  Lines rows = Rows("LOST");
  ASSERT_GE(rows.size(), 2u);
  // First the loss row, then a row saying the restore could not unload the user hive on a host
  // that no longer answers.
  EXPECT_EQ(rows[rows.size() - 2], "row FAILED | CONNECTION LOST | UNINSTALL SEARCH CRITERIA RESULTS | 1");
  EXPECT_EQ(rows.back(),
            std::string("row FAILED | FAILED TO RESTORE REMOTE HOST | USER HIVE ") + kSid +
                " STILL LOADED | 1");
  EXPECT_EQ(LastProgress("LOST").text, "Connection Lost");
}

TEST_F(RemoteTaskTest, TheConnectionCheckFailingWhileTheHostIsPutBackIsNoLostHost) {
  // Giving the services back stops the remote registry that the check
  // tests; the host was not lost for that.
  settings_.SetFlag(SettingKey::kRevertRemoteServicesToOriginalState, true);
  settings_.SetFlag(SettingKey::kCreateConnectionCheckThread, true);
  Run().SelectedProjects = {"Acme"};
  // The probe uses the bare lab. platform_ is already set, because Run() was called on the line
  // before.
  PlatformHostProbe probe(*platform_);
  RunControlOptions options;
  options.connection_check_interval = std::chrono::milliseconds(1);
  Start(kTaskKindUninstall, {"SLOW"}, options, &probe);
  RunToEnd();
  // The task completes and nothing fails, though the probe may have seen RemoteRegistry stop while
  // SLOW's services were being put back.
  EXPECT_EQ(LastProgress("SLOW").text, "Uninstall Search Criteria Results - Task Completed");
  EXPECT_EQ(report_.failed(), 0);
  // Both services SLOW started are off again afterwards.
  EXPECT_FALSE(IsServiceRunning(*platform_, kCtx, "SLOW", "Browser"));
  EXPECT_FALSE(IsServiceRunning(*platform_, kCtx, "SLOW", "RemoteRegistry"));
}

TEST_F(RemoteTaskTest, PuttingBackAHostThatStopsAnsweringEndsAtItsDeadline) {
  settings_.SetFlag(SettingKey::kRevertRemoteServicesToOriginalState, true);
  spied_ = true;
  Run().SelectedProjects = {"Acme"};
  // The whole put-back may take at most 300 ms.
  Run().RestoreTimeLimit = std::chrono::milliseconds(300);
  spy_->hold_removals = true;
  Start(kTaskKindUninstall, {"R1"});
  ASSERT_TRUE(loop_.RunUntil([&] { return spy_->held.load() == 1; }, std::chrono::seconds(60)));
  // Set while the worker is held in a removal. The cancelled removal returns, and every call the
  // worker then makes to restore the host hangs.
  spy_->silent = true;  // every call from now on waits for ever unless cut
  ASSERT_TRUE(controller_->TerminateWorkers());
  RunToEnd();
  // A timed-out call proves the restore was attempted and ended by its own deadline, not skipped.
  EXPECT_GT(spy_->timed_out.load(), 0);  // the way out did try, and was cut
  // Both things left undone are named in one row, separated by a semicolon.
  EXPECT_EQ(Rows("R1").back(),
            std::string("row FAILED | FAILED TO RESTORE REMOTE HOST | USER HIVE ") + kSid +
                " STILL LOADED; SERVICE REMOTEREGISTRY NOT GIVEN ITS START TYPE BACK | 1");
  EXPECT_EQ(report_.processed(), 1);
}

// --- Critical search --------------------------------------------------------------

class CriticalSearchStepTest : public RemoteTaskTest {
 protected:
  void SetUp() override {
    RemoteTaskTest::SetUp();
    quorvane::testing::TempDir* filters = &filters_;
    // A service-names filter listing RemoteRegistry, so the protection filter drops that service
    // from search results.
    std::ofstream(filters->path() / std::string(kServiceNamesFile)) << "RemoteRegistry\r\n";
    SilentMessages messages;
    filter_.LoadFilterLists(filters->path(), messages);
  }

  // Fakes that find a little of everything, with duplicates and blanks.
  CriticalSearchSteps FindingSteps() {
    // The fakes add case duplicates, blanks and one file found by both halves, so the collection
    // step's deduplication is what the tests observe.
    CriticalSearchSteps steps;
    steps.SearchFileSystem = [](const SearchHost& host, SearchProgress& progress,
                                const Lines& criteria, const Lines&, FileLists& lists) {
      EXPECT_EQ(criteria, Lines{"Acme"});
      EXPECT_EQ(host.UserSid, kSid);
      progress.ProgressText("Scanning Files");
      progress.Count(LiveCounter::kFilesFound);
      // Both paths name the same file in different case, and the third entry is blank. Only the
      // first reaches the editor.
      lists.files = {"\\\\PC1\\C$\\Program Files\\Acme\\a.exe",
                     "\\\\PC1\\C$\\PROGRAM FILES\\ACME\\A.EXE", "  "};
      lists.dll_ocx = {"\\\\PC1\\C$\\Program Files\\Acme\\acme.dll"};
    };
    steps.ExtractComRegistrations = [this](const SearchHost&, const TStringList& dll_ocx,
                                           SharedCriteria& criteria, TStringList& found) {
      // Records whether COM extraction ran on the owner thread, which depends on the synchronize
      // setting.
      extract_on_owner_ = loop_.IsOwnerThread();
      EXPECT_EQ(dll_ocx.Count(), 1);
      // AppendUnlessContained adds the identifier to the shared criteria, and the same value goes
      // to `found` for the analysis step.
      criteria.AppendUnlessContained("{AC000000-0000-0000-0000-000000000001}");
      found.Add("{AC000000-0000-0000-0000-000000000001}");
      criteria.AppendUnlessContained("acme.dll");
    };
    steps.AnalyzeFoundIdentifiers = [this](const SearchHost&, TStringList& found, SharedCriteria&) {
      // Records how many identifiers reached the analysis step: one here.
      analyzed_ = found.Count();
    };
    steps.SearchRegistry = [](const SearchHost&, SearchProgress& progress,
                              SharedCriteria& criteria, const Lines&, ProjectLists& lists) {
      // The COM names are searched for too.
      EXPECT_TRUE(criteria.TextContains("ACME.DLL"));
      progress.Count(LiveCounter::kRegistryFound);
      // "SOFTWARE\Acme" and "software\ACME" differ only in case, and the last entry is empty. The
      // editor gets one HKLM line.
      lists.registry.hklm_keys = {"SOFTWARE\\Acme", "software\\ACME", ""};
      // RemoteRegistry is in the filter file written by SetUp, so only AcmeSvc stays in the
      // services list.
      lists.registry.services = {"AcmeSvc", "RemoteRegistry"};
      // The registry half reports the file the file half already found, and it still appears only
      // once in FILESFOUND.
      lists.file.files.Add("\\\\PC1\\C$\\Program Files\\Acme\\a.exe");
    };
    return steps;
  }

  quorvane::testing::TempDir filters_;
  std::atomic<bool> extract_on_owner_{false};
  int analyzed_ = -1;
};

TEST_F(CriticalSearchStepTest, ReportSequenceDedupEditorLinesAndRunMarks) {
  settings_.SetFlag(SettingKey::kReportEstablishedConnectionType, true);
  Run().Steps = FindingSteps();
  RunTask(kTaskKindSearch, {"PC1"});
  // The suffix every result row of this run shares: project caption "Creating Search Criteria" and
  // success image 0.
  const std::string n = " | Creating Search Criteria | 0";
  EXPECT_EQ(Trace("PC1", true), (Lines{
      "progress Creating Search Criteria @0 img0",
      "progress Establish Remote Connection @5 img0",
      "progress Fetching Windows Variables @8 img0",
      "progress Query Remote User @11 img0",
      "progress Query Remote Operating System @12 img0",
      "row SUCCESS | ESTABLISH REMOTE CONNECTION" + n,
      "row SUCCESS | PING REMOTE HOST SUCCESSFULL" + n,
      "row SUCCESS | FILE SYSTEM CONNECTED" + n,
      "row SUCCESS | REGISTRY SYSTEM CONNECTED" + n,
      "row SUCCESS | INSTALLED OPERATING SYSTEM IS WINDOWS 7 X64" + n,
      "progress Creating Search Criteria @25 img0",
      "row SUCCESS | CREATING SEARCH CRITERIA STARTED" + n,
      "progress Creating Search Criteria - Scanning File System @30 img0",
      "row SUCCESS | CREATING SEARCH CRITERIA FOR FILE SYSTEM" + n,
      "text Scanning Files",
      "progress Creating Search Criteria - Extracting CLSIDs @45 img0",
      "row SUCCESS | EXTRACTING CLSIDS FROM FILE SYSTEM RESULTS" + n,
      "progress Creating Search Criteria - Scanning Registry System @55 img0",
      "row SUCCESS | CREATING SEARCH CRITERIA FOR REGISTRY SYSTEM" + n,
      "progress Creating Search Criteria - Removing Protected Windows Services from Results @55 img0",
      "row SUCCESS | REMOVING PROTECTED WINDOWS SERVICES FROM RESULTS" + n,
      "progress Collecting Search Criteria Results @85 img0",
      "row SUCCESS | COLLECTING SEARCH CRITERIA RESULTS" + n,
      "editor FILESFOUND.txt | \\\\PC1\\C$\\Program Files\\Acme\\a.exe",
      "editor DLLOCXFILESFOUND.txt | \\\\PC1\\C$\\Program Files\\Acme\\acme.dll",
      "trim FILESFOUND.txt",
      "trim FOLDERSFOUND.txt",
      "trim EXECUTABLENAMESFOUND.txt",
      "trim SHORTCUTFILENAMESFOUND.txt",
      "trim DLLOCXFILESFOUND.txt",
      "editor REGISTRYHKLMFOUND.txt | SOFTWARE\\Acme",
      "editor REGISTRYSERVICESFOUND.txt | AcmeSvc",
      "trim REGISTRYHKCUFOUND.txt",
      "trim REGISTRYHKLMFOUND.txt",
      "trim REGISTRYVALUESFOUND.txt",
      "trim REGISTRYSERVICESFOUND.txt",
      "trim DISPLAYNAMEFOUND.txt",
      "trim DISPLAYVERSIONFOUND.txt",
      "row SUCCESS | CREATING SEARCH CRITERIA COMPLETED" + n,
      // The counters are sampled, not reported per item: the worker's final
      // counts come with its end.
      "counter FilesScanned 0",
      "counter RegistryScanned 0",
      "counter FilesFound 1",
      "counter RegistryFound 1",
      "progress Creating Search Criteria - Task Completed @100 img0",
  }));
  // Both halves found something, so both run-wide result flags are set.
  EXPECT_TRUE(run_->FileResultsFound.load());
  EXPECT_TRUE(run_->RegistryResultsFound.load());
  EXPECT_TRUE(extract_on_owner_.load());
  EXPECT_EQ(analyzed_, 1);
  // The shared criteria gain the identifier and the library name in the order the extraction step
  // added them, after the original "Acme".
  EXPECT_EQ(run_->RegistrySearchCriteria->Lines(),
            (Lines{"Acme", "{AC000000-0000-0000-0000-000000000001}", "acme.dll"}));
}

TEST_F(CriticalSearchStepTest, DamageMetByASearchIsReportedAndAnErrorThrownFailsOnlyItsHost) {
  CriticalSearchSteps steps = FindingSteps();
  steps.SearchFileSystem = [](const SearchHost& host, SearchProgress& progress, const Lines&,
                              const Lines&, FileLists& lists) {
    // Only H1's search throws. PC1 shares the same steps and must be unaffected.
    if (host.MachineName == "H1") throw std::runtime_error("walk exploded");
    // A damage report becomes a FAILED row naming the damage and the path, without ending the
    // host.
    progress.Damage("PATH LONGER THAN 32767 CHARACTERS - NOT SEARCHED", "\\\\PC1\\C$\\deep...");
    lists.files = {"\\\\PC1\\C$\\Program Files\\Acme\\a.exe"};
    lists.dll_ocx = {"\\\\PC1\\C$\\Program Files\\Acme\\acme.dll"};
  };
  Run().Steps = steps;
  RunTask(kTaskKindSearch, {"H1", "PC1"});
  Lines h1 = Rows("H1");
  EXPECT_EQ(h1.back(), "row FAILED | UNEXPECTED ERROR | walk exploded | 1");
  EXPECT_THAT(Rows("PC1"), Contains("row FAILED | PATH LONGER THAN 32767 CHARACTERS - NOT SEARCHED | "
                                    "\\\\PC1\\C$\\deep... | 1"));
  // The damage is left out; the search of that host goes on to its end.
  EXPECT_EQ(Rows("PC1").back(),
            "row SUCCESS | CREATING SEARCH CRITERIA COMPLETED | Creating Search Criteria | 0");
  // Only H1 counts as failed, although PC1 also has a FAILED damage row.
  EXPECT_EQ(report_.failed(), 1);
  EXPECT_EQ(report_.processed(), 2);
}

TEST_F(CriticalSearchStepTest, UnsynchronizedCollectionRunsOnTheWorkerAndEmptyHalvesSetNoMark) {
  // With synchronizing off, COM extraction runs on the worker. With protection off, the services
  // step and its row are skipped.
  settings_.SetFlag(SettingKey::kSynchronizeExtractingDLLAndOCXFileResults, false);
  settings_.SetFlag(SettingKey::kProtectDefaultWindowsServices, false);
  CriticalSearchSteps steps = FindingSteps();
  // A null step is skipped, leaving the registry half empty.
  steps.SearchRegistry = nullptr;  // this half finds nothing
  Run().Steps = steps;
  RunTask(kTaskKindSearch, {"PC1"});
  EXPECT_FALSE(extract_on_owner_.load());
  EXPECT_TRUE(run_->FileResultsFound.load());
  // The file flag is set and the registry flag is not, since each half sets only its own.
  EXPECT_FALSE(run_->RegistryResultsFound.load());
  Lines trace = Trace("PC1", true);
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& l) { return l.rfind("editor REGISTRY", 0) == 0; }),
            0);
  EXPECT_EQ(std::count(trace.begin(), trace.end(),
                       "row SUCCESS | REMOVING PROTECTED WINDOWS SERVICES FROM RESULTS | "
                       "Creating Search Criteria | 0"),
            0);
  EXPECT_EQ(Rows("PC1").back(),
            "row SUCCESS | CREATING SEARCH CRITERIA COMPLETED | Creating Search Criteria | 0");
}

// --- Non-threaded path ----------------------------------------------------------------

TEST_F(CriticalSearchStepTest, NonThreadedSearchReturnsCleanListsWithStatusTexts) {
  Run().Steps = FindingSteps();
  RecordingReport report;
  // Runs the whole critical search for PC1 on the calling thread, reporting only into this local
  // recorder.
  NonThreadedSearchResult r = RunCriticalSearchNonThreaded(*run_, {"CORP", "PC1"}, report);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  // The returned lists are already cleaned: one file, one HKLM key, and the services without the
  // filtered RemoteRegistry.
  EXPECT_EQ(r.lists.file.files.Lines(), Lines{"\\\\PC1\\C$\\Program Files\\Acme\\a.exe"});
  EXPECT_EQ(r.lists.registry.hklm_keys.Lines(), Lines{"SOFTWARE\\Acme"});
  EXPECT_EQ(r.lists.registry.services.Lines(), Lines{"AcmeSvc"});
  Lines status;
  for (const ReportEvent& e : report.events(ReportKind::kStatusText)) status.push_back(e.text);
  EXPECT_EQ(status, (Lines{"Creating Search Criteria - Scanning File System",
                           "Creating Search Criteria - Extracting CLSIDs",
                           "Creating Search Criteria - Scanning Registry System",
                           "Creating Search Criteria - Removing Protected Windows Services from Results"}));
  // Four editor lines (the file, the library, the HKLM key and the service) and the same 11 list
  // trims as a threaded run.
  EXPECT_EQ(report.events(ReportKind::kAppendEditorLine).size(), 4u);
  EXPECT_EQ(report.events(ReportKind::kTrimTrailingBreaks).size(), 11u);
  // The non-threaded path writes status texts and editor lines but no result rows.
  EXPECT_TRUE(report.results().empty());
  EXPECT_EQ(analyzed_, 1);
}

TEST_F(RemoteTaskTest, NonThreadedSearchErrors) {
  RecordingReport report;
  // An empty file criteria list is refused before any host is contacted.
  Run().FileSearchCriteria = {};
  EXPECT_EQ(RunCriticalSearchNonThreaded(*run_, {"CORP", "PC1"}, report).status.message(),
            kNoSearchCriteriaText);
  run_->FileSearchCriteria = {"Acme"};
  // NOSHARE refuses the file share, so fetching its facts fails.
  EXPECT_EQ(RunCriticalSearchNonThreaded(*run_, {"CORP", "NOSHARE"}, report).status.message(),
            kNonThreadedFetchFailed);
  // Neither error left any report event.
  EXPECT_TRUE(report.events().empty());
}

TEST_F(RemoteTaskTest, NonThreadedUninstallRemovesTheGroupsWithoutRowsOrRules) {
  ProjectLists project;
  project.file.files = {"%programfiles%\\Acme\\acme.exe", "%winsys%\\msvcr100.dll"};
  project.file.folders = {"%programfiles%\\AcmeTools"};
  project.registry.hklm_keys = {"SOFTWARE\\Acme", "SOFTWARE\\Macromedia\\Flash Player\\Acme"};
  // A rule that would fail PC1 if it were checked; the non-threaded uninstall succeeds regardless.
  Run().Rules.SupportedOperatingSystems = {"Windows XP (x86)"};  // not consulted
  RecordingReport report;
  Status s = RunUninstallNonThreaded(*run_, {"CORP", "PC1"}, "Acme", project, report);
  ASSERT_TRUE(s.ok()) << s.message();
  Lines status;
  for (const ReportEvent& e : report.events()) {
    // Every event here is a status text: the run reports no result rows and no protected items.
    ASSERT_EQ(e.kind, ReportKind::kStatusText);  // no rows, no protected items
    status.push_back(e.text);
  }
  // One status line per group with its item count: 2 files, 1 folder, 0 HKCU, 2 HKLM, 0 values, 0
  // services.
  EXPECT_EQ(status, (Lines{"Removing (2) File(s) For Project (Acme)",
                           "Removing (1) Folder(s) For Project (Acme)",
                           "Removing (0) HKCU Registry Entries For Project (Acme)",
                           "Removing (2) HKLM Registry Entries For Project (Acme)",
                           "Removing (0) Registry Value Entries For Project (Acme)",
                           "Removing (0) Registry Service Entries For Project (Acme)"}));
  // No process is ended here: the running program's file waits for the
  // restart, its idle copy goes.
  EXPECT_FALSE(FileExists("PC1", "Program Files (x86)\\Acme\\acme.exe"));
  // The System32 library is protected and stays.
  EXPECT_TRUE(FileExists("PC1", "Windows\\System32\\msvcr100.dll"));
  EXPECT_FALSE(FileExists("PC1", "Program Files\\AcmeTools"));
  EXPECT_FALSE(KeyExists("PC1", "SOFTWARE\\Acme"));
  // The key the project lists survives removal here, as in the threaded uninstall.
  EXPECT_TRUE(KeyExists("PC1", "SOFTWARE\\Macromedia\\Flash Player\\Acme"));

  // An empty domain with NOSHARE still fails at fetching the host's facts.
  EXPECT_EQ(RunUninstallNonThreaded(*run_, {"", "NOSHARE"}, "Acme", project, report).message(),
            kNonThreadedFetchFailed);
  EXPECT_EQ(HostDomainName(*platform_, kCtx, "PC1"), "CORP");
  // An unknown host gives back its own name as the domain.
  EXPECT_EQ(HostDomainName(*platform_, kCtx, "GONE"), "GONE");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST_F(CriticalSearchStepTest, PathsLeftOutByEitherHalfAreResultRowsBeforeTheCollection) {
  CriticalSearchSteps steps = FindingSteps();
  // Each original fake is copied into a wrapper that calls it and then reports one path left out,
  // so the results match FindingSteps plus two extra rows.
  auto files = steps.SearchFileSystem;
  steps.SearchFileSystem = [files](const SearchHost& host, SearchProgress& progress, const Lines& criteria,
                                   const Lines& exclude, FileLists& lists) {
    files(host, progress, criteria, exclude, lists);
    // The file half leaves out a D$ path, so its row is expected first.
    progress.LeftOut("\\\\PC1\\D$\\Data\\acme.db");
  };
  auto registry = steps.SearchRegistry;
  steps.SearchRegistry = [registry](const SearchHost& host, SearchProgress& progress, SharedCriteria& criteria,
                                    const Lines& exclude, ProjectLists& lists) {
    registry(host, progress, criteria, exclude, lists);
    progress.LeftOut("\\\\PC1\\E$\\Odbc\\acmedsn.dll");
  };
  Run().Steps = steps;
  RunTask(kTaskKindSearch, {"PC1"});
  const Lines trace = Trace("PC1", true);
  const std::string n = " | Creating Search Criteria | 0";
  // The two left-out rows are expected immediately before the collecting progress, in the order
  // the halves ran: files, then registry.
  const auto collecting = std::find(trace.begin(), trace.end(), "progress Collecting Search Criteria Results @85 img0");
  ASSERT_NE(collecting, trace.end());
  EXPECT_EQ(*(collecting - 2), "row SUCCESS | PATH LEFT OUT OF THE RESULTS - NO FOLDER VARIABLE APPLIES -> "
                               "\\\\PC1\\D$\\Data\\acme.db" + n);
  EXPECT_EQ(*(collecting - 1), "row SUCCESS | PATH LEFT OUT OF THE RESULTS - NO FOLDER VARIABLE APPLIES -> "
                               "\\\\PC1\\E$\\Odbc\\acmedsn.dll" + n);
}

}  // namespace
}  // namespace quorvane
