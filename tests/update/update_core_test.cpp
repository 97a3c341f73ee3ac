/*
 * Covers reading signed release descriptors, the release path and update URL rules, version
 * ordering, and applying a staged release both in process and through the restart shell script. It
 * also covers waiting for a process to end and the external signing tool. Body builds an unsigned
 * descriptor text that SignBody signs. RunnerTest lays out a program folder with old files and a
 * staging folder with new ones; the staged files' entries make up the ApplyPlan that both
 * ApplyStagedRelease and RestartScript consume.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/temp_dir.h"
#include "update/descriptor.h"
#include "update/runner.h"
#include "update_fixture.h"

namespace quorvane::update {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::FileEntry;
using quorvane::testing::FolderSnapshot;
using quorvane::testing::SignBody;
using quorvane::testing::TestPublicKey;

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Braces hold the multi-line change list and the notice. The file line gives the hash, size 3 (the
// length of "exe") and path. extra is appended so cases can add lines.
std::string Body(const std::string& extra = "") {
  return "{Fixed the thing.\nFaster search.}\n#product=quorvane\n#version=2\n"
         "#special={Restart required}\n" +
         std::string("#file=") + Sha256Hex("exe") + " 3 Quorvane2.exe\n" + extra;
}

TEST(UpdateDescriptor, SignedDescriptorIsRead) {
  Result<Descriptor> d = ReadSignedDescriptor(SignBody(Body()), TestPublicKey());
  ASSERT_TRUE(d) << d.error().Describe();
  EXPECT_EQ(d->change_list, "Fixed the thing.\nFaster search.");
  EXPECT_EQ(d->version, 2);
  EXPECT_EQ(d->special, "Restart required");
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].path, "Quorvane2.exe");
  EXPECT_EQ(d->files[0].size, 3u);
  // Without a notice the notice reads "NIL"; the format survives a round trip.
  Descriptor plain = *d;
  plain.special = std::string(kNoNotice);
  Result<Descriptor> back = ReadSignedDescriptor(SignBody(FormatDescriptorBody(plain)), TestPublicKey());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->special, "NIL");
  EXPECT_EQ(back->change_list, plain.change_list);
}

TEST(UpdateDescriptor, RefusesUnsignedForgedAndMalformed) {
  const std::string good = SignBody(Body());
  std::string flipped = good;
  // "#version=" is 9 characters, so this rewrites the signed '2' as '3' after signing.
  flipped[flipped.find("#version=2") + 9] = '3';
  const auto other_key = NewKeyPair();
  // Each case pairs an input that must be refused with a fragment its error text must contain. In
  // "listed twice" the second name differs only in letter case from the first.
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"unsigned", Body(), "not signed"},
      {"other key", SignBody(Body(), other_key.second), "does not match the release key"},
      {"changed after signing", flipped, "does not match the release key"},
      {"damaged signature", good.substr(0, good.size() - 5) + "\n", "damaged"},
      {"download address of another server", SignBody(Body("#url=http://evil/x.exe\n")), "unknown line"},
      {"other product", SignBody("#product=other\n#version=2\n"), "another product"},
      {"no version", SignBody("#product=quorvane\n"), "no version"},
      {"version twice", SignBody(Body("#version=3\n")), "twice"},
      {"version not a number", SignBody("#product=quorvane\n#version=2a\n"), "not a whole number"},
      {"file outside the folder", SignBody(Body("#file=" + Sha256Hex("x") + " 1 ../x\n")), "relative path"},
      {"file listed twice", SignBody(Body("#file=" + Sha256Hex("x") + " 1 quorvane2.EXE\n")), "twice"},
      {"size not a number", SignBody(Body("#file=" + Sha256Hex("x") + " -1 a\n")), "bad size"},
      {"no hash", SignBody(Body("#file=abc 1 a\n")), "no SHA-256"},
  };
  for (const Case& c : cases) {
    Result<Descriptor> d = ReadSignedDescriptor(c.text, TestPublicKey());
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().text.find(c.says), std::string::npos) << c.name << ": " << d.error().text;
  }
}

TEST(UpdateDescriptor, ReleasePathsStayInsideTheProgramFolder) {
  // Accepted names only start with reserved device names. Refused ones include absolute, drive and
  // backslash paths, dot segments, the AutoUpdate folder in any case, trailing dots or spaces,
  // control characters, percent escapes, and device names even with an extension or inside a
  // folder.
  for (const char* ok : {"Quorvane2.exe", "Filters/default filter.txt", "data/a-b_c+1.dll", "console.dll", "com10.dll"})
    EXPECT_EQ(CheckReleasePath(ok), "") << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../b", "a//b", "a/./b", "C:/x", "a\\b",
                          "AutoUpdate/staging/x", "autoupdate/x", "x.", " x", "a/b ", "x\n", "%41",
                          "nul", "Filters/CON.txt", "com1.dll", "lpt9"})
    EXPECT_NE(CheckReleasePath(bad), "") << bad;
}

TEST(UpdateDescriptor, AddressesAreHttpsExceptOnLoopback) {
  for (const char* ok : {"https://update.example.com/autoupdate/quorvane/v1/quorvane.inf",
                         "http://127.0.0.1:8080/a/quorvane.inf", "http://[::1]/a.inf"})
    EXPECT_EQ(CheckUpdateUrl(ok), "") << ok;
  // Refused: plain http off loopback, a missing path, user info, a query, and a host that merely
  // begins with the loopback address.
  for (const char* bad : {"http://update.example.com/a.inf", "ftp://x/a", "https://", "https://host",
                          "https://user@host/a", "https://host/a?b=1", "file:///etc/passwd",
                          "http://127.0.0.1.evil.com/a"})
    EXPECT_NE(CheckUpdateUrl(bad), "") << bad;
  // The descriptor's last segment is replaced by the file path, with the space encoded as %20.
  Result<std::string> url = ReleaseFileUrl("https://h/autoupdate/v1/quorvane.inf", "Filters/a b.txt");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://h/autoupdate/v1/Filters/a%20b.txt");
  // The first argument is judged against the second: 2 against 1 is newer.
  EXPECT_EQ(CompareRelease(1, 1), VersionOrder::kEqual);
  EXPECT_EQ(CompareRelease(2, 1), VersionOrder::kNewer);
  EXPECT_EQ(CompareRelease(0, 1), VersionOrder::kOlder);
}

// A program folder with an old release and a staged new one.
class RunnerTest : public ::testing::Test {
 protected:
  // Settings.ini is not in the release and must survive. Skins/new.skin is a file the release
  // adds.
  RunnerTest() {
    Write(prog() / "Quorvane2.exe", "old exe");
    Write(prog() / "Filters/filter.txt", "old filter");
    Write(prog() / "Settings.ini", "keep me");
    Stage("Quorvane2.exe", "new exe");
    Stage("Filters/filter.txt", "new filter");
    Stage("Skins/new.skin", "added");
  }
  fs::path prog() const { return dir_.path() / "prog"; }
  fs::path stage() const { return prog() / "AutoUpdate/staging"; }
  // Backup goes beside staging under AutoUpdate. The file list is what was staged.
  ApplyPlan Plan() const { return {prog(), stage(), prog() / "AutoUpdate/backup", files_}; }
  void Stage(const std::string& path, const std::string& content) {
    Write(stage() / path, content);
    files_.push_back(FileEntry(path, content));
  }
  // Drops AutoUpdate entries so comparisons see only installed files.
  std::map<std::string, std::string> Installed() const {
    auto all = FolderSnapshot(prog());
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("AutoUpdate/"); });
    return all;
  }
  // Runs the restart script with a process id that has already ended.
  int RunScript(std::string* log) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const fs::path script = dir_.path() / "upgradenow.sh", log_path = dir_.path() / "upgradenow.log";
    Write(script, RestartScript(Plan(), child, log_path, {}));
    int rc = std::system(("sh " + ShellQuote(script.string())).c_str());
    *log = ReadFileBytes(log_path).value_or("");
    return WEXITSTATUS(rc);
  }
  // The second file's folder is a regular file, so its move fails after the
  // first file was already replaced.
  void BlockSecondFile() {
    fs::remove_all(prog() / "Filters");
    Write(prog() / "Filters", "a file where a folder should be");
  }

  quorvane::testing::TempDir dir_;
  std::vector<ReleaseFile> files_;
};

// Success also removes the backup and the staging folder.
TEST_F(RunnerTest, ReplacesTheFilesAndDropsTheBackup) {
  ASSERT_TRUE(ApplyStagedRelease(Plan()));
  std::map<std::string, std::string> want = {{"Quorvane2.exe", "new exe"},
                                             {"Filters/filter.txt", "new filter"},
                                             {"Skins/new.skin", "added"},
                                             {"Settings.ini", "keep me"}};
  EXPECT_EQ(Installed(), want);
  EXPECT_FALSE(fs::exists(prog() / "AutoUpdate/backup"));
  EXPECT_FALSE(fs::exists(stage()));
}

// Before the failure, Filters/filter.txt does not exist, because BlockSecondFile deleted it. After
// the blocking file is removed, the retry installs the new filter.
TEST_F(RunnerTest, PutsTheOldFilesBackWhenAStepFails) {
  BlockSecondFile();
  const auto before = Installed();
  Status s = ApplyStagedRelease(Plan());
  ASSERT_FALSE(s);
  EXPECT_NE(s.message().find("the old files were put back"), std::string::npos) << s.message();
  EXPECT_EQ(Installed(), before);
  // The new files went back to the staging folder: the update can be retried.
  fs::remove(prog() / "Filters");
  EXPECT_TRUE(ApplyStagedRelease(Plan()));
  EXPECT_EQ(Installed().at("Filters/filter.txt"), "new filter");
}

TEST_F(RunnerTest, RefusesAStagedFileChangedAfterTheDownload) {
  // One changed letter breaks the staged hash. Nothing is moved, so the installed files are
  // unchanged.
  Write(stage() / "Filters/filter.txt", "new filteR");
  const auto before = Installed();
  Status s = ApplyStagedRelease(Plan());
  ASSERT_FALSE(s);
  EXPECT_NE(s.message().find("does not match"), std::string::npos);
  EXPECT_EQ(Installed(), before);
}

// The three scoped steps share one fixture and run in order, each restoring state for the next. A
// failure exits with 1 and success with 0.
TEST_F(RunnerTest, RestartScriptTakesTheSameSteps) {
  std::string log;
  {
    SCOPED_TRACE("tampered");
    Write(stage() / "Skins/new.skin", "addeD");
    const auto before = Installed();
    EXPECT_EQ(RunScript(&log), 1);
    EXPECT_NE(log.find("do not match"), std::string::npos) << log;
    EXPECT_EQ(Installed(), before);
    Write(stage() / "Skins/new.skin", "added");
  }
  {
    SCOPED_TRACE("a step fails");
    // Saves the old filter because BlockSecondFile deletes the Filters folder; it is put back
    // after this step.
    fs::copy_file(prog() / "Filters/filter.txt", dir_.path() / "filter.txt");
    BlockSecondFile();
    const auto before = Installed();
    EXPECT_EQ(RunScript(&log), 1);
    EXPECT_NE(log.find("putting the old files back"), std::string::npos) << log;
    EXPECT_EQ(Installed(), before);
    fs::remove(prog() / "Filters");
    fs::create_directories(prog() / "Filters");
    fs::copy_file(dir_.path() / "filter.txt", prog() / "Filters/filter.txt");
  }
  {
    SCOPED_TRACE("in place");
    EXPECT_EQ(RunScript(&log), 0) << log;
    std::map<std::string, std::string> want = {{"Quorvane2.exe", "new exe"},
                                               {"Filters/filter.txt", "new filter"},
                                               {"Skins/new.skin", "added"},
                                               {"Settings.ini", "keep me"}};
    EXPECT_EQ(Installed(), want);
    EXPECT_FALSE(fs::exists(prog() / "AutoUpdate/backup"));
  }
}

TEST(UpdateRunner, WaitsForTheProcessToEnd) {
  // The test's own process is alive, so the wait times out and returns false after 100 ms. The
  // reaped child has ended, so that wait returns true.
  EXPECT_FALSE(WaitForProcessEnd(getpid(), std::chrono::milliseconds(100)));
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(WaitForProcessEnd(child, std::chrono::milliseconds(100)));
}

TEST(SignReleaseTool, SignsAFolderThatTheProgramAccepts) {
  quorvane::testing::TempDir dir;
  Write(dir / "release/Quorvane2.exe", "exe bytes");
  Write(dir / "release/Filters/default.txt", "filter");
  Write(dir / "changes.txt", "Better search.");
  // The tool and source paths come from build-time definitions.
  const std::string tool = QUORVANE_SIGN_RELEASE_PATH;
  const std::string key = std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/update/test.key";
  const fs::path out = dir / "release/quorvane.inf";
  std::string cmd = tool + " sign --key " + ShellQuote(key) + " --version 7 --changes " +
                    ShellQuote((dir / "changes.txt").string()) + " --notice 'Restart required' " +
                    ShellQuote((dir / "release").string()) + " " + ShellQuote(out.string()) + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Result<Descriptor> d = ReadSignedDescriptor(ReadFileBytes(out).value_or(""), TestPublicKey());
  ASSERT_TRUE(d) << d.error().Describe();
  EXPECT_EQ(d->version, 7);
  EXPECT_EQ(d->change_list, "Better search.");
  EXPECT_EQ(d->special, "Restart required");
  ASSERT_EQ(d->files.size(), 2u);
  // Files come back with Filters/default.txt first. The exe's size is 9, the length of "exe
  // bytes".
  EXPECT_EQ(d->files[0].path, "Filters/default.txt");
  EXPECT_EQ(d->files[0].sha256, Sha256Hex("filter"));
  EXPECT_EQ(d->files[1].path, "Quorvane2.exe");
  EXPECT_EQ(d->files[1].size, 9u);
  // A symbolic link in the release folder is refused rather than followed.
  fs::create_symlink("/etc/hostname", dir / "release/link");
  EXPECT_NE(std::system((cmd + " 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace quorvane::update
