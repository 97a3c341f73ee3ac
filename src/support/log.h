#pragma once
// The calling thread's last error and the diagnostic log file.
//
// Library routines record their platform failures as the last error instead
// of throwing. The record belongs to the thread that made it (as Windows'
// GetLastError does), so parallel workers never see each other's failures.
// Code that asks a host for a value returns the error with it instead
// (support/result.h); the record remains for the log and for callers that
// read a failure's text back on their own thread. Recorded errors and
// traces reach the log file only when the program was started with the switch
// -FORCELOG or /FORCELOG; LogError, LogApiError, LogLastError and library
// exceptions (RaiseErrorMessage) always write their line.
//
// The log never contains a secret. Every text written here is passed in by a
// caller, and callers must never pass a password, a credential or any other
// secret, neither as message, detail, extra nor as a format argument.
//
// Log line: level name, ",", message, then detail, extra and value in this
// order, each non-empty one preceded by ",", then CR LF.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GNUC__) && defined(_WIN32)
#include <cstdio>
#define QUORVANE_PRINTF_FORMAT(fmt, args) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, args)))
#elif defined(__GNUC__)
#define QUORVANE_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUORVANE_PRINTF_FORMAT(fmt, args)
#endif

namespace quorvane {

enum class LogLevel : int { kError = 0, kInfo = 1, kTrace = 2, kAlert = 3 };

// "Error", "Info", "Trace", "Alert".
const char* LogLevelName(LogLevel level);

// One complete log line, CR LF included.
std::string FormatLogLine(LogLevel level, std::string_view message, std::string_view detail = {},
                          std::string_view value = {}, std::string_view extra = {});

// Texts of the log's own failures; "%s" is the operating system's error text.
inline constexpr const char* kLogNoFileName = "No log file name specified.";
inline constexpr const char* kLogCreateFileError = "LogQel CreateFile, Error: %s";
inline constexpr const char* kLogCreateMutexError = "LogQel CreateMutex, Error: %s";
inline constexpr const char* kLogWaitError = "LogQel WaitForSingleObject, Error: %s";
inline constexpr const char* kLogSeekError = "LogQel SetFilePointer, Error: %s";
inline constexpr const char* kLogWriteError = "LogQel WriteFile, Error: %s";
inline constexpr const char* kLogReleaseError = "LogQel ReleaseMutex, Error: %s";

// The library's own error codes. Their texts come from ErrorCodeText.
enum QelErrorCode : std::uint32_t {
  kQelErrorGeneral = 0xE0020002u,           // default of RecordErrorText
  kQelErrorEmptyHostName = 0xE0020003u,
  kQelErrorHostUnreachable = 0xE0020004u,
  kQelErrorHostNotResolved = 0xE0020005u,
  kQelErrorShareUnavailable = 0xE0020006u,
  kQelErrorRegistryUnavailable = 0xE0020007u,
  kQelErrorServiceManagerUnavailable = 0xE0020008u,
  kQelErrorServiceState = 0xE0020009u,
  kQelErrorServiceTimeout = 0xE002000Au,
  kQelErrorBadKeyPath = 0xE002000Bu,
  kQelErrorBadValueType = 0xE002000Cu,
  kQelErrorFolderVariable = 0xE002000Du,
  kQelErrorUserHive = 0xE002000Eu,
  kQelErrorAborted = 0xE002000Fu,
};
inline constexpr std::uint32_t kQelErrorFirst = 0xE0020002u;
inline constexpr std::uint32_t kQelErrorLast = 0xE002000Fu;

// The system message text of a Windows error code, without the trailing line
// break ("The network path was not found." for 53). FormatMessage on Windows;
// elsewhere the Windows English texts of the codes this program meets, and
// "Unknown error (0x...)." for others.
std::string SystemErrorText(std::uint32_t code);

// SystemErrorText, except for the library's own codes.
std::string ErrorCodeText(std::uint32_t code);

// The calling thread's last Windows error: GetLastError/SetLastError on
// Windows; elsewhere a per-thread value that the platform layer sets.
std::uint32_t LastOsError();
void SetLastOsError(std::uint32_t code);

// A failure of the log itself (open, lock, write), with the texts above.
class TQelLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The log writer. Thread-safe; writers in one process are serialised by a
// mutex, and writers of other processes on the same file by a named mutex
// (Windows) or an advisory lock on the file (elsewhere). Both waits are
// bounded by the lock timeout.
class TQelLog {
 public:
  // Called before each write with the text; returning false vetoes it. It
  // must not write to the log itself.
  using WriteEvent = std::function<bool(std::string_view text)>;

  TQelLog();
  // creation_mode 0: the file is created anew (emptied) when first opened;
  // 1: an existing file is appended to.
  explicit TQelLog(std::filesystem::path file_name, int creation_mode = 0);
  ~TQelLog();
  TQelLog(const TQelLog&) = delete;
  TQelLog& operator=(const TQelLog&) = delete;

  // A different name closes the open file; the next write opens the new one.
  void SetFileName(const std::filesystem::path& file_name);
  std::filesystem::path FileName() const;
  void SetCreationMode(int creation_mode);
  void SetWriteEvent(WriteEvent event);
  void SetLockTimeout(std::chrono::milliseconds timeout);  // 1000 ms
  bool IsOpen() const;

  // Throw TQelLogError on failure; a vetoed write is not a failure.
  void WriteText(std::string_view text);
  void WriteLine(std::string_view text);
  void Write(LogLevel level, std::string_view message, std::string_view detail = {},
             std::string_view value = {}, std::string_view extra = {});

  void Close();

 private:
  struct Handles;
  void OpenLocked();
  void CloseLocked();

  mutable std::timed_mutex mu_;  // guards everything below
  std::filesystem::path file_name_;
  int creation_mode_ = 0;
  std::chrono::milliseconds lock_timeout_{1000};
  std::unique_ptr<Handles> handles_;
  mutable std::mutex event_mu_;
  WriteEvent event_;
};

// --- Process-wide state -----------------------------------------------------

// True when the arguments hold the switch FORCELOG introduced by "-" or "/",
// in any case. The first argument (the program) is not looked at.
bool CommandLineHasForceLog(const std::vector<std::string>& arguments);

// Called once by the program at start-up with its full argument list
// (argv[0] first). Without it the code counts as loaded by another program
// and FORCELOG stays off.
void InitProcessLog(const std::vector<std::string>& arguments);
void InitProcessLog(int argc, char** argv);

// Whether FORCELOG is on. The first call decides and, when it is on, writes
// the line "Trace,FORCELOG=True".
bool ForceLogEnabled();

// Where the log goes: the executable path with its extension replaced by
// ".Log" when that folder is writable, otherwise the same file name in
// state_dir.
std::filesystem::path ChooseLogFilePath(const std::filesystem::path& executable,
                                        const std::filesystem::path& state_dir,
                                        bool executable_dir_writable);
// Tries to create (and removes) a file in the folder.
bool IsFolderWritable(const std::filesystem::path& folder);
// ChooseLogFilePath for this process; creates the state folder when used.
std::filesystem::path DefaultLogFilePath();

// The process's one writer, named DefaultLogFilePath() when first used.
TQelLog& ProcessLog();

struct LastErrorRecord {
  std::uint32_t code = 0;
  std::string text;  // at most 255 characters
};
inline constexpr std::size_t kLastErrorMaxChars = 255;

// Recording never throws, not even when the log line cannot be written.
// Code 0 records nothing. The line "Error,Error,ERROR <code>: <text>" is
// written when show_or_log is set or FORCELOG is on.
void RecordError(std::uint32_t code, bool show_or_log = false) noexcept;
void RecordLastOsError(bool show_or_log = false) noexcept;
// Nothing when code is 0 or text is empty.
void RecordErrorText(std::string_view text, bool show_or_log = false,
                     std::uint32_t code = kQelErrorGeneral) noexcept;
void RecordErrorFormat(std::uint32_t code, bool show_or_log, const char* format, ...) noexcept
    QUORVANE_PRINTF_FORMAT(3, 4);

// The calling thread's record.
std::string LastErrorText();
std::uint32_t LastErrorCode();
LastErrorRecord LastError();  // code and text read together

// These write whatever FORCELOG says and throw TQelLogError when the log
// fails.
void LogError(std::string_view message, std::string_view detail = {}, std::string_view extra = {});
// Value: the system text of the calling thread's last Windows error.
void LogApiError(std::string_view detail = {}, std::string_view extra = {});
// Value: the recorded last error text.
void LogLastError(std::string_view detail = {}, std::string_view extra = {});

// Written only when FORCELOG is on.
void LogTrace(std::string_view message, std::string_view detail = {}, std::string_view extra = {});
void LogTraceFormat(const char* format, ...) QUORVANE_PRINTF_FORMAT(1, 2);

// A library failure. Creating one writes its "Error" line (message, detail,
// extra); a log that cannot be written does not replace the failure itself.
class TQelLibraryError : public std::runtime_error {
 public:
  TQelLibraryError(std::string message, std::string detail = {}, std::string extra = {});
  const std::string& message() const { return message_; }
  const std::string& detail() const { return detail_; }
  const std::string& extra() const { return extra_; }

 private:
  std::string message_;
  std::string detail_;
  std::string extra_;
};

[[noreturn]] void RaiseErrorMessage(std::string_view message, std::string_view detail = {},
                                    std::string_view extra = {});

// Forgets the calling thread's last error, the FORCELOG decision and the program arguments,
// and closes the process writer. For tests only.
void ResetProcessLogForTesting();

}  // namespace quorvane
