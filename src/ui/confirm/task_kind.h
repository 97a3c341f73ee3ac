#pragma once
// The task kinds as the windows pass them around. The engine names a kind by
// its text ("UNINSTALL_SEARCH_CRITERIA_RESULTS"); the windows use this enum
// and convert at the edge.
#include <optional>
#include <string>
#include <string_view>

#include "engine/task_kind.h"

namespace quorvane {

enum class TaskKind { kCreateSearchCriteria, kUninstall, kUninstallSelected, kQueryOsInformations };

inline std::string_view TaskKindText(TaskKind kind) {
  switch (kind) {
    case TaskKind::kCreateSearchCriteria: return kTaskCreateSearchCriteria;
    case TaskKind::kUninstall: return kTaskUninstall;
    case TaskKind::kUninstallSelected: return kTaskUninstallSelected;
    case TaskKind::kQueryOsInformations: return kTaskQueryOsInformations;
  }
  return {};
}

inline std::optional<TaskKind> ParseTaskKind(std::string_view text) {
  for (TaskKind k : {TaskKind::kCreateSearchCriteria, TaskKind::kUninstall,
                     TaskKind::kUninstallSelected, TaskKind::kQueryOsInformations}) {
    if (TaskKindText(k) == text) return k;
  }
  return std::nullopt;
}

inline bool IsUninstallTask(TaskKind kind) {
  return kind == TaskKind::kUninstall || kind == TaskKind::kUninstallSelected;
}

}  // namespace quorvane
