// Backups of a demo product's uninstall on a small generated lab: the backup
// holds every item the run removed, its registry file and archive read back
// to what the host had, and a host whose backup fails or has no room is not
// changed past that point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "common/demo_lab.h"
#include "common/temp_dir.h"
#include "engine/backup/backup_store.h"
#include "engine/jobs.h"
#include "engine/run_fixture.h"
#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "support/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using ::testing::IsEmpty;
using ::testing::Not;

// Used both as the search criterion and to choose which product the demo lab installs.
constexpr char kProduct[] = "Contoso Backup Agent";

class BackupRunTest : public ::testing::Test {
 protected:
  // The demo lab is generated once for the whole suite. Each test works on a copy, so one
  // uninstall never affects another test.
  static void SetUpTestSuite() {
    master_ = new quorvane::testing::TempDir;
    Status s = quorvane::testing::CreateDemoLab(master_->path() / "lab", 2,
                                                [](const labgen::ProductDef& p) { return p.name == kProduct; });
    ASSERT_TRUE(s) << s.message();
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }

  void SetUp() override {
    // The per-test copy starts from the master lab untouched.
    fs::copy(master_->path() / "lab", lab(), fs::copy_options::recursive);
    Status s = platform::lab::LabPlatform::Open(lab(), &platform_);
    ASSERT_TRUE(s) << s.message();
    settings_.SetInteger(SettingKey::kPingResponse, 1);
    settings_.SetString(SettingKey::kSearchCriteriaStoragePath, (dir_.path() / "unused").string());
    settings_.SetString(SettingKey::kBackupFolderPath, backups().string());
    // Searches PC01 for the product and saves the result as project "Agent", the project every
    // Uninstall call then loads from storage().
    SearchJobRequest search;
    search.hosts = {kHost};
    search.criteria = {kProduct, "Contoso"};
    search.save_as = "Agent";
    search.overrides.storage = storage();
    search.overrides.start_delay = false;
    testing::RecordingView view;
    std::unique_ptr<JobRun> job = StartSearchJob(Context(), search, {report_, view});
    // Wait runs the event loop until the job finishes.
    job->Wait(loop_);
    ASSERT_EQ(job->result().saved_name, "Agent") << job->result().message;
  }

  fs::path lab() const { return dir_.path() / "lab"; }
  fs::path backups() const { return dir_.path() / "Backups"; }
  std::string storage() const { return (dir_.path() / "projects").string(); }
  JobContext Context() { return JobContext{loop_, *platform_, settings_, lists_}; }

  // Uninstalls project "Agent" on PC01 with every operating system allowed, so the OS rules never
  // skip the host. The adjust callback lets a test change the request. The returned result belongs
  // to job_, which the next call replaces.
  const JobResult& Uninstall(std::function<void(UninstallJobRequest&)> adjust = {}) {
    UninstallJobRequest r;
    r.hosts = {kHost};
    r.projects = {"Agent"};
    r.rules.SupportedOperatingSystems = AllOperatingSystemEntries();
    r.overrides.storage = storage();
    r.overrides.start_delay = false;
    if (adjust) adjust(r);
    testing::RecordingView view;
    job_ = StartUninstallJob(Context(), r, {report_, view});
    job_->Wait(loop_);
    // Flushed so that a following snapshot sees the run's writes.
    EXPECT_TRUE(platform_->Flush());
    return job_->result();
  }

  // Returns the lab's snapshot lines and expects them to have been read without errors.
  std::vector<std::string> Snapshot() {
    EXPECT_TRUE(platform_->Flush());
    platform::lab::LabSnapshot s;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab(), &s));
    EXPECT_THAT(s.errors, IsEmpty());
    return s.lines;
  }

  // What the run removed, as "host kind item" (values "... :: name"), folded.
  static std::set<std::string> Removed(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::set<std::string> removed;
    for (const std::string& line : platform::lab::DiffSnapshots(before, after)) {
      if (!line.starts_with("- ")) continue;
      std::string form = FoldCase(line.substr(2));
      if (size_t eq = form.find(" = "); eq != std::string::npos && form.find(" value ") != std::string::npos)
        form.resize(eq);
      if (form.find(" file ") != std::string::npos || form.find(" folder ") != std::string::npos ||
          form.find(" key ") != std::string::npos || form.find(" value ") != std::string::npos) {
        removed.insert(form);
      }
    }
    return removed;
  }

  // The manifest's items in the same form; key items also stand for the
  // values they held.
  static std::set<std::string> Saved(const backup::HostManifest& m, const backup::RegFile& reg) {
    std::set<std::string> saved;
    for (const backup::ManifestItem& it : m.items) {
      const std::string host = FoldCase(m.host) + " ";
      switch (it.kind) {
        case backup::ItemKind::kFile: saved.insert(host + "file " + FoldCase(it.item)); break;
        case backup::ItemKind::kFolder: saved.insert(host + "folder " + FoldCase(it.item)); break;
        case backup::ItemKind::kValue:
          saved.insert(host + "value " + FoldCase(it.item) + " :: " + FoldCase(it.value_name));
          break;
        case backup::ItemKind::kKey:
        case backup::ItemKind::kService: {
          std::vector<backup::RegKeyBlock> blocks;
          // An item with no blocks in the registry file contributes nothing.
          if (!backup::ItemKeyBlocks(reg, it, &blocks)) break;
          for (const auto& b : blocks) {
            saved.insert(host + "key " + FoldCase(b.path));
            for (const auto& v : b.values) saved.insert(host + "value " + FoldCase(b.path) + " :: " + FoldCase(v.name));
          }
          break;
        }
        default: break;
      }
    }
    return saved;
  }

  static constexpr const char* kHost = "PC01";
  static quorvane::testing::TempDir* master_;
  quorvane::testing::TempDir dir_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  TSettings settings_{"unused"};
  std::shared_ptr<const ProtectionLists> lists_ = std::make_shared<ProtectionLists>();
  EventLoop loop_;
  RecordingReport report_;
  std::unique_ptr<JobRun> job_;
};

quorvane::testing::TempDir* BackupRunTest::master_ = nullptr;

TEST_F(BackupRunTest, TheBackupHoldsEveryRemovedItemAndReadsBack) {
  // A preview saves nothing.
  const JobResult& preview = Uninstall([](UninstallJobRequest& r) { r.preview = true; });
  ASSERT_TRUE(preview.started);
  EXPECT_TRUE(preview.backup_run.empty());
  EXPECT_FALSE(fs::exists(backups()));

  const std::vector<std::string> before = Snapshot();
  const JobResult& run = Uninstall();
  ASSERT_TRUE(run.started) << run.started.message();
  EXPECT_TRUE(run.all_hosts_ok()) << (run.hosts.empty() ? "" : run.hosts[0].text);
  const std::set<std::string> removed = Removed(before, Snapshot());
  ASSERT_THAT(removed, Not(IsEmpty()));

  EXPECT_TRUE(backup::IsRunName(run.backup_run)) << run.backup_run;
  backup::RunInfo info;
  // "--last" opens the most recent backup run, which must be the one just written.
  ASSERT_TRUE(backup::OpenRun(backups(), "--last", &info));
  EXPECT_EQ(info.name, run.backup_run);
  std::vector<backup::HostInfo> hosts;
  ASSERT_TRUE(backup::ListHosts(info, &hosts));
  ASSERT_EQ(hosts.size(), 1u);
  ASSERT_EQ(run.summaries.size(), 1u);
  // The run's summary points at the same host folder the backup lists.
  EXPECT_EQ(fs::path(run.summaries[0].backup_folder), hosts[0].folder);

  backup::HostManifest m;
  ASSERT_TRUE(backup::ReadHostManifest(hosts[0].folder, &m));
  EXPECT_TRUE(m.complete);
  EXPECT_TRUE(m.failure.empty()) << m.failure;
  // The manifest names the host without leading backslashes.
  EXPECT_EQ(m.host.find('\\'), std::string::npos) << m.host;  // named plainly, whichever call came first
  backup::RegFile reg;
  Status s = backup::ReadRegistryBackup(hosts[0].folder, &reg);
  ASSERT_TRUE(s) << s.message();
  const std::set<std::string> saved = Saved(m, reg);
  // Every removed item must appear among the saved ones, though the backup may hold more.
  for (const std::string& item : removed) EXPECT_TRUE(saved.count(item)) << "removed, not saved: " << item;

  // Every saved key and value was on the host as saved: the registry file
  // reads back to the lab's lines before the run.
  std::set<std::string> before_lines;
  for (const std::string& line : before) before_lines.insert(FoldCase(line));
  int values = 0;
  for (const backup::RegKeyBlock& b : reg.blocks) {
    EXPECT_TRUE(before_lines.count(FoldCase(m.host + " KEY " + b.path))) << b.path;
    for (const backup::RegFileValue& v : b.values) {
      ++values;
      const std::string line =
          m.host + " VALUE " + b.path + " :: " + v.name + " = " + platform::lab::SnapshotValueData(v.value);
      EXPECT_TRUE(before_lines.count(FoldCase(line))) << line;
    }
  }
  EXPECT_GT(values, 0);
  int files = 0;
  for (const backup::ManifestItem& it : m.items) {
    if (it.kind != backup::ItemKind::kFile) continue;
    ++files;
    backup::ArchivedFile f;
    Status x = backup::ExtractFile(hosts[0].folder, it, &f);
    ASSERT_TRUE(x) << x.message();
    EXPECT_EQ(f.path, it.item);
    // The extracted size matches the manifest, and a nonzero last-write time shows the file's
    // timestamp was preserved.
    EXPECT_EQ(f.bytes.size(), it.size);
    EXPECT_NE(f.last_write, 0u) << it.item;
  }
  EXPECT_GT(files, 0);
}

TEST_F(BackupRunTest, AHostWithoutRoomForItsBackupIsNotChanged) {
  const std::vector<std::string> before = Snapshot();
  // A one-byte cap leaves no room for even the first item.
  const JobResult& run = Uninstall([](UninstallJobRequest& r) { r.backup_cap_bytes = 1; });
  ASSERT_TRUE(run.started) << run.started.message();
  EXPECT_FALSE(run.all_hosts_ok());
  // No line of the lab differs, and the result row says the host was not changed and cites the
  // size cap.
  EXPECT_THAT(platform::lab::DiffSnapshots(before, Snapshot()), IsEmpty());
  bool said = false;
  for (const ResultRow& row : run.results) {
    if (row.status == "FAILED" && row.description.starts_with("FAILED TO BACK UP ") &&
        row.description.ends_with("- HOST NOT CHANGED") && ContainsNoCase(row.description, "SIZE CAP")) {
      said = true;
    }
  }
  EXPECT_TRUE(said);
}

TEST_F(BackupRunTest, ABackupCutShortByItsCapStillHoldsEverythingRemoved) {
  // The whole backup's size first, then a run on a fresh copy with half of it.
  const JobResult& full = Uninstall();
  ASSERT_TRUE(full.all_hosts_ok());
  uint64_t full_size = 0;
  // Sums every regular file below the full run's host folder.
  for (const auto& e : fs::recursive_directory_iterator(full.summaries.at(0).backup_folder))
    if (e.is_regular_file()) full_size += e.file_size();

  fs::remove_all(lab());
  fs::copy(master_->path() / "lab", lab(), fs::copy_options::recursive);
  // The old platform is released before the fresh copy of the lab is opened.
  platform_.reset();
  ASSERT_TRUE(platform::lab::LabPlatform::Open(lab(), &platform_));
  const std::vector<std::string> before = Snapshot();
  // Half the full size lets the backup start and then stop partway through.
  const JobResult& run = Uninstall([&](UninstallJobRequest& r) { r.backup_cap_bytes = full_size / 2; });
  EXPECT_FALSE(run.all_hosts_ok());
  const std::set<std::string> removed = Removed(before, Snapshot());
  backup::HostManifest m;
  ASSERT_TRUE(backup::ReadHostManifest(run.summaries.at(0).backup_folder, &m));
  EXPECT_NE(m.failure.find("SIZE CAP"), std::string::npos) << m.failure;
  backup::RegFile reg;
  ASSERT_TRUE(backup::ReadRegistryBackup(run.summaries.at(0).backup_folder, &reg));
  const std::set<std::string> saved = Saved(m, reg);
  // Whatever the run did remove was saved before the cap was reached.
  for (const std::string& item : removed) EXPECT_TRUE(saved.count(item)) << "removed, not saved: " << item;
  bool said = false;
  for (const ResultRow& row : run.results)
    said = said || (row.description.starts_with("FAILED TO BACK UP ") && row.description.ends_with("NO FURTHER CHANGES MADE"));
  EXPECT_TRUE(said);
}

TEST_F(BackupRunTest, AnUnwritableBackupFolderStartsNothing) {
  // A file where the folder should be: no account can write below it.
  std::ofstream(dir_.path() / "blocker") << "x";
  const std::vector<std::string> before = Snapshot();
  const JobResult& run =
      Uninstall([&](UninstallJobRequest& r) { r.backup_folder = (dir_.path() / "blocker" / "Backups").string(); });
  // The run is refused before any host is touched, and the lab stays identical.
  EXPECT_FALSE(run.started);
  EXPECT_NE(run.started.message().find("no backup can be written"), std::string::npos) << run.started.message();
  EXPECT_THAT(platform::lab::DiffSnapshots(before, Snapshot()), IsEmpty());

  // Turned off, the same run goes ahead and saves nothing.
  const JobResult& off = Uninstall([&](UninstallJobRequest& r) {
    // With backups off in the request, the same unwritable path is never used and the run goes
    // ahead.
    r.backup = false;
    r.backup_folder = (dir_.path() / "blocker" / "Backups").string();
  });
  EXPECT_TRUE(off.all_hosts_ok());
  EXPECT_TRUE(off.backup_run.empty());
  // The default backups folder is never created either.
  EXPECT_FALSE(fs::exists(backups()));

  // So does a run when the setting turns backups off.
  settings_.SetInteger(SettingKey::kBackupBeforeUninstall, 0);
  const JobResult& by_setting =
      Uninstall([&](UninstallJobRequest& r) { r.backup_folder = (dir_.path() / "blocker" / "Backups").string(); });
  EXPECT_TRUE(by_setting.started) << by_setting.started.message();
  EXPECT_TRUE(by_setting.backup_run.empty());
}

}  // namespace
}  // namespace quorvane
