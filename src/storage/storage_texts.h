#pragma once
// Texts of the windows that show and choose projects and the storage folder,
// kept here so that the desktop program and the command line say the same.
// Lines of message boxes end with a carriage return.
#include <string_view>

namespace quorvane {

// Status bar of a project list without rows.
inline constexpr std::string_view kNoProjectsText =
    "Currently there are no saved search criteria available";
// Status bar of the project selection dialog before it is shown; the storage
// path follows.
inline constexpr std::string_view kStoragePathPrefix = "Storage path: ";
inline constexpr std::string_view kMultipleProjectsSelectedText = "Multiple Project(s) Selected";

// Confirmations of "&Delete Selected" and "&Clear All" (Yes and No buttons).
inline constexpr std::string_view kDeleteSelectedConfirmText =
    "Continue delete selected item?\r\r"
    "Please be aware if you continue all selected search criteria(s)\r"
    "will be completely removed from the search criteria storage.\r";
inline constexpr std::string_view kClearAllConfirmText =
    "Continue clearing all items?\r\r"
    "Please be aware if you continue all search criteria(s) will be\r"
    "completely removed from the search criteria storage.\r";

// "Select Critical Search Storage".
inline constexpr std::string_view kStorageDialogCaption = "Select Critical Search Storage";
inline constexpr std::string_view kStorageBrowserTitle = "Select a storage directory";
inline constexpr std::string_view kStorageFieldMissingText = "Required fields are missing ...";
inline constexpr std::string_view kStorageChosenExistsText = "Selected directory exists ...";
inline constexpr std::string_view kStorageChosenMissingText =
    "Selected directory does not exists - please select again ...";
inline constexpr std::string_view kStorageChosenMissingWarning = "Selected directory does not exists!\r";

}  // namespace quorvane
