// Choosing the user of a host, loading and releasing that user's hive.
#include "remote/user_hive.h"

#include <gtest/gtest.h>

#include "host_lab.h"
#include "support/log.h"

namespace quorvane::remote {
namespace {

using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;
using quorvane::testing::UserHive;

// One default-constructed call context shared by every platform call in these tests; no test
// varies it.
const platform::CallContext kCtx;
// Two SIDs of one domain that differ only in the last sub-authority, 1001 against 1002, so the
// tests can tell which user a function picked.
constexpr char kSid1[] = "S-1-5-21-1-2-3-1001";
constexpr char kSid2[] = "S-1-5-21-1-2-3-1002";
// The trailing backslash lets Profile append a SID directly to form each profile key path.
constexpr char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";

// Builds the host's SOFTWARE hive text with CurrentVersion 6.1 and SystemRoot C:\Windows, then
// appends any extra keys such as profile entries; the default empty extra gives just the version
// key.
std::string Win7Software(const std::string& extra = "") {
  return RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                {{"CurrentVersion", "6.1"}, {"SystemRoot", "C:\\Windows"}}) +
         extra;
}

// Emits one ProfileList entry for sid with its ProfileImagePath, preceded by a ;LastWrite= line
// with the time the tests rely on to rank profiles: on NOBODY, kSid2 at 2021 is expected to beat
// kSid1 at 2020.
std::string Profile(const std::string& sid, const std::string& path, const std::string& when) {
  return ";LastWrite=" + when + "\r\n" +
         RegKey(Hklm(std::string(kProfileList) + sid), {{"ProfileImagePath", path}});
}

// Checks through HKEY_USERS, independently of the module's own IsUserHiveLoaded, whether a hive is
// mounted under sid, by opening a Software subkey the user hive is expected to hold.
bool UserKeyExists(platform::IPlatform& p, const std::string& host, const std::string& sid) {
  platform::RegKeyPtr users, key;
  // A failed connect returns false instead of asserting, so an unreachable host reads the same as
  // an unloaded hive.
  if (p.Registry().ConnectRegistry(kCtx, host, RegRoot::kUsers, &users) != 0) return false;
  return users->OpenKey(kCtx, sid + "\\Software\\Acme", win::KEY_READ, &key) == 0;
}

// Each pair gives a hive name and the SID text ParseSidText should produce. Accepted names show
// that a lower-case s is raised to S and leading zeros are dropped (01 becomes 1). Rejected ones
// cover too few or too many sub-authorities, non-digits, a _Classes suffix and a sub-authority
// beyond 32 bits.
TEST(SidTextTest, ParsesLoadedHiveNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"S-1-5-18", "S-1-5-18"},
      {"s-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001"},
      {"S-1-5-21-01-2-3-4-5-6-7", "S-1-5-21-1-2-3-4-5-6-7"},  // eight sub-authorities
      {"S-1-5", ""},                                            // no sub-authority
      {"S-1-5-21-1-2-3-4-5-6-7-8", ""},                         // nine: not cut short
      {".DEFAULT", ""},
      {"S-1-5-x", ""},
      {"S-1-5-21-1-2-3-1001_Classes", ""},
      {"S-1-5-99999999999", ""},
  };
  for (const auto& [name, expected] : cases) {
    std::string sid;
    bool ok = ParseSidText(name, &sid);
    // An empty expectation means the name must be refused, so a non-empty one alone decides that
    // parsing must succeed.
    EXPECT_EQ(ok, *expected != '\0') << name;
    // sid is compared only on success; after a refusal the test makes no claim about its content.
    if (ok) {
      EXPECT_EQ(sid, expected) << name;
    }
  }
}

// Each test gets a fresh lab of six hosts, each set up to steer user selection down one branch:
// one logged-on user, two logged-on users, nobody logged on, an unexpandable profile path, an XP
// host with only a default user name, and a host with nothing.
class UserHiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the process-wide log before each test so entries from an earlier test do not carry
    // into this one.
    ResetProcessLogForTesting();
    // Declares the host names the lab answers for; the Host, Software and File calls below then
    // fill each one in.
    lab_.Network({"ONE", "TWO", "NOBODY", "BADPATH", "XP", "EMPTY"});
    // One logged-on domain user whose profile folder carries the domain.
    lab_.Host("ONE", std::string(R"({"domain": "CORP", "users": [{"sid": ")") + kSid1 +
                         R"(", "name": "jsmith", "domain": "CORP",
                         "profile": "C:\\Users\\jsmith.CORP", "logged_on": true}]})");
    // The profile key points at jsmith.CORP, so that folder's NTUSER.DAT is the hive in use, not
    // the one in a folder named after the user alone.
    lab_.Software("ONE", Win7Software(Profile(kSid1, "C:\\Users\\jsmith.CORP", "2020-01-01T00:00:00Z")));
    lab_.File("ONE", "Users/jsmith.CORP/NTUSER.DAT", UserHive("jsmith"));
    lab_.File("ONE", "Users/jsmith/NTUSER.DAT", UserHive("stale"));  // not in use

    // Both users are logged on and there are no ProfileList entries, so the choice must come from
    // the logged-on set alone.
    lab_.Host("TWO", std::string(R"({"users": [{"sid": ")") + kSid1 +
                         R"(", "name": "a", "profile": "C:\\Users\\a", "logged_on": true},
                         {"sid": ")" + kSid2 +
                         R"(", "name": "b", "profile": "C:\\Users\\b", "logged_on": true}]})");
    lab_.Software("TWO", Win7Software());
    lab_.File("TWO", "Users/a/NTUSER.DAT", UserHive("a"));
    lab_.File("TWO", "Users/b/NTUSER.DAT", UserHive("b"));

    // Nobody logged on: two profiles, the second written last.
    lab_.Host("NOBODY", std::string(R"({"users": [{"sid": ")") + kSid1 +
                            R"(", "name": "old", "profile": "C:\\Users\\old"},
                            {"sid": ")" + kSid2 + R"(", "name": "bob", "profile": "C:\\Users\\bob"}]})");
    // The S-1-5-18 entry is the newest written, yet it must not be chosen; kSid2's path uses
    // %SystemDrive%, which is expected to expand to C: on this host.
    lab_.Software("NOBODY",
                  Win7Software(Profile(kSid1, "C:\\Users\\old", "2020-01-01T00:00:00Z") +
                               Profile(kSid2, "%SystemDrive%\\Users\\bob", "2021-06-01T00:00:00Z") +
                               Profile("S-1-5-18", "%systemroot%\\system32\\config\\systemprofile",
                                       "2022-01-01T00:00:00Z")));
    lab_.File("NOBODY", "Users/old/NTUSER.DAT", UserHive("old"));
    lab_.File("NOBODY", "Users/bob/NTUSER.DAT", UserHive("bob"));

    lab_.Host("BADPATH", std::string(R"({"users": [{"sid": ")") + kSid1 +
                             R"(", "name": "x", "profile": "C:\\Users\\x"}]})");
    // %HOMEDRIVE% is a placeholder the expansion refuses, which drives the failure checked in
    // ProfilePathPlaceholders.
    lab_.Software("BADPATH", Win7Software(Profile(kSid1, "%HOMEDRIVE%\\Users\\x", "2020-01-01T00:00:00Z")));
    lab_.File("BADPATH", "Users/x/NTUSER.DAT", UserHive("x"));

    lab_.Host("XP", R"({"arch": "x86"})");
    // Windows 5.1 with SystemRoot on D: and a Winlogon DefaultUserName but no default domain; with
    // no users or files it serves only the system-drive and last-logged-on checks.
    lab_.Software("XP", RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                               {{"CurrentVersion", "5.1"}, {"SystemRoot", "D:\\WINDOWS"}}) +
                            RegKey(Hklm("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"),
                                   {{"DefaultUserName", "jsmith"}}));
    // No users, no SOFTWARE hive and no files; a test may refill this host before calling Open.
    lab_.Host("EMPTY", "{}");
  }

  // SetUp registers hosts, hives and files on it, and each test calls Open to get the platform
  // view of them.
  HostLab lab_;
};

// A logged-on user's hive is already mounted, so PrepareUserHive returns that SID with loaded
// false, leaving the caller nothing to unload.
TEST_F(UserHiveTest, OneLoggedOnUserIsChosenAndNothingLoaded) {
  platform::IPlatform& p = lab_.Open();
  EXPECT_EQ(FindLoggedOnUserSid(p, kCtx, "ONE"), kSid1);
  UserAccount user;
  ASSERT_TRUE(FindLoggedOnUser(p, kCtx, "ONE", &user));
  EXPECT_EQ(user.UserName, "jsmith");
  EXPECT_EQ(user.Domain, "CORP");

  std::string sid;
  // loaded starts true so the test proves PrepareUserHive clears it instead of leaving it
  // untouched.
  bool loaded = true;
  ASSERT_TRUE(PrepareUserHive(p, kCtx, "ONE", true, &sid, &loaded));
  EXPECT_EQ(sid, kSid1);
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(UserKeyExists(p, "ONE", kSid1));
  EXPECT_TRUE(IsUserHiveLoaded(p, kCtx, "ONE"));
  // The folder whose hive is in use, not the stale one named after the user.
  EXPECT_EQ(QueryRemoteUserProfileName(p, kCtx, "ONE"), "jsmith.CORP");
}

// With two users logged on, the SID that sorts last is taken: 1002 beats 1001, so kSid2 wins.
TEST_F(UserHiveTest, TwoLoggedOnUsersTheLastSortingWins) {
  platform::IPlatform& p = lab_.Open();
  std::string sid;
  bool loaded = true;
  ASSERT_TRUE(PrepareUserHive(p, kCtx, "TWO", true, &sid, &loaded));
  EXPECT_EQ(sid, kSid2);
  EXPECT_FALSE(loaded);
}

TEST_F(UserHiveTest, NobodyLoggedOnLoadsTheNewestProfileForTheTask) {
  platform::IPlatform& p = lab_.Open();
  // Only service accounts are loaded: they resolve, but are nobody's HKCU.
  EXPECT_EQ(FindLoggedOnUserSid(p, kCtx, "NOBODY"), "S-1-5-20");
  // kSid2's entry was written in 2021, after kSid1's in 2020, and the later service-account entry
  // is passed over.
  EXPECT_EQ(FindNewestProfileSid(p, kCtx, "NOBODY"), kSid2);
  // No user hive is mounted yet, so there is no profile folder name to report either.
  EXPECT_FALSE(IsUserHiveLoaded(p, kCtx, "NOBODY"));
  EXPECT_EQ(QueryRemoteUserProfileName(p, kCtx, "NOBODY"), "");

  std::string sid;
  bool loaded = false;
  // Here PrepareUserHive has to mount kSid2's NTUSER.DAT itself, so loaded comes back true and the
  // caller owns the unload.
  ASSERT_TRUE(PrepareUserHive(p, kCtx, "NOBODY", true, &sid, &loaded));
  EXPECT_EQ(sid, kSid2);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(UserKeyExists(p, "NOBODY", kSid2));
  EXPECT_TRUE(IsUserHiveLoaded(p, kCtx, "NOBODY"));

  // A second task on the same host uses the loaded hive and leaves it.
  std::string sid2;
  bool loaded2 = true;
  // The hive mounted by the first call now counts as loaded, so this call reports loaded false and
  // the unload stays with the first task.
  ASSERT_TRUE(PrepareUserHive(p, kCtx, "NOBODY", true, &sid2, &loaded2));
  EXPECT_EQ(sid2, kSid2);
  EXPECT_FALSE(loaded2);

  // The unload uses the SID returned by the first call; afterwards that user's key is gone from
  // HKEY_USERS.
  EXPECT_TRUE(UnloadUserHive(p, kCtx, "NOBODY", sid));
  EXPECT_FALSE(UserKeyExists(p, "NOBODY", kSid2));
  // Loading it again while it is mounted is refused with its own text.
  ASSERT_TRUE(LoadUserHive(p, kCtx, "NOBODY", "C:\\Users\\bob\\NTUSER.DAT", kSid2));
  EXPECT_FALSE(LoadUserHive(p, kCtx, "NOBODY", "C:\\Users\\bob\\NTUSER.DAT", kSid2));
  EXPECT_EQ(LastErrorText(), std::string("The Hive for user: ") + kSid2 + " is already loaded.");
  EXPECT_TRUE(UnloadUserHive(p, kCtx, "NOBODY", kSid2));
}

// GetProfileImagePath reads ProfileImagePath for a SID and expands its placeholders against the
// host's own environment.
TEST_F(UserHiveTest, ProfilePathPlaceholders) {
  platform::IPlatform& p = lab_.Open();
  std::string path;
  ASSERT_TRUE(GetProfileImagePath(p, kCtx, "NOBODY", kSid2, &path));
  EXPECT_EQ(path, "C:\\Users\\bob");

  // The host's own system drive, not the administrator's.
  std::vector<std::string> env = HostEnvironment(p, kCtx, "XP");
  // Every %name% is replaced, with names matched regardless of case: %SystemDrive% becomes D: and
  // %systemroot% becomes D:\WINDOWS, both taken from the XP host's SystemRoot.
  ASSERT_TRUE(ExpandPlaceholders("%SystemDrive%\\Documents and Settings\\x;%systemroot%", env, &path));
  EXPECT_EQ(path, "D:\\Documents and Settings\\x;D:\\WINDOWS");
  // The drive letter comes from the host's SystemRoot; EMPTY has none, so C is the fallback.
  EXPECT_EQ(SystemDriveLetter(p, kCtx, "XP"), "D");
  EXPECT_EQ(SystemDriveLetter(p, kCtx, "EMPTY"), "C");

  // An unknown placeholder fails, so the hive is not loaded.
  EXPECT_FALSE(GetProfileImagePath(p, kCtx, "BADPATH", kSid1, &path));
  EXPECT_EQ(LastErrorCode(), 1008u);
  std::string sid;
  bool loaded = true;
  // PrepareUserHive stops on the same expansion failure, leaving loaded false and nothing mounted.
  EXPECT_FALSE(PrepareUserHive(p, kCtx, "BADPATH", true, &sid, &loaded));
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(UserKeyExists(p, "BADPATH", kSid1));
}

TEST_F(UserHiveTest, LastLoggedOnUser) {
  platform::IPlatform& p = lab_.Open();
  UserAccount user;
  // XP with a default user name but no domain: both empty and the reason recorded.
  EXPECT_FALSE(FindLastLoggedOnUser(p, kCtx, "XP", &user));
  EXPECT_EQ(user.UserName, "");
  EXPECT_EQ(LastErrorText(), "No Default User/Domain name available.");

  // A host with no user at all and no profiles: nothing to prepare.
  std::string sid;
  bool loaded = true;
  EXPECT_FALSE(PrepareUserHive(p, kCtx, "EMPTY", true, &sid, &loaded));
  // ResolveUserSid finds nothing on EMPTY either and returns an empty string.
  EXPECT_EQ(ResolveUserSid(p, kCtx, "EMPTY"), "");
}

// Refills EMPTY before Open with a LogonUI LastLoggedOnSAMUser value in DOMAIN\name form and a
// matching user entry whose hive is not mounted.
TEST_F(UserHiveTest, LastLoggedOnSamUserOfNewerWindows) {
  lab_.Software("EMPTY",
                Win7Software(RegKey(Hklm("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI"),
                                    {{"LastLoggedOnSAMUser", "CORP\\jsmith"}})));
  lab_.Host("EMPTY", std::string(R"({"users": [{"sid": ")") + kSid1 +
                         R"(", "name": "jsmith", "domain": "CORP", "profile": "C:\\Users\\jsmith"}]})");
  platform::IPlatform& p = lab_.Open();
  UserAccount user;
  // FindLastLoggedOnUser splits CORP\jsmith into domain and name and resolves the SID from the
  // host's user list.
  ASSERT_TRUE(FindLastLoggedOnUser(p, kCtx, "EMPTY", &user));
  EXPECT_EQ(user.Domain, "CORP");
  EXPECT_EQ(user.Sid, kSid1);
  // Not taken by ResolveUserSid: that user's hive is not loaded.
  EXPECT_EQ(ResolveUserSid(p, kCtx, "EMPTY"), "");
}

}  // namespace
}  // namespace quorvane::remote
