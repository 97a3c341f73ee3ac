// WMI of lab hosts ("root\cimv2"): the classes the program queries, built
// from host.json and the host's registry.
#include <algorithm>

#include "support/text.h"
#include "platform/lab/lab_internal.h"
#include "platform/lab/wql.h"

namespace quorvane::platform::lab {

namespace {

// Reads a string value below HKEY_LOCAL_MACHINE; a missing registry, key or value, or a value
// AsString cannot read, gives "".
std::string RegString(LabHost& host, const std::vector<std::string>& key, std::string_view name) {
  if (!host.registry) return "";
  RegNode* node = host.registry->Find(RegRoot::kLocalMachine, key);
  if (!node) return "";
  RegValue* v = node->FindValue(name);
  if (!v) return "";
  auto s = v->AsString();
  return s ? *s : "";
}

// JSON strings, booleans and numbers map to WMI values, numbers through as_int; null, arrays and
// objects become an empty property.
WmiValue FromJson(const JsonValue& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_bool()) return v.as_bool();
  if (v.is_number()) return v.as_int();
  return std::monostate{};
}

// Each member of the override object replaces every property with a case-insensitively equal name,
// or is appended when none matches.
void Override(WmiObject* object, const JsonValue* overrides) {
  if (!overrides) return;
  for (const auto& [name, value] : overrides->as_object()) {
    bool found = false;
    for (auto& p : object->properties) {
      if (NamesEqual(p.first, name)) {
        p.second = FromJson(value);
        found = true;
      }
    }
    if (!found) object->properties.emplace_back(name, FromJson(value));
  }
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Builds every instance of one class for the host; an unknown class gives an empty list, and the
// WHERE filter is applied by the caller.
std::vector<WmiObject> ClassObjects(LabState& state, LabHost& host, const std::string& cls) {
  std::vector<WmiObject> out;
  const std::string up_host = UpcaseName(host.name);
  // E.g. host pc1 gives "\\PC1\root\cimv2:", the prefix of the object paths in association
  // properties.
  const std::string prefix = "\\\\" + up_host + "\\root\\cimv2:";
  if (NamesEqual(cls, "Win32_Process")) {
    for (const LabProcess& p : host.processes) {
      WmiObject o;
      o.class_name = "Win32_Process";
      WmiValue path = p.path.empty() ? WmiValue{} : WmiValue{p.path};
      // Without a "command_line" in the process source, the command line is the quoted executable
      // path, and null when the path is empty.
      std::string cmd = p.source.GetString("command_line", p.path.empty() ? "" : "\"" + p.path + "\"");
      // HandleCount, Priority and ThreadCount are fixed; parent_pid defaults to 4 and session_id
      // to 0.
      o.properties = {{"Caption", p.name},
                      {"CommandLine", cmd.empty() ? WmiValue{} : WmiValue{cmd}},
                      {"CreationDate", WmiValue{}},
                      {"Description", p.name},
                      {"ExecutablePath", path},
                      {"Handle", std::to_string(p.pid)},
                      {"HandleCount", int64_t{100}},
                      {"Name", p.name},
                      {"ParentProcessId", p.source.GetInt("parent_pid", 4)},
                      {"Priority", int64_t{8}},
                      {"ProcessId", int64_t{p.pid}},
                      {"SessionId", p.source.GetInt("session_id", 0)},
                      {"ThreadCount", int64_t{4}}};
      out.push_back(std::move(o));
    }
  } else if (NamesEqual(cls, "Win32_OperatingSystem")) {
    // The registry is loaded on demand before RegString reads from it.
    state.EnsureRegistry(host);
    const std::vector<std::string> nt = {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion"};
    std::string product = RegString(host, nt, "ProductName");
    std::string version = RegString(host, nt, "CurrentVersion");
    std::string build = RegString(host, nt, "CurrentBuildNumber");
    std::string csd = RegString(host, nt, "CSDVersion");
    // XP and 2003 already say "Microsoft Windows ..." in ProductName.
    std::string caption = product.empty() ? std::string("Microsoft Windows") : product;
    // E.g. ProductName "Windows 7 Professional" becomes "Microsoft Windows 7 Professional"; an
    // empty ProductName gives "Microsoft Windows".
    if (!product.empty() && !StartsWithNoCase(product, "Microsoft ")) caption = "Microsoft " + product;
    WmiObject o;
    o.class_name = "Win32_OperatingSystem";
    // Version joins CurrentVersion and build, e.g. "6.1" and "7601" give "6.1.7601"; it is empty
    // when CurrentVersion is missing.
    o.properties = {{"BuildNumber", build},
                    {"Caption", caption},
                    {"CSDVersion", csd.empty() ? WmiValue{} : WmiValue{csd}},
                    {"CSName", up_host},
                    {"OSArchitecture", host.is64 ? "64-bit" : "32-bit"},
                    {"Version", version.empty() ? std::string() : version + "." + build}};
    Override(&o, host.config.Find("wmi_operating_system"));
    out.push_back(std::move(o));
  } else if (NamesEqual(cls, "Win32_Processor")) {
    const JsonValue* list = host.config.Find("processors");
    // Each entry of "processors" is one instance numbered CPU0, CPU1 and so on; the entry's
    // members are applied afterwards and may replace DeviceID.
    if (list && list->is_array() && !list->as_array().empty()) {
      int n = 0;
      for (const JsonValue& p : list->as_array()) {
        WmiObject o;
        o.class_name = "Win32_Processor";
        o.properties = {{"DeviceID", "CPU" + std::to_string(n++)}};
        Override(&o, &p);
        out.push_back(std::move(o));
      }
    } else {
      // Without a usable "processors" list the host has a single processor with fixed values; only
      // AddressWidth and Description follow is64.
      WmiObject o;
      o.class_name = "Win32_Processor";
      o.properties = {{"AddressWidth", int64_t{host.is64 ? 64 : 32}},
                      {"Description", std::string(host.is64 ? "Intel64" : "x86") +
                                          " Family 6 Model 42 Stepping 7"},
                      {"DeviceID", "CPU0"},
                      {"Manufacturer", "GenuineIntel"},
                      {"Name", "Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz"},
                      {"ProcessorId", "BFEBFBFF000206A7"}};
      out.push_back(std::move(o));
    }
  } else if (NamesEqual(cls, "Win32_LogonSession")) {
    // Three built-in sessions come first, 999 with type 0 and 997 and 996 with type 5; each
    // logged-on user adds a session of type 2 under its logon_id.
    for (auto [id, type] : {std::pair{"999", 0}, std::pair{"997", 5}, std::pair{"996", 5}}) {
      out.push_back({"Win32_LogonSession", {{"LogonId", std::string(id)}, {"LogonType", int64_t{type}}}});
    }
    for (const LabUser& u : host.users) {
      if (!u.logged_on) continue;
      out.push_back({"Win32_LogonSession",
                     {{"LogonId", std::to_string(u.logon_id)}, {"LogonType", int64_t{2}}}});
    }
  } else if (NamesEqual(cls, "Win32_LoggedOnUser")) {
    // Links an account to one of the sessions listed for Win32_LogonSession through matching
    // LogonId values.
    auto pair = [&](const std::string& domain, const std::string& name, const std::string& id) {
      return WmiObject{"Win32_LoggedOnUser",
                       {{"Antecedent", prefix + "Win32_Account.Domain=" + Quoted(domain) +
                                           ",Name=" + Quoted(name)},
                        {"Dependent", prefix + "Win32_LogonSession.LogonId=" + Quoted(id)}}};
    };
    out.push_back(pair("NT AUTHORITY", "SYSTEM", "999"));
    out.push_back(pair("NT AUTHORITY", "LOCAL SERVICE", "997"));
    out.push_back(pair("NT AUTHORITY", "NETWORK SERVICE", "996"));
    for (const LabUser& u : host.users) {
      if (u.logged_on) out.push_back(pair(u.domain, u.name, std::to_string(u.logon_id)));
    }
  } else if (NamesEqual(cls, "Win32_GroupUser")) {
    auto member = [&](const std::string& domain, const std::string& name) {
      return WmiObject{"Win32_GroupUser",
                       {{"GroupComponent", prefix + "Win32_Group.Domain=" + Quoted(up_host) +
                                               ",Name=\"Administrators\""},
                        {"PartComponent", prefix + "Win32_UserAccount.Domain=" + Quoted(domain) +
                                              ",Name=" + Quoted(name)}}};
    };
    // The built-in Administrator of the host is always a member of the host's Administrators
    // group, followed by every user flagged admin.
    out.push_back(member(up_host, "Administrator"));
    for (const LabUser& u : host.users) {
      if (u.admin) out.push_back(member(u.domain, u.name));
    }
  } else if (NamesEqual(cls, "Win32_ComputerSystem")) {
    std::string user;
    for (const LabUser& u : host.users) {
      // Only the first logged-on user in host.users is reported; with none logged on UserName is
      // null.
      if (u.logged_on && user.empty()) user = u.domain + "\\" + u.name;
    }
    out.push_back({"Win32_ComputerSystem",
                   {{"Domain", host.domain},
                    {"Name", up_host},
                    {"SystemType", host.is64 ? "x64-based PC" : "X86-based PC"},
                    {"UserName", user.empty() ? WmiValue{} : WmiValue{user}}}});
  }
  return out;
}

// Holds the same class names that ClassObjects builds, so a new class must be added in both
// places.
bool KnownClass(const std::string& cls) {
  for (const char* c : {"Win32_Process", "Win32_OperatingSystem", "Win32_Processor",
                        "Win32_LogonSession", "Win32_LoggedOnUser", "Win32_GroupUser",
                        "Win32_ComputerSystem"}) {
    if (NamesEqual(cls, c)) return true;
  }
  return false;
}

class LabWmi : public WmiConnection {
 public:
  // Registers the connection with the shared state for this host, and the destructor releases it,
  // so every LabWmi counts as an open handle.
  LabWmi(std::shared_ptr<LabState> state, std::shared_ptr<LabHost> host)
      : state_(std::move(state)), host_(std::move(host)) {
    state_->AddHandle(*host_);
  }
  ~LabWmi() override { state_->ReleaseHandle(host_); }

  Error ExecQuery(Ctx ctx, std::string_view wql, std::vector<WmiObject>* rows) override {
    WqlQuery query;
    std::string error;
    // Query problems are reported before the host is entered, so an invalid or unknown query fails
    // even for a host that refuses connections.
    if (!ParseWql(wql, &query, &error)) return win::ERROR_INVALID_PARAMETER;
    if (!KnownClass(query.class_name)) return win::ERROR_NOT_FOUND;
    std::unique_lock<std::mutex> lock;
    // `lock` stays held until return, so the rows are built from a host state no other call
    // changes meanwhile.
    Error e = state_->Enter(*host_, ctx, Channel::kWmi, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    // Rows are cleared only once the call is going to succeed; on any error the caller's vector is
    // left as it was.
    rows->clear();
    for (const WmiObject& o : ClassObjects(*state_, *host_, query.class_name)) {
      if (query.Matches(o)) rows->push_back(query.Project(o));
    }
    return win::ERROR_SUCCESS;
  }

  // `reason` is ignored. The process's configured terminate_result is passed back, and the call
  // succeeds even when that result is nonzero and the process keeps running.
  Error TerminateProcess(Ctx ctx, uint32_t process_id, uint32_t reason,
                         uint32_t* return_value) override {
    (void)reason;
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kWmi, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    auto& procs = host_->processes;
    auto it = std::find_if(procs.begin(), procs.end(),
                           [&](const LabProcess& p) { return p.pid == process_id; });
    if (it == procs.end()) return win::ERROR_NOT_FOUND;
    *return_value = it->terminate_result;
    // Only a zero result removes the process and marks the host's runtime state as changed.
    if (it->terminate_result == 0) {
      procs.erase(it);  // its files are free from now on
      host_->runtime_dirty = true;
    }
    return win::ERROR_SUCCESS;
  }

 private:
  std::shared_ptr<LabState> state_;
  std::shared_ptr<LabHost> host_;
};

}  // namespace

// Accepts root\cimv2 with or without a leading \\.\, compared by NamesEqual; any other namespace
// is refused as an invalid parameter.
Error LabPlatform::Connect(Ctx ctx, std::string_view machine, std::string_view wmi_namespace,
                           WmiConnectionPtr* out) {
  std::string ns(wmi_namespace);
  if (ns.rfind("\\\\.\\", 0) == 0) ns = ns.substr(4);
  if (!NamesEqual(ns, "root\\cimv2")) return win::ERROR_INVALID_PARAMETER;
  std::string name(machine);
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  // An empty name, "." or the lab's local name all mean the local host; the flag is also passed to
  // Enter.
  const bool local = name.empty() || NamesEqual(name, state_->local_name) || name == ".";
  auto host = state_->FindHost(local ? state_->local_host : name);
  // An unknown host fails the same way as an unreachable server.
  if (!host) return win::RPC_S_SERVER_UNAVAILABLE;
  std::unique_lock<std::mutex> lock;
  Error e = state_->Enter(*host, ctx, Channel::kWmi, &lock, local);
  if (e != win::ERROR_SUCCESS) return e;
  // The constructor registers the handle while the host lock is still held.
  auto made = std::make_unique<LabWmi>(state_, host);
  // The caller's previous handle may close in the assignment: unlock first.
  lock.unlock();
  *out = std::move(made);
  return win::ERROR_SUCCESS;
}

}  // namespace quorvane::platform::lab
