/*
 * Builds the HostLab that the wizard tests scan. ACME64 gets host JSON, a software hive and a
 * system hive written as registry text through RegKey and Hklm, plus files and folders on its
 * disk. The other three hosts get only host JSON. WizardLists and AllWizardOptions supply the
 * wizard inputs that go with this lab, and a test calls BuildWizardLab on its lab before it scans.
 */
#pragma once
// A small lab for the scanning criteria wizard: ACME64 holds the Acme
// product in every place the wizard looks, OFF answers pings with "unreachable", REFUSE
// refuses every channel, SLOW takes 5 s per call.
#include <string>

#include "authoring/wizard_scan.h"
#include "remote/host_lab.h"

namespace quorvane::testing {

// The same SID appears in the host's user list and in the ProfileList key, and NTUSER.DAT is
// placed under that profile's folder, so all three describe one user.
inline constexpr char kAcmeUserSid[] = "S-1-5-21-7-7-7-1001";

inline void BuildWizardLab(HostLab& lab) {
  lab.Network({"ACME64", "OFF", "REFUSE", "SLOW"});
  // The JSON is built by concatenation so that the shared SID constant can be spliced into the raw
  // string.
  lab.Host("ACME64", std::string(R"({"arch": "x64", "ipv4": ["10.0.0.5"], "domain": "CORP",
    "users": [{"sid": ")") + kAcmeUserSid + R"(", "name": "ann", "domain": "CORP",
               "profile": "C:\\Users\\ann", "logged_on": true}]})");
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::string products =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";
  // Besides full uninstall entries, the software hive holds: an entry with no version, a hotfix
  // whose name only contains the word, an entry with another publisher, a Wow6432Node entry, two
  // installer Products entries (one repeating an uninstall display name), bare vendor keys, and
  // two Classes keys.
  lab.Software(
      "ACME64",
      RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
             {{"ProductName", "Windows 7 Professional"}, {"CurrentVersion", "6.1"},
              {"CurrentBuildNumber", "7601"}}) +
          RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                 {{"ProgramFilesDir", "C:\\Program Files"},
                  {"ProgramFilesDir (x86)", "C:\\Program Files (x86)"}}) +
          RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" +
                      std::string(kAcmeUserSid)),
                 {{"ProfileImagePath", "C:\\Users\\ann"}}) +
          RegKey(Hklm(uninstall + "AcmeTool"),
                 {{"DisplayName", "Acme Tool"}, {"DisplayVersion", "2.0"},
                  {"Publisher", "Acme Corp"}, {"InstallLocation", "C:\\Program Files\\Acme"},
                  {"UninstallString", "\"C:\\Program Files\\Acme\\unins.exe\" /S"}}) +
          RegKey(Hklm(uninstall + "ZAcme"), {{"DisplayName", "Acme"}, {"Publisher", "Acme Corp"}}) +
          RegKey(Hklm(uninstall + "KB1"), {{"DisplayName", "Hotfix for Acme"}}) +
          RegKey(Hklm(uninstall + "Office"),
                 {{"DisplayName", "Office Suite"}, {"Publisher", "Microsoft Corporation"}}) +
          RegKey(Hklm("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Viewer"),
                 {{"DisplayName", "Acme Viewer"}, {"DisplayVersion", "1.1"},
                  {"Publisher", "Acme Corp"}}) +
          RegKey(Hklm(products + "ABC\\InstallProperties"),
                 {{"DisplayName", "Acme Runtime"}, {"DisplayVersion", "3.0 Beta"},
                  {"Publisher", "Acme Corp"}}) +
          RegKey(Hklm(products + "DEF\\InstallProperties"),
                 {{"DisplayName", "Acme Tool"}, {"DisplayVersion", "2.0"}}) +
          RegKey(Hklm("SOFTWARE\\Acme")) + RegKey(Hklm("SOFTWARE\\Microsoft\\Foo")) +
          RegKey(Hklm("SOFTWARE\\Wow6432Node\\AcmeLegacy")) +
          RegKey(Hklm("SOFTWARE\\Classes\\.acme"), {{"@", "Acme.Document"}}) +
          RegKey(Hklm("SOFTWARE\\Classes\\Folder"), {{"@", "Folder"}}));
  // Select\Current is dword 1, which makes ControlSet001 the current set. Its services include one
  // with a quoted ImagePath and an argument, one named in windows_service_names, and one with no
  // ImagePath. It also holds two driver class entries from different providers.
  lab.System("ACME64",
             RegKey(Hklm("SYSTEM\\Select"), {{"Current", "dword:00000001"}}) +
                 RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\AcmeSvc"),
                        {{"Type", "dword:00000010"},
                         {"ImagePath", "\"C:\\Program Files\\Acme\\acmesvc.exe\" -run"}}) +
                 RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\Dhcp"),
                        {{"ImagePath", "C:\\Windows\\system32\\svchost.exe -k dhcp"}}) +
                 RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\NoImage"), {{"Type", "dword:00000001"}}) +
                 RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Class\\{net}\\0000"),
                        {{"ProviderName", "Acme"}, {"DriverDesc", "Acme NIC"},
                         {"DriverVersion", "1.0"}, {"DriverDate", "1-1-2020"},
                         {"InfPath", "oem1.inf"}}) +
                 RegKey(Hklm("SYSTEM\\ControlSet001\\Control\\Class\\{disk}\\0000"),
                        {{"ProviderName", "Microsoft"}, {"DriverDesc", "Disk drive"}}));
  lab.File("ACME64", "Program Files/Acme/acmesvc.exe", "MZ");
  lab.File("ACME64", "Program Files/Acme/unins.exe", "MZ");
  lab.Dir("ACME64", "Program Files/Microsoft Office");
  // A plain file among the Program Files folders, so a folder listing meets an entry that is not a
  // folder.
  lab.File("ACME64", "Program Files/readme.txt", "not a folder");
  lab.Dir("ACME64", "Program Files (x86)/ACME");
  lab.Dir("ACME64", "Program Files (x86)/AcmeLegacy");
  lab.Dir("ACME64", "Windows/System32");
  // NTUSER.DAT holds registry-export text with CRLF line ends, including a per-user uninstall
  // entry.
  lab.File("ACME64", "Users/ann/NTUSER.DAT",
           "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\AcmeUser]\r\n\"x\"=\"1\"\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Cloud]\r\n"
           "\"DisplayName\"=\"Acme Cloud\"\r\n\"Publisher\"=\"Acme Online\"\r\n");
  // OFF, SLOW and REFUSE each get an address plus a single extra property.
  lab.Host("OFF", R"({"ipv4": ["10.0.0.99"], "ping_reply_status": 11003})");
  lab.Host("SLOW", R"({"ipv4": ["10.0.0.7"], "latency_ms": 5000})");
  lab.Host("REFUSE", R"({"ipv4": ["10.0.0.98"], "refuse": ["registry", "share", "services"]})");
}

// "Dnscache" is not a service in the lab. The skipped vendor keys include Classes and Wow6432Node,
// which the software hive contains. Only "Folder" counts as a known shell extension, matching the
// Classes\Folder key but not .acme.
inline authoring::WizardScanLists WizardLists() {
  authoring::WizardScanLists lists;
  lists.windows_service_names = TStringList{"Dhcp", "Dnscache"};
  lists.skipped_vendor_keys = {"Classes", "Clients", "Policies", "Wow6432Node"};
  lists.is_known_shell_extension = [](std::string_view name) { return name == "Folder"; };
  return lists;
}

// Turns on both optional fetches and sets a 200 ms ping timeout, far below SLOW's 5000 ms latency.
inline authoring::WizardScanOptions AllWizardOptions() {
  authoring::WizardScanOptions o;
  o.fetch_drivers = o.fetch_shell_extensions = true;
  o.ping_timeout_ms = 200;
  return o;
}

}  // namespace quorvane::testing
