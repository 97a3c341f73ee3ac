#pragma once
// The update runner's steps: wait until the program has ended, check the
// staged files once more, move each installed file aside, move the new one
// in, and put the old files back if any step fails.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/status.h"
#include "update/descriptor.h"

namespace quorvane::update {

// True once the process has ended (or never existed); false when it is still
// running after `timeout`.
bool WaitForProcessEnd(long long pid, std::chrono::milliseconds timeout);

struct ApplyPlan {
  std::filesystem::path program_dir;
  std::filesystem::path staging_dir;  // staged files under their release paths
  std::filesystem::path backup_dir;   // old files while the new ones go in
  std::vector<ReleaseFile> files;
};

// Replaces the program's files by the staged ones. Before anything moves,
// every staged file is checked against its size and SHA-256. On failure the
// program folder is as before (old files back, new ones removed) and the
// message names the step. On success the backup folder is removed.
Status ApplyStagedRelease(const ApplyPlan& plan);

// The same steps as a POSIX shell script: waits for `pid`, checks the staged
// files with sha256sum, replaces them with the same backup and roll-back,
// writes what it did to `log`, and then, when `restart` is not empty, starts
// that program.
std::string RestartScript(const ApplyPlan& plan, long long pid, const std::filesystem::path& log,
                          const std::filesystem::path& restart);

// Single-quoted for the POSIX shell.
std::string ShellQuote(std::string_view text);

}  // namespace quorvane::update
