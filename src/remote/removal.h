#pragma once
// Removal of one file, folder, registry key, registry value or service on a
// host, each handing back a result and, for files, folders and services, a
// report text. What to remove is the caller's decision (after the protection
// filter); these primitives only refuse what would clearly wreck the host:
// - a path whose "." or ".." components would leave or re-enter the share
//   ("\\HOST\C$\..\x", "\\HOST\C$\a\..\Windows") is refused, never resolved, and so
//   is one holding wildcards or a stream or drive colon;
// - a folder deletion never removes the share root, a well-known folder of
//   the host's folder variables record, a profile root or an ancestor of any
//   of them;
// - a registry deletion never takes an empty key path (a whole root or hive).
// Files that cannot go at once are handed to the host's boot-time removal
// ("PendingFileRenameOperations").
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
inline constexpr char kProtectedFolderText[] =
    "Directory is a Windows or profile folder - Operation Refused -> ";

// "\\HOST\C$\dir\file" -> host "HOST", local "C:\dir\file" (at most 260
// characters). False when the path holds no "$".
bool SplitSharePath(std::string_view share_path, std::string* host, std::string* local_path);

// Whether a share path stays on its share: it begins "\\HOST\X$" and no
// component is "." or "..".
bool IsConfinedSharePath(std::string_view share_path);

// Whether a folder deletion of this path is refused: the share root, a
// folder of the record (either share spelling, case ignored), a profile
// root, a Windows top-level folder, or an ancestor of one.
bool IsProtectedFolder(std::string_view share_path, const FolderVariablesHalf& known);

bool DeleteRemoteFile(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
                      std::string* report);
bool DeleteRemoteFolder(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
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
bool DeleteRegistryValue(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                         std::string_view value_name, RegRoot root, bool wow6432node_retry,
                         std::string_view user_sid);
bool RegistryKeyExists(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                       std::string_view user_sid, RegRoot root, bool wow6432node_retry);
// Like DeleteRegistryValue without deleting; only an unexpected failure
// (an exception) counts as present.
bool RegistryValueExists(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                         std::string_view value_name, RegRoot root, bool wow6432node_retry,
                         std::string_view user_sid);

// The key path of the other registry view, or "" when there is none.
std::string AddWow6432Node(std::string_view key_path);
std::string RemoveWow6432Node(std::string_view key_path);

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
// True when the key was removed and the service deleted.
bool DeleteServiceAndFile(IPlatform& p, Ctx ctx, std::string_view host,
                          std::string_view service_name, std::string_view image_path,
                          std::string* report);

}  // namespace quorvane::remote
