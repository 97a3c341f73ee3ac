/*
 * Tests ClassifyLabChanges, which sorts snapshot diff lines into four lists: changes covered by
 * the named product's manifest items, changes covered by another product's items, a set it treats
 * as expected, and everything else. WriteManifest writes a minimal manifest at
 * manifests/<host>/<product>.json for it to read.
 */
#include "platform/labgen/lab_changes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"

namespace quorvane::platform::labgen {
namespace {

void WriteManifest(const std::filesystem::path& lab, const std::string& host,
                   const std::string& product, const std::string& items) {
  std::filesystem::path dir = lab / "manifests" / host;
  std::filesystem::create_directories(dir);
  // Items are spliced in as raw text, so the caller must supply a valid JSON array body.
  std::ofstream(dir / (product + ".json"))
      << "{\"product\":\"" << product << "\",\"host\":\"" << host << "\",\"items\":[" << items << "]}";
}

TEST(LabChanges, SortsEachChangeByTheManifestThatOwnsIt) {
  testing::TempDir dir;
  const auto lab = dir.path();
  WriteManifest(lab, "PC01", "Acme Widget",
                R"({"kind":"folder","path":"\\\\PC01\\C$\\Program Files\\Acme\\Widget"},)"
                R"({"kind":"key","path":"HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Widget"},)"
                R"({"kind":"value","path":"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","name":"AcmeTray"},)"
                R"({"kind":"service","path":"AcmeSvc"})");
  WriteManifest(lab, "PC01", "Acme Widgets Pro",
                R"({"kind":"key","path":"HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Widgets Pro"})");
  const std::vector<std::string> diff = {
      "- PC01 FILE \\\\PC01\\C$\\program files\\acme\\widget\\w.exe",
      "- PC01 FOLDER \\\\PC01\\C$\\Program Files\\Acme\\Widget",
      "- PC01 FOLDER \\\\PC01\\C$\\Program Files\\Acme\\WidgetX",  // a sibling, not below
      "- PC01 KEY HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\AcmeSvc\\Parameters",
      "- PC01 VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run :: AcmeTray = REG_SZ:x",
      "- PC01 VALUE HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run :: Other = REG_SZ:y",
      "- PC01 KEY HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Widgets Pro\\Settings",
      "+ PC01 VALUE HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager :: PendingFileRenameOperations = REG_MULTI_SZ:a",
      "- PC02 FILE \\\\PC02\\C$\\Windows\\notepad.exe",  // a host without manifests
      "+ PC02 VALUE HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\RemoteRegistry :: Start = REG_DWORD:0x00000003",
      "+ PC02 VALUE HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Spooler :: Start = REG_DWORD:0x00000003",
  };
  LabChanges changes;
  // The product is named in lower case, so the match ignores case.
  ASSERT_TRUE(ClassifyLabChanges(lab, diff, "acme widget", &changes));
  // Folder and key items cover what lies below them, case-insensitively (the lower-case w.exe path
  // matches), and a service item covers its key under Services. A value item covers only its own
  // named value.
  EXPECT_EQ(changes.product, (std::vector<std::string>{diff[0], diff[1], diff[3], diff[4]}));
  // The other product's key covers its Settings subkey, and the owner's name is appended after two
  // spaces in brackets.
  EXPECT_EQ(changes.other_products, (std::vector<std::string>{diff[6] + "  [Acme Widgets Pro]"}));
  // Outside holds the sibling folder, the other Run value, the file on a host with no manifests,
  // and the Spooler Start change.
  EXPECT_EQ(changes.outside, (std::vector<std::string>{diff[2], diff[5], diff[8], diff[10]}));
  // Expected holds the pending rename value and the RemoteRegistry Start change.
  EXPECT_EQ(changes.expected, (std::vector<std::string>{diff[7], diff[9]}));
}

TEST(LabChanges, ADamagedManifestIsAnError) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "manifests" / "PC01");
  std::ofstream(dir.path() / "manifests" / "PC01" / "x.json") << "{\"product\":";
  LabChanges changes;
  // A manifest cut off mid-object makes the whole classification fail.
  EXPECT_FALSE(ClassifyLabChanges(dir.path(), {"- PC01 FILE \\\\PC01\\C$\\a"}, "x", &changes));
}

}  // namespace
}  // namespace quorvane::platform::labgen
