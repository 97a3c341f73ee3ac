/*
 * Turns product definitions written as JSON into ProductDef values and checks every member on the
 * way in. ParseProductBody reads members in a fixed order, because later checks look up earlier
 * results: services, drivers, ODBC drivers and processes must name one of the product's files, and
 * a shell extension must name a class from its COM modules. Reader helpers report a bad member by
 * throwing ProductError with a dotted member path. ParseProduct catches it and returns a Status.
 * LoadProductFolder applies this to each .json file in a folder, in sorted name order.
 */
#include "platform/labgen/product.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "support/file_util.h"
#include "support/pe/guid.h"

namespace quorvane::platform::labgen {

namespace fs = std::filesystem;

namespace {

// Folder variables a path may start with. The match is an exact string_view comparison, so
// "%ProgramFiles%" is refused even though "%programfiles%" is accepted.
constexpr std::string_view kMachineVariables[] = {
    "%programfiles%", "%programfilesdirx86%", "%commonfiles%", "%win%", "%winsys%", "%winsys64%",
    "%fonts%", "%commonappdata%", "%commonprograms%", "%commondesktop%", "%startupall%",
    "%commondocuments%", "%profileall%", "%installdir%", "%root%"};
// The second group of accepted variables. PerUser() treats an install_folder that starts with one
// of these as a per-user product, which the last check in ParseProductBody restricts.
constexpr std::string_view kUserVariables[] = {
    "%profilecurr%", "%appdata%", "%localappdata%", "%desktop%", "%personal%", "%programs%",
    "%startmenu%", "%startupcurr%", "%favorites%", "%quicklaunch%", "%temp%"};

// A failure while reading one member; carries the member path.
struct ProductError {
  // Dotted path of the member that failed, such as "files[2].path". It is empty for a failure at
  // the top level.
  std::string where;
  // Message shown after the path; ParseProduct puts the label in front of both.
  std::string reason;
};

// Carries the path of the object being read. Every accessor reports a bad member by calling Fail,
// which throws instead of returning. Because of this, a caller can use a value right after
// checking it, with no error branch.
class Reader {
 public:
  // An empty path stands for the top-level object; At() builds nested readers from it.
  explicit Reader(std::string where) : where_(std::move(where)) {}

  // Joins the reader's path and the member name with a dot, leaving out the dot when the path is
  // empty. For example, r.At("files[2]").Fail("path", ...) reports "files[2].path".
  [[noreturn]] void Fail(const std::string& member, const std::string& reason) const {
    throw ProductError{where_.empty() ? member : where_ + "." + member, reason};
  }
  // Returns a reader for a nested member. Its failures name the whole path, for example
  // "com_modules[0].typelib.guid".
  Reader At(const std::string& member) const { return Reader(where_.empty() ? member : where_ + "." + member); }

  // The member is used only to name the failure; the checked object is returned as is.
  const JsonValue::Object& Object(const JsonValue& v, const std::string& member) const {
    if (!v.is_object()) Fail(member, "must be an object");
    return v.as_object();
  }
  // An absent optional member gives "". A present optional member that is an empty string also
  // gives "", so callers cannot tell the two apart. A required member must be present, must be a
  // string and must not be empty.
  std::string String(const JsonValue& obj, const std::string& member, bool required) const {
    const JsonValue* v = obj.Find(member);
    if (!v) {
      if (required) Fail(member, "is missing");
      return "";
    }
    if (!v->is_string()) Fail(member, "must be a string");
    if (required && v->as_string().empty()) Fail(member, "must not be empty");
    return v->as_string();
  }
  // Returns nullptr when the member is absent, so callers treat a missing list as an empty one. A
  // present member that is not an array fails.
  const JsonValue::Array* Array(const JsonValue& obj, const std::string& member) const {
    const JsonValue* v = obj.Find(member);
    if (!v) return nullptr;
    if (!v->is_array()) Fail(member, "must be an array");
    return &v->as_array();
  }
  // Each element must be a string. A failure names the element by its index, for example
  // "open_files[3]".
  std::vector<std::string> Strings(const JsonValue& obj, const std::string& member) const {
    std::vector<std::string> out;
    if (const auto* a = Array(obj, member)) {
      for (size_t i = 0; i < a->size(); ++i) {
        if (!(*a)[i].is_string()) Fail(member + "[" + std::to_string(i) + "]", "must be a string");
        out.push_back((*a)[i].as_string());
      }
    }
    return out;
  }
  std::string Path(const JsonValue& obj, const std::string& member, bool required) const {
    std::string p = String(obj, member, required);
    // An empty optional path skips CheckPath, because CheckPath refuses empty text.
    if (!p.empty()) CheckPath(p, member);
    return p;
  }
  // The path must start with %name%, where end is the index of the closing percent sign. For
  // "%programfiles%\Acme\a.exe", end is 13 and the variable is the first 14 characters. After
  // that, "\..\", a forward slash, a colon, a doubled backslash and a trailing "\.." are all
  // refused.
  void CheckPath(const std::string& p, const std::string& member) const {
    size_t end = p.size() > 1 && p[0] == '%' ? p.find('%', 1) : std::string::npos;
    if (end == std::string::npos) Fail(member, "\"" + p + "\" must begin with a folder variable such as %programfiles%");
    if (!IsKnownVariable(p.substr(0, end + 1))) Fail(member, "unknown folder variable " + p.substr(0, end + 1));
    for (std::string_view bad : {"\\..\\", "/", ":", "\\\\"}) {
      if (p.find(bad) != std::string::npos || p.ends_with("\\..")) Fail(member, "\"" + p + "\" is not a plain path");
    }
  }
  // The text must parse as a GUID and must start with '{'. The value stored is the parsed GUID's
  // ToString() text, not the input.
  std::string Guid(const JsonValue& obj, const std::string& member, bool required) const {
    std::string g = String(obj, member, required);
    if (g.empty()) return g;
    auto parsed = pe::Guid::Parse(g);
    if (!parsed || g.front() != '{') Fail(member, "\"" + g + "\" is not a GUID in braces");
    return parsed->ToString();
  }

 private:
  std::string where_;
};

// Formats an array element's path, for example ("files", 2) gives "files[2]".
std::string Idx(const std::string& member, size_t i) { return member + "[" + std::to_string(i) + "]"; }

// Type library names are identifiers.
std::string Identifier(const Reader& r, const JsonValue& obj, const std::string& member) {
  // The name is required, so it is never empty and name[0] can be read. It must be at most 255
  // characters, must not start with a digit, and may hold only letters, digits and underscores.
  std::string name = r.String(obj, member, true);
  bool ok = name.size() <= 255 && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!ok) r.Fail(member, "\"" + name + "\" must be an identifier (letters, digits and _)");
  return name;
}

// Accepts three shapes: a plain string (a String value), a plain number (a DWORD) or an object
// with type and data. *expand is set to true only for the string kinds: a plain string, REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ. It stays false for numbers and binary data.
RegValue ParseValue(const Reader& r, const std::string& member, const JsonValue& v, bool* expand) {
  *expand = false;
  if (v.is_string()) {
    *expand = true;
    return RegValue::String(v.as_string());
  }
  if (v.is_number()) {
    // A plain number must be a whole number that fits in 32 bits. For example, 3.5, -1 and
    // 4294967296 are all refused.
    if (!v.is_integer() || v.as_int() < 0 || v.as_int() > 0xFFFFFFFFll)
      r.Fail(member, "a number must be a whole number from 0 to 4294967295");
    return RegValue::Dword(static_cast<uint32_t>(v.as_int()));
  }
  if (!v.is_object()) r.Fail(member, "must be a string, a number or an object with type and data");
  std::string type = r.String(v, "type", true);
  const JsonValue* data = v.Find("data");
  if (!data) r.Fail(member + ".data", "is missing");
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (!data->is_string()) r.Fail(member + ".data", "must be a string");
    *expand = true;
    return RegValue::String(data->as_string(), type == "REG_SZ" ? win::REG_SZ : win::REG_EXPAND_SZ);
  }
  if (type == "REG_MULTI_SZ") {
    std::vector<std::string> lines = r.Strings(v, "data");
    if (!data->is_array()) r.Fail(member + ".data", "must be an array of strings");
    *expand = true;
    return RegValue::MultiString(lines);
  }
  if (type == "REG_DWORD" || type == "REG_QWORD") {
    // Both REG_DWORD and REG_QWORD refuse negative numbers. REG_QWORD takes any non-negative
    // as_int(), while REG_DWORD must also fit in 32 bits.
    if (!data->is_integer() || data->as_int() < 0) r.Fail(member + ".data", "must be a whole number");
    if (type == "REG_DWORD") {
      if (data->as_int() > 0xFFFFFFFFll) r.Fail(member + ".data", "does not fit a REG_DWORD");
      return RegValue::Dword(static_cast<uint32_t>(data->as_int()));
    }
    return RegValue::Qword(static_cast<uint64_t>(data->as_int()));
  }
  if (type == "REG_BINARY") {
    if (!data->is_string()) r.Fail(member + ".data", "must be a string of hexadecimal digits");
    const std::string& hex = data->as_string();
    // Each byte takes two digits, in either case. For example, "0aFF" gives the bytes 0x0a and
    // 0xff. An empty string gives an empty REG_BINARY.
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      r.Fail(member + ".data", "must be pairs of hexadecimal digits");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return RegValue::Binary(std::move(bytes));
  }
  // Fail never returns, so no return statement is needed after it.
  r.Fail(member + ".type", "unknown value type \"" + type + "\"");
}

// Reads an array of {key, values} objects. The key's prefix is checked against UpcaseName(key), so
// "hklm\software\acme" is accepted with its spelling kept. When shared is true, every entry must
// have at least one value.
std::vector<ProductKey> ParseKeys(const Reader& r, const JsonValue& obj, const std::string& member,
                                  bool shared) {
  std::vector<ProductKey> out;
  const auto* arr = r.Array(obj, member);
  if (!arr) return out;
  for (size_t i = 0; i < arr->size(); ++i) {
    Reader e = r.At(Idx(member, i));
    const JsonValue& item = (*arr)[i];
    e.Object(item, "");
    ProductKey key;
    key.key = e.String(item, "key", true);
    std::string upper = UpcaseName(key.key);
    bool ok = upper.starts_with("HKLM\\SOFTWARE\\") || upper.starts_with("HKLM\\SYSTEM\\") ||
              upper.starts_with("HKCR\\") || upper.starts_with("HKCU\\");
    if (!ok) e.Fail("key", "\"" + key.key + "\" must begin with HKLM\\SOFTWARE, HKLM\\SYSTEM, HKCR or HKCU");
    // A doubled or trailing backslash would leave an empty key name, as in "HKLM\SOFTWARE\\Acme".
    if (key.key.find("\\\\") != std::string::npos || key.key.ends_with("\\")) e.Fail("key", "has an empty key name");
    const JsonValue* values = item.Find("values");
    if (values) {
      if (!values->is_object()) e.Fail("values", "must be an object of name: data");
      for (const auto& [name, v] : values->as_object()) {
        ProductValue pv;
        pv.name = name;
        // An empty value name appears as "" in the error path, so the message does not end in a
        // bare "values.".
        pv.value = ParseValue(e, "values." + (name.empty() ? std::string("\"\"") : name), v, &pv.expand);
        key.values.push_back(std::move(pv));
      }
    }
    if (shared && key.values.empty()) e.Fail("values", "a shared key entry needs at least one value");
    out.push_back(std::move(key));
  }
  return out;
}

// An empty start is treated as auto. Drivers never get here with an empty start, because their
// default is set in the service loop.
uint32_t StartType(const Reader& r, const std::string& text) {
  if (text.empty() || text == "auto") return win::SERVICE_AUTO_START;
  if (text == "demand") return win::SERVICE_DEMAND_START;
  if (text == "disabled") return win::SERVICE_DISABLED;
  if (text == "boot") return win::SERVICE_BOOT_START;
  if (text == "system") return win::SERVICE_SYSTEM_START;
  r.Fail("start", "\"" + text + "\" is not auto, demand, disabled, boot or system");
}

// Members are read in an order the cross-references need. file_paths must be filled before
// services, drivers, ODBC and processes check has_file. clsids must be filled by com_modules
// before shell_extension checks its clsid. Moving a block above what it looks up would make valid
// products fail.
void ParseProductBody(const JsonValue& json, const Reader& r, ProductDef* p) {
  r.Object(json, "product");
  p->name = r.String(json, "name", true);
  p->vendor = r.String(json, "vendor", true);
  p->version = r.String(json, "version", true);
  // When bitness or hosts_percent is absent, the value already in ProductDef stays.
  if (const JsonValue* b = json.Find("bitness")) {
    if (!b->is_integer() || (b->as_int() != 32 && b->as_int() != 64)) r.Fail("bitness", "must be 32 or 64");
    p->bitness = static_cast<int>(b->as_int());
  }
  if (const JsonValue* h = json.Find("hosts_percent")) {
    if (!h->is_integer() || h->as_int() < 0 || h->as_int() > 100) r.Fail("hosts_percent", "must be 0 to 100");
    p->hosts_percent = static_cast<int>(h->as_int());
  }
  p->install_folder = r.Path(json, "install_folder", true);
  // The install folder must start with a variable that is not %installdir%.
  if (p->install_folder.starts_with("%installdir%")) r.Fail("install_folder", "cannot use %installdir% itself");
  p->uninstall_key = r.String(json, "uninstall_key", false);
  p->uninstall_string = r.String(json, "uninstall_string", false);
  p->display_icon = r.String(json, "display_icon", false);

  // Holds UpcaseName of each file path. It serves both the duplicate check and has_file, so both
  // compare paths in that form.
  std::set<std::string> file_paths;
  if (const auto* files = r.Array(json, "files")) {
    for (size_t i = 0; i < files->size(); ++i) {
      Reader e = r.At(Idx("files", i));
      const JsonValue& f = (*files)[i];
      e.Object(f, "");
      ProductFile file;
      file.path = e.Path(f, "path", true);
      file.type = e.String(f, "type", false);
      // A file with no type counts as "data".
      if (file.type.empty()) file.type = "data";
      static const std::set<std::string> kTypes = {"exe", "dll", "ocx", "sys", "data", "text"};
      if (!kTypes.count(file.type)) e.Fail("type", "\"" + file.type + "\" is not exe, dll, ocx, sys, data or text");
      file.text = e.String(f, "text", false);
      file.description = e.String(f, "description", false);
      if (const JsonValue* s = f.Find("size")) {
        // The allowed size range is 0 to 1 << 24, that is, 16777216.
        if (!s->is_integer() || s->as_int() < 0 || s->as_int() > (1 << 24)) e.Fail("size", "must be 0 to 16777216");
        file.size = static_cast<uint32_t>(s->as_int());
      }
      file.shared_dll = f.GetBool("shared_dll", false);
      if (!file_paths.insert(UpcaseName(file.path)).second) e.Fail("path", "\"" + file.path + "\" is listed twice");
      p->files.push_back(std::move(file));
    }
  }
  p->folders = r.Strings(json, "folders");
  // Every folder goes through CheckPath, so an empty string in the list is refused.
  for (size_t i = 0; i < p->folders.size(); ++i) r.CheckPath(p->folders[i], Idx("folders", i));
  p->registry = ParseKeys(r, json, "registry", false);
  p->shared_values = ParseKeys(r, json, "shared_values", true);

  auto has_file = [&](const std::string& path) { return file_paths.count(UpcaseName(path)) > 0; };
  // Services and drivers share one loop. A driver gets the kernel-driver type and defaults to
  // system start, while a service is an own-process service and defaults to auto start.
  for (const char* member : {"services", "drivers"}) {
    const auto* arr = r.Array(json, member);
    if (!arr) continue;
    bool driver = std::string_view(member) == "drivers";
    for (size_t i = 0; i < arr->size(); ++i) {
      Reader e = r.At(Idx(member, i));
      const JsonValue& s = (*arr)[i];
      e.Object(s, "");
      ProductService svc;
      svc.name = e.String(s, "name", true);
      if (svc.name.find_first_of("\\/") != std::string::npos) e.Fail("name", "must not hold a slash");
      svc.display_name = e.String(s, "display_name", false);
      svc.description = e.String(s, "description", false);
      svc.image = e.Path(s, "image", true);
      // The service image must be one of the files listed above.
      if (!has_file(svc.image)) e.Fail("image", "\"" + svc.image + "\" is not one of the product's files");
      svc.arguments = e.String(s, "arguments", false);
      svc.type = driver ? win::SERVICE_KERNEL_DRIVER : win::SERVICE_WIN32_OWN_PROCESS;
      std::string start = e.String(s, "start", false);
      svc.start = driver && start.empty() ? win::SERVICE_SYSTEM_START : StartType(e, start);
      svc.group = e.String(s, "group", false);
      svc.state = e.String(s, "state", false);
      // The state must be empty, "running" or "stopped".
      if (!svc.state.empty() && svc.state != "running" && svc.state != "stopped") e.Fail("state", "must be running or stopped");
      svc.open_files = e.Strings(s, "open_files");
      for (size_t k = 0; k < svc.open_files.size(); ++k) e.CheckPath(svc.open_files[k], Idx("open_files", k));
      p->services.push_back(std::move(svc));
    }
  }

  // CLSIDs are collected across all COM modules, so a CLSID must be unique across the whole
  // product. Later, the shell_extension check reads this set.
  std::set<std::string> clsids;
  if (const auto* mods = r.Array(json, "com_modules")) {
    for (size_t i = 0; i < mods->size(); ++i) {
      Reader e = r.At(Idx("com_modules", i));
      const JsonValue& m = (*mods)[i];
      e.Object(m, "");
      ProductComModule mod;
      mod.file = e.Path(m, "file", true);
      // The module file is looked up among the product's files with NamesEqual, and it must have
      // type dll or ocx.
      auto it = std::find_if(p->files.begin(), p->files.end(),
                             [&](const ProductFile& f) { return NamesEqual(f.path, mod.file); });
      if (it == p->files.end() || (it->type != "dll" && it->type != "ocx")) {
        e.Fail("file", "\"" + mod.file + "\" is not a dll or ocx file of the product");
      }
      mod.control = m.GetBool("control", false);
      const JsonValue* tl = m.Find("typelib");
      if (!tl) e.Fail("typelib", "is missing");
      Reader t = e.At("typelib");
      t.Object(*tl, "");
      mod.typelib_guid = t.Guid(*tl, "guid", true);
      mod.typelib_name = Identifier(t, *tl, "name");
      mod.typelib_version = t.String(*tl, "version", false);
      // A type library without a version gets "1.0".
      if (mod.typelib_version.empty()) mod.typelib_version = "1.0";
      mod.typelib_help = t.String(*tl, "help", false);
      if (const auto* ifs = e.Array(m, "interfaces")) {
        for (size_t k = 0; k < ifs->size(); ++k) {
          Reader ie = e.At(Idx("interfaces", k));
          ie.Object((*ifs)[k], "");
          // Interfaces are read before classes, so a class's "interface" can name only an
          // interface of its own module.
          mod.interfaces.push_back({ie.Guid((*ifs)[k], "iid", true), Identifier(ie, (*ifs)[k], "name")});
        }
      }
      const auto* cls = e.Array(m, "classes");
      // Fail throws here, so cls is not null in the loop below.
      if (!cls || cls->empty()) e.Fail("classes", "a COM module needs at least one class");
      for (size_t k = 0; k < cls->size(); ++k) {
        Reader ce = e.At(Idx("classes", k));
        const JsonValue& c = (*cls)[k];
        ce.Object(c, "");
        ProductComClass cl;
        cl.clsid = ce.Guid(c, "clsid", true);
        if (!clsids.insert(cl.clsid).second) ce.Fail("clsid", cl.clsid + " is used twice");
        cl.name = Identifier(ce, c, "name");
        cl.description = ce.String(c, "description", false);
        cl.progid = ce.String(c, "progid", false);
        cl.version_independent_progid = ce.String(c, "version_independent_progid", false);
        std::string tm = ce.String(c, "threading_model", false);
        // The threading model is replaced only when one is given; otherwise the ProductComClass
        // default stays.
        if (!tm.empty()) cl.threading_model = tm;
        cl.interface_name = ce.String(c, "interface", false);
        if (!cl.interface_name.empty() &&
            std::none_of(mod.interfaces.begin(), mod.interfaces.end(),
                         [&](const ProductComInterface& x) { return x.name == cl.interface_name; })) {
          ce.Fail("interface", "\"" + cl.interface_name + "\" is not an interface of the module");
        }
        mod.classes.push_back(std::move(cl));
      }
      p->com_modules.push_back(std::move(mod));
    }
  }

  if (const JsonValue* msi = json.Find("msi")) {
    Reader e = r.At("msi");
    e.Object(*msi, "");
    p->has_msi = true;
    p->msi.product_code = e.Guid(*msi, "product_code", true);
    p->msi.upgrade_code = e.Guid(*msi, "upgrade_code", true);
    p->msi.package_name = e.String(*msi, "package_name", true);
    if (const auto* patches = e.Array(*msi, "patches")) {
      for (size_t k = 0; k < patches->size(); ++k) {
        Reader pe = e.At(Idx("patches", k));
        pe.Object((*patches)[k], "");
        p->msi.patches.push_back({pe.Guid((*patches)[k], "code", true), pe.String((*patches)[k], "name", true)});
      }
    }
  }
  // A product needs either an msi member or an uninstall_key.
  if (!p->has_msi && p->uninstall_key.empty()) r.Fail("uninstall_key", "is needed for a product without msi");

  if (const auto* arr = r.Array(json, "shortcuts")) {
    for (size_t i = 0; i < arr->size(); ++i) {
      Reader e = r.At(Idx("shortcuts", i));
      e.Object((*arr)[i], "");
      ProductShortcut sc{e.Path((*arr)[i], "path", true), e.Path((*arr)[i], "target", true)};
      // Both path and target are checked paths. The shortcut's path must end in .lnk, compared
      // through UpcaseName.
      if (!UpcaseName(sc.path).ends_with(".LNK")) e.Fail("path", "a shortcut's name ends in .lnk");
      p->shortcuts.push_back(std::move(sc));
    }
  }
  if (const JsonValue* odbc = json.Find("odbc_driver")) {
    Reader e = r.At("odbc_driver");
    e.Object(*odbc, "");
    p->has_odbc = true;
    p->odbc.name = e.String(*odbc, "name", true);
    p->odbc.driver = e.Path(*odbc, "driver", true);
    p->odbc.setup = e.Path(*odbc, "setup", false);
    // Only the driver must be one of the product's files; setup is path-checked but not looked up.
    if (!has_file(p->odbc.driver)) e.Fail("driver", "\"" + p->odbc.driver + "\" is not one of the product's files");
  }
  if (const JsonValue* ext = json.Find("shell_extension")) {
    Reader e = r.At("shell_extension");
    e.Object(*ext, "");
    p->has_shell_extension = true;
    p->shell_extension.name = e.String(*ext, "name", true);
    p->shell_extension.clsid = e.Guid(*ext, "clsid", true);
    // The CLSID must belong to a class already read from com_modules.
    if (!clsids.count(p->shell_extension.clsid)) e.Fail("clsid", "is not a class of the product's COM modules");
    std::string kind = e.String(*ext, "kind", false);
    if (!kind.empty()) p->shell_extension.kind = kind;
    p->shell_extension.file_types = e.Strings(*ext, "file_types");
    // Leaving file_types out, or giving an empty list, means "*".
    if (p->shell_extension.file_types.empty()) p->shell_extension.file_types = {"*"};
  }
  if (const auto* arr = r.Array(json, "processes")) {
    for (size_t i = 0; i < arr->size(); ++i) {
      Reader e = r.At(Idx("processes", i));
      const JsonValue& pr = (*arr)[i];
      e.Object(pr, "");
      ProductProcess proc;
      proc.file = e.Path(pr, "file", true);
      if (!has_file(proc.file)) e.Fail("file", "\"" + proc.file + "\" is not one of the product's files");
      proc.arguments = e.String(pr, "arguments", false);
      proc.open_files = e.Strings(pr, "open_files");
      for (size_t k = 0; k < proc.open_files.size(); ++k) e.CheckPath(proc.open_files[k], Idx("open_files", k));
      p->processes.push_back(std::move(proc));
    }
  }
  // This check runs last, once services, COM modules, msi and ODBC have all been read.
  if (p->PerUser() && (!p->services.empty() || !p->com_modules.empty() || p->has_msi || p->has_odbc)) {
    r.Fail("install_folder", "a per-user product cannot have services, COM modules, msi or an ODBC driver");
  }
}

}  // namespace

// A variable is known when it matches one of the first group of variables or is a per-user
// variable.
bool IsKnownVariable(std::string_view variable) {
  return std::find(std::begin(kMachineVariables), std::end(kMachineVariables), variable) !=
             std::end(kMachineVariables) ||
         IsPerUserVariable(variable);
}

bool IsPerUserVariable(std::string_view variable) {
  return std::find(std::begin(kUserVariables), std::end(kUserVariables), variable) != std::end(kUserVariables);
}

// Finds the first percent sign after index 0 in install_folder. For "%appdata%\Acme", end is 8 and
// "%appdata%" is a per-user variable, so the result is true. An empty install_folder gives npos
// and the result false.
bool ProductDef::PerUser() const {
  size_t end = install_folder.find('%', 1);
  return end != std::string::npos && IsPerUserVariable(std::string_view(install_folder).substr(0, end + 1));
}

// Parses into a local ProductDef, so *out is changed only on success. The error reads "label:
// where: reason", for example "acme.json: files[0].type: ...", with the where part left out for
// top-level failures.
Status ParseProduct(const JsonValue& json, const std::string& label, ProductDef* out) {
  ProductDef p;
  p.source = label;
  try {
    ParseProductBody(json, Reader(""), &p);
  } catch (const ProductError& e) {
    return Status::Error(label + ": " + (e.where.empty() ? "" : e.where + ": ") + e.reason);
  }
  *out = std::move(p);
  return Status::Ok();
}

Status LoadProductFile(const fs::path& file, ProductDef* out) {
  JsonValue json;
  Status s = LoadJsonFile(file, &json);
  if (!s) return s;
  // The file path, as UTF-8 text, becomes the product's source and the prefix of its errors.
  return ParseProduct(json, PathToUtf8(file), out);
}

// Reads only the folder's direct entries whose extension is exactly ".json". They are sorted so
// products are always loaded in the same order. Loading stops at the first bad file, and products
// loaded before it stay appended to *out.
Status LoadProductFolder(const fs::path& folder, std::vector<ProductDef>* out) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  if (ec) return Status::Error(PathToUtf8(folder) + ": " + ec.message());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    ProductDef p;
    Status s = LoadProductFile(f, &p);
    if (!s) return s;
    out->push_back(std::move(p));
  }
  return Status::Ok();
}

}  // namespace quorvane::platform::labgen
