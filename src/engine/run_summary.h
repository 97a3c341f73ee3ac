#pragma once
// What a run leaves behind on each host that the administrator should know
// about: the remote services the connection started (or gave another start
// type) and that stay so, and the items Windows removes only at the next
// restart.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/report.h"

namespace quorvane {

class TEstablishRemoteConnection;

struct ServiceLeftChanged {
  std::string name;
  uint32_t previous_start_type = 0;  // SERVICE_AUTO_START ... SERVICE_DISABLED
  uint32_t start_type = 0;           // as the run left it
  bool left_running = false;         // the run started it and it was not stopped
};

struct HostRunSummary {
  std::string domain;
  std::string machine;
  std::vector<ServiceLeftChanged> services;
  int restart_items = 0;  // removals that wait for the host's next restart
  // Where what the run removed from the host was saved ("" when nothing was).
  std::string backup_folder;
};

// Filled by the workers as they put their hosts back; read when the run has
// ended.
class ServicesLeftBook {
 public:
  void Record(const std::string& machine, std::vector<ServiceLeftChanged> services);
  std::vector<ServiceLeftChanged> Of(const std::string& machine) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ServiceLeftChanged>> by_host_;  // folded machine name
};

// The services the connection started and that stay changed: all of them
// when reverting is off, else those `not_restored` names.
// startup_mode: the connection's (kStartupModeAutomatic, ...).
std::vector<ServiceLeftChanged> ServicesLeftChanged(const TEstablishRemoteConnection& connection, int startup_mode,
                                                    const std::vector<std::string>& not_restored);

// Whether a result row reports a removal left to the next restart.
bool IsRestartRow(const ResultRow& row);

// "Automatic", "Manual", "Disabled", "Boot", "System".
std::string StartTypeName(uint32_t start_type);

}  // namespace quorvane
