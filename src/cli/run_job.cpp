#include "cli/run_job.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <stop_token>

#include "engine/connection_check.h"
#include "engine/owner_loop.h"
#include "engine/run_control.h"
#include "settings/settings_store.h"
#include "support/program_folders.h"

namespace quorvane::cli {
namespace {

class PrefixListener : public ISettingsListener {
 public:
  PrefixListener(std::ostream& err, std::string who) : err_(err), who_(std::move(who)) {}
  void OnMessage(MessageKind, const std::string& text) override {
    err_ << "quorvane-cli " << who_ << ": settings: " << text;
    if (!text.empty() && text.back() != '\n') err_ << '\n';
  }

 private:
  std::ostream& err_;
  std::string who_;
};

}  // namespace

void LoadRunSettings(TSettings& settings, Io& io, const std::string& who) {
  std::unique_ptr<ISettingsStore> store = CreateDefaultSettingsStore(io.program_folders());
  PrefixListener listener(io.err, who);
  settings.Load(*store, listener);
}

ConsoleMode ChooseConsoleMode(bool json) {
  if (json) return ConsoleMode::kJson;
  return StdoutIsTerminal() ? ConsoleMode::kLive : ConsoleMode::kLines;
}

TaskJobResult RunTaskJob(const TaskJob& job, platform::IPlatform& platform,
                         const TSettings& settings, IWorkerFactory& factory, RunConsole& console,
                         Io& io) {
  TaskJobResult result;
  EventLoop loop;
  PlatformHostProbe probe(platform);
  RunControlOptions options;
  options.start_delay = job.start_delay;
  if (job.with_owner_loop) job.with_owner_loop(loop);
  // The console takes the run as typed events; the live counters reach it
  // by sampling, never from the workers.
  RunEventStream events(console);
  RunController controller(loop, events, events, settings, factory, &probe, options);
  const int sampler =
      loop.AddTimer(std::chrono::milliseconds(250), [&] { controller.PublishCounters(); });

  RunHostLists lists;
  lists.machines = job.hosts;
  lists.domains.assign(job.hosts.size(), "");
  lists.ip_addresses.assign(job.hosts.size(), "");
  if (io.stop.stop_requested()) {
    result.started = Status::Error("stopped before the run began");
    return result;
  }
  result.started = controller.StartRun(job.task_kind, std::move(lists));
  if (!result.started) return result;
  console.SetHostCount(controller.host_count());

  std::atomic<bool> interrupted{false};
  // Ctrl+C or a stop signal arrives on another thread; the termination runs
  // on this one, as a manual termination.
  std::stop_callback on_interrupt(io.stop, [&] {
    loop.Post([&] {
      if (interrupted.exchange(true)) return;
      const char* cause = io.stop_cause ? io.stop_cause->load() : nullptr;
      console.Note(std::string(cause ? cause : "Ctrl+C") +
                   ": terminating the running hosts; no further host is started "
                   "(a second Ctrl+C or signal quits at once).");
      controller.TerminateWorkers();
    });
  });
  while (controller.run_in_progress()) {
    loop.RunUntil([&] { return !controller.run_in_progress(); }, std::chrono::minutes(10));
  }
  loop.RunPending();
  loop.RemoveTimer(sampler);
  result.terminated = interrupted.load();
  result.processed = controller.processed();
  result.failed = controller.failed();
  result.total_time = controller.TotalTimeText();
  return result;
}

}  // namespace quorvane::cli
