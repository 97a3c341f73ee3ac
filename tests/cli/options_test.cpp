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
    int rc = cli::Run(args, io);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }

  quorvane::testing::TempDir dir_;
  ProgramFolders folders_;
  std::string out_, err_;
};

TEST_F(OptionsTest, SharedOptionsAreRefusedAlikeInEveryCommand) {
  const std::vector<std::vector<std::string>> commands = {
      {"uninstall", "--project", "P", "--hosts", "PC01"},
      {"demo"},
  };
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
  for (const auto& command : commands) {
    for (const Case& c : cases) {
      std::vector<std::string> args = command;
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      EXPECT_EQ(Cli(args), kExitUsage);
      EXPECT_THAT(err_, HasSubstr("quorvane-cli " + command[0] + ": " + c.message + "\n"));
    }
  }

  // Host lists, storage and the other shared options: the same words in the
  // search and the uninstall.
  struct HostCase {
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
  };
  for (const HostCase& c : host_cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Cli(c.args), kExitUsage);
    EXPECT_THAT(err_, HasSubstr(c.message));
  }
  // Nothing was created where the lab would be.
  EXPECT_FALSE(fs::exists(dir_.path() / "no-lab"));
}

TEST_F(OptionsTest, HelpListsTheOptionsFromTheirDefinitions) {
  struct Case {
    const char* command;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Cli({"help", c.command}), kExitOk);
    const std::string help = out_;
    EXPECT_THAT(help, HasSubstr(std::string("Usage: quorvane-cli [--lab DIR] ") + c.command));
    for (const char* option : c.options) EXPECT_THAT(help, HasSubstr("\n  " + std::string(option)));
    // `COMMAND --help` gives the same text.
    ASSERT_EQ(Cli({c.command, "--help"}), kExitOk);
    EXPECT_EQ(out_, help);
  }
  // One definition, one description: --threads reads the same in both commands.
  Cli({"help", "uninstall"});
  const std::string uninstall = out_;
  Cli({"help", "demo"});
  const std::string line = "  --threads N          hosts worked on at once (1-100; setting MaxExecuteThreads)\n";
  EXPECT_THAT(uninstall, HasSubstr(line));
  EXPECT_THAT(out_, HasSubstr(line));
}

}  // namespace
}  // namespace quorvane::cli
