// quorvane-cli lab create | audit | snapshot | diff: building a lab network,
// checking what products left on it, its content as sorted lines, and what
// changed between two such snapshots.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <ostream>

#include "cli/cli.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_generator.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {

namespace {

constexpr char kUsage[] =
    "Usage: quorvane-cli lab create DIR [--hosts N] [--seed S] [--scale small|default|large]\n"
    "                                   [--products NAMES] [--product-file FILE ...] [--force]\n"
    "       quorvane-cli lab audit DIR [--host NAME] [--product NAME] [--json]\n"
    "       quorvane-cli lab snapshot DIR > FILE\n"
    "       quorvane-cli lab diff BEFORE AFTER\n\n"
    "create    builds a lab network in DIR (default 20 hosts, seed 1, default\n"
    "          scale) with the shipped demo products installed on a share of\n"
    "          the hosts. --products takes product names separated by commas\n"
    "          (only those are installed); --product-file adds a product file\n"
    "          and may be repeated. The same options give the same lab. DIR must\n"
    "          be empty, or hold a lab and --force be given to replace it.\n"
    "audit     lists, per host and product, the manifest items still present,\n"
    "          checked through the lab as the program sees it; --json prints\n"
    "          the same item objects as the manifests. Items of hosts that\n"
    "          cannot be reached are listed as not checked. Exit code 0 whether\n"
    "          or not items remain, 1 when the lab cannot be read.\n"
    "snapshot  prints every folder, file, registry key and value of every host\n"
    "          of the lab DIR, one per line, sorted:\n"
    "            HOST FOLDER \\\\HOST\\C$\\path\n"
    "            HOST FILE \\\\HOST\\C$\\path\n"
    "            HOST KEY HKEY_...\\path\n"
    "            HOST VALUE HKEY_...\\path :: name = REG_TYPE:data\n"
    "          User hives appear under HKEY_USERS\\SID. A host that cannot be\n"
    "          read is named on the error output and the exit code is 1.\n"
    "diff      prints the lines only in BEFORE (\"- \") and only in AFTER (\"+ \").\n";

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
    start = end + 1;
  }
  std::sort(lines->begin(), lines->end());
  return true;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out <= max;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

int RunCreate(const std::vector<std::string>& args, Io& io) {
  using namespace platform::labgen;
  const char* const kCmd = "quorvane-cli lab create: ";
  if (args.size() < 2 || args[1].starts_with("--")) {
    io.err << kUsage;
    return kExitUsage;
  }
  LabOptions options;
  bool have_names = false;
  std::vector<std::string> names;
  std::vector<std::string> product_files;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0;
    if (a == "--force") {
      options.force = true;
    } else if (a == "--hosts" && value(&v) && ParseNumber(v, 5000, &n) && n >= 1) {
      options.hosts = static_cast<int>(n);
    } else if (a == "--seed" && value(&v) && ParseNumber(v, UINT64_MAX, &n)) {
      options.seed = n;
    } else if (a == "--scale" && value(&v) && ParseLabScale(v, &options.scale)) {
    } else if (a == "--products" && value(&v)) {
      have_names = true;
      for (auto& name : SplitNames(v)) names.push_back(name);
    } else if (a == "--product-file" && value(&v)) {
      // "--product-file A B" and "--product-file A --product-file B" alike.
      product_files.push_back(v);
      while (i + 1 < args.size() && !args[i + 1].starts_with("--")) product_files.push_back(args[++i]);
    } else {
      io.err << kCmd << "bad argument '" << a << (v.empty() ? "" : " " + v) << "'\n" << kUsage;
      return kExitUsage;
    }
  }
  if (!have_names || !names.empty()) {
    std::vector<ProductDef> shipped;
    const auto folder = io.program_folders().ProductsDir();
    Status s = LoadProductFolder(folder, &shipped);
    if (!s) {
      io.err << kCmd << s.message() << "\n";
      return kExitUsage;
    }
    for (const std::string& name : names) {
      auto it = std::find_if(shipped.begin(), shipped.end(),
                             [&](const ProductDef& d) { return platform::NamesEqual(d.name, name); });
      if (it == shipped.end()) {
        io.err << kCmd << "no shipped product is named '" << name << "' (see " << PathToUtf8(folder) << ")\n";
        return kExitUsage;
      }
      options.products.push_back(*it);
    }
    if (!have_names) options.products = std::move(shipped);
  }
  for (const std::string& file : product_files) {
    ProductDef d;
    Status s = LoadProductFile(PathFromUtf8(file), &d);
    if (!s) {
      io.err << kCmd << s.message() << "\n";
      return kExitUsage;
    }
    options.products.push_back(std::move(d));
  }
  for (size_t i = 0; i < options.products.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (platform::NamesEqual(options.products[i].name, options.products[k].name)) {
        io.err << kCmd << "the product '" << options.products[i].name << "' is given twice\n";
        return kExitUsage;
      }
    }
  }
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
  if (args.size() < 2 || args[1].starts_with("--")) {
    io.err << kUsage;
    return kExitUsage;
  }
  AuditFilter filter;
  bool json = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--host" && i + 1 < args.size()) {
      filter.host = args[++i];
    } else if (args[i] == "--product" && i + 1 < args.size()) {
      filter.product = args[++i];
    } else {
      io.err << "quorvane-cli lab audit: bad argument '" << args[i] << "'\n" << kUsage;
      return kExitUsage;
    }
  }
  std::vector<AuditEntry> entries;
  Status s = AuditLab(PathFromUtf8(args[1]), filter, &entries);
  if (!s) {
    io.err << "quorvane-cli lab audit: " << s.message() << "\n";
    return kExitFailed;
  }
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
    return kExitOk;
  }
  for (const AuditEntry& e : entries) {
    size_t present = 0, unknown = 0;
    for (const AuditItem& item : e.items) {
      present += item.state == ItemState::kPresent;
      unknown += item.state == ItemState::kUnknown;
    }
    io.out << EscapeForTerminal(e.host) << " / " << EscapeForTerminal(e.product) << ": " << present << " of " << e.items.size() << " items present";
    if (unknown) io.out << ", " << unknown << " not checked";
    io.out << "\n";
    for (const AuditItem& item : e.items) {
      if (item.state == ItemState::kAbsent) continue;
      io.out << (item.state == ItemState::kPresent ? "  " : "  ? ")
             << EscapeForTerminal(item.item.GetString("kind")) << " "
             << EscapeForTerminal(item.item.GetString("path"));
      if (item.item.Find("name")) io.out << " :: " << EscapeForTerminal(item.item.GetString("name"));
      if (item.state == ItemState::kUnknown) io.out << " (" << win::ErrorName(item.error) << ")";
      io.out << "\n";
    }
  }
  return kExitOk;
}

int RunLab(const std::vector<std::string>& args, Io& io) {
  if (!args.empty() && args[0] == "create") return RunCreate(args, io);
  if (!args.empty() && args[0] == "audit") return RunAudit(args, io);
  if (args.size() == 2 && args[0] == "snapshot") {
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(PathFromUtf8(args[1]), &snap);
    if (!s) {
      io.err << "quorvane-cli lab snapshot: " << s.message() << "\n";
      return kExitUsage;
    }
    for (const auto& line : snap.lines) io.out << EscapeForTerminal(line) << "\n";
    for (const auto& e : snap.errors)
      io.err << "quorvane-cli lab snapshot: " << EscapeForTerminal(e) << "\n";
    return snap.errors.empty() ? kExitOk : kExitFailed;
  }
  if (args.size() == 3 && args[0] == "diff") {
    std::vector<std::string> before, after;
    if (!ReadLines(args[1], &before, io) || !ReadLines(args[2], &after, io)) return kExitUsage;
    for (const auto& line : platform::lab::DiffSnapshots(before, after))
      io.out << EscapeForTerminal(line) << "\n";
    return kExitOk;
  }
  io.err << kUsage;
  return kExitUsage;
}

}  // namespace

Command LabCommand() { return {"lab", "build and inspect lab networks (create, audit, snapshot, diff)", kUsage, RunLab}; }

}  // namespace quorvane::cli
