/*
 * Drives the lab create and lab audit commands through cli::Run, with in-memory streams and the
 * source tree's data folder as the shipped folder. The tests check the manifests that creation
 * writes, the text and JSON audit reports, and exit code 2 for bad usage versus 1 for labs that
 * cannot be used. They also cover products added from files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "labgen_fixture.h"
#include "support/file_util.h"
#include "support/program_folders.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Result {
  int code;
  std::string out, err;
};

// Returns the exit code with both captured streams; shipped_dir points at the source data so
// shipped products can be found by name.
Result RunCli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  ProgramFolders folders;
  folders.shipped_dir = fs::path(QUORVANE_SOURCE_DIR) / "data";
  cli::Io io{out, err};
  io.folders = &folders;
  int code = cli::Run(args, io);
  return {code, out.str(), err.str()};
}

TEST(LabCommand, CreateThenAuditAsTextAndJson) {
  TempDir dir;
  const std::string lab = PathToUtf8(dir.path() / "lab");
  // Products are comma separated and matched ignoring case and surrounding spaces; each manifest
  // file takes the shipped spelling of the name.
  Result r = RunCli({"lab", "create", lab, "--hosts", "2", "--seed", "4", "--scale", "small", "--products",
                     "Acme Widget, orbit sync"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("2 hosts"));
  EXPECT_TRUE(fs::exists(dir.path() / "lab" / "manifests" / "PC01" / "Acme Widget.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "lab" / "manifests" / "PC01" / "Orbit Sync.json"));
  // A product that was not requested must not be installed, even when its name is similar.
  EXPECT_FALSE(fs::exists(dir.path() / "lab" / "manifests" / "PC01" / "Orbital Reports.json"));

  // The host is given in lower case and still matches PC01.
  r = RunCli({"lab", "audit", lab, "--host", "pc01", "--product", "Acme Widget"});
  ASSERT_EQ(r.code, 0) << r.err;
  JsonValue manifest = ReadJson(dir.path() / "lab" / "manifests" / "PC01" / "Acme Widget.json");
  const size_t n = manifest.Find("items")->as_array().size();
  // With nothing removed, the text report says n of n items present.
  EXPECT_THAT(r.out, HasSubstr("PC01 / Acme Widget: " + std::to_string(n) + " of " + std::to_string(n) + " items present"));

  r = RunCli({"lab", "audit", lab, "--json", "--host", "PC01"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto json = ParseJson(r.out);
  ASSERT_TRUE(json && json->is_array());
  // One entry per requested product; the first entry must be the first product named at creation,
  // with items equal to its manifest's.
  ASSERT_EQ(json->as_array().size(), 2u);
  const JsonValue& first = json->as_array()[0];
  EXPECT_EQ(first.GetString("product"), "Acme Widget");
  EXPECT_EQ(*first.Find("items"), *manifest.Find("items"));
}

TEST(LabCommand, ExitCodesOfBadUsageAndUnreadableLabs) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"lab", "create"}, 2, "quorvane-cli lab create: expected DIR"},
      {{"lab", "create", PathToUtf8(dir.path() / "a"), "--hosts", "0"}, 2, "--hosts takes a number from 1 to 5000"},
      {{"lab", "create", PathToUtf8(dir.path() / "a"), "--scale", "huge"}, 2, "--scale takes small, default or large"},
      {{"lab", "create", PathToUtf8(dir.path() / "a"), "--products", "Nothing Such"}, 2, "no shipped product is named 'Nothing Such'"},
      {{"lab", "create", PathToUtf8(dir.path() / "a"), "--product-file", PathToUtf8(dir.path() / "missing.json")}, 2, "missing.json"},
      {{"lab", "audit", PathToUtf8(dir.path() / "nolab")}, 1, "network.json"},
      {{"lab", "audit", PathToUtf8(dir.path()), "--colour"}, 2, "unknown argument '--colour'"},
  };
  for (const Case& c : cases) {
    Result r = RunCli(c.args);
    // c.args.back() identifies the failing case in the output.
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // None of the rejected create commands may leave the target folder behind.
  EXPECT_FALSE(fs::exists(dir.path() / "a"));

  // An empty path would build the lab in the current folder.
  Result empty = RunCli({"lab", "create", "", "--scale", "small", "--hosts", "1"});
  // An empty lab path is refused with code 1, and nothing is written to the current folder.
  EXPECT_EQ(empty.code, 1);
  EXPECT_THAT(empty.err, HasSubstr("the lab folder is empty"));
  EXPECT_FALSE(fs::exists("network.json"));

  // A non-empty folder that is not a lab is left alone, even with --force.
  std::ofstream(dir.path() / "keep.txt") << "x";
  Result r = RunCli({"lab", "create", PathToUtf8(dir.path()), "--force", "--scale", "small", "--hosts", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("not empty"));
  EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
}

TEST(LabCommand, ProductFilesAreAddedAndTheirErrorsNamed) {
  TempDir dir;
  const fs::path product = dir.path() / "tool.json";
  std::ofstream(product) << R"({"name": "Tool", "vendor": "Tooling", "version": "1.0", "install_folder": "%programfiles%\\Tooling",
                                "uninstall_key": "Tool", "hosts_percent": 100,
                                "files": [{"path": "%installdir%\\tool.exe", "type": "exe"}]})";
  const std::string lab = PathToUtf8(dir.path() / "lab");
  const fs::path second = dir.path() / "kit.json";
  std::ofstream(second) << R"({"name": "Kit", "vendor": "Kits", "version": "2", "install_folder": "%programfiles%\\Kits",
                               "uninstall_key": "Kit"})";
  // An empty --products drops the shipped products, and --product-file accepts several paths; the
  // second file has no files list and no hosts_percent, yet it is still installed on the single
  // host.
  Result r = RunCli({"lab", "create", lab, "--hosts", "1", "--scale", "small", "--products", "", "--product-file",
                     PathToUtf8(product), PathToUtf8(second)});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "lab" / "manifests" / "PC01" / "Tool.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "lab" / "manifests" / "PC01" / "Kit.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "lab" / "manifests" / "PC01" / "Acme Widget.json"));

  // A bare drive path as install_folder is rejected with code 2, and the error names both the file
  // and the field.
  std::ofstream(product, std::ios::trunc) << R"({"name": "Tool", "vendor": "Tooling", "version": "1.0", "install_folder": "D:\\Tool"})";
  r = RunCli({"lab", "create", PathToUtf8(dir.path() / "lab2"), "--product-file", PathToUtf8(product)});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr(PathToUtf8(product) + ": install_folder:"));
}

}  // namespace
}  // namespace quorvane::testing
