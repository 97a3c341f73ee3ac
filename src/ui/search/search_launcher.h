#pragma once
// "Scan Local/Remote Host - [Criteria Match Searching]": the reference hosts,
// the search lines and the exclude lines of a critical search.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "authoring/search_criteria.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvane::ui {

class SearchLauncher : public QDialog {
  Q_OBJECT
 public:
  // The scanning criteria wizard, given the hosts of the hosts memo; returns
  // the wizard's criteria lines however it was closed (empty: no lines).
  using WizardRunner = std::function<std::vector<std::string>(const std::vector<std::string>& hosts)>;

  // `local_computer` fills an empty hosts memo when the window is shown.
  explicit SearchLauncher(QString local_computer, QWidget* parent = nullptr);

  // Without a runner "&Execute Wizard" is disabled.
  void SetWizardRunner(WizardRunner runner);

  // Clears the confirmation, refreshes the Scan Now state and shows the
  // window modally. True when "&Scan Now" confirmed it.
  bool Open();
  bool confirmed() const { return confirmed_; }

  // The memos as they are now.
  SearchCriteriaForm Form() const;

  QPlainTextEdit* hostsMemo() const { return hosts_; }
  QPlainTextEdit* searchMemo() const { return search_; }
  QPlainTextEdit* excludeMemo() const { return exclude_; }
  QComboBox* examples() const { return examples_; }
  QPushButton* wizardButton() const { return wizard_; }
  QPushButton* scanButton() const { return scan_; }
  QPushButton* cancelButton() const { return cancel_; }
  QString statusText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void RefreshScanState();
  void ScanNow();
  void RunWizard();
  void ExampleChosen(int index);
  void ShowMemoMenu(QPlainTextEdit* memo, const QPoint& at);

  QString local_computer_;
  WizardRunner wizard_runner_;
  bool confirmed_ = false;
  QPlainTextEdit* hosts_ = nullptr;
  QPlainTextEdit* search_ = nullptr;
  QPlainTextEdit* exclude_ = nullptr;
  QComboBox* examples_ = nullptr;
  QPushButton* wizard_ = nullptr;
  QPushButton* scan_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace quorvane::ui
