/*
 * Builds the standard lab on disk, snapshots it with SnapshotLab into sorted text lines of the
 * form "<host> <KIND> <path>", then changes it through a LabPlatform and checks that DiffSnapshots
 * reports exactly those changes. The second test damages one host's registry file and checks that
 * the snapshot still succeeds, lists the parse error with file and line, and drops every line of
 * that host while keeping the others.
 */
#include "platform/lab/lab_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "standard_lab.h"

namespace quorvane::platform::lab {
namespace {

bool Has(const LabSnapshot& s, const std::string& line) {
  // binary_search is only valid on sorted input; the first test checks that order before relying
  // on it.
  return std::binary_search(s.lines.begin(), s.lines.end(), line);
}

TEST(LabSnapshot, ListsEveryHostWithItsFilesKeysAndValuesAndDiffsChanges) {
  quorvane::testing::TempDir dir;
  quorvane::testing::LabBuilder lab(dir.path());
  quorvane::testing::BuildStandardLab(lab);
  LabSnapshot before;
  ASSERT_TRUE(SnapshotLab(dir.path(), &before).ok());
  EXPECT_TRUE(before.errors.empty());
  EXPECT_TRUE(std::is_sorted(before.lines.begin(), before.lines.end()));
  // Files and folders are listed by their UNC path through the host's C$ share.
  EXPECT_TRUE(Has(before, "PC64 FOLDER \\\\PC64\\C$\\Program Files\\App"));
  EXPECT_TRUE(Has(before, "PC64 FILE \\\\PC64\\C$\\Program Files\\App\\data.db"));
  EXPECT_TRUE(Has(before, "PC64 KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme"));
  // A VALUE line is the key path, " :: ", the value name, " = " and TYPE:data; a DWORD shows as
  // eight hex digits.
  EXPECT_TRUE(Has(before, "PC64 VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme :: Bits = REG_DWORD:0x00000040"));
  // The default value of a key is listed under the name @.
  EXPECT_TRUE(Has(before, "PC64 VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.acme :: @ = REG_SZ:Acme.Document"));
  // Every user's hive, logged on or not, under its SID; offline hosts too.
  EXPECT_TRUE(Has(before, std::string("PC64 VALUE HKEY_USERS\\") + quorvane::testing::kOldSid +
                              "\\Software\\Acme :: User = REG_SZ:olduser"));
  EXPECT_TRUE(Has(before, "OFF FOLDER \\\\OFF\\C$\\Windows"));

  {
    // The platform lives only inside this block and is destroyed before SnapshotLab reads the
    // folder again.
    std::unique_ptr<LabPlatform> p = lab.Open();
    CallContext ctx;
    ASSERT_EQ(p->Files().RemoveFile(ctx, "\\\\PC64\\C$\\Program Files\\App\\svc.exe"), win::ERROR_SUCCESS);
    RegKeyPtr hklm, key;
    ASSERT_EQ(p->Registry().ConnectRegistry(ctx, "PC64", RegRoot::kLocalMachine, &hklm), win::ERROR_SUCCESS);
    ASSERT_EQ(hklm->OpenKey(ctx, "SOFTWARE\\Acme", win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
    ASSERT_EQ(key->SetValue(ctx, "Bits", RegValue::MultiString({"a", "b"})), win::ERROR_SUCCESS);
  }
  LabSnapshot after;
  ASSERT_TRUE(SnapshotLab(dir.path(), &after).ok());
  // Unchanged lines are dropped; a line only in before gets "- ", one only in after gets "+ ", so
  // a value whose type changed appears as one removal and one addition. The multi-string data is
  // shown joined with a literal \0.
  EXPECT_EQ(DiffSnapshots(before.lines, after.lines),
            (std::vector<std::string>{
                "- PC64 FILE \\\\PC64\\C$\\Program Files\\App\\svc.exe",
                "- PC64 VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme :: Bits = REG_DWORD:0x00000040",
                "+ PC64 VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme :: Bits = REG_MULTI_SZ:a\\0b",
            }));
}

TEST(LabSnapshot, ADamagedHostIsReportedAndLeftOut) {
  quorvane::testing::TempDir dir;
  quorvane::testing::LabBuilder lab(dir.path());
  quorvane::testing::BuildStandardLab(lab);
  lab.Reg("PC32", "SOFTWARE.reg", "[HKEY_LOCAL_MACHINE\\X]\r\nnot a value\r\n");
  LabSnapshot snap;
  // A damaged host does not fail the snapshot as a whole; it is reported in errors instead.
  ASSERT_TRUE(SnapshotLab(dir.path(), &snap).ok());
  EXPECT_EQ(snap.errors, std::vector<std::string>{"hosts/PC32/registry/SOFTWARE.reg:4: unexpected text"});
  // rfind with position 0 is a prefix test: no line may belong to PC32 at all, not just its
  // SOFTWARE hive.
  EXPECT_FALSE(std::any_of(snap.lines.begin(), snap.lines.end(),
                           [](const std::string& l) { return l.rfind("PC32 ", 0) == 0; }));
  EXPECT_TRUE(Has(snap, "PC64 KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme"));
}

}  // namespace
}  // namespace quorvane::platform::lab
