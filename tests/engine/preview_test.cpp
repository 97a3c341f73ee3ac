// The uninstall's preview and run summary on a small generated lab: a preview
// leaves every host byte-identical and lists what the real run then removes;
// the summary names the remote services a run leaves changed and the items
// waiting for a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "common/demo_lab.h"
#include "common/temp_dir.h"
#include "engine/jobs.h"
#include "engine/run_fixture.h"
#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "remote/service_control.h"
#include "support/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using ::testing::IsEmpty;
using ::testing::Not;

// Used both as the lab generator's product filter and as the first search criterion, so the saved
// project covers exactly this product.
constexpr char kProduct[] = "Contoso Backup Agent";

class PreviewTest : public ::testing::Test {
 protected:
  // Generates the lab once per suite into master_. Each test copies it in SetUp, so no test sees
  // another's changes.
  static void SetUpTestSuite() {
    master_ = new quorvane::testing::TempDir;
    Status s = quorvane::testing::CreateDemoLab(master_->path() / "lab", 2,
                                                [](const labgen::ProductDef& p) { return p.name == kProduct; });
    // A failed ASSERT here stops the suite setup, and every test then fails instead of running on
    // a missing lab.
    ASSERT_TRUE(s) << s.message();
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }

  // Copies the master lab into this test's own directory and opens the platform on the copy. It
  // then runs a search that saves project "Agent", which Uninstall loads by name.
  void SetUp() override {
    fs::copy(master_->path() / "lab", lab(), fs::copy_options::recursive);
    Status s = platform::lab::LabPlatform::Open(lab(), &platform_);
    ASSERT_TRUE(s) << s.message();
    settings_.SetInteger(SettingKey::kPingResponse, 1);
    settings_.SetString(SettingKey::kSearchCriteriaStoragePath, (dir_.path() / "unused").string());
    // The project the search writes for the product on its first host.
    host_ = "PC01";
    SearchJobRequest search;
    search.hosts = {host_};
    search.criteria = {kProduct, "Contoso"};
    search.save_as = "Agent";
    search.overrides.storage = storage();
    search.overrides.start_delay = false;
    testing::RecordingView view;
    std::unique_ptr<JobRun> job = StartSearchJob(Context(), search, {report_, view});
    job->Wait(loop_);
    // The project name must come back exactly as "Agent"; otherwise Uninstall would find no
    // project, and the job's message is printed.
    ASSERT_EQ(job->result().saved_name, "Agent") << job->result().message;
  }

  fs::path lab() const { return dir_.path() / "lab"; }
  std::string storage() const { return (dir_.path() / "projects").string(); }
  JobContext Context() { return JobContext{loop_, *platform_, settings_, lists_}; }

  // Runs an uninstall of "Agent" on the one host with every operating system allowed. job_ owns
  // the result, so callers copy it before the next call replaces job_. Flush runs first so a
  // following Snapshot sees the writes.
  const JobResult& Uninstall(bool preview) {
    UninstallJobRequest r;
    r.hosts = {host_};
    r.projects = {"Agent"};
    r.rules.SupportedOperatingSystems = AllOperatingSystemEntries();
    r.overrides.storage = storage();
    r.overrides.start_delay = false;
    r.preview = preview;
    testing::RecordingView view;
    job_ = StartUninstallJob(Context(), r, {report_, view});
    job_->Wait(loop_);
    EXPECT_TRUE(platform_->Flush());
    return job_->result();
  }

  // Flushes pending writes, then snapshots the lab folder into sorted lines; snapshot errors must
  // be empty for diffs to mean anything.
  std::vector<std::string> Snapshot() {
    EXPECT_TRUE(platform_->Flush());
    platform::lab::LabSnapshot s;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab(), &s));
    EXPECT_THAT(s.errors, IsEmpty());
    return s.lines;
  }

  // Puts the host's remote registry service in a known state. A running service is left as it is.
  // Stopping also disables it, so nothing can start it by accident.
  void SetRemoteRegistry(bool running) {
    const platform::CallContext ctx;
    if (running) {
      if (!IsServiceRunning(*platform_, ctx, host_, "RemoteRegistry")) {
        ASSERT_TRUE(SetServiceManual(*platform_, ctx, host_, "RemoteRegistry"));
        ASSERT_TRUE(StartServiceAndWait(*platform_, ctx, host_, "RemoteRegistry"));
      }
    } else {
      ASSERT_TRUE(StopServiceAndWait(*platform_, ctx, host_, "RemoteRegistry"));
      ASSERT_TRUE(SetServiceDisabled(*platform_, ctx, host_, "RemoteRegistry"));
    }
  }

  static quorvane::testing::TempDir* master_;
  quorvane::testing::TempDir dir_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  TSettings settings_{"unused"};
  std::shared_ptr<const ProtectionLists> lists_ = std::make_shared<ProtectionLists>();
  EventLoop loop_;
  RecordingReport report_;
  std::unique_ptr<JobRun> job_;
  std::string host_;
};

// Static members need one definition; it stays null outside SetUpTestSuite and TearDownTestSuite.
quorvane::testing::TempDir* PreviewTest::master_ = nullptr;

// "HOST KIND item" as a snapshot line begins, folded.
std::string SnapshotForm(const HostChange& c) {
  switch (c.kind) {
    case HostChangeKind::kFile: return FoldCase(c.machine + " FILE " + c.item);
    case HostChangeKind::kFolder: return FoldCase(c.machine + " FOLDER " + c.item);
    case HostChangeKind::kKey: return FoldCase(c.machine + " KEY " + c.item);
    case HostChangeKind::kValue: return FoldCase(c.machine + " VALUE " + c.item + " :: " + c.value_name);
    default: return "";
  }
}

TEST_F(PreviewTest, PreviewChangesNothingAndListsWhatTheRunThenRemoves) {
  SetRemoteRegistry(true);
  const std::vector<std::string> before = Snapshot();

  const JobResult preview = Uninstall(true);
  ASSERT_TRUE(preview.started) << preview.started.message();
  EXPECT_TRUE(preview.is_preview);
  EXPECT_TRUE(preview.all_hosts_ok()) << (preview.hosts.empty() ? "" : preview.hosts[0].text);
  // The preview must leave the lab byte-identical: the diff of snapshots taken before and after is
  // empty.
  EXPECT_THAT(platform::lab::DiffSnapshots(before, Snapshot()), IsEmpty());
  std::set<std::string> previewed;
  int restart = 0;
  for (const HostChange& c : preview.preview) {
    // A service is stopped only on its way out, never started or reconfigured.
    if (c.kind == HostChangeKind::kServiceChange) EXPECT_EQ(c.detail, "stop") << c.Shown();
    EXPECT_NE(c.kind, HostChangeKind::kFolderCreated) << c.Shown();
    // Counts the entries announced for restart, to compare later with the real run's
    // restart_items.
    if (c.kind == HostChangeKind::kAtRestart) ++restart;
    if (std::string form = SnapshotForm(c); !form.empty()) previewed.insert(form);
  }
  ASSERT_THAT(previewed, Not(IsEmpty()));
  ASSERT_EQ(preview.summaries.size(), 1u);
  EXPECT_THAT(preview.summaries[0].services, IsEmpty());

  const JobResult real = Uninstall(false);
  ASSERT_TRUE(real.started) << real.started.message();
  EXPECT_TRUE(real.all_hosts_ok());
  std::set<std::string> removed;
  std::set<std::string> removed_keys;
  // Lines starting with "- " are items the run removed. For a value line the text from " = " on is
  // dropped, so it compares equal to SnapshotForm's "... VALUE key :: name".
  for (const std::string& line : platform::lab::DiffSnapshots(before, Snapshot())) {
    if (!line.starts_with("- ")) continue;
    std::string form = FoldCase(line.substr(2));
    if (size_t eq = form.find(" = "); eq != std::string::npos && form.find(" value ") != std::string::npos)
      form.resize(eq);
    removed.insert(form);
    if (form.find(" key ") != std::string::npos) removed_keys.insert(form);
  }
  ASSERT_THAT(removed, Not(IsEmpty()));
  // Everything the preview listed went, and everything that went was listed
  // (a value also by the key it went with).
  for (const std::string& item : previewed) EXPECT_TRUE(removed.count(item)) << "previewed, not removed: " << item;
  for (const std::string& item : removed) {
    bool listed = previewed.count(item) > 0;
    // A value that was not listed counts if its key was. The key form is rebuilt from "machine
    // value KEY :: name", and +7 skips " value ". For example, "pc01 value a\b :: n" has at = 4
    // and yields "pc01 key a\b".
    if (const size_t at = item.find(" value "); !listed && at != std::string::npos) {
      const std::string key = item.substr(0, at) + " key " + item.substr(at + 7, item.find(" :: ") - at - 7);
      listed = previewed.count(key) > 0;
    }
    EXPECT_TRUE(listed) << "removed, not previewed: " << item;
  }
  // Items the real run left to the next restart were announced as such.
  ASSERT_EQ(real.summaries.size(), 1u);
  // Only agreement is checked: restart items exist after the real run exactly when the preview
  // announced at least one.
  EXPECT_EQ(real.summaries[0].restart_items > 0, restart > 0);
  EXPECT_THAT(real.summaries[0].services, IsEmpty());
}

// With the remote registry stopped and disabled, a preview does not start it. The host therefore
// fails, nothing changes, no items are listed, and some result row's status or description
// contains the phrase in any case.
TEST_F(PreviewTest, APreviewStartsNoRemoteServiceAndItsHostSaysSo) {
  SetRemoteRegistry(false);
  const std::vector<std::string> before = Snapshot();
  const JobResult preview = Uninstall(true);
  ASSERT_TRUE(preview.started) << preview.started.message();
  EXPECT_FALSE(preview.all_hosts_ok());
  EXPECT_THAT(platform::lab::DiffSnapshots(before, Snapshot()), IsEmpty());
  EXPECT_THAT(preview.preview, IsEmpty());
  bool said = false;
  for (const ResultRow& row : preview.results) said = said || ContainsNoCase(row.status + row.description, "PREVIEW STARTS NO REMOTE SERVICE");
  EXPECT_TRUE(said);
}

TEST_F(PreviewTest, TheSummaryNamesTheServicesLeftChangedUnlessTheyAreReverted) {
  for (const bool revert : {false, true}) {
    SCOPED_TRACE(revert ? "reverted" : "left");
    // Each pass stops and disables the service first, which also undoes the running state the
    // previous pass left. It is then set back to manual, so the run has to start it.
    SetRemoteRegistry(false);
    const platform::CallContext ctx;
    ASSERT_TRUE(SetServiceManual(*platform_, ctx, host_, "RemoteRegistry"));
    settings_.SetFlag(SettingKey::kRevertRemoteServicesToOriginalState, revert);
    const JobResult run = Uninstall(false);
    ASSERT_TRUE(run.started) << run.started.message();
    ASSERT_EQ(run.summaries.size(), 1u);
    // With revert on, the run puts the service back as it found it: it is no longer running and
    // the summary names no service.
    if (revert) {
      EXPECT_THAT(run.summaries[0].services, IsEmpty());
      EXPECT_FALSE(IsServiceRunning(*platform_, ctx, host_, "RemoteRegistry"));
      continue;
    }
    ASSERT_EQ(run.summaries[0].services.size(), 1u);
    const ServiceLeftChanged& s = run.summaries[0].services[0];
    EXPECT_EQ(s.name, "RemoteRegistry");
    // Start type before and after the run is the same value SetServiceManual gave it; only the
    // running state differs, and the summary reports it.
    EXPECT_EQ(s.previous_start_type, 3u);
    EXPECT_EQ(s.start_type, 3u);
    EXPECT_TRUE(s.left_running);
    EXPECT_TRUE(IsServiceRunning(*platform_, ctx, host_, "RemoteRegistry"));
  }
}

}  // namespace
}  // namespace quorvane
