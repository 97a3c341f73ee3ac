// Files over the administrative share "\\HOST\C$\...". The share of this
// computer itself is reached through its drive, which is what the share
// stands for; other computers' shares go over the network, their calls
// abandoned on a stop or deadline.
#include <vector>

#include "platform/windows/win_internal.h"
#include "platform/windows/win_util.h"

namespace quorvane::platform::windows {
namespace {

FileTime ToFileTime(const FILETIME& t) {
  // FILETIME splits a 64-bit count into two 32-bit halves. Joining high then low turns high 1 and
  // low 2 into 0x100000002.
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

void ToFindData(const WIN32_FIND_DATAW& w, FindData* out) {
  out->attributes = w.dwFileAttributes;
  out->creation_time = ToFileTime(w.ftCreationTime);
  out->last_access_time = ToFileTime(w.ftLastAccessTime);
  out->last_write_time = ToFileTime(w.ftLastWriteTime);
  // The file size is joined from its two 32-bit halves the same way.
  out->size = (static_cast<uint64_t>(w.nFileSizeHigh) << 32) | w.nFileSizeLow;
  out->name = Narrow(w.cFileName);
}

// A share path as the call takes it: "\\?\C:\rest" for this computer's own
// administrative share of a drive, "\\?\UNC\HOST\SHARE\rest" otherwise (the
// prefix lifts the length limit and keeps Windows from rewriting the name).
struct NativePath {
  // The prefixed wide path handed unchanged to the Windows file calls.
  std::wstring path;
  // True when the host is another computer. It is passed with every operation to RunCall, so only
  // calls that go over the network are run abandonably.
  bool remote = false;
};

// Device names are matched on the part before the first dot, in upper case, with trailing blanks
// dropped. So "con.txt" and "Com3 .log" both count. COM and LPT match only with a single digit
// from 1 to 9, so "COM0" and "COM10" are ordinary names.
bool IsDeviceName(std::string_view name) {
  std::string base = UpcaseName(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Checks "\HOST\X$\..." and gives the form the calls take. Windows would
// read some names as another file than the one named (".", "..", trailing
// dots and blanks, doubled separators) or as something else than a file
// (streams, devices, wildcards): such a path is refused, never repaired.
// Only the administrative shares of drives are reached.
Error ToNative(std::string_view path, NativePath* out, bool allow_wildcard = false) {
  // The path needs two leading backslashes and at least one more character. "\\" alone returns
  // ERROR_INVALID_NAME.
  if (path.size() < 3 || path[0] != '\\' || path[1] != '\\') return win::ERROR_INVALID_NAME;
  for (unsigned char c : path) {
    // A forward slash would act as a separator that the splitting below does not see, so it is
    // refused anywhere in the path, as are control characters.
    if (c < 0x20 || c == '/') return win::ERROR_INVALID_NAME;
  }
  std::string_view rest = path.substr(2);
  // Only one trailing backslash is dropped. A second one leaves an empty last part, which is
  // refused below.
  if (rest.size() > 1 && rest.back() == '\\') rest.remove_suffix(1);  // "folder\" is the folder
  std::vector<std::string_view> parts;
  // Every backslash splits, and empty parts are kept. So "\\h\C$\a\\b" yields an empty part that
  // the part checks refuse.
  for (size_t start = 0;;) {
    const size_t end = rest.find('\\', start);
    parts.push_back(rest.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A host with no share, such as "\\host", names no path at all.
  if (parts.size() < 2) return win::ERROR_BAD_NETPATH;
  const std::string_view host = parts[0];
  const std::string_view share = parts[1];
  // A host of "?" or "." would turn the path into one of Windows' own prefixes rather than a
  // computer name. A colon or a wildcard cannot appear in a host name.
  if (host.empty() || host == "?" || host == "." ||
      host.find_first_of(":*?\"<>|") != std::string_view::npos) {
    return win::ERROR_INVALID_NAME;
  }
  // The share must be one letter of either case followed by '$', such as "d$". Any other share
  // gives ERROR_BAD_NET_NAME.
  const bool drive_share = share.size() == 2 && share[1] == '$' &&
                           ((share[0] >= 'A' && share[0] <= 'Z') || (share[0] >= 'a' && share[0] <= 'z'));
  if (!drive_share) return win::ERROR_BAD_NET_NAME;
  std::string tail;
  for (size_t i = 2; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ') {
      return win::ERROR_INVALID_NAME;
    }
    // Wildcards are allowed only in the last part, and only when the caller allows them. So
    // "\\h\C$\dir\*.txt" can pass, but "\\h\C$\*\x" never does.
    const bool last = i + 1 == parts.size();
    for (char c : part) {
      // The colon check keeps alternate data streams such as "file:stream" out.
      if (c == ':' || c == '"' || c == '<' || c == '>' || c == '|') return win::ERROR_INVALID_NAME;
      if ((c == '*' || c == '?') && !(allow_wildcard && last)) return win::ERROR_INVALID_NAME;
    }
    if (IsDeviceName(part)) return win::ERROR_INVALID_NAME;
    tail += '\\';
    tail += part;
  }
  // On this computer, "\\me\d$\a\b" becomes "\\?\d:\a\b", and an empty tail gives the drive root
  // "\\?\d:\". Another host's "\\srv\C$\a" becomes "\\?\UNC\srv\C$\a", with host and share kept as
  // given.
  if (IsLocalMachine(host)) {
    out->remote = false;
    out->path = L"\\\\?\\" + Wide(std::string(1, share[0]) + ":") +
                (tail.empty() ? std::wstring(L"\\") : Wide(tail));
  } else {
    out->remote = true;
    out->path = L"\\\\?\\UNC\\" + Wide(host) + L"\\" + Wide(share) + Wide(tail);
  }
  return win::ERROR_SUCCESS;
}

// It must be read inside the lambda, right after the failing call, on the same thread.
Error LastError() { return static_cast<Error>(GetLastError()); }

// Owns the search handle. The lambda and WinFindHandle share it, so FindClose runs only when the
// last owner lets go, even if an abandoned call is still using the handle.
struct FindHolder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FindHolder() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

class WinFindHandle final : public FindHandle {
 public:
  WinFindHandle(std::shared_ptr<FindHolder> holder, bool remote)
      : holder_(std::move(holder)), remote_(remote) {}
  // data is filled only on success. The end of the listing comes back as the error FindNextFileW
  // set.
  Error FindNext(Ctx ctx, FindData* data) override {
    // The match is written into memory the lambda co-owns, never into the caller's data, and is
    // copied over only after the call succeeds.
    auto found = std::make_shared<WIN32_FIND_DATAW>();
    Error e = RunCall(ctx, remote_, [holder = holder_, found] {
      return FindNextFileW(holder->handle, found.get()) ? win::ERROR_SUCCESS : LastError();
    });
    if (e == win::ERROR_SUCCESS) ToFindData(*found, data);
    return e;
  }

 private:
  std::shared_ptr<FindHolder> holder_;
  bool remote_;
};

// Owns the file handle on the same shared terms as FindHolder, closing it with CloseHandle.
struct FileHolder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FileHolder() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

class WinFileHandle final : public FileHandle {
 public:
  WinFileHandle(std::shared_ptr<FileHolder> holder, bool remote)
      : holder_(std::move(holder)), remote_(remote) {}

  Error Read(Ctx ctx, void* buffer, uint32_t size, uint32_t* read) override {
    // The bytes land in a buffer of the call's own; the caller's is filled
    // only when the call came back.
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    auto count = std::make_shared<DWORD>(0);
    Error e = RunCall(ctx, remote_, [holder = holder_, bytes, count] {
      return ReadFile(holder->handle, bytes->data(), static_cast<DWORD>(bytes->size()),
                      count.get(), nullptr)
                 ? win::ERROR_SUCCESS
                 : LastError();
    });
    if (e != win::ERROR_SUCCESS) return e;
    // Only the count bytes actually read are copied, which may be fewer than size. A count of
    // zero, as at the end of a file, copies nothing.
    if (*count) memcpy(buffer, bytes->data(), *count);
    *read = *count;
    return e;
  }

  Error Write(Ctx ctx, const void* buffer, uint32_t size, uint32_t* written) override {
    // The caller's bytes are copied before the call, so the caller's buffer need not outlive an
    // abandoned write. *written is set only on success.
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(buffer),
                                                        static_cast<const uint8_t*>(buffer) + size);
    auto count = std::make_shared<DWORD>(0);
    Error e = RunCall(ctx, remote_, [holder = holder_, bytes, count] {
      return WriteFile(holder->handle, bytes->data(), static_cast<DWORD>(bytes->size()),
                       count.get(), nullptr)
                 ? win::ERROR_SUCCESS
                 : LastError();
    });
    if (e == win::ERROR_SUCCESS) *written = *count;
    return e;
  }

  Error Seek(Ctx ctx, uint64_t offset) override {
    // SetFilePointerEx takes a signed offset, so anything above INT64_MAX would turn negative and
    // is refused first. Offsets always count from the start of the file.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return win::ERROR_NEGATIVE_SEEK;
    return RunCall(ctx, remote_, [holder = holder_, offset] {
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG>(offset);
      return SetFilePointerEx(holder->handle, to, nullptr, FILE_BEGIN) ? win::ERROR_SUCCESS
                                                                        : LastError();
    });
  }

  Error GetSize(Ctx ctx, uint64_t* size) override {
    auto result = std::make_shared<LARGE_INTEGER>();
    Error e = RunCall(ctx, remote_, [holder = holder_, result] {
      return GetFileSizeEx(holder->handle, result.get()) ? win::ERROR_SUCCESS : LastError();
    });
    // A file size is never negative, so the cast keeps its value.
    if (e == win::ERROR_SUCCESS) *size = static_cast<uint64_t>(result->QuadPart);
    return e;
  }

  Error SetTimes(Ctx ctx, const FileTime* creation, const FileTime* last_access,
                 const FileTime* last_write) override {
    // A null time pointer becomes nullptr in SetFileTime, which leaves that time unchanged. The
    // has_ flags record which ones were given.
    struct Times {
      FILETIME c{}, a{}, w{};
      bool has_c, has_a, has_w;
    };
    auto split = [](const FileTime* t, FILETIME* out) {
      if (!t) return false;
      // The 64-bit value is split into halves, so 0x100000002 gives low 2 and high 1.
      out->dwLowDateTime = static_cast<DWORD>(*t & 0xffffffffu);
      out->dwHighDateTime = static_cast<DWORD>(*t >> 32);
      return true;
    };
    auto times = std::make_shared<Times>();
    times->has_c = split(creation, &times->c);
    times->has_a = split(last_access, &times->a);
    times->has_w = split(last_write, &times->w);
    return RunCall(ctx, remote_, [holder = holder_, times] {
      return SetFileTime(holder->handle, times->has_c ? &times->c : nullptr,
                         times->has_a ? &times->a : nullptr, times->has_w ? &times->w : nullptr)
                 ? win::ERROR_SUCCESS
                 : LastError();
    });
  }

 private:
  std::shared_ptr<FileHolder> holder_;
  bool remote_;
};

class WinFileSystem final : public IFileSystem {
 public:
  Error GetAttributes(Ctx ctx, std::string_view path, uint32_t* attributes) override {
    NativePath native;
    if (Error e = ToNative(path, &native)) return e;
    auto result = std::make_shared<DWORD>(0);
    Error e = RunCall(ctx, native.remote, [p = native.path, result] {
      *result = GetFileAttributesW(p.c_str());
      // INVALID_FILE_ATTRIBUTES is the call's failure value. *attributes is written only on
      // success.
      return *result == win::INVALID_FILE_ATTRIBUTES ? LastError() : win::ERROR_SUCCESS;
    });
    if (e == win::ERROR_SUCCESS) *attributes = *result;
    return e;
  }

  Error SetAttributes(Ctx ctx, std::string_view path, uint32_t attributes) override {
    NativePath native;
    if (Error e = ToNative(path, &native)) return e;
    return RunCall(ctx, native.remote, [p = native.path, attributes] {
      return SetFileAttributesW(p.c_str(), attributes) ? win::ERROR_SUCCESS : LastError();
    });
  }

  Error FindFirst(Ctx ctx, std::string_view pattern, FindData* first, FindHandlePtr* out) override {
    NativePath native;
    // This is the only caller allowing wildcards, and only in the last part. The first match comes
    // back in first, the rest through FindNext on the returned handle.
    if (Error e = ToNative(pattern, &native, true)) return e;
    auto holder = std::make_shared<FindHolder>();
    auto found = std::make_shared<WIN32_FIND_DATAW>();
    Error e = RunCall(ctx, native.remote, [p = native.path, holder, found] {
      holder->handle = FindFirstFileW(p.c_str(), found.get());
      return holder->handle == INVALID_HANDLE_VALUE ? LastError() : win::ERROR_SUCCESS;
    });
    if (e != win::ERROR_SUCCESS) return e;
    // The handle is wrapped only once FindFirstFileW has succeeded. On failure the holder still
    // holds INVALID_HANDLE_VALUE and closes nothing.
    ToFindData(*found, first);
    *out = std::make_unique<WinFindHandle>(holder, native.remote);
    return e;
  }

  Error OpenFile(Ctx ctx, std::string_view path, uint32_t access, uint32_t share,
                 uint32_t disposition, FileHandlePtr* out) override {
    NativePath native;
    if (Error e = ToNative(path, &native)) return e;
    auto holder = std::make_shared<FileHolder>();
    Error e = RunCall(ctx, native.remote, [p = native.path, holder, access, share, disposition] {
      // access, share and disposition pass to CreateFileW unchanged, without security attributes.
      // FILE_ATTRIBUTE_NORMAL matters only when a file is created.
      holder->handle = CreateFileW(p.c_str(), access, share, nullptr, disposition,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
      return holder->handle == INVALID_HANDLE_VALUE ? LastError() : win::ERROR_SUCCESS;
    });
    if (e == win::ERROR_SUCCESS) *out = std::make_unique<WinFileHandle>(holder, native.remote);
    return e;
  }

  Error RemoveFile(Ctx ctx, std::string_view path) override {
    NativePath native;
    if (Error e = ToNative(path, &native)) return e;
    return RunCall(ctx, native.remote, [p = native.path] {
      return DeleteFileW(p.c_str()) ? win::ERROR_SUCCESS : LastError();
    });
  }

  Error CreateFolder(Ctx ctx, std::string_view path) override {
    NativePath native;
    if (Error e = ToNative(path, &native)) return e;
    return RunCall(ctx, native.remote, [p = native.path] {
      return CreateDirectoryW(p.c_str(), nullptr) ? win::ERROR_SUCCESS : LastError();
    });
  }

  Error RemoveFolder(Ctx ctx, std::string_view path) override {
    NativePath native;
    if (Error e = ToNative(path, &native)) return e;
    return RunCall(ctx, native.remote, [p = native.path] {
      // RemoveDirectoryW removes only an empty folder. Otherwise its error is returned.
      return RemoveDirectoryW(p.c_str()) ? win::ERROR_SUCCESS : LastError();
    });
  }
};

}  // namespace

// Each call gives a new file system object. The objects keep no state between calls.
std::unique_ptr<IFileSystem> CreateFileSystem() { return std::make_unique<WinFileSystem>(); }

}  // namespace quorvane::platform::windows
