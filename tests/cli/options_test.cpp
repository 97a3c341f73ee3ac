// The shared options of the job commands: one validation and one message for
// each option in every command that takes it, and help texts listing the
// options the commands parse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli.h"
#include "common/temp_dir.h"
#include "support/program_folders.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a fresh temporary directory. SetUp points the config and data folders into it,
// and the shipped folder at the data folder of the source tree named by QUORVANE_SOURCE_DIR.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.config_dir = dir_.path() / "config";
    folders_.data_dir = dir_.path() / "data";
    folders_.program_dir = dir_.path();
    folders_.shipped_dir = fs::path(QUORVANE_SOURCE_DIR) / "data";
  }

  int Cli(std::vector<std::string> args) {
    std::ostringstream out, err;
    Io io{out, err};
    io.folders = &folders_;
    // No lab: a usage error must come before anything is opened.
    args.insert(args.begin(), {"--lab", (dir_.path() / "no-lab").string()});
    // Each call replaces out_ and err_, so checks only ever see the streams of the latest run.
    int rc = cli::Run(args, io);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }

  // Holds the temporary directory. The lab path that Cli passes lies inside it, so the end of each
  // test can check that nothing was created there.
  quorvane::testing::TempDir dir_;
  ProgramFolders folders_;
  std::string out_, err_;
};

// Every shared-option case runs against every command. That is two commands times nine cases, or
// eighteen runs. Each run must exit with kExitUsage and print the message after the prefix
// "quorvane-cli <command>: ".
TEST_F(OptionsTest, SharedOptionsAreRefusedAlikeInEveryCommand) {
  // Uninstall gets a valid project and host, so only the appended argument can be at fault.
  const std::vector<std::vector<std::string>> commands = {
      {"uninstall", "--project", "P", "--hosts", "PC01"},
      {"demo"},
  };
  // extra is appended after the command's own arguments. message is the exact text expected after
  // the prefix.
  struct Case {
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {{"--threads", "5x"}, "--threads takes a number from 1 to 100"},
      {{"--threads", "0"}, "--threads takes a number from 1 to 100"},
      {{"--threads", "101"}, "--threads takes a number from 1 to 100"},
      {{"--threads", "-3"}, "--threads takes a number from 1 to 100"},
      {{"--threads", ""}, "--threads takes a number from 1 to 100"},
      {{"--threads=7x"}, "--threads takes a number from 1 to 100"},
      {{"--threads"}, "--threads needs a value"},
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"stray"}, "unknown argument 'stray'"},
  };
  // The "5x" and "--threads=7x" cases show that trailing characters are refused rather than cut
  // off. "0", "101" and "-3" test the bounds 1 to 100. A bare --threads at the end of the line
  // must say that the value is missing.
  for (const auto& command : commands) {
    for (const Case& c : cases) {
      std::vector<std::string> args = command;
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      // SCOPED_TRACE labels any failure with the full argument list, since the same message
      // repeats across commands.
      SCOPED_TRACE(::testing::PrintToString(args));
      EXPECT_EQ(Cli(args), kExitUsage);
      // The trailing newline in the expected text checks that the message ends right there, with
      // nothing added after it.
      EXPECT_THAT(err_, HasSubstr("quorvane-cli " + command[0] + ": " + c.message + "\n"));
    }
  }

  // Host lists, storage and the other shared options: the same words in the
  // search and the uninstall.
  struct HostCase {
    // Each case is a whole command line. message may be a full line with its prefix and newline,
    // or just a key word such as "--json" when only the option's name is checked.
    std::vector<std::string> args;
    const char* message;
  } host_cases[] = {
      {{"uninstall", "--project", "P", "--hosts", "PC01,bad host"}, "'bad host' is not a computer name"},
      {{"search", "--criteria", "x", "--host", "bad host"}, "'bad host' is not a computer name"},
      {{"uninstall", "--project", "P", "--hosts", "PC01", "--storage"}, "--storage needs a value"},
      {{"search", "--criteria", "x", "--host", "PC01", "--storage"}, "--storage needs a value"},
      {{"search", "--criteria", "x", "--host", "PC01", "--json=maybe"}, "--json"},
      {{"uninstall", "--project", "P", "--hosts", "PC01", "--json=maybe"}, "--json"},
      {{"uninstall", "--project", "..", "--hosts", "PC01"}, "project name"},
      {{"search", "--criteria", "x", "--host", "PC01", "--save-as", ".."}, "project name"},
      {{"settings", "show", "--yaml"}, "quorvane-cli settings show: unknown argument '--yaml'\n"},
      {{"settings", "show", "--json=maybe"}, "--json"},
      {{"settings", "set", "AlwaysPing"}, "quorvane-cli settings set: expected KEY VALUE\n"},
      {{"settings", "frob"}, "quorvane-cli settings: unknown action 'frob'\n"},
      {{"projects", "list", "--storage"}, "quorvane-cli projects: --storage needs a value\n"},
      {{"projects", "list", "--bogus"}, "quorvane-cli projects: unknown argument '--bogus'\n"},
      {{"projects", "list", "--json=maybe"}, "--json"},
      {{"projects", "show", ".."}, "project name"},
      {{"projects", "import", "x", "--as"}, "quorvane-cli projects: --as needs a value\n"},
      {{"host", "info", "bad host"}, "quorvane-cli host info: 'bad host' is not a computer name"},
      {{"host", "info", "PC01", "--verbose"}, "quorvane-cli host info: unknown argument '--verbose'\n"},
      {{"host", "info", "PC01", "--json=maybe"}, "--json"},
      {{"host", "info"}, "quorvane-cli host info: expected HOST\n"},
      {{"lab", "create", "no-lab", "--hosts", "0"}, "quorvane-cli lab create: --hosts takes a number from 1 to 5000\n"},
      {{"lab", "create", "no-lab", "--hosts"}, "quorvane-cli lab create: --hosts needs a value\n"},
      {{"lab", "create", "no-lab", "--seed", "x"}, "quorvane-cli lab create: --seed takes a number from 0 to"},
      {{"lab", "create", "no-lab", "--scale", "huge"}, "quorvane-cli lab create: --scale takes small, default or large\n"},
      {{"lab", "create", "no-lab", "stray"}, "quorvane-cli lab create: unknown argument 'stray'\n"},
      {{"lab", "audit", "no-lab", "--host", "bad host"}, "quorvane-cli lab audit: 'bad host' is not a computer name"},
      {{"lab", "audit", "no-lab", "--colour"}, "quorvane-cli lab audit: unknown argument '--colour'\n"},
      {{"lab", "audit", "no-lab", "--product"}, "quorvane-cli lab audit: --product needs a value\n"},
      {{"lab", "snapshot", "no-lab", "--json"}, "quorvane-cli lab snapshot: unknown argument '--json'\n"},
      {{"lab", "diff", "a", "b", "--bogus"}, "quorvane-cli lab diff: unknown argument '--bogus'\n"},
      // The options before the command.
      {{"--lab", "other", "settings", "show"}, "quorvane-cli: --lab is given more than once\n"},
      {{"--bogus", "settings", "show"}, "quorvane-cli: unknown argument '--bogus'\n"},
  };
  // Each case is expected to fail during parsing, before any lab, storage or host is touched.
  for (const HostCase& c : host_cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Cli(c.args), kExitUsage);
    EXPECT_THAT(err_, HasSubstr(c.message));
  }
  // Nothing was created where the lab would be.
  EXPECT_FALSE(fs::exists(dir_.path() / "no-lab"));
}

// For each command, the help must show the usage line and every listed option at the start of an
// indented line. COMMAND --help must print the same text as help COMMAND.
TEST_F(OptionsTest, HelpListsTheOptionsFromTheirDefinitions) {
  struct Case {
    const char* command;
    // Each entry is the option with its value placeholder, exactly as the help prints it.
    std::vector<const char*> options;
  } cases[] = {
      {"uninstall",
       {"--project NAME", "--hosts LIST", "--hosts-file FILE", "--threads N", "--no-start-delay",
        "--storage PATH", "--json", "--results FILE.csv", "--os NAME", "--file-rule all|any|missing",
        "--registry-key ROOT\\KEY"}},
      {"search",
       {"--host HOST", "--criteria TEXT", "--criteria-file FILE", "--exclude-file FILE", "--save-as NAME",
        "--force", "--storage PATH", "--no-start-delay", "--json"}},
      {"demo", {"--product NAME", "--threads N", "--verbose"}},
      {"settings", {"--defaults", "--json"}},
      {"projects", {"--storage PATH", "--as NAME", "--json"}},
      {"host", {"--json"}},
      {"lab",
       {"--hosts N", "--seed S", "--scale small|default|large", "--products NAMES", "--product-file FILE",
        "--force", "--host HOST", "--product NAME", "--json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // ASSERT rather than EXPECT, because a failed help run leaves nothing worth comparing.
    ASSERT_EQ(Cli({"help", c.command}), kExitOk);
    const std::string help = out_;
    // The lab command works on the folder it is given, not on --lab.
    const std::string usage = std::string("Usage: quorvane-cli ") +
                              (c.command == std::string("lab") ? "" : "[--lab DIR] ") + c.command;
    EXPECT_THAT(help, HasSubstr(usage));
    // The "\n  " prefix requires the option to open a help line. A mention inside some other
    // option's description does not count.
    for (const char* option : c.options) EXPECT_THAT(help, HasSubstr("\n  " + std::string(option)));
    // `COMMAND --help` gives the same text.
    ASSERT_EQ(Cli({c.command, "--help"}), kExitOk);
    EXPECT_EQ(out_, help);
  }
  // One definition, one description: --threads reads the same in both commands.
  Cli({"help", "uninstall"});
  const std::string uninstall = out_;
  Cli({"help", "demo"});
  // The whole line is matched, padding included. Two spaces plus "--threads N" (11 characters)
  // plus 10 spaces make 23, so the description starts at column 24, the same column as the --lab
  // and --version lines checked below.
  const std::string line = "  --threads N          hosts worked on at once (1-100; setting MaxExecuteThreads)\n";
  EXPECT_THAT(uninstall, HasSubstr(line));
  EXPECT_THAT(out_, HasSubstr(line));

  // The program's own help: its options and every command of the table.
  ASSERT_EQ(Cli({"--help"}), kExitOk);
  EXPECT_THAT(out_, HasSubstr("\n  --lab DIR            work on the lab"));
  EXPECT_THAT(out_, HasSubstr("\n  --version            "));
  // Each name in the command table must open a help line and be followed by a space, so one name
  // cannot match as a prefix of a longer one.
  for (const Command& c : Commands())
    EXPECT_THAT(out_, HasSubstr("\n  " + std::string(c.name) + " ")) << c.name;
  const std::string top = out_;
  // help with no command must print the same text as --help.
  ASSERT_EQ(Cli({"help"}), kExitOk);
  EXPECT_EQ(out_, top);
}

}  // namespace
}  // namespace quorvane::cli
