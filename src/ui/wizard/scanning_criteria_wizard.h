#pragma once
// The scanning criteria wizard: scans reference hosts for what is installed
// and turns the rows the administrator ticks into search criteria lines.
#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::ui {

class ScanningCriteriaWizard : public QDialog {
  Q_OBJECT
 public:
  explicit ScanningCriteriaWizard(QWidget* parent = nullptr);
  ~ScanningCriteriaWizard() override;

  // Shows the wizard modally; `hosts` prefill the host selection window.
  // Returns the memo's lines, or nullopt when the wizard was cancelled.
  std::optional<std::vector<std::string>> Run(const std::vector<std::string>& hosts);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace quorvane::ui
