/*
 * Keeps an INI file as ordered sections, each holding ordered key and value entries. Parse builds
 * that model line by line: it trims names and values, drops one pair of surrounding quotes, keeps
 * the first of duplicate keys, merges repeated section names, and lists unusable lines in
 * problems_. Load reads a file through ReadFileBytes and Parse. Lookups and edits match names
 * without regard to ASCII case, and Save writes Serialize's CR LF text through WriteFileAtomic.
 */
#include "support/ini_file.h"

#include "support/file_util.h"

namespace quorvane {
namespace {

// Only a to z are folded, so other UTF-8 bytes compare exactly: "Größe" matches "GRößE" but not
// "GRÖSSE".
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Section* current = nullptr;
  int line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    // Splitting on \n and dropping one trailing \r reads both CR LF and LF files. line_no counts
    // every line, blank and comment lines included, so problems point at the real line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    // Comments are whole lines only: in key=a ;b the value is "a ;b".
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Text after the closing bracket is ignored, so "[ Main ] x" opens section Main.
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        ini.problems_.push_back({line_no, "unterminated section name"});
        // After a broken section line, keys are reported as outside any section rather than added
        // to the section before it.
        current = nullptr;
        continue;
      }
      std::string_view name = Trim(line.substr(1, close - 1));
      // A repeated section name adds to the first section of that name. current points into
      // sections_, which is safe because it is set again right after each push_back.
      current = ini.FindSection(name);
      if (!current) {
        ini.sections_.push_back(Section{std::string(name), {}});
        current = &ini.sections_.back();
      }
      continue;
    }
    // The first = splits the line, so a=b=c gives key a the value b=c.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ini.problems_.push_back({line_no, "line is not a key=value pair"});
      continue;
    }
    if (!current) {
      ini.problems_.push_back({line_no, "key outside of any section"});
      continue;
    }
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    // One pair of matching quotes is removed: 'x y' becomes x y, while 'x keeps its quote.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\''))) {
      value = value.substr(1, value.size() - 2);
    }
    bool seen = false;
    for (const Entry& e : current->entries) {
      if (EqualsAsciiNoCase(e.key, key)) {
        seen = true;
        break;
      }
    }
    // The first of duplicate keys wins; later ones are dropped without a problem entry.
    if (!seen) current->entries.push_back(Entry{std::string(key), std::string(value)});
  }
  return ini;
}

Status IniFile::Load(const std::filesystem::path& path, IniFile* out) {
  std::error_code ec;
  // A missing file gives an empty model, but failing to find out whether the file exists is an
  // error.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return Status::Error("cannot access " + PathToUtf8(path) + ": " + ec.message());
    *out = IniFile();
    return Status::Ok();
  }
  std::string error;
  std::optional<std::string> text = ReadFileBytes(path, &error);
  if (!text) return Status::Error(error);
  *out = Parse(*text);
  return Status::Ok();
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  for (Section& s : sections_) {
    if (EqualsAsciiNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_) {
    if (EqualsAsciiNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(Trim(section));
  if (!s) return std::nullopt;
  key = Trim(key);
  for (const Entry& e : s->entries) {
    if (EqualsAsciiNoCase(e.key, key)) return e.value;
  }
  return std::nullopt;
}

std::string IniFile::GetOr(std::string_view section, std::string_view key,
                           std::string_view fallback) const {
  std::optional<std::string> v = Get(section, key);
  return v ? *v : std::string(fallback);
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(Trim(section)) != nullptr; }

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(Trim(section))) {
    for (const Entry& e : s->entries) keys.push_back(e.key);
  }
  return keys;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // A line break inside a value would smuggle extra keys into the file.
  std::string clean(value);
  // Each line break byte becomes one space, so "a\r\nb" is stored as "a  b".
  for (char& c : clean) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (Entry& e : s->entries) {
    // The entry keeps its first spelling and its position; only the value changes.
    if (EqualsAsciiNoCase(e.key, key)) {
      e.value = std::move(clean);
      return;
    }
  }
  s->entries.push_back(Entry{std::string(key), std::move(clean)});
}

bool IniFile::Remove(std::string_view section, std::string_view key) {
  Section* s = FindSection(Trim(section));
  if (!s) return false;
  key = Trim(key);
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (EqualsAsciiNoCase(it->key, key)) {
      s->entries.erase(it);
      return true;
    }
  }
  return false;
}

bool IniFile::RemoveSection(std::string_view section) {
  section = Trim(section);
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (EqualsAsciiNoCase(it->name, section)) {
      sections_.erase(it);
      return true;
    }
  }
  return false;
}

std::string IniFile::Serialize() const {
  std::string out;
  bool first = true;
  for (const Section& s : sections_) {
    // A blank line separates sections. Comment lines and lines listed in problems() are not in the
    // model, so they are not written, and quotes that Parse removed are not put back.
    if (!first) out += "\r\n";
    first = false;
    out += "[" + s.name + "]\r\n";
    for (const Entry& e : s.entries) out += e.key + "=" + e.value + "\r\n";
  }
  return out;
}

Status IniFile::Save(const std::filesystem::path& path, bool owner_only) const {
  return WriteFileAtomic(path, Serialize(), owner_only ? FileMode::kOwnerOnly : FileMode::kNormal);
}

}  // namespace quorvane
