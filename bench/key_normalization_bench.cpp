// Cost of reducing registry keys: NormalizeKey per recorded match and
// ApplyKeyFixes over a hive's key list after the search.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/key_normalization.h"
#include "support/string_list.h"

namespace quorvane {
namespace {

// A mix of keys as the registry walk meets them: class keys with subkeys,
// services, installer products, vendor keys, and keys no rule touches.
std::vector<std::string> SampleKeys(int count) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // i % 6 cycles through the six key shapes in turn, and n makes every key distinct, so no two
    // generated keys are equal.
    switch (i % 6) {
      case 0:
        keys.push_back("SOFTWARE\\Classes\\CLSID\\{0A1B2C3D-" + n + "}\\InprocServer32");
        break;
      case 1:
        keys.push_back("SOFTWARE\\Classes\\Acme.Document." + n + "\\shell\\open\\command");
        break;
      case 2:
        keys.push_back("SYSTEM\\CurrentControlSet\\Services\\AcmeSvc" + n + "\\Parameters");
        break;
      case 3:
        keys.push_back(
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\"
            "Products\\9A8B7C" + n + "\\InstallProperties");
        break;
      case 4:
        keys.push_back("SOFTWARE\\Acme Corporation\\Product " + n + "\\Settings\\Window");
        break;
      default:
        keys.push_back("SOFTWARE\\Wow6432Node\\Acme\\Product\\" + n + "\\Plugins\\Viewer");
        break;
    }
  }
  return keys;
}

void BM_NormalizeKey(benchmark::State& state) {
  // 600 is a multiple of six, so each key shape appears exactly 100 times.
  const std::vector<std::string> keys = SampleKeys(600);
  std::size_t i = 0;
  for (auto _ : state) {
    // Each iteration normalizes one key, moving through the sample in order and wrapping at the
    // end, so the time is an average over all shapes.
    benchmark::DoNotOptimize(NormalizeKey(keys[i], SearchHive::kLocalMachine));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeKey);

void BM_ApplyKeyFixes(benchmark::State& state) {
  const std::vector<std::string> keys = SampleKeys(static_cast<int>(state.range(0)));
  KeyFixOptions options;
  // BM_FixKey sets the same option, so the per-key and whole-list benchmarks apply the same rules.
  options.reduce_policies = true;
  for (auto _ : state) {
    // Copying the vector into a list is untimed, and each iteration starts again from the full,
    // unreduced key set.
    state.PauseTiming();
    TStringList list(keys);
    state.ResumeTiming();
    ApplyKeyFixes(list, SearchHive::kLocalMachine, options);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_FixKey(benchmark::State& state) {
  const std::vector<std::string> keys = SampleKeys(600);
  KeyFixOptions options;
  options.reduce_policies = true;
  std::size_t i = 0;
  for (auto _ : state) {
    // The single-key counterpart of ApplyKeyFixes, cycling through the same 600 keys as
    // BM_NormalizeKey.
    benchmark::DoNotOptimize(FixKey(keys[i], SearchHive::kLocalMachine, options));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixKey);

// The two sizes are 100 times apart, so a flat items-per-second figure between them shows the list
// step grows linearly.
BENCHMARK(BM_ApplyKeyFixes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
