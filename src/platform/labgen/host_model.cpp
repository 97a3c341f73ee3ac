/*
 * Keeps an in-memory lab host and writes it to disk under lab/hosts/<name>. The host holds
 * registry trees of case-insensitive keys, case-insensitive file and folder maps, file attributes
 * and per-user hives. Lookups are keyed by UpcaseName of a path, while the stored string keeps the
 * spelling first added, so later calls in another case reuse that spelling. Write creates the
 * folders, writes the files and each user's hive as text at NTUSER.DAT, and only then sets folder
 * times. It finishes with the machine hive exports, attributes.json and host.json.
 */
#include "platform/labgen/host_model.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/lab/reg_text.h"
#include "support/file_util.h"

namespace quorvane::platform::labgen {

namespace fs = std::filesystem;

namespace {

// Empty segments are dropped, so "A\\B\" gives {"A", "B"} and an empty path gives nothing. Using
// <= lets the last segment be read; start then passes the end, which stops the loop.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Backslashes become '/' so each Windows segment becomes a subdirectory under base.
fs::path DiskPath(const fs::path& base, const std::string& windows_path) {
  std::string p = windows_path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return base / PathFromUtf8(p);
}

// The key line is written before its values, then children follow in map order of their uppercased
// names. Each child's path uses the child's stored spelling.
void WriteKeys(const RegKeyNode& node, const std::string& path, lab::RegTextWriter* writer) {
  writer->Key(path, node.last_write);
  for (const auto& [name, value] : node.values) writer->Value(name, value);
  for (const auto& [upper, child] : node.children) WriteKeys(*child, path + "\\" + child->name, writer);
}

}  // namespace

// A missing child is created. Because lookup is by the uppercased name, "Software" and "SOFTWARE"
// reach one node, which keeps the first spelling.
RegKeyNode* RegKeyNode::Child(std::string_view child_name) {
  std::string upper = UpcaseName(child_name);
  auto it = children.find(upper);
  if (it != children.end()) return it->second.get();
  auto node = std::make_unique<RegKeyNode>();
  node->name = std::string(child_name);
  RegKeyNode* raw = node.get();
  children.emplace(std::move(upper), std::move(node));
  return raw;
}

const RegKeyNode* RegKeyNode::FindChild(std::string_view child_name) const {
  auto it = children.find(UpcaseName(child_name));
  return it == children.end() ? nullptr : it->second.get();
}

// An existing value is replaced in place, keeping its position and spelling. New names are
// appended, so output order is the order of first Set.
void RegKeyNode::Set(std::string_view value_name, RegValue value) {
  for (auto& [name, v] : values) {
    if (NamesEqual(name, value_name)) {
      v = std::move(value);
      return;
    }
  }
  values.emplace_back(std::string(value_name), std::move(value));
}

const RegValue* RegKeyNode::Find(std::string_view value_name) const {
  for (const auto& [name, v] : values) {
    if (NamesEqual(name, value_name)) return &v;
  }
  return nullptr;
}

// The count includes this node, so a key without children counts 1.
size_t RegKeyNode::CountKeys() const {
  size_t n = 1;
  for (const auto& [upper, child] : children) n += child->CountKeys();
  return n;
}

// Missing keys along the path are created, and an empty path returns the root.
RegKeyNode* RegTree::Key(std::string_view path) {
  RegKeyNode* node = &root_;
  for (std::string_view part : Split(path)) node = node->Child(part);
  return node;
}

// Unlike Key, this never creates nodes and returns null at the first missing segment.
const RegKeyNode* RegTree::Find(std::string_view path) const {
  const RegKeyNode* node = &root_;
  for (std::string_view part : Split(path)) {
    node = node->FindChild(part);
    if (!node) return nullptr;
  }
  return node;
}

std::string RegTree::ToRegText(std::string_view top, FileTime default_time) const {
  lab::RegTextWriter writer(default_time);
  // If top is missing, the writer gets no keys and Finish alone makes the text.
  if (const RegKeyNode* node = Find(top)) {
    std::string path;
    const RegKeyNode* walk = &root_;
    // This re-walks from the root to collect the stored names, so the header shows the tree's
    // casing rather than the caller's. Each step succeeds because Find already matched the whole
    // path.
    for (std::string_view part : Split(top)) {
      walk = walk->FindChild(part);
      path += (path.empty() ? "" : "\\") + walk->name;
    }
    WriteKeys(*node, path, &writer);
  }
  return writer.Finish();
}

RegValue Sz(std::string_view text) { return RegValue::String(text); }
RegValue ExpandSz(std::string_view text) { return RegValue::String(text, win::REG_EXPAND_SZ); }
RegValue Dword(uint32_t v) { return RegValue::Dword(v); }

// Every prefix is registered, so parents always exist as folders. A prefix already known replaces
// the caller's spelling: after "Program Files", "PROGRAM FILES\Foo" returns "Program Files\Foo".
std::string HostModel::AddFolder(std::string_view path) {
  std::string upper;
  std::string stored;
  for (std::string_view part : Split(path)) {
    if (!upper.empty()) {
      upper += '\\';
      stored += '\\';
    }
    upper += UpcaseName(part);
    auto it = folders_.find(upper);
    if (it == folders_.end()) {
      stored += part;
      folders_.emplace(upper, stored);
    } else {
      stored = it->second;
    }
  }
  return stored;
}

// Parent folders are registered first. A path with no backslash is a file at the root.
std::string HostModel::AddFile(std::string_view path, std::shared_ptr<const std::string> content) {
  size_t slash = path.rfind('\\');
  std::string stored;
  if (slash != std::string_view::npos) stored = AddFolder(path.substr(0, slash)) + "\\";
  std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string upper = UpcaseName(stored) + UpcaseName(leaf);
  auto it = files_.find(upper);
  // For a file already present, the new content replaces the old, but the first spelling is kept
  // and returned.
  if (it != files_.end()) {
    it->second.second = std::move(content);
    return it->second.first;
  }
  stored += leaf;
  files_.emplace(std::move(upper), std::make_pair(stored, std::move(content)));
  return stored;
}

std::string HostModel::AddFile(std::string_view path, std::string content) {
  return AddFile(path, std::make_shared<const std::string>(std::move(content)));
}

// The path is uppercased as a whole without splitting, so it must be in the same single-backslash
// form that AddFolder and AddFile store.
bool HostModel::HasFile(std::string_view path) const { return files_.count(UpcaseName(path)) > 0; }
bool HostModel::HasFolder(std::string_view path) const { return folders_.count(UpcaseName(path)) > 0; }

// Files are checked before folders, and an unknown path comes back unchanged.
std::string HostModel::Canonical(std::string_view path) const {
  std::string upper = UpcaseName(path);
  if (auto it = files_.find(upper); it != files_.end()) return it->second.first;
  if (auto it = folders_.find(upper); it != folders_.end()) return it->second;
  return std::string(path);
}

void HostModel::SetAttributes(std::string_view path, std::string letters) {
  // A later call for the same path replaces the letters and the recorded spelling.
  attributes_[UpcaseName(path)] = {Canonical(path), std::move(letters)};
}

// For a SID already present, the existing hive is returned and this profile argument is ignored.
UserHive& HostModel::User(const std::string& sid, const std::string& profile) {
  if (UserHive* u = FindUser(sid)) return *u;
  auto hive = std::make_unique<UserHive>();
  hive->sid = sid;
  hive->profile = profile;
  users_.push_back(std::move(hive));
  return *users_.back();
}

UserHive* HostModel::FindUser(const std::string& sid) {
  for (auto& u : users_) {
    if (u->sid == sid) return u.get();
  }
  return nullptr;
}

// Each hive lives behind a unique_ptr, so these pointers stay valid when later User calls grow
// users_.
std::vector<UserHive*> HostModel::users() {
  std::vector<UserHive*> out;
  for (auto& u : users_) out.push_back(u.get());
  return out;
}

Status HostModel::Write(const fs::path& lab, FileTime time) const {
  const fs::path dir = lab / "hosts" / PathFromUtf8(name_);
  const fs::path share = dir / "C";
  std::error_code ec;
  fs::create_directories(share, ec);
  if (ec) return Status::Error(PathToUtf8(share) + ": " + ec.message());
  for (const auto& [upper, stored] : folders_) {
    fs::create_directories(DiskPath(share, stored), ec);
    if (ec) return Status::Error(PathToUtf8(DiskPath(share, stored)) + ": " + ec.message());
  }
  // One timestamp, converted from FILETIME through Unix seconds, is applied to every file and
  // folder written.
  const auto file_time = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(win::UnixSecondsFromFileTime(time))));
  auto write_file = [&](const fs::path& p, std::string_view content) -> Status {
    std::FILE* f = std::fopen(PathToUtf8(p).c_str(), "wb");
    if (!f) return Status::Error(PathToUtf8(p) + ": cannot be created");
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return Status::Error(PathToUtf8(p) + ": cannot be written");
    // A failure here is not returned; only create and write failures stop Write.
    fs::last_write_time(p, file_time, ec);
    return Status::Ok();
  };
  for (const auto& [upper, entry] : files_) {
    Status s = write_file(DiskPath(share, entry.first), *entry.second);
    if (!s) return s;
  }
  for (const auto& user : users_) {
    std::string text = user->tree.ToRegText("HKEY_CURRENT_USER", time);
    // Hives are written after all files, so a hive replaces any modelled file at the same
    // NTUSER.DAT path.
    Status s = write_file(DiskPath(share, user->profile + "\\NTUSER.DAT"), text);
    if (!s) return s;
  }
  // Folder times last: writing a file changes its folder's time.
  for (const auto& [upper, stored] : folders_) fs::last_write_time(DiskPath(share, stored), file_time, ec);
  // The share root itself gets the same time as its contents.
  fs::last_write_time(share, file_time, ec);
  fs::create_directories(dir / "registry", ec);
  static constexpr std::pair<const char*, const char*> kHives[] = {
      {"SOFTWARE.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE"},
      {"SYSTEM.reg", "HKEY_LOCAL_MACHINE\\SYSTEM"},
      {"DEFAULT.reg", "HKEY_USERS\\.DEFAULT"},
  };
  for (const auto& [file, top] : kHives) {
    // Only these three hives are exported, and one absent from the machine tree gets no file.
    if (!machine_.Find(top)) continue;
    Status s = write_file(dir / "registry" / file, machine_.ToRegText(top, time));
    if (!s) return s;
  }
  JsonValue attrs = JsonValue::MakeObject();
  // Attributes are keyed by the canonical spelling recorded when they were set.
  for (const auto& [upper, entry] : attributes_) attrs.Set(entry.first, entry.second);
  Status s = write_file(dir / "attributes.json", WriteJson(attrs));
  if (!s) return s;
  return write_file(dir / "host.json", WriteJson(config_));
}

}  // namespace quorvane::platform::labgen
