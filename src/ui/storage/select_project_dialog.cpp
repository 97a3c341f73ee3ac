/*
 * A modal dialog for picking projects from the storage. Choose records the storage path, fills the
 * list, places the window once, runs the dialog and returns the selection only when Confirm set
 * the answer. Selection changes drive the Confirm button and the status line. Refresh and deletion
 * end in Rebuild, which refills the list and disables Confirm. done clears the answer on any
 * ending that is not an acceptance and saves the placement on every close.
 */
#include "ui/storage/select_project_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "storage/storage_texts.h"
#include "ui/storage/project_list.h"
#include "ui/storage/ui_text.h"
#include "ui/storage/window_placement.h"

namespace quorvane::ui {

SelectProjectDialog::SelectProjectDialog(std::optional<std::filesystem::path> ini_folder,
                                         QWidget* parent)
    : QDialog(parent),
      placement_(std::make_unique<WindowPlacementStore>(kLoadSearchCriteriaResultsWindow,
                                                        std::move(ini_folder))) {
  setObjectName("LoadSearchCriteriaResults");
  setWindowTitle(tr("Select Search Criteria Results"));
  resize(640, 420);
  auto* layout = new QVBoxLayout(this);
  list_ = NewProjectList(this);
  list_->setObjectName("ProjectList");
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  refresh_ = new QPushButton(tr("&Refresh"), this);
  refresh_->setObjectName("RefreshButton");
  buttons->addWidget(refresh_);
  buttons->addStretch(1);
  confirm_ = new QPushButton(tr("&Confirm Selection"), this);
  confirm_->setObjectName("ConfirmButton");
  cancel_ = new QPushButton(tr("&Cancel"), this);
  cancel_->setObjectName("CancelButton");
  // Without auto-default, Enter does not press Confirm or Refresh through focus.
  for (QPushButton* b : {refresh_, confirm_, cancel_}) b->setAutoDefault(false);
  buttons->addWidget(confirm_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  status_ = new QLabel(this);
  status_->setObjectName("StatusBar");
  status_->setFrameShape(QFrame::StyledPanel);
  // Keeps the status row one text line tall even while it is empty.
  status_->setMinimumHeight(status_->fontMetrics().height() + 6);
  layout->addWidget(status_);

  menu_ = new QMenu(this);
  refresh_action_ = menu_->addAction(tr("&Refresh"), this, [this] { Rebuild(); });
  refresh_action_->setShortcut(QKeySequence(Qt::Key_F5));
  confirm_action_ = menu_->addAction(tr("&Confirm Selection"), this, [this] { Confirm(); });
  confirm_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  delete_action_ = menu_->addAction(tr("&Delete Selected"), this, [this] { Delete(false); });
  delete_action_->setShortcut(QKeySequence(Qt::Key_Delete));
  clear_action_ = menu_->addAction(tr("&Clear All"), this, [this] { Delete(true); });
  clear_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  // The shortcuts work in the list without the menu open.
  for (QAction* a : menu_->actions()) {
    // Adding each action to the dialog itself registers its shortcut while focus is anywhere
    // inside it, e.g. F5 refreshes from the list.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(a);
  }
  connect(list_, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { contextMenu()->popup(list_->viewport()->mapToGlobal(at)); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionClicked(); });
  // A double click confirms the whole selection, not only the row clicked.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Confirm(); });
  connect(refresh_, &QPushButton::clicked, this, [this] { Rebuild(); });
  connect(confirm_, &QPushButton::clicked, this, [this] { Confirm(); });
  // Cancel goes through reject and then done, which clears the answer.
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

SelectProjectDialog::~SelectProjectDialog() = default;

QString SelectProjectDialog::statusText() const { return status_->text(); }

std::optional<QStringList> SelectProjectDialog::Choose(const std::string& storage_path) {
  // Kept for Refresh and the delete actions, which refill from the same storage.
  storage_path_ = storage_path;
  status_->setText(Q(kStoragePathPrefix) + Q(storage_path));
  chosen_.clear();
  // Reset so an answer from an earlier run of the same dialog cannot carry over.
  answer_ = false;
  ApplyListState(FillProjectList(*list_, storage_path_));
  // Only the first Choose places the window. It is centred first, and a stored placement then
  // overrides that.
  if (!placed_) {
    placed_ = true;
    // Centred over its owner unless a placement was stored.
    if (QWidget* owner = parentWidget()) {
      const QRect area = owner->window()->geometry();
      // Example: an owner at x 100 and 800 wide with this dialog 640 wide gives x = 100 + (800 -
      // 640) / 2 = 180.
      move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    Status s = placement_->Restore(*this);
    (void)s;  // a placement that cannot be read leaves this one
  }
  exec();
  // Only Confirm sets answer_. Cancel, Escape and the close box all go through done with a
  // non-accepted result.
  if (!answer_) return std::nullopt;
  // The list still holds its rows after exec returns, so the selection is read here.
  return SelectedProjectNames(*list_);
}

void SelectProjectDialog::ApplyListState(bool has_rows) {
  SetListUsable(*list_, has_rows);
  if (has_rows) {
    status_->clear();
  } else {
    status_->setText(Q(kNoProjectsText));
  }
  // A refill leaves nothing selected, so Confirm starts disabled until the selection handler
  // enables it.
  confirm_->setEnabled(false);
}

void SelectProjectDialog::Rebuild() {
  chosen_.clear();
  // The status is cleared first; ApplyListState then writes the no-projects text when the list is
  // empty.
  status_->clear();
  ApplyListState(FillProjectList(*list_, storage_path_));
}

void SelectProjectDialog::OnSelectionClicked() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  // One row shows its name, several show a summary text, and none disables Confirm and forgets the
  // name.
  if (selected.size() == 1) {
    chosen_ = selected.front()->text(0);
    status_->setText(chosen_);
    confirm_->setEnabled(true);
  } else if (selected.size() > 1) {
    status_->setText(Q(kMultipleProjectsSelectedText));
    confirm_->setEnabled(true);
  } else {
    chosen_.clear();
    confirm_->setEnabled(false);
  }
}

void SelectProjectDialog::Confirm() {
  const QStringList names = SelectedProjectNames(*list_);
  if (!names.isEmpty()) chosen_ = names.front();
  // Since SelectedProjectNames skips unnamed rows, this returns without closing exactly when no
  // named row is selected, e.g. Ctrl+L with an empty selection.
  if (chosen_.isEmpty() || names.isEmpty()) return;
  answer_ = true;
  accept();
}

void SelectProjectDialog::Delete(bool all) {
  // With nothing to delete, the confirmation question is not even asked.
  if (!all && list_->selectedItems().isEmpty()) return;
  if (all && list_->topLevelItemCount() == 0) return;
  // During the deletion the list, Refresh and Cancel are disabled and re-enabled. Confirm is only
  // disabled, and it is left for Rebuild and the selection handler to enable again.
  DeleteSelectedProjects(*this, *list_, all, storage_path_, [this](bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(list_), static_cast<QWidget*>(refresh_),
                       static_cast<QWidget*>(cancel_)}) {
      w->setEnabled(enabled);
    }
    if (!enabled) confirm_->setEnabled(false);
  });
  // Runs even when the user said no, so the name, status and Confirm state always match the
  // freshly read list.
  Rebuild();
}

QMenu* SelectProjectDialog::contextMenu() {
  const bool selected = !list_->selectedItems().isEmpty();
  refresh_action_->setEnabled(true);
  confirm_action_->setEnabled(selected);
  delete_action_->setEnabled(selected);
  // Clear All stays available while the list has any row, selected or not.
  clear_action_->setEnabled(selected || list_->topLevelItemCount() > 0);
  return menu_;
}

void SelectProjectDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Focus moves to the list only when it has rows to pick.
  if (list_->topLevelItemCount() > 0) list_->setFocus();
}

void SelectProjectDialog::done(int result) {
  // Every ending but an acceptance clears the answer, so Choose returns nullopt.
  if (result != QDialog::Accepted) {
    answer_ = false;
    chosen_.clear();
  }
  Status s = placement_->Save(*this);
  (void)s;  // the next start shows the designed placement
  QDialog::done(result);
}

}  // namespace quorvane::ui
