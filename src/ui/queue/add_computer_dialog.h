#pragma once
// "Add Computer Manually": one host by name or address, its domain or
// workgroup and an optional IP address. Keeps its values between uses.
#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;
class QStatusBar;

namespace quorvane::ui {

class AddComputerDialog : public QDialog {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<QString()> local_name;      // the local computer name
    std::function<QString()> local_domain;    // its primary domain or workgroup
    std::function<QString(const QString&)> resolve;  // name to address, "" on failure
  };
  AddComputerDialog(Hooks hooks, QWidget* parent = nullptr);

  // Prefills empty fields and shows the dialog modally; true for "add".
  bool Ask();
  QString name() const;
  QString domain() const;
  QString ip() const;
  QLineEdit* name_field() const { return name_; }
  QLineEdit* domain_field() const { return domain_; }
  QLineEdit* ip_field() const { return ip_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* resolve_button() const { return resolve_; }
  QString StatusText() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateButtons();

  Hooks hooks_;
  QLineEdit* name_ = nullptr;
  QLineEdit* domain_ = nullptr;
  QLineEdit* ip_ = nullptr;
  QPushButton* resolve_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
};

// Keeps a line edit in upper case as it is typed, the caret where it was.
void MakeUpperCaseOnly(QLineEdit* edit);

}  // namespace quorvane::ui
