#pragma once
// "Select Search Criteria Results": the projects an uninstall removes.
#include <QDialog>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace quorvane::ui {

class WindowPlacementStore;

class SelectProjectDialog : public QDialog {
  Q_OBJECT
 public:
  // `ini_folder`: where the window's placement is kept (the program's
  // default when empty).
  explicit SelectProjectDialog(std::optional<std::filesystem::path> ini_folder = {},
                               QWidget* parent = nullptr);
  ~SelectProjectDialog() override;

  // Fills the list from the storage and shows the dialog modally. The
  // selected projects, in list order, when confirmed; nullopt otherwise.
  std::optional<QStringList> Choose(const std::string& storage_path);

  QTreeWidget* list() const { return list_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* cancelButton() const { return cancel_; }
  QString statusText() const;
  // Enables the context menu's entries as they are when it opens.
  QMenu* contextMenu();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void Rebuild();
  void ApplyListState(bool has_rows);
  void OnSelectionClicked();
  void Confirm();
  void Delete(bool all);

  std::string storage_path_;
  QTreeWidget* list_;
  QPushButton* refresh_;
  QPushButton* confirm_;
  QPushButton* cancel_;
  QLabel* status_;
  QMenu* menu_;
  QAction* refresh_action_;
  QAction* confirm_action_;
  QAction* delete_action_;
  QAction* clear_action_;
  QString chosen_;
  bool answer_ = false;
  std::unique_ptr<WindowPlacementStore> placement_;
  bool placed_ = false;
};

}  // namespace quorvane::ui
