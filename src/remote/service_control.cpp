/*
 * Implements the service queries and changes declared in service_control.h on top of the
 * platform's service manager interface. Each public call goes through OpenService, which fills a
 * manager and a service handle held by the caller's local pointers, then issues one query or
 * control. Start and stop first wrap the caller's context with BoundedContext, so every open,
 * pause and query shares one deadline. They then hand the accepted request to WaitWhilePending,
 * which polls until the target state, a failed query, a checkpoint going back, a stop request or
 * that deadline.
 */
#include "remote/service_control.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

namespace quorvane {

namespace {

using platform::CallContext;
using platform::ServiceHandlePtr;
using platform::ServiceManagerPtr;
using platform::ServiceStatus;
using Clock = std::chrono::steady_clock;

// Opens the manager with full access and the service with `access`.
bool OpenService(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                 std::string_view service, uint32_t access, ServiceManagerPtr* manager,
                 ServiceHandlePtr* handle) {
  // The manager goes back through `manager` so it lives in the caller's pointer, which each caller
  // declares before the service handle, so it is destroyed after it; when the manager cannot be
  // opened the service is never tried.
  if (platform.Services().OpenManager(ctx, host, win::SC_MANAGER_ALL_ACCESS, manager) !=
      win::ERROR_SUCCESS) {
    return false;
  }
  return (*manager)->Open(ctx, service, access, handle) == win::ERROR_SUCCESS;
}

// The caller's context with the wait limit as an additional deadline.
CallContext BoundedContext(platform::Ctx ctx, std::chrono::milliseconds limit) {
  // The earlier deadline wins: with a limit of 30000 ms and a caller deadline 5 s away, the
  // bounded context ends in 5 s; with no caller deadline it ends 30 s from now. The caller's stop
  // request is carried over unchanged.
  Clock::time_point until = Clock::now() + limit;
  if (ctx.deadline && *ctx.deadline < until) until = *ctx.deadline;
  return CallContext(ctx.stop, until);
}

// Sleeps for `duration`, ending early on a stop request or the deadline.
// False when the wait should not go on.
bool PauseBetweenQueries(const CallContext& ctx, std::chrono::milliseconds duration) {
  // Only ERROR_SUCCESS from Wait lets the polling go on; any other result ends it.
  return ctx.Wait(static_cast<uint32_t>(duration.count())) == win::ERROR_SUCCESS;
}

// The waiting loop shared by start and stop, after the request was accepted.
// `last_state` is the state known before the first query. Returns the last
// state seen.
uint32_t WaitWhilePending(platform::ServiceHandle& service, const CallContext& ctx, uint32_t target,
                          uint32_t last_state) {
  ServiceStatus status;
  // When even the first query fails, the state the caller passed in is returned: stopped for a
  // start, or the state the stop control reported.
  if (service.QueryStatus(ctx, &status) != win::ERROR_SUCCESS) return last_state;
  last_state = status.current_state;
  while (last_state != target) {
    const uint32_t checkpoint = status.checkpoint;
    // The wait hint is clamped into the poll bounds: a hint of 0 sleeps 50 ms, 2000 ms sleeps 2000
    // ms, 25000 ms sleeps 10000 ms.
    auto pause = std::clamp(std::chrono::milliseconds(status.wait_hint_ms), kServicePollMin,
                            kServicePollMax);
    if (!PauseBetweenQueries(ctx, pause)) break;
    if (service.QueryStatus(ctx, &status) != win::ERROR_SUCCESS) break;
    last_state = status.current_state;
    // A checkpoint that goes back ends the wait, but one that stays the same does not, so a
    // service stuck pending is left only when the bounded deadline makes the pause fail.
    if (status.checkpoint < checkpoint) break;
  }
  return last_state;
}

}  // namespace

uint32_t GetServiceState(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service) {
  ServiceManagerPtr manager;
  ServiceHandlePtr handle;
  if (!OpenService(platform, ctx, host, service, win::SERVICE_QUERY_STATUS, &manager, &handle)) {
    // A missing service, a missing manager and a refused open all give 0 alike.
    return kUnknownServiceState;
  }
  ServiceStatus status;
  if (handle->QueryStatus(ctx, &status) != win::ERROR_SUCCESS) return kUnknownServiceState;
  return status.current_state;
}

bool IsServiceRunning(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                      std::string_view service) {
  return GetServiceState(platform, ctx, host, service) == win::SERVICE_RUNNING;
}

uint32_t GetServiceStartType(platform::IPlatform& platform, platform::Ctx ctx,
                             std::string_view host, std::string_view service) {
  ServiceManagerPtr manager;
  ServiceHandlePtr handle;
  if (!OpenService(platform, ctx, host, service, win::SERVICE_QUERY_CONFIG, &manager, &handle)) {
    return kUnknownStartType;
  }
  platform::ServiceConfig config;
  if (handle->QueryConfig(ctx, &config) != win::ERROR_SUCCESS) return kUnknownStartType;
  return config.start_type;
}

bool SetServiceStartType(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service, uint32_t start_type) {
  constexpr uint32_t kAccess = win::SERVICE_PAUSE_CONTINUE | win::SERVICE_STOP |
                               win::SERVICE_START | win::SERVICE_QUERY_STATUS |
                               win::SERVICE_CHANGE_CONFIG;
  ServiceManagerPtr manager;
  ServiceHandlePtr handle;
  if (!OpenService(platform, ctx, host, service, kAccess, &manager, &handle)) return false;
  return handle->ChangeStartType(ctx, start_type) == win::ERROR_SUCCESS;
}

bool SetServiceAutomatic(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service) {
  return SetServiceStartType(platform, ctx, host, service, win::SERVICE_AUTO_START);
}

bool SetServiceManual(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                      std::string_view service) {
  return SetServiceStartType(platform, ctx, host, service, win::SERVICE_DEMAND_START);
}

bool SetServiceDisabled(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                        std::string_view service) {
  return SetServiceStartType(platform, ctx, host, service, win::SERVICE_DISABLED);
}

bool StartServiceAndWait(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service, std::chrono::milliseconds limit) {
  const CallContext bounded = BoundedContext(ctx, limit);
  ServiceManagerPtr manager;
  ServiceHandlePtr handle;
  if (!OpenService(platform, bounded, host, service,
                   win::SERVICE_START | win::SERVICE_QUERY_STATUS, &manager, &handle)) {
    return false;
  }
  // Opening and starting already use the bounded context, so a host that is slow to answer uses up
  // the same limit as the wait.
  if (handle->Start(bounded) != win::ERROR_SUCCESS) return false;
  return WaitWhilePending(*handle, bounded, win::SERVICE_RUNNING, win::SERVICE_STOPPED) ==
         win::SERVICE_RUNNING;
}

bool StopServiceAndWait(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                        std::string_view service, std::chrono::milliseconds limit) {
  const CallContext bounded = BoundedContext(ctx, limit);
  ServiceManagerPtr manager;
  ServiceHandlePtr handle;
  if (!OpenService(platform, bounded, host, service,
                   win::SERVICE_STOP | win::SERVICE_QUERY_STATUS, &manager, &handle)) {
    return false;
  }
  // A refused stop counts as stopped only when the service is not running
  // at all; any other refusal leaves it running.
  ServiceStatus status;
  // Preset to stopped: when Control leaves `status` untouched and the first status query then
  // fails, this preset is the state returned, which counts as success.
  status.current_state = win::SERVICE_STOPPED;
  const win::Error sent = handle->Control(bounded, win::SERVICE_CONTROL_STOP, &status);
  if (sent == win::ERROR_SERVICE_NOT_ACTIVE) return true;
  if (sent != win::ERROR_SUCCESS) return false;
  return WaitWhilePending(*handle, bounded, win::SERVICE_STOPPED, status.current_state) ==
         win::SERVICE_STOPPED;
}

}  // namespace quorvane
