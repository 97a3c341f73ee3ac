// The scanning criteria wizard driven as a person would: choose hosts, scan,
// tick rows, close.
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "authoring/wizard_lab.h"
#include "ui/wizard/scanning_criteria_wizard.h"

using quorvane::testing::BuildWizardLab;
using quorvane::testing::HostLab;
using quorvane::testing::WizardLists;
using quorvane::ui::ScanningCriteriaWizard;
using Lines = std::vector<std::string>;

namespace {

// Returns the active modal dialog only if its object name matches; a different window on top
// yields null.
QDialog* ModalDialog(const char* name) {
  auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return d && d->objectName() == name ? d : nullptr;
}

// Runs `act` once the next modal window is up.
void WhenModal(const char* name, std::function<void(QDialog*)> act) {
  // The zero-delay timer runs once control is back in an event loop, here the exec() of the window
  // the caller opens next; qWaitFor then processes events for up to 5000 ms until the named dialog
  // is on top.
  QTimer::singleShot(0, [name, act] {
    QDialog* d = nullptr;
    QTest::qWaitFor([&] { return (d = ModalDialog(name)) != nullptr; }, 5000);
    QVERIFY2(d, name);
    act(d);
  });
}

// Closes whatever modal window a failed check left open, so Run returns.
void CloseModals() {
  while (QWidget* w = QApplication::activeModalWidget()) w->close();
}

// Runs a person's actions on the open wizard; a failed check still closes
// it, so that Run returns.
void Drive(std::function<void()> actions) {
  // Queued so that the actions run inside the exec() of Run(); CloseModals() afterwards closes
  // anything left open, even when a failed check returned early from `actions`.
  QTimer::singleShot(0, [actions] {
    actions();
    CloseModals();
  });
}

// A missing child stops the whole test program through qFatal instead of returning null.
template <typename T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  if (!c) qFatal("no child %s", name);
  return c;
}

// Clicks the check box of a row, where a person would.
void ClickCheckBox(QTreeWidget* view, QTreeWidgetItem* item) {
  // Scrolling first makes the row's rectangle valid; the style option mirrors the row so the style
  // can report where the check indicator is drawn, with a 16x16 decoration when the view sets no
  // icon size.
  view->scrollToItem(item);
  QStyleOptionViewItem opt;
  opt.initFrom(view->viewport());
  opt.rect = view->visualItemRect(item);
  opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                 QStyleOptionViewItem::HasDecoration;
  opt.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
  QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
}

// "Scan Local/Remote Host(s)", then the host window: hosts, extra options, "&Scan Now".
void Scan(QDialog* wizard, const QString& hosts, std::initializer_list<const char*> also_check = {},
          std::initializer_list<const char*> uncheck = {}) {
  // Armed before btnScanHosts is clicked, because that click opens the host window modally.
  WhenModal("TMachineCreateScanningCriteriaSelectMachine", [=](QDialog* d) {
    auto* memo = Child<QPlainTextEdit>(d, "memComputerNames");
    memo->clear();
    // "acme64\n" is typed as "acme64", then Return, then nothing, so the memo must read "ACME64\n"
    // and shows upper-casing as the keys are typed.
    const QStringList lines = hosts.toLower().split('\n');
    for (int i = 0; i < lines.size(); ++i) {  // upper-cased as typed
      if (i > 0) QTest::keyClick(memo, Qt::Key_Return);
      QTest::keyClicks(memo, lines[i]);
    }
    QCOMPARE(memo->toPlainText(), hosts.toUpper());
    for (const char* name : also_check) Child<QCheckBox>(d, name)->setChecked(true);
    for (const char* name : uncheck) Child<QCheckBox>(d, name)->setChecked(false);
    QTest::mouseClick(Child<QPushButton>(d, "btnScanNow"), Qt::LeftButton);
  });
  // The click runs the host window's exec() and returns once it closes; the scan continues
  // afterwards while the callers wait on Scanning().
  QTest::mouseClick(Child<QPushButton>(wizard, "btnScanHosts"), Qt::LeftButton);
}

}  // namespace

class WizardTest : public QObject {
  Q_OBJECT
 private slots:
  // Each test gets a fresh lab and a wizard opened on it, so the rows and ticks of one test do not
  // carry into the next.
  void init() {
    lab_ = std::make_unique<HostLab>();
    BuildWizardLab(*lab_);
    wizard_ = std::make_unique<ScanningCriteriaWizard>(lab_->Open());
    wizard_->SetScanLists(WizardLists());
  }
  // The wizard is made from the lab, so it is destroyed first.
  void cleanup() {
    wizard_.reset();
    lab_.reset();
  }

  void ScanAndTicksGiveTheCriteriaLines() {
    std::optional<Lines> result;
    Drive([&] {
      Scan(wizard_.get(), "acme64\n", {"cbFetchDrivers", "cbFetchShellExtensions"});
      // The scan runs while events are processed; up to 10 s is allowed for it to finish.
      QVERIFY(QTest::qWaitFor([&] { return !wizard_->Scanning(); }, 10000));
      auto* ok = Child<QPushButton>(wizard_.get(), "btnOK");
      // OK stays disabled until some row is ticked.
      QVERIFY(!ok->isEnabled());

      // Installed Applications by "Check All Items", the rest one click each.
      auto* apps = Child<QTreeWidget>(wizard_.get(), "ListViewInstalledApplicationsResults");
      QCOMPARE(apps->topLevelItemCount(), 4);
      // Action 0 of a list is "Check All Items", which ticks all four application rows with one
      // trigger.
      apps->actions().at(0)->trigger();
      for (const char* name : {"ListViewProgramFilesSelection", "ListViewRegistrySelection",
                               "ListViewServicesSelection", "ListViewDriversSelection",
                               "ListViewShellExtensionsSelection"}) {
        auto* view = Child<QTreeWidget>(wizard_.get(), name);
        // Each list is brought to the front so its rows can be clicked.
        Child<QTabWidget>(wizard_.get(), "PageControl")->setCurrentWidget(view);
        for (int r = 0; r < view->topLevelItemCount(); ++r) ClickCheckBox(view, view->topLevelItem(r));
      }
      QVERIFY(ok->isEnabled());
      QCOMPARE(wizard_->findChild<QStatusBar*>()->currentMessage(),
               QString("One or more scanning criteria is available"));

      // Unticking the service takes its name and path out, its file name stays.
      auto* services = Child<QTreeWidget>(wizard_.get(), "ListViewServicesSelection");
      Child<QTabWidget>(wizard_.get(), "PageControl")->setCurrentWidget(services);
      // Clicking the first service row's box again unticks it, removing its name and path from the
      // result below.
      ClickCheckBox(services, services->topLevelItem(0));
      QTest::mouseClick(ok, Qt::LeftButton);
    });
    // Run() is modal and given ACME64; the queued Drive actions run inside it and end with the OK
    // click.
    result = wizard_->Run({"ACME64"});
    QVERIFY(result.has_value());
    QCOMPARE(*result, (Lines{"acme tool", "acme corp", "acme viewer", "acme corp", "acme cloud",
                             "acme online", "acme runtime", "acme corp", "acme", "acmelegacy",
                             "acmeuser", "acmesvc.exe", ".acme", "Acme.Document"}));
  }

  // Only the Drivers option is left on, so only the Drivers tab stays visible, the hint label
  // shows, and Escape makes Run() return nothing.
  void OnlyListsWithRowsKeepTheirTabs() {
    Drive([&] {
      Scan(wizard_.get(), "acme64", {"cbFetchDrivers"},
           {"cbFetchInstalledApps", "cbFetchProgramFiles", "cbFetchRegistryKeys", "cbFetchServices"});
      QVERIFY(QTest::qWaitFor([&] { return !wizard_->Scanning(); }, 10000));
      auto* tabs = Child<QTabWidget>(wizard_.get(), "PageControl");
      for (int i = 0; i < tabs->count(); ++i)
        QCOMPARE(tabs->isTabVisible(i), tabs->tabText(i) == "Drivers");
      QVERIFY(Child<QLabel>(wizard_.get(), "lblHint")->isVisible());
      QTest::keyClick(wizard_.get(), Qt::Key_Escape);
    });
    QVERIFY(!wizard_->Run({}).has_value());
  }

  void CancelKeepsListsAndMemoForTheNextShowing() {
    Drive([&] {
      Scan(wizard_.get(), "acme64");
      QVERIFY(QTest::qWaitFor([&] { return !wizard_->Scanning(); }, 10000));
      auto* folders = Child<QTreeWidget>(wizard_.get(), "ListViewProgramFilesSelection");
      Child<QTabWidget>(wizard_.get(), "PageControl")->setCurrentWidget(folders);
      ClickCheckBox(folders, folders->topLevelItem(0));
      QTest::mouseClick(Child<QPushButton>(wizard_.get(), "btnCancel"), Qt::LeftButton);
    });
    QVERIFY(!wizard_->Run({}).has_value());
    // After Cancel, the memo still holds "acme" from the ticked folder row.
    QCOMPARE(wizard_->CriteriaLines(), (Lines{"acme"}));

    // Reopened: the rows are there and ticking still reaches the memo; a
    // line typed by hand goes when its unchecked row is clicked.
    Drive([&] {
      auto* memo = Child<QPlainTextEdit>(wizard_.get(), "memSearchCriteria");
      // "ACMELEGACY" is added by hand, not through a row.
      memo->appendPlainText("ACMELEGACY");
      auto* folders = Child<QTreeWidget>(wizard_.get(), "ListViewProgramFilesSelection");
      QCOMPARE(folders->topLevelItemCount(), 2);
      // Clicking the middle of row 1 rather than its box leaves the row unticked; the expected
      // result shows that the hand-typed "ACMELEGACY" line leaves the memo.
      QTest::mouseClick(folders->viewport(), Qt::LeftButton, {},
                        folders->visualItemRect(folders->topLevelItem(1)).center());
      auto* keys = Child<QTreeWidget>(wizard_.get(), "ListViewRegistrySelection");
      Child<QTabWidget>(wizard_.get(), "PageControl")->setCurrentWidget(keys);
      // Ticking registry row 2 adds "acmeuser", the second line of the result.
      ClickCheckBox(keys, keys->topLevelItem(2));
      QTest::mouseClick(Child<QPushButton>(wizard_.get(), "btnOK"), Qt::LeftButton);
    });
    // value() throws if Run() returns nothing, which would fail the test.
    QCOMPARE(wizard_->Run({}).value(), (Lines{"acme", "acmeuser"}));
  }

  // Space on a row ticks and unticks it as a click on its box does: the
  // service's name and path leave the memo, its file name stays.
  void SpaceUnticksARowAsAClickDoes() {
    Drive([&] {
      Scan(wizard_.get(), "acme64");
      QVERIFY(QTest::qWaitFor([&] { return !wizard_->Scanning(); }, 10000));
      auto* services = Child<QTreeWidget>(wizard_.get(), "ListViewServicesSelection");
      Child<QTabWidget>(wizard_.get(), "PageControl")->setCurrentWidget(services);
      QTreeWidgetItem* row = services->topLevelItem(0);
      services->setFocus();
      services->setCurrentItem(row);
      QTest::keyClick(services, Qt::Key_Space);
      QCOMPARE(row->checkState(0), Qt::Checked);
      // Ticking the service adds three lines; the last one is its file name, the line that stays
      // once the row is unticked.
      QCOMPARE(wizard_->CriteriaLines().size(), 3u);
      const std::string file_name = wizard_->CriteriaLines().back();
      services->setCurrentItem(row);
      QTest::keyClick(services, Qt::Key_Space);
      QCOMPARE(row->checkState(0), Qt::Unchecked);
      QCOMPARE(wizard_->CriteriaLines(), Lines{file_name});
      // Space on a row that stays unticked removes nothing else.
      auto* folders = Child<QTreeWidget>(wizard_.get(), "ListViewProgramFilesSelection");
      Child<QTabWidget>(wizard_.get(), "PageControl")->setCurrentWidget(folders);
      folders->setFocus();
      folders->setCurrentItem(folders->topLevelItem(0));
      // Down only moves the current row and ticks nothing, so the memo is unchanged.
      QTest::keyClick(folders, Qt::Key_Down);
      QCOMPARE(wizard_->CriteriaLines(), Lines{file_name});
      QTest::mouseClick(Child<QPushButton>(wizard_.get(), "btnOK"), Qt::LeftButton);
    });
    QCOMPARE(wizard_->Run({}).value(), (Lines{"acmesvc.exe"}));
  }

  void UncheckAllAnsweredNoKeepsTheMemo() {
    Drive([&] {
      Scan(wizard_.get(), "acme64");
      QVERIFY(QTest::qWaitFor([&] { return !wizard_->Scanning(); }, 10000));
      auto* keys = Child<QTreeWidget>(wizard_.get(), "ListViewRegistrySelection");
      keys->actions().at(0)->trigger();  // Check All Items
      // The question box runs modally inside the next trigger, so its answer must be queued before
      // that trigger is pressed.
      QTimer::singleShot(0, [] {
        QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Do you also want to clear your current search criteria?\n"));
        box->button(QMessageBox::No)->click();
      });
      keys->actions().at(1)->trigger();  // UnCheck All Items
      for (int r = 0; r < keys->topLevelItemCount(); ++r)
        QCOMPARE(keys->topLevelItem(r)->checkState(0), Qt::Unchecked);
      QTest::mouseClick(Child<QPushButton>(wizard_.get(), "btnOK"), Qt::LeftButton);
    });
    // Answering No keeps the three registry lines added by "Check All Items" in the memo, although
    // every row is now unticked.
    QCOMPARE(wizard_->Run({}).value(), (Lines{"acme", "acmelegacy", "acmeuser"}));
  }

  void HostWindowEnablesScanOnlyWithHostsAndAnOption() {
    Drive([&] {
      WhenModal("TMachineCreateScanningCriteriaSelectMachine", [](QDialog* d) {
        auto* scan = Child<QPushButton>(d, "btnScanNow");
        auto* status = Child<QLabel>(d, "lblStatus");
        // The host window starts with the hosts passed to Run(), here PC7, and the scan enabled.
        QCOMPARE(Child<QPlainTextEdit>(d, "memComputerNames")->toPlainText(), QString("PC7"));
        QVERIFY(scan->isEnabled());
        QCOMPARE(status->text(), QString("One or more options are available - scan enabled"));
        for (const char* name : {"cbFetchInstalledApps", "cbFetchProgramFiles",
                                 "cbFetchRegistryKeys", "cbFetchServices"})
          Child<QCheckBox>(d, name)->setChecked(false);
        // With all four default options off, the scan is disabled; one other option turns it back
        // on, and clearing the hosts disables it again.
        QVERIFY(!scan->isEnabled());
        QCOMPARE(status->text(), QString("One or more options are not setup correctly - scan disabled"));
        Child<QCheckBox>(d, "cbFetchShellExtensions")->setChecked(true);
        QVERIFY(scan->isEnabled());
        Child<QPlainTextEdit>(d, "memComputerNames")->clear();
        QVERIFY(!scan->isEnabled());
        QTest::mouseClick(Child<QPushButton>(d, "btnCancel"), Qt::LeftButton);
      });
      QTest::mouseClick(Child<QPushButton>(wizard_.get(), "btnScanHosts"), Qt::LeftButton);
      QVERIFY(!wizard_->Scanning());  // cancelled: nothing scanned
      QTest::keyClick(wizard_.get(), Qt::Key_Escape);
    });
    QVERIFY(!wizard_->Run({"PC7"}).has_value());
  }

  void FailingHostIsReportedAndSkipped() {
    QStringList statuses;
    // Every status bar message is collected, since later messages replace earlier ones on the bar.
    connect(wizard_->findChild<QStatusBar*>(), &QStatusBar::messageChanged,
            [&](const QString& m) { statuses << m; });
    Drive([&] {
      Scan(wizard_.get(), "off\nacme64");
      QVERIFY(QTest::qWaitFor([&] { return !wizard_->Scanning(); }, 10000));
      QTest::mouseClick(Child<QPushButton>(wizard_.get(), "btnCancel"), Qt::LeftButton);
    });
    wizard_->Run({});
    // The unreachable host "OFF" is reported and skipped; ACME64 is still scanned, as its four
    // application rows show.
    QVERIFY(statuses.contains("Failed to Ping: OFF - Operation Aborted"));
    QVERIFY(statuses.contains("Processing Machine: ACME64 - Fetching Service Names"));
    QCOMPARE(Child<QTreeWidget>(wizard_.get(), "ListViewInstalledApplicationsResults")->topLevelItemCount(), 4);
  }

  void CancelDuringAScanStopsIt() {
    Drive([&] {
      // The "slow" host keeps the scan running while the test goes on.
      Scan(wizard_.get(), "slow\nacme64");
      QVERIFY(wizard_->Scanning());
      // qWait processes events, so this shows the window still answers while the scan runs.
      QTest::qWait(200);
      QVERIFY(wizard_->Scanning());  // the window keeps answering meanwhile
      QTest::mouseClick(Child<QPushButton>(wizard_.get(), "btnCancel"), Qt::LeftButton);
    });
    QVERIFY(!wizard_->Run({}).has_value());
    QVERIFY(!wizard_->Scanning());
    // Nothing of the stopped scan arrives later, and the next host is never scanned.
    QTest::qWait(300);
    // Even after a further 300 ms, no rows from the stopped scan have arrived.
    QCOMPARE(Child<QTreeWidget>(wizard_.get(), "ListViewInstalledApplicationsResults")->topLevelItemCount(), 0);
    wizard_.reset();  // joins the stopped worker
  }

 private:
  // The lab provides the hosts the wizard scans; declared before wizard_, so it outlives the
  // wizard even without cleanup().
  std::unique_ptr<HostLab> lab_;
  std::unique_ptr<ScanningCriteriaWizard> wizard_;
};

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
