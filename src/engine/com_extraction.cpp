#include "engine/com_extraction.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/win_types.h"
#include "support/log.h"
#include "support/pe/binary_io.h"
#include "support/pe/guid.h"
#include "support/pe/pe_image.h"
#include "support/pe/rgs_script.h"
#include "support/pe/typelib.h"
#include "support/text.h"

namespace quorvane {
namespace {

constexpr char kLoadError[] = "Can not load library. ";
constexpr char kNotComDll[] = "Not recognized COM dll";
constexpr char kRegistrationError[] = "Can not read registration: ";

// Trace lines go to the log only when it is forced on; a log that cannot be
// written must not fail the capture.
void Trace(std::string_view message, std::string_view detail = {}) noexcept {
  try {
    LogTrace(message, detail);
  } catch (...) {
    // Kept: tracing is best effort and this function is noexcept.
  }
}

ComCapture Fail(std::string error) {
  ComCapture c;
  c.error = std::move(error);
  return c;
}

// The whole module, read through the share without locking it against anyone.
platform::Error ReadModule(platform::IPlatform& p, platform::Ctx ctx, const std::string& path,
                           std::string* bytes, bool* too_large) {
  *too_large = false;
  platform::FileHandlePtr file;
  platform::Error e = p.Files().OpenFile(
      ctx, path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
      win::OPEN_EXISTING, &file);
  if (e != win::ERROR_SUCCESS) return e;
  uint64_t size = 0;
  if ((e = file->GetSize(ctx, &size)) != win::ERROR_SUCCESS) return e;
  if (size > kMaxComModuleBytes) {
    *too_large = true;
    return win::ERROR_SUCCESS;
  }
  bytes->assign(static_cast<size_t>(size), '\0');
  uint64_t done = 0;
  while (done < size) {
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size - done, 1u << 20));
    uint32_t got = 0;
    if ((e = file->Read(ctx, bytes->data() + done, chunk, &got)) != win::ERROR_SUCCESS) return e;
    if (got == 0) break;  // the file shrank while it was read
    done += got;
  }
  bytes->resize(static_cast<size_t>(done));
  return win::ERROR_SUCCESS;
}

// "MZ" and, where the DOS header points, "PE\0\0": what makes a file a module
// at all. Everything past that is the PE reader's to judge.
bool HasPeSignature(std::string_view b) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  uint32_t at = pe::detail::Get32(b, 0x3C);
  return pe::detail::InBounds(b.size(), at, 4) && b.substr(at, 4) == std::string_view("PE\0\0", 4);
}

// The key path, below the script's root, under which the root registers
// classes; nullopt for roots whose classes a registration does not reach.
std::optional<std::string_view> ClassesClsidPrefix(pe::RgsRoot root) {
  switch (root) {
    case pe::RgsRoot::kClassesRoot:
      return std::string_view("CLSID\\");
    case pe::RgsRoot::kLocalMachine:
    case pe::RgsRoot::kCurrentUser:
      return std::string_view("SOFTWARE\\Classes\\CLSID\\");
    default:
      return std::nullopt;
  }
}

// The class identifier an entry registers: the first key part below the
// root's CLSID key, when it is a GUID.
std::optional<pe::Guid> RegisteredClass(const pe::RgsEntry& entry) {
  if (!entry.is_value && entry.mode == pe::RgsKeyMode::kDelete) return std::nullopt;
  auto prefix = ClassesClsidPrefix(entry.root);
  if (!prefix || !StartsWithNoCase(entry.key, *prefix)) return std::nullopt;
  std::string_view rest = std::string_view(entry.key).substr(prefix->size());
  rest = rest.substr(0, rest.find('\\'));
  auto guid = pe::Guid::Parse(rest);
  if (!guid || guid->IsNull()) return std::nullopt;
  return guid;
}

class IdentifierList {
 public:
  void Add(const pe::Guid& guid) {
    if (guid.IsNull()) return;
    std::string text = guid.ToString();
    if (seen_.insert(text).second) list_.push_back(std::move(text));
  }
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> list_;
};

ComCapture CaptureFromImage(std::string bytes, const std::string& module_host_path) {
  if (!HasPeSignature(bytes)) return Fail(kNotComDll);
  pe::PeImage image;
  if (Status s = pe::PeImage::Parse(std::move(bytes), &image); !s) {
    return Fail(kLoadError + s.message());
  }
  pe::ExportTable exports;
  if (Status s = image.ReadExports(&exports); !s) {
    return Fail(std::string(kNotComDll) + ". " + s.message());
  }
  bool registers = std::any_of(exports.exports.begin(), exports.exports.end(),
                               [](const pe::Export& e) { return e.name == "DllRegisterServer"; });
  if (!registers) return Fail(kNotComDll);

  std::vector<pe::Resource> resources;
  if (Status s = image.ReadResources(&resources); !s) {
    return Fail(kRegistrationError + s.message());
  }
  IdentifierList ids;
  pe::RgsParseOptions options;
  options.replacements["MODULE"] = module_host_path;
  options.replacements["MODULE_RAW"] = module_host_path;
  bool has_typelib = false;
  for (const pe::Resource& r : resources) {
    if (r.type.Matches(pe::ResourceId::Name("TYPELIB"))) has_typelib = true;
    if (!r.type.Matches(pe::ResourceId::Name("REGISTRY"))) continue;
    pe::RgsScript script;
    if (Status s = pe::ParseRgsResource(r.data, options, &script); !s) {
      return Fail(std::string(kRegistrationError) + "script " + r.name.ToString() + ": " + s.message());
    }
    for (const pe::RgsEntry& entry : script.entries) {
      if (auto guid = RegisteredClass(entry)) ids.Add(*guid);
    }
  }

  Trace("Loading type lib");
  if (!has_typelib) {
    Trace("No typelib found");
  } else {
    pe::TypeLibrary lib;
    if (Status s = pe::ReadModuleTypeLib(image, &lib); !s) {
      return Fail(kRegistrationError + s.message());
    }
    ids.Add(lib.guid);
    Trace("TypeLib (ActiveX control): ", lib.guid.ToString());
    for (const pe::TypeDescription& t : lib.types) {
      ids.Add(t.guid);
      Trace("TypeLib: ", t.guid.ToString());
    }
  }
  ComCapture c;
  c.ok = true;
  c.identifiers = ids.Take();
  return c;
}

// The file name of a module path, without its folder.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ComCapture CaptureRegistration(platform::IPlatform& p, platform::Ctx ctx,
                               const std::string& module_host_path) {
  std::string bytes;
  bool too_large = false;
  platform::Error e = ReadModule(p, ctx, module_host_path, &bytes, &too_large);
  if (e != win::ERROR_SUCCESS) return Fail(kLoadError + win::ErrorMessage(e));
  if (too_large) {
    return Fail(kLoadError + std::string("The module is larger than ") +
                std::to_string(kMaxComModuleBytes) + " bytes.");
  }
  return CaptureFromImage(std::move(bytes), module_host_path);
}

void ExtractComRegistrations(const SearchHost& host, const TStringList& dll_ocx,
                             SharedCriteria& registry_criteria, TStringList& found_identifiers) {
  const platform::CallContext ctx = host.Context();
  for (const std::string& path : dll_ocx) {
    if (host.Stopped()) return;
    ComCapture capture = CaptureRegistration(host.Platform, ctx, path);
    if (!capture.ok) {
      // A capture cut short by the stop says nothing about the module.
      if (host.Stopped()) return;
      Trace(capture.error, path);
    }
    for (const std::string& id : capture.identifiers) {
      if (registry_criteria.AppendUnlessContained(id)) found_identifiers.Add(id);
    }
    std::string name = FileNameOf(path);
    if (!Trim(name).empty()) registry_criteria.AppendUnlessContained(name);
  }
}

std::vector<std::string> ComClassRoots(bool host_is_64bit) {
  std::vector<std::string> roots;
  for (const char* kind : {"CLSID", "Interface", "TypeLib", "AppID"}) {
    roots.push_back(std::string("SOFTWARE\\Classes\\") + kind + "\\");
    if (host_is_64bit) roots.push_back(std::string("SOFTWARE\\Classes\\Wow6432Node\\") + kind + "\\");
  }
  return roots;
}

void AnalyzeFoundIdentifiers(const SearchHost& host, TStringList& found_identifiers,
                             SharedCriteria& registry_criteria) {
  found_identifiers.RemoveDuplicates();
  if (found_identifiers.IsEmpty() || host.Stopped()) return;
  const platform::CallContext ctx = host.Context();
  platform::RegKeyPtr hklm;
  if (host.Platform.Registry().ConnectRegistry(ctx, host.MachineName,
                                               platform::RegRoot::kLocalMachine, &hklm) !=
      win::ERROR_SUCCESS) {
    return;
  }
  // The roots name their Wow6432Node forms themselves, so no view redirection.
  const uint32_t access = win::KEY_READ | win::KEY_WOW64_64KEY;
  const std::vector<std::string> roots = ComClassRoots(host.HostIs64Bit);
  TStringList derived;
  for (const std::string& id : found_identifiers) {
    for (const std::string& root : roots) {
      if (host.Stopped()) return;
      platform::RegKeyPtr typelib;
      if (hklm->OpenKey(ctx, root + id + "\\TypeLib", access, &typelib) != win::ERROR_SUCCESS) {
        continue;
      }
      platform::RegValue value;
      if (typelib->QueryValue(ctx, "", &value) != win::ERROR_SUCCESS) continue;
      std::optional<std::string> text = value.AsString();
      if (!text) continue;
      // Only an identifier may become a criteria line: any other text would
      // match keys that have nothing to do with the product.
      auto guid = pe::Guid::Parse(Trim(*text));
      if (!guid || guid->IsNull()) continue;
      derived.Add(guid->ToString());
    }
  }
  derived.RemoveDuplicates();
  if (derived.IsEmpty()) return;
  TStringList present(registry_criteria.Lines());
  for (const std::string& libid : derived) {
    if (present.ContainsLine(libid)) continue;
    registry_criteria.Append(libid);
    present.Add(libid);
  }
}

}  // namespace quorvane
