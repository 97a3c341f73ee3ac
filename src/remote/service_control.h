#pragma once
// Service primitives on a host's service control manager: state, start type,
// start and wait, stop and wait. Every call opens the manager with
// SC_MANAGER_ALL_ACCESS, opens the service with just the rights it needs and
// closes both again; nothing is kept between calls, so any thread may call
// them. No call throws: failures give 0 (state), 10 (start type) or false.
//
// The host is passed to the service manager as given ("PC01", "\\PC01" or
// empty for the local computer).
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace quorvane {

// The state when it cannot be read.
inline constexpr uint32_t kUnknownServiceState = 0;
// The start type when it cannot be read.
inline constexpr uint32_t kUnknownStartType = 10;

// How long StartServiceAndWait / StopServiceAndWait wait at most for the
// service to reach the state asked for. A service whose start or stop hangs in
// a pending state without moving its checkpoint would otherwise hold the
// worker for ever; 30 seconds is also how long the service manager itself
// gives a service to report that it runs.
inline constexpr std::chrono::milliseconds kServiceWaitLimit{30000};
// Bounds of one sleep between two status queries. The service's wait hint is
// used within these: a zero hint must not turn the wait into a stream of
// calls to the host, and a huge one must not outlast a stop request by much.
inline constexpr std::chrono::milliseconds kServicePollMin{50};
inline constexpr std::chrono::milliseconds kServicePollMax{10000};

// QueryServiceStatus: the current state (1 stopped ... 7 paused), or 0.
uint32_t GetServiceState(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service);
// GetServiceState = 4 (running).
bool IsServiceRunning(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                      std::string_view service);

// QueryServiceConfig: the start type (0 boot ... 4 disabled), or 10.
uint32_t GetServiceStartType(platform::IPlatform& platform, platform::Ctx ctx,
                             std::string_view host, std::string_view service);

// ChangeServiceConfig with only the start type changed. False when the
// manager or the service cannot be opened or the change is refused.
bool SetServiceStartType(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service, uint32_t start_type);
bool SetServiceAutomatic(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service);
bool SetServiceManual(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                      std::string_view service);
bool SetServiceDisabled(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                        std::string_view service);

// Sends the start request and waits while the service is pending and its
// checkpoint does not go back, sleeping for the service's wait hint between
// two queries. True when the last state seen is running. A refused request
// (already running, disabled, ...) skips the wait and gives false. The whole
// call ends after `limit`, or at once when ctx is cancelled, with false.
bool StartServiceAndWait(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                         std::string_view service,
                         std::chrono::milliseconds limit = kServiceWaitLimit);
// The same with SERVICE_CONTROL_STOP; true when the last state seen is
// stopped. A stop refused because the service is not running gives true; any
// other refusal gives false.
bool StopServiceAndWait(platform::IPlatform& platform, platform::Ctx ctx, std::string_view host,
                        std::string_view service,
                        std::chrono::milliseconds limit = kServiceWaitLimit);

}  // namespace quorvane
