#pragma once
// "Suggest Feature": where an administrator writes down an idea for the
// program. This version has no way to deliver it, so the send button stays
// disabled and the window says so; the text can still be copied elsewhere.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvane::ui {

class SuggestFeatureDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SuggestFeatureDialog(QWidget* parent = nullptr);

  QPlainTextEdit* textField() const { return text_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* closeButton() const { return close_; }
  QString noteText() const;

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* note_ = nullptr;
};

}  // namespace quorvane::ui
