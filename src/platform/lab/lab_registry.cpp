/*
 * Builds and maintains a lab host's registry in memory. Hive text is parsed, applied to scratch
 * trees and then merged into the HKEY_LOCAL_MACHINE and HKEY_USERS roots, and each top-level key
 * is tagged with the index of the hive that first declared it. RegNode keeps its subkeys sorted by
 * CompareNames, so lookups are binary searches, and keeps its values in creation order with a
 * case-folded index that is built when first needed. MarkDirty tracks changes per hive, and
 * Serialize walks the keys a hive owns to produce the text that SaveDirty or UnmountUserHive
 * writes back. The file also converts between file-system times and FILETIME, and rewrites key
 * paths for the control-set and 32-bit view aliases.
 */
#include "platform/lab/lab_registry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/lab/reg_text.h"
#include "support/file_util.h"

namespace quorvane::platform::lab {
namespace fs = std::filesystem;

namespace {

// Errors are reported through the error_code instead of exceptions, and any error gives the Unix
// epoch as a FILETIME. The truncation below turns 133000000012345678 into 133000000010000000.
FileTime FileMtime(const fs::path& file) {
  std::error_code ec;
  auto t = fs::last_write_time(file, ec);
  if (ec) return win::FileTimeFromUnixSeconds(0);
  // Whole seconds, so that the time survives being written as text.
  return FileTimeOf(t) / 10000000ull * 10000000ull;
}

// Root names as they appear in hive text and in serialized paths; parsing matches them without
// regard to case through NamesEqual.
constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kUsers = "HKEY_USERS";
constexpr std::string_view kClassesRoot = "HKEY_CLASSES_ROOT";
constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";

}  // namespace

namespace {

// file_clock has no portable conversion yet; its epoch differs from the
// system clock's by whole seconds, so the offset is measured once and
// rounded, which keeps every conversion of a run identical.
std::chrono::seconds FileClockOffset() {
  // A function-local static is initialised once, even when the first calls are concurrent, so
  // every conversion in a run uses the same offset.
  static const auto offset = [] {
    // The two clocks are sampled back to back; rounding to whole seconds absorbs the moment that
    // passes between the two now() calls.
    auto diff = std::chrono::system_clock::now().time_since_epoch() -
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    fs::file_time_type::clock::now().time_since_epoch());
    return std::chrono::round<std::chrono::seconds>(diff);
  }();
  return offset;
}

}  // namespace

// Moves the file-clock time onto the system clock and converts it to 100 ns ticks since the Unix
// epoch. It then adds the distance from the FILETIME epoch to the Unix epoch, expressed in ticks,
// to land on the FILETIME scale.
FileTime FileTimeOf(fs::file_time_type time) {
  auto sys = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(time.time_since_epoch()) +
      FileClockOffset());
  auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100;
  return static_cast<FileTime>(ticks) + win::kFileTimeUnixEpochSeconds * 10000000ull;
}

// Inverse of FileTimeOf. The epoch shift is removed in signed arithmetic, so a FILETIME before the
// Unix epoch gives negative ticks instead of wrapping, and then the clock offset is taken back
// out.
fs::file_time_type FsTimeOf(FileTime time) {
  const int64_t ticks = static_cast<int64_t>(time) -
                        static_cast<int64_t>(win::kFileTimeUnixEpochSeconds * 10000000ull);
  auto since_unix = std::chrono::nanoseconds(ticks * 100) - FileClockOffset();
  return fs::file_time_type(
      std::chrono::duration_cast<fs::file_time_type::duration>(since_unix));
}

// Binary search for the first child whose name does not sort before `child` under CompareNames.
// That is the child's own slot when it exists, and otherwise the slot that keeps the list sorted.
// It relies on `children` already being sorted. Example: children A and C with child B give 1.
size_t RegNode::LowerBound(std::string_view child) const {
  size_t lo = 0, hi = children.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (CompareNames(children[mid]->name, child) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

RegNode::~RegNode() {
  // Children are detached into a list before they are freed, so freeing never
  // nests deeper than one level whatever the depth of the tree.
  std::vector<std::unique_ptr<RegNode>> pending = std::move(children);
  // Each node taken from the back hands its children to the pending list and clears them before it
  // is destroyed, so its own destructor finds nothing left to free.
  while (!pending.empty()) {
    std::unique_ptr<RegNode> node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;  // moved elsewhere
    for (auto& c : node->children) pending.push_back(std::move(c));
    node->children.clear();
  }
}

// Returns the child whose name compares equal, or nullptr. The pointer stays valid while the node
// stays in the tree, because children are held by unique_ptr and inserting into the vector moves
// only the pointers.
RegNode* RegNode::FindChild(std::string_view child) {
  size_t i = LowerBound(child);
  if (i < children.size() && CompareNames(children[i]->name, child) == 0) return children[i].get();
  return nullptr;
}

// An existing child is returned unchanged and keeps its own last_write; `time` only stamps a newly
// created key. Example of the fast path: with children A and B, child C sorts after B and is
// appended without a search.
RegNode* RegNode::AddChild(std::string_view child, FileTime time) {
  // Files are usually sorted already: try the end first.
  if (!children.empty()) {
    int c = CompareNames(children.back()->name, child);
    if (c == 0) return children.back().get();
    if (c < 0) {
      auto node = std::make_unique<RegNode>();
      node->name = std::string(child);
      node->last_write = time;
      children.push_back(std::move(node));
      return children.back().get();
    }
  }
  // Slow path, for a name that sorts before the last child: search, then insert at the sorted
  // slot, shifting the later children.
  size_t i = LowerBound(child);
  if (i < children.size() && CompareNames(children[i]->name, child) == 0) return children[i].get();
  auto node = std::make_unique<RegNode>();
  node->name = std::string(child);
  node->last_write = time;
  return children.insert(children.begin() + static_cast<std::ptrdiff_t>(i), std::move(node))->get();
}

// Erasing the child frees its whole subtree. Returns false when no child matches.
bool RegNode::RemoveChild(std::string_view child) {
  size_t i = LowerBound(child);
  if (i < children.size() && CompareNames(children[i]->name, child) == 0) {
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

namespace {
// Below this many values a scan is cheaper than keeping an index.
constexpr size_t kValueIndexThreshold = 16;
}  // namespace

// Below kValueIndexThreshold values, names are compared in order with NamesEqual and the first
// match wins. From that size on, a map from the UpcaseName of each name to its position is built
// on first use and reused afterwards. Example: a key with 20 values builds the map once, and every
// later lookup is a single hash probe.
std::optional<size_t> RegNode::ValuePosition(std::string_view value_name) {
  if (values.size() < kValueIndexThreshold) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (NamesEqual(values[i].first, value_name)) return i;
    }
    return std::nullopt;
  }
  if (!value_index) {
    value_index = std::make_unique<std::unordered_map<std::string, size_t>>();
    value_index->reserve(values.size() * 2);
    // emplace keeps the first position if two names fold to the same key, which agrees with the
    // scan's first match.
    for (size_t i = 0; i < values.size(); ++i) value_index->emplace(UpcaseName(values[i].first), i);
  }
  auto it = value_index->find(UpcaseName(value_name));
  if (it == value_index->end()) return std::nullopt;
  return it->second;
}

// The pointer points into `values`; a later SetValue that appends may reallocate the vector and
// leave it dangling.
RegValue* RegNode::FindValue(std::string_view value_name) {
  std::optional<size_t> i = ValuePosition(value_name);
  return i ? &values[*i].second : nullptr;
}

// An existing value is replaced in place and keeps its position in creation order. A new name is
// appended and, if the index exists, registered under its folded form at the last position.
void RegNode::SetValue(std::string_view value_name, RegValue value) {
  if (std::optional<size_t> i = ValuePosition(value_name)) {
    values[*i].second = std::move(value);
    return;
  }
  values.emplace_back(std::string(value_name), std::move(value));
  if (value_index) value_index->emplace(UpcaseName(value_name), values.size() - 1);
}

// Erasing shifts every later value down one position, so the whole index is dropped rather than
// patched.
bool RegNode::RemoveValue(std::string_view value_name) {
  std::optional<size_t> i = ValuePosition(value_name);
  if (!i) return false;
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(*i));
  value_index.reset();  // positions moved; rebuilt on the next lookup
  return true;
}

// Counts with an explicit stack, so deep nesting cannot exhaust the call stack. The count includes
// this key, so a leaf gives 1.
size_t RegNode::CountKeys() const {
  size_t n = 0;
  std::vector<const RegNode*> pending{this};
  while (!pending.empty()) {
    const RegNode* node = pending.back();
    pending.pop_back();
    ++n;
    for (const auto& c : node->children) pending.push_back(c.get());
  }
  return n;
}

// Every failure returns an error whose message starts with `label`, and `bytes` is written only on
// success.
Status ReadLabFile(const fs::path& file, const std::string& label, uintmax_t max_bytes,
                   std::string* bytes) {
  std::error_code ec;
  // symlink_status inspects the path itself, so a symbolic link is refused here instead of being
  // followed to its target.
  fs::file_status st = fs::symlink_status(file, ec);
  if (ec || !fs::exists(st)) return Status::Error(label + ": is missing");
  if (fs::is_symlink(st)) return Status::Error(label + ": is a symbolic link (the lab never follows one)");
  if (!fs::is_regular_file(st)) return Status::Error(label + ": is not a regular file");
  uintmax_t size = fs::file_size(file, ec);
  if (ec) return Status::Error(label + ": " + ec.message());
  if (size > max_bytes) {
    return Status::Error(label + ": is too large (" + std::to_string(size) + " bytes, at most " +
                         std::to_string(max_bytes) + ")");
  }
  std::string error;
  std::optional<std::string> read = ReadFileBytes(file, &error);
  if (!read) return Status::Error(label + ": " + error);
  // The file can change between the size check and the read, so the bytes actually read are
  // checked against the limit again.
  if (read->size() > max_bytes) return Status::Error(label + ": grew while it was read");
  *bytes = std::move(*read);
  return Status::Ok();
}

// Backslash is the only separator, and empty components from leading, trailing or doubled
// backslashes are dropped. For example, "\A\\B\" gives A and B, and an empty path gives an empty
// vector. The `<=` bound lets the last component, which has no backslash after it, be emitted.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// These names are the prefixes Serialize writes in front of every machine-hive key path.
HostRegistry::HostRegistry() {
  machine_.name = std::string(kMachine);
  users_.name = std::string(kUsers);
}

// A folder that does not exist means a host with no registry, and the call succeeds with nothing
// loaded. Every entry is checked before any file is applied. Files are then loaded in sorted path
// order, so a top-level key declared by several files has the same owner on every run. The first
// file that fails stops the loop, and files loaded before it stay in the registry.
Status HostRegistry::LoadMachineHives(const fs::path& folder, const std::string& label_folder) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(st)) return Status::Ok();  // a host without a registry
  if (fs::is_symlink(st)) {
    return Status::Error(label_folder + ": is a symbolic link (the lab never follows one)");
  }
  if (!fs::is_directory(st)) return Status::Error(label_folder + ": is not a folder");
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Only entries ending in .reg are hives. Other entries are skipped without any check.
    if (it->path().extension() != ".reg") continue;
    // A hive the lab cannot read must fail the host, never be left out.
    const std::string label = label_folder + "/" + PathToUtf8(it->path().filename());
    std::error_code sec;
    fs::file_status est = it->symlink_status(sec);
    if (fs::is_symlink(est)) return Status::Error(label + ": is a symbolic link (the lab never follows one)");
    if (!fs::is_regular_file(est)) return Status::Error(label + ": is not a regular file");
    files.push_back(it->path());
  }
  // An error from the constructor or from increment ends the loop. Reporting it here stops a
  // listing that was only partly read from passing as complete.
  if (ec) return Status::Error(label_folder + ": " + ec.message());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Status s = LoadFile(f, label_folder + "/" + PathToUtf8(f.filename()), false, "");
    if (!s) return s;
  }
  return Status::Ok();
}

// FindChild compares names case-insensitively, so a second mount under the same name in any
// spelling is refused before the file is read.
Status HostRegistry::MountUserHive(std::string_view name, const fs::path& file,
                                   const std::string& label) {
  if (users_.FindChild(name)) return Status::Error(std::string(name) + " is already loaded");
  return LoadFile(file, label, true, name);
}

// Reads the file within kMaxHiveFileBytes and hands the text on. `mount` matters only for user
// hives.
Status HostRegistry::LoadFile(const fs::path& file, const std::string& label, bool user,
                              std::string_view mount) {
  std::string bytes;
  Status s = ReadLabFile(file, label, kMaxHiveFileBytes, &bytes);
  if (!s) return s;
  return LoadHiveText(bytes, file, label, user, mount);
}

// Works in three passes: validate every key in file order, apply the keys to scratch trees, then
// merge the scratch trees into the registry. A failure in the first two passes returns before the
// registry or hives_ change. The hive record is appended only at the end, which is why its index
// can be taken as hives_.size() up front.
Status HostRegistry::LoadHiveText(std::string_view bytes, const fs::path& file,
                                  const std::string& label, bool user, std::string_view mount) {
  RegText text;
  RegTextError perr;
  if (!ParseRegText(bytes, &text, &perr)) {
    // Parse errors carry their own line number, giving messages in the form "label:12: message".
    return Status::Error(label + ":" + std::to_string(perr.line) + ": " + perr.message);
  }

  const int index = static_cast<int>(hives_.size());
  HiveFile hive;
  hive.path = file;
  hive.label = label;
  hive.user = user;
  // Default for keys without their own time: the time the text states, otherwise the file's
  // modification time in whole seconds, otherwise 0 when no file backs the text.
  hive.default_time =
      text.default_last_write ? text.default_last_write : file.empty() ? 0 : FileMtime(file);
  const FileTime default_time = *hive.default_time;

  // Everything is applied to a scratch root first so that a bad line leaves
  // the registry untouched.
  RegNode scratch_machine, scratch_users;
  RegNode* mount_node = nullptr;
  // All of a user hive's keys hang below one mount node named `mount`. The node already carries
  // the hive index, so the ownership pass below leaves it as it is.
  if (user) {
    auto node = std::make_unique<RegNode>();
    node->name = std::string(mount);
    node->last_write = default_time;
    node->hive = index;
    mount_node = node.get();
    scratch_users.children.push_back(std::move(node));
  }

  // First every key is checked in file order, so that the first bad line is
  // the one named.
  std::vector<std::vector<std::string>> paths(text.keys.size());
  bool removals = false;
  for (size_t k = 0; k < text.keys.size(); ++k) {
    const RegTextKey& key = text.keys[k];
    std::vector<std::string>& comps = paths[k];
    comps = SplitKeyPath(key.path);
    auto fail = [&](const std::string& message) {
      return Status::Error(label + ":" + std::to_string(key.line) + ": " + message);
    };
    // A path made only of backslashes splits into nothing.
    if (comps.empty()) return fail("empty key path");
    // Below HKEY_CLASSES_ROOT the key sits two levels lower in the machine hive.
    const size_t depth = comps.size() - 1 + (NamesEqual(comps[0], kClassesRoot) ? 2 : 0);
    if (depth > kMaxKeyDepth) {
      return fail("key nested " + std::to_string(depth) + " levels deep (Windows allows " +
                  std::to_string(kMaxKeyDepth) + ")");
    }
    if (user) {
      if (!NamesEqual(comps[0], kCurrentUser)) {
        return fail("a user hive holds keys under HKEY_CURRENT_USER only");
      }
    } else if (!NamesEqual(comps[0], kMachine) && !NamesEqual(comps[0], kUsers) &&
               !NamesEqual(comps[0], kClassesRoot)) {
      return fail("unknown root key \"" + comps[0] + "\"");
    }
    // A bare machine root line is accepted only as a header with no values, and it is skipped when
    // keys are applied. A bare HKEY_CLASSES_ROOT stands for SOFTWARE\Classes and counts as a real
    // key.
    if (!user && comps.size() == 1 && !NamesEqual(comps[0], kClassesRoot)) {
      if (key.remove) return fail("a root key cannot be deleted");
      if (!key.values.empty()) return fail("a root key holds no values");
    }
    // A single deletion anywhere in the file turns off the reordering below.
    removals = removals || key.remove;
  }

  // Keys are applied in enumeration order, so that every new subkey goes to
  // the end of its parent's list: a file in another order (hand-written or
  // hostile) would otherwise move half the list per key. Deletions depend on
  // the order of the file, so such a file is applied as written.
  std::vector<size_t> order(text.keys.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  if (!removals) {
    // Compares paths component by component with CompareNames, putting a path before its own
    // subkeys. For example, "X\B", "X\A\C", "X\A" becomes "X\A", "X\A\C", "X\B". stable_sort keeps
    // repeated declarations of one path in file order, so the later one still wins.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const auto& pa = paths[a];
      const auto& pb = paths[b];
      for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        if (int c = CompareNames(pa[i], pb[i]); c != 0) return c < 0;
      }
      return pa.size() < pb.size();
    });
  }
  for (size_t k : order) {
    const RegTextKey& key = text.keys[k];
    const std::vector<std::string>& comps = paths[k];
    RegNode* base;
    // Component 0 is the root name, never the name of a node.
    const size_t skip = 1;
    if (user) {
      base = mount_node;
    } else if (NamesEqual(comps[0], kMachine)) {
      base = &scratch_machine;
    } else if (NamesEqual(comps[0], kUsers)) {
      base = &scratch_users;
    } else {
      // HKEY_CLASSES_ROOT keys are placed below SOFTWARE\Classes of the scratch machine tree,
      // which is created with the default time when missing.
      base = scratch_machine.AddChild("SOFTWARE", default_time)->AddChild("Classes", default_time);
    }
    // Bare machine-root headers were validated above and have nothing to apply.
    if (!user && comps.size() == 1 && !NamesEqual(comps[0], kClassesRoot)) continue;
    const FileTime t = key.last_write ? *key.last_write : default_time;
    // Deletion walks only the scratch tree, so it reaches keys created earlier in this same file.
    // A missing parent or key is a silent no-op. A bare user root is never removed, because
    // comps.size() is then 1.
    if (key.remove) {
      RegNode* parent = base;
      for (size_t i = skip; parent && i + 1 < comps.size(); ++i) parent = parent->FindChild(comps[i]);
      if (parent && comps.size() > skip) parent->RemoveChild(comps.back());
      continue;
    }
    RegNode* node = base;
    // AddChild stamps only the keys it creates, so an existing intermediate key keeps the time it
    // already has. The named key itself always takes `t`.
    for (size_t i = skip; i < comps.size(); ++i) node = node->AddChild(comps[i], t);
    node->last_write = t;
    // Value entries are applied in file order, so a later line for the same name wins, and a
    // removal after a set leaves no value.
    for (const RegTextValue& v : key.values) {
      if (v.remove) {
        node->RemoveValue(v.name);
      } else {
        node->SetValue(v.name, v.value);
      }
    }
  }

  // Merge the scratch trees into the registry; top-level keys declared here
  // first belong to this file.
  // Iterative: a hive may nest as deep as Windows allows.
  auto merge = [](RegNode* into_top, RegNode* from_top) {
    std::vector<std::pair<RegNode*, RegNode*>> pending{{into_top, from_top}};
    while (!pending.empty()) {
      auto [into, from] = pending.back();
      pending.pop_back();
      for (auto& v : from->values) into->SetValue(v.first, std::move(v.second));
      for (auto& child : from->children) {
        RegNode* existing = into->FindChild(child->name);
        if (!existing) {
          size_t i = into->LowerBound(child->name);
          into->children.insert(into->children.begin() + static_cast<std::ptrdiff_t>(i),
                                std::move(child));
        } else {
          existing->last_write = std::max(existing->last_write, child->last_write);
          pending.emplace_back(existing, child.get());
        }
      }
    }
  };
  // Top-level keys created by this file are claimed with its index; the user mount node already
  // has it.
  for (RegNode* scratch : {&scratch_machine, &scratch_users}) {
    for (auto& child : scratch->children) {
      if (child->hive < 0) child->hive = index;
    }
  }
  // A top-level key already in the registry keeps its earlier owner and receives this file's
  // content. shared_top_keys_ records that this content will be written back only with the owner's
  // file. New top-level keys are moved in at their sorted slot.
  for (auto& child : scratch_machine.children) {
    if (RegNode* existing = machine_.FindChild(child->name)) {
      shared_top_keys_ = true;
      merge(existing, child.get());
    } else {
      machine_.children.insert(machine_.children.begin() +
                                   static_cast<std::ptrdiff_t>(machine_.LowerBound(child->name)),
                               std::move(child));
    }
  }
  for (auto& child : scratch_users.children) {
    if (RegNode* existing = users_.FindChild(child->name)) {
      shared_top_keys_ = true;
      merge(existing, child.get());
    } else {
      users_.children.insert(users_.children.begin() +
                                 static_cast<std::ptrdiff_t>(users_.LowerBound(child->name)),
                             std::move(child));
    }
  }
  // Appended last, so a failed load never leaves a record behind; its position equals `index`.
  hives_.push_back(std::move(hive));
  return Status::Ok();
}

// Only a top-level HKEY_USERS key owned by a user hive can be unmounted; keys with hive -1 and
// machine-owned keys are refused. Unsaved changes are written first, and if that write fails the
// hive stays mounted and dirty.
Status HostRegistry::UnmountUserHive(std::string_view name) {
  RegNode* node = users_.FindChild(name);
  if (!node || node->hive < 0 || !hives_[static_cast<size_t>(node->hive)].user) {
    return Status::Error(std::string(name) + " is not a loaded hive");
  }
  HiveFile& hive = hives_[static_cast<size_t>(node->hive)];
  if (hive.dirty) {
    Status s = WriteFileAtomic(hive.path, Serialize(node->hive));
    if (!s) return s;
    hive.dirty = false;
  }
  // The record stays in hives_ so that the indexes held by other top-level keys remain valid.
  // Setting mounted to false keeps HasDirty and SaveDirty away from it.
  hive.mounted = false;
  users_.RemoveChild(name);
  // The subtree has been freed, so the generation changes and open handles can notice that their
  // cached node pointers are stale.
  ++generation_;
  return Status::Ok();
}

std::optional<int> HostRegistry::UserHiveOf(std::string_view name) const {
  // FindChild only reads, so the const_cast does not modify the tree.
  RegNode* node = const_cast<RegNode&>(users_).FindChild(name);
  if (!node || node->hive < 0 || !hives_[static_cast<size_t>(node->hive)].user) return std::nullopt;
  return node->hive;
}

// Gives nullptr for any index outside hives_, including the -1 of keys that live only in memory.
const HiveFile* HostRegistry::Hive(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= hives_.size()) return nullptr;
  return &hives_[static_cast<size_t>(index)];
}

// A new node keeps hive -1, so MarkDirty sends its changes to volatile_changed_ instead of to a
// file. An existing key with that name is returned as it is, together with its owner.
RegNode* HostRegistry::AddVolatileTopKey(RegRoot root, std::string_view name, FileTime time) {
  return Root(root)->AddChild(name, time);
}

// Expects a top-level key, since only those carry an owner; a node below one reports -1 and is
// treated as living only in memory. A null key is ignored.
void HostRegistry::MarkDirty(const RegNode* top) {
  if (!top) return;
  if (top->hive >= 0) {
    hives_[static_cast<size_t>(top->hive)].dirty = true;
  } else {
    volatile_changed_ = true;
  }
}

// Unmounted hives are ignored, matching SaveDirty.
bool HostRegistry::HasDirty() const {
  return std::any_of(hives_.begin(), hives_.end(),
                     [](const HiveFile& h) { return h.dirty && h.mounted; });
}

// Writes hives in index order and stops at the first failure. Hives written before it are clean,
// while the failing one and all later ones stay dirty for a retry.
Status HostRegistry::SaveDirty() {
  for (size_t i = 0; i < hives_.size(); ++i) {
    HiveFile& hive = hives_[i];
    if (!hive.dirty || !hive.mounted) continue;
    Status s = WriteFileAtomic(hive.path, Serialize(static_cast<int>(i)));
    if (!s) return s;
    hive.dirty = false;
  }
  return Status::Ok();
}

// Writes every top-level key owned by `hive`, which must be a valid index. Each key is followed by
// its values in creation order and then by its subtree, depth first with children in sorted order.
// A user hive's mount node is written as HKEY_CURRENT_USER, reversing the mapping made at load
// time; machine keys get their root's name as prefix.
std::string HostRegistry::Serialize(int hive) const {
  const HiveFile& h = hives_[static_cast<size_t>(hive)];
  RegTextWriter writer(h.default_time);
  // Depth first in enumeration order, without recursion.
  auto write = [&](const RegNode& top, std::string top_path) {
    struct Item {
      const RegNode* node;
      size_t path_length;  // of the parent's path
    };
    std::string path = std::move(top_path);
    writer.Key(path, top.last_write);
    for (const auto& v : top.values) writer.Value(v.first, v.second);
    std::vector<Item> pending;
    // One path buffer is shared by the whole walk. Each item records the length of its parent's
    // path, and the buffer is cut back to that length before the item's name is appended. Example:
    // after "R\T\A\X", popping A's sibling B cuts the buffer to "R\T" and gives "R\T\B".
    const size_t base = path.size();
    // Children are pushed in reverse so that the stack pops them in enumeration order.
    for (auto it = top.children.rbegin(); it != top.children.rend(); ++it) {
      pending.push_back({it->get(), base});
    }
    while (!pending.empty()) {
      Item item = pending.back();
      pending.pop_back();
      path.resize(item.path_length);
      path += '\\';
      path += item.node->name;
      writer.Key(path, item.node->last_write);
      for (const auto& v : item.node->values) writer.Value(v.first, v.second);
      const size_t len = path.size();
      for (auto it = item.node->children.rbegin(); it != item.node->children.rend(); ++it) {
        pending.push_back({it->get(), len});
      }
    }
  };
  if (h.user) {
    for (const auto& child : users_.children) {
      if (child->hive == hive) {
        write(*child, std::string(kCurrentUser));
      }
    }
  } else {
    for (const RegNode* root : {&machine_, &users_}) {
      for (const auto& child : root->children) {
        if (child->hive != hive) continue;
        write(*child, root->name + "\\" + child->name);
      }
    }
  }
  return writer.Finish();
}

// An empty component list gives the root itself. Components are matched as FindChild matches them
// and are taken literally, with no aliasing.
RegNode* HostRegistry::Find(RegRoot root, const std::vector<std::string>& components) {
  RegNode* node = Root(root);
  for (const auto& c : components) {
    node = node->FindChild(c);
    if (!node) return nullptr;
  }
  return node;
}

namespace {

bool Is(const std::string& a, std::string_view b) { return NamesEqual(a, b); }

// Keys below SOFTWARE that both views share (Windows 7 list, the parts that
// matter to installers).
bool SharedSoftwareKey(const std::vector<std::string>& c) {
  if (c.size() < 2) return false;
  if (Is(c[1], "Clients") || Is(c[1], "Policies")) return true;
  if (c.size() >= 3 && Is(c[1], "Microsoft")) {
    static const char* const kShared[] = {"COM3", "EventSystem", "RPC", "OLE",
                                          "SystemCertificates", "TransactionServer", "MSMQ"};
    for (const char* s : kShared) {
      if (Is(c[2], s)) return true;
    }
    if (c.size() >= 5 && Is(c[2], "Windows") && Is(c[3], "CurrentVersion")) {
      static const char* const kCv[] = {"App Paths", "Group Policy", "Policies", "PreviewHandlers",
                                        "Setup", "Telephony"};
      for (const char* s : kCv) {
        if (Is(c[4], s)) return true;
      }
    }
    if (c.size() >= 5 && Is(c[2], "Windows NT") && Is(c[3], "CurrentVersion")) {
      static const char* const kNt[] = {"Fonts", "FontSubstitutes", "ProfileList", "Time Zones",
                                        "Image File Execution Options", "Print", "Ports"};
      for (const char* s : kNt) {
        if (Is(c[4], s)) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Rewrites `components` in place, and only under HKEY_LOCAL_MACHINE. CurrentControlSet is replaced
// in either view: with current_control_set 1, SYSTEM\CurrentControlSet\Services becomes
// SYSTEM\ControlSet001\Services. In the 32-bit view, SOFTWARE\Vendor becomes
// SOFTWARE\Wow6432Node\Vendor, and a bare SOFTWARE becomes SOFTWARE\Wow6432Node.
void ApplyRegistryAliases(RegRoot root, std::vector<std::string>* components, bool view32,
                          int current_control_set) {
  auto& c = *components;
  if (root != RegRoot::kLocalMachine || c.empty()) return;
  if (c.size() >= 2 && Is(c[0], "SYSTEM") && Is(c[1], "CurrentControlSet")) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ControlSet%03d", current_control_set);
    c[1] = buf;
    return;
  }
  if (!view32 || !Is(c[0], "SOFTWARE")) return;
  if (c.size() >= 2 && Is(c[1], "Wow6432Node")) return;
  // Below Classes, only the listed class keys are redirected, and one level lower:
  // SOFTWARE\Classes\CLSID\x becomes SOFTWARE\Classes\Wow6432Node\CLSID\x. Classes itself and all
  // other class keys are shared.
  if (c.size() >= 2 && Is(c[1], "Classes")) {
    if (c.size() >= 3 && !Is(c[2], "Wow6432Node")) {
      static const char* const kRedirected[] = {"CLSID", "DirectShow", "Interface", "Media Type",
                                                "MediaFoundation"};
      for (const char* s : kRedirected) {
        if (Is(c[2], s)) {
          c.insert(c.begin() + 2, "Wow6432Node");
          return;
        }
      }
    }
    return;
  }
  if (SharedSoftwareKey(c)) return;
  c.insert(c.begin() + 1, "Wow6432Node");
}

}  // namespace quorvane::platform::lab
