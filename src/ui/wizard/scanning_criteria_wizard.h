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

class QTreeWidgetItem;

namespace quorvane::ui {

class PostingSink;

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

  // The memo's lines as they stand, however the wizard closed (the
  // launcher takes them also after Cancel when there are any).
  std::vector<std::string> CriteriaLines() const;

  // The lists the protection filter contributes (tests give their own).
  void SetScanLists(authoring::WizardScanLists lists);

  // A scan runs; StopScan ends it (the rows found so far stay).
  bool Scanning() const;
  void StopScan();

 signals:
  // A scan ran to its end (not after StopScan).
  void ScanFinished();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class PostingSink;
  void StartScan();
  void ShowStatus(const QString& text);
  void AddRows(const std::vector<authoring::ScanRow>& rows);
  void FinishScan();
  void SetScanning(bool on);
  void RefreshLists();
  // A row the administrator left unchecked: its lines leave the memo.
  void RowUnticked(int list, QTreeWidgetItem* item);

  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace quorvane::ui
