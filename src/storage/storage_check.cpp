/*
 * Makes sure a search criteria storage folder exists before the storage is used. RunStorageCheck
 * first tries the path from the settings and, when it is a folder, recovers interrupted saves
 * there. Otherwise it asks the user for a folder, then creates and stores the chosen one. If the
 * user declines, it creates and stores the settings default instead. The outcome, path and status
 * are reported in the result.
 */
#include "storage/storage_check.h"

#include <system_error>

#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane {
namespace {

bool FolderExists(std::string_view path) {
  std::error_code ec;
  // A blank path counts as missing without a file system call, and an error from is_directory
  // reads as false.
  return !TrimView(path).empty() && std::filesystem::is_directory(PathFromUtf8(path), ec);
}

bool CreateFolder(std::string_view path, std::string* error) {
  if (TrimView(path).empty()) {
    *error = "no folder was given";
    return false;
  }
  return EnsureDirectory(PathFromUtf8(path), error);
}

}  // namespace

StorageCheckResult RunStorageCheck(TSettings& settings, ISettingsStore& store, IStorageCheckUi& ui) {
  StorageCheckResult result;
  const std::string current = settings.String(SettingKey::kSearchCriteriaStoragePath);
  result.storage_path = current;
  if (FolderExists(current)) {
    result.outcome = StorageCheckOutcome::kExists;
    // Recovery runs here, before any caller reads or writes the existing storage.
    result.status = RecoverInterruptedSaves(current);
    return result;
  }

  IStorageCheckUi::Answer answer = ui.SelectStorage(current);
  std::string error;
  if (answer.yes) {
    // Failing to create the chosen folder shows an error and keeps the stored setting unchanged.
    // The default folder is not tried in this case.
    if (!CreateFolder(answer.path, &error)) {
      ui.ShowError(std::string(kStorageCreateFailedText));
      result.outcome = StorageCheckOutcome::kChosenFailed;
      result.status = Status::Error(error);
      return result;
    }
    result.outcome = StorageCheckOutcome::kCreatedChosen;
    result.storage_path = answer.path;
    // The outcome is kCreatedChosen even when storing the setting fails; only the status carries
    // that failure.
    result.status = settings.WriteSearchCriteriaStoragePath(store, answer.path);
    return result;
  }

  // Declining the dialog leads to the settings default, which is created without asking again. A
  // failure here shows no dialog.
  const std::string fallback = settings.DefaultText(SettingKey::kSearchCriteriaStoragePath);
  if (!CreateFolder(fallback, &error)) {
    result.outcome = StorageCheckOutcome::kDefaultFailed;
    result.status = Status::Error(error);
    return result;
  }
  result.outcome = StorageCheckOutcome::kCreatedDefault;
  result.storage_path = fallback;
  result.status = settings.WriteSearchCriteriaStoragePath(store, fallback);
  ui.ShowInformation(std::string(kDefaultStorageCreatedText) + fallback + "\r");
  return result;
}

}  // namespace quorvane
