/*
 * Holds the machine queue as HostEntry rows with numbered columns, converts rows to and from
 * LvfRow for the queue file, and fills the queue from host names or an IPv4 range. Named columns
 * are reached through Column/SetColumn, and sub_items records how many cells a row carries, which
 * decides how many cells ToLvfRow writes. Removing, reading and sorting rows all go through the
 * one rows_ vector. Both adding functions validate their input before optionally emptying the
 * queue, then append rows one at a time, checking for a stop before each host.
 */
#include "discovery/machine_queue.h"

#include <algorithm>
#include <array>

#include "discovery/ip_range.h"
#include "platform/platform.h"
#include "remote/connection.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::discovery {
namespace {

// QueueColumnCaption indexes this array by column number, so its order must match the columns that
// Column and SetColumn switch on.
constexpr std::array<std::string_view, kQueueColumnCount> kCaptions = {
    "Machine",       "Domain",       "IP Address", "Product name", "Current version",
    "Build number",  "Service pack", "OS bits",    "User"};

}  // namespace

// An out-of-range column gives an empty view instead of reading past the array.
std::string_view QueueColumnCaption(int column) {
  if (column < 0 || column >= kQueueColumnCount) return {};
  return kCaptions[static_cast<size_t>(column)];
}

// For an unknown column this returns a function-local static empty string, so the returned
// reference stays valid.
const std::string& HostEntry::Column(int column) const {
  switch (column) {
    case kColMachine: return machine;
    case kColDomain: return domain;
    case kColIpAddress: return ip_address;
    case kColProductName: return product_name;
    case kColCurrentVersion: return current_version;
    case kColBuildNumber: return build_number;
    case kColServicePack: return service_pack;
    case kColOsBits: return os_bits;
    case kColUser: return user;
    default: {
      static const std::string kEmpty;
      return kEmpty;
    }
  }
}

// The machine column returns early, so it never changes sub_items; unknown columns are ignored.
void HostEntry::SetColumn(int column, std::string value) {
  switch (column) {
    case kColMachine: machine = std::move(value); return;
    case kColDomain: domain = std::move(value); break;
    case kColIpAddress: ip_address = std::move(value); break;
    case kColProductName: product_name = std::move(value); break;
    case kColCurrentVersion: current_version = std::move(value); break;
    case kColBuildNumber: build_number = std::move(value); break;
    case kColServicePack: service_pack = std::move(value); break;
    case kColOsBits: os_bits = std::move(value); break;
    case kColUser: user = std::move(value); break;
    default: return;
  }
  // A value in a column the row did not hold yet makes the row hold it.
  sub_items = std::max(sub_items, column);
}

// A new host carries only kPlainSubItems cells, so the detail columns count as absent until
// SetColumn fills them.
HostEntry MakeHost(std::string machine, std::string domain, std::string ip_address,
                   int32_t image_index) {
  HostEntry h;
  h.machine = std::move(machine);
  h.domain = std::move(domain);
  h.ip_address = std::move(ip_address);
  h.image_index = image_index;
  h.sub_items = kPlainSubItems;
  return h;
}

// Writes columns 1 up to sub_items, clamped to kDetailedSubItems, and appends extra_cells only
// when sub_items exceeds that; a negative sub_items writes no cells.
LvfRow ToLvfRow(const HostEntry& host) {
  LvfRow row;
  row.image_index = host.image_index;
  row.caption = host.machine;
  const int known = std::clamp(host.sub_items, 0, kDetailedSubItems);
  for (int c = 1; c <= known; ++c) row.cells.push_back(host.Column(c));
  if (host.sub_items > kDetailedSubItems) {
    row.cells.insert(row.cells.end(), host.extra_cells.begin(), host.extra_cells.end());
  }
  return row;
}

// The first kDetailedSubItems cells go to the named columns and the rest to extra_cells; sub_items
// ends equal to the cell count, so ToLvfRow writes the same cells back out.
HostEntry FromLvfRow(const LvfRow& row) {
  HostEntry h;
  h.machine = row.caption;
  h.image_index = row.image_index;
  h.sub_items = static_cast<int>(row.cells.size());
  for (size_t i = 0; i < row.cells.size(); ++i) {
    if (i < static_cast<size_t>(kDetailedSubItems)) {
      h.SetColumn(static_cast<int>(i) + 1, row.cells[i]);
    } else {
      h.extra_cells.push_back(row.cells[i]);
    }
  }
  h.sub_items = static_cast<int>(row.cells.size());
  return h;
}

std::filesystem::path MachineQueueFilePath(const ProgramFolders& folders) {
  return folders.SavedFilesDir() / "MachineQueue.dat";
}

// Sorted and deduplicated, then erased from the highest index down so that lower indices stay
// valid; {3,1,3} erases row 3, then row 1, and out-of-range indices are skipped.
void MachineQueue::RemoveRows(std::vector<size_t> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    if (*it < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

// Rows come back in ascending index order whatever order the indices were given in, each at most
// once.
std::vector<HostEntry> MachineQueue::RowsAt(std::vector<size_t> indices) const {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<HostEntry> out;
  for (size_t i : indices) {
    if (i < rows_.size()) out.push_back(rows_[i]);
  }
  return out;
}

// Choosing the same column again reverses the direction, and a new column starts ascending.
// Case-folded keys are computed once per row, and the stable sort keeps rows with equal keys in
// their earlier order.
void MachineQueue::SortByColumn(int column) {
  if (column < 0 || column >= kQueueColumnCount) return;
  if (column == sort_column_) {
    sort_ascending_ = !sort_ascending_;
  } else {
    sort_column_ = column;
    sort_ascending_ = true;
  }
  std::vector<std::pair<std::string, HostEntry>> keyed;
  keyed.reserve(rows_.size());
  for (HostEntry& h : rows_) keyed.emplace_back(FoldCase(h.Column(column)), std::move(h));
  const bool asc = sort_ascending_;
  std::stable_sort(keyed.begin(), keyed.end(), [asc](const auto& a, const auto& b) {
    return asc ? a.first < b.first : b.first < a.first;
  });
  rows_.clear();
  for (auto& [key, h] : keyed) rows_.push_back(std::move(h));
}

std::vector<LvfRow> MachineQueue::ToLvfRows() const {
  std::vector<LvfRow> out;
  out.reserve(rows_.size());
  for (const HostEntry& h : rows_) out.push_back(ToLvfRow(h));
  return out;
}

void MachineQueue::SetFromLvfRows(const std::vector<LvfRow>& rows) {
  rows_.clear();
  rows_.reserve(rows.size());
  for (const LvfRow& r : rows) rows_.push_back(FromLvfRow(r));
}

// The queue is replaced only after the whole file loads; on failure it stays as it was.
Status MachineQueue::LoadFile(const std::filesystem::path& path) {
  std::vector<LvfRow> rows;
  Status s = LoadLvfFile(path, &rows);
  if (!s) {
    // The file's name leads the message (without its folder, at most 255
    // characters), as the error box shows it.
    std::string name = PathToUtf8(path.filename());
    if (name.size() > 255) name.resize(255);
    // The file name is added in front of the message only when the message does not already start
    // with it, so it never appears twice.
    if (!StartsWithNoCase(s.message(), name + ":")) return Status::Error(name + ": " + s.message());
    return s;
  }
  SetFromLvfRows(rows);
  return Status::Ok();
}

Status MachineQueue::SaveFile(const std::filesystem::path& path) const {
  std::string error;
  // Creates the missing folder first so that saving into a new Saved Files folder can succeed.
  if (path.has_parent_path() && !EnsureDirectory(path.parent_path(), &error)) {
    return Status::Error("Failed to save machine queue to file: " + error);
  }
  return SaveLvfFile(path, ToLvfRows());
}

// --- Adding hosts --------------------------------------------------------

std::vector<std::string> HostNamesFromText(std::string_view text) {
  // Commas are dropped, not treated as separators; names are split by line only, blank lines are
  // skipped and the rest go through platform::UpcaseName.
  std::string no_commas;
  no_commas.reserve(text.size());
  for (char c : text) {
    if (c != ',') no_commas.push_back(c);
  }
  std::vector<std::string> names;
  for (const std::string& line : SplitLines(no_commas)) {
    if (TrimView(line).empty()) continue;
    names.push_back(platform::UpcaseName(line));
  }
  return names;
}

// Refuses a missing path, anything that is not a regular file and a file over max_bytes, all
// before reading; the read itself is also capped at max_bytes.
Status ReadHostImportFile(const std::filesystem::path& path, std::uintmax_t max_bytes,
                          std::string* text) {
  namespace fs = std::filesystem;
  const std::string name = PathToUtf8(path);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Status::Error(name + ": the file does not exist");
  if (!fs::is_regular_file(st)) {
    std::string problem = NonRegularFileProblem(path);
    return Status::Error(name + ": " + (problem.empty() ? std::string("is not a regular file") : problem) +
                         ", not a file");
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return Status::Error(name + ": " + ec.message());
  if (size > max_bytes) {
    return Status::Error(name + ": the file holds " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(max_bytes) + " that MaxInputFileSizeKB allows");
  }
  std::string error;
  std::optional<std::string> bytes = ReadFileBytes(path, &error, max_bytes);
  if (!bytes) return Status::Error(name + ": " + error);
  std::string_view view = *bytes;
  // A leading UTF-8 byte order mark is removed so it does not end up in the first host name.
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  *text = std::string(view);
  return Status::Ok();
}

// Needs a domain and at least one non-blank name; this is checked before the queue is emptied, so
// a refusal leaves the queue untouched.
Status AddHostNames(platform::IPlatform& platform, const platform::CallContext& ctx,
                    const std::vector<std::string>& names, const AddHostsOptions& options,
                    MachineQueue* queue, AddHostsOutcome* outcome, const QueueStatusFn& status) {
  auto say = [&](const std::string& text) {
    if (status) status(text);
  };
  AddHostsOutcome local;
  // Works on a local outcome when the caller passes none, and resets the outcome either way so
  // counts never carry over from an earlier call.
  AddHostsOutcome& out = outcome ? *outcome : local;
  out = {};
  bool any = false;
  for (const std::string& n : names) any = any || !TrimView(n).empty();
  if (options.domain.empty() || !any) {
    say("Missing required fields");
    return Status::Error("Please fill required fields!");
  }
  if (options.empty_queue_first) queue->Clear();
  for (const std::string& name : names) {
    if (TrimView(name).empty()) continue;
    // A stop returns an error but keeps the rows already appended.
    if (ctx.Check() != win::ERROR_SUCCESS) return Status::Error("Stopped");
    say("Processing Host: " + name);
    if (options.only_online) {
      uint32_t rtt = 0;
      std::string error;
      if (!PingHost(platform, ctx, name, options.ping_timeout_ms, &rtt, &error)) {
        ++out.skipped_offline;
        continue;
      }
    }
    std::string address;
    // If the address cannot be resolved the row is still added, with an empty address.
    if (options.resolve_address && !ResolveHostAddress(platform, ctx, name, &address)) {
      address.clear();
    }
    queue->Append(MakeHost(platform::UpcaseName(name), options.domain, address));
    ++out.added;
  }
  say("Operation Completed Successfully");
  return Status::Ok();
}

// Runs the range on the caller's thread, one address after another; the fields are checked against
// the cap before the queue is emptied or any probe goes out.
Status AddIpRange(platform::IPlatform& platform, const platform::CallContext& ctx,
                  std::string_view from, std::string_view to, const AddIpRangeOptions& options,
                  MachineQueue* queue, AddHostsOutcome* outcome, const QueueStatusFn& status) {
  auto say = [&](const std::string& text) {
    if (status) status(text);
  };
  AddHostsOutcome local;
  AddHostsOutcome& out = outcome ? *outcome : local;
  out = {};
  IpRange range;
  if (Status s = ParseIpRangeFields(from, to, options.max_addresses, &range); !s) {
    say("Not a valid ip-range");
    return s;
  }
  if (options.empty_queue_first) queue->Clear();
  IpRangeProbeOptions probe;
  probe.domain = options.domain;
  probe.resolve_names = options.resolve_names;
  probe.only_online = options.only_online;
  probe.ping_timeout_ms = options.ping_timeout_ms;
  for (uint64_t v = range.first; v <= range.last; ++v) {
    if (ctx.Check() != win::ERROR_SUCCESS) return Status::Error("Stopped");
    say("Processing Host: " + FormatIpv4(static_cast<uint32_t>(v)));
    HostEntry row;
    if (!ProbeIpAddress(platform, ctx, static_cast<uint32_t>(v), probe, &row)) {
      // A failed probe is checked for a stop first, so a stopped run is not counted as an offline
      // address.
      if (ctx.Check() != win::ERROR_SUCCESS) return Status::Error("Stopped");
      ++out.skipped_offline;
      continue;
    }
    queue->Append(std::move(row));
    ++out.added;
  }
  say("Operation Completed Successfully");
  return Status::Ok();
}

}  // namespace quorvane::discovery
