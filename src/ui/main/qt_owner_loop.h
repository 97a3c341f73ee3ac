#pragma once
// The owner loop of the desktop program: the user-interface thread's Qt event
// loop. Post queues the task as one queued invocation. Send posts it too and
// waits on a condition of its own, so a stop of the sender's token drops a
// task not yet begun and returns at once; a blocking queued connection
// could not be given up and would deadlock when the UI thread joins the
// worker.
#include <QObject>
#include <QPointer>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/owner_loop.h"

namespace quorvane::ui {

class QtOwnerLoop final : public IOwnerLoop {
 public:
  // Runs its tasks on the thread of `context` (the thread that creates the
  // loop when null). Tasks still queued when the loop goes are dropped and
  // every waiting sender is released.
  explicit QtOwnerLoop(QObject* context = nullptr);
  ~QtOwnerLoop() override;
  QtOwnerLoop(const QtOwnerLoop&) = delete;
  QtOwnerLoop& operator=(const QtOwnerLoop&) = delete;

  void Post(std::function<void()> task) override;
  bool Send(std::function<void()> task, std::stop_token stop = {}) override;
  bool IsOwnerThread() const override;

 private:
  struct Pending;
  std::unique_ptr<QObject> own_context_;
  QPointer<QObject> context_;
  // Lives as long as a queued task may still run, so a task that outlives
  // the loop finds it closed instead of a freed loop.
  struct Shared {
    std::mutex mu;
    bool closed = false;
    std::vector<std::weak_ptr<Pending>> waiting;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::ui
