#include "ui/storage/window_placement.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorvane::ui {
namespace {

ScreenSize ScreenOf(const QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QSize size = screen->size();
  return {size.width(), size.height()};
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
  window.setGeometry(placed.left, placed.top, std::max(placed.width, window.minimumWidth()),
                     std::max(placed.height, window.minimumHeight()));
  if (placed.state == WindowState::kMaximized) {
    window.setWindowState(window.windowState() | Qt::WindowMaximized);
  } else if (placed.state == WindowState::kNormal) {
    window.setWindowState(window.windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
  }
  // A window closed minimised comes back normal: a program that starts as an
  // icon only looks as if it did not start.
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
