// PE images read from remote hosts: headers, exports, resources, the version
// resource and the registration scripts inside.
#include <cstdint>
#include <string>
#include <vector>

#include "support/pe/pe_image.h"
#include "support/pe/rgs_script.h"
#include "support/pe/typelib.h"

using namespace quorvane;
using namespace quorvane::pe;

// Feeds arbitrary bytes through each PE reader in turn. Only an image that parses reaches the
// export, version and resource readers, and every result is thrown away, so the only failure this
// target can find is a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeImage image;
  if (!PeImage::Parse(std::string(reinterpret_cast<const char*>(data), size), &image)) return 0;
  ExportTable exports;
  (void)image.ReadExports(&exports);
  VersionInfo version;
  (void)image.ReadVersionInfo(&version);
  std::vector<Resource> resources;
  if (image.ReadResources(&resources)) {
    // Registration scripts and the type library are read only when the resource table was read.
    // Each script is parsed with MODULE given a fixed path.
    RgsParseOptions options;
    options.replacements["MODULE"] = "C:\\x.dll";
    TypeLibrary lib;
    (void)ReadModuleTypeLib(image, &lib);
    for (const Resource& r : resources) {
      RgsScript script;
      (void)ParseRgsResource(r.data, options, &script);
    }
  }
  return 0;
}
