/*
 * Watches one worker's host from its own thread and runs manual terminations off the owner thread.
 * TConnectionCheckThread's body sleeps for the interval, asks its IHostProbe whether the host
 * answers, and on the first failed or throwing probe records the loss, calls on_lost with the
 * watched worker and stops probing. on_end runs last on the thread however the loop ended.
 * PlatformHostProbe answers through the remote registry when the worker had it connected,
 * otherwise through the C$ share. Both thread classes join in their destructors.
 */
#include "engine/connection_check.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "engine/worker.h"
#include "remote/connection.h"

namespace quorvane {

bool PlatformHostProbe::HostAnswers(const std::stop_token& stop, const std::string& machine,
                                    bool registry_connected) {
  // The context carries the thread's stop token, so a probe still waiting on the host can end when
  // the thread is stopped.
  platform::CallContext ctx(stop);
  if (registry_connected) {
    platform::RegKeyPtr root;
    if (ConnectHostRegistry(platform_, ctx, machine, platform::RegRoot::kLocalMachine, &root) !=
        win::ERROR_SUCCESS)
      return false;
    platform::RegKeyPtr key;
    // Opening a well-known key proves that the remote registry actually answers, not only that a
    // connection object could be made.
    return root->OpenKey(ctx, "SOFTWARE\\Microsoft", win::KEY_READ, &key) == win::ERROR_SUCCESS;
  }
  uint32_t attributes = 0;
  // A host whose C$ cannot be read, or whose C$ is not a directory, counts as not answering.
  if (platform_.Files().GetAttributes(ctx, EnsureUncPrefix(machine) + "\\C$", &attributes) !=
      win::ERROR_SUCCESS)
    return false;
  return (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TConnectionCheckThread::TConnectionCheckThread(Params params, IHostProbe& probe,
                                               std::function<void(WorkerId)> on_lost,
                                               std::function<void()> on_end)
    : params_(std::move(params)),
      probe_(probe),
      on_lost_(std::move(on_lost)),
      on_end_(std::move(on_end)) {}

TConnectionCheckThread::~TConnectionCheckThread() {
  stop_.request_stop();
  Join();
}

void TConnectionCheckThread::Start() {
  thread_ = std::thread([this] { Body(stop_.get_token()); });
}

void TConnectionCheckThread::Join() {
  // Joining from the thread itself would throw resource_deadlock_would_occur, so a call made from
  // on_lost or on_end skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TConnectionCheckThread::Body(std::stop_token stop) {
  // The loop goes on only while SleepFor returns true, so a stop during the wait ends it without
  // another probe.
  while (TWorkerThread::SleepFor(stop, params_.interval)) {
    bool answers = false;
    // The thread's entry: a probe that throws cannot vouch for the host, so
    // the host counts as lost and its worker stops instead of going on unwatched.
    try {
      answers = probe_.HostAnswers(stop, params_.machine, params_.registry_connected);
    } catch (const std::exception&) {
      answers = false;
    }
    // A test cut short by the stop says nothing about the host.
    if (stop.stop_requested()) break;
    if (!answers) {
      // Set before on_lost runs, so detected_loss() already reads true inside the callback.
      lost_.store(true);
      if (on_lost_) on_lost_(params_.watched);
      break;
    }
  }
  if (on_end_) on_end_();
}

TAbortCurrentJobThread::TAbortCurrentJobThread(HelperThreadId id, std::function<void()> body,
                                               std::function<void()> on_end)
    : id_(id), body_(std::move(body)), on_end_(std::move(on_end)) {}

// No stop is requested here: the body always runs to its end before the object goes.
TAbortCurrentJobThread::~TAbortCurrentJobThread() { Join(); }

void TAbortCurrentJobThread::Start() {
  thread_ = std::thread([this] {
    if (body_) body_();
    if (on_end_) on_end_();
  });
}

void TAbortCurrentJobThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace quorvane
