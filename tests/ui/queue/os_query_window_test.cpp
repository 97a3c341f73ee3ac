// "&Get Detailed OS Info" and "&Terminate Task" of the Execute Action
// window, used through the queue's menu and the message boxes.
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "discovery/os_query.h"
#include "discovery_window_fixture.h"
#include "ui/discovery/os_query_runner.h"
#include "ui/results/modal_helpers.h"

using namespace quorvane;
using namespace quorvane::ui;
using quorvane::test::AnswerMessageBox;
using quorvane::test::DiscoveryWindowFixture;
using quorvane::test::QueueMenuEntry;

namespace {

// These texts must match the queue menu exactly, ampersand included, because QueueMenuEntry
// compares text.
const QString kOsMenu = QStringLiteral("&Get Detailed OS Info");
const QString kAll = QStringLiteral("All Computers in Machine Queue");
const QString kSelected = QStringLiteral("Selected Computers in Machine Queue");

// Types the hosts under CORP and checks that each host got one queue row.
void Queue(ExecuteActionDialog& w, const QStringList& machines) {
  quorvane::test::TypeHosts(w, "CORP", machines);
  QCOMPARE(w.queue().rows().size(), size_t(machines.size()));
}

void WaitForTheEnd(ExecuteActionDialog& w) {
  QTRY_VERIFY_WITH_TIMEOUT(!w.os_query().running(), 20000);
}

}  // namespace

class OsQueryWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void FourHostsOneOfflineGiveThreeAnswersAndOneFailedRow() {
    DiscoveryWindowFixture f;
    ExecuteActionDialog& w = *f.window;
    // DOWN is queued second, so its failed row sits among rows that answered.
    Queue(w, {"PC1", "DOWN", "PC2", "PC3"});
    QAction* all = QueueMenuEntry(w, kOsMenu, kAll);
    QVERIFY(all && all->isEnabled());
    // The Selected entry is disabled while no row is selected.
    QVERIFY(!QueueMenuEntry(w, kOsMenu, kSelected)->isEnabled());  // nothing selected

    // No keeps the queue as it was.
    QString question;
    // Answering No to the question leaves four rows and starts no query.
    AnswerMessageBox(QMessageBox::No, &question);
    all->trigger();
    QCOMPARE(question, QStringLiteral("Are you sure you want to query each remote computer available\n"
                                      "in the machine queue for detailed operating system information?\n"));
    QVERIFY(!w.os_query().running());
    QCOMPARE(w.queue().rows().size(), size_t(4));

    AnswerMessageBox(QMessageBox::Yes);
    // The menu is rebuilt so the entry reflects the current state.
    QueueMenuEntry(w, kOsMenu, kAll)->trigger();
    // Busy: the Log tab is shown, Terminate visible, Execute and the list locked.
    QVERIFY(w.os_query().running());
    QCOMPARE(w.right_tabs()->currentWidget()->findChild<QPlainTextEdit*>("memLog") != nullptr, true);
    QVERIFY(w.terminate_button()->isVisible());
    QVERIFY(!w.execute_button()->isEnabled() && !w.queue_list()->isEnabled());
    WaitForTheEnd(w);
    QVERIFY(!w.terminate_button()->isVisible());
    QVERIFY(w.execute_button()->isEnabled() && w.queue_list()->isEnabled());

    const auto rows = w.queue().rows();
    QCOMPARE(rows.size(), size_t(4));
    QCOMPARE(w.queue_list()->topLevelItemCount(), 4);
    int answered = 0;
    for (const LvfRow& r : rows) {
      // Each row has eight cells after the query, whether the host answered or failed.
      QCOMPARE(r.cells.size(), size_t(8));
      if (r.caption == "DOWN") {
        // The failed row gets image 3 and N/A in columns 3 to 8. Answering rows get image 1 and
        // values from the lab's host data and SOFTWARE hive.
        QCOMPARE(r.image_index, 3);
        for (int c = 3; c <= 8; ++c) QCOMPARE(MachineQueueModel::Cell(r, c), std::string("N/A"));
      } else {
        ++answered;
        QCOMPARE(r.image_index, 1);
        QCOMPARE(MachineQueueModel::Cell(r, 3), std::string("Windows 7 Professional"));
        QCOMPARE(MachineQueueModel::Cell(r, 5), std::string("7601"));
        QCOMPARE(MachineQueueModel::Cell(r, 7), std::string("x64"));
      }
    }
    QCOMPARE(answered, 3);
    // The list shows what the queue holds, detail columns visible.
    for (int i = 0; i < 4; ++i)
      QCOMPARE(w.queue_list()->topLevelItem(i)->text(0), QString::fromStdString(rows[size_t(i)].caption));
    // A width of at least 50 shows that column 3 was made visible after the query.
    QVERIFY(w.queue_list()->header()->sectionSize(3) >= 50);
    const QStringList log = w.LogText().split('\n');
    QVERIFY(log.contains("failed to establish remote connection > DOWN"));
    QVERIFY(log.contains("operation completed successfully > PC3"));
    QStringList tail;
    for (const std::string& line : discovery::ConnectionCheckListLines()) tail << QString::fromStdString(line);
    // One host failed, so the log must end with the connection check list lines.
    QCOMPARE(log.mid(log.size() - tail.size()), tail);
  }

  void SelectedQueryLeavesOnlyTheSelectedRows() {
    DiscoveryWindowFixture f;
    ExecuteActionDialog& w = *f.window;
    Queue(w, {"PC1", "PC2", "PC3", "DOWN"});
    // Rows 2 and 0 are selected out of order; the result is sorted before it is compared.
    w.queue_list()->topLevelItem(2)->setSelected(true);
    w.queue_list()->topLevelItem(0)->setSelected(true);
    QAction* selected = QueueMenuEntry(w, kOsMenu, kSelected);
    QVERIFY(selected->isEnabled());
    AnswerMessageBox(QMessageBox::Yes);
    selected->trigger();
    WaitForTheEnd(w);
    QStringList machines;
    for (const LvfRow& r : w.queue().rows()) machines << QString::fromStdString(r.caption);
    machines.sort();
    QCOMPARE(machines, (QStringList{"PC1", "PC3"}));
    // Every host answered, so no check list.
    QVERIFY(!w.LogText().contains("remote connection check list:"));

    // With nothing selected the copy fails with its warning.
    w.queue_list()->clearSelection();
    QString warning;
    AnswerMessageBox(QMessageBox::Ok, &warning);
    w.GetDetailedOsInfo(true);
    QCOMPARE(warning, QStringLiteral("Failed to copy computer names from machine queue\n"
                                     "Please make sure you select computer names first\n"));
    QCOMPARE(w.queue().rows().size(), size_t(2));
  }

  void TerminateAsksThenStopsQueriesThatSendNothingMore() {
    DiscoveryWindowFixture f(/*latency_ms=*/600000);  // every answer would take ten minutes
    ExecuteActionDialog& w = *f.window;
    Queue(w, {"PC1", "PC2", "PC3"});
    AnswerMessageBox(QMessageBox::Yes);
    QueueMenuEntry(w, kOsMenu, kAll)->trigger();
    QVERIFY(w.os_query().running());

    // Closing is refused while host queries run.
    QString refusal;
    AnswerMessageBox(QMessageBox::Ok, &refusal);
    w.reject();
    QCOMPARE(refusal, QStringLiteral("Please wait for active threads to complete before closing the dialog\n"));
    QVERIFY(w.isVisible());

    QString question;
    AnswerMessageBox(QMessageBox::No, &question);
    // Answering No to the terminate question leaves the queries running, which the wait below
    // confirms.
    QTest::mouseClick(w.terminate_button(), Qt::LeftButton);
    QCOMPARE(question, QStringLiteral("Continue terminating current thread task?"));
    QTest::qWait(100);
    QVERIFY(w.os_query().running());
    QVERIFY(w.terminate_button()->isVisible());

    AnswerMessageBox(QMessageBox::Yes);
    QTest::mouseClick(w.terminate_button(), Qt::LeftButton);
    WaitForTheEnd(w);
    QVERIFY(!w.terminate_button()->isVisible());
    // Waiting after the end gives stopped threads time to post anything late; the queue stays
    // empty.
    QTest::qWait(100);
    // The stopped queries sent no row and no answer; the queue was cleared.
    QCOMPARE(w.queue().rows().size(), size_t(0));
    QVERIFY(!w.LogText().contains("operation completed successfully"));
    QVERIFY(!w.LogText().contains("failed to establish remote connection"));

    // Nothing runs any more.
    QString info;
    AnswerMessageBox(QMessageBox::Yes);
    // The Ok answer is armed by a zero-delay timer that fires inside the first box's event loop,
    // so it is ready for the info box that follows.
    QTimer::singleShot(0, [&] { AnswerMessageBox(QMessageBox::Ok, &info); });
    w.TerminateTask();
    QCOMPARE(info, QStringLiteral("Currently there are no active threads\n"));
  }
};

QTEST_MAIN(OsQueryWindowTest)
#include "os_query_window_test.moc"
