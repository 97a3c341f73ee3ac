#pragma once
// What the critical search launcher holds: the hosts memo, the search lines
// and the exclude lines, and the rules that decide whether a scan may start.
// Kept free of widgets so that the rules are tested without a window.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jobs.h"

namespace quorvane {

inline constexpr std::string_view kScanEnabledText =
    "One or more scanning criteria is available - scan enabled";
inline constexpr std::string_view kScanDisabledText =
    "No scanning criteria has been assigned - scan disabled";
inline constexpr std::string_view kNoCriteriaWarning =
    "Failed to Initialize Search Criteria\r\nPlease make sure you enter one or more criteria names";
inline constexpr std::string_view kOfficeWarning =
    "You got \"Office\" keyword in your search results!\r\n\r\n"
    "Searching for the \"Office\" keyword on a computer that already\r\n"
    "have Microsoft Office installed may take several hours to complete.\r\n";
inline constexpr std::string_view kSearchRunStatus =
    "Performing search criteria scanning - this task can take up to several minutes to complete";
inline constexpr std::string_view kSearchRunCaption = "Creating Search Criteria";

// Lines of a memo: breaks are CR LF, lone CR or LF; a break at the very end
// adds no empty line, an empty line between two others stays. Lines are kept
// as typed (no trimming: a trailing blank is part of the pattern).
std::vector<std::string> MemoLines(std::string_view text);

struct SearchCriteriaForm {
  std::string hosts;    // one host per line
  std::string search;   // search lines
  std::string exclude;  // exclude lines

  // Scan Now is enabled when neither the hosts nor the search memo is empty.
  bool ScanEnabled() const { return !hosts.empty() && !search.empty(); }
  std::string_view ScanStateText() const { return ScanEnabled() ? kScanEnabledText : kScanDisabledText; }
  // "Office" anywhere in the search memo, any case, also inside a word: a
  // search that may run for hours on a host with Microsoft Office.
  bool WarnsOffice() const;
  std::vector<std::string> SearchLines() const { return MemoLines(search); }
  std::vector<std::string> ExcludeLines() const { return MemoLines(exclude); }
  // Every line as typed, an empty one included (it becomes a host with an
  // empty machine name, which the run reports as failed).
  std::vector<std::string> Hosts() const { return MemoLines(hosts); }
  // The single-host run uses the first line only.
  std::string FirstHost() const;
};

// The example list's entries, in the order shown.
const std::vector<std::string>& CriteriaExampleNames();
// The search lines an example stands for; nullopt for an unknown name.
std::optional<std::vector<std::string>> CriteriaExample(std::string_view name);

// The run a confirmed launcher asks for: every hosts line as typed, the
// search and exclude lines. Nothing is saved by the run itself; the results
// editor names and saves the project.
SearchJobRequest MakeSearchRequest(const SearchCriteriaForm& form);

}  // namespace quorvane
