#pragma once
// Acting on modal windows from a test: a modal dialog blocks in exec(), so
// the action is queued first and runs once the window is up.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

namespace quorvane::test {

// Runs `act` once on the first modal window that `match` accepts.
inline void WhenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, match, act] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || !match(w)) return;
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

template <class T>
void WhenModalOf(std::function<void(T*)> act) {
  WhenModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
            [act](QWidget* w) { act(qobject_cast<T*>(w)); });
}

// Answers the next message box with `button`, keeping its text in `*text`.
inline void AnswerMessageBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  WhenModalOf<QMessageBox>([button, text](QMessageBox* box) {
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

}  // namespace quorvane::test
