// quorvane-cli lab snapshot | diff: the content of a lab as sorted lines, and
// what changed between two such snapshots.
#include <algorithm>
#include <fstream>
#include <ostream>

#include "cli/cli.h"
#include "platform/lab/lab_snapshot.h"
#include "support/file_util.h"

namespace quorvane::cli {

namespace {

constexpr char kUsage[] =
    "Usage: quorvane-cli lab snapshot DIR > FILE\n"
    "       quorvane-cli lab diff BEFORE AFTER\n\n"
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

int RunLab(const std::vector<std::string>& args, Io& io) {
  if (args.size() == 2 && args[0] == "snapshot") {
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(PathFromUtf8(args[1]), &snap);
    if (!s) {
      io.err << "quorvane-cli lab snapshot: " << s.message() << "\n";
      return kExitUsage;
    }
    for (const auto& line : snap.lines) io.out << line << "\n";
    for (const auto& e : snap.errors) io.err << "quorvane-cli lab snapshot: " << e << "\n";
    return snap.errors.empty() ? kExitOk : kExitFailed;
  }
  if (args.size() == 3 && args[0] == "diff") {
    std::vector<std::string> before, after;
    if (!ReadLines(args[1], &before, io) || !ReadLines(args[2], &after, io)) return kExitUsage;
    for (const auto& line : platform::lab::DiffSnapshots(before, after)) io.out << line << "\n";
    return kExitOk;
  }
  io.err << kUsage;
  return kExitUsage;
}

}  // namespace

Command LabCommand() { return {"lab", "inspect lab networks (snapshot, diff)", kUsage, RunLab}; }

}  // namespace quorvane::cli
