// Accounts and the primary domain through the LSA of this or another
// computer.

#include "platform/windows/win_internal.h"
#include "platform/windows/win_util.h"

// After platform.h, which brings <windows.h> in first.
#include <sddl.h>
#include <ntsecapi.h>

namespace quorvane::platform::windows {
namespace {

// Reads the calling thread's last error. It must run on the thread that made the failing call,
// before any other API call can overwrite it.
Error LastError() { return static_cast<Error>(GetLastError()); }

// Gives the form the account calls take for a computer. This computer yields an empty string,
// which OrNull turns into a null server name. Any other yields two backslashes before the bare
// name, so "host" becomes \\host.
std::wstring MachineArg(std::string_view machine) {
  if (IsLocalMachine(machine)) return {};
  return L"\\\\" + Wide(BareMachine(machine));
}

// An empty string becomes nullptr, so the Windows call addresses the local computer rather than a
// server named by an empty string.
const wchar_t* OrNull(const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); }

// An LSA string carries a byte length and need not end in a zero, so the character count is Length
// divided by the wide character size. A Length of 14 gives 7 characters. A null Buffer gives an
// empty string.
std::string LsaText(const LSA_UNICODE_STRING& s) {
  return s.Buffer ? Narrow(s.Buffer, s.Length / sizeof(wchar_t)) : std::string();
}


// LookupAccountSid with buffers that grow to what the call asks for.
Error LookupSidInto(const std::wstring& machine, PSID sid, AccountInfo* info) {
  // Both buffers start at 256 characters. On ERROR_INSUFFICIENT_BUFFER the call writes the sizes
  // it needs into name_size and domain_size, so the next attempt allocates those. After three
  // failed attempts the buffer error is returned. Any other error returns at once.
  DWORD name_size = 256, domain_size = 256;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring name(name_size, L'\0'), domain(domain_size, L'\0');
    SID_NAME_USE use = SidTypeUnknown;
    if (LookupAccountSidW(OrNull(machine), sid, name.data(), &name_size, domain.data(),
                          &domain_size, &use)) {
      // c_str() stops at the first zero, so the unused tail of each buffer is dropped.
      info->name = Narrow(name.c_str());
      info->domain = Narrow(domain.c_str());
      info->use = static_cast<uint32_t>(use);
      return win::ERROR_SUCCESS;
    }
    if (GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) return LastError();
  }
  return win::ERROR_INSUFFICIENT_BUFFER;
}

class WinAccounts final : public IAccounts {
 public:
  Error LookupSid(Ctx ctx, std::string_view machine, std::string_view sid,
                  AccountInfo* out) override {
    // A zero inside the text would cut the wide C string short, and a different SID would be
    // parsed, so such input is refused.
    if (sid.empty() || sid.find('\0') != std::string_view::npos) return win::ERROR_INVALID_PARAMETER;
    const std::wstring host = MachineArg(machine);
    // The result lives in a shared_ptr captured by value, so the lambda owns everything it touches
    // even if RunAbandonable stops waiting for it. The caller's out is written only after success.
    auto result = std::make_shared<AccountInfo>();
    Error e = RunAbandonable(ctx, [host, wsid = Wide(sid), result] {
      PSID binary = nullptr;
      // A failed conversion is reported as an invalid parameter, whatever GetLastError holds. The
      // binary SID is freed with LocalFree after the lookup, whether or not the lookup succeeded.
      if (!ConvertStringSidToSidW(wsid.c_str(), &binary)) return win::ERROR_INVALID_PARAMETER;
      Error rc = LookupSidInto(host, binary, result.get());
      LocalFree(binary);
      return rc;
    });
    if (e != win::ERROR_SUCCESS) return e;
    *out = *result;
    // LookupSidInto never sets sid, so it is filled here from the caller's own text rather than
    // from a reformatted one.
    out->sid = std::string(sid);
    return e;
  }

  Error LookupName(Ctx ctx, std::string_view machine, std::string_view account,
                   AccountInfo* out) override {
    // Empty names and names with an embedded zero get the same error an unknown account name
    // gives.
    if (account.empty() || account.find('\0') != std::string_view::npos) return win::ERROR_NONE_MAPPED;
    const std::wstring host = MachineArg(machine);
    auto result = std::make_shared<AccountInfo>();
    Error e = RunAbandonable(ctx, [host, wname = Wide(account), result] {
      // The first call passes null buffers and zero sizes only to learn the sizes both buffers
      // need. Any error other than ERROR_INSUFFICIENT_BUFFER ends the lookup.
      DWORD sid_size = 0, domain_size = 0;
      SID_NAME_USE use = SidTypeUnknown;
      LookupAccountNameW(OrNull(host), wname.c_str(), nullptr, &sid_size, nullptr, &domain_size,
                         &use);
      if (GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) return LastError();
      std::vector<uint8_t> sid(sid_size);
      std::wstring domain(domain_size, L'\0');
      if (!LookupAccountNameW(OrNull(host), wname.c_str(), sid.data(), &sid_size, domain.data(),
                              &domain_size, &use)) {
        return LastError();
      }
      wchar_t* text = nullptr;
      // The string SID is allocated by the system and released with LocalFree once it has been
      // narrowed.
      if (!ConvertSidToStringSidW(sid.data(), &text)) return LastError();
      result->sid = Narrow(text);
      LocalFree(text);
      // The account's own spelling of its name and domain.
      return LookupSidInto(host, sid.data(), result.get());
    });
    if (e == win::ERROR_SUCCESS) *out = *result;
    return e;
  }

  Error PrimaryDomain(Ctx ctx, std::string_view machine, DomainInfo* out) override {
    // host is empty for this computer, otherwise the computer's name after two backslashes.
    const std::wstring host = MachineArg(machine);
    auto result = std::make_shared<DomainInfo>();
    Error e = RunAbandonable(ctx, [host, result] {
      LSA_OBJECT_ATTRIBUTES attributes{};
      LSA_UNICODE_STRING system{};
      // The LSA string points into this local copy, which stays alive until LsaOpenPolicy returns.
      // Length is in bytes, so a four-character name gives 8.
      std::wstring name = host;
      if (!name.empty()) {
        system.Buffer = name.data();
        system.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
        system.MaximumLength = system.Length;
      }
      LSA_HANDLE policy = nullptr;
      NTSTATUS status = LsaOpenPolicy(name.empty() ? nullptr : &system, &attributes,
                                      POLICY_VIEW_LOCAL_INFORMATION, &policy);
      // An NTSTATUS of zero is success. Failures are turned into Win32 codes, the form every
      // method here returns.
      if (status != 0) return static_cast<Error>(LsaNtStatusToWinError(status));
      void* buffer = nullptr;
      status = LsaQueryInformationPolicy(policy, PolicyDnsDomainInformation, &buffer);
      if (status == 0) {
        const auto* dns = static_cast<POLICY_DNS_DOMAIN_INFO*>(buffer);
        result->name = LsaText(dns->Name);
        result->dns_name = LsaText(dns->DnsDomainName);
        // A workgroup computer has no domain SID, so a null Sid marks it as not in a domain.
        result->is_domain = dns->Sid != nullptr;
        LsaFreeMemory(buffer);
        // The buffer is reset so that the fallback query below never sees memory that has already
        // been freed.
        buffer = nullptr;
      }
      // Older systems answer only the primary domain class, and some leave
      // the workgroup's name out of the DNS class.
      if (status != 0 || result->name.empty()) {
        status = LsaQueryInformationPolicy(policy, PolicyPrimaryDomainInformation, &buffer);
        if (status == 0) {
          const auto* primary = static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(buffer);
          result->name = LsaText(primary->Name);
          result->is_domain = primary->Sid != nullptr;
          // Without a domain there is no DNS domain, so a DNS name left by the first query is
          // dropped.
          if (!result->is_domain) result->dns_name.clear();
          LsaFreeMemory(buffer);
        }
      }
      // The policy is closed on every path once it has opened. status comes from the last query
      // made, so a failed DNS query followed by a successful primary query still reports success.
      LsaClose(policy);
      return status == 0 ? win::ERROR_SUCCESS : static_cast<Error>(LsaNtStatusToWinError(status));
    });
    if (e == win::ERROR_SUCCESS) *out = *result;
    return e;
  }
};

}  // namespace

// Each call gives a new, independent accounts object.
std::unique_ptr<IAccounts> CreateAccounts() { return std::make_unique<WinAccounts>(); }

}  // namespace quorvane::platform::windows
