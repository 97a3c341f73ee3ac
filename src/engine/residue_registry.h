#pragma once
// What a product leaves in places every program shares, found on each host
// at uninstall time from what the project's own lines prove to be the
// product's: its class identifiers, services, folders, files, installer
// codes and names. Each rule takes only what that evidence ties to the
// product; a shared key loses only the product's values. Every removal goes
// through the same host, canonical-form, safety-floor and filter checks as
// the project's own lines, and refusals are reported as protected items.
//
// The rules run once per project and host, before the project's groups,
// while the keys they read (class keys, services, installer registration)
// still exist.
#include <functional>
#include <string>
#include <vector>

#include "engine/uninstall.h"

namespace quorvane {

// What the project's lines say about the product on this host.
struct ProductTraces {
  std::vector<std::string> clsids;         // "{...}" of the product's class keys
  std::vector<std::string> progids;        // ProgIDs the project holds as keys
  std::vector<std::string> display_names;  // the product's names as its Uninstall entry gives them
  std::vector<std::string> folders;        // the product's folders, host form, removable only
  std::vector<std::string> files;          // the product's files, host form
  std::vector<std::string> services;       // the product's services (Windows' never)
  std::vector<std::string> control_sets;   // "CurrentControlSet" and every "ControlSetNNN" the project names
  std::vector<std::string> installer_codes;  // packed Windows Installer product codes
  // Files the product's installer components name (local form "C:\..."),
  // with whether another installer product shares the component.
  std::vector<std::pair<std::string, bool>> component_files;
  // The installer's source copies of the product in the package cache
  // (host form), as its registration names them.
  std::vector<std::string> cached_sources;
  // Whether the product is still on this host: one of its HKLM keys exists.
  bool installed = false;
};

// Reads the project's lines (and, for installer products, the host's
// component registrations) into traces.
ProductTraces GatherProductTraces(const UninstallHost& host, const ProjectLists& lists);
// Only what the lines themselves say about the product's classes (no host
// call): its class identifiers and ProgIDs.
ProductTraces ClassTracesOf(const ProjectLists& lists);

// ProgIDs whose CLSID (or CurVer's ProgID's CLSID) is one of the product's
// classes, in every class root (machine, 32-bit, the user's); a file type
// whose default names such a ProgID goes whole only when nothing else uses
// it, otherwise it loses only the product's values (its default, its
// OpenWithProgids entries). The values the shell keeps per class
// (Shell Extensions\Approved, PreviewHandlers) named by the product's
// classes go too. `machine`: the machine's class roots as well as the
// user's (off for users who are not logged on, whose hive is loaded alone).
void RemoveClassResidue(const UninstallHost& host, const ProductTraces& traces, IReport& report,
                        bool machine = true);

// The installer's source copy of the product kept in the package cache: the
// folder its registration names, only when it lies right in the package
// cache folder of the machine's application data.
void RemoveCachedSources(const UninstallHost& host, const ProductTraces& traces, IReport& report);

// After the project's keys went: the file-type keys that held only the
// product's handlers, from the handler's parent up to the type, each only
// while empty; the type itself also when all it still holds is a class name
// that names no class on the host (and its content type). (Windows
// Installer's registration containers stay even when empty: the safety
// floor keeps them.)
void RemoveEmptiedResidueKeys(const UninstallHost& host, const ProjectLists& lists, IReport& report);

// Drivers named unlike the product (their program in the product's folders,
// or their .sys naming the product as its product name), removed as
// services with their file; the Enum\Root\LEGACY_<NAME> keys of the
// product's services and drivers in every control set; event log sources
// named like a product service or the product, or whose message files lie
// in the product's folders (the event log's own key and its logs stay).
void RemoveServiceResidue(const UninstallHost& host, ProductTraces& traces, IReport& report);

// Font files of the product right in the Fonts folder (found by the search
// or named by the product's own installer components, unshared) and the
// values of the Fonts keys (both views) that name them.
void RemoveFontResidue(const UninstallHost& host, const ProductTraces& traces, IReport& report);

// Shared files with a SharedDlls count that belong to the product (named by
// the project, by its installer components, lying in its folders, or in its
// vendor's Common Files folder with the product's name in their version
// resource): the count is lowered once while the product is on the host; a
// count that reaches zero takes the value and the file, one that stays
// keeps both, takes the file (and any folder of the project holding it) out
// of `lists` and is said with `note`. The project's SharedDlls value lines
// are taken out of `lists` (the count decides, not the line).
void ReleaseSharedFiles(const UninstallHost& host, const ProductTraces& traces, ProjectLists& lists,
                        IReport& report, const std::function<void(const std::string&)>& note);

// All of the above, in an order that keeps what a later rule reads.
void RemoveRegistryResidue(const UninstallHost& host, ProjectLists& lists, IReport& report,
                           const std::function<void(const std::string&)>& note);

// The row text for a shared file that stays.
std::string SharedFileKeptText(const std::string& path, uint32_t users_left);

}  // namespace quorvane
