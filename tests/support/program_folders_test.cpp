/*
 * Tests ComputeProgramFolders. Config, data and state folders come from the home folder, or from
 * the XDG variables when those are set. The shipped-data folder is chosen by preference: an
 * explicit override, then an install prefix next to the executable, then the source data folder.
 */
#include "support/program_folders.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "support/file_util.h"

namespace quorvane {
namespace {
namespace fs = std::filesystem;

TEST(ProgramFolders, XdgFoldersAndFallbacks) {
  FolderEnvironment env;
  env.executable = "/opt/q/bin/quorvane";
  env.home = "/home/ann";
  // With no XDG variables set, each folder falls back to the standard location under home, plus
  // the program's folder name.
  ProgramFolders f = ComputeProgramFolders(env);
  EXPECT_EQ(f.config_dir, fs::path("/home/ann/.config/Quorvane"));
  EXPECT_EQ(f.data_dir, fs::path("/home/ann/.local/share/Quorvane"));
  EXPECT_EQ(f.state_dir, fs::path("/home/ann/.local/state/Quorvane"));
  EXPECT_EQ(f.SettingsIni(), fs::path("/home/ann/.config/Quorvane/Settings.ini"));
  EXPECT_EQ(f.DefaultStoragePath(), "/home/ann/.local/share/Quorvane/SearchCriteriaStorage");

  env.xdg_config_home = "/cfg";
  // A relative XDG value is ignored, so the data folder keeps its home-based fallback.
  env.xdg_data_home = "relative/ignored";
  env.xdg_state_home = "/st";
  f = ComputeProgramFolders(env);
  EXPECT_EQ(f.config_dir, fs::path("/cfg/Quorvane"));
  EXPECT_EQ(f.data_dir, fs::path("/home/ann/.local/share/Quorvane"));
  EXPECT_EQ(f.state_dir, fs::path("/st/Quorvane"));
}

TEST(ProgramFolders, ShippedFilesPreferOverrideThenInstallThenSource) {
  testing::TempDir dir;
  fs::create_directories(dir / "src/data/Filters");
  fs::create_directories(dir / "prefix/share/quorvane/Filters");
  fs::create_directories(dir / "prefix/bin");
  fs::create_directories(dir / "override/Filters");

  FolderEnvironment env;
  env.home = PathToUtf8(dir.path());
  env.executable = dir / "prefix/bin/quorvane-cli";
  env.source_data_dir = dir / "src/data";
  // The executable sits in prefix/bin next to an existing prefix/share/quorvane, so the install
  // folder wins over the source folder.
  EXPECT_EQ(ComputeProgramFolders(env).shipped_dir, dir / "prefix/share/quorvane");

  env.data_override = PathToUtf8(dir / "override");
  EXPECT_EQ(ComputeProgramFolders(env).shipped_dir, dir / "override");

  env.data_override.clear();
  // An executable with no install share folder beside it falls back to the source data folder.
  env.executable = dir / "build/quorvane-cli";
  EXPECT_EQ(ComputeProgramFolders(env).shipped_dir, dir / "src/data");
  EXPECT_EQ(ComputeProgramFolders(env).FiltersDir(), dir / "src/data/Filters");
}

}  // namespace
}  // namespace quorvane
