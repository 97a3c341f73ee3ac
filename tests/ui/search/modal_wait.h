#pragma once
// Acting inside a modal window: the action runs from the event loop of the
// window's exec() once a modal widget of the wanted type is on top.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace quorvane::testing {

template <typename W>
void WhenModal(std::function<void(W*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget()); w && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      act(w);
      // A failed check inside `act` must not leave the test waiting in exec().
      if (QTest::currentTestFailed()) {
        while (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) open->reject();
      }
    }
  });
  timer->start();
}

// Answers the next message box with `button` and keeps its text.
inline void AnswerMessageBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  WhenModal<QMessageBox>([button, text](QMessageBox* box) {
    if (text) *text = box->text();
    if (QAbstractButton* b = box->button(button)) {
      b->click();
    } else {
      box->accept();
    }
  });
}

}  // namespace quorvane::testing
