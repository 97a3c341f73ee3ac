/*
 * Maps the fixed task-kind strings to captions and tells which kinds a remote worker runs;
 * comparisons are exact, so differently cased text matches no kind.
 */
#include "engine/task_kind.h"

#include <cctype>

namespace quorvane {

std::string TaskCaption(std::string_view task_kind) {
  if (task_kind == kTaskCreateSearchCriteria) return "Creating Search Criteria";
  if (task_kind == kTaskUninstall || task_kind == kTaskUninstallSelected)
    return "Uninstall Search Criteria Results";
  if (task_kind == kTaskQueryOsInformations) return "Query OS Informations";
  return {};
}

bool IsRemoteTaskKind(std::string_view task_kind) {
  return task_kind == kTaskCreateSearchCriteria || task_kind == kTaskUninstall ||
         task_kind == kTaskUninstallSelected;
}

std::string UpperCaption(std::string_view caption) {
  std::string out(caption);
  // The unsigned char cast keeps toupper defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace quorvane
