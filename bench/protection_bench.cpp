// Pruning of 100,000-line critical search results with the shipped filter
// files loaded: the file results, the HKLM key results and the service
// filters, each on a fresh copy of the list. Then the safety floor's
// checks of one item of an uninstall.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "protection/canonical_form.h"
#include "protection/protection_filter.h"
#include "protection/safety_floor.h"
#include "support/text.h"

namespace quorvane {
namespace {

constexpr int kLines = 100000;

// Startup messages from loading the filters go to stderr, apart from the benchmark table that the
// library prints on stdout.
class Quiet : public IStartupMessages {
 public:
  void ShowInformation(const std::string& text) override { std::cerr << text; }
};

TSettings& Settings() {
  static TSettings settings("C:\\SearchCriteriaStorage");
  return settings;
}

const TProtectionFilter& Filter() {
  // The filter is built once on first call and never deleted, so it stays alive through every
  // benchmark. Its startup messages go through Quiet.
  static TProtectionFilter* filter = [] {
    auto* f = new TProtectionFilter(Settings());
    Quiet messages;
    f->LoadFilterLists(std::filesystem::path(QUORVANE_SOURCE_DIR) / "data" / "Filters", messages);
    return f;
  }();
  return *filter;
}

// About one line in six is Windows' or a shared runtime's, the rest belong
// to products.
std::vector<std::string> FileLines() {
  // The fixed seed gives the same 100,000 lines on every run.
  std::mt19937 rng(42);
  const char* product_roots[] = {
      "\\\\HOST\\C$\\Program Files\\Acme\\Widget %d\\bin\\module%d.dll",
      "\\\\HOST\\C$\\Program Files (x86)\\Contoso\\Suite %d\\plugins\\plugin%d.dll",
      "\\\\HOST\\C$\\ProgramData\\Fabrikam\\Data %d\\cache%d.bin",
      "\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming\\Acme\\Profile %d\\settings%d.xml",
      "\\\\HOST\\C$\\Users\\bob\\AppData\\Local\\Contoso\\Logs %d\\trace%d.log",
  };
  const char* windows_paths[] = {
      "\\\\HOST\\C$\\Windows\\WinSxS\\amd64_component_%d\\file%d.dll",
      "\\\\HOST\\C$\\Windows\\System32\\DriverStore\\FileRepository\\drv%d.inf\\drv%d.sys",
      "\\\\HOST\\C$\\Windows\\Microsoft.NET\\Framework64\\v4.0.%d\\lib%d.dll",
      "\\\\HOST\\C$\\Program Files\\Common Files\\Microsoft Shared\\Office%d\\mso%d.dll",
      "\\\\HOST\\C$\\Windows\\System32\\msvcp%d_%d.dll",
      "\\\\HOST\\C$\\Program Files\\Stellik\\Tool %d\\t%d.exe",
  };
  std::vector<std::string> lines;
  lines.reserve(kLines);
  char buf[256];
  for (int i = 0; i < kLines; ++i) {
    // rng() % 6 == 0 holds for about one draw in six, which gives the one-in-six share of Windows
    // and shared-runtime lines.
    const bool windows = rng() % 6 == 0;
    const char* fmt = windows ? windows_paths[rng() % std::size(windows_paths)]
                              : product_roots[rng() % std::size(product_roots)];
    // Each format takes two integers: a draw from 0 to 49 and the line index i, so every line is
    // distinct. For i=7 and a draw of 12, the first product root gives ...\Widget
    // 12\bin\module7.dll.
    std::snprintf(buf, sizeof buf, fmt, static_cast<int>(rng() % 50), i);
    lines.emplace_back(buf);
  }
  return lines;
}

std::vector<std::string> KeyLines() {
  std::mt19937 rng(43);
  const char* product_keys[] = {
      "SOFTWARE\\Acme\\Widget %d\\Settings\\Key%d",
      "SOFTWARE\\Classes\\CLSID\\{%08d-1234-1234-1234-%012d}",
      "SOFTWARE\\Wow6432Node\\Contoso\\Suite %d\\Plugins\\P%d",
      "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc%d\\Instance%d",
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Product %d-%d",
  };
  const char* windows_keys[] = {
      "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{%d-%d}",
      "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_%04d&PID_%04d",
      "SYSTEM\\ControlSet001\\Services\\Dhcp\\Parameters\\%d\\%d",
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\{%d}\\Count%d",
      "SOFTWARE\\Microsoft\\Notepad\\%d\\%d",
  };
  std::vector<std::string> lines;
  lines.reserve(kLines);
  char buf[256];
  for (int i = 0; i < kLines; ++i) {
    // The same one-in-six split as FileLines, with a separate seed so the key set is independent
    // of the file set.
    const bool windows = rng() % 6 == 0;
    const char* fmt = windows ? windows_keys[rng() % std::size(windows_keys)]
                              : product_keys[rng() % std::size(product_keys)];
    std::snprintf(buf, sizeof buf, fmt, static_cast<int>(rng() % 50), i);
    lines.emplace_back(buf);
  }
  return lines;
}

std::vector<std::string> NameLines() {
  std::vector<std::string> lines;
  lines.reserve(kLines);
  // The service names come from the loaded filter, so the Windows share of the lines is exactly
  // what RemoveProtectedServices and FilterServices have loaded.
  const auto& services = Filter().ServiceNames();
  for (int i = 0; i < kLines; ++i) {
    // One in eight is a Windows service name, the others product names.
    lines.push_back(i % 8 == 0 ? services[i % services.Count()] : "AcmeService" + std::to_string(i));
  }
  return lines;
}

// The first prefix that matches, ignoring case, is replaced by its variable. Order matters:
// Program Files (x86) must come before Program Files, and System32 before Windows. For
// \\HOST\C$\Windows\System32\x.dll the result is %winsys%\x.dll; a path with no matching prefix is
// returned unchanged.
std::string HostToVariables(const std::string& path) {
  static const std::pair<const char*, const char*> kFolders[] = {
      {"\\\\HOST\\C$\\Users\\bob\\AppData\\Roaming", "%appdata%"},
      {"\\\\HOST\\C$\\Users\\bob\\AppData\\Local", "%localappdata%"},
      {"\\\\HOST\\C$\\ProgramData", "%commonappdata%"},
      {"\\\\HOST\\C$\\Program Files (x86)", "%programfilesdirx86%"},
      {"\\\\HOST\\C$\\Program Files", "%programfiles%"},
      {"\\\\HOST\\C$\\Windows\\System32", "%winsys%"},
      {"\\\\HOST\\C$\\Windows", "%win%"},
  };
  for (const auto& [host, variable] : kFolders) {
    // The rest of the path after the prefix is kept as it is, so only the folder part changes.
    if (StartsWithNoCase(path, host)) return variable + path.substr(std::string_view(host).size());
  }
  return path;
}

// Runs `prune` on a fresh copy of `lines` per iteration (the copy is not
// timed) and reports the lines kept.
template <class Prune>
void RunPrune(benchmark::State& state, const std::vector<std::string>& lines, Prune prune) {
  // Called first so that filter loading falls outside every timed region.
  Filter();
  const TStringList source(lines);
  int kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is untimed, and every iteration prunes the full list rather than one already
    // reduced by the previous iteration.
    TStringList list = source;
    state.ResumeTiming();
    prune(list);
    // kept reports the size left after the last iteration; since each starts from the same source,
    // every iteration gives the same count.
    kept = list.Count();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["kept"] = kept;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

void BM_FilterSearchFiles(benchmark::State& state) {
  RunPrune(state, FileLines(), [](TStringList& l) { Filter().FilterSearchFiles(l); });
}
void BM_FilterSearchFilesBothForms(benchmark::State& state) {
  // The same pruning as above, with HostToVariables passed in so that each line's variable form is
  // also at hand to the filter.
  RunPrune(state, FileLines(), [](TStringList& l) { Filter().FilterSearchFiles(l, HostToVariables); });
}
void BM_FileSystemFragments(benchmark::State& state) {
  RunPrune(state, FileLines(), [](TStringList& l) { RemoveLinesContainingAny(l, Filter().FileSystem()); });
}
// The whole file step of a critical search.
void BM_FileResultsPipeline(benchmark::State& state) {
  // The file step runs FilterSearchFiles first and then the FileSystem fragments, on the same
  // list.
  RunPrune(state, FileLines(), [](TStringList& l) {
    Filter().FilterSearchFiles(l, HostToVariables);
    RemoveLinesContainingAny(l, Filter().FileSystem());
  });
}
void BM_FilterRegistryKeys(benchmark::State& state) {
  RunPrune(state, KeyLines(), [](TStringList& l) { Filter().FilterRegistryKeys(l); });
}
void BM_FilterServiceKeys(benchmark::State& state) {
  RunPrune(state, KeyLines(), [](TStringList& l) { Filter().FilterServiceKeys(l); });
}
void BM_RemoveProtectedServicesKeys(benchmark::State& state) {
  RunPrune(state, KeyLines(), [](TStringList& l) { Filter().RemoveProtectedServices(l); });
}
// The HKLM key steps of a registry search, in their order.
void BM_HklmResultsPipeline(benchmark::State& state) {
  // The steps run in this order, with duplicates removed twice along the way. Each later filter is
  // therefore timed on whatever the earlier steps left, so reordering them changes what is
  // measured.
  RunPrune(state, KeyLines(), [](TStringList& l) {
    const auto& f = Filter();
    f.FilterCriticalRegistryData(l);
    f.RemoveProtectedServices(l);
    l.RemoveDuplicates();
    f.FilterRegistryKeys(l);
    RemoveLinesContainingAny(l, f.RegistrySystem());
    l.RemoveDuplicates();
    f.FilterServiceKeys(l);
    f.FilterEnumKeys(l);
  });
}
void BM_ServicesResults(benchmark::State& state) {
  RunPrune(state, NameLines(), [](TStringList& l) {
    Filter().RemoveProtectedServices(l);
    Filter().FilterServices(l);
  });
}
void BM_FilterExecutables(benchmark::State& state) {
  std::vector<std::string> exes;
  for (int i = 0; i < kLines; ++i) {
    // Every tenth name is one of the loaded process filters, cycling through them; the other names
    // are unique.
    exes.push_back(i % 10 == 0 ? Filter().ProcessFilters()[i % Filter().ProcessFilters().Count()]
                               : "widget" + std::to_string(i) + ".exe");
  }
  RunPrune(state, exes, [](TStringList& l) { Filter().FilterExecutables(l); });
}
void BM_RemoveLinesContainingOne(benchmark::State& state) {
  RunPrune(state, FileLines(), [](TStringList& l) { RemoveLinesContaining("\\winsxs", l); });
}

// The same walk when nothing matches: the cost of testing without deleting.
void BM_RemoveLinesContainingNone(benchmark::State& state) {
  RunPrune(state, FileLines(), [](TStringList& l) { RemoveLinesContaining("\\no such folder\\", l); });
}

// The safety floor's checks of one item as a removal makes them: the form
// of the text, the host's folders (a folder's check reads the 37 folders of
// the host's record, a file's only its Windows folder) and the floor.
std::vector<std::string> RecordFolders() {
  // 37 folders stand for the host's record that a folder check reads.
  std::vector<std::string> folders;
  for (int i = 0; i < 37; ++i) folders.push_back("Users\\bob\\AppData\\Roaming\\Folder" + std::to_string(i));
  return folders;
}

void BM_FloorFolderCheck(benchmark::State& state) {
  const std::vector<std::string> record = RecordFolders();
  const std::string path = "Program Files\\Acme Software\\Acme Widget\\plugins";
  for (auto _ : state) {
    bool ok = protection::NonCanonicalReason(path, protection::NameKind::kPath).empty();
    // The floor folders are rebuilt inside the loop, so their construction is timed as part of
    // each check.
    protection::FloorFolders f = protection::MakeFloorFolders(record, "WINDOWS");
    ok = ok && protection::FolderFloorReason(protection::CanonicalForm(path, protection::NameKind::kPath), f).empty();
    benchmark::DoNotOptimize(ok);
  }
}

void BM_FloorFileCheck(benchmark::State& state) {
  const std::string path = "Program Files\\Acme Software\\Acme Widget\\acme.exe";
  for (auto _ : state) {
    bool ok = protection::NonCanonicalReason(path, protection::NameKind::kPath).empty();
    // A file check gets an empty record; only the Windows folder goes into its floor folders.
    protection::FloorFolders f = protection::MakeFloorFolders({}, "WINDOWS");
    ok = ok && protection::FileFloorReason(protection::CanonicalForm(path, protection::NameKind::kPath), f).empty();
    benchmark::DoNotOptimize(ok);
  }
}

void BM_FloorKeyCheck(benchmark::State& state) {
  const std::string key = "SOFTWARE\\Wow6432Node\\Acme Software\\Acme Widget\\Settings";
  for (auto _ : state) {
    // && short-circuits, so the key floor is checked only when the text is already in canonical
    // form.
    bool ok = protection::NonCanonicalReason(key, protection::NameKind::kKey).empty() &&
              protection::KeyFloorReason(protection::CanonicalForm(key, protection::NameKind::kKey)).empty();
    benchmark::DoNotOptimize(ok);
  }
}

BENCHMARK(BM_FilterSearchFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSearchFilesBothForms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileSystemFragments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileResultsPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterRegistryKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterServiceKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveProtectedServicesKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HklmResultsPipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServicesResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterExecutables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveLinesContainingOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveLinesContainingNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFolderCheck);
BENCHMARK(BM_FloorFileCheck);
BENCHMARK(BM_FloorKeyCheck);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
