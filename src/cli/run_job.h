#pragma once
// Runs one task over a list of hosts for quorvane-cli: the run control on the
// command's main thread, the console as its view and report receiver, Ctrl+C,
// SIGTERM and SIGHUP as the manual termination (no new host is started,
// running workers stop; a second one ends the program at once).
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/run_console.h"
#include "engine/owner_loop.h"
#include "engine/worker.h"
#include "settings/settings.h"
#include "support/status.h"

namespace quorvane::platform {
class IPlatform;
}

namespace quorvane::cli {

struct TaskJob {
  std::string task_kind;
  std::vector<std::string> hosts;
  bool start_delay = true;
  // Called with the run's owner loop before the run starts (a search run
  // hands it to its workers for the steps that must run on the owner thread).
  std::function<void(IOwnerLoop&)> with_owner_loop;
};

struct TaskJobResult {
  Status started;  // the run could not start when not ok
  bool terminated = false;  // Ctrl+C or a stop signal ended it
  int processed = 0;
  int failed = 0;
  std::string total_time;
};

// Runs the job to its end. `settings` must be the settings the workers read.
TaskJobResult RunTaskJob(const TaskJob& job, platform::IPlatform& platform,
                         const TSettings& settings, IWorkerFactory& factory, RunConsole& console,
                         Io& io);

// The settings of this run, loaded from the program's store; problems are
// written to io.err prefixed by `who` and the defaults fill in.
void LoadRunSettings(TSettings& settings, Io& io, const std::string& who);

// The console mode for --json and the kind of standard output.
ConsoleMode ChooseConsoleMode(bool json);

}  // namespace quorvane::cli
