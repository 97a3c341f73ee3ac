#pragma once
// The start-up check of the search criteria storage folder: when the folder
// of "SearchCriteriaStoragePath" is missing, the administrator chooses one
// ("Select Critical Search Storage") or gets the default, and the setting
// follows the folder that was created. The desktop program answers through
// its dialog and message boxes; the command line answers without asking.
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/status.h"

namespace quorvane {

// Message texts; lines end with a carriage return, as in the other message
// boxes of the program.
inline constexpr std::string_view kStorageCreateFailedText =
    "Failed to create repository storage for current path\r"
    "Please select a new path and try again.\r";
// Followed by the default path and a carriage return.
inline constexpr std::string_view kDefaultStorageCreatedText =
    "Default repository storage was created\rPath: ";

class IStorageCheckUi {
 public:
  struct Answer {
    bool yes = true;
    std::string path;  // the dialog's path field
  };
  virtual ~IStorageCheckUi() = default;
  // Shows "Select Critical Search Storage" modally with the answer preset to
  // yes; `setting_path` is the setting's value, which the path field takes
  // when it is empty.
  virtual Answer SelectStorage(const std::string& setting_path) = 0;
  // Message boxes with one OK button.
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInformation(const std::string& text) = 0;
};

enum class StorageCheckOutcome {
  kExists,          // nothing to do
  kCreatedChosen,   // the chosen folder was created and became the setting
  kChosenFailed,    // the chosen folder could not be created; setting unchanged
  kCreatedDefault,  // the default folder was created and became the setting
  kDefaultFailed,   // the default folder could not be created; setting unchanged
};

struct StorageCheckResult {
  StorageCheckOutcome outcome = StorageCheckOutcome::kExists;
  // The storage folder in use afterwards (the setting's value).
  std::string storage_path;
  // Why a folder could not be created, or why the new setting could not be
  // stored (it is set in memory all the same).
  Status status;
};

// Runs the check. When the storage exists, saves of projects that were
// interrupted are put right (RecoverInterruptedSaves). The default folder is
// the setting's default (settings.DefaultText).
StorageCheckResult RunStorageCheck(TSettings& settings, ISettingsStore& store, IStorageCheckUi& ui);

}  // namespace quorvane
