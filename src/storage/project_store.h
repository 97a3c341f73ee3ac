#pragma once
// The search criteria storage: one folder per project, each holding eleven
// list files and "DESCRIPTIONS.txt" (which marks the folder as a project).
//
// Files are plain text, one entry per line, CR LF line ends. Reading accepts
// UTF-8 and Windows-1252 (see support/code_page.h); writing uses the
// platform's code page unless told otherwise.
//
// Saving is all or nothing per call. Every new file is first written and
// flushed beside its target ("NAME.quorvane-new"); only when all of them are
// on disk are they moved over the old files, the lists first and
// "DESCRIPTIONS.txt" last. While they are moved the old description waits as
// "DESCRIPTIONS.txt.quorvane-old", so the folder is not listed as a project,
// and each replaced list keeps a copy of its old content until the end. A
// failure puts every old file back; a crash in the middle leaves the folder
// unlisted, and RecoverInterruptedSave (run by the next save of the project
// and by the start-up storage check) puts the previous project back.
//
// Loads only read, so any number may run at once, also beside a save (which
// they see as the old or the new version of each file). One save or delete
// of a project at a time.
//
// Project names must be plain folder names (ValidateProjectName); no
// operation writes or deletes outside the storage folder, and a project
// folder that is a link or junction is refused.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/code_page.h"
#include "support/status.h"
#include "support/string_list.h"

namespace quorvane {

enum class ProjectFile {
  kFiles,
  kFolders,
  kExecutables,
  kShortcuts,
  kDllOcx,
  kHkcuKeys,
  kHklmKeys,
  kValues,
  kServices,
  kDisplayNames,
  kDisplayVersions,
  kDescriptions,
};
inline constexpr int kProjectFileCount = 12;

// "FILESFOUND.txt", ..., "DESCRIPTIONS.txt".
std::string_view ProjectFileName(ProjectFile file);
// All twelve, in the order above.
const std::array<ProjectFile, kProjectFileCount>& AllProjectFiles();

inline constexpr std::string_view kDescriptionsFileName = "DESCRIPTIONS.txt";
inline constexpr std::string_view kStagedSuffix = ".quorvane-new";
inline constexpr std::string_view kBackupSuffix = ".quorvane-old";
// Longest line accepted in a project file; longer lines mark the file damaged.
// Room for the longest Windows path (32,767 UTF-16 units) in UTF-8.
inline constexpr std::size_t kMaxProjectLineBytes = 128 * 1024;
// Larger files are reported damaged without being read.
inline constexpr std::uintmax_t kMaxProjectFileBytes = 512ull * 1024 * 1024;

struct FileLists {
  TStringList files;        // "FILESFOUND.txt"
  TStringList folders;      // "FOLDERSFOUND.txt"
  TStringList executables;  // "EXECUTABLENAMESFOUND.txt"
  TStringList shortcuts;    // "SHORTCUTFILENAMESFOUND.txt"
  TStringList dll_ocx;      // "DLLOCXFILESFOUND.txt"
};

struct RegistryLists {
  TStringList hkcu_keys;         // "REGISTRYHKCUFOUND.txt"
  TStringList hklm_keys;         // "REGISTRYHKLMFOUND.txt"
  TStringList values;            // "REGISTRYVALUESFOUND.txt" (tagged lines)
  TStringList services;          // "REGISTRYSERVICESFOUND.txt"
  TStringList display_names;     // "DISPLAYNAMEFOUND.txt"
  TStringList display_versions;  // "DISPLAYVERSIONFOUND.txt"
};

// The eleven lists and the description of one project.
struct ProjectLists {
  FileLists file;
  RegistryLists registry;
  std::string description;
};

// The folder variables a stored path may begin with ("%programfiles%", ...),
// written exactly so (the uninstall replaces them only in this case).
const std::vector<std::string_view>& StoredPathVariables();

// True when `line` is a path in variable form: it begins with one of the
// stored path variables, followed by nothing or a backslash, and names no
// second variable. Host paths ("\\HOST\C$\..."), drive paths and relative
// text are not. The files, folders and shortcut files of a project are kept
// in this form; the uninstall acts on nothing else.
bool IsVariableFormPath(std::string_view line);

// The lists whose lines must be in variable form: files, folders, shortcut
// files. DLL/OCX files keep the reference host's path (only the search reads
// them) and the other lists hold names and keys.
bool HoldsVariableFormPaths(ProjectFile file);

// The list of `lists` that `file` is stored in (nullptr for kDescriptions).
TStringList* ListOf(ProjectLists& lists, ProjectFile file);
const TStringList* ListOf(const ProjectLists& lists, ProjectFile file);

// A project file that exists but could not be used.
struct FileProblem {
  std::string file;     // file name, for example "FILESFOUND.txt"
  std::string message;  // what is wrong, with the line where it applies
};

struct LoadResult {
  // At least one of the files of this load existed (damaged ones included).
  bool found = false;
  // Invalid name or a project folder that is a link: nothing was read.
  Status status;
  // Damaged or unreadable files; their lists (or the description) were left
  // as they were. Also notes a save of the project that did not finish.
  std::vector<FileProblem> problems;

  bool clean() const { return status.ok() && problems.empty(); }
};

// Refuses anything but a plain folder name: empty, "." and "..", path
// separators, drive prefixes, the characters < > : " / \ | ? * and control
// characters, a trailing dot or blank, the reserved device names (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, also with an extension), text that is not UTF-8,
// and names longer than 255 UTF-16 units.
Status ValidateProjectName(std::string_view name);

// Storage path + name as a native path (no check; see ValidateProjectName).
std::filesystem::path ProjectFolderPath(std::string_view storage_path, std::string_view name);

struct ProjectRow {
  std::string name;
  // The whole text of "DESCRIPTIONS.txt" without leading and trailing blanks
  // and line breaks; inner line breaks are kept as stored.
  std::string description;
  // Set when "DESCRIPTIONS.txt" could not be read (the description is empty).
  std::string problem;
};

// Subfolders of the storage holding "DESCRIPTIONS.txt", sorted by name
// without regard to case (the order of the program's project lists). A
// missing or unreadable storage gives no row; `error` (optional) says why an
// existing storage could not be read. Links and junctions are skipped.
std::vector<ProjectRow> ListProjects(std::string_view storage_path, Status* error = nullptr);

// True when the storage exists and has at least one subfolder, whether or not
// it holds "DESCRIPTIONS.txt".
bool StorageHasProjects(std::string_view storage_path);

// True when storage path + name is an existing folder (false for an invalid name).
bool ProjectExists(std::string_view name, std::string_view storage_path);

// Loads "FILESFOUND.txt", "FOLDERSFOUND.txt", "EXECUTABLENAMESFOUND.txt",
// "SHORTCUTFILENAMESFOUND.txt", "DLLOCXFILESFOUND.txt" and "DESCRIPTIONS.txt":
// each file that exists and reads cleanly replaces its list (the description:
// the file's whole text, line breaks as stored). A missing file leaves its
// list as it was. Files, folders and shortcut files must hold paths in
// variable form (blank lines aside): a file with any other line is reported
// as a problem naming the line, and its list is left as it was.
LoadResult LoadFileLists(std::string_view name, std::string_view storage_path, FileLists& lists,
                         std::string& description);
// The same for the six registry lists and "DESCRIPTIONS.txt".
LoadResult LoadRegistryLists(std::string_view name, std::string_view storage_path,
                             RegistryLists& lists, std::string& description);
// Both loads into one set of lists (the results editor's load).
LoadResult LoadProject(std::string_view name, std::string_view storage_path, ProjectLists& lists);
// Loads a project folder found anywhere (one to import, for example).
LoadResult LoadProjectFolder(const std::filesystem::path& folder, ProjectLists& lists);

// Where a save writes its bytes; tests inject failures here.
class IProjectFileOps {
 public:
  virtual ~IProjectFileOps() = default;
  // Writes a whole new file, flushed to disk, replacing `path`.
  virtual Status Write(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Copies a file, replacing `to`; the copy is flushed to disk (file and
  // folder entry) before this returns.
  virtual Status Copy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Renames `from` over `to` in one step (no moment without `to`).
  virtual Status Replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// The real file system.
IProjectFileOps& DefaultProjectFileOps();

struct SaveOptions {
  ProjectEncoding encoding = PlatformProjectEncoding();
  IProjectFileOps* ops = nullptr;  // DefaultProjectFileOps() when null
};

// Writes "FILESFOUND.txt", "FOLDERSFOUND.txt", "EXECUTABLENAMESFOUND.txt",
// "SHORTCUTFILENAMESFOUND.txt", "DLLOCXFILESFOUND.txt" and "DESCRIPTIONS.txt",
// creating the storage and project folders as needed. Everything is checked
// before anything is written: the name, lines holding a line break, a NUL or
// more than kMaxProjectLineBytes bytes, and characters that the encoding
// cannot hold. On error the previous files are in place.
Status SaveFileLists(std::string_view name, std::string_view description, const FileLists& lists,
                     std::string_view storage_path, const SaveOptions& options = {});
// The same for the six registry files and "DESCRIPTIONS.txt".
Status SaveRegistryLists(std::string_view name, std::string_view description,
                         const RegistryLists& lists, std::string_view storage_path,
                         const SaveOptions& options = {});
// All twelve files in one step: what callers that save a whole project use,
// so that a failure never leaves new file lists beside old registry lists.
Status SaveProject(std::string_view name, const ProjectLists& lists, std::string_view storage_path,
                   const SaveOptions& options = {});

// Deletes every file of the project folder and its subfolders (clearing
// read-only attributes), the emptied subfolders and the folder. Links inside
// are removed without following them. Goes on after a failure and returns
// the first one; a missing folder is an error. Only a project is deleted: a
// folder that holds neither "DESCRIPTIONS.txt" (nor the copy a save set
// aside) nor a list file of a project is refused and left as it is.
Status DeleteProject(std::string_view name, std::string_view storage_path);

// "&Delete Selected" and "&Clear All": DeleteProject for every name, in
// order, skipping empty names. Goes on after a failure; returns the first.
Status DeleteProjects(const std::vector<std::string>& names, std::string_view storage_path);

// Finishes or undoes a save of the project that stopped half-way (see
// above). Does nothing when no save was interrupted.
Status RecoverInterruptedSave(std::string_view name, std::string_view storage_path);
// The same for every project folder of the storage. Every program runs it
// at start, before it first reads or writes the storage; a storage folder
// that does not exist has nothing to recover.
Status RecoverInterruptedSaves(std::string_view storage_path);

}  // namespace quorvane
