#pragma once
// "Search Criteria Results Editor": the eleven result lists of a critical
// search and the description, one page each, and the analysis that removes
// duplicate lines from fresh results on a worker thread; beside the lines,
// the warnings about other installed products they would reach into,
// checked on a worker whenever the pages are filled or edited.
#include <QDialog>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/sibling_warnings.h"
#include "storage/results_editor_model.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace quorvane::platform {
class IPlatform;
}

namespace quorvane::ui {

class AnalysisWorker;
class WarningWorker;
class WindowPlacementStore;

class ResultsEditor : public QDialog {
  Q_OBJECT
 public:
  // `placement_folder`: where the window's placement is kept ("Settings.ini";
  // the program's folder when not given).
  explicit ResultsEditor(QWidget* parent = nullptr,
                         std::optional<std::filesystem::path> placement_folder = std::nullopt);
  ~ResultsEditor() override;

  // Page contents.
  void ClearAll();
  void ClearFileSystemPages();
  void ClearRegistryPages();
  void SetLists(const ProjectLists& lists);
  // A line a worker found, appended on this thread.
  void AppendLine(EditorPage page, const std::string& line);
  void TrimTrailingBreaks(EditorPage page);
  ProjectLists Lists() const;
  void ShowFirstTabs();

  // Fresh results of a critical search (the pages already filled): locks the
  // window, starts the analysis and shows it modally. True after Save.
  bool ShowFresh();
  // The last results again, without analysis.
  bool ShowLast();
  // A stored project, loaded from `storage`. False when it was not saved or
  // could not be loaded (the reason is shown to the user).
  bool EditProject(const std::string& name, const std::string& storage);

  void Lock();
  void Unlock();
  // `before_page` runs on the worker before each page (tests hold it there).
  using PageHook = std::function<void(int page, std::stop_token stop)>;
  void StartAnalysis(PageHook before_page = {});
  // Stops every running analysis and waits for it; pages it has not reached
  // keep their lines.
  void TerminateAnalyses();
  int runningAnalyses() const { return static_cast<int>(analyses_.size()); }

  // Where the warnings about other products come from; it runs on a worker
  // and must honour the stop token. Without one no check is made.
  using WarningSource = std::function<SiblingCheck(const ProjectLists& lists, std::stop_token stop)>;
  void SetWarningSource(WarningSource source);
  // The usual source: the installed products of `host` (the computer the
  // search ran on; the local computer when empty) read through `platform`.
  // `criteria` and `exclude` are the search's; without them the product is
  // the one the results' display names name.
  void SetReferenceHost(platform::IPlatform* platform, std::string host, std::vector<std::string> criteria = {},
                        std::vector<std::string> exclude = {});
  // Checks the pages as they are now; a check still running is stopped.
  void CheckOtherProducts();
  int runningWarningChecks() const { return static_cast<int>(warning_checks_.size()); }
  const SiblingCheck& siblingCheck() const { return sibling_check_; }
  QListWidget* warningList() const { return warning_list_; }
  QString warningStatusText() const;
  // The products whose warnings name `line` (0-based) of `page`: its tooltip.
  QStringList LineWarnings(EditorPage page, int line) const;
  // The lines of `page` marked for a warning, and those of the selected one.
  int MarkedLines(EditorPage page) const;
  int SelectedWarningLines(EditorPage page) const;

  const ResultsEditorState& state() const { return state_; }
  QPlainTextEdit* page(EditorPage page) const { return pages_[static_cast<int>(page)]; }
  QTabWidget* mainTabs() const { return tabs_; }
  QTabWidget* fileSystemTabs() const { return file_tabs_; }
  QTabWidget* registryTabs() const { return registry_tabs_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QString statusText() const;

 signals:
  void analysisFinished();
  void warningsChanged();

 protected:
  void reject() override;
  void done(int result) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class AnalysisWorker;
  friend class WarningWorker;
  void WarningsArrived(int worker, SiblingCheck check);
  void StopWarningChecks();
  void ApplyWarningMarks();
  void WarningSelected(int row);
  void PlaceOnFirstShow();
  void SaveClicked();
  void PageEdited(EditorPage page);
  void AnalysisPageDone(int worker, int page, std::vector<std::string> lines);
  void AnalysisEnded(int worker);
  void SetStatus(std::string_view text);
  void ApplySaveState();

  ResultsEditorState state_;
  std::string storage_;
  bool filling_ = false;  // programmatic changes do not mark the results modified
  std::array<QPlainTextEdit*, kEditorResultPages + 1> pages_{};
  QTabWidget* tabs_ = nullptr;
  QTabWidget* file_tabs_ = nullptr;
  QTabWidget* registry_tabs_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* status_ = nullptr;
  std::vector<std::unique_ptr<AnalysisWorker>> analyses_;
  int next_analysis_ = 1;

  WarningSource warning_source_;
  std::vector<std::unique_ptr<WarningWorker>> warning_checks_;
  int next_warning_check_ = 1;
  SiblingCheck sibling_check_;
  // Per page: line text -> the products it reaches into.
  std::map<EditorPage, std::map<std::string, std::vector<std::string>>> marks_;
  std::string selected_product_;
  QLabel* warning_status_ = nullptr;
  QListWidget* warning_list_ = nullptr;
  QTimer* recheck_ = nullptr;  // edits are checked once typing pauses

  std::unique_ptr<WindowPlacementStore> placement_;
  bool placed_ = false;
};

// "Save Search Criteria Results": the name and one line of description of
// fresh results.
class SaveResultsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SaveResultsDialog(QWidget* parent = nullptr);

  // Resets the dialog for `storage` and shows it modally; true after OK.
  bool Ask(const std::string& storage);
  bool result_flag() const { return result_; }
  std::string name() const;
  std::string description() const;

  QLineEdit* nameField() const { return name_; }
  QLineEdit* descriptionField() const { return description_; }
  QPushButton* okButton() const { return ok_; }
  QString statusText() const;

 protected:
  void reject() override;

 private:
  void OkClicked();
  std::string storage_;
  bool result_ = false;
  QLineEdit* name_ = nullptr;
  QLineEdit* description_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* status_ = nullptr;
};

// After Save in the editor on fresh results: asks for the name and saves the
// editor's lists as a project in `storage`. True when a project was written;
// `saved_name` then holds its name.
bool SaveFreshResults(QWidget* parent, ResultsEditor& editor, SaveResultsDialog& dialog,
                      const std::string& storage, std::string* saved_name = nullptr);

}  // namespace quorvane::ui
