/*
 * Discovers computers on three discovery threads (browse-list walk, directory query, IP range
 * walk) and completes each on a pool of threads fed through a bounded queue. Start checks and
 * copies the parameters, resets per-run state and runs RunAll on a worker thread. RunAll starts
 * the pool, runs the discovery threads to their end, marks discovery done, joins the pool and
 * then, in update mode, reports vanished units before calling the completion callback. queue_mu_
 * guards the pending units and the done flag. report_mu_ guards the record of distinct units and
 * the result list, and every report passes through Report under that lock.
 */
#include "discovery/network_enumeration.h"

#include <algorithm>
#include <set>

#include "platform/platform.h"
#include "support/text.h"

namespace quorvane::discovery {
namespace {

using platform::CallContext;

// Depth counts from 0 at the network root; containers at depth 6 are still listed, but their
// non-server entries are not descended into.
constexpr int kMaxBrowseDepth = 6;  // network > provider > domain > server; deeper is not a browse list

// The newline keeps name and location apart, so one name in two locations gives two keys, while
// "pc1"/"corp" and "PC1"/"CORP" give one.
std::string UnitKey(std::string_view name, std::string_view location) {
  return platform::UpcaseName(name) + '\n' + platform::UpcaseName(location);
}
std::string UnitKey(const EnumerationResult& u) { return UnitKey(u.computer_name, u.location); }

// Rank of the finding method; IP range outranks directory, which outranks the browse list. For
// example, flags AD|IpResolve give 1. Report uses it so that only the first class to report a
// computer keeps it.
int MethodClass(uint16_t flags) {
  if (flags & kEnumIpRange) return 2;
  if (flags & kEnumActiveDirectory) return 1;
  return 0;
}

// Hits are found left to right and replaced text is not searched again; every call here passes a
// non-empty `from`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos).append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The value of `key` in a WMI object path: the text after key="..." up to
// the next quote; empty when the key is missing.
std::string PathKeyValue(std::string_view path, std::string_view key) {
  const std::string needle = std::string(key) + "=\"";
  for (size_t at = path.find(needle); at != std::string_view::npos; at = path.find(needle, at + 1)) {
    // The key must open the path or follow '.' or ',', so "LogonId" does not match the tail of a
    // longer key name; a missing closing quote yields the rest of the path.
    if (at > 0 && path[at - 1] != '.' && path[at - 1] != ',') continue;
    const size_t start = at + needle.size();
    const size_t end = path.find('"', start);
    return std::string(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  return {};
}

// Strings pass through, integers become decimal and bools "True"/"False"; any other value or a
// missing property gives empty text.
std::string WmiText(const platform::WmiObject& o, std::string_view name) {
  const platform::WmiValue* v = o.Get(name);
  if (!v) return {};
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  if (const auto* i = std::get_if<int64_t>(v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(v)) return *b ? "True" : "False";
  return {};
}

// Accepts only digits after trimming; empty text, a sign, any other character or a value above
// 2^53 gives 0. For example, " 42 " gives 42 and "-5" gives 0.
int64_t ToInt(std::string_view text) {
  int64_t v = 0;
  for (char c : TrimView(text)) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > (int64_t{1} << 53)) return 0;
  }
  return v;
}

// Shows the numeric error code.
std::string ErrorText(win::Error e) { return "WMI error " + std::to_string(static_cast<uint32_t>(e)); }

}  // namespace

// --- Display texts ---------------------------------------------------------

std::string CleanDisplayText(std::string_view text) {
  // CRLF is replaced before the lone CR and LF, so a line break becomes one space. For example,
  // "Microsoft(R) Windows\r\n" is trimmed and loses "(R)", giving "Microsoft Windows".
  std::string s = Trim(text);
  s = ReplaceAll(std::move(s), "\r\n", " ");
  for (const char* c : {"\n", "\r", "\t"}) s = ReplaceAll(std::move(s), c, " ");
  for (const char* mark : {"(R)", "(C)", "\xC2\xAE", "\xC2\xA9", "\xE2\x84\xA2"}) {
    s = ReplaceAll(std::move(s), mark, "");
  }
  // Removes doubled spaces left by the steps above or by the caption/version join in
  // WindowsNameText.
  return ReplaceAll(std::move(s), "  ", " ");
}

// Only one primary method is named, by precedence AD, WinInet, IpRange; the extra steps follow as
// suffixes. For example, AD|IpResolve|GetOsInfo gives "AD/IpResolve/OS".
std::string SearchMethodText(const EnumerationResult& u) {
  std::string s = (u.flags & kEnumActiveDirectory) ? "AD"
                   : (u.flags & kEnumWinInetApi)   ? "WinInet"
                   : (u.flags & kEnumIpRange)      ? "IpRange"
                                                   : "";
  if (u.flags & kEnumIpResolve) s += "/IpResolve";
  if (u.flags & kEnumGetOsInfo) s += "/OS";
  if (u.flags & kEnumGetProcessorInfo) s += "/Proc";
  if (u.flags & kEnumGetLoggedOnUsersInfo) s += "/LogOnUsers";
  return s;
}

std::string WindowsNameText(const EnumerationResult& u) {
  // Any WMI error hides every WMI column, even facts gathered before the failing query.
  if (!u.info.error.empty()) return "-";
  std::string s = CleanDisplayText(u.info.os.caption + " " + u.info.os.version);
  return s.empty() ? "-" : s;
}

std::string ServicePackText(const EnumerationResult& u) {
  if (!u.info.error.empty()) return "-";
  std::string s = CleanDisplayText(u.info.os.csd_version);
  return s.empty() ? "-" : s;
}

std::string WindowsBitsText(const EnumerationResult& u) {
  // A width of 0 means no processor row was read.
  if (!u.info.error.empty() || u.info.processor.address_width == 0) return "-";
  return std::to_string(u.info.processor.address_width) + " bit";
}

// The names are joined with ", "; the admin mark is not part of the text.
std::string LoggedInUsersText(const EnumerationResult& u) {
  if (!u.info.error.empty() || u.info.users.empty()) return "-";
  std::string s;
  for (const LoggedOnUser& user : u.info.users) {
    if (!s.empty()) s += ", ";
    s += user.name;
  }
  return s;
}

std::string UnitGroup(const EnumerationResult& u) {
  return u.location.empty() ? std::string("UNKNOWN") : platform::UpcaseName(u.location);
}

// --- The enumerator ----------------------------------------------------------

NetworkEnumerator::NetworkEnumerator(platform::IPlatform& platform) : platform_(platform) {}

// RequestStop does nothing when no run is active; Wait then joins any finished worker.
NetworkEnumerator::~NetworkEnumerator() {
  RequestStop();
  Wait();
}

Status NetworkEnumerator::Start(const EnumerationParams& params, UnitFn on_unit,
                                CompleteFn on_complete) {
  // running_ turns false before RunAll returns, so Wait joins that thread before its members are
  // reset for a new run.
  if (running_.load()) return Status::Error("An enumeration is already running");
  Wait();
  EnumerationParams p = params;
  // Ranges are merged and counted before any thread starts; methods without IP ranges drop them so
  // that IpRangeThread walks nothing.
  if (p.method & kEnumIpRange) {
    p.ip_ranges = MergeIpRanges(p.ip_ranges);
    if (Status s = CheckAddressLimit(p.ip_ranges, p.max_ip_addresses); !s) return s;
  } else {
    p.ip_ranges.clear();
  }
  // The pool size and the cap on waiting units both come from this; with 0, QueueUnit would wait
  // forever.
  p.thread_count = std::max(1, p.thread_count);
  location_filter_.clear();
  search_bases_.clear();
  for (const std::string& entry : p.locations) {
    // Entries naming "OU=" or "CN=" become trimmed directory bases; other non-blank entries become
    // upper-cased location filters.
    if (ContainsNoCase(entry, "OU=") || ContainsNoCase(entry, "CN=")) {
      search_bases_.push_back(Trim(entry));
    } else if (!TrimView(entry).empty()) {
      location_filter_.push_back(platform::UpcaseName(Trim(entry)));
    }
  }
  params_ = std::move(p);
  on_unit_ = std::move(on_unit);
  on_complete_ = std::move(on_complete);
  {
    std::lock_guard<std::mutex> lock(report_mu_);
    recorded_.clear();
    previous_keys_.clear();
    // Update mode keeps results_ so that rows found again are replaced in place, and snapshots it
    // with its keys to tell new and vanished units apart; otherwise everything is cleared.
    if (params_.method & kEnumUpdateMode) {
      previous_ = results_;
      for (const EnumerationResult& r : previous_) previous_keys_.insert(UnitKey(r));
    } else {
      previous_.clear();
      results_.clear();
    }
    IndexResults();
  }
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    pending_.clear();
    discovery_done_ = false;
  }
  // A fresh stop_source is needed each run because a requested stop cannot be withdrawn.
  found_units_ = 0;
  next_id_ = 0;
  user_stop_ = false;
  stop_ = std::stop_source();
  running_ = true;
  // The jthread's own token is ignored; the threads watch stop_, so RequestStop and a callback
  // returning false both reach them.
  work_ = std::jthread([this, token = stop_.get_token()](std::stop_token) { RunAll(token); });
  return Status::Ok();
}

void NetworkEnumerator::RequestStop() {
  // user_stop_ is set only here, so a run ended by the unit callback returning false completes
  // with terminated false.
  if (!running_.load()) return;
  user_stop_ = true;
  stop_.request_stop();
}

void NetworkEnumerator::Wait() {
  // Joining from the worker itself, for example from a completion callback, would throw, so that
  // case is skipped.
  if (work_.joinable() && work_.get_id() != std::this_thread::get_id()) work_.join();
}

// Returns a copy taken under the lock while threads may still be reporting.
std::vector<EnumerationResult> NetworkEnumerator::results() const {
  std::lock_guard<std::mutex> lock(report_mu_);
  return results_;
}

void NetworkEnumerator::SetResults(std::vector<EnumerationResult> results) {
  std::lock_guard<std::mutex> lock(report_mu_);
  results_ = std::move(results);
  IndexResults();
}

// Callers hold report_mu_. If results_ holds a key twice, the index keeps the first position.
void NetworkEnumerator::IndexResults() {
  result_index_.clear();
  for (size_t i = 0; i < results_.size(); ++i) result_index_.emplace(UnitKey(results_[i]), i);
}

// found_units_ counts distinct recorded keys. With search_limit 10, the limit holds once the tenth
// computer is recorded.
bool NetworkEnumerator::LimitReached() const {
  return params_.search_limit != kNoSearchLimit &&
         static_cast<uint64_t>(found_units_.load()) >= params_.search_limit;
}

void NetworkEnumerator::RunAll(std::stop_token stop) {
  // A stop wakes every thread waiting for the unit queue.
  std::stop_callback wake(stop, [this] {
    std::lock_guard<std::mutex> lock(queue_mu_);
    queue_cv_.notify_all();
  });
  // Pool threads start first so that discovery threads, which block on a full queue, always have
  // consumers.
  std::vector<std::jthread> pool;
  for (int i = 0; i < params_.thread_count; ++i) {
    pool.emplace_back([this, stop](std::stop_token) { PoolThread(stop); });
  }
  {
    std::vector<std::jthread> discovery;
    if (params_.method & kEnumWinInetApi) discovery.emplace_back([this, stop] { WinNetThread(stop); });
    if (params_.method & kEnumActiveDirectory) discovery.emplace_back([this, stop] { DirectoryThread(stop); });
    if (params_.method & kEnumIpRange) discovery.emplace_back([this, stop] { IpRangeThread(stop); });
  }  // joined here
  {
    // Lets pool threads leave once the queue is empty instead of waiting for more units.
    std::lock_guard<std::mutex> lock(queue_mu_);
    discovery_done_ = true;
    queue_cv_.notify_all();
  }
  // Every report has finished before vanished units and the completion callback run.
  for (std::jthread& t : pool) t.join();

  // Update mode: what the previous results held and this run did not find
  // again. Only a complete run can tell that a computer is gone.
  if ((params_.method & kEnumUpdateMode) && !stop.stop_requested() && !LimitReached()) {
    std::lock_guard<std::mutex> lock(report_mu_);
    std::vector<EnumerationResult> gone;
    // recorded_ also holds previous units that Report later suppressed, so a computer found again
    // is not treated as gone.
    for (const EnumerationResult& p : previous_) {
      if (!recorded_.count(UnitKey(p))) gone.push_back(p);
    }
    std::set<std::string> gone_keys;
    for (const EnumerationResult& g : gone) gone_keys.insert(UnitKey(g));
    // Gone rows are removed and positions shift, so the index is rebuilt.
    std::erase_if(results_, [&](const EnumerationResult& r) { return gone_keys.count(UnitKey(r)) > 0; });
    IndexResults();
    // Vanished units go straight to the callback, bypassing Report's filter and limit; a false
    // return ends this loop.
    for (EnumerationResult& g : gone) {
      g.kind = kUnitVanished;
      g.final = true;
      g.found_units = found_units_.load();
      if (on_unit_ && !on_unit_(g)) break;
    }
  }
  // running_ drops only after the callback, so a Start called from inside it is refused.
  if (on_complete_) on_complete_(user_stop_.load());
  running_ = false;
}

void NetworkEnumerator::QueueUnit(std::stop_token stop, EnumerationResult unit) {
  if (Halted(stop)) return;
  // Ids rise by one per queued unit across all discovery threads; a unit dropped after its wait
  // still uses its id.
  unit.id = ++next_id_;
  std::unique_lock<std::mutex> lock(queue_mu_);
  // At most one waiting unit per pool thread: discovery waits for the pool.
  queue_cv_.wait(lock, [&] {
    // For example, with thread_count 50 at most 50 units wait; a stop or the limit releases the
    // wait so the unit can be dropped.
    return pending_.size() < static_cast<size_t>(params_.thread_count) || Halted(stop);
  });
  if (Halted(stop)) return;
  pending_.push_back(std::move(unit));
  // One condition variable serves producers and consumers, hence notify_all.
  queue_cv_.notify_all();
}

void NetworkEnumerator::PoolThread(std::stop_token stop) {
  for (;;) {
    EnumerationResult unit;
    {
      std::unique_lock<std::mutex> lock(queue_mu_);
      queue_cv_.wait(lock, [&] { return !pending_.empty() || discovery_done_ || stop.stop_requested(); });
      // On a stop, units still queued are abandoned; after discovery ends, the loop leaves only
      // once the queue is drained.
      if (stop.stop_requested() || pending_.empty()) return;
      unit = std::move(pending_.front());
      pending_.pop_front();
      // Frees a discovery thread waiting for room in the queue.
      queue_cv_.notify_all();
    }
    // Units still waiting when the limit is reached are new ones: dropped.
    if (LimitReached()) continue;
    CompleteUnit(stop, std::move(unit));
  }
}

void NetworkEnumerator::WinNetThread(std::stop_token stop) {
  // The walk starts at the root with no container and an empty name. A container that fails to
  // enumerate is skipped silently, and a server's location is the name of the container that
  // listed it.
  const CallContext ctx(stop);
  std::function<void(const platform::NetResource*, const std::string&, int)> walk =
      [&](const platform::NetResource* container, const std::string& container_name, int depth) {
        std::vector<platform::NetResource> entries;
        if (platform_.Network().EnumResources(ctx, container, &entries) != win::ERROR_SUCCESS) return;
        for (const platform::NetResource& e : entries) {
          if (Halted(stop)) return;
          if (e.display_type == win::RESOURCEDISPLAYTYPE_SERVER) {
            EnumerationResult unit;
            std::string_view name = e.remote_name;
            while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
            unit.computer_name = std::string(name);
            unit.location = container_name;
            unit.flags = kEnumWinInetApi;
            QueueUnit(stop, std::move(unit));
          } else if (depth < kMaxBrowseDepth) {
            walk(&e, e.remote_name, depth + 1);
          }
        }
      };
  walk(nullptr, "", 0);
}

void NetworkEnumerator::DirectoryThread(std::stop_token stop) {
  const CallContext ctx(stop);
  const std::string dns = Trim(platform_.Local().DnsDomain());
  if (dns.empty()) return;
  // For example, "corp.example" gives "DC=corp,DC=example".
  const std::string domain_dn = "DC=" + ReplaceAll(dns, ".", ",DC=");
  std::string location_name = dns;
  std::vector<std::string> bases = search_bases_;
  if (bases.empty()) bases.push_back(domain_dn);
  // With NetBIOS names, the location becomes the NetBIOS name of the partition whose nCName equals
  // the domain DN; a failed lookup skips this base.
  const bool netbios = params_.method & kEnumNetbiosNames;
  std::set<std::string> queued;
  for (const std::string& base : bases) {
    if (Halted(stop)) return;
    std::vector<platform::DirectoryRow> rows;
    if (netbios) {
      if (platform_.Network().DirectoryQuery(
              ctx, "<LDAP://CN=Partitions,CN=Configuration," + domain_dn + ">;(objectClass=crossRef);nCName,nETBIOSName",
              &rows) != win::ERROR_SUCCESS) {
        continue;
      }
      for (const platform::DirectoryRow& r : rows) {
        if (!r.Get("nETBIOSName").empty() && EqualsNoCase(r.Get("nCName"), domain_dn)) {
          location_name = r.Get("nETBIOSName");
          break;
        }
      }
    }
    const std::string command = "<LDAP://" + base + ">;(objectClass=computer);" +
                                (netbios ? "sAMAccountName" : "dNSHostName") + ",distinguishedName";
    if (platform_.Network().DirectoryQuery(ctx, command, &rows) != win::ERROR_SUCCESS) continue;
    for (const platform::DirectoryRow& r : rows) {
      if (Halted(stop)) return;
      // The name is taken from the first attribute, so the requested attribute order matters.
      // Every '$' is removed, so "PC1$" becomes "PC1".
      std::string name = r.attributes.empty() ? std::string() : r.attributes[0].second;
      std::erase(name, '$');
      if (TrimView(name).empty()) continue;
      const std::string dn = r.Get("distinguishedName");
      const size_t comma = dn.find(',');
      EnumerationResult unit;
      unit.computer_name = name;
      // The OU is the DN after its first component: "CN=PC1,OU=Sales,DC=corp" gives
      // "OU=Sales,DC=corp"; a DN without a comma is kept whole.
      unit.location_ou = comma == std::string::npos ? dn : dn.substr(comma + 1);
      unit.location = (params_.method & kEnumAdUseGroupAsLocation) ? unit.location_ou : location_name;
      unit.flags = kEnumActiveDirectory;
      // A computer under several search bases is queued only once per run.
      if (!queued.insert(UnitKey(unit)).second) continue;
      QueueUnit(stop, std::move(unit));
    }
  }
}

void NetworkEnumerator::IpRangeThread(std::stop_token stop) {
  for (const IpRange& r : params_.ip_ranges) {
    // Address 0 is no host: the walk starts above it.
    for (uint64_t v = std::max<uint64_t>(r.first, 1); v <= r.last; ++v) {
      if (Halted(stop)) return;
      EnumerationResult unit;
      unit.ip_value = static_cast<uint32_t>(v);
      unit.ip_address = FormatIpv4(unit.ip_value);
      unit.flags = kEnumIpRange;
      QueueUnit(stop, std::move(unit));
    }
  }
}

void NetworkEnumerator::CompleteUnit(std::stop_token stop, EnumerationResult unit) {
  const CallContext ctx(stop);
  platform::INetwork& net = platform_.Network();
  unit.info = {};
  bool named = true;
  const bool by_range = unit.flags & kEnumIpRange;
  if (by_range) {
    std::vector<platform::NetbiosName> names;
    // Only suffix-0 names count: the group name gives the location and the unique name gives the
    // computer name.
    if (net.NetbiosAdapterStatus(ctx, unit.ip_address, &names) == win::ERROR_SUCCESS) {
      for (const platform::NetbiosName& n : names) {
        if (n.suffix != 0) continue;
        (n.group ? unit.location : unit.computer_name) = Trim(n.name);
        if (!unit.computer_name.empty() && !unit.location.empty()) break;
      }
    }
    // A partial NetBIOS answer is discarded in favour of a reverse lookup. If workstation info
    // fails, "pc1.corp.example" gives the name "pc1.corp.example" and the location "corp.example".
    if (unit.computer_name.empty() || unit.location.empty()) {
      unit.computer_name.clear();
      unit.location.clear();
      std::string host;
      if (net.ResolveAddress(ctx, {win::AF_INET, unit.ip_address}, &host) == win::ERROR_SUCCESS &&
          !host.empty()) {
        platform::WorkstationInfo info;
        if (net.GetWorkstationInfo(ctx, host, &info) == win::ERROR_SUCCESS) {
          unit.computer_name = info.computer_name;
          unit.location = info.lan_group;
        } else {
          unit.computer_name = host;
          const size_t dot = host.find('.');
          unit.location = dot == std::string::npos ? std::string() : host.substr(dot + 1);
        }
      }
    }
    // Units from the browse list or the directory start out named.
    named = !unit.computer_name.empty();
  }
  if (stop.stop_requested()) return;

  const uint16_t method = params_.method;
  // Without address, range or WMI work, a named unit is reported at once at the end.
  const bool more = (method & kEnumIpResolve) || by_range || (method & kEnumWmiFlags);
  bool online = named;
  if (more) {
    // With OnlineOnly no early report is made, and only a successful echo can make the unit
    // reportable; otherwise a named unit is shown early with final false while slow lookups run.
    if ((method & kEnumOnlineOnly) || unit.computer_name.empty()) {
      named = false;
    } else {
      EnumerationResult early = unit;
      early.final = false;
      Report(stop, std::move(early));
    }
    if (!by_range) {
      unit.ip_value = 0;
      unit.ip_address.clear();
      // Only the first IPv4 entry is tried; the loop ends there even if it does not parse.
      if (method & kEnumIpResolve) {
        unit.flags |= kEnumIpResolve;
        std::vector<platform::IpAddress> addresses;
        if (net.ResolveName(ctx, unit.computer_name, &addresses) == win::ERROR_SUCCESS) {
          for (const platform::IpAddress& a : addresses) {
            if (a.family != win::AF_INET) continue;
            uint32_t v = 0;
            if (ParseIpv4(a.text, &v)) {
              unit.ip_value = v;
              unit.ip_address = a.text;
            }
            break;
          }
        }
      }
    }
    online = named;
    // Pinging needs an address and a successful reverse lookup first, then allows up to four echo
    // attempts.
    if ((method & kEnumOnlineOnly) && unit.ip_value != 0) {
      online = false;
      std::string host;
      if (net.ResolveAddress(ctx, {win::AF_INET, unit.ip_address}, &host) == win::ERROR_SUCCESS) {
        for (int attempt = 0; attempt < 4 && !online && !stop.stop_requested(); ++attempt) {
          platform::EchoReply reply;
          online = net.Echo(ctx, {win::AF_INET, unit.ip_address}, params_.ping_timeout_ms, &reply) ==
                       win::ERROR_SUCCESS &&
                   reply.status == win::IP_SUCCESS;
        }
      }
    }
    if ((method & kEnumWmiFlags) && !unit.computer_name.empty() && online) GatherWmi(stop, &unit);
  }
  if (stop.stop_requested()) return;
  // Without extra work, a named unit is always reported; with it, the unit must count as online.
  if (more ? online : named) {
    unit.final = true;
    Report(stop, std::move(unit));
  }
}

void NetworkEnumerator::GatherWmi(std::stop_token stop, EnumerationResult* unit) {
  const CallContext ctx(stop);
  platform::WmiConnectionPtr wmi;
  // A failed connection or query records its error and skips every later query; a kind's flag is
  // set before its query, so a failed query still marks it.
  win::Error e = platform_.Wmi().Connect(ctx, unit->computer_name, "root\\cimv2", &wmi);
  if (e != win::ERROR_SUCCESS) {
    unit->info.error = ErrorText(e);
    return;
  }
  std::vector<platform::WmiObject> rows;
  if (params_.method & kEnumGetOsInfo) {
    unit->flags |= kEnumGetOsInfo;
    if ((e = wmi->ExecQuery(ctx, "SELECT Caption, Version, CSDVersion FROM Win32_OperatingSystem", &rows)) !=
        win::ERROR_SUCCESS) {
      unit->info.error = ErrorText(e);
      return;
    }
    if (!rows.empty()) {
      unit->info.os = {WmiText(rows[0], "Caption"), WmiText(rows[0], "Version"),
                       WmiText(rows[0], "CSDVersion")};
    }
  }
  if (params_.method & kEnumGetProcessorInfo) {
    unit->flags |= kEnumGetProcessorInfo;
    if ((e = wmi->ExecQuery(
             ctx, "SELECT Description, AddressWidth, Manufacturer, Name, ProcessorId FROM Win32_Processor",
             &rows)) != win::ERROR_SUCCESS) {
      unit->info.error = ErrorText(e);
      return;
    }
    ProcessorInfo& p = unit->info.processor;
    // count is the number of processor rows; the details come from the first row only.
    p.count = static_cast<int>(rows.size());
    if (!rows.empty()) {
      p.description = WmiText(rows[0], "Description");
      p.manufacturer = WmiText(rows[0], "Manufacturer");
      p.name = WmiText(rows[0], "Name");
      p.processor_id = WmiText(rows[0], "ProcessorId");
      p.address_width = static_cast<int>(rows[0].GetInt("AddressWidth", 0));
    }
  }
  if (params_.method & kEnumGetLoggedOnUsersInfo) {
    unit->flags |= kEnumGetLoggedOnUsersInfo;
    if ((e = wmi->ExecQuery(ctx, "SELECT LogonId FROM Win32_LogonSession WHERE LogonType = 2", &rows)) !=
        win::ERROR_SUCCESS) {
      unit->info.error = ErrorText(e);
      return;
    }
    std::vector<LoggedOnUser> users;
    // Each logon-type-2 session starts unnamed and is matched to an account through the Dependent
    // path's LogonId.
    for (const platform::WmiObject& o : rows) users.push_back({"", false, ToInt(WmiText(o, "LogonId"))});
    if ((e = wmi->ExecQuery(ctx, "SELECT Antecedent, Dependent FROM Win32_LoggedOnUser", &rows)) !=
        win::ERROR_SUCCESS) {
      unit->info.error = ErrorText(e);
      return;
    }
    for (const platform::WmiObject& o : rows) {
      const int64_t id = ToInt(PathKeyValue(WmiText(o, "Dependent"), "LogonId"));
      const std::string antecedent = WmiText(o, "Antecedent");
      for (LoggedOnUser& u : users) {
        if (u.logon_id == id) u.name = PathKeyValue(antecedent, "Domain") + "\\" + PathKeyValue(antecedent, "Name");
      }
    }
    // A session no account was found for has nothing to show.
    std::erase_if(users, [](const LoggedOnUser& u) { return u.name.empty(); });
    // Keeps the first session of each account name.
    std::set<std::string> seen;
    std::erase_if(users, [&](const LoggedOnUser& u) { return !seen.insert(u.name).second; });
    // A failure here keeps the users, but the error makes LoggedInUsersText show "-".
    if ((e = wmi->ExecQuery(ctx, "SELECT GroupComponent, PartComponent FROM Win32_GroupUser", &rows)) !=
        win::ERROR_SUCCESS) {
      unit->info.error = ErrorText(e);
      unit->info.users = std::move(users);
      return;
    }
    for (const platform::WmiObject& o : rows) {
      // Membership of ADMINISTRATORS or DOMAIN ADMINS marks a user as admin, compared upper-cased
      // as DOMAIN\name.
      const std::string group = platform::UpcaseName(PathKeyValue(WmiText(o, "GroupComponent"), "Name"));
      if (group != "ADMINISTRATORS" && group != "DOMAIN ADMINS") continue;
      const std::string part = WmiText(o, "PartComponent");
      const std::string member =
          platform::UpcaseName(PathKeyValue(part, "Domain") + "\\" + PathKeyValue(part, "Name"));
      for (LoggedOnUser& u : users) {
        if (platform::UpcaseName(u.name) == member) u.is_admin = true;
      }
    }
    unit->info.users = std::move(users);
  }
}

void NetworkEnumerator::Report(const std::stop_token& stop, EnumerationResult unit) {
  std::lock_guard<std::mutex> lock(report_mu_);
  // Checking after taking the lock means nothing is reported once a stop has been requested.
  if (stop.stop_requested()) return;
  if (!location_filter_.empty()) {
    const std::string where =
        platform::UpcaseName((unit.flags & kEnumActiveDirectory) ? unit.location_ou : unit.location);
    if (std::find(location_filter_.begin(), location_filter_.end(), where) == location_filter_.end()) return;
  }
  const int cls = MethodClass(unit.flags);
  const std::string key = UnitKey(unit);
  auto it = recorded_.find(key);
  // Once the limit is reached, new computers are dropped but same-class updates pass. For example,
  // with limit 10 and ten recorded, an eleventh computer is dropped while the final report of the
  // third still arrives.
  if (LimitReached() && (it == recorded_.end() || it->second != cls)) return;
  if (it == recorded_.end()) {
    recorded_.emplace(key, cls);
  } else if (it->second != cls) {
    return;  // the first method to report a computer owns it
  }
  // The count includes computers that update mode then suppresses.
  found_units_ = static_cast<int>(recorded_.size());
  if (params_.method & kEnumUpdateMode) {
    // Update mode reports only units not in the previous results, marking them new.
    if (unit.kind != kUnitVanished && previous_keys_.count(key)) return;
    if (unit.kind == kUnitNormal) unit.kind = kUnitNew;
  }
  unit.found_units = found_units_.load();
  // The result list holds each computer once, with its latest report.
  if (auto same = result_index_.find(key); same == result_index_.end()) {
    result_index_.emplace(key, results_.size());
    results_.push_back(unit);
  } else {
    results_[same->second] = unit;
  }
  // The callback runs under report_mu_, so reports are serialized; false stops the run without
  // setting user_stop_.
  const bool go_on = on_unit_ ? on_unit_(unit) : true;
  if (!go_on) stop_.request_stop();
  // Wakes discovery threads blocked on a full queue so they see the limit and drop their units.
  if (LimitReached()) {
    std::lock_guard<std::mutex> q(queue_mu_);
    queue_cv_.notify_all();
  }
}

}  // namespace quorvane::discovery
