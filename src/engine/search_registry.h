#pragma once
// The registry half of the critical search: walks one host's registry (its
// services, the logged-on user's hive and HKEY_LOCAL_MACHINE) and collects
// every key, value, service and uninstall display name whose text contains a
// registry search criteria line, reduced to the key that is later removed as
// a whole, with the protected and shared keys dropped. Files and folders that
// only the registry knows of (ODBC drivers, cached installer packages and
// patches) are added to the file results in variable form.
#include <string>
#include <vector>

#include "engine/search_common.h"
#include "storage/project_store.h"

namespace quorvane {

// Searches the registry of `host`, reading the switches from host.Settings.
//
// Results: the services, HKCU keys and HKLM keys lists of lists.registry are
// replaced by what their part found (an empty list when the part is switched
// off); registry values and display names, and lists.file.files and
// lists.file.folders, are appended to. HKCU keys come without the user hive
// name; values are tagged registry value lines. The caller removes duplicates
// and blank lines and runs the protected services filters afterwards.
//
// Criteria: the lines of `registry_criteria` are read through a cached view
// refreshed before every value, so lines appended meanwhile (by this walk's
// type library lookups or by other workers) take part from the next value
// on. Blank criteria and exclude lines match nothing. The walk only appends
// to `registry_criteria`, through AppendUnlessContained.
//
// Other products: no key is widened to one that holds another product's keys.
// The brand fix takes a key up to its vendor key only when a criteria line
// matches the vendor's name and every key below the vendor is the product's;
// failing that, the product's own key right below the vendor, failing that
// the key as found. A vendor key holding other keys is not recorded whole,
// and a match whose data (or, for a key, whose values or ProgID class) points
// into the folder of an Uninstall entry that is not the product's is left
// out. File paths found are stored in variable form only; a path no variable
// stands for is left out and passed to progress.LeftOut.
//
// Every key is opened read-only in the 64-bit view. A key that cannot be
// opened is skipped with its subtree, an unreachable registry or hive gives
// no keys for it; nothing is reported as an error. A stop request ends the
// walk promptly; what was found so far is still assembled into the lists.
void CriticalSearchRegistry(const SearchHost& host, SearchProgress& progress,
                            SharedCriteria& registry_criteria,
                            const std::vector<std::string>& exclude_criteria, ProjectLists& lists);

}  // namespace quorvane
