// A project list file as the storage reads it: decoding, splitting into lines,
// the list operations a load and a save run, and the tagged value lines.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/registry_value_line.h"
#include "support/code_page.h"
#include "support/string_list.h"
#include "support/text.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (!DecodeProjectBytes(bytes, &text)) return 0;
  TStringList list;
  list.Assign(SplitLines(text));
  const int before = list.Count();
  for (const std::string& line : list) (void)ParseRegistryValueLine(line);
  list.RemoveDuplicates();
  list.RemoveBlankLines();
  if (list.Count() > before) __builtin_trap();
  for (const std::string& line : list) {
    if (TrimView(line).empty()) __builtin_trap();
  }
  std::string encoded;
  (void)EncodeProjectText(list.Text(), ProjectEncoding::kUtf8, &encoded);
  return 0;
}
