/*
 * Holds the state that the file-system and registry halves of a search share: per-search progress,
 * a locked criteria list that grows while workers read it, and the host's Uninstall entries, read
 * once. EntryMatches splits those entries into the product's and everyone else's.
 * OtherProductFolders and OwnProductFolders turn them into folded folders that fence the walk, and
 * MatchJoinedPath recognises "Vendor\Name" paths. StoredPathForm turns a found host path into a
 * variable form that translates back to the same path, or into nothing.
 */
#include "engine/search_common.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "storage/project_store.h"
#include "support/log.h"
#include "support/text.h"

namespace quorvane {

void SearchProgress::StatusText(const std::string& text) {
  // A default-constructed progress has no sink, so the text is dropped.
  if (report_) report_->StatusText(text);
}

void SearchProgress::ProgressText(const std::string& text) {
  if (report_) report_->ProgressText(text, row_);
}

void SearchProgress::Count(LiveCounter counter) {
  // The counter's enum value indexes the four-slot array. The local count rises even with no sink,
  // so Value() stays accurate.
  int32_t& value = counters_[static_cast<int>(counter)];
  ++value;
  // A worker's sampled LiveCounters take precedence. Only without them does the report receive the
  // value directly.
  if (live_) {
    live_->Set(counter, value);
  } else if (report_) {
    report_->Counter(counter, value);
  }
}

void SearchProgress::Damage(std::string description, std::string name) {
  // One note per kind is enough to name the cause; a damaged tree could
  // otherwise produce one per key.
  for (const DamageNote& note : damage_) {
    // Duplicates are recognised by description alone, so the first item's name is the one kept.
    if (note.description == description) return;
  }
  damage_.push_back({std::move(description), std::move(name)});
}

SharedCriteria::SharedCriteria(std::vector<std::string> lines) : list_(std::move(lines)) {}

bool SharedCriteria::AppendUnlessContained(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  // Containment is tested against the whole text. With "acme widget" listed, appending "widget"
  // returns false.
  if (list_.TextContains(line)) return false;
  list_.Add(line);
  // The version rises inside the lock after the line is added. A reader that sees the new version
  // and then calls Lines() therefore gets that line.
  version_.fetch_add(1, std::memory_order_release);
  return true;
}

void SharedCriteria::Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  list_.Add(line);
  version_.fetch_add(1, std::memory_order_release);
}

bool SharedCriteria::TextContains(std::string_view part) const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.TextContains(part);
}

std::vector<std::string> SharedCriteria::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.Lines();
}

int SharedCriteria::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_.Count();
}

void CriteriaView::Refresh() {
  uint64_t now = shared_.Version();
  // Equal versions mean nothing was appended since the last copy, so the copy is skipped.
  if (now == version_) return;
  // Read the version before the lines: an append in between only makes the
  // next Refresh copy again.
  lines_ = shared_.Lines();
  version_ = now;
}


// --- the host's products ------------------------------------------------------

namespace {

constexpr std::string_view kUninstallKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUninstallKeyPath32 =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// KEY_WOW64_64KEY opens the 64-bit view, so the plain path is read as written rather than
// redirected to the Wow6432Node list.
constexpr uint32_t kReadAccess = win::KEY_READ | win::KEY_WOW64_64KEY;

// The folder a registry path value names, in host form: quotes, arguments
// and an icon index are dropped; `is_file` takes the file's folder. Only
// drive paths ("C:\...") give a folder.
std::string FolderOfValue(const std::string& host_name, std::string value, bool is_file) {
  std::string_view v = TrimView(value);
  if (!v.empty() && v.front() == '"') {
    v.remove_prefix(1);
    v = v.substr(0, v.find('"'));
  } else if (is_file) {
    // An unquoted value is cut after its first ".exe" to drop arguments, then before its last
    // comma to drop an icon index, e.g. "C:\App\icon.dll,3" becomes "C:\App\icon.dll".
    std::size_t exe = FindNoCase(v, ".exe");
    if (exe != std::string_view::npos) v = v.substr(0, exe + 4);
    std::size_t comma = v.rfind(',');
    if (comma != std::string_view::npos) v = v.substr(0, comma);
  }
  v = TrimView(v);
  // Only a value starting with letter, colon and backslash passes. UNC paths, relative names and
  // "%Var%\..." forms give no folder.
  if (v.size() < 3 || v[1] != ':' || v[2] != '\\' || !std::isalpha(static_cast<unsigned char>(v[0]))) {
    return {};
  }
  // "C:\Program Files\Acme\app.exe" becomes "\\HOST\C$\Program Files\Acme\app.exe", then
  // "\\HOST\C$\Program Files\Acme" once the file is dropped. "C:\" ends as "\\HOST\C$", with three
  // backslashes.
  std::string path = "\\\\" + host_name + "\\" + std::string(1, v[0]) + "$" + std::string(v.substr(2));
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (is_file) {
    std::size_t slash = path.rfind('\\');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  // A value naming the drive itself gives no product folder.
  if (std::count(path.begin(), path.end(), '\\') < 4) return {};
  return path;
}

std::string StringValue(platform::RegistryKey& key, platform::Ctx ctx, std::string_view name) {
  platform::RegValue v;
  // A missing value, or one that is not text, becomes "", which FolderOfValue turns into no
  // folder.
  if (key.QueryValue(ctx, name, &v) != win::ERROR_SUCCESS) return {};
  return v.AsString().value_or(std::string());
}

// Every entry of the list at `path`, or the reason it cannot be read whole.
// A list that is not there names no products; a stop leaves it part-read.
std::string ReadUninstallList(const SearchHost& host, platform::RegistryKey& root, std::string_view label,
                              const std::string& path, std::vector<InstalledEntry>* out) {
  const platform::CallContext ctx = host.Context();
  const std::string where = std::string(label) + "\\" + path;
  platform::RegKeyPtr list;
  win::Error e = root.OpenKey(ctx, path, kReadAccess, &list);
  // An empty return means success to the caller.
  if (e == win::ERROR_FILE_NOT_FOUND) return {};
  if (e != win::ERROR_SUCCESS) return where + ": " + SystemErrorText(e);
  std::string name;
  // A stop ends the loop and still returns success, so the entries read so far stay in out.
  for (uint32_t i = 0; !host.Stopped(); ++i) {
    e = list->EnumKey(ctx, i, &name, nullptr);
    if (e == win::ERROR_NO_MORE_ITEMS) break;
    if (e != win::ERROR_SUCCESS) return where + ": " + SystemErrorText(e);
    platform::RegKeyPtr entry;
    e = list->OpenKey(ctx, name, kReadAccess, &entry);
    if (e == win::ERROR_FILE_NOT_FOUND) continue;  // removed while we read
    if (e != win::ERROR_SUCCESS) return where + "\\" + name + ": " + SystemErrorText(e);
    InstalledEntry item;
    item.key = where + "\\" + name;
    item.display_name = StringValue(*entry, ctx, "DisplayName");
    for (auto [value, is_file] : {std::pair<std::string_view, bool>{"InstallLocation", false},
                                  {"DisplayIcon", true},
                                  {"UninstallString", true}}) {
      // Each of the three values adds at most one folder, and nothing removes repeats within
      // item.folders.
      std::string folder = FolderOfValue(host.MachineName, StringValue(*entry, ctx, value), is_file);
      if (!folder.empty()) item.folders.push_back(std::move(folder));
    }
    out->push_back(std::move(item));
  }
  return {};
}

}  // namespace

const std::vector<InstalledEntry>& InstalledProducts::Entries(const SearchHost& host) {
  // call_once makes concurrent callers wait for the single read. If the lambda throws, the flag is
  // not set and a later call runs it again.
  std::call_once(once_, [&] {
    const platform::CallContext ctx = host.Context();
    platform::IRegistry& registry = host.Platform.Registry();
    std::string problem;
    platform::RegKeyPtr hklm;
    win::Error e = registry.ConnectRegistry(ctx, host.MachineName, platform::RegRoot::kLocalMachine, &hklm);
    if (e != win::ERROR_SUCCESS) {
      problem = "HKEY_LOCAL_MACHINE: " + SystemErrorText(e);
    } else {
      // A problem in one list skips the rest: the 32-bit view and the user's hive are read only
      // while no problem has been met.
      problem = ReadUninstallList(host, *hklm, "HKEY_LOCAL_MACHINE", std::string(kUninstallKeyPath), &entries_);
      if (problem.empty() && host.HostIs64Bit) {
        problem = ReadUninstallList(host, *hklm, "HKEY_LOCAL_MACHINE", std::string(kUninstallKeyPath32), &entries_);
      }
    }
    // Without a user SID the user's hive is not read, so per-user installs stay unknown.
    if (problem.empty() && !host.UserSid.empty()) {
      platform::RegKeyPtr users;
      e = registry.ConnectRegistry(ctx, host.MachineName, platform::RegRoot::kUsers, &users);
      if (e != win::ERROR_SUCCESS) {
        problem = "HKEY_USERS: " + SystemErrorText(e);
      } else {
        problem = ReadUninstallList(host, *users, "HKEY_USERS", host.UserSid + "\\" + std::string(kUninstallKeyPath),
                                    &entries_);
      }
    }
    // The entries keep other products' folders out of the results: a part of
    // the list would let a sibling's folder through, so the host fails. A
    // stopped search keeps nothing anyway.
    if (!problem.empty() && !host.Stopped()) {
      throw std::runtime_error("the installed products of " + host.MachineName + " cannot be read whole (" +
                               problem + ")");
    }
  });
  return entries_;
}

bool EntryMatches(const InstalledEntry& entry, const std::vector<std::string>& folded_criteria,
                  const std::vector<std::string>& folded_excludes) {
  // Criteria are tested against the last key component and the display name, e.g.
  // "...\Uninstall\AcmeWidget" tests "acmewidget".
  const std::size_t slash = entry.key.rfind('\\');
  const std::string key_name = FoldCase(entry.key.substr(slash == std::string::npos ? 0 : slash + 1));
  const std::string display = FoldCase(entry.display_name);
  // Excludes are checked first, so an entry hitting both an exclude and a criteria line never
  // matches.
  for (const std::string& ex : folded_excludes) {
    if (display.find(ex) != std::string::npos || key_name.find(ex) != std::string::npos) return false;
  }
  for (const std::string& line : folded_criteria) {
    if (display.find(line) != std::string::npos || key_name.find(line) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> OtherProductFolders(const SearchHost& host,
                                             const std::vector<std::string>& folded_criteria,
                                             const std::vector<std::string>& folded_excludes) {
  // An entry naming a folder of Windows or of the profile (a driver's icon in
  // System32, a location of "C:\Program Files") names no product's folder.
  std::vector<std::string> well_known;
  for (const std::string& folder : host.FolderVariables.Target.Folders) {
    if (!folder.empty()) well_known.push_back(FoldCase(folder));
  }
  std::vector<std::string> folders;
  // Entries may throw when the list cannot be read whole, and the exception leaves this function.
  for (const InstalledEntry& entry : host.Products->Entries(host)) {
    if (EntryMatches(entry, folded_criteria, folded_excludes)) continue;
    for (const std::string& folder : entry.folders) {
      std::string folded = FoldCase(folder);
      bool shared = false;
      // A folder equal to or above a record folder is dropped, e.g. "\\host\c$\program files". A
      // folder below one, such as "...\program files\acme", stays.
      for (const std::string& known : well_known) shared = shared || FolderHolds(folded, known);
      if (!shared) folders.push_back(std::move(folded));
    }
  }
  return folders;
}

JoinedMatch MatchJoinedPath(std::string_view folded_path, const std::vector<std::string>& folded_criteria,
                            const std::vector<std::string>& folded_excludes, std::string* joined,
                            std::size_t* named_end) {
  // Without a separator there is no component to span.
  if (folded_path.find('\\') == std::string_view::npos) return JoinedMatch::kNone;
  joined->assign(folded_path);
  std::replace(joined->begin(), joined->end(), '\\', ' ');
  bool match = false;
  for (const std::string& line : folded_criteria) {
    if (line.find(' ') == std::string::npos) continue;  // a single word never spans a separator
    // For "\\h\c$\pf\acme\widget\bin" the joined form holds "acme widget", which the line "acme
    // widget" finds.
    for (std::size_t at = joined->find(line); at != std::string::npos && !match; at = joined->find(line, at + 1)) {
      // word_start stops "acme widget" matching inside "bigacme widget". The end is not checked,
      // so "acme widgets" still matches.
      const bool word_start = at == 0 || (*joined)[at - 1] == ' ';
      // The span must cross a backslash in the real path, so a single folder literally named "acme
      // widget" is left to the plain rule.
      match = word_start && folded_path.substr(at, line.size()).find('\\') != std::string_view::npos;
      // In the example, named_end is the index of the backslash before "bin". When no backslash
      // follows, it is the path's size.
      if (match && named_end) *named_end = std::min(folded_path.find('\\', at + line.size()), folded_path.size());
    }
    if (match) break;
  }
  if (!match) return JoinedMatch::kNone;
  for (const std::string& ex : folded_excludes) {
    // Excludes are tested against the joined form, so an exclude containing a blank can also hit
    // across a separator.
    if (joined->find(ex) != std::string::npos) return JoinedMatch::kExcluded;
  }
  return JoinedMatch::kMatch;
}

std::vector<std::string> OwnProductFolders(const SearchHost& host, const std::vector<std::string>& folded_criteria,
                                           const std::vector<std::string>& folded_excludes) {
  std::vector<std::string> well_known;
  for (const std::string& folder : host.FolderVariables.Target.Folders) {
    if (!folder.empty()) well_known.push_back(FoldCase(folder));
  }
  // An empty Windows folder turns off only the Windows test.
  const std::string windows = FoldCase(host.FolderVariables.Target.Folder(remote::FolderField::kWin));
  const std::vector<std::string> others = OtherProductFolders(host, folded_criteria, folded_excludes);
  std::vector<std::string> folders;
  for (const InstalledEntry& entry : host.Products->Entries(host)) {
    if (!EntryMatches(entry, folded_criteria, folded_excludes)) continue;
    for (const std::string& folder : entry.folders) {
      std::string folded = FoldCase(folder);
      // A folder is refused when it is at or below the Windows folder, at or above a record
      // folder, or at or below another product's folder.
      bool refused = !windows.empty() && FolderHolds(windows, folded);
      for (const std::string& known : well_known) refused = refused || FolderHolds(folded, known);
      for (const std::string& other : others) refused = refused || FolderHolds(other, folded);
      // A linear search keeps each folder once, in first-seen order.
      if (!refused && std::find(folders.begin(), folders.end(), folded) == folders.end()) {
        folders.push_back(std::move(folded));
      }
    }
  }
  return folders;
}

bool FolderHolds(std::string_view outer, std::string_view inner) {
  // The boundary check stops "\\h\c$\acme" from holding "\\h\c$\acmetools". Both texts are
  // compared byte for byte, so they must already be folded.
  return inner.size() >= outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '\\');
}

// --- stored form of paths -------------------------------------------------------

std::optional<std::string> StoredPathForm(const SearchHost& host, const std::string& host_path) {
  const remote::FolderVariables& record = host.FolderVariables;
  // A candidate counts only when it is in variable form and translates back on this host to the
  // same path, ignoring case.
  auto round_trips = [&](const std::string& stored) {
    return IsVariableFormPath(stored) &&
           EqualsNoCase(remote::TranslateVariables(stored, record, false, host.HostIs64Bit), host_path);
  };
  std::string stored = remote::PathToVariables(host.MachineName, host_path, host.ProfileName, record,
                                               host.HostIs64Bit);
  // The standard conversion wins whenever it round-trips. The search over record folders runs only
  // when it does not.
  if (round_trips(stored)) return stored;
  // The longest folder of the record that holds the path.
  std::size_t best_length = 0;
  std::string best;
  for (const auto& [variable, field] : remote::FolderVariableNames()) {
    std::string value = record.Target.Folder(field);
    // On a 64-bit host the Program Files value may carry the "(x86)" name. It is mapped to the
    // plain folder, as FileSearchRoots does for its Program Files root.
    if (field == remote::FolderField::kProgramFiles && host.HostIs64Bit) {
      value = ReplaceAllNoCase(value, "Program Files (x86)", "Program Files");
    }
    while (!value.empty() && value.back() == '\\') value.pop_back();
    // Only folders longer than the best so far are tried, so the deepest folder holding the path
    // wins.
    if (value.size() <= best_length || !StartsWithNoCase(host_path, value)) continue;
    // The path must go on with a backslash after the folder, so "\\h\c$\app" does not claim
    // "\\h\c$\apps\x".
    if (host_path.size() != value.size() && host_path[value.size()] != '\\') continue;
    // The variable replaces the folder's text, and the rest of the path is kept as written.
    std::string candidate = variable + host_path.substr(value.size());
    if (!round_trips(candidate)) continue;
    best_length = value.size();
    best = std::move(candidate);
  }
  // An empty best means no record folder holds the path or none round-trips, and the caller then
  // leaves the path out.
  if (best.empty()) return std::nullopt;
  return best;
}

}  // namespace quorvane
