// quorvane-cli lab create | audit | snapshot | diff: building a lab network,
// checking what products left on it, its content as sorted lines, and what
// changed between two such snapshots.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <ostream>

#include "cli/cli.h"
#include "cli/options.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_generator.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {

namespace {

// Head of the help text; LabHelp appends the option lists of create and audit, built from the same
// definitions the parsers use, so the two cannot drift apart.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli lab create DIR [--hosts N] [--seed S] [--scale small|default|large]\n"
    "                                   [--products NAMES] [--product-file FILE ...] [--force]\n"
    "       quorvane-cli lab audit DIR [--host NAME] [--product NAME] [--json]\n"
    "       quorvane-cli lab snapshot DIR > FILE\n"
    "       quorvane-cli lab diff BEFORE AFTER\n\n"
    "create    builds a lab network in DIR with the shipped demo products\n"
    "          installed on a share of the hosts. The same options give the same\n"
    "          lab. DIR must be empty, or hold a lab and --force be given to\n"
    "          replace it.\n"
    "audit     lists, per host and product, the manifest items still present,\n"
    "          checked through the lab as the program sees it. Items of hosts\n"
    "          that cannot be reached are listed as not checked. Exit code 0\n"
    "          whether or not items remain, 1 when the lab cannot be read.\n"
    "snapshot  prints every folder, file, registry key and value of every host\n"
    "          of the lab DIR, one per line, sorted:\n"
    "            HOST FOLDER \\\\HOST\\C$\\path\n"
    "            HOST FILE \\\\HOST\\C$\\path\n"
    "            HOST KEY HKEY_...\\path\n"
    "            HOST VALUE HKEY_...\\path :: name = REG_TYPE:data\n"
    "          User hives appear under HKEY_USERS\\SID. A host that cannot be\n"
    "          read is named on the error output and the exit code is 1.\n"
    "diff      prints the lines only in BEFORE (\"- \") and only in AFTER (\"+ \").\n";

// Holds what the create options parse to. have_names tells an absent --products apart from one
// that named nothing: with "--products ''", have_names is true and names is empty, so RunCreate
// installs no shipped product at all.
struct CreateOptions {
  platform::labgen::LabOptions lab;
  bool have_names = false;
  std::vector<std::string> names;
  std::vector<std::string> product_files;
};

struct AuditOptions {
  std::vector<std::string> hosts;
  std::optional<std::string> product;
  bool json = false;
};

// Declared here because the option callbacks below use them before their definitions further down.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out);
std::vector<std::string> SplitNames(const std::string& text);

void DefineCreateOptions(CLI::App& app, CreateOptions& o) {
  platform::labgen::LabOptions& lab = o.lab;
  // Gives an option its placeholder name and keeps only the last value when it is repeated, so
  // "--hosts 5 --hosts 9" builds 9 hosts.
  auto last = [](CLI::Option* opt, const char* type) {
    return opt->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  // --hosts here counts the hosts to build, unlike the host lists of the jobs.
  last(app.add_option_function<std::string>(
           "--hosts",
           [&lab](const std::string& v) {
             uint64_t n = 0;
             // Rejects 0, values above 5000, and anything ParseNumber refuses, such as "12x" or
             // "-3".
             if (!ParseNumber(v, 5000, &n) || n < 1) RefuseValue("--hosts takes a number from 1 to 5000");
             // The cast cannot overflow, because n is at most 5000 here.
             lab.hosts = static_cast<int>(n);
           },
           "how many hosts (1-5000; default 20)"),
       "N");
  last(app.add_option_function<std::string>(
           "--seed",
           [&lab](const std::string& v) {
             uint64_t n = 0;
             // The maximum is the whole uint64_t range, so only text that from_chars cannot read
             // completely, or that overflows 64 bits, is refused.
             if (!ParseNumber(v, UINT64_MAX, &n)) RefuseValue("--seed takes a number from 0 to " + std::to_string(UINT64_MAX));
             lab.seed = n;
           },
           "the seed of the lab's random choices (default 1)"),
       "S");
  last(app.add_option_function<std::string>(
           "--scale",
           [&lab](const std::string& v) {
             // ParseLabScale writes straight into lab.scale and reports whether the word was
             // known.
             if (!platform::labgen::ParseLabScale(v, &lab.scale)) RefuseValue("--scale takes small, default or large");
           },
           "how much each host holds (default: default)"),
       "small|default|large");
  app.add_option_function<std::vector<std::string>>(
         "--products",
         [&o](const std::vector<std::string>& values) {
           // Set before splitting, so even a value that splits into no names counts as given.
           o.have_names = true;
           // Each value may hold several names: "a, b" and "--products a --products b" both add a
           // and b.
           for (const std::string& v : values)
             for (std::string& name : SplitNames(v)) o.names.push_back(std::move(name));
         },
         "comma-separated shipped products; only those are installed")
      ->type_name("NAMES")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // "--product-file A B" and "--product-file A --product-file B" alike.
  app.add_option("--product-file", o.product_files, "adds a product file; repeatable")
      ->type_name("FILE")
      ->expected(1, CLI::detail::expected_max_vector_size)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Without --force, CreateLab receives force false; the synopsis requires DIR to be empty in that
  // case.
  app.add_flag("--force", lab.force, "replace the lab already in DIR");
}

void DefineAuditOptions(CLI::App& app, AuditOptions& o) {
  // AddHostOption collects a list; RunAudit refuses more than one entry, because the audit filter
  // holds a single host.
  AddHostOption(app, &o.hosts)->description("only this host");
  app.add_option_function<std::string>("--product", [&o](const std::string& v) { o.product = v; },
                                       "only this product")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  AddJsonOption(app, &o.json)->description("the same item objects as the manifests");
}

// Builds throwaway parsers over default option structs only to render their option help.
std::string LabHelp() {
  CreateOptions create;
  AuditOptions audit;
  auto create_app = NewCommandParser("lab create");
  auto audit_app = NewCommandParser("lab audit");
  DefineCreateOptions(*create_app, create);
  DefineAuditOptions(*audit_app, audit);
  return std::string(kSynopsis) + "\nOptions of create:\n" + OptionsHelp(*create_app) +
         "\nOptions of audit:\n" + OptionsHelp(*audit_app) +
         "\nExit codes: 0 success, 1 the job failed, 2 bad usage.\n";
}

int UsageError(Io& io, std::string_view who, const std::string& message) {
  io.err << "quorvane-cli " << who << ": " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help lab' for the options.\n";
  // Every caller returns this value, so all usage errors exit with code 2.
  return kExitUsage;
}

// DIR comes first; the options follow it.
std::optional<std::string> ParseAfterDir(CLI::App& app, const std::vector<std::string>& args) {
  // args[0] is the action, so DIR must be args[1]. "create --force DIR" is refused with "expected
  // DIR", and the options are parsed from args[2] onward.
  if (args.size() < 2 || args[1].starts_with("-")) return "expected DIR";
  return ParseOptions(app, {args.begin() + 2, args.end()});
}

// Appends the non-empty lines of the file to *lines, with a trailing '\r' dropped, and sorts them
// so the input order does not matter; on a read error it reports the error under "lab diff" and
// returns false.
bool ReadLines(const std::string& path, std::vector<std::string>* lines, Io& io) {
  std::string error;
  auto text = ReadFileBytes(PathFromUtf8(path), &error);
  if (!text) {
    io.err << "quorvane-cli lab diff: " << path << ": " << error << "\n";
    return false;
  }
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines->push_back(std::move(line));
    // Steps past the newline; after the last line, start exceeds the size and the loop ends, so a
    // missing final newline still yields that line.
    start = end + 1;
  }
  std::sort(lines->begin(), lines->end());
  return true;
}

// Accepts only plain decimal digits that fill the whole text: from_chars refuses a sign or leading
// spaces, the end check refuses trailing characters, and a value above max fails.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out <= max;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Uses <= so a trailing comma yields one more, empty, piece. Empty pieces are dropped, so
  // "a,,b," gives a and b, and empty text gives an empty vector.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Only spaces are trimmed, so a tab stays part of the name.
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

int RunCreate(const std::vector<std::string>& args, Io& io) {
  using namespace platform::labgen;
  const char* const kCmd = "quorvane-cli lab create: ";
  CreateOptions o;
  auto app = NewCommandParser("lab create");
  DefineCreateOptions(*app, o);
  if (auto error = ParseAfterDir(*app, args)) return UsageError(io, "lab create", *error);
  LabOptions& options = o.lab;
  const bool have_names = o.have_names;
  const std::vector<std::string>& names = o.names;
  const std::vector<std::string>& product_files = o.product_files;
  // The shipped folder is read unless --products was given with no names. No --products installs
  // every shipped product; "--products a,b" installs only those two; an empty --products installs
  // none, leaving only --product-file entries.
  if (!have_names || !names.empty()) {
    std::vector<ProductDef> shipped;
    const auto folder = io.program_folders().ProductsDir();
    Status s = LoadProductFolder(folder, &shipped);
    if (!s) {
      io.err << kCmd << s.message() << "\n";
      return kExitUsage;
    }
    // Each name takes the first shipped product that NamesEqual matches; an unknown name stops
    // create with exit code 2.
    for (const std::string& name : names) {
      auto it = std::find_if(shipped.begin(), shipped.end(),
                             [&](const ProductDef& d) { return platform::NamesEqual(d.name, name); });
      if (it == shipped.end()) {
        io.err << kCmd << "no shipped product is named '" << name << "' (see " << PathToUtf8(folder) << ")\n";
        return kExitUsage;
      }
      options.products.push_back(*it);
    }
    // Reached only when names is empty, so nothing pushed above is overwritten.
    if (!have_names) options.products = std::move(shipped);
  }
  // Product files come after the shipped products and are loaded one by one; the first failure
  // aborts with exit code 2.
  for (const std::string& file : product_files) {
    ProductDef d;
    Status s = LoadProductFile(PathFromUtf8(file), &d);
    if (!s) {
      io.err << kCmd << s.message() << "\n";
      return kExitUsage;
    }
    options.products.push_back(std::move(d));
  }
  // Compares each product with every earlier one, so both "--products a,a" and a product file that
  // repeats a shipped name are refused before anything is built.
  for (size_t i = 0; i < options.products.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (platform::NamesEqual(options.products[i].name, options.products[k].name)) {
        io.err << kCmd << "the product '" << options.products[i].name << "' is given twice\n";
        return kExitUsage;
      }
    }
  }
  // Only CreateLab is timed, not the loading of product definitions.
  const auto start = std::chrono::steady_clock::now();
  LabSummary summary;
  Status s = CreateLab(PathFromUtf8(args[1]), options, &summary);
  if (!s) {
    io.err << kCmd << s.message() << "\n";
    return kExitFailed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  io.out << "Created the lab " << args[1] << ": " << summary.hosts << " hosts, " << summary.files << " files, "
         << summary.keys << " registry keys, " << summary.manifests << " product manifests in "
         << static_cast<int>(seconds * 10) / 10.0 << " s\n";
  return kExitOk;
}

int RunAudit(const std::vector<std::string>& args, Io& io) {
  using namespace platform::labgen;
  AuditOptions o;
  auto app = NewCommandParser("lab audit");
  DefineAuditOptions(*app, o);
  if (auto error = ParseAfterDir(*app, args)) return UsageError(io, "lab audit", *error);
  // The audit filter holds a single host, so a second --host is a usage error.
  if (o.hosts.size() > 1) return UsageError(io, "lab audit", "--host takes one host here");
  AuditFilter filter;
  if (!o.hosts.empty()) filter.host = o.hosts[0];
  if (o.product) filter.product = *o.product;
  const bool json = o.json;
  std::vector<AuditEntry> entries;
  Status s = AuditLab(PathFromUtf8(args[1]), filter, &entries);
  if (!s) {
    io.err << "quorvane-cli lab audit: " << s.message() << "\n";
    return kExitFailed;
  }
  // JSON output: "items" lists only the present items, and absent items are left out entirely.
  // "unchecked" and "error" are added only when some item could not be checked; error names the
  // first such item's error.
  if (json) {
    JsonValue all = JsonValue::MakeArray();
    for (const AuditEntry& e : entries) {
      JsonValue entry = JsonValue::MakeObject();
      entry.Set("product", e.product);
      entry.Set("host", e.host);
      JsonValue present = JsonValue::MakeArray();
      JsonValue unchecked = JsonValue::MakeArray();
      std::string error;
      for (const AuditItem& item : e.items) {
        if (item.state == ItemState::kPresent) present.Append(item.item);
        if (item.state == ItemState::kUnknown) {
          unchecked.Append(item.item);
          // Only the first unchecked item's error is kept, so one error name stands for the whole
          // entry.
          if (error.empty()) error = win::ErrorName(item.error);
        }
      }
      entry.Set("items", std::move(present));
      if (!unchecked.as_array().empty()) {
        entry.Set("unchecked", std::move(unchecked));
        entry.Set("error", error);
      }
      all.Append(std::move(entry));
    }
    io.out << WriteJson(all);
    // Remaining items do not change the exit code; only a failed AuditLab returns 1.
    return kExitOk;
  }
  for (const AuditEntry& e : entries) {
    size_t present = 0, unknown = 0;
    for (const AuditItem& item : e.items) {
      // Adds the bool as 0 or 1 to count items per state.
      present += item.state == ItemState::kPresent;
      unknown += item.state == ItemState::kUnknown;
    }
    io.out << EscapeForTerminal(e.host) << " / " << EscapeForTerminal(e.product) << ": " << present << " of " << e.items.size() << " items present";
    if (unknown) io.out << ", " << unknown << " not checked";
    io.out << "\n";
    for (const AuditItem& item : e.items) {
      // Absent items are only counted. Present items are indented by two spaces, and unchecked
      // ones are marked "? " with their error name at the end.
      if (item.state == ItemState::kAbsent) continue;
      io.out << (item.state == ItemState::kPresent ? "  " : "  ? ")
             << EscapeForTerminal(item.item.GetString("kind")) << " "
             << EscapeForTerminal(item.item.GetString("path"));
      // The " :: name" part is printed only for items that carry a name field.
      if (item.item.Find("name")) io.out << " :: " << EscapeForTerminal(item.item.GetString("name"));
      if (item.state == ItemState::kUnknown) io.out << " (" << win::ErrorName(item.error) << ")";
      io.out << "\n";
    }
  }
  return kExitOk;
}

int RunLab(const std::vector<std::string>& args, Io& io) {
  // create and audit receive the full args, action included, because ParseAfterDir expects DIR at
  // index 1.
  if (!args.empty() && args[0] == "create") return RunCreate(args, io);
  if (!args.empty() && args[0] == "audit") return RunAudit(args, io);
  // snapshot and diff take no options: only their folders or files.
  std::vector<std::string> words;
  // For any other action, words stays empty and the size checks below fall through to the usage
  // errors.
  if (!args.empty() && (args[0] == "snapshot" || args[0] == "diff")) {
    const std::string who = "lab " + args[0];
    auto app = NewCommandParser(who);
    AddArguments(*app, &words, args[0] == "diff" ? "BEFORE AFTER" : "DIR");
    if (auto error = ParseOptions(*app, {args.begin() + 1, args.end()})) return UsageError(io, who, *error);
    // Puts the action back in front so the words line up with args: words[1] is DIR or BEFORE.
    words.insert(words.begin(), args[0]);
  }
  if (words.size() == 2 && args[0] == "snapshot") {
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(PathFromUtf8(words[1]), &snap);
    if (!s) {
      io.err << "quorvane-cli lab snapshot: " << s.message() << "\n";
      // A snapshot that cannot be started at all exits with 2, while unreadable hosts below exit
      // with 1.
      return kExitUsage;
    }
    for (const auto& line : snap.lines) io.out << EscapeForTerminal(line) << "\n";
    for (const auto& e : snap.errors)
      io.err << "quorvane-cli lab snapshot: " << EscapeForTerminal(e) << "\n";
    // Lines already written stay on the output even when hosts failed; only the exit code shows
    // the failure.
    return snap.errors.empty() ? kExitOk : kExitFailed;
  }
  if (words.size() == 3 && args[0] == "diff") {
    std::vector<std::string> before, after;
    // BEFORE is read first, and AFTER is not read if BEFORE fails; either failure exits with 2.
    if (!ReadLines(words[1], &before, io) || !ReadLines(words[2], &after, io)) return kExitUsage;
    for (const auto& line : platform::lab::DiffSnapshots(before, after))
      io.out << EscapeForTerminal(line) << "\n";
    return kExitOk;
  }
  // Reached when no action was given, or when snapshot or diff received the wrong number of words.
  if (args.empty()) return UsageError(io, "lab", "expected create, audit, snapshot or diff");
  if (args[0] == "snapshot") return UsageError(io, "lab snapshot", "expected DIR");
  if (args[0] == "diff") return UsageError(io, "lab diff", "expected BEFORE AFTER");
  return UsageError(io, "lab", "unknown action '" + args[0] + "'");
}

}  // namespace

// Registers the command with its name, its one-line description, the runner and the help builder.
Command LabCommand() { return {"lab", "build and inspect lab networks (create, audit, snapshot, diff)", {}, RunLab, LabHelp}; }

}  // namespace quorvane::cli
