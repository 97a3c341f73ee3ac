/*
 * Turns the numbers declared in the win namespace into text: symbolic error names, fixed message
 * text and registry value type names. Each function is one switch over the number with a default
 * that still builds text, so no input, known or not, yields an empty string. The three tables are
 * independent of each other. ErrorName and ErrorMessage cover overlapping but different sets of
 * codes, so a code can have a name yet fall to the message default. No function keeps state, so
 * they can be called in any order.
 */
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace quorvane::win {

// Returns the constant's spelling for a known code and the decimal number otherwise. For example,
// ErrorName(5) gives "ERROR_ACCESS_DENIED", while ErrorName(120) gives "120" even though the
// header names 120 ERROR_CALL_NOT_IMPLEMENTED. A new constant prints by name only once it has its
// own case here. Case order is free, but a switch accepts each value once, so a number shared by
// two constants can only ever print as one of them.
std::string ErrorName(Error code) {
  switch (code) {
    // IP_SUCCESS is also 0 in the header, so a successful ICMP status prints as "ERROR_SUCCESS"
    // too.
    case 0: return "ERROR_SUCCESS";
    case 1: return "ERROR_INVALID_FUNCTION";
    case 2: return "ERROR_FILE_NOT_FOUND";
    case 3: return "ERROR_PATH_NOT_FOUND";
    case 5: return "ERROR_ACCESS_DENIED";
    case 6: return "ERROR_INVALID_HANDLE";
    case 8: return "ERROR_NOT_ENOUGH_MEMORY";
    case 13: return "ERROR_INVALID_DATA";
    case 18: return "ERROR_NO_MORE_FILES";
    case 19: return "ERROR_WRITE_PROTECT";
    case 21: return "ERROR_NOT_READY";
    case 32: return "ERROR_SHARING_VIOLATION";
    case 33: return "ERROR_LOCK_VIOLATION";
    case 38: return "ERROR_HANDLE_EOF";
    case 50: return "ERROR_NOT_SUPPORTED";
    case 51: return "ERROR_REM_NOT_LIST";
    case 53: return "ERROR_BAD_NETPATH";
    case 54: return "ERROR_NETWORK_BUSY";
    case 59: return "ERROR_UNEXP_NET_ERR";
    case 64: return "ERROR_NETNAME_DELETED";
    case 65: return "ERROR_NETWORK_ACCESS_DENIED";
    case 67: return "ERROR_BAD_NET_NAME";
    case 80: return "ERROR_FILE_EXISTS";
    case 87: return "ERROR_INVALID_PARAMETER";
    case 109: return "ERROR_BROKEN_PIPE";
    case 122: return "ERROR_INSUFFICIENT_BUFFER";
    case 123: return "ERROR_INVALID_NAME";
    case 127: return "ERROR_PROC_NOT_FOUND";
    case 131: return "ERROR_NEGATIVE_SEEK";
    case 145: return "ERROR_DIR_NOT_EMPTY";
    case 161: return "ERROR_BAD_PATHNAME";
    case 170: return "ERROR_BUSY";
    case 183: return "ERROR_ALREADY_EXISTS";
    case 206: return "ERROR_FILENAME_EXCED_RANGE";
    case 234: return "ERROR_MORE_DATA";
    case 258: return "WAIT_TIMEOUT";
    case 259: return "ERROR_NO_MORE_ITEMS";
    case 267: return "ERROR_DIRECTORY";
    case 995: return "ERROR_OPERATION_ABORTED";
    case 998: return "ERROR_NOACCESS";
    case 1011: return "ERROR_CANTOPEN";
    case 1012: return "ERROR_CANTREAD";
    case 1013: return "ERROR_CANTWRITE";
    case 1009: return "ERROR_BADDB";
    case 1010: return "ERROR_BADKEY";
    case 1015: return "ERROR_REGISTRY_CORRUPT";
    case 1018: return "ERROR_KEY_DELETED";
    case 1021: return "ERROR_CHILD_MUST_BE_VOLATILE";
    case 1051: return "ERROR_DEPENDENT_SERVICES_RUNNING";
    case 1052: return "ERROR_INVALID_SERVICE_CONTROL";
    case 1053: return "ERROR_SERVICE_REQUEST_TIMEOUT";
    case 1054: return "ERROR_SERVICE_NO_THREAD";
    case 1055: return "ERROR_SERVICE_DATABASE_LOCKED";
    case 1056: return "ERROR_SERVICE_ALREADY_RUNNING";
    case 1057: return "ERROR_INVALID_SERVICE_ACCOUNT";
    case 1058: return "ERROR_SERVICE_DISABLED";
    case 1059: return "ERROR_CIRCULAR_DEPENDENCY";
    case 1060: return "ERROR_SERVICE_DOES_NOT_EXIST";
    case 1061: return "ERROR_SERVICE_CANNOT_ACCEPT_CTRL";
    case 1062: return "ERROR_SERVICE_NOT_ACTIVE";
    case 1063: return "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT";
    case 1064: return "ERROR_EXCEPTION_IN_SERVICE";
    case 1065: return "ERROR_DATABASE_DOES_NOT_EXIST";
    case 1066: return "ERROR_SERVICE_SPECIFIC_ERROR";
    case 1067: return "ERROR_PROCESS_ABORTED";
    case 1068: return "ERROR_SERVICE_DEPENDENCY_FAIL";
    case 1069: return "ERROR_SERVICE_LOGON_FAILED";
    case 1070: return "ERROR_SERVICE_START_HANG";
    case 1071: return "ERROR_INVALID_SERVICE_LOCK";
    case 1072: return "ERROR_SERVICE_MARKED_FOR_DELETE";
    case 1073: return "ERROR_SERVICE_EXISTS";
    case 1222: return "ERROR_NO_NETWORK";
    case 1223: return "ERROR_CANCELLED";
    case 1225: return "ERROR_CONNECTION_REFUSED";
    case 1168: return "ERROR_NOT_FOUND";
    case 1332: return "ERROR_NONE_MAPPED";
    case 1355: return "ERROR_NO_SUCH_DOMAIN";
    case 1317: return "ERROR_NO_SUCH_USER";
    case 1460: return "ERROR_TIMEOUT";
    case 1787: return "ERROR_NO_TRUST_SAM_ACCOUNT";
    case 1311: return "ERROR_NO_LOGON_SERVERS";
    case 1392: return "ERROR_FILE_CORRUPT";
    case 6118: return "ERROR_NO_BROWSER_SERVERS_FOUND";
    case 8250: return "ERROR_DS_SERVER_DOWN";
    case 1722: return "RPC_S_SERVER_UNAVAILABLE";
    case 1726: return "RPC_S_CALL_FAILED";
    // The header also gives 11001 to IP_BUF_TOO_SMALL and 11004 to IP_DEST_PROT_UNREACHABLE.
    // Because each value can label only one case, those ICMP statuses print as "WSAHOST_NOT_FOUND"
    // and "WSANO_DATA".
    case 11001: return "WSAHOST_NOT_FOUND";
    case 11004: return "WSANO_DATA";
    // The ICMP statuses share the Error type with the Win32 codes, so they live in the same
    // switch. Apart from 11001 and 11004, their values do not collide with any case above.
    case 11002: return "IP_DEST_NET_UNREACHABLE";
    case 11003: return "IP_DEST_HOST_UNREACHABLE";
    case 11005: return "IP_DEST_PORT_UNREACHABLE";
    case 11010: return "IP_REQ_TIMED_OUT";
    case 11011: return "IP_BAD_REQ";
    case 11013: return "IP_TTL_EXPIRED_TRANSIT";
    case 11050: return "IP_GENERAL_FAILURE";
    // std::to_string takes the unsigned code, so large values still print as positive decimals,
    // e.g. 0xffffffff gives "4294967295".
    default: return std::to_string(code);
  }
}

// Each case returns a fixed English literal without asking the system, so the text is the same on
// every platform. It covers fewer codes than ErrorName: 19 has the name ERROR_WRITE_PROTECT but no
// case here, so it gives "Unknown error 19.".
std::string ErrorMessage(Error code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough storage is available to process this command.";
    case 13: return "The data is invalid.";
    case 18: return "There are no more files.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 33: return "The process cannot access the file because another process has locked a portion of the file.";
    case 38: return "Reached the end of the file.";
    case 50: return "The request is not supported.";
    case 53: return "The network path was not found.";
    case 65: return "Network access is denied.";
    case 67: return "The network name cannot be found.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 122: return "The data area passed to a system call is too small.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 127: return "The specified procedure could not be found.";
    case 145: return "The directory is not empty.";
    case 161: return "The specified path is invalid.";
    case 183: return "Cannot create a file when that file already exists.";
    case 234: return "More data is available.";
    case 258: return "The wait operation timed out.";
    case 259: return "No more data is available.";
    case 267: return "The directory name is invalid.";
    case 995: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case 1011: return "The configuration registry key could not be opened.";
    case 1012: return "The configuration registry key could not be read.";
    case 1013: return "The configuration registry key could not be written.";
    case 1009: return "The configuration registry database is corrupt.";
    case 1010: return "The configuration registry key is invalid.";
    case 1015: return "The registry is corrupted.";
    case 1018: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 1051: return "A stop control has been sent to a service that other running services are dependent on.";
    case 1052: return "The requested control is not valid for this service.";
    case 1053: return "The service did not respond to the start or control request in a timely fashion.";
    case 1056: return "An instance of the service is already running.";
    case 1058: return "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.";
    case 1060: return "The specified service does not exist as an installed service.";
    case 1061: return "The service cannot accept control messages at this time.";
    case 1062: return "The service has not been started.";
    case 1072: return "The specified service has been marked for deletion.";
    case 1073: return "The specified service already exists.";
    case 1222: return "The network is not present or not started.";
    case 1223: return "The operation was canceled by the user.";
    case 1225: return "The remote computer refused the network connection.";
    case 1168: return "Element not found.";
    case 1332: return "No mapping between account names and security IDs was done.";
    case 1355: return "The specified domain either does not exist or could not be contacted.";
    case 1317: return "The specified account does not exist.";
    case 1460: return "This operation returned because the timeout period expired.";
    case 1392: return "The file or directory is corrupted and unreadable.";
    case 6118: return "The list of servers for this workgroup is not currently available.";
    case 8250: return "The server is not operational.";
    case 1722: return "The RPC server is unavailable.";
    case 1726: return "The remote procedure call failed.";
    // An IP_BUF_TOO_SMALL status has the same value, so it shows this host-lookup text as well.
    case 11001: return "No such host is known.";
    case 11004: return "The requested name is valid, but no data of the requested type was found.";
    case 11002: return "Destination network unreachable.";
    case 11003: return "Destination host unreachable.";
    case 11005: return "Destination port unreachable.";
    case 11010: return "Request timed out.";
    case 11011: return "Bad request.";
    case 11013: return "TTL expired in transit.";
    case 11050: return "General failure.";
    // Builds the text from the decimal code, e.g. ERROR_DUPLICATE_SERVICE_NAME (1078) has no case
    // and gives "Unknown error 1078.".
    default: return "Unknown error " + std::to_string(code) + ".";
  }
}

// Maps the contiguous range 0 through 11 one to one onto the REG_* constants in the header; any
// other type, such as 12, prints as "12". The parameter is a plain uint32_t rather than Error,
// because it takes the type field of a registry value, not a result code.
std::string ValueTypeName(uint32_t type) {
  switch (type) {
    case 0: return "REG_NONE";
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case 7: return "REG_MULTI_SZ";
    case 8: return "REG_RESOURCE_LIST";
    case 9: return "REG_FULL_RESOURCE_DESCRIPTOR";
    case 10: return "REG_RESOURCE_REQUIREMENTS_LIST";
    case 11: return "REG_QWORD";
    default: return std::to_string(type);
  }
}

}  // namespace quorvane::win
