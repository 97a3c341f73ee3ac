/*
 * Decides which user's registry hive a task on a host should use, mounts that user's NTUSER.DAT
 * under HKEY_USERS\SID when it is not already there, and finds the user's profile folder. A user
 * is chosen first from the SIDs already under HKEY_USERS, then from the newest ProfileList key,
 * then from the last logged-on user recorded under LogonUI or Winlogon. Profile paths are expanded
 * with a small environment built from the host's own registry, not the local computer's. Failures
 * of the host are recorded as the calling thread's last error. ScopedUserHive and PrepareUserHive
 * report whether they loaded a hive, so only a hive this code loaded gets unloaded.
 */
#include "remote/user_hive.h"

#include <chrono>

#include <cctype>
#include <charconv>
#include <utility>
#include <cstdint>

#include "remote/connection.h"
#include "support/log.h"
#include "support/text.h"

namespace quorvane::remote {

namespace {

constexpr char kProfileListKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr uint32_t kErrorNoEnvironmentValue = 1008;  // what the library records for it

// The whole text must be a number that fits T: "" fails, "12a" fails, an overflowing value fails
// with result_out_of_range, and for unsigned T a leading "-" is rejected.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Walks HKEY_USERS; the last name that resolves wins.
bool EnumerateLoggedOn(IPlatform& p, Ctx ctx, std::string_view host, UserAccount* out) {
  RegKeyPtr users;
  if (ConnectHostRegistry(p, ctx, host, RegRoot::kUsers, &users) != win::ERROR_SUCCESS) return false;
  bool found = false;
  // Every name that parses as a SID and resolves on the host overwrites *out, so the last one in
  // registry order wins. The name is not checked with IsUserProfileSid, so a resolving service SID
  // such as S-1-5-18 listed after a user's SID is what the caller gets, and callers filter for
  // that.
  for (const std::string& name : SubkeyNames(*users, ctx)) {
    // A name like "S-1-5-21-…-1001_Classes" would also fail ParseSidText, because its last part
    // must be all digits.
    if (EqualsNoCase(name, ".default") || name.find("Classes") != std::string::npos) continue;
    std::string sid;
    if (!ParseSidText(name, &sid)) continue;
    platform::AccountInfo account;
    if (p.Accounts().LookupSid(ctx, host, sid, &account) != win::ERROR_SUCCESS) continue;
    *out = UserAccount{account.name, account.domain, sid};
    found = true;
  }
  return found;
}

// No SID is given, so name is the whole path under HKEY_USERS. A loaded hive shows as a key named
// by its SID.
bool HiveKeyExists(IPlatform& p, Ctx ctx, std::string_view host, std::string_view name) {
  RegKeyPtr key;
  return OpenHostKey(p, ctx, host, RegRoot::kUsers, {}, name, win::KEY_READ, &key) ==
         win::ERROR_SUCCESS;
}

// A backslash is added only when folder lacks one, so "C:\Users\ann" and "C:\Users\ann\" both give
// "C:\Users\ann\ntuser.dat". An empty folder gives just name.
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return path;
}

// These versions keep the last logon under LogonUI and profiles under \Users, unlike the older
// ones.
bool IsVistaFamily(OsVersion v) {
  return v == OsVersion::kVista || v == OsVersion::kWin7 || v == OsVersion::kWin8;
}

}  // namespace

// A prefix test only, with case ignored. "S-1-5-18" and ".default" fail, while any text starting
// with S-1-5-21, a "_Classes" suffix included, passes.
bool IsUserProfileSid(std::string_view sid) { return StartsWithNoCase(sid, "S-1-5-21"); }

// Rebuilds the SID in decimal with an upper-case "S" and no leading zeros: "s-1-05-21-007" becomes
// "S-1-5-21-7". An empty part ("S-1--5"), a hex part or an out-of-range number rejects the name,
// and *canonical is left as it was.
bool ParseSidText(std::string_view name, std::string* canonical) {
  if (name.size() < 2 || (name[0] != 'S' && name[0] != 's') || name[1] != '-') return false;
  std::vector<std::string_view> parts;
  std::string_view rest = name.substr(2);
  // An empty rest still pushes one empty part, so "S-" gives one part and is rejected below.
  while (true) {
    size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  // Revision, authority, then 1 to 8 sub-authorities. A longer name is not
  // cut short: a shortened SID could name another account.
  if (parts.size() < 3 || parts.size() > 10) return false;
  uint32_t revision = 0;
  uint64_t authority = 0;
  // The revision must fit a byte, and the identifier authority must fit its six bytes, at most
  // 0xFFFFFFFFFFFF.
  if (!ParseNumber(parts[0], &revision) || revision > 255) return false;
  if (!ParseNumber(parts[1], &authority) || authority > 0xFFFFFFFFFFFFull) return false;
  std::string text = "S-";
  text.append(std::to_string(revision)).append("-").append(std::to_string(authority));
  for (size_t i = 2; i < parts.size(); ++i) {
    uint32_t sub = 0;
    if (!ParseNumber(parts[i], &sub)) return false;
    text.append("-").append(std::to_string(sub));
  }
  *canonical = std::move(text);
  return true;
}

// May return a non-profile SID such as S-1-5-18. Empty when HKEY_USERS cannot be reached or no
// name resolves.
std::string FindLoggedOnUserSid(IPlatform& p, Ctx ctx, std::string_view host) {
  UserAccount account;
  return EnumerateLoggedOn(p, ctx, host, &account) ? account.Sid : std::string();
}

// Falls back to the last logged-on user only when enumeration left both name and SID empty. True
// only when both end up set.
bool FindLoggedOnUser(IPlatform& p, Ctx ctx, std::string_view host, UserAccount* out) {
  *out = UserAccount{};
  EnumerateLoggedOn(p, ctx, host, out);
  if (out->UserName.empty() && out->Sid.empty()) {
    FindLastLoggedOnUser(p, ctx, host, out);
  }
  return !out->UserName.empty() && !out->Sid.empty();
}

bool FindLastLoggedOnUser(IPlatform& p, Ctx ctx, std::string_view host, UserAccount* out) {
  *out = UserAccount{};
  // Where the name is kept depends on the version; an unknown one names nobody.
  const Result<OsVersion> version = QueryOsVersion(p, ctx, host);
  if (!version) {
    RecordErrorText(version.error().text, false, version.error().code);
    return false;
  }
  // An unknown version never reaches here, because QueryOsVersion gives an error for it.
  const OsVersion os = *version;
  RegKeyPtr root;
  if (ConnectHostRegistry(p, ctx, host, RegRoot::kLocalMachine, &root) != win::ERROR_SUCCESS) {
    return false;
  }
  // OpenKey on the connected root is used directly, so the 64-bit view flag is added here by hand.
  const uint32_t access = win::KEY_READ | win::KEY_WOW64_64KEY;
  RegKeyPtr key;
  if (IsVistaFamily(os)) {
    if (root->OpenKey(ctx, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI",
                      access, &key) == win::ERROR_SUCCESS) {
      std::string sam = QueryString(*key, ctx, "LastLoggedOnSAMUser");
      size_t slash = sam.find('\\');
      if (slash == std::string::npos) {
        out->UserName = sam;
      } else {
        out->Domain = sam.substr(0, slash);
        out->UserName = sam.substr(slash + 1);
      }
    }
  } else {
    if (root->OpenKey(ctx, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", access,
                      &key) == win::ERROR_SUCCESS) {
      out->UserName = QueryString(*key, ctx, "DefaultUserName");
      out->Domain = QueryString(*key, ctx, "DefaultDomainName");
    }
    // Both values are required: either one missing clears both, so no half-known account is looked
    // up.
    if (out->UserName.empty() || out->Domain.empty()) {
      out->UserName.clear();
      out->Domain.clear();
      RecordErrorText("No Default User/Domain name available.");
    }
  }
  if (out->UserName.empty()) return false;
  // "CORP\ann", or just "ann" when no domain was found. LookupName turns it into the SID that is
  // returned.
  std::string account = out->Domain.empty() ? out->UserName : out->Domain + "\\" + out->UserName;
  platform::AccountInfo info;
  win::Error e = p.Accounts().LookupName(ctx, host, account, &info);
  if (e != win::ERROR_SUCCESS) {
    RecordError(e);
    return false;
  }
  out->Sid = info.sid;
  return !out->Sid.empty();
}

// Among the S-1-5-21 keys of ProfileList, picks the one whose key was written last, and a tie
// keeps the earlier key. With A at time 100 and B and C both at 300, B wins. Empty when the list
// cannot be opened or holds no profile key.
std::string FindNewestProfileSid(IPlatform& p, Ctx ctx, std::string_view host) {
  RegKeyPtr list;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kProfileListKey, win::KEY_READ,
                  &list) != win::ERROR_SUCCESS) {
    return {};
  }
  std::string best;
  win::FileTime best_time = 0;
  std::string name;
  win::FileTime written = 0;
  // The walk stops at the first index EnumKey does not answer with success, so an error partway
  // through ends the list there.
  for (uint32_t i = 0; list->EnumKey(ctx, i, &name, &written) == win::ERROR_SUCCESS; ++i) {
    if (!IsUserProfileSid(name)) continue;
    if (best.empty() || written > best_time) {
      best = name;
      best_time = written;
    }
  }
  return best;
}

// Same walk as FindNewestProfileSid, keeping every profile SID in registry order with no write
// times.
std::vector<std::string> ListProfileSids(IPlatform& p, Ctx ctx, std::string_view host) {
  std::vector<std::string> sids;
  RegKeyPtr list;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kProfileListKey, win::KEY_READ, &list) !=
      win::ERROR_SUCCESS) {
    return sids;
  }
  std::string name;
  for (uint32_t i = 0; list->EnumKey(ctx, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
    if (IsUserProfileSid(name)) sids.push_back(name);
  }
  return sids;
}

// Non-profile SIDs and an unreachable HKEY_USERS leave the hive unavailable. An existing key makes
// it available without loading. Otherwise profile_path + "\NTUSER.DAT" is loaded, and only an
// empty profile_path skips the load.
ScopedUserHive::ScopedUserHive(IPlatform& p, Ctx ctx, std::string host, std::string sid,
                               std::string_view profile_path)
    : p_(p), host_(std::move(host)), sid_(std::move(sid)) {
  RegKeyPtr users, existing;
  if (!IsUserProfileSid(sid_) ||
      ConnectHostRegistry(p_, ctx, host_, RegRoot::kUsers, &users) != win::ERROR_SUCCESS) {
    return;
  }
  if (users->OpenKey(ctx, sid_, win::KEY_READ, &existing) == win::ERROR_SUCCESS) {
    available_ = true;  // logged on, or loaded by someone else: theirs to unload
    return;
  }
  if (profile_path.empty()) return;
  loaded_ = LoadUserHive(p_, ctx, host_, std::string(profile_path) + "\\NTUSER.DAT", sid_);
  available_ = loaded_;
}

ScopedUserHive::~ScopedUserHive() {
  // A hive that was already present, or that failed to load, is left alone.
  if (!loaded_) return;
  // Never under the task's stop token: a stopped uninstall still unloads.
  const platform::CallContext own(std::stop_token{}, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // A failed unload is reported only through UnloadUserHive's recorded error and its ignored
  // result. Only an exception reaches the log below.
  try {
    UnloadUserHive(p_, own, host_, sid_);
  } catch (const std::exception& e) {
    // A destructor must not throw: the hive stays loaded, and the log says so.
    LogError("Unload User Hive", host_ + " " + sid_, e.what());
  }
}

// Order: a logged-on profile SID, then the newest ProfileList profile, then the last logged-on
// user. The last is accepted only when a hive key for it already exists under HKEY_USERS.
std::string ResolveUserSid(IPlatform& p, Ctx ctx, std::string_view host) {
  std::string sid = FindLoggedOnUserSid(p, ctx, host);
  if (IsUserProfileSid(sid)) return sid;
  sid = FindNewestProfileSid(p, ctx, host);
  if (!sid.empty()) return sid;
  UserAccount last;
  if (!FindLastLoggedOnUser(p, ctx, host, &last) || !IsUserProfileSid(last.Sid)) return {};
  // NT4 is probed as HKEY_USERS\SID and later versions as SID_Classes. A version that cannot be
  // read counts as later.
  std::string probe = ReadOsVersion(p, ctx, host) == OsVersion::kNt4 ? last.Sid
                                                                     : last.Sid + "_Classes";
  return HiveKeyExists(p, ctx, host, probe) ? last.Sid : std::string();
}

// Builds "%NAME%=value" lines from the host's SystemRoot. "C:\Windows" gives
// %SYSTEMROOT%=C:\Windows, %SYSTEMDRIVE%=C:, and %TMP% and %TEMP% set to C:\Windows\Temp. A
// SystemRoot that cannot be read leaves all of these empty.
std::vector<std::string> HostEnvironment(IPlatform& p, Ctx ctx, std::string_view host) {
  std::vector<std::string> env;
  std::string system_root = ReadRegistryString(p, ctx, host, kWindowsNtCurrentVersionKey,
                                               "SystemRoot", RegRoot::kLocalMachine, {});
  env.push_back("%SYSTEMROOT%=" + system_root);
  // The drive is the first two characters only when the colon sits at index 1: "C:\Windows" gives
  // "C:", while a path without a colon there gives "".
  env.push_back("%SYSTEMDRIVE%=" + system_root.substr(0, system_root.find(':') == 1 ? 2 : 0));
  env.push_back("%TMP%=" + system_root + "\\Temp");
  env.push_back("%TEMP%=" + system_root + "\\Temp");
  constexpr char kEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  // windir is expanded before comspec, and each against the lines built so far. A comspec of
  // "%SystemRoot%\system32\cmd.exe" becomes "C:\Windows\system32\cmd.exe". A value that cannot be
  // expanded is kept raw, and the error stays recorded.
  for (auto [placeholder, name] : {std::pair{"%WINDIR%", "windir"}, std::pair{"%COMSPEC%", "comspec"}}) {
    std::string value =
        ReadRegistryString(p, ctx, host, kEnvironmentKey, name, RegRoot::kLocalMachine, {});
    std::string expanded;
    if (!ExpandPlaceholders(value, env, &expanded)) expanded = value;
    env.push_back(std::string(placeholder) + "=" + expanded);
  }
  return env;
}

// Each %…% pair, percent signs included, is matched with case ignored against the text before "="
// of the environment lines, and the first match wins. With "%SYSTEMROOT%=C:\WINNT",
// "%systemroot%\Profiles\ann" becomes "C:\WINNT\Profiles\ann". Replacement text is not scanned
// again.
bool ExpandPlaceholders(std::string_view text, const std::vector<std::string>& environment,
                        std::string* out) {
  std::string result;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    if (open == std::string_view::npos) {
      result.append(text.substr(pos));
      break;
    }
    size_t close = text.find('%', open + 1);
    // An unpaired "%" or an unknown name fails with error 1008 recorded, and *out is left
    // untouched.
    if (close == std::string_view::npos) {
      RecordError(kErrorNoEnvironmentValue);
      return false;
    }
    std::string_view placeholder = text.substr(open, close - open + 1);
    const std::string* value = nullptr;
    for (const std::string& line : environment) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, eq), placeholder)) {
        value = &line;
        break;
      }
    }
    if (value == nullptr) {
      RecordError(kErrorNoEnvironmentValue);
      return false;
    }
    result.append(text.substr(pos, open - pos));
    result.append(value->substr(value->find('=') + 1));
    pos = close + 1;
  }
  *out = std::move(result);
  return true;
}

// A path without "%" is returned as read, without reading the host's environment. Otherwise it is
// expanded with the host's values.
bool GetProfileImagePath(IPlatform& p, Ctx ctx, std::string_view host, std::string_view sid,
                         std::string* path) {
  if (sid.empty()) return false;
  std::string raw = ReadRegistryString(p, ctx, host, std::string(kProfileListKey) + "\\" + std::string(sid),
                                       "ProfileImagePath", RegRoot::kLocalMachine, {});
  if (raw.empty()) return false;
  if (raw.find('%') == std::string::npos) {
    *path = raw;
    return true;
  }
  return ExpandPlaceholders(raw, HostEnvironment(p, ctx, host), path);
}

bool LoadUserHive(IPlatform& p, Ctx ctx, std::string_view host, std::string_view hive_file,
                  std::string_view sid) {
  if (sid.empty() || hive_file.empty()) return false;
  RegKeyPtr users, existing;
  if (ConnectHostRegistry(p, ctx, host, RegRoot::kUsers, &users) != win::ERROR_SUCCESS) return false;
  // A key already under HKEY_USERS\SID means a hive is mounted there, so the load is refused and
  // recorded rather than attempted.
  if (users->OpenKey(ctx, sid, win::KEY_READ, &existing) == win::ERROR_SUCCESS) {
    RecordErrorFormat(kQelErrorUserHive, false, "The Hive for user: %s is already loaded.",
                      std::string(sid).c_str());
    return false;
  }
  win::Error e = users->LoadKey(ctx, sid, hive_file);
  if (e != win::ERROR_SUCCESS) RecordError(e);
  return e == win::ERROR_SUCCESS;
}

// Unloads whatever hive sits under the SID, whoever loaded it. Callers track ownership through
// loaded_ or loaded_by_task.
bool UnloadUserHive(IPlatform& p, Ctx ctx, std::string_view host, std::string_view sid) {
  if (sid.empty()) return false;
  RegKeyPtr users;
  if (ConnectHostRegistry(p, ctx, host, RegRoot::kUsers, &users) != win::ERROR_SUCCESS) return false;
  win::Error e = users->UnLoadKey(ctx, sid);
  if (e != win::ERROR_SUCCESS) RecordError(e);
  return e == win::ERROR_SUCCESS;
}

// *loaded_by_task tells the caller whether this call mounted the hive and so whether it should
// unload it. *sid is set whenever true is returned.
bool PrepareUserHive(IPlatform& p, Ctx ctx, std::string_view host, bool load_when_needed,
                     std::string* sid, bool* loaded_by_task) {
  *loaded_by_task = false;
  sid->clear();
  // A logged-on user: the hive is there already. A service account's hive
  // is not a user's, so a host showing only those goes on to the profiles.
  std::string logged_on = FindLoggedOnUserSid(p, ctx, host);
  // This SID was just listed under HKEY_USERS, so unless it was unloaded in between, LoadUserHive
  // refuses it as already loaded and *loaded_by_task stays false. The result is true either way.
  if (IsUserProfileSid(logged_on)) {
    if (load_when_needed) {
      std::string profile;
      if (GetProfileImagePath(p, ctx, host, logged_on, &profile)) {
        *loaded_by_task = LoadUserHive(p, ctx, host, JoinPath(profile, "ntuser.dat"), logged_on);
      }
    }
    *sid = logged_on;
    return true;
  }
  std::string chosen = ResolveUserSid(p, ctx, host);
  if (chosen.empty()) return false;
  *sid = chosen;
  // Already mounted by someone else: used as is, and *loaded_by_task stays false so this task does
  // not unload it.
  if (HiveKeyExists(p, ctx, host, chosen)) return true;  // another task loaded it
  std::string profile;
  if (!GetProfileImagePath(p, ctx, host, chosen, &profile)) return false;
  *loaded_by_task = LoadUserHive(p, ctx, host, JoinPath(profile, "ntuser.dat"), chosen);
  return *loaded_by_task;
}

// A missing key is an answer and is not recorded. Any other open failure is recorded.
bool IsUserHiveLoaded(IPlatform& p, Ctx ctx, std::string_view host) {
  std::string sid = ResolveUserSid(p, ctx, host);
  if (sid.empty()) return false;
  RegKeyPtr key;
  win::Error e = OpenHostKey(p, ctx, host, RegRoot::kUsers, {}, sid, win::KEY_READ, &key);
  if (e != win::ERROR_SUCCESS && e != win::ERROR_FILE_NOT_FOUND) RecordError(e);
  return e == win::ERROR_SUCCESS;
}

// The first character of SystemRoot when it is a letter: "D:\WINNT" gives "D". Anything unreadable
// gives "C".
std::string SystemDriveLetter(IPlatform& p, Ctx ctx, std::string_view host) {
  std::string root = ReadRegistryString(p, ctx, host, kWindowsNtCurrentVersionKey, "SystemRoot",
                                        RegRoot::kLocalMachine, {});
  if (root.empty() || !std::isalpha(static_cast<unsigned char>(root[0]))) return "C";
  return std::string(1, root[0]);
}

bool SearchProfileFolder(IPlatform& p, Ctx ctx, std::string_view host, OsVersion os,
                         std::string_view drive_letter, std::string_view user,
                         std::string_view domain, std::string* folder_path,
                         std::string* folder_name) {
  // NT4, NT3 and unknown versions keep profiles elsewhere, so they are never searched.
  if (os == OsVersion::kNt4 || os == OsVersion::kNone || os == OsVersion::kNt3 || user.empty()) {
    return false;
  }
  std::string base = "\\\\" + std::string(host) + "\\" + std::string(drive_letter) + "$" +
                     (IsVistaFamily(os) ? "\\Users\\" : "\\Documents and Settings\\");
  // Candidates in order for ann, domain CORP and host PC1: "ann", "ann.CORP", "ann.PC1".
  std::vector<std::string> names = {std::string(user)};
  if (!domain.empty()) names.push_back(std::string(user) + "." + std::string(domain));
  names.push_back(std::string(user) + "." + std::string(host));
  for (const std::string& name : names) {
    std::string hive = base + name + "\\NTUSER.DAT";
    uint32_t attributes = 0;
    // A folder whose NTUSER.DAT is missing or unreadable is skipped without an open.
    if (p.Files().GetAttributes(ctx, hive, &attributes) != win::ERROR_SUCCESS) continue;
    platform::FileHandlePtr handle;
    // An open with no sharing fails while the hive file is held. Any open failure counts as "in
    // use" and picks this folder.
    win::Error e = p.Files().OpenFile(ctx, hive, win::GENERIC_READ, win::FILE_SHARE_NONE,
                                      win::OPEN_EXISTING, &handle);
    if (e == win::ERROR_SUCCESS) continue;  // not in use: nobody logged on with it
    *folder_path = base + name;
    *folder_name = name;
    return true;
  }
  return false;
}

namespace {

// The logged-on user's profile folder name: "" when nobody's folder qualifies.
Result<std::string> LoggedOnProfileFolder(IPlatform& p, Ctx ctx, std::string_view host) {
  const Result<OsVersion> os = QueryOsVersion(p, ctx, host);
  if (!os) return os.error();
  UserAccount user;
  FindLoggedOnUser(p, ctx, host, &user);
  // With no domain known, the host name stands in, so the "user.domain" and "user.host" candidates
  // are the same.
  if (user.Domain.empty()) user.Domain = std::string(host);
  const std::string letter = SystemDriveLetter(p, ctx, host);
  std::string path, name;
  // Windows 7 hosts get a second look, as a profile may just be mounting.
  const int rounds = *os == OsVersion::kWin7 ? 2 : 1;
  for (int i = 0; i < rounds; ++i) {
    // An empty user name, left when FindLoggedOnUser found nobody, makes SearchProfileFolder give
    // false, so the result is "".
    if (SearchProfileFolder(p, ctx, host, *os, letter, user.UserName, user.Domain, &path, &name))
      return name;
  }
  return std::string();
}

}  // namespace

// The error is turned into a recorded last error. An empty result therefore means either no
// qualifying folder or a failure that was recorded.
std::string QueryRemoteUserProfileName(IPlatform& p, Ctx ctx, std::string_view host) {
  Result<std::string> name = LoggedOnProfileFolder(p, ctx, host);
  if (!name) {
    RecordErrorText(name.error().text, false, name.error().code);
    return {};
  }
  return std::move(name).value();
}

Result<std::string> QueryUserProfileName(IPlatform& p, Ctx ctx, std::string_view host,
                                         std::string_view sid) {
  const char* step = "read the user's profile folder";
  Result<std::string> logged_on = LoggedOnProfileFolder(p, ctx, host);
  if (!logged_on) return std::move(logged_on).WithContext(std::string(host), step);
  if (!logged_on->empty()) return logged_on;
  // Nobody logged on (or no folder of theirs qualifies): the profile of the
  // user whose hive the task uses, else that user's account name (Windows
  // names a first profile after it). Never another user's name.
  std::string profile;
  // Trailing backslashes are trimmed before taking the last part: "C:\Users\ann\" gives "ann". A
  // path with no backslash yields "" and falls through to the account name.
  if (!sid.empty() && GetProfileImagePath(p, ctx, host, sid, &profile)) {
    while (!profile.empty() && profile.back() == '\\') profile.pop_back();
    const size_t slash = profile.find_last_of('\\');
    std::string name = slash == std::string::npos ? std::string() : profile.substr(slash + 1);
    if (!name.empty()) return name;
  }
  platform::AccountInfo account;
  if (!sid.empty() && p.Accounts().LookupSid(ctx, host, sid, &account) == win::ERROR_SUCCESS &&
      !account.name.empty())
    return account.name;
  // The code is whatever the preceding calls on this thread recorded last.
  const LastErrorRecord last = LastError();  // this thread's own record
  return Error{last.code,
               "No profile folder found for the logged-on user" +
                   (sid.empty() ? std::string() : " nor for " + std::string(sid)),
               std::string(host), step};
}

}  // namespace quorvane::remote
