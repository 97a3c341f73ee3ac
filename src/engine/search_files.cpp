#include "engine/search_files.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "engine/residue_files.h"
#include "remote/folder_variables.h"
#include "support/pe/binary_io.h"
#include "support/pe/pe_image.h"
#include "support/text.h"

namespace quorvane {

namespace {

// The longest path Windows handles (the \\?\ form); anything longer is damage.
constexpr size_t kMaxPathLength = 32767;

using remote::FolderField;

// The profile folders that hold the user's own data or the shell's folders,
// never a product: recording one as a top folder would delete it whole.
const std::vector<std::string> kProfileDrops = {
    "desktop", "start menu", "favorites", "my documents", "downloads", "documents",
    // The containers of the application data folders and the shell's
    // library folders, which the profile rules would otherwise take for a
    // product's folder when a matching file lies in a folder no earlier
    // root covers (AppData\LocalLow, Music, ...).
    "appdata", "application data", "local settings", "music", "videos", "pictures",
    "saved games", "contacts", "links", "searches", "onedrive", "3d objects", "libraries"};

struct RootSpec {
  const char* label;
  FolderField field;
  const char* suffix;
  SettingKey setting;
  bool needs_64bit;
  TopFolderRule rule;
};

const TopFolderRule kNoFolder{};
const TopFolderRule kProgramFilesRule{{"\\Program Files\\", "\\Program Files (x86)\\"},
                                      {"common files", "(x86)"}};
const TopFolderRule kCommonFilesRule{
    {"\\Program Files\\Common Files\\", "\\Program Files (x86)\\Common Files\\"}, {}};

// The roots after the two program files pairs, in walk order. The two
// profile rows get their markers from the host.
std::vector<RootSpec> ShellRoots(const std::string& profile_name) {
  using S = SettingKey;
  using F = FolderField;
  TopFolderRule profile_rule{{}, kProfileDrops};
  // Without a profile name the marker would be a lone backslash.
  if (!profile_name.empty()) profile_rule.markers.push_back("\\" + profile_name);
  return {
      {"WINDOWS", F::kWin, "", S::kFileSystemWindowsDirectory, false, kNoFolder},
      {"SYSTEM32", F::kWinSys, "", S::kFileSystemSystem32Directory, false, kNoFolder},
      {"SYSWOW64", F::kWinSys64, "", S::kFileSystemSystem32Directory, true, kNoFolder},
      {"DESKTOP", F::kDesktop, "", S::kFileSystemDesktopDirectory, false, {{"\\Desktop"}, {"desktop"}}},
      {"COMMON DESKTOP", F::kCommonDesktop, "", S::kFileSystemCommonDesktopDirectory, false,
       {{"\\All Users\\Desktop", "\\Public\\Desktop"}, {"desktop"}}},
      {"START MENU", F::kStartMenu, "", S::kFileSystemStartMenu, false,
       {{"\\Start Menu"}, {"programs", "start menu"}}},
      {"PROGRAMS", F::kPrograms, "", S::kFileSystemPrograms, false, {{"\\Programs"}, {"games"}}},
      {"COMMON PROGRAMS", F::kCommonPrograms, "", S::kFileSystemCommonPrograms, false,
       {{"\\Programs"}, {"startup", "games"}}},
      {"STARTUP CURRENT USER", F::kStartupCurr, "", S::kFileSystemStartupCurrentUser, false,
       {{"\\Programs\\Startup"}, {}}},
      {"STARTUP ALL USER", F::kStartupAll, "", S::kFileSystemStartupAllUsers, false,
       {{"\\Programs\\Startup"}, {}}},
      {"APPLICATION DATA", F::kAppData, "", S::kFileSystemAppData, false,
       {{"\\Application Data", "\\AppData\\Roaming"}, {}}},
      {"LOCAL APPLICATION DATA", F::kLocalAppData, "", S::kFileSystemLocalAppData, false,
       {{"\\Application Data", "\\AppData\\Local"}, {"temp"}}},
      {"COMMON APPLICATION DATA", F::kCommonAppData, "", S::kFileSystemCommonAppData, false,
       {{"\\Application Data", "\\ProgramData"}, {}}},
      {"PROFILE CURRENT USER", F::kProfileCurr, "", S::kFileSystemProfileCurrentUser, false,
       profile_rule},
      {"PROFILE ALL USERS", F::kAllUsersProfile, "", S::kFileSystemProfileAllUsers, false,
       {{"\\All Users", "\\Users\\Public"}, kProfileDrops}},
      {"QUICK LAUNCH", F::kQuickLaunch, "", S::kFileSystemQuickLaunch, false,
       {{"\\Internet Explorer\\Quick Launch"}, {"desktop"}}},
      {"USERS ALL USERS", F::kUsersAllUsers, "", S::kFileSystemUsersAllUsers, false,
       {{"\\Users\\All Users"}, {}}},
      {"COMMON DOCUMENTS", F::kCommonDocuments, "", S::kFileSystemCommonDocuments, false, kNoFolder},
      {"PERSONAL", F::kPersonal, "", S::kFileSystemPersonal, false, kNoFolder},
      {"MY PICTURES", F::kMyPictures, "", S::kFileSystemMyPictures, false, kNoFolder},
      {"FAVORITES", F::kFavorites, "", S::kFileSystemFavorites, false, kNoFolder},
      {"FAVORITES", F::kCommonFavorites, "", S::kFileSystemFavorites, false, kNoFolder},
  };
}

// Position just after the first occurrence of `marker` in folded `path` that
// ends at a folder boundary (the marker ends in a backslash, or one follows
// it), or npos. A marker must name a whole folder: "\Programs" does not
// stand for "\Programs Extra".
std::size_t AfterMarker(std::string_view folded_path, std::string_view folded_marker) {
  if (folded_marker.empty()) return std::string_view::npos;
  const bool ends_in_separator = folded_marker.back() == '\\';
  for (std::size_t at = folded_path.find(folded_marker); at != std::string_view::npos;
       at = folded_path.find(folded_marker, at + 1)) {
    std::size_t end = at + folded_marker.size();
    if (ends_in_separator) return end;
    if (end < folded_path.size() && folded_path[end] == '\\') return end + 1;
  }
  return std::string_view::npos;
}

std::string_view FileNameOf(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool HasExtension(std::string_view path, std::string_view extension) {
  std::string_view name = FileNameOf(path);
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && EqualsNoCase(name.substr(dot), extension);
}

bool IsBlank(std::string_view line) { return TrimView(line).empty(); }

// Reads exactly `size` bytes at `offset`; false on any error or a short file.
bool ReadAt(platform::FileHandle& file, platform::Ctx ctx, uint64_t offset, uint32_t size,
            std::string* out) {
  out->assign(size, '\0');
  if (file.Seek(ctx, offset) != win::ERROR_SUCCESS) return false;
  uint32_t filled = 0;
  while (filled < size) {
    uint32_t got = 0;
    if (file.Read(ctx, out->data() + filled, size - filled, &got) != win::ERROR_SUCCESS) return false;
    if (got == 0) return false;
    filled += got;
  }
  return true;
}

// One search over one host: the walk's state and the lists it fills.
class FileSystemWalk {
 public:
  FileSystemWalk(const SearchHost& host, SearchProgress& progress,
                 const std::vector<std::string>& search_criteria,
                 const std::vector<std::string>& exclude_criteria, FileLists& lists)
      : host_(host), progress_(progress), lists_(lists), ctx_(host.Context()) {
    const ISettingsReader& s = host.Settings;
    report_status_ = s.Flag(SettingKey::kReportEachFileToStatusBar);
    report_list_ = s.Flag(SettingKey::kReportEachFileToListView);
    report_scanned_ = s.Flag(SettingKey::kReportEachFileToLiveUpdateControl);
    report_found_ = s.Flag(SettingKey::kCountAndReportFileSystemCriteriaFound);
    for (const std::string& line : search_criteria) {
      if (!IsBlank(line)) criteria_.push_back(FoldCase(line));
    }
    for (const std::string& line : exclude_criteria) {
      if (!IsBlank(line)) excludes_.push_back(FoldCase(line));
    }
    for (const std::string& folder : host.FolderVariables.Target.Folders) {
      if (!folder.empty()) well_known_.push_back(FoldCase(folder));
    }
    other_products_ = OtherProductFolders(host, criteria_, excludes_);
    own_folders_ = OwnProductFolders(host, criteria_, excludes_);
  }

  // Adds the product's folders of the files found: the top folder of each
  // file when it holds nothing but the product, otherwise the highest folder
  // between it and the file that does. A folder holds something else when
  // the walk met an entry there that is not the product's (a file the
  // criteria do not match or that an exclude line names, a hidden or system
  // entry, a link), or when another product's Uninstall entry has its
  // install location, icon or uninstaller there. A stopped walk has not seen
  // every folder's content and records no folder.
  void AddProductFolders() {
    if (host_.Stopped()) return;
    for (const Found& found : found_) {
      const std::string folded_file = FoldCase(found.path);
      std::size_t end = found.top.size();
      for (;;) {
        const std::string_view folded(folded_file.data(), end);
        if (!HoldsOtherEntries(folded)) {
          std::string folder = found.path.substr(0, end);
          if (!IsWellKnownFolderOrAbove(folder) && !lists_.folders.TextContains(folder)) {
            lists_.folders.Add(std::move(folder));
          }
          break;
        }
        const std::size_t next = found.path.find('\\', end + 1);
        // The file's own folder holds something else too: the file alone.
        if (next == std::string::npos) break;
        end = next;
      }
    }
  }

  // Walks the root recursively: the files of a folder first, then its
  // subfolders in listing order. An explicit stack keeps deep trees off the
  // thread's stack.
  void WalkRoot(const FileSearchRoot& root) {
    if (root.folder.empty()) return;
    std::vector<std::string> pending{root.folder};
    std::vector<std::string> subfolders;
    while (!pending.empty() && !host_.Stopped()) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      subfolders.clear();
      ScanFolder(folder, root, &subfolders);
      for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
    }
  }

 private:
  // Handles the files of one folder and returns its subfolders to enter.
  void ScanFolder(const std::string& folder, const FileSearchRoot& root,
                  std::vector<std::string>* subfolders) {
    platform::FindData data;
    platform::FindHandlePtr find;
    if (host_.Platform.Files().FindFirst(ctx_, folder + "\\*.*", &data, &find) != win::ERROR_SUCCESS) {
      return;
    }
    // The top folder of every file of this folder (the file name never
    // holds a marker, which must be followed by a backslash).
    folder_top_ = TopFolder(root, folder + "\\-");
    folder_tainted_ = false;
    FoldCaseInto(folder, folded_);
    std::size_t named_end = 0;
    folder_joined_ = MatchJoinedPath(folded_, criteria_, excludes_, &joined_, &named_end);
    if (folder_joined_ == JoinedMatch::kNone) folder_joined_ = InOwnFolder(folded_, &named_end);
    if (folder_joined_ == JoinedMatch::kMatch && !folder_top_.empty()) {
      // The vendor's folder above "Vendor\Name" is never the product's: the
      // same variable may stand for a folder of another view or host where
      // the vendor keeps another product.
      if (named_end > folder_top_.size()) folder_top_ = folder.substr(0, named_end);
      // A folder named after the product counts even while it is empty.
      found_.push_back({folder_top_, folder + "\\"});
    }
    do {
      if (host_.Stopped()) return;
      const std::string& name = data.name;
      if (name == "." || name == ".." || name.empty()) continue;
      if (folder.size() + 1 + name.size() > kMaxPathLength) {
        // Windows cannot hold such a path: the host's listing is damaged.
        progress_.Damage("PATH LONGER THAN " + std::to_string(kMaxPathLength) +
                             " CHARACTERS - NOT SEARCHED",
                         folder.substr(0, 260) + "...");
        continue;
      }
      const uint32_t attributes = data.attributes;
      if (attributes & (win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM)) {
        // Never visited, so never known to be the product's.
        if (!SkippedName(name)) Taint(folder);
        continue;
      }
      if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
        // A junction can lead back to a folder above it; its target is
        // walked from its own root.
        if (!(attributes & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
          subfolders->push_back(folder + "\\" + name);
        } else {
          Taint(folder);
        }
        continue;
      }
      if (SkippedName(name)) continue;
      if (!VisitFile(folder + "\\" + name, root)) Taint(folder);
    } while (find && find->FindNext(ctx_, &data) == win::ERROR_SUCCESS);
  }

  // Notes that `folder` (below the current top folder) and every folder up
  // to the top folder hold an entry that is not the product's.
  void Taint(const std::string& folder) {
    if (folder_tainted_ || folder_top_.empty()) return;
    folder_tainted_ = true;
    std::string folded = FoldCase(folder);
    const std::size_t top_length = folder_top_.size();
    while (folded.size() >= top_length) {
      if (!tainted_.insert(folded).second) break;  // its parents are in already
      const std::size_t slash = folded.rfind('\\');
      if (slash == std::string::npos || slash < top_length) break;
      folded.resize(slash);
    }
  }

  // A folder in the install location (or icon or uninstaller folder) of the
  // product's own Uninstall entry, unless another product's folder holds it.
  JoinedMatch InOwnFolder(std::string_view folded_folder, std::size_t* named_end) const {
    for (const std::string& own : own_folders_) {
      if (!FolderHolds(own, folded_folder)) continue;
      for (const std::string& other : other_products_) {
        if (FolderHolds(other, folded_folder)) return JoinedMatch::kNone;
      }
      *named_end = own.size();
      return JoinedMatch::kMatch;
    }
    return JoinedMatch::kNone;
  }

  bool HoldsOtherEntries(std::string_view folded_folder) const {
    if (tainted_.count(std::string(folded_folder)) != 0) return true;
    for (const std::string& other : other_products_) {
      if (FolderHolds(folded_folder, other)) return true;
    }
    return false;
  }

  static bool SkippedName(std::string_view name) {
    for (std::string_view part : {"desktop", "bootsect", "autoexec", "config.sys"}) {
      if (ContainsNoCase(name, part)) return true;
    }
    return false;
  }

  // True when the file is the product's (it matches and no exclude line
  // names it).
  bool VisitFile(const std::string& path, const FileSearchRoot& root) {
    if (report_status_) progress_.StatusText(path);
    if (report_list_) progress_.ProgressText(path);
    if (report_scanned_) progress_.Count(LiveCounter::kFilesScanned);
    FoldCaseInto(path, folded_);
    for (const std::string& exclude : excludes_) {
      if (folded_.find(exclude) != std::string::npos) return false;
    }
    if (folder_joined_ == JoinedMatch::kExcluded) return false;
    if (MatchFile(path, root)) return true;
    // A link named unlike the product may still lead to it: read once the
    // walk knows the product's folders.
    if (HasExtension(path, ".lnk")) links_.push_back(path);
    return false;
  }

  // Every matching criteria line runs the same two steps on the same file;
  // after the first the folder and the file are already in the lists. The
  // folder waits until the walk has seen what else it holds.
  bool MatchFile(const std::string& path, const FileSearchRoot& /*root*/) {
    bool matches = folder_joined_ == JoinedMatch::kMatch;
    for (const std::string& line : criteria_) {
      if (matches) break;
      if (folded_.find(line) != std::string::npos) {
        matches = true;
        break;
      }
    }
    if (!matches) return false;
    if (!folder_top_.empty()) found_.push_back({folder_top_, path});
    if (!lists_.files.TextContains(path)) {
      lists_.files.Add(path);
      if (report_found_) progress_.Count(LiveCounter::kFilesFound);
    }
    return true;
  }

  // A host folder of the record (or a folder holding one) is never a
  // product's folder, whatever a rule makes of the path.
public:
  // Links whose target is one of the product's files, lies in one of its
  // folders, or names it, and lies in no other product's folder. Only the
  // link is taken, never its target.
  void AddProductLinks() {
    if (host_.Stopped() || links_.empty()) return;
    std::vector<std::string> folders;
    for (const std::string& folder : lists_.folders) folders.push_back(FoldCase(folder));
    for (const std::string& own : own_folders_) folders.push_back(own);
    auto is_product = [&](const std::string& target) {
      const std::string folded = FoldCase(target);
      for (const std::string& other : other_products_) {
        if (FolderHolds(other, folded)) return false;
      }
      for (const std::string& exclude : excludes_) {
        if (folded.find(exclude) != std::string::npos) return false;
      }
      if (lists_.files.ContainsLine(target)) return true;
      for (const std::string& folder : folders) {
        if (folded.size() > folder.size() && FolderHolds(folder, folded)) return true;
      }
      for (const std::string& line : criteria_) {
        if (folded.find(line) != std::string::npos) return true;
      }
      std::string joined;
      return MatchJoinedPath(folded, criteria_, excludes_, &joined) == JoinedMatch::kMatch;
    };
    for (std::string& link : ProductLinks(host_, links_, is_product)) {
      if (!lists_.files.TextContains(link)) lists_.files.Add(std::move(link));
    }
  }

private:
  bool IsWellKnownFolderOrAbove(const std::string& folder) const {
    std::string folded = FoldCase(folder);
    for (const std::string& known : well_known_) {
      if (known.size() >= folded.size() && known.compare(0, folded.size(), folded) == 0 &&
          (known.size() == folded.size() || known[folded.size()] == '\\')) {
        return true;
      }
    }
    return false;
  }

  const SearchHost& host_;
  SearchProgress& progress_;
  FileLists& lists_;
  platform::CallContext ctx_;
  bool report_status_ = false, report_list_ = false, report_scanned_ = false, report_found_ = false;
  std::vector<std::string> criteria_;  // folded, blank lines left out
  std::vector<std::string> excludes_;  // folded, blank lines left out
  std::vector<std::string> well_known_;
  std::string folded_;  // the current file's path, folded

  // A matched file below a top folder.
  struct Found {
    std::string top;
    std::string path;
  };
  std::vector<Found> found_;
  std::string folder_top_;       // the top folder of the folder being listed
  bool folder_tainted_ = false;  // that folder holds an entry not the product's
  JoinedMatch folder_joined_ = JoinedMatch::kNone;  // that folder read "Vendor Name"
  std::string joined_;
  std::unordered_set<std::string> tainted_;  // folded folders below top folders
  std::vector<std::string> links_;           // links not named like the product
  std::vector<std::string> other_products_;  // folded folders of other products
  std::vector<std::string> own_folders_;     // folded folders of the product's own entries
};

}  // namespace

std::vector<FileSearchRoot> FileSearchRoots(const SearchHost& host) {
  const remote::FolderVariablesHalf& t = host.FolderVariables.Target;
  const ISettingsReader& s = host.Settings;
  std::vector<FileSearchRoot> roots;
  auto add = [&](const char* label, std::string folder, SettingKey setting, bool needs_64bit,
                 const TopFolderRule& rule) {
    if (!s.Flag(setting) || (needs_64bit && !host.HostIs64Bit)) return;
    roots.push_back({label, std::move(folder), rule});
  };
  const std::string program_files =
      ReplaceAllNoCase(t.Folder(FolderField::kProgramFiles), "Program Files (x86)", "Program Files");
  const std::string& program_files_x86 = t.Folder(FolderField::kProgramFilesX86);
  auto below = [](const std::string& folder, const char* sub) {
    return folder.empty() ? std::string() : folder + sub;
  };
  add("PROGRAM FILES", program_files, SettingKey::kFileSystemProgramFilesDir, false, kProgramFilesRule);
  add("COMMON FILES", below(program_files, "\\Common Files"), SettingKey::kFileSystemCommonFiles, false,
      kCommonFilesRule);
  add("PROGRAM FILES X86", program_files_x86, SettingKey::kFileSystemProgramFilesDirX86, true,
      kProgramFilesRule);
  add("COMMON FILES X86", below(program_files_x86, "\\Common Files"), SettingKey::kFileSystemCommonFiles,
      true, kCommonFilesRule);
  for (const RootSpec& root : ShellRoots(host.ProfileName)) {
    add(root.label, below(t.Folder(root.field), root.suffix), root.setting, root.needs_64bit, root.rule);
  }
  return roots;
}

std::string TopFolder(const FileSearchRoot& root, std::string_view path) {
  const std::string folded_path = FoldCase(path);
  std::size_t start = std::string_view::npos;
  for (const std::string& marker : root.rule.markers) {
    start = AfterMarker(folded_path, FoldCase(marker));
    if (start != std::string_view::npos) break;
  }
  if (start == std::string_view::npos) return {};
  std::size_t end = path.find('\\', start);
  // A file right at the marker gives no folder.
  if (end == std::string_view::npos || end == start) return {};
  std::string_view component = path.substr(start, end - start);
  for (const std::string& drop : root.rule.drops) {
    if (EqualsNoCase(component, drop)) return {};
  }
  std::string top = root.folder + "\\" + std::string(component);
  // The marker may sit elsewhere than at the root's end (a host or user name
  // that reads like it): a folder that does not hold the file is no top folder.
  if (!StartsWithNoCase(path, top + "\\")) return {};
  return top;
}

void FixFolderResultsWithCharSignsOccurencesCount(TStringList& folders) {
  for (int i = 0; i < folders.Count(); ++i) {
    const std::string& line = folders[i];
    const bool program_files = ContainsNoCase(line, "%programfiles%") ||
                               (ContainsNoCase(line, "%programfilesdirx86%") &&
                                !ContainsNoCase(line, "Common Files"));
    if (!program_files || std::count(line.begin(), line.end(), '\\') != 2) continue;
    folders.Put(i, line.substr(0, line.rfind('\\')));
  }
}

bool IsComCandidate(platform::IPlatform& p, platform::Ctx ctx, const std::string& host_path,
                    bool local_is_64bit) {
  using pe::detail::Get16;
  using pe::detail::Get32;
  platform::FileHandlePtr file;
  if (p.Files().OpenFile(ctx, host_path, win::GENERIC_READ,
                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                         win::OPEN_EXISTING, &file) != win::ERROR_SUCCESS ||
      !file) {
    return false;
  }
  std::string dos;
  if (!ReadAt(*file, ctx, 0, 64, &dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t pe_offset = Get32(dos, 0x3C);
  // Signature, file header and the optional header up to its subsystem
  // field, which sits at the same place in PE32 and PE32+ headers.
  constexpr uint32_t kSubsystemAt = 24 + 68;
  std::string nt;
  if (!ReadAt(*file, ctx, pe_offset, kSubsystemAt + 2, &nt)) return false;
  if (nt.compare(0, 4, std::string("PE\0\0", 4)) != 0) return false;
  const auto machine = static_cast<pe::Machine>(Get16(nt, 4));
  const uint16_t optional_size = Get16(nt, 20);
  if (optional_size < 70) return false;  // no subsystem field to read
  if (!local_is_64bit && (machine == pe::Machine::kIa64 || machine == pe::Machine::kAmd64)) return false;
  return Get16(nt, kSubsystemAt) == pe::kSubsystemWindowsGui;
}

void CriticalSearchFileSystem(const SearchHost& host, SearchProgress& progress,
                              const std::vector<std::string>& search_criteria,
                              const std::vector<std::string>& exclude_criteria, FileLists& lists) {
  FileSystemWalk walk(host, progress, search_criteria, exclude_criteria, lists);
  for (const FileSearchRoot& root : FileSearchRoots(host)) {
    if (host.Stopped()) break;
    walk.WalkRoot(root);
  }
  walk.AddProductFolders();
  walk.AddProductLinks();

  auto to_variables = [&host](const std::string& path) {
    return remote::PathToVariables(host.MachineName, path, host.ProfileName, host.FolderVariables,
                                   host.HostIs64Bit);
  };
  const ToVariableForm converter = to_variables;
  host.Filter.FilterSearchFiles(lists.files, converter);
  host.Filter.FilterSearchFolders(lists.folders, converter);
  RemoveLinesContainingAny(lists.files, host.Filter.FileSystem());
  if (host.Settings.Flag(SettingKey::kFixFolderResultsWithCharSignsOccurencesCount)) {
    FixFolderResultsWithCharSignsOccurencesCount(lists.folders);
  }

  for (const std::string& path : lists.files) {
    if (HasExtension(path, ".exe")) lists.executables.Add(std::string(FileNameOf(path)));
  }
  host.Filter.FilterExecutables(lists.executables);

  // Reading modules over the share is the one slow step left; a stopped
  // search skips it.
  if (!host.Stopped()) {
    const bool local_is_64bit = host.Platform.Local().Is64Bit();
    const platform::CallContext ctx = host.Context();
    for (const std::string& path : lists.files) {
      if (host.Stopped()) break;
      if ((ContainsNoCase(path, ".DLL") || ContainsNoCase(path, ".OCX")) &&
          IsComCandidate(host.Platform, ctx, path, local_is_64bit)) {
        lists.dll_ocx.Add(path);
      }
    }
  }

  // A project holds paths in variable form only: a path no variable stands
  // for would be acted on as written on every host of an uninstall.
  auto stored_form = [&](TStringList& list) {
    std::vector<std::string> stored;
    stored.reserve(static_cast<std::size_t>(list.Count()));
    for (const std::string& path : list) {
      if (std::optional<std::string> line = StoredPathForm(host, path)) {
        stored.push_back(std::move(*line));
      } else {
        progress.LeftOut(path);
      }
    }
    list.Assign(std::move(stored));
  };
  stored_form(lists.files);
  stored_form(lists.folders);

  for (const std::string& path : lists.files) {
    if (HasExtension(path, ".lnk")) lists.shortcuts.Add(path);
  }
}

}  // namespace quorvane
