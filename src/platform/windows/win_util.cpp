#include "platform/windows/win_util.h"

// After platform.h, which brings <windows.h> in first.
#include <wbemcli.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>



namespace quorvane::platform::windows {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

std::string Narrow(const wchar_t* text) { return text ? Narrow(text, wcslen(text)) : std::string(); }

std::string_view BareMachine(std::string_view machine) {
  while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
  return machine;
}

namespace {

std::string ComputerNameEx(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  GetComputerNameExW(format, nullptr, &size);
  if (size == 0) return {};
  std::wstring buffer(size, L'\0');
  if (!GetComputerNameExW(format, buffer.data(), &size)) return {};
  buffer.resize(size);
  return Narrow(buffer);
}

}  // namespace

bool IsLocalMachine(std::string_view machine) {
  std::string_view bare = BareMachine(machine);
  if (bare.empty() || bare == "." || bare == "127.0.0.1" || bare == "::1") return true;
  // Asked for every path of a walk: the names are read once (a rename
  // takes a restart on Windows anyway).
  static const std::vector<std::string> own = [] {
    std::vector<std::string> names{"LOCALHOST"};
    for (COMPUTER_NAME_FORMAT f : {ComputerNameNetBIOS, ComputerNameDnsHostname,
                                   ComputerNameDnsFullyQualified}) {
      const std::string name = ComputerNameEx(f);
      if (!name.empty()) names.push_back(UpcaseName(name));
    }
    return names;
  }();
  const std::string upper = UpcaseName(bare);
  for (const std::string& name : own) {
    if (name == upper) return true;
  }
  return false;
}

namespace {

// What a caller and the thread running its call share.
struct CallState {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  bool done = false;
  Error result = win::ERROR_SUCCESS;
  // What the call threw, rethrown on the caller's thread.
  std::exception_ptr thrown;
};

// Threads for abandonable calls, kept for the next call instead of one new
// thread per call (a walk of another computer's registry makes one call per
// key and value). A call never waits for a free thread: with none idle, a
// new one starts. Threads idle for 30 s end. An abandoned call only keeps
// its thread busy until it returns. Never destroyed: its threads may still
// run at exit.
class CallThreads {
 public:
  static CallThreads& Instance() {
    static CallThreads* threads = new CallThreads;
    return *threads;
  }

  // False when no thread could be started.
  bool Submit(std::function<Error()> call, std::shared_ptr<CallState> state) {
    std::unique_lock lock(mutex_);
    queue_.push_back({std::move(call), std::move(state)});
    if (idle_ >= queue_.size()) {
      work_cv_.notify_one();
      return true;
    }
    try {
      std::thread([this] { Work(); }).detach();
    } catch (const std::system_error&) {
      queue_.pop_back();
      return false;
    }
    return true;
  }

 private:
  struct Task {
    std::function<Error()> call;
    std::shared_ptr<CallState> state;
  };

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool got = work_cv_.wait_for(lock, std::chrono::seconds(30),
                                         [this] { return !queue_.empty(); });
      --idle_;
      if (!got) return;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Error result = win::ERROR_SUCCESS;
      std::exception_ptr thrown;
      try {
        result = task.call();
      } catch (...) {
        // Kept: this thread's entry; the error goes to the caller's thread.
        thrown = std::current_exception();
      }
      task.call = nullptr;  // what the call owns goes now, not when the waiter does
      {
        std::lock_guard done(task.state->mutex);
        task.state->result = result;
        task.state->thrown = std::move(thrown);
        task.state->done = true;
      }
      task.state->done_cv.notify_all();
      task.state.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<Task> queue_;
  size_t idle_ = 0;
};

}  // namespace

Error RunAbandonable(Ctx ctx, std::function<Error()> call) {
  if (Error e = ctx.Check()) return e;
  auto shared = std::make_shared<CallState>();
  if (!CallThreads::Instance().Submit(std::move(call), shared)) return win::ERROR_NOT_ENOUGH_MEMORY;
  std::unique_lock lock(shared->mutex);
  std::stop_token stop = ctx.stop;
  const auto finished = [&] { return shared->done; };
  bool ended;
  if (ctx.deadline) {
    ended = shared->done_cv.wait_until(lock, stop, *ctx.deadline, finished);
  } else {
    ended = shared->done_cv.wait(lock, stop, finished);
  }
  if (ended) {
    if (shared->thrown) std::rethrow_exception(shared->thrown);
    return shared->result;
  }
  return stop.stop_requested() ? win::ERROR_CANCELLED : win::ERROR_TIMEOUT;
}

Error RunCall(Ctx ctx, bool remote, std::function<Error()> call) {
  if (remote) return RunAbandonable(ctx, std::move(call));
  if (Error e = ctx.Check()) return e;
  return call();
}

bool EnablePrivilege(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool ok = LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid) &&
            AdjustTokenPrivileges(token, FALSE, &tp, sizeof(tp), nullptr, nullptr) &&
            GetLastError() != 1300;  // ERROR_NOT_ALL_ASSIGNED
  CloseHandle(token);
  return ok;
}

Error ErrorOfHresult(long hr) {
  if (hr == 0) return win::ERROR_SUCCESS;
  const unsigned long u = static_cast<unsigned long>(hr);
  if (((u >> 16) & 0x1fff) == FACILITY_WIN32) return static_cast<Error>(u & 0xffff);
  switch (u) {
    case 0x80070005UL:  // E_ACCESSDENIED
    case WBEM_E_ACCESS_DENIED:
      return win::ERROR_ACCESS_DENIED;
    case WBEM_E_INVALID_QUERY:
    case WBEM_E_INVALID_QUERY_TYPE:
    case WBEM_E_INVALID_CLASS:
    case WBEM_E_INVALID_PARAMETER:
    case WBEM_E_INVALID_NAMESPACE:
    case 0x80070057UL:  // E_INVALIDARG
      return win::ERROR_INVALID_PARAMETER;
    case WBEM_E_NOT_FOUND:
      return win::ERROR_NOT_FOUND;
    case 0x80004001UL:  // E_NOTIMPL
    case WBEM_E_NOT_SUPPORTED:
    case WBEM_E_NOT_AVAILABLE:
      return win::ERROR_NOT_SUPPORTED;
    case 0x8007000EUL:  // E_OUTOFMEMORY
    case WBEM_E_OUT_OF_MEMORY:
      return win::ERROR_NOT_ENOUGH_MEMORY;
    case WBEM_E_TRANSPORT_FAILURE:
      return win::RPC_S_SERVER_UNAVAILABLE;
    default:
      return win::RPC_S_CALL_FAILED;
  }
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quorvane::platform::windows
