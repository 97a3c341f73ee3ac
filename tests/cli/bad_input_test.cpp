// quorvane-cli on an administrator's worst day: a scheduler that stops the
// job, names a project file cannot hold, escape sequences in host answers,
// links, folders and devices where files are expected, and a folder that
// cannot be deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "common/temp_dir.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/json.h"
#include "support/program_folders.h"

// The test's own environment, which Child copies into the spawned process.
extern char** environ;

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kProduct[] = "Contoso Backup Agent";
// The searches and uninstalls below all target this host, where the product is installed.
constexpr char kHost[] = "PC01";  // online, answers every channel, has the product

class BadInputTest : public ::testing::Test {
 protected:
  // Builds one small lab for the whole suite: 2 hosts, seed 7, and only kProduct, put on every
  // host. Each test then works on a copy, so a test may change or uninstall things freely.
  static void SetUpTestSuite() {
    master_ = new quorvane::testing::TempDir;
    labgen::LabOptions o;
    o.hosts = 2;
    o.seed = 7;
    o.scale = labgen::LabScale::kSmall;
    std::vector<labgen::ProductDef> all;
    Status s = labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &all);
    ASSERT_TRUE(s) << s.message();
    // Products with any other name are dropped, and the assertion below requires exactly one
    // definition with this name in the data folder.
    for (auto& p : all) {
      if (p.name != kProduct) continue;
      p.hosts_percent = 100;
      o.products.push_back(p);
    }
    ASSERT_EQ(o.products.size(), 1u);
    s = labgen::CreateLab(master_->path() / "lab", o);
    ASSERT_TRUE(s) << s.message();
  }
  static void TearDownTestSuite() {
    delete master_;
    master_ = nullptr;
  }

  // The folders are derived from the same variables that Child passes on. A CLI run in this
  // process and one in a spawned process therefore read and write the same settings and state.
  void SetUp() override {
    // The folders a child process finds from the same environment.
    env_.executable = QUORVANE_CLI_PATH;
    env_.home = PathToUtf8(dir_.path());
    env_.xdg_config_home = PathToUtf8(dir_.path() / "config");
    env_.xdg_data_home = PathToUtf8(dir_.path() / "data");
    env_.xdg_state_home = PathToUtf8(dir_.path() / "state");
    env_.data_override = QUORVANE_SOURCE_DIR "/data";
    folders_ = ComputeProgramFolders(env_);
    CopyLab(lab());
    storage_ = (dir_.path() / "projects").string();
    // Written before each test, because every test has a fresh temporary home.
    ASSERT_EQ(Cli({"settings", "set", "PingResponse", "1"}), kExitOk) << err_;
  }

  fs::path lab() const { return dir_.path() / "lab"; }
  fs::path product_folder(const fs::path& lab_folder) const {
    return lab_folder / "hosts" / kHost / "C" / "Program Files" / "Contoso" / "Backup Agent";
  }
  // The target is removed first so a recursive copy never meets files that are already there.
  static void CopyLab(const fs::path& to) {
    fs::remove_all(to);
    fs::copy(master_->path() / "lab", to, fs::copy_options::recursive);
  }

  // Runs the CLI in this process with --lab put in front; an empty folder means the test's own
  // lab. Output and error replace the previous run's text, so they must be read before the next
  // call.
  int Cli(std::vector<std::string> args, const fs::path& lab_folder = {}) {
    std::ostringstream out, err;
    Io io{out, err};
    io.folders = &folders_;
    args.insert(args.begin(), {"--lab", (lab_folder.empty() ? lab() : lab_folder).string()});
    int rc = cli::Run(args, io);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }

  // Saves the search result for "Contoso" on kHost as the project "Contoso" in storage_; the
  // uninstall tests load that project.
  void SaveProductProject(const fs::path& lab_folder = {}) {
    ASSERT_EQ(Cli({"search", "--host", kHost, "--criteria", "Contoso", "--save-as", "Contoso",
                   "--storage", storage_, "--no-start-delay"},
                  lab_folder),
              kExitOk)
        << out_ << err_;
  }

  // Counts the product's items that the audit still finds present on kHost. A drop between two
  // counts shows that removal work was done.
  int PresentItems(const fs::path& lab_folder) {
    std::vector<labgen::AuditEntry> entries;
    Status s = labgen::AuditLab(lab_folder, {kHost, kProduct}, &entries);
    EXPECT_TRUE(s) << s.message();
    int present = 0;
    for (const auto& e : entries)
      for (const auto& item : e.items) present += item.state == labgen::ItemState::kPresent;
    return present;
  }

  static quorvane::testing::TempDir* master_;
  quorvane::testing::TempDir dir_;
  FolderEnvironment env_;
  ProgramFolders folders_;
  std::string storage_;
  std::string out_, err_;
};

quorvane::testing::TempDir* BadInputTest::master_ = nullptr;

// quorvane-cli as a child process; standard output and error go to files.
class Child {
 public:
  // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and QUORVANE_DATA_DIR come from env.
  // Every parent variable starting with "HOME=", "XDG_" or "QUORVANE_" is left out, so the child
  // never gets a second value for them.
  Child(const std::vector<std::string>& args, const FolderEnvironment& env, const fs::path& out,
        const fs::path& err) {
    std::vector<std::string> vars = {"HOME=" + env.home, "XDG_CONFIG_HOME=" + env.xdg_config_home,
                                     "XDG_DATA_HOME=" + env.xdg_data_home,
                                     "XDG_STATE_HOME=" + env.xdg_state_home,
                                     "QUORVANE_DATA_DIR=" + env.data_override};
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      const bool replaced = v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("QUORVANE_");
      if (!replaced) vars.emplace_back(v);
    }
    std::vector<std::string> argv = {QUORVANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Pointers into the strings, ending with the nullptr that argv and envp need. The string
    // vectors stay alive until posix_spawn has returned.
    auto pointers = [](std::vector<std::string>& strings) {
      std::vector<char*> p;
      for (std::string& s : strings) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    std::vector<char*> cargv = pointers(argv), cenv = pointers(vars);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error are opened fresh (truncated) for each child.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An empty mask and default handling for SIGINT, SIGTERM, SIGHUP and SIGPIPE mean a signal
    // blocked or ignored in the test runner is not blocked or ignored in the child. The signal
    // test needs SIGTERM and SIGHUP to reach the CLI's own handling.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // pid_ is valid only when this returns 0; every later call depends on started_.
    started_ = posix_spawn(&pid_, cargv[0], &actions, &attr, cargv.data(), cenv.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A child that was never reaped by Wait is killed and waited for, so no process outlives the
  // test.
  ~Child() {
    if (started_ && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return started_; }
  void Signal(int s) { kill(pid_, s); }
  // The exit code, or -1 when it did not end in time (or ended by a signal).
  int Wait(std::chrono::seconds limit) {
    // Polls every 20 ms without blocking. exited_ is set only when the child is actually reaped,
    // and a child ended by a signal also gives -1.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Still running; an ended child's exit code is then read by Wait.
  bool running() {
    // WNOWAIT leaves the child unreaped so Wait can still collect its status. si_pid stays 0 while
    // the child has not ended, and an error from waitid counts as not running.
    if (exited_) return false;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool exited_ = false;
};

std::string ReadText(const fs::path& p) { return ReadFileBytes(p).value_or(""); }

// Each signal gets its own lab copy, log and results file, so the SIGHUP run does not start with
// SIGTERM's half-removed product.
TEST_F(BadInputTest, StopSignalEndsTheUninstallLikeCtrlCWithLogResultsAndSummary) {
  SaveProductProject();
  for (int signal_number : {SIGTERM, SIGHUP}) {
    const std::string name = signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    const fs::path lab_copy = dir_.path() / ("lab-" + name);
    CopyLab(lab_copy);
    // Every call on the host waits a little, so the run is still busy when
    // the signal comes.
    const fs::path host_json = lab_copy / "hosts" / kHost / "host.json";
    JsonValue host;
    ASSERT_TRUE(LoadJsonFile(host_json, &host));
    host.Set("latency_ms", 10);
    ASSERT_TRUE(WriteFileAtomic(host_json, WriteJson(host)));
    // The count taken before the run; the count after it must be lower.
    const int present_before = PresentItems(lab_copy);

    const fs::path log = dir_.path() / (name + ".log"), csv = dir_.path() / (name + ".csv");
    Child child({"--lab", lab_copy.string(), "uninstall", "--project", "Contoso", "--hosts", kHost,
                 "--storage", storage_, "--no-start-delay", "--results", csv.string()},
                env_, log, dir_.path() / (name + ".err"));
    ASSERT_TRUE(child.started());
    // The files are gone once the folders are announced.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadText(log).find("Folder(s) For Search Criteria") == std::string::npos &&
           child.running() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the child already ended, the signal would prove nothing, so the test stops here with the
    // log.
    ASSERT_TRUE(child.running()) << "the run ended before the signal:\n" << ReadText(log);
    child.Signal(signal_number);
    // A signalled run must end on its own with kExitFailed within 60 s; -1 here means it hung or
    // died from the signal itself.
    ASSERT_EQ(child.Wait(std::chrono::seconds(60)), kExitFailed) << ReadText(dir_.path() / (name + ".err"));

    const std::string text = ReadText(log);
    EXPECT_THAT(text, HasSubstr(name + ": terminating the running hosts"));
    EXPECT_THAT(text, HasSubstr(std::string(kHost) + ": TERMINATED - Thread Terminated Manually"));
    // The summary counts the host as terminated, not failed.
    EXPECT_THAT(text, HasSubstr("Processing 1 of 1 Computers(s), 0 Computer(s) Failed, "
                                "1 Computer(s) Terminated"));
    const std::string rows = ReadText(csv);
    // The results file shows that removal had begun, that the termination was logged and that no
    // host finished.
    EXPECT_THAT(rows, ::testing::ContainsRegex("REMOVING [0-9]+ FILES"));
    EXPECT_THAT(rows, HasSubstr("THREAD TERMINATED MANUALLY,OPERATION ABORTED"));
    EXPECT_THAT(rows, Not(HasSubstr("REMOTE UNINSTALL COMPLETED")));
    EXPECT_LT(PresentItems(lab_copy), present_before);  // the work done before the signal
  }
}

TEST_F(BadInputTest, SearchLeavesOutNamesAProjectCannotHoldAndEscapesControlCharacters) {
  const fs::path folder = product_folder(lab());
  // One name holds a line break and one an ANSI escape sequence.
  ASSERT_TRUE(WriteFileAtomic(folder / "two\nlines.txt", "x"));
  ASSERT_TRUE(WriteFileAtomic(folder / "red\x1b[31m.txt", "x"));
  SaveProductProject();

  // The name with a line break is left out of the project and reported, with the byte shown as
  // <0x0A>. The escape byte is shown as <0x1B> in output, while the project keeps the name with
  // the raw byte.
  EXPECT_THAT(out_, HasSubstr("Left out of the project (FILESFOUND.txt): the name holds a line "
                              "break: %programfiles%\\Contoso\\Backup Agent\\two<0x0A>lines.txt"));
  EXPECT_THAT(out_, HasSubstr("%programfiles%\\Contoso\\Backup Agent\\red<0x1B>[31m.txt"));
  // No raw escape byte reaches the terminal output.
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
  ProjectLists project;
  ASSERT_TRUE(LoadProject("Contoso", storage_, project).clean());
  EXPECT_TRUE(project.file.files.ContainsLine("%programfiles%\\Contoso\\Backup Agent\\cbagent.exe"));
  EXPECT_TRUE(project.file.files.ContainsLine("%programfiles%\\Contoso\\Backup Agent\\red\x1b[31m.txt"));
  for (const std::string& line : project.file.files) EXPECT_THAT(line, Not(HasSubstr("lines.txt")));

  // The same search as JSON: the note is an object of its own.
  ASSERT_EQ(Cli({"search", "--host", kHost, "--criteria", "Contoso", "--no-start-delay", "--json"}),
            kExitOk);
  // In JSON the note is a separate event object.
  EXPECT_THAT(out_, HasSubstr("{\"event\":\"Note\",\"text\":\"Left out of the project"));
  EXPECT_EQ(out_.find('\x1b'), std::string::npos);
}

TEST_F(BadInputTest, FolderLeftBehindIsReportedNotTakenForDeleted) {
  SaveProductProject();
  // A name Windows cannot delete, nor schedule for the next start.
  fs::create_directories(product_folder(lab()) / "odd");
  // The file inside "odd" keeps the folder from being removed.
  ASSERT_TRUE(WriteFileAtomic(product_folder(lab()) / "odd" / "a:b", "x"));
  ASSERT_EQ(Cli({"uninstall", "--project", "Contoso", "--hosts", kHost, "--storage", storage_,
                 "--no-start-delay"}),
            kExitOk)
      << out_ << err_;
  // The file stays, the folder is reported as not deleted, and no reboot deletion is claimed for
  // it.
  EXPECT_TRUE(fs::exists(product_folder(lab()) / "odd" / "a:b"));
  EXPECT_THAT(out_, HasSubstr("Folder: Directory could not be Deleted - Operation Failed -> \\\\" +
                              std::string(kHost) + "\\C$\\Program Files\\Contoso"));
  EXPECT_THAT(out_, Not(HasSubstr("Directory Deleted on next Reboot")));
}

TEST_F(BadInputTest, WritesReplaceOnlyRegularFilesAndReadsTakeOnlyFiles) {
  // An empty project is enough, because the run must fail before any host work.
  ASSERT_TRUE(SaveProject("P", ProjectLists{}, storage_));
  const fs::path victim = dir_.path() / "victim.txt";
  ASSERT_TRUE(WriteFileAtomic(victim, "keep"));
  // A link to a file, a folder and a device are each given as the results file. Each run must fail
  // with the same message and leave the target as it was.
  fs::create_symlink(victim, dir_.path() / "link.csv");
  fs::create_directories(dir_.path() / "folder.csv");
  for (const fs::path& target : {dir_.path() / "link.csv", dir_.path() / "folder.csv",
                                 fs::path("/dev/null")}) {
    EXPECT_EQ(Cli({"uninstall", "--project", "P", "--hosts", kHost, "--storage", storage_,
                   "--no-start-delay", "--results", target.string()}),
              kExitFailed)
        << target;
    EXPECT_THAT(err_, HasSubstr("only a regular file is replaced")) << target;
  }
  // The linked file keeps its text and the link is still a link.
  EXPECT_EQ(ReadText(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.csv"));

  // The settings file behind a link is not replaced either.
  fs::create_directories(folders_.config_dir);
  // The settings file is replaced by a link to the victim, so a settings write must fail and leave
  // the victim unchanged.
  fs::remove(folders_.SettingsStoreIni());
  fs::create_symlink(victim, folders_.SettingsStoreIni());
  EXPECT_EQ(Cli({"settings", "set", "PingResponse", "2"}), kExitFailed);
  EXPECT_THAT(err_, HasSubstr("symbolic link"));
  EXPECT_EQ(ReadText(victim), "keep");

  ASSERT_EQ(mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
  // The second host line holds an escape sequence, which must show as <0x1B> in the message.
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "hosts.txt", "PC02\nPC\x1b[2J1\n"));
  // Input files that are folders, devices, pipes or hold bad names are usage errors (kExitUsage),
  // and no raw escape byte may reach the error text.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"uninstall", "--project", "P", "--hosts-file", dir_.path().string()}, "is a folder, not a file"},
      {{"uninstall", "--project", "P", "--hosts-file", "/dev/zero"}, "is a device, not a file"},
      {{"search", "--host", kHost, "--criteria-file", (dir_.path() / "fifo").string()},
       "is a pipe, not a file"},
      {{"uninstall", "--project", "P", "--hosts-file", (dir_.path() / "hosts.txt").string()},
       "line 2: 'PC<0x1B>[2J1' is not a computer name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cli(c.args), kExitUsage) << c.message;
    EXPECT_THAT(err_, HasSubstr(c.message));
    EXPECT_EQ(err_.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvane::cli
