// The connection object of a worker: the order of its steps, what it records,
// and the services it prepares and gives back, each on a tiny lab.
#include <thread>

#include <gtest/gtest.h>

#include "connection_test_lab.h"
#include "remote/connection.h"
#include "settings/settings.h"

namespace quorvane {
namespace {

using testing::InstrumentedPlatform;
using testing::LabService;
using testing::WriteHost;
using testing::WriteNetwork;

// Checks TEstablishRemoteConnection on lab hosts described in JSON. Each test builds a lab,
// constructs a connection, calls EstablishConnection and reads back what it recorded: the ping
// outcome, the share, registry and service-manager probes with their texts, and one record each
// for RemoteRegistry, Browser and winmgmt. Tests that touch services then call
// RestoreRemoteServices and read the host's real state and start type through OneHostLab, which
// does not go through the code under test. The flags passed to EstablishConnection are, in order:
// ping, start RemoteRegistry, start Browser, start winmgmt, then the startup mode and the revert
// flag.
constexpr uint32_t kAuto = win::SERVICE_AUTO_START;
constexpr uint32_t kManual = win::SERVICE_DEMAND_START;
constexpr uint32_t kDisabled = win::SERVICE_DISABLED;
constexpr uint32_t kRunning = win::SERVICE_RUNNING;
constexpr uint32_t kStopped = win::SERVICE_STOPPED;

// A lab of one host PC01 (and whatever else the test writes) in its own
// folder.
class OneHostLab {
 public:
  // Writes host PC01 with the given JSON and service start types, writes a network that lists only
  // PC01, and opens the platform over that folder.
  OneHostLab(const std::string& host_json, const std::vector<LabService>& services) {
    WriteHost(lab_, "PC01", host_json, services);
    WriteNetwork(lab_, {"PC01"});
    platform_ = lab_.Open();
  }
  platform::lab::LabPlatform& platform() { return *platform_; }

  // Read straight from the platform, without the code under test.
  uint32_t State(const std::string& service) { return Query(service).first; }
  uint32_t StartType(const std::string& service) { return Query(service).second; }

 private:
  // Opens the service manager on PC01, then the service with status and config query rights, and
  // returns its current state and start type. An open failure is already reported by its
  // EXPECT_EQ; the pair {99, 99} then makes any later comparison with a kAuto..kStopped value fail
  // as well, rather than crash on a null handle.
  std::pair<uint32_t, uint32_t> Query(const std::string& service) {
    platform::CallContext ctx;
    platform::ServiceManagerPtr scm;
    platform::ServiceHandlePtr svc;
    platform::ServiceStatus status;
    platform::ServiceConfig config;
    EXPECT_EQ(platform_->OpenManager(ctx, "PC01", win::SC_MANAGER_CONNECT, &scm), 0u);
    if (!scm) return {99, 99};
    EXPECT_EQ(scm->Open(ctx, service, win::SERVICE_QUERY_STATUS | win::SERVICE_QUERY_CONFIG, &svc),
              0u);
    if (!svc) return {99, 99};
    EXPECT_EQ(svc->QueryStatus(ctx, &status), 0u);
    EXPECT_EQ(svc->QueryConfig(ctx, &config), 0u);
    return {status.current_state, config.start_type};
  }

  // Member order matters: dir_ must be built before lab_, which takes its path, and both outlive
  // platform_, which is opened over that folder.
  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  std::unique_ptr<platform::lab::LabPlatform> platform_;
};

// Builds a PC01 host JSON in which every named service starts out stopped, with fixed address,
// round trip and service timing values. The extra text is spliced in before the services object,
// so it must begin with a comma. For example, {"A", "B"} ends with "services": {"A": {"state":
// "stopped"}, "B": {"state": "stopped"}}}.
std::string StoppedServicesJson(const std::vector<std::string>& names, const std::string& extra = "") {
  std::string json = R"({"ipv4": ["10.0.0.1"], "round_trip_ms": 6, "service_pending_queries": 2,
                         "service_wait_hint_ms": 1)" + extra + R"(, "services": {)";
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the first entry (i == 0) gets no leading comma, which keeps the object valid JSON for
    // any count, including zero.
    json += (i ? ", \"" : "\"") + names[i] + R"(": {"state": "stopped"})";
  }
  return json + "}}";
}

// A default context, for calls in which the worker is not stopped.
platform::CallContext Ctx() { return platform::CallContext(); }

// Checks the default options, then checks that each setting reaches its own option. The ping
// setting is read in seconds: 7 becomes 7000 ms, and the default gives 3000 ms.
TEST(EstablishRemoteConnection, OptionsFromTheSettings) {
  TSettings settings("C:\\SearchCriteriaStorage");
  TConnectionOptions o = ConnectionOptionsFromSettings(settings);
  EXPECT_EQ(o.PingTimeoutMs, 3000u);
  EXPECT_TRUE(o.DoPing && o.StartRemoteRegistry && o.StartBrowser);
  EXPECT_FALSE(o.StartWinmgmt || o.RevertServices);
  EXPECT_EQ(o.StartupMode, kStartupModeManual);

  settings.SetInteger(SettingKey::kPingResponse, 7);
  settings.SetFlag(SettingKey::kAlwaysPing, false);
  settings.SetFlag(SettingKey::kStartBrowserService, false);
  settings.SetFlag(SettingKey::kStartWinmgmtService, true);
  settings.SetFlag(SettingKey::kRemoteServicesModeAutomatic, true);
  settings.SetFlag(SettingKey::kRevertRemoteServicesToOriginalState, true);
  o = ConnectionOptionsFromSettings(settings);
  EXPECT_EQ(o.PingTimeoutMs, 7000u);
  EXPECT_FALSE(o.DoPing || o.StartBrowser);
  EXPECT_TRUE(o.StartRemoteRegistry && o.StartWinmgmt && o.RevertServices);
  EXPECT_EQ(o.StartupMode, kStartupModeAutomatic);
}

// Before EstablishConnection nothing is recorded, yet all three service records already exist in a
// fixed order, each with an unknown previous start type.
TEST(EstablishRemoteConnection, EverythingIsEmptyAfterConstruction) {
  OneHostLab lab(R"({"ipv4": ["10.0.0.1"]})", {});
  TEstablishRemoteConnection c(lab.platform(), "PC01", 3000);
  EXPECT_EQ(c.HostName(), "PC01");
  EXPECT_EQ(c.PingTimeoutMs(), 3000u);
  EXPECT_EQ(c.RoundTripMs(), 0u);
  EXPECT_FALSE(c.PingSucceeded() || c.FileSystemAccessible() || c.RegistryAccessible() ||
               c.ServiceManagerAccessible() || c.FullyConnected() || c.ServicesExamined() ||
               c.RevertServices());
  EXPECT_TRUE(c.PingStatusText().empty() && c.PingErrorText().empty() &&
              c.FileSystemErrorText().empty() && c.RegistryErrorText().empty() &&
              c.ServiceManagerErrorText().empty());
  ASSERT_EQ(c.Services().size(), 3u);
  EXPECT_EQ(c.Services()[0].Name, "RemoteRegistry");
  EXPECT_EQ(c.Services()[1].Name, "Browser");
  EXPECT_EQ(c.Services()[2].Name, "winmgmt");
  for (const auto& s : c.Services()) {
    EXPECT_EQ(s.PreviousStartType, kUnknownStartType);
    EXPECT_FALSE(s.RestoreStartType);
  }
  // Service() finds winmgmt from "WINMGMT", so the lookup ignores case. It returns nullptr for a
  // name outside the three records.
  EXPECT_EQ(c.Service("WINMGMT"), &c.Services()[2]);
  EXPECT_EQ(c.Service("Spooler"), nullptr);
}

// RemoteRegistry and Browser are written as running, and winmgmt with no state comes out stopped.
// The revert flag is recorded as given, but no record keeps a previous start type, because no
// running service needed a change.
TEST(EstablishRemoteConnection, ReachableHostWithServicesAlreadyRunning) {
  OneHostLab lab(R"({"ipv4": ["10.0.0.1"], "round_trip_ms": 6})",
                 {{"RemoteRegistry", kAuto}, {"Browser", kAuto}, {"winmgmt", kManual}});
  TEstablishRemoteConnection c(lab.platform(), "PC01", 1000);
  c.EstablishConnection(Ctx(), true, true, true, false, kStartupModeManual, true);
  EXPECT_TRUE(c.PingSucceeded());
  EXPECT_EQ(c.RoundTripMs(), 6u);
  EXPECT_TRUE(c.FileSystemAccessible() && c.RegistryAccessible() && c.ServiceManagerAccessible());
  EXPECT_TRUE(c.FullyConnected());
  EXPECT_TRUE(c.PingErrorText().empty() && c.FileSystemErrorText().empty() &&
              c.RegistryErrorText().empty() && c.ServiceManagerErrorText().empty());
  EXPECT_TRUE(c.ServicesExamined());
  EXPECT_TRUE(c.RevertServices());
  for (const auto& s : c.Services()) {
    EXPECT_EQ(s.PreviousStartType, kUnknownStartType) << s.Name;
    EXPECT_FALSE(s.RestoreStartType) << s.Name;
  }
  // Running services are neither reconfigured nor stopped, even with revert;
  // winmgmt was not asked for.
  c.RestoreRemoteServices(Ctx());
  EXPECT_EQ(lab.State("RemoteRegistry"), kRunning);
  EXPECT_EQ(lab.StartType("RemoteRegistry"), kAuto);
  EXPECT_EQ(lab.State("Browser"), kRunning);
  EXPECT_EQ(lab.State("winmgmt"), kStopped);
  EXPECT_EQ(lab.StartType("winmgmt"), kManual);
}

// With ping off, the failing ping setting of this host never shows: there is neither a status nor
// an error text, and FullyConnected is decided by the probes alone.
TEST(EstablishRemoteConnection, WithoutPingTheProbesStillDecide) {
  OneHostLab lab(R"({"ipv4": ["10.0.0.1"], "ping": {"ipv4": false}})", {});
  TEstablishRemoteConnection c(lab.platform(), "PC01", 1000);
  c.EstablishConnection(Ctx(), false, false, false, false, kStartupModeManual, false);
  EXPECT_FALSE(c.PingSucceeded());
  EXPECT_TRUE(c.PingErrorText().empty());
  EXPECT_TRUE(c.PingStatusText().empty());
  EXPECT_TRUE(c.FullyConnected());
}

// Every host here fails at least the service-manager probe. The unknown name NOSUCHHOST is not in
// the network. A 5 ms ping timeout keeps the loop short.
TEST(EstablishRemoteConnection, FailingHostsRunEveryStepAndKeepTheirTexts) {
  quorvane::testing::TempDir dir;
  quorvane::testing::LabBuilder lab(dir.path());
  WriteHost(lab, "REFUSE", R"({"ipv4": ["10.0.0.5"], "refuse": ["share", "registry", "scm"]})");
  WriteHost(lab, "OFF", R"({"online": false, "ipv4": ["10.0.0.6"]})");
  WriteHost(lab, "NOSCM", R"({"ipv4": ["10.0.0.7"], "refuse": ["scm"]})");
  WriteNetwork(lab, {"REFUSE", "OFF", "NOSCM"});
  auto platform = lab.Open();

  const std::string denied = "Access is denied.";
  const std::string no_path = "The network path was not found.";
  const std::string no_rpc = "The RPC server is unavailable.";
  // An empty text means that step is expected to succeed. The ping row is compared against both
  // the status text and the error text.
  struct Case {
    const char* host;
    std::string ping, share, registry, scm;
  };
  for (const Case& c : {Case{"REFUSE", "", denied, denied, denied},
                        Case{"OFF", "Request timed out.", no_path, no_path, no_rpc},
                        Case{"NOSCM", "", "", "", denied},
                        // An unknown name fails the ping and still runs the probes.
                        Case{"NOSUCHHOST", "No such host is known.", no_path, no_path, no_rpc}}) {
    SCOPED_TRACE(c.host);
    TEstablishRemoteConnection conn(*platform, c.host, 5);
    conn.EstablishConnection(Ctx(), true, true, true, true, kStartupModeAutomatic, true);
    // PingSucceeded, FileSystemAccessible and RegistryAccessible are checked as the exact opposite
    // of their text being non-empty.
    EXPECT_EQ(conn.PingSucceeded(), c.ping.empty());
    EXPECT_EQ(conn.PingErrorText(), c.ping);
    EXPECT_EQ(conn.PingStatusText(), c.ping);
    EXPECT_EQ(conn.FileSystemAccessible(), c.share.empty());
    EXPECT_EQ(conn.FileSystemErrorText(), c.share);
    EXPECT_EQ(conn.RegistryAccessible(), c.registry.empty());
    EXPECT_EQ(conn.RegistryErrorText(), c.registry);
    EXPECT_FALSE(conn.ServiceManagerAccessible());
    EXPECT_EQ(conn.ServiceManagerErrorText(), c.scm);
    EXPECT_FALSE(conn.FullyConnected());
    // Without the service manager no service is prepared, and nothing is
    // given back.
    EXPECT_FALSE(conn.ServicesExamined());
    EXPECT_FALSE(conn.RevertServices());
    conn.RestoreRemoteServices(Ctx());
    for (const auto& s : conn.Services()) EXPECT_FALSE(s.RestoreStartType);
  }
}

// One RemoteRegistry scenario. The last four fields hold the start type and state expected after
// EstablishConnection and again after RestoreRemoteServices.
struct ServiceCase {
  const char* name;
  uint32_t previous;  // start type of the stopped RemoteRegistry
  int mode;           // StartupMode
  bool revert;
  uint32_t type_after_task, state_after_task;
  uint32_t type_after_restore, state_after_restore;
};

// Only the RemoteRegistry start is asked for. Mode 2 in the cases leaves the start type as it is,
// which is why the case names say "left alone". Case one traced: stopped with manual start and
// automatic mode, it becomes automatic and running. With revert, the restore writes manual back
// and stops it. Without revert (case three), the restore leaves it automatic and running.
TEST(EstablishRemoteConnection, StoppedRemoteRegistryIsStartedAndGivenBack) {
  const std::vector<ServiceCase> cases = {
      {"manual, stored automatic, revert", kManual, kStartupModeAutomatic, true,
       kAuto, kRunning, kManual, kStopped},
      {"disabled, stored manual, revert", kDisabled, kStartupModeManual, true,
       kManual, kRunning, kDisabled, kStopped},
      {"disabled, stored automatic, no revert", kDisabled, kStartupModeAutomatic, false,
       kAuto, kRunning, kAuto, kRunning},
      {"automatic but stopped, stored manual, revert", kAuto, kStartupModeManual, true,
       kManual, kRunning, kAuto, kStopped},
      {"manual, start type left alone, revert", kManual, 2, true,
       kManual, kRunning, kManual, kStopped},
      // Left disabled, the start is refused; the type is still written back.
      {"disabled, start type left alone, revert", kDisabled, 2, true,
       kDisabled, kStopped, kDisabled, kStopped},
  };
  for (const ServiceCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    // Each case gets a fresh lab, so no start type or state carries over from the case before.
    OneHostLab lab(StoppedServicesJson({"RemoteRegistry"}), {{"RemoteRegistry", sc.previous}});
    TEstablishRemoteConnection c(lab.platform(), "PC01", 1000);
    c.EstablishConnection(Ctx(), true, true, false, false, sc.mode, sc.revert);

    const TRemoteServiceRecord& record = *c.Service("RemoteRegistry");
    EXPECT_EQ(record.PreviousStartType, sc.previous);
    // RestoreStartType is set in every case, including those where the mode leaves the type alone
    // and the one where the start is refused.
    EXPECT_TRUE(record.RestoreStartType);
    EXPECT_EQ(c.RevertServices(), sc.revert);
    EXPECT_EQ(lab.StartType("RemoteRegistry"), sc.type_after_task);
    EXPECT_EQ(lab.State("RemoteRegistry"), sc.state_after_task);
    // The services come first: the registry probe finds the service running.
    EXPECT_EQ(c.RegistryAccessible(), sc.state_after_task == kRunning);
    EXPECT_EQ(c.FullyConnected(), sc.state_after_task == kRunning);
    if (sc.state_after_task != kRunning) {
      EXPECT_EQ(c.RegistryErrorText(), "The network path was not found.");
    }

    c.RestoreRemoteServices(Ctx());
    EXPECT_EQ(lab.StartType("RemoteRegistry"), sc.type_after_restore);
    EXPECT_EQ(lab.State("RemoteRegistry"), sc.state_after_restore);
  }
}

// Ping and the RemoteRegistry start are off. Browser is disabled yet ends up running, so its start
// type was changed first, and kDisabled is kept as its previous value.
TEST(EstablishRemoteConnection, OnlyTheServicesAskedForAreStarted) {
  OneHostLab lab(StoppedServicesJson({"RemoteRegistry", "Browser", "winmgmt"}),
                 {{"RemoteRegistry", kManual}, {"Browser", kDisabled}, {"winmgmt", kManual}});
  TEstablishRemoteConnection c(lab.platform(), "PC01", 1000);
  c.EstablishConnection(Ctx(), false, false, true, true, kStartupModeManual, true);
  EXPECT_EQ(lab.State("RemoteRegistry"), kStopped);
  EXPECT_EQ(lab.State("Browser"), kRunning);
  EXPECT_EQ(lab.State("winmgmt"), kRunning);
  // A service that was not asked for gets no record to restore, and its start type stays manual
  // through the restore.
  EXPECT_FALSE(c.Service("RemoteRegistry")->RestoreStartType);
  EXPECT_EQ(c.Service("Browser")->PreviousStartType, kDisabled);
  EXPECT_EQ(c.Service("winmgmt")->PreviousStartType, kManual);
  // The stopped remote registry makes the registry unreachable.
  EXPECT_FALSE(c.RegistryAccessible());
  EXPECT_TRUE(c.FileSystemAccessible() && c.ServiceManagerAccessible());

  c.RestoreRemoteServices(Ctx());
  EXPECT_EQ(lab.State("Browser"), kStopped);
  EXPECT_EQ(lab.StartType("Browser"), kDisabled);
  EXPECT_EQ(lab.State("winmgmt"), kStopped);
  EXPECT_EQ(lab.StartType("winmgmt"), kManual);
  EXPECT_EQ(lab.StartType("RemoteRegistry"), kManual);
}

// InstrumentedPlatform wraps the lab platform so that reading RemoteRegistry's config fails. The
// previous start type stays unknown, so the service is still set to automatic and started. The
// restore then has nothing to write back and leaves it automatic and running.
TEST(EstablishRemoteConnection, UnknownStartTypeIsStartedButNeverGivenBack) {
  OneHostLab lab(StoppedServicesJson({"RemoteRegistry"}), {{"RemoteRegistry", kManual}});
  InstrumentedPlatform platform(lab.platform());
  platform.FailConfigOf("RemoteRegistry");
  TEstablishRemoteConnection c(platform, "PC01", 1000);
  c.EstablishConnection(Ctx(), false, true, false, false, kStartupModeAutomatic, true);
  EXPECT_EQ(c.Service("RemoteRegistry")->PreviousStartType, kUnknownStartType);
  EXPECT_FALSE(c.Service("RemoteRegistry")->RestoreStartType);
  EXPECT_EQ(lab.State("RemoteRegistry"), kRunning);
  EXPECT_TRUE(c.RegistryAccessible());

  c.RestoreRemoteServices(Ctx());
  EXPECT_EQ(lab.State("RemoteRegistry"), kRunning);
  EXPECT_EQ(lab.StartType("RemoteRegistry"), kAuto);
}

// RemoteRegistry never leaves start-pending. SetServiceWaitLimit caps the wait for it at 200 ms,
// so the Browser start and every probe still run afterwards.
TEST(EstablishRemoteConnection, AServiceStuckStartingDoesNotHoldTheWorker) {
  OneHostLab lab(R"({"ipv4": ["10.0.0.1"], "service_wait_hint_ms": 1,
                     "services": {"RemoteRegistry": {"state": "stopped", "stuck": "start"},
                                  "Browser": {"state": "stopped"}}})",
                 {{"RemoteRegistry", kManual}, {"Browser", kManual}});
  TEstablishRemoteConnection c(lab.platform(), "PC01", 1000);
  c.SetServiceWaitLimit(std::chrono::milliseconds(200));
  c.EstablishConnection(Ctx(), true, true, true, false, kStartupModeAutomatic, true);
  EXPECT_EQ(lab.State("RemoteRegistry"), win::SERVICE_START_PENDING);
  // The next service is still handled, and every probe runs.
  EXPECT_EQ(lab.State("Browser"), kRunning);
  EXPECT_TRUE(c.PingSucceeded());
  EXPECT_FALSE(c.RegistryAccessible());
  EXPECT_TRUE(c.FileSystemAccessible() && c.ServiceManagerAccessible());

  // Given back its start type; not running, so no stop is sent.
  c.RestoreRemoteServices(Ctx());
  EXPECT_EQ(lab.StartType("RemoteRegistry"), kManual);
  EXPECT_EQ(lab.State("RemoteRegistry"), win::SERVICE_START_PENDING);
  EXPECT_EQ(lab.State("Browser"), kStopped);
}

// The stop is requested before the call. The 60 s ping timeout would show as a long test if the
// ping were still sent. No service is touched, and the share probe reports the cancel text.
TEST(EstablishRemoteConnection, AStoppedWorkerChangesNothing) {
  OneHostLab lab(StoppedServicesJson({"RemoteRegistry"}), {{"RemoteRegistry", kManual}});
  std::stop_source stop;
  stop.request_stop();
  TEstablishRemoteConnection c(lab.platform(), "PC01", 60000);
  c.EstablishConnection(platform::CallContext(stop.get_token()), true, true, true, true,
                        kStartupModeAutomatic, true);
  EXPECT_FALSE(c.PingSucceeded() || c.FileSystemAccessible() || c.RegistryAccessible() ||
               c.ServiceManagerAccessible() || c.ServicesExamined());
  EXPECT_EQ(c.FileSystemErrorText(), "The operation was canceled by the user.");
  EXPECT_EQ(lab.State("RemoteRegistry"), kStopped);
  EXPECT_EQ(lab.StartType("RemoteRegistry"), kManual);

  // A later call reports its own outcome, not the texts of the first.
  c.EstablishConnection(Ctx(), true, true, false, false, kStartupModeAutomatic, true);
  EXPECT_TRUE(c.PingSucceeded() && c.FullyConnected());
  EXPECT_TRUE(c.PingErrorText().empty() && c.PingStatusText().empty() &&
              c.FileSystemErrorText().empty() && c.RegistryErrorText().empty() &&
              c.ServiceManagerErrorText().empty());
}

TEST(EstablishRemoteConnection, StoppingTheWorkerMidWaitEndsTheServiceStep) {
  OneHostLab lab(R"({"ipv4": ["10.0.0.1"], "service_wait_hint_ms": 1,
                     "services": {"RemoteRegistry": {"state": "stopped", "stuck": "start"}}})",
                 {{"RemoteRegistry", kManual}});
  std::stop_source stop;
  // Requests the stop about 100 ms into the wait for the stuck start. The std::jthread joins when
  // the test ends, and stop is declared first so that it outlives the thread that captures it by
  // reference.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  TEstablishRemoteConnection c(lab.platform(), "PC01", 1000);
  // With the default limit the stuck start alone would take thirty seconds.
  c.EstablishConnection(platform::CallContext(stop.get_token()), false, true, false, false,
                        kStartupModeManual, true);
  // The service step ran far enough to record the start type before the cancel. The cancel text
  // then lands on the service manager rather than on the share.
  EXPECT_TRUE(c.ServicesExamined());
  EXPECT_TRUE(c.Service("RemoteRegistry")->RestoreStartType);
  EXPECT_FALSE(c.FullyConnected());
  EXPECT_EQ(c.ServiceManagerErrorText(), "The operation was canceled by the user.");
}

}  // namespace
}  // namespace quorvane
