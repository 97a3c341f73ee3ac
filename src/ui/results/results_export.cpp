/*
 * Turns an ExportTable into CSV, HTML or XLSX output. CSV and HTML are built as whole strings by
 * CsvText and HtmlText and handed to WriteFileAtomic. XLSX goes through libxlsxwriter into a
 * temporary file beside the target, which is renamed over the target only when the workbook closed
 * without error. The table's numeric flags right-align columns in HTML and make parsable cells
 * real numbers in XLSX; CSV ignores them. ExportFormatOfPath lets callers that only hold a path
 * pick the format.
 */
#include "ui/results/results_export.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <system_error>

#include "support/file_util.h"
#include "support/text.h"

namespace quorvane::ui {
namespace {

std::string CsvField(const std::string& in) {
  // Text from hosts must not turn into a formula when a spreadsheet opens
  // the file: such a field starts with an apostrophe.
  const std::string s = !in.empty() && (in[0] == '=' || in[0] == '+' || in[0] == '@' || in[0] == '\t')
                            ? "'" + in
                            : in;
  // Only a field holding ";", a quote, CR or LF is quoted. For example, a"b;c becomes "a""b;c",
  // with the inner quote doubled by the loop below.
  if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Example: "a<b\r\nc" becomes "a&lt;b<br>c". A CR is dropped, so a CRLF line break gives a single
// <br>.
std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>"; break;
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

// A column beyond the end of the numeric flags counts as text, so a shorter or empty numeric
// vector is allowed.
bool IsNumeric(const ExportTable& t, size_t column) {
  return column < t.numeric.size() && t.numeric[column];
}

// Accepts an optional leading minus followed by digits only. Strings longer than 18 characters are
// refused, so at most 18 digits reach stoll and it cannot overflow a long long. "", "-" and "1.5"
// all fail.
bool ParseInt(const std::string& s, long long* v) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  if (s.size() > 18) return false;
  *v = std::stoll(s);
  return true;
}

Status WriteXlsx(const ExportTable& table, const std::filesystem::path& path) {
  // libxlsxwriter writes a named file: a temporary one beside the target,
  // renamed over it when whole.
  const std::filesystem::path tmp = path.parent_path() / (path.filename().string() + ".tmp-xlsx");
  std::error_code ec;
  // Clears any temporary file left over from an earlier attempt before the workbook is created
  // under that name.
  std::filesystem::remove(tmp, ec);
  lxw_workbook* wb = workbook_new(PathToUtf8(tmp).c_str());
  if (!wb) return Status::Error("cannot create " + PathToUtf8(tmp));
  // 31 characters is the longest worksheet name Excel accepts. An empty title falls back to
  // EXPORT_TABLE.
  std::string sheet_name = table.title.empty() ? "EXPORT_TABLE" : table.title.substr(0, 31);
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet_name.c_str());
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  lxw_format* integer = workbook_add_format(wb);
  format_set_num_format(integer, "#,##0");
  for (size_t c = 0; c < table.headers.size(); ++c)
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), table.headers[c].c_str(), bold);
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      long long v = 0;
      // A numeric column cell that does not parse, such as "n/a", is written as text. An empty
      // text cell is left blank, not written as an empty string.
      if (IsNumeric(table, c) && ParseInt(row[c], &v)) {
        worksheet_write_number(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                               static_cast<double>(v), integer);
      } else if (!row[c].empty()) {
        worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                               row[c].c_str(), nullptr);
      }
    }
  }
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) {
    std::filesystem::remove(tmp, ec);
    return Status::Error(std::string("cannot write the workbook: ") + lxw_strerror(err));
  }
  // The target is checked only after the workbook is complete. If NonRegularFileProblem reports
  // anything, the temporary file is dropped and the target is left as it was.
  std::string problem = NonRegularFileProblem(path);
  if (!problem.empty()) {
    std::filesystem::remove(tmp, ec);
    return Status::Error(PathToUtf8(path) + " " + problem);
  }
  // When the rename fails, the temporary file is removed so no partial workbook stays beside the
  // target.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return Status::Error("cannot replace " + PathToUtf8(path));
  }
  return Status::Ok();
}

}  // namespace

// The extension includes its dot, and case is ignored, so "Report.XLSX" maps to kXlsx. Any other
// extension, or none, yields nullopt.
std::optional<ExportFormat> ExportFormatOfPath(const std::filesystem::path& path) {
  const std::string ext = PathToUtf8(path.extension());
  if (EqualsNoCase(ext, ".csv")) return ExportFormat::kCsv;
  if (EqualsNoCase(ext, ".html") || EqualsNoCase(ext, ".htm")) return ExportFormat::kHtml;
  if (EqualsNoCase(ext, ".xlsx")) return ExportFormat::kXlsx;
  return std::nullopt;
}

std::string CsvText(const ExportTable& table) {
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) out += ';';
      out += CsvField(cells[i]);
    }
    out += "\r\n";
  };
  line(table.headers);
  for (const auto& row : table.rows) line(row);
  return out;
}

std::string HtmlText(const ExportTable& table) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(table.title) +
      "</title></head>\n<body>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n<caption>" +
      HtmlEscape(table.title) + "</caption>\n<tr>";
  for (const auto& h : table.headers) out += "<th>" + HtmlEscape(h) + "</th>";
  out += "</tr>\n";
  for (const auto& row : table.rows) {
    out += "<tr>";
    for (size_t c = 0; c < row.size(); ++c)
      out += (IsNumeric(table, c) ? "<td align=\"right\">" : "<td>") + HtmlEscape(row[c]) + "</td>";
    out += "</tr>\n";
  }
  out += "</table>\n</body></html>\n";
  return out;
}

Status ExportTableToFile(const ExportTable& table, ExportFormat format,
                         const std::filesystem::path& path) {
  switch (format) {
    case ExportFormat::kCsv: return WriteFileAtomic(path, CsvText(table));
    case ExportFormat::kHtml: return WriteFileAtomic(path, HtmlText(table));
    case ExportFormat::kXlsx: return WriteXlsx(table, path);
  }
  // Reached only for a value outside the enum's named cases.
  return Status::Error("unknown export format");
}

}  // namespace quorvane::ui
