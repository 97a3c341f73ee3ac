#pragma once
// "Search Criteria Results Editor": the eleven result lists of a critical
// search and the description, one page each, and the analysis that removes
// duplicate lines from fresh results on a worker thread.
#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "storage/results_editor_model.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace quorvane::ui {

class AnalysisWorker;

class ResultsEditor : public QDialog {
  Q_OBJECT
 public:
  explicit ResultsEditor(QWidget* parent = nullptr);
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

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class AnalysisWorker;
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
