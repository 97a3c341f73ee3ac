/*
 * Converts registrar scripts to and from a flat list of RgsEntry records. Parsing reads
 * whitespace-separated words and single-quoted strings with a one-token lookahead, walks root
 * blocks and nested key blocks recursively, expands %NAME% replacements, and emits one entry per
 * key and per value, each carrying its full key path. Writing folds the entries back into a
 * per-root tree of Node objects matched case-insensitively and prints it with tabs and CRLF line
 * ends, quoting any name the parser would not read back unchanged.
 */
#include "support/pe/rgs_script.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "support/pe/binary_io.h"

namespace quorvane::pe {
namespace {

// Body starts at depth 1 inside a root block, so at most 64 key levels nest below a root; the
// limit also bounds Body's recursion.
constexpr int kMaxDepth = 64;
// Every entry repeats its key path; this caps what a small script with a long
// name and many subkeys can make the parser produce.
constexpr size_t kMaxOutputBytes = 64u << 20;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Case-insensitive only for ASCII letters; every other byte must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

struct RootName {
  RgsRoot root;
  std::string_view long_name;
  std::string_view short_name;
};
// Either name of a root is accepted when parsing; writing uses the short name.
constexpr RootName kRoots[] = {
    {RgsRoot::kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {RgsRoot::kCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {RgsRoot::kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {RgsRoot::kUsers, "HKEY_USERS", "HKU"},
    {RgsRoot::kCurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
};

// Keyword and root matching use raw, so a replacement can never turn into a keyword; names and
// data use text.
struct Token {
  enum Kind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd };
  Kind kind = kEnd;
  std::string raw;   // as written (quotes removed, doubled quotes undone)
  std::string text;  // after replacements
  int line = 0;
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

class Parser {
 public:
  // The text is cut at the first NUL, so nothing after it is parsed.
  Parser(std::string_view text, const RgsParseOptions& options, RgsScript* out)
      : text_(text.substr(0, text.find('\0'))), options_(options), out_(out) {}

  // Advance runs once first to load the lookahead token. After each Body the current token is the
  // closing brace, consumed here. On failure, entries emitted before the error remain in out.
  Status Run() {
    Advance();
    while (error_.empty() && current_.kind != Token::kEnd) {
      if (current_.kind != Token::kWord) {
        Fail("expected a root key such as HKCR");
        break;
      }
      std::optional<RgsRoot> root;
      for (const RootName& r : kRoots) {
        // Either spelling matches regardless of case: "hkcr" and "HKEY_CLASSES_ROOT" give the same
        // root.
        if (EqualsIgnoreCase(current_.raw, r.long_name) ||
            EqualsIgnoreCase(current_.raw, r.short_name)) {
          root = r.root;
        }
      }
      if (!root) {
        Fail("unknown root key \"" + current_.raw + "\"");
        break;
      }
      Advance();
      if (current_.kind != Token::kOpen) {
        Fail("expected '{' after the root key");
        break;
      }
      Advance();
      Body(*root, "", 1);
      if (error_.empty()) Advance();  // the closing brace
    }
    return error_.empty() ? Status::Ok() : Status::Error(error_);
  }

 private:
  // Only the first error is kept, prefixed with the current token's line; Advance stops reading
  // once an error is set, so every loop ends.
  void Fail(const std::string& message) {
    if (error_.empty()) error_ = "line " + std::to_string(current_.line) + ": " + message;
  }

  // Counts key, value name and data bytes per entry; the first entry that takes the total past 64
  // MiB fails and is not added.
  bool Emit(RgsEntry entry) {
    produced_ += entry.key.size() + entry.value_name.size() + entry.data.size();
    if (produced_ > kMaxOutputBytes) {
      Fail("the script is too large");
      return false;
    }
    out_->entries.push_back(std::move(entry));
    return true;
  }

  // Parses entries until the closing brace, which stays current.
  void Body(RgsRoot root, const std::string& path, int depth) {
    if (depth > kMaxDepth) {
      Fail("keys nest too deeply");
      return;
    }
    while (error_.empty()) {
      if (current_.kind == Token::kClose) return;
      if (current_.kind == Token::kEnd) {
        Fail("missing '}'");
        return;
      }
      // Keywords are recognised only as bare words, so a quoted 'val' or 'Delete' is read as a key
      // name.
      bool keyword = current_.kind == Token::kWord;
      if (keyword && EqualsIgnoreCase(current_.raw, "val")) {
        Advance();
        std::string name;
        // Value names may be empty; a val named '' becomes, for the writer, the key's default
        // value.
        if (!Name(&name, true)) return;
        if (current_.kind != Token::kEquals) {
          Fail("expected '=' after value name \"" + name + "\"");
          return;
        }
        Advance();
        RgsEntry value;
        if (!ValueData(&value)) return;
        value.root = root;
        value.key = path;
        value.is_value = true;
        value.value_name = name;
        // This is checked only after the data is read, so the error reports the line of the token
        // after the data.
        if (path.empty()) {
          Fail("value \"" + name + "\" directly below a root key");
          return;
        }
        if (!Emit(std::move(value))) return;
        continue;
      }
      RgsKeyMode mode = RgsKeyMode::kNormal;
      if (keyword && EqualsIgnoreCase(current_.raw, "Delete")) mode = RgsKeyMode::kDelete;
      if (keyword && EqualsIgnoreCase(current_.raw, "NoRemove")) mode = RgsKeyMode::kNoRemove;
      if (keyword && EqualsIgnoreCase(current_.raw, "ForceRemove")) mode = RgsKeyMode::kForceRemove;
      // A mode keyword is consumed only when one matched; the key name follows it.
      if (mode != RgsKeyMode::kNormal) Advance();
      std::string name;
      if (!Name(&name, false)) return;
      RgsEntry key;
      key.root = root;
      // Paths join with a backslash: key CLSID inside Software gives "Software\CLSID".
      key.key = path.empty() ? name : path + "\\" + name;
      key.mode = mode;
      std::string key_path = key.key;
      if (!Emit(std::move(key))) return;
      // A Delete key takes no value or subkeys; an '=' or '{' after it is read as the next entry
      // and fails as a missing name.
      if (mode == RgsKeyMode::kDelete) continue;
      // A default value is emitted right after its key entry, as a value entry with an empty value
      // name.
      if (current_.kind == Token::kEquals) {
        Advance();
        RgsEntry value;
        if (!ValueData(&value)) return;
        value.root = root;
        value.key = key_path;
        value.is_value = true;
        if (!Emit(std::move(value))) return;
      }
      // Body returns with '}' current, and the Advance below consumes it.
      if (current_.kind == Token::kOpen) {
        Advance();
        Body(root, key_path, depth + 1);
        if (!error_.empty()) return;
        Advance();  // the closing brace
      }
    }
  }

  // Accepts a bare word or quoted text and returns its expanded text; empty names are allowed only
  // for values.
  bool Name(std::string* name, bool allow_empty) {
    if (current_.kind != Token::kWord && current_.kind != Token::kQuoted) {
      Fail("expected a name");
      return false;
    }
    if (current_.text.empty() && !allow_empty) {
      Fail("empty key name");
      return false;
    }
    *name = current_.text;
    Advance();
    return true;
  }

  // Reads a one-letter, case-insensitive value type, then one word or quoted token as data. DWORD
  // and binary data are checked now with the same accessors callers use later, so a parsed entry
  // of those types always decodes.
  bool ValueData(RgsEntry* value) {
    if (current_.kind != Token::kWord || current_.raw.size() != 1) {
      Fail("expected a value type (s, e, d, m or b)");
      return false;
    }
    switch (AsciiUpper(current_.raw[0])) {
      case 'S':
        value->type = RgsValueType::kString;
        break;
      case 'E':
        value->type = RgsValueType::kExpandString;
        break;
      case 'D':
        value->type = RgsValueType::kDword;
        break;
      case 'M':
        value->type = RgsValueType::kMultiString;
        break;
      case 'B':
        value->type = RgsValueType::kBinary;
        break;
      default:
        Fail("unknown value type \"" + current_.raw + "\"");
        return false;
    }
    Advance();
    if (current_.kind != Token::kWord && current_.kind != Token::kQuoted) {
      Fail("expected the value's data");
      return false;
    }
    value->data = current_.text;
    Advance();
    if (value->type == RgsValueType::kDword && !value->DwordData()) {
      Fail("\"" + value->data + "\" is not a DWORD");
      return false;
    }
    if (value->type == RgsValueType::kBinary && !value->BinaryData()) {
      Fail("\"" + value->data + "\" is not binary data");
      return false;
    }
    return true;
  }

  // Whitespace separates words, so '{', '}' and '=' are tokens only when standing alone: "Foo{" is
  // one word. Quoted text may span lines and keeps its newlines, and a doubled quote inside it
  // stands for one quote. A token's line is the line where it starts.
  void Advance() {
    if (!error_.empty()) return;
    while (pos_ < text_.size() && IsSpace(text_[pos_])) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
    current_ = Token{};
    current_.line = line_;
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\'') {
      ++pos_;
      std::string raw;
      while (true) {
        if (pos_ >= text_.size()) {
          Fail("unterminated quoted text");
          return;
        }
        char c = text_[pos_++];
        if (c == '\'') {
          if (pos_ < text_.size() && text_[pos_] == '\'') {
            raw.push_back('\'');
            ++pos_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        raw.push_back(c);
      }
      current_.kind = Token::kQuoted;
      current_.raw = std::move(raw);
    } else {
      size_t start = pos_;
      while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
      current_.raw = std::string(text_.substr(start, pos_ - start));
      if (current_.raw == "{")
        current_.kind = Token::kOpen;
      else if (current_.raw == "}")
        current_.kind = Token::kClose;
      else if (current_.raw == "=")
        current_.kind = Token::kEquals;
      else
        current_.kind = Token::kWord;
    }
    // Expansion runs for every token, including braces and keywords, but changes only text.
    current_.text = Expand(current_.raw);
  }

  // Replaces each %NAME% with its value, matching names case-insensitively; when several keys
  // match, the last in iteration order wins. "%%" gives one '%', and a '%' with no closing partner
  // is copied with the rest unchanged. Example: "%MODULE%\x" with MODULE set to "C:\m.dll" gives
  // "C:\m.dll\x".
  std::string Expand(const std::string& raw) {
    std::string out;
    size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] != '%') {
        out.push_back(raw[i++]);
        continue;
      }
      size_t close = raw.find('%', i + 1);
      if (close == std::string::npos) {
        out.append(raw, i, std::string::npos);
        break;
      }
      std::string name = raw.substr(i + 1, close - i - 1);
      if (name.empty()) {
        out.push_back('%');
      } else {
        const std::string* value = nullptr;
        for (const auto& [k, v] : options_.replacements) {
          if (EqualsIgnoreCase(k, name)) value = &v;
        }
        if (value) {
          out += *value;
        } else {
          // Unknown names stay in the text as written and are recorded once each, ignoring case.
          out += "%" + name + "%";
          auto& unknown = out_->unknown_replacements;
          // A short list is all a caller needs to report; it also keeps the
          // duplicate check cheap.
          if (unknown.size() < 64 &&
              std::none_of(unknown.begin(), unknown.end(),
                           [&](const std::string& u) { return EqualsIgnoreCase(u, name); })) {
            unknown.push_back(name);
          }
        }
      }
      i = close + 1;
    }
    return out;
  }

  std::string_view text_;
  const RgsParseOptions& options_;
  RgsScript* out_;
  size_t pos_ = 0;
  size_t produced_ = 0;
  int line_ = 1;
  Token current_;
  std::string error_;
};

// Value of a hex digit in either case, or -1 for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiUpper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------
// Writing

struct Node {
  std::string name;
  bool explicit_key = false;
  // Keys created only because a longer path passes through them keep NoRemove unless an entry for
  // the key itself sets a mode.
  RgsKeyMode mode = RgsKeyMode::kNoRemove;
  // These point into the entries given to WriteRgsScript and are used only within that call.
  const RgsEntry* default_value = nullptr;
  std::vector<const RgsEntry*> values;
  std::vector<Node> children;

  // Finds a child by case-insensitive name or appends one, keeping the first spelling seen and
  // first-seen order. The returned pointer stays good until another child is added to this node.
  Node* Child(const std::string& part) {
    for (Node& c : children) {
      if (EqualsIgnoreCase(c.name, part)) return &c;
    }
    Node child;
    child.name = part;
    children.push_back(std::move(child));
    return &children.back();
  }
};

// Quotes the way Advance unquotes: it's becomes 'it''s'.
std::string Quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Names are left bare when the parser reads them back unchanged.
std::string NameText(std::string_view name) {
  // Quoted when empty, when it would read as a brace or '=', when it starts with a quote, holds
  // whitespace, or equals a keyword in any case.
  bool bare = !name.empty() && name != "{" && name != "}" && name != "=" && name[0] != '\'';
  for (char c : name) {
    if (IsSpace(c)) bare = false;
  }
  for (std::string_view keyword : {"val", "Delete", "NoRemove", "ForceRemove"}) {
    if (EqualsIgnoreCase(name, keyword)) bare = false;
  }
  return bare ? std::string(name) : Quote(name);
}

// Writes the type enumerator's value as one character, then the data, always quoted so spaces and
// quotes survive.
std::string DataText(const RgsEntry& value) {
  return std::string(1, static_cast<char>(value.type)) + " " + Quote(value.data);
}

// Delete keys must be leaves. Otherwise the line holds the mode word (none for kNormal), the name
// and any default value; braces follow only when the key has named values or subkeys, values
// printed before subkeys.
Status WriteNode(const Node& node, int depth, std::string* out) {
  std::string indent(static_cast<size_t>(depth), '\t');
  if (node.mode == RgsKeyMode::kDelete) {
    if (node.default_value || !node.values.empty() || !node.children.empty()) {
      return Status::Error("key " + node.name + " is to be deleted but has values or subkeys");
    }
    *out += indent + "Delete " + NameText(node.name) + "\r\n";
    return Status::Ok();
  }
  *out += indent;
  if (node.mode == RgsKeyMode::kNoRemove) *out += "NoRemove ";
  if (node.mode == RgsKeyMode::kForceRemove) *out += "ForceRemove ";
  *out += NameText(node.name);
  if (node.default_value) *out += " = " + DataText(*node.default_value);
  *out += "\r\n";
  if (node.values.empty() && node.children.empty()) return Status::Ok();
  *out += indent + "{\r\n";
  for (const RgsEntry* v : node.values) {
    *out += indent + "\tval " + NameText(v->value_name) + " = " + DataText(*v) + "\r\n";
  }
  for (const Node& child : node.children) {
    Status s = WriteNode(child, depth + 1, out);
    if (!s) return s;
  }
  *out += indent + "}\r\n";
  return Status::Ok();
}

}  // namespace

// Linear search over kRoots; an unlisted root gives an empty view.
std::string_view RgsRootName(RgsRoot root) {
  for (const RootName& r : kRoots) {
    if (r.root == root) return r.long_name;
  }
  return {};
}

std::string_view RgsRootShortName(RgsRoot root) {
  for (const RootName& r : kRoots) {
    if (r.root == root) return r.short_name;
  }
  return {};
}

// Decimal unless the data starts with 0x or &H in either case and has more after it. "0x1F" gives
// 31, "&h10" gives 16, "42" gives 42; "0x" alone, "-1", "4294967296" and "" give nullopt.
std::optional<uint32_t> RgsEntry::DwordData() const {
  std::string_view d = data;
  int base = 10;
  if (d.size() > 2 && (d.substr(0, 2) == "0x" || d.substr(0, 2) == "0X" || d.substr(0, 2) == "&H" ||
                       d.substr(0, 2) == "&h")) {
    d.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), value, base);
  if (d.empty() || ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  return value;
}

// Two hex digits per byte, high digit first: "0aFF" gives 0x0A 0xFF. Odd length or a non-hex
// character gives nullopt; empty data gives an empty string.
std::optional<std::string> RgsEntry::BinaryData() const {
  if (data.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < data.size(); i += 2) {
    int hi = HexDigit(data[i]), lo = HexDigit(data[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Splits on the two characters backslash and zero, not on NUL bytes: "a\0b\0" gives {"a", "b"},
// while "a\0\0b" keeps the empty middle part as {"a", "", "b"}. Empty data gives no parts.
std::vector<std::string> RgsEntry::MultiStringData() const {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t sep = data.find("\\0", start);
    std::string part =
        data.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (sep == std::string::npos) {
      if (!part.empty()) parts.push_back(std::move(part));
      break;
    }
    parts.push_back(std::move(part));
    start = sep + 2;
  }
  // A trailing separator ends the list rather than adding an empty part.
  return parts;
}

// out is reset first, so it holds only this run's entries and unknown names.
Status ParseRgsScript(std::string_view text, const RgsParseOptions& options, RgsScript* out) {
  *out = RgsScript{};
  return Parser(text, options, out).Run();
}

// Chooses the encoding from the first bytes: FF FE means UTF-16LE after the mark; a non-zero byte
// then a zero byte is taken as UTF-16LE without a mark; anything else drops a UTF-8 mark and stops
// at the first NUL before conversion. In the UTF-16 cases the parser cuts at any NUL that
// survives.
Status ParseRgsResource(std::string_view bytes, const RgsParseOptions& options, RgsScript* out) {
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    text = detail::Utf16LeToUtf8(bytes.substr(2));
  } else if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
    text = detail::Utf16LeToUtf8(bytes);  // UTF-16 without a byte-order mark
  } else {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    text = detail::EightBitToUtf8(bytes.substr(0, bytes.find('\0')));
  }
  return ParseRgsScript(text, options, out);
}

// Builds one tree per root, in the order roots first appear, then prints each as its short name
// and a braced list of subkeys. Nodes reference the entries rather than copying them.
Status WriteRgsScript(const std::vector<RgsEntry>& entries, std::string* out) {
  out->clear();
  std::vector<std::pair<RgsRoot, Node>> roots;
  for (const RgsEntry& e : entries) {
    // NUL is rejected because the parser stops reading at the first NUL.
    if (e.key.find('\0') != std::string::npos || e.value_name.find('\0') != std::string::npos ||
        e.data.find('\0') != std::string::npos) {
      return Status::Error("registration text cannot hold NUL characters");
    }
    auto root =
        std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.first == e.root; });
    if (root == roots.end()) {
      roots.push_back({e.root, Node{}});
      root = roots.end() - 1;
    }
    Node* node = &root->second;
    if (e.key.empty())
      return Status::Error("an entry without a key below " + std::string(RgsRootShortName(e.root)));
    size_t start = 0;
    while (true) {
      // A leading, trailing or doubled backslash produces an empty part and fails.
      size_t sep = e.key.find('\\', start);
      std::string part =
          e.key.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
      if (part.empty()) return Status::Error("key \"" + e.key + "\" has an empty part");
      node = node->Child(part);
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
    // A key entry sets the node's mode, the later one winning if the key repeats. A value with an
    // empty name becomes the default value, one per key.
    if (!e.is_value) {
      node->explicit_key = true;
      node->mode = e.mode;
    } else if (e.value_name.empty()) {
      if (node->default_value) return Status::Error("key \"" + e.key + "\" has two default values");
      node->default_value = &e;
    } else {
      node->values.push_back(&e);
    }
  }
  std::string text;
  for (const auto& [root, node] : roots) {
    text += std::string(RgsRootShortName(root)) + "\r\n{\r\n";
    for (const Node& child : node.children) {
      Status s = WriteNode(child, 1, &text);
      if (!s) return s;
    }
    text += "}\r\n";
  }
  *out = std::move(text);
  return Status::Ok();
}

}  // namespace quorvane::pe
