// quorvane-cli uninstall: removes saved projects from many hosts at once, with
// the task criteria rules deciding which hosts qualify.
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/hosts.h"
#include "cli/options.h"
#include "cli/run_console.h"
#include "cli/run_job.h"
#include "discovery/machine_queue.h"
#include "engine/jobs.h"
#include "engine/task_kind.h"
#include "engine/task_rules.h"
#include "settings/settings.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/json.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

// Head of the uninstall help. UninstallHelp appends the run options, then kRulesIntro with the
// rule options, then kFooter.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] uninstall --project NAME [--project NAME ...]\n"
    "           (--hosts H1,H2,... | --hosts-file FILE | --queue) [--threads N] [--no-start-delay]\n"
    "           [rule options] [--storage PATH] [--json] [--results FILE.csv] [--dry-run]\n"
    "           [--no-backup] [--backup-folder DIR]\n"
    "\n"
    "Removes the saved projects, in the order given, from every host: stops the\n"
    "product's processes, then deletes its files, folders, registry keys, values\n"
    "and services. Items the protection filter guards are never touched.\n"
    "With --dry-run nothing on any host changes: every item that would be removed\n"
    "and every item that would be refused is listed instead, and no remote\n"
    "service is started (a host that cannot be read without one says so).\n"
    "Before a host is changed, what it is about to lose is saved in a run folder\n"
    "of the backup folder (\"BackupFolderPath\"; by default \"Backups\" in the data\n"
    "folder): a registry file, a file archive and a manifest per host. A host whose\n"
    "backup fails or would pass \"BackupSizeCapMB\" is changed no further and fails.\n"
    "The run's name is printed at its end.\n"
    "\n";

constexpr std::string_view kRulesIntro =
    "\n"
    "Rule options (a host that fails a rule is left alone and counts as failed):\n";

constexpr std::string_view kFooter =
    "\n"
    "Ctrl+C, SIGTERM or SIGHUP terminates the running hosts and starts no further\n"
    "host; the summary and the results file are still written. A second one quits\n"
    "at once.\n"
    "Exit codes: 0 every host ended without error, 1 a host failed (or was\n"
    "terminated), 2 bad usage (nothing is started).\n";

// Exit code 2. Every caller returns before any host is started.
int UsageError(Io& io, const std::string& message) {
  io.err << "quorvane-cli uninstall: " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help uninstall' for the options.\n";
  return kExitUsage;
}

// One line per item (text) or one object per item (JSON): what the run
// would remove, then what it would refuse and why.
void PrintPreview(std::ostream& out, const JobResult& result, bool json) {
  if (json) {
    for (const HostChange& c : result.preview) {
      std::string line = "{\"preview\":\"change\",\"host\":";
      AppendJsonString(line, c.machine);
      line += ",\"kind\":";
      AppendJsonString(line, HostChangeKindName(c.kind));
      line += ",\"item\":";
      AppendJsonString(line, c.item);
      if (!c.value_name.empty() || c.kind == HostChangeKind::kValue) {
        line += ",\"value\":";
        AppendJsonString(line, c.value_name);
      }
      if (!c.detail.empty()) {
        line += ",\"detail\":";
        AppendJsonString(line, c.detail);
      }
      out << line << "}\n";
    }
    for (const JobProtectedItem& p : result.protected_items) {
      std::string line = "{\"preview\":\"refused\",\"host\":";
      AppendJsonString(line, p.machine);
      line += ",\"kind\":";
      AppendJsonString(line, p.kind);
      line += ",\"item\":";
      AppendJsonString(line, p.item);
      out << line << "}\n";
    }
    return;
  }
  // The text preview gives both lists with their counts, even when a list is empty.
  out << "\nPREVIEW: nothing on any host was changed. The run would make these changes ("
      << result.preview.size() << "):\n";
  for (const HostChange& c : result.preview)
    out << "  " << EscapeForTerminal(c.machine) << "  " << HostChangeKindName(c.kind) << "  "
        << EscapeForTerminal(c.Shown()) << "\n";
  out << "Items the run would leave alone (" << result.protected_items.size() << "):\n";
  for (const JobProtectedItem& p : result.protected_items)
    out << "  " << EscapeForTerminal(p.machine) << "  " << EscapeForTerminal(p.kind) << "  "
        << EscapeForTerminal(p.item) << "\n";
}

// What each host is left with that the administrator should know about.
void PrintRunSummary(std::ostream& out, const JobResult& result, bool json) {
  if (json) {
    for (const HostRunSummary& h : result.summaries) {
      std::string line = "{\"summary\":\"host\",\"host\":";
      AppendJsonString(line, h.machine);
      line += ",\"restart_items\":" + std::to_string(h.restart_items);
      if (!h.backup_folder.empty()) {
        line += ",\"backup\":";
        AppendJsonString(line, h.backup_folder);
      }
      line += ",\"services_left_changed\":[";
      for (size_t i = 0; i < h.services.size(); ++i) {
        const ServiceLeftChanged& s = h.services[i];
        if (i) line += ",";
        line += "{\"name\":";
        AppendJsonString(line, s.name);
        line += ",\"previous_start_type\":";
        AppendJsonString(line, StartTypeName(s.previous_start_type));
        line += ",\"start_type\":";
        AppendJsonString(line, StartTypeName(s.start_type));
        line += std::string(",\"left_running\":") + (s.left_running ? "true" : "false") + "}";
      }
      out << line << "]}\n";
    }
    if (!result.backup_run.empty()) {
      std::string line = "{\"summary\":\"backup\",\"run\":";
      AppendJsonString(line, result.backup_run);
      line += ",\"folder\":";
      AppendJsonString(line, result.backup_folder);
      out << line << "}\n";
    }
    return;
  }
  // Text mode prints the backup note, then each host's backup folder if the run has one. Hosts
  // without a backup folder are left out of that list.
  if (!result.backup_note.empty()) out << "\nBackup: " << result.backup_note << "\n";
  if (!result.backup_run.empty()) {
    out << "\nBackups of this run (" << EscapeForTerminal(result.backup_folder) << "):\n";
    for (const HostRunSummary& h : result.summaries) {
      if (!h.backup_folder.empty())
        out << "  " << EscapeForTerminal(h.machine) << ": " << EscapeForTerminal(h.backup_folder) << "\n";
    }
  }
  // The "Left on the hosts" heading is printed once, just before the first host that has restart
  // items or changed services. Hosts with neither are skipped.
  bool any = false;
  for (const HostRunSummary& h : result.summaries) {
    if (h.services.empty() && h.restart_items == 0) continue;
    if (!any) out << "\nLeft on the hosts:\n";
    any = true;
    out << "  " << EscapeForTerminal(h.machine) << ":";
    if (h.restart_items) out << " " << h.restart_items << " item(s) removed at the next restart;";
    for (const ServiceLeftChanged& s : h.services) {
      out << " service " << s.name << " " << (s.left_running ? "left running" : "stopped") << ", start type "
          << StartTypeName(s.start_type) << " (was " << StartTypeName(s.previous_start_type) << ");";
    }
    out << "\n";
  }
}

// Some rule fields are filled straight by the parser (FileLines, operating systems, products). The
// raw *_mode, registry_key and registry_value strings are checked and moved into rules only in
// Parse. products_must_be_installed stays unset when neither product option was given.
// any_hosts_option is set by both --hosts and --hosts-file.
struct Options {
  std::vector<std::string> projects;
  std::vector<std::string> hosts;
  std::optional<int> threads;
  bool start_delay = true;
  std::optional<std::string> storage;
  bool json = false;
  std::optional<std::string> results_csv;
  bool dry_run = false;
  bool no_backup = false;
  std::optional<std::string> backup_folder;
  TaskRules rules;
  std::optional<bool> products_must_be_installed;
  std::optional<std::string> file_mode;
  std::optional<std::string> registry_mode;
  std::optional<std::string> registry_key;
  std::optional<std::string> registry_value;
  bool any_hosts_option = false;
  std::vector<std::string> hosts_files;
  bool queue = false;
};

// The text is split at the first '='. "Foo=1.2" gives name "Foo" and version "1.2" and turns on
// MatchNameAndVersion for the whole rule. "Foo" and "Foo=" both give an empty version and leave
// that flag unchanged. The three product lists grow together, so they keep the same length, and
// the source is always empty.
void AddProduct(Options& o, const std::string& product) {
  std::size_t eq = product.find('=');
  o.rules.ProductNames.push_back(product.substr(0, eq));
  o.rules.ProductVersions.push_back(eq == std::string::npos ? "" : product.substr(eq + 1));
  o.rules.ProductSources.push_back("");
  if (eq != std::string::npos && eq + 1 < product.size()) o.rules.MatchNameAndVersion = true;
}

// The run options and the rule options, in the order the help lists them.
void DefineRunOptions(CLI::App& app, Options& o) {
  // Each name is validated as it is parsed, and names are kept in the order given, which is the
  // removal order. allow_extra_args(false) makes each --project take one name; TakeAll keeps every
  // repetition.
  app.add_option_function<std::vector<std::string>>(
         "--project",
         [&o](const std::vector<std::string>& names) {
           for (const std::string& v : names) {
             if (Status s = ValidateProjectName(v); !s) RefuseValue(s.message());
             o.projects.push_back(v);
           }
         },
         "a saved project (see 'projects list'); repeatable")
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  AddHostsOption(app, &o.hosts, &o.any_hosts_option);
  AddHostsFileOption(app, &o.hosts_files, &o.any_hosts_option);
  app.add_flag("--queue", o.queue, "the hosts of the saved machine queue (see 'queue show')");
  AddThreadsOption(app, &o.threads);
  AddNoStartDelayOption(app, &o.start_delay);
  AddStorageOption(app, &o.storage);
  AddJsonOption(app, &o.json);
  app.add_option("--results", o.results_csv, "also write the result rows as CSV")
      ->type_name("FILE.csv")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--dry-run", o.dry_run, "list what would be removed or refused; change nothing");
  app.add_flag("--no-backup", o.no_backup, "save nothing before the hosts are changed");
  app.add_option("--backup-folder", o.backup_folder, "save this run's backup below DIR")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void DefineRuleOptions(CLI::App& app, Options& o) {
  // many keeps every repetition of a one-value option; last keeps only the final one. Each also
  // sets the help type name.
  auto many = [](CLI::Option* opt, const char* type) {
    return opt->type_name(type)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  auto last = [](CLI::Option* opt, const char* type) {
    return opt->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  // Each name is mapped to its rule entry, and an empty entry means the name is unknown. If --os
  // is never given, Parse fills in all entries.
  many(app.add_option_function<std::vector<std::string>>(
           "--os",
           [&o](const std::vector<std::string>& names) {
             for (const std::string& v : names) {
               std::string entry = OperatingSystemEntry(v);
               if (entry.empty())
                 RefuseValue("unknown operating system '" + v + "' (for example \"Windows 7 (x64)\")");
               o.rules.SupportedOperatingSystems.push_back(entry);
             }
           },
           "operating systems to work on, as \"Windows 7 (x64)\";\nrepeatable; default: all fourteen"),
       "NAME");
  // One loop defines both options over the same callback, telling them apart by must. The first
  // product option seen fixes products_must_be_installed, and any product of the other option is
  // then refused.
  for (const bool must : {true, false}) {
    const std::string name = must ? "--require-product" : "--forbid-product";
    many(app.add_option_function<std::vector<std::string>>(
             name,
             [&o, must, name](const std::vector<std::string>& products) {
               for (const std::string& v : products) {
                 if (o.products_must_be_installed && *o.products_must_be_installed != must)
                   RefuseValue("--require-product and --forbid-product cannot be mixed");
                 o.products_must_be_installed = must;
                 // A value that is empty or starts with '=' has no product name.
                 if (v.empty() || v[0] == '=') RefuseValue(name + " needs a product name");
                 AddProduct(o, v);
               }
             },
             must ? "only hosts with the product installed"
                  : "only hosts without it (repeatable; not\ntogether with --require-product)"),
         "NAME[=VERSION]");
  }
  last(app.add_option("--file-rule", o.file_mode, "only hosts with all / any / not all of the files"),
       "all|any|missing");
  many(app.add_option("--file", o.rules.FileLines,
                      "a file of the rule (paths may use folder variables\nsuch as %programfiles%); repeatable"),
       "PATH");
  last(app.add_option("--registry-rule", o.registry_mode,
                      "only hosts where the key (or value) is present / absent"),
       "present|absent");
  last(app.add_option("--registry-key", o.registry_key, "the key of the registry rule"), "ROOT\\KEY");
  last(app.add_option("--registry-value", o.registry_value, "a value of that key instead of the key"), "NAME");
}

// Two parsers over the same throwaway Options are rendered separately, so the help can put
// kRulesIntro between the two groups. Neither parser is ever run.
std::string UninstallHelp() {
  Options o;
  auto run = NewCommandParser("uninstall");
  DefineRunOptions(*run, o);
  auto rules = NewCommandParser("uninstall");
  DefineRuleOptions(*rules, o);
  return std::string(kSynopsis) + OptionsHelp(*run) + std::string(kRulesIntro) + OptionsHelp(*rules) +
         std::string(kFooter);
}

// The machines of the saved queue, in queue order. A host standing in the
// queue twice is worked on once: two workers on one host would race.
std::optional<std::string> QueueHosts(Io& io, std::vector<std::string>* hosts) {
  const std::filesystem::path file = discovery::MachineQueueFilePath(io.program_folders());
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    return "there is no saved machine queue (see 'quorvane-cli queue add')";
  }
  discovery::MachineQueue queue;
  if (Status s = queue.LoadFile(file); !s) return "the saved machine queue cannot be read: " + s.message();
  std::set<std::string> seen;
  for (const std::string& h : *hosts) seen.insert(FoldCase(h));
  for (size_t i = 0; i < queue.size(); ++i) {
    const std::string name = Trim(queue.at(i).machine);
    if (!IsHostName(name)) {
      return "machine queue row " + std::to_string(i + 1) + ": '" + name +
             "' is not a computer name or an IP address";
    }
    if (seen.insert(FoldCase(name)).second) hosts->push_back(name);
  }
  return std::nullopt;
}

// Fills `o`; an error message for the user otherwise.
std::optional<std::string> Parse(const std::vector<std::string>& args, Io& io, Options& o) {
  auto app = NewCommandParser("uninstall");
  DefineRunOptions(*app, o);
  DefineRuleOptions(*app, o);
  if (std::optional<std::string> error = ParseOptions(*app, args)) return error;
  if (std::optional<std::string> error = ReadHostsFiles(o.hosts_files, &o.hosts)) return error;
  if (o.projects.empty()) return "at least one --project is needed";
  if (o.queue && o.any_hosts_option) return "--queue cannot be combined with --hosts or --hosts-file";
  if (o.queue) {
    if (std::optional<std::string> error = QueueHosts(io, &o.hosts)) return error;
    if (o.hosts.empty()) return "the machine queue is empty (see 'quorvane-cli queue add')";
  }
  if (!o.queue && !o.any_hosts_option) return "--hosts or --hosts-file (or --queue) is needed";
  if (o.hosts.empty()) return "no hosts given";
  if (o.no_backup && o.backup_folder) return "--no-backup and --backup-folder cannot be combined";
  if (o.backup_folder && o.backup_folder->empty()) return "--backup-folder needs a folder";

  // No --os means every operating system.
  if (o.rules.SupportedOperatingSystems.empty())
    o.rules.SupportedOperatingSystems = AllOperatingSystemEntries();
  if (o.products_must_be_installed) {
    o.rules.ProductsRuleActive = true;
    o.rules.ProductsMustBeInstalled = *o.products_must_be_installed;
  }
  // --file and --file-rule are needed together. Either one alone is a usage error.
  if (o.file_mode || !o.rules.FileLines.empty()) {
    if (!o.file_mode) return "--file needs --file-rule all|any|missing";
    auto mode = ParseFileRuleMode(*o.file_mode);
    if (!mode) return "--file-rule takes all, any or missing";
    if (o.rules.FileLines.empty()) return "--file-rule needs at least one --file";
    o.rules.FileRuleActive = true;
    o.rules.FileMode = *mode;
  }
  // --registry-value is optional. Without it, or when it is empty, RegistryCheckValue is false and
  // the rule tests the key itself.
  if (o.registry_mode || o.registry_key || o.registry_value) {
    if (!o.registry_mode || !o.registry_key)
      return "the registry rule needs --registry-rule present|absent and --registry-key ROOT\\KEY";
    auto mode = ParseRegistryRuleMode(*o.registry_mode);
    if (!mode) return "--registry-rule takes present or absent";
    std::string root, key;
    if (!SplitRegistryRuleKey(*o.registry_key, &root, &key))
      return "--registry-key must start with HKEY_LOCAL_MACHINE\\ (HKLM\\) or "
             "HKEY_CURRENT_USER\\ (HKCU\\) and name a key";
    // Builds the line the registry rule stores. It fails when the key or value name holds a tag or
    // a line break.
    auto line = RegistryRuleLine(root, key, o.registry_value.value_or(""));
    if (!line) return "the registry key or value name holds a tag or a line break";
    o.rules.RegistryRuleActive = true;
    o.rules.RegistryMode = *mode;
    o.rules.RegistryCheckValue = o.registry_value.has_value() && !o.registry_value->empty();
    o.rules.RegistryLine = *line;
  }
  if (RuleDataProblem problem = FindRuleDataProblem(o.rules); problem != RuleDataProblem::kNone)
    return RuleDataProblemText(problem);
  return std::nullopt;
}

int RunUninstall(const std::vector<std::string>& args, Io& io) {
  // Loaded first: the size cap of the hosts file is a setting.
  TSettings& settings = TSettings::Instance();
  LoadRunSettings(settings, io, "uninstall");
  Options o;
  if (auto error = Parse(args, io, o)) return UsageError(io, *error);

  UninstallJobRequest request;
  request.hosts = o.hosts;
  request.projects = o.projects;
  request.rules = o.rules;
  request.overrides.threads = o.threads;
  request.overrides.storage = o.storage;
  request.overrides.start_delay = o.start_delay;
  request.preview = o.dry_run;
  request.backup = !o.no_backup;
  request.backup_folder = o.backup_folder;
  // The workers load the projects from this run's storage; every project
  // must be there and whole before any host is touched.
  const std::string storage = o.storage.value_or(settings.String(SettingKey::kSearchCriteriaStoragePath));
  PrepareStorage(storage, io, "uninstall");
  for (const std::string& name : o.projects) {
    if (std::optional<ProjectProblem> problem = FindProjectProblem(name, storage)) {
      return UsageError(io, problem->message +
                                (problem->missing ? " (see 'quorvane-cli projects list')" : ""));
    }
  }

  std::string error;
  platform::IPlatform* p = io.platform(&error);
  if (!p) {
    io.err << "quorvane-cli uninstall: " << error << "\n";
    return kExitFailed;
  }
  // A stop that arrives before this point means no host is touched and the exit code is 1.
  if (StoppedBeforeStart(io)) {
    io.err << "quorvane-cli uninstall: the run did not start: stopped before the run began\n";
    return kExitFailed;
  }
  RunConsole console(io.out, ChooseConsoleMode(o.json));
  EventLoop loop;
  // data_dir/Backups is placed in the context. request.backup_folder carries --backup-folder only
  // when it was given.
  JobContext context{loop, *p, settings, FilterLists(io)};
  context.backup_folder = PathToUtf8(io.program_folders().data_dir / "Backups");
  std::unique_ptr<JobRun> job = StartUninstallJob(context, request, {console, console});
  const JobResult& result = job->result();
  // A job that ended without starting is sorted by its refusal. kCannotStart is a run failure
  // (exit 1); any other refusal is bad usage (exit 2), with a projects hint when a project is
  // missing.
  if (job->ended() && !result.started) {
    if (result.refusal != JobResult::Refusal::kCannotStart) {
      return UsageError(io, result.started.message() +
                                (result.refusal == JobResult::Refusal::kProjectMissing
                                     ? " (see 'quorvane-cli projects list')"
                                     : ""));
    }
    io.err << "quorvane-cli uninstall: the run did not start: " << result.started.message() << "\n";
    return kExitFailed;
  }
  console.SetHostCount(static_cast<int>(request.hosts.size()));
  // Blocks until the job ends. The preview and summaries below are printed only after that, even
  // when the run was stopped.
  WaitForJob(*job, loop, console, io);
  console.Summary(result.total_time);
  if (result.is_preview) PrintPreview(io.out, result, o.json);
  PrintRunSummary(io.out, result, o.json);
  if (!result.backup_run.empty() && !o.json) io.out << "Run: " << result.backup_run << "\n";

  // A results file that cannot be written turns the exit code to 1 even if every host ended
  // without error. WriteFileAtomic is used for that file.
  int rc = result.all_hosts_ok() ? kExitOk : kExitFailed;
  if (o.results_csv) {
    if (Status s = WriteFileAtomic(PathFromUtf8(*o.results_csv), ResultsCsv(result.results)); !s) {
      io.err << "quorvane-cli uninstall: cannot write the results file: " << s.message() << "\n";
      rc = kExitFailed;
    }
  }
  return rc;
}

}  // namespace

// Defined extern so the command table can refer to it from another file.
extern const Command kUninstallCommand = {
    "uninstall", "remove saved projects from many hosts at once", {}, RunUninstall, UninstallHelp};

}  // namespace quorvane::cli
