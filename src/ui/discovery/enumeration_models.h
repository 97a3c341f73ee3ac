#pragma once
// Qt models over the enumeration results of the core: the table shown as a
// tree list (root, groups, computers; a row's parent is the row named like
// its location) and the plain tree. Both hand dragged rows to the machine
// queue as queue rows, computed when the drag starts.
#include <QAbstractItemModel>
#include <QIcon>
#include <vector>

#include "discovery/computer_lists.h"
#include "discovery/machine_queue.h"

class QMimeData;

namespace quorvane::ui {

// The drag format between the enumeration views and the queue list.
inline constexpr const char* kQueueHostsMime = "application/x-quorvane-queue-hosts";
QByteArray EncodeQueueHosts(const std::vector<discovery::HostEntry>& hosts);
// False when the bytes are not a well-formed host list (nothing is taken).
bool DecodeQueueHosts(const QByteArray& bytes, std::vector<discovery::HostEntry>* hosts);

// Icons of the image indices: group, computer, root.
QIcon EnumerationIcon(int image_index);

class EnumerationTableModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  // Columns in the order the list shows them.
  enum Column { kName, kIp, kMethod, kLocationOu, kWindows, kServicePack, kBits, kUsers, kLocation, kColumns };

  explicit EnumerationTableModel(discovery::EnumerationTable* table, QObject* parent = nullptr);
  // Builds the hierarchy again after the table changed.
  void Rebuild();
  // The table row behind an index, -1 for none.
  std::ptrdiff_t TableRow(const QModelIndex& index) const;
  QModelIndex IndexOfTableRow(size_t row) const;
  // The distinct table rows behind a selection (any column), in table order.
  std::vector<size_t> TableRows(const QModelIndexList& indexes) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 private:
  struct Node {
    size_t row = 0;             // table row
    std::ptrdiff_t parent = -1;  // node index
    int position = 0;           // among its siblings
    std::vector<size_t> children;
  };
  discovery::EnumerationTable* table_;
  std::vector<Node> nodes_;  // one per table row, same index
  std::vector<size_t> top_;
};

class EnumerationTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit EnumerationTreeModel(discovery::EnumerationTree* tree, QObject* parent = nullptr);
  void Rebuild();
  // Child positions from a root down to the index.
  std::vector<size_t> PathOf(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 private:
  struct Node {
    const discovery::TreeNode* node = nullptr;
    std::ptrdiff_t parent = -1;
    int position = 0;
    std::vector<size_t> children;
  };
  void Add(const discovery::TreeNode& n, std::ptrdiff_t parent, int position);
  discovery::EnumerationTree* tree_;
  std::vector<Node> nodes_;
  std::vector<size_t> top_;
};

}  // namespace quorvane::ui
