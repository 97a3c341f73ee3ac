/*
 * Builds the modal dialog where a person types computer names, one per line, and picks what the
 * scan fetches. Typing upper-cases the names and, like toggling a fetch switch, runs Refresh,
 * which enables Scan Now only when there is text and at least one fetch switch is on. Scan Now
 * splits the text into lines and accepts. The caller then reads ScanRequested, Hosts and ApplyTo,
 * and Prepare resets the host list and text before each use.
 */
#include "ui/wizard/host_selection_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/text.h"

namespace quorvane::ui {

HostSelectionDialog::HostSelectionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("TMachineCreateScanningCriteriaSelectMachine");
  setWindowTitle("Select Computer(s) to Fetch Informations From");
  setModal(true);

  auto* header = new QLabel("<b>Select Computer(s) to Fetch Informations From</b><br>"
                            "Write one or more computer names to fetch informations remotely.");
  auto* hosts_box = new QGroupBox(" Add one or more computer names here ");
  memo_ = new QPlainTextEdit;
  memo_->setObjectName("memComputerNames");
  (new QVBoxLayout(hosts_box))->addWidget(memo_);

  auto check = [](const char* name, const char* caption, bool on) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    box->setChecked(on);
    return box;
  };
  apps_ = check("cbFetchInstalledApps", "Fetch Installed Applications", true);
  program_files_ = check("cbFetchProgramFiles", "Fetch Program Files", true);
  registry_ = check("cbFetchRegistryKeys", "Fetch Registry Keys", true);
  services_ = check("cbFetchServices", "Fetch Services", true);
  drivers_ = check("cbFetchDrivers", "Fetch Drivers", false);
  shell_ = check("cbFetchShellExtensions", "Fetch Shell Extensions", false);
  skip_ = check("cbSkipFetchingCommonProducts", "Skip Fetching Common Products", true);
  auto* skip_note =
      new QLabel("By skipping common products you wont get products like *Microsoft*, *VMWare* etc...");
  skip_note->setWordWrap(true);

  auto* options = new QGroupBox(" Options ");
  auto* ol = new QVBoxLayout(options);
  // skip_ is left out of this list and out of Refresh's: it narrows a scan but cannot enable one.
  for (QCheckBox* b : {apps_, program_files_, registry_, services_, drivers_, shell_}) ol->addWidget(b);
  ol->addSpacing(8);
  ol->addWidget(skip_);
  ol->addWidget(skip_note);
  ol->addStretch();

  status_ = new QLabel;
  status_->setObjectName("lblStatus");
  scan_ = new QPushButton("&Scan Now");
  scan_->setObjectName("btnScanNow");
  scan_->setDefault(true);
  cancel_ = new QPushButton("&Cancel");
  cancel_->setObjectName("btnCancel");

  auto* middle = new QHBoxLayout;
  middle->addWidget(hosts_box, 1);
  middle->addWidget(options);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status_, 1);
  buttons->addWidget(scan_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addLayout(middle, 1);
  layout->addLayout(buttons);
  resize(640, 360);

  // setPlainText below emits textChanged again; upper_casing_ makes that nested call return at
  // once, and the outer call then runs Refresh.
  connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
    if (upper_casing_) return;
    QString text = memo_->toPlainText();
    QString upper = text.toUpper();
    if (upper != text) {
      // Upper-case in place, keeping the cursor where the person types.
      upper_casing_ = true;
      int pos = memo_->textCursor().position();
      memo_->setPlainText(upper);
      QTextCursor c = memo_->textCursor();
      // Upper-casing can change the text's length, so the old cursor position is clamped to the
      // new length.
      c.setPosition(std::min(pos, static_cast<int>(upper.size())));
      memo_->setTextCursor(c);
      upper_casing_ = false;
    }
    Refresh();
  });
  for (QCheckBox* b : {apps_, program_files_, registry_, services_, drivers_, shell_})
    connect(b, &QCheckBox::toggled, this, &HostSelectionDialog::Refresh);
  connect(scan_, &QPushButton::clicked, this, &HostSelectionDialog::ScanNow);
  // The host list is emptied so that ScanRequested is false even after an earlier scan.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    hosts_.clear();
    reject();
  });
  Refresh();
}

// clear() and setPlainText both fire the textChanged handler, so the given text is upper-cased
// too. The switches are not reset, so choices carry over between runs.
void HostSelectionDialog::Prepare(const QString& text) {
  hosts_.clear();
  scan_requested_ = false;
  memo_->clear();
  memo_->setPlainText(text);
  Refresh();
  memo_->setFocus();
}

void HostSelectionDialog::Refresh() {
  bool any = false;
  for (QCheckBox* b : {apps_, program_files_, registry_, services_, drivers_, shell_})
    any = any || b->isChecked();
  // Only emptiness is tested, so text of blank lines alone enables the button; ScanNow's check on
  // the split lines catches that later.
  bool ok = !memo_->toPlainText().isEmpty() && any;
  scan_->setEnabled(ok);
  status_->setText(ok ? "One or more options are available - scan enabled"
                      : "One or more options are not setup correctly - scan disabled");
}

void HostSelectionDialog::ScanNow() {
  std::vector<std::string> lines = SplitLines(memo_->toPlainText().toStdString());
  // With no lines the dialog stays open, and focus goes back to the memo for another try.
  if (lines.empty()) {
    QMessageBox::warning(this, windowTitle(), "Please specify one or more computer names\n");
    memo_->setFocus();
    return;
  }
  hosts_ = std::move(lines);
  scan_requested_ = true;
  accept();
}

// Reads the switches as they stand now, so it gives the choices that closed the dialog only until
// they are changed again.
void HostSelectionDialog::ApplyTo(authoring::WizardScanOptions& o) const {
  o.fetch_applications = apps_->isChecked();
  o.fetch_program_files = program_files_->isChecked();
  o.fetch_registry_keys = registry_->isChecked();
  o.fetch_services = services_->isChecked();
  o.fetch_drivers = drivers_->isChecked();
  o.fetch_shell_extensions = shell_->isChecked();
  o.skip_common_products = skip_->isChecked();
}

}  // namespace quorvane::ui
