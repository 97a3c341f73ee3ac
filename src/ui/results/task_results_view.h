#pragma once
// The "Task Execution Results" page of the main window: "Terminate Active
// Thread", the basic results (progress list with the live panel and
// "&Search Criteria Results"), the detailed results grid, the protected
// uninstall items, the run status bar and a run summary. It shows a run from
// its events and saves, loads, exports and clears the results.
#include <QWidget>
#include <array>
#include <vector>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/jobs.h"
#include "engine/report.h"
#include "settings/settings_snapshot.h"
#include "ui/confirm/task_kind.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeView;
class QWidget;


namespace quorvane::ui {

class DetailedResultsModel;
class DetailedResultsStore;
class ProgressListModel;
class RunSummaryChart;

class TaskResultsView : public QWidget {
  Q_OBJECT
 public:
  explicit TaskResultsView(QWidget* parent = nullptr);
  ~TaskResultsView() override;

  // Before a run: empties the lists for the task, sets the live panel and
  // shows "Basic Results".
  void PrepareRun(quorvane::TaskKind kind, const quorvane::SettingsSnapshot& s);
  // Every event of the run, in order, on the window's thread.
  void OnRunEvent(const quorvane::RunEvent& e);
  // The run is over: total time, summary, "Terminate Active Thread" hidden.
  void EndRun(const quorvane::JobResult& r);
  // Off while the main window works: the grid and the buttons are disabled.
  void SetIdle(bool idle);

  // Whether "&Uninstall Search Criteria Results" of the menus is enabled
  // (the main window's "storage has projects"). Default: enabled.
  void SetProjectsAvailable(std::function<bool()> has_projects);
  // Whether a run is going on (between PrepareRun and EndRun).
  bool RunInProgress() const { return running_; }
  // Hosts whose worker started and has not ended.
  int ActiveHosts() const { return active_hosts_; }

  // The results' file operations, as the menus run them, without the file
  // dialogs: each shows its status text and returns whether it worked.
  bool SaveBasicResults(const QString& path);
  bool LoadBasicResults(const QString& path);
  bool SaveDetailedResults(const QString& path);
  bool LoadDetailedResults(const QString& path);
  bool ExportBasicResults(const QString& path);
  bool ExportDetailedResults(const QString& path);

  // For the main window and the tests.
  ProgressListModel& progress_model();
  DetailedResultsModel& detailed_model();
  DetailedResultsStore& detailed_store();
  QTreeView* progress_list() const { return progress_list_; }
  QTreeView* detailed_grid() const { return detailed_grid_; }
  QMenu* basic_menu() const { return basic_menu_; }
  QMenu* detailed_menu() const { return detailed_menu_; }
  QString PanelText(int panel) const;  // run status bar, 0..2
  QString LiveValue(int counter) const; // "Files scanned:" ... "Registry found:"
  QString ProtectedItemsText() const;
  bool ProtectedItemsPageVisible() const;
  QPushButton* terminate_button() const { return terminate_button_; }
  QPushButton* review_button() const { return review_button_; }
  // Succeeded, failed, terminated hosts of the summary.
  std::array<int, 3> SummaryCounts() const;
  // Refreshes the menus' entries as they are when a menu opens.
  void UpdateMenu(QMenu* menu);
  // The per-host details shown by a double click in the progress list (null
  // before the first).
  QDialog* host_details() const { return host_details_; }
  // The page shown (0 basic, 1 detailed, 2 protected items).
  QTabWidget* pages() const { return pages_; }

 signals:
  // "Terminate Active Thread" or the menu entry, after the confirmation.
  void terminateRequested();
  // "&Search Criteria Results".
  void reviewResultsRequested();
  // "Create &Search Criteria" and "&Uninstall Search Criteria Results" of the menus.
  void createSearchCriteriaRequested();
  void uninstallRequested();
  // A text for the main window's status bar ("Save to File Complete", ...).
  void statusText(const QString& text);
  // The results changed by a load or a clear: the uninstall button is updated.
  void uninstallButtonUpdateRequested();

 private:
  void BuildUi();
  QMenu* BuildMenu(bool detailed);
  void OnTerminateClicked();
  void OnProgressHeaderClicked(int column);
  void ShowHostDetails(const QModelIndex& index);
  void SaveBasicResultsInteractive();
  void LoadBasicResultsInteractive();
  void ExportBasicResultsInteractive();
  void ClearBasicResults();
  void SaveDetailedResultsInteractive();
  void LoadDetailedResultsInteractive();
  void ExportDetailedResultsInteractive();
  void ClearDetailedResults();
  void AddProtectedLine(const run_event::Protected& p);
  void SetLiveValue(LiveCounter counter, int32_t value);
  void UpdateSummary();
  void RecountSummary();
  void ShowStatus(const QString& text);

  std::unique_ptr<DetailedResultsStore> store_;
  ProgressListModel* progress_model_ = nullptr;
  DetailedResultsModel* detailed_model_ = nullptr;
  std::function<bool()> has_projects_;

  QWidget* terminate_panel_ = nullptr;
  QPushButton* terminate_button_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QWidget* basic_page_ = nullptr;
  QWidget* detailed_page_ = nullptr;
  QWidget* protected_page_ = nullptr;
  QTreeView* progress_list_ = nullptr;
  QTreeView* detailed_grid_ = nullptr;
  QPlainTextEdit* protected_items_ = nullptr;
  QWidget* live_panel_ = nullptr;
  std::array<QLabel*, 4> live_values_{};
  QPushButton* review_button_ = nullptr;
  QStatusBar* run_status_ = nullptr;
  std::array<QLabel*, 3> panels_{};
  QMenu* basic_menu_ = nullptr;
  QMenu* detailed_menu_ = nullptr;
  RunSummaryChart* summary_ = nullptr;
  QDialog* host_details_ = nullptr;
  int processed_ = 0;
  int failed_ = 0;
  int host_count_ = 0;

  bool running_ = false;
  bool summary_pending_ = false;
  bool idle_ = true;
  int active_hosts_ = 0;
  int sort_column_ = 0;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  TaskKind kind_ = TaskKind::kUninstall;
  // Hosts of the run by progress row: ended, failed, terminated.
  struct HostState {
    bool ended = false;
    bool failed = false;
    bool terminated = false;
  };
  std::vector<HostState> hosts_;
};

}  // namespace quorvane::ui
