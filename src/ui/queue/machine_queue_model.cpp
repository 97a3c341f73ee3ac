#include "ui/queue/machine_queue_model.h"

#include <algorithm>
#include <set>

#include "support/code_page.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane::ui {

void MachineQueueModel::Append(std::string machine, std::string domain, std::string ip,
                               int image_index) {
  rows_.push_back(LvfRow{image_index, std::move(machine), {std::move(domain), std::move(ip)}});
}

void MachineQueueModel::Remove(std::vector<int> positions) {
  std::set<int, std::greater<int>> order(positions.begin(), positions.end());
  for (int p : order)
    if (p >= 0 && p < size()) rows_.erase(rows_.begin() + p);
}

const std::string& MachineQueueModel::Cell(const LvfRow& row, int column) {
  static const std::string empty;
  if (column == 0) return row.caption;
  const size_t i = static_cast<size_t>(column - 1);
  return column > 0 && i < row.cells.size() ? row.cells[i] : empty;
}

void MachineQueueModel::Sort(int column, bool ascending) {
  std::stable_sort(rows_.begin(), rows_.end(), [&](const LvfRow& a, const LvfRow& b) {
    const std::string fa = FoldCase(Cell(a, column));
    const std::string fb = FoldCase(Cell(b, column));
    return ascending ? fa < fb : fb < fa;
  });
}

Status MachineQueueModel::Load(const std::filesystem::path& path) {
  rows_.clear();
  std::vector<LvfRow> rows;
  Status st = LoadLvfFile(path, &rows);
  if (st.ok()) rows_ = std::move(rows);
  return st;
}

Status MachineQueueModel::Save(const std::filesystem::path& path) const {
  return SaveLvfFile(path, rows_);
}

std::string WithoutCommas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ',') out += c;
  return out;
}

std::vector<std::string> HostLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& line : SplitLines(WithoutCommas(text)))
    if (!TrimView(line).empty()) out.push_back(std::move(line));
  return out;
}

Status ReadHostFileText(const std::filesystem::path& path, std::uintmax_t max_bytes,
                        std::string* text) {
  std::string error;
  auto bytes = ReadFileBytes(path, &error, max_bytes);
  if (!bytes) return Status::Error(error);
  *text = DecodeTextLenient(*bytes);
  return Status::Ok();
}

}  // namespace quorvane::ui
