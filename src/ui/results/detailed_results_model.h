#pragma once
// The detailed results grid's model: the rows of the store grouped by task
// and, within a task, by machine in ascending order. Columns: image,
// "Domain", "Description", "Name", "Status" (machine and task are the
// groups). Read-only.
#include <QAbstractItemModel>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/report.h"

namespace quorvane::ui {

class DetailedResultsModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum Column { kImage = 0, kDomain, kDescription, kName, kStatus, kColumnCount };

  explicit DetailedResultsModel(QObject* parent = nullptr);
  ~DetailedResultsModel() override;

  // Rows as stored (task already upper case).
  void Append(const ResultRow& row);
  void SetRows(const std::vector<ResultRow>& rows);
  void Clear();
  int RowCount() const { return static_cast<int>(all_.size()); }
  // The rows of one machine, in arrival order.
  std::vector<ResultRow> RowsOf(const std::string& domain, const std::string& machine) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  void Insert(const ResultRow& row, bool notify);

  std::unique_ptr<Node> root_;
  // A deque: a run of thousands of hosts never moves the rows it holds.
  std::deque<ResultRow> all_;
};

}  // namespace quorvane::ui
