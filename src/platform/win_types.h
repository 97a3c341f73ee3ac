/*
 * Declares in namespace quorvane::win the Error and FileTime types, the numeric constants, two
 * inline conversions between FileTime and Unix seconds, and the three text functions defined in
 * win_types.cpp. The include-then-undefine block must run before the declarations. Any constant
 * added here whose name Windows also defines needs a matching #undef, or the Windows macro
 * replaces the name and the declaration fails to compile. For the same reason, a Windows header
 * included after this one would bring the macros back. The constants are inline constexpr, so
 * every including file shares one definition and can use them in case labels. Each combined mask
 * equals the OR of single bits declared beside it.
 */
#pragma once
// Windows-shaped constants of the platform interface: error codes, registry
// value types and access masks, file attributes and sharing, service states,
// start types and controls, all with the values Windows gives them, so that
// code above the interface reads like the Windows calls it stands for.
//
// Windows' own headers define these names as macros. This header takes them
// over: on Windows it includes <windows.h> first and undefines the names it
// declares, so code on both platforms writes win::ERROR_ACCESS_DENIED.
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winnetwk.h>
#undef ERROR_SUCCESS
#undef ERROR_INVALID_FUNCTION
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_INVALID_DATA
#undef ERROR_NO_MORE_FILES
#undef ERROR_WRITE_PROTECT
#undef ERROR_NOT_READY
#undef ERROR_SHARING_VIOLATION
#undef ERROR_LOCK_VIOLATION
#undef ERROR_HANDLE_EOF
#undef ERROR_NOT_SUPPORTED
#undef ERROR_REM_NOT_LIST
#undef ERROR_BAD_NETPATH
#undef ERROR_NETWORK_BUSY
#undef ERROR_UNEXP_NET_ERR
#undef ERROR_NETNAME_DELETED
#undef ERROR_NETWORK_ACCESS_DENIED
#undef ERROR_BAD_NET_NAME
#undef ERROR_FILE_EXISTS
#undef ERROR_INVALID_PARAMETER
#undef ERROR_BROKEN_PIPE
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_INVALID_NAME
#undef ERROR_PROC_NOT_FOUND
#undef ERROR_NEGATIVE_SEEK
#undef ERROR_DIR_NOT_EMPTY
#undef ERROR_BAD_PATHNAME
#undef ERROR_BUSY
#undef ERROR_ALREADY_EXISTS
#undef ERROR_FILENAME_EXCED_RANGE
#undef ERROR_MORE_DATA
#undef WAIT_TIMEOUT
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_DIRECTORY
#undef ERROR_OPERATION_ABORTED
#undef ERROR_NOACCESS
#undef ERROR_CANTOPEN
#undef ERROR_CANTREAD
#undef ERROR_CANTWRITE
#undef ERROR_BADDB
#undef ERROR_BADKEY
#undef ERROR_REGISTRY_CORRUPT
#undef ERROR_KEY_DELETED
#undef ERROR_CHILD_MUST_BE_VOLATILE
#undef ERROR_DEPENDENT_SERVICES_RUNNING
#undef ERROR_INVALID_SERVICE_CONTROL
#undef ERROR_SERVICE_REQUEST_TIMEOUT
#undef ERROR_SERVICE_NO_THREAD
#undef ERROR_SERVICE_DATABASE_LOCKED
#undef ERROR_SERVICE_ALREADY_RUNNING
#undef ERROR_INVALID_SERVICE_ACCOUNT
#undef ERROR_SERVICE_DISABLED
#undef ERROR_CIRCULAR_DEPENDENCY
#undef ERROR_SERVICE_DOES_NOT_EXIST
#undef ERROR_SERVICE_CANNOT_ACCEPT_CTRL
#undef ERROR_SERVICE_NOT_ACTIVE
#undef ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
#undef ERROR_EXCEPTION_IN_SERVICE
#undef ERROR_DATABASE_DOES_NOT_EXIST
#undef ERROR_SERVICE_SPECIFIC_ERROR
#undef ERROR_PROCESS_ABORTED
#undef ERROR_SERVICE_DEPENDENCY_FAIL
#undef ERROR_SERVICE_LOGON_FAILED
#undef ERROR_SERVICE_START_HANG
#undef ERROR_INVALID_SERVICE_LOCK
#undef ERROR_SERVICE_MARKED_FOR_DELETE
#undef ERROR_SERVICE_EXISTS
#undef ERROR_DUPLICATE_SERVICE_NAME
#undef ERROR_CALL_NOT_IMPLEMENTED
#undef ERROR_NO_NETWORK
#undef ERROR_CANCELLED
#undef ERROR_CONNECTION_REFUSED
#undef ERROR_NOT_FOUND
#undef ERROR_NONE_MAPPED
#undef ERROR_NO_SUCH_DOMAIN
#undef ERROR_NO_SUCH_USER
#undef ERROR_TIMEOUT
#undef ERROR_NO_TRUST_SAM_ACCOUNT
#undef ERROR_NO_LOGON_SERVERS
#undef ERROR_FILE_CORRUPT
#undef ERROR_NO_BROWSER_SERVERS_FOUND
#undef ERROR_DS_SERVER_DOWN
#undef RPC_S_SERVER_UNAVAILABLE
#undef RPC_S_CALL_FAILED
#undef WSAHOST_NOT_FOUND
#undef WSANO_DATA
#undef IP_SUCCESS
#undef IP_BUF_TOO_SMALL
#undef IP_DEST_NET_UNREACHABLE
#undef IP_DEST_HOST_UNREACHABLE
#undef IP_DEST_PROT_UNREACHABLE
#undef IP_DEST_PORT_UNREACHABLE
#undef IP_REQ_TIMED_OUT
#undef IP_BAD_REQ
#undef IP_TTL_EXPIRED_TRANSIT
#undef IP_GENERAL_FAILURE
#undef REG_NONE
#undef REG_SZ
#undef REG_EXPAND_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef REG_DWORD_BIG_ENDIAN
#undef REG_LINK
#undef REG_MULTI_SZ
#undef REG_RESOURCE_LIST
#undef REG_FULL_RESOURCE_DESCRIPTOR
#undef REG_RESOURCE_REQUIREMENTS_LIST
#undef REG_QWORD
#undef KEY_QUERY_VALUE
#undef KEY_SET_VALUE
#undef KEY_CREATE_SUB_KEY
#undef KEY_ENUMERATE_SUB_KEYS
#undef KEY_NOTIFY
#undef KEY_CREATE_LINK
#undef KEY_WOW64_64KEY
#undef KEY_WOW64_32KEY
#undef KEY_WOW64_RES
#undef DELETE
#undef READ_CONTROL
#undef WRITE_DAC
#undef WRITE_OWNER
#undef KEY_READ
#undef KEY_WRITE
#undef KEY_EXECUTE
#undef KEY_ALL_ACCESS
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef GENERIC_EXECUTE
#undef GENERIC_ALL
#undef MAXIMUM_ALLOWED
#undef FILE_ATTRIBUTE_READONLY
#undef FILE_ATTRIBUTE_HIDDEN
#undef FILE_ATTRIBUTE_SYSTEM
#undef FILE_ATTRIBUTE_DIRECTORY
#undef FILE_ATTRIBUTE_ARCHIVE
#undef FILE_ATTRIBUTE_NORMAL
#undef FILE_ATTRIBUTE_TEMPORARY
#undef FILE_ATTRIBUTE_REPARSE_POINT
#undef FILE_ATTRIBUTE_COMPRESSED
#undef FILE_ATTRIBUTE_NOT_CONTENT_INDEXED
#undef INVALID_FILE_ATTRIBUTES
#undef FILE_READ_DATA
#undef FILE_WRITE_DATA
#undef FILE_APPEND_DATA
#undef FILE_READ_ATTRIBUTES
#undef FILE_WRITE_ATTRIBUTES
#undef FILE_SHARE_NONE
#undef FILE_SHARE_READ
#undef FILE_SHARE_WRITE
#undef FILE_SHARE_DELETE
#undef CREATE_NEW
#undef CREATE_ALWAYS
#undef OPEN_EXISTING
#undef OPEN_ALWAYS
#undef TRUNCATE_EXISTING
#undef SC_MANAGER_CONNECT
#undef SC_MANAGER_CREATE_SERVICE
#undef SC_MANAGER_ENUMERATE_SERVICE
#undef SC_MANAGER_LOCK
#undef SC_MANAGER_QUERY_LOCK_STATUS
#undef SC_MANAGER_MODIFY_BOOT_CONFIG
#undef SC_MANAGER_ALL_ACCESS
#undef SERVICE_QUERY_CONFIG
#undef SERVICE_CHANGE_CONFIG
#undef SERVICE_QUERY_STATUS
#undef SERVICE_ENUMERATE_DEPENDENTS
#undef SERVICE_START
#undef SERVICE_STOP
#undef SERVICE_PAUSE_CONTINUE
#undef SERVICE_INTERROGATE
#undef SERVICE_USER_DEFINED_CONTROL
#undef SERVICE_ALL_ACCESS
#undef SERVICE_NO_CHANGE
#undef SERVICE_KERNEL_DRIVER
#undef SERVICE_FILE_SYSTEM_DRIVER
#undef SERVICE_WIN32_OWN_PROCESS
#undef SERVICE_WIN32_SHARE_PROCESS
#undef SERVICE_INTERACTIVE_PROCESS
#undef SERVICE_BOOT_START
#undef SERVICE_SYSTEM_START
#undef SERVICE_AUTO_START
#undef SERVICE_DEMAND_START
#undef SERVICE_DISABLED
#undef SERVICE_STOPPED
#undef SERVICE_START_PENDING
#undef SERVICE_STOP_PENDING
#undef SERVICE_RUNNING
#undef SERVICE_CONTINUE_PENDING
#undef SERVICE_PAUSE_PENDING
#undef SERVICE_PAUSED
#undef SERVICE_CONTROL_STOP
#undef SERVICE_CONTROL_PAUSE
#undef SERVICE_CONTROL_CONTINUE
#undef SERVICE_CONTROL_INTERROGATE
#undef SERVICE_ACCEPT_STOP
#undef SERVICE_ACCEPT_PAUSE_CONTINUE
#undef SERVICE_ERROR_IGNORE
#undef SERVICE_ERROR_NORMAL
#undef SERVICE_ERROR_SEVERE
#undef SERVICE_ERROR_CRITICAL
#undef RESOURCE_CONNECTED
#undef RESOURCE_GLOBALNET
#undef RESOURCE_REMEMBERED
#undef RESOURCETYPE_ANY
#undef RESOURCETYPE_DISK
#undef RESOURCEUSAGE_CONNECTABLE
#undef RESOURCEUSAGE_CONTAINER
#undef RESOURCEDISPLAYTYPE_GENERIC
#undef RESOURCEDISPLAYTYPE_DOMAIN
#undef RESOURCEDISPLAYTYPE_SERVER
#undef RESOURCEDISPLAYTYPE_SHARE
#undef RESOURCEDISPLAYTYPE_NETWORK
#undef AF_UNSPEC
#undef AF_INET
#undef AF_INET6
#undef SidTypeUser
#undef SidTypeGroup
#undef SidTypeDomain
#undef SidTypeAlias
#undef SidTypeWellKnownGroup
#undef SidTypeDeletedAccount
#undef SidTypeInvalid
#undef SidTypeUnknown
#undef SidTypeComputer
#endif

namespace quorvane::win {

// A Win32 error code (DWORD); ERROR_SUCCESS is 0.
using Error = uint32_t;

// FILETIME as one number: 100-nanosecond intervals since 1601-01-01 UTC.
using FileTime = uint64_t;

// Win32 error codes (GetLastError, registry and service results).
inline constexpr Error ERROR_SUCCESS = 0;
// The values follow Windows numbering and are neither contiguous nor sorted (1011 to 1013 come
// before 1009), so tests must compare against the named constant, not a range. A new constant gets
// a name or message in win_types.cpp only once a case is added there.
inline constexpr Error ERROR_INVALID_FUNCTION = 1;
inline constexpr Error ERROR_FILE_NOT_FOUND = 2;
inline constexpr Error ERROR_PATH_NOT_FOUND = 3;
inline constexpr Error ERROR_ACCESS_DENIED = 5;
inline constexpr Error ERROR_INVALID_HANDLE = 6;
inline constexpr Error ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Error ERROR_INVALID_DATA = 13;
inline constexpr Error ERROR_NO_MORE_FILES = 18;
inline constexpr Error ERROR_WRITE_PROTECT = 19;
inline constexpr Error ERROR_NOT_READY = 21;
inline constexpr Error ERROR_SHARING_VIOLATION = 32;
inline constexpr Error ERROR_LOCK_VIOLATION = 33;
inline constexpr Error ERROR_HANDLE_EOF = 38;
inline constexpr Error ERROR_NOT_SUPPORTED = 50;
inline constexpr Error ERROR_REM_NOT_LIST = 51;
inline constexpr Error ERROR_BAD_NETPATH = 53;
inline constexpr Error ERROR_NETWORK_BUSY = 54;
inline constexpr Error ERROR_UNEXP_NET_ERR = 59;
inline constexpr Error ERROR_NETNAME_DELETED = 64;
inline constexpr Error ERROR_NETWORK_ACCESS_DENIED = 65;
inline constexpr Error ERROR_BAD_NET_NAME = 67;
inline constexpr Error ERROR_FILE_EXISTS = 80;
inline constexpr Error ERROR_INVALID_PARAMETER = 87;
inline constexpr Error ERROR_BROKEN_PIPE = 109;
// ErrorName has no case for 120, so this code prints as the bare number "120".
inline constexpr Error ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr Error ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr Error ERROR_INVALID_NAME = 123;
inline constexpr Error ERROR_PROC_NOT_FOUND = 127;
inline constexpr Error ERROR_NEGATIVE_SEEK = 131;
inline constexpr Error ERROR_DIR_NOT_EMPTY = 145;
inline constexpr Error ERROR_BAD_PATHNAME = 161;
inline constexpr Error ERROR_BUSY = 170;
inline constexpr Error ERROR_ALREADY_EXISTS = 183;
inline constexpr Error ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr Error ERROR_MORE_DATA = 234;
// This name lacks the ERROR_ prefix but holds the same Error type, so it compares directly with
// any other result; ErrorName prints it as "WAIT_TIMEOUT".
inline constexpr Error WAIT_TIMEOUT = 258;
inline constexpr Error ERROR_NO_MORE_ITEMS = 259;
inline constexpr Error ERROR_DIRECTORY = 267;
inline constexpr Error ERROR_OPERATION_ABORTED = 995;
inline constexpr Error ERROR_NOACCESS = 998;
inline constexpr Error ERROR_CANTOPEN = 1011;
inline constexpr Error ERROR_CANTREAD = 1012;
inline constexpr Error ERROR_CANTWRITE = 1013;
inline constexpr Error ERROR_BADDB = 1009;
inline constexpr Error ERROR_BADKEY = 1010;
inline constexpr Error ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr Error ERROR_KEY_DELETED = 1018;
inline constexpr Error ERROR_CHILD_MUST_BE_VOLATILE = 1021;
inline constexpr Error ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
inline constexpr Error ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr Error ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr Error ERROR_SERVICE_NO_THREAD = 1054;
inline constexpr Error ERROR_SERVICE_DATABASE_LOCKED = 1055;
inline constexpr Error ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr Error ERROR_INVALID_SERVICE_ACCOUNT = 1057;
inline constexpr Error ERROR_SERVICE_DISABLED = 1058;
inline constexpr Error ERROR_CIRCULAR_DEPENDENCY = 1059;
inline constexpr Error ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr Error ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr Error ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr Error ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr Error ERROR_EXCEPTION_IN_SERVICE = 1064;
inline constexpr Error ERROR_DATABASE_DOES_NOT_EXIST = 1065;
inline constexpr Error ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr Error ERROR_PROCESS_ABORTED = 1067;
inline constexpr Error ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
inline constexpr Error ERROR_SERVICE_LOGON_FAILED = 1069;
inline constexpr Error ERROR_SERVICE_START_HANG = 1070;
inline constexpr Error ERROR_INVALID_SERVICE_LOCK = 1071;
inline constexpr Error ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr Error ERROR_SERVICE_EXISTS = 1073;
inline constexpr Error ERROR_DUPLICATE_SERVICE_NAME = 1078;
inline constexpr Error ERROR_NO_NETWORK = 1222;
inline constexpr Error ERROR_CANCELLED = 1223;
inline constexpr Error ERROR_CONNECTION_REFUSED = 1225;
inline constexpr Error ERROR_NOT_FOUND = 1168;
inline constexpr Error ERROR_NONE_MAPPED = 1332;
inline constexpr Error ERROR_NO_SUCH_DOMAIN = 1355;
inline constexpr Error ERROR_NO_SUCH_USER = 1317;
inline constexpr Error ERROR_TIMEOUT = 1460;
inline constexpr Error ERROR_NO_TRUST_SAM_ACCOUNT = 1787;
inline constexpr Error ERROR_NO_LOGON_SERVERS = 1311;
inline constexpr Error ERROR_FILE_CORRUPT = 1392;
inline constexpr Error ERROR_NO_BROWSER_SERVERS_FOUND = 6118;
inline constexpr Error ERROR_DS_SERVER_DOWN = 8250;
inline constexpr Error RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr Error RPC_S_CALL_FAILED = 1726;
inline constexpr Error WSAHOST_NOT_FOUND = 11001;
inline constexpr Error WSANO_DATA = 11004;

// ICMP reply status (IP_STATUS of the echo functions).
inline constexpr Error IP_SUCCESS = 0;
// These ICMP statuses reuse the Error type and overlap the codes above. 11001 is also
// WSAHOST_NOT_FOUND, 11004 (IP_DEST_PROT_UNREACHABLE) is also WSANO_DATA, and IP_SUCCESS equals
// ERROR_SUCCESS. A bare value therefore says which meaning applies only together with the call
// that produced it.
inline constexpr Error IP_BUF_TOO_SMALL = 11001;
inline constexpr Error IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr Error IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr Error IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr Error IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr Error IP_REQ_TIMED_OUT = 11010;
inline constexpr Error IP_BAD_REQ = 11011;
inline constexpr Error IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr Error IP_GENERAL_FAILURE = 11050;

// Registry value types.
inline constexpr uint32_t REG_NONE = 0;
// Value types are single ordinals from 0 through 11, not flags; ValueTypeName names exactly this
// range.
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
// REG_DWORD (4) is the little-endian 32-bit form and REG_DWORD_BIG_ENDIAN (5) stores the same
// width with the bytes reversed, so the type must be read before the data bytes are read.
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
// REG_MULTI_SZ holds a sequence of null-terminated strings ended by one more null.
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_RESOURCE_LIST = 8;
inline constexpr uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr uint32_t REG_QWORD = 11;

// Registry access masks.
inline constexpr uint32_t KEY_QUERY_VALUE = 1;
// These are single-bit rights meant to be ORed. The six bits from 1 through 32 together make 0x3f,
// the low part of KEY_ALL_ACCESS.
inline constexpr uint32_t KEY_SET_VALUE = 2;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 4;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 8;
inline constexpr uint32_t KEY_NOTIFY = 16;
inline constexpr uint32_t KEY_CREATE_LINK = 32;
// These select a registry view and grant no right. KEY_WOW64_RES is 0x300, both view bits
// together, so ANDing a mask with it shows which view, if any, the mask requests.
inline constexpr uint32_t KEY_WOW64_64KEY = 0x100;
inline constexpr uint32_t KEY_WOW64_32KEY = 0x200;
inline constexpr uint32_t KEY_WOW64_RES = 0x300;
// These four standard rights OR to 0xf0000 (0x10000 + 0x20000 + 0x40000 + 0x80000), the high part
// of each *_ALL_ACCESS mask below.
inline constexpr uint32_t DELETE = 0x10000;
inline constexpr uint32_t READ_CONTROL = 0x20000;
inline constexpr uint32_t WRITE_DAC = 0x40000;
inline constexpr uint32_t WRITE_OWNER = 0x80000;
// 0x20019 is READ_CONTROL (0x20000) | KEY_QUERY_VALUE (1) | KEY_ENUMERATE_SUB_KEYS (8) |
// KEY_NOTIFY (16), since 1 + 8 + 16 = 0x19.
inline constexpr uint32_t KEY_READ = 0x20019;
// 0x20006 is READ_CONTROL (0x20000) | KEY_SET_VALUE (2) | KEY_CREATE_SUB_KEY (4).
inline constexpr uint32_t KEY_WRITE = 0x20006;
// This has the same value as KEY_READ, so a test for one also matches the other, and a switch
// cannot use both as labels.
inline constexpr uint32_t KEY_EXECUTE = 0x20019;
// 0xf003f is the four standard rights (0xf0000) with all six KEY_* rights (0x3f). The WOW64 view
// bits are not part of it and must be ORed in separately.
inline constexpr uint32_t KEY_ALL_ACCESS = 0xf003f;
// The generic rights take the top four bits, and the system maps them to the specific rights of
// whatever object they are used on.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr uint32_t GENERIC_ALL = 0x10000000;
// This asks for the most access the caller can be granted, instead of a fixed set of rights.
inline constexpr uint32_t MAXIMUM_ALLOWED = 0x2000000;

// File attributes.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 1;
// Attributes are bit flags, e.g. a hidden system directory has 2 | 4 | 16 = 22.
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 4;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 16;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 32;
// FILE_ATTRIBUTE_NORMAL is meaningful only on its own, not combined with other attribute bits.
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 128;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr uint32_t FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
// Every bit is set, so a bit test such as attrs & FILE_ATTRIBUTE_DIRECTORY is nonzero for this
// value. Compare against it with == before testing any flag.
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xffffffffu;

// File access, sharing and creation.
inline constexpr uint32_t FILE_READ_DATA = 1;
// The low access bits here repeat the numbers of the KEY_* and SERVICE_* rights, so a mask means
// something only together with the object it is used on.
inline constexpr uint32_t FILE_WRITE_DATA = 2;
inline constexpr uint32_t FILE_APPEND_DATA = 4;
inline constexpr uint32_t FILE_READ_ATTRIBUTES = 128;
inline constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x100;
// 0 means no sharing; the other share modes are flags ORed together, e.g. FILE_SHARE_READ |
// FILE_SHARE_WRITE is 3.
inline constexpr uint32_t FILE_SHARE_NONE = 0;
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
inline constexpr uint32_t FILE_SHARE_DELETE = 4;
// Each creation disposition is one ordinal, not a flag, and ORing two gives a different
// disposition: CREATE_NEW | CREATE_ALWAYS is 3, which is OPEN_EXISTING.
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;

// Service control manager and service access.
inline constexpr uint32_t SC_MANAGER_CONNECT = 1;
inline constexpr uint32_t SC_MANAGER_CREATE_SERVICE = 2;
inline constexpr uint32_t SC_MANAGER_ENUMERATE_SERVICE = 4;
inline constexpr uint32_t SC_MANAGER_LOCK = 8;
inline constexpr uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 16;
inline constexpr uint32_t SC_MANAGER_MODIFY_BOOT_CONFIG = 32;
// 0xf003f is the standard rights 0xf0000 plus all six SC_MANAGER_* bits (0x3f); it has the same
// number as KEY_ALL_ACCESS.
inline constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xf003f;
inline constexpr uint32_t SERVICE_QUERY_CONFIG = 1;
inline constexpr uint32_t SERVICE_CHANGE_CONFIG = 2;
inline constexpr uint32_t SERVICE_QUERY_STATUS = 4;
inline constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 8;
inline constexpr uint32_t SERVICE_START = 16;
inline constexpr uint32_t SERVICE_STOP = 32;
inline constexpr uint32_t SERVICE_PAUSE_CONTINUE = 64;
inline constexpr uint32_t SERVICE_INTERROGATE = 128;
inline constexpr uint32_t SERVICE_USER_DEFINED_CONTROL = 0x100;
// 0xf01ff is 0xf0000 plus the nine SERVICE_* rights from 1 through 0x100, which sum to 0x1ff.
inline constexpr uint32_t SERVICE_ALL_ACCESS = 0xf01ff;
// All bits are set; passed to a service configuration change, it means the field is left as it is,
// so it is not a real type, start type or error control value.
inline constexpr uint32_t SERVICE_NO_CHANGE = 0xffffffffu;

// Service types.
inline constexpr uint32_t SERVICE_KERNEL_DRIVER = 1;
inline constexpr uint32_t SERVICE_FILE_SYSTEM_DRIVER = 2;
// Service types are flags, e.g. SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS is 0x110.
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 16;
inline constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 32;
inline constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;

// Service start types.
inline constexpr uint32_t SERVICE_BOOT_START = 0;
// Start types are ordinals from 0 through 4. SERVICE_DISABLED (4) is a start type, distinct from
// the error ERROR_SERVICE_DISABLED (1058).
inline constexpr uint32_t SERVICE_SYSTEM_START = 1;
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_DEMAND_START = 3;
inline constexpr uint32_t SERVICE_DISABLED = 4;

// Service states.
inline constexpr uint32_t SERVICE_STOPPED = 1;
// States are ordinals from 1 through 7 and are compared by equality. The *_PENDING values (2, 3,
// 5, 6) are transitions between STOPPED, RUNNING and PAUSED.
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Service controls and accepted controls.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
// Control codes are single values sent to a service. The SERVICE_ACCEPT_* values are bits in the
// mask a service reports, so SERVICE_CONTROL_STOP and SERVICE_ACCEPT_STOP are both 1 but belong to
// different fields.
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;

// Service error control.
inline constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
// Error-control levels are ordinals from 0 to 3 in rising severity.
inline constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr uint32_t SERVICE_ERROR_SEVERE = 2;
inline constexpr uint32_t SERVICE_ERROR_CRITICAL = 3;

// Network resources (WNetOpenEnum).
inline constexpr uint32_t RESOURCE_CONNECTED = 1;
// The enumeration scopes are ordinals from 1 to 3, while the RESOURCEUSAGE_* values are flags
// (CONNECTABLE | CONTAINER is 3). RESOURCETYPE_ANY and RESOURCEDISPLAYTYPE_GENERIC are both 0.
inline constexpr uint32_t RESOURCE_GLOBALNET = 2;
inline constexpr uint32_t RESOURCE_REMEMBERED = 3;
inline constexpr uint32_t RESOURCETYPE_ANY = 0;
inline constexpr uint32_t RESOURCETYPE_DISK = 1;
inline constexpr uint32_t RESOURCEUSAGE_CONNECTABLE = 1;
inline constexpr uint32_t RESOURCEUSAGE_CONTAINER = 2;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_GENERIC = 0;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_DOMAIN = 1;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_SERVER = 2;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_SHARE = 3;
// The display types skip 4 and 5, so they do not form a dense range.
inline constexpr uint32_t RESOURCEDISPLAYTYPE_NETWORK = 6;

// Address families.
inline constexpr uint32_t AF_UNSPEC = 0;
// These are Windows numbers: AF_INET is 2 on Linux as well, but AF_INET6 is 23 here and 10 in
// Linux sockets, so these constants do not match the host's values everywhere.
inline constexpr uint32_t AF_INET = 2;
inline constexpr uint32_t AF_INET6 = 23;

// SID name use (LookupAccountSid).
inline constexpr uint32_t SidTypeUser = 1;
// These are ordinals from 1 through 9, compared by equality.
inline constexpr uint32_t SidTypeGroup = 2;
inline constexpr uint32_t SidTypeDomain = 3;
inline constexpr uint32_t SidTypeAlias = 4;
inline constexpr uint32_t SidTypeWellKnownGroup = 5;
inline constexpr uint32_t SidTypeDeletedAccount = 6;
inline constexpr uint32_t SidTypeInvalid = 7;
inline constexpr uint32_t SidTypeUnknown = 8;
inline constexpr uint32_t SidTypeComputer = 9;
// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpochSeconds = 11644473600ull;

// Adds the epoch gap before scaling to 100-nanosecond ticks (10,000,000 per second), so 0 gives
// 116444736000000000. The math is signed 64-bit and is cast to unsigned only at the end. The sum
// must therefore be non-negative (seconds at or after -11644473600, the start of 1601) for the
// result to be the tick count.
inline constexpr FileTime FileTimeFromUnixSeconds(int64_t seconds) {
  return static_cast<FileTime>((seconds + static_cast<int64_t>(kFileTimeUnixEpochSeconds)) *
                               10000000ll);
}
// Divides before subtracting, so sub-second ticks are dropped: 116444736009999999 gives 0, and
// FileTime 0 gives -11644473600. A round trip through FileTimeFromUnixSeconds keeps only whole
// seconds.
inline constexpr int64_t UnixSecondsFromFileTime(FileTime ft) {
  return static_cast<int64_t>(ft / 10000000ull) - static_cast<int64_t>(kFileTimeUnixEpochSeconds);
}

// The symbolic name of an error code ("ERROR_ACCESS_DENIED"), or its number.
std::string ErrorName(Error code);

// The system message text Windows shows for a code ("Access is denied."), as
// FormatMessage gives it without the trailing line break; codes this program
// does not know give "Unknown error N.".
std::string ErrorMessage(Error code);

// Registry value type name as in REG_* ("REG_SZ"), or the number.
std::string ValueTypeName(uint32_t type);

}  // namespace quorvane::win
