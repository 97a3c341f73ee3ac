#pragma once
// LVF list files: the saved machine queue ("Saved Files\MachineQueue.dat"),
// the queue's "Load from File"/"Save Results to File", the saved basic
// results and the enumeration's computer lists. Binary, little-endian:
// "LVF", a 16-bit row count, then per row a 16-bit cell count, a 32-bit
// signed image index, the caption and the cells. A string is a 16-bit byte
// count and that many bytes of 8-bit text (the platform's list encoding:
// Windows-1252 on Windows, UTF-8 elsewhere), no terminator.
//
// In memory every text is UTF-8. The format's limits (65,535 rows, cells and
// bytes per string) are refused when writing, never cut silently. Reading
// treats the file as hostile: every count is checked against the bytes that
// are left, so a damaged file is an error naming the row, never a crash or a
// huge allocation.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include "support/code_page.h"
#include "support/status.h"

namespace quorvane {

struct LvfRow {
  int32_t image_index = 0;
  std::string caption;
  std::vector<std::string> cells;

  bool operator==(const LvfRow&) const = default;
};

inline constexpr size_t kLvfMaxCount = 0xFFFF;

// The bytes of a list; fails (naming the row) when a limit of the format is
// passed or a text cannot be held by `encoding`.
Status EncodeLvf(const std::vector<LvfRow>& rows, std::string* bytes,
                 ProjectEncoding encoding = PlatformProjectEncoding());

// Reads the bytes of a list. Text is decoded as UTF-8 when valid, otherwise
// as Windows-1252, so lists written on either platform read on both.
// "Not an LVF file" when the first three bytes are not "LVF".
Status DecodeLvf(std::string_view bytes, std::vector<LvfRow>* rows);

// Whole files: written atomically (the old file stays on any failure); read
// only from a regular file of at most `max_bytes`.
Status SaveLvfFile(const std::filesystem::path& path, const std::vector<LvfRow>& rows,
                   ProjectEncoding encoding = PlatformProjectEncoding());
Status LoadLvfFile(const std::filesystem::path& path, std::vector<LvfRow>* rows,
                   std::uintmax_t max_bytes = 64ull << 20);

}  // namespace quorvane
