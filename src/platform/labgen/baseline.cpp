// The Windows installation every generated host starts from: Windows and
// its system folders with a few real modules, other vendors' programs, the
// users' profiles with the shell folders of their family, and the registry
// (SOFTWARE, SYSTEM, .DEFAULT and one NTUSER.DAT per profile).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/labgen/generator_internal.h"

namespace quorvane::platform::labgen {

namespace {

// Service names written under ControlSet001\Services when the plan's OS is in the XP family;
// ServicesBaseline uses this list alone for those hosts. Several names differ in case from the
// later list (for example AudioSrv against Audiosrv), and every later lookup compares names
// exactly.
const char* const kXpServices[] = {
    "Alerter", "ALG", "AppMgmt", "AudioSrv", "BITS", "Browser", "CiSvc", "ClipSrv", "COMSysApp",
    "CryptSvc", "DcomLaunch", "Dhcp", "dmadmin", "dmserver", "Dnscache", "ERSvc", "Eventlog",
    "EventSystem", "FastUserSwitchingCompatibility", "helpsvc", "HidServ", "HTTPFilter", "ImapiService",
    "lanmanserver", "lanmanworkstation", "LmHosts", "Messenger", "mnmsrvc", "MSDTC", "MSIServer", "NetDDE",
    "NetDDEdsdm", "Netlogon", "Netman", "Nla", "NtLmSsp", "NtmsSvc", "PlugPlay", "PolicyAgent",
    "ProtectedStorage", "RasAuto", "RasMan", "RDSessMgr", "RemoteAccess", "RpcLocator", "RpcSs", "RSVP",
    "SamSs", "SCardSvr", "Schedule", "seclogon", "SENS", "SharedAccess", "ShellHWDetection", "Spooler",
    "srservice", "SSDPSRV", "stisvc", "SwPrv", "TapiSrv", "TermService", "Themes", "TrkWks", "upnphost",
    "UPS", "VSS", "W32Time", "WebClient", "winmgmt", "WmdmPmSN", "Wmi", "WmiApSrv", "wscsvc", "wuauserv",
    "WZCSVC", "xmlprov"};
// Base service list for every host outside the XP family; the Windows 8 and Windows 10 lists are
// appended to it.
const char* const kVistaServices[] = {
    "AeLookupSvc", "ALG", "AppIDSvc", "Appinfo", "AppMgmt", "AudioEndpointBuilder", "Audiosrv", "AxInstSV",
    "BDESVC", "BFE", "BITS", "Browser", "bthserv", "CertPropSvc", "COMSysApp", "CryptSvc", "CscService",
    "DcomLaunch", "defragsvc", "Dhcp", "Dnscache", "dot3svc", "DPS", "EapHost", "EFS", "eventlog",
    "EventSystem", "Fax", "fdPHost", "FDResPub", "FontCache", "gpsvc", "hidserv", "hkmsvc", "IKEEXT",
    "iphlpsvc", "KeyIso", "KtmRm", "LanmanServer", "LanmanWorkstation", "lltdsvc", "lmhosts", "MMCSS",
    "MpsSvc", "MSDTC", "MSiSCSI", "msiserver", "napagent", "Netlogon", "Netman", "netprofm", "NlaSvc",
    "nsi", "PlugPlay", "PolicyAgent", "Power", "ProfSvc", "RasAuto", "RasMan", "RemoteAccess",
    "RpcEptMapper", "RpcLocator", "RpcSs", "SamSs", "SCardSvr", "Schedule", "SCPolicySvc", "seclogon",
    "SENS", "SessionEnv", "SharedAccess", "ShellHWDetection", "Spooler", "SSDPSRV", "SstpSvc", "stisvc",
    "swprv", "SysMain", "TabletInputService", "TapiSrv", "TermService", "Themes", "TrkWks",
    "TrustedInstaller", "UI0Detect", "upnphost", "UxSms", "VaultSvc", "vds", "VSS", "W32Time", "WbioSrvc",
    "wcncsvc", "WdiServiceHost", "WdiSystemHost", "WebClient", "Wecsvc", "wercplsupport", "WerSvc",
    "WinDefend", "WinHttpAutoProxySvc", "Winmgmt", "WinRM", "Wlansvc", "WMPNetworkSvc", "WPCSvc",
    "WPDBusEnum", "wscsvc", "WSearch", "wuauserv", "wudfsvc"};
// Appended only when the OS profile's current_version is "6.2" or "6.3".
const char* const kWin8Services[] = {"AppXSvc", "BrokerInfrastructure", "DeviceInstall", "DsmSvc", "LSM",
                                     "NcbService", "SystemEventsBroker", "TimeBrokerSvc", "WSService",
                                     "wlidsvc"};
// Appended only when the OS profile's key is "10", whatever its current_version.
const char* const kWin10Services[] = {"CDPSvc", "DiagTrack", "DoSvc", "StateRepository", "UsoSvc", "WpnService"};
// Each name gives both a lowercased .sys file under system32\drivers (WindowsFiles) and a
// kernel-driver service key that keeps the name's own case (ServicesBaseline). For example
// "USBSTOR" gives usbstor.sys and the key Services\USBSTOR.
const char* const kDrivers[] = {"ACPI", "AFD", "atapi", "Beep", "cdrom", "Disk", "Fastfat", "i8042prt",
                                "kbdclass", "mouclass", "mrxsmb", "Msfs", "Mup", "NetBT", "Npfs", "Ntfs",
                                "Null", "Parport", "PCI", "Rdbss", "rdpdr", "Serial", "Tcpip", "usbhub",
                                "USBSTOR", "volsnap"};
// Started with Windows; the others start on demand.
const char* const kAutoServices[] = {"AudioSrv", "Audiosrv", "BFE", "BITS", "CryptSvc", "DcomLaunch",
                                     "Dhcp", "Dnscache", "Eventlog", "eventlog", "EventSystem",
                                     "lanmanserver", "LanmanServer", "lanmanworkstation",
                                     "LanmanWorkstation", "MpsSvc", "PlugPlay", "Power", "ProfSvc",
                                     "RpcEptMapper", "RpcSs", "SamSs", "Schedule", "SENS",
                                     "ShellHWDetection", "Spooler", "Themes", "W32Time", "winmgmt",
                                     "Winmgmt", "wuauserv", "WSearch", "nsi", "gpsvc"};

// One third-party program. VendorSoftware turns a row into files, registry keys and uninstall
// data, and the rows it installs then drive the Start menu shortcuts, AppData files and per-user
// keys in ProfileFolders and UserHives.
struct Vendor {
  // Written as is into the Publisher values. The registry vendor key is cut from it, and
  // VendorSoftware and UserHives cut it in different ways.
  const char* publisher;
  // Used as the display name, as the key name below the vendor key, as the Start menu folder and
  // shortcut name, and, prefixed with "baseline:", as the input NamedGuid turns into the product
  // GUID.
  const char* product;
  const char* folder;  // below Program Files
  const char* exe;
  const char* version;
  // A row is native only when this is 64 and the host is x64. On an x64 host, every other row goes
  // to Program Files (x86) and the Wow6432Node view. On a 32-bit host every row uses the plain
  // folder and keys.
  int bits;  // 64: native on x64 hosts
  // Chooses Windows Installer registration (GUID-named uninstall key, cached package, Installer
  // product keys) over a plain uninstall.exe beside the program.
  bool msi;
  const char* run_name;  // value in the machine Run key, or null
  // AppData subpath that ProfileFolders fills with a settings.xml for each user. UserHives also
  // uses it for the per-user Run entry, but only for the first installed row.
  const char* appdata;   // per-user folder below AppData, or null
};

// Pool that VendorSoftware shuffles before taking the first counts.vendor_subset entries, so the
// order here does not decide which programs a host gets.
const Vendor kVendors[] = {
    {"Adobe Systems Incorporated", "Adobe Reader 9.5.0", "Adobe\\Reader 9.0\\Reader", "AcroRd32.exe", "9.5.0", 32, true, "Adobe ARM", "Adobe\\Acrobat"},
    {"Mozilla", "Mozilla Firefox 45.0 (x86 en-US)", "Mozilla Firefox", "firefox.exe", "45.0", 32, false, nullptr, "Mozilla\\Firefox"},
    {"Igor Pavlov", "7-Zip 16.04", "7-Zip", "7zFM.exe", "16.04", 64, false, nullptr, nullptr},
    {"Oracle Corporation", "Java 8 Update 151", "Java\\jre1.8.0_151\\bin", "java.exe", "8.0.1510.12", 32, true, "SunJavaUpdateSched", "Sun\\Java"},
    {"Notepad++ Team", "Notepad++ (32-bit x86)", "Notepad++", "notepad++.exe", "7.5.1", 32, false, nullptr, "Notepad++"},
    {"VideoLAN", "VLC media player", "VideoLAN\\VLC", "vlc.exe", "2.2.6", 32, false, nullptr, "vlc"},
    {"Google Inc.", "Google Chrome", "Google\\Chrome\\Application", "chrome.exe", "62.0.3202.94", 32, true, nullptr, nullptr},
    {"win.rar GmbH", "WinRAR 5.50 (32-bit)", "WinRAR", "WinRAR.exe", "5.50.0", 32, false, nullptr, "WinRAR"},
    {"VMware, Inc.", "VMware Tools", "VMware\\VMware Tools", "vmtoolsd.exe", "10.1.15.6627299", 64, true, "VMware User Process", nullptr},
    {"Symantec Corporation", "Symantec Endpoint Protection", "Symantec\\Symantec Endpoint Protection", "Smc.exe", "12.1.7004.6500", 32, true, "ccApp", nullptr},
    {"Apple Inc.", "QuickTime 7", "QuickTime", "QuickTimePlayer.exe", "7.79.80.95", 32, true, "QuickTime Task", "Apple Computer\\QuickTime"},
    {"Citrix Systems, Inc.", "Citrix Receiver", "Citrix\\ICA Client", "wfica32.exe", "4.9.0.2539", 32, false, "ConnectionCenter", "ICAClient"},
    {"Realtek Semiconductor Corp.", "Realtek High Definition Audio Driver", "Realtek\\Audio\\HDA", "RtkNGUI64.exe", "6.0.1.7541", 64, false, "RTHDVCPL", nullptr},
    {"Sun Microsystems, Inc.", "OpenOffice.org 3.3", "OpenOffice.org 3\\program", "soffice.exe", "3.3.9567", 32, true, nullptr, "OpenOffice.org"},
    {"Skype Technologies S.A.", "Skype 7.40", "Skype\\Phone", "Skype.exe", "7.40.151", 32, true, "Skype", "Skype"},
    {"TeamViewer", "TeamViewer 12", "TeamViewer", "TeamViewer.exe", "12.0.90041", 32, false, nullptr, "TeamViewer"},
    {"Piriform", "CCleaner", "CCleaner", "CCleaner.exe", "5.36", 64, false, nullptr, nullptr},
    {"Microsoft Corporation", "Microsoft Office Professional Plus 2010", "Microsoft Office\\Office14", "WINWORD.EXE", "14.0.7015.1000", 32, true, nullptr, "Microsoft\\Office"},
    {"Microsoft Corporation", "Microsoft Silverlight", "Microsoft Silverlight", "sllauncher.exe", "5.1.50918.0", 64, true, nullptr, nullptr},
    {"Dell Inc.", "Dell Command | Update", "Dell\\CommandUpdate", "dcu-cli.exe", "2.3.1", 32, true, nullptr, nullptr},
};

// kWords1 and kWords2 combine into invented company names for CLSIDs and ProgIDs, and kWords1
// alone starts each type library name.
const char* const kWords1[] = {"Blue", "Silver", "Granite", "Cobalt", "Maple", "Harbor", "Summit", "Falcon",
                               "Crimson", "Pioneer", "Quartz", "Juniper", "Atlas", "Beacon", "Cedar", "Delta"};
const char* const kWords2[] = {"Soft", "Systems", "Labs", "Works", "Data", "Logic", "Media", "Tools"};
// Nouns for the names of interfaces, classes, ProgIDs, type libraries and AppIDs.
const char* const kNouns[] = {"Viewer", "Control", "Document", "Player", "Service", "Reader", "Editor",
                              "Filter", "Handler", "Provider", "Manager", "Agent", "Host", "Broker",
                              "Factory", "Object", "Component", "Renderer", "Parser", "Engine"};
// FillerName strings these together into invented file names.
const char* const kSyllables[] = {"ad", "bi", "cor", "da", "ex", "fil", "gen", "hal", "in", "jo",
                                  "ker", "lo", "mi", "net", "ol", "pro", "qu", "ras", "sec", "ti",
                                  "ur", "ve", "wi", "xa", "ys", "ze"};

// Turns a path relative to the drive root into an absolute C: path for registry values. Host files
// are added with the relative form, so C(dir) and dir name the same place.
std::string C(const std::string& rel) { return "C:\\" + rel; }

// Wraps a path in double quotes so a command line keeps a path with spaces (such as one below
// Program Files) as one token. For example, C:\Program Files\App\a.exe becomes "C:\Program
// Files\App\a.exe".
std::string Quoted(const std::string& text) {
  std::string q(1, '"');
  q += text;
  q += '"';
  return q;
}

// Builds an invented name from rng.Range(2, 4) random syllables and, when rng.Chance(30) hits, a
// number from rng.Range(2, 64), then the extension. For example "ker"+"lo"+"net"+"12"+".dll" gives
// kerlonet12.dll. An empty ext yields a bare stem, which the component store and invented file
// extensions rely on.
std::string FillerName(Prng& rng, const char* ext) {
  std::string s;
  int n = rng.Range(2, 4);
  for (int i = 0; i < n; ++i) s += kSyllables[rng.Below(std::size(kSyllables))];
  if (rng.Chance(30)) s += std::to_string(rng.Range(2, 64));
  return s + ext;
}

// Placeholder content naming the file, so filler files are non-empty and tell apart by name. For
// example "a.dll" gives "; a.dll" followed by CRLF.
std::string FillerText(const std::string& name) { return "; " + name + "\r\n"; }

// Bundles what every builder needs into one argument. All builders draw from the same rng, so
// every random name and count depends on the call order in BuildBaseline and on how many draws
// each earlier step makes.
struct Ctx {
  const HostPlan& plan;
  const MachineFolders& mf;
  const ScaleCounts& counts;
  Prng& rng;
  // Receives all file and folder additions; reg is this host's machine tree, as BuildBaseline sets
  // it up.
  HostModel* host;
  RegTree& reg;
};

// Adds a PE image built by MakePeFile with the given version-resource strings.
void AddPe(Ctx& c, const std::string& path, bool x64, const std::string& company, const std::string& desc,
           const std::string& version, const std::string& product) {
  // Any leaf not ending in .EXE, compared after UpcaseName, is built as a DLL, so .dll and .sys
  // both count as DLLs. When the path has no backslash, rfind returns npos, npos + 1 wraps to 0,
  // and the whole path becomes the leaf.
  size_t slash = path.rfind('\\');
  std::string leaf = path.substr(slash + 1);
  bool dll = !UpcaseName(leaf).ends_with(".EXE");
  c.host->AddFile(path, MakePeFile(x64, dll, leaf, company, desc, version, product));
}

// File version for Windows' own modules. For example current_version "6.1" and build "7601" give
// "6.1.7601.0".
std::string WindowsVersionText(const OsProfile& os) {
  return os.current_version + "." + os.build + ".0";
}

// Lays out the Windows folder, system32, syswow64 on x64 hosts, fonts, inf, media, the component
// store, the drive root and Windows' own Program Files entries. Filler amounts come from counts.
void WindowsFiles(Ctx& c) {
  const auto& mf = c.mf;
  const bool x64 = c.plan.os.x64;
  const std::string ver = WindowsVersionText(c.plan.os);
  const std::string ms = "Microsoft Corporation";
  const std::string winprod = "Microsoft\xC2\xAE Windows\xC2\xAE Operating System";
  // The main shell programs get real PE images; their description is just the file name.
  for (const char* f : {"explorer.exe", "notepad.exe", "regedit.exe"}) {
    AddPe(c, mf.windows + "\\" + f, x64, ms, f, ver, winprod);
  }
  c.host->AddFile(mf.windows + "\\win.ini", "; for 16-bit app support\r\n[fonts]\r\n[extensions]\r\n");
  c.host->AddFile(mf.windows + "\\system.ini", "; for 16-bit app support\r\n[drivers]\r\n");
  c.host->AddFile(mf.windows + "\\WindowsUpdate.log", "Windows Update log\r\n");
  // Core system32 modules, all stamped with the Windows version and product name. msvcp60.dll here
  // is the file SoftwareBaseline gives a SharedDlls count.
  for (const char* f : {"kernel32.dll", "user32.dll", "shell32.dll", "ole32.dll", "advapi32.dll", "msi.dll",
                        "cmd.exe", "svchost.exe", "services.exe", "userinit.exe", "msvcp60.dll"}) {
    AddPe(c, mf.system32 + "\\" + f, x64, ms, f, ver, winprod);
  }
  // Only hosts outside the XP family get this runtime, with its own fixed version and product
  // text.
  if (!c.plan.os.xp_family) AddPe(c, mf.system32 + "\\msvcp100.dll", x64, ms, "msvcp100.dll", "10.0.40219.325", "Microsoft\xC2\xAE Visual Studio\xC2\xAE 2010");
  for (const char* d : kDrivers) {
    // The driver file name is the list name plus .sys, lowercased by the next line. For example
    // "i8042prt" gives i8042prt.sys and "Ntfs" gives ntfs.sys.
    std::string name = UpcaseName(d) == "TCPIP" ? "tcpip.sys" : std::string(d) + ".sys";
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c.host->AddFile(mf.system32 + "\\drivers\\" + name, FillerText(name));
  }
  // The config folder is marked hidden and system; the .sav files inside hold only a short marker
  // text, not hive data.
  c.host->AddFolder(mf.system32 + "\\config");
  c.host->SetAttributes(mf.system32 + "\\config", "HS");
  for (const char* f : {"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT"}) {
    c.host->AddFile(mf.system32 + "\\config\\" + f + std::string(".sav"), "regf");
  }
  // system_files fillers in system32. The extension is picked by index: multiples of 5 get .exe,
  // other multiples of 7 get .cpl, the rest .dll. For example i=0 and i=35 give .exe, i=14 gives
  // .cpl, and i=3 gives .dll.
  for (int i = 0; i < c.counts.system_files; ++i) {
    std::string name = FillerName(c.rng, i % 5 == 0 ? ".exe" : i % 7 == 0 ? ".cpl" : ".dll");
    c.host->AddFile(mf.system32 + "\\" + name, FillerText(name));
  }
  // x64 hosts also get 32-bit copies in syswow64 (x64 false) and half as many filler DLLs. The
  // division rounds down, so 7 system_files give 3.
  if (x64) {
    for (const char* f : {"kernel32.dll", "user32.dll", "shell32.dll", "ole32.dll", "msi.dll", "cmd.exe", "msvcp60.dll"}) {
      AddPe(c, mf.syswow64 + "\\" + f, false, ms, f, ver, winprod);
    }
    for (int i = 0; i < c.counts.system_files / 2; ++i) {
      std::string name = FillerName(c.rng, ".dll");
      c.host->AddFile(mf.syswow64 + "\\" + name, FillerText(name));
    }
  }
  // These font files match the Fonts values SoftwareBaseline writes, except marlett.ttf, which has
  // no value and is hidden and system.
  for (const char* f : {"arial.ttf", "arialbd.ttf", "cour.ttf", "times.ttf", "tahoma.ttf", "verdana.ttf", "marlett.ttf"}) {
    c.host->AddFile(mf.windows + "\\Fonts\\" + f, FillerText(f));
  }
  c.host->SetAttributes(mf.windows + "\\Fonts\\marlett.ttf", "HS");
  c.host->AddFile(mf.windows + "\\Fonts\\desktop.ini", "[.ShellClassInfo]\r\n");
  c.host->SetAttributes(mf.windows + "\\Fonts\\desktop.ini", "HS");
  for (const char* f : {"setupapi.log", "wmi.log"}) c.host->AddFile(mf.windows + "\\" + f, "log\r\n");
  // inf fillers number system_files / 10, which is none when system_files is below 10.
  for (int i = 0; i < c.counts.system_files / 10; ++i) {
    std::string name = FillerName(c.rng, ".inf");
    c.host->AddFile(mf.windows + "\\inf\\" + name, "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
  }
  for (const char* f : {"Windows XP Startup.wav", "chimes.wav", "ding.wav", "notify.wav"}) {
    c.host->AddFile(mf.windows + "\\Media\\" + f, "RIFF");
  }
  // Empty working folders. The Installer folder comes from the patch-cache path and is then hidden
  // and system. Cached MSI packages from VendorSoftware land in it.
  c.host->AddFolder(mf.windows + "\\Temp");
  c.host->AddFolder(mf.windows + "\\Installer\\$PatchCache$\\Managed");
  c.host->AddFolder(c.mf.common_appdata + "\\Package Cache");
  c.host->SetAttributes(mf.windows + "\\Installer", "HS");
  // Component store: many small folders of versioned files.
  const char* arch = x64 ? "amd64" : "x86";
  // Folder name case depends on the OS family.
  const std::string store = mf.windows + (c.plan.os.xp_family ? "\\WinSxS" : "\\winsxs");
  // filler_folders component folders. Each is named arch_microsoft-windows-<stem>_<fixed
  // token>_<Windows version>_none_<16 hex digits from rng.Next>. Its first file is a .manifest and
  // the rest are .dll, filler_files_per_folder in all.
  for (int i = 0; i < c.counts.filler_folders; ++i) {
    // %016llx prints at least 16 digits, and a 64-bit value needs at most 16, so 17 bytes
    // including the terminator fit in 20.
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(c.rng.Next()));
    std::string comp = std::string(arch) + "_microsoft-windows-" + FillerName(c.rng, "") + "_31bf3856ad364e35_" +
                       ver + "_none_" + hash;
    for (int k = 0; k < c.counts.filler_files_per_folder; ++k) {
      std::string name = FillerName(c.rng, k == 0 ? ".manifest" : ".dll");
      c.host->AddFile(store + "\\" + comp + "\\" + name, FillerText(name));
    }
  }
  // Root of the drive.
  if (c.plan.os.xp_family) {
    c.host->AddFile("boot.ini", "[boot loader]\r\ntimeout=30\r\n");
    c.host->SetAttributes("boot.ini", "HS");
    c.host->AddFile("AUTOEXEC.BAT", "");
    c.host->AddFile("CONFIG.SYS", "");
  } else {
    c.host->AddFile("bootmgr", "BOOTMGR");
    c.host->SetAttributes("bootmgr", "RHS");
  }
  c.host->AddFile("pagefile.sys", "");
  c.host->SetAttributes("pagefile.sys", "HS");
  c.host->AddFolder("Temp");
  // Program files of Windows itself.
  for (const std::string& pf : {mf.program_files, mf.program_files_x86}) {
    if (pf.empty()) continue;
    bool native = pf == mf.program_files;
    std::string ie = std::to_string(c.plan.os.ie_major) + ".0." + c.plan.os.build + ".16384";
    AddPe(c, pf + "\\Internet Explorer\\iexplore.exe", native && x64, ms, "Internet Explorer", ie, "Windows\xC2\xAE Internet Explorer");
    c.host->AddFile(pf + "\\Windows Media Player\\wmplayer.exe", FillerText("wmplayer.exe"));
    c.host->AddFile(pf + "\\Common Files\\System\\ado\\msado15.dll", FillerText("msado15.dll"));
    c.host->AddFile(pf + "\\Common Files\\Microsoft Shared\\VGX\\vgx.dll", FillerText("vgx.dll"));
    c.host->AddFile(pf + "\\Windows NT\\Accessories\\wordpad.exe", FillerText("wordpad.exe"));
  }
}

// Other vendors' programs with their files, keys, uninstall entries and
// shared values.
void VendorSoftware(Ctx& c, std::vector<const Vendor*>* installed) {
  const bool x64 = c.plan.os.x64;
  // Pointers into kVendors are shuffled, and n is the smaller of the pool size and vendor_subset.
  // Every later draw in this function therefore follows the shuffle.
  std::vector<const Vendor*> all;
  for (const Vendor& v : kVendors) all.push_back(&v);
  c.rng.Shuffle(&all);
  size_t n = std::min<size_t>(all.size(), static_cast<size_t>(c.counts.vendor_subset));
  for (size_t i = 0; i < n; ++i) {
    const Vendor& v = *all[i];
    // A 64-bit row on an x64 host goes to the native Program Files and SOFTWARE. A 32-bit row on
    // x64 goes to Program Files (x86) and SOFTWARE\Wow6432Node. On a 32-bit host both kinds use
    // the native pair.
    bool native = v.bits == 64 && x64;
    const std::string pf = x64 && !native ? c.mf.program_files_x86 : c.mf.program_files;
    const std::string dir = pf + "\\" + v.folder;
    const std::string sw = x64 && !native ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\" : "HKEY_LOCAL_MACHINE\\SOFTWARE\\";
    std::string vendor_key = v.publisher;
    // Each suffix is searched in turn, and its first occurrence is erased along with everything
    // after it. ", Inc." comes before " Inc.", so "Name, Inc." becomes "Name" and not "Name,".
    // "Name Corporation" becomes "Name".
    for (const char* cut : {" Systems Incorporated", " Corporation", ", Inc.", " Inc.", " GmbH", " S.A.", " Corp."}) {
      size_t at = vendor_key.find(cut);
      if (at != std::string::npos) vendor_key.erase(at);
    }
    // The main executable is a PE whose description is the product name. Filler extensions cycle
    // .dll, .dat, .xml by k % 3, and every index with k % 4 == 3 goes into a res subfolder. For
    // example k=7 gives a .dat in res.
    AddPe(c, dir + "\\" + v.exe, native, v.publisher, v.product, v.version, v.product);
    for (int k = 0; k < c.counts.vendor_files; ++k) {
      std::string name = FillerName(c.rng, k % 3 == 0 ? ".dll" : k % 3 == 1 ? ".dat" : ".xml");
      c.host->AddFile(dir + (k % 4 == 3 ? "\\res\\" : "\\") + name, FillerText(name));
    }
    c.host->AddFile(dir + "\\readme.txt", std::string(v.product) + "\r\n");
    RegKeyNode* prod = c.reg.Key(sw + vendor_key + "\\" + v.product);
    prod->Set("InstallPath", Sz(C(dir)));
    prod->Set("Version", Sz(v.version));
    // The GUID is derived from the product name. MSI products use it as their uninstall key name
    // and in MsiExec /X; other products use the product name as the key.
    std::string guid = NamedGuid(std::string("baseline:") + v.product);
    std::string uninstall_name = v.msi ? guid : v.product;
    RegKeyNode* un = c.reg.Key(sw + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + uninstall_name);
    un->Set("DisplayName", Sz(v.product));
    un->Set("DisplayVersion", Sz(v.version));
    un->Set("Publisher", Sz(v.publisher));
    un->Set("InstallLocation", Sz(C(dir) + "\\"));
    un->Set("DisplayIcon", Sz(C(dir) + "\\" + v.exe));
    // Installer registration is written under the native SOFTWARE path whatever the product's
    // bitness, while the uninstall key above follows the bitness view. The keys under Products,
    // Classes\Installer\Products and Classes\Installer\Features all use the packed GUID.
    if (v.msi) {
      un->Set("UninstallString", ExpandSz("MsiExec.exe /X" + guid));
      un->Set("WindowsInstaller", Dword(1));
      const std::string packed = PackGuid(guid);
      RegKeyNode* props = c.reg.Key(
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" +
          packed + "\\InstallProperties");
      char cache[16];
      // The package name is the random value masked to 28 bits, in hex without padding, so at most
      // 7 digits fit in cache[16]. For example 0x1a2b3c gives 1a2b3c.msi.
      std::snprintf(cache, sizeof cache, "%x", static_cast<unsigned>(c.rng.Next() & 0xFFFFFFF));
      const std::string package = c.mf.windows + "\\Installer\\" + cache + ".msi";
      // Package content is a fixed 8-byte header followed by the product name; the explicit length
      // makes the header exactly 8 bytes.
      c.host->AddFile(package, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + v.product);
      props->Set("LocalPackage", Sz(C(package)));
      props->Set("DisplayName", Sz(v.product));
      props->Set("DisplayVersion", Sz(v.version));
      props->Set("Publisher", Sz(v.publisher));
      props->Set("InstallLocation", Sz(C(dir) + "\\"));
      props->Set("UninstallString", ExpandSz("MsiExec.exe /X" + guid));
      RegKeyNode* cp = c.reg.Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\" + packed);
      cp->Set("ProductName", Sz(v.product));
      c.reg.Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Features\\" + packed)->Set("Complete", Sz(""));
    } else {
      un->Set("UninstallString", Sz(Quoted(C(dir) + "\\uninstall.exe")));
      c.host->AddFile(dir + "\\uninstall.exe", FillerText("uninstall.exe"));
    }
    // App Paths maps the executable name to its full path through the key's default value, within
    // the product's bitness view.
    c.reg.Key(sw + "Microsoft\\Windows\\CurrentVersion\\App Paths\\" + v.exe)->Set("", Sz(C(dir) + "\\" + v.exe));
    // Only rows with a run_name get a machine Run value: the quoted executable followed by "
    // /background".
    if (v.run_name) {
      c.reg.Key(sw + "Microsoft\\Windows\\CurrentVersion\\Run")->Set(v.run_name, Sz(Quoted(C(dir) + "\\" + v.exe) + " /background"));
    }
    // Each product adds a DLL in Common Files under its trimmed vendor name. SharedDlls, in the
    // same bitness view, gets a count for it from rng.Range(1, 4).
    const std::string shared = pf + "\\Common Files\\" + vendor_key + "\\" + vendor_key + "Shared.dll";
    c.host->AddFile(shared, FillerText("shared"));
    c.reg.Key(sw + "Microsoft\\Windows\\CurrentVersion\\SharedDlls")->Set(C(shared), Dword(static_cast<uint32_t>(c.rng.Range(1, 4))));
    // Rows are recorded in shuffled order; UserHives later uses the first one for a per-user Run
    // entry.
    installed->push_back(&v);
  }
}

// Fills SOFTWARE\Classes with type libraries, interfaces, CLSIDs with some ProgIDs, file
// extensions and their types, shell extension handlers and AppIDs. Counts come from the scale.
void ClassesBaseline(Ctx& c) {
  const bool x64 = c.plan.os.x64;
  const std::string classes = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
  std::vector<std::string> libids;
  // Each type library gets version 1.0 with a win32 entry. On an x64 host, every third one (i % 3
  // == 0) gets win64 instead.
  for (int i = 0; i < c.counts.typelibs; ++i) {
    std::string libid = RandomGuid(c.rng);
    libids.push_back(libid);
    std::string name = std::string(kWords1[c.rng.Below(std::size(kWords1))]) + " " + kNouns[c.rng.Below(std::size(kNouns))] + " Type Library";
    RegKeyNode* v = c.reg.Key(classes + "TypeLib\\" + libid + "\\1.0");
    v->Set("", Sz(name));
    std::string file = FillerName(c.rng, ".dll");
    v->Child("0")->Child(x64 && i % 3 == 0 ? "win64" : "win32")->Set("", Sz(C(c.mf.system32) + "\\" + file));
    v->Child("FLAGS")->Set("", Sz("0"));
    v->Child("HELPDIR")->Set("", Sz(C(c.mf.system32)));
  }
  // Links by index round the library list. For example, with 5 libraries interface 12 gets
  // libids[2]. It returns an empty string when there are no libraries, and the callers check for
  // that too.
  auto libid_of = [&](int i) { return libids.empty() ? std::string() : libids[static_cast<size_t>(i) % libids.size()]; };
  // On x64 hosts every fourth interface goes under Wow6432Node. Names end in the loop index, so
  // they never repeat. Even indices link to a type library.
  for (int i = 0; i < c.counts.interfaces; ++i) {
    bool wow = x64 && i % 4 == 0;
    std::string iid = RandomGuid(c.rng);
    RegKeyNode* k = c.reg.Key(classes + (wow ? "Wow6432Node\\Interface\\" : "Interface\\") + iid);
    k->Set("", Sz(std::string("I") + kNouns[c.rng.Below(std::size(kNouns))] + std::to_string(i)));
    k->Child("ProxyStubClsid32")->Set("", Sz("{00020424-0000-0000-C000-000000000046}"));
    if (i % 2 == 0 && !libids.empty()) {
      RegKeyNode* t = k->Child("TypeLib");
      t->Set("", Sz(libid_of(i)));
      t->Set("Version", Sz("1.0"));
    }
  }
  // On x64 hosts every third CLSID goes under Wow6432Node, and its server DLL path uses syswow64
  // instead of system32.
  for (int i = 0; i < c.counts.clsids; ++i) {
    bool wow = x64 && i % 3 == 0;
    std::string clsid = RandomGuid(c.rng);
    std::string noun = kNouns[c.rng.Below(std::size(kNouns))];
    std::string vendor = std::string(kWords1[c.rng.Below(std::size(kWords1))]) + kWords2[c.rng.Below(std::size(kWords2))];
    RegKeyNode* k = c.reg.Key(classes + (wow ? "Wow6432Node\\CLSID\\" : "CLSID\\") + clsid);
    k->Set("", Sz(vendor + " " + noun + " Class"));
    std::string sys = wow ? c.mf.syswow64 : c.mf.system32;
    RegKeyNode* inproc = k->Child("InprocServer32");
    // The server path strips the Windows folder and its separator from sys and puts %SystemRoot%
    // in front. This relies on system32 and syswow64 starting with mf.windows plus one character.
    // For example mf.windows "Windows" and sys "Windows\SysWOW64" give
    // %SystemRoot%\SysWOW64\<name>.dll. Every fifth CLSID uses the Both threading model.
    inproc->Set("", ExpandSz("%SystemRoot%\\" + sys.substr(c.mf.windows.size() + 1) + "\\" + FillerName(c.rng, ".dll")));
    inproc->Set("ThreadingModel", Sz(i % 5 == 0 ? "Both" : "Apartment"));
    // Only the first counts.progids CLSIDs get a ProgID of the form vendor.nounN.1. The ProgID key
    // points back to the CLSID.
    if (i < c.counts.progids) {
      std::string progid = vendor + "." + noun + std::to_string(i) + ".1";
      k->Child("ProgID")->Set("", Sz(progid));
      RegKeyNode* p = c.reg.Key(classes + progid);
      p->Set("", Sz(vendor + " " + noun + " Class"));
      p->Child("CLSID")->Set("", Sz(clsid));
    }
    // Every fourth CLSID names a type library, when any exist.
    if (i % 4 == 0 && !libids.empty()) k->Child("TypeLib")->Set("", Sz(libid_of(i)));
  }
  const char* const kExt[] = {".txt", ".htm", ".html", ".xml", ".log", ".ini", ".bmp", ".jpg", ".png", ".zip",
                              ".pdf", ".doc", ".xls", ".rtf", ".wav", ".mp3", ".avi", ".shtml", ".xht", ".xhtml"};
  // The first extensions, up to 20, come from kExt. Later ones are a dot, the first four letters
  // of a filler stem and the index; for example i=25 with stem "kerlo" gives ".kerl25". The type
  // name drops the dot and adds "file", so ".txt" gives txtfile.
  for (int i = 0; i < c.counts.extensions; ++i) {
    std::string ext(1, '.');
    if (i < static_cast<int>(std::size(kExt))) {
      ext = kExt[i];
    } else {
      ext += FillerName(c.rng, "").substr(0, 4);
      ext += std::to_string(i);
    }
    std::string type = ext.substr(1) + "file";
    RegKeyNode* e = c.reg.Key(classes + ext);
    e->Set("", Sz(type));
    // The first six extensions and the three XHTML-style ones get an OpenWithProgids entry: an
    // empty REG_NONE value named by the type.
    if (i < 6 || ext == ".shtml" || ext == ".xht" || ext == ".xhtml") e->Child("OpenWithProgids")->Set(type, RegValue::Binary({}, win::REG_NONE));
    RegKeyNode* t = c.reg.Key(classes + type);
    t->Set("", Sz(ext.substr(1) + " File"));
    // Every invented file type opens with Notepad.
    t->Child("shell")->Child("open")->Child("command")->Set("", ExpandSz("%SystemRoot%\\system32\\NOTEPAD.EXE %1"));
  }
  // These handler GUIDs match the Approved values SoftwareBaseline writes.
  c.reg.Key(classes + "*\\shellex\\ContextMenuHandlers\\Open With")->Set("", Sz("{09799AFB-AD67-11d1-ABCD-00C04FC30936}"));
  c.reg.Key(classes + "Directory\\shellex\\ContextMenuHandlers\\Sharing")->Set("", Sz("{f81e9010-6ea4-11ce-a7ff-00aa003ca9f6}"));
  // AppIDs number half the type library count, rounded down.
  for (int i = 0; i < c.counts.typelibs / 2; ++i) {
    RegKeyNode* a = c.reg.Key(classes + "AppID\\" + RandomGuid(c.rng));
    a->Set("", Sz(std::string(kNouns[c.rng.Below(std::size(kNouns))]) + " Application"));
  }
}

// Writes machine-wide Windows Installer component data, the Installer Folders list and Windows
// update entries in the native uninstall list.
void InstallerBaseline(Ctx& c) {
  const std::string ud = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\";
  // Components of the baseline programs: packed component -> packed product.
  for (int i = 0; i < c.counts.components; ++i) {
    // Each component key is a packed random GUID. It holds one value, named by another packed
    // random GUID, whose data is a system32 path.
    RegKeyNode* k = c.reg.Key(ud + "Components\\" + PackGuid(RandomGuid(c.rng)));
    std::string file = FillerName(c.rng, ".dll");
    k->Set(PackGuid(RandomGuid(c.rng)), Sz(C(c.mf.system32) + "\\" + file));
  }
  RegKeyNode* folders = c.reg.Key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders");
  // Folder paths end in a backslash and have empty data.
  folders->Set(C(c.mf.windows) + "\\Installer\\", Sz(""));
  folders->Set(C(c.mf.system32) + "\\", Sz(""));
  // Windows updates in the uninstall list.
  const std::string un = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  for (int i = 0; i < c.counts.uninstall_fillers; ++i) {
    // The KB number is 900000 plus rng.Below(2000000), so two fillers can draw the same number and
    // name the same key. The display text says Windows XP only for XP-family hosts.
    std::string kb = "KB" + std::to_string(900000 + c.rng.Below(2000000));
    RegKeyNode* k = c.reg.Key(un + kb);
    std::string os = c.plan.os.xp_family ? "Windows XP" : "Windows";
    k->Set("DisplayName", Sz("Security Update for " + os + " (" + kb + ")"));
    k->Set("Publisher", Sz("Microsoft Corporation"));
    k->Set("ParentKeyName", Sz("OperatingSystem"));
    k->Set("ReleaseType", Sz("Security Update"));
    k->Set("SystemComponent", Dword(1));
  }
}

// Builds ControlSet001: services, drivers, the remote registry service, event log sizes, the
// environment, the computer name and two device classes.
void ServicesBaseline(Ctx& c) {
  const std::string cs = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\";
  // Current and Default select control set 1, the ControlSet001 written below.
  RegKeyNode* select = c.reg.Key("HKEY_LOCAL_MACHINE\\SYSTEM\\Select");
  select->Set("Current", Dword(1));
  select->Set("Default", Dword(1));
  select->Set("Failed", Dword(0));
  select->Set("LastKnownGood", Dword(2));
  std::vector<std::string> names;
  const OsProfile& os = c.plan.os;
  // XP hosts use their own list. Later hosts use the base list plus the Windows 8 and Windows 10
  // lists when their conditions hold, so a name in more than one list is written twice to the same
  // key.
  if (os.xp_family) {
    for (const char* s : kXpServices) names.push_back(s);
  } else {
    for (const char* s : kVistaServices) names.push_back(s);
    if (os.current_version == "6.2" || os.current_version == "6.3") {
      for (const char* s : kWin8Services) names.push_back(s);
    }
    if (os.key == "10") {
      for (const char* s : kWin10Services) names.push_back(s);
    }
  }
  // This compares strings character by character, not as numbers: "6.1" is below "6.2", and "6.3"
  // is not.
  const bool legacy_enum = os.current_version < "6.2";
  for (const std::string& name : names) {
    RegKeyNode* k = c.reg.Key(cs + "Services\\" + name);
    // Only these five names run in their own process, from system32\<name>.exe. Both spellings of
    // the installer service are listed because the XP and later lists differ in case. All other
    // services share svchost -k netsvcs and get a ServiceDll.
    bool own = name == "TrustedInstaller" || name == "MSDTC" || name == "Spooler" || name == "msiserver" || name == "MSIServer";
    // The lookup is an exact, case-sensitive std::string comparison, which is why kAutoServices
    // carries both spellings of several names.
    bool autostart = std::find(std::begin(kAutoServices), std::end(kAutoServices), name) != std::end(kAutoServices);
    k->Set("Type", Dword(own ? win::SERVICE_WIN32_OWN_PROCESS : win::SERVICE_WIN32_SHARE_PROCESS));
    k->Set("Start", Dword(autostart ? win::SERVICE_AUTO_START : win::SERVICE_DEMAND_START));
    k->Set("ErrorControl", Dword(win::SERVICE_ERROR_NORMAL));
    std::string image = own ? "%SystemRoot%\\system32\\" + name + ".exe" : "%SystemRoot%\\system32\\svchost.exe -k netsvcs";
    k->Set("ImagePath", ExpandSz(image));
    k->Set("DisplayName", Sz(name));
    k->Set("ObjectName", Sz("LocalSystem"));
    if (!own) k->Child("Parameters")->Set("ServiceDll", ExpandSz("%SystemRoot%\\system32\\" + name + ".dll"));
    // Only hosts below version "6.2" get the LEGACY_<NAME>\0000 enumeration key, with the name
    // uppercased by UpcaseName.
    if (legacy_enum) {
      std::string upper = UpcaseName(name);
      RegKeyNode* e = c.reg.Key(cs + "Enum\\Root\\LEGACY_" + upper + "\\0000");
      e->Set("Service", Sz(name));
      e->Set("Legacy", Dword(1));
      e->Set("Class", Sz("LegacyDriver"));
    }
  }
  // Drivers are kernel drivers started by the system. Their ImagePath is relative and lowercase,
  // matching the files WindowsFiles added.
  for (const char* d : kDrivers) {
    RegKeyNode* k = c.reg.Key(cs + "Services\\" + d);
    k->Set("Type", Dword(win::SERVICE_KERNEL_DRIVER));
    k->Set("Start", Dword(win::SERVICE_SYSTEM_START));
    k->Set("ErrorControl", Dword(win::SERVICE_ERROR_NORMAL));
    std::string file = std::string(d) + ".sys";
    for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    k->Set("ImagePath", ExpandSz("system32\\drivers\\" + file));
    k->Set("DisplayName", Sz(d));
  }
  // The remote registry service; its start type and state are the host's.
  RegKeyNode* rr = c.reg.Key(cs + "Services\\RemoteRegistry");
  rr->Set("Type", Dword(win::SERVICE_WIN32_SHARE_PROCESS));
  // "disabled" maps to disabled and "stopped" to demand start. Any other value, including an empty
  // one, gives automatic start.
  uint32_t start = c.plan.remote_registry == "disabled" ? win::SERVICE_DISABLED
                   : c.plan.remote_registry == "stopped" ? win::SERVICE_DEMAND_START
                                                         : win::SERVICE_AUTO_START;
  rr->Set("Start", Dword(start));
  rr->Set("ErrorControl", Dword(win::SERVICE_ERROR_NORMAL));
  // The svchost group and the account differ between XP and later hosts.
  rr->Set("ImagePath", ExpandSz(os.xp_family ? "%SystemRoot%\\system32\\svchost.exe -k regsvc"
                                             : "%SystemRoot%\\system32\\svchost.exe -k localService"));
  rr->Set("DisplayName", Sz("Remote Registry"));
  rr->Set("ObjectName", Sz(os.xp_family ? "LocalSystem" : "NT AUTHORITY\\LocalService"));

  for (const char* log : {"Application", "System", "Security"}) {
    c.reg.Key(cs + "Services\\Eventlog\\" + log)->Set("MaxSize", Dword(20971520));
  }
  RegKeyNode* env = c.reg.Key(cs + "Control\\Session Manager\\Environment");
  env->Set("ComSpec", ExpandSz("%SystemRoot%\\system32\\cmd.exe"));
  env->Set("OS", Sz("Windows_NT"));
  env->Set("Path", ExpandSz("%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"));
  env->Set("PATHEXT", Sz(".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH"));
  env->Set("PROCESSOR_ARCHITECTURE", Sz(os.x64 ? "AMD64" : "x86"));
  env->Set("TEMP", ExpandSz("%SystemRoot%\\TEMP"));
  env->Set("TMP", ExpandSz("%SystemRoot%\\TEMP"));
  env->Set("windir", ExpandSz("%SystemRoot%"));
  c.reg.Key(cs + "Control\\Session Manager")->Set("BootExecute", RegValue::MultiString({"autocheck autochk *"}));
  // ComputerName and the Tcpip Hostname both take the plan's name. Domain is empty for WORKGROUP
  // and a fixed DNS name for any other plan domain.
  c.reg.Key(cs + "Control\\ComputerName\\ComputerName")->Set("ComputerName", Sz(c.plan.name));
  RegKeyNode* tcp = c.reg.Key(cs + "Services\\Tcpip\\Parameters");
  tcp->Set("Hostname", Sz(c.plan.name));
  tcp->Set("Domain", Sz(c.plan.domain == "WORKGROUP" ? "" : "corp.example.com"));
  // The display adapter's description and provider depend only on whether the host is x64. The
  // network adapter below is the same for every host.
  RegKeyNode* display = c.reg.Key(cs + "Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}");
  display->Set("", Sz("Display adapters"));
  display->Set("Class", Sz("Display"));
  RegKeyNode* adapter = display->Child("0000");
  adapter->Set("DriverDesc", Sz(os.x64 ? "VMware SVGA 3D" : "Standard VGA Graphics Adapter"));
  adapter->Set("ProviderName", Sz(os.x64 ? "VMware, Inc." : "Microsoft"));
  adapter->Set("DriverVersion", Sz("8.15.1.33"));
  adapter->Set("DriverDate", Sz("6-13-2017"));
  adapter->Set("InfPath", Sz("oem3.inf"));
  RegKeyNode* net = c.reg.Key(cs + "Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0001");
  net->Set("DriverDesc", Sz("Intel(R) PRO/1000 MT Network Connection"));
  net->Set("ProviderName", Sz("Intel"));
  net->Set("DriverVersion", Sz("8.4.1.0"));
  net->Set("DriverDate", Sz("3-21-2008"));
  net->Set("InfPath", Sz("nete1g32.inf"));
}

// Writes the OS identity, Winlogon, fonts, profile list, program folder paths, shell folders, UAC
// policy, IE version and assorted empty keys into SOFTWARE, including the Wow6432Node view on x64
// hosts.
void SoftwareBaseline(Ctx& c) {
  const OsProfile& os = c.plan.os;
  const auto& mf = c.mf;
  const std::string sw = "HKEY_LOCAL_MACHINE\\SOFTWARE\\";
  RegKeyNode* nt = c.reg.Key(sw + "Microsoft\\Windows NT\\CurrentVersion");
  nt->Set("ProductName", Sz(os.product_name));
  nt->Set("CurrentVersion", Sz(os.current_version));
  nt->Set("CurrentBuildNumber", Sz(os.build));
  nt->Set("CurrentBuild", Sz(os.build));
  // CSDVersion is written only when the OS profile has a service pack text.
  if (!os.csd.empty()) nt->Set("CSDVersion", Sz(os.csd));
  nt->Set("SystemRoot", Sz(C(mf.windows)));
  nt->Set("PathName", Sz(C(mf.windows)));
  nt->Set("CurrentType", Sz("Multiprocessor Free"));
  nt->Set("SoftwareType", Sz("System"));
  nt->Set("RegisteredOwner", Sz("IT Department"));
  nt->Set("RegisteredOrganization", Sz("Example Corp"));
  // InstallDate is a fixed base plus rng.Below(200000000), so it varies per host.
  nt->Set("InstallDate", Dword(static_cast<uint32_t>(1262304000 + c.rng.Below(200000000))));
  if (!os.xp_family) nt->Set("EditionID", Sz(os.server ? "ServerStandard" : "Professional"));
  // Only profiles keyed "10" get the major and minor numbers and the fixed release values.
  if (os.key == "10") {
    nt->Set("CurrentMajorVersionNumber", Dword(10));
    nt->Set("CurrentMinorVersionNumber", Dword(0));
    nt->Set("ReleaseId", Sz("2009"));
    nt->Set("DisplayVersion", Sz("22H2"));
    nt->Set("UBR", Dword(2965));
  }
  RegKeyNode* winlogon = nt->Child("Winlogon");
  winlogon->Set("Shell", Sz("explorer.exe"));
  winlogon->Set("Userinit", Sz(C(mf.system32) + "\\userinit.exe,"));
  // Winlogon's default account is the plan's first user. The value is left unset when the plan has
  // no users.
  if (!c.plan.users.empty()) {
    winlogon->Set("DefaultUserName", Sz(c.plan.users.front().name));
    winlogon->Set("DefaultDomainName", Sz(c.plan.users.front().domain));
  }
  // These values name the font files WindowsFiles created in Windows\Fonts.
  RegKeyNode* fonts = nt->Child("Fonts");
  fonts->Set("Arial (TrueType)", Sz("arial.ttf"));
  fonts->Set("Arial Bold (TrueType)", Sz("arialbd.ttf"));
  fonts->Set("Courier New (TrueType)", Sz("cour.ttf"));
  fonts->Set("Tahoma (TrueType)", Sz("tahoma.ttf"));
  fonts->Set("Times New Roman (TrueType)", Sz("times.ttf"));
  fonts->Set("Verdana (TrueType)", Sz("verdana.ttf"));
  nt->Child("Font Drivers")->Set("Adobe Type Manager", Sz("atmfd.dll"));

  // Profiles: services first, then the users, newest last-use time wins.
  const std::string drive_profiles = "%SystemDrive%\\" + mf.profiles;
  RegKeyNode* plist = nt->Child("ProfileList");
  // ProfilesDirectory is the plan's profiles folder behind %SystemDrive%. XP keeps its All Users
  // and Default User names as plain names, while later versions use full expandable paths.
  plist->Set("ProfilesDirectory", ExpandSz(drive_profiles));
  if (os.xp_family) {
    plist->Set("AllUsersProfile", Sz("All Users"));
    plist->Set("DefaultUserProfile", Sz("Default User"));
  } else {
    plist->Set("Default", ExpandSz(drive_profiles + "\\Default"));
    plist->Set("Public", ExpandSz(drive_profiles + "\\Public"));
    plist->Set("ProgramData", ExpandSz("%SystemDrive%\\ProgramData"));
  }
  // Gives a service SID a profile path with zero Flags and State.
  auto service_profile = [&](const char* sid, const std::string& path) {
    RegKeyNode* k = plist->Child(sid);
    k->Set("ProfileImagePath", ExpandSz(path));
    k->Set("Flags", Dword(0));
    k->Set("State", Dword(0));
  };
  // XP keeps service profiles under Documents and Settings; later versions keep them under
  // Windows\ServiceProfiles.
  if (os.xp_family) {
    service_profile("S-1-5-18", "%systemroot%\\system32\\config\\systemprofile");
    service_profile("S-1-5-19", "%SystemDrive%\\Documents and Settings\\LocalService");
    service_profile("S-1-5-20", "%SystemDrive%\\Documents and Settings\\NetworkService");
  } else {
    service_profile("S-1-5-18", "%systemroot%\\system32\\config\\systemprofile");
    service_profile("S-1-5-19", "C:\\Windows\\ServiceProfiles\\LocalService");
    service_profile("S-1-5-20", "C:\\Windows\\ServiceProfiles\\NetworkService");
  }
  // Each user's key takes its last write time from the plan's last_use. RefCount is 1 only for a
  // logged-on user.
  for (const PlanUser& u : c.plan.users) {
    RegKeyNode* k = plist->Child(u.sid);
    k->last_write = u.last_use;
    k->Set("ProfileImagePath", ExpandSz("%SystemDrive%\\" + u.profile));
    k->Set("Flags", Dword(0));
    k->Set("State", Dword(0));
    k->Set("RefCount", Dword(u.logged_on ? 1 : 0));
  }

  RegKeyNode* cv = c.reg.Key(sw + "Microsoft\\Windows\\CurrentVersion");
  cv->Set("ProgramFilesDir", Sz(C(mf.program_files)));
  cv->Set("CommonFilesDir", Sz(C(mf.program_files) + "\\Common Files"));
  // The (x86) folder values exist only on x64 hosts. There, the 32-bit view's CurrentVersion also
  // points ProgramFilesDir at the x86 folder.
  if (os.x64) {
    cv->Set("ProgramFilesDir (x86)", Sz(C(mf.program_files_x86)));
    cv->Set("CommonFilesDir (x86)", Sz(C(mf.program_files_x86) + "\\Common Files"));
  }
  cv->Set("ProgramFilesPath", ExpandSz("%ProgramFiles%"));
  cv->Set("DevicePath", ExpandSz("%SystemRoot%\\inf"));
  cv->Set("MediaPathUnexpanded", ExpandSz("%SystemRoot%\\Media"));
  if (os.x64) {
    RegKeyNode* wcv = c.reg.Key(sw + "Wow6432Node\\Microsoft\\Windows\\CurrentVersion");
    wcv->Set("ProgramFilesDir", Sz(C(mf.program_files_x86)));
    wcv->Set("CommonFilesDir", Sz(C(mf.program_files_x86) + "\\Common Files"));
    c.reg.Key(sw + "Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion")->Set("SystemRoot", Sz(C(mf.windows)));
  }
  // Shell Folders hold absolute C: paths; Common Favorites is written only on XP.
  RegKeyNode* shell = cv->Child("Explorer")->Child("Shell Folders");
  shell->Set("Common AppData", Sz(C(mf.common_appdata)));
  shell->Set("Common Desktop", Sz(C(mf.common_desktop)));
  shell->Set("Common Documents", Sz(C(mf.common_documents)));
  shell->Set("Common Programs", Sz(C(mf.common_programs)));
  shell->Set("Common Start Menu", Sz(C(mf.common_startmenu)));
  shell->Set("Common Startup", Sz(C(mf.common_startup)));
  shell->Set("Common Templates", Sz(C(mf.common_templates)));
  shell->Set("Common Administrative Tools", Sz(C(mf.common_admin_tools)));
  if (os.xp_family) shell->Set("Common Favorites", Sz(C(mf.common_favorites)));
  RegKeyNode* ushell = cv->Child("Explorer")->Child("User Shell Folders");
  // User Shell Folders use variables. XP bases every folder on %ALLUSERSPROFILE%; later versions
  // use %ProgramData% for data and programs and %PUBLIC% for the desktop and documents.
  const std::string all = os.xp_family ? "%ALLUSERSPROFILE%" : "%ProgramData%";
  const std::string pub = os.xp_family ? "%ALLUSERSPROFILE%" : "%PUBLIC%";
  ushell->Set("Common AppData", ExpandSz(os.xp_family ? all + "\\Application Data" : all));
  ushell->Set("Common Desktop", ExpandSz(pub + "\\Desktop"));
  ushell->Set("Common Documents", ExpandSz(pub + "\\Documents"));
  ushell->Set("Common Programs", ExpandSz(os.xp_family ? all + "\\Start Menu\\Programs" : all + "\\Microsoft\\Windows\\Start Menu\\Programs"));
  ushell->Set("Common Startup", ExpandSz(os.xp_family ? all + "\\Start Menu\\Programs\\Startup" : all + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"));
  // Calling Child makes these keys exist even though they get no values here.
  cv->Child("Run");
  cv->Child("RunOnce");
  // Counts for the two shared files WindowsFiles created.
  cv->Child("SharedDlls")->Set(C(mf.system32) + "\\msvcp60.dll", Dword(3));
  cv->Child("SharedDlls")->Set(C(mf.program_files) + "\\Common Files\\System\\ado\\msado15.dll", Dword(2));
  // These GUIDs match the context menu handlers ClassesBaseline registers.
  RegKeyNode* approved = cv->Child("Shell Extensions")->Child("Approved");
  approved->Set("{09799AFB-AD67-11d1-ABCD-00C04FC30936}", Sz("Open With"));
  approved->Set("{f81e9010-6ea4-11ce-a7ff-00aa003ca9f6}", Sz("Shell extensions for sharing"));
  // UAC policy, a preview handler and the last logged-on user, taken from the plan's first user,
  // exist only outside the XP family.
  if (!os.xp_family) {
    RegKeyNode* sys = cv->Child("Policies")->Child("System");
    sys->Set("EnableLUA", Dword(1));
    sys->Set("ConsentPromptBehaviorAdmin", Dword(5));
    sys->Set("PromptOnSecureDesktop", Dword(1));
    cv->Child("PreviewHandlers")->Set("{8895b1c6-b41f-4c1c-a562-0d564250836f}", Sz("Microsoft Office Word previewer"));
    if (!c.plan.users.empty()) {
      const PlanUser& u = c.plan.users.front();
      cv->Child("Authentication")->Child("LogonUI")->Set("LastLoggedOnSAMUser", Sz(u.domain + "\\" + u.name));
      cv->Child("Authentication")->Child("LogonUI")->Set("LastLoggedOnUser", Sz(u.domain + "\\" + u.name));
    }
  }
  // These Wow6432Node keys are created empty so that programs writing into the 32-bit view find
  // them.
  if (os.x64) {
    // The 32-bit view has its own copies of the keys programs write into.
    const std::string wow = sw + "Wow6432Node\\";
    for (const char* k : {"Run", "RunOnce", "Uninstall", "SharedDlls", "App Paths", "Shell Extensions\\Approved",
                          "PreviewHandlers", "Explorer\\Shell Folders"}) {
      c.reg.Key(wow + "Microsoft\\Windows\\CurrentVersion\\" + k);
    }
    c.reg.Key(wow + "Microsoft\\Windows NT\\CurrentVersion\\Fonts");
    c.reg.Key(wow + "ODBC\\ODBCINST.INI\\ODBC Drivers");
    c.reg.Key(wow + "ODBC\\ODBC.INI\\ODBC Data Sources");
  }
  if (!os.xp_family) c.reg.Key(sw + "Microsoft\\Windows\\CurrentVersion\\PreviewHandlers");
  RegKeyNode* ie = c.reg.Key(sw + "Microsoft\\Internet Explorer");
  // Version uses ie_major below 10 and 9 otherwise. From 10 on, svcVersion carries the real major.
  // For example ie_major 11 with build 7601 gives Version 9.0.7601.16384 and svcVersion
  // 11.0.9600.18860.
  ie->Set("Version", Sz(std::to_string(os.ie_major < 10 ? os.ie_major : 9) + ".0." + os.build + ".16384"));
  if (os.ie_major >= 10) ie->Set("svcVersion", Sz(std::to_string(os.ie_major) + ".0.9600.18860"));
  c.reg.Key(sw + "Microsoft\\Windows\\HTML Help");
  c.reg.Key(sw + "Microsoft\\ESENT\\Process");
  c.reg.Key(sw + "Microsoft\\Windows\\CurrentVersion\\DIFx");
  // The SQL Server ODBC driver is listed in both ODBCINST.INI keys.
  RegKeyNode* odbc = c.reg.Key(sw + "ODBC\\ODBCINST.INI\\SQL Server");
  odbc->Set("Driver", Sz(C(mf.system32) + "\\SQLSRV32.dll"));
  odbc->Set("Setup", Sz(C(mf.system32) + "\\sqlsrv32.dll"));
  odbc->Set("APILevel", Sz("2"));
  c.reg.Key(sw + "ODBC\\ODBCINST.INI\\ODBC Drivers")->Set("SQL Server", Sz("Installed"));
  c.reg.Key(sw + "ODBC\\ODBC.INI\\ODBC Data Sources");
  c.reg.Key(sw + "Policies\\Microsoft\\Windows\\WindowsUpdate\\AU")->Set("NoAutoUpdate", Dword(0));
  c.reg.Key(sw + "Clients\\StartMenuInternet\\IEXPLORE.EXE")->Set("", Sz("Internet Explorer"));
  c.reg.Key(sw + "Microsoft\\Active Setup\\Installed Components");
}

// Creates the common and per-user profile folders, desktop.ini files, sample documents, Start menu
// shortcuts and per-vendor AppData settings.
void ProfileFolders(Ctx& c, const std::vector<const Vendor*>& vendors) {
  const auto& mf = c.mf;
  const OsProfile& os = c.plan.os;
  // Common folders plus the Default profile's Desktop; Common Favorites is created here on every
  // OS family.
  for (const std::string& f : {mf.common_desktop, mf.common_documents, mf.common_startup, mf.common_admin_tools,
                               mf.common_templates, mf.common_favorites, mf.default_user + "\\Desktop"}) {
    c.host->AddFolder(f);
  }
  // The Default profile is hidden, and on later versions the ProgramData folder is hidden too.
  c.host->SetAttributes(mf.default_user, "H");
  if (!os.xp_family) c.host->SetAttributes("ProgramData", "H");
  c.host->AddFile(mf.common_desktop + "\\desktop.ini", "[.ShellClassInfo]\r\n");
  c.host->SetAttributes(mf.common_desktop + "\\desktop.ini", "HS");
  // Each installed product gets a Start menu folder holding a shortcut, both named by the product.
  for (const Vendor* v : vendors) {
    std::string name = std::string(v->product);
    c.host->AddFile(mf.common_programs + "\\" + name + "\\" + name + ".lnk", "L");
  }
  for (const PlanUser& u : c.plan.users) {
    // UserFoldersOf derives each user's shell folders from the plan and the profile path.
    UserFolders uf = UserFoldersOf(c.plan, u.profile);
    for (const std::string& f : {uf.desktop, uf.personal, uf.pictures, uf.favorites, uf.startup, uf.quicklaunch,
                                 uf.temp, uf.cookies, uf.history, uf.internet_cache, uf.nethood, uf.printhood,
                                 uf.templates, uf.sendto, uf.recent, uf.admin_tools, uf.localappdata}) {
      c.host->AddFolder(f);
    }
    // Later versions add the extra profile folders and hide AppData; XP hides Local Settings
    // instead.
    if (!os.xp_family) {
      for (const char* f : {"Downloads", "Music", "Videos", "Contacts", "Links", "Saved Games", "Searches",
                            "AppData\\LocalLow"}) {
        c.host->AddFolder(u.profile + "\\" + f);
      }
      c.host->SetAttributes(u.profile + "\\AppData", "H");
    } else {
      c.host->SetAttributes(u.profile + "\\Local Settings", "H");
    }
    c.host->AddFile(uf.desktop + "\\desktop.ini", "[.ShellClassInfo]\r\n");
    c.host->SetAttributes(uf.desktop + "\\desktop.ini", "HS");
    c.host->AddFile(uf.personal + "\\Quarterly report.doc", "report");
    c.host->AddFile(uf.personal + "\\notes.txt", "notes of " + u.name + "\r\n");
    c.host->AddFile(uf.favorites + "\\MSN.url", "[InternetShortcut]\r\nURL=http://www.msn.com/\r\n");
    // The temp file name is ~DF followed by rng.Range(1000, 9999) and .tmp.
    c.host->AddFile(uf.temp + "\\~DF" + std::to_string(c.rng.Range(1000, 9999)) + ".tmp", "");
    // Only installed rows with an appdata path get a settings.xml in each user's AppData.
    for (const Vendor* v : vendors) {
      if (v->appdata) c.host->AddFile(uf.appdata + "\\" + v->appdata + "\\settings.xml", "<settings/>\r\n");
    }
    // Marks the profile's hive file hidden.
    c.host->SetAttributes(u.profile + "\\NTUSER.DAT", "H");
  }
}

// Fills each user's hive with shell folders, environment, desktop and IE settings and per-vendor
// keys, then writes the .DEFAULT keys into the machine tree.
void UserHives(Ctx& c, const std::vector<const Vendor*>& vendors) {
  const OsProfile& os = c.plan.os;
  for (const PlanUser& u : c.plan.users) {
    UserFolders uf = UserFoldersOf(c.plan, u.profile);
    // Returns the hive for this SID and profile by reference; every key below goes into its own
    // tree, not the machine tree.
    UserHive& hive = c.host->User(u.sid, u.profile);
    RegTree& t = hive.tree;
    const std::string cu = "HKEY_CURRENT_USER\\";
    RegKeyNode* sf = t.Key(cu + "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    RegKeyNode* usf = t.Key(cu + "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
    // Value names paired with pointers into uf, which stays alive for the whole loop body.
    const std::pair<const char*, const std::string*> kFolders[] = {
        {"AppData", &uf.appdata},         {"Cookies", &uf.cookies},       {"Desktop", &uf.desktop},
        {"Favorites", &uf.favorites},     {"NetHood", &uf.nethood},       {"Personal", &uf.personal},
        {"PrintHood", &uf.printhood},     {"Recent", &uf.recent},         {"SendTo", &uf.sendto},
        {"Start Menu", &uf.startmenu},    {"Templates", &uf.templates},   {"Programs", &uf.programs},
        {"Startup", &uf.startup},         {"Local AppData", &uf.localappdata}, {"Cache", &uf.internet_cache},
        {"History", &uf.history},         {"My Pictures", &uf.pictures},  {"Administrative Tools", &uf.admin_tools}};
    // Shell Folders gets the absolute path. User Shell Folders replaces the profile prefix with
    // %USERPROFILE%, which assumes every folder starts with u.profile. For example profile
    // Users\ann and AppData Users\ann\AppData\Roaming give %USERPROFILE%\AppData\Roaming.
    for (const auto& [name, path] : kFolders) {
      sf->Set(name, Sz(C(*path)));
      usf->Set(name, ExpandSz("%USERPROFILE%" + path->substr(u.profile.size())));
    }
    sf->Set("Fonts", Sz(C(c.mf.windows) + "\\Fonts"));
    RegKeyNode* env = t.Key(cu + "Environment");
    // TEMP and TMP use the same %USERPROFILE%-relative temp folder.
    env->Set("TEMP", ExpandSz("%USERPROFILE%" + uf.temp.substr(u.profile.size())));
    env->Set("TMP", ExpandSz("%USERPROFILE%" + uf.temp.substr(u.profile.size())));
    t.Key(cu + "Control Panel\\Desktop")->Set("Wallpaper", Sz(""));
    t.Key(cu + "Control Panel\\International")->Set("sShortDate", Sz("M/d/yyyy"));
    t.Key(cu + "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    t.Key(cu + "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    t.Key(cu + "Software\\Microsoft\\Internet Explorer\\Main")->Set("Start Page", Sz("http://intranet.example.com/"));
    t.Key(cu + "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings")->Set("ProxyEnable", Dword(0));
    t.Key(cu + "Software\\Classes");
    t.Key(cu + "Software\\Policies");
    if (!os.xp_family) t.Key(cu + "Software\\Microsoft\\Windows\\CurrentVersion\\ApplicationAssociationToasts");
    t.Key(cu + "Software\\Microsoft\\Windows\\Roaming\\OpenWith");
    for (const Vendor* v : vendors) {
      // This vendor name is cut at the first comma or period, unlike the suffix list in
      // VendorSoftware. "Name, Inc." gives "Name", "Name Inc." gives "Name Inc", and "Name
      // Corporation" stays whole.
      std::string vk = v->publisher;
      size_t cut = vk.find_first_of(",.");
      if (cut != std::string::npos) vk.erase(cut);
      // LastUsed comes from rng.Below(100000), one draw per user and product.
      t.Key(cu + "Software\\" + vk + "\\" + v->product)->Set("LastUsed", Dword(static_cast<uint32_t>(c.rng.Below(100000))));
    }
    // Only the first installed product, in shuffled order, is checked. When it has an AppData
    // folder, each user gets a Run value pointing to an updater.exe there; when it has none, no
    // user gets this value.
    if (!vendors.empty() && vendors.front()->appdata) {
      t.Key(cu + "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
          ->Set(std::string(vendors.front()->product), Sz(Quoted(C(uf.appdata) + "\\" + vendors.front()->appdata + "\\updater.exe")));
    }
  }
  // The .DEFAULT branch lives in the machine tree. Its AppData path follows the OS family's layout
  // under the system profile.
  RegKeyNode* def = c.reg.Key("HKEY_USERS\\.DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  def->Set("AppData", Sz(C(c.mf.system32) + "\\config\\systemprofile\\" + (os.xp_family ? "Application Data" : "AppData\\Roaming")));
  c.reg.Key("HKEY_USERS\\.DEFAULT\\Control Panel\\Desktop")->Set("ScreenSaveActive", Sz("1"));
}

}  // namespace

// Fills a host with the baseline. Files come first, then vendor programs, then the machine
// registry, then profiles and user hives. The vendor list must be filled before ProfileFolders and
// UserHives read it. Because all steps share rng, changing this order changes every generated
// name.
void BuildBaseline(const HostPlan& plan, LabScale scale, Prng& rng, HostModel* host) {
  const MachineFolders mf = MachineFoldersOf(plan);
  const ScaleCounts counts = CountsOf(scale);
  // Ctx keeps references to the local mf and counts, so it is valid only during this call; reg is
  // the host's machine tree.
  Ctx c{plan, mf, counts, rng, host, host->machine()};
  WindowsFiles(c);
  std::vector<const Vendor*> vendors;
  VendorSoftware(c, &vendors);
  SoftwareBaseline(c);
  ClassesBaseline(c);
  InstallerBaseline(c);
  ServicesBaseline(c);
  ProfileFolders(c, vendors);
  UserHives(c, vendors);
}

}  // namespace quorvane::platform::labgen
