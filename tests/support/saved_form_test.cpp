/*
 * Tests TSavedForm, which stores a window's placement in Settings.ini. Each form has its own
 * section, and each key starts with the window name and the screen resolution, so each resolution
 * keeps a separate placement. The fixture points every form at a temporary folder. RestoreOk
 * passes a current placement, and Restore returns that placement for whatever is missing, damaged,
 * not selected, or vetoed. Save writes the bounds as a left/top/right/bottom rectangle and stores
 * them as position plus width and height.
 */
#include "support/saved_form.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "support/file_util.h"
#include "support/ini_file.h"

namespace quorvane {
namespace {
namespace fs = std::filesystem;

constexpr ScreenSize kSxga{1280, 1024};
constexpr ScreenSize kFullHd{1920, 1080};
// The placement the window has from its design.
constexpr WindowPlacement kDesigned{100, 100, 640, 480, WindowState::kNormal};

class SavedFormTest : public ::testing::Test {
 protected:
  // SetIniFolder must be called before any Save or Restore, so that no test touches a real
  // settings folder.
  TSavedForm Form(const SavedFormWindow& window = kExecuteTaskWindow) {
    TSavedForm form(window);
    form.SetIniFolder(dir_.path());
    return form;
  }
  // The current placement supplies every value that the ini file does not provide.
  WindowPlacement RestoreOk(TSavedForm& form, ScreenSize screen,
                            const WindowPlacement& current = kDesigned) {
    WindowPlacement out;
    Status s = form.Restore(current, screen, &out);
    EXPECT_TRUE(s.ok()) << s.message();
    return out;
  }
  IniFile Ini() {
    IniFile ini;
    EXPECT_TRUE(IniFile::Load(dir_ / "Settings.ini", &ini).ok());
    return ini;
  }

  testing::TempDir dir_;
};

TEST_F(SavedFormTest, DefaultsAndKeyPrefix) {
  TSavedForm form("SomeDialog");
  EXPECT_TRUE(form.AutoLoad());
  EXPECT_EQ(form.SavedArgs(), TSFSavedArgs::All());
  EXPECT_EQ(form.IniFileName(), "Settings.ini");
  EXPECT_EQ(form.Section(), "Dialog_Positions");
  EXPECT_FALSE(form.CenterForm());
  // A form built from a bare name uses the shared Dialog_Positions section, while the predefined
  // main-form window has its own section.
  EXPECT_EQ(form.KeyPrefix(kSxga), "SomeDialog1280x1024");
  TSavedForm main(kMainFormWindow);
  EXPECT_EQ(main.Section(), "MainForm_Positions");
  EXPECT_EQ(main.KeyPrefix(kFullHd), "MainForm1920x1080");
}

TEST_F(SavedFormTest, MissingFileRestoresNothingAndFirstSaveCreatesIt) {
  TSavedForm form = Form();
  // Restoring with no file returns the current placement unchanged, and does not create the file.
  EXPECT_EQ(RestoreOk(form, kSxga), kDesigned);
  EXPECT_FALSE(fs::exists(dir_ / "Settings.ini"));

  // Width and height are stored as right minus left and bottom minus top: 810 - 10 = 800 and 620 -
  // 20 = 600. The normal state is stored as 0.
  ASSERT_TRUE(form.Save(WindowRect{10, 20, 810, 620}, WindowState::kNormal, kSxga).ok());
  IniFile ini = Ini();
  EXPECT_EQ(ini.Get("ExecuteTask_Positions", "ExecuteTask1280x1024Left"), "10");
  EXPECT_EQ(ini.Get("ExecuteTask_Positions", "ExecuteTask1280x1024Top"), "20");
  EXPECT_EQ(ini.Get("ExecuteTask_Positions", "ExecuteTask1280x1024Width"), "800");
  EXPECT_EQ(ini.Get("ExecuteTask_Positions", "ExecuteTask1280x1024Height"), "600");
  EXPECT_EQ(ini.Get("ExecuteTask_Positions", "ExecuteTask1280x1024State"), "0");
}

TEST_F(SavedFormTest, EachResolutionKeepsItsOwnPlacement) {
  TSavedForm form = Form();
  ASSERT_TRUE(form.Save(WindowRect{10, 20, 810, 620}, WindowState::kNormal, kSxga).ok());
  ASSERT_TRUE(form.Save(WindowRect{300, 200, 1500, 1000}, WindowState::kNormal, kFullHd).ok());
  // Another window in the same file does not disturb either.
  TSavedForm other = Form(kMainFormWindow);
  ASSERT_TRUE(other.Save(WindowRect{0, 0, 100, 100}, WindowState::kMaximized, kSxga).ok());

  EXPECT_EQ(RestoreOk(form, kSxga), (WindowPlacement{10, 20, 800, 600, WindowState::kNormal}));
  // 1500 - 300 = 1200 and 1000 - 200 = 800. Restoring SXGA again afterwards shows that the Full HD
  // save did not overwrite it.
  EXPECT_EQ(RestoreOk(form, kFullHd), (WindowPlacement{300, 200, 1200, 800, WindowState::kNormal}));
  EXPECT_EQ(RestoreOk(form, kSxga), (WindowPlacement{10, 20, 800, 600, WindowState::kNormal}));
  // Ten keys: five per resolution times two resolutions. The main form's save went to its own
  // section.
  EXPECT_EQ(Ini().Keys("ExecuteTask_Positions").size(), 10u);
}

TEST_F(SavedFormTest, MaximisedWindowRestoresMaximisedOverItsNormalBounds) {
  TSavedForm form = Form(kMainFormWindow);
  // Closed while maximised: the platform reports the bounds from before.
  ASSERT_TRUE(form.Save(WindowRect{50, 60, 850, 660}, WindowState::kMaximized, kSxga).ok());
  // The saved normal bounds come back together with the maximized state.
  EXPECT_EQ(RestoreOk(form, kSxga), (WindowPlacement{50, 60, 800, 600, WindowState::kMaximized}));
}

TEST_F(SavedFormTest, TenSaveRestoreCyclesKeepTheSize) {
  TSavedForm form = Form();
  WindowPlacement p{33, 44, 777, 555, WindowState::kNormal};
  for (int i = 0; i < 10; ++i) {
    // The rectangle is rebuilt from the restored placement each time, so any off-by-one in the
    // width or height conversion would build up over the ten cycles.
    ASSERT_TRUE(form.Save(WindowRect{p.left, p.top, p.left + p.width, p.top + p.height}, p.state,
                          kSxga)
                    .ok());
    p = RestoreOk(form, kSxga, kDesigned);
  }
  EXPECT_EQ(p, (WindowPlacement{33, 44, 777, 555, WindowState::kNormal}));
}

TEST_F(SavedFormTest, MissingFolderIsAnErrorForRestoreAndSave) {
  TSavedForm form(kExecuteTaskWindow);
  form.SetIniFolder(dir_ / "missing");
  WindowPlacement out;
  Status s = form.Restore(kDesigned, kSxga, &out);
  EXPECT_EQ(s.message(), "TSavedForm: folder for ini file does not exist");
  // On failure, out still receives the current placement, and Save does not create the missing
  // folder.
  EXPECT_EQ(out, kDesigned);
  s = form.Save(WindowRect{0, 0, 10, 10}, WindowState::kNormal, kSxga);
  EXPECT_EQ(s.message(), "TSavedForm: folder for ini file does not exist");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SavedFormTest, CentredDefaultPositionRoundsTowardsZero) {
  struct Case {
    int stored_width;
    int left;  // (1280 - width) / 2
    int top;   // (1024 - 480) / 2
  };
  // Integer division truncates toward zero: (1280 - 801) / 2 = 239, and (1280 - 1401) / 2 = -121 /
  // 2 = -60, not -61. With no stored Height, top uses the designed 480: (1024 - 480) / 2 = 272.
  const Case cases[] = {{800, 240, 272}, {801, 239, 272}, {1401, -60, 272}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(dir_ / "Settings.ini",
                                "[Dialog_Positions]\r\nDlg1280x1024Width=" +
                                    std::to_string(c.stored_width) + "\r\n"));
    TSavedForm form("Dlg");
    form.SetIniFolder(dir_.path());
    form.SetCenterForm(true);
    WindowPlacement p = RestoreOk(form, kSxga);
    EXPECT_EQ(p.left, c.left) << c.stored_width;
    EXPECT_EQ(p.top, c.top) << c.stored_width;
    EXPECT_EQ(p.width, c.stored_width);
  }
}

TEST_F(SavedFormTest, DamagedValuesFallBackAndDamagedLinesAreNeverDropped) {
  const std::string text =
      "[ExecuteTask_Positions]\r\n"
      "ExecuteTask1280x1024Left=abc\r\n"
      "ExecuteTask1280x1024Top=7\r\n"
      "ExecuteTask1280x1024Width=-5\r\n"
      "ExecuteTask1280x1024Height=300\r\n"
      "ExecuteTask1280x1024State=7\r\n"
      "a line someone typed by hand\r\n";
  ASSERT_TRUE(WriteFileAtomic(dir_ / "Settings.ini", text));
  TSavedForm form = Form();
  // Left "abc" is not a number and Width -5 is rejected, so both take the designed values. Top 7
  // and Height 300 are used. State 7 is out of range and falls back to the designed normal state.
  EXPECT_EQ(RestoreOk(form, kSxga), (WindowPlacement{100, 7, 640, 300, WindowState::kNormal}));

  Status s = form.Save(WindowRect{1, 2, 3, 4}, WindowState::kNormal, kSxga);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("line 7"), std::string::npos) << s.message();
  EXPECT_EQ(ReadFileBytes(dir_ / "Settings.ini"), text);
}

TEST_F(SavedFormTest, SavedArgsAndMissingBoundsLimitWhatIsWritten) {
  TSavedForm form = Form();
  form.SetSavedArgs({TSFSavedArg::saState});
  // With only the state selected, Save writes a single key.
  ASSERT_TRUE(form.Save(WindowRect{1, 2, 300, 400}, WindowState::kMaximized, kSxga).ok());
  EXPECT_EQ(Ini().Keys("ExecuteTask_Positions"),
            (std::vector<std::string>{"ExecuteTask1280x1024State"}));

  form.SetSavedArgs(TSFSavedArgs::All());
  // Missing bounds write no position or size keys. The minimized state is written as 1.
  ASSERT_TRUE(form.Save(std::nullopt, WindowState::kMinimized, kFullHd).ok());
  EXPECT_FALSE(Ini().Get("ExecuteTask_Positions", "ExecuteTask1920x1080Left").has_value());
  EXPECT_EQ(Ini().Get("ExecuteTask_Positions", "ExecuteTask1920x1080State"), "1");

  // Restoring only the position leaves the size as designed.
  ASSERT_TRUE(form.Save(WindowRect{5, 6, 105, 106}, WindowState::kNormal, kSxga).ok());
  form.SetSavedArgs({TSFSavedArg::saPosition});
  // Only the position is restored from the file, so the size stays at the designed 640x480.
  EXPECT_EQ(RestoreOk(form, kSxga), (WindowPlacement{5, 6, 640, 480, WindowState::kNormal}));
}

TEST_F(SavedFormTest, VetoesAndNotifications) {
  TSavedForm form = Form();
  std::vector<std::string> calls;
  form.SetOnBeforeLoad([&](TSavedForm&) { calls.push_back("before"); });
  form.SetOnAfterLoad([&](TSavedForm&) { calls.push_back("after"); });
  bool allow = false;
  form.SetOnSaveRequest([&](TSavedForm&, bool& execute) { execute = allow; });
  form.SetOnLoadRequest([&](TSavedForm&, bool& execute) { execute = allow; });

  // A vetoed save still reports success but writes nothing. A vetoed load returns the current
  // placement and also skips the before/after notifications.
  ASSERT_TRUE(form.Save(WindowRect{1, 2, 300, 400}, WindowState::kNormal, kSxga).ok());
  EXPECT_FALSE(fs::exists(dir_ / "Settings.ini"));
  EXPECT_EQ(RestoreOk(form, kSxga), kDesigned);
  EXPECT_TRUE(calls.empty());

  allow = true;
  ASSERT_TRUE(form.Save(WindowRect{1, 2, 300, 400}, WindowState::kNormal, kSxga).ok());
  // 300 - 1 = 299 and 400 - 2 = 398. Only the restore fired the two notifications; Save triggered
  // neither.
  EXPECT_EQ(RestoreOk(form, kSxga), (WindowPlacement{1, 2, 299, 398, WindowState::kNormal}));
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
}

}  // namespace
}  // namespace quorvane
