#pragma once
// Reaching a host before a task touches it: ping and name lookups, one probe
// per remote channel (the "C$" share, the remote registry, the service control
// manager), the connection object a worker runs for its host, and the local
// administrator check made at start-up.
//
// Everything runs with the administrator's current logon through the platform
// interface and takes the platform as an argument. No function here throws:
// failures become false, 0, 10 or an empty text. Every call honours the
// CallContext: a stopped worker's calls end promptly with false.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "remote/service_control.h"

namespace quorvane {

class ISettingsReader;

// Echo requests sent to one address at most.
inline constexpr int kPingRequestsPerAddress = 4;

// StartupMode of EstablishConnection: the start type stored for a service
// that has to be started. Any other value leaves the start type alone.
inline constexpr int kStartupModeAutomatic = 0;
inline constexpr int kStartupModeManual = 1;

// The services EstablishConnection may start, in the order it handles them.
inline constexpr std::array<const char*, 3> kRemoteServiceNames = {"RemoteRegistry", "Browser",
                                                                    "winmgmt"};

// The file CanWriteToFolder writes, and its one line.
inline constexpr char kQueryAdminRightsFileName[] = "Query Admin Rights.txt";
inline constexpr char kQueryAdminRightsLine[] = "Query Admin Rights";

// The start-up warning shown when the administrator check fails.
inline constexpr char kAdministratorPrivilegeText[] =
    "Administrator Privilege\r\r"
    "The program detected that you are not a administrator on your local computer\r"
    "Please make sure you are local or domain administrator and your current user\r"
    "credentials is allowed to write data to the Program Files folder.\r";
inline constexpr char kProgramFilesFolder[] = "C:\\Program Files";
inline constexpr char kProgramFilesX86Folder[] = "C:\\Program Files (x86)";

// The system message text of an error code, as FormatMessage gives it
// without the trailing line break.
std::string SystemMessageText(win::Error code);

// Puts backslashes in front until the name begins with two ("PC01" ->
// "\\PC01").
std::string EnsureUncPrefix(std::string_view host);

// True when the host, prefixed by EnsureUncPrefix, is "\\" + the local
// computer name (without regard to case), or is empty after its leading
// backslashes. Only the exact computer name counts: a DNS name or an address
// of the local computer is treated as remote.
bool IsLocalHost(std::string_view host, std::string_view local_computer_name);
bool IsLocalHost(platform::IPlatform& platform, std::string_view host);

// The one way every remote reader and writer reaches a root of a host's
// registry: RegConnectRegistry on EnsureUncPrefix(host), or the local root
// without a connection when IsLocalHost. HKEY_CURRENT_USER is mapped to
// HKEY_USERS (a user's keys are addressed as HKEY_USERS\SID\...). A failure
// is recorded as the calling thread's last error (support/log.h).
win::Error ConnectHostRegistry(platform::IPlatform& platform, platform::Ctx ctx,
                               std::string_view host, platform::RegRoot root,
                               platform::RegKeyPtr* out);

// --- Reachability -----------------------------------------------------------

// A host may be given with leading backslashes ("\\PC01") here and in the
// lookups below.
//
// Resolves the host and sends echo requests to its IPv4 and IPv6 addresses
// in the resolver's order, at most kPingRequestsPerAddress per address, each
// with `timeout_ms`. A request without reply is retried; a negative reply
// gives the address up at once. True when an address answered; its round
// trip goes to round_trip_ms. error_text is set only by failures: the
// resolver's message, the system message of a lost request, or the status
// text of a negative reply. Either out parameter may be null.
bool PingHost(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
              uint32_t timeout_ms, uint32_t* round_trip_ms, std::string* error_text);

// The first IPv4 address of the host as "a.b.c.d"; false when the lookup
// fails or gives no IPv4 address.
bool ResolveHostAddress(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                        std::string* address);

// Reverse lookup of a dotted IPv4 address; the name found, or empty (also for
// text that is not an IPv4 address).
std::string ResolveHostName(platform::IPlatform& platform, platform::Ctx ctx,
                            std::string_view address);

// --- Channel probes -----------------------------------------------------------
// Each sets `error` (may be null) and the thread's last OS error to the code of
// the failure, or leaves them at 0 when no call reported one.

// One of "\\HOST\C$\Program Files", "\C$\Windows", "\C$\Windows\System32"
// exists as a folder, tried in this order.
bool CheckFileSystemAccess(platform::IPlatform& platform, platform::Ctx ctx,
                           std::string_view host, win::Error* error = nullptr);
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft opens with KEY_ALL_ACCESS in the
// 64-bit view.
bool CheckRegistryAccess(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         win::Error* error = nullptr);
// The service control manager opens with SC_MANAGER_ALL_ACCESS.
bool CheckServiceManagerAccess(platform::IPlatform& platform, platform::Ctx ctx,
                               std::string_view host, win::Error* error = nullptr);

// --- Local administrator check ------------------------------------------------

// The local service control manager opens with read, write and execute.
bool IsLocalAdministrator(platform::IPlatform& platform, platform::Ctx ctx);
// Writes kQueryAdminRightsFileName holding kQueryAdminRightsLine and CR LF
// into the folder (a local folder, UTF-8) and deletes it again; true when the
// write succeeded. A link or folder already at that name is neither followed
// nor removed, and the check fails for that folder.
bool CanWriteToFolder(std::string_view folder);
// The start-up check: true when IsLocalAdministrator, or when one of the
// folders can be written. False means: show kAdministratorPrivilegeText and
// end the program.
bool PassesLocalAdministratorCheck(
    platform::IPlatform& platform, platform::Ctx ctx,
    const std::vector<std::string>& folders = {kProgramFilesFolder, kProgramFilesX86Folder});

// --- Connection object --------------------------------------------------------

// What the worker hands to the connection object, read from the settings.
struct TConnectionOptions {
  uint32_t PingTimeoutMs = 3000;  // "PingResponse" seconds * 1000
  bool DoPing = true;             // "AlwaysPing"
  bool StartRemoteRegistry = true;
  bool StartBrowser = true;
  bool StartWinmgmt = false;
  // kStartupModeAutomatic when "RemoteServicesModeAutomatic" is on, else
  // kStartupModeManual when "RemoteServicesModeManual" is on, else 2 (leave
  // the start type alone).
  int StartupMode = kStartupModeManual;
  bool RevertServices = false;  // "RevertRemoteServicesToOriginalState"
};
TConnectionOptions ConnectionOptionsFromSettings(const ISettingsReader& settings);

// What EstablishConnection did to one of the remote services.
struct TRemoteServiceRecord {
  std::string Name;
  // Start type read before the service was started; 10 when unknown or when
  // the service was already running.
  uint32_t PreviousStartType = kUnknownStartType;
  // This object started the service and its previous start type is known.
  bool RestoreStartType = false;
};

// One per remote task worker, for the worker's host. EstablishConnection runs
// once at the start of the host's processing, RestoreRemoteServices once at
// the end; the outcomes are read in between. Not shared between threads.
class TEstablishRemoteConnection {
 public:
  // ping_timeout_ms: the time-out of one echo request ("PingResponse" * 1000).
  TEstablishRemoteConnection(platform::IPlatform& platform, std::string host_name,
                             uint32_t ping_timeout_ms);

  // Prepares the services (before anything else, so that the registry probe
  // already finds the remote registry running), pings when asked, then runs
  // the three probes. Every step runs whatever the earlier ones gave.
  // startup_mode: kStartupModeAutomatic, kStartupModeManual or other.
  void EstablishConnection(platform::Ctx ctx, bool do_ping, bool start_remote_registry,
                           bool start_browser, bool start_winmgmt, int startup_mode,
                           bool revert_services);
  void EstablishConnection(platform::Ctx ctx, const TConnectionOptions& options) {
    EstablishConnection(ctx, options.DoPing, options.StartRemoteRegistry, options.StartBrowser,
                        options.StartWinmgmt, options.StartupMode, options.RevertServices);
  }
  // Gives the services this object started their previous start type back and
  // stops them, when revert was asked for. A service that was running before
  // is never touched. Gives the names of the services that should have been
  // given back and were not (the host did not answer in time, a call failed).
  std::vector<std::string> RestoreRemoteServices(platform::Ctx ctx);

  // How long one service start or stop may take (kServiceWaitLimit).
  void SetServiceWaitLimit(std::chrono::milliseconds limit) { service_wait_limit_ = limit; }

  const std::string& HostName() const { return host_name_; }
  uint32_t PingTimeoutMs() const { return ping_timeout_ms_; }
  uint32_t RoundTripMs() const { return round_trip_ms_; }
  const std::string& PingStatusText() const { return ping_status_text_; }
  bool PingSucceeded() const { return ping_succeeded_; }
  bool FileSystemAccessible() const { return file_system_accessible_; }
  bool RegistryAccessible() const { return registry_accessible_; }
  bool ServiceManagerAccessible() const { return service_manager_accessible_; }
  bool FullyConnected() const { return fully_connected_; }
  const std::string& PingErrorText() const { return ping_error_text_; }
  const std::string& FileSystemErrorText() const { return file_system_error_text_; }
  const std::string& RegistryErrorText() const { return registry_error_text_; }
  const std::string& ServiceManagerErrorText() const { return service_manager_error_text_; }
  bool ServicesExamined() const { return services_examined_; }
  bool RevertServices() const { return revert_services_; }
  // "RemoteRegistry", "Browser", "winmgmt" in this order.
  const std::array<TRemoteServiceRecord, 3>& Services() const { return services_; }
  // By name without regard to case; null for another name.
  const TRemoteServiceRecord* Service(std::string_view name) const;

 private:
  void PrepareRemoteServices(platform::Ctx ctx, const std::array<bool, 3>& start, int startup_mode,
                             bool revert_services);

  platform::IPlatform& platform_;
  std::string host_name_;
  uint32_t ping_timeout_ms_;
  std::chrono::milliseconds service_wait_limit_ = kServiceWaitLimit;

  uint32_t round_trip_ms_ = 0;
  std::string ping_status_text_;
  bool ping_succeeded_ = false;
  bool file_system_accessible_ = false;
  bool registry_accessible_ = false;
  bool service_manager_accessible_ = false;
  bool fully_connected_ = false;
  std::string ping_error_text_;
  std::string file_system_error_text_;
  std::string registry_error_text_;
  std::string service_manager_error_text_;
  bool services_examined_ = false;
  bool revert_services_ = false;
  std::array<TRemoteServiceRecord, 3> services_;
};

}  // namespace quorvane
