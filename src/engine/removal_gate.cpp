/*
 * Wraps a platform so that each registry, file, service and process change a removal would make is
 * first put to a removal policy, which carries it out, refuses it, or pretends it. Pretended
 * removals are recorded in overlays held by one shared Gate. Later lookups, listings and status
 * queries through the wrapped handles consult those overlays, so the rest of the run sees the host
 * as if the removal had happened. Creations and writes that the policy pretends are answered with
 * access denied, because nothing could later read through them. PreviewPolicy pretends every
 * change and keeps a list of them without duplicates.
 */
#include "engine/removal_gate.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "remote/removal.h"
#include "support/text.h"

namespace quorvane {

using platform::Ctx;

// Display label for a change kind. Each listed enumerator returns its own label.
const char* HostChangeKindName(HostChangeKind kind) {
  switch (kind) {
    case HostChangeKind::kFile: return "File";
    case HostChangeKind::kFolder: return "Folder";
    case HostChangeKind::kKey: return "Registry Key";
    case HostChangeKind::kValue: return "Registry Value";
    case HostChangeKind::kValueWritten: return "Registry Value Written";
    case HostChangeKind::kAtRestart: return "At Next Restart";
    case HostChangeKind::kService: return "Service";
    case HostChangeKind::kServiceChange: return "Service Change";
    case HostChangeKind::kProcess: return "Process";
    case HostChangeKind::kFolderCreated: return "Created";
    case HostChangeKind::kAttributes: return "Attributes";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an out-of-range
  // integer.
  return "Change";
}

// Builds the item, then the value name in parentheses for the two value kinds, then any detail in
// brackets. For example, item "HKEY_LOCAL_MACHINE\SOFTWARE\X", kind kValue, value name "Run" and
// empty detail gives "HKEY_LOCAL_MACHINE\SOFTWARE\X (Run)".
std::string HostChange::Shown() const {
  std::string s = item;
  if (kind == HostChangeKind::kValue || kind == HostChangeKind::kValueWritten) s += " (" + value_name + ")";
  if (!detail.empty()) s += " [" + detail + "]";
  return s;
}

// Records each distinct change once, in arrival order, and answers kPretend to everything. The
// copy is what gets stored, so the caller's change is left untouched.
IRemovalPolicy::Decision PreviewPolicy::Before(const HostChange& asked) {
  HostChange change = asked;
  change.ctx = nullptr;  // the asking call's, gone once it returns
  while (!change.machine.empty() && change.machine.front() == '\\') change.machine.erase(0, 1);
  // The identity folds machine, item and value name but not detail. "\\PC1" and "pc1" therefore
  // match, while "start type 2" and "start type 4" on one service stay separate entries.
  std::string id = std::to_string(static_cast<int>(change.kind)) + "|" + FoldCase(change.machine) + "|" +
                   FoldCase(change.item) + "|" + FoldCase(change.value_name) + "|" + change.detail;
  // Clearing a read-only flag before a removal is part of that removal.
  if (change.kind == HostChangeKind::kAttributes) return Decision::kPretend;
  // seen_ and changes_ are guarded together so the set and the list cannot disagree under
  // concurrent callers.
  std::lock_guard lock(mutex_);
  // insert reports true only for an identity not seen before, so a repeated change is not appended
  // again.
  if (seen_.insert(std::move(id)).second) changes_.push_back(change);
  return Decision::kPretend;
}

// Returns a copy taken under the lock, so the caller can iterate while other threads keep adding.
std::vector<HostChange> PreviewPolicy::Changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

namespace {

// Value holding boot-time rename and delete pairs. SetValue matches this name case-insensitively.
constexpr char kPendingValue[] = "PendingFileRenameOperations";

// Joins with a backslash. An empty parent yields the child and an empty child yields the parent,
// so Join("", "SOFTWARE") is "SOFTWARE" and OpenKey with an empty subkey keeps the same path.
std::string Join(const std::string& parent, std::string_view child) {
  if (parent.empty()) return std::string(child);
  if (child.empty()) return parent;
  return parent + "\\" + std::string(child);
}

// Everything before the last backslash: "C:\dir\*" gives "C:\dir". A path without a backslash
// gives an empty string.
std::string ParentOf(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Strips leading backslashes and folds case, so "\\Host" and "host" index the same cache and
// overlay entries.
std::string MachineId(std::string_view machine) {
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  return FoldCase(machine);
}

// Root names used in displayed key paths and key ids. Any root not listed is shown as "HKEY".
const char* RootName(platform::RegRoot root) {
  switch (root) {
    case platform::RegRoot::kLocalMachine: return "HKEY_LOCAL_MACHINE";
    case platform::RegRoot::kUsers: return "HKEY_USERS";
    case platform::RegRoot::kCurrentUser: return "HKEY_CURRENT_USER";
    default: return "HKEY";
  }
}

// What the gate pretends has happened, by folded identity.
class Overlay {
 public:
  // Marks an id as removed. Repeating the call has no further effect because the set already holds
  // it.
  void Remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    gone_.insert(id);
  }
  // The item or one of the folders / keys above it was removed.
  bool Gone(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // Fast path for the common case where nothing has been pretended.
    if (gone_.empty()) return false;
    // Walks up one backslash-separated segment at a time. If "pc\hklm\software\x" is gone, probing
    // "pc\hklm\software\x\y" cuts "\y" and matches. Ids are compared as exact strings, so every
    // caller must build them folded in the same way.
    std::string probe = id;
    while (true) {
      if (gone_.count(probe)) return true;
      size_t cut = probe.rfind('\\');
      if (cut == std::string::npos) return false;
      probe.resize(cut);
    }
  }
  // Anything below `id` was removed (a listing of it must skip entries).
  bool AnyBelow(const std::string& id) const {
    // The id itself does not count, only entries strictly below it.
    std::lock_guard lock(mutex_);
    const std::string prefix = id + "\\";
    // In the ordered set, every string starting with the prefix sorts contiguously from
    // lower_bound(prefix), so checking the first candidate is enough. For id "a\b", the entry
    // "a\b\c" sorts before "a\bc" because '\' is lower than 'c'.
    auto it = gone_.lower_bound(prefix);
    return it != gone_.end() && it->compare(0, prefix.size(), prefix) == 0;
  }

 private:
  // Mutable so the const queries can lock it.
  mutable std::mutex mutex_;
  std::set<std::string> gone_;
};

// State shared by every wrapper one gated platform hands out: the wrapped platform, the policy,
// the overlays and per-host caches. Wrappers hold references to it, so none may outlive it.
struct Gate {
  Gate(platform::IPlatform& inner_platform, IRemovalPolicy& removal_policy)
      : inner(inner_platform), policy(removal_policy) {}

  // Every real operation and every probe goes through this unwrapped platform.
  platform::IPlatform& inner;
  IRemovalPolicy& policy;
  // FileId paths of files and folders pretended removed.
  Overlay files;
  // Key ids built by GateKey::Id: the machine id, a backslash, then the folded root-and-stored
  // path.
  Overlay keys;
  Overlay values;    // key id + "\\" + "::" + folded name
  Overlay services;  // machine + "\\" + folded name (deleted)
  Overlay stopped;   // services pretended stopped
  // Hosts where a process was pretended ended or a service stopped: what
  // they held open would be free in a real run, so a lock there is taken
  // as released. (Which process holds a file is not known here.)
  Overlay released;
  std::mutex control_set_mutex;
  // Machine id to control set name. An empty name is cached when the lookup failed, so a failing
  // host is not queried again.
  std::map<std::string, std::string> control_set;

  bool Released(std::string_view machine) { return released.Gone(MachineId(machine)); }

  // "ControlSet001": the set CurrentControlSet stands for on the host.
  std::string ControlSet(Ctx ctx, const std::string& machine) {
    // The cache is checked under the lock, but the registry is read outside it. Two threads may
    // both query one host; the last store wins.
    const std::string id = MachineId(machine);
    {
      std::lock_guard lock(control_set_mutex);
      if (auto it = control_set.find(id); it != control_set.end()) return it->second;
    }
    std::string name;
    platform::RegKeyPtr root, select;
    platform::RegValue current;
    if (inner.Registry().ConnectRegistry(ctx, machine, platform::RegRoot::kLocalMachine, &root) ==
            win::ERROR_SUCCESS &&
        root->OpenKey(ctx, "SYSTEM\\Select", win::KEY_READ, &select) == win::ERROR_SUCCESS &&
        select->QueryValue(ctx, "Current", &current) == win::ERROR_SUCCESS && current.AsDword()) {
      char buf[32];
      // For example, Current = 1 gives "ControlSet001" and 12 gives "ControlSet012".
      std::snprintf(buf, sizeof buf, "ControlSet%03u", *current.AsDword());
      name = buf;
    }
    std::lock_guard lock(control_set_mutex);
    control_set[id] = name;
    return name;
  }
  std::mutex bitness_mutex;
  // Machine id to whether SOFTWARE\Wow6432Node exists in the 64-bit view. A failed connect is
  // cached as false, like a 32-bit host.
  std::map<std::string, bool> host_is_64bit;

  // Returns the error the caller gets when the change is refused, or
  // ERROR_SUCCESS with *pretend telling whether to pretend it.
  win::Error Ask(Ctx ctx, HostChange change, bool* pretend) {
    // The pointer refers to this call's parameter, so it is valid only while policy.Before runs.
    // PreviewPolicy clears it before keeping a copy.
    change.ctx = &ctx;
    switch (policy.Before(change)) {
      case IRemovalPolicy::Decision::kCarryOut: *pretend = false; return win::ERROR_SUCCESS;
      case IRemovalPolicy::Decision::kPretend: *pretend = true; return win::ERROR_SUCCESS;
      case IRemovalPolicy::Decision::kRefuse: break;
    }
    *pretend = false;
    // A refusal surfaces to the caller as access denied, the same error a real failure of
    // permission would give.
    return win::ERROR_ACCESS_DENIED;
  }

  // Any failure, including failing to connect, counts as 32-bit, and that answer is cached for the
  // host.
  bool Is64Bit(Ctx ctx, const std::string& machine) {
    const std::string id = MachineId(machine);
    {
      std::lock_guard lock(bitness_mutex);
      if (auto it = host_is_64bit.find(id); it != host_is_64bit.end()) return it->second;
    }
    platform::RegKeyPtr root, node;
    bool is64 = inner.Registry().ConnectRegistry(ctx, machine, platform::RegRoot::kLocalMachine, &root) ==
                    win::ERROR_SUCCESS &&
                root->OpenKey(ctx, "SOFTWARE\\Wow6432Node", win::KEY_READ | win::KEY_WOW64_64KEY, &node) ==
                    win::ERROR_SUCCESS;
    std::lock_guard lock(bitness_mutex);
    host_is_64bit[id] = is64;
    return is64;
  }
};

// --- Registry -------------------------------------------------------------------

// The path the registry stores a key under: on a 64-bit host the 32-bit
// view of SOFTWARE lives below Wow6432Node.
std::string StoredKeyPath(Gate& gate, Ctx ctx, const std::string& machine, platform::RegRoot root,
                          const std::string& path, bool view32) {
  // Only HKEY_LOCAL_MACHINE paths are rewritten; other roots are returned as given.
  if (root != platform::RegRoot::kLocalMachine) return path;
  constexpr std::string_view kCurrent = "SYSTEM\\CurrentControlSet";
  // Matches whole segments only: "SYSTEM\CurrentControlSet\Services\Foo" becomes
  // "SYSTEM\ControlSet001\Services\Foo", but "SYSTEM\CurrentControlSetX" is left alone. A
  // substituted path returns here, before any 32-bit handling.
  if (StartsWithNoCase(path, kCurrent) && (path.size() == kCurrent.size() || path[kCurrent.size()] == '\\')) {
    if (std::string set = gate.ControlSet(ctx, machine); !set.empty())
      return "SYSTEM\\" + set + path.substr(kCurrent.size());
  }
  if (!view32) return path;
  if (!gate.Is64Bit(ctx, machine)) return path;
  const std::string other = remote::AddWow6432Node(path);
  // An empty result from AddWow6432Node keeps the original path.
  return other.empty() ? path : other;
}

// Registry key wrapper. path_ is the path as requested, relative to the root. Ids and displayed
// paths use the stored path, so an alias and the stored location map to one overlay entry.
class GateKey final : public platform::RegistryKey {
 public:
  GateKey(Gate& gate, platform::RegKeyPtr inner, std::string machine, platform::RegRoot root, std::string path,
          bool view32)
      : gate_(gate), inner_(std::move(inner)), machine_(std::move(machine)), root_(root),
        path_(std::move(path)), view32_(view32) {}

  // The view comes from the access flags, or else is inherited. A key that is pretended deleted,
  // or lies below one, reads as absent without touching the host. The child wrapper remembers its
  // requested path and view.
  win::Error OpenKey(Ctx ctx, std::string_view subkey, uint32_t access, platform::RegKeyPtr* out) override {
    const bool view32 = ViewOf(access);
    const std::string child = Join(path_, subkey);
    if (gate_.keys.Gone(Id(ctx, child, view32))) return win::ERROR_FILE_NOT_FOUND;
    platform::RegKeyPtr key;
    win::Error e = inner_->OpenKey(ctx, subkey, access, &key);
    if (e != win::ERROR_SUCCESS) return e;
    *out = std::make_unique<GateKey>(gate_, std::move(key), machine_, root_, child, view32);
    return e;
  }

  // Existing keys are opened through the gated OpenKey. A key pretended deleted therefore falls
  // through to a creation request, as it would after a real deletion.
  win::Error CreateKey(Ctx ctx, std::string_view subkey, uint32_t access, platform::RegKeyPtr* out,
                       bool* created) override {
    win::Error e = OpenKey(ctx, subkey, access, out);
    if (e == win::ERROR_SUCCESS) {
      if (created) *created = false;
      return e;
    }
    // Shown with detail "created" so a preview lists key creation separately from deletion.
    HostChange change{HostChangeKind::kKey, machine_, Shown(ctx, Join(path_, subkey), ViewOf(access)), "",
                      "created"};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    // A key that a preview would create cannot be handed out: nothing reads
    // through it.
    if (pretend) return win::ERROR_ACCESS_DENIED;
    platform::RegKeyPtr key;
    e = inner_->CreateKey(ctx, subkey, access, &key, created);
    // created is filled by the inner call.
    if (e == win::ERROR_SUCCESS)
      *out = std::make_unique<GateKey>(gate_, std::move(key), machine_, root_, Join(path_, subkey), ViewOf(access));
    return e;
  }

  // With nothing pretended below this key, indexes pass straight through. Otherwise the loop
  // rescans from 0, skipping gone names until the index-th live one. With subkeys A, B, C and B
  // gone, index 1 skips B and returns C. Each call costs O(index), and the inner error past the
  // end is returned unchanged.
  win::Error EnumKey(Ctx ctx, uint32_t index, std::string* name, win::FileTime* last_write) override {
    const std::string self = Id(ctx, path_, view32_);
    if (!gate_.keys.AnyBelow(self)) return inner_->EnumKey(ctx, index, name, last_write);
    uint32_t live = 0;
    for (uint32_t i = 0;; ++i) {
      std::string n;
      win::FileTime t = 0;
      win::Error e = inner_->EnumKey(ctx, i, &n, &t);
      if (e != win::ERROR_SUCCESS) return e;
      if (gate_.keys.Gone(self + "\\" + FoldCase(n))) continue;
      if (live++ == index) {
        if (name) *name = n;
        if (last_write) *last_write = t;
        return e;
      }
    }
  }

  // Same filtered indexing as EnumKey, applied to values pretended deleted.
  win::Error EnumValue(Ctx ctx, uint32_t index, std::string* name, platform::RegValue* value) override {
    const std::string self = Id(ctx, path_, view32_);
    if (!gate_.values.AnyBelow(self)) return inner_->EnumValue(ctx, index, name, value);
    uint32_t live = 0;
    for (uint32_t i = 0;; ++i) {
      std::string n;
      platform::RegValue v;
      win::Error e = inner_->EnumValue(ctx, i, &n, &v);
      if (e != win::ERROR_SUCCESS) return e;
      if (gate_.values.Gone(ValueId(self, n))) continue;
      if (live++ == index) {
        if (name) *name = n;
        if (value) *value = std::move(v);
        return e;
      }
    }
  }

  // Other fields come from the inner key unchanged. Counts are recomputed by walking the filtered
  // enumerations only when something below was pretended removed.
  win::Error QueryInfo(Ctx ctx, platform::RegKeyInfo* info) override {
    win::Error e = inner_->QueryInfo(ctx, info);
    if (e != win::ERROR_SUCCESS) return e;
    const std::string self = Id(ctx, path_, view32_);
    if (gate_.keys.AnyBelow(self)) {
      uint32_t n = 0;
      while (EnumKey(ctx, n, nullptr, nullptr) == win::ERROR_SUCCESS) ++n;
      info->subkeys = n;
    }
    if (gate_.values.AnyBelow(self)) {
      uint32_t n = 0;
      while (EnumValue(ctx, n, nullptr, nullptr) == win::ERROR_SUCCESS) ++n;
      info->values = n;
    }
    return e;
  }

  // A value pretended deleted reads as absent; other values are read from the host.
  win::Error QueryValue(Ctx ctx, std::string_view name, platform::RegValue* value) override {
    if (gate_.values.Gone(ValueId(Id(ctx, path_, view32_), name))) return win::ERROR_FILE_NOT_FOUND;
    return inner_->QueryValue(ctx, name, value);
  }

  win::Error SetValue(Ctx ctx, std::string_view name, const platform::RegValue& value) override {
    bool pretend = false;
    // Pending rename writes are judged per pair. Only the sources the new value adds over the
    // stored one are put to the policy.
    if (EqualsNoCase(name, kPendingValue)) {
      // Boot-time removals: each pair the write adds is one item.
      platform::RegValue old;
      std::vector<std::pair<std::string, std::string>> before, after;
      // A missing or unreadable stored value leaves before empty, so every pair in the write
      // counts as new.
      if (inner_->QueryValue(ctx, name, &old) == win::ERROR_SUCCESS) remote::ParsePendingRenames(old.data, &before);
      remote::ParsePendingRenames(value.data, &after);
      std::set<std::string> had;
      for (const auto& pair : before) had.insert(FoldCase(pair.first));
      bool carry_out = false;
      for (const auto& pair : after) {
        if (had.count(FoldCase(pair.first))) continue;
        std::string path = pair.first;
        if (path.starts_with("\\??\\")) path.erase(0, 4);
        HostChange change{HostChangeKind::kAtRestart, machine_, path, "", ""};
        if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
        // If the policy carries out any one new pair, the whole value is written, including pairs
        // pretended in the same call.
        carry_out = carry_out || !pretend;
      }
      // When no pair was carried out and the new value is non-empty, nothing is written yet
      // success is returned. This also covers a write that adds no new source. An empty parsed
      // value is written through without asking.
      if (!carry_out && !after.empty()) return win::ERROR_SUCCESS;
      return inner_->SetValue(ctx, name, value);
    }
    // Other writes carry the new data in written so a policy can inspect it. A pretended write is
    // not recorded in any overlay, so later reads still return the stored data.
    HostChange change{HostChangeKind::kValueWritten, machine_, Shown(ctx, path_, view32_), std::string(name), ""};
    change.written = value;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (pretend) return win::ERROR_SUCCESS;
    return inner_->SetValue(ctx, name, value);
  }

  // The value must really exist, so a missing one gives the host's error without asking the
  // policy. A pretended deletion is recorded so later reads and listings miss it.
  win::Error DeleteValue(Ctx ctx, std::string_view name) override {
    const std::string id = ValueId(Id(ctx, path_, view32_), name);
    if (gate_.values.Gone(id)) return win::ERROR_FILE_NOT_FOUND;
    platform::RegValue existing;
    if (win::Error e = inner_->QueryValue(ctx, name, &existing); e != win::ERROR_SUCCESS) return e;
    HostChange change{HostChangeKind::kValue, machine_, Shown(ctx, path_, view32_), std::string(name), ""};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (!pretend) return inner_->DeleteValue(ctx, name);
    gate_.values.Remove(id);
    return win::ERROR_SUCCESS;
  }

  win::Error DeleteKey(Ctx ctx, std::string_view subkey, uint32_t view_flags) override {
    // Zero view flags inherit this key's view; otherwise only the 32-bit flag selects the 32-bit
    // view.
    const bool view32 = view_flags ? (view_flags & win::KEY_WOW64_32KEY) != 0 : view32_;
    const std::string child = Join(path_, subkey);
    const std::string id = Id(ctx, child, view32);
    if (gate_.keys.Gone(id)) return win::ERROR_FILE_NOT_FOUND;
    // The key must be there, and Windows refuses a key that still has subkeys.
    platform::RegKeyPtr probe;
    // Opened through the gate, so the probe's EnumKey skips subkeys pretended deleted. A preview
    // can delete a tree bottom-up, children first, just as a real run must.
    win::Error e = OpenKey(ctx, subkey, win::KEY_READ | view_flags, &probe);
    if (e != win::ERROR_SUCCESS) return e;
    std::string first;
    // Any live subkey makes the deletion fail, like the real call on a non-empty key.
    if (probe->EnumKey(ctx, 0, &first, nullptr) == win::ERROR_SUCCESS) return win::ERROR_ACCESS_DENIED;
    HostChange change{HostChangeKind::kKey, machine_, Shown(ctx, child, view32), "", ""};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (!pretend) return inner_->DeleteKey(ctx, subkey, view_flags);
    gate_.keys.Remove(id);
    return win::ERROR_SUCCESS;
  }

  // Loading a user's hive to read it is no change; the run unloads what it
  // loaded on every way out.
  win::Error LoadKey(Ctx ctx, std::string_view subkey, std::string_view hive_file) override {
    return inner_->LoadKey(ctx, subkey, hive_file);
  }
  // Unloading is passed through ungated, like loading.
  win::Error UnLoadKey(Ctx ctx, std::string_view subkey) override { return inner_->UnLoadKey(ctx, subkey); }

 private:
  // The 32-bit flag wins if both view flags are set.
  bool ViewOf(uint32_t access) const {
    if (access & win::KEY_WOW64_32KEY) return true;
    if (access & win::KEY_WOW64_64KEY) return false;
    return view32_;
  }
  // Root name plus stored path. An empty path yields the root name alone, such as
  // "HKEY_LOCAL_MACHINE".
  std::string Shown(Ctx ctx, const std::string& path, bool view32) {
    const std::string stored = StoredKeyPath(gate_, ctx, machine_, root_, path, view32);
    return stored.empty() ? std::string(RootName(root_)) : std::string(RootName(root_)) + "\\" + stored;
  }
  // Machine id, a backslash, then the folded shown path, so one key read through different handles
  // or aliases gets one id.
  std::string Id(Ctx ctx, const std::string& path, bool view32) {
    return MachineId(machine_) + "\\" + FoldCase(Shown(ctx, path, view32));
  }
  static std::string ValueId(const std::string& key_id, std::string_view name) {
    // The "::" segment puts a value's id directly below its key's id. That lets
    // values.AnyBelow(key id) detect removed values, while no folded key name can collide with it.
    return key_id + "\\::" + FoldCase(name);
  }

  Gate& gate_;
  platform::RegKeyPtr inner_;
  std::string machine_;
  platform::RegRoot root_;
  // Requested path relative to the root, not the stored path.
  std::string path_;
  // Inherited view used when an access mask carries no view flag.
  bool view32_;
};

// Entry point for registry access. Each root handle starts with an empty path and the 64-bit view.
class GateRegistry final : public platform::IRegistry {
 public:
  explicit GateRegistry(Gate& gate) : gate_(gate) {}
  win::Error ConnectRegistry(Ctx ctx, std::string_view machine, platform::RegRoot root,
                             platform::RegKeyPtr* out) override {
    platform::RegKeyPtr key;
    win::Error e = gate_.inner.Registry().ConnectRegistry(ctx, machine, root, &key);
    if (e == win::ERROR_SUCCESS)
      *out = std::make_unique<GateKey>(gate_, std::move(key), std::string(machine), root, "", false);
    return e;
  }

 private:
  Gate& gate_;
};

// --- Files ----------------------------------------------------------------------

std::string FileId(std::string_view path) {
  // Trailing backslashes are dropped while more than two characters remain. "C:\Dir\" becomes
  // "c:\dir" folded, and "C:\" becomes "C:" folded.
  std::string id = FoldCase(path);
  while (id.size() > 2 && id.back() == '\\') id.pop_back();
  return id;
}

// Host of a share path as SplitSharePath reports it; any other path gives an empty host.
std::string MachineOfPath(std::string_view path) {
  std::string host;
  std::string local;
  if (remote::SplitSharePath(path, &host, &local)) return host;
  return "";
}

// Find handle that skips entries pretended removed from the folder it lists.
class GateFind final : public platform::FindHandle {
 public:
  GateFind(Gate& gate, platform::FindHandlePtr inner, std::string folder_id)
      : gate_(gate), inner_(std::move(inner)), folder_id_(std::move(folder_id)) {}
  // Loops past hidden entries and returns the first visible one, or the inner error once the
  // listing ends.
  win::Error FindNext(Ctx ctx, platform::FindData* data) override {
    while (true) {
      win::Error e = inner_->FindNext(ctx, data);
      if (e != win::ERROR_SUCCESS) return e;
      if (!Skipped(gate_, folder_id_, data->name)) return e;
    }
  }
  // "." and ".." are never hidden, so a folder listing keeps its usual shape.
  static bool Skipped(Gate& gate, const std::string& folder_id, const std::string& name) {
    if (name == "." || name == "..") return false;
    return gate.files.Gone(folder_id + "\\" + FoldCase(name));
  }

 private:
  Gate& gate_;
  platform::FindHandlePtr inner_;
  std::string folder_id_;
};

// File handle that passes reads, seeks and sizes through. A write is asked as kFolderCreated with
// detail "written"; a pretended write is denied.
class GateFile final : public platform::FileHandle {
 public:
  GateFile(Gate& gate, platform::FileHandlePtr inner, std::string path)
      : gate_(gate), inner_(std::move(inner)), path_(std::move(path)) {}
  win::Error Read(Ctx ctx, void* buffer, uint32_t size, uint32_t* read) override {
    return inner_->Read(ctx, buffer, size, read);
  }
  win::Error Write(Ctx ctx, const void* buffer, uint32_t size, uint32_t* written) override {
    HostChange change{HostChangeKind::kFolderCreated, MachineOfPath(path_), path_, "", "written"};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (pretend) return win::ERROR_ACCESS_DENIED;
    return inner_->Write(ctx, buffer, size, written);
  }
  win::Error Seek(Ctx ctx, uint64_t offset) override { return inner_->Seek(ctx, offset); }
  win::Error GetSize(Ctx ctx, uint64_t* size) override { return inner_->GetSize(ctx, size); }

 private:
  Gate& gate_;
  platform::FileHandlePtr inner_;
  std::string path_;
};

class GateFiles final : public platform::IFileSystem {
  // Full sharing for the zero-access retry in OpenFile.
  static constexpr uint32_t kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;
  // Either error is taken to mean another holder has the file open.
  static bool Held(win::Error e) { return e == win::ERROR_SHARING_VIOLATION || e == win::ERROR_ACCESS_DENIED; }

 public:
  explicit GateFiles(Gate& gate) : gate_(gate), inner_(gate.inner.Files()) {}

  // Paths pretended removed, or lying below such a folder, read as absent.
  win::Error GetAttributes(Ctx ctx, std::string_view path, uint32_t* attributes) override {
    if (gate_.files.Gone(FileId(path))) return win::ERROR_FILE_NOT_FOUND;
    return inner_.GetAttributes(ctx, path, attributes);
  }
  // The path must exist first. The change is asked as kAttributes, which PreviewPolicy never
  // lists. A pretended change returns success and leaves the attributes as they were.
  win::Error SetAttributes(Ctx ctx, std::string_view path, uint32_t attributes) override {
    if (gate_.files.Gone(FileId(path))) return win::ERROR_FILE_NOT_FOUND;
    uint32_t now = 0;
    if (win::Error e = inner_.GetAttributes(ctx, path, &now); e != win::ERROR_SUCCESS) return e;
    HostChange change{HostChangeKind::kAttributes, MachineOfPath(path), std::string(path), "", ""};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (pretend) return win::ERROR_SUCCESS;
    return inner_.SetAttributes(ctx, path, attributes);
  }
  win::Error FindFirst(Ctx ctx, std::string_view pattern, platform::FindData* first,
                       platform::FindHandlePtr* out) override {
    // The folder id is the pattern's parent: "C:\dir\*" gives "c:\dir".
    const std::string folder_id = FileId(ParentOf(std::string(pattern)));
    // Listing inside a folder pretended removed fails as a missing path.
    if (gate_.files.Gone(folder_id)) return win::ERROR_PATH_NOT_FOUND;
    platform::FindHandlePtr handle;
    win::Error e = inner_.FindFirst(ctx, pattern, first, &handle);
    if (e != win::ERROR_SUCCESS) return e;
    auto wrapped = std::make_unique<GateFind>(gate_, std::move(handle), folder_id);
    // If the first entry is hidden, the wrapper advances. Running out of entries is reported as
    // file not found, as an empty match would be.
    if (GateFind::Skipped(gate_, folder_id, first->name)) {
      e = wrapped->FindNext(ctx, first);
      if (e == win::ERROR_NO_MORE_FILES) return win::ERROR_FILE_NOT_FOUND;
      if (e != win::ERROR_SUCCESS) return e;
    }
    *out = std::move(wrapped);
    return win::ERROR_SUCCESS;
  }
  win::Error OpenFile(Ctx ctx, std::string_view path, uint32_t access, uint32_t share, uint32_t disposition,
                      platform::FileHandlePtr* out) override {
    if (gate_.files.Gone(FileId(path))) return win::ERROR_FILE_NOT_FOUND;
    // Any disposition other than OPEN_EXISTING can create or truncate, so it is asked; a pretended
    // one is denied.
    if (disposition != win::OPEN_EXISTING) {
      HostChange change{HostChangeKind::kFolderCreated, MachineOfPath(path), std::string(path), "", "created"};
      bool pretend = false;
      if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
      if (pretend) return win::ERROR_ACCESS_DENIED;
      return inner_.OpenFile(ctx, path, access, share, disposition, out);
    }
    // Opening an existing file for writing is how a lock is probed: only a
    // write through the handle is a change.
    platform::FileHandlePtr handle;
    win::Error e = inner_.OpenFile(ctx, path, access, share, disposition, &handle);
    // When a pretended process end or service stop released this host, a lock is treated as gone.
    // The retry opens with zero access and full sharing, so the handle succeeds but cannot read or
    // write.
    if (Held(e) && gate_.Released(MachineOfPath(path)))
      e = inner_.OpenFile(ctx, path, 0, kShareAll, disposition, &handle);
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<GateFile>(gate_, std::move(handle), std::string(path));
    return e;
  }
  // Files only; folders go through RemoveFolder.
  win::Error RemoveFile(Ctx ctx, std::string_view path) override {
    const std::string id = FileId(path);
    if (gate_.files.Gone(id)) return win::ERROR_FILE_NOT_FOUND;
    uint32_t attributes = 0;
    if (win::Error e = inner_.GetAttributes(ctx, path, &attributes); e != win::ERROR_SUCCESS) return e;
    if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) return win::ERROR_ACCESS_DENIED;
    HostChange change{HostChangeKind::kFile, MachineOfPath(path), std::string(path), "", ""};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (!pretend) return inner_.RemoveFile(ctx, path);
    // A file held open elsewhere or a running program cannot go: the caller
    // then schedules it, as in a real run.
    platform::FileHandlePtr probe;
    // A pretended removal still probes with an exclusive read-write open, so a locked file fails
    // here just as a real delete would. A host released by a pretended stop or kill lets it pass.
    win::Error e = inner_.OpenFile(ctx, path, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_NONE,
                                   win::OPEN_EXISTING, &probe);
    if (e != win::ERROR_SUCCESS && !(Held(e) && gate_.Released(MachineOfPath(path)))) return e;
    gate_.files.Remove(id);
    return win::ERROR_SUCCESS;
  }
  // Always asks, whether or not the folder exists; a pretended creation is denied.
  win::Error CreateFolder(Ctx ctx, std::string_view path) override {
    HostChange change{HostChangeKind::kFolderCreated, MachineOfPath(path), std::string(path), "", "created"};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (pretend) return win::ERROR_ACCESS_DENIED;
    return inner_.CreateFolder(ctx, path);
  }
  win::Error RemoveFolder(Ctx ctx, std::string_view path) override {
    const std::string id = FileId(path);
    if (gate_.files.Gone(id)) return win::ERROR_FILE_NOT_FOUND;
    uint32_t attributes = 0;
    if (win::Error e = inner_.GetAttributes(ctx, path, &attributes); e != win::ERROR_SUCCESS) return e;
    // A non-folder gives ERROR_DIRECTORY, the real call's error.
    if (!(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return win::ERROR_DIRECTORY;
    // Windows removes only an empty folder.
    platform::FindData data;
    platform::FindHandlePtr find;
    // Uses the gated FindFirst, so children pretended removed do not count. A preview can empty a
    // folder and then remove it.
    if (FindFirst(ctx, std::string(path) + "\\*", &data, &find) == win::ERROR_SUCCESS) {
      do {
        if (data.name != "." && data.name != "..") return win::ERROR_DIR_NOT_EMPTY;
      } while (find->FindNext(ctx, &data) == win::ERROR_SUCCESS);
    }
    HostChange change{HostChangeKind::kFolder, MachineOfPath(path), std::string(path), "", ""};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (!pretend) return inner_.RemoveFolder(ctx, path);
    gate_.files.Remove(id);
    return win::ERROR_SUCCESS;
  }

 private:
  Gate& gate_;
  platform::IFileSystem& inner_;
};

// --- Services -------------------------------------------------------------------

class GateService final : public platform::ServiceHandle {
 public:
  // id_ is the folded machine-and-service key shared with the services and stopped overlays.
  GateService(Gate& gate, platform::ServiceHandlePtr inner, std::string machine, std::string name)
      : gate_(gate), inner_(std::move(inner)), machine_(std::move(machine)), name_(std::move(name)),
        id_(MachineId(machine_) + "\\" + FoldCase(name_)) {}

  // A service pretended stopped reports stopped, with no checkpoint or wait hint. Callers polling
  // for the stop then finish at once.
  win::Error QueryStatus(Ctx ctx, platform::ServiceStatus* status) override {
    win::Error e = inner_->QueryStatus(ctx, status);
    if (e == win::ERROR_SUCCESS && gate_.stopped.Gone(id_)) {
      status->current_state = win::SERVICE_STOPPED;
      status->checkpoint = 0;
      status->wait_hint_ms = 0;
    }
    return e;
  }
  win::Error QueryConfig(Ctx ctx, platform::ServiceConfig* config) override {
    return inner_->QueryConfig(ctx, config);
  }
  // The detail names the value, such as "start type 4", so distinct changes stay distinct in a
  // preview.
  win::Error ChangeStartType(Ctx ctx, uint32_t start_type) override {
    return Change(ctx, "start type " + std::to_string(start_type),
                  [&] { return inner_->ChangeStartType(ctx, start_type); });
  }
  win::Error Start(Ctx ctx) override {
    return Change(ctx, "start", [&] { return inner_->Start(ctx); });
  }
  // Only stop requests are gated; other controls pass through.
  win::Error Control(Ctx ctx, uint32_t control, platform::ServiceStatus* status) override {
    if (control != win::SERVICE_CONTROL_STOP) return inner_->Control(ctx, control, status);
    platform::ServiceStatus now;
    if (win::Error e = QueryStatus(ctx, &now); e != win::ERROR_SUCCESS) return e;
    // A service already stopped, really or by pretence, fails the same way the real control would.
    if (now.current_state == win::SERVICE_STOPPED) return win::ERROR_SERVICE_NOT_ACTIVE;
    HostChange change{HostChangeKind::kServiceChange, machine_, name_, "", "stop"};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (!pretend) return inner_->Control(ctx, control, status);
    gate_.stopped.Remove(id_);
    // Stopping a service releases locks on its host for later file probes.
    gate_.released.Remove(MachineId(machine_));
    if (status) {
      *status = now;
      status->current_state = win::SERVICE_STOPPED;
    }
    return win::ERROR_SUCCESS;
  }
  // A pretended deletion hides the service from later GateManager::Open calls. This handle stays
  // usable.
  win::Error Delete(Ctx ctx) override {
    HostChange change{HostChangeKind::kService, machine_, name_, "", ""};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (!pretend) return inner_->Delete(ctx);
    gate_.services.Remove(id_);
    return win::ERROR_SUCCESS;
  }

 private:
  // Shared by start-type changes and starts: asks the policy, then runs the real call only when
  // carried out.
  template <typename Call>
  win::Error Change(Ctx ctx, const std::string& what, Call call) {
    HostChange change{HostChangeKind::kServiceChange, machine_, name_, "", what};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    // A service change is never pretended: the code that asks for it waits
    // for the service to follow, which a pretended change never would.
    if (pretend) return win::ERROR_ACCESS_DENIED;
    return call();
  }

  Gate& gate_;
  platform::ServiceHandlePtr inner_;
  std::string machine_;
  std::string name_;
  std::string id_;
};

class GateManager final : public platform::ServiceManager {
 public:
  GateManager(Gate& gate, platform::ServiceManagerPtr inner, std::string machine)
      : gate_(gate), inner_(std::move(inner)), machine_(std::move(machine)) {}
  win::Error Open(Ctx ctx, std::string_view name, uint32_t access, platform::ServiceHandlePtr* out) override {
    // A service pretended deleted is reported as nonexistent without asking the host.
    if (gate_.services.Gone(MachineId(machine_) + "\\" + FoldCase(name))) return win::ERROR_SERVICE_DOES_NOT_EXIST;
    platform::ServiceHandlePtr handle;
    win::Error e = inner_->Open(ctx, name, access, &handle);
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<GateService>(gate_, std::move(handle), machine_, std::string(name));
    return e;
  }

 private:
  Gate& gate_;
  platform::ServiceManagerPtr inner_;
  std::string machine_;
};

class GateServices final : public platform::IServices {
 public:
  explicit GateServices(Gate& gate) : gate_(gate) {}
  // Wraps each manager so the services it opens are gated.
  win::Error OpenManager(Ctx ctx, std::string_view machine, uint32_t access,
                         platform::ServiceManagerPtr* out) override {
    platform::ServiceManagerPtr manager;
    win::Error e = gate_.inner.Services().OpenManager(ctx, machine, access, &manager);
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<GateManager>(gate_, std::move(manager), std::string(machine));
    return e;
  }

 private:
  Gate& gate_;
};

// --- WMI --------------------------------------------------------------------------

class GateWmiConnection final : public platform::WmiConnection {
 public:
  GateWmiConnection(Gate& gate, platform::WmiConnectionPtr inner, std::string machine)
      : gate_(gate), inner_(std::move(inner)), machine_(std::move(machine)) {}
  // Queries only read, so they pass through.
  win::Error ExecQuery(Ctx ctx, std::string_view wql, std::vector<platform::WmiObject>* rows) override {
    return inner_->ExecQuery(ctx, wql, rows);
  }
  // The process name is looked up only to label the change. If the query fails, the label stays
  // "process N".
  win::Error TerminateProcess(Ctx ctx, uint32_t process_id, uint32_t reason, uint32_t* return_value) override {
    std::string name = "process " + std::to_string(process_id);
    std::vector<platform::WmiObject> rows;
    if (inner_->ExecQuery(ctx, "SELECT * FROM Win32_Process WHERE ProcessId = " + std::to_string(process_id),
                          &rows) == win::ERROR_SUCCESS) {
      // A successful query with no row means the process is gone, so the policy is not asked.
      if (rows.empty()) return win::ERROR_NOT_FOUND;
      if (std::string n = rows[0].GetString("Name"); !n.empty()) name = n;
    }
    HostChange change{HostChangeKind::kProcess, machine_, name, "", "id " + std::to_string(process_id)};
    bool pretend = false;
    if (win::Error refused = gate_.Ask(ctx, change, &pretend); refused != win::ERROR_SUCCESS) return refused;
    if (!pretend) return inner_->TerminateProcess(ctx, process_id, reason, return_value);
    // Ending a process releases locks on its host for later file probes.
    gate_.released.Remove(MachineId(machine_));
    // 0 is reported as the method's return value for a pretended end.
    if (return_value) *return_value = 0;
    return win::ERROR_SUCCESS;
  }

 private:
  Gate& gate_;
  platform::WmiConnectionPtr inner_;
  std::string machine_;
};

class GateWmi final : public platform::IWmi {
 public:
  explicit GateWmi(Gate& gate) : gate_(gate) {}
  win::Error Connect(Ctx ctx, std::string_view machine, std::string_view wmi_namespace,
                     platform::WmiConnectionPtr* out) override {
    platform::WmiConnectionPtr connection;
    win::Error e = gate_.inner.Wmi().Connect(ctx, machine, wmi_namespace, &connection);
    if (e == win::ERROR_SUCCESS)
      *out = std::make_unique<GateWmiConnection>(gate_, std::move(connection), std::string(machine));
    return e;
  }

 private:
  Gate& gate_;
};

// Platform facade: registry, files, services and WMI are gated; accounts, network, local computer
// and host damage pass straight through.
class GatePlatform final : public platform::IPlatform {
 public:
  GatePlatform(platform::IPlatform& inner, IRemovalPolicy& policy)
      : gate_(inner, policy), registry_(gate_), files_(gate_), services_(gate_), wmi_(gate_) {}
  platform::IRegistry& Registry() override { return registry_; }
  platform::IAccounts& Accounts() override { return gate_.inner.Accounts(); }
  platform::IFileSystem& Files() override { return files_; }
  platform::IServices& Services() override { return services_; }
  platform::IWmi& Wmi() override { return wmi_; }
  platform::INetwork& Network() override { return gate_.inner.Network(); }
  platform::ILocalComputer& Local() override { return gate_.inner.Local(); }
  std::string HostDamage(std::string_view machine) override { return gate_.inner.HostDamage(machine); }

 private:
  // Declared before the wrappers, so it is constructed first; each wrapper's constructor takes a
  // reference to it.
  Gate gate_;
  GateRegistry registry_;
  GateFiles files_;
  GateServices services_;
  GateWmi wmi_;
};

}  // namespace

// inner and policy are held by reference and must outlive the returned platform and every handle
// it gives out.
std::unique_ptr<platform::IPlatform> MakeRemovalGate(platform::IPlatform& inner, IRemovalPolicy& policy) {
  return std::make_unique<GatePlatform>(inner, policy);
}

}  // namespace quorvane
