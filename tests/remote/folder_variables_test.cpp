// The folder variables record of tiny lab hosts and the translations.
#include "remote/folder_variables.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "host_lab.h"
#include "support/log.h"
#include "support/pe/pe_writer.h"
#include "support/text.h"

namespace quorvane::remote {
namespace {

using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;
using quorvane::testing::UserHive;

// Checks TFetchVariables on a HostLab network of Windows hosts from several families, and checks
// the string translations TranslateVariables and PathToVariables on records built by hand. SetUp
// writes seven hosts: some with only a version and a logged-on user, W7REG with registry folder
// values, file versions and installer keys, and a few that lack the share or the registry. Fetch
// opens the lab, fetches one host as both the target and the second computer, and then closes it.
// kTable gives each field's default folder below the share, and both ExpectTable and Record build
// full UNC paths from it.
const platform::CallContext kCtx;
constexpr char kSid[] = "S-1-5-21-7-7-7-1001";

// The folder table: Vista-family and XP-family paths below the share, {P}
// for the profile folder name. Marked rows follow WINDOWS / WINNT.
struct Expected {
  const char* vista;
  const char* xp;
};
// Indexed by FolderField, with exactly kFolderFieldCount rows. Row 0 is the root, so the root
// field is the bare share. {P} is replaced with the profile folder name, and the second column
// holds the defaults for XP-family hosts.
const Expected kTable[kFolderFieldCount] = {
    {"", ""},
    {"\\WINDOWS", "\\WINDOWS"},
    {"\\WINDOWS\\System32", "\\WINDOWS\\System32"},
    {"\\WINDOWS\\SysWOW64", "\\WINDOWS\\SysWOW64"},
    {"\\Program Files", "\\Program Files"},
    {"\\Program Files (x86)", "\\Program Files"},  // XP host is 32-bit
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Cookies", "\\Documents and Settings\\{P}\\Cookies"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", "\\Documents and Settings\\{P}\\Start Menu\\Programs\\Startup"},
    {"\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", "\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup"},
    {"\\Users\\{P}", "\\Documents and Settings\\{P}"},
    {"\\Users\\Public", "\\Documents and Settings\\All Users"},
    {"\\Users\\Public", "\\Documents and Settings\\All Users"},
    {"\\Users\\{P}\\AppData\\Local\\Temp", "\\Documents and Settings\\{P}\\Local Settings\\Temp"},
    {"\\Users\\{P}\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files", "\\Documents and Settings\\{P}\\Local Settings\\Temporary Internet Files"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch", "\\Documents and Settings\\{P}\\Application Data\\Microsoft\\Internet Explorer\\Quick Launch"},
    {"\\Users\\All Users", "\\Documents and Settings\\All Users"},
    {"\\Users\\{P}\\Favorites", "\\Documents and Settings\\{P}\\Favorites"},
    {"\\Users\\{P}\\Favorites", "\\Documents and Settings\\All Users\\Favorites"},
    {"\\Users\\{P}\\Documents", "\\Documents and Settings\\{P}\\My Documents"},
    {"\\WINDOWS\\Fonts", "\\WINDOWS\\Fonts"},
    {"\\Users\\{P}\\AppData\\Roaming", "\\Documents and Settings\\{P}\\Application Data"},
    {"\\Users\\{P}\\AppData\\Local", "\\Documents and Settings\\{P}\\Local Settings\\Application Data"},
    {"\\ProgramData", "\\Documents and Settings\\All Users\\Application Data"},
    {"\\Users\\{P}\\AppData\\Local\\Microsoft\\Windows\\History", "\\Documents and Settings\\{P}\\Local Settings\\History"},
    {"\\Users\\Public\\Documents", "\\Documents and Settings\\All Users\\Documents"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools", "\\Documents and Settings\\{P}\\Start Menu\\Programs\\Administrative Tools"},
    {"\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools", "\\Documents and Settings\\All Users\\Start Menu\\Programs\\Administrative Tools"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu", "\\Documents and Settings\\{P}\\Start Menu"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs", "\\Documents and Settings\\{P}\\Start Menu\\Programs"},
    {"\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", "\\Documents and Settings\\All Users\\Start Menu\\Programs"},
    {"\\Users\\{P}\\Desktop", "\\Documents and Settings\\{P}\\Desktop"},
    {"\\Users\\Public\\Desktop", "\\Documents and Settings\\All Users\\Desktop"},
    {"\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", "\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup"},
    {"\\Users\\{P}\\Pictures", "\\Documents and Settings\\{P}\\My Documents\\My Pictures"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Templates", "\\Documents and Settings\\{P}\\Templates"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts", "\\Documents and Settings\\{P}\\NetHood"},
    {"\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts", "\\Documents and Settings\\{P}\\PrintHood"},
};

// Returns the bytes of a PE image whose version resource holds the same four-part version as both
// file and product version. The fetch reads it back as dotted text, so {5, 0, 7601, 17514} becomes
// "5.0.7601.17514". A build failure is reported through EXPECT_TRUE.
std::string Pe(const std::array<uint16_t, 4>& version) {
  pe::PeImageSpec layout;
  layout.version = pe::MakeVersionInfo(version, version, {{"FileDescription", "test"}});
  std::string bytes;
  EXPECT_TRUE(pe::BuildPeImage(layout, &bytes).ok());
  return bytes;
}

// Host JSON with one logged-on user under kSid. "ARCH" is left as a marker that SetUp swaps for
// x86 or x64. The profile goes into JSON unescaped, which is why callers pass doubled backslashes.
std::string LoggedOn(const std::string& name, const std::string& profile) {
  return std::string(R"({"arch": "ARCH", "domain": "CORP", "users": [{"sid": ")") + kSid +
         R"(", "name": ")" + name + R"(", "domain": "CORP", "profile": ")" + profile +
         R"(", "logged_on": true}]})";
}

std::string CurrentVersion(const std::string& version, const std::string& extra = "") {
  return RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                {{"CurrentVersion", version}, {"ProductName", "Windows"}}) +
         extra;
}

class FolderVariablesTest : public ::testing::Test {
 protected:
  // ResetProcessLogForTesting clears the process log state left by earlier tests. ADMINPC and
  // NOSUCHHOST are not in the network, so the fetch cannot read them.
  void SetUp() override {
    ResetProcessLogForTesting();
    lab_.Network({"XP", "W7", "W7REG", "W3K", "W10", "NOSHARE", "NOREG"});
    lab_.Host("XP", ReplaceAllNoCase(LoggedOn("jsmith", "C:\\\\Documents and Settings\\\\jsmith"), "ARCH", "x86"));
    lab_.Software("XP", CurrentVersion("5.1"));
    // The user hive sits in the profile folder. On W7 the profile name is taken from the folder
    // that holds it, not from the user name.
    lab_.File("XP", "Documents and Settings/jsmith/NTUSER.DAT", UserHive("jsmith"));
    lab_.Dir("XP", "WINDOWS/system32");

    lab_.Host("W7", ReplaceAllNoCase(LoggedOn("jdoe", "C:\\\\Users\\\\jdoe.CORP"), "ARCH", "x64"));
    lab_.Software("W7", CurrentVersion("6.1"));
    lab_.File("W7", "Users/jdoe.CORP/NTUSER.DAT", UserHive("jdoe"));
    lab_.Dir("W7", "Program Files (x86)");
    lab_.Dir("W7", "Windows/System32");

    lab_.Host("W7REG", ReplaceAllNoCase(LoggedOn("jdoe", "C:\\\\Users\\\\jdoe"), "ARCH", "x64"));
    // W7REG has registry values for most folders. Two of them use placeholders (%SystemDrive% and
    // %COMMONSTARTMENU%), EnableLUA set to 1 makes UacEnabled true, and two installer user-data
    // keys sit beside a Wow6432Node key.
    lab_.Software(
        "W7REG",
        CurrentVersion("6.1") +
            RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), {{"SystemRoot", "C:\\Windows"}}) +
            RegKey(Hklm(std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + kSid),
                   {{"ProfileImagePath", "%SystemDrive%\\Users\\jdoe"}}) +
            RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                   {{"ProgramFilesDir", "C:\\Program Files"},
                    {"ProgramFilesDir (x86)", "C:\\Program Files (x86)"}}) +
            RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
                   {{"Common Desktop", "C:\\Users\\Public\\Desktop"},
                    {"Common Start Menu", "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
                    {"Common Programs", "%COMMONSTARTMENU%\\Programs"},
                    {"Common Documents", "%SystemDrive%\\Users\\Public\\Documents"}}) +
            RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"),
                   {{"EnableLUA", "dword:00000001"}}) +
            RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-21-9")) +
            RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18")) +
            RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme")));
    // Per-user folder values. Personal uses %USERPROFILE%, and Desktop points to drive d:, which
    // the fetch maps to the d$ share instead of C$.
    lab_.File("W7REG", "Users/jdoe/NTUSER.DAT",
              "Windows Registry Editor Version 5.00\r\n\r\n" +
                  RegKey("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         {{"AppData", "C:\\Users\\jdoe\\AppData\\Roaming"},
                          {"Personal", "%USERPROFILE%\\Documents"},
                          {"Desktop", "d:\\Desk"}}));
    lab_.File("W7REG", "Windows/System32/msi.dll", Pe({5, 0, 7601, 17514}));
    lab_.File("W7REG", "Windows/System32/msvcp100.dll", Pe({10, 0, 40219, 325}));
    lab_.File("W7REG", "Windows/System32/msvcp60.dll", Pe({6, 0, 0, 1}));
    lab_.File("W7REG", "Program Files/Internet Explorer/iexplore.exe", Pe({11, 0, 9600, 1}));
    lab_.Dir("W7REG", "Program Files (x86)");

    // W3K has no users, so its profile falls back to Administrator. NOSHARE has only a Data folder
    // and its fetch fails. NOREG refuses the registry, so its version cannot be read.
    lab_.Host("W3K", R"({"arch": "x86"})");
    lab_.Software("W3K", CurrentVersion("5.2"));
    lab_.Dir("W3K", "Program Files");
    lab_.Host("W10", R"({"arch": "x64"})");
    lab_.Software("W10", CurrentVersion("6.3"));
    lab_.Dir("W10", "Windows");
    lab_.Host("NOSHARE", R"({"arch": "x64"})");
    lab_.Software("NOSHARE", CurrentVersion("6.1"));
    lab_.Dir("NOSHARE", "Data");
    lab_.Host("NOREG", R"({"refuse": ["registry"]})");
    lab_.Dir("NOREG", "Windows/System32");
  }

  // Passes the same host as target and second computer with the C$ share, and expects success. The
  // lab is closed after each fetch, so the next Fetch opens it anew.
  FolderVariables Fetch(const std::string& host, bool always_old = false) {
    TFetchVariables fetch(lab_.Open(), kCtx);
    FolderVariables record;
    EXPECT_TRUE(fetch.FetchFolderVariables(host, host, always_old, "C$", &record)) << host;
    lab_.Close();
    return record;
  }

  HostLab lab_;
};

// Compares every field with "\\host\C$" plus the table row, with {P} replaced. Each failure
// message names the field by FolderFieldName.
void ExpectTable(const FolderVariablesHalf& half, bool xp, const std::string& profile) {
  for (int i = 0; i < kFolderFieldCount; ++i) {
    std::string expected = "\\\\" + half.HostName + "\\C$" +
                           ReplaceAllNoCase(xp ? kTable[i].xp : kTable[i].vista, "{P}", profile);
    EXPECT_EQ(half.Folders[i], expected) << FolderFieldName(static_cast<FolderField>(i));
  }
}

// The XP host has no folder registry values, so every field comes from the XP column.
// InstallerUserDataSid is S-1-5-18 here even though no installer keys were written.
TEST_F(FolderVariablesTest, XpHostWithoutRegistryValuesGetsTheXpDefaults) {
  FolderVariables r = Fetch("XP");
  const FolderVariablesHalf& t = r.Target;
  EXPECT_EQ(t.OsCode, "XP");
  EXPECT_EQ(t.OsName, "Windows XP");
  EXPECT_EQ(t.OsCodeCopy, "XP");
  EXPECT_EQ(t.OsBits, "x86");
  EXPECT_FALSE(t.Is64Bit);
  EXPECT_EQ(t.ProfileName, "jsmith");
  EXPECT_EQ(t.Domain, "CORP");
  EXPECT_EQ(t.UserSid, kSid);
  EXPECT_TRUE(t.UserHiveLoaded);
  EXPECT_FALSE(t.UacEnabled);
  EXPECT_EQ(t.InstallerUserDataSid, "S-1-5-18");
  ExpectTable(t, true, "jsmith");
  // The second half is filled the same way because the second computer is the same host.
  EXPECT_EQ(r.Second.HostName, "XP");  // both halves filled
  EXPECT_EQ(r.Second.Folders, t.Folders);
}

TEST_F(FolderVariablesTest, Windows7x64WithoutRegistryValuesGetsTheVistaDefaults) {
  FolderVariables r = Fetch("W7");
  const FolderVariablesHalf& t = r.Target;
  EXPECT_EQ(t.OsCode, "WIN7");
  EXPECT_TRUE(t.Is64Bit);
  // The folder whose NTUSER.DAT is in use names the profile.
  EXPECT_EQ(t.ProfileName, "jdoe.CORP");
  ExpectTable(t, false, "jdoe.CORP");
  EXPECT_EQ(t.Folder(FolderField::kDesktop), "\\\\W7\\C$\\Users\\jdoe.CORP\\Desktop");
}

// The folder values and placeholders here come from the registry text written in SetUp. UacEnabled
// comes from EnableLUA, and the three versions come from the PE files.
TEST_F(FolderVariablesTest, Windows7x64WithRegistryValues) {
  FolderVariables r = Fetch("W7REG");
  const FolderVariablesHalf& t = r.Target;
  EXPECT_EQ(t.OsBits, "x64");
  EXPECT_TRUE(t.UacEnabled);
  EXPECT_EQ(t.InstallerUserDataSid, "S-1-5-18");
  EXPECT_EQ(t.Folder(FolderField::kWin), "\\\\W7REG\\C$\\Windows");
  EXPECT_EQ(t.Folder(FolderField::kWinSys64), "\\\\W7REG\\C$\\Windows\\SysWOW64");
  EXPECT_EQ(t.Folder(FolderField::kProgramFilesX86), "\\\\W7REG\\C$\\Program Files (x86)");
  EXPECT_EQ(t.Folder(FolderField::kAppData), "\\\\W7REG\\C$\\Users\\jdoe\\AppData\\Roaming");
  // Placeholders expand from the host's own values, any drive is kept.
  EXPECT_EQ(t.Folder(FolderField::kPersonal), "\\\\W7REG\\C$\\Users\\jdoe\\Documents");
  EXPECT_EQ(t.Folder(FolderField::kDesktop), "\\\\W7REG\\d$\\Desk");
  EXPECT_EQ(t.Folder(FolderField::kCommonPrograms),
            "\\\\W7REG\\C$\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
  // A placeholder of no table stops: the default applies.
  EXPECT_EQ(t.Folder(FolderField::kCommonDocuments), "\\\\W7REG\\C$\\Users\\Public\\Documents");
  EXPECT_EQ(t.Folder(FolderField::kProfileAll), "\\\\W7REG\\C$\\Users\\Public");
  EXPECT_EQ(t.MsiVersion, "5.0.7601.17514");
  EXPECT_EQ(t.CppRuntimeVersion, "10.0.40219.325");
  EXPECT_EQ(t.InternetExplorerVersion, "11.0.9600.1");

  // With always_old set, the x86 Program Files field reads plain Program Files, just like the
  // 64-bit field.
  FolderVariables old = Fetch("W7REG", true);
  EXPECT_EQ(old.Target.Folder(FolderField::kProgramFiles), "\\\\W7REG\\C$\\Program Files");
  EXPECT_EQ(old.Target.Folder(FolderField::kProgramFilesX86), "\\\\W7REG\\C$\\Program Files");
}

// W3K shows the WINNT paths. Its 64-bit system folder falls back to System32, and its x86 Program
// Files is plain Program Files.
TEST_F(FolderVariablesTest, OsFamiliesAndShareProbe) {
  FolderVariables w3k = Fetch("W3K");
  EXPECT_EQ(w3k.Target.OsCode, "W3K");
  EXPECT_EQ(w3k.Target.Folder(FolderField::kWin), "\\\\W3K\\C$\\WINNT");
  EXPECT_EQ(w3k.Target.Folder(FolderField::kWinSys64), "\\\\W3K\\C$\\WINNT\\System32");
  EXPECT_EQ(w3k.Target.Folder(FolderField::kProgramFilesX86), "\\\\W3K\\C$\\Program Files");
  EXPECT_EQ(w3k.Target.ProfileName, "Administrator");

  EXPECT_EQ(Fetch("W10").Target.OsCode, "WIN8");
  // The second computer is not a lab host: its Windows version cannot be
  // read, so its half holds only its name instead of one family's defaults;
  // the host's own half does not depend on it.
  TFetchVariables fetch(lab_.Open(), kCtx);
  FolderVariables r;
  ASSERT_TRUE(fetch.FetchFolderVariables("W10", "ADMINPC", false, "C$", &r));
  EXPECT_EQ(r.Target.OsCode, "WIN8");
  EXPECT_EQ(r.Second.HostName, "ADMINPC");
  EXPECT_EQ(r.Second.Folder(FolderField::kRoot), "");
  EXPECT_EQ(r.Second.Folder(FolderField::kWin), "");
  // Neither is the target's version a guess: a host whose version cannot be
  // read gets no record, and the reason with it.
  EXPECT_FALSE(fetch.FetchFolderVariables("NOREG", "ADMINPC", false, "C$", &r));
  // Failure() holds the error code and the host that caused it.
  EXPECT_EQ(fetch.Failure().code, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(fetch.Failure().host, "NOREG");
  // NOSHARE lacks the folders the share check looks at, so no record is returned.
  EXPECT_FALSE(fetch.FetchFolderVariables("NOSHARE", "NOSHARE", false, "C$", &r));

  // A stopped worker gets no record of defaults passed off as the host's.
  std::stop_source stop;
  stop.request_stop();
  TFetchVariables stopped(lab_.Open(), platform::CallContext(stop.get_token()));
  EXPECT_FALSE(stopped.FetchFolderVariables("W7", "W7", false, "C$", &r));
}

// Fills only the target half, with the Vista-family column and the profile folder jdoe. The 32-bit
// variant points the x86 Program Files field at plain Program Files, as a 32-bit host would.
FolderVariables Record(bool x64) {
  FolderVariables r;
  FolderVariablesHalf& t = r.Target;
  t.HostName = "PC1";
  for (int i = 0; i < kFolderFieldCount; ++i) {
    t.Folders[i] = "\\\\PC1\\C$" + ReplaceAllNoCase(kTable[i].vista, "{P}", "jdoe");
  }
  if (!x64) t.Folder(FolderField::kProgramFilesX86) = "\\\\PC1\\C$\\Program Files";
  return r;
}

// Each case passes a path, a record, use_old and whether the target is 64-bit. With use_old set,
// %programfilesdirx86% falls back to plain Program Files. %root% expands to the bare share, so
// "%root%\Temp\x" becomes \\PC1\C$\Temp\x.
TEST(TranslateVariablesTest, ForwardTranslation) {
  FolderVariables x64 = Record(true), x86 = Record(false);
  struct Case {
    const char* path;
    bool use_old, target64;
    const FolderVariables* record;
    const char* expected;
  };
  const Case cases[] = {
      {"%programfiles%\\App\\x.exe", false, true, &x64, "\\\\PC1\\C$\\Program Files\\App\\x.exe"},
      {"%programfilesdirx86%\\App\\x.exe", false, true, &x64, "\\\\PC1\\C$\\Program Files (x86)\\App\\x.exe"},
      {"%programfilesdirx86%\\App\\x.exe", true, true, &x64, "\\\\PC1\\C$\\Program Files\\App\\x.exe"},
      {"%programfilesdirx86%\\App\\x.exe", false, false, &x86, "\\\\PC1\\C$\\Program Files\\App\\x.exe"},
      {"%programfiles%\\App", false, false, &x86, "\\\\PC1\\C$\\Program Files\\App"},
      {"%appdata%\\Acme", false, false, &x64, "\\\\PC1\\C$\\Users\\jdoe\\AppData\\Roaming\\Acme"},
      {"%profileallnew%\\Acme", false, false, &x64, "\\\\PC1\\C$\\Users\\Public\\Acme"},
      {"%desktopdirectory%\\a.lnk", false, false, &x64, "\\\\PC1\\C$\\Users\\jdoe\\Desktop\\a.lnk"},
      {"%root%\\Temp\\x", false, false, &x64, "\\\\PC1\\C$\\Temp\\x"},
      // Two variables: only the last of the check order is replaced.
      {"%win%\\%winsys%\\x.dll", false, false, &x64, "%win%\\\\\\PC1\\C$\\WINDOWS\\System32\\x.dll"},
      // Exact case only, and no variable means no change.
      {"%APPDATA%\\Acme", false, false, &x64, "%APPDATA%\\Acme"},
      {"\\\\PC1\\C$\\x", false, false, &x64, "\\\\PC1\\C$\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TranslateVariables(c.path, *c.record, c.use_old, c.target64), c.expected) << c.path;
  }
  // A 64-bit target whose "%programfiles%" field reads Program Files (x86).
  FolderVariables odd = Record(true);
  odd.Target.Folder(FolderField::kProgramFiles) = "\\\\PC1\\C$\\Program Files (x86)";
  EXPECT_EQ(TranslateVariables("%programfiles%\\A", odd, false, true), "\\\\PC1\\C$\\Program Files\\A");
}

// Turns UNC paths on PC1 back into variables. The most specific folder wins: a Startup path under
// the profile gives %startupcurr%, not %appdata% or %profilecurr%. A path that matches no deeper
// folder falls back to %profilecurr%, or to %root% at the share level.
TEST(PathToVariablesTest, ReverseTranslation) {
  FolderVariables x64 = Record(true);
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\PC1\\C$\\Program Files\\App\\x.exe", "%programfiles%\\App\\x.exe"},
      {"\\\\PC1\\C$\\Program Files (x86)\\App\\x.exe", "%programfilesdirx86%\\App\\x.exe"},
      {"\\\\PC1\\C$\\WINDOWS\\System32\\x.dll", "%winsys%\\x.dll"},
      {"\\\\PC1\\C$\\Windows\\SysWOW64\\x.dll", "%winsys64%\\x.dll"},
      {"\\\\PC1\\C$\\Windows\\x.ini", "%win%\\x.ini"},
      {"\\\\PC1\\C$\\Users\\jdoe\\Desktop\\a.lnk", "%desktop%\\a.lnk"},
      {"\\\\PC1\\C$\\Users\\Public\\Desktop\\a.lnk", "%commondesktop%\\a.lnk"},
      {"\\\\PC1\\C$\\Users\\jdoe\\AppData\\Roaming\\Acme\\x", "%appdata%\\Acme\\x"},
      {"\\\\PC1\\C$\\Users\\jdoe\\AppData\\Local\\Acme", "%localappdata%\\Acme"},
      {"\\\\PC1\\C$\\ProgramData\\Acme\\x", "%commonappdata%\\Acme\\x"},
      {"\\\\PC1\\C$\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Acme\\a.lnk",
       "%commonprograms%\\Acme\\a.lnk"},
      {"\\\\PC1\\C$\\Users\\jdoe\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\a.lnk",
       "%startupcurr%\\a.lnk"},
      {"\\\\PC1\\C$\\Users\\jdoe\\Acme\\x", "%profilecurr%\\Acme\\x"},
      {"\\\\PC1\\C$\\Users\\jdoe\\Documents\\x.doc", "%personal%\\x.doc"},
      {"\\\\PC1\\C$\\Temp\\x", "%root%\\Temp\\x"},
      {"\\\\pc1\\c$\\Temp\\x", "%root%\\Temp\\x"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(PathToVariables("PC1", path, "jdoe", x64, true), expected) << path;
  }
  // A rule applies but the field is elsewhere: the path stays as it is.
  EXPECT_EQ(PathToVariables("PC1", "\\\\PC2\\C$\\Program Files\\A\\x", "jdoe", x64, true),
            "\\\\PC2\\C$\\Program Files\\A\\x");
}

}  // namespace
}  // namespace quorvane::remote
