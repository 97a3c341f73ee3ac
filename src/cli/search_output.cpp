/*
 * Turns a critical search's result into text for the user. PrintSearchLists writes each list in
 * kSearchListOrder under its caption and count, then the lines a project cannot store, then the
 * paths with no folder variable, then the saved project's name. PrintSiblingWarnings reports the
 * lines that touch other products, either as indented text or as one JSON object per line.
 * NoteLeftOutLines sends each left-out line to the run console instead of a stream. Found text
 * passes through EscapeForTerminal before it is written as text.
 */
#include "cli/search_output.h"

#include <ostream>

#include "support/json.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

// Maps a list to its heading. An enumerator with no case here gets an empty caption rather than an
// error.
const char* ListCaption(ProjectFile f) {
  switch (f) {
    case ProjectFile::kFiles: return "Files";
    case ProjectFile::kFolders: return "Folders";
    case ProjectFile::kExecutables: return "Executable Files";
    case ProjectFile::kShortcuts: return "Shortcut Files";
    case ProjectFile::kDllOcx: return "DLL/OCX Files";
    case ProjectFile::kHkcuKeys: return "HKCU Keys";
    case ProjectFile::kHklmKeys: return "HKLM Keys";
    case ProjectFile::kValues: return "Registry Values";
    case ProjectFile::kServices: return "Registry Services";
    case ProjectFile::kDisplayNames: return "Registry Display Name";
    case ProjectFile::kDisplayVersions: return "Registry Display Version";
    default: return "";
  }
}

}  // namespace

void NoteLeftOutLines(RunConsole& console, const std::vector<LeftOutLine>& left_out) {
  for (const LeftOutLine& l : left_out) {
    // Names the list by its project file name, not by the caption that PrintSearchLists shows.
    console.Note("Left out of the project (" + std::string(ProjectFileName(l.list)) + "): " + l.reason +
                 ": " + l.line);
  }
}

void PrintSearchLists(std::ostream& out, const ProjectLists& lists, const std::string& saved_name,
                      const std::vector<LeftOutLine>& left_out,
                      const std::vector<std::string>& unmapped_paths) {
  out << "\nSearch criteria results:\n";
  for (ProjectFile f : kSearchListOrder) {
    const TStringList* list = ListOf(lists, f);
    out << "  " << ListCaption(f) << " (" << list->Count() << ")\n";
    // Found lines are escaped because a name may hold control characters that would act on the
    // terminal.
    for (const std::string& line : *list) out << "      " << EscapeForTerminal(line) << "\n";
  }
  if (!left_out.empty()) {
    out << "  Left out: found, but a project cannot store them (" << left_out.size() << ")\n";
    for (const LeftOutLine& l : left_out) {
      out << "      " << ListCaption(l.list) << ": " << EscapeForTerminal(l.line) << "  ("
          << EscapeForTerminal(l.reason) << ")\n";
    }
  }
  if (!unmapped_paths.empty()) {
    out << "\nLeft out of the results, no folder variable stands for these paths ("
        << unmapped_paths.size() << "):\n";
    for (const std::string& line : unmapped_paths) out << "      " << EscapeForTerminal(line) << "\n";
  }
  if (!saved_name.empty()) out << "\nSaved as project \"" << saved_name << "\".\n";
  // Flushes so the report reaches the terminal before whatever the caller writes next.
  out.flush();
}

}  // namespace quorvane::cli

namespace quorvane::cli {

void PrintSiblingWarnings(std::ostream& out, const SiblingCheck& check, const std::string& saved_name, bool json) {
  // JSON mode writes one complete object per line, so a reader can parse each line on its own;
  // "saved" tells whether the project was stored despite the warning.
  if (json) {
    for (const SiblingWarning& w : check.warnings) {
      std::string line = "{\"warning\":\"other product\",\"product\":";
      AppendJsonString(line, w.product);
      line += ",\"count\":" + std::to_string(w.count()) + ",\"saved\":" + (saved_name.empty() ? "false" : "true") +
              ",\"lines\":[";
      for (size_t i = 0; i < w.lines.size(); ++i) {
        if (i) line += ",";
        AppendJsonString(line, w.lines[i]);
      }
      out << line << "]}\n";
    }
    // A failed check is reported only when it carries a reason; an unchecked result with an empty
    // error writes nothing.
    if (!check.checked && !check.error.empty()) {
      std::string line = "{\"warning\":\"other products not checked\",\"reason\":";
      AppendJsonString(line, check.error);
      out << line << "}\n";
    }
    return;
  }
  // In text mode a check that did not run shows no warnings, even if any are held.
  if (!check.checked) {
    if (!check.error.empty())
      out << "\nOther products were not checked: " << EscapeForTerminal(check.error) << "\n";
    return;
  }
  if (check.warnings.empty()) return;
  out << "\nWARNING: lines that would remove items of other products:\n";
  for (const SiblingWarning& w : check.warnings) {
    out << "  " << EscapeForTerminal(w.product) << " (" << w.count() << "):\n";
    for (const std::string& line : w.lines) out << "    " << EscapeForTerminal(line) << "\n";
  }
  if (!saved_name.empty())
    out << "The project \"" << EscapeForTerminal(saved_name)
        << "\" was saved with these lines; its description names the products.\n";
}

}  // namespace quorvane::cli
