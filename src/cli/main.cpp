#include <atomic>
#include <iostream>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "support/log.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <cerrno>
#include <csignal>
#include <semaphore.h>
#include <thread>
#endif

namespace {

// Ctrl+C, SIGTERM and SIGHUP (a scheduler ending the job, a closed terminal)
// ask the running command to stop; it then gives back what it changed on the
// hosts, writes its results and ends. A second one ends the program at once.
// Never freed: the handler may run while the program is ending.
std::stop_source* const g_stop = new std::stop_source;
// What asked for the stop, for the run's note; set before the stop request.
std::atomic<const char*>* const g_stop_cause = new std::atomic<const char*>(nullptr);

#ifdef _WIN32
std::string ToUtf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::atomic<bool> g_main_done{false};

// Runs on a thread of its own, so it may request the stop directly.
BOOL WINAPI OnConsoleControl(DWORD type) {
  const bool closing =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !closing) return FALSE;
  if (g_stop->stop_requested()) return FALSE;  // the second one: default handling
  g_stop_cause->store(closing ? "The console is closing" : "Ctrl+C");
  g_stop->request_stop();
  if (closing) {
    // Windows ends the process when this returns (after at most 5 s): give
    // the run that long to end and write its results.
    for (int waited = 0; waited < 4500 && !g_main_done.load(); waited += 50) Sleep(50);
  }
  return TRUE;
}

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
void MainDone() { g_main_done.store(true); }
#else
// A signal handler may only do async-signal-safe work: it notes the signal,
// hands the three back to their default action (so that a second one ends
// the program) and posts a semaphore; a watcher thread requests the stop.
sem_t g_interrupted;
volatile sig_atomic_t g_signal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterrupt(int signal_number) {
  const int saved = errno;
  g_signal = signal_number;
  struct sigaction reset = {};
  reset.sa_handler = SIG_DFL;
  sigemptyset(&reset.sa_mask);
  for (int s : kStopSignals) sigaction(s, &reset, nullptr);
  sem_post(&g_interrupted);
  errno = saved;
}

void InstallInterruptHandler() {
  if (sem_init(&g_interrupted, 0, 0) != 0) return;
  std::thread([] {
    while (sem_wait(&g_interrupted) != 0 && errno == EINTR) {
    }
    const int s = g_signal;
    g_stop_cause->store(s == SIGTERM ? "SIGTERM" : s == SIGHUP ? "SIGHUP" : "Ctrl+C");
    g_stop->request_stop();
  }).detach();
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
  // Output to a pipe whose reader went away (a closed terminal's pager, a
  // killed tee) must not end the program before it wrote its results file.
  signal(SIGPIPE, SIG_IGN);
}
void MainDone() {}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // argv is in the ANSI code page; take the wide command line instead.
  (void)argv;
  SetConsoleOutputCP(CP_UTF8);
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  for (int i = 1; i < wargc; ++i) args.push_back(ToUtf8(wargv[i]));
  LocalFree(wargv);
  (void)argc;
#else
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
  // FORCELOG may stand anywhere on the command line; the log expects the
  // program name first.
  std::vector<std::string> full{"quorvane-cli"};
  full.insert(full.end(), args.begin(), args.end());
  quorvane::InitProcessLog(full);
  std::erase_if(args, [](const std::string& a) {
    return quorvane::CommandLineHasForceLog({"quorvane-cli", a});
  });
  InstallInterruptHandler();
  quorvane::cli::Io io{std::cout, std::cerr};
  io.stop = g_stop->get_token();
  io.stop_cause = g_stop_cause;
  int rc = quorvane::cli::Run(args, io);
  std::cout.flush();
  MainDone();
  return rc;
}
