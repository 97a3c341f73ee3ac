/*
 * Builds, fills and empties the two-column project list shared by two windows. FillProjectList
 * rebuilds the rows from ListProjects, and SelectedProjectNames reads the selection back in row
 * order. DeleteSelectedProjects confirms, removes each name through DeleteProject, then refills,
 * so the rows end up matching the storage whatever failed. SetListUsable pairs the enabled state
 * with a base colour.
 */
#include "ui/storage/project_list.h"

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPalette>

#include "storage/project_store.h"
#include "storage/storage_texts.h"
#include "ui/storage/ui_text.h"

namespace quorvane::ui {

QTreeWidget* NewProjectList(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setColumnCount(2);
  list->setHeaderLabels({QObject::tr("Name"), QObject::tr("Descriptions")});
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSortingEnabled(true);
  list->sortByColumn(0, Qt::AscendingOrder);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setUniformRowHeights(false);
  // The name column starts 260 pixels wide; descriptions take the rest.
  list->header()->resizeSection(0, 260);
  list->header()->setStretchLastSection(true);
  return list;
}

bool FillProjectList(QTreeWidget& list, const std::string& storage_path) {
  // Clearing also drops the selection, so after any refill nothing is selected.
  list.clear();
  const QIcon icon = list.style()->standardIcon(QStyle::SP_DirIcon);
  for (const ProjectRow& row : ListProjects(storage_path)) {
    QString description = Q(row.description);
    description.replace(QLatin1String("\r\n"), QLatin1String("\n"));  // as stored
    auto* item = new QTreeWidgetItem(&list, {Q(row.name), description});
    item->setIcon(0, icon);
    // The tooltip shows the whole multi-line description when the column cuts it off.
    item->setToolTip(1, description);
  }
  // sortColumn is -1 when no sort is set. Column 0 is then used, with the header's current
  // indicator order.
  list.sortItems(list.sortColumn() < 0 ? 0 : list.sortColumn(), list.header()->sortIndicatorOrder());
  return list.topLevelItemCount() > 0;
}

QStringList SelectedProjectNames(const QTreeWidget& list) {
  QStringList names;
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list.topLevelItem(i);
    // Walks by index, so names come in the list's current sort order.
    if (item->isSelected() && !item->text(0).isEmpty()) names << item->text(0);
  }
  return names;
}

bool DeleteSelectedProjects(QWidget& window, QTreeWidget& list, bool all,
                            const std::string& storage_path,
                            const std::function<void(bool enabled)>& set_controls_enabled) {
  // Any answer but Yes, closing the box included, returns before the list or the storage is
  // touched.
  const QString text = MessageText(all ? kClearAllConfirmText : kDeleteSelectedConfirmText);
  if (QMessageBox::question(&window, window.windowTitle(), text,
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return false;
  }
  // Selecting every row lets Clear All share the path of Delete Selected.
  if (all) list.selectAll();
  const QStringList names = SelectedProjectNames(list);
  if (set_controls_enabled) set_controls_enabled(false);
  // The names are taken before anything is deleted, and the window's controls stay disabled for
  // the whole loop.
  for (const QString& name : names) {
    // A project that could not be removed shows up again when the list is
    // rebuilt from the disk.
    Status ignored = DeleteProject(U(name), storage_path);
    (void)ignored;
  }
  qDeleteAll(list.selectedItems());
  // The refill restores any row whose project is still on disk.
  FillProjectList(list, storage_path);
  if (set_controls_enabled) set_controls_enabled(true);
  // True whenever names were selected, even if every deletion failed.
  return !names.isEmpty();
}

void SetListUsable(QTreeWidget& list, bool usable) {
  list.setEnabled(usable);
  QPalette palette = list.palette();
  // A usable list gets a white field whatever the skin; an unusable one takes the application's
  // button colour.
  palette.setColor(QPalette::Base, usable ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button));
  list.setPalette(palette);
}

}  // namespace quorvane::ui
