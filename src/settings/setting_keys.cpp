/*
 * Builds one constant table of setting definitions from the key macro list, then answers lookups,
 * parses stored text and validates user input against it. Compile-time checks tie the table length
 * to kSettingCount and each entry's position to its enum value, so DefOf indexes the table
 * directly instead of searching. SettingDefsOf splits the table at the count of "Settings"
 * entries, so it assumes every "Settings" row comes before the live-update rows. Stored text is
 * read leniently: out-of-range integers clamp and unparsable text falls back. NormalizeUserValue
 * is strict and returns the canonical stored form.
 */
#include "settings/setting_keys.h"

#include <charconv>
#include <limits>

#include "support/code_page.h"

namespace quorvane {
namespace {

// The secret field is set only on the row whose stringized name equals "HttpPassword"; renaming
// that key in the macro list would silently drop the protection.
constexpr SettingDef kDefs[] = {
#define QUORVANE_SETTING_DEF(section, name, type, def, lo, hi)                               \
  SettingDef{SettingKey::k##name, SettingSection::k##section, #name, SettingType::type, def, \
             lo, hi, std::string_view(#name) == "HttpPassword"},
    QUORVANE_SETTING_KEYS(QUORVANE_SETTING_DEF)
#undef QUORVANE_SETTING_DEF
};

// A row added to or removed from the macro list without updating kSettingCount fails the build
// here.
static_assert(std::size(kDefs) == kSettingCount);

// Each entry's key must equal its index, because DefOf and IndexOf use the enum value as the array
// position.
constexpr bool TableIsInEnumOrder() {
  for (size_t i = 0; i < std::size(kDefs); ++i) {
    if (static_cast<size_t>(kDefs[i].key) != i) return false;
  }
  return true;
}
static_assert(TableIsInEnumOrder());

// Counts the rows of one section at compile time. With 107 rows and 5 live-update rows,
// kSettingsCount is 102.
constexpr size_t CountSection(SettingSection s) {
  size_t n = 0;
  for (const SettingDef& d : kDefs) n += d.section == s ? 1 : 0;
  return n;
}
constexpr size_t kSettingsCount = CountSection(SettingSection::kSettings);

// Folds only ASCII A-Z; every other byte, including UTF-8 lead and continuation bytes, compares as
// is.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view SectionName(SettingSection section) {
  return section == SettingSection::kSettings ? kSettingsSectionName : kLiveUpdateSectionName;
}

std::span<const SettingDef> AllSettingDefs() { return kDefs; }

std::span<const SettingDef> SettingDefsOf(SettingSection section) {
  std::span<const SettingDef> all = kDefs;
  // "Settings" gets the first kSettingsCount rows (102) and the live-update section gets the rest
  // (5), which is correct only while the sections stay contiguous in table order.
  return section == SettingSection::kSettings ? all.first(kSettingsCount)
                                              : all.subspan(kSettingsCount);
}

const SettingDef& DefOf(SettingKey key) { return kDefs[IndexOf(key)]; }

// Linear, case-sensitive scan; with duplicate names the first row wins.
std::optional<SettingKey> FindSettingKey(std::string_view name) {
  for (const SettingDef& d : kDefs) {
    if (d.name == name) return d.key;
  }
  return std::nullopt;
}

std::optional<SettingKey> FindSettingKeyIgnoringCase(std::string_view name) {
  for (const SettingDef& d : kDefs) {
    if (EqualsIgnoringCase(d.name, name)) return d.key;
  }
  return std::nullopt;
}

// Examples: "+42" gives 42 and "-7" gives -7. "+" alone becomes empty and gives nullopt. " 5" and
// "5x" are rejected by from_chars or the end check. A value beyond 64 bits sets a range error and
// gives nullopt.
std::optional<long long> ParseStoredInteger(std::string_view text) {
  // Decimal with an optional sign, nothing else (no blanks, no trailing text).
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0" is off and "abc" or "" takes the fallback. A 64-bit overflow such as "100000000000000000000"
// passes the digit scan below and reads as on. Many zeros still parse as 0 and read as off.
bool ParseStoredFlag(std::string_view text, bool fallback) {
  std::optional<long long> v = ParseStoredInteger(text);
  if (!v) {
    // An integer too large for 64 bits is still a number, and not 0.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    bool all_digits = !digits.empty();
    bool all_zero = true;
    for (char c : digits) {
      if (c < '0' || c > '9') all_digits = false;
      if (c != '0') all_zero = false;
    }
    if (all_digits) return !all_zero;
    return fallback;
  }
  return *v != 0;
}

// With range 1..100, "500" gives 100, "-3" gives 1, "-99999999999999999999" also gives 1 through
// the overflow branch, and "12a" returns the fallback unchanged.
int ParseStoredIntegerSetting(const SettingDef& def, std::string_view text, int fallback) {
  std::optional<long long> v = ParseStoredInteger(text);
  if (!v) {
    // Out of 64-bit range still clamps to the nearest bound.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    bool all_digits = !digits.empty();
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (!all_digits) return fallback;
    return negative ? def.min : def.max;
  }
  if (*v < def.min) return def.min;
  if (*v > def.max) return def.max;
  return static_cast<int>(*v);
}

// The checks run in this order, so the first problem found is the one reported. Bytes 0x80 and
// above pass the control check because of the unsigned cast and are judged by the UTF-8 test
// instead.
std::string StringValueProblem(const SettingDef& def, std::string_view text) {
  if (text.size() > kMaxSettingTextBytes) {
    return "is longer than " + std::to_string(kMaxSettingTextBytes) + " bytes";
  }
  for (char c : text) {
    if (c == '\0') return "cannot contain NUL characters";
    if (c == '\r' || c == '\n') return "cannot contain line breaks";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "cannot contain control characters";
  }
  if (!IsValidUtf8(text)) return "must be UTF-8 text (the bytes given are in another encoding)";
  // A sign is rejected before parsing, so "+80" fails even though ParseStoredInteger would accept
  // it. "70000" fails on range, and "" is allowed.
  if (def.key == SettingKey::kProxyPort && !text.empty()) {
    std::optional<long long> port =
        text.front() == '+' || text.front() == '-' ? std::nullopt : ParseStoredInteger(text);
    if (!port || *port < 1 || *port > 65535) return "must be empty or a port number from 1 to 65535";
  }
  return {};
}

// Flags match case-insensitively, so "TRUE" stores "1". Integers are rejected outside [min, max]
// rather than clamped, and "+07" is stored as "7". Strings are returned byte for byte once they
// pass StringValueProblem.
std::optional<std::string> NormalizeUserValue(const SettingDef& def, std::string_view input,
                                              std::string* error) {
  auto fail = [&](std::string message) -> std::optional<std::string> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  switch (def.type) {
    case SettingType::kFlag: {
      static constexpr std::string_view kOn[] = {"1", "on", "true"};
      static constexpr std::string_view kOff[] = {"0", "off", "false"};
      for (std::string_view s : kOn) {
        if (EqualsIgnoringCase(input, s)) return std::string("1");
      }
      for (std::string_view s : kOff) {
        if (EqualsIgnoringCase(input, s)) return std::string("0");
      }
      return fail(std::string(def.name) + " is a flag: use 1, 0, on, off, true or false");
    }
    case SettingType::kInteger: {
      std::optional<long long> v = ParseStoredInteger(input);
      if (!v || *v < def.min || *v > def.max) {
        return fail(std::string(def.name) + " must be a whole number from " +
                    std::to_string(def.min) + " to " + std::to_string(def.max));
      }
      return std::to_string(*v);
    }
    case SettingType::kString:
      if (std::string problem = StringValueProblem(def, input); !problem.empty()) {
        return fail(std::string(def.name) + " " + problem);
      }
      return std::string(input);
  }
  // Reached only when def.type holds a value outside the three enumerators.
  return fail("unknown setting type");
}

// A step function of the thread count. For example, 8 threads gives 15000 and anything above 75
// gives 90000, paired with the fixed 1000 ms lower bound.
int StartDelayUpperBoundMs(int max_execute_threads) {
  if (max_execute_threads <= 5) return 10000;
  if (max_execute_threads <= 10) return 15000;
  if (max_execute_threads <= 20) return 25000;
  if (max_execute_threads <= 35) return 35000;
  if (max_execute_threads <= 50) return 45000;
  if (max_execute_threads <= 75) return 60000;
  return 90000;
}

}  // namespace quorvane
