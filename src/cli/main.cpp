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

// Ctrl+C asks the running command to stop; it then gives back what it changed
// on the hosts and ends. A second Ctrl+C ends the program at once. Never
// freed: the handler may run while the program is ending.
std::stop_source* const g_stop = new std::stop_source;

#ifdef _WIN32
std::string ToUtf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// Runs on a thread of its own, so it may request the stop directly.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (g_stop->stop_requested()) return FALSE;  // the second one: default handling
  g_stop->request_stop();
  return TRUE;
}

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
// A signal handler may only do async-signal-safe work: it posts a semaphore
// and a watcher thread requests the stop.
sem_t g_interrupted;

extern "C" void OnInterrupt(int) { sem_post(&g_interrupted); }

void InstallInterruptHandler() {
  if (sem_init(&g_interrupted, 0, 0) != 0) return;
  std::thread([] {
    while (sem_wait(&g_interrupted) != 0 && errno == EINTR) {
    }
    g_stop->request_stop();
  }).detach();
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the second Ctrl+C ends the program
  sigaction(SIGINT, &action, nullptr);
}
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
  int rc = quorvane::cli::Run(args, io);
  std::cout.flush();
  return rc;
}
