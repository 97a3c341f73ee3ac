#pragma once
// The scanning criteria wizard without its window: the scan of reference
// hosts for installed applications, program folders, vendor keys, services,
// drivers and shell extensions, and the rules that turn a ticked row into
// criteria lines (and an unticked one back out of them).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/string_list.h"

namespace quorvane::authoring {

// The six lists, in tab order.
enum class ScanList : int { kApplications, kProgramFiles, kRegistryKeys, kServices, kDrivers, kShellExtensions };
inline constexpr int kScanListCount = 6;

// One row; its cells are the list's columns:
//   applications: host, name, version, publisher, install location, uninstall string, location
//   program files, registry keys: name
//   services: name, image path
//   drivers: description, provider, version, date, inf path, registry key
//   shell extensions: extension, description
struct ScanRow {
  ScanList list = ScanList::kApplications;
  std::vector<std::string> cells;
};

struct WizardScanOptions {
  bool fetch_applications = true;
  bool fetch_program_files = true;
  bool fetch_registry_keys = true;
  bool fetch_services = true;
  bool fetch_drivers = false;
  bool fetch_shell_extensions = false;
  bool skip_common_products = true;
  // From the settings.
  bool always_ping = true;
  uint32_t ping_timeout_ms = 3000;
  bool exclude_windows_services = true;
  bool exclude_windows_drivers = true;
};

// What the protection filter contributes.
struct WizardScanLists {
  TStringList windows_service_names;
  std::vector<std::string> skipped_vendor_keys;
  std::function<bool(std::string_view)> is_known_shell_extension;
};

// Hosts answer with whatever they hold: each text is cut to this many bytes
// with control characters turned into blanks (a line break in a name would
// otherwise become several criteria lines), and each list of one host gives
// at most kMaxRowsPerList rows.
inline constexpr std::size_t kMaxCellBytes = 1024;
inline constexpr std::size_t kMaxRowsPerList = 5000;
inline constexpr std::size_t kMaxHosts = 256;

std::string CleanHostText(std::string_view text);

// The words of the common products left out when the skip switch is on.
const std::vector<std::string>& CommonProductSkipWords();

// Receives the scan's progress on the scanning thread.
class IWizardScanSink {
 public:
  virtual ~IWizardScanSink() = default;
  virtual void Status(const std::string& text) = 0;
  // Rows of one step of one host.
  virtual void Rows(std::vector<ScanRow> rows) = 0;
};

// Scans the hosts in order. Returns false when stopped before the end.
bool RunWizardScan(platform::IPlatform& platform, std::stop_token stop,
                   const std::vector<std::string>& hosts, const WizardScanOptions& options,
                   const WizardScanLists& lists, IWizardScanSink& sink);

// --- Criteria memo rules ----------------------------------------------------

// The lines a newly ticked row adds to a memo holding `memo_lines`.
std::vector<std::string> LinesForTickedRow(const ScanRow& row,
                                           const std::vector<std::string>& memo_lines,
                                           bool skip_common_products);
// The memo without the lines an unticked row stands for.
std::vector<std::string> MemoWithoutRow(const ScanRow& row,
                                        const std::vector<std::string>& memo_lines);

}  // namespace quorvane::authoring
