/*
 * Tests the case-folding, comparison, replace, trim, line and delimited-text helpers against
 * tables of inputs and expected outputs. Folding is checked byte for byte on ASCII, two-byte UTF-8
 * letters and invalid bytes, and the no-case comparisons, searches and replacement are expected to
 * agree with it. The line helpers split on CR, LF or CRLF and join with CRLF. The delimited-text
 * writer and parser must round-trip each other, and a parse error must leave the output vector as
 * it was.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// Encodes a code point as one, two or three UTF-8 bytes, so it only covers values below 0x10000;
// for example 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

TEST(FoldCaseTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Upper-case letters fold only where their lower-case partner has the same UTF-8 length; stray
  // lead bytes and cut-off sequences pass through unchanged and do not swallow the ASCII byte
  // after them.
  const Case cases[] = {
      {"ABC xyz Program Files", "abc xyz program files"},
      {"0123456789 -_.\\%$:;\"'[]{}@", "0123456789 -_.\\%$:;\"'[]{}@"},
      {"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ", "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ"},
      {"×÷ßÿ¡©", "×÷ßÿ¡©"},  // non-letters and letters without a two-byte partner
      {"Ÿ", "ÿ"},
      {"ĀĂĄĆČĎĒĚĞĢĪĮĲĶĹĻĽĿŁŃŇŊŌŐŒŔŘŚŠŢŤŦŪŮŰŲŴŶŹŻŽ",
       "āăąćčďēěğģīįĳķĺļľŀłńňŋōőœŕřśšţťŧūůűųŵŷźżž"},
      {"āĺŀž", "āĺŀž"},
      {"İıſĸŉ", "İıſĸŉ"},  // partners of another byte length stay as they are
      {"ΑΒΓΔΩΣς", "αβγδωσσ"},
      {"ΆΈΉΊΌΎΏΪΫ", "άέήίόύώϊϋ"},
      {"АБВЖЯЁЂЏЀ", "абвжяёђџѐ"},
      {"ѠҊӀӁӐӾԀ", "ѡҋӏӂӑӿԁ"},
      {"µ", "μ"},
      {"漢字 € 😀", "漢字 € 😀"},
      // Bytes that are not valid UTF-8 stay as they are.
      {"\xC3", "\xC3"},
      {"\xC3(\xC3", "\xC3(\xC3"},
      {"\x80\xBF\xFF\xFE", "\x80\xBF\xFF\xFE"},
      {"A\xC3" "A", "a\xC3" "a"},
      {"\xE2\x82", "\xE2\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldCase(c.in), c.out) << c.in;
    // A copy, because the in-place form overwrites its argument and c.in must stay intact for the
    // failure message.
    std::string in_place = c.in;
    FoldCaseInPlace(in_place);
    EXPECT_EQ(in_place, c.out) << c.in;
  }
}

// Walks every code point that UTF-8 writes in one or two bytes, so each of them is checked singly
// and then again inside one long run.
TEST(FoldCaseTest, EveryTwoByteCodePointKeepsLengthAndFoldsOnce) {
  std::string all;
  std::string all_folded;
  for (char32_t c = 0; c < 0x800; ++c) {
    const char32_t f = FoldCodePoint(c);
    // Folding must keep the byte length, so folded text is always exactly as long as the input.
    ASSERT_EQ(Utf8(c).size(), Utf8(f).size()) << std::hex << static_cast<unsigned>(c);
    // Folding twice must give the same result as folding once.
    ASSERT_EQ(FoldCodePoint(f), f) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(FoldCase(Utf8(c)), Utf8(f)) << std::hex << static_cast<unsigned>(c);
    all += Utf8(c);
    all_folded += Utf8(f);
  }
  // Long runs take the eight-bytes-at-a-time path for ASCII.
  EXPECT_EQ(FoldCase(all), all_folded);
  // The first three code points are one byte each, so substr(3) still starts on a character
  // boundary but moves every following byte to a different offset.
  EXPECT_EQ(FoldCase(all.substr(3)), all_folded.substr(3));
  // '@' and '[' sit just before 'A' and just after 'Z', and '`' and '{' do the same for the
  // lower-case letters, so only A to Z may change.
  EXPECT_EQ(FoldCase("@AZ[`az{ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "@az[`az{abcdefghijklmnopqrstuvwxyz");
}

TEST(TextCompareTest, WithoutRegardToCase) {
  EXPECT_TRUE(EqualsNoCase("C:\\Program Files\\ACME", "c:\\program files\\acme"));
  EXPECT_TRUE(EqualsNoCase("Ärger Σ", "äRGER σ"));
  EXPECT_TRUE(EqualsNoCase("", ""));
  EXPECT_FALSE(EqualsNoCase("abc", "abd"));
  EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
  // Accents are not removed: é and e stay different.
  EXPECT_FALSE(EqualsNoCase("é", "e"));

  EXPECT_TRUE(ContainsNoCase("\\\\HOST\\C$\\Program Files\\Acme\\Tool.EXE", "acme\\tool.exe"));
  EXPECT_TRUE(ContainsNoCase("ПРОДУКТ Ëx", "дукт ëX"));
  // An empty needle is found in any text, but a non-empty one is never found in empty text.
  EXPECT_TRUE(ContainsNoCase("abc", ""));
  EXPECT_FALSE(ContainsNoCase("abc", "abcd"));
  EXPECT_FALSE(ContainsNoCase("", "a"));

  EXPECT_TRUE(StartsWithNoCase("%ProgramFiles%\\Acme", "%PROGRAMFILES%"));
  EXPECT_FALSE(StartsWithNoCase("Acme", "Acme2"));
  EXPECT_TRUE(EndsWithNoCase("setup.EXE", ".exe"));
  EXPECT_FALSE(EndsWithNoCase("setup.exe", "setup.exe2"));
  // Ŀ and ŀ differ in their first byte; cutting the text must not hide that.
  EXPECT_FALSE(StartsWithNoCase("Ŀx", "\xC4"));
  // Ŀ is U+013F, bytes C4 BF, and ŀ is U+0140, bytes C5 80; the text folds to C5 80 78, so a lone
  // C5 is a prefix of it and C4 is not.
  EXPECT_TRUE(StartsWithNoCase("Ŀx", "\xC5"));

  // Positions are byte positions of the original text.
  EXPECT_EQ(FindNoCase("ÉCOLE école", "ÉCOLE"), 0u);
  // É takes two bytes, so "ÉCOLE " covers bytes 0 to 6 and the second word starts at byte 7;
  // starting at 1 skips the first match.
  EXPECT_EQ(FindNoCase("ÉCOLE école", "ÉCOLE", 1), 7u);
  // An empty needle is found at the start position itself, while a start beyond the end gives
  // npos.
  EXPECT_EQ(FindNoCase("abc", "", 2), 2u);
  EXPECT_EQ(FindNoCase("abc", "x"), std::string::npos);
  EXPECT_EQ(FindNoCase("abc", "a", 4), std::string::npos);
}

// Matches are replaced left to right without overlap: "aaaa" with "aa" gives two replacements,
// while "aaa" leaves its last 'a'. An empty pattern changes nothing, and the replacement keeps its
// own case.
TEST(ReplaceAllNoCaseTest, Table) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  };
  const Case cases[] = {
      {"\\\\PC1\\C$\\Program Files (x86)\\Acme\\a.dll", "\\PROGRAM FILES (X86)\\", "\\Program Files\\",
       "\\\\PC1\\C$\\Program Files\\Acme\\a.dll"},
      {"C$\\x;c$\\y;C$", "c$", "D$", "D$\\x;D$\\y;D$"},
      {"aaaa", "AA", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "B", "bb", "abbc"},  // inserted text is not scanned again
      {"abc", "", "x", "abc"},
      {"abc", "abcd", "x", "abc"},
      {"KeepThisCase", "this", "That", "KeepThatCase"},
      {"ÉCOLE et école", "École", "X", "X et X"},
      {"Σ-ς-σ", "σ", "s", "s-s-s"},
      {"", "a", "b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAllNoCase(c.text, c.from, c.to), c.out) << c.text << " / " << c.from;
  }
}

TEST(TrimTest, RemovesBlanksAndControlBytesAtTheEnds) {
  // Spaces, tabs, CR, LF and control bytes such as 0x01 and 0x1F are stripped at both ends; blanks
  // inside are kept.
  EXPECT_EQ(Trim(" \t\r\n a b \x01\x1F "), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  a  "), "a  ");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  EXPECT_EQ(Trim("é "), "é");  // bytes above 127 are not blanks
}

// CRLF, a lone LF and a lone CR each end a line. A final terminator adds no empty line, but
// "a\r\r\n" is a CR and then a CRLF, and so yields two lines.
TEST(SplitLinesTest, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc\r\n", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\r\r\n", {"a", ""}},
      {"a\n\r", {"a", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
  // Lines are joined with CRLF by default, with no separator after the last one.
  EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb");
  EXPECT_EQ(JoinLines({"a", "b"}, ";"), "a;b");
  EXPECT_EQ(JoinLines({}), "");
}

TEST(LineRemovalTest, DuplicatesFirstKeptInOrder) {
  std::vector<std::string> lines = {"Acme", "b", "ACME", "B", "c", "école", "ÉCOLE", "acme ", "c"};
  // Duplicates are compared without regard to case; the first spelling is kept in its place, and
  // "acme " differs because blanks are not trimmed.
  RemoveDuplicateLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Acme", "b", "c", "école", "acme "}));

  std::vector<std::string> many;
  for (int i = 0; i < 20000; ++i) many.push_back("Line" + std::to_string(i % 5000));
  RemoveDuplicateLines(many);
  ASSERT_EQ(many.size(), 5000u);
  EXPECT_EQ(many.front(), "Line0");
  EXPECT_EQ(many.back(), "Line4999");
}

TEST(LineRemovalTest, BlankLines) {
  std::vector<std::string> lines = {"a", "", "   ", "\t\r", " b ", "c"};
  // Lines made only of blanks or control bytes go; " b " stays with its blanks.
  RemoveBlankLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", " b ", "c"}));
}

TEST(EscapeForTerminalTest, ControlsOverridesAndStrayBytesBecomeVisible) {
  struct Case {
    std::string in;
    // When set, LF and tab are left as they are while CR is still escaped, as the fourth case
    // shows.
    bool keep_line_feeds;
    std::string out;
  } cases[] = {
      {"C:\\Program Files\\Acme \xC3\xA9\xE2\x82\xAC", false, "C:\\Program Files\\Acme \xC3\xA9\xE2\x82\xAC"},
      {"red\x1b[31m.txt", false, "red<0x1B>[31m.txt"},
      {"a\r\nb\tc\x7f", false, "a<0x0D><0x0A>b<0x09>c<0x7F>"},
      {"a\r\nb\tc", true, "a<0x0D>\nb\tc"},
      {std::string("nul\0x", 5), false, "nul<0x00>x"},
      {"csi\xC2\x9B" "2J", false, "csi<0x9B>2J"},            // C1 control in UTF-8
      {"raw\x9B" "2J \xff", false, "raw<0x9B>2J <0xFF>"},       // not UTF-8
      {"\xE2\x80\xAEtxt.exe", false, "<U+202E>txt.exe"},        // right-to-left override
      {"\xED\xA0\x80", false, "<0xED><0xA0><0x80>"},           // a surrogate is not UTF-8
      {"cut\xE2\x82", false, "cut<0xE2><0x82>"},
  };
  // Stray bytes print as <0xHH>, a C1 control in valid UTF-8 prints its code point in the same
  // form, and U+202E prints as <U+202E>.
  for (const Case& c : cases) EXPECT_EQ(EscapeForTerminal(c.in, c.keep_line_feeds), c.out) << c.in;
}

TEST(DelimitedTextTest, WritesAndReadsBack) {
  struct Case {
    std::vector<std::string> lines;
    const char* text;
  };
  // Fields are joined with ';' and are quoted when they hold a blank, ';', a quote, a tab or a
  // control byte, with inner quotes doubled. A lone empty field is written as two quotes so it
  // differs from an empty list, while an empty field next to a separator stays bare.
  const Case cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"Acme Tool"}, "\"Acme Tool\""},
      {{"a", "b"}, "a;b"},
      {{"a", "", "b"}, "a;;b"},
      {{"a", ""}, "a;"},
      {{"x;y", "z"}, "\"x;y\";z"},
      {{"say \"hi\"", "q"}, "\"say \"\"hi\"\"\";q"},
      {{"\"", "tab\there"}, "\"\"\"\";\"tab\there\""},
      {{"ctl\x01"}, "\"ctl\x01\""},
      {{"%programfiles%\\Acme\\é.exe", "x"}, "%programfiles%\\Acme\\é.exe;x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DelimitedText(c.lines), c.text);
    // The stale entry proves that a successful parse replaces the vector rather than appending to
    // it.
    std::vector<std::string> back = {"stale"};
    ASSERT_TRUE(ParseDelimitedText(c.text, &back).ok()) << c.text;
    EXPECT_EQ(back, c.lines) << c.text;
  }
}

TEST(DelimitedTextTest, BadTextIsAnErrorAndChangesNothing) {
  // The cases are an unclosed quote, a quote opening a later field that never closes, text after a
  // closing quote, a quote inside a bare field, and a doubled quote read as an escaped quote,
  // which leaves the field unclosed.
  for (const char* bad : {"\"abc", "a;\"b", "\"a\"b;c", "a\"b", "\"a\"\""}) {
    std::vector<std::string> lines = {"kept"};
    const Status s = ParseDelimitedText(bad, &lines);
    EXPECT_FALSE(s.ok()) << bad;
    EXPECT_FALSE(s.message().empty()) << bad;
    EXPECT_EQ(lines, std::vector<std::string>{"kept"}) << bad;
  }
  // Blanks outside quotes are kept as part of the field.
  std::vector<std::string> lines;
  // The parser accepts a bare field with a blank, although the writer would quote it.
  ASSERT_TRUE(ParseDelimitedText("a b;c", &lines).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"a b", "c"}));
}

}  // namespace
}  // namespace quorvane
