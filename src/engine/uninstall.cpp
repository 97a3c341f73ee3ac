/*
 * Removes one stored project's files, folders, registry keys, registry values and services from a
 * remote host through the platform interface. Every item first passes the safety floor's refusal
 * checks and then the protection filter, and only then is deleted. UninstallProject runs the
 * order: clear and load the project's lists, optionally end matching processes, drop special keys,
 * and read service program paths while their keys still exist. It then removes registry residue
 * and installer registration, walks the six item groups, and finally removes emptied parents,
 * residue keys and the same items in other users' profiles. The host's stop token is polled
 * between steps, and a stop ends the project with Continue set to false.
 */
#include "engine/uninstall.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <tuple>

#include "engine/residue_files.h"
#include "engine/residue_registry.h"
#include "engine/worker.h"
#include "protection/canonical_form.h"
#include "remote/process_control.h"
#include "remote/removal.h"
#include "remote/user_hive.h"
#include "storage/registry_value_line.h"
#include "support/text.h"

namespace quorvane {

namespace {

using platform::RegRoot;

// "Program Files" is also a substring of "Program Files (x86)", so a check for it alone matches
// both folder names.
constexpr char kProgramFiles[] = "Program Files";
constexpr char kProgramFilesX86[] = "Program Files (x86)";
// The unreadable line is appended after the arrow, so the report shows it exactly as stored.
constexpr char kRefusedValueLineText[] =
    "Registry value line cannot be read - Operation Refused -> ";

// Every loop in this file polls this between steps, so a stop request ends the work at the next
// item rather than mid-call.
bool Stopped(const UninstallHost& host) { return host.Stop.stop_requested(); }

// Carries the host's stop token into each platform call.
platform::CallContext CallCtx(const UninstallHost& host) { return platform::CallContext(host.Stop); }

// A line naming a special key, in either registry view and in any spelling
// Windows reads alike.
bool NamesSpecialKey(const std::string& line) {
  // The line is canonicalised as a key and made view-neutral, and the special names are
  // case-folded to match. The test is a substring search, so any line containing a special key's
  // text counts, including a key below it.
  const std::string neutral =
      protection::ViewNeutralKey(protection::CanonicalForm(line, protection::NameKind::kKey));
  for (const char* special : kSpecialKeys) {
    if (neutral.find(FoldCase(special)) != std::string::npos) return true;
  }
  return false;
}

// Gives the project column of every result row this file writes.
std::string ProjectUpper(const std::string& name) { return platform::UpcaseName(name); }

}  // namespace

// --- Item operations ----------------------------------------------------------

std::vector<std::string> ProgramFilesVariants(const std::string& path, bool host_is_64bit) {
  // The x86 test is decided first because has_plain is also true for a path that holds only
  // "Program Files (x86)".
  const bool has_x86 = ContainsNoCase(path, kProgramFilesX86);
  const bool has_plain = ContainsNoCase(path, kProgramFiles);
  std::string plain = ReplaceAllNoCase(path, kProgramFilesX86, kProgramFiles);
  // A 32-bit host has one folder only: "C:\Program Files (x86)\Acme" becomes "C:\Program
  // Files\Acme", and any other path is returned unchanged.
  if (!host_is_64bit) return {has_x86 ? plain : path};
  // A 64-bit host gets the stored form first and its other-view twin second, e.g. "C:\Program
  // Files (x86)\Acme" then "C:\Program Files\Acme".
  if (has_x86) return {path, plain};
  // Example: "C:\Program Files\Acme" also yields "C:\Program Files (x86)\Acme". A path naming
  // neither folder yields only itself.
  if (has_plain) return {path, ReplaceAllNoCase(path, kProgramFiles, kProgramFilesX86)};
  return {path};
}

// Value names can hold paths, so each one is tried in both Program Files spellings. Matching
// requires a backslash on both sides of the folder name. The original always comes first.
std::vector<std::string> ValueNameVariants(const std::string& value_name) {
  std::vector<std::string> variants = {value_name};
  std::string current = value_name;
  // Example: "C:\Program Files (x86)\A\a.exe" adds "C:\Program Files\A\a.exe". The step below then
  // rebuilds the x86 form from that, and the duplicate check drops it, leaving two names.
  if (ContainsNoCase(current, "\\Program Files (x86)\\")) {
    current = ReplaceAllNoCase(current, "\\Program Files (x86)\\", "\\Program Files\\");
    variants.push_back(current);
  }
  if (ContainsNoCase(current, "\\Program Files\\")) {
    variants.push_back(ReplaceAllNoCase(current, "\\Program Files\\", "\\Program Files (x86)\\"));
  }
  // Duplicates are compared without case, and the first spelling is the one kept.
  std::vector<std::string> unique;
  for (std::string& v : variants) {
    bool seen = false;
    for (const std::string& u : unique) seen = seen || EqualsNoCase(u, v);
    if (!seen) unique.push_back(std::move(v));
  }
  return unique;
}

namespace {

// An empty string means the path may be removed; any other text is the refusal to report.
std::string RemovalRefusal(const UninstallHost& host, const std::string& path, bool folder) {
  return folder ? remote::FolderRemovalRefusal(host.MachineName, path, host.FolderVariables.Target)
                : remote::FileRemovalRefusal(host.MachineName, path, &host.FolderVariables.Target);
}

// A 32-bit program's file in Windows' system folder lies in SysWOW64 on a
// 64-bit host and in System32 on a 32-bit one: a file right in one is also
// removed, by the same name, from where this host keeps it.
std::vector<std::string> SystemFolderVariants(const UninstallHost& host, std::vector<std::string> paths) {
  // A 32-bit program's file may sit in either system folder, so a file directly in one is also
  // tried in the other.
  const std::string& system32 = host.FolderVariables.Target.Folder(remote::FolderField::kWinSys);
  const std::string& syswow64 = host.FolderVariables.Target.Folder(remote::FolderField::kWinSys64);
  // With either folder unknown, or both the same, no twin is made and the paths pass unchanged.
  if (system32.empty() || syswow64.empty() || EqualsNoCase(system32, syswow64)) return paths;
  // Only a file directly in the folder counts: "...\SysWOW64\a.dll" matches, while
  // "...\SysWOW64\sub\a.dll" and the folder itself do not.
  auto directly_in = [](const std::string& folder, const std::string& path) {
    return path.size() > folder.size() + 1 && StartsWithNoCase(path, folder) && path[folder.size()] == '\\' &&
           path.find('\\', folder.size() + 1) == std::string::npos;
  };
  std::vector<std::string> out;
  for (std::string& path : paths) {
    // A 32-bit host has no SysWOW64, so such a path is replaced by its System32 form rather than
    // joined by it.
    if (!host.HostIs64Bit && directly_in(syswow64, path)) {
      out.push_back(system32 + path.substr(syswow64.size()));
      continue;
    }
    // On a 64-bit host, a file directly in System32 is followed by its SysWOW64 twin, e.g.
    // "...\System32\a.dll" then "...\SysWOW64\a.dll".
    const bool in_system32 = host.HostIs64Bit && directly_in(system32, path);
    std::string wow = in_system32 ? syswow64 + path.substr(system32.size()) : std::string();
    out.push_back(std::move(path));
    if (!wow.empty()) out.push_back(std::move(wow));
  }
  return out;
}

// Shared by file and folder removal, in this order: resolve variables, build the path variants,
// and refuse the whole item if any variant is refused. Then check the protection filter on the
// stored text, and only then call `remove` on every variant. Nothing is deleted when any check
// fails.
template <typename Delete>
ItemOutcome RemovePath(const UninstallHost& host, const std::string& stored_path, bool folder,
                       Delete&& remove) {
  ItemOutcome out;
  const std::string resolved =
      remote::TranslateVariables(stored_path, host.FolderVariables, false, host.HostIs64Bit);
  // The report shows the resolved path, not the stored line with its variables.
  out.ItemShown = resolved;
  // This host's own share, the form Windows acts on and the safety floor
  // come first: they hold whatever the filter's settings and files say.
  std::vector<std::string> variants = ProgramFilesVariants(resolved, host.HostIs64Bit);
  // Only files get system-folder twins; folders are tried in their Program Files forms only.
  if (!folder) variants = SystemFolderVariants(host, std::move(variants));
  for (const std::string& path : variants) {
    // The loop ends at the first refusal, so Refused holds that variant's text.
    out.Refused = RemovalRefusal(host, path, folder);
    if (!out.Refused.empty()) return out;
  }
  // The filter compares stored text: the line as written (without the one
  // trailing separator the form allows) and, for a line in host form, its
  // variable form.
  std::string stored = stored_path;
  if (!stored.empty() && stored.back() == '\\') stored.pop_back();
  std::string relative;
  std::string as_variables = stored;
  // Only a line on this host's share gets a variable form; any other line is checked against the
  // filter as written.
  if (remote::PathOnHostShare(stored, host.MachineName, &relative)) {
    as_variables = remote::PathToVariables(host.MachineName, stored, host.ProfileName,
                                           host.FolderVariables, host.HostIs64Bit);
  }
  auto filtered = [&](const std::string& text) {
    return folder ? host.Filter.IsProtectedFolder(text, resolved) : host.Filter.IsProtectedFile(text, resolved);
  };
  // The variable form is checked only when it differs from the stored text, and a match on either
  // protects the item.
  out.Protected = filtered(stored) || (as_variables != stored && filtered(as_variables));
  if (out.Protected) return out;
  // Every variant is deleted in turn; a stop request between variants leaves the rest in place.
  for (const std::string& path : variants) {
    if (Stopped(host)) break;
    std::string report;
    remove(path, &report);
    // Only the first report that is refusal text, or that starts with the user-data-left text, is
    // kept. Any other report text is dropped.
    if (out.Refused.empty() && (remote::IsRefusalText(report) || report.starts_with(kUserDataLeftText))) {
      out.Refused = report;
    }
  }
  return out;
}

}  // namespace

// Deletes each path variant as a remote file; the report text goes back to RemovePath.
ItemOutcome RemoveFile(const UninstallHost& host, const std::string& stored_path) {
  const platform::CallContext ctx = CallCtx(host);
  return RemovePath(host, stored_path, false, [&](const std::string& path, std::string* report) {
    remote::DeleteRemoteFile(host.Platform, ctx, host.MachineName, path, report);
  });
}

// The Documents check runs for each variant before deletion. Its held-text report is recorded as
// Refused only if it is refusal text or starts with kUserDataLeftText.
ItemOutcome RemoveFolder(const UninstallHost& host, const std::string& stored_path) {
  const platform::CallContext ctx = CallCtx(host);
  return RemovePath(host, stored_path, true, [&](const std::string& path, std::string* report) {
    // A folder in a user's Documents goes only while it holds none of the
    // user's files (the project's own files went before the folders).
    if (std::string held = DocumentsFolderHeldText(host, path); !held.empty()) {
      *report = std::move(held);
      return;
    }
    remote::DeleteRemoteFolder(host.Platform, ctx, host.MachineName, path,
                               host.FolderVariables.Target, report);
  });
}

namespace {

// The keys a stored key is removed as, each with the registry view to use:
// on a 32-bit host its one view's form; on a 64-bit host the key, then by
// the settings its other view's form.
std::vector<std::pair<std::string, bool>> KeyForms(const UninstallHost& host, RegRoot root,
                                                   const std::string& key) {
  // A 32-bit host has one registry view, so the key is used without its Wow6432Node part and with
  // the flag set to true.
  if (!host.HostIs64Bit) return {{remote::WithoutWow6432Node(key), true}};
  // The view flag is true only for HKEY_LOCAL_MACHINE keys on a 64-bit host.
  const bool view64 = root == RegRoot::kLocalMachine;
  std::vector<std::pair<std::string, bool>> forms = {{key, view64}};
  // The test needs a backslash on both sides, so a key that ends in Wow6432Node is treated as
  // having none.
  const bool has_wow = ContainsNoCase(key, "\\Wow6432Node\\");
  // The other-view form is added only when the matching setting is on, and an empty conversion
  // result is skipped.
  if (!has_wow && host.Settings.Flag(SettingKey::kAlwaysCheckRegistryExistenceInWow6432NodeOnDeleting)) {
    std::string key32 = remote::AddWow6432Node(key);
    if (!key32.empty()) forms.emplace_back(std::move(key32), false);
  }
  if (has_wow && host.Settings.Flag(SettingKey::kAlwaysCheckRegistryExistenceWithoutWow6432NodeOnDeleting)) {
    std::string key64 = remote::RemoveWow6432Node(key);
    if (!key64.empty()) forms.emplace_back(std::move(key64), view64);
  }
  return forms;
}

}  // namespace

// Each key form must be canonical and pass the safety floor before any deletion. A single refused
// form stops the whole item, and so does a protected stored form or key form.
ItemOutcome RemoveRegistryKey(const UninstallHost& host, RegRoot root,
                              const std::string& stored_key) {
  ItemOutcome out;
  out.ItemShown = stored_key;
  // The stored form first, then every form the key is removed as: each
  // must be canonical and pass the safety floor.
  out.Refused = remote::KeyRemovalRefusal(stored_key);
  if (!out.Refused.empty()) return out;
  const auto forms = KeyForms(host, root, stored_key);
  for (const auto& [key, view64] : forms) {
    out.Refused = remote::KeyRemovalRefusal(key);
    if (!out.Refused.empty()) return out;
  }
  std::string stored = stored_key;
  if (stored.back() == '\\') stored.pop_back();
  // The filter sees the stored key without one trailing separator, then every form; a match on any
  // of them protects the item.
  out.Protected = host.Filter.IsProtectedRegistryKey(stored);
  for (const auto& [key, view64] : forms) out.Protected = out.Protected || host.Filter.IsProtectedRegistryKey(key);
  if (out.Protected) return out;
  const platform::CallContext ctx = CallCtx(host);
  for (const auto& [key, view64] : forms) {
    if (Stopped(host)) break;
    // A 32-bit host uses the plain key delete; a 64-bit host deletes the key tree in the view each
    // form names.
    if (!host.HostIs64Bit) {
      remote::DeleteRegistryKey(host.Platform, ctx, host.MachineName, key, host.UserSid, root);
    } else {
      remote::DeleteRegistryKeyTree(host.Platform, ctx, host.MachineName, host.UserSid, root, key, view64);
    }
  }
  return out;
}

ItemOutcome RemoveRegistryValue(const UninstallHost& host, const std::string& stored_line) {
  ItemOutcome out;
  const RegistryValueLine line = ParseRegistryValueLine(stored_line);
  // Shown as "key (value)" unless the line turns out unreadable, in which case the raw line
  // replaces it below.
  out.ItemShown = line.key + " (" + line.value + ")";
  RegRoot root;
  if (EqualsNoCase(line.root, "HKEY_CURRENT_USER")) {
    root = RegRoot::kCurrentUser;
  } else if (EqualsNoCase(line.root, "HKEY_LOCAL_MACHINE")) {
    root = RegRoot::kLocalMachine;
  } else {
    root = RegRoot::kUsers;  // unused: the line is refused below
  }
  // A line without its three fields, or with another root, names no value
  // this program stored; guessing one could delete the wrong value.
  if (!line.complete() || root == RegRoot::kUsers) {
    out.ItemShown = stored_line;
    out.Refused = kRefusedValueLineText + stored_line;
    return out;
  }
  std::vector<std::string> keys;
  // Here only the key text is taken from KeyForms; DeleteRegistryValue is told the host's bitness
  // instead of a per-form view.
  if (!host.HostIs64Bit) {
    keys.push_back(remote::WithoutWow6432Node(line.key));
  } else {
    for (auto& [key, view64] : KeyForms(host, root, line.key)) keys.push_back(std::move(key));
  }
  // The stored key is checked first, then each form, stopping at the first refusal.
  out.Refused = remote::ValueRemovalRefusal(line.key, line.value);
  for (size_t i = 0; i < keys.size() && out.Refused.empty(); ++i) {
    out.Refused = remote::ValueRemovalRefusal(keys[i], line.value);
  }
  if (!out.Refused.empty()) return out;
  // Only the value name goes through the filter, not its key.
  out.Protected = host.Filter.IsProtectedRegistryValue(line.value);
  if (out.Protected) return out;
  // Without the user's SID a user value would be looked for below
  // HKEY_USERS itself.
  if (root == RegRoot::kCurrentUser && host.UserSid.empty()) return out;
  const platform::CallContext ctx = CallCtx(host);
  // Every key form is tried with every name variant, e.g. two key forms and two names give four
  // delete calls.
  const std::vector<std::string> names = ValueNameVariants(line.value);
  for (const std::string& key : keys) {
    for (const std::string& name : names) {
      if (Stopped(host)) return out;
      remote::DeleteRegistryValue(host.Platform, ctx, host.MachineName, key, name, root,
                                  host.HostIs64Bit, host.UserSid);
    }
  }
  return out;
}

// The program path is looked up in CurrentControlSet, then ControlSet001, then the paths gathered
// before this project's HKLM keys were removed. Without a path nothing is deleted.
ItemOutcome RemoveService(const UninstallHost& host, const std::string& service_name) {
  ItemOutcome out;
  out.ItemShown = service_name;
  // No check of the protection filter protects a service at uninstall time;
  // the safety floor does.
  out.Refused = remote::ServiceRemovalRefusal(service_name);
  if (!out.Refused.empty()) return out;
  const platform::CallContext ctx = CallCtx(host);
  std::string image_path;
  remote::ReadServiceImagePath(host.Platform, ctx, host.MachineName, service_name,
                               "CurrentControlSet", &image_path);
  if (image_path.empty() && !Stopped(host)) {
    remote::ReadServiceImagePath(host.Platform, ctx, host.MachineName, service_name,
                                 "ControlSet001", &image_path);
  }
  // Names are compared exactly, and the loop does not break, so a later entry with the same name
  // wins.
  if (image_path.empty() && host.ServiceImages) {
    for (const auto& [name, image] : *host.ServiceImages) {
      if (name == service_name) image_path = image;
    }
  }
  // An outcome with no path is neither refused nor protected, so nothing is reported for the
  // service.
  if (image_path.empty() || Stopped(host)) return out;
  std::string report;
  remote::DeleteServiceAndFile(host.Platform, ctx, host.MachineName, service_name, image_path,
                               &report);
  // Only refusal text is reported; any other report text from the delete is dropped.
  if (remote::IsRefusalText(report)) out.Refused = report;
  return out;
}

// --- Processes ------------------------------------------------------------------

bool IsCriticalSystemProcess(std::string_view process_name) {
  // Names are trimmed and compared without case. A match is never ended by StopProjectProcesses,
  // even when an executable's name contains it.
  static constexpr const char* kCritical[] = {
      "System",       "System Idle Process", "Idle",        "Registry",     "Secure System",
      "Memory Compression", "smss.exe",      "csrss.exe",   "wininit.exe",  "winlogon.exe",
      "services.exe", "lsass.exe",           "lsaiso.exe",  "lsm.exe",      "svchost.exe",
      "dwm.exe",      "explorer.exe",        "conhost.exe", "fontdrvhost.exe", "spoolsv.exe",
  };
  std::string_view name = TrimView(process_name);
  for (const char* c : kCritical) {
    if (EqualsNoCase(name, c)) return true;
  }
  return false;
}

void StopProjectProcesses(const UninstallHost& host, IReport& report, int progress_row,
                          const std::string& project_name, const TStringList& files,
                          ProcessLists& processes) {
  // Nothing is announced or listed when the project has no files or a stop was requested.
  if (files.IsEmpty() || Stopped(host)) return;
  report.Progress("Terminating Running Processes For Search Criteria Name (" + project_name + ")",
                  kImageSuccess, 30, progress_row);
  for (const std::string& line : files) {
    // Any line containing ".exe" counts, and the text after its last backslash is taken, e.g.
    // "C:\Acme\bin\acme.exe" gives "acme.exe".
    if (!ContainsNoCase(line, ".exe")) continue;
    size_t slash = line.find_last_of('\\');
    processes.ExecutablesToStop.Add(slash == std::string::npos ? line : line.substr(slash + 1));
  }
  // Without a single executable name, the remote process list is never read.
  if (processes.ExecutablesToStop.IsEmpty()) return;
  const platform::CallContext ctx = CallCtx(host);
  std::vector<std::string> names, paths;
  // Each running name is recorded in RunningProcesses whether or not it is ended.
  ListRemoteProcesses(host.Platform, ctx, host.MachineName, &names, &paths);
  for (const std::string& name : names) {
    processes.RunningProcesses.Add(name);
    // A name matches as a part of the executables' text ("setup.exe" in
    // "acmesetup.exe"); each name is ended once per walk.
    if (!TrimView(name).empty() && processes.ExecutablesToStop.TextContains(name) &&
        !IsCriticalSystemProcess(name) && !processes.ProcessesToStop.ContainsLine(name)) {
      processes.ProcessesToStop.Add(name);
    }
  }
  // Processes are ended by name, and each call's error text is dropped.
  for (const std::string& name : processes.ProcessesToStop) {
    if (Stopped(host)) return;
    std::string error;
    TerminateRemoteProcess(host.Platform, ctx, host.MachineName, name, &error);
  }
}

// --- The project loop ---------------------------------------------------------------

namespace {

// One pass over a list: the list itself, its announce and progress texts, the kind shown for
// protected items, which protected-report setting applies, and the remover called for each line.
struct Group {
  TStringList* list;
  const char* announce_suffix;
  const char* progress_middle;
  const char* kind;
  bool file_system;
  ItemOutcome (*remove)(const UninstallHost&, const std::string&);
};

// The folder or key a line lies in; "" when that is a bare variable or a
// first-level key, which are the host's own.
std::string ParentLine(std::string line) {
  if (!line.empty() && line.back() == '\\') line.pop_back();
  const std::size_t slash = line.rfind('\\');
  if (slash == std::string::npos) return {};
  line.resize(slash);
  return line.find('\\') == std::string::npos ? std::string() : line;
}

// A vendor's key right below SOFTWARE (either view); Windows' own keys
// (Microsoft, Classes, Policies) never count.
bool IsVendorKey(std::string_view key) {
  // The Wow6432Node prefix is tried first. With "SOFTWARE\" first, "SOFTWARE\Wow6432Node\Acme"
  // would leave "Wow6432Node\Acme", which holds a backslash and would be rejected. Only the first
  // matching prefix is judged.
  for (std::string_view software : {"SOFTWARE\\Wow6432Node\\", "SOFTWARE\\"}) {
    if (!StartsWithNoCase(key, software)) continue;
    const std::string_view vendor = key.substr(software.size());
    // Only a key directly below SOFTWARE counts: "SOFTWARE\Acme" does, while "SOFTWARE\Acme\App"
    // does not.
    if (vendor.empty() || vendor.find('\\') != std::string_view::npos) return false;
    // Wow6432Node is listed because the key "SOFTWARE\Wow6432Node" itself, without a trailing
    // separator, reaches here through the plain "SOFTWARE\" prefix.
    for (std::string_view windows : {"Microsoft", "Classes", "Policies", "Wow6432Node", "Clients", "RegisteredApplications"}) {
      if (EqualsNoCase(vendor, windows)) return false;
    }
    return true;
  }
  return false;
}

// Skips the empty result ParentLine gives for host-owned parents. Duplicates are found without
// case, and the first spelling is kept.
void AddUnique(std::vector<std::string>& list, std::string line) {
  if (line.empty()) return;
  for (const std::string& seen : list) {
    if (EqualsNoCase(seen, line)) return;
  }
  list.push_back(std::move(line));
}

}  // namespace

// Only the direct parent of each listed file or folder is tried, and only if it is now empty. Keys
// are handled the same way, limited to vendor keys right below SOFTWARE, so the tidy-up climbs one
// level at most.
void RemoveEmptiedParents(const UninstallHost& host, const ProjectLists& lists) {
  const platform::CallContext ctx = CallCtx(host);
  std::vector<std::string> folders;
  for (const TStringList* list : {&lists.file.files, &lists.file.folders}) {
    for (const std::string& line : *list) AddUnique(folders, ParentLine(line));
  }
  std::vector<std::string> still_there;
  for (const std::string& parent : folders) {
    if (Stopped(host)) return;
    const std::string resolved =
        remote::TranslateVariables(parent, host.FolderVariables, false, host.HostIs64Bit);
    // Windows' own folders (its installer caches) are emptied and refilled by Windows.
    const std::string& windows = host.FolderVariables.Target.Folder(remote::FolderField::kWin);
    // When the Windows folder is unknown, no parent folder is removed at all.
    if (windows.empty() || StartsWithNoCase(resolved, windows + "\\") || EqualsNoCase(resolved, windows)) continue;
    for (const std::string& path : ProgramFilesVariants(resolved, host.HostIs64Bit)) {
      // Each Program Files variant must pass the removal refusal check and the filter on its own;
      // a failing variant is skipped alone.
      if (!RemovalRefusal(host, path, true).empty() || host.Filter.IsProtectedFolder(parent, path)) continue;
      std::string report;
      // A failed delete that leaves no report text is taken as still held, and only those paths
      // are scheduled at restart.
      if (!remote::DeleteEmptyRemoteFolder(host.Platform, ctx, host.MachineName, path, host.FolderVariables.Target,
                                           &report) &&
          report.empty()) {
        still_there.push_back(path);
      }
    }
  }
  // Held only by files that go at the next restart: the folder goes after them.
  if (!Stopped(host)) ScheduleEmptiedAtRestart(host, still_there);
  // HKCU keys are taken with the current-user root and HKLM keys with the machine root, each list
  // separately.
  const std::pair<RegRoot, const TStringList*> key_lists[] = {{RegRoot::kCurrentUser, &lists.registry.hkcu_keys},
                                                              {RegRoot::kLocalMachine, &lists.registry.hklm_keys}};
  for (const auto& [root, list] : key_lists) {
    std::vector<std::string> parents;
    for (const std::string& line : *list) {
      if (std::string parent = ParentLine(line); IsVendorKey(parent)) AddUnique(parents, std::move(parent));
    }
    for (const std::string& parent : parents) {
      if (Stopped(host)) return;
      // A refused or protected stored parent is skipped whole; after that, a refused or protected
      // form is skipped while the other forms still go.
      if (!remote::KeyRemovalRefusal(parent).empty() || host.Filter.IsProtectedRegistryKey(parent)) continue;
      for (const auto& [key, view64] : KeyForms(host, root, parent)) {
        if (!remote::KeyRemovalRefusal(key).empty() || host.Filter.IsProtectedRegistryKey(key)) continue;
        remote::DeleteEmptyRegistryKey(host.Platform, ctx, host.MachineName, host.UserSid, root, key, view64);
      }
    }
  }
}

namespace {

// Declared ahead so RemoveForOtherUsers can use it before its definition below.
ItemOutcome RemoveHkcuKey(const UninstallHost& host, const std::string& key);

// Only refusals are reported here; a protected outcome writes no row.
void ReportRefusal(IReport& report, const UninstallHost& host, const char* kind, const ItemOutcome& outcome) {
  if (!outcome.Refused.empty()) report.ProtectedItem(host.DomainName, host.MachineName, kind, outcome.Refused);
}

}  // namespace

namespace {

// The installer's per-machine data under the LocalSystem SID; its Products subkeys are named by
// packed product codes.
constexpr std::string_view kMsiUserData = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\";

// A packed code is exactly 32 hex digits of any case, with no braces or dashes.
bool IsPackedCode(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Returns "" when the key cannot be opened, the value is missing or the value is not a string.
// `view` is OR-ed into the access mask.
std::string ReadHklmString(platform::RegistryKey& hklm, platform::Ctx ctx, const std::string& key,
                           std::string_view name, uint32_t view) {
  platform::RegKeyPtr handle;
  if (hklm.OpenKey(ctx, key, win::KEY_READ | view, &handle) != win::ERROR_SUCCESS) return {};
  platform::RegValue v;
  if (handle->QueryValue(ctx, name, &v) != win::ERROR_SUCCESS) return {};
  return v.AsString().value_or(std::string());
}

// Enumerates until the first non-success return; a key that cannot be opened gives an empty list.
std::vector<std::string> HklmSubkeys(platform::RegistryKey& hklm, platform::Ctx ctx, const std::string& key,
                                     uint32_t view) {
  std::vector<std::string> names;
  platform::RegKeyPtr handle;
  if (hklm.OpenKey(ctx, key, win::KEY_READ | view, &handle) != win::ERROR_SUCCESS) return names;
  std::string name;
  for (uint32_t i = 0; handle->EnumKey(ctx, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

}  // namespace

// Codes come only from HKLM key lines directly below Products: "...\Products\<code>\" is taken,
// while "...\Products\<code>\InstallProperties" fails the 32-digit test.
void RemoveInstallerRegistration(const UninstallHost& host, const ProjectLists& lists, IReport& report) {
  const std::string products = std::string(kMsiUserData) + "Products\\";
  std::vector<std::string> codes;
  for (const std::string& line : lists.registry.hklm_keys) {
    if (!StartsWithNoCase(line, products)) continue;
    std::string code = line.substr(products.size());
    if (!code.empty() && code.back() == '\\') code.pop_back();
    if (IsPackedCode(code)) AddUnique(codes, std::move(code));
  }
  // Without a code, the remote registry is never connected.
  if (codes.empty()) return;
  const platform::CallContext ctx = CallCtx(host);
  platform::RegKeyPtr hklm;
  if (host.Platform.Registry().ConnectRegistry(ctx, host.MachineName, RegRoot::kLocalMachine, &hklm) !=
      win::ERROR_SUCCESS) {
    return;
  }
  // A 64-bit host is read in its 64-bit view; 0 leaves the default view.
  const uint32_t view = host.HostIs64Bit ? win::KEY_WOW64_64KEY : 0;
  const std::string& windows = host.FolderVariables.Target.Folder(remote::FolderField::kWin);
  for (const std::string& code : codes) {
    if (Stopped(host)) return;
    // This host's cached package and patches: their names differ from host
    // to host. Only a file right in Windows' Installer folder is taken.
    std::vector<std::string> packages = {
        ReadHklmString(*hklm, ctx, products + code + "\\InstallProperties", "LocalPackage", view)};
    for (const std::string& patch : HklmSubkeys(*hklm, ctx, products + code + "\\Patches", view)) {
      packages.push_back(
          ReadHklmString(*hklm, ctx, std::string(kMsiUserData) + "Patches\\" + patch, "LocalPackage", view));
    }
    // The bootstrapper's copy of the package, in a folder named by the code.
    RemovePackageCacheFolder(host, code,
                             ReadHklmString(*hklm, ctx, products + code + "\\InstallProperties", "InstallSource", view),
                             report);
    for (const std::string& package : packages) {
      // Only a drive-letter path is used. An empty result from a failed read fails the size test.
      if (package.size() < 4 || package[1] != ':' || windows.empty()) continue;
      // Example: "C:\Windows\Installer\1a.msi" becomes "\\<host>\C$\Windows\Installer\1a.msi".
      const std::string path = "\\\\" + host.MachineName + "\\" + package.substr(0, 1) + "$" + package.substr(2);
      const std::string folder = windows + "\\Installer\\";
      // A package outside the Windows Installer folder, or in a subfolder of it, is skipped.
      if (!StartsWithNoCase(path, folder) || path.find('\\', folder.size()) != std::string::npos) continue;
      // Removal goes through RemoveFile, so the floor and filter checks still apply; only refusals
      // are reported.
      ReportRefusal(report, host, kKindFile, RemoveFile(host, path));
    }
    // The product's entries among the shared component and upgrade code
    // registrations: a value named by its code; the key goes only when that
    // leaves it empty.
    for (const std::string& parent : {std::string(kMsiUserData) + "Components",
                                     std::string("SOFTWARE\\Classes\\Installer\\UpgradeCodes"),
                                     std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes")}) {
      // Each shared subkey is opened and checked for a value named by this code; a subkey without
      // one is left alone.
      for (const std::string& sub : HklmSubkeys(*hklm, ctx, parent, view)) {
        if (Stopped(host)) return;
        const std::string key = parent + "\\" + sub;
        platform::RegKeyPtr handle;
        platform::RegValue value;
        if (hklm->OpenKey(ctx, key, win::KEY_READ | view, &handle) != win::ERROR_SUCCESS ||
            handle->QueryValue(ctx, code, &value) != win::ERROR_SUCCESS) {
          continue;
        }
        // The read handle is released before the value and the key are deleted through separate
        // calls.
        handle.reset();
        if (!remote::ValueRemovalRefusal(key, code).empty()) continue;
        remote::DeleteRegistryValue(host.Platform, ctx, host.MachineName, key, code, RegRoot::kLocalMachine, false, "");
        remote::DeleteEmptyRegistryKey(host.Platform, ctx, host.MachineName, "", RegRoot::kLocalMachine, key,
                                       host.HostIs64Bit);
      }
    }
  }
}

// Repeats the project's removal for every other profile on the host. File lines below the
// logged-on user's profile are moved to the other profile, and each user's hive is used for HKCU
// keys and values when it can be made available.
void RemoveForOtherUsers(const UninstallHost& host, const ProjectLists& lists, IReport& report) {
  const std::string own_profile = host.FolderVariables.Target.Folder(remote::FolderField::kProfileCurr);
  const platform::CallContext ctx = CallCtx(host);
  std::vector<std::string> user_values;
  // Only complete HKCU value lines that pass the refusal check are kept; keys are likewise kept
  // only if not refused.
  for (const std::string& line : lists.registry.values) {
    const RegistryValueLine value = ParseRegistryValueLine(line);
    // Lines refused for the logged-on user were reported once already.
    if (EqualsNoCase(value.root, "HKEY_CURRENT_USER") && value.complete() &&
        remote::ValueRemovalRefusal(value.key, value.value).empty()) {
      user_values.push_back(line);
    }
  }
  std::vector<std::string> user_keys;
  for (const std::string& key : lists.registry.hkcu_keys) {
    if (remote::KeyRemovalRefusal(key).empty()) user_keys.push_back(key);
  }
  for (const std::string& sid : remote::ListProfileSids(host.Platform, ctx, host.MachineName)) {
    if (Stopped(host)) return;
    // The logged-on user's SID is skipped, since the main pass already handled that profile.
    if (EqualsNoCase(sid, host.UserSid)) continue;
    std::string local;
    if (!remote::GetProfileImagePath(host.Platform, ctx, host.MachineName, sid, &local)) continue;
    while (!local.empty() && local.back() == '\\') local.pop_back();
    // Only a local path of the form "X:\..." with a letter drive, at least four characters long,
    // is followed.
    if (local.size() < 4 || local[1] != ':' || local[2] != '\\' || !std::isalpha(static_cast<unsigned char>(local[0]))) {
      continue;
    }
    const std::string profile = "\\\\" + host.MachineName + "\\" + local.substr(0, 1) + "$" + local.substr(2);
    // A profile lies beside the logged-on user's, in the profiles folder; a
    // profile list entry naming any other folder is not followed.
    const std::size_t own_slash = own_profile.rfind('\\');
    const std::size_t slash = profile.rfind('\\');
    // The last backslash must sit at the same position with the same text before it. Example: own
    // "\\H\C$\Users\a" accepts "\\H\C$\Users\b" but not "\\H\D$\Profiles\b".
    if (own_slash == std::string::npos || slash != own_slash ||
        !EqualsNoCase(std::string_view(profile).substr(0, slash), std::string_view(own_profile).substr(0, own_slash))) {
      continue;
    }
    ProjectLists theirs;
    // The logged-on user's paths, moved to this user's profile folder; each
    // still passes every check of a project line on this host.
    if (!EqualsNoCase(profile, own_profile)) {
      for (const auto& [from, to, folder] : {std::tuple{&lists.file.files, &theirs.file.files, false},
                                             std::tuple{&lists.file.folders, &theirs.file.folders, true}}) {
        for (const std::string& line : *from) {
          const std::string resolved =
              remote::TranslateVariables(line, host.FolderVariables, false, host.HostIs64Bit);
          // A line refused for the logged-on user was reported once already.
          if (!StartsWithNoCase(resolved, own_profile + "\\") || !RemovalRefusal(host, resolved, folder).empty()) {
            continue;
          }
          // Example: "\\H\C$\Users\a\AppData\Acme" becomes "\\H\C$\Users\b\AppData\Acme", which
          // RemoveFile or RemoveFolder checks again.
          to->Add(profile + resolved.substr(own_profile.size()));
        }
      }
    }
    for (const std::string& path : theirs.file.files) {
      if (Stopped(host)) return;
      ReportRefusal(report, host, kKindFile, RemoveFile(host, path));
    }
    for (const std::string& path : theirs.file.folders) {
      if (Stopped(host)) return;
      ReportRefusal(report, host, kKindFolder, RemoveFolder(host, path));
    }
    // The copy gets this user's SID only once the hive is available; before that it still carries
    // the logged-on user's SID.
    UninstallHost user = host;
    if (!user_keys.empty() || !user_values.empty()) {
      remote::ScopedUserHive hive(host.Platform, ctx, host.MachineName, sid, local);
      if (hive.available()) {
        user.UserSid = sid;
        for (const std::string& key : user_keys) {
          if (Stopped(host)) return;
          ReportRefusal(report, host, kKindHkcuKey, RemoveHkcuKey(user, key));
        }
        for (const std::string& line : user_values) {
          if (Stopped(host)) return;
          ReportRefusal(report, host, kKindValue, RemoveRegistryValue(user, line));
        }
        RemoveClassResidue(user, ClassTracesOf(lists), report, /*machine=*/false);
        // Giving theirs the key lines lets RemoveEmptiedParents also remove emptied vendor keys in
        // this user's hive.
        theirs.registry.hkcu_keys.Assign(std::vector<std::string>(user_keys));
        RemoveEmptiedParents(user, theirs);
        // Skips the call below, because RemoveEmptiedParents has already run for this user.
        continue;
      }
    }
    // Reached when there are no user registry lines or the hive is not available; theirs then
    // holds no keys, so only emptied folders go.
    RemoveEmptiedParents(host, theirs);
  }
}

namespace {

// Adapts the key remover to the one-argument signature that Group requires.
ItemOutcome RemoveHkcuKey(const UninstallHost& host, const std::string& key) {
  return RemoveRegistryKey(host, RegRoot::kCurrentUser, key);
}
ItemOutcome RemoveHklmKey(const UninstallHost& host, const std::string& key) {
  return RemoveRegistryKey(host, RegRoot::kLocalMachine, key);
}

// Empties every project file's list and the description, so the shared worker lists hold nothing
// from an earlier project.
void ClearLists(ProjectLists& lists) {
  for (ProjectFile f : AllProjectFiles()) {
    if (TStringList* list = ListOf(lists, f)) list->Clear();
  }
  lists.description.clear();
}

}  // namespace

UninstallResult UninstallProject(const UninstallHost& host, UninstallWorker& worker,
                                 const std::string& project_name) {
  UninstallResult result;
  if (Stopped(host)) {
    result.Continue = false;
    return result;
  }
  const std::string upper = ProjectUpper(project_name);
  IReport& report = worker.Report;
  auto success = [&](const std::string& description) {
    report.Result(ResultRow{host.DomainName, host.MachineName, worker.TaskCaption, "SUCCESS",
                            description, upper, kImageSuccess});
  };
  if (worker.ProjectCaption) *worker.ProjectCaption = project_name;
  // The connection lines are written again as success rows under each project.
  for (const std::string& line : worker.ConnectionReport) success(line);
  report.Progress("Uninstalling (" + project_name + ") Search Results", kImageSuccess, 30,
                  worker.ProgressRow);
  success(kRemoteUninstallStarted);

  // Each project starts from empty lists, so nothing of the previous project
  // is removed again under this project's name.
  ProjectLists& lists = worker.Lists;
  ClearLists(lists);
  const std::string storage = host.Settings.String(SettingKey::kSearchCriteriaStoragePath);
  LoadResult files = LoadFileLists(project_name, storage, lists.file, lists.description);
  LoadResult registry = LoadRegistryLists(project_name, storage, lists.registry, lists.description);
  // One clean list found is enough. An unclean load, or neither list found, fails the project
  // before anything is removed.
  if (!files.clean() || !registry.clean() || !(files.found || registry.found)) {
    // A damaged or vanished project is not half removed.
    ClearLists(lists);
    report.Result(ResultRow{host.DomainName, host.MachineName, worker.TaskCaption, "FAILED",
                            kProjectLoadFailed, upper, kImageFailure});
    result.Continue = false;
    result.LastError = kProjectLoadFailedError;
    return result;
  }

  if (Stopped(host)) {
    result.Continue = false;
    return result;
  }
  // Executable names come from the file list, so processes are ended before any file removal.
  if (host.Settings.Flag(SettingKey::kTerminateRunningProcessesBeforeUninstall)) {
    success(kTerminateProcessesBeforeUninstall);
    StopProjectProcesses(host, report, worker.ProgressRow, project_name, lists.file.files,
                         worker.Processes);
  }

  // Special keys go from both lists, in either registry view.
  for (TStringList* keys : {&lists.registry.hkcu_keys, &lists.registry.hklm_keys}) {
    // Lines naming special keys are marked in one pass and deleted together, in both key lists.
    std::vector<bool> special;
    bool any = false;
    for (const std::string& line : *keys) {
      special.push_back(NamesSpecialKey(line));
      any = any || special.back();
    }
    if (any) keys->DeleteMarked(special);
  }

  // The services' programs, while their keys still exist.
  std::vector<std::pair<std::string, std::string>> service_images;
  // Gathered only when HKLM key lines exist, since those removals may delete the service keys
  // before RemoveService reads them.
  if (!lists.registry.services.IsEmpty() && !lists.registry.hklm_keys.IsEmpty()) {
    const platform::CallContext ctx = CallCtx(host);
    for (const std::string& name : lists.registry.services) {
      if (Stopped(host)) break;
      // Refused services are skipped here, and RemoveService refuses them again on its own.
      if (!remote::ServiceRemovalRefusal(name).empty()) continue;
      std::string image;
      for (const char* set : {"CurrentControlSet", "ControlSet001"}) {
        if (image.empty()) remote::ReadServiceImagePath(host.Platform, ctx, host.MachineName, name, set, &image);
      }
      if (!image.empty()) service_images.emplace_back(name, image);
    }
  }
  // The copy points at the local service_images vector, so it is valid only for the rest of this
  // call.
  UninstallHost item_host = host;
  item_host.ServiceImages = &service_images;
  // What the product left in shared places, while its class, service and
  // installer keys still tell what is its own.
  if (!Stopped(host)) RemoveRegistryResidue(item_host, lists, report, success);
  // While the product's installer keys still name this host's packages.
  if (!Stopped(host)) RemoveInstallerRegistration(item_host, lists, report);

  // Group order is the removal order: files before folders, keys before values, services last.
  // That is why the service paths were read earlier.
  const Group groups[] = {
      {&lists.file.files, " FILES", ") File(s) For Search Criteria (", kKindFile, true, &RemoveFile},
      {&lists.file.folders, " FOLDERS", ") Folder(s) For Search Criteria (", kKindFolder, true,
       &RemoveFolder},
      {&lists.registry.hkcu_keys, " HKCU REGISTRY ENTRIES",
       ") HKCU(s) Registry Entries For Search Criteria (", kKindHkcuKey, false, &RemoveHkcuKey},
      {&lists.registry.hklm_keys, " HKLM REGISTRY ENTRIES",
       ") HKLM(s) Registry Entries For Search Criteria (", kKindHklmKey, false, &RemoveHklmKey},
      {&lists.registry.values, " REGISTRY VALUE ENTRIES",
       ") Registry Value Entries For Search Criteria (", kKindValue, false, &RemoveRegistryValue},
      {&lists.registry.services, " REGISTRY SERVICE ENTRIES",
       ") Registry Service Entries For Search Criteria (", kKindService, false, &RemoveService},
  };
  for (const Group& group : groups) {
    if (group.list->IsEmpty()) continue;
    if (Stopped(host)) break;
    const std::string count = std::to_string(group.list->Count());
    success("REMOVING " + count + group.announce_suffix);
    report.Progress("Removing (" + count + group.progress_middle + project_name + ")", kImageSuccess,
                    31, worker.ProgressRow);
    // Protected items are reported only when the group's setting is on; refusals are always
    // reported.
    const bool report_protected =
        host.Settings.Flag(group.file_system ? SettingKey::kReportProtectedUninstallItemsForFileSystem
                                             : SettingKey::kReportProtectedUninstallItemsForRegistrySystem);
    for (const std::string& line : *group.list) {
      if (Stopped(host)) break;
      ItemOutcome outcome;
      // One item's unexpected error is reported against that item and fails
      // the host; the other items still get their turn.
      try {
        outcome = group.remove(item_host, line);
      } catch (const std::exception& e) {
        outcome.Failed = e.what();
      }
      if (!outcome.Failed.empty()) {
        report.Result(ResultRow{host.DomainName, host.MachineName, worker.TaskCaption, "FAILED",
                                std::string(kItemRemovalFailed) + " " + group.kind + " " + line +
                                    " | UNEXPECTED ERROR | " + outcome.Failed,
                                upper, kImageFailure});
        // The error is kept for the result, and the loop moves on to the next line.
        result.LastError = kItemRemovalFailedError;
        continue;
      }
      // A stop that arrives during an item skips reporting that item.
      if (Stopped(host)) break;
      // Every remover checks refusal before protection, so a protected outcome always has an empty
      // Refused.
      if (outcome.Protected && report_protected) {
        report.ProtectedItem(host.DomainName, host.MachineName, group.kind, outcome.ItemShown);
      } else if (!outcome.Refused.empty()) {
        report.ProtectedItem(host.DomainName, host.MachineName, group.kind, outcome.Refused);
      }
    }
  }
  // Parents are tried only after every group ran, so a folder emptied by its items can go.
  if (!Stopped(host)) RemoveEmptiedParents(item_host, lists);
  if (!Stopped(host)) RemoveEmptiedResidueKeys(item_host, lists, report);
  if (!Stopped(host)) RemoveForOtherUsers(item_host, lists, report);
  // A stop at any point ends the project without the completed row, and the caller stops its
  // project loop.
  if (Stopped(host)) {
    result.Continue = false;
    return result;
  }
  // A host with items left by an error is not reported as completed.
  if (result.LastError == kNoError) success(kRemoteUninstallCompleted);
  return result;
}

// Runs projects in order until one returns Continue set to false. The result is the last
// project's, except that LastError falls back to the first error any project recorded.
UninstallResult UninstallProjects(const UninstallHost& host, UninstallWorker& worker,
                                  const std::vector<std::string>& selected_projects) {
  UninstallResult result;
  std::string first_error = kNoError;
  for (const std::string& name : selected_projects) {
    result = UninstallProject(host, worker, name);
    if (first_error == kNoError) first_error = result.LastError;
    if (!result.Continue) break;
  }
  // An earlier project's failed item still fails the host.
  if (result.LastError == kNoError) result.LastError = first_error;
  return result;
}

}  // namespace quorvane
