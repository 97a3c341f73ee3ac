#pragma once
// What the two halves of the critical search (file system and registry) and
// the COM extraction share: the host they search, the live reports they send
// through the worker, and the run's registry search criteria, which grow while
// several workers search at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/report.h"
#include "platform/platform.h"
#include "protection/protection_filter.h"
#include "remote/folder_variables.h"
#include "settings/settings.h"
#include "support/string_list.h"

namespace quorvane {

struct SearchHost;

// One Uninstall entry of a host and the folders it names (host form): its
// install location and the folders of its icon and of its uninstaller.
struct InstalledEntry {
  std::string key;           // "HKEY_LOCAL_MACHINE\SOFTWARE\...\Uninstall\Name"
  std::string display_name;  // may be empty
  std::vector<std::string> folders;
};

// The Uninstall entries of a host: both registry views of HKLM and the
// logged-on user's hive. Read once, on the first call; thread-safe.
class InstalledProducts {
 public:
  const std::vector<InstalledEntry>& Entries(const SearchHost& host);

 private:
  std::once_flag once_;
  std::vector<InstalledEntry> entries_;
};

// The host of one critical search. Everything is borrowed and must outlive
// the search.
struct SearchHost {
  platform::IPlatform& Platform;
  std::stop_token Stop;
  std::string DomainName;
  std::string MachineName;
  // The host's folder values, in host form ("\\HOST\C$\Program Files").
  const remote::FolderVariables& FolderVariables;
  bool HostIs64Bit = false;
  // The logged-on user's hive name below HKEY_USERS and profile folder name.
  std::string UserSid;
  std::string ProfileName;
  const ISettingsReader& Settings;
  const TProtectionFilter& Filter;

  // The host's Uninstall entries, read on first use and shared by the copies
  // of this host, so the two halves of a search read them once.
  std::shared_ptr<InstalledProducts> Products = std::make_shared<InstalledProducts>();

  platform::CallContext Context() const { return platform::CallContext(Stop); }
  bool Stopped() const { return Stop.stop_requested(); }
};

// True when the entry belongs to the product the criteria describe: its
// display name or key name contains a criteria line and no exclude line.
// Lines come folded and without blanks.
bool EntryMatches(const InstalledEntry& entry, const std::vector<std::string>& folded_criteria,
                  const std::vector<std::string>& folded_excludes);

// The folders (host form, folded) of every Uninstall entry that is not the
// product's: a folder equal to or above one of these holds another product.
// Folders of the host's record, and folders above them, are left out.
std::vector<std::string> OtherProductFolders(const SearchHost& host,
                                             const std::vector<std::string>& folded_criteria,
                                             const std::vector<std::string>& folded_excludes);

// Installers name a product's folders and keys "Vendor\Name": the folded
// path with its separators read as blanks matches a criteria line that
// starts at a word and spans a separator ("acme\widget" for "acme widget").
// Matches within one component are the plain rule's. `joined` is a buffer
// the caller keeps; on return it holds the joined form. Excluded when any
// exclude line occurs in the joined form. `named_end`, when given, gets the
// length of the path up to the end of the component where the match ends:
// the folder named after the product, which is as high as its folder goes.
enum class JoinedMatch { kNone, kMatch, kExcluded };
JoinedMatch MatchJoinedPath(std::string_view folded_path, const std::vector<std::string>& folded_criteria,
                            const std::vector<std::string>& folded_excludes, std::string* joined,
                            std::size_t* named_end = nullptr);

// The folders (host form, folded) that the product's own Uninstall entries
// name as its install location, icon or uninstaller folder: everything in
// them is the product's. Left out: folders of the host's record and folders
// above them, the Windows folder and everything below it, and folders that
// another product's entry names too or lie below one it names.
std::vector<std::string> OwnProductFolders(const SearchHost& host, const std::vector<std::string>& folded_criteria,
                                           const std::vector<std::string>& folded_excludes);

// True when folded folder `outer` is `inner` or one of its parents.
bool FolderHolds(std::string_view outer, std::string_view inner);

// The stored form of a path found on the host: the variable form of
// PathToVariables when translating it back on this host gives the same path;
// otherwise the longest folder of the host's record that holds the path gives
// the variable. Nothing when no folder variable stands for the path (another
// drive, a folder no variable names): such a path is never stored in host
// form.
std::optional<std::string> StoredPathForm(const SearchHost& host, const std::string& host_path);

// Result row text for a path left out of the results by StoredPathForm.
inline constexpr char kLeftOutNoVariable[] =
    "PATH LEFT OUT OF THE RESULTS - NO FOLDER VARIABLE APPLIES -> ";

// The live reports of a search: the worker's report sink and progress row, or
// nothing on the File-menu path (then every report is skipped). Each counter
// is raised by one; a worker's report keeps the new value in its sampled
// LiveCounters, any other report is sent it. One object per search; not
// shared between threads.
class SearchProgress {
 public:
  SearchProgress() = default;
  SearchProgress(IReport* report, int progress_row)
      : report_(report), live_(report ? report->WorkerCounters() : nullptr), row_(progress_row) {}

  bool HasSink() const { return report_ != nullptr; }
  void StatusText(const std::string& text);
  void ProgressText(const std::string& text);
  void Count(LiveCounter counter);
  int32_t Value(LiveCounter counter) const { return counters_[static_cast<int>(counter)]; }
  // A found path that no folder variable could stand for and that was left
  // out of the results; the worker reports each one as a result row.
  void LeftOut(const std::string& host_path) { left_out_.push_back(host_path); }
  const std::vector<std::string>& LeftOutPaths() const { return left_out_; }

  // Damage the search met on the host (a key or folder nested beyond what
  // Windows allows): left out and kept for the worker to report, with the
  // item's path as the name.
  struct DamageNote {
    std::string description;
    std::string name;
  };
  void Damage(std::string description, std::string name);
  std::vector<DamageNote> TakeDamage() { return std::exchange(damage_, {}); }

 private:
  IReport* report_ = nullptr;
  LiveCounters* live_ = nullptr;
  int row_ = -1;
  std::vector<DamageNote> damage_;
  int32_t counters_[4] = {0, 0, 0, 0};
  std::vector<std::string> left_out_;
};

// The registry search criteria of one run. Every worker of a critical search
// appends to it (module names, class and type library identifiers) while the
// registry walks of other workers read it, so every access takes one lock.
// Readers that test many texts against the lines keep a local copy and
// refresh it only when Version() changed.
class SharedCriteria {
 public:
  SharedCriteria() = default;
  explicit SharedCriteria(std::vector<std::string> lines);

  // Appends `line` unless the whole text of the list already contains it
  // (ignoring case). True when it was appended.
  bool AppendUnlessContained(const std::string& line);
  // Appends without any test.
  void Append(const std::string& line);
  // The list's whole text contains `part` (ignoring case).
  bool TextContains(std::string_view part) const;
  std::vector<std::string> Lines() const;
  int Count() const;
  // Raised by every append.
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mu_;
  TStringList list_;
  std::atomic<uint64_t> version_{0};
};

// The lines of a SharedCriteria as one reader sees them, refreshed from the
// shared list only when it changed.
class CriteriaView {
 public:
  explicit CriteriaView(const SharedCriteria& shared) : shared_(shared) { Refresh(); }
  // Takes the current lines when the shared list changed since the last call.
  void Refresh();
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  const SharedCriteria& shared_;
  uint64_t version_ = ~uint64_t{0};
  std::vector<std::string> lines_;
};

}  // namespace quorvane
