/*
 * Removes a product's files, folders, registry keys and values, and services from a remote host
 * through its C$ administrative share and remote registry. What cannot go at once is scheduled for
 * deletion at the host's next start through PendingFileRenameOperations. Before touching anything,
 * the removals run a refusal check: the path must lie on the host's own C$, stay inside it, be
 * written in canonical form and pass the protection floor for its kind, and a non-empty refusal
 * text becomes the report. Folders get a lenient pass, a strict pass and then a boot-time list of
 * the whole tree with children first. Registry trees are emptied bottom-up before the key itself
 * goes, and the Wow6432Node helpers map keys between the 64-bit and 32-bit views.
 */
#include "remote/removal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <charconv>
#include <optional>
#include <thread>

#include "protection/canonical_form.h"
#include "protection/safety_floor.h"
#include "remote/connection.h"
#include "remote/service_control.h"
#include "support/log.h"
#include "support/pe/pe_image.h"
#include "support/text.h"

namespace quorvane::remote {

namespace {

// The key whose PendingFileRenameOperations value Windows reads while starting. That value is a
// REG_MULTI_SZ list of source and target pairs, and a pair with an empty target deletes its
// source.
constexpr char kSessionManagerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPendingValue[] = "PendingFileRenameOperations";
// The classic local path limit. SplitSharePath cuts to it, and SplitForReboot refuses any path
// that would need cutting.
constexpr size_t kMaxLocalPath = 260;

using protection::NameKind;

// Service programs are read for their version resource up to this size.
constexpr uint64_t kMaxProgramBytes = 64ull << 20;

// "\\host\share" of a share path, or "" when it is none.
std::string ShareRoot(std::string_view path) {
  // For "\\HOST\C$\App\x.dll" the host ends at index 6 and the share is "C$", giving "\\HOST\C$".
  // A share whose name does not end in '$', or a missing host, gives "".
  if (path.size() < 3 || path[0] != '\\' || path[1] != '\\') return {};
  size_t host_end = path.find('\\', 2);
  if (host_end == std::string_view::npos || host_end == 2) return {};
  size_t share_end = path.find('\\', host_end + 1);
  std::string_view share = path.substr(host_end + 1, share_end == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : share_end - host_end - 1);
  if (share.size() < 2 || share.back() != '$') return {};
  return std::string(path.substr(0, share_end == std::string_view::npos ? path.size() : share_end));
}

// True only when ctx.Wait returns ERROR_SUCCESS. The milliseconds are passed as a 32-bit count.
bool SleepFor(Ctx ctx, std::chrono::milliseconds duration) {
  return ctx.Wait(static_cast<uint32_t>(duration.count())) == win::ERROR_SUCCESS;
}

// Any FindFirst failure counts as absence. A folder at the path gives false, so a folder is never
// reported as a file.
bool FileExists(IPlatform& p, Ctx ctx, std::string_view path) {
  platform::FindData data;
  platform::FindHandlePtr find;
  if (p.Files().FindFirst(ctx, path, &data, &find) != win::ERROR_SUCCESS) return false;
  return (data.attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(IPlatform& p, Ctx ctx, std::string_view path) {
  uint32_t attributes = 0;
  return p.Files().GetAttributes(ctx, path, &attributes) == win::ERROR_SUCCESS &&
         (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file counts as locked when it cannot be opened for reading and writing
// without sharing. A read-only file is not locked: its attribute goes first.
bool FileIsLocked(IPlatform& p, Ctx ctx, std::string_view path) {
  // The read-only attribute cleared here stays cleared even when the file then proves locked. This
  // lets the RemoveFile that follows in DeleteRemoteFile work on such a file.
  platform::FileHandlePtr handle;
  win::Error e = p.Files().OpenFile(ctx, path, win::GENERIC_READ | win::GENERIC_WRITE,
                                    win::FILE_SHARE_NONE, win::OPEN_EXISTING, &handle);
  if (e == win::ERROR_ACCESS_DENIED) {
    uint32_t attributes = 0;
    if (p.Files().GetAttributes(ctx, path, &attributes) == win::ERROR_SUCCESS &&
        (attributes & win::FILE_ATTRIBUTE_READONLY) != 0 &&
        p.Files().SetAttributes(ctx, path, win::FILE_ATTRIBUTE_NORMAL) == win::ERROR_SUCCESS) {
      e = p.Files().OpenFile(ctx, path, win::GENERIC_READ | win::GENERIC_WRITE,
                             win::FILE_SHARE_NONE, win::OPEN_EXISTING, &handle);
    }
  }
  // Any other open failure counts as locked, including access denied on a file that is not
  // read-only, and sends DeleteRemoteFile to the boot-time removal.
  if (e != win::ERROR_SUCCESS) return true;
  handle.reset();
  // The exclusive handle is released first so that this second open does not meet it. Only a
  // sharing violation on this query-only open counts as locked; any other result means the file is
  // free.
  e = p.Files().OpenFile(ctx, path, 0, win::FILE_SHARE_NONE, win::OPEN_EXISTING, &handle);
  return e == win::ERROR_SHARING_VIOLATION;
}

// Entries of a folder without "." and "..".
std::vector<platform::FindData> ListFolder(IPlatform& p, Ctx ctx, const std::string& folder,
                                           std::string_view mask) {
  // A folder that is missing or cannot be listed gives the same empty list as an empty folder.
  std::vector<platform::FindData> entries;
  platform::FindData data;
  platform::FindHandlePtr find;
  if (p.Files().FindFirst(ctx, folder + "\\" + std::string(mask), &data, &find) !=
      win::ERROR_SUCCESS) {
    return entries;
  }
  do {
    if (data.name != "." && data.name != "..") entries.push_back(data);
  } while (find->FindNext(ctx, &data) == win::ERROR_SUCCESS);
  return entries;
}

// The walks below recurse once per level. Windows paths end at 32,767
// characters, but a damaged or hostile share could still nest deeper than a
// worker's stack allows; such a tree is left in place (a failure) instead.
constexpr int kMaxTreeDepth = 1024;

// One pass over a tree. keep_going: continue past failures (first pass);
// otherwise stop at the first failure. Links are removed, never followed.
bool RemoveTree(IPlatform& p, Ctx ctx, const std::string& folder, bool keep_going, int depth = 0) {
  // Past kMaxTreeDepth levels the walk returns false at once and leaves that subtree in place.
  if (depth > kMaxTreeDepth) return false;
  bool ok = true;
  for (const platform::FindData& entry : ListFolder(p, ctx, folder, "*")) {
    // A cancelled or expired call ends the walk as a failure in either pass.
    if (ctx.Check() != win::ERROR_SUCCESS) return false;
    std::string path = folder + "\\" + entry.name;
    bool is_dir = (entry.attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool is_link = (entry.attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool entry_ok = true;
    // Only real folders are entered. A link to a folder is removed as an entry with RemoveFolder,
    // so the contents of its target are not walked.
    if (is_dir && !is_link) entry_ok = RemoveTree(p, ctx, path, keep_going, depth + 1);
    if (entry_ok) {
      // Attributes are reset first so that read-only, hidden or system entries can be removed. A
      // failure here shows up only as a failed removal below.
      p.Files().SetAttributes(ctx, path, win::FILE_ATTRIBUTE_NORMAL);
      win::Error e = is_dir ? p.Files().RemoveFolder(ctx, path) : p.Files().RemoveFile(ctx, path);
      entry_ok = e == win::ERROR_SUCCESS;
    }
    if (!entry_ok) {
      ok = false;
      if (!keep_going) return false;
    }
  }
  // The folder itself is tried only when every entry went. In the lenient pass the loop goes on
  // past failures, so as much as possible is gone before this point.
  if (!ok) return false;
  p.Files().SetAttributes(ctx, folder, win::FILE_ATTRIBUTE_NORMAL);
  return p.Files().RemoveFolder(ctx, folder) == win::ERROR_SUCCESS;
}

// False when the tree is deeper than kMaxTreeDepth (the list is then partial).
bool ListTree(IPlatform& p, Ctx ctx, const std::string& folder, std::vector<std::string>* out,
              int depth = 0) {
  // Each entry is listed before its own contents, so parents precede their descendants. Links are
  // listed but not entered.
  if (depth > kMaxTreeDepth) return false;
  for (const platform::FindData& entry : ListFolder(p, ctx, folder, "*.*")) {
    std::string path = folder + "\\" + entry.name;
    out->push_back(path);
    if ((entry.attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (entry.attributes & win::FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      if (!ListTree(p, ctx, path, out, depth + 1)) return false;
    }
  }
  return true;
}

// The whole text must be a number: "42" gives 42 and "-3" gives -3, while "", "12a" and "1.5" give
// nullopt.
std::optional<long long> AsNumber(std::string_view text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Descending: numbers as numbers, other texts without regard to case.
bool SortsBeforeDescending(const std::string& a, const std::string& b) {
  // "10" sorts before "9" because both are numbers, and "b" sorts before "A" because only the
  // case-folded texts are compared. For the "C:\..." paths of ScheduleFolderDeleteOnReboot only
  // the text comparison applies, and a text sorts after every longer text it begins, so each
  // descendant comes before its folder.
  auto na = AsNumber(a), nb = AsNumber(b);
  if (na && nb) return *na > *nb;
  return FoldCase(a) > FoldCase(b);
}

// The text is followed by one two-byte zero. An empty text appends only that zero, which is the
// empty target of a pending deletion.
void AppendUtf16(std::vector<uint8_t>* data, std::string_view text) {
  std::vector<uint8_t> units = platform::Utf8ToUtf16Le(text);
  data->insert(data->end(), units.begin(), units.end());
  data->push_back(0);
  data->push_back(0);
}

// Splits REG_MULTI_SZ bytes into its zero-terminated strings (byte ranges).
// A dangling text without terminator counts as one more string.
std::vector<std::pair<size_t, size_t>> SplitUnits(const std::vector<uint8_t>& data) {
  // Each unit is two bytes, and a trailing odd byte is ignored. For "a", "b" and the closing empty
  // string (units a,0,b,0,0) the ranges are [0,2), [4,6) and [8,8).
  std::vector<std::pair<size_t, size_t>> strings;
  size_t start = 0;
  size_t units = data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
      strings.emplace_back(start, 2 * i);
      start = 2 * i + 2;
    }
  }
  if (start < units * 2) strings.emplace_back(start, units * 2);
  return strings;
}

// Number of whole strings of the existing data that form pairs; false when
// the data is not pairs (then it is left alone).
bool PairedStrings(const std::vector<uint8_t>& data, std::vector<std::pair<size_t, size_t>>* out) {
  // An odd byte count is never UTF-16. The three strings of the "a", "b" example become the pair
  // ("a","b") once the empty last one is dropped, while three non-empty strings are not pairs.
  if (data.size() % 2 != 0) return false;
  auto strings = SplitUnits(data);
  // The list ends with one empty string; some writers leave it out.
  if (strings.size() % 2 == 1 && strings.back().first == strings.back().second) strings.pop_back();
  if (strings.size() % 2 != 0) return false;
  *out = std::move(strings);
  return true;
}

// The Wow6432Node retry's key: only a leading "SOFTWARE\" is rewritten.
std::string KeyWithWow6432Node(std::string_view key_path) {
  // "SOFTWARE\Vendor\App" becomes "SOFTWARE\Wow6432Node\Vendor\App", and the 9 characters cut are
  // "SOFTWARE\". A key already below Wow6432Node, or one outside SOFTWARE, comes back as it is.
  if (!StartsWithNoCase(key_path, "SOFTWARE\\") || StartsWithNoCase(key_path, "SOFTWARE\\Wow6432Node\\")) {
    return std::string(key_path);
  }
  return "SOFTWARE\\Wow6432Node\\" + std::string(key_path.substr(9));
}

bool KeyPathUsable(std::string_view key_path) {
  // A path that is blank or made only of backslashes, such as "  " or "\\", names a root and is
  // not usable.
  std::string_view trimmed = TrimView(key_path);
  return !trimmed.empty() && trimmed.find_first_not_of('\\') != std::string_view::npos;
}

// Deletes every subkey of `key` (each before its parent), bounded so that a
// child that keeps coming back cannot loop forever.
win::Error DeleteChildren(platform::RegistryKey& key, Ctx ctx, uint32_t access, uint32_t view,
                          int depth = 0) {
  // Windows nests keys at most 512 levels; deeper is a damaged registry.
  if (depth > 512) return win::ERROR_BADDB;
  // Index 0 is read every round because deleting a subkey moves the next one into its place. If
  // the same name is still first after its deletion was accepted, the walk stops with
  // ERROR_ACCESS_DENIED instead of spinning.
  std::string previous;
  for (int round = 0; round < 100000; ++round) {
    std::string name;
    win::Error e = key.EnumKey(ctx, 0, &name, nullptr);
    if (e == win::ERROR_NO_MORE_ITEMS) return win::ERROR_SUCCESS;
    if (e != win::ERROR_SUCCESS) return e;
    if (round > 0 && name == previous) return win::ERROR_ACCESS_DENIED;  // it came back
    previous = name;
    RegKeyPtr child;
    e = key.OpenKey(ctx, name, access, &child);
    // The child is emptied through its own handle, and that handle is closed before the child is
    // deleted from this key.
    if (e == win::ERROR_SUCCESS) e = DeleteChildren(*child, ctx, access, view, depth + 1);
    child.reset();
    // ERROR_FILE_NOT_FOUND is accepted here and after DeleteKey, because a subkey may vanish
    // between enumeration and removal.
    if (e != win::ERROR_SUCCESS && e != win::ERROR_FILE_NOT_FOUND) return e;
    e = key.DeleteKey(ctx, name, view);
    // ERROR_PROC_NOT_FOUND from the view-aware delete leads to one retry without a view.
    if (e == win::ERROR_PROC_NOT_FOUND) e = key.DeleteKey(ctx, name, 0);
    if (e != win::ERROR_SUCCESS && e != win::ERROR_FILE_NOT_FOUND) return e;
  }
  return win::ERROR_ACCESS_DENIED;
}

}  // namespace

// --- Paths ------------------------------------------------------------------

bool SplitSharePath(std::string_view share_path, std::string* host, std::string* local_path) {
  // For "\\HOST\C$\App" the '$' is at index 8. The host is the text before the drive letter
  // without its backslashes ("HOST"), and the local path is "C:\App". A '$' at index 0 leaves no
  // drive letter, so the result is false.
  size_t dollar = share_path.find('$');
  if (dollar == std::string_view::npos || dollar == 0) return false;
  std::string_view before = share_path.substr(0, dollar - 1);
  while (!before.empty() && before.front() == '\\') before.remove_prefix(1);
  while (!before.empty() && before.back() == '\\') before.remove_suffix(1);
  *host = std::string(before);
  std::string local = std::string(1, share_path[dollar - 1]) + ":" +
                      std::string(share_path.substr(dollar + 1));
  // A local path over 260 characters is cut, which can leave a shorter path that names an
  // ancestor. SplitForReboot guards boot-time entries against that.
  if (local.size() > kMaxLocalPath) local.resize(kMaxLocalPath);
  *local_path = std::move(local);
  return true;
}

// The path must have a share root, and no later component may be "." or ".." (with or without
// surrounding blanks) or hold ':', '*', '?', '"', '<', '>' or '|'. Both '\' and '/' separate
// components. "\\HOST\C$\App\..\Windows" is refused, while empty components from doubled
// separators pass.
bool IsConfinedSharePath(std::string_view share_path) {
  std::string root = ShareRoot(share_path);
  if (root.empty()) return false;
  std::string_view rest = share_path.substr(root.size());
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    std::string_view part = rest.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string_view trimmed = TrimView(part);
    if (trimmed == "." || trimmed == ".." || part.find_first_of(":*?\"<>|") != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return true;
}

namespace {

// "C:\dir\file" on the drive of the administrative share, without "." or
// ".." components, wildcards or streams, in canonical form.
bool IsPlainLocalPath(std::string_view path) {
  // Only drive C qualifies. The confinement rules are reused by placing the path on a made-up
  // share, so "C:\App\x" is checked as "\\H\C$\App\x", and the canonical-form check then reads
  // "App\x".
  if (path.size() < 3 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':' || path[2] != '\\') {
    return false;
  }
  return IsConfinedSharePath("\\\\H\\C$" + std::string(path.substr(2))) &&
         protection::NonCanonicalReason(path.substr(3), NameKind::kPath).empty();
}

// SplitSharePath for the boot-time removal: a path cut to 260 characters
// could name an ancestor of what was meant, so a long one is not scheduled.
bool SplitForReboot(std::string_view share_path, std::string* host, std::string* local) {
  // The local path's length is size - dollar + 1. For "\\HOST\C$\App" (13 characters, '$' at index
  // 8) that is 6, the length of "C:\App". A path that would be cut, or one without '$', is refused
  // rather than shortened.
  size_t dollar = share_path.find('$');
  if (dollar == std::string_view::npos || share_path.size() - dollar + 1 > kMaxLocalPath) return false;
  return SplitSharePath(share_path, host, local);
}

// The floor's view of the host's folders: its Windows folder and, for a
// folder's check, the record's folders that lie on the host's own share.
protection::FloorFolders FloorOf(std::string_view host, const FolderVariablesHalf* known,
                                 bool with_record = true) {
  // Without a record both lists stay empty. With with_record false the loop ends before its first
  // field, so only the Windows folder is passed on. Record folders on another host or share are
  // skipped.
  std::vector<std::string> folders;
  std::string windows;
  if (known) {
    for (const std::string& field : known->Folders) {
      if (!with_record) break;
      std::string relative;
      if (!field.empty() && PathOnHostShare(field, host, &relative)) folders.push_back(std::move(relative));
    }
    PathOnHostShare(known->Folder(FolderField::kWin), host, &windows);
  }
  return protection::MakeFloorFolders(folders, windows);
}

// IsRefusalText looks for the separator placed between the reason and the item.
std::string Refusal(std::string_view why, std::string_view item) {
  return std::string(why) + kRefusedSeparator + std::string(item);
}

std::string NotCanonical(std::string_view what, std::string_view reason, std::string_view item) {
  return Refusal(std::string(what) + " is not written as Windows reads it (" + std::string(reason) + ")",
                 item);
}

// Confinement and form of a path, then the floor's check of its canonical
// form relative to the share.
template <typename FloorCheck>
std::string PathRefusal(std::string_view host, std::string_view path, const FolderVariablesHalf* known,
                        bool with_record, FloorCheck&& floor) {
  // The checks run in this order and the first failure is the answer: another host or share, a
  // component leaving the share, a non-canonical form, and finally the floor on the canonical
  // relative path. An empty string means the path may be removed.
  std::string relative;
  if (!PathOnHostShare(path, host, &relative)) return kPathOtherShareText + std::string(path);
  if (!IsConfinedSharePath(path)) return kPathOutsideShareText + std::string(path);
  std::string_view reason = protection::NonCanonicalReason(relative, NameKind::kPath);
  if (!reason.empty()) return NotCanonical("Path", reason, path);
  reason = floor(protection::CanonicalForm(relative, NameKind::kPath), FloorOf(host, known, with_record));
  return reason.empty() ? std::string() : Refusal(reason, path);
}

// A service name names one subkey of Services as it stands.
bool ServiceNameUsable(std::string_view name) {
  // A usable name has no path separators, is in the canonical form of a key name and does not
  // start with a blank. "App Service" passes, while "App\Svc" and " App" do not.
  return !name.empty() && name.find_first_of("\\/") == std::string_view::npos &&
         protection::NonCanonicalReason(name, NameKind::kKey).empty() && name.front() != ' ';
}

// A program whose version resource says it is part of Windows. (Inside
// the Windows folder the safety floor also knows Windows' programs by name;
// elsewhere a name alone proves nothing: a product may well call its
// service program "Browser.exe".)
bool IsWindowsProgramFile(IPlatform& p, Ctx ctx, std::string_view share_path) {
  // The file is read whole, up to kMaxProgramBytes. A read failure, an image that does not parse
  // and one without version information all give false, so such a file is handled as the product's
  // own.
  std::string bytes;
  if (platform::ReadWholeFile(p.Files(), ctx, share_path, kMaxProgramBytes, &bytes) != win::ERROR_SUCCESS) {
    return false;
  }
  pe::PeImage image;
  if (!pe::PeImage::Parse(std::move(bytes), &image).ok()) return false;
  pe::VersionInfo info;
  if (!image.ReadVersionInfo(&info).ok()) return false;
  std::optional<std::string> company = info.GetString("CompanyName");
  std::optional<std::string> product = info.GetString("ProductName");
  return company && product && ContainsNoCase(*company, "Microsoft") && ContainsNoCase(*product, "Windows");
}

}  // namespace

// Refusals and folders that stay are both reported as items left on the host.
bool IsRefusalText(std::string_view report) {
  // Matches a refusal built by Refusal anywhere in the text, or a report that starts with
  // kFolderNotDeletedText.
  return report.find(kRefusedSeparator) != std::string_view::npos ||
         report.rfind(kFolderNotDeletedText, 0) == 0;
}

bool PathOnHostShare(std::string_view path, std::string_view host, std::string* relative) {
  // For host "host", "\\HOST\C$\Program Files\App" gives "Program Files\App" and "\\HOST\C$" gives
  // "". The host compares without regard to case and the share must be C$. "\\HOSTX\C$" fails
  // because the text after the host must begin with '\'.
  if (host.empty() || path.size() < 2 || path[0] != '\\' || path[1] != '\\') return false;
  std::string_view rest = path.substr(2);
  if (rest.size() < host.size() || !EqualsNoCase(rest.substr(0, host.size()), host)) return false;
  rest.remove_prefix(host.size());
  if (rest.size() < 3 || rest[0] != '\\' || (rest[1] != 'C' && rest[1] != 'c') || rest[2] != '$') return false;
  rest.remove_prefix(3);
  if (!rest.empty() && rest[0] != '\\') return false;  // "\\HOST\C$x" is another share
  if (!rest.empty()) rest.remove_prefix(1);
  *relative = std::string(rest);
  return true;
}

std::string FileRemovalRefusal(std::string_view host, std::string_view path,
                               const FolderVariablesHalf* known) {
  // A file's check needs only the Windows folder of the record.
  return PathRefusal(host, path, known, false, [](const std::string& rel, const protection::FloorFolders& f) {
    return protection::FileFloorReason(rel, f);
  });
}

std::string FolderRemovalRefusal(std::string_view host, std::string_view path,
                                 const FolderVariablesHalf& known) {
  return PathRefusal(host, path, &known, true, [](const std::string& rel, const protection::FloorFolders& f) {
    return protection::FolderFloorReason(rel, f);
  });
}

// A non-canonical key is refused as written, not repaired; the floor then judges its canonical
// form.
std::string KeyRemovalRefusal(std::string_view key) {
  std::string_view reason = protection::NonCanonicalReason(key, NameKind::kKey);
  if (!reason.empty()) return NotCanonical("Registry key", reason, key);
  reason = protection::KeyFloorReason(protection::CanonicalForm(key, NameKind::kKey));
  return reason.empty() ? std::string() : Refusal(reason, key);
}

std::string ValueRemovalRefusal(std::string_view key, std::string_view value_name) {
  std::string_view reason = protection::NonCanonicalReason(key, NameKind::kKey);
  if (!reason.empty()) return NotCanonical("Registry key", reason, key);
  // A key that is blank after trimming is the hive root itself. The floor reads the key as given,
  // which the check above has already found canonical.
  if (TrimView(key).empty()) return Refusal(protection::kHiveRootReason, key);
  reason = protection::ValueFloorReason(key, value_name);
  return reason.empty() ? std::string() : Refusal(reason, std::string(key) + " (" + std::string(value_name) + ")");
}

std::string ServiceRemovalRefusal(std::string_view service_name) {
  if (!ServiceNameUsable(service_name)) return Refusal("Service name is not valid", service_name);
  std::string_view reason = protection::ServiceFloorReason(service_name);
  return reason.empty() ? std::string() : Refusal(reason, service_name);
}

// --- Files and folders -------------------------------------------------------

bool DeleteRemoteFile(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
                      std::string* report) {
  // Without a record, the floor sees neither the Windows folder nor any record folder. The order
  // matters: a refused path is never probed, and a missing file ends the call before any lock
  // test.
  const std::string target(path);
  if (std::string refusal = FileRemovalRefusal(host, target, nullptr); !refusal.empty()) {
    *report = std::move(refusal);
    return false;
  }
  if (!FileExists(p, ctx, target)) {
    *report = kFileNotFoundText + target;
    return false;
  }
  // Removal of a locked file is not even tried. An unlocked file whose RemoveFile fails takes the
  // same boot-time route below.
  bool locked = FileIsLocked(p, ctx, target);
  if (!locked && p.Files().RemoveFile(ctx, target) == win::ERROR_SUCCESS) {
    *report = kFileDeletedText + target;
    return true;
  }
  // Locked, or refused at once: the host removes it while starting.
  std::string share_host, local;
  // A path too long for the boot-time list is not scheduled.
  if (SplitForReboot(target, &share_host, &local)) ScheduleDeleteOnReboot(p, ctx, host, local);
  *report = kFileLockedText + target;
  return true;
}

bool DeleteRemoteFolder(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
                        const FolderVariablesHalf& known_folders, std::string* report) {
  if (std::string refusal = FolderRemovalRefusal(host, path, known_folders); !refusal.empty()) {
    *report = std::move(refusal);
    return false;
  }
  std::string folder(path);
  // folder.back() has a character to read here, because a path that passed the refusal starts with
  // "\\".
  if (folder.back() == '\\') folder.pop_back();  // one, as the check allows
  if (!FolderExists(p, ctx, folder)) {
    *report = kFolderNotFoundText + std::string(path);
    return false;
  }
  // The lenient pass removes what it can, and its result is ignored. The folder counts as deleted
  // when it is gone afterwards, or when a strict second pass clears what remained.
  RemoveTree(p, ctx, folder, true);
  if (!FolderExists(p, ctx, folder) || RemoveTree(p, ctx, folder, false)) {
    *report = kFolderDeletedText + std::string(path);
    return true;
  }
  std::string share_host, local;
  // Whatever stays is scheduled as one list: every entry of the tree, children before parents, and
  // then the folder.
  if (SplitForReboot(folder, &share_host, &local) &&
      ScheduleFolderDeleteOnReboot(p, ctx, host, local)) {
    *report = kFolderRebootText + std::string(path);
    return true;
  }
  // Entries that can neither go now nor be scheduled: the folder stays.
  *report = kFolderNotDeletedText + std::string(path);
  return false;
}

bool DeleteEmptyRemoteFolder(IPlatform& p, Ctx ctx, std::string_view host, std::string_view path,
                             const FolderVariablesHalf& known_folders, std::string* report) {
  // The report is cleared so that a folder holding anything, or one that cannot be removed,
  // returns false with no report, unlike a refusal.
  report->clear();
  if (std::string refusal = FolderRemovalRefusal(host, path, known_folders); !refusal.empty()) {
    *report = std::move(refusal);
    return false;
  }
  std::string folder(path);
  if (folder.back() == '\\') folder.pop_back();
  // RemoveDirectory itself refuses a folder that holds anything.
  if (p.Files().RemoveFolder(ctx, folder) != win::ERROR_SUCCESS) return false;
  *report = kFolderDeletedText + std::string(path);
  return true;
}

// The caller's list is cleared only after the data proved to be pairs, so on false it is left
// unchanged. Each range is converted from UTF-16LE to UTF-8.
bool ParsePendingRenames(const std::vector<uint8_t>& data,
                         std::vector<std::pair<std::string, std::string>>* pairs) {
  std::vector<std::pair<size_t, size_t>> strings;
  if (!PairedStrings(data, &strings)) return false;
  pairs->clear();
  for (size_t i = 0; i + 1 < strings.size(); i += 2) {
    auto text = [&](std::pair<size_t, size_t> r) {
      return platform::Utf16LeToUtf8(data.data() + r.first, r.second - r.first);
    };
    pairs->emplace_back(text(strings[i]), text(strings[i + 1]));
  }
  return true;
}

bool AppendPendingDeletes(IPlatform& p, Ctx ctx, std::string_view host,
                          const std::vector<std::string>& local_paths) {
  // Every path is checked before the registry is opened, so one unusable path means nothing is
  // written.
  for (const std::string& local : local_paths) {
    if (!IsPlainLocalPath(local)) return false;
  }
  RegKeyPtr key;
  if (OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, kSessionManagerKey,
                  win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS) {
    return false;
  }
  platform::RegValue value;
  std::vector<uint8_t> data;
  win::Error e = key->QueryValue(ctx, kPendingValue, &value);
  if (e == win::ERROR_SUCCESS) {
    // Another type or broken pairs: writing over it would lose the host's
    // own pending operations or turn them into renames.
    std::vector<std::pair<size_t, size_t>> strings;
    if (value.type != win::REG_MULTI_SZ || !PairedStrings(value.data, &strings)) {
      RecordErrorText("PendingFileRenameOperations is not a list of pairs; left unchanged.");
      return false;
    }
    if (!strings.empty()) data.assign(value.data.begin(), value.data.begin() + strings.back().second);
    if (!data.empty()) {
      data.push_back(0);
      data.push_back(0);
    }
  } else if (e != win::ERROR_FILE_NOT_FOUND) {
    RecordError(e);
    return false;
  }
  for (const std::string& local : local_paths) {
    AppendUtf16(&data, "\\??\\" + local);
    AppendUtf16(&data, "");
  }
  // One more zero unit closes the REG_MULTI_SZ list after its last string.
  data.push_back(0);
  data.push_back(0);
  e = key->SetValue(ctx, kPendingValue, platform::RegValue::Binary(std::move(data), win::REG_MULTI_SZ));
  if (e != win::ERROR_SUCCESS) RecordError(e);
  return e == win::ERROR_SUCCESS;
}

bool ScheduleDeleteOnReboot(IPlatform& p, Ctx ctx, std::string_view host,
                            std::string_view local_path) {
  // Here the floor gets no record folders and no Windows folder. The path after "C:\" is checked
  // in canonical form.
  if (!IsPlainLocalPath(local_path) ||
      !protection::FileFloorReason(protection::CanonicalForm(local_path.substr(3), NameKind::kPath),
                                   FloorOf(host, nullptr))
           .empty()) {
    return false;
  }
  return AppendPendingDeletes(p, ctx, host, {std::string(local_path)});
}

bool ScheduleFolderDeleteOnReboot(IPlatform& p, Ctx ctx, std::string_view host,
                                  std::string_view local_path) {
  std::string folder(local_path);
  // A trailing backslash is dropped unless the path is only the drive root "C:\".
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (!IsPlainLocalPath(folder) ||
      !protection::FolderFloorReason(protection::CanonicalForm(std::string_view(folder).substr(3), NameKind::kPath),
                                     FloorOf(host, nullptr))
           .empty()) {
    return false;
  }
  // "C:\App" on host HOST becomes "\\HOST\C$\App", the form the tree walk lists.
  std::string share_folder =
      "\\\\" + std::string(host) + "\\" + folder.substr(0, 1) + "$" + folder.substr(2);
  std::vector<std::string> shares;
  if (!ListTree(p, ctx, share_folder, &shares)) return false;  // never half a tree
  std::vector<std::string> locals;
  for (const std::string& s : shares) {
    std::string h, l;
    if (!SplitForReboot(s, &h, &l)) return false;  // never a cut path
    locals.push_back(l);
  }
  // Descending order puts every entry before the folders that hold it (see SortsBeforeDescending).
  // The folder itself is appended last, so each folder's contents come earlier in the list than
  // the folder.
  std::sort(locals.begin(), locals.end(), SortsBeforeDescending);
  locals.push_back(folder);
  return AppendPendingDeletes(p, ctx, host, locals);
}

// --- Registry -----------------------------------------------------------------

bool DeleteRegistryKey(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                       std::string_view user_sid, RegRoot root) {
  // Runs the same checks as DeleteRegistryKeyTree but gives a yes/no result and always uses the
  // 64-bit view. A user root without a SID is refused.
  if (!KeyPathUsable(key_path) || !KeyRemovalRefusal(key_path).empty()) return false;
  if (root != RegRoot::kLocalMachine && user_sid.empty()) return false;
  RegKeyPtr base;
  if (ConnectHostRegistry(p, ctx, host, root, &base) != win::ERROR_SUCCESS) return false;
  std::string path = HostKeyPath(root, user_sid, key_path);
  if (path.back() == '\\') path.pop_back();
  const uint32_t access = win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY;
  RegKeyPtr key;
  win::Error e = base->OpenKey(ctx, path, access, &key);
  // A key that does not exist counts as deleted.
  if (e == win::ERROR_FILE_NOT_FOUND) return true;
  if (e != win::ERROR_SUCCESS) return false;
  // Subkeys are removed first because a key that still has subkeys cannot be deleted on its own.
  // The handle is closed before the delete.
  e = DeleteChildren(*key, ctx, access, win::KEY_WOW64_64KEY);
  key.reset();
  if (e != win::ERROR_SUCCESS) return false;
  e = base->DeleteKey(ctx, path, win::KEY_WOW64_64KEY);
  if (e == win::ERROR_PROC_NOT_FOUND) e = base->DeleteKey(ctx, path, 0);
  return e == win::ERROR_SUCCESS || e == win::ERROR_FILE_NOT_FOUND;
}

namespace {

// The key below the root a removal opens (a user's key below HKEY_USERS
// under the user's SID), or why the key may not be removed at all.
win::Error RemovableKeyTarget(std::string_view key_path, std::string_view user_sid, RegRoot root,
                              std::string* path, RegRoot* target) {
  // A key in another form than Windows reads it is refused, not repaired.
  if (!protection::NonCanonicalReason(key_path, NameKind::kKey).empty()) return win::ERROR_INVALID_PARAMETER;
  // The codes tell the cause: ERROR_INVALID_PARAMETER for a key not in canonical form, or one that
  // would name a whole root or hive, and ERROR_ACCESS_DENIED for an unusable path or one the floor
  // refuses.
  if (!KeyPathUsable(key_path) || !KeyRemovalRefusal(key_path).empty()) return win::ERROR_ACCESS_DENIED;
  *path = std::string(key_path);
  *target = root;
  // A user's key is reached below HKEY_USERS as "<SID>\key", which is why a user root needs the
  // SID.
  if (root != RegRoot::kLocalMachine) {
    if (user_sid.empty()) return win::ERROR_INVALID_PARAMETER;
    *path = std::string(user_sid) + "\\" + *path;
    *target = RegRoot::kUsers;
  }
  if (path->back() == '\\') path->pop_back();
  // Never a whole root or a whole user hive.
  if (!KeyPathUsable(*path) || (*target == RegRoot::kUsers && EqualsNoCase(*path, user_sid))) {
    return win::ERROR_INVALID_PARAMETER;
  }
  return win::ERROR_SUCCESS;
}

}  // namespace

win::Error DeleteRegistryKeyTree(IPlatform& p, Ctx ctx, std::string_view host,
                                 std::string_view user_sid, RegRoot root,
                                 std::string_view key_path, bool use_64bit_view) {
  std::string path;
  RegRoot target;
  win::Error e = RemovableKeyTarget(key_path, user_sid, root, &path, &target);
  if (e != win::ERROR_SUCCESS) return e;
  RegKeyPtr base;
  e = ConnectHostRegistry(p, ctx, host, target, &base);
  if (e != win::ERROR_SUCCESS) return e;
  // The chosen view flag is used alike for the open, for emptying the children and for the delete.
  // A missing key counts as success.
  const uint32_t view = use_64bit_view ? win::KEY_WOW64_64KEY : 0;
  RegKeyPtr key;
  e = base->OpenKey(ctx, path, win::KEY_ALL_ACCESS | view, &key);
  if (e == win::ERROR_FILE_NOT_FOUND) return win::ERROR_SUCCESS;
  if (e != win::ERROR_SUCCESS) return e;
  e = DeleteChildren(*key, ctx, win::KEY_ALL_ACCESS | view, view);
  key.reset();
  if (e != win::ERROR_SUCCESS) return e;
  e = base->DeleteKey(ctx, path, view);
  if (e == win::ERROR_PROC_NOT_FOUND) e = base->DeleteKey(ctx, path, 0);
  return e == win::ERROR_FILE_NOT_FOUND ? win::ERROR_SUCCESS : e;
}

win::Error DeleteEmptyRegistryKey(IPlatform& p, Ctx ctx, std::string_view host, std::string_view user_sid,
                                  RegRoot root, std::string_view key_path, bool use_64bit_view) {
  std::string path;
  RegRoot target;
  win::Error e = RemovableKeyTarget(key_path, user_sid, root, &path, &target);
  if (e != win::ERROR_SUCCESS) return e;
  RegKeyPtr base;
  e = ConnectHostRegistry(p, ctx, host, target, &base);
  if (e != win::ERROR_SUCCESS) return e;
  const uint32_t view = use_64bit_view ? win::KEY_WOW64_64KEY : 0;
  RegKeyPtr key;
  // Read access is enough for the check. The delete goes through the root handle after this key is
  // closed.
  e = base->OpenKey(ctx, path, win::KEY_READ | view, &key);
  if (e == win::ERROR_FILE_NOT_FOUND) return win::ERROR_SUCCESS;
  if (e != win::ERROR_SUCCESS) return e;
  platform::RegKeyInfo info;
  e = key->QueryInfo(ctx, &info);
  key.reset();
  if (e != win::ERROR_SUCCESS) return e;
  // Any subkey or value keeps the key, and the caller gets ERROR_DIR_NOT_EMPTY.
  if (info.subkeys != 0 || info.values != 0) return win::ERROR_DIR_NOT_EMPTY;
  e = base->DeleteKey(ctx, path, view);
  if (e == win::ERROR_PROC_NOT_FOUND) e = base->DeleteKey(ctx, path, 0);
  return e == win::ERROR_FILE_NOT_FOUND ? win::ERROR_SUCCESS : e;
}

namespace {

// Opens the key (no creation) and looks at the value; with `remove` deletes
// it. 1: value found (and deleted), 0: not there, -1: other failure.
int TouchValue(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
               std::string_view value_name, RegRoot root, std::string_view user_sid, bool remove) {
  // The key is opened with full access even when only looking, so a key that can be read but not
  // written gives -1, not 0.
  RegKeyPtr key;
  win::Error e = OpenHostKey(p, ctx, host, root, user_sid, key_path, win::KEY_ALL_ACCESS, &key);
  if (e == win::ERROR_FILE_NOT_FOUND) return 0;
  if (e != win::ERROR_SUCCESS) return -1;
  platform::RegValue value;
  e = key->QueryValue(ctx, value_name, &value);
  if (e == win::ERROR_FILE_NOT_FOUND) return 0;
  if (e != win::ERROR_SUCCESS) return -1;
  if (!remove) return 1;
  return key->DeleteValue(ctx, value_name) == win::ERROR_SUCCESS ? 1 : -1;
}

}  // namespace

bool DeleteRegistryValue(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                         std::string_view value_name, RegRoot root, bool wow6432node_retry,
                         std::string_view user_sid) {
  // The Wow6432Node key is tried when the first attempt did not delete the value, whether the
  // value was absent or the attempt failed. Only HKEY_LOCAL_MACHINE gets that retry.
  if (!KeyPathUsable(key_path) || !ValueRemovalRefusal(key_path, value_name).empty()) return false;
  if (TouchValue(p, ctx, host, key_path, value_name, root, user_sid, true) == 1) return true;
  if (wow6432node_retry && root == RegRoot::kLocalMachine) {
    return TouchValue(p, ctx, host, KeyWithWow6432Node(key_path), value_name, root, user_sid,
                      true) == 1;
  }
  return false;
}

win::Error DecrementRegistryCount(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                                  std::string_view value_name, uint32_t* left) {
  *left = 0;
  if (!KeyPathUsable(key_path) || !ValueRemovalRefusal(key_path, value_name).empty()) return win::ERROR_ACCESS_DENIED;
  RegKeyPtr key;
  win::Error e = OpenHostKey(p, ctx, host, RegRoot::kLocalMachine, {}, key_path, win::KEY_ALL_ACCESS, &key);
  if (e != win::ERROR_SUCCESS) return e;
  platform::RegValue value;
  e = key->QueryValue(ctx, value_name, &value);
  if (e != win::ERROR_SUCCESS) return e;
  // A value that is not a DWORD gives ERROR_INVALID_DATA and is left alone. A count of 3 is
  // written back as 2 with *left = 2, while a count of 1 is deleted and *left stays 0.
  const std::optional<uint32_t> count = value.AsDword();
  if (!count) return win::ERROR_INVALID_DATA;
  // A count of one (or a damaged zero) is this product's own reference.
  if (*count <= 1) return key->DeleteValue(ctx, value_name);
  *left = *count - 1;
  return key->SetValue(ctx, value_name, platform::RegValue::Dword(*left));
}

bool RegistryValueExists(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                         std::string_view value_name, RegRoot root, bool wow6432node_retry,
                         std::string_view user_sid) {
  // Only an absent value (0) leads to the Wow6432Node retry; a failure (-1) ends the check as
  // false.
  int found = TouchValue(p, ctx, host, key_path, value_name, root, user_sid, false);
  if (found == 0 && wow6432node_retry && root == RegRoot::kLocalMachine) {
    found = TouchValue(p, ctx, host, KeyWithWow6432Node(key_path), value_name, root, user_sid,
                       false);
  }
  return found == 1;
}

bool RegistryKeyExists(IPlatform& p, Ctx ctx, std::string_view host, std::string_view key_path,
                       std::string_view user_sid, RegRoot root, bool wow6432node_retry) {
  // Read access suffices here. Any failure to open, not only absence, leads to the retry.
  RegKeyPtr key;
  if (OpenHostKey(p, ctx, host, root, user_sid, key_path, win::KEY_READ, &key) ==
      win::ERROR_SUCCESS) {
    return true;
  }
  return wow6432node_retry && root == RegRoot::kLocalMachine &&
         OpenHostKey(p, ctx, host, root, user_sid, KeyWithWow6432Node(key_path), win::KEY_READ,
                     &key) == win::ERROR_SUCCESS;
}

namespace {

constexpr std::string_view kSoftware = "SOFTWARE\\";
constexpr std::string_view kSoftwareWow = "SOFTWARE\\Wow6432Node\\";
constexpr std::string_view kClasses = "SOFTWARE\\Classes\\";
constexpr std::string_view kClassesWow = "SOFTWARE\\Classes\\Wow6432Node\\";

}  // namespace

// Gives the 32-bit view's form of a key, or "" when it has none. "SOFTWARE\Vendor\App" becomes
// "SOFTWARE\Wow6432Node\Vendor\App", and "SOFTWARE\Classes\CLSID\{X}" becomes
// "SOFTWARE\Classes\Wow6432Node\CLSID\{X}". Other Classes keys and Installer keys give "", as do
// keys already holding "\Wow6432Node\" outside the CLSID, Interface and TypeLib branches.
std::string AddWow6432Node(std::string_view key_path) {
  auto has = [&](std::string_view part) { return ContainsNoCase(key_path, part); };
  auto starts = [&](std::string_view part) { return StartsWithNoCase(key_path, part); };
  if (starts(kSoftware) && !has("\\Wow6432Node\\") && !starts(kClasses) &&
      !has("\\CurrentVersion\\Installer\\")) {
    return std::string(kSoftwareWow) + std::string(key_path.substr(kSoftware.size()));
  }
  if (starts("SOFTWARE\\Classes\\CLSID\\") || starts("SOFTWARE\\Classes\\Interface\\") ||
      starts("SOFTWARE\\Classes\\TypeLib\\") ||
      (starts("SOFTWARE\\Classes\\AppID\\") && !has("\\Wow6432Node\\"))) {
    return std::string(kClassesWow) + std::string(key_path.substr(kClasses.size()));
  }
  return {};
}

// Reverses AddWow6432Node. "SOFTWARE\Wow6432Node\Vendor\App" becomes "SOFTWARE\Vendor\App", and
// "SOFTWARE\Classes\Wow6432Node\TypeLib\{X}" becomes "SOFTWARE\Classes\TypeLib\{X}". A key with no
// such form gives "".
std::string RemoveWow6432Node(std::string_view key_path) {
  auto has = [&](std::string_view part) { return ContainsNoCase(key_path, part); };
  auto starts = [&](std::string_view part) { return StartsWithNoCase(key_path, part); };
  if (starts(kSoftwareWow) && !has("SOFTWARE\\Classes\\") && !has("\\CurrentVersion\\Installer\\")) {
    return std::string(kSoftware) + std::string(key_path.substr(kSoftwareWow.size()));
  }
  for (const char* kind : {"CLSID", "Interface", "TypeLib", "AppID"}) {
    if (starts(std::string(kClassesWow) + kind)) {
      return std::string(kClasses) + std::string(key_path.substr(kClassesWow.size()));
    }
  }
  return {};
}

// Unlike RemoveWow6432Node, it strips either prefix whatever follows. When neither prefix is
// present it returns the key unchanged, not "".
std::string WithoutWow6432Node(std::string_view key_path) {
  if (StartsWithNoCase(key_path, kClassesWow)) {
    return std::string(kClasses) + std::string(key_path.substr(kClassesWow.size()));
  }
  if (StartsWithNoCase(key_path, kSoftwareWow)) {
    return std::string(kSoftware) + std::string(key_path.substr(kSoftwareWow.size()));
  }
  return std::string(key_path);
}

// --- Services -----------------------------------------------------------------

namespace {

// "C:\Windows\x.sys" on host HOST becomes "\\HOST\C$\Windows\x.sys". Text without a drive letter
// comes back unchanged.
std::string ToSharePath(std::string_view host, std::string_view local) {
  if (local.size() < 2 || local[1] != ':') return std::string(local);
  return "\\\\" + std::string(host) + "\\" + std::string(local.substr(0, 1)) + "$" +
         std::string(local.substr(2));
}

}  // namespace

std::string NormalizeServiceImagePath(IPlatform& p, Ctx ctx, std::string_view image_path,
                                      bool to_share_path, std::string_view host) {
  struct Step {
    const char* pattern;
    const char* replaced;
    const char* replacement;
  };
  // The steps run in order, and later steps repair what earlier ones produce.
  // "\SystemRoot\system32\DRIVERS\x.sys" becomes "\SystemRoot\C:\WINDOWS\System32\Drivers\x.sys"
  // in the first step and "C:\WINDOWS\System32\Drivers\x.sys" in the fifth.
  static constexpr Step kSteps[] = {
      {"System32\\DRIVERS", "system32\\DRIVERS", "C:\\WINDOWS\\System32\\Drivers"},
      {"SysWOW64\\DRIVERS", "SysWOW64\\DRIVERS", "C:\\WINDOWS\\SysWOW64\\Drivers"},
      {"%SystemRoot%\\SysWOW64", "%SystemRoot%\\SysWOW64", "C:\\WINDOWS\\SysWOW64"},
      {"%SystemRoot%\\System32", "%SystemRoot%\\System32", "C:\\WINDOWS\\System32"},
      {"\\SystemRoot\\C:\\WINDOWS\\System32\\Drivers", "\\SystemRoot\\C:\\WINDOWS\\System32\\Drivers",
       "C:\\WINDOWS\\System32\\Drivers"},
      {"\\??\\C:\\Program Files", "\\??\\C:\\Program Files", "C:\\Program Files"},
      {"\\??\\C:\\WINDOWS\\C:\\WINDOWS\\System32\\Drivers", "\\??\\C:\\WINDOWS\\C:\\WINDOWS\\System32\\Drivers",
       "C:\\WINDOWS\\System32\\Drivers"},
      {"%SystemRoot%\\", "%SystemRoot%\\", "C:\\WINDOWS\\"},
      {"%windir%", "%windir%\\", "C:\\WINDOWS\\"},
  };
  std::string path(image_path);
  auto names_file = [&](const std::string& candidate) {
    if (candidate.size() < 2 || candidate[1] != ':') return false;
    return FileExists(p, ctx, ToSharePath(host, candidate));
  };
  for (const Step& step : kSteps) {
    // A step is skipped when its pattern is absent, or when the path already names an existing
    // file on the host's share, so a path that already resolves is left alone.
    if (!ContainsNoCase(path, step.pattern) || names_file(path)) continue;
    path = ReplaceAllNoCase(path, step.replaced, step.replacement);
  }
  // Arguments after the file name go.
  for (const char* ext : {".exe", ".sys", ".dll"}) {
    // The first of .exe, .sys and .dll found, in that order, decides. Everything from the next
    // blank after it goes, so "C:\App\svc.exe -k run" becomes "C:\App\svc.exe".
    size_t at = FindNoCase(path, ext);
    if (at == std::string::npos) continue;
    size_t blank = path.find(' ', at);
    if (blank != std::string::npos) path.resize(blank);
    break;
  }
  return to_share_path ? ToSharePath(host, path) : path;
}

void ReadServiceImagePath(IPlatform& p, Ctx ctx, std::string_view host,
                          std::string_view service_name, std::string_view control_set,
                          std::string* path) {
  path->clear();
  std::string raw = ReadRegistryString(
      p, ctx, host, "SYSTEM\\" + std::string(control_set) + "\\Services\\" + std::string(service_name),
      "ImagePath", RegRoot::kLocalMachine, {});
  // The path stays empty when the service has no readable ImagePath.
  if (raw.empty()) return;
  for (const char* ext : {".exe", ".dll", ".sys"}) {
    size_t at = FindNoCase(raw, ext);
    if (at == std::string::npos) continue;
    // The text is cut right after the four characters of the extension, which drops a closing
    // quote and any arguments. So "C:\Program Files\App\svc.exe" -run, with its quotes, ends as
    // C:\Program Files\App\svc.exe once the quotes are erased below.
    raw.resize(at + 4);
    break;
  }
  std::erase(raw, '"');
  *path = NormalizeServiceImagePath(p, ctx, raw, false, host);
}

bool DeleteServiceAndFile(IPlatform& p, Ctx ctx, std::string_view host,
                          std::string_view service_name, std::string_view image_path,
                          std::string* report) {
  // A refused name stops everything. Otherwise the file is handled first, then the key, then the
  // service itself.
  if (std::string refusal = ServiceRemovalRefusal(service_name); !refusal.empty()) {
    *report = std::move(refusal);
    return false;
  }
  // The file first, as the uninstall has always done.
  std::string local = NormalizeServiceImagePath(p, ctx, image_path, false, host);
  // The local form feeds the shared-host check and the boot-time entry; the share form feeds the
  // file checks and the removal.
  std::string share = NormalizeServiceImagePath(p, ctx, image_path, true, host);
  // A service that a shared host process runs is taken for Windows' own:
  // the built-in list cannot know every service of every Windows release.
  if (protection::IsSharedHostProgram(local)) {
    *report = Refusal(protection::kSharedHostReason, service_name);
    return false;
  }
  std::string file_refusal = local.empty() ? std::string() : FileRemovalRefusal(host, share, nullptr);
  // The file's outcome only sets the report. Whatever happens to the file, the service removal
  // goes on.
  if (local.empty()) {
    *report = "File Does not Exists - Operation Aborted";
  } else if (!file_refusal.empty()) {
    // Another computer's or share's file, or one of Windows' own: the
    // service goes, the file stays.
    *report = std::move(file_refusal);
  } else if (!FileExists(p, ctx, share)) {
    *report = "File Does not Exists - Operation Aborted";
  } else if (IsWindowsProgramFile(p, ctx, share)) {
    *report = kWindowsProgramText + share;
  } else if (!FileIsLocked(p, ctx, share) && p.Files().RemoveFile(ctx, share) == win::ERROR_SUCCESS) {
    *report = "Operation Completed Successfully";
  } else {
    ScheduleDeleteOnReboot(p, ctx, host, local);
    *report = "File is locked and will be deleted on next reboot";
  }
  // A service whose key stays is neither stopped nor deleted.
  if (!DeleteRegistryKey(p, ctx, host, "SYSTEM\\CurrentControlSet\\Services\\" + std::string(service_name),
                         {}, RegRoot::kLocalMachine)) {
    return false;
  }
  // Once the key is gone, the service manager stops and deletes the service. A service the manager
  // no longer knows counts as removed.
  platform::ServiceManagerPtr manager;
  win::Error e = p.Services().OpenManager(ctx, host, win::SC_MANAGER_ALL_ACCESS, &manager);
  if (e != win::ERROR_SUCCESS) {
    RecordError(e);
    return false;
  }
  platform::ServiceHandlePtr service;
  e = manager->Open(ctx, service_name, win::SERVICE_ALL_ACCESS, &service);
  if (e == win::ERROR_SERVICE_DOES_NOT_EXIST) return true;
  if (e != win::ERROR_SUCCESS) {
    RecordError(e);
    return false;
  }
  platform::ServiceConfig config;
  service->QueryConfig(ctx, &config);
  platform::ServiceStatus status;
  // A service that is already stopped gets no stop request. Otherwise StopServiceAndWait decides,
  // and a service that will not stop stays registered and the result is false.
  bool stopped = service->QueryStatus(ctx, &status) == win::ERROR_SUCCESS &&
                 status.current_state == win::SERVICE_STOPPED;
  // Same bounded, cancellable wait as every other service stop.
  if (!stopped) stopped = StopServiceAndWait(p, ctx, host, service_name);
  SleepFor(ctx, std::chrono::milliseconds(500));
  if (!stopped) return false;
  e = service->Delete(ctx);
  // ERROR_SERVICE_MARKED_FOR_DELETE also counts as success, because the service is already set for
  // deletion.
  return e == win::ERROR_SUCCESS || e == win::ERROR_SERVICE_MARKED_FOR_DELETE;
}

}  // namespace quorvane::remote
