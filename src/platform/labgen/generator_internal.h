#pragma once
// Shared pieces of the lab generator: the plan of one host, its folder
// layout by Windows family, the baseline and the product installer.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/labgen/host_model.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/prng.h"
#include "platform/labgen/product.h"
#include "support/json.h"

namespace quorvane::platform::labgen {

struct OsProfile {
  std::string key;           // "xp", "2003", "vista", "7", "8", "8.1", "10"
  std::string product_name;  // ProductName of Windows NT\CurrentVersion
  std::string current_version;
  std::string build;
  std::string csd;
  bool x64 = false;
  bool xp_family = false;  // "Documents and Settings", WINDOWS, system32
  bool server = false;
  int ie_major = 8;
};

struct PlanUser {
  std::string sid;
  std::string name;
  std::string domain;   // NetBIOS domain, or the host name for a local account
  std::string profile;  // below C:, "Users\jdoe"
  bool logged_on = false;
  bool admin = false;
  FileTime last_use = 0;  // ProfileList key time: newest profile wins
};

struct HostPlan {
  std::string name;
  OsProfile os;
  std::string domain;  // "CORP" or "WORKGROUP"
  bool online = true;
  std::string ipv4, ipv6;
  bool ping_v4 = true, ping_v6 = true;
  std::string remote_registry = "running";  // "stopped", "disabled"
  std::vector<std::string> refuse;
  std::vector<PlanUser> users;  // the first is the primary user
  uint32_t next_pid = 1000;
};

// The well-known folders of a host, below C: ("Program Files").
struct MachineFolders {
  std::string windows, system32, syswow64, program_files, program_files_x86;
  std::string profiles, all_users, default_user, common_appdata, common_programs, common_startmenu,
      common_desktop, common_startup, common_documents, common_favorites, common_templates,
      common_admin_tools;
};
struct UserFolders {
  std::string profile, appdata, localappdata, desktop, personal, pictures, favorites, startmenu, programs,
      startup, quicklaunch, temp, cookies, history, internet_cache, nethood, printhood, templates, sendto,
      recent, admin_tools;
};

MachineFolders MachineFoldersOf(const HostPlan& plan);
UserFolders UserFoldersOf(const HostPlan& plan, const std::string& profile);

// Sizes of the baseline by scale.
struct ScaleCounts {
  int clsids, interfaces, typelibs, progids, extensions, components, system_files, vendor_files,
      filler_folders, filler_files_per_folder, vendor_subset, uninstall_fillers;
};
ScaleCounts CountsOf(LabScale scale);

// The Windows installation, other vendors' software and the users' profiles.
void BuildBaseline(const HostPlan& plan, LabScale scale, Prng& rng, HostModel* host);

// What installing products put on a host, by product: items in manifest form.
class InstallLedger {
 public:
  // Notes that `product` touched an item; `created` says the item did not
  // exist before products were installed.
  void Touch(int product, const JsonValue& item, bool created);
  // The manifest items of one product: created by it and touched by no other.
  JsonValue ItemsOf(int product) const;

 private:
  struct Entry {
    JsonValue item;
    bool created = false;
    std::vector<int> products;
  };
  std::vector<Entry> entries_;
  std::map<std::string, size_t> index_;
};

// Installs one product on a host the way its installer would for the host's
// family and bitness. False when the product does not fit the host (a
// 64-bit product on a 32-bit host).
bool InstallProduct(const ProductDef& product, int index, HostPlan& plan, Prng& rng, HostModel* host,
                    InstallLedger* ledger);

// A GUID from the random stream, registry form.
std::string RandomGuid(Prng& rng);
// A GUID derived from a text (the same text gives the same GUID on every host).
std::string NamedGuid(std::string_view text);
// Windows Installer's packed form of a GUID ("{12345678-...}" -> "87654321...").
std::string PackGuid(const std::string& guid);
// A small real PE image with a version resource.
std::string MakePeFile(bool x64, bool dll, const std::string& file_name, const std::string& company,
                       const std::string& description, const std::string& version, const std::string& product);

}  // namespace quorvane::platform::labgen
