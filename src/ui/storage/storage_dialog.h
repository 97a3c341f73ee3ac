#pragma once
// "Select Critical Search Storage": the folder of the search criteria
// storage, chosen at start-up when the configured one is missing.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane::ui {

class StorageDialog : public QDialog {
  Q_OBJECT
 public:
  explicit StorageDialog(QWidget* parent = nullptr);

  // Opens modally. `setting_path` fills an empty path field; `preset_yes` is
  // the answer when the dialog is closed by its frame (or by Enter with an
  // empty field). True for "&OK".
  bool Ask(const QString& setting_path, bool preset_yes);

  QString path() const;
  void setPath(const QString& path);
  QString statusText() const;
  QLineEdit* pathField() const { return path_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* browseButton() const { return browse_; }

  // The folder browser; a test replaces it. Empty when cancelled.
  using Browser = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
  void setBrowser(Browser browser) { browser_ = std::move(browser); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateState();
  void Browse();
  void Finish(bool yes);

  QLineEdit* path_;
  QPushButton* browse_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QLabel* status_;
  bool answer_ = true;
  Browser browser_;
};

}  // namespace quorvane::ui
