// Uninstall runs of real remote task workers over many lab hosts whose every
// call takes a fixed latency: prints the run time, the ideal time (one host's
// busy time times the host count, divided by the thread cap, and never less
// than one host's busy time), their ratio, the CPU time used
// and the peak resident memory, for several caps and host counts.
//   remote_task_bench [latency_ms] [host counts, comma separated] [caps, comma separated] [preview|backup]
// "backup" saves what each host loses into a backup folder first (as an
// uninstall does by default) and prints the backup's size.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/backup/backup_policy.h"
#include "engine/removal_gate.h"
#include "engine/remote_task.h"
#include "engine/run_control.h"
#include "run_bench_support.h"
#include "engine/task_kind.h"
#include "platform/lab/lab_platform.h"
#include "settings/settings.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

using bench::BuildLab;

using bench::CapStore;
using bench::CountingReport;
using bench::NullView;
using bench::PeakRssKb;

struct Outcome {
  double run_ms = 0;
  long processed = 0;
  long failed = 0;
  uint64_t backup_bytes = 0;
};

enum class Mode { kRun, kPreview, kBackup };

Outcome RunOnce(const fs::path& root, int hosts, int cap, int latency_ms, Mode mode) {
  const bool preview = mode == Mode::kPreview;
  BuildLab(root / "lab", hosts, latency_ms);
  const std::string storage = (root / "storage").string();
  TSettings settings(storage);
  CapStore store(cap, storage);
  ISettingsListener listener;
  settings.Load(store, listener);
  TProtectionFilter filter(settings);
  std::unique_ptr<platform::lab::LabPlatform> lab;
  if (!platform::lab::LabPlatform::Open(root / "lab", &lab).ok()) return {};

  EventLoop loop;
  CountingReport report;
  NullView view;
  // A preview runs the same workers over the gate that pretends every change.
  PreviewPolicy policy;
  backup::BackupPolicy backup_policy(*lab, root / "backups", backup::kDefaultHostCapBytes);
  std::unique_ptr<platform::IPlatform> gate =
      mode == Mode::kBackup ? MakeRemovalGate(*lab, backup_policy) : MakeRemovalGate(*lab, policy);
  if (mode == Mode::kBackup && !backup_policy.Begin().ok()) return {};
  if (preview) {
    for (SettingKey key : {SettingKey::kStartRemoteRegistryService, SettingKey::kStartBrowserService,
                           SettingKey::kStartWinmgmtService})
      settings.SetFlag(key, false);
  }
  auto run = std::make_shared<RemoteTaskRun>(mode != Mode::kRun ? *gate : *lab, settings, filter);
  run->Preview = preview;
  if (mode == Mode::kBackup) run->Backup = &backup_policy;
  run->OwnerLoop = &loop;
  run->LocalComputerName = "ADMINPC";
  run->SelectedProjects = {"Acme"};
  run->Rules.SupportedOperatingSystems = {"Windows 7 (x64)"};
  TRemoteTaskFactory factory(run);
  RunControlOptions options;
  options.start_delay = false;
  RunController controller(loop, report, view, settings, factory, nullptr, options);
  RunHostLists lists;
  for (int i = 0; i < hosts; ++i) {
    lists.domains.push_back("CORP");
    lists.machines.push_back("PC" + std::to_string(i));
    lists.ip_addresses.push_back("");
  }
  auto start = std::chrono::steady_clock::now();
  if (!controller.StartRun(std::string(kTaskUninstall), std::move(lists)).ok()) return {};
  loop.RunUntil([&] { return !controller.run_in_progress(); }, std::chrono::hours(2));
  Outcome out;
  out.run_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  out.processed = report.processed;
  out.failed = report.failed;
  if (mode == Mode::kBackup) {
    backup_policy.FinishAll();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / "backups", ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->is_regular_file()) out.backup_bytes += it->file_size();
    fs::remove_all(root / "backups", ec);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int latency_ms = argc > 1 ? std::atoi(argv[1]) : 2;
  std::vector<int> host_counts = {200, 1000};
  if (argc > 2) {
    host_counts.clear();
    std::stringstream list(argv[2]);
    for (std::string item; std::getline(list, item, ',');) host_counts.push_back(std::atoi(item.c_str()));
  }
  std::vector<int> caps = {5, 25, 100};
  if (argc > 3) {
    caps.clear();
    std::stringstream list(argv[3]);
    for (std::string item; std::getline(list, item, ',');) caps.push_back(std::atoi(item.c_str()));
  }
  const fs::path root = fs::temp_directory_path() / ("quorvane_task_bench_" + std::to_string(::getpid()));
  fs::create_directories(root / "storage" / "Acme");
  Write(root / "storage" / "Acme" / "FILESFOUND.txt", "%programfiles%\\Acme\\acme.exe\r\n%programfiles%\\Acme\\readme.txt\r\n");
  Write(root / "storage" / "Acme" / "REGISTRYHKLMFOUND.txt", "SOFTWARE\\Acme\r\n");
  Write(root / "storage" / "Acme" / "REGISTRYHKCUFOUND.txt", "Software\\Acme\r\n");
  Write(root / "storage" / "Acme" / "DESCRIPTIONS.txt", "bench\r\n");

  // One host alone gives the busy time of a host.
  const int probe_hosts = 4;
  // "preview" as the fourth argument measures the preview of the same run.
  const std::string mode_arg = argc > 4 ? argv[4] : "";
  const Mode mode = mode_arg == "preview" ? Mode::kPreview : mode_arg == "backup" ? Mode::kBackup : Mode::kRun;
  Outcome alone = RunOnce(root, probe_hosts, 1, latency_ms, mode);
  if (alone.processed != probe_hosts || alone.failed != 0) {
    std::fprintf(stderr, "probe run failed: %ld processed, %ld failed\n", alone.processed, alone.failed);
    return 1;
  }
  const double busy_ms = alone.run_ms / probe_hosts;
  std::printf("latency %d ms per call, one host busy %.1f ms\n", latency_ms, busy_ms);
  std::printf("%6s %5s %10s %10s %7s %10s %12s %12s\n", "hosts", "cap", "run_ms", "ideal_ms", "ratio",
              "cpu_ms", "peak_rss_kb", "backup_kb");
  int status = 0;
  for (int hosts : host_counts) {
    for (int cap : caps) {
      const std::clock_t cpu_start = std::clock();
      Outcome o = RunOnce(root, hosts, cap, latency_ms, mode);
      const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
      const double ideal_ms = std::max(busy_ms, busy_ms * hosts / cap);
      std::printf("%6d %5d %10.0f %10.0f %7.3f %10.0f %12ld %12llu\n", hosts, cap, o.run_ms, ideal_ms,
                  o.run_ms / ideal_ms, cpu_ms, PeakRssKb(), static_cast<unsigned long long>(o.backup_bytes / 1024));
      std::fflush(stdout);
      if (o.processed != hosts || o.failed != 0) {
        std::fprintf(stderr, "run failed: %ld processed, %ld failed\n", o.processed, o.failed);
        status = 1;
      }
    }
  }
  fs::remove_all(root);
  return status;
}
