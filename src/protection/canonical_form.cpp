/*
 * Checks and builds the text form that protection checks compare for paths and registry keys.
 * NonCanonicalReason splits the text at backslashes and returns the first reason Windows would
 * read a name differently. CanonicalForm rebuilds the text with "\" separators, trimmed names and
 * folded case. ViewNeutralKey then merges registry views and control sets, and IsAtOrBelow
 * compares canonical texts by whole names. None of the functions keeps state.
 */
#include "protection/canonical_form.h"

#include <cctype>

#include "support/text.h"

namespace quorvane::protection {

namespace {

bool IsSeparator(char c, NameKind kind) { return c == '\\' || (kind == NameKind::kPath && c == '/'); }

// "PROGRA~1", "ACMEWI~1.EXE": Windows reads such a name as the short alias
// of a long one, which no text comparison sees.
bool IsShortAlias(std::string_view name) {
  // With no dot, substr(0, npos) takes the whole name as the base. "PROGRA~1" passes: its base has
  // 8 characters and only digits follow the tilde. "ACMEWI~12.EXE" fails because its base has 9
  // characters.
  const size_t dot = name.rfind('.');
  const std::string_view base = name.substr(0, dot);
  if (base.size() > 8 || (dot != std::string_view::npos && name.size() - dot - 1 > 3)) return false;
  const size_t tilde = base.find('~');
  if (tilde == std::string_view::npos || tilde + 1 == base.size()) return false;
  for (size_t i = tilde + 1; i < base.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(base[i]))) return false;
  }
  return true;
}

bool IsDotsOnly(std::string_view name) {
  return !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

std::string_view NonCanonicalReason(std::string_view text, NameKind kind) {
  if (text.empty()) return {};
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return "a control character";
  }
  if (kind == NameKind::kPath && text.find('/') != std::string_view::npos) {
    return "a forward slash as separator";
  }
  if (text.front() == '\\') return "a separator at the start";
  std::string_view body = text;
  if (body.back() == '\\') body.remove_suffix(1);  // "Acme\" names Acme
  size_t start = 0;
  // start may reach body.size() so the name after the last separator is checked too: "a\b" yields
  // "a", then "b". Two trailing separators leave an empty last name, which is reported as repeated
  // separators.
  while (start <= body.size()) {
    size_t end = body.find('\\', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view name = body.substr(start, end - start);
    if (name.empty()) return "repeated separators";
    // This is tested before the trailing-dot rule so "." and ".." get their own reason.
    if (name == "." || name == "..") return "a \".\" or \"..\" name";
    if (name.back() == '.' || name.back() == ' ') return "a name ending in a dot or blank";
    if (kind == NameKind::kPath && IsShortAlias(name)) return "a short (8.3) name";
    start = end + 1;
  }
  return {};
}

std::string CanonicalForm(std::string_view text, NameKind kind) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // For example, "%win% \System32." yields "%win%" and "System32", which become "%win%\system32".
  // Leading, repeated and trailing separators make empty names, and those are skipped.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end], kind)) ++end;
    std::string_view name = text.substr(start, end - start);
    // A name made only of dots is kept whole, since trimming would turn ".." into an empty name
    // and drop it.
    if (!IsDotsOnly(name)) {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    }
    if (!name.empty()) {
      if (!out.empty()) out += '\\';
      out += name;
    }
    start = end + 1;
  }
  FoldCaseInPlace(out);
  return out;
}

std::string ViewNeutralKey(std::string_view canonical_key) {
  std::string out;
  out.reserve(canonical_key.size());
  size_t start = 0;
  int index = 0;
  bool under_system = false;
  while (start <= canonical_key.size()) {
    size_t end = canonical_key.find('\\', start);
    if (end == std::string_view::npos) end = canonical_key.size();
    std::string_view name = canonical_key.substr(start, end - start);
    start = end + 1;
    // Empty and wow6432node names are skipped without advancing index, so
    // "software\wow6432node\acme" gives "software\acme".
    if (name.empty() || name == "wow6432node") continue;
    if (index == 0) under_system = name == "system";
    // Only the second kept name below "system" is rewritten: "system\controlset002\services" gives
    // "system\currentcontrolset\services". "controlset1" has 11 characters, not 13, so it does not
    // match.
    if (index == 1 && under_system && name.size() == 13 && name.substr(0, 10) == "controlset" &&
        std::isdigit(static_cast<unsigned char>(name[10])) &&
        std::isdigit(static_cast<unsigned char>(name[11])) &&
        std::isdigit(static_cast<unsigned char>(name[12]))) {
      name = "currentcontrolset";
    }
    if (!out.empty()) out += '\\';
    out += name;
    ++index;
  }
  return out;
}

bool IsAtOrBelow(std::string_view folded, std::string_view ancestor) {
  if (ancestor.empty()) return true;
  // The character after the prefix must be a separator: "windows\system32" is below "windows", but
  // "windowsold" is not. An empty ancestor holds every text.
  return folded.size() >= ancestor.size() && folded.compare(0, ancestor.size(), ancestor) == 0 &&
         (folded.size() == ancestor.size() || folded[ancestor.size()] == '\\');
}

}  // namespace quorvane::protection
