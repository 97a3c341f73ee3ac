/*
 * Tests NetworkEnumerator on a lab platform described in JSON: browse-list, directory and IP-range
 * discovery, the online-only and OS/WMI options, the search limit, update mode, stopping, and
 * range checks, plus the free display-text helpers. EnumLab::Build writes the network and each
 * host, then opens the platform. Each test constructs an enumerator on that platform and drives it
 * through Run, which starts a run, waits for it, and collects every report under a mutex. Finals
 * reduces reports to "name@location/method" strings, so results can be compared as sets whatever
 * order the worker threads deliver them in. Several tests reuse one enumerator for consecutive
 * runs.
 */
#include "discovery/network_enumeration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "common/temp_dir.h"
#include "platform/lab_fixture.h"
#include "remote/connection_test_lab.h"

namespace quorvane::discovery {
namespace {

using testing::LabBuilder;
using testing::TempDir;

// CORP (a directory domain) holds PC1, PC2 and OFF (down, not browsed);
// WORKGROUP holds PC3. Extra CORP hosts H01.. when asked.
class EnumLab : public ::testing::Test {
 protected:
  // extra_hosts adds CORP hosts H01, H02, … with their own addresses. latency_ms slows every
  // online host but leaves OFF alone. For example, Build(12) yields PC1, PC2, PC3, OFF and
  // H01..H12.
  void Build(int extra_hosts = 0, int latency_ms = 0) {
    LabBuilder lab(dir_.path());
    std::string hosts = R"("PC1","PC2","PC3","OFF")";
    // Each extra name is appended with a leading comma. With two extras the list reads
    // "PC1","PC2","PC3","OFF","H01","H02".
    for (int i = 1; i <= extra_hosts; ++i) hosts += ",\"" + Extra(i) + "\"";
    // The local computer's DNS domain equals CORP's DNS name, which is the domain the directory
    // results are expected to be named in.
    lab.Network(R"({"local_computer": {"name": "ADMINPC", "dns_domain": "corp.example.com"},
      "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"},
                  {"name": "WORKGROUP", "type": "workgroup"}],
      "hosts": [)" + hosts + "]}");
    // The trailing ", " lets the latency key be spliced in ahead of each host's other keys.
    const std::string lat = R"("latency_ms": )" + std::to_string(latency_ms) + ", ";
    // Only PC1 carries a directory DN, a logged-on admin user, processor data and WMI OS data. The
    // OU-location and WMI-fact checks read from it.
    lab.HostJson("PC1", "{" + lat + R"("domain": "CORP", "ipv4": ["10.0.0.1"], "ipv6": [],
      "directory_dn": "CN=PC1,OU=Sales,DC=corp,DC=example,DC=com",
      "users": [{"sid": "S-1-5-21-1-2-3-1001", "name": "jdoe", "domain": "CORP",
                 "profile": "C:\\Users\\jdoe", "logged_on": true, "logon_id": 300123, "admin": true}],
      "processors": [{"Name": "CPU", "Manufacturer": "GenuineIntel", "AddressWidth": 64}],
      "wmi_operating_system": {"Caption": "Microsoft(R) Windows 7 Professional", "Version": "6.1.7601",
                               "CSDVersion": "Service Pack 1"}})");
    lab.HostJson("PC2", "{" + lat + R"("domain": "CORP", "ipv4": ["10.0.0.2"], "ipv6": []})");
    lab.HostJson("PC3", "{" + lat + R"("domain": "WORKGROUP", "ipv4": ["10.0.0.3"], "ipv6": []})");
    // OFF has no latency because it never answers. The directory still lists it, as
    // off.corp.example.com is expected later, but browse results never include it.
    lab.HostJson("OFF", R"({"online": false, "domain": "CORP", "ipv4": ["10.0.0.9"], "ipv6": []})");
    for (int i = 1; i <= extra_hosts; ++i) {
      // Extra host i gets 10.0.1.i, so its address never collides with the 10.0.0.x named hosts.
      lab.HostJson(Extra(i), "{" + lat + R"("domain": "CORP", "ipv4": ["10.0.1.)" + std::to_string(i) +
                                 R"("], "ipv6": []})");
    }
    platform_ = lab.Open();
    ASSERT_TRUE(platform_);
  }
  // The number is padded to two digits: Extra(3) is "H03" and Extra(12) is "H12".
  static std::string Extra(int i) { return (i < 10 ? "H0" : "H") + std::to_string(i); }

  // Runs to the end and returns every report.
  std::vector<EnumerationResult> Run(NetworkEnumerator& e, const EnumerationParams& p,
                                     bool* terminated = nullptr, int stop_after = -1) {
    // Returning false from the report handler ends the run. With stop_after = 1 the first report
    // makes the size 1, and 1 < 1 is false, so the run ends there. A negative stop_after never
    // stops it.
    std::vector<EnumerationResult> got;
    // The report handler can be called from worker threads, so the vector is guarded by this
    // mutex.
    std::mutex mu;
    int completes = 0;
    Status s = e.Start(
        p,
        [&](const EnumerationResult& u) {
          std::lock_guard<std::mutex> lock(mu);
          got.push_back(u);
          return stop_after < 0 || static_cast<int>(got.size()) < stop_after;
        },
        [&](bool t) {
          ++completes;
          if (terminated) *terminated = t;
        });
    // The callbacks capture these locals by reference, so Wait must return before this function
    // does. The completion callback must fire exactly once per run.
    EXPECT_TRUE(s) << s.message();
    e.Wait();
    EXPECT_EQ(completes, 1);
    EXPECT_FALSE(e.running());
    return got;
  }

  // Only final reports count here. Because the result is a set, two final reports with the same
  // name, location and method text collapse into one entry.
  static std::set<std::string> Finals(const std::vector<EnumerationResult>& units) {
    std::set<std::string> out;
    for (const auto& u : units) {
      if (u.final) out.insert(u.computer_name + "@" + u.location + "/" + SearchMethodText(u));
    }
    return out;
  }

  TempDir dir_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
};

TEST_F(EnumLab, BrowseListAndDirectoryWithTheirOwnLocations) {
  Build();
  NetworkEnumerator e(*platform_);
  EnumerationParams p;
  // Lifting the limit keeps the default cap from cutting the run short. The expected results show
  // the default method is the browse list alone, which leaves OFF out.
  p.search_limit = kNoSearchLimit;
  EXPECT_EQ(Finals(Run(e, p)),
            (std::set<std::string>{"PC1@CORP/WinInet", "PC2@CORP/WinInet", "PC3@WORKGROUP/WinInet"}));

  // The directory names computers by DNS name in the DNS domain: a second
  // location, so each CORP computer is reported twice.
  p.method = kEnumWinInetApi | kEnumActiveDirectory;
  // Six units expected: three browse units (PC1, PC2, PC3) plus three directory units (pc1, pc2,
  // off). The directory ones are named by lowercase DNS name and located in the DNS domain.
  auto units = Run(e, p);
  EXPECT_EQ(Finals(units).count("pc1.corp.example.com@corp.example.com/AD"), 1u);
  EXPECT_EQ(Finals(units).count("off.corp.example.com@corp.example.com/AD"), 1u);
  EXPECT_EQ(units.size(), 6u);
  for (const auto& u : units) {
    // location_ou is PC1's DN with its leading CN part removed.
    if (u.flags & kEnumActiveDirectory && u.computer_name.starts_with("pc1")) {
      EXPECT_EQ(u.location_ou, "OU=Sales,DC=corp,DC=example,DC=com");
    }
  }
  // Every report in a run carries a distinct id.
  std::set<int> ids;
  for (const auto& u : units) ids.insert(u.id);
  EXPECT_EQ(ids.size(), units.size());

  // With NetBIOS names both methods agree on name and location: each
  // computer is reported once, by whichever method reported it first.
  p.method = kEnumWinInetApi | kEnumActiveDirectory | kEnumNetbiosNames;
  // With NetBIOS names, the directory's PC1@CORP equals the browse list's, so duplicates are
  // dropped. The union is PC1, PC2, PC3 and OFF, and found_units counts those 4 for this latest
  // run.
  units = Run(e, p);
  std::set<std::string> names;
  for (const auto& u : units) EXPECT_TRUE(names.insert(u.computer_name).second) << u.computer_name;
  EXPECT_EQ(names, (std::set<std::string>{"PC1", "PC2", "PC3", "OFF"}));
  EXPECT_EQ(e.found_units(), 4);

  // A location filter; the OU used as location.
  p.method = kEnumActiveDirectory | kEnumAdUseGroupAsLocation | kEnumNetbiosNames;
  // With kEnumAdUseGroupAsLocation, an OU given as a location acts as the search base and also
  // becomes the reported location. Only PC1 sits under OU=Sales.
  p.locations = {"OU=Sales,DC=corp,DC=example,DC=com"};  // a search base
  EXPECT_EQ(Finals(Run(e, p)), (std::set<std::string>{"PC1@OU=Sales,DC=corp,DC=example,DC=com/AD"}));
  p.method = kEnumWinInetApi;
  // For the browse list, a location is a filter matched after trimming and without regard to case,
  // so " workgroup " selects WORKGROUP.
  p.locations = {" workgroup "};  // a filter
  EXPECT_EQ(Finals(Run(e, p)), (std::set<std::string>{"PC3@WORKGROUP/WinInet"}));
}

TEST_F(EnumLab, IpRangeUnitsGetNamesAddressesAndWmiFacts) {
  Build();
  NetworkEnumerator e(*platform_);
  EnumerationParams p;
  p.method = kEnumIpRange | kEnumOnlineOnly | kEnumWmiFlags;
  // The two inclusive ranges overlap by one address. Merged, they span three consecutive
  // addresses, one per answering host, so no address is reported twice.
  p.ip_ranges = {{0x0A000002u, 0x0A000003u}, {0x0A000001u, 0x0A000002u}};  // overlapping
  p.ping_timeout_ms = 10;
  p.search_limit = kNoSearchLimit;
  auto units = Run(e, p);
  // Online-only withholds the early, pre-ping report, so each of the three hosts yields just its
  // final one.
  ASSERT_EQ(units.size(), 3u);  // only final reports: online-only skips the early one
  for (const auto& u : units) {
    EXPECT_TRUE(u.final);
    if (u.ip_address == "10.0.0.1") {
      EXPECT_EQ(u.computer_name, "PC1");
      EXPECT_EQ(UnitGroup(u), "CORP");
      // The method text lists IpRange followed by each WMI fact that was read.
      EXPECT_EQ(SearchMethodText(u), "IpRange/OS/Proc/LogOnUsers");
      // CleanDisplayText drops "(R)" from the caption, and the version is appended after a space.
      EXPECT_EQ(WindowsNameText(u), "Microsoft Windows 7 Professional 6.1.7601");
      EXPECT_EQ(ServicePackText(u), "Service Pack 1");
      // The bit count comes from the processor's AddressWidth of 64.
      EXPECT_EQ(WindowsBitsText(u), "64 bit");
      EXPECT_EQ(LoggedInUsersText(u), "CORP\\jdoe");
      ASSERT_EQ(u.info.users.size(), 1u);
      EXPECT_TRUE(u.info.users[0].is_admin);
    }
    if (u.ip_address == "10.0.0.3") EXPECT_EQ(UnitGroup(u), "WORKGROUP");
  }
}

TEST_F(EnumLab, OnlineOnlyWithoutAnAddress) {
  Build();
  NetworkEnumerator e(*platform_);
  EnumerationParams p;
  p.method = kEnumWinInetApi | kEnumOnlineOnly;
  p.search_limit = kNoSearchLimit;
  // Browse units with online-only and no other option are reported without any ping.
  EXPECT_EQ(Run(e, p).size(), 3u);  // reported without a ping
  p.method |= kEnumGetOsInfo;
  // Asking for OS info requires a ping first, and browse units have no address to ping, so all of
  // them are dropped.
  EXPECT_TRUE(Run(e, p).empty());  // no address to ping: not reported at all
  p.method |= kEnumIpResolve;       // with an address they are pinged and asked
  // IpResolve gives each browsed host an address, so the ping and the OS query can run. The method
  // text then lists all three steps.
  auto units = Run(e, p);
  EXPECT_EQ(Finals(units), (std::set<std::string>{"PC1@CORP/WinInet/IpResolve/OS",
                                                  "PC2@CORP/WinInet/IpResolve/OS",
                                                  "PC3@WORKGROUP/WinInet/IpResolve/OS"}));
}

TEST_F(EnumLab, SearchLimitStopsDiscoveryButFinalReportsArrive) {
  // Fifteen browsable hosts (PC1..PC3 and H01..H12) against a limit of 5.
  Build(12);
  NetworkEnumerator e(*platform_);
  EnumerationParams p;
  p.method = kEnumWinInetApi | kEnumIpResolve;  // early and final reports
  p.thread_count = 4;
  p.search_limit = 5;
  auto units = Run(e, p);
  std::set<std::string> distinct, finals;
  for (const auto& u : units) {
    distinct.insert(u.computer_name);
    if (u.final) finals.insert(u.computer_name);
  }
  // The limit caps distinct computers at 5, yet every one of those 5 still receives its final
  // report after IpResolve.
  EXPECT_EQ(distinct.size(), 5u);
  EXPECT_EQ(finals, distinct);
  EXPECT_EQ(e.found_units(), 5);
}

TEST_F(EnumLab, UpdateModeReportsOnlyNewAndVanishedUnits) {
  Build();
  NetworkEnumerator e(*platform_);
  EnumerationParams p;
  p.search_limit = kNoSearchLimit;
  // A plain first run fills e.results() with the three browsed computers.
  Run(e, p);
  std::vector<EnumerationResult> base = e.results();
  ASSERT_EQ(base.size(), 3u);
  // Pretend the last run knew GHOST and did not know PC3.
  std::erase_if(base, [](const EnumerationResult& u) { return u.computer_name == "PC3"; });
  // GHOST is a copy of a real unit, so every field except the name stays valid.
  EnumerationResult ghost = base[0];
  ghost.computer_name = "GHOST";
  base.push_back(ghost);
  e.SetResults(base);

  p.method |= kEnumUpdateMode;
  auto units = Run(e, p);
  // Update mode reports only differences from the stored results: PC3 as new first, then GHOST as
  // vanished. A vanished report is final.
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].computer_name, "PC3");
  EXPECT_EQ(units[0].kind, kUnitNew);
  EXPECT_EQ(units[1].computer_name, "GHOST");
  EXPECT_EQ(units[1].kind, kUnitVanished);
  EXPECT_TRUE(units[1].final);
  std::set<std::string> now;
  // After the run, results() holds what was actually found, replacing the altered base.
  for (const auto& u : e.results()) now.insert(u.computer_name);
  EXPECT_EQ(now, (std::set<std::string>{"PC1", "PC2", "PC3"}));

  // Nothing changed since: nothing is reported.
  EXPECT_TRUE(Run(e, p).empty());
}

TEST_F(EnumLab, StoppingEndsTheRunAndLeavesNoThread) {
  // Eight extra hosts at a minute per call, so the run cannot finish by itself within the test.
  Build(8, /*latency_ms=*/60000);  // every host call would wait a minute
  NetworkEnumerator e(*platform_);
  EnumerationParams p;
  p.method = kEnumWinInetApi | kEnumIpResolve | kEnumOnlineOnly | kEnumGetOsInfo;
  p.search_limit = kNoSearchLimit;
  p.thread_count = 3;
  bool terminated = false;
  int completes = 0;
  ASSERT_TRUE(e.Start(p, [](const EnumerationResult&) { return true; },
                      [&](bool t) { terminated = t, ++completes; }));
  // A second Start while a run is active is refused. Its empty callbacks are never used.
  EXPECT_FALSE(e.Start(p, {}, {}));  // one run at a time
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After 50 ms the workers are inside slow host calls. RequestStop must end those calls, since
  // Wait returns well before the latency would.
  e.RequestStop();
  e.Wait();
  EXPECT_FALSE(e.running());
  EXPECT_EQ(completes, 1);
  // A requested stop reports terminated = true to the completion callback, exactly once.
  EXPECT_TRUE(terminated);

}

TEST_F(EnumLab, HandlerReturningFalseEndsTheRunUnterminated) {
  Build(4);
  NetworkEnumerator e(*platform_);
  EnumerationParams p;
  p.search_limit = kNoSearchLimit;
  // A single thread keeps a second report from racing in after the handler has returned false.
  p.thread_count = 1;
  bool terminated = true;
  auto units = Run(e, p, &terminated, /*stop_after=*/1);
  EXPECT_EQ(units.size(), 1u);
  // Ending the run from the handler is not a termination, so the flag is false.
  EXPECT_FALSE(terminated);
}

TEST_F(EnumLab, OversizedRangesAreRefusedBeforeAnythingIsSent) {
  Build();
  // The instrumented wrapper records every echoed address, which proves nothing was pinged.
  testing::InstrumentedPlatform counting(*platform_);
  NetworkEnumerator e(counting);
  EnumerationParams p;
  p.method = kEnumIpRange | kEnumOnlineOnly;
  // The first range holds 65,536 addresses inclusive. The second overlaps it and extends one
  // address past its end, so the merged total is 65,537.
  p.ip_ranges = {{0x0A000000u, 0x0A00FFFFu}, {0x0A00FF00u, 0x0A010000u}};  // 65,537 merged
  Status s = e.Start(p, [](const EnumerationResult&) { return true; });
  ASSERT_FALSE(s);
  // Start rejects the run up front, names the merged count, and never starts running.
  EXPECT_NE(s.message().find("65537"), std::string::npos) << s.message();
  EXPECT_FALSE(e.running());
  EXPECT_TRUE(counting.EchoedAddresses().empty());
}

TEST(EnumerationTexts, DisplayTextsAndCleaning) {
  // The escaped multi-byte symbols and "(R)" are removed. Runs of whitespace and control
  // characters become single spaces, and the ends are trimmed.
  EXPECT_EQ(CleanDisplayText("  Microsoft\xC2\xAE Windows\r\n7(R)\tPro\xE2\x84\xA2  "),
            "Microsoft Windows 7 Pro");
  EnumerationResult u;
  u.flags = kEnumWinInetApi | kEnumIpRange | kEnumIpResolve;
  // With both IpRange and IpResolve set alongside WinInet, the text shows "WinInet/IpResolve"
  // only.
  EXPECT_EQ(SearchMethodText(u), "WinInet/IpResolve");
  EXPECT_EQ(WindowsNameText(u), "-");
  EXPECT_EQ(WindowsBitsText(u), "-");
  EXPECT_EQ(LoggedInUsersText(u), "-");
  // Missing facts render as "-", and a unit without a domain belongs to "UNKNOWN".
  EXPECT_EQ(UnitGroup(u), "UNKNOWN");
  u.info.os = {"Windows 7 Professional", "6.1.7601", "Service Pack 1"};
  u.info.processor.address_width = 64;
  u.info.users = {{"CORP\\a", false, 1}, {"CORP\\b", true, 2}};
  EXPECT_EQ(WindowsNameText(u), "Windows 7 Professional 6.1.7601");
  EXPECT_EQ(LoggedInUsersText(u), "CORP\\a, CORP\\b");
  // Once error text is present, the OS, service-pack and bit texts show "-" even though info still
  // holds the values.
  u.info.error = "WMI error 1722";  // a failed query shows nothing of what was read
  EXPECT_EQ(WindowsNameText(u), "-");
  EXPECT_EQ(ServicePackText(u), "-");
  EXPECT_EQ(WindowsBitsText(u), "-");
}

}  // namespace
}  // namespace quorvane::discovery
