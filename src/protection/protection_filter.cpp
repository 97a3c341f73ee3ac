#include "protection/protection_filter.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "protection/builtin_lists.h"
#include "protection/pattern_matcher.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane {

using protection::EntryList;
using protection::PatternMatcher;

namespace {

// ---------------------------------------------------------------------------
// Filter file text

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252 to UTF-8. The five unassigned bytes map to the C1 controls of
// the same number, as Windows itself converts them.
std::string Windows1252ToUtf8(std::string_view s) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c < 0xA0) {
      AppendUtf8(kHigh[c - 0x80], out);
    } else {
      AppendUtf8(c, out);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Pruning

// Deletes the marked lines, either one by one from the end or by one
// rebuild of the list, whichever is cheaper. Measured on the list's index:
// a deletion shifts every later line (1 unit each) and unindexes the line
// (about 250 units); a rebuild costs about 900 units per kept line.
void DeleteMarked(TStringList& list, const std::vector<char>& remove, std::size_t count) {
  if (count == 0) return;
  const int n = list.Count();
  double delete_cost = 0;
  std::size_t kept_after = 0;
  for (int i = n - 1; i >= 0; --i) {
    if (remove[static_cast<std::size_t>(i)]) {
      delete_cost += static_cast<double>(kept_after) + 250.0;
    } else {
      ++kept_after;
    }
  }
  const double rebuild_cost = 900.0 * static_cast<double>(kept_after) + 1000.0;
  if (delete_cost <= rebuild_cost) {
    for (int i = n - 1; i >= 0; --i) {
      if (remove[static_cast<std::size_t>(i)]) list.Delete(i);
    }
    return;
  }
  std::vector<std::string> kept;
  kept.reserve(static_cast<std::size_t>(n) - count);
  for (int i = 0; i < n; ++i) {
    if (!remove[static_cast<std::size_t>(i)]) kept.push_back(list[i]);
  }
  list.Assign(std::move(kept));
}

// Walks the list from its last line to its first and deletes the lines for
// which test(line, folded line) is true. A line whose test throws stays.
template <class Test>
void PruneLines(TStringList& list, Test&& test) noexcept {
  try {
    const int n = list.Count();
    std::vector<char> remove(static_cast<std::size_t>(n), 0);
    std::size_t count = 0;
    std::string folded;
    for (int i = n - 1; i >= 0; --i) {
      try {
        const std::string& line = list[i];
        FoldCaseInto(line, folded);
        if (test(line, std::string_view(folded))) {
          remove[static_cast<std::size_t>(i)] = 1;
          ++count;
        }
      } catch (...) {
      }
    }
    DeleteMarked(list, remove, count);
  } catch (...) {
    // Out of memory while collecting: the list keeps its lines.
  }
}

PatternMatcher Compile(std::initializer_list<EntryList> containing,
                       std::initializer_list<EntryList> equal) {
  PatternMatcher m;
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
    const std::string_view t = TrimView(folded);
    return (os_group && os.MatchesFolded(t)) || always.MatchesFolded(t);
  };
  PruneLines(list, [&](const std::string& line, std::string_view folded) {
    if (matches(folded)) return true;
    if (!to_variable_form) return false;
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
  try {
    PatternMatcher patterns;
    for (const std::string& line : list) {
      try {
        if (!line.empty() && names.TextContains(line)) patterns.AddContaining(TrimView(line));
      } catch (...) {
      }
    }
    if (patterns.empty()) return;
    patterns.Build();
    PruneLines(list, [&](const std::string&, std::string_view folded) {
      return patterns.ContainsAnyFolded(TrimView(folded));
    });
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void StreamStartupMessages::ShowInformation(const std::string& text) {
  out_ << text;
  out_.flush();
}

std::string MissingFilterFileMessage(std::string_view file_name) {
  return "Failed to load " + std::string(file_name) +
         "\nPlease make sure it exists in the \"Filter\" folder.\n";
}

std::vector<std::string> ParseFilterFileText(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::vector<std::string> lines =
      IsValidUtf8(bytes) ? SplitLines(bytes) : SplitLines(Windows1252ToUtf8(bytes));
  std::vector<std::string> entries;
  entries.reserve(lines.size());
  for (const std::string& line : lines) {
    const std::string_view t = TrimView(line);
    if (!t.empty()) entries.emplace_back(t);
  }
  return entries;
}

void RemoveLinesContaining(std::string_view pattern, TStringList& list) {
  try {
    const std::string p = FoldCase(TrimView(pattern));
    if (p.empty()) return;
    PruneLines(list, [&](const std::string&, std::string_view folded) {
      return TrimView(folded).find(p) != std::string_view::npos;
    });
  } catch (...) {
  }
}

void RemoveLinesEqual(std::string_view pattern, TStringList& list) {
  try {
    const std::string p = FoldCase(TrimView(pattern));
    PruneLines(list, [&](const std::string&, std::string_view folded) {
      return TrimView(folded) == p;
    });
  } catch (...) {
  }
}

void RemoveLinesContainingAny(TStringList& list, const TStringList& entries) {
  try {
    PatternMatcher m;
    for (const std::string& e : entries) m.AddContaining(e);
    if (m.empty()) return;
    m.Build();
    PruneLines(list, [&](const std::string&, std::string_view folded) {
      return m.ContainsAnyFolded(folded);
    });
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------

TProtectionFilter::TProtectionFilter(const TSettings& settings) : settings_(settings) {
  for (const std::string_view k : protection::kSharedRegistryKeys) shared_registry_keys_.Add(std::string(k));
  for (const std::string_view k : protection::kSkippedVendorKeys) skipped_vendor_keys_.Add(std::string(k));
}

std::vector<std::string> TProtectionFilter::LoadFilterLists(const std::filesystem::path& folder,
                                                            IStartupMessages& messages) {
  const std::pair<std::string_view, TStringList*> files[] = {
      {kShellExtensionNamesFile, &shell_extension_names_},
      {kProcessFiltersFile, &process_filters_},
      {kServiceNamesFile, &service_names_},
      {kCurrentControlSetEnumKeysFile, &enum_keys_},
      {kFileSystemFile, &file_system_},
      {kRegistrySystemFile, &registry_system_},
  };
  std::vector<std::string> failed;
  for (const auto& [name, list] : files) {
    list->Clear();
    const std::optional<std::string> bytes = ReadFileBytes(folder / PathFromUtf8(name));
    if (!bytes) {
      failed.emplace_back(name);
      messages.ShowInformation(MissingFilterFileMessage(name));
      continue;
    }
    list->Assign(ParseFilterFileText(*bytes));
  }
  return failed;
}

std::vector<std::string> TProtectionFilter::LoadFilterLists(IStartupMessages& messages) {
  return LoadFilterLists(GetProgramFolders().FiltersDir(), messages);
}

bool TProtectionFilter::Flag(SettingKey key) const { return settings_.Flag(key); }

void TProtectionFilter::FilterSearchFiles(TStringList& list,
                                          const ToVariableForm& to_variable_form) const {
  FilterSearchPaths(list, Flag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedFileSystem),
                    SearchFilesOs(), SearchFilesAlways(), to_variable_form);
}

void TProtectionFilter::FilterSearchFolders(TStringList& list,
                                            const ToVariableForm& to_variable_form) const {
  FilterSearchPaths(list, Flag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedFileSystem),
                    SearchFoldersOs(), SearchFoldersAlways(), to_variable_form);
}

void TProtectionFilter::FilterExecutables(TStringList& list) const {
  RemoveLinesContainingListedLines(list, process_filters_);
}

void TProtectionFilter::FilterServices(TStringList& list) const {
  RemoveLinesContainingListedLines(list, service_names_);
}

void TProtectionFilter::FilterRegistryKeys(TStringList& list) const {
  const bool os_group = Flag(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedRegistrySystem);
  const PatternMatcher& always = RegistryKeysAlways();
  const PatternMatcher& os = RegistryKeysOs();
  PruneLines(list, [&](const std::string&, std::string_view folded) {
    const std::string_view t = TrimView(folded);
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
  if (enum_keys_.IsEmpty()) return;
  try {
    PatternMatcher m;
    for (const std::string& e : enum_keys_) m.AddEqual(TrimView(e));
    m.Build();
    PruneLines(list, [&](const std::string&, std::string_view folded) {
      return m.EqualsAnyFolded(TrimView(folded));
    });
  } catch (...) {
  }
}

void TProtectionFilter::FilterServiceKeys(TStringList& list) const {
  if (service_names_.IsEmpty()) return;
  try {
    const int n = list.Count();
    const std::string_view prefixes[2] = {protection::kCurrentControlSetServices,
                                          protection::kControlSet001Services};
    std::string folded_prefix[2];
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
        for (std::size_t pos = t.find(folded_prefix[k]); pos != std::string_view::npos;
             pos = t.find(folded_prefix[k], pos + 1)) {
          tails[k].emplace_back(t.substr(pos + folded_prefix[k].size()), i);
        }
      }
      std::sort(tails[k].begin(), tails[k].end());
    }

    std::vector<char> remove(static_cast<std::size_t>(n), 0);
    std::size_t count = 0;
    for (int i = n - 1; i >= 0; --i) {
      for (int k = 0; k < 2 && !remove[static_cast<std::size_t>(i)]; ++k) {
        try {
          // Folding keeps byte positions, so the folded copy locates the
          // parts of the line as it stands.
          const std::string& f = folded[static_cast<std::size_t>(i)];
          if (f.find(folded_prefix[k]) == std::string::npos) continue;
          const std::size_t at = f.find("\\services\\");
          const std::string service_part = list[i].substr(at + 10);
          if (service_part.empty() || !service_names_.TextContains(service_part)) continue;
          // RemoveLinesContaining(prefix + service part): the trimmed pattern
          // is the prefix followed by the right-trimmed service part.
          const std::string part = FoldCase(TrimView(std::string(prefixes[k]) + service_part))
                                       .substr(folded_prefix[k].size());
          auto it = std::lower_bound(tails[k].begin(), tails[k].end(), Tail(part, -1));
          for (; it != tails[k].end() && it->first.substr(0, part.size()) == part; ++it) {
            char& mark = remove[static_cast<std::size_t>(it->second)];
            if (!mark) {
              mark = 1;
              ++count;
            }
          }
        } catch (...) {
        }
      }
    }
    DeleteMarked(list, remove, count);
  } catch (...) {
  }
}

void TProtectionFilter::RemoveProtectedServices(TStringList& list) const {
  if (service_names_.IsEmpty()) return;
  try {
    PatternMatcher names;
    for (const std::string& e : service_names_) {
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
      try {
        FoldCaseInto(line, folded);
        bool hit = names.EqualsAnyFolded(folded);
        for (const std::string& p : prefixes) {
          for (std::size_t pos = folded.find(p); !hit && pos != std::string::npos;
               pos = folded.find(p, pos + 1)) {
            hit = names.StartsWithAnyFolded(std::string_view(folded).substr(pos + p.size()));
          }
        }
        if (hit) doomed.AddContaining(TrimView(line));
      } catch (...) {
      }
    }
    if (doomed.empty()) return;
    doomed.Build();
    PruneLines(list, [&](const std::string&, std::string_view f) {
      return doomed.ContainsAnyFolded(TrimView(f));
    });
  } catch (...) {
  }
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
  if (RuntimeLibraries().Matches(stored_path) &&
      (ContainsNoCase(host_path, "System32") || ContainsNoCase(host_path, "SysWOW64"))) {
    return true;
  }
  return ProtectedFiles().Matches(stored_path);
}

bool TProtectionFilter::IsProtectedFolder(std::string_view stored_path,
                                          std::string_view /*host_path*/) const {
  if (!Flag(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem)) return false;
  return ProtectedFolders().Matches(stored_path);
}

bool TProtectionFilter::IsProtectedRegistryKey(std::string_view key) const {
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
  return shell_extension_names_.ContainsLine(name);
}

TProtectionFilter& ProtectionFilter() {
  static TProtectionFilter filter(TSettings::Instance());
  return filter;
}

}  // namespace quorvane
