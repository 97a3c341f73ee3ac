#pragma once
// Sorts the changes between two snapshots of a lab (lab_snapshot.h) by whom
// they belong to: the items of one product's manifests, the items of other
// products, or nothing any manifest lists (collateral damage). Used to judge
// an uninstall: it may change its own product's items and nothing else.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace quorvane::platform::labgen {

struct LabChanges {
  std::vector<std::string> product;         // inside the product's manifests
  std::vector<std::string> other_products;  // inside another product's manifest: "line  [Product]"
  std::vector<std::string> outside;         // inside no manifest
  std::vector<std::string> expected;        // changes an uninstall makes by design
};

// `diff` is DiffSnapshots' output ("- " / "+ " lines). A FILE or FOLDER line
// belongs to a manifest file or folder it equals or lies below; a KEY line to
// a manifest key it equals or lies below (a service item covers its Services
// key in both control sets); a VALUE line to such a key or to the manifest
// value of that key and name. Changes of "PendingFileRenameOperations" (the
// boot-time removals) and of the start type of the remote services that the
// connection step starts (RemoteRegistry, Browser, Winmgmt) are expected.
// Case is ignored throughout.
Status ClassifyLabChanges(const std::filesystem::path& lab_folder,
                          const std::vector<std::string>& diff, std::string_view product,
                          LabChanges* out);

}  // namespace quorvane::platform::labgen
