#pragma once
// The fixed lists of the protection filter, in the order they are applied.
// "Containing" lists are fragments (the item must contain the entry),
// "Equal" lists are whole items. Registry entries are key paths without a
// hive; "SOFTWARE" and "Software" match alike since comparisons ignore case.
// Entries written with a folder variable ("%winsys%\...") only match items
// that are themselves in variable form.
#include <span>
#include <string_view>

namespace quorvane::protection {

using EntryList = std::span<const std::string_view>;

// Keys whose matches the registry search records per value, never as keys.
extern const EntryList kSharedRegistryKeys;
// Fragments of names of direct subkeys of SOFTWARE that are not vendor keys.
extern const EntryList kSkippedVendorKeys;

// FilterSearchFiles: operating-system group (gated), then the always-applied
// equal list, then the maker's own products (also used for folders).
extern const EntryList kSearchFilesOsContaining;
extern const EntryList kSearchFilesOsEqual;
extern const EntryList kSearchFilesAlwaysEqual;
extern const EntryList kMakerProducts;

// FilterSearchFolders, same layout.
extern const EntryList kSearchFoldersOsContaining;
extern const EntryList kSearchFoldersOsEqual;
extern const EntryList kSearchFoldersAlwaysEqual;

// FilterRegistryKeys: group 1 (always), groups 2 and 3 (gated), group 4
// (always).
extern const EntryList kRegistryKeysAlwaysEqual;
extern const EntryList kRegistryKeysAlwaysContaining;
extern const EntryList kRegistryKeysOsEqual;
extern const EntryList kRegistryKeysOsMoreEqual;
extern const EntryList kRegistryKeysOsContaining;
extern const EntryList kRegistryKeysFinalEqual;
extern const EntryList kRegistryKeysFinalContaining;

// IsSearchProtectedKey and IsRootOrSharedKey.
extern const EntryList kSearchProtectedKeyContaining;
extern const EntryList kRootOrSharedKeys;

// FilterCriticalRegistryData.
extern const EntryList kCriticalRegistryEqual;
extern const EntryList kCriticalRegistryContaining;

// IsProtectedFile: runtime libraries (protected only inside the system
// folders), then fragments and whole paths.
extern const EntryList kRuntimeLibraries;
extern const EntryList kProtectedFileContaining;
extern const EntryList kProtectedFileEqual;

// IsProtectedFolder.
extern const EntryList kProtectedFolderContaining;
extern const EntryList kProtectedFolderEqual;

// IsProtectedRegistryKey: group 1 (gated) and group 2 (always).
extern const EntryList kProtectedKeyOsContaining;
extern const EntryList kProtectedKeyOsEqual;
extern const EntryList kProtectedKeyAlwaysContaining;
extern const EntryList kProtectedKeyAlwaysEqual;

// IsProtectedRegistryValue: the runtime libraries without "msdia80.dll".
extern const EntryList kRuntimeLibrariesForValues;

// The two Services keys, in the order the service filters try them.
inline constexpr std::string_view kCurrentControlSetServices = "SYSTEM\\CurrentControlSet\\Services\\";
inline constexpr std::string_view kControlSet001Services = "SYSTEM\\ControlSet001\\Services\\";

}  // namespace quorvane::protection
