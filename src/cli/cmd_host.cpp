// quorvane-cli host info: what a remote task worker learns about a host before
// it works on it, in the worker's order, and given back as the worker does at
// its end.
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/hosts.h"
#include "cli/options.h"
#include "platform/platform.h"
#include "remote/connection.h"
#include "remote/folder_variables.h"
#include "remote/process_control.h"
#include "remote/service_control.h"
#include "remote/system_info.h"
#include "remote/user_hive.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/json.h"
#include "support/log.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

using remote::FolderField;
using remote::FolderVariablesHalf;

constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] host info HOST [--json]\n"
    "\n"
    "info      prints what a remote task worker learns about HOST before a task,\n"
    "          in this order: the connection (ping, the C$ share, the registry,\n"
    "          the service manager, the remote services it prepared), the folder\n"
    "          variables of the host and of this computer, the logged-on user with\n"
    "          SID and profile name, the Windows version and bitness, the installed\n"
    "          products (uninstall entries and Windows Installer products) and the\n"
    "          running processes. The steps use the program settings (AlwaysPing,\n"
    "          PingResponse, EstablishRemoteConnection, the remote service options,\n"
    "          AlwaysUseOldProgramFilesForX64OS). Like the worker, it gives back at\n"
    "          the end the service start types it changed (when\n"
    "          RevertRemoteServicesToOriginalState is on) and unloads a user hive\n"
    "          it loaded.\n"
    "          HOST is a computer name or an IP address.\n"
    "\n"
    "Options of info:\n";

constexpr std::string_view kFooter =
    "\n"
    "The first step that fails ends the report with a line naming the step and\n"
    "the Windows error text. Ctrl+C stops it; what it changed is still given back\n"
    "(a second Ctrl+C ends it at once).\n"
    "Exit codes: 0 success, 1 a step failed, was stopped, or the lab cannot be\n"
    "opened, 2 bad usage.\n";

// How long the closing steps (hive unload, service start types given back)
// may take in all. They run even after Ctrl+C, so they have their own bound.
constexpr std::chrono::milliseconds kCleanupLimit = kServiceWaitLimit * 4;

// --- What is learnt -------------------------------------------------------------

struct Failure {
  std::string step;         // "ping", "registry", ...
  std::string description;  // the worker's upper-case failure text
  std::string error;        // the Windows text, when one is known
};

// One of the three access channels. Its name also becomes the channel's JSON key in JsonReport.
struct ChannelOutcome {
  const char* name;
  bool accessible = false;
  std::string error = {};
};

struct ServiceOutcome {
  std::string name;
  bool asked = false;  // the settings ask for this service to be started
  // Stays kUnknownServiceState unless the service was asked for and the services were examined;
  // only then does Steps query it.
  uint32_t state = kUnknownServiceState;
  uint32_t previous_start_type = kUnknownStartType;
  bool restore_start_type = false;
  // Filled at the end for a service whose start type was to be given back.
  std::optional<bool> given_back;
  uint32_t start_type_after = kUnknownStartType;
};

struct ConnectionOutcome {
  bool ping_asked = false;
  bool ping_succeeded = false;
  uint32_t ping_timeout_ms = 0;
  uint32_t round_trip_ms = 0;
  std::string ping_error;
  // The index order is relied on: Steps fills 0 from the file system, 1 from the registry and 2
  // from the service manager, and checks them in that order.
  ChannelOutcome channels[3] = {{"file system"}, {"registry"}, {"service manager"}};
  bool fully_connected = false;
  bool services_examined = false;
  bool revert_services = false;
  std::vector<ServiceOutcome> services;
};

struct UserOutcome {
  std::string name;
  std::string domain;
  std::string sid;
  std::string profile_name;
  bool hive_loaded_by_command = false;
  std::optional<bool> hive_released;  // set at the end when the command loaded it
};

struct OsOutcome {
  std::string code;  // empty when no version test matched
  std::string name;
  bool is_64bit = false;
};

struct ProcessEntry {
  uint32_t id = 0;
  std::string name;
  std::string path;
};

// Each optional part is present only if Steps reached it. Steps returns at the first failure, so a
// report holds the parts gathered before that failure plus the failure itself.
struct HostReport {
  std::string host;
  std::optional<ConnectionOutcome> connection;
  std::optional<remote::FolderVariables> record;
  std::optional<UserOutcome> user;
  std::optional<OsOutcome> os;
  std::optional<remote::UninstallEntries> uninstall_entries;
  std::optional<remote::InstallerProducts> installer_products;
  std::optional<std::vector<ProcessEntry>> processes;
  std::optional<Failure> failure;
};

// --- Gathering -------------------------------------------------------------------

// The settings a worker reads; damaged or unreadable settings are reported
// and their defaults used.
class WarningListener : public ISettingsListener {
 public:
  explicit WarningListener(std::ostream& err) : err_(err) {}
  // A newline is added only when the message lacks one, so each settings message takes exactly one
  // line on stderr.
  void OnMessage(MessageKind, const std::string& text) override {
    err_ << "quorvane-cli host info: settings: " << text;
    if (!text.empty() && text.back() != '\n') err_ << '\n';
  }

 private:
  std::ostream& err_;
};

// The library's last error text when the step recorded one.
std::string ErrorTextSince(const LastErrorRecord& before) {
  LastErrorRecord now = LastError();
  // When neither code nor text changed since before, the step recorded no error of its own and the
  // result is empty. FailureLine then prints the description alone.
  if (now.code == before.code && now.text == before.text) return {};
  return now.text;
}

// Gathers one host's report in the worker's order, then runs the closing steps. Run moves report_
// out, so each object serves one Run call.
class HostInfoRun {
 public:
  // The stop token becomes ctx_, the call context that every remote call of the steps shares, so
  // Ctrl+C reaches whichever call is running.
  HostInfoRun(platform::IPlatform& p, const TSettings& settings, std::string host,
              std::stop_token stop)
      : p_(p), settings_(settings), ctx_(std::move(stop)) {
    report_.host = std::move(host);
  }

  HostReport Run() {
    const std::string& host = report_.host;
    const TConnectionOptions options = ConnectionOptionsFromSettings(settings_);
    TEstablishRemoteConnection connection(p_, host, options.PingTimeoutMs);
    // hive_loaded and sid live here rather than in Steps. The closing steps can then unload a hive
    // even after Steps returned early or threw.
    bool hive_loaded = false;
    std::string sid;
    try {
      Steps(connection, options, &hive_loaded, &sid);
    } catch (const std::exception& e) {
      // Any exception that Steps does not catch itself ends up here. Fail replaces a failure
      // recorded earlier.
      Fail("unexpected", "UNKNOWN ERROR", e.what());
    }
    // As the worker ends: the hive first, while the remote registry still
    // runs, then the services.
    platform::CallContext cleanup(std::stop_token{},
                                  std::chrono::steady_clock::now() + kCleanupLimit);
    // The cleanup context has an empty stop token, so a Ctrl+C already seen by ctx_ does not
    // cancel it; only the kCleanupLimit deadline bounds it. The hive is unloaded only when this
    // command loaded it and the user step recorded it.
    if (hive_loaded && report_.user) {
      report_.user->hive_released = remote::UnloadUserHive(p_, cleanup, host, sid);
    }
    // Start types are given back before they are read again, so the read below sees the final
    // state.
    connection.RestoreRemoteServices(cleanup);
    if (report_.connection && connection.RevertServices()) {
      for (ServiceOutcome& s : report_.connection->services) {
        if (!s.restore_start_type) continue;
        s.start_type_after = GetServiceStartType(p_, cleanup, host, s.name);
        // Compares the start type read now with the one recorded before. Previous 3 (manual) and
        // now 3 gives true; now 2 gives false, and the text then shows "now automatic".
        s.given_back = s.start_type_after == s.previous_start_type;
      }
    }
    return std::move(report_);
  }

 private:
  // Returns true once ctx_ reports a stop or its deadline. "stopped" is recorded only when no step
  // failed earlier, so the first failure is the one reported.
  bool Stopped() {
    if (ctx_.Check() == win::ERROR_SUCCESS) return false;
    if (!report_.failure) {
      Fail("stopped", "STOPPED", "The command was stopped (Ctrl+C or a stop signal).");
    }
    return true;
  }
  // Replaces any failure already recorded; Stopped guards against this itself, the exception path
  // in Run does not.
  void Fail(std::string step, std::string description, std::string error) {
    report_.failure = Failure{std::move(step), std::move(description), std::move(error)};
  }

  // Fills report_ step by step and returns at the first failure, leaving every later part of the
  // report empty.
  void Steps(TEstablishRemoteConnection& connection, const TConnectionOptions& options,
             bool* hive_loaded, std::string* sid) {
    const std::string& host = report_.host;
    if (Stopped()) return;

    // Connection: services, ping, the three channels.
    connection.EstablishConnection(ctx_, options);
    // The connection outcome is stored before the ping check, so a failed ping still shows the
    // channels and services.
    ConnectionOutcome& c = report_.connection.emplace();
    c.ping_asked = options.DoPing;
    c.ping_timeout_ms = options.PingTimeoutMs;
    c.ping_succeeded = connection.PingSucceeded();
    c.round_trip_ms = connection.RoundTripMs();
    c.ping_error = connection.PingErrorText();
    c.channels[0].accessible = connection.FileSystemAccessible();
    c.channels[0].error = connection.FileSystemErrorText();
    c.channels[1].accessible = connection.RegistryAccessible();
    c.channels[1].error = connection.RegistryErrorText();
    c.channels[2].accessible = connection.ServiceManagerAccessible();
    c.channels[2].error = connection.ServiceManagerErrorText();
    c.fully_connected = connection.FullyConnected();
    c.services_examined = connection.ServicesExamined();
    c.revert_services = connection.RevertServices();
    // The i-th service record is paired with the i-th of these three settings to decide whether
    // that service was asked for.
    const bool asked[3] = {options.StartRemoteRegistry, options.StartBrowser,
                           options.StartWinmgmt};
    for (size_t i = 0; i < connection.Services().size(); ++i) {
      const TRemoteServiceRecord& record = connection.Services()[i];
      ServiceOutcome s;
      s.name = record.Name;
      s.asked = asked[i];
      s.previous_start_type = record.PreviousStartType;
      s.restore_start_type = record.RestoreStartType;
      if (s.asked && c.services_examined) s.state = GetServiceState(p_, ctx_, host, s.name);
      c.services.push_back(std::move(s));
    }
    if (Stopped()) return;
    // A missing ping answer counts as a failure only when the settings asked for a ping.
    if (options.DoPing && !c.ping_succeeded) {
      return Fail("ping",
                  "FAILED TO PING REMOTE HOST WITHIN " + std::to_string(options.PingTimeoutMs) +
                      " MS",
                  c.ping_error);
    }
    bool registry_connected = true;
    bool file_system_connected = true;
    // With kEstablishRemoteConnection on, the first inaccessible channel ends the report under
    // that channel's name. The order is file system, registry, service manager. With it off, both
    // flags stay true and the later steps try the registry regardless.
    if (settings_.Flag(SettingKey::kEstablishRemoteConnection)) {
      static const char* const kDescriptions[3] = {"FAILED TO CONNECT TO FILE SYSTEM",
                                                   "FAILED TO CONNECT TO REGISTRY SYSTEM",
                                                   "FAILED TO CONNECT TO SERVICE MANAGER"};
      for (int i = 0; i < 3; ++i) {
        if (!c.channels[i].accessible) {
          return Fail(c.channels[i].name, kDescriptions[i], c.channels[i].error);
        }
      }
      registry_connected = c.channels[1].accessible;
      file_system_connected = c.channels[0].accessible;
    }

    // Folder variables of the host and of this computer.
    if (registry_connected) {
      LastErrorRecord before = LastError();
      remote::TFetchVariables fetch(p_, ctx_);
      remote::FolderVariables record;
      // The second half of the record describes this computer. The program-files setting and the
      // "C$" share name are passed through to the fetch.
      bool fetched = fetch.FetchFolderVariables(
          host, p_.Local().ComputerName(),
          settings_.Flag(SettingKey::kAlwaysUseOldProgramFilesForX64OS), "C$", &record);
      if (Stopped()) return;
      if (!fetched) {
        return Fail("folder variables", "FAILED TO FETCH WINDOWS VARIABLES",
                    ErrorTextSince(before));
      }
      report_.record = std::move(record);
    }

    // The logged-on user, loading the hive of one who is not logged on.
    if (registry_connected) {
      LastErrorRecord before = LastError();
      UserOutcome& user = report_.user.emplace();
      // PrepareUserHive writes sid and hive_loaded through the pointers. They are copied into the
      // report before the stop check, so a stopped run still shows the SID and Run can unload the
      // hive.
      bool prepared = remote::PrepareUserHive(p_, ctx_, host, true, sid, hive_loaded);
      user.sid = *sid;
      user.hive_loaded_by_command = *hive_loaded;
      if (Stopped()) return;
      if (!prepared) {
        return Fail("logged-on user", "FAILED TO READ CURRENT LOGGED IN USER SID",
                    ErrorTextSince(before));
      }
      platform::AccountInfo account;
      // If the lookup fails, name and domain stay empty and the text shows "(unknown)".
      if (p_.Accounts().LookupSid(ctx_, host, *sid, &account) == win::ERROR_SUCCESS) {
        user.name = account.name;
        user.domain = account.domain;
      }
      user.profile_name = remote::QueryRemoteUserProfileName(p_, ctx_, host);
      if (Stopped()) return;
    }

    // Windows version and bitness.
    OsOutcome& os = report_.os.emplace();
    if (registry_connected) {
      remote::OsVersion v = remote::ReadOsVersion(p_, ctx_, host);
      os.code = remote::OsCodeText(v);
      os.name = remote::OsNameText(v);
      os.is_64bit = remote::HostIs64BitByRegistry(p_, ctx_, host);
    } else if (file_system_connected) {
      os.is_64bit = remote::HostIs64BitByShare(p_, ctx_, host);
    }
    if (Stopped()) return;

    // Installed products of both sources.
    {
      LastErrorRecord before = LastError();
      remote::UninstallEntries entries;
      // The bitness found above is passed to the uninstall read. Only this read can fail the step;
      // the installer products are kept whatever ReadInstallerProducts returns.
      bool read = remote::ReadUninstallEntries(p_, ctx_, host, os.is_64bit, false, {}, &entries);
      if (Stopped()) return;
      if (!read) {
        return Fail("installed products", "FAILED TO READ INSTALLED PRODUCTS",
                    ErrorTextSince(before));
      }
      report_.uninstall_entries = std::move(entries);
      remote::InstallerProducts products;
      remote::ReadInstallerProducts(p_, ctx_, host, false, {}, &products);
      if (Stopped()) return;
      report_.installer_products = std::move(products);
    }

    // Running processes.
    try {
      TWmiProcessControl wmi(p_, host);
      wmi.SetActive(ctx_, true);
      std::vector<ProcessEntry> list;
      for (const TWmiProcess& process : wmi.Processes(ctx_)) {
        list.push_back({process.ProcessId, process.Name, process.ExecutablePath});
      }
      report_.processes = std::move(list);
    } catch (const TWmiError& e) {
      // A WMI error that comes together with a stop is reported as "stopped", not as a
      // process-listing failure. Exceptions other than TWmiError reach the catch in Run.
      if (Stopped()) return;
      return Fail("processes", "FAILED TO LIST RUNNING PROCESSES", e.what());
    }
    // Catches a stop that arrived during the last step and records it when nothing failed before.
    Stopped();
  }

  platform::IPlatform& p_;
  const TSettings& settings_;
  platform::CallContext ctx_;
  HostReport report_;
};

// --- Text ------------------------------------------------------------------------

const char* StartTypeName(uint32_t type) {
  // Maps the Windows service start type values, 0 (boot) to 4 (disabled). Any other value,
  // including an unknown marker, prints "unknown".
  switch (type) {
    case 0: return "boot";
    case 1: return "system";
    case 2: return "automatic";
    case 3: return "manual";
    case 4: return "disabled";
    default: return "unknown";
  }
}

const char* ServiceStateName(uint32_t state) {
  // Maps the Windows service state values, 1 (stopped) to 7 (paused). Other values print
  // "unknown".
  switch (state) {
    case 1: return "stopped";
    case 2: return "start pending";
    case 3: return "stop pending";
    case 4: return "running";
    case 5: return "continue pending";
    case 6: return "pause pending";
    case 7: return "paused";
    default: return "unknown";
  }
}

// The fields of one half in record order; `flag` marks the booleans.
struct HalfField {
  const char* name;
  std::string value;
  bool flag = false;
  bool on = false;
};

// One list drives both WriteHalf and HalfJson, so text and JSON show the same fields in the same
// order. Flag entries carry "yes"/"no" for the text and `on` for JSON booleans.
std::vector<HalfField> FieldsOf(const FolderVariablesHalf& h) {
  auto flag = [](const char* name, bool on) { return HalfField{name, on ? "yes" : "no", true, on}; };
  return {{"HostName", h.HostName},
          {"Domain", h.Domain},
          {"ProfileName", h.ProfileName},
          {"UserSid", h.UserSid},
          flag("Is64Bit", h.Is64Bit),
          flag("UserHiveLoaded", h.UserHiveLoaded),
          flag("UacEnabled", h.UacEnabled),
          {"OsCode", h.OsCode},
          {"OsName", h.OsName},
          {"OsCodeCopy", h.OsCodeCopy},
          {"ProductName", h.ProductName},
          {"CurrentVersion", h.CurrentVersion},
          {"CurrentBuildNumber", h.CurrentBuildNumber},
          {"CSDVersion", h.CSDVersion},
          {"OsBits", h.OsBits},
          {"MsiVersion", h.MsiVersion},
          {"InternetExplorerVersion", h.InternetExplorerVersion},
          {"CppRuntimeVersion", h.CppRuntimeVersion},
          {"InstallerUserDataSid", h.InstallerUserDataSid}};
}

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string line;
  for (std::string_view part : parts) {
    if (!line.empty()) line += " | ";
    line += part;
  }
  return line;
}

// Writes the heading with the half's HostName, then the fixed fields. It ends with each folder
// variable in index order from 0 to kFolderFieldCount-1, named by FolderFieldName.
void WriteHalf(std::string& t, const FolderVariablesHalf& h, const char* heading) {
  t += std::string(heading) + h.HostName + "\n";
  for (const HalfField& f : FieldsOf(h)) t += "  " + std::string(f.name) + ": " + f.value + "\n";
  for (int i = 0; i < remote::kFolderFieldCount; ++i) {
    t += "  " + std::string(remote::FolderFieldName(static_cast<FolderField>(i))) + ": " +
         h.Folders[static_cast<size_t>(i)] + "\n";
  }
}

// Writes one section per part present in the report. A run that failed early therefore prints only
// its first sections.
std::string TextReport(const HostReport& r) {
  std::string t;
  if (const auto& c = r.connection) {
    t += "Connection to " + r.host + "\n";
    if (!c->ping_asked) {
      t += "  ping: not asked for (AlwaysPing is off)\n";
    } else if (c->ping_succeeded) {
      t += "  ping: answered in " + std::to_string(c->round_trip_ms) + " ms\n";
    } else {
      t += "  ping: no answer within " + std::to_string(c->ping_timeout_ms) + " ms: " +
           c->ping_error + "\n";
    }
    for (const ChannelOutcome& ch : c->channels) {
      t += "  " + std::string(ch.name) + ": " +
           (ch.accessible ? std::string("accessible") : "not accessible: " + ch.error) + "\n";
    }
    t += std::string("  fully connected: ") + (c->fully_connected ? "yes" : "no") + "\n";
    if (!c->services_examined) {
      t += "  remote services: not examined (the service manager cannot be opened)\n";
    } else {
      t += std::string("  remote services: examined; start types given back at the end: ") +
           (c->revert_services ? "yes" : "no") + "\n";
      for (const ServiceOutcome& s : c->services) {
        t += "    " + s.name + ": ";
        if (!s.asked) {
          t += "not asked to start\n";
          continue;
        }
        t += ServiceStateName(s.state);
        // For example: "; previous start type manual (3)".
        if (s.previous_start_type != kUnknownStartType) {
          t += "; previous start type " + std::string(StartTypeName(s.previous_start_type)) +
               " (" + std::to_string(s.previous_start_type) + ")";
        }
        // given_back is set only by Run's closing steps, and only for services whose start type
        // was to be given back.
        if (s.given_back) {
          t += *s.given_back ? "; start type given back"
                             : "; start type NOT given back (now " +
                                   std::string(StartTypeName(s.start_type_after)) + ")";
        }
        t += "\n";
      }
    }
  }
  if (r.record) {
    WriteHalf(t, r.record->Target, "Folder variables of ");
    // The second half is written only when its HostName is non-empty.
    if (!r.record->Second.HostName.empty()) {
      WriteHalf(t, r.record->Second, "Folder variables of the second computer ");
    }
  }
  if (const auto& u = r.user) {
    t += "Logged-on user\n";
    // Shows "DOMAIN\name" when a domain is known, otherwise the bare name.
    std::string account = u->domain.empty() ? u->name : u->domain + "\\" + u->name;
    t += "  user: " + (account.empty() ? std::string("(unknown)") : account) + "\n";
    t += "  SID: " + u->sid + "\n";
    t += "  profile name: " + (u->profile_name.empty() ? std::string("(none found)") : u->profile_name) + "\n";
    t += std::string("  hive loaded by this command: ") + (u->hive_loaded_by_command ? "yes" : "no");
    if (u->hive_released) t += *u->hive_released ? " (unloaded again)" : " (could NOT be unloaded)";
    t += "\n";
  }
  if (const auto& os = r.os) {
    t += "Windows version: " +
         (os->code.empty() ? std::string("unknown") : os->code + " (" + os->name + ")") + "\n";
    t += std::string("Bitness: ") + (os->is_64bit ? "x64" : "x86") + "\n";
  }
  if (const auto& u = r.uninstall_entries) {
    t += "Installed products, uninstall entries (" + std::to_string(u->size()) +
         "): name | version | publisher | install location | uninstall string | key\n";
    for (size_t i = 0; i < u->size(); ++i) {
      t += "  " + Joined({u->DisplayNames[i], u->DisplayVersions[i], u->Publishers[i],
                          u->InstallLocations[i], u->UninstallStrings[i], u->KeyPaths[i]}) + "\n";
    }
  }
  if (const auto& m = r.installer_products) {
    t += "Installed products, Windows Installer (" + std::to_string(m->size()) +
         "): name | version | publisher | key\n";
    for (size_t i = 0; i < m->size(); ++i) {
      t += "  " + Joined({m->DisplayNames[i], m->DisplayVersions[i], m->Publishers[i],
                          m->KeyPaths[i]}) + "\n";
    }
  }
  if (const auto& ps = r.processes) {
    t += "Running processes (" + std::to_string(ps->size()) + "): id | name | path\n";
    for (const ProcessEntry& p : *ps) {
      t += "  " + Joined({std::to_string(p.id), p.name, p.path}) + "\n";
    }
  }
  return t;
}

// Dereferences r.failure, so it is called only when a failure is set.
std::string FailureLine(const HostReport& r) {
  const Failure& f = *r.failure;
  std::string line = "quorvane-cli host info: " + r.host + ": " + f.description;
  if (!f.error.empty()) line += ": " + f.error;
  return line + "\n";
}

// --- JSON ------------------------------------------------------------------------

JsonValue HalfJson(const FolderVariablesHalf& h) {
  JsonValue o = JsonValue::MakeObject();
  for (const HalfField& f : FieldsOf(h)) {
    o.Set(f.name, f.flag ? JsonValue(f.on) : JsonValue(f.value));
  }
  JsonValue folders = JsonValue::MakeObject();
  for (int i = 0; i < remote::kFolderFieldCount; ++i) {
    folders.Set(remote::FolderFieldName(static_cast<FolderField>(i)),
                h.Folders[static_cast<size_t>(i)]);
  }
  o.Set("Folders", std::move(folders));
  return o;
}

// Same content as TextReport as one object. Absent parts are left out as keys, while unknown
// single values become JSON null: state, previous start type, given back and hive unloaded.
JsonValue JsonReport(const HostReport& r) {
  JsonValue o = JsonValue::MakeObject();
  o.Set("host", r.host);
  if (const auto& c = r.connection) {
    JsonValue j = JsonValue::MakeObject();
    JsonValue ping = JsonValue::MakeObject();
    ping.Set("asked", c->ping_asked);
    ping.Set("succeeded", c->ping_succeeded);
    ping.Set("timeout_ms", c->ping_timeout_ms);
    ping.Set("round_trip_ms", c->round_trip_ms);
    ping.Set("error", c->ping_error);
    j.Set("ping", std::move(ping));
    for (const ChannelOutcome& ch : c->channels) {
      JsonValue channel = JsonValue::MakeObject();
      channel.Set("accessible", ch.accessible);
      channel.Set("error", ch.error);
      std::string key = ch.name;
      // Spaces become underscores, so "file system" gives the key "file_system" and "service
      // manager" gives "service_manager".
      for (char& k : key) k = k == ' ' ? '_' : k;
      j.Set(key, std::move(channel));
    }
    j.Set("fully_connected", c->fully_connected);
    j.Set("services_examined", c->services_examined);
    j.Set("revert_services", c->revert_services);
    JsonValue services = JsonValue::MakeArray();
    for (const ServiceOutcome& s : c->services) {
      JsonValue sj = JsonValue::MakeObject();
      sj.Set("name", s.name);
      sj.Set("asked", s.asked);
      // Null unless the state was actually queried, which Steps does only for a service that was
      // asked for, with the services examined.
      sj.Set("state", s.asked && c->services_examined ? JsonValue(ServiceStateName(s.state))
                                                      : JsonValue());
      sj.Set("previous_start_type", s.previous_start_type == kUnknownStartType
                                        ? JsonValue()
                                        : JsonValue(s.previous_start_type));
      sj.Set("restore_start_type", s.restore_start_type);
      sj.Set("start_type_given_back", s.given_back ? JsonValue(*s.given_back) : JsonValue());
      services.Append(std::move(sj));
    }
    j.Set("services", std::move(services));
    o.Set("connection", std::move(j));
  }
  if (r.record) {
    JsonValue j = JsonValue::MakeObject();
    j.Set("target", HalfJson(r.record->Target));
    if (!r.record->Second.HostName.empty()) j.Set("second", HalfJson(r.record->Second));
    o.Set("folder_variables", std::move(j));
  }
  if (const auto& u = r.user) {
    JsonValue j = JsonValue::MakeObject();
    j.Set("name", u->name);
    j.Set("domain", u->domain);
    j.Set("sid", u->sid);
    j.Set("profile_name", u->profile_name);
    j.Set("hive_loaded_by_command", u->hive_loaded_by_command);
    j.Set("hive_unloaded", u->hive_released ? JsonValue(*u->hive_released) : JsonValue());
    o.Set("user", std::move(j));
  }
  if (const auto& os = r.os) {
    JsonValue j = JsonValue::MakeObject();
    j.Set("code", os->code);
    j.Set("name", os->name);
    j.Set("bits", os->is_64bit ? "x64" : "x86");
    o.Set("os", std::move(j));
  }
  // installed_products appears when either list was read; each list inside appears only when it
  // was read.
  if (r.uninstall_entries || r.installer_products) {
    JsonValue j = JsonValue::MakeObject();
    if (const auto& u = r.uninstall_entries) {
      JsonValue list = JsonValue::MakeArray();
      for (size_t i = 0; i < u->size(); ++i) {
        JsonValue e = JsonValue::MakeObject();
        e.Set("display_name", u->DisplayNames[i]);
        e.Set("display_version", u->DisplayVersions[i]);
        e.Set("publisher", u->Publishers[i]);
        e.Set("install_location", u->InstallLocations[i]);
        e.Set("uninstall_string", u->UninstallStrings[i]);
        e.Set("key_path", u->KeyPaths[i]);
        list.Append(std::move(e));
      }
      j.Set("uninstall_entries", std::move(list));
    }
    if (const auto& m = r.installer_products) {
      JsonValue list = JsonValue::MakeArray();
      for (size_t i = 0; i < m->size(); ++i) {
        JsonValue e = JsonValue::MakeObject();
        e.Set("display_name", m->DisplayNames[i]);
        e.Set("display_version", m->DisplayVersions[i]);
        e.Set("publisher", m->Publishers[i]);
        e.Set("key_path", m->KeyPaths[i]);
        list.Append(std::move(e));
      }
      j.Set("installer_products", std::move(list));
    }
    o.Set("installed_products", std::move(j));
  }
  if (const auto& ps = r.processes) {
    JsonValue list = JsonValue::MakeArray();
    for (const ProcessEntry& p : *ps) {
      JsonValue e = JsonValue::MakeObject();
      e.Set("id", p.id);
      e.Set("name", p.name);
      e.Set("path", p.path);
      list.Append(std::move(e));
    }
    o.Set("processes", std::move(list));
  }
  if (const auto& f = r.failure) {
    JsonValue j = JsonValue::MakeObject();
    j.Set("step", f->step);
    j.Set("description", f->description);
    j.Set("error", f->error);
    o.Set("failure", std::move(j));
  }
  return o;
}

// --- Command ---------------------------------------------------------------------

struct InfoOptions {
  // Every positional word is collected, so a second HOST can be named in the error message rather
  // than rejected by the parser.
  std::vector<std::string> words;
  bool json = false;
};

void DefineInfoOptions(CLI::App& app, InfoOptions& o) {
  AddArguments(app, &o.words, "HOST");
  AddJsonOption(app, &o.json)->description("one JSON object with the same content");
}

std::string HostHelp() {
  InfoOptions o;
  auto app = NewCommandParser("host info");
  DefineInfoOptions(*app, o);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

int UsageError(Io& io, std::string_view who, const std::string& message) {
  io.err << "quorvane-cli " << who << ": " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help host' for the options.\n";
  return kExitUsage;
}

int Info(const std::vector<std::string>& args, Io& io) {
  InfoOptions o;
  auto app = NewCommandParser("host info");
  DefineInfoOptions(*app, o);
  // args[0] is "info", so parsing starts after it.
  if (auto error = ParseOptions(*app, {args.begin() + 1, args.end()})) return UsageError(io, "host info", *error);
  if (o.words.empty()) return UsageError(io, "host info", "expected HOST");
  if (o.words.size() > 1)
    return UsageError(io, "host info", "expected one HOST, got '" + o.words[0] + "' and '" + o.words[1] + "'");
  // The host names of every command: "\\PC01" names the same computer as "PC01".
  std::vector<std::string> hosts;
  if (Status s = AddHostArgument(o.words[0], &hosts); !s) return UsageError(io, "host info", s.message());
  // AddHostArgument may turn one word into no host or into several, so the count is checked again.
  if (hosts.size() != 1) return UsageError(io, "host info", "expected one HOST, got '" + o.words[0] + "'");
  const std::string name = hosts[0];
  const bool json = o.json;

  std::string error;
  platform::IPlatform* p = io.platform(&error);
  if (!p) {
    io.err << "quorvane-cli host info: " << error << "\n";
    return kExitFailed;
  }
  const ProgramFolders& folders = io.program_folders();
  // A fresh TSettings is created from the default storage path and loaded here from the default
  // store.
  TSettings settings(folders.DefaultStoragePath());
  {
    std::unique_ptr<ISettingsStore> store = CreateDefaultSettingsStore(folders);
    WarningListener listener(io.err);
    settings.Load(*store, listener);  // problems are shown; the defaults fill in
  }

  // io.stop is passed in as the run's stop token, so Ctrl+C reaches the remote calls of the steps.
  HostReport report = HostInfoRun(*p, settings, std::string(name), io.stop).Run();
  // The report is printed even when a step failed. The failure line then follows on stderr and the
  // exit code is 1.
  if (json) {
    io.out << WriteJson(JsonReport(report));
  } else {
    io.out << EscapeForTerminal(TextReport(report), true);
  }
  if (report.failure) {
    io.err << EscapeForTerminal(FailureLine(report), true);
    return kExitFailed;
  }
  return kExitOk;
}

int RunHost(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return UsageError(io, "host", "expected 'info'");
  // args[0] selects the action and "info" is the only one; the whole args, action word included,
  // is passed on.
  if (args[0] == "info") return Info(args, io);
  return UsageError(io, "host", "unknown action '" + args[0] + "'");
}

}  // namespace

// As for the discover command, extern gives this const object external linkage.
extern const Command kHostCommand;
const Command kHostCommand = {
    "host",
    "show what a task learns about a host (info)",
    {},
    &RunHost,
    &HostHelp,
};

}  // namespace quorvane::cli
