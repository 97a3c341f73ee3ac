#include "engine/search_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/key_normalization.h"
#include "platform/platform.h"
#include "remote/folder_variables.h"
#include "storage/registry_value_line.h"
#include "support/text.h"

namespace quorvane {
namespace {

using platform::RegistryKey;
using platform::RegKeyPtr;
using platform::RegRoot;
using platform::RegValue;

constexpr uint32_t kReadAccess = win::KEY_READ | win::KEY_WOW64_64KEY;
constexpr std::string_view kHklmName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kHkcuName = "HKEY_CURRENT_USER";
// Enumeration errors in a row after which a key's enumeration is given up:
// a connection that broke answers every index with the same error.
constexpr int kMaxEnumFailures = 8;
// Windows keeps keys at most this many levels below a hive's root.
constexpr size_t kMaxKeyDepth = 512;

// Subkeys taken off a matching key before anything else; the services walk
// uses the first five only.
constexpr std::array<std::string_view, 7> kSubkeySuffixes = {
    "ProgID", "VersionIndependentProgID", "LocalServer32", "InProcServer32",
    "InstallProperties", "Features", "TypeLib"};
constexpr size_t kServiceSuffixCount = 5;

// Keys whose matching values are recorded as registry value lines. The last
// one, the list of every data source of the ODBC administrator, is shared in
// the same way and is taken value by value too.
constexpr std::array<std::string_view, 20> kValueKeys = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx",
    "SOFTWARE\\Classes\\.htm\\OpenWithProgids",
    "SOFTWARE\\Classes\\.html\\OpenWithProgids",
    "SOFTWARE\\Classes\\.shtml\\OpenWithProgids",
    "SOFTWARE\\Classes\\.xht\\OpenWithProgids",
    "SOFTWARE\\Classes\\.xhtml\\OpenWithProgids",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders",
    "SOFTWARE\\Microsoft\\Windows\\HTML Help",
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    "SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers",
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls",
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Font Drivers",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    "SOFTWARE\\MozillaPlugins\\Adobe Reader",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing",
    "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources",
};

// The value keys as listed, with their Wow6432Node forms (all but the
// Environment, Fonts and Component Based Servicing keys).
const std::vector<std::string>& ValueKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out(kValueKeys.begin(), kValueKeys.end());
    for (std::string_view key : kValueKeys) {
      if (!StartsWithNoCase(key, "SOFTWARE\\") || EndsWithNoCase(key, "\\Environment") ||
          EndsWithNoCase(key, "\\Fonts") || EndsWithNoCase(key, "\\Component Based Servicing")) {
        continue;
      }
      out.push_back("SOFTWARE\\Wow6432Node\\" + std::string(key.substr(9)));
    }
    return out;
  }();
  return keys;
}

constexpr std::array<std::string_view, 8> kClassRoots = {
    "SOFTWARE\\Classes\\CLSID\\",     "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\",
    "SOFTWARE\\Classes\\Interface\\", "SOFTWARE\\Classes\\Wow6432Node\\Interface\\",
    "SOFTWARE\\Classes\\TypeLib\\",   "SOFTWARE\\Classes\\Wow6432Node\\TypeLib\\",
    "SOFTWARE\\Classes\\AppID\\",     "SOFTWARE\\Classes\\Wow6432Node\\AppID\\",
};

constexpr std::string_view kInstallerProducts =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";
constexpr std::string_view kInstallerPatches =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Patches\\";
// The registration keys of an installer product or patch, each followed by
// its packed code.
constexpr std::array<std::string_view, 7> kInstallerCodeKeys = {
    "SOFTWARE\\Classes\\Installer\\Products\\",
    "SOFTWARE\\Classes\\Installer\\UpgradeCodes\\",
    "SOFTWARE\\Classes\\Installer\\Patches\\",
    "SOFTWARE\\Classes\\Installer\\Features\\",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\",
    kInstallerPatches,
};

constexpr std::array<std::string_view, 2> kServicesKeys = {
    "SYSTEM\\CurrentControlSet\\Services", "SYSTEM\\ControlSet001\\Services"};

// The switches of one search, read once.
struct Switches {
  bool services, hkcu, hklm, multi_sz, software_keys, odbc, file_system, registry_system;
  bool protect_services, protect_os;
  bool report_status, report_list, report_scanned, report_found;

  explicit Switches(const ISettingsReader& s) {
    auto f = [&](SettingKey k) { return s.Flag(k); };
    services = f(SettingKey::kSearchSERVICESRegistry);
    hkcu = f(SettingKey::kSearchHKCURegistry);
    hklm = f(SettingKey::kSearchHKLMRegistry);
    multi_sz = f(SettingKey::kSearchMultiSZString);
    software_keys = f(SettingKey::kSearchSoftwareKeys);
    odbc = f(SettingKey::kSearchODBCKeys);
    file_system = f(SettingKey::kSearchFileSystem);
    registry_system = f(SettingKey::kSearchRegistrySystem);
    protect_services = f(SettingKey::kProtectDefaultWindowsServices);
    protect_os = f(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedRegistrySystem);
    report_status = f(SettingKey::kReportEachRegistryKeyToStatusBar);
    report_list = f(SettingKey::kReportEachRegistryKeyToListView);
    report_scanned = f(SettingKey::kReportEachRegistryToLiveUpdateControl);
    report_found = f(SettingKey::kCountAndReportRegistrySystemCriteriaFound);
  }
};

// A fixed root of one hive: walked when its setting is on (or always).
struct FixedRoot {
  std::string_view key;
  std::optional<SettingKey> setting;  // none: always
  bool only_64bit = false;
};

const std::vector<FixedRoot>& CurrentUserRoots() {
  using K = SettingKey;
  static const std::vector<FixedRoot> roots = {
      {"SOFTWARE\\Microsoft\\Internet Explorer", K::kSearchInternetExplorerKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", K::kSearchRunKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", K::kSearchRunKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx", K::kSearchRunKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", K::kSearchUninstallKeys},
      {"SOFTWARE\\Classes", K::kSearchClassesMoreScanningHKCU},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ApplicationAssociationToasts",
       K::kSearchApplicationAssociationToastsMoreScanningHKCU},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer",
       K::kSearchCurrentVersionExplorerMoreScanningHKCU},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Group Policy",
       K::kSearchCurrentVersionGroupPolicyMoreScanningHKCU},
      {"SOFTWARE\\Microsoft\\Windows\\Roaming\\OpenWith", K::kSearchRoamingOpenWithMoreScanningHKCU},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
       K::kSearchInternetSettingsMoreScanningHKCU},
  };
  return roots;
}

const std::vector<FixedRoot>& LocalMachineRoots() {
  using K = SettingKey;
  static const std::vector<FixedRoot> roots = {
      {"SOFTWARE\\Classes", K::kSearchClassesKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders", K::kSearchInstallerKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes", K::kSearchInstallerKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products",
       K::kSearchInstallerKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components",
       K::kSearchInstallerComponentsKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", K::kSearchSharedDlls},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Font Drivers", K::kSearchFontsAndDrivers},
      {"SOFTWARE\\Microsoft\\Internet Explorer", K::kSearchInternetExplorerKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", K::kSearchRunKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", K::kSearchRunKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx", K::kSearchRunKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", K::kSearchUninstallKeys},
      {"SYSTEM\\CurrentControlSet\\Control", K::kSearchControlKeys},
      {"SYSTEM\\ControlSet001\\Control", K::kSearchControlKeys},
      {"SOFTWARE\\Microsoft\\ESENT", K::kSearchESENTKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DIFx", K::kSearchDIFxAndDIFxAppKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DIFxApp", K::kSearchDIFxAndDIFxAppKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers", K::kSearchPreviewHandlersKeys},
      {"SOFTWARE\\Policies", K::kSearchPoliciessKeys},
      {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
       K::kSearchShellExtensionsApprovedKeys},
      {"SYSTEM\\CurrentControlSet\\Services", K::kSearchServicesKeys},
      {"SYSTEM\\ControlSet001\\Services", K::kSearchServicesKeys},
      {"SYSTEM\\CurrentControlSet\\Enum\\Root", K::kSearchServicesKeys},
      {"SYSTEM\\ControlSet001\\Enum\\Root", K::kSearchServicesKeys},
      {"SOFTWARE\\Microsoft\\Windows\\HTML Help", std::nullopt},
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", std::nullopt},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", std::nullopt},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", K::kSearchRunKeys, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce", K::kSearchRunKeys, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx", K::kSearchRunKeys, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", K::kSearchUninstallKeys,
       true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", K::kSearchSharedDlls,
       true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Font Drivers",
       K::kSearchFontsAndDrivers, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\ESENT", K::kSearchESENTKeys, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\DIFx", K::kSearchDIFxAndDIFxAppKeys,
       true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\DIFxApp",
       K::kSearchDIFxAndDIFxAppKeys, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
       K::kSearchPreviewHandlersKeys, true},
      {"SOFTWARE\\Wow6432Node\\Policies", K::kSearchPoliciessKeys, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
       K::kSearchShellExtensionsApprovedKeys, true},
      {"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\HTML Help", std::nullopt, true},
  };
  return roots;
}

// Removes every subkey component named like one of the suffixes. Only whole
// components are removed ("\ProgIDs" stays), and never the component right
// below "Classes", "Classes\Wow6432Node" or "Classes\Installer": there
// "TypeLib" and "Features" are the roots of the registrations themselves,
// and cutting them would turn a type library key into a key that does not
// exist.
std::string RemoveSubkeySuffixes(const std::string& key, size_t suffix_count) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = key.find('\\', start);
    parts.push_back(std::string_view(key).substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    bool drop = false;
    if (i > 0) {
      for (size_t s = 0; s < suffix_count && !drop; ++s) drop = EqualsNoCase(parts[i], kSubkeySuffixes[s]);
      if (drop) {
        std::string_view parent = parts[i - 1];
        std::string_view grand = i >= 2 ? parts[i - 2] : std::string_view();
        bool registration_root = EqualsNoCase(parent, "Classes") ||
                                 (EqualsNoCase(grand, "Classes") &&
                                  (EqualsNoCase(parent, "Wow6432Node") || EqualsNoCase(parent, "Installer")));
        drop = !registration_root;
      }
    }
    if (drop) continue;
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

// The data of a value as the test text sees it.
void ValueData(const RegValue& value, bool multi_sz, std::string* data) {
  data->clear();
  if (value.type == win::REG_SZ || value.type == win::REG_EXPAND_SZ) {
    if (auto s = value.AsString()) *data = std::move(*s);
  } else if (value.type == win::REG_MULTI_SZ && multi_sz) {
    if (auto lines = value.AsMultiString()) *data = JoinLines(*lines, "\r\n");
  }
}

// "C:\x" -> "\\HOST\C$\x"; anything that does not start with a drive letter
// and a colon gives "".
std::string ToHostForm(std::string_view machine, std::string path) {
  std::string clean;
  clean.reserve(path.size());
  for (char c : path) {
    if (c != '"') clean += c;
  }
  std::string_view p = TrimView(clean);
  if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0]))) return {};
  return "\\\\" + std::string(machine) + "\\" + std::string(1, p[0]) + "$" + std::string(p.substr(2));
}

// The file named by an ODBC "Driver" value: up to and including the first
// ".exe", ".dll" or ".sys", looked for in that order.
std::string DriverFile(const std::string& driver) {
  for (std::string_view ext : {".exe", ".dll", ".sys"}) {
    size_t pos = FindNoCase(driver, ext);
    if (pos != std::string::npos) return driver.substr(0, pos + ext.size());
  }
  return driver;
}

// "{...}" of a text, or "".
std::string BracedCode(const std::string& text) {
  size_t open = text.find('{');
  if (open == std::string::npos) return {};
  size_t close = text.find('}', open);
  if (close == std::string::npos) return {};
  return text.substr(open, close - open + 1);
}

// A blank criteria or exclude line matches nothing: one made of spaces would
// otherwise match every test text through its " - " separators.
bool Blank(std::string_view line) { return TrimView(line).empty(); }

// The walk of one hive and what it collects.
struct Hive {
  SearchHive kind = SearchHive::kLocalMachine;
  RegistryKey* root = nullptr;  // HKEY_LOCAL_MACHINE, or HKEY_USERS for the user hive
  std::string prefix;           // user hive name + "\" on HKCU
  std::string_view name = kHklmName;
  bool services_walk = false;
  TStringList keys;
  TStringList examined;
  TStringList values;
  TStringList odbc_keys;
  TStringList product_keys;
  TStringList vendor_matches;
  // The keys the walk recorded, without the user hive name and folded, before
  // the key fixes: a subkey on the way to one of them is the product's.
  std::vector<std::string> recorded;
  // Keys already judged by HoldsOnlyProductKeys (folded, relative).
  std::map<std::string, bool> judged;
};

class RegistrySearch {
 public:
  RegistrySearch(const SearchHost& host, SearchProgress& progress, SharedCriteria& criteria,
                 const std::vector<std::string>& excludes, ProjectLists& lists)
      : host_(host),
        filter_(host.Filter),
        progress_(progress),
        criteria_(criteria),
        view_(criteria),
        switches_(host.Settings),
        ctx_(host.Context()),
        lists_(lists) {
    for (const std::string& line : excludes) {
      exclude_text_.Add(line);
      if (!Blank(line)) excludes_.push_back(FoldCase(line));
    }
  }

  void Run() {
    RegKeyPtr hklm;
    platform::IRegistry& registry = host_.Platform.Registry();
    bool hklm_open =
        registry.ConnectRegistry(ctx_, host_.MachineName, RegRoot::kLocalMachine, &hklm) == win::ERROR_SUCCESS;

    TStringList services;
    if (switches_.services && hklm_open) services = ServicesSearch(*hklm);
    lists_.registry.services = std::move(services);

    TStringList hkcu_keys;
    if (switches_.hkcu && !host_.UserSid.empty()) {
      RegKeyPtr users;
      if (registry.ConnectRegistry(ctx_, host_.MachineName, RegRoot::kUsers, &users) == win::ERROR_SUCCESS) {
        Hive hive;
        hive.kind = SearchHive::kCurrentUser;
        hive.root = users.get();
        hive.prefix = host_.UserSid + "\\";
        hive.name = kHkcuName;
        SearchHiveKeys(hive);
        Assemble(hive);
        hkcu_keys = std::move(hive.keys);
      }
    }
    lists_.registry.hkcu_keys = std::move(hkcu_keys);

    TStringList hklm_keys;
    if (switches_.hklm && hklm_open) {
      Hive hive;
      hive.root = hklm.get();
      SearchHiveKeys(hive);
      Assemble(hive);
      hklm_keys = std::move(hive.keys);
    }
    lists_.registry.hklm_keys = std::move(hklm_keys);
  }

 private:
  bool Stopped() const { return host_.Stopped(); }

  // --- services --------------------------------------------------------------

  TStringList ServicesSearch(RegistryKey& hklm) {
    Hive hive;
    hive.root = &hklm;
    hive.services_walk = true;
    for (std::string_view services_key : kServicesKeys) {
      std::vector<std::string> names = SubkeyNames(hklm, std::string(services_key));
      for (const std::string& name : names) {
        if (Stopped()) break;
        if (filter_.ServiceNames().TextContains(name)) continue;
        WalkRoot(hive, std::string(services_key) + "\\" + name);
      }
    }
    TStringList services;
    for (const std::string& key : hive.keys) {
      std::string name = ServiceNameOf(key);
      if (name.empty()) continue;
      if (services.TextContains(name) || filter_.ServiceNames().TextContains(name)) continue;
      services.Add(std::move(name));
    }
    services.RemoveDuplicates();
    return services;
  }

  // The service a key found by the services walk belongs to: the component
  // after the Services key, however deep below the service key it lies.
  static std::string ServiceNameOf(const std::string& key) {
    for (std::string_view services_key : kServicesKeys) {
      std::string prefix = std::string(services_key) + "\\";
      if (!StartsWithNoCase(key, prefix)) continue;
      std::string_view rest = std::string_view(key).substr(prefix.size());
      size_t slash = rest.find('\\');
      return std::string(rest.substr(0, slash));
    }
    return {};
  }

  // --- one hive --------------------------------------------------------------

  void SearchHiveKeys(Hive& hive) {
    bool local_machine = hive.kind == SearchHive::kLocalMachine;
    std::vector<std::string> vendors = VendorKeys(hive, "SOFTWARE");
    std::vector<std::string> wow_vendors;
    if (local_machine && host_.HostIs64Bit) wow_vendors = VendorKeys(hive, "SOFTWARE\\Wow6432Node");

    if (switches_.software_keys) {
      RefreshCriteria();
      for (const std::string& line : view_.Lines()) {
        if (Blank(line)) continue;
        for (const auto* list : {&vendors, &wow_vendors}) {
          for (const std::string& vendor : *list) {
            if (ContainsNoCase(vendor, line)) hive.vendor_matches.Add(vendor);
          }
        }
      }
    }

    std::vector<std::string> roots = vendors;
    for (const FixedRoot& root : local_machine ? LocalMachineRoots() : CurrentUserRoots()) {
      if (root.only_64bit && !host_.HostIs64Bit) continue;
      if (root.setting && !host_.Settings.Flag(*root.setting)) continue;
      roots.emplace_back(root.key);
    }
    roots.insert(roots.end(), wow_vendors.begin(), wow_vendors.end());
    for (const std::string& root : roots) {
      if (Stopped()) break;
      WalkRoot(hive, root);
    }

    FixKeys(hive);
    filter_.FilterCriticalRegistryData(hive.keys);
    if (local_machine && switches_.protect_services) filter_.RemoveProtectedServices(hive.keys);
  }

  // The key fixes of the settings. The brand fix widens a key to its vendor
  // key only when the vendor's name is matched by a criteria line and every
  // key below the vendor key is the product's; otherwise the product's own
  // key right below the vendor is taken when that holds nothing else, and
  // otherwise the key stays as found.
  void FixKeys(Hive& hive) {
    hive.recorded.clear();
    for (const std::string& key : hive.keys) hive.recorded.push_back(FoldCase(Relative(hive, key)));
    const KeyFixOptions options = KeyFixOptions::FromSettings(host_.Settings);
    KeyFixOptions without_brand = options;
    without_brand.single_key_in_software_brand = false;
    for (int i = 0; i < hive.keys.Count(); ++i) {
      const std::string key = hive.keys[i];
      std::string fixed = FixKey(key, hive.kind, options);
      if (fixed == key) continue;
      std::string plain = FixKey(key, hive.kind, without_brand);
      if (fixed != plain) fixed = BrandKey(hive, key, fixed, plain);
      if (fixed != key) hive.keys.Put(i, std::move(fixed));
    }
  }

  // `vendor_key` is what the brand fix made of `key`, `plain` what the other
  // fixes make of it.
  std::string BrandKey(Hive& hive, const std::string& key, const std::string& vendor_key,
                       const std::string& plain) {
    const std::size_t slash = vendor_key.rfind('\\');
    const std::string vendor_name = vendor_key.substr(slash == std::string::npos ? 0 : slash + 1);
    if (NameIsTheProducts(vendor_name) && HoldsOnlyProductKeys(hive, vendor_key)) return vendor_key;
    const std::string relative = Relative(hive, key);
    if (relative.size() <= vendor_key.size() + 1 || !StartsWithNoCase(relative, vendor_key + "\\")) {
      return plain;
    }
    const std::size_t end = relative.find('\\', vendor_key.size() + 1);
    if (end == std::string::npos) return plain;  // the key is already right below the vendor
    const std::string own = vendor_key + relative.substr(vendor_key.size(), end - vendor_key.size());
    if (NameIsTheProducts(own) && HoldsOnlyProductKeys(hive, own)) return own;
    return plain;
  }

  // A criteria line is contained in `text` and no exclude line is.
  bool NameIsTheProducts(const std::string& text) {
    RefreshCriteria();
    const std::string folded = FoldCase(text);
    for (const std::string& ex : excludes_) {
      if (folded.find(ex) != std::string::npos) return false;
    }
    for (const std::string& line : folded_lines_) {
      if (folded.find(line) != std::string::npos) return true;
    }
    return false;
  }

  // Every key below `relative_key` (given without the user hive name) is the
  // product's: its path is matched by a criteria line and no exclude line, or
  // a key the walk recorded lies at or below it. A key that cannot be read
  // through, or a subtree too large to judge, holds something else.
  bool HoldsOnlyProductKeys(Hive& hive, const std::string& relative_key) {
    constexpr std::size_t kMaxKeys = 20000;
    const std::string folded_key = FoldCase(relative_key);
    if (auto it = hive.judged.find(folded_key); it != hive.judged.end()) return it->second;
    bool only_product = true;
    std::vector<std::string> pending{relative_key};
    std::size_t seen = 0;
    while (!pending.empty() && only_product) {
      if (Stopped() || ++seen > kMaxKeys) {
        only_product = false;
        break;
      }
      const std::string current = std::move(pending.back());
      pending.pop_back();
      RegKeyPtr handle;
      if (hive.root->OpenKey(ctx_, hive.prefix + current, kReadAccess, &handle) != win::ERROR_SUCCESS) {
        only_product = false;
        break;
      }
      for (const std::string& name : SubkeyNames(*hive.root, hive.prefix + current)) {
        std::string child = current + "\\" + name;
        if (!KeyIsTheProducts(hive, child)) {
          only_product = false;
          break;
        }
        pending.push_back(std::move(child));
      }
    }
    hive.judged[folded_key] = only_product;
    return only_product;
  }

  bool KeyIsTheProducts(const Hive& hive, const std::string& relative_key) {
    if (NameIsTheProducts(relative_key)) return true;
    const std::string folded = FoldCase(relative_key);
    for (const std::string& recorded : hive.recorded) {
      if (FolderHolds(folded, recorded)) return true;
    }
    return false;
  }

  // "SOFTWARE\" + each direct subkey of `software` that is not a skipped
  // vendor key.
  std::vector<std::string> VendorKeys(Hive& hive, const std::string& software) {
    TStringList names(SubkeyNames(*hive.root, hive.prefix + software));
    for (const std::string& skipped : filter_.SkippedVendorKeys()) RemoveLinesContaining(skipped, names);
    std::vector<std::string> out;
    out.reserve(names.Count());
    for (const std::string& name : names) out.push_back(software + "\\" + name);
    return out;
  }

  std::vector<std::string> SubkeyNames(RegistryKey& root, const std::string& path) {
    std::vector<std::string> names;
    RegKeyPtr key;
    if (root.OpenKey(ctx_, path, kReadAccess, &key) != win::ERROR_SUCCESS) return names;
    std::string name;
    int failures = 0;
    for (uint32_t i = 0;; ++i) {
      win::Error e = key->EnumKey(ctx_, i, &name, nullptr);
      if (e == win::ERROR_NO_MORE_ITEMS) break;
      if (e != win::ERROR_SUCCESS) {
        if (e == win::ERROR_CANCELLED || ++failures >= kMaxEnumFailures) break;
        continue;
      }
      failures = 0;
      names.push_back(name);
    }
    return names;
  }

  // --- the walk --------------------------------------------------------------

  // Walks a root given without the user hive name.
  void WalkRoot(Hive& hive, const std::string& root) {
    std::string path = hive.prefix + root;
    if (SkippedPath(path)) return;
    RegKeyPtr key;
    if (hive.root->OpenKey(ctx_, path, kReadAccess, &key) != win::ERROR_SUCCESS) return;
    path_ = path;
    FoldCaseInto(path_, folded_path_);
    const size_t depth = static_cast<size_t>(std::count(root.begin(), root.end(), '\\')) + 1;
    WalkKey(hive, std::move(key), depth);
  }

  static bool SkippedPath(std::string_view path) {
    return ContainsNoCase(path, "Wow6432Node\\Classes\\Wow6432Node") ||
           ContainsNoCase(path, "SOFTWARE\\Classes\\Wow6432Node\\Wow6432Node");
  }

  // One open key of the walk: the subkey to enumerate next and the length of
  // the walk path before this key was appended.
  struct WalkFrame {
    RegKeyPtr key;
    uint32_t next_subkey = 0;
    int failures = 0;
    size_t parent_length = 0;
    size_t depth = 0;
  };

  // Walks the open key whose path (with the user hive name) is path_, depth
  // first in the order the registry returns subkeys. An explicit stack keeps
  // a hostile registry from exhausting the thread's stack; a key deeper than
  // Windows allows is damage, reported and not entered.
  void WalkKey(Hive& hive, RegKeyPtr top, size_t top_depth) {
    std::vector<WalkFrame> stack;
    const size_t top_length = path_.size();
    auto enter = [&](RegKeyPtr key, size_t parent_length, size_t depth) {
      if (Stopped()) return;
      ReportKey(hive);
      TestValues(hive, *key);
      TestJoinedKey(hive);
      stack.push_back(WalkFrame{std::move(key), 0, 0, parent_length, depth});
    };
    enter(std::move(top), top_length, top_depth);
    std::string subkey;
    while (!stack.empty()) {
      if (Stopped()) break;
      WalkFrame& frame = stack.back();
      win::Error e = frame.key->EnumKey(ctx_, frame.next_subkey++, &subkey, nullptr);
      if (e != win::ERROR_SUCCESS && e != win::ERROR_NO_MORE_ITEMS &&
          e != win::ERROR_CANCELLED && ++frame.failures < kMaxEnumFailures) {
        continue;
      }
      if (e != win::ERROR_SUCCESS) {
        // This key is done: back to its parent's path.
        path_.resize(frame.parent_length);
        folded_path_.resize(frame.parent_length);
        stack.pop_back();
        continue;
      }
      frame.failures = 0;
      const size_t length = path_.size();
      path_ += '\\';
      path_ += subkey;
      RegKeyPtr child;
      if (frame.depth + 1 > kMaxKeyDepth) {
        progress_.Damage("REGISTRY KEY NESTED DEEPER THAN " + std::to_string(kMaxKeyDepth) +
                             " LEVELS - NOT SEARCHED",
                         std::string(hive.name) + "\\" + Relative(hive, path_));
      } else if (!SkippedPath(path_) &&
                 frame.key->OpenKey(ctx_, subkey, kReadAccess, &child) == win::ERROR_SUCCESS) {
        folded_path_ += '\\';
        FoldCaseInto(subkey, fold_buffer_);
        folded_path_ += fold_buffer_;
        const size_t depth = frame.depth + 1;
        enter(std::move(child), length, depth);  // may grow the stack: `frame` is stale now
        continue;
      }
      path_.resize(length);
      folded_path_.resize(length);
    }
    path_.resize(top_length);
    folded_path_.resize(top_length);
  }

  // The criteria test of every value of one key.
  void TestValues(Hive& hive, RegistryKey& key) {
    std::string name;
    RegValue value;
    std::string data;
    int failures = 0;
    for (uint32_t i = 0;; ++i) {
      win::Error e = key.EnumValue(ctx_, i, &name, &value);
      if (e == win::ERROR_NO_MORE_ITEMS) break;
      if (e != win::ERROR_SUCCESS) {
        if (e == win::ERROR_CANCELLED || ++failures >= kMaxEnumFailures) break;
        continue;
      }
      failures = 0;
      ValueData(value, switches_.multi_sz, &data);
      TestValue(hive, name, data);
    }
  }

  // A key named "Vendor\Name" after the product, values or not.
  void TestJoinedKey(Hive& hive) {
    RefreshCriteria();
    if (last_words_.empty()) return;
    const std::string_view relative = std::string_view(folded_path_).substr(hive.prefix.size());
    // The match ends in this key's own name, which then holds a line's last
    // word: most keys are passed over without building the joined form.
    const std::string_view own = relative.substr(relative.rfind('\\') + 1);
    bool word = false;
    for (const std::string& last : last_words_) word = word || own.find(last) != std::string_view::npos;
    if (!word) return;
    std::size_t named_end = 0;
    if (MatchJoinedPath(relative, folded_lines_, excludes_, &joined_, &named_end) != JoinedMatch::kMatch) return;
    // The keys below the named key go with it.
    if (named_end != relative.size()) return;
    const std::string key = path_;
    RecordMatch(hive, key, "", "");
  }

  void ReportKey(const Hive& hive) {
    if (switches_.report_status || switches_.report_list) {
      std::string text = std::string(hive.name) + "\\" + Relative(hive, path_);
      if (switches_.report_status) progress_.StatusText(text);
      if (switches_.report_list) progress_.ProgressText(text);
    }
    if (switches_.report_scanned) progress_.Count(LiveCounter::kRegistryScanned);
  }

  // The criteria test of one value: its test text is folded once and each
  // criteria line is looked for in it.
  void TestValue(Hive& hive, const std::string& name, const std::string& data) {
    RefreshCriteria();
    if (folded_lines_.empty()) return;
    test_text_.assign(folded_path_);
    test_text_ += " - ";
    FoldCaseInto(name, fold_buffer_);
    test_text_ += fold_buffer_;
    test_text_ += " - ";
    FoldCaseInto(data, fold_buffer_);
    test_text_ += fold_buffer_;
    // RecordMatch may append criteria; they count from the next value on.
    const size_t count = folded_lines_.size();
    bool matched = false;
    for (size_t i = 0; i < count; ++i) {
      if (test_text_.find(folded_lines_[i]) != std::string::npos) {
        matched = true;
        const std::string key = path_;  // the walk path may not change under the match
        RecordMatch(hive, key, name, data);
      }
    }
    if (!matched) TestJoinedValue(hive, name, data);
  }

  // A value whose name or data is a path into "Vendor\Name" (a Run value's
  // program, an installer folder, an App Paths entry). The first word of a
  // line must occur in the folded text before the joined form is built.
  void TestJoinedValue(Hive& hive, const std::string& name, const std::string& data) {
    const size_t data_at = test_text_.size() - data.size();
    const size_t name_at = data_at - 3 - name.size();
    const std::string_view text(test_text_);
    for (const auto& [at, size] : {std::pair{name_at, name.size()}, std::pair{data_at, data.size()}}) {
      const std::string_view part = text.substr(at, size);
      if (part.find('\\') == std::string_view::npos) continue;
      if (InOwnFolder(part)) {
        const std::string key = path_;
        RecordMatch(hive, key, name, data);
        return;
      }
      bool word = false;
      for (const std::string& first : first_words_) word = word || part.find(first) != std::string_view::npos;
      if (!word) continue;
      if (MatchJoinedPath(part, folded_lines_, excludes_, &joined_) == JoinedMatch::kMatch) {
        const std::string key = path_;
        RecordMatch(hive, key, name, data);
        return;
      }
    }
  }

  void RefreshCriteria() {
    uint64_t version = criteria_.Version();
    if (version == criteria_version_ && criteria_read_) return;
    view_.Refresh();
    criteria_version_ = version;
    criteria_read_ = true;
    folded_lines_.clear();
    first_words_.clear();
    last_words_.clear();
    for (const std::string& line : view_.Lines()) {
      if (Blank(line)) continue;
      folded_lines_.push_back(FoldCase(line));
      const std::string& folded = folded_lines_.back();
      const size_t blank = folded.find(' ');
      if (blank != std::string::npos && blank > 0) first_words_.push_back(folded.substr(0, blank));
      const size_t last_blank = folded.rfind(' ');
      if (last_blank != std::string::npos && last_blank + 1 < folded.size()) {
        last_words_.push_back(folded.substr(last_blank + 1));
      }
    }
  }

  // --- recording -------------------------------------------------------------

  static std::string Relative(const Hive& hive, const std::string& key) {
    if (!hive.prefix.empty() && StartsWithNoCase(key, hive.prefix)) return key.substr(hive.prefix.size());
    return key;
  }

  // The comparisons with the shared keys, value keys and root keys use the
  // key without the user hive name: those lists name keys of a hive, and on
  // HKCU a Run value must give a value line just as on HKLM.
  void RecordMatch(Hive& hive, const std::string& key, const std::string& name, const std::string& data) {
    if (ContainsNoCase(key, "\\CurrentVersion\\Uninstall") && ContainsNoCase(name, "DisplayName") &&
        !Excluded(key, name, data)) {
      lists_.registry.display_names.Add(data);
    }
    std::string working = RemoveSubkeySuffixes(key, hive.services_walk ? kServiceSuffixCount
                                                                       : kSubkeySuffixes.size());
    std::string relative = Relative(hive, working);
    const TStringList& shared = filter_.SharedRegistryKeys();
    // A value key is taken value by value like a shared key: marking it
    // examined after its first match would lose the product's other values.
    if (shared.ContainsLine(relative) || IsValueKey(relative)) {
      std::string normalized = NormalizeKey(working, hive.kind);
      if (!normalized.empty() && !hive.examined.TextContains(normalized)) {
        RecordItem(hive, normalized, name, data, /*as_value=*/true);
      }
    } else if (!shared.TextContains(relative)) {
      std::string normalized = KeepOwnSubkey(hive, working, NormalizeKey(working, hive.kind));
      if (!normalized.empty() && !hive.examined.TextContains(normalized)) {
        hive.examined.Add(normalized);
        RecordItem(hive, normalized, name, data, /*as_value=*/false);
      }
    }
  }

  // Corrects two reductions of NormalizeKey before a key is recorded:
  // - a shell handler or verb below a class that every program shares (all
  //   files, folders, drives, a file extension) is cut back to that class,
  //   and removing it would break the shell for everyone: the program's own
  //   handler ("shellex\ContextMenuHandlers\Name") or verb ("shell\Verb")
  //   is kept instead, and any other match there is dropped;
  // - a key below a type library's version subkeys stays there when the
  //   version is not one NormalizeKey knows: the type library key is taken.
  std::string KeepOwnSubkey(const Hive& hive, const std::string& working, std::string normalized) {
    if (normalized.empty()) return normalized;
    const std::string relative = Relative(hive, normalized);
    const size_t prefix = normalized.size() - relative.size();
    for (std::string_view root : {"SOFTWARE\\Classes\\TypeLib\\{", "SOFTWARE\\Classes\\Wow6432Node\\TypeLib\\{",
                                  "SOFTWARE\\Wow6432Node\\Classes\\TypeLib\\{"}) {
      if (!StartsWithNoCase(relative, root)) continue;
      size_t close = relative.find('}', root.size());
      size_t slash = relative.find('\\', root.size());
      if (close != std::string::npos && close < slash) return normalized.substr(0, prefix + close + 1);
    }
    if (normalized.size() >= working.size() || !StartsWithNoCase(working, normalized) ||
        working[normalized.size()] != '\\') {
      return normalized;
    }
    std::string_view cls;
    for (std::string_view root : {"SOFTWARE\\Classes\\", "SOFTWARE\\Wow6432Node\\Classes\\",
                                  "SOFTWARE\\Classes\\Wow6432Node\\"}) {
      if (StartsWithNoCase(relative, root)) cls = std::string_view(relative).substr(root.size());
    }
    bool shared_class = (!cls.empty() && cls[0] == '.' && cls.find('\\') == std::string_view::npos);
    for (std::string_view name : {"*", "Directory", "Directory\\Background", "Drive", "Folder",
                                  "AllFilesystemObjects"}) {
      shared_class = shared_class || EqualsNoCase(cls, name);
    }
    if (!shared_class) return normalized;
    const std::string folded = FoldCase(normalized);
    for (const std::string& line : folded_lines_) {
      if (folded.find(line) != std::string::npos) return normalized;  // the program's own class
    }
    // The components below the class: "shellex", handler group, handler name.
    std::vector<std::string_view> below;
    std::string_view rest = std::string_view(working).substr(normalized.size() + 1);
    for (size_t start = 0;;) {
      size_t end = rest.find('\\', start);
      below.push_back(rest.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    size_t keep = 0;
    if (EqualsNoCase(below[0], "shellex") && below.size() >= 2) keep = std::min<size_t>(below.size(), 3);
    if (EqualsNoCase(below[0], "shell") && below.size() >= 2) keep = 2;
    if (keep == 0) return {};
    std::string out = normalized;
    for (size_t i = 0; i < keep; ++i) {
      out += '\\';
      out += below[i];
    }
    return out;
  }

  static bool IsValueKey(const std::string& relative) {
    for (const std::string& value_key : ValueKeys()) {
      if (EqualsNoCase(relative, value_key)) return true;
    }
    return false;
  }

  // An exclude line is contained in the key, the key and value name, the
  // value name or the data.
  bool Excluded(const std::string& key, const std::string& name, const std::string& data) {
    if (excludes_.empty()) return false;
    std::string k = FoldCase(key);
    std::string n = FoldCase(name);
    std::string d = FoldCase(data);
    std::string kn = k + "\\" + n;
    for (const std::string& ex : excludes_) {
      if (kn.find(ex) != std::string::npos || k.find(ex) != std::string::npos ||
          n.find(ex) != std::string::npos || d.find(ex) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  void RecordItem(Hive& hive, const std::string& key, const std::string& name, const std::string& data,
                  bool as_value) {
    std::string relative = Relative(hive, key);
    // A value key (Run among them) is a root no program owns, but a value in
    // it that names the product is the product's: only the key is kept out.
    if (filter_.IsSearchProtectedKey(relative) ||
        (filter_.IsRootOrSharedKey(relative) && !(as_value && IsValueKey(relative)))) {
      return;
    }
    if (Excluded(key, name, data)) return;
    if (NamesAnotherProductsFile(hive, key, data, as_value)) return;
    if (switches_.report_found) progress_.Count(LiveCounter::kRegistryFound);

    // A value key is shared by every program: its matches are its values,
    // never the key, which the uninstall would remove with all the values of
    // other programs (RunOnceEx, the Environment).
    for (const std::string& value_key : ValueKeys()) {
      if (EqualsNoCase(relative, value_key)) {
        if (auto line = FormatRegistryValueLine(hive.name, value_key, name)) hive.values.Add(*line);
        return;
      }
    }
    if ((ContainsNoCase(key, "SOFTWARE\\ODBC\\ODBCINST.INI") || ContainsNoCase(key, "SOFTWARE\\ODBC\\ODBC.INI") ||
         ContainsNoCase(key, "SOFTWARE\\Wow6432Node\\ODBC\\ODBCINST.INI") ||
         ContainsNoCase(key, "SOFTWARE\\Wow6432Node\\ODBC\\ODBC.INI")) &&
        !ContainsNoCase(key, "ODBC Drivers")) {
      hive.odbc_keys.Add(key);
    }
    if (ContainsNoCase(key, "Installer\\UserData\\S-1-5-18\\Products") &&
        !(switches_.protect_os && IsMicrosoftProduct(hive, key))) {
      hive.product_keys.Add(key);
    }
    LookUpTypeLib(hive, relative);
    hive.keys.Add(as_value ? key + "\\" + name : key);
  }

  // A match whose data, or for a key any string value below it (and below
  // the class a ProgID names), points at a file in the folder of another
  // product's Uninstall entry belongs to that product: a class of another
  // product whose description reads like this one's name is not this
  // product's class.
  bool NamesAnotherProductsFile(const Hive& hive, const std::string& key, const std::string& data,
                                bool as_value) {
    if (!other_folders_read_) {
      other_folders_read_ = true;
      RefreshCriteria();
      other_folders_ = OtherProductFolders(host_, folded_lines_, excludes_);
    }
    if (other_folders_.empty()) return false;
    if (InOtherProductsFolder(data)) return true;
    if (as_value) return false;
    constexpr std::size_t kMaxKeys = 64;
    std::vector<std::string> pending{key};
    std::size_t seen = 0;
    bool class_hop = false;
    while (!pending.empty() && ++seen <= kMaxKeys && !Stopped()) {
      const std::string current = std::move(pending.back());
      pending.pop_back();
      RegKeyPtr handle;
      if (hive.root->OpenKey(ctx_, current, kReadAccess, &handle) != win::ERROR_SUCCESS) continue;
      std::string name;
      RegValue value;
      for (uint32_t i = 0; handle->EnumValue(ctx_, i, &name, &value) == win::ERROR_SUCCESS; ++i) {
        const std::optional<std::string> text = value.AsString();
        if (!text) continue;
        if (InOtherProductsFolder(*text)) return true;
        // A ProgID's class: "...\Classes\Name\CLSID" = "{...}".
        if (!class_hop && name.empty() && EndsWithNoCase(current, "\\CLSID") && !text->empty() &&
            (*text)[0] == '{') {
          const std::size_t classes = FindNoCase(current, "\\Classes\\");
          if (classes != std::string::npos) {
            class_hop = true;
            const std::string base = current.substr(0, classes + 9);
            pending.push_back(base + "CLSID\\" + *text);
            if (host_.HostIs64Bit) pending.push_back(base + "Wow6432Node\\CLSID\\" + *text);
          }
        }
      }
      for (const std::string& sub : SubkeyNames(*hive.root, current)) pending.push_back(current + "\\" + sub);
    }
    return false;
  }

  // The folded text names a path ("c:\...") in a folder of the product's own
  // Uninstall entry.
  bool InOwnFolder(std::string_view folded) {
    if (!own_folders_read_) {
      own_folders_read_ = true;
      RefreshCriteria();
      const std::string share = FoldCase("\\\\" + host_.MachineName + "\\");
      for (const std::string& own : OwnProductFolders(host_, folded_lines_, excludes_)) {
        // "\\host\c$\x" -> "c:\x"
        if (own.size() > share.size() + 2 && own.compare(0, share.size(), share) == 0 && own[share.size() + 1] == '$') {
          own_drive_folders_.push_back(own.substr(share.size(), 1) + ":" + own.substr(share.size() + 2));
        }
      }
    }
    if (own_drive_folders_.empty() || folded.find(":\\") == std::string_view::npos) return false;
    for (const std::string& own : own_drive_folders_) {
      for (size_t at = folded.find(own); at != std::string_view::npos; at = folded.find(own, at + 1)) {
        const size_t end = at + own.size();
        if (end == folded.size() || std::string_view("\\\",;").find(folded[end]) != std::string_view::npos) {
          return true;
        }
      }
    }
    return false;
  }

  // The text holds a drive path ("C:\...") below another product's folder.
  bool InOtherProductsFolder(std::string_view text) const {
    for (std::size_t at = text.find(":\\"); at != std::string_view::npos; at = text.find(":\\", at + 1)) {
      if (at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]))) continue;
      std::string_view path = text.substr(at + 1);
      path = path.substr(0, path.find_first_of("\"|,"));
      const std::string host_path = "\\\\" + host_.MachineName + "\\" + std::string(1, text[at - 1]) + "$" +
                                    std::string(TrimView(path));
      const std::string folded = FoldCase(host_path);
      for (const std::string& other : other_folders_) {
        if (FolderHolds(other, folded)) return true;
      }
    }
    return false;
  }

  bool IsMicrosoftProduct(const Hive& hive, const std::string& key) {
    std::string properties = key + "\\InstallProperties";
    std::string display_name = ReadString(hive, properties, "DisplayName");
    if (display_name.empty()) return false;
    return ContainsNoCase(display_name, "Microsoft") ||
           ContainsNoCase(ReadString(hive, properties, "Publisher"), "Microsoft");
  }

  // A key below a class root whose class key has a "TypeLib" subkey adds the
  // type library identifier to the criteria.
  void LookUpTypeLib(const Hive& hive, const std::string& relative) {
    for (size_t r = 0; r < kClassRoots.size(); ++r) {
      std::string_view root = kClassRoots[r];
      bool wow_root = r % 2 == 1;
      if (wow_root && !host_.HostIs64Bit) continue;
      if (!StartsWithNoCase(relative, root)) continue;
      size_t close = relative.find('}', root.size());
      if (close == std::string::npos) return;
      if (relative.find('\\', root.size()) < close) return;  // the brace is not in the class key's name
      std::string class_key = relative.substr(0, close + 1);
      std::string library = ReadString(hive, hive.prefix + class_key + "\\TypeLib", "");
      if (!library.empty()) criteria_.AppendUnlessContained(library);
      return;
    }
  }

  // A string value of a key given with the user hive name; "" when the key
  // or value is missing or not a string.
  std::string ReadString(const Hive& hive, const std::string& key, std::string_view value) {
    RegKeyPtr handle;
    if (hive.root->OpenKey(ctx_, key, kReadAccess, &handle) != win::ERROR_SUCCESS) return {};
    RegValue v;
    if (handle->QueryValue(ctx_, value, &v) != win::ERROR_SUCCESS) return {};
    return v.AsString().value_or(std::string());
  }

  // --- assembly --------------------------------------------------------------

  void Assemble(Hive& hive) {
    bool local_machine = hive.kind == SearchHive::kLocalMachine;
    hive.keys.RemoveDuplicates();
    hive.values.RemoveDuplicates();
    hive.odbc_keys.RemoveDuplicates();
    hive.product_keys.RemoveDuplicates();
    hive.vendor_matches.RemoveDuplicates();

    for (const std::string& vendor : hive.vendor_matches) {
      if (hive.keys.TextContains(vendor) || exclude_text_.TextContains(vendor)) continue;
      // A vendor key is a candidate key like any other: it obeys the exclude
      // lines and the root and protected key checks.
      if (Excluded(vendor, "", "") || filter_.IsSearchProtectedKey(vendor) ||
          filter_.IsRootOrSharedKey(vendor)) {
        continue;
      }
      // A vendor key that holds another product's keys is not the product's;
      // the walk below it found what is.
      if (!HoldsOnlyProductKeys(hive, vendor)) continue;
      hive.keys.Add(vendor);
    }

    lists_.registry.values.AddStrings(hive.values.Lines());

    if (switches_.odbc) {
      for (const std::string& key : hive.odbc_keys) {
        hive.keys.Add(key);
        AddFile(ToHostForm(host_.MachineName, DriverFile(ReadString(hive, key, "Driver"))));
      }
    }

    for (const std::string& product : hive.product_keys) AddInstallerProduct(hive, product);

    if (local_machine) {
      hive.keys.RemoveDuplicates();
      filter_.FilterRegistryKeys(hive.keys);
      RemoveLinesContainingAny(hive.keys, filter_.RegistrySystem());
      hive.keys.RemoveDuplicates();
      filter_.FilterServiceKeys(hive.keys);
      filter_.FilterEnumKeys(hive.keys);
    } else {
      std::vector<std::string> keys = hive.keys.Lines();
      for (std::string& key : keys) key = Relative(hive, key);
      hive.keys.Assign(std::move(keys));
      filter_.FilterRegistryKeys(hive.keys);
      RemoveLinesContainingAny(hive.keys, filter_.RegistrySystem());
    }
  }

  void AddInstallerProduct(Hive& hive, const std::string& product) {
    bool local_machine = hive.kind == SearchHive::kLocalMachine;
    const std::string properties = product + "\\InstallProperties";
    AddFile(ToHostForm(host_.MachineName, ReadString(hive, properties, "LocalPackage")));

    std::string source_code = BracedCode(ReadString(hive, properties, "InstallSource"));
    std::string uninstall_code = BracedCode(ReadString(hive, properties, "UninstallString"));
    if (!source_code.empty() && EqualsNoCase(source_code, uninstall_code)) {
      AddFolder("%win%\\Installer\\" + source_code);
    }

    std::string code = PackedCode(product);
    if (code.empty()) return;
    std::string cache = "\\\\" + host_.MachineName + "\\C$\\WINDOWS\\Installer\\$PatchCache$\\Managed\\" + code;
    uint32_t attributes = 0;
    if (host_.Platform.Files().GetAttributes(ctx_, cache, &attributes) == win::ERROR_SUCCESS &&
        attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
      if (std::optional<std::string> stored = StoredPathForm(host_, cache)) {
        AddFolder(*stored);
      } else if (switches_.file_system) {
        progress_.LeftOut(cache);
      }
    }

    std::vector<std::string> patches =
        SubkeyNames(*hive.root, hive.prefix + std::string(kInstallerProducts) + code + "\\Patches");
    bool any_package = false;
    for (const std::string& patch : patches) {
      std::string package =
          ReadString(hive, hive.prefix + std::string(kInstallerPatches) + patch, "LocalPackage");
      std::string host_path = ToHostForm(host_.MachineName, package);
      if (host_path.empty()) continue;
      any_package = true;
      AddFile(host_path);
    }
    if (!local_machine || !switches_.registry_system) return;
    if (any_package) {
      for (const std::string& patch : patches) {
        for (std::string_view key : kInstallerCodeKeys) hive.keys.Add(std::string(key) + patch);
      }
    }
    for (std::string_view key : kInstallerCodeKeys) hive.keys.Add(std::string(key) + code);
  }

  // The packed product code of a product key: its component after "\Products\".
  static std::string PackedCode(const std::string& product) {
    size_t pos = FindNoCase(product, "\\Products\\");
    if (pos == std::string::npos) return {};
    std::string rest = product.substr(pos + 10);
    return rest.substr(0, rest.find('\\'));
  }

  void AddFile(const std::string& host_path) {
    if (host_path.empty() || !switches_.file_system) return;
    if (std::optional<std::string> stored = StoredPathForm(host_, host_path)) {
      lists_.file.files.Add(std::move(*stored));
    } else {
      progress_.LeftOut(host_path);
    }
  }

  void AddFolder(const std::string& folder) {
    if (folder.empty() || !switches_.file_system) return;
    lists_.file.folders.Add(folder);
  }

  const SearchHost& host_;
  const TProtectionFilter& filter_;
  SearchProgress& progress_;
  SharedCriteria& criteria_;
  CriteriaView view_;
  const Switches switches_;
  const platform::CallContext ctx_;
  ProjectLists& lists_;

  std::vector<std::string> excludes_;  // folded, empty lines left out
  TStringList exclude_text_;           // as entered

  bool own_folders_read_ = false;
  std::vector<std::string> own_drive_folders_;  // folded, "c:\..."
  bool other_folders_read_ = false;
  std::vector<std::string> other_folders_;  // folded, host form

  uint64_t criteria_version_ = 0;
  bool criteria_read_ = false;
  std::vector<std::string> folded_lines_;
  std::vector<std::string> first_words_;  // of the lines of several words
  std::vector<std::string> last_words_;   // of the lines of several words

  // The key being walked, as read and folded (same byte length).
  std::string path_;
  std::string folded_path_;
  std::string test_text_;
  std::string fold_buffer_;
  std::string joined_;
};

}  // namespace

void CriticalSearchRegistry(const SearchHost& host, SearchProgress& progress,
                            SharedCriteria& registry_criteria,
                            const std::vector<std::string>& exclude_criteria, ProjectLists& lists) {
  RegistrySearch search(host, progress, registry_criteria, exclude_criteria, lists);
  search.Run();
}

}  // namespace quorvane
