// Reading module facts: the version of a host's file (done for several
// files per host) and the registration data of a product's COM modules.
#include <benchmark/benchmark.h>

#include <string>

#include "support/file_util.h"
#include "support/pe/pe_image.h"
#include "support/pe/pe_writer.h"
#include "support/pe/rgs_script.h"
#include "support/pe/typelib.h"

namespace quorvane::pe {
namespace {

// The fixture is read from the source tree; an unreadable file becomes an empty string rather than
// an error.
std::string Fixture(const char* name) {
  return ReadFileBytes(
             PathFromUtf8(std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/pe/" + name))
      .value_or(std::string());
}

void BM_FileVersion(benchmark::State& state) {
  const std::string bytes = Fixture("acme_widgets64.dll");
  for (auto _ : state) {
    PeImage img;
    // Parsing happens inside the loop, so each iteration times a full parse plus the version read,
    // and the byte rate uses the whole file size.
    PeImage::Parse(bytes, &img);
    VersionInfo info;
    img.ReadVersionInfo(&info);
    benchmark::DoNotOptimize(info.FileVersionText());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_FileVersion);

void BM_ModuleRegistration(benchmark::State& state) {
  const std::string bytes = Fixture("acme_widgets64.dll");
  RgsParseOptions options;
  // Sets the text used for the MODULE replacement while the registration script is parsed.
  options.replacements["MODULE"] = "C:\\Program Files\\Acme\\AcmeWidgets.dll";
  for (auto _ : state) {
    PeImage img;
    PeImage::Parse(bytes, &img);
    bool com = img.HasExport("DllRegisterServer");
    TypeLibrary lib;
    ReadModuleTypeLib(img, &lib);
    RgsScript script;
    // The REGISTRY resource is optional. Without it the script stays empty, and only the export
    // check and the type library read are timed.
    auto res = img.FindResource(ResourceId::Name("REGISTRY"));
    if (res) ParseRgsResource(res->data, options, &script);
    benchmark::DoNotOptimize(com);
    benchmark::DoNotOptimize(script.entries.size());
  }
}
BENCHMARK(BM_ModuleRegistration);

void BM_BuildComModule(benchmark::State& state) {
  PeImageSpec layout;
  layout.exports = ComServerExports();
  // The layout, with its exports, version and both resources, is assembled once outside the loop,
  // so only BuildPeImage is timed.
  layout.version = MakeVersionInfo({1, 2, 3, 4}, {1, 2, 0, 0}, {{"CompanyName", "Acme"}});
  layout.resources.push_back(
      {ResourceId::Name("TYPELIB"), ResourceId::Id(1), 0x409, 0, Fixture("acme_widgets64.tlb")});
  layout.resources.push_back({ResourceId::Name("REGISTRY"), ResourceId::Id(101), 0x409, 0,
                            Fixture("src/acme_widgets.rgs")});
  for (auto _ : state) {
    std::string out;
    BuildPeImage(layout, &out);
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_BuildComModule);

}  // namespace
}  // namespace quorvane::pe

BENCHMARK_MAIN();
