#pragma once
// The remote uninstall of projects on one host: the body a remote task worker
// runs for every selected project once the host is connected, its folder
// variables and user are known and the rules let it pass.
//
// Every item is first checked for the host's safety: a path must lie on the
// host's own administrative share, every path and key must be written in
// the form Windows acts on (never "repaired"), and nothing the safety floor
// keeps (protection/safety_floor.h) is touched. A refused item is left
// alone and always reported as a protected item, with the refusal as the
// item text, whatever the report settings: it means the project itself is
// wrong. The primitives of remote/removal.h check the same again. Then
// the protection filter: items it keeps are left alone and, when the
// group's report setting is on, reported as protected items.
//
// Stopping: the stop token is checked before every step and every item, and
// every host call takes it, so a stopped uninstall touches no further item
// and reports nothing more.
#include <stop_token>
#include <string>
#include <vector>

#include "engine/report.h"
#include "platform/platform.h"
#include "protection/protection_filter.h"
#include "remote/folder_variables.h"
#include "settings/settings.h"
#include "storage/project_store.h"
#include "support/string_list.h"

namespace quorvane {

// Texts of the uninstall.
inline constexpr char kRemoteUninstallStarted[] = "REMOTE UNINSTALL STARTED";
inline constexpr char kRemoteUninstallCompleted[] = "REMOTE UNINSTALL COMPLETED";
inline constexpr char kTerminateProcessesBeforeUninstall[] =
    "TERMINATE RUNNING PROCESSES BEFORE UNINSTALL";
inline constexpr char kProjectLoadFailed[] = "FAILED TO LOAD SEARCH CRITERIA RESULTS";
inline constexpr char kProjectLoadFailedError[] = "Failed to Load Search Criteria Results";
// An item's removal met an unexpected error: its row, then the host's error.
inline constexpr char kItemRemovalFailed[] = "FAILED TO REMOVE";
inline constexpr char kItemRemovalFailedError[] = "Failed to Remove Search Criteria Results";

// Kind words of the protected item report.
inline constexpr char kKindFile[] = "File";
inline constexpr char kKindFolder[] = "Folder";
inline constexpr char kKindHkcuKey[] = "Registry Key (HKCU)";
inline constexpr char kKindHklmKey[] = "Registry Key (HKLM)";
inline constexpr char kKindValue[] = "Registry Value";
inline constexpr char kKindService[] = "Registry Service";

// Keys that no uninstall removes, nor anything below them, in either
// registry view.
inline constexpr const char* kSpecialKeys[] = {"SOFTWARE\\MozillaPlugins", "SOFTWARE\\Macromedia",
                                               "SOFTWARE\\Netscape"};

// Outcome of one item operation.
struct ItemOutcome {
  // The protection filter kept the item.
  bool Protected = false;
  // The item as a protected item report shows it: a file or folder as
  // resolved for the host, a key as stored, a value as key + " (" + name +
  // ")", a service by its name.
  std::string ItemShown;
  // Set when a removal was refused for the host's safety: the refusal text
  // ("... - Operation Refused -> item"). Nothing was removed, except for a
  // service whose program file alone was kept.
  std::string Refused;
  // The removal met an unexpected error (its text): the item may still be on
  // the host.
  std::string Failed;
};

// What the item operations of one host need. Everything is borrowed and must
// outlive the calls.
struct UninstallHost {
  platform::IPlatform& Platform;
  std::stop_token Stop;
  std::string DomainName;
  std::string MachineName;
  const remote::FolderVariables& FolderVariables;
  std::string UserSid;
  std::string ProfileName;
  bool HostIs64Bit = false;
  const ISettingsReader& Settings;
  const TProtectionFilter& Filter;
  // Program files of the project's services, read before the registry groups
  // run: a project usually lists a service's key among its HKLM keys too,
  // and once that key is gone the service's program could not be found.
  // Keys are service names as listed; may be null.
  const std::vector<std::pair<std::string, std::string>>* ServiceImages = nullptr;
};

// --- Item operations ----------------------------------------------------------

// The paths a file or folder is removed as, in order: on a 64-bit host the
// path, then its other "Program Files" form; on a 32-bit host the path with
// "Program Files (x86)" made "Program Files".
std::vector<std::string> ProgramFilesVariants(const std::string& path, bool host_is_64bit);
// The value names a registry value is removed as: the name, then its other
// "\Program Files\" / "\Program Files (x86)\" forms (duplicates dropped).
std::vector<std::string> ValueNameVariants(const std::string& value_name);

ItemOutcome RemoveFile(const UninstallHost& host, const std::string& stored_path);
ItemOutcome RemoveFolder(const UninstallHost& host, const std::string& stored_path);
// root: kCurrentUser (taken below HKEY_USERS\UserSid) or kLocalMachine.
ItemOutcome RemoveRegistryKey(const UninstallHost& host, platform::RegRoot root,
                              const std::string& stored_key);
// stored_line: the tagged line of the project's registry values list.
ItemOutcome RemoveRegistryValue(const UninstallHost& host, const std::string& stored_line);
// Removes the service's program file, key and the service itself when an
// "ImagePath" is found in "CurrentControlSet" or "ControlSet001" (or was read
// before, see UninstallHost::ServiceImages); a service without one is not
// touched.
ItemOutcome RemoveService(const UninstallHost& host, const std::string& service_name);

// --- Processes ------------------------------------------------------------------

// The worker's process lists; kept across the projects of one worker, so a
// later project's process step also covers earlier projects' names.
struct ProcessLists {
  TStringList ExecutablesToStop;
  TStringList RunningProcesses;
  TStringList ProcessesToStop;
};

// Processes whose end takes Windows or the user's session down; never ended,
// whatever a project's executables are called.
bool IsCriticalSystemProcess(std::string_view process_name);

// Ends the host's running processes whose names are part of the text of the
// executables of the files list (see ProcessLists). Reports the progress of
// the step on `progress_row`; every failure ends the step quietly.
void StopProjectProcesses(const UninstallHost& host, IReport& report, int progress_row,
                          const std::string& project_name, const TStringList& files,
                          ProcessLists& processes);

// --- The project loop ---------------------------------------------------------------

// The worker's side of the loop: where reports go and what it keeps.
struct UninstallWorker {
  std::string TaskCaption;  // the Task column ("Uninstall Search Criteria Results")
  int ProgressRow = -1;
  IReport& Report;
  // Success lines gathered while the host was prepared; reported again before
  // every project.
  const std::vector<std::string>& ConnectionReport;
  // The worker's lists (each project is loaded into them) and process lists.
  ProjectLists& Lists;
  ProcessLists& Processes;
  // Set to the name of the project being removed (may be null).
  std::string* ProjectCaption = nullptr;
};

struct UninstallResult {
  // False when the host must not go on: a project could not be loaded, or
  // the worker was stopped (then LastError stays "No Error": whoever stopped
  // it gives the reason).
  bool Continue = true;
  std::string LastError = "No Error";
};

// One project: its connection lines, "REMOTE UNINSTALL STARTED", the load,
// the process step, the special keys, the six groups and "REMOTE UNINSTALL
// COMPLETED". A project that is missing, has a damaged list file or an
// invalid name is not removed: one failure row "FAILED TO LOAD SEARCH
// CRITERIA RESULTS", and the host stops there.
UninstallResult UninstallProject(const UninstallHost& host, UninstallWorker& worker,
                                 const std::string& project_name);
// Every selected project in order, until one fails or the worker is stopped.
UninstallResult UninstallProjects(const UninstallHost& host, UninstallWorker& worker,
                                  const std::vector<std::string>& selected_projects);

// After a project's items: the folders and keys that held them and are empty
// now (the vendor's folder or its key right below SOFTWARE, the menu folder
// of its shortcuts, its package's cache folder; never a folder of Windows)
// go too, one level up and only while empty, each
// through the same host, form, floor and filter checks; what stays is not
// reported.
void RemoveEmptiedParents(const UninstallHost& host, const ProjectLists& lists);

// The project's per-user items for every other user with a profile on the
// host: the logged-on user's files and folders moved to each profile folder,
// and the HKCU keys and values in each user's hive, loaded for it when the
// user is not logged on and unloaded after, however the step ends. Every item
// passes the same checks as the project's own lines; refusals are reported.
void RemoveForOtherUsers(const UninstallHost& host, const ProjectLists& lists, IReport& report);

// For every Windows Installer product key of the project (by its packed
// code): this host's cached package and patch files (right in Windows'
// Installer folder only), and the values named by the code in the component
// and upgrade code registrations, each key going only when that leaves it
// empty. Runs before the project's keys go, while they name the packages.
void RemoveInstallerRegistration(const UninstallHost& host, const ProjectLists& lists, IReport& report);

}  // namespace quorvane
