#pragma once
// "Task Confirmation": shown just before an uninstall run starts, with every
// computer of the machine queue and the projects the run will remove. The
// administrator may drop projects (and computers) or cancel.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/confirm/task_kind.h"

class QCheckBox;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class QLabel;

namespace quorvane {
class TSettings;
class ISettingsStore;
}

namespace quorvane::ui {

// One computer of the queue as the dialog lists it.
struct QueueHost {
  std::string machine;
  std::string domain;
  std::string ip;
  bool operator==(const QueueHost&) const = default;
};

class TaskConfirmationDialog : public QDialog {
  Q_OBJECT
 public:
  // `settings` holds "DisplayTaskConfirmation" (the check box follows it);
  // `store`, when given, is where the check box's state is written on close.
  // `placement_folder`: folder of "Settings.ini" (empty: the program's).
  TaskConfirmationDialog(TSettings& settings, ISettingsStore* store,
                         std::filesystem::path placement_folder = {}, QWidget* parent = nullptr);
  ~TaskConfirmationDialog() override;

  // Fills the dialog (projects with the trimmed text of their
  // "DESCRIPTIONS.txt" from `storage_path`, every queue row) and shows it
  // modally. On a confirmation `projects` loses the projects dropped in the
  // dialog and `hosts` the computers removed there; otherwise both stay.
  // `status` receives the preparation texts for the caller's status bar.
  bool ConfirmTask(TaskKind kind, std::vector<std::string>& projects, std::vector<QueueHost>& hosts,
                   const std::string& storage_path,
                   const std::function<void(const QString&)>& status = {});

  // What the dialog lists now (for the caller and the tests).
  std::vector<std::string> ProjectNames() const;
  std::vector<QueueHost> Hosts() const;
  QString StatusText() const;
  bool ConfirmEnabled() const;

 protected:
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Prepare(TaskKind kind, const std::vector<std::string>& projects,
               const std::vector<QueueHost>& hosts, const std::string& storage_path,
               const std::function<void(const QString&)>& status);
  void EvaluateButtons();
  void ShowMachineMenu(const QPoint& pos);
  void ShowProjectMenu(const QPoint& pos);
  void DeleteSelectedMachines();
  void ClearMachines();
  void DeleteSelectedProjects();
  void ClearProjects();
  void RestorePlacement();

  TSettings& settings_;
  ISettingsStore* store_;
  std::filesystem::path placement_folder_;
  TaskKind kind_ = TaskKind::kUninstall;
  std::vector<std::string>* run_projects_ = nullptr;

  QLabel* header_ = nullptr;
  QLabel* subheader_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QTreeWidget* machines_ = nullptr;
  QTreeWidget* projects_ = nullptr;
  QCheckBox* show_dialog_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
};

}  // namespace quorvane::ui
