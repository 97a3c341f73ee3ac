// Network, name resolution, accounts and the directory of the lab.
#include <algorithm>

#include "platform/lab/lab_internal.h"

namespace quorvane::platform::lab {

namespace {

// Provider name given to every entry EnumResources returns: the network root, each domain and each
// server.
constexpr std::string_view kProvider = "Microsoft Windows Network";

bool IsAddressLiteral(std::string_view s) {
  if (s.find(':') != std::string_view::npos) return true;
  int dots = 0;
  for (char c : s) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

// The domain or workgroup entry of network.json.
const JsonValue* FindGroup(const LabState& state, std::string_view name) {
  // Compares names with NamesEqual, so case does not matter, and the first matching entry wins.
  // Gives nullptr when network.json has no "domains" array or no entry matches.
  if (const JsonValue* groups = state.network.Find("domains")) {
    for (const JsonValue& g : groups->as_array()) {
      if (NamesEqual(g.GetString("name"), name)) return &g;
    }
  }
  return nullptr;
}

// An entry without "type" counts as a workgroup, and a null entry is never a directory domain.
bool IsDirectoryDomain(const JsonValue* group) {
  return group && group->GetString("type", "workgroup") == "domain";
}

// Each dot of the DNS name becomes ",DC=": "corp.example.com" gives "DC=corp,DC=example,DC=com".
std::string DomainDn(const std::string& dns) {
  std::string dn = "DC=";
  for (char c : dns) dn += c == '.' ? std::string(",DC=") : std::string(1, c);
  return dn;
}

// Case-insensitive suffix test. A suffix longer than the text is rejected first, so substr never
// starts past the end.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  return NamesEqual(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

// Folds only ASCII A-Z; all other bytes are kept.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Hosts loaded for network-wide questions; skips hosts whose host.json is bad.
std::vector<std::shared_ptr<LabHost>> AllHosts(LabState& state) {
  // state.AllHosts loads every host. The returned pointers keep the remaining hosts loaded until
  // the vector is dropped.
  std::vector<std::shared_ptr<LabHost>> out = state.AllHosts();
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const std::shared_ptr<LabHost>& h) { return !h->load_error.empty(); }),
            out.end());
  return out;
}

// Looks only in the index of hosts whose host.json is sound, so a damaged host is never found by
// address. The address is upper-cased to match the folded index keys, and Use loads the host if
// needed.
std::shared_ptr<LabHost> HostByAddress(LabState& state, std::string_view address) {
  const auto& readable = state.Addresses().readable;
  auto it = readable.find(UpcaseName(address));
  return it == readable.end() ? nullptr : state.Use(it->second);
}

// Requires "S-1-" followed by digit runs joined by single dashes and ending in a digit. "S-1-5-18"
// passes; "S-1-5-", "S-1--5" and "S-1-x" fail.
bool ValidSid(std::string_view sid) {
  if (sid.size() < 5 || sid.substr(0, 4) != "S-1-") return false;
  bool digit = false;
  for (char c : sid.substr(4)) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '-' && digit) {
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

// `use` holds one of the win::SidType* values.
struct Account {
  std::string sid, name, domain;
  uint32_t use;
};

// Order matters because both lookups return the first match. Four well-known accounts come first,
// then the host's own users, then the users of every domain in network.json, not only the host's
// domain.
std::vector<Account> AccountsSeenBy(const LabState& state, const LabHost& host) {
  std::vector<Account> out = {
      {"S-1-5-18", "SYSTEM", "NT AUTHORITY", win::SidTypeWellKnownGroup},
      {"S-1-5-19", "LOCAL SERVICE", "NT AUTHORITY", win::SidTypeWellKnownGroup},
      {"S-1-5-20", "NETWORK SERVICE", "NT AUTHORITY", win::SidTypeWellKnownGroup},
      {"S-1-5-32-544", "Administrators", "BUILTIN", win::SidTypeAlias},
  };
  for (const LabUser& u : host.users) out.push_back({u.sid, u.name, u.domain, win::SidTypeUser});
  if (const JsonValue* groups = state.network.Find("domains")) {
    for (const JsonValue& g : groups->as_array()) {
      if (const JsonValue* users = g.Find("users")) {
        for (const JsonValue& u : users->as_array()) {
          out.push_back({u.GetString("sid"), u.GetString("name"), g.GetString("name"),
                         win::SidTypeUser});
        }
      }
    }
  }
  return out;
}

}  // namespace

// --- Accounts ---------------------------------------------------------------

Error LabPlatform::LookupSid(Ctx ctx, std::string_view machine, std::string_view sid,
                             AccountInfo* out) {
  // A machine FindHost does not know reads as an unreachable RPC server.
  auto host = state_->FindHost(machine);
  if (!host) return win::RPC_S_SERVER_UNAVAILABLE;
  std::unique_lock<std::mutex> lock;
  // An empty machine name, meaning the local computer, enters like a call on an open handle:
  // refusal flags do not apply, and going offline gives broken-connection codes.
  Error e = state_->Enter(*host, ctx, Channel::kLsa, &lock, machine.empty());
  if (e != win::ERROR_SUCCESS) return e;
  // The SID is checked only after Enter, so an unreachable host reports its channel error before a
  // malformed SID is noticed.
  if (!ValidSid(sid)) return win::ERROR_INVALID_PARAMETER;
  for (const Account& a : AccountsSeenBy(*state_, *host)) {
    if (NamesEqual(a.sid, sid)) {
      *out = AccountInfo{a.name, a.domain, a.sid, a.use};
      return win::ERROR_SUCCESS;
    }
  }
  return win::ERROR_NONE_MAPPED;
}

Error LabPlatform::LookupName(Ctx ctx, std::string_view machine, std::string_view account,
                              AccountInfo* out) {
  auto host = state_->FindHost(machine);
  if (!host) return win::RPC_S_SERVER_UNAVAILABLE;
  std::unique_lock<std::mutex> lock;
  Error e = state_->Enter(*host, ctx, Channel::kLsa, &lock, machine.empty());
  if (e != win::ERROR_SUCCESS) return e;
  std::string_view domain, name = account;
  if (size_t slash = account.find('\\'); slash != std::string_view::npos) {
    domain = account.substr(0, slash);
    name = account.substr(slash + 1);
  }
  if (name.empty()) return win::ERROR_NONE_MAPPED;
  for (const Account& a : AccountsSeenBy(*state_, *host)) {
    // Without a domain, a local user shadows a domain user of the same name, because host users
    // come earlier in the list.
    if (NamesEqual(a.name, name) && (domain.empty() || NamesEqual(a.domain, domain))) {
      *out = AccountInfo{a.name, a.domain, a.sid, a.use};
      return win::ERROR_SUCCESS;
    }
  }
  return win::ERROR_NONE_MAPPED;
}

Error LabPlatform::PrimaryDomain(Ctx ctx, std::string_view machine, DomainInfo* out) {
  auto host = state_->FindHost(machine);
  if (!host) return win::RPC_S_SERVER_UNAVAILABLE;
  std::unique_lock<std::mutex> lock;
  Error e = state_->Enter(*host, ctx, Channel::kLsa, &lock, machine.empty());
  if (e != win::ERROR_SUCCESS) return e;
  // The host's domain may name no network.json entry. The group is then null, is_domain is false,
  // and the is_domain guard keeps group from being dereferenced.
  const JsonValue* group = FindGroup(*state_, host->domain);
  out->name = host->domain;
  out->is_domain = IsDirectoryDomain(group);
  out->dns_name = out->is_domain ? group->GetString("dns_name") : "";
  return win::ERROR_SUCCESS;
}

// --- Names and ping ---------------------------------------------------------

Error LabPlatform::ResolveName(Ctx ctx, std::string_view name, std::vector<IpAddress>* out) {
  // Name resolution skips Enter: it counts no call and ignores latency, refusal and offline state.
  Error e = ctx.Check();
  if (e != win::ERROR_SUCCESS) return e;
  out->clear();
  std::string n(name);
  while (!n.empty() && n.front() == '\\') n.erase(0, 1);
  if (n.empty()) return win::WSAHOST_NOT_FOUND;
  // A literal is returned as given without any lookup. Its family follows from whether it contains
  // a colon.
  if (IsAddressLiteral(n)) {
    out->push_back({n.find(':') != std::string::npos ? win::AF_INET6 : win::AF_INET, n});
    return win::ERROR_SUCCESS;
  }
  auto host = state_->FindHost(n);
  // A host whose host.json failed to load is treated as unknown.
  if (!host || !host->load_error.empty()) return win::WSAHOST_NOT_FOUND;
  // Unique-local IPv6 ranks below IPv4 in the default address selection.
  for (const auto& a : host->ipv4) out->push_back({win::AF_INET, a});
  for (const auto& a : host->ipv6) out->push_back({win::AF_INET6, a});
  // A known host that lists no addresses is still reported as not found.
  return out->empty() ? win::WSAHOST_NOT_FOUND : win::ERROR_SUCCESS;
}

Error LabPlatform::ResolveAddress(Ctx ctx, const IpAddress& address, std::string* name) {
  Error e = ctx.Check();
  if (e != win::ERROR_SUCCESS) return e;
  auto host = HostByAddress(*state_, address.text);
  if (!host) return win::WSAHOST_NOT_FOUND;
  const JsonValue* group = FindGroup(*state_, host->domain);
  *name = host->name;
  // Only hosts of a directory domain with a dns_name get a full name: host "PC1" in
  // "corp.example.com" becomes "pc1.corp.example.com". Any other host gives its name as
  // network.json spells it.
  if (IsDirectoryDomain(group) && !group->GetString("dns_name").empty()) {
    *name = Lower(host->name) + "." + group->GetString("dns_name");
  }
  return win::ERROR_SUCCESS;
}

// Ping does its own latency wait and call counting instead of calling Enter, so the refuse_* flags
// never affect it.
Error LabPlatform::Echo(Ctx ctx, const IpAddress& address, uint32_t timeout_ms, EchoReply* reply) {
  Error e = ctx.Check();
  if (e != win::ERROR_SUCCESS) return e;
  auto host = HostByAddress(*state_, address.text);
  bool answers = false;
  if (host) {
    // The latency is waited before the host mutex is taken, so other callers on the host are not
    // held up.
    e = ctx.Wait(host->latency_ms);
    if (e != win::ERROR_SUCCESS) return e;
    std::lock_guard<std::mutex> lock(host->mu);
    ++host->calls;
    // Each echo counts as a call. With offline_after_calls 3, the fourth call and every later one
    // find the host offline; 0 turns this off.
    if (host->offline_after_calls && host->calls > host->offline_after_calls) host->went_offline = true;
    const bool v6 = address.family == win::AF_INET6;
    answers = !host->IsOffline() && (v6 ? host->ping_v6 : host->ping_v4);
    // A configured non-success ping status is an answer: the reply carries that status with
    // round-trip 0, and the function still returns ERROR_SUCCESS.
    if (answers && host->ping_status != win::IP_SUCCESS) {
      reply->status = host->ping_status;
      reply->round_trip_ms = 0;
      reply->address = address.text;
      return win::ERROR_SUCCESS;
    }
    if (answers) {
      reply->status = win::IP_SUCCESS;
      reply->round_trip_ms = host->round_trip_ms;
      reply->address = address.text;
      return win::ERROR_SUCCESS;
    }
  }
  // No answer: the request times out.
  e = ctx.Wait(timeout_ms);
  if (e != win::ERROR_SUCCESS) return e;
  return win::IP_REQ_TIMED_OUT;
}

// --- Browse list, directory, NetAPI, NetBIOS -------------------------------

Error LabPlatform::EnumResources(Ctx ctx, const NetResource* container,
                                 std::vector<NetResource>* out) {
  // Three browse levels: no container gives the network root, the network gives its domains, and a
  // domain gives its servers.
  Error e = ctx.Check();
  if (e != win::ERROR_SUCCESS) return e;
  out->clear();
  const JsonValue* groups = state_->network.Find("domains");
  // With no domains even the root is refused with ERROR_NO_NETWORK.
  if (!groups || groups->as_array().empty()) return win::ERROR_NO_NETWORK;
  if (!container) {
    out->push_back({win::RESOURCEDISPLAYTYPE_NETWORK, win::RESOURCEUSAGE_CONTAINER,
                    std::string(kProvider), std::string(kProvider), ""});
    return win::ERROR_SUCCESS;
  }
  if (container->display_type == win::RESOURCEDISPLAYTYPE_NETWORK) {
    for (const JsonValue& g : groups->as_array()) {
      out->push_back({win::RESOURCEDISPLAYTYPE_DOMAIN, win::RESOURCEUSAGE_CONTAINER,
                      g.GetString("name"), std::string(kProvider), ""});
    }
    return win::ERROR_SUCCESS;
  }
  if (container->display_type == win::RESOURCEDISPLAYTYPE_DOMAIN) {
    if (!FindGroup(*state_, container->remote_name)) return win::ERROR_NO_BROWSER_SERVERS_FOUND;
    for (auto& h : AllHosts(*state_)) {
      if (!NamesEqual(h->domain, container->remote_name)) continue;
      // The browse list holds the computers that announce themselves.
      if (!h->config.GetBool("browse", h->online)) continue;
      std::string up = UpcaseName(h->name);
      out->push_back({win::RESOURCEDISPLAYTYPE_SERVER, win::RESOURCEUSAGE_CONTAINER, "\\\\" + up,
                      std::string(kProvider), h->config.GetString("comment")});
    }
    return win::ERROR_SUCCESS;
  }
  // Server and other containers cannot be enumerated further.
  return win::ERROR_INVALID_PARAMETER;
}

Error LabPlatform::DirectoryQuery(Ctx ctx, std::string_view command,
                                  std::vector<DirectoryRow>* rows) {
  Error e = ctx.Check();
  if (e != win::ERROR_SUCCESS) return e;
  rows->clear();
  // "<LDAP://base>;(filter);attr,attr[;scope]"
  if (command.size() < 9 || command.substr(0, 8) != "<LDAP://") return win::ERROR_INVALID_PARAMETER;
  size_t close = command.find('>');
  if (close == std::string_view::npos) return win::ERROR_INVALID_PARAMETER;
  std::string base(command.substr(8, close - 8));
  std::string_view rest = command.substr(close + 1);
  if (rest.empty() || rest[0] != ';') return win::ERROR_INVALID_PARAMETER;
  rest.remove_prefix(1);
  size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return win::ERROR_INVALID_PARAMETER;
  std::string filter(rest.substr(0, semi));
  std::string_view attr_text = rest.substr(semi + 1);
  // An optional scope after the attribute list is ignored.
  attr_text = attr_text.substr(0, attr_text.find(';'));
  std::vector<std::string> attrs;
  // The loop runs while start <= size, so the last piece is also read. Pieces are trimmed and
  // empty ones dropped: "cn, name ,," gives ["cn", "name"].
  for (size_t start = 0; start <= attr_text.size();) {
    size_t comma = attr_text.find(',', start);
    if (comma == std::string_view::npos) comma = attr_text.size();
    std::string a(attr_text.substr(start, comma - start));
    a.erase(0, a.find_first_not_of(' '));
    a.erase(a.find_last_not_of(' ') + 1);
    if (!a.empty()) attrs.push_back(a);
    start = comma + 1;
  }

  const JsonValue* groups = state_->network.Find("domains");
  if (!groups) return win::ERROR_DS_SERVER_DOWN;
  const JsonValue* domain = nullptr;
  std::string domain_dn;
  // The loop does not stop at a match, so the last directory domain whose DN ends the base wins.
  // "CN=Computers,DC=corp,DC=example,DC=com" matches the domain "corp.example.com".
  for (const JsonValue& g : groups->as_array()) {
    if (!IsDirectoryDomain(&g) || g.GetString("dns_name").empty()) continue;
    std::string dn = DomainDn(g.GetString("dns_name"));
    if (EndsWithNoCase(base, dn)) {
      domain = &g;
      domain_dn = dn;
    }
  }
  if (!domain) return win::ERROR_DS_SERVER_DOWN;

  // A row holds the requested attributes in request order. Each value is found by case-insensitive
  // name, a later duplicate key overrides an earlier one, and a missing attribute gives an empty
  // string.
  auto emit = [&](const std::vector<std::pair<std::string, std::string>>& object) {
    DirectoryRow row;
    for (const auto& a : attrs) {
      std::string value;
      for (const auto& [k, v] : object) {
        if (NamesEqual(k, a)) value = v;
      }
      row.attributes.emplace_back(a, value);
    }
    rows->push_back(std::move(row));
  };

  // The filter is upper-cased and must equal one of two exact forms; any other filter is an
  // invalid parameter.
  std::string f = UpcaseName(filter);
  if (f == "(OBJECTCLASS=CROSSREF)") {
    // crossRef objects come only for the exact partitions container of the matched domain; another
    // base gives no rows and still succeeds. Every directory domain is listed, not only the
    // matched one.
    if (!NamesEqual(base, "CN=Partitions,CN=Configuration," + domain_dn)) return win::ERROR_SUCCESS;
    for (const JsonValue& g : groups->as_array()) {
      if (!IsDirectoryDomain(&g) || g.GetString("dns_name").empty()) continue;
      emit({{"nCName", DomainDn(g.GetString("dns_name"))},
            {"nETBIOSName", g.GetString("name")},
            {"dnsRoot", g.GetString("dns_name")}});
    }
    return win::ERROR_SUCCESS;
  }
  if (f != "(OBJECTCLASS=COMPUTER)") return win::ERROR_INVALID_PARAMETER;
  const std::string dns = domain->GetString("dns_name");
  for (auto& h : AllHosts(*state_)) {
    if (!NamesEqual(h->domain, domain->GetString("name"))) continue;
    // A host's "directory_dn" replaces the default "CN=NAME,CN=Computers,<domain DN>".
    std::string dn = h->config.GetString("directory_dn",
                                         "CN=" + UpcaseName(h->name) + ",CN=Computers," + domain_dn);
    // An object is included when its DN ends with the base, so the domain root as base returns
    // every computer of the domain.
    if (!EndsWithNoCase(dn, base)) continue;
    emit({{"distinguishedName", dn},
          {"dNSHostName", Lower(h->name) + "." + dns},
          {"sAMAccountName", UpcaseName(h->name) + "$"},
          {"name", UpcaseName(h->name)},
          {"cn", UpcaseName(h->name)}});
  }
  return win::ERROR_SUCCESS;
}

// An unknown machine gives the NetAPI code ERROR_BAD_NETPATH, where the LSA calls give
// RPC_S_SERVER_UNAVAILABLE.
Error LabPlatform::GetWorkstationInfo(Ctx ctx, std::string_view machine, WorkstationInfo* out) {
  auto host = state_->FindHost(machine);
  if (!host) return win::ERROR_BAD_NETPATH;
  std::unique_lock<std::mutex> lock;
  Error e = state_->Enter(*host, ctx, Channel::kNetApi, &lock, machine.empty());
  if (e != win::ERROR_SUCCESS) return e;
  out->computer_name = UpcaseName(host->name);
  out->lan_group = host->domain;
  return win::ERROR_SUCCESS;
}

Error LabPlatform::NetbiosAdapterStatus(Ctx ctx, std::string_view ipv4,
                                        std::vector<NetbiosName>* out) {
  Error e = ctx.Check();
  if (e != win::ERROR_SUCCESS) return e;
  out->clear();
  auto host = HostByAddress(*state_, ipv4);
  // An address no readable host holds waits one second and then times out. If that wait fails, the
  // result of ctx.Check is returned instead.
  if (!host) return ctx.Wait(1000) == win::ERROR_SUCCESS ? win::WAIT_TIMEOUT : ctx.Check();
  std::unique_lock<std::mutex> lock;
  e = state_->Enter(*host, ctx, Channel::kNetApi, &lock);
  // Enter's ERROR_BAD_NETPATH is reported as a timeout; any other error passes through unchanged.
  if (e != win::ERROR_SUCCESS) return e == win::ERROR_BAD_NETPATH ? win::WAIT_TIMEOUT : e;
  // NetBIOS names are cut to 15 characters. Suffixes 0x00 and 0x20 are registered for the computer
  // name and 0x00 for its domain, and only the domain entry carries true.
  std::string name = UpcaseName(host->name).substr(0, 15);
  out->push_back({name, 0x00, false});
  out->push_back({name, 0x20, false});
  out->push_back({UpcaseName(host->domain).substr(0, 15), 0x00, true});
  return win::ERROR_SUCCESS;
}

}  // namespace quorvane::platform::lab
