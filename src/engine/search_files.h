#pragma once
// The file-system half of the critical search: walks the well-known folders
// of one host through its administrative share, records every file whose
// path contains a search criteria line, derives the product's top folders
// from those files and fills the five file lists of a project.
#include <string>
#include <string_view>
#include <vector>

#include "engine/search_common.h"
#include "platform/platform.h"
#include "settings/setting_keys.h"
#include "storage/project_store.h"

namespace quorvane {

// Walks the enabled roots of FileSearchRoots(host) in order and appends to
// `lists` (it does not clear them):
// - files: matching files, variable form ("%programfiles%\Acme\tool.exe");
// - folders: the product's top folders below the roots, variable form;
// - executables: file names of the matching ".exe" files;
// - shortcuts: the matching ".lnk" files, variable form;
// - dll_ocx: matching modules whose registration can be captured, host form.
// The protection filter prunes files, folders and executables. Each visited
// and each recorded file is reported through `progress` as the Report*
// settings say. A folder that cannot be listed yields nothing; a stop
// request ends the walk promptly and the lists keep what was found so far
// (pruned and converted like a full result). Blank search or exclude lines
// match nothing.
//
// A top folder that holds anything but the product (a file the criteria do
// not match or an exclude line names, a hidden or system entry, a link, or
// the location, icon or uninstaller of another product's Uninstall entry) is
// not recorded; the highest folder between it and the file that holds only
// the product is recorded instead. A stopped walk records no folder. Files
// and folders are stored in variable form only (StoredPathForm); a path no
// variable stands for is left out and passed to progress.LeftOut.
void CriticalSearchFileSystem(const SearchHost& host, SearchProgress& progress,
                              const std::vector<std::string>& search_criteria,
                              const std::vector<std::string>& exclude_criteria, FileLists& lists);

// True when the file at `host_path` is a Windows GUI module (MZ and PE
// headers, a non-empty optional header whose subsystem is 2) whose machine
// type the administrator's computer can load: on a 32-bit computer
// (`local_is_64bit` false) IA64 and AMD64 modules are refused. Reads only the
// headers, shared with other readers; any read error gives false. What the
// platform throws is passed on.
bool IsComCandidate(platform::IPlatform& p, platform::Ctx ctx, const std::string& host_path,
                    bool local_is_64bit);

// How the top folder of a product is found below one root: the first marker
// the path holds names the place, the component after it is the top folder
// unless it is one of the drop words. No markers: the root gives no folder.
struct TopFolderRule {
  std::vector<std::string> markers;
  std::vector<std::string> drops;
};

// One folder the search walks.
struct FileSearchRoot {
  std::string label;   // "PROGRAM FILES"
  std::string folder;  // host form; may be empty (then it yields nothing)
  TopFolderRule rule;
};

// The roots of the host in walk order, only those whose setting is on and
// whose condition holds (the X86 roots and "SYSWOW64" need a 64-bit host).
std::vector<FileSearchRoot> FileSearchRoots(const SearchHost& host);

// The top folder of `path` (a file found below `root`): root folder + "\" +
// the component after the rule's marker, or "" when the rule has no marker
// in the path, the file lies directly at the marker, the component is a drop
// word, or the folder would not contain the file.
std::string TopFolder(const FileSearchRoot& root, std::string_view path);

// The clean-up pass of "FixFolderResultsWithCharSignsOccurencesCount": a
// folder holding "%programfiles%", or "%programfilesdirx86%" without
// "Common Files", with exactly two backslashes is cut at its last backslash.
// The search runs it on the host-form folders, before the conversion to
// variable form, where it finds nothing to cut. Run after the conversion it
// would turn "%programfiles%\Common Files\Acme" into the shared
// "%programfiles%\Common Files", so it is deliberately kept at that place.
void FixFolderResultsWithCharSignsOccurencesCount(TStringList& folders);

}  // namespace quorvane
