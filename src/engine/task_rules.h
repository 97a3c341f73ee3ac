#pragma once
// Task criteria rules of an uninstall run: which hosts the run may touch.
// The Execute Action window (or quorvane-cli) fills one TaskRules before the
// run; every worker of the run only reads it. A worker hands its host's facts
// to CheckTaskRules and, when a rule fails, forwards the RuleFailure with
// ReportRuleFailure: nothing is removed from that host and it counts as
// failed.
//
// The rule functions never throw. A failed read counts as "not found" (for
// products and files) or as a missing key / present value (the registry
// helpers' own convention).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "platform/platform.h"
#include "remote/folder_variables.h"
#include "remote/system_info.h"

namespace quorvane {

// The fourteen entries of the operating system list, in the window's order.
inline constexpr std::array<const char*, 14> kOperatingSystemEntries = {
    "Windows NT4 (x86)",   "Windows NT4 (x64)",   "Windows 2000 (x86)", "Windows 2000 (x64)",
    "Windows 2003 (x86)",  "Windows 2003 (x64)",  "Windows XP (x86)",   "Windows XP (x64)",
    "Windows Vista (x86)", "Windows Vista (x64)", "Windows 7 (x86)",    "Windows 7 (x64)",
    "Windows 8 (x86)",     "Windows 8 (x64)"};

// The entry as the list spells it, or "" when the text (case ignored) is
// none of the fourteen.
std::string OperatingSystemEntry(std::string_view text);
std::vector<std::string> AllOperatingSystemEntries();

// Which files the file existence rule asks for.
enum class FileRuleMode {
  kNone,     // no choice selected: the rule fails
  kAll,      // "...that have all available files existence"
  kAny,      // "...that have at least one file existence"
  kMissing,  // "...that are missing one or more file existence"
};
// "all", "any", "missing" (case ignored); nullopt for anything else.
std::optional<FileRuleMode> ParseFileRuleMode(std::string_view text);

enum class RegistryRuleMode {
  kNone,     // no choice selected: the rule fails
  kPresent,  // "...that have registry key/value exists"
  kAbsent,   // "...that dont have registry key/value exists"
};
// "present", "absent" (case ignored); nullopt for anything else.
std::optional<RegistryRuleMode> ParseRegistryRuleMode(std::string_view text);

inline constexpr char kRootTagUpper[] = "<ROOT>";
inline constexpr char kKeyTagUpper[] = "<KEY>";
inline constexpr char kValueTagUpper[] = "<VALUE>";
inline constexpr char kHkeyCurrentUser[] = "HKEY_CURRENT_USER";
inline constexpr char kHkeyLocalMachine[] = "HKEY_LOCAL_MACHINE";

// "<ROOT>" root "<ROOT><KEY>" key "<KEY><VALUE>" value "<VALUE>"; nullopt
// when a field holds one of the three tags or a line break (it would read
// back as another key or value).
std::optional<std::string> RegistryRuleLine(std::string_view root, std::string_view key,
                                            std::string_view value);

// The fields of a registry rule line, read as the worker reads them: the text
// between a tag pair (tags found with regard to case), or the whole line when
// the pair is missing; a value that still holds "<VALUE>" is empty.
struct RegistryRuleFields {
  std::string root;
  std::string key;
  std::string value;
};
RegistryRuleFields ParseRegistryRuleLine(std::string_view line);

// "HKEY_LOCAL_MACHINE\SOFTWARE\Acme" or "HKLM\SOFTWARE\Acme" (likewise
// HKEY_CURRENT_USER / HKCU; case ignored) -> root name as the window spells
// it and the key below it. False for another root or an empty key.
bool SplitRegistryRuleKey(std::string_view text, std::string* root, std::string* key);

// The rule data of one run. The four switches are what each worker copies
// when it is created; the modes and the value check are fixed when the run
// starts, so that every host of a run is judged by the same rule.
struct TaskRules {
  // Operating system rule, always active for an uninstall run.
  std::vector<std::string> SupportedOperatingSystems;

  bool ProductsRuleActive = false;
  bool ProductsMustBeInstalled = true;
  bool MatchNameAndVersion = false;
  std::vector<std::string> ProductNames;  // parallel lists, one per checked product
  std::vector<std::string> ProductVersions;
  std::vector<std::string> ProductSources;

  bool FileRuleActive = false;
  FileRuleMode FileMode = FileRuleMode::kAll;
  std::vector<std::string> FileLines;  // as typed, blank lines included

  bool RegistryRuleActive = false;
  RegistryRuleMode RegistryMode = RegistryRuleMode::kPresent;
  bool RegistryCheckValue = false;  // "I want to check for a value name existence ..."
  std::string RegistryLine;         // RegistryRuleLine(root, key, value)
};

// What is missing before a run may start with these rules (the window's
// checks on Execute), first problem first.
enum class RuleDataProblem { kNone, kNoOperatingSystem, kNoProducts, kNoFiles, kIncompleteRegistry };
RuleDataProblem FindRuleDataProblem(const TaskRules& rules);
// The warning the Execute Action window shows for the problem ("" for kNone).
std::string RuleDataProblemText(RuleDataProblem problem);

// --- The four rules ----------------------------------------------------------

// The host's entry N + " (x86)" / " (x64)" is in the list, where N is the
// version name whose name or short code equals os_name (case ignored). An
// empty list or an unknown os_name never matches.
bool OsSupported(const std::vector<std::string>& supported, std::string_view os_name,
                 bool host_is_64bit);

// The host's installed products of both sources: Programs and Features (with
// the 32-bit view on a 64-bit host) and the Windows Installer database.
struct HostProducts {
  remote::UninstallEntries Programs;
  remote::InstallerProducts Installer;
};
HostProducts ReadHostProducts(platform::IPlatform& p, platform::Ctx ctx, std::string_view host,
                              bool host_is_64bit);

// An entry of either source whose display name contains product_name and, in
// name-and-version mode, whose version contains version (case ignored).
// Per source the mode is name-and-version when match_name_and_version is on
// and every version of the source is non-empty; name only otherwise. An
// empty product name matches nothing.
bool ProductInstalled(const HostProducts& products, std::string_view product_name,
                      bool match_name_and_version, std::string_view version);
// The same, reading the host's products first.
bool ProductInstalled(platform::IPlatform& p, platform::Ctx ctx, std::string_view machine,
                      std::string_view product_name, bool match_name_and_version,
                      bool host_is_64bit, std::string_view version);

// One "TRUE"/"FALSE" line per product (TRUE: the product is where the rule
// wants it) and whether the rule passes (no line is "FALSE").
struct ProductRuleResult {
  std::vector<std::string> ProductChecks;
  bool passed = false;
};
ProductRuleResult EvaluateProductsRule(const HostProducts& products, const TaskRules& rules);

// Whether the file lines match on the host. Each line is translated with the
// host's folder variables and tested as a file (not a folder) on the host's
// administrative share; a line that gives no path on that share (another
// computer, a "." or ".." component, wildcards) counts as a missing file,
// and a plain drive path "C:\x" is read as "\\host\C$\x". Blank lines name
// no file and are passed over. The result starts false, so no line, or
// FileRuleMode::kNone, fails.
bool FileRuleMatches(platform::IPlatform& p, platform::Ctx ctx, std::string_view machine,
                     const std::vector<std::string>& lines, const remote::FolderVariables& vars,
                     bool always_use_old_program_files, bool host_is_64bit, FileRuleMode mode);

// The registry existence rule over the tagged line. A key below
// HKEY_CURRENT_USER is looked up below HKEY_USERS\user_sid; on a 64-bit host
// an HKLM key is also tried below SOFTWARE\Wow6432Node. An unknown root, an
// empty key, an HKEY_CURRENT_USER key without a SID, or RegistryRuleMode::kNone
// fail the rule.
bool RegistryRuleMatches(platform::IPlatform& p, platform::Ctx ctx, std::string_view machine,
                         std::string_view user_sid, bool host_is_64bit, std::string_view line,
                         bool check_value, RegistryRuleMode mode);

// --- Steps 12 to 15 of a worker -----------------------------------------------

// What the worker knows of its host when it checks the rules.
struct RuleHost {
  std::string MachineName;
  std::string TaskKind;
  std::string TaskCaption;  // mixed case
  std::string OsName;       // "" when the version could not be found
  bool HostIs64Bit = false;
  std::string UserSid;
  const remote::FolderVariables* Variables = nullptr;  // required for the file rule
  bool AlwaysUseOldProgramFiles = false;  // setting "AlwaysUseOldProgramFilesForX64OS"
};

// The reports of a failed rule: progress `Text` (image 0, 100 %), which is
// also the worker's LastError, and a "FAILED" row (image 1) with
// `Description` and `Name`.
struct RuleFailure {
  std::string Text;
  std::string Description;
  std::string Name;

  bool operator==(const RuleFailure&) const = default;
};

inline constexpr int kRuleFailurePercent = 100;

struct RuleCheckOutcome {
  std::optional<RuleFailure> Failure;  // the first rule that failed
  std::vector<std::string> ProductChecks;
  // The stop token fired: no verdict; the worker reports nothing more.
  bool Stopped = false;

  bool Passed() const { return !Failure && !Stopped; }
};

// Runs the operating system rule, then the active products, file and
// registry rules, stopping at the first that fails or at a stop request.
// Task kinds other than the two uninstall kinds pass without a check.
RuleCheckOutcome CheckTaskRules(platform::IPlatform& p, platform::Ctx ctx, const TaskRules& rules,
                                const RuleHost& host);

// The failure of each rule, as reported.
RuleFailure OsRuleFailure(std::string_view os_name, std::string_view task_caption);
RuleFailure ProductsRuleFailure(const std::vector<std::string>& product_names);
RuleFailure FileRuleFailure(const std::vector<std::string>& file_lines);
RuleFailure RegistryRuleFailure(std::string_view registry_line);

// Sends the progress report and the failure row of a failed rule.
void ReportRuleFailure(IReport& report, const RuleFailure& failure, std::string_view domain,
                       std::string_view machine, std::string_view task_caption, int progress_row);

}  // namespace quorvane
