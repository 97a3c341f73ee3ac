#pragma once
// The narrow, Windows-shaped interface through which everything the program
// does to a host goes: registry, files over the administrative share, service
// control manager, WMI, network and the local computer. Two implementations
// stand behind it: the lab (a simulated network on disk) and real Windows.
//
// Conventions of every call:
// - The result is a Windows error code (win::ERROR_SUCCESS on success); data
//   comes back through out parameters, which are left unspecified on failure.
// - Strings are UTF-8. Registry and file names compare without regard to case
//   and keep the case they were created with, as on Windows.
// - Every call takes a CallContext. A stop request makes a waiting call return
//   win::ERROR_CANCELLED promptly; a passed deadline gives win::ERROR_TIMEOUT.
// - Handles are RAII objects: destroying one closes it. A handle may outlive
//   the platform object only if the implementation says so; the lab allows it.
// - Method names deliberately differ from the Win32 function names, which are
//   macros on Windows.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/win_types.h"

namespace quorvane::platform {

using win::Error;
using win::FileTime;

// Cancellation of one call: a stop token (a worker being stopped) and an
// optional deadline (a call the caller is ready to abandon).
struct CallContext {
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  CallContext() = default;
  explicit CallContext(std::stop_token token) : stop(std::move(token)) {}
  CallContext(std::stop_token token, std::chrono::steady_clock::time_point until)
      : stop(std::move(token)), deadline(until) {}

  // ERROR_CANCELLED after a stop request, ERROR_TIMEOUT after the deadline,
  // else ERROR_SUCCESS.
  Error Check() const;
  // Sleeps `ms` milliseconds, ending early on a stop request
  // (ERROR_CANCELLED) or at the deadline (ERROR_TIMEOUT).
  Error Wait(uint32_t ms) const;
};
using Ctx = const CallContext&;

// ---------------------------------------------------------------------------
// Registry

// Raw value as RegQueryValueEx gives it: strings are UTF-16LE with their
// terminating zero, numbers little-endian.
struct RegValue {
  uint32_t type = win::REG_NONE;
  std::vector<uint8_t> data;

  static RegValue String(std::string_view utf8, uint32_t type = win::REG_SZ);
  static RegValue MultiString(const std::vector<std::string>& lines);
  static RegValue Dword(uint32_t value);
  static RegValue Qword(uint64_t value);
  static RegValue Binary(std::vector<uint8_t> bytes, uint32_t type = win::REG_BINARY);

  // REG_SZ / REG_EXPAND_SZ (and REG_MULTI_SZ: its first line) up to the first
  // zero character; nullopt for other types.
  std::optional<std::string> AsString() const;
  // REG_MULTI_SZ lines (the empty line that ends the list is not returned).
  std::optional<std::vector<std::string>> AsMultiString() const;
  // REG_DWORD (four bytes); REG_QWORD (eight bytes).
  std::optional<uint32_t> AsDword() const;
  std::optional<uint64_t> AsQword() const;

  bool operator==(const RegValue&) const = default;
};

struct RegKeyInfo {
  uint32_t subkeys = 0;
  uint32_t values = 0;
  FileTime last_write = 0;
};

// An open registry key (HKEY). All paths are relative to this key, with
// backslashes. Access rights are checked as Windows does: a key opened with
// KEY_READ refuses SetValue with ERROR_ACCESS_DENIED.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // RegOpenKeyEx: ERROR_FILE_NOT_FOUND when the key does not exist. `access`
  // may carry KEY_WOW64_64KEY / KEY_WOW64_32KEY to choose the registry view
  // of a 64-bit host; without either the caller's own view is used.
  virtual Error OpenKey(Ctx ctx, std::string_view subkey, uint32_t access,
                        std::unique_ptr<RegistryKey>* out) = 0;
  // RegCreateKeyEx: opens or creates (with missing parents); `created` tells
  // which (may be null).
  virtual Error CreateKey(Ctx ctx, std::string_view subkey, uint32_t access,
                          std::unique_ptr<RegistryKey>* out, bool* created) = 0;
  // RegEnumKeyEx: the subkey at `index` in the registry's order (names sorted
  // without regard to case); ERROR_NO_MORE_ITEMS past the end.
  virtual Error EnumKey(Ctx ctx, uint32_t index, std::string* name, FileTime* last_write) = 0;
  // RegEnumValue: values in their creation order; ERROR_NO_MORE_ITEMS past
  // the end. The default value has the empty name.
  virtual Error EnumValue(Ctx ctx, uint32_t index, std::string* name, RegValue* value) = 0;
  // RegQueryInfoKey.
  virtual Error QueryInfo(Ctx ctx, RegKeyInfo* info) = 0;
  // RegQueryValueEx: ERROR_FILE_NOT_FOUND when the value does not exist.
  virtual Error QueryValue(Ctx ctx, std::string_view name, RegValue* value) = 0;
  // RegSetValueEx.
  virtual Error SetValue(Ctx ctx, std::string_view name, const RegValue& value) = 0;
  // RegDeleteValue: ERROR_FILE_NOT_FOUND when absent.
  virtual Error DeleteValue(Ctx ctx, std::string_view name) = 0;
  // RegDeleteKey (view_flags 0) or RegDeleteKeyEx (view_flags KEY_WOW64_64KEY
  // or KEY_WOW64_32KEY). A key that still has subkeys is refused with
  // ERROR_ACCESS_DENIED, as Windows does.
  virtual Error DeleteKey(Ctx ctx, std::string_view subkey, uint32_t view_flags) = 0;
  // RegLoadKey / RegUnLoadKey on a root handle (HKEY_USERS; Windows also
  // allows HKEY_LOCAL_MACHINE, the lab does not): mounts the hive file as the
  // subkey `subkey`. The file path is as seen on that computer
  // ("C:\Users\x\NTUSER.DAT"). Other handles give ERROR_INVALID_PARAMETER.
  virtual Error LoadKey(Ctx ctx, std::string_view subkey, std::string_view hive_file) = 0;
  virtual Error UnLoadKey(Ctx ctx, std::string_view subkey) = 0;
};
using RegKeyPtr = std::unique_ptr<RegistryKey>;

enum class RegRoot {
  kLocalMachine,  // HKEY_LOCAL_MACHINE
  kUsers,         // HKEY_USERS
  kCurrentUser,   // HKEY_CURRENT_USER: the local computer only
};

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // RegConnectRegistry. `machine` is a computer name with or without the two
  // leading backslashes; empty means the local computer (no connection).
  // Unreachable host: ERROR_BAD_NETPATH; refused: ERROR_ACCESS_DENIED.
  // kCurrentUser of another computer gives ERROR_INVALID_HANDLE.
  virtual Error ConnectRegistry(Ctx ctx, std::string_view machine, RegRoot root,
                                RegKeyPtr* out) = 0;
};

// ---------------------------------------------------------------------------
// Accounts (LSA)

struct AccountInfo {
  std::string name;    // "jsmith"
  std::string domain;  // "CORP" (or the computer name for a local account)
  std::string sid;     // "S-1-5-21-..."
  uint32_t use = win::SidTypeUnknown;  // SID_NAME_USE
};

struct DomainInfo {
  std::string name;      // NetBIOS name of the primary domain or workgroup
  std::string dns_name;  // empty for a workgroup
  bool is_domain = false;  // a domain (the policy has a domain SID), not a workgroup
};

class IAccounts {
 public:
  virtual ~IAccounts() = default;
  // LookupAccountSid on `machine` (empty: local): ERROR_NONE_MAPPED when
  // unknown, ERROR_INVALID_PARAMETER for text that is not a SID.
  virtual Error LookupSid(Ctx ctx, std::string_view machine, std::string_view sid,
                          AccountInfo* out) = 0;
  // LookupAccountName with "DOMAIN\name" or "name".
  virtual Error LookupName(Ctx ctx, std::string_view machine, std::string_view account,
                           AccountInfo* out) = 0;
  // LsaQueryInformationPolicy(PolicyPrimaryDomainInformation /
  // PolicyDnsDomainInformation) of `machine`.
  virtual Error PrimaryDomain(Ctx ctx, std::string_view machine, DomainInfo* out) = 0;
};

// ---------------------------------------------------------------------------
// Files over the administrative share: "\\HOST\C$\folder\file".

struct FindData {
  uint32_t attributes = 0;
  FileTime creation_time = 0;
  FileTime last_access_time = 0;
  FileTime last_write_time = 0;
  uint64_t size = 0;
  std::string name;  // the entry's name only
};

// FindFirstFile / FindNextFile / FindClose.
class FindHandle {
 public:
  virtual ~FindHandle() = default;
  // ERROR_NO_MORE_FILES after the last entry.
  virtual Error FindNext(Ctx ctx, FindData* data) = 0;
};
using FindHandlePtr = std::unique_ptr<FindHandle>;

// CreateFile handle.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // ReadFile at the file pointer; 0 bytes read at the end of the file.
  virtual Error Read(Ctx ctx, void* buffer, uint32_t size, uint32_t* read) = 0;
  // WriteFile at the file pointer.
  virtual Error Write(Ctx ctx, const void* buffer, uint32_t size, uint32_t* written) = 0;
  // SetFilePointerEx from the start of the file.
  virtual Error Seek(Ctx ctx, uint64_t offset) = 0;
  virtual Error GetSize(Ctx ctx, uint64_t* size) = 0;
  // SetFileTime: a null time is left as it is. Needs a handle opened for
  // writing (GENERIC_WRITE or FILE_WRITE_ATTRIBUTES). A wrapper that does not
  // pass it on answers ERROR_CALL_NOT_IMPLEMENTED.
  virtual Error SetTimes(Ctx /*ctx*/, const FileTime* /*creation*/,
                         const FileTime* /*last_access*/, const FileTime* /*last_write*/) {
    return win::ERROR_CALL_NOT_IMPLEMENTED;
  }
};
using FileHandlePtr = std::unique_ptr<FileHandle>;

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // GetFileAttributes: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND,
  // ERROR_BAD_NETPATH when the host cannot be reached, ERROR_INVALID_NAME
  // for a path that is not a valid share path.
  virtual Error GetAttributes(Ctx ctx, std::string_view path, uint32_t* attributes) = 0;
  // SetFileAttributes (read-only, hidden, system, archive, normal).
  virtual Error SetAttributes(Ctx ctx, std::string_view path, uint32_t attributes) = 0;
  // FindFirstFile with a pattern whose last component may hold * and ?.
  // Folders below the share root list "." and ".." as Windows does.
  // ERROR_FILE_NOT_FOUND when nothing matches.
  virtual Error FindFirst(Ctx ctx, std::string_view pattern, FindData* first,
                          FindHandlePtr* out) = 0;
  // CreateFile: `access` of GENERIC_READ / GENERIC_WRITE (or 0 for none),
  // `share` of FILE_SHARE_*, `disposition` CREATE_NEW ... TRUNCATE_EXISTING.
  // A file another handle holds without sharing gives ERROR_SHARING_VIOLATION.
  virtual Error OpenFile(Ctx ctx, std::string_view path, uint32_t access, uint32_t share,
                         uint32_t disposition, FileHandlePtr* out) = 0;
  // DeleteFile: ERROR_ACCESS_DENIED for a read-only file or a running
  // program's image, ERROR_SHARING_VIOLATION for a file held open.
  virtual Error RemoveFile(Ctx ctx, std::string_view path) = 0;
  // CreateDirectory: ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND.
  virtual Error CreateFolder(Ctx ctx, std::string_view path) = 0;
  // RemoveDirectory: ERROR_DIR_NOT_EMPTY, ERROR_ACCESS_DENIED (read-only).
  virtual Error RemoveFolder(Ctx ctx, std::string_view path) = 0;
};

// ---------------------------------------------------------------------------
// Service control manager

struct ServiceStatus {
  uint32_t service_type = 0;
  uint32_t current_state = 0;  // SERVICE_STOPPED ... SERVICE_PAUSED
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t checkpoint = 0;
  uint32_t wait_hint_ms = 0;
};

struct ServiceConfig {
  uint32_t service_type = 0;
  uint32_t start_type = 0;
  uint32_t error_control = 0;
  std::string binary_path;  // ImagePath as stored
  std::string load_order_group;
  std::string start_name;  // ObjectName
  std::string display_name;
  std::vector<std::string> dependencies;
};

// An open service (SC_HANDLE of OpenService). Rights are checked against the
// access it was opened with.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual Error QueryStatus(Ctx ctx, ServiceStatus* status) = 0;  // QueryServiceStatus
  virtual Error QueryConfig(Ctx ctx, ServiceConfig* config) = 0;  // QueryServiceConfig
  // ChangeServiceConfig with only the start type changed.
  virtual Error ChangeStartType(Ctx ctx, uint32_t start_type) = 0;
  // StartService: ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED.
  virtual Error Start(Ctx ctx) = 0;
  // ControlService (SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE):
  // ERROR_SERVICE_NOT_ACTIVE when stopped.
  virtual Error Control(Ctx ctx, uint32_t control, ServiceStatus* status) = 0;
  // DeleteService: marks for deletion; the service goes when it is stopped
  // and its last handle is closed. ERROR_SERVICE_MARKED_FOR_DELETE when
  // already marked.
  virtual Error Delete(Ctx ctx) = 0;
  // ChangeServiceConfig2(SERVICE_CONFIG_DESCRIPTION); an empty text removes
  // the description. Needs SERVICE_CHANGE_CONFIG.
  virtual Error ChangeDescription(Ctx /*ctx*/, std::string_view /*description*/) {
    return win::ERROR_CALL_NOT_IMPLEMENTED;
  }
};
using ServiceHandlePtr = std::unique_ptr<ServiceHandle>;

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // OpenService: ERROR_SERVICE_DOES_NOT_EXIST, ERROR_INVALID_NAME.
  virtual Error Open(Ctx ctx, std::string_view name, uint32_t access,
                            ServiceHandlePtr* out) = 0;
  // CreateService with the fields of `config` (type, start type, error
  // control, binary path, load order group, dependencies, account, display
  // name; an empty account is LocalSystem) and never a password. Needs a
  // manager opened with SC_MANAGER_CREATE_SERVICE. ERROR_SERVICE_EXISTS,
  // ERROR_DUPLICATE_SERVICE_NAME (the display name is another service's),
  // ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_INVALID_NAME,
  // ERROR_INVALID_PARAMETER. The new service is stopped; `out` is opened with
  // `access`.
  virtual Error Create(Ctx /*ctx*/, std::string_view /*name*/, const ServiceConfig& /*config*/,
                       uint32_t /*access*/, ServiceHandlePtr* /*out*/) {
    return win::ERROR_CALL_NOT_IMPLEMENTED;
  }
};
using ServiceManagerPtr = std::unique_ptr<ServiceManager>;

class IServices {
 public:
  virtual ~IServices() = default;
  // OpenSCManager: RPC_S_SERVER_UNAVAILABLE for a host that cannot be
  // reached, ERROR_ACCESS_DENIED when refused. Empty machine: local.
  virtual Error OpenManager(Ctx ctx, std::string_view machine, uint32_t access,
                            ServiceManagerPtr* out) = 0;
};

// ---------------------------------------------------------------------------
// WMI ("root\cimv2")

// VARIANT-like property value: null, boolean, integer or string.
using WmiValue = std::variant<std::monostate, bool, int64_t, std::string>;

struct WmiObject {
  std::string class_name;
  std::vector<std::pair<std::string, WmiValue>> properties;
  // Property by name without regard to case; nullptr when the class has none.
  const WmiValue* Get(std::string_view name) const;
  std::string GetString(std::string_view name) const;  // "" for null or absent
  int64_t GetInt(std::string_view name, int64_t fallback = 0) const;
};

class WmiConnection {
 public:
  virtual ~WmiConnection() = default;
  // ExecQuery with WQL: SELECT * | prop, ... FROM class [WHERE conditions]
  // where conditions compare properties with string or number literals
  // (=, <>, !=, <, >, <=, >=, LIKE) joined by AND / OR / NOT and brackets.
  // A query the provider cannot parse gives ERROR_INVALID_PARAMETER.
  virtual Error ExecQuery(Ctx ctx, std::string_view wql, std::vector<WmiObject>* rows) = 0;
  // Win32_Process.Terminate(Reason) on the process with this ProcessId:
  // ERROR_NOT_FOUND when there is none; otherwise ERROR_SUCCESS with the
  // method's ReturnValue (0 success, 2 access denied, ...).
  virtual Error TerminateProcess(Ctx ctx, uint32_t process_id, uint32_t reason,
                                 uint32_t* return_value) = 0;
};
using WmiConnectionPtr = std::unique_ptr<WmiConnection>;

class IWmi {
 public:
  virtual ~IWmi() = default;
  // SWbemLocator.ConnectServer(machine, namespace) with impersonation:
  // RPC_S_SERVER_UNAVAILABLE, ERROR_ACCESS_DENIED. Empty machine: local.
  virtual Error Connect(Ctx ctx, std::string_view machine, std::string_view wmi_namespace,
                        WmiConnectionPtr* out) = 0;
};

// ---------------------------------------------------------------------------
// Network

struct IpAddress {
  uint32_t family = win::AF_INET;  // AF_INET or AF_INET6
  std::string text;                // "10.0.0.5", "fd00::5"
  bool operator==(const IpAddress&) const = default;
};

struct EchoReply {
  uint32_t status = 0;  // IP_SUCCESS or IP_DEST_HOST_UNREACHABLE, ...
  uint32_t round_trip_ms = 0;
  std::string address;  // the replying address
};

// One entry of the Windows networking browse list (NETRESOURCE).
struct NetResource {
  uint32_t display_type = win::RESOURCEDISPLAYTYPE_GENERIC;  // NETWORK, DOMAIN, SERVER
  uint32_t usage = 0;        // RESOURCEUSAGE_CONTAINER for containers
  std::string remote_name;   // domain name, or "\\COMPUTER" for a server
  std::string provider;      // "Microsoft Windows Network"
  std::string comment;
};

// One row of a directory query: attribute name -> values.
struct DirectoryRow {
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string Get(std::string_view name) const;  // without regard to case
};

struct WorkstationInfo {  // NetWkstaGetInfo level 100
  std::string computer_name;
  std::string lan_group;
};

struct NetbiosName {  // one entry of a NetBIOS adapter status
  std::string name;   // 15 characters, trailing blanks removed
  uint8_t suffix = 0;
  bool group = false;
};

class INetwork {
 public:
  virtual ~INetwork() = default;
  // GetAddrInfoW: addresses in the resolver's order; WSAHOST_NOT_FOUND.
  virtual Error ResolveName(Ctx ctx, std::string_view name, std::vector<IpAddress>* out) = 0;
  // gethostbyaddr / GetNameInfoW: WSAHOST_NOT_FOUND when nobody has it.
  virtual Error ResolveAddress(Ctx ctx, const IpAddress& address, std::string* name) = 0;
  // IcmpSendEcho / Icmp6SendEcho2, one request without payload. Returns
  // ERROR_SUCCESS with a reply (whose status may be negative), or an error
  // when no reply came (IP_REQ_TIMED_OUT after timeout_ms).
  virtual Error Echo(Ctx ctx, const IpAddress& address, uint32_t timeout_ms, EchoReply* reply) = 0;
  // WNetOpenEnum + WNetEnumResource of a container (null: the network root).
  // ERROR_NO_NETWORK when there is no network.
  virtual Error EnumResources(Ctx ctx, const NetResource* container,
                              std::vector<NetResource>* out) = 0;
  // ADsDSOObject command "<LDAP://base>;(filter);attr1,attr2". Supports the
  // filters (objectClass=computer) and (objectClass=crossRef).
  // ERROR_DS_SERVER_DOWN when there is no directory.
  virtual Error DirectoryQuery(Ctx ctx, std::string_view command,
                               std::vector<DirectoryRow>* rows) = 0;
  virtual Error GetWorkstationInfo(Ctx ctx, std::string_view machine, WorkstationInfo* out) = 0;
  virtual Error NetbiosAdapterStatus(Ctx ctx, std::string_view ipv4,
                                     std::vector<NetbiosName>* out) = 0;
};

// ---------------------------------------------------------------------------
// The administrator's own computer

class ILocalComputer {
 public:
  virtual ~ILocalComputer() = default;
  virtual std::string ComputerName() = 0;  // GetComputerName
  virtual std::string DnsDomain() = 0;     // GetComputerNameEx(ComputerNameDnsDomain); "" if none
  virtual bool Is64Bit() = 0;
  virtual bool IsAdministrator() = 0;
  virtual std::string TempFolder() = 0;     // native path, UTF-8
  virtual std::string ProgramFolder() = 0;  // folder of the running program
};

// ---------------------------------------------------------------------------

class IPlatform {
 public:
  virtual ~IPlatform() = default;
  virtual IRegistry& Registry() = 0;
  virtual IAccounts& Accounts() = 0;
  virtual IFileSystem& Files() = 0;
  virtual IServices& Services() = 0;
  virtual IWmi& Wmi() = 0;
  virtual INetwork& Network() = 0;
  virtual ILocalComputer& Local() = 0;
  // What makes a host's simulation unusable (a damaged file of the lab, with
  // its line), so that a failure can name its cause; "" when nothing is known
  // to be damaged, always on a real network.
  virtual std::string HostDamage(std::string_view /*machine*/) { return ""; }
};

// ---------------------------------------------------------------------------
// Helpers built on the interface and shared by both implementations.

// UTF-8 <-> UTF-16LE bytes (no terminator added or expected). Invalid input
// is replaced by U+FFFD.
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(const uint8_t* data, size_t size);

// Upper-cases as the registry and NTFS compare names (ASCII and the common
// Latin, Greek and Cyrillic letters).
std::string UpcaseName(std::string_view name);
// Name equality / ordering without regard to case, as Windows sorts subkeys.
bool NamesEqual(std::string_view a, std::string_view b);
int CompareNames(std::string_view a, std::string_view b);

// "*" and "?" matching of one file name without regard to case; "*.*"
// matches every name, as on Windows.
bool MatchFilePattern(std::string_view pattern, std::string_view name);

// Reads up to `max_bytes` of a file through the interface (shared read).
Error ReadWholeFile(IFileSystem& files, Ctx ctx, std::string_view path, uint64_t max_bytes,
                    std::string* out);

}  // namespace quorvane::platform
