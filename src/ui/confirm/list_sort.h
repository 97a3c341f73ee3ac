#pragma once
// Sorting of the program's lists by a clicked column header: the column that
// is already the sort column reverses its direction, another column sorts
// ascending. Text compares without regard to case.
#include <QTreeWidget>

namespace quorvane::ui {

// The next sort state after a click on `column`.
void NextSortState(int column, int* sort_column, Qt::SortOrder* order);
// Reorders the top-level items of `list` by the text of `column`; items with
// equal text keep their order.
void SortTreeItems(QTreeWidget* list, int column, Qt::SortOrder order);
// Wires the header of `list`: every click sorts as described above.
void MakeSortableByClick(QTreeWidget* list, int initial_column = 0);

}  // namespace quorvane::ui
