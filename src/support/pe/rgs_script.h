#pragma once
// ATL registrar scripts (the "REGISTRY" resources of COM modules, .rgs files):
// parsing into registry key and value entries, and writing them back.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {D1E2F3A4-...} = s 'Acme Widget Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// Replacements (%MODULE%, ...) are expanded inside names and values after the
// script is split into tokens, so that a replacement text holding quotes or
// braces (a folder named "O'Brien") cannot change the script's structure.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace quorvane::pe {

enum class RgsRoot {
  kClassesRoot,    // HKCR, HKEY_CLASSES_ROOT
  kCurrentUser,    // HKCU, HKEY_CURRENT_USER
  kLocalMachine,   // HKLM, HKEY_LOCAL_MACHINE
  kUsers,          // HKU, HKEY_USERS
  kCurrentConfig,  // HKCC, HKEY_CURRENT_CONFIG
};

// The long name, "HKEY_CLASSES_ROOT".
std::string_view RgsRootName(RgsRoot root);
// The short name the registrar writes, "HKCR".
std::string_view RgsRootShortName(RgsRoot root);

// What unregistering does with a key.
enum class RgsKeyMode {
  kNormal,       // removed on unregister when it holds nothing else
  kNoRemove,     // never removed
  kForceRemove,  // removed with its whole subtree before registering
  kDelete,       // removed when registering
};

enum class RgsValueType : char {
  kString = 's',        // REG_SZ
  kExpandString = 'e',  // REG_EXPAND_SZ
  kDword = 'd',         // REG_DWORD
  kMultiString = 'm',   // REG_MULTI_SZ, parts separated by "\0"
  kBinary = 'b',        // REG_BINARY, hexadecimal digits
};

struct RgsEntry {
  RgsRoot root = RgsRoot::kClassesRoot;
  std::string key;  // path below the root, parts joined by "\"
  bool is_value = false;
  // Keys:
  RgsKeyMode mode = RgsKeyMode::kNormal;
  // Values (is_value): an empty name is the key's default value.
  std::string value_name;
  RgsValueType type = RgsValueType::kString;
  std::string data;  // as written, after replacements

  // REG_DWORD data: decimal, or hexadecimal with "0x" or "&H".
  std::optional<uint32_t> DwordData() const;
  // REG_BINARY data: pairs of hexadecimal digits.
  std::optional<std::string> BinaryData() const;
  // REG_MULTI_SZ data split at the "\0" separators.
  std::vector<std::string> MultiStringData() const;

  friend bool operator==(const RgsEntry&, const RgsEntry&) = default;
};

struct RgsParseOptions {
  // Replacement names without the percent signs, matched ignoring case;
  // "%%" always stands for one "%".
  std::map<std::string, std::string> replacements;
};

struct RgsScript {
  // Keys before their values and subkeys, in script order; a key written as
  // `Name = s 'x'` gives a key entry followed by its default value entry.
  std::vector<RgsEntry> entries;
  // Replacement names the script used that the options did not define (the
  // first 64); the text is kept as written ("%APPID%").
  std::vector<std::string> unknown_replacements;
};

// Parses script text (UTF-8). Errors give the line; entries read before the
// error stay in `out`.
Status ParseRgsScript(std::string_view text, const RgsParseOptions& options, RgsScript* out);
// Parses a REGISTRY resource: UTF-16LE with a byte-order mark, UTF-8, or a
// Windows-1252 text.
Status ParseRgsResource(std::string_view bytes, const RgsParseOptions& options, RgsScript* out);

// Writes entries as a script with CR LF line ends and tab indents; intermediate
// keys that have no entry of their own are written as NoRemove. Text is
// written as given (a "%MODULE%" stays a replacement); quotes are doubled.
// Errors for an empty key part, a value without its key path, and text the
// script syntax cannot carry (line breaks in names).
Status WriteRgsScript(const std::vector<RgsEntry>& entries, std::string* out);

}  // namespace quorvane::pe
