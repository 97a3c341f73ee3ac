/*
 * Connects a command to the engine's jobs. It loads the run's settings with messages prefixed for
 * the command, loads the filter lists once per Io, and picks the console mode. It then waits on
 * the owner loop for a job, turning a stop request into a manual termination and sampling the live
 * counters.
 */
#include "cli/run_job.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <stop_token>

#include "settings/settings_store.h"
#include "support/program_folders.h"

namespace quorvane::cli {
namespace {

class PrefixListener : public ISettingsListener {
 public:
  PrefixListener(std::ostream& err, std::string who) : err_(err), who_(std::move(who)) {}
  void OnMessage(MessageKind, const std::string& text) override {
    err_ << "quorvane-cli " << who_ << ": settings: " << text;
    // A newline is added only when a non-empty text lacks one.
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

std::shared_ptr<const ProtectionLists> FilterLists(Io& io) {
  // Loaded on the first call only; the pointer is kept in io so that later commands share the same
  // lists.
  if (!io.filter_lists) {
    StreamStartupMessages messages(io.err);
    io.filter_lists = LoadProtectionLists(io.program_folders().FiltersDir(), messages);
  }
  return io.filter_lists;
}

ConsoleMode ChooseConsoleMode(bool json) {
  if (json) return ConsoleMode::kJson;
  return StdoutIsTerminal() ? ConsoleMode::kLive : ConsoleMode::kLines;
}

bool StoppedBeforeStart(Io& io) { return io.stop.stop_requested(); }

void WaitForJob(JobRun& job, EventLoop& loop, RunConsole& console, Io& io) {
  // Ctrl+C or a stop signal arrives on another thread; the termination runs
  // on this one, as a manual termination.
  std::stop_callback on_interrupt(io.stop, [&] {
    // The callback runs on whichever thread asks for the stop, or at once during construction if a
    // stop was already asked. Posting moves the note and Stop() onto this loop's thread.
    loop.Post([&] {
      // A job that has already ended is left alone.
      if (job.state() != JobRun::State::kRunning) return;
      const char* cause = io.stop_cause ? io.stop_cause->load() : nullptr;
      console.Note(std::string(cause ? cause : "Ctrl+C") +
                   ": terminating the running hosts; no further host is started "
                   "(a second Ctrl+C or signal quits at once).");
      job.Stop();
    });
  });
  // The live counters reach the console by sampling, never from the workers.
  const int sampler = loop.AddTimer(std::chrono::milliseconds(250), [&] { job.PublishCounters(); });
  job.Wait(loop);
  // Runs the handlers posted before Wait returned, while the stop callback and the locals they
  // capture are still alive.
  loop.RunPending();
  loop.RemoveTimer(sampler);
}

}  // namespace quorvane::cli
