/*
 * Builds the fixed lab that the platform tests run against: one network description of the local
 * computer, a domain, a workgroup and six hosts, then each host's host.json, registry hives
 * written as .reg text, and files and directories on its C drive. The fixtures call it before
 * opening a platform, and the tests depend on its exact contents; for example, they count subkeys,
 * compare enumeration order and search for host.json text. The two SID constants let tests name
 * the two profile users on PC64 without repeating the strings.
 */
#pragma once
// The small network most platform tests run against:
//   PC64  Windows 7 x64 in CORP, jdoe logged on, app.exe running, services
//   PC32  Windows XP x86 in WORKGROUP, nobody logged on
//   V6    answers ping over IPv6 only
//   OFF   offline;  REFUSE  refuses every channel;  SLOW  5 s per call
#include "lab_fixture.h"

namespace quorvane::testing {

// This SID belongs to the user marked logged_on in PC64's host.json, so their hive appears under
// HKU and their NTUSER.DAT is in use.
inline constexpr char kJdoeSid[] = "S-1-5-21-100-200-300-1001";
// This user has a profile but is not logged on. The same SID is written literally as the
// ProfileList subkey in SOFTWARE.reg, so the two strings must stay equal.
inline constexpr char kOldSid[] = "S-1-5-21-100-200-300-1002";

inline void BuildStandardLab(const LabBuilder& lab) {
  // Each name in "hosts" gets its own HostJson call below.
  lab.Network(R"({
    "local_computer": {"name": "ADMINPC", "dns_domain": "corp.example.com"},
    "domains": [
      {"name": "CORP", "type": "domain", "dns_name": "corp.example.com",
       "users": [{"sid": "S-1-5-21-100-200-300-1003", "name": "alice"}]},
      {"name": "WORKGROUP", "type": "workgroup"}
    ],
    "hosts": ["PC64", "PC32", "V6", "OFF", "REFUSE", "SLOW"]
  })");

  // The raw string is closed and reopened so the SID constants can be spliced in by concatenation.
  // The RemoteRegistry state line is matched verbatim by the registry test that stops the service,
  // so its spacing must not change.
  lab.HostJson("PC64", std::string(R"({
    "arch": "x64", "ipv4": ["10.0.0.64"], "ipv6": ["fd00::64"], "domain": "CORP",
    "round_trip_ms": 3,
    "users": [
      {"sid": ")") + kJdoeSid + R"(", "name": "jdoe", "domain": "CORP",
       "profile": "C:\\Users\\jdoe", "logged_on": true, "logon_id": 300123, "admin": true},
      {"sid": ")" + kOldSid + R"(", "name": "olduser", "domain": "CORP",
       "profile": "C:\\Users\\olduser"}
    ],
    "processes": [
      {"pid": 500, "name": "app.exe", "path": "C:\\Program Files\\App\\app.exe",
       "open_files": ["C:\\Program Files\\App\\data.db"]},
      {"pid": 501, "name": "app.exe", "path": "C:\\Program Files\\App\\app.exe"},
      {"pid": 600, "name": "guard.exe", "path": "C:\\Windows\\guard.exe", "terminate_result": 2}
    ],
    "services": {"RemoteRegistry": {"state": "running"}}
  })");
  // The ;LastWrite comment line sets the last-write time of the key header that follows it. The
  // two Bits dwords, 0x40 = 64 and 0x20 = 32, let the view tests see which key a view reached. The
  // two CLSID keys sit on either side of the Wow6432Node split, while .acme does not.
  lab.Reg("PC64", "SOFTWARE.reg",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
          "\"ProductName\"=\"Windows 7 Professional\"\r\n"
          "\"CurrentVersion\"=\"6.1\"\r\n"
          "\"CurrentBuildNumber\"=\"7601\"\r\n"
          "\"CSDVersion\"=\"Service Pack 1\"\r\n"
          "\r\n"
          ";LastWrite=2020-01-01T00:00:00Z\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-100-200-300-1002]\r\n"
          "\"ProfileImagePath\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,44,00,72,00,69,00,76,00,65,00,\\\r\n"
          "  25,00,5c,00,55,00,73,00,65,00,72,00,73,00,5c,00,6f,00,6c,00,64,00,75,00,73,00,65,00,72,00,00,00\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n"
          "\"Bits\"=dword:00000040\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Acme32]\r\n"
          "\"Bits\"=dword:00000020\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{11111111-0000-0000-0000-000000000064}]\r\n"
          "@=\"Acme 64\"\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{22222222-0000-0000-0000-000000000032}]\r\n"
          "@=\"Acme 32\"\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.acme]\r\n"
          "@=\"Acme.Document\"\r\n");
  // Only ControlSet001 is defined, and Select's Current = 1 points CurrentControlSet at it. Start
  // values 3, 4 and 2 give the demand-start, disabled and automatic services, and ".NET Data" has
  // no values, so it is not treated as a service.
  lab.Reg("PC64", "SYSTEM.reg",
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n"
          "\"Current\"=dword:00000001\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager]\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\RemoteRegistry]\r\n"
          "\"Type\"=dword:00000020\r\n"
          "\"Start\"=dword:00000003\r\n"
          "\"ImagePath\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,25,00,00,00\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\AcmeSvc]\r\n"
          "\"Type\"=dword:00000010\r\n"
          "\"Start\"=dword:00000003\r\n"
          "\"ImagePath\"=\"\\\"C:\\\\Program Files\\\\App\\\\svc.exe\\\" -run\"\r\n"
          "\"DisplayName\"=\"Acme Service\"\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\AcmeSvc\\Parameters]\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Off]\r\n"
          "\"Type\"=dword:00000010\r\n"
          "\"Start\"=dword:00000004\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Auto]\r\n"
          "\"Type\"=dword:00000010\r\n"
          "\"Start\"=dword:00000002\r\n"
          "\r\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\.NET Data]\r\n");
  lab.File("PC64", "Program Files/App/app.exe", "MZ");
  lab.File("PC64", "Program Files/App/data.db", "db");
  lab.File("PC64", "Program Files/App/readme.txt", "readme");
  lab.File("PC64", "Program Files/App/svc.exe", "MZ");
  lab.Dir("PC64", "Program Files (x86)");
  lab.Dir("PC64", "Windows/System32");
  // Both profile hives are .reg text under HKEY_CURRENT_USER headers, which unloading writes back
  // in the same form. The two files differ only in their User value.
  lab.File("PC64", "Users/jdoe/NTUSER.DAT",
           "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Acme]\r\n\"User\"=\"jdoe\"\r\n");
  lab.File("PC64", "Users/olduser/NTUSER.DAT",
           "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Acme]\r\n\"User\"=\"olduser\"\r\n");
  lab.Write("hosts/PC64/attributes.json", R"({"Program Files\\App\\readme.txt": "RA",
    "Program Files\\App\\app.exe": "HS"})");

  // PC32 is arch x86 with no IPv6 address. Its one Acme key holds Bits 32, which either view flag
  // must reach.
  lab.HostJson("PC32", R"({"arch": "x86", "ipv4": ["10.0.0.32"], "domain": "WORKGROUP"})");
  lab.Reg("PC32", "SOFTWARE.reg",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n\"Bits\"=dword:00000020\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
          "\"ProductName\"=\"Microsoft Windows XP\"\r\n");
  lab.Dir("PC32", "WINDOWS/system32");

  // V6 has an IPv4 address but answers ping only over IPv6.
  lab.HostJson("V6", R"({"ipv4": ["10.0.0.6"], "ipv6": ["fd00::6"], "domain": "CORP",
                         "ping": {"ipv4": false, "ipv6": true}})");
  lab.HostJson("OFF", R"({"online": false, "ipv4": ["10.0.0.99"], "domain": "CORP"})");
  // Each of these hosts gets a Windows directory so it has a C drive tree even when its channels
  // fail.
  lab.Dir("OFF", "Windows");
  lab.HostJson("REFUSE", R"({"ipv4": ["10.0.0.5"], "domain": "WORKGROUP",
                             "refuse": ["share", "registry", "scm", "wmi"]})");
  lab.Dir("REFUSE", "Windows");
  lab.HostJson("SLOW", R"({"ipv4": ["10.0.0.7"], "latency_ms": 5000})");
  lab.Dir("SLOW", "Windows");
}

}  // namespace quorvane::testing
