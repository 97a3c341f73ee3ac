/*
 * Holds the launcher rules that need more than a header line: splitting a memo, the Office check,
 * the first host, the two fixed examples and the request a confirmed form produces. The request
 * copies the hosts, search and exclude lines exactly as MemoLines splits them.
 */
#include "authoring/search_criteria.h"

#include "support/text.h"

namespace quorvane {

std::vector<std::string> MemoLines(std::string_view text) { return SplitLines(text); }

bool SearchCriteriaForm::WarnsOffice() const { return ContainsNoCase(search, "Office"); }

std::string SearchCriteriaForm::FirstHost() const {
  std::vector<std::string> lines = Hosts();
  // An empty hosts memo gives an empty host name, not a failure.
  return lines.empty() ? std::string() : lines.front();
}

const std::vector<std::string>& CriteriaExampleNames() {
  static const std::vector<std::string> names = {"ACROBAT READER", "WINZIP"};
  return names;
}

std::optional<std::vector<std::string>> CriteriaExample(std::string_view name) {
  // Each example's lines are fixed. The names must match CriteriaExampleNames exactly, including
  // case.
  if (name == "ACROBAT READER") return std::vector<std::string>{"acrobat", "adobe", "pdf"};
  if (name == "WINZIP") return std::vector<std::string>{"winzip", "nico", "zip"};
  return std::nullopt;
}

SearchJobRequest MakeSearchRequest(const SearchCriteriaForm& form) {
  SearchJobRequest request;
  request.hosts = form.Hosts();
  request.criteria = form.SearchLines();
  request.exclude = form.ExcludeLines();
  return request;
}

}  // namespace quorvane
