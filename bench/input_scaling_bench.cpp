// Growth of the operations hostile input can blow up: list operations over
// many equal or blank lines, a project list of 10^6 blank lines imported,
// and a registry key with many values and subkeys enumerated and looked up
// through the lab. Each runs at 1x, 10x and 100x; linear code keeps the time
// per item (items_per_second) flat across the three sizes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/lab/lab_platform.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/string_list.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// Lines of a list where most lines are blank or repeat an earlier one.
std::vector<std::string> RepetitiveLines(int n) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0: lines.push_back(""); break;
      case 1: lines.push_back("   "); break;
      case 2: lines.push_back("%programfiles%\\Acme\\bin\\tool.exe"); break;
      default: lines.push_back("%programfiles%\\Acme\\file" + std::to_string(i) + ".dll"); break;
    }
  }
  return lines;
}

void BM_ListAssignDedupBlank(benchmark::State& state) {
  const std::vector<std::string> lines = RepetitiveLines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TStringList list;
    list.Assign(lines);
    benchmark::DoNotOptimize(list.IndexOf(""));
    list.RemoveDuplicates();
    list.RemoveBlankLines();
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListAssignDedupBlank)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Adding equal lines one by one, then deleting them from the end with an
// equality lookup after each delete. (Deleting from the front moves every
// later line, as a VCL list does, and is left out.)
void BM_ListAddAndDeleteEqualLines(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TStringList list;
    for (int i = 0; i < n; ++i) list.Add(i % 2 ? "" : "  ");
    for (int i = 0; i < n / 2; ++i) {
      list.Delete(list.Count() - 1);
      benchmark::DoNotOptimize(list.IndexOf(""));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ListAddAndDeleteEqualLines)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A project whose files list holds n blank lines (10^6 lines is about 2 MB).
void BM_ImportBlankProjectList(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("quorvane-bench-blank-" + std::to_string(state.range(0)));
  fs::create_directories(folder);
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += "\r\n";
  if (!WriteFileAtomic(folder / "FILESFOUND.txt", text) ||
      !WriteFileAtomic(folder / "DESCRIPTIONS.txt", "bench")) {
    state.SkipWithError("cannot write the project");
    return;
  }
  for (auto _ : state) {
    ProjectLists lists;
    LoadResult r = LoadProjectFolder(folder, lists);
    lists.file.files.RemoveDuplicates();
    lists.file.files.RemoveBlankLines();
    benchmark::DoNotOptimize(r.found);
  }
  fs::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportBlankProjectList)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A lab host whose key SOFTWARE\Big holds n values and n subkeys.
struct BigKeyLab {
  fs::path root;
  explicit BigKeyLab(int n) {
    root = fs::temp_directory_path() / ("quorvane-bench-bigkey-" + std::to_string(n));
    fs::remove_all(root);
    fs::create_directories(root / "hosts/PC1/C");
    fs::create_directories(root / "hosts/PC1/registry");
    WriteFileAtomic(root / "network.json", R"({"hosts": ["PC1"]})");
    WriteFileAtomic(root / "hosts/PC1/host.json", "{}");
    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big]\r\n";
    for (int i = 0; i < n; ++i) reg += "\"Value" + std::to_string(i) + "\"=dword:00000001\r\n";
    for (int i = 0; i < n; ++i) reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\Sub" + std::to_string(i) + "]\r\n";
    WriteFileAtomic(root / "hosts/PC1/registry/SOFTWARE.reg", reg);
  }
  ~BigKeyLab() { fs::remove_all(root); }
};

void BM_RegistryEnumerateAndLookUp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BigKeyLab big(n);
  platform::CallContext ctx;
  for (auto _ : state) {
    // Loading the host's hive is part of it: SetValue while loading looked
    // every name up in the key.
    std::unique_ptr<platform::lab::LabPlatform> lab;
    platform::lab::LabPlatform::Open(big.root, &lab);
    platform::RegKeyPtr root, key;
    if (lab->Registry().ConnectRegistry(ctx, "PC1", platform::RegRoot::kLocalMachine, &root) != 0 ||
        root->OpenKey(ctx, "SOFTWARE\\Big", win::KEY_READ, &key) != 0) {
      state.SkipWithError("cannot open the key");
      return;
    }
    std::string name;
    platform::RegValue value;
    for (uint32_t i = 0; key->EnumValue(ctx, i, &name, &value) == 0; ++i) benchmark::DoNotOptimize(name);
    for (uint32_t i = 0; key->EnumKey(ctx, i, &name, nullptr) == 0; ++i) benchmark::DoNotOptimize(name);
    for (int i = 0; i < n; i += 7) {
      key->QueryValue(ctx, "VALUE" + std::to_string(i), &value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RegistryEnumerateAndLookUp)->Arg(3000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
