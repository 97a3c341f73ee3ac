/*
 * Stores and reads back each host's backup of a run: a run folder named by time and a random
 * suffix, holding one folder per host with an append-only journal, a UTF-16 registry file, a pax
 * tar archive of files and, at the end, a manifest. HostBackupWriter first writes the registry
 * data or archive entry, then records the item in the journal, and checks a byte cap on the sum of
 * all three before each write. Finish closes the archive, writes the manifest atomically and
 * deletes the journal. On the reading side, ListRuns and OpenRun find runs, and ListHosts and
 * ReadHostManifest read a manifest or rebuild one from the journal. ItemKeyBlocks and ExtractFile
 * fetch an item's saved keys or file bytes and check them against the manifest; items have the
 * same JSON form in manifest and journal.
 */
#include "engine/backup/backup_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <system_error>

#include "engine/backup/sha256.h"
#include "support/file_util.h"
#include "support/json.h"

#ifdef QUORVANE_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace quorvane::backup {

namespace fs = std::filesystem;

namespace {

// Serves both ItemKindName and ItemKindFromName, so a kind's name written to a manifest is the
// name it is read back by; a kind added without a row here is written as "?" and then rejected
// when read.
constexpr struct {
  ItemKind kind;
  const char* name;
} kKindNames[] = {
    {ItemKind::kFile, "file"},
    {ItemKind::kFolder, "folder"},
    {ItemKind::kKey, "key"},
    {ItemKind::kValue, "value"},
    {ItemKind::kValueWritten, "value-written"},
    {ItemKind::kService, "service"},
    {ItemKind::kServiceChange, "service-change"},
};

// Lowercase, two digits per byte, high nibble first: the bytes {0x0A, 0xFF} become "0aff".
std::string ToHex(const std::vector<uint8_t>& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(data.size() * 2);
  for (uint8_t b : data) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Accepts either case. An odd length, or any character that is not a hex digit, returns false;
// `out` may already be partly filled in that case.
bool FromHex(std::string_view s, std::vector<uint8_t>* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Registry data is stored as hex so that binary values survive JSON; ValueFromJson-side parsing is
// done by Reader::Value, which expects exactly these two members.
JsonValue ValueToJson(const platform::RegValue& v) {
  JsonValue o = JsonValue::MakeObject();
  o.Set("type", v.type);
  o.Set("data", ToHex(v.data));
  return o;
}

JsonValue StringsToJson(const std::vector<std::string>& lines) {
  JsonValue a = JsonValue::MakeArray();
  for (const auto& l : lines) a.Append(l);
  return a;
}

// Every field is written, empty or not, and Reader in ItemFromJson reads back the same member
// names; only "name" is required there.
JsonValue ServiceToJson(const ServiceConfiguration& c) {
  JsonValue o = JsonValue::MakeObject();
  o.Set("name", c.name);
  o.Set("service_type", c.service_type);
  o.Set("start_type", c.start_type);
  o.Set("error_control", c.error_control);
  o.Set("binary_path", c.binary_path);
  o.Set("load_order_group", c.load_order_group);
  o.Set("dependencies", StringsToJson(c.dependencies));
  o.Set("account", c.account);
  o.Set("display_name", c.display_name);
  o.Set("description", c.description);
  o.Set("key", c.key);
  return o;
}

// Members are written only for the kinds that use them (size and times only for files, attributes
// for files and folders, registry range only when reg_count is above zero), so a manifest stays
// short. ItemFromJson leaves absent members at their defaults.
JsonValue ItemToJson(const ManifestItem& it) {
  JsonValue o = JsonValue::MakeObject();
  o.Set("seq", it.sequence);
  o.Set("kind", ItemKindName(it.kind));
  o.Set("item", it.item);
  if (it.kind == ItemKind::kValue || it.kind == ItemKind::kValueWritten) o.Set("value_name", it.value_name);
  if (!it.member.empty()) o.Set("member", it.member);
  if (!it.fingerprint.empty()) o.Set("fingerprint", it.fingerprint);
  if (it.kind == ItemKind::kFile) {
    o.Set("size", it.size);
    o.Set("last_write", it.last_write);
    o.Set("creation", it.creation);
  }
  if (it.kind == ItemKind::kFile || it.kind == ItemKind::kFolder) o.Set("attributes", it.attributes);
  if (it.reg_count > 0) {
    o.Set("reg_first", it.reg_first);
    o.Set("reg_count", it.reg_count);
  }
  if (it.before) o.Set("before", ValueToJson(*it.before));
  if (it.after) o.Set("after", ValueToJson(*it.after));
  if (!it.detail.empty()) o.Set("detail", it.detail);
  if (it.start_type_before) o.Set("start_type_before", *it.start_type_before);
  if (it.start_type_after) o.Set("start_type_after", *it.start_type_after);
  if (it.state_before) o.Set("state_before", *it.state_before);
  if (it.service) o.Set("service", ServiceToJson(*it.service));
  return o;
}

// Typed reading of an object's members: the first problem is kept.
class Reader {
 public:
  // A non-object is recorded as the first error at once, so every later typed read only adds
  // nothing and the caller sees this one problem.
  Reader(const JsonValue& o, std::string where) : o_(o), where_(std::move(where)) {
    if (!o.is_object()) Fail("is not an object");
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Keeps only the first failure, prefixed by `where_`, so the message points at the earliest bad
  // member even when later reads also fail.
  void Fail(const std::string& what) {
    if (error_.empty()) error_ = where_ + " " + what;
  }

  // A missing optional member leaves `*out` unchanged; a present member of the wrong type fails
  // even when it is optional.
  void Str(const char* name, std::string* out, bool required = false) {
    const JsonValue* v = o_.Find(name);
    if (!v) {
      if (required) Fail("has no \"" + std::string(name) + "\"");
      return;
    }
    if (!v->is_string()) return Fail("\"" + std::string(name) + "\" is not a string");
    *out = v->as_string();
  }
  void U64(const char* name, uint64_t* out, bool required = false) {
    const JsonValue* v = o_.Find(name);
    if (!v) {
      if (required) Fail("has no \"" + std::string(name) + "\"");
      return;
    }
    // Negative integers are refused as well as non-integers, since every field read this way is
    // unsigned.
    if (!v->is_integer() || v->as_int() < 0) {
      return Fail("\"" + std::string(name) + "\" is not a whole number");
    }
    *out = static_cast<uint64_t>(v->as_int());
  }
  void U32(const char* name, uint32_t* out, bool required = false) {
    // Starts from the current `*out` so that an absent optional member leaves the caller's value
    // as it was; only a present value above UINT32_MAX fails.
    uint64_t n = *out;
    U64(name, &n, required);
    if (n > UINT32_MAX) return Fail("\"" + std::string(name) + "\" is too large");
    *out = static_cast<uint32_t>(n);
  }
  // Sets the optional only when the member is present. A present but invalid value records an
  // error and stores 0, which is harmless because the caller then gives up on the whole item.
  void OptU32(const char* name, std::optional<uint32_t>* out) {
    if (!o_.Find(name)) return;
    uint32_t n = 0;
    U32(name, &n);
    *out = n;
  }
  void Bool(const char* name, bool* out) {
    const JsonValue* v = o_.Find(name);
    if (!v) return;
    if (!v->is_bool()) return Fail("\"" + std::string(name) + "\" is not true or false");
    *out = v->as_bool();
  }
  void Strings(const char* name, std::vector<std::string>* out) {
    const JsonValue* v = o_.Find(name);
    if (!v) return;
    if (!v->is_array()) return Fail("\"" + std::string(name) + "\" is not a list");
    out->clear();
    for (const auto& e : v->as_array()) {
      if (!e.is_string()) return Fail("\"" + std::string(name) + "\" holds something not a string");
      out->push_back(e.as_string());
    }
  }
  // Parses a nested {type, data} object with its own Reader whose prefix extends ours, then strips
  // our prefix back off before Fail re-adds it, so the message is not doubled. For example, with
  // `where_` = "manifest item 3", a missing type gives "manifest item 3 \"before\" has no
  // \"type\"".
  void Value(const char* name, std::optional<platform::RegValue>* out) {
    const JsonValue* v = o_.Find(name);
    if (!v) return;
    Reader r(*v, where_ + " \"" + name + "\"");
    platform::RegValue value;
    std::string hex;
    r.U32("type", &value.type, true);
    r.Str("data", &hex, true);
    // Hex is checked only after both members were read, so a missing "data" reports as missing
    // rather than as bad hex.
    if (r.ok() && !FromHex(hex, &value.data)) r.Fail("data is not hex");
    if (!r.ok()) return Fail(r.error().substr(where_.size() + 1));
    *out = std::move(value);
  }
  const JsonValue* Find(const char* name) const { return o_.Find(name); }

 private:
  const JsonValue& o_;
  std::string where_;
  std::string error_;
};

// Builds an item from one JSON object of a manifest or journal. "seq", "kind" and "item" are
// required, all other members optional. Checks at the end refuse a file item without an archive
// member and a service item without its configuration, since ExtractFile and
// FindServiceConfiguration depend on them.
Status ItemFromJson(const JsonValue& v, const std::string& where, ManifestItem* out) {
  Reader r(v, where);
  if (!r.ok()) return Status::Error(r.error());
  ManifestItem it;
  std::string kind;
  r.U64("seq", &it.sequence, true);
  r.Str("kind", &kind, true);
  r.Str("item", &it.item, true);
  // The kind name is only looked up when the required members were read, so an absent kind reports
  // as missing rather than as unknown.
  if (r.ok()) {
    auto k = ItemKindFromName(kind);
    if (!k) r.Fail("has the unknown kind \"" + kind + "\"");
    else it.kind = *k;
  }
  r.Str("value_name", &it.value_name);
  r.Str("member", &it.member);
  r.Str("fingerprint", &it.fingerprint);
  r.U64("size", &it.size);
  r.U64("last_write", &it.last_write);
  r.U64("creation", &it.creation);
  r.U32("attributes", &it.attributes);
  r.U64("reg_first", &it.reg_first);
  r.U64("reg_count", &it.reg_count);
  r.Value("before", &it.before);
  r.Value("after", &it.after);
  r.Str("detail", &it.detail);
  r.OptU32("start_type_before", &it.start_type_before);
  r.OptU32("start_type_after", &it.start_type_after);
  r.OptU32("state_before", &it.state_before);
  // The service object is parsed only when nothing failed so far; its errors return at once with
  // their own "service" prefix.
  if (const JsonValue* s = r.Find("service"); s && r.ok()) {
    Reader sr(*s, where + " service");
    ServiceConfiguration c;
    sr.Str("name", &c.name, true);
    sr.U32("service_type", &c.service_type);
    sr.U32("start_type", &c.start_type);
    sr.U32("error_control", &c.error_control);
    sr.Str("binary_path", &c.binary_path);
    sr.Str("load_order_group", &c.load_order_group);
    sr.Strings("dependencies", &c.dependencies);
    sr.Str("account", &c.account);
    sr.Str("display_name", &c.display_name);
    sr.Str("description", &c.description);
    sr.Str("key", &c.key);
    if (!sr.ok()) return Status::Error(sr.error());
    it.service = std::move(c);
  }
  if (!r.ok()) return Status::Error(r.error());
  if (it.kind == ItemKind::kFile && it.member.empty()) {
    return Status::Error(where + " is a file without an archive member");
  }
  if (it.kind == ItemKind::kService && !it.service) {
    return Status::Error(where + " is a service without its configuration");
  }
  *out = std::move(it);
  return Status::Ok();
}

// True for an empty view as well; IsRunName only passes it fixed-length, non-empty parts.
bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A folder entry that is a real folder (a link to one is not followed).
bool IsRealFolder(const fs::path& p) {
  // symlink_status does not follow a link, so a link to a folder, a missing entry or an error all
  // give false.
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// Refuses to append through anything NonRegularFileProblem objects to. It opens in binary append
// mode, so text is never translated and earlier content is kept, and it flushes before checking
// the stream, so a failed write is reported here and not later.
Status AppendToFile(const fs::path& path, std::string_view bytes) {
  std::string problem = NonRegularFileProblem(path);
  if (!problem.empty()) return Status::Error(PathToUtf8(path) + " " + problem);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return Status::Error("cannot open " + PathToUtf8(path) + " for writing");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return Status::Error("cannot write " + PathToUtf8(path));
  return Status::Ok();
}

// FILETIME (100 ns since 1601) and Unix time.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// The member name of a file: its path below the share ("C$/Program
// Files/Acme/a.dll"), with nothing that could lead out of a folder it is
// extracted into.
[[maybe_unused]] std::string MemberName(std::string_view share_path) {
  // Drops leading separators and then the first component (the host), so "\\\\srv\\C$\\Program
  // Files\\Acme\\a.dll" becomes "C$/Program Files/Acme/a.dll".
  std::string_view p = share_path;
  while (!p.empty() && (p.front() == '\\' || p.front() == '/')) p.remove_prefix(1);
  size_t host_end = p.find_first_of("\\/");
  if (host_end != std::string_view::npos) p.remove_prefix(host_end + 1);
  std::string out;
  size_t start = 0;
  // Uses `<=` so the last component, which has no separator after it, is still taken. Empty and
  // "." parts are skipped, ".." becomes "_.." and ':' becomes '_', so no name can climb out of, or
  // be rooted outside, the folder it is extracted into.
  while (start <= p.size()) {
    size_t end = p.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = p.size();
    std::string part(p.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") part = "_..";
    std::replace(part.begin(), part.end(), ':', '_');
    if (!out.empty()) out += '/';
    out += part;
  }
  // A path with nothing left after the host still gets a usable member name.
  return out.empty() ? "_" : out;
}

}  // namespace

// A linear search of the seven rows; "?" only comes back for a value that has no row.
const char* ItemKindName(ItemKind kind) {
  for (const auto& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

// Exact, case-sensitive match against the table's names.
std::optional<ItemKind> ItemKindFromName(std::string_view name) {
  for (const auto& k : kKindNames) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

// Writes the run, host, folder name and completeness flag, adds "failure" only when one is set,
// and lists the items in the order they were recorded.
std::string WriteManifest(const HostManifest& m) {
  JsonValue o = JsonValue::MakeObject();
  o.Set("format", m.format);
  o.Set("run", m.run);
  o.Set("host", m.host);
  o.Set("folder", m.folder);
  o.Set("complete", m.complete);
  if (!m.failure.empty()) o.Set("failure", m.failure);
  JsonValue items = JsonValue::MakeArray();
  for (const auto& it : m.items) items.Append(ItemToJson(it));
  o.Set("items", std::move(items));
  return WriteJson(o);
}

// The format is compared as soon as it was read, so a manifest of another format is refused before
// any other member is checked. Items are numbered from 1 in error messages.
Status ParseManifest(std::string_view text, HostManifest* out) {
  JsonError err;
  auto v = ParseJson(text, &err);
  if (!v) return Status::Error("manifest: " + err.ToString());
  Reader r(*v, "manifest");
  HostManifest m;
  uint64_t format = 0;
  r.U64("format", &format, true);
  if (r.ok() && format != static_cast<uint64_t>(kManifestFormat)) {
    return Status::Error("manifest: format " + std::to_string(format) + " is not known to this version");
  }
  r.Str("run", &m.run);
  r.Str("host", &m.host, true);
  r.Str("folder", &m.folder);
  r.Bool("complete", &m.complete);
  r.Str("failure", &m.failure);
  if (!r.ok()) return Status::Error(r.error());
  const JsonValue* items = v->Find("items");
  if (!items || !items->is_array()) return Status::Error("manifest has no list of items");
  for (size_t i = 0; i < items->as_array().size(); ++i) {
    ManifestItem it;
    Status s = ItemFromJson(items->as_array()[i], "manifest item " + std::to_string(i + 1), &it);
    if (!s) return s;
    m.items.push_back(std::move(it));
  }
  *out = std::move(m);
  return Status::Ok();
}

// Each item must come out on one line, because ReadHostManifest splits the journal at newlines.
std::string WriteJournalLine(const ManifestItem& item) { return WriteJson(ItemToJson(item), false); }

Status ParseJournalLine(std::string_view line, ManifestItem* out) {
  JsonError err;
  auto v = ParseJson(line, &err);
  if (!v) return Status::Error("journal: " + err.ToString());
  return ItemFromJson(*v, "journal item", out);
}

// ---------------------------------------------------------------------------

std::string MakeRunName(std::chrono::system_clock::time_point when, uint32_t suffix) {
  using namespace std::chrono;
  // Splits the time into a calendar day and a time of day, both in UTC since system_clock counts
  // from the Unix epoch.
  auto secs = floor<seconds>(when);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  char buf[40];
  // Produces "YYYYMMDD-HHMMSS-xxxx", 20 characters with dashes at positions 8 and 15, which is
  // exactly what IsRunName accepts; only the low 16 bits of the suffix are used, so it always
  // fills four hex digits.
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d-%04x", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), suffix & 0xFFFFu);
  return buf;
}

// Checks only the shape of the name: eight digits, dash, six digits, dash, four lowercase hex
// digits. Uppercase hex is refused, matching what MakeRunName writes.
bool IsRunName(std::string_view n) {
  if (n.size() != 20 || n[8] != '-' || n[15] != '-') return false;
  if (!IsDigits(n.substr(0, 8)) || !IsDigits(n.substr(9, 6))) return false;
  return std::all_of(n.begin() + 16, n.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Maps a host name to a folder name of at most 64 characters from [A-Za-z0-9._-], with every other
// character becoming '_'. Leading separators are removed first, so "\\\\srv01" gives "srv01".
std::string HostFolderName(std::string_view host) {
  while (!host.empty() && (host.front() == '\\' || host.front() == '/')) host.remove_prefix(1);
  std::string out;
  for (char c : host) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
    out += keep ? c : '_';
    if (out.size() == 64) break;
  }
  if (out.empty()) out = "_";
  // A leading dot would hide the folder on Unix-like systems or make it "." or ".."-like, so it is
  // replaced as well as a trailing one.
  if (out.front() == '.') out.front() = '_';
  if (out.back() == '.') out.back() = '_';  // Windows drops trailing dots
  // Windows reserves device names whatever follows the first dot, so the upcased part before it is
  // compared: "con.example" gives "_con.example" and "com1" gives "_com1", while "com10" is kept
  // as it is.
  std::string stem = out.substr(0, out.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::any_of(std::begin(kDevices), std::end(kDevices),
                            [&](const char* d) { return stem == d; });
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
      stem[3] <= '9') {
    device = true;
  }
  if (device) out = "_" + out;
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// The start the run folder recorded, in nanoseconds; 0 when unknown.
uint64_t RunStartedNs(const fs::path& run_folder) {
  // The run file is read with a 64 KiB limit. Any failure (missing file, bad JSON, empty,
  // non-digit or over-long value) yields 0, which sorts such a run after the others of the same
  // second.
  std::string error;
  auto text = ReadFileBytes(run_folder / kRunFile, &error, 64 * 1024);
  if (!text) return 0;
  auto json = ParseJson(*text);
  if (!json) return 0;
  const std::string started = json->GetString("started_ns");
  if (started.empty() || started.size() > 20 ||
      !std::all_of(started.begin(), started.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  return std::strtoull(started.c_str(), nullptr, 10);
}

}  // namespace

// Lists only entries whose name has run-name form and that are real folders; a directory error
// simply ends the listing early, with what was found so far.
std::vector<RunInfo> ListRuns(const fs::path& backup_folder) {
  std::vector<RunInfo> runs;
  std::error_code ec;
  for (fs::directory_iterator it(backup_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = PathToUtf8(it->path().filename());
    if (!IsRunName(name) || !IsRealFolder(it->path())) continue;
    runs.push_back(RunInfo{name, it->path()});
  }
  // The name starts with the time to the second; runs of the same second are
  // told apart by the start the run folder records (its suffix is random).
  std::vector<std::pair<uint64_t, size_t>> order;
  // Each run's recorded start is read once up front, not inside the comparator.
  for (size_t i = 0; i < runs.size(); ++i) order.emplace_back(RunStartedNs(runs[i].folder), i);
  // Newest first: the first 15 characters ("YYYYMMDD-HHMMSS") compare as text in time order. Ties
  // go to the later recorded start, then to the larger name, so the order is total and stable from
  // call to call.
  std::sort(order.begin(), order.end(), [&runs](const auto& a, const auto& b) {
    const std::string_view ta = std::string_view(runs[a.second].name).substr(0, 15);
    const std::string_view tb = std::string_view(runs[b.second].name).substr(0, 15);
    if (ta != tb) return ta > tb;
    if (a.first != b.first) return a.first > b.first;
    return runs[a.second].name > runs[b.second].name;
  });
  std::vector<RunInfo> sorted;
  for (const auto& [ns, i] : order) sorted.push_back(std::move(runs[i]));
  return sorted;
}

// "--last" and "last" pick the newest run in ListRuns order; any other name must have run-name
// form and name a real folder, so no other text can reach a path outside the backup folder.
Status OpenRun(const fs::path& backup_folder, std::string_view name, RunInfo* out) {
  if (name == "--last" || name == "last") {
    auto runs = ListRuns(backup_folder);
    if (runs.empty()) return Status::Error("no backup runs in " + PathToUtf8(backup_folder));
    *out = runs.front();
    return Status::Ok();
  }
  if (!IsRunName(name)) {
    return Status::Error("\"" + std::string(name) + "\" is not a run name (YYYYMMDD-HHMMSS-xxxx)");
  }
  fs::path folder = backup_folder / PathFromUtf8(name);
  if (!IsRealFolder(folder)) {
    return Status::Error("no backup of run " + std::string(name) + " in " + PathToUtf8(backup_folder));
  }
  *out = RunInfo{std::string(name), folder};
  return Status::Ok();
}

// A manifest, when present, wins even if a journal is still beside it; a manifest that is not a
// regular file or does not parse is an error rather than a reason to fall back to the journal.
Status ReadHostManifest(const fs::path& host_folder, HostManifest* out) {
  std::string error;
  fs::path manifest = host_folder / kManifestFile;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(manifest, ec))) {
    if (std::string p = NonRegularFileProblem(manifest); !p.empty()) {
      return Status::Error(PathToUtf8(manifest) + " " + p);
    }
    auto text = ReadFileBytes(manifest, &error);
    if (!text) return Status::Error(error);
    Status s = ParseManifest(*text, out);
    if (!s) return Status::Error(PathToUtf8(manifest) + ": " + s.message());
    return Status::Ok();
  }
  fs::path journal = host_folder / kJournalFile;
  // Without a manifest the journal is the only source; a missing journal is reported as "no
  // manifest" since that is what the caller looks for.
  if (std::string p = NonRegularFileProblem(journal); !p.empty()) {
    return Status::Error(PathToUtf8(journal) + " " + p);
  }
  auto text = ReadFileBytes(journal, &error);
  if (!text) return Status::Error("no manifest in " + PathToUtf8(host_folder));
  HostManifest m;
  m.complete = false;
  size_t pos = 0;
  int line_no = 0;
  // Walks the text line by line; `last` marks a final line with no newline after it, the only one
  // that may be cut short.
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    bool last = end == std::string::npos;
    std::string_view line(text->data() + pos, (last ? text->size() : end) - pos);
    pos = last ? text->size() : end + 1;
    ++line_no;
    if (line.empty()) continue;
    // line_no counts empty lines too, so the head must be the very first line of the journal, as
    // Create writes it.
    if (line_no == 1) {
      // The first line names the run and the host.
      JsonError err;
      auto v = ParseJson(line, &err);
      if (!v || !v->is_object()) return Status::Error(PathToUtf8(journal) + ": line 1 is damaged");
      m.run = v->GetString("run");
      m.host = v->GetString("host");
      m.folder = v->GetString("folder");
      continue;
    }
    ManifestItem it;
    Status s = ParseJournalLine(line, &it);
    if (!s) {
      // A line cut short by the end of a run was written before its change,
      // so the change was never made.
      if (last) break;
      return Status::Error(PathToUtf8(journal) + " line " + std::to_string(line_no) + ": " + s.message());
    }
    m.items.push_back(std::move(it));
  }
  *out = std::move(m);
  return Status::Ok();
}

// Lists subfolders holding a manifest or a journal. A host whose manifest cannot be read is still
// listed, under its folder name with the problem set, so one damaged host does not hide the
// others.
Status ListHosts(const RunInfo& run, std::vector<HostInfo>* out) {
  out->clear();
  std::error_code ec;
  fs::directory_iterator it(run.folder, ec), end;
  if (ec) return Status::Error("cannot read " + PathToUtf8(run.folder) + ": " + ec.message());
  for (; !ec && it != end; it.increment(ec)) {
    if (!IsRealFolder(it->path())) continue;
    std::error_code e2;
    bool has_manifest = fs::exists(it->path() / kManifestFile, e2) || fs::exists(it->path() / kJournalFile, e2);
    if (!has_manifest) continue;
    HostInfo info;
    info.folder = it->path();
    HostManifest m;
    Status s = ReadHostManifest(it->path(), &m);
    if (s) {
      info.host = m.host;
      info.complete = m.complete;
    } else {
      info.host = PathToUtf8(it->path().filename());
      info.problem = s.message();
    }
    out->push_back(std::move(info));
  }
  // Sorted with the platform's name comparison, so the order follows how host names are compared
  // elsewhere and not raw byte order.
  std::sort(out->begin(), out->end(), [](const HostInfo& a, const HostInfo& b) {
    return platform::CompareNames(a.host, b.host) < 0;
  });
  return Status::Ok();
}

// Refuses a registry file that is not a regular file before reading it; parse errors are prefixed
// with the file's path.
Status ReadRegistryBackup(const fs::path& host_folder, RegFile* out) {
  fs::path path = host_folder / kRegistryFile;
  if (std::string p = NonRegularFileProblem(path); !p.empty()) {
    return Status::Error(PathToUtf8(path) + " " + p);
  }
  std::string error;
  auto bytes = ReadFileBytes(path, &error);
  if (!bytes) return Status::Error(error);
  Status s = ParseRegFile(*bytes, out);
  if (!s) return Status::Error(PathToUtf8(path) + ": " + s.message());
  return Status::Ok();
}

// Returns the consecutive blocks the item saved in the registry file, counted in blocks from the
// start of the file.
Status ItemKeyBlocks(const RegFile& file, const ManifestItem& item, std::vector<RegKeyBlock>* out) {
  if (item.reg_count == 0) return Status::Error("the item " + item.item + " saved nothing in the registry file");
  // The second test is written as a subtraction so that a huge reg_first + reg_count cannot wrap
  // and pass; with 10 blocks, reg_first 8 and reg_count 3 are refused since 3 > 10 - 8.
  if (item.reg_first >= file.blocks.size() || item.reg_count > file.blocks.size() - item.reg_first) {
    return Status::Error("the registry file holds fewer keys than the manifest names for " + item.item);
  }
  out->assign(file.blocks.begin() + static_cast<std::ptrdiff_t>(item.reg_first),
              file.blocks.begin() + static_cast<std::ptrdiff_t>(item.reg_first + item.reg_count));
  // The first block must be the item's own key, for a service the configuration's key, so a
  // manifest that no longer lines up with the registry file is caught instead of restoring the
  // wrong keys.
  if (!platform::NamesEqual(out->front().path, item.kind == ItemKind::kService && item.service
                                                   ? item.service->key
                                                   : item.item)) {
    return Status::Error("the registry file does not hold " + item.item + " where the manifest says");
  }
  return Status::Ok();
}

// Returns the first service item whose name matches by the platform's name comparison.
Status FindServiceConfiguration(const HostManifest& manifest, std::string_view service,
                                ServiceConfiguration* out) {
  for (const auto& it : manifest.items) {
    if (it.kind == ItemKind::kService && it.service && platform::NamesEqual(it.service->name, service)) {
      *out = *it.service;
      return Status::Ok();
    }
  }
  return Status::Error("the backup holds no configuration of the service " + std::string(service));
}

// Plain hex without the "sha256:" prefix; callers add it where a fingerprint is compared.
std::string Sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.FinalHex();
}

// The type is hashed as four little-endian bytes whatever the host's byte order, followed by the
// data, so the same value gives the same fingerprint everywhere.
std::string ValueFingerprint(const platform::RegValue& value) {
  Sha256 h;
  uint8_t type[4] = {static_cast<uint8_t>(value.type), static_cast<uint8_t>(value.type >> 8),
                     static_cast<uint8_t>(value.type >> 16), static_cast<uint8_t>(value.type >> 24)};
  h.Update(type, 4);
  h.Update(value.data.data(), value.data.size());
  return "sha256:" + h.FinalHex();
}

std::string KeyTreeFingerprint(const std::vector<RegKeyBlock>& blocks) {
  // Hashed from a form that cannot fail (names regedit cannot hold still
  // count), so that any key read from a host has one.
  Sha256 h;
  // Each path and name is preceded by a tag and its length, so moving bytes between neighbouring
  // names or values changes the hash. Paths are upcased, so case-only differences in key names do
  // not, while value names are hashed as they are.
  for (const auto& b : blocks) {
    std::string upper = platform::UpcaseName(b.path);
    h.Update("K", 1);
    uint64_t n = upper.size();
    // Lengths and the value type are fed in the machine's own byte order, so fingerprints are
    // comparable between builds only on machines of the same byte order.
    h.Update(&n, sizeof n);
    h.Update(upper);
    for (const auto& v : b.values) {
      n = v.name.size();
      h.Update("V", 1);
      h.Update(&n, sizeof n);
      h.Update(v.name);
      h.Update(&v.value.type, sizeof v.value.type);
      n = v.value.data.size();
      h.Update(&n, sizeof n);
      h.Update(v.value.data.data(), v.value.data.size());
    }
  }
  return "sha256:" + h.FinalHex();
}

// ---------------------------------------------------------------------------
// Archive

#ifdef QUORVANE_HAVE_LIBARCHIVE

bool ArchiveSupported() { return true; }

// Holds the libarchive writer, opened lazily by AddFile, and the member names already used.
// `broken` is set by Error and makes every later AddFile fail at once.
struct HostBackupWriter::Archive {
  struct archive* a = nullptr;
  std::set<std::string> members;
  bool broken = false;
  ~Archive() {
    if (a) archive_write_free(a);
  }
  // archive_filter_bytes with -1 counts the bytes leaving the last filter, that is, what has
  // reached the file, which CheckCap adds to the host's total.
  uint64_t bytes() const { return a ? static_cast<uint64_t>(archive_filter_bytes(a, -1)) : 0; }
  Status Error(const std::string& what) {
    broken = true;
    const char* msg = a ? archive_error_string(a) : nullptr;
    return Status::Error(what + (msg ? std::string(": ") + msg : std::string()));
  }
};

// Scans the tar archive for the item's member and returns its bytes along with the path, times and
// attributes stored with it. Its size must equal the manifest's and its SHA-256 must match the
// fingerprint before anything is returned.
Status ExtractFile(const fs::path& host_folder, const ManifestItem& item, ArchivedFile* out) {
  if (item.kind != ItemKind::kFile) return Status::Error(item.item + " is not a file item");
  fs::path path = host_folder / kArchiveFile;
  if (std::string p = NonRegularFileProblem(path); !p.empty()) {
    return Status::Error(PathToUtf8(path) + " " + p);
  }
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  // Frees the reader on every return path, including the early error returns below.
  struct Closer {
    struct archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  std::string name = PathToUtf8(path);
  if (archive_read_open_filename(a, name.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return Status::Error("cannot open " + name + ": " + archive_error_string(a));
  }
  struct archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated; only ARCHIVE_FAILED and ARCHIVE_FATAL, which sort below
    // ARCHIVE_WARN, stop the scan.
    if (r < ARCHIVE_WARN) return Status::Error(name + ": " + archive_error_string(a));
    // Falls back to the raw name when the entry's name cannot be converted to UTF-8; a member that
    // matches neither is skipped.
    const char* member = archive_entry_pathname_utf8(entry);
    if (!member) member = archive_entry_pathname(entry);
    if (!member || item.member != member) continue;
    if (archive_entry_size(entry) < 0 || static_cast<uint64_t>(archive_entry_size(entry)) != item.size) {
      return Status::Error(name + ": the member " + item.member + " does not have the size the manifest names");
    }
    ArchivedFile f;
    f.size = item.size;
    f.path = item.item;
    f.last_write = item.last_write;
    f.creation = item.creation;
    f.attributes = item.attributes;
    // The extended attributes written by AddFile take precedence over the manifest's copies; a
    // missing attribute leaves the manifest's value in place.
    archive_entry_xattr_reset(entry);
    const char* xname = nullptr;
    const void* xvalue = nullptr;
    size_t xsize = 0;
    while (archive_entry_xattr_next(entry, &xname, &xvalue, &xsize) == ARCHIVE_OK) {
      std::string v(static_cast<const char*>(xvalue), xsize);
      std::string_view n = xname;
      if (n == "quorvane.path") f.path = v;
      else if (n == "quorvane.attributes") f.attributes = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
      else if (n == "quorvane.last_write") f.last_write = std::strtoull(v.c_str(), nullptr, 10);
      else if (n == "quorvane.creation") f.creation = std::strtoull(v.c_str(), nullptr, 10);
    }
    // Reads until the size named by the manifest; a zero read ends early, and then the length
    // check below reports the member as cut short.
    f.bytes.resize(item.size);
    size_t got = 0;
    while (got < f.bytes.size()) {
      la_ssize_t n = archive_read_data(a, f.bytes.data() + got, f.bytes.size() - got);
      if (n < 0) return Status::Error(name + ": " + archive_error_string(a));
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != f.bytes.size()) return Status::Error(name + ": the member " + item.member + " is cut short");
    if ("sha256:" + Sha256Hex(f.bytes) != item.fingerprint) {
      return Status::Error(name + ": the bytes of " + item.member + " do not match their fingerprint");
    }
    *out = std::move(f);
    return Status::Ok();
  }
  return Status::Error(name + " holds no member " + item.member);
}

#else

// Without libarchive no file can be archived or extracted: AddFile and ExtractFile return errors
// and the stub archive is always broken.
bool ArchiveSupported() { return false; }

// Stub that reports zero bytes, so bytes_written and CheckCap work unchanged.
struct HostBackupWriter::Archive {
  bool broken = true;
  uint64_t bytes() const { return 0; }
};

Status ExtractFile(const fs::path&, const ManifestItem&, ArchivedFile*) {
  return Status::Error("this build cannot read file archives");
}

#endif

// ---------------------------------------------------------------------------
// Writer

HostBackupWriter::~HostBackupWriter() = default;

// Creates the backup folder if needed and then a run folder named from `when` and a random suffix.
// A name already taken is retried, up to 64 times, and any other creation error stops at once.
Status CreateRunFolder(const fs::path& backup_folder, std::chrono::system_clock::time_point when,
                       RunInfo* out) {
  std::string error;
  if (!EnsureDirectory(backup_folder, &error)) {
    return Status::Error("cannot create the backup folder " + PathToUtf8(backup_folder) + ": " + error);
  }
  std::random_device rd;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = MakeRunName(when, rd());
    fs::path folder = backup_folder / name;
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists, which is how
    // a taken name is told from a real failure.
    if (!fs::create_directory(folder, ec)) {
      if (ec) return Status::Error("cannot create " + PathToUtf8(folder) + ": " + ec.message());
      continue;  // taken
    }
    JsonValue run = JsonValue::MakeObject();
    run.Set("run", name);
    run.Set("format", kManifestFormat);
    // The start is kept as a decimal string; RunStartedNs reads it back as digits, so its full
    // 64-bit value is not rounded by a JSON number.
    run.Set("started_ns", std::to_string(static_cast<uint64_t>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count())));
    // The run folder is only handed out once its run file was written; on failure the empty folder
    // stays behind without a run file.
    if (Status s = WriteFileAtomic(folder / kRunFile, WriteJson(run)); !s) return s;
    *out = RunInfo{name, folder};
    return Status::Ok();
  }
  return Status::Error("no free run name in " + PathToUtf8(backup_folder));
}

Status HostBackupWriter::Create(const fs::path& run_folder, std::string run_name, std::string host,
                                uint64_t cap_bytes, std::unique_ptr<HostBackupWriter>* out) {
  if (!IsRealFolder(run_folder)) return Status::Error("the run folder " + PathToUtf8(run_folder) + " is missing");
  std::string base = HostFolderName(host);
  fs::path folder;
  std::string folder_name;
  for (int n = 1;; ++n) {
    if (n > 1000) return Status::Error("no free folder for host " + host);
    folder_name = n == 1 ? base : base + "-" + std::to_string(n);
    folder = run_folder / folder_name;
    std::error_code ec;
    // Creating the folder is the claim itself, so two writers of hosts with the same folder name
    // cannot share one.
    if (fs::create_directory(folder, ec)) break;
    if (ec) return Status::Error("cannot create " + PathToUtf8(folder) + ": " + ec.message());
  }
  std::unique_ptr<HostBackupWriter> w(new HostBackupWriter());
  w->folder_ = folder;
  w->cap_bytes_ = cap_bytes;
  w->manifest_.run = std::move(run_name);
  w->manifest_.host = std::move(host);
  w->manifest_.folder = folder_name;
  w->archive_ = std::make_unique<Archive>();
  JsonValue head = JsonValue::MakeObject();
  head.Set("run", w->manifest_.run);
  head.Set("host", w->manifest_.host);
  head.Set("folder", folder_name);
  std::string line = WriteJson(head, false) + "\n";
  if (Status s = AppendToFile(folder / kJournalFile, line); !s) return s;
  // The head line counts towards the cap like every later journal line.
  w->journal_bytes_ = line.size();
  *out = std::move(w);
  return Status::Ok();
}

uint64_t HostBackupWriter::bytes_written() const {
  // The cap covers everything on disk for the host: registry file, journal and archive.
  return reg_bytes_ + journal_bytes_ + (archive_ ? archive_->bytes() : 0);
}

// Refuses any write after Finish. `now + more < now` catches an addition that wraps, which would
// otherwise look small enough to pass.
Status HostBackupWriter::CheckCap(uint64_t more) const {
  if (finished_) return Status::Error("the backup of this host is already closed");
  uint64_t now = bytes_written();
  if (now + more > cap_bytes_ || now + more < now) {
    return Status::Error("the backup would pass its size cap of " + std::to_string(cap_bytes_) + " bytes");
  }
  return Status::Ok();
}

// Appends blocks to the host's registry file and returns in `*first` the index of the first of
// them, counted over all blocks written so far, so that ItemKeyBlocks can find them after parsing
// the whole file.
Status HostBackupWriter::AppendRegistry(const std::vector<RegKeyBlock>& blocks, uint64_t* first) {
  std::string body;
  if (Status s = FormatRegBlocks(blocks, &body); !s) return s;
  std::string bytes;
  // The first write starts the file with a UTF-16LE byte order mark and the header line; later
  // writes only add blocks.
  if (reg_bytes_ == 0) bytes = "\xFF\xFE" + ToUtf16Le(std::string(kRegFileHeader) + "\r\n");
  bytes += ToUtf16Le(body);
  // 512 bytes of room are kept on top of the registry text for the journal line that Record writes
  // next.
  if (Status s = CheckCap(bytes.size() + 512); !s) return s;
  if (Status s = AppendToFile(folder_ / kRegistryFile, bytes); !s) return s;
  reg_bytes_ += bytes.size();
  *first = reg_blocks_;
  reg_blocks_ += blocks.size();
  // Keyed by the upcased path, so a later save of the same key replaces the earlier copy that
  // SavedKey returns.
  for (const RegKeyBlock& b : blocks) saved_keys_[platform::UpcaseName(b.path)] = b;
  return Status::Ok();
}

// Looks up the latest saved copy of a key by its upcased path; returns null when it was never
// saved. The pointer is into saved_keys_ and stays valid until that key is saved again.
const RegKeyBlock* HostBackupWriter::SavedKey(std::string_view path) const {
  auto it = saved_keys_.find(platform::UpcaseName(path));
  return it == saved_keys_.end() ? nullptr : &it->second;
}

// Numbers items from 1 in recording order. The journal line is written first and the item is only
// added in memory when that succeeds, so a failed write leaves the sequence unchanged.
Status HostBackupWriter::Record(ManifestItem item) {
  item.sequence = manifest_.items.size() + 1;
  std::string line = WriteJournalLine(item) + "\n";
  if (Status s = AppendToFile(folder_ / kJournalFile, line); !s) return s;
  journal_bytes_ += line.size();
  manifest_.items.push_back(std::move(item));
  return Status::Ok();
}

// Streams one file from `source` into the host's tar archive, hashing it on the way, and then
// records a file item. The read must yield exactly `file.size` bytes: more fails at once as grown,
// fewer fails after the entry is closed as shrunk.
Status HostBackupWriter::AddFile(const FileToSave& file, ByteSource& source) {
#ifndef QUORVANE_HAVE_LIBARCHIVE
  (void)file;
  (void)source;
  return Status::Error("this build cannot write file archives");
#else
  if (archive_->broken) return Status::Error("the file archive of this host could not be written");
  // Reserves the file's size plus room for the pax header, which carries the path twice (member
  // name and attribute), before anything is written.
  if (Status s = CheckCap(file.size + 4096 + file.path.size() * 2); !s) return s;
  // The archive is created on the first file only, so a host that saves no file has no archive.
  if (!archive_->a) {
    fs::path path = folder_ / kArchiveFile;
    if (std::string p = NonRegularFileProblem(path); !p.empty()) {
      archive_->broken = true;
      return Status::Error(PathToUtf8(path) + " " + p);
    }
    archive_->a = archive_write_new();
    archive_write_set_format_pax(archive_->a);
    // Unblocked: each entry reaches the file as it is written, so what was
    // saved before a change is on disk when the change is made.
    archive_write_set_bytes_per_block(archive_->a, 0);
    std::string name = PathToUtf8(path);
    if (archive_write_open_filename(archive_->a, name.c_str()) != ARCHIVE_OK) {
      return archive_->Error("cannot create " + name);
    }
  }
  std::string member = MemberName(file.path);
  // A second file with the same member name gets ".~N", N being the sequence its item will have,
  // so no member is shadowed; ExtractFile looks members up by this exact name.
  if (archive_->members.count(member)) member += ".~" + std::to_string(manifest_.items.size() + 1);
  struct EntryFree {
    archive_entry* e;
    ~EntryFree() { archive_entry_free(e); }
  } entry{archive_entry_new()};
  archive_entry_set_pathname_utf8(entry.e, member.c_str());
  archive_entry_set_filetype(entry.e, AE_IFREG);
  // Only the read-only attribute is reflected in the tar mode; the full attributes travel in the
  // extended attributes below.
  archive_entry_set_perm(entry.e, (file.attributes & win::FILE_ATTRIBUTE_READONLY) ? 0444 : 0644);
  archive_entry_set_size(entry.e, static_cast<la_int64_t>(file.size));
  // FILETIME counts 100 ns steps from 1601; times before the Unix epoch get no mtime. For example,
  // kUnixEpochAsFileTime + 15000000 becomes 1 second and 500000000 ns.
  if (file.last_write >= kUnixEpochAsFileTime) {
    uint64_t t = file.last_write - kUnixEpochAsFileTime;
    archive_entry_set_mtime(entry.e, static_cast<time_t>(t / 10000000), static_cast<long>((t % 10000000) * 100));
  }
  // The original path, attributes and times are stored as pax extended attributes, which
  // ExtractFile reads back in preference to the manifest.
  auto xattr = [&](const char* name, const std::string& v) {
    archive_entry_xattr_add_entry(entry.e, name, v.data(), v.size());
  };
  xattr("quorvane.path", file.path);
  xattr("quorvane.attributes", std::to_string(file.attributes));
  xattr("quorvane.last_write", std::to_string(file.last_write));
  xattr("quorvane.creation", std::to_string(file.creation));
  if (archive_write_header(archive_->a, entry.e) != ARCHIVE_OK) {
    return archive_->Error("cannot write the archive entry of " + file.path);
  }
  Sha256 hash;
  std::vector<char> buffer(64 * 1024);
  uint64_t total = 0;
  Status problem;
  while (true) {
    uint32_t got = 0;
    // Reads in 64 KiB pieces; a read error ends the loop with the problem kept, so the entry can
    // still be closed below.
    Status s = source.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
    if (!s) {
      problem = Status::Error("cannot read " + file.path + ": " + s.message());
      break;
    }
    if (got == 0) break;
    // Refuses bytes past the announced size, since the tar header already fixed the entry's
    // length.
    if (total + got > file.size) {
      problem = Status::Error(file.path + " grew while it was saved");
      break;
    }
    hash.Update(buffer.data(), got);
    if (archive_write_data(archive_->a, buffer.data(), got) != static_cast<la_ssize_t>(got)) {
      return archive_->Error("cannot write " + file.path + " to the archive");
    }
    total += got;
  }
  // Only when the read itself raised no error is a short total reported as shrinking.
  if (problem && total != file.size) problem = Status::Error(file.path + " shrank while it was saved");
  // Pads a short entry, so that the archive stays readable after a failure.
  if (archive_write_finish_entry(archive_->a) != ARCHIVE_OK) {
    return archive_->Error("cannot end the archive entry of " + file.path);
  }
  // A failed file leaves a padded entry in the archive but no manifest item, and its member name
  // is not marked as used.
  if (!problem) return problem;
  archive_->members.insert(member);

  // The manifest keeps the fingerprint ExtractFile checks, along with size, times and attributes,
  // so the file can be found and verified without the archive's own headers.
  ManifestItem item;
  item.kind = ItemKind::kFile;
  item.item = file.path;
  item.member = member;
  item.fingerprint = "sha256:" + hash.FinalHex();
  item.size = file.size;
  item.last_write = file.last_write;
  item.creation = file.creation;
  item.attributes = file.attributes;
  item.detail = file.detail;
  return Record(std::move(item));
#endif
}

// A folder item records only path and attributes; 256 bytes are reserved for its journal line.
Status HostBackupWriter::AddFolder(const std::string& path, uint32_t attributes, const std::string& detail) {
  if (Status s = CheckCap(path.size() + 256); !s) return s;
  ManifestItem item;
  item.kind = ItemKind::kFolder;
  item.item = path;
  item.attributes = attributes;
  item.detail = detail;
  return Record(std::move(item));
}

// Saves a key with its subtree into the registry file and records it; the first block must be the
// key itself, which ItemKeyBlocks relies on when the item is restored.
Status HostBackupWriter::AddKey(const std::string& key, const std::vector<RegKeyBlock>& blocks) {
  if (blocks.empty() || !platform::NamesEqual(blocks.front().path, key)) {
    return Status::Error("the saved subtree of " + key + " does not start with the key");
  }
  ManifestItem item;
  item.kind = ItemKind::kKey;
  item.item = key;
  // The fingerprint is taken from the blocks as read, before AppendRegistry formats them.
  item.fingerprint = KeyTreeFingerprint(blocks);
  if (Status s = AppendRegistry(blocks, &item.reg_first); !s) return s;
  item.reg_count = blocks.size();
  return Record(std::move(item));
}

// Saves one value as a one-block entry in the registry file, so it can be restored from there or
// from the copy kept in `before`; the cap is checked inside AppendRegistry.
Status HostBackupWriter::AddValue(const std::string& key, const std::string& name,
                                  const platform::RegValue& value) {
  ManifestItem item;
  item.kind = ItemKind::kValue;
  item.item = key;
  item.value_name = name;
  item.fingerprint = ValueFingerprint(value);
  item.before = value;
  if (Status s = AppendRegistry({RegKeyBlock{key, {RegFileValue{name, value}}}}, &item.reg_first); !s) return s;
  item.reg_count = 1;
  return Record(std::move(item));
}

// Records a value about to be written: the previous value when there was one, and the new one.
// Nothing goes to the registry file, so the cap reserves room for both values as hex (twice their
// bytes) plus names and overhead.
Status HostBackupWriter::AddValueWritten(const std::string& key, const std::string& name,
                                         const std::optional<platform::RegValue>& before,
                                         const platform::RegValue& after) {
  if (Status s = CheckCap(key.size() + name.size() + after.data.size() * 2 +
                          (before ? before->data.size() * 2 : 0) + 512);
      !s) {
    return s;
  }
  ManifestItem item;
  item.kind = ItemKind::kValueWritten;
  item.item = key;
  item.value_name = name;
  // A value that did not exist before has no fingerprint and no `before`.
  if (before) item.fingerprint = ValueFingerprint(*before);
  item.before = before;
  item.after = after;
  return Record(std::move(item));
}

// Records a service's configuration and, when given, its key with subtree; the key's first block
// must be the configuration's key, which ItemKeyBlocks checks again when reading. Without key
// blocks only a 1 KiB cap check stands in for AppendRegistry's.
Status HostBackupWriter::AddService(const ServiceConfiguration& config,
                                    const std::vector<RegKeyBlock>& key_blocks) {
  ManifestItem item;
  item.kind = ItemKind::kService;
  item.item = config.name;
  item.service = config;
  if (!key_blocks.empty()) {
    if (!platform::NamesEqual(key_blocks.front().path, config.key)) {
      return Status::Error("the saved key of the service " + config.name + " is not its key");
    }
    item.fingerprint = KeyTreeFingerprint(key_blocks);
    if (Status s = AppendRegistry(key_blocks, &item.reg_first); !s) return s;
    item.reg_count = key_blocks.size();
  } else if (Status s = CheckCap(1024); !s) {
    return s;
  }
  return Record(std::move(item));
}

// Records a change to a service's start type or state with the values known before and after; each
// may be absent.
Status HostBackupWriter::AddServiceChange(const std::string& service, const std::string& detail,
                                          std::optional<uint32_t> start_type_before,
                                          std::optional<uint32_t> start_type_after,
                                          std::optional<uint32_t> state_before) {
  if (Status s = CheckCap(service.size() + detail.size() + 256); !s) return s;
  ManifestItem item;
  item.kind = ItemKind::kServiceChange;
  item.item = service;
  item.detail = detail;
  item.start_type_before = start_type_before;
  item.start_type_after = start_type_after;
  item.state_before = state_before;
  return Record(std::move(item));
}

// Closes the host's backup once; later calls succeed without doing anything. Errors from closing
// the archive or ending the registry file do not stop the manifest from being written: the first
// such error becomes its failure line unless one was given.
Status HostBackupWriter::Finish(const std::string& failure) {
  if (finished_) return Status::Ok();
  finished_ = true;
  Status result;
#ifdef QUORVANE_HAVE_LIBARCHIVE
  if (archive_ && archive_->a) {
    if (archive_write_close(archive_->a) != ARCHIVE_OK && result) {
      result = archive_->Error("cannot end the file archive");
    }
  }
#endif
  // The archive is released even when closing failed, so its destructor does not close it again.
  archive_.reset();
  if (reg_bytes_ > 0) {
    // Ends the registry file with a blank line, and only when it was started.
    if (Status s = AppendToFile(folder_ / kRegistryFile, ToUtf16Le("\r\n")); !s && result) result = s;
  }
  // `complete` marks a manifest written by Finish, as opposed to one rebuilt from a journal, which
  // is never complete.
  manifest_.complete = true;
  manifest_.failure = failure;
  if (!result && manifest_.failure.empty()) manifest_.failure = result.message();
  // The manifest is written atomically before the journal is deleted, so at every moment one of
  // the two describes the host; a journal left behind is ignored because ReadHostManifest prefers
  // the manifest.
  if (Status s = WriteFileAtomic(folder_ / kManifestFile, WriteManifest(manifest_)); !s) return s;
  std::error_code ec;
  fs::remove(folder_ / kJournalFile, ec);
  return result;
}

}  // namespace quorvane::backup
