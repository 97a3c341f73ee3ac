#pragma once
// COM registration extraction: widens the run's registry search criteria with
// what the product's DLL and OCX modules register (their class identifiers,
// type library and type identifiers, and their file names), so that the
// registry search also finds CLSID, Interface, TypeLib and AppID keys that
// carry no product name.
//
// The modules are read, never run: a module copied from a remote computer is
// foreign code, and running its registration routine on the administrator's
// computer would run it with administrator rights. The registration is read
// from the module's own data instead: the ATL registrar scripts ("REGISTRY"
// resources) and the type library ("TYPELIB" resource).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/search_common.h"
#include "platform/platform.h"
#include "support/string_list.h"

namespace quorvane {

// Modules larger than this are not read (a failure of that module).
inline constexpr uint64_t kMaxComModuleBytes = 128ull << 20;

// The outcome of reading one module's registration.
struct ComCapture {
  bool ok = false;
  // GUID texts in registry form ("{8A1F2E3D-4C5B-4A69-8778-96A5B4C3D2E1}"):
  // the class identifiers the module's registration scripts register under
  // CLSID (HKCR\CLSID, HKLM\SOFTWARE\Classes\CLSID, HKCU\Software\Classes\CLSID),
  // in resource and script order, then its type library's identifier and the
  // identifier of every type it describes; each once (exact text), the null
  // GUID never.
  std::vector<std::string> identifiers;
  // Why the module failed; empty on success.
  std::string error;
};

// Reads the module at `module_host_path` (a path through the host's share)
// through `p` and collects its registrations. Fails, with an error text, for
// a module that cannot be read (missing, too large, cancelled), that is not a
// PE image or lacks the export "DllRegisterServer" ("Not recognized COM dll"),
// or whose headers, exports, resources, scripts or type library are damaged.
// A recognised module that registers nothing succeeds with an empty list.
// Throws only what is no fault of the module (out of memory, a fault in the
// code), for the worker to fail the host with.
ComCapture CaptureRegistration(platform::IPlatform& p, platform::Ctx ctx,
                               const std::string& module_host_path);

// Step A, over the DLL/OCX list in order: each identifier of a module that the
// criteria's whole text does not yet contain (ignoring case) is appended to
// the criteria and to `found_identifiers`; then the module's file name is
// appended to the criteria unless its text already contains it. A module that
// fails adds only its file name. Stops between modules when the host's stop
// token is set.
void ExtractComRegistrations(const SearchHost& host, const TStringList& dll_ocx,
                             SharedCriteria& registry_criteria, TStringList& found_identifiers);

// Step B, on the host's HKEY_LOCAL_MACHINE: removes duplicates from
// `found_identifiers` (ignoring case), then for every identifier and every
// class root (CLSID, Interface, TypeLib, AppID below SOFTWARE\Classes, with
// their Wow6432Node forms only on a 64-bit host) reads the default value of
// root\identifier\TypeLib. The type library identifiers found (GUID values
// only, in registry form, once each) are appended to the criteria unless the
// criteria already hold an equal line. A host whose registry cannot be
// reached adds nothing.
void AnalyzeFoundIdentifiers(const SearchHost& host, TStringList& found_identifiers,
                             SharedCriteria& registry_criteria);

// The class roots step B examines on a host, in order.
std::vector<std::string> ComClassRoots(bool host_is_64bit);

}  // namespace quorvane
