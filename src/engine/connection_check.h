#pragma once
// The connection check thread: one per worker when "CreateConnectionCheckThread"
// is on. It tests the worker's host every interval and, when the host stops
// answering, tells the run control, which stops the worker.
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/report.h"
#include "platform/platform.h"

namespace quorvane {

class IHostProbe {
 public:
  virtual ~IHostProbe() = default;
  // True while the host answers. Any thread; honours the stop token.
  virtual bool HostAnswers(const std::stop_token& stop, const std::string& machine,
                           bool registry_connected) = 0;
};

// The test through the platform: when the worker had the registry connected,
// the host's remote HKEY_LOCAL_MACHINE opens "SOFTWARE\Microsoft"; otherwise
// the folder "\\HOST\C$" exists.
class PlatformHostProbe final : public IHostProbe {
 public:
  explicit PlatformHostProbe(platform::IPlatform& platform) : platform_(platform) {}
  bool HostAnswers(const std::stop_token& stop, const std::string& machine,
                   bool registry_connected) override;

 private:
  platform::IPlatform& platform_;
};

class TConnectionCheckThread {
 public:
  struct Params {
    HelperThreadId id = 0;
    WorkerId watched = 0;  // the worker's handle
    std::string machine;
    std::string domain;
    bool registry_connected = true;
    std::chrono::milliseconds interval{60000};  // "ConnectionCheckTime" seconds
  };
  // `on_lost(watched)` runs on this thread when a test fails; `on_end` runs
  // on this thread as its last act, whether it ended by itself or was stopped.
  TConnectionCheckThread(Params params, IHostProbe& probe, std::function<void(WorkerId)> on_lost,
                         std::function<void()> on_end);
  ~TConnectionCheckThread();  // stops and joins
  TConnectionCheckThread(const TConnectionCheckThread&) = delete;
  TConnectionCheckThread& operator=(const TConnectionCheckThread&) = delete;

  void Start();
  void Stop() { stop_.request_stop(); }
  void Join();

  const Params& params() const { return params_; }
  // The host stopped answering (set before on_lost runs).
  bool detected_loss() const { return lost_.load(); }

 private:
  void Body(std::stop_token stop);

  Params params_;
  IHostProbe& probe_;
  std::function<void(WorkerId)> on_lost_;
  std::function<void()> on_end_;
  std::stop_source stop_;
  std::atomic<bool> lost_{false};
  std::thread thread_;
};

// A manual termination performed off the owner thread.
class TAbortCurrentJobThread {
 public:
  // `body` runs on the new thread, then `on_end`.
  TAbortCurrentJobThread(HelperThreadId id, std::function<void()> body,
                         std::function<void()> on_end);
  ~TAbortCurrentJobThread();  // joins
  TAbortCurrentJobThread(const TAbortCurrentJobThread&) = delete;
  TAbortCurrentJobThread& operator=(const TAbortCurrentJobThread&) = delete;

  void Start();
  void Join();
  HelperThreadId id() const { return id_; }

 private:
  HelperThreadId id_;
  std::function<void()> body_;
  std::function<void()> on_end_;
  std::thread thread_;
};

}  // namespace quorvane
