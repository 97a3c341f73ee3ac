/*
 * Tests how a registry value line is parsed into root, key and value fields and formatted from
 * them. Parsing takes the text between the first pair of each exact-case tag, in any order and
 * with any text around the pairs. Formatting writes the tagged line and refuses fields that would
 * not read back as given.
 */
#include "storage/registry_value_line.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(RegistryValueLineTest, ParsesFieldsAndFallsBackToTheWholeLineForMissingTags) {
  const std::string full =
      "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run<Key>"
      "<Value>AcmeTray<Value>";
  const std::string no_value_pair =
      "<Root>HKEY_CURRENT_USER<Root><Key>Software\\Acme<Key><Value>Tray";
  const std::string lower_case_tags = "<root>HKEY_CURRENT_USER<root><Key>K<Key><value>V<value>";
  // A field whose tag pair is missing falls back to the whole line and clears its has_ flag; tags
  // match only in exact case, and only the first pair of a tag counts.
  struct Case {
    const char* label;
    std::string line;
    std::string root, key, value;
    bool has_root, has_key, has_value;
  } cases[] = {
      {"the documented example", full, "HKEY_LOCAL_MACHINE",
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "AcmeTray", true, true, true},
      {"value pair missing", no_value_pair, "HKEY_CURRENT_USER", "Software\\Acme", no_value_pair,
       true, true, false},
      {"no tags at all", "Software\\Acme", "Software\\Acme", "Software\\Acme", "Software\\Acme",
       false, false, false},
      {"tags compared with regard to case", lower_case_tags, lower_case_tags, "K", lower_case_tags,
       false, true, false},
      {"empty fields and the default value", "<Root>HKEY_CURRENT_USER<Root><Key><Key><Value><Value>",
       "HKEY_CURRENT_USER", "", "", true, true, true},
      {"fields in another order, text around them", "x<Value>V<Value>y<Key>K<Key><Root>R<Root>z",
       "R", "K", "V", true, true, true},
      {"first pair wins", "<Value>a<Value><Value>b<Value>", "<Value>a<Value><Value>b<Value>",
       "<Value>a<Value><Value>b<Value>", "a", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegistryValueLine parsed = ParseRegistryValueLine(c.line);
    EXPECT_EQ(parsed.root, c.root);
    EXPECT_EQ(parsed.key, c.key);
    EXPECT_EQ(parsed.value, c.value);
    EXPECT_EQ(parsed.has_root, c.has_root);
    EXPECT_EQ(parsed.has_key, c.has_key);
    EXPECT_EQ(parsed.has_value, c.has_value);
    // complete() holds exactly when all three tag pairs were found.
    EXPECT_EQ(parsed.complete(), c.has_root && c.has_key && c.has_value);
  }
}

TEST(RegistryValueLineTest, FormatWritesTheDocumentedLineAndReadsBack) {
  std::optional<std::string> line = FormatRegistryValueLine(
      "HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "AcmeTray");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
            "<Key><Value>AcmeTray<Value>");
  // Angle brackets and other tags' text in other case are fine.
  line = FormatRegistryValueLine("HKEY_CURRENT_USER", "Software\\<Acme>", "a<value>b");
  ASSERT_TRUE(line);
  RegistryValueLine back = ParseRegistryValueLine(*line);
  EXPECT_EQ(back.key, "Software\\<Acme>");
  EXPECT_EQ(back.value, "a<value>b");
  EXPECT_TRUE(back.complete());
}

TEST(RegistryValueLineTest, FormatRefusesFieldsThatWouldReadBackAsAnotherValue) {
  // Each case puts a field's own tag text or a line break into a field, so the formatted line
  // would parse to other fields or span two lines; formatting returns an empty optional instead.
  struct Case {
    const char* root;
    const char* key;
    const char* value;
  } cases[] = {
      {"HKEY_CURRENT_USER", "Software\\A<Value>B", "Tray"},  // the reader would cut the key's text
      {"HKEY_CURRENT_USER", "Software\\A", "x<Key>y"},
      {"HKEY_CURRENT_USER", "Software\\A", "x<Value>"},
      {"HKEY<Root>", "Software\\A", "Tray"},
      {"HKEY_CURRENT_USER", "Software\\A", "two\r\nlines"},
      {"HKEY_CURRENT_USER", "Soft\nware", "Tray"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(FormatRegistryValueLine(c.root, c.key, c.value)) << c.key << " " << c.value;
  }
}

}  // namespace
}  // namespace quorvane
