#pragma once
// The rows of the machine queue as the Execute Action window holds them:
// caption "Machine", cells "Domain", "IP Address" and the six detail
// columns of a host query, and a status image. Read and written as LVF.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/lvf_file.h"
#include "support/status.h"

namespace quorvane::ui {

inline constexpr int kQueueImageAdded = 1;
inline constexpr int kQueueImageQueryFailed = 3;
inline constexpr int kQueueColumnCount = 9;

class MachineQueueModel {
 public:
  const std::vector<LvfRow>& rows() const { return rows_; }
  int size() const { return static_cast<int>(rows_.size()); }
  bool empty() const { return rows_.empty(); }

  // A host added by hand, from a file or a range: machine, domain, address.
  void Append(std::string machine, std::string domain, std::string ip,
              int image_index = kQueueImageAdded);
  // Removes the rows at these positions (any order, duplicates ignored).
  void Remove(std::vector<int> positions);
  void Clear() { rows_.clear(); }
  // Sorts by a column's text without regard to case; equal rows keep order.
  void Sort(int column, bool ascending);

  // Text of a row in a column (0 the caption), "" when the row has no such cell.
  static const std::string& Cell(const LvfRow& row, int column);

  // Loading clears the queue first; a file that is missing or not an LVF
  // file reads nothing.
  Status Load(const std::filesystem::path& path);
  Status Save(const std::filesystem::path& path) const;

 private:
  std::vector<LvfRow> rows_;
};

// The host lines of a memo or an imported file: every comma deleted, then
// one host per line; lines blank after trimming are left out, the others are
// kept as they stand (blanks around a name too).
std::string WithoutCommas(std::string_view text);
std::vector<std::string> HostLines(std::string_view text);

// The lines of a host file (text or CSV), decoded as UTF-8 or, when not
// valid UTF-8, Windows-1252; refused above `max_bytes`.
Status ReadHostFileText(const std::filesystem::path& path, std::uintmax_t max_bytes,
                        std::string* text);

}  // namespace quorvane::ui
