#pragma once
// Stand-in for the task execution results page until that window lands: the
// progress rows, the terminate button and the run panels.
#include <QWidget>

#include "engine/jobs.h"
#include "settings/settings_snapshot.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace quorvane::ui {

class InterimResultsPage : public QWidget, public IRunEvents {
  Q_OBJECT
 public:
  explicit InterimResultsPage(QWidget* parent = nullptr);
  void PrepareRun(const std::string& kind, const SettingsSnapshot& settings);
  void OnRunEvent(const RunEvent& e) override;
  void EndRun(const JobResult& r);
  void SetIdle(bool idle);
  QTreeWidget* progress() const { return progress_; }
  QPushButton* terminateButton() const { return terminate_; }
  QString panelText(int panel) const;

 signals:
  void terminateRequested();
  void reviewResultsRequested();

 private:
  QTreeWidget* progress_;
  QPushButton* terminate_;
  QLabel* panels_[3];
};

}  // namespace quorvane::ui
