/*
 * Builds a modal window where a suggestion can be typed. Below the text box sit a note that
 * sending is unavailable, a Send button that starts out disabled, and a default Close button. The
 * dialog never reads or delivers the typed text itself; callers reach it through textField.
 */
#include "ui/main/suggest_feature_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvane::ui {

SuggestFeatureDialog::SuggestFeatureDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("SuggestFeature");
  setWindowTitle(tr("Suggest Feature"));
  setModal(true);
  resize(520, 360);
  setMinimumSize(420, 280);

  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(tr("Have ideas for program improvements? Describe what would help you:"), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("memSuggestion");
  text_->setPlaceholderText(tr("Your suggestion"));
  layout->addWidget(text_, 1);
  note_ = new QLabel(tr("Sending is not available in this version: copy the text to keep it."), this);
  note_->setObjectName("SendNote");
  note_->setWordWrap(true);
  layout->addWidget(note_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  send_ = new QPushButton(tr("&Send"), this);
  send_->setObjectName("btnSend");
  // No transport exists to deliver a suggestion.
  send_->setEnabled(false);
  close_ = new QPushButton(tr("&Close"), this);
  close_->setObjectName("btnClose");
  // Close is the default button, so Enter ends the dialog rather than landing on the disabled
  // Send.
  close_->setDefault(true);
  buttons->addWidget(send_);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  // Close and Escape both end the dialog through reject, so exec never reports it as accepted.
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the note label, so callers can check the wording the window shows about sending.
QString SuggestFeatureDialog::noteText() const { return note_->text(); }

}  // namespace quorvane::ui
