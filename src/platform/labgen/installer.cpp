// Installs a demo product on a generated host as its installer would: files
// by the host's family and bitness, registry entries (32-bit products on
// 64-bit hosts go to Wow6432Node), COM registration, Windows Installer data,
// services, shortcuts, per-user data and shared values; running processes
// go to host.json. Every item touched is noted in the ledger, which decides
// what the product's manifest lists.
#include <algorithm>
#include <cstdio>

#include "platform/labgen/generator_internal.h"
#include "support/pe/guid.h"
#include "support/pe/pe_writer.h"
#include "support/pe/rgs_script.h"
#include "support/pe/typelib.h"

namespace quorvane::platform::labgen {

namespace {

// Maps a path relative to the C: share to a drive path: an empty path gives "C:" with no trailing
// backslash, and "Program Files\Acme" gives "C:\Program Files\Acme".
std::string C(const std::string& rel) { return rel.empty() ? "C:" : "C:\\" + rel; }

// Splits a dotted version into four 16-bit parts. Non-digit characters are skipped, only the first
// nine characters of each part are read, and each part is clamped to 65535. Missing parts stay
// zero: "1.2.3" gives {1,2,3,0}, because after the third part start is 6, past the length 5, and
// the loop stops.
std::array<uint16_t, 4> VersionParts(const std::string& text) {
  std::array<uint16_t, 4> parts{};
  size_t start = 0;
  for (size_t i = 0; i < 4 && start <= text.size(); ++i) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    unsigned long v = 0;
    for (size_t k = start; k < end && k < start + 9; ++k) {
      if (text[k] >= '0' && text[k] <= '9') v = v * 10 + static_cast<unsigned long>(text[k] - '0');
    }
    parts[i] = static_cast<uint16_t>(std::min<unsigned long>(v, 65535));
    start = end + 1;
  }
  return parts;
}

// Builds the version resource for a generated image. The file and product numeric versions are the
// same four parts, and the strings repeat the given version text.
pe::VersionInfo Version(const std::string& file_name, const std::string& company, const std::string& description,
                        const std::string& version, const std::string& product) {
  auto parts = VersionParts(version);
  return pe::MakeVersionInfo(parts, parts,
                             {{"CompanyName", company},
                              {"FileDescription", description},
                              {"FileVersion", version},
                              {"InternalName", file_name},
                              {"LegalCopyright", "Copyright (C) " + company},
                              {"OriginalFilename", file_name},
                              {"ProductName", product},
                              {"ProductVersion", version}});
}

// What the product's installer knows about one host and user.
struct Installer {
  // Referenced rather than copied: the plan's next_pid and the shared rng advance as this product
  // installs, so later products on the same host see the changes.
  const ProductDef& product;
  int index;
  HostPlan& plan;
  Prng& rng;
  // Every file, key and value is written into this model. Each write is also reported to the
  // ledger under this product's index.
  HostModel* host;
  InstallLedger* ledger;
  // Filled by Run before anything is resolved; every Resolve call reads these folder names.
  MachineFolders mf;
  bool native = false;  // the product's bitness is the host's
  // Resolved in Run with the first plan user. Machine-wide code uses it as the product folder, and
  // %installdir% falls back to it whenever no per-user resolution applies.
  std::string install_dir;  // machine install folder (per-user products: per user)

  // True when a 32-bit product is installed on a 64-bit host. Its HKLM writes then go through
  // MachinePath's Wow6432Node redirection.
  bool View32() const { return plan.os.x64 && !native; }

  // Path below C: of a variable-form path; `user` for per-user variables.
  std::string Resolve(const std::string& path, const PlanUser* user, bool force_native = false) const {
    // The variable is the text up to the second '%'. With no second '%', end + 1 wraps to 0, so
    // var is empty, rest is the whole path, and the path comes back unchanged apart from a leading
    // backslash. Example: "%programfiles%\Acme\a.exe" for a 32-bit product on x64 gives
    // mf.program_files_x86 + "\Acme\a.exe".
    size_t end = path.find('%', 1);
    std::string var = path.substr(0, end + 1);
    std::string rest = path.substr(end + 1);
    std::string base;
    // Picks the native folders when the product matches the host, when the caller forces it
    // (drivers), or on any 32-bit host where only one set exists.
    bool nat = native || force_native || !plan.os.x64;
    const std::string pf = nat ? mf.program_files : mf.program_files_x86;
    if (var == "%programfiles%") base = pf;
    else if (var == "%programfilesdirx86%") base = plan.os.x64 ? mf.program_files_x86 : mf.program_files;
    else if (var == "%commonfiles%") base = pf + "\\Common Files";
    else if (var == "%win%") base = mf.windows;
    else if (var == "%winsys%") base = nat ? mf.system32 : mf.syswow64;
    else if (var == "%winsys64%") base = plan.os.x64 ? mf.syswow64 : mf.system32;
    else if (var == "%fonts%") base = mf.windows + "\\Fonts";
    else if (var == "%commonappdata%") base = mf.common_appdata;
    else if (var == "%commonprograms%") base = mf.common_programs;
    else if (var == "%commondesktop%") base = mf.common_desktop;
    else if (var == "%startupall%") base = mf.common_startup;
    else if (var == "%commondocuments%") base = mf.common_documents;
    else if (var == "%profileall%") base = mf.all_users;
    else if (var == "%root%") base = "";
    else if (var == "%installdir%") base = user && product.PerUser() ? Resolve(product.install_folder, user) : install_dir;
    else if (user) {
      // Per-user variables are resolved only when a user is given. Without one, base stays empty
      // and only the text after the variable is returned.
      UserFolders uf = UserFoldersOf(plan, user->profile);
      if (var == "%profilecurr%") base = uf.profile;
      else if (var == "%appdata%") base = uf.appdata;
      else if (var == "%localappdata%") base = uf.localappdata;
      else if (var == "%desktop%") base = uf.desktop;
      else if (var == "%personal%") base = uf.personal;
      else if (var == "%programs%") base = uf.programs;
      else if (var == "%startmenu%") base = uf.startmenu;
      else if (var == "%startupcurr%") base = uf.startup;
      else if (var == "%favorites%") base = uf.favorites;
      else if (var == "%quicklaunch%") base = uf.quicklaunch;
      else if (var == "%temp%") base = uf.temp;
    }
    // Dropping the separator keeps the join below from doubling the backslash.
    if (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
    if (base.empty()) return rest;
    return rest.empty() ? base : base + "\\" + rest;
  }

  // Uses the same variable split as Resolve. %installdir% counts as per-user only for per-user
  // products, so their install-folder files are laid out once per product user.
  bool PerUserPath(const std::string& path) const {
    size_t end = path.find('%', 1);
    std::string var = path.substr(0, end + 1);
    return IsPerUserVariable(var) || (var == "%installdir%" && product.PerUser());
  }

  // Replaces the folder variables inside a registry string with C:\ paths.
  std::string Expand(const std::string& text, const PlanUser* user) const {
    // Copies text between variables unchanged and replaces each known variable with its full C:
    // path. Per-user variables are replaced only when a user is given; otherwise they are left as
    // written.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
      size_t start = text.find('%', i);
      if (start == std::string::npos) break;
      size_t end = text.find('%', start + 1);
      if (end == std::string::npos) break;
      std::string var = text.substr(start, end - start + 1);
      if (IsKnownVariable(var) && (user || !IsPerUserVariable(var))) {
        out += text.substr(i, start - i) + C(Resolve(var, user));
        i = end + 1;
      } else {
        // For an unknown variable, the copy stops before the closing '%' and scanning resumes
        // there. That '%' can then open the next variable: "a%b%c" comes back unchanged, and
        // "%x%appdata%" still expands %appdata%.
        out += text.substr(i, end - i);
        i = end;
      }
    }
    return out + text.substr(i);
  }

  // Values not marked for expansion are stored as defined. Multi-strings are expanded line by
  // line. Any other expanded value must hold a string, and it keeps its own type, such as REG_SZ
  // or REG_EXPAND_SZ.
  RegValue ExpandValue(const ProductValue& v, const PlanUser* user) const {
    if (!v.expand) return v.value;
    if (v.value.type == win::REG_MULTI_SZ) {
      std::vector<std::string> lines = *v.value.AsMultiString();
      for (auto& l : lines) l = Expand(l, user);
      return RegValue::MultiString(lines);
    }
    return RegValue::String(Expand(*v.value.AsString(), user), v.value.type);
  }

  // Ledger paths use the host's admin-share form, "\\NAME\C$\rel", so file and folder items name
  // the host they were written to.
  std::string SharePath(const std::string& rel) const { return "\\\\" + plan.name + "\\C$\\" + rel; }

  // Touches every prefix of the path in turn: "A\B\C" touches "A", then "A\B", then "A\B\C". Each
  // prefix goes to the ledger. "created" is read before AddFolder, so a folder that already
  // existed stays marked as not created.
  void TouchFolder(const std::string& rel) {
    std::string prefix;
    size_t start = 0;
    while (start <= rel.size()) {
      size_t end = rel.find('\\', start);
      if (end == std::string::npos) end = rel.size();
      prefix = rel.substr(0, end);
      bool created = !host->HasFolder(prefix);
      std::string stored = host->AddFolder(prefix);
      JsonValue item = JsonValue::MakeObject();
      item.Set("kind", "folder");
      item.Set("path", SharePath(stored));
      // Folders every Windows has are never a product's.
      ledger->Touch(index, item, created);
      start = end + 1;
    }
  }

  // Parents are touched first so their folders enter the ledger. Replacing an existing file
  // records it as not created, which keeps it out of this product's manifest.
  void TouchFile(const std::string& rel, std::string content) {
    size_t slash = rel.rfind('\\');
    if (slash != std::string::npos) TouchFolder(rel.substr(0, slash));
    bool created = !host->HasFile(rel);
    std::string stored = host->AddFile(rel, std::move(content));
    JsonValue item = JsonValue::MakeObject();
    item.Set("kind", "file");
    item.Set("path", SharePath(stored));
    ledger->Touch(index, item, created);
  }

  // HKLM path ("SOFTWARE\Acme") as the product's view writes it.
  std::string MachinePath(const std::string& path, bool view32) const {
    // Empty components are dropped, so doubled or trailing backslashes collapse.
    std::vector<std::string> comps;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) comps.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    // The tree holds ControlSet001 only, so CurrentControlSet paths are written there.
    if (comps.size() >= 2 && NamesEqual(comps[0], "SYSTEM") && NamesEqual(comps[1], "CurrentControlSet")) {
      comps[1] = "ControlSet001";
    }
    // In the 32-bit view, SOFTWARE\X becomes SOFTWARE\Wow6432Node\X unless X is a shared key.
    // Under Classes, only the listed subkeys move: "SOFTWARE\Classes\CLSID\{...}" becomes
    // "SOFTWARE\Classes\Wow6432Node\CLSID\{...}", while "SOFTWARE\Classes\.txt" stays as it is.
    if (view32 && comps.size() >= 2 && NamesEqual(comps[0], "SOFTWARE")) {
      static const char* const kShared[] = {"Classes", "Clients", "Policies", "Wow6432Node"};
      static const char* const kRedirectedClasses[] = {"CLSID", "Interface", "DirectShow", "Media Type", "MediaFoundation"};
      bool shared = std::any_of(std::begin(kShared), std::end(kShared), [&](const char* s) { return NamesEqual(comps[1], s); });
      if (!shared) {
        comps.insert(comps.begin() + 1, "Wow6432Node");
      } else if (NamesEqual(comps[1], "Classes") && comps.size() >= 3 &&
                 std::any_of(std::begin(kRedirectedClasses), std::end(kRedirectedClasses),
                             [&](const char* s) { return NamesEqual(comps[2], s); })) {
        comps.insert(comps.begin() + 2, "Wow6432Node");
      }
    }
    std::string out = "HKEY_LOCAL_MACHINE";
    for (const auto& c : comps) out += "\\" + c;
    return out;
  }

  // Finds or creates a key; `full` is "HKEY_LOCAL_MACHINE\..." or, with a
  // user, "HKEY_CURRENT_USER\...". Touches every key below the hive's first
  // level.
  RegKeyNode* TouchKey(const std::string& full, const PlanUser* user) {
    // User keys go into that user's hive, created on first use. Their shown paths start with
    // "HKEY_USERS\<sid>" instead of the HKEY_CURRENT_USER root they are stored under.
    RegTree& tree = user ? host->User(user->sid, user->profile).tree : host->machine();
    RegKeyNode* node = &tree.root();
    std::string path;
    std::string shown;
    int depth = 0;
    size_t start = 0;
    while (start <= full.size()) {
      size_t end = full.find('\\', start);
      if (end == std::string::npos) end = full.size();
      std::string part = full.substr(start, end - start);
      start = end + 1;
      if (part.empty()) continue;
      // Checked before Child creates the key, so the ledger learns whether this call made it.
      bool created = node->FindChild(part) == nullptr;
      node = node->Child(part);
      ++depth;
      if (depth == 1) {
        shown = user ? "HKEY_USERS\\" + user->sid : node->name;
        continue;
      }
      shown += "\\" + node->name;
      // Depth 1 is the root and depth 2 a top key such as SOFTWARE. Both are skipped, so only keys
      // from the third level down can become a product's.
      if (depth >= 3) {
        JsonValue item = JsonValue::MakeObject();
        item.Set("kind", "key");
        item.Set("path", shown);
        ledger->Touch(index, item, created);
      }
    }
    // SetValue and callers that build subkey paths read this. A SetValue for a key must therefore
    // come after that key's TouchKey, with no other TouchKey in between.
    last_key_shown_ = shown;
    return node;
  }

  // Ledger values are identified by the last touched key's shown path plus the value name.
  // Overwriting an existing value records it as not created.
  void SetValue(RegKeyNode* key, const std::string& name, RegValue value) {
    bool created = key->Find(name) == nullptr;
    key->Set(name, std::move(value));
    JsonValue item = JsonValue::MakeObject();
    item.Set("kind", "value");
    item.Set("path", last_key_shown_);
    item.Set("name", name);
    ledger->Touch(index, item, created);
  }

  // "HKLM\SOFTWARE\x", "HKCR\x", "HKCU\x" to a tree path.
  std::string KeyOf(const std::string& key, bool* per_user) const {
    // The prefix test is on the upper-cased text, while substr(5) drops the four-letter hive name
    // and its backslash from the original. HKCR keys land under SOFTWARE\Classes through the
    // view's redirection. HKCU keys are never redirected. Any other prefix is treated as an HKLM
    // path.
    std::string upper = UpcaseName(key);
    *per_user = upper.starts_with("HKCU\\");
    if (*per_user) return "HKEY_CURRENT_USER\\" + key.substr(5);
    if (upper.starts_with("HKCR\\")) return MachinePath("SOFTWARE\\Classes\\" + key.substr(5), View32());
    return MachinePath(key.substr(5), View32());
  }

  // Machine-wide products write per-user data for every plan user, and per-user products only for
  // the first. With no plan users the list is empty and per-user items are skipped.
  std::vector<const PlanUser*> ProductUsers() const {
    std::vector<const PlanUser*> out;
    for (const PlanUser& u : plan.users) {
      out.push_back(&u);
      if (product.PerUser()) break;
    }
    return out;
  }

  // Per-user keys are written once for each product user, with values expanded for that user.
  // Machine keys are expanded with no user, so per-user variables in them stay as written.
  void WriteKeys(const std::vector<ProductKey>& keys) {
    for (const ProductKey& k : keys) {
      bool per_user = false;
      std::string path = KeyOf(k.key, &per_user);
      if (per_user) {
        for (const PlanUser* u : ProductUsers()) {
          RegKeyNode* node = TouchKey(path, u);
          for (const auto& v : k.values) SetValue(node, v.name, ExpandValue(v, u));
        }
      } else {
        RegKeyNode* node = TouchKey(path, nullptr);
        for (const auto& v : k.values) SetValue(node, v.name, ExpandValue(v, nullptr));
      }
    }
  }

  // The leaf is the text after the last backslash, or the whole path if there is none. Drivers are
  // built as 64-bit images on any x64 host, whatever the product's bitness.
  std::string FileContent(const ProductFile& f, const std::string& rel) {
    std::string leaf = rel.substr(rel.rfind('\\') + 1);
    const bool x64 = plan.os.x64 && (native || f.type == "sys");
    const std::string desc = f.description.empty() ? product.name : f.description;
    // A COM module is matched by comparing its file with the definition's unresolved path. The
    // match takes precedence over the type-based images below.
    for (const ProductComModule& m : product.com_modules) {
      if (NamesEqual(m.file, f.path)) return ComModule(m, leaf, x64, desc);
    }
    if (f.type == "exe" || f.type == "dll" || f.type == "ocx" || f.type == "sys") {
      return MakePeFile(x64, f.type != "exe", leaf, product.vendor, desc, product.version, product.name);
    }
    if (f.type == "text") return f.text;
    // Data files are f.size pseudo-random bytes. They come from a generator forked from rng with
    // the file's path, so each path has its own stream.
    std::string data(f.size, '\0');
    Prng bytes = rng.Fork(rel);
    for (char& c : data) c = static_cast<char>(bytes.Below(256));
    return data;
  }

  // Builds a COM server DLL with an embedded type library and a registrar script that mirror what
  // RegisterCom writes. Every GUID string in the module definition must parse, because each Parse
  // result is dereferenced.
  std::string ComModule(const ProductComModule& m, const std::string& leaf, bool x64, const std::string& desc) {
    pe::TypeLibrary lib;
    lib.guid = *pe::Guid::Parse(m.typelib_guid);
    lib.name = m.typelib_name;
    auto v = VersionParts(m.typelib_version);
    lib.major_version = v[0];
    lib.minor_version = v[1];
    lib.syskind = x64 ? pe::SysKind::kWin64 : pe::SysKind::kWin32;
    lib.doc_string = m.typelib_help;
    const pe::Guid idispatch = *pe::Guid::Parse("{00020400-0000-0000-C000-000000000046}");
    // Each interface is written as a dual, automation-compatible interface that implements
    // IDispatch.
    for (const auto& itf : m.interfaces) {
      pe::TypeDescription t;
      t.kind = pe::TypeKind::kInterface;
      t.name = itf.name;
      t.guid = *pe::Guid::Parse(itf.iid);
      t.flags = pe::kTypeFlagDual | pe::kTypeFlagOleAutomation | pe::kTypeFlagDispatchable;
      t.implemented.push_back({"IDispatch", idispatch, 0, true});
      lib.types.push_back(std::move(t));
    }
    for (const auto& cl : m.classes) {
      pe::TypeDescription t;
      t.kind = pe::TypeKind::kCoClass;
      t.name = cl.name;
      t.guid = *pe::Guid::Parse(cl.clsid);
      t.flags = pe::kTypeFlagCanCreate;
      t.doc_string = cl.description;
      // A coclass gets its default interface by exact name match with cl.interface_name. With no
      // match, it implements nothing.
      for (const auto& itf : m.interfaces) {
        if (itf.name == cl.interface_name) {
          t.implemented.push_back({itf.name, *pe::Guid::Parse(itf.iid), pe::kImplTypeDefault, false});
        }
      }
      lib.types.push_back(std::move(t));
    }
    pe::PeImageSpec layout;
    layout.arch = x64 ? pe::PeArch::kX64 : pe::PeArch::kX86;
    layout.module_name = leaf;
    layout.exports = pe::ComServerExports();
    layout.version = Version(leaf, product.vendor, desc, product.version, product.name);
    std::string tlb;
    // The TYPELIB resource (ID 1, language 0x0409) is added only when the type library builds;
    // otherwise the image is written without it.
    if (Status s = pe::BuildTypeLib(lib, &tlb); s) {
      layout.resources.push_back({pe::ResourceId::Name("TYPELIB"), pe::ResourceId::Id(1), 0x0409, 0, tlb});
    }
    std::vector<pe::RgsEntry> rgs;
    auto key = [&](const std::string& k, pe::RgsKeyMode mode) {
      pe::RgsEntry e;
      e.key = k;
      e.mode = mode;
      rgs.push_back(e);
    };
    auto val = [&](const std::string& k, const std::string& name, const std::string& data) {
      pe::RgsEntry e;
      e.key = k;
      e.is_value = true;
      e.value_name = name;
      e.data = data;
      rgs.push_back(e);
    };
    // Script entries follow the order of RegisterCom's keys. Under the usual registrar meanings,
    // CLSID is NoRemove so unregistering keeps the shared key, and the class key is ForceRemove so
    // it is replaced whole. %MODULE% stands where RegisterCom writes the DLL's path.
    for (const auto& cl : m.classes) {
      if (!cl.progid.empty()) {
        key(cl.progid, pe::RgsKeyMode::kNormal);
        val(cl.progid, "", cl.description);
        key(cl.progid + "\\CLSID", pe::RgsKeyMode::kNormal);
        val(cl.progid + "\\CLSID", "", cl.clsid);
      }
      if (!cl.version_independent_progid.empty()) {
        const std::string& vi = cl.version_independent_progid;
        key(vi, pe::RgsKeyMode::kNormal);
        val(vi, "", cl.description);
        key(vi + "\\CLSID", pe::RgsKeyMode::kNormal);
        val(vi + "\\CLSID", "", cl.clsid);
        if (!cl.progid.empty()) {
          key(vi + "\\CurVer", pe::RgsKeyMode::kNormal);
          val(vi + "\\CurVer", "", cl.progid);
        }
      }
      key("CLSID", pe::RgsKeyMode::kNoRemove);
      const std::string ck = "CLSID\\" + cl.clsid;
      key(ck, pe::RgsKeyMode::kForceRemove);
      val(ck, "", cl.description);
      if (!cl.progid.empty()) {
        key(ck + "\\ProgID", pe::RgsKeyMode::kNormal);
        val(ck + "\\ProgID", "", cl.progid);
      }
      if (!cl.version_independent_progid.empty()) {
        key(ck + "\\VersionIndependentProgID", pe::RgsKeyMode::kNormal);
        val(ck + "\\VersionIndependentProgID", "", cl.version_independent_progid);
      }
      key(ck + "\\InprocServer32", pe::RgsKeyMode::kNormal);
      val(ck + "\\InprocServer32", "", "%MODULE%");
      val(ck + "\\InprocServer32", "ThreadingModel", cl.threading_model);
      key(ck + "\\TypeLib", pe::RgsKeyMode::kNormal);
      val(ck + "\\TypeLib", "", m.typelib_guid);
    }
    std::string script;
    if (Status s = pe::WriteRgsScript(rgs, &script); s) {
      layout.resources.push_back({pe::ResourceId::Name("REGISTRY"), pe::ResourceId::Id(101), 0x0409, 0, script});
    }
    std::string out;
    // If the COM image cannot be built, a plain DLL with the same name and version strings is
    // returned instead.
    if (!pe::BuildPeImage(layout, &out)) return MakePeFile(x64, true, leaf, product.vendor, desc, product.version, product.name);
    return out;
  }

  void RegisterCom(const ProductComModule& m) {
    // COM modules are resolved machine-wide. HELPDIR gets the DLL's folder, which is the text
    // before its last backslash.
    const std::string dll = C(Resolve(m.file, nullptr));
    const std::string folder = dll.substr(0, dll.rfind('\\'));
    const bool v32 = View32();
    const std::string classes = "SOFTWARE\\Classes\\";
    for (const auto& cl : m.classes) {
      // Class, ProgID, type library and interface keys all pass through the product's view. A
      // 32-bit product on x64 therefore registers under Classes\Wow6432Node, except ProgIDs, which
      // stay shared.
      RegKeyNode* k = TouchKey(MachinePath(classes + "CLSID\\" + cl.clsid, v32), nullptr);
      SetValue(k, "", Sz(cl.description));
      // Copied because each sub() call overwrites last_key_shown_, while every subkey must hang
      // off the class key.
      const std::string base = last_key_shown_;
      auto sub = [&](const std::string& name) { return TouchKey(base + "\\" + name, nullptr); };
      RegKeyNode* inproc = sub("InprocServer32");
      SetValue(inproc, "", Sz(dll));
      SetValue(inproc, "ThreadingModel", Sz(cl.threading_model));
      if (!cl.progid.empty()) SetValue(sub("ProgID"), "", Sz(cl.progid));
      if (!cl.version_independent_progid.empty()) SetValue(sub("VersionIndependentProgID"), "", Sz(cl.version_independent_progid));
      SetValue(sub("TypeLib"), "", Sz(m.typelib_guid));
      SetValue(sub("Version"), "", Sz(m.typelib_version));
      if (m.control) {
        sub("Control");
        SetValue(sub("MiscStatus"), "", Sz("0"));
        SetValue(sub("ToolboxBitmap32"), "", Sz(dll + ", 1"));
        sub("Implemented Categories\\{40FC6ED4-2438-11CF-A3DB-080036F12502}");
      }
      if (!cl.progid.empty()) {
        RegKeyNode* p = TouchKey(MachinePath(classes + cl.progid, v32), nullptr);
        SetValue(p, "", Sz(cl.description));
        SetValue(TouchKey(last_key_shown_ + "\\CLSID", nullptr), "", Sz(cl.clsid));
      }
      if (!cl.version_independent_progid.empty()) {
        RegKeyNode* p = TouchKey(MachinePath(classes + cl.version_independent_progid, v32), nullptr);
        SetValue(p, "", Sz(cl.description));
        const std::string vi = last_key_shown_;
        SetValue(TouchKey(vi + "\\CLSID", nullptr), "", Sz(cl.clsid));
        if (!cl.progid.empty()) SetValue(TouchKey(vi + "\\CurVer", nullptr), "", Sz(cl.progid));
      }
    }
    const std::string tl = MachinePath(classes + "TypeLib\\" + m.typelib_guid + "\\" + m.typelib_version, v32);
    SetValue(TouchKey(tl, nullptr), "", Sz(m.typelib_help.empty() ? m.typelib_name : m.typelib_help));
    // The platform subkey is "win64" only for a native product on an x64 host; everything else
    // registers "win32".
    SetValue(TouchKey(tl + "\\0\\" + (plan.os.x64 && native ? "win64" : "win32"), nullptr), "", Sz(dll));
    SetValue(TouchKey(tl + "\\FLAGS", nullptr), "", Sz("0"));
    SetValue(TouchKey(tl + "\\HELPDIR", nullptr), "", Sz(folder));
    for (const auto& itf : m.interfaces) {
      RegKeyNode* k = TouchKey(MachinePath(classes + "Interface\\" + itf.iid, v32), nullptr);
      SetValue(k, "", Sz(itf.name));
      const std::string base = last_key_shown_;
      SetValue(TouchKey(base + "\\ProxyStubClsid32", nullptr), "", Sz("{00020424-0000-0000-C000-000000000046}"));
      RegKeyNode* t = TouchKey(base + "\\TypeLib", nullptr);
      SetValue(t, "", Sz(m.typelib_guid));
      SetValue(t, "Version", Sz(m.typelib_version));
    }
  }

  // Up to seven lowercase hex digits from the shared rng (masked to 28 bits), plus the extension.
  // For example, 0x1a2b3c4 gives "1a2b3c4.msi". The 24-byte buffer holds the longest result with
  // room to spare.
  std::string CacheName(const char* ext) {
    char name[24];
    std::snprintf(name, sizeof name, "%x%s", static_cast<unsigned>(rng.Next() & 0xFFFFFFF), ext);
    return name;
  }

  void InstallMsi(const std::vector<std::string>& installed_files) {
    const ProductMsi& msi = product.msi;
    // The packed form of the product code names every Installer product, feature and patch key
    // below.
    const std::string packed = PackGuid(msi.product_code);
    const std::string installer = mf.windows + "\\Installer";
    const std::string package = installer + "\\" + CacheName(".msi");
    TouchFile(package, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + product.name);
    const std::string icons = installer + "\\" + msi.product_code;
    TouchFile(icons + "\\ARPPRODUCTICON.exe", "icon");
    const std::string source = mf.common_appdata + "\\Package Cache\\" + msi.product_code + "v" + product.version;
    TouchFile(source + "\\" + msi.package_name, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + product.name);

    // All UserData keys here are written under the S-1-5-18 SID.
    const std::string ud = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\";
    const std::string uninstall_string = "MsiExec.exe /X" + msi.product_code;
    RegKeyNode* props = TouchKey(ud + "Products\\" + packed + "\\InstallProperties", nullptr);
    SetValue(props, "LocalPackage", Sz(C(package)));
    SetValue(props, "DisplayName", Sz(product.name));
    SetValue(props, "DisplayVersion", Sz(product.version));
    SetValue(props, "Publisher", Sz(product.vendor));
    SetValue(props, "InstallLocation", Sz(C(install_dir) + "\\"));
    SetValue(props, "InstallSource", Sz(C(source) + "\\"));
    SetValue(props, "UninstallString", ExpandSz(uninstall_string));
    SetValue(props, "ModifyPath", ExpandSz("MsiExec.exe /I" + msi.product_code));
    SetValue(props, "WindowsInstaller", Dword(1));
    SetValue(TouchKey(ud + "Products\\" + packed + "\\Features", nullptr), "Complete", Sz(""));
    std::vector<std::string> components;
    for (const std::string& file : installed_files) {
      // Component IDs come from NamedGuid on the product name and the upper-cased path. The same
      // product and file always give the same component, whatever the case of the path.
      std::string comp = PackGuid(NamedGuid(product.name + "|" + UpcaseName(file)));
      components.push_back(comp);
      SetValue(TouchKey(ud + "Components\\" + comp, nullptr), packed, Sz(C(file)));
    }
    RegKeyNode* cp = TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\" + packed, nullptr);
    SetValue(cp, "ProductName", Sz(product.name));
    SetValue(cp, "PackageCode", Sz(PackGuid(NamedGuid(product.name + "|package"))));
    // Only the major version is stored, in the top byte: "3.1.2" gives 3 << 24 = 0x03000000.
    SetValue(cp, "Version", Dword(static_cast<uint32_t>(VersionParts(product.version)[0]) << 24));
    SetValue(cp, "ProductIcon", Sz(C(icons) + "\\ARPPRODUCTICON.exe"));
    // Built from the shown path of the Classes\Installer\Products key touched just above.
    RegKeyNode* sl = TouchKey(last_key_shown_ + "\\SourceList", nullptr);
    SetValue(sl, "PackageName", Sz(msi.package_name));
    SetValue(sl, "LastUsedSource", ExpandSz("n;1;" + C(source) + "\\"));
    std::string feature_components;
    // The feature value is the first 20 characters of each packed component, concatenated in file
    // order.
    for (const auto& c : components) feature_components += c.substr(0, 20);
    SetValue(TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Features\\" + packed, nullptr), "Complete", Sz(feature_components));
    const std::string upgrade = PackGuid(msi.upgrade_code);
    SetValue(TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\UpgradeCodes\\" + upgrade, nullptr), packed, Sz(""));
    SetValue(TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes\\" + upgrade, nullptr), packed, Sz(""));
    RegKeyNode* folders = TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Folders", nullptr);
    // The value's name is the install folder with a trailing backslash, and its data is empty.
    SetValue(folders, C(install_dir) + "\\", Sz(""));
    if (!msi.patches.empty()) {
      std::vector<std::string> patch_list;
      const std::string cache = installer + "\\$PatchCache$\\Managed\\" + packed + "\\" + product.version;
      // With patches and at least one machine file, a copy of the first file, under its leaf name,
      // goes into the product's $PatchCache$ folder for this version.
      if (!installed_files.empty()) {
        const std::string& first = installed_files.front();
        TouchFile(cache + "\\" + first.substr(first.rfind('\\') + 1), "baseline copy");
      }
      // Each patch gets its own cached .msp with a random name, plus per-product, global and
      // Classes registrations. All packed patch codes are then listed as one multi-string in two
      // places.
      for (const ProductPatch& p : msi.patches) {
        const std::string pp = PackGuid(p.code);
        patch_list.push_back(pp);
        const std::string msp = installer + "\\" + CacheName(".msp");
        TouchFile(msp, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + p.name);
        RegKeyNode* pk = TouchKey(ud + "Products\\" + packed + "\\Patches\\" + pp, nullptr);
        SetValue(pk, "DisplayName", Sz(p.name));
        SetValue(pk, "State", Dword(1));
        SetValue(pk, "Uninstallable", Dword(1));
        SetValue(pk, "MSI3", Dword(1));
        SetValue(TouchKey(ud + "Patches\\" + pp, nullptr), "LocalPackage", Sz(C(msp)));
        SetValue(TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Patches\\" + pp, nullptr), "PackageName", Sz(p.name + ".msp"));
      }
      SetValue(TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\" + packed + "\\Patches", nullptr),
               "Patches", RegValue::MultiString(patch_list));
      SetValue(TouchKey(ud + "Products\\" + packed + "\\Patches", nullptr), "AllPatches", RegValue::MultiString(patch_list));
    }
    // The Add/Remove Programs entry sits in the product's view, under the unpacked product code.
    RegKeyNode* un = TouchKey(MachinePath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + msi.product_code, View32()), nullptr);
    UninstallValues(un, ExpandSz(uninstall_string), install_dir, nullptr);
    SetValue(un, "WindowsInstaller", Dword(1));
  }

  // Shared by MSI, per-user and machine uninstall entries. InstallLocation has no trailing
  // backslash here, unlike the MSI InstallProperties value. The display icon is expanded for the
  // given user, and EstimatedSize draws from the shared rng.
  void UninstallValues(RegKeyNode* un, RegValue uninstall, const std::string& dir, const PlanUser* user) {
    SetValue(un, "DisplayName", Sz(product.name));
    SetValue(un, "DisplayVersion", Sz(product.version));
    SetValue(un, "Publisher", Sz(product.vendor));
    SetValue(un, "InstallLocation", Sz(C(dir)));
    SetValue(un, "UninstallString", std::move(uninstall));
    if (!product.display_icon.empty()) SetValue(un, "DisplayIcon", Sz(Expand(product.display_icon, user)));
    SetValue(un, "NoModify", Dword(1));
    SetValue(un, "EstimatedSize", Dword(static_cast<uint32_t>(1024 + rng.Below(40000))));
  }

  std::string LinkFile(const std::string& target, const std::string& description) {
    // A shell link: header, then the description, relative path and working
    // folder as counted UTF-16 strings.
    std::string out(76, '\0');
    // Writes a 32-bit value little-endian at a byte offset inside the 76-byte header. The offsets
    // used are the size field at 0, the class ID at 4, the flags at 20, the attributes at 24 and
    // the show command at 60.
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(0, 0x4C);
    const std::string clsid = pe::Guid::Parse("{00021401-0000-0000-C000-000000000046}")->ToBytes();
    out.replace(4, 16, clsid);
    put32(20, 0x04 | 0x08 | 0x10 | 0x80);  // HasName, HasRelativePath, HasWorkingDir, IsUnicode
    put32(24, 0x20);
    out[60] = 1;  // SW_SHOWNORMAL
    // Each string is a 16-bit little-endian count of UTF-16 code units followed by the units, with
    // no terminator. The relative-path field holds the full target, and the working folder is the
    // target's parent.
    auto str = [&](const std::string& s) {
      std::vector<uint8_t> w = Utf8ToUtf16Le(s);
      uint16_t n = static_cast<uint16_t>(w.size() / 2);
      out += static_cast<char>(n & 0xFF);
      out += static_cast<char>(n >> 8);
      out.append(reinterpret_cast<const char*>(w.data()), w.size());
    };
    str(description);
    str(target);
    str(target.substr(0, target.rfind('\\')));
    // Four zero bytes end the link after the strings.
    out.append(4, '\0');
    return out;
  }

  // PIDs come from the plan, so they keep rising across every product installed on the host. Each
  // step is 4 times rng.Range(1, 60), so PIDs stay multiples of 4 when the plan starts on one.
  uint32_t NextPid() {
    plan.next_pid += 4 * static_cast<uint32_t>(rng.Range(1, 60));
    return plan.next_pid;
  }

  void AddProcess(const std::string& image_rel, const std::string& arguments, const std::vector<std::string>& open,
                  const PlanUser* user, bool service) {
    JsonValue& config = host->config();
    // The processes array is created by the first process added to the host and appended to after
    // that.
    if (!config.Find("processes")) config.Set("processes", JsonValue::MakeArray());
    JsonValue proc = JsonValue::MakeObject();
    std::string leaf = image_rel.substr(image_rel.rfind('\\') + 1);
    proc.Set("pid", static_cast<int64_t>(NextPid()));
    proc.Set("name", leaf);
    proc.Set("path", C(host->Canonical(image_rel)));
    JsonValue files = JsonValue::MakeArray();
    // Open files are resolved for the given user and reported in their stored case. The command
    // line quotes the image path and adds any arguments after a space.
    for (const std::string& f : open) files.Append(C(host->Canonical(Resolve(f, user))));
    proc.Set("open_files", std::move(files));
    proc.Set("command_line", "\"" + C(host->Canonical(image_rel)) + "\"" + (arguments.empty() ? "" : " " + arguments));
    // Services run in session 0 with no user SID. Other processes run in session 1, with the
    // user's SID when a user is given.
    proc.Set("session_id", service ? 0 : 1);
    if (user && !service) proc.Set("user_sid", user->sid);
    config.Find("processes")->Append(std::move(proc));
    JsonValue item = JsonValue::MakeObject();
    item.Set("kind", "process");
    item.Set("path", leaf);
    // Process items are identified by the image's leaf name, so two products that start images
    // with the same name share one entry and neither lists it.
    ledger->Touch(index, item, true);
  }

  void Run() {
    // Folder names and bitness are set first because every Resolve below depends on them.
    mf = MachineFoldersOf(plan);
    native = product.bitness == 64 || !plan.os.x64;
    const PlanUser* primary = plan.users.empty() ? nullptr : &plan.users.front();
    // A per-user install folder resolves for the first plan user. With no users, its per-user
    // variable resolves to nothing.
    install_dir = Resolve(product.install_folder, primary);

    // Files and folders, machine-wide and per user.
    std::vector<std::string> machine_files;
    // Per-user files are written once per product user. Machine files are also collected in stored
    // case, as the file list for the MSI components and patch cache.
    for (const ProductFile& f : product.files) {
      if (PerUserPath(f.path)) {
        for (const PlanUser* u : ProductUsers()) {
          // Drivers ("sys") are forced into the native system folders even for 32-bit products.
          std::string rel = Resolve(f.path, u, f.type == "sys");
          TouchFile(rel, FileContent(f, rel));
        }
      } else {
        std::string rel = Resolve(f.path, nullptr, f.type == "sys");
        TouchFile(rel, FileContent(f, rel));
        machine_files.push_back(host->Canonical(rel));
      }
    }
    for (const std::string& folder : product.folders) {
      if (PerUserPath(folder)) {
        for (const PlanUser* u : ProductUsers()) TouchFolder(Resolve(folder, u));
      } else {
        TouchFolder(Resolve(folder, nullptr));
      }
    }
    for (const ProductShortcut& sc : product.shortcuts) {
      auto one = [&](const PlanUser* u) {
        std::string target = C(Resolve(sc.target, u));
        TouchFile(Resolve(sc.path, u), LinkFile(target, product.name));
      };
      // A shortcut is per-user if either its own location or its target is per-user. The target is
      // resolved with the same user, and the link's description is the product name.
      if (PerUserPath(sc.path) || PerUserPath(sc.target)) {
        for (const PlanUser* u : ProductUsers()) one(u);
      } else {
        one(nullptr);
      }
    }

    // Registry keys are written after all files. Shared values use the same writer, so a product's
    // definition decides whether they are per-user.
    WriteKeys(product.registry);
    WriteKeys(product.shared_values);
    for (const ProductComModule& m : product.com_modules) RegisterCom(m);

    for (const ProductFile& f : product.files) {
      if (!f.shared_dll || PerUserPath(f.path)) continue;
      // Counts are kept per canonical C: path. If another product on the same host already set the
      // value to 1, this sets 2, and since the value already existed it is recorded as not created
      // and stays off this product's manifest.
      RegKeyNode* shared = TouchKey(MachinePath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", View32()), nullptr);
      const std::string name = C(host->Canonical(Resolve(f.path, nullptr)));
      const RegValue* old = shared->Find(name);
      uint32_t count = old && old->AsDword() ? *old->AsDword() + 1 : 1;
      SetValue(shared, name, Dword(count));
    }

    if (product.has_odbc) {
      const ProductOdbc& o = product.odbc;
      RegKeyNode* k = TouchKey(MachinePath("SOFTWARE\\ODBC\\ODBCINST.INI\\" + o.name, View32()), nullptr);
      SetValue(k, "Driver", Sz(C(Resolve(o.driver, nullptr))));
      if (!o.setup.empty()) SetValue(k, "Setup", Sz(C(Resolve(o.setup, nullptr))));
      SetValue(k, "APILevel", Sz("1"));
      SetValue(k, "ConnectFunctions", Sz("YYN"));
      SetValue(k, "DriverODBCVer", Sz("03.51"));
      SetValue(k, "FileUsage", Sz("0"));
      SetValue(k, "SQLLevel", Sz("1"));
      SetValue(k, "UsageCount", Dword(1));
      RegKeyNode* drivers = TouchKey(MachinePath("SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", View32()), nullptr);
      SetValue(drivers, o.name, Sz("Installed"));
    }
    if (product.has_shell_extension) {
      const ProductShellExtension& e = product.shell_extension;
      for (const std::string& type : e.file_types) {
        // File-type handler keys are written directly under HKLM\SOFTWARE\Classes without view
        // redirection. Only the Approved list goes through the product's view.
        RegKeyNode* k = TouchKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\" + type + "\\shellex\\" + e.kind + "\\" + e.name, nullptr);
        SetValue(k, "", Sz(e.clsid));
      }
      RegKeyNode* approved = TouchKey(MachinePath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", View32()), nullptr);
      SetValue(approved, e.clsid, Sz(e.name));
    }

    for (const ProductService& s : product.services) {
      const bool driver = s.type == win::SERVICE_KERNEL_DRIVER;
      // Drivers resolve natively, like their files above, so the ImagePath matches where the file
      // was written.
      const std::string image_rel = host->Canonical(Resolve(s.image, nullptr, driver));
      RegKeyNode* k = TouchKey("HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\" + s.name, nullptr);
      const std::string key_shown = last_key_shown_;
      SetValue(k, "Type", Dword(s.type));
      SetValue(k, "Start", Dword(s.start));
      SetValue(k, "ErrorControl", Dword(win::SERVICE_ERROR_NORMAL));
      if (driver) {
        // Drivers below the Windows folder are named relative to it.
        const std::string win_prefix = mf.windows + "\\";
        bool in_windows = UpcaseName(image_rel).starts_with(UpcaseName(win_prefix));
        SetValue(k, "ImagePath", ExpandSz(in_windows ? image_rel.substr(win_prefix.size()) : "\\??\\" + C(image_rel)));
      } else {
        std::string path = "\"" + C(image_rel) + "\"";
        if (!s.arguments.empty()) path += " " + s.arguments;
        SetValue(k, "ImagePath", ExpandSz(path));
        SetValue(k, "ObjectName", Sz("LocalSystem"));
      }
      SetValue(k, "DisplayName", Sz(s.display_name.empty() ? s.name : s.display_name));
      if (!s.description.empty()) SetValue(k, "Description", Sz(s.description));
      if (!s.group.empty()) SetValue(k, "Group", Sz(s.group));
      if (!driver) SetValue(TouchKey(key_shown + "\\Parameters", nullptr), "LogLevel", Dword(2));
      // The version is compared as a string, so plan versions that sort before "6.2", such as
      // "6.1", also get a LEGACY_ enum key under the upper-cased service name.
      if (plan.os.current_version < "6.2") {
        std::string upper = UpcaseName(s.name);
        RegKeyNode* e = TouchKey("HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Enum\\Root\\LEGACY_" + upper + "\\0000", nullptr);
        SetValue(e, "Service", Sz(s.name));
        SetValue(e, "Legacy", Dword(1));
        SetValue(e, "DeviceDesc", Sz(s.display_name.empty() ? s.name : s.display_name));
      }
      JsonValue svc = JsonValue::MakeObject();
      svc.Set("kind", "service");
      svc.Set("path", s.name);
      ledger->Touch(index, svc, true);
      // With no explicit state, a service counts as running if its start type is
      // SERVICE_AUTO_START or lower. An explicit state is also copied into host.json's services
      // map, and only "running" counts there.
      bool running = s.state.empty() ? s.start <= win::SERVICE_AUTO_START : s.state == "running";
      if (!s.state.empty()) {
        JsonValue& config = host->config();
        if (!config.Find("services")) config.Set("services", JsonValue::MakeObject());
        JsonValue st = JsonValue::MakeObject();
        st.Set("state", s.state);
        config.Find("services")->Set(s.name, std::move(st));
      }
      // Drivers never get a process entry, even when they count as running.
      if (running && !driver) AddProcess(image_rel, s.arguments, s.open_files, nullptr, true);
    }
    for (const ProductProcess& p : product.processes) {
      // Programs run only as the first plan user. With no users, or if that user is not logged on,
      // none are started.
      const PlanUser* user = primary;
      bool logged_on = user && user->logged_on;
      // A user's program runs only while someone is logged on.
      if (!logged_on) continue;
      AddProcess(host->Canonical(Resolve(p.file, user)), p.arguments, p.open_files, user, false);
    }

    // An MSI product gets its Installer data and its uninstall entry from InstallMsi. A per-user
    // product gets an HKCU uninstall entry for its one product user. Any other product gets a
    // machine entry in its view. Without a defined uninstall string, the last two point at
    // "uninstall.exe" in the install folder.
    if (product.has_msi) {
      InstallMsi(machine_files);
    } else if (product.PerUser()) {
      for (const PlanUser* u : ProductUsers()) {
        RegKeyNode* un = TouchKey("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product.uninstall_key, u);
        std::string dir = Resolve(product.install_folder, u);
        std::string us = product.uninstall_string.empty() ? "\"" + C(dir) + "\\uninstall.exe\"" : Expand(product.uninstall_string, u);
        UninstallValues(un, Sz(us), dir, u);
      }
    } else {
      RegKeyNode* un = TouchKey(MachinePath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product.uninstall_key, View32()), nullptr);
      std::string us = product.uninstall_string.empty() ? "\"" + C(install_dir) + "\\uninstall.exe\"" : Expand(product.uninstall_string, nullptr);
      UninstallValues(un, Sz(us), install_dir, nullptr);
    }
  }

  // Shown path of the most recent TouchKey, with user hives in "HKEY_USERS\<sid>" form. SetValue
  // reads it to identify each value's key in the ledger.
  std::string last_key_shown_;
};

}  // namespace

// Fills a GUID from two rng draws and marks it as random (version 4) with the standard variant
// bits, by forcing data3's top nibble to 4 and the top two bits of data4[0] to binary 10.
std::string RandomGuid(Prng& rng) {
  uint64_t a = rng.Next(), b = rng.Next();
  pe::Guid g;
  g.data1 = static_cast<uint32_t>(a >> 32);
  g.data2 = static_cast<uint16_t>(a >> 16);
  g.data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.data4[static_cast<size_t>(i)] = static_cast<uint8_t>(b >> (8 * i));
  g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);
  return g.ToString();
}

// A fixed seed forked by the text makes the result depend only on the text: the same text always
// yields the same GUID.
std::string NamedGuid(std::string_view text) {
  Prng rng = Prng(0x5151).Fork(text);
  return RandomGuid(rng);
}

// Produces the packed form used by Installer keys. Only hex digits are kept, upper-cased, and
// input without exactly 32 of them is returned as that bare hex. Example:
// "{01234567-89AB-CDEF-0123-456789ABCDEF}" gives "76543210BA98FEDC1032547698BADCFE".
std::string PackGuid(const std::string& guid) {
  std::string hex;
  for (char c : guid) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 32) return hex;
  std::string out;
  out.append(hex.rbegin() + 24, hex.rend());          // first 8, reversed
  out.append(hex.rbegin() + 20, hex.rbegin() + 24);   // next 4, reversed
  out.append(hex.rbegin() + 16, hex.rbegin() + 20);   // next 4, reversed
  // In the last 16 digits, the two digits of each byte swap places: "01" becomes "10", "AB"
  // becomes "BA".
  for (size_t i = 16; i < 32; i += 2) {
    out += hex[i + 1];
    out += hex[i];
  }
  return out;
}

std::string MakePeFile(bool x64, bool dll, const std::string& file_name, const std::string& company,
                       const std::string& description, const std::string& version, const std::string& product) {
  pe::PeImageSpec layout;
  layout.arch = x64 ? pe::PeArch::kX64 : pe::PeArch::kX86;
  layout.dll = dll;
  layout.module_name = file_name;
  if (dll) layout.exports.push_back({"DllMain", 1, 12});
  layout.version = Version(file_name, company, description, version, product);
  std::string out;
  // If the image does not build with version information, it is rebuilt without it.
  if (!pe::BuildPeImage(layout, &out)) {
    layout.version.reset();
    pe::BuildPeImage(layout, &out);
  }
  return out;
}

void InstallLedger::Touch(int product, const JsonValue& item, bool created) {
  // Items are identified by kind, upper-cased path and upper-cased name, so case differences never
  // make two entries. "created" is fixed by the first touch, and later touches only add products,
  // each at most once.
  std::string id = item.GetString("kind") + "|" + UpcaseName(item.GetString("path")) + "|" + UpcaseName(item.GetString("name"));
  auto [it, inserted] = index_.emplace(id, entries_.size());
  if (inserted) entries_.push_back({item, created, {}});
  Entry& e = entries_[it->second];
  if (std::find(e.products.begin(), e.products.end(), product) == e.products.end()) e.products.push_back(product);
}

// Lists only items created by this product and touched by no other product. An item that another
// product created, or also touched, is left out of both manifests.
JsonValue InstallLedger::ItemsOf(int product) const {
  auto owned = [&](const std::string& id) {
    auto it = index_.find(id);
    if (it == index_.end()) return false;
    const Entry& e = entries_[it->second];
    return e.created && e.products.size() == 1 && e.products[0] == product;
  };
  JsonValue items = JsonValue::MakeArray();
  for (const Entry& e : entries_) {
    // Same test as owned(), applied to the entry itself.
    if (!e.created || e.products.size() != 1 || e.products[0] != product) continue;
    if (e.item.GetString("kind") == "value") {
      // A value inside a key the product owns goes with the key.
      std::string key = UpcaseName(e.item.GetString("path"));
      bool covered = false;
      // Walks from the value's full key up through each parent, checking whether this product owns
      // that key as an item. The identifier has an empty name part, built the way Touch builds one
      // for a key touched without a name. For "...\SOFTWARE\Acme\Sub", it checks
      // "...\SOFTWARE\Acme\Sub", then "...\SOFTWARE\Acme", and so on up to the root. The cut == 0
      // check stops before cut - 1 would wrap.
      for (size_t cut = key.size(); cut != std::string::npos && !covered; cut = key.rfind('\\', cut - 1)) {
        covered = owned("key|" + key.substr(0, cut) + "|");
        if (cut == 0) break;
      }
      if (covered) continue;
    }
    items.Append(e.item);
  }
  return items;
}

bool InstallProduct(const ProductDef& product, int index, HostPlan& plan, Prng& rng, HostModel* host,
                    InstallLedger* ledger) {
  // A 64-bit product cannot go on a 32-bit host. It returns false with nothing written or
  // recorded.
  if (product.bitness == 64 && !plan.os.x64) return false;
  // The initializers follow the member order: mf, native, install_dir and last_key_shown_ start
  // empty, and Run fills the first three before use.
  Installer installer{product, index, plan, rng, host, ledger, {}, false, {}, {}};
  installer.Run();
  return true;
}

}  // namespace quorvane::platform::labgen
