#pragma once
// File-side leftovers of a product that neither its names nor its folders
// give away: links whose target is the product's, modules in Windows' system
// folders and folders in a user's Documents that the product's keys name,
// folders emptied only at the next restart, and the per-user items of users
// who are not logged on. Every rule takes only what belongs to the product;
// every removal goes through the uninstall's item operations and their host,
// form, floor and filter checks.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/search_common.h"
#include "engine/uninstall.h"
#include "storage/project_store.h"

namespace quorvane {

struct CriticalSearchSteps;

// --- Search ---------------------------------------------------------------------

// "%NAME%=value" lines for the variables links and registry values use,
// from the host's folder values.
std::vector<std::string> HostEnvironmentOf(const remote::FolderVariablesHalf& t);

// The links among `link_paths` (host form, ".lnk" files) whose target is the
// product's: each link is read (at most kMaxShellLinkBytes), and one of its
// targets, in host form, satisfies `is_product`. A link that cannot be read
// or parsed is not the product's.
std::vector<std::string> ProductLinks(const SearchHost& host, const std::vector<std::string>& link_paths,
                                      const std::function<bool(const std::string& host_target)>& is_product);

// Items the product's own keys name (the registry lists found on `host`, the
// HKCU keys below HKEY_USERS\host.UserSid), added to lists.file in stored
// form:
// - a module (.dll, .ocx, .cpl, .ax) right in System32 or SysWOW64 whose
//   version resource or file name names the product (a criteria line and no
//   exclude line): the product's hook or shell extension;
// - the folder right below a Documents folder (the user's or the common one)
//   that a value points into, or whose name a criteria line matches; it is
//   removed only while it holds no file (see RemoveFolderUnlessUserData).
// Criteria and excludes come folded and without blank lines. At most a few
// thousand keys are read; a stop ends the walk.
void AddItemsNamedByProductKeys(const SearchHost& host, const std::vector<std::string>& folded_criteria,
                                const std::vector<std::string>& folded_excludes, ProjectLists& lists,
                                SearchProgress& progress);

// The per-user half of a search for every user of the profile list other than
// the logged-on one: `search_user` runs with a host whose UserSid is that
// user's (hive loaded for it when not loaded, unloaded after on every way
// out, under its own deadline) and whose folder values point at that user's
// profile; what it finds in the profile is moved to the logged-on user's
// profile before it is stored, so the project holds it in variable form. A
// profile folder not beside the logged-on user's is not searched.
void SearchOtherUsers(const SearchHost& host,
                      const std::function<void(const SearchHost& user_host, ProjectLists& found)>& search_user,
                      ProjectLists& lists, SearchProgress& progress);

// The search's last step: AddItemsNamedByProductKeys when both halves ran,
// then SearchOtherUsers running the steps' file and registry halves (and
// AddItemsNamedByProductKeys) for each other user.
void SearchProductLeftovers(const SearchHost& host, SearchProgress& progress, const CriticalSearchSteps& steps,
                            const std::vector<std::string>& file_criteria,
                            const std::vector<std::string>& file_excludes, SharedCriteria& registry_criteria,
                            const std::vector<std::string>& registry_excludes, ProjectLists& lists);

// --- Uninstall ------------------------------------------------------------------

// True when the (host form) path lies below a Documents folder: the
// logged-on user's, the common one, or the one at the same place in another
// profile beside the logged-on user's.
bool InDocumentsFolder(const remote::FolderVariablesHalf& target, std::string_view path);

// The folder's text when it lies in a Documents folder and holds a file
// (the user's data stays); "" otherwise. A folder that cannot be listed
// whole counts as holding one.
std::string DocumentsFolderHeldText(const UninstallHost& host, const std::string& host_path);

// The folder a bootstrapper cached the product's package in: the
// `install_source` (drive form, from the product's installer key) when it is
// a folder right in the common application data's "Package Cache" whose name
// begins with the product code `packed_code` stands for. Removed like a
// project's folder; what is refused is reported.
void RemovePackageCacheFolder(const UninstallHost& host, const std::string& packed_code,
                              const std::string& install_source, IReport& report);

inline constexpr char kUserDataLeftText[] = "Folder holds the user's files - Left -> ";

// After the project's files: each of `folders` (host form, already passed by
// the protection filter) that is not empty and holds only entries already
// handed to the boot-time removal is handed to it too, after them; the host,
// form and floor checks of a folder removal are made here. Returns the
// folders scheduled.
std::vector<std::string> ScheduleEmptiedAtRestart(const UninstallHost& host, const std::vector<std::string>& folders);

}  // namespace quorvane
