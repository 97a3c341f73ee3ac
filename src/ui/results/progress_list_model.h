#pragma once
// The basic results: one progress row per host (caption "Domain", cells
// "Machine", "Status" and "Description"), the image of the host's status, a
// progress cell "{|" + percentage drawn as a bar, sorting by any column, and
// save/load in the LVF format.
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/lvf_file.h"
#include "support/status.h"

namespace quorvane::ui {

inline constexpr char kProgressCellPrefix[] = "{|";

// "{|" + percent, or nullopt for a cell that is not a progress cell.
std::optional<int> ProgressCellPercent(const QString& cell);

class ProgressListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kDomain = 0, kMachine = 1, kStatus = 2, kDescription = 3, kColumnCount = 4 };
  // The role that gives the percentage of the status cell (int, or invalid).
  static constexpr int kPercentRole = Qt::UserRole + 1;
  static constexpr int kImageRole = Qt::UserRole + 2;

  explicit ProgressListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Sorts by the column without regard to case; the view's header calls it.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // A host of the run: the run's progress row `run_row` (rows are addressed
  // by it whatever the sort order).
  void AddHost(int run_row, const std::string& domain, const std::string& machine,
               const std::string& text);
  void SetStep(int run_row, const std::string& text, int image_index, int percent);
  void SetStepText(int run_row, const std::string& text);
  void Clear();

  // In list order (as shown).
  std::vector<LvfRow> Rows() const;
  void SetRows(std::vector<LvfRow> rows);
  // The row shown at `position`.
  const LvfRow& RowAt(int position) const;
  // Where the run's row `run_row` is shown now; -1 when it is not.
  int PositionOfRun(int run_row) const { return PositionOf(run_row); }
  int ImageOf(int position) const;

  Status SaveToFile(const std::filesystem::path& path) const;
  // A missing file or one not starting with "LVF" is refused before the
  // list is touched; any other failure leaves the list empty.
  Status LoadFromFile(const std::filesystem::path& path);

 private:
  int PositionOf(int run_row) const;
  void EnsureRun(int run_row);

  // Shown order; each row remembers the run row it belongs to (-1 when loaded).
  std::vector<LvfRow> rows_;
  std::vector<int> run_rows_;
};

// Draws a progress cell as a bar labelled "%d%%"; other cells as usual.
class ProgressBarDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace quorvane::ui
