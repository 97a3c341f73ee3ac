/*
 * Keeps, for each host, the services a run left started or with another start type, and builds
 * that list from a connection once it has put its services back. Workers call Record and the
 * summary later reads Of, both under one mutex, with case-folded machine names as keys.
 * IsRestartRow and StartTypeName supply summary text.
 */
#include "engine/run_summary.h"

#include "remote/connection.h"
#include "support/text.h"

namespace quorvane {

void ServicesLeftBook::Record(const std::string& machine, std::vector<ServiceLeftChanged> services) {
  std::lock_guard lock(mutex_);
  // A second Record for the same host, in any case spelling, replaces the earlier list.
  by_host_[FoldCase(machine)] = std::move(services);
}

std::vector<ServiceLeftChanged> ServicesLeftBook::Of(const std::string& machine) const {
  std::lock_guard lock(mutex_);
  auto it = by_host_.find(FoldCase(machine));
  // An unknown host gives an empty list, and a found list is copied out while the lock is held.
  return it == by_host_.end() ? std::vector<ServiceLeftChanged>{} : it->second;
}

std::vector<ServiceLeftChanged> ServicesLeftChanged(const TEstablishRemoteConnection& connection, int startup_mode,
                                                    const std::vector<std::string>& not_restored) {
  std::vector<ServiceLeftChanged> left;
  // A connection that never examined services reports none.
  if (!connection.ServicesExamined()) return left;
  for (const TRemoteServiceRecord& s : connection.Services()) {
    if (!s.RestoreStartType) continue;
    if (connection.RevertServices()) {
      bool failed = false;
      // This is a case-insensitive linear scan. With reverting on, only services named in
      // not_restored are reported.
      for (const std::string& name : not_restored) failed = failed || EqualsNoCase(name, s.Name);
      if (!failed) continue;
    }
    ServiceLeftChanged c;
    c.name = s.Name;
    c.previous_start_type = s.PreviousStartType;
    // Manual gives SERVICE_DEMAND_START. A mode that is neither automatic nor manual reports the
    // previous start type as the current one.
    c.start_type = startup_mode == kStartupModeAutomatic ? win::SERVICE_AUTO_START
                   : startup_mode == kStartupModeManual  ? win::SERVICE_DEMAND_START
                                                         : s.PreviousStartType;
    c.left_running = true;
    left.push_back(std::move(c));
  }
  return left;
}

bool IsRestartRow(const ResultRow& row) {
  return ContainsNoCase(row.description, "on next reboot") || ContainsNoCase(row.status, "on next reboot");
}

std::string StartTypeName(uint32_t start_type) {
  switch (start_type) {
    case 0: return "Boot";
    case 1: return "System";
    case 2: return "Automatic";
    case 3: return "Manual";
    case 4: return "Disabled";
    default: return "Unknown";
  }
}

}  // namespace quorvane
