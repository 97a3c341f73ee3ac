#pragma once
// A small, strict JSON reader and writer (RFC 8259). Objects keep the order of
// their members so that a file rewritten by the program diffs cleanly; a
// duplicate member name is an error. Errors give the line and column.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/status.h"

namespace quorvane {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : data_(b) {}
  JsonValue(int v) : data_(Number{static_cast<double>(v), v, true}) {}
  JsonValue(int64_t v) : data_(Number{static_cast<double>(v), v, true}) {}
  JsonValue(uint32_t v) : data_(Number{static_cast<double>(v), v, true}) {}
  JsonValue(uint64_t v)
      : data_(Number{static_cast<double>(v), static_cast<int64_t>(v), v <= INT64_MAX}) {}
  JsonValue(double v);
  JsonValue(const char* s) : data_(std::string(s)) {}
  JsonValue(std::string s) : data_(std::move(s)) {}
  JsonValue(std::string_view s) : data_(std::string(s)) {}
  JsonValue(Array a) : data_(std::move(a)) {}
  JsonValue(Object o) : data_(std::move(o)) {}

  static JsonValue MakeArray() { return JsonValue(Array{}); }
  static JsonValue MakeObject() { return JsonValue(Object{}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }
  // True for a number without fraction that fits int64.
  bool is_integer() const;

  // Accessors; calling one on the wrong type is a programming error and
  // returns a neutral value (false, 0, empty).
  bool as_bool() const;
  double as_double() const;
  int64_t as_int() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Object members; Find returns nullptr when absent or not an object.
  const JsonValue* Find(std::string_view name) const;
  JsonValue* Find(std::string_view name);
  // Sets (replacing in place, or appending) a member; makes this an object
  // when it is null.
  JsonValue& Set(std::string_view name, JsonValue value);
  bool Remove(std::string_view name);
  // Appends to an array; makes this an array when it is null.
  JsonValue& Append(JsonValue value);

  // Typed member lookups with a fallback for absent or wrongly typed members.
  std::string GetString(std::string_view name, std::string_view fallback = "") const;
  int64_t GetInt(std::string_view name, int64_t fallback = 0) const;
  bool GetBool(std::string_view name, bool fallback = false) const;

  // Where the value began in the text it was parsed from (1-based); 0 for
  // values built in code. Equality ignores it.
  int line() const { return line_; }
  int column() const { return column_; }

  bool operator==(const JsonValue& other) const;

 private:
  struct Number {
    double value = 0;
    int64_t integer = 0;
    bool is_integer = false;
    bool operator==(const Number& o) const {
      return is_integer && o.is_integer ? integer == o.integer : value == o.value;
    }
  };
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
  int line_ = 0;
  int column_ = 0;
  friend class JsonParser;
  friend struct JsonWriterAccess;
};

struct JsonError {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, in bytes
  std::string message;
  std::string ToString() const;  // "line L, column C: message"
};

// Parses one JSON text (an optional UTF-8 byte order mark is skipped).
// Strings must be valid UTF-8; \u escapes are decoded, surrogate pairs joined.
std::optional<JsonValue> ParseJson(std::string_view text, JsonError* error = nullptr);

// Reads and parses a file; the error message names the file, line and column.
Status LoadJsonFile(const std::filesystem::path& path, JsonValue* out);

// Pretty form (two-space indent, LF line ends, final newline) or compact form.
std::string WriteJson(const JsonValue& value, bool pretty = true);

// Appends `s` as a JSON string literal. Bytes that are not UTF-8 become
// U+FFFD, so the output is valid JSON whatever a file or host name holds.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace quorvane
