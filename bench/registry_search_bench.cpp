// The critical search of the registry on one generated large host, against a
// plain walk of the same host's registry that only enumerates every key and
// value of HKEY_LOCAL_MACHINE and HKEY_USERS through the platform interface.
// Both are timed in the same iteration; the counters give the two times, the
// ratio search / walk and what each saw.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/search_registry.h"
#include "platform/lab/lab_platform.h"
#include "platform/labgen/lab_generator.h"
#include "protection/protection_filter.h"
#include "run_bench_support.h"
#include "remote/folder_variables.h"
#include "remote/user_hive.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::platform;

constexpr char kHost[] = "PC01";

fs::path Scratch() {
  return fs::temp_directory_path() / ("quorvane-registry-search-bench-" + std::to_string(::getpid()));
}

std::vector<labgen::ProductDef>& Products() {
  static std::vector<labgen::ProductDef> products = [] {
    std::vector<labgen::ProductDef> out;
    labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &out);
    return out;
  }();
  return products;
}

// One large host (the first host gets every product), made once.
const fs::path& LargeLab() {
  static const fs::path dir = [] {
    fs::path d = Scratch();
    labgen::LabOptions o;
    o.hosts = 1;
    o.scale = labgen::LabScale::kLarge;
    o.products = Products();
    Status s = labgen::CreateLab(d, o);
    if (!s) std::cerr << "lab: " << s.message() << "\n";
    return d;
  }();
  return dir;
}

struct WalkCount {
  int64_t keys = 0;
  int64_t values = 0;
};

void PlainWalk(RegistryKey& key, Ctx ctx, WalkCount* count) {
  ++count->keys;
  std::string name;
  RegValue value;
  for (uint32_t i = 0; key.EnumValue(ctx, i, &name, &value) == win::ERROR_SUCCESS; ++i) ++count->values;
  for (uint32_t i = 0; key.EnumKey(ctx, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
    RegKeyPtr child;
    if (key.OpenKey(ctx, name, win::KEY_READ | win::KEY_WOW64_64KEY, &child) == win::ERROR_SUCCESS) {
      PlainWalk(*child, ctx, count);
    }
  }
}

void BM_RegistrySearchVsPlainWalk(benchmark::State& state) {
  std::unique_ptr<lab::LabPlatform> lab;
  if (!lab::LabPlatform::Open(LargeLab(), &lab)) {
    state.SkipWithError("cannot open the lab");
    return;
  }
  CallContext ctx;
  remote::FolderVariables folders;
  if (!remote::TFetchVariables(*lab, ctx).FetchFolderVariables(kHost, "", false, "C$", &folders)) {
    state.SkipWithError("no folder variables");
    return;
  }
  remote::UserAccount user;
  remote::FindLoggedOnUser(*lab, ctx, kHost, &user);

  TSettings settings("C:\\SearchCriteriaStorage");
  TProtectionFilter filter(settings);
  std::ostringstream notices;
  StreamStartupMessages messages(notices);
  filter.LoadFilterLists(fs::path(QUORVANE_SOURCE_DIR) / "data" / "Filters", messages);

  const labgen::ProductDef& product = Products().front();
  const std::vector<std::string> criteria = {product.vendor, product.name};

  // The search also runs as a worker's, reporting to a slow owner thread
  // (2 ms per event, counters sampled four times a second); its ratio is to
  // stay within 5% of the plain one. Both run in every iteration, in turns,
  // so that a change of the machine's load hits both alike.
  bench::SlowOwner owner(std::chrono::milliseconds(2));

  double walk_s = 0, search_s = 0, slow_s = 0;
  double walk_cpu = 0, search_cpu = 0, slow_cpu = 0;
  WalkCount count;
  int64_t found = 0, scanned = 0, slow_scanned = 0;
  int64_t iteration = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench::ThreadCpuSeconds();
    count = {};
    for (RegRoot root : {RegRoot::kLocalMachine, RegRoot::kUsers}) {
      RegKeyPtr key;
      if (lab->Registry().ConnectRegistry(ctx, kHost, root, &key) == win::ERROR_SUCCESS) {
        PlainWalk(*key, ctx, &count);
      }
    }
    walk_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    walk_cpu += bench::ThreadCpuSeconds() - c0;

    for (int turn = 0; turn < 2; ++turn) {
      const bool with_owner = (turn + iteration) % 2 == 1;
      SearchHost host{*lab, {}, "CORP", kHost, folders, folders.Target.Is64Bit, user.Sid,
                      user.UserName, settings, filter};
      SharedCriteria shared(criteria);
      SearchProgress progress = with_owner ? SearchProgress(&owner.report(), 0) : SearchProgress();
      ProjectLists lists;
      auto t1 = std::chrono::steady_clock::now();
      const double c1 = bench::ThreadCpuSeconds();
      CriticalSearchRegistry(host, progress, shared, {}, lists);
      (with_owner ? slow_cpu : search_cpu) += bench::ThreadCpuSeconds() - c1;
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
      (with_owner ? slow_s : search_s) += took;
      (with_owner ? slow_scanned : scanned) = progress.Value(LiveCounter::kRegistryScanned);
      found = lists.registry.hklm_keys.Count() + lists.registry.hkcu_keys.Count() +
              lists.registry.values.Count() + lists.registry.services.Count();
    }
    ++iteration;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["walk_s"] = walk_s / n;
  state.counters["search_s"] = search_s / n;
  state.counters["slow_owner_s"] = slow_s / n;
  state.counters["search/walk"] = walk_s > 0 ? search_s / walk_s : 0;
  state.counters["slow_owner/walk"] = walk_s > 0 ? slow_s / walk_s : 0;
  state.counters["slow_owner/search"] = search_s > 0 ? slow_s / search_s : 0;
  // The same on the searching thread's CPU time, which the machine's load
  // does not stretch.
  state.counters["cpu_search/walk"] = walk_cpu > 0 ? search_cpu / walk_cpu : 0;
  state.counters["cpu_slow_owner/walk"] = walk_cpu > 0 ? slow_cpu / walk_cpu : 0;
  state.counters["cpu_slow_owner/search"] = search_cpu > 0 ? slow_cpu / search_cpu : 0;
  state.counters["walk_keys"] = static_cast<double>(count.keys);
  state.counters["walk_values"] = static_cast<double>(count.values);
  state.counters["search_keys"] = static_cast<double>(scanned);
  state.counters["slow_owner_keys"] = static_cast<double>(slow_scanned);
  state.counters["results"] = static_cast<double>(found);
  state.counters["owner_events"] = static_cast<double>(owner.events());
  state.counters["owner_samples"] = static_cast<double>(owner.samples());
}
BENCHMARK(BM_RegistrySearchVsPlainWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Scratch(), ec);
  return 0;
}
