// quorvane-cli search and uninstall end to end on a small generated lab: the
// search of a reference host saved as a project, its uninstall over every
// reachable host, and the lab's own records afterwards (what is left of the
// product, and that nothing else changed).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stop_token>

#include "cli/cli.h"
#include "common/demo_lab.h"
#include "common/temp_dir.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_changes.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/json.h"
#include "support/program_folders.h"
#include "engine/backup/backup_store.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using ::testing::HasSubstr;

constexpr char kProduct[] = "Contoso Backup Agent";

class TaskCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One lab for the suite; each test works on its own copy.
    master_ = new quorvane::testing::TempDir;
    Status s = quorvane::testing::CreateDemoLab(master_->path() / "lab", 5,
                                                [](const labgen::ProductDef&) { return true; });
    ASSERT_TRUE(s) << s.message();
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }

  void SetUp() override {
    folders_.config_dir = dir_.path() / "config";
    folders_.data_dir = dir_.path() / "data";
    folders_.program_dir = dir_.path();
    folders_.shipped_dir = fs::path(QUORVANE_SOURCE_DIR) / "data";
    fs::copy(master_->path() / "lab", lab(), fs::copy_options::recursive);
    storage_ = (dir_.path() / "projects").string();
    ASSERT_EQ(Cli({"settings", "set", "PingResponse", "1"}), kExitOk) << err_;
  }

  fs::path lab() const { return dir_.path() / "lab"; }

  int Cli(std::vector<std::string> args) {
    std::ostringstream out, err;
    Io io{out, err};
    io.folders = &folders_;
    args.insert(args.begin(), {"--lab", lab().string()});
    int rc = cli::Run(args, io);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }

  // Hosts that answer on every channel, and one of them with the product.
  std::vector<std::string> ReachableHosts() {
    std::vector<std::string> hosts;
    for (const auto& entry : fs::directory_iterator(lab() / "hosts")) {
      JsonValue host;
      if (!LoadJsonFile(entry.path() / "host.json", &host)) continue;
      const JsonValue* services = host.Find("services");
      if (host.GetBool("online", true) && !host.Find("refuse") &&
          !(services && services->Find("RemoteRegistry")))
        hosts.push_back(entry.path().filename().string());
    }
    std::sort(hosts.begin(), hosts.end());
    return hosts;
  }

  std::vector<std::string> Snapshot() {
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(lab(), &snap);
    EXPECT_TRUE(s) << s.message();
    return snap.lines;
  }

  // Items of the product still on the host.
  std::vector<std::string> Left(const std::string& host) {
    std::vector<labgen::AuditEntry> entries;
    Status s = labgen::AuditLab(lab(), {host, kProduct}, &entries);
    EXPECT_TRUE(s) << s.message();
    std::vector<std::string> left;
    for (const auto& e : entries)
      for (const auto& item : e.items)
        if (item.state == labgen::ItemState::kPresent && item.item.GetString("kind") != "process")
          left.push_back(item.item.GetString("kind") + " " + item.item.GetString("path"));
    return left;
  }

  static quorvane::testing::TempDir* master_;
  quorvane::testing::TempDir dir_;
  ProgramFolders folders_;
  std::string storage_;
  std::string out_, err_;
};

quorvane::testing::TempDir* TaskCommandsTest::master_ = nullptr;

TEST_F(TaskCommandsTest, SearchSavesAProjectThatTheUninstallRemovesWithoutCollateral) {
  const std::vector<std::string> hosts = ReachableHosts();
  ASSERT_GE(hosts.size(), 2u) << "the seed should give reachable hosts";
  const std::string reference = hosts[0];
  const std::vector<std::string> before = Snapshot();

  ASSERT_EQ(Cli({"search", "--host", reference, "--criteria", kProduct, "--criteria", "Contoso",
                 "--save-as", "Contoso", "--storage", storage_, "--no-start-delay"}),
            kExitOk)
      << out_ << err_;
  EXPECT_THAT(out_, HasSubstr("Saved as project \"Contoso\""));
  ProjectLists project;
  ASSERT_TRUE(LoadProject("Contoso", storage_, project).clean());
  EXPECT_TRUE(project.file.executables.ContainsLine("cbagent.exe"));
  EXPECT_TRUE(project.registry.services.ContainsLine("ContosoBackupAgent"));
  EXPECT_TRUE(project.registry.hklm_keys.ContainsLine("SOFTWARE\\Contoso"));
  // The reference host's search changes nothing on it.
  EXPECT_EQ(Snapshot(), before);

  std::string hosts_file;
  for (const std::string& h : hosts) hosts_file += h + "\n";
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "hosts.txt", "# reachable\n" + hosts_file));
  const fs::path csv = dir_.path() / "results.csv";
  ASSERT_EQ(Cli({"uninstall", "--project", "Contoso", "--hosts-file", (dir_.path() / "hosts.txt").string(),
                 "--storage", storage_, "--no-start-delay", "--threads", "3", "--results", csv.string()}),
            kExitOk)
      << out_ << err_;
  EXPECT_THAT(out_, HasSubstr("Processing " + std::to_string(hosts.size()) + " of " +
                              std::to_string(hosts.size()) + " Computers(s), 0 Computer(s) Failed"));
  std::optional<std::string> rows = ReadFileBytes(csv);
  ASSERT_TRUE(rows);
  EXPECT_THAT(*rows, HasSubstr("REMOTE UNINSTALL COMPLETED"));
  // Backups are on by default: the run is named at the end and each host's
  // backup is in the data folder's run folder.
  const size_t run_at = out_.rfind("Run: ");
  ASSERT_NE(run_at, std::string::npos) << out_;
  const std::string run = out_.substr(run_at + 5, out_.find('\n', run_at) - run_at - 5);
  backup::RunInfo info;
  ASSERT_TRUE(backup::OpenRun(dir_.path() / "data" / "Backups", run, &info)) << run;
  std::vector<backup::HostInfo> backed_up;
  ASSERT_TRUE(backup::ListHosts(info, &backed_up));
  EXPECT_EQ(backed_up.size(), hosts.size());
  for (const backup::HostInfo& h : backed_up) {
    EXPECT_TRUE(h.complete) << h.host;
    EXPECT_THAT(out_, HasSubstr("  " + h.host + ": " + h.folder.string() + "\n"));
  }

  labgen::LabChanges changes;
  ASSERT_TRUE(labgen::ClassifyLabChanges(lab(), platform::lab::DiffSnapshots(before, Snapshot()),
                                         kProduct, &changes));
  EXPECT_THAT(changes.outside, ::testing::IsEmpty());
  EXPECT_THAT(changes.other_products, ::testing::IsEmpty());
  EXPECT_FALSE(changes.product.empty());
  for (const std::string& host : hosts) {
    // What the search's rules cannot reach stays: the event log source (the
    // eventlog service is protected), the legacy Enum\Root keys (filtered as
    // device data), the driver file (its name carries no criteria) unless the
    // service step took it, and a data folder held open until the restart.
    for (const std::string& item : Left(host)) {
      EXPECT_TRUE(item.find("\\eventlog\\") != std::string::npos ||
                  item.find("\\Enum\\Root\\LEGACY_") != std::string::npos ||
                  item.find("cbfilter.sys") != std::string::npos ||
                  item == "folder \\\\" + host + "\\C$\\ProgramData\\Contoso")
          << host << ": " << item;
    }
  }
}

// A vendor's name as a criteria line reaches the vendor's other product: the
// search names it and still saves; a dry run of that project lists what
// would go and changes nothing.
TEST_F(TaskCommandsTest, SearchWarnsOfTheSiblingProductAndADryRunChangesNothing) {
  const std::vector<std::string> hosts = ReachableHosts();
  ASSERT_FALSE(hosts.empty());
  const std::string reference = hosts[0];
  ASSERT_EQ(Cli({"search", "--host", reference, "--criteria", "Acme Widget", "--criteria", "Acme", "--save-as",
                 "Widget", "--storage", storage_, "--no-start-delay"}),
            kExitOk)
      << out_ << err_;
  EXPECT_THAT(out_, HasSubstr("WARNING: lines that would remove items of other products"));
  EXPECT_THAT(out_, HasSubstr("  Acme Widgets Pro ("));
  EXPECT_THAT(out_, HasSubstr("The project \"Widget\" was saved with these lines"));
  ProjectLists project;
  ASSERT_TRUE(LoadProject("Widget", storage_, project).clean());
  EXPECT_THAT(project.description, HasSubstr("would remove items of Acme Widgets Pro"));

  const std::vector<std::string> before = Snapshot();
  ASSERT_EQ(Cli({"uninstall", "--project", "Widget", "--hosts", reference, "--storage", storage_,
                 "--no-start-delay", "--dry-run", "--json"}),
            kExitOk)
      << out_ << err_;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(dir_.path() / "data" / "Backups"));  // a preview saves nothing
  EXPECT_THAT(out_, HasSubstr("{\"preview\":\"change\",\"host\":\"" + reference + "\",\"kind\":\"File\""));
  EXPECT_THAT(out_, HasSubstr("{\"summary\":\"host\",\"host\":\"" + reference + "\",\"restart_items\":"));
}

// Every demo product searched by its name alone on a host that has it, the
// names of look-alike products that contain that name as exclude lines, then
// uninstalled from that host: no item of another product goes, however the
// vendor shares folders and keys between its products or names its classes.
// Each product starts from the lab as generated.
TEST_F(TaskCommandsTest, EachDemoProductSearchedByItsNameRemovesNothingOfAnotherProduct) {
  std::vector<labgen::ProductDef> products;
  Status loaded = labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &products);
  ASSERT_TRUE(loaded) << loaded.message();
  // One host that has every product keeps the copies and snapshots small.
  quorvane::testing::TempDir one_host;
  labgen::LabOptions o;
  o.hosts = 1;
  o.seed = 7;
  o.scale = labgen::LabScale::kSmall;
  o.products = products;
  ASSERT_TRUE(labgen::CreateLab(one_host.path() / "lab", o));
  for (const labgen::ProductDef& product : products) {
    SCOPED_TRACE(product.name);
    fs::remove_all(lab());
    fs::copy(one_host.path() / "lab", lab(), fs::copy_options::recursive);
    const std::vector<std::string> hosts = ReachableHosts();
    // Items of the product present per host.
    auto present = [&](const std::string& host) {
      std::vector<labgen::AuditEntry> entries;
      EXPECT_TRUE(labgen::AuditLab(lab(), {host, product.name}, &entries));
      std::map<std::string, int> count;
      for (const auto& e : entries)
        for (const auto& item : e.items) count[e.host] += item.state == labgen::ItemState::kPresent;
      return count;
    };
    const std::map<std::string, int> before_items = present("");
    std::string reference;
    for (const std::string& h : hosts) {
      auto it = before_items.find(h);
      if (reference.empty() && it != before_items.end() && it->second > 0) reference = h;
    }
    ASSERT_FALSE(reference.empty());
    std::vector<std::string> search = {"search", "--host", reference, "--criteria", product.name,
                                       "--save-as", product.name, "--storage", storage_, "--no-start-delay"};
    for (const labgen::ProductDef& other : products) {
      if (other.name != product.name && ContainsNoCase(other.name, product.name)) {
        search.insert(search.end(), {"--exclude", other.name});
      }
    }
    const std::vector<std::string> before = Snapshot();
    ASSERT_EQ(Cli(search), kExitOk) << out_ << err_;
    ASSERT_EQ(Cli({"uninstall", "--project", product.name, "--storage", storage_, "--no-start-delay",
                   "--hosts", reference}),
              kExitOk)
        << out_ << err_;

    labgen::LabChanges changes;
    ASSERT_TRUE(labgen::ClassifyLabChanges(lab(), platform::lab::DiffSnapshots(before, Snapshot()),
                                           product.name, &changes));
    EXPECT_THAT(changes.other_products, ::testing::IsEmpty());
    EXPECT_THAT(changes.outside, ::testing::IsEmpty());
    const int left = present(reference)[reference];
    std::cout << "[ product ] " << product.name << " on " << reference << ": "
              << before_items.at(reference) - left << " of " << before_items.at(reference)
              << " items removed; changes to other products' items: " << changes.other_products.size()
              << "\n";
  }
}

TEST_F(TaskCommandsTest, DemoRunsTheWholeJobOnceAndSaysWhenTheProductIsGone) {
  ASSERT_EQ(Cli({"settings", "set", "SearchCriteriaStoragePath", storage_}), kExitOk) << err_;
  ASSERT_EQ(Cli({"demo"}), kExitOk) << out_ << err_;
  EXPECT_THAT(out_, HasSubstr("saved as the project \"Demo - Contoso Backup Agent\""));
  EXPECT_THAT(out_, HasSubstr("Nothing outside the product was changed"));
  EXPECT_TRUE(ProjectExists("Demo - Contoso Backup Agent", storage_));
  // A lab of the user's is not rebuilt behind their back.
  EXPECT_EQ(Cli({"demo"}), kExitFailed);
  EXPECT_THAT(err_, HasSubstr("not wholly installed"));
  EXPECT_EQ(Cli({"demo", "--product", "No Such Product"}), kExitUsage);
  EXPECT_THAT(err_, HasSubstr("Acme Widget"));  // the demo products are listed
}

TEST_F(TaskCommandsTest, BadInputStartsNothing) {
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "bad-hosts.txt", "PC01\nPC02\\C$\n"));
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "long-line.txt", "PC01\n" + std::string(40000, 'x') + "\n"));
  ASSERT_TRUE(SaveProject("P", ProjectLists{}, storage_));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"uninstall", "--project", "Missing", "--hosts", "PC01", "--storage", storage_}, "no project"},
      {{"uninstall", "--project", "P", "--storage", storage_}, "--hosts or --hosts-file"},
      {{"uninstall", "--project", "P", "--hosts-file", (dir_.path() / "bad-hosts.txt").string(),
        "--storage", storage_},
       "line 2"},
      {{"uninstall", "--project", "P", "--hosts", "PC01", "--os", "Windows 95"}, "unknown operating system"},
      {{"uninstall", "--project", "P", "--hosts", "PC01", "--file", "%programfiles%\\x"}, "--file-rule"},
      {{"uninstall", "--project", "P", "--hosts", "PC01", "--registry-rule", "present",
        "--registry-key", "HKCR\\x"},
       "--registry-key"},
      {{"uninstall", "--project", "P", "--hosts", "PC01", "--threads", "0"}, "--threads"},
      {{"uninstall", "--project", "P", "--hosts", "PC01", "--no-backup", "--backup-folder", "x"}, "cannot be combined"},
      {{"uninstall", "--project", "P", "--hosts-file", (dir_.path() / "long-line.txt").string(),
        "--storage", storage_},
       "line 2 is longer than 32767 bytes"},
      {{"uninstall", "--project", "P", "--hosts-file", dir_.path().string(), "--storage", storage_},
       "is a folder, not a file"},
      {{"search", "--host", "PC01", "--criteria-file", (dir_.path() / "long-line.txt").string()},
       "line 2 is longer than 32767 bytes"},
      {{"search", "--host", "PC01", "--criteria-file", dir_.path().string()}, "is a folder, not a file"},
      {{"search", "--host", "PC01"}, "criteria are empty"},
      {{"search", "--host", "PC01", "--criteria", "  "}, "criteria are empty"},
      {{"search", "--host", "PC01", "--criteria", "x", "--save-as", "P", "--storage", storage_},
       "--force"},
  };
  const std::vector<std::string> before = Snapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(Cli(c.args), kExitUsage) << c.args[0] << " " << c.message;
    EXPECT_THAT(err_, HasSubstr(c.message)) << c.args[0];
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TaskCommandsTest, InputFilesLargerThanTheSettingAreRefused) {
  ASSERT_TRUE(SaveProject("P", ProjectLists{}, storage_));
  std::string hosts;
  while (hosts.size() <= 2048) hosts += "PC01\r\n";
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "hosts.txt", hosts));
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "criteria.txt", hosts));
  ASSERT_EQ(Cli({"settings", "set", "MaxInputFileSizeKB", "2"}), kExitOk) << err_;
  const std::vector<std::string> before = Snapshot();
  EXPECT_EQ(Cli({"uninstall", "--project", "P", "--hosts-file", (dir_.path() / "hosts.txt").string(),
                 "--storage", storage_}),
            kExitUsage);
  EXPECT_THAT(err_, HasSubstr("more than the 2048 that MaxInputFileSizeKB allows"));
  EXPECT_EQ(Cli({"search", "--host", "PC01", "--criteria-file", (dir_.path() / "criteria.txt").string()}),
            kExitUsage);
  EXPECT_THAT(err_, HasSubstr("more than the 2048 that MaxInputFileSizeKB allows"));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TaskCommandsTest, FailedRuleAndUnreachableHostGiveExitOneAndJsonReports) {
  // A host that cannot be reached fails; so does every host when the rule
  // asks for a product no host has.
  ASSERT_TRUE(SaveProject("P", ProjectLists{}, storage_));
  // A crash cut the last save of P short; the uninstall puts it right before
  // it loads the project (else P would be refused as damaged).
  fs::rename(fs::path(storage_) / "P" / "DESCRIPTIONS.txt",
             fs::path(storage_) / "P" / "DESCRIPTIONS.txt.quorvane-old");
  const std::vector<std::string> hosts = ReachableHosts();
  ASSERT_EQ(Cli({"uninstall", "--project", "P", "--hosts", hosts[0] + ",NOSUCHHOST", "--storage",
                 storage_, "--no-start-delay", "--require-product", "No Such Product", "--json"}),
            kExitFailed)
      << out_ << err_;
  std::istringstream lines(out_);
  std::string line;
  int failed_rows = 0, objects = 0;
  while (std::getline(lines, line)) {
    std::optional<JsonValue> v = ParseJson(line);
    ASSERT_TRUE(v) << line;
    ++objects;
    if (v->GetString("event") == "Result" && v->GetString("status") == "FAILED") ++failed_rows;
  }
  EXPECT_GT(objects, 4);
  EXPECT_EQ(failed_rows, 2);
}

}  // namespace
}  // namespace quorvane::cli
