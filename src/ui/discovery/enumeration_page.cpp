/*
 * Runs a network enumeration, streams its reports into a table and a tree, shows both through the
 * models, and lets them be saved, loaded, pruned and dragged onto a machine queue. Enumerate
 * gathers the settings into EnumerationParams and starts the enumerator with callbacks that push
 * reports into a shared Inbox under its mutex; a queued Drain on the window's thread then applies
 * at most 256 reports per call, rebuilds the views and calls Finish once completion was reported.
 * running_ disables the controls during a run, and the destructor stops and waits for the run's
 * threads. Results persist in saved_folder_ as NetworkEnumeration.dat and NetworkEnumeration.enr
 * when a folder is set.
 */
#include "ui/discovery/enumeration_page.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "support/file_util.h"
#include "ui/discovery/enumeration_models.h"

namespace quorvane::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::filesystem::path PathOf(const QString& p) { return PathFromUtf8(p.toStdString()); }

// 64u << 20 is 67,108,864 bytes, the limit handed to both loaders.
constexpr std::uintmax_t kMaxResultFileBytes = 64u << 20;
// Reports taken in per event: keeps each event short while thousands arrive.
constexpr size_t kUnitsPerBatch = 256;

// The bounds a typed value is clamped to when its field loses the focus.
constexpr int kPingMin = 100, kPingMax = 100000;
constexpr int kThreadsMin = 1, kThreadsMax = 300;

bool AskYesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QStringLiteral("Confirm"), text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

// A number field that may stay empty; a typed value is brought into range
// when the field loses the focus.
QLineEdit* RangeField(QWidget* parent, const char* name, int lo, int hi) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  // The validator takes any non-negative number; the range is applied only on editingFinished, so
  // a value below the minimum can be typed on the way to a larger one. Example: leaving "5" in the
  // ping field turns it into 100, "500" threads into 300.
  edit->setValidator(new QIntValidator(0, 999999999, edit));
  edit->setMaximumWidth(90);
  QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, lo, hi] {
    if (edit->text().isEmpty()) return;
    edit->setText(QString::number(std::clamp(edit->text().toLongLong(), static_cast<qlonglong>(lo),
                                             static_cast<qlonglong>(hi))));
  });
  return edit;
}

// An empty field yields 0, which is passed on unclamped.
int FieldValue(const QLineEdit* edit) { return edit->text().isEmpty() ? 0 : edit->text().toInt(); }

// The queue list's drop handling: only the enumeration views' own data.
class QueueDropFilter : public QObject {
 public:
  QueueDropFilter(QObject* parent, std::function<void(std::vector<discovery::HostEntry>)> add)
      : QObject(parent), add_(std::move(add)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        // Ours decodes the whole payload, so data with a foreign token is already refused while
        // hovering and no drop is offered.
        if (Ours(e->mimeData())) e->acceptProposedAction();
        else e->ignore();
        // Returning true keeps the view's own drag handling from seeing the event.
        return true;
      }
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        std::vector<discovery::HostEntry> hosts;
        if (e->mimeData() && e->mimeData()->hasFormat(QString::fromLatin1(kQueueHostsMime)) &&
            DecodeQueueHosts(e->mimeData()->data(QString::fromLatin1(kQueueHostsMime)), &hosts)) {
          e->acceptProposedAction();
          // An accepted but empty host list adds nothing.
          if (!hosts.empty()) add_(std::move(hosts));
        } else {
          e->ignore();
        }
        return true;
      }
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  static bool Ours(const QMimeData* mime) {
    std::vector<discovery::HostEntry> hosts;
    return mime && mime->hasFormat(QString::fromLatin1(kQueueHostsMime)) &&
           DecodeQueueHosts(mime->data(QString::fromLatin1(kQueueHostsMime)), &hosts);
  }
  std::function<void(std::vector<discovery::HostEntry>)> add_;
};

}  // namespace

// Reports of the running enumeration, filled on its threads and emptied on
// the window's thread.
struct EnumerationPage::Inbox {
  // Guards every field below; the run's threads write them and Drain empties them.
  std::mutex mu;
  std::vector<discovery::EnumerationResult> units;
  // Keeps at most one queued Drain per inbox at a time.
  bool posted = false;    // a drain event is on its way
  bool complete = false;  // the run ended
  bool terminated = false;
};

EnumerationPage::EnumerationPage(platform::IPlatform* platform, QWidget* parent)
    : QWidget(parent), platform_(platform) {
  setObjectName(QStringLiteral("Enumeration"));
  BuildUi();
}

EnumerationPage::~EnumerationPage() {
  // The run's threads post to this page: they must be gone before it is.
  if (enumerator_) {
    enumerator_->RequestStop();
    enumerator_->Wait();
  }
}

void EnumerationPage::SetPlatform(platform::IPlatform* platform) {
  // The platform cannot change during a run; dropping the enumerator makes the next Enumerate
  // create one on the new platform.
  if (running_) return;
  enumerator_.reset();
  platform_ = platform;
}

void EnumerationPage::BuildUi() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* buttons = new QHBoxLayout;
  enumerate_ = new QPushButton(QStringLiteral("Enumerate &Network"), this);
  enumerate_->setObjectName(QStringLiteral("btnEnumerateNetwork"));
  stop_ = new QPushButton(QStringLiteral("&Stop"), this);
  stop_->setObjectName(QStringLiteral("btnStopEnumeration"));
  stop_->setToolTip(QStringLiteral("Stop the running enumeration"));
  stop_->setEnabled(false);
  management_ = new QPushButton(QStringLiteral("Management"), this);
  management_->setObjectName(QStringLiteral("btnManagement"));
  buttons->addWidget(enumerate_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  buttons->addWidget(management_);
  layout->addLayout(buttons);
  connect(enumerate_, &QPushButton::clicked, this, &EnumerationPage::Enumerate);
  connect(stop_, &QPushButton::clicked, this, &EnumerationPage::Stop);
  connect(management_, &QPushButton::clicked, this, [this] {
    // Built fresh on each click so its enabled states match the current data, and deleted after
    // exec returns.
    QMenu* menu = BuildTableMenu();
    menu->exec(management_->mapToGlobal(QPoint(0, management_->height())));
    menu->deleteLater();
  });

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("PageControlEnumeration"));

  // "Enumerate": the table as a tree list.
  table_model_ = new EnumerationTableModel(&table_, this);
  tree_list_ = new QTreeView(tabs_);
  tree_list_->setObjectName(QStringLiteral("TreeListEnumeration"));
  tree_list_->setModel(table_model_);
  tree_list_->setUniformRowHeights(true);
  tree_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_list_->setDragEnabled(true);
  tree_list_->setDragDropMode(QAbstractItemView::DragOnly);
  tree_list_->setDefaultDropAction(Qt::CopyAction);
  tree_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_list_->header()->resizeSection(EnumerationTableModel::kName, 200);
  tree_list_->header()->resizeSection(EnumerationTableModel::kIp, 110);
  // Expansion is remembered by the row's display text, since indexes do not survive Rebuild; rows
  // with the same text share the state.
  connect(tree_list_, &QTreeView::expanded, this,
          [this](const QModelIndex& i) { expanded_.insert(i.data().toString()); });
  connect(tree_list_, &QTreeView::collapsed, this,
          [this](const QModelIndex& i) { expanded_.erase(i.data().toString()); });
  connect(tree_list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = BuildTableMenu();
    menu->exec(tree_list_->viewport()->mapToGlobal(pos));
    menu->deleteLater();
  });
  tabs_->addTab(tree_list_, QStringLiteral("Enumerate"));

  // "TreeView": the plain tree, kept in step, its tab hidden.
  tree_model_ = new EnumerationTreeModel(&tree_, this);
  tree_view_tab_ = new QWidget(tabs_);
  auto* tvl = new QVBoxLayout(tree_view_tab_);
  tvl->setContentsMargins(0, 0, 0, 0);
  tree_view_ = new QTreeView(tree_view_tab_);
  tree_view_->setObjectName(QStringLiteral("TreeViewEnumeration"));
  tree_view_->setModel(tree_model_);
  tree_view_->setHeaderHidden(true);
  tree_view_->setUniformRowHeights(true);
  tree_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_view_->setDragEnabled(true);
  tree_view_->setDragDropMode(QAbstractItemView::DragOnly);
  tree_view_->setDefaultDropAction(Qt::CopyAction);
  tree_view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = BuildTreeMenu();
    menu->exec(tree_view_->viewport()->mapToGlobal(pos));
    menu->deleteLater();
  });
  tvl->addWidget(tree_view_);
  tabs_->addTab(tree_view_tab_, QStringLiteral("TreeView"));
  tabs_->setTabVisible(tabs_->indexOf(tree_view_tab_), false);

  tabs_->addTab(BuildSettingsTab(), QStringLiteral("Settings"));
  directory_tab_ = BuildDirectoryTab();
  tabs_->addTab(directory_tab_, QStringLiteral("Active Directory"));
  tabs_->setTabVisible(tabs_->indexOf(directory_tab_), false);
  // The Active Directory tab is visible only while that search method is checked.
  connect(directory_, &QCheckBox::toggled, this,
          [this](bool on) { tabs_->setTabVisible(tabs_->indexOf(directory_tab_), on); });
  layout->addWidget(tabs_, 1);
}

QWidget* EnumerationPage::BuildSettingsTab() {
  auto* page = new QWidget(tabs_);
  auto* layout = new QVBoxLayout(page);
  auto* method = new QGroupBox(QStringLiteral(" Search method "), page);
  auto* ml = new QVBoxLayout(method);
  win_net_ = new QCheckBox(QStringLiteral("Windows Networking"), method);
  win_net_->setObjectName(QStringLiteral("chbWinNet"));
  win_net_->setChecked(true);
  directory_ = new QCheckBox(QStringLiteral("Active Directory"), method);
  directory_->setObjectName(QStringLiteral("chbAD"));
  update_mode_ = new QCheckBox(QStringLiteral("Update Mode"), method);
  update_mode_->setObjectName(QStringLiteral("chbUpdateMode"));
  for (QCheckBox* c : {win_net_, directory_, update_mode_}) ml->addWidget(c);
  layout->addWidget(method);

  auto* options = new QGroupBox(QStringLiteral(" Options "), page);
  auto* ol = new QFormLayout(options);
  resolve_ip_ = new QCheckBox(QStringLiteral("Resolve IP addresses"), options);
  resolve_ip_->setObjectName(QStringLiteral("chbResolveIP"));
  online_only_ = new QCheckBox(QStringLiteral("Enumerate only online computers"), options);
  online_only_->setObjectName(QStringLiteral("chbOnlineOnly"));
  ping_timeout_ = RangeField(options, "edPingTimeout", kPingMin, kPingMax);
  thread_count_ = RangeField(options, "edThreadsCount", kThreadsMin, kThreadsMax);
  ol->addRow(resolve_ip_);
  ol->addRow(online_only_);
  ol->addRow(QStringLiteral("Ping timeout, msec"), ping_timeout_);
  ol->addRow(QStringLiteral("Threads count"), thread_count_);
  layout->addWidget(options);
  layout->addStretch(1);
  return page;
}

QWidget* EnumerationPage::BuildDirectoryTab() {
  auto* page = new QWidget(tabs_);
  auto* layout = new QVBoxLayout(page);
  netbios_names_ = new QCheckBox(QStringLiteral("Resolve NETBIOS names"), page);
  netbios_names_->setObjectName(QStringLiteral("chbNetbiosNames"));
  ou_as_location_ = new QCheckBox(QStringLiteral("Use OU instead of a domain name"), page);
  ou_as_location_->setObjectName(QStringLiteral("chbOUInsteadLocation"));
  layout->addWidget(netbios_names_);
  layout->addWidget(ou_as_location_);
  layout->addStretch(1);
  return page;
}

void EnumerationPage::SetStatus(const QString& text) {
  status_ = text;
  emit StatusChanged(text);
}

void EnumerationPage::SetRunning(bool running) {
  running_ = running;
  enumerate_->setEnabled(!running);
  management_->setEnabled(!running);
  stop_->setEnabled(running);
  // Disabling the views also stops their context menus and drags while the table is changing.
  for (QWidget* w : std::initializer_list<QWidget*>{tree_list_, tree_view_, win_net_, directory_, update_mode_,
                                                    resolve_ip_, online_only_, netbios_names_, ou_as_location_,
                                                    ping_timeout_, thread_count_})
    w->setEnabled(!running);
  emit BusyChanged(running);
}

// --- Running an enumeration ------------------------------------------------------------

void EnumerationPage::Enumerate() {
  if (running_) return;
  // The overwrite question is asked only when results exist.
  if (HoldsResults() &&
      !AskYesNo(this, QStringLiteral("Are you sure you want to overwrite current enumerate results?\n")))
    return;
  if (!platform_) {
    SetStatus(QStringLiteral("No network to enumerate"));
    return;
  }
  // Created on first use and reused by later runs; SetPlatform discards it.
  if (!enumerator_) enumerator_ = std::make_unique<discovery::NetworkEnumerator>(*platform_);

  discovery::EnumerationParams params;
  // method is a bit mask; each checked box ORs in its flag.
  params.method = 0;
  if (win_net_->isChecked()) params.method |= discovery::kEnumWinInetApi;
  if (directory_->isChecked()) params.method |= discovery::kEnumActiveDirectory;
  if (resolve_ip_->isChecked()) params.method |= discovery::kEnumIpResolve;
  if (online_only_->isChecked()) params.method |= discovery::kEnumOnlineOnly;
  if (netbios_names_->isChecked()) params.method |= discovery::kEnumNetbiosNames;
  if (ou_as_location_->isChecked()) params.method |= discovery::kEnumAdUseGroupAsLocation;
  const bool update = update_mode_->isChecked();
  if (update) params.method |= discovery::kEnumUpdateMode;
  params.thread_count = FieldValue(thread_count_);
  // A negative value is raised to 0 before the unsigned conversion.
  params.ping_timeout_ms = static_cast<uint32_t>(std::max(0, FieldValue(ping_timeout_)));
  params.search_limit = discovery::kNoSearchLimit;

  if (update) {
    // Changes are measured against what the list shows (also results read
    // back from a file). The new run numbers its units from 1 again, so the
    // old numbers must not catch its reports.
    std::vector<discovery::EnumerationResult> previous;
    for (const discovery::ComputerRow& r : table_.rows()) {
      // Only computer rows, or rows without an image index, seed the previous results; root and
      // group rows are skipped.
      if (r.image_index && *r.image_index != discovery::kImageComputer) continue;
      discovery::EnumerationResult u;
      u.computer_name = r.computer_name;
      // A location shown as "UNKNOWN" is handed over empty.
      u.location = r.location_name == "UNKNOWN" ? std::string() : r.location_name;
      u.ip_address = r.ip_address;
      u.location_ou = r.location_ou;
      u.final = true;
      previous.push_back(std::move(u));
    }
    enumerator_->SetResults(std::move(previous));
    table_.ClearIds();
    tree_.ClearIds();
  } else {
    table_.Clear();
    tree_.Clear();
    // A full run clears the views and tells observers before the first report arrives.
    RebuildViews(false);
    emit ResultsChanged();
  }

  // Each run gets its own inbox; a queued Drain runs only while its inbox is still inbox_, so a
  // call left over from an earlier run does nothing.
  auto inbox = std::make_shared<Inbox>();
  inbox_ = inbox;
  auto post = [this, inbox] {
    // Called with inbox->mu held.
    if (inbox->posted) return;
    inbox->posted = true;
    // The captured inbox stays alive until the queued call runs, even after inbox_ was reset.
    QMetaObject::invokeMethod(this, [this, inbox] { if (inbox == inbox_) Drain(); }, Qt::QueuedConnection);
  };
  auto on_unit = [inbox, post](const discovery::EnumerationResult& unit) {
    std::lock_guard<std::mutex> lock(inbox->mu);
    inbox->units.push_back(unit);
    post();
    return true;
  };
  auto on_complete = [inbox, post](bool terminated) {
    std::lock_guard<std::mutex> lock(inbox->mu);
    inbox->complete = true;
    inbox->terminated = terminated;
    post();
  };
  SetStatus(QStringLiteral("Enumerating Network Resources ..."));
  SetRunning(true);
  // A failed start drops the inbox, so anything it posted is ignored, gives the controls back and
  // shows the message.
  if (Status s = enumerator_->Start(params, on_unit, on_complete); !s) {
    inbox_.reset();
    SetRunning(false);
    SetStatus(Q(s.message()));
  }
}

void EnumerationPage::Stop() {
  if (running_ && enumerator_) enumerator_->RequestStop();
}

void EnumerationPage::StopAndWait() {
  if (!running_ || !enumerator_) return;
  enumerator_->RequestStop();
  enumerator_->Wait();
  while (running_ && inbox_) Drain();
}

void EnumerationPage::Drain() {
  // The local copy keeps the inbox alive through this call even when Finish resets inbox_.
  std::shared_ptr<Inbox> inbox = inbox_;
  if (!inbox) return;
  QElapsedTimer timer;
  timer.start();
  std::vector<discovery::EnumerationResult> batch;
  bool complete = false, terminated = false;
  {
    std::lock_guard<std::mutex> lock(inbox->mu);
    // Example: 600 waiting reports take three calls of 256, 256 and 88; only the third clears
    // posted.
    const size_t n = std::min(inbox->units.size(), kUnitsPerBatch);
    batch.assign(std::make_move_iterator(inbox->units.begin()),
                 std::make_move_iterator(inbox->units.begin() + static_cast<std::ptrdiff_t>(n)));
    inbox->units.erase(inbox->units.begin(), inbox->units.begin() + static_cast<std::ptrdiff_t>(n));
    if (inbox->units.empty()) {
      // posted is cleared under the lock only with the queue empty, so the next report posts a new
      // Drain; completion is read only then, so Finish never runs with reports left.
      inbox->posted = false;
      complete = inbox->complete;
      terminated = inbox->terminated;
    } else {
      // More waiting: come back after the events queued meanwhile.
      QMetaObject::invokeMethod(this, [this, inbox] { if (inbox == inbox_) Drain(); }, Qt::QueuedConnection);
    }
  }
  const discovery::EnumerationResult* last = nullptr;
  for (const discovery::EnumerationResult& u : batch) {
    // Vanished units leave both structures; every other report is added to both.
    if (u.kind == discovery::kUnitVanished) {
      table_.RemoveUnit(u);
      tree_.RemoveUnit(u);
    } else {
      table_.AddUnit(u);
      // Sorting is left for once per batch below.
      tree_.AddUnit(u, /*sort=*/false);
      // Points into batch, which outlives the status text built from it.
      last = &u;
    }
  }
  if (!batch.empty()) {
    tree_.Sort();
    RebuildViews(false);
    emit ResultsChanged();
  }
  if (last) {
    SetStatus(QStringLiteral("New unit: ") + Q(last->computer_name) + QStringLiteral(". Continue executing ... ") +
              QStringLiteral("Found: ") + QString::number(last->found_units) + QStringLiteral(" units"));
  }
  // The slowest batch so far, in microseconds.
  longest_batch_us_ = std::max<qint64>(longest_batch_us_, timer.nsecsElapsed() / 1000);
  if (complete) Finish(terminated);
}

void EnumerationPage::Finish(bool terminated) {
  inbox_.reset();
  // inbox_ is reset first, so no queued Drain acts while waiting.
  if (enumerator_) enumerator_->Wait();  // its last thread is ending
  SetStatus(terminated ? QStringLiteral("Terminated") : QStringLiteral("Operation Completed"));
  SetRunning(false);
  // Emitted again so observers hear of the end even when no report arrived.
  emit ResultsChanged();
}

// --- Views ------------------------------------------------------------------------------

void EnumerationPage::RebuildViews(bool expand_all) {
  // Both models rebuild from scratch, which folds every node; expansion is restored below.
  table_model_->Rebuild();
  tree_model_->Rebuild();
  if (expand_all) {
    tree_list_->expandAll();
    tree_view_->expandAll();
    return;
  }
  RestoreExpansion();
}

void EnumerationPage::RestoreExpansion() {
  // A rebuilt model starts folded: unfold what was open, and the first node.
  const QModelIndex first = table_model_->index(0, 0);
  if (first.isValid()) tree_list_->expand(first);
  std::vector<QModelIndex> todo;
  // Walks the list iteratively, pushing only nodes that have children.
  for (int r = 0; r < table_model_->rowCount(); ++r) todo.push_back(table_model_->index(r, 0));
  while (!todo.empty()) {
    const QModelIndex i = todo.back();
    todo.pop_back();
    const int kids = table_model_->rowCount(i);
    if (kids == 0) continue;
    // Reopens a node whose text was expanded before.
    if (expanded_.count(i.data().toString())) tree_list_->expand(i);
    for (int r = 0; r < kids; ++r) {
      const QModelIndex c = table_model_->index(r, 0, i);
      if (table_model_->rowCount(c) > 0) todo.push_back(c);
    }
  }
  const QModelIndex tree_root = tree_model_->index(0, 0);
  // In the plain tree only the first root is unfolded.
  if (tree_root.isValid()) tree_view_->expand(tree_root);
}

// --- Menus -------------------------------------------------------------------------------

QMenu* EnumerationPage::BuildTableMenu() {
  auto* menu = new QMenu(this);
  menu->addAction(QStringLiteral("Enumerate &Network"), this, &EnumerationPage::Enumerate);
  menu->addAction(QStringLiteral("Load Enumerate Network from File"), this, &EnumerationPage::LoadTableInteractive);
  QAction* save = menu->addAction(QStringLiteral("Save Enumerate Network to File"), this,
                                  &EnumerationPage::SaveTableInteractive);
  QAction* del = menu->addAction(QStringLiteral("Delete Selected"), this, &EnumerationPage::DeleteSelectedRows);
  QAction* clear = menu->addAction(QStringLiteral("Clear All"), this, &EnumerationPage::ClearTable);
  // Save and Clear need rows; Delete also needs a selection.
  const bool rows = !table_.empty();
  save->setEnabled(rows);
  clear->setEnabled(rows);
  del->setEnabled(rows && tree_list_->selectionModel()->hasSelection());
  return menu;
}

QMenu* EnumerationPage::BuildTreeMenu() {
  auto* menu = new QMenu(this);
  menu->addAction(QStringLiteral("Enumerate &Network"), this, &EnumerationPage::Enumerate);
  menu->addAction(QStringLiteral("Load Enumerate Network from File"), this, &EnumerationPage::LoadTreeInteractive);
  QAction* save = menu->addAction(QStringLiteral("Save Enumerate Network to File"), this,
                                  &EnumerationPage::SaveTreeInteractive);
  QAction* del = menu->addAction(QStringLiteral("Delete Selected"), this, &EnumerationPage::DeleteSelectedNodes);
  QAction* clear = menu->addAction(QStringLiteral("Clear All"), this, &EnumerationPage::ClearTree);
  const bool nodes = !tree_.empty();
  save->setEnabled(nodes);
  clear->setEnabled(nodes);
  del->setEnabled(nodes && tree_view_->selectionModel()->hasSelection());
  return menu;
}

void EnumerationPage::DeleteSelectedRows() {
  // selectedRows gives one index per row; TableRows turns them into distinct table rows.
  const std::vector<size_t> rows = table_model_->TableRows(tree_list_->selectionModel()->selectedRows());
  if (rows.empty() || !AskYesNo(this, QStringLiteral("Continue delete selected items?\n"))) return;
  table_.DeleteRows(rows);
  RebuildViews(false);
  emit ResultsChanged();
}

void EnumerationPage::DeleteSelectedNodes() {
  std::vector<std::vector<size_t>> paths;
  for (const QModelIndex& i : tree_view_->selectionModel()->selectedRows()) paths.push_back(tree_model_->PathOf(i));
  if (paths.empty() || !AskYesNo(this, QStringLiteral("Continue delete selected items?\n"))) return;
  tree_.DeleteNodes(std::move(paths));
  // Only table changes emit ResultsChanged; the tree edits here do not.
  RebuildViews(false);
}

void EnumerationPage::ClearTable() {
  if (!AskYesNo(this, QStringLiteral("Are you sure you want to clear all enumerate resources?\n"))) return;
  table_.Clear();
  RebuildViews(false);
  emit ResultsChanged();
}

void EnumerationPage::ClearTree() {
  if (!AskYesNo(this, QStringLiteral("Are you sure you want to clear all enumerate resources?\n"))) return;
  tree_.Clear();
  RebuildViews(false);
}

// --- Files --------------------------------------------------------------------------------

bool EnumerationPage::LoadTableFile(const std::filesystem::path& path, QString* error) {
  std::vector<discovery::ComputerRow> rows;
  if (Status s = discovery::LoadComputerList(path, kMaxResultFileBytes, &rows); !s) {
    if (error) *error = Q(s.message());
    return false;  // the table keeps what it held
  }
  table_.SetRows(std::move(rows));
  tabs_->setCurrentWidget(tree_list_);
  // Loaded results are shown fully expanded.
  RebuildViews(true);
  emit ResultsChanged();
  return true;
}

bool EnumerationPage::SaveTableFile(const std::filesystem::path& path, QString* error) {
  Status s = discovery::SaveComputerList(path, table_.rows());
  if (!s && error) *error = Q(s.message());
  return s.ok();
}

bool EnumerationPage::LoadTreeFile(const std::filesystem::path& path) {
  discovery::EnumerationTree tree;
  // Loads into a local tree first, so a failed load leaves tree_ as it was.
  if (!discovery::LoadTreeFile(path, kMaxResultFileBytes, &tree)) return false;
  tree_ = std::move(tree);
  RebuildViews(true);
  return true;
}

bool EnumerationPage::SaveTreeFile(const std::filesystem::path& path) {
  return discovery::SaveTreeFile(path, tree_).ok();
}

void EnumerationPage::LoadTableInteractive() {
  const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Select file to read computer list"),
                                                    QString(), QStringLiteral("CSV files (*.csv)"));
  if (file.isEmpty()) return;
  QString error;
  if (!LoadTableFile(PathOf(file), &error))
    QMessageBox::critical(this, QStringLiteral("Error"), error + QStringLiteral("\n"));
}

void EnumerationPage::SaveTableInteractive() {
  if (table_.empty()) {
    QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Execute Enumerate Network First ..."));
    return;
  }
  QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Select file to save computer list"), QString(),
                                              QStringLiteral("CSV files (*.csv)"));
  if (file.isEmpty()) return;
  // Example: "results" becomes "results.csv", while "list.old" is kept as typed.
  if (!file.contains(QLatin1Char('.'))) file += QStringLiteral(".csv");
  QString error;
  if (!SaveTableFile(PathOf(file), &error))
    QMessageBox::critical(this, QStringLiteral("Error"), error + QStringLiteral("\n"));
}

void EnumerationPage::LoadTreeInteractive() {
  // Asked before the file dialog opens, only when the tree holds data.
  if (!tree_.empty() && !AskYesNo(this, QStringLiteral("Continue load and overwrite current data?"))) return;
  const QString file = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                    QStringLiteral("Enumerate Network Results (*.enr)"));
  if (file.isEmpty()) return;
  SetStatus(LoadTreeFile(PathOf(file)) ? QStringLiteral("Load Complete") : QStringLiteral("Failed to Load from File"));
}

void EnumerationPage::SaveTreeInteractive() {
  QString file =
      QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("Enumerate Network Results (*.enr)"));
  if (file.isEmpty()) return;
  if (!file.contains(QLatin1Char('.'))) file += QStringLiteral(".enr");
  SetStatus(SaveTreeFile(PathOf(file)) ? QStringLiteral("Save to File Complete")
                                       : QStringLiteral("Failed to Save to File"));
}

void EnumerationPage::SetSavedFilesFolder(std::filesystem::path folder) {
  saved_folder_ = std::move(folder);
  // The folder is kept even during a run or when empty, for SaveResults; loading is skipped then.
  if (running_ || saved_folder_.empty()) return;
  std::error_code ec;
  // A damaged file is ignored: the page starts with what it holds.
  if (std::filesystem::exists(saved_folder_ / "NetworkEnumeration.dat", ec))
    (void)LoadTableFile(saved_folder_ / "NetworkEnumeration.dat");
  if (std::filesystem::exists(saved_folder_ / "NetworkEnumeration.enr", ec))
    (void)LoadTreeFile(saved_folder_ / "NetworkEnumeration.enr");
}

bool EnumerationPage::SaveResults() {
  // With no folder nothing is written and the save counts as done.
  if (saved_folder_.empty()) return true;
  bool ok = true;
  // An empty table leaves the last saved results in place.
  if (!table_.empty()) ok = SaveTableFile(saved_folder_ / "NetworkEnumeration.dat") && ok;
  // The save sits before && so the tree is written even when the table save failed.
  if (!tree_.empty()) ok = SaveTreeFile(saved_folder_ / "NetworkEnumeration.enr") && ok;
  return ok;
}

void EnumerationPage::AcceptDropsOn(QAbstractItemView* queue_list,
                                    std::function<void(std::vector<discovery::HostEntry>)> add) {
  queue_list->setAcceptDrops(true);
  queue_list->viewport()->setAcceptDrops(true);
  // Item views receive drag events on their viewport; the filter is parented to the queue list, so
  // it is deleted with it.
  queue_list->viewport()->installEventFilter(new QueueDropFilter(queue_list, std::move(add)));
}

}  // namespace quorvane::ui
