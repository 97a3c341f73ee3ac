#pragma once
// The lab generator: builds a whole network on disk (docs/LAB.md) from a
// seed: hosts of several Windows families and bitnesses with a believable
// baseline, demo products installed on them, and a manifest per host and
// product. The same options give the same lab, byte for byte.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/labgen/product.h"
#include "support/status.h"

namespace quorvane::platform::labgen {

enum class LabScale { kSmall, kDefault, kLarge };

bool ParseLabScale(std::string_view text, LabScale* out);

struct LabOptions {
  int hosts = 20;
  uint64_t seed = 1;
  LabScale scale = LabScale::kDefault;
  std::vector<ProductDef> products;  // installed on a share of the hosts each
  // Refuse a non-empty folder unless it is a lab and `force` is set; a
  // forced run removes the old lab's hosts, manifests and network.json.
  bool force = false;
};

struct LabSummary {
  int hosts = 0;
  uint64_t files = 0;
  uint64_t keys = 0;
  int manifests = 0;
};

Status CreateLab(const std::filesystem::path& folder, const LabOptions& options, LabSummary* summary = nullptr);

// True when the folder holds a lab (a network.json and a hosts folder, and
// nothing the generator would not write).
bool LooksLikeLab(const std::filesystem::path& folder);

}  // namespace quorvane::platform::labgen
