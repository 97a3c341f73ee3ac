#pragma once
// Facts a host's registry and administrative share tell: Windows version and
// bitness, installed products, and listings of keys, services, classes and
// drivers. Also the remote registry convention every reader of this folder
// follows:
// - the root is reached with ConnectHostRegistry (remote/connection.h): a
//   registry connection to the host, none for the local computer;
// - HKEY_CURRENT_USER is never opened on the host: a user key is addressed as
//   HKEY_USERS + "\" + SID + "\" + key path;
// - keys are opened with the access of the operation plus KEY_WOW64_64KEY, so
//   the 64-bit view of a 64-bit host is seen.
// Readers of facts a task depends on (the Query* functions) return the value
// or the error that kept it from being learned (support/result.h). The
// listing readers give false or an empty result on a failure of the host and
// record it as the calling thread's last error (support/log.h). Anything
// thrown (out of memory, a broken platform) reaches the caller: a worker
// fails its host with it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/result.h"
#include "support/string_list.h"

namespace quorvane::remote {

using platform::Ctx;
using platform::IPlatform;
using platform::RegKeyPtr;
using platform::RegRoot;

// --- Remote registry convention ---------------------------------------------

// The key path under the connected root: SID + "\" + path for
// HKEY_CURRENT_USER and HKEY_USERS (when a SID is given), else the path.
std::string HostKeyPath(RegRoot root, std::string_view user_sid, std::string_view key_path);
// Opens host/root/key with access | KEY_WOW64_64KEY (never creates).
win::Error OpenHostKey(IPlatform& p, Ctx ctx, std::string_view host, RegRoot root,
                       std::string_view user_sid, std::string_view key_path, uint32_t access,
                       RegKeyPtr* out);
// A string value of an open key ("" when missing or not a string).
std::string QueryString(platform::RegistryKey& key, Ctx ctx, std::string_view name);
// Names of the direct subkeys of an open key, in the registry's order.
std::vector<std::string> SubkeyNames(platform::RegistryKey& key, Ctx ctx);

// --- OS facts ---------------------------------------------------------------

inline constexpr char kWindowsNtCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr char kWindowsCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

enum class OsVersion { kNone, kNt3, kNt4, kW2K, kXP, kW3K, kVista, kWin7, kWin8 };

// "NT4", "W2K", "W3K", "XP", "VISTA", "WIN7", "WIN8"; "" for kNone and kNt3.
const char* OsCodeText(OsVersion v);
// "Windows NT4" ... "Windows 8"; "" for kNone and kNt3.
const char* OsNameText(OsVersion v);
// Maps a "CurrentVersion" text ("6.1"): split at the first "." (non-numbers
// count as 0); 3.x kNt3, 4.x NT4, 5.0 2000, 5.1 XP, 5.2 2003, 6.0 Vista,
// 6.1 7, 6.2 and 6.3 8, anything else kNone.
OsVersion OsVersionFromText(std::string_view current_version);
// Reads the host's CurrentVersion; kNone when it cannot be read (a failed
// connection is recorded as the last error).
OsVersion ReadOsVersion(IPlatform& p, Ctx ctx, std::string_view host);
// The host's Windows version; an error when it cannot be read or names no
// Windows this program knows (never a guessed family: folder values and
// rules depend on it).
Result<OsVersion> QueryOsVersion(IPlatform& p, Ctx ctx, std::string_view host);

bool IsWindowsNT4(IPlatform& p, Ctx ctx, std::string_view host);
bool IsWindows2000(IPlatform& p, Ctx ctx, std::string_view host);
bool IsWindowsXP(IPlatform& p, Ctx ctx, std::string_view host);
bool IsWindows2003(IPlatform& p, Ctx ctx, std::string_view host);
bool IsWindowsVista(IPlatform& p, Ctx ctx, std::string_view host);
bool IsWindows7(IPlatform& p, Ctx ctx, std::string_view host);
bool IsWindows8(IPlatform& p, Ctx ctx, std::string_view host);

struct OsInformation {
  std::string ProductName;
  std::string CurrentVersion;
  std::string CurrentBuildNumber;
  std::string CSDVersion;
  std::string OsBits;       // "x64" or "x86"
  std::string UserProfile;  // profile folder name of the logged-on user, or "Skipped"
};

// False when the host's registry cannot be reached; then `out` holds what
// could be read.
bool QueryOsInformation(IPlatform& p, Ctx ctx, std::string_view host, bool with_user,
                        OsInformation* out);

bool HostIs64BitByRegistry(IPlatform& p, Ctx ctx, std::string_view host);
// The folder "\\host\C$\Program Files (x86)" exists (also on a 32-bit host
// that happens to have one).
bool HostIs64BitByShare(IPlatform& p, Ctx ctx, std::string_view host);
// The same tests, with an error when the host does not answer them (a
// missing key or folder is an answer; a refused or broken read is not).
Result<bool> QueryHostIs64BitByRegistry(IPlatform& p, Ctx ctx, std::string_view host);
Result<bool> QueryHostIs64BitByShare(IPlatform& p, Ctx ctx, std::string_view host);
bool LocalIs64Bit(IPlatform& p);
bool HostHasWow6432Node(IPlatform& p, Ctx ctx, std::string_view host);

// "SOFTWARE\Microsoft" of the host opens with KEY_ALL_ACCESS (no view flag).
bool RegistryReachable(IPlatform& p, Ctx ctx, std::string_view host);

// --- Installed products -----------------------------------------------------

struct UninstallEntries {  // parallel lists, one entry per product
  std::vector<std::string> DisplayNames, DisplayVersions, Publishers, InstallLocations,
      UninstallStrings, KeyPaths;
  size_t size() const { return DisplayNames.size(); }
};

struct InstallerProducts {
  std::vector<std::string> DisplayNames, DisplayVersions, Publishers, KeyPaths;
  size_t size() const { return DisplayNames.size(); }
};

inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr char kUninstallKey32[] =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr char kInstallerProductsKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products";

// Entries without a display name, or whose display name contains a line of
// skip_names, or (skip_microsoft) whose publisher contains "Microsoft" are
// left out. False on a failed connection; entries appended stay.
bool ReadUninstallEntries(IPlatform& p, Ctx ctx, std::string_view host, bool include_32bit_view,
                          bool skip_microsoft, const std::vector<std::string>& skip_names,
                          UninstallEntries* out);
void ReadInstallerProducts(IPlatform& p, Ctx ctx, std::string_view host, bool skip_microsoft,
                           const std::vector<std::string>& skip_names, InstallerProducts* out);

// --- Registry listings and values -------------------------------------------

// Direct subkey names of root/key (HKEY_CURRENT_USER and HKEY_USERS read
// HKEY_USERS\SID\key), each prefixed by key + "\" when with_full_path.
void ListSubkeyNames(IPlatform& p, Ctx ctx, std::string_view host, std::string_view user_sid,
                     RegRoot root, bool with_full_path, std::vector<std::string>* names,
                     std::string_view key_path);

struct SoftwareKeySwitches {
  bool user_hive = true;          // "SOFTWARE" of HKEY_USERS\SID
  bool local_machine = true;      // "SOFTWARE" of HKEY_LOCAL_MACHINE
  bool remove_duplicates = true;  // first occurrence kept, case ignored
  bool drop_microsoft = false;    // names containing "Microsoft"
  std::vector<std::string> skip;  // exact lines (trimmed, case ignored)
};
// Subkeys of SOFTWARE of the user hive and of HKLM, and of
// SOFTWARE\Wow6432Node when host_is_64bit, cleaned by the switches.
void ListSoftwareKeys(IPlatform& p, Ctx ctx, std::string_view host, std::string_view user_sid,
                      bool host_is_64bit, std::vector<std::string>* names,
                      const SoftwareKeySwitches& switches);

// Subkeys of "SYSTEM\" + control_set + "\Services"; with skip_by_list a name
// found anywhere in the skip list's text (case ignored) is left out.
void ListServices(IPlatform& p, Ctx ctx, std::string_view host, std::string_view control_set,
                  bool skip_by_list, std::vector<std::string>* names, const TStringList& skip_list);

// Subkeys of HKLM "SOFTWARE\Classes" with a non-empty default value; a
// name + " - " + description pair only once.
void ListClasses(IPlatform& p, Ctx ctx, std::string_view host, std::vector<std::string>* names,
                 std::vector<std::string>* descriptions);

struct DeviceDrivers {
  std::vector<std::string> ProviderNames, DriverDescs, DriverVersions, DriverDates, InfPaths,
      KeyPaths;
  size_t size() const { return ProviderNames.size(); }
};
void ListDeviceDrivers(IPlatform& p, Ctx ctx, std::string_view host,
                       const std::vector<std::string>& skip_names, DeviceDrivers* out);

// "" for a missing or empty value, a failed connection or any error.
std::string ReadRegistryString(IPlatform& p, Ctx ctx, std::string_view host,
                               std::string_view key_path, std::string_view value_name,
                               RegRoot root, std::string_view user_sid);
// A REG_MULTI_SZ value of an open root; false for any other type or error.
bool ReadMultiString(platform::RegistryKey& root, Ctx ctx, std::string_view key_path,
                     std::string_view value_name, std::vector<std::string>* lines);

}  // namespace quorvane::remote
