#pragma once
// After a critical search: which found lines would remove items of another
// product installed on the reference host. Another product is an Uninstall
// entry (machine-wide in both views, or a user's) that the criteria name less
// closely than the searched product (a vendor name as a criteria line matches
// every product of the vendor), or that an exclude line names. Its items: the
// folders its entry names (install location, icon, uninstaller), the
// programs there, the services whose programs lie in them, its Uninstall key
// and its vendor keys (SOFTWARE\<publisher>\<key named like the product>, in
// both views and in the users' hives). The administrator decides; nothing is
// taken out of the results.
#include <stop_token>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "storage/project_store.h"

namespace quorvane {

struct OtherProductItems {
  std::string name;                   // display name
  std::vector<std::string> folders;   // "C:\..." as the host names them
  std::vector<std::string> keys;      // below HKLM or a user's hive, without Wow6432Node
  std::vector<std::string> services;
  std::vector<std::string> programs;  // file names of its programs ("grid.exe")
  // "<vendor>\<name>" as its vendor key names it: a data folder of that
  // name anywhere (AppData, ProgramData) is the product's too.
  std::vector<std::string> vendor_paths;
};

struct SiblingWarning {
  std::string product;             // the other product's display name
  std::vector<std::string> lines;  // found lines that reach into it
  std::vector<ProjectFile> files;  // the list each line is in, beside `lines`
  int count() const { return static_cast<int>(lines.size()); }
};

struct SiblingCheck {
  bool checked = false;  // the reference host could be read
  std::string error;     // why not
  std::string host;      // the reference host
  std::vector<std::string> criteria, exclude;  // what named the searched product
  std::vector<SiblingWarning> warnings;
  // One line per product: "Acme Widgets Pro: 12 line(s)".
  std::string DescriptionText() const;
};

// The products of `entries` that the criteria do not name best. Pure: the
// tests feed it entries directly.
std::vector<std::string> OtherProductNames(const std::vector<std::string>& display_names,
                                           const std::vector<std::string>& criteria,
                                           const std::vector<std::string>& exclude);

// The lines of a project as the reference host names them, index by index
// beside the lists; an empty text where a line has no host form.
struct LinesOnHost {
  std::vector<std::string> files, folders, shortcuts, dll_ocx;  // "C:\..."
  std::vector<std::vector<std::string>> shortcut_targets;       // "C:\..."
  std::vector<std::vector<std::string>> file_link_targets;      // of ".lnk" lines in files
  std::vector<std::string> value_data;                           // the value's text
};

// `own_folders`: the searched product's folders. A path belongs to the
// product whose folder holding it is the deepest (a vendor folder named as
// one product's install location does not claim the vendor's others).
std::vector<SiblingWarning> FindSiblingWarnings(const ProjectLists& lists,
                                                const std::vector<OtherProductItems>& others,
                                                const LinesOnHost& on_host,
                                                const std::vector<std::string>& own_folders = {});

// Reads the reference host (Uninstall entries of both views and of the users
// whose hives are loaded, services, vendor keys, folder values, the links and
// values the lists name) and checks the lists against it. Honours ctx's stop
// request between reads: a stopped check is not `checked`.
SiblingCheck CheckForOtherProducts(platform::IPlatform& p, platform::Ctx ctx, const std::string& host,
                                   const std::vector<std::string>& criteria,
                                   const std::vector<std::string>& exclude, const ProjectLists& lists);

// The same for a stored project, whose criteria are not kept: the product is
// named by the shortest of its display names (its updates and editions that
// carry that name as words count as the product too, as with a criteria
// line). Without display names nothing tells the product from the others,
// and the check says so.
SiblingCheck CheckProjectForOtherProducts(platform::IPlatform& p, std::stop_token stop, const std::string& host,
                                          const ProjectLists& lists);

}  // namespace quorvane
