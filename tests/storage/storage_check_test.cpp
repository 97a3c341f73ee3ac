/*
 * Tests RunStorageCheck, which keeps the configured search-criteria storage folder when it exists
 * and otherwise asks the UI whether to create a chosen folder or the default one. Each test drives
 * the check with a TSettings object, a FakeStore that records what is persisted, and ScriptedUi,
 * which answers the folder dialog with a scripted reply and collects error and information
 * messages. The fixture points the setting at a folder that does not exist, so every test except
 * the first reaches the dialog. Results are judged by the returned outcome and status, the folders
 * on disk, the in-memory setting and the stored value.
 */
#include "storage/storage_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "settings/fake_store.h"
#include "storage/project_store.h"
#include "support/file_util.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Stands in for the interactive UI: SelectStorage counts its calls, keeps the path it was shown
// and returns whatever answer the test placed in the answer field.
class ScriptedUi : public IStorageCheckUi {
 public:
  Answer answer;
  int dialogs = 0;
  std::string dialog_setting;
  std::vector<std::string> errors, infos;

  Answer SelectStorage(const std::string& setting_path) override {
    ++dialogs;
    dialog_setting = setting_path;
    return answer;
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInformation(const std::string& text) override { infos.push_back(text); }
};

class StorageCheckTest : public ::testing::Test {
 protected:
  // The constructor argument is the default storage folder used when the user declines to choose
  // one; it is not created here, so tests can check whether the check creates it.
  StorageCheckTest() : settings_(PathToUtf8(dir_.path() / "default storage")) {
    settings_.SetString(SettingKey::kSearchCriteriaStoragePath, Missing());
    // A regular file: no folder can be created below it.
    std::ofstream(dir_.path() / "a file") << "x";
  }
  // Missing is the configured path the dialog sees; Uncreatable lies below a regular file, so
  // creating it must fail.
  std::string Missing() const { return PathToUtf8(dir_.path() / "missing"); }
  std::string Uncreatable() const { return PathToUtf8(dir_.path() / "a file" / "storage"); }
  // Returns a sentinel instead of an empty string so a test can tell a setting that was never
  // persisted from a stored empty path.
  std::string Stored() const {
    auto it = store_.values.find("Settings/SearchCriteriaStoragePath");
    return it == store_.values.end() ? "<not written>" : it->second;
  }

  testing::TempDir dir_;
  TSettings settings_;
  testing::FakeStore store_;
  ScriptedUi ui_;
};

TEST_F(StorageCheckTest, AnExistingStorageAsksNothingAndFinishesInterruptedSaves) {
  const std::string storage = PathToUtf8(dir_.path() / "storage");
  ProjectLists old_project;
  old_project.file.files.Assign({"old.exe"});
  old_project.description = "old";
  ASSERT_TRUE(SaveProject("Acme", old_project, storage));
  // A save that stopped after hiding the old description.
  const fs::path folder = dir_.path() / "storage" / "Acme";
  // Renaming DESCRIPTIONS.txt away hides the project, as the empty ListProjects confirms, until
  // the check finishes the save and brings it back.
  fs::rename(folder / "DESCRIPTIONS.txt", folder / "DESCRIPTIONS.txt.quorvane-old");
  ASSERT_TRUE(ListProjects(storage).empty());

  settings_.SetString(SettingKey::kSearchCriteriaStoragePath, storage);
  StorageCheckResult result = RunStorageCheck(settings_, store_, ui_);
  EXPECT_EQ(result.outcome, StorageCheckOutcome::kExists);
  EXPECT_TRUE(result.status);
  EXPECT_EQ(result.storage_path, storage);
  // An existing folder needs no dialog and no change to the persisted setting.
  EXPECT_EQ(ui_.dialogs, 0);
  EXPECT_EQ(Stored(), "<not written>");
  ASSERT_EQ(ListProjects(storage).size(), 1u);
  EXPECT_EQ(ListProjects(storage)[0].description, "old");
}

TEST_F(StorageCheckTest, YesCreatesTheChosenFolderAndStoresItAsTheSetting) {
  const std::string chosen = PathToUtf8(dir_.path() / "chosen" / "nested" / "storage");
  ui_.answer = {true, chosen};
  StorageCheckResult result = RunStorageCheck(settings_, store_, ui_);
  EXPECT_EQ(ui_.dialog_setting, Missing());
  EXPECT_EQ(result.outcome, StorageCheckOutcome::kCreatedChosen);
  EXPECT_TRUE(result.status);
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(chosen)));
  EXPECT_EQ(settings_.String(SettingKey::kSearchCriteriaStoragePath), chosen);
  EXPECT_EQ(Stored(), chosen);
  EXPECT_EQ(store_.commits, 1);
  EXPECT_TRUE(ui_.errors.empty());
  EXPECT_TRUE(ui_.infos.empty());
}

TEST_F(StorageCheckTest, AChosenFolderThatCannotBeCreatedShowsTheErrorAndKeepsTheSetting) {
  // The empty string is a second path that cannot be created. Each pass gets a fresh ScriptedUi so
  // the error count is per pass, while settings_ and store_ are shared, so the second pass also
  // proves the first wrote nothing.
  for (const std::string& chosen : {Uncreatable(), std::string()}) {
    ScriptedUi ui;
    ui.answer = {true, chosen};
    StorageCheckResult result = RunStorageCheck(settings_, store_, ui);
    EXPECT_EQ(result.outcome, StorageCheckOutcome::kChosenFailed);
    EXPECT_FALSE(result.status);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0],
              "Failed to create repository storage for current path\r"
              "Please select a new path and try again.\r");
    EXPECT_EQ(settings_.String(SettingKey::kSearchCriteriaStoragePath), Missing());
    EXPECT_EQ(Stored(), "<not written>");
    // A failed choice must not fall back to creating the configured folder either.
    EXPECT_FALSE(fs::exists(PathFromUtf8(Missing())));
  }
}

TEST_F(StorageCheckTest, NoCreatesTheDefaultStorageAndSaysSo) {
  const std::string fallback = PathToUtf8(dir_.path() / "default storage");
  // A "No" answer ignores the returned path; the last check shows no folder of that name appears.
  ui_.answer = {false, "ignored"};
  StorageCheckResult result = RunStorageCheck(settings_, store_, ui_);
  EXPECT_EQ(result.outcome, StorageCheckOutcome::kCreatedDefault);
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(fallback)));
  EXPECT_EQ(settings_.String(SettingKey::kSearchCriteriaStoragePath), fallback);
  EXPECT_EQ(Stored(), fallback);
  ASSERT_EQ(ui_.infos.size(), 1u);
  EXPECT_EQ(ui_.infos[0], "Default repository storage was created\rPath: " + fallback + "\r");
  EXPECT_FALSE(fs::exists(PathFromUtf8("ignored")));
}

TEST_F(StorageCheckTest, NoWithAnUncreatableDefaultDoesNothingMore) {
  // A local TSettings with an uncreatable default replaces the fixture's, so declining leads to a
  // failed default creation with no message shown at all.
  TSettings settings(Uncreatable());
  settings.SetString(SettingKey::kSearchCriteriaStoragePath, Missing());
  ui_.answer = {false, ""};
  StorageCheckResult result = RunStorageCheck(settings, store_, ui_);
  EXPECT_EQ(result.outcome, StorageCheckOutcome::kDefaultFailed);
  EXPECT_EQ(settings.String(SettingKey::kSearchCriteriaStoragePath), Missing());
  EXPECT_EQ(Stored(), "<not written>");
  EXPECT_TRUE(ui_.errors.empty());
  EXPECT_TRUE(ui_.infos.empty());
}

TEST_F(StorageCheckTest, AStoreWriteFailureIsReportedButTheFolderIsUsed) {
  const std::string chosen = PathToUtf8(dir_.path() / "chosen");
  // Makes the fake store's write fail: the folder is still created and the in-memory setting still
  // changes, but status turns false while the outcome stays kCreatedChosen.
  store_.fail_write_at = 1;
  ui_.answer = {true, chosen};
  StorageCheckResult result = RunStorageCheck(settings_, store_, ui_);
  EXPECT_EQ(result.outcome, StorageCheckOutcome::kCreatedChosen);
  EXPECT_FALSE(result.status);
  EXPECT_EQ(settings_.String(SettingKey::kSearchCriteriaStoragePath), chosen);
}

}  // namespace
}  // namespace quorvane
