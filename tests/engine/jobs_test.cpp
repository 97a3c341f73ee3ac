// Jobs started from plain values on a small generated lab: a search that
// saves a project, the uninstall of that project, the refusals that start
// nothing, a stop, and a settings change during a run that must not reach
// the run's workers.
#include "engine/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/demo_lab.h"
#include "common/temp_dir.h"
#include "engine/run_fixture.h"
#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using ::testing::IsEmpty;
using ::testing::Not;

// The only product the suite's lab is built with, and the first search criterion.
constexpr char kProduct[] = "Contoso Backup Agent";

// Changes the program's settings the moment the run starts, as a user in the
// Settings dialog could: the run's workers must go on with the values the
// run was started with.
class MeddlingView : public testing::RecordingView {
 public:
  // With a null pointer the view only records calls and changes no settings.
  explicit MeddlingView(TSettings* settings) : settings_(settings) {}
  // The base class is called first so `started` is still counted. The change then happens after
  // the run has begun, and the test checks that the run's workers do not see it.
  void RunStarted() override {
    testing::RecordingView::RunStarted();
    if (!settings_) return;
    settings_->SetFlag(SettingKey::kSearchFileSystem, false);
    settings_->SetFlag(SettingKey::kSearchRegistrySystem, false);
    settings_->SetFlag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem, false);
  }

 private:
  // Not owned; the pointed-to settings must outlive the view.
  TSettings* settings_;
};

class JobsTest : public ::testing::Test {
 protected:
  // The three-host lab is built once for the whole suite and copied into each test by SetUp, so no
  // test sees another's uninstall.
  static void SetUpTestSuite() {
    master_ = new quorvane::testing::TempDir;
    Status s = quorvane::testing::CreateDemoLab(master_->path() / "lab", 3,
                                                [](const labgen::ProductDef& p) { return p.name == kProduct; });
    // A failure here stops the suite's setup, and every test then fails on the missing lab.
    ASSERT_TRUE(s) << s.message();
  }
  // Deleting the master removes its temporary directory together with the master lab.
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }

  void SetUp() override {
    fs::copy(master_->path() / "lab", lab(), fs::copy_options::recursive);
    // The first host on which every audited item of the product is present; the tests search and
    // uninstall there.
    reference_ = HostWithProduct();
    ASSERT_FALSE(reference_.empty()) << "the seed should give a host with the whole product";
    Status s = platform::lab::LabPlatform::Open(lab(), &platform_);
    ASSERT_TRUE(s) << s.message();
    settings_.SetInteger(SettingKey::kPingResponse, 1);
    // A value distinct from any per-run storage, so a test can check that a run's override never
    // wrote into the program's settings.
    settings_.SetString(SettingKey::kSearchCriteriaStoragePath, (dir_.path() / "settings-storage").string());
  }

  fs::path lab() const { return dir_.path() / "lab"; }
  std::string storage() const { return (dir_.path() / "projects").string(); }

  // Items of the product on each host by state, from the lab's own records.
  std::vector<labgen::AuditEntry> Audit() {
    std::vector<labgen::AuditEntry> entries;
    Status s = labgen::AuditLab(lab(), {"", kProduct}, &entries);
    EXPECT_TRUE(s) << s.message();
    return entries;
  }
  // Re-audits the lab's files on every call, so callers flush the platform first. Items of kind
  // "process" are not counted; the host name is compared without regard to case.
  int Present(const std::string& host) {
    int n = 0;
    for (const labgen::AuditEntry& e : Audit()) {
      if (!EqualsNoCase(e.host, host)) continue;
      for (const auto& item : e.items)
        if (item.state == labgen::ItemState::kPresent && item.item.GetString("kind") != "process") ++n;
    }
    return n;
  }
  // A host with no audited items does not count as whole; returns an empty string when no host
  // qualifies.
  std::string HostWithProduct() {
    for (const labgen::AuditEntry& e : Audit()) {
      bool whole = !e.items.empty();
      for (const auto& item : e.items)
        if (item.state != labgen::ItemState::kPresent) whole = false;
      if (whole) return e.host;
    }
    return "";
  }

  JobContext Context() { return JobContext{loop_, *platform_, settings_, lists_}; }

  // Searches only the reference host and saves the result as "Agent" into the test's own project
  // storage, without the start delay.
  SearchJobRequest Search() {
    SearchJobRequest r;
    r.hosts = {reference_};
    r.criteria = {kProduct, "Contoso"};
    r.save_as = "Agent";
    r.description = "from the jobs test";
    r.overrides.storage = storage();
    r.overrides.start_delay = false;
    return r;
  }

  static quorvane::testing::TempDir* master_;
  quorvane::testing::TempDir dir_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  TSettings settings_{"unused"};
  // The protection lists are loaded once per fixture from the source tree's data/Filters; their
  // startup messages are discarded.
  std::shared_ptr<const ProtectionLists> lists_ = [] {
    class Silent : public IStartupMessages {
     public:
      void ShowInformation(const std::string&) override {}
    } silent;
    return LoadProtectionLists(fs::path(QUORVANE_SOURCE_DIR) / "data" / "Filters", silent);
  }();
  EventLoop loop_;
  RecordingReport report_;
  std::string reference_;
};

quorvane::testing::TempDir* JobsTest::master_ = nullptr;

TEST_F(JobsTest, SearchSavesTheProjectAndItsUninstallRemovesTheProduct) {
  const std::string settings_storage = settings_.String(SettingKey::kSearchCriteriaStoragePath);
  const int initial = Present(reference_);
  ASSERT_GT(initial, 0);

  testing::RecordingView view;
  std::unique_ptr<JobRun> search = StartSearchJob(Context(), Search(), {report_, view});
  // Drives `loop_` until the job has ended, so `result()` is final afterwards.
  search->Wait(loop_);
  const JobResult& found = search->result();
  ASSERT_TRUE(found.started) << found.started.message();
  EXPECT_TRUE(found.all_hosts_ok()) << found.message;
  ASSERT_EQ(found.hosts.size(), 1u);
  EXPECT_TRUE(EqualsNoCase(found.hosts[0].machine, reference_));
  EXPECT_TRUE(found.hosts[0].finished);
  EXPECT_EQ(found.processed, 1);
  // Counters are indexed by LiveCounter; a nonzero file count shows that the file system was
  // actually searched.
  EXPECT_GT(found.counters[static_cast<size_t>(LiveCounter::kFilesScanned)], 0);
  EXPECT_GT(found.lists.file.files.Count(), 0);
  EXPECT_GT(found.lists.registry.hklm_keys.Count(), 0);
  EXPECT_THAT(found.results, Not(IsEmpty()));
  EXPECT_EQ(found.saved_name, "Agent");
  EXPECT_EQ(found.storage, storage());
  EXPECT_TRUE(ProjectExists("Agent", storage()));
  // The front end's view saw the run too.
  EXPECT_EQ(view.started, 1);
  EXPECT_EQ(view.ended, 1);

  UninstallJobRequest uninstall;
  uninstall.hosts = {reference_};
  uninstall.projects = {"Agent"};
  uninstall.rules.SupportedOperatingSystems = AllOperatingSystemEntries();
  uninstall.overrides.storage = storage();
  uninstall.overrides.threads = 1;
  uninstall.overrides.start_delay = false;
  std::unique_ptr<JobRun> run = StartUninstallJob(Context(), uninstall, {report_, view});
  // The run's copy of the settings already carries the one-thread override before the run ends.
  EXPECT_EQ(run->config().settings.ThreadCap(), 1);
  run->Wait(loop_);
  const JobResult& removed = run->result();
  ASSERT_TRUE(removed.started) << removed.started.message();
  EXPECT_TRUE(removed.all_hosts_ok());
  // Flushes so that Audit, which reads the lab's files, sees the removals.
  ASSERT_TRUE(platform_->Flush());
  EXPECT_LT(Present(reference_), initial);

  // The per-run values never reached the program's settings.
  EXPECT_EQ(settings_.String(SettingKey::kSearchCriteriaStoragePath), settings_storage);
  // The program's settings still hold 5, both as the stored value and as the cap, and not the
  // run's override of 1.
  EXPECT_EQ(settings_.Integer(SettingKey::kMaxExecuteThreads), 5);
  EXPECT_EQ(settings_.ThreadCap(), 5);
}

TEST_F(JobsTest, ASettingsChangeDuringTheRunDoesNotReachItsWorkers) {
  MeddlingView view(&settings_);
  std::unique_ptr<JobRun> search = StartSearchJob(Context(), Search(), {report_, view});
  search->Wait(loop_);
  const JobResult& found = search->result();
  ASSERT_TRUE(found.started) << found.started.message();
  // The change was made...
  EXPECT_FALSE(settings_.Flag(SettingKey::kSearchFileSystem));
  EXPECT_TRUE(search->config().settings.Flag(SettingKey::kSearchFileSystem));
  // ...and the workers still searched files and registry as the run began.
  EXPECT_GT(found.lists.file.files.Count(), 0);
  EXPECT_GT(found.lists.registry.hklm_keys.Count(), 0);
}

TEST_F(JobsTest, RefusedRequestsStartNothing) {
  // An empty "Agent" saved beforehand makes the first case's save name already taken.
  ASSERT_TRUE(SaveProject("Agent", ProjectLists{}, storage()));
  const platform::lab::LabSnapshot before = [&] {
    platform::lab::LabSnapshot s;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab(), &s));
    return s;
  }();
  testing::RecordingView view;

  struct Case {
    const char* name;
    std::function<std::unique_ptr<JobRun>()> start;
    JobResult::Refusal refusal;
  };
  const Case cases[] = {
      {"name taken", [&] { return StartSearchJob(Context(), Search(), {report_, view}); },
       JobResult::Refusal::kProjectExists},
      {"bad project name",
       [&] {
         SearchJobRequest r = Search();
         // A save name that climbs out of the storage folder is refused as a bad request.
         r.save_as = "..\\outside";
         return StartSearchJob(Context(), r, {report_, view});
       },
       JobResult::Refusal::kBadRequest},
      {"missing project",
       [&] {
         UninstallJobRequest r;
         r.hosts = {reference_};
         // "Agent" exists and "Nowhere" does not, so one missing project is enough to refuse the
         // whole request.
         r.projects = {"Agent", "Nowhere"};
         r.overrides.storage = storage();
         return StartUninstallJob(Context(), r, {report_, view});
       },
       JobResult::Refusal::kProjectMissing},
      {"no hosts",
       [&] {
         SearchJobRequest r = Search();
         r.hosts.clear();
         // Clearing the save name leaves the empty host list as the only reason the search cannot
         // start.
         r.save_as.reset();
         return StartSearchJob(Context(), r, {report_, view});
       },
       JobResult::Refusal::kCannotStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<JobRun> run = c.start();
    // A refused job is already ended on return, never started, and has nothing left to stop.
    EXPECT_TRUE(run->ended());
    EXPECT_FALSE(run->result().started);
    EXPECT_EQ(run->result().refusal, c.refusal);
    EXPECT_FALSE(run->Stop());
  }
  EXPECT_EQ(view.started, 0);
  ASSERT_TRUE(platform_->Flush());
  platform::lab::LabSnapshot after;
  ASSERT_TRUE(platform::lab::SnapshotLab(lab(), &after));
  // No refused request changed a single line of the lab.
  EXPECT_THAT(platform::lab::DiffSnapshots(before.lines, after.lines), IsEmpty());
}

// One host on this thread: the search changes nothing and finds the
// product; requests this path cannot honour (a preview, rules, more hosts, a
// project missing or damaged behind a whole one, a save) touch no host; the
// uninstall then removes what the search found.
TEST_F(JobsTest, OnThisThreadTheSearchFindsWhatTheUninstallRemoves) {
  // Flushes before each snapshot, so anything the platform still holds in memory is counted.
  auto snapshot = [&] {
    EXPECT_TRUE(platform_->Flush());
    platform::lab::LabSnapshot s;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab(), &s));
    return s.lines;
  };
  const std::vector<std::string> before = snapshot();
  SearchJobRequest search = Search();
  search.save_as.reset();
  search.hosts.push_back("NOSUCHPC");  // only the first host is searched
  const JobResult found = RunSearchOnThisThread(Context(), search, report_);
  ASSERT_TRUE(found.started) << found.started.message();
  // The search found the product's executable and its service by these names.
  EXPECT_TRUE(found.lists.file.executables.ContainsLine("cbagent.exe"));
  EXPECT_TRUE(found.lists.registry.services.ContainsLine("ContosoBackupAgent"));
  EXPECT_EQ(found.lists.description, "from the jobs test");
  // Searching alone left the lab unchanged.
  EXPECT_EQ(snapshot(), before);
  ASSERT_TRUE(SaveProject("Agent", found.lists, storage()));
  ProjectLists damaged;
  ASSERT_TRUE(SaveProject("Damaged", damaged, storage()));
  // Replaces the empty project's file list with a Windows folder that is not in variable form, so
  // loading "Damaged" fails and the request is refused as a bad request.
  ASSERT_TRUE(WriteFileAtomic(fs::path(storage()) / "Damaged" / "FILESFOUND.txt", "C:\\Windows\r\n"));

  auto uninstall = [&] {
    UninstallJobRequest r;
    r.hosts = {reference_};
    r.projects = {"Agent"};
    r.overrides.storage = storage();
    return r;
  };
  struct Case {
    const char* name;
    std::function<JobResult()> run;
    JobResult::Refusal refusal;
  };
  // Each case is refused before any host is touched: afterwards the report must hold no events and
  // the lab must equal the first snapshot.
  const Case cases[] = {
      {"preview", [&] { auto r = uninstall(); r.preview = true; return RunUninstallOnThisThread(Context(), r, report_); },
       JobResult::Refusal::kBadRequest},
      {"rules",
       [&] {
         auto r = uninstall();
         r.rules.SupportedOperatingSystems = {"WIN7"};
         return RunUninstallOnThisThread(Context(), r, report_);
       },
       JobResult::Refusal::kBadRequest},
      {"two hosts",
       [&] {
         auto r = uninstall();
         r.hosts.push_back(reference_);
         return RunUninstallOnThisThread(Context(), r, report_);
       },
       JobResult::Refusal::kBadRequest},
      {"missing after a whole one",
       [&] {
         auto r = uninstall();
         r.projects.push_back("Nowhere");
         return RunUninstallOnThisThread(Context(), r, report_);
       },
       JobResult::Refusal::kProjectMissing},
      {"damaged after a whole one",
       [&] {
         auto r = uninstall();
         r.projects.push_back("Damaged");
         return RunUninstallOnThisThread(Context(), r, report_);
       },
       JobResult::Refusal::kBadRequest},
      {"a search that would save",
       [&] { return RunSearchOnThisThread(Context(), Search(), report_); }, JobResult::Refusal::kBadRequest},
  };
  // Clears the search's events, so any event produced by a refused case would show up in the check
  // below.
  report_.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobResult r = c.run();
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.refusal, c.refusal);
  }
  EXPECT_THAT(report_.events(), IsEmpty());
  EXPECT_EQ(snapshot(), before);

  const int present = Present(reference_);
  const JobResult removed = RunUninstallOnThisThread(Context(), uninstall(), report_);
  ASSERT_TRUE(removed.started) << removed.started.message();
  // The thread-local uninstall reports progress only as status text: no result rows, and six
  // status lines, the first naming the count of files the search found.
  EXPECT_THAT(report_.events(ReportKind::kResultRow), IsEmpty());
  ASSERT_EQ(report_.events(ReportKind::kStatusText).size(), 6u);
  EXPECT_EQ(report_.events(ReportKind::kStatusText)[0].text,
            "Removing (" + std::to_string(found.lists.file.files.Count()) + ") File(s) For Project (Agent)");
  ASSERT_TRUE(platform_->Flush());
  EXPECT_LT(Present(reference_), present);
}

TEST_F(JobsTest, AStoppedSearchEndsTerminatedAndSavesNothing) {
  testing::RecordingView view;
  std::unique_ptr<JobRun> search = StartSearchJob(Context(), Search(), {report_, view});
  // The job must still be running here, so the stop request below really interrupts a run in
  // progress.
  ASSERT_FALSE(search->ended());
  bool ended_called = false;
  search->OnEnded([&] { ended_called = true; });
  // The stop is requested before `Wait`; the job still has to end, call the OnEnded callback and
  // report termination.
  search->RequestStop();
  search->Wait(loop_);
  const JobResult& result = search->result();
  EXPECT_TRUE(ended_called);
  EXPECT_TRUE(result.terminated);
  EXPECT_FALSE(result.all_hosts_ok());
  EXPECT_TRUE(result.saved_name.empty());
  EXPECT_FALSE(ProjectExists("Agent", storage()));
  // After the job has ended, Stop has nothing left to stop and returns false.
  EXPECT_FALSE(search->Stop());
}

}  // namespace
}  // namespace quorvane
