#pragma once
// Reduction of registry key paths found by the critical search to the key
// that is removed as a whole. Pure text functions: they never read the
// registry. Key paths carry no hive name; during the HKCU search they still
// begin with the user hive name ("S-1-5-21-...\SOFTWARE\Acme"). Every
// comparison ignores case.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class ISettingsReader;
class TStringList;

// Which hive search a key comes from.
enum class SearchHive { kCurrentUser, kLocalMachine };

// Reduces the key of one registry match by the fixed rule groups (class and
// shell keys, services, network and device classes, Enum\Root, installer,
// ESENT, viewer/Fusion/Office), each group working on the result of the one
// before. In the first group the last rule that applies gives the result; in
// the others the first one does.
//
// A marker is taken as a subkey only below the first component that follows
// its context ("SYSTEM\CurrentControlSet\Services\3ware" keeps its service,
// "\3" is not a subkey there). When a marker names that first component itself
// ("SOFTWARE\Classes\Word.Document.12\..."), the match is a shared key and the
// result is empty: the caller drops empty results. A key no rule touches comes
// back unchanged; an empty key gives an empty result.
std::string NormalizeKey(std::string_view key, SearchHive hive);

// The three result fixes of the settings, in the form the fixes read them.
struct KeyFixOptions {
  // "FixRegistryToMakeSingleKeyInSoftwareBrand": keys below a vendor key of
  // SOFTWARE become the vendor key.
  bool single_key_in_software_brand = true;
  // Reduce keys below SOFTWARE\Policies to the key one level below Policies.
  // Runs while "FixRegistryForSoftwarePolicies" is OFF (that setting keeps
  // policy keys as found).
  bool reduce_policies = false;
  // "FixRegistryForSoftwareMozillaPlugins": keys below SOFTWARE\MozillaPlugins
  // and SOFTWARE\Netscape become the key one level below them.
  bool reduce_mozilla_plugins = true;

  static KeyFixOptions FromSettings(const ISettingsReader& settings);
};

// The fixes applied to one key, in order: brand, policies, MozillaPlugins and
// Netscape. A key that no fix applies to comes back unchanged.
//
// Brand fix: a key whose root is SOFTWARE (after the user hive name on HKCU)
// with 2 to 7 backslashes becomes "SOFTWARE\" + vendor, and on HKLM a key
// below SOFTWARE\Wow6432Node with 3 to 8 backslashes becomes
// "SOFTWARE\Wow6432Node\" + vendor; keys containing "Classes\",
// "MozillaPlugins\", "Macromedia\" or "Microsoft\" are left alone, and so are
// keys below Policies (and below Netscape while the Netscape fix runs), which
// belong to their own fixes.
// Policies, MozillaPlugins and Netscape fixes: a key of 3 to 8 levels below
// one of these roots is cut after the component that follows the root (the
// policies fix skips keys containing "Microsoft\").
std::string FixKey(std::string_view key, SearchHive hive, const KeyFixOptions& options);

// Rewrites every line of a hive's key list in place with FixKey.
void ApplyKeyFixes(TStringList& keys, SearchHive hive, const KeyFixOptions& options);
void ApplyKeyFixes(std::vector<std::string>& keys, SearchHive hive, const KeyFixOptions& options);
// The same with the options read from the settings.
void ApplyKeyFixes(TStringList& keys, SearchHive hive, const ISettingsReader& settings);

}  // namespace quorvane
