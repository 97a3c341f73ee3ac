/*
 * Turns a task run's view calls and worker reports into console output in one of four modes, and
 * keeps a copy of everything for the command to read afterwards. OnRunEvent is the entry point: it
 * handles the run's start, panels, host starts and end itself, and hands every other event to
 * DeliverRunEvent with this console as the receiver, which reaches the IReport methods here. Each
 * report first updates hosts_, results_, protected_, editor_ or the counters. It then writes a
 * JSON object, a log line or a redraw of the live block, depending on the mode. Rows handed out by
 * AppendProgressRow are indexes into hosts_, and later reports use them to find their host;
 * Summary prints the closing block from that stored state.
 */
#include "cli/run_console.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <variant>

#include "engine/task_kind.h"
#include "support/json.h"
#include "storage/project_store.h"
#include "support/text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quorvane::cli {
namespace {

// Sets both how often the live block is redrawn and how often high-volume JSON reports are
// flushed.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// Writes a JSON member "name":"value". The value is escaped by AppendJsonString, but the name is
// written as given, so it must need no escaping.
std::string JsonField(std::string_view name, std::string_view value) {
  std::string s = "\"";
  s += name;
  s += "\":";
  AppendJsonString(s, value);
  return s;
}

// The numeric form is written unquoted: JsonField("row", 3) gives "row":3.
std::string JsonField(std::string_view name, long long value) {
  return "\"" + std::string(name) + "\":" + std::to_string(value);
}

// Puts the event member first, then each field in order: JsonObject("Failed", {JsonField("failed",
// 2)}) gives {"event":"Failed","failed":2}.
std::string JsonObject(std::string_view event, const std::vector<std::string>& fields) {
  std::string s = "{" + JsonField("event", event);
  for (const std::string& f : fields) s += "," + f;
  s += "}";
  return s;
}

// Right-aligns the value in four characters so the live rows line up: 7 gives "  7%" and 100 gives
// "100%". Values outside 0-100 are clamped first, which keeps the text within the 8-byte buffer.
std::string Percent(int percent) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%3d%%", std::clamp(percent, 0, 100));
  return buffer;
}

// Text already at or beyond the width is returned unchanged.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Keeps a live line on one terminal row, without cutting a character.
std::string Clip(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  // A 115-byte text at width 110 keeps 107 bytes plus "...". If byte 107 is a UTF-8 continuation
  // byte (10xxxxxx), the cut moves back to that character's lead byte, so the text ends shorter
  // rather than mid-character.
  std::size_t cut = width - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// Host names and texts as a terminal may show them.
std::string Shown(const std::string& text) { return EscapeForTerminal(text); }

// The same report carries what the protection filter kept and what a
// removal refused or could not do; the latter texts say so themselves.
const char* ProtectedLabel(const std::string& item) {
  return item.find(" - Operation Refused -> ") != std::string::npos ||
                 item.find(" - Operation Failed -> ") != std::string::npos
             ? "left"
             : "protected";
}

std::string TerminatedText(int hosts) {
  return std::to_string(hosts) + " Computer(s) Terminated";
}

std::string CsvField(const std::string& s) {
  // A field is quoted only when it holds a comma, quote, CR or LF, and every quote inside is
  // doubled: a"b becomes "a""b". Other fields stay bare.
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Checks file descriptor 1, so standard output redirected to a file or pipe gives false.
bool StdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(1) != 0;
#else
  return isatty(1) != 0;
#endif
}

RunConsole::RunConsole(std::ostream& out, ConsoleMode mode) : out_(out), mode_(mode) {}

// Counts only hosts that have ended and were marked by a manual-termination result; a marked host
// that is still running is not counted.
int RunConsole::terminated() const {
  int n = 0;
  for (const HostOutcome& h : hosts_) n += h.finished && h.terminated ? 1 : 0;
  return n;
}

// Rows are the hosts_ indexes that AppendProgressRow returned. A row outside them, such as -1,
// gives nullptr, and every caller checks for it.
HostOutcome* RunConsole::Host(int row) {
  if (row < 0 || row >= static_cast<int>(hosts_.size())) return nullptr;
  return &hosts_[row];
}

void RunConsole::ClearLive() {
  if (mode_ != ConsoleMode::kLive || live_lines_ == 0) return;
  // Up to the first line of the block, then clear everything below.
  out_ << "\x1b[" << live_lines_ << "F\x1b[J";
  live_lines_ = 0;
}

void RunConsole::Line(const std::string& text) {
  // Erases the live block first so the line lands above it, then redraws the block beneath. The
  // other modes just flush, so a log stays complete line by line.
  ClearLive();
  out_ << Shown(text) << "\n";
  if (mode_ == ConsoleMode::kLive) {
    Redraw(true);
  } else {
    out_.flush();
  }
}

// JSON strings escape every control character themselves. The per-item
// reports of a search (hundreds of thousands on a large host) are flushed at
// most every few tenths of a second; every other report at once.
void RunConsole::Json(const std::string& object, bool high_volume) {
  out_ << object << "\n";
  const auto now = std::chrono::steady_clock::now();
  // A high-volume object written within 200 ms of the last flush stays buffered, and the next
  // flush carries it out.
  if (!high_volume || now - last_flush_ >= kRedrawEvery) {
    out_.flush();
    last_flush_ = now;
  }
}

void RunConsole::Note(const std::string& text) {
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("Note", {JsonField("text", text)}));
  } else {
    Line(text);
  }
  out_.flush();
}

void RunConsole::Redraw(bool force) {
  // A call that is not forced returns without drawing if it comes within 200 ms of the last draw,
  // so updates from many hosts cost one redraw per interval. Forced calls always draw.
  if (mode_ != ConsoleMode::kLive) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  std::string block;
  int lines = 0;
  for (const HostOutcome& h : hosts_) {
    // Only hosts that have started and not yet ended get a row. When a host ends it drops out, and
    // the block shrinks by one line on the next draw.
    if (!h.started || h.finished) continue;
    block += Clip(Pad(Shown(h.machine), 16) + " " + Percent(h.percent) + "  " + Shown(h.text), 110) +
             "\n";
    ++lines;
  }
  std::string summary = ProcessingPanelText(processed_, host_count_) + ", " +
                        FailedPanelText(failed_);
  if (int stopped = terminated(); stopped > 0) summary += ", " + TerminatedText(stopped);
  // The scan counters appear only once one of them is non-zero. Indexes 0-3 are files scanned,
  // registry scanned, files found and registry found, as the labels show.
  if (counters_[0] || counters_[1] || counters_[2] || counters_[3]) {
    summary += "  [files scanned " + std::to_string(counters_[0]) + ", registry scanned " +
               std::to_string(counters_[1]) + ", files found " + std::to_string(counters_[2]) +
               ", registry found " + std::to_string(counters_[3]) + "]";
  }
  block += summary + "\n";
  ++lines;
  // The new block is built in full and then written after one cursor move and clear, so the old
  // block is replaced in place. live_lines_ records its height for the next erase.
  if (live_lines_ > 0) out_ << "\x1b[" << live_lines_ << "F\x1b[J";
  out_ << block;
  out_.flush();
  live_lines_ = lines;
}

void RunConsole::OnRunEvent(const RunEvent& event) {
  if (std::holds_alternative<run_event::RunStarted>(event)) {
    RunStarted();
  } else if (const auto* panel = std::get_if<run_event::RunPanel>(&event)) {
    SetRunPanel(panel->panel, panel->text);
  } else if (const auto* host = std::get_if<run_event::HostStarted>(&event)) {
    AppendProgressRow(host->domain, host->machine, host->text);
  } else if (std::holds_alternative<run_event::RunEnded>(event)) {
    RunEnded();
  } else {
    DeliverRunEvent(event, *this);
  }
}

// --- IRunView -------------------------------------------------------------------

void RunConsole::RunStarted() {
  // Resets the per-run state so that a second run on the same console starts empty. The scan
  // counters and panel texts are not reset here.
  hosts_.clear();
  results_.clear();
  protected_.clear();
  editor_.clear();
  processed_ = failed_ = host_count_ = 0;
  run_ended_ = false;
  if (mode_ == ConsoleMode::kJson) Json(JsonObject("RunStarted", {}));
}

void RunConsole::SetRunPanel(int panel, const std::string& text) {
  // Only panels 0-2 exist, and other indexes are ignored. A text equal to the stored one is not
  // reported again, so the JSON output carries only changes.
  if (panel < 0 || panel > 2) return;
  if (panels_[panel] == text) return;
  panels_[panel] = text;
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("RunPanel", {JsonField("panel", panel), JsonField("text", text)}));
  }
}

int RunConsole::AppendProgressRow(const std::string& domain, const std::string& machine,
                                  const std::string& description) {
  HostOutcome h;
  h.domain = domain;
  h.machine = machine;
  // The row is the new host's index in hosts_, which is what Host() looks up later.
  h.row = static_cast<int>(hosts_.size());
  h.text = description;
  h.started = true;
  hosts_.push_back(h);
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("HostStarted", {JsonField("row", h.row), JsonField("domain", domain),
                                    JsonField("machine", machine),
                                    JsonField("text", description)}));
  } else if (mode_ == ConsoleMode::kLines) {
    Line(machine + ": started");
  } else {
    Redraw(true);
  }
  return h.row;
}

void RunConsole::RunEnded() {
  run_ended_ = true;
  // total_time is the last text of panel 2, and is empty if that panel was never set.
  if (mode_ == ConsoleMode::kJson) Json(JsonObject("RunEnded", {JsonField("total_time", panels_[2])}));
  // Forces a redraw so the live block shows the final totals.
  Redraw(true);
}

// --- IReport ----------------------------------------------------------------------

void RunConsole::StatusText(const std::string& text) {
  // Status texts appear only in json mode; the other modes drop them.
  if (mode_ == ConsoleMode::kJson) Json(JsonObject("StatusText", {JsonField("text", text)}));
}

void RunConsole::AppendEditorLine(ProjectFile list, const std::string& text) {
  // Every line is kept in every mode, because the search reads them back through editor_lines().
  editor_[list].push_back(text);
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("AppendEditorLine", {JsonField("list", ProjectFileName(list)),
                                         JsonField("text", text)}));
  }
}

void RunConsole::Counter(LiveCounter counter, int32_t value) {
  // The counter's enum value indexes counters_ directly, so it must lie in 0-3.
  counters_[static_cast<int>(counter)] = value;
  if (mode_ == ConsoleMode::kJson) {
    // These objects are marked high volume, so they are flushed at most every 200 ms. In lines and
    // hosts mode, Redraw returns at once and the counters show only in Summary.
    Json(JsonObject(ReportKindName(ReportKindOf(counter)), {JsonField("value", value)}), true);
  } else {
    Redraw(false);
  }
}

void RunConsole::Counters(const CounterValues& values) {
  for (LiveCounter c : kLiveCounters) {
    // A counter whose sampled value equals the stored one is skipped, so repeated samples of an
    // idle run write nothing.
    if (values[c] != counters_[static_cast<int>(c)]) Counter(c, values[c]);
  }
}

void RunConsole::ShowEndedHosts() {
  for (HostOutcome& h : hosts_) {
    // The shown flag keeps a host from being printed twice, since each Processed call walks all
    // hosts.
    if (!h.finished || h.shown) continue;
    h.shown = true;
    // The status word is padded to eight characters: FAILED when failed() holds, stopped for a
    // terminated host, and done otherwise.
    out_ << Pad(Shown(h.machine), 16) << " "
         << (h.failed() ? "FAILED  " : h.terminated ? "stopped " : "done    ") << Shown(h.text)
         << "\n";
  }
  out_.flush();
}

void RunConsole::Processed(int32_t host_count) {
  ++processed_;
  host_count_ = host_count;
  // In hosts mode, ended hosts are the only output, but the counts still update for Summary.
  if (mode_ == ConsoleMode::kHosts) {
    ShowEndedHosts();  // the end report's progress came before this
    return;
  }
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("Processed", {JsonField("processed", processed_),
                                  JsonField("host_count", host_count)}));
  } else if (mode_ == ConsoleMode::kLines) {
    Line(ProcessingPanelText(processed_, host_count_));
  } else {
    Redraw(true);
  }
}

void RunConsole::Failed() {
  ++failed_;
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("Failed", {JsonField("failed", failed_)}));
  } else if (mode_ == ConsoleMode::kLines) {
    Line(FailedPanelText(failed_));
  } else {
    Redraw(true);
  }
}

void RunConsole::Progress(const std::string& text, int image_index, int percent, int row) {
  HostOutcome* h = Host(row);
  if (h) {
    h->text = text;
    h->image_index = image_index;
    h->percent = percent;
  }
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("Progress", {JsonField("row", row), JsonField("text", text),
                                 JsonField("image", image_index),
                                 JsonField("percent", percent)}));
  } else if (mode_ == ConsoleMode::kLines) {
    // A row that maps to no host is named "row N", and the failure image adds [failed].
    Line((h ? h->machine : "row " + std::to_string(row)) + ": " + Percent(percent) + " " + text +
         (image_index == kImageFailure ? "  [failed]" : ""));
  } else {
    Redraw(false);
  }
}

void RunConsole::ProgressText(const std::string& text, int row) {
  HostOutcome* h = Host(row);
  if (h) h->text = text;
  if (mode_ == ConsoleMode::kJson) {
    // Lines mode shows none of these per-item texts; only the live block's next draw does.
    Json(JsonObject("ProgressText", {JsonField("row", row), JsonField("text", text)}), true);
  } else {
    Redraw(false);
  }
}

void RunConsole::Result(const ResultRow& row) {
  ResultRow stored = row;
  // results() and the JSON object carry the upper-cased task, while the lines-mode text does not
  // show the task at all.
  stored.task = UpperCaption(row.task);
  results_.push_back(stored);
  // This status text marks every host with the same machine and domain as terminated. That clears
  // its failed() and counts it in terminated().
  if (row.status == "THREAD TERMINATED MANUALLY") {
    for (HostOutcome& h : hosts_)
      if (h.machine == row.machine && h.domain == row.domain) h.terminated = true;
  }
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("Result", {JsonField("domain", row.domain), JsonField("machine", row.machine),
                               JsonField("task", stored.task), JsonField("status", row.status),
                               JsonField("description", row.description),
                               JsonField("name", row.name),
                               JsonField("image", row.image_index)}));
  } else if (mode_ == ConsoleMode::kLines) {
    Line(row.machine + ": " + row.status + " " + row.description +
         (row.name.empty() ? "" : " (" + row.name + ")"));
  }
}

void RunConsole::ProtectedItem(const std::string& domain, const std::string& machine,
                               const std::string& kind, const std::string& item) {
  // Only machine, kind and item are kept, so Summary groups protected items by machine name alone,
  // across domains.
  protected_.push_back({machine, kind, item});
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("ProtectedItem", {JsonField("domain", domain), JsonField("machine", machine),
                                      JsonField("kind", kind), JsonField("item", item)}));
  } else if (mode_ == ConsoleMode::kLines) {
    Line(machine + ": " + ProtectedLabel(item) + " " + kind + ": " + item);
  }
}

void RunConsole::WorkerFinished(const FinishedWorker& worker) {
  // A row outside hosts_ is ignored. Once finished, a host leaves the live block and counts toward
  // failed() and terminated().
  if (HostOutcome* h = Host(worker.progress_row)) h->finished = true;
  if (mode_ == ConsoleMode::kJson) {
    Json(JsonObject("WorkerFinished", {JsonField("row", worker.progress_row),
                                       JsonField("machine", worker.machine)}));
  }
}

// The end of a helper thread produces no output.
void RunConsole::CheckThreadFinished(HelperThreadId) {}
void RunConsole::AbortThreadFinished(HelperThreadId) {}

void RunConsole::Summary(const std::string& total_time_text) {
  // In json mode the reports have already carried everything, so nothing is printed.
  if (mode_ == ConsoleMode::kJson) return;
  ClearLive();
  for (const HostOutcome& h : hosts_) {
    out_ << "\n" << Shown(h.machine) << (h.domain.empty() ? "" : " (" + Shown(h.domain) + ")")
         << ": " << (h.failed() ? "FAILED - " : h.terminated ? "TERMINATED - " : "")
         << Shown(h.text) << "\n";
    for (const ResultRow& r : results_) {
      // Result rows are matched by machine and domain, so hosts with the same name in two domains
      // keep their rows apart.
      if (r.machine != h.machine || r.domain != h.domain) continue;
      out_ << "  " << Pad(Shown(r.status), 9) << " " << Shown(r.description)
           << (r.name.empty() ? "" : "  [" + Shown(r.name) + "]") << "\n";
    }
    int protected_count = 0;
    for (const ProtectedEntry& p : protected_)
      if (p.machine == h.machine) ++protected_count;
    if (protected_count > 0) {
      out_ << "  " << protected_count
           << " item(s) left alone (protected, refused or not removable):\n";
      for (const ProtectedEntry& p : protected_)
        if (p.machine == h.machine) out_ << "    " << Shown(p.kind) << ": " << Shown(p.item) << "\n";
    }
  }
  out_ << "\n" << ProcessingPanelText(processed_, host_count_) << ", " << FailedPanelText(failed_);
  if (int stopped = terminated(); stopped > 0) out_ << ", " << TerminatedText(stopped);
  // The time text is appended only when one is given.
  if (!total_time_text.empty()) out_ << ", " << total_time_text;
  out_ << "\n";
  if (counters_[0] || counters_[1] || counters_[2] || counters_[3]) {
    out_ << "Files scanned " << counters_[0] << ", registry entries scanned " << counters_[1]
         << ", files found " << counters_[2] << ", registry entries found " << counters_[3] << "\n";
  }
  out_.flush();
}

std::string ResultsCsv(const std::vector<ResultRow>& rows) {
  // Lines end in CRLF, and the image index is a number that is never quoted.
  std::string out = "Domain,Machine,Task,Status,Description,Name,Image\r\n";
  for (const ResultRow& r : rows) {
    out += CsvField(r.domain) + "," + CsvField(r.machine) + "," + CsvField(r.task) + "," +
           CsvField(r.status) + "," + CsvField(r.description) + "," + CsvField(r.name) + "," +
           std::to_string(r.image_index) + "\r\n";
  }
  return out;
}

}  // namespace quorvane::cli
