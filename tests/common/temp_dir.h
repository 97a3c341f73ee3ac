/*
 * Creates a uniquely named folder under the system temp directory when constructed and removes it,
 * with everything inside, when destroyed; copying is disabled so one folder has one owner.
 */
#pragma once
// A fresh folder per test, removed afterwards.
#include <atomic>
#include <filesystem>
#include <random>
#include <string>

namespace quorvane::testing {

class TempDir {
 public:
  TempDir() {
    // The counter keeps names distinct within one process even when the random device repeats a
    // value.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("quorvane-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are added back first so a tree a test made unwritable can still be
    // removed; errors are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::testing
