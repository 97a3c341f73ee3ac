#pragma once
// After a critical search: which found lines would remove items of another
// product installed on the reference host. Another product is an Uninstall
// entry that the criteria name less closely than the searched product (a
// vendor name as a criteria line matches every product of the vendor), or
// that an exclude line names. Its items: the folders its entry names (install
// location, icon, uninstaller), the services whose programs lie in them, its
// Uninstall key and its vendor key (SOFTWARE\<publisher>\<key named like the
// product>). The administrator decides; nothing is taken out of the results.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "storage/project_store.h"

namespace quorvane {

struct OtherProductItems {
  std::string name;                  // display name
  std::vector<std::string> folders;  // "C:\..." as the host names them
  std::vector<std::string> keys;     // below HKLM / HKCU, without Wow6432Node
  std::vector<std::string> services;
};

struct SiblingWarning {
  std::string product;             // the other product's display name
  std::vector<std::string> lines;  // found lines that reach into it
  int count() const { return static_cast<int>(lines.size()); }
};

struct SiblingCheck {
  bool checked = false;  // the reference host could be read
  std::string error;     // why not
  std::vector<SiblingWarning> warnings;
  // One line per product: "Acme Widgets Pro: 12 line(s)".
  std::string DescriptionText() const;
};

// The products of `entries` that the criteria do not name best. Pure: the
// tests feed it entries directly.
std::vector<std::string> OtherProductNames(const std::vector<std::string>& display_names,
                                           const std::vector<std::string>& criteria,
                                           const std::vector<std::string>& exclude);

// `to_host_path` turns a stored line in variable form into "C:\..." form.
std::vector<SiblingWarning> FindSiblingWarnings(const ProjectLists& lists,
                                                const std::vector<OtherProductItems>& others,
                                                const std::vector<std::string>& host_paths_of_files,
                                                const std::vector<std::string>& host_paths_of_folders);

// Reads the reference host (Uninstall entries of both views, services,
// vendor keys, folder values) and checks the lists against it.
SiblingCheck CheckForOtherProducts(platform::IPlatform& p, platform::Ctx ctx, const std::string& host,
                                   const std::vector<std::string>& criteria,
                                   const std::vector<std::string>& exclude, const ProjectLists& lists);

}  // namespace quorvane
