/*
 * Builds a synthetic lab folder from a seed. The lab consists of a network description, one folder
 * per host, and for each product installed on a host a manifest of what it put there. CreateLab
 * checks and prepares the target folder and derives the domain users; PlanHosts then decides each
 * host's OS, addresses, reachability conditions and users. For every plan CreateLab builds the
 * baseline, host facts and processes, installs the chosen products while a ledger records their
 * items, and writes the host and its manifests. network.json, listing all hosts, is written last.
 * Random choices here come from Prng streams forked by fixed labels or indices.
 */
#include "platform/labgen/lab_generator.h"

#include <algorithm>
#include <set>

#include "platform/labgen/generator_internal.h"
#include "support/file_util.h"

namespace quorvane::platform::labgen {

namespace fs = std::filesystem;

namespace {

// 2017-06-01: the lab's "now"; every time in a lab derives from it.
constexpr int64_t kLabEpoch = 1496275200;

// Hosts take entries in rotation, index i modulo the table size, and host 0 always keeps the first
// entry, so the order of this table matters.
const OsProfile kOsMix[] = {
    {"7", "Windows 7 Professional", "6.1", "7601", "Service Pack 1", true, false, false, 11},
    {"xp", "Microsoft Windows XP", "5.1", "2600", "Service Pack 3", false, true, false, 8},
    {"7", "Windows 7 Enterprise", "6.1", "7601", "Service Pack 1", false, false, false, 9},
    {"2003", "Microsoft Windows Server 2003", "5.2", "3790", "Service Pack 2", false, true, true, 8},
    {"vista", "Windows Vista (TM) Business", "6.0", "6002", "Service Pack 2", false, false, false, 9},
    {"8", "Windows 8 Pro", "6.2", "9200", "", true, false, false, 10},
    {"8.1", "Windows 8.1 Pro", "6.3", "9600", "", true, false, false, 11},
    {"10", "Windows 10 Pro", "6.3", "19045", "", true, false, false, 11},
    {"7", "Windows 7 Professional", "6.1", "7601", "Service Pack 1", true, false, false, 11},
    {"2003", "Microsoft Windows Server 2003 R2", "5.2", "3790", "Service Pack 2", true, true, true, 8},
};

// Domain account names; each gets a RID from its position, and CORP hosts draw them in turn,
// wrapping around.
const char* const kDomainUsers[] = {"jdoe", "asmith", "bwilson", "cjones", "dmiller", "egarcia", "fmartin",
                                    "glee", "hwhite", "iclark", "jlewis", "kwalker", "lhall", "myoung",
                                    "nking", "owright", "pscott", "qgreen"};
// Local account names for workgroup hosts, chosen by the user's index on that host.
const char* const kLocalUsers[] = {"Administrator", "owner", "support", "kiosk"};

struct DomainUser {
  std::string sid, name;
};

// Keeps letters, digits, space, dot, hyphen, underscore and every byte from 0x80 up, replacing
// anything else with '_'. For example, "A/B:C" gives "A_B_C", and an empty name becomes "_".
std::string SafeFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '.' || c == '-' || c == '_' ||
              (static_cast<unsigned char>(c) >= 0x80);
    out += ok ? c : '_';
  }
  return out.empty() ? "_" : out;
}

// Builds an S-1-5-21 prefix from three random decimal parts; the fixed offsets keep each part's
// digit count constant.
std::string SidBase(Prng& rng) {
  return "S-1-5-21-" + std::to_string(1000000000 + rng.Below(1000000000)) + "-" +
         std::to_string(1000000000 + rng.Below(1000000000)) + "-" + std::to_string(100000000 + rng.Below(900000000));
}

// All draws here come from the "plan" fork of the seed; the OS shuffle, condition shuffle and
// per-host user forks are taken in that order.
std::vector<HostPlan> PlanHosts(const LabOptions& o, const std::vector<DomainUser>& domain_users) {
  Prng rng = Prng(o.seed).Fork("plan");
  const int n = o.hosts;
  std::vector<size_t> os_index;
  // Each OS entry is used about equally. After the i modulo table-size assignment, every slot but
  // the first is shuffled, keeping host 0 on the first profile.
  for (int i = 0; i < n; ++i) os_index.push_back(static_cast<size_t>(i) % std::size(kOsMix));
  if (n > 1) {
    std::vector<size_t> rest(os_index.begin() + 1, os_index.end());
    rng.Shuffle(&rest);
    std::copy(rest.begin(), rest.end(), os_index.begin() + 1);
  }
  // Name width grows with n: 50 hosts give PC01 to PC50, and 150 give PC001 to PC150.
  const int width = n < 100 ? 2 : n < 1000 ? 3 : 4;
  std::vector<HostPlan> plans;
  for (int i = 0; i < n; ++i) {
    HostPlan p;
    std::string num = std::to_string(i + 1);
    p.name = "PC" + std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(num.size()))), '0') + num;
    p.os = kOsMix[os_index[static_cast<size_t>(i)]];
    // Every third host (i = 2, 5, 8, …) is in WORKGROUP; the rest join CORP.
    p.domain = (i % 3 == 2) ? "WORKGROUP" : "CORP";
    // 200 hosts per subnet: index 205 gets 10.0.2.15.
    p.ipv4 = "10.0." + std::to_string(1 + i / 200) + "." + std::to_string(10 + i % 200);
    // XP-family hosts get no IPv6 address, and so no IPv6 ping either.
    if (!p.os.xp_family) {
      char v6[32];
      // i = 0 gives fd00::100 and i = 20 gives fd00::114.
      std::snprintf(v6, sizeof v6, "fd00::%x", 0x100 + i);
      p.ipv6 = v6;
    }
    p.ping_v6 = !p.ipv6.empty();
    // Starting PID for user shells, a multiple of 4 from 1000 up; BaselineProcesses advances it.
    p.next_pid = 1000 + static_cast<uint32_t>(rng.Below(500)) * 4;
    plans.push_back(std::move(p));
  }
  // Hosts with a condition; the first host is always a plain, reachable one.
  std::vector<size_t> candidates;
  // Host 0 is never a candidate, so it stays online and reachable with no condition.
  for (int i = 1; i < n; ++i) candidates.push_back(static_cast<size_t>(i));
  rng.Shuffle(&candidates);
  enum Cond { kOffline, kIpv6Only, kRrStopped, kRrDisabled, kRefuse, kNobody };
  std::vector<Cond> conds;
  // Each condition gets a share of the hosts, at least one even in a tiny lab. With 40 hosts that
  // is 4 offline, 4 IPv6-only, 2 stopped, 2 disabled, 4 refusing and 5 with nobody logged on.
  auto add = [&](Cond c, int count) {
    for (int k = 0; k < std::max(1, count); ++k) conds.push_back(c);
  };
  add(kOffline, n / 10);
  add(kIpv6Only, n / 10);
  add(kRrStopped, n / 20);
  add(kRrDisabled, n / 20);
  add(kRefuse, n / 10);
  add(kNobody, n / 8);
  std::vector<bool> nobody(static_cast<size_t>(n), false);
  int refuse_count = 0;
  for (Cond c : conds) {
    // Each condition takes the first remaining candidate it can use, and IPv6-only needs a host
    // with an IPv6 address. A chosen host is removed, so it carries at most one condition.
    // Conditions left when candidates run out are dropped.
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](size_t h) {
      return c != kIpv6Only || !plans[h].ipv6.empty();
    });
    if (it == candidates.end()) continue;
    HostPlan& p = plans[*it];
    switch (c) {
      case kOffline: p.online = false; break;
      case kIpv6Only: p.ping_v4 = false; break;
      case kRrStopped: p.remote_registry = "stopped"; break;
      case kRrDisabled: p.remote_registry = "disabled"; break;
      case kRefuse: {
        static const char* const kChannels[] = {"registry", "share", "scm", "wmi"};
        // Refusing hosts take the four channels in turn.
        p.refuse.push_back(kChannels[refuse_count++ % 4]);
        break;
      }
      case kNobody: nobody[*it] = true; break;
    }
    candidates.erase(it);
  }
  // Users: domain members have domain accounts, workgroup hosts local ones.
  size_t next_domain_user = 0;
  for (int i = 0; i < n; ++i) {
    HostPlan& p = plans[static_cast<size_t>(i)];
    Prng urng = rng.Fork(static_cast<uint64_t>(i));
    int count = urng.Range(1, 3);
    std::string local_base = SidBase(urng);
    const std::string profiles = p.os.xp_family ? "Documents and Settings\\" : "Users\\";
    for (int k = 0; k < count; ++k) {
      PlanUser u;
      if (p.domain == "CORP") {
        // CORP hosts take domain users in turn across all hosts, wrapping after the last, so one
        // account can appear on several hosts.
        const DomainUser& d = domain_users[next_domain_user++ % domain_users.size()];
        u.sid = d.sid;
        u.name = d.name;
        u.domain = "CORP";
      } else {
        u.name = kLocalUsers[k % std::size(kLocalUsers)];
        // The first local user gets RID 500 and later ones 1000 + k, so k = 2 gives 1002.
        u.sid = local_base + "-" + std::to_string(k == 0 ? 500 : 1000 + k);
        u.domain = p.name;
      }
      // Some domain profiles carry the domain, as when a local profile of
      // the same name existed first.
      bool dotted = u.domain == "CORP" && urng.Chance(20);
      u.profile = profiles + u.name + (dotted ? ".CORP" : "");
      // The first user on each host is the admin and is logged on unless the host was picked for
      // nobody.
      u.admin = k == 0;
      u.logged_on = k == 0 && !nobody[static_cast<size_t>(i)];
      // The first user was last active an hour before the lab time and later ones days earlier: k
      // = 1 with Range giving 3 is 86400 * 12 seconds, twelve days back.
      u.last_use = win::FileTimeFromUnixSeconds(kLabEpoch - (k == 0 ? 3600 : 86400 * (k * 9 + urng.Range(1, 8))));
      p.users.push_back(std::move(u));
    }
    // Now and then a second user works on the same computer.
    if (i % 7 == 3 && p.users.size() >= 2 && p.users[0].logged_on) p.users[1].logged_on = true;
  }
  return plans;
}

// The rng supplies the round-trip time first and then one logon id per user, so the order of these
// draws fixes the values.
JsonValue HostJson(const HostPlan& p, Prng& rng) {
  JsonValue h = JsonValue::MakeObject();
  h.Set("online", p.online);
  h.Set("arch", p.os.x64 ? "x64" : "x86");
  JsonValue v4 = JsonValue::MakeArray();
  v4.Append(p.ipv4);
  h.Set("ipv4", std::move(v4));
  JsonValue v6 = JsonValue::MakeArray();
  if (!p.ipv6.empty()) v6.Append(p.ipv6);
  h.Set("ipv6", std::move(v6));
  JsonValue ping = JsonValue::MakeObject();
  ping.Set("ipv4", p.ping_v4);
  ping.Set("ipv6", p.ping_v6);
  h.Set("ping", std::move(ping));
  h.Set("round_trip_ms", static_cast<int64_t>(rng.Range(1, 25)));
  if (!p.refuse.empty()) {
    JsonValue r = JsonValue::MakeArray();
    for (const auto& c : p.refuse) r.Append(c);
    h.Set("refuse", std::move(r));
  }
  h.Set("domain", p.domain);
  // Only domain members get a directory DN, under the Servers or Workstations OU according to the
  // server flag.
  if (p.domain == "CORP") {
    h.Set("directory_dn", "CN=" + p.name + "," + (p.os.server ? "OU=Servers" : "OU=Workstations") +
                              ",DC=corp,DC=example,DC=com");
  }
  JsonValue users = JsonValue::MakeArray();
  // Logon ids start above a fixed base and rise by at least 4096 per user. A draw is made for
  // every user, even one not logged on, so the sequence does not depend on logon states.
  int64_t logon = 0x3E7 + 1000;
  for (const PlanUser& u : p.users) {
    JsonValue j = JsonValue::MakeObject();
    j.Set("sid", u.sid);
    j.Set("name", u.name);
    j.Set("domain", u.domain);
    j.Set("profile", "C:\\" + u.profile);
    j.Set("logged_on", u.logged_on);
    logon += 4096 + static_cast<int64_t>(rng.Below(100000));
    if (u.logged_on) j.Set("logon_id", logon);
    j.Set("admin", u.admin);
    users.Append(std::move(j));
  }
  h.Set("users", std::move(users));
  // ProductName of XP and 2003 already begins with "Microsoft"; their WMI
  // caption is not "Microsoft " + ProductName as on later Windows.
  if (p.os.xp_family) {
    JsonValue os = JsonValue::MakeObject();
    os.Set("Caption", p.os.key == "xp" ? "Microsoft Windows XP Professional"
                      : p.os.x64       ? "Microsoft(R) Windows(R) Server 2003 Standard x64 Edition"
                                       : "Microsoft(R) Windows(R) Server 2003, Standard Edition");
    h.Set("wmi_operating_system", std::move(os));
  }
  // A stopped or disabled Remote Registry is written with state "stopped" in both cases; a running
  // one gets no services entry.
  if (p.remote_registry != "running") {
    JsonValue services = JsonValue::MakeObject();
    JsonValue rr = JsonValue::MakeObject();
    rr.Set("state", "stopped");
    services.Set("RemoteRegistry", std::move(rr));
    h.Set("services", std::move(services));
  }
  return h;
}

// Windows' own processes and a shell per logged-on user.
void BaselineProcesses(HostPlan& p, HostModel* host, Prng& rng) {
  // Adds System, five system processes and four svchost instances from a random start with rising
  // PIDs. It then adds one explorer.exe per logged-on user in sessions 1, 2, … with PIDs taken
  // from and advancing next_pid.
  const MachineFolders mf = MachineFoldersOf(p);
  JsonValue procs = JsonValue::MakeArray();
  auto add = [&](uint32_t pid, const std::string& name, const std::string& folder, int session, const std::string& sid) {
    JsonValue j = JsonValue::MakeObject();
    j.Set("pid", static_cast<int64_t>(pid));
    j.Set("name", name);
    if (!folder.empty()) {
      // Each image with a folder gets a file there, with stub text only when the host does not
      // have it yet; the reported path uses the host's canonical spelling.
      host->AddFile(folder + "\\" + name, host->HasFile(folder + "\\" + name) ? std::string() : "; " + name + "\r\n");
      j.Set("path", "C:\\" + host->Canonical(folder + "\\" + name));
    }
    j.Set("session_id", session);
    if (!sid.empty()) j.Set("user_sid", sid);
    // System and csrss.exe report 2 as their termination result, every other process 0.
    j.Set("terminate_result", name == "System" || name == "csrss.exe" ? 2 : 0);
    procs.Append(std::move(j));
  };
  add(4, "System", "", 0, "");
  uint32_t pid = 200 + static_cast<uint32_t>(rng.Below(100)) * 4;
  for (const char* name : {"smss.exe", "csrss.exe", "winlogon.exe", "services.exe", "lsass.exe"}) {
    add(pid, name, mf.system32, 0, "");
    pid += 4 * static_cast<uint32_t>(rng.Range(1, 30));
  }
  for (int k = 0; k < 4; ++k) {
    add(pid, "svchost.exe", mf.system32, 0, "");
    pid += 4 * static_cast<uint32_t>(rng.Range(1, 30));
  }
  int session = 1;
  for (const PlanUser& u : p.users) {
    if (!u.logged_on) continue;
    add(p.next_pid, "explorer.exe", mf.windows, session++, u.sid);
    p.next_pid += 4 * static_cast<uint32_t>(rng.Range(1, 30));
  }
  host->config().Set("processes", std::move(procs));
}

// 32-bit products fit every host; any other bitness needs an x64 OS.
bool ProductFits(const ProductDef& d, const HostPlan& p) { return d.bitness == 32 || p.os.x64; }

}  // namespace

bool ParseLabScale(std::string_view text, LabScale* out) {
  if (text == "small") *out = LabScale::kSmall;
  else if (text == "default") *out = LabScale::kDefault;
  else if (text == "large") *out = LabScale::kLarge;
  else return false;
  return true;
}

// A lab needs a network.json holding a JSON object and a hosts folder; this decides whether a
// non-empty folder may be replaced.
bool LooksLikeLab(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / "network.json", ec) || !fs::is_directory(folder / "hosts", ec)) return false;
  JsonValue json;
  return LoadJsonFile(folder / "network.json", &json).ok() && json.is_object();
}

Status CreateLab(const fs::path& folder, const LabOptions& options, LabSummary* summary) {
  // The host count is checked before anything touches the disk.
  if (options.hosts < 1 || options.hosts > 5000) return Status::Error("the number of hosts must be 1 to 5000");
  std::error_code ec;
  // An empty path would build the lab in whatever folder the program runs in.
  if (folder.empty()) return Status::Error("the lab folder is empty; give the path of an empty or new folder");
  const std::string shown = PathToUtf8(folder);
  if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) return Status::Error(shown + " is not a folder");
  // The parts of a lab are written and removed here: a link among them would
  // take the writes elsewhere.
  for (const char* part : {"hosts", "manifests", "network.json"}) {
    // symlink_status examines the entry itself rather than its target, so a link is caught even
    // when its target is missing.
    if (fs::is_symlink(fs::symlink_status(folder / part, ec))) {
      return Status::Error(shown + ": " + part + " is a symbolic link; the lab never follows one");
    }
  }
  // A non-empty folder is replaced only when it already looks like a lab and force is given.
  if (fs::is_directory(folder, ec) && !fs::is_empty(folder, ec)) {
    if (!LooksLikeLab(folder)) return Status::Error(shown + " is not empty and holds no lab; choose an empty folder");
    if (!options.force) return Status::Error(shown + " already holds a lab; give --force to replace it");
    // Only what a lab consists of goes; anything else in the folder stays.
    for (const char* part : {"hosts", "manifests"}) fs::remove_all(folder / part, ec);
    fs::remove(folder / "network.json", ec);
    if (ec) return Status::Error(shown + ": the old lab cannot be removed: " + ec.message());
  }
  std::string error;
  if (!EnsureDirectory(folder / "hosts", &error)) return Status::Error(shown + ": " + error);

  Prng root(options.seed);
  Prng users_rng = root.Fork("domain-users");
  // Domain SIDs share one domain prefix and take RIDs from 1105 upward in table order.
  const std::string domain_sid = SidBase(users_rng);
  std::vector<DomainUser> domain_users;
  for (size_t i = 0; i < std::size(kDomainUsers); ++i) {
    domain_users.push_back({domain_sid + "-" + std::to_string(1105 + i), kDomainUsers[i]});
  }
  std::vector<HostPlan> plans = PlanHosts(options, domain_users);
  const FileTime lab_time = win::FileTimeFromUnixSeconds(kLabEpoch);
  LabSummary sum;
  for (size_t h = 0; h < plans.size(); ++h) {
    HostPlan& plan = plans[h];
    // Each host draws from forks of "host" keyed by its index and then by purpose: baseline,
    // facts, products, and one per product name.
    Prng host_rng = root.Fork("host").Fork(h);
    HostModel host(plan.name);
    Prng base_rng = host_rng.Fork("baseline");
    BuildBaseline(plan, options.scale, base_rng, &host);
    Prng facts_rng = host_rng.Fork("facts");
    host.config() = HostJson(plan, facts_rng);
    // facts_rng is shared: HostJson draws first and BaselineProcesses continues the same stream,
    // so swapping these calls changes both.
    BaselineProcesses(plan, &host, facts_rng);
    InstallLedger ledger;
    std::vector<int> installed;
    Prng pick = host_rng.Fork("products");
    for (size_t i = 0; i < options.products.size(); ++i) {
      const ProductDef& d = options.products[i];
      // Chance is drawn for every product, even on host 0, before the || is decided. Host 0 gets
      // every product that fits it; other hosts get a product with its hosts_percent.
      bool chosen = pick.Chance(d.hosts_percent) || h == 0;
      if (!chosen || !ProductFits(d, plan)) continue;
      Prng product_rng = host_rng.Fork("product:" + d.name);
      // Only products that InstallProduct reports as installed are recorded, and only these get a
      // manifest.
      if (InstallProduct(d, static_cast<int>(i), plan, product_rng, &host, &ledger)) installed.push_back(static_cast<int>(i));
    }
    Status s = host.Write(folder, lab_time);
    if (!s) return s;
    for (int i : installed) {
      JsonValue m = JsonValue::MakeObject();
      m.Set("product", options.products[static_cast<size_t>(i)].name);
      m.Set("host", plan.name);
      m.Set("items", ledger.ItemsOf(i));
      // Manifests go to manifests/<host>/<product>.json, the layout the audit and change
      // classification read; the product name passes through SafeFileName.
      fs::path file = folder / "manifests" / PathFromUtf8(plan.name) /
                      PathFromUtf8(SafeFileName(options.products[static_cast<size_t>(i)].name) + ".json");
      if (!EnsureDirectory(file.parent_path(), &error)) return Status::Error(error);
      s = WriteFileAtomic(file, WriteJson(m));
      if (!s) return s;
      ++sum.manifests;
    }
    sum.files += host.file_count();
    // One key per tree is subtracted, for its root, in the machine tree and in each user hive.
    sum.keys += host.machine().root().CountKeys() - 1;
    for (UserHive* u : host.users()) sum.keys += u->tree.root().CountKeys() - 1;
    ++sum.hosts;
  }

  // network.json is written only after every host and manifest. A run that fails earlier leaves a
  // folder that LooksLikeLab rejects.
  JsonValue net = JsonValue::MakeObject();
  JsonValue local = JsonValue::MakeObject();
  local.Set("name", "ADMINPC");
  local.Set("dns_domain", "corp.example.com");
  local.Set("administrator", true);
  local.Set("is_64bit", true);
  net.Set("local_computer", std::move(local));
  JsonValue domains = JsonValue::MakeArray();
  JsonValue corp = JsonValue::MakeObject();
  corp.Set("name", "CORP");
  corp.Set("type", "domain");
  corp.Set("dns_name", "corp.example.com");
  JsonValue users = JsonValue::MakeArray();
  for (const DomainUser& u : domain_users) {
    JsonValue j = JsonValue::MakeObject();
    j.Set("sid", u.sid);
    j.Set("name", u.name);
    users.Append(std::move(j));
  }
  corp.Set("users", std::move(users));
  domains.Append(std::move(corp));
  JsonValue wg = JsonValue::MakeObject();
  wg.Set("name", "WORKGROUP");
  wg.Set("type", "workgroup");
  domains.Append(std::move(wg));
  net.Set("domains", std::move(domains));
  JsonValue hosts = JsonValue::MakeArray();
  for (const HostPlan& p : plans) hosts.Append(p.name);
  net.Set("hosts", std::move(hosts));
  Status s = WriteFileAtomic(folder / "network.json", WriteJson(net));
  if (!s) return s;
  // summary is optional and is filled only on success.
  if (summary) *summary = sum;
  return Status::Ok();
}

}  // namespace quorvane::platform::labgen
