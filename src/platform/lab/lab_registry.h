#pragma once
// The registry of one lab host in memory: HKEY_LOCAL_MACHINE and HKEY_USERS
// as trees of keys, each top-level key owned by the hive file it is stored in.
// Not thread-safe: the host's lock guards it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/status.h"

namespace quorvane::platform::lab {

// Windows refuses keys nested deeper than this below a hive root; deeper
// text in a hive file is damage.
inline constexpr size_t kMaxKeyDepth = 512;

// Hive files larger than this are damage, not something a host could hold.
inline constexpr uintmax_t kMaxHiveFileBytes = uintmax_t{2} << 30;

struct RegNode {
  RegNode() = default;
  RegNode(const RegNode&) = delete;
  RegNode& operator=(const RegNode&) = delete;
  // Frees the subtree without recursion: a damaged hive may nest deeply.
  ~RegNode();

  std::string name;
  FileTime last_write = 0;
  // Subkeys sorted as Windows enumerates them (CompareNames).
  std::vector<std::unique_ptr<RegNode>> children;
  // Values in creation order.
  std::vector<std::pair<std::string, RegValue>> values;
  int hive = -1;  // top-level keys: index of the owning hive
  // Folded value name -> position in `values`, kept once a key holds many
  // values so that lookups stay constant time.
  std::unique_ptr<std::unordered_map<std::string, size_t>> value_index;

  size_t LowerBound(std::string_view child) const;
  RegNode* FindChild(std::string_view child);
  RegNode* AddChild(std::string_view child, FileTime time);  // finds or creates
  bool RemoveChild(std::string_view child);
  RegValue* FindValue(std::string_view value_name);
  void SetValue(std::string_view value_name, RegValue value);
  bool RemoveValue(std::string_view value_name);
  size_t CountKeys() const;  // this key and all below it

 private:
  std::optional<size_t> ValuePosition(std::string_view value_name);
};

struct HiveFile {
  std::filesystem::path path;
  std::string label;  // path shown in messages, relative to the lab
  bool user = false;  // keys are written under HKEY_CURRENT_USER
  std::optional<FileTime> default_time;
  bool dirty = false;
  bool mounted = true;
};

// Reads a file of the lab: a regular file that is not a symbolic link, at
// most `max_bytes`. The message names the file as `label`.
Status ReadLabFile(const std::filesystem::path& file, const std::string& label,
                   uintmax_t max_bytes, std::string* bytes);

// A file time of the file system as FILETIME.
FileTime FileTimeOf(std::filesystem::file_time_type time);
// And back.
std::filesystem::file_time_type FsTimeOf(FileTime time);

// Splits "A\B\\C" into its non-empty components.
std::vector<std::string> SplitKeyPath(std::string_view path);

class HostRegistry {
 public:
  HostRegistry();

  RegNode* Root(RegRoot root) { return root == RegRoot::kUsers ? &users_ : &machine_; }

  // Loads every *.reg of the folder (sorted by name). Each file owns the
  // top-level keys it declares first.
  Status LoadMachineHives(const std::filesystem::path& folder, const std::string& label_folder);
  // Mounts a user hive file (keys under HKEY_CURRENT_USER) as HKEY_USERS\name.
  // A missing file is an error.
  Status MountUserHive(std::string_view name, const std::filesystem::path& file,
                       const std::string& label);
  // Loads hive text that was read already (`file` is where it is written back).
  Status LoadHiveText(std::string_view bytes, const std::filesystem::path& file,
                      const std::string& label, bool user, std::string_view mount);
  // Writes the hive back (when changed) and removes HKEY_USERS\name.
  Status UnmountUserHive(std::string_view name);
  // The hive index of HKEY_USERS\name when it is a mounted user hive.
  std::optional<int> UserHiveOf(std::string_view name) const;
  // The file a mounted hive was loaded from.
  const HiveFile* Hive(int index) const;
  // Adds a key that lives only in memory (HKEY_USERS\SID_Classes).
  RegNode* AddVolatileTopKey(RegRoot root, std::string_view name, FileTime time);

  // Marks the hive owning a top-level key as changed.
  void MarkDirty(const RegNode* top);
  // Writes every changed hive atomically.
  Status SaveDirty();
  bool HasDirty() const;
  // Whether the tree holds something its files cannot give back when they
  // are read again: changes below keys that live only in memory, or a key
  // that several files declare (written back by its owner alone).
  bool HoldsUnsavedState() const { return volatile_changed_ || shared_top_keys_; }

  // Incremented whenever keys are removed, so that cached node pointers of
  // open handles can be checked cheaply.
  uint64_t generation() const { return generation_; }
  void BumpGeneration() { ++generation_; }

  // The node at `components` below a root, or nullptr.
  RegNode* Find(RegRoot root, const std::vector<std::string>& components);

  // The .reg text of one hive as it would be written back.
  std::string Serialize(int hive) const;
  size_t HiveCount() const { return hives_.size(); }

 private:
  Status LoadFile(const std::filesystem::path& file, const std::string& label, bool user,
                  std::string_view mount);

  RegNode machine_;
  RegNode users_;
  std::vector<HiveFile> hives_;
  uint64_t generation_ = 0;
  bool volatile_changed_ = false;
  bool shared_top_keys_ = false;
};

// Path rewriting of the registry: SYSTEM\CurrentControlSet is
// SYSTEM\ControlSet<current>; the 32-bit view of a 64-bit host sees
// SOFTWARE\Wow6432Node for SOFTWARE and the redirected class keys.
void ApplyRegistryAliases(RegRoot root, std::vector<std::string>* components, bool view32,
                          int current_control_set);

}  // namespace quorvane::platform::lab
