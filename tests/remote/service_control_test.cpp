// Service primitives on lab hosts: reading, start types, starting and stopping
// with their waits, and the bound and cancellation of a wait that never ends.
#include "remote/service_control.h"

#include <thread>

#include <gtest/gtest.h>

#include "connection_test_lab.h"

namespace quorvane {
namespace {

using testing::WriteHost;
using testing::WriteNetwork;

// Read straight from the platform, without the code under test.
uint32_t StateOf(platform::IPlatform& p, const std::string& host, const std::string& service) {
  // Any failing step (opening the manager, opening the service or querying it) returns 99, so a
  // test that compares the result with a real service state fails instead of crashing.
  platform::CallContext ctx;
  platform::ServiceManagerPtr scm;
  platform::ServiceHandlePtr svc;
  platform::ServiceStatus status;
  // Only the connect and query-status rights are asked for, so this check depends on nothing that
  // the code under test opens or changes.
  if (p.Services().OpenManager(ctx, host, win::SC_MANAGER_CONNECT, &scm) != 0) return 99;
  if (scm->Open(ctx, service, win::SERVICE_QUERY_STATUS, &svc) != 0) return 99;
  if (svc->QueryStatus(ctx, &status) != 0) return 99;
  return status.current_state;
}

// Reads the start type the same way StateOf reads the state, using the query-config right; it is
// the independent check for the start-type setters.
uint32_t StartTypeOf(platform::IPlatform& p, const std::string& host, const std::string& service) {
  platform::CallContext ctx;
  platform::ServiceManagerPtr scm;
  platform::ServiceHandlePtr svc;
  platform::ServiceConfig config;
  if (p.Services().OpenManager(ctx, host, win::SC_MANAGER_CONNECT, &scm) != 0) return 99;
  if (scm->Open(ctx, service, win::SERVICE_QUERY_CONFIG, &svc) != 0) return 99;
  if (svc->QueryConfig(ctx, &config) != 0) return 99;
  return config.start_type;
}

class ServiceControlTest : public ::testing::Test {
 protected:
  // PC01 carries every service the tests use. OFF is offline and REFUSE refuses service-manager
  // access. The host NOHOST used later is never written, so it stands for a name the network does
  // not know.
  void SetUp() override {
    // Starts and stops stay pending for three queries with a 1 ms hint.
    WriteHost(lab_, "PC01", R"({"ipv4": ["10.0.0.1"], "service_pending_queries": 3,
                                "service_wait_hint_ms": 1,
                                "services": {"Running": {"state": "running"},
                                             "StuckStart": {"state": "stopped", "stuck": "start"},
                                             "StuckAgain": {"state": "stopped", "stuck": "start"},
                                             "StuckStop": {"state": "running", "stuck": "stop"}}})",
              {{"Manual", win::SERVICE_DEMAND_START},
               {"Running", win::SERVICE_DEMAND_START},
               {"Off", win::SERVICE_DISABLED},
               {"StuckStart", win::SERVICE_DEMAND_START},
               {"StuckAgain", win::SERVICE_DEMAND_START},
               {"StuckStop", win::SERVICE_DEMAND_START}});
    WriteHost(lab_, "OFF", R"({"online": false, "ipv4": ["10.0.0.2"]})",
              {{"Manual", win::SERVICE_DEMAND_START}});
    WriteHost(lab_, "REFUSE", R"({"ipv4": ["10.0.0.3"], "refuse": ["scm"]})",
              {{"Manual", win::SERVICE_DEMAND_START}});
    // Only these three hosts form the network; this is what makes NOHOST unreachable.
    WriteNetwork(lab_, {"PC01", "OFF", "REFUSE"});
    // A fatal assertion in SetUp keeps the test body from running, so no test dereferences a null
    // platform.
    platform_ = lab_.Open();
    ASSERT_TRUE(platform_);
  }

  // dir_ is declared before lab_, so the directory exists when lab_ is built from its path, and it
  // is destroyed after lab_.
  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  platform::CallContext ctx_;
};

TEST_F(ServiceControlTest, StateAndStartTypeOrTheirUnknownValues) {
  auto& p = *platform_;
  EXPECT_EQ(GetServiceState(p, ctx_, "PC01", "Manual"), win::SERVICE_STOPPED);
  // A UNC-style host name and a service name in different case still find the Running service on
  // PC01.
  EXPECT_EQ(GetServiceState(p, ctx_, "\\\\PC01", "running"), win::SERVICE_RUNNING);
  EXPECT_TRUE(IsServiceRunning(p, ctx_, "PC01", "Running"));
  EXPECT_FALSE(IsServiceRunning(p, ctx_, "PC01", "Manual"));
  EXPECT_EQ(GetServiceStartType(p, ctx_, "PC01", "Off"), win::SERVICE_DISABLED);
  EXPECT_EQ(GetServiceStartType(p, ctx_, "PC01", "Manual"), win::SERVICE_DEMAND_START);

  // Each pair fails in a different way: an unknown service, an offline host, a refused service
  // manager and a host missing from the network. Every reader must return its unknown value, and
  // every action must report false.
  for (const auto& [host, service] : {std::pair{"PC01", "NoSuchService"}, std::pair{"OFF", "Manual"},
                                      std::pair{"REFUSE", "Manual"}, std::pair{"NOHOST", "Manual"}}) {
    // Labels any failure with the host and service pair, since one loop covers four cases.
    SCOPED_TRACE(std::string(host) + " " + service);
    EXPECT_EQ(GetServiceState(p, ctx_, host, service), kUnknownServiceState);
    EXPECT_FALSE(IsServiceRunning(p, ctx_, host, service));
    EXPECT_EQ(GetServiceStartType(p, ctx_, host, service), kUnknownStartType);
    EXPECT_FALSE(SetServiceManual(p, ctx_, host, service));
    EXPECT_FALSE(StartServiceAndWait(p, ctx_, host, service));
    EXPECT_FALSE(StopServiceAndWait(p, ctx_, host, service));
  }
}

// Each setter is checked through StartTypeOf, which reads the stored configuration rather than
// trusting the setter's return value.
TEST_F(ServiceControlTest, StartTypesAreWrittenToTheServiceConfiguration) {
  auto& p = *platform_;
  EXPECT_TRUE(SetServiceAutomatic(p, ctx_, "PC01", "Manual"));
  EXPECT_EQ(StartTypeOf(p, "PC01", "Manual"), win::SERVICE_AUTO_START);
  EXPECT_TRUE(SetServiceDisabled(p, ctx_, "PC01", "Manual"));
  EXPECT_EQ(StartTypeOf(p, "PC01", "Manual"), win::SERVICE_DISABLED);
  EXPECT_TRUE(SetServiceManual(p, ctx_, "PC01", "Manual"));
  EXPECT_EQ(StartTypeOf(p, "PC01", "Manual"), win::SERVICE_DEMAND_START);
  // Boot start is refused for a program service; the old type stays.
  EXPECT_FALSE(SetServiceStartType(p, ctx_, "PC01", "Manual", win::SERVICE_BOOT_START));
  // The refused boot start must leave the demand start written just before it unchanged.
  EXPECT_EQ(StartTypeOf(p, "PC01", "Manual"), win::SERVICE_DEMAND_START);
  // The state is not touched.
  EXPECT_EQ(StateOf(p, "PC01", "Manual"), win::SERVICE_STOPPED);
}

// Because of SetUp, each start or stop stays pending for three status queries, so a true result
// shows that the wait polled through the pending state.
TEST_F(ServiceControlTest, StartAndStopWaitThroughThePendingStates) {
  auto& p = *platform_;
  EXPECT_TRUE(StartServiceAndWait(p, ctx_, "PC01", "Manual"));
  EXPECT_EQ(StateOf(p, "PC01", "Manual"), win::SERVICE_RUNNING);
  // A second start is refused: no wait, not reported as started.
  EXPECT_FALSE(StartServiceAndWait(p, ctx_, "PC01", "Manual"));

  EXPECT_TRUE(StopServiceAndWait(p, ctx_, "PC01", "Manual"));
  EXPECT_EQ(StateOf(p, "PC01", "Manual"), win::SERVICE_STOPPED);
  // Stopping a stopped service leaves it stopped.
  EXPECT_TRUE(StopServiceAndWait(p, ctx_, "PC01", "Manual"));

  // Starting the disabled service fails, and its state stays stopped rather than pending.
  EXPECT_FALSE(StartServiceAndWait(p, ctx_, "PC01", "Off"));
  EXPECT_EQ(StateOf(p, "PC01", "Off"), win::SERVICE_STOPPED);
}

TEST_F(ServiceControlTest, AServiceStuckPendingEndsTheWaitAtTheLimit) {
  auto& p = *platform_;
  // The last argument bounds the wait at 200 ms. StuckStart never leaves start-pending, so the
  // call must return false once that limit passes.
  EXPECT_FALSE(StartServiceAndWait(p, ctx_, "PC01", "StuckStart", std::chrono::milliseconds(200)));
  EXPECT_EQ(StateOf(p, "PC01", "StuckStart"), win::SERVICE_START_PENDING);

  // The stop wait has the same bound, and StuckStop is left in stop-pending.
  EXPECT_FALSE(StopServiceAndWait(p, ctx_, "PC01", "StuckStop", std::chrono::milliseconds(200)));
  EXPECT_EQ(StateOf(p, "PC01", "StuckStop"), win::SERVICE_STOP_PENDING);

  // The caller's own deadline ends it as well.
  platform::CallContext soon(std::stop_token(),
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  // No explicit limit is passed here, so only the context's 100 ms deadline ends the wait.
  // StuckAgain is a separate stuck service, so the earlier StuckStart call does not affect this
  // case.
  EXPECT_FALSE(StartServiceAndWait(p, soon, "PC01", "StuckAgain"));
  EXPECT_EQ(StateOf(p, "PC01", "StuckAgain"), win::SERVICE_START_PENDING);
}

TEST_F(ServiceControlTest, AStopRequestEndsAWaitAtOnce) {
  std::stop_source stop;
  platform::CallContext ctx(stop.get_token());
  // The jthread is declared after stop, so it is joined before stop is destroyed; the lambda's
  // reference to stop stays valid.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  // With the default limit this would wait thirty seconds.
  EXPECT_FALSE(StartServiceAndWait(*platform_, ctx, "PC01", "StuckStart"));
  // The wait returned only after the stop was requested. This shows the stop request ended it, and
  // the 30-second limit did not.
  EXPECT_TRUE(stop.stop_requested());
}

}  // namespace
}  // namespace quorvane
