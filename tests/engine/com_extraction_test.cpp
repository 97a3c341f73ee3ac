// COM registration extraction on tiny lab hosts: modules are built in memory
// with the PE writer and put on the hosts' shares.
#include "engine/com_extraction.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/throwing_files.h"
#include "remote/host_lab.h"
#include "support/pe/binary_io.h"
#include "support/pe/pe_image.h"
#include "support/pe/pe_writer.h"
#include "support/pe/typelib.h"

namespace quorvane {
namespace {

using pe::detail::Get32;
using pe::detail::Put16;
using pe::detail::Put32;
using quorvane::testing::Hklm;
using quorvane::testing::HostLab;
using quorvane::testing::RegKey;
using Lines = std::vector<std::string>;

// Class A is written in lower case once in kMainScript, so capture must match identifiers
// regardless of case.
constexpr char kClassA[] = "{A1A1A1A1-0000-4000-8000-00000000000A}";
constexpr char kClassB[] = "{B2B2B2B2-0000-4000-8000-00000000000B}";
constexpr char kClassC[] = "{C3C3C3C3-0000-4000-8000-00000000000C}";
constexpr char kClassD[] = "{D4D4D4D4-0000-4000-8000-00000000000D}";
constexpr char kLibrary[] = "{F6F6F6F6-0000-4000-8000-00000000000F}";
constexpr char kInterface[] = "{17171717-0000-4000-8000-000000000017}";

// One default call context, shared by every capture in this file.
const platform::CallContext kCtx;

// Two classes through HKCR, the ProgID's CLSID value and an Interface key
// that are not class registrations, a key the script deletes, and a name
// below CLSID that is no identifier.
constexpr char kMainScript[] = R"(HKCR
{
  Acme.Widget.1 = s 'Acme Widget'
  {
    CLSID = s '{A1A1A1A1-0000-4000-8000-00000000000A}'
  }
  NoRemove CLSID
  {
    ForceRemove {a1a1a1a1-0000-4000-8000-00000000000a} = s 'Acme Widget'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
    ForceRemove {B2B2B2B2-0000-4000-8000-00000000000B} = s 'Acme Gadget'
    Delete {E5E5E5E5-0000-4000-8000-00000000000E}
    NotAGuid = s 'x'
  }
  NoRemove Interface
  {
    {17171717-0000-4000-8000-000000000017} = s 'IWidget'
  }
}
)";

// The first class again, then the machine and user forms of Classes\CLSID.
constexpr char kSecondScript[] = R"(HKCR
{
  NoRemove CLSID
  {
    {A1A1A1A1-0000-4000-8000-00000000000A} = s 'Acme Widget'
  }
}
HKLM
{
  NoRemove SOFTWARE
  {
    NoRemove Classes
    {
      NoRemove CLSID
      {
        {C3C3C3C3-0000-4000-8000-00000000000C} = s 'Machine class'
      }
    }
  }
}
HKCU
{
  NoRemove Software
  {
    NoRemove Classes
    {
      NoRemove CLSID
      {
        {D4D4D4D4-0000-4000-8000-00000000000D} = s 'User class'
      }
    }
  }
}
)";

// Parses and dereferences at once. It is only used on literals that parse.
pe::Guid G(const char* text) { return *pe::Guid::Parse(text); }

// The library, its interface, the first class again and an enum without an
// identifier of its own.
std::string TypeLibBytes(pe::SysKind kind) {
  // The library holds an interface, a coclass reusing class A's identifier and an enum with no
  // identifier. When captured alone, the lab expects the library, the interface and class A, in
  // that order. The enum adds nothing.
  pe::TypeLibrary lib;
  lib.guid = G(kLibrary);
  lib.name = "AcmeLib";
  lib.syskind = kind;
  pe::TypeDescription itf;
  itf.kind = pe::TypeKind::kInterface;
  itf.name = "IWidget";
  itf.guid = G(kInterface);
  // The interface derives from IUnknown, whose identifier is the fixed, well-known one.
  itf.implemented.push_back({"IUnknown", G("{00000000-0000-0000-C000-000000000046}"), 0, true});
  pe::TypeDescription cls;
  cls.kind = pe::TypeKind::kCoClass;
  cls.name = "Widget";
  cls.guid = G(kClassA);
  cls.flags = pe::kTypeFlagCanCreate;
  cls.implemented.push_back({"IWidget", G(kInterface), pe::kImplTypeDefault, false});
  pe::TypeDescription en;
  en.kind = pe::TypeKind::kEnum;
  en.name = "WidgetKind";
  lib.types = {itf, cls, en};
  std::string bytes;
  Status s = pe::BuildTypeLib(lib, &bytes);
  EXPECT_TRUE(s) << s.message();
  return bytes;
}

// The arch picks the image kind. com_exports picks between a COM server's exports and one ordinary
// export. Each script becomes a REGISTRY resource, and typelib adds a TYPELIB resource.
struct ModuleSpec {
  pe::PeArch arch = pe::PeArch::kX64;
  bool com_exports = true;
  std::vector<std::string> scripts;
  bool typelib = false;
};

// Scripts get resource ids 101, 102 and so on in the order given, all in language 0x0409. The type
// library's system kind follows the arch, Win64 for x64 and Win32 otherwise.
std::string BuildModule(const ModuleSpec& m) {
  pe::PeImageSpec layout;
  layout.arch = m.arch;
  layout.module_name = "AcmeCore.dll";
  layout.exports = m.com_exports ? pe::ComServerExports()
                                 : std::vector<pe::PeExportSpec>{{"GetWidgetCount", 0, 0}};
  uint16_t id = 101;
  for (const std::string& script : m.scripts) {
    layout.resources.push_back({pe::ResourceId::Name("REGISTRY"), pe::ResourceId::Id(id++), 0x0409, 0,
                                script});
  }
  if (m.typelib) {
    layout.resources.push_back({pe::ResourceId::Name("TYPELIB"), pe::ResourceId::Id(1), 0x0409, 0,
                                TypeLibBytes(m.arch == pe::PeArch::kX64 ? pe::SysKind::kWin64
                                                                        : pe::SysKind::kWin32)});
  }
  std::string bytes;
  Status s = pe::BuildPeImage(layout, &bytes);
  EXPECT_TRUE(s) << s.message();
  return bytes;
}

// Both scripts and the type library. kFullIdentifiers follows from them: A and B from the main
// script, while A's repeat, the deleted E, NotAGuid and the Interface key add nothing. C and D
// come from the second script. The library and interface come from the type library, whose class A
// is a repeat.
std::string FullModule(pe::PeArch arch = pe::PeArch::kX64) {
  return BuildModule({arch, true, {kMainScript, kSecondScript}, true});
}
// What FullModule registers, in order.
const Lines kFullIdentifiers = {kClassA, kClassB, kClassC, kClassD, kLibrary, kInterface};

// The file offset of a data directory, or 0 when its RVA maps to no offset. The caller asserts
// that the result is nonzero.
uint32_t DirectoryOffset(const std::string& bytes, int index) {
  pe::PeImage img;
  EXPECT_TRUE(pe::PeImage::Parse(bytes, &img));
  return img.RvaToOffset(img.directory(index).rva).value_or(0);
}

// The file offset of the first resource of `type` (its data entry's data).
uint32_t ResourceDataOffset(const std::string& bytes, const char* type) {
  // The file offset of the first resource of the given type, or 0 when there is none.
  pe::PeImage img;
  EXPECT_TRUE(pe::PeImage::Parse(bytes, &img));
  auto r = img.FindResource(pe::ResourceId::Name(type));
  EXPECT_TRUE(r.has_value()) << type;
  return r ? img.RvaToOffset(r->data_rva).value_or(0) : 0;
}

// Two lab hosts, PC64 on x64 and PC32 on x86. Modules are placed only on PC64.
class ComLab : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_.Network({"PC64", "PC32"});
    lab_.Host("PC64", R"({"arch": "x64"})");
    lab_.Host("PC32", R"({"arch": "x86"})");
  }

  // Puts a module on PC64 and gives its share path.
  std::string Put(const std::string& rel, const std::string& bytes) {
    lab_.File("PC64", rel, bytes);
    std::string path = "\\\\PC64\\C$\\" + rel;
    // The relative path uses '/' for the lab, but the returned share path must use backslashes.
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  // Every call writes to the same path, so each capture replaces the module that was there before.
  ComCapture Capture(const std::string& bytes) {
    std::string path = Put("Program Files/Acme/module.dll", bytes);
    return CaptureRegistration(lab_.Open(), kCtx, path);
  }

  // Points the shared folder variables at the target machine and bitness, then builds a SearchHost
  // on the given platform with the given stop token.
  SearchHost Host(platform::IPlatform& p, const std::string& machine, bool is64,
                  std::stop_token stop = {}) {
    folders_.Target.HostName = machine;
    folders_.Target.Is64Bit = is64;
    return SearchHost{p, std::move(stop), "CORP", machine, folders_, is64, "", "bob",
                      settings_, filter_};
  }

  HostLab lab_;
  remote::FolderVariables folders_;
  TSettings settings_{""};
  TProtectionFilter filter_{settings_};
};

// ---------------------------------------------------------------------------
// CaptureRegistration

TEST_F(ComLab, CapturesClassesThenTypeLibraryOnceForBothImageKinds) {
  // The x64 and x86 builds of the same module must give the same identifiers in the same order.
  for (pe::PeArch arch : {pe::PeArch::kX64, pe::PeArch::kX86}) {
    ComCapture c = Capture(FullModule(arch));
    EXPECT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.identifiers, kFullIdentifiers) << (arch == pe::PeArch::kX64 ? "x64" : "x86");
  }
}

// A recognised COM server with nothing to register succeeds with an empty list. A type library
// alone gives library, interface, then class. A script that only has an AppID key gives nothing.
TEST_F(ComLab, RecognisedModulesWithoutRegistrationsSucceedEmpty) {
  struct Case {
    const char* what;
    ModuleSpec module;
    Lines expected;
  } cases[] = {
      {"no resources", {pe::PeArch::kX64, true, {}, false}, {}},
      {"type library only", {pe::PeArch::kX86, true, {}, true}, {kLibrary, kInterface, kClassA}},
      {"script without classes",
       {pe::PeArch::kX64, true, {"HKCR { NoRemove AppID { Acme.exe = s 'x' } }"}, false},
       {}},
  };
  for (const Case& c : cases) {
    ComCapture capture = Capture(BuildModule(c.module));
    EXPECT_TRUE(capture.ok) << c.what << ": " << capture.error;
    EXPECT_EQ(capture.identifiers, c.expected) << c.what;
  }
}

TEST_F(ComLab, ModulesThatAreNoComServersOrCannotBeReadFail) {
  // Not a COM server because its exports are ordinary, so its scripts and type library are never
  // used.
  const std::string resource_dll = BuildModule({pe::PeArch::kX64, false, {kMainScript}, true});
  ComCapture c = Capture(resource_dll);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "Not recognized COM dll");
  EXPECT_TRUE(c.identifiers.empty());

  c = Capture("This is a text file, not a module.");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "Not recognized COM dll");

  // A missing file fails with a message starting "Can not load library. ". A host that cannot be
  // reached also fails.
  c = CaptureRegistration(lab_.Open(), kCtx, "\\\\PC64\\C$\\Program Files\\Acme\\missing.dll");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error.rfind("Can not load library. ", 0), 0u) << c.error;

  c = CaptureRegistration(lab_.Open(), kCtx, "\\\\NOSUCHHOST\\C$\\Acme\\core.dll");
  EXPECT_FALSE(c.ok);
  // A fault below the read is not a module that cannot be loaded: it goes to
  // the worker, which fails the host, instead of a module silently skipped.
  quorvane::testing::ThrowingFiles throwing(lab_.Open(), "core.dll");
  EXPECT_THROW(CaptureRegistration(throwing, kCtx, "\\\\PC64\\C$\\Acme\\core.dll"), std::runtime_error);
}

// Finds the PE header and the export, resource, script and type library offsets in a good module.
// Each case then damages one spot. Every damaged module must fail with a message and give no
// identifiers at all.
TEST_F(ComLab, HostileModulesFailWithoutIdentifiers) {
  const std::string good = FullModule();
  // Offset 0x3C of the DOS header holds the file offset of the PE header.
  const uint32_t pe_at = Get32(good, 0x3C);
  const uint32_t exports = DirectoryOffset(good, pe::kDirExport);
  const uint32_t rsrc = DirectoryOffset(good, pe::kDirResource);
  const uint32_t script = ResourceDataOffset(good, "REGISTRY");
  const uint32_t tlb = ResourceDataOffset(good, "TYPELIB");
  ASSERT_NE(exports, 0u);
  ASSERT_NE(rsrc, 0u);
  ASSERT_NE(script, 0u);
  ASSERT_NE(tlb, 0u);

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"headers only", [](std::string& b) { b.resize(0x200); }},
      {"PE offset far outside", [](std::string& b) { Put32(b, 0x3C, 0xFFFFFFF0u); }},
      {"65535 sections", [&](std::string& b) { Put16(b, pe_at + 6, 0xFFFF); }},
      {"export count 0xFFFFFFFF", [&](std::string& b) { Put32(b, exports + 20, 0xFFFFFFFFu); }},
      {"export names beyond the file", [&](std::string& b) { Put32(b, exports + 32, 0x7FFFFFF0u); }},
      {"resource counts 0xFFFF",
       [&](std::string& b) {
         // A resource directory's offsets 12 and 14 hold its named and id entry counts. The
         // entries start at offset 16.
         Put16(b, rsrc + 12, 0xFFFF);
         Put16(b, rsrc + 14, 0xFFFF);
       }},
      {"resource directory loops to the root",
       [&](std::string& b) { Put32(b, rsrc + 16 + 4, 0x80000000u); }},
      {"resource name length 0xFFFF",
       [&](std::string& b) { Put16(b, rsrc + (Get32(b, rsrc + 16) & 0x7FFFFFFF), 0xFFFF); }},
      {"every resource entry leads back into the tree",
       [&](std::string& b) {
         pe::PeImage img;
         pe::PeImage::Parse(b, &img);
         // room is the number of bytes the image maps from the resource directory onward. The loop
         // fills every 8-byte slot in it.
         uint32_t room =
             static_cast<uint32_t>(img.ViewFromRva(img.directory(pe::kDirResource).rva).size());
         Put16(b, rsrc + 12, 0);
         Put16(b, rsrc + 14, 0xFFFF);
         for (uint32_t at = rsrc + 16; at + 8 <= rsrc + room; at += 8) {
           Put32(b, at, 1);
           // Each entry takes id 1 and names its own position as a subdirectory. The entry at
           // offset 16 points to a directory header at offset 16, so every path leads back into
           // the tree.
           Put32(b, at + 4, 0x80000000u | ((at - rsrc) & ~7u));
         }
       }},
      {"script with an unclosed brace", [&](std::string& b) { b[script] = '{'; }},
      {"type library header wiped",
       [&](std::string& b) {
         // The first 16 bytes of the type library are overwritten with 0xFF.
         for (uint32_t i = 0; i < 16; ++i) b[tlb + i] = '\xFF';
       }},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    ComCapture capture = Capture(bytes);
    EXPECT_FALSE(capture.ok) << c.what;
    EXPECT_FALSE(capture.error.empty()) << c.what;
    EXPECT_TRUE(capture.identifiers.empty()) << c.what;
  }
}

// Cuts the x86 module at every multiple of 61 bytes, starting from an empty file, and places each
// cut before the platform is opened. Each cut must either fail with no identifiers or give the
// full list. Never a part of it.
TEST_F(ComLab, TruncatedModulesFailOrGiveTheWholeTruth) {
  const std::string good = FullModule(pe::PeArch::kX86);
  std::vector<std::pair<size_t, std::string>> cuts;
  for (size_t length = 0; length < good.size(); length += 61) {
    cuts.emplace_back(length, Put("Program Files/Acme/cut" + std::to_string(length) + ".dll",
                                  good.substr(0, length)));
  }
  platform::IPlatform& p = lab_.Open();
  int failed = 0;
  for (const auto& [length, path] : cuts) {
    ComCapture c = CaptureRegistration(p, kCtx, path);
    if (c.ok) {
      EXPECT_EQ(c.identifiers, kFullIdentifiers) << "cut at " << length;
    } else {
      ++failed;
      EXPECT_TRUE(c.identifiers.empty()) << "cut at " << length;
    }
  }
  // At least one cut must fail. The empty file is among them.
  EXPECT_GT(failed, 0);
}

// ---------------------------------------------------------------------------
// Step A

TEST_F(ComLab, SecondModuleOfTheProductAddsOnlyItsName) {
  // Two builds of the same module. For each module, new identifiers go into criteria first, then
  // the module's file name. The second module's identifiers are all known by then, so it adds only
  // its name. found gets identifiers only, never file names.
  TStringList modules({Put("Program Files/Acme/AcmeCore.dll", FullModule()),
                       Put("Program Files/Acme/AcmeView.ocx", FullModule(pe::PeArch::kX86))});
  platform::IPlatform& p = lab_.Open();
  SearchHost host = Host(p, "PC64", true);
  SharedCriteria criteria({"Acme Corp", "Widget Pro"});
  TStringList found;
  ExtractComRegistrations(host, modules, criteria, found);

  Lines expected = {"Acme Corp", "Widget Pro"};
  expected.insert(expected.end(), kFullIdentifiers.begin(), kFullIdentifiers.end());
  expected.push_back("AcmeCore.dll");
  expected.push_back("AcmeView.ocx");
  EXPECT_EQ(criteria.Lines(), expected);
  EXPECT_EQ(found.Lines(), kFullIdentifiers);
}

// The non-COM module, the looping resource module and the missing file each add their file name
// only. ACMECORE.DLL matches "acmecore.dll" regardless of case, so its name is not added. Of its
// classes only B is new, and that is the one identifier that reaches found.
TEST_F(ComLab, FailedModulesAddTheirNameAndKnownTextIsNotAddedTwice) {
  std::string hostile = FullModule();
  // Points the first resource entry back at the root, as in the looping case above.
  Put32(hostile, DirectoryOffset(hostile, pe::kDirResource) + 16 + 4, 0x80000000u);
  TStringList modules({
      Put("Program Files/Acme/AcmeRes.dll", BuildModule({pe::PeArch::kX64, false, {kMainScript}, true})),
      Put("Program Files/Acme/Broken.dll", hostile),
      "\\\\PC64\\C$\\Program Files\\Acme\\Gone.dll",
      Put("Windows/System32/ACMECORE.DLL", BuildModule({pe::PeArch::kX64, true, {kMainScript}, false})),
  });
  platform::IPlatform& p = lab_.Open();
  SearchHost host = Host(p, "PC64", true);
  // The first class is already a criteria line (in other letter case).
  SharedCriteria criteria({"acmecore.dll", "{a1a1a1a1-0000-4000-8000-00000000000a}"});
  TStringList found;
  ExtractComRegistrations(host, modules, criteria, found);

  EXPECT_EQ(criteria.Lines(),
            (Lines{"acmecore.dll", "{a1a1a1a1-0000-4000-8000-00000000000a}", "AcmeRes.dll",
                   "Broken.dll", "Gone.dll", kClassB}));
  EXPECT_EQ(found.Lines(), (Lines{kClassB}));
}

// Files() wrapper that asks the search to stop when a given module is opened.
class StoppingFiles : public platform::IFileSystem {
 public:
  StoppingFiles(platform::IFileSystem& inner, std::stop_source& stop, int stop_at_open)
      : inner_(inner), stop_(stop), stop_at_(stop_at_open) {}
  int opens = 0;

  platform::Error GetAttributes(platform::Ctx c, std::string_view p, uint32_t* a) override {
    return inner_.GetAttributes(c, p, a);
  }
  platform::Error SetAttributes(platform::Ctx c, std::string_view p, uint32_t a) override {
    return inner_.SetAttributes(c, p, a);
  }
  platform::Error FindFirst(platform::Ctx c, std::string_view p, platform::FindData* f,
                            platform::FindHandlePtr* o) override {
    return inner_.FindFirst(c, p, f, o);
  }
  platform::Error OpenFile(platform::Ctx c, std::string_view p, uint32_t a, uint32_t s, uint32_t d,
                           platform::FileHandlePtr* o) override {
    if (++opens == stop_at_) stop_.request_stop();
    return inner_.OpenFile(c, p, a, s, d, o);
  }
  platform::Error RemoveFile(platform::Ctx c, std::string_view p) override {
    return inner_.RemoveFile(c, p);
  }
  platform::Error CreateFolder(platform::Ctx c, std::string_view p) override {
    return inner_.CreateFolder(c, p);
  }
  platform::Error RemoveFolder(platform::Ctx c, std::string_view p) override {
    return inner_.RemoveFolder(c, p);
  }

 private:
  platform::IFileSystem& inner_;
  std::stop_source& stop_;
  int stop_at_;
};

// The inner platform, except that Files() returns the stopping wrapper.
class StoppingPlatform : public platform::IPlatform {
 public:
  StoppingPlatform(platform::IPlatform& inner, StoppingFiles& files) : inner_(inner), files_(files) {}
  platform::IRegistry& Registry() override { return inner_.Registry(); }
  platform::IAccounts& Accounts() override { return inner_.Accounts(); }
  platform::IFileSystem& Files() override { return files_; }
  platform::IServices& Services() override { return inner_.Services(); }
  platform::IWmi& Wmi() override { return inner_.Wmi(); }
  platform::INetwork& Network() override { return inner_.Network(); }
  platform::ILocalComputer& Local() override { return inner_.Local(); }

 private:
  platform::IPlatform& inner_;
  StoppingFiles& files_;
};

// The stop is requested while Two.dll is being opened. One.dll's classes and name are kept,
// Two.dll adds nothing, and Three.dll is never opened, so opens stays at 2.
TEST_F(ComLab, StopEndsTheLoopAndACutShortModuleAddsNothing) {
  TStringList modules({Put("Program Files/Acme/One.dll", BuildModule({pe::PeArch::kX64, true, {kMainScript}, false})),
                       Put("Program Files/Acme/Two.dll", FullModule()),
                       Put("Program Files/Acme/Three.dll", FullModule())});
  platform::IPlatform& lab = lab_.Open();
  std::stop_source stop;
  StoppingFiles files(lab.Files(), stop, 2);
  StoppingPlatform p(lab, files);
  SearchHost host = Host(p, "PC64", true, stop.get_token());
  SharedCriteria criteria({"Acme"});
  TStringList found;
  ExtractComRegistrations(host, modules, criteria, found);
  EXPECT_EQ(criteria.Lines(), (Lines{"Acme", kClassA, kClassB, "One.dll"}));
  EXPECT_EQ(files.opens, 2);

  // Stopped before it starts: nothing at all.
  SharedCriteria untouched({"Acme"});
  // The token is already stopped, so the second call opens no module and leaves criteria as it
  // was.
  ExtractComRegistrations(host, modules, untouched, found);
  EXPECT_EQ(untouched.Lines(), (Lines{"Acme"}));
  EXPECT_EQ(files.opens, 2);
}

// ---------------------------------------------------------------------------
// Step B

constexpr char kLib1[] = "{11111111-AAAA-4000-8000-000000000001}";
constexpr char kLib2[] = "{22222222-AAAA-4000-8000-000000000002}";
constexpr char kLib3[] = "{33333333-AAAA-4000-8000-000000000003}";
constexpr char kLib4[] = "{44444444-AAAA-4000-8000-000000000004}";
constexpr char kLib5[] = "{55555555-AAAA-4000-8000-000000000005}";

// The lab text for an HKLM key SOFTWARE\Classes\<root>\<id>\TypeLib whose default value is given.
std::string TypeLibKey(const std::string& root, const std::string& id, const std::string& value) {
  return RegKey(Hklm("SOFTWARE\\Classes\\" + root + "\\" + id + "\\TypeLib"), {{"@", value}});
}

class TypeLibLookup : public ComLab {
 protected:
  // Class A's library is recorded under CLSID, TypeLib and the Wow6432Node AppID, and its AppID
  // value is "Acme". Class B's library is recorded under the Wow6432Node CLSID. The interface's
  // library is under Interface in lower case and under Wow6432Node in upper case. C has an empty
  // value, and D has no TypeLib subkey. Both hosts get the same keys.
  void SetUp() override {
    ComLab::SetUp();
    const std::string keys =
        TypeLibKey("CLSID", kClassA, kLib1) + TypeLibKey("Wow6432Node\\CLSID", kClassB, kLib2) +
        TypeLibKey("Interface", kInterface, "{33333333-aaaa-4000-8000-000000000003}") +
        TypeLibKey("Wow6432Node\\Interface", kInterface, kLib3) +
        TypeLibKey("TypeLib", kClassA, kLib5) +
        TypeLibKey("AppID", kClassA, "Acme") +  // no identifier: never a criteria line
        TypeLibKey("Wow6432Node\\AppID", kClassA, kLib4) +
        TypeLibKey("CLSID", kClassC, "") +
        RegKey(Hklm("SOFTWARE\\Classes\\CLSID\\" + std::string(kClassD)), {{"@", "No type library"}});
    lab_.Software("PC64", keys);
    lab_.Software("PC32", keys);
  }

  // Starts criteria at "Acme", looks up every identifier in found on the given host and returns
  // the resulting criteria lines.
  Lines Analyze(const std::string& machine, bool is64, TStringList& found) {
    platform::IPlatform& p = lab_.Open();
    SearchHost host = Host(p, machine, is64);
    SharedCriteria criteria({"Acme"});
    AnalyzeFoundIdentifiers(host, found, criteria);
    return criteria.Lines();
  }
};

// Each identifier in found is looked up in turn, and the results go to criteria in that order. For
// class A that gives Lib1, Lib5 and Lib4, then Lib2 for B and Lib3 for the interface. C and D add
// nothing. found also loses the lower-case repeat of class A.
TEST_F(TypeLibLookup, SixtyFourBitHostsAddTheWow6432NodeRoots) {
  TStringList found({kClassA, "{a1a1a1a1-0000-4000-8000-00000000000a}", kClassB, kInterface, kClassC,
                     kClassD});
  EXPECT_EQ(Analyze("PC64", true, found), (Lines{"Acme", kLib1, kLib5, kLib4, kLib2, kLib3}));
  EXPECT_EQ(found.Lines(), (Lines{kClassA, kClassB, kInterface, kClassC, kClassD}));
}

TEST_F(TypeLibLookup, ThirtyTwoBitHostsExamineOnlyThePlainRoots) {
  TStringList found({kClassA, kClassB, kInterface, kClassC});
  // Without the Wow6432Node roots, Lib2 and Lib4 are not found. Lib3 comes only from the
  // lower-case Interface value, yet it is added in upper case.
  EXPECT_EQ(Analyze("PC32", false, found), (Lines{"Acme", kLib1, kLib5, kLib3}));
  EXPECT_EQ(ComClassRoots(false),
            (Lines{"SOFTWARE\\Classes\\CLSID\\", "SOFTWARE\\Classes\\Interface\\",
                   "SOFTWARE\\Classes\\TypeLib\\", "SOFTWARE\\Classes\\AppID\\"}));
  EXPECT_EQ(ComClassRoots(true).size(), 8u);
}

// Criteria already holds Lib1 in lower case, so only Lib5 and Lib4 are added. Running again adds
// nothing, and the count stays at 4. A host that cannot be reached leaves criteria unchanged.
TEST_F(TypeLibLookup, KnownLibrariesAndUnreachableHostsAddNothing) {
  platform::IPlatform& p = lab_.Open();
  SearchHost host = Host(p, "PC64", true);
  SharedCriteria criteria({"Acme", "{11111111-aaaa-4000-8000-000000000001}"});
  TStringList found({kClassA});
  AnalyzeFoundIdentifiers(host, found, criteria);
  EXPECT_EQ(criteria.Lines(),
            (Lines{"Acme", "{11111111-aaaa-4000-8000-000000000001}", kLib5, kLib4}));
  AnalyzeFoundIdentifiers(host, found, criteria);  // a second host of the run finds the same
  EXPECT_EQ(criteria.Count(), 4);

  SearchHost offline = Host(p, "NOSUCHHOST", true);
  SharedCriteria unchanged({"Acme"});
  AnalyzeFoundIdentifiers(offline, found, unchanged);
  EXPECT_EQ(unchanged.Lines(), (Lines{"Acme"}));
}

}  // namespace
}  // namespace quorvane
