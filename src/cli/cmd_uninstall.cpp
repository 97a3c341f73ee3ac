// quorvane-cli uninstall: removes saved projects from many hosts at once, with
// the task criteria rules deciding which hosts qualify.
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/hosts.h"
#include "cli/run_console.h"
#include "cli/run_job.h"
#include "engine/jobs.h"
#include "engine/task_kind.h"
#include "engine/task_rules.h"
#include "settings/settings.h"
#include "storage/project_store.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane-cli [--lab DIR] uninstall --project NAME [--project NAME ...]\n"
    "           (--hosts H1,H2,... | --hosts-file FILE) [--threads N] [--no-start-delay]\n"
    "           [rule options] [--storage PATH] [--json] [--results FILE.csv]\n"
    "\n"
    "Removes the saved projects, in the order given, from every host: stops the\n"
    "product's processes, then deletes its files, folders, registry keys, values\n"
    "and services. Items the protection filter guards are never touched.\n"
    "\n"
    "  --project NAME       a saved project (see 'projects list'); repeatable\n"
    "  --hosts LIST         comma-separated computer names or IP addresses\n"
    "  --hosts-file FILE    one host per line; blank lines and '#' lines ignored\n"
    "  --threads N          hosts worked on at once (1-100; setting MaxExecuteThreads)\n"
    "  --no-start-delay     start each host at once instead of after a random delay\n"
    "  --storage PATH       the projects folder (setting SearchCriteriaStoragePath)\n"
    "  --json               every report as one JSON object per line\n"
    "  --results FILE.csv   also write the result rows as CSV\n"
    "\n"
    "Rule options (a host that fails a rule is left alone and counts as failed):\n"
    "  --os NAME            operating systems to work on, as \"Windows 7 (x64)\";\n"
    "                       repeatable; default: all fourteen\n"
    "  --require-product NAME[=VERSION]   only hosts with the product installed\n"
    "  --forbid-product NAME[=VERSION]    only hosts without it (repeatable; not\n"
    "                       together with --require-product)\n"
    "  --file-rule all|any|missing --file PATH [--file PATH ...]\n"
    "                       only hosts with all / any / not all of the files\n"
    "                       (paths may use folder variables such as %programfiles%)\n"
    "  --registry-rule present|absent --registry-key ROOT\\KEY [--registry-value NAME]\n"
    "                       only hosts where the key (or value) is present / absent\n"
    "\n"
    "Ctrl+C, SIGTERM or SIGHUP terminates the running hosts and starts no further\n"
    "host; the summary and the results file are still written. A second one quits\n"
    "at once.\n"
    "Exit codes: 0 every host ended without error, 1 a host failed (or was\n"
    "terminated), 2 bad usage (nothing is started).\n";

int UsageError(Io& io, const std::string& message) {
  io.err << "quorvane-cli uninstall: " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help uninstall' for the options.\n";
  return kExitUsage;
}

struct Options {
  std::vector<std::string> projects;
  std::vector<std::string> hosts;
  std::optional<int> threads;
  bool start_delay = true;
  std::optional<std::string> storage;
  bool json = false;
  std::optional<std::string> results_csv;
  TaskRules rules;
  std::optional<bool> products_must_be_installed;
  std::optional<std::string> file_mode;
  std::optional<std::string> registry_mode;
  std::optional<std::string> registry_key;
  std::optional<std::string> registry_value;
};

void AddProduct(Options& o, const std::string& product) {
  std::size_t eq = product.find('=');
  o.rules.ProductNames.push_back(product.substr(0, eq));
  o.rules.ProductVersions.push_back(eq == std::string::npos ? "" : product.substr(eq + 1));
  o.rules.ProductSources.push_back("");
  if (eq != std::string::npos && eq + 1 < product.size()) o.rules.MatchNameAndVersion = true;
}

// Fills `o`; an error message for the user otherwise.
std::optional<std::string> Parse(const std::vector<std::string>& args, Io& io, Options& o) {
  bool any_hosts_option = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) -> bool {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--no-start-delay") {
      o.start_delay = false;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--project" || a == "--hosts" || a == "--hosts-file" || a == "--threads" ||
               a == "--storage" || a == "--results" || a == "--os" || a == "--require-product" ||
               a == "--forbid-product" || a == "--file-rule" || a == "--file" ||
               a == "--registry-rule" || a == "--registry-key" || a == "--registry-value") {
      if (!value(&v)) return a + " needs a value";
      if (a == "--project") {
        if (Status s = ValidateProjectName(v); !s) return s.message();
        o.projects.push_back(v);
      } else if (a == "--hosts") {
        any_hosts_option = true;
        if (Status s = AddHostArgument(v, &o.hosts); !s) return s.message();
      } else if (a == "--hosts-file") {
        any_hosts_option = true;
        std::string bytes;
        if (Status s = ReadInputFile(v, InputFileCap(), &bytes); !s)
          return "cannot read the hosts file '" + v + "': " + s.message();
        if (Status s = ParseHostsText(bytes, &o.hosts); !s)
          return "hosts file '" + v + "': " + s.message();
      } else if (a == "--threads") {
        try {
          std::size_t used = 0;
          int n = std::stoi(v, &used);
          if (used != v.size() || n < 1 || n > 100) throw std::out_of_range(v);
          o.threads = n;
        } catch (...) {
          return "--threads takes a number from 1 to 100";
        }
      } else if (a == "--storage") {
        o.storage = v;
      } else if (a == "--results") {
        o.results_csv = v;
      } else if (a == "--os") {
        std::string entry = OperatingSystemEntry(v);
        if (entry.empty()) return "unknown operating system '" + v + "' (for example \"Windows 7 (x64)\")";
        o.rules.SupportedOperatingSystems.push_back(entry);
      } else if (a == "--require-product" || a == "--forbid-product") {
        const bool must = a == "--require-product";
        if (o.products_must_be_installed && *o.products_must_be_installed != must)
          return "--require-product and --forbid-product cannot be mixed";
        o.products_must_be_installed = must;
        if (v.empty() || v[0] == '=') return a + " needs a product name";
        AddProduct(o, v);
      } else if (a == "--file-rule") {
        o.file_mode = v;
      } else if (a == "--file") {
        o.rules.FileLines.push_back(v);
      } else if (a == "--registry-rule") {
        o.registry_mode = v;
      } else if (a == "--registry-key") {
        o.registry_key = v;
      } else if (a == "--registry-value") {
        o.registry_value = v;
      }
    } else {
      return "unknown argument '" + a + "'";
    }
  }
  (void)io;
  if (o.projects.empty()) return "at least one --project is needed";
  if (!any_hosts_option) return "--hosts or --hosts-file is needed";
  if (o.hosts.empty()) return "no hosts given";

  if (o.rules.SupportedOperatingSystems.empty())
    o.rules.SupportedOperatingSystems = AllOperatingSystemEntries();
  if (o.products_must_be_installed) {
    o.rules.ProductsRuleActive = true;
    o.rules.ProductsMustBeInstalled = *o.products_must_be_installed;
  }
  if (o.file_mode || !o.rules.FileLines.empty()) {
    if (!o.file_mode) return "--file needs --file-rule all|any|missing";
    auto mode = ParseFileRuleMode(*o.file_mode);
    if (!mode) return "--file-rule takes all, any or missing";
    if (o.rules.FileLines.empty()) return "--file-rule needs at least one --file";
    o.rules.FileRuleActive = true;
    o.rules.FileMode = *mode;
  }
  if (o.registry_mode || o.registry_key || o.registry_value) {
    if (!o.registry_mode || !o.registry_key)
      return "the registry rule needs --registry-rule present|absent and --registry-key ROOT\\KEY";
    auto mode = ParseRegistryRuleMode(*o.registry_mode);
    if (!mode) return "--registry-rule takes present or absent";
    std::string root, key;
    if (!SplitRegistryRuleKey(*o.registry_key, &root, &key))
      return "--registry-key must start with HKEY_LOCAL_MACHINE\\ (HKLM\\) or "
             "HKEY_CURRENT_USER\\ (HKCU\\) and name a key";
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
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    io.out << kUsage;
    return kExitOk;
  }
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
  if (StoppedBeforeStart(io)) {
    io.err << "quorvane-cli uninstall: the run did not start: stopped before the run began\n";
    return kExitFailed;
  }
  RunConsole console(io.out, ChooseConsoleMode(o.json));
  EventLoop loop;
  JobContext context{loop, *p, settings, FilterLists(io)};
  std::unique_ptr<JobRun> job = StartUninstallJob(context, request, {console, console});
  const JobResult& result = job->result();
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
  WaitForJob(*job, loop, console, io);
  console.Summary(result.total_time);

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

extern const Command kUninstallCommand = {
    "uninstall", "remove saved projects from many hosts at once", kUsage, RunUninstall};

}  // namespace quorvane::cli
