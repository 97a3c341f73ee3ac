#pragma once
// "Select Action": what to do with a project double-clicked in the main
// window's project list (uninstall it or edit it).
#include <QDialog>
#include <string>

class QFrame;
class QLabel;
class QStatusBar;
class QPushButton;

namespace quorvane::ui {

enum class SelectedAction { kNone, kUninstall, kEdit };

inline constexpr const char* kSelectActionUninstall =
    "SELECT_ACTION_UNINSTALL_SEARCH_CRITERIA_RESULTS";
inline constexpr const char* kSelectActionEdit = "SELECT_ACTION_EDIT_SEARCH_CRITERIA_RESULTS";
// The action's word, "" for none.
const char* SelectedActionText(SelectedAction action);

class SelectActionDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SelectActionDialog(QWidget* parent = nullptr);

  // Shows the dialog modally for `project_name` (trimmed by the caller) of
  // the storage at `storage_path`; both actions are disabled when the
  // project's folder is not there. Returns the chosen action.
  SelectedAction SelectAction(const QString& project_name, const std::string& storage_path);
  SelectedAction chosen() const { return chosen_; }
  QString StatusText() const;
  bool ActionsEnabled() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Prepare(const QString& project_name, const std::string& storage_path);

  SelectedAction chosen_ = SelectedAction::kNone;
  QLabel* header_ = nullptr;
  QFrame* uninstall_panel_ = nullptr;
  QFrame* edit_panel_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
};

}  // namespace quorvane::ui
