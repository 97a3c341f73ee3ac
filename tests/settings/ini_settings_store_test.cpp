/*
 * Tests IniSettingsStore against real files in a temporary folder, with TSettings saving and
 * loading through it and a RecordingListener catching the messages meant for the user. The cases
 * cover a full round trip, the file's permissions and layout, loads that must create nothing,
 * merging with edits made by another program, and damaged, binary, wrongly encoded, unreadable or
 * misplaced files. In those, readable values still apply, each problem is named by path and line,
 * and the damaged original is copied aside before it is first overwritten. Permission cases run
 * unprivileged so that denied access actually takes effect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/temp_dir.h"
#include "common/unprivileged.h"
#include "fake_store.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/file_util.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::RecordingListener;
using testing::TempDir;

// Binary mode keeps the test bytes unaltered on disk; the temporary stream is flushed and closed
// at the end of the statement.
void WriteRaw(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// An unreadable file compares as a marker text instead of aborting, so the mismatch shows in the
// failure message.
std::string ReadRaw(const fs::path& p) { return ReadFileBytes(p).value_or("<unreadable>"); }

class IniStoreTest : public ::testing::Test {
 protected:
  // The file sits one folder below the temporary folder, so tests can check that the store creates
  // config and leaves nothing else in it.
  fs::path file() const { return dir_.path() / "config" / "Quorvane.ini"; }
  TempDir dir_;
};

TEST_F(IniStoreTest, EveryValueRoundTripsThroughTheFile) {
  TSettings out("/default");
  // A value different from the default for every key.
  for (const SettingDef& d : AllSettingDefs()) {
    // Each key gets a non-default value for its type: flags invert their default, integers take
    // max - 1, which stays in range (59 for a maximum of 60), and strings get leading and trailing
    // blanks, quotes and non-ASCII text that the file must keep.
    switch (d.type) {
      case SettingType::kFlag:
        out.SetFromStoredText(d.key, d.default_text == "1" ? "0" : "1");
        break;
      case SettingType::kInteger:
        out.SetInteger(d.key, d.max - 1);
        break;
      case SettingType::kString:
        // ProxyPort is a string but accepts only a port number, so it gets a valid one instead.
        if (d.key == SettingKey::kProxyPort) {
          out.SetString(d.key, "3128");  // a port number or nothing
        } else {
          out.SetString(d.key, " \"" + std::string(d.name) + " ünï\" ");  // blanks and quotes kept
        }
        break;
    }
  }
  out.SetFlag(SettingKey::kRemoteServicesModeAutomatic, true);
  {
    IniSettingsStore store(file());
    RecordingListener listener;
    ASSERT_TRUE(out.Save(store, listener).ok());
    ASSERT_TRUE(out.SaveLiveUpdate(store, listener).ok());
    EXPECT_TRUE(listener.messages.empty());
  }
  IniSettingsStore store(file());
  RecordingListener listener;
  TSettings in("/default");
  ASSERT_TRUE(in.Load(store, listener).ok());
  ASSERT_TRUE(in.LoadLiveUpdate(store, listener).ok());
  // Comparing the text form of every key covers all three types with one check.
  for (const SettingDef& d : AllSettingDefs()) EXPECT_EQ(in.Text(d.key), out.Text(d.key)) << d.name;
  EXPECT_TRUE(listener.messages.empty());
}

TEST_F(IniStoreTest, FileIsOwnerOnlyHasBothSectionsAndItsFolderIsCreated) {
  IniSettingsStore store(file());
  TSettings s("/default");
  s.SetString(SettingKey::kHttpPassword, "pw");
  RecordingListener listener;
  ASSERT_TRUE(s.Save(store, listener).ok());
  ASSERT_TRUE(s.SaveLiveUpdate(store, listener).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the owner may read or write, since the file now holds the HTTP password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  IniFile ini = IniFile::Parse(ReadRaw(file()));
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Settings", "LiveUpdateSettings"}));
  // The full counts of both sections, so every key is written even when it still has its default.
  EXPECT_EQ(ini.Keys("Settings").size(), 102u);
  EXPECT_EQ(ini.Keys("LiveUpdateSettings").size(), 5u);
  // The default thread count of 5 is written out, not left implicit.
  EXPECT_EQ(ini.Get("Settings", "MaxExecuteThreads"), "5");
  // Nothing but the file itself is left behind.
  int entries = 0;
  // Counts what is left in config, so a leftover temporary or backup file from the save would fail
  // the test.
  for (auto& e : fs::directory_iterator(file().parent_path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

// Loading a missing file succeeds and must not create the file or its folder.
TEST_F(IniStoreTest, ReadingNeverCreatesTheFile) {
  IniSettingsStore store(file());
  TSettings s("/default");
  RecordingListener listener;
  ASSERT_TRUE(s.Load(store, listener).ok());
  ASSERT_TRUE(s.LoadLiveUpdate(store, listener).ok());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

// The store is opened before another program replaces the file, so a write must re-read the file
// instead of rewriting what Open saw; the outside SearchControlKeys value and the foreign Other
// section survive.
TEST_F(IniStoreTest, ValueWrittenByAnotherProgramMeanwhileIsKept) {
  fs::create_directories(file().parent_path());
  IniSettingsStore store(file());
  ASSERT_TRUE(store.Open().ok());
  WriteRaw(file(), "[Settings]\nSearchControlKeys=1\n[Other]\nKeep=me\n");
  TSettings s("/default");
  ASSERT_TRUE(s.WriteDisplayTaskConfirmation(store, false).ok());
  IniFile ini = IniFile::Parse(ReadRaw(file()));
  EXPECT_EQ(ini.Get("Settings", "SearchControlKeys"), "1");
  EXPECT_EQ(ini.Get("Settings", "DisplayTaskConfirmation"), "0");
  EXPECT_EQ(ini.Get("Other", "Keep"), "me");
}

TEST_F(IniStoreTest, DamagedLinesAreNamedReadableValuesKeptAndTheOriginalSavedBeforeOverwrite) {
  fs::create_directories(file().parent_path());
  const std::string damaged =
      "[Settings]\nMaxExecuteThreads=20\nthis line is junk\nAlwaysPing=0\n[LiveUpdateSettings\n";
  WriteRaw(file(), damaged);
  TSettings s("/default");
  RecordingListener listener;
  {
    IniSettingsStore store(file());
    EXPECT_FALSE(s.Load(store, listener).ok());
    EXPECT_EQ(s.Integer(SettingKey::kMaxExecuteThreads), 20);
    EXPECT_FALSE(s.Flag(SettingKey::kAlwaysPing));
    EXPECT_TRUE(s.Flag(SettingKey::kSearchFileSystem));  // default
    ASSERT_EQ(listener.messages.size(), 1u);
    const std::string& m = listener.messages[0].second;
    EXPECT_EQ(m.rfind("Failed to apply default program settings into registry\n", 0), 0u) << m;
    EXPECT_NE(m.find(PathToUtf8(file()) + " line 3"), std::string::npos) << m;
    EXPECT_NE(m.find(PathToUtf8(file()) + " line 5"), std::string::npos) << m;
    // The readable values still steer the program.
    EXPECT_EQ(listener.thread_cap, 20);
    // With 20 threads the start delay upper bound is 25000 ms, the band for 11 to 20 threads.
    EXPECT_EQ(s.start_delay_bounds().upper_ms, 25000);
    // Loading alone leaves the file as it is.
    EXPECT_EQ(ReadRaw(file()), damaged);

    // The first Save copies the untouched original to Quorvane.ini.damaged before writing.
    ASSERT_TRUE(s.Save(store, listener).ok());
    fs::path copy = file();
    copy += ".damaged";
    EXPECT_EQ(ReadRaw(copy), damaged);
    EXPECT_EQ(store.damaged_copy(), copy);
  }
  // A new store finds the rewritten file free of problems and still holding the kept values.
  IniSettingsStore again(file());
  ASSERT_TRUE(again.Open().ok());
  EXPECT_TRUE(again.Problems().empty());
  TSettings reread("/default");
  RecordingListener quiet;
  ASSERT_TRUE(reread.Load(again, quiet).ok());
  EXPECT_EQ(reread.Integer(SettingKey::kMaxExecuteThreads), 20);
  EXPECT_FALSE(reread.Flag(SettingKey::kAlwaysPing));

  // A later damage does not overwrite the first copy.
  WriteRaw(file(), "junk again\n");
  IniSettingsStore third(file());
  ASSERT_TRUE(reread.WriteApplicationSkinName(third, "Neutral").ok());
  fs::path second_copy = file();
  second_copy += ".damaged-2";
  EXPECT_EQ(ReadRaw(second_copy), "junk again\n");
  fs::path first_copy = file();
  first_copy += ".damaged";
  EXPECT_EQ(ReadRaw(first_copy), damaged);
}

TEST_F(IniStoreTest, BinaryJunkIsReportedAndKeptWhileDefaultsApply) {
  fs::create_directories(file().parent_path());
  // The explicit length keeps exactly the first 24 bytes, embedded NULs included, which a plain
  // character pointer would stop at.
  std::string junk("\x7f" "ELF\x02\x01\x00\x00[Settings]\x00=\xff\xfe\n\x89PNG\r\n", 24);
  WriteRaw(file(), junk);
  TSettings s("/default");
  RecordingListener listener;
  IniSettingsStore store(file());
  // The whole file is refused as not text, so every Settings value stays at its default, yet Save
  // still copies the original aside and writes a clean file.
  EXPECT_FALSE(s.Load(store, listener).ok());
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_NE(listener.messages[0].second.find(PathToUtf8(file()) + ": not a text file"),
            std::string::npos)
      << listener.messages[0].second;
  for (const SettingDef& d : SettingDefsOf(SettingSection::kSettings)) {
    EXPECT_EQ(s.Text(d.key), s.DefaultText(d.key)) << d.name;
  }
  ASSERT_TRUE(s.Save(store, listener).ok());
  fs::path copy = file();
  copy += ".damaged";
  EXPECT_EQ(ReadRaw(copy), junk);
  EXPECT_TRUE(IniFile::Parse(ReadRaw(file())).problems().empty());
}

TEST_F(IniStoreTest, AValueInAnotherEncodingIsNamedByLineAndCopiedAsideOnlyOnce) {
  fs::create_directories(file().parent_path());
  const std::string damaged = "[Settings]\nPingResponse=9\nApplicationSkinName=Gr\xFCn\n"
                              "[LiveUpdateSettings]\nHttpPassword=caf\xE9\n";
  WriteRaw(file(), damaged);
  TSettings s("/default");
  RecordingListener listener;
  {
    IniSettingsStore store(file());
    EXPECT_FALSE(s.Load(store, listener).ok());
    std::string m;
    for (const auto& message : listener.messages) m += message.second;
    EXPECT_NE(m.find(PathToUtf8(file()) + " line 3: the text is not UTF-8"), std::string::npos) << m;
    EXPECT_NE(m.find(PathToUtf8(file()) + " line 5: the text is not UTF-8"), std::string::npos) << m;
    EXPECT_EQ(s.Integer(SettingKey::kPingResponse), 9);
    EXPECT_EQ(s.String(SettingKey::kApplicationSkinName), "Neutral");
    // Writing one unrelated value is what moves the damaged file aside and rewrites it without the
    // bad lines.
    ASSERT_TRUE(s.WriteDisplayTaskConfirmation(store, false).ok());
  }
  fs::path copy = file();
  copy += ".damaged";
  EXPECT_EQ(ReadRaw(copy), damaged);
  // The bad values stay in the copy only: the file is clean again, and the
  // next saves neither complain nor copy it aside once more.
  IniSettingsStore again(file());
  ASSERT_TRUE(again.Open().ok());
  EXPECT_TRUE(again.Problems().empty()) << again.Problems()[0];
  EXPECT_EQ(ReadRaw(file()).find('\xFC'), std::string::npos);
  ASSERT_TRUE(s.WriteDisplayTaskConfirmation(again, true).ok());
  fs::path second_copy = file();
  second_copy += ".damaged-2";
  // No second copy, because the file was clean when this save began.
  EXPECT_FALSE(fs::exists(second_copy));
  TSettings reread("/default");
  RecordingListener quiet;
  ASSERT_TRUE(reread.Load(again, quiet).ok());
  EXPECT_EQ(reread.Integer(SettingKey::kPingResponse), 9);
  EXPECT_TRUE(quiet.messages.empty());
}

// Load reports the folder and raises no notification, and Save reports a write error naming the
// file and the Settings section, leaving the folder's content alone.
TEST_F(IniStoreTest, FolderInThePlaceOfTheFileFailsLoadAndSaveWithoutTouchingIt) {
  fs::create_directories(file());
  WriteRaw(file() / "inside.txt", "keep");
  TSettings s("/default");
  RecordingListener listener;
  IniSettingsStore store(file());
  EXPECT_FALSE(s.Load(store, listener).ok());
  // Nothing was loaded, so the listener is told neither to apply caps, rules or skin nor anything
  // else.
  EXPECT_TRUE(listener.steps.empty());
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_NE(listener.messages[0].second.find(PathToUtf8(file()) + " is a folder"),
            std::string::npos)
      << listener.messages[0].second;
  EXPECT_EQ(s.ThreadCap(), 5);  // defaults stand in for what was not loaded

  listener.messages.clear();
  EXPECT_FALSE(s.Save(store, listener).ok());
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].second.rfind("Error writing to Registry\n" + PathToUtf8(file()) +
                                                  " [Settings]\n",
                                              0),
            0u)
      << listener.messages[0].second;
  EXPECT_EQ(ReadRaw(file() / "inside.txt"), "keep");
}

TEST_F(IniStoreTest, UnreadableFileIsReportedAndMovedAsideIntactOnSave) {
  fs::create_directories(file().parent_path());
  // Runs unprivileged because a privileged process could read the file despite its mode; defaults
  // stay (5 threads, not 20), and the copy needs owner_read before it can be compared.
  QUORVANE_RUN_UNPRIVILEGED(dir_.path(), {
    WriteRaw(file(), "[Settings]\nMaxExecuteThreads=20\n");
    fs::permissions(file(), fs::perms::none);
    TSettings s("/default");
    RecordingListener listener;
    IniSettingsStore store(file());
    EXPECT_FALSE(s.Load(store, listener).ok());
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_NE(listener.messages[0].second.find(PathToUtf8(file())), std::string::npos);
    EXPECT_EQ(s.Integer(SettingKey::kMaxExecuteThreads), 5);
    ASSERT_TRUE(s.Save(store, listener).ok());
    fs::path copy = file();
    copy += ".damaged";
    fs::permissions(copy, fs::perms::owner_read);
    EXPECT_EQ(ReadRaw(copy), "[Settings]\nMaxExecuteThreads=20\n");
  });
}

TEST_F(IniStoreTest, SaveFailureInAReadOnlyFolderLeavesTheOldFile) {
  fs::create_directories(file().parent_path());
  // Read and execute without write lets no new file be created in the folder; permissions are
  // restored before the assertions so the temporary folder can still be removed if one returns
  // early.
  QUORVANE_RUN_UNPRIVILEGED(dir_.path(), {
    WriteRaw(file(), "[Settings]\nMaxExecuteThreads=20\n");
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    TSettings s("/default");
    RecordingListener listener;
    IniSettingsStore store(file());
    EXPECT_FALSE(s.Save(store, listener).ok());
    fs::permissions(file().parent_path(), fs::perms::owner_all);
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0].second.rfind("Error writing to Registry\n", 0), 0u);
    EXPECT_EQ(ReadRaw(file()), "[Settings]\nMaxExecuteThreads=20\n");
  });
}

}  // namespace
}  // namespace quorvane
