/*
 * Column-header sorting for tree lists: a click updates a per-list sort state through
 * NextSortState, then SortTreeItems reorders the top-level rows by that column's text.
 */
#include "ui/confirm/list_sort.h"

#include <QHeaderView>
#include <algorithm>
#include <memory>

namespace quorvane::ui {

// Example: with state (column 0, ascending), a click on 0 gives (0, descending) and a later click
// on 2 gives (2, ascending).
void NextSortState(int column, int* sort_column, Qt::SortOrder* order) {
  if (column == *sort_column) {
    *order = *order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  } else {
    *sort_column = column;
    *order = Qt::AscendingOrder;
  }
}

void SortTreeItems(QTreeWidget* list, int column, Qt::SortOrder order) {
  QList<QTreeWidgetItem*> items;
  while (list->topLevelItemCount() > 0) items.append(list->takeTopLevelItem(0));
  std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = QString::compare(a->text(column), b->text(column), Qt::CaseInsensitive);
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
  });
  list->addTopLevelItems(items);
}

void MakeSortableByClick(QTreeWidget* list, int initial_column) {
  // The click handler keeps this state alive; column initial_column already counts as sorted
  // ascending, so the first click on it sorts descending.
  auto state = std::make_shared<std::pair<int, Qt::SortOrder>>(initial_column, Qt::AscendingOrder);
  list->header()->setSectionsClickable(true);
  // No arrow until the list is really sorted by a click.
  list->header()->setSortIndicatorShown(false);
  QObject::connect(list->header(), &QHeaderView::sectionClicked, list, [list, state](int column) {
    NextSortState(column, &state->first, &state->second);
    list->header()->setSortIndicatorShown(true);
    list->header()->setSortIndicator(state->first, state->second);
    SortTreeItems(list, state->first, state->second);
  });
}

}  // namespace quorvane::ui
