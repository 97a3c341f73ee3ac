#pragma once
// Builds small but complete Windows PE images (DLL or EXE, x86 or x64) for
// test networks: a code section whose entry point returns TRUE, named exports
// that point at stubs returning a fixed value, and a resource section with a
// version resource and any raw resources (TYPELIB, REGISTRY, ...).
//
// The images need no imports and no relocations (the stubs are position
// independent), so they load at any base address.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pe/pe_image.h"
#include "support/status.h"

namespace quorvane::pe {

enum class PeArch { kX86, kX64 };

struct PeExportSpec {
  std::string name;
  uint32_t return_value = 0;     // left in EAX by the stub
  uint16_t x86_stack_bytes = 0;  // arguments the x86 __stdcall stub pops
};

struct PeResourceSpec {
  ResourceId type;  // named types are stored in upper case, as resource compilers do
  ResourceId name;
  uint16_t language = 0x0409;
  uint32_t codepage = 0;
  std::string data;
};

struct PeImageSpec {
  PeArch arch = PeArch::kX64;
  bool dll = true;
  uint16_t subsystem = kSubsystemWindowsGui;
  std::string module_name;  // name in the export directory, e.g. "AcmeCore.dll"
  std::vector<PeExportSpec> exports;
  std::optional<VersionInfo> version;  // written as RT_VERSION #1
  uint16_t version_language = 0x0409;
  std::vector<PeResourceSpec> resources;
  uint32_t timestamp = 0;  // zero keeps the output reproducible
  bool checksum = true;
};

// Writes the image into `out`. Errors for an empty, duplicate or NUL-holding
// export name, a duplicate resource (type, name, language), a version
// resource too large for its 16-bit lengths, or more data than an image holds.
Status BuildPeImage(const PeImageSpec& layout, std::string* out);

// The four exports of an in-process COM server with the right x86 argument
// sizes: DllCanUnloadNow, DllGetClassObject, DllRegisterServer,
// DllUnregisterServer.
std::vector<PeExportSpec> ComServerExports();

// The bytes of an RT_VERSION resource (VS_VERSIONINFO). Error when the
// block would exceed the format's 65535 bytes.
Status BuildVersionResource(const VersionInfo& info, std::string* out);

// "2.1" -> {2,1,0,0}; nullopt unless one to four dot-separated numbers of at
// most 65535.
std::optional<std::array<uint16_t, 4>> ParseVersionParts(std::string_view text);

// A version resource with one string table (key from the translation) and
// one translation. The strings are written in the given order.
VersionInfo MakeVersionInfo(const std::array<uint16_t, 4>& file_version,
                            const std::array<uint16_t, 4>& product_version,
                            std::vector<std::pair<std::string, std::string>> strings,
                            VersionTranslation translation = {});

}  // namespace quorvane::pe
