#include "support/file_util.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane {
namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8) {
  std::u8string u8(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return fs::path(u8);
}

std::string PathToUtf8(const fs::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

namespace {

std::atomic<unsigned> g_temp_counter{0};

fs::path TempSibling(const fs::path& path) {
#ifdef _WIN32
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  fs::path tmp = path;
  tmp += PathFromUtf8(".tmp-" + std::to_string(pid) + "-" +
                      std::to_string(g_temp_counter.fetch_add(1)));
  return tmp;
}

#ifndef _WIN32
std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }
#endif

}  // namespace

#ifdef _WIN32

Status WriteFileAtomic(const fs::path& path, std::string_view content, FileMode) {
  // The owner-only files live in the user's own profile, which Windows
  // already keeps private to that user.
  const fs::path tmp = TempSibling(path);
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
  if (ok && !FlushFileBuffers(h)) {
    ok = false;
    err = GetLastError();
  }
  CloseHandle(h);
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

#else

Status WriteFileAtomic(const fs::path& path, std::string_view content, FileMode mode) {
  const fs::path tmp = TempSibling(path);
  const mode_t perms = mode == FileMode::kOwnerOnly ? 0600 : 0666;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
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
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (mode == FileMode::kOwnerOnly && ::fchmod(fd, 0600) != 0) return fail("chmod", errno);
  if (::fsync(fd) != 0) return fail("fsync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot write " + PathToUtf8(path) + ": close: " + ErrnoText(err));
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
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

#endif

std::optional<std::string> ReadFileBytes(const fs::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + PathToUtf8(path);
    return std::nullopt;
  }
  std::string data;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size > 0) {
    data.resize(static_cast<size_t>(size));
    in.seekg(0, std::ios::beg);
    in.read(data.data(), size);
    if (!in) {
      if (error) *error = "cannot read " + PathToUtf8(path);
      return std::nullopt;
    }
  } else {
    in.clear();
    in.seekg(0, std::ios::beg);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return data;
}

bool EnsureDirectory(const fs::path& path, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  fs::create_directories(path, ec);
  if (fs::is_directory(path)) return true;
  if (error) *error = "cannot create folder " + PathToUtf8(path) + (ec ? ": " + ec.message() : "");
  return false;
}

}  // namespace quorvane
