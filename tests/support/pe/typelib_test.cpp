/*
 * Checks the type library reader and writer against libraries compiled by widl from one IDL
 * source, in 64-bit and 32-bit form. The same expected contents are checked three ways: from a
 * standalone .tlb, from the TYPELIB resource of the matching DLL, and after a build-then-parse
 * round trip. A hand-built library covers references to bases outside the library and embedding in
 * a generated PE image. The last test lists the inputs the writer refuses, and checks that a
 * refusal leaves its output empty.
 */
#include "support/pe/typelib.h"

#include <gtest/gtest.h>

#include "support/pe/binary_io.h"
#include "support/pe/fixtures.h"
#include "support/pe/pe_writer.h"

namespace quorvane::pe {
namespace {

using testing::FixturePath;
using testing::ReadFixture;

// Unwraps the parse result directly, so every GUID literal passed here must parse.
Guid G(const char* text) { return Guid::Parse(text).value(); }

const char* const kLibGuid = "{5C3E7A10-2B4D-4F61-9A8E-1D2C3B4A5F60}";
const char* const kWidgetClsid = "{D1E2F3A4-B5C6-4D7E-8F90-A1B2C3D4E5F6}";
const char* const kGadgetClsid = "{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}";
const char* const kWidgetIid = "{8A1F2E3D-4C5B-4A69-8778-96A5B4C3D2E1}";
const char* const kEventsIid = "{F0E1D2C3-B4A5-4968-8776-655443322110}";
const char* const kIDispatch = "{00020400-0000-0000-C000-000000000046}";
const char* const kIUnknown = "{00000000-0000-0000-C000-000000000046}";

// What widl compiled from tests/fixtures/pe/src/acme_widgets.idl.
void ExpectAcmeWidgetsLib(const TypeLibrary& lib, SysKind syskind) {
  // Header fields are checked first, then selected types by their position in the library.
  EXPECT_EQ(lib.guid, G(kLibGuid));
  EXPECT_EQ(lib.name, "AcmeWidgetsLib");
  EXPECT_EQ(lib.major_version, 2);
  EXPECT_EQ(lib.minor_version, 1);
  EXPECT_EQ(lib.lcid, 0x0409u);
  EXPECT_EQ(lib.syskind, syskind);
  EXPECT_EQ(lib.doc_string, "Acme Widgets 2.1 Type Library");
  // ASSERT rather than EXPECT, so the indexing below never runs past the end of the vector.
  ASSERT_EQ(lib.types.size(), 6u);
  const TypeDescription& unknown = lib.types[0];
  EXPECT_EQ(unknown.name, "IUnknown");
  EXPECT_EQ(unknown.guid, G(kIUnknown));
  EXPECT_TRUE(unknown.implemented.empty());
  const TypeDescription& widget_if = lib.types[2];
  EXPECT_EQ(widget_if.kind, TypeKind::kInterface);
  EXPECT_EQ(widget_if.name, "IAcmeWidget");
  EXPECT_EQ(widget_if.guid, G(kWidgetIid));
  EXPECT_EQ(widget_if.doc_string, "Spinning widget");
  // A base inside the library is referenced by its name and GUID, with no impl-type flags and the
  // last field false.
  EXPECT_EQ(widget_if.implemented, (std::vector<TypeRef>{{"IUnknown", G(kIUnknown), 0, false}}));
  const TypeDescription& events = lib.types[3];
  EXPECT_EQ(events.kind, TypeKind::kDispatch);
  EXPECT_EQ(events.name, "DAcmeWidgetEvents");
  EXPECT_EQ(events.guid, G(kEventsIid));
  // This base is given by GUID alone, with an empty name and the last field true, unlike the
  // IUnknown base above.
  EXPECT_EQ(events.implemented, (std::vector<TypeRef>{{"", G(kIDispatch), 0, true}}));
  const TypeDescription& widget = lib.types[4];
  EXPECT_EQ(widget.kind, TypeKind::kCoClass);
  EXPECT_EQ(widget.name, "AcmeWidget");
  EXPECT_EQ(widget.guid, G(kWidgetClsid));
  // Masks out the create flag alone, so other type flags may also be set.
  EXPECT_EQ(widget.flags & kTypeFlagCanCreate, kTypeFlagCanCreate);
  EXPECT_EQ(widget.doc_string, "Acme Widget Class");
  // Vector equality compares in order, so the reader must keep the coclass's implemented list in
  // declaration order. The events interface carries both the default and source flags.
  EXPECT_EQ(widget.implemented,
            (std::vector<TypeRef>{
                {"IAcmeWidget", G(kWidgetIid), kImplTypeDefault, false},
                {"DAcmeWidgetEvents", G(kEventsIid), kImplTypeDefault | kImplTypeSource, false}}));
  const TypeDescription& gadget = lib.types[5];
  EXPECT_EQ(gadget.kind, TypeKind::kCoClass);
  EXPECT_EQ(gadget.name, "AcmeGadget");
  EXPECT_EQ(gadget.guid, G(kGadgetClsid));
  EXPECT_EQ(gadget.implemented,
            (std::vector<TypeRef>{{"IAcmeWidget", G(kWidgetIid), kImplTypeDefault, false}}));
}

TEST(TypeLib, ReadsWidlOutputAndTheModuleResource) {
  // Pairs each standalone .tlb with the DLL built from the same IDL, and with the platform kind
  // the header must report.
  struct Case {
    const char* tlb;
    const char* dll;
    SysKind syskind;
  } cases[] = {{"acme_widgets64.tlb", "acme_widgets64.dll", SysKind::kWin64},
               {"acme_widgets32.tlb", "acme_widgets32.dll", SysKind::kWin32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tlb);
    TypeLibrary lib;
    Status s = ParseTypeLib(ReadFixture(c.tlb), &lib);
    ASSERT_TRUE(s) << s.message();
    ExpectAcmeWidgetsLib(lib, c.syskind);

    PeImage img;
    ASSERT_TRUE(PeImage::Load(PathFromUtf8(FixturePath(c.dll)), &img));
    TypeLibrary from_module;
    // The library read from the module's resource must equal the standalone parse in every field,
    // not only in the fields checked above.
    s = ReadModuleTypeLib(img, &from_module);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(from_module, lib);
  }
  PeImage plain;
  ASSERT_TRUE(PeImage::Load(PathFromUtf8(FixturePath("plain_helper64.dll")), &plain));
  TypeLibrary none;
  // A DLL with no type library resource must produce a failing status.
  EXPECT_FALSE(ReadModuleTypeLib(plain, &none));
}

TEST(TypeLib, NameHashesMatchWidl) {
  // Each name in the name table is preceded by its length and hash.
  std::string tlb = ReadFixture("acme_widgets64.tlb");
  for (const char* name :
       {"AcmeWidgetsLib", "IUnknown", "IDispatch", "IAcmeWidget", "Reset_v2", "count9_Zz",
        "DAcmeWidgetEvents", "AcmeGadget", "QueryInterface", "GetTypeInfoCount", "Spun", "turns"}) {
    std::string text(name);
    bool checked = false;
    // Starting the search at offset 4 keeps at - 4 in range. Every occurrence is visited, because
    // a name can also appear as part of a longer string.
    for (size_t at = tlb.find(text, 4); at != std::string::npos; at = tlb.find(text, at + 1)) {
      // The 32-bit word before a name-table entry holds the name's length in its low byte and its
      // hash in the high 16 bits. For "Spun", the low byte must be 4.
      uint32_t field = detail::Get32(tlb, at - 4);
      // Occurrences whose preceding low byte is not the name's length lie inside other data, so
      // they are skipped.
      if ((field & 0xFF) != text.size()) continue;  // not a name table entry
      EXPECT_EQ(field >> 16, TypeLibNameHash(text)) << text;
      checked = true;
    }
    // Each name must have at least one real name-table entry, so a name missing from the table
    // fails.
    EXPECT_TRUE(checked) << text;
  }
}

TEST(TypeLib, WidlLibraryRoundTripsThroughTheWriter) {
  for (const char* file : {"acme_widgets64.tlb", "acme_widgets32.tlb"}) {
    TypeLibrary lib;
    ASSERT_TRUE(ParseTypeLib(ReadFixture(file), &lib));
    std::string bytes;
    // The round trip compares parsed structures, not bytes, so the writer does not have to
    // reproduce widl's exact byte layout.
    Status s = BuildTypeLib(lib, &bytes);
    ASSERT_TRUE(s) << s.message();
    TypeLibrary again;
    s = ParseTypeLib(bytes, &again);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(again, lib) << file;
  }
}

TEST(TypeLib, WrittenLibraryRoundTripsWithExternalBases) {
  TypeLibrary lib;
  lib.guid = G("{11111111-2222-3333-4444-555555555555}");
  lib.name = "AcmeReportsLib";
  lib.major_version = 1;
  lib.minor_version = 7;
  lib.syskind = SysKind::kWin64;
  lib.flags = 0x8;  // LIBFLAG_FHASDISKIMAGE
  lib.doc_string = "Acme Reports";
  // Each entry lists, in order: kind, name, GUID, type flags, two numbers, doc string, and
  // implemented references. Every field must survive the round trip. IReport2 refers to IReport
  // inside the library, while the IDispatch and IUnknown bases are external references.
  lib.types = {
      {TypeKind::kInterface,
       "IReport",
       G("{A0000000-0000-0000-0000-000000000001}"),
       kTypeFlagDual | kTypeFlagOleAutomation | kTypeFlagDispatchable,
       1,
       0,
       "A report",
       {{"", G(kIDispatch), 0, true}}},
      {TypeKind::kInterface,
       "IReport2",
       G("{A0000000-0000-0000-0000-000000000002}"),
       0,
       0,
       0,
       "",
       {{"IReport", G("{A0000000-0000-0000-0000-000000000001}"), 0, false}}},
      {TypeKind::kDispatch,
       "DReportEvents",
       G("{A0000000-0000-0000-0000-000000000003}"),
       kTypeFlagDispatchable,
       0,
       0,
       "",
       {{"", G(kIDispatch), 0, true}}},
      {TypeKind::kCoClass,
       "Report",
       G("{B0000000-0000-0000-0000-000000000001}"),
       kTypeFlagCanCreate,
       0,
       0,
       "Report class",
       {{"IReport2", G("{A0000000-0000-0000-0000-000000000002}"), kImplTypeDefault, false},
        {"IReport", G("{A0000000-0000-0000-0000-000000000001}"), 0, false},
        {"DReportEvents", G("{A0000000-0000-0000-0000-000000000003}"),
         kImplTypeDefault | kImplTypeSource, false},
        {"", G(kIUnknown), 0, true}}},
      {TypeKind::kEnum, "ReportKind", Guid{}, 0, 0, 0, "", {}},
  };
  std::string bytes;
  Status s = BuildTypeLib(lib, &bytes);
  ASSERT_TRUE(s) << s.message();
  TypeLibrary again;
  s = ParseTypeLib(bytes, &again);
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(again, lib);

  // The type library travels inside a module like a compiler's would.
  PeImageSpec layout;
  // The resource entry has type name TYPELIB and id 1, which is where ReadModuleTypeLib finds the
  // library.
  layout.exports = ComServerExports();
  layout.resources.push_back({ResourceId::Name("TYPELIB"), ResourceId::Id(1), 0x0409, 0, bytes});
  std::string image_bytes;
  ASSERT_TRUE(BuildPeImage(layout, &image_bytes));
  PeImage img;
  // Parses the generated image from memory, so nothing is written to disk.
  ASSERT_TRUE(PeImage::Parse(image_bytes, &img));
  TypeLibrary from_module;
  ASSERT_TRUE(ReadModuleTypeLib(img, &from_module));
  EXPECT_EQ(from_module, lib);
}

TEST(TypeLib, WriterRejectsWhatTheFormatCannotHold) {
  TypeLibrary base;
  base.name = "Lib";
  base.guid = G("{11111111-2222-3333-4444-555555555555}");
  // The output string is pre-filled so the test can prove that BuildTypeLib clears it on failure.
  // The failure message must contain the given text.
  auto fails = [](const TypeLibrary& lib, const char* part) {
    std::string bytes = "untouched";
    Status s = BuildTypeLib(lib, &bytes);
    EXPECT_FALSE(s) << part;
    EXPECT_NE(s.message().find(part), std::string::npos) << s.message();
    EXPECT_TRUE(bytes.empty());
  };
  TypeLibrary bad_name = base;
  // A space makes the library name invalid.
  bad_name.name = "Acme Lib";
  fails(bad_name, "invalid type library name");
  TypeLibrary bad_type = base;
  // A type name may not begin with a digit.
  bad_type.types = {{TypeKind::kInterface, "9Lives", Guid{}, 0, 0, 0, "", {}}};
  fails(bad_type, "invalid type name");
  TypeLibrary unknown_ref = base;
  // The coclass names a type that the library does not define.
  unknown_ref.types = {{TypeKind::kCoClass,
                        "Cls",
                        G("{21111111-2222-3333-4444-555555555555}"),
                        0,
                        0,
                        0,
                        "",
                        {{"IMissing", Guid{}, 0, false}}}};
  fails(unknown_ref, "unknown type \"IMissing\"");
  TypeLibrary duplicate = base;
  // A type reusing the library's own GUID counts as a duplicate, so GUIDs must be unique across
  // the library and its types.
  duplicate.types = {{TypeKind::kInterface, "IOne", base.guid, 0, 0, 0, "", {}}};
  fails(duplicate, "duplicate GUID");
  TypeLibrary same_name = base;
  // Names differing only in case count as duplicates.
  same_name.types = {{TypeKind::kInterface, "IOne", Guid{}, 0, 0, 0, "", {}},
                     {TypeKind::kInterface, "ione", Guid{}, 0, 0, 0, "", {}}};
  fails(same_name, "duplicate type name");
  TypeLibrary long_doc = base;
  // 70000 is more than a 16-bit length can hold.
  long_doc.doc_string = std::string(70000, 'd');
  fails(long_doc, "longer than 65535");
}

}  // namespace
}  // namespace quorvane::pe
