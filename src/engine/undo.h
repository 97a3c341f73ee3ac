#pragma once
// Putting back what an uninstall run removed, from the run's backup folder,
// host by host through the platform interface.
//
// A host's manifest is walked from its last change to its first. Keys come
// back with their whole subtree, values with their types, folders and files
// with their attributes (files with their bytes and times), services are
// created again with their configuration and the extra values of their key;
// value writes and start-type changes are reverted only while the host still
// holds what the run left. Nothing that changed or came back since the run is
// overwritten: such an item gets a line saying so.
//
// Every file of the backup is hostile input. Before anything is written, an
// item passes the checks a removal passes: the path lies on that host's
// share and is written as Windows reads it, a key lies below
// HKEY_LOCAL_MACHINE or a user's hive, and the safety floor does not refuse
// it; a key's saved subtree stays below the key, an archived file names the
// item's own path and is no larger than the archive, and a service's program
// is not one of Windows' own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup/backup_store.h"
#include "platform/platform.h"
#include "support/status.h"

namespace quorvane::undo {

enum class Outcome {
  kRestored,           // put back
  kAlreadyInPlace,     // the host holds it as the run found it
  kChangedSinceRun,    // the host holds something else now: kept
  kRecreatedSinceRun,  // it exists again: kept
  kNotRestorable,      // cannot be put back as it was (an account's password)
  kRefused,            // a check refused the backup's item
  kFailed,             // the host refused or an error came back
};

// "RESTORED", "ALREADY IN PLACE", "NOT RESTORED - CHANGED SINCE THE RUN", ...
const char* OutcomeText(Outcome outcome);
// Whether the outcome counts as a failure of the undo (refused or failed).
bool IsFailure(Outcome outcome);

struct ItemLine {
  Outcome outcome = Outcome::kFailed;
  backup::ItemKind kind = backup::ItemKind::kFile;
  std::string item;    // the path, key, "key (value)" or service name
  std::string detail;  // why, for the outcomes that need one
  // "<OUTCOME>[ - detail] -> item"
  std::string Text() const;
};

struct HostResult {
  std::string host;
  std::string run;
  bool complete_backup = false;
  std::string failure;  // the host could not be undone at all: why
  std::vector<ItemLine> lines;  // in the order the undo went (last change first)
  // What stays different from the host before the run, and why.
  std::vector<std::string> expected_differences;

  size_t Count(Outcome outcome) const;
  bool Failed() const;  // the host failed or an item failed or was refused
};

struct Limits {
  // Largest file put back (its bytes are held in memory once).
  uint64_t max_file_bytes = uint64_t{1} << 30;
  // Most key blocks and bytes of values one key item may write.
  uint64_t max_key_blocks = 200000;
  uint64_t max_key_bytes = uint64_t{256} << 20;
};

// Undoes one host's part of a run. `host` is the computer to write to; a
// manifest that names another host is refused, as is a host folder without
// a finished manifest.
HostResult UndoHost(platform::IPlatform& platform, platform::Ctx ctx,
                    const std::filesystem::path& host_folder, std::string_view host,
                    const Limits& limits = {});

struct RunRequest {
  std::filesystem::path backup_folder;
  std::string run;  // a run name, or "--last"/"last" for the newest
  std::vector<std::string> hosts;  // only these (any case); empty: every host
  unsigned workers = 1;            // hosts undone at once
  Limits limits;
};

struct RunResult {
  std::string run;
  std::vector<HostResult> hosts;  // in the run's host order
  std::vector<std::string> hosts_not_in_run;  // named by `hosts` but absent
  bool Failed() const;
};

// Undoes a run host by host (`workers` at once). `on_host` (may be empty)
// is called for each host as it ends, one call at a time.
Status UndoRun(platform::IPlatform& platform, platform::Ctx ctx, const RunRequest& request,
               RunResult* out, const std::function<void(const HostResult&)>& on_host = {});

}  // namespace quorvane::undo
