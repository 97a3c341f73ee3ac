// Saving and loading a project of 100,000 lines, as a large critical search
// produces it, in both code pages.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "storage/project_store.h"
#include "support/file_util.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// `MakeLargeProject` aborts unless the line counts in `kShares` add up to this number. They do:
// 40000+5000+2000+1000+2000+10000+25000+10000+1000+2000+2000 = 100000.
constexpr int kTotalLines = 100000;

// Share of the lines per list, roughly what a product with many files gives.
struct Share {
  ProjectFile file;
  int lines;
};
constexpr Share kShares[] = {
    {ProjectFile::kFiles, 40000},       {ProjectFile::kFolders, 5000},
    {ProjectFile::kExecutables, 2000},  {ProjectFile::kShortcuts, 1000},
    {ProjectFile::kDllOcx, 2000},       {ProjectFile::kHkcuKeys, 10000},
    {ProjectFile::kHklmKeys, 25000},    {ProjectFile::kValues, 10000},
    {ProjectFile::kServices, 1000},     {ProjectFile::kDisplayNames, 2000},
    {ProjectFile::kDisplayVersions, 2000},
};

ProjectLists MakeLargeProject() {
  // The fixed seed makes every run generate the same project.
  std::mt19937 rng(7);
  // Each word is "part" plus a number from 0 to 99999, so words repeat across lines. The trailing
  // index `i` keeps key and file lines distinct within one list.
  auto word = [&] { return "part" + std::to_string(rng() % 100000); };
  ProjectLists p;
  int total = 0;
  for (const Share& share : kShares) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(share.lines));
    for (int i = 0; i < share.lines; ++i) {
      switch (share.file) {
        case ProjectFile::kValues:
          lines.push_back("<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Acme\\" + word() +
                          "<Key><Value>" + word() + "<Value>");
          break;
        case ProjectFile::kHkcuKeys:
        case ProjectFile::kHklmKeys:
          // Both key lists hold lines like SOFTWARE\Acme Caf…\partN\partM\i. The two bytes above
          // 0x7F give each encoding non-ASCII text to handle.
          lines.push_back("SOFTWARE\\Acme Caf\xC3\xA9\\" + word() + "\\" + word() + "\\" + std::to_string(i));
          break;
        // Every other list gets file paths ending in file{i}.dll.
        default:
          lines.push_back("%programfiles%\\Acme Caf\xC3\xA9\\" + word() + "\\" + word() + "\\file" +
                          std::to_string(i) + ".dll");
      }
    }
    total += share.lines;
    ListOf(p, share.file)->Assign(std::move(lines));
  }
  if (total != kTotalLines) std::abort();
  // The description spans two lines separated by CRLF.
  p.description = "A large product\r\nwith a description of two lines";
  return p;
}

// The project is built once, on first use, outside every timed loop, and the save and load
// benchmarks share it.
const ProjectLists& LargeProject() {
  static const ProjectLists project = MakeLargeProject();
  return project;
}

class BenchStorage {
 public:
  BenchStorage() {
    // A random suffix keeps parallel runs apart. The destructor removes the folder with an error
    // code, so a failed removal does not throw.
    path_ = fs::temp_directory_path() / ("quorvane-storage-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(path_);
  }
  ~BenchStorage() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Path() const { return PathToUtf8(path_); }

 private:
  fs::path path_;
};

// This sums the sizes of the entries directly inside storage/Large without recursing. It is only
// called after a save has created that folder.
std::int64_t ProjectBytes(const std::string& storage) {
  std::int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(storage) / "Large")) {
    bytes += static_cast<std::int64_t>(entry.file_size());
  }
  return bytes;
}

void BM_SaveProject(benchmark::State& state) {
  // The argument is the `ProjectEncoding` value passed through `Arg`.
  const ProjectEncoding encoding = static_cast<ProjectEncoding>(state.range(0));
  const ProjectLists& project = LargeProject();
  BenchStorage storage;
  for (auto _ : state) {
    // Every iteration saves under the same name, "Large", into the same folder.
    Status s = SaveProject("Large", project, storage.Path(), {encoding});
    if (!s) state.SkipWithError(s.message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kTotalLines);
  // The bytes count is the size of the saved project on disk, times the number of iterations.
  state.SetBytesProcessed(state.iterations() * ProjectBytes(storage.Path()));
  state.SetLabel(encoding == ProjectEncoding::kUtf8 ? "UTF-8" : "Windows-1252");
}
BENCHMARK(BM_SaveProject)
    ->Arg(static_cast<int>(ProjectEncoding::kUtf8))
    ->Arg(static_cast<int>(ProjectEncoding::kWindows1252))
    ->Unit(benchmark::kMillisecond);

// The uninstall worker's load: the file lists, then the registry lists.
void BM_LoadProject(benchmark::State& state) {
  const ProjectEncoding encoding = static_cast<ProjectEncoding>(state.range(0));
  BenchStorage storage;
  // The project is saved once, before the loop, so only loading is timed. If the save fails, the
  // benchmark stops with that message.
  if (Status s = SaveProject("Large", LargeProject(), storage.Path(), {encoding}); !s) {
    state.SkipWithError(s.message().c_str());
    return;
  }
  for (auto _ : state) {
    FileLists files;
    RegistryLists registry;
    std::string description;
    // Both loads read into the same description string, in the order the worker uses: the file
    // lists first, then the registry lists.
    LoadResult a = LoadFileLists("Large", storage.Path(), files, description);
    LoadResult b = LoadRegistryLists("Large", storage.Path(), registry, description);
    if (!a.clean() || !b.clean()) state.SkipWithError("load reported problems");
    // Using two counts keeps both loads from being optimized away.
    benchmark::DoNotOptimize(files.files.Count() + registry.hklm_keys.Count());
  }
  state.SetItemsProcessed(state.iterations() * kTotalLines);
  state.SetBytesProcessed(state.iterations() * ProjectBytes(storage.Path()));
  state.SetLabel(encoding == ProjectEncoding::kUtf8 ? "UTF-8" : "Windows-1252");
}
BENCHMARK(BM_LoadProject)
    ->Arg(static_cast<int>(ProjectEncoding::kUtf8))
    ->Arg(static_cast<int>(ProjectEncoding::kWindows1252))
    ->Unit(benchmark::kMillisecond);

void BM_ListProjects(benchmark::State& state) {
  BenchStorage storage;
  ProjectLists small;
  small.file.files.Assign({"%programfiles%\\Acme\\a.exe"});
  // This creates `range(0)` small projects, each holding one file line and a two-line description.
  // Only `ListProjects` is timed.
  for (int i = 0; i < state.range(0); ++i) {
    small.description = "Project " + std::to_string(i) + "\r\nof the bench";
    if (!SaveProject("Project " + std::to_string(i), small, storage.Path())) std::abort();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ListProjects(storage.Path()).size());
  }
  // Each iteration counts one item per saved project.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListProjects)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
