#include "engine/worker.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace quorvane {

TWorkerThread::TWorkerThread(WorkerInputs inputs) : inputs_(std::move(inputs)) {}

TWorkerThread::~TWorkerThread() {
  if (thread_.joinable()) {
    stop_.request_stop();
    thread_.join();
  }
}

void TWorkerThread::Start(WorkerStartArgs args) {
  args_ = std::move(args);
  thread_ = std::thread([this] {
    std::stop_token token = stop_.get_token();
    // The thread's entry: a body reports its own failures; one that escapes
    // it still ends only this host, as failed, instead of the program.
    auto escaped = [&](const std::string& what) {
      if (state_.LastError != kNoError) return;
      state_.LastError = "Unknown Error Occured While Executing Thread";
      if (!what.empty()) state_.LastError += " - " + what;
      state_.Failure = Error{0, what, inputs_.MachineName, "run the worker"};
    };
    try {
      Execute(token);
    } catch (const std::exception& e) {
      escaped(e.what());
    } catch (...) {
      escaped("");  // not a std::exception: no text to show
    }
    ended_by_itself_.store(!token.stop_requested());
    if (args_.on_thread_end) args_.on_thread_end();
  });
}

void TWorkerThread::RequestStop() { stop_.request_stop(); }

void TWorkerThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TWorkerThread::SleepFor(const std::stop_token& stop, std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return !stop.stop_requested();
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quorvane
