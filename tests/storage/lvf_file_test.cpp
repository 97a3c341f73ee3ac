/*
 * Tests the LVF list format and its file helpers. A buffer holds the "LVF" mark and a row count,
 * then for each row its cell count, image index, text and cells, as the first-row comment lays
 * out. Decoding damaged bytes fails with a message naming the row and clears the output. Encoding
 * past a limit fails and leaves the output untouched. Saving replaces the whole file, and load
 * errors are prefixed with the file name.
 */
#include "storage/lvf_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_util.h"

namespace quorvane {
namespace {

TEST(LvfFile, EmptyListIsFiveBytes) {
  std::string bytes;
  ASSERT_TRUE(EncodeLvf({}, &bytes));
  EXPECT_EQ(bytes, std::string("LVF\0\0", 5));
  // Pre-filled so the test shows that decoding replaces the rows rather than appending to them.
  std::vector<LvfRow> rows{{1, "x", {}}};
  ASSERT_TRUE(DecodeLvf(bytes, &rows));
  EXPECT_TRUE(rows.empty());
}

TEST(LvfFile, RowBytesAndRoundTrip) {
  const std::vector<LvfRow> rows = {
      {1, "PC01", {"WORKGROUP", ""}},
      {-3, "PC02", {}},
      {2, "100%", {"{|100", "line\nbreak", "Caf\xC3\xA9"}},
  };
  std::string bytes;
  ASSERT_TRUE(EncodeLvf(rows, &bytes, ProjectEncoding::kUtf8));
  // First row: 2 cells, image 1, "PC01", "WORKGROUP", "".
  const std::string first("\x02\x00\x01\x00\x00\x00\x04\x00PC01\x09\x00WORKGROUP\x00\x00", 23);
  EXPECT_EQ(bytes.substr(0, 5), std::string("LVF\x03\x00", 5));
  EXPECT_EQ(bytes.substr(5, first.size()), first);
  std::vector<LvfRow> back;
  ASSERT_TRUE(DecodeLvf(bytes, &back));
  EXPECT_EQ(back, rows);

  // Written in Windows-1252 (as on Windows), read back as the same text.
  ASSERT_TRUE(EncodeLvf(rows, &bytes, ProjectEncoding::kWindows1252));
  EXPECT_NE(bytes.find("Caf\xE9"), std::string::npos);
  ASSERT_TRUE(DecodeLvf(bytes, &back));
  EXPECT_EQ(back, rows);
}

// Every case starts with a stale row and must end with none. The message says where decoding
// stopped: a missing count, a row cut short, or bytes left over after the last row.
TEST(LvfFile, DamagedInputIsAnErrorNeverACrash) {
  std::string good;
  ASSERT_TRUE(EncodeLvf({{1, "PC01", {"D1", "D2"}}, {1, "PC02", {"D"}}}, &good, ProjectEncoding::kUtf8));
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "Not an LVF file"},
      {"LVX\0\0", "Not an LVF file"},
      {"LVF\x01", "ends before its row count"},
      {"LVF\xFF\xFF", "damaged at row 1 of 65535"},
      {good.substr(0, good.size() - 1), "damaged at row 2 of 2"},
      {good + "x", "1 bytes after its last row"},
      // A cell count far beyond the bytes that follow.
      {std::string("LVF\x01\x00\xFF\xFF\x00\x00\x00\x00\x00\x00", 13), "damaged at row 1 of 1"},
  };
  for (const Case& c : cases) {
    std::vector<LvfRow> rows{{1, "stale", {}}};
    Status s = DecodeLvf(c.bytes, &rows);
    EXPECT_FALSE(s) << c.message;
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    EXPECT_TRUE(rows.empty()) << c.message;
  }
}

// A 70000-character text and 70000 rows both exceed what the format can count, and a cell
// Windows-1252 cannot hold is reported with its row. Nothing is cut to fit, and the output keeps
// its old contents.
TEST(LvfFile, LimitsAreRefusedNotCut) {
  std::string bytes = "unchanged";
  EXPECT_FALSE(EncodeLvf({{0, std::string(70000, 'a'), {}}}, &bytes));
  EXPECT_FALSE(EncodeLvf(std::vector<LvfRow>(70000), &bytes));
  Status s = EncodeLvf({{0, "ok", {"\xE2\x82\xAC\xE4\xB8\x80"}}}, &bytes, ProjectEncoding::kWindows1252);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("row 1"), std::string::npos) << s.message();
  EXPECT_EQ(bytes, "unchanged");
}

// Works in a scratch directory that is cleared before and after. A refused save leaves the
// previous file readable with its old rows. Load errors carry the file name, and a missing file or
// a directory path fails rather than loading.
TEST(LvfFile, FilesAreReplacedWholeAndNamedInErrors) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvane_lvf_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / "MachineQueue.dat";
  const std::vector<LvfRow> rows = {{1, "PC01", {"WORKGROUP", "10.0.0.1"}}};
  ASSERT_TRUE(SaveLvfFile(path, rows));
  std::vector<LvfRow> back;
  ASSERT_TRUE(LoadLvfFile(path, &back));
  EXPECT_EQ(back, rows);

  // A list the format cannot hold leaves the old file as it was.
  EXPECT_FALSE(SaveLvfFile(path, {{0, std::string(70000, 'a'), {}}}));
  ASSERT_TRUE(LoadLvfFile(path, &back));
  EXPECT_EQ(back, rows);

  ASSERT_TRUE(WriteFileAtomic(dir / "other.dat", "MZ\x90"));
  Status s = LoadLvfFile(dir / "other.dat", &back);
  EXPECT_FALSE(s);
  EXPECT_EQ(s.message(), "other.dat: Not an LVF file");
  EXPECT_FALSE(LoadLvfFile(dir / "missing.dat", &back));
  EXPECT_FALSE(LoadLvfFile(dir, &back));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane
