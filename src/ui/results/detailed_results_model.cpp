/*
 * Presents result rows to Qt views as a three-level tree: task groups under an invisible root,
 * machine groups under each task, and one leaf per row. Every row is copied into the all_ deque,
 * and each leaf refers to its row by position, so leaves hold no text of their own. Insert finds
 * or creates the task and machine groups in case-insensitive sorted order and appends the leaf,
 * emitting insert signals only when notify is set; SetRows instead rebuilds the whole tree inside
 * one model reset. Each index's internal pointer is its Node, and parent() climbs Node::parent and
 * asks IndexInParent for the row number.
 */
#include "ui/results/detailed_results_model.h"

#include <QIcon>
#include <algorithm>

#include "support/text.h"
#include "ui/confirm/status_images.h"

namespace quorvane::ui {

// One tree node. The root has kind kRoot and no key, groups carry the task or machine text, and
// leaves carry row_index. Each node owns its children, so dropping root_ frees the whole tree.
struct DetailedResultsModel::Node {
  enum Kind { kRoot, kTask, kMachine, kRow } kind = kRoot;
  QString key;  // task or machine
  int row_index = -1;  // into all_ for kRow
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;

  // Groups are kept sorted by key, so a group finds itself by a binary
  // search (a view asks for parents constantly; a run may have thousands
  // of machines).
  int IndexInParent() const {
    if (!parent) return 0;
    const auto& ch = parent->children;
    auto it = std::lower_bound(ch.begin(), ch.end(), key, [](const std::unique_ptr<Node>& n, const QString& k) {
      return QString::compare(n->key, k, Qt::CaseInsensitive) < 0;
    });
    // lower_bound only reaches the first sibling whose key matches when case is ignored; siblings
    // such as "PC1" and "pc1" sit side by side, so this scan walks forward to find this exact
    // node.
    for (; it != ch.end(); ++it)
      if (it->get() == this) return static_cast<int>(it - ch.begin());
    // A full scan is the fallback for when the forward scan does not reach this node.
    for (size_t i = 0; i < ch.size(); ++i)
      if (ch[i].get() == this) return static_cast<int>(i);
    return 0;
  }
};

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

DetailedResultsModel::DetailedResultsModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}
DetailedResultsModel::~DetailedResultsModel() = default;

DetailedResultsModel::Node* DetailedResultsModel::NodeOf(const QModelIndex& index) const {
  // An invalid index stands for the root, so top-level rows (the task groups) resolve to the root
  // node as their parent.
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

void DetailedResultsModel::Insert(const ResultRow& row, bool notify) {
  all_.push_back(row);
  // Groups are kept in ascending order of their text (case ignored).
  auto group = [&](Node* parent, const QModelIndex& parent_index, Node::Kind kind,
                   const QString& key) -> std::pair<Node*, QModelIndex> {
    auto& ch = parent->children;
    auto it = std::lower_bound(ch.begin(), ch.end(), key, [](const std::unique_ptr<Node>& n, const QString& k) {
      return QString::compare(n->key, k, Qt::CaseInsensitive) < 0;
    });
    // Equal text without regard to case: the same group only when exactly equal.
    while (it != ch.end() && QString::compare((*it)->key, key, Qt::CaseInsensitive) == 0 && (*it)->key != key) ++it;
    const int pos = static_cast<int>(it - ch.begin());
    if (it == ch.end() || (*it)->key != key) {
      // The new group is announced at the position it takes, so attached views see it appear in
      // its sorted place.
      if (notify) beginInsertRows(parent_index, pos, pos);
      auto n = std::make_unique<Node>();
      n->kind = kind;
      n->key = key;
      n->parent = parent;
      ch.insert(ch.begin() + pos, std::move(n));
      if (notify) endInsertRows();
    }
    Node* node = ch[static_cast<size_t>(pos)].get();
    // Without notify no index is built; SetRows calls this inside a model reset, where views read
    // no indexes.
    return {node, notify ? index(pos, 0, parent_index) : QModelIndex()};
  };
  auto [task, task_index] = group(root_.get(), {}, Node::kTask, Q(row.task));
  auto [machine, machine_index] = group(task, task_index, Node::kMachine, Q(row.machine));
  // Leaves are not sorted: a new row always goes last under its machine, so leaves stay in arrival
  // order.
  const int pos = static_cast<int>(machine->children.size());
  if (notify) beginInsertRows(machine_index, pos, pos);
  auto leaf = std::make_unique<Node>();
  leaf->kind = Node::kRow;
  leaf->row_index = static_cast<int>(all_.size()) - 1;
  leaf->parent = machine;
  machine->children.push_back(std::move(leaf));
  if (notify) endInsertRows();
}

void DetailedResultsModel::Append(const ResultRow& row) { Insert(row, true); }

void DetailedResultsModel::SetRows(const std::vector<ResultRow>& rows) {
  beginResetModel();
  // Replacing root_ frees every old node, and it happens between beginResetModel and
  // endResetModel, so no view keeps pointers into the old tree.
  root_ = std::make_unique<Node>();
  all_.clear();
  for (const ResultRow& r : rows) Insert(r, false);
  endResetModel();
}

void DetailedResultsModel::Clear() { SetRows({}); }

std::vector<ResultRow> DetailedResultsModel::RowsOf(const std::string& domain,
                                                    const std::string& machine) const {
  std::vector<ResultRow> out;
  // Host names are matched as Windows matches them, without regard to case.
  for (const ResultRow& r : all_)
    if (EqualsNoCase(r.machine, machine) && EqualsNoCase(r.domain, domain)) out.push_back(r);
  return out;
}

QModelIndex DetailedResultsModel::index(int row, int column, const QModelIndex& parent) const {
  Node* p = NodeOf(parent);
  if (row < 0 || column < 0 || column >= kColumnCount || row >= static_cast<int>(p->children.size()))
    return {};
  // The internal pointer is the child Node itself, which NodeOf reads back.
  return createIndex(row, column, p->children[static_cast<size_t>(row)].get());
}

QModelIndex DetailedResultsModel::parent(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  Node* n = NodeOf(index);
  Node* p = n->parent;
  // Task groups are top-level, so their parent is the invalid index rather than an index for the
  // root.
  if (!p || p == root_.get()) return {};
  return createIndex(p->IndexInParent(), 0, p);
}

int DetailedResultsModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children, so a view expands a row only from its first column.
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(NodeOf(parent)->children.size());
}

int DetailedResultsModel::columnCount(const QModelIndex&) const { return kColumnCount; }

QVariant DetailedResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* n = NodeOf(index);
  if (n->kind == Node::kTask || n->kind == Node::kMachine) {
    if (role == Qt::DisplayRole && index.column() == 0) {
      const QString caption = n->kind == Node::kTask ? QStringLiteral("Task: ") : QStringLiteral("Machine: ");
      // Machine groups count their leaves and task groups sum the leaves of all their machines;
      // for example, a task with machines holding 3 and 4 rows shows "Task: X (7)".
      return caption + n->key + QStringLiteral(" (%1)").arg(n->kind == Node::kMachine
                                                                ? n->children.size()
                                                                : [&] {
                                                                    size_t c = 0;
                                                                    for (auto& m : n->children) c += m->children.size();
                                                                    return c;
                                                                  }());
    }
    return {};
  }
  // Group nodes returned above, so only leaves reach this point, and row_index is always set for
  // them.
  const ResultRow& r = all_[static_cast<size_t>(n->row_index)];
  if (role == Qt::DecorationRole && index.column() == kImage) return TaskImageIcon(r.image_index);
  if (role == Qt::TextAlignmentRole && index.column() == kImage) return int(Qt::AlignCenter);
  // Tooltips show the same text as the display, so cut-off cells can still be read.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case kDomain: return Q(r.domain);
    case kDescription: return Q(r.description);
    case kName: return Q(r.name);
    case kStatus: return Q(r.status);
    default: return {};
  }
}

QVariant DetailedResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The image column has no header text.
  static const char* names[] = {"", "Domain", "Description", "Name", "Status"};
  return section >= 0 && section < kColumnCount ? QString::fromLatin1(names[section]) : QString();
}

}  // namespace quorvane::ui
