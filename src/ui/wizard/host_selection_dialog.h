#pragma once
// Chooses the hosts the scanning criteria wizard scans and what it fetches.
#include <QDialog>

#include <string>
#include <vector>

#include "authoring/wizard_scan.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvane::ui {

class HostSelectionDialog : public QDialog {
  Q_OBJECT
 public:
  explicit HostSelectionDialog(QWidget* parent = nullptr);

  // Clears the host list and puts `text` into the memo.
  void Prepare(const QString& text);
  // True when "&Scan Now" closed the dialog with at least one host.
  bool ScanRequested() const { return scan_requested_ && !hosts_.empty(); }
  const std::vector<std::string>& Hosts() const { return hosts_; }
  // The fetch switches and the skip switch (settings fields untouched).
  void ApplyTo(authoring::WizardScanOptions& options) const;

 private:
  void Refresh();
  void ScanNow();

  QPlainTextEdit* memo_;
  QCheckBox *apps_, *program_files_, *registry_, *services_, *drivers_, *shell_, *skip_;
  QLabel* status_;
  QPushButton *scan_, *cancel_;
  std::vector<std::string> hosts_;
  bool scan_requested_ = false;
  bool upper_casing_ = false;
};

}  // namespace quorvane::ui
