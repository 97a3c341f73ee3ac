// quorvane-cli undo against a generated lab: every demo product uninstalled
// and put back, the newest run chosen by --last, hosts chosen by --hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "cli/cli.h"
#include "common/demo_lab.h"
#include "common/temp_dir.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "support/file_util.h"
#include "support/json.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using ::testing::HasSubstr;

// One demo lab is generated per suite and copied into each test's own temp folder, so an uninstall
// in one test never changes the lab another test sees.
class UndoCommandTest : public ::testing::Test {
 protected:
  // Builds a five-host lab once, keeping every product because the filter always returns true;
  // products_ receives the kept definitions, each set by CreateDemoLab to appear on all hosts.
  static void SetUpTestSuite() {
    master_ = new quorvane::testing::TempDir;
    products_ = new std::vector<labgen::ProductDef>;
    Status s = quorvane::testing::CreateDemoLab(
        master_->path() / "lab", 5, [](const labgen::ProductDef&) { return true; }, products_);
    ASSERT_TRUE(s) << s.message();
  }
  static void TearDownTestSuite() {
    delete master_;
    delete products_;
  }

  // Config and data folders live in the per-test temp dir while shipped data comes from the source
  // tree; the lab copy and the PingResponse setting must be in place before any test runs a
  // command.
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

  // Prepends --lab so every command acts on this test's copy, and keeps the last call's stdout and
  // stderr in out_ and err_ for assertions and failure messages.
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

  // Keeps hosts whose host.json loads, that are online (a missing "online" counts as online), and
  // that have neither a "refuse" key nor a RemoteRegistry service; sorting makes front() the same
  // on every run.
  std::vector<std::string> ReachableHosts() {
    std::vector<std::string> hosts;
    for (const auto& entry : fs::directory_iterator(lab() / "hosts")) {
      JsonValue host;
      if (!LoadJsonFile(entry.path() / "host.json", &host)) continue;
      const JsonValue* services = host.Find("services");
      if (host.GetBool("online", true) && !host.Find("refuse") && !(services && services->Find("RemoteRegistry")))
        hosts.push_back(entry.path().filename().string());
    }
    std::sort(hosts.begin(), hosts.end());
    return hosts;
  }

  // A snapshot failure is recorded as a non-fatal test failure and the lines gathered so far are
  // still returned.
  std::vector<std::string> Snapshot() {
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(lab(), &snap);
    EXPECT_TRUE(s) << s.message();
    return snap.lines;
  }

  // Items of the product present on the host.
  int Present(const std::string& host, const std::string& product) {
    std::vector<labgen::AuditEntry> entries;
    EXPECT_TRUE(labgen::AuditLab(lab(), {host, product}, &entries));
    int n = 0;
    for (const auto& e : entries)
      for (const auto& item : e.items)
        n += item.state == labgen::ItemState::kPresent && item.item.GetString("kind") != "process";
    return n;
  }

  // Searches the product on the host and saves it as a project of its name.
  void SaveProject(const labgen::ProductDef& product, const std::string& host) {
    std::vector<std::string> search = {"search", "--host", host, "--criteria", product.name,
                                       "--save-as", product.name, "--storage", storage_, "--no-start-delay"};
    // Excludes each other product whose name contains this one, ignoring case, so criteria "Foo"
    // would not also pick up a product named "Foo Pro".
    for (const labgen::ProductDef& other : *products_) {
      if (other.name != product.name && ContainsNoCase(other.name, product.name)) {
        search.insert(search.end(), {"--exclude", other.name});
      }
    }
    ASSERT_EQ(Cli(search), kExitOk) << out_ << err_;
  }

  std::string LastRunName() {
    // Reads the last "Run: " line of the previous command; for "Run: abc\n" the substring starts
    // five characters past the match and stops before the newline, giving "abc".
    const size_t at = out_.rfind("Run: ");
    EXPECT_NE(at, std::string::npos) << out_;
    return at == std::string::npos ? "" : out_.substr(at + 5, out_.find('\n', at) - at - 5);
  }

  static quorvane::testing::TempDir* master_;
  static std::vector<labgen::ProductDef>* products_;
  quorvane::testing::TempDir dir_;
  ProgramFolders folders_;
  std::string storage_;
  std::string out_, err_;
};

quorvane::testing::TempDir* UndoCommandTest::master_ = nullptr;
std::vector<labgen::ProductDef>* UndoCommandTest::products_ = nullptr;

TEST_F(UndoCommandTest, UninstallThenUndoPutsBackEveryDemoProduct) {
  std::vector<std::string> hosts = ReachableHosts();
  ASSERT_FALSE(hosts.empty());
  // One host holding every product keeps the run short.
  const std::string reference = hosts.front();
  // After the resize, the item counts, the checks and the expected host count in the summary all
  // cover only the reference host.
  hosts.resize(1);
  std::vector<std::string> uninstall = {"uninstall", "--storage", storage_, "--no-start-delay",
                                        "--hosts", reference};
  // Keys join product and host as "product|host", holding each item count taken before the
  // uninstall.
  std::map<std::string, int> before_items;
  for (const labgen::ProductDef& p : *products_) {
    SaveProject(p, reference);
    uninstall.insert(uninstall.end(), {"--project", p.name});
    for (const std::string& h : hosts) before_items[p.name + "|" + h] = Present(h, p.name);
  }
  const std::vector<std::string> before = Snapshot();
  ASSERT_EQ(Cli(uninstall), kExitOk) << out_ << err_;
  const std::string run = LastRunName();
  // The uninstall must visibly change the lab, otherwise a matching snapshot after the undo would
  // prove nothing.
  ASSERT_NE(Snapshot(), before);

  ASSERT_EQ(Cli({"undo", run}), kExitOk) << out_ << err_;
  EXPECT_THAT(out_, HasSubstr("Undo of run " + run + ": " + std::to_string(hosts.size()) + " host(s), 0 with failures"));
  EXPECT_THAT(out_, ::testing::Not(HasSubstr("FAILED")));
  EXPECT_THAT(out_, ::testing::Not(HasSubstr("REFUSED")));
  for (const labgen::ProductDef& p : *products_) {
    for (const std::string& h : hosts) {
      EXPECT_EQ(Present(h, p.name), before_items[p.name + "|" + h]) << p.name << " on " << h;
    }
  }
  // Whatever still differs from before the uninstall is a line the undo
  // names as expected.
  const std::vector<std::string> diff = platform::lab::DiffSnapshots(before, Snapshot());
  // Each line still differing fails the test, so the undo must bring the lab back to exactly the
  // snapshot taken before the uninstall.
  for (const std::string& d : diff) ADD_FAILURE() << "left different: " << d;
}

TEST_F(UndoCommandTest, LastTakesTheNewestRunAndHostsRestrictIt) {
  const std::vector<std::string> hosts = ReachableHosts();
  ASSERT_GE(hosts.size(), 2u);
  // Two products installed on both hosts.
  std::vector<const labgen::ProductDef*> on_both;
  for (const labgen::ProductDef& p : *products_) {
    // Only products with present items on both of the first two hosts qualify, taken in the order
    // products_ holds them.
    if (Present(hosts[0], p.name) > 0 && Present(hosts[1], p.name) > 0) on_both.push_back(&p);
  }
  ASSERT_GE(on_both.size(), 2u);
  const labgen::ProductDef& first = *on_both[0];
  const labgen::ProductDef& second = *on_both[1];
  // Projects are searched on hosts[0] only, yet each uninstall runs against both hosts through
  // --hosts.
  SaveProject(first, hosts[0]);
  SaveProject(second, hosts[0]);
  const std::string both = hosts[0] + "," + hosts[1];
  const int first_before = Present(hosts[1], first.name);
  const int second_before = Present(hosts[1], second.name);
  ASSERT_GT(first_before, 0);
  ASSERT_GT(second_before, 0);
  ASSERT_EQ(Cli({"uninstall", "--project", first.name, "--storage", storage_, "--no-start-delay", "--hosts", both}),
            kExitOk)
      << out_ << err_;
  const std::string older = LastRunName();
  ASSERT_EQ(Cli({"uninstall", "--project", second.name, "--storage", storage_, "--no-start-delay", "--hosts", both}),
            kExitOk)
      << out_ << err_;
  const std::string newer = LastRunName();
  // Kept so that a failing undo also prints what the second uninstall reported.
  const std::string second_run_output = out_;
  ASSERT_NE(older, newer);

  // --last is the second run; --hosts keeps the other host as it is.
  ASSERT_EQ(Cli({"undo", "--last", "--hosts", hosts[1], "--json"}), kExitOk) << out_ << err_ << second_run_output;
  EXPECT_THAT(out_, HasSubstr("\"host\":\"" + hosts[1] + "\""));
  EXPECT_THAT(out_, ::testing::Not(HasSubstr("\"host\":\"" + hosts[0] + "\"")));
  EXPECT_EQ(Present(hosts[1], second.name), second_before);
  // hosts[0] still lacks the second product after the restricted undo, so it holds fewer of its
  // items than the restored hosts[1].
  EXPECT_LT(Present(hosts[0], second.name), Present(hosts[1], second.name));
  EXPECT_LT(Present(hosts[1], first.name), first_before);  // the older run is not undone

  // The older run by its name; a host it does not hold is an error.
  EXPECT_EQ(Cli({"undo", older, "--hosts", hosts[1] + ",NOSUCHHOST"}), kExitFailed);
  EXPECT_THAT(err_, HasSubstr("has no backup of host NOSUCHHOST"));
  EXPECT_EQ(Present(hosts[1], first.name), first_before);  // the host it holds is undone
  EXPECT_LT(Present(hosts[0], first.name), first_before);

  // Bad usage and a run that is not there.
  EXPECT_EQ(Cli({"undo"}), kExitUsage);
  EXPECT_EQ(Cli({"undo", older, "--last"}), kExitUsage);
  EXPECT_EQ(Cli({"undo", "../etc"}), kExitUsage);
  EXPECT_EQ(Cli({"undo", "20000101-000000-abcd"}), kExitFailed);
}

}  // namespace
}  // namespace quorvane::cli
