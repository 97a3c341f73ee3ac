// quorvane-cli demo: the program's main job end to end on the lab: a critical
// search for one demo product on a reference host, the project saved, the
// uninstall of that project over every host of the lab, and what the lab's
// own records say about the outcome.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/run_console.h"
#include "cli/run_job.h"
#include "cli/search_output.h"
#include "engine/jobs.h"
#include "engine/task_kind.h"
#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_changes.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "settings/settings.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using platform::labgen::AuditEntry;
using platform::labgen::ItemState;

// Matched case-insensitively against the product definitions in the products folder.
constexpr std::string_view kDefaultProduct = "Contoso Backup Agent";

// DemoHelp joins this text, the generated option help and kFooter.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] demo [--product NAME] [--threads N] [--verbose]\n"
    "\n"
    "Runs the program's main job on a lab, end to end:\n"
    "  1. a critical search for one demo product (default \"Contoso Backup Agent\")\n"
    "     on a reference host where it is installed, with the product's and the\n"
    "     vendor's names as criteria; the results are saved as the project\n"
    "     \"Demo - <product>\" in the projects folder (replaced when it exists);\n"
    "  2. the uninstall of that project over every host of the lab;\n"
    "  3. a closing summary from the lab's own records: hosts processed and\n"
    "     failed (and why), the product's items removed and left behind, and\n"
    "     anything else the uninstall changed.\n"
    "Without --lab the default lab is used, and created when it is missing.\n"
    "\n";

constexpr std::string_view kFooter =
    "\n"
    "Exit codes: 0 the run ended and nothing outside the product changed (hosts the\n"
    "lab makes unreachable fail by design), 1 otherwise, 2 bad usage.\n";

// An unset `threads` leaves the count to the settings' ThreadCap, as the uninstall heading shows.
struct Options {
  std::string product{kDefaultProduct};
  std::optional<int> threads;
  bool verbose = false;
};

void DefineOptions(CLI::App& app, Options& o) {
  app.add_option("--product", o.product, "the demo product to search for and remove")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  AddThreadsOption(app, &o.threads);
  app.add_flag("--verbose", o.verbose, "every report instead of the live progress");
}

std::string DemoHelp() {
  Options o;
  auto app = NewCommandParser("demo");
  DefineOptions(*app, o);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

int UsageError(Io& io, const std::string& message) {
  // The message can carry the product name the user typed, so it is escaped before being written
  // to the terminal; the full help follows it.
  io.err << "quorvane-cli demo: " << EscapeForTerminal(message) << "\n" << DemoHelp();
  return kExitUsage;
}

// The same folder rule the backend uses off Windows: the --lab folder, otherwise "Lab" under the
// data folder.
fs::path LabFolder(Io& io) {
  if (io.backend.lab_folder()) return *io.backend.lab_folder();
  return io.program_folders().data_dir / "Lab";
}

struct AuditCount {
  int present = 0;
  int absent = 0;
  int unknown = 0;
  std::map<std::string, int> present_by_kind;
  // A host gets a key only once it has at least one present item.
  std::map<std::string, int> hosts_with_items;  // host -> items present
};

// The item is among the host's boot-time removals ("\??\C:\..." entries of
// PendingFileRenameOperations, as the snapshot shows them).
bool IsPendingRemoval(const std::vector<std::string>& expected, const std::string& host,
                      const JsonValue& item) {
  const std::string kind = item.GetString("kind");
  if (kind != "file" && kind != "folder") return false;
  const std::string prefix = "\\\\" + host + "\\C$\\";
  const std::string path = item.GetString("path");
  if (!StartsWithNoCase(path, prefix)) return false;
  const std::string entry = "\\??\\C:\\" + path.substr(prefix.size());
  for (const std::string& line : expected) {
    // "+ HOST VALUE ...\Session Manager :: PendingFileRenameOperations = ..."
    if (line.rfind("+ ", 0) != 0 || !StartsWithNoCase(std::string_view(line).substr(2), host + " ") ||
        !ContainsNoCase(line, "PendingFileRenameOperations"))
      continue;
    // Entries are separated by \0 in the snapshot text.
    std::size_t at = 0;
    while ((at = FindNoCase(line, entry, at)) != std::string::npos) {
      std::size_t end = at + entry.size();
      if (end == line.size() || line.compare(end, 2, "\\0") == 0) return true;
      at = end;
    }
  }
  return false;
}

// Adds every non-process item into one of the three states; present items are counted in total,
// per kind and per host.
AuditCount CountAudit(const std::vector<AuditEntry>& entries) {
  AuditCount c;
  for (const AuditEntry& e : entries) {
    for (const auto& item : e.items) {
      const std::string kind = item.item.GetString("kind");
      if (kind == "process") continue;  // a process is not an item to remove
      switch (item.state) {
        case ItemState::kPresent:
          ++c.present;
          ++c.present_by_kind[kind];
          ++c.hosts_with_items[e.host];
          break;
        case ItemState::kAbsent:
          ++c.absent;
          break;
        case ItemState::kUnknown:
          ++c.unknown;
          break;
      }
    }
  }
  return c;
}

int RunDemo(const std::vector<std::string>& args, Io& io) {
  Options options;
  {
    auto app = NewCommandParser("demo");
    DefineOptions(*app, options);
    // A parse error is a usage error (exit 2), reported with the full help.
    if (std::optional<std::string> error = ParseOptions(*app, args)) return UsageError(io, *error);
  }
  std::string product_name = options.product;
  const std::optional<int> threads = options.threads;
  const bool verbose = options.verbose;

  // The product as the lab knows it.
  std::vector<platform::labgen::ProductDef> shipped;
  // The definitions are used both to find the product and to build the lab if it has to be
  // created.
  if (Status s = platform::labgen::LoadProductFolder(io.program_folders().ProductsDir(), &shipped); !s)
    return UsageError(io, s.message());
  auto product = std::find_if(shipped.begin(), shipped.end(), [&](const auto& d) {
    return EqualsNoCase(d.name, product_name);
  });
  if (product == shipped.end()) {
    std::string names;
    for (const auto& d : shipped) names += "\n  " + d.name;
    return UsageError(io, "no demo product is named '" + product_name + "'; the demo products are:" + names);
  }
  // The definition's spelling replaces the user's, so messages, the audit and the project name all
  // use it.
  product_name = product->name;

  const fs::path lab = LabFolder(io);
  // Only the default lab may be created or rebuilt by the demo; a lab named with --lab is never
  // created or rebuilt here.
  const bool default_lab = !io.backend.lab_folder();
  io.out << "Quorvane demo on the lab " << PathToUtf8(lab) << "\n";
  // With force true an existing lab is rebuilt rather than refused.
  auto create_lab = [&](bool force) -> bool {
    platform::labgen::LabOptions options;
    options.products = shipped;
    options.force = force;
    platform::labgen::LabSummary summary;
    if (Status s = platform::labgen::CreateLab(lab, options, &summary); !s) {
      io.err << "quorvane-cli demo: cannot create the lab: " << s.message() << "\n";
      return false;
    }
    io.out << (force ? "Rebuilt it" : "Created it") << ": " << summary.hosts << " Windows hosts with "
           << shipped.size() << " demo products installed on some of them.\n";
    return true;
  };
  // A missing default lab is created; a folder named with --lab that holds no lab ends the run.
  if (!platform::labgen::LooksLikeLab(lab)) {
    if (!default_lab) {
      io.err << "quorvane-cli demo: " << PathToUtf8(lab)
             << " holds no lab; 'quorvane-cli lab create DIR' makes one\n";
      return kExitFailed;
    }
    if (!create_lab(false)) return kExitFailed;
  }

  // Where the product is, before anything runs: the reference host is the
  // first that has all of it.
  std::vector<AuditEntry> before;
  std::string reference;
  // At most two audits: the second happens only after the default lab was rebuilt. The reference
  // host is the first whose audit lists items and has all of them present; a host with no items,
  // or with any absent or unknown item, does not qualify.
  for (int attempt = 0; attempt < 2 && reference.empty(); ++attempt) {
    before.clear();
    if (Status s = platform::labgen::AuditLab(lab, {"", product_name}, &before); !s) {
      io.err << "quorvane-cli demo: " << s.message() << "\n";
      return kExitFailed;
    }
    for (const AuditEntry& e : before) {
      bool whole = !e.items.empty();
      for (const auto& item : e.items)
        if (item.state != ItemState::kPresent) whole = false;
      if (whole) {
        reference = e.host;
        break;
      }
    }
    if (!reference.empty()) break;
    // An earlier demo removed it: the default lab is rebuilt, a lab of the
    // user's is left as it is.
    if (attempt > 0 || !default_lab) {
      io.err << "quorvane-cli demo: \"" << product_name
             << "\" is not wholly installed on any reachable host of this lab (an earlier run removed "
                "it?); 'quorvane-cli lab create DIR --force' rebuilds a lab\n";
      return kExitFailed;
    }
    io.out << "\"" << product_name << "\" is no longer installed on this lab (an earlier demo removed it).\n";
    if (!create_lab(true)) return kExitFailed;
  }
  // The counts and the snapshot are taken before the platform is opened, so the summary compares
  // against the lab as it was before the run.
  const AuditCount initial = CountAudit(before);
  platform::lab::LabSnapshot snapshot_before;
  if (Status s = platform::lab::SnapshotLab(lab, &snapshot_before); !s) {
    io.err << "quorvane-cli demo: " << s.message() << "\n";
    return kExitFailed;
  }

  std::string error;
  platform::IPlatform* p = io.platform(&error);
  if (!p) {
    io.err << "quorvane-cli demo: " << error << "\n";
    return kExitFailed;
  }
  auto* lab_platform = dynamic_cast<platform::lab::LabPlatform*>(p);
  // On Windows without --lab the backend gives the real platform, which is refused here.
  if (!lab_platform) {
    io.err << "quorvane-cli demo: the demo runs on a lab only\n";
    return kExitFailed;
  }
  const std::vector<std::string> hosts = lab_platform->HostNames();
  // --verbose prints every report as lines; otherwise a terminal gets live progress and anything
  // else gets one line per host.
  const ConsoleMode mode =
      verbose ? ConsoleMode::kLines : (StdoutIsTerminal() ? ConsoleMode::kLive : ConsoleMode::kHosts);

  TSettings& settings = TSettings::Instance();
  LoadRunSettings(settings, io, "demo");
  EventLoop loop;
  JobContext context{loop, *p, settings, FilterLists(io)};
  // A stop already requested, for example during lab creation, ends the demo before any job
  // starts.
  if (StoppedBeforeStart(io)) {
    io.err << "quorvane-cli demo: the run did not start: stopped before the run began\n";
    return kExitFailed;
  }

  // 1. The critical search.
  SearchJobRequest search;
  // The search covers only the reference host; replace_existing lets a repeated demo overwrite the
  // project saved by an earlier run.
  search.hosts = {reference};
  search.criteria = {product->name, product->vendor};
  search.save_as = "Demo - " + product->name;
  search.description = "Made by 'quorvane-cli demo' from a critical search of " + reference + ".";
  search.replace_existing = true;
  search.overrides.start_delay = false;
  io.out << "\n1. Critical search for \"" << product->name << "\" on " << reference
         << " (criteria: \"" << product->name << "\", \"" << product->vendor << "\")\n";
  std::ostringstream search_log;
  // Unless --verbose is given, the search output is kept in a buffer and shown only when the
  // search gives no project.
  RunConsole search_console(verbose ? io.out : search_log, ConsoleMode::kLines);
  std::unique_ptr<JobRun> search_job = StartSearchJob(context, search, {search_console, search_console});
  // When the job has already ended inside StartSearchJob, the wait and the summary are skipped.
  if (!search_job->ended()) {
    search_console.SetHostCount(1);
    WaitForJob(*search_job, loop, search_console, io);
    search_console.Summary(search_job->result().total_time);
    NoteLeftOutLines(search_console, search_job->result().left_out);
  }
  const JobResult& found = search_job->result();
  if (found.saved_name.empty()) {
    // The reason comes from the start status when the run never started, otherwise from the
    // result's message.
    std::string why = found.started ? found.message : "the run did not start: " + found.started.message();
    io.err << "quorvane-cli demo: the search did not give a project: " << why << "\n";
    if (!verbose) io.err << search_log.str();
    return kExitFailed;
  }
  io.out << "   found " << found.lists.file.files.Count() << " files, "
         << found.lists.file.folders.Count() << " folders, "
         << found.lists.registry.hkcu_keys.Count() + found.lists.registry.hklm_keys.Count()
         << " registry keys, " << found.lists.registry.values.Count() << " registry values, "
         << found.lists.registry.services.Count() << " services; saved as the project \""
         << found.saved_name << "\"\n";

  // 2. The uninstall over every host.
  UninstallJobRequest uninstall;
  uninstall.hosts = hosts;
  uninstall.projects = {found.saved_name};
  // Every operating system entry is allowed, so no host is skipped because of its system.
  uninstall.rules.SupportedOperatingSystems = AllOperatingSystemEntries();
  uninstall.overrides.threads = threads;
  // The uninstall reads the project from the storage the search just saved it to.
  uninstall.overrides.storage = found.storage;
  uninstall.overrides.start_delay = false;
  io.out << "\n2. Uninstall of \"" << found.saved_name << "\" from " << hosts.size()
         << " hosts, " << (threads ? *threads : settings.ThreadCap()) << " at a time\n";
  RunConsole console(io.out, mode);
  std::unique_ptr<JobRun> uninstall_job = StartUninstallJob(context, uninstall, {console, console});
  const JobResult& result = uninstall_job->result();
  // Only a job that ended without starting stops the demo here; one that started and failed goes
  // on to the summary.
  if (uninstall_job->ended() && !result.started) {
    io.err << "quorvane-cli demo: the uninstall did not start: " << result.started.message() << "\n";
    return kExitFailed;
  }
  console.SetHostCount(static_cast<int>(hosts.size()));
  WaitForJob(*uninstall_job, loop, console, io);
  if (verbose) console.Summary(result.total_time);
  // Closing now flushes the lab's changes to disk so that AuditLab and SnapshotLab read them;
  // Run's later Close then finds nothing open.
  if (!io.backend.Close(&error)) {
    io.err << "quorvane-cli demo: the lab could not be written back: " << error << "\n";
    return kExitFailed;
  }

  // 3. What the lab says now.
  std::vector<AuditEntry> after;
  platform::lab::LabSnapshot snapshot_after;
  platform::labgen::LabChanges changes;
  // Each step runs only when the previous one succeeded; the diff of the two snapshots is sorted
  // into expected entries, other products' entries and entries outside any product.
  Status s = platform::labgen::AuditLab(lab, {"", product_name}, &after);
  if (s) s = platform::lab::SnapshotLab(lab, &snapshot_after);
  if (s) {
    s = platform::labgen::ClassifyLabChanges(
        lab, platform::lab::DiffSnapshots(snapshot_before.lines, snapshot_after.lines),
        product_name, &changes);
  }
  if (!s) {
    io.err << "quorvane-cli demo: cannot read the lab after the run: " << s.message() << "\n";
    return kExitFailed;
  }
  const AuditCount left = CountAudit(after);

  io.out << "\n3. Summary\n";
  io.out << "   Hosts: " << result.processed << " processed, " << result.failed << " failed"
         << (result.failed ? ":" : "") << "\n";
  std::map<std::string, std::vector<std::string>> failures;  // reason -> hosts
  // Hosts are grouped under their failure text and listed in the order of the job's result.
  for (const JobHostOutcome& h : result.hosts)
    if (h.failed()) failures[h.text].push_back(h.machine);
  for (const auto& [reason, names] : failures) {
    io.out << "     " << EscapeForTerminal(reason) << ": ";
    for (std::size_t i = 0; i < names.size(); ++i) io.out << (i ? ", " : "") << EscapeForTerminal(names[i]);
    io.out << "\n";
  }
  // Removed is the drop in present items: 40 present before and 6 after prints "34 of 40"; the
  // host count covers hosts that had at least one item before the run.
  const int removed = initial.present - left.present;
  io.out << "   \"" << product_name << "\" items removed: " << removed << " of " << initial.present
         << " on " << initial.hosts_with_items.size() << " hosts\n";
  if (left.present > 0) {
    std::set<std::string> failed_hosts;
    for (const JobHostOutcome& h : result.hosts)
      if (h.failed() || h.terminated) failed_hosts.insert(FoldCase(h.machine));
    int on_failed = 0;
    for (const auto& [host, n] : left.hosts_with_items)
      if (failed_hosts.count(FoldCase(host))) on_failed += n;
    // Locked items wait for the host's next restart.
    int pending = 0;
    // Items still present whose path appears in the host's expected PendingFileRenameOperations
    // entries.
    for (const AuditEntry& e : after)
      for (const auto& item : e.items)
        if (item.state == ItemState::kPresent && IsPendingRemoval(changes.expected, e.host, item.item))
          ++pending;
    io.out << "   Left behind: " << left.present << " items (";
    bool first = true;
    for (const auto& [kind, n] : left.present_by_kind) {
      io.out << (first ? "" : ", ") << n << " " << kind << (n == 1 ? "" : "s");
      first = false;
    }
    io.out << ")";
    if (on_failed > 0)
      io.out << "; " << on_failed << " of them on the hosts that failed or were terminated";
    if (pending > 0) io.out << "; " << pending << " locked, removed at the host's next restart";
    io.out << "\n   ('quorvane-cli lab audit " << PathToUtf8(lab) << " --product \"" << product_name
           << "\"' lists them)\n";
  }
  // Expected entries are not counted; only changes to other products or to anything outside a
  // product are.
  const std::size_t collateral = changes.outside.size() + changes.other_products.size();
  if (collateral == 0) {
    io.out << "   Nothing outside the product was changed";
    if (!changes.expected.empty())
      io.out << " (besides " << changes.expected.size()
             << " expected entries: boot-time removals of locked items and the start type"
                " of remote services the connection step started)";
    io.out << ".\n";
  } else {
    io.out << "   Changed outside the product: " << collateral << " entries, for example:\n";
    std::vector<std::string> shown = changes.other_products;
    shown.insert(shown.end(), changes.outside.begin(), changes.outside.end());
    // At most ten entries are shown, other products' entries first.
    for (std::size_t i = 0; i < shown.size() && i < 10; ++i) io.out << "     " << shown[i] << "\n";
  }
  // Exit 0 needs no collateral changes and a job that was not terminated; failed hosts alone do
  // not change the code.
  return collateral == 0 && !result.terminated ? kExitOk : kExitFailed;
}

}  // namespace

// The usage field is empty because DemoHelp builds the help text from the option definitions.
extern const Command kDemoCommand = {
    "demo", "the main job end to end on the lab: search, save, uninstall, check", {}, RunDemo, DemoHelp};

}  // namespace quorvane::cli
