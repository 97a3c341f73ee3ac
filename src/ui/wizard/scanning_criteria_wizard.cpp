/*
 * Shows a modal dialog with one checkable list per scan category and a memo of criteria lines, and
 * runs the host scan that fills those lists. StartScan asks for hosts, clears the lists and the
 * memo, and runs authoring::RunWizardScan on a jthread. The scan's reports travel through
 * PostingSink as queued calls to the dialog's thread, each tagged with a generation number so that
 * a stopped scan's late posts are dropped. Ticking a row appends the lines from LinesForTickedRow
 * to the memo, and unticking it by click or Space removes them through MemoWithoutRow. Per-list
 * tick_handling flags turn both paths off while a scan refills the lists and after Run returns,
 * and OK is enabled only while the memo holds lines.
 */
#include "ui/wizard/scanning_criteria_wizard.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <functional>
#include <thread>

#include "protection/protection_filter.h"
#include "settings/settings.h"
#include "support/text.h"
#include "ui/wizard/host_selection_dialog.h"

namespace quorvane::ui {
namespace {

using authoring::ScanList;
using authoring::ScanRow;

// Caption, object name and column headers for one list; the array index equals the ScanList value,
// which AddRows and the constructor use to pick the view.
struct ListSpec {
  const char* tab;
  const char* name;
  QStringList columns;
};

// Built once on first use; its length fixes one entry per ScanList value.
const std::array<ListSpec, authoring::kScanListCount>& ListSpecs() {
  static const std::array<ListSpec, authoring::kScanListCount> specs = {{
      {"Installed Applications", "ListViewInstalledApplicationsResults",
       {"Host", "Application name", "Version", "Publisher", "Install location", "Uninstall string",
        "Location"}},
      {"Program Files", "ListViewProgramFilesSelection",
       {"Select folder names you want to be added to the search criteria"}},
      {"Registry Keys", "ListViewRegistrySelection",
       {"Select registry key names you want to be added to the search criteria"}},
      {"Services", "ListViewServicesSelection",
       {"Select service names you want to be added to the search criteria", "Image path"}},
      {"Drivers", "ListViewDriversSelection",
       {"Driver description", "Provider name", "Driver version", "Driver date", "Inf path",
        "Registry key"}},
      {"Shell Extensions", "ListViewShellExtensionsSelection", {"Extension", "Description"}},
  }};
  return specs;
}

// Sorts by the clicked column ignoring case, as the machine queue does.
class RowItem : public QTreeWidgetItem {
 public:
  explicit RowItem(const QStringList& texts) : QTreeWidgetItem(texts) {}
  // Falls back to column 0 for an item not yet in a tree, and ignores case, so "adobe" sorts
  // before "Zip" although 'Z' precedes 'a' in a plain comparison.
  bool operator<(const QTreeWidgetItem& other) const override {
    int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
  }
};

}  // namespace

// Hands each scan report to the window's thread.
class PostingSink : public authoring::IWizardScanSink {
 public:
  using Job = std::function<void(ScanningCriteriaWizard*)>;
  // post_ is called on the scan thread; each report is wrapped in a Job that later runs on the
  // dialog's thread with the wizard as its argument.
  explicit PostingSink(std::function<void(Job)> post) : post_(std::move(post)) {}
  void Status(const std::string& text) override {
    // The text is captured by value, so the queued job still holds it after Status returns.
    post_([text](ScanningCriteriaWizard* w) { w->ShowStatus(QString::fromStdString(text)); });
  }
  void Rows(std::vector<ScanRow> rows) override {
    // The rows are moved into the job, so a batch is not copied again on its way to AddRows.
    post_([rows = std::move(rows)](ScanningCriteriaWizard* w) { w->AddRows(rows); });
  }

 private:
  std::function<void(Job)> post_;
};

namespace {

// The memo split by SplitLines; used both for the OK state and as the existing lines that
// LinesForTickedRow and MemoWithoutRow work against.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
  return SplitLines(memo->toPlainText().toStdString());
}

// Rebuilds a ScanRow from the item's column texts, one cell per item column, in the same shape
// AddRows turned into the item, so the authoring functions see the row as it was scanned.
ScanRow RowOf(ScanList list, const QTreeWidgetItem* item) {
  ScanRow row{list, {}};
  for (int c = 0; c < item->columnCount(); ++c) row.cells.push_back(item->text(c).toStdString());
  return row;
}

}  // namespace

struct ScanningCriteriaWizard::Impl {
  explicit Impl(platform::IPlatform& p) : platform(p) {}

  platform::IPlatform& platform;
  authoring::WizardScanLists lists;
  // Set by SetScanLists; while false, StartScan reloads the lists from the protection filter on
  // every scan.
  bool lists_given = false;

  QPushButton* scan_button = nullptr;
  QTabWidget* tabs = nullptr;
  std::array<QTreeWidget*, authoring::kScanListCount> views{};
  // Per list: whether ticks and unticks change the memo; while false, a tick only records the new
  // state in UserRole.
  std::array<bool, authoring::kScanListCount> tick_handling{};
  bool in_key_toggle = false;  // a key press handed on to a list
  QPlainTextEdit* memo = nullptr;
  QLabel* hint = nullptr;
  QStatusBar* status = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  HostSelectionDialog* hosts_dialog = nullptr;

  // Hosts handed to Run, used to prefill the host dialog.
  std::vector<std::string> prefill;
  bool skip_common = true;  // the skip switch of the last scan
  bool scanning = false;
  bool accepted = false;
  // Joined before a new scan starts and in the destructor; StopScan only requests a stop.
  std::jthread worker;
  // Raised when a scan starts and when one is stopped; a queued job runs only if it still carries
  // the current number.
  int scan_generation = 0;
};

ScanningCriteriaWizard::ScanningCriteriaWizard(platform::IPlatform& platform, QWidget* parent)
    : QDialog(parent), d_(std::make_unique<Impl>(platform)) {
  setObjectName("TMachineCreateScanningCriteria");
  setWindowTitle("Creating Scanning Criteria - [Wizard]");
  setModal(true);

  auto* header = new QLabel(
      "<b>Creating your best scanning criteria from a various of scanning methods</b><br>"
      "Scan local/remote computer(s) for a various of informations to help building your best "
      "scanning criteria.");
  header->setWordWrap(true);
  d_->scan_button = new QPushButton("Scan Local/Remote Host(s)");
  d_->scan_button->setObjectName("btnScanHosts");

  d_->tabs = new QTabWidget;
  d_->tabs->setObjectName("PageControl");
  d_->tabs->setTabPosition(QTabWidget::South);
  const auto& specs = ListSpecs();
  for (int i = 0; i < authoring::kScanListCount; ++i) {
    auto* view = new QTreeWidget;
    view->setObjectName(specs[i].name);
    view->setHeaderLabels(specs[i].columns);
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSortingEnabled(true);
    view->sortByColumn(-1, Qt::AscendingOrder);  // rows in scan order until a click
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    d_->views[i] = view;
    for (int c = 0; c < view->columnCount(); ++c) view->resizeColumnToContents(c);  // whole captions
    d_->tabs->addTab(view, specs[i].tab);
    const auto list = static_cast<ScanList>(i);

    // The row's last known check state sits in UserRole, so that only a
    // change to checked appends lines (itemChanged also fires for other data).
    connect(view, &QTreeWidget::itemChanged, this, [this, i, list](QTreeWidgetItem* item, int) {
      // New rows have no UserRole value yet, which reads as false and matches their unchecked
      // state, so the first tick counts as a change.
      const bool was = item->data(0, Qt::UserRole).toBool();
      const bool now = item->checkState(0) == Qt::Checked;
      if (was == now) return;
      item->setData(0, Qt::UserRole, now);
      // An untick does nothing more here; its lines leave the memo through RowUnticked, from a
      // click or a key.
      if (!now || !d_->tick_handling[i]) return;
      for (const std::string& line :
           authoring::LinesForTickedRow(RowOf(list, item), MemoLines(d_->memo), d_->skip_common))
        d_->memo->appendPlainText(QString::fromStdString(line));
      d_->views[i]->clearSelection();
    });
    // RowUnticked acts only when the row now reads unchecked, so a click that ticks the row is
    // left to itemChanged.
    connect(view, &QTreeWidget::itemClicked, this, [this, i](QTreeWidgetItem* item, int) { RowUnticked(i, item); });
    // Space toggles a row as a click does, and unticking by key removes the
    // same lines.
    view->installEventFilter(this);

    auto* check_all = new QAction("Check All Items", view);
    check_all->setShortcut(QKeySequence("Ctrl+A"));
    check_all->setShortcutContext(Qt::WidgetShortcut);
    auto* uncheck_all = new QAction("UnCheck All Items", view);
    uncheck_all->setShortcut(QKeySequence("Ctrl+D"));
    uncheck_all->setShortcutContext(Qt::WidgetShortcut);
    view->addAction(check_all);
    view->addAction(uncheck_all);
    // Each row's change goes through itemChanged, so checking all appends the lines of every row
    // that was unticked.
    connect(check_all, &QAction::triggered, this, [view] {
      for (int r = 0; r < view->topLevelItemCount(); ++r)
        view->topLevelItem(r)->setCheckState(0, Qt::Checked);
    });
    // setCheckState raises no itemClicked, so the rows' lines stay in the memo unless the answer
    // is Yes, which clears the whole memo.
    connect(uncheck_all, &QAction::triggered, this, [this, view] {
      if (view->topLevelItemCount() == 0) return;
      auto answer = QMessageBox::question(this, windowTitle(),
                                          "Do you also want to clear your current search criteria?\n",
                                          QMessageBox::Yes | QMessageBox::No);
      setEnabled(false);
      for (int r = 0; r < view->topLevelItemCount(); ++r)
        view->topLevelItem(r)->setCheckState(0, Qt::Unchecked);
      setEnabled(true);
      if (answer == QMessageBox::Yes) d_->memo->clear();
    });
    connect(view, &QWidget::customContextMenuRequested, this,
            [view, check_all, uncheck_all](const QPoint& pos) {
              // Both entries are disabled on an empty list; the actions belong to the view, so
              // they outlive the menu on the stack.
              bool rows = view->topLevelItemCount() > 0;
              check_all->setEnabled(rows);
              uncheck_all->setEnabled(rows);
              QMenu menu(view);
              menu.addAction(check_all);
              menu.addAction(uncheck_all);
              menu.exec(view->viewport()->mapToGlobal(pos));
            });
  }

  auto* memo_panel = new QWidget;
  auto* ml = new QVBoxLayout(memo_panel);
  ml->setContentsMargins(0, 0, 0, 0);
  ml->addWidget(new QLabel("Your scanning criteria:"));
  d_->memo = new QPlainTextEdit;
  d_->memo->setObjectName("memSearchCriteria");
  ml->addWidget(d_->memo);

  auto* splitter = new QSplitter;
  splitter->addWidget(d_->tabs);
  splitter->addWidget(memo_panel);
  // The lists get three parts of any extra width to the memo's one.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  splitter->setChildrenCollapsible(false);

  d_->hint = new QLabel("Click on each available 'checkbox' to add data to your search criteria.");
  d_->hint->setObjectName("lblHint");
  d_->ok = new QPushButton("&OK");
  d_->ok->setObjectName("btnOK");
  d_->cancel = new QPushButton("&Cancel");
  d_->cancel->setObjectName("btnCancel");
  d_->status = new QStatusBar;
  d_->status->setSizeGripEnabled(false);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(d_->hint);
  bottom->addStretch(1);  // buttons stay right while the hint is hidden
  bottom->addWidget(d_->ok);
  bottom->addWidget(d_->cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  auto* top = new QHBoxLayout;
  top->addWidget(d_->scan_button);
  top->addStretch();
  layout->addLayout(top);
  layout->addWidget(splitter, 1);
  layout->addLayout(bottom);
  layout->addWidget(d_->status);
  resize(1100, 620);

  // Created once and reused by every StartScan.
  d_->hosts_dialog = new HostSelectionDialog(this);

  // Recomputes OK and the status message on every edit; Run emits the signal itself to set the
  // initial state.
  connect(d_->memo, &QPlainTextEdit::textChanged, this, [this] {
    bool lines = !MemoLines(d_->memo).empty();
    d_->ok->setEnabled(lines);
    d_->status->showMessage(lines ? "One or more scanning criteria is available"
                                  : "No scanning criteria has been added - add one or more to continue");
  });
  // Only OK sets accepted, so Run returns nullopt for every other way of closing.
  connect(d_->ok, &QPushButton::clicked, this, [this] {
    d_->accepted = true;
    accept();
  });
  connect(d_->cancel, &QPushButton::clicked, this, &ScanningCriteriaWizard::reject);
  connect(d_->scan_button, &QPushButton::clicked, this, [this] { StartScan(); });
}

// Stops and joins any scan thread, so none is still running once the dialog and its members are
// destroyed.
ScanningCriteriaWizard::~ScanningCriteriaWizard() {
  if (d_->worker.joinable()) {
    d_->worker.request_stop();
    d_->worker.join();
  }
}

void ScanningCriteriaWizard::SetScanLists(authoring::WizardScanLists lists) {
  d_->lists = std::move(lists);
  d_->lists_given = true;
}

std::vector<std::string> ScanningCriteriaWizard::CriteriaLines() const {
  return MemoLines(d_->memo);
}

// Clears the accepted flag, shows the first tab and turns tick handling on for as long as exec
// blocks; the lists and the memo are kept from the last showing.
std::optional<std::vector<std::string>> ScanningCriteriaWizard::Run(
    const std::vector<std::string>& hosts) {
  d_->prefill = hosts;
  d_->accepted = false;
  d_->tabs->setCurrentIndex(0);
  d_->status->clearMessage();
  for (int i = 0; i < authoring::kScanListCount; ++i) d_->tick_handling[i] = true;
  RefreshLists();
  emit d_->memo->textChanged();  // OK state and its status
  exec();
  // From here on, check changes made outside Run no longer reach the memo.
  for (int i = 0; i < authoring::kScanListCount; ++i) d_->tick_handling[i] = false;
  if (!d_->accepted) return std::nullopt;
  return CriteriaLines();
}

// Empty lists are painted in the button colour and filled ones in white; the hint shows only when
// some list has rows.
void ScanningCriteriaWizard::RefreshLists() {
  bool any = false;
  for (QTreeWidget* view : d_->views) {
    bool rows = view->topLevelItemCount() > 0;
    any = any || rows;
    QPalette pal = view->palette();
    pal.setColor(QPalette::Base, rows ? QColor(Qt::white) : palette().color(QPalette::Button));
    view->setPalette(pal);
  }
  d_->hint->setVisible(any);
}

void ScanningCriteriaWizard::StartScan() {
  // A second click while a scan runs is ignored.
  if (d_->scanning) return;
  QStringList prefill;
  for (const std::string& h : d_->prefill) prefill << QString::fromStdString(h);
  // With no hosts from Run, the local computer's name is offered.
  if (prefill.isEmpty()) prefill << QString::fromStdString(d_->platform.Local().ComputerName());
  d_->hosts_dialog->Prepare(prefill.join('\n'));
  d_->hosts_dialog->exec();
  // Cancelling the host dialog turns tick handling back on and leaves the lists and the memo as
  // they were.
  if (!d_->hosts_dialog->ScanRequested()) {
    for (int i = 0; i < authoring::kScanListCount; ++i) d_->tick_handling[i] = true;
    return;
  }

  const ISettingsReader& settings = TSettings::Instance();
  authoring::WizardScanOptions options;
  d_->hosts_dialog->ApplyTo(options);
  options.always_ping = settings.Flag(SettingKey::kAlwaysPing);
  // The setting is multiplied by 1000 into milliseconds, e.g. 5 gives 5000.
  options.ping_timeout_ms = static_cast<uint32_t>(settings.Integer(SettingKey::kPingResponse)) * 1000u;
  options.exclude_windows_services = settings.Flag(SettingKey::kExcludeWindowsServices);
  options.exclude_windows_drivers = settings.Flag(SettingKey::kExcludeWindowsDrivers);
  if (!d_->lists_given) {
    const TProtectionFilter& filter = ProtectionFilter();
    d_->lists.windows_service_names = filter.ServiceNames();
    d_->lists.skipped_vendor_keys = filter.SkippedVendorKeys().Lines();
    d_->lists.is_known_shell_extension = [&filter](std::string_view name) {
      return filter.IsKnownShellExtensionName(name);
    };
  }
  // Kept so that ticks after this scan use the same skip switch the scan ran with.
  d_->skip_common = options.skip_common_products;

  // Controls off, lists and memo cleared; ticks do not reach the memo while
  // the lists are refilled.
  for (int i = 0; i < authoring::kScanListCount; ++i) d_->tick_handling[i] = false;
  SetScanning(true);
  for (QTreeWidget* view : d_->views) view->clear();
  d_->memo->clear();

  if (d_->worker.joinable()) {  // a stopped scan still finishing its call
    d_->worker.request_stop();
    d_->worker.join();
  }
  // The number this scan's posts must match when they run.
  const int generation = ++d_->scan_generation;

  // Results are posted to this window's thread; the worker never waits on
  // it. The window outlives the worker (its destructor joins it), and what a
  // stopped scan still posts is dropped by the generation check.
  using Job = std::function<void(ScanningCriteriaWizard*)>;
  // Queues a job on the dialog's thread; by the time it runs, StopScan or a newer scan may have
  // raised the generation, and then the job is skipped.
  auto post = [this, generation](Job job) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, job = std::move(job)] {
          if (d_->scan_generation == generation) job(this);
        },
        Qt::QueuedConnection);
  };
  // Hosts, options and lists are copied into the thread, so later changes in the dialog do not
  // reach a running scan; platform is held by reference.
  d_->worker = std::jthread([post, hosts = d_->hosts_dialog->Hosts(), options, lists = d_->lists,
                             &platform = d_->platform](std::stop_token stop) {
    PostingSink sink(post);
    authoring::RunWizardScan(platform, stop, hosts, options, lists, sink);
    // Posted after RunWizardScan returns and dropped after StopScan, so FinishScan and
    // ScanFinished come only from a scan that ran to its end.
    post([](ScanningCriteriaWizard* w) { w->FinishScan(); });
  });
}

// row.list picks the view; each row arrives unchecked and user-checkable, and applications get the
// computer icon, other lists the file icon.
void ScanningCriteriaWizard::AddRows(const std::vector<ScanRow>& rows) {
  const QIcon app_icon = style()->standardIcon(QStyle::SP_ComputerIcon);
  const QIcon item_icon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const ScanRow& row : rows) {
    const int i = static_cast<int>(row.list);
    QStringList texts;
    for (const std::string& cell : row.cells) texts << QString::fromStdString(cell);
    auto* item = new RowItem(texts);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setIcon(0, row.list == ScanList::kApplications ? app_icon : item_icon);
    d_->views[i]->addTopLevelItem(item);
  }
}

void ScanningCriteriaWizard::ShowStatus(const QString& text) { d_->status->showMessage(text); }

// Hides the tabs whose list stayed empty, turns tick handling back on and sizes the columns to the
// new contents.
void ScanningCriteriaWizard::FinishScan() {
  for (int i = 0; i < authoring::kScanListCount; ++i)
    d_->tabs->setTabVisible(i, d_->views[i]->topLevelItemCount() > 0);
  SetScanning(false);
  d_->status->clearMessage();
  for (int i = 0; i < authoring::kScanListCount; ++i) {
    d_->tick_handling[i] = true;
    for (int c = 0; c < d_->views[i]->columnCount(); ++c) d_->views[i]->resizeColumnToContents(c);
  }
  RefreshLists();
  emit ScanFinished();
}

void ScanningCriteriaWizard::SetScanning(bool on) {
  d_->scanning = on;
  d_->scan_button->setEnabled(!on);
  d_->tabs->setEnabled(!on);
  d_->memo->setEnabled(!on);
  // OK also needs at least one memo line, the same rule the memo's textChanged applies.
  d_->ok->setEnabled(!on && !MemoLines(d_->memo).empty());
  // Cancel stays: it stops the scan.
}

bool ScanningCriteriaWizard::Scanning() const { return d_->scanning; }

// Does nothing when no scan runs; it only requests a stop, and StartScan or the destructor joins
// the thread later. Rows found so far stay, and ScanFinished is not emitted.
void ScanningCriteriaWizard::StopScan() {
  if (!d_->scanning) return;
  d_->worker.request_stop();
  ++d_->scan_generation;  // what the stopped scan still posts is dropped
  SetScanning(false);
  for (int i = 0; i < authoring::kScanListCount; ++i)
    d_->tabs->setTabVisible(i, d_->views[i]->topLevelItemCount() > 0);
  d_->status->clearMessage();
  RefreshLists();
}

void ScanningCriteriaWizard::RowUnticked(int i, QTreeWidgetItem* item) {
  // Only a handled list and a row that now reads unchecked; a tick reaching here is left alone.
  if (!d_->tick_handling[i] || item->checkState(0) != Qt::Unchecked) return;
  std::vector<std::string> before = MemoLines(d_->memo);
  std::vector<std::string> after = authoring::MemoWithoutRow(RowOf(static_cast<ScanList>(i), item), before);
  // The memo is rewritten only when the row's lines were there, so an untick with nothing to
  // remove raises no textChanged.
  if (after != before) d_->memo->setPlainText(QString::fromStdString(JoinLines(after, "\n")));
  // Keeps the row current for keyboard use while dropping the selection.
  d_->views[i]->setCurrentItem(item);
  d_->views[i]->clearSelection();
}

bool ScanningCriteriaWizard::eventFilter(QObject* watched, QEvent* event) {
  // in_key_toggle lets the key resent to the view below pass straight through instead of being
  // handled again.
  if (event->type() != QEvent::KeyPress || d_->in_key_toggle) return QDialog::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Space && key != Qt::Key_Select) return QDialog::eventFilter(watched, event);
  for (int i = 0; i < authoring::kScanListCount; ++i) {
    QTreeWidget* view = d_->views[i];
    if (watched != view) continue;
    QTreeWidgetItem* item = view->currentItem();
    // The state before the key, used to tell whether the key can have unticked the row.
    const Qt::CheckState before = item ? item->checkState(0) : Qt::Unchecked;
    // Let the list toggle the row first, then handle the result as a click.
    d_->in_key_toggle = true;
    QCoreApplication::sendEvent(view, event);
    d_->in_key_toggle = false;
    // Only a row that was checked or partly checked before the key can now be unchecked.
    if (item && before != Qt::Unchecked) RowUnticked(i, item);
    // The key has already reached the view, so the original event is consumed.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Cancel and Escape both end here; the scan is stopped before the dialog closes.
void ScanningCriteriaWizard::reject() {
  StopScan();
  QDialog::reject();
}

// Closing the window stops a running scan as Cancel does.
void ScanningCriteriaWizard::closeEvent(QCloseEvent* event) {
  StopScan();
  QDialog::closeEvent(event);
}

}  // namespace quorvane::ui
