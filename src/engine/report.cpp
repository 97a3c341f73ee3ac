#include "engine/report.h"

#include <utility>

namespace quorvane {

std::string_view ReportKindName(ReportKind kind) {
  switch (kind) {
    case ReportKind::kWorkerFinished: return "WorkerFinished";
    case ReportKind::kAbortThreadFinished: return "AbortThreadFinished";
    case ReportKind::kCheckThreadFinished: return "CheckThreadFinished";
    case ReportKind::kStatusText: return "StatusText";
    case ReportKind::kAppendEditorLine: return "AppendEditorLine";
    case ReportKind::kFilesScanned: return "FilesScanned";
    case ReportKind::kRegistryScanned: return "RegistryScanned";
    case ReportKind::kFilesFound: return "FilesFound";
    case ReportKind::kRegistryFound: return "RegistryFound";
    case ReportKind::kProcessed: return "Processed";
    case ReportKind::kFailed: return "Failed";
    case ReportKind::kProgress: return "Progress";
    case ReportKind::kProgressText: return "ProgressText";
    case ReportKind::kResultRow: return "ResultRow";
    case ReportKind::kProtectedItem: return "ProtectedItem";
    case ReportKind::kTrimTrailingBreaks: return "TrimTrailingBreaks";
  }
  return "Unknown";
}

ReportKind ReportKindOf(LiveCounter counter) {
  switch (counter) {
    case LiveCounter::kFilesScanned: return ReportKind::kFilesScanned;
    case LiveCounter::kRegistryScanned: return ReportKind::kRegistryScanned;
    case LiveCounter::kFilesFound: return ReportKind::kFilesFound;
    case LiveCounter::kRegistryFound: return ReportKind::kRegistryFound;
  }
  return ReportKind::kFilesScanned;
}

std::string ProcessingPanelText(int processed, int host_count) {
  return "Processing " + std::to_string(processed) + " of " + std::to_string(host_count) +
         " Computers(s)";
}

std::string FailedPanelText(int failed) { return std::to_string(failed) + " Computer(s) Failed"; }

// --- RecordingReport ---------------------------------------------------------

void RecordingReport::Add(ReportEvent event) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(std::move(event));
}

void RecordingReport::StatusText(const std::string& text) {
  ReportEvent e;
  e.kind = ReportKind::kStatusText;
  e.text = text;
  Add(std::move(e));
}

void RecordingReport::AppendEditorLine(ProjectFile list, const std::string& text) {
  ReportEvent e;
  e.kind = ReportKind::kAppendEditorLine;
  e.list = list;
  e.text = text;
  Add(std::move(e));
}

void RecordingReport::TrimTrailingBreaks(ProjectFile list) {
  ReportEvent e;
  e.kind = ReportKind::kTrimTrailingBreaks;
  e.list = list;
  Add(std::move(e));
}

void RecordingReport::Counter(LiveCounter counter, int32_t value) {
  ReportEvent e;
  e.kind = ReportKindOf(counter);
  e.value = value;
  Add(std::move(e));
}

void RecordingReport::Processed(int32_t host_count) {
  ReportEvent e;
  e.kind = ReportKind::kProcessed;
  e.value = host_count;
  std::lock_guard<std::mutex> lock(mu_);
  ++processed_;
  events_.push_back(std::move(e));
}

void RecordingReport::Failed() {
  ReportEvent e;
  e.kind = ReportKind::kFailed;
  std::lock_guard<std::mutex> lock(mu_);
  ++failed_;
  events_.push_back(std::move(e));
}

void RecordingReport::Progress(const std::string& text, int image_index, int percent, int row) {
  ReportEvent e;
  e.kind = ReportKind::kProgress;
  e.text = text;
  e.image_index = image_index;
  e.percent = percent;
  e.row = row;
  Add(std::move(e));
}

void RecordingReport::ProgressText(const std::string& text, int row) {
  ReportEvent e;
  e.kind = ReportKind::kProgressText;
  e.text = text;
  e.row = row;
  Add(std::move(e));
}

void RecordingReport::Result(const ResultRow& row) {
  ReportEvent e;
  e.kind = ReportKind::kResultRow;
  e.result = row;
  Add(std::move(e));
}

void RecordingReport::ProtectedItem(const std::string& domain, const std::string& machine,
                                    const std::string& kind, const std::string& item) {
  ReportEvent e;
  e.kind = ReportKind::kProtectedItem;
  e.domain = domain;
  e.machine = machine;
  e.item_kind = kind;
  e.text = item;
  Add(std::move(e));
}

void RecordingReport::WorkerFinished(const FinishedWorker& worker) {
  ReportEvent e;
  e.kind = ReportKind::kWorkerFinished;
  e.id = worker.id;
  e.domain = worker.domain;
  e.machine = worker.machine;
  e.row = worker.progress_row;
  Add(std::move(e));
}

void RecordingReport::CheckThreadFinished(HelperThreadId id) {
  ReportEvent e;
  e.kind = ReportKind::kCheckThreadFinished;
  e.id = id;
  Add(std::move(e));
}

void RecordingReport::AbortThreadFinished(HelperThreadId id) {
  ReportEvent e;
  e.kind = ReportKind::kAbortThreadFinished;
  e.id = id;
  Add(std::move(e));
}

std::vector<ReportEvent> RecordingReport::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<ReportEvent> RecordingReport::events(ReportKind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ReportEvent> out;
  for (const ReportEvent& e : events_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::vector<ResultRow> RecordingReport::results() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ResultRow> out;
  for (const ReportEvent& e : events_)
    if (e.kind == ReportKind::kResultRow) out.push_back(e.result);
  return out;
}

std::vector<ReportEvent> RecordingReport::progress_of_row(int row) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ReportEvent> out;
  for (const ReportEvent& e : events_)
    if ((e.kind == ReportKind::kProgress || e.kind == ReportKind::kProgressText) && e.row == row)
      out.push_back(e);
  return out;
}

int RecordingReport::processed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return processed_;
}

int RecordingReport::failed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
}

void RecordingReport::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.clear();
  processed_ = 0;
  failed_ = 0;
}

// --- SerializingReport -------------------------------------------------------

SerializingReport::SerializingReport(IOwnerLoop& loop, IReport& target, std::stop_token stop)
    : loop_(loop), target_(target), stop_(std::move(stop)) {}

void SerializingReport::Sent(std::function<void(IReport&)> call) {
  if (stop_.stop_requested()) return;
  IReport* target = &target_;
  loop_.Send([target, call = std::move(call)] { call(*target); }, stop_);
}

void SerializingReport::Posted(std::function<void(IReport&)> call) {
  if (stop_.stop_requested()) return;
  IReport* target = &target_;
  loop_.Post([target, call = std::move(call)] { call(*target); });
}

void SerializingReport::StatusText(const std::string& text) {
  Sent([text](IReport& r) { r.StatusText(text); });
}

void SerializingReport::AppendEditorLine(ProjectFile list, const std::string& text) {
  Sent([list, text](IReport& r) { r.AppendEditorLine(list, text); });
}

void SerializingReport::TrimTrailingBreaks(ProjectFile list) {
  Sent([list](IReport& r) { r.TrimTrailingBreaks(list); });
}

void SerializingReport::Counter(LiveCounter counter, int32_t value) {
  Sent([counter, value](IReport& r) { r.Counter(counter, value); });
}

void SerializingReport::Processed(int32_t host_count) {
  Sent([host_count](IReport& r) { r.Processed(host_count); });
}

void SerializingReport::Failed() {
  Sent([](IReport& r) { r.Failed(); });
}

void SerializingReport::Progress(const std::string& text, int image_index, int percent, int row) {
  Sent([text, image_index, percent, row](IReport& r) {
    r.Progress(text, image_index, percent, row);
  });
}

void SerializingReport::ProgressText(const std::string& text, int row) {
  Sent([text, row](IReport& r) { r.ProgressText(text, row); });
}

void SerializingReport::Result(const ResultRow& row) {
  Sent([row](IReport& r) { r.Result(row); });
}

void SerializingReport::ProtectedItem(const std::string& domain, const std::string& machine,
                                      const std::string& kind, const std::string& item) {
  Sent([domain, machine, kind, item](IReport& r) { r.ProtectedItem(domain, machine, kind, item); });
}

void SerializingReport::WorkerFinished(const FinishedWorker& worker) {
  Posted([worker](IReport& r) { r.WorkerFinished(worker); });
}

void SerializingReport::CheckThreadFinished(HelperThreadId id) {
  Posted([id](IReport& r) { r.CheckThreadFinished(id); });
}

void SerializingReport::AbortThreadFinished(HelperThreadId id) {
  Posted([id](IReport& r) { r.AbortThreadFinished(id); });
}

}  // namespace quorvane
