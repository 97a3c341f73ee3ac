/*
 * Derives a host's well-known folder paths from its plan's Windows family and bitness, and maps a
 * lab scale to the sizes of the baseline. All paths are relative to the drive root, use
 * backslashes and have no leading separator. The XP family gets the "Documents and Settings"
 * layout with an uppercase WINDOWS folder, and later versions get the Users and ProgramData
 * layout. Programs, Startup, Administrative Tools and Quick Launch are added after the family
 * branch, so both layouts build them from whichever start menu or appdata was chosen.
 */
#include "platform/labgen/generator_internal.h"

namespace quorvane::platform::labgen {

MachineFolders MachineFoldersOf(const HostPlan& plan) {
  MachineFolders f;
  const bool xp = plan.os.xp_family;
  // Case follows the family, so XP gives "WINDOWS\system32" and later versions give
  // "Windows\System32".
  f.windows = xp ? "WINDOWS" : "Windows";
  f.system32 = f.windows + (xp ? "\\system32" : "\\System32");
  // This is empty on 32-bit hosts, meaning the folder does not exist there; the same holds for
  // program_files_x86.
  f.syswow64 = plan.os.x64 ? f.windows + "\\SysWOW64" : "";
  f.program_files = "Program Files";
  f.program_files_x86 = plan.os.x64 ? "Program Files (x86)" : "";
  if (xp) {
    f.profiles = "Documents and Settings";
    f.all_users = f.profiles + "\\All Users";
    f.default_user = f.profiles + "\\Default User";
    f.common_appdata = f.all_users + "\\Application Data";
    f.common_startmenu = f.all_users + "\\Start Menu";
    f.common_desktop = f.all_users + "\\Desktop";
    f.common_documents = f.all_users + "\\Documents";
    f.common_favorites = f.all_users + "\\Favorites";
    f.common_templates = f.all_users + "\\Templates";
  } else {
    f.profiles = "Users";
    // On later versions these are written as full paths from the root rather than built from
    // profiles, because their parents differ (Users, ProgramData).
    f.all_users = "Users\\Public";
    f.default_user = "Users\\Default";
    f.common_appdata = "ProgramData";
    f.common_startmenu = "ProgramData\\Microsoft\\Windows\\Start Menu";
    f.common_desktop = "Users\\Public\\Desktop";
    f.common_documents = "Users\\Public\\Documents";
    f.common_favorites = "Users\\Public\\Favorites";
    f.common_templates = "ProgramData\\Microsoft\\Windows\\Templates";
  }
  // This is built from whichever start menu the branch chose, e.g. a non-XP host gets
  // "ProgramData\Microsoft\Windows\Start Menu\Programs\Startup".
  f.common_programs = f.common_startmenu + "\\Programs";
  f.common_startup = f.common_programs + "\\Startup";
  f.common_admin_tools = f.common_programs + "\\Administrative Tools";
  return f;
}

// The profile is a path below C:, such as "Users\jdoe", and every folder is appended to it as
// given.
UserFolders UserFoldersOf(const HostPlan& plan, const std::string& profile) {
  UserFolders u;
  u.profile = profile;
  u.desktop = profile + "\\Desktop";
  u.favorites = profile + "\\Favorites";
  if (plan.os.xp_family) {
    u.appdata = profile + "\\Application Data";
    u.localappdata = profile + "\\Local Settings\\Application Data";
    u.personal = profile + "\\My Documents";
    // On XP, pictures nests inside My Documents; on later versions it sits beside Documents.
    u.pictures = u.personal + "\\My Pictures";
    u.startmenu = profile + "\\Start Menu";
    u.temp = profile + "\\Local Settings\\Temp";
    u.cookies = profile + "\\Cookies";
    u.history = profile + "\\Local Settings\\History";
    u.internet_cache = profile + "\\Local Settings\\Temporary Internet Files";
    u.nethood = profile + "\\NetHood";
    u.printhood = profile + "\\PrintHood";
    u.templates = profile + "\\Templates";
    u.sendto = profile + "\\SendTo";
    u.recent = profile + "\\Recent";
  } else {
    // This is the shared base for most roaming shell folders, e.g.
    // "Users\jdoe\AppData\Roaming\Microsoft\Windows".
    const std::string roaming_windows = profile + "\\AppData\\Roaming\\Microsoft\\Windows";
    u.appdata = profile + "\\AppData\\Roaming";
    u.localappdata = profile + "\\AppData\\Local";
    u.personal = profile + "\\Documents";
    u.pictures = profile + "\\Pictures";
    u.startmenu = roaming_windows + "\\Start Menu";
    u.temp = u.localappdata + "\\Temp";
    u.cookies = roaming_windows + "\\Cookies";
    u.history = u.localappdata + "\\Microsoft\\Windows\\History";
    u.internet_cache = u.localappdata + "\\Microsoft\\Windows\\Temporary Internet Files";
    u.nethood = roaming_windows + "\\Network Shortcuts";
    u.printhood = roaming_windows + "\\Printer Shortcuts";
    u.templates = roaming_windows + "\\Templates";
    u.sendto = roaming_windows + "\\SendTo";
    u.recent = roaming_windows + "\\Recent";
  }
  u.programs = u.startmenu + "\\Programs";
  u.startup = u.programs + "\\Startup";
  u.admin_tools = u.programs + "\\Administrative Tools";
  // This hangs off appdata, so it lands under "Application Data" on XP and under "AppData\Roaming"
  // otherwise.
  u.quicklaunch = u.appdata + "\\Microsoft\\Internet Explorer\\Quick Launch";
  return u;
}

// Each brace list fills the ScaleCounts fields in declaration order, from clsids first to
// uninstall_fillers last.
ScaleCounts CountsOf(LabScale scale) {
  switch (scale) {
    case LabScale::kSmall:
      return {120, 80, 15, 80, 30, 120, 60, 3, 10, 3, 5, 8};
    case LabScale::kDefault:
      return {3500, 3000, 300, 2500, 250, 3000, 1500, 12, 150, 6, 14, 60};
    case LabScale::kLarge:
      return {70000, 56000, 3000, 32000, 900, 80000, 14000, 40, 11500, 7, 20, 400};
  }
  // This is reached only for a value outside the three enumerators, which then gets the default
  // sizes.
  return CountsOf(LabScale::kDefault);
}

}  // namespace quorvane::platform::labgen
