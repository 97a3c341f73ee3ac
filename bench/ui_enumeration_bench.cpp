// The Enumeration page while a large enumeration arrives: a lab of many
// hosts in several workgroups is browsed with address resolution (an early
// and a final report per host) and the page takes every report in on the
// window's thread. Prints the total time, the longest batch of reports the
// page handled in one event, and the longest gap between ticks of a 5 ms
// timer on the window's thread (how long the window could not answer).
//
//   ui_enumeration_bench [HOSTS] [THREADS] [LATENCY_MS]   (defaults 10000 50 0)
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "discovery/ip_range.h"
#include "platform/lab/lab_platform.h"
#include "ui/discovery/enumeration_page.h"

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

constexpr int kGroups = 20;

void WriteLab(const fs::path& root, int hosts, int latency_ms) {
  fs::create_directories(root / "hosts");
  std::string domains, names;
  for (int g = 0; g < kGroups; ++g)
    domains += std::string(g ? "," : "") + R"({"name": "WG)" + std::to_string(g) + R"(", "type": "workgroup"})";
  for (int i = 0; i < hosts; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "PC%05d", i);
    names += std::string(i ? ",\"" : "\"") + name + "\"";
    const fs::path dir = root / "hosts" / name;
    fs::create_directories(dir / "C");
    std::ofstream(dir / "host.json") << R"({"domain": "WG)" << (i % kGroups) << R"(", "latency_ms": )" << latency_ms
                                     << R"(, "ipv4": [")" << discovery::FormatIpv4(0x0A000001u + static_cast<uint32_t>(i))
                                     << R"("], "ipv6": []})";
  }
  std::ofstream(root / "network.json") << R"({"local_computer": {"name": "ADMINPC"}, "domains": [)" << domains
                                       << R"(], "hosts": [)" << names << "]}";
}

}  // namespace

int main(int argc, char** argv) {
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 50;
  const int latency = argc > 3 ? std::atoi(argv[3]) : 0;
  QApplication app(argc, argv);

  const fs::path root = fs::temp_directory_path() / ("quorvane-ui-enum-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  WriteLab(root, hosts, latency);
  std::unique_ptr<platform::lab::LabPlatform> lab;
  if (Status s = platform::lab::LabPlatform::Open(root, &lab); !s) {
    std::fprintf(stderr, "lab: %s\n", s.message().c_str());
    return 1;
  }

  ui::EnumerationPage page(lab.get());
  page.resize(900, 600);
  page.show();
  page.resolve_ip()->setChecked(true);
  page.thread_count()->setText(QString::number(threads));

  QElapsedTimer total, tick;
  qint64 longest_gap_us = 0, longest_cpu_gap_us = 0, last_cpu_us = 0;
  // Wall-clock gaps include time the loaded machine gave to other
  // processes; the thread's own CPU time between ticks is the page's work.
  const auto thread_cpu_us = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  };
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    longest_gap_us = std::max(longest_gap_us, tick.nsecsElapsed() / 1000);
    tick.restart();
    const qint64 cpu = thread_cpu_us();
    longest_cpu_gap_us = std::max(longest_cpu_gap_us, cpu - last_cpu_us);
    last_cpu_us = cpu;
  });
  QObject::connect(&page, &ui::EnumerationPage::BusyChanged, [&](bool busy) {
    if (busy) return;
    // QUORVANE_GRAB=file.png: a picture of the page after the run.
    if (const char* grab = std::getenv("QUORVANE_GRAB")) {
      page.tree_list()->expandAll();
      page.grab().save(QString::fromLocal8Bit(grab));
      page.tabs()->setCurrentIndex(2);
      page.grab().save(QString::fromLocal8Bit(grab) + QStringLiteral(".settings.png"));
    }
    app.quit();
  });
  QTimer::singleShot(0, [&] {
    total.start();
    tick.start();
    last_cpu_us = thread_cpu_us();
    probe.start();
    page.Enumerate();
  });
  app.exec();
  const double seconds = total.nsecsElapsed() / 1e9;
  size_t computers = 0;
  for (const auto& r : page.table().rows()) computers += r.image_index == discovery::kImageComputer;
  std::printf("hosts %d, threads %d, latency %d ms: %zu computer rows in %.2f s\n", hosts, threads, latency,
              computers, seconds);
  std::printf("longest batch on the window's thread: %.1f ms\n", page.LongestBatchMicros() / 1000.0);
  std::printf("longest gap between 5 ms timer ticks: %.1f ms wall, %.1f ms of the window thread's CPU time\n",
              longest_gap_us / 1000.0, longest_cpu_gap_us / 1000.0);
  fs::remove_all(root);
  return computers == static_cast<size_t>(hosts) ? 0 : 1;
}
