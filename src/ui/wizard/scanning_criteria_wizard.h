#pragma once
// The scanning criteria wizard: scans reference hosts for what is installed
// and turns the rows the administrator ticks into search criteria lines.
#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authoring/wizard_scan.h"
#include "platform/platform.h"

namespace quorvane::ui {

class ScanningCriteriaWizard : public QDialog {
  Q_OBJECT
 public:
  // Scans through `platform` (which must outlive the wizard), with the
  // program's settings and protection filter lists.
  explicit ScanningCriteriaWizard(platform::IPlatform& platform, QWidget* parent = nullptr);
  ~ScanningCriteriaWizard() override;

  // Shows the wizard modally; `hosts` prefill the host selection window
  // (the local computer when empty). Returns the memo's lines, or nullopt
  // when the wizard was cancelled. Lists and memo stay for the next showing.
  std::optional<std::vector<std::string>> Run(const std::vector<std::string>& hosts);

  // The lists the protection filter contributes (tests give their own).
  void SetScanLists(authoring::WizardScanLists lists);

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace quorvane::ui
