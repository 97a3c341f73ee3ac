// The one-item checks and the built-in lists they use.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>

#include "filter_fixture.h"
#include "protection/builtin_lists.h"

namespace quorvane {
namespace {

using testing::FilterFixture;

// The counts pin the sizes of the built-in lists, so adding or removing an entry must change the
// numbers here.
TEST(BuiltinListsTest, CountsAndShapes) {
  namespace p = protection;
  EXPECT_EQ(p::kSharedRegistryKeys.size(), 28u);
  EXPECT_EQ(p::kRegistryKeysOsEqual.size(), 133u);
  EXPECT_EQ(p::kSkippedVendorKeys.size(), 10u);
  // The second half of the shared keys is the first half in the 32-bit view.
  for (std::size_t i = 0; i < 14; ++i) {
    // substr(9) drops the nine characters of "SOFTWARE\", so an entry "SOFTWARE\X" must be
    // mirrored at i + 14 by "SOFTWARE\Wow6432Node\X".
    const std::string_view k = p::kSharedRegistryKeys[i];
    ASSERT_TRUE(k.starts_with("SOFTWARE\\"));
    EXPECT_EQ(p::kSharedRegistryKeys[i + 14],
              "SOFTWARE\\Wow6432Node\\" + std::string(k.substr(9)));
  }
  // The value check's runtime libraries are the file check's without msdia80.
  std::vector<std::string_view> expected;
  // expected keeps the order of kRuntimeLibraries, and vector equality compares in order, so the
  // value list must keep that same order.
  for (const auto name : p::kRuntimeLibraries) {
    if (name != "msdia80.dll") expected.push_back(name);
  }
  EXPECT_EQ(expected, std::vector<std::string_view>(p::kRuntimeLibrariesForValues.begin(),
                                                    p::kRuntimeLibrariesForValues.end()));
  // Entries carry no blanks around them: the trimmed comparisons of the
  // pruning operations rely on it.
  for (const p::EntryList list :
       {p::kSharedRegistryKeys, p::kSkippedVendorKeys, p::kSearchFilesOsContaining,
        p::kSearchFilesOsEqual, p::kSearchFilesAlwaysEqual, p::kMakerProducts,
        p::kSearchFoldersOsContaining, p::kSearchFoldersOsEqual, p::kSearchFoldersAlwaysEqual,
        p::kRegistryKeysAlwaysEqual, p::kRegistryKeysAlwaysContaining, p::kRegistryKeysOsEqual,
        p::kRegistryKeysOsMoreEqual, p::kRegistryKeysOsContaining, p::kRegistryKeysFinalEqual,
        p::kRegistryKeysFinalContaining, p::kSearchProtectedKeyContaining, p::kRootOrSharedKeys,
        p::kCriticalRegistryEqual, p::kCriticalRegistryContaining, p::kRuntimeLibraries,
        p::kProtectedFileContaining, p::kProtectedFileEqual, p::kProtectedFolderContaining,
        p::kProtectedFolderEqual, p::kProtectedKeyOsContaining, p::kProtectedKeyOsEqual,
        p::kProtectedKeyAlwaysContaining, p::kProtectedKeyAlwaysEqual}) {
    // Each entry must be non-empty and equal to its own trimmed text.
    for (const auto e : list) {
      EXPECT_FALSE(e.empty());
      EXPECT_EQ(TrimView(e), e);
    }
  }
}

TEST(ChecksTest, FilterListsAreExposedForTheRegistrySearch) {
  FilterFixture f;
  // The filter exposes the same 28 shared keys as the built-in list, and a lower-case path finds a
  // matching entry.
  EXPECT_EQ(f.filter.SharedRegistryKeys().Count(), 28);
  EXPECT_TRUE(f.filter.SharedRegistryKeys().TextContains("software\\odbc\\odbcinst.ini"));
  TStringList vendors({"Acme", "Microsoft", "NVIDIA Corporation", "MyClientsTool", "Wow6432Node"});
  // Every line that contains a skipped vendor key is removed; only "Acme" survives, so the four
  // other names each contain an entry of that list.
  for (const auto& v : f.filter.SkippedVendorKeys()) RemoveLinesContaining(v, vendors);
  EXPECT_EQ(vendors.Lines(), std::vector<std::string>{"Acme"});
}

// Holds the expected answer of one check with the gating setting on and with it off.
struct CheckCase {
  std::string what;
  std::function<bool(const TProtectionFilter&)> check;
  bool when_on;
  bool when_off;
};

// A fresh fixture per setting keeps one pass from affecting the other. No filter files are loaded,
// so only the built-in lists decide.
void RunCases(SettingKey gate, const std::vector<CheckCase>& cases) {
  for (const bool on : {true, false}) {
    FilterFixture f;
    f.settings.SetFlag(gate, on);
    for (const auto& c : cases) {
      // Labels each failure with the case name and whether the setting was on or off.
      SCOPED_TRACE(c.what + (on ? " (on)" : " (off)"));
      EXPECT_EQ(c.check(f.filter), on ? c.when_on : c.when_off);
    }
  }
}

TEST(ChecksTest, ProtectedFilesAndFolders) {
  // The stored path keeps its placeholders, and the host path is the resolved share path; several
  // cases pass an empty host path.
  auto file = [](std::string stored, std::string host) {
    return [=](const TProtectionFilter& f) { return f.IsProtectedFile(stored, host); };
  };
  auto folder = [](std::string stored) {
    return [=](const TProtectionFilter& f) { return f.IsProtectedFolder(stored, ""); };
  };
  // Every case expects false when the setting is off, so this setting gates all file and folder
  // protection.
  RunCases(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem, {
      {"runtime in System32", file("%winsys%\\MSVCR100.dll", "\\\\H\\C$\\Windows\\System32\\msvcr100.dll"), true, false},
      {"runtime in SysWOW64", file("%winsys64%\\mfc120u.dll", "\\\\H\\C$\\Windows\\syswow64\\mfc120u.dll"), true, false},
      {"runtime in a program folder", file("%programfiles%\\Acme\\msvcr100.dll", "\\\\H\\C$\\Program Files\\Acme\\msvcr100.dll"), false, false},
      {"shared fragment", file("%programfiles%\\Common Files\\Microsoft Shared\\VBA\\x.dll", ""), true, false},
      {"control by name anywhere", file("%programfiles%\\Acme\\mscomctl.ocx", ""), true, false},
      {"whole path", file("%WIN%\\inf", ""), true, false},
      {"whole path only", file("%win%\\inf\\acme.inf", ""), false, false},
      {"product file", file("%programfiles%\\Acme\\Widget\\bin\\widget.dll", "\\\\H\\C$\\Program Files\\Acme\\Widget\\bin\\widget.dll"), false, false},
      {"folder fragment", folder("%win%\\Logs\\Acme"), true, false},
      {"folder whole", folder("%programfilesdirx86%\\Common Files"), true, false},
      {"folder below whole", folder("%programfilesdirx86%\\Common Files\\Acme"), false, false},
      {"folder of a product", folder("%programfiles%\\Acme\\Widget"), false, false},
  });
}

TEST(ChecksTest, ProtectedRegistryKeysAndValues) {
  auto key = [](std::string k) { return [=](const TProtectionFilter& f) { return f.IsProtectedRegistryKey(k); }; };
  auto value = [](std::string v) { return [=](const TProtectionFilter& f) { return f.IsProtectedRegistryValue(v); }; };
  // The group 2 cases expect true with the setting off too, so those entries are not gated. The
  // leading blank in the "no trimming" case is enough to make the key unprotected.
  RunCases(SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem, {
      {"group 2 equal", key("SYSTEM\\CurrentControlSet\\Control\\GroupOrderList"), true, true},
      {"group 2 contains, cut fragment", key("SYSTEM\\CurrentControlSet\\Control\\GroupOrderListX"), true, true},
      {"group 2 MozillaPlugins", key("software\\mozillaplugins"), true, true},
      {"group 1 equal", key("SOFTWARE\\Microsoft\\Notepad"), true, false},
      {"group 1 contains", key("SOFTWARE\\Microsoft\\VisualStudio\\14.0\\Acme"), true, false},
      {"group 1 equal only", key("SOFTWARE\\Microsoft\\Notepad\\Acme"), false, false},
      {"product key", key("SOFTWARE\\Acme\\Widget"), false, false},
      {"product uninstall key", key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Widget"), false, false},
      {"no trimming in checks", key(" SOFTWARE\\Microsoft\\Notepad"), false, false},
      {"value with runtime", value("C:\\Windows\\System32\\MSVCP110.dll"), true, false},
      {"msdia80 is not a value entry", value("C:\\Program Files\\Common Files\\msdia80.dll"), false, false},
      {"product value", value("C:\\Program Files\\Acme\\widget.exe"), false, false},
  });
}

TEST(ChecksTest, SearchWalkKeys) {
  auto search = [](std::string k) { return [=](const TProtectionFilter& f) { return f.IsSearchProtectedKey(k); }; };
  auto root = [](std::string k) { return [=](const TProtectionFilter& f) { return f.IsRootOrSharedKey(k); }; };
  // IsRootOrSharedKey answers the same with the setting off, matches a trailing backslash and
  // case-folded text, and rejects keys below a root.
  RunCases(SettingKey::kProtectOSAndRelatedDataFromBeenSearchedRegistrySystem, {
      {"side by side", search("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SideBySide\\Winners"), true, false},
      {"firewall anywhere", search("SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\FIREWALLPolicy"), true, false},
      {"product key", search("SOFTWARE\\Acme"), false, false},
      {"root equal", root("software\\wow6432node\\classes"), true, true},
      {"root with backslash", root("SYSTEM\\CurrentControlSet\\Control\\"), true, true},
      {"below a root", root("SOFTWARE\\Classes\\Acme.Doc"), false, false},
  });
}

TEST(ChecksTest, KnownShellExtensionNamesEqualWithoutCase) {
  FilterFixture f;
  // Before ShellExtensionNames.txt is loaded, no name is known.
  EXPECT_FALSE(f.filter.IsKnownShellExtensionName("Compressed (zipped) Folder"));
  f.Load({{"ShellExtensionNames.txt", {"Compressed (zipped) Folder", "Shell Icon Overlay Identifier"}}});
  EXPECT_TRUE(f.filter.IsKnownShellExtensionName("compressed (ZIPPED) folder"));
  // The whole name must match, so a prefix such as "Compressed" is not a known name.
  EXPECT_FALSE(f.filter.IsKnownShellExtensionName("Compressed"));
  EXPECT_FALSE(f.filter.IsKnownShellExtensionName("Acme Context Menu"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// After loading, workers read the filter at the same time as the window
// thread; every reader must see the answers of a lone reader.
TEST(ConcurrencyTest, ConcurrentReadersAgreeWithALoneReader) {
  testing::FilterFixture f;
  f.Load({{"ServiceNames.txt", {"Dhcp", "Tcpip"}}, {"ProcessFilters.txt", {"svchost.exe"}},
          {"FileSystem.txt", {"\\System32\\msvcp"}}});
  std::vector<std::string> keys, files;
  // With 400 Dhcp keys (i a multiple of 5) and 286 msvcp files (multiples of 7 from 0 to 1995),
  // the lone run keeps 1600 keys and 1714 files.
  for (int i = 0; i < 2000; ++i) {
    keys.push_back(i % 5 == 0 ? "SYSTEM\\CurrentControlSet\\Services\\Dhcp\\P" + std::to_string(i)
                              : "SOFTWARE\\Acme\\K" + std::to_string(i));
    files.push_back(i % 7 == 0 ? "\\\\H\\C$\\Windows\\System32\\msvcp" + std::to_string(i) + ".dll"
                               : "\\\\H\\C$\\Program Files\\Acme\\f" + std::to_string(i));
  }
  auto run = [&] {
    // Each run filters its own copies, so the only state shared between threads is the loaded
    // filter.
    TStringList k(keys), fl(files);
    f.filter.RemoveProtectedServices(k);
    f.filter.FilterRegistryKeys(k);
    f.filter.FilterSearchFiles(fl);
    RemoveLinesContainingAny(fl, f.filter.FileSystem());
    int protected_items = 0;
    for (const auto& key : keys) protected_items += f.filter.IsProtectedRegistryKey(key) ? 1 : 0;
    for (const auto& file : files) protected_items += f.filter.IsProtectedFile(file, file) ? 1 : 0;
    return std::make_tuple(k.Lines(), fl.Lines(), protected_items);
  };
  // The reference is computed on this thread before any worker starts.
  const auto expected = run();
  EXPECT_EQ(std::get<0>(expected).size(), 1600u);
  EXPECT_EQ(std::get<1>(expected).size(), 1714u);
  std::vector<std::thread> threads;
  std::vector<decltype(run())> results(4);
  // results is sized up front and each thread writes only its own slot, with t captured by value,
  // so no two threads write the same element.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[static_cast<std::size_t>(t)] = run(); });
  for (auto& th : threads) th.join();
  // Whole tuples are compared: both filtered lists in order and the count of protected items.
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace quorvane
