// Service control manager behaviour, run against the lab.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "standard_lab.h"

namespace quorvane::platform {
namespace {

// SetUp opens the service manager on \\PC64 with full access. An ASSERT failure there skips the
// test body.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvane::testing::BuildStandardLab(lab_);
    platform_ = lab_.Open();
    ASSERT_EQ(platform_->Services().OpenManager(ctx_, "\\\\PC64", win::SC_MANAGER_ALL_ACCESS, &scm_),
              win::ERROR_SUCCESS);
  }
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. The service
  // name is streamed so a failure shows which lookup failed.
  ServiceHandlePtr Open(const std::string& name, uint32_t access = win::SERVICE_ALL_ACCESS) {
    ServiceHandlePtr s;
    EXPECT_EQ(scm_->Open(ctx_, name, access, &s), win::ERROR_SUCCESS) << name;
    return s;
  }
  // Queries until the state settles; returns the states seen.
  std::vector<ServiceStatus> Settle(ServiceHandle& s) {
    // Settle polls at most 20 times and stops at the first state that is neither start-pending nor
    // stop-pending. If the service is still pending after 20 polls, the last entry is pending and
    // callers checking back() fail.
    std::vector<ServiceStatus> seen;
    for (int i = 0; i < 20; ++i) {
      ServiceStatus st;
      EXPECT_EQ(s.QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
      seen.push_back(st);
      if (st.current_state != win::SERVICE_START_PENDING && st.current_state != win::SERVICE_STOP_PENDING) break;
    }
    return seen;
  }

  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  std::unique_ptr<lab::LabPlatform> platform_;
  CallContext ctx_;
  // Tests release this handle along with any service handles before reopening the lab or reading
  // host.json.
  ServiceManagerPtr scm_;
};

TEST_F(ServicesTest, StartAndStopGoThroughPendingStatesWithCheckpoints) {
  ServiceHandlePtr svc = Open("acmesvc");
  ServiceStatus st;
  ASSERT_EQ(svc->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
  EXPECT_EQ(st.current_state, win::SERVICE_STOPPED);
  // STOP on a service that is already stopped is refused as not active.
  EXPECT_EQ(svc->Control(ctx_, win::SERVICE_CONTROL_STOP, &st), win::ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_EQ(svc->Start(ctx_), win::ERROR_SUCCESS);
  // The second Start comes while the first is still pending and is refused as already running.
  EXPECT_EQ(svc->Start(ctx_), win::ERROR_SERVICE_ALREADY_RUNNING);
  std::vector<ServiceStatus> seen = Settle(*svc);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().current_state, win::SERVICE_START_PENDING);
  EXPECT_GT(seen.front().wait_hint_ms, 0u);
  EXPECT_EQ(seen.back().current_state, win::SERVICE_RUNNING);
  // Only the pending entries are compared; the settled last entry is skipped. With 4 entries, i
  // takes the values 1 and 2, which checks seen[1] > seen[0] and seen[2] > seen[1].
  for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i].checkpoint, seen[i - 1].checkpoint);

  // Control fills st with the status right after the request, which is still stop-pending.
  ASSERT_EQ(svc->Control(ctx_, win::SERVICE_CONTROL_STOP, &st), win::ERROR_SUCCESS);
  EXPECT_EQ(st.current_state, win::SERVICE_STOP_PENDING);
  EXPECT_EQ(Settle(*svc).back().current_state, win::SERVICE_STOPPED);
}

TEST_F(ServicesTest, ConfigStartTypesAndRefusals) {
  // The lookup is case-insensitive; "AcmeSvc" and "acmesvc" open the same service. The config
  // comes from its key in SYSTEM.reg, with the .reg escaping of ImagePath undone.
  ServiceHandlePtr svc = Open("AcmeSvc");
  ServiceConfig cfg;
  ASSERT_EQ(svc->QueryConfig(ctx_, &cfg), win::ERROR_SUCCESS);
  EXPECT_EQ(cfg.start_type, win::SERVICE_DEMAND_START);
  EXPECT_EQ(cfg.binary_path, "\"C:\\Program Files\\App\\svc.exe\" -run");
  EXPECT_EQ(cfg.display_name, "Acme Service");

  ServiceHandlePtr off = Open("Off");
  // Off has Start dword 4 in SYSTEM.reg, so it is disabled until its start type changes.
  EXPECT_EQ(off->Start(ctx_), win::ERROR_SERVICE_DISABLED);
  ASSERT_EQ(off->ChangeStartType(ctx_, win::SERVICE_DEMAND_START), win::ERROR_SUCCESS);
  EXPECT_EQ(off->Start(ctx_), win::ERROR_SUCCESS);
  // Boot start is refused for this service, and its start type stays demand.
  EXPECT_EQ(off->ChangeStartType(ctx_, win::SERVICE_BOOT_START), win::ERROR_INVALID_PARAMETER);

  // The start type is the registry's Start value.
  RegKeyPtr hklm, key;
  ASSERT_EQ(platform_->Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &hklm),
            win::ERROR_SUCCESS);
  ASSERT_EQ(hklm->OpenKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\Off", win::KEY_READ, &key),
            win::ERROR_SUCCESS);
  RegValue start;
  ASSERT_EQ(key->QueryValue(ctx_, "Start", &start), win::ERROR_SUCCESS);
  // ChangeStartType must already be reflected in the Start value, read through a separate registry
  // connection.
  EXPECT_EQ(start.AsDword(), win::SERVICE_DEMAND_START);

  ServiceHandlePtr auto_svc = Open("Auto");
  ServiceStatus st;
  ASSERT_EQ(auto_svc->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
  // Auto has Start 2 in SYSTEM.reg, and the lab has it running as soon as it opens.
  EXPECT_EQ(st.current_state, win::SERVICE_RUNNING);  // automatic services run after boot

  ServiceHandlePtr s;
  EXPECT_EQ(scm_->Open(ctx_, "NoSuchService", win::SERVICE_ALL_ACCESS, &s), win::ERROR_SERVICE_DOES_NOT_EXIST);
  // SYSTEM.reg has a ".NET Data" key with no values, yet Open must report that no such service
  // exists.
  EXPECT_EQ(scm_->Open(ctx_, ".NET Data", win::SERVICE_ALL_ACCESS, &s), win::ERROR_SERVICE_DOES_NOT_EXIST);
  // A backslash in a service name is rejected as an invalid name, not as a missing service.
  EXPECT_EQ(scm_->Open(ctx_, "a\\b", win::SERVICE_ALL_ACCESS, &s), win::ERROR_INVALID_NAME);

  // Rights are those the handle was opened with.
  ServiceHandlePtr query_only = Open("AcmeSvc", win::SERVICE_QUERY_STATUS);
  EXPECT_EQ(query_only->Start(ctx_), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(query_only->QueryConfig(ctx_, &cfg), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(query_only->Delete(ctx_), win::ERROR_ACCESS_DENIED);
}

// Delete only marks the service. A second Delete and a config change are refused while it is
// marked, and it can still be opened while a handle remains. It disappears only after it has
// stopped and its last handles are closed.
TEST_F(ServicesTest, DeleteMarksAndRemovesWhenStoppedAndClosed) {
  ServiceHandlePtr svc = Open("Auto");
  ASSERT_EQ(svc->Delete(ctx_), win::ERROR_SUCCESS);
  EXPECT_EQ(svc->Delete(ctx_), win::ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(svc->ChangeStartType(ctx_, win::SERVICE_DISABLED), win::ERROR_SERVICE_MARKED_FOR_DELETE);
  ServiceStatus st;
  ASSERT_EQ(svc->Control(ctx_, win::SERVICE_CONTROL_STOP, &st), win::ERROR_SUCCESS);
  Settle(*svc);
  ServiceHandlePtr again;
  EXPECT_EQ(scm_->Open(ctx_, "Auto", win::SERVICE_ALL_ACCESS, &again), win::ERROR_SUCCESS);  // still open
  again.reset();
  // This is the last handle to the stopped, marked service, so the next Open must fail.
  svc.reset();
  EXPECT_EQ(scm_->Open(ctx_, "Auto", win::SERVICE_ALL_ACCESS, &again), win::ERROR_SERVICE_DOES_NOT_EXIST);
  RegKeyPtr hklm, key;
  ASSERT_EQ(platform_->Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &hklm),
            win::ERROR_SUCCESS);
  EXPECT_EQ(hklm->OpenKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\Auto", win::KEY_READ, &key),
            win::ERROR_FILE_NOT_FOUND);
  // Every remaining handle is released before the files are read, so nothing still holds the host
  // open.
  hklm.reset();
  scm_.reset();
  EXPECT_EQ(lab_.Read("hosts/PC64/host.json").find("\"Auto\""), std::string::npos);
  // This searches for the key header ending, so a leftover Services\Auto key in the hive file
  // would be caught.
  EXPECT_EQ(lab_.Read("hosts/PC64/registry/SYSTEM.reg").find("Services\\Auto]"), std::string::npos);
}

TEST_F(ServicesTest, RegistryEditsReachTheManagerOnlyAtTheNextStart) {
  // Deleting the service key first (as an uninstaller may) leaves the
  // running manager's database alone, as on Windows.
  RegKeyPtr hklm;
  ASSERT_EQ(platform_->Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &hklm),
            win::ERROR_SUCCESS);
  // The Parameters child goes first because a key that still has subkeys cannot be deleted.
  ASSERT_EQ(hklm->DeleteKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc\\Parameters", 0),
            win::ERROR_SUCCESS);
  ASSERT_EQ(hklm->DeleteKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc", 0), win::ERROR_SUCCESS);
  // After its key is gone, the service still opens and can be deleted, so the running manager kept
  // its own copy.
  ServiceHandlePtr svc = Open("AcmeSvc");
  EXPECT_EQ(svc->Delete(ctx_), win::ERROR_SUCCESS);
}

TEST_F(ServicesTest, StateChangesPersistInHostJson) {
  // The starting host.json holds a state only for RemoteRegistry, so the running state read after
  // reopening must have been written out by this test.
  ServiceHandlePtr svc = Open("AcmeSvc");
  ASSERT_EQ(svc->Start(ctx_), win::ERROR_SUCCESS);
  Settle(*svc);
  // Both handles are released before the reopen so the previous platform has written the state.
  svc.reset();
  scm_.reset();
  platform_ = lab_.Open();
  ASSERT_EQ(platform_->Services().OpenManager(ctx_, "PC64", win::SC_MANAGER_ALL_ACCESS, &scm_),
            win::ERROR_SUCCESS);
  ServiceStatus st;
  ASSERT_EQ(Open("AcmeSvc")->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
  EXPECT_EQ(st.current_state, win::SERVICE_RUNNING);
}

TEST_F(ServicesTest, CreatedServiceIsWrittenToTheRegistryAndStaysStoppedAfterReopening) {
  ServiceConfig c;
  c.service_type = win::SERVICE_WIN32_OWN_PROCESS;
  c.start_type = win::SERVICE_AUTO_START;
  c.error_control = win::SERVICE_ERROR_NORMAL;
  // No display name is set; the test expects DisplayName to default to the service name.
  c.binary_path = "C:\\Program Files\\App\\new.exe";
  c.start_name = "NT AUTHORITY\\LocalService";
  c.dependencies = {"AcmeSvc"};
  ServiceHandlePtr made;
  ASSERT_EQ(scm_->Create(ctx_, "NewSvc", c, win::SERVICE_ALL_ACCESS, &made), win::ERROR_SUCCESS);
  ASSERT_EQ(made->ChangeDescription(ctx_, "Keeps things"), win::ERROR_SUCCESS);
  // The new service's handle and the manager are released before reopening, so the creation is
  // read back from disk.
  made.reset();
  scm_.reset();
  platform_ = lab_.Open();
  RegKeyPtr hklm, key;
  ASSERT_EQ(platform_->Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &hklm),
            win::ERROR_SUCCESS);
  ASSERT_EQ(hklm->OpenKey(ctx_, "SYSTEM\\CurrentControlSet\\Services\\NewSvc", win::KEY_READ, &key),
            win::ERROR_SUCCESS);
  RegValue v;
  ASSERT_EQ(key->QueryValue(ctx_, "ImagePath", &v), win::ERROR_SUCCESS);
  // ImagePath is given as a plain string but must be stored as REG_EXPAND_SZ.
  EXPECT_EQ(v, RegValue::String(c.binary_path, win::REG_EXPAND_SZ));
  ASSERT_EQ(key->QueryValue(ctx_, "Start", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsDword(), win::SERVICE_AUTO_START);
  ASSERT_EQ(key->QueryValue(ctx_, "ObjectName", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsString(), "NT AUTHORITY\\LocalService");
  ASSERT_EQ(key->QueryValue(ctx_, "Description", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsString(), "Keeps things");
  ASSERT_EQ(key->QueryValue(ctx_, "DisplayName", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsString(), "NewSvc");  // no display name given: the name
  // The manager is opened again only now, because it was released before the reopen.
  ASSERT_EQ(platform_->Services().OpenManager(ctx_, "PC64", win::SC_MANAGER_ALL_ACCESS, &scm_),
            win::ERROR_SUCCESS);
  ServiceStatus st;
  ASSERT_EQ(Open("NewSvc")->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
  EXPECT_EQ(st.current_state, win::SERVICE_STOPPED);  // nobody started it
}

}  // namespace
}  // namespace quorvane::platform
