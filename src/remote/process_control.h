#pragma once
// The host's running processes over WMI ("root\cimv2", Win32_Process): listing
// them and ending every process of a name, as the uninstall does before it
// removes a product's executables. Each call opens its own connection with
// the administrator's current logon and reads the host's full process list
// once.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quorvane {

inline constexpr char kWmiNamespace[] = "root\\cimv2";
inline constexpr char kWmiConnectFailedText[] = "Failed to connect to WMI/RPC services";

// A failure of the WMI component: connecting, reading the processes, ending
// one.
class TWmiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One Win32_Process object.
struct TWmiProcess {
  std::string Name;            // "Name"
  std::string ExecutablePath;  // "ExecutablePath"; empty when WMI gives none
  uint32_t ProcessId = 0;      // "ProcessId"
  platform::WmiObject Properties;  // everything the object carried
};

// The WMI process component of one host. Not shared between threads.
class TWmiProcessControl {
 public:
  explicit TWmiProcessControl(platform::IPlatform& platform, std::string machine_name = {});

  const std::string& MachineName() const { return machine_name_; }
  // Takes effect at the next connection.
  void SetMachineName(std::string machine_name) { machine_name_ = std::move(machine_name); }

  bool Active() const { return connection_ != nullptr; }
  // true connects to the machine's "root\cimv2" (throws TWmiError when that
  // fails); false disconnects and clears the process list.
  void SetActive(platform::Ctx ctx, bool active);

  // The host's processes, read with "select * from Win32_Process" on the first
  // call after connecting. Throws TWmiError when not connected or when the
  // query fails.
  const std::vector<TWmiProcess>& Processes(platform::Ctx ctx);

  // Win32_Process.Terminate(Reason 0) of the process with this id. Throws
  // TWmiError "Process with ID <id> not found" when there is none, and
  // WmiTerminateReturnText(value) when the method returns a non-zero value.
  void TerminateProcessById(platform::Ctx ctx, uint32_t process_id);

 private:
  platform::IPlatform& platform_;
  std::string machine_name_;
  platform::WmiConnectionPtr connection_;
  std::vector<TWmiProcess> processes_;
  bool processes_read_ = false;
};

// "<value>: <description>" for a return value of Win32_Process.Terminate:
// 2 "The user does not have access to the requested information.", 3 "The
// user does not have sufficient privilege.", 8 "Unknown failure.", 9 "The
// path specified does not exist.", 21 "The specified parameter is invalid.",
// 0 "Successful completion", any other the system message of the number.
std::string WmiTerminateReturnText(uint32_t return_value);

// Appends the name and executable path of every process of the host, in the
// same order, to the two lists. True when the host answered and has at least
// one process; on false nothing is appended. WMI failures give false.
bool ListRemoteProcesses(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::vector<std::string>* names,
                         std::vector<std::string>* executable_paths);

// Ends every process whose name equals process_name without regard to case.
// True when at least one was ended and none refused. Failures set error_text:
// kWmiConnectFailedText when the connection fails; "Process: " + name +
// " does not exists" when no process has that name or one of them could not
// be ended (the walk stops there, later processes of the name stay running).
// A failure to read the process list after connecting is thrown as TWmiError
// to the caller, which swallows the whole process step.
bool TerminateRemoteProcess(platform::IPlatform& platform, platform::Ctx ctx,
                            std::string_view host, std::string_view process_name,
                            std::string* error_text);

}  // namespace quorvane
