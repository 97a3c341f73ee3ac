/*
 * Sorts snapshot diff lines into the product's own changes, other products' changes, expected
 * changes, and changes no manifest covers. ClassifyLabChanges splits each line into host, kind and
 * rest, and sets aside expected VALUE changes first. It loads a host's manifest items the first
 * time that host appears and caches them. OwnerOf matches a line against those case-folded items
 * using a prefix rule on backslash boundaries, and returns the owning product, preferring the
 * product being judged.
 */
#include "platform/labgen/lab_changes.h"

#include <map>
#include <system_error>

#include "platform/platform.h"
#include "support/file_util.h"
#include "support/json.h"
#include "support/text.h"

namespace quorvane::platform::labgen {

namespace fs = std::filesystem;

namespace {

// One ownership rule taken from a manifest item; path and name are folded so matching ignores
// case.
struct OwnedItem {
  std::string kind;  // "path" (files, folders) or "key" or "value"
  std::string path;  // folded
  std::string name;  // folded value name
  std::string product;
};

// True when folded equals owner or lies below it at a backslash: owner "c:\\app" covers
// "c:\\app\\bin" but not "c:\\apple".
bool Below(std::string_view folded, std::string_view owner) {
  return folded == owner ||
         (folded.size() > owner.size() && folded.compare(0, owner.size(), owner) == 0 &&
          folded[owner.size()] == '\\');
}

// Collects the items of every .json manifest in dir. A manifest that fails to load or lacks an
// items array fails the whole classification. Other item kinds, such as process, add no rule.
Status LoadHostItems(const fs::path& dir, std::vector<OwnedItem>* items) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    JsonValue manifest;
    if (Status s = LoadJsonFile(it->path(), &manifest); !s) return s;
    const JsonValue* list = manifest.Find("items");
    if (!list || !list->is_array()) return Status::Error(PathToUtf8(it->path()) + ": not a manifest");
    const std::string product = manifest.GetString("product");
    for (const JsonValue& item : list->as_array()) {
      const std::string kind = item.GetString("kind");
      const std::string path = FoldCase(item.GetString("path"));
      if (kind == "file" || kind == "folder") {
        items->push_back({"path", path, "", product});
      } else if (kind == "key") {
        items->push_back({"key", path, "", product});
      } else if (kind == "value") {
        items->push_back({"value", path, FoldCase(item.GetString("name")), product});
      } else if (kind == "service") {
        // A service is owned through its key under both control sets: path "svc" yields
        // "hkey_local_machine\\system\\currentcontrolset\\services\\svc" and the same under
        // controlset001.
        for (const char* set : {"currentcontrolset", "controlset001"}) {
          items->push_back({"key",
                            std::string("hkey_local_machine\\system\\") + set + "\\services\\" + path,
                            "", product});
        }
      }
    }
  }
  if (ec) return Status::Error(PathToUtf8(dir) + ": " + ec.message());
  return Status::Ok();
}

// The owning product of one snapshot line ("HOST KIND rest"), or "".
std::string OwnerOf(const std::vector<OwnedItem>& items, std::string_view kind,
                    std::string_view rest, std::string_view product) {
  // Everything is compared in folded form.
  std::string folded = FoldCase(rest);
  std::string value_name;
  if (kind == "VALUE") {
    // "KEY :: name = TYPE:data"
    std::size_t sep = folded.find(" :: ");
    if (sep == std::string::npos) return "";
    std::size_t eq = folded.find(" = ", sep + 4);
    // Example: "HKLM\\X :: Ver = SZ:1" folds to "hklm\\x :: ver = sz:1", value_name becomes "ver"
    // and folded is cut to "hklm\\x". A VALUE line without " :: " has no owner.
    value_name = folded.substr(sep + 4, eq == std::string::npos ? std::string::npos : eq - sep - 4);
    folded.resize(sep);
  }
  std::string owner;
  for (const OwnedItem& item : items) {
    bool match = false;
    if (kind == "FILE" || kind == "FOLDER") {
      match = item.kind == "path" && Below(folded, item.path);
    } else if (kind == "KEY") {
      match = item.kind == "key" && Below(folded, item.path);
    } else if (kind == "VALUE") {
      // A value belongs to a manifest key at or above its key, or to a manifest value with exactly
      // that key and name.
      match = (item.kind == "key" && Below(folded, item.path)) ||
              (item.kind == "value" && folded == item.path && value_name == item.name);
    }
    if (!match) continue;
    // Prefer the product under judgement when items of several products overlap.
    if (EqualsNoCase(item.product, product)) return item.product;
    // Otherwise the first matching item, in the order manifests were read, names the owner.
    if (owner.empty()) owner = item.product;
  }
  return owner;
}

// Boot-time removals of locked files, and the start type of the services the
// connection step starts on a host (given back only when the settings say so).
bool IsExpectedChange(std::string_view value_line) {
  // The match ignores case and may occur anywhere in the line, so any key path before " :: "
  // qualifies.
  if (ContainsNoCase(value_line, " :: PendingFileRenameOperations = ")) return true;
  for (const char* service : {"RemoteRegistry", "Browser", "Winmgmt"}) {
    if (ContainsNoCase(value_line, std::string("\\Services\\") + service + " :: Start = ")) return true;
  }
  return false;
}

}  // namespace

// Lines are appended to out, which is not cleared. Each line's two-character "- " or "+ " prefix
// is dropped, and the body is split at its first two spaces into host, kind and rest.
Status ClassifyLabChanges(const fs::path& lab_folder, const std::vector<std::string>& diff,
                          std::string_view product, LabChanges* out) {
  std::map<std::string, std::vector<OwnedItem>> by_host;  // folded host name
  for (const std::string& line : diff) {
    // Lines too short to carry a body are skipped and land in no list.
    if (line.size() < 3) continue;
    std::string_view body = std::string_view(line).substr(2);
    std::size_t s1 = body.find(' ');
    std::size_t s2 = s1 == std::string_view::npos ? s1 : body.find(' ', s1 + 1);
    // A body without two spaces cannot yield host and kind, so it counts as outside every
    // manifest.
    if (s2 == std::string_view::npos) {
      out->outside.push_back(line);
      continue;
    }
    const std::string host(body.substr(0, s1));
    const std::string_view kind = body.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view rest = body.substr(s2 + 1);
    // Expected changes are set aside before any manifest of the host is read.
    if (kind == "VALUE" && IsExpectedChange(rest)) {
      out->expected.push_back(line);
      continue;
    }
    const std::string key = FoldCase(host);
    auto it = by_host.find(key);
    // Manifests are loaded once per host, keyed by folded name. A host without a manifests folder
    // gets an empty list, so all its lines land in outside.
    if (it == by_host.end()) {
      std::vector<OwnedItem> items;
      const fs::path dir = lab_folder / "manifests" / PathFromUtf8(host);
      std::error_code ec;
      if (fs::is_directory(dir, ec)) {
        if (Status s = LoadHostItems(dir, &items); !s) return s;
      }
      it = by_host.emplace(key, std::move(items)).first;
    }
    const std::string owner = OwnerOf(it->second, kind, rest, product);
    if (owner.empty()) {
      out->outside.push_back(line);
    } else if (EqualsNoCase(owner, product)) {
      out->product.push_back(line);
    } else {
      // The owning product is appended after two spaces in brackets, as "[Other]".
      out->other_products.push_back(line + "  [" + owner + "]");
    }
  }
  return Status::Ok();
}

}  // namespace quorvane::platform::labgen
