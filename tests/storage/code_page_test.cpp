/*
 * Tests conversion between a project file's bytes and UTF-8 text. On reading, a byte-order mark
 * selects UTF-8 or UTF-16, valid UTF-8 stays UTF-8, and anything else makes the whole file
 * Windows-1252. Bytes that fit neither are refused with their line. On writing, the input must be
 * valid UTF-8, and characters Windows-1252 lacks are reported with their line and code point. A
 * failed call in either direction leaves the output string as it was.
 */
#include "storage/code_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvane {
namespace {

using ::testing::HasSubstr;

// One detection case: a trace label, the raw bytes, and the encoding and UTF-8 text expected back.
struct DecodeCase {
  const char* label;
  std::string bytes;
  DetectedEncoding encoding;
  std::string text;
};

// Empty input counts as UTF-8, and a byte-order mark is stripped from the decoded text.
TEST(CodePageTest, DetectsTheEncodingAndDecodesToUtf8) {
  const DecodeCase cases[] = {
      {"empty", "", DetectedEncoding::kUtf8, ""},
      {"ascii", "%programfiles%\\Acme\r\n", DetectedEncoding::kUtf8, "%programfiles%\\Acme\r\n"},
      {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC\r\n", DetectedEncoding::kUtf8, "caf\xC3\xA9 \xE2\x82\xAC\r\n"},
      {"1252 latin-1 range", "caf\xE9\r\n", DetectedEncoding::kWindows1252, "caf\xC3\xA9\r\n"},
      {"1252 euro and quotes", "\x80 \x93x\x94 \x9F", DetectedEncoding::kWindows1252,
       "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xC5\xB8"},
      // One byte that breaks UTF-8 makes the whole file Windows-1252.
      {"mixed reads as 1252", "\xC3\xA9 \xE9", DetectedEncoding::kWindows1252,
       "\xC3\x83\xC2\xA9 \xC3\xA9"},
      {"overlong utf-8 is not utf-8", "\xC0\xAF", DetectedEncoding::kWindows1252, "\xC3\x80\xC2\xAF"},
      {"utf-8 bom", "\xEF\xBB\xBF" "caf\xC3\xA9", DetectedEncoding::kUtf8Bom, "caf\xC3\xA9"},
      {"utf-16 le", std::string("\xFF\xFE" "a\0\xE9\0\r\0\n\0", 10), DetectedEncoding::kUtf16Le,
       "a\xC3\xA9\r\n"},
      {"utf-16 be with surrogate pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6),
       DetectedEncoding::kUtf16Be, "\xF0\x9F\x98\x80"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    DetectedEncoding encoding{};
    ASSERT_TRUE(DecodeProjectBytes(c.bytes, &text, &encoding));
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(text, c.text);
  }
}

TEST(CodePageTest, BytesThatAreNeitherUtf8Nor1252AreRefusedWithTheirLine) {
  for (char undefined : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
    std::string text = "unchanged";
    Status s = DecodeProjectBytes(std::string("one\r\ntwo ") + undefined + "\r\n", &text);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.message(), HasSubstr("line 2"));
    EXPECT_EQ(text, "unchanged");
  }
  std::string text;
  Status broken = DecodeProjectBytes(std::string("\xFF\xFE" "a\0\n\0\x00\xD8", 8), &text);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.message(), HasSubstr("line 2"));
  EXPECT_FALSE(DecodeProjectBytes(std::string("\xFF\xFE" "a", 3), &text));
}

// Each defined high byte on its own is detected as Windows-1252 and must encode back to the same
// byte; the five bytes skipped here are the ones refused above.
TEST(CodePageTest, EveryWindows1252CharacterSurvivesReadAndWrite) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    const std::string original(1, static_cast<char>(b));
    std::string text, bytes;
    ASSERT_TRUE(DecodeProjectBytes(original, &text)) << b;
    ASSERT_TRUE(EncodeProjectText(text, ProjectEncoding::kWindows1252, &bytes)) << b;
    EXPECT_EQ(bytes, original) << b;
  }
}

// Each case places a character Windows-1252 cannot hold on a known line; the message must name
// that line, the code point and the target encoding.
TEST(CodePageTest, CharactersOutside1252AreReportedNotMangled) {
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {"ok\r\n\xE4\xB8\xAD", "line 2: the character U+4E2D"},
      {"\xF0\x9F\x98\x80", "line 1: the character U+01F600"},
      {"a\r\nb\r\n\xC2\x81", "line 3: the character U+0081"},  // a C1 control, not the byte 0x81
  };
  for (const Case& c : cases) {
    std::string bytes = "unchanged";
    Status s = EncodeProjectText(c.text, ProjectEncoding::kWindows1252, &bytes);
    ASSERT_FALSE(s) << c.text;
    EXPECT_THAT(s.message(), HasSubstr(c.expected));
    EXPECT_THAT(s.message(), HasSubstr("Windows-1252"));
    EXPECT_EQ(bytes, "unchanged");
  }
}

TEST(CodePageTest, WritingRequiresValidUtf8) {
  std::string bytes;
  ASSERT_TRUE(EncodeProjectText("caf\xC3\xA9", ProjectEncoding::kUtf8, &bytes));
  EXPECT_EQ(bytes, "caf\xC3\xA9");
  for (ProjectEncoding encoding : {ProjectEncoding::kUtf8, ProjectEncoding::kWindows1252}) {
    Status s = EncodeProjectText("a\r\n\xE9t\xE9", encoding, &bytes);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.message(), HasSubstr("line 2"));
  }
}

}  // namespace
}  // namespace quorvane
