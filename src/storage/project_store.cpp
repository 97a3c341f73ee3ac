/*
 * Keeps each search project as a folder of text list files inside a storage folder, and loads,
 * saves, lists, deletes and repairs those folders. Loading reads every file with size,
 * binary-content and line-length checks; files that are absent leave the caller's lists as they
 * were. Saving encodes everything first, writes staged copies, moves the old description aside as
 * a marker, swaps each list in behind a backup and moves the new description in last as the commit
 * point. Recovery reads the same marker: description present means backups are stale, description
 * absent means backups are the previous project. Deleting refuses folders that hold no project
 * file and never follows links.
 */
#include "storage/project_store.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <system_error>
#include <utility>

#include "support/file_util.h"
#include "support/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// Every array of files ends with kDescriptions: SaveFiles treats the last staged file as the
// description, and recovery depends on the description being restored last.
constexpr std::array<ProjectFile, kProjectFileCount> kAllFiles = {
    ProjectFile::kFiles,         ProjectFile::kFolders,         ProjectFile::kExecutables,
    ProjectFile::kShortcuts,     ProjectFile::kDllOcx,          ProjectFile::kHkcuKeys,
    ProjectFile::kHklmKeys,      ProjectFile::kValues,          ProjectFile::kServices,
    ProjectFile::kDisplayNames,  ProjectFile::kDisplayVersions, ProjectFile::kDescriptions,
};

// The order of each load and save; "DESCRIPTIONS.txt" always last.
constexpr std::array<ProjectFile, 6> kFileListFiles = {
    ProjectFile::kFiles,     ProjectFile::kFolders, ProjectFile::kExecutables,
    ProjectFile::kShortcuts, ProjectFile::kDllOcx,  ProjectFile::kDescriptions,
};
// Ends with kDescriptions as well, for the same reason.
constexpr std::array<ProjectFile, 7> kRegistryListFiles = {
    ProjectFile::kHkcuKeys,     ProjectFile::kHklmKeys,        ProjectFile::kValues,
    ProjectFile::kServices,     ProjectFile::kDisplayNames,    ProjectFile::kDisplayVersions,
    ProjectFile::kDescriptions,
};

// Appends the suffix to the whole name rather than replacing the extension, so "FILESFOUND.txt"
// keeps ".txt" ahead of the suffix.
fs::path Sibling(const fs::path& file, std::string_view suffix) {
  fs::path out = file;
  out += PathFromUtf8(suffix);
  return out;
}

// Uses the link's own status, so a dangling link still counts as existing; errors count as
// missing.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Follows links; any error gives false.
bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A symbolic link, or on Windows any reparse point (junctions included).
bool IsLink(const fs::path& path) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
#endif
}

// Errors are ignored; used for cleanup where a leftover file is handled later by recovery.
void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A path of blanks only counts as unset.
Status CheckStorage(std::string_view storage_path) {
  if (TrimView(storage_path).empty()) {
    return Status::Error("no search criteria storage folder is set");
  }
  return Status::Ok();
}

// The project folder of a valid name, refusing links that would lead outside
// the storage.
Status ResolveFolder(std::string_view name, std::string_view storage_path, fs::path* folder) {
  if (Status s = CheckStorage(storage_path); !s) return s;
  if (Status s = ValidateProjectName(name); !s) return s;
  *folder = ProjectFolderPath(storage_path, name);
  if (IsLink(*folder)) {
    return Status::Error("the project folder " + PathToUtf8(*folder) +
                         " is a link to another place; it is not used");
  }
  return Status::Ok();
}

// ---- reading ----

enum class ReadOutcome { kMissing, kRead, kDamaged };

// Missing is kept apart from damaged so that loads can skip absent files while still reporting
// unreadable ones. This status follows links, so a link to a regular file is read.
ReadOutcome ReadProjectText(const fs::path& path, std::string* text, std::string* problem) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return ReadOutcome::kMissing;
  if (!fs::is_regular_file(status)) {
    *problem = "is not a file";
    return ReadOutcome::kDamaged;
  }
  std::uintmax_t size = fs::file_size(path, ec);
  // If the size cannot be taken the check is skipped and the read still proceeds.
  if (!ec && size > kMaxProjectFileBytes) {
    *problem = "is too large (" + std::to_string(size) + " bytes)";
    return ReadOutcome::kDamaged;
  }
  std::string error;
  std::optional<std::string> bytes = ReadFileBytes(path, &error);
  if (!bytes) {
    *problem = "cannot be read";
    return ReadOutcome::kDamaged;
  }
  if (Status s = DecodeProjectBytes(*bytes, text); !s) {
    *problem = s.message();
    return ReadOutcome::kDamaged;
  }
  // Binary content and runaway lines: nothing a search ever produced.
  std::size_t line = 1, start = 0;
  const std::string& t = *text;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    const bool end = i == t.size();
    const char c = end ? '\n' : t[i];
    if (c == '\0') {
      *problem = "line " + std::to_string(line) + ": holds a NUL byte (binary content)";
      return ReadOutcome::kDamaged;
    }
    if (c == '\n' || c == '\r') {
      if (i - start > kMaxProjectLineBytes) {
        *problem = "line " + std::to_string(line) + ": longer than " +
                   std::to_string(kMaxProjectLineBytes) + " bytes";
        return ReadOutcome::kDamaged;
      }
      // CR LF counts as one break, so line numbers in problems match what an editor shows.
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      ++line;
      start = i + 1;
    }
  }
  return ReadOutcome::kRead;
}

// The uninstall turns a stored path into a path of the host it works on only
// through its leading variable: any other line (a path of another computer,
// another drive, or no path at all) would be acted on as written. The whole
// list is refused and the line named.
std::string FirstLineNotInVariableForm(ProjectFile file, const std::vector<std::string>& lines) {
  // Blank lines are allowed; an empty result means every line passed or the file holds no paths.
  if (!HoldsVariableFormPaths(file)) return {};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (TrimView(lines[i]).empty() || IsVariableFormPath(lines[i])) continue;
    return "line " + std::to_string(i + 1) +
           ": not a path in variable form (it must begin with a folder variable such as "
           "%programfiles%): " + lines[i];
  }
  return {};
}

// Loads into whatever the caller already holds: a missing, damaged or refused file leaves its list
// untouched. found is set as soon as any file exists, even a damaged one. The description is kept
// as raw text, not split into lines.
template <std::size_t N>
LoadResult LoadFilesFrom(const fs::path& folder, const std::array<ProjectFile, N>& files,
                         ProjectLists& lists) {
  LoadResult result;
  for (ProjectFile file : files) {
    const std::string file_name(ProjectFileName(file));
    std::string text, problem;
    switch (ReadProjectText(folder / PathFromUtf8(file_name), &text, &problem)) {
      case ReadOutcome::kMissing:
        break;
      case ReadOutcome::kDamaged:
        result.found = true;
        result.problems.push_back({file_name, problem});
        break;
      case ReadOutcome::kRead:
        result.found = true;
        if (file == ProjectFile::kDescriptions) {
          lists.description = std::move(text);
          break;
        }
        std::vector<std::string> lines = SplitLines(text);
        if (std::string bad = FirstLineNotInVariableForm(file, lines); !bad.empty()) {
          result.problems.push_back({file_name, std::move(bad)});
          break;
        }
        ListOf(lists, file)->Assign(std::move(lines));
        break;
    }
  }
  // SaveFiles moves the description to its backup before touching the lists, so a backup with no
  // description means a save stopped in the middle.
  const fs::path description = folder / PathFromUtf8(kDescriptionsFileName);
  if (!Exists(description) && Exists(Sibling(description, kBackupSuffix))) {
    result.problems.push_back({std::string(kDescriptionsFileName),
                               "a save of this project did not finish; its files may mix two "
                               "versions until the storage check restores the previous one"});
  }
  return result;
}

// status is set only when the folder cannot be resolved; file problems go into problems instead.
template <std::size_t N>
LoadResult LoadFiles(std::string_view name, std::string_view storage_path,
                     const std::array<ProjectFile, N>& files, ProjectLists& lists) {
  fs::path folder;
  if (Status s = ResolveFolder(name, storage_path, &folder); !s) {
    LoadResult result;
    result.status = s;
    return result;
  }
  return LoadFilesFrom(folder, files, lists);
}

// ---- writing ----

Status CheckLine(std::string_view line, std::size_t number) {
  // A stored line cannot contain a break, since it would read back as two lines.
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return Status::Error("line " + std::to_string(number) + " holds a line break");
  }
  if (line.find('\0') != std::string_view::npos) {
    return Status::Error("line " + std::to_string(number) + " holds a NUL character");
  }
  if (line.size() > kMaxProjectLineBytes) {
    return Status::Error("line " + std::to_string(number) + " is longer than " +
                         std::to_string(kMaxProjectLineBytes) + " bytes");
  }
  return Status::Ok();
}

// Reserves each line plus its CR LF up front. Every line, the last one included, ends with CR LF;
// line numbers in errors start at 1.
Status EncodeList(const TStringList& list, ProjectEncoding encoding, std::string* bytes) {
  std::size_t total = 0;
  for (const std::string& line : list) total += line.size() + 2;
  std::string text;
  text.reserve(total);
  std::size_t number = 0;
  for (const std::string& line : list) {
    if (Status s = CheckLine(line, ++number); !s) return s;
    text += line;
    text += "\r\n";
  }
  return EncodeProjectText(text, encoding, bytes);
}

// The description with every line break as CR LF, and nothing added.
Status EncodeDescription(std::string_view description, ProjectEncoding encoding,
                         std::string* bytes) {
  // Each CR, LF or CR LF becomes one CR LF; "a\nb\r\nc" becomes "a\r\nb\r\nc", with no break added
  // at the end.
  std::string text;
  text.reserve(description.size() + 16);
  std::size_t line_start = 0, number = 1;
  for (std::size_t i = 0; i < description.size(); ++i) {
    char c = description[i];
    if (c == '\r' || c == '\n') {
      // Checks the line just finished, as it stands in text from line_start on.
      if (Status s = CheckLine(std::string_view(text).substr(line_start), number); !s) return s;
      if (c == '\r' && i + 1 < description.size() && description[i + 1] == '\n') ++i;
      text += "\r\n";
      line_start = text.size();
      ++number;
    } else {
      text += c;
    }
  }
  // The text after the last break is also a line and is checked the same way.
  if (Status s = CheckLine(std::string_view(text).substr(line_start), number); !s) return s;
  return EncodeProjectText(text, encoding, bytes);
}

// One file of a save. had_old records that the target existed before this save, so it has a
// backup; committed records that the staged file has been moved over the target. Rollback needs
// both to know what to put back.
struct StagedFile {
  ProjectFile file;
  std::string bytes;
  fs::path target;
  fs::path staged;
  fs::path backup;
  bool had_old = false;
  bool committed = false;
};

std::string SaveError(std::string_view name, const std::string& message) {
  return "cannot save project \"" + std::string(name) + "\": " + message;
}

// The list stored in a file (never asked for the description).
using ListSource = std::function<const TStringList&(ProjectFile)>;

// Writes the given files of one project as one unit; see the header.
template <std::size_t N>
Status SaveFiles(std::string_view name, const ListSource& list_of, std::string_view description_text,
                 std::string_view storage_path, const std::array<ProjectFile, N>& files,
                 const SaveOptions& options) {
  // The file operations can be supplied through options; otherwise the real file system is used.
  IProjectFileOps& ops = options.ops ? *options.ops : DefaultProjectFileOps();
  fs::path folder;
  if (Status s = ResolveFolder(name, storage_path, &folder); !s) return Status::Error(SaveError(name, s.message()));

  // Everything is encoded before the disk is touched.
  std::vector<StagedFile> staged;
  staged.reserve(N);
  for (ProjectFile file : files) {
    StagedFile f;
    f.file = file;
    const std::string file_name(ProjectFileName(file));
    Status s = file == ProjectFile::kDescriptions
                   ? EncodeDescription(description_text, options.encoding, &f.bytes)
                   : EncodeList(list_of(file), options.encoding, &f.bytes);
    // An encoding failure returns before anything is written, so the disk stays as it was.
    if (!s) return Status::Error(SaveError(name, file_name + ", " + s.message()));
    f.target = folder / PathFromUtf8(file_name);
    f.staged = Sibling(f.target, kStagedSuffix);
    f.backup = Sibling(f.target, kBackupSuffix);
    staged.push_back(std::move(f));
  }

  std::string error;
  if (!EnsureDirectory(PathFromUtf8(storage_path), &error)) return Status::Error(SaveError(name, error));
  bool created = false;
  // An earlier interrupted save is resolved first, because this save writes its backups under the
  // same names and would otherwise overwrite them.
  if (Exists(folder)) {
    if (!IsDirectory(folder)) {
      return Status::Error(SaveError(name, PathToUtf8(folder) + " exists and is not a folder"));
    }
    if (Status s = RecoverInterruptedSave(name, storage_path); !s) {
      return Status::Error(SaveError(name, s.message()));
    }
  } else {
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) {
      return Status::Error(SaveError(name, "cannot create folder " + PathToUtf8(folder) + ": " + ec.message()));
    }
    created = true;
  }

  // The folder is removed only if this call created it, and the remove fails while anything is
  // still inside.
  auto discard_staged = [&] {
    for (const StagedFile& f : staged) RemoveQuietly(f.staged);
    if (created) {
      std::error_code ec;
      fs::remove(folder, ec);  // only succeeds when nothing else is inside
    }
  };

  // Phase 1: every new file complete on disk beside its target.
  for (const StagedFile& f : staged) {
    // Nothing has been replaced yet, so dropping the staged files is enough.
    if (Status s = ops.Write(f.staged, f.bytes); !s) {
      discard_staged();
      return Status::Error(SaveError(name, s.message() + "; the previous files are unchanged"));
    }
  }

  // Phase 2: hide the project, move the lists in, then the description.
  StagedFile& description = staged.back();
  // staged.back() is the description because every files array ends with kDescriptions. hidden
  // records that the old description has been moved to its backup.
  bool hidden = false;
  auto rollback = [&](const std::string& why) {
    std::string trouble;
    // Undoes committed files in reverse order: each file that had an old version gets its backup
    // back, and each file that is new is removed.
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
      StagedFile& f = *it;
      if (!f.committed) continue;
      if (f.had_old) {
        if (Status s = ops.Replace(f.backup, f.target); !s) trouble += "; " + s.message();
      } else {
        std::error_code ec;
        fs::remove(f.target, ec);
        if (ec) trouble += "; cannot remove " + PathToUtf8(f.target) + ": " + ec.message();
      }
    }
    for (StagedFile& f : staged) {
      // A backup left by a failed Copy is removed. The description's backup is skipped because it
      // holds the hidden old description, which is restored next.
      if (!f.committed && f.had_old && &f != &description) RemoveQuietly(f.backup);
    }
    // The description comes back last, so the project only reads as complete once its lists are
    // back.
    if (hidden) {
      if (Status s = ops.Replace(description.backup, description.target); !s) {
        trouble += "; " + s.message();
      }
    }
    discard_staged();
    if (!trouble.empty()) {
      return Status::Error(SaveError(name, why + "; the previous files could not all be put back" +
                                               trouble +
                                               " (the next save or start-up storage check "
                                               "restores them)"));
    }
    return Status::Error(SaveError(name, why + "; the previous files are unchanged"));
  };

  // While the description is absent, loads report an unfinished save and recovery treats the
  // backups as the previous project.
  description.had_old = Exists(description.target);
  if (description.had_old) {
    if (Status s = ops.Replace(description.target, description.backup); !s) {
      discard_staged();
      return Status::Error(SaveError(name, s.message() + "; the previous files are unchanged"));
    }
    hidden = true;
  }
  for (StagedFile& f : staged) {
    if (&f == &description) break;
    f.had_old = Exists(f.target);
    if (f.had_old) {
      // Copy rather than move: the target stays in place until Replace swaps the new file over it.
      if (Status s = ops.Copy(f.target, f.backup); !s) return rollback(s.message());
    }
    // If the swap fails the target still holds the old file, so its backup is dropped and had_old
    // cleared so that rollback does not restore it.
    if (Status s = ops.Replace(f.staged, f.target); !s) {
      if (f.had_old) RemoveQuietly(f.backup);
      f.had_old = false;
      return rollback(s.message());
    }
    f.committed = true;
  }
  // This move commits the save; from here on, recovery treats any backups as stale.
  if (Status s = ops.Replace(description.staged, description.target); !s) {
    return rollback(s.message());
  }
  // Only backups of files that existed are removed; at this point the save is complete.
  for (const StagedFile& f : staged) {
    if (f.had_old) RemoveQuietly(f.backup);
  }
  return Status::Ok();
}

// ---- deleting ----

void ClearReadOnly(const fs::path& path) {
#ifdef _WIN32
  // Windows refuses to delete read-only files, so the attribute is cleared first.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
#else
  std::error_code ec;
  // nofollow changes the entry itself and not a link's target.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ec);
#endif
}

// Removes a link itself, never what it points to.
void RemoveLink(const fs::path& path, Status* first) {
  std::error_code ec;
#ifdef _WIN32
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A link to a folder carries the directory attribute and must be removed with RemoveDirectoryW;
  // other entries use DeleteFileW.
  bool ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                    : DeleteFileW(path.c_str());
  if (!ok) ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
  fs::remove(path, ec);
#endif
  // Only the first error is kept, so the caller sees the earliest failure.
  if (ec && first->ok()) *first = Status::Error("cannot delete " + PathToUtf8(path) + ": " + ec.message());
}

// Entries are collected before any are removed so the folder is not changed while it is being
// read. Deleting goes on past errors, recording only the first, and links are removed without
// being entered.
void DeleteTree(const fs::path& folder, Status* first) {
  auto note = [&](const fs::path& path, const std::error_code& ec) {
    if (first->ok()) *first = Status::Error("cannot delete " + PathToUtf8(path) + ": " + ec.message());
  };
#ifndef _WIN32
  // Without write and search permission the folder's entries cannot be removed.
  std::error_code perm_ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, perm_ec);
#endif
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) note(folder, ec);
  for (const fs::path& entry : entries) {
    if (IsLink(entry)) {
      RemoveLink(entry, first);
    } else if (IsDirectory(entry)) {
      DeleteTree(entry, first);
    } else {
      ClearReadOnly(entry);
      std::error_code rec;
      fs::remove(entry, rec);
      if (rec) note(entry, rec);
    }
  }
  ClearReadOnly(folder);
  std::error_code rec;
  fs::remove(folder, rec);
  if (rec) note(folder, rec);
}

// A folder of the storage may be anything the administrator keeps there;
// only one that holds a project's own files (or the description a save set
// aside) is a project that a delete may remove.
bool IsProjectFolder(const fs::path& folder) {
  // Links do not count, so a link inside the folder cannot make it look like a project.
  auto regular_file = [](const fs::path& path) {
    std::error_code ec;
    return !IsLink(path) && fs::is_regular_file(fs::symlink_status(path, ec));
  };
  const fs::path description = folder / PathFromUtf8(kDescriptionsFileName);
  // The description's backup counts because a save can stop while the description is moved aside.
  if (regular_file(description) || regular_file(Sibling(description, kBackupSuffix))) return true;
  for (ProjectFile file : kAllFiles) {
    if (regular_file(folder / PathFromUtf8(ProjectFileName(file)))) return true;
  }
  return false;
}

// ---- file operations of the real file system ----

class RealProjectFileOps : public IProjectFileOps {
 public:
  // WriteFileAtomic replaces the whole file or leaves the old one, which phase 1 of a save depends
  // on.
  Status Write(const fs::path& path, std::string_view bytes) override {
    return WriteFileAtomic(path, bytes);
  }
  // The copy is the only trace of the old file once the new one is moved
  // in, so it goes to disk (file and folder entry) before Copy returns, and
  // a crash half-way leaves a temporary file, never a short backup.
  Status Copy(const fs::path& from, const fs::path& to) override {
    std::string error;
    std::optional<std::string> bytes = ReadFileBytes(from, &error);
    if (!bytes) return Status::Error("cannot copy " + PathToUtf8(from) + ": " + error);
    if (Status s = WriteFileAtomic(to, *bytes); !s) {
      return Status::Error("cannot copy " + PathToUtf8(from) + ": " + s.message());
    }
    return Status::Ok();
  }
  // Both branches replace an existing target. On Windows, MOVEFILE_WRITE_THROUGH makes the call
  // return only after the move is on disk.
  Status Replace(const fs::path& from, const fs::path& to) override {
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::Error("cannot rename " + PathToUtf8(from) + " to " + PathToUtf8(to) +
                           ": error " + std::to_string(GetLastError()));
    }
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      std::error_code ec(errno, std::generic_category());
      return Status::Error("cannot rename " + PathToUtf8(from) + " to " + PathToUtf8(to) + ": " +
                           ec.message());
    }
#endif
    return Status::Ok();
  }
};

// Receives the name before its first dot with trailing blanks removed, and compares
// case-insensitively. "com1" is refused; "COM10" has two characters after the stem and is not;
// "COM" alone is too short to match.
bool IsReservedDeviceName(std::string_view base) {
  static constexpr std::string_view kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view reserved : kPlain) {
    if (EqualsNoCase(base, reserved)) return true;
  }
  // COM0-9 and LPT0-9, including the superscript digits Windows also reserves.
  if (base.size() < 4) return false;
  std::string_view stem = base.substr(0, 3);
  if (!EqualsNoCase(stem, "COM") && !EqualsNoCase(stem, "LPT")) return false;
  std::string_view digit = base.substr(3);
  if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

const std::vector<std::string_view>& StoredPathVariables() {
  // Function-local static, built once on first use and shared by every call.
  static const std::vector<std::string_view> names = {
      "%root%", "%win%", "%winsys%", "%winsys64%", "%programfiles%", "%programfilesdirx86%",
      "%cookies%", "%startupcurr%", "%startupall%", "%profilecurr%", "%profileall%",
      "%profileallnew%", "%favorites%", "%commonfavorites%", "%personal%", "%fonts%",
      "%appdata%", "%localappdata%", "%commonappdata%", "%history%", "%commondocuments%",
      "%admintools%", "%commonadmintools%", "%startmenu%", "%programs%", "%commonprograms%",
      "%desktop%", "%desktopdirectory%", "%commondesktop%", "%commondesktopdirectory%",
      "%commonstartup%", "%mypictures%", "%templates%", "%nethood%", "%printhood%", "%temp%",
      "%tempinternetfiles%", "%quicklaunch%", "%usersallusers%"};
  return names;
}

// The leading variable is matched case-sensitively and must be followed by the end or a backslash:
// "%temp%\a.txt" passes, "%temp%x" and "%TEMP%\a.txt" do not. The rest of the line is then
// searched for any variable without regard to case, so "%temp%\%win%" fails.
bool IsVariableFormPath(std::string_view line) {
  const std::vector<std::string_view>& names = StoredPathVariables();
  std::size_t lead = 0;
  for (std::string_view name : names) {
    if (line.starts_with(name) && (line.size() == name.size() || line[name.size()] == '\\')) {
      lead = name.size();
      break;
    }
  }
  if (lead == 0) return false;
  // Only one variable is replaced on the host; a second would stay as text
  // or take the first one's place.
  std::string_view rest = line.substr(lead);
  for (std::string_view name : names) {
    if (FindNoCase(rest, name) != std::string_view::npos) return false;
  }
  return true;
}

// Only these files are checked line by line for variable form when they are loaded.
bool HoldsVariableFormPaths(ProjectFile file) {
  return file == ProjectFile::kFiles || file == ProjectFile::kFolders ||
         file == ProjectFile::kShortcuts;
}

std::string_view ProjectFileName(ProjectFile file) {
  switch (file) {
    case ProjectFile::kFiles: return "FILESFOUND.txt";
    case ProjectFile::kFolders: return "FOLDERSFOUND.txt";
    case ProjectFile::kExecutables: return "EXECUTABLENAMESFOUND.txt";
    case ProjectFile::kShortcuts: return "SHORTCUTFILENAMESFOUND.txt";
    case ProjectFile::kDllOcx: return "DLLOCXFILESFOUND.txt";
    case ProjectFile::kHkcuKeys: return "REGISTRYHKCUFOUND.txt";
    case ProjectFile::kHklmKeys: return "REGISTRYHKLMFOUND.txt";
    case ProjectFile::kValues: return "REGISTRYVALUESFOUND.txt";
    case ProjectFile::kServices: return "REGISTRYSERVICESFOUND.txt";
    case ProjectFile::kDisplayNames: return "DISPLAYNAMEFOUND.txt";
    case ProjectFile::kDisplayVersions: return "DISPLAYVERSIONFOUND.txt";
    case ProjectFile::kDescriptions: return kDescriptionsFileName;
  }
  // Reached only for a value outside the enumeration, and gives an empty name.
  return {};
}

const std::array<ProjectFile, kProjectFileCount>& AllProjectFiles() { return kAllFiles; }

// The description is plain text, not a list, so it has no list and gives nullptr.
const TStringList* ListOf(const ProjectLists& lists, ProjectFile file) {
  switch (file) {
    case ProjectFile::kFiles: return &lists.file.files;
    case ProjectFile::kFolders: return &lists.file.folders;
    case ProjectFile::kExecutables: return &lists.file.executables;
    case ProjectFile::kShortcuts: return &lists.file.shortcuts;
    case ProjectFile::kDllOcx: return &lists.file.dll_ocx;
    case ProjectFile::kHkcuKeys: return &lists.registry.hkcu_keys;
    case ProjectFile::kHklmKeys: return &lists.registry.hklm_keys;
    case ProjectFile::kValues: return &lists.registry.values;
    case ProjectFile::kServices: return &lists.registry.services;
    case ProjectFile::kDisplayNames: return &lists.registry.display_names;
    case ProjectFile::kDisplayVersions: return &lists.registry.display_versions;
    case ProjectFile::kDescriptions: return nullptr;
  }
  return nullptr;
}

TStringList* ListOf(ProjectLists& lists, ProjectFile file) {
  // The object is non-const on entry, so casting away const from the shared lookup's result is
  // valid.
  return const_cast<TStringList*>(ListOf(static_cast<const ProjectLists&>(lists), file));
}

// The empty name is reported without quoting it. The checks reject separators, drive or stream
// colons, control characters, characters Windows forbids and names that Windows trims at the end,
// so the name always stays one folder directly inside the storage.
Status ValidateProjectName(std::string_view name) {
  auto refuse = [&](const std::string& why) {
    return Status::Error("invalid project name \"" + std::string(name) + "\": " + why);
  };
  if (name.empty()) return Status::Error("invalid project name: the name is empty");
  if (!IsValidUtf8(name)) return refuse("it is not valid UTF-8 text");
  if (name == "." || name == "..") return refuse("it names a folder other than a project folder");
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return refuse("a project name cannot contain a path separator");
    if (c == ':') return refuse("a project name cannot contain ':' (drive prefix or stream)");
    if (u < 32 || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return refuse("a project name cannot contain control characters or any of < > : \" / \\ | ? *");
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    return refuse("a project name cannot end with a dot or a blank");
  }
  // Windows reserves a device name whatever follows the first dot and after trailing blanks, so
  // "CON .txt" is checked as "CON" and refused.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (IsReservedDeviceName(base)) return refuse("it is a reserved device name of Windows");
  // UTF-16 length: one unit per code point, two for those beyond the BMP.
  std::size_t units = 0;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Counts every byte that is not a continuation byte; a lead byte of 0xF0 or above starts a
    // four-byte sequence, which needs a surrogate pair. "é" (2 bytes) counts 1 and a four-byte
    // character counts 2.
    if ((u & 0xC0) != 0x80) units += u >= 0xF0 ? 2 : 1;
  }
  if (units > 255) return refuse("longer than 255 characters");
  return Status::Ok();
}

// Joins without checking anything; callers that take a name from outside go through ResolveFolder.
fs::path ProjectFolderPath(std::string_view storage_path, std::string_view name) {
  return PathFromUtf8(storage_path) / PathFromUtf8(name);
}

std::vector<ProjectRow> ListProjects(std::string_view storage_path, Status* error) {
  std::vector<ProjectRow> rows;
  if (error) *error = Status::Ok();
  if (Status s = CheckStorage(storage_path); !s) {
    if (error) *error = s;
    return rows;
  }
  const fs::path storage = PathFromUtf8(storage_path);
  // A storage folder that does not exist yet is an empty list, not an error.
  if (!IsDirectory(storage)) return rows;
  std::error_code ec;
  for (fs::directory_iterator it(storage, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& folder = it->path();
    if (IsLink(folder) || !IsDirectory(folder)) continue;
    const fs::path description = folder / PathFromUtf8(kDescriptionsFileName);
    // Only folders holding a description entry are listed; a damaged description still lists the
    // folder, with the reason in row.problem.
    if (!Exists(description)) continue;
    ProjectRow row;
    row.name = PathToUtf8(folder.filename());
    std::string text;
    if (ReadProjectText(description, &text, &row.problem) == ReadOutcome::kRead) {
      row.description = Trim(text);
    }
    rows.push_back(std::move(row));
  }
  // An error while iterating keeps the rows collected so far and reports the error beside them.
  if (ec && error) {
    *error = Status::Error("cannot read the storage folder " + std::string(storage_path) + ": " +
                           ec.message());
  }
  // Case-folded order first, then raw bytes, so names differing only in case still sort the same
  // way every time.
  std::sort(rows.begin(), rows.end(), [](const ProjectRow& a, const ProjectRow& b) {
    std::string fa = FoldCase(a.name), fb = FoldCase(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });
  return rows;
}

// Any non-link subfolder counts, whether or not it holds project files.
bool StorageHasProjects(std::string_view storage_path) {
  if (!CheckStorage(storage_path)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(PathFromUtf8(storage_path), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!IsLink(it->path()) && IsDirectory(it->path())) return true;
  }
  return false;
}

bool ProjectExists(std::string_view name, std::string_view storage_path) {
  fs::path folder;
  // True for any folder of a valid name, even one with no project files in it.
  return ResolveFolder(name, storage_path, &folder).ok() && IsDirectory(folder);
}

// The caller's lists and description go into the holder and come back by swap and move, so files
// that are missing or damaged leave the caller's values as they were.
LoadResult LoadFileLists(std::string_view name, std::string_view storage_path, FileLists& lists,
                         std::string& description) {
  // Load into a holder whose lists are the caller's, without copying them.
  ProjectLists holder;
  std::swap(holder.file, lists);
  holder.description = std::move(description);
  LoadResult result = LoadFiles(name, storage_path, kFileListFiles, holder);
  std::swap(holder.file, lists);
  description = std::move(holder.description);
  return result;
}

LoadResult LoadRegistryLists(std::string_view name, std::string_view storage_path,
                             RegistryLists& lists, std::string& description) {
  ProjectLists holder;
  std::swap(holder.registry, lists);
  holder.description = std::move(description);
  LoadResult result = LoadFiles(name, storage_path, kRegistryListFiles, holder);
  std::swap(holder.registry, lists);
  description = std::move(holder.description);
  return result;
}

LoadResult LoadProject(std::string_view name, std::string_view storage_path, ProjectLists& lists) {
  return LoadFiles(name, storage_path, kAllFiles, lists);
}

// Takes a folder path directly: no name validation, storage check or link refusal is applied.
LoadResult LoadProjectFolder(const fs::path& folder, ProjectLists& lists) {
  if (!IsDirectory(folder)) {
    LoadResult result;
    result.status = Status::Error(PathToUtf8(folder) + " is not a folder");
    return result;
  }
  return LoadFilesFrom(folder, kAllFiles, lists);
}

// A single shared instance for the whole program.
IProjectFileOps& DefaultProjectFileOps() {
  static RealProjectFileOps ops;
  return ops;
}

Status SaveFileLists(std::string_view name, std::string_view description, const FileLists& lists,
                     std::string_view storage_path, const SaveOptions& options) {
  // The default branch serves kDllOcx, the only list left in kFileListFiles; SaveFiles never asks
  // for the description.
  auto list_of = [&](ProjectFile file) -> const TStringList& {
    switch (file) {
      case ProjectFile::kFiles: return lists.files;
      case ProjectFile::kFolders: return lists.folders;
      case ProjectFile::kExecutables: return lists.executables;
      case ProjectFile::kShortcuts: return lists.shortcuts;
      default: return lists.dll_ocx;
    }
  };
  return SaveFiles(name, list_of, description, storage_path, kFileListFiles, options);
}

Status SaveRegistryLists(std::string_view name, std::string_view description,
                         const RegistryLists& lists, std::string_view storage_path,
                         const SaveOptions& options) {
  // The default branch serves kDisplayVersions, the only list left in kRegistryListFiles.
  auto list_of = [&](ProjectFile file) -> const TStringList& {
    switch (file) {
      case ProjectFile::kHkcuKeys: return lists.hkcu_keys;
      case ProjectFile::kHklmKeys: return lists.hklm_keys;
      case ProjectFile::kValues: return lists.values;
      case ProjectFile::kServices: return lists.services;
      case ProjectFile::kDisplayNames: return lists.display_names;
      default: return lists.display_versions;
    }
  };
  return SaveFiles(name, list_of, description, storage_path, kRegistryListFiles, options);
}

Status SaveProject(std::string_view name, const ProjectLists& lists, std::string_view storage_path,
                   const SaveOptions& options) {
  // Never dereferences null, because SaveFiles asks list_of only for files other than the
  // description.
  auto list_of = [&](ProjectFile file) -> const TStringList& { return *ListOf(lists, file); };
  return SaveFiles(name, list_of, lists.description, storage_path, kAllFiles, options);
}

Status DeleteProject(std::string_view name, std::string_view storage_path) {
  fs::path folder;
  if (Status s = ResolveFolder(name, storage_path, &folder); !s) return s;
  if (!IsDirectory(folder)) {
    return Status::Error("no project \"" + std::string(name) + "\" in " + std::string(storage_path));
  }
  // Only folders holding a project file are deleted, so other content an administrator keeps in
  // the storage cannot be removed by name.
  if (!IsProjectFolder(folder)) {
    return Status::Error("the folder \"" + std::string(name) + "\" in " + std::string(storage_path) +
                         " is not a project (it holds neither " + std::string(kDescriptionsFileName) +
                         " nor a list file of a project); nothing was deleted");
  }
  Status first;
  DeleteTree(folder, &first);
  return first;
}

// Empty names are skipped, and one failure does not stop the rest; the first error is returned.
Status DeleteProjects(const std::vector<std::string>& names, std::string_view storage_path) {
  Status first;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (Status s = DeleteProject(name, storage_path); !s && first.ok()) first = s;
  }
  return first;
}

Status RecoverInterruptedSave(std::string_view name, std::string_view storage_path) {
  fs::path folder;
  if (Status s = ResolveFolder(name, storage_path, &folder); !s) return s;
  if (!IsDirectory(folder)) return Status::Ok();
  IProjectFileOps& ops = DefaultProjectFileOps();
  // Leftover new files, including the temporary files of their writes.
  std::error_code ec;
  std::vector<fs::path> leftovers;
  // Staged names are matched as prefixes, which also catches the temporary files of an interrupted
  // staged write; all matches are collected before any are removed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = PathToUtf8(it->path().filename());
    for (ProjectFile file : kAllFiles) {
      const std::string base(ProjectFileName(file));
      const std::string staged = base + std::string(kStagedSuffix);
      // A backup copy cut short is a temporary file beside the backup.
      const std::string backup_temp = base + std::string(kBackupSuffix) + ".tmp-";
      if (entry.compare(0, staged.size(), staged) == 0 ||
          entry.compare(0, backup_temp.size(), backup_temp) == 0)
        leftovers.push_back(it->path());
    }
  }
  for (const fs::path& path : leftovers) RemoveQuietly(path);

  // With "DESCRIPTIONS.txt" in place the last save finished and only its
  // backups are left; without it, the backups are the previous project.
  const bool finished = Exists(folder / PathFromUtf8(kDescriptionsFileName));
  Status first;
  for (ProjectFile file : kAllFiles) {  // the description comes back last
    const fs::path target = folder / PathFromUtf8(ProjectFileName(file));
    const fs::path backup = Sibling(target, kBackupSuffix);
    if (!Exists(backup)) continue;
    // With the description present, backups are of a save that already finished and are dropped;
    // otherwise each backup replaces its target, and the description comes back last because
    // kAllFiles ends with it.
    if (finished) {
      RemoveQuietly(backup);
    } else if (Status s = ops.Replace(backup, target); !s && first.ok()) {
      first = s;
    }
  }
  return first;
}

// Folder names are collected before any repair starts. Folders whose names fail validation cannot
// be projects and are skipped quietly; links are never entered.
Status RecoverInterruptedSaves(std::string_view storage_path) {
  if (Status s = CheckStorage(storage_path); !s) return s;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(PathFromUtf8(storage_path), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!IsLink(it->path()) && IsDirectory(it->path())) names.push_back(PathToUtf8(it->path().filename()));
  }
  Status first;
  for (const std::string& name : names) {
    if (!ValidateProjectName(name)) continue;
    if (Status s = RecoverInterruptedSave(name, storage_path); !s && first.ok()) first = s;
  }
  return first;
}

}  // namespace quorvane
