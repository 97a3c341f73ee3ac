// Files of lab hosts: the folder hosts/NAME/C stands for the share
// "\\NAME\C$". Names match without regard to case, attributes Linux lacks come
// from attributes.json, and nothing outside the folder is ever reached.
#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/lab/lab_internal.h"
#include "support/file_util.h"

namespace quorvane::platform::lab {
namespace fs = std::filesystem;

namespace {

// Only the part before the first dot counts, upper-cased and with trailing blanks cut: "con .log"
// gives "CON" and is a device name, while "CONSOLE" matches none.
bool IsDeviceName(std::string_view comp) {
  std::string base = UpcaseName(comp.substr(0, comp.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  // COM and LPT are reserved only with a single digit from 1 to 9: "LPT1" is a device, but "COM0"
  // and "COM10" (five characters) are not.
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      base[3] >= '1' && base[3] <= '9') {
    return true;
  }
  return false;
}

// A parsed share path. Components are the trimmed names that ParseSharePath keeps, in the given
// case, with "." parts dropped; an empty list means the share root itself.
struct SharePath {
  std::shared_ptr<LabHost> host;
  std::vector<std::string> comps;  // below the share root, as given
  bool wildcard = false;           // the last component holds * or ?
};

// Splits and checks "\\HOST\C$\...". Anything that could leave the share
// (.., a drive letter, a stream, a device) is an invalid name.
Error ParseSharePath(LabState& state, std::string_view raw, bool allow_wildcard, SharePath* out) {
  // Forward slashes become backslashes first, so "//HOST/C$/a" parses the same as "\\HOST\C$\a".
  std::string path(raw);
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.size() < 3 || path[0] != '\\' || path[1] != '\\') return win::ERROR_INVALID_NAME;
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
    return win::ERROR_INVALID_NAME;  // the \\?\ and \\.\ forms
  }
  // The host name is the first part and the share is the second; every later part is a component
  // below the share root.
  std::vector<std::string> parts = SplitKeyPath(std::string_view(path).substr(2));
  if (parts.empty()) return win::ERROR_INVALID_NAME;
  const std::string& host_name = parts[0];
  // A host name holding a colon, wildcard or quote character cannot name a lab host, so it is
  // refused before any lookup.
  if (host_name.find_first_of(":*?\"<>|") != std::string::npos) return win::ERROR_INVALID_NAME;
  out->host = state.FindHost(host_name);
  // An unknown host and a path with no share part both give ERROR_BAD_NETPATH; any share other
  // than C$ gives ERROR_BAD_NET_NAME.
  if (!out->host) return win::ERROR_BAD_NETPATH;
  if (parts.size() < 2) return win::ERROR_BAD_NETPATH;
  if (!NamesEqual(parts[1], "C$")) return win::ERROR_BAD_NET_NAME;
  // Worked case: "\\H\C$\a\.\b" gives the components {a, b}, while "\\H\C$\a\..\b" is refused
  // outright and is never resolved upward.
  for (size_t i = 2; i < parts.size(); ++i) {
    std::string comp = parts[i];
    if (comp == ".") continue;
    if (comp == "..") return win::ERROR_INVALID_NAME;
    // Windows drops trailing dots and blanks of a name.
    while (!comp.empty() && (comp.back() == '.' || comp.back() == ' ')) comp.pop_back();
    // A part made only of dots and blanks, other than "." and "..", trims to nothing and is an
    // invalid name, as "..." or ". " would be.
    if (comp.empty()) return win::ERROR_INVALID_NAME;
    const bool last = i + 1 == parts.size();
    for (unsigned char c : comp) {
      if (c < 0x20 || c == ':' || c == '"' || c == '<' || c == '>' || c == '|') {
        return win::ERROR_INVALID_NAME;
      }
      // Wildcards are accepted only in the last component and only when the caller allows them;
      // `wildcard` then tells FindFirst to match the folder's entries.
      if (c == '*' || c == '?') {
        if (!(allow_wildcard && last)) return win::ERROR_INVALID_NAME;
        out->wildcard = true;
      }
    }
    // The device check runs on the trimmed name, so "NUL." and "aux " are refused like "NUL" and
    // "AUX".
    if (IsDeviceName(comp)) return win::ERROR_INVALID_NAME;
    out->comps.push_back(comp);
  }
  return win::ERROR_SUCCESS;
}

// Finds one entry of a real folder without regard to case and tells whether
// it is a folder. A link gives ERROR_INVALID_NAME: the lab never follows one.
Error FindEntry(const fs::path& dir, const std::string& name, fs::path* found, bool* is_dir) {
  // The exact spelling is tried first; symlink_status inspects the entry itself, so a link is seen
  // as a link and its target is never looked at.
  std::error_code ec;
  fs::path exact = dir / PathFromUtf8(name);
  fs::file_status st = fs::symlink_status(exact, ec);
  if (!ec && fs::exists(st)) {
    if (fs::is_symlink(st)) return win::ERROR_INVALID_NAME;
    *is_dir = fs::is_directory(st);
    *found = std::move(exact);
    return win::ERROR_SUCCESS;
  }
  // Otherwise the folder is scanned and the first entry whose name matches without regard to case
  // wins. An error while listing ends the scan as ERROR_FILE_NOT_FOUND.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (NamesEqual(PathToUtf8(it->path().filename()), name)) {
      if (it->is_symlink(ec)) return win::ERROR_INVALID_NAME;
      *is_dir = it->is_directory(ec);
      *found = it->path();
      return win::ERROR_SUCCESS;
    }
  }
  return win::ERROR_FILE_NOT_FOUND;
}

// Resolves the first `n` components to a real path.
Error Walk(const LabHost& host, const std::vector<std::string>& comps, size_t n, fs::path* real) {
  // The host's C folder must itself be a real folder and not a link, or every path on that host is
  // reported as not found.
  std::error_code ec;
  fs::file_status root = fs::symlink_status(host.c_dir, ec);
  if (ec || !fs::is_directory(root) || fs::is_symlink(root)) return win::ERROR_PATH_NOT_FOUND;
  fs::path cur = host.c_dir;
  bool cur_is_dir = true;
  for (size_t i = 0; i < n; ++i) {
    // A file in the middle of a path cannot be walked through, so the result is
    // ERROR_PATH_NOT_FOUND.
    if (!cur_is_dir) return win::ERROR_PATH_NOT_FOUND;
    fs::path next;
    Error e = FindEntry(cur, comps[i], &next, &cur_is_dir);
    // A missing inner component gives ERROR_PATH_NOT_FOUND and only a missing last one gives
    // ERROR_FILE_NOT_FOUND, as on Windows. For {A, B, C} with n = 3, a missing B gives the first
    // and a missing C the second. OpenFile and CreateFolder rely on this to create the leaf. With
    // n = 0 the result is the C folder itself.
    if (e == win::ERROR_FILE_NOT_FOUND && i + 1 < n) return win::ERROR_PATH_NOT_FOUND;
    if (e != win::ERROR_SUCCESS) return e;
    cur = std::move(next);
  }
  *real = std::move(cur);
  return win::ERROR_SUCCESS;
}

// The attributes map key of a real path: each component below the C folder, upper-cased and joined
// by backslashes. For example "Program Files/App" becomes "PROGRAM FILES\APP", and the C folder
// itself gives "". HoldersOf and open_files use the same key.
std::string KeyOf(const LabHost& host, const fs::path& real) {
  fs::path rel = real.lexically_relative(host.c_dir);
  std::string key;
  for (const auto& part : rel) {
    std::string p = PathToUtf8(part);
    if (p == ".") continue;
    if (!key.empty()) key += '\\';
    key += UpcaseName(p);
  }
  return key;
}

// The path below the C folder in its real case with backslashes, and "" for the folder itself; it
// is stored next to the key in the attributes map.
std::string RelativePath(const LabHost& host, const fs::path& real) {
  std::string rel = PathToUtf8(real.lexically_relative(host.c_dir));
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel == "." ? "" : rel;
}

// A file whose time cannot be read reports time 0 instead of failing the call.
FileTime TimeOf(const fs::path& real) {
  std::error_code ec;
  auto t = fs::last_write_time(real, ec);
  if (ec) return 0;
  return FileTimeOf(t);
}

// With no stored entry a file reads as ARCHIVE and a folder as no flags. Folders always gain
// DIRECTORY, and a file whose stored bits are 0 reads as NORMAL: stored HIDDEN on a folder gives
// HIDDEN|DIRECTORY.
uint32_t AttributesOf(const LabHost& host, const std::string& key, bool is_dir) {
  auto it = host.attributes.find(key);
  uint32_t bits = is_dir ? 0 : win::FILE_ATTRIBUTE_ARCHIVE;
  if (it != host.attributes.end()) bits = it->second.second;
  if (is_dir) return bits | win::FILE_ATTRIBUTE_DIRECTORY;
  return bits == 0 ? win::FILE_ATTRIBUTE_NORMAL : bits;
}

// One opener of a file: its access in the lab's read, write and delete bits, the sharing it
// allows, and whether it is a running program's image.
struct Holder {
  uint32_t access;
  uint32_t share;
  bool image;
};

// Everything that holds the file open besides lab handles: running programs,
// their images, and loaded user hives.
std::vector<Holder> HoldersOf(const LabHost& host, const std::string& key) {
  // A running image allows reading and deleting but not writing. A logged-on user's NTUSER.DAT and
  // any loaded hive file are held for reading and writing with no sharing, so every other data
  // access conflicts with them.
  std::vector<Holder> out;
  for (const auto& p : host.processes) {
    if (!p.image_key.empty() && p.image_key == key) {
      out.push_back({kAccessRead, win::FILE_SHARE_READ | win::FILE_SHARE_DELETE, true});
    }
    for (const auto& h : p.holds) {
      if (h.key == key) out.push_back({kAccessRead | kAccessWrite, h.share, false});
    }
  }
  for (const auto& u : host.users) {
    if (!u.logged_on) continue;
    auto profile = LocalPathKey(u.profile);
    if (profile && *profile + "\\NTUSER.DAT" == key) out.push_back({kAccessRead | kAccessWrite, 0, false});
  }
  for (const auto& [name, file] : host.loaded_hive_files) {
    if (file == key) out.push_back({kAccessRead | kAccessWrite, 0, false});
  }
  for (const auto& [k, opens] : host.open_files) {
    if (k != key) continue;
    for (const auto& o : opens) out.push_back({o.access, o.share, false});
  }
  return out;
}

// Sharing is checked both ways: the holder's share mode must allow the new access, and the new
// share mode must allow the holder's access. For example, against a hive held with share 0, a read
// that allows full sharing still conflicts.
bool Conflicts(const Holder& held, uint32_t access, uint32_t share) {
  // An open without data access takes no part in sharing.
  if (access == 0 || held.access == 0) return false;
  if ((access & kAccessRead) && !(held.share & win::FILE_SHARE_READ)) return true;
  if ((access & kAccessWrite) && !(held.share & win::FILE_SHARE_WRITE)) return true;
  if ((access & kAccessDelete) && !(held.share & win::FILE_SHARE_DELETE)) return true;
  if ((held.access & kAccessRead) && !(share & win::FILE_SHARE_READ)) return true;
  if ((held.access & kAccessWrite) && !(share & win::FILE_SHARE_WRITE)) return true;
  if ((held.access & kAccessDelete) && !(share & win::FILE_SHARE_DELETE)) return true;
  return false;
}

// GENERIC_ALL grants all three bits. Rights outside these, such as FILE_WRITE_ATTRIBUTES alone,
// give 0, and Conflicts then never reports a clash for that open.
uint32_t AccessBits(uint32_t access) {
  uint32_t bits = 0;
  if (access & (win::GENERIC_READ | win::GENERIC_ALL | win::FILE_READ_DATA)) bits |= kAccessRead;
  if (access & (win::GENERIC_WRITE | win::GENERIC_ALL | win::FILE_WRITE_DATA | win::FILE_APPEND_DATA)) {
    bits |= kAccessWrite;
  }
  if (access & (win::DELETE | win::GENERIC_ALL)) bits |= kAccessDelete;
  return bits;
}

// Starting at lower_bound in the ordered map, this erases consecutive entries that are the key
// itself or begin with the key and a backslash. The map is marked dirty so the change gets saved.
void DropAttributes(LabHost& host, const std::string& key) {
  auto it = host.attributes.lower_bound(key);
  while (it != host.attributes.end() &&
         (it->first == key || (it->first.size() > key.size() &&
                               it->first.compare(0, key.size(), key) == 0 &&
                               it->first[key.size()] == '\\'))) {
    it = host.attributes.erase(it);
    host.attributes_dirty = true;
  }
}

// Common start of every file call: parse, enter the host, load attributes.
Error Begin(LabState& state, Ctx ctx, std::string_view path, bool wildcard, SharePath* sp,
            std::unique_lock<std::mutex>* lock) {
  // The path is parsed before the host is entered, so a malformed path fails without touching the
  // host. If the attributes cannot be loaded, the lock is released and the call fails as
  // ERROR_FILE_CORRUPT.
  Error e = ParseSharePath(state, path, wildcard, sp);
  if (e != win::ERROR_SUCCESS) return e;
  e = state.Enter(*sp->host, ctx, Channel::kShare, lock);
  if (e != win::ERROR_SUCCESS) return e;
  if (!state.EnsureAttributes(*sp->host)) {
    lock->unlock();
    return win::ERROR_FILE_CORRUPT;
  }
  return win::ERROR_SUCCESS;
}

// All three times are the real file's last write time. Folders and unreadable sizes report size 0,
// and the name is taken from the caller, so "." and ".." entries describe the searched folder
// under the dot names.
FindData MakeFindData(const LabHost& host, const fs::path& real, std::string name) {
  std::error_code ec;
  FindData d;
  bool dir = fs::is_directory(fs::symlink_status(real, ec));
  d.attributes = AttributesOf(host, KeyOf(host, real), dir);
  d.last_write_time = TimeOf(real);
  d.creation_time = d.last_write_time;
  d.last_access_time = d.last_write_time;
  d.size = dir ? 0 : fs::file_size(real, ec);
  if (ec) d.size = 0;
  d.name = std::move(name);
  return d;
}

// A search over a snapshot taken by FindFirst, so entries added or removed later are not seen. The
// handle count added by FindFirst is released when the search is destroyed.
class LabFind : public FindHandle {
 public:
  LabFind(std::shared_ptr<LabState> state, std::shared_ptr<LabHost> host,
          std::vector<FindData> entries)
      : state_(std::move(state)), host_(std::move(host)), entries_(std::move(entries)) {}
  ~LabFind() override { state_->ReleaseHandle(host_); }

  Error FindNext(Ctx ctx, FindData* data) override {
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kShare, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    // Once every entry has been returned, this and each later call give ERROR_NO_MORE_FILES.
    if (next_ >= entries_.size()) return win::ERROR_NO_MORE_FILES;
    *data = entries_[next_++];
    return win::ERROR_SUCCESS;
  }

 private:
  std::shared_ptr<LabState> state_;
  std::shared_ptr<LabHost> host_;
  std::vector<FindData> entries_;
  size_t next_ = 1;  // the first entry went back with FindFirst
};

class LabFile : public FileHandle {
 public:
  LabFile(std::shared_ptr<LabState> state, std::shared_ptr<LabHost> host, fs::path real,
          std::string key, uint64_t id, uint32_t access)
      : state_(std::move(state)), host_(std::move(host)), real_(std::move(real)),
        key_(std::move(key)), id_(id), access_(access) {}

  // Only this handle's own open record, found by its id, is removed. The key's list is dropped
  // once it is empty, and the host mutex is released before ReleaseHandle runs.
  ~LabFile() override {
    {
      std::lock_guard<std::mutex> lock(host_->mu);
      auto it = host_->open_files.find(key_);
      if (it != host_->open_files.end()) {
        auto& v = it->second;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const FileOpen& o) { return o.id == id_; }),
                v.end());
        if (v.empty()) host_->open_files.erase(it);
      }
    }
    state_->ReleaseHandle(host_);
  }

  // The real file is reopened on each call and read from the handle's own position. A short read
  // near the end returns the bytes that were there, and a read at or past the end returns 0 bytes
  // and success.
  Error Read(Ctx ctx, void* buffer, uint32_t size, uint32_t* read) override {
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kShare, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    // Rights are fixed at open: a handle opened without read access cannot read, even if the
    // file's sharing would allow it.
    if (!(access_ & kAccessRead)) return win::ERROR_ACCESS_DENIED;
    std::ifstream in(real_, std::ios::binary);
    if (!in) return win::ERROR_CANTREAD;
    in.seekg(static_cast<std::streamoff>(pos_));
    in.read(static_cast<char*>(buffer), size);
    *read = static_cast<uint32_t>(in.gcount());
    pos_ += *read;
    return win::ERROR_SUCCESS;
  }

  Error Write(Ctx ctx, const void* buffer, uint32_t size, uint32_t* written) override {
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kShare, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    if (!(access_ & kAccessWrite)) return win::ERROR_ACCESS_DENIED;
    // The file is opened for both input and output so its existing contents are kept and only the
    // bytes at the position are overwritten.
    std::fstream out(real_, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return win::ERROR_CANTWRITE;
    out.seekp(static_cast<std::streamoff>(pos_));
    out.write(static_cast<const char*>(buffer), size);
    if (!out) return win::ERROR_CANTWRITE;
    *written = size;
    pos_ += size;
    return win::ERROR_SUCCESS;
  }

  // Only the stop context is checked; the host is not entered, and any offset is accepted until a
  // later Read or Write uses it.
  Error Seek(Ctx ctx, uint64_t offset) override {
    Error e = ctx.Check();
    if (e != win::ERROR_SUCCESS) return e;
    pos_ = offset;
    return win::ERROR_SUCCESS;
  }

  Error GetSize(Ctx ctx, uint64_t* size) override {
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kShare, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    std::error_code ec;
    *size = fs::file_size(real_, ec);
    return ec ? win::ERROR_CANTREAD : win::ERROR_SUCCESS;
  }

  // The lab keeps one time per file (the real file's): creation and last
  // access times read back as the last write time, so only that one is set.
  Error SetTimes(Ctx ctx, const FileTime* creation, const FileTime* last_access,
                 const FileTime* last_write) override {
    (void)creation;
    (void)last_access;
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kShare, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    // Setting times needs write access or write-attributes rights; the second is granted in
    // OpenFile for FILE_WRITE_ATTRIBUTES or GENERIC_ALL.
    if (!(access_ & kAccessWrite) && !write_attributes_) return win::ERROR_ACCESS_DENIED;
    // With no last write time given there is nothing the lab can store, so the call succeeds
    // without changing anything.
    if (!last_write) return win::ERROR_SUCCESS;
    std::error_code ec;
    fs::last_write_time(real_, FsTimeOf(*last_write), ec);
    return ec ? win::ERROR_CANTWRITE : win::ERROR_SUCCESS;
  }

  void AllowWriteAttributes() { write_attributes_ = true; }

 private:
  std::shared_ptr<LabState> state_;
  std::shared_ptr<LabHost> host_;
  fs::path real_;
  std::string key_;
  uint64_t id_;
  uint32_t access_;
  bool write_attributes_ = false;
  // The handle's own position, advanced by Read and Write and set by Seek; the file itself keeps
  // no position.
  uint64_t pos_ = 0;
};

}  // namespace

// Resolves a key made of components below the C folder, taking every component, with the same
// case-blind lookup and link refusal as share paths.
Error ResolveKeyPath(const LabHost& host, std::string_view key, fs::path* real) {
  std::vector<std::string> comps = SplitKeyPath(key);
  return Walk(host, comps, comps.size(), real);
}

// The share root has no components, so it resolves to the C folder itself and reads as a folder.
Error LabPlatform::GetAttributes(Ctx ctx, std::string_view path, uint32_t* attributes) {
  SharePath sp;
  std::unique_lock<std::mutex> lock;
  Error e = Begin(*state_, ctx, path, false, &sp, &lock);
  if (e != win::ERROR_SUCCESS) return e;
  fs::path real;
  e = Walk(*sp.host, sp.comps, sp.comps.size(), &real);
  if (e != win::ERROR_SUCCESS) return e;
  std::error_code ec;
  *attributes = AttributesOf(*sp.host, KeyOf(*sp.host, real), fs::is_directory(real, ec));
  return win::ERROR_SUCCESS;
}

Error LabPlatform::SetAttributes(Ctx ctx, std::string_view path, uint32_t attributes) {
  SharePath sp;
  std::unique_lock<std::mutex> lock;
  Error e = Begin(*state_, ctx, path, false, &sp, &lock);
  if (e != win::ERROR_SUCCESS) return e;
  // The share root cannot be given attributes.
  if (sp.comps.empty()) return win::ERROR_ACCESS_DENIED;
  fs::path real;
  e = Walk(*sp.host, sp.comps, sp.comps.size(), &real);
  if (e != win::ERROR_SUCCESS) return e;
  // Only read-only, hidden, system and archive are stored; READONLY|DIRECTORY is stored as
  // READONLY, and DIRECTORY comes back from AttributesOf for folders.
  const uint32_t kept = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN |
                        win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_ARCHIVE;
  std::string key = KeyOf(*sp.host, real);
  sp.host->attributes[key] = {RelativePath(*sp.host, real), attributes & kept};
  sp.host->attributes_dirty = true;
  // The attributes are saved at once only while the host has no open handles; otherwise they stay
  // marked dirty.
  if (sp.host->handles == 0) state_->SaveHost(*sp.host);
  return win::ERROR_SUCCESS;
}

Error LabPlatform::FindFirst(Ctx ctx, std::string_view pattern, FindData* first,
                             FindHandlePtr* out) {
  SharePath sp;
  std::unique_lock<std::mutex> lock;
  Error e = Begin(*state_, ctx, pattern, true, &sp, &lock);
  if (e != win::ERROR_SUCCESS) return e;
  // A bare share root is not something a search can name, so it gives ERROR_FILE_NOT_FOUND.
  if (sp.comps.empty()) return win::ERROR_FILE_NOT_FOUND;
  LabHost& host = *sp.host;
  std::vector<FindData> entries;
  const std::string& mask = sp.comps.back();
  if (!sp.wildcard) {
    fs::path real;
    e = Walk(host, sp.comps, sp.comps.size(), &real);
    if (e != win::ERROR_SUCCESS) return e;
    entries.push_back(MakeFindData(host, real, PathToUtf8(real.filename())));
  } else {
    fs::path dir;
    e = Walk(host, sp.comps, sp.comps.size() - 1, &dir);
    // When the folder to be searched is itself missing, the result is ERROR_PATH_NOT_FOUND, not
    // ERROR_FILE_NOT_FOUND.
    if (e == win::ERROR_FILE_NOT_FOUND) e = win::ERROR_PATH_NOT_FOUND;
    if (e != win::ERROR_SUCCESS) return e;
    std::error_code ec;
    // A pattern whose folder part is a file gives ERROR_DIRECTORY.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return win::ERROR_DIRECTORY;
    // "." and ".." are listed only below the share root: "\\H\C$\Dir\*" starts with them, while
    // "\\H\C$\*" does not.
    if (sp.comps.size() > 1) {
      for (const char* dot : {".", ".."}) {
        if (MatchFilePattern(mask, dot)) {
          FindData d = MakeFindData(host, dir, dot);
          entries.push_back(std::move(d));
        }
      }
    }
    std::vector<std::pair<std::string, fs::path>> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Links are left out of listings without an error, matching FindEntry's refusal to resolve
      // them.
      if (it->is_symlink()) continue;
      std::string name = PathToUtf8(it->path().filename());
      if (MatchFilePattern(mask, name)) names.emplace_back(std::move(name), it->path());
    }
    // NTFS lists a folder in the order of its upper-cased names.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return CompareNames(a.first, b.first) < 0; });
    for (auto& [name, real] : names) entries.push_back(MakeFindData(host, real, name));
  }
  // A pattern matching nothing gives ERROR_FILE_NOT_FOUND, and no handle is made.
  if (entries.empty()) return win::ERROR_FILE_NOT_FOUND;
  *first = entries.front();
  // The handle count is raised here and released by the LabFind destructor, so the host's pending
  // attribute save waits for the search to close.
  state_->AddHandle(host);
  auto made = std::make_unique<LabFind>(state_, sp.host, std::move(entries));
  // The caller's previous handle may close in the assignment: unlock first.
  lock.unlock();
  *out = std::move(made);
  return win::ERROR_SUCCESS;
}

Error LabPlatform::OpenFile(Ctx ctx, std::string_view path, uint32_t access, uint32_t share,
                            uint32_t disposition, FileHandlePtr* out) {
  // The dispositions from CREATE_NEW through TRUNCATE_EXISTING form one range; anything outside it
  // is refused before the path is parsed.
  if (disposition < win::CREATE_NEW || disposition > win::TRUNCATE_EXISTING) {
    return win::ERROR_INVALID_PARAMETER;
  }
  SharePath sp;
  std::unique_lock<std::mutex> lock;
  Error e = Begin(*state_, ctx, path, false, &sp, &lock);
  if (e != win::ERROR_SUCCESS) return e;
  if (sp.comps.empty()) return win::ERROR_ACCESS_DENIED;
  LabHost& host = *sp.host;
  const uint32_t bits = AccessBits(access);
  fs::path real;
  e = Walk(host, sp.comps, sp.comps.size(), &real);
  bool exists = e == win::ERROR_SUCCESS;
  // Only a missing last component leads to creation; a missing inner folder, a link or an invalid
  // name ends the call here.
  if (!exists && e != win::ERROR_FILE_NOT_FOUND) return e;
  std::error_code ec;
  if (exists) {
    if (fs::is_directory(real, ec)) return win::ERROR_ACCESS_DENIED;
    if (disposition == win::CREATE_NEW) return win::ERROR_FILE_EXISTS;
    std::string key = KeyOf(host, real);
    bool truncate = disposition == win::CREATE_ALWAYS || disposition == win::TRUNCATE_EXISTING;
    // A read-only file refuses both write access and truncation. This check runs before the
    // disposition check, so a read-only file gives ERROR_ACCESS_DENIED first.
    if ((bits & kAccessWrite) || truncate) {
      if (AttributesOf(host, key, false) & win::FILE_ATTRIBUTE_READONLY) return win::ERROR_ACCESS_DENIED;
    }
    if (disposition == win::TRUNCATE_EXISTING && !(bits & kAccessWrite)) return win::ERROR_INVALID_PARAMETER;
    // Every current holder is checked: a logged-on user's NTUSER.DAT or a lab handle that does not
    // share writing blocks an open for writing.
    for (const Holder& h : HoldersOf(host, key)) {
      if (Conflicts(h, bits, share)) return win::ERROR_SHARING_VIOLATION;
    }
    // Truncation happens only after every check has passed, so a refused open leaves the contents
    // unchanged.
    if (truncate) {
      std::ofstream trunc(real, std::ios::binary | std::ios::trunc);
      if (!trunc) return win::ERROR_CANTWRITE;
    }
  } else {
    // CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS create an empty file under its trimmed name; a new
    // file has no attributes entry and so reads as ARCHIVE.
    if (disposition == win::OPEN_EXISTING || disposition == win::TRUNCATE_EXISTING) {
      return win::ERROR_FILE_NOT_FOUND;
    }
    fs::path parent;
    e = Walk(host, sp.comps, sp.comps.size() - 1, &parent);
    if (e == win::ERROR_FILE_NOT_FOUND) e = win::ERROR_PATH_NOT_FOUND;
    if (e != win::ERROR_SUCCESS) return e;
    if (!fs::is_directory(parent, ec)) return win::ERROR_PATH_NOT_FOUND;
    real = parent / PathFromUtf8(sp.comps.back());
    std::ofstream create(real, std::ios::binary);
    if (!create) return win::ERROR_CANTWRITE;
  }
  std::string key = KeyOf(host, real);
  uint64_t id = host.next_open_id++;
  // The open is recorded under the file's key with a fresh id, so HoldersOf sees it until the
  // LabFile destructor removes it by that id.
  host.open_files[key].push_back({id, bits, share});
  state_->AddHandle(host);
  auto made = std::make_unique<LabFile>(state_, sp.host, real, key, id, bits);
  if (access & (win::FILE_WRITE_ATTRIBUTES | win::GENERIC_ALL)) made->AllowWriteAttributes();
  // The caller's previous handle may close in the assignment: unlock first.
  lock.unlock();
  *out = std::move(made);
  return win::ERROR_SUCCESS;
}

// The checks run in this order: a folder, a read-only file and a running image each give
// ERROR_ACCESS_DENIED. Only then does a holder that does not share deletion give
// ERROR_SHARING_VIOLATION.
Error LabPlatform::RemoveFile(Ctx ctx, std::string_view path) {
  SharePath sp;
  std::unique_lock<std::mutex> lock;
  Error e = Begin(*state_, ctx, path, false, &sp, &lock);
  if (e != win::ERROR_SUCCESS) return e;
  if (sp.comps.empty()) return win::ERROR_ACCESS_DENIED;
  LabHost& host = *sp.host;
  fs::path real;
  e = Walk(host, sp.comps, sp.comps.size(), &real);
  if (e != win::ERROR_SUCCESS) return e;
  std::error_code ec;
  if (fs::is_directory(real, ec)) return win::ERROR_ACCESS_DENIED;
  std::string key = KeyOf(host, real);
  if (AttributesOf(host, key, false) & win::FILE_ATTRIBUTE_READONLY) return win::ERROR_ACCESS_DENIED;
  std::vector<Holder> holders = HoldersOf(host, key);
  for (const Holder& h : holders) {
    // A running image is checked on its own because image holders do share deletion, so Conflicts
    // alone would let the file go.
    if (h.image) return win::ERROR_ACCESS_DENIED;  // a running program's image
  }
  for (const Holder& h : holders) {
    // The delete offers full sharing, so only each holder's own share mode decides: a hive held
    // with share 0 gives ERROR_SHARING_VIOLATION.
    if (Conflicts(h, kAccessDelete, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE)) {
      return win::ERROR_SHARING_VIOLATION;
    }
  }
  if (!fs::remove(real, ec) || ec) return win::ERROR_ACCESS_DENIED;
  // Attribute entries stored for the removed file are erased from the map, and the map is saved
  // when no handles are open.
  DropAttributes(host, key);
  if (host.handles == 0 && host.attributes_dirty) state_->SaveHost(host);
  return win::ERROR_SUCCESS;
}

Error LabPlatform::CreateFolder(Ctx ctx, std::string_view path) {
  SharePath sp;
  std::unique_lock<std::mutex> lock;
  Error e = Begin(*state_, ctx, path, false, &sp, &lock);
  if (e != win::ERROR_SUCCESS) return e;
  // The share root always exists, and a name already taken by a file also gives
  // ERROR_ALREADY_EXISTS.
  if (sp.comps.empty()) return win::ERROR_ALREADY_EXISTS;
  LabHost& host = *sp.host;
  fs::path real;
  e = Walk(host, sp.comps, sp.comps.size(), &real);
  if (e == win::ERROR_SUCCESS) return win::ERROR_ALREADY_EXISTS;
  if (e != win::ERROR_FILE_NOT_FOUND) return e;
  fs::path parent;
  // Only one level is created; a missing parent gives ERROR_PATH_NOT_FOUND and creates nothing.
  e = Walk(host, sp.comps, sp.comps.size() - 1, &parent);
  if (e == win::ERROR_FILE_NOT_FOUND) e = win::ERROR_PATH_NOT_FOUND;
  if (e != win::ERROR_SUCCESS) return e;
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return win::ERROR_PATH_NOT_FOUND;
  if (!fs::create_directory(parent / PathFromUtf8(sp.comps.back()), ec) || ec) {
    return win::ERROR_ACCESS_DENIED;
  }
  return win::ERROR_SUCCESS;
}

Error LabPlatform::RemoveFolder(Ctx ctx, std::string_view path) {
  SharePath sp;
  std::unique_lock<std::mutex> lock;
  Error e = Begin(*state_, ctx, path, false, &sp, &lock);
  if (e != win::ERROR_SUCCESS) return e;
  if (sp.comps.empty()) return win::ERROR_ACCESS_DENIED;  // the share root
  LabHost& host = *sp.host;
  fs::path real;
  e = Walk(host, sp.comps, sp.comps.size(), &real);
  if (e != win::ERROR_SUCCESS) return e;
  std::error_code ec;
  // A path naming a file gives ERROR_DIRECTORY, not access denied.
  if (!fs::is_directory(real, ec)) return win::ERROR_DIRECTORY;
  std::string key = KeyOf(host, real);
  if (AttributesOf(host, key, true) & win::FILE_ATTRIBUTE_READONLY) return win::ERROR_ACCESS_DENIED;
  // Only an empty folder is removed, and any real entry counts, hidden ones included; a folder
  // holding anything gives ERROR_DIR_NOT_EMPTY.
  if (!fs::is_empty(real, ec)) return win::ERROR_DIR_NOT_EMPTY;
  if (!fs::remove(real, ec) || ec) return win::ERROR_ACCESS_DENIED;
  DropAttributes(host, key);
  if (host.handles == 0 && host.attributes_dirty) state_->SaveHost(host);
  return win::ERROR_SUCCESS;
}

}  // namespace quorvane::platform::lab
