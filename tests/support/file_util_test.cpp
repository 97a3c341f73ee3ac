#include "support/file_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "common/unprivileged.h"

namespace quorvane {
namespace {
namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFiles) {
  testing::TempDir dir;
  const fs::path target = dir / "project.txt";
  ASSERT_TRUE(WriteFileAtomic(target, "first").ok());
  ASSERT_TRUE(WriteFileAtomic(target, "second\r\n").ok());
  EXPECT_EQ(ReadFileBytes(target), "second\r\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTemporaryFile) {
  // A non-empty folder in the way makes the final rename fail, also as root.
  testing::TempDir dir;
  const fs::path target = dir / "busy";
  fs::create_directories(target / "inside");
  Status s = WriteFileAtomic(target, "new");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, UnwritableFolderKeepsTheOldFileIntact) {
  testing::TempDir dir;
  const fs::path target = dir / "settings.ini";
  ASSERT_TRUE(WriteFileAtomic(target, "old").ok());
  QUORVANE_RUN_UNPRIVILEGED(dir.path(), {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    Status s = WriteFileAtomic(target, "new");
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("settings.ini"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(target), "old");
  });
}

TEST(WriteFileAtomic, MissingFolderIsAClearError) {
  testing::TempDir dir;
  Status s = WriteFileAtomic(dir / "no" / "such" / "file.txt", "x");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("file.txt"), std::string::npos);
}

TEST(FileUtil, Utf8PathsRoundTrip) {
  testing::TempDir dir;
  const std::string name = "Pr\xC3\xB6" "dukt \xE2\x82\xAC.txt";
  const fs::path p = dir.path() / PathFromUtf8(name);
  ASSERT_TRUE(WriteFileAtomic(p, "x").ok());
  EXPECT_EQ(PathToUtf8(p.filename()), name);
  EXPECT_TRUE(fs::exists(p));
  std::string error;
  EXPECT_FALSE(ReadFileBytes(dir / "missing", &error).has_value());
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
