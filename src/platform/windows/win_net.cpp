// Name resolution, ICMP echo, the browse list, the directory over LDAP with
// the caller's own credentials, workstation information and NetBIOS names.
// Everything here may wait on the network, so every call is abandonable.

#include <chrono>
#include <mutex>

#include "platform/windows/win_internal.h"
#include "platform/windows/win_util.h"

// After platform.h, which brings <windows.h> in first.
#include <iphlpapi.h>
#include <icmpapi.h>
#include <lm.h>
#include <nb30.h>
#include <winldap.h>
// The ICMP headers bring back names the platform's constants stand for.
#undef IP_SUCCESS
#undef IP_BAD_REQ
#undef IP_REQ_TIMED_OUT

namespace quorvane::platform::windows {
namespace {

// The reply of Icmp6SendEcho2 as Windows lays it out: its address part is
// packed (mingw-w64's IPV6_ADDRESS_EX is not, so it is not used).
#pragma pack(push, 1)
struct Ipv6AddressEx {
  USHORT sin6_port;
  ULONG sin6_flowinfo;
  USHORT sin6_addr[8];
  ULONG sin6_scope_id;
};
#pragma pack(pop)
// The packed size is 2 + 4 + 16 + 4 = 26 bytes. The assert stops the build if packing is not
// applied, since Icmp6Reply's later fields would then be read at the wrong offsets.
static_assert(sizeof(Ipv6AddressEx) == 26);
// Laid over the start of the reply buffer that Icmp6SendEcho2 fills. Only the address bytes,
// Status and RoundTripTime are read.
struct Icmp6Reply {
  Ipv6AddressEx Address;
  ULONG Status;
  unsigned int RoundTripTime;
};

// It must be read inside the lambda, on the thread and right after the call that failed.
Error LastError() { return static_cast<Error>(GetLastError()); }

// Winsock must be started before GetAddrInfoW or GetNameInfoW. call_once starts it once per
// process, even when several threads arrive together.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string AddressText(const sockaddr* address, size_t length) {
  wchar_t text[NI_MAXHOST] = {};
  // NI_NUMERICHOST formats the address as numbers without any lookup. A failure gives an empty
  // string, which ResolveName treats as no address.
  if (GetNameInfoW(address, static_cast<socklen_t>(length), text, NI_MAXHOST, nullptr, 0,
                   NI_NUMERICHOST) != 0) {
    return {};
  }
  return Narrow(text);
}

// Parses a numeric address into a socket address.
bool ParseAddress(const IpAddress& address, sockaddr_storage* out, int* length) {
  // AI_NUMERICHOST rules out any name lookup, so only literal addresses parse. The family is IPv6
  // only when address.family says so, so "::1" marked as IPv4 fails. Only the first result is
  // copied, and sockaddr_storage can hold either family.
  ADDRINFOW hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = address.family == win::AF_INET6 ? win::AF_INET6 : win::AF_INET;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(Wide(address.text).c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  memcpy(out, found->ai_addr, found->ai_addrlen);
  *length = static_cast<int>(found->ai_addrlen);
  FreeAddrInfoW(found);
  return true;
}

// The outcome comes back through ok, never through the returned string. ok is true only when every
// part parses and at least one attribute is named. A host is written only when a server part is
// present. Any scope after a third ';' is cut off unread.
std::wstring ParseLdapCommand(std::string_view command, std::wstring* host, std::wstring* base,
                              std::wstring* filter, std::vector<std::wstring>* attributes,
                              bool* ok) {
  // "<LDAP://[server/]base>;(filter);attr1,attr2[;scope]"
  *ok = false;
  if (command.size() < 9 || command.front() != '<') return {};
  const size_t close = command.find('>');
  if (close == std::string_view::npos) return {};
  std::string_view url = command.substr(1, close - 1);
  // The scheme prefix is accepted only as all upper or all lower case.
  if (url.size() < 7 || (url.substr(0, 7) != "LDAP://" && url.substr(0, 7) != "ldap://")) return {};
  url.remove_prefix(7);
  const size_t slash = url.find('/');
  if (slash != std::string_view::npos) {
    *host = Wide(url.substr(0, slash));
    url.remove_prefix(slash + 1);
  }
  *base = Wide(url);
  std::string_view rest = command.substr(close + 1);
  if (rest.empty() || rest.front() != ';') return {};
  rest.remove_prefix(1);
  const size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return {};
  *filter = Wide(rest.substr(0, semi));
  rest.remove_prefix(semi + 1);
  std::string_view list = rest.substr(0, rest.find(';'));
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view one = list.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty()) attributes->push_back(Wide(one));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  *ok = !attributes->empty();
  return {};
}

// The three ways of failing to reach a server all become one directory-down error. Every other
// LDAP code is mapped by LdapMapErrorToWin32.
Error LdapError(ULONG code) {
  if (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_UNAVAILABLE) {
    return win::ERROR_DS_SERVER_DOWN;
  }
  return static_cast<Error>(LdapMapErrorToWin32(code));
}

class WinNetwork final : public INetwork {
 public:
  Error ResolveName(Ctx ctx, std::string_view name, std::vector<IpAddress>* out) override {
    // A zero inside the name would cut the wide C string short and resolve a different name, so it
    // is refused like an unknown host.
    if (name.empty() || name.find('\0') != std::string_view::npos) return win::WSAHOST_NOT_FOUND;
    StartWinsock();
    auto result = std::make_shared<std::vector<IpAddress>>();
    Error e = RunAbandonable(ctx, [result, wname = Wide(name)] {
      ADDRINFOW hints{};
      // Zero asks for both families. SOCK_STREAM keeps one entry per address rather than one per
      // socket type.
      hints.ai_family = 0;  // AF_UNSPEC
      hints.ai_socktype = SOCK_STREAM;
      ADDRINFOW* found = nullptr;
      int rc = GetAddrInfoW(wname.c_str(), nullptr, &hints, &found);
      // The nonzero result of GetAddrInfoW is a Winsock code and is passed on as the error.
      if (rc != 0) return static_cast<Error>(rc);
      for (ADDRINFOW* a = found; a; a = a->ai_next) {
        if (a->ai_family != win::AF_INET && a->ai_family != win::AF_INET6) continue;
        IpAddress ip{a->ai_family == win::AF_INET6 ? win::AF_INET6 : win::AF_INET,
                     AddressText(a->ai_addr, a->ai_addrlen)};
        if (ip.text.empty()) continue;
        bool seen = false;
        // A linear scan drops repeated addresses while keeping the order of first appearance. The
        // lists are short.
        for (const IpAddress& known : *result) seen = seen || known == ip;
        if (!seen) result->push_back(ip);
      }
      FreeAddrInfoW(found);
      // Names that resolve only to other families, or to nothing printable, give WSANO_DATA.
      return result->empty() ? win::WSANO_DATA : win::ERROR_SUCCESS;
    });
    if (e == win::ERROR_SUCCESS) *out = std::move(*result);
    return e;
  }

  Error ResolveAddress(Ctx ctx, const IpAddress& address, std::string* name) override {
    StartWinsock();
    auto storage = std::make_shared<sockaddr_storage>();
    int length = 0;
    // The literal is parsed before the lambda, since ParseAddress does no network lookup.
    if (!ParseAddress(address, storage.get(), &length)) return win::WSAHOST_NOT_FOUND;
    auto result = std::make_shared<std::string>();
    Error e = RunAbandonable(ctx, [storage, length, result] {
      wchar_t host[NI_MAXHOST] = {};
      int rc = GetNameInfoW(reinterpret_cast<const sockaddr*>(storage.get()), length, host,
                            NI_MAXHOST, nullptr, 0, NI_NAMEREQD);
      if (rc != 0) return static_cast<Error>(rc);
      *result = Narrow(host);
      return win::ERROR_SUCCESS;
    });
    if (e == win::ERROR_SUCCESS) *name = *result;
    return e;
  }

  Error Echo(Ctx ctx, const IpAddress& address, uint32_t timeout_ms, EchoReply* reply) override {
    StartWinsock();
    auto storage = std::make_shared<sockaddr_storage>();
    int length = 0;
    if (!ParseAddress(address, storage.get(), &length)) return win::IP_BAD_REQ;
    auto result = std::make_shared<EchoReply>();
    const bool v6 = storage->ss_family == win::AF_INET6;
    // The echo call ends by itself after timeout_ms; should it not, the
    // caller still gets its time-out a little later.
    CallContext bounded = ctx;
    // A 1000 ms timeout with a caller deadline 60 s away gives a deadline 6 s from now. A caller
    // deadline 2 s away is kept.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms) +
                       std::chrono::seconds(5);
    if (!bounded.deadline || *bounded.deadline > limit) bounded.deadline = limit;
    Error e = RunAbandonable(bounded, [storage, v6, timeout_ms, result] {
      // Room for one reply of either family plus 64 spare bytes. The request carries no data.
      std::vector<uint8_t> buffer(sizeof(Icmp6Reply) + sizeof(ICMP_ECHO_REPLY) + 64);
      if (!v6) {
        HANDLE icmp = IcmpCreateFile();
        if (icmp == INVALID_HANDLE_VALUE) return LastError();
        const auto* in = reinterpret_cast<const sockaddr_in*>(storage.get());
        DWORD replies = IcmpSendEcho(icmp, in->sin_addr.s_addr, nullptr, 0, nullptr,
                                     buffer.data(), static_cast<DWORD>(buffer.size()), timeout_ms);
        // The call returns the number of replies, so zero is failure. Its reason is taken before
        // IcmpCloseHandle can overwrite the last error.
        Error rc = replies ? win::ERROR_SUCCESS : LastError();
        IcmpCloseHandle(icmp);
        if (rc != win::ERROR_SUCCESS) return rc;
        // Only the first reply is read. Its Status can still be a non-success IP status, which is
        // passed on in status while the method reports success.
        const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(buffer.data());
        result->status = r->Status;
        result->round_trip_ms = r->RoundTripTime;
        in_addr from{};
        // The replying host's IPv4 address is put into a sockaddr_in only so AddressText can
        // format it.
        from.s_addr = r->Address;
        sockaddr_in s{};
        s.sin_family = win::AF_INET;
        s.sin_addr = from;
        result->address = AddressText(reinterpret_cast<const sockaddr*>(&s), sizeof(s));
        return win::ERROR_SUCCESS;
      }
      HANDLE icmp = Icmp6CreateFile();
      if (icmp == INVALID_HANDLE_VALUE) return LastError();
      sockaddr_in6 source{};
      source.sin6_family = win::AF_INET6;
      auto* dest = reinterpret_cast<sockaddr_in6*>(storage.get());
      DWORD replies = Icmp6SendEcho2(icmp, nullptr, nullptr, nullptr, &source, dest, nullptr, 0,
                                     nullptr, buffer.data(), static_cast<DWORD>(buffer.size()),
                                     timeout_ms);
      Error rc = replies ? win::ERROR_SUCCESS : LastError();
      IcmpCloseHandle(icmp);
      if (rc != win::ERROR_SUCCESS) return rc;
      const auto* r = reinterpret_cast<const Icmp6Reply*>(buffer.data());
      result->status = r->Status;
      result->round_trip_ms = r->RoundTripTime;
      sockaddr_in6 s{};
      s.sin6_family = win::AF_INET6;
      // Only the 16 address bytes of the reply are copied. Its port, flow and scope values are
      // dropped.
      memcpy(&s.sin6_addr, r->Address.sin6_addr, sizeof(s.sin6_addr));
      result->address = AddressText(reinterpret_cast<const sockaddr*>(&s), sizeof(s));
      return win::ERROR_SUCCESS;
    });
    if (e == win::ERROR_TIMEOUT && ctx.Check() == win::ERROR_SUCCESS) return win::IP_REQ_TIMED_OUT;
    if (e == win::ERROR_SUCCESS) *reply = *result;
    return e;
  }

  Error EnumResources(Ctx ctx, const NetResource* container,
                      std::vector<NetResource>* out) override {
    struct Container {
      bool given = false;
      DWORD display_type = 0, usage = 0;
      std::wstring remote_name, provider;
    };
    // The caller's container is copied into wide strings owned by from, so the lambda never points
    // into the caller's object. A null container starts at the top of the network.
    auto from = std::make_shared<Container>();
    if (container) {
      from->given = true;
      from->display_type = container->display_type;
      from->usage = container->usage;
      from->remote_name = Wide(container->remote_name);
      from->provider = Wide(container->provider);
    }
    auto result = std::make_shared<std::vector<NetResource>>();
    Error e = RunAbandonable(ctx, [from, result] {
      NETRESOURCEW start{};
      if (from->given) {
        start.dwScope = win::RESOURCE_GLOBALNET;
        start.dwType = win::RESOURCETYPE_ANY;
        start.dwDisplayType = from->display_type;
        // A usage of zero is taken to mean a container.
        start.dwUsage = from->usage ? from->usage : win::RESOURCEUSAGE_CONTAINER;
        start.lpRemoteName = from->remote_name.empty() ? nullptr : from->remote_name.data();
        start.lpProvider = from->provider.empty() ? nullptr : from->provider.data();
      }
      HANDLE enumeration = nullptr;
      DWORD rc = WNetOpenEnumW(win::RESOURCE_GLOBALNET, win::RESOURCETYPE_ANY, 0,
                               from->given ? &start : nullptr, &enumeration);
      if (rc != NO_ERROR) return static_cast<Error>(rc);
      // The buffer starts at 64 KiB. A count of all ones asks for as many entries as fit.
      // ERROR_MORE_DATA with a larger required size grows the buffer and repeats the call. Batches
      // are read until any other error ends the loop.
      std::vector<uint8_t> buffer(64 * 1024);
      for (;;) {
        DWORD count = static_cast<DWORD>(-1);
        DWORD size = static_cast<DWORD>(buffer.size());
        rc = WNetEnumResourceW(enumeration, &count, buffer.data(), &size);
        if (rc == win::ERROR_MORE_DATA && size > buffer.size()) {
          buffer.resize(size);
          continue;
        }
        if (rc != NO_ERROR) break;
        const auto* items = reinterpret_cast<const NETRESOURCEW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
          NetResource r;
          r.display_type = items[i].dwDisplayType;
          r.usage = items[i].dwUsage;
          r.remote_name = Narrow(items[i].lpRemoteName);
          r.provider = Narrow(items[i].lpProvider);
          r.comment = Narrow(items[i].lpComment);
          result->push_back(std::move(r));
        }
      }
      WNetCloseEnum(enumeration);
      // ERROR_NO_MORE_ITEMS is the normal end and becomes success. Any other error is returned,
      // and the entries gathered so far never reach out.
      return rc == win::ERROR_NO_MORE_ITEMS ? win::ERROR_SUCCESS : static_cast<Error>(rc);
    });
    if (e == win::ERROR_SUCCESS) *out = std::move(*result);
    return e;
  }

  Error DirectoryQuery(Ctx ctx, std::string_view command,
                       std::vector<DirectoryRow>* rows) override {
    auto host = std::make_shared<std::wstring>();
    auto base = std::make_shared<std::wstring>();
    auto filter = std::make_shared<std::wstring>();
    auto attributes = std::make_shared<std::vector<std::wstring>>();
    bool ok = false;
    ParseLdapCommand(command, host.get(), base.get(), filter.get(), attributes.get(), &ok);
    // A malformed command fails here, before any connection is tried.
    if (!ok) return win::ERROR_INVALID_PARAMETER;
    auto result = std::make_shared<std::vector<DirectoryRow>>();
    Error e = RunAbandonable(ctx, [host, base, filter, attributes, result] {
      LDAP* ld = ldap_initW(host->empty() ? nullptr : host->data(), LDAP_PORT);
      if (!ld) return LdapError(LdapGetLastError());
      // Closer unbinds on every return after a successful init, including bind and search
      // failures.
      struct Closer {
        LDAP* ld;
        ~Closer() { ldap_unbind(ld); }
      } closer{ld};
      ULONG version = LDAP_VERSION3;
      // Version 3 is set before the bind because the paged search below relies on a v3 control.
      ldap_set_optionW(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
      // The directory answers only the caller's own credentials.
      ULONG rc = ldap_bind_sW(ld, nullptr, nullptr, LDAP_AUTH_NEGOTIATE);
      if (rc != LDAP_SUCCESS) return LdapError(rc);
      // A null-terminated array of pointers into the attribute strings, which stay alive in the
      // shared vector for the whole lambda.
      std::vector<PWCHAR> names;
      for (std::wstring& a : *attributes) names.push_back(a.data());
      names.push_back(nullptr);
      // Paged: a directory gives at most its size limit in one answer.
      PLDAPSearch search = ldap_search_init_pageW(ld, base->data(), LDAP_SCOPE_SUBTREE,
                                                  filter->data(), names.data(), 0, nullptr,
                                                  nullptr, 0, 0, nullptr);
      if (!search) return LdapError(LdapGetLastError());
      Error outcome = win::ERROR_SUCCESS;
      for (;;) {
        LDAPMessage* page = nullptr;
        ULONG total = 0;
        // Each page holds up to 500 entries, with no time limit. LDAP_NO_RESULTS_RETURNED marks
        // the end. A failure midway sets outcome, and the rows gathered so far are then not
        // delivered.
        rc = ldap_get_next_page_s(ld, search, nullptr, 500, &total, &page);
        if (rc == LDAP_NO_RESULTS_RETURNED) break;
        if (rc != LDAP_SUCCESS) {
          if (page) ldap_msgfree(page);
          outcome = LdapError(rc);
          break;
        }
        for (LDAPMessage* entry = ldap_first_entry(ld, page); entry;
             entry = ldap_next_entry(ld, entry)) {
          DirectoryRow row;
          // Every row holds each requested attribute in request order. An absent attribute has
          // empty text, and several values are joined with ';', so values "a" and "b" give "a;b".
          for (std::wstring& a : *attributes) {
            PWCHAR* values = ldap_get_valuesW(ld, entry, a.data());
            std::string joined;
            for (PWCHAR* v = values; v && *v; ++v) {
              if (!joined.empty()) joined += ";";
              joined += Narrow(*v);
            }
            if (values) ldap_value_freeW(values);
            row.attributes.emplace_back(Narrow(a), joined);
          }
          result->push_back(std::move(row));
        }
        ldap_msgfree(page);
      }
      // Called after both a normal end and a failure, so the search state is released either way.
      ldap_search_abandon_page(ld, search);
      return outcome;
    });
    if (e == win::ERROR_SUCCESS) *rows = std::move(*result);
    return e;
  }

  Error GetWorkstationInfo(Ctx ctx, std::string_view machine, WorkstationInfo* out) override {
    const std::wstring server =
        IsLocalMachine(machine) ? std::wstring() : L"\\\\" + Wide(BareMachine(machine));
    auto result = std::make_shared<WorkstationInfo>();
    Error e = RunAbandonable(ctx, [server, result] {
      WKSTA_INFO_100* info = nullptr;
      // Level 100 gives the computer name and its LAN group. The system's buffer is freed after
      // both strings are copied.
      NET_API_STATUS rc = NetWkstaGetInfo(server.empty() ? nullptr : const_cast<wchar_t*>(server.c_str()),
                                          100, reinterpret_cast<LPBYTE*>(&info));
      if (rc != NERR_Success) return static_cast<Error>(rc);
      result->computer_name = Narrow(info->wki100_computername);
      result->lan_group = Narrow(info->wki100_langroup);
      NetApiBufferFree(info);
      return win::ERROR_SUCCESS;
    });
    if (e == win::ERROR_SUCCESS) *out = *result;
    return e;
  }

  Error NetbiosAdapterStatus(Ctx ctx, std::string_view ipv4,
                             std::vector<NetbiosName>* out) override {
    if (ipv4.empty() || ipv4.size() > 15) return win::ERROR_INVALID_PARAMETER;
    auto result = std::make_shared<std::vector<NetbiosName>>();
    Error e = RunAbandonable(ctx, [address = std::string(ipv4), result] {
      NCB ncb{};
      LANA_ENUM lanas{};
      ncb.ncb_command = NCBENUM;
      ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&lanas);
      ncb.ncb_length = sizeof(lanas);
      // NCBENUM lists the LAN adapters. None at all means NetBIOS cannot be used here.
      if (Netbios(&ncb) != NRC_GOODRET || lanas.length == 0) return win::ERROR_NOT_SUPPORTED;
      struct Status {
        ADAPTER_STATUS adapter;
        NAME_BUFFER names[64];
      };
      // Each adapter is reset before its status request. The first adapter whose request succeeds
      // gives the answer and ends the loop. If none succeeds, the result is ERROR_BAD_NETPATH.
      for (UCHAR i = 0; i < lanas.length; ++i) {
        ncb = NCB{};
        ncb.ncb_command = NCBRESET;
        ncb.ncb_lana_num = lanas.lana[i];
        Netbios(&ncb);
        Status status{};
        ncb = NCB{};
        ncb.ncb_command = NCBASTAT;
        ncb.ncb_lana_num = lanas.lana[i];
        // The call name is the address text padded with blanks to 16 bytes.
        memset(ncb.ncb_callname, ' ', NCBNAMSZ);
        memcpy(ncb.ncb_callname, address.data(), address.size());
        ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&status);
        ncb.ncb_length = sizeof(status);
        if (Netbios(&ncb) != NRC_GOODRET) continue;
        // At most the 64 slots of Status are read, whatever name_count says. The first 15 bytes
        // are the name with trailing blanks trimmed, the 16th is its type suffix, and GROUP_NAME
        // in name_flags marks a group name.
        for (WORD n = 0; n < status.adapter.name_count && n < 64; ++n) {
          const NAME_BUFFER& b = status.names[n];
          std::string name(reinterpret_cast<const char*>(b.name), NCBNAMSZ - 1);
          while (!name.empty() && name.back() == ' ') name.pop_back();
          result->push_back({name, b.name[NCBNAMSZ - 1], (b.name_flags & GROUP_NAME) != 0});
        }
        return win::ERROR_SUCCESS;
      }
      return win::ERROR_BAD_NETPATH;
    });
    if (e == win::ERROR_SUCCESS) *out = std::move(*result);
    return e;
  }
};

}  // namespace

// Each call gives a new network object.
std::unique_ptr<INetwork> CreateNetwork() { return std::make_unique<WinNetwork>(); }

}  // namespace quorvane::platform::windows
