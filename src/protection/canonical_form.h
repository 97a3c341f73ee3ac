#pragma once
// The form Windows acts on when it is given a path or a registry key.
//
// Windows drops the trailing dots and blanks of every name of a path and
// reads repeated separators as one, so "%win% " or "%programfiles%." name
// the Windows and Program Files folders while no text comparison with
// "%win%" or "%programfiles%" says so. Every protection check therefore
// runs on the canonical form, and a removal refuses an item whose text
// differs from its canonical form by more than letter case: it is either a
// mistake or a disguise, and "repairing" it would remove something the
// project does not name as written.
//
// Paths here are relative: the text below a share root ("Windows\System32"),
// without the separator that follows the root. Keys are key paths without
// their hive ("SOFTWARE\Acme").
#include <string>
#include <string_view>

namespace quorvane::protection {

enum class NameKind {
  kPath,  // "/" is a separator, as the Win32 file functions read it
  kKey,   // "/" is a character of a key name ("text/html")
};

// Why `text` is not in canonical form, or "" when it is. One trailing
// separator is accepted ("%programfiles%\Acme\" names the folder Acme); a
// leading one is not, nor an empty name between two separators, a name
// ending in a dot or blank, a "." or ".." name, a control character or, in
// a path, a short 8.3 alias ("PROGRA~1"), which Windows reads as the long
// name it stands for.
std::string_view NonCanonicalReason(std::string_view text, NameKind kind);

// The canonical form: separators are "\", empty names and the trailing
// dots and blanks of every name are dropped (a name of dots only, "." or
// "..", is kept as it stands), and the text is case folded. Used to compare
// lists of protected items with an item that passed NonCanonicalReason.
std::string CanonicalForm(std::string_view text, NameKind kind);

// A canonical key with every "wow6432node" name removed and every
// "controlsetNNN" below "system" read as "currentcontrolset": both
// registry views and every control set of a key compare alike.
std::string ViewNeutralKey(std::string_view canonical_key);

// Whether `folded` equals `ancestor` or lies below it (both canonical).
bool IsAtOrBelow(std::string_view folded, std::string_view ancestor);

}  // namespace quorvane::protection
