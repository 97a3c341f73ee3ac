#pragma once
// The parts of the Windows platform, one class per interface.
#include <memory>

#include "platform/platform.h"

namespace quorvane::platform::windows {

std::unique_ptr<IRegistry> CreateRegistry();
std::unique_ptr<IAccounts> CreateAccounts();
std::unique_ptr<IFileSystem> CreateFileSystem();
std::unique_ptr<IServices> CreateServices();
std::unique_ptr<IWmi> CreateWmi();
std::unique_ptr<INetwork> CreateNetwork();
std::unique_ptr<ILocalComputer> CreateLocalComputer();

}  // namespace quorvane::platform::windows
