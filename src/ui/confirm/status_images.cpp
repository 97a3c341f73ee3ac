/*
 * Draws the list icons on demand. Each public function maps a status index to a mark, and Draw
 * paints that mark once on a 16×16 transparent pixmap and keeps the icon for later calls.
 */
#include "ui/confirm/status_images.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvane::ui {
namespace {

enum class Mark { kCheck, kCross, kQuestion, kComputer, kComputerFailed, kProject };

QIcon Draw(Mark mark) {
  // The cache is keyed by the mark's enum value and lives for the whole program, so each mark is
  // painted at most once.
  static QHash<int, QIcon> cache;
  const int key = static_cast<int>(mark);
  if (cache.contains(key)) return cache.value(key);
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (mark) {
    case Mark::kCheck:
      p.setBrush(QColor(46, 160, 67));
      p.setPen(Qt::NoPen);
      p.drawEllipse(1, 1, 14, 14);
      p.setPen(QPen(Qt::white, 2));
      p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
      break;
    case Mark::kCross:
      p.setBrush(QColor(207, 34, 46));
      p.setPen(Qt::NoPen);
      p.drawEllipse(1, 1, 14, 14);
      p.setPen(QPen(Qt::white, 2));
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
    case Mark::kQuestion:
      p.setBrush(QColor(128, 128, 128));
      p.setPen(Qt::NoPen);
      p.drawEllipse(1, 1, 14, 14);
      p.setPen(Qt::white);
      p.setFont(QFont(p.font().family(), 8, QFont::Bold));
      p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
      break;
    case Mark::kComputer:
    // The two computer marks share their shape and differ only in the screen's fill colour.
    case Mark::kComputerFailed: {
      p.setPen(QColor(60, 60, 60));
      p.setBrush(mark == Mark::kComputer ? QColor(90, 150, 220) : QColor(207, 34, 46));
      p.drawRect(1, 2, 14, 9);
      p.setBrush(QColor(60, 60, 60));
      p.drawRect(6, 12, 4, 1);
      p.drawRect(4, 14, 8, 1);
      break;
    }
    case Mark::kProject:
      p.setPen(QColor(60, 60, 60));
      p.setBrush(QColor(250, 220, 120));
      p.drawRect(2, 4, 12, 10);
      p.drawRect(2, 2, 6, 2);
      break;
  }
  // Painting must end before the pixmap is handed to the icon.
  p.end();
  QIcon icon(pm);
  cache.insert(key, icon);
  return icon;
}

}  // namespace

QIcon HostStatusIcon(int index) {
  if (index == 1) return Draw(Mark::kCross);
  if (index == 6) return Draw(Mark::kProject);
  // Any index other than 1 and 6 shows the check mark.
  return Draw(Mark::kCheck);
}

QIcon TaskImageIcon(int index) {
  if (index == 0) return Draw(Mark::kCheck);
  if (index == 1) return Draw(Mark::kCross);
  // Any index other than 0 and 1 shows the question mark.
  return Draw(Mark::kQuestion);
}

QIcon QueueHostIcon(int index) {
  // Only 3 gives the failed computer; every other index gives the plain one.
  return Draw(index == 3 ? Mark::kComputerFailed : Mark::kComputer);
}

}  // namespace quorvane::ui
