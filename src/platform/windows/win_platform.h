#pragma once
// The platform over the Win32 API: the administrator's own computer and the
// computers of the network it reaches with the administrator's credentials.
#include <memory>

#include "platform/platform.h"

namespace quorvane::platform::windows {

// Handles it gives out may outlive it: each keeps what it needs.
std::unique_ptr<IPlatform> CreateWindowsPlatform();

}  // namespace quorvane::platform::windows
