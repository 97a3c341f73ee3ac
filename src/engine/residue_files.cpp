/*
 * Finds files and folders a removed product left on a remote Windows host, and tidies some of them
 * at uninstall time. Paths come in two forms: share form (\\HOST\C$\dir), used for every file
 * call, and drive form (C:\dir), used for text read from the host's registry and links; DriveForm
 * and ShareForm convert between them. The search side reads the string values of the product's
 * registry keys and resolves the paths they name against an environment built from the host's
 * known folders. It keeps files and folders under rules that differ by place, then
 * SearchOtherUsers reruns a caller-given per-user search for each other profile beside the
 * logged-on user's and merges what it finds. The uninstall side tells whether a Documents folder
 * may still hold user data, removes a Windows Installer package cache folder, and adds folders
 * whose every entry already awaits deletion to the host's pending deletions. The walks are capped
 * by the constants at the top.
 */
#include "engine/residue_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "engine/remote_task.h"
#include "engine/shell_link.h"
#include "protection/protection_filter.h"
#include "remote/removal.h"
#include "remote/user_hive.h"
#include "storage/registry_value_line.h"
#include "support/pe/pe_image.h"
#include "support/text.h"

namespace quorvane {

namespace {

using remote::FolderField;
using platform::RegRoot;

// Bounds of the walks over hostile hosts.
constexpr int kMaxKeysRead = 4000;
// Deepest subkey level a registry walk enters; DocumentsFolderHeldText also uses it as 64 * 64 =
// 4096 for its count of folders waiting to be visited.
constexpr int kMaxKeyDepth = 64;
// Cap on directory entries that one listing or walk reads before it gives up.
constexpr int kMaxFolderEntries = 10000;
// Largest module that ModuleNames reads (16 MiB); the read asks for one byte more, so a larger
// file shows by its size instead of being read cut off.
constexpr uint64_t kMaxModuleBytes = 16ull * 1024 * 1024;

// "\\HOST\C$\dir" -> "C:\dir"; "" when not a drive share path.
std::string DriveForm(const std::string& share_path) {
  // SplitSharePath does the splitting; the host part is dropped.
  std::string host, local;
  if (!remote::SplitSharePath(share_path, &host, &local)) return {};
  return local;
}

// "C:\dir" -> "\\HOST\C$\dir".
std::string ShareForm(const std::string& machine, std::string_view local) {
  // Only an absolute "X:\..." path is converted; a bare "C:" or a relative path gives "". Example:
  // machine "PC1" and local "D:\Apps" give "\\PC1\D$\Apps", since substr(2) keeps the leading
  // backslash.
  if (local.size() < 3 || local[1] != ':' || local[2] != '\\' || !std::isalpha(static_cast<unsigned char>(local[0]))) {
    return {};
  }
  return "\\\\" + machine + "\\" + std::string(1, local[0]) + "$" + std::string(local.substr(2));
}

}  // namespace

// Builds NAME=value lines in drive form from the target host's folders, used to expand %NAME%
// placeholders in text read from that host. A folder that is unknown or not on a drive share adds
// no line, so a placeholder naming it stays unresolved.
std::vector<std::string> HostEnvironmentOf(const remote::FolderVariablesHalf& t) {
  std::vector<std::string> env;
  auto add = [&](const char* name, FolderField field, const char* suffix = "") {
    const std::string& folder = t.Folder(field);
    if (folder.empty()) return;
    std::string local = DriveForm(folder);
    if (!local.empty()) env.push_back(std::string(name) + "=" + local + suffix);
  };
  add("ProgramFiles", FolderField::kProgramFiles);
  add("ProgramFiles(x86)", FolderField::kProgramFilesX86);
  // ProgramW6432 takes the same folder as ProgramFiles, and CommonProgramFiles is that folder plus
  // \Common Files.
  add("ProgramW6432", FolderField::kProgramFiles);
  add("CommonProgramFiles", FolderField::kProgramFiles, "\\Common Files");
  add("SystemRoot", FolderField::kWin);
  add("windir", FolderField::kWin);
  add("ProgramData", FolderField::kCommonAppData);
  add("ALLUSERSPROFILE", FolderField::kAllUsersProfile);
  add("USERPROFILE", FolderField::kProfileCurr);
  add("APPDATA", FolderField::kAppData);
  add("LOCALAPPDATA", FolderField::kLocalAppData);
  const std::string& win = t.Folder(FolderField::kWin);
  const std::string win_local = DriveForm(win);
  // SystemDrive is the drive letter and colon of the Windows folder, e.g. "C:" from "C:\Windows".
  if (win_local.size() >= 2) env.push_back("SystemDrive=" + win_local.substr(0, 2));
  return env;
}

namespace {

// True when the folded text contains at least one criterion and no exclude, all compared as plain
// substrings. Both lists must already be case-folded, and an empty criteria list never matches.
bool FoldedMatches(const std::string& folded, const std::vector<std::string>& criteria,
                   const std::vector<std::string>& excludes) {
  bool match = false;
  for (const std::string& line : criteria) match = match || folded.find(line) != std::string::npos;
  if (!match) return false;
  for (const std::string& line : excludes) {
    if (folded.find(line) != std::string::npos) return false;
  }
  return true;
}

// True when path is an immediate child of folder. Example: folder "\\H\C$\Windows\System32"
// matches "...\System32\a.dll", but not "...\System32\sub\a.dll" and not the folder itself.
bool DirectlyIn(std::string_view folder, std::string_view path) {
  return !folder.empty() && path.size() > folder.size() + 1 && StartsWithNoCase(path, folder) &&
         path[folder.size()] == '\\' && path.find('\\', folder.size() + 1) == std::string_view::npos;
}

// Like DirectlyIn, but at any depth; the separator check keeps "\\H\C$\App" from matching
// "\\H\C$\Apps\x".
bool Below(std::string_view folder, std::string_view path) {
  return !folder.empty() && path.size() > folder.size() + 1 && StartsWithNoCase(path, folder) &&
         path[folder.size()] == '\\';
}

// Paths a registry string names: the quoted part, else the text up to the end
// of a module or program name, else the whole text.
std::vector<std::string> PathsInText(const std::string& text, const std::vector<std::string>& environment) {
  std::vector<std::string> out;
  std::string expanded = text;
  // Expansion is all or nothing: one placeholder name missing from environment makes the whole
  // text yield no paths.
  if (text.find('%') != std::string::npos) {
    // Placeholders the host's folders give; anything else stays unread.
    std::string result;
    std::size_t at = 0;
    bool ok = true;
    while (ok && at < text.size()) {
      const std::size_t open = text.find('%', at);
      if (open == std::string::npos) {
        result.append(text, at, std::string::npos);
        break;
      }
      const std::size_t close = text.find('%', open + 1);
      if (close == std::string::npos) break;
      result.append(text, at, open - at);
      const std::string name = text.substr(open + 1, close - open - 1);
      ok = false;
      for (const std::string& line : environment) {
        const std::size_t eq = line.find('=');
        // Names compare without case, and the first environment line with that name wins.
        if (EqualsNoCase(std::string_view(line).substr(0, eq), name)) {
          result.append(line, eq + 1, std::string::npos);
          ok = true;
          break;
        }
      }
      at = close + 1;
    }
    if (!ok) return out;
    expanded = result;
  }
  std::string_view t = TrimView(expanded);
  // A quoted text gives only what lies between its first two quotes, e.g. "\"C:\App\run.exe\" -x"
  // gives C:\App\run.exe; with no closing quote it gives nothing.
  if (!t.empty() && t.front() == '"') {
    const std::size_t end = t.find('"', 1);
    if (end != std::string_view::npos) out.emplace_back(t.substr(1, end - 1));
    return out;
  }
  // Unquoted text is kept whole, and for each listed extension that occurs before its end, the
  // text up to that extension is added too. Example: "C:\App\tool.exe /s" gives both the whole
  // text and "C:\App\tool.exe". Only the first occurrence of each extension is tried, and a text
  // that ends in the extension adds no second copy.
  out.emplace_back(t);
  const std::string folded = FoldCase(t);
  for (const char* ext : {".dll", ".ocx", ".exe", ".cpl", ".ax"}) {
    const std::size_t at = folded.find(ext);
    if (at != std::string::npos && at + std::strlen(ext) < folded.size()) {
      out.emplace_back(t.substr(0, at + std::strlen(ext)));
    }
  }
  return out;
}

// Version strings of the module at `path` (folded, one line each); empty when
// it is no readable image.
std::vector<std::string> ModuleNames(const SearchHost& host, const std::string& path) {
  // Returns the folded ProductName and FileDescription when they are not blank, plus "CompanyName
  // ProductName" when both exist, so a criterion can match the vendor together with the product.
  std::string bytes;
  const platform::CallContext ctx = host.Context();
  if (platform::ReadWholeFile(host.Platform.Files(), ctx, path, kMaxModuleBytes + 1, &bytes) != win::ERROR_SUCCESS ||
      bytes.size() > kMaxModuleBytes) {
    return {};
  }
  pe::PeImage image;
  if (!pe::PeImage::Parse(std::move(bytes), &image)) return {};
  pe::VersionInfo info;
  if (!image.ReadVersionInfo(&info)) return {};
  std::vector<std::string> names;
  for (const char* key : {"ProductName", "FileDescription"}) {
    if (std::optional<std::string> v = info.GetString(key); v && !TrimView(*v).empty()) names.push_back(FoldCase(*v));
  }
  const std::optional<std::string> company = info.GetString("CompanyName");
  const std::optional<std::string> product = info.GetString("ProductName");
  if (company && product) names.push_back(FoldCase(*company + " " + *product));
  return names;
}

// "Vendor" of "SOFTWARE\[Wow6432Node\]Vendor\Product..."; "" for Windows' own
// keys and for a key right below SOFTWARE.
std::string VendorOfKey(std::string_view key) {
  for (std::string_view software : {"SOFTWARE\\Wow6432Node\\", "SOFTWARE\\"}) {
    if (!StartsWithNoCase(key, software)) continue;
    const std::string_view rest = key.substr(software.size());
    const std::size_t slash = rest.find('\\');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size()) return {};
    const std::string_view vendor = rest.substr(0, slash);
    for (std::string_view windows : {"Microsoft", "Classes", "Policies", "Wow6432Node", "Clients", "ODBC", "Windows"}) {
      if (EqualsNoCase(vendor, windows)) return {};
    }
    return std::string(vendor);
  }
  return {};
}

// Whether a key of the vendor other than the product's (both views of HKLM,
// and the user's hive) has a string value naming `local`: then the file is
// the vendor's, shared. A walk cut short by its bound counts as naming it.
bool OtherVendorKeysName(const SearchHost& host, const std::string& vendor, const ProjectLists& lists,
                         const std::string& local) {
  // Errs toward "named": a failed connect to a root, an exhausted budget or a stop all return
  // true, which keeps the file from being claimed for the product.
  const platform::CallContext ctx = host.Context();
  const std::string folded_local = FoldCase(local);
  const uint32_t view = host.HostIs64Bit ? win::KEY_WOW64_64KEY : 0;
  // The product's keys, in whichever view they were found.
  auto neutral = [](std::string_view k) {
    // 21 is the length of "SOFTWARE\Wow6432Node\", so both views of a key compare as the same
    // "SOFTWARE\..." path.
    return StartsWithNoCase(k, "SOFTWARE\\Wow6432Node\\") ? "SOFTWARE\\" + std::string(k.substr(21)) : std::string(k);
  };
  // One budget covers every root and both views, so the whole check reads at most kMaxKeysRead
  // keys.
  int budget = kMaxKeysRead;
  struct Place {
    RegRoot root;
    std::string prefix;  // the user's hive below HKEY_USERS
    const TStringList* product_keys;
  };
  std::vector<Place> places = {{RegRoot::kLocalMachine, "", &lists.registry.hklm_keys}};
  if (!host.UserSid.empty()) places.push_back({RegRoot::kUsers, host.UserSid + "\\", &lists.registry.hkcu_keys});
  for (const Place& place : places) {
    platform::RegKeyPtr top;
    if (host.Platform.Registry().ConnectRegistry(ctx, host.MachineName, place.root, &top) != win::ERROR_SUCCESS) {
      return true;
    }
    // Both views of the vendor key are walked depth first. Keys stay without the HKEY_USERS prefix
    // so they can be compared with the product's stored keys; the prefix is added only when a key
    // is opened.
    for (const std::string vendor_key : {"SOFTWARE\\" + vendor, "SOFTWARE\\Wow6432Node\\" + vendor}) {
      std::vector<std::pair<std::string, int>> pending{{vendor_key, 0}};
      while (!pending.empty()) {
        if (--budget < 0 || host.Stopped()) return true;
        auto [key, depth] = std::move(pending.back());
        pending.pop_back();
        const std::string here = neutral(key);
        bool product = false;
        // A key equal to or below any of the product's keys is skipped together with its whole
        // subtree, so only the vendor's other keys can claim the file.
        for (const std::string& stored : *place.product_keys) {
          const std::string line = neutral(stored);
          product = product || EqualsNoCase(line, here) ||
                    (here.size() > line.size() && StartsWithNoCase(here, line) && here[line.size()] == '\\');
        }
        if (product) continue;
        platform::RegKeyPtr handle;
        if (top->OpenKey(ctx, place.prefix + key, win::KEY_READ | view, &handle) != win::ERROR_SUCCESS) continue;
        std::string name;
        platform::RegValue value;
        for (uint32_t i = 0; handle->EnumValue(ctx, i, &name, &value) == win::ERROR_SUCCESS; ++i) {
          if (value.type != win::REG_SZ && value.type != win::REG_EXPAND_SZ) continue;
          if (std::optional<std::string> text = value.AsString();
              text && FoldCase(*text).find(folded_local) != std::string::npos) {
            return true;
          }
        }
        // At the depth cap the key's values are still read, but its subkeys are not queued.
        if (depth >= kMaxKeyDepth) continue;
        for (uint32_t i = 0; handle->EnumKey(ctx, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
          pending.emplace_back(key + "\\" + name, depth + 1);
        }
      }
    }
  }
  return false;
}

// is_folder is written only when the attributes were read; a failed read returns false and leaves
// it unchanged.
bool FileExists(const SearchHost& host, const std::string& path, bool* is_folder) {
  uint32_t attributes = 0;
  const platform::CallContext ctx = host.Context();
  if (host.Platform.Files().GetAttributes(ctx, path, &attributes) != win::ERROR_SUCCESS) return false;
  *is_folder = (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

// Adds path to list in the form StoredPathForm gives, once per case-insensitive line; a path with
// no stored form is reported to progress as left out instead.
void AddStored(const SearchHost& host, SearchProgress& progress, TStringList& list, const std::string& path) {
  std::optional<std::string> line = StoredPathForm(host, path);
  if (!line) {
    progress.LeftOut(path);
    return;
  }
  for (const std::string& seen : list) {
    if (EqualsNoCase(seen, *line)) return;
  }
  list.Add(std::move(*line));
}

}  // namespace

// --- Links ------------------------------------------------------------------------

std::vector<std::string> ProductLinks(const SearchHost& host, const std::vector<std::string>& link_paths,
                                      const std::function<bool(const std::string& host_target)>& is_product) {
  // Returns the paths of those shortcut files in link_paths whose target, resolved on the host,
  // satisfies is_product; each link is added at most once. Unreadable, oversized or unparsable
  // links are skipped, and a stop ends the loop with what was found so far.
  std::vector<std::string> out;
  if (link_paths.empty()) return out;
  const std::vector<std::string> environment = HostEnvironmentOf(host.FolderVariables.Target);
  const platform::CallContext ctx = host.Context();
  for (const std::string& path : link_paths) {
    if (host.Stopped()) break;
    std::string bytes;
    // Reading one byte past the shell link limit lets an oversized file be told apart from one
    // exactly at the limit.
    if (platform::ReadWholeFile(host.Platform.Files(), ctx, path, kMaxShellLinkBytes + 1, &bytes) !=
            win::ERROR_SUCCESS ||
        bytes.size() > kMaxShellLinkBytes) {
      continue;
    }
    const std::optional<ShellLinkPaths> link = ParseShellLink(bytes);
    if (!link) continue;
    const std::string local = DriveForm(path);
    const std::string folder = local.substr(0, local.rfind('\\'));
    for (const std::string& target : ShellLinkTargets(*link, folder, environment)) {
      // Targets come back in drive form and are turned back into share form for is_product; a
      // target that is not an absolute drive path gives "" and is passed over.
      const std::string shared = ShareForm(host.MachineName, target);
      if (!shared.empty() && is_product(shared)) {
        out.push_back(path);
        break;
      }
    }
  }
  return out;
}

// --- Items the product's keys name ---------------------------------------------------

void AddItemsNamedByProductKeys(const SearchHost& host, const std::vector<std::string>& folded_criteria,
                                const std::vector<std::string>& folded_excludes, ProjectLists& lists,
                                SearchProgress& progress) {
  // Expects folded, blank-free criteria and excludes; with no criteria nothing is read. Results
  // reach lists.file.files and lists.file.folders only through AddStored.
  if (folded_criteria.empty() || host.Stopped()) return;
  const remote::FolderVariablesHalf& t = host.FolderVariables.Target;
  const std::vector<std::string> environment = HostEnvironmentOf(t);
  const platform::CallContext ctx = host.Context();
  // String data of the product's values, each with the vendor of the key it
  // came from ("" for a value of a shared key).
  std::vector<std::pair<std::string, std::string>> texts;

  // Walks each product key and its subkeys depth first, collecting REG_SZ and REG_EXPAND_SZ data
  // tagged with the vendor of the starting key. The budget is per root and shared across that
  // root's keys. Pending keys carry the HKEY_USERS prefix, so OpenKey gets the full path.
  auto walk = [&](RegRoot root, const std::string& prefix, const TStringList& keys) {
    platform::RegKeyPtr top;
    if (host.Platform.Registry().ConnectRegistry(ctx, host.MachineName, root, &top) != win::ERROR_SUCCESS) return;
    const uint32_t view = host.HostIs64Bit ? win::KEY_WOW64_64KEY : 0;
    int budget = kMaxKeysRead;
    for (const std::string& line : keys) {
      const std::string vendor = VendorOfKey(line);
      std::vector<std::pair<std::string, int>> pending{{prefix + line, 0}};
      while (!pending.empty() && budget > 0 && !host.Stopped()) {
        auto [key, depth] = std::move(pending.back());
        pending.pop_back();
        --budget;
        platform::RegKeyPtr handle;
        if (top->OpenKey(ctx, key, win::KEY_READ | view, &handle) != win::ERROR_SUCCESS) continue;
        std::string name;
        platform::RegValue value;
        for (uint32_t i = 0; handle->EnumValue(ctx, i, &name, &value) == win::ERROR_SUCCESS; ++i) {
          if (value.type != win::REG_SZ && value.type != win::REG_EXPAND_SZ) continue;
          if (std::optional<std::string> s = value.AsString()) texts.emplace_back(std::move(*s), vendor);
        }
        if (depth >= kMaxKeyDepth) continue;
        for (uint32_t i = 0; handle->EnumKey(ctx, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
          pending.emplace_back(key + "\\" + name, depth + 1);
        }
      }
    }
  };
  walk(RegRoot::kLocalMachine, "", lists.registry.hklm_keys);
  if (!host.UserSid.empty()) walk(RegRoot::kUsers, host.UserSid + "\\", lists.registry.hkcu_keys);
  // Single values the search kept of shared keys (Run, App Paths, ...).
  for (const std::string& line : lists.registry.values) {
    const RegistryValueLine v = ParseRegistryValueLine(line);
    if (!v.complete()) continue;
    // Only HKEY_CURRENT_USER values are redirected to the user's hive below HKEY_USERS; every
    // other root is read from HKLM. Without a user SID, a user value is skipped.
    const bool user = EqualsNoCase(v.root, "HKEY_CURRENT_USER");
    if (user && host.UserSid.empty()) continue;
    platform::RegKeyPtr top, handle;
    if (host.Platform.Registry().ConnectRegistry(ctx, host.MachineName, user ? RegRoot::kUsers : RegRoot::kLocalMachine,
                                                 &top) != win::ERROR_SUCCESS ||
        top->OpenKey(ctx, user ? host.UserSid + "\\" + v.key : v.key,
                     win::KEY_READ | (host.HostIs64Bit ? win::KEY_WOW64_64KEY : 0), &handle) != win::ERROR_SUCCESS) {
      continue;
    }
    platform::RegValue value;
    if (handle->QueryValue(ctx, v.value, &value) == win::ERROR_SUCCESS) {
      // These texts carry no vendor, so the application data rule below never applies to them.
      if (std::optional<std::string> s = value.AsString()) texts.emplace_back(std::move(*s), std::string());
    }
  }

  const std::string& winsys = t.Folder(FolderField::kWinSys);
  const std::string& winsys64 = t.Folder(FolderField::kWinSys64);
  const std::string& personal = t.Folder(FolderField::kPersonal);
  const std::string& common_documents = t.Folder(FolderField::kCommonDocuments);
  std::unordered_set<std::string> seen;
  for (const auto& [text, vendor] : texts) {
    if (host.Stopped()) return;
    for (const std::string& local : PathsInText(text, environment)) {
      const std::string path = ShareForm(host.MachineName, local);
      // Each share path is handled once per case-insensitive spelling. Dropping paths that contain
      // "\." also keeps out "\..\" steps, which could make a path look Below a folder it actually
      // leaves.
      if (path.empty() || path.find("\\.") != std::string::npos || !seen.insert(FoldCase(path)).second) continue;
      const std::string folded = FoldCase(path);
      // .exe is not in this list, so executables are never treated as modules, even in a system
      // folder.
      const bool module = [&] {
        for (const char* ext : {".dll", ".ocx", ".cpl", ".ax"}) {
          if (folded.size() > std::strlen(ext) && folded.ends_with(ext)) return true;
        }
        return false;
      }();
      bool is_folder = false;
      if (module && (DirectlyIn(winsys, path) || DirectlyIn(winsys64, path))) {
        // A system folder holds Windows' and every product's modules: only a
        // module whose own version resource names the product is its.
        if (!FileExists(host, path, &is_folder) || is_folder) continue;
        bool named = false;
        // Each version string of the module is tested against the criteria; a module with no
        // readable version resource is never added.
        for (const std::string& name : ModuleNames(host, path)) named = named || FoldedMatches(name, folded_criteria, folded_excludes);
        if (named) AddStored(host, progress, lists.file.files, path);
        continue;
      }
      // A data file in the vendor's own application data folder, which no
      // other key of the vendor names.
      for (FolderField field : {FolderField::kCommonAppData, FolderField::kAppData, FolderField::kLocalAppData}) {
        const std::string& root = t.Folder(field);
        // Needs a vendor from the key the text came from, and a non-module path below
        // "<root>\<vendor>". The first root the path lies below decides, and the loop ends there
        // whether or not the file was kept.
        if (vendor.empty() || module || !Below(root + "\\" + vendor, path)) continue;
        if (FileExists(host, path, &is_folder) && !is_folder &&
            !OtherVendorKeysName(host, vendor, lists, local)) {
          AddStored(host, progress, lists.file.files, path);
        }
        break;
      }
      for (const std::string* documents : {&personal, &common_documents}) {
        if (!Below(*documents, path)) continue;
        // Keeps only the topmost folder inside Documents: "...\Documents\Tool\cfg\a.ini" gives
        // "...\Documents\Tool", and a path right in Documents is used as is. The result is stored
        // only if it exists as a folder.
        const std::size_t end = path.find('\\', documents->size() + 1);
        const std::string folder = end == std::string::npos ? path : path.substr(0, end);
        if (FileExists(host, folder, &is_folder) && is_folder) AddStored(host, progress, lists.file.folders, folder);
      }
    }
  }
  // Folders right in a Documents folder that carry the product's name.
  for (const std::string* documents : {&personal, &common_documents}) {
    if (documents->empty() || host.Stopped()) continue;
    platform::FindData data;
    platform::FindHandlePtr find;
    if (host.Platform.Files().FindFirst(ctx, *documents + "\\*.*", &data, &find) != win::ERROR_SUCCESS) continue;
    int entries = 0;
    do {
      // Entries are counted before filtering, so ".", ".." and plain files also use up the cap.
      if (++entries > kMaxFolderEntries) break;
      // Reparse-point folders are not taken, so a link that leads elsewhere is never stored as a
      // product folder.
      if (data.name == "." || data.name == ".." || !(data.attributes & win::FILE_ATTRIBUTE_DIRECTORY) ||
          (data.attributes & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
        continue;
      }
      if (FoldedMatches(FoldCase(data.name), folded_criteria, folded_excludes)) {
        AddStored(host, progress, lists.file.folders, *documents + "\\" + data.name);
      }
    } while (find && find->FindNext(ctx, &data) == win::ERROR_SUCCESS);
  }
}

// --- Other users -------------------------------------------------------------------

namespace {

// The search's settings with only the per-user parts on: the machine's
// folders and keys were searched once already.
class PerUserSettings : public ISettingsReader {
 public:
  // Holds a reference to base, which must outlive this reader.
  explicit PerUserSettings(const ISettingsReader& base) : base_(base) {}
  // Returns false for each machine-wide registry and folder switch listed, so a per-user rerun
  // does not search those places again. Every other flag and every other setting passes through to
  // base.
  bool Flag(SettingKey key) const override {
    switch (key) {
      case SettingKey::kSearchSERVICESRegistry:
      case SettingKey::kSearchHKLMRegistry:
      case SettingKey::kFileSystemProgramFilesDir:
      case SettingKey::kFileSystemProgramFilesDirX86:
      case SettingKey::kFileSystemCommonFiles:
      case SettingKey::kFileSystemWindowsDirectory:
      case SettingKey::kFileSystemSystem32Directory:
      case SettingKey::kFileSystemCommonDesktopDirectory:
      case SettingKey::kFileSystemCommonPrograms:
      case SettingKey::kFileSystemStartupAllUsers:
      case SettingKey::kFileSystemCommonAppData:
      case SettingKey::kFileSystemProfileAllUsers:
      case SettingKey::kFileSystemUsersAllUsers:
      case SettingKey::kFileSystemCommonDocuments:
        return false;
      default:
        return base_.Flag(key);
    }
  }
  int Integer(SettingKey key) const override { return base_.Integer(key); }
  std::string String(SettingKey key) const override { return base_.String(key); }
  int ThreadCap() const override { return base_.ThreadCap(); }
  StartDelayBounds start_delay_bounds() const override { return base_.start_delay_bounds(); }
  int DrawStartDelayMs() const override { return base_.DrawStartDelayMs(); }

 private:
  const ISettingsReader& base_;
};

// The per-user folders of the record, moved to another profile.
constexpr FolderField kUserFields[] = {
    FolderField::kProfileCurr, FolderField::kAppData,   FolderField::kLocalAppData, FolderField::kDesktop,
    FolderField::kPersonal,    FolderField::kPrograms,  FolderField::kStartMenu,    FolderField::kStartupCurr,
    FolderField::kFavorites,   FolderField::kQuickLaunch, FolderField::kTemp,       FolderField::kCookies,
    FolderField::kHistory,     FolderField::kTemplates, FolderField::kNetHood,      FolderField::kPrintHood,
    FolderField::kMyPictures,  FolderField::kTempInternetFiles};

// Appends each line of from that to does not yet contain, keeping to's order and adding the new
// lines in from's order.
void AppendNew(TStringList& to, const TStringList& from) {
  for (const std::string& line : from) {
    if (!to.ContainsLine(line)) to.Add(line);
  }
}

}  // namespace

// Runs search_user once for each other profile on the host, each time with a SearchHost whose
// per-user folders point into that profile, and merges the per-user results into lists. The
// logged-on user's profile folder must be known, because it fixes both the profiles folder and how
// the other folders are moved.
void SearchOtherUsers(const SearchHost& host,
                      const std::function<void(const SearchHost& user_host, ProjectLists& found)>& search_user,
                      ProjectLists& lists, SearchProgress& progress) {
  (void)progress;
  const remote::FolderVariablesHalf& t = host.FolderVariables.Target;
  const std::string own_profile = t.Folder(FolderField::kProfileCurr);
  const std::size_t own_slash = own_profile.rfind('\\');
  if (own_profile.empty() || own_slash == std::string::npos || host.Stopped()) return;
  const platform::CallContext ctx = host.Context();
  const PerUserSettings settings(host.Settings);
  for (const std::string& sid : remote::ListProfileSids(host.Platform, ctx, host.MachineName)) {
    if (host.Stopped()) return;
    // The logged-on user's SID is skipped, as that user was searched already.
    if (EqualsNoCase(sid, host.UserSid)) continue;
    std::string local;
    if (!remote::GetProfileImagePath(host.Platform, ctx, host.MachineName, sid, &local)) continue;
    while (!local.empty() && local.back() == '\\') local.pop_back();
    const std::string profile = ShareForm(host.MachineName, local);
    // Only a profile beside the logged-on user's, in the profiles folder.
    const std::size_t slash = profile.rfind('\\');
    if (profile.empty() || slash != own_slash ||
        !EqualsNoCase(std::string_view(profile).substr(0, slash), std::string_view(own_profile).substr(0, own_slash)) ||
        EqualsNoCase(profile, own_profile)) {
      continue;
    }
    remote::FolderVariables folders = host.FolderVariables;
    for (FolderField field : kUserFields) {
      std::string& folder = folders.Target.Folder(field);
      if (EqualsNoCase(folder, own_profile)) {
        folder = profile;
      } else if (Below(own_profile, folder)) {
        folder = profile + folder.substr(own_profile.size());
      } else {
        folder.clear();  // not in the profile: searched for the logged-on user already
      }
    }
    const std::string profile_name = profile.substr(slash + 1);
    folders.Target.ProfileName = profile_name;
    folders.Target.UserSid = sid;
    // The user's hive stays loaded while hive lives, which covers the search_user call. When the
    // hive cannot be loaded, the user host gets an empty SID, and the callback takes that as
    // having no registry to search.
    remote::ScopedUserHive hive(host.Platform, ctx, host.MachineName, sid, local);
    SearchHost user_host{host.Platform, host.Stop,     host.DomainName, host.MachineName, folders,
                         host.HostIs64Bit, hive.available() ? sid : std::string(), profile_name, settings,
                         host.Filter};
    ProjectLists found;
    search_user(user_host, found);
    // A stop during a user's search discards that user's findings.
    if (host.Stopped()) return;
    AppendNew(lists.file.files, found.file.files);
    AppendNew(lists.file.folders, found.file.folders);
    AppendNew(lists.file.executables, found.file.executables);
    AppendNew(lists.file.shortcuts, found.file.shortcuts);
    AppendNew(lists.registry.hkcu_keys, found.registry.hkcu_keys);
    // Of the registry values, only HKEY_CURRENT_USER ones are merged, because the per-user
    // settings switched the machine keys off.
    for (const std::string& line : found.registry.values) {
      if (StartsWithNoCase(line, "HKEY_CURRENT_USER") && !lists.registry.values.ContainsLine(line)) {
        lists.registry.values.Add(line);
      }
    }
    AppendNew(lists.registry.display_names, found.registry.display_names);
  }
}

// Runs the product-key search for the logged-on user, then the per-user steps again for every
// other profile. Criteria are folded, with blank ones dropped, for AddItemsNamedByProductKeys,
// while the file-system step gets the lists as given.
void SearchProductLeftovers(const SearchHost& host, SearchProgress& progress, const CriticalSearchSteps& steps,
                            const std::vector<std::string>& file_criteria,
                            const std::vector<std::string>& file_excludes, SharedCriteria& registry_criteria,
                            const std::vector<std::string>& registry_excludes, ProjectLists& lists) {
  std::vector<std::string> criteria, excludes;
  for (const std::string& line : file_criteria) {
    if (!TrimView(line).empty()) criteria.push_back(FoldCase(line));
  }
  for (const std::string& line : file_excludes) {
    if (!TrimView(line).empty()) excludes.push_back(FoldCase(line));
  }
  const bool files = host.Settings.Flag(SettingKey::kSearchFileSystem);
  const bool registry = host.Settings.Flag(SettingKey::kSearchRegistrySystem);
  // The product-key search reads both the registry and the file system, so it runs only when both
  // are switched on.
  if (files && registry) AddItemsNamedByProductKeys(host, criteria, excludes, lists, progress);
  SearchOtherUsers(
      host,
      [&](const SearchHost& user, ProjectLists& found) {
        // The members of steps may be empty functions, and are then skipped.
        if (files && steps.SearchFileSystem) {
          steps.SearchFileSystem(user, progress, file_criteria, file_excludes, found.file);
        }
        // Without the user's hive there is no HKCU to search (an empty SID
        // would mean all of HKEY_USERS).
        if (registry && steps.SearchRegistry && !user.UserSid.empty()) {
          steps.SearchRegistry(user, progress, registry_criteria, registry_excludes, found);
        }
        if (files && registry && !user.UserSid.empty()) {
          AddItemsNamedByProductKeys(user, criteria, excludes, found, progress);
        }
      },
      lists, progress);
}

// --- Uninstall --------------------------------------------------------------------------

bool InDocumentsFolder(const remote::FolderVariablesHalf& t, std::string_view path) {
  // True when path is below the logged-on user's Documents folder or the shared one, or below the
  // same Documents subpath of another profile in the same profiles folder.
  const std::string& personal = t.Folder(FolderField::kPersonal);
  const std::string& common = t.Folder(FolderField::kCommonDocuments);
  if (Below(personal, path) || Below(common, path)) return true;
  // The same place in another profile beside the logged-on user's.
  const std::string& own = t.Folder(FolderField::kProfileCurr);
  // The other-profile test needs the Documents folder to lie inside the own profile, as its
  // subpath is what gets carried over to other profiles.
  if (!Below(own, personal)) return false;
  const std::size_t own_slash = own.rfind('\\');
  if (own_slash == std::string::npos || !StartsWithNoCase(path, std::string_view(own).substr(0, own_slash + 1))) {
    return false;
  }
  const std::size_t user_end = path.find('\\', own_slash + 1);
  if (user_end == std::string_view::npos) return false;
  const std::string_view relative = std::string_view(personal).substr(own.size());  // "\Documents"
  const std::string_view rest = path.substr(user_end);
  return rest.size() > relative.size() + 1 && StartsWithNoCase(rest, relative) && rest[relative.size()] == '\\';
}

// Returns kUserDataLeftText plus host_path when the folder, inside a Documents folder, may still
// hold user data. Returns "" when it is outside Documents, missing, or holds only empty
// subfolders. Any file, reparse point, unexpected error or reached cap counts as data.
std::string DocumentsFolderHeldText(const UninstallHost& host, const std::string& host_path) {
  if (!InDocumentsFolder(host.FolderVariables.Target, host_path)) return {};
  const platform::CallContext ctx(host.Stop);
  std::vector<std::string> pending{host_path};
  int entries = 0;
  bool first = true;
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    platform::FindData data;
    platform::FindHandlePtr find;
    const win::Error e = host.Platform.Files().FindFirst(ctx, folder + "\\*.*", &data, &find);
    if (e != win::ERROR_SUCCESS) {
      // A missing folder holds nothing; anything else is not known to be empty.
      if (first && (e == win::ERROR_PATH_NOT_FOUND || e == win::ERROR_FILE_NOT_FOUND)) return {};
      // A subfolder listing that reports no entries is empty and adds nothing.
      if (e == win::ERROR_FILE_NOT_FOUND || e == win::ERROR_NO_MORE_FILES) continue;
      return kUserDataLeftText + host_path;
    }
    first = false;
    do {
      if (data.name == "." || data.name == ".." || data.name.empty()) continue;
      if (++entries > kMaxFolderEntries) return kUserDataLeftText + host_path;
      // A folder that is a reparse point is not followed but counted as content, so data behind it
      // is never assumed absent.
      if ((data.attributes & win::FILE_ATTRIBUTE_DIRECTORY) && !(data.attributes & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
        pending.push_back(folder + "\\" + data.name);
      } else {
        return kUserDataLeftText + host_path;
      }
    } while (find && find->FindNext(ctx, &data) == win::ERROR_SUCCESS);
    // More than 64 * 64 = 4096 folders waiting to be visited is taken as holding data, and the
    // walk stops.
    if (pending.size() > static_cast<std::size_t>(kMaxKeyDepth) * 64) return kUserDataLeftText + host_path;
  }
  return {};
}

namespace {

// "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}" from Windows Installer's packed
// form; "" for anything else.
std::string UnpackCode(std::string_view packed) {
  // The input must be exactly 32 hex digits.
  if (packed.size() != 32 || !std::all_of(packed.begin(), packed.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return {};
  }
  // The packed form stores the first three groups reversed, and the last 16 digits as pairs with
  // their two digits swapped. Example: a packed start "01234567" gives the group "76543210", and
  // the tail digits "ab" give "ba". Letter case is kept as given.
  auto reversed = [&](std::size_t at, std::size_t n) {
    std::string part(packed.substr(at, n));
    std::reverse(part.begin(), part.end());
    return part;
  };
  std::string rest;
  for (std::size_t i = 16; i < 32; i += 2) {
    rest += packed[i + 1];
    rest += packed[i];
  }
  return "{" + reversed(0, 8) + "-" + reversed(8, 4) + "-" + reversed(12, 4) + "-" + rest.substr(0, 4) + "-" +
         rest.substr(4) + "}";
}

}  // namespace

void RemovePackageCacheFolder(const UninstallHost& host, const std::string& packed_code,
                              const std::string& install_source, IReport& report) {
  // Removes the install source folder only when it is a direct child of "<CommonAppData>\Package
  // Cache" whose name starts with the unpacked product code, compared without case. A malformed
  // code or an unknown folder leaves everything in place.
  const std::string code = UnpackCode(packed_code);
  const std::string& common = host.FolderVariables.Target.Folder(FolderField::kCommonAppData);
  // install_source is a drive path on the host; trailing backslashes are trimmed so that
  // DirectlyIn sees the folder itself.
  std::string folder = ShareForm(host.MachineName, install_source);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  if (code.empty() || common.empty() || folder.empty()) return;
  const std::string cache = common + "\\Package Cache";
  if (!DirectlyIn(cache, folder) || !StartsWithNoCase(std::string_view(folder).substr(cache.size() + 1), code)) return;
  const ItemOutcome outcome = RemoveFolder(host, folder);
  // Items that RemoveFolder refused go to the report as protected items of kind folder.
  if (!outcome.Refused.empty()) report.ProtectedItem(host.DomainName, host.MachineName, kKindFolder, outcome.Refused);
}

// Adds to the host's pending deletions each listed folder (share form) whose every entry already
// awaits deletion at restart, and returns the folders it scheduled. With no readable
// PendingFileRenameOperations value, nothing is scheduled.
std::vector<std::string> ScheduleEmptiedAtRestart(const UninstallHost& host, const std::vector<std::string>& folders) {
  std::vector<std::string> scheduled;
  if (folders.empty()) return scheduled;
  const platform::CallContext ctx(host.Stop);
  platform::RegKeyPtr hklm, session;
  platform::RegValue value;
  if (host.Platform.Registry().ConnectRegistry(ctx, host.MachineName, RegRoot::kLocalMachine, &hklm) !=
          win::ERROR_SUCCESS ||
      hklm->OpenKey(ctx, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", win::KEY_READ, &session) !=
          win::ERROR_SUCCESS ||
      session->QueryValue(ctx, "PendingFileRenameOperations", &value) != win::ERROR_SUCCESS) {
    return scheduled;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!remote::ParsePendingRenames(value.data, &pairs)) return scheduled;
  std::unordered_set<std::string> pending;
  for (const auto& [source, target] : pairs) {
    if (target.empty() && StartsWithNoCase(source, "\\??\\")) pending.insert(FoldCase(source.substr(4)));
  }
  for (const std::string& folder : folders) {
    if (host.Stop.stop_requested()) break;
    const std::string local = DriveForm(folder);
    // Skipped: folders not on a drive share, folders already pending, and folders that
    // FolderRemovalRefusal objects to.
    if (local.empty() || pending.count(FoldCase(local)) || !remote::FolderRemovalRefusal(host.MachineName, folder,
                                                                                      host.FolderVariables.Target)
                                                              .empty()) {
      continue;
    }
    platform::FindData data;
    platform::FindHandlePtr find;
    if (host.Platform.Files().FindFirst(ctx, folder + "\\*.*", &data, &find) != win::ERROR_SUCCESS) continue;
    // Only a folder whose every entry already goes at the restart.
    bool all_pending = true;
    int entries = 0;
    do {
      if (data.name == "." || data.name == "..") continue;
      ++entries;
      // One entry that is not pending, or too many entries, is enough to leave the folder alone,
      // and reading stops at that point.
      if (entries > kMaxFolderEntries || !pending.count(FoldCase(local + "\\" + data.name))) all_pending = false;
    } while (all_pending && find && find->FindNext(ctx, &data) == win::ERROR_SUCCESS);
    // A folder with no entries at all is not scheduled here.
    if (!all_pending || entries == 0) continue;
    if (remote::AppendPendingDeletes(host.Platform, ctx, host.MachineName, {local})) {
      // Recording the new delete lets a later parent folder, whose only entry is this folder,
      // count as fully pending; listing children before parents therefore schedules both.
      pending.insert(FoldCase(local));
      scheduled.push_back(folder);
    }
  }
  return scheduled;
}

}  // namespace quorvane
