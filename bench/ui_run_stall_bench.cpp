// How responsive the main window stays during a large uninstall run: the
// window runs an uninstall of many lab hosts at a high thread cap while a
// 2 ms timer on the user-interface thread records the gaps between its
// ticks. Prints the run time, the longest stall of the user-interface thread
// (the longest gap less the timer's interval), the 99th percentile gap and
// how many gaps exceeded 50 ms. A gap is the window's own work, or the
// user-interface thread waiting for a processor while the workers have them:
// the CPU time the thread used within each gap tells them apart, and the
// longest of those is printed as the longest busy stretch.
//   ui_run_stall_bench [hosts] [cap] [latency_ms]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "platform/lab/lab_platform.h"
#include "run_bench_support.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "storage/project_store.h"
#include "ui/main/main_window.h"
#include "ui/queue/execute_action_dialog.h"

using namespace quorvane;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int cap = argc > 2 ? std::atoi(argv[2]) : 100;
  const int latency_ms = argc > 3 ? std::atoi(argv[3]) : 2;
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  const fs::path root = fs::temp_directory_path() / ("quorvane-ui-stall-" + std::to_string(getpid()));
  bench::BuildLab(root / "lab", hosts, latency_ms);
  const std::string storage = (root / "storage").string();
  ProjectLists acme;
  acme.description = "bench";
  acme.file.files.Add("%programfiles%\\Acme\\acme.exe");
  acme.file.files.Add("%programfiles%\\Acme\\readme.txt");
  acme.registry.hklm_keys.Add("SOFTWARE\\Acme");
  acme.registry.hkcu_keys.Add("Software\\Acme");
  if (Status s = SaveProject("Acme", acme, storage); !s) {
    std::fprintf(stderr, "cannot save the project: %s\n", s.message().c_str());
    return 1;
  }
  TSettings settings(storage);
  settings.SetString(SettingKey::kSearchCriteriaStoragePath, storage);
  settings.SetInteger(SettingKey::kMaxExecuteThreads, cap);
  IniSettingsStore store(root / "Quorvane.ini");
  std::unique_ptr<platform::lab::LabPlatform> lab;
  if (Status s = platform::lab::LabPlatform::Open(root / "lab", &lab); !s) {
    std::fprintf(stderr, "cannot open the lab: %s\n", s.message().c_str());
    return 1;
  }

  ui::MainWindowServices services;
  services.platform = lab.get();
  services.settings = &settings;
  services.settings_store = &store;
  services.folders.config_dir = root / "config";
  services.folders.data_dir = root / "data";
  fs::create_directories(services.folders.config_dir);
  services.administrator_check = [] { return true; };
  services.start_delay = false;
  ui::MainWindow window(services);
  window.show();
  while (window.projectList()->topLevelItemCount() == 0) QCoreApplication::processEvents();

  ui::ExecuteActionChoice choice;
  for (int i = 0; i < hosts; ++i) {
    choice.hosts.push_back("PC" + std::to_string(i));
    choice.domains.push_back("CORP");
    choice.ip_addresses.push_back("");
  }
  choice.projects = {"Acme"};
  choice.rules.SupportedOperatingSystems = {"Windows 7 (x64)"};

  constexpr int kTickMs = 2;
  std::vector<double> gaps;
  std::vector<std::pair<double, double>> long_gaps;  // (gap, when) of gaps over 50 ms
  QElapsedTimer run_time;
  QElapsedTimer since_tick;
  auto thread_cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  double last_cpu = thread_cpu_ms();
  double longest_busy = 0;
  QTimer probe;
  probe.setInterval(kTickMs);
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double gap = static_cast<double>(since_tick.nsecsElapsed()) / 1e6;
    const double cpu = thread_cpu_ms();
    longest_busy = std::max(longest_busy, cpu - last_cpu);
    last_cpu = cpu;
    gaps.push_back(gap);
    if (gap > 50) long_gaps.emplace_back(gap, static_cast<double>(run_time.nsecsElapsed()) / 1e6);
    since_tick.restart();
  });
  QObject::connect(&window, &ui::MainWindow::runEnded, &app, [&] { app.quit(); });
  run_time.start();
  since_tick.start();
  probe.start();
  window.RunUninstall(choice);
  app.exec();
  probe.stop();
  const double run_ms = static_cast<double>(run_time.nsecsElapsed()) / 1e6;

  std::sort(gaps.begin(), gaps.end());
  const double longest = gaps.empty() ? 0 : gaps.back();
  const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
  const long over_50 = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 50; });
  const JobResult* result = window.lastResult();
  std::printf("%6s %5s %10s %14s %10s %9s %10s %7s\n", "hosts", "cap", "run_ms", "max_stall_ms",
              "p99_gap_ms", "gaps>50ms", "processed", "failed");
  std::printf("%6d %5d %10.0f %14.1f %10.1f %9ld %10d %7d\n", hosts, cap, run_ms,
              std::max(0.0, longest - kTickMs), p99, over_50, result ? result->processed : 0,
              result ? result->failed : 0);
  std::printf("longest busy stretch of the user-interface thread: %.1f ms of CPU time\n", longest_busy);
  for (const auto& [gap, at] : long_gaps) std::printf("gap of %.1f ms at %.0f ms\n", gap, at);
  std::printf("peak resident memory: %ld KB\n", bench::PeakRssKb());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
