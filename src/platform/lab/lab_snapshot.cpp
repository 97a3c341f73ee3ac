/*
 * Turns a lab folder into a sorted list of text lines describing each host's file tree and
 * registry, and compares two such lists. SnapshotLab takes host names from network.json, or from
 * the subfolders of hosts when the file has no "hosts" entry. SnapshotHost checks one host's
 * folders, reads its host.json, loads the machine hives and mounts each listed user's NTUSER.DAT.
 * It then walks the host's C folder and the two registry roots into lines. A host that fails adds
 * an error and no lines, and the final sort lets DiffSnapshots compare in one merge pass.
 */
#include "platform/lab/lab_snapshot.h"

#include <algorithm>
#include <cstdio>

#include "platform/lab/lab_registry.h"
#include "support/file_util.h"
#include "support/json.h"

namespace quorvane::platform::lab {
namespace fs = std::filesystem;

namespace {

// Replaces CR, LF and NUL with two-character escapes so a value never breaks its line; every other
// character is copied unchanged, e.g. "a", LF, "b" becomes a, backslash, n, b.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\0') out += "\\0";
    else out.push_back(c);
  }
  return out;
}

// Each byte becomes two lowercase hex digits, comma-separated, e.g. {0x01, 0xAB} gives "01,ab";
// empty data gives an empty string. The 4-byte buffer fits comma, two digits and the terminator.
std::string HexBytes(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Lists the share's tree without recursion (trees may be deep); links are
// neither listed nor followed.
void WalkFiles(const std::string& host, const fs::path& top, const std::string& top_path,
               std::vector<std::string>* lines) {
  // A stack of (folder on disk, its share path); popping from the back makes the walk depth-first,
  // and the order is irrelevant because SnapshotLab sorts all lines afterwards.
  std::vector<std::pair<fs::path, std::string>> pending{{top, top_path}};
  while (!pending.empty()) {
    auto [dir, share_path] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    // The error_code overloads keep filesystem errors from throwing; an error opening or advancing
    // the iterator silently ends the listing of that folder.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // symlink_status does not follow the link, so a link to a folder is recognised and skipped
      // instead of being walked.
      fs::file_status st = it->symlink_status(sec);
      if (sec || fs::is_symlink(st)) continue;
      // Share paths use backslashes, e.g. a top of \\PC1\C$ and an entry Windows give
      // \\PC1\C$\Windows.
      std::string path = share_path + "\\" + PathToUtf8(it->path().filename());
      if (fs::is_directory(st)) {
        lines->push_back(host + " FOLDER " + path);
        pending.emplace_back(it->path(), std::move(path));
      } else {
        lines->push_back(host + " FILE " + path);
      }
    }
  }
}

// Emits the node's KEY line, then one VALUE line per value with an empty name shown as "@";
// children are pushed with their name appended after a backslash.
void WalkKeys(const std::string& host, const RegNode& top, const std::string& top_path,
              std::vector<std::string>* lines) {
  std::vector<std::pair<const RegNode*, std::string>> pending{{&top, top_path}};
  while (!pending.empty()) {
    auto [node, path] = std::move(pending.back());
    pending.pop_back();
    lines->push_back(host + " KEY " + path);
    for (const auto& [name, value] : node->values) {
      lines->push_back(host + " VALUE " + path + " :: " + (name.empty() ? "@" : name) + " = " +
                       SnapshotValueData(value));
    }
    for (const auto& child : node->children) pending.emplace_back(child.get(), path + "\\" + child->name);
  }
}

// Finds a file below `base` by components without regard to case. A link on
// the way is an error: the lab never follows one, and the file must not be
// taken as missing either.
Status FindNoCase(const fs::path& base, const std::vector<std::string>& comps,
                  const std::string& label, fs::path* out) {
  fs::path cur = base;
  std::error_code ec;
  for (const auto& c : comps) {
    bool found = false;
    // Takes the first entry whose name matches the component under NamesEqual, then descends into
    // it for the next component.
    for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
      if (!NamesEqual(PathToUtf8(it->path().filename()), c)) continue;
      std::error_code sec;
      if (it->is_symlink(sec)) {
        return Status::Error(label + ": the path holds a symbolic link (the lab never follows one)");
      }
      cur = it->path();
      found = true;
      break;
    }
    // A missing component is not an error: `out` is cleared and Ok returned, which the caller
    // reads as "no hive to mount".
    if (!found) {
      out->clear();
      return Status::Ok();
    }
  }
  *out = cur;
  return Status::Ok();
}

// Collects one host's lines; on any error returns it and the caller drops whatever was added to
// `lines`.
Status SnapshotHost(const fs::path& lab, const std::string& host, std::vector<std::string>* lines) {
  const fs::path dir = lab / "hosts" / PathFromUtf8(host);
  const std::string label = "hosts/" + host;
  // Checks hosts, the host folder and its C folder without following links; a missing one passes
  // here, but a link or a non-folder fails the host.
  for (const auto& [path, shown] : {std::pair{lab / "hosts", std::string("hosts")},
                                    std::pair{dir, label}, std::pair{dir / "C", label + "/C"}}) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (fs::is_symlink(st)) return Status::Error(shown + ": is a symbolic link (the lab never follows one)");
    if (fs::exists(st) && !fs::is_directory(st)) return Status::Error(shown + ": is not a folder");
  }
  JsonValue config;
  {
    std::string text;
    // host.json is read with a cap of 64 << 20 bytes, i.e. 64 MiB.
    if (Status s = ReadLabFile(dir / "host.json", label + "/host.json", uintmax_t{64} << 20, &text); !s) {
      return s;
    }
    JsonError jerr;
    auto v = ParseJson(text, &jerr);
    if (!v) {
      // Parse errors carry position, e.g. "hosts/PC1/host.json:3:7: " followed by the parser's
      // message.
      return Status::Error(label + "/host.json:" + std::to_string(jerr.line) + ":" +
                           std::to_string(jerr.column) + ": " + jerr.message);
    }
    config = std::move(*v);
  }
  HostRegistry reg;
  Status s = reg.LoadMachineHives(dir / "registry", label + "/registry");
  if (!s) return s;
  if (const JsonValue* users = config.Find("users"); users && users->is_array()) {
    for (const JsonValue& u : users->as_array()) {
      std::string sid = u.GetString("sid");
      std::string profile = u.GetString("profile");
      // Users without a sid or without a profile of the form "X:..." are skipped; the drive letter
      // itself is not checked, only the colon.
      if (sid.empty() || profile.size() < 3 || profile[1] != ':') continue;
      // E.g. profile "C:\Users\ann" splits what follows the drive, then NTUSER.DAT is appended and
      // looked up under the host's C folder.
      std::vector<std::string> comps = SplitKeyPath(profile.substr(2));
      comps.push_back("NTUSER.DAT");
      fs::path hive;
      // The label only serves error messages, naming the hive path as it appears inside the lab.
      std::string hive_label = label + "/C";
      for (const auto& c : comps) hive_label += "/" + c;
      s = FindNoCase(dir / "C", comps, hive_label, &hive);
      if (!s) return s;
      if (hive.empty()) continue;
      std::error_code ec;
      // The hive is mounted under the user's sid so its keys appear below HKEY_USERS; the label
      // given is the hive's path relative to the lab folder.
      s = reg.MountUserHive(sid, hive, PathToUtf8(fs::relative(hive, lab, ec)));
      if (!s) return s;
    }
  }
  // E.g. host PC1 gives the share \\PC1\C$, which prefixes every FOLDER and FILE line.
  const std::string share = "\\\\" + host + "\\C$";
  WalkFiles(host, dir / "C", share, lines);
  // Only HKEY_LOCAL_MACHINE and HKEY_USERS are listed; each root node itself gets no line, and
  // every child's path starts with the root's name.
  for (RegRoot root : {RegRoot::kLocalMachine, RegRoot::kUsers}) {
    const RegNode* top = reg.Root(root);
    for (const auto& child : top->children) WalkKeys(host, *child, top->name + "\\" + child->name, lines);
  }
  return Status::Ok();
}

}  // namespace

// Decoded text for string types, 0x-prefixed hex for DWORD and QWORD, otherwise comma-separated
// bytes; malformed data of any type falls back to bytes.
std::string SnapshotValueData(const RegValue& value) {
  std::string type = win::ValueTypeName(value.type);
  switch (value.type) {
    case win::REG_SZ:
    case win::REG_EXPAND_SZ: {
      const auto& d = value.data;
      // Text is shown only for whole UTF-16 units ending in a zero unit; e.g. bytes 41 00 00 00
      // give "REG_SZ:A", while 41 00 gives "REG_SZ:41,00".
      bool terminated = d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0;
      if (!terminated) break;
      return type + ":" + Escaped(Utf16LeToUtf8(d.data(), d.size() - 2));
    }
    case win::REG_MULTI_SZ: {
      const auto& d = value.data;
      // An odd byte count cannot be UTF-16 and falls back to hex.
      if (d.size() % 2 != 0) break;
      size_t n = d.size();
      // Drop the list's final terminator; the rest shows each zero as \0.
      while (n >= 2 && d[n - 1] == 0 && d[n - 2] == 0) n -= 2;
      return type + ":" + Escaped(Utf16LeToUtf8(d.data(), n));
    }
    case win::REG_DWORD:
      // Exactly 4 bytes are required, whatever sizes AsDword accepts; e.g. 42 gives
      // "REG_DWORD:0x0000002a".
      if (auto v = value.AsDword(); v && value.data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", *v);
        return type + ":" + buf;
      }
      break;
    case win::REG_QWORD:
      if (auto v = value.AsQword(); v && value.data.size() == 8) {
        char buf[24];
        // Always 16 hex digits, e.g. 1 gives 0x0000000000000001.
        std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(*v));
        return type + ":" + buf;
      }
      break;
    default:
      break;
  }
  return type + ":" + HexBytes(value.data);
}

// Only a missing or unparsable network.json fails the call; every host problem goes to `errors`.
Status SnapshotLab(const fs::path& lab_folder, LabSnapshot* out) {
  *out = LabSnapshot{};
  JsonValue network;
  {
    std::string error;
    auto text = ReadFileBytes(lab_folder / "network.json", &error);
    if (!text) return Status::Error("network.json: " + error);
    JsonError jerr;
    auto v = ParseJson(*text, &jerr);
    if (!v) {
      return Status::Error("network.json:" + std::to_string(jerr.line) + ":" +
                           std::to_string(jerr.column) + ": " + jerr.message);
    }
    network = std::move(*v);
  }
  std::vector<std::string> hosts;
  if (const JsonValue* list = network.Find("hosts")) {
    // An entry may be a plain string or an object whose "name" member is the host name.
    for (const JsonValue& h : list->as_array()) hosts.push_back(h.is_string() ? h.as_string() : h.GetString("name"));
  } else {
    std::error_code ec;
    // Without a host list, each real subfolder of hosts is a host; links are skipped and an
    // unreadable hosts folder gives no hosts.
    for (const auto& e : fs::directory_iterator(lab_folder / "hosts", ec)) {
      if (e.is_directory() && !e.is_symlink()) hosts.push_back(PathToUtf8(e.path().filename()));
    }
  }
  for (const std::string& host : hosts) {
    // The name is joined below the hosts folder, so empty names, "." and "..", and names
    // containing a slash or backslash are refused.
    if (host.empty() || host.find_first_of("/\\") != std::string::npos || host == "." || host == "..") {
      out->errors.push_back("network.json: invalid host name \"" + host + "\"");
      continue;
    }
    std::vector<std::string> lines;
    Status s = SnapshotHost(lab_folder, host, &lines);
    if (!s) {
      out->errors.push_back(s.message());
      continue;
    }
    // Lines are appended only on success, so a failing host adds nothing, not even lines gathered
    // before its error.
    out->lines.insert(out->lines.end(), lines.begin(), lines.end());
  }
  // Sorting makes snapshots comparable regardless of host order and walk order; duplicate lines
  // are kept.
  std::sort(out->lines.begin(), out->lines.end());
  return Status::Ok();
}

std::vector<std::string> DiffSnapshots(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after) {
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    // A merge over two sorted lists: the smaller side is emitted and advanced, and equal lines
    // consume one from each, so two copies before and one after yield a single "- " line.
    if (j >= after.size() || (i < before.size() && before[i] < after[j])) {
      out.push_back("- " + before[i++]);
    } else if (i >= before.size() || after[j] < before[i]) {
      out.push_back("+ " + after[j++]);
    } else {
      ++i;
      ++j;
    }
  }
  return out;
}

}  // namespace quorvane::platform::lab
