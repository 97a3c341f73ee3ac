// The live update windows, driven as a person would (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "common/temp_dir.h"
#include "loopback_http.h"
#include "settings/setting_keys.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/ini_file.h"
#include "support/program_folders.h"
#include "ui/update/live_update_windows.h"
#include "update_fixture.h"

namespace quorvane::ui {
namespace {

namespace fs = std::filesystem;
using namespace quorvane::testing;

// Builds the one QApplication that all tests share, on first call only. The offscreen platform is
// set before construction so no display is needed. argc and argv are static because Qt keeps
// referring to them for the application's whole lifetime.
QApplication& App() {
  static int argc = 1;
  static char name[] = "live_update_windows_test";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// Closes every message box that opens and keeps its text.
class MessageCatcher {
 public:
  // A modal message box runs its own event loop, which still fires this 20 ms timer. The timer
  // records the active box's text and ends the box with done(0), so the click that opened it
  // returns and the test goes on. Texts are kept in the order the boxes appeared.
  MessageCatcher() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts_.push_back(box->text().toStdString());
        box->done(0);
      }
    });
    timer_.start();
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  QTimer timer_;
  std::vector<std::string> texts_;
};

// Picks a line edit by its position in findChildren order, and the tests depend on that order: 0
// is the server, 2 the password field, 3 the port. at() throws if the index is past the end.
QLineEdit* Field(QWidget& w, int index) { return w.findChildren<QLineEdit*>().at(index); }
// Compares the full button text, including the '&' mnemonic marker, and returns nullptr when no
// button matches.
QPushButton* Button(QWidget& w, const QString& text) {
  for (QPushButton* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// On first show the port field holds 8080 and field 2 hides its input. OK writes to the settings
// store's ini under LiveUpdateSettings, where a checked box is stored as "1".
TEST(LiveUpdateSettingsWindow, DefaultOkAndCancel) {
  App();
  TempDir dir;
  ProgramFolders folders;
  folders.config_dir = dir / "config";
  folders.program_dir = dir.path();
  std::unique_ptr<ISettingsStore> store = CreateDefaultSettingsStore(folders);
  TSettings settings(folders.DefaultStoragePath());
  LiveUpdateSettingsDialog dialog(settings, *store);
  dialog.show();
  EXPECT_EQ(Field(dialog, 3)->text(), "8080");
  EXPECT_EQ(Field(dialog, 2)->echoMode(), QLineEdit::Password);
  Field(dialog, 0)->setText("proxy1");
  Field(dialog, 3)->setText("3128");
  dialog.findChild<QCheckBox*>()->setChecked(true);
  Button(dialog, "&OK")->click();
  IniFile ini = IniFile::Parse(ReadFileBytes(folders.SettingsStoreIni()).value_or(""));
  EXPECT_EQ(ini.Get("LiveUpdateSettings", "ProxyServer"), "proxy1");
  EXPECT_EQ(ini.Get("LiveUpdateSettings", "ProxyPort"), "3128");
  EXPECT_EQ(ini.Get("LiveUpdateSettings", "UseProxy"), "1");

  // Cancel puts back what was shown; Default changes only the fields.
  dialog.show();
  // Default resets only the visible fields (empty server, port 8080, proxy off) and saves nothing.
  // Cancel then restores the values present at show time, and the ini still holds proxy1.
  Button(dialog, "&Default")->click();
  EXPECT_EQ(dialog.Proxy().server, "");
  EXPECT_EQ(dialog.Proxy().port, "8080");
  EXPECT_FALSE(dialog.Proxy().use_proxy);
  Button(dialog, "&Cancel")->click();
  EXPECT_EQ(dialog.Proxy().server, "proxy1");
  EXPECT_EQ(dialog.Proxy().port, "3128");
  EXPECT_TRUE(dialog.Proxy().use_proxy);
  ini = IniFile::Parse(ReadFileBytes(folders.SettingsStoreIni()).value_or(""));
  EXPECT_EQ(ini.Get("LiveUpdateSettings", "ProxyServer"), "proxy1");
}

class WizardTest : public ::testing::Test {
 protected:
  WizardTest() {
    App();
    // The program folder starts with only the old executable. The descriptor is served over plain
    // http, which the URL rules allow on loopback. Signatures are checked against the test public
    // key.
    ctx_.program_dir = dir_ / "prog";
    ctx_.url = server_.Base() + "/u/quorvane.inf";
    ctx_.key = TestPublicKey();
    fs::create_directories(ctx_.program_dir);
    WriteFileAtomic(ctx_.program_dir / "Quorvane2.exe", "old exe");
  }
  // Signs a version 2 descriptor whose file hashes are taken from "new exe" and "filter". The exe
  // body actually served can differ from the listed one, which lets a test make the hash check
  // fail.
  void Publish(const std::string& exe_served) {
    update::Descriptor d;
    d.version = 2;
    d.change_list = "Faster search.";
    d.special = "Restart required";
    d.files = {FileEntry("Quorvane2.exe", "new exe"), FileEntry("Filters/default.txt", "filter")};
    server_.Put("/u/Quorvane2.exe", exe_served);
    server_.Put("/u/Filters/default.txt", "filter");
    server_.Put("/u/quorvane.inf", SignBody(update::FormatDescriptorBody(d)));
  }
  std::unique_ptr<LiveUpdateWizard> Wizard() {
    // The proxy callback returns default ProxySettings, so downloads go straight to the loopback
    // server.
    auto w = std::make_unique<LiveUpdateWizard>(ctx_, [] { return update::ProxySettings{}; },
                                                QtHttpClientFactory());
    w->ShowChanges("Faster search.");
    w->show();
    return w;
  }

  TempDir dir_;
  LoopbackHttpServer server_;
  update::UpdateContext ctx_;
};

TEST_F(WizardTest, DownloadShowsTheNoticeAndReachesTheReadyStep) {
  Publish("new exe");
  auto wizard = Wizard();
  MessageCatcher messages;
  // A single message box shows the notice followed by a newline. The stack moves to page 1 and the
  // restart script is written. The new exe exists only in staging, and the installed exe stays old
  // until the script runs.
  wizard->download_button()->click();
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Restart required\n"});
  EXPECT_EQ(wizard->findChild<QStackedWidget*>()->currentIndex(), 1);
  EXPECT_TRUE(fs::exists(wizard->ScriptPath()));
  EXPECT_EQ(ReadFileBytes(ctx_.StagingFolder() / "Quorvane2.exe").value_or(""), "new exe");
  EXPECT_EQ(ReadFileBytes(ctx_.program_dir / "Quorvane2.exe").value_or(""), "old exe");
  // Cancel throws the download away.
  Button(*wizard, "Cancel")->click();
  // The whole working folder is gone, not only its staging part.
  EXPECT_FALSE(fs::exists(ctx_.WorkingFolder()));
}

TEST_F(WizardTest, TamperedDownloadStaysOnTheDownloadStep) {
  // "evl exe" has the same 7-byte length as "new exe", so only its SHA-256 differs from the signed
  // list.
  Publish("evl exe");
  auto wizard = Wizard();
  MessageCatcher messages;
  wizard->download_button()->click();
  ASSERT_EQ(messages.texts().size(), 2u);
  EXPECT_NE(messages.texts()[1].find("does not match its SHA-256"), std::string::npos) << messages.texts()[1];
  // After the failure the wizard stays on page 0. It removes staging, writes no script, and leaves
  // the program folder with just the old exe.
  EXPECT_EQ(wizard->findChild<QStackedWidget*>()->currentIndex(), 0);
  EXPECT_FALSE(fs::exists(ctx_.StagingFolder()));
  EXPECT_FALSE(fs::exists(wizard->ScriptPath()));
  EXPECT_EQ(FolderSnapshot(ctx_.program_dir), (std::map<std::string, std::string>{{"Quorvane2.exe", "old exe"}}));
}

}  // namespace
}  // namespace quorvane::ui
