// Files over the administrative share, run against the lab.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "standard_lab.h"

namespace quorvane::platform {
namespace {

// The application folder of PC64 in the standard lab, addressed through the administrative share.
constexpr char kApp[] = "\\\\PC64\\C$\\Program Files\\App";

class FilesTest : public ::testing::Test {
 protected:
  // Each test gets a fresh standard lab in its own temp folder; reopening with lab_.Open() reloads
  // the lab from disk.
  void SetUp() override {
    quorvane::testing::BuildStandardLab(lab_);
    platform_ = lab_.Open();
  }
  IFileSystem& F() { return platform_->Files(); }
  // Collects names with FindFirst and then FindNext until FindNext fails; a failing FindFirst
  // gives an empty list, so no match and an error look the same.
  std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names;
    FindData d;
    FindHandlePtr h;
    if (F().FindFirst(ctx_, pattern, &d, &h) != win::ERROR_SUCCESS) return names;
    do {
      names.push_back(d.name);
    } while (h->FindNext(ctx_, &d) == win::ERROR_SUCCESS);
    return names;
  }

  quorvane::testing::TempDir dir_;
  // dir_ is declared before lab_ and is therefore constructed first, because lab_ is built from
  // dir_.path(); it is also destroyed after lab_.
  quorvane::testing::LabBuilder lab_{dir_.path()};
  std::unique_ptr<lab::LabPlatform> platform_;
  CallContext ctx_;
};

TEST_F(FilesTest, LookupsIgnoreCaseAndListingsFollowNtfsOrder) {
  uint32_t attrs = 0;
  // Host, share and path all match regardless of case.
  ASSERT_EQ(F().GetAttributes(ctx_, "\\\\pc64\\c$\\PROGRAM FILES\\app\\DATA.DB", &attrs), win::ERROR_SUCCESS);
  EXPECT_EQ(attrs, win::FILE_ATTRIBUTE_ARCHIVE);
  // Forward slashes are accepted as separators.
  ASSERT_EQ(F().GetAttributes(ctx_, "//PC64/C$/Program Files/App", &attrs), win::ERROR_SUCCESS);
  EXPECT_EQ(attrs, win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(F().GetAttributes(ctx_, std::string(kApp) + "\\missing.txt", &attrs), win::ERROR_FILE_NOT_FOUND);
  // A missing file gives ERROR_FILE_NOT_FOUND, but a missing parent folder gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(F().GetAttributes(ctx_, std::string(kApp) + "\\no\\missing.txt", &attrs), win::ERROR_PATH_NOT_FOUND);

  // Dot entries come first, then names in case-insensitive order.
  EXPECT_EQ(List(std::string(kApp) + "\\*"),
            (std::vector<std::string>{".", "..", "app.exe", "data.db", "readme.txt", "svc.exe"}));
  // Wildcards match regardless of case, and "?" stands for exactly one character.
  EXPECT_EQ(List(std::string(kApp) + "\\*.EXE"), (std::vector<std::string>{"app.exe", "svc.exe"}));
  EXPECT_EQ(List(std::string(kApp) + "\\?eadme.*"), (std::vector<std::string>{"readme.txt"}));
  EXPECT_EQ(List("\\\\PC64\\C$\\*"),  // no dot entries at the share root
            (std::vector<std::string>{"Program Files", "Program Files (x86)", "Users", "Windows"}));
  FindData d;
  FindHandlePtr h;
  // A pattern with no match fails with ERROR_FILE_NOT_FOUND instead of returning an empty listing.
  EXPECT_EQ(F().FindFirst(ctx_, std::string(kApp) + "\\*.dll", &d, &h), win::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(F().FindFirst(ctx_, std::string(kApp) + "\\README.TXT", &d, &h), win::ERROR_SUCCESS);
  // A lookup by exact name reports the name in its stored case.
  EXPECT_EQ(d.name, "readme.txt");
  EXPECT_EQ(d.size, 6u);
  EXPECT_EQ(d.attributes, win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_NE(d.last_write_time, 0u);
}

TEST_F(FilesTest, AttributesComeFromTheSideFileAndPersist) {
  const std::string exe = std::string(kApp) + "\\app.exe";
  uint32_t attrs = 0;
  ASSERT_EQ(F().GetAttributes(ctx_, exe, &attrs), win::ERROR_SUCCESS);
  EXPECT_EQ(attrs, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM);
  const std::string db = std::string(kApp) + "\\data.db";
  ASSERT_EQ(F().SetAttributes(ctx_, db, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_READONLY),
            win::ERROR_SUCCESS);
  // Reopening drops all in-memory state, so the attributes read next must come from what was
  // saved.
  platform_ = lab_.Open();
  ASSERT_EQ(F().GetAttributes(ctx_, db, &attrs), win::ERROR_SUCCESS);
  EXPECT_EQ(attrs, win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_READONLY);
  // FILE_ATTRIBUTE_NORMAL reads back as NORMAL and not as zero.
  ASSERT_EQ(F().SetAttributes(ctx_, db, win::FILE_ATTRIBUTE_NORMAL), win::ERROR_SUCCESS);
  ASSERT_EQ(F().GetAttributes(ctx_, db, &attrs), win::ERROR_SUCCESS);
  EXPECT_EQ(attrs, win::FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FilesTest, DeletionRefusesReadOnlyLockedAndRunningFiles) {
  const std::string app(kApp);
  EXPECT_EQ(F().RemoveFile(ctx_, app + "\\readme.txt"), win::ERROR_ACCESS_DENIED);  // read-only
  // In the standard lab app.exe holds data.db open and runs as processes 500 and 501.
  EXPECT_EQ(F().RemoveFile(ctx_, app + "\\data.db"), win::ERROR_SHARING_VIOLATION);  // held by app.exe
  EXPECT_EQ(F().RemoveFile(ctx_, app + "\\app.exe"), win::ERROR_ACCESS_DENIED);      // running image
  EXPECT_EQ(F().RemoveFile(ctx_, app), win::ERROR_ACCESS_DENIED);                     // a folder
  FileHandlePtr f;
  // Even a read open that shares reading is refused while the file is held.
  EXPECT_EQ(F().OpenFile(ctx_, app + "\\data.db", win::GENERIC_READ, win::FILE_SHARE_READ,
                         win::OPEN_EXISTING, &f), win::ERROR_SHARING_VIOLATION);
  // A logged-on user's hive file is in use (how a profile in use is told).
  EXPECT_EQ(F().OpenFile(ctx_, "\\\\PC64\\C$\\Users\\jdoe\\ntuser.dat", win::GENERIC_READ | win::GENERIC_WRITE,
                         0, win::OPEN_EXISTING, &f), win::ERROR_SHARING_VIOLATION);
  // olduser is not logged on, so that hive opens; the upper-case name also checks case-insensitive
  // matching.
  EXPECT_EQ(F().OpenFile(ctx_, "\\\\PC64\\C$\\Users\\olduser\\NTUSER.DAT", win::GENERIC_READ | win::GENERIC_WRITE,
                         0, win::OPEN_EXISTING, &f), win::ERROR_SUCCESS);
  // Each handle is released before the next open so it cannot cause a sharing conflict.
  f.reset();
  // Opening without any access does not conflict, as on Windows.
  EXPECT_EQ(F().OpenFile(ctx_, app + "\\data.db", 0, 0, win::OPEN_EXISTING, &f), win::ERROR_SUCCESS);
  f.reset();
  // The image can be read (for its version resource), not written.
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(F(), ctx_, app + "\\app.exe", 1 << 20, &bytes), win::ERROR_SUCCESS);
  // The lab's app.exe holds only the two bytes "MZ".
  EXPECT_EQ(bytes, "MZ");
  // Writing a running image fails with a sharing violation, not an access error.
  EXPECT_EQ(F().OpenFile(ctx_, app + "\\app.exe", win::GENERIC_WRITE, 0, win::OPEN_EXISTING, &f),
            win::ERROR_SHARING_VIOLATION);

  // Once both app.exe processes end, their files are free.
  WmiConnectionPtr wmi;
  ASSERT_EQ(platform_->Wmi().Connect(ctx_, "PC64", "root\\cimv2", &wmi), win::ERROR_SUCCESS);
  uint32_t rv = 99;
  ASSERT_EQ(wmi->TerminateProcess(ctx_, 500, 0, &rv), win::ERROR_SUCCESS);
  ASSERT_EQ(wmi->TerminateProcess(ctx_, 501, 0, &rv), win::ERROR_SUCCESS);
  EXPECT_EQ(F().RemoveFile(ctx_, app + "\\data.db"), win::ERROR_SUCCESS);
  // APP.EXE is hidden and system but not read-only, so once no process runs it, it can be deleted;
  // the upper-case name matches too.
  EXPECT_EQ(F().RemoveFile(ctx_, app + "\\APP.EXE"), win::ERROR_SUCCESS);  // hidden and system only
}

TEST_F(FilesTest, LabHandlesShareAsWindowsDoes) {
  const std::string file = std::string(kApp) + "\\new.bin";
  FileHandlePtr writer;
  // The writer shares only reading, which decides which later opens may coexist with it.
  ASSERT_EQ(F().OpenFile(ctx_, file, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::CREATE_NEW, &writer),
            win::ERROR_SUCCESS);
  uint32_t written = 0;
  ASSERT_EQ(writer->Write(ctx_, "hello", 5, &written), win::ERROR_SUCCESS);
  FileHandlePtr other;
  EXPECT_EQ(F().OpenFile(ctx_, file, win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING, &other),
            win::ERROR_SHARING_VIOLATION);
  // A reader that refuses to share writing conflicts with the writer, which already has write
  // access.
  EXPECT_EQ(F().OpenFile(ctx_, file, win::GENERIC_READ, 0, win::OPEN_EXISTING, &other),
            win::ERROR_SHARING_VIOLATION);  // would deny the writer
  // Allowing both reading and writing is the only combination here that coexists with the writer.
  ASSERT_EQ(F().OpenFile(ctx_, file, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                         win::OPEN_EXISTING, &other), win::ERROR_SUCCESS);
  EXPECT_EQ(F().RemoveFile(ctx_, file), win::ERROR_SHARING_VIOLATION);
  // CREATE_NEW on an existing file fails with ERROR_FILE_EXISTS before any sharing check.
  EXPECT_EQ(F().OpenFile(ctx_, file, win::GENERIC_READ, win::FILE_SHARE_READ, win::CREATE_NEW, &other),
            win::ERROR_FILE_EXISTS);
  char buf[8] = {};
  uint32_t got = 0;
  // The reader sees the writer's five bytes while both handles are still open.
  ASSERT_EQ(other->Read(ctx_, buf, sizeof buf, &got), win::ERROR_SUCCESS);
  EXPECT_EQ(std::string(buf, got), "hello");
  writer.reset();
  // Both handles must be closed before the delete can succeed.
  other.reset();
  EXPECT_EQ(F().RemoveFile(ctx_, file), win::ERROR_SUCCESS);
}

TEST_F(FilesTest, FoldersFollowWindowsRules) {
  const std::string app(kApp);
  EXPECT_EQ(F().CreateFolder(ctx_, app), win::ERROR_ALREADY_EXISTS);
  // CreateFolder creates no missing parent folders.
  EXPECT_EQ(F().CreateFolder(ctx_, app + "\\a\\b"), win::ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(F().CreateFolder(ctx_, app + "\\Sub"), win::ERROR_SUCCESS);
  EXPECT_EQ(F().RemoveFolder(ctx_, app), win::ERROR_DIR_NOT_EMPTY);
  // Removing a file as a folder gives ERROR_DIRECTORY; removing the share root is refused.
  EXPECT_EQ(F().RemoveFolder(ctx_, app + "\\readme.txt"), win::ERROR_DIRECTORY);
  EXPECT_EQ(F().RemoveFolder(ctx_, "\\\\PC64\\C$"), win::ERROR_ACCESS_DENIED);
  ASSERT_EQ(F().SetAttributes(ctx_, app + "\\SUB", win::FILE_ATTRIBUTE_READONLY), win::ERROR_SUCCESS);
  // A read-only folder cannot be removed until the attribute is cleared; the differing case checks
  // that folder names match regardless of case.
  EXPECT_EQ(F().RemoveFolder(ctx_, app + "\\sub"), win::ERROR_ACCESS_DENIED);
  ASSERT_EQ(F().SetAttributes(ctx_, app + "\\sub", win::FILE_ATTRIBUTE_NORMAL), win::ERROR_SUCCESS);
  EXPECT_EQ(F().RemoveFolder(ctx_, app + "\\sub"), win::ERROR_SUCCESS);
  uint32_t attrs;
  EXPECT_EQ(F().GetAttributes(ctx_, app + "\\Sub", &attrs), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, PathsCannotLeaveTheLabFolder) {
  // A file next to the lab and a link inside the share that points at it.
  lab_.Write("../outside-secret.txt", "secret");
  std::filesystem::path outside = dir_.path().parent_path() / "outside-secret.txt";
  std::filesystem::create_symlink(outside, lab_.HostDir("PC64") / "C" / "link.txt");
  // One link points to a file outside the lab and one to the lab's own root, which holds
  // network.json.
  std::filesystem::create_directory_symlink(dir_.path(), lab_.HostDir("PC64") / "C" / "LinkDir");

  struct Case {
    std::string path;
    win::Error error;
  };
  // Dot segments that climb out, links, alternate data streams, drive letters inside a path,
  // device names (even with an extension), local paths and the \\?\UNC prefix are all invalid
  // names; an unknown share gives ERROR_BAD_NET_NAME and an unknown or ".." host gives
  // ERROR_BAD_NETPATH.
  const std::vector<Case> cases = {
      {"\\\\PC64\\C$\\..\\..\\..\\outside-secret.txt", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\C$\\Windows\\..\\..\\PC32\\C$", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\C$\\link.txt", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\C$\\LinkDir\\network.json", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\C$\\Program Files\\App\\data.db:stream", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\C$\\C:\\Windows", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\C$\\Windows\\NUL", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\C$\\com1.txt", win::ERROR_INVALID_NAME},
      {"C:\\Windows", win::ERROR_INVALID_NAME},
      {"/etc/passwd", win::ERROR_INVALID_NAME},
      {"\\\\?\\UNC\\PC64\\C$\\Windows", win::ERROR_INVALID_NAME},
      {"\\\\PC64\\D$\\Windows", win::ERROR_BAD_NET_NAME},
      {"\\\\PC64\\C$..\\Windows", win::ERROR_BAD_NET_NAME},
      {"\\\\NOSUCH\\C$\\Windows", win::ERROR_BAD_NETPATH},
      {"\\\\..\\C$\\Windows", win::ERROR_BAD_NETPATH},
  };
  // Each path goes through a read, a delete and a create call, so refusal is checked for reading
  // and writing alike.
  for (const Case& c : cases) {
    uint32_t attrs = 0;
    EXPECT_EQ(F().GetAttributes(ctx_, c.path, &attrs), c.error) << c.path;
    EXPECT_EQ(F().RemoveFile(ctx_, c.path), c.error) << c.path;
    FileHandlePtr f;
    EXPECT_EQ(F().OpenFile(ctx_, c.path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, &f), c.error) << c.path;
  }
  FindData d;
  FindHandlePtr h;
  EXPECT_EQ(F().FindFirst(ctx_, "\\\\PC64\\C$\\LinkDir\\*", &d, &h), win::ERROR_INVALID_NAME);
  // The root still lists the four regular folders; the two links are left out.
  EXPECT_EQ(List("\\\\PC64\\C$\\*").size(), 4u);  // links are not listed
  EXPECT_EQ(lab_.Read("../outside-secret.txt"), "secret");
  // The outside file and network.json in the lab root must be unchanged after the CREATE_ALWAYS
  // attempts.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "network.json"));
  // The outside file lies beyond the temp folder, so the test removes it itself.
  std::filesystem::remove(outside);
}

}  // namespace
}  // namespace quorvane::platform
