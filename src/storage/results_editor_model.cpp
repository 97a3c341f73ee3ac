/*
 * Holds the results editor's logic apart from its widgets. A fixed table lists the eleven result
 * pages, each with a caption and a visibility rule. Each page maps to its project file by sharing
 * the enumerator's position. PagesOf and ListsOf convert between arrays of page lines and
 * ProjectLists through ListOf. ResultsEditorState tracks Save: OpenFresh enables it at once,
 * OpenExisting disables it, and every change that counts goes through Touch, which marks the
 * results modified and enables Save.
 */
#include "storage/results_editor_model.h"

#include "support/text.h"

namespace quorvane {

const std::array<EditorPage, kEditorResultPages>& EditorResultPages() {
  // The description page is left out, so index i of a pages array in PagesOf and ListsOf matches
  // entry i of this table.
  static const std::array<EditorPage, kEditorResultPages> pages = {
      EditorPage::kFiles,     EditorPage::kFolders,  EditorPage::kExecutables,  EditorPage::kShortcuts,
      EditorPage::kDllOcx,    EditorPage::kHkcuKeys, EditorPage::kHklmKeys,     EditorPage::kValues,
      EditorPage::kServices,  EditorPage::kDisplayNames, EditorPage::kDisplayVersions};
  return pages;
}

std::string_view EditorPageCaption(EditorPage page) {
  switch (page) {
    case EditorPage::kFiles: return "Files";
    case EditorPage::kFolders: return "Folders";
    case EditorPage::kExecutables: return "Executable Files";
    case EditorPage::kShortcuts: return "Shortcut Files";
    case EditorPage::kDllOcx: return "DLL/OCX Files";
    case EditorPage::kHkcuKeys: return "HKCU Keys";
    case EditorPage::kHklmKeys: return "HKLM Keys";
    case EditorPage::kValues: return "Registry Values";
    case EditorPage::kServices: return "Registry Services";
    case EditorPage::kDisplayNames: return "Registry Display Name";
    case EditorPage::kDisplayVersions: return "Registry Display Version";
    case EditorPage::kDescriptions: return "Descriptions";
  }
  // Reached only for a value outside the enumeration, which gets an empty caption.
  return {};
}

// Relies on the five file system pages being the first enumerators, kFiles through kDllOcx.
bool IsFileSystemPage(EditorPage page) { return static_cast<int>(page) <= static_cast<int>(EditorPage::kDllOcx); }

bool IsHiddenPage(EditorPage page) {
  return page == EditorPage::kShortcuts || page == EditorPage::kDisplayNames ||
         page == EditorPage::kDisplayVersions;
}

// For example, kHkcuKeys (5) becomes ProjectFile::kHkcuKeys (5). Reordering one enumeration
// without the other maps pages to the wrong files.
ProjectFile EditorPageFile(EditorPage page) {
  // The pages follow the project files' own order.
  return static_cast<ProjectFile>(static_cast<int>(page));
}

std::string ProjectOpenedText(std::string_view name) {
  return "Search Criteria: \"" + std::string(name) + "\" Opened";
}

std::vector<std::string> WithoutDuplicates(std::vector<std::string> lines) {
  RemoveDuplicateLines(lines);
  return lines;
}

// Only CR and LF at the end are removed; blanks and inner breaks stay, so "a\r\nb\r\n" gives
// "a\r\nb".
std::string TrimTrailingBreaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return std::string(text);
}

void ResultsEditorState::OpenFresh() {
  project_name_ = std::string(kUnnamedResults);
  // Also clears accepted_ and existing_, so nothing carries over from a previously opened project.
  modified_ = existing_ = accepted_ = false;
  save_enabled_ = true;
}

void ResultsEditorState::OpenExisting(std::string name) {
  project_name_ = std::move(name);
  modified_ = accepted_ = false;
  existing_ = true;
  // Save stays off for a stored project until Touch runs.
  save_enabled_ = false;
}

void ResultsEditorState::Touch() {
  modified_ = true;
  save_enabled_ = true;
}

void ResultsEditorState::PageChanged(EditorPage page) {
  // A text change on the DLL/OCX page neither marks the results modified nor enables Save.
  if (page != EditorPage::kDllOcx) Touch();
}

void ResultsEditorState::FileSystemTabSwitched() { Touch(); }

std::array<std::vector<std::string>, kEditorResultPages> PagesOf(const ProjectLists& lists) {
  std::array<std::vector<std::string>, kEditorResultPages> pages;
  for (int i = 0; i < kEditorResultPages; ++i) {
    // The result pages exclude kDescriptions, the one file for which ListOf gives nullptr, so
    // every dereference here has a list.
    pages[i] = ListOf(lists, EditorPageFile(EditorResultPages()[i]))->Lines();
  }
  return pages;
}

ProjectLists ListsOf(const std::array<std::vector<std::string>, kEditorResultPages>& pages,
                     std::string description) {
  ProjectLists lists;
  for (int i = 0; i < kEditorResultPages; ++i) {
    ListOf(lists, EditorPageFile(EditorResultPages()[i]))->Assign(pages[i]);
  }
  // The description has no page list, so it is passed in separately.
  lists.description = std::move(description);
  return lists;
}

}  // namespace quorvane
