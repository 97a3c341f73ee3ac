// Listing and ending a host's processes over WMI, on tiny labs.
#include "remote/process_control.h"

#include <gtest/gtest.h>

#include "connection_test_lab.h"

namespace quorvane {
namespace {

using testing::WriteHost;
using testing::WriteNetwork;

class ProcessControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHost(lab_, "PC01", R"({"ipv4": ["10.0.0.1"], "processes": [
        {"pid": 4, "name": "System"},
        {"pid": 500, "name": "app.exe", "path": "C:\\Program Files\\App\\app.exe"},
        {"pid": 600, "name": "guard.exe", "path": "C:\\Windows\\guard.exe"},
        {"pid": 501, "name": "APP.exe", "path": "C:\\Program Files\\App\\app.exe"}]})");
    // The first of two processes of a name refuses to end.
    WriteHost(lab_, "GUARDED", R"({"ipv4": ["10.0.0.2"], "processes": [
        {"pid": 10, "name": "guard.exe", "path": "C:\\guard.exe", "terminate_result": 2},
        {"pid": 11, "name": "guard.exe", "path": "C:\\guard.exe"}]})");
    WriteHost(lab_, "IDLE", R"({"ipv4": ["10.0.0.3"], "processes": []})");
    WriteHost(lab_, "NOWMI", R"({"ipv4": ["10.0.0.4"], "refuse": ["wmi"],
                                 "processes": [{"pid": 7, "name": "app.exe"}]})");
    WriteHost(lab_, "OFF", R"({"online": false, "ipv4": ["10.0.0.5"]})");
    // Goes down after the connection: the process list cannot be read.
    WriteHost(lab_, "FLAKY", R"({"ipv4": ["10.0.0.6"], "offline_after_calls": 1,
                                 "processes": [{"pid": 7, "name": "app.exe"}]})");
    WriteNetwork(lab_, {"PC01", "GUARDED", "IDLE", "NOWMI", "OFF", "FLAKY"});
    platform_ = lab_.Open();
    ASSERT_TRUE(platform_);
  }

  // Process ids running on the host, read straight from the platform.
  std::vector<int64_t> RunningIds(const std::string& host) {
    platform::WmiConnectionPtr wmi;
    std::vector<platform::WmiObject> rows;
    EXPECT_EQ(platform_->Connect(ctx_, host, "root\\cimv2", &wmi), 0u);
    if (!wmi) return {};
    EXPECT_EQ(wmi->ExecQuery(ctx_, "SELECT ProcessId FROM Win32_Process", &rows), 0u);
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.GetInt("ProcessId"));
    return ids;
  }

  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  platform::CallContext ctx_;
};

// Listing appends to the vectors rather than replacing them: the "kept" entries stay first, and
// names and paths stay paired by index, with "" as the path of a process that has none (System).
TEST_F(ProcessControlTest, ListingAppendsNamesAndPathsInOrder) {
  std::vector<std::string> names = {"kept"}, paths = {"kept"};
  ASSERT_TRUE(ListRemoteProcesses(*platform_, ctx_, "PC01", &names, &paths));
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "System", "app.exe", "guard.exe", "APP.exe"}));
  EXPECT_EQ(paths, (std::vector<std::string>{"kept", "", "C:\\Program Files\\App\\app.exe",
                                             "C:\\Windows\\guard.exe",
                                             "C:\\Program Files\\App\\app.exe"}));
}

// Each host fails in its own way: IDLE answers but lists no process, NOWMI refuses WMI, OFF is
// offline, NOHOST is absent from the network, and FLAKY drops after its first call. Listing turns
// all five into false and leaves both vectors empty, whereas TerminateRemoteProcess lets FLAKY's
// read failure throw.
TEST_F(ProcessControlTest, ListingFailsWithoutAnswerOrProcesses) {
  for (const char* host : {"IDLE", "NOWMI", "OFF", "NOHOST", "FLAKY"}) {
    std::vector<std::string> names, paths;
    EXPECT_FALSE(ListRemoteProcesses(*platform_, ctx_, host, &names, &paths)) << host;
    EXPECT_TRUE(names.empty() && paths.empty()) << host;
  }
}

// "App.EXE" matches both app.exe (pid 500) and APP.exe (pid 501), so both go and only 4 and 600
// remain; on success the error text is left empty.
TEST_F(ProcessControlTest, EveryProcessOfTheNameIsEndedWithoutRegardToCase) {
  std::string error;
  EXPECT_TRUE(TerminateRemoteProcess(*platform_, ctx_, "PC01", "App.EXE", &error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(RunningIds("PC01"), (std::vector<int64_t>{4, 600}));

  // Now none is left.
  EXPECT_FALSE(TerminateRemoteProcess(*platform_, ctx_, "PC01", "app.exe", &error));
  // Once every match is gone, the call fails with the same text as a name that never ran, and
  // nothing else on the host is touched.
  EXPECT_EQ(error, "Process: app.exe does not exists");
  EXPECT_FALSE(TerminateRemoteProcess(*platform_, ctx_, "PC01", "notrunning.exe", &error));
  EXPECT_EQ(error, "Process: notrunning.exe does not exists");
  EXPECT_EQ(RunningIds("PC01"), (std::vector<int64_t>{4, 600}));
}

// Pid 10 refuses with result 2, so the call returns false with the not-found text, and pid 11, the
// second match, is still running: the walk does not go on past a refusal.
TEST_F(ProcessControlTest, AProcessThatRefusesStopsTheWalk) {
  std::string error;
  EXPECT_FALSE(TerminateRemoteProcess(*platform_, ctx_, "GUARDED", "guard.exe", &error));
  EXPECT_EQ(error, "Process: guard.exe does not exists");
  EXPECT_EQ(RunningIds("GUARDED"), (std::vector<int64_t>{10, 11}));
}

TEST_F(ProcessControlTest, ConnectionAndReadingFailures) {
  for (const char* host : {"NOWMI", "OFF", "NOHOST"}) {
    std::string error;
    EXPECT_FALSE(TerminateRemoteProcess(*platform_, ctx_, host, "app.exe", &error)) << host;
    // NOWMI, OFF and NOHOST all give this one text, so the message does not tell a refused service
    // from an offline or unknown host.
    EXPECT_EQ(error, "Failed to connect to WMI/RPC services") << host;
  }
  // A list that cannot be read after connecting reaches the caller.
  std::string error;
  // FLAKY connects, then its process query fails; that reaches the caller as a TWmiError
  // exception, not as a false return.
  EXPECT_THROW(TerminateRemoteProcess(*platform_, ctx_, "FLAKY", "app.exe", &error), TWmiError);
}

// The control is inactive until SetActive(true), and Processes throws whenever it is inactive,
// both before activation and after SetActive(false).
TEST_F(ProcessControlTest, EndingOneProcessById) {
  TWmiProcessControl control(*platform_, "GUARDED");
  EXPECT_FALSE(control.Active());
  EXPECT_THROW(control.Processes(ctx_), TWmiError);
  control.SetActive(ctx_, true);
  ASSERT_TRUE(control.Active());
  ASSERT_EQ(control.Processes(ctx_).size(), 2u);
  // Processes keeps the host's order, so index 1 is pid 11 with its full executable path.
  EXPECT_EQ(control.Processes(ctx_)[1].ProcessId, 11u);
  EXPECT_EQ(control.Processes(ctx_)[1].ExecutablePath, "C:\\guard.exe");

  // A refusal throws with the text WmiTerminateReturnText gives for the returned value, here 2.
  try {
    control.TerminateProcessById(ctx_, 10);
    ADD_FAILURE() << "a refusal must throw";
  } catch (const TWmiError& e) {
    EXPECT_STREQ(e.what(), "2: The user does not have access to the requested information.");
  }
  // An id that is not in the process list throws its own not-found text.
  try {
    control.TerminateProcessById(ctx_, 99);
    ADD_FAILURE() << "an unknown id must throw";
  } catch (const TWmiError& e) {
    EXPECT_STREQ(e.what(), "Process with ID 99 not found");
  }
  // Ending pid 11 does not throw, and pid 10 survives its refused attempt.
  control.TerminateProcessById(ctx_, 11);
  EXPECT_EQ(RunningIds("GUARDED"), (std::vector<int64_t>{10}));

  control.SetActive(ctx_, false);
  EXPECT_FALSE(control.Active());
  EXPECT_THROW(control.Processes(ctx_), TWmiError);

  // On a host that refuses WMI, activation itself throws.
  TWmiProcessControl refused(*platform_, "NOWMI");
  EXPECT_THROW(refused.SetActive(ctx_, true), TWmiError);
}

// Each listed return value maps to its number, a colon and a fixed sentence.
TEST(WmiTerminateReturnText, KnownAndOtherValues) {
  const std::vector<std::pair<uint32_t, const char*>> cases = {
      {2, "2: The user does not have access to the requested information."},
      {3, "3: The user does not have sufficient privilege."},
      {8, "8: Unknown failure."},
      {9, "9: The path specified does not exist."},
      {21, "21: The specified parameter is invalid."},
      {5, "5: Access is denied."},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(WmiTerminateReturnText(value), text);
}

}  // namespace
}  // namespace quorvane
