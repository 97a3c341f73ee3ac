#pragma once
// A window's placement between runs, kept by TSavedForm ("Settings.ini", one
// set of keys per screen resolution): the Qt side that reads and applies it.
#include <QWidget>
#include <filesystem>
#include <optional>

#include "support/saved_form.h"
#include "support/status.h"

namespace quorvane::ui {

// A folder given as a path where empty means the program's default.
inline std::optional<std::filesystem::path> PlacementFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  return folder;
}

class WindowPlacementStore {
 public:
  // `ini_folder`: where "Settings.ini" lives; the program's default when empty.
  WindowPlacementStore(const SavedFormWindow& window, std::optional<std::filesystem::path> ini_folder);

  // Applies the stored placement (the window keeps its own where none is
  // stored); with `center`, a window without a stored position is centred.
  // A window stored minimised comes back normal, and one whose top edge no
  // screen shows any more comes back centred on its screen.
  Status Restore(QWidget& window, bool center = false);
  // Saves the normal bounds and the state: a maximised window keeps the
  // bounds it had before.
  Status Save(const QWidget& window);
  bool saved_on_close() const { return window_.saved_on_close; }

 private:
  SavedFormWindow window_;
  TSavedForm form_;
};

}  // namespace quorvane::ui
