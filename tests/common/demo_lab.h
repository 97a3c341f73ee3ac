#pragma once
// A small generated lab with the chosen demo products on every host, for
// tests that search and remove them. The including target defines
// QUORVANE_SOURCE_DIR.
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "support/status.h"

namespace quorvane::testing {

inline Status CreateDemoLab(const std::filesystem::path& folder, int hosts,
                            const std::function<bool(const platform::labgen::ProductDef&)>& keep,
                            std::vector<platform::labgen::ProductDef>* kept = nullptr) {
  namespace labgen = platform::labgen;
  labgen::LabOptions o;
  o.hosts = hosts;
  o.seed = 7;
  o.scale = labgen::LabScale::kSmall;
  Status s = labgen::LoadProductFolder(std::filesystem::path(QUORVANE_SOURCE_DIR) / "data" / "products", &o.products);
  if (!s) return s;
  std::erase_if(o.products, [&keep](const labgen::ProductDef& p) { return !keep(p); });
  if (o.products.empty()) return Status::Error("no demo product was chosen");
  for (labgen::ProductDef& p : o.products) p.hosts_percent = 100;
  if (kept) *kept = o.products;
  return labgen::CreateLab(folder, o);
}

}  // namespace quorvane::testing
