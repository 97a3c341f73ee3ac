#pragma once
// quorvane-cli's side of a job (engine/jobs.h): the settings and filter
// lists loaded for the command, the console as the job's view, and Ctrl+C,
// SIGTERM and SIGHUP as the manual termination (no new host is started,
// running workers stop; a second one ends the program at once).
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/run_console.h"
#include "engine/jobs.h"
#include "engine/owner_loop.h"
#include "settings/settings.h"

namespace quorvane::cli {

// The settings of this run, loaded from the program's store; problems are
// written to io.err prefixed by `who` and the defaults fill in.
void LoadRunSettings(TSettings& settings, Io& io, const std::string& who);

// The filter lists, read from the program's filter folder the first time a
// command asks (notices of missing files go to io.err), then shared.
std::shared_ptr<const ProtectionLists> FilterLists(Io& io);

// Runs `job` on `loop` (this thread's) until it has ended. A stop request of
// io (Ctrl+C, a signal) terminates it, with a note on the console.
void WaitForJob(JobRun& job, EventLoop& loop, RunConsole& console, Io& io);

// True when a stop came before the run began: the job is then not started.
bool StoppedBeforeStart(Io& io);

// The console mode for --json and the kind of standard output.
ConsoleMode ChooseConsoleMode(bool json);

}  // namespace quorvane::cli
