/*
 * Reads and writes the tagged line that stores one registry value. FindTaggedField cuts out the
 * text between a tag and its next occurrence. ParseRegistryValueLine applies it to each of the
 * three fields and uses the whole line for any field whose pair is missing.
 * FormatRegistryValueLine builds a line only from fields that read back unchanged.
 */
#include "storage/registry_value_line.h"

namespace quorvane {

std::optional<std::string_view> FindTaggedField(std::string_view line, std::string_view tag) {
  std::size_t open = line.find(tag);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t start = open + tag.size();
  // The closing search starts after the opening tag, so "<Key>a<Key>" gives "a". A line with only
  // one "<Key>" has no pair and gives nullopt.
  std::size_t close = line.find(tag, start);
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(start, close - start);
}

RegistryValueLine ParseRegistryValueLine(std::string_view line) {
  RegistryValueLine out;
  auto field = [&](std::string_view tag, std::string* target, bool* found) {
    std::optional<std::string_view> text = FindTaggedField(line, tag);
    *found = text.has_value();
    // A missing pair stores the whole line and leaves the has_ flag false, so complete() can tell
    // a fully tagged line from a hand-written one.
    target->assign(text ? *text : line);
  };
  field(kRootTag, &out.root, &out.has_root);
  field(kKeyTag, &out.key, &out.has_key);
  field(kValueTag, &out.value, &out.has_value);
  return out;
}

std::optional<std::string> FormatRegistryValueLine(std::string_view root, std::string_view key,
                                                   std::string_view value) {
  for (std::string_view field : {root, key, value}) {
    // Any field with a CR, an LF or any of the three tags is refused. The parser takes the first
    // occurrence of each tag, so such a field would read back cut at the wrong place.
    if (field.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    for (std::string_view tag : {kRootTag, kKeyTag, kValueTag}) {
      if (field.find(tag) != std::string_view::npos) return std::nullopt;
    }
  }
  std::string line;
  // Each tag appears twice, once on each side of its field, hence twice the sum of the tag
  // lengths.
  line.reserve(root.size() + key.size() + value.size() + 2 * (kRootTag.size() + kKeyTag.size() + kValueTag.size()));
  line.append(kRootTag).append(root).append(kRootTag);
  line.append(kKeyTag).append(key).append(kKeyTag);
  line.append(kValueTag).append(value).append(kValueTag);
  return line;
}

}  // namespace quorvane
