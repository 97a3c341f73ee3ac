// What an uninstall leaves of each demo product, measured as a new user
// would work: a generated lab, each product searched on one reference host by
// its name alone (look-alike products' names as exclude lines), the project
// uninstalled from every host, and the lab's audit before and after on the
// hosts that answer. Prints per product the items present before and after,
// the items of other products and outside any product that changed, and with
// --detail every item left.
//
//   residue_measure [--hosts N] [--seed S] [--product NAME] [--detail] [--keep DIR]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "platform/labgen/lab_changes.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "support/json.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace fs = std::filesystem;
namespace labgen = quorvane::platform::labgen;
using quorvane::JsonValue;
using quorvane::Status;

namespace {

// Command-line choices: ten hosts and seed 7 by default, an empty only means every product is
// measured, and an empty keep means a temporary work folder that is removed at the end.
struct Options {
  int hosts = 10;
  uint64_t seed = 7;
  std::string only;
  bool detail = false;
  fs::path keep;
};

// Runs the command-line entry in this process against the given lab and returns its exit code,
// with standard output followed by standard error joined into output.
int RunCli(const fs::path& lab, const quorvane::ProgramFolders& folders, std::vector<std::string> args,
           std::string* output) {
  std::ostringstream out, err;
  quorvane::cli::Io io{out, err};
  io.folders = &folders;
  // The lab option goes before the command words, so every call made here acts on that lab folder.
  args.insert(args.begin(), {"--lab", lab.string()});
  int rc = quorvane::cli::Run(args, io);
  *output = out.str() + err.str();
  return rc;
}

// Present items per host; hosts whose items cannot be checked are left out.
std::map<std::string, std::vector<std::string>> Present(const fs::path& lab, const std::string& product,
                                                        std::map<std::string, bool>* reachable) {
  std::vector<labgen::AuditEntry> entries;
  // An audit failure ends the whole program with status 1, not just this product.
  Status s = labgen::AuditLab(lab, {"", product}, &entries);
  if (!s) {
    std::cerr << "audit: " << s.message() << "\n";
    std::exit(1);
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& e : entries) {
    // A host with any item in unknown state is still recorded in reachable (as false) but is left
    // out of the returned map, so before and after totals count only hosts whose every item could
    // be checked.
    bool unknown = false;
    std::vector<std::string> present;
    for (const auto& item : e.items) {
      const std::string kind = item.item.GetString("kind");
      if (kind == "process") continue;  // ends with the service or the user's logoff, not an item to delete
      if (item.state == labgen::ItemState::kUnknown) unknown = true;
      if (item.state == labgen::ItemState::kPresent) {
        // Each line is the kind and the path, and for a value also its name in brackets, so equal
        // paths of different kinds stay distinct.
        std::string line = kind + " " + item.item.GetString("path");
        if (kind == "value") line += " [" + item.item.GetString("name") + "]";
        present.push_back(line);
      }
    }
    if (reachable) (*reachable)[e.host] = !unknown;
    if (!unknown) out[e.host] = std::move(present);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option and moves past it; an option given last without
    // its value ends the program with status 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // A non-numeric count or seed parses as 0, since atoi and strtoull do not report errors.
    if (a == "--hosts") opt.hosts = std::atoi(next().c_str());
    else if (a == "--seed") opt.seed = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--product") opt.only = next();
    else if (a == "--detail") opt.detail = true;
    else if (a == "--keep") opt.keep = next();
    else {
      std::cerr << "usage: residue_measure [--hosts N] [--seed S] [--product NAME] [--detail] [--keep DIR]\n";
      return 2;
    }
  }
  // A folder given with --keep is emptied by the next line too, so anything already in it is lost.
  const fs::path work = opt.keep.empty() ? fs::temp_directory_path() / ("residue_measure_" + std::to_string(::getpid()))
                                         : opt.keep;
  fs::remove_all(work);
  fs::create_directories(work);
  quorvane::ProgramFolders folders;
  folders.config_dir = work / "config";
  folders.data_dir = work / "data";
  folders.program_dir = work;
  folders.shipped_dir = fs::path(QUORVANE_SOURCE_DIR) / "data";
  const std::string storage = (work / "projects").string();

  labgen::LabOptions lo;
  lo.hosts = opt.hosts;
  lo.seed = opt.seed;
  lo.scale = labgen::LabScale::kSmall;
  if (Status s = labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &lo.products); !s) {
    std::cerr << s.message() << "\n";
    return 1;
  }
  // The lab is generated once; each product below works on a fresh copy of it, so one product's
  // uninstall cannot change what the next one finds.
  const fs::path master = work / "master";
  if (Status s = labgen::CreateLab(master, lo); !s) {
    std::cerr << s.message() << "\n";
    return 1;
  }
  const fs::path lab = work / "lab";
  std::string output;
  // The command's exit code and output are not checked.
  RunCli(lab, folders, {"settings", "set", "PingResponse", "1"}, &output);

  size_t total_before = 0, total_after = 0, total_other = 0, total_outside = 0;
  std::cout << "lab: " << opt.hosts << " hosts, seed " << opt.seed << "\n";
  std::cout << "product                  hosts  before  after  removed  other-products  outside  seconds\n";
  for (const labgen::ProductDef& product : lo.products) {
    if (!opt.only.empty() && product.name != opt.only) continue;
    fs::remove_all(lab);
    fs::copy(master, lab, fs::copy_options::recursive);
    std::map<std::string, bool> reachable;
    const auto before = Present(lab, product.name, &reachable);
    std::string reference;
    std::vector<std::string> hosts;
    // Every audited host is kept as an uninstall target, reachable or not; the reference is the
    // first host in name order that was fully checked and had at least one item present.
    for (const auto& [host, ok] : reachable) {
      hosts.push_back(host);
      auto it = before.find(host);
      if (reference.empty() && it != before.end() && !it->second.empty()) reference = host;
    }
    if (reference.empty()) {
      std::cout << product.name << ": on no reachable host\n";
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // The search runs on the reference host only and saves its project under the product's name.
    std::vector<std::string> search = {"search", "--host", reference, "--criteria", product.name,
                                       "--save-as", product.name, "--storage", storage, "--no-start-delay",
                                       "--force"};
    // Any other product whose name contains this one's, ignoring case, becomes an exclude line;
    // for example, searching for "Foo" adds "--exclude Foo Pro".
    for (const labgen::ProductDef& other : lo.products) {
      if (other.name != product.name && quorvane::ContainsNoCase(other.name, product.name))
        search.insert(search.end(), {"--exclude", other.name});
    }
    // The snapshots taken around the search and uninstall are compared, and the difference is
    // sorted against the product's name into changes to other products and changes outside any
    // product.
    quorvane::platform::lab::LabSnapshot snap_before, snap_after;
    quorvane::platform::lab::SnapshotLab(lab, &snap_before);
    int rc = RunCli(lab, folders, search, &output);
    if (rc != 0) {
      std::cerr << product.name << ": search failed (" << rc << ")\n" << output;
      return 1;
    }
    std::vector<std::string> uninstall = {"uninstall", "--project", product.name, "--storage", storage,
                                          "--no-start-delay"};
    // Each host gets its own --hosts option.
    for (const std::string& h : hosts) uninstall.insert(uninstall.end(), {"--hosts", h});
    rc = RunCli(lab, folders, uninstall, &output);
    // The time runs from before the first snapshot, so it covers that snapshot, the search and the
    // uninstall, but not the audits.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    quorvane::platform::lab::SnapshotLab(lab, &snap_after);
    labgen::LabChanges changes;
    labgen::ClassifyLabChanges(lab, quorvane::platform::lab::DiffSnapshots(snap_before.lines, snap_after.lines),
                               product.name, &changes);
    const auto after = Present(lab, product.name, nullptr);
    // Only hosts counted before are summed; a host that could not be checked afterwards adds
    // nothing to after, so its items count as removed.
    size_t b = 0, a = 0;
    for (const auto& [host, items] : before) {
      b += items.size();
      auto it = after.find(host);
      if (it != after.end()) a += it->second.size();
    }
    total_before += b;
    total_after += a;
    total_other += changes.other_products.size();
    total_outside += changes.outside.size();
    std::printf("%-24s %5zu  %6zu  %5zu  %7zu  %14zu  %7zu  %7.1f\n", product.name.c_str(), before.size(), b, a,
                b - a, changes.other_products.size(), changes.outside.size(), seconds);
    if (opt.detail) {
      std::map<std::string, int> left;
      for (const auto& [host, items] : after)
        for (const std::string& item : items) {
          // The same item on several hosts counts once per host; the host name is cut.
          std::string line = item;
          // The match covers two backslashes, the host name and one more backslash, which is the
          // host name's length plus 3; for PC3 that is the 6 characters of \\PC3\, which become
          // \\*\.
          size_t p = quorvane::FindNoCase(line, "\\\\" + host + "\\");
          if (p != std::string::npos) line.replace(p, host.size() + 3, "\\\\*\\");
          ++left[line];
        }
      for (const auto& [line, n] : left) std::cout << "    left x" << n << ": " << line << "\n";
      for (const auto& line : changes.other_products) std::cout << "    OTHER PRODUCT: " << line << "\n";
      for (const auto& line : changes.outside) std::cout << "    OUTSIDE: " << line << "\n";
      // rc here holds the uninstall's exit code, which is shown only with --detail.
      if (rc != 0) std::cout << "    uninstall exit " << rc << "\n";
    }
  }
  std::printf("%-24s %5s  %6zu  %5zu  %7zu  %14zu  %7zu\n", "TOTAL", "", total_before, total_after,
              total_before - total_after, total_other, total_outside);
  // The work folder is kept whenever --keep was given.
  if (opt.keep.empty()) fs::remove_all(work);
  // Status 1 means some product's run changed items of other products or items outside any
  // product; items the uninstall left behind do not affect the status.
  return total_other == 0 && total_outside == 0 ? 0 : 1;
}
