#pragma once
// The project lists of the main window and of "Select Search Criteria
// Results": filled from the storage, and "&Delete Selected" / "&Clear All"
// with their confirmations, the same in both windows.
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <string>

namespace quorvane::ui {

// A project list: columns "Name" and "Descriptions", several rows selectable,
// sorted by name.
QTreeWidget* NewProjectList(QWidget* parent);

// Rebuilds the list with the storage's projects; false when it has no row.
bool FillProjectList(QTreeWidget& list, const std::string& storage_path);

// Names of the selected rows, in list order; rows without a name are left out.
QStringList SelectedProjectNames(const QTreeWidget& list);

// "&Delete Selected" (or "&Clear All", which selects every row first): asks,
// then deletes each selected project from the storage with the window's
// controls disabled, and rebuilds the list. False when the user said no or
// there was nothing to delete.
bool DeleteSelectedProjects(QWidget& window, QTreeWidget& list, bool all,
                            const std::string& storage_path,
                            const std::function<void(bool enabled)>& set_controls_enabled);

// The list's look while it can and cannot be used.
void SetListUsable(QTreeWidget& list, bool usable);

}  // namespace quorvane::ui
