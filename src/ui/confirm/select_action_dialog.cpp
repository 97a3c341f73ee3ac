/*
 * Offers two clickable panels, uninstall and edit, for one project and records which one the user
 * pressed. SelectAction calls Prepare, which resets the choice, titles the dialog and enables both
 * panels only when the project exists in storage, then runs the dialog modally. eventFilter is
 * installed on each panel and its labels: it colours a panel while hovered, and a press stores the
 * choice and accepts. Cancel rejects and leaves kNone.
 */
#include "ui/confirm/select_action_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include "storage/project_store.h"

namespace quorvane::ui {

const char* SelectedActionText(SelectedAction action) {
  switch (action) {
    case SelectedAction::kUninstall: return kSelectActionUninstall;
    case SelectedAction::kEdit: return kSelectActionEdit;
    case SelectedAction::kNone: break;
  }
  // kNone and any value the switch does not list give "".
  return "";
}

namespace {

QFrame* ActionPanel(QWidget* parent, const QString& name, const QString& title, const QString& text) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setFrameShape(QFrame::StyledPanel);
  // Needed so that the Window colour set by SetPanelColour is painted as the panel's background.
  panel->setAutoFillBackground(true);
  panel->setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(panel);
  auto* t = new QLabel(title, panel);
  QFont f = t->font();
  f.setBold(true);
  t->setFont(f);
  auto* d = new QLabel(text, panel);
  d->setWordWrap(true);
  layout->addWidget(t);
  layout->addWidget(d);
  return panel;
}

void SetPanelColour(QFrame* panel, bool hovered) {
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, hovered ? QColor(Qt::white)
                                         : panel->style()->standardPalette().color(QPalette::Button));
  panel->setPalette(pal);
}

}  // namespace

SelectActionDialog::SelectActionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SelectAction"));
  setModal(true);
  resize(560, 330);
  auto* layout = new QVBoxLayout(this);
  header_ = new QLabel(this);
  QFont hf = header_->font();
  hf.setBold(true);
  hf.setPointSizeF(hf.pointSizeF() * 1.25);
  header_->setFont(hf);
  layout->addWidget(header_);
  auto* sub = new QLabel(
      QStringLiteral("Select the action you want to perform on selected search criteria results."), this);
  sub->setWordWrap(true);
  layout->addWidget(sub);
  uninstall_panel_ = ActionPanel(
      this, QStringLiteral("pnlUninstall"), QStringLiteral("UNINSTALL SEARCH CRITERIA RESULTS"),
      QStringLiteral("This task allows you to uninstall selected search criteria results from remote hosts."));
  edit_panel_ = ActionPanel(
      this, QStringLiteral("pnlEdit"), QStringLiteral("EDIT SEARCH CRITERIA RESULTS"),
      QStringLiteral("This task allows you to load and edit the selected search criteria results into the editor."));
  for (QFrame* panel : {uninstall_panel_, edit_panel_}) {
    SetPanelColour(panel, false);
    panel->installEventFilter(this);
    // Filtering the labels as well means a pointer or a press over a label still counts for its
    // panel.
    for (QWidget* child : panel->findChildren<QWidget*>()) child->installEventFilter(this);
    layout->addWidget(panel);
  }
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  status_bar_ = new QStatusBar(this);
  status_bar_->setSizeGripEnabled(false);
  layout->addWidget(status_bar_);
}

void SelectActionDialog::Prepare(const QString& project_name, const std::string& storage_path) {
  // Reset first so that a cancelled run returns kNone even after an earlier choice.
  chosen_ = SelectedAction::kNone;
  status_bar_->showMessage(QStringLiteral("Selected Search Criteria: ") + project_name);
  const QString title = QStringLiteral("Select Action For ") + project_name + QStringLiteral(" Results");
  setWindowTitle(title);
  header_->setText(title);
  // Both panels follow one existence check, so either both are enabled or neither; the "not
  // available" message replaces the "Selected Search Criteria" line.
  const bool exists = ProjectExists(project_name.toStdString(), storage_path);
  uninstall_panel_->setEnabled(exists);
  edit_panel_->setEnabled(exists);
  if (!exists) {
    status_bar_->showMessage(project_name +
                             QStringLiteral(" is not available in search criteria storage"));
  }
}

SelectedAction SelectActionDialog::SelectAction(const QString& project_name,
                                                const std::string& storage_path) {
  Prepare(project_name, storage_path);
  // exec blocks until accept or reject; chosen_ then holds the pressed panel, or kNone after
  // Cancel or closing.
  exec();
  return chosen_;
}

QString SelectActionDialog::StatusText() const { return status_bar_->currentMessage(); }
bool SelectActionDialog::ActionsEnabled() const {
  return uninstall_panel_->isEnabled() && edit_panel_->isEnabled();
}

bool SelectActionDialog::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  QFrame* panel = nullptr;
  if (w == uninstall_panel_ || uninstall_panel_->isAncestorOf(w)) panel = uninstall_panel_;
  if (w == edit_panel_ || edit_panel_->isAncestorOf(w)) panel = edit_panel_;
  // Disabled panels ignore hover and presses; their events and those of other widgets go on to
  // QDialog::eventFilter.
  if (panel && panel->isEnabled()) {
    switch (event->type()) {
      case QEvent::Enter:
        SetPanelColour(panel, true);
        break;
      case QEvent::Leave:
        // A Leave sent by a label while the pointer is still over its panel keeps the hover
        // colour.
        if (!panel->underMouse()) SetPanelColour(panel, false);
        break;
      case QEvent::MouseButtonPress:
        chosen_ = panel == uninstall_panel_ ? SelectedAction::kUninstall : SelectedAction::kEdit;
        // The colour is reset before closing so the panel is not left white the next time the
        // dialog is shown.
        SetPanelColour(panel, false);
        accept();
        // Returning true consumes the press so it goes no further.
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace quorvane::ui
