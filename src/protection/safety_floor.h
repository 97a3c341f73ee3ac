#pragma once
// The safety floor: what no uninstall ever removes, whatever the filter
// files, the settings or a project say. It is the last line below the
// protection filter (which settings can turn off and filter files can
// empty) and below the search's own rules (which a hand-edited or imported
// project never went through).
//
// - Folders: the share root; the Windows folder and its system folders as
//   folders (System32, SysWOW64, drivers, the component store WinSxS and
//   everything in it, the Installer cache, and any chain of such names below
//   the Windows folder); the Program Files roots, Common Files, ProgramData,
//   Users, the profile roots and the shell folders of every profile; the
//   well-known folders of the host's own record; and every ancestor of
//   these. Files that a product put into such a folder (a driver, a hook
//   DLL) are still removed by name; only Windows' own files there (its core
//   programs and libraries, the programs of its services and drivers, the
//   registry hives), the boot files at the root and the profiles' hives are
//   refused.
// - Services: the services and drivers of Windows of every family from XP
//   to 10 (the list is built in), and any service whose program is a shared
//   host process such as svchost.exe. A service's program file is never
//   deleted when it is a Windows program (see IsWindowsProgramName).
// - Registry keys: the top keys of the hives, the keys Windows needs (the
//   profile list, Winlogon, Session Manager, the Control key, the Services
//   key itself and the keys of Windows' services, the class roots and
//   shared classes, ...) and the shell's shared value keys (Run, RunOnce,
//   App Paths, SharedDlls, Fonts, ...) as keys: such a key loses only the
//   values a project names. Both registry views and every control set
//   compare alike. A few values Windows cannot do without (Winlogon's Shell
//   and Userinit, Session Manager's BootExecute, ...) are refused too.
//
// Every check takes canonical text (canonical_form.h): paths relative to
// the share root, keys without their hive, both case folded. Each returns
// the reason for a refusal, "" when the item may go. Any number of threads
// may call them at once.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::protection {

// The host's own folders, relative to its share root and canonical.
struct FloorFolders {
  std::vector<std::string> known;    // the folders of the host's record
  std::vector<std::string> windows;  // its Windows folder, "windows" and "winnt"
};
// `record_folders`: the record's folders below the share root (as written;
// empty ones skipped). `windows_folder`: the record's Windows folder below
// the share root, or "" when unknown.
FloorFolders MakeFloorFolders(std::span<const std::string> record_folders,
                              std::string_view windows_folder);

std::string_view FolderFloorReason(std::string_view relative, const FloorFolders& host);
std::string_view FileFloorReason(std::string_view relative, const FloorFolders& host);

// Key: a canonical key path without hive, of HKEY_LOCAL_MACHINE or of a
// user's hive.
std::string_view KeyFloorReason(std::string_view key);
// A value of a key (the value name as stored, any case).
std::string_view ValueFloorReason(std::string_view key, std::string_view value_name);

// A service name as listed (any case, no separators).
std::string_view ServiceFloorReason(std::string_view service_name);
// The program of a service is a process that hosts many services
// (svchost.exe, dllhost.exe, ...). `program`: a path or file name.
bool IsSharedHostProgram(std::string_view program);
// The file is one of Windows' own programs: a shared host, a core program
// or library, or the program of a Windows service or driver named after it
// ("tcpip.sys", "spoolsv.exe"). `program`: a path or file name.
bool IsWindowsProgramName(std::string_view program);

// The built-in list of Windows services and drivers: each name with the
// families that ship it.
enum WindowsFamily : uint8_t {
  kFamilyXp = 1,     // XP, 2000, Server 2003
  kFamilyVista = 2,  // Vista, Server 2008
  kFamily7 = 4,      // 7, Server 2008 R2
  kFamily8 = 8,      // 8, 8.1, Server 2012
  kFamily10 = 16,    // 10, Server 2016 and later
  kFamilyAll = 31,
};
struct WindowsService {
  std::string_view name;
  uint8_t families;
};
std::span<const WindowsService> WindowsServices();
// The families that ship a service of this name; 0 for none.
uint8_t WindowsServiceFamilies(std::string_view service_name);

// Reason texts (the item follows " - Operation Refused -> " in a report).
inline constexpr std::string_view kShareRootReason = "Directory is the root of the share";
inline constexpr std::string_view kWindowsFolderReason = "Directory is a Windows folder";
inline constexpr std::string_view kSharedFolderReason =
    "Directory is a folder that Windows and every program share";
inline constexpr std::string_view kProfileFolderReason = "Directory is a profile folder";
inline constexpr std::string_view kKnownFolderReason = "Directory is a well-known folder of this host";
inline constexpr std::string_view kWindowsFileReason = "File belongs to Windows";
inline constexpr std::string_view kHiveRootReason = "Registry key is a root of the registry";
inline constexpr std::string_view kWindowsKeyReason = "Registry key is needed by Windows";
inline constexpr std::string_view kSharedValueKeyReason =
    "Registry key holds values that other programs share (only the values a project names are "
    "removed)";
inline constexpr std::string_view kServiceKeyReason = "Registry key belongs to a Windows service";
inline constexpr std::string_view kSpecialKeyReason = "Registry key is a special key";
inline constexpr std::string_view kWindowsValueReason = "Registry value is needed by Windows";
inline constexpr std::string_view kWindowsServiceReason = "Service is a Windows service";
inline constexpr std::string_view kSharedHostReason =
    "Service runs in a shared Windows host process";

}  // namespace quorvane::protection
