/*
 * Writes the program's shared text log and keeps each thread's last error record. TQelLog opens
 * its file lazily on the first write, emptying it when the creation mode is 0, and guards each
 * append twice: a timed in-process mutex, then a cross-process lock (a named mutex on Windows,
 * flock elsewhere), both bounded by one deadline. ProcessLog is the single process-wide TQelLog,
 * placed beside the executable or in the state folder. The Record* functions store a truncated
 * code and text per thread and also log them when asked or when a -FORCELOG argument was given.
 * InitProcessLog must run before the first ForceLogEnabled call, because that answer is computed
 * only once.
 */
#include "support/log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "support/file_util.h"
#include "support/program_folders.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWaitTimeoutCode = 258;  // WAIT_TIMEOUT

// Measures first with a null buffer, then formats into a buffer of n+1 bytes so the terminator
// fits, then drops the terminator. The copy is needed because the measuring pass uses up its
// va_list. A format error (negative n) or an empty result gives an empty string.
std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Only the first "%s" is replaced, and the text is not scanned for further directives. A format
// without "%s" is returned unchanged.
std::string WithText(const char* format, const std::string& text) {
  std::string out = format;
  size_t pos = out.find("%s");
  if (pos != std::string::npos) out.replace(pos, 2, text);
  return out;
}

// Cuts after `max_chars` UTF-8 characters, never inside one.
std::string TruncateUtf8(std::string_view text, size_t max_chars) {
  // A byte counts as a new character unless it is a continuation byte (10xxxxxx). The cut lands on
  // the lead byte of character number max_chars+1, so with max_chars 2, "aéb" keeps "aé" (3
  // bytes). Text with max_chars or fewer characters is returned whole.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

// For code 5 and "Access is denied." this gives "ERROR 5: Access is denied.".
std::string ErrorValue(std::uint32_t code, const std::string& text) {
  return "ERROR " + std::to_string(code) + ": " + text;
}

#ifndef _WIN32
// Off Windows, this per-thread value holds the "last OS error". Only SetLastOsError changes it;
// errno never does.
thread_local std::uint32_t t_last_os_error = 0;

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }
#endif

#ifdef _WIN32
std::string WideToUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}
#endif

// Pairs a numeric code with fixed English text for the lookup tables below.
struct SystemText {
  std::uint32_t code;
  const char* text;
};

// Windows' own English texts, for systems without FormatMessage.
[[maybe_unused]] constexpr SystemText kSystemTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {18, "There are no more files."},
    {21, "The device is not ready."},
    {32, "The process cannot access the file because it is being used by another process."},
    {53, "The network path was not found."},
    {64, "The specified network name is no longer available."},
    {67, "The network name cannot be found."},
    {86, "The specified network password is not correct."},
    {87, "The parameter is incorrect."},
    {120, "This function is not supported on this system."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1051, "A stop control has been sent to a service that other running services are "
           "dependent on."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1056, "An instance of the service is already running."},
    {1058, "The service cannot be started, either because it is disabled or because it has no "
           "enabled devices associated with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1115, "A system shutdown is in progress."},
    {1223, "The operation was canceled by the user."},
    {1314, "A required privilege is not held by the client."},
    {1326, "The user name or password is incorrect."},
    {1332, "No mapping between account names and security IDs was done."},
    {1460, "This operation returned because the timeout period expired."},
    {1722, "The RPC server is unavailable."},
    {1726, "The remote procedure call failed."},
};

// Messages for the library's own codes. ErrorCodeText searches this table only for codes inside
// [kQelErrorFirst, kQelErrorLast].
constexpr SystemText kLibraryTexts[] = {
    {kQelErrorGeneral, "The operation failed."},
    {kQelErrorEmptyHostName, "No host name was given."},
    {kQelErrorHostUnreachable, "The host does not answer."},
    {kQelErrorHostNotResolved, "The host name could not be resolved to an address."},
    {kQelErrorShareUnavailable, "The administrative share of the host cannot be reached."},
    {kQelErrorRegistryUnavailable, "The remote registry of the host cannot be reached."},
    {kQelErrorServiceManagerUnavailable,
     "The service control manager of the host cannot be reached."},
    {kQelErrorServiceState, "The service did not reach the requested state."},
    {kQelErrorServiceTimeout, "The service did not answer in time."},
    {kQelErrorBadKeyPath, "The registry key path is not valid."},
    {kQelErrorBadValueType, "The registry value has an unexpected type."},
    {kQelErrorFolderVariable, "A folder variable of the host could not be resolved."},
    {kQelErrorUserHive, "The hive of the logged-on user could not be loaded or unloaded."},
    {kQelErrorAborted, "The operation was aborted."},
};

// The calling thread's last OS error as text, for the log's own failures.
std::string CurrentOsErrorText() {
#ifdef _WIN32
  return SystemErrorText(GetLastError());
#else
  return ErrnoText(errno);
#endif
}

}  // namespace

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "Error";
    case LogLevel::kInfo: return "Info";
    case LogLevel::kTrace: return "Trace";
    case LogLevel::kAlert: return "Alert";
  }
  // Reached only for a value outside the enumerators, which is then named like an error.
  return "Error";
}

// Empty parts are skipped and value comes last, after extra. Write(kInfo, "Start", "", "42", "x")
// gives "Info,Start,x,42\r\n". Lines always end in CR LF on every platform.
std::string FormatLogLine(LogLevel level, std::string_view message, std::string_view detail,
                          std::string_view value, std::string_view extra) {
  std::string line = LogLevelName(level);
  line += ',';
  line += message;
  for (std::string_view part : {detail, extra, value}) {
    if (part.empty()) continue;
    line += ',';
    line += part;
  }
  line += "\r\n";
  return line;
}

// On Windows the system text is used. Elsewhere the fixed table is searched. Any code not found
// falls through to a hex form.
std::string SystemErrorText(std::uint32_t code) {
#ifdef _WIN32
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n != 0 && buffer != nullptr) {
    std::string text = WideToUtf8(buffer, static_cast<int>(n));
    LocalFree(buffer);
    // System messages end in a line break, which would otherwise split a log line.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    return text;
  }
  if (buffer != nullptr) LocalFree(buffer);
#else
  for (const SystemText& t : kSystemTexts) {
    if (t.code == code) return t.text;
  }
#endif
  // For example, code 4660 becomes "Unknown error (0x00001234).".
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  return std::string("Unknown error (0x") + hex + ").";
}

std::string ErrorCodeText(std::uint32_t code) {
  // A code inside the library range that has no table entry still falls through to the system
  // text.
  if (code >= kQelErrorFirst && code <= kQelErrorLast) {
    for (const SystemText& t : kLibraryTexts) {
      if (t.code == code) return t.text;
    }
  }
  return SystemErrorText(code);
}

std::uint32_t LastOsError() {
#ifdef _WIN32
  return GetLastError();
#else
  // This returns the thread-local value set by SetLastOsError, not errno.
  return t_last_os_error;
#endif
}

void SetLastOsError(std::uint32_t code) {
#ifdef _WIN32
  SetLastError(code);
#else
  t_last_os_error = code;
#endif
}

// --- TQelLog ----------------------------------------------------------------

struct TQelLog::Handles {
#ifdef _WIN32
  // Both start as "closed" sentinels. CloseLocked restores them, and the lazy open in WriteText
  // tests them.
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mutex = nullptr;
#else
  int fd = -1;
#endif
};

namespace {

#ifdef _WIN32
// Gives every process that writes the same path, in any letter case, one shared named mutex.
// Backslashes become dots because a backslash in a kernel object name marks a namespace.
std::wstring MutexNameFor(const fs::path& file_name) {
  std::wstring name = file_name.wstring();
  if (!name.empty()) CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'.';
  }
  return name;
}
#else
// Waits for the advisory lock until the deadline.
bool LockFileUntil(int fd, std::chrono::steady_clock::time_point deadline, int* err) {
  // Polls a non-blocking flock every 2 ms. A signal interruption retries at once. Any error other
  // than "would block" is returned in *err. A timeout returns false with *err set to 0, which
  // callers turn into the wait-timeout text.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *err = errno;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *err = 0;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
#endif

}  // namespace

TQelLog::TQelLog() : handles_(std::make_unique<Handles>()) {}

TQelLog::TQelLog(fs::path file_name, int creation_mode)
    : file_name_(std::move(file_name)),
      creation_mode_(creation_mode),
      handles_(std::make_unique<Handles>()) {}

// Takes mu_ so that a write still running on another thread finishes before the handles are
// closed.
TQelLog::~TQelLog() {
  std::lock_guard<std::timed_mutex> lock(mu_);
  CloseLocked();
}

void TQelLog::SetFileName(const fs::path& file_name) {
  std::lock_guard<std::timed_mutex> lock(mu_);
  // The same name keeps the open handle. A new name closes it, so the next write reopens the file
  // and, in mode 0, empties it.
  if (file_name == file_name_) return;
  CloseLocked();
  file_name_ = file_name;
}

fs::path TQelLog::FileName() const {
  std::lock_guard<std::timed_mutex> lock(mu_);
  return file_name_;
}

void TQelLog::SetCreationMode(int creation_mode) {
  std::lock_guard<std::timed_mutex> lock(mu_);
  // Takes effect only at the next open: a file that is already open is not emptied or reopened.
  creation_mode_ = creation_mode;
}

void TQelLog::SetWriteEvent(WriteEvent event) {
  std::lock_guard<std::mutex> lock(event_mu_);
  event_ = std::move(event);
}

void TQelLog::SetLockTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::timed_mutex> lock(mu_);
  lock_timeout_ = timeout;
}

bool TQelLog::IsOpen() const {
  std::lock_guard<std::timed_mutex> lock(mu_);
#ifdef _WIN32
  return handles_->file != INVALID_HANDLE_VALUE;
#else
  return handles_->fd >= 0;
#endif
}

void TQelLog::Close() {
  std::lock_guard<std::timed_mutex> lock(mu_);
  CloseLocked();
}

// Caller must hold mu_. Resetting to the sentinels makes IsOpen report closed and lets WriteText
// reopen the file.
void TQelLog::CloseLocked() {
#ifdef _WIN32
  if (handles_->file != INVALID_HANDLE_VALUE) CloseHandle(handles_->file);
  if (handles_->mutex != nullptr) CloseHandle(handles_->mutex);
  handles_->file = INVALID_HANDLE_VALUE;
  handles_->mutex = nullptr;
#else
  if (handles_->fd >= 0) ::close(handles_->fd);
  handles_->fd = -1;
#endif
}

// Caller must hold mu_. On any failure every handle opened here is closed before the throw, so
// handles_ still reads as closed.
void TQelLog::OpenLocked() {
  if (file_name_.empty()) throw TQelLogError(kLogNoFileName);
  // The log is emptied and written in place: never through a link, into a
  // folder or onto a device.
  auto not_regular = [&](const std::string& problem) {
    return TQelLogError(WithText(kLogCreateFileError,
                                 PathToUtf8(file_name_) + " " + problem + ", not a regular file"));
  };
  if (std::string problem = NonRegularFileProblem(file_name_); !problem.empty()) {
    throw not_regular(problem);
  }
#ifdef _WIN32
  // Mode 0 replaces the file (CREATE_ALWAYS); any other mode keeps the existing contents and
  // appends. Share flags let other processes write the same log.
  HANDLE file = CreateFileW(file_name_.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            creation_mode_ == 0 ? CREATE_ALWAYS : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw TQelLogError(WithText(kLogCreateFileError, CurrentOsErrorText()));
  }
  // Catches names such as CON or pipes that slip past the path check and open as non-disk handles.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw not_regular("is a device");
  }
  // A name that already exists opens that same mutex, so writers in other processes serialize on
  // it.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexNameFor(file_name_).c_str());
  if (mutex == nullptr) {
    std::string text = CurrentOsErrorText();
    CloseHandle(file);
    throw TQelLogError(WithText(kLogCreateMutexError, text));
  }
  handles_->file = file;
  handles_->mutex = mutex;
#else
  // O_NOFOLLOW makes a symlink fail with ELOOP. O_NONBLOCK keeps the open from hanging on a FIFO.
  // O_DSYNC makes each write reach storage before returning.
  int fd = ::open(file_name_.c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_DSYNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0 && errno == ELOOP) throw not_regular("is a symbolic link");
  if (fd < 0) throw TQelLogError(WithText(kLogCreateFileError, CurrentOsErrorText()));
  struct stat st;
  // The check is made on the opened descriptor, so it tests the file actually opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw not_regular("is a folder or device");
  }
  // Off Windows, emptying is a separate step, done under the same flock that writers take, so no
  // other process's line is lost mid-write.
  if (creation_mode_ == 0) {
    // Empty an earlier run's log, under the lock other writers respect.
    int err = 0;
    auto deadline = std::chrono::steady_clock::now() + lock_timeout_;
    if (!LockFileUntil(fd, deadline, &err)) {
      ::close(fd);
      throw TQelLogError(WithText(kLogCreateFileError,
                                  err ? ErrnoText(err) : SystemErrorText(kWaitTimeoutCode)));
    }
    // errno is saved before the unlock can overwrite it.
    bool truncated = ::ftruncate(fd, 0) == 0;
    err = errno;
    ::flock(fd, LOCK_UN);
    if (!truncated) {
      ::close(fd);
      throw TQelLogError(WithText(kLogCreateFileError, ErrnoText(err)));
    }
  }
  handles_->fd = fd;
#endif
}

void TQelLog::WriteText(std::string_view text) {
  {
    // The callback is copied under event_mu_ and called outside it, so it may call SetWriteEvent
    // without deadlock. A callback that returns false suppresses the write entirely.
    WriteEvent event;
    {
      std::lock_guard<std::mutex> lock(event_mu_);
      event = event_;
    }
    if (event && !event(text)) return;
  }

  // One deadline covers both the in-process mutex and the cross-process lock. With a 500 ms
  // timeout and 300 ms spent on mu_, about 200 ms remain for the file lock.
  const auto deadline = std::chrono::steady_clock::now() + lock_timeout_;
  std::unique_lock<std::timed_mutex> lock(mu_, std::defer_lock);
  if (!lock.try_lock_until(deadline)) {
    throw TQelLogError(WithText(kLogWaitError, SystemErrorText(kWaitTimeoutCode)));
  }
#ifdef _WIN32
  // Opening here, under mu_, means a log that is never written never creates or empties its file.
  if (handles_->file == INVALID_HANDLE_VALUE) OpenLocked();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A deadline that has already passed becomes a zero wait, which just polls the mutex once.
  DWORD wait_ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  DWORD waited = WaitForSingleObject(handles_->mutex, wait_ms);
  if (waited == WAIT_TIMEOUT) {
    throw TQelLogError(WithText(kLogWaitError, SystemErrorText(kWaitTimeoutCode)));
  }
  if (waited == WAIT_FAILED) throw TQelLogError(WithText(kLogWaitError, CurrentOsErrorText()));
  // WAIT_ABANDONED: the previous owner died; the mutex is ours now.
  LARGE_INTEGER zero{};
  // Other processes append to the same file, so the end is found again under the mutex before
  // every write.
  if (!SetFilePointerEx(handles_->file, zero, nullptr, FILE_END)) {
    std::string err = CurrentOsErrorText();
    ReleaseMutex(handles_->mutex);
    throw TQelLogError(WithText(kLogSeekError, err));
  }
  const char* p = text.data();
  size_t left_bytes = text.size();
  while (left_bytes > 0) {
    // Writes in chunks of at most 1 GiB so that each size fits a DWORD.
    DWORD chunk = left_bytes > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left_bytes);
    DWORD written = 0;
    if (!WriteFile(handles_->file, p, chunk, &written, nullptr)) {
      std::string err = CurrentOsErrorText();
      ReleaseMutex(handles_->mutex);
      throw TQelLogError(WithText(kLogWriteError, err));
    }
    // A partial write advances by the bytes actually written, and the loop sends the rest.
    p += written;
    left_bytes -= written;
  }
  if (!ReleaseMutex(handles_->mutex)) {
    throw TQelLogError(WithText(kLogReleaseError, CurrentOsErrorText()));
  }
#else
  // Mirrors the Windows path: lazy open, file lock until the same deadline, seek to end, full
  // write, unlock. Every error path unlocks before throwing.
  if (handles_->fd < 0) OpenLocked();
  const int fd = handles_->fd;
  int err = 0;
  if (!LockFileUntil(fd, deadline, &err)) {
    throw TQelLogError(
        WithText(kLogWaitError, err ? ErrnoText(err) : SystemErrorText(kWaitTimeoutCode)));
  }
  if (::lseek(fd, 0, SEEK_END) < 0) {
    err = errno;
    ::flock(fd, LOCK_UN);
    throw TQelLogError(WithText(kLogSeekError, ErrnoText(err)));
  }
  const char* p = text.data();
  size_t left_bytes = text.size();
  while (left_bytes > 0) {
    ssize_t n = ::write(fd, p, left_bytes);
    if (n < 0) {
      // A signal before any byte was written retries the same chunk.
      if (errno == EINTR) continue;
      err = errno;
      ::flock(fd, LOCK_UN);
      throw TQelLogError(WithText(kLogWriteError, ErrnoText(err)));
    }
    p += n;
    left_bytes -= static_cast<size_t>(n);
  }
  if (::flock(fd, LOCK_UN) != 0) {
    throw TQelLogError(WithText(kLogReleaseError, ErrnoText(errno)));
  }
#endif
}

// Appends CR LF, matching FormatLogLine.
void TQelLog::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  WriteText(line);
}

void TQelLog::Write(LogLevel level, std::string_view message, std::string_view detail,
                    std::string_view value, std::string_view extra) {
  WriteText(FormatLogLine(level, message, detail, value, extra));
}

// --- Process-wide state -----------------------------------------------------

namespace {

// Process-wide flags behind a function-local static. When both locks are needed, force_mu is taken
// before args_mu.
struct ProcessState {
  std::mutex args_mu;
  bool is_program = false;
  std::vector<std::string> arguments;

  std::mutex force_mu;  // held while the decision and its trace line are made
  bool force_checked = false;
  bool force_on = false;

};

// Each thread has its own last error, as on Windows: a worker reading its
// record back can never see another host's failure.
thread_local LastErrorRecord t_last_error;

// Initialized on first use, which is thread-safe for a function-local static.
ProcessState& State() {
  static ProcessState state;
  return state;
}

// Keeps at most kLastErrorMaxChars UTF-8 characters of the text, cut on a character boundary.
void StoreLastError(std::uint32_t code, std::string_view text) {
  t_last_error.text = TruncateUtf8(text, kLastErrorMaxChars);
  t_last_error.code = code;
}

// The record half of RecordError*: never throws.
void RecordAndMaybeLog(std::uint32_t code, std::string_view text, bool show_or_log) noexcept {
  try {
    StoreLastError(code, text);
    // ForceLogEnabled runs first, so even a caller asking only to record triggers the one-time
    // FORCELOG decision.
    bool write = ForceLogEnabled() || show_or_log;
    if (write) {
      ProcessLog().Write(LogLevel::kError, "Error", {}, ErrorValue(code, std::string(text)));
    }
  } catch (...) {
    // A failing log must not turn a recorded error into a crash.
  }
}

}  // namespace

bool CommandLineHasForceLog(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Only arguments exactly 9 bytes long starting with '-' or '/' are checked; argv[0] is
    // skipped. "-forcelog" and "/FORCELOG" match, while "-ForceLog=1" does not.
    if (a.size() != 9 || (a[0] != '-' && a[0] != '/')) continue;
    static constexpr char kName[] = "FORCELOG";
    bool match = true;
    for (size_t j = 0; j < 8; ++j) {
      char c = a[j + 1];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != kName[j]) {
        match = false;
        break;
      }
    }
    if (match) return true;
  }
  return false;
}

// Must come before any ForceLogEnabled call: the first call caches its answer, and before this
// runs is_program is false, so that answer would be false.
void InitProcessLog(const std::vector<std::string>& arguments) {
  ProcessState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.args_mu);
    s.is_program = true;
    s.arguments = arguments;
  }
  // Builds the writer and fixes its path now, but the file is opened and emptied only on the first
  // write.
  ProcessLog();  // name the writer now; the file is not touched yet
}

void InitProcessLog(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  InitProcessLog(args);
}

// Decided once per process under force_mu. The "FORCELOG=True" trace line is written while
// force_mu is held, so it appears only once.
bool ForceLogEnabled() {
  ProcessState& s = State();
  std::lock_guard<std::mutex> lock(s.force_mu);
  if (!s.force_checked) {
    s.force_checked = true;
    {
      std::lock_guard<std::mutex> args_lock(s.args_mu);
      s.force_on = s.is_program && CommandLineHasForceLog(s.arguments);
    }
    if (s.force_on) {
      char message[32];
      std::snprintf(message, sizeof message, "FORCELOG=%s", "True");
      ProcessLog().Write(LogLevel::kTrace, message);
    }
  }
  return s.force_on;
}

fs::path ChooseLogFilePath(const fs::path& executable, const fs::path& state_dir,
                           bool executable_dir_writable) {
  // "/opt/q/tool.exe" gives "tool.Log" in /opt/q when that folder is writable, otherwise in
  // state_dir. An empty executable path gives "Quorvane.Log" in state_dir.
  fs::path name = executable.empty() ? fs::path("Quorvane") : executable.filename();
  name.replace_extension(".Log");
  if (!executable.empty() && executable_dir_writable) return executable.parent_path() / name;
  return state_dir / name;
}

bool IsFolderWritable(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
  // The counter and the thread id hash make each probe name distinct across calls and threads, so
  // concurrent probes never collide with O_EXCL.
  static std::atomic<unsigned> counter{0};
  fs::path probe = folder / PathFromUtf8(".quorvane-write-probe-" +
                                         std::to_string(counter.fetch_add(1)) + "-" +
                                         std::to_string(std::hash<std::thread::id>()(
                                             std::this_thread::get_id())));
  // A new file only: whatever already has the name (a planted link) is
  // neither followed nor removed.
#ifdef _WIN32
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
#else
  // The probe is removed by name after closing. On Windows, FILE_FLAG_DELETE_ON_CLOSE removes it
  // instead.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  fs::remove(probe, ec);
  return true;
#endif
}

fs::path DefaultLogFilePath() {
  const ProgramFolders& folders = GetProgramFolders();
  const fs::path exe = CurrentExecutablePath();
  bool writable = !exe.empty() && IsFolderWritable(exe.parent_path());
  fs::path path = ChooseLogFilePath(exe, folders.state_dir, writable);
  // The state folder is created only when it is the chosen location.
  if (!writable) EnsureDirectory(folders.state_dir);
  return path;
}

TQelLog& ProcessLog() {
  // Mode 0 means the first write of each run empties the previous run's log.
  static TQelLog log(DefaultLogFilePath(), 0);
  return log;
}

void RecordError(std::uint32_t code, bool show_or_log) noexcept {
  // Code 0 records nothing and leaves the thread's last error unchanged.
  if (code == 0) return;
  std::string text;
  try {
    text = ErrorCodeText(code);
  } catch (...) {
    // Recording never throws: without memory for the text the code alone is kept.
  }
  RecordAndMaybeLog(code, text, show_or_log);
}

void RecordLastOsError(bool show_or_log) noexcept { RecordError(LastOsError(), show_or_log); }

void RecordErrorText(std::string_view text, bool show_or_log, std::uint32_t code) noexcept {
  // Both a zero code and empty text are ignored, so this never records a code without text.
  if (code == 0 || text.empty()) return;
  RecordAndMaybeLog(code, text, show_or_log);
}

// A formatted text that comes out empty is dropped by RecordErrorText.
void RecordErrorFormat(std::uint32_t code, bool show_or_log, const char* format, ...) noexcept {
  std::string text;
  try {
    va_list args;
    va_start(args, format);
    text = FormatV(format, args);
    va_end(args);
  } catch (...) {
    return;  // recording never throws; a text that cannot be made records nothing
  }
  RecordErrorText(text, show_or_log, code);
}

std::string LastErrorText() { return LastError().text; }

std::uint32_t LastErrorCode() { return LastError().code; }

// Returns a copy of the calling thread's record; other threads' errors are never visible here.
LastErrorRecord LastError() { return t_last_error; }

void LogError(std::string_view message, std::string_view detail, std::string_view extra) {
  ProcessLog().Write(LogLevel::kError, message, detail, {}, extra);
}

void LogApiError(std::string_view detail, std::string_view extra) {
  const std::uint32_t code = LastOsError();  // before anything can change it
  ProcessLog().Write(LogLevel::kError, "API Error", detail, SystemErrorText(code), extra);
}

void LogLastError(std::string_view detail, std::string_view extra) {
  // Uses the thread's recorded text, not the current OS error.
  ProcessLog().Write(LogLevel::kError, "Error", detail, LastErrorText(), extra);
}

void LogTrace(std::string_view message, std::string_view detail, std::string_view extra) {
  // Trace lines are written only when -FORCELOG was given; otherwise nothing is formatted or
  // opened.
  if (!ForceLogEnabled()) return;
  ProcessLog().Write(LogLevel::kTrace, message, detail, {}, extra);
}

void LogTraceFormat(const char* format, ...) {
  if (!ForceLogEnabled()) return;
  va_list args;
  va_start(args, format);
  std::string message = FormatV(format, args);
  va_end(args);
  ProcessLog().Write(LogLevel::kTrace, message);
}

TQelLibraryError::TQelLibraryError(std::string message, std::string detail, std::string extra)
    : std::runtime_error(message),
      message_(std::move(message)),
      detail_(std::move(detail)),
      extra_(std::move(extra)) {
  // Every construction writes a log line, even if the object is never thrown.
  try {
    ProcessLog().Write(LogLevel::kError, message_, detail_, {}, extra_);
  } catch (...) {
    // The caller must see this failure, not the log's.
  }
}

void RaiseErrorMessage(std::string_view message, std::string_view detail, std::string_view extra) {
  throw TQelLibraryError(std::string(message), std::string(detail), std::string(extra));
}

// Clears the cached FORCELOG answer so InitProcessLog can set new arguments. Only the calling
// thread's last error is reset.
void ResetProcessLogForTesting() {
  ProcessState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.args_mu);
    s.is_program = false;
    s.arguments.clear();
  }
  {
    std::lock_guard<std::mutex> lock(s.force_mu);
    s.force_checked = false;
    s.force_on = false;
  }
  t_last_error = LastErrorRecord();
  ProcessLog().SetWriteEvent(nullptr);
  // Closing means the next write reopens the file and, in mode 0, empties it again.
  ProcessLog().Close();
}

}  // namespace quorvane
