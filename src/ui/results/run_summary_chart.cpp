/*
 * Shows three host outcome counts as a horizontal stacked bar chart with a text caption beneath
 * it. The constructor builds the chart once and keeps pointers to the three bar sets and the value
 * axis. SetCounts then only replaces set values, rescales the axis and rewrites the caption.
 * SetCounts is called at the end of construction, so the widget starts at zero with a valid axis.
 */
#include "ui/results/run_summary_chart.h"

#include <QBarCategoryAxis>
#include <QHorizontalStackedBarSeries>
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
  // One set per outcome, each with its value in its own category, so that
  // every bar has its own colour.
  auto* series = new QHorizontalStackedBarSeries();
  const char* names[] = {"Succeeded", "Failed", "Terminated"};
  const QColor colours[] = {QColor(46, 160, 67), QColor(207, 34, 46), QColor(128, 128, 128)};
  for (int i = 0; i < 3; ++i) {
    sets_[i] = new QBarSet(QString::fromLatin1(names[i]));
    *sets_[i] << 0 << 0 << 0;
    sets_[i]->setColor(colours[i]);
    sets_[i]->setBorderColor(colours[i]);
    sets_[i]->setLabelColor(Qt::white);
    series->append(sets_[i]);
  }
  series->setLabelsVisible(true);
  auto* chart = new QChart();
  chart->addSeries(series);
  chart->setTitle(QStringLiteral("Run Summary"));
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  auto* axis_x = new QBarCategoryAxis();
  axis_x->append({QStringLiteral("Succeeded"), QStringLiteral("Failed"), QStringLiteral("Terminated")});
  // Categories down the side, where their names have room.
  chart->addAxis(axis_x, Qt::AlignLeft);
  series->attachAxis(axis_x);
  axis_y_ = new QValueAxis();
  axis_y_->setLabelFormat(QStringLiteral("%d"));
  // This range and tick count are placeholders; the SetCounts call at the end of construction
  // replaces them.
  axis_y_->setRange(0, 1);
  axis_y_->setTickCount(2);
  chart->addAxis(axis_y_, Qt::AlignBottom);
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
  // Set i changes only category i. For example, failed goes to the Failed set's second slot,
  // leaving the other sets' zeros in that category.
  sets_[0]->replace(0, succeeded);
  sets_[1]->replace(1, failed);
  sets_[2]->replace(2, terminated);
  // The floor of 1 keeps the axis from collapsing to 0..0 when every count is zero.
  const int top = std::max({succeeded, failed, terminated, 1});
  axis_y_->setRange(0, top);
  // Ticks sit at whole steps for small runs. A top of 3 gives 4 ticks (0, 1, 2, 3), while a top of
  // 10 caps at 6 ticks (0, 2, 4, 6, 8, 10).
  axis_y_->setTickCount(std::min(top, 5) + 1);
  caption_->setText(QStringLiteral("%1 succeeded, %2 failed, %3 terminated")
                        .arg(succeeded)
                        .arg(failed)
                        .arg(terminated));
}

}  // namespace quorvane::ui
