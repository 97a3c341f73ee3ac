#pragma once
// File helpers shared by every writer of program files: UTF-8 paths and
// atomic replacement (a crash or a full disk never leaves a half-written file).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/status.h"

namespace quorvane {

// Paths are UTF-8 in the core; these convert without loss on both platforms.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

enum class FileMode {
  kNormal,     // default permissions of the folder
  kOwnerOnly,  // readable and writable by the owner only (secrets inside)
};

// Why nothing may be written at `path`: "is a symbolic link", "is a folder",
// "is a device", ... Empty when the path is free or names a regular file.
// The link itself is looked at, never what it points to.
std::string NonRegularFileProblem(const std::filesystem::path& path);

// Writes `content` to a temporary file in the target's folder, flushes it to
// disk, then renames it over `path`. Only a regular file is ever replaced: a
// symbolic link, folder or device at `path` is refused and left as it is. On
// any failure the old file is untouched and the temporary file is removed.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                       FileMode mode = FileMode::kNormal);

// What a reader takes at most unless it asks for less.
inline constexpr std::uintmax_t kDefaultReadLimitBytes = 1ull << 30;

// Reads a whole regular file (a symbolic link to one is followed). A folder,
// device, pipe or socket, or a file larger than `max_bytes`, is refused
// without reading. Returns nullopt and sets `error` when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path,
                                         std::string* error = nullptr,
                                         std::uintmax_t max_bytes = kDefaultReadLimitBytes);

// Temporary files of WriteFileAtomic that a killed process left in `folder`
// (not below it): removed when their process is gone or they are a day old.
// Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

// Creates the folder and its parents; true when it exists afterwards.
bool EnsureDirectory(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace quorvane
