#pragma once
// What is left of installed products on a lab: each manifest item checked
// through the platform interface of the lab (so registry views, case rules
// and reachability apply as they do to the program). The lab is not changed.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/json.h"
#include "support/status.h"

namespace quorvane::platform::labgen {

enum class ItemState { kPresent, kAbsent, kUnknown };

struct AuditItem {
  JsonValue item;  // as in the manifest
  ItemState state = ItemState::kUnknown;
  Error error = win::ERROR_SUCCESS;  // why an unknown item could not be checked
};

struct AuditEntry {
  std::string host;
  std::string product;
  std::vector<AuditItem> items;  // in manifest order
};

struct AuditFilter {
  std::string host;     // empty: every host
  std::string product;  // empty: every product
};

// Fails when the lab or a manifest cannot be read (the message names the
// file); a host that cannot be reached gives unknown items, not a failure.
Status AuditLab(const std::filesystem::path& lab, const AuditFilter& filter, std::vector<AuditEntry>* out);

}  // namespace quorvane::platform::labgen
