#pragma once
// Host names given to quorvane-cli: on the command line ("PC1,PC2") or in a
// hosts file (one host per line; blank lines and lines starting with '#' are
// ignored).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace quorvane::cli {

// A computer name, a DNS name or an IP address: nothing that could change
// the meaning of the share and registry paths built from it. A leading "\\"
// is not part of the name.
bool IsHostName(std::string_view host);

// Adds the hosts of a comma-separated argument to `hosts`, skipping names
// already there (case ignored). Fails on the first name that is not a host
// name; `hosts` is then unchanged.
Status AddHostArgument(std::string_view argument, std::vector<std::string>* hosts);

// The hosts of a hosts file's text, in order, duplicates dropped (case
// ignored). Fails, naming the line, on the first line that is not a host
// name; `hosts` is then unchanged.
Status ParseHostsText(std::string_view text, std::vector<std::string>* hosts);

// No line of a hosts, criteria or exclude file is longer than this.
inline constexpr std::size_t kMaxInputLineBytes = 32767;

// Reads a hosts, criteria or exclude file: a regular file of at most
// `max_bytes` (the setting MaxInputFileSizeKB) whose lines are at most
// kMaxInputLineBytes long. The message says what is wrong.
Status ReadInputFile(const std::string& path, std::uint64_t max_bytes, std::string* text);

// The cap of ReadInputFile from the settings as they are loaded now.
std::uint64_t InputFileCap();

}  // namespace quorvane::cli
