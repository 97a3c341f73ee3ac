/*
 * Builds lookup tables from fixed lists of Windows services, drivers, programs, files, folders,
 * registry keys and registry values. It uses them to decide whether a share-relative folder, a
 * file, a key, a value or a service falls under a protection floor. Each query returns a reason
 * string, or an empty view when nothing protects the item. Folders() and Keys() each build their
 * tables once, on first use, and every query reads only those tables plus the FloorFolders that
 * MakeFloorFolders builds for one host. Paths and keys are compared as given against the lowercase
 * table entries, so a path spelled with capitals does not match. Service and program names are
 * passed through FoldCase first.
 */
#include "protection/safety_floor.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "protection/canonical_form.h"
#include "support/text.h"

namespace quorvane::protection {

namespace {

using Set = std::unordered_set<std::string>;

// --- Data -------------------------------------------------------------------

// Windows services by family. Names are compared without regard to case.
constexpr std::string_view kXpServices[] = {
    "Alerter", "ALG", "AppMgmt", "AudioSrv", "BITS", "Browser", "CiSvc", "ClipSrv", "COMSysApp",
    "CryptSvc", "DcomLaunch", "Dfs", "Dhcp", "dmadmin", "dmserver", "DNS", "Dnscache", "ERSvc",
    "Eventlog", "EventSystem", "FastUserSwitchingCompatibility", "helpsvc", "HidServ", "HTTPFilter",
    "IAS", "IISADMIN", "ImapiService", "IsmServ", "kdc", "lanmanserver", "lanmanworkstation",
    "LmHosts", "Messenger", "mnmsrvc", "MSDTC", "MSIServer", "NetDDE", "NetDDEdsdm", "Netlogon",
    "Netman", "Nla", "NtFrs", "NtLmSsp", "NtmsSvc", "PlugPlay", "PolicyAgent", "ProtectedStorage",
    "RasAuto", "RasMan", "RDSessMgr", "RemoteAccess", "RemoteRegistry", "RpcLocator", "RpcSs",
    "RSoPProv", "RSVP", "sacsvr", "SamSs", "SCardSvr", "Schedule", "seclogon", "SENS",
    "SharedAccess", "ShellHWDetection", "Spooler", "srservice", "SSDPSRV", "stisvc", "SwPrv",
    "SysmonLog", "TapiSrv", "TermService", "TermServLicensing", "Themes", "TlntSvr", "TrkSvr",
    "TrkWks", "upnphost", "UPS", "VSS", "W32Time", "W3SVC", "WebClient", "WinHttpAutoProxySvc",
    "WINS", "winmgmt", "WmdmPmSN", "Wmi", "WmiApSrv", "wscsvc", "wuauserv", "WZCSVC", "xmlprov",
};
// Keys() and WindowsServices() mark every name here for Vista through 10. A name also on the XP
// list therefore ends up with the XP bit as well, because the masks are ORed together.
constexpr std::string_view kVista7Services[] = {
    "AeLookupSvc", "ALG", "AppIDSvc", "Appinfo", "AppMgmt", "aspnet_state", "AudioEndpointBuilder",
    "Audiosrv", "AxInstSV", "BDESVC", "BFE", "BITS", "Browser", "bthserv", "CertPropSvc",
    "clr_optimization_v2.0.50727_32", "clr_optimization_v2.0.50727_64",
    "clr_optimization_v4.0.30319_32", "clr_optimization_v4.0.30319_64", "COMSysApp", "CryptSvc",
    "CscService", "DcomLaunch", "defragsvc", "Dhcp", "Dnscache", "dot3svc", "DPS", "EapHost", "EFS",
    "ehRecvr", "ehSched", "eventlog", "EventSystem", "Fax", "fdPHost", "FDResPub", "FontCache",
    "FontCache3.0.0.0", "gpsvc", "hidserv", "hkmsvc", "HomeGroupListener", "HomeGroupProvider",
    "idsvc", "IISADMIN", "IKEEXT", "IPBusEnum", "iphlpsvc", "KeyIso", "KtmRm", "LanmanServer",
    "LanmanWorkstation", "lltdsvc", "lmhosts", "Mcx2Svc", "MMCSS", "MpsSvc", "MSDTC", "MSiSCSI",
    "msiserver", "MSMQ", "napagent", "NetMsmqActivator", "NetPipeActivator", "Netlogon", "Netman",
    "netprofm", "NetTcpActivator", "NetTcpPortSharing", "NlaSvc", "nsi", "p2pimsvc", "p2psvc",
    "PcaSvc", "PeerDistSvc", "PerfHost", "pla", "PlugPlay", "PNRPAutoReg", "PNRPsvc",
    "PolicyAgent", "Power", "ProfSvc", "ProtectedStorage", "QWAVE", "RasAuto", "RasMan",
    "RemoteAccess", "RemoteRegistry", "RpcEptMapper", "RpcLocator", "RpcSs", "SamSs", "SCardSvr",
    "Schedule", "SCPolicySvc", "SDRSVC", "seclogon", "SENS", "SensrSvc", "SessionEnv",
    "SharedAccess", "ShellHWDetection", "SLsvc", "SNMPTRAP", "Spooler", "sppsvc", "sppuinotify",
    "SSDPSRV", "SstpSvc", "stisvc", "StorSvc", "swprv", "SysMain", "TabletInputService", "TapiSrv",
    "TBS", "TermService", "Themes", "THREADORDER", "TrkWks", "TrustedInstaller", "UI0Detect",
    "UmRdpService", "upnphost", "UxSms", "VaultSvc", "vds", "VSS", "W32Time", "W3SVC", "WAS",
    "wbengine", "WbioSrvc", "wcncsvc", "WcsPlugInService", "WdiServiceHost", "WdiSystemHost",
    "WebClient", "Wecsvc", "wercplsupport", "WerSvc", "WinDefend", "WinHttpAutoProxySvc",
    "Winmgmt", "WinRM", "Wlansvc", "wmiApSrv", "WMPNetworkSvc", "WPCSvc", "WPDBusEnum", "wscsvc",
    "WSearch", "wuauserv", "wudfsvc", "WwanSvc",
};
// These names are marked for 8 and 10 only. A name that also appears on an earlier list keeps that
// list's bits too.
constexpr std::string_view kWin8Services[] = {
    "AllUserInstallAgent", "AppReadiness", "AppXSvc", "BrokerInfrastructure",
    "DeviceAssociationService", "DeviceInstall", "DsmSvc", "DsSvc", "embeddedmode", "fhsvc",
    "lfsvc", "LSM", "NcaSvc", "NcbService", "NcdAutoSetup", "PrintNotify", "ScDeviceEnum",
    "smphost", "svsvc", "SystemEventsBroker", "TieringEngineService", "TimeBroker",
    "TimeBrokerSvc", "vmicheartbeat", "vmickvpexchange", "vmicrdv", "vmicshutdown",
    "vmictimesync", "vmicvss", "Wcmsvc", "WdNisSvc", "WEPHOSTSVC", "WFDSConSvc", "WiaRpc",
    "wlidsvc", "wlpasvc", "workfolderssvc", "WSService",
};
// These names are marked for 10 only.
constexpr std::string_view kWin10Services[] = {
    "AJRouter", "AppVClient", "AssignedAccessManagerSvc", "autotimesvc", "BcastDVRUserService",
    "BluetoothUserService", "BTAGService", "BthAvctpSvc", "BthHFSrv", "camsvc", "CaptureService",
    "cbdhsvc", "CDPSvc", "CDPUserSvc", "ClipSVC", "cloudidsvc", "ConsentUxUserSvc",
    "CoreMessagingRegistrar", "CredentialEnrollmentManagerUserSvc", "DcpSvc",
    "DeviceAssociationBrokerSvc", "DevicePickerUserSvc", "DevicesFlowUserSvc", "DevQueryBroker",
    "diagnosticshub.standardcollector.service", "diagsvc", "DiagTrack", "DispBrokerDesktopSvc",
    "DisplayEnhancementService", "DmEnrollmentSvc", "dmwappushservice", "DoSvc", "DusmSvc",
    "EntAppSvc", "FrameServer", "GraphicsPerfSvc", "HvHost", "icssvc", "InstallService",
    "LicenseManager", "LxpSvc", "MapsBroker", "MessagingService", "MixedRealityOpenXRSvc",
    "NaturalAuthentication", "NetSetupSvc", "NgcCtnrSvc", "NgcSvc", "OneSyncSvc", "PhoneSvc",
    "PimIndexMaintenanceSvc", "PrintWorkflowUserSvc", "PushToInstall", "RetailDemo", "RmSvc",
    "SecurityHealthService", "SEMgrSvc", "Sense", "SensorDataService", "SensorService",
    "SgrmBroker", "SharedRealitySvc", "shpamsvc", "SmsRouter", "spectrum", "StateRepository",
    "TextInputManagementService", "TokenBroker", "TroubleshootingSvc", "tzautoupdate",
    "UdkUserSvc", "UevAgentService", "UnistoreSvc", "UserDataSvc", "UserManager", "UsoSvc",
    "VacSvc", "WaaSMedicSvc", "WalletService", "WarpJITSvc", "webthreatdefsvc", "wisvc",
    "WManSvc", "WpcMonSvc", "WpnService", "WpnUserService", "XblAuthManager", "XblGameSave",
    "XboxGipSvc", "XboxNetApiSvc",
};
// Drivers of every family.
constexpr std::string_view kDrivers[] = {
    "ACPI", "AcpiPmi", "AFD", "agp440", "ahcache", "atapi", "bam", "Beep", "bindflt", "bowser",
    "cdfs", "cdrom", "CimFS", "CLFS", "CNG", "crcdisk", "CSC", "dam", "Dfsc", "Disk", "dmio",
    "dmload", "Fastfat", "FileCrypt", "FileInfo", "FltMgr", "Fs_Rec", "GpuEnergyDrv", "HDAudBus",
    "HidUsb", "HTTP", "hvservice", "i8042prt", "intelide", "intelppm", "isapnp", "kbdclass",
    "kbdhid", "KSecDD", "KSecPkg", "lltdio", "luafv", "mountmgr", "mouclass", "mouhid", "MpsDrv",
    "mrxsmb", "mrxsmb10", "mrxsmb20", "Msfs", "msisadrv", "MsRPC", "mssecflt", "mssmbios", "Mup",
    "NDIS", "NdisTapi", "Ndisuio", "NdisWan", "NDProxy", "Ndu", "NetAdapterCx", "NetBIOS",
    "NetBT", "Npfs", "nsiproxy", "Ntfs", "Null", "Parport", "partmgr", "PCI", "pciide", "pcw",
    "PEAUTH", "PptpMiniport", "Psched", "RasAcd", "RasAgileVpn", "Rasl2tp", "RasPppoe",
    "RasSstp", "Rdbss", "rdpbus", "RDPCDD", "RDPENCDD", "RDPREFMP", "rdpdr", "RDPWD", "rdyboost",
    "rspndr", "secdrv", "Serenum", "Serial", "sermouse", "sfloppy", "spldr", "srv", "srv2",
    "srvnet", "storahci", "stornvme", "storqosflt", "swenum", "Tcpip", "Tcpip6", "tcpipreg",
    "tdx", "TermDD", "tunnel", "uagp35", "udfs", "umbus", "UmPass", "usbccgp", "usbehci",
    "usbhub", "USBHUB3", "usbohci", "usbprint", "USBSTOR", "usbuhci", "usbxhci", "vdrvroot", "vga",
    "VgaSave", "vmbus", "volmgr", "volmgrx", "volsnap", "Wanarp", "wcifs", "WdBoot", "WdFilter",
    "WdNisDrv", "WfpLwf", "WFPLWFS", "WIMMount", "Wof", "ws2ifsl", "WudfPf", "WUDFRd",
};

// Programs that host many services.
constexpr std::string_view kSharedHosts[] = {
    "svchost.exe", "dllhost.exe", "rundll32.exe", "lsass.exe",     "services.exe",
    "taskhost.exe", "taskhostw.exe", "taskhostex.exe", "wmiprvse.exe",
};
// Windows' own programs and libraries that a service or a boot may run.
constexpr std::string_view kWindowsPrograms[] = {
    "alg.exe", "cmd.exe", "conhost.exe", "csrss.exe", "cscript.exe", "dwm.exe", "explorer.exe",
    "hal.dll", "kernel32.dll", "kernelbase.dll", "locator.exe", "logonui.exe", "lsm.exe",
    "msdtc.exe", "msiexec.exe", "msi.dll", "ntdll.dll", "ntoskrnl.exe", "ntkrnlpa.exe",
    "powershell.exe", "regsvr32.exe", "searchindexer.exe", "smss.exe", "snmptrap.exe",
    "spoolsv.exe", "sppsvc.exe", "trustedinstaller.exe", "ui0detect.exe", "userinit.exe",
    "vssvc.exe", "wbengine.exe", "wininit.exe", "winload.exe", "winload.efi", "winlogon.exe",
    "winresume.exe", "wscript.exe", "advapi32.dll", "user32.dll", "gdi32.dll", "shell32.dll",
    "ole32.dll", "rpcrt4.dll", "msvcrt.dll", "ci.dll", "bootvid.dll", "kdcom.dll",
};
// Files at the root of the system drive.
constexpr std::string_view kRootFiles[] = {
    "bootmgr", "bootnxt", "ntldr", "ntdetect.com", "boot.ini", "pagefile.sys", "hiberfil.sys",
    "swapfile.sys",
};
// Hive files below the system folder's config folder, and of profiles.
constexpr std::string_view kHiveFiles[] = {"system", "software", "sam", "security", "default",
                                           "components", "drivers", "bbi", "elam", "userdiff"};

// Names of the folders of Windows' own tree: a folder below the Windows
// folder whose every name is one of these is a system folder.
constexpr std::string_view kSystemFolderNames[] = {
    "addins", "apppatch", "appcompat", "assembly", "boot", "catroot", "catroot2", "codeintegrity",
    "config", "csc", "cursors", "debug", "diagnostics", "dllcache", "downloaded program files",
    "driver cache", "drivers", "driverstore", "en-us", "etc", "filerepository", "fonts",
    "framework", "framework64", "globalization", "grouppolicy", "help", "i386", "ime", "inf",
    "installer", "logfiles", "logs", "media", "microsoft.net", "migration", "offline web pages",
    "panther", "policydefinitions", "prefetch", "provisioning", "registration", "repair",
    "resources", "schemas", "security", "servicing", "setup", "shellnew", "softwaredistribution",
    "speech", "spool", "printers", "spp", "sru", "sysnative", "system", "system32", "syswow64",
    "systemresources", "tasks", "temp", "twain_32", "v1.0", "wbem", "wdi", "web", "windowspowershell",
    "winsxs", "oobe", "sysprep", "msagent", "mui", "ras", "restore", "com", "dism",
};

// Folders below the share root that Windows and every program share.
constexpr std::string_view kSharedFolders[] = {
    "windows", "winnt", "program files", "program files (x86)",
    "program files\\common files", "program files (x86)\\common files",
    "program files\\common files\\microsoft shared",
    "program files (x86)\\common files\\microsoft shared",
    "program files\\common files\\system", "program files (x86)\\common files\\system",
    "program files\\common files\\services", "program files (x86)\\common files\\services",
    "program files\\internet explorer", "program files (x86)\\internet explorer",
    "program files\\windows nt", "program files (x86)\\windows nt",
    "program files\\windows defender", "program files (x86)\\windows defender",
    "program files\\windowsapps", "program files\\windows mail", "program files (x86)\\windows mail",
    "program files\\windows media player", "program files (x86)\\windows media player",
    "program files\\windows sidebar", "program files (x86)\\windows sidebar",
    "program files\\windows photo viewer", "program files (x86)\\windows photo viewer",
    "program files\\microsoft.net", "program files (x86)\\microsoft.net",
    "program files\\reference assemblies", "program files (x86)\\reference assemblies",
    "program files\\msbuild", "program files (x86)\\msbuild",
    "program files\\installshield installation information",
    "program files (x86)\\installshield installation information",
    "programdata", "programdata\\microsoft", "programdata\\microsoft\\windows",
    "programdata\\microsoft\\windows\\start menu\\programs\\startup",
    "programdata\\microsoft\\windows\\start menu\\programs\\administrative tools",
    "programdata\\microsoft\\crypto", "programdata\\microsoft\\windows defender",
    "programdata\\package cache", "programdata\\application data", "programdata\\desktop",
    "programdata\\documents", "programdata\\start menu", "programdata\\templates",
    "users", "documents and settings", "system volume information", "recovery", "boot", "efi",
    "$recycle.bin", "recycler", "$windows.~bt", "$windows.~ws", "perflogs", "config.msi",
    "msocache",
};
// Folders of every profile, relative to the profile's root.
constexpr std::string_view kProfileFolders[] = {
    "appdata\\roaming\\microsoft\\windows\\start menu\\programs\\startup",
    "appdata\\roaming\\microsoft\\windows\\start menu\\programs\\administrative tools",
    "appdata\\roaming\\microsoft\\windows\\sendto", "appdata\\roaming\\microsoft\\windows\\recent",
    "appdata\\roaming\\microsoft\\windows\\templates",
    "appdata\\roaming\\microsoft\\windows\\cookies",
    "appdata\\roaming\\microsoft\\windows\\network shortcuts",
    "appdata\\roaming\\microsoft\\windows\\printer shortcuts",
    "appdata\\roaming\\microsoft\\internet explorer\\quick launch",
    "appdata\\roaming\\microsoft\\crypto", "appdata\\roaming\\microsoft\\protect",
    "appdata\\roaming\\microsoft\\systemcertificates", "appdata\\roaming\\microsoft\\addins",
    "appdata\\roaming\\microsoft\\templates", "appdata\\local\\microsoft\\windows\\history",
    "appdata\\local\\microsoft\\windows\\temporary internet files",
    "appdata\\local\\microsoft\\windows\\inetcache", "appdata\\local\\temp",
    "appdata\\local\\programs\\common", "appdata\\local\\packages", "appdata\\locallow",
    "application data\\microsoft\\internet explorer\\quick launch",
    "local settings\\application data\\microsoft", "local settings\\temp",
    "local settings\\temporary internet files", "local settings\\history",
    "start menu\\programs\\startup", "start menu\\programs\\administrative tools",
    "my documents\\my pictures", "my documents\\my music", "my documents\\my videos",
    "desktop", "documents", "downloads", "favorites", "links", "music", "pictures", "videos",
    "saved games", "contacts", "searches", "onedrive", "3d objects", "cookies", "nethood",
    "printhood", "recent", "sendto", "templates",
};

// Keys, relative to the hive. A "key" entry protects the key and its
// ancestors; a "tree" entry also everything below it; a "values" entry is
// a key whose values other programs share.
enum class KeyKind : uint8_t { kKey, kTree, kValues, kSpecial };
// Pairs a hive-relative key with how far its protection reaches. Keys() turns each entry into an
// exact lookup, the ancestors of its parent and, for wide kinds, a subtree prefix.
struct KeyEntry {
  // Lowercase, backslash-separated and without a leading separator. It is stored as a table key
  // and matched byte for byte against the neutral key that KeyFloorReason builds.
  std::string_view key;
  // Chooses both the reach and, through ReasonOf, the reason returned. Only kTree and kSpecial
  // entries also cover the keys below them.
  KeyKind kind;
};
// Order matters only for repeats, because Keys() assigns exact[key] for each entry and a key
// listed twice keeps its last kind. An entry of kind kKey does not cover its children. For
// example, "software\\microsoft\\windows\\currentversion\\run\\x" matches no rule here.
constexpr KeyEntry kKeys[] = {
    // The user hive and the machine's software hive share this layout.
    {"software\\microsoft", KeyKind::kKey},
    {"software\\classes", KeyKind::kKey},
    {"software\\policies\\microsoft", KeyKind::kKey},
    {"software\\clients", KeyKind::kKey},
    {"software\\registeredapplications", KeyKind::kValues},
    {"software\\odbc\\odbc.ini\\odbc data sources", KeyKind::kValues},
    {"software\\odbc\\odbcinst.ini\\odbc drivers", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\uninstall", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\explorer\\browser helper objects", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\explorer\\shellexecutehooks", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\explorer\\shelliconoverlayidentifiers", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\explorer\\fileexts", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\explorer\\shell folders", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\explorer\\user shell folders", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\installer\\userdata", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\installer\\folders", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\policies\\explorer\\run", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\policies\\system", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\shell extensions\\approved", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\shell extensions\\blocked", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\shellserviceobjectdelayload", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\run", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\runonce", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\runonceex", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\runservices", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\runservicesonce", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\shareddlls", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\app paths", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\previewhandlers", KeyKind::kValues},
    {"software\\microsoft\\windows\\currentversion\\controls folder", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\setup", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\authentication", KeyKind::kKey},
    {"software\\microsoft\\windows\\currentversion\\component based servicing", KeyKind::kTree},
    {"software\\microsoft\\windows\\currentversion\\sidebyside", KeyKind::kTree},
    {"software\\microsoft\\windows\\html help", KeyKind::kValues},
    {"software\\microsoft\\windows\\shellnoroam\\muicache", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\profilelist", KeyKind::kTree},
    {"software\\microsoft\\windows nt\\currentversion\\winlogon\\notify", KeyKind::kKey},
    {"software\\microsoft\\windows nt\\currentversion\\winlogon", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\image file execution options", KeyKind::kKey},
    {"software\\microsoft\\windows nt\\currentversion\\fonts", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\font drivers", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\fontsubstitutes", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\windows", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\drivers32", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\aedebug", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\appcompatflags", KeyKind::kKey},
    {"software\\microsoft\\windows nt\\currentversion\\printerports", KeyKind::kValues},
    {"software\\microsoft\\windows nt\\currentversion\\systemrestore", KeyKind::kTree},
    {"software\\microsoft\\windows nt\\currentversion\\networklist", KeyKind::kTree},
    {"software\\microsoft\\windows nt\\currentversion\\networkcards", KeyKind::kTree},
    {"software\\microsoft\\windows nt\\currentversion\\spp", KeyKind::kTree},
    {"software\\microsoft\\internet explorer\\extensions", KeyKind::kKey},
    {"software\\microsoft\\internet explorer\\toolbar", KeyKind::kValues},
    {"software\\microsoft\\active setup\\installed components", KeyKind::kKey},
    {"software\\microsoft\\cryptography", KeyKind::kKey},
    {"software\\microsoft\\.netframework", KeyKind::kKey},
    {"software\\microsoft\\ole", KeyKind::kValues},
    {"software\\microsoft\\com3", KeyKind::kKey},
    {"software\\microsoft\\rpc", KeyKind::kKey},
    {"software\\microsoft\\shared tools", KeyKind::kKey},
    {"software\\microsoft\\security center", KeyKind::kKey},
    {"software\\microsoft\\windows defender", KeyKind::kTree},
    {"software\\microsoft\\systemcertificates", KeyKind::kTree},
    {"software\\microsoft\\fusion", KeyKind::kTree},
    // Special keys: shared by the browsers' plug-ins.
    {"software\\mozillaplugins", KeyKind::kSpecial},
    {"software\\macromedia", KeyKind::kSpecial},
    {"software\\netscape", KeyKind::kSpecial},
    // Class roots and classes every program shares.
    {"software\\classes\\clsid", KeyKind::kKey},
    {"software\\classes\\interface", KeyKind::kKey},
    {"software\\classes\\typelib", KeyKind::kKey},
    {"software\\classes\\appid", KeyKind::kKey},
    {"software\\classes\\*\\shellex\\contextmenuhandlers", KeyKind::kKey},
    {"software\\classes\\*\\shellex\\propertysheethandlers", KeyKind::kKey},
    {"software\\classes\\*\\shell", KeyKind::kKey},
    {"software\\classes\\allfilesystemobjects\\shellex\\contextmenuhandlers", KeyKind::kKey},
    {"software\\classes\\directory\\shellex\\contextmenuhandlers", KeyKind::kKey},
    {"software\\classes\\directory\\shellex\\dragdrophandlers", KeyKind::kKey},
    {"software\\classes\\directory\\shellex\\copyhookhandlers", KeyKind::kKey},
    {"software\\classes\\directory\\background\\shellex\\contextmenuhandlers", KeyKind::kKey},
    {"software\\classes\\directory\\shell", KeyKind::kKey},
    {"software\\classes\\drive\\shellex\\contextmenuhandlers", KeyKind::kKey},
    {"software\\classes\\drive\\shell", KeyKind::kKey},
    {"software\\classes\\folder\\shellex\\contextmenuhandlers", KeyKind::kKey},
    {"software\\classes\\folder\\shell", KeyKind::kKey},
    {"software\\classes\\exefile", KeyKind::kTree},
    {"software\\classes\\dllfile", KeyKind::kKey},
    {"software\\classes\\lnkfile", KeyKind::kTree},
    {"software\\classes\\batfile", KeyKind::kTree},
    {"software\\classes\\cmdfile", KeyKind::kTree},
    {"software\\classes\\comfile", KeyKind::kTree},
    {"software\\classes\\regfile", KeyKind::kTree},
    {"software\\classes\\txtfile", KeyKind::kKey},
    {"software\\classes\\htmlfile", KeyKind::kKey},
    {"software\\classes\\inifile", KeyKind::kKey},
    {"software\\classes\\inffile", KeyKind::kKey},
    {"software\\classes\\http", KeyKind::kKey},
    {"software\\classes\\https", KeyKind::kKey},
    {"software\\classes\\ftp", KeyKind::kKey},
    {"software\\classes\\mailto", KeyKind::kKey},
    {"software\\classes\\file", KeyKind::kKey},
    {"software\\classes\\installer\\products", KeyKind::kKey},
    {"software\\classes\\installer\\features", KeyKind::kKey},
    {"software\\classes\\installer\\components", KeyKind::kKey},
    {"software\\classes\\installer\\upgradecodes", KeyKind::kKey},
    {"software\\classes\\installer\\patches", KeyKind::kKey},
    {"software\\classes\\installer\\assemblies", KeyKind::kKey},
    {"software\\classes\\mime\\database\\content type", KeyKind::kKey},
    {"software\\classes\\protocols\\handler", KeyKind::kKey},
    {"software\\classes\\protocols\\filter", KeyKind::kKey},
    {"software\\classes\\local settings", KeyKind::kKey},
    {"software\\classes\\systemfileassociations", KeyKind::kKey},
    {"software\\classes\\applications", KeyKind::kKey},
    {"software\\classes\\component categories", KeyKind::kKey},
    {"software\\classes\\record", KeyKind::kKey},
    {"software\\classes\\unknown", KeyKind::kKey},
    {"software\\classes\\msi.package", KeyKind::kTree},
    // The machine's system hive.
    {"system\\currentcontrolset\\services", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\root\\net", KeyKind::kTree},
    {"system\\currentcontrolset\\enum\\pci", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\usb", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\acpi", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\hid", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\storage", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\scsi", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\ide", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\display", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\sw", KeyKind::kKey},
    {"system\\currentcontrolset\\enum\\swd", KeyKind::kKey},
    {"system\\currentcontrolset\\hardware profiles", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\session manager", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\class", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\lsa", KeyKind::kValues},
    {"system\\currentcontrolset\\control\\print\\monitors", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\print\\providers", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\print\\environments", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\safeboot\\minimal", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\safeboot\\network", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\terminal server", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\computername", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\nls", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\timezoneinformation", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\windows", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\filesystem", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\hivelist", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\productoptions", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\crashcontrol", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\grouporderlist", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\servicegrouporder", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\servicecurrent", KeyKind::kTree},
    {"system\\currentcontrolset\\control\\keyboard layout", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\keyboard layouts", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\deviceclasses", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\securityproviders", KeyKind::kValues},
    {"system\\currentcontrolset\\control\\networkprovider\\order", KeyKind::kValues},
    {"system\\currentcontrolset\\control\\network", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\wmi", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\video", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\criticaldevicedatabase", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\pnp", KeyKind::kKey},
    {"system\\currentcontrolset\\control\\winlogon", KeyKind::kKey},
    {"system\\select", KeyKind::kTree},
    {"system\\setup", KeyKind::kTree},
    {"system\\mounteddevices", KeyKind::kTree},
    {"system\\driverdatabase", KeyKind::kTree},
    {"system\\wpa", KeyKind::kTree},
    {"system\\lastknowngoodrecovery", KeyKind::kTree},
    {"sam", KeyKind::kTree},
    {"security", KeyKind::kTree},
    {"hardware", KeyKind::kTree},
    {"bcd00000000", KeyKind::kTree},
    // The user hive's own keys.
    {"control panel\\desktop", KeyKind::kTree},
    {"control panel\\international", KeyKind::kTree},
    {"control panel\\mouse", KeyKind::kTree},
    {"control panel\\keyboard", KeyKind::kTree},
    {"control panel\\colors", KeyKind::kTree},
    {"control panel\\cursors", KeyKind::kKey},
    {"keyboard layout", KeyKind::kTree},
    {"appevents\\schemes\\apps", KeyKind::kKey},
    {"environment", KeyKind::kValues},
    {"printers", KeyKind::kKey},
    {"network", KeyKind::kKey},
    {"console", KeyKind::kKey},
};
// Extensions whose class keys Windows and many programs share.
constexpr std::string_view kSharedExtensions[] = {
    ".exe", ".dll", ".sys", ".lnk", ".bat", ".cmd", ".com", ".txt", ".htm", ".html", ".xml",
    ".zip", ".reg", ".ini", ".inf", ".msi", ".msp", ".vbs", ".js", ".ps1", ".cab", ".jpg",
    ".jpeg", ".png", ".gif", ".bmp", ".ico", ".tif", ".tiff", ".pdf", ".doc", ".docx", ".xls",
    ".xlsx", ".ppt", ".pptx", ".rtf", ".mp3", ".mp4", ".wav", ".wma", ".wmv", ".avi", ".url",
    ".scr", ".cpl", ".ocx", ".hta", ".wsf", ".msc", ".log", ".csv", ".ttf", ".otf", ".fon",
    ".chm", ".hlp", ".eml", ".mht", ".cer", ".crt", ".theme", ".library-ms", ".search-ms",
};
// Values Windows cannot do without, by key.
struct ValueEntry {
  // Same hive-relative lowercase form as kKeys. Keys() joins it to the value name with a newline
  // to make one set entry.
  std::string_view key;
  // Lowercase, because ValueFloorReason folds the queried value name before the lookup.
  std::string_view value;
};
// Only these exact key and value pairs match. A value with the same name under a subkey, or under
// another key, is not covered.
constexpr ValueEntry kValues[] = {
    {"software\\microsoft\\windows nt\\currentversion\\winlogon", "shell"},
    {"software\\microsoft\\windows nt\\currentversion\\winlogon", "userinit"},
    {"software\\microsoft\\windows nt\\currentversion\\winlogon", "system"},
    {"software\\microsoft\\windows nt\\currentversion\\winlogon", "vmapplet"},
    {"system\\currentcontrolset\\control\\session manager", "bootexecute"},
    {"system\\currentcontrolset\\control\\session manager", "setupexecute"},
    {"system\\currentcontrolset\\control\\session manager", "execute"},
    {"system\\currentcontrolset\\control\\session manager", "objectdirectories"},
    {"system\\currentcontrolset\\control\\session manager", "pendingfilerenameoperations"},
    {"system\\currentcontrolset\\control\\session manager\\environment", "path"},
    {"system\\currentcontrolset\\control\\session manager\\environment", "pathext"},
    {"system\\currentcontrolset\\control\\session manager\\environment", "comspec"},
    {"system\\currentcontrolset\\control\\session manager\\environment", "windir"},
    {"system\\currentcontrolset\\control\\session manager\\environment", "temp"},
    {"system\\currentcontrolset\\control\\session manager\\environment", "tmp"},
    {"system\\currentcontrolset\\control\\session manager\\environment", "psmodulepath"},
    {"system\\currentcontrolset\\control\\lsa", "authentication packages"},
    {"system\\currentcontrolset\\control\\lsa", "notification packages"},
    {"system\\currentcontrolset\\control\\lsa", "security packages"},
    {"system\\currentcontrolset\\control\\securityproviders", "securityproviders"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "netsvcs"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "localservice"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "networkservice"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "localsystemnetworkrestricted"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "localservicenetworkrestricted"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "localservicenonetwork"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "dcomlaunch"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "rpcss"},
    {"software\\microsoft\\windows nt\\currentversion\\svchost", "regsvc"},
    {"environment", "temp"},
    {"environment", "tmp"},
};

// --- Lookup tables, built once ----------------------------------------------

void AddWithAncestors(Set& set, std::string_view entry) {
  // Copied so that resize can cut the text in place on each step.
  std::string text(entry);
  // Inserts the entry and then each prefix ending before a backslash. For example, "program
  // files\\common files\\system" adds itself, then "program files\\common files", then "program
  // files". An empty entry adds nothing.
  while (!text.empty()) {
    set.insert(text);
    size_t slash = text.rfind('\\');
    // A name with no backslash is top-level, so it was the last thing to insert.
    if (slash == std::string::npos) break;
    text.resize(slash);
  }
}

// Returns the names after FoldCase, so later lookups of folded names match however the lists spell
// them.
Set FoldedSet(std::span<const std::string_view> names) {
  Set set;
  for (std::string_view n : names) set.insert(FoldCase(n));
  return set;
}

// Folder and file tables shared by FolderFloorReason, FileFloorReason, AllSystemNames and
// IsWindowsProgramName.
struct FolderTables {
  Set shared;           // shared folders and their ancestors
  Set profile;          // profile folders and their ancestors (relative to a profile)
  Set system_names;     // names of Windows' own folders
  Set core_files;       // Windows' own programs and libraries, by name
  // File names that count only when they sit directly at the share root.
  Set root_files;
  // File names that count only inside a config folder below a Windows folder whose every folder
  // name is a system name.
  Set hive_files;
};

const FolderTables& Folders() {
  // A function-local static: C++ builds it exactly once, even when several threads make the first
  // call together. Every later call returns the same tables.
  static const FolderTables t = [] {
    FolderTables t;
    // The shared and profile lists go in without folding, which relies on them being written in
    // lowercase. Adding ancestors makes a folder that merely contains a listed folder match too,
    // such as "program files\\common files".
    for (std::string_view f : kSharedFolders) AddWithAncestors(t.shared, f);
    for (std::string_view f : kProfileFolders) AddWithAncestors(t.profile, f);
    t.system_names = FoldedSet(kSystemFolderNames);
    t.core_files = FoldedSet(kWindowsPrograms);
    // The shared hosts also count as Windows programs, so IsWindowsProgramName accepts them
    // without the service-name rule.
    for (std::string_view f : kSharedHosts) t.core_files.insert(FoldCase(f));
    t.root_files = FoldedSet(kRootFiles);
    t.hive_files = FoldedSet(kHiveFiles);
    return t;
  }();
  return t;
}

// Registry and service tables that KeyFloorReason, ValueFloorReason and the service functions
// share.
struct KeyTables {
  std::unordered_map<std::string, KeyKind> exact;  // an entry itself
  Set ancestors;                                   // strict ancestors of entries
  std::unordered_map<std::string, KeyKind> trees;  // entries that cover their subtree
  // Maps a folded service or driver name to the OR of the family bits of every list that contains
  // it.
  std::unordered_map<std::string, uint8_t> services;
  // Folded extensions, each including its leading dot. They are matched against the last name of a
  // key under a classes key.
  Set extensions;
  Set values;  // key + "\n" + value
};

const KeyTables& Keys() {
  static const KeyTables t = [] {
    KeyTables t;
    for (const KeyEntry& e : kKeys) {
      // A copy, so it can be used as a map key and its parent can be sliced out.
      std::string key(e.key);
      t.exact[key] = e.kind;
      // kSpecial entries are treated as trees, so the keys below them are covered as well.
      // ReasonOf still gives them their own reason.
      if (e.kind == KeyKind::kTree || e.kind == KeyKind::kSpecial) t.trees[key] = e.kind;
      // Ancestors start at the parent, so the entry itself goes only into exact. For example,
      // "system\\currentcontrolset\\services" adds "system\\currentcontrolset" and "system".
      size_t slash = key.rfind('\\');
      if (slash != std::string::npos) AddWithAncestors(t.ancestors, std::string_view(key).substr(0, slash));
    }
    auto add = [&](std::span<const std::string_view> names, uint8_t families) {
      // operator[] starts an unseen name at zero, and |= collects bits across lists. For example,
      // "ALG" is on both the XP and Vista7 lists and gets both masks.
      for (std::string_view n : names) t.services[FoldCase(n)] |= families;
    };
    // This call order and these masks repeat those in WindowsServices(). The two must change
    // together, or WindowsServiceFamilies and the listed families would disagree.
    add(kXpServices, kFamilyXp);
    add(kVista7Services, kFamilyVista | kFamily7 | kFamily8 | kFamily10);
    add(kWin8Services, kFamily8 | kFamily10);
    add(kWin10Services, kFamily10);
    // Drivers are listed once for every family.
    add(kDrivers, kFamilyAll);
    t.extensions = FoldedSet(kSharedExtensions);
    // The newline cannot occur in either part as listed, so each joined string stands for exactly
    // one key and value pair.
    for (const ValueEntry& v : kValues) t.values.insert(std::string(v.key) + "\n" + std::string(v.value));
    return t;
  }();
  return t;
}

// Splits on backslashes only and skips empty pieces. So "a\\\\b\\" gives {"a","b"}, and an empty
// path gives no names. The views point into path, so the caller must keep path alive while using
// them.
std::vector<std::string_view> Names(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Skipping empty pieces makes doubled, leading or trailing separators harmless here.
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Returns the text after the last backslash or forward slash, or the whole text when neither
// appears.
std::string_view FileName(std::string_view program) {
  size_t slash = program.find_last_of("\\/");
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// kKey and kTree entries share the Windows-key reason. Value-sharing keys and special keys get
// their own reasons.
std::string_view ReasonOf(KeyKind kind) {
  switch (kind) {
    case KeyKind::kValues: return kSharedValueKeyReason;
    case KeyKind::kSpecial: return kSpecialKeyReason;
    default: return kWindowsKeyReason;
  }
}

// The names of `path` below the Windows folder `windows`, or false when
// the path is not strictly below it.
bool BelowWindows(std::string_view path, const FloorFolders& host, std::vector<std::string_view>* rest) {
  // Tries each Windows folder in the order MakeFloorFolders stored them, and the first match
  // decides rest.
  for (const std::string& w : host.windows) {
    // The length test leaves out the Windows folder itself. The substr then skips w and the
    // separator after it, so "windows\\system32\\drivers" gives rest {"system32","drivers"}.
    if (path.size() > w.size() && IsAtOrBelow(path, w)) {
      *rest = Names(path.substr(w.size() + 1));
      return true;
    }
  }
  return false;
}

// An empty span yields true. So a file directly in a Windows folder passes this test and
// FileFloorReason goes on to check its name. Names are compared as given against the folded set.
bool AllSystemNames(std::span<const std::string_view> names) {
  const Set& system = Folders().system_names;
  return std::all_of(names.begin(), names.end(),
                     [&](std::string_view n) { return system.count(std::string(n)) > 0; });
}

}  // namespace

FloorFolders MakeFloorFolders(std::span<const std::string> record_folders,
                              std::string_view windows_folder) {
  // Holds the folders that FolderFloorReason and FileFloorReason read for one host. Build it once
  // per host and pass it to each query.
  FloorFolders out;
  for (const std::string& f : record_folders) {
    // Each record folder is stored in canonical path form. Results that come out empty are
    // dropped, and duplicates are kept.
    std::string c = CanonicalForm(f, NameKind::kPath);
    if (!c.empty()) out.known.push_back(std::move(c));
  }
  // Both names are always candidates, whatever folder the host reports.
  out.windows = {"windows", "winnt"};
  std::string w = CanonicalForm(windows_folder, NameKind::kPath);
  // The reported folder is added as a third candidate only when it is non-empty and differs from
  // both defaults.
  if (!w.empty() && w != "windows" && w != "winnt") out.windows.push_back(std::move(w));
  return out;
}

// The checks run in a fixed order and the first match gives the reason. An empty view means the
// folder has no floor.
std::string_view FolderFloorReason(std::string_view relative, const FloorFolders& host) {
  // An empty relative path is the share root itself.
  if (relative.empty()) return kShareRootReason;
  const FolderTables& t = Folders();
  const std::string path(relative);
  for (const std::string& w : host.windows) {
    // The arguments are in the opposite order from BelowWindows, where the deeper path comes
    // first. So this matches the Windows folder and every folder that contains it, such as "os"
    // when a Windows folder is "os\\windows".
    if (IsAtOrBelow(w, path)) return kWindowsFolderReason;
  }
  // This is an exact match, but the set also holds ancestors, so "program files\\common files"
  // matches while "program files\\vendor" does not.
  if (t.shared.count(path)) return kSharedFolderReason;
  for (const std::string& k : host.known) {
    // As with the Windows folders, this covers each known folder and its containing folders, but
    // not the folders below it.
    if (IsAtOrBelow(k, path)) return kKnownFolderReason;
  }
  std::vector<std::string_view> names = Names(path);
  if (names.size() >= 2 && (names[0] == "users" || names[0] == "documents and settings")) {
    // The profile root itself, for example "users\\x".
    if (names.size() == 2) return kProfileFolderReason;
    // The offset skips the first two names and their two separators. So
    // "users\\x\\appdata\\local\\temp" looks up "appdata\\local\\temp", and "users\\x\\appdata"
    // matches through the ancestors stored for the profile entries.
    if (t.profile.count(std::string(path.substr(names[0].size() + names[1].size() + 2)))) {
      return kProfileFolderReason;
    }
  }
  std::vector<std::string_view> rest;
  // Only folders strictly below a Windows folder are checked here. The whole winsxs subtree is
  // covered; otherwise every name must be a system name. "windows\\system32\\drivers\\etc"
  // matches, while "windows\\system32\\vendor" does not.
  if (BelowWindows(path, host, &rest) && !rest.empty() &&
      (rest[0] == "winsxs" || AllSystemNames(rest))) {
    return kWindowsFolderReason;
  }
  // Returns an empty view, the sign that no floor applies.
  return {};
}

std::string_view FileFloorReason(std::string_view relative, const FloorFolders& host) {
  if (relative.empty()) return kShareRootReason;
  const FolderTables& t = Folders();
  // The names are views into relative, and the last one is the file name.
  std::vector<std::string_view> names = Names(relative);
  const std::string name(names.back());
  // A file directly at the share root counts only when it is one of the listed root files.
  if (names.size() == 1) return t.root_files.count(name) ? kWindowsFileReason : std::string_view{};
  // A profile hive file counts at any depth below users or documents and settings, because only
  // the first name is checked.
  if ((names[0] == "users" || names[0] == "documents and settings") &&
      (name == "ntuser.dat" || name == "usrclass.dat")) {
    return kWindowsFileReason;
  }
  std::vector<std::string_view> rest;
  // A file outside every Windows folder has no floor beyond the cases above.
  if (!BelowWindows(relative, host, &rest)) return {};
  // rest ends with the file name, so this span holds just the folders between the Windows folder
  // and the file.
  std::span<const std::string_view> folders(rest.data(), rest.size() - 1);
  // Every file anywhere under winsxs is covered.
  if (!folders.empty() && folders[0] == "winsxs") return kWindowsFileReason;
  // Every folder must be a system folder name. With no folders at all, a file directly in the
  // Windows folder passes.
  if (!AllSystemNames(folders)) return {};
  // For example, "windows\\system32\\tcpip.sys" matches: system32 is a system name, and tcpip is a
  // listed driver.
  if (IsWindowsProgramName(name)) return kWindowsFileReason;
  // For example, "windows\\system32\\config\\sam" gives folders {"system32","config"}. The last
  // folder is config and sam is a hive name, so the file matches.
  if (!folders.empty() && folders.back() == "config" && t.hive_files.count(name)) {
    return kWindowsFileReason;
  }
  return {};
}

std::string_view KeyFloorReason(std::string_view key) {
  const KeyTables& t = Keys();
  // The names below are views into neutral, which stays alive for the whole function.
  const std::string neutral = ViewNeutralKey(key);
  std::vector<std::string_view> names = Names(neutral);
  // A key with zero or one name is a hive root. This check comes before the exact lookup, so
  // one-name entries such as "sam" get this reason rather than ReasonOf.
  if (names.size() <= 1) return kHiveRootReason;
  // A listed key takes the reason of its own kind. The exact lookup runs before the ancestor test,
  // because "software\\classes" is in both tables.
  if (auto it = t.exact.find(neutral); it != t.exact.end()) return ReasonOf(it->second);
  // A strict ancestor of any entry, such as "software\\odbc" or "system\\currentcontrolset".
  if (t.ancestors.count(neutral)) return kWindowsKeyReason;
  // Trees: the key lies below one.
  for (size_t cut = neutral.rfind('\\'); cut != std::string::npos; cut = neutral.rfind('\\', cut - 1)) {
    // Prefixes are tried from longest to shortest, so the nearest covering tree decides the
    // reason. For example, "system\\select\\a\\b" tries "system\\select\\a" and then matches
    // "system\\select".
    if (auto it = t.trees.find(neutral.substr(0, cut)); it != t.trees.end()) return ReasonOf(it->second);
    // Without this stop, cut - 1 would wrap to npos at position zero, and rfind would search the
    // whole key again.
    if (cut == 0) break;
  }
  // The keys of Windows' services; an event source below the event log's
  // own key belongs to its program.
  if (names.size() >= 4 && names[0] == "system" && names[1] == "currentcontrolset" &&
      names[2] == "services" && t.services.count(std::string(names[3]))) {
    // Any key at or below a known service's key is covered, except keys six or more names deep
    // under eventlog, such as "...\\services\\eventlog\\application\\source". Those fall through
    // to the checks below.
    if (!(names[3] == "eventlog" && names.size() >= 6)) return kServiceKeyReason;
  }
  // The legacy_ prefix is seven characters, so "enum\\root\\legacy_spooler" looks up "spooler". A
  // shorter name makes the substr return less than seven characters, so it cannot match.
  if (names.size() >= 5 && names[0] == "system" && names[1] == "currentcontrolset" &&
      names[2] == "enum" && names[3] == "root" && names[4].substr(0, 7) == "legacy_" &&
      t.services.count(std::string(names[4].substr(7)))) {
    return kServiceKeyReason;
  }
  // Extension keys every program shares, in any classes root.
  for (size_t i = 1; i + 1 < names.size(); ++i) {
    // Matches only when classes is the second-to-last name and the last name is a shared
    // extension, as in "software\\classes\\.exe". Subkeys such as "software\\classes\\.exe\\shell"
    // are not matched by this rule.
    if (names[i] == "classes" && i + 2 == names.size() && t.extensions.count(std::string(names[i + 1]))) {
      return kWindowsKeyReason;
    }
  }
  // No rule matched, so the key has no floor.
  return {};
}

std::string_view ValueFloorReason(std::string_view key, std::string_view value_name) {
  // Unlike KeyFloorReason, this puts the key through CanonicalForm before making it view-neutral,
  // so any spelling the canonical form accepts reaches the table.
  const std::string neutral = ViewNeutralKey(CanonicalForm(key, NameKind::kKey));
  // Example: the winlogon key with the value name "Shell" becomes "software\\microsoft\\windows
  // nt\\currentversion\\winlogon\nshell", which is a listed pair.
  const std::string entry = neutral + "\n" + FoldCase(value_name);
  return Keys().values.count(entry) ? kWindowsValueReason : std::string_view{};
}

std::string_view ServiceFloorReason(std::string_view service_name) {
  // Any nonzero family mask is enough, so a driver counts as a Windows service too.
  return WindowsServiceFamilies(service_name) != 0 ? kWindowsServiceReason : std::string_view{};
}

// Returns the OR of the family bits of every list that holds the folded name, or zero for an
// unknown name.
uint8_t WindowsServiceFamilies(std::string_view service_name) {
  const KeyTables& t = Keys();
  auto it = t.services.find(FoldCase(service_name));
  return it == t.services.end() ? 0 : it->second;
}

std::span<const WindowsService> WindowsServices() {
  // Built once, like the other tables. The returned span stays valid for the rest of the program.
  static const std::vector<WindowsService> list = [] {
    std::vector<WindowsService> out;
    // Maps a folded name to its index in out, so that names differing only in case share one
    // entry.
    std::unordered_map<std::string, size_t> at;
    auto add = [&](std::span<const std::string_view> names, uint8_t families) {
      for (std::string_view n : names) {
        auto [it, fresh] = at.emplace(FoldCase(n), out.size());
        // The first spelling seen is kept, so XP's "Eventlog" and Vista7's "eventlog" become one
        // entry named "Eventlog" with the bits of both lists.
        if (fresh) out.push_back({n, 0});
        out[it->second].families |= families;
      }
    };
    // Entries keep first-seen order, so XP names come first, then names new in each later list,
    // then drivers not listed before.
    add(kXpServices, kFamilyXp);
    add(kVista7Services, kFamilyVista | kFamily7 | kFamily8 | kFamily10);
    add(kWin8Services, kFamily8 | kFamily10);
    add(kWin10Services, kFamily10);
    add(kDrivers, kFamilyAll);
    return out;
  }();
  return list;
}

bool IsSharedHostProgram(std::string_view program) {
  // Takes the file name from a full path written with either kind of slash, trims it and folds its
  // case, then compares it with the lowercase host names.
  const std::string name = FoldCase(Trim(FileName(program)));
  return std::any_of(std::begin(kSharedHosts), std::end(kSharedHosts),
                     [&](std::string_view h) { return name == h; });
}

bool IsWindowsProgramName(std::string_view program) {
  // Takes the file name, trims it and folds its case in the same way as IsSharedHostProgram, so
  // full paths are accepted.
  const std::string name = FoldCase(Trim(FileName(program)));
  if (Folders().core_files.count(name)) return true;
  // A Windows service's or driver's own program is named after it.
  size_t dot = name.rfind('.');
  // A name with no dot cannot be a service's program under this rule.
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(name).substr(dot);
  // Only .exe, .sys and .dll count. For example, "ntfs.sys" passes this test, while "ntfs.cmd"
  // stops here.
  if (ext != ".exe" && ext != ".sys" && ext != ".dll") return false;
  // The stem before the last dot must be a known service or driver name. For example, "tcpip.sys"
  // gives "tcpip", which is a driver, while ".exe" gives an empty stem, which is not.
  return Keys().services.count(name.substr(0, dot)) > 0;
}

}  // namespace quorvane::protection
