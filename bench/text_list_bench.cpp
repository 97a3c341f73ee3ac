// Containment tests on a growing list of found paths, as a critical search
// does them: after each found file, "does the list's whole text contain the
// next path?" and "does it contain this folder?". Compares TStringList with
// the plain ways of answering: folding the joined text on every test, and
// keeping one folded joined text up to date and scanning it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/string_list.h"
#include "support/text.h"

namespace {

using quorvane::FoldCase;
using quorvane::TStringList;

struct Corpus {
  std::vector<std::string> paths;    // in the order a walk finds them
  std::vector<std::string> folders;  // the folder of each path
};

// Paths like "\\PC042\C$\Program Files\Acme Software\Acme Studio\plugins\x64\render17.dll":
// a few roots and one vendor, so that most paths share long prefixes.
const Corpus& Paths() {
  static const Corpus corpus = [] {
    Corpus c;
    std::mt19937 rng(42);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::vector<std::string> roots = {
        "\\\\PC042\\C$\\Program Files\\Acme Software\\Acme Studio",
        "\\\\PC042\\C$\\Program Files (x86)\\Acme Software\\Acme Studio",
        "\\\\PC042\\C$\\ProgramData\\Acme Software\\Acme Studio",
        "\\\\PC042\\C$\\Users\\jdoe\\AppData\\Roaming\\Acme Software\\Acme Studio",
        "\\\\PC042\\C$\\Users\\jdoe\\AppData\\Local\\Acme Software\\Acme Studio\\Cache"};
    const std::vector<std::string> subs = {"bin",  "lib",       "plugins", "resources", "locales", "x64",
                                           "x86",  "templates", "help",    "data",      "cache",   "fonts",
                                           "skins", "drivers",  "sdk",     "samples"};
    const std::vector<std::string> stems = {"file",  "module", "acmecore", "render", "ui",     "net",
                                            "codec", "helper", "update",   "report", "Studio", "AcmeShell"};
    const std::vector<std::string> exts = {".dll", ".exe", ".ocx", ".dat", ".xml", ".png", ".txt", ".json"};
    std::size_t serial = 0;
    while (c.paths.size() < 220000) {
      std::string folder = roots[pick(roots.size())];
      const std::size_t depth = 1 + pick(3);
      for (std::size_t d = 0; d < depth; ++d) folder += "\\" + subs[pick(subs.size())] + std::to_string(pick(8));
      const std::size_t files = 20 + pick(180);
      for (std::size_t f = 0; f < files; ++f) {
        c.paths.push_back(folder + "\\" + stems[pick(stems.size())] + std::to_string(serial++) +
                          exts[pick(exts.size())]);
        c.folders.push_back(folder);
      }
    }
    return c;
  }();
  return corpus;
}

constexpr std::size_t kQueries = 4096;

void ReportPerTest(benchmark::State& state, std::size_t tests_per_iteration) {
  // Seconds per containment test, printed with an SI prefix (u = microseconds).
  state.counters["per_test"] = benchmark::Counter(
      static_cast<double>(tests_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// TStringList holding n paths: test the next path (absent) and a folder (present).
void BM_Contains_TStringList(benchmark::State& state) {
  const Corpus& c = Paths();
  const auto n = static_cast<std::size_t>(state.range(0));
  TStringList list;
  for (std::size_t i = 0; i < n; ++i) list.Add(c.paths[i]);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.TextContains(c.paths[n + k % kQueries]));
    benchmark::DoNotOptimize(list.TextContains(c.folders[(k * 7919) % n]));
    ++k;
  }
  ReportPerTest(state, 2);
  state.counters["bytes_per_line"] = static_cast<double>(list.MemoryBytes()) / static_cast<double>(n);
  std::size_t text = 0;
  for (std::size_t i = 0; i < n; ++i) text += c.paths[i].size();
  state.counters["text_bytes_per_line"] = static_cast<double>(text) / static_cast<double>(n);
}
BENCHMARK(BM_Contains_TStringList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// File names alone ("render1234.dll"), as the COM step tests them against a
// criteria list: one present, one absent.
void BM_ContainsName_TStringList(benchmark::State& state) {
  const Corpus& c = Paths();
  const auto n = static_cast<std::size_t>(state.range(0));
  TStringList list;
  for (std::size_t i = 0; i < n; ++i) list.Add(c.paths[i]);
  auto name = [](const std::string& p) { return p.substr(p.rfind('\\') + 1); };
  std::vector<std::string> present;
  std::vector<std::string> absent;
  for (std::size_t k = 0; k < kQueries; ++k) {
    present.push_back(name(c.paths[(k * 7919) % n]));
    absent.push_back(name(c.paths[n + k]));
  }
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.TextContains(present[k % kQueries]));
    benchmark::DoNotOptimize(list.TextContains(absent[k % kQueries]));
    ++k;
  }
  ReportPerTest(state, 2);
}
BENCHMARK(BM_ContainsName_TStringList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The direct port: fold the list's joined text for every test.
void BM_Contains_NaiveJoinedText(benchmark::State& state) {
  const Corpus& c = Paths();
  const auto n = static_cast<std::size_t>(state.range(0));
  TStringList list;
  for (std::size_t i = 0; i < n; ++i) list.Add(c.paths[i]);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FoldCase(list.Text()).find(FoldCase(c.paths[n + k % kQueries])));
    benchmark::DoNotOptimize(FoldCase(list.Text()).find(FoldCase(c.folders[(k * 7919) % n])));
    ++k;
  }
  ReportPerTest(state, 2);
}
BENCHMARK(BM_Contains_NaiveJoinedText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A folded joined text kept up to date, scanned on every test.
void BM_Contains_FoldedTextScan(benchmark::State& state) {
  const Corpus& c = Paths();
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string folded;
  for (std::size_t i = 0; i < n; ++i) folded += FoldCase(c.paths[i]) + "\r\n";
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(folded.find(FoldCase(c.paths[n + k % kQueries])));
    benchmark::DoNotOptimize(folded.find(FoldCase(c.folders[(k * 7919) % n])));
    ++k;
  }
  ReportPerTest(state, 2);
}
BENCHMARK(BM_Contains_FoldedTextScan)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The whole search loop from an empty list to n paths: test the path, append
// it, test its folder. Reports the mean time of one containment test.
template <bool kNaive>
void GrowList(benchmark::State& state) {
  const Corpus& c = Paths();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    TStringList list;
    std::size_t found = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& p = c.paths[i];
      const bool has = kNaive ? FoldCase(list.Text()).find(FoldCase(p)) != std::string::npos : list.TextContains(p);
      if (!has) list.Add(p);
      const bool folder = kNaive ? FoldCase(list.Text()).find(FoldCase(c.folders[i])) != std::string::npos
                                 : list.TextContains(c.folders[i]);
      found += folder ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  ReportPerTest(state, 2 * n);
}

void BM_Grow_TStringList(benchmark::State& state) { GrowList<false>(state); }
BENCHMARK(BM_Grow_TStringList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Quadratic: 100,000 would take hours, so it stops at 10,000.
void BM_Grow_NaiveJoinedText(benchmark::State& state) { GrowList<true>(state); }
BENCHMARK(BM_Grow_NaiveJoinedText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IndexOf_TStringList(benchmark::State& state) {
  const Corpus& c = Paths();
  const auto n = static_cast<std::size_t>(state.range(0));
  TStringList list;
  for (std::size_t i = 0; i < n; ++i) list.Add(c.paths[i]);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.IndexOf(c.paths[(k * 7919) % n]));
    ++k;
  }
  ReportPerTest(state, 1);
}
BENCHMARK(BM_IndexOf_TStringList)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
