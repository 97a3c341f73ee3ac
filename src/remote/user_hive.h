#pragma once
// The user whose HKEY_CURRENT_USER a task means on a remote host, that
// user's SID, and the user's hive made reachable as HKEY_USERS\SID.
//
// After PrepareUserHive the engine addresses every HKEY_CURRENT_USER key as
// HKEY_USERS + "\" + SID + "\" + key path (see system_info.h). Failures of
// the host give false or empty and are recorded as the calling thread's last
// error; QueryUserProfileName returns its error instead.
#include <string>
#include <string_view>
#include <vector>

#include "remote/system_info.h"

namespace quorvane::remote {

// How the SID is searched; the program always uses the current credentials
// and the profile list.
struct TFindSidParameters {
  bool UseCurrentCredentials = true;
  std::string UserName;
  std::string Domain;
  std::string Password;  // never logged or stored
  std::string Host;
  int SearchMethod = 2;  // 0 loaded hives, 1 user accounts, 2 profile list
};

struct UserAccount {
  std::string UserName;
  std::string Domain;
  std::string Sid;
};

// Only SIDs of this form are user profiles.
bool IsUserProfileSid(std::string_view sid);

// Parses a loaded hive's name as a SID ("S-" revision, authority, 1 to 8
// sub-authorities) and gives its canonical text; false for anything else.
bool ParseSidText(std::string_view name, std::string* canonical);

// The last name of HKEY_USERS (registry order, ".default" and "...Classes"
// skipped) that parses as a SID and resolves as an account on the host. When
// no user is logged on this is a service account ("S-1-5-20").
std::string FindLoggedOnUserSid(IPlatform& p, Ctx ctx, std::string_view host);
// The same enumeration with name and domain; falls back to
// FindLastLoggedOnUser. True when user name and SID are both known.
bool FindLoggedOnUser(IPlatform& p, Ctx ctx, std::string_view host, UserAccount* out);
// LogonUI "LastLoggedOnSAMUser" (Vista and later) or Winlogon
// "DefaultUserName" / "DefaultDomainName" (older), looked up on the host.
bool FindLastLoggedOnUser(IPlatform& p, Ctx ctx, std::string_view host, UserAccount* out);
// The "S-1-5-21" subkey of the profile list written last; "" when none.
std::string FindNewestProfileSid(IPlatform& p, Ctx ctx, std::string_view host);
// Every user profile SID of the profile list (registry order).
std::vector<std::string> ListProfileSids(IPlatform& p, Ctx ctx, std::string_view host);

// The hive of a user who may not be logged on, reachable as HKEY_USERS\SID
// while this object lives: loaded from the profile's NTUSER.DAT when it is
// not there yet, and then unloaded again by the destructor on every way out
// (with a context of its own, so a stop request does not leave it loaded).
class ScopedUserHive {
 public:
  ScopedUserHive(IPlatform& p, Ctx ctx, std::string host, std::string sid, std::string_view profile_path);
  ~ScopedUserHive();
  ScopedUserHive(const ScopedUserHive&) = delete;
  ScopedUserHive& operator=(const ScopedUserHive&) = delete;
  bool available() const { return available_; }
  bool loaded_here() const { return loaded_; }

 private:
  IPlatform& p_;
  std::string host_;
  std::string sid_;
  bool available_ = false;
  bool loaded_ = false;
};

// The user whose hive a task uses: a logged-on user, else the newest profile,
// else the last logged-on user when that user's hive is loaded. Service
// accounts are never chosen: their hives are not any user's HKEY_CURRENT_USER.
std::string ResolveUserSid(IPlatform& p, Ctx ctx, std::string_view host);

// The host's own placeholders for profile paths, as "%NAME%=value" lines:
// SYSTEMROOT, SYSTEMDRIVE, TMP, TEMP, WINDIR, COMSPEC.
std::vector<std::string> HostEnvironment(IPlatform& p, Ctx ctx, std::string_view host);
// Replaces every %NAME% of text from the environment lines (case ignored);
// false (error 1008 recorded) for a placeholder the list lacks.
bool ExpandPlaceholders(std::string_view text, const std::vector<std::string>& environment,
                        std::string* out);
// "ProfileImagePath" of the SID's profile, in drive letter form, expanded.
bool GetProfileImagePath(IPlatform& p, Ctx ctx, std::string_view host, std::string_view sid,
                         std::string* path);

// hive_file is a path as the host sees it ("C:\Users\x\NTUSER.DAT"). False
// (with "The Hive for user: SID is already loaded." recorded) when a key
// named sid is already there.
bool LoadUserHive(IPlatform& p, Ctx ctx, std::string_view host, std::string_view hive_file,
                  std::string_view sid);
bool UnloadUserHive(IPlatform& p, Ctx ctx, std::string_view host, std::string_view sid);

// The worker's entry point: chooses the user and, with load_when_needed,
// loads the hive of a user who is not logged on. loaded_by_task tells
// whether this call loaded it (and the task must unload it by its SID).
bool PrepareUserHive(IPlatform& p, Ctx ctx, std::string_view host, bool load_when_needed,
                     std::string* sid, bool* loaded_by_task);
// The hive of ResolveUserSid opens under HKEY_USERS.
bool IsUserHiveLoaded(IPlatform& p, Ctx ctx, std::string_view host);

// First letter of the host's "SystemRoot", "C" when unknown.
std::string SystemDriveLetter(IPlatform& p, Ctx ctx, std::string_view host);
// The profile folder search: under "\\host\L$\Documents and Settings\" (XP,
// W2K, W3K) or "\\host\L$\Users\" (Vista and later) the folders user,
// user.domain and user.host are tried; the first whose "NTUSER.DAT" exists
// and is in use (cannot be opened exclusively) is the profile folder. NT4 is
// never searched. False when none qualifies.
bool SearchProfileFolder(IPlatform& p, Ctx ctx, std::string_view host, OsVersion os,
                         std::string_view drive_letter, std::string_view user,
                         std::string_view domain, std::string* folder_path,
                         std::string* folder_name);
// Profile folder name of the logged-on user; "" when none qualifies or the
// host's Windows version cannot be read.
std::string QueryRemoteUserProfileName(IPlatform& p, Ctx ctx, std::string_view host);
// The profile folder name a task uses: the logged-on user's, else the last
// part of the ProfileImagePath of `sid` (the user whose hive the task uses),
// else that account's name.
// An error when neither can be learned: a guessed name would give wrong
// folder values.
Result<std::string> QueryUserProfileName(IPlatform& p, Ctx ctx, std::string_view host,
                                         std::string_view sid);

}  // namespace quorvane::remote
