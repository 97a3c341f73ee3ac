/*
 * Runs the WMI process component and the two operations built on it. SetActive opens or drops one
 * connection to the machine's root\cimv2, Processes reads Win32_Process once per connection and
 * keeps the rows, and TerminateProcessById checks that the id exists before calling Terminate; all
 * three report failure by throwing TWmiError. ListRemoteProcesses and TerminateRemoteProcess each
 * create a component for a single call and turn most of those exceptions into a false result.
 */
#include "remote/process_control.h"

#include "remote/connection.h"
#include "support/text.h"

namespace quorvane {

namespace {

std::string DoesNotExistText(std::string_view process_name) {
  return "Process: " + std::string(process_name) + " does not exists";
}

// The three named properties are read before the object is moved into Properties, since after the
// move the object may no longer hold them.
TWmiProcess ProcessFromObject(platform::WmiObject object) {
  TWmiProcess p;
  p.Name = object.GetString("Name");
  p.ExecutablePath = object.GetString("ExecutablePath");
  p.ProcessId = static_cast<uint32_t>(object.GetInt("ProcessId"));
  p.Properties = std::move(object);
  return p;
}

}  // namespace

TWmiProcessControl::TWmiProcessControl(platform::IPlatform& platform, std::string machine_name)
    : platform_(platform), machine_name_(std::move(machine_name)) {}

// Disconnecting also drops the cached list, so the next connection reads the processes afresh. A
// second true while connected does nothing, so a new machine name needs a false first.
void TWmiProcessControl::SetActive(platform::Ctx ctx, bool active) {
  if (!active) {
    connection_.reset();
    processes_.clear();
    processes_read_ = false;
    return;
  }
  if (connection_) return;
  platform::WmiConnectionPtr connection;
  win::Error e = platform_.Wmi().Connect(ctx, machine_name_, kWmiNamespace, &connection);
  if (e != win::ERROR_SUCCESS) {
    throw TWmiError("Cannot connect to WMI of " + machine_name_ + ": " + SystemMessageText(e));
  }
  connection_ = std::move(connection);
}

const std::vector<TWmiProcess>& TWmiProcessControl::Processes(platform::Ctx ctx) {
  if (!connection_) throw TWmiError("Not connected to WMI");
  // The flag, not an empty list, marks the cache as filled, so a host that answered with no
  // processes is not queried again on this connection.
  if (processes_read_) return processes_;
  std::vector<platform::WmiObject> rows;
  win::Error e = connection_->ExecQuery(ctx, "select * from Win32_Process", &rows);
  if (e != win::ERROR_SUCCESS) {
    throw TWmiError("Cannot read the processes of " + machine_name_ + ": " + SystemMessageText(e));
  }
  processes_.clear();
  processes_.reserve(rows.size());
  for (platform::WmiObject& row : rows) processes_.push_back(ProcessFromObject(std::move(row)));
  processes_read_ = true;
  return processes_;
}

void TWmiProcessControl::TerminateProcessById(platform::Ctx ctx, uint32_t process_id) {
  if (!connection_) throw TWmiError("Not connected to WMI");
  const std::string id = std::to_string(process_id);
  std::vector<platform::WmiObject> rows;
  // The id is queried first so that an id with no process gives the "not found" text rather than a
  // method failure.
  win::Error e = connection_->ExecQuery(
      ctx, "select * from Win32_Process where ProcessId=\"" + id + "\"", &rows);
  if (e != win::ERROR_SUCCESS) {
    throw TWmiError("Cannot query process " + id + ": " + SystemMessageText(e));
  }
  if (rows.empty()) throw TWmiError("Process with ID " + id + " not found");
  uint32_t return_value = 0;
  e = connection_->TerminateProcess(ctx, process_id, 0, &return_value);
  // The process may have ended between the query and the method call.
  if (e == win::ERROR_NOT_FOUND) throw TWmiError("Process with ID " + id + " not found");
  if (e != win::ERROR_SUCCESS) {
    throw TWmiError("Cannot end process " + id + ": " + SystemMessageText(e));
  }
  if (return_value != 0) throw TWmiError(WmiTerminateReturnText(return_value));
}

std::string WmiTerminateReturnText(uint32_t return_value) {
  std::string description;
  switch (return_value) {
    case 0: description = "Successful completion"; break;
    case 2: description = "The user does not have access to the requested information."; break;
    case 3: description = "The user does not have sufficient privilege."; break;
    case 8: description = "Unknown failure."; break;
    case 9: description = "The path specified does not exist."; break;
    case 21: description = "The specified parameter is invalid."; break;
    // Values without a fixed text fall back to the system message of the same number, so 5 gives
    // "5: " followed by that message.
    default: description = SystemMessageText(return_value); break;
  }
  return std::to_string(return_value) + ": " + description;
}

bool ListRemoteProcesses(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::vector<std::string>* names,
                         std::vector<std::string>* executable_paths) {
  try {
    TWmiProcessControl control(platform, std::string(host));
    control.SetActive(ctx, true);
    const std::vector<TWmiProcess>& processes = control.Processes(ctx);
    // An empty list counts as failure. The caller's lists are filled only after the walk, from
    // local copies, so a false result appends nothing.
    if (processes.empty()) return false;
    std::vector<std::string> found_names, found_paths;
    for (const TWmiProcess& p : processes) {
      found_names.push_back(p.Name);
      found_paths.push_back(p.ExecutablePath);
    }
    control.SetActive(ctx, false);
    names->insert(names->end(), found_names.begin(), found_names.end());
    executable_paths->insert(executable_paths->end(), found_paths.begin(), found_paths.end());
    return true;
  } catch (const TWmiError&) {
    return false;
  }
}

bool TerminateRemoteProcess(platform::IPlatform& platform, platform::Ctx ctx,
                            std::string_view host, std::string_view process_name,
                            std::string* error_text) {
  TWmiProcessControl control(platform, std::string(host));
  try {
    control.SetActive(ctx, true);
  } catch (const TWmiError&) {
    *error_text = kWmiConnectFailedText;
    return false;
  }
  // Not caught: the caller's process step ends on it.
  const std::vector<TWmiProcess> processes = control.Processes(ctx);
  bool ended = false;
  for (const TWmiProcess& p : processes) {
    // Every matching process is ended in list order. The first one that fails stops the walk with
    // the "does not exists" text, even when earlier ones were already ended.
    if (!EqualsNoCase(p.Name, process_name)) continue;
    try {
      control.TerminateProcessById(ctx, p.ProcessId);
      ended = true;
    } catch (const TWmiError&) {
      *error_text = DoesNotExistText(process_name);
      return false;
    }
  }
  // ended stays false only when no name matched, since a failed end has already returned above.
  if (!ended) *error_text = DoesNotExistText(process_name);
  return ended;
}

}  // namespace quorvane
