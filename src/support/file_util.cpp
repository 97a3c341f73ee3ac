/*
 * Gives the core UTF-8 path conversion, crash-safe file replacement and size-bounded whole-file
 * reading on Windows and POSIX. WriteFileAtomic writes into a sibling temporary named by
 * TempSibling, uses NonRegularFileProblem before and after writing to make sure the target is
 * absent or a regular file, flushes the temporary, then renames it over the target. ReadFileBytes
 * checks the file's type and size before reading it in chunks. A process killed mid-write leaves a
 * "NAME.tmp-PID-N" file; RemoveStaleTemporaryFiles parses that name back and removes the file once
 * its process is gone or a day has passed.
 */
#include "support/file_util.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane {
namespace fs = std::filesystem;

// The bytes are taken as char8_t so that the path reads them as UTF-8; a plain std::string would
// be read in the platform's narrow encoding, which on Windows is the ANSI code page.
fs::path PathFromUtf8(std::string_view utf8) {
  std::u8string u8(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return fs::path(u8);
}

std::string PathToUtf8(const fs::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

namespace {

// Shared by all threads of the process; together with the process id in the name, it keeps two
// writers of the same target from picking the same temporary name.
std::atomic<unsigned> g_temp_counter{0};

constexpr std::string_view kTempMarker = ".tmp-";

unsigned long CurrentProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// Appends to the whole file name, so "a.ini" becomes "a.ini.tmp-4242-0" for process 4242 on the
// first call. The temporary stays in the target's folder, so the later rename never crosses file
// systems.
fs::path TempSibling(const fs::path& path) {
  fs::path tmp = path;
  tmp += PathFromUtf8(std::string(kTempMarker) + std::to_string(CurrentProcessId()) + "-" +
                      std::to_string(g_temp_counter.fetch_add(1)));
  return tmp;
}

// A size of 0 leaves out the "N bytes; " part, for a file that grew while it was read. With 2048
// and 1024 the message reads "PATH is too large (2048 bytes; at most 1024 bytes are read)".
std::string TooLarge(const fs::path& path, std::uintmax_t size, std::uintmax_t max_bytes) {
  return PathToUtf8(path) + " is too large (" + (size ? std::to_string(size) + " bytes; " : "") +
         "at most " + std::to_string(max_bytes) + " bytes are read)";
}

#ifdef _WIN32
// CON, NUL, COM1 ... name devices in every folder, whatever the extension.
bool IsDeviceFileName(const fs::path& path) {
  // Only the last component counts, up to its first dot, with trailing spaces dropped and letters
  // upper-cased: "com3 .txt" becomes "COM3" and is a device, while "COM0" and "CONSOLE" are not.
  std::string base = PathToUtf8(path.filename());
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string WinErrorText(DWORD err) { return "error " + std::to_string(err); }
#else
std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }
#endif

}  // namespace

std::string NonRegularFileProblem(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& w = path.native();
  if (w.rfind(L"\\\\.\\", 0) == 0 || IsDeviceFileName(path)) return "is a device";
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing or unreadable path reports no problem; the write that follows then creates the file
  // or reports its own error.
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "is a symbolic link or junction";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder";
  return {};
#else
  struct stat st;
  // lstat looks at the link itself, so even a link to a regular file is refused. A failed lookup,
  // usually a missing file, reports no problem.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  if (S_ISFIFO(st.st_mode)) return "is a pipe";
  if (S_ISSOCK(st.st_mode)) return "is a socket";
  return "is not a regular file";
#endif
}

namespace {

Status RefuseTarget(const fs::path& path, const std::string& problem) {
  return Status::Error("cannot write " + PathToUtf8(path) + ": it " + problem +
                       "; only a regular file is replaced, nothing was written");
}

}  // namespace

#ifdef _WIN32

Status WriteFileAtomic(const fs::path& path, std::string_view content, FileMode) {
  // The owner-only files live in the user's own profile, which Windows
  // already keeps private to that user.
  if (std::string problem = NonRegularFileProblem(path); !problem.empty()) {
    return RefuseTarget(path, problem);
  }
  const fs::path tmp = TempSibling(path);
  // CREATE_NEW fails instead of reusing a file that already has the temporary name. Share mode 0
  // keeps others from opening the file while it is written.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Status::Error("cannot create " + PathToUtf8(tmp) + ": error " +
                         std::to_string(GetLastError()));
  }
  const char* p = content.data();
  size_t left = content.size();
  bool ok = true;
  DWORD err = 0;
  while (left > 0) {
    // WriteFile takes a 32-bit count, so the content goes out in pieces of at most 1 GiB. After a
    // short write the loop continues from where it stopped.
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) {
      ok = false;
      err = GetLastError();
      break;
    }
    p += written;
    left -= written;
  }
  // The data must be on disk before the rename points the target name at it; otherwise a crash
  // could leave the target empty or partial.
  if (ok && !FlushFileBuffers(h)) {
    ok = false;
    err = GetLastError();
  }
  CloseHandle(h);
  // Something may have been put in the way while the content was written.
  if (std::string problem = NonRegularFileProblem(path); ok && !problem.empty()) {
    DeleteFileW(tmp.c_str());
    return RefuseTarget(path, problem);
  }
  // MOVEFILE_REPLACE_EXISTING replaces the old target in one step, and MOVEFILE_WRITE_THROUGH
  // returns only once the move is on disk.
  if (ok && !MoveFileExW(tmp.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = GetLastError();
  }
  if (!ok) {
    DeleteFileW(tmp.c_str());
    return Status::Error("cannot write " + PathToUtf8(path) + ": error " + std::to_string(err));
  }
  return Status::Ok();
}

std::optional<std::string> ReadFileBytes(const fs::path& path, std::string* error,
                                         std::uintmax_t max_bytes) {
  auto fail = [&](std::string message) -> std::optional<std::string> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  const std::string name = PathToUtf8(path);
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A folder is reported before the open, because CreateFileW cannot open one this way and would
  // give a less clear error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(name + " is a folder, not a file");
  }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("cannot open " + name + ": " + WinErrorText(GetLastError()));
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  // Pipes, consoles and other devices report a type other than FILE_TYPE_DISK.
  if (GetFileType(h) != FILE_TYPE_DISK) return fail(name + " is a device, not a file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return fail("cannot read " + name + ": " + WinErrorText(GetLastError()));
  if (static_cast<std::uintmax_t>(size.QuadPart) > max_bytes) {
    return fail(TooLarge(path, static_cast<std::uintmax_t>(size.QuadPart), max_bytes));
  }
  std::string data;
  data.reserve(static_cast<size_t>(size.QuadPart));
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return fail("cannot read " + name + ": " + WinErrorText(GetLastError()));
    }
    if (got == 0) break;
    // The file may grow after GetFileSizeEx. The running total is checked before each append, and
    // the final size is not known here, hence the 0.
    if (data.size() + got > max_bytes) return fail(TooLarge(path, 0, max_bytes));
    data.append(buffer.data(), got);
  }
  return data;
}

#else

Status WriteFileAtomic(const fs::path& path, std::string_view content, FileMode mode) {
  if (std::string problem = NonRegularFileProblem(path); !problem.empty()) {
    return RefuseTarget(path, problem);
  }
  const fs::path tmp = TempSibling(path);
  const mode_t perms = mode == FileMode::kOwnerOnly ? 0600 : 0666;
  // O_EXCL fails if anything already has the temporary name, and O_NOFOLLOW refuses a symbolic
  // link placed there. The content therefore only goes into a file created by this call.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, perms);
  if (fd < 0) {
    return Status::Error("cannot create " + PathToUtf8(tmp) + ": " + ErrnoText(errno));
  }
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Status::Error("cannot write " + PathToUtf8(path) + ": " + what + ": " + ErrnoText(err));
  };
  const char* p = content.data();
  size_t left = content.size();
  // write may store fewer bytes than asked, so the loop continues from p; an interruption by a
  // signal (EINTR) is retried.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // fchmod sets exactly 0600 on the open file, whatever the umask did to the creation mode.
  if (mode == FileMode::kOwnerOnly && ::fchmod(fd, 0600) != 0) return fail("chmod", errno);
  if (::fsync(fd) != 0) return fail("fsync", errno);
  // close can report a delayed write error, so its result is checked. The descriptor is already
  // closed here, so this path cannot use fail.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot write " + PathToUtf8(path) + ": close: " + ErrnoText(err));
  }
  // Something may have been put in the way while the content was written.
  if (std::string problem = NonRegularFileProblem(path); !problem.empty()) {
    ::unlink(tmp.c_str());
    return RefuseTarget(path, problem);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot replace " + PathToUtf8(path) + ": " + ErrnoText(err));
  }
  // Make the rename itself durable.
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened, the write still counts as done. The new content is in place;
  // only the rename's survival of a crash is less certain.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

std::optional<std::string> ReadFileBytes(const fs::path& path, std::string* error,
                                         std::uintmax_t max_bytes) {
  auto fail = [&](std::string message) -> std::optional<std::string> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  const std::string name = PathToUtf8(path);
  // Non-blocking, so that opening a pipe without a writer does not hang.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail("cannot open " + name + ": " + ErrnoText(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  // fstat on the open descriptor checks the very file that will be read, which is the link's
  // target when the path is a link.
  if (::fstat(fd, &st) != 0) return fail("cannot read " + name + ": " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return fail(name + " is a folder, not a file");
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISFIFO(st.st_mode) ? "a pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
    return fail(name + " is " + std::string(what) + ", not a file");
  }
  const std::uintmax_t size = static_cast<std::uintmax_t>(st.st_size);
  if (size > max_bytes) return fail(TooLarge(path, size, max_bytes));
  std::string data;
  data.reserve(static_cast<size_t>(size));
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read " + name + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (data.size() + static_cast<size_t>(n) > max_bytes) return fail(TooLarge(path, 0, max_bytes));
    data.append(buffer.data(), static_cast<size_t>(n));
  }
  return data;
}

#endif

namespace {

// "NAME.tmp-PID-N" as TempSibling makes it: the process id, when it is one.
std::optional<unsigned long> TempFileOwner(const std::string& name) {
  // rfind takes the last ".tmp-", so a target whose own name contains the marker still parses. A
  // marker at position 0 means the target name is missing.
  size_t marker = name.rfind(kTempMarker);
  if (marker == std::string::npos || marker == 0) return std::nullopt;
  std::string_view rest = std::string_view(name).substr(marker + kTempMarker.size());
  size_t dash = rest.find('-');
  // After the marker there must be digits, one dash, then digits: "a.ini.tmp-4242-7" gives 4242,
  // while "a.ini.tmp--7", "a.ini.tmp-4242-" and "a.ini.tmp-42-x" give nullopt.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  unsigned long pid = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    if (i < dash) {
      // Stopping above 100000000 keeps pid * 10 + 9 at most 1000000009, which fits even a 32-bit
      // unsigned long.
      if (pid > 100000000ul) return std::nullopt;
      pid = pid * 10 + static_cast<unsigned long>(rest[i] - '0');
    }
  }
  return pid;
}

bool ProcessIsRunning(unsigned long pid) {
  // Temporaries of this process may belong to writes still running in other threads, so they count
  // as live.
  if (pid == CurrentProcessId()) return true;
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied means the process exists but is protected, so it counts as running; any other
  // failure to open counts as gone.
  if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
#else
  // Id 0, or an id that does not fit pid_t, would make kill address something other than one
  // process, so such ids count as gone.
  if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only tests that the process exists; EPERM means it exists but belongs to another
  // user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

}  // namespace

int RemoveStaleTemporaryFiles(const fs::path& folder) {
  // A process id may be taken again by another program; a day-old temporary
  // file is never a write in progress.
  constexpr auto kStaleAge = std::chrono::hours(24);
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::optional<unsigned long> pid = TempFileOwner(PathToUtf8(path.filename()));
    if (!pid) continue;
    std::error_code st_ec;
    // symlink_status does not follow links, so only a regular file is removed, never a link or
    // folder that carries the temporary-name pattern.
    if (!fs::is_regular_file(fs::symlink_status(path, st_ec))) continue;
    // A file whose process still runs is kept unless its last write is more than 24 hours old. If
    // its time cannot be read, the file is kept.
    bool stale = !ProcessIsRunning(*pid);
    if (!stale) {
      auto written = fs::last_write_time(path, st_ec);
      stale = !st_ec && fs::file_time_type::clock::now() - written > kStaleAge;
    }
    if (stale && fs::remove(path, st_ec)) ++removed;
  }
  return removed;
}

bool EnsureDirectory(const fs::path& path, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  fs::create_directories(path, ec);
  // The result comes from checking the file system again, so a folder that another process created
  // meanwhile also counts as success. ec only adds the reason to the error message.
  if (fs::is_directory(path)) return true;
  if (error) *error = "cannot create folder " + PathToUtf8(path) + (ec ? ": " + ec.message() : "");
  return false;
}

}  // namespace quorvane
