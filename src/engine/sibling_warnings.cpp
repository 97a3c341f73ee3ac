/*
 * Decides which found project lines would remove items of some other product installed on a
 * reference host. CheckForOtherProducts reads the host's Uninstall entries and splits them with
 * OtherProductNames into the searched product and the others. It then gathers each other product's
 * folders, programs, keys, vendor keys and services, and resolves every project line into a
 * LinesOnHost whose vectors run index by index beside the lists. FindSiblingWarnings matches those
 * host forms against the folded items and returns one SiblingWarning per product that has hits.
 * Under, Inside and the other comparisons are case-sensitive, so both sides must be folded first.
 */
#include "engine/sibling_warnings.h"

#include <algorithm>
#include <cctype>

#include "remote/folder_variables.h"
#include "remote/removal.h"
#include "engine/residue_files.h"
#include "engine/shell_link.h"
#include "remote/system_info.h"
#include "storage/registry_value_line.h"
#include "support/text.h"

namespace quorvane {

namespace {

// Letters and digits are word characters; spaces and punctuation mark a word boundary for
// ContainsWords.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `part` in `text` as whole words, without regard to case.
bool ContainsWords(std::string_view text, std::string_view part) {
  // An empty part matches nothing, so a blank criteria or exclude line never names every product.
  if (part.empty()) return false;
  // Each case-insensitive occurrence is tried in turn, resuming one past the last, so a later
  // whole-word hit is still found. In "Widgetsmith Widgets", "Widgets" fails at 0 and succeeds at
  // 12.
  for (size_t at = FindNoCase(text, part); at != std::string_view::npos; at = FindNoCase(text, part, at + 1)) {
    // A boundary is demanded only where the part itself starts or ends with a word character, so a
    // part like "(x86)" may sit directly against letters.
    const bool starts = at == 0 || !IsWordChar(text[at - 1]) || !IsWordChar(part.front());
    const size_t end = at + part.size();
    const bool ends = end == text.size() || !IsWordChar(text[end]) || !IsWordChar(part.back());
    if (starts && ends) return true;
  }
  return false;
}

// Folded, without quotes or a trailing separator.
std::string CleanPath(std::string_view path) {
  // Trims, unquotes, strips trailing backslashes down to a drive root ("C:\" keeps its three
  // characters) and folds case.
  std::string s = Trim(path);
  // A quoted path keeps only the text between the first two quotes; with no closing quote, all
  // text after the opening one is kept.
  if (s.size() >= 2 && s.front() == '"') {
    size_t close = s.find('"', 1);
    s = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  return FoldCase(s);
}

// Folders several products share, and Windows' own: never one product's.
bool OwnableFolder(const std::string& folded) {
  // Only drive paths with something past "X:\" qualify, so a drive root, a UNC path or a relative
  // path is never ownable.
  if (folded.size() < 4 || folded[1] != ':' || folded[2] != '\\') return false;
  const std::string rest = folded.substr(3);
  if (rest.starts_with("windows")) return false;
  std::vector<std::string> parts;
  // Splits the rest on backslashes, so "program files\acme\bin" gives three parts; running the
  // loop up to at == size pushes the last component too.
  for (size_t at = 0; at <= rest.size();) {
    size_t next = rest.find('\\', at);
    if (next == std::string::npos) next = rest.size();
    parts.push_back(rest.substr(at, next - at));
    at = next + 1;
  }
  // A single top-level folder such as "program files" or "programdata" is shared, so at least two
  // levels are needed.
  if (parts.size() < 2) return false;
  // Below "<x>\common files" only a subfolder is a product's: "program files\common files\acme"
  // qualifies, but "program files\common files" does not.
  if (parts[1] == "common files") return parts.size() >= 3;
  if (parts[0] == "programdata" && parts[1] == "microsoft") return false;
  // In a profile only what lies below AppData\<Local|Roaming|LocalLow> is a
  // product's; the profile and its Documents belong to the user.
  if (parts[0] == "users") return parts.size() >= 5 && parts[2] == "appdata";
  // Anything else two or more levels deep, such as "c:\program files\acme", counts as ownable.
  return true;
}

// The program named at the start of a command line, icon reference or path
// ("C:\x\un.exe" /S, "C:\x\app.exe",0, C:\x), folded; "" for Windows
// Installer's own program.
std::string ProgramPath(std::string_view command) {
  std::string s = Trim(command);
  std::string program;
  if (!s.empty() && s.front() == '"') {
    size_t close = s.find('"', 1);
    program = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    size_t exe = std::string::npos;
    for (const char* ext : {".exe", ".ico", ".dll", ".sys", ".cpl", ".ocx"}) exe = std::min(exe, FindNoCase(s, ext));
    // Without a known extension, the text up to the first comma is taken, so "C:\x" stays whole.
    program = exe == std::string::npos ? s.substr(0, s.find(',')) : s.substr(0, exe + 4);
  }
  // A command that runs msiexec names no program of the product, and "" tells callers to ignore
  // it.
  if (ContainsNoCase(program, "msiexec")) return "";
  return CleanPath(program);
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

std::string FileNameOf(const std::string& path) {
  // Colons and forward slashes also end the folder part, and the result is folded, so
  // "C:\Acme\Grid.EXE" gives "grid.exe".
  size_t cut = path.find_last_of("\\:/");
  return FoldCase(cut == std::string::npos ? path : path.substr(cut + 1));
}

bool Under(const std::string& path, const std::string& folder) {
  // There must be a backslash right after the folder, so "c:\acme2\x" is not under "c:\acme".
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '\\';
}

bool Inside(const std::string& path, const std::string& folder) { return path == folder || Under(path, folder); }

// Keys compared view-neutral and with the current control set named alike.
std::string KeyForm(std::string_view key) {
  std::string k = FoldCase(remote::WithoutWow6432Node(Trim(key)));
  while (!k.empty() && k.back() == '\\') k.pop_back();
  // "system\controlset" is 17 characters, so a digit at index 17 marks a numbered set whose three
  // digits end at 20. "system\controlset001\services\x" becomes
  // "system\currentcontrolset\services\x".
  if (k.starts_with("system\\controlset") && k.size() >= 20 && std::isdigit(static_cast<unsigned char>(k[17])))
    k = "system\\currentcontrolset" + k.substr(20);
  return k;
}

// "\\HOST\C$\dir" -> "C:\dir"; a drive path stays; anything else is "".
std::string LocalForm(const std::string& path) {
  std::string host, local;
  if (remote::SplitSharePath(path, &host, &local)) return local;
  // A drive path is returned as given, not folded; in_folders_of folds it later.
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return path;
  return "";
}

}  // namespace

std::string SiblingCheck::DescriptionText() const {
  std::string text;
  for (const SiblingWarning& w : warnings) {
    // Warnings are joined with CRLF in the order FindSiblingWarnings gave them; with no warnings
    // the text is empty.
    if (!text.empty()) text += "\r\n";
    text += "Warning: " + std::to_string(w.count()) + " line(s) would remove items of " + w.product;
  }
  return text;
}

std::vector<std::string> OtherProductNames(const std::vector<std::string>& display_names,
                                           const std::vector<std::string>& criteria,
                                           const std::vector<std::string>& exclude) {
  // best[i] is the length of the longest trimmed criteria line that name i contains as words; a
  // longer line names a product more closely.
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
    // With criteria "Acme" and "Acme Widgets", "Acme Widgets Pro" scores 12 and "Acme Grid" 4, so
    // only "Acme Grid" is returned. Names tied at the top score all stay the searched product, and
    // when nothing matched (top 0) every name is another.
    if (excluded || best[i] < top || top == 0) others.push_back(display_names[i]);
  }
  return others;
}


std::vector<SiblingWarning> FindSiblingWarnings(const ProjectLists& lists,
                                                const std::vector<OtherProductItems>& others,
                                                const LinesOnHost& on_host,
                                                const std::vector<std::string>& own_folders) {
  struct Folded {
    std::vector<std::string> folders, keys, services, programs, vendor_paths;
  };
  // Items are folded once here so the lambdas below can use plain string comparisons. Vendor paths
  // without a backslash are dropped, because one bare name would match any folder of that name.
  std::vector<Folded> folded(others.size());
  for (size_t o = 0; o < others.size(); ++o) {
    for (const std::string& f : others[o].folders)
      if (std::string c = CleanPath(f); !c.empty()) folded[o].folders.push_back(c);
    for (const std::string& k : others[o].keys)
      if (std::string c = KeyForm(k); !c.empty()) folded[o].keys.push_back(c);
    for (const std::string& n : others[o].services) folded[o].services.push_back(FoldCase(Trim(n)));
    for (const std::string& n : others[o].programs) folded[o].programs.push_back(FileNameOf(Trim(n)));
    for (const std::string& v : others[o].vendor_paths)
      if (std::string c = FoldCase(Trim(v)); c.find('\\') != std::string::npos) folded[o].vendor_paths.push_back(c);
  }
  std::vector<std::string> own;
  for (const std::string& f : own_folders)
    if (std::string c = CleanPath(f); !c.empty()) own.push_back(c);

  // A path belongs to the product whose folder holding it is the deepest:
  // a product installed into its vendor's folder does not own the folders
  // of the vendor's other products inside it.
  auto in_folders_of = [&](size_t o, const std::string& raw) {
    const std::string path = CleanPath(raw);
    if (path.empty()) return false;
    // mine is the length of the longest of this product's folders holding the path; since every
    // candidate contains the path, longer means deeper.
    size_t mine = 0;
    for (const std::string& f : folded[o].folders)
      if (Inside(path, f)) mine = std::max(mine, f.size());
    if (mine == 0) return false;
    // A longer folder of the searched product or of another product holding the path wins. With
    // "c:\program files\acme" here and "c:\program files\acme\grid" elsewhere,
    // "...\acme\grid\g.dll" is not this product's. Equal lengths do not disqualify.
    for (const std::string& g : own)
      if (g.size() > mine && Inside(path, g)) return false;
    for (size_t other = 0; other < folded.size(); ++other)
      for (const std::string& f : folded[other].folders)
        if (other != o && f.size() > mine && Inside(path, f)) return false;
    return true;
  };
  // A path with the vendor's folder named like the product in it
  // ("...\AppData\Local\Acme\Widgets Pro\recent.xml").
  auto in_vendor_path_of = [&](size_t o, const std::string& raw) {
    const std::string path = CleanPath(raw);
    for (const std::string& v : folded[o].vendor_paths) {
      // An occurrence counts only when it spans whole components, with a backslash before it and a
      // backslash or the end after it. So "acme\widgets pro" matches "...\local\acme\widgets
      // pro\x.xml" but not "...\xacme\widgets pro".
      for (size_t at = path.find(v); at != std::string::npos; at = path.find(v, at + 1)) {
        const size_t end = at + v.size();
        if (at > 0 && path[at - 1] == '\\' && (end == path.size() || path[end] == '\\')) return true;
      }
    }
    return false;
  };
  auto belongs = [&](size_t o, const std::string& raw) { return in_folders_of(o, raw) || in_vendor_path_of(o, raw); };
  // With above_counts, a line that is a parent of one of the product's keys also hits, since
  // removing "software\acme" removes "software\acme\grid". Value lines pass false, because a value
  // beside a parent key leaves its subkeys alone.
  auto key_hits = [&](size_t o, std::string_view line, bool above_counts) {
    const std::string key = KeyForm(line);
    if (key.empty()) return false;
    for (const std::string& k : folded[o].keys)
      if (Inside(key, k) || (above_counts && Under(k, key))) return true;
    return false;
  };
  // Past the end of a shorter on_host vector the text is empty, which in_folders_of rejects.
  auto at = [](const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); };

  // The names of files the searched product keeps outside every other
  // product's folders: an executable name among them is its own.
  std::vector<std::string> own_names;
  // A file outside every other product's folders counts as the searched product's own; this
  // includes a file with no host form.
  for (size_t i = 0; i < static_cast<size_t>(lists.file.files.Count()); ++i) {
    bool elsewhere = false;
    for (size_t o = 0; o < others.size() && !elsewhere; ++o) elsewhere = in_folders_of(o, at(on_host.files, i));
    if (!elsewhere) own_names.push_back(FileNameOf(lists.file.files[static_cast<int>(i)]));
  }

  std::vector<SiblingWarning> warnings;
  for (size_t o = 0; o < others.size(); ++o) {
    SiblingWarning w;
    w.product = others[o].name;
    auto add = [&w](ProjectFile file, const std::string& line) {
      w.lines.push_back(line);
      w.files.push_back(file);
    };
    // The names to match start with the product's programs and gain the name of each file line
    // found in its places.
    std::vector<std::string> names = folded[o].programs;
    for (size_t i = 0; i < static_cast<size_t>(lists.file.files.Count()); ++i) {
      bool hit = belongs(o, at(on_host.files, i));
      // A .lnk line also hits when one of its targets lies in the product's folders; vendor paths
      // are not tried for targets.
      if (i < on_host.file_link_targets.size())
        for (const std::string& target : on_host.file_link_targets[i]) hit = hit || in_folders_of(o, target);
      if (hit) {
        add(ProjectFile::kFiles, lists.file.files[static_cast<int>(i)]);
        names.push_back(FileNameOf(lists.file.files[static_cast<int>(i)]));
      }
    }
    for (size_t i = 0; i < static_cast<size_t>(lists.file.folders.Count()); ++i) {
      const std::string path = CleanPath(at(on_host.folders, i));
      bool hit = belongs(o, path);
      // A folder line also hits when it is a parent of one of the product's folders, since
      // removing it would take that folder along.
      for (const std::string& f : folded[o].folders) hit = hit || (!path.empty() && Under(f, path));
      if (hit) add(ProjectFile::kFolders, lists.file.folders[static_cast<int>(i)]);
    }
    for (const std::string& line : lists.file.executables) {
      const std::string name = FileNameOf(Trim(line));
      // An executable whose name the searched product also keeps is skipped, even when this
      // product has a program of that name.
      if (name.empty() || std::find(own_names.begin(), own_names.end(), name) != own_names.end()) continue;
      if (std::find(names.begin(), names.end(), name) != names.end()) add(ProjectFile::kExecutables, line);
    }
    for (size_t i = 0; i < static_cast<size_t>(lists.file.shortcuts.Count()); ++i) {
      bool hit = belongs(o, at(on_host.shortcuts, i));
      if (i < on_host.shortcut_targets.size())
        for (const std::string& target : on_host.shortcut_targets[i]) hit = hit || in_folders_of(o, target);
      if (hit) add(ProjectFile::kShortcuts, lists.file.shortcuts[static_cast<int>(i)]);
    }
    for (size_t i = 0; i < static_cast<size_t>(lists.file.dll_ocx.Count()); ++i)
      if (belongs(o, at(on_host.dll_ocx, i))) add(ProjectFile::kDllOcx, lists.file.dll_ocx[static_cast<int>(i)]);
    for (const std::string& line : lists.registry.hkcu_keys)
      if (key_hits(o, line, true)) add(ProjectFile::kHkcuKeys, line);
    for (const std::string& line : lists.registry.hklm_keys)
      if (key_hits(o, line, true)) add(ProjectFile::kHklmKeys, line);
    for (size_t i = 0; i < static_cast<size_t>(lists.registry.values.Count()); ++i) {
      const std::string& line = lists.registry.values[static_cast<int>(i)];
      const RegistryValueLine v = ParseRegistryValueLine(line);
      // Inside the other product's key; a shared-files count named by one of
      // its files; or data naming one of its programs or folders.
      bool hit = v.has_key && key_hits(o, v.key, false);
      hit = hit || (v.has_value && in_folders_of(o, LocalForm(Trim(v.value))));
      // Host data is reduced to the program it starts, so data "C:\Acme\grid.exe" /run is tested
      // as "c:\acme\grid.exe"; msiexec data gives "" and no hit.
      hit = hit || in_folders_of(o, LocalForm(ProgramPath(at(on_host.value_data, i))));
      if (hit) add(ProjectFile::kValues, line);
    }
    for (const std::string& line : lists.registry.services) {
      const std::string name = FoldCase(Trim(line));
      if (std::find(folded[o].services.begin(), folded[o].services.end(), name) != folded[o].services.end())
        add(ProjectFile::kServices, line);
    }
    // Only products with at least one hit get a warning, in the order of others.
    if (!w.lines.empty()) warnings.push_back(std::move(w));
  }
  return warnings;
}

namespace {

// One Uninstall entry read from the host: the name and publisher are trimmed, while the location
// and commands are kept raw.
struct Entry {
  std::string name, publisher, install_location, uninstall, icon;
  std::string key;  // below HKLM, or below the user's hive for a user's entry
};

void ReadEntries(platform::RegistryKey& root, platform::Ctx ctx, const std::string& path,
                 const std::string& stored_prefix, std::vector<Entry>* out) {
  platform::RegKeyPtr list;
  // The list key is opened in the 64-bit view; the 32-bit list is read by passing its own path. A
  // missing list key adds nothing.
  if (root.OpenKey(ctx, path, win::KEY_READ | win::KEY_WOW64_64KEY, &list) != win::ERROR_SUCCESS) return;
  std::string sub;
  // Enumeration ends at the first index EnumKey fails on; unopenable subkeys and entries without a
  // DisplayName are skipped.
  for (uint32_t i = 0; list->EnumKey(ctx, i, &sub, nullptr) == win::ERROR_SUCCESS; ++i) {
    platform::RegKeyPtr key;
    if (list->OpenKey(ctx, sub, win::KEY_READ | win::KEY_WOW64_64KEY, &key) != win::ERROR_SUCCESS) continue;
    Entry e;
    e.name = Trim(remote::QueryString(*key, ctx, "DisplayName"));
    if (e.name.empty()) continue;
    e.publisher = Trim(remote::QueryString(*key, ctx, "Publisher"));
    e.install_location = remote::QueryString(*key, ctx, "InstallLocation");
    e.uninstall = remote::QueryString(*key, ctx, "UninstallString");
    e.icon = remote::QueryString(*key, ctx, "DisplayIcon");
    // The stored prefix, not the read path, goes in front, so entries from the 32-bit list or a
    // user's hive are recorded as "<kUninstallKey>\<sub>".
    e.key = stored_prefix + "\\" + sub;
    out->push_back(std::move(e));
  }
}

// The users whose hives are loaded under HKEY_USERS.
std::vector<std::string> LoadedUserSids(platform::RegistryKey& users, platform::Ctx ctx) {
  std::vector<std::string> sids;
  std::string sub;
  for (uint32_t i = 0; users.EnumKey(ctx, i, &sub, nullptr) == win::ERROR_SUCCESS; ++i)
    if (!sub.ends_with("_Classes") && !EqualsNoCase(sub, ".DEFAULT")) sids.push_back(sub);
  return sids;
}

void AddUnique(std::vector<std::string>& v, std::string item) {
  // Empty items and exact, case-sensitive duplicates are dropped.
  if (!item.empty() && std::find(v.begin(), v.end(), item) == v.end()) v.push_back(std::move(item));
}

void AddEntryPlaces(const Entry& e, std::vector<std::string>& folders, std::vector<std::string>& programs) {
  auto folder = [&](const std::string& f) {
    if (OwnableFolder(f)) AddUnique(folders, f);
  };
  folder(CleanPath(e.install_location));
  // The folder of the uninstaller and the icon is added only when ownable, and so is the program
  // name. "C:\Windows\System32\shell32.dll,3" adds nothing.
  for (const std::string* command : {&e.uninstall, &e.icon}) {
    const std::string program = ProgramPath(*command);
    if (program.empty()) continue;
    folder(FolderOf(program));
    if (OwnableFolder(FolderOf(program))) AddUnique(programs, FileNameOf(program));
  }
}

constexpr char kStopped[] = "stopped before the check ended";

}  // namespace

SiblingCheck CheckForOtherProducts(platform::IPlatform& p, platform::Ctx ctx, const std::string& host,
                                   const std::vector<std::string>& criteria,
                                   const std::vector<std::string>& exclude, const ProjectLists& lists) {
  SiblingCheck check;
  check.host = host;
  check.criteria = criteria;
  check.exclude = exclude;
  // Records kStopped when a stop was requested; every early return leaves checked false.
  auto stopped = [&] {
    if (!ctx.stop.stop_requested()) return false;
    check.error = kStopped;
    return true;
  };
  platform::RegKeyPtr machine, users;
  if (p.Registry().ConnectRegistry(ctx, host, platform::RegRoot::kLocalMachine, &machine) != win::ERROR_SUCCESS) {
    check.error = stopped() ? kStopped : "the installed products of " + host + " cannot be read";
    return check;
  }
  std::vector<Entry> entries;
  ReadEntries(*machine, ctx, remote::kUninstallKey, remote::kUninstallKey, &entries);
  // The 32-bit list is stored under the 64-bit path, so an entry listed in both views yields the
  // same key text.
  ReadEntries(*machine, ctx, remote::kUninstallKey32, remote::kUninstallKey, &entries);
  std::vector<std::string> sids;
  // Failing to reach HKEY_USERS is not an error: the check goes on with machine-wide entries and
  // no user hives.
  if (p.Registry().ConnectRegistry(ctx, host, platform::RegRoot::kUsers, &users) == win::ERROR_SUCCESS) {
    sids = LoadedUserSids(*users, ctx);
    for (const std::string& sid : sids)
      ReadEntries(*users, ctx, sid + "\\" + remote::kUninstallKey, remote::kUninstallKey, &entries);
  }
  if (stopped()) return check;

  remote::FolderVariables record;
  remote::TFetchVariables fetcher(p, ctx);
  if (!fetcher.FetchFolderVariables(host, host, false, "C$", &record)) {
    check.error = stopped() ? kStopped : "the folders of " + host + " cannot be read";
    return check;
  }
  const bool is64 = remote::HostHasWow6432Node(p, ctx, host);

  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  // All names are scored together, duplicates across views and hives included, so one display name
  // is either searched or other everywhere.
  const std::vector<std::string> other_names = OtherProductNames(names, criteria, exclude);
  auto is_other = [&](const std::string& name) {
    return std::find(other_names.begin(), other_names.end(), name) != other_names.end();
  };

  // One product per display name, whichever views and hives list it.
  std::vector<OtherProductItems> others;
  std::vector<std::string> own_folders, own_programs, own_names;
  std::vector<std::string> publishers;
  for (const Entry& e : entries) {
    // The searched product's entries feed own_folders, which keeps its deeper folders from being
    // claimed, and own_names, which keeps shared vendor keys out.
    if (!is_other(e.name)) {
      AddEntryPlaces(e, own_folders, own_programs);
      own_names.push_back(e.name);
      continue;
    }
    // Entries merge by case-insensitive display name; publishers runs beside others and keeps the
    // first entry's publisher.
    auto it = std::find_if(others.begin(), others.end(),
                           [&](const OtherProductItems& o) { return EqualsNoCase(o.name, e.name); });
    if (it == others.end()) {
      others.push_back({});
      publishers.push_back(e.publisher);
      it = others.end() - 1;
      it->name = e.name;
    }
    AddEntryPlaces(e, it->folders, it->programs);
    AddUnique(it->keys, e.key);
  }
  // The vendor's keys named like the product, in both views and every
  // loaded user's hive; a key that also names the searched product is not
  // the other one's alone.
  for (size_t o = 0; o < others.size(); ++o) {
    const std::string& vendor = publishers[o];
    // An empty publisher, any Microsoft publisher, or one containing a backslash is not searched
    // for vendor keys.
    if (vendor.empty() || ContainsNoCase(vendor, "Microsoft") || vendor.find('\\') != std::string::npos) continue;
    std::vector<std::string> subkeys;
    auto list = [&](platform::RegistryKey* root, const std::string& path) {
      platform::RegKeyPtr key;
      if (!root || root->OpenKey(ctx, path, win::KEY_READ | win::KEY_WOW64_64KEY, &key) != win::ERROR_SUCCESS) return;
      std::string sub;
      for (uint32_t i = 0; key->EnumKey(ctx, i, &sub, nullptr) == win::ERROR_SUCCESS; ++i) subkeys.push_back(sub);
    };
    // Subkeys come from HKLM, its Wow6432Node side on a 64-bit host, and each loaded user's
    // SOFTWARE; the stored key omits the SID, as keys below a user's hive do.
    list(machine.get(), "SOFTWARE\\" + vendor);
    if (is64) list(machine.get(), "SOFTWARE\\Wow6432Node\\" + vendor);
    for (const std::string& sid : sids) list(users.get(), sid + "\\SOFTWARE\\" + vendor);
    for (const std::string& sub : subkeys) {
      // With publisher "Acme", the subkey "Widgets Pro" belongs to "Acme Widgets Pro", unless a
      // searched product such as "Acme Widgets Pro Lite" also contains it.
      if (!ContainsWords(others[o].name, sub)) continue;
      bool shared = false;
      for (const std::string& own : own_names) shared = shared || ContainsWords(own, sub);
      if (shared) continue;
      AddUnique(others[o].keys, "SOFTWARE\\" + vendor + "\\" + sub);
      AddUnique(others[o].vendor_paths, vendor + "\\" + sub);
    }
    if (stopped()) return check;
  }
  // Services whose programs lie in another product's folders are its own.
  std::vector<std::string> services;
  remote::ListServices(p, ctx, host, "CurrentControlSet", false, &services, TStringList{});
  for (const std::string& name : services) {
    if (stopped()) return check;
    std::string image;
    remote::ReadServiceImagePath(p, ctx, host, name, "CurrentControlSet", &image);
    const std::string path = CleanPath(image);
    if (path.empty()) continue;
    // The break ends only one product's folder loop, so every product holding the image path gets
    // the service, its key and its program name.
    for (OtherProductItems& o : others)
      for (const std::string& f : o.folders)
        if (Under(path, f)) {
          o.services.push_back(name);
          o.keys.push_back("SYSTEM\\CurrentControlSet\\Services\\" + name);
          AddUnique(o.programs, FileNameOf(path));
          break;
        }
  }
  if (stopped()) return check;

  LinesOnHost on_host;
  auto local = [&](const std::string& line) { return LocalForm(remote::TranslateVariables(line, record, false, is64)); };
  for (const std::string& line : lists.file.files) on_host.files.push_back(local(line));
  for (const std::string& line : lists.file.folders) on_host.folders.push_back(local(line));
  // DLL/OCX lines are not translated; only lines already in drive or share form get a host path.
  for (const std::string& line : lists.file.dll_ocx) on_host.dll_ocx.push_back(LocalForm(Trim(line)));
  const std::vector<std::string> environment = HostEnvironmentOf(record.Target);
  // Where a link leads, read from the host (bounded; a damaged link leads nowhere).
  auto link_targets = [&](const std::string& shared) {
    // Reading one byte past kMaxShellLinkBytes tells an oversized link from one exactly at the
    // limit; a failed read or an oversized link gives no targets.
    std::string bytes;
    if (platform::ReadWholeFile(p.Files(), ctx, shared, kMaxShellLinkBytes + 1, &bytes) != win::ERROR_SUCCESS ||
        bytes.size() > kMaxShellLinkBytes)
      return std::vector<std::string>{};
    const std::optional<ShellLinkPaths> link = ParseShellLink(bytes);
    // ShellLinkTargets gets the link's folder on the host and the host's environment; a link that
    // does not parse gives no targets.
    return link ? ShellLinkTargets(*link, FolderOf(LocalForm(shared)), environment) : std::vector<std::string>{};
  };
  for (const std::string& line : lists.file.shortcuts) {
    if (stopped()) return check;
    const std::string shared = remote::TranslateVariables(line, record, false, is64);
    on_host.shortcuts.push_back(LocalForm(shared));
    on_host.shortcut_targets.push_back(link_targets(shared));
  }
  for (const std::string& line : lists.file.files) {
    if (stopped()) return check;
    // Every file line gets an entry, empty unless it ends in .lnk, so file_link_targets stays
    // aligned with the files list.
    on_host.file_link_targets.push_back(
        EndsWithNoCase(line, ".lnk") ? link_targets(remote::TranslateVariables(line, record, false, is64))
                                     : std::vector<std::string>{});
  }
  for (const std::string& line : lists.registry.values) {
    if (stopped()) return check;
    const RegistryValueLine v = ParseRegistryValueLine(line);
    std::string data;
    // HKLM values are read in the 64-bit view, and any other root from each user's hive until one
    // gives data. Incomplete lines and missing values push "" to keep value_data aligned.
    if (v.complete()) {
      platform::RegKeyPtr key;
      if (EqualsNoCase(v.root, "HKEY_LOCAL_MACHINE")) {
        if (machine->OpenKey(ctx, v.key, win::KEY_READ | win::KEY_WOW64_64KEY, &key) == win::ERROR_SUCCESS)
          data = remote::QueryString(*key, ctx, v.value);
      } else if (users) {
        for (const std::string& sid : sids)
          if (data.empty() &&
              users->OpenKey(ctx, sid + "\\" + v.key, win::KEY_READ | win::KEY_WOW64_64KEY, &key) == win::ERROR_SUCCESS)
            data = remote::QueryString(*key, ctx, v.value);
      }
    }
    on_host.value_data.push_back(std::move(data));
  }
  check.warnings = FindSiblingWarnings(lists, others, on_host, own_folders);
  // checked is set only after every read has finished.
  check.checked = true;
  return check;
}

SiblingCheck CheckProjectForOtherProducts(platform::IPlatform& p, std::stop_token stop, const std::string& host,
                                          const ProjectLists& lists) {
  std::string shortest;
  for (const std::string& line : lists.registry.display_names) {
    const std::string name = Trim(line);
    // Strict < keeps the first of equally short names; trimmed blank lines never win.
    if (!name.empty() && (shortest.empty() || name.size() < shortest.size())) shortest = name;
  }
  if (shortest.empty()) {
    SiblingCheck check;
    check.host = host;
    check.error = "the results name no installed product (no display names)";
    return check;
  }
  // The context carries the caller's stop token and a time point sixty seconds ahead.
  const platform::CallContext ctx(std::move(stop), std::chrono::steady_clock::now() + std::chrono::seconds(60));
  // The shortest name is the sole criteria line. So every entry naming it as words, such as "Acme
  // Widgets Pro Update 2" for "Acme Widgets Pro", scores top and counts as the searched product.
  return CheckForOtherProducts(p, ctx, host, {shortest}, {}, lists);
}

}  // namespace quorvane
