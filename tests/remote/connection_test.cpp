// Ping, name lookups, the channel probes and the local administrator check,
// each against a tiny lab.
#include "remote/connection.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "connection_test_lab.h"
#include "support/file_util.h"
#include "support/log.h"

namespace quorvane {
namespace {

using testing::InstrumentedPlatform;
using testing::WriteHost;
using testing::WriteNetwork;

// Each test writes its hosts and network.json into the temporary lab before calling Open. dir_
// precedes lab_ because lab_ is built from dir_.path(). lab_platform_ precedes platform_ because
// platform_ holds a reference to *lab_platform_, and members are destroyed in reverse order, so
// platform_ goes first.
class ConnectionTest : public ::testing::Test {
 protected:
  void Open() {
    lab_platform_ = lab_.Open();
    ASSERT_TRUE(lab_platform_);
    // The wrapper records echo requests so that tests can check which addresses were pinged.
    platform_ = std::make_unique<InstrumentedPlatform>(*lab_platform_);
  }

  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  std::unique_ptr<platform::lab::LabPlatform> lab_platform_;
  std::unique_ptr<InstrumentedPlatform> platform_;
  // This context is default-constructed; the cancellation test builds its own context from a stop
  // token instead.
  platform::CallContext ctx_;
};

// --- Ping ------------------------------------------------------------------

struct PingCase {
  const char* name;
  const char* host_json;
  bool answered;
  uint32_t round_trip;
  const char* error_text;
  // Repeats here are retries of the same address.
  std::vector<std::string> echoed;  // addresses in the order they were asked
};

TEST_F(ConnectionTest, PingCases) {
  // Traces: V4 is answered on the first IPv4 request, after 7 ms, with one echo. V6ONLY fails four
  // IPv4 requests, then is answered by IPv6, yet the error keeps the last failure text. SILENT has
  // no IPv6 address, so only four requests go out. OFFLINE sends four requests to each address,
  // eight in total. UNREACH sends one request per address.
  const std::vector<PingCase> cases = {
      {"V4", R"({"ipv4": ["10.0.0.1"], "ipv6": ["fd00::1"], "round_trip_ms": 7})", true, 7, "",
       {"10.0.0.1"}},
      {"V6ONLY", R"({"ipv4": ["10.0.0.2"], "ipv6": ["fd00::2"], "round_trip_ms": 4,
                     "ping": {"ipv4": false, "ipv6": true}})",
       true, 4, "Request timed out.",
       {"10.0.0.2", "10.0.0.2", "10.0.0.2", "10.0.0.2", "fd00::2"}},
      {"SILENT", R"({"ipv4": ["10.0.0.3"], "ping": {"ipv4": false, "ipv6": false}})", false, 0,
       "Request timed out.", {"10.0.0.3", "10.0.0.3", "10.0.0.3", "10.0.0.3"}},
      {"OFFLINE", R"({"online": false, "ipv4": ["10.0.0.4"], "ipv6": ["fd00::4"]})", false, 0,
       "Request timed out.",
       {"10.0.0.4", "10.0.0.4", "10.0.0.4", "10.0.0.4", "fd00::4", "fd00::4", "fd00::4", "fd00::4"}},
      // A negative reply gives the address up at once.
      {"UNREACH", R"({"ipv4": ["10.0.0.5"], "ipv6": ["fd00::5"], "ping_reply_status": 11003})",
       false, 0, "Destination host unreachable.", {"10.0.0.5", "fd00::5"}},
  };
  std::vector<std::string> names;
  for (const PingCase& c : cases) {
    WriteHost(lab_, c.name, c.host_json);
    names.push_back(c.name);
  }
  WriteNetwork(lab_, names);
  Open();

  for (const PingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh wrapper for each case means EchoedAddresses holds only that case's requests.
    InstrumentedPlatform counting(*lab_platform_);
    // The 12345 sentinel shows that round_trip is left untouched when the host does not answer.
    uint32_t round_trip = 12345;
    std::string error;
    EXPECT_EQ(PingHost(counting, ctx_, c.name, 5, &round_trip, &error), c.answered);
    EXPECT_EQ(round_trip, c.answered ? c.round_trip : 12345u);
    EXPECT_EQ(error, c.error_text);
    EXPECT_EQ(counting.EchoedAddresses(), c.echoed);
  }
}

TEST_F(ConnectionTest, PingOfAnUnknownNameFailsWithTheResolverMessage) {
  WriteNetwork(lab_, {});
  Open();
  std::string error = "earlier";
  // A null round-trip pointer is accepted. The resolver failure overwrites the earlier error text,
  // and no echo is ever sent.
  EXPECT_FALSE(PingHost(*platform_, ctx_, "NOSUCHHOST", 5, nullptr, &error));
  EXPECT_EQ(error, "No such host is known.");
  EXPECT_TRUE(platform_->EchoedAddresses().empty());
}

TEST_F(ConnectionTest, PingStopsAtOnceWhenCancelled) {
  WriteHost(lab_, "SILENT", R"({"ipv4": ["10.0.0.3"], "ipv6": ["fd00::3"],
                                "ping": {"ipv4": false, "ipv6": false}})");
  WriteNetwork(lab_, {"SILENT"});
  Open();
  std::stop_source stop;
  platform::CallContext ctx(stop.get_token());
  // The stopper thread requests a stop 50 ms into the first request. The jthread joins it when the
  // test scope ends.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  std::string error;
  // Eight requests of a minute each would follow without cancellation.
  EXPECT_FALSE(PingHost(*platform_, ctx, "SILENT", 60000, nullptr, &error));
  // Exactly one echo was sent, so PingHost returned on cancellation instead of moving on to the
  // next request.
  EXPECT_EQ(platform_->EchoedAddresses().size(), 1u);
  EXPECT_EQ(error, "The operation was canceled by the user.");
}

// --- Name lookups -----------------------------------------------------------

TEST_F(ConnectionTest, NameLookupsBothWays) {
  WriteHost(lab_, "PC01", R"({"ipv4": ["10.0.0.11", "10.0.0.12"], "ipv6": ["fd00::11"],
                              "domain": "CORP"})");
  WriteHost(lab_, "V6HOST", R"({"ipv6": ["fd00::12"]})");
  WriteHost(lab_, "WG", R"({"ipv4": ["10.0.0.13"], "domain": "WORKGROUP"})");
  WriteNetwork(lab_, {"PC01", "V6HOST", "WG"});
  Open();

  std::string address = "unchanged";
  // Names match regardless of case, and the first IPv4 address of the two is chosen.
  EXPECT_TRUE(ResolveHostAddress(*platform_, ctx_, "pc01", &address));
  EXPECT_EQ(address, "10.0.0.11");
  // An IPv4 literal is returned as it was given.
  EXPECT_TRUE(ResolveHostAddress(*platform_, ctx_, "10.0.0.13", &address));
  EXPECT_EQ(address, "10.0.0.13");
  address = "unchanged";
  // A host with only IPv6 addresses fails. Neither failure writes to address, so the "unchanged"
  // sentinel survives.
  EXPECT_FALSE(ResolveHostAddress(*platform_, ctx_, "V6HOST", &address));
  EXPECT_FALSE(ResolveHostAddress(*platform_, ctx_, "NOSUCHHOST", &address));
  EXPECT_EQ(address, "unchanged");

  // A domain host's name is lowercased and joined with its domain's dns_name, taken from the
  // network.json written by WriteNetwork. A WORKGROUP host comes back as its bare name.
  EXPECT_EQ(ResolveHostName(*platform_, ctx_, "10.0.0.12"), "pc01.corp.example.com");
  EXPECT_EQ(ResolveHostName(*platform_, ctx_, "10.0.0.13"), "WG");
  // The list covers an unknown address, two malformed IPv4 strings, an IPv6 address, an empty
  // string and a host name; each yields an empty result.
  for (const char* bad : {"10.0.0.99", "10.0.0", "10.0.0.256", "fd00::11", "", "PC01"}) {
    EXPECT_EQ(ResolveHostName(*platform_, ctx_, bad), "") << bad;
  }
}

// --- Local host -------------------------------------------------------------

TEST(LocalHost, UncPrefixAndLocalNames) {
  // One or two leading backslashes are normalised to exactly two. An empty name becomes just the
  // prefix.
  EXPECT_EQ(EnsureUncPrefix("PC01"), "\\\\PC01");
  EXPECT_EQ(EnsureUncPrefix("\\PC01"), "\\\\PC01");
  EXPECT_EQ(EnsureUncPrefix("\\\\PC01"), "\\\\PC01");
  EXPECT_EQ(EnsureUncPrefix(""), "\\\\");

  // Matching ignores case and leading backslashes, and an empty or bare-prefix name counts as
  // local. A longer or shorter name, a fully qualified name, or a loopback address does not count.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"", true},         {"\\\\", true},     {"ADMINPC", true},
      {"adminpc", true},  {"\\AdminPC", true}, {"\\\\ADMINPC", true},
      {"ADMINPC2", false}, {"ADMIN", false},   {"adminpc.corp.example.com", false},
      {"PC01", false},    {"127.0.0.1", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(IsLocalHost(host, "ADMINPC"), local) << host;
}

// --- Channel probes -----------------------------------------------------------

TEST_F(ConnectionTest, FileSystemProbeTriesTheThreeFoldersInOrder) {
  // HostJson and Dir are used directly, rather than WriteHost, so these hosts lack the default
  // Windows\System32 folder.
  lab_.HostJson("WINONLY", R"({"ipv4": ["10.0.0.1"]})");
  lab_.Dir("WINONLY", "Windows");
  lab_.HostJson("SYS32ONLY", R"({"ipv4": ["10.0.0.2"]})");
  lab_.Dir("SYS32ONLY", "Windows/System32");
  lab_.File("SYS32ONLY", "Program Files", "a file, not a folder");
  lab_.HostJson("EMPTY", R"({"ipv4": ["10.0.0.3"]})");
  // A file standing where a probed folder should be does not count as that folder.
  lab_.File("EMPTY", "Windows", "a file, not a folder");
  WriteNetwork(lab_, {"WINONLY", "SYS32ONLY", "EMPTY"});
  Open();

  win::Error error = 12345;
  EXPECT_TRUE(CheckFileSystemAccess(*platform_, ctx_, "WINONLY", &error));
  // On success the 12345 sentinel is replaced with ERROR_SUCCESS.
  EXPECT_EQ(error, win::ERROR_SUCCESS);
  // The probe accepts host names both with and without the UNC prefix.
  EXPECT_TRUE(CheckFileSystemAccess(*platform_, ctx_, "\\\\SYS32ONLY", &error));
  EXPECT_FALSE(CheckFileSystemAccess(*platform_, ctx_, "EMPTY", &error));
  EXPECT_TRUE(error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND) << error;
}

TEST_F(ConnectionTest, ProbesOfRefusingAndOfflineHostsGiveTheirCodes) {
  WriteHost(lab_, "REFUSE", R"({"ipv4": ["10.0.0.5"], "refuse": ["share", "registry", "scm"]})");
  WriteHost(lab_, "OFF", R"({"online": false, "ipv4": ["10.0.0.6"]})");
  WriteHost(lab_, "GOOD", R"({"ipv4": ["10.0.0.7"]})");
  WriteNetwork(lab_, {"REFUSE", "OFF", "GOOD"});
  Open();

  struct Case {
    const char* host;
    win::Error share, registry, scm;
  };
  // The offline host gives different codes depending on the channel: ERROR_BAD_NETPATH for the
  // share and registry probes, but RPC_S_SERVER_UNAVAILABLE for the service manager.
  for (const Case& c : {Case{"REFUSE", win::ERROR_ACCESS_DENIED, win::ERROR_ACCESS_DENIED,
                             win::ERROR_ACCESS_DENIED},
                        Case{"OFF", win::ERROR_BAD_NETPATH, win::ERROR_BAD_NETPATH,
                             win::RPC_S_SERVER_UNAVAILABLE},
                        Case{"GOOD", 0, 0, 0}}) {
    SCOPED_TRACE(c.host);
    win::Error e = 12345;
    EXPECT_EQ(CheckFileSystemAccess(*platform_, ctx_, c.host, &e), c.share == 0);
    EXPECT_EQ(e, c.share);
    if (c.share != 0) {
      // A failed share probe also leaves its code as the thread's last OS error.
      EXPECT_EQ(LastOsError(), c.share);
    }
    EXPECT_EQ(CheckRegistryAccess(*platform_, ctx_, c.host, &e), c.registry == 0);
    EXPECT_EQ(e, c.registry);
    EXPECT_EQ(CheckServiceManagerAccess(*platform_, ctx_, c.host, &e), c.scm == 0);
    EXPECT_EQ(e, c.scm);
  }
}

TEST_F(ConnectionTest, FailedRegistryConnectionIsTheLastErrorOfTheLog) {
  WriteHost(lab_, "OFF", R"({"online": false, "ipv4": ["10.0.0.6"]})");
  WriteNetwork(lab_, {"OFF"});
  Open();
  // The process log is reset before and after the check, so the test sees only this failure and
  // leaves no entries behind for other tests.
  ResetProcessLogForTesting();
  EXPECT_FALSE(CheckRegistryAccess(*platform_, ctx_, "OFF"));
  EXPECT_EQ(LastErrorCode(), win::ERROR_BAD_NETPATH);
  EXPECT_EQ(LastErrorText(), "The network path was not found.");
  ResetProcessLogForTesting();
}

TEST_F(ConnectionTest, LocalComputerRegistryNeedsNoRemoteConnection) {
  // The lab host standing for the administrator's computer has its remote
  // registry stopped: only a remote connection would be refused.
  WriteHost(lab_, "LOCALPC", R"({"ipv4": ["10.0.0.8"],
                                 "services": {"RemoteRegistry": {"state": "stopped"}}})",
            {{"RemoteRegistry", win::SERVICE_DEMAND_START}});
  // local_extra lands inside the local_computer object and ties the lab host LOCALPC to the
  // administrator's computer.
  WriteNetwork(lab_, {"LOCALPC"}, R"(, "host": "LOCALPC")");
  Open();
  win::Error e = 0;
  // Reached by its lab name, LOCALPC goes through the remote path, and the stopped remote registry
  // makes that path fail.
  EXPECT_FALSE(CheckRegistryAccess(*platform_, ctx_, "LOCALPC", &e));
  EXPECT_EQ(e, win::ERROR_BAD_NETPATH);
  // ADMINPC, its lowercase UNC form and the empty name are all local, so each of them succeeds
  // without any remote connection.
  EXPECT_TRUE(CheckRegistryAccess(*platform_, ctx_, "ADMINPC", &e));
  EXPECT_TRUE(CheckRegistryAccess(*platform_, ctx_, "\\\\adminpc", &e));
  EXPECT_TRUE(CheckRegistryAccess(*platform_, ctx_, "", &e));
}

// --- Local administrator check ----------------------------------------------------

TEST_F(ConnectionTest, LocalAdministratorCheck) {
  for (bool admin : {true, false}) {
    SCOPED_TRACE(admin);
    quorvane::testing::TempDir dir;
    quorvane::testing::LabBuilder lab(dir.path());
    // Each iteration uses its own lab so that the administrator flag can differ between runs.
    WriteNetwork(lab, {}, std::string(R"(, "administrator": )") + (admin ? "true" : "false"));
    auto platform = lab.Open();
    ASSERT_TRUE(platform);
    EXPECT_EQ(IsLocalAdministrator(*platform, ctx_), admin);

    // These paths come from the fixture's dir_, not from this iteration's dir.
    const std::string writable = PathToUtf8(dir_.path());
    const std::string missing = PathToUtf8(dir_.path() / "missing");
    // When both folders are missing, the result follows the administrator flag. When one listed
    // folder is writable, the check passes even for a non-administrator.
    EXPECT_EQ(PassesLocalAdministratorCheck(*platform, ctx_, {missing, missing}), admin);
    EXPECT_TRUE(PassesLocalAdministratorCheck(*platform, ctx_, {missing, writable}));
  }
}

TEST(CanWriteToFolder, WritesTheProbeFileAndAlwaysRemovesIt) {
  quorvane::testing::TempDir dir;
  EXPECT_TRUE(CanWriteToFolder(PathToUtf8(dir.path())));
  // The probe file is removed after a successful write.
  EXPECT_FALSE(std::filesystem::exists(dir / kQueryAdminRightsFileName));
  EXPECT_FALSE(CanWriteToFolder(PathToUtf8(dir / "missing")));

  // A folder that cannot be written (not for root, who writes anyway).
  std::filesystem::create_directory(dir / "locked");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
  // root_writes measures directly whether this process can write despite the permissions, so the
  // expectation holds whether or not the test runs as root.
  std::ofstream probe(dir / "locked" / "probe");
  const bool root_writes = probe.good();
  probe.close();
  std::filesystem::remove(dir / "locked" / "probe");
  EXPECT_EQ(CanWriteToFolder(PathToUtf8(dir / "locked")), root_writes);
  EXPECT_FALSE(std::filesystem::exists(dir / "locked" / kQueryAdminRightsFileName));
}

TEST(CanWriteToFolder, NeverWritesThroughALinkAtTheProbeName) {
  quorvane::testing::TempDir dir;
  std::filesystem::create_directory(dir / "probe");
  ASSERT_TRUE(WriteFileAtomic(dir / "precious.txt", "keep"));
  // A symbolic link sits at the probe name inside the folder and points at precious.txt.
  std::filesystem::create_symlink(dir / "precious.txt", dir / "probe" / kQueryAdminRightsFileName);
  EXPECT_FALSE(CanWriteToFolder(PathToUtf8(dir / "probe")));
  // The target file keeps its content and the link itself stays in place, so nothing was written
  // through the link or deleted.
  EXPECT_EQ(ReadFileBytes(dir / "precious.txt").value_or(""), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "probe" / kQueryAdminRightsFileName));
}

}  // namespace
}  // namespace quorvane
