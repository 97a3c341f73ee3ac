/*
 * Assembles the Windows platform. One object builds an implementation of each subsystem through
 * its factory at construction, owns them, and hands out references to them. Facts about the
 * computer this program runs on come straight from Win32 calls, which return an empty string or
 * false when they fail. Only CreateWindowsPlatform is visible outside, since the other types sit
 * in an unnamed namespace.
 */
#include "platform/windows/win_platform.h"


#include "platform/windows/win_internal.h"
#include "platform/windows/win_util.h"

namespace quorvane::platform::windows {
namespace {

class WinLocalComputer final : public ILocalComputer {
 public:
  std::string ComputerName() override {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // The size passed in counts the terminating NUL; on success it is set to the length without
    // it, so Narrow gets exactly the name's characters.
    return GetComputerNameW(name, &size) ? Narrow(name, size) : std::string();
  }

  std::string DnsDomain() override {
    DWORD size = 0;
    // A first call with no buffer only reports the needed length, terminator included; size stays
    // 0 when it reports nothing, and the result is then empty.
    GetComputerNameExW(ComputerNameDnsDomain, nullptr, &size);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    // On this second call size comes back as the length without the terminator, so the NUL is not
    // copied into the result.
    if (!GetComputerNameExW(ComputerNameDnsDomain, buffer.data(), &size)) return {};
    return Narrow(buffer.c_str(), size);
  }

  bool Is64Bit() override {
#ifdef _WIN64
    return true;
#else
    // A 32-bit build running under WOW64 sits on 64-bit Windows, so the answer describes the
    // operating system, not this process; a failed query counts as 32-bit.
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
  }

  bool IsAdministrator() override {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    // Builds the SID of the built-in Administrators group from two sub-authorities: the built-in
    // domain and the administrators alias.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &admins)) {
      return false;
    }
    BOOL member = FALSE;
    // A null token checks the calling thread's effective token; a failed check counts as not a
    // member, and the SID is freed on both paths.
    if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    FreeSid(admins);
    return member != FALSE;
  }

  std::string TempFolder() override {
    wchar_t path[MAX_PATH + 2] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH + 1) return {};
    std::string text = Narrow(path, n);
    if (text.size() > 3 && text.back() == '\\') text.pop_back();
    return text;
  }

  std::string ProgramFolder() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return {};
      // A return equal to the buffer size means the path was cut off, so the buffer doubles (260,
      // 520, ...) until the whole path fits.
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      path.resize(path.size() * 2);
    }
    // Keeps the folder part, accepting either slash; a path with no slash is returned whole.
    const size_t slash = path.find_last_of(L"\\/");
    return Narrow(slash == std::wstring::npos ? path : path.substr(0, slash));
  }
};

class WinPlatform final : public IPlatform {
 public:
  // Subsystems are built in member order; the computer facts need no factory and are made here
  // directly.
  WinPlatform()
      : registry_(CreateRegistry()),
        accounts_(CreateAccounts()),
        files_(CreateFileSystem()),
        services_(CreateServices()),
        wmi_(CreateWmi()),
        network_(CreateNetwork()),
        local_(std::make_unique<WinLocalComputer>()) {}

  IRegistry& Registry() override { return *registry_; }
  IAccounts& Accounts() override { return *accounts_; }
  IFileSystem& Files() override { return *files_; }
  IServices& Services() override { return *services_; }
  IWmi& Wmi() override { return *wmi_; }
  INetwork& Network() override { return *network_; }
  ILocalComputer& Local() override { return *local_; }

 private:
  std::unique_ptr<IRegistry> registry_;
  std::unique_ptr<IAccounts> accounts_;
  std::unique_ptr<IFileSystem> files_;
  std::unique_ptr<IServices> services_;
  std::unique_ptr<IWmi> wmi_;
  std::unique_ptr<INetwork> network_;
  std::unique_ptr<ILocalComputer> local_;
};

}  // namespace

std::unique_ptr<IPlatform> CreateWindowsPlatform() { return std::make_unique<WinPlatform>(); }

}  // namespace quorvane::platform::windows
