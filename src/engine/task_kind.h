#pragma once
// The task kinds of a run and their captions.
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr std::string_view kTaskCreateSearchCriteria = "CREATE_SEARCH_CRITERIA";
inline constexpr std::string_view kTaskUninstall = "UNINSTALL_SEARCH_CRITERIA_RESULTS";
inline constexpr std::string_view kTaskUninstallSelected =
    "UNINSTALL_SEARCH_CRITERIA_RESULTS_SELECTED";
inline constexpr std::string_view kTaskQueryOsInformations = "QUERY_OS_INFORMATIONS";

// The mixed-case caption of a kind ("Creating Search Criteria", ...); empty
// for text that is not a task kind. Kinds compare exactly as written.
std::string TaskCaption(std::string_view task_kind);
// Kinds a remote task worker runs (the two uninstall kinds and the critical
// search); the host query of the machine queue has workers of its own.
bool IsRemoteTaskKind(std::string_view task_kind);
// Upper case of an ASCII caption ("UNINSTALL SEARCH CRITERIA RESULTS").
std::string UpperCaption(std::string_view caption);

}  // namespace quorvane
