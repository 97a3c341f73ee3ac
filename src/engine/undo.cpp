/*
 * Puts a backup run back on its hosts. UndoRun opens the run and picks the requested hosts, noting
 * any requested host the run lacks. It hands hosts to worker threads through a shared counter, and
 * each result is stored at its host's index and passed to on_host under one lock. For each host,
 * HostUndo::Run first accepts the manifest only if it exists, can be read, is complete and names
 * this host. It then replays the items newest first, giving most items one ItemLine with an
 * Outcome. One HostUndo shares registry connections, loaded user hives, the once-read registry
 * backup and the services it has recreated; a later Key item of such a service merges into the key
 * instead of counting as re-created.
 */
#include "engine/undo.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "protection/canonical_form.h"
#include "protection/safety_floor.h"
#include "remote/folder_variables.h"
#include "remote/removal.h"
#include "remote/user_hive.h"
#include "support/file_util.h"
#include "support/text.h"

namespace quorvane::undo {
namespace fs = std::filesystem;
using backup::ItemKind;
using backup::ManifestItem;
using platform::Ctx;
using platform::RegKeyPtr;
using platform::RegRoot;
using platform::RegValue;

// A value outside the enumerators falls through the switch and reads as "FAILED".
const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRestored: return "RESTORED";
    case Outcome::kAlreadyInPlace: return "ALREADY IN PLACE";
    case Outcome::kChangedSinceRun: return "NOT RESTORED - CHANGED SINCE THE RUN";
    case Outcome::kRecreatedSinceRun: return "NOT RESTORED - RE-CREATED SINCE THE RUN";
    case Outcome::kNotRestorable: return "NOT RESTORED";
    case Outcome::kRefused: return "REFUSED";
    case Outcome::kFailed: return "FAILED";
  }
  return "FAILED";
}

// Only refused and failed items fail a host. Already in place, changed or re-created since the
// run, and not restorable do not.
bool IsFailure(Outcome outcome) { return outcome == Outcome::kRefused || outcome == Outcome::kFailed; }

// For example, kRestored with no detail and item "\\PC1\C$\a.txt" gives "RESTORED ->
// \\PC1\C$\a.txt". With a detail it gives "FAILED - ERROR X -> item".
std::string ItemLine::Text() const {
  std::string text = OutcomeText(outcome);
  if (!detail.empty()) text += " - " + detail;
  return text + " -> " + item;
}

size_t HostResult::Count(Outcome outcome) const {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [&](const ItemLine& l) { return l.outcome == outcome; }));
}

// A host-wide failure message fails the host even when it has no lines, as when the manifest is
// refused.
bool HostResult::Failed() const {
  if (!failure.empty()) return true;
  return std::any_of(lines.begin(), lines.end(), [](const ItemLine& l) { return IsFailure(l.outcome); });
}

// A run fails when any one of its hosts fails.
bool RunResult::Failed() const {
  return std::any_of(hosts.begin(), hosts.end(), [](const HostResult& h) { return h.Failed(); });
}

namespace {

constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kUsersRoot = "HKEY_USERS";
// Only these four attribute bits are written back to restored files and folders.
constexpr uint32_t kKeptAttributes = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN |
                                     win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_ARCHIVE;
// Files are written in pieces of at most 1048576 bytes per Write call.
constexpr uint32_t kChunk = 1u << 20;

std::string ErrorText(win::Error e) { return "ERROR " + win::ErrorName(e); }

// A computer name without the two backslashes a caller may give it.
std::string BareHost(std::string_view host) {
  while (!host.empty() && host.front() == '\\') host.remove_prefix(1);
  return std::string(host);
}

// "S-1-5-21-...", optionally with "_Classes": the name of a user's hive.
bool IsUserHiveName(std::string_view name) {
  // For example, "S-1-5-21-7-9_Classes" loses its suffix and passes. "S-1-" is too short, and
  // ".DEFAULT" lacks the prefix, so both fail.
  if (name.size() > 8 && EqualsNoCase(name.substr(name.size() - 8), "_Classes")) {
    name.remove_suffix(8);
  }
  if (name.size() < 5 || !StartsWithNoCase(name, "S-1-")) return false;
  // After "S-1-", only digits and dashes may follow.
  return std::all_of(name.begin() + 4, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// A saved key split into its root and its path below the root ("SID\..."
// for HKEY_USERS), with the floor's view of it (the path below the hive).
struct KeyRef {
  // Set by KeyProblem before any check of the path below it can fail.
  RegRoot root = RegRoot::kLocalMachine;
  std::string path;        // relative to the root
  // For HKEY_USERS this is the path after the SID; for HKEY_LOCAL_MACHINE it is the same as
  // `path`.
  std::string below_hive;  // what the floor checks
};

// Why the key may not be written, or "". A key that holds a value to put
// back passes the value's own check instead (`as_key` false): a shared value
// key such as Run is never removed, but its values may be.
std::string KeyProblem(std::string_view full, KeyRef* out, bool as_key = true) {
  // For example, "HKEY_USERS\S-1-5-21-7\Software\Acme" gives root kUsers, path
  // "S-1-5-21-7\Software\Acme" and below_hive "Software\Acme".
  std::string_view rest;
  if (StartsWithNoCase(full, std::string(kMachineRoot) + "\\")) {
    out->root = RegRoot::kLocalMachine;
    rest = full.substr(kMachineRoot.size() + 1);
    out->path = std::string(rest);
    out->below_hive = out->path;
  } else if (StartsWithNoCase(full, std::string(kUsersRoot) + "\\")) {
    out->root = RegRoot::kUsers;
    rest = full.substr(kUsersRoot.size() + 1);
    size_t slash = rest.find('\\');
    if (slash == std::string_view::npos || !IsUserHiveName(rest.substr(0, slash))) {
      return "Registry key is not in a user's hive";
    }
    out->path = std::string(rest);
    out->below_hive = std::string(rest.substr(slash + 1));
  } else {
    return "Registry key is not below a root the project can name";
  }
  // A hive's root itself (nothing below it) is always refused, with the floor's own reason.
  if (TrimView(out->below_hive).empty()) return std::string(protection::kHiveRootReason);
  // For a value's key, only the key's spelling is checked. Whether the value may be written is
  // decided by the value's own check.
  if (!as_key) {
    std::string_view reason = protection::NonCanonicalReason(out->below_hive, protection::NameKind::kKey);
    return reason.empty() ? "" : "Registry key is not written as Windows reads it (" + std::string(reason) + ")";
  }
  std::string refusal = remote::KeyRemovalRefusal(out->below_hive);
  // Only the text before kRefusedSeparator becomes the line's detail.
  if (!refusal.empty()) return refusal.substr(0, refusal.find(remote::kRefusedSeparator));
  return "";
}

// `path` equals `ancestor` or lies below it (both full key paths).
bool KeyAtOrBelow(std::string_view path, std::string_view ancestor) {
  // For example, ancestor "HKLM\A" matches "HKLM\A" and "HKLM\A\B" but not "HKLM\AB", because of
  // the backslash test. Case is ignored.
  if (path.size() < ancestor.size() || !EqualsNoCase(path.substr(0, ancestor.size()), ancestor)) return false;
  return path.size() == ancestor.size() || path[ancestor.size()] == '\\';
}

// The program of a service's command line: quotes gone, cut after its
// extension, with the usual system-root prefixes of drivers resolved.
std::string ServiceProgram(std::string_view binary_path) {
  // For example, "\"C:\Program Files\Acme\svc.exe\" -k run" loses its quotes and is cut after
  // ".exe". The extensions are tried in this order, so ".exe" wins over an earlier ".dll".
  std::string text = Trim(binary_path);
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  for (std::string_view ext : {".exe", ".sys", ".dll"}) {
    // tolower keeps the length, so a position found in the folded copy cuts the original text at
    // the same place.
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t at = folded.find(ext);
    if (at != std::string::npos) {
      text.resize(at + ext.size());
      break;
    }
  }
  return text;
}

// Accounts a service runs under without a password.
bool AccountNeedsNoPassword(const backup::ServiceConfiguration& c) {
  // Kernel and file-system drivers take no account, so they always pass.
  if (c.service_type & (win::SERVICE_KERNEL_DRIVER | win::SERVICE_FILE_SYSTEM_DRIVER)) return true;
  std::string_view a = TrimView(c.account);
  // An empty account passes, so the check of `a.back()` below only ever sees a non-empty name.
  if (a.empty()) return true;
  for (std::string_view builtin :
       {"LocalSystem", ".\\LocalSystem", "NT AUTHORITY\\SYSTEM", "NT AUTHORITY\\LocalService",
        "NT AUTHORITY\\Local Service", "NT AUTHORITY\\NetworkService",
        "NT AUTHORITY\\Network Service"}) {
    if (EqualsNoCase(a, builtin)) return true;
  }
  // Virtual accounts and managed service accounts have no password to give.
  return StartsWithNoCase(a, "NT SERVICE\\") || a.back() == '$';
}

// "\\HOST\C$\a\b\c" -> "\\HOST\C$\a", "\\HOST\C$\a\b" (the ancestors below
// the share root, outermost first).
std::vector<std::string> ShareAncestors(std::string_view share_path) {
  // For example, "\\HOST\C$\a\b\c" scans from the backslash after '$' and yields "\\HOST\C$\a" and
  // "\\HOST\C$\a\b". The path itself is left out, and a path without '$' gives nothing.
  std::vector<std::string> out;
  size_t root = share_path.find('$');
  if (root == std::string_view::npos) return out;
  size_t pos = share_path.find('\\', root);
  while (pos != std::string_view::npos) {
    size_t next = share_path.find('\\', pos + 1);
    if (next == std::string_view::npos) break;
    out.emplace_back(share_path.substr(0, next));
    pos = next;
  }
  return out;
}

// Undoes one host's backup folder. An object serves a single Run; it caches registry roots, hives
// and the registry backup across that host's items, and writes its lines into the caller's
// HostResult.
class HostUndo {
 public:
  HostUndo(platform::IPlatform& p, Ctx ctx, const fs::path& folder, std::string host,
           const Limits& limits, HostResult* result)
      : p_(p), ctx_(ctx), folder_(folder), host_(std::move(host)), limits_(limits), r_(*result) {}

  void Run();

 private:
  // Every item's result passes through here, so the lines keep the order in which the items were
  // processed.
  void Line(Outcome o, const ManifestItem& item, std::string shown, std::string detail = "") {
    r_.lines.push_back(ItemLine{o, item.kind, std::move(shown), std::move(detail)});
  }
  // The root key of the host, connected once.
  win::Error Root(RegRoot root, platform::RegistryKey** out);
  bool RegistryReady(const ManifestItem& item, std::string shown);
  win::Error HiveLoaded(const KeyRef& ref);
  // Says why a registry item cannot be written now, or returns true.
  bool CanWrite(const KeyRef& ref, const ManifestItem& item, const std::string& shown) {
    win::Error e = HiveLoaded(ref);
    if (e == win::ERROR_SUCCESS) return true;
    Line(Outcome::kFailed, item, shown,
         e == win::ERROR_NOT_READY ? "THE USER'S HIVE IS NOT LOADED ON THE HOST (THE USER IS NOT LOGGED ON)"
                                   : "FAILED TO CONNECT TO REGISTRY: " + ErrorText(e));
    return false;
  }

  void File(const ManifestItem& item);
  void Folder(const ManifestItem& item);
  void Key(const ManifestItem& item);
  void Value(const ManifestItem& item);
  void ValueWritten(const ManifestItem& item);
  void Service(const ManifestItem& item);
  void ServiceChange(const ManifestItem& item);

  win::Error EnsureFolders(const std::string& share_path);
  win::Error WriteBlocks(RegRoot root, const std::vector<backup::RegKeyBlock>& blocks,
                         std::string_view from_prefix, std::string_view to_prefix, bool only_missing);
  win::Error DropValuesTheKeyLacked(const std::string& key_path, const backup::RegKeyBlock& saved);
  bool PendingRenamesOnlyShrink(const RegValue& current, const std::optional<RegValue>& target);

  platform::IPlatform& p_;
  Ctx ctx_;
  fs::path folder_;
  std::string host_;
  Limits limits_;
  HostResult& r_;
  // One connection per root, reused by every later item of the host.
  std::map<RegRoot, RegKeyPtr> roots_;
  // A failed connection is remembered, so later items get the same error without trying again.
  std::map<RegRoot, win::Error> root_errors_;
  std::set<std::string> created_service_keys_;  // ServiceKeyId of services this undo created
  // Hives of users who are not logged on, loaded here (null: could not be);
  // declared after the roots so that they are unloaded first.
  std::map<std::string, std::unique_ptr<remote::ScopedUserHive>> hives_;
  // Read on the first registry item that needs it.
  std::optional<backup::RegFile> reg_;
  // The first read error. Every later item that needs the backup is refused with the same text.
  std::string reg_error_;
  // Stays 0 when the archive's size cannot be read. Every saved file larger than 0 bytes is then
  // refused for size.
  uint64_t archive_bytes_ = 0;
  backup::HostManifest manifest_;
};

// Returns a cached root or a cached failure before opening a new connection to the host.
win::Error HostUndo::Root(RegRoot root, platform::RegistryKey** out) {
  if (auto it = roots_.find(root); it != roots_.end()) {
    *out = it->second.get();
    return win::ERROR_SUCCESS;
  }
  if (auto it = root_errors_.find(root); it != root_errors_.end()) return it->second;
  RegKeyPtr key;
  win::Error e = p_.Registry().ConnectRegistry(ctx_, host_, root, &key);
  if (e != win::ERROR_SUCCESS) {
    root_errors_[root] = e;
    return e;
  }
  *out = key.get();
  roots_[root] = std::move(key);
  return win::ERROR_SUCCESS;
}

// A key of a user's hive is written only while that hive is loaded: below
// HKEY_USERS a missing hive would otherwise become a new key of its own.
win::Error HostUndo::HiveLoaded(const KeyRef& ref) {
  // Only HKEY_USERS keys depend on a hive, so other roots pass at once.
  if (ref.root != RegRoot::kUsers) return win::ERROR_SUCCESS;
  platform::RegistryKey* base = nullptr;
  win::Error e = Root(ref.root, &base);
  if (e != win::ERROR_SUCCESS) return e;
  // The first component of an HKEY_USERS path is the SID, as KeyProblem has checked.
  const std::string sid = ref.path.substr(0, ref.path.find('\\'));
  RegKeyPtr hive;
  e = base->OpenKey(ctx_, sid, win::KEY_READ, &hive);
  // Success means the hive is loaded. Any error other than not-found is passed up as is.
  if (e != win::ERROR_FILE_NOT_FOUND) return e;
  // A user who is not logged on: the hive is loaded from the profile for the
  // rest of this host's undo, as the run loaded it, and unloaded at its end.
  const std::string folded = platform::UpcaseName(sid);
  // A hive already tried for this SID that is still not found here counts as not ready, so a
  // failed load is never repeated.
  if (auto it = hives_.find(folded); it != hives_.end()) return win::ERROR_NOT_READY;
  std::string profile;
  // When the profile path cannot be read, ScopedUserHive is given an empty path.
  if (!remote::GetProfileImagePath(p_, ctx_, host_, sid, &profile)) profile.clear();
  auto scoped = std::make_unique<remote::ScopedUserHive>(p_, ctx_, host_, sid, profile);
  const bool available = scoped->available();
  // A null entry records the failed attempt for the check above.
  hives_[folded] = available ? std::move(scoped) : nullptr;
  return available ? win::ERROR_SUCCESS : win::ERROR_NOT_READY;
}

// The id Service records when it creates a service and the id Key looks up both pass through this
// same folding, so they can be compared as equal.
std::string ServiceKeyId(std::string_view below_hive) {
  return protection::ViewNeutralKey(protection::CanonicalForm(below_hive, protection::NameKind::kKey));
}

// Reads the registry backup at most once, whether the read succeeds or fails, and refuses the item
// when it cannot be read.
bool HostUndo::RegistryReady(const ManifestItem& item, std::string shown) {
  if (reg_) return true;
  if (reg_error_.empty()) {
    backup::RegFile file;
    Status s = backup::ReadRegistryBackup(folder_, &file);
    if (s) {
      reg_ = std::move(file);
      return true;
    }
    reg_error_ = s.message();
  }
  Line(Outcome::kRefused, item, std::move(shown), "THE REGISTRY BACKUP CANNOT BE READ (" + reg_error_ + ")");
  return false;
}

void HostUndo::Run() {
  std::error_code ec;
  // A journal without a manifest marks a run that was cut short, so the message differs from a
  // folder that has neither.
  if (!fs::exists(folder_ / backup::kManifestFile, ec)) {
    r_.failure = fs::exists(folder_ / backup::kJournalFile, ec)
                     ? "THE HOST'S BACKUP IS INCOMPLETE (NO MANIFEST: THE RUN WAS CUT SHORT) - NOTHING RESTORED"
                     : "THE HOST'S BACKUP HAS NO MANIFEST - NOTHING RESTORED";
    return;
  }
  if (Status s = backup::ReadHostManifest(folder_, &manifest_); !s) {
    r_.failure = "THE HOST'S MANIFEST CANNOT BE READ (" + s.message() + ") - NOTHING RESTORED";
    return;
  }
  r_.run = manifest_.run;
  r_.complete_backup = manifest_.complete;
  // An incomplete backup restores nothing at all, not even the items it does list.
  if (!manifest_.complete) {
    r_.failure = "THE HOST'S BACKUP IS INCOMPLETE - NOTHING RESTORED";
    return;
  }
  // The manifest must name the host being undone (backslashes and case aside), so one host's
  // backup is never replayed on another.
  if (!platform::NamesEqual(BareHost(manifest_.host), host_)) {
    r_.failure = "THE MANIFEST NAMES ANOTHER HOST (" + manifest_.host + ") - NOTHING RESTORED";
    return;
  }
  // Only the size is needed, to bound saved file sizes. An unreadable size leaves it at 0.
  if (uintmax_t size = fs::file_size(folder_ / backup::kArchiveFile, ec); !ec) archive_bytes_ = size;

  std::vector<const ManifestItem*> order;
  order.reserve(manifest_.items.size());
  // The items are reversed before sorting. The stable sort by descending sequence then keeps equal
  // sequences in reverse file order: sequences 1, 2, 2 at A, B, C give C, B, A.
  for (auto it = manifest_.items.rbegin(); it != manifest_.items.rend(); ++it) order.push_back(&*it);
  // The last change first; the sequence decides, then the file's order.
  std::stable_sort(order.begin(), order.end(),
                   [](const ManifestItem* a, const ManifestItem* b) { return a->sequence > b->sequence; });
  for (const ManifestItem* item : order) {
    // The stop is tested between items. Items already handled keep their lines, and the rest get
    // none.
    if (ctx_.Check() != win::ERROR_SUCCESS) {
      r_.failure = "STOPPED - THE REMAINING ITEMS WERE NOT RESTORED";
      return;
    }
    switch (item->kind) {
      case ItemKind::kFile: File(*item); break;
      case ItemKind::kFolder: Folder(*item); break;
      case ItemKind::kKey: Key(*item); break;
      case ItemKind::kValue: Value(*item); break;
      case ItemKind::kValueWritten: ValueWritten(*item); break;
      case ItemKind::kService: Service(*item); break;
      case ItemKind::kServiceChange: ServiceChange(*item); break;
    }
  }
}

// --- Files and folders ------------------------------------------------------

win::Error HostUndo::EnsureFolders(const std::string& share_path) {
  // Creates each missing ancestor, outermost first. A file in the way gives ERROR_DIRECTORY, and a
  // folder created meanwhile by someone else is accepted.
  for (const std::string& folder : ShareAncestors(share_path)) {
    uint32_t attributes = 0;
    win::Error e = p_.Files().GetAttributes(ctx_, folder, &attributes);
    if (e == win::ERROR_SUCCESS) {
      if (!(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return win::ERROR_DIRECTORY;
      continue;
    }
    if (e != win::ERROR_FILE_NOT_FOUND && e != win::ERROR_PATH_NOT_FOUND) return e;
    e = p_.Files().CreateFolder(ctx_, folder);
    if (e != win::ERROR_SUCCESS && e != win::ERROR_ALREADY_EXISTS) return e;
  }
  return win::ERROR_SUCCESS;
}

// The order matters: floor refusal, size, the path's current state, archive extraction, then
// writing. A file already at the path is never overwritten.
void HostUndo::File(const ManifestItem& item) {
  const std::string& path = item.item;
  if (std::string refusal = remote::FileRemovalRefusal(host_, path, nullptr); !refusal.empty()) {
    Line(Outcome::kRefused, item, path, refusal.substr(0, refusal.find(remote::kRefusedSeparator)));
    return;
  }
  // The size must fit both the limit and the archive, so a manifest cannot claim a file larger
  // than the archive could hold.
  if (item.size > limits_.max_file_bytes || item.size > archive_bytes_) {
    Line(Outcome::kRefused, item, path, "THE SAVED FILE IS LARGER THAN ITS ARCHIVE ALLOWS");
    return;
  }
  uint32_t attributes = 0;
  win::Error e = p_.Files().GetAttributes(ctx_, path, &attributes);
  if (e == win::ERROR_SUCCESS) {
    if (attributes & win::FILE_ATTRIBUTE_DIRECTORY) {
      Line(Outcome::kRecreatedSinceRun, item, path, "A FOLDER HAS THIS PATH NOW");
      return;
    }
    // Still there (a locked file the run left for the restart) or back.
    std::string bytes;
    // Reading up to one byte more than the saved size lets a longer file show up as different.
    e = platform::ReadWholeFile(p_.Files(), ctx_, path, item.size + 1, &bytes);
    if (e == win::ERROR_SUCCESS && bytes.size() == item.size &&
        "sha256:" + backup::Sha256Hex(bytes) == item.fingerprint) {
      Line(Outcome::kAlreadyInPlace, item, path);
    } else {
      Line(Outcome::kRecreatedSinceRun, item, path);
    }
    return;
  }
  if (e != win::ERROR_FILE_NOT_FOUND && e != win::ERROR_PATH_NOT_FOUND) {
    Line(Outcome::kFailed, item, path, ErrorText(e));
    return;
  }
  backup::ArchivedFile saved;
  if (Status s = backup::ExtractFile(folder_, item, &saved); !s) {
    Line(Outcome::kRefused, item, path, "THE ARCHIVE DOES NOT HOLD THE FILE AS SAVED (" + s.message() + ")");
    return;
  }
  if (!platform::NamesEqual(saved.path, path)) {
    Line(Outcome::kRefused, item, path, "THE ARCHIVE NAMES ANOTHER PATH FOR IT (" + saved.path + ")");
    return;
  }
  e = EnsureFolders(path);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, path, "ITS FOLDER CANNOT BE CREATED: " + ErrorText(e));
    return;
  }
  {
    platform::FileHandlePtr file;
    // CREATE_NEW keeps a file that appeared after the check above from being overwritten; that
    // case is reported as re-created.
    e = p_.Files().OpenFile(ctx_, path, win::GENERIC_WRITE, 0, win::CREATE_NEW, &file);
    if (e == win::ERROR_FILE_EXISTS) {
      Line(Outcome::kRecreatedSinceRun, item, path);
      return;
    }
    if (e != win::ERROR_SUCCESS) {
      Line(Outcome::kFailed, item, path, ErrorText(e));
      return;
    }
    // A short write counts as a failure. `at` still advances, but the loop ends because `e` is
    // set.
    for (size_t at = 0; at < saved.bytes.size() && e == win::ERROR_SUCCESS;) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, saved.bytes.size() - at));
      uint32_t written = 0;
      e = file->Write(ctx_, saved.bytes.data() + at, n, &written);
      if (e == win::ERROR_SUCCESS && written != n) e = win::ERROR_CANTWRITE;
      at += n;
    }
    if (e != win::ERROR_SUCCESS) {
      // The handle is closed first so that the partly written file can be removed.
      file.reset();
      p_.Files().RemoveFile(ctx_, path);  // a part of the file helps nobody
      Line(Outcome::kFailed, item, path, ErrorText(e));
      return;
    }
    const platform::FileTime creation = saved.creation;
    const platform::FileTime last_write = saved.last_write;
    // A saved time that tests false is passed as null, so that time is left as the file system set
    // it.
    e = file->SetTimes(ctx_, creation ? &creation : nullptr, nullptr, last_write ? &last_write : nullptr);
    if (e != win::ERROR_SUCCESS) {
      // A time that cannot be set does not fail the item; it is listed among the expected
      // differences.
      r_.expected_differences.push_back("FILE TIME NOT PUT BACK (" + ErrorText(e) + ") -> " + path);
    }
  }
  const uint32_t wanted = saved.attributes & kKeptAttributes;
  // When the kept attributes are just the archive bit, the new file keeps what it was created
  // with. An empty set is written as FILE_ATTRIBUTE_NORMAL.
  if (wanted != win::FILE_ATTRIBUTE_ARCHIVE) {
    e = p_.Files().SetAttributes(ctx_, path, wanted ? wanted : win::FILE_ATTRIBUTE_NORMAL);
    if (e != win::ERROR_SUCCESS) {
      Line(Outcome::kFailed, item, path, "RESTORED BUT ITS ATTRIBUTES NOT: " + ErrorText(e));
      return;
    }
  }
  Line(Outcome::kRestored, item, path);
}

void HostUndo::Folder(const ManifestItem& item) {
  const std::string& path = item.item;
  // The folder check is given an empty set of folder variables.
  const remote::FolderVariablesHalf no_record{};
  if (std::string refusal = remote::FolderRemovalRefusal(host_, path, no_record); !refusal.empty()) {
    Line(Outcome::kRefused, item, path, refusal.substr(0, refusal.find(remote::kRefusedSeparator)));
    return;
  }
  uint32_t attributes = 0;
  win::Error e = p_.Files().GetAttributes(ctx_, path, &attributes);
  // An existing folder is already in place. A file at that path counts as re-created.
  if (e == win::ERROR_SUCCESS) {
    Line(attributes & win::FILE_ATTRIBUTE_DIRECTORY ? Outcome::kAlreadyInPlace : Outcome::kRecreatedSinceRun,
         item, path);
    return;
  }
  if (e != win::ERROR_FILE_NOT_FOUND && e != win::ERROR_PATH_NOT_FOUND) {
    Line(Outcome::kFailed, item, path, ErrorText(e));
    return;
  }
  e = EnsureFolders(path);
  if (e == win::ERROR_SUCCESS) e = p_.Files().CreateFolder(ctx_, path);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, path, ErrorText(e));
    return;
  }
  const uint32_t wanted = item.attributes & kKeptAttributes;
  // With no kept attributes, the new folder keeps its defaults.
  if (wanted) {
    e = p_.Files().SetAttributes(ctx_, path, wanted);
    if (e != win::ERROR_SUCCESS) {
      Line(Outcome::kFailed, item, path, "RESTORED BUT ITS ATTRIBUTES NOT: " + ErrorText(e));
      return;
    }
  }
  Line(Outcome::kRestored, item, path);
}

// --- Registry ---------------------------------------------------------------

// Writes the blocks (keys created with missing parents); `from_prefix` of a
// block's path is replaced by `to_prefix`. With `only_missing` a value the
// key holds with the same data is not written again.
win::Error HostUndo::WriteBlocks(RegRoot root, const std::vector<backup::RegKeyBlock>& blocks,
                                 std::string_view from_prefix, std::string_view to_prefix,
                                 bool only_missing) {
  // For example, from "HKEY_LOCAL_MACHINE\" to "" turns "HKEY_LOCAL_MACHINE\SOFTWARE\Acme" into
  // "SOFTWARE\Acme". The first error stops the write, and keys already written stay.
  platform::RegistryKey* base = nullptr;
  win::Error e = Root(root, &base);
  if (e != win::ERROR_SUCCESS) return e;
  for (const backup::RegKeyBlock& block : blocks) {
    std::string path = std::string(to_prefix) + block.path.substr(from_prefix.size());
    RegKeyPtr key;
    // Writes to the 64-bit view, the same view Key and Value use when they probe.
    e = base->CreateKey(ctx_, path, win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, &key, nullptr);
    if (e != win::ERROR_SUCCESS) return e;
    for (const backup::RegFileValue& v : block.values) {
      if (only_missing) {
        RegValue now;
        if (key->QueryValue(ctx_, v.name, &now) == win::ERROR_SUCCESS && now == v.value) continue;
      }
      e = key->SetValue(ctx_, v.name, v.value);
      if (e != win::ERROR_SUCCESS) return e;
    }
  }
  return win::ERROR_SUCCESS;
}

// The saved subtree is checked whole before anything is written: the first block is the key
// itself, every block lies below it and passes the key and value checks, the size limits hold and
// the fingerprint matches. One bad block refuses the entire key.
void HostUndo::Key(const ManifestItem& item) {
  const std::string& full = item.item;
  KeyRef ref;
  if (std::string problem = KeyProblem(full, &ref); !problem.empty()) {
    Line(Outcome::kRefused, item, full, problem);
    return;
  }
  if (!RegistryReady(item, full)) return;
  std::vector<backup::RegKeyBlock> blocks;
  if (Status s = backup::ItemKeyBlocks(*reg_, item, &blocks); !s) {
    Line(Outcome::kRefused, item, full, "THE REGISTRY BACKUP DOES NOT HOLD IT (" + s.message() + ")");
    return;
  }
  if (blocks.empty() || !EqualsNoCase(blocks.front().path, full)) {
    Line(Outcome::kRefused, item, full, "THE REGISTRY BACKUP HOLDS ANOTHER KEY FOR IT");
    return;
  }
  if (blocks.size() > limits_.max_key_blocks) {
    Line(Outcome::kRefused, item, full, "THE SAVED SUBTREE IS LARGER THAN ALLOWED");
    return;
  }
  uint64_t bytes = 0;
  for (const backup::RegKeyBlock& block : blocks) {
    if (!KeyAtOrBelow(block.path, full)) {
      Line(Outcome::kRefused, item, full, "THE SAVED SUBTREE LEAVES THE KEY (" + block.path + ")");
      return;
    }
    KeyRef sub;
    if (std::string problem = KeyProblem(block.path, &sub); !problem.empty()) {
      Line(Outcome::kRefused, item, full, problem + " (" + block.path + ")");
      return;
    }
    for (const backup::RegFileValue& v : block.values) {
      // Counts value names and data, not key paths, toward max_key_bytes.
      bytes += v.value.data.size() + v.name.size();
      std::string refusal = remote::ValueRemovalRefusal(sub.below_hive, v.name);
      if (!refusal.empty()) {
        Line(Outcome::kRefused, item, full, refusal.substr(0, refusal.find(remote::kRefusedSeparator)));
        return;
      }
    }
  }
  if (bytes > limits_.max_key_bytes) {
    Line(Outcome::kRefused, item, full, "THE SAVED SUBTREE IS LARGER THAN ALLOWED");
    return;
  }
  // The tree is compared only when the manifest has a fingerprint.
  if (!item.fingerprint.empty() && backup::KeyTreeFingerprint(blocks) != item.fingerprint) {
    Line(Outcome::kRefused, item, full, "THE REGISTRY BACKUP DOES NOT MATCH THE MANIFEST");
    return;
  }
  if (!CanWrite(ref, item, full)) return;
  platform::RegistryKey* base = nullptr;
  win::Error e = Root(ref.root, &base);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, full, "FAILED TO CONNECT TO REGISTRY: " + ErrorText(e));
    return;
  }
  RegKeyPtr existing;
  // Only tests whether the key exists; the handle is dropped at once.
  e = base->OpenKey(ctx_, ref.path, win::KEY_READ | win::KEY_WOW64_64KEY, &existing);
  existing.reset();
  // Applies only to HKEY_LOCAL_MACHINE keys of a service that this undo created earlier. Any other
  // existing key counts as re-created and is not touched.
  if (e == win::ERROR_SUCCESS && ref.root == RegRoot::kLocalMachine &&
      created_service_keys_.count(ServiceKeyId(ref.below_hive))) {
    // The run removed a service's key before the service; the service this
    // undo created again wrote the key, which now gets the rest of it.
    e = WriteBlocks(ref.root, blocks, std::string(kMachineRoot) + "\\", "", true);
    if (e == win::ERROR_SUCCESS) e = DropValuesTheKeyLacked(ref.path, blocks.front());
    Line(e == win::ERROR_SUCCESS ? Outcome::kRestored : Outcome::kFailed, item, full,
         e == win::ERROR_SUCCESS ? "" : ErrorText(e));
    return;
  }
  if (e == win::ERROR_SUCCESS) {
    Line(Outcome::kRecreatedSinceRun, item, full);
    return;
  }
  if (e != win::ERROR_FILE_NOT_FOUND) {
    Line(Outcome::kFailed, item, full, ErrorText(e));
    return;
  }
  // The root name is stripped from each block path, because WriteBlocks works relative to the
  // connected root.
  const std::string prefix = std::string(ref.root == RegRoot::kUsers ? kUsersRoot : kMachineRoot) + "\\";
  e = WriteBlocks(ref.root, blocks, prefix, "", false);
  Line(e == win::ERROR_SUCCESS ? Outcome::kRestored : Outcome::kFailed, item, full,
       e == win::ERROR_SUCCESS ? "" : ErrorText(e));
}

// Puts back a value the run removed, but only into a value that is missing now. A present value is
// compared with the saved one and never overwritten.
void HostUndo::Value(const ManifestItem& item) {
  const std::string shown = item.item + " (" + item.value_name + ")";
  KeyRef ref;
  // `as_key` false lets a value be put back in a shared key that the key check alone would refuse.
  if (std::string problem = KeyProblem(item.item, &ref, false); !problem.empty()) {
    Line(Outcome::kRefused, item, shown, problem);
    return;
  }
  if (std::string refusal = remote::ValueRemovalRefusal(ref.below_hive, item.value_name); !refusal.empty()) {
    Line(Outcome::kRefused, item, shown, refusal.substr(0, refusal.find(remote::kRefusedSeparator)));
    return;
  }
  // The saved value must be present and must match the manifest's fingerprint before it is
  // written.
  if (!item.before || backup::ValueFingerprint(*item.before) != item.fingerprint) {
    Line(Outcome::kRefused, item, shown, "THE MANIFEST DOES NOT HOLD THE VALUE AS SAVED");
    return;
  }
  // A single value is bounded by the same byte limit as a whole key subtree.
  if (item.before->data.size() > limits_.max_key_bytes) {
    Line(Outcome::kRefused, item, shown, "THE SAVED VALUE IS LARGER THAN ALLOWED");
    return;
  }
  if (!CanWrite(ref, item, shown)) return;
  platform::RegistryKey* base = nullptr;
  win::Error e = Root(ref.root, &base);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, shown, "FAILED TO CONNECT TO REGISTRY: " + ErrorText(e));
    return;
  }
  RegKeyPtr key;
  // CreateKey also recreates the key, and any missing parents, when the run's removal left the key
  // gone.
  e = base->CreateKey(ctx_, ref.path, win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, &key, nullptr);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, shown, ErrorText(e));
    return;
  }
  RegValue now;
  e = key->QueryValue(ctx_, item.value_name, &now);
  if (e == win::ERROR_SUCCESS) {
    Line(now == *item.before ? Outcome::kAlreadyInPlace : Outcome::kRecreatedSinceRun, item, shown);
    return;
  }
  if (e != win::ERROR_FILE_NOT_FOUND) {
    Line(Outcome::kFailed, item, shown, ErrorText(e));
    return;
  }
  e = key->SetValue(ctx_, item.value_name, *item.before);
  Line(e == win::ERROR_SUCCESS ? Outcome::kRestored : Outcome::kFailed, item, shown,
       e == win::ERROR_SUCCESS ? "" : ErrorText(e));
}

// The host's boot-time removal list is never given a pair by an undo: a
// revert may only take away pairs, so a hand-made "before" cannot schedule
// the deletion of anything.
bool HostUndo::PendingRenamesOnlyShrink(const RegValue& current, const std::optional<RegValue>& target) {
  // With no `before`, the revert deletes the value, which can only take pairs away. Otherwise
  // `before` must be a prefix of the current list: with now (a, b) and then (a), it passes; with
  // then (c), it fails.
  if (!target) return true;
  if (target->type != current.type) return false;
  std::vector<std::pair<std::string, std::string>> now, then;
  if (!remote::ParsePendingRenames(current.data, &now) || !remote::ParsePendingRenames(target->data, &then)) {
    return false;
  }
  if (then.size() > now.size()) return false;
  return std::equal(then.begin(), then.end(), now.begin());
}

// Reverses a value the run wrote. It writes `before` back, or deletes the value when there was
// none, but only while the value still holds exactly what the run wrote.
void HostUndo::ValueWritten(const ManifestItem& item) {
  const std::string shown = item.item + " (" + item.value_name + ")";
  KeyRef ref;
  if (std::string problem = KeyProblem(item.item, &ref, false); !problem.empty()) {
    Line(Outcome::kRefused, item, shown, problem);
    return;
  }
  if (!item.after) {
    Line(Outcome::kRefused, item, shown, "THE MANIFEST DOES NOT SAY WHAT THE RUN WROTE");
    return;
  }
  const bool boot_list = EqualsNoCase(item.value_name, "PendingFileRenameOperations");
  // The boot-time list skips the value removal check and is bounded by PendingRenamesOnlyShrink
  // instead.
  if (!boot_list) {
    if (std::string refusal = remote::ValueRemovalRefusal(ref.below_hive, item.value_name); !refusal.empty()) {
      Line(Outcome::kRefused, item, shown, refusal.substr(0, refusal.find(remote::kRefusedSeparator)));
      return;
    }
  }
  if (!CanWrite(ref, item, shown)) return;
  platform::RegistryKey* base = nullptr;
  win::Error e = Root(ref.root, &base);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, shown, "FAILED TO CONNECT TO REGISTRY: " + ErrorText(e));
    return;
  }
  RegKeyPtr key;
  e = base->OpenKey(ctx_, ref.path, win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, &key);
  // Unlike Value, the key is not recreated: a missing key means the run's write is gone already.
  if (e == win::ERROR_FILE_NOT_FOUND) {
    Line(Outcome::kChangedSinceRun, item, shown, "THE KEY IS GONE");
    return;
  }
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, shown, ErrorText(e));
    return;
  }
  RegValue now;
  e = key->QueryValue(ctx_, item.value_name, &now);
  if (e != win::ERROR_SUCCESS && e != win::ERROR_FILE_NOT_FOUND) {
    Line(Outcome::kFailed, item, shown, ErrorText(e));
    return;
  }
  const std::optional<RegValue> current = e == win::ERROR_SUCCESS ? std::optional<RegValue>(now) : std::nullopt;
  // Also true when `before` and the current value are both absent.
  if (current == item.before) {
    Line(Outcome::kAlreadyInPlace, item, shown);
    return;
  }
  // A value that is neither the run's `before` nor its `after` was changed by someone else and is
  // left alone.
  if (current != item.after) {
    Line(Outcome::kChangedSinceRun, item, shown);
    if (boot_list) {
      r_.expected_differences.push_back("BOOT-TIME REMOVAL ENTRIES OF THE RUN LEFT (THE LIST CHANGED SINCE) -> " +
                                        shown);
    }
    return;
  }
  if (boot_list && !PendingRenamesOnlyShrink(*current, item.before)) {
    Line(Outcome::kRefused, item, shown, "AN UNDO ONLY TAKES BOOT-TIME REMOVAL ENTRIES AWAY");
    return;
  }
  e = item.before ? key->SetValue(ctx_, item.value_name, *item.before) : key->DeleteValue(ctx_, item.value_name);
  Line(e == win::ERROR_SUCCESS ? Outcome::kRestored : Outcome::kFailed, item, shown,
       e == win::ERROR_SUCCESS ? "" : ErrorText(e));
}

// --- Services ---------------------------------------------------------------

void HostUndo::Service(const ManifestItem& item) {
  // The checks refuse before anything is written: floor refusal, a saved configuration naming this
  // service, a program outside Windows, the shape and size of the saved key, and an account with
  // no password.
  const std::string& name = item.item;
  if (std::string refusal = remote::ServiceRemovalRefusal(name); !refusal.empty()) {
    Line(Outcome::kRefused, item, name, refusal.substr(0, refusal.find(remote::kRefusedSeparator)));
    return;
  }
  if (!item.service || !platform::NamesEqual(item.service->name, name)) {
    Line(Outcome::kRefused, item, name, "THE MANIFEST DOES NOT HOLD THE SERVICE'S CONFIGURATION");
    return;
  }
  const backup::ServiceConfiguration& c = *item.service;
  const std::string program = ServiceProgram(c.binary_path);
  // An empty program is refused as well, the same way as a Windows program.
  if (program.empty() || protection::IsSharedHostProgram(program) || protection::IsWindowsProgramName(program)) {
    Line(Outcome::kRefused, item, name, "THE SERVICE'S PROGRAM BELONGS TO WINDOWS (" + c.binary_path + ")");
    return;
  }
  // The saved key: the service's own key in some control set, and nothing
  // outside it.
  std::vector<backup::RegKeyBlock> blocks;
  std::string saved_prefix;
  // No blocks when the run removed the service's key before the service: the
  // key is an item of its own, put back after the service.
  if (!c.key.empty() && item.reg_count > 0) {
    if (!RegistryReady(item, name)) return;
    if (Status s = backup::ItemKeyBlocks(*reg_, item, &blocks); !s) {
      Line(Outcome::kRefused, item, name, "THE REGISTRY BACKUP DOES NOT HOLD ITS KEY (" + s.message() + ")");
      return;
    }
    saved_prefix = c.key;
    const std::string tail = "\\Services\\" + name;
    const std::string head = std::string(kMachineRoot) + "\\SYSTEM\\";
    // The key must be exactly "HKEY_LOCAL_MACHINE\SYSTEM\<one component>\Services\<name>".
    // "...\SYSTEM\ControlSet001\Services\Acme" passes; "...\SYSTEM\A\B\Services\Acme" fails the
    // backslash test.
    const bool shaped = StartsWithNoCase(saved_prefix, head) && saved_prefix.size() > head.size() + tail.size() &&
                        EqualsNoCase(saved_prefix.substr(saved_prefix.size() - tail.size()), tail) &&
                        saved_prefix.find('\\', head.size()) == saved_prefix.size() - tail.size();
    if (!shaped) {
      Line(Outcome::kRefused, item, name, "THE SAVED KEY IS NOT THE SERVICE'S KEY (" + c.key + ")");
      return;
    }
    uint64_t bytes = 0;
    for (const backup::RegKeyBlock& block : blocks) {
      if (!KeyAtOrBelow(block.path, saved_prefix)) {
        Line(Outcome::kRefused, item, name, "THE SAVED KEY LEAVES THE SERVICE'S KEY (" + block.path + ")");
        return;
      }
      for (const auto& v : block.values) bytes += v.value.data.size() + v.name.size();
    }
    if (blocks.size() > limits_.max_key_blocks || bytes > limits_.max_key_bytes) {
      Line(Outcome::kRefused, item, name, "THE SAVED KEY IS LARGER THAN ALLOWED");
      return;
    }
  }
  // A service that needs a password is reported as not restorable before the service manager is
  // contacted.
  if (!AccountNeedsNoPassword(c)) {
    Line(Outcome::kNotRestorable, item, name,
         "THE SERVICE RAN UNDER THE ACCOUNT " + c.account + ", WHICH NEEDS A PASSWORD: CREATE IT AGAIN BY HAND");
    return;
  }
  platform::ServiceManagerPtr scm;
  win::Error e = p_.Services().OpenManager(ctx_, host_, win::SC_MANAGER_CONNECT | win::SC_MANAGER_CREATE_SERVICE,
                                           &scm);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, name, "FAILED TO CONNECT TO THE SERVICE MANAGER: " + ErrorText(e));
    return;
  }
  platform::ServiceHandlePtr existing;
  e = scm->Open(ctx_, name, win::SERVICE_QUERY_STATUS, &existing);
  // A service of that name already exists, so nothing is created.
  if (e == win::ERROR_SUCCESS) {
    Line(Outcome::kRecreatedSinceRun, item, name);
    return;
  }
  if (e != win::ERROR_SERVICE_DOES_NOT_EXIST) {
    Line(Outcome::kFailed, item, name, ErrorText(e));
    return;
  }
  platform::ServiceConfig config;
  config.service_type = c.service_type;
  config.start_type = c.start_type;
  config.error_control = c.error_control;
  config.binary_path = c.binary_path;
  config.load_order_group = c.load_order_group;
  config.dependencies = c.dependencies;
  config.start_name = c.account;
  config.display_name = c.display_name;
  platform::ServiceHandlePtr made;
  e = scm->Create(ctx_, name, config, win::SERVICE_ALL_ACCESS, &made);
  if (e == win::ERROR_SERVICE_EXISTS || e == win::ERROR_DUPLICATE_SERVICE_NAME) {
    Line(Outcome::kRecreatedSinceRun, item, name, ErrorText(e));
    return;
  }
  if (e == win::ERROR_SERVICE_MARKED_FOR_DELETE) {
    Line(Outcome::kFailed, item, name, "THE HOST STILL HOLDS THE DELETED SERVICE: RESTART IT, THEN UNDO AGAIN");
    return;
  }
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, name, ErrorText(e));
    return;
  }
  // A description that cannot be set leaves the created service in place and fails the item.
  if (!c.description.empty()) {
    e = made->ChangeDescription(ctx_, c.description);
    if (e != win::ERROR_SUCCESS) {
      Line(Outcome::kFailed, item, name, "CREATED BUT ITS DESCRIPTION NOT: " + ErrorText(e));
      return;
    }
  }
  // The service handle is closed before the key is written.
  made.reset();
  // Recorded before the key values are written, so that a later Key item of this service merges
  // into the key.
  created_service_keys_.insert(ServiceKeyId("SYSTEM\\CurrentControlSet\\Services\\" + name));
  if (!blocks.empty()) {
    // The key's other values and subkeys (parameters, failure actions),
    // written to the control set the host runs on.
    const std::string target = "SYSTEM\\CurrentControlSet\\Services\\" + name;
    // Saved values from whatever control set the key was saved in go to CurrentControlSet. Values
    // the manager already wrote with the same data are skipped.
    e = WriteBlocks(RegRoot::kLocalMachine, blocks, saved_prefix, target, true);
    // The values are dropped only when the first saved block is the service key itself.
    if (e == win::ERROR_SUCCESS && EqualsNoCase(blocks.front().path, saved_prefix)) {
      e = DropValuesTheKeyLacked(target, blocks.front());
    }
    if (e != win::ERROR_SUCCESS) {
      Line(Outcome::kFailed, item, name, "CREATED BUT ITS KEY'S VALUES NOT: " + ErrorText(e));
      return;
    }
  }
  r_.expected_differences.push_back("SERVICE CREATED AGAIN STOPPED (IT STARTS AS ITS START TYPE SAYS) -> " + name);
  Line(Outcome::kRestored, item, name);
}

// The service manager writes a few values of its own (the account, the error
// control); a key that lacked them before the run lacks them again, so the
// key reads as it did (the manager takes their defaults for missing ones).
win::Error HostUndo::DropValuesTheKeyLacked(const std::string& key_path, const backup::RegKeyBlock& saved) {
  // Removes any of these five values that the saved key did not hold. A value that is already
  // missing is fine.
  platform::RegistryKey* base = nullptr;
  win::Error e = Root(RegRoot::kLocalMachine, &base);
  if (e != win::ERROR_SUCCESS) return e;
  RegKeyPtr key;
  e = base->OpenKey(ctx_, key_path, win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, &key);
  if (e != win::ERROR_SUCCESS) return e;
  for (std::string_view written : {"ObjectName", "ErrorControl", "DisplayName", "Group", "DependOnService"}) {
    const bool had = std::any_of(saved.values.begin(), saved.values.end(),
                                 [&](const backup::RegFileValue& v) { return EqualsNoCase(v.name, written); });
    if (had) continue;
    e = key->DeleteValue(ctx_, written);
    if (e != win::ERROR_SUCCESS && e != win::ERROR_FILE_NOT_FOUND) return e;
  }
  return win::ERROR_SUCCESS;
}

void HostUndo::ServiceChange(const ManifestItem& item) {
  const std::string& name = item.item;
  // Without both start types, the item records a start or stop. It gets no line, only an expected
  // difference.
  if (!item.start_type_after || !item.start_type_before) {
    // A start or stop: the undo does not start or stop services.
    r_.expected_differences.push_back("SERVICE STATE NOT PUT BACK (THE RUN'S " + platform::UpcaseName(item.detail) + ") -> " +
                                      name);
    return;
  }
  // The item gets no line either; only an expected difference is listed.
  if (std::string refusal = remote::ServiceRemovalRefusal(name); !refusal.empty()) {
    // Windows' own services: their start type is the connection's business.
    r_.expected_differences.push_back("START TYPE OF A WINDOWS SERVICE LEFT AS THE RUN LEFT IT -> " + name);
    return;
  }
  const uint32_t before = *item.start_type_before;
  const uint32_t after = *item.start_type_after;
  platform::ServiceManagerPtr scm;
  win::Error e = p_.Services().OpenManager(ctx_, host_, win::SC_MANAGER_CONNECT, &scm);
  platform::ServiceHandlePtr s;
  if (e == win::ERROR_SUCCESS) {
    e = scm->Open(ctx_, name, win::SERVICE_QUERY_CONFIG | win::SERVICE_CHANGE_CONFIG, &s);
  }
  // A missing service is reported as changed since the run, not as a failure.
  if (e == win::ERROR_SERVICE_DOES_NOT_EXIST) {
    Line(Outcome::kChangedSinceRun, item, name, "THE SERVICE IS GONE");
    return;
  }
  platform::ServiceConfig now;
  if (e == win::ERROR_SUCCESS) e = s->QueryConfig(ctx_, &now);
  if (e != win::ERROR_SUCCESS) {
    Line(Outcome::kFailed, item, name, ErrorText(e));
    return;
  }
  // Restores only from the run's `after` value: the current start type equal to `before` means
  // already in place, and any third value means changed since the run.
  if (now.start_type == before) {
    Line(Outcome::kAlreadyInPlace, item, name);
    return;
  }
  if (now.start_type != after) {
    Line(Outcome::kChangedSinceRun, item, name);
    return;
  }
  e = s->ChangeStartType(ctx_, before);
  Line(e == win::ERROR_SUCCESS ? Outcome::kRestored : Outcome::kFailed, item, name,
       e == win::ERROR_SUCCESS ? "" : ErrorText(e));
}

}  // namespace

// The host name is stripped of leading backslashes for the result and for every remote call.
HostResult UndoHost(platform::IPlatform& platform, Ctx ctx, const fs::path& host_folder, std::string_view host,
                    const Limits& limits) {
  HostResult result;
  result.host = BareHost(host);
  HostUndo undo(platform, ctx, host_folder, result.host, limits, &result);
  undo.Run();
  return result;
}

Status UndoRun(platform::IPlatform& platform, Ctx ctx, const RunRequest& request, RunResult* out,
               const std::function<void(const HostResult&)>& on_host) {
  backup::RunInfo run;
  // On these early errors `out` is returned untouched.
  if (Status s = backup::OpenRun(request.backup_folder, request.run, &run); !s) return s;
  std::vector<backup::HostInfo> hosts;
  if (Status s = backup::ListHosts(run, &hosts); !s) return s;
  out->run = run.name;
  out->hosts.clear();
  out->hosts_not_in_run.clear();
  std::vector<const backup::HostInfo*> chosen;
  // An empty request chooses every host of the run. A host is chosen once, however many requests
  // name it.
  for (const backup::HostInfo& h : hosts) {
    if (request.hosts.empty() ||
        std::any_of(request.hosts.begin(), request.hosts.end(),
                    [&](const std::string& want) { return platform::NamesEqual(BareHost(want), BareHost(h.host)); })) {
      chosen.push_back(&h);
    }
  }
  for (const std::string& want : request.hosts) {
    if (std::none_of(hosts.begin(), hosts.end(),
                     [&](const backup::HostInfo& h) { return platform::NamesEqual(BareHost(want), BareHost(h.host)); })) {
      out->hosts_not_in_run.push_back(want);
    }
  }
  // Sized before the threads start, so each worker writes only its own index.
  out->hosts.resize(chosen.size());
  std::mutex report_mu;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each index is taken by exactly one worker through the atomic counter.
    for (size_t i = next++; i < chosen.size(); i = next++) {
      HostResult r = UndoHost(platform, ctx, chosen[i]->folder, chosen[i]->host, request.limits);
      r.run = run.name;
      // The same lock covers the store and the callback, so on_host calls never overlap and arrive
      // in the order hosts finish.
      std::lock_guard<std::mutex> lock(report_mu);
      out->hosts[i] = std::move(r);
      if (on_host) on_host(out->hosts[i]);
    }
  };
  // A request of 0 workers gives 1, and the count never exceeds the number of chosen hosts. With
  // no hosts, work() returns at once.
  const unsigned workers = std::max(1u, std::min<unsigned>(request.workers, static_cast<unsigned>(chosen.size())));
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::jthread> threads;
    // The jthreads join when `threads` leaves scope, so every host is done before the return.
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  }
  // Returns Ok even when hosts failed; their failures are in `out->hosts`.
  return Status::Ok();
}

}  // namespace quorvane::undo
