// quorvane-cli projects: the projects of the search criteria storage.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/cli.h"
#include "cli/options.h"
#include "support/json.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "storage/project_store.h"
#include "storage/storage_texts.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// ProjectsHelp joins this text, the options help and kFooter.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] projects list [--storage PATH] [--json]\n"
    "       quorvane-cli [--lab DIR] projects show NAME [--storage PATH]\n"
    "       quorvane-cli [--lab DIR] projects delete NAME [--storage PATH]\n"
    "       quorvane-cli [--lab DIR] projects import DIR [--as NAME] [--storage PATH]\n"
    "       quorvane-cli [--lab DIR] projects export NAME DIR [--storage PATH]\n"
    "\n"
    "list      prints every project (a folder of the storage holding\n"
    "          DESCRIPTIONS.txt) with its description, sorted by name.\n"
    "show      prints the eleven lists and the description of a project.\n"
    "delete    deletes a project folder and everything in it; a folder of the\n"
    "          storage that holds no project files is refused and kept.\n"
    "import    copies a project folder written by any installation into the\n"
    "          storage under the folder's name, or NAME with --as. Every file is\n"
    "          checked first; a damaged project or an existing name imports\n"
    "          nothing. The files are written in this platform's code page.\n"
    "export    writes the project's twelve files into DIR/NAME (which must not\n"
    "          exist yet).\n"
    "\n"
    "Options:\n";

constexpr std::string_view kFooter =
    "\n"
    "A save of a project that a crash cut short is put right before any action\n"
    "reads the storage.\n"
    "Exit codes: 0 success, 1 the job failed (missing or damaged project, an\n"
    "existing target, a write error), 2 bad usage or a project name that is not\n"
    "a plain folder name (such as ../x); nothing is written then.\n";

// Captions of the program's pages, in file order.
struct ListCaption {
  ProjectFile file;
  std::string_view caption;
};
constexpr ListCaption kCaptions[] = {
    {ProjectFile::kFiles, "Files"},
    {ProjectFile::kFolders, "Folders"},
    {ProjectFile::kExecutables, "Executable Files"},
    {ProjectFile::kShortcuts, "Shortcut Files"},
    {ProjectFile::kDllOcx, "DLL/OCX Files"},
    {ProjectFile::kHkcuKeys, "HKCU Keys"},
    {ProjectFile::kHklmKeys, "HKLM Keys"},
    {ProjectFile::kValues, "Registry Values"},
    {ProjectFile::kServices, "Registry Services"},
    {ProjectFile::kDisplayNames, "Registry Display Name"},
    {ProjectFile::kDisplayVersions, "Registry Display Version"},
};

// Passes messages from loading the settings to the error output as warnings; the message kind is
// ignored, and a newline is added when the text lacks one.
class CliListener : public ISettingsListener {
 public:
  explicit CliListener(std::ostream& err) : err_(err) {}
  void OnMessage(MessageKind, const std::string& text) override {
    err_ << "quorvane-cli projects: warning: " << text;
    if (!text.empty() && text.back() != '\n') err_ << '\n';
  }

 private:
  std::ostream& err_;
};


// One line for text output: line breaks of a description shown as " / ".
std::string OneLine(std::string_view text) {
  std::string out;
  for (const std::string& line : SplitLines(text)) {
    if (!out.empty()) out += " / ";
    out += line;
  }
  return out;
}

// action is args[0]. positional collects the NAME or DIR words of every action, and each action
// checks their count itself.
struct Parsed {
  std::string action;
  std::vector<std::string> positional;
  std::optional<std::string> storage;
  std::optional<std::string> as_name;
  bool json = false;
};

// Options may stand anywhere after the action.
void DefineOptions(CLI::App& app, Parsed& p) {
  AddArguments(app, &p.positional, "NAME|DIR");
  AddStorageOption(app, &p.storage);
  app.add_option_function<std::string>("--as", [&p](const std::string& v) { p.as_name = v; },
                                       "import: the project's name in the storage")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  AddJsonOption(app, &p.json)->description("list: the projects as one JSON object");
}

std::string ProjectsHelp() {
  Parsed p;
  auto app = NewCommandParser("projects");
  DefineOptions(*app, p);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

int UsageError(Io& io, const std::string& message) {
  // Each usage error is followed by the full help text.
  io.err << "quorvane-cli projects: " << EscapeForTerminal(message) << "\n" << ProjectsHelp();
  return kExitUsage;
}

// --storage wins over the settings. Otherwise the saved storage path is read, with the default
// storage path as the settings' starting value. PrepareStorage runs on either path before the
// action reads it.
std::string StoragePath(const Parsed& p, Io& io) {
  std::string storage;
  if (p.storage) {
    storage = *p.storage;
  } else {
    const ProgramFolders& folders = io.program_folders();
    TSettings settings(folders.DefaultStoragePath());
    std::unique_ptr<ISettingsStore> store = CreateDefaultSettingsStore(folders);
    CliListener listener(io.err);
    settings.Load(*store, listener);
    storage = settings.String(SettingKey::kSearchCriteriaStoragePath);
  }
  PrepareStorage(storage, io, "projects");
  return storage;
}

// Checks a name given on the command line; exit code 2 when it is refused.
bool CheckName(const std::string& name, Io& io) {
  // Callers return exit code 2 on refusal; the name is checked before StoragePath, so a refused
  // name touches no storage.
  if (Status s = ValidateProjectName(name); !s) {
    io.err << "quorvane-cli projects: " << s.message() << "\n";
    return false;
  }
  return true;
}

void ReportProblems(const std::string& name, const LoadResult& loaded, Io& io) {
  for (const FileProblem& p : loaded.problems) {
    io.err << "quorvane-cli projects: project \"" << name << "\": " << p.file
           << " is damaged: " << p.message << "\n";
  }
}

int List(const Parsed& p, Io& io) {
  if (!p.positional.empty()) return UsageError(io, "list takes no names");
  const std::string storage = StoragePath(p, io);
  Status error;
  std::vector<ProjectRow> rows = ListProjects(storage, &error);
  int rc = kExitOk;
  // A failed listing still prints the rows it got, but exits with 1. A missing storage folder only
  // warns, and the exit code stays 0.
  if (!error) {
    io.err << "quorvane-cli projects: " << error.message() << "\n";
    rc = kExitFailed;
  } else if (std::error_code ec; !fs::is_directory(PathFromUtf8(storage), ec)) {
    io.err << "quorvane-cli projects: the storage folder " << storage << " does not exist\n";
  }
  for (const ProjectRow& row : rows) {
    if (!row.problem.empty()) {
      io.err << "quorvane-cli projects: project \"" << row.name << "\": "
             << kDescriptionsFileName << " is damaged: " << row.problem << "\n";
    }
  }
  // The JSON is built by hand, with "damaged" set to null for intact projects and to the problem
  // text otherwise.
  if (p.json) {
    std::string text = "{\n  \"storage\": ";
    AppendJsonString(text, storage);
    text += ",\n  \"projects\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      text += i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
      AppendJsonString(text, rows[i].name);
      text += ", \"description\": ";
      AppendJsonString(text, rows[i].description);
      text += ", \"damaged\": ";
      if (rows[i].problem.empty()) {
        text += "null";
      } else {
        AppendJsonString(text, rows[i].problem);
      }
      text += "}";
    }
    // With no rows, the array closes on the same line: "projects": [].
    text += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
    io.out << text;
    return rc;
  }
  if (rows.empty()) {
    io.out << kNoProjectsText << "\n";
    return rc;
  }
  std::string text;
  for (const ProjectRow& row : rows) text += row.name + "\t" + OneLine(row.description) + "\n";
  io.out << EscapeForTerminal(text, true);
  return rc;
}

int Show(const Parsed& p, Io& io) {
  if (p.positional.size() != 1) return UsageError(io, "show takes one project name");
  const std::string& name = p.positional[0];
  if (!CheckName(name, io)) return kExitUsage;
  const std::string storage = StoragePath(p, io);
  if (!ProjectExists(name, storage)) {
    io.err << "quorvane-cli projects: no project \"" << name << "\" in " << storage << "\n";
    return kExitFailed;
  }
  ProjectLists lists;
  LoadResult loaded = LoadProject(name, storage, lists);
  // A failed load stops here, but damaged files alone still print the lists, with notes, and then
  // exit with 1 below.
  if (!loaded.status) {
    io.err << "quorvane-cli projects: " << loaded.status.message() << "\n";
    return kExitFailed;
  }
  // Matches problems by file name, so the name of each problem must be the name ProjectFileName
  // returns.
  auto problem_of = [&](ProjectFile file) -> const FileProblem* {
    for (const FileProblem& fp : loaded.problems) {
      if (fp.file == ProjectFileName(file)) return &fp;
    }
    return nullptr;
  };
  const fs::path folder = ProjectFolderPath(storage, name);
  // Yields the suffix after a list's count: " (damaged: message)" when loading reported a problem,
  // " (missing)" when the file does not exist, and nothing otherwise.
  auto state = [&](ProjectFile file) -> std::string {
    if (const FileProblem* fp = problem_of(file)) {
      std::string note = " (damaged: ";
      note += fp->message;
      note += ")";
      return note;
    }
    std::error_code ec;
    if (!fs::exists(folder / PathFromUtf8(ProjectFileName(file)), ec)) return " (missing)";
    return {};
  };
  std::string text = "Project: " + name + "\nStorage: " + storage + "\n\nDescriptions (" +
                     std::string(kDescriptionsFileName) + ")" + state(ProjectFile::kDescriptions) +
                     ":\n";
  auto add_line = [&](std::string_view line) {
    text.append("  ").append(line).append("\n");
  };
  for (const std::string& line : SplitLines(lists.description)) add_line(line);
  for (const ListCaption& c : kCaptions) {
    const TStringList& list = *ListOf(lists, c.file);
    text.append("\n").append(c.caption).append(" (").append(ProjectFileName(c.file)).append("): ");
    text.append(std::to_string(list.Count())).append(state(c.file)).append("\n");
    for (const std::string& line : list) add_line(EscapeForTerminal(line));
  }
  io.out << EscapeForTerminal(text, true);
  ReportProblems(name, loaded, io);
  // Damaged files are reported after the text and make the exit code 1.
  return loaded.problems.empty() ? kExitOk : kExitFailed;
}

int Delete(const Parsed& p, Io& io) {
  if (p.positional.size() != 1) return UsageError(io, "delete takes one project name");
  const std::string& name = p.positional[0];
  if (!CheckName(name, io)) return kExitUsage;
  const std::string storage = StoragePath(p, io);
  // Checked first so that a missing project gives this message instead of DeleteProject's; the
  // synopsis says folders without project files are refused and kept.
  if (!ProjectExists(name, storage)) {
    io.err << "quorvane-cli projects: no project \"" << name << "\" in " << storage << "\n";
    return kExitFailed;
  }
  if (Status s = DeleteProject(name, storage); !s) {
    io.err << "quorvane-cli projects: " << s.message() << "\n";
    return kExitFailed;
  }
  io.out << "Deleted project \"" << name << "\"\n";
  return kExitOk;
}

// The name a folder gives when imported: its last component, ignoring a
// trailing separator.
std::string FolderName(const std::string& dir) {
  fs::path path = PathFromUtf8(dir);
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
  return PathToUtf8(path.filename());
}

// Everything is checked before anything is written: the name, the source folder, DESCRIPTIONS.txt,
// every file's contents and a name clash. SaveProject is the only write.
int Import(const Parsed& p, Io& io) {
  if (p.positional.size() != 1) return UsageError(io, "import takes one folder");
  const std::string& dir = p.positional[0];
  const std::string name = p.as_name ? *p.as_name : FolderName(dir);
  if (!CheckName(name, io)) return kExitUsage;
  const std::string storage = StoragePath(p, io);

  const fs::path source = PathFromUtf8(dir);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    io.err << "quorvane-cli projects: " << dir << " is not a folder\n";
    return kExitFailed;
  }
  if (!fs::exists(source / PathFromUtf8(kDescriptionsFileName), ec)) {
    io.err << "quorvane-cli projects: " << dir << " is not a project folder (it has no "
           << kDescriptionsFileName << ")\n";
    return kExitFailed;
  }
  ProjectLists lists;
  LoadResult loaded = LoadProjectFolder(source, lists);
  if (!loaded.status || !loaded.problems.empty()) {
    if (!loaded.status) io.err << "quorvane-cli projects: " << loaded.status.message() << "\n";
    ReportProblems(name, loaded, io);
    io.err << "quorvane-cli projects: nothing was imported\n";
    return kExitFailed;
  }
  if (ProjectExists(name, storage)) {
    io.err << "quorvane-cli projects: a project \"" << name << "\" already exists in " << storage
           << "; delete it first or import with --as NAME\n";
    return kExitFailed;
  }
  if (Status s = SaveProject(name, lists, storage); !s) {
    io.err << "quorvane-cli projects: " << s.message() << "\n";
    return kExitFailed;
  }
  int lines = 0;
  // Sums the lines of every list ListOf returns; files without a list add nothing.
  for (ProjectFile file : AllProjectFiles()) {
    if (const TStringList* list = ListOf(lists, file)) lines += list->Count();
  }
  io.out << "Imported project \"" << name << "\" (" << lines << " lines) into " << storage << "\n";
  return kExitOk;
}

int Export(const Parsed& p, Io& io) {
  if (p.positional.size() != 2) return UsageError(io, "export takes a project name and a folder");
  const std::string& name = p.positional[0];
  const std::string& dir = p.positional[1];
  if (!CheckName(name, io)) return kExitUsage;
  const std::string storage = StoragePath(p, io);
  if (!ProjectExists(name, storage)) {
    io.err << "quorvane-cli projects: no project \"" << name << "\" in " << storage << "\n";
    return kExitFailed;
  }
  ProjectLists lists;
  LoadResult loaded = LoadProject(name, storage, lists);
  if (!loaded.status || !loaded.problems.empty()) {
    if (!loaded.status) io.err << "quorvane-cli projects: " << loaded.status.message() << "\n";
    ReportProblems(name, loaded, io);
    io.err << "quorvane-cli projects: nothing was exported\n";
    return kExitFailed;
  }
  const fs::path target = ProjectFolderPath(dir, name);
  std::error_code ec;
  // symlink_status makes even a dangling link at DIR/NAME count as existing, so nothing is written
  // through it.
  if (fs::exists(fs::symlink_status(target, ec))) {
    io.err << "quorvane-cli projects: " << PathToUtf8(target) << " already exists\n";
    return kExitFailed;
  }
  // SaveProject receives DIR as the storage, so the files land in DIR/NAME, the target checked
  // above.
  if (Status s = SaveProject(name, lists, dir); !s) {
    io.err << "quorvane-cli projects: " << s.message() << "\n";
    return kExitFailed;
  }
  io.out << "Exported project \"" << name << "\" to " << PathToUtf8(target) << "\n";
  return kExitOk;
}

int RunProjects(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return UsageError(io, "expected list, show, delete, import or export");
  std::optional<Parsed> p(std::in_place);
  p->action = args[0];
  auto app = NewCommandParser("projects");
  DefineOptions(*app, *p);
  if (auto error = ParseOptions(*app, {args.begin() + 1, args.end()})) return UsageError(io, *error);
  // A --storage of only spaces is refused rather than resolved to the current folder.
  if (p->storage && TrimView(*p->storage).empty()) return UsageError(io, "--storage needs a folder");
  // Options that belong to a different action are refused before any action runs.
  if (p->json && p->action != "list") return UsageError(io, "--json applies to list only");
  if (p->as_name && p->action != "import") return UsageError(io, "--as applies to import only");
  if (p->action == "list") return List(*p, io);
  if (p->action == "show") return Show(*p, io);
  if (p->action == "delete") return Delete(*p, io);
  if (p->action == "import") return Import(*p, io);
  if (p->action == "export") return Export(*p, io);
  return UsageError(io, "unknown action '" + p->action + "'");
}

}  // namespace

// The extern declaration gives the const object external linkage, which a namespace-scope const
// would otherwise lack, so it can be referenced from other files.
extern const Command kProjectsCommand;
const Command kProjectsCommand = {
    "projects",
    "list, show, delete, import or export projects of the search criteria storage",
    {},
    &RunProjects,
    &ProjectsHelp,
};

}  // namespace quorvane::cli
