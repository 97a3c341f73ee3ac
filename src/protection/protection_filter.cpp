/*
 * Applies the protection rules to search results and uninstall checks. Function-local statics
 * compile the built-in lists into PatternMatcher objects once, on first use. The six filter files
 * are read into a ProtectionLists that filters share through a shared_ptr. Pruning folds, tests
 * and marks the lines, then deletes all marked lines in one DeleteMarked call, so every test sees
 * the list as it was. Gating flags are read from the settings on each call.
 */
#include "protection/protection_filter.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "protection/builtin_lists.h"
#include "protection/pattern_matcher.h"
#include "support/code_page.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane {

using protection::EntryList;
using protection::PatternMatcher;

namespace {

// ---------------------------------------------------------------------------
// Pruning

void DeleteMarked(TStringList& list, const std::vector<char>& remove, std::size_t count) {
  // When nothing is marked the list is left untouched; otherwise the char marks are widened to the
  // vector<bool> that DeleteMarked takes.
  if (count == 0) return;
  list.DeleteMarked(std::vector<bool>(remove.begin(), remove.end()));
}

// Walks the list from its last line to its first and deletes the lines for
// which test(line, folded line) is true. What is thrown reaches the caller:
// a protected line left in a list would be removed from the host.
template <class Test>
void PruneLines(TStringList& list, Test&& test) {
  const int n = list.Count();
  std::vector<char> remove(static_cast<std::size_t>(n), 0);
  std::size_t count = 0;
  // One buffer is reused for every line; FoldCaseInto overwrites it, which saves an allocation per
  // line.
  std::string folded;
  for (int i = n - 1; i >= 0; --i) {
    const std::string& line = list[i];
    FoldCaseInto(line, folded);
    // Nothing is deleted during the walk, so each test sees every line still present, and a line's
    // mark depends only on that line.
    if (test(line, std::string_view(folded))) {
      remove[static_cast<std::size_t>(i)] = 1;
      ++count;
    }
  }
  DeleteMarked(list, remove, count);
}

PatternMatcher Compile(std::initializer_list<EntryList> containing,
                       std::initializer_list<EntryList> equal) {
  PatternMatcher m;
  // All containing lists feed one automaton and all equal lists one set, so a query tests them all
  // in one pass. Build runs with the dense table allowed.
  for (const EntryList list : containing) m.AddContaining(list);
  for (const EntryList list : equal) m.AddEqual(list);
  m.Build();
  return m;
}

// Matchers of the built-in lists, compiled on first use (thread-safe).
const PatternMatcher& SearchFilesOs() {
  static const PatternMatcher m =
      Compile({protection::kSearchFilesOsContaining}, {protection::kSearchFilesOsEqual});
  return m;
}
const PatternMatcher& SearchFilesAlways() {
  // kMakerProducts is the contains list of both the file and the folder always-matchers, and each
  // compiles its own copy of it.
  static const PatternMatcher m =
      Compile({protection::kMakerProducts}, {protection::kSearchFilesAlwaysEqual});
  return m;
}
const PatternMatcher& SearchFoldersOs() {
  static const PatternMatcher m =
      Compile({protection::kSearchFoldersOsContaining}, {protection::kSearchFoldersOsEqual});
  return m;
}
const PatternMatcher& SearchFoldersAlways() {
  static const PatternMatcher m =
      Compile({protection::kMakerProducts}, {protection::kSearchFoldersAlwaysEqual});
  return m;
}
const PatternMatcher& RegistryKeysAlways() {
  // Four built-in lists merge into one matcher, so a key is removed when any of them matches.
  static const PatternMatcher m = Compile(
      {protection::kRegistryKeysAlwaysContaining, protection::kRegistryKeysFinalContaining},
      {protection::kRegistryKeysAlwaysEqual, protection::kRegistryKeysFinalEqual});
  return m;
}
const PatternMatcher& RegistryKeysOs() {
  static const PatternMatcher m =
      Compile({protection::kRegistryKeysOsContaining},
              {protection::kRegistryKeysOsEqual, protection::kRegistryKeysOsMoreEqual});
  return m;
}
const PatternMatcher& CriticalRegistry() {
  static const PatternMatcher m =
      Compile({protection::kCriticalRegistryContaining}, {protection::kCriticalRegistryEqual});
  return m;
}
const PatternMatcher& SearchProtectedKeys() {
  static const PatternMatcher m = Compile({protection::kSearchProtectedKeyContaining}, {});
  return m;
}
const PatternMatcher& RootOrSharedKeys() {
  static const PatternMatcher m = Compile({}, {protection::kRootOrSharedKeys});
  return m;
}
const PatternMatcher& RuntimeLibraries() {
  static const PatternMatcher m = Compile({protection::kRuntimeLibraries}, {});
  return m;
}
const PatternMatcher& ProtectedFiles() {
  static const PatternMatcher m =
      Compile({protection::kProtectedFileContaining}, {protection::kProtectedFileEqual});
  return m;
}
const PatternMatcher& ProtectedFolders() {
  static const PatternMatcher m =
      Compile({protection::kProtectedFolderContaining}, {protection::kProtectedFolderEqual});
  return m;
}
const PatternMatcher& ProtectedKeysOs() {
  static const PatternMatcher m =
      Compile({protection::kProtectedKeyOsContaining}, {protection::kProtectedKeyOsEqual});
  return m;
}
const PatternMatcher& ProtectedKeysAlways() {
  static const PatternMatcher m =
      Compile({protection::kProtectedKeyAlwaysContaining}, {protection::kProtectedKeyAlwaysEqual});
  return m;
}
const PatternMatcher& RuntimeLibrariesForValues() {
  static const PatternMatcher m = Compile({protection::kRuntimeLibrariesForValues}, {});
  return m;
}

// The search filters of files and folders: a line goes when its trimmed text
// (or that of its variable form) matches a gated or an always-applied entry.
void FilterSearchPaths(TStringList& list, bool os_group, const PatternMatcher& os,
                       const PatternMatcher& always, const ToVariableForm& to_variable_form) {
  auto matches = [&](std::string_view folded) {
    // The already folded text is trimmed here, so trimming and folding happen once for each form
    // of the line.
    const std::string_view t = TrimView(folded);
    // The OS matcher counts only when its setting is on; the always matcher counts regardless.
    return (os_group && os.MatchesFolded(t)) || always.MatchesFolded(t);
  };
  PruneLines(list, [&](const std::string& line, std::string_view folded) {
    if (matches(folded)) return true;
    if (!to_variable_form) return false;
    // The converter gets the line in its original case, and its result is folded separately before
    // the same test.
    return matches(FoldCase(to_variable_form(line)));
  });
}

// Lines that `names` (a loaded filter list) contains as text become patterns;
// every line whose trimmed text contains one of them is removed. Removing by
// all such patterns at once gives the same list as the line-by-line walk:
// a pattern line removed before its turn contains an applied pattern, and so
// does every line that contains it.
void RemoveLinesContainingListedLines(TStringList& list, const TStringList& names) {
  if (names.IsEmpty()) return;
  PatternMatcher patterns;
  // Example: with the lines "svchost.exe" and "c:\x\svchost.exe", and a names text that contains
  // only "svchost.exe", the first line becomes a pattern and both lines are removed.
  for (const std::string& line : list) {
    // Empty lines are skipped. AddContaining folds the trimmed text and ignores an entry that
    // trims to nothing.
    if (!line.empty() && names.TextContains(line)) patterns.AddContaining(TrimView(line));
  }
  if (patterns.empty()) return;
  patterns.Build();
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    return patterns.ContainsAnyFolded(TrimView(folded));
  });
}

}  // namespace

// ---------------------------------------------------------------------------

void StreamStartupMessages::ShowInformation(const std::string& text) {
  out_ << text;
  // The stream is flushed at once so a notice appears before start-up goes on, even when the
  // stream is buffered.
  out_.flush();
}

std::string MissingFilterFileMessage(std::string_view file_name) {
  return "Failed to load " + std::string(file_name) +
         "\nPlease make sure it exists in the \"Filter\" folder.\n";
}

std::vector<std::string> ParseFilterFileText(std::string_view bytes) {
  // A stray byte must not cost a whole filter list: read leniently.
  std::vector<std::string> lines = SplitLines(DecodeTextLenient(bytes));
  std::vector<std::string> entries;
  entries.reserve(lines.size());
  for (const std::string& line : lines) {
    const std::string_view t = TrimView(line);
    // Blanks are trimmed and lines left empty by trimming are dropped, so no entry carries
    // surrounding blanks.
    if (!t.empty()) entries.emplace_back(t);
  }
  return entries;
}

void RemoveLinesContaining(std::string_view pattern, TStringList& list) {
  // The pattern is trimmed and folded once, outside the walk. An empty result returns at once,
  // since every line would contain it.
  const std::string p = FoldCase(TrimView(pattern));
  if (p.empty()) return;
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    return TrimView(folded).find(p) != std::string_view::npos;
  });
}

void RemoveLinesEqual(std::string_view pattern, TStringList& list) {
  const std::string p = FoldCase(TrimView(pattern));
  // This function has no empty-pattern return, so a pattern that trims to nothing marks the lines
  // that are blank after trimming.
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    return TrimView(folded) == p;
  });
}

void RemoveLinesContainingAny(TStringList& list, const TStringList& entries) {
  PatternMatcher m;
  // Entries are added untrimmed, and each folded line is tested untrimmed, unlike
  // RemoveLinesContaining.
  for (const std::string& e : entries) m.AddContaining(e);
  // When all entries are empty the matcher stays empty and the list is untouched.
  if (m.empty()) return;
  m.Build();
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    return m.ContainsAnyFolded(folded);
  });
}

// ---------------------------------------------------------------------------

std::shared_ptr<const ProtectionLists> LoadProtectionLists(const std::filesystem::path& folder,
                                                           IStartupMessages& messages,
                                                           std::vector<std::string>* failed) {
  // The lists are built mutable so each one can be assigned, then handed out as a pointer to
  // const.
  auto lists = std::make_shared<ProtectionLists>();
  // The table order is the read order, so the notices and the failed names follow it.
  const std::pair<std::string_view, TStringList*> files[] = {
      {kShellExtensionNamesFile, &lists->shell_extension_names},
      {kProcessFiltersFile, &lists->process_filters},
      {kServiceNamesFile, &lists->service_names},
      {kCurrentControlSetEnumKeysFile, &lists->enum_keys},
      {kFileSystemFile, &lists->file_system},
      {kRegistrySystemFile, &lists->registry_system},
  };
  for (const auto& [name, list] : files) {
    const std::optional<std::string> bytes = ReadFileBytes(folder / PathFromUtf8(name));
    if (!bytes) {
      // A file that cannot be read is recorded and announced and leaves its list empty; the
      // remaining files are still read.
      if (failed) failed->emplace_back(name);
      messages.ShowInformation(MissingFilterFileMessage(name));
      continue;
    }
    list->Assign(ParseFilterFileText(*bytes));
  }
  return lists;
}

TProtectionFilter::TProtectionFilter(const ISettingsReader& settings,
                                     std::shared_ptr<const ProtectionLists> lists)
    : settings_(settings),
      lists_(lists ? std::move(lists) : std::make_shared<const ProtectionLists>()) {
  // The built-in arrays are copied into string lists once, for callers that need TStringList
  // operations.
  for (const std::string_view k : protection::kSharedRegistryKeys) shared_registry_keys_.Add(std::string(k));
  for (const std::string_view k : protection::kSkippedVendorKeys) skipped_vendor_keys_.Add(std::string(k));
}

std::vector<std::string> TProtectionFilter::LoadFilterLists(const std::filesystem::path& folder,
                                                            IStartupMessages& messages) {
  std::vector<std::string> failed;
  // This swaps the pointer; a filter that took lists() earlier keeps its own reference to the
  // previous set.
  lists_ = LoadProtectionLists(folder, messages, &failed);
  return failed;
}

std::vector<std::string> TProtectionFilter::LoadFilterLists(IStartupMessages& messages) {
  return LoadFilterLists(GetProgramFolders().FiltersDir(), messages);
}

// The settings are read on every call, so a changed setting takes effect on the next operation.
bool TProtectionFilter::Flag(SettingKey key) const { return settings_.Flag(key); }

void TProtectionFilter::FilterSearchFiles(TStringList& list,
                                          const ToVariableForm& to_variable_form) const {
  // Files and folders share one file-system search flag and differ only in their built-in
  // matchers.
  FilterSearchPaths(list, Flag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedFileSystem),
                    SearchFilesOs(), SearchFilesAlways(), to_variable_form);
}

void TProtectionFilter::FilterSearchFolders(TStringList& list,
                                            const ToVariableForm& to_variable_form) const {
  FilterSearchPaths(list, Flag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedFileSystem),
                    SearchFoldersOs(), SearchFoldersAlways(), to_variable_form);
}

void TProtectionFilter::FilterExecutables(TStringList& list) const {
  RemoveLinesContainingListedLines(list, lists_->process_filters);
}

void TProtectionFilter::FilterServices(TStringList& list) const {
  RemoveLinesContainingListedLines(list, lists_->service_names);
}

void TProtectionFilter::FilterRegistryKeys(TStringList& list) const {
  const bool os_group = Flag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedRegistrySystem);
  const PatternMatcher& always = RegistryKeysAlways();
  const PatternMatcher& os = RegistryKeysOs();
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    const std::string_view t = TrimView(folded);
    // The always matcher runs first; the OS matcher is consulted only when the registry search
    // flag is on.
    return always.MatchesFolded(t) || (os_group && os.MatchesFolded(t));
  });
}

void TProtectionFilter::FilterCriticalRegistryData(TStringList& list) const {
  if (!Flag(SettingKey::kProtectRegistryDataThatShouldNeverBeAvailable)) return;
  const PatternMatcher& m = CriticalRegistry();
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    return m.MatchesFolded(TrimView(folded));
  });
}

void TProtectionFilter::FilterEnumKeys(TStringList& list) const {
  // An entry removes the lines equal to it; the "list text contains the
  // entry" pre-test of each entry never changes that, since a line equal to
  // a (trimmed, non-empty) entry always contains it.
  if (lists_->enum_keys.IsEmpty()) return;
  PatternMatcher m;
  // Entries are trimmed again here. Each line is trimmed and folded, then compared as a whole.
  for (const std::string& e : lists_->enum_keys) m.AddEqual(TrimView(e));
  m.Build();
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    return m.EqualsAnyFolded(TrimView(folded));
  });
}

void TProtectionFilter::FilterServiceKeys(TStringList& list) const {
  if (lists_->service_names.IsEmpty()) return;
  const int n = list.Count();
  const std::string_view prefixes[2] = {protection::kCurrentControlSetServices,
                                        protection::kControlSet001Services};
  std::string folded_prefix[2];
  // Each line is folded once. The tails below are views into these strings, which must stay alive
  // and unchanged until the marks are set.
  std::vector<std::string> folded(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) folded[static_cast<std::size_t>(i)] = FoldCase(list[i]);

  // For each prefix, the text after each of its occurrences in each
  // trimmed line, sorted: the lines containing prefix + S are the tails
  // that start with S, found by binary search.
  using Tail = std::pair<std::string_view, int>;
  std::vector<Tail> tails[2];
  for (int k = 0; k < 2; ++k) {
    folded_prefix[k] = FoldCase(prefixes[k]);
    for (int i = 0; i < n; ++i) {
      const std::string_view t = TrimView(folded[static_cast<std::size_t>(i)]);
      // Every occurrence of the prefix adds a tail, not just the first; a line with the prefix
      // twice gives two tails with the same index.
      for (std::size_t pos = t.find(folded_prefix[k]); pos != std::string_view::npos;
           pos = t.find(folded_prefix[k], pos + 1)) {
        tails[k].emplace_back(t.substr(pos + folded_prefix[k].size()), i);
      }
    }
    // Pairs sort by text and then by line index, so all tails that begin with one string lie
    // together.
    std::sort(tails[k].begin(), tails[k].end());
  }

  std::vector<char> remove(static_cast<std::size_t>(n), 0);
  std::size_t count = 0;
  // Lines are visited back to front, and a line already marked skips the second prefix.
  for (int i = n - 1; i >= 0; --i) {
    for (int k = 0; k < 2 && !remove[static_cast<std::size_t>(i)]; ++k) {
      // Folding keeps byte positions, so the folded copy locates the
      // parts of the line as it stands.
      const std::string& f = folded[static_cast<std::size_t>(i)];
      if (f.find(folded_prefix[k]) == std::string::npos) continue;
      // 10 is the length of "\services\", so service_part is the original-case text after its
      // first occurrence in the line.
      const std::size_t at = f.find("\\services\\");
      const std::string service_part = list[i].substr(at + 10);
      // The service part must be non-empty and must appear somewhere in the text of
      // ServiceNames.txt.
      if (service_part.empty() || !lists_->service_names.TextContains(service_part)) continue;
      // RemoveLinesContaining(prefix + service part): the trimmed pattern
      // is the prefix followed by the right-trimmed service part.
      const std::string part = FoldCase(TrimView(std::string(prefixes[k]) + service_part))
                                   .substr(folded_prefix[k].size());
      // Index -1 sorts before every real line index, so lower_bound lands on the first tail that
      // starts with part. Example: with tails "foo", "foo\x" and "fop" and part "foo", the lines
      // of the first two tails are marked.
      auto it = std::lower_bound(tails[k].begin(), tails[k].end(), Tail(part, -1));
      for (; it != tails[k].end() && it->first.substr(0, part.size()) == part; ++it) {
        char& mark = remove[static_cast<std::size_t>(it->second)];
        // A line may be reached from several tails or prefixes; count grows only on the first
        // mark, so it equals the number of marked lines.
        if (!mark) {
          mark = 1;
          ++count;
        }
      }
    }
  }
  DeleteMarked(list, remove, count);
}

void TProtectionFilter::RemoveProtectedServices(TStringList& list) const {
  if (lists_->service_names.IsEmpty()) return;
  PatternMatcher names;
  for (const std::string& e : lists_->service_names) {
    // Each name is added both as an equal entry, for whole-line hits, and as a contains entry,
    // whose trie StartsWithAnyFolded walks.
    names.AddEqual(e);
    names.AddContaining(e);
  }
  names.Build();
  const std::string prefixes[2] = {FoldCase(protection::kCurrentControlSetServices),
                                   FoldCase(protection::kControlSet001Services)};

  // Doomed lines are found on the list as it is before anything is removed.
  PatternMatcher doomed;
  std::string folded;
  for (const std::string& line : list) {
    FoldCaseInto(line, folded);
    // A whole folded line equal to a name is a hit; the line is not trimmed for this test.
    bool hit = names.EqualsAnyFolded(folded);
    for (const std::string& p : prefixes) {
      for (std::size_t pos = folded.find(p); !hit && pos != std::string::npos;
           pos = folded.find(p, pos + 1)) {
        // Each occurrence of a Services prefix is tried until one is followed directly by a listed
        // name. Some name only has to be a prefix of the rest of the line.
        hit = names.StartsWithAnyFolded(std::string_view(folded).substr(pos + p.size()));
      }
    }
    // The trimmed doomed line becomes a pattern, so it removes itself and every line that contains
    // it, such as its subkeys.
    if (hit) doomed.AddContaining(TrimView(line));
  }
  if (doomed.empty()) return;
  doomed.Build();
  PruneLines(list, [&](const std::string&, std::string_view f) {
    return doomed.ContainsAnyFolded(TrimView(f));
  });
}

bool TProtectionFilter::IsSearchProtectedKey(std::string_view key) const {
  if (!Flag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedRegistrySystem)) return false;
  return SearchProtectedKeys().Matches(key);
}

bool TProtectionFilter::IsRootOrSharedKey(std::string_view key) const {
  return RootOrSharedKeys().Matches(key);
}

bool TProtectionFilter::IsProtectedFile(std::string_view stored_path,
                                        std::string_view host_path) const {
  if (!Flag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem)) return false;
  // A runtime library counts only when the host path names System32 or SysWOW64, with case
  // ignored; otherwise the protected-file lists decide.
  if (RuntimeLibraries().Matches(stored_path) &&
      (ContainsNoCase(host_path, "System32") || ContainsNoCase(host_path, "SysWOW64"))) {
    return true;
  }
  return ProtectedFiles().Matches(stored_path);
}

bool TProtectionFilter::IsProtectedFolder(std::string_view stored_path,
                                          std::string_view /*host_path*/) const {
  if (!Flag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem)) return false;
  // The host path is not used; only the stored form is tested.
  return ProtectedFolders().Matches(stored_path);
}

bool TProtectionFilter::IsProtectedRegistryKey(std::string_view key) const {
  // The OS key list depends on the uninstall registry flag; the always list applies even when that
  // flag is off.
  if (Flag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem) &&
      ProtectedKeysOs().Matches(key)) {
    return true;
  }
  return ProtectedKeysAlways().Matches(key);
}

bool TProtectionFilter::IsProtectedRegistryValue(std::string_view value_name) const {
  if (!Flag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem)) return false;
  return RuntimeLibrariesForValues().Matches(value_name);
}

bool TProtectionFilter::IsKnownShellExtensionName(std::string_view name) const {
  return lists_->shell_extension_names.ContainsLine(name);
}

TProtectionFilter& ProtectionFilter() {
  // The filter is constructed on the first call and bound to TSettings::Instance(); its lists stay
  // empty until LoadFilterLists runs.
  static TProtectionFilter filter(TSettings::Instance());
  return filter;
}

}  // namespace quorvane
