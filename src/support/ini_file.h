#pragma once
// A standard INI file in memory, with the lookup rules of the Windows profile
// functions: section and key names compare without regard to ASCII case,
// names and values are trimmed, and the first of duplicate keys wins.
// Order of sections and keys is kept so that a rewrite changes only what
// was set.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace quorvane {

class IniFile {
 public:
  struct Problem {
    int line = 0;  // 1-based
    std::string text;
  };

  // Parses text (CR LF or LF line ends, optional UTF-8 byte order mark).
  // Lines that are neither a section, a key, a comment nor blank are kept
  // out of the model and listed in problems().
  static IniFile Parse(std::string_view text);

  // Loads a file. A missing file gives an empty model and an ok status;
  // an unreadable one gives an error status.
  static Status Load(const std::filesystem::path& path, IniFile* out);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetOr(std::string_view section, std::string_view key, std::string_view fallback) const;
  bool HasSection(std::string_view section) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  void Set(std::string_view section, std::string_view key, std::string_view value);
  bool Remove(std::string_view section, std::string_view key);
  bool RemoveSection(std::string_view section);

  // CR LF line ends, as the Windows profile functions write.
  std::string Serialize() const;
  Status Save(const std::filesystem::path& path, bool owner_only = false) const;

  const std::vector<Problem>& problems() const { return problems_; }

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
  std::vector<Problem> problems_;
};

}  // namespace quorvane
