/*
 * Holds the live progress list of a run, one row per host, and draws each row's progress cell as a
 * bar. Rows are LvfRow values: the caption holds the domain, and cells[0..2] hold the machine, the
 * progress cell and the description. run_rows_ runs parallel to rows_ and gives each row the run's
 * row number, or -1 for rows that were set or loaded from a file. AddHost, SetStep and SetStepText
 * find a row by that number and create it when needed, and sort permutes both vectors together.
 * ProgressBarDelegate reads kPercentRole to paint the bar.
 */
#include "ui/results/progress_list_model.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <algorithm>

#include "support/file_util.h"
#include "ui/confirm/status_images.h"

namespace quorvane::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// For example, 42 becomes the prefix followed by "42", which ProgressCellPercent reads back.
std::string ProgressCell(int percent) { return kProgressCellPrefix + std::to_string(percent); }

// The text of a row in a column (the caption is column 0).
const std::string& CellOf(const LvfRow& row, int column) {
  static const std::string empty;
  if (column == 0) return row.caption;
  const size_t i = static_cast<size_t>(column - 1);
  // Column 1 maps to cells[0]. A column past the cells, or a negative one (huge after the cast),
  // gives the empty string.
  return i < row.cells.size() ? row.cells[i] : empty;
}

}  // namespace

std::optional<int> ProgressCellPercent(const QString& cell) {
  if (!cell.startsWith(QLatin1String(kProgressCellPrefix))) return std::nullopt;
  bool ok = false;
  // The number is read from the third character on, and clamping turns "150" into 100 and "-5"
  // into 0.
  const int v = cell.mid(2).toInt(&ok);
  if (!ok) return std::nullopt;
  return std::clamp(v, 0, 100);
}

ProgressListModel::ProgressListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ProgressListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int ProgressListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ProgressListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const LvfRow& row = rows_[static_cast<size_t>(index.row())];
  const QString text = Q(CellOf(row, index.column()));
  switch (role) {
    case Qt::DisplayRole:
      // The progress cell is drawn as a bar; its raw text is not shown.
      if (index.column() == kStatus && ProgressCellPercent(text)) return {};
      return text;
    case Qt::ToolTipRole:
      // Only the description column gets a tooltip.
      return index.column() == kDescription ? QVariant(text) : QVariant();
    case Qt::EditRole:
      // The edit role returns the raw text, including the progress cell's text.
      return text;
    case Qt::DecorationRole:
      return index.column() == kDomain ? QVariant(HostStatusIcon(row.image_index)) : QVariant();
    case kPercentRole: {
      if (index.column() != kStatus) return {};
      auto p = ProgressCellPercent(text);
      // The delegate reads this value; it is null for a status cell without progress, so that cell
      // is drawn as plain text.
      return p ? QVariant(*p) : QVariant();
    }
    case kImageRole:
      return row.image_index;
    default:
      return {};
  }
}

QVariant ProgressListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* names[] = {"Domain", "Machine", "Status", "Description"};
  return section >= 0 && section < kColumnCount ? QString::fromLatin1(names[section]) : QString();
}

void ProgressListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kColumnCount) return;
  emit layoutAboutToBeChanged();
  // Sorting a permutation of positions lets rows_ and run_rows_ be reordered in the same order.
  std::vector<size_t> perm(rows_.size());
  for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
  std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t b) {
    const int c = QString::compare(Q(CellOf(rows_[a], column)), Q(CellOf(rows_[b], column)),
                                   Qt::CaseInsensitive);
    // Descending order flips the comparison instead of reversing the result, so stable_sort still
    // keeps equal rows in their current order.
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
  });
  std::vector<LvfRow> rows;
  std::vector<int> run_rows;
  for (size_t i : perm) {
    rows.push_back(std::move(rows_[i]));
    run_rows.push_back(run_rows_[i]);
  }
  const QModelIndexList old = persistentIndexList();
  rows_ = std::move(rows);
  run_rows_ = std::move(run_rows);
  QModelIndexList now;
  for (const QModelIndex& i : old) {
    // Example: with perm {2,0,1}, old row 0 is found at position 1, so a persistent index on row 0
    // moves to row 1.
    const auto it = std::find(perm.begin(), perm.end(), static_cast<size_t>(i.row()));
    now.append(index(static_cast<int>(it - perm.begin()), i.column()));
  }
  changePersistentIndexList(old, now);
  emit layoutChanged();
}

int ProgressListModel::PositionOf(int run_row) const {
  // This is a linear search, because run numbers are not kept in any order.
  for (size_t i = 0; i < run_rows_.size(); ++i)
    if (run_rows_[i] == run_row) return static_cast<int>(i);
  return -1;
}

void ProgressListModel::EnsureRun(int run_row) {
  // Negative numbers stand for rows not tied to a run, so no row is ever created for them here.
  if (run_row < 0 || PositionOf(run_row) >= 0) return;
  AddHost(run_row, {}, {}, {});
}

void ProgressListModel::AddHost(int run_row, const std::string& domain, const std::string& machine,
                                const std::string& text) {
  const int existing = PositionOf(run_row);
  // A run_row of -1 always appends a new row, so rows loaded from a file are never overwritten by
  // this path.
  if (existing >= 0 && run_row >= 0) {
    // Rows with a run number of 0 or more are created only by this function, always with three
    // cells, so cells[0..2] exist.
    LvfRow& row = rows_[static_cast<size_t>(existing)];
    row.caption = domain;
    row.cells[0] = machine;
    row.cells[2] = text;
    emit dataChanged(index(existing, 0), index(existing, kColumnCount - 1));
    return;
  }
  const int pos = static_cast<int>(rows_.size());
  beginInsertRows({}, pos, pos);
  // The progress cell starts empty, so the status column shows no bar until SetStep sets a
  // percent.
  rows_.push_back(LvfRow{0, domain, {machine, std::string(), text}});
  run_rows_.push_back(run_row);
  endInsertRows();
}

void ProgressListModel::SetStep(int run_row, const std::string& text, int image_index, int percent) {
  // A step for a run that has no row yet first gets a blank row, so the update is not lost.
  EnsureRun(run_row);
  const int pos = PositionOf(run_row);
  if (pos < 0) return;
  LvfRow& row = rows_[static_cast<size_t>(pos)];
  row.cells[2] = text;
  row.image_index = image_index;
  // The percent is clamped here, so the stored cell is always between 0 and 100.
  row.cells[1] = ProgressCell(std::clamp(percent, 0, 100));
  emit dataChanged(index(pos, 0), index(pos, kColumnCount - 1));
}

void ProgressListModel::SetStepText(int run_row, const std::string& text) {
  EnsureRun(run_row);
  const int pos = PositionOf(run_row);
  if (pos < 0) return;
  rows_[static_cast<size_t>(pos)].cells[2] = text;
  // Only the description cell changes, so only that cell is reported as changed.
  emit dataChanged(index(pos, kDescription), index(pos, kDescription));
}

void ProgressListModel::Clear() {
  beginResetModel();
  rows_.clear();
  run_rows_.clear();
  endResetModel();
}

std::vector<LvfRow> ProgressListModel::Rows() const { return rows_; }

void ProgressListModel::SetRows(std::vector<LvfRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  // Rows read from a file may have fewer cells than the list has columns.
  for (LvfRow& r : rows_) {
    if (r.cells.size() < 3) r.cells.resize(3);
  }
  // -1 marks rows not tied to a run, so AddHost never reuses them.
  run_rows_.assign(rows_.size(), -1);
  endResetModel();
}

const LvfRow& ProgressListModel::RowAt(int position) const {
  // at() throws std::out_of_range for a position outside the list, and ImageOf inherits that
  // behaviour.
  return rows_.at(static_cast<size_t>(position));
}
int ProgressListModel::ImageOf(int position) const { return RowAt(position).image_index; }

Status ProgressListModel::SaveToFile(const std::filesystem::path& path) const {
  return SaveLvfFile(path, rows_);
}

Status ProgressListModel::LoadFromFile(const std::filesystem::path& path) {
  std::vector<LvfRow> rows;
  Status st = LoadLvfFile(path, &rows);
  if (!st.ok()) {
    // The list is emptied before a file is read, so a failed load leaves
    // it empty.
    Clear();
    return st;
  }
  // Keep the cells as stored, so a save after a load writes the same bytes.
  beginResetModel();
  rows_ = std::move(rows);
  // Loaded rows are not tied to a run either.
  run_rows_.assign(rows_.size(), -1);
  endResetModel();
  return st;
}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // The value is null for cells without progress, and those cells are painted by the default
  // delegate.
  const QVariant percent = index.data(ProgressListModel::kPercentRole);
  if (!percent.isValid()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  // The item panel is drawn first, so the selection and hover background still show beneath the
  // bar.
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, option.widget);
  QStyleOptionProgressBar bar;
  // The bar is inset by 2 pixels on each side.
  bar.rect = option.rect.adjusted(2, 2, -2, -2);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent.toInt();
  // For example, 42 is shown as "42%".
  bar.text = QString::asprintf("%d%%", bar.progress);
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

}  // namespace quorvane::ui
