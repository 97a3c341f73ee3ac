#pragma once
// The search criteria results editor without its widgets: its pages, when a
// change marks the results modified and enables Save, and the duplicate
// removal of the analysis.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "storage/project_store.h"

namespace quorvane {

// The eleven result pages in the order of the tabs (and of the analysis),
// then the description page.
enum class EditorPage {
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
inline constexpr int kEditorResultPages = 11;

inline constexpr std::string_view kUnnamedResults = "<please give your search criteria results a name>";
inline constexpr std::string_view kAnalysisRunningText = "Analyzing search results in progress ...";
inline constexpr std::string_view kAnalysisDoneText =
    "Analyzing search results completed - you can now save your results ...";
inline constexpr std::string_view kReopenedText = "Analyzing search criteria results in progress ...";
inline constexpr std::string_view kSaveModifiedQuestion = "Are you sure you want to save with modified data?";

// The eleven result pages, analysis order.
const std::array<EditorPage, kEditorResultPages>& EditorResultPages();
std::string_view EditorPageCaption(EditorPage page);
// True for the five pages under "File System".
bool IsFileSystemPage(EditorPage page);
// Hidden tabs; their lists are filled, analysed and saved like the others.
bool IsHiddenPage(EditorPage page);
// The project file a result page is stored in.
ProjectFile EditorPageFile(EditorPage page);

// "Search Criteria: "NAME" Opened".
std::string ProjectOpenedText(std::string_view name);

// The lines of `lines` without later duplicates (case ignored, the first
// occurrence and the order kept).
std::vector<std::string> WithoutDuplicates(std::vector<std::string> lines);

// Removes every line break at the end of a page's text.
std::string TrimTrailingBreaks(std::string_view text);

// The editor's state between opening and closing.
class ResultsEditorState {
 public:
  // After a critical search, or reopening the last results: not a stored
  // project, Save enabled.
  void OpenFresh();
  // A stored project: Save stays disabled until something changes.
  void OpenExisting(std::string name);

  // A page's text changed. The DLL/OCX page alone does not count.
  void PageChanged(EditorPage page);
  // Switching tabs on the File System page counts as a change.
  void FileSystemTabSwitched();
  void Accept() { accepted_ = true; }

  const std::string& project_name() const { return project_name_; }
  bool modified() const { return modified_; }
  bool existing_project() const { return existing_; }
  bool accepted() const { return accepted_; }
  bool save_enabled() const { return save_enabled_; }

 private:
  void Touch();
  std::string project_name_{kUnnamedResults};
  bool modified_ = false;
  bool existing_ = false;
  bool accepted_ = false;
  bool save_enabled_ = true;
};

// Pages <-> project lists. `pages` holds the text of the eleven result pages
// in EditorResultPages() order.
std::array<std::vector<std::string>, kEditorResultPages> PagesOf(const ProjectLists& lists);
ProjectLists ListsOf(const std::array<std::vector<std::string>, kEditorResultPages>& pages,
                     std::string description);

}  // namespace quorvane
