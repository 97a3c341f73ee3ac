/*
 * Simulates a network of Windows hosts from a lab folder. network.json lists the hosts, and each
 * host's folder holds host.json, an optional attributes.json and registry hives. Each host sits in
 * a slot and is loaded on first use; the shared_ptr from Use counts as a user, and when the last
 * user goes, a host with nothing only in memory joins an idle list whose oldest entries are freed.
 * Enter gates each call: it adds the latency, counts the call, and turns the host offline or
 * refuses a channel. It holds the host's mutex only on success. SaveHostFiles writes changes back
 * when handles close, on Flush and on destruction.
 */
#include "platform/lab/lab_platform.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "platform/lab/lab_internal.h"
#include "support/file_util.h"
#include "support/program_folders.h"

namespace quorvane::platform::lab {
namespace fs = std::filesystem;

namespace {

// Accepts 1 to 63 letters, digits, '-', '_' or '.', but not "." or "..". No slash or backslash can
// pass, so the name always stays one folder below hosts: "web-01" passes and "a/b" fails.
bool ValidHostFolderName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
      return false;
    }
  }
  return true;
}

// JSON files of the lab describe one host or the network; nothing sound is
// this large.
constexpr uintmax_t kMaxLabJsonBytes = uintmax_t{64} << 20;

// Reads a JSON file of the lab; the message names the file as `label`.
Status ReadLabJson(const fs::path& file, const std::string& label, JsonValue* out) {
  std::string text;
  // ReadLabFile applies the size cap, and its error is returned unchanged.
  if (Status s = ReadLabFile(file, label, kMaxLabJsonBytes, &text); !s) return s;
  JsonError jerr;
  std::optional<JsonValue> v = ParseJson(text, &jerr);
  if (!v) {
    // A parse failure reads as label:line:column: message, so a maintainer can jump straight to
    // the spot in the file.
    return Status::Error(label + ":" + std::to_string(jerr.line) + ":" +
                         std::to_string(jerr.column) + ": " + jerr.message);
  }
  // A root that parses but is not an object has no better position, so the message reports 1:1.
  if (!v->is_object()) return Status::Error(label + ":1:1: the file must hold a JSON object");
  *out = std::move(*v);
  return Status::Ok();
}

// A null member gives an empty list and a lone string gives a one-item list. For an array, only
// its string items are kept and others are skipped silently.
std::vector<std::string> StringList(const JsonValue* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (v->is_string()) {
    out.push_back(v->as_string());
    return out;
  }
  for (const auto& item : v->as_array()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

// Matches substrings of the upcased text, so "read,write" and "ReadWrite" both give READ|WRITE.
// Text holding none of the three words gives 0, which means no sharing.
uint32_t ParseShare(const std::string& text) {
  uint32_t share = 0;
  std::string up = UpcaseName(text);
  if (up.find("READ") != std::string::npos) share |= win::FILE_SHARE_READ;
  if (up.find("WRITE") != std::string::npos) share |= win::FILE_SHARE_WRITE;
  if (up.find("DELETE") != std::string::npos) share |= win::FILE_SHARE_DELETE;
  return share;
}

using JType = JsonValue::Type;

// Gives each JSON type its own bit, so one mask can list every type a member may take.
constexpr unsigned Bit(JType t) { return 1u << static_cast<unsigned>(t); }
constexpr unsigned kBool = Bit(JType::kBool), kNumber = Bit(JType::kNumber),
                   kString = Bit(JType::kString), kArray = Bit(JType::kArray),
                   kObject = Bit(JType::kObject);

// Only the exact masks used in the tables below have wording; any other combination falls back to
// the last phrase.
const char* TypeWords(unsigned mask) {
  if (mask == kBool) return "true or false";
  if (mask == kNumber) return "a number";
  if (mask == kString) return "a string";
  if (mask == kArray) return "an array";
  if (mask == kObject) return "an object";
  if (mask == (kString | kArray)) return "a string or an array of strings";
  return "of another type";
}

// An element_types of 0 leaves an array's elements unchecked.
struct MemberType {
  const char* name;
  unsigned types;
  unsigned element_types = 0;  // for arrays: what each element must be
};

// Every member of host.json the lab reads, with its type. A member of the
// wrong type is damage: the lab would otherwise read its default silently.
constexpr MemberType kHostMembers[] = {
    {"online", kBool}, {"arch", kString}, {"ipv4", kString | kArray, kString},
    {"ipv6", kString | kArray, kString}, {"ping", kObject}, {"ping_reply_status", kNumber},
    {"round_trip_ms", kNumber}, {"latency_ms", kNumber}, {"refuse", kString | kArray, kString},
    {"offline_after_calls", kNumber}, {"domain", kString}, {"browse", kBool},
    {"directory_dn", kString}, {"comment", kString}, {"users", kArray, kObject},
    {"processes", kArray, kObject}, {"services", kObject, 0},
    {"service_pending_queries", kNumber}, {"service_wait_hint_ms", kNumber},
    {"processors", kArray, kObject}, {"wmi_operating_system", kObject}};
// Members of the "ping" object; each switches one address family's echo replies.
constexpr MemberType kPingMembers[] = {{"ipv4", kBool}, {"ipv6", kBool}};
constexpr MemberType kUserMembers[] = {{"sid", kString},      {"name", kString},
                                       {"domain", kString},   {"profile", kString},
                                       {"logged_on", kBool},  {"logon_id", kNumber},
                                       {"admin", kBool}};
constexpr MemberType kProcessMembers[] = {
    {"pid", kNumber},          {"name", kString},         {"path", kString},
    {"open_files", kArray, kString | kObject},            {"terminate_result", kNumber},
    {"command_line", kString}, {"parent_pid", kNumber},   {"session_id", kNumber},
    {"user_sid", kString}};
constexpr MemberType kOpenFileMembers[] = {{"path", kString}, {"share", kString}};
// Members of each entry under "services"; the entry's name is the service name.
constexpr MemberType kServiceMembers[] = {{"state", kString}, {"stuck", kString}};

}  // namespace

// Checks the members of host.json and fills the host's facts.
Status ReadHostConfig(LabHost& h) {
  // Members absent from a table are skipped and members not in any table are ignored, so only
  // present, listed members can fail.
  const JsonValue& c = h.config;
  // Names the line of the offending value (or of the object missing it).
  const JsonValue* at = &c;
  // Reads `at` when it is called, not when it is defined, so every caller points `at` at the
  // offending value first.
  auto bad = [&](const std::string& field, const std::string& what) {
    return Status::Error(h.label + "/host.json:" + std::to_string(at->line()) + ":" +
                         std::to_string(at->column()) + ": \"" + field + "\" " + what);
  };
  // Checks one object against a member table; `where` prefixes the field names in messages, e.g.
  // "users[2].pid".
  auto check = [&](const JsonValue& object, const std::string& where, const MemberType* members,
                   size_t count) -> Status {
    for (size_t i = 0; i < count; ++i) {
      const MemberType& m = members[i];
      const JsonValue* v = object.Find(m.name);
      if (!v) continue;
      const std::string field = where.empty() ? m.name : where + "." + m.name;
      if (!(Bit(v->type()) & m.types)) {
        at = v;
        return bad(field, std::string("must be ") + TypeWords(m.types));
      }
      // Counts, times, codes and ids: whole numbers a DWORD holds.
      if (v->is_number() && (!v->is_integer() || v->as_int() < 0 || v->as_int() > 0xFFFFFFFFll)) {
        // For example, 1.5, -1 and 4294967296 all fail here, which is what makes the uint32_t
        // casts further down lossless.
        at = v;
        return bad(field, "must be a whole number from 0 to 4294967295");
      }
      // A wrong element is reported by its index: a number as the third item of "ipv4" gives
      // "ipv4"[2].
      if (v->is_array() && m.element_types) {
        int n = 0;
        for (const JsonValue& item : v->as_array()) {
          if (!(Bit(item.type()) & m.element_types)) {
            at = &item;
            return bad(field + "[" + std::to_string(n) + "]",
                       std::string("must be ") + TypeWords(m.element_types));
          }
          ++n;
        }
      }
    }
    return Status::Ok();
  };
  // All nested types are checked before any fact is read, so the Get calls below never meet a
  // member of the wrong type.
  if (Status s = check(c, "", kHostMembers, std::size(kHostMembers)); !s) return s;
  if (const JsonValue* ping = c.Find("ping")) {
    if (Status s = check(*ping, "ping", kPingMembers, std::size(kPingMembers)); !s) return s;
  }
  if (const JsonValue* services = c.Find("services")) {
    // Every service entry must itself be an object before its members can be checked.
    for (const auto& [name, entry] : services->as_object()) {
      at = &entry;
      if (!entry.is_object()) return bad("services." + name, "must be an object");
      if (Status s = check(entry, "services." + name, kServiceMembers, std::size(kServiceMembers)); !s) {
        return s;
      }
    }
  }
  // Errors from here on that concern a missing or defaulted value point at the root object.
  at = &c;
  h.online = c.GetBool("online", true);
  std::string arch = c.GetString("arch", "x64");
  // A missing "arch" defaults to x64; any other string is rejected rather than guessed.
  if (arch != "x64" && arch != "x86") {
    at = c.Find("arch");
    return bad("arch", "must be \"x86\" or \"x64\"");
  }
  h.is64 = arch == "x64";
  h.ipv4 = StringList(c.Find("ipv4"));
  h.ipv6 = StringList(c.Find("ipv6"));
  if (const JsonValue* ping = c.Find("ping")) {
    h.ping_v4 = ping->GetBool("ipv4", true);
    h.ping_v6 = ping->GetBool("ipv6", true);
  }
  h.ping_status = static_cast<uint32_t>(c.GetInt("ping_reply_status", 0));
  h.round_trip_ms = static_cast<uint32_t>(c.GetInt("round_trip_ms", 1));
  // Latency is the delay Enter waits before each call on this host.
  h.latency_ms = static_cast<uint32_t>(std::max<int64_t>(0, c.GetInt("latency_ms", 0)));
  // Zero means the host never goes offline by call count; with 3, the fourth call through Enter
  // takes it offline.
  h.offline_after_calls = static_cast<uint64_t>(std::max<int64_t>(0, c.GetInt("offline_after_calls", 0)));
  // Each listed channel refuses new connections in Enter. Repeating a channel is harmless, but an
  // unknown word is an error.
  for (const std::string& r : StringList(c.Find("refuse"))) {
    if (r == "share") {
      h.refuse_share = true;
    } else if (r == "registry") {
      h.refuse_registry = true;
    } else if (r == "scm") {
      h.refuse_scm = true;
    } else if (r == "wmi") {
      h.refuse_wmi = true;
    } else {
      at = c.Find("refuse");
      return bad("refuse", "holds an unknown channel \"" + r + "\" (share, registry, scm, wmi)");
    }
  }
  h.domain = c.GetString("domain", "WORKGROUP");
  // Clamped to 0..1000 queries and 0..600000 ms, so a large number in the file cannot make a
  // service wait for hours.
  h.service_pending_queries =
      static_cast<uint32_t>(std::clamp<int64_t>(c.GetInt("service_pending_queries", 2), 0, 1000));
  h.service_wait_hint_ms =
      static_cast<uint32_t>(std::clamp<int64_t>(c.GetInt("service_wait_hint_ms", 50), 0, 600000));

  int index = 0;
  // An empty array stands in for a missing "users" or "processes", so the loops below simply run
  // zero times.
  static const JsonValue kNone = JsonValue::MakeArray();
  const JsonValue* users = c.Find("users");
  // index is already incremented inside the body, so the default logon_id is 1-based: the first
  // user gets 0x10000 + 1 = 65537.
  for (const JsonValue& u : (users ? users : &kNone)->as_array()) {
    std::string where = "users[" + std::to_string(index++) + "]";
    at = &u;
    if (!u.is_object()) return bad(where, "must be an object");
    if (Status s = check(u, where, kUserMembers, std::size(kUserMembers)); !s) return s;
    at = &u;
    LabUser user;
    user.sid = u.GetString("sid");
    user.name = u.GetString("name");
    // A user without a domain belongs to the host itself.
    user.domain = u.GetString("domain", h.name);
    user.profile = u.GetString("profile");
    user.logged_on = u.GetBool("logged_on", false);
    user.logon_id = u.GetInt("logon_id", 0x10000 + index);
    user.admin = u.GetBool("admin", false);
    // Only the "S-" prefix is checked, so any SID-shaped string is accepted.
    if (user.sid.rfind("S-", 0) != 0) return bad(where + ".sid", "must be a SID (S-1-...)");
    if (user.name.empty()) return bad(where + ".name", "is missing");
    // EnsureRegistry looks for a logged-on user's NTUSER.DAT under this profile, so the profile
    // must resolve to a C: key.
    if (user.logged_on && !LocalPathKey(user.profile)) {
      return bad(where + ".profile", "must be a path on C: for a logged-on user");
    }
    h.users.push_back(std::move(user));
  }
  index = 0;
  const JsonValue* processes = c.Find("processes");
  for (const JsonValue& p : (processes ? processes : &kNone)->as_array()) {
    std::string where = "processes[" + std::to_string(index++) + "]";
    at = &p;
    if (!p.is_object()) return bad(where, "must be an object");
    if (Status s = check(p, where, kProcessMembers, std::size(kProcessMembers)); !s) return s;
    at = &p;
    LabProcess proc;
    // The original JSON is kept so SaveHostFiles can write the process back exactly as it was
    // read.
    proc.source = p;
    proc.pid = static_cast<uint32_t>(p.GetInt("pid", 0));
    proc.name = p.GetString("name");
    proc.path = p.GetString("path");
    proc.terminate_result = static_cast<uint32_t>(p.GetInt("terminate_result", 0));
    proc.user_sid = p.GetString("user_sid");
    // A pid of 0 or an empty name is rejected.
    if (proc.pid == 0 || proc.name.empty()) return bad(where, "needs \"pid\" and \"name\"");
    if (!proc.path.empty()) {
      // image_key is the upcased path below C:, the same form LocalPathKey gives every file path,
      // so the two can be compared directly.
      auto key = LocalPathKey(proc.path);
      if (!key) return bad(where + ".path", "must be a path on C:");
      proc.image_key = *key;
    }
    int f = 0;
    if (const JsonValue* files = p.Find("open_files")) {
      // An item may be a plain path string, which shares nothing, or an object with "path" and
      // "share".
      for (const JsonValue& item : files->as_array()) {
        std::string fw = where + ".open_files[" + std::to_string(f++) + "]";
        if (item.is_object()) {
          if (Status s = check(item, fw, kOpenFileMembers, std::size(kOpenFileMembers)); !s) return s;
        }
        at = &item;
        // An object without "path" gives an empty string, which fails LocalPathKey and is reported
        // as not on C:.
        std::string path = item.is_string() ? item.as_string() : item.GetString("path");
        uint32_t share = item.is_object() ? ParseShare(item.GetString("share")) : 0;
        auto key = LocalPathKey(path);
        if (!key) return bad(fw, "must be a path on C:");
        proc.holds.push_back({*key, share});
      }
    }
    h.processes.push_back(std::move(proc));
  }
  return Status::Ok();
}

// Converts nanoseconds since 1970 to 100-ns ticks, then adds the epoch-offset constant's seconds
// converted to ticks (×10^7) to get a FILETIME.
FileTime NowFileTime() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  return static_cast<FileTime>(ticks) + win::kFileTimeUnixEpochSeconds * 10000000ull;
}

// Accepts only drive C, in either case, and returns the rest as upcased components joined by
// backslashes.
std::optional<std::string> LocalPathKey(std::string_view local_path) {
  if (local_path.size() < 2 || local_path[1] != ':' ||
      (local_path[0] != 'C' && local_path[0] != 'c')) {
    return std::nullopt;
  }
  std::string key;
  for (const std::string& comp : SplitKeyPath(std::string(local_path.substr(2)))) {
    // "." components are dropped. ".." or any character from /:*?"<>| rejects the whole path, so a
    // key can never climb above C:.
    if (comp == "." ) continue;
    if (comp == ".." || comp.find_first_of("/:*?\"<>|") != std::string::npos) return std::nullopt;
    if (!key.empty()) key += '\\';
    key += UpcaseName(comp);
  }
  return key;
}

// Share, registry and NetApi channels fail the way an unreachable path does; every other channel
// reports an RPC server that is unavailable.
Error OfflineError(Channel channel) {
  switch (channel) {
    case Channel::kShare:
    case Channel::kRegistry:
    case Channel::kNetApi:
      return win::ERROR_BAD_NETPATH;
    default:
      return win::RPC_S_SERVER_UNAVAILABLE;
  }
}

namespace {

// Always returns a host. Failures go into load_error rather than out of the function, so the
// broken host stays in its slot and Enter answers ERROR_FILE_CORRUPT for it.
std::unique_ptr<LabHost> LoadHostState(const LabState& state, HostSlot& slot) {
  auto h = std::make_unique<LabHost>();
  h->name = slot.name;
  h->slot = &slot;
  h->dir = state.folder / "hosts" / PathFromUtf8(slot.name);
  h->c_dir = h->dir / "C";
  h->label = "hosts/" + slot.name;
  // The host's folder and its share are the lab's own: a link there could
  // lead reads and deletions anywhere.
  Status s;
  std::error_code ec;
  // Checks the hosts folder, the host's folder and its C folder. A missing one passes here,
  // because exists() is false for it.
  for (const auto& [path, label] : {std::pair{state.folder / "hosts", std::string("hosts")},
                                    std::pair{h->dir, h->label}, std::pair{h->c_dir, h->label + "/C"}}) {
    fs::file_status st = fs::symlink_status(path, ec);
    if (fs::is_symlink(st)) {
      s = Status::Error(label + ": is a symbolic link (the lab never follows one)");
      break;
    }
    if (fs::exists(st) && !fs::is_directory(st)) {
      s = Status::Error(label + ": is not a folder");
      break;
    }
  }
  // Each step runs only if every earlier one succeeded, so load_error holds the first failure.
  if (s) s = ReadLabJson(h->dir / "host.json", h->label + "/host.json", &h->config);
  if (s) s = ReadHostConfig(*h);
  if (!s) h->load_error = s.message();
  return h;
}

// Whether loading the host again from its folder would give the state it has
// now. Anything only in memory keeps it loaded: unsaved or unsavable changes,
// errors HostError reports, a call count that takes the host offline, mounted
// hives, and a service manager that has moved on from what it read.
bool CanRelease(const LabHost& h) {
  // Open handles, keys, files or hives, and runtime or attribute changes not yet saved, all keep
  // the host loaded.
  if (h.handles != 0 || h.runtime_dirty || h.attributes_dirty) return false;
  if (!h.open_keys.empty() || !h.open_files.empty() || !h.loaded_hive_files.empty()) return false;
  for (const std::string* e :
       {&h.registry_error, &h.hive_error, &h.save_error, &h.attributes_error}) {
    if (!e->empty()) return false;
  }
  // Reloading would reset the call count to zero, so a host counting toward going offline must
  // stay loaded.
  if (h.offline_after_calls != 0 && (h.calls != 0 || h.went_offline)) return false;
  if (h.registry && (h.registry->HasDirty() || h.registry->HoldsUnsavedState())) return false;
  // A service manager whose state differs from host.json would lose that state on reload.
  if (h.scm_loaded && !ServicesAsLoaded(h)) return false;
  return true;
}

}  // namespace

// The slot lock makes loading and counting users atomic per host. With load false, an unloaded
// host gives nullptr without touching the disk.
std::shared_ptr<LabHost> LabState::Acquire(size_t index, bool load) {
  HostSlot& slot = *slots[index];
  LabHost* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    if (!slot.host) {
      if (!load) return nullptr;
      slot.host = LoadHostState(*this, slot);
    }
    // The first user marks the slot busy and takes it off the idle list, so it cannot be chosen
    // for release while in use.
    if (slot.users++ == 0) {
      busy_slots.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard<std::mutex> idle_lock(idle_mu);
      if (slot.idle) UnlinkIdle(slot);
    }
    host = slot.host.get();
  }
  // Every reference handed out counts as a user of the slot; when the last
  // copy goes, the slot decides whether to keep the host.
  return std::shared_ptr<LabHost>(host, [state = shared_from_this(), &slot](LabHost*) {
    state->Unuse(slot);
  });
}

std::shared_ptr<LabHost> LabState::Use(size_t slot) { return Acquire(slot, true); }

std::shared_ptr<LabHost> LabState::UseIfLoaded(size_t slot) { return Acquire(slot, false); }

// The idle list is doubly linked, oldest at the head. The caller must hold idle_mu. A missing
// neighbour means the slot was the head or the tail, so that end is moved instead.
void LabState::UnlinkIdle(HostSlot& slot) {
  (slot.idle_prev ? slot.idle_prev->idle_next : idle_head) = slot.idle_next;
  (slot.idle_next ? slot.idle_next->idle_prev : idle_tail) = slot.idle_prev;
  slot.idle_prev = slot.idle_next = nullptr;
  slot.idle = false;
  --idle_count;
}

// Only the last user's departure does anything. A host that cannot be released stays loaded, off
// the idle list, until a later use ends when it can.
void LabState::Unuse(HostSlot& slot) {
  std::vector<HostSlot*> victims;
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    // Other users remain, so the host stays in use.
    if (--slot.users > 0) return;
    busy_slots.fetch_sub(1, std::memory_order_relaxed);
    // No host is loaded in the slot, so there is nothing to place on the idle list.
    if (!slot.host) return;
    {
      std::lock_guard<std::mutex> host_lock(slot.host->mu);
      if (!CanRelease(*slot.host)) return;  // stays loaded until it can be
    }
    std::lock_guard<std::mutex> idle_lock(idle_mu);
    slot.idle = true;
    slot.idle_prev = idle_tail;
    (idle_tail ? idle_tail->idle_next : idle_head) = &slot;
    idle_tail = &slot;
    ++idle_count;
    // The list may hold at least as many idle hosts as are busy. For example, with idle_hosts_kept
    // 4 and 6 busy slots, up to 6 idle hosts are kept.
    const size_t limit =
        std::max(options.idle_hosts_kept, busy_slots.load(std::memory_order_relaxed));
    // Evicts from the head, so the hosts idle the longest are released first.
    while (idle_count > limit) {
      HostSlot* oldest = idle_head;
      UnlinkIdle(*oldest);
      victims.push_back(oldest);
    }
  }
  // Other slots are locked only after this one is free (slot before idle list).
  for (HostSlot* victim : victims) Release(*victim);
}

// Everything is checked again under the locks, because between Unuse unlocking and this call
// another Acquire may have taken the slot or put it back.
void LabState::Release(HostSlot& slot) {
  std::unique_ptr<LabHost> released;  // freed after the slot is unlocked
  std::lock_guard<std::mutex> lock(slot.mu);
  if (slot.users > 0 || !slot.host) return;
  {
    // Back in the list or in use again since it was taken off: keep it.
    std::lock_guard<std::mutex> idle_lock(idle_mu);
    if (slot.idle) return;
  }
  // host_lock was declared after `released`, so it unlocks first and the mutex is free before the
  // host that contains it is destroyed.
  std::lock_guard<std::mutex> host_lock(slot.host->mu);
  if (CanRelease(*slot.host)) released = std::move(slot.host);
}

// Loads every host. Names that differ only in case share a slot, so the same host can appear more
// than once.
std::vector<std::shared_ptr<LabHost>> LabState::AllHosts() {
  std::vector<std::shared_ptr<LabHost>> out;
  out.reserve(slot_of_name.size());
  for (size_t slot : slot_of_name) out.push_back(Use(slot));
  return out;
}

// Built once per run. Use loads each host in turn; hosts whose load failed are indexed under "any"
// only. emplace keeps the first host for an address listed twice.
const LabState::AddressIndex& LabState::Addresses() {
  std::call_once(addresses_once, [this] {
    // Addresses are facts of host.json that never change during a run.
    for (size_t slot : slot_of_name) {
      std::shared_ptr<LabHost> h = Use(slot);
      for (const auto* list : {&h->ipv4, &h->ipv6}) {
        for (const std::string& a : *list) {
          std::string key = UpcaseName(a);
          addresses.any.emplace(key, slot);
          if (h->load_error.empty()) addresses.readable.emplace(std::move(key), slot);
        }
      }
    }
  });
  return addresses;
}

// Counts idle hosts as well as busy ones.
size_t LabState::LoadedHostCount() {
  size_t n = 0;
  for (auto& slot : slots) {
    std::lock_guard<std::mutex> lock(slot->mu);
    if (slot->host) ++n;
  }
  return n;
}

// "\\\\PC1" and "//PC1" both become "PC1".
std::shared_ptr<LabHost> LabState::FindHost(std::string_view machine) {
  while (!machine.empty() && (machine.front() == '\\' || machine.front() == '/')) {
    machine.remove_prefix(1);
  }
  // An empty name means the local computer.
  if (machine.empty()) {
    // The administrator's computer without a lab host of its own is an empty
    // machine, so that local calls behave and change nothing on disk.
    if (local_host.empty()) return local_synthetic;
    machine = local_host;
  }
  const std::string up = UpcaseName(machine);
  if (auto it = slot_by_name.find(up); it != slot_by_name.end()) return Use(it->second);
  // A DNS name (NAME.domain): the first host of network.json it starts with
  // (slots are numbered in that order).
  const bool dotted_number =
      std::all_of(up.begin(), up.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!dotted_number) {
    size_t best = slots.size();
    // "PC1.CORP.LOCAL" tries "PC1", then "PC1.CORP", and the lowest slot number wins.
    for (size_t dot = up.find('.'); dot != std::string::npos; dot = up.find('.', dot + 1)) {
      auto it = slot_by_name.find(std::string_view(up).substr(0, dot));
      if (it != slot_by_name.end()) best = std::min(best, it->second);
    }
    if (best < slots.size()) return Use(best);
  }
  // Last comes the address index; a name matching nothing gives nullptr.
  const AddressIndex& a = Addresses();
  if (auto it = a.any.find(up); it != a.any.end()) return Use(it->second);
  return nullptr;
}

// On success the caller owns the locked host mutex. Every error path returns with it unlocked.
Error LabState::Enter(LabHost& host, Ctx ctx, Channel channel,
                      std::unique_lock<std::mutex>* lock, bool on_handle) {
  // A broken host answers without latency. A non-success result from Wait returns before the host
  // is locked.
  Error e = ctx.Wait(host.load_error.empty() ? host.latency_ms : 0);
  if (e != win::ERROR_SUCCESS) return e;
  *lock = std::unique_lock<std::mutex>(host.mu);
  if (!host.load_error.empty()) {
    lock->unlock();
    return win::ERROR_FILE_CORRUPT;
  }
  ++host.calls;
  // With offline_after_calls 3, calls 1 to 3 succeed and the fourth sets went_offline, which then
  // lasts.
  if (host.offline_after_calls && host.calls > host.offline_after_calls) host.went_offline = true;
  Error result = win::ERROR_SUCCESS;
  // An open handle on an offline host reports a share name that was deleted, for the share
  // channel, or an RPC server that is unavailable otherwise. New calls get the channel's
  // OfflineError.
  if (host.IsOffline()) {
    result = !on_handle ? OfflineError(channel)
             : channel == Channel::kShare ? win::ERROR_NETNAME_DELETED
                                          : win::RPC_S_SERVER_UNAVAILABLE;
  } else if (!on_handle && ((channel == Channel::kShare && host.refuse_share) ||
                            (channel == Channel::kRegistry && host.refuse_registry) ||
                            (channel == Channel::kScm && host.refuse_scm) ||
                            (channel == Channel::kWmi && host.refuse_wmi))) {
    result = win::ERROR_ACCESS_DENIED;
  }
  if (result != win::ERROR_SUCCESS) lock->unlock();
  return result;
}

void LabState::AddHandle(LabHost& host) { ++host.handles; }

void LabState::ReleaseHandle(const std::shared_ptr<LabHost>& host) {
  std::lock_guard<std::mutex> lock(host->mu);
  // Closing the last handle saves the host. A failure is kept in save_error, which keeps the host
  // loaded and shows up in HostError.
  if (--host->handles == 0) SaveHost(*host);
}

Status LabState::SaveHost(LabHost& h) {
  Status result = SaveHostFiles(h);
  if (!result) h.save_error = result.message();
  return result;
}

// The result holds the status of the last step that failed. Each dirty flag is cleared only after
// its file is written, so a failed step is tried again on the next save.
Status LabState::SaveHostFiles(LabHost& h) {
  Status result;
  if (h.synthetic) return result;  // the stand-in local computer has no files
  if (h.registry) {
    Status s = h.registry->SaveDirty();
    if (!s) result = s;
  }
  if (h.attributes_dirty) {
    JsonValue files = JsonValue::MakeObject();
    for (const auto& [key, entry] : h.attributes) {
      std::string letters;
      // Letters are always written in R, H, S, A order: READONLY|HIDDEN gives "RH". The key
      // written back is the path as it was read.
      if (entry.second & win::FILE_ATTRIBUTE_READONLY) letters += 'R';
      if (entry.second & win::FILE_ATTRIBUTE_HIDDEN) letters += 'H';
      if (entry.second & win::FILE_ATTRIBUTE_SYSTEM) letters += 'S';
      if (entry.second & win::FILE_ATTRIBUTE_ARCHIVE) letters += 'A';
      files.Set(entry.first, JsonValue(letters));
    }
    // The whole file is rewritten from the in-memory map, not merged.
    Status s = WriteFileAtomic(h.dir / "attributes.json", WriteJson(files));
    if (s) h.attributes_dirty = false;
    else result = s;
  }
  if (h.runtime_dirty) {
    // The runtime state is built on a copy, so a failed write leaves h.config as it was.
    JsonValue config = h.config;
    JsonValue procs = JsonValue::MakeArray();
    for (const auto& p : h.processes) procs.Append(p.source);
    // A host.json that had no "processes" and now has none stays without the key.
    if (config.Find("processes") || !h.processes.empty()) config.Set("processes", procs);
    JsonValue* services = config.Find("services");
    if (services) {
      for (const std::string& gone : h.deleted_services) {
        for (const auto& member : services->as_object()) {
          // Names match regardless of case. The loop stops at the first match, so it never goes on
          // over the object it has just changed.
          if (NamesEqual(member.first, gone)) {
            services->Remove(std::string(member.first));
            break;
          }
        }
      }
    }
    for (const auto& s : h.services) {
      if (!s.listed) continue;
      if (!services) services = &config.Set("services", JsonValue::MakeObject());
      JsonValue* entry = nullptr;
      // Without a break, the last member matching the name is the one updated.
      for (auto& member : services->as_object()) {
        if (NamesEqual(member.first, s.name)) entry = &member.second;
      }
      if (!entry) entry = &services->Set(s.name, JsonValue::MakeObject());
      // A start in progress is saved as "running"; every state other than running or paused is
      // saved as "stopped".
      const char* state = s.state == win::SERVICE_RUNNING || s.state == win::SERVICE_START_PENDING
                              ? "running"
                          : s.state == win::SERVICE_PAUSED ? "paused"
                                                           : "stopped";
      entry->Set("state", JsonValue(state));
    }
    Status s = WriteFileAtomic(h.dir / "host.json", WriteJson(config));
    // Only a successful write makes the copy the host's config and clears the pending deletions.
    if (s) {
      h.config = std::move(config);
      h.runtime_dirty = false;
      h.deleted_services.clear();
    } else {
      result = s;
    }
  }
  return result;
}

Error LabState::EnsureRegistry(LabHost& h) {
  // Loading is tried once per loaded host; later calls repeat ERROR_BADDB for a cached failure.
  if (h.registry_loaded) return h.registry_error.empty() ? win::ERROR_SUCCESS : win::ERROR_BADDB;
  h.registry_loaded = true;
  auto reg = std::make_unique<HostRegistry>();
  Status s = reg->LoadMachineHives(h.dir / "registry", h.label + "/registry");
  // Keys only in memory carry the time of the first load of the run, however
  // often the host is released and loaded again.
  FileTime now = NowFileTime();
  if (h.slot) {
    FileTime first = 0;
    // The slot's first time wins through compare-and-swap, with 0 meaning unset, and survives the
    // host being released and loaded again.
    if (!h.slot->volatile_time.compare_exchange_strong(first, now)) now = first;
  }
  for (const LabUser& u : h.users) {
    if (!s) break;
    if (!u.logged_on) continue;
    fs::path hive;
    auto key = LocalPathKey(u.profile);
    if (key) {
      // An ERROR_INVALID_NAME result from ResolveKeyPath is treated as a symbolic link on the
      // path; any other failure means no hive file.
      Error found = ResolveKeyPath(h, *key + "\\NTUSER.DAT", &hive);
      if (found == win::ERROR_INVALID_NAME) {
        // A link in the way: the hive's keys must not silently vanish.
        s = Status::Error(h.label + "/C/" + u.profile.substr(std::min<size_t>(3, u.profile.size())) +
                          "\\NTUSER.DAT: the path holds a symbolic link (the lab never follows one)");
        break;
      }
      if (found != win::ERROR_SUCCESS) hive.clear();
    }
    if (!hive.empty()) {
      std::error_code ec;
      // Hives are named relative to the lab folder with forward slashes.
      std::string rel = PathToUtf8(fs::relative(hive, folder, ec));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      s = reg->MountUserHive(u.sid, hive, rel);
    } else {
      // A logged-on user without a hive file still gets an empty key, so the user's tree exists.
      reg->AddVolatileTopKey(RegRoot::kUsers, u.sid, now);
    }
    // Each logged-on user also gets an empty _Classes key.
    if (s) reg->AddVolatileTopKey(RegRoot::kUsers, u.sid + "_Classes", now);
  }
  // Any failure above is stored, so the host's registry stays unusable until the host is loaded
  // again.
  if (!s) {
    h.registry_error = s.message();
    return win::ERROR_BADDB;
  }
  // Windows always has the default and service accounts' hives loaded; a lab
  // that does not store them gets empty ones.
  for (const char* always : {".DEFAULT", "S-1-5-18", "S-1-5-19", "S-1-5-20"}) {
    // Stored hives take precedence; an empty key is added only when one is absent.
    if (!reg->Root(RegRoot::kUsers)->FindChild(always)) {
      reg->AddVolatileTopKey(RegRoot::kUsers, always, now);
    }
  }
  if (RegNode* select = reg->Find(RegRoot::kLocalMachine, {"SYSTEM", "Select"})) {
    if (RegValue* cur = select->FindValue("Current")) {
      // Only values from 1 to 999 are taken; anything else leaves current_control_set as it was.
      if (auto v = cur->AsDword(); v && *v >= 1 && *v <= 999) h.current_control_set = static_cast<int>(*v);
    }
  }
  // The control set is chosen at boot: a changed "Current" waits for the next run.
  if (h.slot) {
    int first = 0;
    // The first load of the run pins the control set, with 0 meaning unset; later loads take that
    // value even if Current has changed.
    if (!h.slot->control_set.compare_exchange_strong(first, h.current_control_set)) {
      h.current_control_set = first;
    }
  }
  h.registry = std::move(reg);
  return win::ERROR_SUCCESS;
}

Status LabState::EnsureAttributes(LabHost& h) {
  // Read once per loaded host, caching success or failure.
  if (h.attributes_loaded) {
    return h.attributes_error.empty() ? Status::Ok() : Status::Error(h.attributes_error);
  }
  h.attributes_loaded = true;
  fs::path file = h.dir / "attributes.json";
  std::error_code ec;
  // A host without the file simply has no stored attributes.
  if (!fs::exists(file, ec)) return Status::Ok();
  JsonValue v;
  Status s = ReadLabJson(file, h.label + "/attributes.json", &v);
  if (!s) {
    h.attributes_error = s.message();
    return s;
  }
  for (const auto& [path, letters] : v.as_object()) {
    uint32_t bits = 0;
    for (char c : letters.as_string()) {
      switch (c) {
        case 'R': bits |= win::FILE_ATTRIBUTE_READONLY; break;
        case 'H': bits |= win::FILE_ATTRIBUTE_HIDDEN; break;
        case 'S': bits |= win::FILE_ATTRIBUTE_SYSTEM; break;
        case 'A': bits |= win::FILE_ATTRIBUTE_ARCHIVE; break;
        // Any letter outside R, H, S and A fails the whole file, not just its entry.
        default:
          h.attributes_error = h.label + "/attributes.json: \"" + path +
                               "\" has a letter other than R, H, S, A";
          return Status::Error(h.attributes_error);
      }
    }
    // Paths in the file are relative to C:, and the key form matches what LocalPathKey gives every
    // other file path.
    auto key = LocalPathKey("C:\\" + path);
    if (!key) {
      h.attributes_error = h.label + "/attributes.json: \"" + path + "\" is not a path below C:";
      return Status::Error(h.attributes_error);
    }
    // The original spelling is kept next to the bits so saving writes the same path back. Two
    // spellings of one path keep the later one.
    h.attributes[*key] = {path, bits};
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------

LabPlatform::LabPlatform(std::shared_ptr<LabState> state) : state_(std::move(state)) {}

// The result of Flush is dropped; failures remain in each host's save_error.
LabPlatform::~LabPlatform() { Flush(); }

Status LabPlatform::Open(const fs::path& lab_folder, std::unique_ptr<LabPlatform>* out) {
  return Open(lab_folder, Options{}, out);
}

// Nothing but network.json is read here; every host loads later, on first use.
Status LabPlatform::Open(const fs::path& lab_folder, Options options,
                         std::unique_ptr<LabPlatform>* out) {
  auto state = std::make_shared<LabState>();
  state->folder = lab_folder;
  state->options = options;
  Status s = ReadLabJson(lab_folder / "network.json", "network.json", &state->network);
  if (!s) return s;
  const JsonValue& n = state->network;
  if (const JsonValue* hosts = n.Find("hosts")) {
    if (!hosts->is_array()) return Status::Error("network.json: \"hosts\" must be an array");
    for (const JsonValue& h : hosts->as_array()) {
      // A host entry is either a bare name or an object with "name".
      std::string name = h.is_string() ? h.as_string() : h.GetString("name");
      if (!ValidHostFolderName(name)) {
        return Status::Error("network.json: \"hosts\" holds an invalid host name \"" + name + "\"");
      }
      state->host_names.push_back(name);
    }
  } else {
    std::error_code ec;
    // Without a "hosts" list, every real, non-link subfolder of hosts with a valid name is a host,
    // sorted by name so slot order is stable.
    for (const auto& entry : fs::directory_iterator(lab_folder / "hosts", ec)) {
      std::string name = PathToUtf8(entry.path().filename());
      if (entry.is_directory() && !entry.is_symlink() && ValidHostFolderName(name)) {
        state->host_names.push_back(name);
      }
    }
    std::sort(state->host_names.begin(), state->host_names.end());
  }
  const JsonValue* local = n.Find("local_computer");
  // Defaults apply when local_computer is absent or lacks a member: "ADMINPC", 64-bit,
  // administrator, no domain and no lab host.
  state->local_name = local ? local->GetString("name", "ADMINPC") : "ADMINPC";
  state->local_host = local ? local->GetString("host") : "";
  state->local_dns_domain = local ? local->GetString("dns_domain") : "";
  state->local_admin = local ? local->GetBool("administrator", true) : true;
  state->local_64 = local ? local->GetBool("is_64bit", true) : true;
  for (const std::string& name : state->host_names) {
    // Names that differ only in case share one slot; slot_of_name records the slot for every
    // listed name, repeats included.
    auto [it, added] = state->slot_by_name.emplace(UpcaseName(name), state->slots.size());
    if (added) {
      state->slots.push_back(std::make_unique<HostSlot>());
      state->slots.back()->name = name;
    }
    state->slot_of_name.push_back(it->second);
  }
  // Without a "host", local calls reach an empty synthetic host, which SaveHostFiles never writes.
  if (state->local_host.empty()) {
    auto h = std::make_shared<LabHost>();
    h->name = state->local_name;
    h->dir = lab_folder / "hosts" / ".local-computer";
    h->c_dir = h->dir / "C";
    h->label = "local computer";
    h->config = JsonValue::MakeObject();
    h->is64 = state->local_64;
    h->synthetic = true;
    state->local_synthetic = std::move(h);
  }
  out->reset(new LabPlatform(std::move(state)));
  return Status::Ok();
}

// UseIfLoaded never loads anything, so only hosts held in memory are saved; the first failure is
// returned, while each host's error is still recorded.
Status LabPlatform::Flush() {
  Status result;
  for (size_t i = 0; i < state_->slots.size(); ++i) {
    std::shared_ptr<LabHost> h = state_->UseIfLoaded(i);
    if (!h) continue;  // released hosts have nothing unsaved
    std::lock_guard<std::mutex> lock(h->mu);
    Status s = state_->SaveHost(*h);
    if (!s && result) result = s;
  }
  return result;
}

// Looks the host up as FindHost does, which may load it, and returns the first error in the order:
// load, registry, attributes, hive, save. An unknown host gives "".
std::string LabPlatform::HostError(std::string_view host) {
  auto h = state_->FindHost(host);
  if (!h) return "";
  std::lock_guard<std::mutex> lock(h->mu);
  for (const std::string* e : {&h->load_error, &h->registry_error, &h->attributes_error,
                               &h->hive_error, &h->save_error}) {
    if (!e->empty()) return *e;
  }
  return "";
}

std::vector<std::string> LabPlatform::HostNames() const { return state_->host_names; }

size_t LabPlatform::LoadedHostCount() const { return state_->LoadedHostCount(); }

const fs::path& LabPlatform::folder() const { return state_->folder; }

// --- Local computer ---------------------------------------------------------

std::string LabPlatform::ComputerName() { return state_->local_name; }
// The local computer's facts are fixed by Open from local_computer in network.json.
std::string LabPlatform::DnsDomain() { return state_->local_dns_domain; }
bool LabPlatform::Is64Bit() { return state_->local_64; }
bool LabPlatform::IsAdministrator() { return state_->local_admin; }

std::string LabPlatform::TempFolder() {
  std::error_code ec;
  // The error code is discarded; what the standard library returns on failure is what gets
  // converted.
  return PathToUtf8(fs::temp_directory_path(ec));
}

// Comes from the program's own folders, not from the lab folder.
std::string LabPlatform::ProgramFolder() { return PathToUtf8(GetProgramFolders().program_dir); }

}  // namespace quorvane::platform::lab
