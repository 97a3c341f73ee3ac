/*
 * Tests the project store, which saves a project's twelve list files and its description into a
 * named folder under a storage path, and which loads, lists, validates, deletes and recovers those
 * folders. Each fixture test runs in a fresh temporary folder. Helpers build a project whose lists
 * all differ and compare it file by file, so saves can be checked byte for byte on disk in UTF-8
 * and Windows-1252 and then loaded back. Refused names and refused content must leave the disk
 * unchanged. A FaultyOps passed through the save options fails or throws at a chosen write, copy
 * or rename, to show that saves are atomic and that RecoverInterruptedSaves restores one whole
 * version.
 */
#include "storage/project_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "common/temp_dir.h"
#include "storage/registry_value_line.h"
#include "support/file_util.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Distinct lines for every list, so a list read from the wrong file shows.
ProjectLists MakeProject(const std::string& tag) {
  ProjectLists p;
  // The second path holds a non-ASCII character, so the Windows-1252 test can see its two UTF-8
  // bytes become a single byte on disk.
  p.file.files.Assign({"%programfiles%\\Acme\\" + tag + ".exe", "%appdata%\\Acme\\caf\xC3\xA9.ini"});
  p.file.folders.Assign({"%programfiles%\\Acme " + tag});
  p.file.executables.Assign({tag + ".exe"});
  p.file.shortcuts.Assign({"%programs%\\Acme\\" + tag + ".lnk"});
  // This path is in host form, not variable form; a later test shows that this list, unlike the
  // path lists, still loads such lines.
  p.file.dll_ocx.Assign({"\\\\ref\\C$\\Program Files\\Acme\\" + tag + ".dll"});
  p.registry.hkcu_keys.Assign({"Software\\Acme\\" + tag});
  p.registry.hklm_keys.Assign({"SOFTWARE\\Acme\\" + tag, "SOFTWARE\\Wow6432Node\\Acme\\" + tag});
  // The dereference relies on FormatRegistryValueLine accepting these fields; they hold no tag
  // text and no line break, which are what its refusal test rejects.
  p.registry.values.Assign({*FormatRegistryValueLine(
      "HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", tag + "Tray")});
  p.registry.services.Assign({"Acme" + tag + "Svc"});
  p.registry.display_names.Assign({"Acme \xE2\x82\xAC " + tag});
  p.registry.display_versions.Assign({"1.0." + tag});
  // The description ends without a line break, so the save test can check that nothing is appended
  // to it, while every list line gets its CRLF.
  p.description = "Acme " + tag + "\r\nsecond line";
  return p;
}

void ExpectSameProject(const ProjectLists& got, const ProjectLists& want) {
  // The descriptions file has no list, so ListOf is only asked for the other files and the
  // description string is compared directly.
  for (ProjectFile file : AllProjectFiles()) {
    // Names the file in any failure, since all twelve are compared in one loop.
    SCOPED_TRACE(std::string(ProjectFileName(file)));
    if (file == ProjectFile::kDescriptions) {
      EXPECT_EQ(got.description, want.description);
    } else {
      EXPECT_EQ(ListOf(got, file)->Lines(), ListOf(want, file)->Lines());
    }
  }
}

// A missing file reads as "<missing>", so it never equals the empty string expected from an empty
// list's file.
std::string ReadBytes(const fs::path& path) { return ReadFileBytes(path).value_or("<missing>"); }

void WriteBytes(const fs::path& path, std::string_view bytes) {
  // Creating the parents lets tests plant files in folders no save has made yet; trunc replaces
  // any earlier content.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every entry below a folder, as relative paths.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // A root that does not exist gives an empty set, so a deleted folder compares equal to {}; the
  // error_code overloads keep filesystem errors from throwing.
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Entries are made relative to root and converted to UTF-8, so they compare with bare file
    // names such as those from TwelveFileNames.
    out.insert(PathToUtf8(fs::relative(it->path(), root)));
  }
  return out;
}

// The contents a complete project folder must have: one name per ProjectFile and nothing else, so
// no staging or backup file.
std::set<std::string> TwelveFileNames() {
  std::set<std::string> names;
  for (ProjectFile file : AllProjectFiles()) names.insert(std::string(ProjectFileName(file)));
  return names;
}

class ProjectStoreTest : public ::testing::Test {
 protected:
  // The fixture never creates this folder, so tests also see how calls behave before any save has
  // made it.
  std::string Storage() const { return PathToUtf8(dir_.path() / "storage"); }
  fs::path Folder(const std::string& name) const { return dir_.path() / "storage" / name; }

  testing::TempDir dir_;
};

TEST_F(ProjectStoreTest, SaveProjectWritesAllTwelveFilesWithCrLfLinesAndLoadsThemBack) {
  ProjectLists saved = MakeProject("A");
  saved.registry.display_versions.Clear();  // an empty list gives an empty file
  ASSERT_TRUE(SaveProject("Acme", saved, Storage(), {ProjectEncoding::kUtf8}));

  // Exactly the twelve names: the empty list still gets its file, and no temporary file remains.
  EXPECT_EQ(Tree(Folder("Acme")), TwelveFileNames());
  // Every list line, the last one included, ends in CRLF, and the UTF-8 bytes are kept as given.
  EXPECT_EQ(ReadBytes(Folder("Acme") / "FILESFOUND.txt"),
            "%programfiles%\\Acme\\A.exe\r\n%appdata%\\Acme\\caf\xC3\xA9.ini\r\n");
  EXPECT_EQ(ReadBytes(Folder("Acme") / "REGISTRYVALUESFOUND.txt"),
            "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
            "<Key><Value>ATray<Value>\r\n");
  EXPECT_EQ(ReadBytes(Folder("Acme") / "DISPLAYVERSIONFOUND.txt"), "");
  // The description is written exactly as held, with no CRLF added after its last line.
  EXPECT_EQ(ReadBytes(Folder("Acme") / "DESCRIPTIONS.txt"), "Acme A\r\nsecond line");

  ProjectLists loaded;
  LoadResult result = LoadProject("Acme", Storage(), loaded);
  EXPECT_TRUE(result.found);
  EXPECT_TRUE(result.clean());
  ExpectSameProject(loaded, saved);
}

TEST_F(ProjectStoreTest, TheTwoHalvesSaveAndLoadTheirOwnFilesInTheirOrder) {
  const ProjectLists saved = MakeProject("B");
  // SaveFileLists writes only the five file-list files plus the description; SaveRegistryLists
  // then adds the other six.
  ASSERT_TRUE(SaveFileLists("Acme", saved.description, saved.file, Storage()));
  EXPECT_EQ(Tree(Folder("Acme")),
            (std::set<std::string>{"FILESFOUND.txt", "FOLDERSFOUND.txt", "EXECUTABLENAMESFOUND.txt",
                                   "SHORTCUTFILENAMESFOUND.txt", "DLLOCXFILESFOUND.txt",
                                   "DESCRIPTIONS.txt"}));
  ASSERT_TRUE(SaveRegistryLists("Acme", saved.description, saved.registry, Storage()));
  EXPECT_EQ(Tree(Folder("Acme")), TwelveFileNames());

  FileLists files;
  RegistryLists registry;
  std::string description1, description2;
  EXPECT_TRUE(LoadFileLists("Acme", Storage(), files, description1).clean());
  // Each half's loader hands back the description, and both must give the same text.
  EXPECT_TRUE(LoadRegistryLists("Acme", Storage(), registry, description2).clean());
  ProjectLists loaded;
  loaded.file = std::move(files);
  loaded.registry = std::move(registry);
  loaded.description = description1;
  ExpectSameProject(loaded, saved);
  EXPECT_EQ(description2, saved.description);
}

TEST_F(ProjectStoreTest, Windows1252ProjectsAreWrittenInThatCodePageAndReadBackAsUtf8) {
  const ProjectLists saved = MakeProject("C");
  // Every character in these lists exists in the code page, so the save succeeds and each
  // non-ASCII character is stored as one byte.
  ASSERT_TRUE(SaveProject("Acme", saved, Storage(), {ProjectEncoding::kWindows1252}));
  EXPECT_EQ(ReadBytes(Folder("Acme") / "DISPLAYNAMEFOUND.txt"), "Acme \x80 C\r\n");
  EXPECT_EQ(ReadBytes(Folder("Acme") / "FILESFOUND.txt"),
            "%programfiles%\\Acme\\C.exe\r\n%appdata%\\Acme\\caf\xE9.ini\r\n");
  ProjectLists loaded;
  // LoadProject takes no encoding, yet the lists come back equal to the UTF-8 text that was saved.
  ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
  ExpectSameProject(loaded, saved);
}

TEST_F(ProjectStoreTest, TheLongestWindowsPathFitsOnALine) {
  // The loop starts at 15 bytes and adds 3 at a time until the size reaches 32767 * 3 = 98301
  // bytes, which is below the 131072-byte line limit that the damaged-file test expects in its
  // message.
  std::string path = "%programfiles%\\";
  while (path.size() + 3 <= 32767 * 3) path += "\xE4\xB8\xAD";  // 3 UTF-8 bytes, 1 UTF-16 unit
  ProjectLists p = MakeProject("A");
  // The path is appended as the last line of the files list, so back() finds it after the load.
  p.file.files.Add(path);
  ASSERT_TRUE(SaveProject("Acme", p, Storage(), {ProjectEncoding::kUtf8}));
  ProjectLists loaded;
  ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
  EXPECT_EQ(loaded.file.files.Lines().back(), path);
}

TEST_F(ProjectStoreTest, SavingUnderAnExistingNameReplacesEveryFile) {
  ASSERT_TRUE(SaveProject("Acme", MakeProject("old"), Storage()));
  ProjectLists fewer;
  fewer.file.files.Assign({"%programfiles%\\Acme\\only.exe"});
  fewer.description = "new";
  ASSERT_TRUE(SaveProject("Acme", fewer, Storage()));
  // Loading into a project full of sentinel lines shows that every list was overwritten: the lists
  // that are empty in fewer must come back empty, so the second save wrote all twelve files.
  ProjectLists loaded = MakeProject("sentinel");
  ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
  ExpectSameProject(loaded, fewer);
  EXPECT_EQ(Tree(Folder("Acme")), TwelveFileNames());  // no staging or backup files left
}

TEST_F(ProjectStoreTest, LoadsLeaveListsOfMissingFilesAsTheyWere) {
  // Only FOLDERSFOUND.txt exists, with an empty middle line and a last line that has no CRLF; both
  // must be kept.
  WriteBytes(Folder("Partial") / "FOLDERSFOUND.txt", "%programfiles%\\Acme\r\n\r\n%win%\\last");
  ProjectLists lists = MakeProject("keep");
  LoadResult result = LoadProject("Partial", Storage(), lists);
  EXPECT_TRUE(result.found);
  EXPECT_TRUE(result.clean());
  EXPECT_THAT(lists.file.folders.Lines(), ElementsAre("%programfiles%\\Acme", "", "%win%\\last"));
  // Lists whose files are absent keep the values they had before the load.
  EXPECT_EQ(lists.file.files.Lines(), MakeProject("keep").file.files.Lines());
  EXPECT_EQ(lists.description, MakeProject("keep").description);

  FileLists files;
  std::string description = "untouched";
  // A folder holding none of the project's files and a folder that does not exist both report not
  // found and leave the description alone.
  fs::create_directories(Folder("Empty"));
  EXPECT_FALSE(LoadFileLists("Empty", Storage(), files, description).found);
  EXPECT_FALSE(LoadFileLists("Nowhere", Storage(), files, description).found);
  EXPECT_EQ(description, "untouched");
}

TEST_F(ProjectStoreTest, ListShowsFoldersWithDescriptionsSortedAndTrimmed) {
  // Before the storage folder exists, the listing is empty.
  EXPECT_THAT(ListProjects(Storage()), IsEmpty());
  EXPECT_FALSE(StorageHasProjects(Storage()));

  // A folder without DESCRIPTIONS.txt is not listed, yet StorageHasProjects already counts it.
  fs::create_directories(Folder("NoDescription"));
  EXPECT_THAT(ListProjects(Storage()), IsEmpty());
  EXPECT_TRUE(StorageHasProjects(Storage()));

  // Leading blank lines, a line of spaces, trailing spaces and trailing blank lines are dropped;
  // the inner blank line stays, as row 1 shows.
  WriteBytes(Folder("beta") / "DESCRIPTIONS.txt", "\r\n  \r\nFirst line\r\nsecond\r\n\r\nthird  \r\n\r\n");
  WriteBytes(Folder("Alpha") / "DESCRIPTIONS.txt", "");
  // Seven bytes with a NUL in the middle.
  WriteBytes(Folder("Gamma") / "DESCRIPTIONS.txt", std::string("bin\0ary", 7));
  // A file lying directly in storage is not a project folder and must not be listed.
  WriteBytes(dir_.path() / "storage" / "DESCRIPTIONS.txt", "a file is no project");
  Status error;
  std::vector<ProjectRow> rows = ListProjects(Storage(), &error);
  // A Status is true when it holds no error, so one unreadable description does not fail the
  // listing; the problem shows on that row instead.
  EXPECT_TRUE(error);
  // Sorting ignores case, which gives Alpha, beta, Gamma; a plain byte order would put Gamma
  // before beta.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Alpha");
  EXPECT_EQ(rows[0].description, "");
  EXPECT_EQ(rows[1].name, "beta");
  EXPECT_EQ(rows[1].description, "First line\r\nsecond\r\n\r\nthird");
  EXPECT_EQ(rows[2].name, "Gamma");
  EXPECT_EQ(rows[2].description, "");
  EXPECT_THAT(rows[2].problem, HasSubstr("NUL"));

  EXPECT_TRUE(ProjectExists("NoDescription", Storage()));
  EXPECT_FALSE(ProjectExists("Missing", Storage()));
  EXPECT_FALSE(ProjectExists("DESCRIPTIONS.txt", Storage()));  // a file, not a folder
}

TEST_F(ProjectStoreTest, AnEmptyStoragePathIsNeverTheCurrentFolder) {
  // An empty storage path is refused rather than resolved against the current folder.
  EXPECT_FALSE(SaveProject("Acme", MakeProject("A"), ""));
  EXPECT_FALSE(StorageHasProjects(""));
  Status error;
  // A blank path also fails the listing, and the error comes back through the out parameter.
  EXPECT_THAT(ListProjects(" ", &error), IsEmpty());
  EXPECT_FALSE(error);
  EXPECT_FALSE(fs::exists("Acme"));
}

// ---- names ----

TEST_F(ProjectStoreTest, NamesThatAreNotPlainFolderNamesAreRefusedAndNothingIsWritten) {
  // 256 bytes, one more than the 255-byte name the next test accepts.
  const std::string long_name(256, 'a');
  // The refused names cover relative and absolute paths, drive forms, characters Windows forbids
  // in names, control and NUL bytes, device names alone or followed by an extension or blank, a
  // trailing dot or space, and bytes that are not UTF-8.
  const std::string refused[] = {
      "", ".", "..", "../x", "..\\x", "a/b", "a\\b", "/abs", "\\\\server\\share", "C:", "C:x",
      "C:\\x", "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b", "a\tb", std::string("a\0b", 3),
      "CON", "con", "Nul", "PRN", "AUX", "COM1", "lpt9", "COM0", "NUL.txt", "con .log",
      "COM\xC2\xB9", "name.", "name ", "..", "\xFF\xFE", long_name,
  };
  WriteBytes(dir_.path() / "x" / "DESCRIPTIONS.txt", "outside");  // the target of "../x"
  fs::create_directories(Folder("keep"));
  // A snapshot of the whole temporary folder, including what lies outside storage, so any file a
  // refused call writes, creates or deletes shows.
  const std::set<std::string> before = Tree(dir_.path());
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    Status s = ValidateProjectName(name);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.message(), HasSubstr("project name"));
    // Every entry point checks the name on its own, not only ValidateProjectName.
    EXPECT_FALSE(SaveProject(name, MakeProject("A"), Storage()));
    EXPECT_FALSE(SaveFileLists(name, "d", FileLists{}, Storage()));
    EXPECT_FALSE(DeleteProject(name, Storage()));
    EXPECT_FALSE(ProjectExists(name, Storage()));
    ProjectLists lists;
    EXPECT_FALSE(LoadProject(name, Storage(), lists).status);
  }
  EXPECT_EQ(Tree(dir_.path()), before);
  EXPECT_EQ(ReadBytes(dir_.path() / "x" / "DESCRIPTIONS.txt"), "outside");
}

TEST_F(ProjectStoreTest, OrdinaryNamesAreAccepted) {
  // CONSOLE, COM10, LPT and con-tools show that only exact device names are refused; a leading
  // blank is allowed, unlike a trailing one.
  const std::string accepted[] = {
      "Acme", "Acme Tools 2.0", ".net runtime", "CONSOLE", "COM10", "LPT", "con-tools",
      "Caf\xC3\xA9 \xE2\x82\xAC", " leading blank", std::string(255, 'a'),
  };
  for (const std::string& name : accepted) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ValidateProjectName(name));
    // Each name goes through a real save, an existence check and a delete, so a folder is actually
    // made under that name.
    ASSERT_TRUE(SaveProject(name, MakeProject("A"), Storage()));
    EXPECT_TRUE(ProjectExists(name, Storage()));
    EXPECT_TRUE(DeleteProject(name, Storage()));
    EXPECT_FALSE(ProjectExists(name, Storage()));
  }
}

// ---- refused content ----

TEST_F(ProjectStoreTest, ContentThatCannotBeStoredFaithfullyIsRefusedBeforeWriting) {
  // A saved project provides on-disk bytes that the refused saves must not change.
  ASSERT_TRUE(SaveProject("Acme", MakeProject("old"), Storage()));
  const std::string before = ReadBytes(Folder("Acme") / "FILESFOUND.txt");
  struct Case {
    const char* label;
    std::function<void(ProjectLists&)> spoil;
    ProjectEncoding encoding;
    const char* expected;
  } cases[] = {
      {"line break in a list", [](ProjectLists& p) { p.registry.values.Add("a\r\nb"); },
       ProjectEncoding::kUtf8, "REGISTRYVALUESFOUND.txt, line 2 holds a line break"},
      {"NUL in a list", [](ProjectLists& p) { p.file.files.Add(std::string("a\0b", 3)); },
       ProjectEncoding::kUtf8, "FILESFOUND.txt, line 3 holds a NUL"},
      {"runaway line", [](ProjectLists& p) { p.file.folders.Add(std::string(kMaxProjectLineBytes + 1, 'x')); },
       ProjectEncoding::kUtf8, "FOLDERSFOUND.txt, line 2 is longer than"},
      {"not in Windows-1252", [](ProjectLists& p) { p.registry.display_names.Add("\xE4\xB8\xAD"); },
       ProjectEncoding::kWindows1252, "DISPLAYNAMEFOUND.txt, line 2: the character U+4E2D"},
      {"description not in Windows-1252",
       [](ProjectLists& p) { p.description = "one\ntwo \xE4\xB8\xAD"; }, ProjectEncoding::kWindows1252,
       "DESCRIPTIONS.txt, line 2: the character U+4E2D"},
      {"invalid UTF-8", [](ProjectLists& p) { p.file.executables.Add("\xE9.exe"); },
       ProjectEncoding::kUtf8, "EXECUTABLENAMESFOUND.txt, line 2: byte 0xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProjectLists p = MakeProject("new");
    c.spoil(p);
    Status s = SaveProject("Acme", p, Storage(), {c.encoding});
    ASSERT_FALSE(s);
    EXPECT_THAT(s.message(), HasSubstr(c.expected));
    // The old FILESFOUND.txt is unchanged and no extra file remains, so the refused save replaced
    // nothing.
    EXPECT_EQ(ReadBytes(Folder("Acme") / "FILESFOUND.txt"), before);
    EXPECT_EQ(Tree(Folder("Acme")), TwelveFileNames());
  }
}

TEST_F(ProjectStoreTest, DescriptionLineBreaksAreStoredAsCrLf) {
  ProjectLists p = MakeProject("A");
  p.description = "one\ntwo\rthree\r\n";
  ASSERT_TRUE(SaveProject("Acme", p, Storage()));
  // A lone LF, a lone CR and a CRLF each become one CRLF, and the trailing break stays.
  EXPECT_EQ(ReadBytes(Folder("Acme") / "DESCRIPTIONS.txt"), "one\r\ntwo\r\nthree\r\n");
}

// ---- damaged files ----

TEST(VariableFormPath, OnlyALeadingKnownVariableMakesAStoredPath) {
  // A line is in variable form only when it starts with a known variable in exact case, followed
  // by a backslash or the end of the line, and holds no second variable.
  const struct {
    const char* line;
    bool variable_form;
  } cases[] = {
      {"%programfiles%\\Acme\\tool.exe", true},
      {"%programfilesdirx86%\\Acme", true},
      {"%root%", true},
      {"%usersallusers%\\Acme\\x.db", true},
      {"\\\\OTHER\\C$\\Program Files\\Acme\\tool.exe", false},  // host form
      {"\\\\PC01\\D$\\Apps\\Acme", false},
      {"C:\\Program Files\\Acme", false},
      {"Acme\\tool.exe", false},
      {" %programfiles%\\Acme", false},             // the variable is not at the start
      {"%ProgramFiles%\\Acme", false},              // replaced only when written exactly
      {"%programfilesx%\\Acme", false},             // no such variable
      {"%programfiles%Acme", false},                  // glued to the next name
      {"%programfiles%\\%win%\\x.dll", false},      // a second variable
      {"%installdir%\\x.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsVariableFormPath(c.line), c.variable_form) << c.line;
  // Every name StoredPathVariables returns is checked too, so a variable added there must also
  // pass the check.
  for (std::string_view name : StoredPathVariables()) EXPECT_TRUE(IsVariableFormPath(std::string(name) + "\\x"));
}

TEST_F(ProjectStoreTest, APathListWithALineNotInVariableFormIsRefusedNamingFileAndLine) {
  // Each of the three path lists is damaged in turn, after a fresh save.
  for (ProjectFile file : {ProjectFile::kFiles, ProjectFile::kFolders, ProjectFile::kShortcuts}) {
    const std::string name(ProjectFileName(file));
    SCOPED_TRACE(name);
    ASSERT_TRUE(SaveProject("Acme", MakeProject("A"), Storage()));
    WriteBytes(Folder("Acme") / name,
               "%programfiles%\\Acme\\a.exe\r\n\r\n\\\\OTHER\\C$\\Windows\\System32\\x.dll\r\n");
    ProjectLists lists = MakeProject("keep");
    const std::vector<std::string> before = ListOf(lists, file)->Lines();
    LoadResult result = LoadProject("Acme", Storage(), lists);
    // There is one problem, for the damaged file only; the whole file is dropped, not just its bad
    // line.
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].file, name);
    EXPECT_THAT(result.problems[0].message, HasSubstr("line 3: not a path in variable form"));
    EXPECT_THAT(result.problems[0].message, HasSubstr("\\\\OTHER\\C$"));
    EXPECT_EQ(ListOf(lists, file)->Lines(), before);  // nothing of the file was taken
    // The other lists loaded as saved.
    EXPECT_EQ(lists.registry.hklm_keys.Lines(), MakeProject("A").registry.hklm_keys.Lines());
  }
  // DLL/OCX files keep the reference host's paths; the other lists hold names.
  ASSERT_TRUE(SaveProject("Acme", MakeProject("A"), Storage()));
  ProjectLists lists;
  EXPECT_TRUE(LoadProject("Acme", Storage(), lists).clean());
  EXPECT_THAT(lists.file.dll_ocx.Lines(), ElementsAre("\\\\ref\\C$\\Program Files\\Acme\\A.dll"));
}

TEST_F(ProjectStoreTest, ADamagedFileIsReportedAndTheOtherFilesStillLoad) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> damage;
    const char* expected;
  } cases[] = {
      {"binary content", [](const fs::path& f) { WriteBytes(f, std::string("ok\r\n\x7F" "ELF\0\x01\x02", 10)); },
       "line 2: holds a NUL byte"},
      {"enormous line",
       [](const fs::path& f) { WriteBytes(f, "ok\r\n" + std::string(kMaxProjectLineBytes + 1, 'x') + "\r\n"); },
       "line 2: longer than 131072 bytes"},
      {"invalid bytes", [](const fs::path& f) { WriteBytes(f, "ok\r\n\x81\x8D\r\n"); },
       "line 2: byte 0x81"},
      {"a folder in place of the file", [](const fs::path& f) { fs::create_directories(f); },
       "is not a file"},
      {"too large to read",
       [](const fs::path& f) {
         WriteBytes(f, "");
         fs::resize_file(f, kMaxProjectFileBytes + 1);  // sparse: costs no disk space
       },
       "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ProjectLists saved = MakeProject("A");
    ASSERT_TRUE(SaveProject("Acme", saved, Storage()));
    // Each case starts from a fresh save and damages only FOLDERSFOUND.txt; removing the file
    // first lets the folder case put a directory in its place.
    const fs::path damaged = Folder("Acme") / "FOLDERSFOUND.txt";
    fs::remove(damaged);
    c.damage(damaged);

    ProjectLists loaded;
    // A marker line lets the test see that the damaged file left this list untouched.
    loaded.file.folders.Assign({"kept"});
    LoadResult result = LoadProject("Acme", Storage(), loaded);
    EXPECT_TRUE(result.found);
    // The load as a whole succeeds: damage to one file becomes a problem entry, not a failed
    // status.
    EXPECT_TRUE(result.status);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].file, "FOLDERSFOUND.txt");
    EXPECT_THAT(result.problems[0].message, HasSubstr(c.expected));
    EXPECT_THAT(loaded.file.folders.Lines(), ElementsAre("kept"));
    EXPECT_EQ(loaded.file.files.Lines(), saved.file.files.Lines());
    EXPECT_EQ(loaded.registry.display_versions.Lines(), saved.registry.display_versions.Lines());
    EXPECT_EQ(loaded.description, saved.description);
    std::error_code ec;
    // The folder is removed so the next case saves a new project rather than saving over this
    // damaged one.
    fs::remove_all(Folder("Acme"), ec);
  }
}

// ---- atomic saves ----

// Real file operations that fail at one chosen call, or stop the save right
// after it as a crash would.
class FaultyOps : public IProjectFileOps {
 public:
  // kFail returns an error without doing the operation. kCrashAfter does the operation and then
  // throws Crash, so nothing after that call in the save runs, as if the process had stopped.
  enum class Mode { kFail, kCrashAfter };
  // Thrown out of the save; the crash test catches it with EXPECT_THROW.
  struct Crash {};

  // fault_at counts calls from 1 across all three operations; 0 never matches, which makes the
  // object a plain call counter.
  FaultyOps(int fault_at, Mode mode) : fault_at_(fault_at), mode_(mode) {}
  Status Write(const fs::path& path, std::string_view bytes) override {
    // Each operation forwards to DefaultProjectFileOps through Step, which counts it.
    return Step("write", [&] { return DefaultProjectFileOps().Write(path, bytes); });
  }
  Status Copy(const fs::path& from, const fs::path& to) override {
    return Step("copy", [&] { return DefaultProjectFileOps().Copy(from, to); });
  }
  Status Replace(const fs::path& from, const fs::path& to) override {
    return Step("rename", [&] { return DefaultProjectFileOps().Replace(from, to); });
  }
  // The number of operations made so far, the faulted one included.
  int calls() const { return calls_; }

 private:
  Status Step(const std::string& what, const std::function<Status()>& real) {
    // The pre-increment makes the first call number 1, and counting goes on after the fault.
    if (++calls_ != fault_at_) return real();
    if (mode_ == Mode::kFail) return Status::Error("injected " + what + " failure (disk full)");
    // The real operation's result is dropped: in crash mode only its effect on disk matters.
    real();
    throw Crash{};
  }
  int calls_ = 0;
  const int fault_at_;
  const Mode mode_;
};

// Counts the operations of one successful save in a throwaway folder, with or without an earlier
// version to replace; the fixture's storage is not touched.
int CountCallsOfASave(bool existing) {
  testing::TempDir scratch;
  const std::string storage = PathToUtf8(scratch.path() / "s");
  if (existing) {
    EXPECT_TRUE(SaveProject("Acme", MakeProject("old"), storage));
  }
  FaultyOps counter(0, FaultyOps::Mode::kFail);
  // The same encoding and ops slot as the fault tests use, so the count matches the saves they
  // interrupt.
  EXPECT_TRUE(SaveProject("Acme", MakeProject("new"), storage, {PlatformProjectEncoding(), &counter}));
  return counter.calls();
}

TEST_F(ProjectStoreTest, AFailureAtAnyStepOfASaveLeavesThePreviousProjectIntact) {
  const int calls = CountCallsOfASave(true);
  EXPECT_EQ(calls, 12 + 11 + 13);  // writes, backups of the lists, renames (description twice)
  const ProjectLists old_project = MakeProject("old");
  // Every call number, from the first write to the final rename, gets one injected failure against
  // a freshly saved old project.
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    ASSERT_TRUE(SaveProject("Acme", old_project, Storage()));
    FaultyOps ops(n, FaultyOps::Mode::kFail);
    Status s = SaveProject("Acme", MakeProject("new"), Storage(), {PlatformProjectEncoding(), &ops});
    ASSERT_FALSE(s);
    EXPECT_THAT(s.message(), HasSubstr("injected"));
    // The message names the injected failure and says the old files are unchanged, which the loads
    // below verify.
    EXPECT_THAT(s.message(), HasSubstr("the previous files are unchanged"));

    ProjectLists loaded;
    ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
    ExpectSameProject(loaded, old_project);
    std::vector<ProjectRow> rows = ListProjects(Storage());
    ASSERT_EQ(rows.size(), 1u);
    // The listing reads the description, so it must still show the old one.
    EXPECT_EQ(rows[0].description, "Acme old\r\nsecond line");
    // The failed save's staging and backup files are removed.
    EXPECT_EQ(Tree(Folder("Acme")), TwelveFileNames());
  }
}

TEST_F(ProjectStoreTest, AFailedSaveOfANewProjectLeavesNoFolder) {
  const int calls = CountCallsOfASave(false);
  // 24 calls, twelve fewer than over an existing project, which matches the 11 backups and the
  // description's second rename in that count.
  EXPECT_EQ(calls, 12 + 12);
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    FaultyOps ops(n, FaultyOps::Mode::kFail);
    ASSERT_FALSE(SaveProject("Acme", MakeProject("new"), Storage(), {PlatformProjectEncoding(), &ops}));
    // No folder survives any failure, so a half-made new project is never listed.
    EXPECT_FALSE(ProjectExists("Acme", Storage()));
    EXPECT_THAT(ListProjects(Storage()), IsEmpty());
  }
}

TEST_F(ProjectStoreTest, ACrashAtAnyStepNeverListsAMixAndRecoveryRestoresOneWholeVersion) {
  const int calls = CountCallsOfASave(true);
  const ProjectLists old_project = MakeProject("old");
  const ProjectLists new_project = MakeProject("new");
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("crash at call " + std::to_string(n));
    ASSERT_TRUE(SaveProject("Acme", old_project, Storage()));
    FaultyOps ops(n, FaultyOps::Mode::kCrashAfter);
    EXPECT_THROW(SaveProject("Acme", new_project, Storage(), {PlatformProjectEncoding(), &ops}),
                 FaultyOps::Crash);

    // Listed means whole: either version, never a mix.
    if (!ListProjects(Storage()).empty()) {
      ProjectLists loaded;
      ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
      // The old and new projects differ in their files list, and that list picks the version the
      // whole load is compared with.
      const bool is_old = loaded.file.files.Lines() == old_project.file.files.Lines();
      ExpectSameProject(loaded, is_old ? old_project : new_project);
    } else {
      ProjectLists loaded;
      LoadResult result = LoadProject("Acme", Storage(), loaded);
      ASSERT_FALSE(result.problems.empty());
      EXPECT_THAT(result.problems.back().message, HasSubstr("did not finish"));
    }

    // Recovery must undo the interrupted save wherever it stopped and leave one listed project.
    ASSERT_TRUE(RecoverInterruptedSaves(Storage()));
    ASSERT_EQ(ListProjects(Storage()).size(), 1u);
    ProjectLists loaded;
    ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
    const bool finished = n == calls;  // the last rename completes the new version
    ExpectSameProject(loaded, finished ? new_project : old_project);
    // Recovery also removes staged, backup and temporary files.
    EXPECT_EQ(Tree(Folder("Acme")), TwelveFileNames());
  }
}

TEST_F(ProjectStoreTest, ABackupCopyCutShortIsNeverTakenForThePreviousProject) {
  // A crash inside a backup copy leaves the copy's temporary file and no
  // backup; the lists in place are still the old ones and must stay.
  const ProjectLists old_project = MakeProject("old");
  ASSERT_TRUE(SaveProject("Acme", old_project, Storage()));
  for (ProjectFile file : AllProjectFiles()) {
    const fs::path target = Folder("Acme") / std::string(ProjectFileName(file));
    // Staged .quorvane-new files stand for a save that had already written its new lists.
    WriteBytes(fs::path(target.string() + ".quorvane-new"), "new");
  }
  // DESCRIPTIONS.txt is set aside as .quorvane-old, while the lists stay in place without backups.
  fs::rename(Folder("Acme") / "DESCRIPTIONS.txt", Folder("Acme") / "DESCRIPTIONS.txt.quorvane-old");
  // The temporary file of a backup copy cut short holds a partial path; it must not be restored
  // over FILESFOUND.txt.
  WriteBytes(Folder("Acme") / "FILESFOUND.txt.quorvane-old.tmp-42-7", "%progr");

  ASSERT_TRUE(RecoverInterruptedSaves(Storage()));
  ProjectLists loaded;
  ASSERT_TRUE(LoadProject("Acme", Storage(), loaded).clean());
  ExpectSameProject(loaded, old_project);
  EXPECT_EQ(Tree(Folder("Acme")), TwelveFileNames());
}

// ---- deleting ----

TEST_F(ProjectStoreTest, DeleteRemovesNestedAndReadOnlyFilesButNeverFollowsLinks) {
  ASSERT_TRUE(SaveProject("Acme", MakeProject("A"), Storage()));
  WriteBytes(Folder("Acme") / "sub" / "deeper" / "note.txt", "x");
  // A read-only file and a folder without write permission, both of which DeleteProject must still
  // remove.
  fs::permissions(Folder("Acme") / "FILESFOUND.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(Folder("Acme") / "sub" / "deeper", fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path outside = dir_.path() / "outside";
  WriteBytes(outside / "precious.txt", "keep me");
  std::error_code link_error;
  // The error is ignored, so where links can't be made the test still runs without one.
  fs::create_directory_symlink(outside, Folder("Acme") / "link", link_error);
  ASSERT_TRUE(SaveProject("Other", MakeProject("B"), Storage()));

  ASSERT_TRUE(DeleteProject("Acme", Storage()));
  EXPECT_FALSE(fs::exists(Folder("Acme")));
  // The linked folder's file survives, so the delete did not follow the link.
  EXPECT_EQ(ReadBytes(outside / "precious.txt"), "keep me");
  EXPECT_TRUE(ProjectExists("Other", Storage()));
  EXPECT_FALSE(DeleteProject("Acme", Storage()));  // already gone
}

TEST_F(ProjectStoreTest, DeletingSelectedProjectsRemovesExactlyThoseAndSkipsEmptyNames) {
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(SaveProject("Row " + std::to_string(i), MakeProject("A"), Storage()));
  }
  // Only the named project goes; the listing is sorted, so the rest keep their order.
  EXPECT_TRUE(DeleteProjects({"Row 4"}, Storage()));
  std::vector<std::string> names;
  for (const ProjectRow& row : ListProjects(Storage())) names.push_back(row.name);
  EXPECT_THAT(names, ElementsAre("Row 1", "Row 2", "Row 3", "Row 5"));

  // A missing project is reported, the others are still deleted.
  Status s = DeleteProjects({"", "Row 1", "Row 4", "Row 5"}, Storage());
  // The empty name is skipped without being reported, while the missing Row 4 fails the call even
  // though Rows 1 and 5 are still deleted.
  EXPECT_FALSE(s);
  EXPECT_THAT(s.message(), HasSubstr("Row 4"));
  names.clear();
  for (const ProjectRow& row : ListProjects(Storage())) names.push_back(row.name);
  EXPECT_THAT(names, ElementsAre("Row 2", "Row 3"));
}

TEST_F(ProjectStoreTest, OnlyAFolderHoldingAProjectsOwnFilesIsDeleted) {
  const fs::path outside = dir_.path() / "outside.txt";
  WriteBytes(outside, "not ours");
  // A folder counts as a project only when it holds one of the project's own files or a
  // description a save set aside; foreign files, an empty folder, and a folder or link named like
  // the description are refused.
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> fill;
    bool project;
  };
  const std::vector<Case> cases = {
      {"someone's files", [](const fs::path& f) { WriteBytes(f / "notes.txt", "mine"); }, false},
      {"an empty folder", [](const fs::path& f) { fs::create_directories(f); }, false},
      {"a folder named like the marker",
       [](const fs::path& f) { fs::create_directories(f / "DESCRIPTIONS.txt"); }, false},
      {"a marker that is a link",
       [&](const fs::path& f) {
         fs::create_directories(f);
         fs::create_symlink(outside, f / "DESCRIPTIONS.txt");
       },
       false},
      {"a list file without a description",
       [](const fs::path& f) { WriteBytes(f / "FILESFOUND.txt", "%programfiles%\\Acme\r\n"); }, true},
      {"a description a save set aside",
       [](const fs::path& f) { WriteBytes(f / "DESCRIPTIONS.txt.quorvane-old", "Acme"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = Folder("Folder");
    // Every case fills the same folder, which is removed at the end of the loop.
    c.fill(folder);
    const std::set<std::string> before = Tree(folder);
    Status s = DeleteProject("Folder", Storage());
    if (c.project) {
      EXPECT_TRUE(s) << s.message();
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_FALSE(s);
      EXPECT_THAT(s.message(), HasSubstr("is not a project"));
      EXPECT_THAT(s.message(), HasSubstr("nothing was deleted"));
      // A refused delete leaves the folder exactly as it was.
      EXPECT_EQ(Tree(folder), before);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // The link case must not have deleted or changed the file the link points at.
  EXPECT_EQ(ReadBytes(outside), "not ours");

  // "Clear All" over a list that names a plain folder: the projects go, the
  // folder stays, and the answer says which was refused.
  ASSERT_TRUE(SaveProject("One", MakeProject("A"), Storage()));
  ASSERT_TRUE(SaveProject("Two", MakeProject("B"), Storage()));
  WriteBytes(Folder("Photos") / "cat.jpg", "meow");
  // One refused folder fails the whole call, yet the other projects are still deleted.
  Status all = DeleteProjects({"One", "Photos", "Two"}, Storage());
  EXPECT_FALSE(all);
  EXPECT_THAT(all.message(), HasSubstr("\"Photos\""));
  EXPECT_FALSE(fs::exists(Folder("One")));
  EXPECT_FALSE(fs::exists(Folder("Two")));
  EXPECT_EQ(ReadBytes(Folder("Photos") / "cat.jpg"), "meow");
}

TEST_F(ProjectStoreTest, AProjectFolderThatIsALinkIsNeitherWrittenNorDeleted) {
  const fs::path outside = dir_.path() / "outside";
  WriteBytes(outside / "DESCRIPTIONS.txt", "not ours");
  fs::create_directories(dir_.path() / "storage");
  std::error_code ec;
  fs::create_directory_symlink(outside, Folder("Linked"), ec);
  // Without link support the test is skipped, since the link is its whole point.
  if (ec) GTEST_SKIP() << "symbolic links are not available: " << ec.message();

  // Save, delete and load all refuse a project folder that is a link, and listing skips it.
  EXPECT_FALSE(SaveProject("Linked", MakeProject("A"), Storage()));
  EXPECT_FALSE(DeleteProject("Linked", Storage()));
  ProjectLists lists;
  EXPECT_FALSE(LoadProject("Linked", Storage(), lists).status);
  EXPECT_THAT(ListProjects(Storage()), IsEmpty());
  // The link's target still holds only its own file, unchanged.
  EXPECT_EQ(Tree(outside), (std::set<std::string>{"DESCRIPTIONS.txt"}));
  EXPECT_EQ(ReadBytes(outside / "DESCRIPTIONS.txt"), "not ours");
}

}  // namespace
}  // namespace quorvane
