/*
 * Adapts the discovery machine queue for the list window: hosts are built with
 * discovery::MakeHost, row positions are filtered before the queue's RemoveRows, and Load clears
 * the queue before reading.
 */
#include "ui/queue/machine_queue_model.h"

namespace quorvane::ui {

void MachineQueueModel::Append(std::string machine, std::string domain, std::string ip) {
  queue_.Append(discovery::MakeHost(std::move(machine), std::move(domain), std::move(ip)));
}

void MachineQueueModel::Remove(const std::vector<int>& positions) {
  std::vector<size_t> indices;
  for (int p : positions)
    if (p >= 0) indices.push_back(static_cast<size_t>(p));
  queue_.RemoveRows(std::move(indices));
}

const std::string& MachineQueueModel::Cell(const LvfRow& row, int column) {
  static const std::string empty;
  if (column == 0) return row.caption;
  const size_t i = static_cast<size_t>(column - 1);
  return column > 0 && i < row.cells.size() ? row.cells[i] : empty;
}

Status MachineQueueModel::Load(const std::filesystem::path& path) {
  queue_.Clear();
  return queue_.LoadFile(path);
}

}  // namespace quorvane::ui
