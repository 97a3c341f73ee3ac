#pragma once
// The machine queue: the target computers of an uninstall run, in the order
// they were added, with the operating system details a host query fills in.
// Kept free of any user-interface library so that the window, the command
// line and the tests share one model and one file (the LVF list
// "MachineQueue.dat" in "Saved Files").
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/lvf_file.h"
#include "support/status.h"

namespace quorvane {
struct ProgramFolders;
namespace platform {
class IPlatform;
struct CallContext;
}  // namespace platform
}  // namespace quorvane

namespace quorvane::discovery {

// Status images of a queue row.
inline constexpr int32_t kQueueImageAdded = 1;   // added, or answered its query
inline constexpr int32_t kQueueImageFailed = 3;  // its query failed

enum QueueColumn : int {
  kColMachine = 0,
  kColDomain,
  kColIpAddress,
  kColProductName,
  kColCurrentVersion,
  kColBuildNumber,
  kColServicePack,
  kColOsBits,
  kColUser,
  kQueueColumnCount
};

// "Machine", "Domain", "IP Address", "Product name", ...
std::string_view QueueColumnCaption(int column);

// Sub-items of a row added by hand (Domain, IP Address) and of a row that a
// host query returned (all eight columns after "Machine").
inline constexpr int kPlainSubItems = 2;
inline constexpr int kDetailedSubItems = 8;

struct HostEntry {
  std::string machine;
  std::string domain;
  std::string ip_address;
  std::string product_name;
  std::string current_version;
  std::string build_number;
  std::string service_pack;
  std::string os_bits;
  std::string user;
  int32_t image_index = kQueueImageAdded;
  // How many sub-items the row holds; a saved row keeps exactly this many,
  // so a file read and written again keeps its bytes.
  int sub_items = kPlainSubItems;
  // Cells a file held beyond the known columns (kept, never shown).
  std::vector<std::string> extra_cells;

  const std::string& Column(int column) const;
  void SetColumn(int column, std::string value);
  bool operator==(const HostEntry&) const = default;
};

// A row with the first three columns, as every way of adding but the host
// query creates it.
HostEntry MakeHost(std::string machine, std::string domain, std::string ip_address,
                   int32_t image_index = kQueueImageAdded);

LvfRow ToLvfRow(const HostEntry& host);
HostEntry FromLvfRow(const LvfRow& row);

// "Saved Files\MachineQueue.dat" of the program's folders.
std::filesystem::path MachineQueueFilePath(const ProgramFolders& folders);

class MachineQueue {
 public:
  const std::vector<HostEntry>& rows() const { return rows_; }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const HostEntry& at(size_t index) const { return rows_.at(index); }

  // No duplicate check: the same host twice is two hosts of the run.
  void Append(HostEntry host) { rows_.push_back(std::move(host)); }
  void Clear() { rows_.clear(); }
  // Removes the rows at the given indices (any order, repeats ignored).
  void RemoveRows(std::vector<size_t> indices);
  // The rows at the given indices in queue order (the "selected" commands).
  std::vector<HostEntry> RowsAt(std::vector<size_t> indices) const;

  // Sorts by a column as text without regard to case. The current sort
  // column reverses its direction; another column becomes the sort column,
  // ascending. "Machine" starts as the sort column, ascending, so the first
  // sort by it is descending.
  void SortByColumn(int column);
  int sort_column() const { return sort_column_; }
  bool sort_ascending() const { return sort_ascending_; }

  std::vector<LvfRow> ToLvfRows() const;
  void SetFromLvfRows(const std::vector<LvfRow>& rows);

  // Reads an LVF list. On any failure the queue keeps its rows and the
  // message starts with the file's name.
  Status LoadFile(const std::filesystem::path& path);
  // Writes the queue atomically; the folder is created when missing.
  Status SaveFile(const std::filesystem::path& path) const;

 private:
  std::vector<HostEntry> rows_;
  int sort_column_ = kColMachine;
  bool sort_ascending_ = true;
};

// --- Adding hosts --------------------------------------------------------

// Host names of manual input or of an imported text or CSV file, as the
// queue takes them: every comma is deleted (so "pc3,10.0.0.3" is the one
// name "PC310.0.0.3"), lines that are blank after trimming are skipped, the
// rest is upper-cased and kept as it stands otherwise.
std::vector<std::string> HostNamesFromText(std::string_view text);

// Reads a host import file (.txt or .csv): a regular file of at most
// `max_bytes` (MaxInputFileSizeKB). The message says what is wrong.
Status ReadHostImportFile(const std::filesystem::path& path, std::uintmax_t max_bytes,
                          std::string* text);

struct AddHostsOptions {
  std::string domain;             // required
  bool resolve_address = false;   // look up each name's IPv4 address
  bool only_online = false;       // skip names that do not answer a ping
  bool empty_queue_first = false;
  uint32_t ping_timeout_ms = 3000;
};

struct AddHostsOutcome {
  int added = 0;
  int skipped_offline = 0;
};

// Status texts of the add operations ("Processing Host: PC1", ...).
using QueueStatusFn = std::function<void(const std::string&)>;

// Appends one row per name (see HostNamesFromText for `names`). Fails
// ("Missing required fields") without touching the queue when the domain or
// the names are empty.
Status AddHostNames(platform::IPlatform& platform, const platform::CallContext& ctx,
                    const std::vector<std::string>& names, const AddHostsOptions& options,
                    MachineQueue* queue, AddHostsOutcome* outcome = nullptr,
                    const QueueStatusFn& status = {});

struct AddIpRangeOptions {
  std::string domain;             // "DOMAIN" when empty
  bool resolve_names = false;     // reverse lookup; the address when none
  bool only_online = false;
  bool empty_queue_first = false;
  uint32_t ping_timeout_ms = 3000;
  uint64_t max_addresses = 65536;  // MaxIpRangeAddresses
};

// Appends one row per address of from..to, both included. Empty, malformed
// and reversed ranges and ranges larger than `max_addresses` fail before
// anything is sent, and the queue is left as it was.
Status AddIpRange(platform::IPlatform& platform, const platform::CallContext& ctx,
                  std::string_view from, std::string_view to, const AddIpRangeOptions& options,
                  MachineQueue* queue, AddHostsOutcome* outcome = nullptr,
                  const QueueStatusFn& status = {});

}  // namespace quorvane::discovery
