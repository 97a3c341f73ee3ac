// quorvane-cli undo: puts back what an uninstall run removed, from its backup.
#include <filesystem>
#include <optional>
#include <ostream>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/run_job.h"
#include "engine/undo.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/file_util.h"
#include "support/json.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// Head of the undo help. UndoHelp appends the generated option list and then kFooter.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] undo RUN|--last [--hosts H1,H2,...] [--backup-folder DIR]\n"
    "           [--threads N] [--json]\n"
    "\n"
    "Puts back, host by host, what the uninstall run RUN removed (RUN is the run\n"
    "name the uninstall printed at its end; --last takes the newest run of the\n"
    "backup folder): keys with their subtree, values, folders, files with their\n"
    "attributes and times, services created again with their configuration and\n"
    "start type. Value writes and start-type changes of the run are reverted\n"
    "only where the host still holds what the run left. An item that changed or\n"
    "came back since the run is never overwritten: its line says so. Every item\n"
    "of the backup passes the checks a removal passes before anything is\n"
    "written; a host whose backup has no manifest is refused whole.\n"
    "\n"
    "Options:\n";

// The exit codes described here must match the values RunUndo returns.
constexpr std::string_view kFooter =
    "\n"
    "Each host's lines come as the host ends (the last change of the run first),\n"
    "then what stays different from before the run and a summary. With --json\n"
    "every line is one object: {\"host\",\"outcome\",\"kind\",\"item\",\"detail\"},\n"
    "then {\"host\",\"expected_difference\"} and {\"host\",\"summary\":{...}}.\n"
    "Exit codes: 0 every item restored or kept for a reason given, 1 an item or\n"
    "a host failed or was refused, or the run or backup folder cannot be read,\n"
    "2 bad usage.\n";

// words collects every positional, so that more than one RUN can be detected and refused.
// hosts_given tells "--hosts" given with an empty list apart from no --hosts at all. An unset
// threads value becomes 1 in RunUndo.
struct Options {
  std::vector<std::string> words;
  bool last = false;
  std::vector<std::string> hosts;
  bool hosts_given = false;
  std::optional<std::string> backup_folder;
  std::optional<int> threads;
  bool json = false;
};

// Shared by parsing and by UndoHelp, so the help and the accepted options cannot drift apart.
void Define(CLI::App& app, Options& o) {
  AddArguments(app, &o.words, "RUN");
  app.add_flag("--last", o.last, "the newest run of the backup folder");
  AddHostsOption(app, &o.hosts, &o.hosts_given)->description("only these hosts of the run (comma-separated)");
  app.add_option("--backup-folder", o.backup_folder,
                 "the folder holding the runs' backups (default: the\nsetting \"BackupFolderPath\", else \"Backups\" in the data folder)")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  AddThreadsOption(app, &o.threads)->description("hosts undone at once, 1-100 (default 1)");
  AddJsonOption(app, &o.json);
}

std::string UndoHelp() {
  Options o;
  auto app = NewCommandParser("undo");
  Define(*app, o);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

// Unlike the settings and uninstall commands, the whole undo help is printed after the message.
int UsageError(Io& io, const std::string& message) {
  io.err << "quorvane-cli undo: " << EscapeForTerminal(message) << "\n" << UndoHelp();
  return kExitUsage;
}

// Label for the text output only; JSON output uses backup::ItemKindName instead. A value outside
// the listed cases gets an empty label.
const char* KindWord(backup::ItemKind kind) {
  switch (kind) {
    case backup::ItemKind::kFile: return "File";
    case backup::ItemKind::kFolder: return "Folder";
    case backup::ItemKind::kKey: return "Registry Key";
    case backup::ItemKind::kValue: return "Registry Value";
    case backup::ItemKind::kValueWritten: return "Registry Value Written";
    case backup::ItemKind::kService: return "Service";
    case backup::ItemKind::kServiceChange: return "Service Start Type";
  }
  return "";
}

// Called once for each host as that host ends. JSON mode writes one object per item line, then one
// per expected difference, then one summary object. Text mode prints the same counts.
void PrintHost(std::ostream& out, const undo::HostResult& h, bool json) {
  using undo::Outcome;
  if (json) {
    for (const undo::ItemLine& l : h.lines) {
      JsonValue o = JsonValue::MakeObject();
      o.Set("host", JsonValue(h.host));
      o.Set("outcome", JsonValue(std::string(undo::OutcomeText(l.outcome))));
      o.Set("kind", JsonValue(std::string(backup::ItemKindName(l.kind))));
      o.Set("item", JsonValue(l.item));
      o.Set("detail", JsonValue(l.detail));
      out << WriteJson(o, false) << "\n";
    }
    for (const std::string& d : h.expected_differences) {
      JsonValue o = JsonValue::MakeObject();
      o.Set("host", JsonValue(h.host));
      o.Set("expected_difference", JsonValue(d));
      out << WriteJson(o, false) << "\n";
    }
    JsonValue s = JsonValue::MakeObject();
    s.Set("restored", JsonValue(static_cast<int64_t>(h.Count(Outcome::kRestored))));
    s.Set("already_in_place", JsonValue(static_cast<int64_t>(h.Count(Outcome::kAlreadyInPlace))));
    // Items that changed since the run and items that were recreated since the run are counted
    // together as kept. Text mode adds the same two counts below.
    s.Set("kept_changed", JsonValue(static_cast<int64_t>(h.Count(Outcome::kChangedSinceRun) +
                                                         h.Count(Outcome::kRecreatedSinceRun))));
    s.Set("not_restorable", JsonValue(static_cast<int64_t>(h.Count(Outcome::kNotRestorable))));
    s.Set("refused", JsonValue(static_cast<int64_t>(h.Count(Outcome::kRefused))));
    s.Set("failed", JsonValue(static_cast<int64_t>(h.Count(Outcome::kFailed))));
    // An empty failure string means the host as a whole did not fail.
    s.Set("host_failure", JsonValue(h.failure));
    JsonValue o = JsonValue::MakeObject();
    o.Set("host", JsonValue(h.host));
    o.Set("summary", std::move(s));
    out << WriteJson(o, false) << "\n";
    return;
  }
  out << "Host " << EscapeForTerminal(h.host) << "\n";
  if (!h.failure.empty()) out << "  FAILED - " << EscapeForTerminal(h.failure) << "\n";
  for (const undo::ItemLine& l : h.lines) {
    out << "  " << KindWord(l.kind) << ": " << EscapeForTerminal(l.Text()) << "\n";
  }
  if (!h.expected_differences.empty()) {
    out << "  Expected differences from before the run:\n";
    for (const std::string& d : h.expected_differences) out << "    " << EscapeForTerminal(d) << "\n";
  }
  out << "  " << h.Count(Outcome::kRestored) << " restored, " << h.Count(Outcome::kAlreadyInPlace)
      << " already in place, " << h.Count(Outcome::kChangedSinceRun) + h.Count(Outcome::kRecreatedSinceRun)
      << " kept (changed since the run), " << h.Count(Outcome::kNotRestorable) << " not restorable, "
      << h.Count(Outcome::kRefused) << " refused, " << h.Count(Outcome::kFailed) << " failed\n";
}

int RunUndo(const std::vector<std::string>& args, Io& io) {
  // o outlives the parser: the inner scope destroys the parser once parsing is done.
  Options o;
  {
    auto app = NewCommandParser("undo");
    Define(*app, o);
    if (std::optional<std::string> error = ParseOptions(*app, args)) return UsageError(io, *error);
  }
  // Exactly one of RUN and --last must be given. With neither, last is false and words is empty,
  // so false == false fails the check; with both, true == true fails it.
  if (o.last == !o.words.empty()) return UsageError(io, "name one run, or --last");
  if (o.words.size() > 1) return UsageError(io, "name one run, or --last");
  // "--hosts" given with an empty list is refused, rather than being read as "all hosts of the
  // run".
  if (o.hosts_given && o.hosts.empty()) return UsageError(io, "no hosts given");
  // For --last the literal "--last" is passed on as the run, and the run-name format check is
  // skipped.
  const std::string run = o.last ? "--last" : o.words.front();
  if (!o.last && !backup::IsRunName(run)) {
    return UsageError(io, "'" + run + "' is not a run name (as 20261214-013000-1a2b)");
  }
  // The folder the uninstall saves into: "BackupFolderPath", or "Backups" in
  // the data folder when it is empty.
  TSettings& settings = TSettings::Instance();
  // Settings are loaded before BackupFolderPath is read. A --backup-folder option still takes
  // precedence over the setting.
  LoadRunSettings(settings, io, "undo");
  std::string folder = o.backup_folder.value_or(settings.String(SettingKey::kBackupFolderPath));
  undo::RunRequest request;
  // A folder of only blanks, from the option or the setting, counts as empty and falls back to
  // "Backups" in the data folder.
  request.backup_folder = !Trim(folder).empty() ? PathFromUtf8(folder) : io.program_folders().data_dir / "Backups";
  request.run = run;
  request.hosts = o.hosts;
  request.workers = static_cast<unsigned>(o.threads.value_or(1));

  std::string error;
  platform::IPlatform* p = io.platform(&error);
  if (!p) {
    io.err << "quorvane-cli undo: " << error << "\n";
    return kExitFailed;
  }
  // The context carries io.stop, so a stop request can reach UndoRun while it works.
  platform::CallContext ctx(io.stop);
  undo::RunResult result;
  Status s = undo::UndoRun(*p, ctx, request, &result,
                           [&](const undo::HostResult& h) { PrintHost(io.out, h, o.json); });
  if (!s) {
    io.err << "quorvane-cli undo: " << EscapeForTerminal(s.message()) << "\n";
    return kExitFailed;
  }
  // Hosts asked for with --hosts but missing from the run's backup are reported here, and they
  // alone make the exit code 1.
  for (const std::string& missing : result.hosts_not_in_run) {
    io.err << "quorvane-cli undo: the run " << result.run << " has no backup of host "
           << EscapeForTerminal(missing) << "\n";
  }
  size_t failed_hosts = 0;
  // This count feeds only the text summary line. The exit code comes from result.Failed().
  for (const undo::HostResult& h : result.hosts) failed_hosts += h.Failed() ? 1 : 0;
  if (!o.json) {
    io.out << "Undo of run " << result.run << ": " << result.hosts.size() << " host(s), " << failed_hosts
           << " with failures\n";
  }
  return result.Failed() || !result.hosts_not_in_run.empty() ? kExitFailed : kExitOk;
}

}  // namespace

// Defined extern so the command table elsewhere can link to it.
extern const Command kUndoCommand = {
    "undo", "put back what an uninstall run removed, from its backup", {}, RunUndo, UndoHelp};

}  // namespace quorvane::cli
