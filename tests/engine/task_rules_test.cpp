// Task criteria rules judged on tiny labs: each rule passing and failing, the
// order of the checks and the exact failure reports.
#include "engine/task_rules.h"

#include <gtest/gtest.h>

#include "engine/task_kind.h"
#include "remote/host_lab.h"
#include "support/log.h"

namespace quorvane {
namespace {

using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;
using remote::FolderField;
using remote::FolderVariables;

// Default call context passed to every rule call here; TaskKindsAndStops builds its own context
// from an already stopped token to show the difference.
const platform::CallContext kCtx;
// Task caption; failure reports carry it upper-cased as the Name of an operating system failure,
// while ResultRow keeps it as given.
constexpr char kUninstallCaption[] = "Uninstall Search Criteria Results";
// The trailing backslash lets a subkey name be appended directly, e.g. kUninstallKey + "Editor"
// names the native Editor entry.
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Acme is written only under this Wow6432Node prefix, so finding it proves the 32-bit view was
// read on a 64-bit host.
constexpr char kUninstall32Key[] =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Beta's InstallProperties subkey under this prefix is the second product source, the installer
// database, as opposed to the uninstall list.
constexpr char kInstallerKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";
// The same SID keys the HKEY_USERS hive written in SetUp and the UserSid of Host64, so
// HKEY_CURRENT_USER rules can only resolve when these stay equal.
constexpr char kSid[] = "S-1-5-21-1-2-3-1001";

// Every folder is a path on the host's C$ share, e.g. Variables("PC64") sets Program Files to
// "\\PC64\C$\Program Files"; only the root, both Program Files folders and AppData are filled.
FolderVariables Variables(const std::string& host) {
  FolderVariables v;
  v.Target.HostName = host;
  v.Target.Folder(FolderField::kRoot) = "\\\\" + host + "\\C$";
  v.Target.Folder(FolderField::kProgramFiles) = "\\\\" + host + "\\C$\\Program Files";
  v.Target.Folder(FolderField::kProgramFilesX86) = "\\\\" + host + "\\C$\\Program Files (x86)";
  v.Target.Folder(FolderField::kAppData) = "\\\\" + host + "\\C$\\Users\\bob\\AppData\\Roaming";
  return v;
}

// PC64: a 64-bit host with Acme in the 32-bit view and Beta in the installer
// database; PC32: a 32-bit host with Gamma whose version is unknown.
class TaskRulesTest : public ::testing::Test {
 protected:
  // Resets the process log, names the three lab hosts on the network, then gives each its record,
  // registry and files; OFF gets only a record saying it is offline.
  void SetUp() override {
    ResetProcessLogForTesting();
    lab_.Network({"PC64", "PC32", "OFF"});
    lab_.Host("PC64", R"({"arch": "x64", "domain": "CORP"})");
    // PC64 registry: Acme only in the 32-bit uninstall view, Editor in the native one, Beta in the
    // installer database, a Path value only under Wow6432Node\Acme\Settings, and an empty native
    // key for the plain present case.
    lab_.Software("PC64",
                  RegKey(Hklm(std::string(kUninstall32Key) + "Acme"),
                         {{"DisplayName", "Acme Tools"}, {"DisplayVersion", "2.1.5"}}) +
                      RegKey(Hklm(std::string(kUninstallKey) + "Editor"),
                             {{"DisplayName", "Editor Pro"}, {"DisplayVersion", "7.0"}}) +
                      RegKey(Hklm(std::string(kInstallerKey) + "B1\\InstallProperties"),
                             {{"DisplayName", "Beta Runtime"}, {"DisplayVersion", "1.2"}}) +
                      RegKey(Hklm("SOFTWARE\\Wow6432Node\\Acme\\Settings"), {{"Path", "C:\\x"}}) +
                      RegKey(Hklm("SOFTWARE\\Native")));
    // The user hive is written as its own file; its Software\Acme key with a Theme value sits
    // under kSid, which is how HKEY_CURRENT_USER rules are judged.
    lab_.builder().Reg("PC64", "USERS.reg",
                       RegKey("HKEY_USERS\\" + std::string(kSid) + "\\Software\\Acme",
                              {{"Theme", "dark"}}));
    // a.exe exists only under Program Files (x86), the three Editor files only under Program
    // Files, and Plugins is a folder, used to show a folder never satisfies a file line.
    lab_.File("PC64", "Program Files (x86)/Acme/a.exe");
    lab_.File("PC64", "Program Files/Editor/e.exe");
    lab_.File("PC64", "Program Files/Editor/f.exe");
    lab_.File("PC64", "Program Files/Editor/g.exe");
    lab_.Dir("PC64", "Program Files/Editor/Plugins");
    // PC32 is a 32-bit host whose uninstall list has Gamma with no DisplayVersion beside Delta at
    // 3.0, making that source incomplete.
    lab_.Host("PC32", R"({"arch": "x86", "domain": "CORP"})");
    lab_.Software("PC32", RegKey(Hklm(std::string(kUninstallKey) + "Gamma"),
                                 {{"DisplayName", "Gamma Suite"}}) +
                              RegKey(Hklm(std::string(kUninstallKey) + "Delta"),
                                     {{"DisplayName", "Delta"}, {"DisplayVersion", "3.0"}}));
    lab_.Host("OFF", R"({"online": false})");
  }

  // Tests reach the lab through lab_.Open(), which yields the platform every rule function reads
  // hosts through.
  HostLab lab_;
};

// OsSupported passes only when the list holds the entry for the OS version with the host's
// bitness; e.g. "Windows 7" with is64 true looks for "Windows 7 (x64)", absent from {"Windows 7
// (x86)"}, so false. Names are compared ignoring case, and short codes such as WIN7 or W3K are
// accepted too.
TEST(OsRuleTest, NeedsTheEntryOfVersionAndBitness) {
  const std::vector<std::string> all = AllOperatingSystemEntries();
  const std::vector<std::string> win7_x86 = {"Windows 7 (x86)"};
  struct Case {
    const std::vector<std::string>* list;
    const char* os;
    bool is64;
    bool expected;
  };
  // An empty list supports nothing; odd_case shows the list entry itself is also read ignoring
  // case, so "WINDOWS xp (X64)" admits "xp" on a 64-bit host.
  const std::vector<std::string> empty;
  const std::vector<std::string> odd_case = {"WINDOWS xp (X64)"};
  // An OS name that already carries a bitness suffix, like "Windows 7 (x86)", is not a known
  // version and fails even against the full list.
  const Case cases[] = {
      {&win7_x86, "Windows 7", true, false},  // only the 32-bit entry checked
      {&win7_x86, "Windows 7", false, true},
      {&win7_x86, "WIN7", false, true},       // the short code names it too
      {&win7_x86, "windows 7", false, true},  // case ignored
      {&win7_x86, "Windows 8", false, false},
      {&odd_case, "xp", true, true},
      {&all, "", false, false},            // version not found
      {&all, "Windows 10", true, false},   // not one of the seven
      {&all, "Windows 7 (x86)", false, false},
      {&all, "W3K", true, true},
      {&empty, "Windows 7", false, false},
  };
  // The message names OS, bitness and list size so a failing row of the table can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(OsSupported(*c.list, c.os, c.is64), c.expected)
        << c.os << (c.is64 ? " x64" : " x86") << " against " << c.list->size() << " entries";
  }
}

// The full list has 14 entries, NT4 x86 first and Windows 8 x64 last; OperatingSystemEntry returns
// the canonical entry ignoring case, or "" when bitness is missing, and both mode parsers ignore
// case and give nullopt for unknown or empty text.
TEST(OsRuleTest, EntriesAndCliChoices) {
  EXPECT_EQ(AllOperatingSystemEntries().size(), 14u);
  EXPECT_EQ(AllOperatingSystemEntries().front(), "Windows NT4 (x86)");
  EXPECT_EQ(AllOperatingSystemEntries().back(), "Windows 8 (x64)");
  EXPECT_EQ(OperatingSystemEntry("windows 7 (X64)"), "Windows 7 (x64)");
  EXPECT_EQ(OperatingSystemEntry("Windows 7"), "");
  EXPECT_EQ(ParseFileRuleMode("Missing"), FileRuleMode::kMissing);
  EXPECT_EQ(ParseFileRuleMode("none"), std::nullopt);
  EXPECT_EQ(ParseRegistryRuleMode("absent"), RegistryRuleMode::kAbsent);
  EXPECT_EQ(ParseRegistryRuleMode(""), std::nullopt);
}

// Index i of a names vector and of its versions vector describe the same product; the installer
// database source defaults to empty so most cases only fill the uninstall list.
HostProducts Products(std::vector<std::string> names, std::vector<std::string> versions,
                      std::vector<std::string> installer_names = {},
                      std::vector<std::string> installer_versions = {}) {
  HostProducts p;
  p.Programs.DisplayNames = std::move(names);
  p.Programs.DisplayVersions = std::move(versions);
  p.Installer.DisplayNames = std::move(installer_names);
  p.Installer.DisplayVersions = std::move(installer_versions);
  return p;
}

// Names match as a case-insensitive part ("acme" in "Acme Tools"); with the switch on a version
// must also match as a part, "2.1" within "2.1.5". A source holding any empty version falls back
// to name only: in case three {"3.0", ""} makes "Acme" pass despite 3.0. Either source can satisfy
// the product.
TEST(ProductRuleTest, VersionCompletenessDecidesTheModePerSource) {
  struct Case {
    const char* what;
    HostProducts products;
    const char* name;
    const char* version;
    bool match_switch;
    bool expected;
  };
  const Case cases[] = {
      {"both part matches", Products({"Acme Tools"}, {"2.1.5"}), "acme", "2.1", true, true},
      {"version differs", Products({"Acme Tools"}, {"3.0"}), "Acme", "2.1", true, false},
      {"an empty version makes the source name only",
       Products({"Acme Tools", "Other"}, {"3.0", ""}), "Acme", "2.1", true, true},
      {"switch off: name only", Products({"Acme Tools"}, {"3.0"}), "Acme", "2.1", false, true},
      {"name differs", Products({"Acme Tools"}, {"2.1"}), "Beta", "2.1", false, false},
      {"second source", Products({"Acme Tools"}, {"1.0"}, {"Acme Runtime"}, {"2.1.0"}), "Acme",
       "2.1", true, true},
      {"second source complete, first not",
       Products({"Acme Tools", "X"}, {"1.0", ""}, {"Beta"}, {"9"}), "Beta", "2.1", true, false},
      {"empty product version", Products({"Acme Tools"}, {"3.0"}), "Acme", "", true, true},
      {"empty product name matches nothing", Products({"Acme Tools"}, {"3.0"}), "", "", false,
       false},
      {"no products", Products({}, {}), "Acme", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProductInstalled(c.products, c.name, c.match_switch, c.version), c.expected) << c.what;
  }
}

// ProductChecks holds one "TRUE"/"FALSE" per listed name, in order; with ProductsMustBeInstalled
// it marks installed names and passes only when all are TRUE, otherwise the marks invert and any
// installed name fails the rule.
TEST(ProductRuleTest, ChecksFollowMustBeInstalled) {
  const HostProducts host = Products({"Acme Tools"}, {"2.1.5"});
  TaskRules rules;
  rules.ProductNames = {"Acme", "Beta", "Gamma"};
  // Empty versions make every check a name-only match.
  rules.ProductVersions = {"", "", ""};

  rules.ProductsMustBeInstalled = true;
  ProductRuleResult must = EvaluateProductsRule(host, rules);
  EXPECT_EQ(must.ProductChecks, (std::vector<std::string>{"TRUE", "FALSE", "FALSE"}));
  EXPECT_FALSE(must.passed);

  // "dont have" with one of three installed fails.
  rules.ProductsMustBeInstalled = false;
  ProductRuleResult dont = EvaluateProductsRule(host, rules);
  EXPECT_EQ(dont.ProductChecks, (std::vector<std::string>{"FALSE", "TRUE", "TRUE"}));
  EXPECT_FALSE(dont.passed);

  rules.ProductNames = {"Beta", "Gamma"};
  EXPECT_TRUE(EvaluateProductsRule(host, rules).passed);
  rules.ProductsMustBeInstalled = true;
  rules.ProductNames = {"Acme", "TOOLS"};
  // Both names pass because "TOOLS" is a case-insensitive part of "Acme Tools", just as "Acme" is.
  EXPECT_TRUE(EvaluateProductsRule(host, rules).passed);
}

// Arguments after the name are the match switch, whether the host is 64-bit and the wanted
// version; a 64-bit host is searched in both registry views and the installer database.
TEST_F(TaskRulesTest, ProductsOfBothSourcesAndBothViews) {
  platform::IPlatform& p = lab_.Open();
  // Acme lives only in the 32-bit view, Beta only in the installer database.
  EXPECT_TRUE(ProductInstalled(p, kCtx, "PC64", "Acme Tools", true, true, "2.1"));
  // With the host treated as 32-bit the Wow6432Node view is not read, so Acme, which lives only
  // there, is not found.
  EXPECT_FALSE(ProductInstalled(p, kCtx, "PC64", "Acme Tools", true, false, "2.1"));
  EXPECT_TRUE(ProductInstalled(p, kCtx, "PC64", "beta runtime", true, true, "1.2"));
  // The installer source is complete, so version 1.3 is compared with Beta's 1.2 and fails.
  EXPECT_FALSE(ProductInstalled(p, kCtx, "PC64", "Beta Runtime", true, true, "1.3"));
  // Gamma has no version: the 32-bit host's source is matched by name only.
  EXPECT_TRUE(ProductInstalled(p, kCtx, "PC32", "Delta", true, false, "9.9"));
  // An unreachable host lists nothing.
  EXPECT_FALSE(ProductInstalled(p, kCtx, "OFF", "Acme", false, true, ""));
}

// Modes: kAll needs each non-blank line to name an existing file, kAny one of them, kMissing
// passes at the first missing one, kNone fails; with no non-blank line each mode shown fails.
// Drive paths and this host's share (any case) are read on PC64; another host's share or climbing
// out with ".." counts as missing.
TEST_F(TaskRulesTest, FileRuleModes) {
  platform::IPlatform& p = lab_.Open();
  const FolderVariables vars = Variables("PC64");
  // e, f and g exist under Program Files\Editor on PC64; no.exe does not.
  const std::string e = "%programfiles%\\Editor\\e.exe", f = "%programfiles%\\Editor\\f.exe",
                    g = "%programfiles%\\Editor\\g.exe", missing = "%programfiles%\\Editor\\no.exe";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    FileRuleMode mode;
    bool expected;
  };
  const Case cases[] = {
      {"all present", {e, f, g}, FileRuleMode::kAll, true},
      {"all, one missing", {e, missing, f}, FileRuleMode::kAll, false},
      {"any, one present", {missing, e, missing}, FileRuleMode::kAny, true},
      {"any, none present", {missing, missing}, FileRuleMode::kAny, false},
      {"missing, three present", {e, f, g}, FileRuleMode::kMissing, false},
      // Passes at the missing file without looking at the rest.
      {"missing, first missing", {missing, e, f}, FileRuleMode::kMissing, true},
      {"no choice selected", {e}, FileRuleMode::kNone, false},
      {"no line", {}, FileRuleMode::kAll, false},
      {"blank lines name no file", {"", "  "}, FileRuleMode::kMissing, false},
      {"blank lines are passed over", {e, ""}, FileRuleMode::kAll, true},
      {"a folder is not a file", {"%programfiles%\\Editor\\Plugins"}, FileRuleMode::kAny, false},
      {"drive path read on the host", {"C:\\Program Files\\Editor\\e.exe"}, FileRuleMode::kAll,
       true},
      {"host share path", {"\\\\pc64\\C$\\Program Files\\Editor\\e.exe"}, FileRuleMode::kAll, true},
      {"another host's share counts as missing", {"\\\\PC32\\C$\\Program Files\\Editor\\e.exe"},
       FileRuleMode::kMissing, true},
      {"leaving the share counts as missing",
       {"%programfiles%\\..\\Program Files\\Editor\\e.exe"}, FileRuleMode::kMissing, true},
  };
  // The old Program Files flag stays false and the last flag true in every row;
  // FileRuleUsesTheHostsProgramFiles varies both.
  for (const Case& c : cases) {
    EXPECT_EQ(FileRuleMatches(p, kCtx, "PC64", c.lines, vars, false, true, c.mode), c.expected)
        << c.what;
  }
}

// %programfilesdirx86% resolves to Program Files (x86) on PC64, where a.exe exists, so the first
// check passes.
TEST_F(TaskRulesTest, FileRuleUsesTheHostsProgramFiles) {
  platform::IPlatform& p = lab_.Open();
  const FolderVariables vars = Variables("PC64");
  const std::vector<std::string> x86 = {"%programfilesdirx86%\\Acme\\a.exe"};
  EXPECT_TRUE(FileRuleMatches(p, kCtx, "PC64", x86, vars, false, true, FileRuleMode::kAll));
  // "AlwaysUseOldProgramFilesForX64OS" sends the line to Program Files.
  EXPECT_FALSE(FileRuleMatches(p, kCtx, "PC64", x86, vars, true, true, FileRuleMode::kAll));
  // A 64-bit host whose record names the 32-bit folder still looks in Program Files.
  FolderVariables odd = vars;
  // The record now points Program Files at the 32-bit folder; with the last flag true e.exe is
  // still found in Program Files, with it false the lookup does not reach e.exe.
  odd.Target.Folder(FolderField::kProgramFiles) = "\\\\PC64\\C$\\Program Files (x86)";
  const std::vector<std::string> pf = {"%programfiles%\\Editor\\e.exe"};
  EXPECT_TRUE(FileRuleMatches(p, kCtx, "PC64", pf, odd, false, true, FileRuleMode::kAll));
  EXPECT_FALSE(FileRuleMatches(p, kCtx, "PC64", pf, odd, false, false, FileRuleMode::kAll));
}

// A line holds three fields, each between a pair of identical tags <ROOT>, <KEY> and <VALUE>; case
// three has a lone <VALUE> and yields an empty value, case four lacks a <KEY> pair so key is the
// whole line.
TEST(RegistryRuleLineTest, FieldsAsTheWorkerReadsThem) {
  struct Case {
    const char* line;
    const char* root;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"<ROOT>HKEY_LOCAL_MACHINE<ROOT><KEY>SOFTWARE\\Acme<KEY><VALUE>Path<VALUE>",
       "HKEY_LOCAL_MACHINE", "SOFTWARE\\Acme", "Path"},
      {"<ROOT>HKEY_CURRENT_USER<ROOT><KEY>Software\\Acme<KEY><VALUE><VALUE>", "HKEY_CURRENT_USER",
       "Software\\Acme", ""},
      // A missing pair keeps the whole line; a value holding its tag is emptied.
      {"<ROOT>HKEY_CURRENT_USER<ROOT><KEY>K<KEY><VALUE>", "HKEY_CURRENT_USER", "K", ""},
      {"<ROOT>HKEY_CURRENT_USER<ROOT><VALUE>V<VALUE>",
       "HKEY_CURRENT_USER", "<ROOT>HKEY_CURRENT_USER<ROOT><VALUE>V<VALUE>", "V"},
      // Tags are found with regard to case.
      {"<Root>R<Root><KEY>K<KEY><VALUE>V<VALUE>", "<Root>R<Root><KEY>K<KEY><VALUE>V<VALUE>", "K",
       "V"},
  };
  for (const Case& c : cases) {
    RegistryRuleFields f = ParseRegistryRuleLine(c.line);
    EXPECT_EQ(f.root, c.root) << c.line;
    EXPECT_EQ(f.key, c.key) << c.line;
    EXPECT_EQ(f.value, c.value) << c.line;
  }
  // RegistryRuleLine writes the fields in root, key, value order and refuses with nullopt any
  // field holding a tag or a line break.
  EXPECT_EQ(RegistryRuleLine("HKEY_LOCAL_MACHINE", "SOFTWARE\\Acme", "Path"),
            "<ROOT>HKEY_LOCAL_MACHINE<ROOT><KEY>SOFTWARE\\Acme<KEY><VALUE>Path<VALUE>");
  EXPECT_EQ(RegistryRuleLine("HKEY_LOCAL_MACHINE", "SOFTWARE\\<KEY>", ""), std::nullopt);
  EXPECT_EQ(RegistryRuleLine("HKEY_LOCAL_MACHINE", "SOFTWARE", "a\nb"), std::nullopt);

  // SplitRegistryRuleKey expands HKLM, upper-cases a full root name and drops the trailing
  // backslash of the key; it fails for HKEY_USERS and when nothing follows the root.
  std::string root, key;
  ASSERT_TRUE(SplitRegistryRuleKey("HKLM\\SOFTWARE\\Acme\\", &root, &key));
  EXPECT_EQ(root, "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(key, "SOFTWARE\\Acme");
  ASSERT_TRUE(SplitRegistryRuleKey("hkey_current_user\\Software\\Acme", &root, &key));
  EXPECT_EQ(root, "HKEY_CURRENT_USER");
  EXPECT_FALSE(SplitRegistryRuleKey("HKEY_USERS\\S-1-5-18", &root, &key));
  EXPECT_FALSE(SplitRegistryRuleKey("HKLM\\", &root, &key));
}

// On a 64-bit host a missing HKEY_LOCAL_MACHINE key is retried under Wow6432Node, so SOFTWARE\Acme
// is found; HKEY_CURRENT_USER keys are read under the SID without that retry. kAbsent passes only
// on a missing key, and an unknown root or empty key fails in both modes instead of counting as
// absent.
TEST_F(TaskRulesTest, RegistryRuleViewsRootsAndChoices) {
  platform::IPlatform& p = lab_.Open();
  // The optional is dereferenced, so every root, key and value given here must be ones
  // RegistryRuleLine accepts.
  auto line = [](const char* root, const char* key, const char* value = "") {
    return *RegistryRuleLine(root, key, value);
  };
  struct Case {
    const char* what;
    std::string line;
    bool check_value;
    bool is64;
    RegistryRuleMode mode;
    bool expected;
  };
  const Case cases[] = {
      {"only the 32-bit view has it, 64-bit host", line(kHkeyLocalMachine, "SOFTWARE\\Acme"),
       false, true, RegistryRuleMode::kPresent, true},
      {"no retry on a 32-bit host", line(kHkeyLocalMachine, "SOFTWARE\\Acme"), false, false,
       RegistryRuleMode::kPresent, false},
      {"absent choice", line(kHkeyLocalMachine, "SOFTWARE\\Acme"), false, true,
       RegistryRuleMode::kAbsent, false},
      {"absent and missing", line(kHkeyLocalMachine, "SOFTWARE\\Gone"), false, true,
       RegistryRuleMode::kAbsent, true},
      {"native key", line(kHkeyLocalMachine, "SOFTWARE\\Native"), false, false,
       RegistryRuleMode::kPresent, true},
      {"value in the 32-bit view", line(kHkeyLocalMachine, "SOFTWARE\\Acme\\Settings", "Path"),
       true, true, RegistryRuleMode::kPresent, true},
      {"missing value", line(kHkeyLocalMachine, "SOFTWARE\\Acme\\Settings", "Nope"), true, true,
       RegistryRuleMode::kPresent, false},
      {"value ignored when not checked", line(kHkeyLocalMachine, "SOFTWARE\\Acme\\Settings", "Nope"),
       false, true, RegistryRuleMode::kPresent, true},
      {"user key through the SID", line(kHkeyCurrentUser, "Software\\Acme"), false, true,
       RegistryRuleMode::kPresent, true},
      {"user value", line(kHkeyCurrentUser, "Software\\Acme", "Theme"), true, true,
       RegistryRuleMode::kPresent, true},
      {"user keys get no Wow6432Node retry", line(kHkeyCurrentUser, "Software\\Settings"), false,
       true, RegistryRuleMode::kPresent, false},
      {"no choice selected", line(kHkeyLocalMachine, "SOFTWARE\\Native"), false, true,
       RegistryRuleMode::kNone, false},
      {"unknown root fails either way", line("HKEY_USERS", "S-1-5-18"), false, true,
       RegistryRuleMode::kAbsent, false},
      {"empty key fails either way", line(kHkeyLocalMachine, ""), false, true,
       RegistryRuleMode::kAbsent, false},
  };
  // Every row uses PC64 and kSid; only the is64 flag changes, so the 32-bit case is PC64 judged as
  // if it were 32-bit.
  for (const Case& c : cases) {
    EXPECT_EQ(RegistryRuleMatches(p, kCtx, "PC64", kSid, c.is64, c.line, c.check_value, c.mode),
              c.expected)
        << c.what;
  }
  // An HKEY_CURRENT_USER key cannot be judged without the user's SID.
  EXPECT_FALSE(RegistryRuleMatches(p, kCtx, "PC64", "", true, line(kHkeyCurrentUser, "Software\\X"),
                                   false, RegistryRuleMode::kAbsent));
}

// A RuleFailure holds the text, its upper-case form and a Name. Product names are joined by ";"
// with any name holding a space, ";" or quote wrapped in quotes and inner quotes doubled; registry
// Names read "root - key - value", an empty value leaving the trailing "- ".
TEST(RuleFailureTest, ExactTextsAndNames) {
  EXPECT_EQ(OsRuleFailure("Windows 7", kUninstallCaption),
            (RuleFailure{"Task not Supported for Installed Operating System (Windows 7)",
                         "TASK NOT SUPPORTED FOR INSTALLED OPERATING SYSTEM",
                         "UNINSTALL SEARCH CRITERIA RESULTS"}));
  EXPECT_EQ(OsRuleFailure("", kUninstallCaption).Text,
            "Task not Supported for Installed Operating System ()");
  EXPECT_EQ(ProductsRuleFailure({"Acme Tools", "Beta", "x;y", "say \"hi\""}),
            (RuleFailure{"Task not Supported for Installed Products Criteria",
                         "TASK NOT SUPPORTED FOR INSTALLED PRODUCTS CRITERIA",
                         "\"Acme Tools\";Beta;\"x;y\";\"say \"\"hi\"\"\""}));
  EXPECT_EQ(FileRuleFailure({"%programfiles%\\Acme\\a.exe", "%win%\\b.ini"}),
            (RuleFailure{"Task not Supported for File Existence Criteria",
                         "TASK NOT SUPPORTED FOR FILE EXISTENCE CRITERIA",
                         "%programfiles%\\Acme\\a.exe;%win%\\b.ini"}));
  EXPECT_EQ(RegistryRuleFailure(*RegistryRuleLine(kHkeyCurrentUser, "Software\\Acme", "")),
            (RuleFailure{"Task not Supported for Registry Existence Criteria",
                         "TASK NOT SUPPORTED FOR REGISTRY EXISTENCE CRITERIA",
                         "HKEY_CURRENT_USER - Software\\Acme - "}));
  EXPECT_EQ(RegistryRuleFailure(*RegistryRuleLine(kHkeyLocalMachine, "SOFTWARE\\Acme", "Path")).Name,
            "HKEY_LOCAL_MACHINE - SOFTWARE\\Acme - Path");
}

// Records Progress and Result calls and fails the test on any other report call, proving
// ReportRuleFailure uses only those two.
class RecordingReport : public IReport {
 public:
  struct ProgressCall {
    std::string text;
    int image, percent, row;
    // The defaulted comparison lets whole vectors of recorded calls be checked in one EXPECT_EQ.
    bool operator==(const ProgressCall&) const = default;
  };
  std::vector<ProgressCall> progress;
  std::vector<ResultRow> rows;

  void StatusText(const std::string&) override { ADD_FAILURE() << "unexpected report"; }
  void AppendEditorLine(ProjectFile, const std::string&) override { ADD_FAILURE(); }
  void Counter(LiveCounter, int32_t) override { ADD_FAILURE(); }
  void Processed(int32_t) override { ADD_FAILURE(); }
  void Failed() override { ADD_FAILURE(); }
  void Progress(const std::string& text, int image, int percent, int row) override {
    progress.push_back({text, image, percent, row});
  }
  void ProgressText(const std::string&, int) override { ADD_FAILURE(); }
  void Result(const ResultRow& row) override { rows.push_back(row); }
  void ProtectedItem(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {
    ADD_FAILURE();
  }
  void WorkerFinished(const FinishedWorker&) override { ADD_FAILURE(); }
  void CheckThreadFinished(HelperThreadId) override { ADD_FAILURE(); }
  void AbortThreadFinished(HelperThreadId) override { ADD_FAILURE(); }
};

// One Progress call carries the failure text, image 0, percent 100 and the given row 3; one row
// follows with domain, host, caption, "FAILED", the upper-case text, the Name and 1. The file name
// is quoted because it holds a space.
TEST(RuleFailureTest, ReportedAsProgressThenFailureRow) {
  RecordingReport report;
  ReportRuleFailure(report, FileRuleFailure({"C:\\a b.txt"}), "CORP", "PC64", kUninstallCaption, 3);
  EXPECT_EQ(report.progress, (std::vector<RecordingReport::ProgressCall>{
                                 {"Task not Supported for File Existence Criteria", 0, 100, 3}}));
  EXPECT_EQ(report.rows, (std::vector<ResultRow>{{"CORP", "PC64", kUninstallCaption, "FAILED",
                                                 "TASK NOT SUPPORTED FOR FILE EXISTENCE CRITERIA",
                                                 "\"C:\\a b.txt\"", 1}}));
}

// Host64 stores a pointer to vars_, so the RuleHost it returns is valid only while this fixture
// lives.
class CheckTaskRulesTest : public TaskRulesTest {
 protected:
  RuleHost Host64() {
    RuleHost h;
    h.MachineName = "PC64";
    h.TaskKind = std::string(kTaskUninstall);
    h.TaskCaption = kUninstallCaption;
    h.OsName = "Windows 7";
    h.HostIs64Bit = true;
    h.UserSid = kSid;
    h.Variables = &vars_;
    return h;
  }
  // Every rule active and passing on PC64.
  TaskRules Passing() {
    TaskRules r;
    r.SupportedOperatingSystems = AllOperatingSystemEntries();
    r.ProductsRuleActive = true;
    r.ProductNames = {"Acme", "Beta"};
    r.ProductVersions = {"2.1", "1.2"};
    r.ProductSources = {"Program and Features", "Windows Installer Database"};
    r.MatchNameAndVersion = true;
    r.FileRuleActive = true;
    r.FileLines = {"%programfiles%\\Editor\\e.exe"};
    r.RegistryRuleActive = true;
    r.RegistryLine = *RegistryRuleLine(kHkeyLocalMachine, "SOFTWARE\\Acme", "");
    return r;
  }

  FolderVariables vars_ = Variables("PC64");
};

// Rules run in the order operating system, products, file, registry, and the first failure ends
// the checks; the test switches rules off one by one to expose the next failure. The products rule
// reports its checks only when it ran.
TEST_F(CheckTaskRulesTest, FirstFailingRuleEndsTheChecks) {
  platform::IPlatform& p = lab_.Open();
  RuleCheckOutcome ok = CheckTaskRules(p, kCtx, Passing(), Host64());
  EXPECT_TRUE(ok.Passed());
  EXPECT_EQ(ok.ProductChecks, (std::vector<std::string>{"TRUE", "TRUE"}));

  // Every rule fails; only the operating system rule is reported.
  TaskRules all_fail = Passing();
  all_fail.SupportedOperatingSystems = {"Windows 7 (x86)"};
  all_fail.ProductNames = {"Zeta"};
  all_fail.ProductVersions = {""};
  // kMissing fails because e.exe exists, and kAbsent fails because SOFTWARE\Acme is found.
  all_fail.FileMode = FileRuleMode::kMissing;
  all_fail.RegistryMode = RegistryRuleMode::kAbsent;
  RuleCheckOutcome os = CheckTaskRules(p, kCtx, all_fail, Host64());
  ASSERT_TRUE(os.Failure);
  EXPECT_EQ(os.Failure->Text, "Task not Supported for Installed Operating System (Windows 7)");
  EXPECT_TRUE(os.ProductChecks.empty());

  all_fail.SupportedOperatingSystems = AllOperatingSystemEntries();
  RuleCheckOutcome products = CheckTaskRules(p, kCtx, all_fail, Host64());
  EXPECT_EQ(products.Failure, ProductsRuleFailure({"Zeta"}));
  EXPECT_EQ(products.ProductChecks, (std::vector<std::string>{"FALSE"}));

  all_fail.ProductsRuleActive = false;
  EXPECT_EQ(CheckTaskRules(p, kCtx, all_fail, Host64()).Failure, FileRuleFailure(all_fail.FileLines));
  all_fail.FileRuleActive = false;
  EXPECT_EQ(CheckTaskRules(p, kCtx, all_fail, Host64()).Failure,
            RegistryRuleFailure(all_fail.RegistryLine));
  all_fail.RegistryRuleActive = false;
  EXPECT_TRUE(CheckTaskRules(p, kCtx, all_fail, Host64()).Passed());
}

TEST_F(CheckTaskRulesTest, TaskKindsAndStops) {
  platform::IPlatform& p = lab_.Open();
  TaskRules none;  // no operating system checked: every uninstall host fails
  RuleHost host = Host64();
  EXPECT_TRUE(CheckTaskRules(p, kCtx, none, host).Failure);
  host.TaskKind = std::string(kTaskUninstallSelected);
  EXPECT_TRUE(CheckTaskRules(p, kCtx, none, host).Failure);
  // A create-search-criteria task passes with empty rules, so the operating system rule is not
  // applied to it.
  host.TaskKind = std::string(kTaskCreateSearchCriteria);
  EXPECT_TRUE(CheckTaskRules(p, kCtx, none, host).Passed());

  // A stop requested before the call gives Stopped with no Failure, and Passed() is false, so a
  // stop is neither a pass nor a failure.
  std::stop_source stop;
  stop.request_stop();
  RuleCheckOutcome stopped = CheckTaskRules(p, platform::CallContext(stop.get_token()), Passing(),
                                            Host64());
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_FALSE(stopped.Failure);
  EXPECT_FALSE(stopped.Passed());
}

// The operating system list must not be empty; an active products rule needs a non-blank name, an
// active file rule at least one line, and an active registry rule a known root, a key and, with
// RegistryCheckValue, a value. Inactive rules are not checked.
TEST(RuleDataTest, MissingDataIsFoundBeforeARun) {
  auto valid = [] {
    TaskRules r;
    r.SupportedOperatingSystems = {"Windows 7 (x64)"};
    r.ProductsRuleActive = true;
    r.ProductNames = {"Acme"};
    r.FileRuleActive = true;
    r.FileLines = {""};  // the memo has a line, even if blank
    r.RegistryRuleActive = true;
    // With the value checked, an empty value makes the registry data incomplete, as the first
    // registry case below shows.
    r.RegistryCheckValue = true;
    r.RegistryLine = *RegistryRuleLine(kHkeyCurrentUser, "Software\\Acme", "Path");
    return r;
  };
  EXPECT_EQ(FindRuleDataProblem(valid()), RuleDataProblem::kNone);
  struct Case {
    void (*change)(TaskRules&);
    RuleDataProblem expected;
  };
  const Case cases[] = {
      {[](TaskRules& r) { r.SupportedOperatingSystems.clear(); }, RuleDataProblem::kNoOperatingSystem},
      {[](TaskRules& r) { r.ProductNames.clear(); }, RuleDataProblem::kNoProducts},
      {[](TaskRules& r) { r.ProductNames = {" "}; }, RuleDataProblem::kNoProducts},
      {[](TaskRules& r) { r.FileLines.clear(); }, RuleDataProblem::kNoFiles},
      {[](TaskRules& r) { r.RegistryLine = *RegistryRuleLine(kHkeyCurrentUser, "Software\\Acme", ""); },
       RuleDataProblem::kIncompleteRegistry},
      {[](TaskRules& r) { r.RegistryLine = *RegistryRuleLine(kHkeyLocalMachine, "", "Path"); },
       RuleDataProblem::kIncompleteRegistry},
      {[](TaskRules& r) { r.RegistryLine = *RegistryRuleLine("HKEY_USERS", "X", "Path"); },
       RuleDataProblem::kIncompleteRegistry},
      {[](TaskRules& r) {
         r.ProductsRuleActive = r.FileRuleActive = r.RegistryRuleActive = false;
         r.ProductNames.clear();
         r.FileLines.clear();
         r.RegistryLine.clear();
       },
       RuleDataProblem::kNone},
  };
  for (const Case& c : cases) {
    TaskRules r = valid();
    c.change(r);
    // The expected problem is printed as a number to tell failing rows apart.
    EXPECT_EQ(FindRuleDataProblem(r), c.expected) << static_cast<int>(c.expected);
  }
  // The text uses lone carriage returns as line breaks, a blank line between the rule title and
  // the instruction; kNone has no text.
  EXPECT_EQ(RuleDataProblemText(RuleDataProblem::kNoProducts),
            "Installed Products Criteria Rule\r\r"
            "Before continue with this criteria please check one or more products\r");
  EXPECT_EQ(RuleDataProblemText(RuleDataProblem::kNone), "");
}

}  // namespace
}  // namespace quorvane
