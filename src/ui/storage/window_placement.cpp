#include "ui/storage/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace quorvane::ui {
namespace {

ScreenSize ScreenOf(const QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QSize size = screen->size();
  return {size.width(), size.height()};
}

// Whether a person can reach the window's top edge (where its title bar
// is) on some screen to grab it.
bool Reachable(const QRect& rect) {
  const QRect top_edge(rect.left(), rect.top(), rect.width(), std::min(rect.height(), 32));
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect seen = top_edge.intersected(screen->availableGeometry());
    if (seen.width() >= 64 && seen.height() >= 16) return true;
  }
  return false;
}

WindowState StateOf(const QWidget& window) {
  if (window.isMaximized()) return WindowState::kMaximized;
  if (window.isMinimized()) return WindowState::kMinimized;
  return WindowState::kNormal;
}

}  // namespace

WindowPlacementStore::WindowPlacementStore(const SavedFormWindow& window,
                                           std::optional<std::filesystem::path> ini_folder)
    : window_(window), form_(window) {
  if (ini_folder) form_.SetIniFolder(*ini_folder);
}

Status WindowPlacementStore::Restore(QWidget& window, bool center) {
  form_.SetCenterForm(center);
  const QRect normal = window.isMaximized() || window.isMinimized() ? window.normalGeometry()
                                                                     : window.geometry();
  WindowPlacement current{normal.x(), normal.y(), normal.width(), normal.height(), StateOf(window)};
  WindowPlacement placed = current;
  Status s = form_.Restore(current, ScreenOf(window), &placed);
  if (!s) return s;
  // A stored size below the window's minimum gives the minimum.
  // Client bounds both ways, so saving and restoring never drifts by the frame.
  QRect rect(placed.left, placed.top, std::max(placed.width, window.minimumWidth()),
             std::max(placed.height, window.minimumHeight()));
  // A place on a screen that is gone (or a damaged file) would open the
  // window where nobody can see it: it comes back centred on its screen.
  if (!Reachable(rect)) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      rect.setSize(rect.size().boundedTo(area.size()).expandedTo(window.minimumSize()));
      rect.moveCenter(area.center());
    }
  }
  window.setGeometry(rect);
  // A window closed minimised comes back normal: a program that starts as an
  // icon only looks as if it did not start.
  if (placed.state == WindowState::kMaximized) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
  } else {
    window.setWindowState(window.windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
  }
  return Status::Ok();
}

Status WindowPlacementStore::Save(const QWidget& window) {
  const QRect r = window.isMaximized() || window.isMinimized() ? window.normalGeometry()
                                                                : window.geometry();
  std::optional<WindowRect> bounds;
  if (r.isValid()) bounds = WindowRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
  return form_.Save(bounds, StateOf(window), ScreenOf(window));
}

}  // namespace quorvane::ui
