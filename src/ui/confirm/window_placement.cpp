/*
 * Bridges a Qt window and TSavedForm. Restoring reads the window's geometry and state, lets a
 * fresh form compute the stored placement for the window's screen, and applies it only when it
 * differs. Saving writes the normal geometry as left, top, right, bottom.
 */
#include "ui/confirm/window_placement.h"

#include <QGuiApplication>
#include <QScreen>

namespace quorvane::ui {
namespace {

ScreenSize ScreenOf(const QWidget& window) {
  // A window with no screen yet uses the primary one; with no screen at all a default ScreenSize
  // is passed.
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return {};
  return {screen->size().width(), screen->size().height()};
}

TSavedForm FormFor(const SavedFormWindow& which, const std::filesystem::path& folder) {
  TSavedForm form(which);
  if (!folder.empty()) form.SetIniFolder(folder);
  return form;
}

WindowState StateOf(const QWidget& window) {
  if (window.isMaximized()) return WindowState::kMaximized;
  if (window.isMinimized()) return WindowState::kMinimized;
  return WindowState::kNormal;
}

}  // namespace

Status RestoreWindowPlacement(QWidget& window, const SavedFormWindow& which,
                              const std::filesystem::path& folder) {
  TSavedForm form = FormFor(which, folder);
  const QRect g = window.geometry();
  WindowPlacement current{g.x(), g.y(), g.width(), g.height(), StateOf(window)};
  WindowPlacement result = current;
  Status st = form.Restore(current, ScreenOf(window), &result);
  if (!st.ok()) return st;
  // An unchanged result means nothing was stored, so the window is not moved.
  if (result == current) return st;
  window.setGeometry(result.left, result.top, result.width, result.height);
  if (result.state == WindowState::kMaximized) window.setWindowState(Qt::WindowMaximized);
  return st;
}

Status SaveWindowPlacement(const QWidget& window, const SavedFormWindow& which,
                           const std::filesystem::path& folder) {
  TSavedForm form = FormFor(which, folder);
  const QRect n = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
  // Example: x 10, y 20, width 300, height 200 becomes {10, 20, 310, 220}.
  WindowRect rect{n.x(), n.y(), n.x() + n.width(), n.y() + n.height()};
  return form.Save(rect, StateOf(window), ScreenOf(window));
}

}  // namespace quorvane::ui
