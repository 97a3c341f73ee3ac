// Speed of the lab generator and of the lab on what it generates: creation of
// a default 20-host lab and of one large host (about 100,000 files and
// 500,000 keys), .reg parsing of that host's SOFTWARE hive (bytes/s) and a
// recursive registry walk through the platform interface (keys/s).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

#include "platform/lab/lab_platform.h"
#include "platform/lab/reg_text.h"
#include "platform/labgen/lab_generator.h"
#include "support/file_util.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::platform;

// Names include the process id so that parallel runs do not collide. The same name always gives
// the same path within a run, which main uses to find and delete the large lab.
fs::path Scratch(const std::string& name) {
  return fs::temp_directory_path() / ("quorvane-labgen-bench-" + std::to_string(::getpid()) + "-" + name);
}

std::vector<labgen::ProductDef> Products() {
  std::vector<labgen::ProductDef> products;
  labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &products);
  return products;
}

// The target folder is deleted before each creation, so CreateLab always starts from an empty
// directory. A failure stops the loop with its message, and the counters report the summary of the
// last creation.
void Create(benchmark::State& state, int hosts, labgen::LabScale scale) {
  labgen::LabOptions o;
  o.hosts = hosts;
  o.scale = scale;
  o.products = Products();
  const fs::path dir = Scratch("create");
  labgen::LabSummary summary;
  for (auto _ : state) {
    fs::remove_all(dir);
    Status s = labgen::CreateLab(dir, o, &summary);
    if (!s) {
      state.SkipWithError(s.message().c_str());
      break;
    }
  }
  state.counters["hosts"] = summary.hosts;
  state.counters["files"] = static_cast<double>(summary.files);
  state.counters["keys"] = static_cast<double>(summary.keys);
  fs::remove_all(dir);
}

void BM_CreateDefaultLab20Hosts(benchmark::State& state) { Create(state, 20, labgen::LabScale::kDefault); }
// Fixed at one iteration, so the reported time is that of a single creation.
BENCHMARK(BM_CreateDefaultLab20Hosts)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CreateOneLargeHost(benchmark::State& state) { Create(state, 1, labgen::LabScale::kLarge); }
BENCHMARK(BM_CreateOneLargeHost)->Unit(benchmark::kMillisecond)->Iterations(1);

// One large host, made once for the reading benchmarks.
const fs::path& LargeLab() {
  // The function-local static builds the lab on the first call only. Later calls, from either
  // reading benchmark, reuse the same folder.
  static const fs::path dir = [] {
    fs::path d = Scratch("large");
    labgen::LabOptions o;
    o.hosts = 1;
    o.scale = labgen::LabScale::kLarge;
    o.products = Products();
    labgen::CreateLab(d, o);
    return d;
  }();
  return dir;
}

void BM_ParseLargeSoftwareHive(benchmark::State& state) {
  // The hive is read once outside the loop, so only ParseRegText is timed.
  auto text = ReadFileBytes(LargeLab() / "hosts" / "PC01" / "registry" / "SOFTWARE.reg");
  if (!text) {
    state.SkipWithError("no hive");
    return;
  }
  size_t keys = 0;
  for (auto _ : state) {
    lab::RegText reg;
    lab::RegTextError err;
    bool ok = lab::ParseRegText(*text, &reg, &err);
    benchmark::DoNotOptimize(ok);
    // Only the key count of the last parse is kept; every parse reads the same text.
    keys = reg.keys.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["MB"] = static_cast<double>(text->size()) / 1e6;
}
BENCHMARK(BM_ParseLargeSoftwareHive)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WalkLargeRegistry(benchmark::State& state) {
  int64_t keys = 0;
  for (auto _ : state) {
    std::unique_ptr<lab::LabPlatform> lab;
    // The lab is reopened in every iteration, so no registry state loaded by the previous
    // iteration carries over into the next.
    if (!lab::LabPlatform::Open(LargeLab(), &lab)) {
      state.SkipWithError("cannot open the lab");
      break;
    }
    CallContext ctx;
    RegKeyPtr hklm;
    if (lab->Registry().ConnectRegistry(ctx, "PC01", RegRoot::kLocalMachine, &hklm) != win::ERROR_SUCCESS) {
      state.SkipWithError("registry unreachable");
      break;
    }
    // The generic lambda receives itself as self so that it can recurse. Each key visited, the
    // HKLM root included, adds one to keys.
    auto walk = [&](auto&& self, RegistryKey& key) -> void {
      ++keys;
      std::string name;
      for (uint32_t i = 0; key.EnumKey(ctx, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
        RegKeyPtr child;
        // A subkey that fails to open is skipped together with everything beneath it.
        if (key.OpenKey(ctx, name, win::KEY_READ | win::KEY_WOW64_64KEY, &child) == win::ERROR_SUCCESS) self(self, *child);
      }
    };
    walk(walk, *hklm);
  }
  // keys is summed over all iterations, so the rate is keys walked per second.
  state.SetItemsProcessed(keys);
}
BENCHMARK(BM_WalkLargeRegistry)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing as the program ends.
  fs::remove_all(Scratch("large"), ec);
  return 0;
}
