// Hosts leave memory when nothing of them is open and come back unchanged:
// what a released host had changed is what it shows when it is used again,
// and what could not be read back keeps it loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "standard_lab.h"

namespace quorvane::platform {
namespace {

using quorvane::testing::LabBuilder;

// Opens the lab at the builder's root, keeping at most `kept` idle hosts loaded. A failed Open is
// only an EXPECT, so the caller still gets whatever pointer Open left behind.
std::unique_ptr<lab::LabPlatform> OpenLab(const LabBuilder& builder, size_t kept) {
  lab::LabPlatform::Options options;
  options.idle_hosts_kept = kept;
  std::unique_ptr<lab::LabPlatform> platform;
  Status s = lab::LabPlatform::Open(builder.root(), options, &platform);
  EXPECT_TRUE(s.ok()) << s.message();
  return platform;
}

// Each test gets a fresh standard lab in its own temporary folder. Tests that change the layout
// must open the lab again, because SetUp has already opened it.
class HostReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvane::testing::BuildStandardLab(lab_);
    platform_ = OpenLab(lab_, 0);  // every idle host goes at once
  }
  // P() dereferences platform_ on each call. Once a test reopens the lab by assigning platform_,
  // P() reaches the new platform.
  IPlatform& P() { return *platform_; }

  // Connects to HKEY_LOCAL_MACHINE of the given host. A failure is reported as an expectation, and
  // the empty key is still returned.
  RegKeyPtr Hklm(const std::string& host) {
    RegKeyPtr key;
    EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, host, RegRoot::kLocalMachine, &key),
              win::ERROR_SUCCESS);
    return key;
  }
  // Opens the service manager, then the named service. If the manager did not open, the result is
  // an empty pointer, which is why callers ASSERT_TRUE on it.
  ServiceHandlePtr Service(const std::string& host, const std::string& name) {
    ServiceManagerPtr scm;
    EXPECT_EQ(P().Services().OpenManager(ctx_, host, win::SC_MANAGER_ALL_ACCESS, &scm),
              win::ERROR_SUCCESS);
    ServiceHandlePtr service;
    if (scm) {
      EXPECT_EQ(scm->Open(ctx_, name, win::SERVICE_ALL_ACCESS, &service), win::ERROR_SUCCESS);
    }
    return service;
  }

  // dir_ must be declared before lab_, since lab_'s initializer reads dir_.path() and members are
  // built in declaration order.
  quorvane::testing::TempDir dir_;
  LabBuilder lab_{dir_.path()};
  // Declared after lab_ and dir_, so it is destroyed before both of them.
  std::unique_ptr<lab::LabPlatform> platform_;
  CallContext ctx_;
};

// The changes are made inside blocks whose handles all go away, so nothing holds PC64 when the
// count is checked. Every later read then sees only what was kept from the release.
TEST_F(HostReleaseTest, ReleasedHostShowsItsChangesWhenUsedAgain) {
  {
    RegKeyPtr hklm = Hklm("PC64");
    RegKeyPtr key;
    ASSERT_EQ(hklm->CreateKey(ctx_, "SOFTWARE\\Kept", win::KEY_ALL_ACCESS, &key, nullptr),
              win::ERROR_SUCCESS);
    ASSERT_EQ(key->SetValue(ctx_, "V", RegValue::Dword(7)), win::ERROR_SUCCESS);
    // The deletion succeeds, so SOFTWARE\Acme existed. The test checks that removals survive a
    // release, not just additions.
    ASSERT_EQ(hklm->DeleteKey(ctx_, "SOFTWARE\\Acme", 0), win::ERROR_SUCCESS);
  }
  // The file change holds no handle afterwards, so it never keeps the host loaded.
  ASSERT_EQ(P().Files().SetAttributes(ctx_, "\\\\PC64\\C$\\Program Files\\App\\svc.exe",
                                      win::FILE_ATTRIBUTE_READONLY),
            win::ERROR_SUCCESS);
  {
    ServiceHandlePtr svc = Service("PC64", "Auto");
    ASSERT_TRUE(svc);
    ServiceStatus st;
    ASSERT_EQ(svc->Control(ctx_, win::SERVICE_CONTROL_STOP, &st), win::ERROR_SUCCESS);
    // A stop may need several queries to reach SERVICE_STOPPED. The loop polls at most five times,
    // and the assert after it fails if the service is still not stopped.
    for (int i = 0; i < 5 && st.current_state != win::SERVICE_STOPPED; ++i) {
      ASSERT_EQ(svc->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
    }
    ASSERT_EQ(st.current_state, win::SERVICE_STOPPED);
  }
  // Zero loaded hosts means the changes above are no longer in memory, so every read below comes
  // from the released host.
  EXPECT_EQ(platform_->LoadedHostCount(), 0u);

  RegKeyPtr hklm = Hklm("PC64");
  RegKeyPtr key;
  ASSERT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Kept", win::KEY_READ, &key), win::ERROR_SUCCESS);
  RegValue v;
  ASSERT_EQ(key->QueryValue(ctx_, "V", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsDword(), 7u);
  // The ERROR_FILE_NOT_FOUND shows that the deleted key stayed deleted.
  EXPECT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Acme", win::KEY_READ, &key), win::ERROR_FILE_NOT_FOUND);
  uint32_t attributes = 0;
  ASSERT_EQ(P().Files().GetAttributes(ctx_, "\\\\PC64\\C$\\Program Files\\App\\svc.exe", &attributes),
            win::ERROR_SUCCESS);
  // Exact equality: after the reload the attributes are READONLY and no other bit.
  EXPECT_EQ(attributes, win::FILE_ATTRIBUTE_READONLY);
  ServiceHandlePtr svc = Service("PC64", "Auto");
  ASSERT_TRUE(svc);
  ServiceStatus st;
  ASSERT_EQ(svc->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
  EXPECT_EQ(st.current_state, win::SERVICE_STOPPED);
}

// A pending stop and a key under HKEY_USERS\.DEFAULT exist only in memory, so each keeps its host
// loaded even with zero idle hosts kept.
TEST_F(HostReleaseTest, StateOnlyInMemoryKeepsTheHostLoaded) {
  // The host.json setting keeps the stop pending across queries. Here the first query shows
  // checkpoint 1 and the next shows 2.
  lab_.HostJson("PC32", R"({"arch": "x86", "service_pending_queries": 4})");
  lab_.Reg("PC32", "SYSTEM.reg",
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Slow]\r\n"
           "\"Type\"=dword:00000010\r\n\"Start\"=dword:00000002\r\n");
  // The files were changed after SetUp opened the lab, so it is opened again; the old platform is
  // destroyed on assignment.
  platform_ = OpenLab(lab_, 0);
  // A stop still pending: its checkpoint goes on from where it was.
  {
    ServiceHandlePtr svc = Service("PC32", "Slow");
    ASSERT_TRUE(svc);
    ServiceStatus st;
    ASSERT_EQ(svc->Control(ctx_, win::SERVICE_CONTROL_STOP, &st), win::ERROR_SUCCESS);
    ASSERT_EQ(svc->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
    ASSERT_EQ(st.current_state, win::SERVICE_STOP_PENDING);
    ASSERT_EQ(st.checkpoint, 1u);
  }
  // A key below a hive that is never saved (HKEY_USERS\.DEFAULT here).
  {
    RegKeyPtr users, key;
    ASSERT_EQ(P().Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kUsers, &users),
              win::ERROR_SUCCESS);
    ASSERT_EQ(users->CreateKey(ctx_, ".DEFAULT\\Volatile", win::KEY_ALL_ACCESS, &key, nullptr),
              win::ERROR_SUCCESS);
  }
  // Two hosts are loaded: PC32 held by the pending stop and PC64 held by the unsaved key. Had
  // either been released, that state would be gone.
  EXPECT_EQ(platform_->LoadedHostCount(), 2u);

  ServiceHandlePtr svc = Service("PC32", "Slow");
  ASSERT_TRUE(svc);
  ServiceStatus st;
  ASSERT_EQ(svc->QueryStatus(ctx_, &st), win::ERROR_SUCCESS);
  EXPECT_EQ(st.current_state, win::SERVICE_STOP_PENDING);
  // Checkpoint 2 follows the earlier 1, so the same in-memory service went on rather than starting
  // over.
  EXPECT_EQ(st.checkpoint, 2u);
  RegKeyPtr users, key;
  ASSERT_EQ(P().Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kUsers, &users),
            win::ERROR_SUCCESS);
  EXPECT_EQ(users->OpenKey(ctx_, ".DEFAULT\\Volatile", win::KEY_READ, &key), win::ERROR_SUCCESS);
}

// With offline_after_calls at 2, calls one and two succeed and every later call fails. Since no
// idle host is kept, the count has to persist across releases between calls.
TEST_F(HostReleaseTest, CallCountTowardsGoingOfflineSurvivesIdleTimes) {
  lab_.HostJson("PC32", R"({"arch": "x86", "ipv4": ["10.0.0.32"], "offline_after_calls": 2})");
  platform_ = OpenLab(lab_, 0);
  uint32_t attributes;
  const std::string path = "\\\\PC32\\C$\\WINDOWS";
  EXPECT_EQ(P().Files().GetAttributes(ctx_, path, &attributes), win::ERROR_SUCCESS);
  EXPECT_EQ(P().Files().GetAttributes(ctx_, path, &attributes), win::ERROR_SUCCESS);
  // Third call: the count from the two earlier calls survived the host being released in between.
  EXPECT_EQ(P().Files().GetAttributes(ctx_, path, &attributes), win::ERROR_BAD_NETPATH);
  EXPECT_EQ(P().Files().GetAttributes(ctx_, path, &attributes), win::ERROR_BAD_NETPATH);
}

// A lowercase name, a dotted full name and an IPv4 address all reach PC64's C$ share, and after
// each call no host stays loaded.
TEST_F(HostReleaseTest, NamesAndAddressesFindReleasedHosts) {
  uint32_t attributes;
  for (const char* name : {"pc64", "PC64.corp.example.com", "10.0.0.64"}) {
    EXPECT_EQ(P().Files().GetAttributes(ctx_, std::string("\\\\") + name + "\\C$\\Windows",
                                        &attributes),
              win::ERROR_SUCCESS)
        << name;
    EXPECT_EQ(platform_->LoadedHostCount(), 0u) << name;
  }
  // Echo to PC64's IPv4 and IPv6 addresses must both succeed with a round trip of 3 ms.
  for (IpAddress address : {IpAddress{win::AF_INET, "10.0.0.64"}, IpAddress{win::AF_INET6, "FD00::64"}}) {
    EchoReply reply;
    EXPECT_EQ(P().Network().Echo(ctx_, address, 10, &reply), win::ERROR_SUCCESS) << address.text;
    EXPECT_EQ(reply.round_trip_ms, 3u) << address.text;
  }
}

// Many workers on many hosts at once: every change lands on its host, and
// the hosts left in memory stay within the limit whatever the host count.
TEST(HostReleaseConcurrency, ManyHostsOpenedAtOnceKeepEveryChangeAndFewHostsLoaded) {
  quorvane::testing::TempDir dir;
  LabBuilder lab(dir.path());
  // Each thread writes one value per host per round, so every host should end with 8 × 2 = 16
  // values under SOFTWARE\Acme.
  constexpr int kHosts = 40, kThreads = 8, kRounds = 2;
  std::string names;
  for (int i = 0; i < kHosts; ++i) {
    const std::string name = "H" + std::to_string(i);
    // Builds the JSON list: i=0 adds "H0", and each later i adds ,"H<i>", giving
    // "H0","H1",…,"H39".
    names += (i ? ",\"" : "\"") + name + "\"";
    // Host i gets 10.1.i.1; for example, H7 gets 10.1.7.1.
    lab.HostJson(name, R"({"ipv4": ["10.1.)" + std::to_string(i) + R"(.1"]})");
    lab.Reg(name, "SOFTWARE.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n");
    lab.Dir(name, "Windows");
  }
  lab.Network(R"({"hosts": [)" + names + "]}");
  constexpr size_t kKept = 4;
  // Only 4 of the 40 hosts may stay idle in memory, so hosts are released and reloaded many times
  // while the threads run.
  auto platform = OpenLab(lab, kKept);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread copies t and shares everything else by reference, but gets its own CallContext.
    threads.emplace_back([&, t] {
      CallContext ctx;
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kHosts; ++k) {
          // The offset t*5 starts thread 0 at H0, thread 1 at H5 and thread 7 at H35, so threads
          // mostly touch different hosts while each still visits all 40.
          const int i = (k + t * 5) % kHosts;  // each thread its own order
          RegKeyPtr hklm, key;
          // Hosts are named "H" but looked up as "h", so case-insensitive lookup is exercised
          // under load. The value name T<t>R<round> is unique per thread and round, so no write
          // replaces another.
          if (platform->Registry().ConnectRegistry(ctx, "h" + std::to_string(i),
                                                   RegRoot::kLocalMachine, &hklm) != win::ERROR_SUCCESS ||
              hklm->OpenKey(ctx, "SOFTWARE\\Acme", win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS ||
              key->SetValue(ctx, "T" + std::to_string(t) + "R" + std::to_string(round),
                            RegValue::Dword(static_cast<uint32_t>(i))) != win::ERROR_SUCCESS) {
            // One count per failed host visit, whichever of the three steps failed.
            ++failures;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // All threads have joined and no handle is left, so at most kKept hosts may still be loaded.
  EXPECT_LE(platform->LoadedHostCount(), kKept);

  // Every value is on disk: a fresh lab reads them all.
  platform.reset();
  // The first platform was destroyed just before, so this one sees only what it left on disk.
  auto reread = OpenLab(lab, kKept);
  CallContext ctx;
  for (int i = 0; i < kHosts; ++i) {
    RegKeyPtr hklm, key;
    ASSERT_EQ(reread->Registry().ConnectRegistry(ctx, "H" + std::to_string(i),
                                                 RegRoot::kLocalMachine, &hklm),
              win::ERROR_SUCCESS);
    ASSERT_EQ(hklm->OpenKey(ctx, "SOFTWARE\\Acme", win::KEY_READ, &key), win::ERROR_SUCCESS);
    RegKeyInfo info;
    ASSERT_EQ(key->QueryInfo(ctx, &info), win::ERROR_SUCCESS);
    // The .reg file gave SOFTWARE\Acme no values, so all 16 counted values are the ones the
    // threads wrote.
    EXPECT_EQ(info.values, static_cast<uint32_t>(kThreads * kRounds)) << "H" << i;
  }
}

}  // namespace
}  // namespace quorvane::platform
