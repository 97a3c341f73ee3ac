/*
 * Tests that generated labs are reproducible and varied. Labs built from the same arguments are
 * compared line by line through SnapshotLab and byte by byte through AllFiles. A twelve-host lab
 * is built once for the suite and probed through OpenLab's registry, file, service, WMI and
 * network facades. Each probe reads the host's host.json to pick the outcome it expects, so the
 * generator's JSON and the emulated behaviour must agree. Snapshot lines have the shape "HOST
 * VALUE key :: name = TYPE:data", which Value and the service-name test parse directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "labgen_fixture.h"
#include "platform/lab/lab_snapshot.h"
#include "support/file_util.h"
#include "support/pe/pe_image.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using platform::CallContext;
using platform::RegKeyPtr;
using platform::RegRoot;
using platform::RegValue;
namespace win = quorvane::win;

// Maps each path under root, made relative and UTF-8, to its full contents, or to "<dir>" for
// anything that is not a regular file. Two trees therefore compare equal only when names, kinds
// and bytes all match.
std::map<std::string, std::string> AllFiles(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = PathToUtf8(fs::relative(e.path(), root));
    out[rel] = e.is_regular_file() ? *ReadFileBytes(e.path()) : "<dir>";
  }
  return out;
}

// The two labs made with (6, 7) must match exactly, and the one that differs only in the second
// argument must give different snapshot lines. The line-count floor stops an empty snapshot from
// passing as equal.
TEST(GeneratedLab, SameSeedGivesTheSameLabByteForByte) {
  TempDir a, b, c;
  MakeLab(a.path(), SmallLab(6, 7));
  MakeLab(b.path(), SmallLab(6, 7));
  MakeLab(c.path(), SmallLab(6, 8));
  platform::lab::LabSnapshot sa, sb, sc;
  ASSERT_TRUE(platform::lab::SnapshotLab(a.path(), &sa));
  ASSERT_TRUE(platform::lab::SnapshotLab(b.path(), &sb));
  ASSERT_TRUE(platform::lab::SnapshotLab(c.path(), &sc));
  // The message calls front() only when the expectation fails, because gtest evaluates streamed
  // text only on failure, so it is never reached with an empty errors list.
  EXPECT_TRUE(sa.errors.empty()) << sa.errors.front();
  EXPECT_GT(sa.lines.size(), 10000u);
  EXPECT_EQ(sa.lines, sb.lines);
  EXPECT_NE(sa.lines, sc.lines);
  // Every file, the hives and host.json included, has the same bytes.
  EXPECT_TRUE(AllFiles(a.path()) == AllFiles(b.path()));
  // File and folder times too, as FindFirstFile reports them.
  for (const char* rel : {"Windows/notepad.exe", "Windows", "Program Files/Internet Explorer"}) {
    // A file and two folders must carry equal timestamps across the two labs, so generation must
    // set times that do not depend on when it ran.
    EXPECT_EQ(fs::last_write_time(a.path() / "hosts" / "PC01" / "C" / rel),
              fs::last_write_time(b.path() / "hosts" / "PC01" / "C" / rel))
        << rel;
  }
}

// Builds one twelve-host lab and its snapshot for the whole suite; the tests below read dir_ and
// snapshot_ and open their own lab handles.
class TwelveHostLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    MakeLab(dir_->path(), SmallLab(12, 3));
    // snapshot_ is filled once here, so Value always reads the state captured right after
    // generation.
    Status s = platform::lab::SnapshotLab(dir_->path(), &snapshot_);
    ASSERT_TRUE(s) << s.message();
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Reset so that no later use sees a pointer to the deleted TempDir.
    dir_ = nullptr;
  }
  static JsonValue HostJson(const std::string& host) { return ReadJson(dir_->path() / "hosts" / host / "host.json"); }
  // Value data of the snapshot ("REG_SZ:6.1"), read without the platform.
  static std::string Value(const std::string& host, const std::string& key, const std::string& name) {
    // Example: host PC01, key kNtKey and name CurrentVersion give the prefix "PC01 VALUE
    // HKEY_LOCAL_MACHINE\...\CurrentVersion :: CurrentVersion = ", and the rest of the first
    // matching line, such as "REG_SZ:6.1", is returned.
    const std::string prefix = host + " VALUE " + key + " :: " + name + " = ";
    for (const auto& line : snapshot_.lines) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    // A missing value yields the empty string rather than an error, so callers simply fail to
    // match it.
    return "";
  }
  // Host names come from network.json in its listed order, so every test visits the same hosts in
  // the same sequence.
  static std::vector<std::string> Hosts() {
    std::vector<std::string> out;
    const JsonValue net = ReadJson(dir_->path() / "network.json");
    for (const auto& h : net.Find("hosts")->as_array()) out.push_back(h.as_string());
    return out;
  }
  static TempDir* dir_;
  static platform::lab::LabSnapshot snapshot_;
};
TempDir* TwelveHostLab::dir_ = nullptr;
platform::lab::LabSnapshot TwelveHostLab::snapshot_;

constexpr char kNtKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The twelve hosts must cover every listed version string, both architectures at version 6.1, and
// at least one host for each tallied condition, so the generator's mix has to hold at this host
// count and seed.
TEST_F(TwelveHostLab, MixesFamiliesBitnessAndConditions) {
  std::set<std::string> versions;
  bool win10 = false, seven_x86 = false, seven_x64 = false;
  int offline = 0, ipv6_only = 0, rr_stopped = 0, rr_disabled = 0, refusing = 0, nobody = 0, corp = 0, wg = 0;
  for (const std::string& host : Hosts()) {
    JsonValue h = HostJson(host);
    std::string version = Value(host, kNtKey, "CurrentVersion");
    versions.insert(version);
    // Version 6.3 alone does not set win10; the build number on the same key must also be 19045.
    win10 |= version == "REG_SZ:6.3" && Value(host, kNtKey, "CurrentBuildNumber") == "REG_SZ:19045";
    seven_x86 |= version == "REG_SZ:6.1" && h.GetString("arch") == "x86";
    seven_x64 |= version == "REG_SZ:6.1" && h.GetString("arch") == "x64";
    // A host.json without an online field counts as online, the same default every test here uses.
    offline += !h.GetBool("online", true);
    // ping is dereferenced without a check, so every host.json must carry a ping object.
    ipv6_only += !h.Find("ping")->GetBool("ipv4") && h.Find("ping")->GetBool("ipv6");
    // Start is read from ControlSet001, the set named in snapshot lines; the values 4 and 3 are
    // tallied into rr_disabled and rr_stopped.
    std::string rr = Value(host, "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\RemoteRegistry", "Start");
    rr_disabled += rr == "REG_DWORD:0x00000004";
    rr_stopped += rr == "REG_DWORD:0x00000003";
    // Any refuse entry counts, whatever it lists.
    refusing += h.Find("refuse") != nullptr;
    bool anyone = false;
    for (const auto& u : h.Find("users")->as_array()) anyone |= u.GetBool("logged_on");
    nobody += !anyone;
    (h.GetString("domain") == "CORP" ? corp : wg)++;
  }
  EXPECT_THAT(versions, ::testing::IsSupersetOf({"REG_SZ:5.1", "REG_SZ:5.2", "REG_SZ:6.0", "REG_SZ:6.1",
                                                  "REG_SZ:6.2", "REG_SZ:6.3"}));
  EXPECT_TRUE(win10 && seven_x86 && seven_x64);
  // Each tally must be at least one, including both domain outcomes, so neither CORP nor the other
  // domains may be absent.
  for (int n : {offline, ipv6_only, rr_stopped, rr_disabled, refusing, nobody, corp, wg}) EXPECT_GE(n, 1);
}

// For each host the expected result of every facade call comes from host.json: the offline and
// refusal flags choose the error code, and only calls that are allowed go on to read data.
TEST_F(TwelveHostLab, EveryHostOpensAndBehavesAsItsHostJsonSays) {
  auto lab = OpenLab(dir_->path());
  ASSERT_TRUE(lab);
  CallContext ctx;
  for (const std::string& host : Hosts()) {
    SCOPED_TRACE(host);
    // An empty HostError means the host loaded; offline and refusal states show up in call results
    // instead.
    EXPECT_EQ(lab->HostError(host), "");
    JsonValue h = HostJson(host);
    std::set<std::string> refused;
    if (const JsonValue* r = h.Find("refuse")) {
      for (const auto& c : r->as_array()) refused.insert(c.as_string());
    }
    const bool online = h.GetBool("online", true);
    // Any RemoteRegistry entry under services in host.json is read as the service being stopped,
    // which makes the registry fail like an offline host and the service report SERVICE_STOPPED.
    const bool rr_stopped = h.Find("services") && h.Find("services")->Find("RemoteRegistry");

    RegKeyPtr hklm;
    win::Error e = lab->Registry().ConnectRegistry(ctx, host, RegRoot::kLocalMachine, &hklm);
    // Order matters: offline or stopped wins over a registry refusal, so a refusing host whose
    // service is stopped still expects ERROR_BAD_NETPATH.
    if (!online || rr_stopped) {
      EXPECT_EQ(e, win::ERROR_BAD_NETPATH);
    } else if (refused.count("registry")) {
      EXPECT_EQ(e, win::ERROR_ACCESS_DENIED);
    } else {
      ASSERT_EQ(e, win::ERROR_SUCCESS);
      RegKeyPtr nt;
      ASSERT_EQ(hklm->OpenKey(ctx, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", win::KEY_READ, &nt), win::ERROR_SUCCESS);
      RegValue product;
      EXPECT_EQ(nt->QueryValue(ctx, "ProductName", &product), win::ERROR_SUCCESS);
      RegKeyPtr svc;
      // The emulated registry must resolve CurrentControlSet even though snapshot lines name
      // ControlSet001.
      EXPECT_EQ(hklm->OpenKey(ctx, "SYSTEM\\CurrentControlSet\\Services\\RemoteRegistry", win::KEY_READ, &svc),
                win::ERROR_SUCCESS);
    }

    uint32_t attributes = 0;
    e = lab->Files().GetAttributes(ctx, "\\\\" + host + "\\C$\\Program Files", &attributes);
    // Share access ignores the RemoteRegistry state; only offline and a share refusal change the
    // result.
    if (!online) {
      EXPECT_EQ(e, win::ERROR_BAD_NETPATH);
    } else if (refused.count("share")) {
      EXPECT_EQ(e, win::ERROR_ACCESS_DENIED);
    } else {
      EXPECT_EQ(e, win::ERROR_SUCCESS);
      EXPECT_TRUE(attributes & win::FILE_ATTRIBUTE_DIRECTORY);
      bool x64 = h.GetString("arch") == "x64";
      // Comparing the success of the lookup with x64 checks both directions: Program Files (x86)
      // exists on x64 hosts and is absent on all others.
      EXPECT_EQ(lab->Files().GetAttributes(ctx, "\\\\" + host + "\\C$\\Program Files (x86)", &attributes) ==
                    win::ERROR_SUCCESS, x64);
    }

    platform::ServiceManagerPtr scm;
    e = lab->Services().OpenManager(ctx, host, win::SC_MANAGER_CONNECT, &scm);
    if (!online) {
      // Offline gives RPC_S_SERVER_UNAVAILABLE here, not the ERROR_BAD_NETPATH that the registry
      // and file calls return.
      EXPECT_EQ(e, win::RPC_S_SERVER_UNAVAILABLE);
    } else if (refused.count("scm")) {
      EXPECT_EQ(e, win::ERROR_ACCESS_DENIED);
    } else {
      ASSERT_EQ(e, win::ERROR_SUCCESS);
      platform::ServiceHandlePtr rr;
      ASSERT_EQ(scm->Open(ctx, "RemoteRegistry", win::SERVICE_QUERY_STATUS, &rr), win::ERROR_SUCCESS);
      platform::ServiceStatus status;
      ASSERT_EQ(rr->QueryStatus(ctx, &status), win::ERROR_SUCCESS);
      // The service manager still opens when RemoteRegistry is stopped, and the state it reports
      // must agree with host.json.
      EXPECT_EQ(status.current_state, rr_stopped ? win::SERVICE_STOPPED : win::SERVICE_RUNNING);
    }

    platform::WmiConnectionPtr wmi;
    e = lab->Wmi().Connect(ctx, host, "root\\cimv2", &wmi);
    // When offline or refused, any failure code is accepted, since only inequality with
    // ERROR_SUCCESS is checked.
    if (online && !refused.count("wmi")) {
      ASSERT_EQ(e, win::ERROR_SUCCESS);
      std::vector<platform::WmiObject> rows;
      ASSERT_EQ(wmi->ExecQuery(ctx, "SELECT Caption FROM Win32_OperatingSystem", &rows), win::ERROR_SUCCESS);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_THAT(rows[0].GetString("Caption"), ::testing::StartsWith("Microsoft"));
      // The caption must start with "Microsoft" and must not repeat it at the front.
      EXPECT_THAT(rows[0].GetString("Caption"), ::testing::Not(::testing::HasSubstr("Microsoft Microsoft")));
    } else {
      EXPECT_NE(e, win::ERROR_SUCCESS);
    }

    // Ping over each family as host.json says.
    const JsonValue* ping = h.Find("ping");
    for (const char* family : {"ipv4", "ipv6"}) {
      const auto& addresses = h.Find(family)->as_array();
      // A family with no address in host.json is skipped, and only the first address of each
      // family is pinged.
      if (addresses.empty()) continue;
      platform::EchoReply reply;
      platform::IpAddress address{std::string(family) == "ipv4" ? win::AF_INET : win::AF_INET6, addresses[0].as_string()};
      e = lab->Network().Echo(ctx, address, 100, &reply);
      bool answers = online && ping->GetBool(family);
      // Success needs both the call result and the reply status; an answer is expected only when
      // the host is online and its ping flag for that family is set.
      EXPECT_EQ(e == win::ERROR_SUCCESS && reply.status == win::IP_SUCCESS, answers) << family;
    }
  }
}

// Only hosts that FullyReachable accepts are checked. Hosts whose version starts with "5." keep
// profiles under Documents and Settings with AppData under Application Data, and the others use
// Users with AppData\Roaming.
TEST_F(TwelveHostLab, ProfilesAndShellFoldersFollowTheFamily) {
  auto lab = OpenLab(dir_->path());
  CallContext ctx;
  int checked = 0;
  for (const std::string& host : Hosts()) {
    JsonValue h = HostJson(host);
    if (!FullyReachable(h)) continue;
    const bool xp = Value(host, kNtKey, "CurrentVersion").starts_with("REG_SZ:5.");
    for (const auto& u : h.Find("users")->as_array()) {
      SCOPED_TRACE(host + " " + u.GetString("name"));
      const std::string profile = u.GetString("profile");
      EXPECT_TRUE(profile.starts_with(xp ? "C:\\Documents and Settings\\" : "C:\\Users\\")) << profile;
      uint32_t attributes = 0;
      // substr(2) drops "C:" so the profile path is rebuilt under the C$ share; every user,
      // whether logged on or not, needs an NTUSER.DAT there.
      EXPECT_EQ(lab->Files().GetAttributes(ctx, "\\\\" + host + "\\C$" + profile.substr(2) + "\\NTUSER.DAT", &attributes),
                win::ERROR_SUCCESS);
      // The HKEY_USERS lookup by SID is made only for logged-on users.
      if (!u.GetBool("logged_on")) continue;
      RegKeyPtr users, shell;
      ASSERT_EQ(lab->Registry().ConnectRegistry(ctx, host, RegRoot::kUsers, &users), win::ERROR_SUCCESS);
      ASSERT_EQ(users->OpenKey(ctx, u.GetString("sid") + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                               win::KEY_READ, &shell),
                win::ERROR_SUCCESS);
      RegValue appdata;
      ASSERT_EQ(shell->QueryValue(ctx, "AppData", &appdata), win::ERROR_SUCCESS);
      EXPECT_EQ(*appdata.AsString(), profile + (xp ? "\\Application Data" : "\\AppData\\Roaming"));
      ++checked;
    }
  }
  // More than three users must reach the AppData check, so the loop cannot pass without checking
  // anything.
  EXPECT_GT(checked, 3);
}

// Reads msi.dll from System32 and SysWOW64 on every online host without refusals and parses it as
// a PE image; on x86 hosts SysWOW64 must be missing.
TEST_F(TwelveHostLab, WindowsModulesAreRealImagesWithVersions) {
  auto lab = OpenLab(dir_->path());
  CallContext ctx;
  int checked = 0;
  for (const std::string& host : Hosts()) {
    JsonValue h = HostJson(host);
    if (!h.GetBool("online", true) || h.Find("refuse")) continue;
    const bool x64 = h.GetString("arch") == "x64";
    // SystemRoot arrives as "REG_SZ:C:\X"; removing the "REG_SZ:C:" prefix leaves "\X", which is
    // appended to the C$ share path.
    const std::string windows = Value(host, kNtKey, "SystemRoot").substr(std::string("REG_SZ:C:").size());
    for (const std::string& folder : {std::string("\\System32"), std::string("\\SysWOW64")}) {
      std::string bytes;
      // 1 << 20 caps the read at 1,048,576 bytes.
      win::Error e = platform::ReadWholeFile(lab->Files(), ctx, "\\\\" + host + "\\C$" + windows + folder + "\\msi.dll",
                                             1 << 20, &bytes);
      if (folder == "\\SysWOW64" && !x64) {
        EXPECT_NE(e, win::ERROR_SUCCESS);
        continue;
      }
      ASSERT_EQ(e, win::ERROR_SUCCESS) << host << folder;
      pe::PeImage image;
      ASSERT_TRUE(pe::PeImage::Parse(bytes, &image));
      // A 64-bit image is expected only in System32 on x64 hosts; SysWOW64 and System32 on x86
      // must hold 32-bit images.
      EXPECT_EQ(image.is_64bit(), x64 && folder == "\\System32");
      pe::VersionInfo version;
      ASSERT_TRUE(image.ReadVersionInfo(&version));
      EXPECT_EQ(version.GetString("CompanyName"), "Microsoft Corporation");
      EXPECT_FALSE(version.FileVersionText().empty());
      ++checked;
    }
  }
  EXPECT_GT(checked, 4);
}

// Every service key in the snapshot must carry a name from the shipped ServiceNames.txt, unless a
// product manifest lists it as a service.
TEST_F(TwelveHostLab, WindowsServicesAreTheShippedServiceNames) {
  std::string text = *ReadFileBytes(fs::path(QUORVANE_SOURCE_DIR) / "data" / "Filters" / "ServiceNames.txt");
  std::set<std::string> known;
  size_t start = 0;
  // Splits on '\n' and strips one trailing '\r', so either line ending gives the same names; names
  // are upcased so that matching ignores case.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    known.insert(platform::UpcaseName(line));
    start = end + 1;
  }
  // Services the products installed are not Windows'.
  std::set<std::string> products;
  for (const auto& dir : fs::directory_iterator(dir_->path() / "manifests")) {
    for (const auto& file : fs::directory_iterator(dir.path())) {
      const JsonValue manifest = ReadJson(file.path());
      for (const auto& item : manifest.Find("items")->as_array()) {
        if (item.GetString("kind") == "service") products.insert(platform::UpcaseName(item.GetString("path")));
      }
    }
  }
  const std::string marker = "\\SYSTEM\\ControlSet001\\Services\\";
  size_t services = 0;
  for (const auto& line : snapshot_.lines) {
    size_t at = line.find(marker);
    // Each service is recognised by its Type value line, so it is counted once.
    if (at == std::string::npos || line.find(" :: Type = ") == std::string::npos) continue;
    // Example: "...\Services\Spooler :: Type = ..." yields "Spooler", the text between the marker
    // and the first " :: "; the backslash check then drops subkeys below a service.
    std::string name = line.substr(at + marker.size(), line.find(" :: ") - at - marker.size());
    if (name.find('\\') != std::string::npos || products.count(platform::UpcaseName(name))) continue;
    EXPECT_TRUE(known.count(platform::UpcaseName(name))) << name;
    ++services;
  }
  // More than 960 Windows services must be seen, an average of over 80 on each of the twelve
  // hosts.
  EXPECT_GT(services, 12u * 80u);
}

// Builds the same twelve-host lab with its product list emptied and records the identity of each
// snapshot line, the text before " = ", upcased. No file, folder, key or value in any manifest of
// the full lab may already exist in that baseline.
TEST_F(TwelveHostLab, ManifestsListOnlyWhatProductsCreated) {
  // The same lab without products: nothing a manifest lists may be in it.
  TempDir bare;
  platform::labgen::LabOptions o = SmallLab(12, 3);
  o.products.clear();
  MakeLab(bare.path(), o);
  platform::lab::LabSnapshot baseline;
  ASSERT_TRUE(platform::lab::SnapshotLab(bare.path(), &baseline));
  std::set<std::string> existing;
  for (const std::string& line : baseline.lines) {
    // When a line has no " = ", find returns npos and the whole line is kept as its identity.
    std::string id = line.substr(0, line.find(" = "));
    existing.insert(platform::UpcaseName(id));
  }
  size_t items = 0;
  for (const auto& dir : fs::directory_iterator(dir_->path() / "manifests")) {
    const std::string host = PathToUtf8(dir.path().filename());
    for (const auto& file : fs::directory_iterator(dir.path())) {
      const JsonValue manifest = ReadJson(file.path());
      for (const auto& item : manifest.Find("items")->as_array()) {
        const std::string kind = item.GetString("kind");
        std::string id;
        if (kind == "file" || kind == "folder" || kind == "key") {
          // Spells each identity the way snapshot lines do, for example "PC01 KEY <path>" or "PC01
          // VALUE <path> :: <name>"; other kinds, such as services, are skipped.
          id = host + " " + (kind == "file" ? "FILE " : kind == "folder" ? "FOLDER " : "KEY ") + item.GetString("path");
        } else if (kind == "value") {
          id = host + " VALUE " + item.GetString("path") + " :: " + item.GetString("name");
        } else {
          continue;
        }
        EXPECT_FALSE(existing.count(platform::UpcaseName(id))) << PathToUtf8(file.path()) << ": " << id;
        ++items;
      }
    }
  }
  EXPECT_GT(items, 1000u);
}

// A lab with default options and one host must exceed 20000 keys and 2000 files in the summary
// CreateLab fills.
TEST(GeneratedLab, DefaultScaleHasTensOfThousandsOfKeys) {
  TempDir dir;
  platform::labgen::LabOptions o;
  o.hosts = 1;
  platform::labgen::LabSummary summary;
  Status s = platform::labgen::CreateLab(dir.path(), o, &summary);
  ASSERT_TRUE(s) << s.message();
  EXPECT_GT(summary.keys, 20000u);
  EXPECT_GT(summary.files, 2000u);
}

// Even with force, a non-empty folder that holds no lab is rejected and left untouched. An
// existing lab is replaced only with force, and a stray file beside it survives the replacement.
TEST(GeneratedLab, RefusesAFolderThatIsNotALabAndReplacesALabOnlyWhenForced) {
  TempDir dir;
  const fs::path keep = dir.path() / "documents" / "keep.txt";
  fs::create_directories(keep.parent_path());
  std::ofstream(keep) << "mine";
  platform::labgen::LabOptions o = SmallLab(1, 1);
  o.force = true;
  Status s = platform::labgen::CreateLab(dir.path(), o);
  EXPECT_FALSE(s);
  EXPECT_THAT(s.message(), ::testing::HasSubstr("not empty"));
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_FALSE(fs::exists(dir.path() / "hosts"));

  TempDir lab;
  o.force = false;
  MakeLab(lab.path(), o);
  const fs::path notes = lab.path() / "notes.txt";
  std::ofstream(notes) << "my notes";
  o.hosts = 2;
  s = platform::labgen::CreateLab(lab.path(), o);
  EXPECT_FALSE(s);
  EXPECT_THAT(s.message(), ::testing::HasSubstr("--force"));
  // Without force, the two-host request must not add PC02.
  EXPECT_FALSE(fs::exists(lab.path() / "hosts" / "PC02"));
  o.force = true;
  MakeLab(lab.path(), o);
  EXPECT_TRUE(fs::exists(lab.path() / "hosts" / "PC02"));
  EXPECT_TRUE(fs::exists(notes));
}

}  // namespace
}  // namespace quorvane::testing
