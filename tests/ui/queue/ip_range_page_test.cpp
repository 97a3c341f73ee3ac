// The "IPRange" page of the Execute Action window, used as a person uses
// it: picking the entry, typing a range, ticking options and "Add Now".
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStackedWidget>
#include <QTest>

#include "discovery_window_fixture.h"
#include "support/text.h"
#include "ui/discovery/ip_range_page.h"
#include "ui/results/modal_helpers.h"

using namespace quorvane;
using namespace quorvane::ui;
using quorvane::test::AnswerMessageBox;
using quorvane::test::DiscoveryWindowFixture;

namespace {

void TypeRange(IpRangePage* page, const QString& domain, const QString& from, const QString& to) {
  // Clears all three fields before typing, so one page can take range after range.
  for (QLineEdit* e : {page->domain(), page->ip_from(), page->ip_to()}) e->clear();
  QTest::keyClicks(page->domain(), domain);
  QTest::keyClicks(page->ip_from(), from);
  QTest::keyClicks(page->ip_to(), to);
}

void PickIpRangePage(ExecuteActionDialog& w) {
  auto* model = qobject_cast<QStandardItemModel*>(w.selector()->model());
  // Item 2 of the selector must be enabled and carry the IP-range text; once it is picked, the
  // range page must be visible.
  QVERIFY(model->item(2)->isEnabled());
  QCOMPARE(w.selector()->itemText(2), QStringLiteral("ADD COMPUTERS VIA IP-RANGE"));
  w.selector()->setCurrentIndex(2);
  QVERIFY(w.ip_range_page()->isVisible());
}

}  // namespace

class IpRangePageTest : public QObject {
  Q_OBJECT
 private slots:
  void LabRangeFillsTheQueueWithOnlineHostsByName() {
    DiscoveryWindowFixture f;
    ExecuteActionDialog& w = *f.window;
    PickIpRangePage(w);
    IpRangePage* page = w.ip_range_page();
    // Add stays disabled until the domain and both addresses are typed.
    QVERIFY(!page->add_button()->isEnabled());
    // TypeHosts leaves the manual page selected, so the range page is picked again; OLD is there
    // to show empty_first removing it.
    quorvane::test::TypeHosts(w, "X", {"OLD"});
    PickIpRangePage(w);
    TypeRange(page, "corp", "10.0.0.1", "10.0.0.5");
    QCOMPARE(page->domain()->text(), QStringLiteral("CORP"));
    QVERIFY(page->add_button()->isEnabled());
    // Online only, resolved names and an emptied queue: the result is the three answering hosts by
    // name, with OLD gone.
    page->only_online()->setChecked(true);
    page->resolve_names()->setChecked(true);
    page->empty_first()->setChecked(true);
    QTest::mouseClick(page->add_button(), Qt::LeftButton);
    // Busy while the core's threads ping: the window is locked, Terminate shows.
    QVERIFY(page->running());
    QVERIFY(w.terminate_button()->isVisible());
    QVERIFY(!w.execute_button()->isEnabled() && !page->isEnabled());
    // Polls for up to 20 seconds while the event loop runs, so the threads' results can arrive.
    QTRY_VERIFY_WITH_TIMEOUT(!page->running(), 20000);
    QCOMPARE(w.StatusText(), QStringLiteral("Operation Completed Successfully"));
    QVERIFY(!w.terminate_button()->isVisible());
    QVERIFY(w.execute_button()->isEnabled() && page->isEnabled());
    // OLD is gone; DOWN (10.0.0.4) and the unused 10.0.0.5 did not answer.
    QCOMPARE(f.Column(2), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    QCOMPARE(f.Column(1), (QStringList{"CORP", "CORP", "CORP"}));
    const QStringList names = f.Column(0);
    for (int i = 0; i < 3; ++i)
      QVERIFY2(StartsWithNoCase(names[i].toStdString(), "PC" + std::to_string(i + 1)), qPrintable(names[i]));
    QCOMPARE(w.queue().rows().size(), size_t(3));

    // Without resolving, offline addresses too and by address, appended.
    page->only_online()->setChecked(false);
    page->resolve_names()->setChecked(false);
    page->empty_first()->setChecked(false);
    TypeRange(page, "", "10.0.0.254", "10.0.1.1");
    QVERIFY(!page->add_button()->isEnabled());  // the domain is required
    QTest::keyClicks(page->domain(), "lab");
    QTest::mouseClick(page->add_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->running(), 20000);
    QCOMPARE(f.Column(0).mid(3), (QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}));
    QCOMPARE(f.Column(1).last(), QStringLiteral("LAB"));
  }

  void RefusedRangesShowTheirMessageAndSendNothing() {
    // Each case pairs a refused range with a part of the message box text it must produce.
    struct Case {
      const char* from;
      const char* to;
      const char* box_part;
    };
    const Case cases[] = {
        {"10.0.0.0", "10.1.0.0", "65537 addresses, more than the 65536"},
        {"10.0.0.9", "10.0.0.1", "The first address 10.0.0.9 is greater than the last 10.0.0.1"},
        {"10.0.0.1", "10.0.0.x", "'10.0.0.x' is not an IPv4 address"},
        {"10.0.0.1", "10.0.0.1.5", "'10.0.0.1.5' is not an IPv4 address"},
        {" ", "10.0.0.1", "Not a valid Range!"},
    };
    DiscoveryWindowFixture f;
    ExecuteActionDialog& w = *f.window;
    PickIpRangePage(w);
    IpRangePage* page = w.ip_range_page();
    quorvane::test::TypeHosts(w, "X", {"KEEP"});
    PickIpRangePage(w);
    page->only_online()->setChecked(true);
    page->resolve_names()->setChecked(true);
    page->empty_first()->setChecked(true);
    // Each refused range shows its box and sets the status, starts no thread and leaves the queue
    // alone despite empty_first.
    for (const Case& c : cases) {
      TypeRange(page, "CORP", c.from, c.to);
      QString box;
      AnswerMessageBox(QMessageBox::Ok, &box);
      QTest::mouseClick(page->add_button(), Qt::LeftButton);
      QVERIFY2(box.contains(QString::fromLatin1(c.box_part)), qPrintable(box));
      QCOMPARE(w.StatusText(), QStringLiteral("Not a valid ip-range"));
      QVERIFY(!page->running() && !w.terminate_button()->isVisible());
    }
    // The queue was not emptied and no address was pinged.
    QCOMPARE(w.queue().rows().size(), size_t(1));
    QVERIFY(f.platform->EchoedAddresses().empty());

    // A lower cap from the settings applies to the next range.
    f.settings.SetInteger(SettingKey::kMaxIpRangeAddresses, 2);
    TypeRange(page, "CORP", "10.0.0.1", "10.0.0.3");
    QString box;
    AnswerMessageBox(QMessageBox::Ok, &box);
    QTest::mouseClick(page->add_button(), Qt::LeftButton);
    QVERIFY2(box.contains("3 addresses, more than the 2"), qPrintable(box));
    QVERIFY(f.platform->EchoedAddresses().empty());
  }

  void TerminateStopsAWalkThatAddsNothingMore() {
    // A latency of 600000 ms makes every call on the PCs hang, so the walk stays running until
    // terminated.
    DiscoveryWindowFixture f(/*latency_ms=*/600000);
    ExecuteActionDialog& w = *f.window;
    PickIpRangePage(w);
    IpRangePage* page = w.ip_range_page();
    TypeRange(page, "CORP", "10.0.0.1", "10.0.0.3");
    page->only_online()->setChecked(true);
    QTest::mouseClick(page->add_button(), Qt::LeftButton);
    QVERIFY(page->running());
    // Closing is refused while the threads run.
    QString refusal;
    AnswerMessageBox(QMessageBox::Ok, &refusal);
    // reject is refused while threads run; the box is answered Ok and the window stays visible.
    w.reject();
    QVERIFY(refusal.startsWith("Please wait for active threads to complete before closing the dialog"));
    QVERIFY(w.isVisible());
    // Terminate asks first, so Yes is armed before the click.
    AnswerMessageBox(QMessageBox::Yes);
    QTest::mouseClick(w.terminate_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->running(), 20000);
    QVERIFY(w.StatusText().startsWith("Terminated"));
    QVERIFY(!w.terminate_button()->isVisible());
    // The short wait lets late results arrive, and none of them are added.
    QTest::qWait(50);
    QCOMPARE(w.queue().rows().size(), size_t(0));
  }
};

QTEST_MAIN(IpRangePageTest)
#include "ip_range_page_test.moc"
