/*
 * Holds JSON values in JsonValue, a variant whose const accessors return false, 0 or an empty
 * value on a type mismatch. Its non-const as_array, as_object, Set and Append turn the value into
 * the container they need. JsonParser reads strict JSON by recursive descent over one text and one
 * position, records the line and column where each value starts, and keeps only the first error.
 * JsonWriterAccess and AppendJsonString write values back, compact or indented; integers stay
 * integers and invalid UTF-8 is replaced. LoadJsonFile joins ReadFileBytes to the parser.
 */
#include "support/json.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>

#include "support/file_util.h"

namespace quorvane {

JsonValue::JsonValue(double v) {
  Number n{v, 0, false};
  // A whole number below 9e18 in magnitude also keeps an exact int64 copy, so 3.0 is written as 3
  // and as_int returns it without rounding. Values such as 2.5, 1e19, infinities and NaN stay
  // doubles only.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e18) {
    n.integer = static_cast<int64_t>(v);
    n.is_integer = true;
  }
  data_ = n;
}

bool JsonValue::is_integer() const {
  const Number* n = std::get_if<Number>(&data_);
  return n && n->is_integer;
}

bool JsonValue::as_bool() const {
  const bool* b = std::get_if<bool>(&data_);
  return b ? *b : false;
}

double JsonValue::as_double() const {
  const Number* n = std::get_if<Number>(&data_);
  return n ? n->value : 0.0;
}

int64_t JsonValue::as_int() const {
  const Number* n = std::get_if<Number>(&data_);
  if (!n) return 0;
  if (n->is_integer) return n->integer;
  // Outside the range a conversion is undefined: saturate (and NaN is 0).
  if (!(n->value == n->value)) return 0;
  // At or beyond the int64 limits, 1e19 gives INT64_MAX and -1e19 gives INT64_MIN. Within them the
  // fraction is cut toward zero, so -2.7 gives -2.
  if (n->value >= 9223372036854775807.0) return INT64_MAX;
  if (n->value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(n->value);
}

const std::string& JsonValue::as_string() const {
  // On a mismatch a shared static empty value is returned, so the reference stays valid for the
  // whole run.
  static const std::string empty;
  const std::string* s = std::get_if<std::string>(&data_);
  return s ? *s : empty;
}

const JsonValue::Array& JsonValue::as_array() const {
  static const Array empty;
  const Array* a = std::get_if<Array>(&data_);
  return a ? *a : empty;
}

JsonValue::Array& JsonValue::as_array() {
  // A value of any other type is replaced by an empty array and its old content is lost; the const
  // form returns a shared empty array instead.
  if (!is_array()) data_ = Array{};
  return std::get<Array>(data_);
}

const JsonValue::Object& JsonValue::as_object() const {
  static const Object empty;
  const Object* o = std::get_if<Object>(&data_);
  return o ? *o : empty;
}

JsonValue::Object& JsonValue::as_object() {
  if (!is_object()) data_ = Object{};
  return std::get<Object>(data_);
}

const JsonValue* JsonValue::Find(std::string_view name) const {
  const Object* o = std::get_if<Object>(&data_);
  if (!o) return nullptr;
  for (const auto& m : *o) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

JsonValue* JsonValue::Find(std::string_view name) {
  // The mutable lookup reuses the const one; casting the const away is sound because this object
  // is not const.
  return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->Find(name));
}

JsonValue& JsonValue::Set(std::string_view name, JsonValue value) {
  // An existing member is overwritten in place and keeps its position. Otherwise as_object turns a
  // non-object into an empty object, and the new member is appended last.
  if (JsonValue* existing = Find(name)) {
    *existing = std::move(value);
    return *existing;
  }
  Object& o = as_object();
  o.emplace_back(std::string(name), std::move(value));
  return o.back().second;
}

bool JsonValue::Remove(std::string_view name) {
  Object* o = std::get_if<Object>(&data_);
  if (!o) return false;
  for (auto it = o->begin(); it != o->end(); ++it) {
    if (it->first == name) {
      o->erase(it);
      return true;
    }
  }
  return false;
}

JsonValue& JsonValue::Append(JsonValue value) {
  Array& a = as_array();
  a.push_back(std::move(value));
  return a.back();
}

// A missing member, or one of another type, gives the fallback. GetInt accepts any number and
// converts it through as_int.
std::string JsonValue::GetString(std::string_view name, std::string_view fallback) const {
  const JsonValue* v = Find(name);
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}

int64_t JsonValue::GetInt(std::string_view name, int64_t fallback) const {
  const JsonValue* v = Find(name);
  return v && v->is_number() ? v->as_int() : fallback;
}

bool JsonValue::GetBool(std::string_view name, bool fallback) const {
  const JsonValue* v = Find(name);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

bool JsonValue::operator==(const JsonValue& other) const { return data_ == other.data_; }

std::string JsonError::ToString() const {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Run(JsonError* error) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    JsonValue v;
    bool ok = SkipSpace() && ParseValue(&v, 0);
    if (ok) {
      SkipSpace();
      if (pos_ < text_.size()) ok = Fail("unexpected text after the value");
    }
    if (!ok) {
      if (error) *error = error_;
      return std::nullopt;
    }
    return v;
  }

 private:
  static constexpr int kMaxDepth = 256;

  // Only the first failure is recorded; a later call changes nothing, and every level above just
  // returns false. Line and column are counted from the start of the text up to pos_, so a caller
  // moves pos_ to the spot it wants reported before calling.
  bool Fail(std::string message) {
    if (failed_) return false;
    failed_ = true;
    int line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    error_ = JsonError{line, col, std::move(message)};
    return false;
  }

  bool SkipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        line_start_ = ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
    return true;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool ParseValue(JsonValue* out, int depth) {
    // The limit of 256 bounds the recursion of ParseValue, ParseObject and ParseArray on deeply
    // nested input.
    if (depth > kMaxDepth) return Fail("nesting too deep");
    if (pos_ >= text_.size()) return Fail("unexpected end of text");
    // The position is taken before parsing and stored only on success. A value at offset 10 of a
    // line that starts at offset 4 gets column 10 - 4 + 1 = 7.
    const int line = line_, column = static_cast<int>(pos_ - line_start_) + 1;
    bool ok = ParseValueAt(out, depth);
    if (ok) {
      out->line_ = line;
      out->column_ = column;
    }
    return ok;
  }

  bool ParseValueAt(JsonValue* out, int depth) {
    char c = text_[pos_];
    switch (c) {
      case '{':
        return ParseObject(out, depth);
      case '[':
        return ParseArray(out, depth);
      case '"': {
        std::string s;
        if (!ParseString(&s)) return false;
        *out = JsonValue(std::move(s));
        return true;
      }
      case 't':
        if (!Literal("true")) return false;
        *out = JsonValue(true);
        return true;
      case 'f':
        if (!Literal("false")) return false;
        *out = JsonValue(false);
        return true;
      case 'n':
        if (!Literal("null")) return false;
        *out = JsonValue();
        return true;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
        return Fail(std::string("unexpected character '") + c + "'");
    }
  }

  bool ParseObject(JsonValue* out, int depth) {
    ++pos_;  // {
    JsonValue::Object members;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      *out = JsonValue(std::move(members));
      return true;
    }
    for (;;) {
      SkipSpace();
      // Every member, including one after a comma, must start with a quoted name, so a trailing
      // comma as in {"a":1,} fails here.
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a member name");
      size_t name_pos = pos_;
      std::string name;
      if (!ParseString(&name)) return false;
      for (const auto& m : members) {
        if (m.first == name) {
          // The error points at the opening quote of the second occurrence of the name.
          pos_ = name_pos;
          return Fail("duplicate member \"" + name + "\"");
        }
      }
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      SkipSpace();
      JsonValue v;
      if (!ParseValue(&v, depth + 1)) return false;
      members.emplace_back(std::move(name), std::move(v));
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unexpected end of text in object");
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == '}') {
        ++pos_;
        break;
      }
      return Fail("expected ',' or '}'");
    }
    *out = JsonValue(std::move(members));
    return true;
  }

  bool ParseArray(JsonValue* out, int depth) {
    ++pos_;  // [
    JsonValue::Array items;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      *out = JsonValue(std::move(items));
      return true;
    }
    for (;;) {
      SkipSpace();
      JsonValue v;
      // An element is required after every comma, so [1,] fails in ParseValue with unexpected
      // character ']'.
      if (!ParseValue(&v, depth + 1)) return false;
      items.push_back(std::move(v));
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unexpected end of text in array");
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        break;
      }
      return Fail("expected ',' or ']'");
    }
    *out = JsonValue(std::move(items));
    return true;
  }

  bool Hex4(uint32_t* out) {
    // pos_ moves only on success, so an error points at the first of the four hex digits.
    if (pos_ + 4 > text_.size()) return Fail("incomplete \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_ + i];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return Fail("invalid \\u escape");
    }
    pos_ += 4;
    *out = v;
    return true;
  }

  // Encodes one code point of at most 0x10FFFF: 0xE9 becomes 0xC3 0xA9, from 0xC0 | (0xE9 >> 6)
  // and 0x80 | (0xE9 & 0x3F).
  static void AppendUtf8(std::string* s, uint32_t cp) {
    if (cp < 0x80) {
      s->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of a valid UTF-8 sequence at pos_, 0 when invalid.
  size_t Utf8Length() const {
    auto b = [&](size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    unsigned char c = b(0);
    size_t n;
    uint32_t cp;
    // Continuation bytes and the lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a sequence,
    // which also excludes overlong two-byte forms. The check further down rejects longer overlong
    // forms, code points above 0x10FFFF and surrogates: ED A0 80 decodes to 0xD800 and is refused.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (pos_ + n > text_.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
      if ((b(i) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b(i) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
    }
    return n;
  }

  bool ParseString(std::string* out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= text_.size()) return Fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("control character in string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) return Fail("unterminated string");
        char e = text_[pos_++];
        switch (e) {
          case '"': out->push_back('"'); break;
          case '\\': out->push_back('\\'); break;
          case '/': out->push_back('/'); break;
          case 'b': out->push_back('\b'); break;
          case 'f': out->push_back('\f'); break;
          case 'n': out->push_back('\n'); break;
          case 'r': out->push_back('\r'); break;
          case 't': out->push_back('\t'); break;
          case 'u': {
            uint32_t cp;
            if (!Hex4(&cp)) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t lo;
              if (text_.substr(pos_, 2) != "\\u") return Fail("unpaired surrogate in \\u escape");
              pos_ += 2;
              if (!Hex4(&lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return Fail("unpaired surrogate in \\u escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return Fail("unpaired surrogate in \\u escape");
            }
            AppendUtf8(out, cp);
            break;
          }
          default:
            pos_ -= 2;  // point at the backslash
            return Fail(std::string("invalid escape '\\") + e + "'");
        }
        continue;
      }
      // ASCII is copied as is. Other bytes must form one whole valid UTF-8 sequence, which is then
      // copied unchanged.
      if (c < 0x80) {
        out->push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      size_t n = Utf8Length();
      if (n == 0) return Fail("invalid UTF-8 in string");
      out->append(text_.substr(pos_, n));
      pos_ += n;
    }
  }

  bool ParseNumber(JsonValue* out) {
    size_t start = pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (text_[pos_] == '-') ++pos_;
    if (!digit()) return Fail("invalid number");
    // A zero may only stand alone before the fraction or exponent, so 0.5 and -0 pass and 01
    // fails.
    if (text_[pos_] == '0') {
      ++pos_;
      if (digit()) return Fail("leading zero in number");
    } else {
      while (digit()) ++pos_;
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit()) return Fail("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digit()) return Fail("invalid number");
      while (digit()) ++pos_;
    }
    std::string_view num = text_.substr(start, pos_ - start);
    // Integer text becomes an int64 when it fits. Text that overflows, such as
    // 9223372036854775808, falls through to strtod and becomes a double; because it lies above
    // 9e18, the double constructor does not mark it as an integer.
    if (integral) {
      int64_t v = 0;
      auto r = std::from_chars(num.data(), num.data() + num.size(), v);
      if (r.ec == std::errc()) {
        *out = JsonValue(v);
        return true;
      }
    }
    double d = std::strtod(std::string(num).c_str(), nullptr);
    if (!std::isfinite(d)) {
      // pos_ goes back to the start of the number so the error points at it; 1e400 fails here.
      pos_ = start;
      return Fail("number out of range");
    }
    *out = JsonValue(d);
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;            // line of pos_ (line breaks occur only in white space)
  size_t line_start_ = 0;   // offset where that line starts
  bool failed_ = false;
  JsonError error_;
};

std::optional<JsonValue> ParseJson(std::string_view text, JsonError* error) {
  return JsonParser(text).Run(error);
}

Status LoadJsonFile(const std::filesystem::path& path, JsonValue* out) {
  std::string read_error;
  std::optional<std::string> text = ReadFileBytes(path, &read_error);
  if (!text) return Status::Error(PathToUtf8(path) + ": " + read_error);
  JsonError err;
  std::optional<JsonValue> v = ParseJson(*text, &err);
  if (!v) {
    // The message reads path:line:column: message, for example a.json:3:7: expected ':'.
    return Status::Error(PathToUtf8(path) + ":" + std::to_string(err.line) + ":" +
                         std::to_string(err.column) + ": " + err.message);
  }
  *out = std::move(*v);
  return Status::Ok();
}

struct JsonWriterAccess {
  static void Write(const JsonValue& v, bool pretty, int indent, std::string* out) {
    auto newline = [&](int level) {
      if (!pretty) return;
      out->push_back('\n');
      // Indentation is two spaces per level. The compact form writes no line breaks or indents at
      // all.
      out->append(static_cast<size_t>(level) * 2, ' ');
    };
    switch (v.type()) {
      case JsonValue::Type::kNull:
        out->append("null");
        break;
      case JsonValue::Type::kBool:
        out->append(v.as_bool() ? "true" : "false");
        break;
      case JsonValue::Type::kNumber: {
        // The stored Number is read directly so that the integer form can be told apart from the
        // double form.
        const auto& n = std::get<JsonValue::Number>(v.data_);
        if (n.is_integer) {
          out->append(std::to_string(n.integer));
        } else {
          char buf[32];
          // Without a precision, to_chars writes the shortest text that reads back as the same
          // double, so the double nearest 0.1 is written as 0.1.
          auto r = std::to_chars(buf, buf + sizeof buf, n.value);
          out->append(buf, r.ptr);
        }
        break;
      }
      case JsonValue::Type::kString:
        WriteString(v.as_string(), out);
        break;
      case JsonValue::Type::kArray: {
        const auto& a = v.as_array();
        // Empty containers are written as [] and {}, with nothing inside, even in pretty form.
        if (a.empty()) {
          out->append("[]");
          break;
        }
        out->push_back('[');
        for (size_t i = 0; i < a.size(); ++i) {
          if (i) out->push_back(',');
          newline(indent + 1);
          Write(a[i], pretty, indent + 1, out);
        }
        newline(indent);
        out->push_back(']');
        break;
      }
      case JsonValue::Type::kObject: {
        const auto& o = v.as_object();
        if (o.empty()) {
          out->append("{}");
          break;
        }
        out->push_back('{');
        for (size_t i = 0; i < o.size(); ++i) {
          if (i) out->push_back(',');
          newline(indent + 1);
          WriteString(o[i].first, out);
          out->append(pretty ? ": " : ":");
          Write(o[i].second, pretty, indent + 1, out);
        }
        newline(indent);
        out->push_back('}');
        break;
      }
    }
  }

  static void WriteString(const std::string& s, std::string* out) { AppendJsonString(*out, s); }
};

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // The lead byte gives the number of continuation bytes: 110xxxxx one, 1110xxxx two, 11110xxx
    // three. A continuation byte, or a byte from 0xF8 up, in the lead position gives 0 and is
    // invalid.
    size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    unsigned cp = extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
    bool valid = extra > 0;
    for (size_t k = 1; valid && k <= extra; ++k) {
      if (i + k >= s.size()) {
        valid = false;
        break;
      }
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    static constexpr unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms, so C0 80 (a two-byte 0) is replaced, as are surrogates and
    // values above 0x10FFFF.
    if (valid && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      out.append(s.substr(i, extra + 1));
      i += extra + 1;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

std::string WriteJson(const JsonValue& value, bool pretty) {
  std::string out;
  JsonWriterAccess::Write(value, pretty, 0, &out);
  // In pretty form {"a":[1]} becomes five lines ("{", then "a": [ indented by two spaces, 1 by
  // four, ] by two, and "}") followed by a final line break. Compact form writes {"a":[1]} with no
  // line break.
  if (pretty) out.push_back('\n');
  return out;
}

}  // namespace quorvane
