/*
 * Checks the table of setting definitions and the rules that turn stored or typed text into
 * values. The table must hold 102 Settings and 5 LiveUpdateSettings entries with unique names, in
 * a fixed order and with fixed defaults and ranges; name lookup is exact, with a separate
 * case-insensitive search. Stored text is read leniently: bad flags and integers take a fallback
 * and integers are clamped to range. Text typed by a user is strict and is refused with a message
 * naming the setting, without echoing a secret.
 */
#include "settings/setting_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace quorvane {
namespace {

TEST(SettingKeys, SectionsHoldTheDocumentedNumberOfEachType) {
  std::map<SettingType, int> settings_types;
  for (const SettingDef& d : SettingDefsOf(SettingSection::kSettings)) {
    EXPECT_EQ(d.section, SettingSection::kSettings) << d.name;
    ++settings_types[d.type];
  }
  EXPECT_EQ(SettingDefsOf(SettingSection::kSettings).size(), 102u);
  EXPECT_EQ(settings_types[SettingType::kFlag], 92);
  EXPECT_EQ(settings_types[SettingType::kInteger], 5);
  EXPECT_EQ(settings_types[SettingType::kString], 2);

  auto live = SettingDefsOf(SettingSection::kLiveUpdateSettings);
  ASSERT_EQ(live.size(), 5u);
  for (const SettingDef& d : live) EXPECT_EQ(d.section, SettingSection::kLiveUpdateSettings);
  EXPECT_EQ(AllSettingDefs().size(), 107u);

  std::set<std::string> names;
  for (const SettingDef& d : AllSettingDefs()) {
    EXPECT_TRUE(names.insert(std::string(d.name)).second) << "duplicate " << d.name;
    // Each name maps back to its key and each key to its own definition, so lookups by name and by
    // key agree.
    EXPECT_EQ(FindSettingKey(d.name), d.key);
    EXPECT_EQ(DefOf(d.key).name, d.name);
  }
}

TEST(SettingKeys, TableOrderFollowsTheDocumentedTables) {
  auto all = AllSettingDefs();
  // The indices mark where documented groups start and end; Settings fill 0 to 101, so all[102] is
  // the first of the five LiveUpdateSettings entries and UseProxy, at 106, is the last.
  EXPECT_EQ(all.front().name, "ExtractAndAnalyzeCLSIDs");
  EXPECT_EQ(all[8].name, "SearchFileSystem");
  EXPECT_EQ(all[24].name, "SearchCriteriaStoragePath");
  EXPECT_EQ(all[26].name, "AlwaysPing");
  EXPECT_EQ(all[39].name, "FileSystemProgramFilesDir");
  EXPECT_EQ(all[63].name, "SearchSoftwareKeys");
  EXPECT_EQ(all[89].name, "ProtectOSAndRelatedDataFromBeenSearchedFileSystem");
  EXPECT_EQ(all[96].name, "ProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem");
  EXPECT_EQ(all[97].name, "MaxInputFileSizeKB");
  EXPECT_EQ(all[98].name, "MaxIpRangeAddresses");
  EXPECT_EQ(all[102].name, "ProxyServer");
  EXPECT_EQ(all.back().name, "UseProxy");
}

TEST(SettingKeys, DefaultsMatchTheTables) {
  // Every flag is on by default except these.
  const std::set<std::string> off = {
      "AlwaysUseOldProgramFilesForX64OS", "ReportEachFileToStatusBar",
      "ReportEachFileToListView", "ReportEachRegistryKeyToStatusBar",
      "ReportEachRegistryKeyToListView", "ReportEstablishedConnectionType",
      "StartWinmgmtService", "RemoteServicesModeAutomatic",
      "RevertRemoteServicesToOriginalState", "CreateConnectionCheckThread",
      "FileSystemCommonDocuments", "FileSystemPersonal", "FileSystemMyPictures",
      "FileSystemFavorites", "SearchControlKeys", "SearchESENTKeys",
      "SearchDIFxAndDIFxAppKeys", "UseProxy"};
  for (const SettingDef& d : AllSettingDefs()) {
    if (d.type != SettingType::kFlag) continue;
    EXPECT_EQ(d.default_text, off.count(std::string(d.name)) ? "0" : "1") << d.name;
  }
  // min and max here are the range that stored integers are clamped to and typed integers must
  // fall within.
  struct IntCase {
    SettingKey key;
    std::string_view def;
    int min, max;
  } ints[] = {{SettingKey::kPingResponse, "3", 1, 100},
              {SettingKey::kMaxExecuteThreads, "5", 1, 100},
              {SettingKey::kConnectionCheckTime, "60", 1, 60}};
  for (const IntCase& c : ints) {
    const SettingDef& d = DefOf(c.key);
    EXPECT_EQ(d.type, SettingType::kInteger);
    EXPECT_EQ(d.default_text, c.def) << d.name;
    EXPECT_EQ(d.min, c.min) << d.name;
    EXPECT_EQ(d.max, c.max) << d.name;
  }
  EXPECT_EQ(DefOf(SettingKey::kApplicationSkinName).default_text, "Neutral");
  EXPECT_EQ(DefOf(SettingKey::kProxyPort).default_text, "8080");
  EXPECT_EQ(DefOf(SettingKey::kProxyServer).default_text, "");
  EXPECT_TRUE(DefOf(SettingKey::kHttpPassword).secret);
  // HttpPassword must be the only secret, the one setting whose typed value is kept out of error
  // messages.
  int secrets = 0;
  for (const SettingDef& d : AllSettingDefs()) secrets += d.secret ? 1 : 0;
  EXPECT_EQ(secrets, 1);
}

TEST(SettingKeys, LookupIsExactWithACaseInsensitiveFallbackForSuggestions) {
  EXPECT_EQ(FindSettingKey("MaxExecuteThreads"), SettingKey::kMaxExecuteThreads);
  // The exact lookup is case-sensitive; only the separate search below ignores case.
  EXPECT_FALSE(FindSettingKey("maxexecutethreads"));
  EXPECT_FALSE(FindSettingKey("MaxExecuteThread"));
  EXPECT_FALSE(FindSettingKey(""));
  EXPECT_EQ(FindSettingKeyIgnoringCase("maxEXECUTEthreads"), SettingKey::kMaxExecuteThreads);
  EXPECT_FALSE(FindSettingKeyIgnoringCase("MaxExecuteThread"));
}

// Text that parses wholly as an integer is on unless it is zero, so 2, -1, +3 and even an
// overflowing number are on while 00 is off; empty or non-numeric text such as yes or 1x gives the
// fallback.
TEST(SettingKeys, StoredFlagsAreOnForAnyIntegerButZero) {
  struct Case {
    std::string_view text;
    bool fallback;
    bool expected;
  } cases[] = {
      {"0", true, false},  {"1", false, true},   {"2", false, true},
      {"-1", false, true}, {"", true, true},     {"", false, false},
      {"yes", true, true}, {"yes", false, false}, {"00", true, false},
      {"+3", false, true}, {"1x", false, false}, {"99999999999999999999", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStoredFlag(c.text, c.fallback), c.expected)
        << "'" << c.text << "' fallback " << c.fallback;
  }
}

// Out-of-range numbers clamp to min or max, overflowing ones included; text that is not wholly a
// number, such as empty, abc or 12abc, takes the fallback.
TEST(SettingKeys, StoredIntegersFallBackToTheDefaultAndClamp) {
  const SettingDef& ping = DefOf(SettingKey::kPingResponse);
  const SettingDef& threads = DefOf(SettingKey::kMaxExecuteThreads);
  const SettingDef& check = DefOf(SettingKey::kConnectionCheckTime);
  struct Case {
    const SettingDef* def;
    std::string_view text;
    int expected;
  } cases[] = {
      {&ping, "0", 1},         {&threads, "250", 100}, {&check, "90", 60},
      {&ping, "-7", 1},        {&threads, "42", 42},   {&threads, "abc", 5},
      {&threads, "", 5},       {&threads, "12abc", 5}, {&check, "99999999999999999999", 60},
      {&ping, "-99999999999999999999", 1},
  };
  for (const Case& c : cases) {
    // The fallback is built from the definition's default, for example 5 for MaxExecuteThreads,
    // which is what abc, empty and 12abc return.
    int fallback = std::stoi(std::string(c.def->default_text));
    EXPECT_EQ(ParseStoredIntegerSetting(*c.def, c.text, fallback), c.expected)
        << c.def->name << " '" << c.text << "'";
  }
}

// The table pins both ends of each band, for example 5 threads give 10000 ms and 6 give 15000, so
// an off-by-one at any boundary fails.
TEST(SettingKeys, StartDelayUpperBoundFollowsTheThreadCount) {
  const std::pair<int, int> table[] = {{1, 10000},  {5, 10000},  {6, 15000},  {10, 15000},
                                       {11, 25000}, {20, 25000}, {21, 35000}, {35, 35000},
                                       {36, 45000}, {50, 45000}, {51, 60000}, {75, 60000},
                                       {76, 90000}, {100, 90000}};
  for (auto [threads, upper] : table) {
    EXPECT_EQ(StartDelayUpperBoundMs(threads), upper) << threads;
  }
  EXPECT_EQ(kStartDelayLowerBoundMs, 1000);
}

// Flags accept on/off, true/false in any case and 1/0, stored as 1 or 0; integers outside min to
// max are refused instead of clamped; strings keep blanks as typed, the empty string included, but
// may not contain line breaks.
TEST(SettingKeys, UserValuesAreValidatedWithoutClamping) {
  struct Case {
    SettingKey key;
    std::string_view input;
    std::optional<std::string> stored;
  } cases[] = {
      {SettingKey::kAlwaysPing, "on", "1"},
      {SettingKey::kAlwaysPing, "TRUE", "1"},
      {SettingKey::kAlwaysPing, "1", "1"},
      {SettingKey::kAlwaysPing, "off", "0"},
      {SettingKey::kAlwaysPing, "False", "0"},
      {SettingKey::kAlwaysPing, "0", "0"},
      {SettingKey::kAlwaysPing, "2", std::nullopt},
      {SettingKey::kAlwaysPing, "yes", std::nullopt},
      {SettingKey::kAlwaysPing, "", std::nullopt},
      {SettingKey::kMaxExecuteThreads, "1", "1"},
      {SettingKey::kMaxExecuteThreads, "100", "100"},
      {SettingKey::kMaxExecuteThreads, "0", std::nullopt},
      {SettingKey::kMaxExecuteThreads, "101", std::nullopt},
      {SettingKey::kMaxExecuteThreads, "5.5", std::nullopt},
      {SettingKey::kMaxExecuteThreads, "", std::nullopt},
      {SettingKey::kConnectionCheckTime, "61", std::nullopt},
      {SettingKey::kSearchCriteriaStoragePath, " D:\\Store ", " D:\\Store "},
      {SettingKey::kSearchCriteriaStoragePath, "", ""},
      {SettingKey::kSearchCriteriaStoragePath, "a\nb", std::nullopt},
      {SettingKey::kProxyServer, "proxy\r", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<std::string> got = NormalizeUserValue(DefOf(c.key), c.input, &error);
    EXPECT_EQ(got, c.stored) << DefOf(c.key).name << " '" << c.input << "'";
    if (!c.stored) {
      // Every refusal's message names the setting.
      EXPECT_NE(error.find(DefOf(c.key).name), std::string::npos) << error;
    }
  }
}

// A port may be empty or 1 to 65535 with no sign, blank or overflow; a password must be UTF-8
// without NULs; a skin name may not hold control characters; any string may be at most
// kMaxSettingTextBytes long, and one byte more is refused.
TEST(SettingKeys, TextsNoUserCouldTypeAreRefusedWithTheReason) {
  struct Case {
    SettingKey key;
    std::string input;
    const char* problem;  // empty: accepted
  } cases[] = {
      {SettingKey::kProxyPort, "", ""},
      {SettingKey::kProxyPort, "1", ""},
      {SettingKey::kProxyPort, "65535", ""},
      {SettingKey::kProxyPort, "-1", "port number from 1 to 65535"},
      {SettingKey::kProxyPort, "0", "port number from 1 to 65535"},
      {SettingKey::kProxyPort, "70000", "port number from 1 to 65535"},
      {SettingKey::kProxyPort, "+80", "port number from 1 to 65535"},
      {SettingKey::kProxyPort, "80 ", "port number from 1 to 65535"},
      {SettingKey::kProxyPort, "99999999999999999999", "port number from 1 to 65535"},
      {SettingKey::kHttpPassword, "p\xC3\xA4ss w\xE2\x82\xACrd", ""},
      {SettingKey::kHttpPassword, "caf\xE9", "must be UTF-8 text"},
      {SettingKey::kHttpPassword, std::string("a\0b", 3), "cannot contain NUL characters"},
      {SettingKey::kApplicationSkinName, "Dark\x1b[2J", "cannot contain control characters"},
      {SettingKey::kApplicationSkinName, "a\tb", "cannot contain control characters"},
      {SettingKey::kSearchCriteriaStoragePath, std::string(kMaxSettingTextBytes, 'a'), ""},
      {SettingKey::kSearchCriteriaStoragePath, std::string(kMaxSettingTextBytes + 1, 'a'),
       "is longer than 32767 bytes"},
  };
  for (const Case& c : cases) {
    const SettingDef& def = DefOf(c.key);
    // An empty expected phrase occurs in any text, so for accepted inputs this comparison always
    // holds; acceptance itself is checked through NormalizeUserValue below.
    EXPECT_EQ(StringValueProblem(def, c.input).find(c.problem) == std::string::npos ? "" : c.problem,
              std::string(c.problem));
    std::string error;
    std::optional<std::string> stored = NormalizeUserValue(def, c.input, &error);
    EXPECT_EQ(stored.has_value(), *c.problem == '\0') << def.name << ": " << error;
    if (!stored) {
      EXPECT_NE(error.find(c.problem), std::string::npos) << error;
      if (def.secret) {
        // For a secret the refused input must not appear in the error, so the password cannot leak
        // into messages.
        EXPECT_EQ(error.find(c.input), std::string::npos) << "the secret was echoed";
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
