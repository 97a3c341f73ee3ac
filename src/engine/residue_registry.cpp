/*
 * Finds and removes a product's registry-side leftovers that its project lists do not name:
 * shared-file counts, fonts, COM classes, ProgIDs and file types, drivers, legacy device and
 * event-log keys, and cached installer sources. GatherProductTraces reads the project lists and
 * the host's registry once and returns a ProductTraces record. RemoveRegistryResidue passes that
 * record through the removal steps in a fixed order. RemoveServiceResidue appends the drivers it
 * removes to traces.services, and ReleaseSharedFiles takes lines out of the lists. Every removal
 * first goes through the host's refusal check and then the protection filter, and every loop stops
 * as soon as a stop is requested.
 */
#include "engine/residue_registry.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "protection/canonical_form.h"
#include "remote/removal.h"
#include "storage/registry_value_line.h"
#include "support/pe/pe_image.h"
#include "support/text.h"

namespace quorvane {

namespace {

using platform::RegRoot;

// The Windows Installer's data for per-machine installs, kept under the LocalSystem SID.
// GatherProductTraces reads its Products and Components subkeys.
constexpr std::string_view kMsiUserData =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\";
// Holds one DWORD value per shared file, named by the file's drive path, that counts the
// installations using it. ReleaseSharedFiles lowers and reads these counts.
constexpr std::string_view kSharedDlls = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
// Each value maps a font's display name to a file name in the Fonts folder or to a full path.
// RemoveFontResidue matches the data, never the name.
constexpr std::string_view kFontsKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
// A version resource is looked for in at most this much of a file.
constexpr uint64_t kMaxImageBytes = 16ull * 1024 * 1024;

// Every loop below checks this between registry or file calls, so a stop ends a walk part-way
// rather than after it.
bool Stopped(const UninstallHost& host) { return host.Stop.stop_requested(); }

// Case-insensitive and skips empty items, so callers can pass a failed lookup's "" without
// checking it. Adding "ABC" when "abc" is present changes nothing.
void AddUnique(std::vector<std::string>& list, std::string item) {
  if (item.empty()) return;
  for (const std::string& seen : list) {
    if (EqualsNoCase(seen, item)) return;
  }
  list.push_back(std::move(item));
}

// Case-insensitive membership test, matching how AddUnique treats duplicates.
bool Holds(const std::vector<std::string>& list, std::string_view item) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return EqualsNoCase(s, item); });
}

// Accepts exactly 32 hex digits, the form the installer's Products and Components keys use for a
// product code. Braces, dashes or any other length fail.
bool IsPackedCode(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Accepts 38 characters with dashes at 9, 14, 19 and 24. So
// "{01234567-89AB-CDEF-0123-456789ABCDEF}" passes: 8, 4, 4, 4 and 12 hex digits between the
// braces.
bool IsBracedGuid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A name that can stand for one key right below a classes root: no
// separator, not a root of its own kind (CLSID, a file type, "*").
bool IsProgIdName(std::string_view name) {
  // 255 is the registry's key name limit. A leading '.' would be a file type and a leading '{' a
  // class identifier, and neither is a ProgID.
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.front() == '{') return false;
  // A separator would make the name reach a deeper key, and a wildcard cannot be a real ProgID.
  if (name.find_first_of("\\/*?") != std::string_view::npos) return false;
  for (std::string_view root : {"CLSID", "Interface", "TypeLib", "AppID", "Installer", "Wow6432Node", "Folder",
                                "Directory", "Drive", "AllFilesystemObjects"}) {
    if (EqualsNoCase(name, root)) return false;
  }
  // As a last test, the name must also pass the protection layer's canonical-form test for key
  // names.
  return protection::NonCanonicalReason(name, protection::NameKind::kKey).empty();
}

// A path without parts that would climb or re-enter folders.
bool IsPlainPath(std::string_view path) {
  // Rejects "\..", "\.\", any forward slash and a trailing "\.". A name that begins with two dots
  // also fails, because "\.." is matched anywhere in the path.
  return path.find("\\..") == std::string_view::npos && path.find("\\.\\") == std::string_view::npos &&
         path.find('/') == std::string_view::npos && !EndsWithNoCase(path, "\\.");
}

// Always returns at least one part. "a;;b" gives "a", "" and "b", and "" gives a single empty
// part, so callers must skip blank parts themselves.
std::vector<std::string> SplitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// Compares case-insensitively and needs a backslash right after the folder's text. "C:\Foo\x" lies
// below "C:\Foo" but "C:\Foobar" does not. An empty folder, or a path that is not plain, never
// matches.
bool AtOrBelow(std::string_view path, std::string_view folder) {
  if (folder.empty() || !IsPlainPath(path)) return false;
  if (EqualsNoCase(path, folder)) return true;
  return path.size() > folder.size() && StartsWithNoCase(path, folder) && path[folder.size()] == '\\';
}

// "C:\x" -> "\\HOST\C$\x"; "" for anything else.
std::string ShareForm(const UninstallHost& host, std::string_view local) {
  // Only a drive letter, a colon and a backslash qualify. Relative, UNC and bare "C:" paths give
  // "". The substring keeps the leading backslash, so the rest of the path follows "C$" unchanged.
  if (local.size() < 3 || local[1] != ':' || local[2] != '\\' || !std::isalpha(static_cast<unsigned char>(local[0]))) {
    return {};
  }
  return "\\\\" + host.MachineName + "\\" + std::string(1, local[0]) + "$" + std::string(local.substr(2));
}

// A message file or program path as written in the registry, in host form:
// a drive path, or one that begins with the Windows folder's variable.
std::string ShareFormOfWritten(const UninstallHost& host, std::string written) {
  // Keeps only the first quoted part, dropping any arguments after the closing quote, and an
  // unclosed quote gives "". Quotes are removed before the Windows variable is replaced, so
  // "\"%SystemRoot%\System32\x.dll\"" becomes the host's Windows folder plus "\System32\x.dll".
  written = std::string(TrimView(written));
  if (written.size() >= 2 && written.front() == '"') {
    const size_t end = written.find('"', 1);
    if (end == std::string::npos) return {};
    written = written.substr(1, end - 1);
  }
  const std::string& windows = host.FolderVariables.Target.Folder(remote::FolderField::kWin);
  for (std::string_view var : {"%SystemRoot%", "%windir%"}) {
    if (StartsWithNoCase(written, var) && !windows.empty()) return windows + written.substr(var.size());
  }
  if (StartsWithNoCase(written, "\\??\\")) written = written.substr(4);
  return ShareForm(host, written);
}

// Reads registry keys of the host: HKLM in its native view, the user's keys
// below HKEY_USERS\<SID>.
class HostRegistry {
 public:
  // Connects once to the host's HKLM, and to HKEY_USERS only when a user SID is known. A failed
  // connection leaves its handle empty, so every later read through it gives nothing instead of an
  // error. On 64-bit hosts HKLM reads are forced into the 64-bit view.
  explicit HostRegistry(const UninstallHost& host) : host_(host), ctx_(host.Stop) {
    view_ = host.HostIs64Bit ? win::KEY_WOW64_64KEY : 0;
    if (host.Platform.Registry().ConnectRegistry(ctx_, host.MachineName, RegRoot::kLocalMachine, &hklm_) !=
        win::ERROR_SUCCESS) {
      hklm_.reset();
    }
    if (!host.UserSid.empty() &&
        host.Platform.Registry().ConnectRegistry(ctx_, host.MachineName, RegRoot::kUsers, &hku_) !=
            win::ERROR_SUCCESS) {
      hku_.reset();
    }
  }

  // HKLM keys are opened in the chosen view. Any other root is read as HKEY_USERS\<SID>\key
  // without a view flag. Returns null on any failure.
  platform::RegKeyPtr Open(RegRoot root, const std::string& key) {
    platform::RegKeyPtr out;
    if (root == RegRoot::kLocalMachine) {
      if (!hklm_ || hklm_->OpenKey(ctx_, key, win::KEY_READ | view_, &out) != win::ERROR_SUCCESS) out.reset();
    } else if (hku_) {
      if (hku_->OpenKey(ctx_, host_.UserSid + "\\" + key, win::KEY_READ, &out) != win::ERROR_SUCCESS) out.reset();
    }
    return out;
  }

  // A key that exists but cannot be opened for reading counts as absent.
  bool Exists(RegRoot root, const std::string& key) { return Open(root, key) != nullptr; }

  // Opens the key anew for each call. Callers that read many values of one key should use Values
  // instead.
  std::optional<platform::RegValue> Value(RegRoot root, const std::string& key, std::string_view name) {
    platform::RegKeyPtr handle = Open(root, key);
    platform::RegValue v;
    if (!handle || handle->QueryValue(ctx_, name, &v) != win::ERROR_SUCCESS) return std::nullopt;
    return v;
  }

  // nullopt both when the value is missing and when AsString gives none.
  std::optional<std::string> String(RegRoot root, const std::string& key, std::string_view name) {
    std::optional<platform::RegValue> v = Value(root, key, name);
    if (!v) return std::nullopt;
    return v->AsString();
  }

  // Enumerates until the first call that does not succeed, or until a stop is requested. A stop
  // therefore gives a shortened list that looks complete.
  std::vector<std::string> Subkeys(RegRoot root, const std::string& key) {
    std::vector<std::string> names;
    platform::RegKeyPtr handle = Open(root, key);
    if (!handle) return names;
    std::string name;
    for (uint32_t i = 0; !Stopped(host_) && handle->EnumKey(ctx_, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
      names.push_back(name);
    }
    return names;
  }

  // Stops the same way as Subkeys. The value's data is copied into each pair.
  std::vector<std::pair<std::string, platform::RegValue>> Values(RegRoot root, const std::string& key) {
    std::vector<std::pair<std::string, platform::RegValue>> values;
    platform::RegKeyPtr handle = Open(root, key);
    if (!handle) return values;
    std::string name;
    platform::RegValue value;
    for (uint32_t i = 0; !Stopped(host_) && handle->EnumValue(ctx_, i, &name, &value) == win::ERROR_SUCCESS; ++i) {
      values.emplace_back(name, value);
    }
    return values;
  }

 private:
  // Held by reference, so a HostRegistry must not outlive the host it was made from.
  const UninstallHost& host_;
  // Built from the host's stop token and shared by every call made through this object.
  platform::CallContext ctx_;
  uint32_t view_ = 0;
  platform::RegKeyPtr hklm_;
  platform::RegKeyPtr hku_;
};

// The item kind used when a refused or protected key is reported.
const char* KeyKind(RegRoot root) { return root == RegRoot::kLocalMachine ? kKindHklmKey : kKindHkcuKey; }

// Gates only the reporting of items the protection filter keeps. Refusals from the host's own
// checks are always reported.
bool ReportProtected(const UninstallHost& host) {
  return host.Settings.Flag(SettingKey::kReportProtectedUninstallItemsForRegistrySystem);
}

// One key a rule judged the product's, after the host's checks and the filter.
void RemoveJudgedKey(const UninstallHost& host, IReport& report, RegRoot root, const std::string& key) {
  // Steps run in this order: the host's refusal (always reported), then the filter (reported if
  // the setting allows), then a silent skip for a user key with no SID, then a delete of the whole
  // tree. HKLM deletes use the 64-bit view on 64-bit hosts.
  if (const std::string refused = remote::KeyRemovalRefusal(key); !refused.empty()) {
    report.ProtectedItem(host.DomainName, host.MachineName, KeyKind(root), refused);
    return;
  }
  if (host.Filter.IsProtectedRegistryKey(key)) {
    if (ReportProtected(host)) report.ProtectedItem(host.DomainName, host.MachineName, KeyKind(root), key);
    return;
  }
  // Without a SID there is no user hive under HKEY_USERS to address.
  if (root == RegRoot::kCurrentUser && host.UserSid.empty()) return;
  const platform::CallContext ctx(host.Stop);
  remote::DeleteRegistryKeyTree(host.Platform, ctx, host.MachineName, host.UserSid, root, key,
                                root == RegRoot::kLocalMachine && host.HostIs64Bit);
}

// One value of a shared key a rule judged the product's.
void RemoveJudgedValue(const UninstallHost& host, IReport& report, RegRoot root, const std::string& key,
                       const std::string& name) {
  // The refusal check sees both the key and the value name. The filter below checks the value name
  // alone, and an empty name means the key's default value.
  if (const std::string refused = remote::ValueRemovalRefusal(key, name); !refused.empty()) {
    report.ProtectedItem(host.DomainName, host.MachineName, kKindValue, refused);
    return;
  }
  if (host.Filter.IsProtectedRegistryValue(name)) {
    if (ReportProtected(host)) {
      report.ProtectedItem(host.DomainName, host.MachineName, kKindValue, key + " (" + name + ")");
    }
    return;
  }
  if (root == RegRoot::kCurrentUser && host.UserSid.empty()) return;
  const platform::CallContext ctx(host.Stop);
  remote::DeleteRegistryValue(host.Platform, ctx, host.MachineName, key, name, root, false, host.UserSid);
}

// One file a rule judged the product's, removed as named and in no other
// form: its "Program Files" twin may be another product's copy.
void RemoveJudgedFile(const UninstallHost& host, IReport& report, const std::string& path) {
  // The file is checked by the host, then by the filter in both its host form and its variable
  // form, and is then deleted. Refusal text returned by the delete itself is reported too.
  if (const std::string refused = remote::FileRemovalRefusal(host.MachineName, path, &host.FolderVariables.Target);
      !refused.empty()) {
    report.ProtectedItem(host.DomainName, host.MachineName, kKindFile, refused);
    return;
  }
  // Filter lines may be written with folder variables, so the path is also checked in that form.
  const std::string as_variables =
      remote::PathToVariables(host.MachineName, path, host.ProfileName, host.FolderVariables, host.HostIs64Bit);
  if (host.Filter.IsProtectedFile(path, path) || host.Filter.IsProtectedFile(as_variables, path)) {
    if (host.Settings.Flag(SettingKey::kReportProtectedUninstallItemsForFileSystem)) {
      report.ProtectedItem(host.DomainName, host.MachineName, kKindFile, path);
    }
    return;
  }
  const platform::CallContext ctx(host.Stop);
  std::string text;
  remote::DeleteRemoteFile(host.Platform, ctx, host.MachineName, path, &text);
  if (remote::IsRefusalText(text)) report.ProtectedItem(host.DomainName, host.MachineName, kKindFile, text);
}

// The folders holding a removed file, each only while empty, up to (never
// including) `stop`.
void RemoveEmptiedFolders(const UninstallHost& host, const std::string& file, const std::string& stop) {
  // Climbs at most two folders and stops at the first one that is protected or not deleted, and
  // never deletes `stop` itself. With stop C:\CF and file C:\CF\Acme\Sub\x.dll it tries
  // C:\CF\Acme\Sub, then C:\CF\Acme. With C:\CF\Acme\x.dll it tries only C:\CF\Acme.
  const platform::CallContext ctx(host.Stop);
  std::string folder = file.substr(0, file.rfind('\\'));
  for (int level = 0; level < 2 && AtOrBelow(folder, stop) && folder.size() > stop.size(); ++level) {
    const std::string as_variables =
        remote::PathToVariables(host.MachineName, folder, host.ProfileName, host.FolderVariables, host.HostIs64Bit);
    if (host.Filter.IsProtectedFolder(folder, folder) || host.Filter.IsProtectedFolder(as_variables, folder)) return;
    std::string text;
    if (!remote::DeleteEmptyRemoteFolder(host.Platform, ctx, host.MachineName, folder, host.FolderVariables.Target,
                                         &text)) {
      return;
    }
    folder = folder.substr(0, folder.rfind('\\'));
  }
}

// The product name a file's version resource gives, or "".
std::string VersionProductName(const UninstallHost& host, const std::string& path) {
  // Reads at most kMaxImageBytes bytes. A file that cannot be read, parsed or that has no version
  // resource gives "".
  const platform::CallContext ctx(host.Stop);
  std::string bytes;
  if (platform::ReadWholeFile(host.Platform.Files(), ctx, path, kMaxImageBytes, &bytes) != win::ERROR_SUCCESS) {
    return {};
  }
  pe::PeImage image;
  if (!pe::PeImage::Parse(std::move(bytes), &image)) return {};
  pe::VersionInfo info;
  if (!image.ReadVersionInfo(&info)) return {};
  // Windows' own parts never count as a product's, whatever a project names.
  const std::string company = info.GetString("CompanyName").value_or(std::string());
  // The product name is trimmed before the checks and before it is compared with the display
  // names.
  const std::string product(TrimView(info.GetString("ProductName").value_or(std::string())));
  if (ContainsNoCase(company, "Microsoft") || ContainsNoCase(product, "Microsoft") ||
      ContainsNoCase(product, "Windows")) {
    return {};
  }
  return product;
}

// True for an exact match with one of the product's files, or for any path at or below one of its
// folders.
bool InProductFolders(const ProductTraces& traces, std::string_view path) {
  if (Holds(traces.files, path)) return true;
  return std::any_of(traces.folders.begin(), traces.folders.end(),
                     [&](const std::string& f) { return AtOrBelow(path, f); });
}

// The GUID of a classes key line "...Classes\[Wow6432Node\]CLSID\{...}[\...]".
std::string ClsidOfLine(std::string_view line) {
  // The caller puts a backslash in front of each line, so "SOFTWARE\Classes\CLSID\{...}" at the
  // start also matches. Matching ignores case, so HKCU "Software\Classes" lines count as well. A
  // segment that is not a braced GUID gives "".
  for (std::string_view marker : {"\\Classes\\CLSID\\", "\\Classes\\Wow6432Node\\CLSID\\"}) {
    const size_t at = FindNoCase(line, marker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + marker.size());
    rest = rest.substr(0, rest.find('\\'));
    if (IsBracedGuid(rest)) return std::string(rest);
  }
  return {};
}

// The ProgID of a key line that is one right below a classes root.
std::string ProgIdOfLine(std::string line) {
  // Only a key exactly one level below a classes root gives a name. The Wow6432Node root is tried
  // first because the plain root would leave "Wow6432Node\Foo", which contains a separator. Only
  // the first matching root is used.
  if (!line.empty() && line.back() == '\\') line.pop_back();
  for (std::string_view root : {"SOFTWARE\\Classes\\Wow6432Node\\", "SOFTWARE\\Classes\\"}) {
    if (!StartsWithNoCase(line, root)) continue;
    const std::string name = line.substr(root.size());
    return IsProgIdName(name) ? name : std::string();
  }
  return {};
}

}  // namespace

// The note given to the caller for each shared file left in place; `users_left` is the count that
// remained.
std::string SharedFileKeptText(const std::string& path, uint32_t users_left) {
  return "SHARED FILE KEPT - STILL USED BY " + std::to_string(users_left) + " OTHER INSTALLATION(S) -> " + path;
}

// Collects the CLSIDs and ProgIDs named by the project's own HKLM and HKCU key lines. Lines that
// name neither add nothing, because AddUnique drops "".
ProductTraces ClassTracesOf(const ProjectLists& lists) {
  ProductTraces t;
  for (const TStringList* keys : {&lists.registry.hklm_keys, &lists.registry.hkcu_keys}) {
    for (const std::string& line : *keys) {
      AddUnique(t.clsids, ClsidOfLine("\\" + line));
      AddUnique(t.progids, ProgIdOfLine(line));
    }
  }
  return t;
}

ProductTraces GatherProductTraces(const UninstallHost& host, const ProjectLists& lists) {
  ProductTraces t = ClassTracesOf(lists);
  for (const std::string& name : lists.registry.display_names) {
    if (!TrimView(name).empty()) AddUnique(t.display_names, std::string(TrimView(name)));
  }
  for (const std::string& name : lists.registry.services) {
    if (!TrimView(name).empty() && remote::ServiceRemovalRefusal(name).empty()) AddUnique(t.services, name);
  }
  // Always included, so the later per-set walks cover the current set even when the project names
  // no numbered set.
  t.control_sets.push_back("CurrentControlSet");
  const std::string products = std::string(kMsiUserData) + "Products\\";
  for (const std::string& line : lists.registry.hklm_keys) {
    if (StartsWithNoCase(line, "SYSTEM\\ControlSet")) {
      // "SYSTEM\" is 7 characters, so "SYSTEM\ControlSet001\Services" gives "ControlSet001". That
      // is accepted only at 13 characters ending in three digits.
      const std::string set = line.substr(7, line.find('\\', 7) - 7);
      const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
      if (set.size() == 13 && std::all_of(set.begin() + 10, set.end(), digit)) {
        AddUnique(t.control_sets, set);
      }
    }
    if (StartsWithNoCase(line, products)) {
      std::string code = line.substr(products.size());
      code = code.substr(0, code.find('\\'));
      if (IsPackedCode(code)) AddUnique(t.installer_codes, std::move(code));
    }
  }
  // Folders and files are translated to host paths in every Program Files variant. Trailing
  // backslashes are removed, and only plain paths on the host's share are traced.
  for (const auto& [from, folder] : {std::pair{&lists.file.folders, true}, std::pair{&lists.file.files, false}}) {
    for (const std::string& line : *from) {
      const std::string resolved = remote::TranslateVariables(line, host.FolderVariables, false, host.HostIs64Bit);
      for (std::string path : ProgramFilesVariants(resolved, host.HostIs64Bit)) {
        while (!path.empty() && path.back() == '\\') path.pop_back();
        std::string relative;
        if (!remote::PathOnHostShare(path, host.MachineName, &relative) || !IsPlainPath(path)) continue;
        // A folder the floor keeps (Windows', a well-known one) says nothing
        // about what lies in it.
        if (folder) {
          if (remote::FolderRemovalRefusal(host.MachineName, path, host.FolderVariables.Target).empty()) {
            AddUnique(t.folders, std::move(path));
          }
        } else {
          AddUnique(t.files, std::move(path));
        }
      }
    }
  }
  // The product counts as installed if any of its HKLM keys still exists, in the native view or,
  // on 64-bit hosts, under Wow6432Node. The loop ends at the first hit.
  HostRegistry reg(host);
  const platform::CallContext ctx(host.Stop);
  for (const std::string& key : lists.registry.hklm_keys) {
    if (t.installed || Stopped(host)) break;
    t.installed = reg.Exists(RegRoot::kLocalMachine, key) ||
                  (host.HostIs64Bit && !remote::AddWow6432Node(key).empty() &&
                   reg.Exists(RegRoot::kLocalMachine, remote::AddWow6432Node(key)));
  }
  // A project without machine keys: one of its files tells.
  if (lists.registry.hklm_keys.IsEmpty()) {
    for (const std::string& path : t.files) {
      uint32_t attributes = 0;
      if (t.installed || Stopped(host)) break;
      // With no machine keys to test, a readable attribute set on any traced file is enough.
      t.installed = host.Platform.Files().GetAttributes(ctx, path, &attributes) == win::ERROR_SUCCESS;
    }
  }
  if (!t.installer_codes.empty()) {
    const std::string components = std::string(kMsiUserData) + "Components";
    // Each component lists one value per product that uses it, named by packed code, whose data is
    // the installed path. Only drive-form paths are kept; registry paths are skipped.
    for (const std::string& sub : reg.Subkeys(RegRoot::kLocalMachine, components)) {
      if (Stopped(host)) break;
      // A few calls per component: its product codes' values, then whether
      // it holds any other product's.
      platform::RegKeyPtr key = reg.Open(RegRoot::kLocalMachine, components + "\\" + sub);
      if (!key) continue;
      std::vector<std::string> files;
      uint32_t found = 0;
      for (const std::string& code : t.installer_codes) {
        platform::RegValue value;
        if (key->QueryValue(ctx, code, &value) != win::ERROR_SUCCESS) continue;
        ++found;
        if (std::optional<std::string> data = value.AsString(); data && !ShareForm(host, *data).empty()) {
          files.push_back(*data);
        }
      }
      if (files.empty()) continue;
      platform::RegKeyInfo info;
      // The component is shared when its value count exceeds the product's matches, or when the
      // count cannot be read. A component with 3 values and 1 match is shared.
      const bool others = key->QueryInfo(ctx, &info) != win::ERROR_SUCCESS || info.values > found;
      for (const std::string& file : files) t.component_files.emplace_back(file, others);
    }
    // Each product's InstallSource, in share form with trailing backslashes removed, becomes a
    // candidate cached source for RemoveCachedSources.
    for (const std::string& code : t.installer_codes) {
      const auto source =
          reg.String(RegRoot::kLocalMachine, std::string(kMsiUserData) + "Products\\" + code + "\\InstallProperties",
                     "InstallSource");
      if (!source) continue;
      std::string path = ShareForm(host, TrimView(*source));
      while (!path.empty() && path.back() == '\\') path.pop_back();
      if (!path.empty()) AddUnique(t.cached_sources, std::move(path));
    }
  }
  return t;
}

// --- Classes -------------------------------------------------------------------------

namespace {

// A classes root: the hive it lies in and the key path of the root inside that hive.
struct ClassRoot {
  RegRoot root;
  std::string key;
};

// Machine roots are returned only when asked for, and user roots only when a SID is known. The
// Wow6432Node roots are added only on 64-bit hosts.
std::vector<ClassRoot> ClassRoots(const UninstallHost& host, bool machine) {
  std::vector<ClassRoot> roots;
  if (machine) {
    roots.push_back({RegRoot::kLocalMachine, "SOFTWARE\\Classes"});
    if (host.HostIs64Bit) roots.push_back({RegRoot::kLocalMachine, "SOFTWARE\\Classes\\Wow6432Node"});
  }
  if (!host.UserSid.empty()) {
    roots.push_back({RegRoot::kCurrentUser, "Software\\Classes"});
    if (host.HostIs64Bit) roots.push_back({RegRoot::kCurrentUser, "Software\\Classes\\Wow6432Node"});
  }
  return roots;
}

// Every string value below `key` (its own included) is one of the product's
// class identifiers: a shell handler of the product's and nobody else's.
bool OnlyProductHandlers(HostRegistry& reg, RegRoot root, const std::string& key, const ProductTraces& traces,
                         int depth) {
  // A tree deeper than four levels counts as not the product's.
  if (depth > 4) return false;
  for (const auto& [name, value] : reg.Values(root, key)) {
    const std::optional<std::string> data = value.AsString();
    // Each value must be a string naming one of the product's CLSIDs. The only exception is an
    // unnamed value with empty data, and a non-string value fails at once.
    if (!data || !Holds(traces.clsids, TrimView(*data))) {
      if (!(name.empty() && data && data->empty())) return false;
    }
  }
  for (const std::string& sub : reg.Subkeys(root, key)) {
    if (!OnlyProductHandlers(reg, root, key + "\\" + sub, traces, depth + 1)) return false;
  }
  return true;
}

// Nothing but the product uses the file type `ext_key`: its default names a
// product ProgID, its other values only describe the type, and what lies
// below belongs to the product (its ProgIDs in OpenWithProgids, its
// handlers, a new-file template).
bool OnlyProductUsesType(HostRegistry& reg, RegRoot root, const std::string& ext_key, const ProductTraces& traces,
                         const std::vector<std::string>& progids) {
  // The unnamed default is skipped here because the caller has already checked that it names a
  // product ProgID.
  for (const auto& [name, value] : reg.Values(root, ext_key)) {
    if (name.empty()) continue;
    if (!EqualsNoCase(name, "Content Type") && !EqualsNoCase(name, "PerceivedType")) return false;
  }
  for (const std::string& sub : reg.Subkeys(root, ext_key)) {
    const std::string key = ext_key + "\\" + sub;
    if (EqualsNoCase(sub, "OpenWithProgids")) {
      // OpenWithProgids must have no subkeys, and each of its named values must be one of the
      // product's ProgIDs.
      if (!reg.Subkeys(root, key).empty()) return false;
      for (const auto& [name, value] : reg.Values(root, key)) {
        if (!name.empty() && !Holds(progids, name)) return false;
      }
    } else if (EqualsNoCase(sub, "shellex") || EqualsNoCase(sub, "PersistentHandler")) {
      if (!OnlyProductHandlers(reg, root, key, traces, 0)) return false;
    } else if (!EqualsNoCase(sub, "ShellNew")) {
      return false;
    }
  }
  return true;
}

}  // namespace

void RemoveClassResidue(const UninstallHost& host, const ProductTraces& traces, IReport& report, bool machine) {
  // A product with no CLSID and no ProgID has no class leftovers to find.
  if ((traces.clsids.empty() && traces.progids.empty()) || Stopped(host)) return;
  HostRegistry reg(host);
  const std::vector<ClassRoot> roots = ClassRoots(host, machine);
  // The shell's per-class value keys: a value named by one of the product's
  // classes is the product's.
  if (machine) {
    for (std::string_view shared : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers"}) {
      std::vector<std::string> keys = {std::string(shared)};
      if (host.HostIs64Bit) keys.push_back(remote::AddWow6432Node(shared));
      for (const std::string& key : keys) {
        for (const std::string& clsid : traces.clsids) {
          if (Stopped(host)) return;
          // Only a value named exactly by the product's CLSID is removed. The rest of the shared
          // key stays.
          if (reg.Value(RegRoot::kLocalMachine, key, clsid)) {
            RemoveJudgedValue(host, report, RegRoot::kLocalMachine, key, clsid);
          }
        }
      }
    }
  }
  // The ProgIDs the product's class keys name.
  std::vector<std::string> candidates;
  // Reads the default values of ProgID and VersionIndependentProgID below each of the product's
  // CLSIDs, in every root.
  for (const ClassRoot& r : roots) {
    for (const std::string& clsid : traces.clsids) {
      for (const char* sub : {"ProgID", "VersionIndependentProgID"}) {
        const auto name = reg.String(r.root, r.key + "\\CLSID\\" + clsid + "\\" + sub, "");
        if (name && IsProgIdName(TrimView(*name))) AddUnique(candidates, std::string(TrimView(*name)));
      }
    }
  }
  // Nothing to judge when no candidate was found and the project names no ProgID of its own.
  if (candidates.empty() && traces.progids.empty()) return;
  // A ProgID is the product's in a root where its CLSID is one of the
  // product's classes, or its CurVer names a ProgID whose CLSID is.
  auto names_product_class = [&](const ClassRoot& r, const std::string& progid) {
    const auto clsid = reg.String(r.root, r.key + "\\" + progid + "\\CLSID", "");
    return clsid && Holds(traces.clsids, TrimView(*clsid));
  };
  std::vector<std::pair<const ClassRoot*, std::string>> judged;
  // The project's own ProgIDs count for the file types; its groups remove them.
  std::vector<std::string> progids = traces.progids;
  for (const ClassRoot& r : roots) {
    for (const std::string& progid : candidates) {
      if (Stopped(host)) return;
      if (!reg.Exists(r.root, r.key + "\\" + progid)) continue;
      bool owned = names_product_class(r, progid);
      if (!owned) {
        // A version-independent ProgID is also the product's when its CurVer points to a versioned
        // ProgID whose CLSID is one of the product's.
        const auto cur = reg.String(r.root, r.key + "\\" + progid + "\\CurVer", "");
        owned = cur && IsProgIdName(TrimView(*cur)) && names_product_class(r, std::string(TrimView(*cur)));
      }
      if (!owned) continue;
      judged.emplace_back(&r, progid);
      AddUnique(progids, progid);
    }
  }
  // Only candidates found in some root were added; project ProgIDs alone can still reach this
  // point.
  if (progids.empty()) return;
  // File types that name one of them.
  for (const ClassRoot& r : roots) {
    for (const std::string& ext : reg.Subkeys(r.root, r.key)) {
      if (Stopped(host)) return;
      // Only direct subkeys that start with '.' and have at least one more character are treated
      // as file types.
      if (ext.size() < 2 || ext.front() != '.' || ext.find('\\') != std::string::npos) continue;
      const std::string key = r.key + "\\" + ext;
      const auto type = reg.String(r.root, key, "");
      const bool named = type && Holds(progids, TrimView(*type));
      std::vector<std::string> open_with;
      for (const auto& [name, value] : reg.Values(r.root, key + "\\OpenWithProgids")) {
        if (Holds(progids, name)) open_with.push_back(name);
      }
      if (!named && open_with.empty()) continue;
      // The whole type key goes only when its default names a product ProgID, the host does not
      // refuse the key, and OnlyProductUsesType finds nothing of anyone else's.
      if (named && remote::KeyRemovalRefusal(key).empty() && OnlyProductUsesType(reg, r.root, key, traces, progids)) {
        RemoveJudgedKey(host, report, r.root, key);
        continue;
      }
      // A type others use too keeps its key and loses the product's values.
      if (named) RemoveJudgedValue(host, report, r.root, key, "");
      for (const std::string& name : open_with) {
        RemoveJudgedValue(host, report, r.root, key + "\\OpenWithProgids", name);
      }
    }
  }
  // The judged ProgID keys are removed only after every file type has been handled.
  for (const auto& [r, progid] : judged) {
    if (Stopped(host)) return;
    RemoveJudgedKey(host, report, r->root, r->key + "\\" + progid);
  }
}

// --- Services ------------------------------------------------------------------------

void RemoveServiceResidue(const UninstallHost& host, ProductTraces& traces, IReport& report) {
  if (Stopped(host)) return;
  HostRegistry reg(host);
  const platform::CallContext ctx(host.Stop);
  const RegRoot hklm = RegRoot::kLocalMachine;
  // Drivers named unlike the product.
  std::vector<std::string> drivers;
  // Drivers are matched by folder or by version product name, so without either kind of trace the
  // scan is skipped.
  if (!traces.folders.empty() || !traces.display_names.empty()) {
    const std::string services = "SYSTEM\\CurrentControlSet\\Services";
    for (const std::string& name : reg.Subkeys(hklm, services)) {
      if (Stopped(host)) return;
      // Skips services already known as the product's, services the host refuses, and services
      // named in the filter.
      if (Holds(traces.services, name) || !remote::ServiceRemovalRefusal(name).empty() ||
          host.Filter.ServiceNames().ContainsLine(name)) {
        continue;
      }
      const auto type = reg.Value(hklm, services + "\\" + name, "Type");
      const std::optional<uint32_t> kind = type ? type->AsDword() : std::nullopt;
      // Only kernel and file-system drivers are considered, and a missing or non-DWORD Type skips
      // the service.
      if (!kind || (*kind & (win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER)) == 0) continue;
      const auto image = reg.String(hklm, services + "\\" + name, "ImagePath");
      if (!image || image->empty()) continue;
      // The ImagePath is turned into a host path, which must be plain and lie on the host's share
      // before ownership is judged.
      const std::string path = remote::NormalizeServiceImagePath(host.Platform, ctx, *image, true, host.MachineName);
      std::string relative;
      if (!IsPlainPath(path) || !remote::PathOnHostShare(path, host.MachineName, &relative)) continue;
      bool owned = InProductFolders(traces, path);
      if (!owned && !traces.display_names.empty()) {
        const std::string product = VersionProductName(host, path);
        owned = !product.empty() && Holds(traces.display_names, product);
      }
      if (owned) drivers.push_back(name);
    }
  }
  for (const std::string& name : drivers) {
    if (Stopped(host)) return;
    const ItemOutcome out = RemoveService(host, name);
    if (!out.Refused.empty()) report.ProtectedItem(host.DomainName, host.MachineName, kKindService, out.Refused);
    // The name is added whatever RemoveService returns, so the legacy-device and event-log passes
    // below also treat it as the product's. The caller's traces change too.
    traces.services.push_back(name);
  }
  // The legacy device keys Windows made for each service.
  for (const std::string& set : traces.control_sets) {
    for (const std::string& service : traces.services) {
      if (Stopped(host)) return;
      // For example, "SYSTEM\ControlSet001\Enum\Root\LEGACY_ACMEDRV" for the service "acmedrv".
      const std::string key = "SYSTEM\\" + set + "\\Enum\\Root\\LEGACY_" + platform::UpcaseName(service);
      if (!reg.Exists(hklm, key)) continue;
      // Every instance must say it stands for this service.
      bool own = true;
      for (const std::string& instance : reg.Subkeys(hklm, key)) {
        const auto named = reg.String(hklm, key + "\\" + instance, "Service");
        // An instance with no Service value passes, and a key with no instances is removed.
        own = own && (!named || EqualsNoCase(TrimView(*named), service));
      }
      if (own) RemoveJudgedKey(host, report, hklm, key);
    }
  }
  // Event log sources below the logs of the event log's key.
  for (const std::string& set : traces.control_sets) {
    const std::string eventlog = "SYSTEM\\" + set + "\\Services\\EventLog";
    for (const std::string& log : reg.Subkeys(hklm, eventlog)) {
      for (const std::string& source : reg.Subkeys(hklm, eventlog + "\\" + log)) {
        if (Stopped(host)) return;
        const std::string key = eventlog + "\\" + log + "\\" + source;
        // A source is the product's when its name is one of the product's services or display
        // names.
        bool owned = Holds(traces.services, source) || Holds(traces.display_names, source);
        if (!owned && (!traces.folders.empty() || !traces.files.empty())) {
          // Every message file lies in the product's folders.
          int files = 0;
          bool outside = false;
          if (const auto text = reg.String(hklm, key, "EventMessageFile")) {
            for (const std::string& part : SplitAt(*text, ';')) {
              if (TrimView(part).empty()) continue;
              const std::string path = ShareFormOfWritten(host, part);
              ++files;
              // Each non-blank part of EventMessageFile must resolve to a product file or a path
              // below a product folder. "%SystemRoot%\System32\x.dll;C:\Acme\m.dll" fails on its
              // first part.
              outside = outside || path.empty() || !InProductFolders(traces, path);
            }
          }
          // A source with no message file at all is never judged by folder.
          owned = files > 0 && !outside;
        }
        if (owned) RemoveJudgedKey(host, report, hklm, key);
      }
    }
  }
}

// --- Fonts -------------------------------------------------------------------------------

namespace {

// Matched on the extension only, ignoring case.
bool IsFontFile(std::string_view name) {
  for (std::string_view ext : {".ttf", ".ttc", ".otf", ".fon", ".fnt", ".pfm", ".pfb"}) {
    if (EndsWithNoCase(name, ext)) return true;
  }
  return false;
}

}  // namespace

void RemoveFontResidue(const UninstallHost& host, const ProductTraces& traces, IReport& report) {
  if (Stopped(host)) return;
  std::string fonts = host.FolderVariables.Target.Folder(remote::FolderField::kFonts);
  const std::string& windows = host.FolderVariables.Target.Folder(remote::FolderField::kWin);
  // When the Fonts folder variable is empty, the folder under the Windows folder is used instead.
  if (fonts.empty() && !windows.empty()) fonts = windows + "\\Fonts";
  if (fonts.empty()) return;
  auto in_fonts = [&](const std::string& path) {
    // The file must lie directly in the Fonts folder. "...\Fonts\acme.ttf" qualifies, while
    // "...\Fonts\sub\acme.ttf" and "...\Fonts\acme.txt" do not.
    return AtOrBelow(path, fonts) && path.find('\\', fonts.size() + 1) == std::string::npos &&
           IsFontFile(path);
  };
  std::vector<std::string> files;
  for (const std::string& path : traces.files) {
    if (in_fonts(path)) AddUnique(files, path);
  }
  for (const auto& [local, shared] : traces.component_files) {
    const std::string path = ShareForm(host, local);
    // Installer component files count only when no other product shares their component.
    if (!shared && in_fonts(path)) AddUnique(files, path);
  }
  if (files.empty()) return;
  HostRegistry reg(host);
  std::vector<std::string> keys = {std::string(kFontsKey)};
  if (host.HostIs64Bit) keys.push_back(remote::AddWow6432Node(kFontsKey));
  for (const std::string& key : keys) {
    for (const auto& [name, value] : reg.Values(RegRoot::kLocalMachine, key)) {
      if (Stopped(host)) return;
      const std::optional<std::string> data = value.AsString();
      if (!data || name.empty()) continue;
      const std::string written(TrimView(*data));
      for (const std::string& file : files) {
        const std::string leaf = file.substr(file.rfind('\\') + 1);
        // A value matches when its data is the file's leaf name or resolves to the same host path.
        // The break removes each value at most once.
        if (EqualsNoCase(written, leaf) || EqualsNoCase(ShareFormOfWritten(host, written), file)) {
          RemoveJudgedValue(host, report, RegRoot::kLocalMachine, key, name);
          break;
        }
      }
    }
  }
  // The font files are deleted only after the registry entries that load them.
  for (const std::string& file : files) {
    if (Stopped(host)) return;
    RemoveJudgedFile(host, report, file);
  }
}

// --- Shared files ----------------------------------------------------------------------

namespace {

bool IsSharedDllsKey(std::string_view key) {
  // Both keys are compared in canonical, view-neutral form, so spelling, case and Wow6432Node
  // differences still match.
  return EqualsNoCase(protection::ViewNeutralKey(protection::CanonicalForm(key, protection::NameKind::kKey)),
                      protection::ViewNeutralKey(protection::CanonicalForm(kSharedDlls, protection::NameKind::kKey)));
}

// The first folder below Common Files that a word of one of the product's
// names starts ("Acme" for "Acme Widgets Pro"): where a vendor keeps files
// its products share.
// The Common Files folder (either "Program Files") that holds `path`, or "".
std::string CommonFilesOf(const UninstallHost& host, const std::string& path) {
  // Checks Common Files under both Program Files folders and all their variants. It returns only a
  // Common Files folder that strictly contains the path.
  for (remote::FolderField field : {remote::FolderField::kProgramFiles, remote::FolderField::kProgramFilesX86}) {
    const std::string& programs = host.FolderVariables.Target.Folder(field);
    if (programs.empty()) continue;
    for (const std::string& common : ProgramFilesVariants(programs + "\\Common Files", host.HostIs64Bit)) {
      if (AtOrBelow(path, common) && path.size() > common.size()) return common;
    }
  }
  return {};
}

bool InVendorCommonFolder(const UninstallHost& host, const ProductTraces& traces, const std::string& path) {
  const std::string common = CommonFilesOf(host, path);
  if (common.empty()) return false;
  // A file directly in Common Files has no vendor folder, so it fails here.
  const std::string rest = path.substr(common.size() + 1);
  const size_t slash = rest.find('\\');
  if (slash == std::string::npos) return false;
  const std::string vendor = rest.substr(0, slash);
  for (const std::string& name : traces.display_names) {
    // The vendor folder must match a whole leading run of words in a display name. "Acme" matches
    // "Acme Widgets Pro" but not "AcmeSoft Tools".
    if (StartsWithNoCase(name, vendor) && (name.size() == vendor.size() || name[vendor.size()] == ' ')) return true;
  }
  return false;
}

}  // namespace

void ReleaseSharedFiles(const UninstallHost& host, const ProductTraces& traces, ProjectLists& lists,
                        IReport& report, const std::function<void(const std::string&)>& note) {
  if (Stopped(host)) return;
  std::vector<std::string> named;
  // Shared paths the project names: SharedDlls value names from its HKLM value lines, plus the
  // drive paths of installer components.
  for (const std::string& line : lists.registry.values) {
    const RegistryValueLine value = ParseRegistryValueLine(line);
    if (value.complete() && EqualsNoCase(value.root, "HKEY_LOCAL_MACHINE") && IsSharedDllsKey(value.key)) {
      AddUnique(named, value.value);
    }
  }
  for (const auto& [local, shared] : traces.component_files) AddUnique(named, local);
  HostRegistry reg(host);
  const platform::CallContext ctx(host.Stop);
  std::vector<std::string> keys = {std::string(kSharedDlls)};
  if (host.HostIs64Bit) keys.push_back(remote::AddWow6432Node(kSharedDlls));
  std::vector<std::string> kept;
  // Counts this step decided; the project's lines for them are done.
  std::vector<std::string> counted;
  for (const std::string& key : keys) {
    for (const auto& [name, value] : reg.Values(RegRoot::kLocalMachine, key)) {
      if (Stopped(host)) return;
      const std::string path = ShareForm(host, name);
      // The name must be a plain drive path and its count a DWORD. A zero DWORD still passes this
      // check.
      if (path.empty() || !IsPlainPath(path) || !value.AsDword()) continue;
      bool owned = Holds(named, name) || InProductFolders(traces, path);
      // The version-resource test is run only while the product is still installed, and only for
      // files in a vendor's Common Files folder.
      if (!owned && traces.installed && InVendorCommonFolder(host, traces, path)) {
        const std::string product = VersionProductName(host, path);
        owned = !product.empty() && Holds(traces.display_names, product);
      }
      if (!owned) continue;
      // The name is recorded before any refusal, so the project's line for it is dropped even when
      // the file is kept.
      AddUnique(counted, name);
      // A file the host's safety keeps keeps its count too: nothing of it is
      // given back.
      if (const std::string refused = remote::FileRemovalRefusal(host.MachineName, path, &host.FolderVariables.Target);
          !refused.empty()) {
        report.ProtectedItem(host.DomainName, host.MachineName, kKindFile, refused);
        AddUnique(kept, path);
        continue;
      }
      // Lowered only while the product is installed. Otherwise the stored count is used as it
      // stands.
      uint32_t left = *value.AsDword();
      if (traces.installed) {
        // The product's own reference goes once, while the product is still
        // here: a second run finds none of its keys and lowers nothing.
        if (const std::string refused = remote::ValueRemovalRefusal(key, name); !refused.empty()) {
          report.ProtectedItem(host.DomainName, host.MachineName, kKindValue, refused);
          AddUnique(kept, path);
          continue;
        }
        if (host.Filter.IsProtectedRegistryValue(name)) {
          if (ReportProtected(host)) {
            report.ProtectedItem(host.DomainName, host.MachineName, kKindValue, key + " (" + name + ")");
          }
          AddUnique(kept, path);
          continue;
        }
        // After this call `left` holds what DecrementRegistryCount reports. A count of 3 leaves 2,
        // so the file is kept with the note "STILL USED BY 2". A count of 1 leaves 0, so the file
        // is removed.
        if (remote::DecrementRegistryCount(host.Platform, ctx, host.MachineName, key, name, &left) !=
            win::ERROR_SUCCESS) {
          AddUnique(kept, path);
          continue;
        }
      }
      if (left == 0) {
        RemoveJudgedFile(host, report, path);
        // Its folders below Common Files, while that leaves them empty.
        if (const std::string common = CommonFilesOf(host, path); !common.empty()) {
          // Folders are removed only below Common Files, and only while emptied.
          RemoveEmptiedFolders(host, path, common);
        }
      } else {
        AddUnique(kept, path);
        note(SharedFileKeptText(path, left));
      }
    }
  }
  {
    std::vector<bool> drop;
    bool any = false;
    for (const std::string& line : lists.registry.values) {
      const RegistryValueLine value = ParseRegistryValueLine(line);
      // The project's SharedDlls value lines are dropped for every name this step has counted.
      drop.push_back(value.complete() && EqualsNoCase(value.root, "HKEY_LOCAL_MACHINE") && IsSharedDllsKey(value.key) &&
                     Holds(counted, value.value));
      any = any || drop.back();
    }
    if (any) lists.registry.values.DeleteMarked(drop);
  }
  if (kept.empty()) return;
  // A kept file stays, and so does any folder of the project that holds it.
  for (const auto& [list, folder] : {std::pair{&lists.file.files, false}, std::pair{&lists.file.folders, true}}) {
    std::vector<bool> drop;
    bool any = false;
    for (const std::string& line : *list) {
      const std::string resolved = remote::TranslateVariables(line, host.FolderVariables, false, host.HostIs64Bit);
      bool holds = false;
      for (std::string path : ProgramFilesVariants(resolved, host.HostIs64Bit)) {
        while (!path.empty() && path.back() == '\\') path.pop_back();
        // A kept path drops a file line that equals it, and any folder line it lies at or below,
        // in any Program Files variant.
        for (const std::string& k : kept) holds = holds || (folder ? AtOrBelow(k, path) : EqualsNoCase(k, path));
      }
      drop.push_back(holds);
      any = any || holds;
    }
    if (any) list->DeleteMarked(drop);
  }
}

// --- Installer leftovers -----------------------------------------------------------

void RemoveCachedSources(const UninstallHost& host, const ProductTraces& traces, IReport& report) {
  // Only folders directly in the common application data's "Package Cache" are removed.
  // "...\Package Cache\{code}v1" qualifies, while "...\Package Cache\{code}\sub" and the cache
  // folder itself do not.
  const std::string& appdata = host.FolderVariables.Target.Folder(remote::FolderField::kCommonAppData);
  if (appdata.empty()) return;
  const std::string cache = appdata + "\\Package Cache";
  const platform::CallContext ctx(host.Stop);
  for (const std::string& folder : traces.cached_sources) {
    if (Stopped(host)) return;
    if (!AtOrBelow(folder, cache) || folder.size() <= cache.size() ||
        folder.find('\\', cache.size() + 1) != std::string::npos) {
      continue;
    }
    if (const std::string refused = remote::FolderRemovalRefusal(host.MachineName, folder, host.FolderVariables.Target);
        !refused.empty()) {
      report.ProtectedItem(host.DomainName, host.MachineName, kKindFolder, refused);
      continue;
    }
    const std::string as_variables =
        remote::PathToVariables(host.MachineName, folder, host.ProfileName, host.FolderVariables, host.HostIs64Bit);
    // Filter-protected folders are skipped silently, because this step reports only refusals.
    if (host.Filter.IsProtectedFolder(folder, folder) || host.Filter.IsProtectedFolder(as_variables, folder)) continue;
    std::string text;
    remote::DeleteRemoteFolder(host.Platform, ctx, host.MachineName, folder, host.FolderVariables.Target, &text);
    if (remote::IsRefusalText(text)) report.ProtectedItem(host.DomainName, host.MachineName, kKindFolder, text);
  }
}

namespace {

// Removes the key only when it is empty. Refused or filtered keys are skipped without any report.
void RemoveIfEmpty(const UninstallHost& host, RegRoot root, const std::string& key) {
  if (!remote::KeyRemovalRefusal(key).empty() || host.Filter.IsProtectedRegistryKey(key)) return;
  if (root == RegRoot::kCurrentUser && host.UserSid.empty()) return;
  const platform::CallContext ctx(host.Stop);
  remote::DeleteEmptyRegistryKey(host.Platform, ctx, host.MachineName, host.UserSid, root, key,
                                 root == RegRoot::kLocalMachine && host.HostIs64Bit);
}

// A file type that held the product's handler and is left with nothing
// below it and no value but its content type and a class name that names
// no class on the host: nothing uses it any more.
bool LeftWithDeadClass(const UninstallHost& host, HostRegistry& reg, RegRoot root, const std::string& type) {
  // The type key must exist, not be refused, and have no subkeys left.
  if (!remote::KeyRemovalRefusal(type).empty() || !reg.Exists(root, type) || !reg.Subkeys(root, type).empty()) {
    return false;
  }
  for (const auto& [name, value] : reg.Values(root, type)) {
    if (EqualsNoCase(name, "Content Type") || EqualsNoCase(name, "PerceivedType")) continue;
    if (!name.empty()) return false;
    const std::optional<std::string> text = value.AsString();
    if (!text) return false;
    const std::string cls(TrimView(*text));
    if (cls.empty()) continue;
    if (!IsProgIdName(cls)) return false;
    // The class name must exist neither under HKLM's classes nor, when a SID is known, under the
    // user's. An empty name or a Content Type value is allowed.
    if (reg.Exists(RegRoot::kLocalMachine, "SOFTWARE\\Classes\\" + cls)) return false;
    if (!host.UserSid.empty() && reg.Exists(RegRoot::kCurrentUser, "Software\\Classes\\" + cls)) return false;
  }
  return true;
}

}  // namespace

// Processes HKCU lines first, then HKLM lines. Each line below a file type runs a loop from its
// parent key up to the type, removing keys that are empty. The type key then goes if only a dead
// class is left in it, or if it is empty.
void RemoveEmptiedResidueKeys(const UninstallHost& host, const ProjectLists& lists, IReport& report) {
  HostRegistry reg(host);
  const std::pair<RegRoot, const TStringList*> key_lists[] = {{RegRoot::kCurrentUser, &lists.registry.hkcu_keys},
                                                              {RegRoot::kLocalMachine, &lists.registry.hklm_keys}};
  for (const auto& [root, list] : key_lists) {
    for (std::string line : *list) {
      if (Stopped(host)) return;
      if (!line.empty() && line.back() == '\\') line.pop_back();
      // A file type's handler: the keys between it and the type, then the
      // type itself.
      for (std::string_view classes : {"SOFTWARE\\Classes\\Wow6432Node\\", "SOFTWARE\\Classes\\"}) {
        // The line must point below a key that starts with '.' in that root. A line that is the
        // type key itself finds no backslash after it and is skipped.
        if (!StartsWithNoCase(line, classes) || line.size() <= classes.size() + 1 || line[classes.size()] != '.') {
          continue;
        }
        const size_t type_end = line.find('\\', classes.size());
        if (type_end == std::string::npos) break;
        // For "SOFTWARE\Classes\.acme\shellex\{GUID}" only "...\.acme\shellex" is tried before the
        // type; the line's own key is not.
        for (size_t cut = line.rfind('\\'); cut != std::string::npos && cut > type_end;
             cut = line.rfind('\\', cut - 1)) {
          RemoveIfEmpty(host, root, line.substr(0, cut));
        }
        const std::string type = line.substr(0, type_end);
        if (LeftWithDeadClass(host, reg, root, type)) {
          RemoveJudgedKey(host, report, root, type);
        } else {
          RemoveIfEmpty(host, root, type);
        }
        break;
      }
    }
  }
}

// Traces are gathered once, before anything is removed, so `installed` reflects the host as it
// was. ReleaseSharedFiles runs first and edits the lists. RemoveServiceResidue adds to
// traces.services before its own device and event-log passes.
void RemoveRegistryResidue(const UninstallHost& host, ProjectLists& lists, IReport& report,
                           const std::function<void(const std::string&)>& note) {
  ProductTraces traces = GatherProductTraces(host, lists);
  ReleaseSharedFiles(host, traces, lists, report, note);
  RemoveFontResidue(host, traces, report);
  RemoveClassResidue(host, traces, report);
  RemoveServiceResidue(host, traces, report);
  RemoveCachedSources(host, traces, report);
}

}  // namespace quorvane
