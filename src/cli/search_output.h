#pragma once
// What quorvane-cli shows of a critical search's result (engine/jobs.h): the
// eleven lists with their counts, the lines left out of them and the paths no
// folder variable stands for.
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/run_console.h"
#include "engine/jobs.h"

namespace quorvane::cli {

// The eleven lists with their counts (a list's lines indented below it), then
// the lines left out of them and the paths no folder variable stands for.
void PrintSearchLists(std::ostream& out, const ProjectLists& lists, const std::string& saved_name,
                      const std::vector<LeftOutLine>& left_out = {},
                      const std::vector<std::string>& unmapped_paths = {});

// The found lines that would remove another product's items, by product:
// text lines, or one JSON object per product. Says when the project was
// saved all the same.
void PrintSiblingWarnings(std::ostream& out, const SiblingCheck& check, const std::string& saved_name, bool json);

// A note on the console for each found line left out of the lists.
void NoteLeftOutLines(RunConsole& console, const std::vector<LeftOutLine>& left_out);

}  // namespace quorvane::cli
