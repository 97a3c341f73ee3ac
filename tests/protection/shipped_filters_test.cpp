// The filter files shipped in data/Filters: they load, and they protect
// Windows without hiding the items of an ordinary product.
#include <gtest/gtest.h>

#include <set>

#include "filter_fixture.h"

namespace quorvane {
namespace {

using testing::RecordingMessages;

class ShippedFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed = filter_.LoadFilterLists(
        std::filesystem::path(QUORVANE_SOURCE_DIR) / "data" / "Filters", messages_);
    // The streamed message is evaluated only when the assertion fails, so failed.front() is
    // reached only when at least one file failed to load. Asserting in SetUp stops the test body
    // from running against partly loaded lists.
    ASSERT_TRUE(failed.empty()) << failed.front();
  }

  // A Vista-family host "HOST" with the profile "bob", converted the way
  // the critical search stores paths (most specific folder first).
  static std::string ToVariables(const std::string& path) {
    // StartsWithNoCase takes the first match, so each folder must come before any shorter folder
    // that is its prefix. For example, "\\HOST\C$\Program Files (x86)\Acme Corp" becomes
    // "%programfilesdirx86%\Acme Corp". If the "Program Files" entry came first, it would become
    // "%programfiles% (x86)\Acme Corp".
    static const std::pair<const char*, const char*> kFolders[] = {
        {"\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming", "%appdata%"},
        {"\\\\HOST\\C$\\Users\\bob\\AppData\\Local", "%localappdata%"},
        {"\\\\HOST\\C$\\Users\\bob\\Desktop", "%desktop%"},
        {"\\\\HOST\\C$\\Users\\All Users", "%usersallusers%"},
        {"\\\\HOST\\C$\\ProgramData", "%commonappdata%"},
        {"\\\\HOST\\C$\\Program Files (x86)", "%programfilesdirx86%"},
        {"\\\\HOST\\C$\\Program Files", "%programfiles%"},
        {"\\\\HOST\\C$\\Windows\\System32", "%winsys%"},
        {"\\\\HOST\\C$\\Windows\\SysWOW64", "%winsys64%"},
        {"\\\\HOST\\C$\\Windows", "%win%"},
        {"\\\\HOST\\C$", "%root%"},
    };
    for (const auto& [host, variable] : kFolders) {
      // Only the matched prefix is cut off, so the remainder keeps its leading backslash. For
      // example, "\\HOST\C$\Windows\acmewidget.ini" becomes "%win%\acmewidget.ini".
      if (StartsWithNoCase(path, host)) return variable + path.substr(std::string_view(host).size());
    }
    // A path under none of the listed folders is returned unchanged.
    return path;
  }

  // The file-system part of a critical search: both search filters (in both
  // path forms) and the "FileSystem.txt" fragments.
  bool FileKept(const std::string& host_path) const {
    // The list holds a single entry, so "kept" means it survived every stage.
    // RemoveLinesContainingAny drops the line if it contains any one of the FileSystem()
    // fragments.
    TStringList files({host_path});
    filter_.FilterSearchFiles(files, ToVariables);
    RemoveLinesContainingAny(files, filter_.FileSystem());
    return files.Count() == 1;
  }
  // Folders go through the folder search filter only; the FileSystem fragments are not applied to
  // them here.
  bool FolderKept(const std::string& host_path) const {
    TStringList folders({host_path});
    filter_.FilterSearchFolders(folders, ToVariables);
    return folders.Count() == 1;
  }
  // The HKLM key results pipeline of the registry search.
  bool KeyKept(const std::string& key) const {
    // Keys carry no hive prefix. The stages run in the same order as the registry search, and the
    // RegistrySystem fragments are applied between FilterRegistryKeys and FilterServiceKeys.
    TStringList keys({key});
    filter_.FilterCriticalRegistryData(keys);
    filter_.RemoveProtectedServices(keys);
    filter_.FilterRegistryKeys(keys);
    RemoveLinesContainingAny(keys, filter_.RegistrySystem());
    filter_.FilterServiceKeys(keys);
    filter_.FilterEnumKeys(keys);
    return keys.Count() == 1;
  }
  bool ServiceKept(const std::string& name) const {
    // Services are bare names rather than key paths. They first go through protected-service
    // removal, then through FilterServices.
    TStringList services({name});
    filter_.RemoveProtectedServices(services);
    filter_.FilterServices(services);
    return services.Count() == 1;
  }

  // settings_ is declared before filter_ so that it is constructed first, because filter_ is built
  // from it.
  TSettings settings_{"C:\\SearchCriteriaStorage"};
  TProtectionFilter filter_{settings_};
  // Receives whatever LoadFilterLists reports. The first test requires it to stay empty.
  RecordingMessages messages_;
};

TEST_F(ShippedFiltersTest, FilesLoadWithoutRepeatsOrBlanks) {
  EXPECT_TRUE(messages_.texts.empty());
  // The counts are lower bounds: adding entries to the shipped files never breaks them, but
  // removing many entries would.
  EXPECT_GE(filter_.ServiceNames().Count(), 500);
  EXPECT_GE(filter_.ProcessFilters().Count(), 50);
  EXPECT_GE(filter_.ShellExtensionNames().Count(), 200);
  EXPECT_GE(filter_.CurrentControlSetEnumKeys().Count(), 100);
  EXPECT_GE(filter_.FileSystem().Count(), 200);
  EXPECT_GE(filter_.RegistrySystem().Count(), 100);
  for (const TStringList* list :
       {&filter_.ServiceNames(), &filter_.ProcessFilters(), &filter_.ShellExtensionNames(),
        &filter_.CurrentControlSetEnumKeys(), &filter_.FileSystem(), &filter_.RegistrySystem()}) {
    // seen is reset for each list, so a repeat is caught within one list only. The same entry may
    // appear in two different lists.
    std::set<std::string> seen;
    for (const std::string& e : *list) {
      // The check compares FoldCase values, so two entries that fold to the same string count as a
      // repeat.
      EXPECT_TRUE(seen.insert(FoldCase(e)).second) << "repeated entry " << e;
      EXPECT_LE(e.size(), 300u);
    }
  }
}

// Several of these paths lie under Windows folders or carry names that also appear in the caught
// list. For example, msvcp140.dll is kept in the product's redist folder but caught in System32.
// The filters must therefore judge by location, not by file name alone.
TEST_F(ShippedFiltersTest, ProductFilesAndFoldersPassEveryFilter) {
  for (const std::string path : {
           "\\\\HOST\\C$\\Program Files\\Acme\\Widget\\bin\\widget.dll",
           "\\\\HOST\\C$\\Program Files\\Acme\\Widget\\widget.exe",
           "\\\\HOST\\C$\\Program Files (x86)\\Acme Corp\\Widget 2.0\\widget32.exe",
           "\\\\HOST\\C$\\Program Files\\Common Files\\Acme\\Shared\\acmecore.dll",
           "\\\\HOST\\C$\\Program Files\\Acme\\Widget\\packages\\Microsoft.Bcl.1.1\\lib\\a.dll",
           "\\\\HOST\\C$\\Program Files\\Acme\\Widget\\redist\\msvcp140.dll",
           "\\\\HOST\\C$\\ProgramData\\Acme\\Widget\\config.xml",
           "\\\\HOST\\C$\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Acme Widget\\Widget.lnk",
           "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Acme\\Widget\\settings.ini",
           "\\\\HOST\\C$\\Users\\bob\\AppData\\Local\\Acme\\Widget\\cache.db",
           "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Acme Tray.lnk",
           "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\Acme Widget.lnk",
           "\\\\HOST\\C$\\Users\\bob\\Desktop\\Acme Widget.lnk",
           "\\\\HOST\\C$\\Windows\\System32\\drivers\\acmeflt.sys",
           "\\\\HOST\\C$\\Windows\\SysWOW64\\acmehook.dll",
           "\\\\HOST\\C$\\Windows\\acmewidget.ini",
           "\\\\HOST\\C$\\Windows\\Installer\\{0A1B2C3D-1111-2222-3333-444455556666}\\widget.ico",
           "\\\\HOST\\C$\\Windows\\System32\\Tasks\\Acme Widget Update",
       }) {
    EXPECT_TRUE(FileKept(path)) << path;
  }
  // These folders are checked only through FolderKept.
  for (const std::string path : {
           "\\\\HOST\\C$\\Program Files\\Acme\\Widget",
           "\\\\HOST\\C$\\Program Files (x86)\\Acme Corp",
           "\\\\HOST\\C$\\ProgramData\\Acme",
           "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Acme\\Widget",
           "\\\\HOST\\C$\\Program Files\\Common Files\\Acme",
       }) {
    EXPECT_TRUE(FolderKept(path)) << path;
  }
}

TEST_F(ShippedFiltersTest, WindowsAndSharedRuntimeFilesAreCaught) {
  // Each path here must be removed by at least one stage of FileKept.
  for (const std::string path : {
           "\\\\HOST\\C$\\Windows\\System32\\msvcp140.dll",
           "\\\\HOST\\C$\\Windows\\SysWOW64\\msvcr100.dll",
           "\\\\HOST\\C$\\Windows\\System32\\vcruntime140.dll",
           "\\\\HOST\\C$\\Windows\\SysWOW64\\mfc120u.dll",
           "\\\\HOST\\C$\\Windows\\System32\\d3dx9_43.dll",
           "\\\\HOST\\C$\\Windows\\System32\\XAudio2_7.dll",
           "\\\\HOST\\C$\\Windows\\System32\\msxml6.dll",
           "\\\\HOST\\C$\\Windows\\SysWOW64\\MSCOMCTL.OCX",
           "\\\\HOST\\C$\\Windows\\WinSxS\\x86_microsoft.vc90.crt_1fc8b3b9a1e18e3b_9.0.30729\\msvcr90.dll",
           "\\\\HOST\\C$\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\mscorlib.dll",
           "\\\\HOST\\C$\\Windows\\assembly\\GAC_MSIL\\System\\2.0.0.0\\System.dll",
           "\\\\HOST\\C$\\Program Files\\Common Files\\Microsoft Shared\\VC\\msdia100.dll",
           "\\\\HOST\\C$\\Program Files (x86)\\Common Files\\System\\ado\\msado15.dll",
           "\\\\HOST\\C$\\Windows\\System32\\config\\SOFTWARE",
           "\\\\HOST\\C$\\Windows\\System32\\drivers\\etc\\hosts",
           "\\\\HOST\\C$\\Windows\\System32\\DriverStore\\FileRepository\\acme.inf_amd64\\acme.sys",
           "\\\\HOST\\C$\\Windows\\System32\\catroot2\\edb.log",
           "\\\\HOST\\C$\\Windows\\Fonts\\arial.ttf",
           "\\\\HOST\\C$\\Windows\\inf\\oem12.inf",
           "\\\\HOST\\C$\\Windows\\Installer\\$PatchCache$\\Managed\\ABC\\1.0\\widget.dll",
           "\\\\HOST\\C$\\Program Files\\Windows Defender\\MsMpEng.exe",
           "\\\\HOST\\C$\\Program Files\\Internet Explorer\\iexplore.exe",
           "\\\\HOST\\C$\\Users\\bob\\NTUSER.DAT",
           "\\\\HOST\\C$\\Users\\bob\\AppData\\Local\\Microsoft\\Windows\\UsrClass.dat",
           "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Microsoft\\Protect\\S-1-5-21-1\\key",
           "\\\\HOST\\C$\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive\\AppCrash_widget.exe\\Report.wer",
           "\\\\HOST\\C$\\ProgramData\\Package Cache\\{guid}\\VC_redist.x64.exe",
           "\\\\HOST\\C$\\pagefile.sys",
           "\\\\HOST\\C$\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\acme.log",
           "\\\\HOST\\C$\\Windows\\System32\\LogFiles\\Firewall\\pfirewall.log",
       }) {
    EXPECT_FALSE(FileKept(path)) << path;
  }
}

TEST_F(ShippedFiltersTest, RegistryResultsOfAProductPassAndWindowsKeysAreCaught) {
  // These keys include the product's uninstall entry, its class registrations, its installer
  // product keys and its service keys under both CurrentControlSet and ControlSet001.
  for (const std::string key : {
           "SOFTWARE\\Acme\\Widget",
           "SOFTWARE\\Wow6432Node\\Acme\\Widget\\Settings",
           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Widget",
           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0A1B2C3D-1111-2222-3333-444455556666}",
           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\widget.exe",
           "SOFTWARE\\Classes\\CLSID\\{12345678-1234-1234-1234-123456789ABC}",
           "SOFTWARE\\Classes\\AcmeWidget.Document",
           "SOFTWARE\\Classes\\.acmew",
           "SOFTWARE\\Classes\\Installer\\Products\\D3C2B1A011112222333344445555666",
           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\D3C2B1A011112222333344445555666",
           "SYSTEM\\CurrentControlSet\\Services\\AcmeWidgetSvc",
           "SYSTEM\\ControlSet001\\Services\\AcmeWidgetSvc\\Parameters",
       }) {
    EXPECT_TRUE(KeyKept(key)) << key;
  }
  // Each of these keys must be removed by some stage of the KeyKept pipeline.
  for (const std::string key : {
           "SYSTEM\\CurrentControlSet\\Services\\Dhcp",
           "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{guid}",
           "SYSTEM\\ControlSet001\\Services\\LanmanServer\\Shares",
           // Below a Windows service key, so protected with the service.
           "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\AcmeWidget",
           "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_046D&PID_C52B\\5&1",
           "SYSTEM\\CurrentControlSet\\Enum\\Root",
           "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0007",
           "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\{guid}",
           "SOFTWARE\\Microsoft\\.NETFramework\\v4.0.30319",
           "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64",
           "SOFTWARE\\Microsoft\\DirectX",
           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\{CEBFF5CD}\\Count",
           "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-18",
       }) {
    EXPECT_FALSE(KeyKept(key)) << key;
  }
}

TEST_F(ShippedFiltersTest, ServicesExecutablesAndShellExtensions) {
  // ServiceKept returns true only if neither RemoveProtectedServices nor FilterServices drops the
  // name.
  for (const std::string name : {"AcmeWidgetSvc", "AcmeUpdater", "WidgetHelper"}) {
    EXPECT_TRUE(ServiceKept(name)) << name;
  }
  for (const std::string name : {"Dhcp", "wuauserv", "WinDefend", "Spooler", "Tcpip", "BITS", "W32Time", "Schedule"}) {
    EXPECT_FALSE(ServiceKept(name)) << name;
  }
  TStringList exes({"widget.exe", "svchost.exe", "acmetray.exe", "lsass.exe", "explorer.exe", "widgetupdate.exe"});
  // The expected result keeps the surviving names in their input order, with svchost.exe,
  // lsass.exe and explorer.exe removed.
  filter_.FilterExecutables(exes);
  EXPECT_EQ(exes.Lines(), (std::vector<std::string>{"widget.exe", "acmetray.exe", "widgetupdate.exe"}));

  EXPECT_TRUE(filter_.IsKnownShellExtensionName(".txt"));
  EXPECT_TRUE(filter_.IsKnownShellExtensionName("lnkfile"));
  // The product's own extension and ProgID are not known names, although the registry test keeps
  // them as SOFTWARE\Classes keys.
  EXPECT_FALSE(filter_.IsKnownShellExtensionName(".acmew"));
  EXPECT_FALSE(filter_.IsKnownShellExtensionName("AcmeWidget.Document"));
}

}  // namespace
}  // namespace quorvane
