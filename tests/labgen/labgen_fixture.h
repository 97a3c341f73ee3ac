/*
 * Shared helpers for the generator tests: SmallLab fills generator options with a host count, a
 * seed, the small scale and the product folder under the source tree, MakeLab writes a lab, and
 * ReadJson and OpenLab load results back. Each helper reports a failed status with its message as
 * a test failure; the ASSERT in MakeLab returns only from MakeLab, so callers carry on after a
 * failed build.
 */
#pragma once
// Small generated labs shared by the generator tests.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "platform/lab/lab_platform.h"
#include "platform/labgen/lab_generator.h"
#include "support/json.h"

namespace quorvane::testing {

inline std::filesystem::path ShippedProducts() {
  return std::filesystem::path(QUORVANE_SOURCE_DIR) / "data" / "products";
}

inline platform::labgen::LabOptions SmallLab(int hosts, uint64_t seed) {
  platform::labgen::LabOptions o;
  o.hosts = hosts;
  o.seed = seed;
  o.scale = platform::labgen::LabScale::kSmall;
  Status s = platform::labgen::LoadProductFolder(ShippedProducts(), &o.products);
  EXPECT_TRUE(s) << s.message();
  return o;
}

inline void MakeLab(const std::filesystem::path& folder, const platform::labgen::LabOptions& o) {
  Status s = platform::labgen::CreateLab(folder, o);
  ASSERT_TRUE(s) << s.message();
}

inline JsonValue ReadJson(const std::filesystem::path& file) {
  JsonValue v;
  Status s = LoadJsonFile(file, &v);
  EXPECT_TRUE(s) << s.message();
  return v;
}

// Online, refusing nothing, with its remote registry service running.
inline bool FullyReachable(const JsonValue& host) {
  const JsonValue* services = host.Find("services");
  // A missing "online" counts as online; any "refuse" member, or any RemoteRegistry entry under
  // "services", makes the host count as not fully reachable.
  return host.GetBool("online", true) && !host.Find("refuse") && !(services && services->Find("RemoteRegistry"));
}

inline std::unique_ptr<platform::lab::LabPlatform> OpenLab(const std::filesystem::path& folder) {
  std::unique_ptr<platform::lab::LabPlatform> lab;
  Status s = platform::lab::LabPlatform::Open(folder, &lab);
  EXPECT_TRUE(s) << s.message();
  return lab;
}

}  // namespace quorvane::testing
