#pragma once
// The tagged line that stores one registry value of a project:
//   <Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\...\Run<Key><Value>AcmeTray<Value>
// A field is the text between the first occurrence of its tag and the next
// occurrence of the same tag (tags compared with regard to case). A field whose
// tag pair is missing is the whole line, so lines written by hand or by older
// versions still give something to work with.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

inline constexpr std::string_view kRootTag = "<Root>";
inline constexpr std::string_view kKeyTag = "<Key>";
inline constexpr std::string_view kValueTag = "<Value>";

struct RegistryValueLine {
  std::string root;   // "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE"
  std::string key;    // key path without root name
  std::string value;  // value name
  // Whether the field came from its tag pair (false: the field is the whole line).
  bool has_root = false;
  bool has_key = false;
  bool has_value = false;

  bool complete() const { return has_root && has_key && has_value; }
};

// The text between the first `tag` and the next `tag` after it, or nullopt
// when the pair is missing.
std::optional<std::string_view> FindTaggedField(std::string_view line, std::string_view tag);

RegistryValueLine ParseRegistryValueLine(std::string_view line);

// The tagged line, or nullopt when a field cannot be stored so that it reads
// back the same: a field holding one of the three tags (the reader would cut
// the wrong field, and the uninstall would remove another value than the one
// found) or a line break.
std::optional<std::string> FormatRegistryValueLine(std::string_view root, std::string_view key,
                                                   std::string_view value);

}  // namespace quorvane
