#pragma once
// The protection filter: what belongs to Windows, to shared runtimes and
// components or to the maker's own products, and so is kept out of critical
// search results and is never removed by an uninstall task.
//
// Comparison rules of every operation here:
// - letter case is ignored;
// - RemoveLinesContaining and RemoveLinesEqual trim blanks (bytes up to the
//   space) around both the line and the entry; every other operation
//   compares the texts as they stand;
// - in a "contains" test an empty entry or an empty line matches nothing;
// - no folder variable is translated here: an entry such as
//   "%winsys%\config\" only matches text that is itself in variable form,
//   an entry without a variable matches in both forms.
//
// Lifetime and threads: LoadFilterLists runs once at start-up on the
// user-interface thread, before any worker starts. After that the lists are
// never changed, and every const member may be called from any number of
// threads at once without a lock. The pruning operations change only the
// list the caller passes. Gating settings are read from the settings the
// filter was made with (a run's copy) each time an operation runs.
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "support/string_list.h"

namespace quorvane {

// Notices shown while the program starts. The desktop program shows each as
// an information box with an OK button; the command line prints it.
class IStartupMessages {
 public:
  virtual ~IStartupMessages() = default;
  // `text` ends with a line break.
  virtual void ShowInformation(const std::string& text) = 0;
};

// Writes each notice to a stream (the command line's implementation).
class StreamStartupMessages : public IStartupMessages {
 public:
  explicit StreamStartupMessages(std::ostream& out) : out_(out) {}
  void ShowInformation(const std::string& text) override;

 private:
  std::ostream& out_;
};

// The six filter files, in the order they are read.
inline constexpr std::string_view kShellExtensionNamesFile = "ShellExtensionNames.txt";
inline constexpr std::string_view kProcessFiltersFile = "ProcessFilters.txt";
inline constexpr std::string_view kServiceNamesFile = "ServiceNames.txt";
inline constexpr std::string_view kCurrentControlSetEnumKeysFile = "CurrentControlSetEnumKeys.txt";
inline constexpr std::string_view kFileSystemFile = "FileSystem.txt";
inline constexpr std::string_view kRegistrySystemFile = "RegistrySystem.txt";

// The notice for a filter file that could not be read.
std::string MissingFilterFileMessage(std::string_view file_name);

// Entries of a filter file: UTF-8 (an initial byte order mark is skipped)
// or, when the bytes are not valid UTF-8, Windows-1252; CR LF, LF or CR line
// ends. Blanks around an entry are removed and blank lines dropped, so an
// entry edited with a stray space still protects its item.
std::vector<std::string> ParseFilterFileText(std::string_view bytes);

// Pruning primitives. They walk the list from its last line to its first,
// delete matching lines in place. What is thrown (out of memory) reaches the
// caller: a protected line must never stay in a list by accident.
//
// Deletes every line whose trimmed text contains the trimmed pattern.
void RemoveLinesContaining(std::string_view pattern, TStringList& list);
// Deletes every line whose trimmed text equals the trimmed pattern.
void RemoveLinesEqual(std::string_view pattern, TStringList& list);
// Deletes every line that contains any entry (texts as they stand).
void RemoveLinesContainingAny(TStringList& list, const TStringList& entries);

// Converts a path in host form ("\\HOST\C$\...") into variable form
// ("%programfiles%\..."), as the critical search does before storing paths.
using ToVariableForm = std::function<std::string(const std::string& host_path)>;

// The six lists read from the filter files. Loaded once at start-up and then
// shared, read-only, by every filter of every run.
struct ProtectionLists {
  TStringList shell_extension_names;
  TStringList process_filters;
  TStringList service_names;
  TStringList enum_keys;
  TStringList file_system;
  TStringList registry_system;
};

// Reads the six filter files from `folder`. Each file that is missing or
// cannot be read gets one notice (in file order) and leaves its list empty;
// every operation that uses an empty list removes and protects nothing. The
// names of those files go to `failed` when given.
std::shared_ptr<const ProtectionLists> LoadProtectionLists(const std::filesystem::path& folder,
                                                           IStartupMessages& messages,
                                                           std::vector<std::string>* failed = nullptr);

class TProtectionFilter {
 public:
  // The settings must outlive the filter. Without `lists` every list is
  // empty until LoadFilterLists.
  explicit TProtectionFilter(const ISettingsReader& settings,
                             std::shared_ptr<const ProtectionLists> lists = {});
  TProtectionFilter(const TProtectionFilter&) = delete;
  TProtectionFilter& operator=(const TProtectionFilter&) = delete;

  // Reads the six filter files from `folder`. Each file that is missing or
  // cannot be read gets one notice (in file order) and leaves its list
  // empty; every operation that uses an empty list removes and protects
  // nothing. Returns the names of those files. Call only while no other
  // thread uses the filter (at start-up).
  std::vector<std::string> LoadFilterLists(const std::filesystem::path& folder,
                                           IStartupMessages& messages);
  // From the program's "Filters" folder.
  std::vector<std::string> LoadFilterLists(IStartupMessages& messages);
  // The lists this filter reads, to share with the filter of a run.
  const std::shared_ptr<const ProtectionLists>& lists() const { return lists_; }

  // The loaded lists (entries as read, in file order).
  const TStringList& ShellExtensionNames() const { return lists_->shell_extension_names; }
  const TStringList& ProcessFilters() const { return lists_->process_filters; }
  const TStringList& ServiceNames() const { return lists_->service_names; }
  const TStringList& CurrentControlSetEnumKeys() const { return lists_->enum_keys; }
  const TStringList& FileSystem() const { return lists_->file_system; }
  const TStringList& RegistrySystem() const { return lists_->registry_system; }
  // The built-in registry lists as string lists, for "the text of the list
  // contains" tests and RemoveLinesContaining walks of the registry search.
  const TStringList& SharedRegistryKeys() const { return shared_registry_keys_; }
  const TStringList& SkippedVendorKeys() const { return skipped_vendor_keys_; }

  // --- Pruning of critical search results --------------------------------

  // File and folder results. Without a converter the lines are tested as
  // they stand. With one, each line is also tested in its variable form and
  // is removed when either form matches, so entries written with a folder
  // variable take effect on host-form results (run this on the host-form
  // lists, before the executables and COM files are taken from them).
  void FilterSearchFiles(TStringList& list, const ToVariableForm& to_variable_form = {}) const;
  void FilterSearchFolders(TStringList& list, const ToVariableForm& to_variable_form = {}) const;
  // Executable names: a line that the text of "ProcessFilters.txt" contains
  // removes every line containing it.
  void FilterExecutables(TStringList& list) const;
  // HKCU and HKLM key results.
  void FilterRegistryKeys(TStringList& list) const;
  // HKLM key results: a Services subkey whose service part the text of
  // "ServiceNames.txt" contains is removed with every line containing it.
  void FilterServiceKeys(TStringList& list) const;
  // HKLM key results: lines equal to an entry of
  // "CurrentControlSetEnumKeys.txt".
  void FilterEnumKeys(TStringList& list) const;
  // Services results: a line that the text of "ServiceNames.txt" contains
  // removes every line containing it.
  void FilterServices(TStringList& list) const;
  // Key or services results: a line equal to a listed service name, or one
  // containing a Services key followed by such a name, is removed together
  // with every line that contains it (the key's subkeys). The caller decides
  // by "ProtectDefaultWindowsServices" whether to run it.
  void RemoveProtectedServices(TStringList& list) const;
  // Key results; does nothing unless
  // "ProtectRegistryDataThatShouldNeverBeAvailable" is on.
  void FilterCriticalRegistryData(TStringList& list) const;

  // --- Checks: true when the item is protected ---------------------------

  // Registry walk of the critical search (key paths without hive).
  bool IsSearchProtectedKey(std::string_view key) const;
  bool IsRootOrSharedKey(std::string_view key) const;
  // Uninstall: the item as stored in the project (variable form) and, for
  // files, as resolved for the host.
  bool IsProtectedFile(std::string_view stored_path, std::string_view host_path) const;
  bool IsProtectedFolder(std::string_view stored_path, std::string_view host_path) const;
  bool IsProtectedRegistryKey(std::string_view key) const;
  // The value name of a stored registry value line (between its "<Value>"
  // tags), not the whole line.
  bool IsProtectedRegistryValue(std::string_view value_name) const;
  // Scanning criteria wizard: the name equals a line of
  // "ShellExtensionNames.txt".
  bool IsKnownShellExtensionName(std::string_view name) const;

 private:
  bool Flag(SettingKey key) const;

  const ISettingsReader& settings_;
  std::shared_ptr<const ProtectionLists> lists_;
  TStringList shared_registry_keys_;
  TStringList skipped_vendor_keys_;
};

// The program's one filter, bound to TSettings::Instance(). Load it once at
// start-up: ProtectionFilter().LoadFilterLists(messages); a run makes its own
// filter over the same lists, bound to its settings snapshot.
TProtectionFilter& ProtectionFilter();

}  // namespace quorvane
