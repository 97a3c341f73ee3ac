// Speed of the lab registry: .reg parsing (bytes/s) and a recursive walk
// through the platform interface (keys/s), on a synthetic hive shaped like a
// large SOFTWARE hive (wide CLSID-like keys, deep vendor trees).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "platform/lab/lab_platform.h"
#include "platform/lab/reg_text.h"

namespace {

using namespace quorvane::platform;

// The fixed seed makes the same key count always produce the same text. Every fourth key is a
// CLSID-style key under Classes with a default value. The others go under vendor and product trees
// with three values each; for keys=8, keys 0 and 4 are CLSID keys and the rest are vendor keys.
std::string MakeHive(int keys) {
  std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
  std::mt19937 rng(1);
  char guid[64];
  for (int i = 0; i < keys; ++i) {
    if (i % 4 == 0) {
      std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%04X-%012X}", static_cast<unsigned>(rng()),
                    i & 0xFFFF, 0x11D0, 0x8000 + (i % 97), static_cast<unsigned>(rng()) % 0xFFFFFF);
      out += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + std::string(guid) + "]\r\n";
      out += "@=\"Component class " + std::to_string(i) + "\"\r\n";
    } else {
      // 700 is a multiple of 50, so product p always sits under vendor p % 50, which gives 14
      // products per vendor. For i=751 the key is Vendor1\Product51\Key751.
      out += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor" + std::to_string(i % 50) + "\\Product" +
             std::to_string(i % 700) + "\\Key" + std::to_string(i) + "]\r\n";
      out += "\"InstallPath\"=\"C:\\\\Program Files\\\\Vendor\\\\Product\\\\bin\"\r\n";
      // The fixed prefix plus one digit makes eight hex digits; for i=13 the value is
      // dword:00010003.
      out += "\"Version\"=dword:0001000" + std::to_string(i % 10) + "\r\n";
      out += "\"Data\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10\r\n";
    }
    // A blank line ends each key's block, as the .reg layout used here expects.
    out += "\r\n";
  }
  return out;
}

void BM_ParseRegText(benchmark::State& state) {
  // The hive text is built once outside the loop, so each iteration times parsing alone.
  const std::string hive = MakeHive(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    lab::RegText text;
    lab::RegTextError err;
    bool ok = lab::ParseRegText(hive, &text, &err);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(hive.size()));
}
BENCHMARK(BM_ParseRegText)->Arg(100000)->Unit(benchmark::kMillisecond);

// Loads a host with the hive and walks HKLM\SOFTWARE with EnumKey/OpenKey.
void BM_LabRegistryWalk(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("quorvane-bench-lab-" + std::to_string(::getpid()));
  fs::create_directories(root / "hosts" / "PC" / "registry");
  fs::create_directories(root / "hosts" / "PC" / "C");
  std::ofstream(root / "network.json") << "{\"hosts\": [\"PC\"]}";
  std::ofstream(root / "hosts" / "PC" / "host.json") << "{}";
  // Binary mode writes the \r\n line ends exactly as MakeHive produced them.
  std::ofstream(root / "hosts" / "PC" / "registry" / "SOFTWARE.reg", std::ios::binary)
      << MakeHive(static_cast<int>(state.range(0)));
  int64_t keys = 0;
  for (auto _ : state) {
    std::unique_ptr<lab::LabPlatform> lab;
    if (!lab::LabPlatform::Open(root, &lab)) {
      state.SkipWithError("cannot open the lab");
      break;
    }
    CallContext ctx;
    RegKeyPtr hklm;
    lab->Registry().ConnectRegistry(ctx, "PC", RegRoot::kLocalMachine, &hklm);
    // The generic lambda receives itself as self to recurse; each key visited adds one to keys.
    auto walk = [&](auto&& self, RegistryKey& key) -> void {
      ++keys;
      std::string name;
      for (uint32_t i = 0; key.EnumKey(ctx, i, &name, nullptr) == quorvane::win::ERROR_SUCCESS; ++i) {
        RegKeyPtr child;
        if (key.OpenKey(ctx, name, quorvane::win::KEY_READ, &child) == quorvane::win::ERROR_SUCCESS) {
          self(self, *child);
        }
      }
    };
    RegKeyPtr software;
    // The walk starts at SOFTWARE rather than at HKLM, so SOFTWARE itself is the first key
    // counted.
    hklm->OpenKey(ctx, "SOFTWARE", quorvane::win::KEY_READ, &software);
    walk(walk, *software);
  }
  // keys is summed over all iterations, so the rate is keys walked per second.
  state.SetItemsProcessed(keys);
  fs::remove_all(root);
}
BENCHMARK(BM_LabRegistryWalk)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One change and the release of the last handle: the whole hive is written
// back, which is what every removal of a registry item costs.
void BM_LabHiveSave(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("quorvane-bench-save-" + std::to_string(::getpid()));
  fs::create_directories(root / "hosts" / "PC" / "registry");
  fs::create_directories(root / "hosts" / "PC" / "C");
  std::ofstream(root / "network.json") << "{\"hosts\": [\"PC\"]}";
  std::ofstream(root / "hosts" / "PC" / "host.json") << "{}";
  const std::string hive = MakeHive(static_cast<int>(state.range(0)));
  std::ofstream(root / "hosts" / "PC" / "registry" / "SOFTWARE.reg", std::ios::binary) << hive;
  std::unique_ptr<lab::LabPlatform> lab;
  if (!lab::LabPlatform::Open(root, &lab)) {
    state.SkipWithError("cannot open the lab");
    return;
  }
  CallContext ctx;
  {
    // The inner scope releases this handle before the loop, so no handle is still open when timing
    // starts.
    RegKeyPtr warm;  // loads the hive outside the timing
    lab->Registry().ConnectRegistry(ctx, "PC", RegRoot::kLocalMachine, &warm);
  }
  // n grows every iteration, so each SetValue stores a value different from the one before.
  uint32_t n = 0;
  for (auto _ : state) {
    // Both handles are declared inside the loop body, so they are released at its end and that
    // release is timed along with the change.
    RegKeyPtr hklm, key;
    lab->Registry().ConnectRegistry(ctx, "PC", RegRoot::kLocalMachine, &hklm);
    hklm->CreateKey(ctx, "SOFTWARE\\Bench", quorvane::win::KEY_ALL_ACCESS, &key, nullptr);
    key->SetValue(ctx, "n", RegValue::Dword(++n));
  }
  // Bytes processed per iteration count the whole hive, matching the write-back described above.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(hive.size()));
  // The lab is closed before its folder is removed.
  lab.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_LabHiveSave)->Arg(100000)->Unit(benchmark::kMillisecond);

// Walks a share of 20,000 files in 400 folders with FindFirst/FindNext, as
// the critical search does.
void BM_LabFileWalk(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("quorvane-bench-files-" + std::to_string(::getpid()));
  fs::create_directories(root / "hosts" / "PC" / "C");
  std::ofstream(root / "network.json") << "{\"hosts\": [\"PC\"]}";
  std::ofstream(root / "hosts" / "PC" / "host.json") << "{}";
  // d % 20 spreads the 400 folders over 20 vendor folders, 20 folders each, and each folder gets
  // 50 files, for 20,000 files in all.
  for (int d = 0; d < 400; ++d) {
    fs::path folder = root / "hosts" / "PC" / "C" / "Program Files" / ("Vendor" + std::to_string(d % 20)) /
                      ("Folder" + std::to_string(d));
    fs::create_directories(folder);
    // Every file holds only the two bytes MZ; the walk reads names and attributes, not contents.
    for (int f = 0; f < 50; ++f) std::ofstream(folder / ("file" + std::to_string(f) + ".dll")) << "MZ";
  }
  std::unique_ptr<lab::LabPlatform> lab;
  if (!lab::LabPlatform::Open(root, &lab)) {
    state.SkipWithError("cannot open the lab");
    return;
  }
  int64_t entries = 0;
  CallContext ctx;
  for (auto _ : state) {
    auto walk = [&](auto&& self, const std::string& folder) -> void {
      FindData d;
      FindHandlePtr h;
      // A folder that cannot be listed is left out without stopping the walk of its siblings.
      if (lab->Files().FindFirst(ctx, folder + "\\*", &d, &h) != quorvane::win::ERROR_SUCCESS) return;
      do {
        // Skipping . and .. is required, or the recursion would re-enter the same folder or its
        // parent without end.
        if (d.name == "." || d.name == "..") continue;
        ++entries;
        if (d.attributes & quorvane::win::FILE_ATTRIBUTE_DIRECTORY) self(self, folder + "\\" + d.name);
      } while (h->FindNext(ctx, &d) == quorvane::win::ERROR_SUCCESS);
    };
    // Every file and folder beneath \\PC\C$ adds one to entries, Program Files and the vendor
    // folders included.
    walk(walk, "\\\\PC\\C$");
  }
  state.SetItemsProcessed(entries);
  lab.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_LabFileWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
