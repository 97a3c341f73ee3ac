/*
 * Locates and loads the committed fixture modules relative to the source tree named by
 * QUORVANE_SOURCE_DIR; a failed read records a test failure carrying the reader's error and yields
 * an empty string.
 */
#pragma once
// The committed Windows modules built by tests/fixtures/pe/make-fixtures.sh.
#include <gtest/gtest.h>

#include <string>

#include "support/file_util.h"

namespace quorvane::pe::testing {

inline std::string FixturePath(const std::string& name) {
  return std::string(QUORVANE_SOURCE_DIR) + "/tests/fixtures/pe/" + name;
}

inline std::string ReadFixture(const std::string& name) {
  std::string error;
  auto bytes = ReadFileBytes(PathFromUtf8(FixturePath(name)), &error);
  EXPECT_TRUE(bytes.has_value()) << error;
  return bytes.value_or(std::string());
}

}  // namespace quorvane::pe::testing
