#pragma once
// A lab's whole content as sorted text lines, for comparing two states of a
// lab (before and after an uninstall, or two generator runs):
//   HOST FOLDER \\HOST\C$\path
//   HOST FILE \\HOST\C$\path
//   HOST KEY HKEY_LOCAL_MACHINE\path
//   HOST VALUE HKEY_LOCAL_MACHINE\path :: name = REG_TYPE:data
// User hives of the host's users appear under HKEY_USERS\SID. The lab is
// read directly (offline and refusing hosts included), never changed.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/status.h"

namespace quorvane::platform::lab {

struct LabSnapshot {
  std::vector<std::string> lines;   // sorted
  std::vector<std::string> errors;  // hosts that could not be read, with the reason
};

// Fails only when network.json cannot be read; a damaged host is listed in
// `errors` and left out.
Status SnapshotLab(const std::filesystem::path& lab_folder, LabSnapshot* out);

// The data part of a VALUE line: "REG_SZ:text", "REG_DWORD:0x0000002a",
// "REG_BINARY:01,02". Line breaks and zero characters in strings appear as
// \r, \n and \0.
std::string SnapshotValueData(const RegValue& value);

// Lines only in `before` ("- " + line) and only in `after` ("+ " + line), in
// sorted order; both inputs must be sorted.
std::vector<std::string> DiffSnapshots(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after);

}  // namespace quorvane::platform::lab
