#include "engine/owner_loop.h"

#include <algorithm>
#include <utility>

namespace quorvane {

namespace {
constexpr std::chrono::milliseconds kRecheck(5);
}  // namespace

// The hand-over of one sent task between its sender and the owner thread.
struct EventLoop::SentTask {
  enum class State { kQueued, kRunning, kDone, kDropped };
  std::mutex mu;
  std::condition_variable_any cv;
  State state = State::kQueued;
};

EventLoop::EventLoop() : owner_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
  // Senders still waiting are released without their task running.
  std::lock_guard<std::mutex> lock(mu_);
  for (Item& item : queue_) {
    if (!item.sent) continue;
    std::lock_guard<std::mutex> task_lock(item.sent->mu);
    item.sent->state = SentTask::State::kDropped;
    item.sent->cv.notify_all();
  }
}

void EventLoop::BindToCurrentThread() {
  std::lock_guard<std::mutex> lock(mu_);
  owner_ = std::this_thread::get_id();
}

bool EventLoop::IsOwnerThread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return owner_ == std::this_thread::get_id();
}

void EventLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(Item{std::move(task), nullptr});
  }
  cv_.notify_all();
}

bool EventLoop::Send(std::function<void()> task, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (IsOwnerThread()) {
    task();
    return true;
  }
  auto sent = std::make_shared<SentTask>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(Item{std::move(task), sent});
  }
  cv_.notify_all();

  std::unique_lock<std::mutex> lock(sent->mu);
  // Wakes on completion or on a stop request; a stop only counts while the
  // owner thread has not begun the task.
  for (;;) {
    sent->cv.wait(lock, stop, [&] {
      return sent->state == SentTask::State::kDone || sent->state == SentTask::State::kDropped;
    });
    if (sent->state == SentTask::State::kDone) return true;
    if (sent->state == SentTask::State::kDropped) return false;
    if (sent->state == SentTask::State::kQueued) {
      sent->state = SentTask::State::kDropped;
      return false;
    }
    // Running: wait for it without the stop token.
    sent->cv.wait(lock, [&] { return sent->state == SentTask::State::kDone; });
    return true;
  }
}

bool EventLoop::PopOne(Item* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (queue_.empty()) return false;
  *out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void EventLoop::RunItem(Item& item) {
  if (!item.sent) {
    item.task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(item.sent->mu);
    if (item.sent->state != SentTask::State::kQueued) return;  // sender gave up
    item.sent->state = SentTask::State::kRunning;
  }
  // Whatever the task does, the sender must be released.
  struct Release {
    SentTask& sent;
    ~Release() {
      std::lock_guard<std::mutex> lock(sent.mu);
      sent.state = SentTask::State::kDone;
      sent.cv.notify_all();
    }
  } release{*item.sent};
  item.task();
}

int EventLoop::RunPending() {
  int ran = 0;
  Item item;
  while (PopOne(&item)) {
    RunItem(item);
    ++ran;
  }
  return ran;
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    // Timers first: a flood of tasks must not starve them.
    const auto next_timer = RunDueTimers();
    Item item;
    if (PopOne(&item)) {
      RunItem(item);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return done();
    // Short slices, so that a condition changed off the loop is seen too.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, std::min({until, now + kRecheck, next_timer}),
                   [&] { return !queue_.empty() || woken_; });
    woken_ = false;
  }
}

int EventLoop::AddTimer(std::chrono::milliseconds every, std::function<void()> tick) {
  Timer timer;
  timer.id = next_timer_id_++;
  timer.every = std::max(every, std::chrono::milliseconds(1));
  timer.due = std::chrono::steady_clock::now() + timer.every;
  timer.tick = std::move(tick);
  timers_.push_back(std::move(timer));
  return timers_.back().id;
}

void EventLoop::RemoveTimer(int id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

std::chrono::steady_clock::time_point EventLoop::RunDueTimers() {
  auto now = std::chrono::steady_clock::now();
  auto next = std::chrono::steady_clock::time_point::max();
  // By id: a tick may add or remove timers.
  std::vector<int> ids;
  for (const Timer& t : timers_) ids.push_back(t.id);
  for (int id : ids) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it == timers_.end()) continue;
    if (it->due <= now) {
      // The next tick counts from now: a slow tick is not run twice.
      it->due = now + it->every;
      std::function<void()> tick = it->tick;
      tick();
      now = std::chrono::steady_clock::now();
      it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
      if (it == timers_.end()) continue;
    }
    next = std::min(next, it->due);
  }
  return next;
}

size_t EventLoop::Queued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

void EventLoop::Wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

}  // namespace quorvane
