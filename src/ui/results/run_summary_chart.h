#pragma once
// The run summary beside the results: hosts succeeded, failed and
// terminated as a small bar chart.
#include <QWidget>
#include <array>

class QChartView;
class QBarSet;
class QBarCategoryAxis;
class QValueAxis;
class QLabel;

namespace quorvane::ui {

class RunSummaryChart : public QWidget {
  Q_OBJECT
 public:
  explicit RunSummaryChart(QWidget* parent = nullptr);
  // Succeeded, failed, terminated.
  void SetCounts(int succeeded, int failed, int terminated);
  std::array<int, 3> Counts() const { return counts_; }

 private:
  std::array<int, 3> counts_{};
  QChartView* view_ = nullptr;
  std::array<QBarSet*, 3> sets_{};
  QValueAxis* axis_y_ = nullptr;
  QLabel* caption_ = nullptr;
};

}  // namespace quorvane::ui
