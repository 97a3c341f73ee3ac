#pragma once
// The critical search as a job of quorvane-cli (the search command and the
// demo): one run of the search task over the reference hosts, the results
// the workers send to the results editor gathered into project lists,
// duplicates removed as the editor's analysis does, and the project saved.
#include <iosfwd>
#include <optional>
#include <string>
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

struct SearchJobOutcome {
  int exit_code = kExitOk;
  bool usage_error = false;  // nothing was started
  std::string message;       // for the user; empty when all went well
  ProjectLists lists;        // what the search found, duplicates removed
  std::string saved_name;    // set when the project was saved
  std::string storage;       // where it was (or would be) saved
  int hosts_failed = 0;
};

SearchJobOutcome RunSearchJob(const SearchJobOptions& options, RunConsole& console, Io& io,
                              const std::string& who);

// The eleven lists with their counts (a list's lines indented below it).
void PrintSearchLists(std::ostream& out, const ProjectLists& lists, const std::string& saved_name);

// Counts of all eleven lists.
int TotalLines(const ProjectLists& lists);

}  // namespace quorvane::cli
