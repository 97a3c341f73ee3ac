#pragma once
// A filter bound to its own settings and loaded from a temporary "Filters"
// folder written by the test.
#include <map>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "protection/protection_filter.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane::testing {

class RecordingMessages : public IStartupMessages {
 public:
  void ShowInformation(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

class FilterFixture {
 public:
  FilterFixture() : settings("C:\\SearchCriteriaStorage"), filter(settings) {}

  // Writes the given files (name -> lines joined with CR LF) and loads the
  // folder; files not given are missing.
  void Load(const std::map<std::string, std::vector<std::string>>& files) {
    for (const auto& [name, lines] : files) {
      std::string text;
      for (const auto& l : lines) text += l + "\r\n";
      WriteFileAtomic(dir / name, text);
    }
    filter.LoadFilterLists(dir.path(), messages);
  }

  TempDir dir;
  TSettings settings;
  TProtectionFilter filter;
  RecordingMessages messages;
};

inline TStringList MakeList(const std::vector<std::string>& lines) { return TStringList(lines); }

}  // namespace quorvane::testing
