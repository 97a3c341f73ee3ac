/*
 * Tests the registration script parser and writer. It covers a script read from each fixture
 * module's REGISTRY resource with a path replacement, grammar variants, the text encodings a
 * resource may use, errors that name the line while keeping earlier entries, and writer output
 * that parses back to the same entries. Key and Value build the expected RgsEntry records: a key
 * entry carries its root, path and mode, and a value entry also carries its name, type and data as
 * text.
 */
#include "support/pe/rgs_script.h"

#include <gtest/gtest.h>

#include "support/pe/binary_io.h"
#include "support/pe/fixtures.h"
#include "support/pe/pe_image.h"

namespace quorvane::pe {
namespace {

using testing::FixturePath;

RgsEntry Key(RgsRoot root, std::string key, RgsKeyMode mode = RgsKeyMode::kNormal) {
  RgsEntry e;
  e.root = root;
  e.key = std::move(key);
  e.mode = mode;
  return e;
}

RgsEntry Value(RgsRoot root, std::string key, std::string name, RgsValueType type,
               std::string data) {
  RgsEntry e;
  e.root = root;
  e.key = std::move(key);
  e.is_value = true;
  e.value_name = std::move(name);
  e.type = type;
  e.data = std::move(data);
  return e;
}

constexpr RgsRoot kCr = RgsRoot::kClassesRoot;
constexpr RgsRoot kLm = RgsRoot::kLocalMachine;
constexpr RgsValueType kSz = RgsValueType::kString;

TEST(RgsScript, ReadsTheModuleScriptWithReplacements) {
  // The path contains a quote and braces; the expected entries below show it arriving unchanged in
  // the InprocServer32 values rather than being read as script syntax.
  const std::string module = "C:\\Program Files\\O'Brien {Tools}\\AcmeWidgets.dll";
  RgsParseOptions options;
  options.replacements["Module"] = module;  // names match ignoring case
  for (const char* file : {"acme_widgets64.dll", "acme_widgets32.dll"}) {
    PeImage img;
    ASSERT_TRUE(PeImage::Load(PathFromUtf8(FixturePath(file)), &img));
    auto resource = img.FindResource(ResourceId::Name("REGISTRY"), ResourceId::Id(101));
    ASSERT_TRUE(resource.has_value());
    RgsScript script;
    Status s = ParseRgsResource(resource->data, options, &script);
    ASSERT_TRUE(s) << s.message();
    // %APPID% has no replacement, so it stays literally in the data and is listed once in
    // unknown_replacements, even though it occurs several times.
    EXPECT_EQ(script.unknown_replacements, std::vector<std::string>{"APPID"});

    const std::string clsid = "CLSID\\{D1E2F3A4-B5C6-4D7E-8F90-A1B2C3D4E5F6}";
    const std::string gadget = "CLSID\\{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}";
    const std::string company = "SOFTWARE\\Acme Corporation";
    // Entries follow the script's order, each key before its values and subkeys. A value written
    // after a subkey block, such as AppID under the class key, comes after that subtree. Keys are
    // full backslash-separated paths below the root.
    std::vector<RgsEntry> expected = {
        Key(kCr, "Acme.Widget.1"),
        Value(kCr, "Acme.Widget.1", "", kSz, "Acme Widget Class"),
        Key(kCr, "Acme.Widget.1\\CLSID"),
        Value(kCr, "Acme.Widget.1\\CLSID", "", kSz, "{D1E2F3A4-B5C6-4D7E-8F90-A1B2C3D4E5F6}"),
        Key(kCr, "Acme.Widget"),
        Value(kCr, "Acme.Widget", "", kSz, "Acme Widget Class"),
        Key(kCr, "Acme.Widget\\CLSID"),
        Value(kCr, "Acme.Widget\\CLSID", "", kSz, "{D1E2F3A4-B5C6-4D7E-8F90-A1B2C3D4E5F6}"),
        Key(kCr, "Acme.Widget\\CurVer"),
        Value(kCr, "Acme.Widget\\CurVer", "", kSz, "Acme.Widget.1"),
        Key(kCr, "CLSID", RgsKeyMode::kNoRemove),
        Key(kCr, clsid, RgsKeyMode::kForceRemove),
        Value(kCr, clsid, "", kSz, "Acme Widget Class"),
        Key(kCr, clsid + "\\ProgID"),
        Value(kCr, clsid + "\\ProgID", "", kSz, "Acme.Widget.1"),
        Key(kCr, clsid + "\\VersionIndependentProgID"),
        Value(kCr, clsid + "\\VersionIndependentProgID", "", kSz, "Acme.Widget"),
        Key(kCr, clsid + "\\Programmable", RgsKeyMode::kForceRemove),
        Key(kCr, clsid + "\\InprocServer32"),
        Value(kCr, clsid + "\\InprocServer32", "", kSz, module),
        Value(kCr, clsid + "\\InprocServer32", "ThreadingModel", kSz, "Apartment"),
        Value(kCr, clsid, "AppID", kSz, "%APPID%"),
        Key(kCr, clsid + "\\TypeLib"),
        Value(kCr, clsid + "\\TypeLib", "", kSz, "{5C3E7A10-2B4D-4F61-9A8E-1D2C3B4A5F60}"),
        Key(kCr, clsid + "\\Version"),
        Value(kCr, clsid + "\\Version", "", kSz, "2.1"),
        Key(kCr, gadget, RgsKeyMode::kForceRemove),
        Value(kCr, gadget, "", kSz, "Acme Gadget Class"),
        Key(kCr, gadget + "\\InprocServer32"),
        Value(kCr, gadget + "\\InprocServer32", "", kSz, module),
        Value(kCr, gadget + "\\InprocServer32", "ThreadingModel", kSz, "Both"),
        Key(kCr, "AppID", RgsKeyMode::kNoRemove),
        Key(kCr, "AppID\\%APPID%"),
        Value(kCr, "AppID\\%APPID%", "", kSz, "AcmeWidgets"),
        Key(kCr, "AppID\\AcmeWidgets.dll"),
        Value(kCr, "AppID\\AcmeWidgets.dll", "AppID", kSz, "%APPID%"),
        Key(kLm, "SOFTWARE", RgsKeyMode::kNoRemove),
        Key(kLm, company, RgsKeyMode::kNoRemove),
        Key(kLm, company + "\\Widgets", RgsKeyMode::kForceRemove),
        Value(kLm, company + "\\Widgets", "InstallCount", RgsValueType::kDword, "3"),
        Value(kLm, company + "\\Widgets", "Flags", RgsValueType::kBinary, "0A0B0C"),
        Value(kLm, company + "\\Widgets", "Owner's Name", kSz, "O'Brien"),
        Key(kLm, company + "\\Widgets\\Obsolete", RgsKeyMode::kDelete),
    };
    ASSERT_EQ(script.entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(script.entries[i], expected[i]) << "entry " << i << ": " << script.entries[i].key;
    }
    // Entry 39 is the DWORD InstallCount, whose text "3" converts to 3; entry 40 is Flags, whose
    // hex text 0A0B0C becomes three bytes.
    EXPECT_EQ(script.entries[39].DwordData(), 3u);
    EXPECT_EQ(script.entries[40].BinaryData(), std::string("\x0A\x0B\x0C"));
  }
}

TEST(RgsScript, SyntaxVariants) {
  RgsScript script;
  // Roots may be spelled out in full, and keywords and type letters match ignoring case. The
  // quoted 'val' is a key, not the val keyword. In quoted text, '%%' yields one '%' and a
  // backslash stays literal. DWORDs accept 0x and &H hex, and multi-string text splits at each \0
  // pair.
  Status s = ParseRgsScript(
      "hkey_current_user { noremove Software { 'val' = S 'quoted keyword' { "
      "VAL 'a b' = e '%%SystemRoot%%\\x' val n = d '0x10' val h = d '&HFF' "
      "val m = m 'one\\0two\\0' val empty = b '' } } }\n"
      "HKU { '.DEFAULT' { Delete 'Old Key' } }",
      {}, &script);
  ASSERT_TRUE(s) << s.message();
  // Ten entries: the Software and val keys, the default value of val, five named values, then
  // .DEFAULT and the Old Key to delete.
  ASSERT_EQ(script.entries.size(), 10u);
  EXPECT_EQ(script.entries[0], Key(RgsRoot::kCurrentUser, "Software", RgsKeyMode::kNoRemove));
  EXPECT_EQ(script.entries[1].key, "Software\\val");  // a quoted keyword is a name
  EXPECT_EQ(script.entries[3], Value(RgsRoot::kCurrentUser, "Software\\val", "a b",
                                     RgsValueType::kExpandString, "%SystemRoot%\\x"));
  EXPECT_EQ(script.entries[4].DwordData(), 16u);
  EXPECT_EQ(script.entries[5].DwordData(), 255u);
  EXPECT_EQ(script.entries[6].MultiStringData(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(script.entries[7].BinaryData(), std::string());
  EXPECT_EQ(script.entries[8], Key(RgsRoot::kUsers, ".DEFAULT"));
  EXPECT_EQ(script.entries[9], Key(RgsRoot::kUsers, ".DEFAULT\\Old Key", RgsKeyMode::kDelete));
  // Doubled percent signs are not counted as replacements.
  EXPECT_TRUE(script.unknown_replacements.empty());
}

TEST(RgsScript, ResourceEncodings) {
  const std::string text = "HKCR\r\n{\r\n\tAcme.Caf\xC3\xA9 = s 'x'\r\n}\r\n";
  // The same script as UTF-8, as UTF-8 with a byte order mark, as UTF-16LE with and without one,
  // and as single-byte text padded with NULs whose 0xE9 byte must map to the same two-byte UTF-8
  // ending as the others.
  std::string utf16_bom = "\xFF\xFE" + detail::Utf8ToUtf16Le(text);
  std::string cp1252 = "HKCR\r\n{\r\n\tAcme.Caf\xE9 = s 'x'\r\n}\r\n" + std::string(3, '\0');
  for (const std::string& bytes :
       {text, "\xEF\xBB\xBF" + text, utf16_bom, detail::Utf8ToUtf16Le(text), cp1252}) {
    RgsScript script;
    Status s = ParseRgsResource(bytes, {}, &script);
    ASSERT_TRUE(s) << s.message();
    // Each encoding yields the key entry and its default value.
    ASSERT_EQ(script.entries.size(), 2u);
    EXPECT_EQ(script.entries[0].key, "Acme.Caf\xC3\xA9");
  }
}

TEST(RgsScript, ErrorsNameTheLineAndKeepWhatWasRead) {
  struct Case {
    const char* text;
    const char* message;
    // entries_kept counts what was read before the error, so a key opened before a bad value
    // survives, while a value directly below a root adds nothing. 4294967296 is 2^32, one past the
    // largest DWORD.
    size_t entries_kept;
  } cases[] = {
      {"HKCR\n{\n  A\n", "line 4: missing '}'", 1},
      {"HKXX { A }", "line 1: unknown root key \"HKXX\"", 0},
      {"HKCR A", "expected '{' after the root key", 0},
      {"HKCR {\n A = s 'open\n}", "line 2: unterminated quoted text", 1},
      {"HKCR { A = q 'x' }", "unknown value type \"q\"", 1},
      {"HKCR { A = d 'ten' }", "\"ten\" is not a DWORD", 1},
      {"HKCR { A = d '4294967296' }", "is not a DWORD", 1},
      {"HKCR { A = b '0G' }", "is not binary data", 1},
      {"HKCR { val X = s 'y' }", "directly below a root key", 0},
      {"HKCR { A { val X s 'y' } }", "expected '=' after value name \"X\"", 1},
      {"HKCR { '' }", "empty key name", 0},
      {"HKCR { Delete A { } }", "expected a name", 1},
      {"{ }", "expected a root key", 0},
  };
  for (const Case& c : cases) {
    RgsScript script;
    Status s = ParseRgsScript(c.text, {}, &script);
    EXPECT_FALSE(s) << c.text;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << c.text << " -> " << s.message();
    EXPECT_EQ(script.entries.size(), c.entries_kept) << c.text;
  }
  // Deep nesting is refused, not followed into a stack overflow.
  std::string deep = "HKCR {";
  // Ten thousand open braces and none closed; the parser must stop with a nesting error instead of
  // recursing that deep.
  for (int i = 0; i < 10000; ++i) deep += " k {";
  RgsScript script;
  Status s = ParseRgsScript(deep, {}, &script);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("nest too deeply"), std::string::npos);
}

TEST(RgsScript, WriteThenParseGivesTheSameEntries) {
  // The input holds the awkward cases for the writer: a quote and braces in data, a key named like
  // the val keyword, a Delete key, DWORD and binary values, and an HKLM key whose parents are not
  // listed.
  std::vector<RgsEntry> entries = {
      Key(kCr, "CLSID", RgsKeyMode::kNoRemove),
      Key(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}", RgsKeyMode::kForceRemove),
      Value(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}", "", kSz, "It's a {report}"),
      Value(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}", "AppID", kSz, "%APPID%"),
      Key(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}\\InprocServer32"),
      Value(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}\\InprocServer32", "", kSz,
            "%MODULE%"),
      Value(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}\\InprocServer32", "ThreadingModel",
            kSz, "Apartment"),
      Key(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}\\val"),
      Key(kCr, "CLSID\\{B0000000-0000-0000-0000-000000000001}\\Old", RgsKeyMode::kDelete),
      Key(kLm, "SOFTWARE\\Acme Corporation\\Reports", RgsKeyMode::kForceRemove),
      Value(kLm, "SOFTWARE\\Acme Corporation\\Reports", "Count", RgsValueType::kDword, "12"),
      Value(kLm, "SOFTWARE\\Acme Corporation\\Reports", "Blob", RgsValueType::kBinary, "00FF"),
  };
  std::string text;
  Status s = WriteRgsScript(entries, &text);
  ASSERT_TRUE(s) << s.message();
  RgsScript script;
  s = ParseRgsScript(text, {}, &script);
  ASSERT_TRUE(s) << s.message() << "\n" << text;
  // The implied keys SOFTWARE and SOFTWARE\Acme Corporation are written as
  // NoRemove: unregistering must never take them away.
  std::vector<RgsEntry> expected = entries;
  // The two implied parent keys appear just before the HKLM key, at index 9, in path order.
  expected.insert(expected.begin() + 9,
                  {Key(kLm, "SOFTWARE", RgsKeyMode::kNoRemove),
                   Key(kLm, "SOFTWARE\\Acme Corporation", RgsKeyMode::kNoRemove)});
  EXPECT_EQ(script.entries, expected) << text;
  // Both placeholders left in the written data come back as unknown replacements.
  EXPECT_EQ(script.unknown_replacements, (std::vector<std::string>{"APPID", "MODULE"}));
  // The quote is doubled inside quoted text while the braces stay as they are; lines are
  // tab-indented and end with CRLF.
  EXPECT_NE(
      text.find(
          "\t\tForceRemove {B0000000-0000-0000-0000-000000000001} = s 'It''s a {report}'\r\n"),
      std::string::npos)
      << text;
}

TEST(RgsScript, WriterRejectsEntriesItCannotExpress) {
  // On failure the writer must leave its output empty; it starts as "untouched" to show that it
  // was cleared.
  auto fails = [](std::vector<RgsEntry> entries, const char* part) {
    std::string text = "untouched";
    Status s = WriteRgsScript(entries, &text);
    EXPECT_FALSE(s) << part;
    EXPECT_NE(s.message().find(part), std::string::npos) << s.message();
    EXPECT_TRUE(text.empty());
  };
  // The literal is A, two backslashes, then B, leaving an empty part between them.
  fails({Key(kCr, "A\\\\B")}, "empty part");
  fails({Value(kCr, "", "x", kSz, "y")}, "without a key");
  // A and a are one key ignoring case, so that key would get two default values.
  fails({Value(kCr, "A", "", kSz, "1"), Value(kCr, "a", "", kSz, "2")}, "two default values");
  fails({Key(kCr, "A", RgsKeyMode::kDelete), Value(kCr, "A", "x", kSz, "y")}, "to be deleted");
  // String data with an embedded NUL must be refused.
  fails({Value(kCr, "A", "x", kSz, std::string("a\0b", 3))}, "NUL");
}

}  // namespace
}  // namespace quorvane::pe
