/*
 * Builds the dialog for adding one computer by hand and keeps its name and domain fields upper
 * case through MakeUpperCaseOnly. The caller's hooks supply the local name and domain used to
 * prefill empty fields, and turn a name into an address for the Resolve button. UpdateButtons runs
 * on every edit of the two required fields. Until both hold text it keeps Resolve and Add disabled
 * and shows a status message.
 */
#include "ui/queue/add_computer_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace quorvane::ui {

void MakeUpperCaseOnly(QLineEdit* edit) {
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    const QString upper = text.toUpper();
    // Returning on unchanged text ends the loop: setText below emits textChanged again, and that
    // second call finds the text already upper case.
    if (upper == text) return;
    const int caret = edit->cursorPosition();
    edit->setText(upper);
    // setText moves the caret to the end, so the old position is put back; typing a letter in the
    // middle of a word leaves the caret just after it.
    edit->setCursorPosition(caret);
  });
}

AddComputerDialog::AddComputerDialog(Hooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("AddComputerManually"));
  setWindowTitle(QStringLiteral("Add Computer Manually"));
  setModal(true);
  resize(440, 230);
  auto* layout = new QVBoxLayout(this);
  auto* header = new QLabel(QStringLiteral("Add Computer Manually"), this);
  QFont hf = header->font();
  hf.setBold(true);
  hf.setPointSizeF(hf.pointSizeF() * 1.25);
  header->setFont(hf);
  layout->addWidget(header);
  layout->addWidget(new QLabel(QStringLiteral("Add either hostname or ip-address."), this));
  auto* form = new QFormLayout();
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("edName"));
  domain_ = new QLineEdit(this);
  domain_->setObjectName(QStringLiteral("edDomain"));
  ip_ = new QLineEdit(this);
  ip_->setObjectName(QStringLiteral("edIPAddress"));
  MakeUpperCaseOnly(name_);
  MakeUpperCaseOnly(domain_);
  form->addRow(QStringLiteral("Name: (Host/IP) *"), name_);
  form->addRow(QStringLiteral("Domain/Workgroup: *"), domain_);
  form->addRow(QStringLiteral("IP Address:"), ip_);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout();
  resolve_ = new QPushButton(QStringLiteral("&Resolve..."), this);
  add_ = new QPushButton(QStringLiteral("&Add Computer"), this);
  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
  add_->setDefault(true);
  buttons->addWidget(resolve_);
  buttons->addStretch(1);
  buttons->addWidget(add_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  status_bar_ = new QStatusBar(this);
  status_bar_->setSizeGripEnabled(false);
  layout->addWidget(status_bar_);
  connect(name_, &QLineEdit::textChanged, this, &AddComputerDialog::UpdateButtons);
  connect(domain_, &QLineEdit::textChanged, this, &AddComputerDialog::UpdateButtons);
  connect(add_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(resolve_, &QPushButton::clicked, this, [this] {
    // With no resolve hook the button does nothing. An empty result leaves any typed IP address as
    // it was, so a failed lookup never erases it.
    if (!hooks_.resolve) return;
    const QString address = hooks_.resolve(name_->text().trimmed());
    if (!address.isEmpty()) ip_->setText(address);
  });
  // Runs once while the fields are still empty, so the dialog starts with both buttons disabled
  // and the missing-fields message shown.
  UpdateButtons();
}

void AddComputerDialog::UpdateButtons() {
  // The test is on the raw text, so whitespace counts as content; only an empty field keeps the
  // buttons off.
  const bool ok = !name_->text().isEmpty() && !domain_->text().isEmpty();
  resolve_->setEnabled(ok);
  add_->setEnabled(ok);
  if (ok) status_bar_->clearMessage();
  else status_bar_->showMessage(QStringLiteral("Missing fields required ..."));
}

bool AddComputerDialog::Ask() {
  if (name_->text().isEmpty() && hooks_.local_name) name_->setText(hooks_.local_name());
  // Falls back to the local name when the domain hook is missing or returns empty. Fields that
  // already hold text from an earlier use are kept, which is how values survive between calls.
  if (domain_->text().isEmpty()) {
    QString d = hooks_.local_domain ? hooks_.local_domain() : QString();
    if (d.isEmpty() && hooks_.local_name) d = hooks_.local_name();
    domain_->setText(d);
  }
  return exec() == QDialog::Accepted;
}

void AddComputerDialog::showEvent(QShowEvent* event) {
  // Repeats the name prefill for shows that don't come through Ask, then focuses the name field.
  if (name_->text().isEmpty() && hooks_.local_name) name_->setText(hooks_.local_name());
  name_->setFocus();
  QDialog::showEvent(event);
}

QString AddComputerDialog::name() const { return name_->text(); }
QString AddComputerDialog::domain() const { return domain_->text(); }
QString AddComputerDialog::ip() const { return ip_->text(); }
QString AddComputerDialog::StatusText() const { return status_bar_->currentMessage(); }

}  // namespace quorvane::ui
