// Registry calls of the lab: key handles over a host's HostRegistry.
#include <algorithm>
#include <cstdio>

#include "platform/lab/lab_internal.h"
#include "platform/lab/reg_text.h"
#include "support/file_util.h"

namespace quorvane::platform::lab {
namespace fs = std::filesystem;

namespace {

// Drops every bit outside the mask 0x000F003F, then turns each generic right into its key
// equivalent. GENERIC_READ or GENERIC_EXECUTE adds KEY_READ, and GENERIC_WRITE adds KEY_WRITE.
// GENERIC_ALL or MAXIMUM_ALLOWED adds KEY_ALL_ACCESS, so the root handles that ConnectRegistry
// opens with MAXIMUM_ALLOWED pass every right check in EnterNode.
uint32_t NormalizeKeyAccess(uint32_t access) {
  uint32_t out = access & 0x000F003F;
  if (access & (win::GENERIC_READ | win::GENERIC_EXECUTE)) out |= win::KEY_READ;
  if (access & win::GENERIC_WRITE) out |= win::KEY_WRITE;
  if (access & (win::GENERIC_ALL | win::MAXIMUM_ALLOWED)) out |= win::KEY_ALL_ACCESS;
  return out;
}

// A handle on one key path of one host. It holds the host through a shared_ptr, so the host's
// state stays alive while the handle is open. It counts itself in host->open_keys under its
// top-level key, which lets UnLoadKey refuse to unload a hive that still has keys open.
class LabKey : public RegistryKey {
 public:
  LabKey(std::shared_ptr<LabState> state, std::shared_ptr<LabHost> host, RegRoot root,
         std::vector<std::string> path, uint32_t access)
      : state_(std::move(state)), host_(std::move(host)), root_(root), path_(std::move(path)),
        access_(NormalizeKeyAccess(access)) {
    // Host locked by the caller.
    if (!path_.empty()) {
      // Tags the top-level key with its root so the same name under HKU and HKLM is counted apart.
      // For example, root kUsers with path {"abc", "Software"} gives "U|" followed by
      // UpcaseName("abc"). A root handle (empty path) is counted nowhere.
      top_ = std::string(root_ == RegRoot::kUsers ? "U|" : "M|") + UpcaseName(path_[0]);
      ++host_->open_keys[top_];
    }
    state_->AddHandle(*host_);
  }

  // The caller does not hold host->mu here, so the destructor takes it itself. That is why every
  // method unlocks before assigning a new handle over an old one.
  ~LabKey() override {
    {
      std::lock_guard<std::mutex> lock(host_->mu);
      // Erasing the entry at zero keeps open_keys from growing with every hive ever touched.
      if (!top_.empty() && --host_->open_keys[top_] == 0) host_->open_keys.erase(top_);
    }
    // ReleaseHandle is called after the lock scope ends, so it can write the host back or drop it.
    state_->ReleaseHandle(host_);
  }

  // Only checks that the key exists. The new handle's rights come from `access`, not from this
  // handle's rights, and `access` also picks the 32- or 64-bit view in Full.
  Error OpenKey(Ctx ctx, std::string_view subkey, uint32_t access, RegKeyPtr* out) override {
    std::unique_lock<std::mutex> lock;
    Error e = Enter(ctx, &lock);
    if (e != win::ERROR_SUCCESS) return e;
    std::vector<std::string> full = Full(subkey, access);
    if (!Reg().Find(root_, full)) return win::ERROR_FILE_NOT_FOUND;
    auto made = std::make_unique<LabKey>(state_, host_, root_, std::move(full), access);
    // The caller's previous handle may close in the assignment: unlock first.
    lock.unlock();
    *out = std::move(made);
    return win::ERROR_SUCCESS;
  }

  // Walks from the root and creates each missing level. KEY_CREATE_SUB_KEY on this handle is
  // needed only when a level is actually missing, so opening an existing path through CreateKey
  // needs no create right.
  Error CreateKey(Ctx ctx, std::string_view subkey, uint32_t access, RegKeyPtr* out,
                  bool* created) override {
    std::unique_lock<std::mutex> lock;
    Error e = Enter(ctx, &lock);
    if (e != win::ERROR_SUCCESS) return e;
    std::vector<std::string> full = Full(subkey, access);
    // Windows nests keys at most 512 levels; the lab must never write a hive
    // it would refuse to read back.
    if (full.size() > kMaxKeyDepth) return win::ERROR_INVALID_PARAMETER;
    RegNode* node = Reg().Root(root_);
    bool made = false;
    const FileTime now = NowFileTime();
    RegNode* top = nullptr;
    for (size_t i = 0; i < full.size(); ++i) {
      RegNode* child = node->FindChild(full[i]);
      if (!child) {
        // Hive roots are made by loading hives, not by creating keys.
        if (i == 0) return win::ERROR_ACCESS_DENIED;
        if (!(access_ & win::KEY_CREATE_SUB_KEY)) return win::ERROR_ACCESS_DENIED;
        // Key names longer than 255 characters, or names holding line breaks, are refused before
        // anything is added at that level.
        if (full[i].size() > 255 || full[i].find_first_of("\r\n") != std::string::npos) {
          return win::ERROR_INVALID_PARAMETER;
        }
        child = node->AddChild(full[i], now);
        node->last_write = now;
        made = true;
      }
      if (i == 0) top = child;
      node = child;
    }
    // A root handle with an empty subkey resolves to the root itself, which can be neither created
    // nor handed out as a key.
    if (full.empty()) return win::ERROR_ACCESS_DENIED;
    // Only the hive under the top-level key is marked for write-back, and only when a key was
    // added.
    if (made) Reg().MarkDirty(top);
    if (created) *created = made;
    auto handle = std::make_unique<LabKey>(state_, host_, root_, std::move(full), access);
    // The caller's previous handle may close in the assignment: unlock first.
    lock.unlock();
    *out = std::move(handle);
    return win::ERROR_SUCCESS;
  }

  // When CurrentControlSetLink finds a link, it is listed at the index LowerBound gives for its
  // name, and later indexes shift down by one. For example, with children ControlSet001,
  // ControlSet002 and Select, the link sits at index 2. Index 3 then returns Select, which is
  // stored at index 2.
  Error EnumKey(Ctx ctx, uint32_t index, std::string* name, FileTime* last_write) override {
    std::unique_lock<std::mutex> lock;
    RegNode* node = nullptr;
    Error e = EnterNode(ctx, &lock, win::KEY_ENUMERATE_SUB_KEYS, &node);
    if (e != win::ERROR_SUCCESS) return e;
    // HKLM\SYSTEM lists the CurrentControlSet link beside the real sets.
    const RegNode* link = CurrentControlSetLink(node);
    if (link) {
      size_t at = node->LowerBound("CurrentControlSet");
      if (index == at) {
        *name = "CurrentControlSet";
        if (last_write) *last_write = link->last_write;
        return win::ERROR_SUCCESS;
      }
      if (index > at) --index;
    }
    if (index >= node->children.size()) return win::ERROR_NO_MORE_ITEMS;
    const RegNode& child = *node->children[index];
    *name = child.name;
    if (last_write) *last_write = child.last_write;
    return win::ERROR_SUCCESS;
  }

  // Values are listed in the order the node stores them. An index past the end gives
  // ERROR_NO_MORE_ITEMS.
  Error EnumValue(Ctx ctx, uint32_t index, std::string* name, RegValue* value) override {
    std::unique_lock<std::mutex> lock;
    RegNode* node = nullptr;
    Error e = EnterNode(ctx, &lock, win::KEY_QUERY_VALUE, &node);
    if (e != win::ERROR_SUCCESS) return e;
    if (index >= node->values.size()) return win::ERROR_NO_MORE_ITEMS;
    *name = node->values[index].first;
    if (value) *value = node->values[index].second;
    return win::ERROR_SUCCESS;
  }

  Error QueryInfo(Ctx ctx, RegKeyInfo* info) override {
    std::unique_lock<std::mutex> lock;
    RegNode* node = nullptr;
    Error e = EnterNode(ctx, &lock, win::KEY_QUERY_VALUE, &node);
    if (e != win::ERROR_SUCCESS) return e;
    // Counts the CurrentControlSet link too, so the subkey count matches what EnumKey lists.
    info->subkeys = static_cast<uint32_t>(node->children.size() + (CurrentControlSetLink(node) ? 1 : 0));
    info->values = static_cast<uint32_t>(node->values.size());
    info->last_write = node->last_write;
    return win::ERROR_SUCCESS;
  }

  Error QueryValue(Ctx ctx, std::string_view name, RegValue* value) override {
    std::unique_lock<std::mutex> lock;
    RegNode* node = nullptr;
    Error e = EnterNode(ctx, &lock, win::KEY_QUERY_VALUE, &node);
    if (e != win::ERROR_SUCCESS) return e;
    RegValue* v = node->FindValue(name);
    if (!v) return win::ERROR_FILE_NOT_FOUND;
    *value = *v;
    return win::ERROR_SUCCESS;
  }

  Error SetValue(Ctx ctx, std::string_view name, const RegValue& value) override {
    std::unique_lock<std::mutex> lock;
    RegNode* node = nullptr;
    Error e = EnterNode(ctx, &lock, win::KEY_SET_VALUE, &node);
    if (e != win::ERROR_SUCCESS) return e;
    // A root handle has no top-level hive to mark dirty, so values on the roots themselves are
    // refused.
    if (path_.empty()) return win::ERROR_ACCESS_DENIED;
    // Line breaks in names cannot be kept in the .reg text of the lab.
    if (name.size() > 16383 || name.find_first_of("\r\n") != std::string_view::npos) {
      return win::ERROR_INVALID_PARAMETER;
    }
    node->SetValue(name, value);
    node->last_write = NowFileTime();
    // Marks the hive that holds this key, found by the first name in the path, so Flush writes the
    // change.
    Reg().MarkDirty(Reg().Find(root_, {path_[0]}));
    return win::ERROR_SUCCESS;
  }

  Error DeleteValue(Ctx ctx, std::string_view name) override {
    std::unique_lock<std::mutex> lock;
    RegNode* node = nullptr;
    Error e = EnterNode(ctx, &lock, win::KEY_SET_VALUE, &node);
    if (e != win::ERROR_SUCCESS) return e;
    if (!node->RemoveValue(name)) return win::ERROR_FILE_NOT_FOUND;
    node->last_write = NowFileTime();
    Reg().MarkDirty(Reg().Find(root_, {path_[0]}));
    return win::ERROR_SUCCESS;
  }

  Error DeleteKey(Ctx ctx, std::string_view subkey, uint32_t view_flags) override {
    std::unique_lock<std::mutex> lock;
    Error e = Enter(ctx, &lock);
    if (e != win::ERROR_SUCCESS) return e;
    // Only the WOW64 view bits of view_flags reach Full, so they alone choose the view.
    std::vector<std::string> full = Full(subkey, view_flags & win::KEY_WOW64_RES);
    RegNode* node = Reg().Find(root_, full);
    if (!node) return win::ERROR_FILE_NOT_FOUND;
    // Hive roots cannot be deleted, nor keys that still have subkeys.
    if (full.size() <= 1 || !node->children.empty()) return win::ERROR_ACCESS_DENIED;
    // The parent exists, since its child was just found under it.
    std::vector<std::string> parent_path(full.begin(), full.end() - 1);
    RegNode* parent = Reg().Find(root_, parent_path);
    parent->RemoveChild(full.back());
    parent->last_write = NowFileTime();
    // A new generation makes every other handle's cached node pointer stale. A handle on the
    // deleted key then gets ERROR_KEY_DELETED from EnterNode.
    Reg().BumpGeneration();
    Reg().MarkDirty(Reg().Find(root_, {full[0]}));
    return win::ERROR_SUCCESS;
  }

  Error LoadKey(Ctx ctx, std::string_view subkey, std::string_view hive_file) override {
    std::unique_lock<std::mutex> lock;
    Error e = Enter(ctx, &lock);
    if (e != win::ERROR_SUCCESS) return e;
    // Hives load only through the HKU root handle and only as a direct child, so a subkey that
    // holds a backslash is refused.
    if (!path_.empty() || root_ != RegRoot::kUsers) return win::ERROR_INVALID_PARAMETER;
    if (subkey.empty() || subkey.find('\\') != std::string_view::npos) {
      return win::ERROR_INVALID_PARAMETER;
    }
    if (Reg().Root(root_)->FindChild(subkey)) return win::ERROR_ALREADY_EXISTS;
    std::optional<std::string> key = LocalPathKey(hive_file);
    if (!key) return win::ERROR_INVALID_NAME;
    fs::path real;
    e = ResolveKeyPath(*host_, *key, &real);
    if (e == win::ERROR_INVALID_NAME) {
      // A link in the way: the hive is damage to report, not a missing file.
      host_->hive_error = host_->label + "/C/" + std::string(hive_file.substr(std::min<size_t>(3, hive_file.size()))) +
                          ": the path holds a symbolic link (the lab never follows one)";
    }
    if (e != win::ERROR_SUCCESS) return e;
    // A file already in use as a hive cannot be loaded again. That covers a logged-on user's
    // NTUSER.DAT, a hive earlier loaded by LoadKey, and a file a simulated process holds.
    for (const auto& u : host_->users) {
      auto profile = LocalPathKey(u.profile);
      if (u.logged_on && profile && *profile + "\\NTUSER.DAT" == *key) return win::ERROR_SHARING_VIOLATION;
    }
    for (const auto& [name, file] : host_->loaded_hive_files) {
      if (file == *key) return win::ERROR_SHARING_VIOLATION;
    }
    for (const auto& p : host_->processes) {
      for (const auto& h : p.holds) {
        if (h.key == *key) return win::ERROR_SHARING_VIOLATION;
      }
    }
    std::error_code ec;
    // The label is the path relative to the lab folder and is used in hive error messages.
    std::string label = PathToUtf8(fs::relative(real, state_->folder, ec));
    if (std::filesystem::is_directory(real, ec)) return win::ERROR_ACCESS_DENIED;
    Status s = Reg().MountUserHive(subkey, real, label);
    if (!s) {
      // The mount error is kept in hive_error, where HostError reports it, while the caller gets
      // only ERROR_BADDB.
      host_->hive_error = s.message();
      return win::ERROR_BADDB;
    }
    host_->loaded_hive_files[UpcaseName(subkey)] = *key;
    return win::ERROR_SUCCESS;
  }

  // Only hives mounted through LoadKey can be unloaded. The unload is refused while any handle
  // under that hive is open. This root handle has an empty path, so it does not count.
  Error UnLoadKey(Ctx ctx, std::string_view subkey) override {
    std::unique_lock<std::mutex> lock;
    Error e = Enter(ctx, &lock);
    if (e != win::ERROR_SUCCESS) return e;
    if (!path_.empty() || root_ != RegRoot::kUsers) return win::ERROR_INVALID_PARAMETER;
    auto loaded = host_->loaded_hive_files.find(UpcaseName(subkey));
    if (loaded == host_->loaded_hive_files.end()) {
      // A logged-on user's hive is in use; anything else is not a hive.
      return Reg().UserHiveOf(subkey) ? win::ERROR_ACCESS_DENIED : win::ERROR_INVALID_PARAMETER;
    }
    auto open = host_->open_keys.find("U|" + UpcaseName(subkey));
    if (open != host_->open_keys.end() && open->second > 0) return win::ERROR_ACCESS_DENIED;
    Status s = Reg().UnmountUserHive(subkey);
    // When the unmount fails, the mapping stays, so the hive still counts as loaded.
    if (!s) return win::ERROR_CANTWRITE;
    host_->loaded_hive_files.erase(loaded);
    return win::ERROR_SUCCESS;
  }

 private:
  // Valid only after Enter has returned success, which proves the registry is present.
  HostRegistry& Reg() { return *host_->registry; }

  // Locks the host for a registry call. When the host's registry could not be loaded, this
  // releases the lock and reports ERROR_BADDB.
  Error Enter(Ctx ctx, std::unique_lock<std::mutex>* lock) {
    Error e = state_->Enter(*host_, ctx, Channel::kRegistry, lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    if (!host_->registry) {
      lock->unlock();
      return win::ERROR_BADDB;
    }
    return win::ERROR_SUCCESS;
  }

  // Checks that this handle holds every bit of `right`, then returns the key's node. The node
  // pointer is cached until the registry generation changes. After a change the path is looked up
  // again, and a key that no longer exists gives ERROR_KEY_DELETED.
  Error EnterNode(Ctx ctx, std::unique_lock<std::mutex>* lock, uint32_t right, RegNode** node) {
    Error e = Enter(ctx, lock);
    if (e != win::ERROR_SUCCESS) return e;
    if ((access_ & right) != right) return win::ERROR_ACCESS_DENIED;
    if (cached_ && generation_ == Reg().generation()) {
      *node = cached_;
      return win::ERROR_SUCCESS;
    }
    cached_ = Reg().Find(root_, path_);
    generation_ = Reg().generation();
    if (!cached_) return win::ERROR_KEY_DELETED;
    *node = cached_;
    return win::ERROR_SUCCESS;
  }

  // The control set HKLM\SYSTEM\CurrentControlSet stands for, when `node`
  // is HKLM\SYSTEM.
  const RegNode* CurrentControlSetLink(RegNode* node) {
    if (root_ != RegRoot::kLocalMachine || path_.size() != 1 || !NamesEqual(path_[0], "SYSTEM")) {
      return nullptr;
    }
    char buf[32];
    // current_control_set 1 formats as "ControlSet001". If no child has that name, no link is
    // listed.
    std::snprintf(buf, sizeof buf, "ControlSet%03d", host_->current_control_set);
    return node->FindChild(buf);
  }

  // Appends the subkey's parts to this key's path. On a 64-bit host, the 32-bit view is used when
  // KEY_WOW64_32KEY is set. Otherwise it follows Options::caller_is_32bit, unless KEY_WOW64_64KEY
  // is set. A 32-bit host always uses its only view. ApplyRegistryAliases then rewrites the path
  // for that view and the current control set.
  std::vector<std::string> Full(std::string_view subkey, uint32_t access) const {
    std::vector<std::string> full = path_;
    for (auto& c : SplitKeyPath(subkey)) full.push_back(std::move(c));
    bool view32 = false;
    if (host_->is64) {
      if (access & win::KEY_WOW64_32KEY) view32 = true;
      else if (!(access & win::KEY_WOW64_64KEY)) view32 = state_->options.caller_is_32bit;
    }
    ApplyRegistryAliases(root_, &full, view32, host_->current_control_set);
    return full;
  }

  std::shared_ptr<LabState> state_;
  std::shared_ptr<LabHost> host_;
  RegRoot root_;
  std::vector<std::string> path_;
  uint32_t access_;
  std::string top_;
  RegNode* cached_ = nullptr;
  uint64_t generation_ = 0;
};

}  // namespace

Error LabPlatform::ConnectRegistry(Ctx ctx, std::string_view machine, RegRoot root,
                                   RegKeyPtr* out) {
  // Leading backslashes are stripped, so "\\\\PC1" becomes "PC1".
  std::string name(machine);
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  const bool local = name.empty() || NamesEqual(name, state_->local_name);
  // HKEY_CURRENT_USER exists only on the local computer.
  if (root == RegRoot::kCurrentUser && !local) return win::ERROR_INVALID_HANDLE;
  std::shared_ptr<LabHost> host = state_->FindHost(local ? state_->local_host : name);
  // A missing local host is a missing file, while an unknown remote name is a bad network path.
  if (!host) return local ? win::ERROR_FILE_NOT_FOUND : win::ERROR_BAD_NETPATH;
  std::unique_lock<std::mutex> lock;
  Error e = state_->Enter(*host, ctx, Channel::kRegistry, &lock, local);
  if (e != win::ERROR_SUCCESS) return e;
  // Loads the host's hives if they are not in memory yet. Its error goes back to the caller.
  e = state_->EnsureRegistry(*host);
  if (e != win::ERROR_SUCCESS) return e;
  // A remote host answers only while its remote registry service runs.
  if (!local && !state_->RemoteRegistryRunning(*host)) return win::ERROR_BAD_NETPATH;
  std::vector<std::string> path;
  RegRoot actual = root;
  if (root == RegRoot::kCurrentUser) {
    actual = RegRoot::kUsers;
    // HKCU becomes HKU under the SID of the first logged-on user in the host's list. With no user
    // logged on, it gives ERROR_FILE_NOT_FOUND.
    auto user = std::find_if(host->users.begin(), host->users.end(),
                             [](const LabUser& u) { return u.logged_on; });
    if (user == host->users.end()) return win::ERROR_FILE_NOT_FOUND;
    path.push_back(user->sid);
  }
  auto made = std::make_unique<LabKey>(state_, host, actual, std::move(path), win::MAXIMUM_ALLOWED);
  // The caller's previous handle may close in the assignment: unlock first.
  lock.unlock();
  *out = std::move(made);
  return win::ERROR_SUCCESS;
}

}  // namespace quorvane::platform::lab
