#pragma once
// The owner thread of a run: the thread that owns the run state and the
// windows (the user-interface thread of the desktop program, the main thread
// of quorvane-cli and of the tests). Other threads reach it only through this
// interface: Post queues a task, Send runs a task there and waits for it.
// Send is only for work whose outcome the caller needs before it can go on,
// and it gives up when the caller's stop token is requested; a Qt mapping
// must keep that (a plain blocking-queued call cannot), for example by
// posting the task and waiting on it as EventLoop::Send does.
// EventLoop is the plain implementation for the command line and the tests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quorvane {

class IOwnerLoop {
 public:
  virtual ~IOwnerLoop() = default;
  // Queues the task; it runs on the owner thread after the tasks queued
  // before it. Any thread, never blocks.
  virtual void Post(std::function<void()> task) = 0;
  // Runs the task on the owner thread and returns when it has run (true). On
  // the owner thread itself the task runs at once. When `stop` is requested
  // before the owner thread began the task, the task is dropped and Send
  // returns false at once; a task already begun is waited for.
  virtual bool Send(std::function<void()> task, std::stop_token stop = {}) = 0;
  virtual bool IsOwnerThread() const = 0;
};

// A task queue run by one thread: the thread that created it, or the one
// that called BindToCurrentThread. The owner drives it with RunPending or
// RunUntil. Post and Send are safe from any thread.
class EventLoop final : public IOwnerLoop {
 public:
  EventLoop();
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void BindToCurrentThread();

  void Post(std::function<void()> task) override;
  bool Send(std::function<void()> task, std::stop_token stop = {}) override;
  bool IsOwnerThread() const override;

  // Runs the tasks queued now (and those they queue) until the queue is
  // empty; returns how many ran. Owner thread only.
  int RunPending();
  // Runs tasks as they come until `done()` is true (checked after every task
  // and at the start) or `timeout` has passed; true when done. Owner thread
  // only.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
  // Tasks queued and not yet run.
  size_t Queued() const;
  // Wakes a RunUntil that waits for tasks, so that it tests `done` again.
  void Wake();

  // Runs `tick` on the owner thread about every `every` while RunUntil
  // drives the loop (a front end's sampling of live counters); the id is for
  // RemoveTimer. Owner thread only.
  int AddTimer(std::chrono::milliseconds every, std::function<void()> tick);
  void RemoveTimer(int id);

 private:
  struct SentTask;
  struct Item {
    std::function<void()> task;
    std::shared_ptr<SentTask> sent;  // null for a posted task
  };
  struct Timer {
    int id = 0;
    std::chrono::milliseconds every{0};
    std::chrono::steady_clock::time_point due;
    std::function<void()> tick;
  };
  bool PopOne(Item* out);
  void RunItem(Item& item);
  // Runs the timers that are due; returns when the next one is.
  std::chrono::steady_clock::time_point RunDueTimers();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::thread::id owner_;
  bool woken_ = false;
  std::vector<Timer> timers_;  // owner thread
  int next_timer_id_ = 1;
};

}  // namespace quorvane
