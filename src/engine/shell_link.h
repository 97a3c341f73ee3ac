#pragma once
// The paths a shell link (.lnk, the Shell Link binary format) names, read
// from its bytes. A link comes from the host and may be damaged or crafted:
// every length and offset is checked against the bytes at hand, nothing is
// followed outside them, and the result is only text for the caller to
// check like any other path from a host.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Links are a few kilobytes; anything larger is not read as one.
inline constexpr std::size_t kMaxShellLinkBytes = 64 * 1024;

struct ShellLinkPaths {
  // The target as the link info's local base path (with its common path
  // suffix), in drive form ("C:\dir\app.exe"); empty when absent.
  std::string local_target;
  // The relative path, as written (relative to the link's folder, or
  // occasionally a full path).
  std::string relative_path;
  std::string working_dir;
  std::string arguments;
  std::string icon_location;
  // The environment block's target, unexpanded ("%ProgramFiles%\...").
  std::string environment_target;
};

// Parses the link; nullopt when the bytes are not a shell link (wrong
// header size or class id, or a structure that runs past the end). Fields
// after a damaged one stay empty.
std::optional<ShellLinkPaths> ParseShellLink(std::string_view bytes);

// The target paths of a link lying in `link_folder` (drive form
// "C:\...\Programs"), in drive form, without duplicates: the local target,
// the relative path resolved against the link's folder, and the environment
// target with the given variables ("%NAME%=value" lines, case ignored)
// expanded. A path that leaves its drive, holds an unknown variable or is not
// a plain drive path is left out.
std::vector<std::string> ShellLinkTargets(const ShellLinkPaths& link, std::string_view link_folder,
                                          const std::vector<std::string>& environment);

}  // namespace quorvane
