/*
 * A modal dialog that asks for the storage folder. Ask presets the answer and an empty path field,
 * runs the dialog and returns the answer. Each button, Enter and Escape set the answer through
 * Finish, while the frame's close box keeps the preset. UpdateState ties OK and the status line to
 * whether the field is empty. Browse goes through the replaceable browser_ and checks that the
 * chosen folder exists.
 */
#include "ui/storage/storage_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "storage/storage_texts.h"
#include "ui/storage/ui_text.h"

namespace quorvane::ui {

StorageDialog::StorageDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("SelectStorageForm");
  setWindowTitle(Q(kStorageDialogCaption));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Search criteria storage:"), this));
  // The caller presets the default storage folder of its platform.
  path_ = new QLineEdit(this);
  path_->setObjectName("PathField");
  path_->setMinimumWidth(360);
  row->addWidget(path_, 1);
  browse_ = new QPushButton(QStringLiteral("..."), this);
  browse_->setObjectName("BrowseButton");
  browse_->setFixedWidth(32);
  row->addWidget(browse_);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(tr("&OK"), this);
  ok_->setObjectName("OkButton");
  cancel_ = new QPushButton(tr("&Cancel"), this);
  cancel_->setObjectName("CancelButton");
  // Enter is handled by the field itself (see keyPressEvent).
  ok_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  status_ = new QLabel(this);
  status_->setObjectName("StatusBar");
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setMinimumHeight(status_->fontMetrics().height() + 6);
  layout->addWidget(status_);

  connect(path_, &QLineEdit::textChanged, this, [this] { UpdateState(); });
  connect(path_, &QLineEdit::returnPressed, this, [this] {
    // Enter with text accepts. With an empty field the dialog ends on the preset answer, e.g.
    // Ask(path, true), a cleared field and Enter returns true.
    if (!path_->text().isEmpty()) {
      Finish(true);
    } else {
      Finish(answer_);
    }
  });
  connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(ok_, &QPushButton::clicked, this, [this] { Finish(true); });
  connect(cancel_, &QPushButton::clicked, this, [this] { Finish(false); });
  // The default browser is Qt's folder dialog; setBrowser replaces it.
  browser_ = [](QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
  };
  // An empty field at construction disables OK and shows the missing-field text.
  UpdateState();
}

QString StorageDialog::path() const { return path_->text(); }
void StorageDialog::setPath(const QString& path) { path_->setText(path); }
QString StorageDialog::statusText() const { return status_->text(); }

bool StorageDialog::Ask(const QString& setting_path, bool preset_yes) {
  answer_ = preset_yes;
  // Text already in the field, e.g. from setPath before Ask, wins over the setting.
  if (path_->text().isEmpty()) path_->setText(setting_path);
  UpdateState();
  exec();
  // The answer from Finish, or the preset when the frame closed the dialog.
  return answer_;
}

void StorageDialog::UpdateState() {
  const bool empty = path_->text().isEmpty();
  ok_->setEnabled(!empty);
  // The status line is cleared as soon as the field holds any text.
  status_->setText(empty ? Q(kStorageFieldMissingText) : QString());
}

void StorageDialog::Browse() {
  const QString chosen = browser_(this, Q(kStorageBrowserTitle), path_->text());
  // A cancelled browser changes only the status line; the field and OK stay as they were.
  if (chosen.isEmpty()) {
    status_->clear();
    return;
  }
  if (QDir(chosen).exists()) {
    // setText triggers UpdateState, which clears the status line, so the exists text has to be set
    // after it. Separators become the platform's, e.g. backslashes on Windows.
    path_->setText(QDir::toNativeSeparators(chosen));
    ok_->setEnabled(true);
    status_->setText(Q(kStorageChosenExistsText));
  } else {
    // OK is disabled although the field keeps its text; the next edit of the field enables it
    // again through UpdateState.
    ok_->setEnabled(false);
    path_->setFocus();
    status_->setText(Q(kStorageChosenMissingText));
    QMessageBox::warning(this, Q(kStorageDialogCaption), MessageText(kStorageChosenMissingWarning));
  }
}

void StorageDialog::Finish(bool yes) {
  answer_ = yes;
  // done ends the exec loop in Ask, which then returns answer_.
  done(yes ? QDialog::Accepted : QDialog::Rejected);
}

void StorageDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Focus goes back to the path field on every show.
  path_->setFocus();
}

void StorageDialog::closeEvent(QCloseEvent* event) {
  // The frame's close box keeps the answer the dialog was opened with.
  QDialog::closeEvent(event);
}

void StorageDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Handled here so that Escape sets the answer to false; QDialog's own Escape would reject and
    // leave the preset answer.
    Finish(false);
    return;
  }
  // Return and Enter that reach the dialog are dropped, so QDialog's default-button handling never
  // acts; the field's returnPressed has already handled them.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;  // the field's
  QDialog::keyPressEvent(event);
}

}  // namespace quorvane::ui
