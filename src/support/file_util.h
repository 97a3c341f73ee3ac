#pragma once
// File helpers shared by every writer of program files: UTF-8 paths and
// atomic replacement (a crash or a full disk never leaves a half-written file).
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

// Writes `content` to a temporary file in the target's folder, flushes it to
// disk, then renames it over `path`. On any failure the old file is untouched
// and the temporary file is removed.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content,
                       FileMode mode = FileMode::kNormal);

// Reads a whole file. Returns nullopt and sets `error` when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path,
                                         std::string* error = nullptr);

// Creates the folder and its parents; true when it exists afterwards.
bool EnsureDirectory(const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace quorvane
