/*
 * Checks whether a remote host can be reached and worked on, and readies and later puts back the
 * services that remote work needs. Free functions resolve and ping the host, then probe three
 * channels: folders through the C$ share, HKEY_LOCAL_MACHINE through the remote registry, and the
 * service manager. Each probe makes its failing code the thread's last error and stores it in an
 * optional out parameter. TEstablishRemoteConnection::EstablishConnection first starts the chosen
 * services, then pings if asked, then runs the three probes. RestoreRemoteServices, called after
 * the work, writes back the start types recorded while preparing, stops those services and returns
 * the names it could not put back.
 */
#include "remote/connection.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "settings/settings.h"
#include "support/file_util.h"
#include "support/log.h"
#include "support/text.h"

namespace quorvane {

namespace {

using platform::Ctx;

// Removes every leading backslash, so "\\\\HOST" and "HOST" both give "HOST"; an empty or
// all-backslash name gives "", which IsLocalHost takes as this machine.
std::string_view StripLeadingBackslashes(std::string_view host) {
  while (!host.empty() && host.front() == '\\') host.remove_prefix(1);
  return host;
}

// "\\HOST\C$\" + folder.
std::string SharePath(std::string_view host, std::string_view folder) {
  // Example: host "\\\\srv" and folder "Windows" give "\\\\srv\\C$\\Windows"; the host is stripped
  // first, so its backslashes never double.
  std::string path = "\\\\";
  path += StripLeadingBackslashes(host);
  path += "\\C$\\";
  path += folder;
  return path;
}

// The text GetIpErrorString gives for an ICMP reply status.
std::string IpStatusText(uint32_t status) {
  // Only statuses in the ICMP reply range are looked up in the platform's table; a text from it
  // starting "Unknown error", or any status outside the range, falls back to the system message.
  if (status >= win::IP_BUF_TOO_SMALL && status <= win::IP_GENERAL_FAILURE) {
    std::string text = win::ErrorMessage(status);
    if (!StartsWithNoCase(text, "Unknown error")) return text;
  }
  return SystemMessageText(status);
}

// Four decimal numbers of 0 to 255 separated by dots, as "a.b.c.d".
bool ParseDottedIpv4(std::string_view text, std::string* canonical) {
  unsigned parts[4];
  size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    // The loop stops after four digits, so "1234" fails on digits > 3 instead of running on; at
    // most four digits keeps value below 10000, with no overflow.
    size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    parts[n] = value;
  }
  if (i != text.size()) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
  *canonical = buf;
  return true;
}

void ReportProbe(win::Error code, win::Error* error) {
  // A success code leaves the thread's last error untouched.
  if (code != win::ERROR_SUCCESS) SetLastOsError(code);
  if (error) *error = code;
}

// The error text of a failed probe: the system message of its code, with
// access denied assumed (and made the thread's last error) when no call
// reported one.
std::string ProbeErrorText(win::Error code) {
  // A probe can fail with a success code: CheckFileSystemAccess finds the folders but none as a
  // directory, so no call reported an error.
  if (code == win::ERROR_SUCCESS) {
    code = win::ERROR_ACCESS_DENIED;
    SetLastOsError(code);
  }
  return SystemMessageText(code);
}

}  // namespace

std::string SystemMessageText(win::Error code) {
#ifdef _WIN32
  // On Windows the system's own message is used; elsewhere the platform layer's table comes first.
  return SystemErrorText(code);
#else
  // The platform layer's table knows the codes the platform calls give.
  std::string text = win::ErrorMessage(code);
  if (StartsWithNoCase(text, "Unknown error")) text = SystemErrorText(code);
  return text;
#endif
}

std::string EnsureUncPrefix(std::string_view host) {
  std::string name(host);
  while (name.compare(0, 2, "\\\\") != 0) name.insert(0, 1, '\\');
  return name;
}

bool IsLocalHost(std::string_view host, std::string_view local_computer_name) {
  if (StripLeadingBackslashes(host).empty()) return true;
  // Both sides get the UNC prefix and are compared ignoring case, so "host" and "\\\\HOST" both
  // match a computer name "HOST".
  return EqualsNoCase(EnsureUncPrefix(host), "\\\\" + std::string(local_computer_name));
}

bool IsLocalHost(platform::IPlatform& platform, std::string_view host) {
  // The empty check comes first, so the platform is asked for the computer name only for a named
  // host.
  if (StripLeadingBackslashes(host).empty()) return true;
  return IsLocalHost(host, platform.Local().ComputerName());
}

win::Error ConnectHostRegistry(platform::IPlatform& platform, Ctx ctx, std::string_view host,
                               platform::RegRoot root, platform::RegKeyPtr* out) {
  // An empty machine name connects to this machine's own registry; a remote host is passed with
  // its UNC prefix.
  const std::string machine = IsLocalHost(platform, host) ? std::string() : EnsureUncPrefix(host);
  // The host's own HKEY_CURRENT_USER is never the user a task means.
  const platform::RegRoot target =
      root == platform::RegRoot::kCurrentUser ? platform::RegRoot::kUsers : root;
  win::Error e = platform.Registry().ConnectRegistry(ctx, machine, target, out);
  // The failure is recorded here and also returned, so callers need not record it again.
  if (e != win::ERROR_SUCCESS) RecordError(e);
  return e;
}

// --- Reachability -------------------------------------------------------------

bool PingHost(platform::IPlatform& platform, Ctx ctx, std::string_view host, uint32_t timeout_ms,
              uint32_t* round_trip_ms, std::string* error_text) {
  std::string ignored_text;
  // Without an error_text the messages go to a local string and are dropped.
  std::string& text = error_text ? *error_text : ignored_text;
  std::vector<platform::IpAddress> addresses;
  win::Error e =
      platform.Network().ResolveName(ctx, StripLeadingBackslashes(host), &addresses);
  if (e != win::ERROR_SUCCESS) {
    text = SystemMessageText(e);
    return false;
  }
  // Only IPv4 and IPv6 addresses are tried. A failed call records its text and tries the next
  // request; a reply with a bad status records the status text and moves to the next address. The
  // text left is the last failure seen; no addresses gives false with the text untouched.
  for (const platform::IpAddress& address : addresses) {
    if (address.family != win::AF_INET && address.family != win::AF_INET6) continue;
    for (int request = 0; request < kPingRequestsPerAddress; ++request) {
      platform::EchoReply reply;
      e = platform.Network().Echo(ctx, address, timeout_ms, &reply);
      if (e != win::ERROR_SUCCESS) {
        text = SystemMessageText(e);
        // A stopped worker sends no further requests.
        if (ctx.Check() != win::ERROR_SUCCESS) return false;
        continue;
      }
      if (reply.status == win::IP_SUCCESS) {
        if (round_trip_ms) *round_trip_ms = reply.round_trip_ms;
        return true;
      }
      text = IpStatusText(reply.status);
      break;
    }
  }
  return false;
}

bool ResolveHostAddress(platform::IPlatform& platform, Ctx ctx, std::string_view host,
                        std::string* address) {
  std::vector<platform::IpAddress> addresses;
  if (platform.Network().ResolveName(ctx, StripLeadingBackslashes(host), &addresses) !=
      win::ERROR_SUCCESS) {
    return false;
  }
  // Only the first IPv4 address that parses as dotted text is returned, in canonical form; IPv6
  // addresses are passed over and `address` is untouched on failure.
  for (const platform::IpAddress& a : addresses) {
    std::string dotted;
    if (a.family == win::AF_INET && ParseDottedIpv4(a.text, &dotted)) {
      *address = dotted;
      return true;
    }
  }
  return false;
}

std::string ResolveHostName(platform::IPlatform& platform, Ctx ctx, std::string_view address) {
  std::string dotted;
  // Anything but dotted IPv4 text gives "", as a failed lookup does.
  if (!ParseDottedIpv4(address, &dotted)) return "";
  std::string name;
  if (platform.Network().ResolveAddress(ctx, {win::AF_INET, dotted}, &name) !=
      win::ERROR_SUCCESS) {
    return "";
  }
  return name;
}

// --- Channel probes -------------------------------------------------------------

bool CheckFileSystemAccess(platform::IPlatform& platform, Ctx ctx, std::string_view host,
                           win::Error* error) {
  win::Error last = win::ERROR_SUCCESS;
  // The first of these folders seen as a directory through the share proves access. The last
  // failing code is kept; a folder that exists but is no directory leaves it unchanged, and a
  // stopped context ends the loop early.
  for (const char* folder : {"Program Files", "Windows", "Windows\\System32"}) {
    uint32_t attributes = 0;
    win::Error e = platform.Files().GetAttributes(ctx, SharePath(host, folder), &attributes);
    if (e == win::ERROR_SUCCESS && (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
      ReportProbe(win::ERROR_SUCCESS, error);
      return true;
    }
    if (e != win::ERROR_SUCCESS) last = e;
    if (ctx.Check() != win::ERROR_SUCCESS) break;
  }
  ReportProbe(last, error);
  return false;
}

bool CheckRegistryAccess(platform::IPlatform& platform, Ctx ctx, std::string_view host,
                         win::Error* error) {
  win::Error e = win::ERROR_SUCCESS;
  platform::RegKeyPtr root;
  e = ConnectHostRegistry(platform, ctx, host, platform::RegRoot::kLocalMachine, &root);
  if (e == win::ERROR_SUCCESS) {
    platform::RegKeyPtr key;
    // KEY_ALL_ACCESS on the 64-bit view means a host that allows only reading counts as failed.
    e = root->OpenKey(ctx, "SOFTWARE\\Microsoft", win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY,
                      &key);
    if (e == win::ERROR_SUCCESS) {
      ReportProbe(e, error);
      return true;
    }
  }
  ReportProbe(e, error);
  return false;
}

bool CheckServiceManagerAccess(platform::IPlatform& platform, Ctx ctx, std::string_view host,
                               win::Error* error) {
  win::Error e = win::ERROR_SUCCESS;
  platform::ServiceManagerPtr manager;
  // Full access to the manager is asked for, so merely connecting does not pass.
  e = platform.Services().OpenManager(ctx, host, win::SC_MANAGER_ALL_ACCESS, &manager);
  if (e == win::ERROR_SUCCESS) {
    ReportProbe(e, error);
    return true;
  }
  ReportProbe(e, error);
  return false;
}

// --- Local administrator check ----------------------------------------------------

bool IsLocalAdministrator(platform::IPlatform& platform, Ctx ctx) {
  platform::ServiceManagerPtr manager;
  // Opening the local service manager with read, write and execute rights counts as being an
  // administrator.
  return platform.Services().OpenManager(
             ctx, "", win::GENERIC_READ | win::GENERIC_WRITE | win::GENERIC_EXECUTE, &manager) ==
         win::ERROR_SUCCESS;
}

bool CanWriteToFolder(std::string_view folder) {
  const std::filesystem::path file = PathFromUtf8(folder) / PathFromUtf8(kQueryAdminRightsFileName);
  // Written through an exclusively created temporary file and a rename, so a
  // link planted at the probe's name is never followed; what was there
  // before the probe (a link, a folder) is left alone.
  if (!WriteFileAtomic(file, std::string(kQueryAdminRightsLine) + "\r\n")) return false;
  std::error_code ec;
  // A failed removal is ignored; the result rests on the write alone.
  std::filesystem::remove(file, ec);
  return true;
}

bool PassesLocalAdministratorCheck(platform::IPlatform& platform, Ctx ctx,
                                   const std::vector<std::string>& folders) {
  // The service manager is tried first, then each folder in order; the first writable one wins,
  // and an empty list without manager access gives false.
  if (IsLocalAdministrator(platform, ctx)) return true;
  for (const std::string& folder : folders) {
    if (CanWriteToFolder(folder)) return true;
  }
  return false;
}

// --- Connection object ------------------------------------------------------------

TConnectionOptions ConnectionOptionsFromSettings(const ISettingsReader& settings) {
  TConnectionOptions o;
  // The setting is in seconds: 4 gives 4000 ms.
  o.PingTimeoutMs = static_cast<uint32_t>(settings.Integer(SettingKey::kPingResponse)) * 1000u;
  o.DoPing = settings.Flag(SettingKey::kAlwaysPing);
  o.StartRemoteRegistry = settings.Flag(SettingKey::kStartRemoteRegistryService);
  o.StartBrowser = settings.Flag(SettingKey::kStartBrowserService);
  o.StartWinmgmt = settings.Flag(SettingKey::kStartWinmgmtService);
  // Automatic wins when both flags are set; neither gives 2. PrepareRemoteServices changes start
  // types only for the automatic and manual modes.
  o.StartupMode = settings.Flag(SettingKey::kRemoteServicesModeAutomatic) ? kStartupModeAutomatic
                  : settings.Flag(SettingKey::kRemoteServicesModeManual) ? kStartupModeManual
                                                                         : 2;
  o.RevertServices = settings.Flag(SettingKey::kRevertRemoteServicesToOriginalState);
  return o;
}

TEstablishRemoteConnection::TEstablishRemoteConnection(platform::IPlatform& platform,
                                                       std::string host_name,
                                                       uint32_t ping_timeout_ms)
    : platform_(platform), host_name_(std::move(host_name)), ping_timeout_ms_(ping_timeout_ms) {
  // services_[i] pairs with start[i] in PrepareRemoteServices, whose order is remote registry,
  // browser, winmgmt, so kRemoteServiceNames must list the services in that order.
  for (size_t i = 0; i < services_.size(); ++i) services_[i].Name = kRemoteServiceNames[i];
}

const TRemoteServiceRecord* TEstablishRemoteConnection::Service(std::string_view name) const {
  for (const TRemoteServiceRecord& s : services_) {
    // Names compare ignoring case; an unknown name gives nullptr.
    if (EqualsNoCase(s.Name, name)) return &s;
  }
  return nullptr;
}

void TEstablishRemoteConnection::EstablishConnection(Ctx ctx, bool do_ping,
                                                     bool start_remote_registry,
                                                     bool start_browser, bool start_winmgmt,
                                                     int startup_mode, bool revert_services) {
  // A repeated call reports only what it found itself.
  round_trip_ms_ = 0;
  ping_status_text_.clear();
  ping_error_text_.clear();
  file_system_error_text_.clear();
  registry_error_text_.clear();
  service_manager_error_text_.clear();
  ping_succeeded_ = false;

  // Services are started before the probes, so the registry and service manager probes can use
  // them.
  PrepareRemoteServices(ctx, {start_remote_registry, start_browser, start_winmgmt}, startup_mode,
                        revert_services);

  if (do_ping) {
    ping_succeeded_ =
        PingHost(platform_, ctx, host_name_, ping_timeout_ms_, &round_trip_ms_, &ping_status_text_);
    // A failed ping does not stop the probes, and fully_connected_ does not depend on it.
    if (!ping_succeeded_) ping_error_text_ = ping_status_text_;
  }

  win::Error code = win::ERROR_SUCCESS;
  file_system_accessible_ = CheckFileSystemAccess(platform_, ctx, host_name_, &code);
  if (!file_system_accessible_) file_system_error_text_ = ProbeErrorText(code);

  // The code is reset so a failure from the previous probe is never reported for this one.
  code = win::ERROR_SUCCESS;
  registry_accessible_ = CheckRegistryAccess(platform_, ctx, host_name_, &code);
  if (!registry_accessible_) registry_error_text_ = ProbeErrorText(code);

  code = win::ERROR_SUCCESS;
  service_manager_accessible_ = CheckServiceManagerAccess(platform_, ctx, host_name_, &code);
  if (!service_manager_accessible_) service_manager_error_text_ = ProbeErrorText(code);

  fully_connected_ = file_system_accessible_ && registry_accessible_ && service_manager_accessible_;
}

void TEstablishRemoteConnection::PrepareRemoteServices(Ctx ctx, const std::array<bool, 3>& start,
                                                       int startup_mode, bool revert_services) {
  // Without service manager access nothing is touched and services_examined_ is not set, so
  // RestoreRemoteServices later does nothing.
  if (!CheckServiceManagerAccess(platform_, ctx, host_name_)) return;
  services_examined_ = true;
  revert_services_ = revert_services;
  for (size_t i = 0; i < services_.size(); ++i) {
    if (!start[i]) continue;
    TRemoteServiceRecord& service = services_[i];
    // A service already running is left alone and never marked for restoring.
    if (IsServiceRunning(platform_, ctx, host_name_, service.Name)) continue;
    service.PreviousStartType = GetServiceStartType(platform_, ctx, host_name_, service.Name);
    // The mark is set whenever the start type was read, even if starting then fails, so restoring
    // still stops the service and writes its type back.
    service.RestoreStartType = service.PreviousStartType != kUnknownStartType;
    if (startup_mode == kStartupModeAutomatic) {
      SetServiceAutomatic(platform_, ctx, host_name_, service.Name);
    } else if (startup_mode == kStartupModeManual) {
      SetServiceManual(platform_, ctx, host_name_, service.Name);
    }
    StartServiceAndWait(platform_, ctx, host_name_, service.Name, service_wait_limit_);
  }
}

std::vector<std::string> TEstablishRemoteConnection::RestoreRemoteServices(Ctx ctx) {
  std::vector<std::string> left;
  // Nothing is done unless PrepareRemoteServices reached the manager and reverting was asked for.
  if (!services_examined_ || !revert_services_) return left;
  for (const TRemoteServiceRecord& service : services_)
    if (service.RestoreStartType) left.push_back(service.Name);
  if (left.empty()) return left;
  // Every marked service is listed before the manager is tried, so an unreachable manager reports
  // all of them as left; on access the list is rebuilt from the failures alone.
  if (!CheckServiceManagerAccess(platform_, ctx, host_name_)) return left;
  left.clear();
  for (const TRemoteServiceRecord& service : services_) {
    if (!service.RestoreStartType) continue;
    bool restored = true;
    try {
      switch (service.PreviousStartType) {
        case win::SERVICE_AUTO_START:
          restored = SetServiceAutomatic(platform_, ctx, host_name_, service.Name);
          break;
        case win::SERVICE_DEMAND_START:
          restored = SetServiceManual(platform_, ctx, host_name_, service.Name);
          break;
        case win::SERVICE_DISABLED:
          restored = SetServiceDisabled(platform_, ctx, host_name_, service.Name);
          break;
        default:
          break;  // boot and system start types are never written back
      }
      // The service is stopped whatever its start type; it counts as restored only when both the
      // type write and the stop succeed.
      if (IsServiceRunning(platform_, ctx, host_name_, service.Name)) {
        restored = StopServiceAndWait(platform_, ctx, host_name_, service.Name,
                                      service_wait_limit_) &&
                   restored;
      }
    } catch (...) {
      // Kept: putting a host back gives every service its chance; this one is named as left.
      restored = false;
    }
    if (!restored) left.push_back(service.Name);
  }
  return left;
}

}  // namespace quorvane
