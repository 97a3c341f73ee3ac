// The file-system critical search of one generated large host against a
// plain walk that only lists every file of the same roots through the
// platform interface. Both run in every iteration; the counters give both
// times and how many times slower the search is than the bare listing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "engine/search_files.h"
#include "platform/lab/lab_platform.h"
#include "platform/labgen/lab_generator.h"
#include "protection/protection_filter.h"
#include "run_bench_support.h"
#include "remote/folder_variables.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::platform;
using Clock = std::chrono::steady_clock;

constexpr char kHost[] = "PC01";

fs::path Scratch(const std::string& name) {
  return fs::temp_directory_path() / ("quorvane-fsearch-bench-" + std::to_string(::getpid()) + "-" + name);
}

// One large host with the demo products, made once.
const fs::path& LargeLab() {
  static const fs::path dir = [] {
    fs::path d = Scratch("large");
    labgen::LabOptions o;
    o.hosts = 1;
    o.scale = labgen::LabScale::kLarge;
    labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &o.products);
    labgen::CreateLab(d, o);
    return d;
  }();
  return dir;
}

// Lists every file below `folder` (hidden ones too); returns the count.
int64_t PlainWalk(IPlatform& p, Ctx ctx, const std::string& folder) {
  int64_t files = 0;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    FindData data;
    FindHandlePtr find;
    if (p.Files().FindFirst(ctx, current + "\\*.*", &data, &find) != win::ERROR_SUCCESS) continue;
    do {
      if (data.name == "." || data.name == "..") continue;
      if (data.attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(current + "\\" + data.name);
      } else {
        ++files;
      }
    } while (find->FindNext(ctx, &data) == win::ERROR_SUCCESS);
  }
  return files;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FileSearchVersusPlainWalk(benchmark::State& state) {
  std::unique_ptr<lab::LabPlatform> lab;
  if (!lab::LabPlatform::Open(LargeLab(), &lab)) {
    state.SkipWithError("cannot open the lab");
    return;
  }
  const CallContext ctx;
  remote::FolderVariables record;
  remote::TFetchVariables fetch(*lab, ctx);
  if (!fetch.FetchFolderVariables(kHost, kHost, false, "C$", &record)) {
    state.SkipWithError("cannot fetch the host's folders");
    return;
  }
  TSettings settings((Scratch("storage")).string());
  TProtectionFilter filter(settings);
  std::ostringstream notices;
  StreamStartupMessages messages(notices);
  filter.LoadFilterLists(fs::path(QUORVANE_SOURCE_DIR) / "data" / "Filters", messages);
  SearchHost host{*lab, {}, "CORP", kHost, record, record.Target.Is64Bit, record.Target.UserSid,
                  record.Target.ProfileName, settings, filter};
  // What an administrator types for the demo products' vendors.
  const std::vector<std::string> criteria = {"Acme", "Contoso", "Fabrikam", "Litware", "Northwind"};

  const std::vector<FileSearchRoot> roots = FileSearchRoots(host);
  int64_t listed = 0;
  for (const FileSearchRoot& root : roots) listed += PlainWalk(*lab, ctx, root.folder);  // warm-up

  // The search also runs as a worker's, reporting to a slow owner thread
  // (2 ms per event, counters sampled four times a second); its ratio is to
  // stay within 5% of the plain one. Both run in every iteration, in turns,
  // so that a change of the machine's load hits both alike.
  bench::SlowOwner owner(std::chrono::milliseconds(2));

  double search_ms = 0, slow_ms = 0, walk_ms = 0;
  double search_cpu = 0, slow_cpu = 0, walk_cpu = 0;
  int64_t visited = 0, slow_visited = 0, found = 0, folders = 0;
  int64_t iteration = 0;
  for (auto _ : state) {
    Clock::duration plain{};
    for (int turn = 0; turn < 2; ++turn) {
      const bool with_owner = (turn + iteration) % 2 == 1;
      SearchProgress progress = with_owner ? SearchProgress(&owner.report(), 0) : SearchProgress();
      FileLists lists;
      Clock::time_point t0 = Clock::now();
      const double c0 = bench::ThreadCpuSeconds();
      CriticalSearchFileSystem(host, progress, criteria, {}, lists);
      const Clock::duration took = Clock::now() - t0;
      (with_owner ? slow_cpu : search_cpu) += bench::ThreadCpuSeconds() - c0;
      if (with_owner) {
        slow_ms += Ms(took);
        slow_visited = progress.Value(LiveCounter::kFilesScanned);
      } else {
        search_ms += Ms(took);
        plain = took;
        visited = progress.Value(LiveCounter::kFilesScanned);
      }
      found = lists.files.Count();
      folders = lists.folders.Count();
    }
    Clock::time_point t1 = Clock::now();
    const double c1 = bench::ThreadCpuSeconds();
    listed = 0;
    for (const FileSearchRoot& root : roots) listed += PlainWalk(*lab, ctx, root.folder);
    walk_ms += Ms(Clock::now() - t1);
    walk_cpu += bench::ThreadCpuSeconds() - c1;
    state.SetIterationTime(std::chrono::duration<double>(plain).count());
    ++iteration;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["search_ms"] = search_ms / n;
  state.counters["slow_owner_ms"] = slow_ms / n;
  state.counters["walk_ms"] = walk_ms / n;
  state.counters["ratio"] = walk_ms > 0 ? search_ms / walk_ms : 0;
  state.counters["slow_owner_ratio"] = walk_ms > 0 ? slow_ms / walk_ms : 0;
  state.counters["slow_owner/search"] = search_ms > 0 ? slow_ms / search_ms : 0;
  // The same on the searching thread's CPU time, which the machine's load
  // does not stretch.
  state.counters["cpu_ratio"] = walk_cpu > 0 ? search_cpu / walk_cpu : 0;
  state.counters["cpu_slow_owner_ratio"] = walk_cpu > 0 ? slow_cpu / walk_cpu : 0;
  state.counters["cpu_slow_owner/search"] = search_cpu > 0 ? slow_cpu / search_cpu : 0;
  state.counters["roots"] = static_cast<double>(roots.size());
  state.counters["files_listed"] = static_cast<double>(listed);
  state.counters["files_visited"] = static_cast<double>(visited);
  state.counters["slow_owner_visited"] = static_cast<double>(slow_visited);
  state.counters["files_found"] = static_cast<double>(found);
  state.counters["folders_found"] = static_cast<double>(folders);
  state.counters["owner_events"] = static_cast<double>(owner.events());
  state.counters["owner_samples"] = static_cast<double>(owner.samples());
}
BENCHMARK(BM_FileSearchVersusPlainWalk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Scratch("large"), ec);
  return 0;
}
