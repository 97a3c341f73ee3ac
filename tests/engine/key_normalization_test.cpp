/*
 * Checks two rewrites of registry key paths. NormalizeKey trims known subkey markers from a key,
 * and which rules apply depends on the hive. FixKey and ApplyKeyFixes shorten keys under SOFTWARE
 * to a vendor, policies or plugin root, controlled by three options. Each test passes tables of
 * hive, input and expected key through helpers that name the failing key and its hive. The tables
 * pin down the rule order: inside the Classes group the last applicable rule decides, elsewhere
 * the first rule in list order decides, and the groups run one after another. The last test ties
 * the options to TSettings and checks that both list overloads agree.
 */
#include "engine/key_normalization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/string_list.h"

namespace quorvane {
namespace {

// Short aliases keep the tables readable; the hive matters because some rules run only for
// kCurrentUser.
constexpr SearchHive kCU = SearchHive::kCurrentUser;
constexpr SearchHive kLM = SearchHive::kLocalMachine;

// The expected value is the whole key NormalizeKey returns, so an empty expected string means the
// match dropped the key entirely.
struct KeyCase {
  SearchHive hive;
  std::string key;
  std::string expected;
};

// Uses EXPECT rather than ASSERT, so every row runs even after a failure; the message adds HKCU or
// HKLM because the same key can normalize differently per hive.
void ExpectNormalized(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    EXPECT_EQ(NormalizeKey(c.key, c.hive), c.expected)
        << "key: " << c.key << (c.hive == kCU ? " (HKCU)" : " (HKLM)");
  }
}

// Ends in a backslash so that kProducts + "ABC123" forms the product key and kProducts +
// "ABC123\\Features" one of its subkeys.
const std::string kProducts =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";

// The result is the key up to the backslash before the marker, with the input's own casing kept.
// Marker matching ignores case, as the lowercase row with "INPROCSERVER32" shows. A trailing
// backslash after the marker goes with it. Under TypeLib the cut falls right below the GUID, so
// "{T1}\9.0\0\win32" becomes "{T1}". HKCU keys with a SID in front match the same Classes rules.
TEST(NormalizeKeyTest, ClassesAndShellKeys) {
  ExpectNormalized({
      {kLM, "SOFTWARE\\Classes\\CLSID\\{1B2C}\\InProcServer32", "SOFTWARE\\Classes\\CLSID\\{1B2C}"},
      {kLM, "software\\classes\\clsid\\{1b2c}\\INPROCSERVER32", "software\\classes\\clsid\\{1b2c}"},
      {kCU, "S-1-5-21-7\\Software\\Classes\\CLSID\\{1B2C}\\LocalServer32",
       "S-1-5-21-7\\Software\\Classes\\CLSID\\{1B2C}"},
      {kLM, "SOFTWARE\\Classes\\CLSID\\{1B2C}\\InprocServer32\\", "SOFTWARE\\Classes\\CLSID\\{1B2C}"},
      {kLM, "SOFTWARE\\Classes\\Acme.Doc\\DefaultIcon", "SOFTWARE\\Classes\\Acme.Doc"},
      {kLM, "SOFTWARE\\Classes\\Acme.Doc\\Shell\\Open\\Command", "SOFTWARE\\Classes\\Acme.Doc"},
      {kLM, "SOFTWARE\\Classes\\Acme.Doc\\ShellEx\\PropertySheetHandlers\\X",
       "SOFTWARE\\Classes\\Acme.Doc"},
      {kLM, "SOFTWARE\\Classes\\Acme.Doc\\SupportedTypes", "SOFTWARE\\Classes\\Acme.Doc"},
      {kLM, "SOFTWARE\\Classes\\Interface\\{I9}\\TypeLib", "SOFTWARE\\Classes\\Interface\\{I9}"},
      {kLM, "SOFTWARE\\Classes\\Wow6432Node\\Interface\\{I9}\\TypeLib",
       "SOFTWARE\\Classes\\Wow6432Node\\Interface\\{I9}"},
      {kLM, "SOFTWARE\\Classes\\TypeLib\\{T1}\\9.0\\0\\win32", "SOFTWARE\\Classes\\TypeLib\\{T1}"},
      {kLM, "SOFTWARE\\Classes\\TypeLib\\{T1}\\1.0\\HELPDIR", "SOFTWARE\\Classes\\TypeLib\\{T1}"},
      {kLM, "SOFTWARE\\Classes\\Component Categories\\{C5}\\409",
       "SOFTWARE\\Classes\\Component Categories\\{C5}"},
      {kLM, kProducts + "ABC123\\Features", kProducts + "ABC123"},
      {kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme\\ChannelReferences",
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme"},
      // Remove takes the subkey out of the middle when no cut follows.
      {kLM, "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1B2C}\\InprocServer32\\Extra",
       "SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1B2C}\\Extra"},
      // Case folding beyond ASCII keeps positions.
      {kLM, "SOFTWARE\\Classes\\\xC3\x9C" "ber.Doc\\DEFAULTICON", "SOFTWARE\\Classes\\\xC3\x9C" "ber.Doc"},
  });
}

// Every applicable marker in the Classes group is weighed and the one latest in the group's order
// sets the cut. For "{1B2C}\DefaultIcon\Version" the Version rule wins and cuts at "\Version",
// which leaves "\DefaultIcon" in place.
TEST(NormalizeKeyTest, ClassesGroupLastApplicableRuleWins) {
  ExpectNormalized({
      // "\DefaultIcon" applies, but the later "\Shell" rule decides.
      {kLM, "SOFTWARE\\Classes\\Acme.Doc\\DefaultIcon\\Shell",
       "SOFTWARE\\Classes\\Acme.Doc\\DefaultIcon"},
      // "\Version" comes after "\DefaultIcon" in the group, whatever the
      // order of the two in the key.
      {kLM, "SOFTWARE\\Classes\\CLSID\\{1B2C}\\Version\\DefaultIcon",
       "SOFTWARE\\Classes\\CLSID\\{1B2C}"},
      {kLM, "SOFTWARE\\Classes\\CLSID\\{1B2C}\\DefaultIcon\\Version",
       "SOFTWARE\\Classes\\CLSID\\{1B2C}\\DefaultIcon"},
  });
}

// The FileExts and OpenWith rules run only for kCurrentUser, so the same key under kLocalMachine
// comes back unchanged.
TEST(NormalizeKeyTest, CurrentUserOnlyRules) {
  // Written without a hive prefix so the HKCU rows can prepend the SID while the HKLM row uses it
  // bare.
  const std::string file_exts =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.acme";
  ExpectNormalized({
      {kCU, "S-1-5-21-7\\" + file_exts + "\\UserChoice", "S-1-5-21-7\\" + file_exts},
      {kCU, "S-1-5-21-7\\" + file_exts + "\\OpenWithProgids", "S-1-5-21-7\\" + file_exts},
      {kCU, "S-1-5-21-7\\Software\\Microsoft\\Windows\\Roaming\\OpenWith\\FileExts\\.acme\\UserChoice",
       "S-1-5-21-7\\Software\\Microsoft\\Windows\\Roaming\\OpenWith\\FileExts\\.acme"},
      {kLM, file_exts + "\\UserChoice", file_exts + "\\UserChoice"},
      // Only a whole subkey is removed.
      {kCU, "S-1-5-21-7\\" + file_exts + "\\UserChoiceLatest",
       "S-1-5-21-7\\" + file_exts + "\\UserChoiceLatest"},
  });
}

// A custom verb under Folder\Shell keeps its verb key, and the cut falls only at "\Command". The
// ShellEx handler key stays whole.
TEST(NormalizeKeyTest, FolderShellKeysKeepTheVerb) {
  ExpectNormalized({
      {kLM, "SOFTWARE\\Classes\\Folder\\Shell\\AcmeOpen\\Command",
       "SOFTWARE\\Classes\\Folder\\Shell\\AcmeOpen"},
      {kLM, "SOFTWARE\\Classes\\Folder\\ShellEx\\ContextMenuHandlers\\Acme",
       "SOFTWARE\\Classes\\Folder\\ShellEx\\ContextMenuHandlers\\Acme"},
      // Windows' own verb of Folder still collapses to the shared key.
      {kLM, "SOFTWARE\\Classes\\Folder\\Shell\\Open\\Command", "SOFTWARE\\Classes\\Folder"},
  });
}

// NormalizeKey returns an empty string for a dropped key rather than any parent, so callers must
// be ready for "".
TEST(NormalizeKeyTest, MarkersNeverCutAboveTheKeyBelowTheContext) {
  ExpectNormalized({
      // Names that merely begin like a marker are the product's keys.
      {kLM, "SYSTEM\\CurrentControlSet\\Services\\3ware", "SYSTEM\\CurrentControlSet\\Services\\3ware"},
      {kLM, "SYSTEM\\CurrentControlSet\\Services\\DiagAcme\\Diag",
       "SYSTEM\\CurrentControlSet\\Services\\DiagAcme"},
      {kLM, "SOFTWARE\\Classes\\PathFinder.Doc\\DefaultIcon", "SOFTWARE\\Classes\\PathFinder.Doc"},
      {kLM, "SOFTWARE\\Classes\\PathFinder.Doc", "SOFTWARE\\Classes\\PathFinder.Doc"},
      // A marker that names the key below the context itself marks a shared
      // key: the match is dropped instead of widened to its parent.
      {kLM, "SOFTWARE\\Classes\\Word.Document.12\\shell\\AcmeConvert\\command", ""},
      {kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ChannelReferences\\Acme", ""},
      {kLM, "SOFTWARE\\Microsoft\\Fusion\\NativeImagesIndex\\v2.0.50727_32\\IL\\Acme", ""},
      // A marker before the context is not a subkey of the context.
      {kLM, "SOFTWARE\\Acme\\Path\\Classes\\Thing", "SOFTWARE\\Acme\\Path\\Classes\\Thing"},
  });
}

// Each service subkey marker, including a purely numeric name and a name with a space, cuts back
// to the service key. Both the CurrentControlSet and ControlSet001 spellings and any letter case
// match. In "\Enum\Parameters" the cut falls at Parameters, so that rule comes before Enum in the
// list. The Services key itself stays as given, trailing backslash included, because no marker
// follows it.
TEST(NormalizeKeyTest, ServiceKeys) {
  // Base service key that the rows extend with one subkey each.
  const std::string svc = "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc";
  ExpectNormalized({
      {kLM, svc + "\\Parameters", svc},
      {kLM, svc + "\\Enum", svc},
      {kLM, svc + "\\Security", svc},
      {kLM, svc + "\\24", svc},
      {kLM, svc + "\\Setup Migration", svc},
      {kLM, "system\\controlset001\\services\\AcmeSvc\\INSTANCES\\Acme Instance",
       "system\\controlset001\\services\\AcmeSvc"},
      // The first rule in list order decides, not the first marker in the key.
      {kLM, svc + "\\Enum\\Parameters", svc + "\\Enum"},
      {kLM, svc + "\\Linkage\\1", svc},
      {kLM, svc, svc},
      {kLM, "SYSTEM\\CurrentControlSet\\Services", "SYSTEM\\CurrentControlSet\\Services"},
      {kLM, "SYSTEM\\CurrentControlSet\\Services\\", "SYSTEM\\CurrentControlSet\\Services\\"},
  });
}

// Covers several rule groups in one table. Under Enum\Root only the level below the first instance
// is cut, so "root\0001\0000" becomes "root\0001". Under an installer product,
// "InstallProperties\Patches" loses only "\Patches", which shows that Patches is matched before
// InstallProperties.
TEST(NormalizeKeyTest, NetworkDeviceEnumInstallerEsentAndViewerKeys) {
  const std::string net = "SYSTEM\\CurrentControlSet\\Control\\Network\\{N1}\\{A1}";
  const std::string root = "SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_ACME";
  // Ends in a backslash so rows append "Outlook\\..." or "Registration\\..." directly.
  const std::string office = "SOFTWARE\\Microsoft\\Office\\14.0\\";
  ExpectNormalized({
      {kLM, net + "\\Connection", net},
      {kLM, net + "\\Ndi\\Connection", net + "\\Ndi"},
      {kLM, "SYSTEM\\CurrentControlSet\\Control\\Class\\{C1}\\0001\\Ndi\\Params",
       "SYSTEM\\CurrentControlSet\\Control\\Class\\{C1}\\0001"},
      {kLM, "SYSTEM\\CurrentControlSet\\Control\\Class\\{C1}\\0001\\Linkage",
       "SYSTEM\\CurrentControlSet\\Control\\Class\\{C1}\\0001"},
      {kLM, "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{D1}\\##?#ROOT#ACME#0000#{D1}",
       "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{D1}"},
      {kLM, root + "\\0000", root},
      {kLM, "SYSTEM\\ControlSet001\\Enum\\Root\\LEGACY_ACME\\0001\\Control",
       "SYSTEM\\ControlSet001\\Enum\\Root\\LEGACY_ACME"},
      {kLM, root + "\\0001\\0000", root + "\\0001"},
      {kLM, kProducts + "ABC123\\InstallProperties", kProducts + "ABC123"},
      {kLM, kProducts + "ABC123\\Usage", kProducts + "ABC123"},
      {kLM, kProducts + "ABC123\\InstallProperties\\Patches", kProducts + "ABC123\\InstallProperties"},
      {kLM, "SOFTWARE\\Classes\\Installer\\Products\\ABC123\\Patches",
       "SOFTWARE\\Classes\\Installer\\Products\\ABC123"},
      // Group 1 cuts at "\Features", then group 5 at "\Usage".
      {kLM, kProducts + "ABC123\\Usage\\Features", kProducts + "ABC123"},
      {kLM, "SOFTWARE\\Microsoft\\ESENT\\Process\\acmesvc\\DEBUG",
       "SOFTWARE\\Microsoft\\ESENT\\Process\\acmesvc"},
      {kLM, "SOFTWARE\\Acme\\Viewer\\Settings\\cTopLeftView", "SOFTWARE\\Acme\\Viewer\\Settings"},
      {kCU, "S-1-5-21-7\\Software\\Acme\\Viewer\\cLeftView", "S-1-5-21-7\\Software\\Acme\\Viewer"},
      {kLM, office + "Outlook\\Addins\\Acme.Connect\\Namespaces",
       office + "Outlook\\Addins\\Acme.Connect"},
      {kLM, office + "Registration\\{R1}\\AdvReg", office + "Registration\\{R1}"},
  });
}

// With no marker below a context, the key is returned byte for byte. This includes the empty key,
// a context with a trailing backslash, and a CLSID key that has nothing under its GUID.
TEST(NormalizeKeyTest, KeysNoRuleTouches) {
  ExpectNormalized({
      {kLM, "", ""},
      {kLM, "SOFTWARE", "SOFTWARE"},
      {kLM, "SOFTWARE\\Classes", "SOFTWARE\\Classes"},
      {kLM, "SOFTWARE\\Classes\\", "SOFTWARE\\Classes\\"},
      {kLM, "SOFTWARE\\Acme\\Product\\Settings", "SOFTWARE\\Acme\\Product\\Settings"},
      {kCU, "S-1-5-21-7\\Software\\Acme\\Product", "S-1-5-21-7\\Software\\Acme\\Product"},
      {kLM, "SYSTEM\\CurrentControlSet\\Control\\Acme\\Parameters",
       "SYSTEM\\CurrentControlSet\\Control\\Acme\\Parameters"},
      {kLM, "SOFTWARE\\Classes\\CLSID\\{1B2C}", "SOFTWARE\\Classes\\CLSID\\{1B2C}"},
  });
}

// ---------------------------------------------------------------------------

KeyFixOptions Options(bool brand, bool policies, bool mozilla) {
  // The three flags go in by position as brand, policies, mozilla; every test call site depends on
  // that order.
  KeyFixOptions options;
  options.single_key_in_software_brand = brand;
  options.reduce_policies = policies;
  options.reduce_mozilla_plugins = mozilla;
  return options;
}

// Same shape as KeyCase, but the expected value is FixKey's output.
struct FixCase {
  SearchHive hive;
  std::string key;
  std::string expected;
};

// Runs every row even after a failure and names the hive in the message, as ExpectNormalized does.
void ExpectFixed(const KeyFixOptions& options, const std::vector<FixCase>& cases) {
  for (const FixCase& c : cases) {
    EXPECT_EQ(FixKey(c.key, c.hive, options), c.expected)
        << "key: " << c.key << (c.hive == kCU ? " (HKCU)" : " (HKLM)");
  }
}

// The brand fix rewrites a key under the hive's SOFTWARE (or SOFTWARE\Wow6432Node on HKLM) to
// "SOFTWARE\<vendor>". The output always starts with uppercase SOFTWARE and drops an HKCU SID
// prefix. Depth sets a limit: "\a\b\c\d\e\f" below the vendor, 7 backslashes, is reduced, while
// one more level is left alone.
TEST(ApplyKeyFixesTest, BrandFix) {
  // Every row here must come back unchanged once the brand fix is off, which the loop at the end
  // checks.
  const std::vector<FixCase> reduced = {
      {kLM, "SOFTWARE\\Acme\\Product", "SOFTWARE\\Acme"},
      {kLM, "Software\\Acme\\Product\\1.0\\", "SOFTWARE\\Acme"},
      {kLM, "SOFTWARE\\Acme\\a\\b\\c\\d\\e\\f", "SOFTWARE\\Acme"},  // 7 backslashes
      {kCU, "S-1-5-21-7\\Software\\Acme\\Product", "SOFTWARE\\Acme"},
      {kCU, "S-1-5-21-7\\Software\\Acme", "SOFTWARE\\Acme"},  // hive prefix counts
      {kLM, "SOFTWARE\\Wow6432Node\\Acme\\Product", "SOFTWARE\\Wow6432Node\\Acme"},
      {kLM, "SOFTWARE\\Wow6432Node\\Acme\\a\\b\\c\\d\\e\\f", "SOFTWARE\\Wow6432Node\\Acme"},
  };
  // Left unchanged with the brand fix on: a bare vendor key, keys past the depth limit, certain
  // vendor paths, a Classes subkey, HKCU Wow6432Node keys, empty vendor names and policy keys.
  const std::vector<FixCase> untouched = {
      {kLM, "SOFTWARE\\Acme", "SOFTWARE\\Acme"},
      {kLM, "SOFTWARE\\Acme\\a\\b\\c\\d\\e\\f\\g", "SOFTWARE\\Acme\\a\\b\\c\\d\\e\\f\\g"},
      {kLM, "SOFTWARE\\Microsoft\\Office\\Acme", "SOFTWARE\\Microsoft\\Office\\Acme"},
      {kLM, "SOFTWARE\\Acme\\Classes\\X", "SOFTWARE\\Acme\\Classes\\X"},
      {kLM, "SOFTWARE\\Macromedia\\FlashPlayer\\X", "SOFTWARE\\Macromedia\\FlashPlayer\\X"},
      {kLM, "SOFTWARE\\Wow6432Node\\Acme", "SOFTWARE\\Wow6432Node\\Acme"},
      {kLM, "SOFTWARE\\Wow6432Node\\Acme\\a\\b\\c\\d\\e\\f\\g",
       "SOFTWARE\\Wow6432Node\\Acme\\a\\b\\c\\d\\e\\f\\g"},
      {kCU, "S-1-5-21-7\\Software\\Wow6432Node\\Acme\\X", "S-1-5-21-7\\Software\\Wow6432Node\\Acme\\X"},
      // SOFTWARE deeper in the key is not the hive's SOFTWARE key.
      {kLM, "SYSTEM\\CurrentControlSet\\Services\\Acme\\Software\\X",
       "SYSTEM\\CurrentControlSet\\Services\\Acme\\Software\\X"},
      // No vendor name to reduce to.
      {kCU, "S-1-5-21-7\\SOFTWARE\\", "S-1-5-21-7\\SOFTWARE\\"},
      {kLM, "SOFTWARE\\\\Acme", "SOFTWARE\\\\Acme"},
      // Policy keys belong to the policies fix, also while it does not run.
      {kLM, "SOFTWARE\\Policies\\Acme\\Product", "SOFTWARE\\Policies\\Acme\\Product"},
      {kLM, "SOFTWARE\\Wow6432Node\\Policies\\Acme\\Product",
       "SOFTWARE\\Wow6432Node\\Policies\\Acme\\Product"},
  };
  // The same options run both tables, so reduction and non-reduction are checked under identical
  // settings.
  ExpectFixed(Options(true, false, false), reduced);
  ExpectFixed(Options(true, false, false), untouched);
  // With all fixes off FixKey must return the input itself, not a normalized spelling of it.
  for (const FixCase& c : reduced) {
    EXPECT_EQ(FixKey(c.key, c.hive, Options(false, false, false)), c.key) << c.key;
  }
}

// The policies fix keeps "SOFTWARE\Policies\<vendor>" together with any Wow6432Node or HKCU SID
// prefix, unlike the brand fix. A trailing backslash after the vendor is dropped. Reduction works
// down to "\a\b\c\d\e" below the vendor, but one level deeper the key is left as it is.
TEST(ApplyKeyFixesTest, PoliciesFix) {
  const std::vector<FixCase> reduced = {
      {kLM, "SOFTWARE\\Policies\\Acme\\Product\\Setting", "SOFTWARE\\Policies\\Acme"},
      {kLM, "SOFTWARE\\Policies\\Acme\\", "SOFTWARE\\Policies\\Acme"},
      {kLM, "SOFTWARE\\Policies\\Acme\\a\\b\\c\\d\\e", "SOFTWARE\\Policies\\Acme"},  // 8 levels
      {kLM, "SOFTWARE\\Wow6432Node\\Policies\\Acme\\X", "SOFTWARE\\Wow6432Node\\Policies\\Acme"},
      {kCU, "S-1-5-21-7\\Software\\Policies\\Acme\\X", "S-1-5-21-7\\Software\\Policies\\Acme"},
  };
  // Runs everything with the brand fix both off and on, to show the policies result does not
  // depend on it.
  for (bool brand : {false, true}) {
    ExpectFixed(Options(brand, true, false), reduced);
    // Left alone: one vendor under Policies, the over-deep key, a Policies key with no vendor, and
    // HKCU Wow6432Node policies.
    ExpectFixed(Options(brand, true, false),
                {
                    {kLM, "SOFTWARE\\Policies\\Microsoft\\Windows\\X",
                     "SOFTWARE\\Policies\\Microsoft\\Windows\\X"},
                    {kLM, "SOFTWARE\\Policies\\Acme\\a\\b\\c\\d\\e\\f",
                     "SOFTWARE\\Policies\\Acme\\a\\b\\c\\d\\e\\f"},  // 9 levels
                    {kLM, "SOFTWARE\\Policies\\", "SOFTWARE\\Policies\\"},
                    {kCU, "S-1-5-21-7\\Software\\Wow6432Node\\Policies\\Acme\\X",
                     "S-1-5-21-7\\Software\\Wow6432Node\\Policies\\Acme\\X"},
                });
    // With the policies fix off, the reduced rows keep their input even when brand is on, because
    // policy keys never fall to the brand fix.
    for (const FixCase& c : reduced) {
      EXPECT_EQ(FixKey(c.key, c.hive, Options(brand, false, false)), c.key) << c.key;
    }
  }
}

// The plugins fix cuts a plugin entry back to "MozillaPlugins\<id>" and keeps an HKCU SID prefix.
// It also shortens the Navigator keys to two levels below the vendor. A bare MozillaPlugins key
// has no id and stays.
TEST(ApplyKeyFixesTest, MozillaPluginsAndNetscapeFixes) {
  const std::string plugin = "SOFTWARE\\MozillaPlugins\\@acme.com/Viewer";
  ExpectFixed(Options(true, false, true),
              {
                  {kLM, plugin + "\\MimeTypes\\application/x-acme", plugin},
                  {kLM, "SOFTWARE\\Wow6432Node\\MozillaPlugins\\@acme.com/Viewer\\MimeTypes",
                   "SOFTWARE\\Wow6432Node\\MozillaPlugins\\@acme.com/Viewer"},
                  {kCU, "S-1-5-21-7\\" + plugin + "\\MimeTypes", "S-1-5-21-7\\" + plugin},
                  {kLM, "SOFTWARE\\Netscape\\Netscape Navigator\\Plugins\\Acme",
                   "SOFTWARE\\Netscape\\Netscape Navigator"},
                  {kLM, "SOFTWARE\\MozillaPlugins", "SOFTWARE\\MozillaPlugins"},
              });
  // With brand on and the plugins fix off, the plugin key is not treated as a vendor key and stays
  // whole.
  ExpectFixed(Options(true, false, false),
              {
                  {kLM, plugin + "\\MimeTypes\\application/x-acme",
                   plugin + "\\MimeTypes\\application/x-acme"},
                  // Without the Netscape fix Netscape is an ordinary vendor.
                  {kLM, "SOFTWARE\\Netscape\\Netscape Navigator\\Plugins\\Acme",
                   "SOFTWARE\\Netscape"},
              });
  // With every fix off, even the Navigator key passes through untouched.
  ExpectFixed(Options(false, false, false),
              {{kLM, "SOFTWARE\\Netscape\\Netscape Navigator\\Plugins\\Acme",
                "SOFTWARE\\Netscape\\Netscape Navigator\\Plugins\\Acme"}});
}

TEST(ApplyKeyFixesTest, ListFollowsTheSettingsWithThePoliciesSettingInverted) {
  // The path argument only constructs the settings; the test reads and writes flags through
  // SetFlag alone.
  TSettings settings("C:\\SearchCriteriaStorage");
  const std::vector<std::string> found = {
      "SOFTWARE\\Acme\\Product\\Options",
      "SOFTWARE\\Policies\\Acme\\Product",
      "SOFTWARE\\MozillaPlugins\\@acme.com/Viewer\\MimeTypes",
      "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc",
  };

  // Defaults: all three settings on, so the policies fix does not run.
  TStringList keys(found);
  // Rewrites the list's lines in place for the given hive.
  ApplyKeyFixes(keys, kLM, settings);
  EXPECT_EQ(keys.Lines(), (std::vector<std::string>{
                              "SOFTWARE\\Acme",
                              "SOFTWARE\\Policies\\Acme\\Product",
                              "SOFTWARE\\MozillaPlugins\\@acme.com/Viewer",
                              "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc",
                          }));
  // The list's lookups see the rewritten lines.
  EXPECT_EQ(keys.IndexOf("software\\acme"), 0);
  EXPECT_FALSE(keys.TextContains("Product\\Options"));

  // Turning all three settings off runs only the policies fix, because its setting is read
  // inverted, as the expected lines show.
  settings.SetFlag(SettingKey::kFixRegistryToMakeSingleKeyInSoftwareBrand, false);
  settings.SetFlag(SettingKey::kFixRegistryForSoftwarePolicies, false);
  settings.SetFlag(SettingKey::kFixRegistryForSoftwareMozillaPlugins, false);
  // Assign resets the list to the original keys so the second pass does not start from the first
  // pass's output.
  keys.Assign(found);
  ApplyKeyFixes(keys, kLM, settings);
  EXPECT_EQ(keys.Lines(), (std::vector<std::string>{
                              "SOFTWARE\\Acme\\Product\\Options",
                              "SOFTWARE\\Policies\\Acme",
                              "SOFTWARE\\MozillaPlugins\\@acme.com/Viewer\\MimeTypes",
                              "SYSTEM\\CurrentControlSet\\Services\\AcmeSvc",
                          }));

  std::vector<std::string> plain = found;
  // The vector overload given KeyFixOptions::FromSettings must match the TStringList overload line
  // for line.
  ApplyKeyFixes(plain, kLM, KeyFixOptions::FromSettings(settings));
  EXPECT_EQ(plain, keys.Lines());
}

}  // namespace
}  // namespace quorvane
