#pragma once
// Helpers of the Windows platform: UTF-8 <-> UTF-16 text, the local
// computer's names, and calls that a stop or deadline may abandon.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quorvane::platform::windows {

std::wstring Wide(std::string_view utf8);
std::string Narrow(const wchar_t* text, size_t length);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text);  // zero-terminated; null gives ""

// True when `machine` ("\\NAME", "NAME", "name.dns.domain", "localhost",
// ".", a loopback address, or empty) is this computer. Such names
// are served by the local calls: no remote channel is opened to oneself.
bool IsLocalMachine(std::string_view machine);
// "NAME" without the leading backslashes.
std::string_view BareMachine(std::string_view machine);

// Runs `call` on another thread (kept for later calls; a new one when none
// is free) and waits for it until the call context's stop request
// (ERROR_CANCELLED) or deadline (ERROR_TIMEOUT).
// An abandoned call keeps running to its end in the background, so `call`
// must own everything it touches (capture shared state by value) and write
// its results there; the caller reads them only after ERROR_SUCCESS came
// back through this function. For calls into other computers, which Windows
// may hold for a long time and cannot cancel. What `call` throws is rethrown
// here, unless the call was already abandoned.
Error RunAbandonable(Ctx ctx, std::function<Error()> call);

// Runs `call` inline (a local call that returns promptly) or through
// RunAbandonable (a call that may wait on the network).
Error RunCall(Ctx ctx, bool remote, std::function<Error()> call);

// Enables a privilege of the process token (SeBackupPrivilege, ...); false
// when the token does not hold it.
bool EnablePrivilege(const wchar_t* name);

// Win32 error of an HRESULT (its code for FACILITY_WIN32, a close one for
// the common COM and WMI failures).
Error ErrorOfHresult(long hr);

// True when the program runs under Wine (ntdll exports wine_get_version).
bool RunningUnderWine();

}  // namespace quorvane::platform::windows
