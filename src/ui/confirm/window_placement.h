#pragma once
// Restores and saves a Qt window's placement through TSavedForm.
#include <QWidget>
#include <filesystem>

#include "support/saved_form.h"

namespace quorvane::ui {

// Applies the stored placement of `window` (nothing when none is stored).
// `folder`: where "Settings.ini" lives; empty for the program's folder.
Status RestoreWindowPlacement(QWidget& window, const SavedFormWindow& which,
                              const std::filesystem::path& folder);
Status SaveWindowPlacement(const QWidget& window, const SavedFormWindow& which,
                           const std::filesystem::path& folder);

}  // namespace quorvane::ui
