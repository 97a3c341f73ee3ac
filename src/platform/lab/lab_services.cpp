// Service control manager of lab hosts. As on Windows, the manager reads the
// Services key once (at its "boot", the first use in a run) and keeps its own
// database; state changes go through pending states over a few queries.
#include <algorithm>

#include "platform/lab/lab_internal.h"

namespace quorvane::platform::lab {

namespace {

// Builds SYSTEM\ControlSetNNN\Services for the host's current control set, so 2 gives
// ControlSet002. Naming the set directly lets Find work without ApplyRegistryAliases.
std::vector<std::string> ServicesPath(const LabHost& host) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ControlSet%03d", host.current_control_set);
  return {"SYSTEM", buf, "Services"};
}

// Gives nullptr when the host has no registry loaded or the service has no key.
RegNode* ServiceKey(LabHost& host, std::string_view name) {
  if (!host.registry) return nullptr;
  std::vector<std::string> path = ServicesPath(host);
  path.emplace_back(name);
  return host.registry->Find(RegRoot::kLocalMachine, path);
}

// True when either driver bit is set, whatever other bits come with it.
bool IsDriver(uint32_t service_type) {
  return (service_type & (win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER)) != 0;
}

// Uses the fallback both when the value is absent and when AsDword yields nothing for it.
uint32_t DwordOr(RegNode* node, std::string_view name, uint32_t fallback) {
  RegValue* v = node->FindValue(name);
  if (!v) return fallback;
  auto d = v->AsDword();
  return d ? *d : fallback;
}

// Gives an empty string for an absent value or one from which AsString yields nothing.
std::string StringOr(RegNode* node, std::string_view name) {
  RegValue* v = node->FindValue(name);
  if (!v) return "";
  auto s = v->AsString();
  return s ? *s : "";
}

ServiceRuntime* FindService(LabHost& host, std::string_view name) {
  for (auto& s : host.services) {
    if (NamesEqual(s.name, name)) return &s;
  }
  return nullptr;
}

// Removes a service marked for deletion once it is stopped and unused.
void TryFinalize(LabHost& host, const std::string& name) {
  ServiceRuntime* s = FindService(host, name);
  if (!s || !s->marked_for_delete || s->state != win::SERVICE_STOPPED || s->open_handles > 0) return;
  if (host.registry) {
    std::vector<std::string> path = ServicesPath(host);
    RegNode* services = host.registry->Find(RegRoot::kLocalMachine, path);
    if (services && services->FindChild(name)) {
      services->RemoveChild(name);
      services->last_write = NowFileTime();
      host.registry->BumpGeneration();
      // MarkDirty takes a top-level key, so SYSTEM is looked up to reach the file that owns it.
      host.registry->MarkDirty(host.registry->Find(RegRoot::kLocalMachine, {"SYSTEM"}));
    }
  }
  // The name is copied into deleted_services before the erase, which destroys the entry `s` points
  // to.
  host.deleted_services.push_back(s->name);
  host.services.erase(std::remove_if(host.services.begin(), host.services.end(),
                                     [&](const ServiceRuntime& r) { return NamesEqual(r.name, name); }),
                      host.services.end());
  host.runtime_dirty = true;
}

// Each status query moves a pending service one step, and a service stuck in that direction never
// moves. Example: with pending_left 3, the first two queries report checkpoints 1 and 2, and the
// third reaches 0 and reports the final state with checkpoint 0. A stop that completes here may
// delete the service.
void Advance(LabHost& host, ServiceRuntime& s) {
  const bool starting = s.state == win::SERVICE_START_PENDING;
  const bool stopping = s.state == win::SERVICE_STOP_PENDING;
  if (!starting && !stopping) return;
  if ((starting && s.stuck == "start") || (stopping && s.stuck == "stop")) return;
  if (s.pending_left > 0) {
    --s.pending_left;
    ++s.checkpoint;
  }
  if (s.pending_left <= 0) {
    s.state = starting ? win::SERVICE_RUNNING : win::SERVICE_STOPPED;
    s.checkpoint = 0;
    host.runtime_dirty = true;
    if (stopping) TryFinalize(host, s.name);
  }
}

// Only a running service accepts a control, and only stop. The host's wait hint is reported only
// while a state is pending.
ServiceStatus StatusOf(const LabHost& host, const ServiceRuntime& s) {
  ServiceStatus st;
  st.service_type = s.config.service_type;
  st.current_state = s.state;
  st.controls_accepted = s.state == win::SERVICE_RUNNING ? win::SERVICE_ACCEPT_STOP : 0;
  st.checkpoint = s.checkpoint;
  const bool pending = s.state == win::SERVICE_START_PENDING || s.state == win::SERVICE_STOP_PENDING;
  st.wait_hint_ms = pending ? host.service_wait_hint_ms : 0;
  return st;
}

// With service_pending_queries 0 and no stuck direction, the service reaches `final_state` at
// once. Otherwise it stays in `pending` for at least one query, so a stuck service still shows a
// pending state when 0 is configured. listed makes host.json record the state.
void BeginTransition(LabHost& host, ServiceRuntime& s, uint32_t pending, uint32_t final_state) {
  s.listed = true;
  host.runtime_dirty = true;
  if (host.service_pending_queries == 0 && s.stuck.empty()) {
    s.state = final_state;
    s.checkpoint = 0;
    return;
  }
  s.state = pending;
  s.checkpoint = 0;
  s.pending_left = static_cast<int>(std::max<uint32_t>(1, host.service_pending_queries));
}

// Handle to one service by name. It counts in open_handles, so a service marked for deletion stays
// until its last handle closes. Every call looks the service up again instead of keeping a
// pointer. The constructor runs while Open or Create holds the host lock.
class LabService : public ServiceHandle {
 public:
  LabService(std::shared_ptr<LabState> state, std::shared_ptr<LabHost> host, std::string name,
             uint32_t access)
      : state_(std::move(state)), host_(std::move(host)), name_(std::move(name)), access_(access) {
    if (ServiceRuntime* s = FindService(*host_, name_)) ++s->open_handles;
    state_->AddHandle(*host_);
  }

  // No Enter precedes destruction, so the destructor takes the host lock itself. This handle may
  // be the last one keeping a marked service alive. The state handle is released after the lock
  // scope ends.
  ~LabService() override {
    {
      std::lock_guard<std::mutex> lock(host_->mu);
      if (ServiceRuntime* s = FindService(*host_, name_)) {
        --s->open_handles;
        TryFinalize(*host_, name_);
      }
    }
    state_->ReleaseHandle(host_);
  }

  Error QueryStatus(Ctx ctx, ServiceStatus* status) override {
    std::unique_lock<std::mutex> lock;
    ServiceRuntime* s = nullptr;
    Error e = Enter(ctx, &lock, win::SERVICE_QUERY_STATUS, &s);
    if (e != win::ERROR_SUCCESS) return e;
    // The query is what moves a pending state forward. Advance may erase the service through
    // TryFinalize, so the pointer from Enter is not reused afterwards.
    Advance(*host_, *s);
    s = FindService(*host_, name_);
    if (!s) {
      // Deleted by the stop that just completed; the handle still answers.
      ServiceStatus gone;
      gone.current_state = win::SERVICE_STOPPED;
      *status = gone;
      return win::ERROR_SUCCESS;
    }
    *status = StatusOf(*host_, *s);
    return win::ERROR_SUCCESS;
  }

  // Reports the database copy, which was read at boot and is updated by this manager, not the
  // registry's current values.
  Error QueryConfig(Ctx ctx, ServiceConfig* config) override {
    std::unique_lock<std::mutex> lock;
    ServiceRuntime* s = nullptr;
    Error e = Enter(ctx, &lock, win::SERVICE_QUERY_CONFIG, &s);
    if (e != win::ERROR_SUCCESS) return e;
    *config = s->config;
    return win::ERROR_SUCCESS;
  }

  // Because of the order of the checks, a service marked for deletion refuses even
  // SERVICE_NO_CHANGE. Start types below SERVICE_AUTO_START are accepted only for drivers. The new
  // value goes to the database and, when the key exists, to its Start value, and the hive owning
  // SYSTEM is marked for writing.
  Error ChangeStartType(Ctx ctx, uint32_t start_type) override {
    std::unique_lock<std::mutex> lock;
    ServiceRuntime* s = nullptr;
    Error e = Enter(ctx, &lock, win::SERVICE_CHANGE_CONFIG, &s);
    if (e != win::ERROR_SUCCESS) return e;
    if (s->marked_for_delete) return win::ERROR_SERVICE_MARKED_FOR_DELETE;
    if (start_type == win::SERVICE_NO_CHANGE) return win::ERROR_SUCCESS;
    if (start_type > win::SERVICE_DISABLED) return win::ERROR_INVALID_PARAMETER;
    if (start_type < win::SERVICE_AUTO_START && !IsDriver(s->config.service_type)) {
      return win::ERROR_INVALID_PARAMETER;
    }
    s->config.start_type = start_type;
    if (host_->registry) {
      std::vector<std::string> path = ServicesPath(*host_);
      path.push_back(s->name);
      if (RegNode* node = host_->registry->Find(RegRoot::kLocalMachine, path)) {
        node->SetValue("Start", RegValue::Dword(start_type));
        node->last_write = NowFileTime();
        host_->registry->MarkDirty(host_->registry->Find(RegRoot::kLocalMachine, {"SYSTEM"}));
      }
    }
    return win::ERROR_SUCCESS;
  }

  Error Start(Ctx ctx) override {
    std::unique_lock<std::mutex> lock;
    ServiceRuntime* s = nullptr;
    Error e = Enter(ctx, &lock, win::SERVICE_START, &s);
    if (e != win::ERROR_SUCCESS) return e;
    if (s->marked_for_delete) return win::ERROR_SERVICE_MARKED_FOR_DELETE;
    if (s->config.start_type == win::SERVICE_DISABLED) return win::ERROR_SERVICE_DISABLED;
    // Any state other than stopped, pending ones included, counts as already running.
    if (s->state != win::SERVICE_STOPPED) return win::ERROR_SERVICE_ALREADY_RUNNING;
    BeginTransition(*host_, *s, win::SERVICE_START_PENDING, win::SERVICE_RUNNING);
    return win::ERROR_SUCCESS;
  }

  // The right checked depends on the control: stop needs SERVICE_STOP, interrogate needs
  // SERVICE_INTERROGATE, and every other control needs SERVICE_PAUSE_CONTINUE. So a pause from a
  // handle without that right fails with access denied before it is refused as an invalid control.
  Error Control(Ctx ctx, uint32_t control, ServiceStatus* status) override {
    const uint32_t right = control == win::SERVICE_CONTROL_STOP ? win::SERVICE_STOP
                           : control == win::SERVICE_CONTROL_INTERROGATE
                               ? win::SERVICE_INTERROGATE
                               : win::SERVICE_PAUSE_CONTINUE;
    std::unique_lock<std::mutex> lock;
    ServiceRuntime* s = nullptr;
    Error e = Enter(ctx, &lock, right, &s);
    if (e != win::ERROR_SUCCESS) return e;
    if (control == win::SERVICE_CONTROL_INTERROGATE) {
      if (s->state == win::SERVICE_STOPPED) return win::ERROR_SERVICE_NOT_ACTIVE;
      if (status) *status = StatusOf(*host_, *s);
      return win::ERROR_SUCCESS;
    }
    if (control != win::SERVICE_CONTROL_STOP) return win::ERROR_INVALID_SERVICE_CONTROL;
    if (s->state == win::SERVICE_STOPPED) return win::ERROR_SERVICE_NOT_ACTIVE;
    // A stop can begin only from running or paused.
    if (s->state != win::SERVICE_RUNNING && s->state != win::SERVICE_PAUSED) {
      return win::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    BeginTransition(*host_, *s, win::SERVICE_STOP_PENDING, win::SERVICE_STOPPED);
    // The status is taken before TryFinalize, which can erase `s` when the stop completed at once
    // and the service was marked for deletion.
    if (status) *status = StatusOf(*host_, *s);
    if (s->state == win::SERVICE_STOPPED) TryFinalize(*host_, name_);
    return win::ERROR_SUCCESS;
  }

  // Only marks the service. TryFinalize removes it once it is stopped and no handle, this one
  // included, is open. A second mark is refused.
  Error Delete(Ctx ctx) override {
    std::unique_lock<std::mutex> lock;
    ServiceRuntime* s = nullptr;
    Error e = Enter(ctx, &lock, win::DELETE, &s);
    if (e != win::ERROR_SUCCESS) return e;
    if (s->marked_for_delete) return win::ERROR_SERVICE_MARKED_FOR_DELETE;
    s->marked_for_delete = true;
    return win::ERROR_SUCCESS;
  }

  // The manager keeps the description in the service's key, as Windows does.
  Error ChangeDescription(Ctx ctx, std::string_view description) override {
    std::unique_lock<std::mutex> lock;
    ServiceRuntime* s = nullptr;
    Error e = Enter(ctx, &lock, win::SERVICE_CHANGE_CONFIG, &s);
    if (e != win::ERROR_SUCCESS) return e;
    if (s->marked_for_delete) return win::ERROR_SERVICE_MARKED_FOR_DELETE;
    RegNode* node = ServiceKey(*host_, s->name);
    if (!node) return win::ERROR_FILE_NOT_FOUND;
    // An empty description removes the value instead of storing an empty string.
    if (description.empty()) {
      node->RemoveValue("Description");
    } else {
      node->SetValue("Description", RegValue::String(description));
    }
    node->last_write = NowFileTime();
    host_->registry->MarkDirty(host_->registry->Find(RegRoot::kLocalMachine, {"SYSTEM"}));
    return win::ERROR_SUCCESS;
  }

 private:
  // Locks the host through state_->Enter, then checks the rights mapped when the handle was made,
  // then finds the service. A service that has already been deleted gives ERROR_INVALID_HANDLE. On
  // failure, a lock that was taken is released with the caller's unique_lock.
  Error Enter(Ctx ctx, std::unique_lock<std::mutex>* lock, uint32_t right, ServiceRuntime** s) {
    Error e = state_->Enter(*host_, ctx, Channel::kScm, lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    if ((access_ & right) != right) return win::ERROR_ACCESS_DENIED;
    *s = FindService(*host_, name_);
    if (!*s) return win::ERROR_INVALID_HANDLE;
    return win::ERROR_SUCCESS;
  }

  std::shared_ptr<LabState> state_;
  std::shared_ptr<LabHost> host_;
  std::string name_;
  uint32_t access_;
};

// Keeps the requested bits and adds the service rights each generic bit stands for. Example:
// GENERIC_READ | SERVICE_START also gets SERVICE_QUERY_CONFIG and SERVICE_QUERY_STATUS.
uint32_t ServiceRights(uint32_t access) {
  uint32_t rights = access;
  if (access & (win::GENERIC_ALL | win::MAXIMUM_ALLOWED)) rights |= win::SERVICE_ALL_ACCESS;
  if (access & win::GENERIC_READ) rights |= win::SERVICE_QUERY_CONFIG | win::SERVICE_QUERY_STATUS;
  if (access & win::GENERIC_EXECUTE) rights |= win::SERVICE_START | win::SERVICE_STOP;
  if (access & win::GENERIC_WRITE) rights |= win::SERVICE_CHANGE_CONFIG;
  return rights;
}

// What CreateService refuses before it writes anything.
Error CheckNewService(const ServiceConfig& c) {
  const uint32_t kinds = win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER |
                         win::SERVICE_WIN32_OWN_PROCESS | win::SERVICE_WIN32_SHARE_PROCESS;
  // The interactive flag is set aside. What remains must be a non-empty mix of the four kinds, and
  // a driver kind may not be combined with a Win32 kind.
  const uint32_t kind = c.service_type & ~win::SERVICE_INTERACTIVE_PROCESS;
  if (kind == 0 || (kind & ~kinds) != 0) return win::ERROR_INVALID_PARAMETER;
  if (IsDriver(kind) && (kind & ~(win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER))) {
    return win::ERROR_INVALID_PARAMETER;
  }
  if (c.start_type > win::SERVICE_DISABLED) return win::ERROR_INVALID_PARAMETER;
  if (c.start_type < win::SERVICE_AUTO_START && !IsDriver(kind)) return win::ERROR_INVALID_PARAMETER;
  if (c.error_control > win::SERVICE_ERROR_CRITICAL) return win::ERROR_INVALID_PARAMETER;
  if (c.binary_path.empty()) return win::ERROR_INVALID_PARAMETER;
  if (c.display_name.size() > 256) return win::ERROR_INVALID_NAME;
  return win::ERROR_SUCCESS;
}

// Manager handle for one host. It shares ownership of the host and is registered with the lab
// state for as long as it lives.
class LabServiceManager : public ServiceManager {
 public:
  LabServiceManager(std::shared_ptr<LabState> state, std::shared_ptr<LabHost> host,
                    uint32_t access)
      : state_(std::move(state)), host_(std::move(host)), access_(access) {
    state_->AddHandle(*host_);
  }
  ~LabServiceManager() override { state_->ReleaseHandle(host_); }

  Error Open(Ctx ctx, std::string_view name, uint32_t access, ServiceHandlePtr* out) override {
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kScm, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    // Names that are empty, longer than 256 characters or contain a slash or backslash are refused
    // before the lookup.
    if (name.empty() || name.size() > 256 || name.find_first_of("\\/") != std::string_view::npos) {
      return win::ERROR_INVALID_NAME;
    }
    ServiceRuntime* s = FindService(*host_, name);
    if (!s) return win::ERROR_SERVICE_DOES_NOT_EXIST;
    // The handle keeps the service's stored name rather than the caller's spelling, so its later
    // lookups match whatever case was asked for.
    auto made = std::make_unique<LabService>(state_, host_, s->name, ServiceRights(access));
    // The caller's previous handle may close in the assignment: unlock first.
    lock.unlock();
    *out = std::move(made);
    return win::ERROR_SUCCESS;
  }

  // The manager writes the service's key (as Windows does) and adds it to its
  // database stopped; host.json records that state, so that the next boot of
  // the lab host does not start an automatic service nobody started.
  Error Create(Ctx ctx, std::string_view name, const ServiceConfig& config, uint32_t access,
               ServiceHandlePtr* out) override {
    // Checks run in this order: manager right, name, configuration, existing service, display
    // name, Services key. Nothing is written until all of them have passed.
    std::unique_lock<std::mutex> lock;
    Error e = state_->Enter(*host_, ctx, Channel::kScm, &lock, true);
    if (e != win::ERROR_SUCCESS) return e;
    // Any of GENERIC_ALL, MAXIMUM_ALLOWED or GENERIC_WRITE on the manager grants every manager
    // right. Otherwise the raw access must include SC_MANAGER_CREATE_SERVICE.
    const uint32_t manager_rights =
        access_ & (win::GENERIC_ALL | win::MAXIMUM_ALLOWED | win::GENERIC_WRITE)
            ? win::SC_MANAGER_ALL_ACCESS
            : access_;
    if (!(manager_rights & win::SC_MANAGER_CREATE_SERVICE)) return win::ERROR_ACCESS_DENIED;
    if (name.empty() || name.size() > 256 || name.find_first_of("\\/") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      return win::ERROR_INVALID_NAME;
    }
    e = CheckNewService(config);
    if (e != win::ERROR_SUCCESS) return e;
    // A service still in the database but marked for deletion gets its own error until its last
    // handle closes.
    if (ServiceRuntime* old = FindService(*host_, name)) {
      return old->marked_for_delete ? win::ERROR_SERVICE_MARKED_FOR_DELETE
                                    : win::ERROR_SERVICE_EXISTS;
    }
    // An empty display name defaults to the service name. The result must differ from every other
    // service's display name and service name.
    const std::string display = config.display_name.empty() ? std::string(name) : config.display_name;
    for (const auto& other : host_->services) {
      if (NamesEqual(other.config.display_name, display) || NamesEqual(other.name, display)) {
        return win::ERROR_DUPLICATE_SERVICE_NAME;
      }
    }
    std::vector<std::string> path = ServicesPath(*host_);
    RegNode* services = host_->registry->Find(RegRoot::kLocalMachine, path);
    if (!services) return win::ERROR_FILE_NOT_FOUND;
    // A key under Services that the database does not hold, such as one without a Type value, also
    // blocks the name.
    if (services->FindChild(name)) return win::ERROR_SERVICE_EXISTS;
    const FileTime now = NowFileTime();
    RegNode* node = services->AddChild(name, now);
    services->last_write = now;
    ServiceRuntime s;
    s.name = std::string(name);
    s.config = config;
    s.config.display_name = display;
    s.config.service_type = config.service_type;
    // Non-driver services without an account run as LocalSystem, and that default is also stored
    // in the key as ObjectName.
    if (s.config.start_name.empty() && !IsDriver(config.service_type)) s.config.start_name = "LocalSystem";
    // These are the same values ReadServices reads back, so a later boot from the saved hive sees
    // the same configuration.
    node->SetValue("Type", RegValue::Dword(s.config.service_type));
    node->SetValue("Start", RegValue::Dword(s.config.start_type));
    node->SetValue("ErrorControl", RegValue::Dword(s.config.error_control));
    node->SetValue("ImagePath", RegValue::String(s.config.binary_path, win::REG_EXPAND_SZ));
    node->SetValue("DisplayName", RegValue::String(s.config.display_name));
    if (!s.config.start_name.empty()) node->SetValue("ObjectName", RegValue::String(s.config.start_name));
    if (!s.config.load_order_group.empty()) {
      node->SetValue("Group", RegValue::String(s.config.load_order_group));
    }
    if (!s.config.dependencies.empty()) {
      node->SetValue("DependOnService", RegValue::MultiString(s.config.dependencies));
    }
    host_->registry->MarkDirty(host_->registry->Find(RegRoot::kLocalMachine, {"SYSTEM"}));
    s.state = win::SERVICE_STOPPED;
    s.listed = true;
    host_->services.push_back(std::move(s));
    host_->runtime_dirty = true;
    auto made = std::make_unique<LabService>(state_, host_, std::string(name), ServiceRights(access));
    // The caller's previous handle may close in the assignment: unlock first.
    lock.unlock();
    *out = std::move(made);
    return win::ERROR_SUCCESS;
  }

 private:
  std::shared_ptr<LabState> state_;
  std::shared_ptr<LabHost> host_;
  uint32_t access_;
};

}  // namespace

namespace {

// The service manager's database as it reads it at boot: the Services key of
// the current control set, with run-time states from host.json.
std::vector<ServiceRuntime> ReadServices(const LabHost& host) {
  // Each subkey with a Type value becomes one entry, in the key's sorted order. Start types up to
  // SERVICE_AUTO_START boot running and others stopped, unless host.json lists the service. In
  // that case its state and stuck fields override; an unknown state keeps the default, and an
  // unknown stuck value is cleared.
  std::vector<ServiceRuntime> out;
  const JsonValue* listed = host.config.Find("services");
  RegNode* services = host.registry->Find(RegRoot::kLocalMachine, ServicesPath(host));
  if (!services) return out;
  for (const auto& child : services->children) {
    RegNode* node = child.get();
    if (!node->FindValue("Type")) continue;  // not a service (e.g. performance data)
    ServiceRuntime s;
    s.name = node->name;
    s.config.service_type = DwordOr(node, "Type", win::SERVICE_WIN32_OWN_PROCESS);
    s.config.start_type = DwordOr(node, "Start", win::SERVICE_DEMAND_START);
    s.config.error_control = DwordOr(node, "ErrorControl", win::SERVICE_ERROR_NORMAL);
    s.config.binary_path = StringOr(node, "ImagePath");
    s.config.display_name = StringOr(node, "DisplayName");
    s.config.start_name = StringOr(node, "ObjectName");
    s.config.load_order_group = StringOr(node, "Group");
    if (RegValue* dep = node->FindValue("DependOnService")) {
      if (auto lines = dep->AsMultiString()) s.config.dependencies = *lines;
    }
    s.state = s.config.start_type <= win::SERVICE_AUTO_START ? win::SERVICE_RUNNING
                                                             : win::SERVICE_STOPPED;
    const JsonValue* entry = nullptr;
    if (listed) {
      // The whole object is scanned without stopping, so among names that differ only in case the
      // last one wins.
      for (const auto& [name, value] : listed->as_object()) {
        if (NamesEqual(name, s.name)) entry = &value;
      }
    }
    if (entry) {
      s.listed = true;
      std::string st = entry->GetString("state");
      if (st == "running") s.state = win::SERVICE_RUNNING;
      else if (st == "stopped") s.state = win::SERVICE_STOPPED;
      else if (st == "paused") s.state = win::SERVICE_PAUSED;
      s.stuck = entry->GetString("stuck");
      if (!s.stuck.empty() && s.stuck != "start" && s.stuck != "stop") s.stuck.clear();
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Compares every field ReadServices sets as well as every run-time field.
bool SameService(const ServiceRuntime& a, const ServiceRuntime& b) {
  const ServiceConfig& x = a.config;
  const ServiceConfig& y = b.config;
  return a.name == b.name && a.state == b.state && a.checkpoint == b.checkpoint &&
         a.pending_left == b.pending_left && a.stuck == b.stuck &&
         a.marked_for_delete == b.marked_for_delete && a.open_handles == b.open_handles &&
         a.listed == b.listed && x.service_type == y.service_type &&
         x.start_type == y.start_type && x.error_control == y.error_control &&
         x.binary_path == y.binary_path && x.load_order_group == y.load_order_group &&
         x.start_name == y.start_name && x.display_name == y.display_name &&
         x.dependencies == y.dependencies;
}

}  // namespace

// True when re-reading the Services key now would give exactly the database in memory: the same
// services in the same order with the same states, and none deleted. A host without a registry
// gives false.
bool ServicesAsLoaded(const LabHost& host) {
  if (!host.registry || !host.deleted_services.empty()) return false;
  std::vector<ServiceRuntime> fresh = ReadServices(host);
  return std::equal(fresh.begin(), fresh.end(), host.services.begin(), host.services.end(),
                    SameService);
}

// Boots the manager once per host: the registry is loaded first, then the database is read from
// it. Later calls return at once even if the Services key has changed since.
Error LabState::EnsureServices(LabHost& host) {
  if (host.scm_loaded) return win::ERROR_SUCCESS;
  Error e = EnsureRegistry(host);
  if (e != win::ERROR_SUCCESS) return e;
  host.scm_loaded = true;
  host.services = ReadServices(host);
  return win::ERROR_SUCCESS;
}

bool LabState::RemoteRegistryRunning(LabHost& host) {
  if (EnsureServices(host) != win::ERROR_SUCCESS) return false;
  ServiceRuntime* s = FindService(host, "RemoteRegistry");
  // A lab without the service is reachable; one with it follows its state.
  return !s || s->state == win::SERVICE_RUNNING || s->state == win::SERVICE_STOP_PENDING;
}

// Leading backslashes are stripped, so \\HOST and HOST name the same host. An empty name or the
// lab's local name means the local host, which requires local admin. A missing host gives access
// denied locally and RPC_S_SERVER_UNAVAILABLE remotely. The first open on a host boots its
// manager.
Error LabPlatform::OpenManager(Ctx ctx, std::string_view machine, uint32_t access,
                               ServiceManagerPtr* out) {
  std::string name(machine);
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  const bool local = name.empty() || NamesEqual(name, state_->local_name);
  if (local && !state_->local_admin) return win::ERROR_ACCESS_DENIED;
  std::shared_ptr<LabHost> host = state_->FindHost(local ? state_->local_host : name);
  if (!host) return local ? win::ERROR_ACCESS_DENIED : win::RPC_S_SERVER_UNAVAILABLE;
  std::unique_lock<std::mutex> lock;
  Error e = state_->Enter(*host, ctx, Channel::kScm, &lock, local);
  if (e != win::ERROR_SUCCESS) return e;
  e = state_->EnsureServices(*host);
  if (e != win::ERROR_SUCCESS) return e;
  auto made = std::make_unique<LabServiceManager>(state_, host, access);
  // The caller's previous handle may close in the assignment: unlock first.
  lock.unlock();
  *out = std::move(made);
  return win::ERROR_SUCCESS;
}

}  // namespace quorvane::platform::lab
