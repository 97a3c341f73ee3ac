/*
 * Checks the lab's .reg text handling: ParseRegText turns a document into keys and values,
 * RegTextWriter produces documents that must parse back with their key times, and FormatFileTime
 * and ParseFileTime convert FileTime values to and from text. Most tests run a table of cases in a
 * loop, naming the failing input with each expectation; parse errors must report the line they
 * were found on.
 */
#include "platform/lab/reg_text.h"

#include <gtest/gtest.h>

namespace quorvane::platform::lab {
namespace {

std::string Doc(const std::string& body) {
  return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n" + body;
}

TEST(RegText, ValueSyntaxes) {
  struct Case {
    std::string line;
    std::string name;
    RegValue value;
  };
  const std::vector<Case> cases = {
      {"\"a\"=\"text\"", "a", RegValue::String("text")},
      {"@=\"default\"", "", RegValue::String("default")},
      {"\"esc\\\"aped\"=\"C:\\\\dir\\\\\\\"q\\\"\"", "esc\"aped", RegValue::String("C:\\dir\\\"q\"")},
      {"\"d\"=dword:0000002a", "d", RegValue::Dword(42)},
      {"\"d2\"=dword:FFFFFFFF", "d2", RegValue::Dword(0xFFFFFFFF)},
      {"\"b\"=hex:00,ff,10", "b", RegValue::Binary({0, 0xff, 0x10})},
      {"\"e\"=hex:", "e", RegValue::Binary({})},
      {"\"n\"=hex(0):01", "n", RegValue::Binary({1}, win::REG_NONE)},
      {"\"x\"=hex(2):41,00,00,00", "x", RegValue::String("A", win::REG_EXPAND_SZ)},
      {"\"m\"=hex(7):41,00,00,00,42,00,00,00,00,00", "m", RegValue::MultiString({"A", "B"})},
      {"\"q\"=hex(b):01,00,00,00,00,00,00,00", "q", RegValue::Qword(1)},
      {"\"big\"=hex(4000000a):07", "big", RegValue::Binary({7}, 0x4000000a)},
      {"\"cont\"=hex:01,02,\\\r\n  03,\\\r\n  04", "cont", RegValue::Binary({1, 2, 3, 4})},
      {"\"sp\" = \"x\"", "sp", RegValue::String("x")},
  };
  for (const Case& c : cases) {
    RegText text;
    RegTextError err;
    // Each line gets its own CR LF end.
    ASSERT_TRUE(ParseRegText(Doc(c.line + "\r\n"), &text, &err)) << c.line << ": " << err.message;
    ASSERT_EQ(text.keys.size(), 1u);
    ASSERT_EQ(text.keys[0].values.size(), 1u) << c.line;
    EXPECT_EQ(text.keys[0].values[0].name, c.name) << c.line;
    EXPECT_EQ(text.keys[0].values[0].value, c.value) << c.line;
  }
}

TEST(RegText, DeletionsCommentsAndUtf16) {
  // Bare LF line ends; "[-" removes a whole key and "=-" removes a value; the comment line yields
  // nothing.
  std::string doc =
      "Windows Registry Editor Version 5.00\n\n; comment\n[-HKEY_LOCAL_MACHINE\\Gone]\n\n"
      "[HKEY_LOCAL_MACHINE\\Keep]\n\"old\"=-\n\"Ü\"=\"ä\"\n";
  // The same text as regedit writes it: UTF-16LE with a byte order mark.
  std::string utf16 = "\xFF\xFE";
  // The converted bytes follow the two byte-order-mark bytes.
  for (uint8_t b : Utf8ToUtf16Le(doc)) utf16.push_back(static_cast<char>(b));
  // Both encodings must give exactly the same keys and values.
  for (const std::string& input : {doc, utf16}) {
    RegText text;
    RegTextError err;
    ASSERT_TRUE(ParseRegText(input, &text, &err)) << err.message;
    ASSERT_EQ(text.keys.size(), 2u);
    EXPECT_TRUE(text.keys[0].remove);
    EXPECT_EQ(text.keys[0].path, "HKEY_LOCAL_MACHINE\\Gone");
    ASSERT_EQ(text.keys[1].values.size(), 2u);
    EXPECT_TRUE(text.keys[1].values[0].remove);
    EXPECT_EQ(text.keys[1].values[1].name, "Ü");
    EXPECT_EQ(text.keys[1].values[1].value, RegValue::String("ä"));
  }
}

TEST(RegText, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    int line;
  };
  const std::vector<Case> cases = {
      {"REGEDIT5\r\n", 1},
      {"", 1},
      {"Windows Registry Editor Version 5.00\r\n\"v\"=\"x\"\r\n", 2},
      {Doc("\"v\"=dword:123456789\r\n"), 4},
      {Doc("\"v\"=hex:0g\r\n"), 4},
      {Doc("\"v\"=hex:01,\r\n"), 4},
      {Doc("\"v\"=\"unterminated\r\n"), 4},
      {Doc("\"v\"=whatever\r\n"), 4},
      {Doc("\"ok\"=hex:01,\\\r\n  zz\r\n"), 4},
      {Doc("\"ok\"=hex:01,\\\r\n"), 4},
      {Doc("[HKEY_LOCAL_MACHINE\\Bad\r\n"), 4},
      {Doc("garbage\r\n"), 4},
      {Doc("\"v\"=\"\xff\xfe\"\r\n"), 4},
  };
  for (const Case& c : cases) {
    RegText text;
    RegTextError err;
    EXPECT_FALSE(ParseRegText(c.text, &text, &err)) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text << " -> " << err.message;
    EXPECT_FALSE(err.message.empty());
  }
}

TEST(RegText, WriterOutputParsesBackWithTimes) {
  const FileTime base = *ParseFileTime("2021-06-01T12:00:00Z");
  const FileTime later = *ParseFileTime("2022-02-03T04:05:06.1234567Z");
  // The writer is given a default time, which comes back as default_last_write after parsing.
  RegTextWriter w(base);
  w.Key("HKEY_LOCAL_MACHINE\\A", base);
  w.Value("", RegValue::String("def"));
  w.Value("bin", RegValue::Binary(std::vector<uint8_t>(100, 0xAB)));
  w.Value("q\"uote\\d", RegValue::String("two\r\nlines"));
  w.Key("HKEY_LOCAL_MACHINE\\A\\B", later);
  w.Value("d", RegValue::Dword(5));
  std::string out = w.Finish();
  // The first LF comes straight after a CR, so the first line ends in CR LF.
  EXPECT_EQ(out.find('\n'), out.find("\r\n") + 1);  // CR LF line ends
  EXPECT_NE(out.find("\"d\"=dword:00000005\r\n"), std::string::npos);
  // A key's time is written on a ;LastWrite= comment line just before its header, keeping all
  // seven fraction digits.
  EXPECT_NE(out.find(";LastWrite=2022-02-03T04:05:06.1234567Z\r\n[HKEY_LOCAL_MACHINE\\A\\B]"),
            std::string::npos);
  RegText text;
  RegTextError err;
  ASSERT_TRUE(ParseRegText(out, &text, &err)) << err.message << "\n" << out;
  EXPECT_EQ(text.default_last_write, base);
  ASSERT_EQ(text.keys.size(), 2u);
  EXPECT_EQ(text.keys[0].last_write, base);
  EXPECT_EQ(text.keys[1].last_write, later);
  ASSERT_EQ(text.keys[0].values.size(), 3u);
  EXPECT_EQ(text.keys[0].values[1].value.data.size(), 100u);
  // A name with a quote and a backslash must be escaped on writing and restored on parsing.
  EXPECT_EQ(text.keys[0].values[2].name, "q\"uote\\d");
  // CR LF inside a string value must survive the round trip.
  EXPECT_EQ(text.keys[0].values[2].value, RegValue::String("two\r\nlines"));
}

TEST(RegText, FileTimesFormatAndParse) {
  EXPECT_EQ(FormatFileTime(win::FileTimeFromUnixSeconds(0)), "1970-01-01T00:00:00Z");
  // FileTime zero is the start of its own epoch, which is earlier than the Unix epoch above.
  EXPECT_EQ(FormatFileTime(0), "1601-01-01T00:00:00Z");
  // A leap day is accepted.
  EXPECT_EQ(ParseFileTime("2000-02-29T23:59:59Z"), win::FileTimeFromUnixSeconds(951868799));
  // ParseFileTime returns an empty result for a month out of range, a missing T or Z, or a dot
  // with no fraction digits.
  EXPECT_FALSE(ParseFileTime("2000-13-01T00:00:00Z"));
  EXPECT_FALSE(ParseFileTime("2000-01-01 00:00:00"));
  EXPECT_FALSE(ParseFileTime("2000-01-01T00:00:00.Z"));
}

}  // namespace
}  // namespace quorvane::platform::lab
