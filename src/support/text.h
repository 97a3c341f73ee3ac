#pragma once
// Text helpers for UTF-8 strings compared the way Windows compares names:
// without regard to case.
//
// Case folding maps upper-case letters of ASCII, the Latin-1 supplement,
// Latin Extended-A, Greek and Cyrillic to lower case. Every mapping keeps the
// UTF-8 byte length of the character, so the folded text is exactly as long
// as the original and a position found in folded text is the same position
// in the original. Letters whose case partner has another byte length
// (dotted capital I, dotless i, long s) and bytes that are not valid UTF-8
// are left as they are.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace quorvane {

// Folds one code point; code points outside the folded ranges come back unchanged.
char32_t FoldCodePoint(char32_t c);

// Folded copy of text (same byte length).
std::string FoldCase(std::string_view text);
// Folds text into out, replacing its content (lets callers reuse a buffer).
void FoldCaseInto(std::string_view text, std::string& out);
void FoldCaseInPlace(std::string& text);

// Comparisons without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view text, std::string_view part);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// Byte position of the first occurrence of part at or after from, or npos.
// An empty part is found at from (when from <= text.size()).
std::size_t FindNoCase(std::string_view text, std::string_view part, std::size_t from = 0);

// Replaces every occurrence of from (without regard to case), scanning left
// to right without overlap; inserted text is not scanned again. The rest of
// the text keeps its case. An empty from leaves the text unchanged.
std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to);

// Trimming removes bytes up to and including the blank (code <= 32) at the ends.
std::string_view TrimView(std::string_view text);
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Splits text into lines at CR LF, LF or a lone CR. A line break at the very
// end closes the last line and does not start an empty one, so "a\r\nb\r\n"
// gives {"a", "b"} and "" gives no line.
std::vector<std::string> SplitLines(std::string_view text);
// Lines with separator between them (none after the last).
std::string JoinLines(const std::vector<std::string>& lines, std::string_view separator = "\r\n");

// Removes lines equal to an earlier line without regard to case; the first of
// equal lines stays and the order is kept. Linear time.
void RemoveDuplicateLines(std::vector<std::string>& lines);
// Removes lines that are empty after trimming.
void RemoveBlankLines(std::vector<std::string>& lines);

// Delimited text: lines joined with ";". A line that contains a byte up to the
// blank (code <= 32), a ";" or a double quote is written between double
// quotes with every inner double quote doubled. A list holding one empty line
// is written as "" so that it reads back differently from an empty list.
std::string DelimitedText(const std::vector<std::string>& lines);
// Reverse of DelimitedText. An empty text gives no line. A quoted field must
// be closed and be followed by ";" or the end; a double quote inside an
// unquoted field is an error. On error lines is left unchanged.
Status ParseDelimitedText(std::string_view text, std::vector<std::string>* lines);

// Text from outside (host answers, files) made safe to show on a terminal or
// in a log a terminal may show: control characters (C0, DEL, C1), the
// direction overrides and bytes that are not UTF-8 become "<0x1B>",
// "<U+202E>", ... so that no escape sequence reaches the terminal raw.
// keep_line_feeds leaves "\n" (and tabs) of a multi-line text as they are.
std::string EscapeForTerminal(std::string_view text, bool keep_line_feeds = false);

}  // namespace quorvane
