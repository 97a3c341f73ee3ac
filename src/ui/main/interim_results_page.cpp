/*
 * Shows the progress of a run: a terminate button that is hidden except during a run, a tree with
 * one row per host, and three text panels underneath. PrepareRun clears the rows and shows the
 * button. OnRunEvent adds a row for each host that starts and updates existing rows by their
 * index. EndRun writes the total time into the third panel and hides the button again. A click on
 * the button only emits terminateRequested, and stopping the run is left to whoever listens to
 * that signal.
 */
#include "ui/main/interim_results_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/storage/ui_text.h"

namespace quorvane::ui {

InterimResultsPage::InterimResultsPage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  terminate_ = new QPushButton(tr("Terminate Active Thread"), this);
  terminate_->setObjectName("TerminateButton");
  // The button stays hidden until PrepareRun shows it, so it can only be clicked while a run is
  // being reported.
  terminate_->hide();
  layout->addWidget(terminate_);
  progress_ = new QTreeWidget(this);
  progress_->setHeaderLabels({tr("Domain"), tr("Machine"), tr("Progress"), tr("Description")});
  progress_->setRootIsDecorated(false);
  layout->addWidget(progress_, 1);
  auto* bar = new QHBoxLayout;
  for (QLabel*& p : panels_) {
    p = new QLabel(this);
    p->setFrameShape(QFrame::StyledPanel);
    bar->addWidget(p);
  }
  layout->addLayout(bar);
  connect(terminate_, &QPushButton::clicked, this, &InterimResultsPage::terminateRequested);
}

QString InterimResultsPage::panelText(int panel) const { return panels_[panel]->text(); }

void InterimResultsPage::PrepareRun(const std::string&, const SettingsSnapshot&) {
  progress_->clear();
  terminate_->show();
}

void InterimResultsPage::OnRunEvent(const RunEvent& e) {
  if (auto* p = std::get_if<run_event::RunPanel>(&e)) {
    // Panel numbers outside 0..2 are dropped, so a bad event cannot index past the three labels.
    if (p->panel >= 0 && p->panel < 3) panels_[p->panel]->setText(Q(p->text));
  } else if (auto* h = std::get_if<run_event::HostStarted>(&e)) {
    new QTreeWidgetItem(progress_, {Q(h->domain), Q(h->machine), QString(), Q(h->text)});
  } else if (auto* s = std::get_if<run_event::Step>(&e)) {
    // Rows are addressed by their position in the order HostStarted added them; a step for a row
    // that does not exist yet finds no item and is ignored.
    if (QTreeWidgetItem* item = progress_->topLevelItem(s->row)) {
      item->setText(2, QString::number(s->percent) + "%");
      item->setText(3, Q(s->text));
    }
  } else if (auto* t = std::get_if<run_event::StepText>(&e)) {
    if (QTreeWidgetItem* item = progress_->topLevelItem(t->row)) item->setText(3, Q(t->text));
  }
}

void InterimResultsPage::EndRun(const JobResult& r) {
  panels_[2]->setText(Q(r.total_time));
  terminate_->hide();
}

// Nothing on this page depends on the idle state, so the flag is ignored.
void InterimResultsPage::SetIdle(bool) {}

}  // namespace quorvane::ui
