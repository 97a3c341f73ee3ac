// quorvane-cli queue: the machine queue of the Execute Action window
// ("Saved Files\MachineQueue.dat"), for scripts: show it, add hosts by name
// or from a host file, ask every host for its Windows, copy it to and from
// other files, empty it. Every change is written back atomically.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/hosts.h"
#include "cli/options.h"
#include "cli/run_job.h"
#include "discovery/machine_queue.h"
#include "discovery/os_query.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/file_util.h"
#include "support/json.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

using namespace discovery;

// Usage text for the queue actions; QueueHelp places the option list built by Define between this
// text and kFooter.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] queue ACTION [options]\n"
    "\n"
    "show            the rows of the queue (--json: one object per row)\n"
    "add HOST...     appends each host (names are upper-cased)\n"
    "import FILE     appends the hosts of a .txt or .csv file, one per line\n"
    "                (commas are deleted, blank lines skipped)\n"
    "query           asks every queued host for its Windows and logged-on user;\n"
    "                the answers replace the queue, unreachable hosts marked failed\n"
    "save FILE       writes the queue to FILE (an LVF list)\n"
    "load FILE       replaces the queue by the list in FILE\n"
    "clear           empties the queue\n"
    "\n"
    "The queue is the file \"Saved Files/MachineQueue.dat\" that the desktop program\n"
    "shows; 'uninstall --queue' works on its hosts.\n"
    "\n"
    "Options:\n";

// Exit-code text printed after the option list; RunQueue returns kExitUsage (2) for bad arguments
// or unreadable input files, and kExitFailed (1) for save, platform or stop failures.
constexpr std::string_view kFooter =
    "\n"
    "Exit codes: 0 success, 1 a file could not be read or written or the query was\n"
    "stopped, 2 bad usage or a bad file (the queue is then left as it was).\n";

// Filled by parsing; words[0] is the action and the remaining words are its arguments.
struct Options {
  std::vector<std::string> words;
  std::optional<std::string> domain;
  bool resolve = false;
  bool online_only = false;
  bool empty_first = false;
  bool json = false;
  // Only the query action reads this; when it is false, both bounds of the query's start-delay
  // range are set to 0.
  bool start_delay = true;
};

// Used both by RunQueue to parse and by QueueHelp to render help, so the two always describe the
// same options.
void Define(CLI::App& app, Options& o) {
  AddArguments(app, &o.words, "ACTION");
  // TakeLast means a repeated --domain keeps only its final value.
  app.add_option("--domain", o.domain, "domain or workgroup of the hosts (default: this\ncomputer's)")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--resolve", o.resolve, "look up each host's IPv4 address");
  app.add_flag("--online-only", o.online_only, "only hosts that answer a ping (PingResponse)");
  app.add_flag("--empty-first", o.empty_first, "empty the queue before adding");
  AddJsonOption(app, &o.json);
  AddNoStartDelayOption(app, &o.start_delay);
}

// Builds a throwaway parser over a default Options only to render the option list; nothing is
// parsed.
std::string QueueHelp() {
  Options o;
  auto app = NewCommandParser("queue");
  Define(*app, o);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

int UsageError(Io& io, const std::string& message) {
  io.err << "quorvane-cli queue: " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help queue' for the actions.\n";
  return kExitUsage;
}

int Failed(Io& io, const std::string& message) {
  io.err << "quorvane-cli queue: " << EscapeForTerminal(message) << "\n";
  return kExitFailed;
}

// The saved queue; a missing file is an empty queue.
Status LoadSaved(const std::filesystem::path& file, MachineQueue* queue) {
  // With an error_code, symlink_status does not throw. A status that cannot be read is treated
  // like a missing file, so the queue starts empty.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return Status::Ok();
  return queue->LoadFile(file);
}

void Show(const MachineQueue& q, bool json, std::ostream& out) {
  // Each row becomes one line: a JSON object with a caption key for each column, or text columns
  // separated by two spaces.
  for (const HostEntry& h : q.rows()) {
    if (json) {
      std::string s = "{";
      for (int c = 0; c < kQueueColumnCount; ++c) {
        // Columns up to kColIpAddress are always printed. A later column is printed only while its
        // index does not exceed the row's sub_items, so rows with fewer sub-items yield shorter
        // lines.
        if (c > kColIpAddress && c > h.sub_items) break;
        if (c) s += ",";
        AppendJsonString(s, QueueColumnCaption(c));
        s += ":";
        AppendJsonString(s, h.Column(c));
      }
      // The image index is appended as a number after the string columns, so JSON readers can tell
      // failed rows apart.
      s += ",\"Image\":" + std::to_string(h.image_index) + "}\n";
      out << s;
    } else {
      std::string line;
      for (int c = 0; c < kQueueColumnCount; ++c) {
        if (c > kColIpAddress && c > h.sub_items) break;
        if (c) line += "  ";
        // Empty leading columns print as "-" so whitespace-split positions stay fixed; empty
        // trailing columns print as nothing.
        line += h.Column(c).empty() && c <= kColIpAddress ? "-" : h.Column(c);
      }
      if (h.image_index == kQueueImageFailed) line += "  (failed)";
      out << EscapeForTerminal(line) << "\n";
    }
  }
}

// Names must be host names: a queue row becomes the target of a removal run.
std::optional<std::string> CheckNames(const std::vector<std::string>& names, std::string_view what) {
  // Stops at the first bad name and reports its 1-based position, e.g. "host 3: ..." for names[2].
  // The caller then refuses the whole batch, so nothing is added.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!IsHostName(names[i])) {
      return std::string(what) + " " + std::to_string(i + 1) + ": '" + names[i] +
             "' is not a computer name or an IP address; nothing was added";
    }
  }
  return std::nullopt;
}

// Uses the primary domain name, upper-cased; if that call fails or returns an empty name, falls
// back to the upper-cased computer name.
std::string LocalDomain(platform::IPlatform& p) {
  platform::DomainInfo info;
  if (p.Accounts().PrimaryDomain(platform::CallContext(), "", &info) == win::ERROR_SUCCESS &&
      !info.name.empty()) {
    return platform::UpcaseName(info.name);
  }
  return platform::UpcaseName(p.Local().ComputerName());
}

// Loads the saved queue, dispatches on the action, and writes the result back only after the
// action fully succeeds. Every error before a save leaves the file untouched.
int RunQueue(const std::vector<std::string>& args, Io& io) {
  TSettings& settings = TSettings::Instance();
  // Settings are loaded before parsing because later steps read them: the query options and the
  // ping timeout in seconds.
  LoadRunSettings(settings, io, "queue");
  Options o;
  {
    auto app = NewCommandParser("queue");
    Define(*app, o);
    if (std::optional<std::string> error = ParseOptions(*app, args)) return UsageError(io, *error);
  }
  if (o.words.empty()) return UsageError(io, "expected an action: show, add, import, query, save, load or clear");
  const std::string action = o.words[0];
  const std::vector<std::string> rest(o.words.begin() + 1, o.words.end());
  // Returns the message for a wrong argument count, or nullopt when exactly n arguments follow the
  // action.
  auto expect_args = [&](size_t n, const char* what) -> std::optional<std::string> {
    if (rest.size() != n) return "queue " + action + " expects " + what;
    return std::nullopt;
  };

  const auto file = MachineQueueFilePath(io.program_folders());
  MachineQueue queue;
  // An unreadable saved queue blocks every action except load and clear, which replace the queue
  // without reading it.
  if (Status s = LoadSaved(file, &queue); !s) {
    if (action != "load" && action != "clear") return UsageError(io, "the saved queue cannot be read: " + s.message());
  }

  if (action == "show") {
    if (auto e = expect_args(0, "no arguments")) return UsageError(io, *e);
    Show(queue, o.json, io.out);
    return kExitOk;
  }
  if (action == "save") {
    if (auto e = expect_args(1, "one FILE")) return UsageError(io, *e);
    // Writes only to FILE; the saved queue is not changed.
    if (Status s = queue.SaveFile(PathFromUtf8(rest[0])); !s) return Failed(io, s.message());
    return kExitOk;
  }
  if (action == "load") {
    if (auto e = expect_args(1, "one FILE")) return UsageError(io, *e);
    MachineQueue loaded;
    // A bad input file is a usage error (exit 2). Because it is read into a separate queue, the
    // saved queue stays as it was.
    if (Status s = loaded.LoadFile(PathFromUtf8(rest[0])); !s) return UsageError(io, s.message());
    if (Status s = loaded.SaveFile(file); !s) return Failed(io, "Failed to save machine queue to file: " + s.message());
    // The count goes to stderr so stdout stays empty for scripts.
    io.err << loaded.size() << " rows loaded\n";
    return kExitOk;
  }
  if (action == "clear") {
    if (auto e = expect_args(0, "no arguments")) return UsageError(io, *e);
    // Clearing writes an empty queue rather than deleting the file.
    if (Status s = MachineQueue().SaveFile(file); !s) return Failed(io, "Failed to save machine queue to file: " + s.message());
    return kExitOk;
  }
  // The remaining actions need the platform. Unknown actions are refused before it is opened.
  if (action != "add" && action != "import" && action != "query") {
    return UsageError(io, "unknown action '" + action + "'");
  }

  std::vector<std::string> names;
  if (action == "add") {
    if (rest.empty()) return UsageError(io, "queue add expects at least one HOST");
    for (const std::string& r : rest) {
      std::string_view n = TrimView(r);
      // Trims, drops a leading UNC "\\" and upper-cases, so "  \\pc01 " becomes "PC01" before
      // validation.
      if (n.starts_with("\\\\")) n.remove_prefix(2);
      names.push_back(platform::UpcaseName(n));
    }
    if (auto e = CheckNames(names, "host")) return UsageError(io, *e);
  } else if (action == "import") {
    if (auto e = expect_args(1, "one FILE")) return UsageError(io, *e);
    std::string text;
    if (Status s = ReadHostImportFile(PathFromUtf8(rest[0]), InputFileCap(), &text); !s) {
      return UsageError(io, s.message());
    }
    names = HostNamesFromText(text);
    // A file holding no host name is refused rather than treated as an empty add.
    if (names.empty()) return UsageError(io, "the file names no host; nothing was added");
    if (auto e = CheckNames(names, "host")) return UsageError(io, *e);
  } else if (auto e = expect_args(0, "no arguments")) {
    return UsageError(io, *e);
  }

  std::string error;
  // The platform is opened only after all argument checks pass, so usage errors never need it.
  platform::IPlatform* p = io.platform(&error);
  if (!p) return Failed(io, error);

  if (action == "query") {
    // An empty queue is refused before any host is contacted.
    if (queue.empty()) return UsageError(io, "Machine queue is empty; please add one or more computers");
    MachineQueue answered;
    std::vector<std::string> log;
    OsQueryOptions options = OsQueryOptionsFromSettings();
    if (!o.start_delay) options.start_delay_min_ms = options.start_delay_max_ms = 0;
    OsQuery query(*p);
    // Collects each answered row into a separate queue and forwards log lines to stderr; status
    // text and the end notice are ignored.
    struct Sink : OsQuerySink {
      MachineQueue* q;
      std::ostream* err;
      void StatusText(const std::string&) override {}
      void LogLine(const std::string& line) override { *err << EscapeForTerminal(line) << "\n"; }
      void Row(const HostEntry& row) override { q->Append(row); }
      void Ended(bool) override {}
    } sink;
    sink.q = &answered;
    sink.err = &io.err;
    // The current rows are the input. Answers go to the separate queue, so the saved file changes
    // only after a complete run.
    if (Status s = query.Start(queue.rows(), options, &sink); !s) return Failed(io, s.message());
    {
      // While the wait runs, a stop request is forwarded to the query. The callback is
      // unregistered when the block ends.
      std::stop_callback on_stop(io.stop, [&] { query.RequestStop(); });
      query.Wait();
    }
    // Terminated: the hosts not answered yet would be lost; keep the queue.
    if (io.stop.stop_requested()) return Failed(io, "the query was stopped; the queue is unchanged");
    // The answered rows replace the queue entirely; hosts that did not answer stay in it only as
    // failed rows produced by the query.
    if (Status s = answered.SaveFile(file); !s) return Failed(io, "Failed to save machine queue to file: " + s.message());
    Show(answered, o.json, io.out);
    return kExitOk;
  }

  AddHostsOptions add;
  // An explicit --domain is trimmed and upper-cased; otherwise the local domain or computer name
  // is used.
  add.domain = o.domain ? platform::UpcaseName(Trim(*o.domain)) : LocalDomain(*p);
  add.resolve_address = o.resolve;
  add.only_online = o.online_only;
  add.empty_queue_first = o.empty_first;
  // PingResponse is in seconds, e.g. 3 becomes 3000 ms.
  add.ping_timeout_ms = static_cast<uint32_t>(settings.Integer(SettingKey::kPingResponse)) * 1000u;
  AddHostsOutcome outcome;
  const platform::CallContext ctx(io.stop);
  // AddHostNames changes the in-memory queue; its failure is reported as bad usage and nothing is
  // saved.
  if (Status s = AddHostNames(*p, ctx, names, add, &queue, &outcome); !s) return UsageError(io, s.message());
  // A stop during adding discards the in-memory changes, because the save below is skipped.
  if (io.stop.stop_requested()) return Failed(io, "stopped; the queue is unchanged");
  if (Status s = queue.SaveFile(file); !s) return Failed(io, "Failed to save machine queue to file: " + s.message());
  // The summary goes to stderr, e.g. "2 added, 1 skipped (no answer to a ping); the queue holds 7
  // rows".
  io.err << outcome.added << " added";
  if (outcome.skipped_offline) io.err << ", " << outcome.skipped_offline << " skipped (no answer to a ping)";
  io.err << "; the queue holds " << queue.size() << " rows\n";
  return kExitOk;
}

}  // namespace

// A namespace-scope const has internal linkage unless declared extern; this declaration gives
// kQueueCommand external linkage so it can be referred to from other files.
extern const Command kQueueCommand;
const Command kQueueCommand = {
    "queue", "the machine queue of the desktop program (show, add, import, query, ...)", {}, &RunQueue,
    &QueueHelp};

}  // namespace quorvane::cli
