/*
 * Converts report calls into names, status-bar texts, recorded events and typed run events.
 * RecordingReport keeps each call as a ReportEvent under one mutex, together with processed and
 * failed counts. EventReport turns each IReport call into a RunEvent for a sink on the caller's
 * thread, and DeliverRunEvent does the reverse for IReport receivers. SerializingReport posts each
 * call as a RunEvent to the owner loop, stops posting once its stop token fires, and merges queued
 * status and progress texts through shared PendingText slots that the posting thread and the owner
 * lambda both lock.
 */
#include "engine/report.h"

#include <utility>
#include <variant>

namespace quorvane {

// Every enumerator has a case; only a value cast in from outside the enumerators reaches
// "Unknown".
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

// A value outside the four counters falls back to kFilesScanned instead of producing an unlisted
// kind.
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
  // Every recording call ends here or takes mu_ itself, so events from concurrent workers are
  // appended whole, in the order they acquire the lock.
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

// The recorded kind names the counter, so Counter(kRegistryFound, 7) is stored as kind
// kRegistryFound with value 7.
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
  // The count and the appended event change under one lock, so processed() always equals the
  // number of kProcessed events. host_count is only stored and does not feed the count.
  std::lock_guard<std::mutex> lock(mu_);
  ++processed_;
  events_.push_back(std::move(e));
}

void RecordingReport::Failed() {
  ReportEvent e;
  e.kind = ReportKind::kFailed;
  // Same pairing as Processed: failed() always matches the number of kFailed events.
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
  // The worker's progress row goes into the shared row field, so progress_of_row does not pick it
  // up; that filter also checks the kind.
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
  // Returns a copy taken under the lock, so a caller can walk it while workers keep adding.
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<ReportEvent> RecordingReport::events(ReportKind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  // A filtered copy that keeps arrival order.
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
  // Both kinds that address a row are kept. Events that carry no row keep -1, but the kind test
  // excludes them, even for row -1.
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
  // Empties the list and both counts together, so one recorder can be reused between runs.
  std::lock_guard<std::mutex> lock(mu_);
  events_.clear();
  processed_ = 0;
  failed_ = 0;
}

// --- Run events ------------------------------------------------------------------

namespace {
// Merges the lambdas below into one visitor whose call operator is overloaded by event type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas it is given.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string_view RunEventName(const RunEvent& event) {
  // std::visit needs a lambda for every RunEvent alternative. Adding an alternative without one
  // here is a compile error, not a silent "Unknown".
  return std::visit(
      Overloaded{
          [](const run_event::RunStarted&) { return std::string_view("RunStarted"); },
          [](const run_event::RunPanel&) { return std::string_view("RunPanel"); },
          [](const run_event::HostStarted&) { return std::string_view("HostStarted"); },
          [](const run_event::Step&) { return std::string_view("Step"); },
          [](const run_event::StepText&) { return std::string_view("StepText"); },
          [](const run_event::ResultLine&) { return std::string_view("ResultLine"); },
          [](const run_event::Counter&) { return std::string_view("Counter"); },
          [](const run_event::Counters&) { return std::string_view("Counters"); },
          [](const run_event::StatusText&) { return std::string_view("StatusText"); },
          [](const run_event::EditorLine&) { return std::string_view("EditorLine"); },
          [](const run_event::EditorTrim&) { return std::string_view("EditorTrim"); },
          [](const run_event::Protected&) { return std::string_view("Protected"); },
          [](const run_event::Processed&) { return std::string_view("Processed"); },
          [](const run_event::Failed&) { return std::string_view("Failed"); },
          [](const run_event::HostEnded&) { return std::string_view("HostEnded"); },
          [](const run_event::CheckThreadEnded&) { return std::string_view("CheckThreadEnded"); },
          [](const run_event::AbortThreadEnded&) { return std::string_view("AbortThreadEnded"); },
          [](const run_event::RunEnded&) { return std::string_view("RunEnded"); },
      },
      event);
}

void DeliverRunEvent(const RunEvent& event, IReport& r) {
  // The four run-control events map to empty lambdas because IReport has no call for them.
  // Counters goes to IReport::Counters, whose default splits it into four Counter calls.
  std::visit(Overloaded{
                 [&](const run_event::Step& e) { r.Progress(e.text, e.image_index, e.percent, e.row); },
                 [&](const run_event::StepText& e) { r.ProgressText(e.text, e.row); },
                 [&](const run_event::ResultLine& e) { r.Result(e.row); },
                 [&](const run_event::Counter& e) { r.Counter(e.counter, e.value); },
                 [&](const run_event::Counters& e) { r.Counters(e.values); },
                 [&](const run_event::StatusText& e) { r.StatusText(e.text); },
                 [&](const run_event::EditorLine& e) { r.AppendEditorLine(e.list, e.text); },
                 [&](const run_event::EditorTrim& e) { r.TrimTrailingBreaks(e.list); },
                 [&](const run_event::Protected& e) {
                   r.ProtectedItem(e.domain, e.machine, e.kind, e.item);
                 },
                 [&](const run_event::Processed& e) { r.Processed(e.host_count); },
                 [&](const run_event::Failed&) { r.Failed(); },
                 [&](const run_event::HostEnded& e) { r.WorkerFinished(e.worker); },
                 [&](const run_event::CheckThreadEnded& e) { r.CheckThreadFinished(e.id); },
                 [&](const run_event::AbortThreadEnded& e) { r.AbortThreadFinished(e.id); },
                 [](const run_event::RunStarted&) {},
                 [](const run_event::RunPanel&) {},
                 [](const run_event::HostStarted&) {},
                 [](const run_event::RunEnded&) {},
             },
             event);
}

void EventReport::StatusText(const std::string& text) {
  // EventReport calls the sink at once on the calling thread, with no lock and no copy kept.
  sink_.OnRunEvent(run_event::StatusText{text});
}
void EventReport::AppendEditorLine(ProjectFile list, const std::string& text) {
  sink_.OnRunEvent(run_event::EditorLine{list, text});
}
void EventReport::TrimTrailingBreaks(ProjectFile list) {
  sink_.OnRunEvent(run_event::EditorTrim{list});
}
void EventReport::Counter(LiveCounter counter, int32_t value) {
  sink_.OnRunEvent(run_event::Counter{counter, value});
}
void EventReport::Counters(const CounterValues& values) {
  sink_.OnRunEvent(run_event::Counters{values});
}
void EventReport::Processed(int32_t host_count) {
  sink_.OnRunEvent(run_event::Processed{host_count});
}
void EventReport::Failed() { sink_.OnRunEvent(run_event::Failed{}); }
void EventReport::Progress(const std::string& text, int image_index, int percent, int row) {
  // Step lists its fields as row, text, image, percent, unlike Progress's argument order. The
  // braces must follow the struct's order.
  sink_.OnRunEvent(run_event::Step{row, text, image_index, percent});
}
void EventReport::ProgressText(const std::string& text, int row) {
  sink_.OnRunEvent(run_event::StepText{row, text});
}
void EventReport::Result(const ResultRow& row) { sink_.OnRunEvent(run_event::ResultLine{row}); }
void EventReport::ProtectedItem(const std::string& domain, const std::string& machine,
                                const std::string& kind, const std::string& item) {
  sink_.OnRunEvent(run_event::Protected{domain, machine, kind, item});
}
void EventReport::WorkerFinished(const FinishedWorker& worker) {
  sink_.OnRunEvent(run_event::HostEnded{worker});
}
void EventReport::CheckThreadFinished(HelperThreadId id) {
  sink_.OnRunEvent(run_event::CheckThreadEnded{id});
}
void EventReport::AbortThreadFinished(HelperThreadId id) {
  sink_.OnRunEvent(run_event::AbortThreadEnded{id});
}

// --- SerializingReport -------------------------------------------------------

struct SerializingReport::PendingText {
  // Guards event and taken between the posting worker and the owner-thread lambda.
  std::mutex mu;
  RunEvent event;
  // Once true, the event has been moved out, and a newer text needs a post of its own.
  bool taken = false;  // the owner thread has it
};

// A target that is already IRunEvents needs no wrapper, so owned_target_ stays null.
SerializingReport::SerializingReport(IOwnerLoop& loop, IRunEvents& target, std::stop_token stop)
    : loop_(loop), target_(target), stop_(std::move(stop)) {}

// A target with an event sink, such as an EventReport, is posted to directly; any other target
// gets a ReportEvents wrapper. target_ is bound to *owned_target_, so owned_target_ must stay
// declared before target_ to be built first.
SerializingReport::SerializingReport(IOwnerLoop& loop, IReport& target, std::stop_token stop)
    : loop_(loop),
      owned_target_(target.EventSink() ? nullptr : std::make_shared<ReportEvents>(target)),
      target_(target.EventSink() ? *target.EventSink() : *owned_target_),
      stop_(std::move(stop)) {}

void SerializingReport::Post(RunEvent event) {
  // After a stop, nothing more is queued; events posted earlier still arrive.
  if (stop_.stop_requested()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Texts queued before this event keep the text they have now.
  pending_status_.reset();
  // With both slots cleared, a later text gets its own post behind this event. So StatusText("a"),
  // Result, StatusText("b") reach the owner as a, Result, b, and "b" never overwrites "a" ahead of
  // the Result.
  pending_step_.reset();
  IRunEvents* target = &target_;
  // The lambda holds the target pointer and a share of the wrapper, not this object, so queued
  // events keep the wrapper alive.
  loop_.Post([target, keep = owned_target_, event = std::move(event)] {
    target->OnRunEvent(event);
  });
}

// Lock order is mu_, then pending->mu. The owner lambda takes only pending->mu, so the two never
// wait on each other in opposite order.
void SerializingReport::PostText(std::shared_ptr<PendingText>& pending, RunEvent event) {
  if (stop_.stop_requested()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (pending) {
    std::lock_guard<std::mutex> text_lock(pending->mu);
    // The slot is still queued and untaken, so only its text is replaced. Three ProgressText calls
    // before the owner runs make one post, which delivers the third text.
    if (!pending->taken) {
      pending->event = std::move(event);
      return;
    }
  }
  // Reached when no slot is queued or the owner has already taken the old one; a fresh slot and
  // post are needed.
  pending = std::make_shared<PendingText>();
  pending->event = std::move(event);
  IRunEvents* target = &target_;
  loop_.Post([target, keep = owned_target_, text = pending] {
    RunEvent event;
    {
      std::lock_guard<std::mutex> lock(text->mu);
      // taken is set under the slot's mutex, so a concurrent PostText either replaces the text
      // before the move or sees taken and posts anew. No text is lost between the two.
      text->taken = true;
      event = std::move(text->event);
    }
    // Called after the slot's mutex is released, so a receiver that reports again cannot block on
    // it.
    target->OnRunEvent(event);
  });
}

void SerializingReport::StatusText(const std::string& text) {
  PostText(pending_status_, run_event::StatusText{text});
}

void SerializingReport::AppendEditorLine(ProjectFile list, const std::string& text) {
  Post(run_event::EditorLine{list, text});
}

void SerializingReport::TrimTrailingBreaks(ProjectFile list) { Post(run_event::EditorTrim{list}); }

void SerializingReport::Counter(LiveCounter counter, int32_t value) {
  // Only the atomic changes; nothing is posted. The owner sees the value when it samples
  // WorkerCounters.
  counters_.Set(counter, value);
}

void SerializingReport::Processed(int32_t host_count) {
  Post(run_event::Processed{host_count});
}

void SerializingReport::Failed() { Post(run_event::Failed{}); }

void SerializingReport::Progress(const std::string& text, int image_index, int percent, int row) {
  // A full step is always posted, never merged, and through Post it also ends any queued progress
  // text's merging.
  Post(run_event::Step{row, text, image_index, percent});
}

void SerializingReport::ProgressText(const std::string& text, int row) {
  // Progress texts share the pending_step_ slot, the way status texts share pending_status_.
  PostText(pending_step_, run_event::StepText{row, text});
}

void SerializingReport::Result(const ResultRow& row) { Post(run_event::ResultLine{row}); }

void SerializingReport::ProtectedItem(const std::string& domain, const std::string& machine,
                                      const std::string& kind, const std::string& item) {
  Post(run_event::Protected{domain, machine, kind, item});
}

void SerializingReport::WorkerFinished(const FinishedWorker& worker) {
  Post(run_event::HostEnded{worker});
}

void SerializingReport::CheckThreadFinished(HelperThreadId id) {
  Post(run_event::CheckThreadEnded{id});
}

void SerializingReport::AbortThreadFinished(HelperThreadId id) {
  Post(run_event::AbortThreadEnded{id});
}

}  // namespace quorvane
