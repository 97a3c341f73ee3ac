/*
 * Builds the main window: a header, a first tab listing the stored projects, and a tab with the
 * task results view, plus the menus. Uninstall and search runs are started as jobs whose events
 * come back through a RunEventRelay to the status bar and the results view. EndRun restores the
 * window once the job ends, and after a search that found lines it opens the results editor and
 * saves through SaveFreshResults. The "Non Thread" commands run the same work on the window's own
 * thread, with an OwnFlowReport keeping it painted. job_ is kept after it ends so its result stays
 * readable, and it and working_ together block new runs and closing.
 */
#include "ui/main/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/remote_task.h"
#include "engine/task_kind.h"
#include "platform/platform.h"
#include "remote/connection.h"
#include "settings/settings_snapshot.h"
#include "settings/settings_store.h"
#include "storage/storage_check.h"
#include "storage/storage_texts.h"
#include "support/file_util.h"
#include "ui/main/program_identity.h"
#include "ui/confirm/select_action_dialog.h"
#include "ui/confirm/task_kind.h"
#include "ui/main/qt_owner_loop.h"
#include "ui/main/suggest_feature_dialog.h"
#include "ui/queue/execute_action_dialog.h"
#include "ui/results/task_results_view.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/skins.h"
#include "authoring/search_criteria.h"
#include "ui/editor/results_editor.h"
#include "ui/search/search_launcher.h"
#include "ui/wizard/scanning_criteria_wizard.h"
#ifdef QUORVANE_HAVE_UPDATE
#include "ui/update/live_update_windows.h"
#endif
#include "ui/storage/project_list.h"
#include "ui/storage/select_project_dialog.h"
#include "ui/storage/storage_dialog.h"
#include "ui/storage/ui_text.h"
#include "ui/storage/window_placement.h"

namespace quorvane::ui {

namespace {

constexpr char kHeaderTitle[] =
    "Uninstall software remotely from your network computers in silent mode and without end user "
    "interuption";
constexpr char kHeaderText[] =
    "Uninstall any software remotely based on a strong search criteria from selected software "
    "installed in program and features.";
constexpr char kCloseRefusedText[] =
    "Please wait for active threads to complete before closing the application\r";
constexpr char kUninstallCaption[] = "Uninstall Search Criteria Results";
constexpr char kSelectedPrefix[] = "Selected Search Criteria Name: ";

// The storage check's questions, answered by "Select Critical Search
// Storage" and message boxes.
class StorageCheckDialogs final : public IStorageCheckUi {
 public:
  StorageCheckDialogs(QWidget* parent, StorageDialog* dialog) : parent_(parent), dialog_(dialog) {}
  // Both the answer and the dialog's path are returned, so the check receives the path even when
  // the person declined.
  Answer SelectStorage(const std::string& setting_path) override {
    Answer a;
    a.yes = dialog_->Ask(Q(setting_path), true);
    a.path = U(dialog_->path());
    return a;
  }
  void ShowError(const std::string& text) override {
    QMessageBox::critical(parent_, Q(kProductName), MessageText(text));
  }
  void ShowInformation(const std::string& text) override {
    QMessageBox::information(parent_, Q(kProductName), MessageText(text));
  }

 private:
  QWidget* parent_;
  StorageDialog* dialog_;
};

}  // namespace

// Carries the run's events to the window on the user-interface thread: the
// job hands every report and view call to the stream, which turns it into
// one RunEvent.
class RunEventRelay final : public IRunEvents {
 public:
  // The stream is built on this relay itself, so each event it forms comes back through OnRunEvent
  // to the window's callback; the window resets job_ before relay_ in its destructor and before
  // making a new relay in each run.
  explicit RunEventRelay(std::function<void(const RunEvent&)> to_window)
      : to_window_(std::move(to_window)), stream_(*this) {}
  void OnRunEvent(const RunEvent& event) override { to_window_(event); }
  // The job's two sinks are the same stream.
  JobSinks sinks() { return {stream_, stream_}; }

 private:
  std::function<void(const RunEvent&)> to_window_;
  RunEventStream stream_;
};

MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QMainWindow(parent),
      services_(std::move(services)),
      loop_(std::make_unique<QtOwnerLoop>(this)),
      placement_(std::make_unique<WindowPlacementStore>(kMainFormWindow, services_.folders.config_dir)) {
  setObjectName("MainForm");
  setWindowTitle(Q(kProductName));
  // The minimum equals the starting size, so the window can grow but never get smaller than it was
  // at start.
  setMinimumSize(970, 675);
  resize(970, 675);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(6, 6, 6, 0);
  BuildHeader(central, layout);
  pages_ = new QTabWidget(central);
  pages_->setObjectName("Pages");
  layout->addWidget(pages_, 1);
  setCentralWidget(central);

  // The project page is added before the results tab, so it is tab 0, the index the currentChanged
  // handler tests.
  BuildProjectPage();
  results_ = new TaskResultsView(pages_);
  results_->setObjectName("TaskResults");
  pages_->addTab(results_, tr("Task Execution Results"));
  pages_->setCurrentIndex(0);
  // The page asked for the confirmation before it signals.
  connect(results_, &TaskResultsView::terminateRequested, this, [this] { StopRun(); });
  // A review asked for from the results view passes no lists, so the editor shows its last results
  // again.
  connect(results_, &TaskResultsView::reviewResultsRequested, this, [this] { ReviewSearchResults(nullptr); });
  connect(results_, &TaskResultsView::createSearchCriteriaRequested, this, [this] { CreateSearchCriteria(); });
  connect(results_, &TaskResultsView::uninstallRequested, this, [this] { UninstallWithSelection(); });
  connect(results_, &TaskResultsView::statusText, this, [this](const QString& text) { status_->setText(text); });
  connect(results_, &TaskResultsView::uninstallButtonUpdateRequested, this,
          [this] { UpdateUninstallButton(); });
  // The results view asks through this callback whether the storage holds any project, reading the
  // current storage path each time.
  results_->SetProjectsAvailable([this] { return StorageHasProjects(StoragePath()); });
  // Returning to the projects tab re-reads whether the storage holds projects;
  // UpdateUninstallButton itself does nothing while a run is in progress.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == 0) UpdateUninstallButton();
  });

  status_ = new QLabel(this);
  status_->setObjectName("StatusText");
  statusBar()->addWidget(status_, 1);
  // The label is always created so labNotice() can read it, but it joins the status bar and is
  // shown only when the notice has text.
  lab_label_ = new QLabel(services_.lab_notice, this);
  lab_label_->setObjectName("LabNotice");
  if (!services_.lab_notice.isEmpty()) statusBar()->addPermanentWidget(lab_label_);
  lab_label_->setVisible(!services_.lab_notice.isEmpty());

  BuildMenus();

  select_dialog_ = new SelectProjectDialog(services_.folders.config_dir, this);
  storage_dialog_ = new StorageDialog(this);
  // The field starts with the default folder of this platform.
  storage_dialog_->setPath(Q(services_.settings->DefaultText(SettingKey::kSearchCriteriaStoragePath)));
  execute_dialog_ = new ExecuteActionDialog(*services_.settings, services_.settings_store,
                                            services_.platform, this);
  execute_dialog_->SetProgramFolders(services_.folders.config_dir, services_.folders.SavedFilesDir());
  select_action_ = new SelectActionDialog(this);

  // While a job exists the timer asks it to publish its counters every 250 ms, four times a
  // second; the two run paths start the timer and EndRun stops it.
  counters_timer_ = new QTimer(this);
  counters_timer_->setInterval(250);
  connect(counters_timer_, &QTimer::timeout, this, [this] {
    if (job_) job_->PublishCounters();
  });
}

MainWindow::~MainWindow() {
  // A job that still runs stops its workers and waits for them while the
  // loop it reports to is still there.
  job_.reset();
  // The relay goes after the job because the job's sinks are the relay's stream.
  relay_.reset();
}

// Builds the white header: a bold, wrapping title and a description on the left, and on the right
// a fixed-size corner that holds either the computer icon or the busy bar, swapped by SetBusy.
void MainWindow::BuildHeader(QWidget* parent, QVBoxLayout* layout) {
  auto* header = new QFrame(parent);
  header->setObjectName("Header");
  header->setAutoFillBackground(true);
  QPalette palette = header->palette();
  palette.setColor(QPalette::Window, QColor(Qt::white));
  header->setPalette(palette);
  header->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(header);
  auto* texts = new QVBoxLayout;
  auto* title = new QLabel(Q(kHeaderTitle), header);
  title->setObjectName("HeaderTitle");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setWordWrap(true);
  auto* text = new QLabel(Q(kHeaderText), header);
  text->setObjectName("HeaderText");
  text->setWordWrap(true);
  texts->addWidget(title);
  texts->addWidget(text);
  row->addLayout(texts, 1);
  // The image and the busy animation share one place of a fixed size, so
  // the pages below never move when a run starts or ends.
  auto* corner = new QWidget(header);
  corner->setFixedSize(128, 48);
  auto* corner_layout = new QHBoxLayout(corner);
  corner_layout->setContentsMargins(0, 0, 0, 0);
  image_ = new QLabel(corner);
  image_->setObjectName("HeaderImage");
  image_->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(40, 40));
  image_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  corner_layout->addWidget(image_);
  busy_ = new QProgressBar(corner);
  busy_->setObjectName("BusyAnimation");
  busy_->setRange(0, 0);  // runs on its own while shown
  busy_->setTextVisible(false);
  busy_->setFixedHeight(16);
  busy_->hide();
  corner_layout->addWidget(busy_);
  row->addWidget(corner);
  layout->addWidget(header);
}

// Builds the first tab: the project list, the Uninstall and Create buttons, and the list's context
// menu, whose actions also act as shortcuts.
void MainWindow::BuildProjectPage() {
  auto* page = new QWidget(pages_);
  auto* layout = new QVBoxLayout(page);
  projects_ = NewProjectList(page);
  projects_->setObjectName("ListViewSearchCriteriaItems");
  layout->addWidget(projects_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  uninstall_button_ = new QPushButton(tr("&Uninstall Search Criteria Results"), page);
  uninstall_button_->setObjectName("UninstallButton");
  create_button_ = new QPushButton(tr("&Create Search Criteria"), page);
  create_button_->setObjectName("CreateButton");
  buttons->addWidget(uninstall_button_);
  buttons->addWidget(create_button_);
  layout->addLayout(buttons);
  pages_->addTab(page, tr("Available Search Results"));

  // The button picks projects through the selection dialog, while the menu's Uninstall action
  // takes the rows selected in the list.
  connect(uninstall_button_, &QPushButton::clicked, this, [this] { UninstallWithSelection(); });
  connect(create_button_, &QPushButton::clicked, this, [this] { CreateSearchCriteria(); });
  connect(projects_, &QTreeWidget::itemSelectionChanged, this, [this] { OnProjectClicked(); });
  // A double click opens the action choice for the first selected project.
  connect(projects_, &QTreeWidget::itemDoubleClicked, this, [this] { SelectAction(); });

  project_menu_ = new QMenu(this);
  create_action_ = project_menu_->addAction(tr("Create &Search Criteria"), this, [this] { CreateSearchCriteria(); });
  create_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
  uninstall_action_ = project_menu_->addAction(tr("&Uninstall Search Criteria Results"), this,
                                               [this] { UninstallSelectedRows(); });
  uninstall_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U));
  refresh_action_ = project_menu_->addAction(tr("&Refresh"), this, [this] { RebuildProjectList(); });
  refresh_action_->setShortcut(QKeySequence(Qt::Key_F5));
  edit_action_ = project_menu_->addAction(tr("&Edit Search Criteria Results"), this,
                                          [this] { EditSelectedProject(); });
  edit_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  // Delete and Clear All call the same routine; the boolean makes it take every row instead of the
  // selection, and it is handed SetIdle so it can disable the window while it works.
  delete_action_ = project_menu_->addAction(tr("&Delete Selected"), this, [this] {
    if (projects_->selectedItems().isEmpty()) return;
    DeleteSelectedProjects(*this, *projects_, false, StoragePath(), [this](bool on) { SetIdle(on); });
    UpdateUninstallButton();
  });
  delete_action_->setShortcut(QKeySequence(Qt::Key_Delete));
  clear_action_ = project_menu_->addAction(tr("&Clear All"), this, [this] {
    if (projects_->topLevelItemCount() == 0) return;
    DeleteSelectedProjects(*this, *projects_, true, StoragePath(), [this](bool on) { SetIdle(on); });
    UpdateUninstallButton();
  });
  clear_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  // The shortcuts work while the list has the focus, menu closed.
  for (QAction* a : project_menu_->actions()) {
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    projects_->addAction(a);
  }
  // projectMenu() recomputes which actions are enabled right before each popup.
  connect(projects_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    projectMenu()->popup(projects_->viewport()->mapToGlobal(at));
  });
}

void MainWindow::BuildMenus() {
  // not_yet makes a handler that reports the named feature as not available; it serves the update
  // entries when the build has no live update support.
  auto not_yet = [this](const QString& what) { return [this, what] { ShowNotAvailable(what); }; };
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(tr("&Create Search Criteria (Non Thread)"), this,
                  [this] { CreateSearchCriteriaNonThreaded(); })
      ->setObjectName("mmnCreateSearchCriteriaNonThread");
  file->addAction(tr("Execute Uninstall &Search Criteria Results (Non Thread)"), this,
                  [this] { UninstallNonThreaded(); })
      ->setObjectName("mmnUninstallNonThread");
  file->addSeparator();
  file->addAction(tr("&Exit Application"), this, [this] { close(); });
  QMenu* settings = menuBar()->addMenu(tr("&Settings"));
  // After the settings dialog closes, the list is rebuilt, since the storage path may have
  // changed.
  settings->addAction(tr("&Manage Settings"), this, [this] {
    SettingsDialog dialog(*services_.settings, *services_.settings_store, SkinManager::Instance(), this);
    dialog.Open();
    RebuildProjectList();
    UpdateUninstallButton();
  });
  QMenu* updates = menuBar()->addMenu(tr("&Application Updates"));
#ifdef QUORVANE_HAVE_UPDATE
  auto* live_update = new LiveUpdateMenu(this, *services_.settings, *services_.settings_store,
                                         services_.folders.program_dir);
  updates->addAction(tr("&Check For Application Updates - Current Version ") + Q(kProgramVersion),
                     live_update, &LiveUpdateMenu::Check);
  updates->addAction(tr("Connection Settings for &Application Updates"), live_update,
                     &LiveUpdateMenu::ShowSettings);
#else
  updates->addAction(tr("&Check For Application Updates - Current Version ") + Q(kProgramVersion), this,
                     not_yet(tr("The live update")));
  updates->addAction(tr("Connection Settings for &Application Updates"), this,
                     not_yet(tr("The live update connection settings")));
#endif
  QMenu* suggest = menuBar()->addMenu(tr("&Suggest Feature"));
  suggest->addAction(tr("Have Ideas for Program Improvements - Want to Share Them?"), this,
                     [this] { ShowSuggestFeature(); })
      ->setObjectName("mmnSuggestFeature");
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(tr("&Online Informations"), this,
                  [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebSite))); });
  help->addAction(tr("&About"), this, [this] { ShowAbout(); });
  // menus_ keeps the five top menus so SetIdle can enable or disable them together.
  menus_ = {file, settings, updates, suggest, help};
}

void MainWindow::ShowNotAvailable(const QString& what) {
  QMessageBox::information(this, Q(kProductName),
                           what + tr(" is not available in this version yet."));
}

void MainWindow::ShowAbout() {
  QMessageBox::about(this, tr("About ") + Q(kProductName),
                     Q(kProductName) + "\n" + tr("Version ") + Q(kProgramVersion) + "\n\n" +
                         tr("Supported operating systems: ") + Q(kSupportedSystemsText) + "\n" +
                         Q(kSupportedBitsText) + "\n\n" + Q(kContactText));
}

std::string MainWindow::StoragePath() const {
  return services_.settings->String(SettingKey::kSearchCriteriaStoragePath);
}

QString MainWindow::statusText() const { return status_->text(); }
QString MainWindow::labNotice() const { return lab_label_->text(); }
bool MainWindow::busyAnimationShown() const { return !busy_->isHidden(); }
bool MainWindow::runInProgress() const { return job_ && !job_->ended(); }
const JobResult* MainWindow::lastResult() const { return job_ ? &job_->result() : nullptr; }

// On the first show the window is centred on its screen and then handed to the stored placement;
// the returned Status is ignored, so a failed restore leaves the window centred.
void MainWindow::showEvent(QShowEvent* event) {
  if (!placed_) {
    placed_ = true;
    // Centred at the first start (no placement stored yet); where it was
    // left afterwards.
    if (QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      // Example: on a 1920×1040 area at (0,0), the 970×675 window is moved to (475, 182), because
      // (1920−970)/2 is 475 and (1040−675)/2 rounds down to 182.
      move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    Status s = placement_->Restore(*this, true);
    (void)s;
  }
  QMainWindow::showEvent(event);
  // Startup work is queued on a zero timer, so it runs once the window has been shown, and only
  // for the first show.
  if (!started_) {
    started_ = true;
    QTimer::singleShot(0, this, [this] { DeferredStartup(); });
  }
}

// Runs once after the first show: the administrator check (the injected one when given, else the
// local platform check), then the storage check, then the saved machine queue, then the project
// list. Without administrator rights it warns, emits startupRefused and skips the rest.
void MainWindow::DeferredStartup() {
  // Lets the newly shown window finish painting before the checks open their dialogs.
  QCoreApplication::processEvents();
  const bool administrator =
      services_.administrator_check
          ? services_.administrator_check()
          : PassesLocalAdministratorCheck(*services_.platform, platform::CallContext{});
  if (!administrator) {
    QMessageBox::warning(this, Q(kProductName), MessageText(kAdministratorPrivilegeText));
    emit startupRefused();
    return;
  }
  StorageCheckDialogs dialogs(this, storage_dialog_);
  StorageCheckResult check = RunStorageCheck(*services_.settings, *services_.settings_store, dialogs);
  (void)check;  // its failures were shown; the list then stays empty
  // The machine queue of the last session; a file that cannot be read is
  // left for the Execute Action window to report, nothing else stops here.
  const QString queue = execute_dialog_->SavedQueuePath();
  if (QFileInfo::exists(queue)) (void)execute_dialog_->LoadQueueFile(queue);
  RebuildProjectList();
}

void MainWindow::RebuildProjectList() {
  if (!FillProjectList(*projects_, StoragePath())) status_->setText(Q(kNoProjectsText));
  UpdateUninstallButton();
}

// While a run is in progress the button keeps the disabled state SetIdle(false) gave it; otherwise
// it is enabled only when the storage holds at least one project.
void MainWindow::UpdateUninstallButton() {
  if (runInProgress()) return;
  uninstall_button_->setEnabled(StorageHasProjects(StoragePath()));
}

void MainWindow::OnProjectClicked() {
  const QList<QTreeWidgetItem*> selected = projects_->selectedItems();
  if (selected.isEmpty()) {
    status_->clear();
    return;
  }
  const QStringList names = SelectedProjectNames(*projects_);
  // Only the first selected name is shown; when no name could be read, the prefix stands alone.
  status_->setText(Q(kSelectedPrefix) + (names.isEmpty() ? QString() : names.front()));
}

// Before the menu pops up: Refresh is always enabled, Create needs no run in progress, and the row
// actions also need a selection. Uninstall additionally needs projects in storage, and Clear All
// only needs any row in the list.
QMenu* MainWindow::projectMenu() {
  const bool selected = !projects_->selectedItems().isEmpty();
  const bool idle = !runInProgress();
  create_action_->setEnabled(idle);
  refresh_action_->setEnabled(true);
  uninstall_action_->setEnabled(idle && selected && StorageHasProjects(StoragePath()));
  edit_action_->setEnabled(idle && selected);
  delete_action_->setEnabled(idle && selected);
  clear_action_->setEnabled(idle && projects_->topLevelItemCount() > 0);
  return project_menu_;
}

// Enables or disables the five menus, the Create button, the project list and the results view
// together. The Uninstall button is disabled when busy and, on becoming idle, follows the storage
// through UpdateUninstallButton. processEvents makes the change visible before long work starts on
// this thread.
void MainWindow::SetIdle(bool idle) {
  for (QMenu* m : menus_) m->menuAction()->setEnabled(idle);
  create_button_->setEnabled(idle);
  if (idle) {
    UpdateUninstallButton();
  } else {
    uninstall_button_->setEnabled(false);
  }
  SetListUsable(*projects_, idle);
  results_->SetIdle(idle);
  QCoreApplication::processEvents();
}

void MainWindow::SetBusy(bool busy) {
  image_->setVisible(!busy);
  busy_->setVisible(busy);
}

void MainWindow::UninstallWithSelection() {
  if (runInProgress()) return;
  std::optional<QStringList> chosen = select_dialog_->Choose(StoragePath());
  // A cancelled choice or an empty one does nothing.
  if (!chosen || chosen->isEmpty()) return;
  StartUninstall(*chosen);
}

void MainWindow::UninstallSelectedRows() {
  if (runInProgress()) return;
  const QStringList names = SelectedProjectNames(*projects_);
  status_->clear();
  if (names.isEmpty()) return;
  StartUninstall(names);
}

// Disables the window while the Execute Action dialog runs. A cancelled dialog, or one that
// returns no host or no project, restores the idle state; otherwise RunUninstall starts the job
// with what the dialog returned.
void MainWindow::StartUninstall(const QStringList& projects) {
  SetIdle(false);
  std::vector<std::string> names;
  for (const QString& p : projects) names.push_back(U(p));
  execute_dialog_->SetSelectedProjects(names);
  std::optional<ExecuteActionChoice> choice = execute_dialog_->Run(TaskKind::kUninstall, Q(kUninstallCaption));
  if (!choice || choice->hosts.empty() || choice->projects.empty()) {
    SetIdle(true);
    return;
  }
  RunUninstall(*choice);
}

// Order matters: the window goes busy and the results tab is prepared and shown before the job
// starts, and the previous job is dropped only just before the new relay and job are created.
void MainWindow::RunUninstall(const ExecuteActionChoice& choice_made) {
  const ExecuteActionChoice* choice = &choice_made;
  SetIdle(false);
  status_->setText(tr("Executing \"") + Q(kUninstallCaption) + tr("\" task ..."));
  SetBusy(true);
  run_kind_ = std::string(kTaskUninstall);
  results_->PrepareRun(TaskKind::kUninstall, SettingsSnapshot::Of(*services_.settings));
  pages_->setCurrentWidget(results_);
  QCoreApplication::processEvents();

  UninstallJobRequest request;
  request.hosts = choice->hosts;
  request.domains = choice->domains;
  request.ip_addresses = choice->ip_addresses;
  // The Task Confirmation may have dropped some of the projects.
  request.projects = choice->projects;
  request.rules = choice->rules;
  // Both run paths pass the services' start delay to the job as an override.
  request.overrides.start_delay = services_.start_delay;
  // The previous run's job goes only now: its result stayed readable.
  job_.reset();
  // Status-text events go to the status bar as well as to the results view; every other event goes
  // to the view only.
  relay_ = std::make_unique<RunEventRelay>([this](const RunEvent& e) {
    if (auto* status = std::get_if<run_event::StatusText>(&e)) status_->setText(Q(status->text));
    results_->OnRunEvent(e);
  });
  job_ = StartUninstallJob(Context(), request, relay_->sinks());
  // A job that has already ended without starting gets a warning carrying its reason.
  if (job_->ended() && !job_->result().started) {
    QMessageBox::warning(this, Q(kProductName),
                         tr("The uninstall did not start:\n") + Q(job_->result().started.message()));
  }
  counters_timer_->start();
  job_->OnEnded([this] {
    // Ends after the job's own bookkeeping, outside its callback.
    QTimer::singleShot(0, this, [this] { EndRun(); });
  });
}

// Runs through a zero timer once the job ends: it stops the counters, hands the result to the
// view, restores the idle state and emits runEnded. Only a started search with at least one result
// line then opens the editor, passing the job's own lists and sibling check, which job_ keeps
// alive.
void MainWindow::EndRun() {
  counters_timer_->stop();
  if (job_) results_->EndRun(job_->result());
  status_->clear();
  SetBusy(false);
  SetIdle(true);
  const bool review = job_ && run_kind_ == kTaskCreateSearchCriteria && job_->result().started &&
                      TotalLines(job_->result().lists) > 0;
  emit runEnded();
  if (review) ReviewSearchResults(&job_->result().lists, &job_->result().siblings);
}

// Made on first use by either search command, so both commands share one launcher and its form.
void MainWindow::CreateSearchCriteriaLauncher() {
  launcher_ = new SearchLauncher(Q(services_.platform->Local().ComputerName()), this);
  // One wizard for the program's life, so its lists and ticks stay between showings; the
  // launcher takes its memo however the wizard was closed.
  launcher_->SetWizardRunner([this](const std::vector<std::string>& hosts) {
    // findChild finds the wizard made on an earlier call, because it is parented to the window.
    auto* wizard = findChild<ScanningCriteriaWizard*>();
    if (!wizard) wizard = new ScanningCriteriaWizard(*services_.platform, this);
    wizard->Run(hosts);
    return wizard->CriteriaLines();
  });
}

void MainWindow::CreateSearchCriteria() {
  if (runInProgress()) return;
  if (!launcher_) CreateSearchCriteriaLauncher();
  if (!launcher_->Open()) return;
  const SearchCriteriaForm form = launcher_->Form();
  if (form.SearchLines().empty()) {
    QMessageBox::warning(this, Q(kProductName), Q(kNoCriteriaWarning));
    return;
  }
  RunSearch();
}

// Mirrors RunUninstall for the search: the window goes busy and the results tab is prepared, then
// the old job is dropped and a new relay and search job are built from the launcher's form.
void MainWindow::RunSearch() {
  SetIdle(false);
  status_->setText(Q(kSearchRunStatus));
  SetBusy(true);
  run_kind_ = std::string(kTaskCreateSearchCriteria);
  results_->PrepareRun(TaskKind::kCreateSearchCriteria, SettingsSnapshot::Of(*services_.settings));
  pages_->setCurrentWidget(results_);
  QCoreApplication::processEvents();

  SearchJobRequest request = MakeSearchRequest(launcher_->Form());
  request.overrides.start_delay = services_.start_delay;
  job_.reset();
  relay_ = std::make_unique<RunEventRelay>([this](const RunEvent& e) {
    if (auto* status = std::get_if<run_event::StatusText>(&e)) status_->setText(Q(status->text));
    results_->OnRunEvent(e);
  });
  job_ = StartSearchJob(Context(), request, relay_->sinks());
  if (job_->ended() && !job_->result().started) {
    QMessageBox::warning(this, Q(kProductName),
                         tr("The search did not start:\n") + Q(job_->result().started.message()));
  }
  counters_timer_->start();
  // As with the uninstall, EndRun is deferred with a zero timer so that it runs outside the job's
  // callback.
  job_->OnEnded([this] { QTimer::singleShot(0, this, [this] { EndRun(); }); });
}

// Opens the window's single results editor, created on first use. With fresh lists it refills the
// editor and shows them with analysis; without, it shows the last results again. The reference
// host is set only when fresh results come with their search's check, and that host is remembered
// for EditSelectedProject. After Save the lists go to storage through the save dialog, and the
// list is rebuilt.
void MainWindow::ReviewSearchResults(const ProjectLists* fresh, const SiblingCheck* searched) {
  if (!editor_) editor_ = new ResultsEditor(this, services_.folders.config_dir);
  // Warnings about other products are read from the computer the search ran on.
  if (fresh && searched) {
    last_reference_host_ = searched->host;
    editor_->SetReferenceHost(services_.platform, searched->host, searched->criteria, searched->exclude);
  }
  if (!save_dialog_) save_dialog_ = new SaveResultsDialog(this);
  bool accepted = false;
  if (fresh) {
    editor_->ClearAll();
    editor_->SetLists(*fresh);
    accepted = editor_->ShowFresh();
  } else {
    accepted = editor_->ShowLast();
  }
  if (!accepted) return;
  status_->setText(tr("Saving search criteria results ..."));
  // The return value is not used; the list is rebuilt whether or not a project was written.
  SaveFreshResults(this, *editor_, *save_dialog_, StoragePath());
  status_->clear();
  RebuildProjectList();
  UpdateUninstallButton();
}

// Edits only the first selected project; the list is rebuilt only when the editor reports the
// project saved.
void MainWindow::EditSelectedProject() {
  const QStringList names = SelectedProjectNames(*projects_);
  if (names.isEmpty() || runInProgress()) return;
  if (!editor_) editor_ = new ResultsEditor(this, services_.folders.config_dir);
  // A stored project does not say where it was searched: the last search's
  // computer, else this one.
  editor_->SetReferenceHost(services_.platform, last_reference_host_);
  if (editor_->EditProject(U(names.front()), StoragePath())) {
    RebuildProjectList();
    UpdateUninstallButton();
  }
}

void MainWindow::StopRun() {
  // Stop is asked only of a job in the running state; a job in any other state is left alone.
  if (runInProgress() && job_->state() == JobRun::State::kRunning) job_->Stop();
}

void MainWindow::SelectAction() {
  const QStringList names = SelectedProjectNames(*projects_);
  if (names.isEmpty() || runInProgress()) return;
  // The first selected name is trimmed before the dialog reads it; the chosen action then acts on
  // the selection again through UninstallSelectedRows or EditSelectedProject.
  switch (select_action_->SelectAction(names.front().trimmed(), StoragePath())) {
    case SelectedAction::kUninstall:
      UninstallSelectedRows();
      break;
    case SelectedAction::kEdit:
      EditSelectedProject();
      break;
    case SelectedAction::kNone:
      break;
  }
}

namespace {

// The reports of work done on the window's own thread. Status texts go to
// the status bar at once; nothing else of this path is shown (it makes no
// rows), but every report lets the window paint now and then, so a long
// walk does not leave it frozen.
class OwnFlowReport final : public IReport {
 public:
  explicit OwnFlowReport(std::function<void(const QString&)> status) : status_(std::move(status)) {
    // The clock starts with the report, so the first paint waits at least 40 ms.
    since_paint_.start();
  }
  void StatusText(const std::string& text) override {
    status_(Q(text));
    since_paint_.restart();
  }
  // The search's lists come back whole and go to the editor from there.
  void AppendEditorLine(ProjectFile, const std::string&) override { Paint(); }
  void Counter(LiveCounter, int32_t) override { Paint(); }
  // Processed counts, failures and finished workers change nothing on screen here, so they do not
  // paint.
  void Processed(int32_t) override {}
  void Failed() override {}
  void Progress(const std::string&, int, int, int) override { Paint(); }
  void ProgressText(const std::string&, int) override { Paint(); }
  void Result(const ResultRow&) override { Paint(); }
  void ProtectedItem(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {
    Paint();
  }
  void WorkerFinished(const FinishedWorker&) override {}
  void CheckThreadFinished(HelperThreadId) override {}
  void AbortThreadFinished(HelperThreadId) override {}

 private:
  // Paints at most every 40 ms: a report 30 ms after the last paint returns at once, while one at
  // 45 ms processes events and restarts the clock. A status text also restarts it, because
  // ShowStepStatus has just painted.
  void Paint() {
    if (since_paint_.elapsed() < 40) return;
    // The window is disabled; what a person does meanwhile waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    since_paint_.restart();
  }
  std::function<void(const QString&)> status_;
  QElapsedTimer since_paint_;
};

}  // namespace

// Every job, threaded or not, receives the window's owner loop, platform, settings and filter
// lists.
JobContext MainWindow::Context() {
  JobContext context{*loop_, *services_.platform, *services_.settings, services_.filter_lists};
  // Backups are on by default: without a folder setting they go where the
  // command line puts them, so undo finds the window's runs too.
  if (!services_.folders.data_dir.empty())
    context.backup_folder = PathToUtf8(services_.folders.data_dir / "Backups");
  return context;
}

// Used by the work on this thread: the text is shown, announced through statusShown, and painted
// at once while user input is held back.
void MainWindow::ShowStepStatus(const QString& text) {
  status_->setText(text);
  emit statusShown(text);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The missing-criteria reason gets the same warning as an empty form; any other failure is shown
// as an error with its message.
void MainWindow::ShowNonThreadedError(const Status& status) {
  if (status.message() == kNoSearchCriteriaText) {
    QMessageBox::warning(this, Q(kProductName), MessageText(kNoCriteriaWarning));
    return;
  }
  // The fetch failure has its own box; the other reasons say which fact of
  // the host could not be learned.
  QMessageBox::critical(this, Q(kProductName), MessageText(status.message() + "\r"));
}

// Runs the search on the window's own thread for a single host, while working_ keeps other
// commands and closing out. The window is disabled during the run and restored before any result
// is shown. Results with lines go to the editor with a check built from the request, so the editor
// reads other products from the same host.
void MainWindow::CreateSearchCriteriaNonThreaded() {
  if (runInProgress() || working_) return;
  if (!launcher_) CreateSearchCriteriaLauncher();
  if (!launcher_->Open()) return;
  const SearchCriteriaForm form = launcher_->Form();
  SearchJobRequest request = MakeSearchRequest(form);
  bool any_line = false;
  // Only a non-empty line counts: criteria {"", ""} leave any_line false and get the same warning
  // as having no lines.
  for (const std::string& line : request.criteria) any_line = any_line || !line.empty();
  if (!any_line) {
    QMessageBox::warning(this, Q(kProductName), MessageText(kNoCriteriaWarning));
    return;
  }
  // One host: the first line of the launcher's host list.
  request.hosts = {form.FirstHost()};
  working_ = true;
  SetIdle(false);
  ShowStepStatus(Q(kSearchRunStatus));
  OwnFlowReport report([this](const QString& text) { ShowStepStatus(text); });
  // Blocks until the search is done; the report keeps the window painted meanwhile.
  const JobResult result = RunSearchOnThisThread(Context(), request, report);
  status_->clear();
  SetIdle(true);
  working_ = false;
  if (!result.started) {
    ShowNonThreadedError(result.started);
  } else if (TotalLines(result.lists) == 0) {
    ShowStepStatus(Q(result.message));
  } else {
    // This path runs no check of its own: the editor checks the same host.
    SiblingCheck searched;
    // The check carries only host, criteria and exclude; ReviewSearchResults passes them to
    // SetReferenceHost.
    searched.host = request.hosts.front();
    searched.criteria = request.criteria;
    searched.exclude = request.exclude;
    ReviewSearchResults(&result.lists, &searched);
  }
  emit nonThreadedEnded();
}

// Uninstalls the chosen projects on this thread from one host the person types, offered the local
// computer's name by default. It bypasses the Execute Action window, so the request's other fields
// keep their defaults.
void MainWindow::UninstallNonThreaded() {
  if (runInProgress() || working_) return;
  std::optional<QStringList> chosen = select_dialog_->Choose(StoragePath());
  if (!chosen || chosen->isEmpty()) return;
  // No window of this command picks a host: the local computer is offered,
  // and the person sees which computer the items will be removed from.
  bool ok = false;
  const QString host =
      QInputDialog::getText(this, tr("Execute Uninstall (Non Thread)"),
                            tr("Remove the selected search criteria results from the computer:"),
                            QLineEdit::Normal, Q(services_.platform->Local().ComputerName()), &ok)
          .trimmed();
  // A cancelled box, or a name that is blank after trimming, ends the command before the window is
  // disabled.
  if (!ok || host.isEmpty()) return;

  UninstallJobRequest request;
  request.hosts = {U(host)};
  for (const QString& p : *chosen) request.projects.push_back(U(p));
  working_ = true;
  SetIdle(false);
  OwnFlowReport report([this](const QString& text) { ShowStepStatus(text); });
  const JobResult result = RunUninstallOnThisThread(Context(), request, report);
  status_->clear();
  SetIdle(true);
  working_ = false;
  if (!result.started) {
    ShowNonThreadedError(result.started);
  } else {
    ShowStepStatus(tr("Uninstall of the selected search criteria results from ") + host + tr(" completed"));
  }
  emit nonThreadedEnded();
}

void MainWindow::ShowSuggestFeature() {
  if (!suggest_dialog_) suggest_dialog_ = new SuggestFeatureDialog(this);
  suggest_dialog_->exec();
}

// Closing is refused while a threaded job is running or work runs on this thread; otherwise the
// window's placement is saved for the next start.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (runInProgress() || working_) {
    QMessageBox::warning(this, Q(kProductName), MessageText(kCloseRefusedText));
    event->ignore();
    return;
  }
  Status s = placement_->Save(*this);
  (void)s;  // the next start shows the window centred
  event->accept();
}

}  // namespace quorvane::ui
