#pragma once
// The machine queue as the Execute Action window shows it: the shared queue
// model (discovery/machine_queue.h) seen as list rows, caption "Machine" and
// cells "Domain", "IP Address" and the six detail columns of a host query.
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/machine_queue.h"
#include "storage/lvf_file.h"
#include "support/status.h"

namespace quorvane::ui {

inline constexpr int kQueueColumnCount = discovery::kQueueColumnCount;

class MachineQueueModel {
 public:
  // The rows as the list shows them, in queue order.
  std::vector<LvfRow> rows() const { return queue_.ToLvfRows(); }
  int size() const { return static_cast<int>(queue_.size()); }
  bool empty() const { return queue_.empty(); }

  // A host added by hand or from a file: machine, domain, address.
  void Append(std::string machine, std::string domain, std::string ip);
  // Removes the rows at these positions (any order, duplicates ignored).
  void Remove(const std::vector<int>& positions);
  void Clear() { queue_.Clear(); }
  // A click on a column header: the sort column reverses, another column
  // sorts ascending.
  void SortByColumn(int column) { queue_.SortByColumn(column); }
  int sort_column() const { return queue_.sort_column(); }
  bool sort_ascending() const { return queue_.sort_ascending(); }

  // Text of a row in a column (0 the caption), "" when the row has no such cell.
  static const std::string& Cell(const LvfRow& row, int column);

  // Loading empties the queue first, so a failed load leaves it empty.
  Status Load(const std::filesystem::path& path);
  Status Save(const std::filesystem::path& path) const { return queue_.SaveFile(path); }

  discovery::MachineQueue& queue() { return queue_; }

 private:
  discovery::MachineQueue queue_;
};

}  // namespace quorvane::ui
