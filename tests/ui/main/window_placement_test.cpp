// A window's stored placement as the next start applies it: stored places
// that no screen shows and stored minimised states never hide the window.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "common/temp_dir.h"
#include "support/saved_form.h"
#include "ui/storage/window_placement.h"

using namespace quorvane;
using namespace quorvane::ui;

namespace {

// Checks that a window placement saved for one start is applied on the next only where a screen
// shows it. Each data row saves bounds and a state through TSavedForm into a temporary folder.
// WindowPlacementStore then restores them onto a fresh widget, which is shown and compared either
// with the stored rectangle or with a rectangle centred in its screen's available area. A second
// case saves a minimised widget through the store and restores it into another widget. The form
// and the store must share the same window descriptor and folder.
constexpr SavedFormWindow kProbeWindow{"Probe_Positions", "Probe", true};

// Full size of the primary screen, passed to Save with the bounds.
ScreenSize PrimarySize() {
  const QSize s = QGuiApplication::primaryScreen()->size();
  return {s.width(), s.height()};
}

}  // namespace

class WindowPlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void storedPlacementIsAppliedOnlyWhereItCanBeSeen_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("kept");  // the stored bounds come back as they are
    QTest::addColumn<bool>("maximized");
    QTest::newRow("visible") << QRect(30, 40, 500, 300) << 0 << true << false;
    QTest::newRow("minimised comes back normal") << QRect(30, 40, 500, 300) << 1 << true << false;
    QTest::newRow("maximised over its normal bounds") << QRect(30, 40, 500, 300) << 2 << true << true;
    QTest::newRow("beyond the right and bottom") << QRect(5000, 4000, 500, 300) << 0 << false << false;
    QTest::newRow("above and left of every screen") << QRect(-3000, -2000, 500, 300) << 0 << false << false;
    // The rectangle's right edge is at x = 19, so only 20 pixels show, and that is not enough to
    // keep it.
    QTest::newRow("only a sliver of the top edge") << QRect(-480, 40, 500, 300) << 0 << false << false;
    // Only the bottom 50 pixels fall on the screen, so the top edge is out of reach.
    QTest::newRow("top edge above the screen") << QRect(30, -250, 500, 300) << 0 << false << false;
    QTest::newRow("off-screen and minimised") << QRect(5000, 4000, 500, 300) << 1 << false << false;
  }
  void storedPlacementIsAppliedOnlyWhereItCanBeSeen() {
    QFETCH(QRect, stored);
    QFETCH(int, state);
    QFETCH(bool, kept);
    QFETCH(bool, maximized);
    quorvane::testing::TempDir dir;
    TSavedForm form(kProbeWindow);
    form.SetIniFolder(dir.path());
    // WindowRect takes exclusive right and bottom edges: (30, 40, 500, 300) becomes {30, 40, 530,
    // 340}.
    QVERIFY(form.Save(WindowRect{stored.left(), stored.top(), stored.left() + stored.width(),
                                 stored.top() + stored.height()},
                      static_cast<WindowState>(state), PrimarySize()));

    QWidget window;
    // This differs from every stored rectangle, so a Restore that changed nothing fails the rows
    // that expect the stored bounds.
    window.setGeometry(100, 100, 200, 150);
    QVERIFY(WindowPlacementStore(kProbeWindow, dir.path()).Restore(window));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.isMinimized());
    QCOMPARE(window.isMaximized(), maximized);
    // A maximised window's geometry fills the screen, while normalGeometry holds the bounds it
    // returns to.
    const QRect normal = maximized ? window.normalGeometry() : window.geometry();
    const QRect area = window.screen()->availableGeometry();
    if (kept) {
      QCOMPARE(normal, stored);
    } else {
      // Unseen places are sized to fit the available area and then centred in it.
      QCOMPARE(normal.size(), stored.size().boundedTo(area.size()));
      QCOMPARE(normal.center(), area.center());
    }
  }

  // A window closed minimised is saved with its normal bounds and opens
  // normal and where it was.
  void windowClosedMinimisedOpensNormal() {
    quorvane::testing::TempDir dir;
    {
      QWidget window;
      window.setGeometry(60, 70, 420, 260);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      window.showMinimized();
      QTRY_VERIFY(window.isMinimized());
      // Saved while still minimised, so the store must write the normal bounds.
      QVERIFY(WindowPlacementStore(kProbeWindow, dir.path()).Save(window));
    }
    QWidget next;
    QVERIFY(WindowPlacementStore(kProbeWindow, dir.path()).Restore(next));
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    QVERIFY(!next.isMinimized());
    // The geometry set before minimising.
    QCOMPARE(next.geometry(), QRect(60, 70, 420, 260));
  }
};

QTEST_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"
