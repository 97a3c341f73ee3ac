// The user-interface thread as a run's owner loop: posted tasks keep their
// order, a sender gets its task run there, and a sender whose stop is
// requested, or whose loop goes away, is released at once.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ui/main/qt_owner_loop.h"

using quorvane::ui::QtOwnerLoop;

class QtOwnerLoopTest : public QObject {
  Q_OBJECT

 private slots:
  void postedTasksRunInOrderOnTheOwnerThread() {
    QtOwnerLoop loop;
    QVERIFY(loop.IsOwnerThread());
    std::vector<int> ran;
    std::atomic<bool> off_thread{false};
    std::thread poster([&] {
      off_thread = !loop.IsOwnerThread();
      for (int i = 0; i < 50; ++i) loop.Post([&ran, i] { ran.push_back(i); });
    });
    poster.join();
    QVERIFY(off_thread);
    QVERIFY(ran.empty());  // nothing runs before the loop does
    QTRY_COMPARE(ran.size(), size_t{50});
    for (int i = 0; i < 50; ++i) QCOMPARE(ran[static_cast<size_t>(i)], i);
  }

  void sendRunsTheTaskThereAndWaitsForIt() {
    QtOwnerLoop loop;
    QThread* owner = QThread::currentThread();
    QThread* ran_on = nullptr;
    auto sent = std::async(std::launch::async, [&] {
      return loop.Send([&] { ran_on = QThread::currentThread(); });
    });
    QTRY_VERIFY(sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready);
    QVERIFY(sent.get());
    QCOMPARE(ran_on, owner);
    // On the owner thread itself the task runs at once.
    bool at_once = false;
    QVERIFY(loop.Send([&] { at_once = true; }));
    QVERIFY(at_once);
  }

  // The owner is busy (it runs no events): a stop releases the sender and the
  // task never runs, even when the owner gets to its queue later.
  void stoppedSenderReturnsAndItsTaskIsDropped() {
    QtOwnerLoop loop;
    std::stop_source stop;
    std::atomic<bool> ran{false};
    auto sent = std::async(std::launch::async, [&] {
      return loop.Send([&] { ran = true; }, stop.get_token());
    });
    QCOMPARE(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stop.request_stop();
    QCOMPARE(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QVERIFY(!sent.get());
    QCoreApplication::processEvents();
    QVERIFY(!ran);
  }

  void destroyedLoopReleasesItsSenders() {
    auto loop = std::make_unique<QtOwnerLoop>();
    std::atomic<bool> ran{false};
    auto sent = std::async(std::launch::async, [&] { return loop->Send([&] { ran = true; }); });
    QCOMPARE(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    loop.reset();
    QCOMPARE(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QVERIFY(!sent.get());
    QCoreApplication::processEvents();
    QVERIFY(!ran);
  }
};

QTEST_GUILESS_MAIN(QtOwnerLoopTest)
#include "qt_owner_loop_test.moc"
