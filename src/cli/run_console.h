#pragma once
// The console side of a task run for quorvane-cli: the run's view and the
// receiver of every worker report, on the command's main thread (the run's
// owner thread). Three ways to show a run:
//   - live: a terminal gets one redrawn line per running host and a summary
//     line, rewritten in place at most every few tenths of a second;
//   - lines: anything else gets one line per report that a reader of a log
//     needs (progress, result rows, protected items, the run panels); the
//     high-volume live counters and per-item progress texts of a search are
//     summed up at the end instead;
//   - hosts: one line per host when it ends (its last progress text);
//   - json: every report as one JSON object per line.
// At the end, Summary() prints the result rows grouped by host and the run's
// totals. Every report line is flushed at once (the live counters and
// per-item texts of a search every few tenths of a second), so that a log of
// the output is complete up to the moment the program is stopped. Names and texts from
// the hosts are shown with their control characters escaped.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/run_control.h"

namespace quorvane::cli {

enum class ConsoleMode { kLive, kLines, kHosts, kJson };

struct HostOutcome {
  std::string domain;
  std::string machine;
  int row = -1;
  std::string text;  // last progress text
  int image_index = kImageSuccess;
  int percent = 0;
  bool started = false;
  bool finished = false;
  bool terminated = false;  // "THREAD TERMINATED MANUALLY"
  bool shown = false;       // its end line was printed (hosts mode)
  // Ended with an error: its last progress row carries the failure image.
  // A terminated host did not fail (the run does not count it as failed);
  // its work is unfinished all the same.
  bool failed() const { return finished && image_index == kImageFailure && !terminated; }
};

struct ProtectedEntry {
  std::string machine;
  std::string kind;
  std::string item;
};

class RunConsole final : public IReport, public IRunView, public IRunEvents {
 public:
  RunConsole(std::ostream& out, ConsoleMode mode);

  // --- IRunEvents: a run reaches the console as typed events (RunEventStream)
  // and each is shown through the calls below.
  void OnRunEvent(const RunEvent& event) override;

  // --- IRunView ---
  void RunStarted() override;
  void SetRunPanel(int panel, const std::string& text) override;
  int AppendProgressRow(const std::string& domain, const std::string& machine,
                        const std::string& description) override;
  void RunEnded() override;

  // --- IReport ---
  void StatusText(const std::string& text) override;
  void AppendEditorLine(ProjectFile list, const std::string& text) override;
  void Counter(LiveCounter counter, int32_t value) override;
  // A sample of the run's totals: only the counters that changed are shown.
  void Counters(const CounterValues& values) override;
  void Processed(int32_t host_count) override;
  void Failed() override;
  void Progress(const std::string& text, int image_index, int percent, int row) override;
  void ProgressText(const std::string& text, int row) override;
  void Result(const ResultRow& row) override;
  void ProtectedItem(const std::string& domain, const std::string& machine,
                     const std::string& kind, const std::string& item) override;
  void WorkerFinished(const FinishedWorker& worker) override;
  void CheckThreadFinished(HelperThreadId id) override;
  void AbortThreadFinished(HelperThreadId id) override;

  // The run's host count, for the summary line before the first host ends.
  void SetHostCount(int host_count) { host_count_ = host_count; }
  // Prints the closing block (not in json mode, where the reports say it).
  void Summary(const std::string& total_time_text);
  // A line of the command's own (not a report): above the live block, or as a
  // JSON object {"event":"Note","text":...}.
  void Note(const std::string& text);

  bool run_ended() const { return run_ended_; }
  int processed() const { return processed_; }
  int failed() const { return failed_; }
  // Hosts whose end report says they were terminated.
  int terminated() const;
  int host_count() const { return host_count_; }
  const std::vector<HostOutcome>& hosts() const { return hosts_; }
  const std::vector<ResultRow>& results() const { return results_; }
  const std::vector<ProtectedEntry>& protected_items() const { return protected_; }
  // Lines the workers sent to each results editor list, in arrival order.
  const std::map<ProjectFile, std::vector<std::string>>& editor_lines() const { return editor_; }
  int32_t counter(LiveCounter c) const { return counters_[static_cast<int>(c)]; }

 private:
  HostOutcome* Host(int row);
  void Line(const std::string& text);
  void Json(const std::string& object, bool high_volume = false);
  void Redraw(bool force);
  void ClearLive();
  void ShowEndedHosts();

  std::ostream& out_;
  ConsoleMode mode_;
  std::vector<HostOutcome> hosts_;
  std::vector<ResultRow> results_;
  std::vector<ProtectedEntry> protected_;
  std::map<ProjectFile, std::vector<std::string>> editor_;
  int32_t counters_[4] = {0, 0, 0, 0};
  std::string panels_[3];
  int processed_ = 0;
  int failed_ = 0;
  int host_count_ = 0;
  bool run_ended_ = false;
  int live_lines_ = 0;  // lines of the live block now on screen
  std::chrono::steady_clock::time_point last_draw_{};
  std::chrono::steady_clock::time_point last_flush_{};
};

// The result rows as CSV (RFC 4180 quoting), with a header line.
std::string ResultsCsv(const std::vector<ResultRow>& rows);

// True when standard output is a terminal that understands cursor movement.
bool StdoutIsTerminal();

}  // namespace quorvane::cli
