/*
 * Tests the projects command's list, show, delete, import and export actions, its name checks and
 * its usage errors, all against a temporary storage folder. Helpers build a sample project whose
 * entries all carry a tag, flatten a project into its lists for comparison, and snapshot a folder
 * tree as paths with contents. The fixture runs cli::Run with captured output and an empty input
 * stream. Projects appends --storage so each action works on the test storage. Most tests write
 * projects with SaveProject first, then check both the command's output and the files left on
 * disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "cli/cli.h"
#include "common/temp_dir.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/program_folders.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Fills the file and folder lists and the hklm_keys, values and services registry lists, putting
// the tag in each entry so two projects never match. The description has two lines joined by CRLF.
// Lists that are not assigned stay empty; show reports Registry Display Version with a count of 0.
ProjectLists Project(const std::string& tag) {
  ProjectLists p;
  p.file.files.Assign({"%programfiles%\\" + tag + "\\app.exe", "%appdata%\\" + tag + "\\caf\xC3\xA9.ini"});
  p.file.folders.Assign({"%programfiles%\\" + tag});
  p.registry.hklm_keys.Assign({"SOFTWARE\\" + tag});
  p.registry.values.Assign(
      {"<Root>HKEY_CURRENT_USER<Root><Key>Software\\Microsoft\\Windows\\CurrentVersion\\Run<Key>"
       "<Value>" + tag + "Tray<Value>"});
  p.registry.services.Assign({tag + "Svc"});
  p.description = tag + " suite\r\nsecond line";
  return p;
}

// Returns one entry per file, in the order of AllProjectFiles. The description is a single string,
// so it becomes a one-element vector. Comparing two results compares every list and its order at
// once.
std::vector<std::vector<std::string>> AllLines(const ProjectLists& p) {
  std::vector<std::vector<std::string>> out;
  for (ProjectFile file : AllProjectFiles()) {
    out.push_back(file == ProjectFile::kDescriptions ? std::vector<std::string>{p.description}
                                                     : ListOf(p, file)->Lines());
  }
  return out;
}

// Each entry is "relative path=file bytes", or "=<dir>" for a folder. An unreadable file gives
// "?". Any iteration error, including a missing root, simply ends the walk, so a missing folder
// yields an empty set. A set is used so that directory order does not matter when snapshots are
// compared.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.insert(PathToUtf8(fs::relative(it->path(), root)) + "=" +
               (it->is_regular_file() ? ReadFileBytes(it->path()).value_or("?") : "<dir>"));
  }
  return out;
}

class ProjectsCommandTest : public ::testing::Test {
 protected:
  // Only the config, data and program folders are set. The shipped folder keeps its default.
  ProjectsCommandTest() {
    folders_.config_dir = dir_.path() / "config";
    folders_.data_dir = dir_.path() / "data";
    folders_.program_dir = dir_.path();
  }

  struct Result {
    int rc;
    std::string out, err;
  };
  // Supplies an empty input stream, so a run never reads from the console.
  Result Cli(std::vector<std::string> args) {
    std::ostringstream out, err;
    std::istringstream in;
    Io io{out, err};
    io.in = &in;
    io.folders = &folders_;
    int rc = cli::Run(args, io);
    return Result{rc, out.str(), err.str()};
  }
  // Runs a projects command against the test storage.
  Result Projects(std::vector<std::string> args) {
    args.insert(args.begin(), "projects");
    // --storage goes after the action's own arguments. The tests therefore rely on the command
    // accepting it there.
    args.push_back("--storage");
    args.push_back(Storage());
    return Cli(args);
  }
  std::string Storage() const { return PathToUtf8(dir_.path() / "storage"); }
  fs::path Folder(const std::string& name) const { return dir_.path() / "storage" / name; }

  testing::TempDir dir_;
  ProgramFolders folders_;
};

// The setting names one storage and --storage another, each holding different projects, so the
// output shows which one was read.
TEST_F(ProjectsCommandTest, ListReadsTheStorageOfTheSettingUnlessAStorageIsGiven) {
  const std::string configured = PathToUtf8(dir_.path() / "configured");
  ASSERT_EQ(Cli({"settings", "set", "SearchCriteriaStoragePath", configured}).rc, kExitOk);
  ASSERT_TRUE(SaveProject("Zeta", Project("Zeta"), configured));
  ASSERT_TRUE(SaveProject("alpha", Project("alpha"), configured));
  ASSERT_TRUE(SaveProject("Other", Project("Other"), Storage()));

  Result configured_list = Cli({"projects", "list"});
  EXPECT_EQ(configured_list.rc, kExitOk);
  // "alpha" was saved after "Zeta" yet is printed first, so names are not sorted in plain byte
  // order, where 'Z' comes before 'a'. The CRLF in each description is shown as " / ".
  EXPECT_EQ(configured_list.out, "alpha\talpha suite / second line\nZeta\tZeta suite / second line\n");

  Result given = Projects({"list"});
  EXPECT_EQ(given.rc, kExitOk);
  EXPECT_EQ(given.out, "Other\tOther suite / second line\n");

  fs::create_directories(dir_.path() / "empty");
  Result empty = Cli({"projects", "list", "--storage", PathToUtf8(dir_.path() / "empty")});
  EXPECT_EQ(empty.rc, kExitOk);
  EXPECT_EQ(empty.out, "Currently there are no saved search criteria available\n");
}

// The storage holds a good project and a folder whose description is damaged. The list stays valid
// JSON, with the damage reported both in the entry and on stderr.
TEST_F(ProjectsCommandTest, ListJsonEscapesNamesAndDescriptionsAndFlagsDamage) {
  ProjectLists p = Project("A");
  p.description = "say \"hi\"\r\nC:\\x";
  ASSERT_TRUE(SaveProject("Acme", p, Storage()));
  fs::create_directories(Folder("Broken"));
  // Two NUL bytes make the only description line damaged.
  std::ofstream(Folder("Broken") / "DESCRIPTIONS.txt", std::ios::binary) << std::string("\0\0", 2);

  Result r = Projects({"list", "--json"});
  EXPECT_EQ(r.rc, kExitOk);
  std::string storage_json;
  // Escapes the backslashes in the storage path the same way the JSON output must, for storage
  // paths that contain them.
  for (char c : Storage()) storage_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // Quotes, CRLF and the backslash in Acme's description must all be escaped. Broken is still
  // listed, with an empty description and the reason it is damaged.
  EXPECT_EQ(r.out, "{\n  \"storage\": \"" + storage_json +
                       "\",\n  \"projects\": [\n"
                       "    {\"name\": \"Acme\", \"description\": \"say \\\"hi\\\"\\r\\nC:\\\\x\", "
                       "\"damaged\": null},\n"
                       "    {\"name\": \"Broken\", \"description\": \"\", \"damaged\": "
                       "\"line 1: holds a NUL byte (binary content)\"}\n  ]\n}\n");
  EXPECT_THAT(r.err, HasSubstr("project \"Broken\": DESCRIPTIONS.txt is damaged"));
}

TEST_F(ProjectsCommandTest, ShowPrintsTheElevenListsAndReportsADamagedFile) {
  ASSERT_TRUE(SaveProject("Acme", Project("Acme"), Storage()));
  Result r = Projects({"show", "Acme"});
  EXPECT_EQ(r.rc, kExitOk);
  // The description is printed line by line with no count. Each list heading carries its count.
  EXPECT_THAT(r.out, HasSubstr("Descriptions (DESCRIPTIONS.txt):\n  Acme suite\n  second line\n"));
  EXPECT_THAT(r.out, HasSubstr("\nFiles (FILESFOUND.txt): 2\n  %programfiles%\\Acme\\app.exe\n  "
                               "%appdata%\\Acme\\caf\xC3\xA9.ini\n"));
  EXPECT_THAT(r.out, HasSubstr("\nRegistry Services (REGISTRYSERVICESFOUND.txt): 1\n  AcmeSvc\n"));
  EXPECT_THAT(r.out, HasSubstr("\nRegistry Display Version (DISPLAYVERSIONFOUND.txt): 0\n"));
  EXPECT_EQ(r.err, "");

  std::ofstream(Folder("Acme") / "FOLDERSFOUND.txt", std::ios::binary | std::ios::trunc) << "a\r\n\x81\r\n";
  fs::remove(Folder("Acme") / "DLLOCXFILESFOUND.txt");
  Result damaged = Projects({"show", "Acme"});
  EXPECT_EQ(damaged.rc, kExitFailed);
  EXPECT_THAT(damaged.out, HasSubstr("Folders (FOLDERSFOUND.txt): 0 (damaged: line 2: byte 0x81"));
  EXPECT_THAT(damaged.out, HasSubstr("DLL/OCX Files (DLLOCXFILESFOUND.txt): 0 (missing)"));
  EXPECT_THAT(damaged.out, HasSubstr("AcmeSvc"));
  EXPECT_THAT(damaged.err, HasSubstr("FOLDERSFOUND.txt is damaged"));

  // An unknown but valid name is a failure, not a usage error.
  EXPECT_EQ(Projects({"show", "Nothing"}).rc, kExitFailed);
}

TEST_F(ProjectsCommandTest, DeleteRemovesOnlyTheNamedProject) {
  ASSERT_TRUE(SaveProject("Acme", Project("Acme"), Storage()));
  ASSERT_TRUE(SaveProject("Keep", Project("Keep"), Storage()));
  Result r = Projects({"delete", "Acme"});
  EXPECT_EQ(r.rc, kExitOk);
  EXPECT_FALSE(fs::exists(Folder("Acme")));
  EXPECT_TRUE(ProjectExists("Keep", Storage()));
  // Deleting the same project again must fail and name it.
  Result again = Projects({"delete", "Acme"});
  EXPECT_EQ(again.rc, kExitFailed);
  EXPECT_THAT(again.err, HasSubstr("no project \"Acme\""));
}

// A folder without the project files must be refused, with its contents left as they were.
TEST_F(ProjectsCommandTest, DeleteRefusesAFolderThatIsNotAProject) {
  fs::create_directories(Folder("Photos"));
  std::ofstream(Folder("Photos") / "cat.jpg") << "meow";
  Result r = Projects({"delete", "Photos"});
  EXPECT_EQ(r.rc, kExitFailed);
  EXPECT_THAT(r.err, HasSubstr("is not a project"));
  EXPECT_EQ(ReadFileBytes(Folder("Photos") / "cat.jpg").value_or(""), "meow");
}

TEST_F(ProjectsCommandTest, ASaveCutShortByACrashIsPutRightBeforeTheStorageIsRead) {
  ASSERT_TRUE(SaveProject("Acme", Project("Acme"), Storage()));
  // A crash after the description was set aside and one list was replaced.
  fs::rename(Folder("Acme") / "DESCRIPTIONS.txt", Folder("Acme") / "DESCRIPTIONS.txt.quorvane-old");
  // The old copy of FILESFOUND is kept aside while the new contents are written over the live
  // file.
  fs::copy_file(Folder("Acme") / "FILESFOUND.txt", Folder("Acme") / "FILESFOUND.txt.quorvane-old");
  std::ofstream(Folder("Acme") / "FILESFOUND.txt", std::ios::trunc) << "%programfiles%\\New\r\n";
  // With DESCRIPTIONS.txt set aside, the store on its own does not see Acme at all.
  ASSERT_TRUE(ListProjects(Storage()).empty());

  // The list command must restore the set-aside files before reading. Only then does Acme reappear
  // with its original lists, including FILESFOUND.
  Result r = Projects({"list"});
  EXPECT_EQ(r.rc, kExitOk);
  EXPECT_THAT(r.out, HasSubstr("Acme"));
  ProjectLists loaded;
  ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
  EXPECT_EQ(AllLines(loaded), AllLines(Project("Acme")));
}

TEST_F(ProjectsCommandTest, ImportChecksEverythingFirstAndNeverImportsHalfAProject) {
  const fs::path source = dir_.path() / "incoming" / "Acme";
  // The source is written in Windows-1252, so the import has to decode it.
  ASSERT_TRUE(SaveProject("Acme", Project("Acme"), PathToUtf8(source.parent_path()),
                          {ProjectEncoding::kWindows1252}));

  // A damaged file anywhere: nothing arrives.
  const fs::path damaged = source / "REGISTRYHKLMFOUND.txt";
  const std::string good = ReadFileBytes(damaged).value();
  // A line one byte over kMaxProjectLineBytes damages a single file. The import must refuse before
  // creating anything in the storage.
  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << std::string(kMaxProjectLineBytes + 1, 'x');
  Result refused = Projects({"import", PathToUtf8(source)});
  EXPECT_EQ(refused.rc, kExitFailed);
  EXPECT_THAT(refused.err, HasSubstr("REGISTRYHKLMFOUND.txt is damaged"));
  EXPECT_THAT(refused.err, HasSubstr("nothing was imported"));
  EXPECT_FALSE(fs::exists(Folder("Acme")));

  // A folder without DESCRIPTIONS.txt is no project.
  fs::create_directories(dir_.path() / "plain");
  EXPECT_EQ(Projects({"import", PathToUtf8(dir_.path() / "plain")}).rc, kExitFailed);
  EXPECT_FALSE(fs::exists(Folder("plain")));

  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << good;
  // With a trailing slash, the project name must still come from the folder's own name, "Acme".
  Result imported = Projects({"import", PathToUtf8(source) + "/"});
  EXPECT_EQ(imported.rc, kExitOk) << imported.err;
  EXPECT_THAT(imported.out, HasSubstr("Imported project \"Acme\""));
  ProjectLists loaded;
  ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
  EXPECT_EQ(AllLines(loaded), AllLines(Project("Acme")));
  // Written again in this platform's code page.
  std::string expected_files;
  // The expected bytes are the same lines encoded for this platform. This shows that the import
  // rewrites the text rather than copying the source bytes.
  ASSERT_TRUE(EncodeProjectText("%programfiles%\\Acme\\app.exe\r\n%appdata%\\Acme\\caf\xC3\xA9.ini\r\n",
                                PlatformProjectEncoding(), &expected_files));
  EXPECT_EQ(ReadFileBytes(Folder("Acme") / "FILESFOUND.txt").value(), expected_files);

  // An existing name is never overwritten; --as picks another.
  const std::set<std::string> before = Tree(Folder("Acme"));
  Result exists = Projects({"import", PathToUtf8(source)});
  EXPECT_EQ(exists.rc, kExitFailed);
  EXPECT_THAT(exists.err, HasSubstr("already exists"));
  EXPECT_EQ(Tree(Folder("Acme")), before);
  // A name containing a space is accepted through --as.
  EXPECT_EQ(Projects({"import", PathToUtf8(source), "--as", "Acme copy"}).rc, kExitOk);
  EXPECT_TRUE(ProjectExists("Acme copy", Storage()));
}

TEST_F(ProjectsCommandTest, ImportRefusesAPathListWithAHostFormLineNamingFileAndLine) {
  const fs::path source = dir_.path() / "incoming" / "Acme";
  ASSERT_TRUE(SaveProject("Acme", Project("Acme"), PathToUtf8(source.parent_path())));
  std::ofstream(source / "SHORTCUTFILENAMESFOUND.txt", std::ios::binary | std::ios::trunc)
      << "%programs%\\Acme\\Acme.lnk\r\n\\\\OTHER\\C$\\Users\\Public\\Desktop\\Acme.lnk\r\n";
  Result refused = Projects({"import", PathToUtf8(source)});
  EXPECT_EQ(refused.rc, kExitFailed);
  EXPECT_THAT(refused.err, HasSubstr("SHORTCUTFILENAMESFOUND.txt is damaged: line 2: not a path in variable form"));
  EXPECT_THAT(refused.err, HasSubstr("nothing was imported"));
  EXPECT_FALSE(fs::exists(Folder("Acme")));
}

TEST_F(ProjectsCommandTest, ExportWritesAProjectFolderThatImportsBackTheSame) {
  ASSERT_TRUE(SaveProject("Acme", Project("Acme"), Storage()));
  const fs::path out = dir_.path() / "out";
  Result r = Projects({"export", "Acme", PathToUtf8(out)});
  EXPECT_EQ(r.rc, kExitOk) << r.err;
  // The exported folder must match the stored one file for file, byte for byte.
  EXPECT_EQ(Tree(out / "Acme"), Tree(Folder("Acme")));

  Result again = Projects({"export", "Acme", PathToUtf8(out)});
  EXPECT_EQ(again.rc, kExitFailed);
  EXPECT_THAT(again.err, HasSubstr("already exists"));

  // Importing the export under a new name must give back the original lists.
  ASSERT_EQ(Projects({"import", PathToUtf8(out / "Acme"), "--as", "Returned"}).rc, kExitOk);
  ProjectLists loaded;
  ASSERT_TRUE(LoadProject("Returned", Storage(), loaded).clean());
  EXPECT_EQ(AllLines(loaded), AllLines(Project("Acme")));
  // Exporting an unknown project is a failure, not a usage error.
  EXPECT_EQ(Projects({"export", "Missing", PathToUtf8(out)}).rc, kExitFailed);
}

TEST_F(ProjectsCommandTest, NamesThatClimbOutOfTheStorageExitWith2AndTouchNothing) {
  ASSERT_TRUE(SaveProject("Acme", Project("Acme"), Storage()));
  // What "../x" would reach.
  ASSERT_TRUE(SaveProject("x", Project("x"), PathToUtf8(dir_.path())));
  const fs::path export_dir = dir_.path() / "exported";
  const std::set<std::string> before = Tree(dir_.path());
  // The names cover a parent reference, a lone dot, both kinds of separator, a drive-relative
  // form, a device name and an empty name. Each must be a usage error for every action.
  for (const std::string name : {"../x", "..", ".", "sub/x", "..\\x", "C:x", "CON", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Projects({"show", name}).rc, kExitUsage);
    EXPECT_EQ(Projects({"delete", name}).rc, kExitUsage);
    EXPECT_EQ(Projects({"export", name, PathToUtf8(export_dir)}).rc, kExitUsage);
    Result import = Projects({"import", PathToUtf8(Folder("Acme")), "--as", name});
    EXPECT_EQ(import.rc, kExitUsage);
    EXPECT_THAT(import.err, HasSubstr("project name"));
  }
  // A folder whose own name is not a project name.
  EXPECT_EQ(Projects({"import", PathToUtf8(Folder("Acme")) + "/.."}).rc, kExitUsage);
  // Snapshotting the whole temporary folder proves that nothing was read into, deleted or exported
  // anywhere.
  EXPECT_EQ(Tree(dir_.path()), before);
}

TEST_F(ProjectsCommandTest, BadUsageExitsWith2) {
  // The cases are a missing or unknown action, a wrong number of arguments, an option the action
  // does not take, and a missing or empty storage path.
  const std::vector<std::vector<std::string>> cases = {
      {"projects"},
      {"projects", "rename", "a", "b"},
      {"projects", "show"},
      {"projects", "show", "a", "b"},
      {"projects", "show", "a", "--json"},
      {"projects", "list", "--as", "x"},
      {"projects", "list", "--storage"},
      {"projects", "list", "--storage", ""},
      {"projects", "list", "--bogus"},
      {"projects", "export", "a"},
  };
  for (const auto& args : cases) {
    Result r = Cli(args);
    EXPECT_EQ(r.rc, kExitUsage) << ::testing::PrintToString(args);
    // Each usage error prints the projects usage line on stderr.
    EXPECT_THAT(r.err, HasSubstr("Usage: quorvane-cli [--lab DIR] projects"));
    EXPECT_THAT(r.out, Not(HasSubstr("Imported")));
  }
  Result help = Cli({"help", "projects"});
  EXPECT_EQ(help.rc, kExitOk);
  // The help lists the --storage option.
  EXPECT_THAT(help.out, HasSubstr("--storage PATH"));
}

}  // namespace
}  // namespace quorvane::cli
