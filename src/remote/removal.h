#pragma once
// Removal of one file, folder, registry key, registry value or service on a
// host, each handing back a result and, for files, folders and services, a
// report text. What to remove is the caller's decision (after the protection
// filter); these primitives refuse on their own, so that no caller can get
// past it, whatever would act outside the host or wreck it:
// - a path that is not on the host's own administrative share
//   ("\\" + host + "\C$": another computer, another share, a UNC, "\\?\"
//   or device path), a path whose "." or ".." components would leave or
//   re-enter the share, one holding wildcards or a stream or drive colon;
// - a path or key written in a form Windows would change (a name ending in
//   a dot or blank, repeated separators; see protection/canonical_form.h):
//   refused, never repaired;
// - what the safety floor keeps (protection/safety_floor.h): Windows'
//   folders, the share root, the host's well-known folders and profile
//   roots, the keys and values Windows needs, Windows' services and any
//   service run by a shared host process. A service's program that is a
//   Windows file is never deleted (the service itself may go).
// Refusals come back as report texts "<why> - Operation Refused -> <item>".
// Files that cannot go at once are handed to the host's boot-time removal
// ("PendingFileRenameOperations"), and only for paths of the host itself.
#include <string>
#include <string_view>
#include <vector>

#include "remote/folder_variables.h"
#include "remote/system_info.h"

namespace quorvane::remote {

// Report texts.
inline constexpr char kFileNotFoundText[] = "File Does not Exists - Operation Aborted -> ";
inline constexpr char kFileLockedText[] = "File is locked and will be deleted on next reboot -> ";
inline constexpr char kFileDeletedText[] = "File deleted -> ";
inline constexpr char kUnknownErrorText[] = "Unknown Error - Operation Aborted";
inline constexpr char kFolderNotFoundText[] = "Directory does not Exists -> ";
inline constexpr char kFolderDeletedText[] = "Directory Deleted -> ";
inline constexpr char kFolderRebootText[] = "Directory Deleted on next Reboot -> ";
inline constexpr char kFolderNotDeletedText[] = "Directory could not be Deleted - Operation Failed -> ";
inline constexpr char kPathOutsideShareText[] =
    "Path leaves the administrative share - Operation Refused -> ";
inline constexpr char kPathOtherShareText[] =
    "Path is not on this host's administrative share - Operation Refused -> ";
inline constexpr char kRefusedSeparator[] = " - Operation Refused -> ";
inline constexpr char kWindowsProgramText[] =
    "Service program is a Windows file - Operation Refused -> ";

// Whether a report text is a refusal (nothing was removed, for a reason the
// text gives).
bool IsRefusalText(std::string_view report);

// "\\HOST\C$\dir\file" -> host "HOST", local "C:\dir\file" (at most 260
// characters). False when the path holds no "$".
bool SplitSharePath(std::string_view share_path, std::string* host, std::string* local_path);

// Whether a share path stays on its share: it begins "\\HOST\X$" and no
// component is "." or "..".
bool IsConfinedSharePath(std::string_view share_path);

// The path below "\\" + host + "\C$" (as written, without the separator
// that follows the share), when the path lies on that share; host and share
// compare without regard to case.
bool PathOnHostShare(std::string_view path, std::string_view host, std::string* relative);

// The refusal text for removing this file or folder of `host`, or "" when it
// may go: not on the host's share, leaving it, not in canonical form, or
// kept by the safety floor. `known`: the host's folder record (may be null
// for a file).
std::string FileRemovalRefusal(std::string_view host, std::string_view path,
                               const FolderVariablesHalf* known);
std::string FolderRemovalRefusal(std::string_view host, std::string_view path,
                                 const FolderVariablesHalf& known);
// The same for a key (without hive) and for a value of a key.
std::string KeyRemovalRefusal(std::string_view key);
std::string ValueRemovalRefusal(std::string_view key, std::string_view value_name);
// The same for a service by its name.
std::string ServiceRemovalRefusal(std::string_view service_name);

bool DeleteRemoteFile(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
                      std::string* report);
bool DeleteRemoteFolder(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
                        const FolderVariablesHalf& known_folders, std::string* report);

// Removes the folder only while it is empty (RemoveDirectory), after the
// same checks as DeleteRemoteFolder. True when it is gone; a folder that
// holds anything, or is refused, stays ("" report when merely not empty or
// missing, the refusal text when refused).
bool DeleteEmptyRemoteFolder(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
                             const FolderVariablesHalf& known_folders, std::string* report);

// Appends boot-time removal pairs ("\??\" + local path, "") to the host's
// "PendingFileRenameOperations", keeping the pairs already there. False when
// the value cannot be read as whole pairs or cannot be written, or a local
// path is not a plain drive path ("C:\dir\file" without "." or "..").
bool ScheduleDeleteOnReboot(IPlatform& p, Ctx ctx, std::string_view host,
                            std::string_view local_path);
// Every entry below the folder (deepest and last-sorting first), then the
// folder itself.
bool ScheduleFolderDeleteOnReboot(IPlatform& p, Ctx ctx, std::string_view host,
                                  std::string_view local_path);
// The same for a list of local paths, in the given order.
bool AppendPendingDeletes(IPlatform& p, Ctx ctx, std::string_view host,
                          const std::vector<std::string>& local_paths);
// The pairs of a "PendingFileRenameOperations" value as (source, target)
// lines; false when the data is not whole pairs.
bool ParsePendingRenames(const std::vector<uint8_t>& data,
                         std::vector<std::pair<std::string, std::string>>* pairs);

// --- Registry ---------------------------------------------------------------

bool DeleteRegistryKey(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                       std::string_view user_sid, RegRoot root);
win::Error DeleteRegistryKeyTree(IPlatform& p, Ctx ctx, std::string_view host,
                                 std::string_view user_sid, RegRoot root,
                                 std::string_view key_path, bool use_64bit_view);
// Removes the key only when it holds neither subkeys nor values, after the
// same checks as DeleteRegistryKeyTree (ERROR_INVALID_PARAMETER /
// ERROR_ACCESS_DENIED when refused, ERROR_DIR_NOT_EMPTY when it holds
// something, ERROR_SUCCESS when gone or missing).
win::Error DeleteEmptyRegistryKey(IPlatform& p, Ctx ctx, std::string_view host, std::string_view user_sid,
                                  RegRoot root, std::string_view key_path, bool use_64bit_view);
bool DeleteRegistryValue(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                         std::string_view value_name, RegRoot root, bool wow6432node_retry,
                         std::string_view user_sid);
// Lowers a reference count (a REG_DWORD value of an HKEY_LOCAL_MACHINE key,
// as SharedDlls keeps them) by one; a count of one or less removes the
// value. `left` gets what is left (0 when the value went). Same checks as
// DeleteRegistryValue (ERROR_ACCESS_DENIED when refused); ERROR_FILE_NOT_FOUND
// when the key or value is missing, ERROR_INVALID_DATA when it is no count.
win::Error DecrementRegistryCount(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                                  std::string_view value_name, uint32_t* left);
bool RegistryKeyExists(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                       std::string_view user_sid, RegRoot root, bool wow6432node_retry);
// Like DeleteRegistryValue without deleting; only an unexpected failure
// (an exception) counts as present.
bool RegistryValueExists(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                         std::string_view value_name, RegRoot root, bool wow6432node_retry,
                         std::string_view user_sid);

// The key path of the other registry view, or "" when there is none. Only a
// leading "SOFTWARE" (or "SOFTWARE\Classes") is rewritten: a "Software"
// further inside a key is a name of its own.
std::string AddWow6432Node(std::string_view key_path);
std::string RemoveWow6432Node(std::string_view key_path);
// The key as a host with one registry view names it: a "Wow6432Node" right
// after the leading "SOFTWARE" or "SOFTWARE\Classes" is dropped.
std::string WithoutWow6432Node(std::string_view key_path);

// --- Services ---------------------------------------------------------------

// "ImagePath" of the service under "SYSTEM\" + control_set + "\Services",
// cut after its file name, unquoted and normalized; "" when unreadable.
void ReadServiceImagePath(IPlatform& p, Ctx ctx, std::string_view host,
                          std::string_view service_name, std::string_view control_set,
                          std::string* path);
// Turns the forms service image paths take ("\SystemRoot\System32\DRIVERS\x.sys",
// "%SystemRoot%\System32\x.exe", "\??\C:\...") into drive letter form, or
// share form with to_share_path. Stops as soon as the path names a file of
// the host.
std::string NormalizeServiceImagePath(IPlatform& p, Ctx ctx, std::string_view image_path,
                                      bool to_share_path, std::string_view host);
// Removes the service's file (or schedules it), then its registry key, and
// only when the key went: stops the service (bounded wait) and deletes it.
// True when the key was removed and the service deleted. A Windows service,
// or one run by a shared host process, is refused whole; a program file on
// another computer or share, or one of Windows' own, is kept (the report
// says why) while the service goes.
bool DeleteServiceAndFile(IPlatform& p, Ctx ctx, std::string_view host,
                          std::string_view service_name, std::string_view image_path,
                          std::string* report);

}  // namespace quorvane::remote
