/*
 * Works out, for a remote host reached through an administrative share, the share path behind each
 * folder variable (%win%, %desktop%, %programfiles% and the rest of FolderVariableNames), and
 * rewrites paths between variables and share paths. TFetchVariables::FetchFolderVariables checks
 * that the share shows a Windows folder, then FetchHalf fills one FolderVariablesHalf for the host
 * and one for a second computer: operating system, user and profile, then each FolderField from a
 * registry value turned into a share path, or from the per-family defaults of kRows when no value
 * serves. A SourceReader keeps one registry connection per root for these reads and expands %...%
 * placeholders inside values. TranslateVariables and PathToVariables later read only the Target
 * half of the record.
 */
#include "remote/folder_variables.h"

#include <functional>
#include <optional>

#include "remote/connection.h"
#include "remote/user_hive.h"
#include "support/log.h"
#include "support/pe/pe_image.h"
#include "support/text.h"

namespace quorvane::remote {

namespace {

using F = FolderField;

// Read under HKEY_LOCAL_MACHINE for machine values and under HKEY_USERS\<sid> for a user's values;
// its values are drive paths such as "C:\..." or texts holding %...% placeholders.
constexpr char kShellFoldersKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Where a row or placeholder takes its value: kSystemRoot appends the row's suffix to SystemRoot
// of kWindowsNtCurrentVersionKey, kUser and kMachine read kShellFoldersKey of the user or of the
// machine, kSpecial reads kWindowsCurrentVersionKey or the profile path, kNone reads nothing.
enum class Source { kNone, kSystemRoot, kUser, kMachine, kSpecial };

// One folder field with its registry source and the defaults used when that source yields no path.
// Defaults are relative to the share root: on host PC01 with share C$ and profile Administrator,
// the xp default of cookies on an XP-family host becomes "\\PC01\C$\Documents and
// Settings\Administrator\Cookies".
struct FolderRow {
  F field;
  const char* name;
  Source source;
  const char* value;  // value name, or the suffix of a SystemRoot row
  const char* vista;  // default of the Vista family ({P}: the profile name)
  const char* xp;     // default of the XP family
  // When set, the xp column is chosen only for NT4, 2000 and 2003, so Windows XP takes the vista
  // column ("\WINDOWS" rather than "\WINNT").
  bool marked;        // WINDOWS / WINNT families instead
};

// FolderFieldName indexes this table by enum value, so row i must describe field i. Rows of
// kSpecial with an empty value and the kNone row are filled by their own cases in FetchHalf, not
// through the registry.
constexpr FolderRow kRows[kFolderFieldCount] = {
    {F::kRoot, "root", Source::kSpecial, "", "", "", false},
    {F::kWin, "win", Source::kSystemRoot, "", "\\WINDOWS", "\\WINNT", true},
    {F::kWinSys, "winsys", Source::kSystemRoot, "\\System32", "\\WINDOWS\\System32", "\\WINNT\\System32", true},
    {F::kWinSys64, "winsys64", Source::kSystemRoot, "\\SysWOW64", "\\WINDOWS\\SysWOW64", "\\WINNT\\System32", true},
    {F::kProgramFiles, "programfiles", Source::kSpecial, "ProgramFilesDir", "\\Program Files", "\\Program Files", false},
    {F::kProgramFilesX86, "programfilesdirx86", Source::kSpecial, "ProgramFilesDir (x86)", "\\Program Files (x86)", "\\Program Files", true},
    {F::kCookies, "cookies", Source::kUser, "Cookies", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Cookies", "\\Documents and Settings\\{P}\\Cookies", false},
    {F::kStartupCurr, "startupcurr", Source::kUser, "Startup", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", "\\Documents and Settings\\{P}\\Start Menu\\Programs\\Startup", false},
    {F::kStartupAll, "startupall", Source::kMachine, "Common Startup", "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", "\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup", false},
    {F::kProfileCurr, "profilecurr", Source::kSpecial, "", "\\Users\\{P}", "\\Documents and Settings\\{P}", false},
    {F::kAllUsersProfile, "allusersprofile", Source::kSpecial, "", "\\Users\\Public", "\\Documents and Settings\\All Users", false},
    {F::kProfileAll, "profileall", Source::kSpecial, "", "\\Users\\Public", "\\Documents and Settings\\All Users", false},
    {F::kTemp, "temp", Source::kSpecial, "", "\\Users\\{P}\\AppData\\Local\\Temp", "\\Documents and Settings\\{P}\\Local Settings\\Temp", false},
    {F::kTempInternetFiles, "tempinternetfiles", Source::kSpecial, "", "\\Users\\{P}\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files", "\\Documents and Settings\\{P}\\Local Settings\\Temporary Internet Files", false},
    {F::kQuickLaunch, "quicklaunch", Source::kSpecial, "", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch", "\\Documents and Settings\\{P}\\Application Data\\Microsoft\\Internet Explorer\\Quick Launch", false},
    {F::kUsersAllUsers, "usersallusers", Source::kNone, "", "\\Users\\All Users", "\\Documents and Settings\\All Users", false},
    {F::kFavorites, "favorites", Source::kUser, "Favorites", "\\Users\\{P}\\Favorites", "\\Documents and Settings\\{P}\\Favorites", false},
    {F::kCommonFavorites, "commonfavorites", Source::kMachine, "Common Favorites", "\\Users\\{P}\\Favorites", "\\Documents and Settings\\All Users\\Favorites", false},
    {F::kPersonal, "personal", Source::kUser, "Personal", "\\Users\\{P}\\Documents", "\\Documents and Settings\\{P}\\My Documents", false},
    {F::kFonts, "fonts", Source::kUser, "Fonts", "\\WINDOWS\\Fonts", "\\WINNT\\Fonts", true},
    {F::kAppData, "appdata", Source::kUser, "Appdata", "\\Users\\{P}\\AppData\\Roaming", "\\Documents and Settings\\{P}\\Application Data", false},
    {F::kLocalAppData, "localappdata", Source::kUser, "Local AppData", "\\Users\\{P}\\AppData\\Local", "\\Documents and Settings\\{P}\\Local Settings\\Application Data", false},
    {F::kCommonAppData, "commonappdata", Source::kMachine, "Common AppData", "\\ProgramData", "\\Documents and Settings\\All Users\\Application Data", false},
    {F::kHistory, "history", Source::kUser, "History", "\\Users\\{P}\\AppData\\Local\\Microsoft\\Windows\\History", "\\Documents and Settings\\{P}\\Local Settings\\History", false},
    {F::kCommonDocuments, "commondocuments", Source::kMachine, "Common Documents", "\\Users\\Public\\Documents", "\\Documents and Settings\\All Users\\Documents", false},
    {F::kAdminTools, "admintools", Source::kUser, "Administrative Tools", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools", "\\Documents and Settings\\{P}\\Start Menu\\Programs\\Administrative Tools", false},
    {F::kCommonAdminTools, "commonadmintools", Source::kMachine, "Common Administrative Tools", "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools", "\\Documents and Settings\\All Users\\Start Menu\\Programs\\Administrative Tools", false},
    {F::kStartMenu, "startmenu", Source::kUser, "Start Menu", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu", "\\Documents and Settings\\{P}\\Start Menu", false},
    {F::kPrograms, "programs", Source::kUser, "Programs", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs", "\\Documents and Settings\\{P}\\Start Menu\\Programs", false},
    {F::kCommonPrograms, "commonprograms", Source::kMachine, "Common Programs", "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", "\\Documents and Settings\\All Users\\Start Menu\\Programs", false},
    {F::kDesktop, "desktop", Source::kUser, "DeskTop", "\\Users\\{P}\\Desktop", "\\Documents and Settings\\{P}\\Desktop", false},
    {F::kCommonDesktop, "commondesktop", Source::kMachine, "Common Desktop", "\\Users\\Public\\Desktop", "\\Documents and Settings\\All Users\\Desktop", false},
    {F::kCommonStartup, "commonstartup", Source::kMachine, "Common Startup", "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", "\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup", false},
    {F::kMyPictures, "mypictures", Source::kUser, "My Pictures", "\\Users\\{P}\\Pictures", "\\Documents and Settings\\{P}\\My Documents\\My Pictures", false},
    {F::kTemplates, "templates", Source::kUser, "Templates", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Templates", "\\Documents and Settings\\{P}\\Templates", false},
    {F::kNetHood, "nethood", Source::kUser, "NetHood", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts", "\\Documents and Settings\\{P}\\NetHood", false},
    {F::kPrintHood, "printhood", Source::kUser, "PrintHood", "\\Users\\{P}\\AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts", "\\Documents and Settings\\{P}\\PrintHood", false},
};

// Placeholders inside registry folder values, in the order they are tried.
struct Placeholder {
  const char* text;
  Source source;  // kSystemRoot (value: suffix), kUser, kMachine, kSpecial
  const char* value;
};
// Expand takes the first entry, in this order, whose text occurs in the value, so one placeholder
// is replaced per round. Each text is closed by '%', so "%DESKTOP%" is not matched inside
// "%DESKTOPDIRECTORY%".
constexpr Placeholder kPlaceholders[] = {
    {"%WINSYSDIR%", Source::kSystemRoot, "\\System32"}, {"%WINDIR%", Source::kSystemRoot, ""},
    {"%DESKTOP%", Source::kUser, "DeskTop"}, {"%PROGRAMS%", Source::kUser, "Programs"},
    {"%PERSONAL%", Source::kUser, "Personal"}, {"%FAVORITES%", Source::kUser, "Favorites"},
    {"%STARTUP%", Source::kUser, "Startup"}, {"%RECENT%", Source::kUser, "Recent"},
    {"%SENDTO%", Source::kUser, "SendTo"}, {"%STARTMENU%", Source::kUser, "Start Menu"},
    {"%DESKTOPDIRECTORY%", Source::kUser, "DeskTop"}, {"%NETHOOD%", Source::kUser, "NetHood"},
    {"%FONTS%", Source::kUser, "Fonts"}, {"%TEMPLATES%", Source::kUser, "Templates"},
    {"%COMMONSTARTMENU%", Source::kMachine, "Common Start Menu"},
    {"%COMMONPROGRAMS%", Source::kMachine, "Common Programs"},
    {"%COMMONSTARTUP%", Source::kMachine, "Common Startup"},
    {"%COMMONDESKTOPDIRECTORY%", Source::kMachine, "Common Desktop"},
    {"%APPDATA%", Source::kUser, "Appdata"}, {"%PRINTHOOD%", Source::kUser, "PrintHood"},
    {"%LOCALAPPDATA%", Source::kUser, "Local AppData"},
    {"%COMMONFAVORITES%", Source::kMachine, "Common Favorites"},
    {"%INTERNETCACHE%", Source::kUser, "Cache"}, {"%COOKIES%", Source::kUser, "Cookies"},
    {"%HISTORY%", Source::kUser, "History"}, {"%COMMONAPPDATA%", Source::kMachine, "Common AppData"},
    {"%WINDOWS%", Source::kSystemRoot, ""}, {"%SYSTEMROOT%", Source::kSystemRoot, ""},
    {"%SYSTEM%", Source::kSystemRoot, "\\System32"},
    {"%PROGRAMFILES%", Source::kSpecial, "ProgramFilesDir"},
    {"%PROGRAMFILESX86%", Source::kSpecial, "ProgramFilesDir (x86)"},
    {"%MYPICTURES%", Source::kUser, "My Pictures"},
    {"%USERPROFILE%", Source::kSpecial, "profile"}, {"%PROFILEDIRECTORY%", Source::kSpecial, "profile"},
    {"%COMMONTEMPLATES%", Source::kMachine, "Common Templates"},
    {"%COMMONDOCUMENTS%", Source::kMachine, "Common Documents"},
    {"%COMMONADMINTOOLS%", Source::kMachine, "Common Administrative Tools"},
    {"%ADMINTOOLS%", Source::kUser, "Administrative Tools"},
};

// NT4, 2000, 2003 and XP, whose profiles lie under "Documents and Settings"; picks the xp column
// of unmarked rows.
bool IsXpFamily(OsVersion v) {
  return v == OsVersion::kXP || v == OsVersion::kNt4 || v == OsVersion::kW2K || v == OsVersion::kW3K;
}
// The same without XP; picks the xp column of marked rows, the ones that differ between "\WINNT"
// and "\WINDOWS".
bool IsWinNtFamily(OsVersion v) {
  return v == OsVersion::kNt4 || v == OsVersion::kW2K || v == OsVersion::kW3K;
}

// Upper-cases ASCII letters only; every other byte, including those of UTF-8 sequences, stays as
// it is. Used so placeholder texts match values in any case, and for the host part of share paths.
std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Reads the registry sources of one host over one connection per root.
class SourceReader {
 public:
  // HKEY_LOCAL_MACHINE is connected at once, HKEY_USERS only when a SID is given; the reads below
  // test each key pointer, so a root left without a key makes its reads return empty and callers
  // fall back to defaults.
  SourceReader(IPlatform& p, Ctx ctx, std::string_view host, std::string_view user_sid)
      : p_(p), ctx_(ctx), host_(host), sid_(user_sid) {
    ConnectHostRegistry(p, ctx, host, RegRoot::kLocalMachine, &hklm_);
    if (!sid_.empty()) ConnectHostRegistry(p, ctx, host, RegRoot::kUsers, &users_);
  }

  // Gives the raw registry text of one source, or empty when the connection, key or value is
  // missing; placeholders stay unexpanded, Expand handles them.
  std::string Read(Source source, std::string_view value) {
    switch (source) {
      case Source::kSystemRoot: {
        // An empty SystemRoot stays empty instead of becoming a bare suffix such as "\System32",
        // so the caller sees no value and uses its default.
        std::string root = Machine(kWindowsNtCurrentVersionKey, "SystemRoot");
        return root.empty() ? root : root + std::string(value);
      }
      case Source::kUser:
        // Reads HKEY_USERS\<sid>\...\Shell Folders; empty when no SID was given or HKEY_USERS was
        // not connected, so such a host gets the profile defaults.
        return users_ ? Value(*users_, sid_ + "\\" + kShellFoldersKey, value) : std::string();
      case Source::kMachine: return Machine(kShellFoldersKey, value);
      case Source::kSpecial:
        // "profile" is the value name of %USERPROFILE% and %PROFILEDIRECTORY%; it reads the
        // profile path of the reader's SID instead of a value under HKLM.
        if (value == "profile") {
          std::string path;
          return GetProfileImagePath(p_, ctx_, host_, sid_, &path) ? path : std::string();
        }
        // Other special values, such as "ProgramFilesDir" and "ProgramFilesDir (x86)", come from
        // kWindowsCurrentVersionKey under HKLM.
        return Machine(kWindowsCurrentVersionKey, value);
      default: return {};
    }
  }

  // Reads under HKEY_LOCAL_MACHINE through the reader's one connection; FetchHalf also uses it
  // directly for the version texts.
  std::string Machine(std::string_view key, std::string_view value) {
    return hklm_ ? Value(*hklm_, key, value) : std::string();
  }

  // Expands the placeholders of a value; a "%" of no placeholder stops.
  std::string Expand(std::string value, int depth = 0) {
    // Two limits stop runaway expansion: at most 64 replacements per call, and a nesting depth of
    // 8 beyond which a placeholder becomes empty. Example: "%SystemRoot%\Fonts" upper-cases to
    // "%SYSTEMROOT%\FONTS", matches %SYSTEMROOT%, reads SystemRoot "C:\Windows" and gives
    // "C:\Windows\Fonts".
    for (int round = 0; round < 64 && value.find('%') != std::string::npos; ++round) {
      std::string upper = AsciiUpper(value);
      const Placeholder* hit = nullptr;
      for (const Placeholder& ph : kPlaceholders) {
        if (upper.find(ph.text) != std::string::npos) {
          hit = &ph;
          break;
        }
      }
      // A '%' that starts no known placeholder is logged and left in the text; the value comes
      // back with what was replaced so far.
      if (hit == nullptr) {
        RecordErrorFormat(kQelErrorFolderVariable, false, "Unknown folder placeholder in: %s",
                          value.c_str());
        break;
      }
      // The value read for a placeholder may hold placeholders itself, so it is expanded first,
      // one level deeper.
      std::string replacement =
          depth < 8 ? Expand(Read(hit->source, hit->value), depth + 1) : std::string();
      // Every occurrence of the placeholder found is replaced, in any case; the loop then looks
      // again for a remaining '%'.
      value = ReplaceAllNoCase(value, hit->text, replacement);
    }
    return value;
  }

 private:
  // Opens the subkey for reading in the 64-bit view; empty when it does not open, otherwise
  // whatever QueryString gives for the value.
  std::string Value(platform::RegistryKey& root, std::string_view key, std::string_view value) {
    RegKeyPtr k;
    if (root.OpenKey(ctx_, key, win::KEY_READ | win::KEY_WOW64_64KEY, &k) != win::ERROR_SUCCESS) {
      return {};
    }
    return QueryString(*k, ctx_, value);
  }

  IPlatform& p_;
  Ctx ctx_;
  std::string host_;
  std::string sid_;
  RegKeyPtr hklm_;
  RegKeyPtr users_;
};

// 0 when the value cannot be read or holds no DWORD, so a missing policy value counts as off.
uint32_t ReadDword(platform::RegistryKey& key, Ctx ctx, std::string_view name) {
  platform::RegValue v;
  if (key.QueryValue(ctx, name, &v) != win::ERROR_SUCCESS) return 0;
  return v.AsDword().value_or(0);
}

// UAC is reported only for Vista, 7 and 8; any other version, or a policy key that does not open,
// gives false.
bool ReadUacEnabled(IPlatform& p, Ctx ctx, std::string_view host, OsVersion os) {
  if (os != OsVersion::kVista && os != OsVersion::kWin7 && os != OsVersion::kWin8) return false;
  RegKeyPtr key;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {},
                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", win::KEY_READ,
                  &key) != win::ERROR_SUCCESS) {
    return false;
  }
  // EnableLUA must be exactly 1.
  bool lua = ReadDword(*key, ctx, "EnableLUA") == 1;
  if (os != OsVersion::kWin8) return lua;
  // On Windows 8 a host with EnableLUA off still counts as UAC-enabled when both
  // ConsentPromptBehaviorAdmin and PromptOnSecureDesktop are non-zero.
  return lua || (ReadDword(*key, ctx, "ConsentPromptBehaviorAdmin") != 0 &&
                 ReadDword(*key, ctx, "PromptOnSecureDesktop") != 0);
}

}  // namespace

// Relies on kRows being in FolderField order; gives the row's name, without the percent signs of
// the variable.
const char* FolderFieldName(FolderField field) { return kRows[static_cast<int>(field)].name; }

// The variables recognised in paths, each lower-case and closed by '%'. Some fields have two
// spellings (%profileall% and %profileallnew%, %desktop% and %desktopdirectory%), while
// kAllUsersProfile has none. Built once, on the first call.
const std::vector<std::pair<std::string, FolderField>>& FolderVariableNames() {
  static const std::vector<std::pair<std::string, FolderField>> names = {
      {"%root%", F::kRoot}, {"%win%", F::kWin}, {"%winsys%", F::kWinSys},
      {"%winsys64%", F::kWinSys64}, {"%programfiles%", F::kProgramFiles},
      {"%programfilesdirx86%", F::kProgramFilesX86}, {"%cookies%", F::kCookies},
      {"%startupcurr%", F::kStartupCurr}, {"%startupall%", F::kStartupAll},
      {"%profilecurr%", F::kProfileCurr}, {"%profileall%", F::kProfileAll},
      {"%profileallnew%", F::kProfileAll}, {"%favorites%", F::kFavorites},
      {"%commonfavorites%", F::kCommonFavorites}, {"%personal%", F::kPersonal},
      {"%fonts%", F::kFonts}, {"%appdata%", F::kAppData}, {"%localappdata%", F::kLocalAppData},
      {"%commonappdata%", F::kCommonAppData}, {"%history%", F::kHistory},
      {"%commondocuments%", F::kCommonDocuments}, {"%admintools%", F::kAdminTools},
      {"%commonadmintools%", F::kCommonAdminTools}, {"%startmenu%", F::kStartMenu},
      {"%programs%", F::kPrograms}, {"%commonprograms%", F::kCommonPrograms},
      {"%desktop%", F::kDesktop}, {"%desktopdirectory%", F::kDesktop},
      {"%commondesktop%", F::kCommonDesktop}, {"%commondesktopdirectory%", F::kCommonDesktop},
      {"%commonstartup%", F::kCommonStartup}, {"%mypictures%", F::kMyPictures},
      {"%templates%", F::kTemplates}, {"%nethood%", F::kNetHood}, {"%printhood%", F::kPrintHood},
      {"%temp%", F::kTemp}, {"%tempinternetfiles%", F::kTempInternetFiles},
      {"%quicklaunch%", F::kQuickLaunch}, {"%usersallusers%", F::kUsersAllUsers},
  };
  return names;
}

// Reads a PE file over the share and gives the file version text of its version resource; empty
// when the read, the parse or the resource fails, so callers can try another place.
std::string RemoteFileVersion(IPlatform& p, Ctx ctx, std::string_view share_path) {
  // 256 << 20 bytes, that is 256 MiB, passed as the read limit.
  constexpr uint64_t kMaxImageBytes = 256ull << 20;
  std::string bytes;
  if (platform::ReadWholeFile(p.Files(), ctx, share_path, kMaxImageBytes, &bytes) !=
      win::ERROR_SUCCESS) {
    return {};
  }
  pe::PeImage image;
  if (!pe::PeImage::Parse(std::move(bytes), &image).ok()) return {};
  pe::VersionInfo info;
  if (!image.ReadVersionInfo(&info).ok()) return {};
  return info.FileVersionText();
}

// Fills record for host and second_computer through FetchHalf; only the host's half decides the
// result. On false, failure_ holds the code and text of the failing step for this host.
bool TFetchVariables::FetchFolderVariables(std::string_view host, std::string_view second_computer,
                                           bool always_use_old_program_files,
                                           std::string_view share, FolderVariables* record) {
  *record = FolderVariables{};
  // Cleared first so a record or failure left by an earlier host does not carry into this call.
  failure_ = Error{};
  // The reason is the failing call's own record on this thread, read at once.
  auto fail = [&] {
    const LastErrorRecord last = LastError();
    failure_ = Error{last.code, last.text, std::string(host), "fetch the folder values"};
    return false;
  };
  bool share_ok = false;
  // The same three folders as CheckFileSystemAccess, but under the given share instead of C$; the
  // first one present as a folder is enough.
  for (const char* folder : {"\\Program Files", "\\Windows", "\\Windows\\System32"}) {
    uint32_t attributes = 0;
    std::string path = "\\\\" + std::string(host) + "\\" + std::string(share) + folder;
    if (platform_.Files().GetAttributes(ctx_, path, &attributes) == win::ERROR_SUCCESS &&
        (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) {
      share_ok = true;
      break;
    }
  }
  if (!share_ok) {
    RecordErrorFormat(kQelErrorShareUnavailable, false,
                      "The administrative share of %s shows no Windows folder.",
                      std::string(host).c_str());
    return fail();
  }
  // FetchHalf fails only after recording why on this thread; fail() turns that record into
  // failure_.
  if (!FetchHalf(host, always_use_old_program_files, share, &record->Target)) return fail();
  // The second computer is informational: its failure does not fail the host.
  FetchHalf(second_computer, always_use_old_program_files, share, &record->Second);
  // Steps above may end early for a stopped worker with empty values instead of failing; this
  // check turns such a half-filled record into a failure carrying the stop's code.
  if (const win::Error cut = ctx_.Check(); cut != win::ERROR_SUCCESS) {
    failure_ = Error{cut, SystemErrorText(cut), std::string(host), "fetch the folder values"};
    return false;
  }
  return true;
}

// Fills one half for a host. The only failure is an unreadable operating system version; any later
// lookup that fails leaves its field empty or takes the table default, and the method returns
// true.
bool TFetchVariables::FetchHalf(std::string_view host, bool always_use_old_program_files,
                                std::string_view share, FolderVariablesHalf* half) {
  IPlatform& p = platform_;
  Ctx ctx = ctx_;
  *half = FolderVariablesHalf{};
  const std::string h(host);
  const std::string root = "\\\\" + h + "\\" + std::string(share);

  half->HostName = h;
  // Operating system. The folder table depends on the family, so a version
  // that cannot be read fails this half (only its name kept) instead of
  // assuming one.
  const Result<OsVersion> version = QueryOsVersion(p, ctx, host);
  // The error's text and code are recorded on this thread, where FetchFolderVariables reads them.
  if (!version) {
    RecordErrorText(version.error().text, false, version.error().code);
    return false;
  }
  const OsVersion os = *version;
  // OsCode and OsCodeCopy hold the same text.
  half->OsCode = half->OsCodeCopy = OsCodeText(os);
  half->OsName = OsNameText(os);

  // Logged-on user, else the last logged-on or default user.
  UserAccount user;
  FindLoggedOnUser(p, ctx, host, &user);
  // Nobody logged on shows only service accounts, whose names are no
  // profile: take the last logged-on user, else nobody.
  if (!IsUserProfileSid(user.Sid)) {
    UserAccount last;
    user = FindLastLoggedOnUser(p, ctx, host, &last) ? last : UserAccount{};
  }
  // The system drive letter is given to SearchProfileFolder; profile_name then falls back to the
  // user name and finally to "Administrator", so {P} in the defaults always has a value.
  const std::string letter = SystemDriveLetter(p, ctx, host);
  std::string profile_path, profile_name;
  SearchProfileFolder(p, ctx, host, os, letter, user.UserName, user.Domain, &profile_path,
                      &profile_name);
  if (profile_name.empty()) profile_name = user.UserName;
  if (profile_name.empty()) profile_name = "Administrator";

  half->HostName = h;
  // An account without a domain shows "WORKGROUP".
  half->Domain = user.Domain.empty() ? "WORKGROUP" : user.Domain;
  half->ProfileName = profile_name;
  half->UserSid = user.Sid;

  // The user hive whose shell folders count: the logged-on one, else the
  // last logged-on user's when it is loaded.
  // A service account's hive (all that is loaded when nobody is logged on)
  // holds no user's folders: the defaults of the profile serve better.
  std::string hive_sid = FindLoggedOnUserSid(p, ctx, host);
  // A service account's SID is dropped, since its hive holds no user's folders.
  if (!IsUserProfileSid(hive_sid)) hive_sid.clear();
  // The last logged-on user's SID replaces it only when HKEY_USERS\<sid> opens, that is when that
  // hive is loaded.
  if (hive_sid.empty() && IsUserProfileSid(user.Sid)) {
    RegKeyPtr probe;
    if (OpenHostKey(p, ctx, host, RegRoot::kUsers, {}, user.Sid, win::KEY_READ, &probe) ==
        win::ERROR_SUCCESS) {
      hive_sid = user.Sid;
    }
  }
  // With an empty hive_sid the reader has no HKEY_USERS connection, so every kUser field takes its
  // default.
  SourceReader reader(p, ctx, host, hive_sid);

  half->ProductName = reader.Machine(kWindowsNtCurrentVersionKey, "ProductName");
  half->CurrentVersion = reader.Machine(kWindowsNtCurrentVersionKey, "CurrentVersion");
  half->CurrentBuildNumber = reader.Machine(kWindowsNtCurrentVersionKey, "CurrentBuildNumber");
  half->CSDVersion = reader.Machine(kWindowsNtCurrentVersionKey, "CSDVersion");
  // OsBits and Is64Bit come from two different tests, the registry's Wow6432Node and the share,
  // and are kept separately; the Program Files handling below uses Is64Bit.
  half->OsBits = HostHasWow6432Node(p, ctx, host) ? "x64" : "x86";
  half->Is64Bit = HostIs64BitByShare(p, ctx, host);
  half->UserHiveLoaded = IsUserHiveLoaded(p, ctx, host);
  half->UacEnabled = ReadUacEnabled(p, ctx, host, os);
  {
    std::vector<std::string> sids;
    // The first subkey name of Installer\UserData, in the order ListSubkeyNames gives, is kept; no
    // subkey leaves the field empty.
    ListSubkeyNames(p, ctx, host, {}, RegRoot::kLocalMachine, false, &sids,
                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData");
    if (!sids.empty()) half->InstallerUserDataSid = sids.front();
  }

  // Two families because marked and unmarked rows switch columns at different versions, see
  // FolderRow::marked.
  const bool xp_family = IsXpFamily(os);
  const bool winnt_family = IsWinNtFamily(os);
  // Share path of a row's default: share root plus the chosen column with {P} replaced by the
  // profile name. Example: row win is marked, so Windows 2000 gives "\\HOST\C$\WINNT" and XP gives
  // "\\HOST\C$\WINDOWS".
  auto default_of = [&](const FolderRow& row) {
    bool old = row.marked ? winnt_family : xp_family;
    return root + ReplaceAllNoCase(old ? row.xp : row.vista, "{P}", profile_name);
  };
  // Registry value to share path: "D:\x" -> "\\HOST\D$\x"; anything else is empty.
  auto to_share = [&](std::string value) -> std::string {
    // Placeholders are expanded before the drive letter is checked, so "%SystemRoot%\Fonts" can
    // still become a share path.
    value = reader.Expand(std::move(value));
    // Only a drive-letter path becomes a share path; a UNC path, a relative text or an empty value
    // gives empty, and by_rule then uses the default.
    if (value.size() < 2 || value[1] != ':') return {};
    std::string path = "\\\\" + AsciiUpper(h) + "\\" + value.substr(0, 1) + "$" + value.substr(2);
    // Example on host pc01: "C:\Users\Administrator\Desktop" gives
    // "\\PC01\C$\Users\Administrator\Desktop", whose "C$" is then replaced by the share; "D:\Data"
    // gives "\\PC01\D$\Data".
    return ReplaceAllNoCase(path, "C$", share);
  };
  // A field from its registry source when that yields a drive path, else from its default.
  auto by_rule = [&](const FolderRow& row) {
    std::string field = to_share(reader.Read(row.source, row.value));
    return field.empty() ? default_of(row) : field;
  };

  // Built on the system drive's administrative share (letter + "$"), not on the configured share.
  const std::string letter_root = "\\\\" + h + "\\" + letter + "$";
  std::string all_users;  // the all-users folder, from "Common Desktop"
  {
    // The all-users folder name is taken from the machine's Common Desktop path: the part after
    // "Documents and Settings\" (XP family) or "Users\", up to the next backslash. Example:
    // "C:\Users\Public\Desktop" with system drive C gives "\\HOST\C$\Users\Public".
    std::string common_desktop = reader.Machine(kShellFoldersKey, "Common Desktop");
    const char* marker = xp_family ? "Documents and Settings\\" : "Users\\";
    size_t at = FindNoCase(common_desktop, marker);
    if (at != std::string::npos) {
      std::string name = common_desktop.substr(at + std::string_view(marker).size());
      name = name.substr(0, name.find('\\'));
      if (!name.empty()) {
        all_users = letter_root + (xp_family ? "\\Documents and Settings\\" : "\\Users\\") + name;
      }
    }
  }

  // Every row of kRows is handled; rows without a case of their own follow by_rule.
  for (const FolderRow& row : kRows) {
    std::string& field = half->Folder(row.field);
    switch (row.field) {
      case F::kRoot: field = root; break;
      case F::kProgramFiles:
        // A registry value pointing at "Program Files (x86)" is folded back, so this field names
        // the 64-bit folder.
        field = ReplaceAllNoCase(by_rule(row), "Program Files (x86)", "Program Files");
        break;
      case F::kProgramFilesX86:
        // Only a 64-bit host reads its x86 folder from the registry; a 32-bit host gets the single
        // "\Program Files" of the share.
        field = half->Is64Bit ? by_rule(row) : root + "\\Program Files";
        break;
      case F::kProfileCurr:
        // The folder SearchProfileFolder found wins over the table default.
        field = profile_path.empty() ? default_of(row) : profile_path;
        break;
      case F::kAllUsersProfile:
      case F::kProfileAll:
        // Both fields take the all-users folder derived from Common Desktop when it could be read.
        field = all_users.empty() ? default_of(row) : all_users;
        break;
      case F::kTemp:
      case F::kTempInternetFiles:
      case F::kQuickLaunch: {
        static constexpr const char* kVista[] = {
            "\\AppData\\Local\\Temp", "\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files",
            "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"};
        static constexpr const char* kXp[] = {
            "\\Local Settings\\Temp", "\\Local Settings\\Temporary Internet Files",
            "\\Application Data\\Microsoft\\Internet Explorer\\Quick Launch"};
        // Index into kVista and kXp; relies on kTemp, kTempInternetFiles and kQuickLaunch
        // following each other in FolderField in this order, as they do in kRows.
        int i = static_cast<int>(row.field) - static_cast<int>(F::kTemp);
        // NT4 gets the bare "\\HOST\C$" root for these fields, with C$ fixed rather than the
        // configured share.
        if (os == OsVersion::kNt4) {
          field = "\\\\" + h + "\\C$";
        } else if (!profile_path.empty()) {
          // Example: profile path "\\HOST\C$\Users\Administrator" on Vista or later gives
          // "\\HOST\C$\Users\Administrator\AppData\Local\Temp" for temp.
          field = profile_path + (xp_family ? kXp[i] : kVista[i]);
        } else {
          field = default_of(row);
        }
        break;
      }
      case F::kUsersAllUsers:
        field = os == OsVersion::kNt4 ? "\\\\" + h + "\\C$" : default_of(row);
        break;
      default: field = by_rule(row); break;
    }
  }
  // On a 64-bit host the setting points both Program Files fields at "\Program Files" of the
  // share; 32-bit hosts are left as they are.
  if (always_use_old_program_files && half->Is64Bit) {
    half->Folder(F::kProgramFiles) = root + "\\Program Files";
    half->Folder(F::kProgramFilesX86) = root + "\\Program Files";
  }

  // File versions of the host's own files.
  std::string system_folder = to_share(reader.Read(Source::kSystemRoot, "\\System32"));
  // Without a readable SystemRoot the usual "\Windows\System32" of the share is assumed.
  if (system_folder.empty()) system_folder = root + "\\Windows\\System32";
  half->MsiVersion = RemoteFileVersion(p, ctx, system_folder + "\\msi.dll");
  half->InternetExplorerVersion =
      RemoteFileVersion(p, ctx, root + "\\Program Files\\Internet Explorer\\iexplore.exe");
  // When the fixed Program Files path gives no version, the host's own Program Files field is
  // tried.
  if (half->InternetExplorerVersion.empty()) {
    half->InternetExplorerVersion = RemoteFileVersion(
        p, ctx, half->Folder(F::kProgramFiles) + "\\Internet Explorer\\iexplore.exe");
  }
  // Newest runtime first: the first DLL that exists gives CppRuntimeVersion, even when its version
  // cannot be read, and the rest are not looked at.
  for (const char* dll : {"msvcp110.dll", "msvcp100.dll", "msvcp90.dll", "msvcp80.dll",
                          "msvcp71.dll", "msvcp70.dll", "msvcp60.dll", "msvcp50.dll"}) {
    uint32_t attributes = 0;
    std::string path = system_folder + "\\" + dll;
    if (p.Files().GetAttributes(ctx, path, &attributes) != win::ERROR_SUCCESS) continue;
    half->CppRuntimeVersion = RemoteFileVersion(p, ctx, path);
    break;
  }
  // True even when registry or version reads failed; those fields are empty or defaults.
  return true;
}

// --- Translations -----------------------------------------------------------

std::string TranslateVariables(std::string_view path, const FolderVariables& record,
                               bool use_old_program_files, bool target_is_64bit) {
  // Fills folder variables found in path from the Target half only; the Second half is never read.
  // The presence test is case-sensitive against the lower-case names, while the replacement
  // ignores case.
  const FolderVariablesHalf& t = record.Target;
  std::string result(path);
  for (const auto& [variable, field] : FolderVariableNames()) {
    if (path.find(variable) == std::string_view::npos) continue;
    std::string value = t.Folder(field);
    // On a 64-bit target the %programfiles% value is folded from "Program Files (x86)" to "Program
    // Files"; with use_old_program_files, %programfilesdirx86% takes the %programfiles% value.
    if (field == F::kProgramFiles && target_is_64bit) {
      value = ReplaceAllNoCase(value, "Program Files (x86)", "Program Files");
    } else if (field == F::kProgramFilesX86 && use_old_program_files) {
      value = t.Folder(F::kProgramFiles);
    }
    result = ReplaceAllNoCase(path, variable, value);
  }
  return result;
}

// Turns a share path back into variable form: a rule whose test matches gives the path with the
// folder text of its value replaced by its variable; when no rule matches, the host's "\\HOST\C$"
// prefix becomes %root%. Only the Target half is read.
std::string PathToVariables(std::string_view host, std::string_view path,
                            std::string_view profile_name, const FolderVariables& record,
                            bool target_is_64bit) {
  const FolderVariablesHalf& t = record.Target;
  const std::string P(profile_name);
  const std::string H(host);
  // Every test is a case-insensitive substring check on the original path.
  auto has = [&](std::string_view part) { return ContainsNoCase(path, part); };
  auto any = [&](std::initializer_list<std::string> parts) {
    for (const std::string& part : parts) {
      if (has(part)) return true;
    }
    return false;
  };
  struct Rule {
    std::function<bool()> applies;
    std::function<std::string()> value;
    const char* variable;
  };
  // Makes a value function that reads a Target field only when called, so a field is read only for
  // a rule whose test passed.
  auto field = [&](F f) { return [&t, f] { return t.Folder(f); }; };
  // A fixed Common Programs location on C$ of the host, replaced by itself rather than by a field.
  const std::string common_programs_literal =
      "\\\\" + H + "\\C$\\Users\\All Users\\Microsoft\\Windows\\Start Menu\\Programs";
  // Most tests end in a backslash so that "\Program Files\" does not match "\Program Files
  // (x86)\"; the negative parts keep a broad rule, such as %startmenu% or %appdata%, from matching
  // paths that a narrower rule like %programs% or %startupcurr% covers.
  const Rule rules[] = {
      {[&] { return has("\\Program Files\\"); },
       [&] {
         // Example: field "\\PC01\C$\Program Files" and path "\\PC01\C$\Program Files\App\a.exe"
         // give "%programfiles%\App\a.exe".
         std::string v = t.Folder(F::kProgramFiles);
         return target_is_64bit ? ReplaceAllNoCase(v, "Program Files (x86)", "Program Files") : v;
       },
       "%programfiles%"},
      {[&] { return has("\\Program Files (x86)\\"); }, field(F::kProgramFilesX86), "%programfilesdirx86%"},
      {[&] { return any({"\\C$\\WINDOWS\\", "C:\\WINDOWS\\"}); }, field(F::kWin), "%win%"},
      {[&] { return has("\\WINDOWS\\System32\\"); }, field(F::kWinSys), "%winsys%"},
      {[&] { return has("\\WINDOWS\\SysWOW64\\"); }, field(F::kWinSys64), "%winsys64%"},
      {[&] { return has("\\" + P + "\\Desktop\\"); }, field(F::kDesktop), "%desktop%"},
      {[&] { return any({"\\All Users\\Desktop\\", "\\Public\\Desktop\\"}); }, field(F::kCommonDesktop), "%commondesktop%"},
      {[&] {
         // Start Menu paths below Programs or Startup are left to the %programs% and startup
         // rules.
         return any({"\\" + P + "\\Start Menu\\", "\\" + P + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\"}) &&
                !any({"\\Programs\\", "\\Startup\\"});
       },
       field(F::kStartMenu), "%startmenu%"},
      {[&] {
         return any({"\\" + P + "\\Start Menu\\Programs\\",
                     "\\" + P + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"}) &&
                !has("\\Startup\\");
       },
       field(F::kPrograms), "%programs%"},
      {[&] {
         return any({"\\All Users\\Start Menu\\Programs\\", "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\",
                     "\\Users\\All Users\\Microsoft\\Windows\\Start Menu\\Programs\\"}) &&
                !has("\\Startup\\");
       },
       field(F::kCommonPrograms), "%commonprograms%"},
      {[&] { return has(common_programs_literal + "\\") && !has("\\Startup\\"); },
       [&] { return common_programs_literal; }, "%commonprograms%"},
      {[&] {
         return any({"\\" + P + "\\Start Menu\\Programs\\Startup\\",
                     "\\Users\\" + P + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"});
       },
       field(F::kStartupCurr), "%startupcurr%"},
      {[&] {
         return any({"\\All Users\\Start Menu\\Programs\\Startup\\",
                     "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"});
       },
       field(F::kStartupAll), "%startupall%"},
      {[&] {
         return any({"\\Documents and Settings\\" + P + "\\Application Data\\", "\\Users\\" + P + "\\AppData\\Roaming\\"}) &&
                !any({"\\Microsoft\\Windows\\Start Menu\\", "\\Microsoft\\Windows\\Start Menu\\Programs\\",
                      "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"});
       },
       field(F::kAppData), "%appdata%"},
      {[&] {
         // Local application data of service profiles under \Windows\ServiceProfiles is excluded.
         return any({"\\Local Settings\\Application Data\\", "\\AppData\\Local\\"}) &&
                !has("\\Windows\\ServiceProfiles\\");
       },
       field(F::kLocalAppData), "%localappdata%"},
      {[&] {
         return any({"\\All Users\\Application Data\\", "\\ProgramData\\"}) &&
                !any({"\\Microsoft\\Windows\\Start Menu\\Programs\\",
                      "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"});
       },
       field(F::kCommonAppData), "%commonappdata%"},
      {[&] {
         // The profile itself matches only when the path lies in none of the profile subfolders
         // listed here.
         return any({"\\Documents and Settings\\" + P + "\\", "\\Users\\" + P + "\\"}) &&
                !any({"\\Desktop\\", "\\Start Menu\\", "\\Start Menu\\Programs\\", "\\Start Menu\\Programs\\Startup\\",
                      "\\Application Data\\", "\\AppData\\Roaming\\", "\\Local Settings\\Application Data\\",
                      "\\AppData\\Local\\"});
       },
       field(F::kProfileCurr), "%profilecurr%"},
      {[&] {
         return any({"\\Documents and Settings\\All Users\\", "\\Users\\Public\\"}) &&
                !any({"\\Desktop\\", "\\Start Menu\\Programs\\", "\\Start Menu\\Programs\\Startup\\",
                      "\\Application Data\\"});
       },
       field(F::kProfileAll), "%profileall%"},
      {[&] {
         return any({"\\Application Data\\Microsoft\\Internet Explorer\\Quick Launch\\",
                     "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\"}) &&
                !has("\\Desktop\\");
       },
       field(F::kQuickLaunch), "%quicklaunch%"},
      {[&] { return has("\\Users\\All Users\\"); }, field(F::kUsersAllUsers), "%usersallusers%"},
      {[&] { return has("\\Users\\Public\\Documents\\"); }, field(F::kCommonDocuments), "%commondocuments%"},
      {[&] { return has("\\Users\\" + P + "\\Documents\\"); }, field(F::kPersonal), "%personal%"},
      {[&] { return has("\\Users\\" + P + "\\Pictures"); }, field(F::kMyPictures), "%mypictures%"},
      {[&] { return any({"\\Documents and Settings\\" + P + "\\Favorites", "\\Users\\" + P + "\\Favorites"}); },
       field(F::kFavorites), "%favorites%"},
      {[&] { return any({"\\Documents and Settings\\All Users\\Favorites", "\\Users\\All Users\\Favorites"}); },
       field(F::kCommonFavorites), "%commonfavorites%"},
  };
  // Tells whether any rule matched, which decides the %root% fallback below.
  bool applied = false;
  std::string result(path);
  for (const Rule& rule : rules) {
    if (!rule.applies()) continue;
    applied = true;
    result = ReplaceAllNoCase(path, rule.value(), rule.variable);
  }
  // Fallback for paths outside every known folder: "\\PC01\C$\Data\x.txt" becomes
  // "%root%\Data\x.txt". The prefix sought is always C$, whatever share was used.
  if (!applied) result = ReplaceAllNoCase(path, "\\\\" + H + "\\C$", "%root%");
  return result;
}

}  // namespace quorvane::remote
