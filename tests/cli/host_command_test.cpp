// quorvane-cli host info on a tiny lab: an XP x86 host whose user is not
// logged on, a Windows 7 x64 host with a logged-on user, an offline host and
// a host refusing its registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stop_token>

#include "cli/cli.h"
#include "common/temp_dir.h"
#include "platform/lab/lab_platform.h"
#include "remote/host_lab.h"
#include "support/json.h"
#include "support/program_folders.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using quorvane::testing::Hklm;
using quorvane::testing::LabBuilder;
using quorvane::testing::RegKey;

// Used both in the hosts' user records and in their ProfileList keys; the XP user's SID must show
// up in the report.
constexpr char kXpUserSid[] = "S-1-5-21-10-20-30-1010";
constexpr char kJdoeSid[] = "S-1-5-21-10-20-30-1001";

// Prefixes the body with the .reg file header and CRLF line ends.
std::string UserHive(const std::string& body) {
  return "Windows Registry Editor Version 5.00\r\n\r\n" + body;
}

// RemoteRegistry as a demand-start service (the lab's registry is reachable
// only while it runs).
std::string RemoteRegistryService() {
  // Start 3 is what the report shows as "manual (3)", and what the service must be back at after
  // the revert test.
  return RegKey(Hklm("SYSTEM\\ControlSet001\\Services\\RemoteRegistry"),
                {{"Type", "dword:00000020"}, {"Start", "dword:00000003"}});
}

// Writes the whole lab. Calling it again puts every host back to this state, which the revert test
// relies on.
void BuildLab(const LabBuilder& lab) {
  lab.Network(R"({"local_computer": {"name": "ADMINPC"},
    "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"},
                {"name": "WORKGROUP", "type": "workgroup"}],
    "hosts": ["XP32", "WIN7", "OFF", "NOREG"]})");

  // XP, 32-bit; its only user is not logged on, and its remote registry is
  // stopped until the connection step starts it.
  lab.HostJson("XP32", std::string(R"({"arch": "x86", "ipv4": ["10.0.0.32"], "round_trip_ms": 2,
    "users": [{"sid": ")") + kXpUserSid + R"(", "name": "olduser", "domain": "XP32",
               "profile": "C:\\Documents and Settings\\olduser"}],
    "processes": [{"pid": 400, "name": "acme.exe",
                   "path": "C:\\Program Files\\Acme\\acme.exe"}],
    "services": {"RemoteRegistry": {"state": "stopped"}}})");
  // Holds XP's version values, the profile path, one Program Files folder, one uninstall entry and
  // one Windows Installer product under the S-1-5-18 UserData key.
  lab.Reg("XP32", "SOFTWARE.reg",
          RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                 {{"ProductName", "Microsoft Windows XP"}, {"CurrentVersion", "5.1"},
                  {"CurrentBuildNumber", "2600"}, {"CSDVersion", "Service Pack 3"},
                  {"SystemRoot", "C:\\WINDOWS"}}) +
              RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") +
                         kXpUserSid,
                     {{"ProfileImagePath", "C:\\Documents and Settings\\olduser"}}) +
              RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                     {{"ProgramFilesDir", "C:\\Program Files"}}) +
              RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeXP"),
                     {{"DisplayName", "Acme Widget XP"}, {"DisplayVersion", "1.5"},
                      {"Publisher", "Acme"}}) +
              RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\"
                          "S-1-5-18\\Products\\ABC\\InstallProperties"),
                     {{"DisplayName", "Acme Runtime"}, {"DisplayVersion", "1.2"},
                      {"Publisher", "Acme"}}));
  lab.Reg("XP32", "SYSTEM.reg", RemoteRegistryService());
  lab.Dir("XP32", "WINDOWS/System32");
  lab.Dir("XP32", "Program Files/Acme");
  // The hive holds one key and no shell folders.
  lab.File("XP32", "Documents and Settings/olduser/NTUSER.DAT",
           UserHive("[HKEY_CURRENT_USER\\Software\\Acme]\r\n"));

  // Windows 7, 64-bit, jdoe logged on with his shell folders in his hive.
  lab.HostJson("WIN7", std::string(R"({"arch": "x64", "ipv4": ["10.0.0.7"], "domain": "CORP",
    "users": [{"sid": ")") + kJdoeSid + R"(", "name": "jdoe", "domain": "CORP",
               "profile": "C:\\Users\\jdoe", "logged_on": true}],
    "processes": [{"pid": 500, "name": "app.exe", "path": "C:\\Program Files\\App\\app.exe"},
                  {"pid": 501, "name": "tray.exe", "path": "C:\\Program Files (x86)\\App\\tray.exe"}]})");
  // Holds a 64-bit host's two Program Files folders. The App entry's InstallLocation is quoted and
  // ends with a backslash; the JSON report gives it without either. The Tray entry sits under the
  // Wow6432Node view.
  lab.Reg("WIN7", "SOFTWARE.reg",
          RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                 {{"ProductName", "Windows 7 Professional"}, {"CurrentVersion", "6.1"},
                  {"CurrentBuildNumber", "7601"}, {"CSDVersion", "Service Pack 1"},
                  {"SystemRoot", "C:\\Windows"}}) +
              RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") +
                         kJdoeSid,
                     {{"ProfileImagePath", "C:\\Users\\jdoe"}}) +
              RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"),
                     {{"ProgramFilesDir", "C:\\Program Files"},
                      {"ProgramFilesDir (x86)", "C:\\Program Files (x86)"}}) +
              RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App"),
                     {{"DisplayName", "App Suite"}, {"DisplayVersion", "3.1"},
                      {"Publisher", "App Inc"},
                      {"InstallLocation", "\"C:\\Program Files\\App\\\""}}) +
              RegKey(Hklm("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tray"),
                     {{"DisplayName", "App Tray"}, {"DisplayVersion", "3.0"},
                      {"Publisher", "App Inc"}}));
  lab.Reg("WIN7", "SYSTEM.reg", RemoteRegistryService());
  lab.Dir("WIN7", "Windows/System32");
  lab.Dir("WIN7", "Program Files/App");
  lab.Dir("WIN7", "Program Files (x86)/App");
  // The AppData shell folder here is what the JSON report's appdata must come from.
  lab.File("WIN7", "Users/jdoe/NTUSER.DAT",
           UserHive("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                    "Shell Folders]\r\n\"AppData\"=\"C:\\\\Users\\\\jdoe\\\\Roaming\"\r\n"));

  // OFF is offline. NOREG refuses its registry but has a system folder, so its file system is
  // accessible.
  lab.HostJson("OFF", R"({"online": false, "ipv4": ["10.0.0.99"]})");
  lab.HostJson("NOREG", R"({"arch": "x86", "ipv4": ["10.0.0.50"], "refuse": ["registry"]})");
  lab.Dir("NOREG", "WINDOWS/System32");
}

class HostCommandTest : public ::testing::Test {
 protected:
  // All settings and data folders are inside the temporary folder, so a test never touches the
  // user's real ones.
  void SetUp() override {
    folders_.config_dir = dir_.path() / "config";
    folders_.data_dir = dir_.path() / "data";
    folders_.program_dir = dir_.path();
    BuildLab(lab_);
    // One second per echo request keeps the offline host short.
    ASSERT_EQ(Cli({"settings", "set", "PingResponse", "1"}), kExitOk) << err_;
  }

  // A default token never stops. Output and error replace those of the previous call.
  int Cli(const std::vector<std::string>& args, std::stop_token stop = {}) {
    std::ostringstream out, err;
    Io io{out, err};
    io.folders = &folders_;
    io.stop = std::move(stop);
    int rc = cli::Run(args, io);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }
  int Info(const std::string& host, bool json = false) {
    std::vector<std::string> args = {"--lab", lab_dir(), "host", "info", host};
    if (json) args.push_back("--json");
    return Cli(args);
  }
  std::string lab_dir() const { return (dir_.path() / "lab").string(); }

  // A service of a lab host as the lab kept it after the command.
  void ServiceAfterwards(const std::string& host, const std::string& name, uint32_t* state,
                         uint32_t* start_type) {
    std::unique_ptr<platform::lab::LabPlatform> lab = lab_.Open();
    ASSERT_TRUE(lab);
    const platform::CallContext ctx;
    platform::ServiceManagerPtr scm;
    ASSERT_EQ(lab->OpenManager(ctx, host, win::SC_MANAGER_ALL_ACCESS, &scm), 0u);
    platform::ServiceHandlePtr service;
    ASSERT_EQ(scm->Open(ctx, name, win::SERVICE_QUERY_STATUS | win::SERVICE_QUERY_CONFIG, &service),
              0u);
    platform::ServiceStatus status;
    platform::ServiceConfig config;
    ASSERT_EQ(service->QueryStatus(ctx, &status), 0u);
    ASSERT_EQ(service->QueryConfig(ctx, &config), 0u);
    *state = status.current_state;
    *start_type = config.start_type;
  }

  quorvane::testing::TempDir dir_;
  LabBuilder lab_{dir_.path() / "lab"};
  ProgramFolders folders_;
  std::string out_, err_;
};

TEST_F(HostCommandTest, TextReportOfAnXpHostInTheWorkersOrder) {
  ASSERT_EQ(Info("XP32"), kExitOk) << err_;
  EXPECT_EQ(err_, "");
  const std::vector<std::string> in_order = {
      "Connection to XP32\n",
      "  ping: answered in 2 ms\n",
      "  registry: accessible\n",
      "    RemoteRegistry: running; previous start type manual (3)\n",
      "Folder variables of XP32\n",
      "  OsCode: XP\n",
      "  OsName: Windows XP\n",
      "  CSDVersion: Service Pack 3\n",
      "  OsBits: x86\n",
      "  win: \\\\XP32\\C$\\WINDOWS\n",
      "  programfilesdirx86: \\\\XP32\\C$\\Program Files\n",
      // The record is fetched before the hive of a user who is not logged on
      // is loaded: the profile falls back to "Administrator".
      "  appdata: \\\\XP32\\C$\\Documents and Settings\\Administrator\\Application Data\n",
      "Folder variables of the second computer ADMINPC\n",
      "Logged-on user\n",
      "  user: XP32\\olduser\n",
      std::string("  SID: ") + kXpUserSid + "\n",
      "  profile name: olduser\n",
      "  hive loaded by this command: yes (unloaded again)\n",
      "Windows version: XP (Windows XP)\n",
      "Bitness: x86\n",
      "Installed products, uninstall entries (1)",
      "  Acme Widget XP | 1.5 | Acme |  |  | "
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeXP\n",
      "Installed products, Windows Installer (1)",
      "  Acme Runtime | 1.2 | Acme | ",
      "Running processes (1): id | name | path\n",
      "  400 | acme.exe | C:\\Program Files\\Acme\\acme.exe\n",
  };
  // Each piece is searched from the end of the one before, so both presence and order are checked.
  // Some pieces are line starts only, such as the product count headers.
  size_t at = 0;
  for (const std::string& piece : in_order) {
    size_t found = out_.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << out_;
    at = found + piece.size();
  }
  // Every one of the 37 folder fields of the host is listed.
  size_t first = out_.find("Folder variables of XP32\n");
  size_t second = out_.find("Folder variables of the second computer");
  std::string target = out_.substr(first, second - first);
  for (const char* field : {"  root: ", "  winsys64: ", "  allusersprofile: ", "  printhood: "}) {
    EXPECT_THAT(target, HasSubstr(field));
  }
  // One header line, 19 other lines and 37 folder fields make 57 lines.
  EXPECT_EQ(std::count(target.begin(), target.end(), '\n'), 1 + 19 + 37);
}

TEST_F(HostCommandTest, JsonReportOfAWindows7HostWithALoggedOnUser) {
  ASSERT_EQ(Info("WIN7", true), kExitOk) << err_;
  JsonError error;
  std::optional<JsonValue> json = ParseJson(out_, &error);
  ASSERT_TRUE(json) << error.ToString() << "\n" << out_;
  EXPECT_EQ(json->GetString("host"), "WIN7");
  const JsonValue* connection = json->Find("connection");
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->GetBool("fully_connected"));
  EXPECT_TRUE(connection->Find("ping")->GetBool("succeeded"));
  EXPECT_TRUE(connection->Find("registry")->GetBool("accessible"));

  const JsonValue* target = json->Find("folder_variables")->Find("target");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->GetString("OsCode"), "WIN7");
  EXPECT_EQ(target->GetString("ProductName"), "Windows 7 Professional");
  EXPECT_EQ(target->GetString("UserSid"), kJdoeSid);
  EXPECT_EQ(target->GetString("OsBits"), "x64");
  EXPECT_TRUE(target->GetBool("Is64Bit"));
  const JsonValue* folders = target->Find("Folders");
  ASSERT_TRUE(folders && folders->is_object());
  // The same 37 fields as in the text report.
  EXPECT_EQ(folders->as_object().size(), 37u);
  EXPECT_EQ(folders->GetString("programfilesdirx86"), "\\\\WIN7\\C$\\Program Files (x86)");
  EXPECT_EQ(folders->GetString("appdata"), "\\\\WIN7\\C$\\Users\\jdoe\\Roaming");  // from the hive
  EXPECT_EQ(folders->GetString("desktop"), "\\\\WIN7\\C$\\Users\\jdoe\\Desktop");  // default
  EXPECT_EQ(json->Find("folder_variables")->Find("second")->GetString("HostName"), "ADMINPC");

  const JsonValue* user = json->Find("user");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->GetString("name"), "jdoe");
  EXPECT_EQ(user->GetString("domain"), "CORP");
  EXPECT_EQ(user->GetString("sid"), kJdoeSid);
  EXPECT_EQ(user->GetString("profile_name"), "jdoe");
  // The default true makes a missing key fail this check.
  EXPECT_FALSE(user->GetBool("hive_loaded_by_command", true));

  EXPECT_EQ(json->Find("os")->GetString("code"), "WIN7");
  EXPECT_EQ(json->Find("os")->GetString("name"), "Windows 7");
  EXPECT_EQ(json->Find("os")->GetString("bits"), "x64");

  // Both registry views of a 64-bit host.
  const JsonValue& entries = *json->Find("installed_products")->Find("uninstall_entries");
  // The 64-bit view's entry comes first, then the Wow6432Node entry.
  ASSERT_EQ(entries.as_array().size(), 2u);
  EXPECT_EQ(entries.as_array()[0].GetString("display_name"), "App Suite");
  // The quotes and trailing backslash from the registry value are gone.
  EXPECT_EQ(entries.as_array()[0].GetString("install_location"), "C:\\Program Files\\App");
  EXPECT_EQ(entries.as_array()[1].GetString("key_path"),
            "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tray");
  EXPECT_TRUE(json->Find("installed_products")->Find("installer_products")->as_array().empty());

  const JsonValue& processes = *json->Find("processes");
  ASSERT_EQ(processes.as_array().size(), 2u);
  EXPECT_EQ(processes.as_array()[1].GetInt("id"), 501);
  EXPECT_EQ(processes.as_array()[1].GetString("path"), "C:\\Program Files (x86)\\App\\tray.exe");
  // A fully successful report has no failure object.
  EXPECT_EQ(json->Find("failure"), nullptr);
}

TEST_F(HostCommandTest, ServicesAreGivenBackOnlyWhenTheSettingsAskForIt) {
  uint32_t state = 0, start_type = 0;
  // As the worker: a service it started stays running without revert.
  ASSERT_EQ(Info("XP32"), kExitOk) << err_;
  ServiceAfterwards("XP32", "RemoteRegistry", &state, &start_type);
  EXPECT_EQ(state, win::SERVICE_RUNNING);
  EXPECT_EQ(start_type, win::SERVICE_DEMAND_START);

  // The rebuild puts RemoteRegistry back to stopped, and both settings ask for the revert.
  BuildLab(lab_);  // stopped again
  ASSERT_EQ(Cli({"settings", "set", "RevertRemoteServicesToOriginalState", "1"}), kExitOk);
  ASSERT_EQ(Cli({"settings", "set", "RemoteServicesModeAutomatic", "1"}), kExitOk);
  ASSERT_EQ(Info("XP32"), kExitOk) << err_;
  // The hive was unloaded while the remote registry still ran.
  EXPECT_THAT(out_, HasSubstr("hive loaded by this command: yes (unloaded again)\n"));
  EXPECT_THAT(out_, HasSubstr("RemoteRegistry: running; previous start type manual (3); "
                              "start type given back\n"));
  // After the revert the service is stopped again and its start type is still demand start.
  ServiceAfterwards("XP32", "RemoteRegistry", &state, &start_type);
  EXPECT_EQ(state, win::SERVICE_STOPPED);
  EXPECT_EQ(start_type, win::SERVICE_DEMAND_START);
}

TEST_F(HostCommandTest, OfflineAndRefusingHostsEndWithTheFailedStep) {
  ASSERT_EQ(Info("OFF"), kExitFailed);
  // The ping limit of 1000 ms comes from PingResponse 1, set in SetUp.
  EXPECT_THAT(err_, HasSubstr("quorvane-cli host info: OFF: FAILED TO PING REMOTE HOST WITHIN "
                              "1000 MS: "));
  EXPECT_THAT(out_, HasSubstr("  file system: not accessible: The network path was not found.\n"));
  EXPECT_THAT(out_, HasSubstr("  remote services: not examined"));
  // Folder variables are only reported once the connection succeeds.
  EXPECT_THAT(out_, Not(HasSubstr("Folder variables")));

  // The error text is exactly one line naming the failed registry step.
  ASSERT_EQ(Info("NOREG"), kExitFailed);
  EXPECT_EQ(err_,
            "quorvane-cli host info: NOREG: FAILED TO CONNECT TO REGISTRY SYSTEM: Access is "
            "denied.\n");
  EXPECT_THAT(out_, HasSubstr("  file system: accessible\n"));

  // In JSON the failing step, its description and the system error are separate fields, and folder
  // variables are absent.
  ASSERT_EQ(Info("NOREG", true), kExitFailed);
  std::optional<JsonValue> json = ParseJson(out_);
  ASSERT_TRUE(json) << out_;
  const JsonValue* failure = json->Find("failure");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->GetString("step"), "registry");
  EXPECT_EQ(failure->GetString("description"), "FAILED TO CONNECT TO REGISTRY SYSTEM");
  EXPECT_EQ(failure->GetString("error"), "Access is denied.");
  EXPECT_EQ(json->Find("folder_variables"), nullptr);
}

// The stop is requested before the call. The command ends with STOPPED, and the service is still
// stopped, so the host was not touched.
TEST_F(HostCommandTest, StopRequestEndsTheCommandWithoutTouchingTheHost) {
  std::stop_source stop;
  stop.request_stop();
  ASSERT_EQ(Cli({"--lab", lab_dir(), "host", "info", "XP32"}, stop.get_token()), kExitFailed);
  EXPECT_THAT(err_, HasSubstr("XP32: STOPPED"));
  uint32_t state = 0, start_type = 0;
  ServiceAfterwards("XP32", "RemoteRegistry", &state, &start_type);
  EXPECT_EQ(state, win::SERVICE_STOPPED);
}

TEST_F(HostCommandTest, MissingLabIsAFailureAndBadUsageComesFirst) {
  const std::string missing = (dir_.path() / "nowhere").string();
  // A missing lab folder and a folder without a lab are both failures, not usage errors.
  ASSERT_EQ(Cli({"--lab", missing, "host", "info", "XP32"}), kExitFailed);
  EXPECT_THAT(err_, HasSubstr("the lab folder " + missing + " does not exist"));
  fs::create_directories(dir_.path() / "empty");
  ASSERT_EQ(Cli({"--lab", (dir_.path() / "empty").string(), "host", "info", "XP32"}),
            kExitFailed);
  EXPECT_THAT(err_, HasSubstr("holds no lab"));
  // Without --lab: the lab folder of the data folder.
  ASSERT_EQ(Cli({"host", "info", "XP32"}), kExitFailed);
  EXPECT_THAT(err_, HasSubstr((folders_.data_dir / "Lab").string()));
  fs::create_directories(folders_.data_dir);
  fs::rename(dir_.path() / "lab", folders_.data_dir / "Lab");
  EXPECT_EQ(Cli({"host", "info", "XP32"}), kExitOk) << err_;

  // A command that needs no platform never opens one.
  EXPECT_EQ(Cli({"--lab", missing, "settings", "show"}), kExitOk) << err_;

  // Each line is a usage error. The lab path is never checked for them, as the absence of "does
  // not exist" shows. This covers a missing or repeated --lab, a wrong subcommand or argument
  // count, an unknown option, and host names holding backslashes or slashes.
  const std::vector<std::vector<std::string>> bad = {
      {"--lab"},
      {"--lab", "", "host", "info", "XP32"},
      {"--lab", missing, "--lab", missing, "host", "info", "XP32"},
      {"--lab", missing, "host"},
      {"--lab", missing, "host", "list"},
      {"--lab", missing, "host", "info"},
      {"--lab", missing, "host", "info", "A", "B"},
      {"--lab", missing, "host", "info", "A", "--verbose"},
      {"--lab", missing, "host", "info", "PC1\\C$\\Windows"},
      {"--lab", missing, "host", "info", "PC1/../PC2"},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(Cli(args), kExitUsage) << ::testing::PrintToString(args);
    EXPECT_THAT(err_, Not(HasSubstr("does not exist"))) << ::testing::PrintToString(args);
  }
  // Help succeeds with no lab at all.
  ASSERT_EQ(Cli({"--help"}), kExitOk);
  EXPECT_THAT(out_, HasSubstr("quorvane-cli [--lab DIR] COMMAND"));
  EXPECT_THAT(out_, HasSubstr("host"));
}

}  // namespace
}  // namespace quorvane::cli
