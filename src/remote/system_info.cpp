/*
 * Reads facts about a host from its registry and administrative share: the Windows version,
 * bitness, installed products, software and service key names, classes, device drivers and single
 * values. Most readers go through OpenHostKey, which connects the host's hive with
 * ConnectHostRegistry, puts a user's SID in front of the path for roots other than the
 * local-machine one, and always opens in the 64-bit view. QueryString and SubkeyNames then read
 * values and enumerate subkeys, turning failures into empty strings or shorter lists.
 * Result-returning forms report the failing code with the host and step, while the bool and plain
 * forms fold failures into false, kNone or no output.
 */
#include "remote/system_info.h"

#include <charconv>
#include <set>

#include "remote/connection.h"
#include "remote/user_hive.h"
#include "support/log.h"
#include "support/text.h"

namespace quorvane::remote {

using platform::RegValue;

// For the local-machine root, or with no SID, the path is used as written; otherwise the SID
// becomes the first component: SID "<sid>" and "SOFTWARE" give "<sid>\SOFTWARE", and an empty key
// path gives the SID alone.
std::string HostKeyPath(RegRoot root, std::string_view user_sid, std::string_view key_path) {
  if (root == RegRoot::kLocalMachine || user_sid.empty()) return std::string(key_path);
  std::string path(user_sid);
  if (!key_path.empty()) {
    path += '\\';
    path += key_path;
  }
  return path;
}

win::Error OpenHostKey(IPlatform& p, Ctx ctx, std::string_view host, RegRoot root,
                       std::string_view user_sid, std::string_view key_path, uint32_t access,
                       RegKeyPtr* out) {
  RegKeyPtr base;
  win::Error e = ConnectHostRegistry(p, ctx, host, root, &base);
  if (e != win::ERROR_SUCCESS) return e;
  // KEY_WOW64_64KEY is added to every access mask, so even a 32-bit build sees the 64-bit view,
  // and 32-bit keys must be named through Wow6432Node in the path.
  return base->OpenKey(ctx, HostKeyPath(root, user_sid, key_path), access | win::KEY_WOW64_64KEY,
                       out);
}

std::string QueryString(platform::RegistryKey& key, Ctx ctx, std::string_view name) {
  RegValue v;
  // A missing value, a failed query and a value AsString cannot give as text all come back as "".
  if (key.QueryValue(ctx, name, &v) != win::ERROR_SUCCESS) return {};
  return v.AsString().value_or("");
}

std::vector<std::string> SubkeyNames(platform::RegistryKey& key, Ctx ctx) {
  std::vector<std::string> names;
  std::string name;
  // Indices are asked for from 0 upward until EnumKey fails, so any failure, not only the end of
  // the list, cuts the list short at that point.
  for (uint32_t i = 0;; ++i) {
    if (key.EnumKey(ctx, i, &name, nullptr) != win::ERROR_SUCCESS) break;
    names.push_back(name);
  }
  return names;
}

// --- OS facts ---------------------------------------------------------------

const char* OsCodeText(OsVersion v) {
  // kNt3, kNone and any other value have no text and give "", here and in OsNameText.
  switch (v) {
    case OsVersion::kNt4: return "NT4";
    case OsVersion::kW2K: return "W2K";
    case OsVersion::kXP: return "XP";
    case OsVersion::kW3K: return "W3K";
    case OsVersion::kVista: return "VISTA";
    case OsVersion::kWin7: return "WIN7";
    case OsVersion::kWin8: return "WIN8";
    default: return "";
  }
}

const char* OsNameText(OsVersion v) {
  switch (v) {
    case OsVersion::kNt4: return "Windows NT4";
    case OsVersion::kW2K: return "Windows 2000";
    case OsVersion::kXP: return "Windows XP";
    case OsVersion::kW3K: return "Windows 2003";
    case OsVersion::kVista: return "Windows Vista";
    case OsVersion::kWin7: return "Windows 7";
    case OsVersion::kWin8: return "Windows 8";
    default: return "";
  }
}

namespace {

int NumberOrZero(std::string_view text) {
  // Blanks around the number are dropped, then the whole rest must parse as an int: " 6 " gives 6,
  // while "6a", "" and a number out of int range give 0.
  text = TrimView(text);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

bool ContainsAnyLine(std::string_view text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Empty lines never count as a match.
    if (!line.empty() && ContainsNoCase(text, line)) return true;
  }
  return false;
}

std::string CleanPathValue(std::string text) {
  // Every double quote is removed, then at most one trailing backslash: the quoted value "C:\App\"
  // becomes C:\App, while a path ending in two backslashes keeps one.
  std::erase(text, '"');
  if (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace

OsVersion OsVersionFromText(std::string_view current_version) {
  // The major part is the text before the first dot and the minor the text after it: "6.1" gives 6
  // and 1, and "5" with no dot gives 5 and minor 0.
  size_t dot = current_version.find('.');
  int major = NumberOrZero(current_version.substr(0, dot));
  int minor = dot == std::string_view::npos ? 0 : NumberOrZero(current_version.substr(dot + 1));
  // Majors 3 and 4 ignore the minor; 6.2 and 6.3 both map to kWin8; any other pair, such as
  // "10.0", gives kNone.
  switch (major) {
    case 3: return OsVersion::kNt3;
    case 4: return OsVersion::kNt4;
    case 5:
      if (minor == 0) return OsVersion::kW2K;
      if (minor == 1) return OsVersion::kXP;
      if (minor == 2) return OsVersion::kW3K;
      return OsVersion::kNone;
    case 6:
      if (minor == 0) return OsVersion::kVista;
      if (minor == 1) return OsVersion::kWin7;
      if (minor == 2 || minor == 3) return OsVersion::kWin8;
      return OsVersion::kNone;
    default: return OsVersion::kNone;
  }
}

Result<OsVersion> QueryOsVersion(IPlatform& p, Ctx ctx, std::string_view host) {
  RegKeyPtr key;
  const win::Error opened = OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {},
                                        kWindowsNtCurrentVersionKey, win::KEY_READ, &key);
  if (opened != win::ERROR_SUCCESS)
    return Error{opened, SystemErrorText(opened), std::string(host), "read the Windows version"};
  const std::string text = QueryString(*key, ctx, "CurrentVersion");
  const OsVersion v = OsVersionFromText(text);
  // kNt3 parses but is treated like an unknown version, so only NT4 through Windows 8 succeed; an
  // empty value gets its own message.
  if (v == OsVersion::kNone || v == OsVersion::kNt3)
    return Error{win::ERROR_INVALID_DATA,
                 text.empty() ? std::string("The host's registry names no Windows version")
                              : "Windows version \"" + text + "\" is not one this program knows",
                 std::string(host), "read the Windows version"};
  return v;
}

OsVersion ReadOsVersion(IPlatform& p, Ctx ctx, std::string_view host) {
  RegKeyPtr key;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kWindowsNtCurrentVersionKey,
                  win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    // Unlike QueryOsVersion, a failed open and an unknown text both give kNone here, and kNt3
    // passes through.
    return OsVersion::kNone;
  }
  return OsVersionFromText(QueryString(*key, ctx, "CurrentVersion"));
}

bool IsWindowsNT4(IPlatform& p, Ctx ctx, std::string_view host) {
  // Each of these checks connects and reads the version again, so asking several repeats the whole
  // read per question.
  return ReadOsVersion(p, ctx, host) == OsVersion::kNt4;
}
bool IsWindows2000(IPlatform& p, Ctx ctx, std::string_view host) {
  return ReadOsVersion(p, ctx, host) == OsVersion::kW2K;
}
bool IsWindowsXP(IPlatform& p, Ctx ctx, std::string_view host) {
  return ReadOsVersion(p, ctx, host) == OsVersion::kXP;
}
bool IsWindows2003(IPlatform& p, Ctx ctx, std::string_view host) {
  return ReadOsVersion(p, ctx, host) == OsVersion::kW3K;
}
bool IsWindowsVista(IPlatform& p, Ctx ctx, std::string_view host) {
  return ReadOsVersion(p, ctx, host) == OsVersion::kVista;
}
bool IsWindows7(IPlatform& p, Ctx ctx, std::string_view host) {
  return ReadOsVersion(p, ctx, host) == OsVersion::kWin7;
}
bool IsWindows8(IPlatform& p, Ctx ctx, std::string_view host) {
  return ReadOsVersion(p, ctx, host) == OsVersion::kWin8;
}

bool QueryOsInformation(IPlatform& p, Ctx ctx, std::string_view host, bool with_user,
                        OsInformation* out) {
  *out = OsInformation{};
  RegKeyPtr key;
  // `out` was reset first, so on a failed open every field keeps its default.
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kWindowsNtCurrentVersionKey,
                  win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    return false;
  }
  out->ProductName = QueryString(*key, ctx, "ProductName");
  out->CurrentVersion = QueryString(*key, ctx, "CurrentVersion");
  out->CurrentBuildNumber = QueryString(*key, ctx, "CurrentBuildNumber");
  out->CSDVersion = QueryString(*key, ctx, "CSDVersion");
  // The version key is released before the bitness check opens a key of its own.
  key.reset();
  // A host whose bitness cannot be read is reported as "x86", since HostIs64BitByRegistry gives
  // false on any failure.
  out->OsBits = HostIs64BitByRegistry(p, ctx, host) ? "x64" : "x86";
  // Without with_user the profile field holds the text "Skipped" instead of a name.
  out->UserProfile = with_user ? QueryRemoteUserProfileName(p, ctx, host) : "Skipped";
  return true;
}

bool HostIs64BitByRegistry(IPlatform& p, Ctx ctx, std::string_view host) {
  RegKeyPtr key;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kWindowsCurrentVersionKey,
                  win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    return false;
  }
  RegValue v;
  // Only whether the "ProgramFilesDir (x86)" value exists counts, not its data; a failed open or
  // query also gives false.
  return key->QueryValue(ctx, "ProgramFilesDir (x86)", &v) == win::ERROR_SUCCESS;
}

bool HostIs64BitByShare(IPlatform& p, Ctx ctx, std::string_view host) {
  uint32_t attributes = 0;
  // Host "PC01" gives "\\PC01\C$\Program Files (x86)"; an entry of that name that is a file rather
  // than a folder gives false.
  std::string path = "\\\\" + std::string(host) + "\\C$\\Program Files (x86)";
  return p.Files().GetAttributes(ctx, path, &attributes) == win::ERROR_SUCCESS &&
         (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<bool> QueryHostIs64BitByRegistry(IPlatform& p, Ctx ctx, std::string_view host) {
  const char* step = "read the host's bitness from its registry";
  RegKeyPtr key;
  const win::Error opened = OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {},
                                        kWindowsCurrentVersionKey, win::KEY_READ, &key);
  // A missing key here, or a missing value below, is read as a 32-bit host rather than as an
  // error; any other failure is returned with the step text.
  if (opened == win::ERROR_FILE_NOT_FOUND) return false;
  if (opened != win::ERROR_SUCCESS)
    return Error{opened, SystemErrorText(opened), std::string(host), step};
  RegValue v;
  const win::Error read = key->QueryValue(ctx, "ProgramFilesDir (x86)", &v);
  if (read == win::ERROR_SUCCESS) return true;
  if (read == win::ERROR_FILE_NOT_FOUND) return false;
  return Error{read, SystemErrorText(read), std::string(host), step};
}

Result<bool> QueryHostIs64BitByShare(IPlatform& p, Ctx ctx, std::string_view host) {
  uint32_t attributes = 0;
  const std::string path = "\\\\" + std::string(host) + "\\C$\\Program Files (x86)";
  const win::Error got = p.Files().GetAttributes(ctx, path, &attributes);
  if (got == win::ERROR_SUCCESS) return (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Both not-found codes mean there is no such folder, hence a 32-bit host; any other code, such
  // as access denied, becomes an error.
  if (got == win::ERROR_FILE_NOT_FOUND || got == win::ERROR_PATH_NOT_FOUND) return false;
  return Error{got, SystemErrorText(got), std::string(host),
               "read the host's bitness from its share"};
}

bool LocalIs64Bit(IPlatform& p) {
  // Describes the computer this program runs on, not any host.
  return p.Local().Is64Bit();
}

bool HostHasWow6432Node(IPlatform& p, Ctx ctx, std::string_view host) {
  RegKeyPtr key;
  // Because OpenHostKey opens in the 64-bit view, "Software\Wow6432Node" is looked up as a literal
  // subkey; only whether it opens matters.
  return OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, "Software\\Wow6432Node",
                     win::KEY_READ, &key) == win::ERROR_SUCCESS;
}

bool RegistryReachable(IPlatform& p, Ctx ctx, std::string_view host) {
  RegKeyPtr base, key;
  // This bypasses OpenHostKey, so no KEY_WOW64_64KEY is added, and it asks for KEY_ALL_ACCESS: a
  // registry that can be read but not written counts as unreachable.
  if (ConnectHostRegistry(p, ctx, host, RegRoot::kLocalMachine, &base) != win::ERROR_SUCCESS) {
    return false;
  }
  return base->OpenKey(ctx, "SOFTWARE\\Microsoft", win::KEY_ALL_ACCESS, &key) ==
         win::ERROR_SUCCESS;
}

// --- Installed products -----------------------------------------------------

namespace {

void ReadUninstallView(platform::RegistryKey& root, Ctx ctx, std::string_view uninstall_key,
                       bool skip_microsoft, const std::vector<std::string>& skip_names,
                       UninstallEntries* out) {
  RegKeyPtr list;
  // A list that cannot be opened leaves `out` untouched, so a missing view adds nothing instead of
  // failing the caller.
  if (root.OpenKey(ctx, uninstall_key, win::KEY_READ | win::KEY_WOW64_64KEY, &list) !=
      win::ERROR_SUCCESS) {
    return;
  }
  for (const std::string& sub : SubkeyNames(*list, ctx)) {
    RegKeyPtr entry;
    if (list->OpenKey(ctx, sub, win::KEY_READ | win::KEY_WOW64_64KEY, &entry) !=
        win::ERROR_SUCCESS) {
      continue;
    }
    std::string name = QueryString(*entry, ctx, "DisplayName");
    std::string version = QueryString(*entry, ctx, "DisplayVersion");
    std::string publisher = QueryString(*entry, ctx, "Publisher");
    std::string location = CleanPathValue(QueryString(*entry, ctx, "InstallLocation"));
    std::string uninstall = CleanPathValue(QueryString(*entry, ctx, "UninstallString"));
    // Entries without a DisplayName are dropped, as are those matching a skip line or, with
    // skip_microsoft, whose publisher mentions Microsoft.
    if (name.empty() || ContainsAnyLine(name, skip_names)) continue;
    if (skip_microsoft && ContainsNoCase(publisher, "Microsoft")) continue;
    // The six vectors grow together, so index i in each describes the same entry; KeyPaths are
    // relative to the local-machine root, the uninstall key plus "\" plus the subkey name.
    out->DisplayNames.push_back(std::move(name));
    out->DisplayVersions.push_back(std::move(version));
    out->Publishers.push_back(std::move(publisher));
    out->InstallLocations.push_back(std::move(location));
    out->UninstallStrings.push_back(std::move(uninstall));
    out->KeyPaths.push_back(std::string(uninstall_key) + "\\" + sub);
  }
}

}  // namespace

bool ReadUninstallEntries(IPlatform& p, Ctx ctx, std::string_view host, bool include_32bit_view,
                          bool skip_microsoft, const std::vector<std::string>& skip_names,
                          UninstallEntries* out) {
  RegKeyPtr root;
  if (ConnectHostRegistry(p, ctx, host, RegRoot::kLocalMachine, &root) != win::ERROR_SUCCESS) {
    // False only when the host's registry cannot be connected; missing uninstall keys in either
    // view still give true with nothing added.
    return false;
  }
  ReadUninstallView(*root, ctx, kUninstallKey, skip_microsoft, skip_names, out);
  if (include_32bit_view) {
    // The second view is appended after the first with no merging, so a product listed in both
    // views appears twice.
    ReadUninstallView(*root, ctx, kUninstallKey32, skip_microsoft, skip_names, out);
  }
  return true;
}

void ReadInstallerProducts(IPlatform& p, Ctx ctx, std::string_view host, bool skip_microsoft,
                           const std::vector<std::string>& skip_names, InstallerProducts* out) {
  RegKeyPtr list;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kInstallerProductsKey, win::KEY_READ,
                  &list) != win::ERROR_SUCCESS) {
    return;
  }
  for (const std::string& sub : SubkeyNames(*list, ctx)) {
    RegKeyPtr props;
    // Each product's details sit in its "InstallProperties" subkey; products without one are
    // skipped.
    if (list->OpenKey(ctx, sub + "\\InstallProperties", win::KEY_READ | win::KEY_WOW64_64KEY,
                      &props) != win::ERROR_SUCCESS) {
      continue;
    }
    std::string name = QueryString(*props, ctx, "DisplayName");
    std::string version = QueryString(*props, ctx, "DisplayVersion");
    std::string publisher = QueryString(*props, ctx, "Publisher");
    if (name.empty() || ContainsAnyLine(name, skip_names)) continue;
    if (skip_microsoft && ContainsNoCase(publisher, "Microsoft")) continue;
    out->DisplayNames.push_back(std::move(name));
    out->DisplayVersions.push_back(std::move(version));
    out->Publishers.push_back(std::move(publisher));
    // Four parallel vectors here; installer products carry no location or uninstall string.
    out->KeyPaths.push_back(std::string(kInstallerProductsKey) + "\\" + sub);
  }
}

// --- Registry listings and values -------------------------------------------

void ListSubkeyNames(IPlatform& p, Ctx ctx, std::string_view host, std::string_view user_sid,
                     RegRoot root, bool with_full_path, std::vector<std::string>* names,
                     std::string_view key_path) {
  RegKeyPtr key;
  // A key that cannot be opened adds nothing; `names` is only ever appended to, never cleared.
  if (OpenHostKey(p, ctx, host, root, user_sid, key_path, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    return;
  }
  for (std::string& name : SubkeyNames(*key, ctx)) {
    // With with_full_path, key "SOFTWARE" and subkey "Acme" give "SOFTWARE\Acme"; otherwise the
    // bare name is moved in.
    names->push_back(with_full_path ? std::string(key_path) + "\\" + name : std::move(name));
  }
}

void ListSoftwareKeys(IPlatform& p, Ctx ctx, std::string_view host, std::string_view user_sid,
                      bool host_is_64bit, std::vector<std::string>* names,
                      const SoftwareKeySwitches& switches) {
  std::vector<std::string> found;
  if (switches.user_hive && !user_sid.empty()) {
    // The user's hive is read only when asked for and a SID is given.
    ListSubkeyNames(p, ctx, host, user_sid, RegRoot::kUsers, false, &found, "SOFTWARE");
  }
  if (switches.local_machine) {
    ListSubkeyNames(p, ctx, host, {}, RegRoot::kLocalMachine, false, &found, "SOFTWARE");
  }
  // Wow6432Node names are added whenever the host is 64-bit, whatever the switches say.
  if (host_is_64bit) {
    ListSubkeyNames(p, ctx, host, {}, RegRoot::kLocalMachine, false, &found,
                    "SOFTWARE\\Wow6432Node");
  }
  // Filtering works on `found` alone, so names already in `names` are neither deduplicated nor
  // dropped.
  if (switches.remove_duplicates) RemoveDuplicateLines(found);
  if (switches.drop_microsoft) {
    std::erase_if(found, [](const std::string& n) { return ContainsNoCase(n, "Microsoft"); });
  }
  if (!switches.skip.empty()) {
    std::erase_if(found, [&](const std::string& n) {
      for (const std::string& s : switches.skip) {
        // A skip entry must match a whole name, compared without case after trimming both sides.
        if (EqualsNoCase(Trim(s), Trim(n))) return true;
      }
      return false;
    });
  }
  names->insert(names->end(), found.begin(), found.end());
}

void ListServices(IPlatform& p, Ctx ctx, std::string_view host, std::string_view control_set,
                  bool skip_by_list, std::vector<std::string>* names,
                  const TStringList& skip_list) {
  std::vector<std::string> found;
  // Each subkey of "SYSTEM\<control_set>\Services" is taken as a service name.
  ListSubkeyNames(p, ctx, host, {}, RegRoot::kLocalMachine, false, &found,
                  "SYSTEM\\" + std::string(control_set) + "\\Services");
  for (std::string& name : found) {
    if (skip_by_list && skip_list.TextContains(name)) continue;
    names->push_back(std::move(name));
  }
}

void ListClasses(IPlatform& p, Ctx ctx, std::string_view host, std::vector<std::string>* names,
                 std::vector<std::string>* descriptions) {
  RegKeyPtr classes;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, "SOFTWARE\\Classes", win::KEY_READ,
                  &classes) != win::ERROR_SUCCESS) {
    return;
  }
  std::set<std::string> seen;
  for (const std::string& name : SubkeyNames(*classes, ctx)) {
    RegKeyPtr key;
    if (classes->OpenKey(ctx, name, win::KEY_READ | win::KEY_WOW64_64KEY, &key) !=
        win::ERROR_SUCCESS) {
      continue;
    }
    // The description is the key's default, unnamed value; classes without one are left out.
    std::string description = QueryString(*key, ctx, "");
    if (description.empty()) continue;
    // Pairs are deduplicated on the case-folded "name - description" text, and names and
    // descriptions grow together so they stay parallel.
    if (!seen.insert(FoldCase(name + " - " + description)).second) continue;
    names->push_back(name);
    descriptions->push_back(std::move(description));
  }
}

void ListDeviceDrivers(IPlatform& p, Ctx ctx, std::string_view host,
                       const std::vector<std::string>& skip_names, DeviceDrivers* out) {
  static constexpr char kClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class";
  RegKeyPtr classes;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kClassKey, win::KEY_READ,
                  &classes) != win::ERROR_SUCCESS) {
    return;
  }
  std::set<std::string> seen;
  // Two levels are walked: each class under kClassKey, then each subkey within that class, read as
  // one driver.
  for (const std::string& cls : SubkeyNames(*classes, ctx)) {
    RegKeyPtr class_key;
    if (classes->OpenKey(ctx, cls, win::KEY_READ | win::KEY_WOW64_64KEY, &class_key) !=
        win::ERROR_SUCCESS) {
      continue;
    }
    for (const std::string& sub : SubkeyNames(*class_key, ctx)) {
      RegKeyPtr driver;
      if (class_key->OpenKey(ctx, sub, win::KEY_READ | win::KEY_WOW64_64KEY, &driver) !=
          win::ERROR_SUCCESS) {
        continue;
      }
      std::string provider = QueryString(*driver, ctx, "ProviderName");
      // Drivers without a ProviderName are left out, as are those whose provider matches a skip
      // line.
      if (provider.empty() || ContainsAnyLine(provider, skip_names)) continue;
      std::string desc = QueryString(*driver, ctx, "DriverDesc");
      std::string version = QueryString(*driver, ctx, "DriverVersion");
      // Duplicates are judged on provider, description and version together, case-folded and
      // joined by newlines so "ab"+"c" and "a"+"bc" stay apart; date and INF path are read only
      // for entries kept.
      if (!seen.insert(FoldCase(provider + '\n' + desc + '\n' + version)).second) continue;
      out->ProviderNames.push_back(std::move(provider));
      out->DriverDescs.push_back(std::move(desc));
      out->DriverVersions.push_back(std::move(version));
      out->DriverDates.push_back(QueryString(*driver, ctx, "DriverDate"));
      out->InfPaths.push_back(QueryString(*driver, ctx, "InfPath"));
      out->KeyPaths.push_back(std::string(kClassKey) + "\\" + cls + "\\" + sub);
    }
  }
}

std::string ReadRegistryString(IPlatform& p, Ctx ctx, std::string_view host,
                               std::string_view key_path, std::string_view value_name,
                               RegRoot root, std::string_view user_sid) {
  RegKeyPtr key;
  if (OpenHostKey(p, ctx, host, root, user_sid, key_path, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    // A key that cannot be opened and a missing value look alike: both give "".
    return {};
  }
  return QueryString(*key, ctx, value_name);
}

bool ReadMultiString(platform::RegistryKey& root, Ctx ctx, std::string_view key_path,
                     std::string_view value_name, std::vector<std::string>* lines) {
  RegKeyPtr key;
  // The key is opened below the caller's already connected root rather than through OpenHostKey,
  // with the same 64-bit view flag.
  if (root.OpenKey(ctx, key_path, win::KEY_READ | win::KEY_WOW64_64KEY, &key) !=
      win::ERROR_SUCCESS) {
    return false;
  }
  RegValue v;
  // Any type other than REG_MULTI_SZ is refused, so a REG_SZ holding a single line gives false.
  if (key->QueryValue(ctx, value_name, &v) != win::ERROR_SUCCESS ||
      v.type != win::REG_MULTI_SZ) {
    return false;
  }
  *lines = v.AsMultiString().value_or(std::vector<std::string>{});
  // On success `lines` was replaced, not appended to; data AsMultiString cannot decode still gives
  // true with an empty list.
  return true;
}

}  // namespace quorvane::remote
