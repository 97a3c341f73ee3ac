#include "ui/results/run_summary_chart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>

namespace quorvane::ui {

RunSummaryChart::RunSummaryChart(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  set_ = new QBarSet(QStringLiteral("Hosts"));
  *set_ << 0 << 0 << 0;
  auto* series = new QBarSeries();
  series->append(set_);
  series->setLabelsVisible(true);
  auto* chart = new QChart();
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("Run Summary"));
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  auto* axis_x = new QBarCategoryAxis();
  axis_x->append({QStringLiteral("Succeeded"), QStringLiteral("Failed"), QStringLiteral("Terminated")});
  chart->addAxis(axis_x, Qt::AlignBottom);
  series->attachAxis(axis_x);
  axis_y_ = new QValueAxis();
  axis_y_->setLabelFormat(QStringLiteral("%d"));
  axis_y_->setRange(0, 1);
  axis_y_->setTickCount(2);
  chart->addAxis(axis_y_, Qt::AlignLeft);
  series->attachAxis(axis_y_);
  view_ = new QChartView(chart, this);
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setMinimumSize(220, 180);
  layout->addWidget(view_, 1);
  caption_ = new QLabel(this);
  caption_->setAlignment(Qt::AlignCenter);
  layout->addWidget(caption_);
  SetCounts(0, 0, 0);
}

void RunSummaryChart::SetCounts(int succeeded, int failed, int terminated) {
  counts_ = {succeeded, failed, terminated};
  set_->replace(0, succeeded);
  set_->replace(1, failed);
  set_->replace(2, terminated);
  const int top = std::max({succeeded, failed, terminated, 1});
  axis_y_->setRange(0, top);
  axis_y_->setTickCount(std::min(top, 5) + 1);
  caption_->setText(QStringLiteral("%1 succeeded, %2 failed, %3 terminated")
                        .arg(succeeded)
                        .arg(failed)
                        .arg(terminated));
}

}  // namespace quorvane::ui
