#pragma once
// Permission checks do not apply to root, and CI runs as root. These helpers
// run a test body in a forked child that has dropped to an unprivileged user,
// so that the checks are exercised either way.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quorvane::testing {

constexpr uid_t kUnprivilegedId = 65534;  // "nobody"

// Gives `tree` to the unprivileged user and becomes that user. Child only.
inline void BecomeUnprivileged(const std::filesystem::path& tree) {
  std::error_code ec;
  ::lchown(tree.c_str(), kUnprivilegedId, kUnprivilegedId);
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
      ::setuid(kUnprivilegedId) != 0) {
    std::_Exit(3);
  }
}

}  // namespace quorvane::testing

// Runs `body` (a block) with folder permissions in force: directly for an
// ordinary user, as "nobody" in a child process for root. Failures inside the
// child make it exit non-zero, which fails the test with the child's output.
#define QUORVANE_RUN_UNPRIVILEGED(tree, body)                                          \
  do {                                                                                 \
    if (::geteuid() == 0) {                                                            \
      ::testing::FLAGS_gtest_death_test_style = "threadsafe";                          \
      EXPECT_EXIT(                                                                     \
          {                                                                            \
            ::quorvane::testing::BecomeUnprivileged(tree);                             \
            body;                                                                      \
            std::exit(::testing::Test::HasFailure() ? 1 : 0);                          \
          },                                                                           \
          ::testing::ExitedWithCode(0), "");                                           \
    } else {                                                                           \
      body;                                                                            \
    }                                                                                  \
  } while (0)
