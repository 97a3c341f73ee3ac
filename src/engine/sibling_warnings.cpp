#include "engine/sibling_warnings.h"

#include <algorithm>
#include <cctype>

#include "remote/folder_variables.h"
#include "remote/removal.h"
#include "remote/system_info.h"
#include "support/text.h"

namespace quorvane {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `part` in `text` as whole words, without regard to case.
bool ContainsWords(std::string_view text, std::string_view part) {
  if (part.empty()) return false;
  for (size_t at = FindNoCase(text, part); at != std::string_view::npos; at = FindNoCase(text, part, at + 1)) {
    const bool starts = at == 0 || !IsWordChar(text[at - 1]) || !IsWordChar(part.front());
    const size_t end = at + part.size();
    const bool ends = end == text.size() || !IsWordChar(text[end]) || !IsWordChar(part.back());
    if (starts && ends) return true;
  }
  return false;
}

// Folded, without quotes or a trailing separator.
std::string CleanPath(std::string_view path) {
  std::string s = Trim(path);
  if (s.size() >= 2 && s.front() == '"') {
    size_t close = s.find('"', 1);
    s = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  return FoldCase(s);
}

// A folder a product owns: "c:\a\b" or deeper, never Windows' own.
bool OwnableFolder(const std::string& folded) {
  if (folded.size() < 3 || folded[1] != ':' || folded[2] != '\\') return false;
  if (folded.starts_with("c:\\windows")) return false;
  return std::count(folded.begin(), folded.end(), '\\') >= 2;
}

// The folder of a program named at the start of a command line or icon
// reference ("C:\x\un.exe" /S, "C:\x\app.exe",0).
std::string ProgramFolder(std::string_view command) {
  std::string s = Trim(command);
  std::string program;
  if (!s.empty() && s.front() == '"') {
    size_t close = s.find('"', 1);
    program = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    size_t exe = FindNoCase(s, ".exe");
    if (exe == std::string::npos) exe = FindNoCase(s, ".ico");
    if (exe == std::string::npos) exe = FindNoCase(s, ".dll");
    program = exe == std::string::npos ? s.substr(0, s.find(',')) : s.substr(0, exe + 4);
  }
  if (ContainsNoCase(program, "msiexec")) return "";
  size_t cut = program.rfind('\\');
  return cut == std::string::npos ? "" : CleanPath(program.substr(0, cut));
}

bool Under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '\\';
}

// Keys compared view-neutral and with the current control set named alike.
std::string KeyForm(std::string_view key) {
  std::string k = FoldCase(remote::WithoutWow6432Node(key));
  if (k.starts_with("system\\controlset") && k.size() >= 20 && std::isdigit(static_cast<unsigned char>(k[17])))
    k = "system\\currentcontrolset" + k.substr(20);
  return k;
}

}  // namespace

std::string SiblingCheck::DescriptionText() const {
  std::string text;
  for (const SiblingWarning& w : warnings) {
    if (!text.empty()) text += "\r\n";
    text += "Warning: " + std::to_string(w.count()) + " line(s) would remove items of " + w.product;
  }
  return text;
}

std::vector<std::string> OtherProductNames(const std::vector<std::string>& display_names,
                                           const std::vector<std::string>& criteria,
                                           const std::vector<std::string>& exclude) {
  std::vector<size_t> best(display_names.size(), 0);
  size_t top = 0;
  for (size_t i = 0; i < display_names.size(); ++i) {
    for (const std::string& line : criteria) {
      const std::string c = Trim(line);
      if (ContainsWords(display_names[i], c)) best[i] = std::max(best[i], c.size());
    }
    top = std::max(top, best[i]);
  }
  std::vector<std::string> others;
  for (size_t i = 0; i < display_names.size(); ++i) {
    bool excluded = false;
    for (const std::string& line : exclude) excluded = excluded || ContainsWords(display_names[i], Trim(line));
    if (excluded || best[i] < top || top == 0) others.push_back(display_names[i]);
  }
  return others;
}

std::vector<SiblingWarning> FindSiblingWarnings(const ProjectLists& lists,
                                                const std::vector<OtherProductItems>& others,
                                                const std::vector<std::string>& host_paths_of_files,
                                                const std::vector<std::string>& host_paths_of_folders) {
  std::vector<SiblingWarning> warnings;
  for (const OtherProductItems& other : others) {
    SiblingWarning w;
    w.product = other.name;
    std::vector<std::string> folders, keys;
    for (const std::string& f : other.folders) folders.push_back(CleanPath(f));
    for (const std::string& k : other.keys) keys.push_back(KeyForm(k));
    size_t i = 0;
    for (const std::string& line : lists.file.files) {
      const std::string path = i < host_paths_of_files.size() ? CleanPath(host_paths_of_files[i]) : "";
      ++i;
      for (const std::string& f : folders)
        if (!path.empty() && Under(path, f)) {
          w.lines.push_back(line);
          break;
        }
    }
    i = 0;
    for (const std::string& line : lists.file.folders) {
      const std::string path = i < host_paths_of_folders.size() ? CleanPath(host_paths_of_folders[i]) : "";
      ++i;
      for (const std::string& f : folders)
        if (!path.empty() && (path == f || Under(path, f) || Under(f, path))) {
          w.lines.push_back(line);
          break;
        }
    }
    for (const TStringList* list : {&lists.registry.hklm_keys, &lists.registry.hkcu_keys}) {
      for (const std::string& line : *list) {
        const std::string key = KeyForm(line);
        for (const std::string& k : keys)
          if (key == k || Under(key, k) || Under(k, key)) {
            w.lines.push_back(line);
            break;
          }
      }
    }
    for (const std::string& line : lists.registry.services)
      for (const std::string& s : other.services)
        if (EqualsNoCase(Trim(line), s)) {
          w.lines.push_back(line);
          break;
        }
    if (!w.lines.empty()) warnings.push_back(std::move(w));
  }
  return warnings;
}

SiblingCheck CheckForOtherProducts(platform::IPlatform& p, platform::Ctx ctx, const std::string& host,
                                   const std::vector<std::string>& criteria,
                                   const std::vector<std::string>& exclude, const ProjectLists& lists) {
  SiblingCheck check;
  remote::UninstallEntries entries;
  if (!remote::ReadUninstallEntries(p, ctx, host, true, false, {}, &entries)) {
    check.error = "the installed products of " + host + " cannot be read";
    return check;
  }
  remote::FolderVariables record;
  remote::TFetchVariables fetcher(p, ctx);
  if (!fetcher.FetchFolderVariables(host, host, false, "C$", &record)) {
    check.error = "the folders of " + host + " cannot be read";
    return check;
  }
  const bool is64 = remote::HostHasWow6432Node(p, ctx, host);
  const std::vector<std::string> other_names = OtherProductNames(entries.DisplayNames, criteria, exclude);

  std::vector<OtherProductItems> others;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (std::find(other_names.begin(), other_names.end(), entries.DisplayNames[i]) == other_names.end()) continue;
    OtherProductItems o;
    o.name = entries.DisplayNames[i];
    auto add_folder = [&o](const std::string& folded) {
      if (OwnableFolder(folded) && std::find(o.folders.begin(), o.folders.end(), folded) == o.folders.end())
        o.folders.push_back(folded);
    };
    add_folder(CleanPath(entries.InstallLocations[i]));
    add_folder(ProgramFolder(entries.UninstallStrings[i]));
    platform::RegKeyPtr root, key;
    if (p.Registry().ConnectRegistry(ctx, host, platform::RegRoot::kLocalMachine, &root) == win::ERROR_SUCCESS &&
        root->OpenKey(ctx, entries.KeyPaths[i], win::KEY_READ | win::KEY_WOW64_64KEY, &key) == win::ERROR_SUCCESS) {
      add_folder(ProgramFolder(remote::QueryString(*key, ctx, "DisplayIcon")));
    }
    o.keys.push_back(entries.KeyPaths[i]);
    // The vendor's key named like this product.
    const std::string vendor = Trim(entries.Publishers[i]);
    if (!vendor.empty() && !ContainsNoCase(vendor, "Microsoft") && vendor.find('\\') == std::string::npos) {
      std::vector<std::string> subkeys;
      remote::ListSubkeyNames(p, ctx, host, "", platform::RegRoot::kLocalMachine, false, &subkeys, "SOFTWARE\\" + vendor);
      for (const std::string& sub : subkeys)
        if (ContainsWords(o.name, sub)) o.keys.push_back("SOFTWARE\\" + vendor + "\\" + sub);
    }
    others.push_back(std::move(o));
  }
  // Services whose programs lie in another product's folders are its own.
  std::vector<std::string> services;
  remote::ListServices(p, ctx, host, "CurrentControlSet", false, &services, TStringList{});
  for (const std::string& name : services) {
    std::string image;
    remote::ReadServiceImagePath(p, ctx, host, name, "CurrentControlSet", &image);
    const std::string path = CleanPath(image);
    if (path.empty()) continue;
    for (OtherProductItems& o : others) {
      for (const std::string& f : o.folders)
        if (Under(path, f)) {
          o.services.push_back(name);
          o.keys.push_back("SYSTEM\\CurrentControlSet\\Services\\" + name);
          break;
        }
    }
  }
  std::vector<std::string> files, folders;
  for (const std::string& line : lists.file.files)
    files.push_back(remote::TranslateVariables(line, record, false, is64));
  for (const std::string& line : lists.file.folders)
    folders.push_back(remote::TranslateVariables(line, record, false, is64));
  check.warnings = FindSiblingWarnings(lists, others, files, folders);
  check.checked = true;
  return check;
}

}  // namespace quorvane
