// Host behaviour of the lab (channels, offline, faults, latency, ping, names,
// accounts, WMI, browse list, directory) seen through the platform interface.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "standard_lab.h"

namespace quorvane::platform {
namespace {

using quorvane::testing::kJdoeSid;

class HostTest : public ::testing::Test {
 protected:
  // Each test gets a fresh standard lab; tests that edit lab files reopen it with lab_.Open() to
  // apply the change.
  void SetUp() override {
    quorvane::testing::BuildStandardLab(lab_);
    platform_ = lab_.Open();
  }
  IPlatform& P() { return *platform_; }

  // One result per channel, so a host's behaviour can be compared across all four at once.
  struct Channels {
    win::Error share, registry, scm, wmi;
  };
  // Tries each channel once and keeps only the codes; the handles are dropped on return.
  Channels Probe(const std::string& host) {
    uint32_t attrs;
    RegKeyPtr key;
    ServiceManagerPtr scm;
    WmiConnectionPtr wmi;
    return {P().Files().GetAttributes(ctx_, "\\\\" + host + "\\C$\\Windows", &attrs),
            P().Registry().ConnectRegistry(ctx_, host, RegRoot::kLocalMachine, &key),
            P().Services().OpenManager(ctx_, host, win::SC_MANAGER_ALL_ACCESS, &scm),
            P().Wmi().Connect(ctx_, host, "root\\cimv2", &wmi)};
  }

  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  std::unique_ptr<lab::LabPlatform> platform_;
  CallContext ctx_;
};

TEST_F(HostTest, ChannelsOfOfflineAndRefusingHostsFailWithWindowsCodes) {
  // Share and registry on an offline host fail with ERROR_BAD_NETPATH, while the RPC-based service
  // manager and WMI fail with RPC_S_SERVER_UNAVAILABLE.
  Channels off = Probe("OFF");
  EXPECT_EQ(off.share, win::ERROR_BAD_NETPATH);
  EXPECT_EQ(off.registry, win::ERROR_BAD_NETPATH);
  EXPECT_EQ(off.scm, win::RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(off.wmi, win::RPC_S_SERVER_UNAVAILABLE);
  Channels refuse = Probe("REFUSE");
  // A refusing host denies access on every channel.
  EXPECT_EQ(refuse.share, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(refuse.registry, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(refuse.scm, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(refuse.wmi, win::ERROR_ACCESS_DENIED);
  // An unknown host fails like an offline one; only the share and service manager are checked.
  Channels unknown = Probe("NOSUCHHOST");
  EXPECT_EQ(unknown.share, win::ERROR_BAD_NETPATH);
  EXPECT_EQ(unknown.scm, win::RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(HostTest, HostGoesOfflineAfterNCalls) {
  // Replaces PC32's host.json and reopens; every call counts, so connect (1), OpenKey (2) and
  // GetAttributes (3) succeed and call 4 finds the host gone.
  lab_.HostJson("PC32", R"({"arch": "x86", "ipv4": ["10.0.0.32"], "offline_after_calls": 3})");
  platform_ = lab_.Open();
  RegKeyPtr hklm;
  ASSERT_EQ(P().Registry().ConnectRegistry(ctx_, "PC32", RegRoot::kLocalMachine, &hklm),
            win::ERROR_SUCCESS);  // call 1
  RegKeyPtr key;
  EXPECT_EQ(hklm->OpenKey(ctx_, "SOFTWARE\\Acme", win::KEY_READ, &key), win::ERROR_SUCCESS);  // 2
  uint32_t attrs;
  EXPECT_EQ(P().Files().GetAttributes(ctx_, "\\\\PC32\\C$\\WINDOWS", &attrs), win::ERROR_SUCCESS);  // 3
  // From now on the host is gone: open handles break, new calls cannot connect.
  RegValue v;
  // The key opened before the cut-off now fails as the RPC server being unavailable.
  EXPECT_EQ(key->QueryValue(ctx_, "Bits", &v), win::RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(P().Files().GetAttributes(ctx_, "\\\\PC32\\C$\\WINDOWS", &attrs), win::ERROR_BAD_NETPATH);
  EchoReply reply;
  // Once offline, the host no longer answers ping either.
  EXPECT_EQ(P().Network().Echo(ctx_, {win::AF_INET, "10.0.0.32"}, 10, &reply), win::IP_REQ_TIMED_OUT);
}

TEST_F(HostTest, SlowCallsAreCancelled) {
  std::stop_source stop;
  CallContext ctx(stop.get_token());
  // Stops the token after 50 ms while the call to SLOW is still waiting, so the call must end with
  // ERROR_CANCELLED.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  uint32_t attrs = 0;
  win::Error e = P().Files().GetAttributes(ctx, "\\\\SLOW\\C$\\Windows", &attrs);
  canceller.join();
  EXPECT_EQ(e, win::ERROR_CANCELLED);
  // A call with a deadline gives up when it passes.
  CallContext until({}, std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  RegKeyPtr key;
  EXPECT_EQ(P().Registry().ConnectRegistry(until, "SLOW", RegRoot::kLocalMachine, &key), win::ERROR_TIMEOUT);
  // A ping that gets no answer waits for its time-out, or for the stop.
  std::stop_source stop2;
  // The stop is requested before the call, so the 60000 ms wait must end at once.
  stop2.request_stop();
  EchoReply reply;
  EXPECT_EQ(P().Network().Echo(CallContext(stop2.get_token()), {win::AF_INET, "10.9.9.9"}, 60000, &reply),
            win::ERROR_CANCELLED);
}

TEST_F(HostTest, PingAnswersPerAddressFamily) {
  std::vector<IpAddress> addrs;
  // v6 resolves to its IPv4 address first and its IPv6 address second.
  ASSERT_EQ(P().Network().ResolveName(ctx_, "v6", &addrs), win::ERROR_SUCCESS);
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_EQ(addrs[0], (IpAddress{win::AF_INET, "10.0.0.6"}));
  EXPECT_EQ(addrs[1], (IpAddress{win::AF_INET6, "fd00::6"}));
  EchoReply reply;
  // Only the IPv6 address answers, so answering is set per address and not per host.
  EXPECT_EQ(P().Network().Echo(ctx_, addrs[0], 20, &reply), win::IP_REQ_TIMED_OUT);
  ASSERT_EQ(P().Network().Echo(ctx_, addrs[1], 20, &reply), win::ERROR_SUCCESS);
  EXPECT_EQ(reply.status, win::IP_SUCCESS);
  ASSERT_EQ(P().Network().Echo(ctx_, {win::AF_INET, "10.0.0.64"}, 20, &reply), win::ERROR_SUCCESS);
  // PC64's round trip time comes from the lab, here 3 ms.
  EXPECT_EQ(reply.round_trip_ms, 3u);
  EXPECT_EQ(P().Network().Echo(ctx_, {win::AF_INET, "10.0.0.99"}, 20, &reply), win::IP_REQ_TIMED_OUT);

  // The reply status is taken from host.json; the call itself still returns ERROR_SUCCESS.
  lab_.HostJson("PC32", R"({"ipv4": ["10.0.0.32"], "ping_reply_status": 11003})");
  platform_ = lab_.Open();
  ASSERT_EQ(P().Network().Echo(ctx_, {win::AF_INET, "10.0.0.32"}, 20, &reply), win::ERROR_SUCCESS);
  EXPECT_EQ(reply.status, win::IP_DEST_HOST_UNREACHABLE);
}

TEST_F(HostTest, NamesResolveBothWays) {
  std::vector<IpAddress> addrs;
  EXPECT_EQ(P().Network().ResolveName(ctx_, "nosuch", &addrs), win::WSAHOST_NOT_FOUND);
  ASSERT_EQ(P().Network().ResolveName(ctx_, "pc64.corp.example.com", &addrs), win::ERROR_SUCCESS);
  EXPECT_EQ(addrs.front().text, "10.0.0.64");
  // Name resolution still works for an offline host.
  ASSERT_EQ(P().Network().ResolveName(ctx_, "OFF", &addrs), win::ERROR_SUCCESS);  // DNS keeps offline hosts
  std::string name;
  ASSERT_EQ(P().Network().ResolveAddress(ctx_, {win::AF_INET, "10.0.0.64"}, &name), win::ERROR_SUCCESS);
  EXPECT_EQ(name, "pc64.corp.example.com");
  // Reverse lookup returns the lab's name for the address: PC64's full DNS name, but PC32's bare
  // name.
  ASSERT_EQ(P().Network().ResolveAddress(ctx_, {win::AF_INET, "10.0.0.32"}, &name), win::ERROR_SUCCESS);
  EXPECT_EQ(name, "PC32");
  EXPECT_EQ(P().Network().ResolveAddress(ctx_, {win::AF_INET, "10.1.1.1"}, &name), win::WSAHOST_NOT_FOUND);
  // A host is reached by its address as well as by its name.
  uint32_t attrs = 0;
  // A host's address works in place of its name in a UNC path.
  EXPECT_EQ(P().Files().GetAttributes(ctx_, "\\\\10.0.0.64\\C$\\Program Files", &attrs), win::ERROR_SUCCESS);
  WorkstationInfo ws;
  ASSERT_EQ(P().Network().GetWorkstationInfo(ctx_, "10.0.0.32", &ws), win::ERROR_SUCCESS);
  EXPECT_EQ(ws.computer_name, "PC32");
  EXPECT_EQ(ws.lan_group, "WORKGROUP");
  std::vector<NetbiosName> nb;
  // PC64 reports three NetBIOS names: its unique computer name first and the group CORP third.
  ASSERT_EQ(P().Network().NetbiosAdapterStatus(ctx_, "10.0.0.64", &nb), win::ERROR_SUCCESS);
  ASSERT_EQ(nb.size(), 3u);
  EXPECT_EQ(nb[0].name, "PC64");
  EXPECT_FALSE(nb[0].group);
  EXPECT_EQ(nb[2].name, "CORP");
  EXPECT_TRUE(nb[2].group);
  // An offline host gives WAIT_TIMEOUT here, unlike the codes of the other channels.
  EXPECT_EQ(P().Network().NetbiosAdapterStatus(ctx_, "10.0.0.99", &nb), win::WAIT_TIMEOUT);  // offline
}

TEST_F(HostTest, AccountsAndDomains) {
  AccountInfo a;
  ASSERT_EQ(P().Accounts().LookupSid(ctx_, "PC64", kJdoeSid, &a), win::ERROR_SUCCESS);
  EXPECT_EQ(a.name, "jdoe");
  EXPECT_EQ(a.domain, "CORP");
  // A well-known SID resolves on its own; a well-formed unknown SID gives ERROR_NONE_MAPPED, a
  // malformed one ERROR_INVALID_PARAMETER, and an offline host the RPC error.
  ASSERT_EQ(P().Accounts().LookupSid(ctx_, "PC64", "S-1-5-18", &a), win::ERROR_SUCCESS);
  EXPECT_EQ(a.name, "SYSTEM");
  EXPECT_EQ(P().Accounts().LookupSid(ctx_, "PC64", "S-1-5-21-9-9-9-9", &a), win::ERROR_NONE_MAPPED);
  EXPECT_EQ(P().Accounts().LookupSid(ctx_, "PC64", "not a sid", &a), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(P().Accounts().LookupSid(ctx_, "OFF", "S-1-5-18", &a), win::RPC_S_SERVER_UNAVAILABLE);
  // Domain and account names match regardless of case.
  ASSERT_EQ(P().Accounts().LookupName(ctx_, "PC64", "corp\\ALICE", &a), win::ERROR_SUCCESS);
  EXPECT_EQ(a.sid, "S-1-5-21-100-200-300-1003");
  DomainInfo d;
  ASSERT_EQ(P().Accounts().PrimaryDomain(ctx_, "PC64", &d), win::ERROR_SUCCESS);
  EXPECT_TRUE(d.is_domain);
  EXPECT_EQ(d.dns_name, "corp.example.com");
  // PC32 is in a workgroup, so is_domain is false and the workgroup name takes the domain's place.
  ASSERT_EQ(P().Accounts().PrimaryDomain(ctx_, "PC32", &d), win::ERROR_SUCCESS);
  EXPECT_FALSE(d.is_domain);
  EXPECT_EQ(d.name, "WORKGROUP");
}

TEST_F(HostTest, BrowseListAndDirectory) {
  std::vector<NetResource> root, groups, corp;
  // A null parent lists the top of the browse list; each entry returned can be passed back as the
  // next parent.
  ASSERT_EQ(P().Network().EnumResources(ctx_, nullptr, &root), win::ERROR_SUCCESS);
  ASSERT_EQ(root.size(), 1u);
  ASSERT_EQ(P().Network().EnumResources(ctx_, &root[0], &groups), win::ERROR_SUCCESS);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].remote_name, "CORP");
  EXPECT_EQ(groups[0].display_type, win::RESOURCEDISPLAYTYPE_DOMAIN);
  ASSERT_EQ(P().Network().EnumResources(ctx_, &groups[0], &corp), win::ERROR_SUCCESS);
  std::vector<std::string> names;
  for (const auto& r : corp) names.push_back(r.remote_name);
  // OFF is in CORP but does not announce itself, so the browse list leaves it out.
  EXPECT_EQ(names, (std::vector<std::string>{"\\\\PC64", "\\\\V6"}));  // OFF does not announce itself

  std::vector<DirectoryRow> rows;
  // The query string is "<base>;filter;attributes"; the directory still holds the offline OFF,
  // giving three rows.
  ASSERT_EQ(P().Network().DirectoryQuery(
                ctx_, "<LDAP://DC=corp,DC=example,DC=com>;(objectClass=computer);dNSHostName,distinguishedName",
                &rows), win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 3u);  // PC64, V6 and OFF are members
  EXPECT_EQ(rows[0].Get("dNSHostName"), "pc64.corp.example.com");
  EXPECT_EQ(rows[0].Get("distinguishedName"), "CN=PC64,CN=Computers,DC=corp,DC=example,DC=com");
  // Partitions are listed under the configuration container, giving the NetBIOS name of the
  // domain.
  ASSERT_EQ(P().Network().DirectoryQuery(
                ctx_, "<LDAP://CN=Partitions,CN=Configuration,DC=corp,DC=example,DC=com>;(objectClass=crossRef);nCName,nETBIOSName",
                &rows), win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Get("nETBIOSName"), "CORP");
  // A base outside the lab's domain gives ERROR_DS_SERVER_DOWN.
  EXPECT_EQ(P().Network().DirectoryQuery(ctx_, "<LDAP://DC=other,DC=com>;(objectClass=computer);cn", &rows),
            win::ERROR_DS_SERVER_DOWN);
  EXPECT_EQ(P().Local().ComputerName(), "ADMINPC");
  EXPECT_EQ(P().Local().DnsDomain(), "corp.example.com");
}

TEST_F(HostTest, WmiAnswersTheQueriesOfTheProgram) {
  WmiConnectionPtr wmi;
  ASSERT_EQ(P().Wmi().Connect(ctx_, "PC64", "root\\cimv2", &wmi), win::ERROR_SUCCESS);
  std::vector<WmiObject> rows;
  ASSERT_EQ(wmi->ExecQuery(ctx_, "select * from Win32_Process", &rows), win::ERROR_SUCCESS);
  // PC64 runs three processes: app.exe as 500 and 501, and a third as 600.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].GetString("Name"), "app.exe");
  EXPECT_EQ(rows[0].GetString("ExecutablePath"), "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(rows[0].GetInt("ProcessId"), 500);
  ASSERT_EQ(wmi->ExecQuery(ctx_, "select * from Win32_Process where ProcessId=\"600\"", &rows),
            win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  // LIKE matches regardless of case and NOT excludes 501, leaving only 500; selecting Name returns
  // only that property.
  ASSERT_EQ(wmi->ExecQuery(ctx_, "SELECT Name FROM Win32_Process WHERE Name LIKE 'APP%' AND NOT ProcessId = 501",
                           &rows), win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].properties.size(), 1u);
  // A malformed query gives ERROR_INVALID_PARAMETER; an unknown class gives ERROR_NOT_FOUND.
  EXPECT_EQ(wmi->ExecQuery(ctx_, "SELECT FROM", &rows), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(wmi->ExecQuery(ctx_, "SELECT * FROM Win32_Nothing", &rows), win::ERROR_NOT_FOUND);

  uint32_t rv = 0;
  ASSERT_EQ(wmi->TerminateProcess(ctx_, 600, 0, &rv), win::ERROR_SUCCESS);
  // The call succeeds but the method returns 2, and process 600 stays, as the next query shows.
  EXPECT_EQ(rv, 2u);  // refused: still running
  // An unknown process id fails the call itself with ERROR_NOT_FOUND.
  EXPECT_EQ(wmi->TerminateProcess(ctx_, 12345, 0, &rv), win::ERROR_NOT_FOUND);
  ASSERT_EQ(wmi->ExecQuery(ctx_, "select * from Win32_Process where ProcessId=600", &rows), win::ERROR_SUCCESS);
  EXPECT_EQ(rows.size(), 1u);

  ASSERT_EQ(wmi->ExecQuery(ctx_, "SELECT Caption, Version, CSDVersion FROM Win32_OperatingSystem", &rows),
            win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GetString("Caption"), "Microsoft Windows 7 Professional");
  EXPECT_EQ(rows[0].GetString("Version"), "6.1.7601");
  EXPECT_EQ(rows[0].GetString("CSDVersion"), "Service Pack 1");

  // XP's ProductName already carries the vendor.
  WmiConnectionPtr xp;
  ASSERT_EQ(P().Wmi().Connect(ctx_, "PC32", "root\\cimv2", &xp), win::ERROR_SUCCESS);
  ASSERT_EQ(xp->ExecQuery(ctx_, "SELECT Caption FROM Win32_OperatingSystem", &rows), win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GetString("Caption"), "Microsoft Windows XP");

  ASSERT_EQ(wmi->ExecQuery(ctx_, "SELECT LogonId FROM Win32_LogonSession WHERE LogonType = 2", &rows),
            win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GetString("LogonId"), "300123");
  // Each row links an account to a logon session by object path; the last row ties jdoe to session
  // 300123.
  ASSERT_EQ(wmi->ExecQuery(ctx_, "SELECT Antecedent, Dependent FROM Win32_LoggedOnUser", &rows),
            win::ERROR_SUCCESS);
  EXPECT_EQ(rows.back().GetString("Antecedent"),
            "\\\\PC64\\root\\cimv2:Win32_Account.Domain=\"CORP\",Name=\"jdoe\"");
  EXPECT_EQ(rows.back().GetString("Dependent"),
            "\\\\PC64\\root\\cimv2:Win32_LogonSession.LogonId=\"300123\"");
}

TEST_F(HostTest, TheLocalComputerAnswersWithoutAConnection) {
  ServiceManagerPtr scm;
  const uint32_t generic = win::GENERIC_READ | win::GENERIC_WRITE | win::GENERIC_EXECUTE;
  // An empty machine name addresses the local computer directly, without a remote connection.
  EXPECT_EQ(P().Services().OpenManager(ctx_, "", generic, &scm), win::ERROR_SUCCESS);
  RegKeyPtr hklm;
  EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "", RegRoot::kLocalMachine, &hklm), win::ERROR_SUCCESS);
  // Connecting to a remote HKEY_CURRENT_USER is refused with ERROR_INVALID_HANDLE.
  EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kCurrentUser, &hklm),
            win::ERROR_INVALID_HANDLE);
  // The handles are released before platform_ is replaced, so none outlives the platform that
  // issued it.
  scm.reset();
  hklm.reset();

  // Rewrites network.json with a local computer that is not an administrator and no hosts, so
  // opening the local service manager is now refused.
  lab_.Network(R"({"local_computer": {"name": "ADMINPC", "administrator": false}, "hosts": []})");
  platform_ = lab_.Open();
  EXPECT_EQ(P().Services().OpenManager(ctx_, "", generic, &scm), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(P().Local().IsAdministrator());
}

TEST_F(HostTest, ChangesSurviveAReload) {
  {
    // The connection is scoped so it is closed before the lab is reopened from disk.
    WmiConnectionPtr wmi;
    ASSERT_EQ(P().Wmi().Connect(ctx_, "PC64", "root\\cimv2", &wmi), win::ERROR_SUCCESS);
    uint32_t rv = 1;
    ASSERT_EQ(wmi->TerminateProcess(ctx_, 501, 0, &rv), win::ERROR_SUCCESS);
    EXPECT_EQ(rv, 0u);
  }
  platform_ = lab_.Open();
  WmiConnectionPtr wmi;
  ASSERT_EQ(P().Wmi().Connect(ctx_, "PC64", "root\\cimv2", &wmi), win::ERROR_SUCCESS);
  std::vector<WmiObject> rows;
  ASSERT_EQ(wmi->ExecQuery(ctx_, "select ProcessId from Win32_Process", &rows), win::ERROR_SUCCESS);
  // Only two processes remain after the reload, so the ended process 501 was saved.
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(HostTest, DamagedFilesFailOnlyTheirHostAndNameFileAndLine) {
  lab_.Reg("PC32", "SOFTWARE.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n\"Bits\"=dword:xyz\r\n");
  lab_.Write("hosts/V6/host.json", "{\n  \"ipv4\": [\"10.0.0.6\"],\n  \"online\": tru\n}\n");
  platform_ = lab_.Open();
  RegKeyPtr key;
  // A bad value in one registry file fails only PC32's registry with ERROR_BADDB; its share still
  // works.
  EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "PC32", RegRoot::kLocalMachine, &key), win::ERROR_BADDB);
  EXPECT_EQ(platform_->HostError("PC32"), "hosts/PC32/registry/SOFTWARE.reg:4: bad hex digit in dword");
  uint32_t attrs;
  EXPECT_EQ(P().Files().GetAttributes(ctx_, "\\\\PC32\\C$\\WINDOWS", &attrs), win::ERROR_SUCCESS);
  // A broken host.json fails the whole host with ERROR_FILE_CORRUPT.
  EXPECT_EQ(P().Files().GetAttributes(ctx_, "\\\\V6\\C$", &attrs), win::ERROR_FILE_CORRUPT);
  EXPECT_EQ(platform_->HostError("V6"), "hosts/V6/host.json:3:13: invalid literal");
  // A well-formed file with a wrong member names the line of that member.
  lab_.Write("hosts/OFF/host.json",
             "{\n  \"users\": [\n    {\"name\": \"x\", \"sid\": \"bad\"}\n  ]\n}\n");
  platform_ = lab_.Open();
  EXPECT_EQ(P().Files().GetAttributes(ctx_, "\\\\OFF\\C$", &attrs), win::ERROR_FILE_CORRUPT);
  EXPECT_EQ(platform_->HostError("OFF"), "hosts/OFF/host.json:3:5: \"users[0].sid\" must be a SID (S-1-...)");
  // Other hosts are untouched.
  EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &key), win::ERROR_SUCCESS);
  // A healthy host reports an empty error.
  EXPECT_EQ(platform_->HostError("PC64"), "");
}

}  // namespace
}  // namespace quorvane::platform
