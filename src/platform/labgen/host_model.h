#pragma once
// One generated host in memory before it is written: its C$ share (folders,
// files, attributes), its registry (machine hives and one hive per user
// profile) and the facts of host.json. Paths and names are case-insensitive
// and keep the case they were first created with, as on Windows.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"
#include "support/status.h"

namespace quorvane::platform::labgen {

// One registry key of a generated tree.
struct RegKeyNode {
  std::string name;
  std::optional<FileTime> last_write;
  std::map<std::string, std::unique_ptr<RegKeyNode>> children;  // by upper-cased name
  std::vector<std::pair<std::string, RegValue>> values;          // creation order

  RegKeyNode* Child(std::string_view child_name);  // finds or creates
  const RegKeyNode* FindChild(std::string_view child_name) const;
  void Set(std::string_view value_name, RegValue value);
  const RegValue* Find(std::string_view value_name) const;
  size_t CountKeys() const;
};

// A registry tree whose first level is the root ("HKEY_LOCAL_MACHINE",
// "HKEY_USERS" or "HKEY_CURRENT_USER").
class RegTree {
 public:
  // Finds or creates the key at "ROOT\A\B".
  RegKeyNode* Key(std::string_view path);
  const RegKeyNode* Find(std::string_view path) const;
  // Writes the keys below `top` ("HKEY_LOCAL_MACHINE\SOFTWARE") as .reg text.
  std::string ToRegText(std::string_view top, FileTime default_time) const;
  const RegKeyNode& root() const { return root_; }
  RegKeyNode& root() { return root_; }

 private:
  RegKeyNode root_;
};

// Shortcuts for value construction.
RegValue Sz(std::string_view text);
RegValue ExpandSz(std::string_view text);
RegValue Dword(uint32_t v);

struct UserHive {
  std::string sid;
  std::string profile;  // "Users\jdoe" below C:
  RegTree tree;         // keys under HKEY_CURRENT_USER
};

class HostModel {
 public:
  explicit HostModel(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // Paths are below C:, with backslashes ("Program Files\Acme").
  // AddFolder creates the parents; it returns the path in its stored case.
  std::string AddFolder(std::string_view path);
  // Adds or replaces a file (parents created); returns the stored path.
  std::string AddFile(std::string_view path, std::shared_ptr<const std::string> content);
  std::string AddFile(std::string_view path, std::string content);
  bool HasFile(std::string_view path) const;
  bool HasFolder(std::string_view path) const;
  // Stored case of an existing path (file or folder), else the path itself.
  std::string Canonical(std::string_view path) const;
  void SetAttributes(std::string_view path, std::string letters);
  size_t file_count() const { return files_.size(); }

  RegTree& machine() { return machine_; }
  const RegTree& machine() const { return machine_; }
  // The hive of a user profile, created on first use.
  UserHive& User(const std::string& sid, const std::string& profile);
  UserHive* FindUser(const std::string& sid);
  std::vector<UserHive*> users();

  JsonValue& config() { return config_; }

  // Writes hosts/NAME/ below `lab`: C/, registry/*.reg, attributes.json,
  // host.json. File times and key times are `time`.
  Status Write(const std::filesystem::path& lab, FileTime time) const;

 private:
  std::string name_;
  std::map<std::string, std::string> folders_;  // upper -> stored
  std::map<std::string, std::pair<std::string, std::shared_ptr<const std::string>>> files_;
  std::map<std::string, std::pair<std::string, std::string>> attributes_;  // upper -> (path, letters)
  RegTree machine_;
  std::vector<std::unique_ptr<UserHive>> users_;
  JsonValue config_ = JsonValue::MakeObject();
};

}  // namespace quorvane::platform::labgen
