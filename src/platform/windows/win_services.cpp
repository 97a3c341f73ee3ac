// Service control manager of this or another computer. Even the local one
// answers from another process and may hold a call (a locked database, a
// busy manager), so every call is abandonable.
#include <vector>

#include "platform/windows/win_internal.h"
#include "platform/windows/win_util.h"

namespace quorvane::platform::windows {
namespace {

// Must run right after the failing Win32 call on the same thread. That is why each lambda calls it
// itself instead of reading the code afterwards.
Error LastError() { return static_cast<Error>(GetLastError()); }

// Shared between a handle object and any call still running with it, so the handle is closed once,
// when the last of them lets go.
struct ScHolder {
  SC_HANDLE handle = nullptr;
  ~ScHolder() {
    if (handle) CloseServiceHandle(handle);
  }
};
using Holder = std::shared_ptr<ScHolder>;

// Copies the Win32 status field by field into the platform's own type.
void ToStatus(const SERVICE_STATUS& s, ServiceStatus* out) {
  out->service_type = s.dwServiceType;
  out->current_state = s.dwCurrentState;
  out->controls_accepted = s.dwControlsAccepted;
  out->win32_exit_code = s.dwWin32ExitCode;
  out->service_specific_exit_code = s.dwServiceSpecificExitCode;
  out->checkpoint = s.dwCheckPoint;
  out->wait_hint_ms = s.dwWaitHint;
}

class WinServiceHandle final : public ServiceHandle {
 public:
  WinServiceHandle(Holder service, bool remote) : service_(std::move(service)), remote_(remote) {}

  Error QueryStatus(Ctx ctx, ServiceStatus* status) override {
    // The status lives on the heap, shared with the call, so an abandoned call still writes into
    // live memory.
    auto result = std::make_shared<SERVICE_STATUS>();
    Error e = RunAbandonable(ctx, [s = service_, result] {
      return QueryServiceStatus(s->handle, result.get()) ? win::ERROR_SUCCESS : LastError();
    });
    if (e == win::ERROR_SUCCESS) ToStatus(*result, status);
    return e;
  }

  Error QueryConfig(Ctx ctx, ServiceConfig* config) override {
    auto buffer = std::make_shared<std::vector<uint8_t>>();
    Error e = RunAbandonable(ctx, [s = service_, buffer] {
      DWORD needed = 0;
      for (int attempt = 0; attempt < 4; ++attempt) {
        // The first try uses just the fixed structure. A failure with ERROR_INSUFFICIENT_BUFFER
        // sets needed to the full size, strings included, for the next try.
        buffer->assign(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGW)), 0);
        if (QueryServiceConfigW(s->handle, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer->data()),
                                static_cast<DWORD>(buffer->size()), &needed)) {
          return win::ERROR_SUCCESS;
        }
        if (GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) return LastError();
      }
      // Four tries that were all too small end here.
      return win::ERROR_INSUFFICIENT_BUFFER;
    });
    if (e != win::ERROR_SUCCESS) return e;
    // The string pointers in the structure point into the same buffer, which the shared pointer
    // keeps alive while they are read.
    const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer->data());
    config->service_type = c->dwServiceType;
    config->start_type = c->dwStartType;
    config->error_control = c->dwErrorControl;
    config->binary_path = Narrow(c->lpBinaryPathName);
    config->load_order_group = Narrow(c->lpLoadOrderGroup);
    config->start_name = Narrow(c->lpServiceStartName);
    config->display_name = Narrow(c->lpDisplayName);
    config->dependencies.clear();
    // Walks the double-NUL list: each step skips a name and its terminator and stops at the empty
    // one, so A, NUL, B, NUL, NUL gives A and B. A null list gives no dependencies.
    for (const wchar_t* d = c->lpDependencies; d && *d; d += wcslen(d) + 1) {
      config->dependencies.push_back(Narrow(d));
    }
    return e;
  }

  Error ChangeStartType(Ctx ctx, uint32_t start_type) override {
    return RunAbandonable(ctx, [s = service_, start_type] {
      // SERVICE_NO_CHANGE and null pointers leave every setting but the start type as it is.
      return ChangeServiceConfigW(s->handle, win::SERVICE_NO_CHANGE, start_type, win::SERVICE_NO_CHANGE,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                 ? win::ERROR_SUCCESS
                 : LastError();
    });
  }

  Error Start(Ctx ctx) override {
    return RunAbandonable(ctx, [s = service_] {
      return StartServiceW(s->handle, 0, nullptr) ? win::ERROR_SUCCESS : LastError();
    });
  }

  Error Control(Ctx ctx, uint32_t control, ServiceStatus* status) override {
    auto result = std::make_shared<SERVICE_STATUS>();
    Error e = RunAbandonable(ctx, [s = service_, result, control] {
      return ControlService(s->handle, control, result.get()) ? win::ERROR_SUCCESS : LastError();
    });
    // status is optional, and a failed control leaves it untouched.
    if (e == win::ERROR_SUCCESS && status) ToStatus(*result, status);
    return e;
  }

  Error Delete(Ctx ctx) override {
    return RunAbandonable(ctx, [s = service_] {
      return DeleteService(s->handle) ? win::ERROR_SUCCESS : LastError();
    });
  }

  Error ChangeDescription(Ctx ctx, std::string_view description) override {
    // mutable because the description field takes a non-const pointer into the captured string.
    return RunAbandonable(ctx, [s = service_, text = Wide(description)]() mutable {
      SERVICE_DESCRIPTIONW info{};
      info.lpDescription = text.data();
      return ChangeServiceConfig2W(s->handle, SERVICE_CONFIG_DESCRIPTION, &info)
                 ? win::ERROR_SUCCESS
                 : LastError();
    });
  }

 private:
  Holder service_;
  bool remote_;
};

class WinServiceManager final : public ServiceManager {
 public:
  WinServiceManager(Holder manager, bool remote) : manager_(std::move(manager)), remote_(remote) {}

  Error Open(Ctx ctx, std::string_view name, uint32_t access, ServiceHandlePtr* out) override {
    // Service names are at most 256 characters and may not contain either slash; an embedded NUL
    // would cut the name short.
    if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      return win::ERROR_INVALID_NAME;
    }
    auto service = std::make_shared<ScHolder>();
    Error e = RunAbandonable(ctx, [m = manager_, service, wname = Wide(name), access] {
      service->handle = OpenServiceW(m->handle, wname.c_str(), access);
      return service->handle ? win::ERROR_SUCCESS : LastError();
    });
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<WinServiceHandle>(service, remote_);
    return e;
  }

  Error Create(Ctx ctx, std::string_view name, const ServiceConfig& config, uint32_t access,
               ServiceHandlePtr* out) override {
    if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
      return win::ERROR_INVALID_NAME;
    }
    // Dependencies as one double-zero-terminated list.
    std::wstring depends;
    for (const std::string& d : config.dependencies) {
      // An empty name would end the list early, so it is skipped.
      if (d.empty()) continue;
      depends += Wide(d);
      depends.push_back(L'\0');
    }
    // Adds the closing NUL after the last terminator. Tcpip gives Tcpip, NUL, NUL, 7 characters;
    // with no names the list is a single NUL of size 1, and no list is passed.
    depends.push_back(L'\0');
    struct Args {
      std::wstring name, display, binary, group, account, depends;
      uint32_t type, start, error, access;
      bool has_group, has_account, has_depends;
    };
    // All strings are copied into one shared block the call owns, so they outlive an abandoned
    // call; an empty display name falls back to the service name.
    auto args = std::make_shared<Args>(Args{Wide(name),
                                            Wide(config.display_name.empty() ? name : config.display_name),
                                            Wide(config.binary_path),
                                            Wide(config.load_order_group),
                                            Wide(config.start_name),
                                            depends,
                                            config.service_type,
                                            config.start_type,
                                            config.error_control,
                                            access,
                                            !config.load_order_group.empty(),
                                            !config.start_name.empty(),
                                            depends.size() > 1});
    auto service = std::make_shared<ScHolder>();
    // An empty group or account passes null, so the service gets the default group or account.
    Error e = RunAbandonable(ctx, [m = manager_, service, args] {
      // Never a password: an account that needs one is the caller's to refuse.
      service->handle = CreateServiceW(
          m->handle, args->name.c_str(), args->display.c_str(), args->access, args->type,
          args->start, args->error, args->binary.c_str(),
          args->has_group ? args->group.c_str() : nullptr, nullptr,
          args->has_depends ? args->depends.c_str() : nullptr,
          args->has_account ? args->account.c_str() : nullptr, nullptr);
      return service->handle ? win::ERROR_SUCCESS : LastError();
    });
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<WinServiceHandle>(service, remote_);
    return e;
  }

 private:
  Holder manager_;
  bool remote_;
};

class WinServices final : public IServices {
 public:
  Error OpenManager(Ctx ctx, std::string_view machine, uint32_t access,
                    ServiceManagerPtr* out) override {
    // A local manager is opened with a null machine name; another computer's name gets the
    // two-backslash prefix.
    const bool remote = !IsLocalMachine(machine);
    const std::wstring name = remote ? L"\\\\" + Wide(BareMachine(machine)) : std::wstring();
    auto manager = std::make_shared<ScHolder>();
    Error e = RunAbandonable(ctx, [manager, name, access] {
      // A null database name opens the active services database.
      manager->handle = OpenSCManagerW(name.empty() ? nullptr : name.c_str(), nullptr, access);
      return manager->handle ? win::ERROR_SUCCESS : LastError();
    });
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<WinServiceManager>(manager, remote);
    return e;
  }
};

}  // namespace

std::unique_ptr<IServices> CreateServices() { return std::make_unique<WinServices>(); }

}  // namespace quorvane::platform::windows
