/*
 * A modal confirmation step before a remote task runs. It lists the machine queue and, for
 * uninstall tasks, the chosen projects with their descriptions, and lets the administrator remove
 * rows before confirming. ConfirmTask copies the caller's project names into a working list
 * reached through run_projects_. Prepare then fills both lists and exec runs the dialog, while
 * project deletions are mirrored into that working list. On accept, the caller's projects and
 * hosts are replaced by what is left. EvaluateButtons runs after every change to decide whether
 * Confirm is allowed, and the check box's state is written to the store when the dialog closes.
 */
#include "ui/confirm/task_confirmation_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

#include "settings/settings.h"
#include "settings/settings_store.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/text.h"
#include "ui/confirm/list_sort.h"
#include "ui/confirm/status_images.h"
#include "ui/storage/window_placement.h"

namespace quorvane::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool AskYesNo(QWidget* parent, const QString& text) {
  // True only for Yes; any other answer counts as no.
  return QMessageBox::question(parent, QStringLiteral("Confirm"), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// The trimmed text of a project's "DESCRIPTIONS.txt", "" when unreadable.
std::string ProjectDescription(const std::string& storage, const std::string& name) {
  // The name is trimmed and validated before any path is built from it; an invalid name gives "".
  if (!ValidateProjectName(Trim(name)).ok()) return {};
  const auto path = ProjectFolderPath(storage, Trim(name)) / PathFromUtf8(kDescriptionsFileName);
  std::error_code ec;
  // The error_code form does not throw: a missing file, a folder or a failed check all give "".
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  auto bytes = ReadFileBytes(path, nullptr, 1 << 20);
  return bytes ? Trim(*bytes) : std::string();
}

}  // namespace

TaskConfirmationDialog::TaskConfirmationDialog(TSettings& settings, ISettingsStore* store,
                                               std::filesystem::path placement_folder,
                                               QWidget* parent)
    : QDialog(parent), settings_(settings), store_(store),
      placement_folder_(std::move(placement_folder)) {
  setObjectName(QStringLiteral("TaskConfirmation"));
  setWindowTitle(QStringLiteral("Task Confirmation"));
  setModal(true);
  resize(620, 440);

  auto* layout = new QVBoxLayout(this);
  header_ = new QLabel(QStringLiteral("Task Confirmation"), this);
  QFont hf = header_->font();
  hf.setBold(true);
  hf.setPointSizeF(hf.pointSizeF() * 1.25);
  header_->setFont(hf);
  subheader_ = new QLabel(
      QStringLiteral("Selected task will be executed on all remote computers available in the machine queue."),
      this);
  subheader_->setWordWrap(true);
  layout->addWidget(header_);
  layout->addWidget(subheader_);

  pages_ = new QTabWidget(this);
  machines_ = new QTreeWidget(this);
  machines_->setObjectName(QStringLiteral("ListViewMachineQueue"));
  machines_->setHeaderLabels({QStringLiteral("Machine"), QStringLiteral("Domain"),
                              QStringLiteral("IP Address")});
  projects_ = new QTreeWidget(this);
  projects_->setObjectName(QStringLiteral("ListViewSearchResults"));
  projects_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Descriptions")});
  for (QTreeWidget* list : {machines_, projects_}) {
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setUniformRowHeights(true);
    // Column 0 starts as the sort column, so the first click on it sorts descending.
    MakeSortableByClick(list);
  }
  machines_->header()->resizeSection(0, 200);
  machines_->header()->resizeSection(1, 160);
  projects_->header()->resizeSection(0, 220);
  pages_->addTab(machines_, QStringLiteral("Machine Queue"));
  pages_->addTab(projects_, QStringLiteral("Available Search Results"));
  layout->addWidget(pages_, 1);

  // The context menus' entries, also reachable by their shortcuts while a
  // list has the focus.
  auto* m_confirm = new QAction(QStringLiteral("&Confirm Task"), machines_);
  m_confirm->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
  auto* m_delete = new QAction(QStringLiteral("&Delete Selected"), machines_);
  m_delete->setShortcut(QKeySequence(Qt::Key_Delete));
  auto* m_clear = new QAction(QStringLiteral("&Clear All"), machines_);
  m_clear->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  // The order matters: ShowMachineMenu reaches these by index 0, 1 and 2 as confirm, delete and
  // clear. WidgetShortcut limits their keys to the list that has the focus.
  for (QAction* a : {m_confirm, m_delete, m_clear}) {
    a->setShortcutContext(Qt::WidgetShortcut);
    machines_->addAction(a);
  }
  connect(m_confirm, &QAction::triggered, this, [this] {
    // Each handler checks its own precondition again, so a shortcut on an empty list or without a
    // selection does nothing.
    if (confirm_->isEnabled()) accept();
  });
  connect(m_delete, &QAction::triggered, this, [this] {
    if (!machines_->selectedItems().isEmpty()) DeleteSelectedMachines();
  });
  connect(m_clear, &QAction::triggered, this, [this] {
    if (machines_->topLevelItemCount() > 0) ClearMachines();
  });
  auto* p_delete = new QAction(QStringLiteral("&Delete Selected"), projects_);
  p_delete->setShortcut(QKeySequence(Qt::Key_Delete));
  auto* p_clear = new QAction(QStringLiteral("&Clear All"), projects_);
  p_clear->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  // The order matters here too: ShowProjectMenu uses index 0 for delete and 1 for clear.
  for (QAction* a : {p_delete, p_clear}) {
    a->setShortcutContext(Qt::WidgetShortcut);
    projects_->addAction(a);
  }
  connect(p_delete, &QAction::triggered, this, [this] {
    if (!projects_->selectedItems().isEmpty()) DeleteSelectedProjects();
  });
  connect(p_clear, &QAction::triggered, this, [this] {
    if (projects_->topLevelItemCount() > 0) ClearProjects();
  });
  // The lists' key presses go through eventFilter, which fires these actions by their shortcuts.
  machines_->installEventFilter(this);
  projects_->installEventFilter(this);
  connect(machines_, &QWidget::customContextMenuRequested, this,
          &TaskConfirmationDialog::ShowMachineMenu);
  connect(projects_, &QWidget::customContextMenuRequested, this,
          &TaskConfirmationDialog::ShowProjectMenu);

  show_dialog_ = new QCheckBox(QStringLiteral("Show this dialog when executing remote tasks?"), this);
  show_dialog_->setObjectName(QStringLiteral("cbDisplayTaskConfirmation"));
  // The stored value first, then the program's current one (which wins).
  bool stored_on = true;
  if (store_) {
    std::string text;
    if (store_->ReadString(kSettingsSectionName, "DisplayTaskConfirmation", &text).ok() &&
        !text.empty()) {
      // A missing store, a failed read or an empty stored value leaves the default of true.
      stored_on = ParseStoredFlag(text, true);
    }
  }
  show_dialog_->setChecked(stored_on);
  show_dialog_->setChecked(settings_.Flag(SettingKey::kDisplayTaskConfirmation));
  // clicked fires only when the user toggles the box, not on the setChecked calls above, so
  // settings_ changes only when the administrator clicks.
  connect(show_dialog_, &QCheckBox::clicked, this, [this](bool on) {
    settings_.SetFlag(SettingKey::kDisplayTaskConfirmation, on);
  });

  auto* buttons = new QHBoxLayout();
  buttons->addWidget(show_dialog_, 1);
  confirm_ = new QPushButton(QStringLiteral("&Confirm Task"), this);
  confirm_->setObjectName(QStringLiteral("btnConfirmTask"));
  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  // Enter in the dialog presses Confirm Task.
  confirm_->setDefault(true);
  buttons->addWidget(confirm_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  status_bar_ = new QStatusBar(this);
  status_bar_->setSizeGripEnabled(false);
  layout->addWidget(status_bar_);
  RestorePlacement();
}

TaskConfirmationDialog::~TaskConfirmationDialog() = default;

void TaskConfirmationDialog::RestorePlacement() {
  // Only restored: this dialog never writes its placement back.
  (void)WindowPlacementStore(kTaskConfirmationWindow, PlacementFolder(placement_folder_)).Restore(*this);
}

void TaskConfirmationDialog::Prepare(TaskKind kind, const std::vector<std::string>& projects,
                                     const std::vector<QueueHost>& hosts,
                                     const std::string& storage_path,
                                     const std::function<void(const QString&)>& status) {
  // status may be empty; tell then does nothing.
  auto tell = [&](const char* text) {
    if (status) status(QString::fromUtf8(text));
  };
  tell("Preparing Task Confirmation - this task may take up to several minutes");
  setResult(QDialog::Rejected);
  kind_ = kind;
  if (IsUninstallTask(kind)) {
    const QString title = QStringLiteral("Task Confirmation - [Uninstall Software Based on Search Results]");
    setWindowTitle(title);
    header_->setText(title);
    // Uninstall tasks show both tabs and start on the machine queue; other tasks hide the projects
    // tab.
    pages_->setCurrentIndex(0);
    pages_->setTabVisible(1, true);
  } else {
    setWindowTitle(QStringLiteral("Task Confirmation"));
    header_->setText(QStringLiteral("Task Confirmation"));
    pages_->setTabVisible(1, false);
  }
  machines_->clear();
  projects_->clear();

  tell("Preparing Selected Projects");
  std::error_code ec;
  // Projects are listed only when the storage folder exists. Otherwise the list stays empty, and
  // for an uninstall task EvaluateButtons keeps Confirm disabled and reports the missing project
  // names.
  if (!storage_path.empty() && std::filesystem::is_directory(PathFromUtf8(storage_path), ec)) {
    for (const std::string& name : projects) {
      // The name is shown as given, while its description is looked up under the trimmed name.
      auto* item = new QTreeWidgetItem(projects_, {Q(name), Q(ProjectDescription(storage_path, name))});
      item->setIcon(0, HostStatusIcon(6));
    }
  }

  tell("Preparing Available Remote Computers in Machine Queue");
  for (const QueueHost& h : hosts) {
    auto* item = new QTreeWidgetItem(machines_, {Q(h.machine), Q(h.domain), Q(h.ip)});
    item->setIcon(0, QueueHostIcon(1));
  }
  // Old messages are cleared before EvaluateButtons may set a new one for the fresh lists.
  status_bar_->clearMessage();
  EvaluateButtons();
}

bool TaskConfirmationDialog::ConfirmTask(TaskKind kind, std::vector<std::string>& projects,
                                         std::vector<QueueHost>& hosts,
                                         const std::string& storage_path,
                                         const std::function<void(const QString&)>& status) {
  // The dialog works on a copy, so a cancelled run leaves the caller's projects untouched.
  std::vector<std::string> working = projects;
  run_projects_ = &working;
  Prepare(kind, working, hosts, storage_path, status);
  const bool yes = exec() == QDialog::Accepted;
  // Cleared straight after exec because working goes out of scope when ConfirmTask returns; later
  // deletions then change only the list.
  run_projects_ = nullptr;
  if (!yes) return false;
  // Projects dropped here are not removed by the run; neither are the
  // computers the administrator took out of the list.
  projects = working;
  // Hosts come back in the list's displayed order, which may differ from the input after a sort.
  hosts = Hosts();
  return true;
}

std::vector<std::string> TaskConfirmationDialog::ProjectNames() const {
  std::vector<std::string> out;
  for (int i = 0; i < projects_->topLevelItemCount(); ++i)
    out.push_back(projects_->topLevelItem(i)->text(0).toStdString());
  return out;
}

std::vector<QueueHost> TaskConfirmationDialog::Hosts() const {
  std::vector<QueueHost> out;
  for (int i = 0; i < machines_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = machines_->topLevelItem(i);
    // Columns 0, 1 and 2 are read in the order Prepare filled them: machine, domain, IP address.
    out.push_back({it->text(0).toStdString(), it->text(1).toStdString(), it->text(2).toStdString()});
  }
  return out;
}

QString TaskConfirmationDialog::StatusText() const { return status_bar_->currentMessage(); }
bool TaskConfirmationDialog::ConfirmEnabled() const { return confirm_->isEnabled(); }

void TaskConfirmationDialog::EvaluateButtons() {
  const bool no_machines = machines_->topLevelItemCount() == 0;
  const bool no_projects = projects_->topLevelItemCount() == 0;
  // Tasks other than uninstall need only a machine; their lists stay enabled and no message is
  // shown.
  if (!IsUninstallTask(kind_)) {
    confirm_->setEnabled(!no_machines);
    return;
  }
  machines_->setEnabled(!no_machines);
  projects_->setEnabled(!no_projects);
  // Example: with two machines and no projects, the projects list is disabled, the status reads
  // "Project names are missing..." and Confirm stays off.
  if (no_machines && no_projects) {
    status_bar_->showMessage(QStringLiteral("Computers and project names are missing, task cannot be executed"));
  } else if (no_machines) {
    status_bar_->showMessage(QStringLiteral("Computers are missing, task cannot be executed"));
  } else if (no_projects) {
    status_bar_->showMessage(QStringLiteral("Project names are missing, task cannot be executed"));
  }
  confirm_->setEnabled(!no_machines && !no_projects);
}

void TaskConfirmationDialog::ShowMachineMenu(const QPoint& pos) {
  QMenu menu(this);
  const bool rows = machines_->topLevelItemCount() > 0;
  const QList<QAction*> actions = machines_->actions();
  // The enabled states are set each time the menu opens, from the rows, the selection and the
  // Confirm button.
  actions[0]->setEnabled(rows && confirm_->isEnabled());
  actions[1]->setEnabled(rows && !machines_->selectedItems().isEmpty());
  actions[2]->setEnabled(rows);
  // The actions belong to the list, so the menu shows them without owning them.
  menu.addActions(actions);
  menu.exec(machines_->viewport()->mapToGlobal(pos));
}

void TaskConfirmationDialog::ShowProjectMenu(const QPoint& pos) {
  QMenu menu(this);
  const QList<QAction*> actions = projects_->actions();
  actions[0]->setEnabled(!projects_->selectedItems().isEmpty());
  actions[1]->setEnabled(projects_->topLevelItemCount() > 0);
  // Buttons and status are evaluated again before the menu is shown.
  EvaluateButtons();
  menu.addActions(actions);
  menu.exec(projects_->viewport()->mapToGlobal(pos));
}

void TaskConfirmationDialog::DeleteSelectedMachines() {
  if (!AskYesNo(this, QStringLiteral("Continue delete selected item?"))) return;
  setEnabled(false);
  // Deleting an item removes it from the tree, so the host list that Hosts reads shrinks with it.
  qDeleteAll(machines_->selectedItems());
  setEnabled(true);
  EvaluateButtons();
}

void TaskConfirmationDialog::ClearMachines() {
  if (!AskYesNo(this, QStringLiteral("Continue clearing all items?"))) return;
  setEnabled(false);
  machines_->clear();
  setEnabled(true);
  EvaluateButtons();
}

void TaskConfirmationDialog::DeleteSelectedProjects() {
  if (!AskYesNo(this, QStringLiteral("Continue delete selected items?"))) return;
  setEnabled(false);
  const QList<QTreeWidgetItem*> selected = projects_->selectedItems();
  // run_projects_ is set only during ConfirmTask's exec; outside it only the list changes.
  if (run_projects_) {
    for (QTreeWidgetItem* item : selected) {
      const std::string name = Trim(item->text(0).toStdString());
      // Every entry that matches by trimmed name, without regard to case, is removed, so deleting
      // "Office " also drops "office" and "OFFICE" from the run.
      std::erase_if(*run_projects_,
                    [&](const std::string& p) { return EqualsNoCase(Trim(p), name); });
    }
  }
  // Items are deleted only after their names were read for the erase above.
  qDeleteAll(selected);
  setEnabled(true);
  EvaluateButtons();
}

void TaskConfirmationDialog::ClearProjects() {
  if (!AskYesNo(this, QStringLiteral("Continue clearing all items?"))) return;
  setEnabled(false);
  projects_->clear();
  // The working list is emptied together with the view.
  if (run_projects_) run_projects_->clear();
  setEnabled(true);
  EvaluateButtons();
}

void TaskConfirmationDialog::done(int result) {
  // The check box's state is kept for the next start of the program.
  if (store_) (void)settings_.WriteDisplayTaskConfirmation(*store_, show_dialog_->isChecked());
  QDialog::done(result);
}

bool TaskConfirmationDialog::eventFilter(QObject* watched, QEvent* event) {
  // The lists' keys work whenever a list has the keyboard, also where the
  // window system has not made the dialog the active window.
  auto* list = qobject_cast<QTreeWidget*>(watched);
  if (event->type() == QEvent::KeyPress && (list == machines_ || list == projects_)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The sequence carries the modifiers, so Delete and Ctrl+Delete are told apart: on the machine
    // list, Ctrl+Delete runs Clear All and Delete runs Delete Selected.
    const QKeySequence pressed(key->keyCombination());
    for (QAction* a : list->actions()) {
      if (a->shortcut() == pressed) {
        a->trigger();
        // The first matching action runs and the key is consumed; keys without a matching shortcut
        // go on to QDialog.
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace quorvane::ui
