#pragma once
// Export of a results table to CSV, HTML and XLSX (libxlsxwriter). No Qt:
// plain headers and rows in, a file written atomically out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace quorvane::ui {

enum class ExportFormat { kCsv, kHtml, kXlsx };

// "csv", "html"/"htm", "xlsx" (case ignored), from a file name's extension.
std::optional<ExportFormat> ExportFormatOfPath(const std::filesystem::path& path);

struct ExportTable {
  std::string title;                 // sheet name / HTML caption
  std::vector<std::string> headers;  // column captions
  std::vector<std::vector<std::string>> rows;
  // Columns holding integers: written as numbers where the format has them.
  std::vector<bool> numeric;
};

// ";" separates fields (the export's field separator); a field holding ";",
// a quote or a line break is quoted with quotes doubled. Lines end in CRLF.
std::string CsvText(const ExportTable& table);
// A whole HTML document with one table; text is escaped.
std::string HtmlText(const ExportTable& table);

// Writes the table in `format`; the old file stays on any failure.
Status ExportTableToFile(const ExportTable& table, ExportFormat format,
                         const std::filesystem::path& path);

}  // namespace quorvane::ui
