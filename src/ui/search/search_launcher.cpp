/*
 * A modal dialog that gathers host names, search criteria and exclude criteria in three plain-text
 * memos and decides whether a scan may start. Open clears the confirmation flag, refreshes the
 * scan state and blocks in exec; Scan Now sets the flag and accepts, while Cancel or Escape go
 * through reject, which clears it, so Open's return value tells the caller whether Form's contents
 * should be used. Form copies the three memos into a SearchCriteriaForm, which decides Scan Now's
 * enabled state, the status text and the office warning. The example combo and the optional wizard
 * runner both replace the search memo's text.
 */
#include "ui/search/search_launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace quorvane::ui {
namespace {

// The length is passed explicitly, so the view need not be null-terminated; the size is narrowed
// to int for Qt's API.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
std::string S(const QString& text) { return text.toStdString(); }

// No wrapping keeps one entry per visible line, the custom menu policy lets the constructor attach
// ShowMemoMenu, and Tab moves focus instead of inserting a tab.
QPlainTextEdit* MakeMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setContextMenuPolicy(Qt::CustomContextMenu);
  memo->setTabChangesFocus(true);
  return memo;
}

}  // namespace

SearchLauncher::SearchLauncher(QString local_computer, QWidget* parent)
    : QDialog(parent), local_computer_(std::move(local_computer)) {
  setObjectName("TMachineScanMachineForCriteria");
  setWindowTitle(tr("Scan Local/Remote Host - [Criteria Match Searching]"));
  setModal(true);
  resize(760, 560);

  auto* root = new QVBoxLayout(this);
  auto* header = new QLabel(
      tr("<b>Scan Local/Remote Host</b><br>Scan local/remote host for search criteria match and return all "
         "files and registry data that match your results."),
      this);
  header->setWordWrap(true);
  root->addWidget(header);

  auto* group = new QGroupBox(tr(" Host and criteria requirements "), this);
  auto* grid = new QHBoxLayout(group);
  auto* memos = new QVBoxLayout;
  hosts_ = MakeMemo(group);
  hosts_->setObjectName("memRemoteHosts");
  search_ = MakeMemo(group);
  search_->setObjectName("memSearchCriteria");
  exclude_ = MakeMemo(group);
  exclude_->setObjectName("memExcludeCriteria");
  auto add_memo = [&](const QString& caption, QPlainTextEdit* memo) {
    auto* label = new QLabel(caption, group);
    label->setBuddy(memo);
    memos->addWidget(label);
    memos->addWidget(memo);
  };
  add_memo(tr("Host Name: (multiple hosts supported)"), hosts_);
  add_memo(tr("Search criteria:"), search_);
  add_memo(tr("Exclude criteria:"), exclude_);
  grid->addLayout(memos, 3);

  auto* side = new QVBoxLayout;
  side->addWidget(new QLabel(tr("If you are in doubt on how to create a\ngood working search criteria please\n"
                                "take a look on few examples."),
                             group));
  examples_ = new QComboBox(group);
  examples_->setObjectName("cbSearchCriteriaExamples");
  for (const std::string& name : CriteriaExampleNames()) examples_->addItem(Q(name));
  examples_->setPlaceholderText(tr("Choose an example ..."));
  // With index -1 the placeholder shows, so no example is selected until the user activates one,
  // which then fires ExampleChosen.
  examples_->setCurrentIndex(-1);
  side->addWidget(examples_);
  auto* wizard_group = new QGroupBox(tr(" Search criteria wizard "), group);
  auto* wizard_layout = new QVBoxLayout(wizard_group);
  auto* wizard_note = new QLabel(
      tr("You can also use our built-in search criteria wizard that can either scan local or a remote computer "
         "for various of informations including installed applications, program files folders, registry keys "
         "etc... and use the results to find the right names."),
      wizard_group);
  wizard_note->setWordWrap(true);
  wizard_layout->addWidget(wizard_note);
  wizard_ = new QPushButton(tr("&Execute Wizard"), wizard_group);
  wizard_->setObjectName("btnCriteriaWizard");
  // Stays disabled until SetWizardRunner receives a non-empty runner.
  wizard_->setEnabled(false);
  wizard_layout->addWidget(wizard_);
  side->addWidget(wizard_group);
  auto* advice = new QLabel(
      tr("For best search results we recommend you to search a clean computer that only have the specific "
         "software installed that you want to make your criteria on. This computer can either be a VMWare or a "
         "regular computer that you have a remote administrator privilege for."),
      group);
  advice->setWordWrap(true);
  side->addWidget(advice);
  side->addStretch();
  grid->addLayout(side, 2);
  root->addWidget(group, 1);

  auto* buttons = new QHBoxLayout;
  status_ = new QLabel(this);
  buttons->addWidget(status_, 1);
  scan_ = new QPushButton(tr("&Scan Now"), this);
  scan_->setObjectName("btnScanNow");
  cancel_ = new QPushButton(tr("&Cancel"), this);
  cancel_->setObjectName("btnCancel");
  buttons->addWidget(scan_);
  buttons->addWidget(cancel_);
  root->addLayout(buttons);

  // Routes the hosts memo's key presses through eventFilter before the memo handles them.
  hosts_->installEventFilter(this);
  for (QPlainTextEdit* memo : {hosts_, search_, exclude_}) {
    connect(memo, &QWidget::customContextMenuRequested, this,
            [this, memo](const QPoint& at) { ShowMemoMenu(memo, at); });
  }
  // The hosts memo alone does not refresh the state (only opening does).
  connect(search_, &QPlainTextEdit::textChanged, this, &SearchLauncher::RefreshScanState);
  connect(exclude_, &QPlainTextEdit::textChanged, this, &SearchLauncher::RefreshScanState);
  connect(examples_, qOverload<int>(&QComboBox::activated), this, &SearchLauncher::ExampleChosen);
  connect(wizard_, &QPushButton::clicked, this, &SearchLauncher::RunWizard);
  connect(scan_, &QPushButton::clicked, this, &SearchLauncher::ScanNow);
  connect(cancel_, &QPushButton::clicked, this, &SearchLauncher::reject);
  // Sets the initial button and status from the still empty memos.
  RefreshScanState();
}

void SearchLauncher::SetWizardRunner(WizardRunner runner) {
  wizard_runner_ = std::move(runner);
  // Passing an empty function disables the button again.
  wizard_->setEnabled(static_cast<bool>(wizard_runner_));
}

bool SearchLauncher::Open() {
  // Reset first so a Scan Now from an earlier opening cannot make this one report success.
  confirmed_ = false;
  RefreshScanState();
  exec();
  return confirmed_;
}

SearchCriteriaForm SearchLauncher::Form() const {
  return {S(hosts_->toPlainText()), S(search_->toPlainText()), S(exclude_->toPlainText())};
}

QString SearchLauncher::statusText() const { return status_->text(); }

void SearchLauncher::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only an empty memo gets the local computer's name, so hosts left from an earlier opening are
  // kept.
  if (hosts_->toPlainText().isEmpty()) hosts_->setPlainText(local_computer_);
  // The filled-in host counts too: a scan state computed before it would
  // leave Scan Now disabled with both memos filled.
  RefreshScanState();
  hosts_->setFocus();
}

bool SearchLauncher::eventFilter(QObject* watched, QEvent* event) {
  // Typed letters become capitals; pasted text stays as it was.
  if (watched == hosts_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Ctrl, Alt and Meta combinations pass through so shortcuts keep working; text differing from
    // its upper case means it has a lowercase letter; isPrint skips control characters. Typing "a"
    // inserts "A", while "A" or "1" go to the default handling.
    if (plain && !text.isEmpty() && text != text.toUpper() && text.at(0).isPrint()) {
      hosts_->insertPlainText(text.toUpper());
      // Returning true consumes the original key press, so the lowercase letter is never inserted.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Overridden so that Cancel, Escape and closing the window all leave confirmed_ false before exec
// returns.
void SearchLauncher::reject() {
  confirmed_ = false;
  QDialog::reject();
}

void SearchLauncher::RefreshScanState() {
  const SearchCriteriaForm form = Form();
  scan_->setEnabled(form.ScanEnabled());
  status_->setText(Q(form.ScanStateText()));
}

void SearchLauncher::ScanNow() {
  // The warning does not stop the scan: after it is dismissed the flag is still set and the dialog
  // accepted.
  if (Form().WarnsOffice()) QMessageBox::warning(this, windowTitle(), Q(kOfficeWarning));
  confirmed_ = true;
  accept();
}

void SearchLauncher::RunWizard() {
  if (!wizard_runner_) return;
  // The runner receives the hosts parsed by the form; an empty result leaves the search memo
  // unchanged.
  std::vector<std::string> lines = wizard_runner_(Form().Hosts());
  if (lines.empty()) return;
  QStringList text;
  for (const std::string& line : lines) text << Q(line);
  // setPlainText emits textChanged, so RefreshScanState runs and Scan Now follows the new
  // criteria.
  search_->setPlainText(text.join('\n'));
}

void SearchLauncher::ExampleChosen(int index) {
  // The example is looked up by the shown item text; a name without an example yields no value and
  // nothing changes.
  std::optional<std::vector<std::string>> lines = CriteriaExample(S(examples_->itemText(index)));
  if (!lines) return;
  QStringList text;
  for (const std::string& line : *lines) text << Q(line);
  search_->setPlainText(text.join('\n'));
}

void SearchLauncher::ShowMemoMenu(QPlainTextEdit* memo, const QPoint& at) {
  // Built fresh on each request, so each entry's enabled state reflects the selection, undo
  // history and clipboard at that moment.
  QMenu menu(memo);
  const bool selected = memo->textCursor().hasSelection();
  menu.addAction(tr("Undo"), memo, &QPlainTextEdit::undo)->setEnabled(memo->document()->isUndoAvailable());
  menu.addAction(tr("Cut"), memo, &QPlainTextEdit::cut)->setEnabled(selected);
  menu.addAction(tr("Copy"), memo, &QPlainTextEdit::copy)->setEnabled(selected);
  menu.addAction(tr("Paste"), memo, &QPlainTextEdit::paste)->setEnabled(memo->canPaste());
  // Delete keeps the removed text on the clipboard, as Cut does.
  menu.addAction(tr("Delete"), memo, &QPlainTextEdit::cut)->setEnabled(selected);
  menu.addSeparator();
  menu.addAction(tr("Select All"), memo, &QPlainTextEdit::selectAll);
  // The requested point is in the memo's coordinates and must be mapped to global ones for the
  // popup; exec blocks until the menu closes.
  menu.exec(memo->mapToGlobal(at));
}

}  // namespace quorvane::ui
