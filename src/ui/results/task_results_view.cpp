/*
 * Shows one run's results: a per-host progress list, a grouped detailed results tree, a
 * protected-items log, a summary chart and a three-panel status bar. PrepareRun resets everything
 * and marks the run as running. OnRunEvent then feeds each event into the models, counters and
 * panels, and EndRun sets the final summary and leaves the running state. Two context menus share
 * one entry layout indexed by MenuEntry, and UpdateMenu reruns before every show and shortcut so
 * an entry acts only when it would be enabled. Each load, save, export and clear has a dialog
 * wrapper around a path-based method that reports through statusText.
 */
#include "ui/results/task_results_view.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "support/file_util.h"
#include "ui/confirm/status_images.h"
#include "ui/results/detailed_results_model.h"
#include "ui/results/detailed_results_store.h"
#include "ui/results/progress_list_model.h"
#include "ui/results/results_export.h"
#include "ui/results/run_summary_chart.h"

namespace quorvane::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::filesystem::path PathOf(const QString& p) { return PathFromUtf8(p.toStdString()); }

// These values index the menu's actions by position, so their order must match the entries table
// in BuildMenu.
enum MenuEntry { kCreate = 0, kUninstall, kLoad, kSave, kExport, kClear, kTerminate };

// Caption i sits beside live_values_[i], and SetLiveValue picks the label by the counter's numeric
// value. This order and LiveCounter's numbering must therefore agree.
constexpr const char* kLiveCaptions[] = {"Files scanned:", "Registry scanned:", "Files found:",
                                         "Registry found:"};
// WithExportExtension recognises the chosen filter by its "*.html" or "*.xlsx" pattern, so those
// patterns must stay in these filter texts.
constexpr const char* kExportFilter = "CSV File (*.csv);;HTML File (*.html);;Excel Workbook (*.xlsx)";

bool AskYesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QStringLiteral("Confirm"), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// The chosen export file with the extension of the chosen filter when it
// has none.
QString WithExportExtension(QString path, const QString& filter) {
  // A path that already has any suffix is kept as it is. For example, "report" with the HTML
  // filter becomes "report.html", while "report.txt" stays unchanged and is later refused by
  // ExportFormatOfPath.
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  if (filter.contains(QLatin1String("*.html"))) return path + QStringLiteral(".html");
  if (filter.contains(QLatin1String("*.xlsx"))) return path + QStringLiteral(".xlsx");
  return path + QStringLiteral(".csv");
}

}  // namespace

// The models are created before BuildUi because BuildUi attaches them to the views and connects to
// their signals.
TaskResultsView::TaskResultsView(QWidget* parent)
    : QWidget(parent), store_(std::make_unique<DetailedResultsStore>()) {
  setObjectName(QStringLiteral("TaskResultsView"));
  progress_model_ = new ProgressListModel(this);
  detailed_model_ = new DetailedResultsModel(this);
  BuildUi();
}

TaskResultsView::~TaskResultsView() = default;

ProgressListModel& TaskResultsView::progress_model() { return *progress_model_; }
DetailedResultsModel& TaskResultsView::detailed_model() { return *detailed_model_; }
DetailedResultsStore& TaskResultsView::detailed_store() { return *store_; }

void TaskResultsView::BuildUi() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);

  // The terminate panel stays hidden until PrepareRun shows it, and EndRun hides it again.
  terminate_panel_ = new QWidget(this);
  auto* tl = new QHBoxLayout(terminate_panel_);
  tl->setContentsMargins(0, 0, 0, 0);
  terminate_button_ = new QPushButton(QStringLiteral("Terminate Active Thread"), terminate_panel_);
  terminate_button_->setObjectName(QStringLiteral("btnTerminateActiveThread"));
  tl->addWidget(terminate_button_);
  tl->addStretch(1);
  connect(terminate_button_, &QPushButton::clicked, this, &TaskResultsView::OnTerminateClicked);
  terminate_panel_->hide();
  layout->addWidget(terminate_panel_);

  auto* middle = new QHBoxLayout();
  pages_ = new QTabWidget(this);
  middle->addWidget(pages_, 1);
  summary_ = new RunSummaryChart(this);
  // Narrow enough to leave the lists their descriptions at the main
  // window's default size.
  summary_->setFixedWidth(230);
  middle->addWidget(summary_);
  layout->addLayout(middle, 1);

  // Basic results.
  basic_page_ = new QWidget(this);
  auto* bl = new QVBoxLayout(basic_page_);
  progress_list_ = new QTreeView(basic_page_);
  progress_list_->setObjectName(QStringLiteral("ListViewStatus"));
  progress_list_->setModel(progress_model_);
  progress_list_->setRootIsDecorated(false);
  progress_list_->setUniformRowHeights(true);
  progress_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  progress_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  progress_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Only the status column gets the bar delegate, since that is where progress cells are.
  progress_list_->setItemDelegateForColumn(ProgressListModel::kStatus, new ProgressBarDelegate(this));
  progress_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  progress_list_->header()->setSectionsClickable(true);
  progress_list_->header()->setSortIndicatorShown(true);
  // With section -1, no column shows as sorted, and rows stay in arrival order until the first
  // header click.
  progress_list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  // Room for a domain, a host name and the bar; the description takes what
  // the window has left, so its text is not cut at the window's default size.
  const int widths[] = {80, 110, 100, 300};
  for (int c = 0; c < 4; ++c) progress_list_->header()->resizeSection(c, widths[c]);
  progress_list_->header()->setSectionResizeMode(ProgressListModel::kDescription, QHeaderView::Stretch);
  // Sorting is driven only by this click handler, which keeps its own column and order and calls
  // the model's sort.
  connect(progress_list_->header(), &QHeaderView::sectionClicked, this,
          &TaskResultsView::OnProgressHeaderClicked);
  connect(progress_list_, &QTreeView::doubleClicked, this, &TaskResultsView::ShowHostDetails);
  connect(progress_list_, &QTreeView::activated, this, [this](const QModelIndex& i) {
    // A double click may also activate the row: one window is enough.
    if (!host_details_ || !host_details_->isVisible()) ShowHostDetails(i);
  });
  bl->addWidget(progress_list_, 1);

  live_panel_ = new QWidget(basic_page_);
  auto* ll = new QHBoxLayout(live_panel_);
  ll->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 4; ++i) {
    ll->addWidget(new QLabel(QString::fromLatin1(kLiveCaptions[i]), live_panel_));
    // The "....." placeholder stays until PrepareRun writes either 0 or the disabled notice into
    // each label.
    live_values_[i] = new QLabel(QStringLiteral("....."), live_panel_);
    live_values_[i]->setMinimumWidth(60);
    QFont f = live_values_[i]->font();
    f.setBold(true);
    live_values_[i]->setFont(f);
    ll->addWidget(live_values_[i]);
    ll->addSpacing(12);
  }
  ll->addStretch(1);
  // The review button stays hidden until EndRun finds that a search-criteria run found files or
  // registry entries.
  review_button_ = new QPushButton(QStringLiteral("&Search Criteria Results"), live_panel_);
  review_button_->setObjectName(QStringLiteral("btnSearchCriteriaResults"));
  review_button_->hide();
  connect(review_button_, &QPushButton::clicked, this, &TaskResultsView::reviewResultsRequested);
  ll->addWidget(review_button_);
  live_panel_->hide();
  bl->addWidget(live_panel_);
  pages_->addTab(basic_page_, QStringLiteral("Basic Results"));

  // Detailed results.
  detailed_page_ = new QWidget(this);
  auto* dl = new QVBoxLayout(detailed_page_);
  detailed_grid_ = new QTreeView(detailed_page_);
  detailed_grid_->setObjectName(QStringLiteral("GridDetailedResults"));
  detailed_grid_->setModel(detailed_model_);
  detailed_grid_->setUniformRowHeights(true);
  detailed_grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  detailed_grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  detailed_grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  detailed_grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  detailed_grid_->setAllColumnsShowFocus(true);
  const int dwidths[] = {64, 80, 300, 120, 100};
  for (int c = 0; c < DetailedResultsModel::kColumnCount; ++c)
    detailed_grid_->header()->resizeSection(c, dwidths[c]);
  // The description is the long text of a row: it gets the room the others
  // leave (their full texts are in the tooltips).
  detailed_grid_->header()->setStretchLastSection(false);
  detailed_grid_->header()->setSectionResizeMode(DetailedResultsModel::kDescription, QHeaderView::Stretch);
  // Group rows read across the whole width.
  connect(detailed_model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& parent, int first, int last) {
            for (int r = first; r <= last; ++r) {
              const QModelIndex i = detailed_model_->index(r, 0, parent);
              // The condition spans rows that have children, and rows whose parent is the root or
              // a top-level row. An invalid parent gives an invalid grandparent, so group rows on
              // the first two levels span the full width.
              if (detailed_model_->rowCount(i) > 0 || !parent.parent().isValid())
                detailed_grid_->setFirstColumnSpanned(r, parent, true);
            }
          });
  // A reset sends no rowsInserted, so the spans for the top two levels are set again by walking
  // the new rows.
  connect(detailed_model_, &QAbstractItemModel::modelReset, this, [this] {
    for (int t = 0; t < detailed_model_->rowCount(); ++t) {
      detailed_grid_->setFirstColumnSpanned(t, {}, true);
      const QModelIndex ti = detailed_model_->index(t, 0);
      for (int m = 0; m < detailed_model_->rowCount(ti); ++m) detailed_grid_->setFirstColumnSpanned(m, ti, true);
    }
  });
  dl->addWidget(detailed_grid_, 1);
  pages_->addTab(detailed_page_, QStringLiteral("Detailed Results"));

  protected_page_ = new QWidget(this);
  auto* pl = new QVBoxLayout(protected_page_);
  protected_items_ = new QPlainTextEdit(protected_page_);
  protected_items_->setObjectName(QStringLiteral("memProtectedUninstallItems"));
  protected_items_->setLineWrapMode(QPlainTextEdit::NoWrap);
  protected_items_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  protected_items_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pl->addWidget(protected_items_);
  pages_->addTab(protected_page_, QStringLiteral("Protected Uninstall Items"));
  // Tab 2 is the protected items page. It stays hidden until AddProtectedLine writes its first
  // line.
  pages_->setTabVisible(2, false);

  run_status_ = new QStatusBar(this);
  run_status_->setSizeGripEnabled(false);
  // Panel 0 shows processed hosts, panel 1 failures and panel 2 the total time. Only the last one
  // stretches to fill the bar.
  const int pwidths[] = {210, 160, 50};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(run_status_);
    panels_[i]->setMinimumWidth(pwidths[i]);
    panels_[i]->setFrameShape(QFrame::Panel);
    panels_[i]->setFrameShadow(QFrame::Sunken);
    if (i < 2) panels_[i]->setAlignment(Qt::AlignCenter);
    run_status_->addWidget(panels_[i], i == 2 ? 1 : 0);
  }
  layout->addWidget(run_status_);

  // The menus are built after both views exist, because BuildMenu adds its actions to the view
  // that owns the menu.
  basic_menu_ = BuildMenu(false);
  detailed_menu_ = BuildMenu(true);
  connect(progress_list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateMenu(basic_menu_);
    basic_menu_->popup(progress_list_->viewport()->mapToGlobal(p));
  });
  connect(detailed_grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    UpdateMenu(detailed_menu_);
    detailed_menu_->popup(detailed_grid_->viewport()->mapToGlobal(p));
  });
  // Sets the initial entry states before any run, with nothing running and no rows.
  UpdateMenu(basic_menu_);
  UpdateMenu(detailed_menu_);
}

QMenu* TaskResultsView::BuildMenu(bool detailed) {
  QWidget* owner = detailed ? static_cast<QWidget*>(detailed_grid_) : progress_list_;
  auto* menu = new QMenu(this);
  struct Entry {
    const char* text;
    QKeySequence keys;
  };
  const Entry entries[] = {
      {"Create &Search Criteria", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)},
      {"&Uninstall Search Criteria Results", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U)},
      {"Load Results from File", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {"Save Results to File", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"Export Results", QKeySequence(Qt::CTRL | Qt::Key_E)},
      {"Clear All Items", QKeySequence(Qt::CTRL | Qt::Key_Delete)},
      {"ACTIVE THREADS RUNNING - CLICK TO TERMINATE", QKeySequence()},
  };
  // Each action goes both into the menu and onto the owning view. With WidgetShortcut, its key
  // works only while that view has focus, and the same action serves both the menu click and the
  // shortcut.
  for (const Entry& e : entries) {
    auto* a = new QAction(QString::fromLatin1(e.text), menu);
    a->setShortcut(e.keys);
    a->setShortcutContext(Qt::WidgetShortcut);
    menu->addAction(a);
    owner->addAction(a);
  }
  const QList<QAction*> a = menu->actions();
  // A shortcut acts only when its entry would be enabled in the menu.
  auto guarded = [this, menu](std::function<void()> fn) {
    return [this, menu, fn] {
      UpdateMenu(menu);
      fn();
    };
  };
  // Only visibility is checked here, because UpdateMenu always enables Create.
  connect(a[kCreate], &QAction::triggered, this, [this, menu] {
    UpdateMenu(menu);
    if (menu->actions()[kCreate]->isVisible()) emit createSearchCriteriaRequested();
  });
  connect(a[kUninstall], &QAction::triggered, this, [this, menu] {
    UpdateMenu(menu);
    QAction* u = menu->actions()[kUninstall];
    if (u->isVisible() && u->isEnabled()) emit uninstallRequested();
  });
  // For Load, visibility alone gates the action, because UpdateMenu always enables it.
  connect(a[kLoad], &QAction::triggered, this, guarded([this, menu, detailed] {
            if (!menu->actions()[kLoad]->isVisible()) return;
            detailed ? LoadDetailedResultsInteractive() : LoadBasicResultsInteractive();
          }));
  connect(a[kSave], &QAction::triggered, this, guarded([this, menu, detailed] {
            if (!menu->actions()[kSave]->isVisible() || !menu->actions()[kSave]->isEnabled()) return;
            detailed ? SaveDetailedResultsInteractive() : SaveBasicResultsInteractive();
          }));
  connect(a[kExport], &QAction::triggered, this, guarded([this, menu, detailed] {
            if (!menu->actions()[kExport]->isVisible() || !menu->actions()[kExport]->isEnabled()) return;
            detailed ? ExportDetailedResultsInteractive() : ExportBasicResultsInteractive();
          }));
  connect(a[kClear], &QAction::triggered, this, guarded([this, menu, detailed] {
            if (!menu->actions()[kClear]->isVisible() || !menu->actions()[kClear]->isEnabled()) return;
            detailed ? ClearDetailedResults() : ClearBasicResults();
          }));
  // Terminate skips the menu-state check. OnTerminateClicked does its own check on active hosts.
  connect(a[kTerminate], &QAction::triggered, this, &TaskResultsView::OnTerminateClicked);
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
  return menu;
}

// The detailed menu counts rows in the store and the basic menu counts rows in the progress model.
// An empty store therefore disables Save, Export and Clear on the detailed menu only.
void TaskResultsView::UpdateMenu(QMenu* menu) {
  const QList<QAction*> a = menu->actions();
  const bool detailed = menu == detailed_menu_;
  const bool rows = detailed ? store_->Count() > 0 : progress_model_->rowCount() > 0;
  // While a run is going, only the terminate entry is visible; otherwise every entry except
  // terminate is visible.
  for (int i = kCreate; i <= kClear; ++i) a[i]->setVisible(!running_);
  a[kTerminate]->setVisible(running_);
  a[kCreate]->setEnabled(true);
  // Without a callback, Uninstall is enabled. With one, the callback's answer decides each time
  // the menu is refreshed.
  a[kUninstall]->setEnabled(!has_projects_ || has_projects_());
  a[kLoad]->setEnabled(true);
  a[kSave]->setEnabled(rows);
  a[kExport]->setEnabled(rows);
  a[kClear]->setEnabled(rows);
}

void TaskResultsView::SetProjectsAvailable(std::function<bool()> has_projects) {
  has_projects_ = std::move(has_projects);
}

void TaskResultsView::ShowStatus(const QString& text) { emit statusText(text); }

// --- the run -------------------------------------------------------------------

void TaskResultsView::PrepareRun(TaskKind kind, const SettingsSnapshot& s) {
  // Clears every model, host table and counter from the previous run before marking this one as
  // running.
  kind_ = kind;
  progress_model_->Clear();
  store_->Clear();
  detailed_model_->Clear();
  hosts_.clear();
  active_hosts_ = 0;
  processed_ = failed_ = host_count_ = 0;
  for (QLabel* p : panels_) p->clear();
  summary_->SetCounts(0, 0, 0);
  review_button_->hide();
  // A counter turned off in the settings gets the disabled notice as its text. SetLiveValue later
  // checks that text, so the label doubles as the flag.
  if (kind == TaskKind::kCreateSearchCriteria) {
    const SettingKey follows[] = {SettingKey::kReportEachFileToLiveUpdateControl,
                                  SettingKey::kReportEachRegistryToLiveUpdateControl,
                                  SettingKey::kCountAndReportFileSystemCriteriaFound,
                                  SettingKey::kCountAndReportRegistrySystemCriteriaFound};
    for (int i = 0; i < 4; ++i)
      live_values_[i]->setText(s.Flag(follows[i]) ? QStringLiteral("0")
                                                  : QStringLiteral("<disabled in settings>"));
    live_panel_->show();
    pages_->setTabVisible(2, false);
  } else {
    live_panel_->hide();
    // The protected items log is cleared only when either protected-item setting is on. Otherwise
    // it keeps its earlier text.
    if (s.Flag(SettingKey::kReportProtectedUninstallItemsForFileSystem) ||
        s.Flag(SettingKey::kReportProtectedUninstallItemsForRegistrySystem))
      protected_items_->clear();
  }
  terminate_panel_->show();
  running_ = true;
  // Both menus are refreshed, so from here on they show only the terminate entry.
  pages_->setCurrentWidget(basic_page_);
  UpdateMenu(basic_menu_);
  UpdateMenu(detailed_menu_);
}

void TaskResultsView::SetLiveValue(LiveCounter counter, int32_t value) {
  // The counter's numeric value indexes the label array directly, so it must lie in 0..3.
  QLabel* label = live_values_[static_cast<size_t>(counter)];
  // A counter turned off in the settings keeps saying so.
  if (label->text() == QLatin1String("<disabled in settings>")) return;
  label->setText(QString::number(value));
}

void TaskResultsView::AddProtectedLine(const run_event::Protected& p) {
  const QString when = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  protected_items_->appendPlainText(when + QStringLiteral(": ") + Q(p.domain) + QStringLiteral("\\") +
                                    Q(p.machine) + QStringLiteral(" - (") + Q(p.kind) +
                                    QStringLiteral(") - ") + Q(p.item));
  // The protected items page becomes visible with its first line and stays visible until
  // PrepareRun starts a search-criteria run.
  pages_->setTabVisible(2, true);
}

// Each alternative of the event variant is handled at compile time. An event type with no branch
// of its own falls into the final else and is ignored.
void TaskResultsView::OnRunEvent(const RunEvent& e) {
  std::visit(
      [this](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, run_event::RunStarted>) {
          running_ = true;
        } else if constexpr (std::is_same_v<T, run_event::RunPanel>) {
          // A panel index outside 0..2 is ignored.
          if (ev.panel >= 0 && ev.panel < 3) panels_[static_cast<size_t>(ev.panel)]->setText(Q(ev.text));
        } else if constexpr (std::is_same_v<T, run_event::HostStarted>) {
          // The progress row is added even for a negative run row. The host table below is kept
          // only for rows from 0 up, growing to row+1 entries, with a fresh state for a reused
          // row.
          progress_model_->AddHost(ev.row, ev.domain, ev.machine, ev.text);
          if (ev.row >= 0) {
            if (hosts_.size() <= static_cast<size_t>(ev.row)) hosts_.resize(static_cast<size_t>(ev.row) + 1);
            hosts_[static_cast<size_t>(ev.row)] = HostState{};
          }
          ++active_hosts_;
        } else if constexpr (std::is_same_v<T, run_event::Step>) {
          progress_model_->SetStep(ev.row, ev.text, ev.image_index, ev.percent);
        } else if constexpr (std::is_same_v<T, run_event::StepText>) {
          progress_model_->SetStepText(ev.row, ev.text);
        } else if constexpr (std::is_same_v<T, run_event::ResultLine>) {
          // The line goes to the store first; the model receives what the store's Append returns.
          detailed_model_->Append(store_->Append(ev.row));
        } else if constexpr (std::is_same_v<T, run_event::Counter>) {
          SetLiveValue(ev.counter, ev.value);
        } else if constexpr (std::is_same_v<T, run_event::Counters>) {
          for (LiveCounter c : kLiveCounters) SetLiveValue(c, ev.values[c]);
        } else if constexpr (std::is_same_v<T, run_event::StatusText>) {
          ShowStatus(Q(ev.text));
        } else if constexpr (std::is_same_v<T, run_event::Protected>) {
          AddProtectedLine(ev);
        } else if constexpr (std::is_same_v<T, run_event::Processed>) {
          ++processed_;
          host_count_ = ev.host_count;
          // host_count_ comes from the latest event, and the panel shows the running processed
          // count against it.
          panels_[0]->setText(Q(ProcessingPanelText(processed_, host_count_)));
        } else if constexpr (std::is_same_v<T, run_event::Failed>) {
          ++failed_;
          panels_[1]->setText(Q(FailedPanelText(failed_)));
        } else if constexpr (std::is_same_v<T, run_event::HostEnded>) {
          // The count never goes below zero, even if more hosts end than started.
          if (active_hosts_ > 0) --active_hosts_;
          const int row = ev.worker.progress_row;
          if (row >= 0 && static_cast<size_t>(row) < hosts_.size()) {
            HostState& h = hosts_[static_cast<size_t>(row)];
            h.ended = true;
            // The row is found through PositionOfRun because sorting may have moved it from its
            // run row. A row no longer shown, at position -1, leaves failed and terminated unset.
            const int pos = progress_model_->PositionOfRun(row);
            if (pos >= 0) {
              const LvfRow& r = progress_model_->RowAt(pos);
              h.failed = r.image_index == kImageFailure;
              // cells[2] is the description cell. Its exact text marks a manual termination, and
              // RecountSummary lets that outrank failure.
              h.terminated = r.cells.size() > 2 && r.cells[2] == "Thread Terminated Manually";
            }
          }
          UpdateSummary();
        } else if constexpr (std::is_same_v<T, run_event::RunEnded>) {
          // EndRun follows with the run's result.
        } else {
          // Editor lines and helper threads belong to other windows.
        }
      },
      e);
}

// At most one recount is pending at a time. If 40 hosts end within 250 ms, the chart is recounted
// once.
void TaskResultsView::UpdateSummary() {
  // The chart is redrawn a few times a second at most: a large run ends
  // hosts faster than a chart can lay itself out.
  if (summary_pending_) return;
  summary_pending_ = true;
  QTimer::singleShot(250, this, [this] {
    summary_pending_ = false;
    // Once EndRun has cleared running_, a late timer does not overwrite the final counts EndRun
    // set.
    if (running_) RecountSummary();
  });
}

// Only hosts that have ended are counted. Termination wins over failure, and every other ended
// host counts as succeeded.
void TaskResultsView::RecountSummary() {
  int ok = 0, bad = 0, stopped = 0;
  for (const HostState& h : hosts_) {
    if (!h.ended) continue;
    if (h.terminated) ++stopped;
    else if (h.failed) ++bad;
    else ++ok;
  }
  summary_->SetCounts(ok, bad, stopped);
}

std::array<int, 3> TaskResultsView::SummaryCounts() const { return summary_->Counts(); }

void TaskResultsView::EndRun(const JobResult& r) {
  if (!r.total_time.empty()) panels_[2]->setText(Q(r.total_time));
  // The run's own outcome of each host is the final word for the summary.
  if (!r.hosts.empty()) {
    int ok = 0, bad = 0, stopped = 0;
    for (const JobHostOutcome& h : r.hosts) {
      if (h.terminated) ++stopped;
      else if (h.failed()) ++bad;
      else if (h.finished) ++ok;
    }
    summary_->SetCounts(ok, bad, stopped);
  }
  // Expands each top-level group so the run's detailed results are shown opened.
  for (int t = 0; t < detailed_model_->rowCount(); ++t) detailed_grid_->expand(detailed_model_->index(t, 0));
  terminate_panel_->hide();
  running_ = false;
  active_hosts_ = 0;
  // The review button appears only after a search-criteria run whose final counters found files or
  // registry entries.
  if (kind_ == TaskKind::kCreateSearchCriteria &&
      (r.counters[static_cast<size_t>(LiveCounter::kFilesFound)] > 0 ||
       r.counters[static_cast<size_t>(LiveCounter::kRegistryFound)] > 0)) {
    review_button_->setEnabled(true);
    review_button_->show();
  }
  UpdateMenu(basic_menu_);
  UpdateMenu(detailed_menu_);
}

void TaskResultsView::SetIdle(bool idle) {
  idle_ = idle;
  // While not idle, the detailed grid and the review button are disabled. SaveDetailedResults and
  // LoadDetailedResults restore the grid to this state, not to enabled.
  detailed_grid_->setEnabled(idle);
  review_button_->setEnabled(idle);
}

// An index outside 0..2 yields an empty string, not an error.
QString TaskResultsView::PanelText(int panel) const {
  return panel >= 0 && panel < 3 ? panels_[static_cast<size_t>(panel)]->text() : QString();
}
QString TaskResultsView::LiveValue(int counter) const {
  return counter >= 0 && counter < 4 ? live_values_[static_cast<size_t>(counter)]->text() : QString();
}
QString TaskResultsView::ProtectedItemsText() const { return protected_items_->toPlainText(); }
bool TaskResultsView::ProtectedItemsPageVisible() const { return pages_->isTabVisible(2); }

void TaskResultsView::OnTerminateClicked() {
  // The count is checked again after the question, because hosts can end while the question is
  // open.
  if (active_hosts_ == 0) return;
  if (!AskYesNo(this, QStringLiteral("Terminating active tasks can take a time and patience!\n"
                                     "Are you sure you want to continue?")))
    return;
  if (active_hosts_ == 0) {
    QMessageBox::warning(this, QStringLiteral("Warning"),
                         QStringLiteral("Currently there are no active threads running"));
    return;
  }
  emit terminateRequested();
}

// Clicking the column that is already sorted flips the order; any other column starts ascending.
// For example, Machine, Machine, Domain gives ascending, descending, then ascending by Domain.
void TaskResultsView::OnProgressHeaderClicked(int column) {
  if (column == sort_column_ && progress_list_->header()->isSortIndicatorShown() &&
      progress_list_->header()->sortIndicatorSection() == column) {
    sort_order_ = sort_order_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  } else {
    sort_column_ = column;
    sort_order_ = Qt::AscendingOrder;
  }
  progress_list_->header()->setSortIndicator(sort_column_, sort_order_);
  progress_model_->sort(sort_column_, sort_order_);
}

// One dialog is reused for every host. Each call clears its contents and rebuilds them for the
// clicked row.
void TaskResultsView::ShowHostDetails(const QModelIndex& index) {
  if (!index.isValid()) return;
  // The row is copied, so it stays valid while the dialog is built.
  const LvfRow row = progress_model_->RowAt(index.row());
  const std::string machine = row.cells.empty() ? std::string() : row.cells[0];
  if (!host_details_) {
    host_details_ = new QDialog(this);
    host_details_->setObjectName(QStringLiteral("HostDetails"));
    host_details_->resize(760, 360);
  }
  // The old layout is deleted before the direct child widgets, so the new QVBoxLayout can be
  // installed on an empty dialog.
  delete host_details_->layout();
  qDeleteAll(host_details_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  host_details_->setWindowTitle(QStringLiteral("Host Details - ") + Q(row.caption) + QStringLiteral("\\") + Q(machine));
  auto* layout = new QVBoxLayout(host_details_);
  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("Domain:"), new QLabel(Q(row.caption), host_details_));
  form->addRow(QStringLiteral("Machine:"), new QLabel(Q(machine), host_details_));
  // The percentage role is invalid for a cell that is not a progress cell, and then "-" is shown.
  const QVariant percent = progress_model_->index(index.row(), ProgressListModel::kStatus)
                               .data(ProgressListModel::kPercentRole);
  form->addRow(QStringLiteral("Progress:"),
               new QLabel(percent.isValid() ? QString::number(percent.toInt()) + QStringLiteral("%")
                                            : QStringLiteral("-"),
                          host_details_));
  auto* last = new QLabel(row.cells.size() > 2 ? Q(row.cells[2]) : QString(), host_details_);
  // Plain text keeps host-supplied text from being read as rich text markup.
  last->setTextFormat(Qt::PlainText);
  last->setWordWrap(true);
  form->addRow(QStringLiteral("Last step:"), last);
  layout->addLayout(form);
  auto* steps = new QTreeWidget(host_details_);
  steps->setObjectName(QStringLiteral("HostSteps"));
  steps->setRootIsDecorated(false);
  steps->setHeaderLabels({QStringLiteral("Status"), QStringLiteral("Description"), QStringLiteral("Name"),
                          QStringLiteral("Task")});
  steps->header()->resizeSection(0, 150);
  steps->header()->resizeSection(1, 320);
  // The detailed model's rows for this domain and machine become the dialog's step list, each with
  // its task image.
  for (const ResultRow& r : detailed_model_->RowsOf(row.caption, machine)) {
    auto* item = new QTreeWidgetItem(steps, {Q(r.status), Q(r.description), Q(r.name), Q(r.task)});
    item->setIcon(0, TaskImageIcon(r.image_index));
  }
  layout->addWidget(steps, 1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Close, host_details_);
  connect(box, &QDialogButtonBox::rejected, host_details_, &QDialog::reject);
  layout->addWidget(box);
  host_details_->show();
  host_details_->raise();
}

// --- files ------------------------------------------------------------------------

bool TaskResultsView::SaveBasicResults(const QString& path) {
  const Status st = progress_model_->SaveToFile(PathOf(path));
  ShowStatus(st.ok() ? QStringLiteral("Save to File Complete") : QStringLiteral("Failed to Save to File"));
  return st.ok();
}

bool TaskResultsView::LoadBasicResults(const QString& path) {
  const QFileInfo info(path);
  // A file that is missing, unreadable, or does not start with the three bytes LVF is treated as
  // foreign. A file shorter than three bytes also fails the compare.
  bool foreign = !info.exists();
  if (!foreign) {
    std::string head;
    auto bytes = ReadFileBytes(PathOf(path), nullptr, 64ull << 20);
    foreign = !bytes || bytes->compare(0, 3, "LVF") != 0;
  }
  if (foreign) {
    // A missing file or one of another kind: its name, and nothing read.
    progress_model_->Clear();
    QMessageBox::critical(this, QStringLiteral("Error"), info.fileName());
    ShowStatus(QStringLiteral("Failed to Load from File"));
    emit uninstallButtonUpdateRequested();
    return false;
  }
  const Status st = progress_model_->LoadFromFile(PathOf(path));
  ShowStatus(st.ok() ? QStringLiteral("Load Complete") : QStringLiteral("Failed to Load from File"));
  // The uninstall button is asked to update whether the load succeeded or not.
  emit uninstallButtonUpdateRequested();
  return st.ok();
}

bool TaskResultsView::SaveDetailedResults(const QString& path) {
  // The grid is disabled while the store writes the file, then set back to the idle state rather
  // than simply enabled.
  detailed_grid_->setEnabled(false);
  const Status st = store_->SaveToFile(PathOf(path));
  detailed_grid_->setEnabled(idle_);
  ShowStatus(st.ok() ? QStringLiteral("Save to File Complete") : QStringLiteral("Failed to Save to File"));
  return st.ok();
}

bool TaskResultsView::LoadDetailedResults(const QString& path) {
  detailed_grid_->setEnabled(false);
  const Status st = store_->LoadFromFile(PathOf(path));
  // The model is rebuilt from the store whatever the load's outcome, so the grid matches the
  // store's contents.
  detailed_model_->SetRows(store_->Rows());
  detailed_grid_->setEnabled(idle_);
  for (int t = 0; t < detailed_model_->rowCount(); ++t) detailed_grid_->expand(detailed_model_->index(t, 0));
  ShowStatus(st.ok() ? QStringLiteral("Load Complete") : QStringLiteral("Failed to Load from File"));
  emit uninstallButtonUpdateRequested();
  return st.ok();
}

bool TaskResultsView::ExportBasicResults(const QString& path) {
  ExportTable t;
  t.title = "EXPORT_TABLE";
  t.headers = {"Domain", "Machine", "Status", "Description"};
  t.numeric = {false, false, true, false};
  for (const LvfRow& r : progress_model_->Rows()) {
    std::vector<std::string> cells{r.caption};
    // Missing cells are padded with empty strings, so each exported row has four cells.
    for (size_t i = 0; i < 3; ++i) cells.push_back(i < r.cells.size() ? r.cells[i] : std::string());
    // The progress cell is exported as its percentage.
    if (auto p = ProgressCellPercent(Q(cells[2]))) cells[2] = std::to_string(*p);
    t.rows.push_back(std::move(cells));
  }
  auto format = ExportFormatOfPath(PathOf(path));
  // An unknown extension fails with a status and writes no file.
  const Status st = format ? ExportTableToFile(t, *format, PathOf(path))
                           : Status::Error("unknown export format");
  ShowStatus(st.ok() ? QStringLiteral("Export Complete") : QStringLiteral("Failed to Export Results"));
  return st.ok();
}

bool TaskResultsView::ExportDetailedResults(const QString& path) {
  ExportTable t;
  t.title = "EXPORT_TABLE";
  t.headers = {"Domain", "Machine", "Task", "Status", "Description", "Name", "Image Index"};
  // Only the image index column is numeric; it holds the row's image index as decimal text.
  t.numeric = {false, false, false, false, false, false, true};
  for (const ResultRow& r : store_->Rows())
    t.rows.push_back({r.domain, r.machine, r.task, r.status, r.description, r.name,
                      std::to_string(r.image_index)});
  auto format = ExportFormatOfPath(PathOf(path));
  const Status st = format ? ExportTableToFile(t, *format, PathOf(path))
                           : Status::Error("unknown export format");
  ShowStatus(st.ok() ? QStringLiteral("Export Complete") : QStringLiteral("Failed to Export Results"));
  return st.ok();
}

void TaskResultsView::SaveBasicResultsInteractive() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Results to File"), QString(),
                                                    QStringLiteral("Status Results (*.dat)"));
  if (path.isEmpty()) return;
  // A name without a suffix gets ".dat". A name with any other suffix is saved as typed.
  SaveBasicResults(QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".dat") : path);
}

void TaskResultsView::LoadBasicResultsInteractive() {
  // The overwrite question is asked only when the list already has rows.
  if (progress_model_->rowCount() > 0 &&
      !AskYesNo(this, QStringLiteral("Continue load and overwrite current data?")))
    return;
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Results from File"), QString(),
                                                    QStringLiteral("Status Results (*.dat)"));
  if (!path.isEmpty()) LoadBasicResults(path);
}

void TaskResultsView::ExportBasicResultsInteractive() {
  QString filter;
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Results"), QString(),
                                                    QString::fromLatin1(kExportFilter), &filter);
  if (!path.isEmpty()) ExportBasicResults(WithExportExtension(path, filter));
}

void TaskResultsView::ClearBasicResults() {
  if (!AskYesNo(this, QStringLiteral("Continue clearing all items?"))) return;
  // The whole view is disabled during the clear and enabled again afterwards.
  setEnabled(false);
  progress_model_->Clear();
  setEnabled(true);
  ShowStatus(QStringLiteral("Operation Completed Successfully"));
  emit uninstallButtonUpdateRequested();
}

void TaskResultsView::SaveDetailedResultsInteractive() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Results to File"), QString(),
                                                    QStringLiteral("Status Results Detailed (*.dat)"));
  if (path.isEmpty()) return;
  SaveDetailedResults(QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".dat") : path);
}

void TaskResultsView::LoadDetailedResultsInteractive() {
  // Confirmation is asked only when the store holds rows.
  if (store_->Count() > 0 && !AskYesNo(this, QStringLiteral("Continue load and overwrite current data?")))
    return;
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Results from File"), QString(),
                                                    QStringLiteral("Status Results Detailed (*.dat)"));
  if (!path.isEmpty()) LoadDetailedResults(path);
}

void TaskResultsView::ExportDetailedResultsInteractive() {
  QString filter;
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Results"), QString(),
                                                    QString::fromLatin1(kExportFilter), &filter);
  if (!path.isEmpty()) ExportDetailedResults(WithExportExtension(path, filter));
}

void TaskResultsView::ClearDetailedResults() {
  if (!AskYesNo(this, QStringLiteral("Are you sure you want to clear all results from database?"))) return;
  detailed_grid_->setEnabled(false);
  store_->Clear();
  detailed_model_->Clear();
  // The grid returns to the idle state, as in the save and load paths.
  detailed_grid_->setEnabled(idle_);
  emit uninstallButtonUpdateRequested();
}

}  // namespace quorvane::ui
