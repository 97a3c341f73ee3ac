#pragma once
// The main window: the project list, the runs started from it and their
// results, the program's menus. It owns the run: one uninstall job at a
// time through the jobs layer, its events carried to the results page on
// the user-interface thread.
#include <QMainWindow>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/jobs.h"
#include "support/program_folders.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QVBoxLayout;

namespace quorvane {
class ISettingsStore;
namespace platform {
class IPlatform;
}
}  // namespace quorvane

namespace quorvane::ui {

class QtOwnerLoop;
class WindowPlacementStore;
class SelectProjectDialog;
class StorageDialog;
class RunEventRelay;
class SearchLauncher;
class ResultsEditor;
class SaveResultsDialog;
class TaskResultsView;
class ExecuteActionDialog;
struct ExecuteActionChoice;
class SelectActionDialog;
class SuggestFeatureDialog;

// What the window works with; everything must outlive it.
struct MainWindowServices {
  platform::IPlatform* platform = nullptr;
  TSettings* settings = nullptr;
  ISettingsStore* settings_store = nullptr;
  std::shared_ptr<const ProtectionLists> filter_lists;
  ProgramFolders folders;
  // Shown in the status bar when the program works on a lab.
  QString lab_notice;
  // The start-up administrator check; the local one when empty.
  std::function<bool()> administrator_check;
  // Each worker waits a random delay before it starts (the settings' bounds).
  bool start_delay = true;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(MainWindowServices services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up work after the window is first shown: administrator check,
  // storage check, saved machine queue, project list. Runs once; posted by
  // the first show.
  void DeferredStartup();
  // Controls usable (idle) or not (during work).
  void SetIdle(bool idle);

  // "&Uninstall Search Criteria Results" of the button: the projects are
  // chosen in "Select Search Criteria Results".
  void UninstallWithSelection();
  // The same with the projects selected in the project list.
  void UninstallSelectedRows();
  // The uninstall run itself, once hosts, rules and projects are chosen.
  void RunUninstall(const ExecuteActionChoice& choice);
  // Manual termination of the running hosts (the results page asked first).
  void StopRun();
  // A double click in the project list: "Select Action" for the first
  // selected project.
  void SelectAction();
  void RebuildProjectList();
  // The "(Non Thread)" commands of "&File": one host, worked on in the
  // window's own flow instead of by workers, the window disabled meanwhile.
  // The search: launcher, search of its first host, results editor, save.
  void CreateSearchCriteriaNonThreaded();
  // The uninstall: "Select Search Criteria Results", the computer (the
  // local one offered), then the projects' items removed group by group.
  void UninstallNonThreaded();
  // "Have Ideas for Program Improvements - Want to Share Them?"
  void ShowSuggestFeature();

  bool runInProgress() const;
  // The last run's result (the current one's so far); null before any run.
  const JobResult* lastResult() const;
  QTreeWidget* projectList() const { return projects_; }
  QString statusText() const;
  QString labNotice() const;
  QMenu* projectMenu();  // enabled as when it opens
  QPushButton* uninstallButton() const { return uninstall_button_; }
  QPushButton* createButton() const { return create_button_; }
  QTabWidget* pages() const { return pages_; }
  TaskResultsView* resultsPage() const { return results_; }
  SelectProjectDialog* selectProjectDialog() const { return select_dialog_; }
  StorageDialog* storageDialog() const { return storage_dialog_; }
  ExecuteActionDialog* executeDialog() const { return execute_dialog_; }
  bool busyAnimationShown() const;
  SuggestFeatureDialog* suggestDialog() const { return suggest_dialog_; }

 signals:
  // The administrator check failed: the program ends.
  void startupRefused();
  // The last host of a run was finished and the window is idle again.
  void runEnded();
  // The status bar was given a text by work on the window's own flow
  // (shown before the step it names begins).
  void statusShown(const QString& text);
  // A "(Non Thread)" command is done and the window idle again.
  void nonThreadedEnded();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildHeader(QWidget* parent, QVBoxLayout* layout);
  void BuildMenus();
  void BuildProjectPage();
  void UpdateUninstallButton();
  void OnProjectClicked();
  void StartUninstall(const QStringList& projects);
  void EndRun();
  void ShowNotAvailable(const QString& what);
  void ShowAbout();
  // The critical search: launcher, run, results editor and save.
  void CreateSearchCriteria();
  void CreateSearchCriteriaLauncher();
  void RunSearch();
  // `fresh`: the lists of a search just finished; null shows the editor
  // as it was left.
  void ReviewSearchResults(const ProjectLists* fresh, const SiblingCheck* searched = nullptr);
  // Status text painted at once, for work that keeps this thread busy.
  void ShowStepStatus(const QString& text);
  // Error boxes of the "(Non Thread)" commands, by what went wrong.
  void ShowNonThreadedError(const Status& status);
  JobContext Context();
  void EditSelectedProject();
  std::string StoragePath() const;
  void SetBusy(bool busy);

  MainWindowServices services_;
  std::string last_reference_host_;  // the computer the last search ran on
  std::unique_ptr<QtOwnerLoop> loop_;
  std::unique_ptr<WindowPlacementStore> placement_;
  bool started_ = false;
  // A "(Non Thread)" command is at work: the window stays open until it ends.
  bool working_ = false;
  bool placed_ = false;

  QLabel* image_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QTreeWidget* projects_ = nullptr;
  QPushButton* uninstall_button_ = nullptr;
  QPushButton* create_button_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* lab_label_ = nullptr;
  QList<QMenu*> menus_;
  QMenu* project_menu_ = nullptr;
  QAction* create_action_ = nullptr;
  QAction* uninstall_action_ = nullptr;
  QAction* refresh_action_ = nullptr;
  QAction* edit_action_ = nullptr;
  QAction* delete_action_ = nullptr;
  QAction* clear_action_ = nullptr;

  TaskResultsView* results_ = nullptr;
  ExecuteActionDialog* execute_dialog_ = nullptr;
  SelectActionDialog* select_action_ = nullptr;
  SelectProjectDialog* select_dialog_ = nullptr;
  StorageDialog* storage_dialog_ = nullptr;
  SearchLauncher* launcher_ = nullptr;
  ResultsEditor* editor_ = nullptr;
  SaveResultsDialog* save_dialog_ = nullptr;
  SuggestFeatureDialog* suggest_dialog_ = nullptr;

  std::unique_ptr<RunEventRelay> relay_;
  std::unique_ptr<JobRun> job_;
  QTimer* counters_timer_ = nullptr;
  std::string run_kind_;
};

}  // namespace quorvane::ui
