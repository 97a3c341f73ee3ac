#pragma once
// Reading and writing type libraries in the MSFT format (what MIDL and
// `widl -t` produce, and what a COM module carries as its TYPELIB resource).
//
// The model holds what tells a module's COM registrations apart: the
// library's identity and its type descriptions (coclasses with the
// interfaces they implement, interfaces and dispinterfaces with their base).
// Members (functions, variables, parameters) are not modelled.
//
// Hostile input is handled like the PE reader does: every offset and count is
// checked, chains are bounded, and damage gives an error with the parts that
// could be read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/pe/guid.h"
#include "support/pe/pe_image.h"
#include "support/status.h"

namespace quorvane::pe {

// TYPEKIND.
enum class TypeKind : uint8_t {
  kEnum = 0,
  kRecord = 1,
  kModule = 2,
  kInterface = 3,
  kDispatch = 4,
  kCoClass = 5,
  kAlias = 6,
  kUnion = 7,
};

// SYSKIND: the pointer size the library was made for.
enum class SysKind : uint8_t { kWin16 = 0, kWin32 = 1, kMac = 2, kWin64 = 3 };

// TYPEFLAG_* values used by the writer's callers.
inline constexpr uint32_t kTypeFlagCanCreate = 0x0002;
inline constexpr uint32_t kTypeFlagDual = 0x0040;
inline constexpr uint32_t kTypeFlagOleAutomation = 0x0100;
inline constexpr uint32_t kTypeFlagDispatchable = 0x1000;
// IMPLTYPEFLAG_* values of a coclass's interfaces.
inline constexpr int32_t kImplTypeDefault = 0x1;
inline constexpr int32_t kImplTypeSource = 0x2;

// A reference from one type to another: an interface a coclass implements, or
// the base of an interface.
struct TypeRef {
  // Local references name a type of the same library. External ones (from
  // another library, such as IUnknown and IDispatch from stdole2.tlb) carry
  // only the GUID.
  std::string name;
  Guid guid;
  int32_t flags = 0;  // IMPLTYPEFLAG_* for a coclass's interfaces
  bool external = false;

  friend bool operator==(const TypeRef&, const TypeRef&) = default;
};

struct TypeDescription {
  TypeKind kind = TypeKind::kInterface;
  std::string name;
  Guid guid;
  uint32_t flags = 0;  // TYPEFLAG_*
  uint16_t major_version = 0;
  uint16_t minor_version = 0;
  std::string doc_string;
  std::vector<TypeRef> implemented;  // coclass: its interfaces; interface: its base

  friend bool operator==(const TypeDescription&, const TypeDescription&) = default;
};

struct TypeLibrary {
  Guid guid;
  std::string name;
  uint16_t major_version = 1;
  uint16_t minor_version = 0;
  uint32_t lcid = 0;
  SysKind syskind = SysKind::kWin32;
  uint16_t flags = 0;  // LIBFLAG_*
  std::string doc_string;
  std::vector<TypeDescription> types;

  friend bool operator==(const TypeLibrary&, const TypeLibrary&) = default;
};

// Parses an MSFT type library. Errors name the damaged part; what was read
// before it stays in `out`.
Status ParseTypeLib(std::string_view bytes, TypeLibrary* out);

// The type library of a module: its TYPELIB resource #1, else its first
// TYPELIB resource. Error when it has none or it does not parse.
Status ReadModuleTypeLib(const PeImage& image, TypeLibrary* out);

// Writes `lib` as an MSFT type library that ParseTypeLib and LoadTypeLib
// read. Names must be identifiers (letters, digits and underscores, not
// starting with a digit, at most 255 characters); local references must
// name a type of the library; external references are written as imports
// from stdole2.tlb. A dispinterface without a base gets IDispatch.
Status BuildTypeLib(const TypeLibrary& lib, std::string* out);

// The name hash the format keeps for each name (LHashValOfNameSys for the
// Latin locales), low 16 bits; defined for identifier names.
uint16_t TypeLibNameHash(std::string_view name);

}  // namespace quorvane::pe
