/*
 * Runs tasks on the thread of a context object through Qt queued invocations. Post queues a task
 * that holds only a weak reference to the shared state and is skipped once the loop has been
 * destroyed. Send runs the task at once on the owner thread. From any other thread it registers a
 * Pending record, posts a wrapper that marks the record running and then done, and blocks until
 * the task is done or dropped. A stop request or the destructor drops a task that is still queued,
 * and the sender gets false.
 */
#include "ui/main/qt_owner_loop.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>

namespace quorvane::ui {

struct QtOwnerLoop::Pending {
  enum class State { kQueued, kRunning, kDone, kDropped };
  std::mutex mu;
  std::condition_variable cv;
  State state = State::kQueued;
};

// With no context given, an owned QObject made here ties the tasks to the thread that constructs
// the loop.
QtOwnerLoop::QtOwnerLoop(QObject* context) : shared_(std::make_shared<Shared>()) {
  if (!context) {
    own_context_ = std::make_unique<QObject>();
    context = own_context_.get();
  }
  context_ = context;
}

QtOwnerLoop::~QtOwnerLoop() {
  std::vector<std::weak_ptr<Pending>> waiting;
  {
    std::lock_guard lock(shared_->mu);
    // Set under the lock, so a later Send returns false and a task posted earlier returns without
    // running.
    shared_->closed = true;
    waiting.swap(shared_->waiting);
  }
  for (const auto& weak : waiting) {
    if (auto p = weak.lock()) {
      std::lock_guard lock(p->mu);
      // Only a task that has not begun is dropped. A running one finishes, and its Release marks
      // it done, so each waiter wakes with the right result.
      if (p->state == Pending::State::kQueued) p->state = Pending::State::kDropped;
      p->cv.notify_all();
    }
  }
}

void QtOwnerLoop::Post(std::function<void()> task) {
  QObject* context = context_.data();
  if (!context) return;
  std::weak_ptr<Shared> shared = shared_;
  QMetaObject::invokeMethod(
      context,
      [task = std::move(task), shared] {
        auto s = shared.lock();
        if (!s) return;
        {
          std::lock_guard lock(s->mu);
          if (s->closed) return;
        }
        task();
      },
      Qt::QueuedConnection);
}

bool QtOwnerLoop::Send(std::function<void()> task, std::stop_token stop) {
  // On the owner thread, posting and then waiting would block the very loop that must run the
  // task, so it runs inline.
  if (IsOwnerThread()) {
    task();
    return true;
  }
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return false;
    // Pruning expired records here keeps the list from growing by one entry per finished Send.
    std::erase_if(shared_->waiting, [](const std::weak_ptr<Pending>& w) { return w.expired(); });
    shared_->waiting.push_back(pending);
  }
  Post([pending, task = std::move(task)] {
    {
      std::lock_guard lock(pending->mu);
      if (pending->state != Pending::State::kQueued) return;  // the sender gave up
      pending->state = Pending::State::kRunning;
    }
    // The sender waits for a task that has begun, so a fault in it must
    // still release the sender.
    struct Release {
      Pending* p;
      ~Release() {
        std::lock_guard lock(p->mu);
        p->state = Pending::State::kDone;
        p->cv.notify_all();
      }
    } release{pending.get()};
    task();
  });
  // If stop was already requested, the callback runs right away, so a task not yet begun is
  // dropped before the wait.
  std::stop_callback on_stop(stop, [&pending] {
    std::lock_guard lock(pending->mu);
    if (pending->state == Pending::State::kQueued) pending->state = Pending::State::kDropped;
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  pending->cv.wait(lock, [&] {
    return pending->state == Pending::State::kDone || pending->state == Pending::State::kDropped;
  });
  // False means the task never ran, either because of a stop or because the loop was destroyed.
  return pending->state == Pending::State::kDone;
}

bool QtOwnerLoop::IsOwnerThread() const {
  const QObject* context = context_.data();
  return context && QThread::currentThread() == context->thread();
}

}  // namespace quorvane::ui
