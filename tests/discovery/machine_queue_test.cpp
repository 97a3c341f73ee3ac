/*
 * Tests the machine queue: its LVF bytes, rows read from files, and saving and loading under the
 * data folder. It also covers sorting, picking and removing rows by index, and reading host names
 * from imported text. The queue is then filled from names and from IPv4 ranges on a small lab
 * wrapped in an instrumented platform, which shows that refused ranges send no echo. IpRangeWalk
 * runs probes on its own threads into a mutex-guarded recorder. The checks are that rows arrive in
 * address order, that the end is reported once, and that a stop request drops pending probes.
 */
#include "discovery/machine_queue.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"
#include "discovery/ip_range.h"
#include "platform/lab_fixture.h"
#include "platform/platform.h"
#include "remote/connection_test_lab.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::discovery {
namespace {

using testing::LabBuilder;
using testing::TempDir;

// Machine names in row order, so a whole queue can be compared in one assertion.
std::vector<std::string> Machines(const MachineQueue& q) {
  std::vector<std::string> out;
  for (const HostEntry& h : q.rows()) out.push_back(h.machine);
  return out;
}

// A row with every detail column set, as a query fills it. Its domain, address and six details are
// the eight cells the byte test decodes.
HostEntry Detailed(std::string machine, int32_t image) {
  HostEntry h = MakeHost(std::move(machine), "CORP", "10.0.0.1", image);
  h.SetColumn(kColProductName, "Windows 7 Professional");
  h.SetColumn(kColCurrentVersion, "6.1");
  h.SetColumn(kColBuildNumber, "7601");
  h.SetColumn(kColServicePack, "Service Pack 1");
  h.SetColumn(kColOsBits, "x64");
  h.SetColumn(kColUser, "jdoe");
  return h;
}

// Encodes the queue's rows as UTF-8 LVF. A failed encode is recorded as a test failure.
std::string Bytes(const MachineQueue& q) {
  std::string bytes;
  EXPECT_TRUE(EncodeLvf(q.ToLvfRows(), &bytes, ProjectEncoding::kUtf8));
  return bytes;
}

TEST(MachineQueue, LvfBytesOfEmptyPlainAndDetailedQueues) {
  MachineQueue q;
  // An empty queue encodes to the five-byte prefix alone.
  EXPECT_EQ(Bytes(q), std::string("LVF\0\0", 5));

  q.Append(MakeHost("PC1", "CORP", ""));
  // One row: 2 sub-items, image 1, "PC1", "CORP", "".
  EXPECT_EQ(Bytes(q), std::string("LVF\x01\x00"
                                  "\x02\x00\x01\x00\x00\x00"
                                  "\x03\x00PC1\x04\x00" "CORP\x00\x00",
                                  5 + 6 + 5 + 6 + 2));

  q.Clear();
  // After Clear the detailed row is the only row. Its leading bytes after the prefix are compared
  // directly, and its cells are then checked by decoding.
  q.Append(Detailed("PC2", kQueueImageFailed));
  const std::string bytes = Bytes(q);
  EXPECT_EQ(bytes.substr(5, 6), std::string("\x08\x00\x03\x00\x00\x00", 6));
  std::vector<LvfRow> rows;
  // Decoding yields the machine apart from the cells, so the eight cells start with the domain.
  ASSERT_TRUE(DecodeLvf(bytes, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"CORP", "10.0.0.1", "Windows 7 Professional",
                                                     "6.1", "7601", "Service Pack 1", "x64", "jdoe"}));
}

TEST(MachineQueue, RowsFromFilesKeepTheirCellCount) {
  // A file may hold rows with no sub-items, or more than the queue shows.
  const std::vector<LvfRow> rows = {{1, "BARE", {}},
                                    {1, "ONE", {"WORKGROUP"}},
                                    {3, "WIDE", {"D", "IP", "P", "V", "B", "S", "x86", "U", "extra"}}};
  MachineQueue q;
  // Each file row fills only the columns it has cells for. A bare row leaves every column empty,
  // and cells past the queue's columns are still kept.
  q.SetFromLvfRows(rows);
  EXPECT_EQ(q.at(1).domain, "WORKGROUP");
  EXPECT_EQ(q.at(2).user, "U");
  // The image index comes from the file row as it is.
  EXPECT_EQ(q.at(2).image_index, kQueueImageFailed);
  // Writing back gives the same rows, so rows with no cells and rows with extra cells keep their
  // counts through a round trip.
  EXPECT_EQ(q.ToLvfRows(), rows);
}

TEST(MachineQueue, SaveAndLoadThroughTheSavedFilesFolder) {
  TempDir dir;
  ProgramFolders folders;
  folders.data_dir = dir.path();
  const auto file = MachineQueueFilePath(folders);
  // The queue file is MachineQueue.dat in a Saved Files folder under the data folder.
  EXPECT_EQ(file, dir.path() / "Saved Files" / "MachineQueue.dat");

  MachineQueue q;
  q.Append(MakeHost("PC1", "CORP", "10.0.0.1"));
  q.Append(MakeHost("PC1", "CORP", "10.0.0.1"));  // no duplicate check
  q.Append(Detailed("PC2", kQueueImageAdded));
  ASSERT_TRUE(q.SaveFile(file));  // creates "Saved Files"

  MachineQueue back;
  back.Append(MakeHost("OLD", "X", ""));
  // Loading replaces the rows, so the OLD row is gone and the two equal PC1 rows come back as two.
  ASSERT_TRUE(back.LoadFile(file));
  EXPECT_EQ(back.rows(), q.rows());

  // An empty list loads as an empty queue.
  ASSERT_TRUE(MachineQueue().SaveFile(file));
  // Loading a saved empty list clears the rows that were there before.
  ASSERT_TRUE(back.LoadFile(file));
  EXPECT_TRUE(back.empty());
}

TEST(MachineQueue, BadFilesAreRefusedAndTheQueueKeepsItsRows) {
  TempDir dir;
  // A file that does not start with the LVF prefix.
  std::ofstream(dir / "notlvf.dat", std::ios::binary) << "XYZ\x01\x00";
  // A file cut short after its first bytes.
  std::ofstream(dir / "short.dat", std::ios::binary) << std::string("LVF\x02\x00\x02\x00", 7);
  std::filesystem::create_directory(dir / "folder.dat");
  MachineQueue q;
  q.Append(MakeHost("KEEP", "CORP", ""));
  // Four failures: wrong prefix, short content, a directory, and a path that does not exist.
  for (const char* name : {"notlvf.dat", "short.dat", "folder.dat", "missing.dat"}) {
    Status s = q.LoadFile(dir / name);
    ASSERT_FALSE(s) << name;
    // Each message starts with the file name and a colon. The queue still holds only KEEP, so a
    // failed load leaves the rows untouched.
    EXPECT_EQ(s.message().rfind(std::string(name) + ":", 0), 0u) << s.message();
    EXPECT_EQ(Machines(q), std::vector<std::string>{"KEEP"}) << name;
  }
}

TEST(MachineQueue, SortTogglesOnTheSameColumnIgnoringCase) {
  MachineQueue q;
  q.Append(MakeHost("pc2", "b", ""));
  q.Append(MakeHost("PC1", "A", ""));
  q.Append(MakeHost("pc3", "a", ""));
  q.SortByColumn(kColMachine);  // "Machine" is already the sort column: descending
  EXPECT_EQ(Machines(q), (std::vector<std::string>{"pc3", "pc2", "PC1"}));
  // A second sort on the same column turns back to ascending. Case is ignored, so PC1 comes before
  // pc2.
  q.SortByColumn(kColMachine);
  EXPECT_EQ(Machines(q), (std::vector<std::string>{"PC1", "pc2", "pc3"}));
  q.SortByColumn(kColDomain);  // another column: ascending, equal keys keep their order
  // Domains "A" and "a" compare equal, so PC1 and pc3 keep their earlier order ahead of pc2 in
  // "b".
  EXPECT_EQ(Machines(q), (std::vector<std::string>{"PC1", "pc3", "pc2"}));
  EXPECT_TRUE(q.sort_ascending());
}

TEST(MachineQueue, RemoveAndSelectRowsByIndex) {
  MachineQueue q;
  for (const char* m : {"A", "B", "C", "D"}) q.Append(MakeHost(m, "X", ""));
  // The duplicate 1 and the out-of-range 9 are dropped and the rest come out in row order, so {3,
  // 1, 1, 9} gives B then D.
  std::vector<HostEntry> picked = q.RowsAt({3, 1, 1, 9});
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].machine, "B");
  EXPECT_EQ(picked[1].machine, "D");
  // Index 7 is ignored and 2 is removed once, so removing rows 0 and 2 leaves B and D.
  q.RemoveRows({2, 0, 2, 7});
  EXPECT_EQ(Machines(q), (std::vector<std::string>{"B", "D"}));
}

TEST(MachineQueue, HostTextQuirks) {
  // Blank lines are skipped, commas deleted, blanks around a name kept, and a
  // CSV line contributes its cells run together.
  EXPECT_EQ(HostNamesFromText("pc1\r\n\r\n  \npc2,\npc3,10.0.0.3\n pc4 \n,,,\n"),
            (std::vector<std::string>{"PC1", "PC2", "PC310.0.0.3", " PC4 "}));
  // Empty text gives no names.
  EXPECT_TRUE(HostNamesFromText("").empty());
}

TEST(MachineQueue, ImportFileIsBoundedAndRegular) {
  TempDir dir;
  // A UTF-8 byte order mark and CRLF line ends. Neither reaches the names read back.
  std::ofstream(dir / "hosts.csv", std::ios::binary) << "\xEF\xBB\xBFpc1,\r\npc2,,\r\n";
  std::string text;
  ASSERT_TRUE(ReadHostImportFile(dir / "hosts.csv", 1024, &text));
  EXPECT_EQ(HostNamesFromText(text), (std::vector<std::string>{"PC1", "PC2"}));

  // The same file is refused under a limit of 10, and the message names the MaxInputFileSizeKB
  // setting.
  Status s = ReadHostImportFile(dir / "hosts.csv", 10, &text);
  ASSERT_FALSE(s);
  EXPECT_NE(s.message().find("MaxInputFileSizeKB"), std::string::npos) << s.message();
  // A directory and a missing file are both refused.
  EXPECT_FALSE(ReadHostImportFile(dir.path(), 1024, &text));
  EXPECT_FALSE(ReadHostImportFile(dir / "none.txt", 1024, &text));
}

// PC1 answers pings, PC2 is down; both have addresses.
class QueueLab : public ::testing::Test {
 protected:
  // Each test gets PC1 online at .11 and PC2 offline at .12. The instrumented wrapper lets a test
  // read back which addresses were echoed.
  void SetUp() override {
    LabBuilder lab(dir_.path());
    testing::WriteNetwork(lab, {"PC1", "PC2"});
    testing::WriteHost(lab, "PC1", R"({"ipv4": ["10.0.0.11"], "ipv6": []})");
    testing::WriteHost(lab, "PC2", R"({"online": false, "ipv4": ["10.0.0.12"], "ipv6": []})");
    platform_ = lab.Open();
    ASSERT_TRUE(platform_);
    // counting_ refers to *platform_. Being declared after it, counting_ is destroyed first.
    counting_ = std::make_unique<testing::InstrumentedPlatform>(*platform_);
  }
  TempDir dir_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  std::unique_ptr<testing::InstrumentedPlatform> counting_;
  platform::CallContext ctx_;
};

TEST_F(QueueLab, AddNamesResolvesAndSkipsOfflineHosts) {
  MachineQueue q;
  q.Append(MakeHost("OLD", "X", ""));
  AddHostsOptions opt;
  opt.domain = "CORP";
  opt.resolve_address = true;
  opt.only_online = true;
  opt.ping_timeout_ms = 10;
  AddHostsOutcome outcome;
  std::vector<std::string> statuses;
  // pc1 appears twice and both rows are added, since nothing checks for duplicates. Offline pc2 is
  // skipped, giving added 2 and skipped_offline 1, after the existing OLD row.
  ASSERT_TRUE(AddHostNames(*counting_, ctx_, HostNamesFromText("pc1\npc2\npc1\n"), opt, &q, &outcome,
                           [&](const std::string& s) { statuses.push_back(s); }));
  EXPECT_EQ(Machines(q), (std::vector<std::string>{"OLD", "PC1", "PC1"}));
  EXPECT_EQ(q.at(1).ip_address, "10.0.0.11");
  EXPECT_EQ(q.at(1).domain, "CORP");
  // Added rows carry only the plain sub-items; the detail columns come from a query.
  EXPECT_EQ(q.at(1).sub_items, kPlainSubItems);
  EXPECT_EQ(outcome.added, 2);
  EXPECT_EQ(outcome.skipped_offline, 1);
  EXPECT_EQ(statuses.front(), "Processing Host: PC1");
  EXPECT_EQ(statuses.back(), "Operation Completed Successfully");

  // Without resolving, the address stays empty; emptying first drops OLD.
  opt.resolve_address = opt.only_online = false;
  opt.empty_queue_first = true;
  // empty_queue_first removes every earlier row before the new names go in.
  ASSERT_TRUE(AddHostNames(*counting_, ctx_, {"PC2"}, opt, &q));
  EXPECT_EQ(Machines(q), std::vector<std::string>{"PC2"});
  EXPECT_EQ(q.at(0).ip_address, "");
}

TEST_F(QueueLab, MissingFieldsChangeNothing) {
  MachineQueue q;
  q.Append(MakeHost("KEEP", "X", ""));
  AddHostsOptions opt;
  opt.empty_queue_first = true;
  // Without a domain the call fails with this message. The queue is not emptied even though
  // empty_queue_first is set.
  EXPECT_EQ(AddHostNames(*counting_, ctx_, {"PC1"}, opt, &q).message(), "Please fill required fields!");
  opt.domain = "CORP";
  // Names that are only blanks are refused as well.
  EXPECT_FALSE(AddHostNames(*counting_, ctx_, {"  ", ""}, opt, &q));
  EXPECT_EQ(Machines(q), std::vector<std::string>{"KEEP"});
}

TEST_F(QueueLab, IpRangeWalksWithCarryAndResolvesNames) {
  MachineQueue q;
  AddIpRangeOptions opt;
  // With default options each address is also the machine name, and the domain column gets
  // "DOMAIN".
  ASSERT_TRUE(AddIpRange(*counting_, ctx_, "10.0.0.254", "10.0.1.1", opt, &q));
  EXPECT_EQ(Machines(q), (std::vector<std::string>{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}));
  EXPECT_EQ(q.at(0).domain, "DOMAIN");
  EXPECT_EQ(q.at(0).ip_address, "10.0.0.254");

  q.Clear();
  opt.domain = "CORP";
  opt.resolve_names = true;
  // With resolve_names, .11 becomes a name starting with PC1, compared without case. .12 and .13
  // each stay as rows, so the count is 3.
  ASSERT_TRUE(AddIpRange(*counting_, ctx_, "10.0.0.11", "10.0.0.13", opt, &q));
  ASSERT_EQ(q.size(), 3u);
  EXPECT_TRUE(StartsWithNoCase(q.at(0).machine, "PC1")) << q.at(0).machine;
  EXPECT_EQ(q.at(0).ip_address, "10.0.0.11");
  EXPECT_EQ(q.at(2).machine, "10.0.0.13");  // nobody has it: the address stays

  q.Clear();
  opt.resolve_names = false;
  opt.only_online = true;
  opt.ping_timeout_ms = 10;
  AddHostsOutcome outcome;
  // Offline PC2 at .12 fails the ping, so only .11 is added and one address counts as skipped.
  ASSERT_TRUE(AddIpRange(*counting_, ctx_, "10.0.0.11", "10.0.0.12", opt, &q, &outcome));
  EXPECT_EQ(Machines(q), std::vector<std::string>{"10.0.0.11"});
  EXPECT_EQ(outcome.skipped_offline, 1);
}

TEST_F(QueueLab, BadRangesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* from;
    const char* to;
    const char* message_part;
  };
  // An empty start, bounds given high to low, a malformed end, and a range over the cap. Each is
  // refused with its own message.
  const Case cases[] = {
      {"", "10.0.0.1", "Not a valid Range!"},
      {"10.0.0.9", "10.0.0.1", "greater than the last"},
      {"10.0.0.1", "10.0.0.x", "'10.0.0.x'"},
      {"10.0.0.0", "10.1.0.0", "MaxIpRangeAddresses"},
  };
  MachineQueue q;
  q.Append(MakeHost("KEEP", "X", ""));
  AddIpRangeOptions opt;
  opt.only_online = true;
  opt.empty_queue_first = true;
  for (const Case& c : cases) {
    Status s = AddIpRange(*counting_, ctx_, c.from, c.to, opt, &q);
    ASSERT_FALSE(s) << c.from << "-" << c.to;
    EXPECT_NE(s.message().find(c.message_part), std::string::npos) << s.message();
  }
  EXPECT_EQ(Machines(q), std::vector<std::string>{"KEEP"});
  // The refusals came before any echo and before the queue was emptied.
  EXPECT_TRUE(counting_->EchoedAddresses().empty());

  // Exactly at the cap is allowed; one address is one row.
  opt.only_online = false;
  // A cap of 1 with a one-address range is exactly at the cap.
  opt.max_addresses = 1;
  ASSERT_TRUE(AddIpRange(*counting_, ctx_, "10.0.0.5", "10.0.0.5", opt, &q));
  EXPECT_EQ(Machines(q), std::vector<std::string>{"10.0.0.5"});
}

// What a walk hands over, from its own threads.
class WalkRecorder : public IpRangeWalkSink {
 public:
  void StatusText(const std::string&) override {}
  // Called from the walk's threads, so every change to rows is made under the mutex.
  void Row(const HostEntry& row) override {
    std::lock_guard<std::mutex> lock(mu);
    rows.push_back(row.machine + "|" + row.domain + "|" + row.ip_address);
  }
  // Also taken under the lock. The count shows Ended is called once per walk.
  void Ended(const IpRangeWalkOutcome& o) override {
    std::lock_guard<std::mutex> lock(mu);
    outcome = o;
    ++ended;
  }
  std::mutex mu;
  std::vector<std::string> rows;
  IpRangeWalkOutcome outcome;
  int ended = 0;
};

TEST_F(QueueLab, WalkOnItsOwnThreadsHandsRowsOverInAddressOrder) {
  IpRangeProbeOptions opt;
  opt.only_online = true;
  opt.ping_timeout_ms = 10;
  WalkRecorder rec;
  IpRangeWalk walk(*counting_);
  // With no walk started there is nothing to stop, so RequestStop returns false.
  EXPECT_FALSE(walk.RequestStop());
  // Offline PC2 and the unused addresses are skipped; the rest stays in
  // order although four addresses are probed at once.
  ASSERT_TRUE(walk.Start({0x0A00000A, 0x0A00000E}, opt, 4, &rec));
  walk.Wait();
  EXPECT_EQ(rec.rows, std::vector<std::string>{"10.0.0.11|DOMAIN|10.0.0.11"});
  EXPECT_EQ(rec.ended, 1);
  // One added plus four skipped covers all five addresses of the range.
  EXPECT_EQ(rec.outcome.added, 1);
  EXPECT_EQ(rec.outcome.skipped_offline, 4);
  EXPECT_FALSE(rec.outcome.stopped);

  rec.rows.clear();
  opt.only_online = false;
  opt.resolve_names = true;
  opt.domain = "CORP";
  // After Wait the same walk object starts again. The rows keep each address as the machine and
  // take the given domain, across the carry into the next third octet.
  ASSERT_TRUE(walk.Start({0x0A0000FE, 0x0A000101}, opt, 3, &rec));
  walk.Wait();
  EXPECT_EQ(rec.rows, (std::vector<std::string>{"10.0.0.254|CORP|10.0.0.254", "10.0.0.255|CORP|10.0.0.255",
                                                "10.0.1.0|CORP|10.0.1.0", "10.0.1.1|CORP|10.0.1.1"}));
}

TEST(IpRangeWalk, StopEndsPingsAtOnceAndHandsOverNothingMore) {
  TempDir dir;
  LabBuilder lab(dir.path());
  testing::WriteNetwork(lab, {"SLOW"});
  // A latency far beyond the test's length keeps the probe of .20 pending until the stop.
  testing::WriteHost(lab, "SLOW", R"({"latency_ms": 600000, "ipv4": ["10.0.0.20"], "ipv6": []})");
  auto platform = lab.Open();
  IpRangeProbeOptions opt;
  opt.only_online = true;
  opt.ping_timeout_ms = 10;
  WalkRecorder rec;
  IpRangeWalk walk(*platform);
  // Three probes at once over .19 to .21.
  ASSERT_TRUE(walk.Start({0x0A000013, 0x0A000015}, opt, 3, &rec));
  EXPECT_FALSE(walk.Start({0x0A000013, 0x0A000013}, opt, 1, &rec));  // one walk at a time
  // Gives the probes time to start before the stop request.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // While a walk runs, RequestStop returns true.
  EXPECT_TRUE(walk.RequestStop());
  walk.Wait();
  EXPECT_FALSE(walk.running());
  EXPECT_TRUE(rec.rows.empty());  // .21 waits behind the stopped .20
  EXPECT_EQ(rec.ended, 1);
  EXPECT_TRUE(rec.outcome.stopped);
}

}  // namespace
}  // namespace quorvane::discovery
