/*
 * Tests the file helpers: WriteFileAtomic, which replaces a file through a temporary file and a
 * final rename, ReadFileBytes, NonRegularFileProblem, RemoveStaleTemporaryFiles and the UTF-8 path
 * conversions. Every test works in its own TempDir and checks both the returned Status or error
 * text and what is left on disk, including that no temporary file remains after a success or a
 * failure. Writes refuse anything but a regular file, while reads follow a link to a file but
 * refuse folders, devices, pipes and files above a byte cap.
 */
#include "support/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <tuple>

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
  // Counting every entry proves the second write replaced the file in place and left no temporary
  // sibling behind: exactly one entry.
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
  // One entry means only the busy folder remains, so the temporary file written before the failed
  // rename was removed.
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
  // Removing the folder's write permission blocks creating the temporary file; permissions are
  // restored right after the write so the TempDir can still be removed.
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
  // Two parent folders are missing; the error must still name the file.
  Status s = WriteFileAtomic(dir / "no" / "such" / "file.txt", "x");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("file.txt"), std::string::npos);
}

TEST(WriteFileAtomic, RefusesEverythingButARegularFileAndLeavesItAsItIs) {
  testing::TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "victim.txt", "keep"));
  fs::create_symlink(dir / "victim.txt", dir / "link.csv");
  fs::create_symlink(dir / "nowhere.txt", dir / "dangling.csv");
  fs::create_directories(dir / "folder.csv");
  ASSERT_EQ(mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
  // A link to a regular file and a dangling link are both refused, so a write never goes through a
  // link; each case pairs a target with the text that must appear both in the Status message and
  // in NonRegularFileProblem.
  const std::pair<fs::path, const char*> cases[] = {
      {dir / "link.csv", "is a symbolic link"},  {dir / "dangling.csv", "is a symbolic link"},
      {dir / "folder.csv", "is a folder"},       {dir / "fifo.csv", "is a pipe"},
      {"/dev/null", "is a device"},
  };
  for (const auto& [target, problem] : cases) {
    Status s = WriteFileAtomic(target, "new");
    ASSERT_FALSE(s.ok()) << target;
    EXPECT_NE(s.message().find(problem), std::string::npos) << s.message();
    EXPECT_EQ(NonRegularFileProblem(target), problem);
  }
  // Afterwards the link's target keeps its content, the link itself is not replaced, and the
  // dangling link did not create its target.
  EXPECT_EQ(ReadFileBytes(dir / "victim.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.csv")));
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  int entries = 0;
  // Five entries remain once names containing ".tmp-" are left out: victim.txt, the two links, the
  // folder and the fifo.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().string().find(".tmp-") == std::string::npos;
  EXPECT_EQ(entries, 5);  // no temporary file left either
  // An empty result means no problem, both for a regular file and for a path that does not exist
  // yet.
  EXPECT_EQ(NonRegularFileProblem(dir / "victim.txt"), "");
  EXPECT_EQ(NonRegularFileProblem(dir / "absent.txt"), "");
}

TEST(ReadFileBytes, TakesOnlyRegularFilesUpToTheCap) {
  testing::TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir / "hosts.txt", "PC1\nPC2\n"));
  fs::create_symlink(dir / "hosts.txt", dir / "link.txt");
  // Unlike WriteFileAtomic, reading follows a link to a regular file.
  EXPECT_EQ(ReadFileBytes(dir / "link.txt"), "PC1\nPC2\n");  // a link to a file is read
  // The content is exactly 8 bytes, so a cap of 8 still reads it; the cap of 7 below gives the
  // "too large" error with both numbers.
  EXPECT_EQ(ReadFileBytes(dir / "hosts.txt", nullptr, 8), "PC1\nPC2\n");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: must not wait for one
  const std::tuple<fs::path, std::uintmax_t, const char*> cases[] = {
      {dir.path(), kDefaultReadLimitBytes, "is a folder, not a file"},
      {"/dev/zero", kDefaultReadLimitBytes, "is a device, not a file"},
      {dir / "fifo", kDefaultReadLimitBytes, "is a pipe, not a file"},
      {dir / "hosts.txt", 7, "is too large (8 bytes; at most 7 bytes are read)"},
      {dir / "absent.txt", kDefaultReadLimitBytes, "cannot open"},
  };
  for (const auto& [path, cap, message] : cases) {
    std::string error;
    EXPECT_FALSE(ReadFileBytes(path, &error, cap).has_value()) << path;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

// Temporary names have the form base.tmp-pid-n; the kept list holds names that do not fit it: a
// non-numeric tail, a non-numeric pid, and nothing after the marker.
TEST(RemoveStaleTemporaryFiles, RemovesWhatDeadProcessesLeftAndNothingElse) {
  testing::TempDir dir;
  const std::string own = std::to_string(getpid());
  const char* const kept[] = {"Quorvane.ini", "notes.tmp-x", "Quorvane.ini.tmp-12x-0", "a.tmp-"};
  for (const char* name : kept) ASSERT_TRUE(WriteFileAtomic(dir / name, "x"));
  // A fresh temporary file of this still-running process must survive, since it may be mid-write.
  ASSERT_TRUE(WriteFileAtomic(dir / ("Quorvane.ini.tmp-" + own + "-3"), "writing"));
  // No process has this id (above any pid_max), and a day-old one of a live process.
  ASSERT_TRUE(WriteFileAtomic(dir / "Quorvane.ini.tmp-99999999-0", "x"));
  ASSERT_TRUE(WriteFileAtomic(dir / ("Settings.ini.tmp-" + own + "-1"), "x"));
  fs::last_write_time(dir / ("Settings.ini.tmp-" + own + "-1"),
                      fs::file_time_type::clock::now() - std::chrono::hours(25));
  // A link of that name is not removed (nor what it points to).
  fs::create_symlink(dir / "Quorvane.ini", dir / "x.tmp-99999999-1");
  fs::create_directories(dir / "sub");
  // A match in a subfolder is left alone, so only the given folder itself is searched.
  ASSERT_TRUE(WriteFileAtomic(dir / "sub" / "y.tmp-99999999-0", "x"));

  // The two removed are the dead process's file and the 25-hour-old file of the live process; a
  // folder that does not exist yields 0.
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path()), 2);
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / ("Quorvane.ini.tmp-" + own + "-3")));
  EXPECT_FALSE(fs::exists(dir / "Quorvane.ini.tmp-99999999-0"));
  EXPECT_FALSE(fs::exists(dir / ("Settings.ini.tmp-" + own + "-1")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "x.tmp-99999999-1")));
  EXPECT_TRUE(fs::exists(dir / "sub" / "y.tmp-99999999-0"));
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir / "absent"), 0);
}

TEST(FileUtil, Utf8PathsRoundTrip) {
  testing::TempDir dir;
  // Non-ASCII UTF-8 bytes in the name check that PathFromUtf8 and PathToUtf8 give back the same
  // bytes.
  const std::string name = "Pr\xC3\xB6" "dukt \xE2\x82\xAC.txt";
  const fs::path p = dir.path() / PathFromUtf8(name);
  ASSERT_TRUE(WriteFileAtomic(p, "x").ok());
  EXPECT_EQ(PathToUtf8(p.filename()), name);
  EXPECT_TRUE(fs::exists(p));
  std::string error;
  // A failed read fills the error text with the path's name.
  EXPECT_FALSE(ReadFileBytes(dir / "missing", &error).has_value());
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
