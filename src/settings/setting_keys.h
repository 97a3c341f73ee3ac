#pragma once
// The definition of every persistent option: section, name, type, default and
// range, in the order the options are shown and stored. Code names a key by
// SettingKey (typo-proof); text from outside is looked up with FindSettingKey.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

enum class SettingType { kFlag, kInteger, kString };

// X(section, name, type, default text, min, max); min/max only for integers.
// clang-format off
#define QUORVANE_SETTING_KEYS(X)                                                  \
  /* engine behaviour */                                                          \
  X(Settings, ExtractAndAnalyzeCLSIDs, kFlag, "1", 0, 0)                          \
  X(Settings, SynchronizeExtractingDLLAndOCXFileResults, kFlag, "1", 0, 0)        \
  X(Settings, AlwaysUseOldProgramFilesForX64OS, kFlag, "0", 0, 0)                 \
  X(Settings, AlwaysCheckRegistryExistenceInWow6432NodeOnDeleting, kFlag, "1", 0, 0) \
  X(Settings, AlwaysCheckRegistryExistenceWithoutWow6432NodeOnDeleting, kFlag, "1", 0, 0) \
  X(Settings, DisplayTaskConfirmation, kFlag, "1", 0, 0)                          \
  X(Settings, TerminateThreadsInsideThread, kFlag, "1", 0, 0)                     \
  X(Settings, TerminateRunningProcessesBeforeUninstall, kFlag, "1", 0, 0)         \
  /* what the critical search covers */                                           \
  X(Settings, SearchFileSystem, kFlag, "1", 0, 0)                                 \
  X(Settings, SearchRegistrySystem, kFlag, "1", 0, 0)                             \
  X(Settings, SearchHKCURegistry, kFlag, "1", 0, 0)                               \
  X(Settings, SearchHKLMRegistry, kFlag, "1", 0, 0)                               \
  X(Settings, SearchSERVICESRegistry, kFlag, "1", 0, 0)                           \
  X(Settings, SearchMultiSZString, kFlag, "1", 0, 0)                              \
  /* progress reporting */                                                        \
  X(Settings, ReportEachFileToStatusBar, kFlag, "0", 0, 0)                        \
  X(Settings, ReportEachFileToListView, kFlag, "0", 0, 0)                         \
  X(Settings, ReportEachFileToLiveUpdateControl, kFlag, "1", 0, 0)                \
  X(Settings, CountAndReportFileSystemCriteriaFound, kFlag, "1", 0, 0)            \
  X(Settings, ReportEachRegistryKeyToStatusBar, kFlag, "0", 0, 0)                 \
  X(Settings, ReportEachRegistryKeyToListView, kFlag, "0", 0, 0)                  \
  X(Settings, ReportEachRegistryToLiveUpdateControl, kFlag, "1", 0, 0)            \
  X(Settings, CountAndReportRegistrySystemCriteriaFound, kFlag, "1", 0, 0)        \
  X(Settings, ReportProtectedUninstallItemsForFileSystem, kFlag, "1", 0, 0)       \
  X(Settings, ReportProtectedUninstallItemsForRegistrySystem, kFlag, "1", 0, 0)   \
  /* storage and look; the storage path default depends on the platform */        \
  X(Settings, SearchCriteriaStoragePath, kString, "C:\\SearchCriteriaStorage", 0, 0) \
  X(Settings, ApplicationSkinName, kString, "Neutral", 0, 0)                      \
  /* remote access and multitasking */                                            \
  X(Settings, AlwaysPing, kFlag, "1", 0, 0)                                       \
  X(Settings, PingResponse, kInteger, "3", 1, 100)                                \
  X(Settings, EstablishRemoteConnection, kFlag, "1", 0, 0)                        \
  X(Settings, ReportEstablishedConnectionType, kFlag, "0", 0, 0)                  \
  X(Settings, StartRemoteRegistryService, kFlag, "1", 0, 0)                       \
  X(Settings, StartBrowserService, kFlag, "1", 0, 0)                              \
  X(Settings, StartWinmgmtService, kFlag, "0", 0, 0)                              \
  X(Settings, RemoteServicesModeAutomatic, kFlag, "0", 0, 0)                      \
  X(Settings, RemoteServicesModeManual, kFlag, "1", 0, 0)                         \
  X(Settings, RevertRemoteServicesToOriginalState, kFlag, "0", 0, 0)              \
  X(Settings, MaxExecuteThreads, kInteger, "5", 1, 100)                           \
  X(Settings, CreateConnectionCheckThread, kFlag, "0", 0, 0)                      \
  X(Settings, ConnectionCheckTime, kInteger, "60", 1, 60)                         \
  /* folders of the file-system critical search */                                \
  X(Settings, FileSystemProgramFilesDir, kFlag, "1", 0, 0)                        \
  X(Settings, FileSystemProgramFilesDirX86, kFlag, "1", 0, 0)                     \
  X(Settings, FileSystemCommonFiles, kFlag, "1", 0, 0)                            \
  X(Settings, FileSystemWindowsDirectory, kFlag, "1", 0, 0)                       \
  X(Settings, FileSystemSystem32Directory, kFlag, "1", 0, 0)                      \
  X(Settings, FileSystemDesktopDirectory, kFlag, "1", 0, 0)                       \
  X(Settings, FileSystemCommonDesktopDirectory, kFlag, "1", 0, 0)                 \
  X(Settings, FileSystemStartMenu, kFlag, "1", 0, 0)                              \
  X(Settings, FileSystemPrograms, kFlag, "1", 0, 0)                               \
  X(Settings, FileSystemCommonPrograms, kFlag, "1", 0, 0)                         \
  X(Settings, FileSystemStartupCurrentUser, kFlag, "1", 0, 0)                     \
  X(Settings, FileSystemStartupAllUsers, kFlag, "1", 0, 0)                        \
  X(Settings, FileSystemAppData, kFlag, "1", 0, 0)                                \
  X(Settings, FileSystemLocalAppData, kFlag, "1", 0, 0)                           \
  X(Settings, FileSystemCommonAppData, kFlag, "1", 0, 0)                          \
  X(Settings, FileSystemProfileCurrentUser, kFlag, "1", 0, 0)                     \
  X(Settings, FileSystemProfileAllUsers, kFlag, "1", 0, 0)                        \
  X(Settings, FileSystemQuickLaunch, kFlag, "1", 0, 0)                            \
  X(Settings, FileSystemUsersAllUsers, kFlag, "1", 0, 0)                          \
  X(Settings, FileSystemCommonDocuments, kFlag, "0", 0, 0)                        \
  X(Settings, FileSystemPersonal, kFlag, "0", 0, 0)                               \
  X(Settings, FileSystemMyPictures, kFlag, "0", 0, 0)                             \
  X(Settings, FileSystemFavorites, kFlag, "0", 0, 0)                              \
  X(Settings, FixFolderResultsWithCharSignsOccurencesCount, kFlag, "1", 0, 0)     \
  /* registry areas of the registry critical search */                            \
  X(Settings, SearchSoftwareKeys, kFlag, "1", 0, 0)                               \
  X(Settings, SearchInternetExplorerKeys, kFlag, "1", 0, 0)                       \
  X(Settings, SearchClassesKeys, kFlag, "1", 0, 0)                                \
  X(Settings, SearchInstallerKeys, kFlag, "1", 0, 0)                              \
  X(Settings, SearchInstallerComponentsKeys, kFlag, "1", 0, 0)                    \
  X(Settings, SearchSharedDlls, kFlag, "1", 0, 0)                                 \
  X(Settings, SearchFontsAndDrivers, kFlag, "1", 0, 0)                            \
  X(Settings, SearchRunKeys, kFlag, "1", 0, 0)                                    \
  X(Settings, SearchUninstallKeys, kFlag, "1", 0, 0)                              \
  X(Settings, SearchODBCKeys, kFlag, "1", 0, 0)                                   \
  X(Settings, SearchPreviewHandlersKeys, kFlag, "1", 0, 0)                        \
  X(Settings, SearchPoliciessKeys, kFlag, "1", 0, 0)                              \
  X(Settings, SearchShellExtensionsApprovedKeys, kFlag, "1", 0, 0)                \
  X(Settings, SearchServicesKeys, kFlag, "1", 0, 0)                               \
  X(Settings, SearchControlKeys, kFlag, "0", 0, 0)                                \
  X(Settings, SearchESENTKeys, kFlag, "0", 0, 0)                                  \
  X(Settings, SearchDIFxAndDIFxAppKeys, kFlag, "0", 0, 0)                         \
  X(Settings, SearchClassesMoreScanningHKCU, kFlag, "1", 0, 0)                    \
  X(Settings, SearchApplicationAssociationToastsMoreScanningHKCU, kFlag, "1", 0, 0) \
  X(Settings, SearchCurrentVersionExplorerMoreScanningHKCU, kFlag, "1", 0, 0)     \
  X(Settings, SearchCurrentVersionGroupPolicyMoreScanningHKCU, kFlag, "1", 0, 0)  \
  X(Settings, SearchRoamingOpenWithMoreScanningHKCU, kFlag, "1", 0, 0)            \
  X(Settings, SearchInternetSettingsMoreScanningHKCU, kFlag, "1", 0, 0)           \
  X(Settings, FixRegistryToMakeSingleKeyInSoftwareBrand, kFlag, "1", 0, 0)        \
  X(Settings, FixRegistryForSoftwarePolicies, kFlag, "1", 0, 0)                   \
  X(Settings, FixRegistryForSoftwareMozillaPlugins, kFlag, "1", 0, 0)             \
  /* protection */                                                                \
  X(Settings, ProtectOSAndRelatedDataFromBeenSearchedFileSystem, kFlag, "1", 0, 0) \
  X(Settings, ProtectOSAndRelatedDataFromBeenUninstalledFileSystem, kFlag, "1", 0, 0) \
  X(Settings, ProtectDefaultWindowsServices, kFlag, "1", 0, 0)                    \
  X(Settings, ProtectOSAndRelatedDataFromBeenSearchedRegistrySystem, kFlag, "1", 0, 0) \
  X(Settings, ProtectRegistryDataThatShouldNeverBeAvailable, kFlag, "1", 0, 0)    \
  X(Settings, ExcludeWindowsServices, kFlag, "1", 0, 0)                           \
  X(Settings, ExcludeWindowsDrivers, kFlag, "1", 0, 0)                            \
  X(Settings, ProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem, kFlag, "1", 0, 0) \
  /* input caps: largest hosts, criteria or exclude file read, in KiB */          \
  X(Settings, MaxInputFileSizeKB, kInteger, "16384", 1, 1048576)                  \
  /* largest IP range (addresses, all ranges merged) one add or scan may cover */ \
  X(Settings, MaxIpRangeAddresses, kInteger, "65536", 1, 16777216)                \
  /* backups before an uninstall; an empty folder is "Backups" in the data folder */ \
  X(Settings, BackupBeforeUninstall, kFlag, "1", 0, 0)                            \
  X(Settings, BackupFolderPath, kString, "", 0, 0)                                \
  X(Settings, BackupSizeCapMB, kInteger, "1024", 1, 1048576)                      \
  /* proxy of the live update */                                                  \
  X(LiveUpdateSettings, ProxyServer, kString, "", 0, 0)                           \
  X(LiveUpdateSettings, HttpUsername, kString, "", 0, 0)                          \
  X(LiveUpdateSettings, HttpPassword, kString, "", 0, 0)                          \
  X(LiveUpdateSettings, ProxyPort, kString, "8080", 0, 0)                         \
  X(LiveUpdateSettings, UseProxy, kFlag, "0", 0, 0)
// clang-format on

enum class SettingSection { kSettings, kLiveUpdateSettings };

enum class SettingKey : int {
#define QUORVANE_SETTING_ENUM(section, name, type, def, lo, hi) k##name,
  QUORVANE_SETTING_KEYS(QUORVANE_SETTING_ENUM)
#undef QUORVANE_SETTING_ENUM
};

struct SettingDef {
  SettingKey key;
  SettingSection section;
  std::string_view name;
  SettingType type;
  std::string_view default_text;  // stored form; see DefaultStoragePathKey
  int min = 0;
  int max = 0;
  bool secret = false;  // never shown, logged or written in the clear
};

inline constexpr std::string_view kSettingsSectionName = "Settings";
inline constexpr std::string_view kLiveUpdateSectionName = "LiveUpdateSettings";
std::string_view SectionName(SettingSection section);

// Every key, in table order ("Settings" first, then "LiveUpdateSettings").
std::span<const SettingDef> AllSettingDefs();
std::span<const SettingDef> SettingDefsOf(SettingSection section);
inline constexpr size_t kSettingCount = 107;
const SettingDef& DefOf(SettingKey key);
inline size_t IndexOf(SettingKey key) { return static_cast<size_t>(key); }

// Exact lookup by key name.
std::optional<SettingKey> FindSettingKey(std::string_view name);
// Lookup without regard to ASCII case, to suggest the right spelling.
std::optional<SettingKey> FindSettingKeyIgnoringCase(std::string_view name);

// Stored text to value, as the stores hold them: a flag is on for any integer
// other than 0; text that is not an integer yields nullopt (caller's default).
std::optional<long long> ParseStoredInteger(std::string_view text);
bool ParseStoredFlag(std::string_view text, bool fallback);
int ParseStoredIntegerSetting(const SettingDef& def, std::string_view text, int fallback);

// Longest text a string setting takes (the longest Windows path).
inline constexpr size_t kMaxSettingTextBytes = 32767;

// Why a string setting cannot hold `text`: not UTF-8, a control character
// (line breaks would inject keys into a settings file), longer than
// kMaxSettingTextBytes, or for "ProxyPort" not empty and not a port number
// from 1 to 65535. Empty when the text is fine. The message never repeats
// the text (it may be a password).
std::string StringValueProblem(const SettingDef& def, std::string_view text);

// Values typed by a user (command line): flags 0/1/on/off/true/false,
// integers inside their range (no clamping), strings that pass
// StringValueProblem. Returns the stored form, or nullopt with `error` set.
std::optional<std::string> NormalizeUserValue(const SettingDef& def, std::string_view input,
                                              std::string* error);

// Worker start delay: uniform in [lower, upper) milliseconds.
inline constexpr int kStartDelayLowerBoundMs = 1000;
int StartDelayUpperBoundMs(int max_execute_threads);

}  // namespace quorvane
