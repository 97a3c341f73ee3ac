#include "engine/uninstall.h"

#include <exception>

#include "remote/process_control.h"
#include "remote/removal.h"
#include "storage/registry_value_line.h"
#include "support/text.h"

namespace quorvane {

namespace {

using platform::RegRoot;

constexpr char kProgramFiles[] = "Program Files";
constexpr char kProgramFilesX86[] = "Program Files (x86)";
constexpr char kRefusedRootKeyText[] = "Registry key is a root of the registry - Operation Refused -> ";
constexpr char kRefusedValueLineText[] =
    "Registry value line cannot be read - Operation Refused -> ";
constexpr char kRefusedServiceText[] = "Service name is not valid - Operation Refused -> ";

bool Stopped(const UninstallHost& host) { return host.Stop.stop_requested(); }

platform::CallContext CallCtx(const UninstallHost& host) { return platform::CallContext(host.Stop); }

bool IsRefusal(const std::string& report) {
  return report.rfind(remote::kPathOutsideShareText, 0) == 0 ||
         report.rfind(remote::kProtectedFolderText, 0) == 0 ||
         report.rfind(remote::kFolderNotDeletedText, 0) == 0;
}

// Keys whose removal would take a whole hive area with it: a top-level key
// ("SOFTWARE", "SYSTEM", a user's "Software") or a structural key of one.
bool IsRegistryRootKey(std::string_view key) {
  std::string path = Trim(key);
  while (!path.empty() && path.front() == '\\') path.erase(path.begin());
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.empty() || path.find('\\') == std::string::npos) return true;
  static constexpr const char* kStructural[] = {
      "SOFTWARE\\Wow6432Node",          "SOFTWARE\\Classes",
      "SOFTWARE\\Wow6432Node\\Classes", "SOFTWARE\\Classes\\Wow6432Node",
      "SOFTWARE\\Classes\\CLSID",       "SOFTWARE\\Microsoft",
      "SOFTWARE\\Wow6432Node\\Microsoft", "SOFTWARE\\Policies",
      "SYSTEM\\CurrentControlSet",      "SYSTEM\\ControlSet001",
      "SYSTEM\\ControlSet002",          "SYSTEM\\CurrentControlSet\\Services",
      "SYSTEM\\ControlSet001\\Services", "SYSTEM\\CurrentControlSet\\Control",
      "SYSTEM\\ControlSet001\\Control",
  };
  for (const char* s : kStructural) {
    if (EqualsNoCase(path, s)) return true;
  }
  return false;
}

std::string ProjectUpper(const std::string& name) { return platform::UpcaseName(name); }

}  // namespace

// --- Item operations ----------------------------------------------------------

std::vector<std::string> ProgramFilesVariants(const std::string& path, bool host_is_64bit) {
  const bool has_x86 = ContainsNoCase(path, kProgramFilesX86);
  const bool has_plain = ContainsNoCase(path, kProgramFiles);
  std::string plain = ReplaceAllNoCase(path, kProgramFilesX86, kProgramFiles);
  if (!host_is_64bit) return {has_x86 ? plain : path};
  if (has_x86) return {path, plain};
  if (has_plain) return {path, ReplaceAllNoCase(path, kProgramFiles, kProgramFilesX86)};
  return {path};
}

std::vector<std::string> ValueNameVariants(const std::string& value_name) {
  std::vector<std::string> variants = {value_name};
  std::string current = value_name;
  if (ContainsNoCase(current, "\\Program Files (x86)\\")) {
    current = ReplaceAllNoCase(current, "\\Program Files (x86)\\", "\\Program Files\\");
    variants.push_back(current);
  }
  if (ContainsNoCase(current, "\\Program Files\\")) {
    variants.push_back(ReplaceAllNoCase(current, "\\Program Files\\", "\\Program Files (x86)\\"));
  }
  std::vector<std::string> unique;
  for (std::string& v : variants) {
    bool seen = false;
    for (const std::string& u : unique) seen = seen || EqualsNoCase(u, v);
    if (!seen) unique.push_back(std::move(v));
  }
  return unique;
}

namespace {

template <typename Delete>
ItemOutcome RemovePath(const UninstallHost& host, const std::string& stored_path, bool folder,
                       Delete&& remove) {
  ItemOutcome out;
  try {
    const std::string resolved =
        remote::TranslateVariables(stored_path, host.FolderVariables, false, host.HostIs64Bit);
    out.ItemShown = resolved;
    out.Protected = folder ? host.Filter.IsProtectedFolder(stored_path, resolved)
                           : host.Filter.IsProtectedFile(stored_path, resolved);
    if (out.Protected) return out;
    for (const std::string& path : ProgramFilesVariants(resolved, host.HostIs64Bit)) {
      if (Stopped(host)) break;
      std::string report;
      remove(path, &report);
      if (out.Refused.empty() && IsRefusal(report)) out.Refused = report;
    }
  } catch (...) {
    // An item's own failure ends only that item.
  }
  return out;
}

}  // namespace

ItemOutcome RemoveFile(const UninstallHost& host, const std::string& stored_path) {
  const platform::CallContext ctx = CallCtx(host);
  return RemovePath(host, stored_path, false, [&](const std::string& path, std::string* report) {
    remote::DeleteRemoteFile(host.Platform, ctx, host.MachineName, path, report);
  });
}

ItemOutcome RemoveFolder(const UninstallHost& host, const std::string& stored_path) {
  const platform::CallContext ctx = CallCtx(host);
  return RemovePath(host, stored_path, true, [&](const std::string& path, std::string* report) {
    remote::DeleteRemoteFolder(host.Platform, ctx, host.MachineName, path,
                               host.FolderVariables.Target, report);
  });
}

ItemOutcome RemoveRegistryKey(const UninstallHost& host, RegRoot root,
                              const std::string& stored_key) {
  ItemOutcome out;
  out.ItemShown = stored_key;
  try {
    out.Protected = host.Filter.IsProtectedRegistryKey(stored_key);
    if (out.Protected) return out;
    const platform::CallContext ctx = CallCtx(host);
    // Refuses a root before anything is removed.
    auto usable = [&](const std::string& key) {
      if (!IsRegistryRootKey(key)) return true;
      if (out.Refused.empty()) out.Refused = kRefusedRootKeyText + key;
      return false;
    };
    if (!host.HostIs64Bit) {
      std::string key = ReplaceAllNoCase(stored_key, "\\Wow6432Node", "");
      if (usable(key)) remote::DeleteRegistryKey(host.Platform, ctx, host.MachineName, key, host.UserSid, root);
      return out;
    }
    const bool view64 = root == RegRoot::kLocalMachine;
    auto remove_tree = [&](const std::string& key, bool use_64bit_view) {
      if (Stopped(host) || !usable(key)) return;
      remote::DeleteRegistryKeyTree(host.Platform, ctx, host.MachineName, host.UserSid, root, key,
                                    use_64bit_view);
    };
    remove_tree(stored_key, view64);
    const bool has_wow = ContainsNoCase(stored_key, "\\Wow6432Node\\");
    if (!has_wow && host.Settings.Flag(SettingKey::kAlwaysCheckRegistryExistenceInWow6432NodeOnDeleting)) {
      std::string key32 = remote::AddWow6432Node(stored_key);
      if (!key32.empty()) remove_tree(key32, false);
    }
    if (has_wow &&
        host.Settings.Flag(SettingKey::kAlwaysCheckRegistryExistenceWithoutWow6432NodeOnDeleting)) {
      std::string key64 = remote::RemoveWow6432Node(stored_key);
      if (!key64.empty()) remove_tree(key64, view64);
    }
  } catch (...) {
  }
  return out;
}

ItemOutcome RemoveRegistryValue(const UninstallHost& host, const std::string& stored_line) {
  ItemOutcome out;
  try {
    const RegistryValueLine line = ParseRegistryValueLine(stored_line);
    out.ItemShown = line.key + " (" + line.value + ")";
    RegRoot root;
    if (EqualsNoCase(line.root, "HKEY_CURRENT_USER")) {
      root = RegRoot::kCurrentUser;
    } else if (EqualsNoCase(line.root, "HKEY_LOCAL_MACHINE")) {
      root = RegRoot::kLocalMachine;
    } else {
      root = RegRoot::kUsers;  // unused: the line is refused below
    }
    out.Protected = host.Filter.IsProtectedRegistryValue(line.value);
    if (out.Protected) return out;
    // A line without its three fields, or with another root, names no value
    // this program stored; guessing one could delete the wrong value.
    if (!line.complete() || root == RegRoot::kUsers) {
      out.ItemShown = stored_line;
      out.Refused = kRefusedValueLineText + stored_line;
      return out;
    }
    // Without the user's SID a user value would be looked for below
    // HKEY_USERS itself.
    if (root == RegRoot::kCurrentUser && host.UserSid.empty()) return out;
    const platform::CallContext ctx = CallCtx(host);
    const std::vector<std::string> names = ValueNameVariants(line.value);
    auto remove_all = [&](const std::string& key) {
      for (const std::string& name : names) {
        if (Stopped(host)) return;
        remote::DeleteRegistryValue(host.Platform, ctx, host.MachineName, key, name, root,
                                    host.HostIs64Bit, host.UserSid);
      }
    };
    if (!host.HostIs64Bit) {
      // The stored key may come from a 64-bit host; a 32-bit host has one view.
      remove_all(ReplaceAllNoCase(line.key, "\\Wow6432Node", ""));
      return out;
    }
    remove_all(line.key);
    const bool has_wow = ContainsNoCase(line.key, "\\Wow6432Node\\");
    if (!has_wow && host.Settings.Flag(SettingKey::kAlwaysCheckRegistryExistenceInWow6432NodeOnDeleting)) {
      std::string key32 = remote::AddWow6432Node(line.key);
      if (!key32.empty()) remove_all(key32);
    }
    if (has_wow &&
        host.Settings.Flag(SettingKey::kAlwaysCheckRegistryExistenceWithoutWow6432NodeOnDeleting)) {
      std::string key64 = remote::RemoveWow6432Node(line.key);
      if (!key64.empty()) remove_all(key64);
    }
  } catch (...) {
  }
  return out;
}

ItemOutcome RemoveService(const UninstallHost& host, const std::string& service_name) {
  ItemOutcome out;
  out.ItemShown = service_name;
  // No check of the protection filter protects a service at uninstall time.
  try {
    // A name with a path separator would address another key than the
    // service's own.
    std::string_view name = TrimView(service_name);
    if (name.empty() || name.find_first_of("\\/") != std::string_view::npos) {
      out.Refused = kRefusedServiceText + service_name;
      return out;
    }
    const platform::CallContext ctx = CallCtx(host);
    std::string image_path;
    remote::ReadServiceImagePath(host.Platform, ctx, host.MachineName, service_name,
                                 "CurrentControlSet", &image_path);
    if (image_path.empty() && !Stopped(host)) {
      remote::ReadServiceImagePath(host.Platform, ctx, host.MachineName, service_name,
                                   "ControlSet001", &image_path);
    }
    if (image_path.empty() && host.ServiceImages) {
      for (const auto& [name, image] : *host.ServiceImages) {
        if (name == service_name) image_path = image;
      }
    }
    if (image_path.empty() || Stopped(host)) return out;
    std::string report;
    remote::DeleteServiceAndFile(host.Platform, ctx, host.MachineName, service_name, image_path,
                                 &report);
  } catch (...) {
  }
  return out;
}

// --- Processes ------------------------------------------------------------------

bool IsCriticalSystemProcess(std::string_view process_name) {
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
  if (files.IsEmpty() || Stopped(host)) return;
  try {
    report.Progress("Terminating Running Processes For Search Criteria Name (" + project_name + ")",
                    kImageSuccess, 30, progress_row);
    for (const std::string& line : files) {
      if (!ContainsNoCase(line, ".exe")) continue;
      size_t slash = line.find_last_of('\\');
      processes.ExecutablesToStop.Add(slash == std::string::npos ? line : line.substr(slash + 1));
    }
    if (processes.ExecutablesToStop.IsEmpty()) return;
    const platform::CallContext ctx = CallCtx(host);
    std::vector<std::string> names, paths;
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
    for (const std::string& name : processes.ProcessesToStop) {
      if (Stopped(host)) return;
      std::string error;
      TerminateRemoteProcess(host.Platform, ctx, host.MachineName, name, &error);
    }
  } catch (...) {
    // The removal groups still run.
  }
}

// --- The project loop ---------------------------------------------------------------

namespace {

struct Group {
  TStringList* list;
  const char* announce_suffix;
  const char* progress_middle;
  const char* kind;
  bool file_system;
  ItemOutcome (*remove)(const UninstallHost&, const std::string&);
};

ItemOutcome RemoveHkcuKey(const UninstallHost& host, const std::string& key) {
  return RemoveRegistryKey(host, RegRoot::kCurrentUser, key);
}
ItemOutcome RemoveHklmKey(const UninstallHost& host, const std::string& key) {
  return RemoveRegistryKey(host, RegRoot::kLocalMachine, key);
}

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
  if (host.Settings.Flag(SettingKey::kTerminateRunningProcessesBeforeUninstall)) {
    success(kTerminateProcessesBeforeUninstall);
    StopProjectProcesses(host, report, worker.ProgressRow, project_name, lists.file.files,
                         worker.Processes);
  }

  for (const char* special : kSpecialKeys) {
    RemoveLinesContaining(special, lists.registry.hkcu_keys);
    RemoveLinesContaining(special, lists.registry.hklm_keys);
  }

  // The services' programs, while their keys still exist.
  std::vector<std::pair<std::string, std::string>> service_images;
  if (!lists.registry.services.IsEmpty() && !lists.registry.hklm_keys.IsEmpty()) {
    const platform::CallContext ctx = CallCtx(host);
    for (const std::string& name : lists.registry.services) {
      if (Stopped(host)) break;
      std::string_view trimmed = TrimView(name);
      if (trimmed.empty() || trimmed.find_first_of("\\/") != std::string_view::npos) continue;
      std::string image;
      for (const char* set : {"CurrentControlSet", "ControlSet001"}) {
        if (image.empty()) remote::ReadServiceImagePath(host.Platform, ctx, host.MachineName, name, set, &image);
      }
      if (!image.empty()) service_images.emplace_back(name, image);
    }
  }
  UninstallHost item_host = host;
  item_host.ServiceImages = &service_images;

  const Group groups[] = {
      {&lists.file.files, " FILES", ") File(s) For Search Criteria (", kKindFile, true, &RemoveFile},
      {&lists.file.folders, " FOLDERS", ") Folder(s) For Search Criteria (", kKindFolder, true,
       &RemoveFolder},
      {&lists.registry.hkcu_keys, " HKCU REGISTRY ENTRIES",
       ") HKCU(s) Registry Entries For Search Criteria (", kKindHkcuKey, false, &RemoveHkcuKey},
      // The HKLM group's announcement has always used the HKCU wording.
      {&lists.registry.hklm_keys, " HKCU REGISTRY ENTRIES",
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
    const bool report_protected =
        host.Settings.Flag(group.file_system ? SettingKey::kReportProtectedUninstallItemsForFileSystem
                                             : SettingKey::kReportProtectedUninstallItemsForRegistrySystem);
    for (const std::string& line : *group.list) {
      if (Stopped(host)) break;
      ItemOutcome outcome = group.remove(item_host, line);
      if (Stopped(host)) break;
      if (outcome.Protected && report_protected) {
        report.ProtectedItem(host.DomainName, host.MachineName, group.kind, outcome.ItemShown);
      } else if (!outcome.Refused.empty()) {
        report.ProtectedItem(host.DomainName, host.MachineName, group.kind, outcome.Refused);
      }
    }
  }
  if (Stopped(host)) {
    result.Continue = false;
    return result;
  }
  success(kRemoteUninstallCompleted);
  return result;
}

UninstallResult UninstallProjects(const UninstallHost& host, UninstallWorker& worker,
                                  const std::vector<std::string>& selected_projects) {
  UninstallResult result;
  for (const std::string& name : selected_projects) {
    result = UninstallProject(host, worker, name);
    if (!result.Continue) break;
  }
  return result;
}

}  // namespace quorvane
