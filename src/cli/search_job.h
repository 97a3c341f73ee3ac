#pragma once
// The critical search as a job of quorvane-cli (the search command and the
// demo): one run of the search task over the reference hosts, the results
// the workers send to the results editor gathered into project lists,
// duplicates removed as the editor's analysis does, and the project saved.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/run_console.h"
#include "storage/project_store.h"

namespace quorvane::cli {

struct SearchJobOptions {
  std::vector<std::string> hosts;
  std::vector<std::string> criteria;
  std::vector<std::string> exclude;
  std::optional<std::string> save_as;
  std::optional<std::string> description;
  std::optional<std::string> storage;
  bool force = false;
  bool start_delay = true;
  bool settings_loaded = false;  // the caller loaded TSettings::Instance() already
};

// A found item that a project file cannot hold (a name with a line break,
// a NUL, a character the project's code page lacks): left out of the lists.
struct LeftOutLine {
  ProjectFile list;
  std::string line;
  std::string reason;
};

struct SearchJobOutcome {
  int exit_code = kExitOk;
  bool usage_error = false;  // nothing was started
  std::string message;       // for the user; empty when all went well
  ProjectLists lists;        // what the search found, duplicates removed
  std::vector<LeftOutLine> left_out;  // found, but not in `lists`
  std::string saved_name;    // set when the project was saved
  std::string storage;       // where it was (or would be) saved
  int hosts_failed = 0;
  // "HOST: path" for every found path that no folder variable stands for;
  // the search left them out of the lists.
  std::vector<std::string> unmapped_paths;
};

SearchJobOutcome RunSearchJob(const SearchJobOptions& options, RunConsole& console, Io& io,
                              const std::string& who);

// Why a found line cannot be stored in a project; nullopt when it can.
std::optional<std::string> UnstorableLineReason(std::string_view line);

// The eleven lists with their counts (a list's lines indented below it), then
// the lines left out of them and the paths no folder variable stands for.
void PrintSearchLists(std::ostream& out, const ProjectLists& lists, const std::string& saved_name,
                      const std::vector<LeftOutLine>& left_out = {},
                      const std::vector<std::string>& unmapped_paths = {});

// Counts of all eleven lists.
int TotalLines(const ProjectLists& lists);

}  // namespace quorvane::cli
