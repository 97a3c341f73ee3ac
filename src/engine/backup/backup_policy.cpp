/*
 * Guards changes to remote hosts by saving what each change will remove or alter before allowing
 * it. Each host, keyed by its name without leading backslashes and case-folded, has a Host record
 * with its own mutex. The first change that needs saving opens a HostBackupWriter in the run
 * folder created by Begin. Save dispatches on the change kind to read the current file, key tree,
 * value or service configuration through the inner platform and hand it to that writer. A failure
 * stores a message and refuses this and every later change for the host. EndHost closes a host's
 * writer and reports its failure, and FinishAll closes the rest.
 */
#include "engine/backup/backup_policy.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win_types.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane::backup {

namespace {

using platform::Ctx;

// Strips leading backslashes and folds case, so "\\\\PC1" and "pc1" map to one Host.
std::string MachineId(std::string_view machine) {
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  return FoldCase(machine);
}

std::string Upper(std::string_view s) { return platform::UpcaseName(s); }

// For example, 5 becomes "error 5".
std::string ErrorText(win::Error e) { return "error " + std::to_string(e); }

// What the gate hands over without a context (never from the run itself).
const platform::CallContext& NoContext() {
  // Default-constructed context, used when a change carries none.
  static const platform::CallContext ctx;
  return ctx;
}

// Accepts only the two hive names, matched without case. "HKEY_USERS\\S-1\\Software" gives kUsers
// with rest "S-1\\Software", and "HKEY_LOCAL_MACHINE" alone gives an empty rest. "HKEY_USERSX" is
// rejected because the character after the name is not a backslash.
bool SplitKey(const std::string& path, platform::RegRoot* root, std::string* rest) {
  auto take = [&](std::string_view name, platform::RegRoot r) {
    if (!StartsWithNoCase(path, name)) return false;
    if (path.size() == name.size()) {
      *rest = "";
    } else if (path[name.size()] == '\\') {
      *rest = path.substr(name.size() + 1);
    } else {
      return false;
    }
    *root = r;
    return true;
  };
  return take("HKEY_LOCAL_MACHINE", platform::RegRoot::kLocalMachine) ||
         take("HKEY_USERS", platform::RegRoot::kUsers);
}

// Connects to the hive on the machine and hands it out as is for an empty rest; otherwise it opens
// the subkey read-only in the 64-bit view. A path under any other root yields
// ERROR_INVALID_PARAMETER.
win::Error OpenStoredKey(platform::IPlatform& p, Ctx ctx, std::string_view machine, const std::string& path,
                         platform::RegKeyPtr* out) {
  platform::RegRoot root;
  std::string rest;
  if (!SplitKey(path, &root, &rest)) return win::ERROR_INVALID_PARAMETER;
  platform::RegKeyPtr hive;
  if (win::Error e = p.Registry().ConnectRegistry(ctx, machine, root, &hive); e != win::ERROR_SUCCESS) return e;
  if (rest.empty()) {
    *out = std::move(hive);
    return win::ERROR_SUCCESS;
  }
  return hive->OpenKey(ctx, rest, win::KEY_READ | win::KEY_WOW64_64KEY, out);
}

constexpr int kMaxKeyDepth = 512;  // as deep as Windows lets keys go
constexpr uint64_t kRoomForNextItem = 4096;

// Emits the key's block with all its values first, then recurses into each subkey, so parents
// precede children and every block carries its full path. Subkey names are collected before any is
// opened. Any error other than end-of-list aborts the read, leaving the blocks already pushed in
// `out`.
win::Error ReadTree(platform::RegistryKey& key, Ctx ctx, const std::string& path, int depth,
                    std::vector<RegKeyBlock>* out) {
  // Depth starts at 0, so levels 0 to 512 are read and anything deeper fails.
  if (depth > kMaxKeyDepth) return win::ERROR_INVALID_PARAMETER;
  RegKeyBlock block{path, {}};
  for (uint32_t i = 0;; ++i) {
    RegFileValue v;
    win::Error e = key.EnumValue(ctx, i, &v.name, &v.value);
    if (e == win::ERROR_NO_MORE_ITEMS) break;
    if (e != win::ERROR_SUCCESS) return e;
    block.values.push_back(std::move(v));
  }
  out->push_back(std::move(block));
  std::vector<std::string> subkeys;
  for (uint32_t i = 0;; ++i) {
    std::string name;
    win::Error e = key.EnumKey(ctx, i, &name, nullptr);
    if (e == win::ERROR_NO_MORE_ITEMS) break;
    if (e != win::ERROR_SUCCESS) return e;
    subkeys.push_back(std::move(name));
  }
  for (const std::string& name : subkeys) {
    platform::RegKeyPtr child;
    win::Error e = key.OpenKey(ctx, name, win::KEY_READ | win::KEY_WOW64_64KEY, &child);
    if (e == win::ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile
    if (e != win::ERROR_SUCCESS) return e;
    if (e = ReadTree(*child, ctx, path + "\\" + name, depth + 1, out); e != win::ERROR_SUCCESS) return e;
  }
  return win::ERROR_SUCCESS;
}

// Lets the writer pull a file's bytes from a platform handle, turning a platform error into a
// failed Status.
class HandleSource final : public ByteSource {
 public:
  HandleSource(platform::FileHandle& file, Ctx ctx) : file_(file), ctx_(ctx) {}
  Status Read(void* buffer, uint32_t size, uint32_t* read) override {
    win::Error e = file_.Read(ctx_, buffer, size, read);
    if (e != win::ERROR_SUCCESS) return Status::Error(ErrorText(e));
    return Status::Ok();
  }

 private:
  platform::FileHandle& file_;
  Ctx ctx_;
};

// "C:\x" on the host as a path over its administrative share.
std::string SharePathOf(std::string_view machine, const std::string& local) {
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  // "\\\\PC1" with "C:\\Windows\\x.dll" gives "\\\\PC1\\C$\\Windows\\x.dll"; a path without a
  // drive letter is returned unchanged.
  if (local.size() >= 2 && local[1] == ':') {
    return "\\\\" + std::string(machine) + "\\" + local.substr(0, 1) + "$" + local.substr(2);
  }
  return local;
}

// Formats SYSTEM\\Select's "Current" as three digits, so 2 gives "ControlSet002". A missing key, a
// missing value or a non-DWORD value falls back to "ControlSet001".
std::string ControlSetOf(platform::IPlatform& p, Ctx ctx, std::string_view machine) {
  platform::RegKeyPtr select;
  platform::RegValue current;
  if (OpenStoredKey(p, ctx, machine, "HKEY_LOCAL_MACHINE\\SYSTEM\\Select", &select) == win::ERROR_SUCCESS &&
      select->QueryValue(ctx, "Current", &current) == win::ERROR_SUCCESS && current.AsDword()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "ControlSet%03u", *current.AsDword());
    return buf;
  }
  return "ControlSet001";
}

}  // namespace

platform::Error ReadKeyTree(platform::IPlatform& platform, platform::Ctx ctx, std::string_view machine,
                            const std::string& path, std::vector<RegKeyBlock>* out) {
  // Cleared first, so a failure to open the key leaves `out` empty.
  out->clear();
  platform::RegKeyPtr key;
  if (win::Error e = OpenStoredKey(platform, ctx, machine, path, &key); e != win::ERROR_SUCCESS) return e;
  return ReadTree(*key, ctx, path, 0, out);
}

BackupPolicy::BackupPolicy(platform::IPlatform& inner, std::filesystem::path backup_folder,
                           uint64_t host_cap_bytes)
    : inner_(inner), backup_folder_(std::move(backup_folder)), cap_(host_cap_bytes) {}

BackupPolicy::~BackupPolicy() { FinishAll(); }

// The result is kept, so when Begin fails every host's first change fails and is refused.
Status BackupPolicy::Begin(std::chrono::system_clock::time_point now) {
  begun_ = CreateRunFolder(backup_folder_, now, &run_);
  return begun_;
}

// Creates the record on first use and returns it shared, so callers keep it after releasing the
// map lock.
std::shared_ptr<BackupPolicy::Host> BackupPolicy::HostOf(std::string_view machine) {
  std::lock_guard lock(mutex_);
  auto& slot = hosts_[MachineId(machine)];
  if (!slot) slot = std::make_shared<Host>();
  return slot;
}

IRemovalPolicy::Decision BackupPolicy::Before(const HostChange& change) {
  std::shared_ptr<Host> host = HostOf(change.machine);
  std::lock_guard lock(host->mutex);
  // Once a host has failed, every later change to it is refused.
  if (!host->failure.empty()) return Decision::kRefuse;
  const bool creates = change.kind == HostChangeKind::kFolderCreated ||
                       (change.kind == HostChangeKind::kKey && change.detail == "created");
  // After EndHost only service changes and creations pass, and they pass unsaved. Anything else is
  // refused.
  if (host->ended) {
    // Putting the host's services back after its body is no removal.
    if (change.kind == HostChangeKind::kServiceChange || creates) return Decision::kCarryOut;
    return Decision::kRefuse;
  }
  Status s = begun_;
  // The writer is opened lazily, on the host's first change that reaches here.
  if (s && !host->writer) {
    // Calls name the host with or without leading backslashes; the manifest names it plainly.
    std::string_view plain = change.machine;
    while (!plain.empty() && plain.front() == '\\') plain.remove_prefix(1);
    s = HostBackupWriter::Create(run_.folder, run_.name, std::string(plain), cap_, &host->writer);
    if (s) host->folder = PathToUtf8(host->writer->folder());
  }
  if (s) s = Save(*host, change);
  if (!s) {
    std::string item = change.item;
    if (!change.value_name.empty()) item += " (" + change.value_name + ")";
    // Upper-cases the error text, and the suffix says whether an earlier change already went
    // ahead. For example, a value read failing on an untouched host ends in "- HOST NOT CHANGED".
    host->failure = "FAILED TO BACK UP " + item + " - " + Upper(s.message()) +
                    (host->changed ? " - NO FURTHER CHANGES MADE" : " - HOST NOT CHANGED");
    return Decision::kRefuse;
  }
  host->changed = true;
  return Decision::kCarryOut;
}

Status BackupPolicy::Save(Host& host, const HostChange& change) {
  switch (change.kind) {
    case HostChangeKind::kFile: return SaveFile(host, change, "");
    case HostChangeKind::kAtRestart: return SaveFile(host, change, "at restart");
    case HostChangeKind::kFolder: return SaveFile(host, change, "");
    case HostChangeKind::kKey:
      // A key the change creates has nothing prior to save.
      if (change.detail == "created") return Status::Ok();
      return SaveKey(host, change);
    case HostChangeKind::kValue: return SaveValue(host, change);
    case HostChangeKind::kValueWritten: return SaveValueWritten(host, change);
    case HostChangeKind::kService: return SaveService(host, change);
    case HostChangeKind::kServiceChange: return SaveServiceChange(host, change);
    case HostChangeKind::kAttributes: {
      // The attributes the file had before its read-only flag is cleared
      // for its removal.
      const platform::CallContext& ctx = change.ctx ? *change.ctx : NoContext();
      uint32_t attributes = 0;
      win::Error e = inner_.Files().GetAttributes(ctx, change.item, &attributes);
      if (e != win::ERROR_SUCCESS) return Status::Error("cannot read the attributes (" + ErrorText(e) + ")");
      // Kept under the folded path, so SaveFile records these attributes instead of the ones left
      // after the read-only flag is cleared.
      host.attributes_before.emplace(FoldCase(change.item), attributes);
      // Asks the writer whether 4096 more bytes fit under the host's cap.
      return host.writer->CheckRoom(kRoomForNextItem);
    }
    case HostChangeKind::kProcess:
    case HostChangeKind::kFolderCreated:
      // Nothing to save, but a host whose backup has no room left for what
      // follows is not changed at all.
      return host.writer->CheckRoom(kRoomForNextItem);
  }
  return Status::Error("a change of an unknown kind");
}

Status BackupPolicy::SaveFile(Host& host, const HostChange& change, const std::string& detail) {
  const platform::CallContext& ctx = change.ctx ? *change.ctx : NoContext();
  // An at-restart item is a local path on the host, so it is read over the host's administrative
  // share.
  const std::string path =
      change.kind == HostChangeKind::kAtRestart ? SharePathOf(change.machine, change.item) : change.item;
  platform::FindData data;
  platform::FindHandlePtr find;
  win::Error e = inner_.Files().FindFirst(ctx, path, &data, &find);
  if (e == win::ERROR_FILE_NOT_FOUND || e == win::ERROR_PATH_NOT_FOUND) {
    // Nothing there: its removal removes nothing either.
    if (change.kind == HostChangeKind::kAtRestart) return Status::Ok();
  }
  if (e != win::ERROR_SUCCESS) return Status::Error("cannot read " + path + " (" + ErrorText(e) + ")");
  // Only the first match's data is used, so the search handle is closed at once.
  find.reset();
  uint32_t attributes = data.attributes;
  if (auto it = host.attributes_before.find(FoldCase(path)); it != host.attributes_before.end()) {
    attributes = it->second;
  }
  // A folder is recorded by its attributes alone; a kFolder change that finds a file fails below.
  if (data.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
    return host.writer->AddFolder(path, attributes, detail);
  }
  if (change.kind == HostChangeKind::kFolder) return Status::Error(path + " is not a folder");
  platform::FileHandlePtr file;
  // The share flags let the read succeed while others hold the file open for writing or deletion.
  e = inner_.Files().OpenFile(ctx, path, win::GENERIC_READ,
                              win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                              win::OPEN_EXISTING, &file);
  if (e != win::ERROR_SUCCESS) return Status::Error("cannot open " + path + " (" + ErrorText(e) + ")");
  uint64_t size = data.size;
  // The open handle's size is preferred, with the search data's size as the fallback.
  if (file->GetSize(ctx, &size) != win::ERROR_SUCCESS) size = data.size;
  FileToSave save;
  save.path = path;
  save.size = size;
  save.last_write = data.last_write_time;
  save.creation = data.creation_time;
  save.attributes = attributes;
  save.detail = detail;
  HandleSource source(*file, ctx);
  return host.writer->AddFile(save, source);
}

Status BackupPolicy::SaveKey(Host& host, const HostChange& change) {
  const platform::CallContext& ctx = change.ctx ? *change.ctx : NoContext();
  std::vector<RegKeyBlock> blocks;
  win::Error e = ReadKeyTree(inner_, ctx, change.machine, change.item, &blocks);
  // A missing key means its removal removes nothing.
  if (e == win::ERROR_FILE_NOT_FOUND) return Status::Ok();  // nothing to remove
  if (e != win::ERROR_SUCCESS) return Status::Error("cannot read the key (" + ErrorText(e) + ")");
  return host.writer->AddKey(change.item, blocks);
}

Status BackupPolicy::SaveValue(Host& host, const HostChange& change) {
  const platform::CallContext& ctx = change.ctx ? *change.ctx : NoContext();
  platform::RegKeyPtr key;
  platform::RegValue value;
  win::Error e = OpenStoredKey(inner_, ctx, change.machine, change.item, &key);
  if (e == win::ERROR_SUCCESS) e = key->QueryValue(ctx, change.value_name, &value);
  // A missing key or a missing value both count as nothing to save.
  if (e == win::ERROR_FILE_NOT_FOUND) return Status::Ok();
  if (e != win::ERROR_SUCCESS) return Status::Error("cannot read the value (" + ErrorText(e) + ")");
  return host.writer->AddValue(change.item, change.value_name, value);
}

Status BackupPolicy::SaveValueWritten(Host& host, const HostChange& change) {
  // Saves the prior value, or none when key or value is absent, together with the value about to
  // be written.
  if (!change.written) return Status::Error("the value to be written is not known");
  const platform::CallContext& ctx = change.ctx ? *change.ctx : NoContext();
  platform::RegKeyPtr key;
  platform::RegValue value;
  std::optional<platform::RegValue> before;
  win::Error e = OpenStoredKey(inner_, ctx, change.machine, change.item, &key);
  if (e == win::ERROR_SUCCESS) e = key->QueryValue(ctx, change.value_name, &value);
  if (e == win::ERROR_SUCCESS) {
    before = std::move(value);
  } else if (e != win::ERROR_FILE_NOT_FOUND) {
    return Status::Error("cannot read the value (" + ErrorText(e) + ")");
  }
  return host.writer->AddValueWritten(change.item, change.value_name, before, *change.written);
}

Status BackupPolicy::SaveService(Host& host, const HostChange& change) {
  const platform::CallContext& ctx = change.ctx ? *change.ctx : NoContext();
  platform::ServiceManagerPtr manager;
  platform::ServiceHandlePtr service;
  platform::ServiceConfig config;
  // Saves the service's configuration and its registry key under the host's current control set.
  win::Error e = inner_.Services().OpenManager(ctx, change.machine, win::SC_MANAGER_CONNECT, &manager);
  if (e == win::ERROR_SUCCESS) e = manager->Open(ctx, change.item, win::SERVICE_QUERY_CONFIG, &service);
  if (e == win::ERROR_SUCCESS) e = service->QueryConfig(ctx, &config);
  if (e != win::ERROR_SUCCESS) {
    return Status::Error("cannot read the service's configuration (" + ErrorText(e) + ")");
  }
  ServiceConfiguration saved;
  saved.name = change.item;
  saved.service_type = config.service_type;
  saved.start_type = config.start_type;
  saved.error_control = config.error_control;
  saved.binary_path = config.binary_path;
  saved.load_order_group = config.load_order_group;
  saved.dependencies = config.dependencies;
  saved.account = config.start_name;
  saved.display_name = config.display_name;
  saved.key = "HKEY_LOCAL_MACHINE\\SYSTEM\\" + ControlSetOf(inner_, ctx, change.machine) + "\\Services\\" +
              change.item;
  std::vector<RegKeyBlock> blocks;
  e = ReadKeyTree(inner_, ctx, change.machine, saved.key, &blocks);
  // A missing service key is tolerated; blocks then stays empty.
  if (e != win::ERROR_SUCCESS && e != win::ERROR_FILE_NOT_FOUND) {
    return Status::Error("cannot read the service's key (" + ErrorText(e) + ")");
  }
  // A key the run removed before the service is in this backup already.
  const RegKeyBlock* key = blocks.empty() ? host.writer->SavedKey(saved.key) : &blocks.front();
  if (key) {
    for (const RegFileValue& v : key->values) {
      // If several values match "Description", the last one wins.
      if (EqualsNoCase(v.name, "Description")) saved.description = v.value.AsString().value_or("");
    }
  }
  return host.writer->AddService(saved, blocks);
}

Status BackupPolicy::SaveServiceChange(Host& host, const HostChange& change) {
  const platform::CallContext& ctx = change.ctx ? *change.ctx : NoContext();
  platform::ServiceManagerPtr manager;
  platform::ServiceHandlePtr service;
  platform::ServiceConfig config;
  platform::ServiceStatus status;
  std::optional<uint32_t> start_before, state_before, start_after;
  win::Error e = inner_.Services().OpenManager(ctx, change.machine, win::SC_MANAGER_CONNECT, &manager);
  if (e == win::ERROR_SUCCESS)
    e = manager->Open(ctx, change.item, win::SERVICE_QUERY_CONFIG | win::SERVICE_QUERY_STATUS, &service);
  if (e != win::ERROR_SUCCESS) return Status::Error("cannot open the service (" + ErrorText(e) + ")");
  // A failed query leaves the prior start type or state unset rather than failing the save.
  if (service->QueryConfig(ctx, &config) == win::ERROR_SUCCESS) start_before = config.start_type;
  if (service->QueryStatus(ctx, &status) == win::ERROR_SUCCESS) state_before = status.current_state;
  constexpr std::string_view kStartType = "start type ";
  // "start type 4" gives 4. Other details leave start_after unset, and non-digits after the prefix
  // parse as 0.
  if (change.detail.starts_with(kStartType)) {
    start_after = static_cast<uint32_t>(std::strtoul(change.detail.c_str() + kStartType.size(), nullptr, 10));
  }
  return host.writer->AddServiceChange(change.item, change.detail, start_before, start_after, state_before);
}

// Marks the host ended, closes its writer with the failure text, and returns that text. It returns
// nullopt when the host had no failure.
std::optional<std::string> BackupPolicy::EndHost(std::string_view machine) {
  std::shared_ptr<Host> host = HostOf(machine);
  std::lock_guard lock(host->mutex);
  host->ended = true;
  if (host->writer) {
    Status s = host->writer->Finish(host->failure);
    host->writer.reset();
    if (!s && host->failure.empty()) {
      // Everything was saved before its change; only the closing failed.
      host->failure = "FAILED TO COMPLETE THE BACKUP - " + Upper(s.message());
    }
  }
  if (host->failure.empty()) return std::nullopt;
  return host->failure;
}

void BackupPolicy::FinishAll() {
  // The map is copied under mutex_, so each host lock is taken without also holding the map lock.
  // Closing statuses are ignored here.
  std::map<std::string, std::shared_ptr<Host>> hosts;
  {
    std::lock_guard lock(mutex_);
    hosts = hosts_;
  }
  for (auto& [id, host] : hosts) {
    std::lock_guard lock(host->mutex);
    if (host->writer) {
      host->writer->Finish(host->failure);
      host->writer.reset();
    }
    host->ended = true;
  }
}

std::string BackupPolicy::HostFolder(std::string_view machine) const {
  // Returns an empty string for a host never seen; otherwise it returns the stored folder, which
  // is set only once a writer has been created.
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(MachineId(machine));
  if (it == hosts_.end()) return "";
  std::lock_guard host_lock(it->second->mutex);
  return it->second->folder;
}

}  // namespace quorvane::backup
