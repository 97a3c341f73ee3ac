#include "cli/search_output.h"

#include <ostream>

#include "support/text.h"

namespace quorvane::cli {
namespace {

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
  out.flush();
}

}  // namespace quorvane::cli
