// The Settings dialog driven as a person would: clicks, typing, Escape.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "settings/fake_store.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/skins.h"

using quorvane::SettingKey;
using quorvane::TSettings;
using quorvane::testing::FakeStore;
using quorvane::ui::SettingsDialog;
using quorvane::ui::SkinManager;

namespace {

// Adjacent string literals join, so the build-supplied QUORVANE_SOURCE_DIR prefix plus
// "/data/skins" forms one path to the source skins.
constexpr char kSkins[] = QUORVANE_SOURCE_DIR "/data/skins";

// One message the dialog sends to the sink installed in Open(), kept so tests can check its kind
// and text.
struct Shown {
  SettingsDialog::MessageKind kind;
  QString text;
};

// Brings forward every page that holds `w`, as a person clicks the tabs.
void Reveal(QWidget* w) {
  // Walks from `w` up through its parents; for each ancestor `a` it stops at the nearest
  // QTabWidget above and selects `a` if it is one of that widget's pages. For a check box on page
  // 2 of "PageControl", indexOf(check box) is -1, but indexOf(page) is 2, so page 2 comes to the
  // front; nested tab widgets are each switched at their own page.
  for (QWidget* a = w; a; a = a->parentWidget()) {
    for (QWidget* up = a->parentWidget(); up; up = up->parentWidget()) {
      if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
        const int index = tabs->indexOf(a);
        if (index >= 0) tabs->setCurrentIndex(index);
        break;
      }
    }
  }
}

// Clicks `w` where a person would, after making its page current.
void Click(QWidget* w) {
  Reveal(w);
  // A control on a hidden page would not receive the click, so the test fails here and names the
  // control.
  QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
  // Check boxes and radio buttons are hit on their indicator and caption,
  // not across the whole row the layout gives them.
  const bool indicator = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
  // For a 20-pixel-high check box the click lands at (10, 10), inside the indicator at the left;
  // other widgets are clicked at their centre.
  const QPoint at = indicator ? QPoint(w->height() / 2, w->height() / 2) : w->rect().center();
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

}  // namespace

// The fixture is rebuilt around each test by init() and cleanup(), while the temporary folder and
// the skin manager last for the whole run.
class SettingsDialogTest : public QObject {
  Q_OBJECT

 private:
  // A single temporary folder serves every test, so files made by one test, such as "afile",
  // remain for the later ones.
  QTemporaryDir tmp_;
  std::unique_ptr<TSettings> settings_;
  // The fake store records written values in `values` under keys such as
  // "Settings/MaxExecuteThreads", and can be told to fail at a given write.
  std::unique_ptr<FakeStore> store_;
  std::unique_ptr<SettingsDialog> dialog_;
  // Filled by the sink installed in Open() and cleared in init(), so each test sees only its own
  // messages.
  std::vector<Shown> messages_;
  SkinManager skins_{QString::fromUtf8(kSkins)};

  // Returns null for an unknown name and logs that name, so a renamed control shows up in the test
  // output.
  template <typename T = QWidget>
  T* Find(const QString& name) {
    auto* w = dialog_->findChild<T*>(name);
    if (!w) qWarning("no control %s", qPrintable(name));
    return w;
  }
  // Builds the object name from "cb" and the setting's definition name, the same pattern names
  // such as "cbAlwaysPing" follow.
  QCheckBox* Box(SettingKey key) {
    return Find<QCheckBox>("cb" + QString::fromUtf8(quorvane::DefOf(key).name.data(),
                                                     int(quorvane::DefOf(key).name.size())));
  }
  QPushButton* Ok() { return Find<QPushButton>("btnOK"); }

  // The sink is installed before ShowFirstPages() and show(), so messages raised while showing are
  // recorded; waiting for exposure keeps later mouse clicks from landing on a window that is not
  // yet mapped.
  void Open() {
    dialog_ = std::make_unique<SettingsDialog>(*settings_, *store_, skins_);
    dialog_->SetMessageSink([this](SettingsDialog::MessageKind k, const QString& t) { messages_.push_back({k, t}); });
    dialog_->ShowFirstPages();
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
  }

 private slots:
  // Runs before each test: fresh settings with the storage path set to the existing temporary
  // folder, an empty store, no messages, and the Neutral skin, so a skin applied by an earlier
  // test does not carry over into the application palette.
  void init() {
    settings_ = std::make_unique<TSettings>(tmp_.filePath("Storage").toStdString());
    settings_->SetString(SettingKey::kSearchCriteriaStoragePath, tmp_.path().toStdString());
    store_ = std::make_unique<FakeStore>();
    messages_.clear();
    skins_.Apply("Neutral");
  }
  // The dialog holds references to the settings, the store and the skin manager, so it is
  // destroyed before init() replaces them.
  void cleanup() { dialog_.reset(); }

  // Every flag of the Settings section must have a check box ("cb") or radio button ("rb") of the
  // same name; the test expects 92 such flags spread over five tabs.
  void everyOptionHasItsControl() {
    Open();
    int flags = 0;
    for (const auto& def : quorvane::SettingDefsOf(quorvane::SettingSection::kSettings)) {
      if (def.type != quorvane::SettingType::kFlag) continue;
      const QString name = QString::fromUtf8(def.name.data(), int(def.name.size()));
      auto* control = dialog_->findChild<QAbstractButton*>("cb" + name);
      if (!control) control = dialog_->findChild<QAbstractButton*>("rb" + name);
      QVERIFY2(control, qPrintable(name));
      ++flags;
    }
    QCOMPARE(flags, 92);
    QCOMPARE(Find<QTabWidget>("PageControl")->count(), 5);
  }

  void dependencyRules_data() {
    QTest::addColumn<QStringList>("governing");  // all clicked off, then the first back on
    QTest::addColumn<QStringList>("dependents");
    QTest::newRow("registry search") << QStringList{"cbSearchRegistrySystem"}
                                     << QStringList{"cbSearchHKCURegistry", "cbSearchHKLMRegistry",
                                                    "cbSearchSERVICESRegistry", "cbSearchMultiSZString"};
    QTest::newRow("ping") << QStringList{"cbAlwaysPing"} << QStringList{"sePingResponse"};
    QTest::newRow("establish connection") << QStringList{"cbEstablishRemoteConnection"}
                                          << QStringList{"cbReportEstablishedConnectionType"};
    QTest::newRow("service starts") << QStringList{"cbStartRemoteRegistryService", "cbStartBrowserService",
                                                   "cbStartWinmgmtService"}
                                    << QStringList{"gbRemoteServicesStartupType", "rbRemoteServicesModeAutomatic",
                                                   "rbRemoteServicesModeManual",
                                                   "cbRevertRemoteServicesToOriginalState"};
    QTest::newRow("connection check") << QStringList{"cbCreateConnectionCheckThread"}
                                      << QStringList{"seConnectionCheckTime"};
  }
  // Worked case for the service row: clicking the first and second boxes off leaves the dependents
  // enabled, and only the third click, where `last` is true, disables them; single-box rows
  // disable at once.
  void dependencyRules() {
    QFETCH(QStringList, governing);
    QFETCH(QStringList, dependents);
    // Everything on, so that each governing control starts enabled-on.
    for (auto key : {SettingKey::kSearchRegistrySystem, SettingKey::kAlwaysPing, SettingKey::kEstablishRemoteConnection,
                     SettingKey::kStartRemoteRegistryService, SettingKey::kStartBrowserService,
                     SettingKey::kStartWinmgmtService, SettingKey::kCreateConnectionCheckThread}) {
      settings_->SetFlag(key, true);
    }
    Open();
    for (const QString& d : dependents) QVERIFY2(Find(d)->isEnabled(), qPrintable(d));
    for (int i = 0; i < governing.size(); ++i) {
      Click(Find<QCheckBox>(governing[i]));
      const bool last = i + 1 == governing.size();
      // The service rule needs all three off; any one on keeps them enabled.
      for (const QString& d : dependents) QCOMPARE(Find(d)->isEnabled(), !last);
    }
    // Turning the first governing box back on must re-enable every dependent.
    Click(Find<QCheckBox>(governing[0]));
    for (const QString& d : dependents) QVERIFY2(Find(d)->isEnabled(), qPrintable(d));
  }

  void dependentFieldsShowTheirStateInColourAndLabels() {
    settings_->SetFlag(SettingKey::kAlwaysPing, true);
    settings_->SetFlag(SettingKey::kCreateConnectionCheckThread, false);
    Open();
    auto* ping = Find<QSpinBox>("sePingResponse");
    auto* check = Find<QSpinBox>("seConnectionCheckTime");
    // An enabled spin box keeps a white base, while a disabled one takes the skin's button-face
    // colour, and the colour changes as soon as the governing box does.
    QCOMPARE(ping->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(check->palette().color(QPalette::Base), skins_.ButtonFaceColor());
    QVERIFY(!check->isEnabled());
    // Every label with this exact text must be disabled, and at least one must exist.
    for (const char* label : {"Interval between checks:", "Seconds"}) {
      bool found = false;
      for (QLabel* l : dialog_->findChildren<QLabel*>()) {
        if (l->text() == label) {
          QVERIFY(!l->isEnabled());
          found = true;
        }
      }
      QVERIFY2(found, label);
    }
    Click(Box(SettingKey::kAlwaysPing));
    QCOMPARE(ping->palette().color(QPalette::Base), skins_.ButtonFaceColor());
  }

  // SearchRegistrySystem starts off, so HKLM is disabled right after loading without any click;
  // unchecking Establish also clears the Report box and its setting, and settings_ reflects it
  // while the dialog is still open.
  void unCheckingEstablishClearsReportAndRulesApplyAfterLoading() {
    settings_->SetFlag(SettingKey::kEstablishRemoteConnection, true);
    settings_->SetFlag(SettingKey::kReportEstablishedConnectionType, true);
    settings_->SetFlag(SettingKey::kSearchRegistrySystem, false);
    Open();
    QVERIFY(!Box(SettingKey::kSearchHKLMRegistry)->isEnabled());
    Click(Box(SettingKey::kEstablishRemoteConnection));
    QVERIFY(!Box(SettingKey::kReportEstablishedConnectionType)->isChecked());
    QVERIFY(!settings_->Flag(SettingKey::kReportEstablishedConnectionType));
  }

  void okIsEnabledOnlyByAChange_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("check box") << "box";
    QTest::newRow("radio") << "radio";
    QTest::newRow("spin") << "spin";
    QTest::newRow("click into path") << "path";
    QTest::newRow("skin") << "skin";
  }
  // Manual is preset so that clicking Automatic is a real change; each row then needs only its
  // single action to enable OK.
  void okIsEnabledOnlyByAChange() {
    QFETCH(QString, action);
    settings_->SetFlag(SettingKey::kRemoteServicesModeManual, true);
    Open();
    QVERIFY(!Ok()->isEnabled());
    if (action == "box") Click(Box(SettingKey::kSearchFileSystem));
    if (action == "radio") Click(Find("rbRemoteServicesModeAutomatic"));
    // The spin box needs focus before the Up key steps its value.
    if (action == "spin") {
      auto* spin = Find<QSpinBox>("edMaxExecuteThreads");
      Reveal(spin);
      spin->setFocus();
      QTest::keyClick(spin, Qt::Key_Up);
    }
    // Merely clicking into the path edit already enables OK.
    if (action == "path") Click(Find("edSearchCriteriaStoragePath"));
    if (action == "skin") {
      auto* list = Find<QComboBox>("cbApplicationSkinName");
      Reveal(list);
      // Changing the combo index from code counts as a change just as a person's choice does.
      list->setCurrentIndex(list->findText("Graphite"));
    }
    QVERIFY(Ok()->isEnabled());
  }

  void cancelAndEscapeRestoreWhatWasShown_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("cancel") << false;
    QTest::newRow("escape") << true;
  }
  void cancelAndEscapeRestoreWhatWasShown() {
    QFETCH(bool, escape);
    settings_->SetFlag(SettingKey::kSearchRegistrySystem, true);
    settings_->SetFlag(SettingKey::kEstablishRemoteConnection, true);
    settings_->SetFlag(SettingKey::kReportEstablishedConnectionType, true);
    settings_->SetFlag(SettingKey::kRemoteServicesModeManual, true);
    settings_->SetInteger(SettingKey::kPingResponse, 7);
    const std::string path = settings_->String(SettingKey::kSearchCriteriaStoragePath);
    Open();
    // Taken after Open(), since init() applied Neutral and Open() may apply the stored skin.
    const QString skin_before = skins_.active();

    Click(Box(SettingKey::kSearchRegistrySystem));
    Click(Box(SettingKey::kEstablishRemoteConnection));
    Click(Find("rbRemoteServicesModeAutomatic"));
    auto* ping = Find<QSpinBox>("sePingResponse");
    Reveal(ping);
    ping->setFocus();
    QTest::keyClick(ping, Qt::Key_Up);
    auto* edit = Find<QLineEdit>("edSearchCriteriaStoragePath");
    Click(edit);
    QTest::keyClicks(edit, "X");
    auto* list = Find<QComboBox>("cbApplicationSkinName");
    Reveal(list);
    list->setCurrentIndex(list->findText("Graphite"));
    // These checks show that edits reach settings_ while the dialog is open: the skin is applied
    // at once, ping went from 7 to 8 by one Up step, and Automatic is on.
    QCOMPARE(skins_.active(), QString("Graphite"));
    QVERIFY(!settings_->Flag(SettingKey::kSearchRegistrySystem));
    QVERIFY(!settings_->Flag(SettingKey::kReportEstablishedConnectionType));
    QCOMPARE(settings_->Integer(SettingKey::kPingResponse), 8);
    QVERIFY(settings_->Flag(SettingKey::kRemoteServicesModeAutomatic));

    // Both ways out must restore the settings to what was shown when the dialog opened.
    if (escape) {
      QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    } else {
      Click(Find("btnCancel"));
    }
    QVERIFY(!dialog_->isVisible());
    QVERIFY(settings_->Flag(SettingKey::kSearchRegistrySystem));
    QVERIFY(settings_->Flag(SettingKey::kEstablishRemoteConnection));
    QVERIFY(settings_->Flag(SettingKey::kReportEstablishedConnectionType));
    QVERIFY(settings_->Flag(SettingKey::kRemoteServicesModeManual));
    QVERIFY(!settings_->Flag(SettingKey::kRemoteServicesModeAutomatic));
    QCOMPARE(settings_->Integer(SettingKey::kPingResponse), 7);
    QCOMPARE(settings_->String(SettingKey::kSearchCriteriaStoragePath), path);
    QCOMPARE(skins_.active(), skin_before);
    QCOMPARE(list->currentText(), skin_before);
    // The controls are restored too: HKCU is enabled again and the Report box is checked again.
    QVERIFY(Box(SettingKey::kSearchHKCURegistry)->isEnabled());
    QVERIFY(Box(SettingKey::kReportEstablishedConnectionType)->isChecked());
    // Only the skin is stored at once (and stored back); nothing else.
    QCOMPARE(store_->values.size(), size_t{1});
    // The skin was written when it changed and written back with its earlier value on cancel.
    QCOMPARE(store_->values.at("Settings/ApplicationSkinName"), skin_before.toStdString());
  }

  void okWritesEveryValue() {
    Open();
    Click(Box(SettingKey::kFixRegistryToMakeSingleKeyInSoftwareBrand));
    // The state after the click is read back rather than assumed, so the test holds whatever the
    // default is.
    const bool fix = Box(SettingKey::kFixRegistryToMakeSingleKeyInSoftwareBrand)->isChecked();
    auto* threads = Find<QSpinBox>("edMaxExecuteThreads");
    Reveal(threads);
    // Selecting all first makes the typed "42" replace the value instead of adding to it.
    threads->selectAll();
    QTest::keyClicks(threads, "42");
    const QString folder = tmp_.filePath("new/deeper");
    auto* edit = Find<QLineEdit>("edSearchCriteriaStoragePath");
    Click(edit);
    edit->selectAll();
    QTest::keyClicks(edit, folder);
    Click(Ok());
    QVERIFY(!dialog_->isVisible());
    QVERIFY(messages_.empty());
    // Flags are stored as "1" or "0".
    QCOMPARE(store_->values.at("Settings/FixRegistryToMakeSingleKeyInSoftwareBrand"), fix ? "1" : "0");
    QCOMPARE(store_->values.at("Settings/MaxExecuteThreads"), "42");
    QCOMPARE(store_->values.at("Settings/SearchCriteriaStoragePath"), folder.toStdString());
    QCOMPARE(store_->values.at("Settings/ApplicationSkinName"), "Neutral");
    // OK writes one store entry per setting definition of the section, changed or not.
    QCOMPARE(store_->values.size(), quorvane::SettingDefsOf(quorvane::SettingSection::kSettings).size());
    QVERIFY(QFileInfo(folder).isDir());  // a missing folder is created with its parents
    // The start delay bound is recomputed from the new thread count of 42.
    QCOMPARE(settings_->start_delay_bounds().upper_ms, quorvane::StartDelayUpperBoundMs(42));
  }

  void storeErrorIsShownAndTheDialogCloses() {
    // Writing stops at the failing write: four values are stored and the fifth fails, as the size
    // check at the end shows.
    store_->fail_write_at = 5;
    Open();
    Click(Box(SettingKey::kSearchFileSystem));
    Click(Ok());
    QCOMPARE(messages_.size(), size_t{1});
    QCOMPARE(messages_[0].kind, SettingsDialog::MessageKind::kError);
    QVERIFY2(messages_[0].text.startsWith("Error writing to Registry\nHKEY_CURRENT_USER\\Software\\Quorvane\\Settings\\"),
             qPrintable(messages_[0].text));
    // The write error is reported, yet the dialog still closes.
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(store_->values.size(), size_t{4});
  }

  // An empty path is written to the store first, then refused: one message appears and the dialog
  // stays open.
  void emptyStoragePathIsStoredThenRefused() {
    Open();
    auto* edit = Find<QLineEdit>("edSearchCriteriaStoragePath");
    Click(edit);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Another page is brought forward so the test can see that the dialog returns the path's page
    // to the front.
    Find<QTabWidget>("PageControl")->setCurrentIndex(1);
    Click(Ok());
    QCOMPARE(store_->values.at("Settings/SearchCriteriaStoragePath"), "");
    QCOMPARE(messages_.size(), size_t{1});
    QCOMPARE(messages_[0].text, QString("Search criteria storage path cannot be empty\n"));
    QVERIFY(dialog_->isVisible());
    QVERIFY(edit->isVisible());  // its page is in front again
  }

  void uncreatableStorageFolderStillCloses() {
    // A plain file named "afile" makes "afile/sub" impossible to create as a folder.
    QFile blocker(tmp_.filePath("afile"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = tmp_.filePath("afile/sub");
    Open();
    auto* edit = Find<QLineEdit>("edSearchCriteriaStoragePath");
    Click(edit);
    edit->selectAll();
    QTest::keyClicks(edit, folder);
    Click(Ok());
    QCOMPARE(messages_.size(), size_t{1});
    QCOMPARE(messages_[0].kind, SettingsDialog::MessageKind::kError);
    // The message names the folder that could not be created; the dialog still closes.
    QCOMPARE(messages_[0].text, "Failed to create search criteria storage at location\n>>> " + folder + "\n");
    QVERIFY(!dialog_->isVisible());
  }

  void storagePathNoticeAndFolderBrowser() {
    Open();
    auto* notice = Find<QLabel>("lblSearchCriteriaStorageNotice");
    auto* edit = Find<QLineEdit>("edSearchCriteriaStoragePath");
    QCOMPARE(notice->text(), QString("Path is available"));
    Click(edit);
    // The typed text is added to the path already in the edit; "btnUpdatePaths" copies the edit
    // into the setting and refreshes the notice.
    QTest::keyClicks(edit, "/missing");
    Click(Find("btnUpdatePaths"));
    QCOMPARE(notice->text(), QString("Path does not exists"));
    QCOMPARE(QString::fromStdString(settings_->String(SettingKey::kSearchCriteriaStoragePath)), edit->text());

    std::optional<QString> answer;
    QString title;
    dialog_->SetFolderBrowser([&](QWidget*, const QString& t) {
      title = t;
      return answer;
    });
    auto* browse = Find("btnBrowseStoragePath");
    Click(browse);  // cancelled
    QCOMPARE(title, QString("Select a storage directory"));
    QCOMPARE(notice->text(), QString("Path does not exists"));

    // A chosen folder that does not exist gives a warning message and changes the notice, but the
    // edit keeps its path.
    answer = tmp_.filePath("nowhere");
    Click(browse);
    QCOMPARE(notice->text(), QString("Selected directory does not exists - please select again ..."));
    QCOMPARE(messages_.back().text, QString("Selected directory does not exists!\n"));
    QCOMPARE(messages_.back().kind, SettingsDialog::MessageKind::kWarning);

    // An existing folder is put into the edit and into the setting at once.
    answer = tmp_.path();
    Click(browse);
    QCOMPARE(edit->text(), tmp_.path());
    QCOMPARE(notice->text(), QString("Selected directory exists ..."));
    QCOMPARE(settings_->String(SettingKey::kSearchCriteriaStoragePath), tmp_.path().toStdString());
  }

  // Apply returns the name of the skin actually applied and changes the application palette:
  // Graphite makes windows dark (lightness below 80) and text light (above 180).
  void skins() {
    const QStringList available = skins_.Available();
    QVERIFY(available.contains("Neutral"));
    QVERIFY(available.contains("Graphite"));
    QCOMPARE(skins_.Apply("Graphite"), QString("Graphite"));
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 80);
    QVERIFY(QApplication::palette().color(QPalette::WindowText).lightness() > 180);
    // An unknown or empty name falls back to the default look.
    for (const char* name : {"NoSuchSkin", "", "../Neutral"}) {
      skins_.Apply("Graphite");
      QCOMPARE(skins_.Apply(name), QString("Neutral"));
      QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 180);
    }
    // Even with no skin folder at all the program gets a look.
    SkinManager none(tmp_.filePath("no-skins"));
    QCOMPARE(none.Apply("Graphite"), QString("Neutral"));
  }

  // The program finds the skins copied beside it; a program without them
  // does not get a folder that is not there.
  void skinsAreFoundBesideTheProgram() {
    // A Skins folder is built beside a fake program, holding one skin copied under a new name, so
    // only "Copied" can be found there.
    const QString program = tmp_.filePath("program");
    QVERIFY(QDir().mkpath(program + "/Skins"));
    QVERIFY(QFile::copy(QString::fromUtf8(kSkins) + "/Sand.ini", program + "/Skins/Copied.ini"));
    const QString found = quorvane::ui::SkinFolderBeside(program);
    // Canonical paths are compared, so differences such as symbolic links or separators do not
    // matter.
    QCOMPARE(QDir(found).canonicalPath(), QDir(program + "/Skins").canonicalPath());
    SkinManager beside(found);
    QCOMPARE(beside.Available(), QStringList{"Copied"});
    QCOMPARE(beside.Apply("Copied"), QString("Copied"));
    // Applying "Copied" changed the application palette, so Neutral is applied again.
    skins_.Apply("Neutral");

    const QString bare = tmp_.filePath("bare-program");
    QVERIFY(QDir().mkpath(bare));
    // Without a Skins folder, the result is either empty or a folder outside the program's own
    // folder.
    const QString fallback = quorvane::ui::SkinFolderBeside(bare);
    QVERIFY(!fallback.startsWith(bare));
    if (!fallback.isEmpty()) QVERIFY(SkinManager(fallback).Exists("Neutral"));  // a development build's source skins
  }

  // The stored name has no skin file, so the combo box shows Neutral, the skin actually in use.
  void unknownStoredSkinShowsTheFallbackInUse() {
    settings_->SetString(SettingKey::kApplicationSkinName, "Office 2007 Blue");
    skins_.Apply("Office 2007 Blue");
    Open();
    auto* list = Find<QComboBox>("cbApplicationSkinName");
    QCOMPARE(list->currentText(), QString("Neutral"));
  }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
