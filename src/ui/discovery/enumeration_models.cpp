/*
 * Qt item models over the core's enumeration table and tree, plus the byte format that carries
 * dragged hosts to the machine queue. Each model flattens its source into a vector of Node records
 * on Rebuild, and every QModelIndex carries a node index as its internal id, so index, parent,
 * rowCount and data are vector lookups checked against nodes_.size(). Node records hold table row
 * numbers or pointers into the tree, so Rebuild must follow every change of the source. A drag
 * asks the source for queue rows of the selected rows or paths and packs them with
 * EncodeQueueHosts; DecodeQueueHosts accepts only bytes written by this process.
 */
#include "ui/discovery/enumeration_models.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QRandomGenerator>
#include <QStyle>
#include <algorithm>
#include <set>

namespace quorvane::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr quint32 kHostsMagic = 0x51484f53;  // "QHOS"
// Caps the declared count so a bogus header is refused before any host is read.
constexpr quint32 kMaxDraggedHosts = 1'000'000;

// Drops are taken only from this program's own enumeration views: the data
// they produce carries a number no other process knows.
quint64 ProcessToken() {
  // A function-local static, generated on first use and unchanged for the life of the process, so
  // encoder and decoder compare the same value.
  static const quint64 token = QRandomGenerator::system()->generate64();
  return token;
}

constexpr const char* kColumnLabels[] = {"Computer name", "IP Address",   "Search method",
                                         "Location OU",   "Windows name", "Service pack",
                                         "Windows bits",  "Logged in users", "Location"};

// kLocation and any out-of-range column fall to location_name; the reference points into the row
// and is valid while the row is.
const std::string& Cell(const discovery::ComputerRow& r, int column) {
  switch (column) {
    case EnumerationTableModel::kName: return r.computer_name;
    case EnumerationTableModel::kIp: return r.ip_address;
    case EnumerationTableModel::kMethod: return r.search_method;
    case EnumerationTableModel::kLocationOu: return r.location_ou;
    case EnumerationTableModel::kWindows: return r.windows_name;
    case EnumerationTableModel::kServicePack: return r.service_pack;
    case EnumerationTableModel::kBits: return r.windows_bits;
    case EnumerationTableModel::kUsers: return r.logged_in_users;
    default: return r.location_name;
  }
}

QMimeData* HostsMime(const std::vector<discovery::HostEntry>& hosts) {
  // The QMimeData is returned without an owner; the drag that asked for it through mimeData()
  // takes it.
  auto* mime = new QMimeData;
  mime->setData(QString::fromLatin1(kQueueHostsMime), EncodeQueueHosts(hosts));
  return mime;
}

}  // namespace

QByteArray EncodeQueueHosts(const std::vector<discovery::HostEntry>& hosts) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // Layout: 32-bit magic, 64-bit process token, 32-bit host count, then three strings per host in
  // machine, domain, IP order, the order DecodeQueueHosts reads.
  out << kHostsMagic << ProcessToken() << static_cast<quint32>(hosts.size());
  for (const discovery::HostEntry& h : hosts) out << Q(h.machine) << Q(h.domain) << Q(h.ip_address);
  return bytes;
}

bool DecodeQueueHosts(const QByteArray& bytes, std::vector<discovery::HostEntry>* hosts) {
  QDataStream in(bytes);
  quint32 magic = 0, count = 0;
  quint64 token = 0;
  in >> magic >> token >> count;
  // A short header, a foreign magic, another process's token or an oversized count each reject the
  // whole payload before anything is allocated.
  if (in.status() != QDataStream::Ok || magic != kHostsMagic || token != ProcessToken() ||
      count > kMaxDraggedHosts)
    return false;
  std::vector<discovery::HostEntry> got;
  // The reservation is capped at 4096 so a large claimed count reserves no memory before its
  // strings are actually read.
  got.reserve(std::min<quint32>(count, 4096));
  for (quint32 i = 0; i < count; ++i) {
    QString machine, domain, ip;
    in >> machine >> domain >> ip;
    // Truncated data fails mid-loop; the caller's vector stays untouched because hosts collect in
    // got first.
    if (in.status() != QDataStream::Ok) return false;
    got.push_back(discovery::MakeHost(machine.toStdString(), domain.toStdString(), ip.toStdString()));
  }
  // Trailing bytes after the declared hosts also reject, so the count must match exactly.
  if (!in.atEnd()) return false;
  *hosts = std::move(got);
  return true;
}

QIcon EnumerationIcon(int image_index) {
  QStyle* style = QApplication::style();
  switch (image_index) {
    // Root and group images get their own icons; every other index, unknown ones included, shows a
    // computer.
    case discovery::kImageRoot: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case discovery::kImageGroup: return style->standardIcon(QStyle::SP_DirIcon);
    default: return style->standardIcon(QStyle::SP_ComputerIcon);
  }
}

// --- The table as a tree list ----------------------------------------------------

EnumerationTableModel::EnumerationTableModel(discovery::EnumerationTable* table, QObject* parent)
    : QAbstractItemModel(parent), table_(table) {
  // Builds nodes_ at once, so the table pointer must already be valid.
  Rebuild();
}

void EnumerationTableModel::Rebuild() {
  beginResetModel();
  const auto& rows = table_->rows();
  // One entry per table row: the index of its parent row, or a negative value for a top-level row;
  // a non-negative value is used directly as a node index.
  const std::vector<std::ptrdiff_t> parent = table_->ParentRows();
  nodes_.assign(rows.size(), Node{});
  top_.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    nodes_[i].row = i;
    nodes_[i].parent = parent[i];
    // Children are appended in table order, so position is the index within the parent's list.
    // Example: row 0 top-level, rows 1 and 2 with parent 0 give top_ {0}, nodes_[0].children {1,
    // 2}, positions 0 and 1.
    std::vector<size_t>& siblings = parent[i] >= 0 ? nodes_[static_cast<size_t>(parent[i])].children : top_;
    nodes_[i].position = static_cast<int>(siblings.size());
    siblings.push_back(i);
  }
  endResetModel();
}

std::ptrdiff_t EnumerationTableModel::TableRow(const QModelIndex& index) const {
  // Indexes of other models and ids outside the current nodes_ give -1.
  if (!index.isValid() || index.model() != this || index.internalId() >= nodes_.size()) return -1;
  return static_cast<std::ptrdiff_t>(nodes_[index.internalId()].row);
}

QModelIndex EnumerationTableModel::IndexOfTableRow(size_t row) const {
  if (row >= nodes_.size()) return {};
  // Node index equals table row, so the row number is also the internal id; the index is in column
  // 0.
  return createIndex(nodes_[row].position, 0, static_cast<quintptr>(row));
}

std::vector<size_t> EnumerationTableModel::TableRows(const QModelIndexList& indexes) const {
  // The set drops the duplicates a row selection yields (one index per column) and sorts the rows
  // ascending.
  std::set<size_t> rows;
  for (const QModelIndex& i : indexes) {
    if (std::ptrdiff_t r = TableRow(i); r >= 0) rows.insert(static_cast<size_t>(r));
  }
  return {rows.begin(), rows.end()};
}

QModelIndex EnumerationTableModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumns) return {};
  const std::vector<size_t>* list = &top_;
  if (parent.isValid()) {
    if (parent.internalId() >= nodes_.size()) return {};
    list = &nodes_[parent.internalId()].children;
  }
  if (static_cast<size_t>(row) >= list->size()) return {};
  // Every column of a row shares the node id; only the column differs.
  return createIndex(row, column, static_cast<quintptr>((*list)[static_cast<size_t>(row)]));
}

QModelIndex EnumerationTableModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() >= nodes_.size()) return {};
  const std::ptrdiff_t p = nodes_[child.internalId()].parent;
  if (p < 0) return {};
  // A parent index is always column 0, found at its stored position among its own siblings.
  return createIndex(nodes_[static_cast<size_t>(p)].position, 0, static_cast<quintptr>(p));
}

int EnumerationTableModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(top_.size());
  // Only column 0 reports children, so other cells of a row are not treated as expandable.
  if (parent.column() != 0 || parent.internalId() >= nodes_.size()) return 0;
  return static_cast<int>(nodes_[parent.internalId()].children.size());
}

int EnumerationTableModel::columnCount(const QModelIndex&) const { return kColumns; }

QVariant EnumerationTableModel::data(const QModelIndex& index, int role) const {
  const std::ptrdiff_t r = TableRow(index);
  // Guards against a table that shrank since the last Rebuild, when a node's row may be past the
  // current rows.
  if (r < 0 || static_cast<size_t>(r) >= table_->rows().size()) return {};
  const discovery::ComputerRow& row = table_->rows()[static_cast<size_t>(r)];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Q(Cell(row, index.column()));
  if (role == Qt::DecorationRole && index.column() == 0)
    return EnumerationIcon(row.image_index.value_or(discovery::kImageComputer));
  return {};
}

QVariant EnumerationTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
  return QString::fromLatin1(kColumnLabels[section]);
}

Qt::ItemFlags EnumerationTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Items are never editable; dragging is what moves rows toward the queue.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList EnumerationTableModel::mimeTypes() const { return {QString::fromLatin1(kQueueHostsMime)}; }

QMimeData* EnumerationTableModel::mimeData(const QModelIndexList& indexes) const {
  // The queue rows are computed from the table when the drag starts, not when it is dropped.
  return HostsMime(table_->QueueRowsFor(TableRows(indexes)));
}

// --- The plain tree ----------------------------------------------------------------

EnumerationTreeModel::EnumerationTreeModel(discovery::EnumerationTree* tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
  Rebuild();
}

void EnumerationTreeModel::Add(const discovery::TreeNode& root, std::ptrdiff_t parent, int position) {
  // Iterative, so a deep tree from a file cannot exhaust the stack.
  struct Todo {
    const discovery::TreeNode* node;
    std::ptrdiff_t parent;
    int position;
  };
  std::vector<Todo> todo{{&root, parent, position}};
  while (!todo.empty()) {
    // Copied before pop_back, which destroys the element.
    const Todo t = todo.back();
    todo.pop_back();
    // The new node's index, known before the push so its children can name it as parent.
    const size_t me = nodes_.size();
    nodes_.push_back(Node{t.node, t.parent, t.position, {}});
    if (t.parent >= 0) nodes_[static_cast<size_t>(t.parent)].children.push_back(me);
    else top_.push_back(me);
    // Children are pushed in reverse so the stack pops them first to last, giving nodes_ a
    // preorder numbering. Example: root with children A, B pushes B then A; A and its subtree are
    // added before B.
    for (size_t c = t.node->children.size(); c-- > 0;)
      todo.push_back({&t.node->children[c], static_cast<std::ptrdiff_t>(me), static_cast<int>(c)});
  }
}

void EnumerationTreeModel::Rebuild() {
  beginResetModel();
  nodes_.clear();
  top_.clear();
  const auto& roots = tree_->roots();
  // Each root becomes a top-level node at its index among the roots.
  for (size_t i = 0; i < roots.size(); ++i) Add(roots[i], -1, static_cast<int>(i));
  endResetModel();
}

std::vector<size_t> EnumerationTreeModel::PathOf(const QModelIndex& index) const {
  std::vector<size_t> path;
  if (!index.isValid() || index.internalId() >= nodes_.size()) return path;
  // Walks the parent links up to a root, collecting positions, then reverses. Example: the second
  // child of the first root collects {1, 0} and returns {0, 1}.
  for (std::ptrdiff_t n = static_cast<std::ptrdiff_t>(index.internalId()); n >= 0;
       n = nodes_[static_cast<size_t>(n)].parent) {
    path.push_back(static_cast<size_t>(nodes_[static_cast<size_t>(n)].position));
  }
  std::reverse(path.begin(), path.end());
  return path;
}

QModelIndex EnumerationTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // The tree has one column; any other column is invalid.
  if (row < 0 || column != 0) return {};
  const std::vector<size_t>* list = &top_;
  if (parent.isValid()) {
    if (parent.internalId() >= nodes_.size()) return {};
    list = &nodes_[parent.internalId()].children;
  }
  if (static_cast<size_t>(row) >= list->size()) return {};
  return createIndex(row, 0, static_cast<quintptr>((*list)[static_cast<size_t>(row)]));
}

QModelIndex EnumerationTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() >= nodes_.size()) return {};
  const std::ptrdiff_t p = nodes_[child.internalId()].parent;
  if (p < 0) return {};
  return createIndex(nodes_[static_cast<size_t>(p)].position, 0, static_cast<quintptr>(p));
}

int EnumerationTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(top_.size());
  if (parent.internalId() >= nodes_.size()) return 0;
  return static_cast<int>(nodes_[parent.internalId()].children.size());
}

QVariant EnumerationTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.internalId() >= nodes_.size()) return {};
  const discovery::TreeNode& n = *nodes_[index.internalId()].node;
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return Q(n.text);
  if (role == Qt::DecorationRole) return EnumerationIcon(n.image_index);
  return {};
}

Qt::ItemFlags EnumerationTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList EnumerationTreeModel::mimeTypes() const { return {QString::fromLatin1(kQueueHostsMime)}; }

QMimeData* EnumerationTreeModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<discovery::HostEntry> hosts;
  // An index naming a node already handled is skipped, so it adds that node's queue rows once.
  std::set<quintptr> seen;
  for (const QModelIndex& i : indexes) {
    if (!seen.insert(i.internalId()).second) continue;
    std::vector<discovery::HostEntry> part = tree_->QueueRowsFor(PathOf(i));
    hosts.insert(hosts.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return HostsMime(hosts);
}

}  // namespace quorvane::ui
