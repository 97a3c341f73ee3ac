// quorvane-cli discover, queue and uninstall --queue on labs: the queue file
// shared with the desktop program, the enumeration results kept beside it,
// and an uninstall that takes its hosts from the queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "common/temp_dir.h"
#include "discovery/computer_lists.h"
#include "discovery/machine_queue.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/lab_fixture.h"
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
using namespace discovery;

class CliLab : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.config_dir = dir_.path() / "config";
    folders_.data_dir = dir_.path() / "data";
    folders_.program_dir = dir_.path();
    folders_.shipped_dir = fs::path(QUORVANE_SOURCE_DIR) / "data";
  }
  // PC1 and PC2 in CORP answer; OFF is down.
  void SmallLab() {
    quorvane::testing::LabBuilder lab(lab_dir());
    lab.Network(R"({"local_computer": {"name": "ADMINPC", "dns_domain": "corp.example.com"},
      "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"}],
      "hosts": ["PC1", "PC2", "OFF"]})");
    for (const char* h : {"PC1", "PC2"}) {
      lab.HostJson(h, std::string(R"({"domain": "CORP", "ipv4": ["10.0.0.)") + (h[2] == '1' ? "1" : "2") +
                          R"("], "ipv6": []})");
      lab.Dir(h, "Windows/System32");
      lab.Reg(h, "SOFTWARE.reg",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
              "\"ProductName\"=\"Windows 7 Professional\"\r\n\"CurrentVersion\"=\"6.1\"\r\n\r\n");
    }
    // No address: a ping of it fails at once.
    lab.HostJson("OFF", R"({"online": false, "domain": "CORP", "ipv4": [], "ipv6": []})");
    ASSERT_EQ(Cli({"settings", "set", "PingResponse", "1"}), kExitOk) << err_;
  }
  fs::path lab_dir() const { return dir_.path() / "lab"; }
  fs::path queue_file() const { return MachineQueueFilePath(folders_); }

  int Cli(std::vector<std::string> args) {
    std::ostringstream out, err;
    Io io{out, err};
    io.folders = &folders_;
    args.insert(args.begin(), {"--lab", lab_dir().string()});
    int rc = cli::Run(args, io);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }
  MachineQueue Saved() {
    MachineQueue q;
    EXPECT_TRUE(q.LoadFile(queue_file()));
    return q;
  }
  std::vector<std::string> Snapshot() {
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(lab_dir(), &snap);
    EXPECT_TRUE(s) << s.message();
    return snap.lines;
  }

  quorvane::testing::TempDir dir_;
  ProgramFolders folders_;
  std::string out_, err_;
};

TEST_F(CliLab, QueueActionsShareTheSavedFile) {
  SmallLab();
  ASSERT_EQ(Cli({"queue", "add", "pc1", "\\\\pc2", "--domain", "corp", "--resolve"}), kExitOk) << err_;
  MachineQueue q = Saved();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at(1).machine, "PC2");
  EXPECT_EQ(q.at(1).domain, "CORP");
  EXPECT_EQ(q.at(1).ip_address, "10.0.0.2");

  // The import quirks: commas deleted, blank lines skipped; offline hosts skipped.
  std::ofstream(dir_ / "hosts.csv") << "pc1,\n\n  \noff,,\n";
  ASSERT_EQ(Cli({"queue", "import", (dir_ / "hosts.csv").string(), "--online-only"}), kExitOk) << err_;
  EXPECT_THAT(err_, HasSubstr("1 added, 1 skipped"));
  q = Saved();
  ASSERT_EQ(q.size(), 3u);
  // By default the local computer's domain, or its name when it has none.
  EXPECT_EQ(q.at(2).domain, "ADMINPC");

  // A name no host can have is refused and nothing changes.
  std::ofstream(dir_ / "bad.txt") << "pc1\nbad name\n";
  EXPECT_EQ(Cli({"queue", "import", (dir_ / "bad.txt").string()}), kExitUsage);
  EXPECT_THAT(err_, HasSubstr("host 2: 'BAD NAME'"));
  EXPECT_EQ(Saved().size(), 3u);

  ASSERT_EQ(Cli({"queue", "show", "--json"}), kExitOk);
  EXPECT_THAT(out_, HasSubstr(R"({"Machine":"PC2","Domain":"CORP","IP Address":"10.0.0.2","Image":1})"));

  const std::string copy = (dir_ / "copy.dat").string();
  ASSERT_EQ(Cli({"queue", "save", copy}), kExitOk) << err_;
  ASSERT_EQ(Cli({"queue", "clear"}), kExitOk) << err_;
  EXPECT_TRUE(Saved().empty());
  ASSERT_EQ(Cli({"queue", "load", copy}), kExitOk) << err_;
  EXPECT_EQ(Saved().size(), 3u);

  // A file that is no list is refused by name; the queue stays.
  std::ofstream(dir_ / "other.dat") << "not a list";
  EXPECT_EQ(Cli({"queue", "load", (dir_ / "other.dat").string()}), kExitUsage);
  EXPECT_THAT(err_, HasSubstr("other.dat: Not an LVF file"));
  EXPECT_EQ(Saved().size(), 3u);
}

TEST_F(CliLab, QueueQueryRebuildsTheQueue) {
  SmallLab();
  ASSERT_EQ(Cli({"settings", "set", "EstablishRemoteConnection", "0"}), kExitOk) << err_;
  ASSERT_EQ(Cli({"queue", "add", "PC1", "OFF", "--domain", "CORP"}), kExitOk) << err_;
  ASSERT_EQ(Cli({"queue", "query", "--no-start-delay"}), kExitOk) << err_;
  EXPECT_THAT(err_, HasSubstr("failed to establish remote connection > OFF"));
  EXPECT_THAT(err_, HasSubstr("remote connection check list:"));
  MachineQueue q = Saved();
  ASSERT_EQ(q.size(), 2u);
  for (const HostEntry& h : q.rows()) {
    EXPECT_EQ(h.sub_items, kDetailedSubItems);
    EXPECT_EQ(h.image_index, h.machine == "OFF" ? kQueueImageFailed : kQueueImageAdded) << h.machine;
    EXPECT_EQ(h.product_name, h.machine == "OFF" ? "N/A" : "Windows 7 Professional");
  }
}

TEST_F(CliLab, DiscoverPrintsKeepsAndQueuesWhatItFinds) {
  SmallLab();
  ASSERT_EQ(Cli({"discover", "--resolve", "--json"}), kExitOk) << err_;
  std::vector<std::string> lines = SplitLines(out_);
  std::erase(lines, "");
  ASSERT_EQ(lines.size(), 2u) << out_;  // OFF is not in the browse list
  auto first = ParseJson(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetString("group"), "CORP");
  EXPECT_EQ(first->GetString("method"), "WinInet/IpResolve");
  std::vector<ComputerRow> rows;
  ASSERT_TRUE(LoadComputerList(EnumerationTableFilePath(folders_), 1 << 20, &rows));
  EXPECT_EQ(rows.size(), 4u);  // root, CORP, PC1, PC2
  EXPECT_TRUE(fs::exists(EnumerationTreeFilePath(folders_)));

  // A range given high to low is swapped.
  ASSERT_EQ(Cli({"discover", "--ip-range", "10.0.0.2-10.0.0.1", "--add-to-queue"}), kExitOk) << err_;
  EXPECT_THAT(out_, HasSubstr("PC1                      CORP             10.0.0.1        IpRange\n"));
  EXPECT_THAT(out_, HasSubstr("PC2"));
  MachineQueue q = Saved();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at(0).machine, "PC1");
  EXPECT_EQ(q.at(0).ip_address, "10.0.0.1");

  // The directory knows OFF too; the browse list and the directory agree on
  // NetBIOS names, so each computer is reported once.
  ASSERT_EQ(Cli({"discover", "--winnet", "--directory"}), kExitOk) << err_;
  EXPECT_THAT(out_, HasSubstr("OFF"));
  EXPECT_THAT(err_, HasSubstr("3 computers found"));
}

TEST_F(CliLab, DiscoverRefusesBadAndOversizedRangesBeforeSending) {
  // No lab at all: the refusal comes before the platform is opened.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"discover", "--ip-range", "10.0.0.1-10.0.0.256"}, "'10.0.0.256' is not an IPv4 address"},
      {{"discover", "--ip-range", "10.0.0.0-10.1.0.0"}, "more than the 65536 that MaxIpRangeAddresses allows"},
      {{"discover", "--ip-range", "10.0.0.0-10.0.255.255", "--ip-range", "10.0.128.0-10.1.0.0"},
       "65537 addresses"},
      {{"discover", "--threads", "0"}, "--threads takes a number from 1 to 300"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cli(c.args), kExitUsage) << c.message;
    EXPECT_THAT(err_, HasSubstr(c.message));
  }
  EXPECT_FALSE(fs::exists(lab_dir()));
  // The cap is a setting.
  ASSERT_EQ(Cli({"settings", "set", "MaxIpRangeAddresses", "2"}), kExitOk) << err_;
  EXPECT_EQ(Cli({"discover", "--ip-range", "10.0.0.1-10.0.0.3"}), kExitUsage);
  EXPECT_THAT(err_, HasSubstr("3 addresses, more than the 2"));
}

// A generated lab with a product on every host: a project searched on one
// host is removed from exactly the hosts of the queue.
TEST_F(CliLab, UninstallQueueWorksOnTheQueuedHostsOnly) {
  labgen::LabOptions o;
  o.hosts = 8;
  o.seed = 7;
  o.scale = labgen::LabScale::kSmall;
  ASSERT_TRUE(labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &o.products));
  std::erase_if(o.products, [](const labgen::ProductDef& p) { return p.name != "Contoso Backup Agent"; });
  ASSERT_EQ(o.products.size(), 1u);
  o.products[0].hosts_percent = 100;
  ASSERT_TRUE(labgen::CreateLab(lab_dir(), o));
  ASSERT_EQ(Cli({"settings", "set", "PingResponse", "1"}), kExitOk) << err_;
  std::vector<std::string> hosts;
  for (const auto& e : fs::directory_iterator(lab_dir() / "hosts")) {
    JsonValue host;
    if (!LoadJsonFile(e.path() / "host.json", &host)) continue;
    const JsonValue* services = host.Find("services");
    if (host.GetBool("online", true) && !host.Find("refuse") && !(services && services->Find("RemoteRegistry")))
      hosts.push_back(e.path().filename().string());
  }
  std::sort(hosts.begin(), hosts.end());
  auto left = [&](const std::string& host) {
    std::vector<labgen::AuditEntry> entries;
    EXPECT_TRUE(labgen::AuditLab(lab_dir(), {host, "Contoso Backup Agent"}, &entries));
    size_t n = 0;
    for (const auto& e : entries)
      for (const auto& item : e.items) n += item.state == labgen::ItemState::kPresent;
    return n;
  };
  // Hosts the product could be installed on.
  std::erase_if(hosts, [&](const std::string& h) { return left(h) == 0; });
  ASSERT_GE(hosts.size(), 2u);
  const std::string storage = (dir_ / "projects").string();
  ASSERT_EQ(Cli({"search", "--host", hosts[0], "--criteria", "Contoso Backup Agent", "--criteria", "Contoso",
                 "--save-as", "Contoso", "--storage", storage, "--no-start-delay"}),
            kExitOk)
      << err_;

  const size_t untouched_before = left(hosts[1]);
  ASSERT_GT(untouched_before, 0u);

  // Refusals change nothing: no queue, an empty queue, a row that is no host.
  const std::vector<std::string> before = Snapshot();
  const std::vector<std::string> run = {"uninstall", "--project", "Contoso", "--queue", "--storage", storage,
                                        "--no-start-delay"};
  EXPECT_EQ(Cli(run), kExitUsage);
  EXPECT_THAT(err_, HasSubstr("there is no saved machine queue"));
  ASSERT_EQ(Cli({"queue", "clear"}), kExitOk);
  EXPECT_EQ(Cli(run), kExitUsage);
  EXPECT_THAT(err_, HasSubstr("the machine queue is empty"));
  MachineQueue bad;
  bad.Append(MakeHost(hosts[0], "CORP", ""));
  bad.Append(MakeHost("..\\C$", "CORP", ""));
  ASSERT_TRUE(bad.SaveFile(queue_file()));
  EXPECT_EQ(Cli(run), kExitUsage);
  EXPECT_THAT(err_, HasSubstr("machine queue row 2"));
  std::vector<std::string> combined = run;
  combined.insert(combined.end(), {"--hosts", hosts[0]});
  EXPECT_EQ(Cli(combined), kExitUsage);
  EXPECT_EQ(Snapshot(), before);

  // The reference host twice in the queue is worked on once.
  ASSERT_EQ(Cli({"queue", "clear"}), kExitOk);
  ASSERT_EQ(Cli({"queue", "add", hosts[0], hosts[0], "--domain", "CORP"}), kExitOk) << err_;
  ASSERT_EQ(Cli(run), kExitOk) << out_ << err_;
  EXPECT_THAT(out_, HasSubstr("Processing 1 of 1"));
  EXPECT_LT(left(hosts[0]), untouched_before);
  EXPECT_EQ(left(hosts[1]), untouched_before);  // not queued: untouched
}

}  // namespace
}  // namespace quorvane::cli
