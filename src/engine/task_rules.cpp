/*
 * Decides whether an uninstall task may run on a host, using the operating system rule and the
 * optional products, file and registry rules held in one TaskRules. It also turns a failed rule
 * into the reports a worker sends. Window and command-line input reach that data through the parse
 * helpers: mode names, list entries, and the tagged registry line that RegistryRuleLine writes and
 * ParseRegistryRuleLine reads back for validation, evaluation and failure text.
 * FindRuleDataProblem checks the data before a run. CheckTaskRules then judges each host in a
 * fixed order: system, products, files, registry. It tests the stop token around every remote
 * read, so a stop never turns into a verdict.
 */
#include "engine/task_rules.h"

#include <cctype>

#include "engine/task_kind.h"
#include "remote/removal.h"
#include "storage/registry_value_line.h"
#include "support/text.h"

namespace quorvane {

namespace {

using remote::FolderVariables;

// Pairs a version's full name, which builds the list entries, with the short code a host may
// report instead.
struct OsVersionName {
  const char* name;
  const char* code;
};
// Each name plus " (x86)" or " (x64)" gives one entry of kOperatingSystemEntries.
constexpr OsVersionName kOsVersions[] = {
    {"Windows NT4", "NT4"}, {"Windows 2000", "W2K"},     {"Windows 2003", "W3K"},
    {"Windows XP", "XP"},   {"Windows Vista", "VISTA"}, {"Windows 7", "WIN7"},
    {"Windows 8", "WIN8"},
};

// The tag search is exact as written, so "a<KEY>b" is rejected. A line break is rejected as well,
// because the rule line must stay on one line.
bool HoldsTagOrBreak(std::string_view field) {
  return field.find(kRootTagUpper) != std::string_view::npos ||
         field.find(kKeyTagUpper) != std::string_view::npos ||
         field.find(kValueTagUpper) != std::string_view::npos ||
         field.find_first_of("\r\n") != std::string_view::npos;
}

// Accepts only the two long root names. The short forms are accepted only by SplitRegistryRuleKey,
// which stores the long name.
std::optional<platform::RegRoot> RootFromText(std::string_view root) {
  if (EqualsNoCase(root, kHkeyCurrentUser)) return platform::RegRoot::kCurrentUser;
  if (EqualsNoCase(root, kHkeyLocalMachine)) return platform::RegRoot::kLocalMachine;
  return std::nullopt;
}

// True once the run's stop token has fired.
bool Stopped(platform::Ctx ctx) { return ctx.stop.stop_requested(); }

// Matches one source; `mode_name_and_version` carries the mode of the
// previous source in and this source's mode out.
bool SourceHasProduct(const std::vector<std::string>& names,
                      const std::vector<std::string>& versions, bool match_switch,
                      bool* mode_name_and_version, std::string_view product_name,
                      std::string_view version) {
  // Only a source that has versions sets the mode. For example, with the switch on and versions
  // {"1.0", ""}, the mode becomes name only. A later source with no versions keeps that mode.
  if (!versions.empty()) {
    bool complete = true;
    for (const std::string& v : versions) complete = complete && !v.empty();
    *mode_name_and_version = match_switch && complete;
  }
  // Names and versions are parallel by index. In version mode, a name with no version at its index
  // can never match.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!ContainsNoCase(names[i], product_name)) continue;
    if (!*mode_name_and_version) return true;
    if (i < versions.size() && ContainsNoCase(versions[i], version)) return true;
  }
  return false;
}

// The host share path a file line stands for, or "" when it names none.
std::string FileLinePath(std::string_view machine, std::string_view line,
                         const FolderVariables& vars, bool always_use_old_program_files,
                         bool host_is_64bit) {
  // Folder variables are translated first, so a variable may expand to a drive path that the next
  // steps rewrite.
  std::string path = remote::TranslateVariables(Trim(line), vars, always_use_old_program_files,
                                                host_is_64bit);
  std::string_view host = machine;
  while (!host.empty() && host.front() == '\\') host.remove_prefix(1);
  // A machine name made only of backslashes names no host, so no line can give a path.
  if (host.empty()) return {};
  // For example, machine "\\PC1" and line "C:\app\x.exe" give "\\PC1\C$\app\x.exe".
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      path[2] == '\\') {
    path = "\\\\" + std::string(host) + "\\" + path.substr(0, 1) + "$" + path.substr(2);
  }
  // The path must lie on this host's share, and IsConfinedSharePath must accept it; otherwise the
  // line counts as naming no file.
  if (!StartsWithNoCase(path, "\\\\" + std::string(host) + "\\") ||
      !remote::IsConfinedSharePath(path)) {
    return {};
  }
  return path;
}

// An empty path is reported missing without touching the host. A read error also counts as
// missing, and so does a folder at the path.
bool FileExists(platform::IPlatform& p, platform::Ctx ctx, const std::string& path) {
  if (path.empty()) return false;
  uint32_t attributes = 0;
  return p.Files().GetAttributes(ctx, path, &attributes) == win::ERROR_SUCCESS &&
         (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// Surrounding spaces are trimmed, and the list's own spelling is returned: "windows xp (x86)"
// gives "Windows XP (x86)".
std::string OperatingSystemEntry(std::string_view text) {
  for (const char* entry : kOperatingSystemEntries) {
    if (EqualsNoCase(Trim(text), entry)) return entry;
  }
  return {};
}

std::vector<std::string> AllOperatingSystemEntries() {
  return {kOperatingSystemEntries.begin(), kOperatingSystemEntries.end()};
}

// Case is ignored; for example, "ALL" gives FileRuleMode::kAll.
std::optional<FileRuleMode> ParseFileRuleMode(std::string_view text) {
  if (EqualsNoCase(text, "all")) return FileRuleMode::kAll;
  if (EqualsNoCase(text, "any")) return FileRuleMode::kAny;
  if (EqualsNoCase(text, "missing")) return FileRuleMode::kMissing;
  return std::nullopt;
}

// Case is ignored; FileRuleMode-style kNone is never returned, only kPresent, kAbsent or nullopt.
std::optional<RegistryRuleMode> ParseRegistryRuleMode(std::string_view text) {
  if (EqualsNoCase(text, "present")) return RegistryRuleMode::kPresent;
  if (EqualsNoCase(text, "absent")) return RegistryRuleMode::kAbsent;
  return std::nullopt;
}

// For example, "HKEY_LOCAL_MACHINE", "SOFTWARE\Acme" and "" give
// "<ROOT>HKEY_LOCAL_MACHINE<ROOT><KEY>SOFTWARE\Acme<KEY><VALUE><VALUE>".
std::optional<std::string> RegistryRuleLine(std::string_view root, std::string_view key,
                                            std::string_view value) {
  if (HoldsTagOrBreak(root) || HoldsTagOrBreak(key) || HoldsTagOrBreak(value)) {
    return std::nullopt;
  }
  std::string line;
  line.append(kRootTagUpper).append(root).append(kRootTagUpper);
  line.append(kKeyTagUpper).append(key).append(kKeyTagUpper);
  line.append(kValueTagUpper).append(value).append(kValueTagUpper);
  return line;
}

// A field whose tag pair is not found falls back to the whole line. Root and key then hold text
// that RootFromText and the key checks will reject.
RegistryRuleFields ParseRegistryRuleLine(std::string_view line) {
  auto field = [&](std::string_view tag) {
    std::optional<std::string_view> f = FindTaggedField(line, tag);
    return std::string(f ? *f : line);
  };
  RegistryRuleFields fields{field(kRootTagUpper), field(kKeyTagUpper), field(kValueTagUpper)};
  // A value taken from the whole-line fallback still carries the value tag, so it is emptied
  // rather than used as a value name.
  if (fields.value.find(kValueTagUpper) != std::string::npos) fields.value.clear();
  return fields;
}

bool SplitRegistryRuleKey(std::string_view text, std::string* root, std::string* key) {
  text = TrimView(text);
  size_t slash = text.find('\\');
  std::string_view head = text.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  const char* name = nullptr;
  // The head can equal at most one root, so at most one of these two lines sets the name.
  if (EqualsNoCase(head, kHkeyCurrentUser) || EqualsNoCase(head, "HKCU")) name = kHkeyCurrentUser;
  if (EqualsNoCase(head, kHkeyLocalMachine) || EqualsNoCase(head, "HKLM")) name = kHkeyLocalMachine;
  // A key made only of spaces is refused just as an empty key is.
  if (name == nullptr || TrimView(rest).empty()) return false;
  *root = name;
  *key = std::string(rest);
  return true;
}

// Problems are tested in the window's order and only the first is returned, so fixing one may
// reveal the next.
RuleDataProblem FindRuleDataProblem(const TaskRules& rules) {
  if (rules.SupportedOperatingSystems.empty()) return RuleDataProblem::kNoOperatingSystem;
  if (rules.ProductsRuleActive) {
    // The products rule needs at least one name, and every name must hold more than spaces.
    bool named = !rules.ProductNames.empty();
    for (const std::string& n : rules.ProductNames) named = named && !TrimView(n).empty();
    if (!named) return RuleDataProblem::kNoProducts;
  }
  if (rules.FileRuleActive && rules.FileLines.empty()) return RuleDataProblem::kNoFiles;
  if (rules.RegistryRuleActive) {
    // The stored line is read exactly as RegistryRuleMatches will read it. A line that passes here
    // therefore has a known root and a non-empty key.
    RegistryRuleFields f = ParseRegistryRuleLine(rules.RegistryLine);
    if (!RootFromText(f.root) || TrimView(f.key).empty() ||
        (rules.RegistryCheckValue && f.value.empty())) {
      return RuleDataProblem::kIncompleteRegistry;
    }
  }
  return RuleDataProblem::kNone;
}

// The texts use carriage returns as their line breaks. kNone gives "", meaning no warning.
std::string RuleDataProblemText(RuleDataProblem problem) {
  switch (problem) {
    case RuleDataProblem::kNone:
      return {};
    case RuleDataProblem::kNoOperatingSystem:
      return "Failed to read and fill supported operating systems into variable\r";
    case RuleDataProblem::kNoProducts:
      return "Installed Products Criteria Rule\r\r"
             "Before continue with this criteria please check one or more products\r";
    case RuleDataProblem::kNoFiles:
      return "File Existence Rule\r\r"
             "Before continue with this criteria please add one or more existence criteria items\r";
    case RuleDataProblem::kIncompleteRegistry:
      return "Registry Existence Rule\r\r"
             "Before continue with this criteria please add one or more existence criteria items\r";
  }
  return {};
}

// For example, os_name "XP" on a 64-bit host resolves to "Windows XP" and looks for "Windows XP
// (x64)". Any match in the list is enough.
bool OsSupported(const std::vector<std::string>& supported, std::string_view os_name,
                 bool host_is_64bit) {
  const OsVersionName* version = nullptr;
  for (const OsVersionName& v : kOsVersions) {
    if (EqualsNoCase(os_name, v.name) || EqualsNoCase(os_name, v.code)) version = &v;
  }
  if (version == nullptr) return false;
  const std::string wanted = std::string(version->name) + (host_is_64bit ? " (x64)" : " (x86)");
  for (auto it = supported.rbegin(); it != supported.rend(); ++it) {
    if (EqualsNoCase(*it, wanted)) return true;
  }
  return false;
}

// Both sources are read once, so EvaluateProductsRule can test every product without further
// remote reads.
HostProducts ReadHostProducts(platform::IPlatform& p, platform::Ctx ctx, std::string_view host,
                              bool host_is_64bit) {
  HostProducts products;
  remote::ReadUninstallEntries(p, ctx, host, host_is_64bit, false, {}, &products.Programs);
  remote::ReadInstallerProducts(p, ctx, host, false, {}, &products.Installer);
  return products;
}

// `mode` is a local copy, so the mode settled by the Programs source carries into the Installer
// source when that source has no versions.
bool ProductInstalled(const HostProducts& products, std::string_view product_name,
                      bool match_name_and_version, std::string_view version) {
  if (TrimView(product_name).empty()) return false;
  bool mode = match_name_and_version;
  return SourceHasProduct(products.Programs.DisplayNames, products.Programs.DisplayVersions,
                          match_name_and_version, &mode, product_name, version) ||
         SourceHasProduct(products.Installer.DisplayNames, products.Installer.DisplayVersions,
                          match_name_and_version, &mode, product_name, version);
}

// This overload reads the host's products on every call; EvaluateProductsRule instead reuses one
// HostProducts.
bool ProductInstalled(platform::IPlatform& p, platform::Ctx ctx, std::string_view machine,
                      std::string_view product_name, bool match_name_and_version,
                      bool host_is_64bit, std::string_view version) {
  return ProductInstalled(ReadHostProducts(p, ctx, machine, host_is_64bit), product_name,
                          match_name_and_version, version);
}

// For example, with ProductsMustBeInstalled false, a found product gives "FALSE" and a missing one
// gives "TRUE". A missing version entry is treated as "".
ProductRuleResult EvaluateProductsRule(const HostProducts& products, const TaskRules& rules) {
  ProductRuleResult result;
  for (size_t i = 0; i < rules.ProductNames.size(); ++i) {
    std::string_view version =
        i < rules.ProductVersions.size() ? std::string_view(rules.ProductVersions[i]) : "";
    bool found = ProductInstalled(products, rules.ProductNames[i], rules.MatchNameAndVersion, version);
    result.ProductChecks.push_back(found == rules.ProductsMustBeInstalled ? "TRUE" : "FALSE");
  }
  // Starts true, so an empty product list passes. FindRuleDataProblem keeps such a list from
  // starting a run.
  result.passed = true;
  for (const std::string& line : result.ProductChecks) {
    if (ContainsNoCase(line, "FALSE")) result.passed = false;
  }
  return result;
}

// kAll returns false at the first missing file and true only when the last file exists. kAny
// returns true at the first file found. kMissing returns true at the first missing file. Otherwise
// each mode's result follows the last non-blank line.
bool FileRuleMatches(platform::IPlatform& p, platform::Ctx ctx, std::string_view machine,
                     const std::vector<std::string>& lines, const FolderVariables& vars,
                     bool always_use_old_program_files, bool host_is_64bit, FileRuleMode mode) {
  bool result = false;
  for (const std::string& line : lines) {
    if (TrimView(line).empty()) continue;
    // A stop gives false. CheckTaskRules checks the token again afterwards and reports no verdict.
    if (Stopped(ctx)) return false;
    const bool exists = FileExists(
        p, ctx, FileLinePath(machine, line, vars, always_use_old_program_files, host_is_64bit));
    switch (mode) {
      case FileRuleMode::kAll:
        result = exists;
        if (!exists) return false;
        break;
      case FileRuleMode::kAny:
        result = exists;
        if (exists) return true;
        break;
      case FileRuleMode::kMissing:
        result = !exists;
        if (!exists) return true;
        break;
      // kNone leaves `result` false on every line, so the rule fails.
      case FileRuleMode::kNone:
        break;
    }
  }
  return result;
}

// A kNone mode returns before any remote read. An HKEY_CURRENT_USER key needs a user SID, because
// the key is read through that user's hive.
bool RegistryRuleMatches(platform::IPlatform& p, platform::Ctx ctx, std::string_view machine,
                         std::string_view user_sid, bool host_is_64bit, std::string_view line,
                         bool check_value, RegistryRuleMode mode) {
  if (mode == RegistryRuleMode::kNone) return false;
  RegistryRuleFields f = ParseRegistryRuleLine(line);
  std::optional<platform::RegRoot> root = RootFromText(f.root);
  if (!root || TrimView(f.key).empty()) return false;
  if (*root == platform::RegRoot::kCurrentUser && TrimView(user_sid).empty()) return false;
  const bool found =
      check_value ? remote::RegistryValueExists(p, ctx, machine, f.key, f.value, *root,
                                                host_is_64bit, user_sid)
                  : remote::RegistryKeyExists(p, ctx, machine, f.key, user_sid, *root,
                                              host_is_64bit);
  // kAbsent inverts the lookup, so a failed lookup that reports "not found" passes an absent rule.
  return mode == RegistryRuleMode::kPresent ? found : !found;
}

// An empty os_name gives "()" in the text. The Name is the task caption in capitals.
RuleFailure OsRuleFailure(std::string_view os_name, std::string_view task_caption) {
  return {"Task not Supported for Installed Operating System (" + std::string(os_name) + ")",
          "TASK NOT SUPPORTED FOR INSTALLED OPERATING SYSTEM", UpperCaption(task_caption)};
}

RuleFailure ProductsRuleFailure(const std::vector<std::string>& product_names) {
  return {"Task not Supported for Installed Products Criteria",
          "TASK NOT SUPPORTED FOR INSTALLED PRODUCTS CRITERIA", DelimitedText(product_names)};
}

RuleFailure FileRuleFailure(const std::vector<std::string>& file_lines) {
  return {"Task not Supported for File Existence Criteria",
          "TASK NOT SUPPORTED FOR FILE EXISTENCE CRITERIA", DelimitedText(file_lines)};
}

// For example, root, key and value give "HKEY_LOCAL_MACHINE - SOFTWARE\Acme - Run". An empty value
// leaves the trailing " - ".
RuleFailure RegistryRuleFailure(std::string_view registry_line) {
  RegistryRuleFields f = ParseRegistryRuleLine(registry_line);
  return {"Task not Supported for Registry Existence Criteria",
          "TASK NOT SUPPORTED FOR REGISTRY EXISTENCE CRITERIA",
          f.root + " - " + f.key + " - " + f.value};
}

// The outcome starts with no failure and no stop, so other task kinds come back as Passed()
// without any check.
RuleCheckOutcome CheckTaskRules(platform::IPlatform& p, platform::Ctx ctx, const TaskRules& rules,
                                const RuleHost& host) {
  RuleCheckOutcome outcome;
  if (host.TaskKind != kTaskUninstall && host.TaskKind != kTaskUninstallSelected) return outcome;
  // Records the token's state in the outcome every time it is asked, so the last check decides
  // Stopped.
  auto stopped = [&] {
    outcome.Stopped = Stopped(ctx);
    return outcome.Stopped;
  };

  if (stopped()) return outcome;
  if (!OsSupported(rules.SupportedOperatingSystems, host.OsName, host.HostIs64Bit)) {
    outcome.Failure = OsRuleFailure(host.OsName, host.TaskCaption);
    return outcome;
  }

  if (rules.ProductsRuleActive) {
    if (stopped()) return outcome;
    // Reading products is the slow step, so the token is checked both before and after it.
    HostProducts products = ReadHostProducts(p, ctx, host.MachineName, host.HostIs64Bit);
    if (stopped()) return outcome;
    ProductRuleResult r = EvaluateProductsRule(products, rules);
    // The per-product lines are kept in the outcome even when the rule fails.
    outcome.ProductChecks = std::move(r.ProductChecks);
    if (!r.passed) {
      outcome.Failure = ProductsRuleFailure(rules.ProductNames);
      return outcome;
    }
  }

  if (rules.FileRuleActive) {
    if (stopped()) return outcome;
    // Without the host's folder variables the lines are translated with an empty set. The set is
    // shared and built once.
    static const FolderVariables kNoVariables;
    bool matches = FileRuleMatches(p, ctx, host.MachineName, rules.FileLines,
                                   host.Variables ? *host.Variables : kNoVariables,
                                   host.AlwaysUseOldProgramFiles, host.HostIs64Bit, rules.FileMode);
    if (stopped()) return outcome;
    if (!matches) {
      outcome.Failure = FileRuleFailure(rules.FileLines);
      return outcome;
    }
  }

  if (rules.RegistryRuleActive) {
    if (stopped()) return outcome;
    bool matches = RegistryRuleMatches(p, ctx, host.MachineName, host.UserSid, host.HostIs64Bit,
                                       rules.RegistryLine, rules.RegistryCheckValue,
                                       rules.RegistryMode);
    if (stopped()) return outcome;
    if (!matches) {
      outcome.Failure = RegistryRuleFailure(rules.RegistryLine);
      return outcome;
    }
  }
  return outcome;
}

// Progress comes first, with the success image at kRuleFailurePercent, and then the "FAILED"
// result row with the failure image.
void ReportRuleFailure(IReport& report, const RuleFailure& failure, std::string_view domain,
                       std::string_view machine, std::string_view task_caption, int progress_row) {
  report.Progress(failure.Text, kImageSuccess, kRuleFailurePercent, progress_row);
  report.Result(ResultRow{std::string(domain), std::string(machine), std::string(task_caption),
                          "FAILED", failure.Description, failure.Name, kImageFailure});
}

}  // namespace quorvane
