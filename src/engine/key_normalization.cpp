#include "engine/key_normalization.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>

#include "settings/settings.h"
#include "support/string_list.h"
#include "support/text.h"

namespace quorvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;

enum class Action {
  kCut,     // keep the text before the marker
  kRemove,  // delete the marker wherever it stands as a whole subkey
};

// Fragments are stored folded, so a key is folded once per group and then
// searched with plain finds (folding keeps byte positions).
struct Rule {
  std::vector<std::string> contexts;  // any one of them
  std::string absent;                 // must not occur; empty for none
  std::string marker;
  Action action = Action::kCut;
  bool current_user_only = false;
};

using RuleGroup = std::vector<Rule>;

class GroupBuilder {
 public:
  // One rule per marker, in the order given.
  GroupBuilder& Cut(std::initializer_list<std::string_view> contexts,
                    std::initializer_list<std::string_view> markers, std::string_view absent = {}) {
    return Add(contexts, markers, absent, Action::kCut);
  }
  GroupBuilder& Remove(std::initializer_list<std::string_view> contexts, std::string_view marker) {
    return Add(contexts, {marker}, {}, Action::kRemove);
  }
  GroupBuilder& CurrentUserOnly(bool on) {
    current_user_only_ = on;
    return *this;
  }
  RuleGroup Take() { return std::move(rules_); }

 private:
  GroupBuilder& Add(std::initializer_list<std::string_view> contexts,
                    std::initializer_list<std::string_view> markers, std::string_view absent,
                    Action action) {
    for (std::string_view marker : markers) {
      Rule rule;
      for (std::string_view context : contexts) rule.contexts.push_back(FoldCase(context));
      rule.absent = FoldCase(absent);
      rule.marker = FoldCase(marker);
      rule.action = action;
      rule.current_user_only = current_user_only_;
      rules_.push_back(std::move(rule));
    }
    return *this;
  }

  RuleGroup rules_;
  bool current_user_only_ = false;
};

// Group 1: classes and shell keys. Evaluated as a whole; the last rule that
// applies wins.
RuleGroup ClassesGroup() {
  GroupBuilder g;
  g.CurrentUserOnly(true)
      .Remove({"\\Roaming\\OpenWith"}, "\\UserChoice")
      .Remove({"\\Explorer\\FileExts"}, "\\UserChoice")
      .Remove({"SOFTWARE\\Classes\\"}, "\\OpenWithProgids")
      .Remove({"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\"},
              "\\OpenWithProgids")
      .CurrentUserOnly(false);
  g.Remove({"\\Classes\\Folder\\Shell"}, "\\Command");
  g.Cut({"\\Classes\\"},
        {"\\DefaultIcon", "\\ToolboxBitmap32", "\\Elevation", "\\Path", "\\SourceList", "\\CurVer",
         "\\1.0\\0\\win32", "\\1.0\\HELPDIR", "\\1.0\\0\\win64", "\\1.1\\0\\win32", "\\1.1\\HELPDIR",
         "\\Parameters", "\\1.1", "\\1.3", "\\ProgID", "\\VersionIndependentProgID",
         "\\LocalServer32"});
  g.Remove({"\\Classes\\"}, "\\InProcServer32");
  g.Cut({"\\Classes\\"}, {"\\InstallProperties"});
  g.Cut({"\\Installer\\UserData\\S-1-5-18\\Products\\"}, {"\\Features"});
  g.Cut({"\\Classes\\"}, {"\\6.1", "\\ProxyStubClsid", "\\ProxyStubClsid32", "\\ProxyStubClsid64",
                          "\\NumMethods", "\\1.0", "\\2.0", "\\3.0", "\\Instance"});
  g.Cut({"\\Classes\\CLSID\\"}, {"\\11.0.0.0", "\\RTFClassName", "\\InprocHandler32",
                                 "\\LocalServer", "\\DesignerFeatures", "\\ShellFolder"});
  g.Cut({"SOFTWARE\\Classes\\"}, {"\\InfoPage", "\\Insertable", "\\Protool", "\\Cur Ver"});
  g.Cut({"\\Classes\\CLSID\\"},
        {"\\Programmable", "\\AuxUserType", "\\DataFormats", "\\DefaultExtension", "\\MiscStatus",
         "\\PersistentHandler", "\\Printable", "\\Verb", "\\Control", "\\DocObject",
         "\\EnableFullPage", "\\Implemented Categories", "\\Version", "\\AutoTreatAs", "\\TreatAs",
         "\\PersistentAddinsRegistered"});
  g.Cut({"SOFTWARE\\Classes\\"}, {"\\Shell\\Open", "\\Shell\\Print", "\\Shell\\PrintTo",
                                  "\\Shell\\Read", "\\OpenWithList", "\\PersistentHandler"});
  g.Cut({"SOFTWARE\\Classes\\"}, {"\\ShellEx", "\\Protocol"}, "\\Classes\\Folder\\");
  g.Cut({"SOFTWARE\\Classes\\"}, {"\\AcrobatVersion", "\\DocObject"});
  // "\Shell" also matches "\ShellEx": without the Folder exception it would
  // undo the one just above and the Folder\Shell rule, cutting every verb or
  // handler of Folder to the shared Folder key.
  g.Cut({"SOFTWARE\\Classes\\"}, {"\\Shell"}, "\\Classes\\Folder\\");
  g.Cut({"SOFTWARE\\Classes\\CLSID\\"}, {"\\TypeLib"});
  g.Cut({"\\Classes\\Interface\\", "SOFTWARE\\Classes\\Wow6432Node\\Interface\\"}, {"\\TypeLib"},
        "\\Classes\\CLSID\\");
  g.Cut({"SOFTWARE\\Classes\\CLSID\\"},
        {"\\12.0.0.0", "\\14.0.0.0", "\\ProgId", "\\AutoConvertTo", "\\Conversion\\Readable\\Main",
         "\\NotInsertable", "\\InprocHandler", "\\Ole1Class", "\\MapiFormFactory",
         "\\ExtendedErrors", "\\OLE DB DM Provider", "\\OLE DB Provider", "\\OLEDB_SERVICES",
         "\\Roles", "\\Conversion", "\\OfficeCompliant", "\\Old Icon", "\\HTMLControl",
         "\\Interface", "\\OLE DB MD Provider", "\\RegCheck", "\\Package", "\\8.0.0.0"});
  g.Cut({"SOFTWARE\\Classes\\Component Categories\\"}, {"\\409"});
  g.Cut({"SOFTWARE\\Classes\\"},
        {"\\Access.Application.14", "\\OpenWithProgids", "\\Word.Document.12",
         "\\PowerPoint.Show.12", "\\Publisher.Document.14", "\\bootstrap", "\\SupportedTypes"});
  g.Cut({"SOFTWARE\\Classes\\CLSID\\"}, {"\\InprocServer32"});
  g.Cut({"SOFTWARE\\Classes\\Interface\\"}, {"\\BaseInterface"});
  g.Cut({"SOFTWARE\\Classes\\Licenses\\"}, {"\\14.0"});
  g.Cut({"SOFTWARE\\Classes\\"}, {"\\XML Handler", "\\HTML Handler"});
  g.Cut({"SOFTWARE\\Classes\\Record\\"}, {"\\14.0.0.0"});
  g.Cut({"SOFTWARE\\Classes\\TypeLib\\"}, {"\\9", "\\4.1", "\\1.7", "\\2.5", "\\4.0", "\\c.0",
                                           "\\8.2", "\\9.0", "\\e.0", "\\a.0", "\\5.4", "\\1.4",
                                           "\\3.5", "\\14.0"});
  g.Cut({"SOFTWARE\\Classes\\Record\\"}, {"\\8.0.0.0", "\\11.0.0.0"});
  g.Cut({"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"}, {"\\ChannelReferences"});
  return g.Take();
}

// Groups 2 to 7: the first rule that applies wins.
std::vector<RuleGroup> FirstMatchGroups() {
  std::vector<RuleGroup> groups;

  GroupBuilder services;
  services.Cut({"SYSTEM\\CurrentControlSet\\Services", "SYSTEM\\ControlSet001\\Services"},
               {"\\Parameters", "\\Enum", "\\Instances", "\\Linkage", "\\Security", "\\1", "\\2",
                "\\3", "\\24", "\\0000", "\\Epoch", "\\Epoch2", "\\Diag", "\\Setup Migration"});
  groups.push_back(services.Take());

  GroupBuilder network;
  network.Cut({"\\Control\\Network\\"}, {"\\Connection", "\\Ndi", "\\Parameters"})
      .Cut({"\\Control\\Class\\"}, {"\\Ndi", "\\Linkage"})
      .Cut({"\\Control\\DeviceClasses\\"}, {"\\##"});
  groups.push_back(network.Take());

  GroupBuilder enum_root;
  enum_root.Cut({"\\CurrentControlSet\\Enum\\Root\\", "\\ControlSet001\\Enum\\Root\\"},
                {"\\0000", "\\0001"});
  groups.push_back(enum_root.Take());

  GroupBuilder installer;
  installer.Cut({"\\Installer\\UserData\\S-1-5-18\\Products\\"}, {"\\Patches"})
      .Cut({"\\Classes\\Installer\\"}, {"\\Patches"})
      .Cut({"\\Installer\\UserData\\S-1-5-18\\Products\\"}, {"\\InstallProperties", "\\Usage"});
  groups.push_back(installer.Take());

  GroupBuilder esent;
  esent.Cut({"\\ESENT\\Process\\"}, {"\\DEBUG"});
  groups.push_back(esent.Take());

  GroupBuilder viewers;
  viewers.Cut({"SOFTWARE\\"}, {"\\cLeftView", "\\cTopLeftView"})
      .Cut({"SOFTWARE\\Microsoft\\Fusion\\NativeImagesIndex\\"}, {"v2.0.50727_32"})
      .Cut({"SOFTWARE\\Microsoft\\Fusion\\PublisherPolicy\\"}, {"\\Default"})
      .Cut({"SOFTWARE\\Microsoft\\Office\\14.0\\Outlook\\"}, {"\\Namespaces"})
      .Cut({"SOFTWARE\\Microsoft\\Office\\14.0\\Registration\\"}, {"\\AdvReg"});
  groups.push_back(viewers.Take());

  return groups;
}

struct RuleTables {
  RuleGroup classes = ClassesGroup();
  std::vector<RuleGroup> first_match = FirstMatchGroups();
};

const RuleTables& Tables() {
  static const RuleTables tables;
  return tables;
}

// End of the first component below a context found at `context_pos`: the
// position of the backslash after it, or the key's length when the key ends
// there (or has no component below the context).
std::size_t FirstComponentEnd(std::string_view folded, std::size_t context_pos,
                              std::string_view context) {
  const std::size_t after = context_pos + context.size();
  std::size_t start = after;
  if (context.empty() || context.back() != '\\') {
    // The context ends inside or at the end of a component: the component
    // below starts after the next separator.
    const std::size_t sep = folded.find('\\', after);
    if (sep == npos) return folded.size();
    start = sep + 1;
  }
  const std::size_t end = folded.find('\\', start);
  return end == npos ? folded.size() : end;
}

bool IsWholeComponent(std::string_view folded, std::size_t pos, std::string_view marker) {
  const bool starts = marker.front() == '\\' || pos == 0 || folded[pos - 1] == '\\';
  const std::size_t end = pos + marker.size();
  return starts && (end == folded.size() || folded[end] == '\\');
}

// The result of a rule for the context occurrence at `context_pos`, or
// nullopt when the rule does not apply there.
std::optional<std::string> ApplyAt(const Rule& rule, std::string_view key, std::string_view folded,
                                   std::size_t context_pos, std::string_view context) {
  const std::size_t below = FirstComponentEnd(folded, context_pos, context);
  const std::string_view marker = rule.marker;
  if (rule.action == Action::kCut) {
    for (std::size_t pos = folded.find(marker, context_pos); pos != npos;
         pos = folded.find(marker, pos + 1)) {
      if (pos >= below) return std::string(key.substr(0, pos));
      // The marker names the key right below the context itself:
      // cutting there would give a shared parent, so the match is dropped.
      if (IsWholeComponent(folded, pos, marker)) return std::string();
      // Otherwise it is only the start of a longer name ("\3" in "\3ware").
    }
    return std::nullopt;
  }
  // Only whole subkeys are removed: "\UserChoice" must not glue
  // "\UserChoiceLatest" onto its parent's name.
  std::string result;
  std::size_t copied = 0;
  bool removed = false;
  for (std::size_t pos = folded.find(marker, below); pos != npos;) {
    if (IsWholeComponent(folded, pos, marker)) {
      result.append(key.substr(copied, pos - copied));
      copied = pos + marker.size();
      removed = true;
      pos = folded.find(marker, copied);
    } else {
      pos = folded.find(marker, pos + 1);
    }
  }
  if (!removed) return std::nullopt;
  result.append(key.substr(copied));
  return result;
}

std::optional<std::string> Apply(const Rule& rule, std::string_view key, std::string_view folded,
                                 SearchHive hive) {
  if (rule.current_user_only && hive != SearchHive::kCurrentUser) return std::nullopt;
  if (!rule.absent.empty() && folded.find(rule.absent) != npos) return std::nullopt;
  for (const std::string& context : rule.contexts) {
    const std::size_t context_pos = folded.find(context);
    if (context_pos == npos) continue;
    if (auto result = ApplyAt(rule, key, folded, context_pos, context)) return result;
  }
  return std::nullopt;
}

}  // namespace

std::string NormalizeKey(std::string_view key_in, SearchHive hive) {
  const RuleTables& tables = Tables();
  std::string key(key_in);
  std::string folded = FoldCase(key);

  // Every rule of the first group sees the key as it entered the group.
  std::optional<std::string> last;
  for (const Rule& rule : tables.classes) {
    if (auto result = Apply(rule, key, folded, hive)) last = std::move(result);
  }
  if (last) {
    key = std::move(*last);
    FoldCaseInto(key, folded);
  }

  for (const RuleGroup& group : tables.first_match) {
    if (key.empty()) break;
    for (const Rule& rule : group) {
      if (auto result = Apply(rule, key, folded, hive)) {
        key = std::move(*result);
        FoldCaseInto(key, folded);
        break;
      }
    }
  }
  return key;
}

// ---------------------------------------------------------------------------
// Key fixes

namespace {

constexpr std::string_view kSoftware = "software\\";
constexpr std::string_view kSoftwareWow = "software\\wow6432node\\";

// Position of `root` (folded, ends with a backslash) when it starts the key
// or, on HKCU, directly follows the user hive name; npos otherwise. A root
// found deeper in a key is some other key's subkey, not the hive's.
std::size_t RootPos(std::string_view folded, std::string_view root, SearchHive hive) {
  if (folded.starts_with(root)) return 0;
  if (hive == SearchHive::kCurrentUser) {
    const std::size_t sep = folded.find('\\');
    if (sep != npos && sep > 0 && folded.substr(sep + 1).starts_with(root)) return sep + 1;
  }
  return npos;
}

// End of the component that starts at `start` (npos when it is empty).
std::size_t ComponentEnd(std::string_view folded, std::size_t start) {
  std::size_t end = folded.find('\\', start);
  if (end == npos) end = folded.size();
  return end > start ? end : npos;
}

std::size_t CountBackslashes(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\\'));
}

bool ContainsAny(std::string_view folded, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (folded.find(part) != npos) return true;
  }
  return false;
}

// Vendor names that are containers of other products' keys with fixes of
// their own.
bool BelongsToOtherFix(std::string_view vendor, const KeyFixOptions& options) {
  return vendor == "policies" || (options.reduce_mozilla_plugins && vendor == "netscape");
}

std::optional<std::string> BrandFix(std::string_view key, std::string_view folded,
                                    SearchHive hive, const KeyFixOptions& options) {
  if (ContainsAny(folded, {"classes\\", "mozillaplugins\\", "macromedia\\", "microsoft\\"})) {
    return std::nullopt;
  }
  const std::size_t backslashes = CountBackslashes(folded);
  std::string_view root;
  std::size_t root_pos = npos;
  if (folded.find(kSoftwareWow) == npos) {
    if (backslashes < 2 || backslashes > 7) return std::nullopt;
    root = "SOFTWARE\\";
    root_pos = RootPos(folded, kSoftware, hive);
  } else if (hive == SearchHive::kLocalMachine) {
    if (backslashes < 3 || backslashes > 8) return std::nullopt;
    root = "SOFTWARE\\Wow6432Node\\";
    root_pos = RootPos(folded, kSoftwareWow, hive);
  }
  if (root_pos == npos) return std::nullopt;
  const std::size_t vendor_pos = root_pos + root.size();
  const std::size_t vendor_end = ComponentEnd(folded, vendor_pos);
  if (vendor_end == npos) return std::nullopt;  // no vendor name to keep
  if (BelongsToOtherFix(folded.substr(vendor_pos, vendor_end - vendor_pos), options)) {
    return std::nullopt;
  }
  std::string result(root);
  result.append(key.substr(vendor_pos, vendor_end - vendor_pos));
  return result;
}

// Cuts a key of 3 to 8 levels below one of `roots` after the component that
// follows the root.
std::optional<std::string> ReduceBelow(std::string_view key, std::string_view folded,
                                       SearchHive hive,
                                       std::initializer_list<std::string_view> roots) {
  const std::size_t levels = CountBackslashes(folded) + 1;
  if (levels < 3 || levels > 8) return std::nullopt;
  for (std::string_view root : roots) {
    const bool wow = root.starts_with(kSoftwareWow);
    if (wow && hive != SearchHive::kLocalMachine) continue;
    const std::size_t pos = RootPos(folded, root, hive);
    if (pos == npos) continue;
    const std::size_t end = ComponentEnd(folded, pos + root.size());
    if (end == npos) continue;
    return std::string(key.substr(0, end));
  }
  return std::nullopt;
}

}  // namespace

KeyFixOptions KeyFixOptions::FromSettings(const ISettingsReader& settings) {
  KeyFixOptions options;
  options.single_key_in_software_brand =
      settings.Flag(SettingKey::kFixRegistryToMakeSingleKeyInSoftwareBrand);
  options.reduce_policies = !settings.Flag(SettingKey::kFixRegistryForSoftwarePolicies);
  options.reduce_mozilla_plugins = settings.Flag(SettingKey::kFixRegistryForSoftwareMozillaPlugins);
  return options;
}

std::string FixKey(std::string_view key_in, SearchHive hive, const KeyFixOptions& options) {
  std::string key(key_in);
  std::string folded = FoldCase(key);
  auto take = [&](std::optional<std::string> result) {
    if (!result) return;
    key = std::move(*result);
    FoldCaseInto(key, folded);
  };
  if (options.single_key_in_software_brand) take(BrandFix(key, folded, hive, options));
  if (options.reduce_policies && folded.find("microsoft\\") == npos) {
    take(ReduceBelow(key, folded, hive,
                     {"software\\policies\\", "software\\wow6432node\\policies\\"}));
  }
  if (options.reduce_mozilla_plugins) {
    take(ReduceBelow(key, folded, hive,
                     {"software\\mozillaplugins\\", "software\\wow6432node\\mozillaplugins\\",
                      "software\\netscape\\", "software\\wow6432node\\netscape\\"}));
  }
  return key;
}

void ApplyKeyFixes(TStringList& keys, SearchHive hive, const KeyFixOptions& options) {
  for (int i = 0; i < keys.Count(); ++i) {
    std::string fixed = FixKey(keys[i], hive, options);
    if (fixed != keys[i]) keys.Put(i, std::move(fixed));
  }
}

void ApplyKeyFixes(std::vector<std::string>& keys, SearchHive hive, const KeyFixOptions& options) {
  for (std::string& key : keys) key = FixKey(key, hive, options);
}

void ApplyKeyFixes(TStringList& keys, SearchHive hive, const ISettingsReader& settings) {
  ApplyKeyFixes(keys, hive, KeyFixOptions::FromSettings(settings));
}

}  // namespace quorvane
