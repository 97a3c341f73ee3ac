#pragma once
// The report interface between remote task workers (and the run control) and
// whatever shows a run: one typed call per worker-to-window message. The
// desktop window implements it with Qt signals, quorvane-cli by printing.
//
// IReport itself says nothing about threads: a receiver is called on the
// thread that owns it. Workers reach their receiver through
// SerializingReport, which turns every call into a typed RunEvent and posts
// it to the owner thread: no report waits for the owner. The live counters
// of a search are not reported per item at all: each worker raises atomics
// (LiveCounters) that the owner samples a few times a second.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/owner_loop.h"
#include "storage/project_store.h"

namespace quorvane {

// The worker-to-window messages, numbered as the window messages of the
// desktop program.
enum class ReportKind : uint32_t {
  kWorkerFinished = 0x4AB,
  kAbortThreadFinished = 0x4AC,
  kCheckThreadFinished = 0x4AD,
  kStatusText = 0x4AE,
  kAppendEditorLine = 0x4AF,
  kFilesScanned = 0x4B0,
  kRegistryScanned = 0x4B1,
  kFilesFound = 0x4B2,
  kRegistryFound = 0x4B3,
  kProcessed = 0x4B4,
  kFailed = 0x4B5,
  kProgress = 0x4B6,
  kProgressText = 0x4B7,
  kResultRow = 0x4B8,
  kProtectedItem = 0x4B9,
  // The results editor's TrimTrailingBreaks on one page. The desktop design
  // calls the editor for it; here it travels like the appended lines, after
  // them, so a page is trimmed only once its lines have arrived.
  kTrimTrailingBreaks = 0x4BF,
};

enum class ReportDelivery { kSent, kPosted };

// Every report is posted: a worker never waits for the owner thread to show
// something. The owner answers a worker only through IOwnerLoop::Send, for
// work that must run there before the worker can go on.
constexpr ReportDelivery DeliveryOf(ReportKind) { return ReportDelivery::kPosted; }
// "WorkerFinished", "Progress", ...: for logs and JSON output.
std::string_view ReportKindName(ReportKind kind);

// The four counters of the live panel.
enum class LiveCounter { kFilesScanned, kRegistryScanned, kFilesFound, kRegistryFound };
ReportKind ReportKindOf(LiveCounter counter);
inline constexpr LiveCounter kLiveCounters[] = {LiveCounter::kFilesScanned,
                                                LiveCounter::kRegistryScanned,
                                                LiveCounter::kFilesFound,
                                                LiveCounter::kRegistryFound};

// One value per live counter.
struct CounterValues {
  std::array<int32_t, 4> values{};
  int32_t& operator[](LiveCounter c) { return values[static_cast<size_t>(c)]; }
  int32_t operator[](LiveCounter c) const { return values[static_cast<size_t>(c)]; }
  bool operator==(const CounterValues&) const = default;
};

// The live counters of one worker: the worker writes, the owner thread
// samples. Relaxed atomics: a sample may be a moment old, never torn, and
// a scan step pays one store.
class LiveCounters {
 public:
  void Set(LiveCounter c, int32_t value) {
    values_[static_cast<size_t>(c)].store(value, std::memory_order_relaxed);
  }
  int32_t Value(LiveCounter c) const {
    return values_[static_cast<size_t>(c)].load(std::memory_order_relaxed);
  }
  CounterValues Sample() const {
    CounterValues out;
    for (LiveCounter c : kLiveCounters) out[c] = Value(c);
    return out;
  }

 private:
  std::array<std::atomic<int32_t>, 4> values_{};
};

// Image indexes of progress rows and Results rows.
inline constexpr int kImageSuccess = 0;
inline constexpr int kImageFailure = 1;
inline constexpr int kImageUnknown = 2;

// One row of the detailed results table. `task` is the mixed-case task
// caption; the receiver stores it in upper case.
struct ResultRow {
  std::string domain;
  std::string machine;
  std::string task;
  std::string status;
  std::string description;
  std::string name;
  int image_index = kImageSuccess;

  bool operator==(const ResultRow&) const = default;
};

// Who ended: the worker (payload of the worker-finished message), or a
// connection check / abort thread, named by its id.
using WorkerId = uint64_t;
using HelperThreadId = uint64_t;

struct FinishedWorker {
  WorkerId id = 0;
  std::string domain;
  std::string machine;
  int progress_row = -1;
};

class IRunEvents;

class IReport {
 public:
  virtual ~IReport() = default;

  // --- the window's sent messages --------------------------------------------
  // The main status bar shows the text.
  virtual void StatusText(const std::string& text) = 0;
  // The text becomes a new line of one list of the results editor.
  virtual void AppendEditorLine(ProjectFile list, const std::string& text) = 0;
  // The trailing line breaks of one page of the results editor go (sent
  // after a page's lines). Receivers without an editor ignore it.
  virtual void TrimTrailingBreaks(ProjectFile /*list*/) {}
  // One live counter shows `value`. Only where no LiveCounters are sampled
  // (a search on the owner thread itself).
  virtual void Counter(LiveCounter counter, int32_t value) = 0;
  // A sample of the run's live counters (owner thread, a few times a
  // second and when a worker ends). By default each counter as above.
  virtual void Counters(const CounterValues& values) {
    for (LiveCounter c : kLiveCounters) Counter(c, values[c]);
  }
  // One more host processed, of `host_count` hosts of the run.
  virtual void Processed(int32_t host_count) = 0;
  // One more host failed.
  virtual void Failed() = 0;
  // The progress row `row` shows text, image and percentage.
  virtual void Progress(const std::string& text, int image_index, int percent, int row) = 0;
  // The progress row `row` shows the text (image and percentage stay).
  virtual void ProgressText(const std::string& text, int row) = 0;
  virtual void Result(const ResultRow& row) = 0;
  // An item the protection filter kept from removal. `kind` is the kind word.
  virtual void ProtectedItem(const std::string& domain, const std::string& machine,
                             const std::string& kind, const std::string& item) = 0;

  // --- the window's posted messages -------------------------------------------
  // A worker's thread ended or the worker was stopped; exactly once per worker.
  virtual void WorkerFinished(const FinishedWorker& worker) = 0;
  virtual void CheckThreadFinished(HelperThreadId id) = 0;
  virtual void AbortThreadFinished(HelperThreadId id) = 0;

  // The counters a search on this report's thread raises instead of calling
  // Counter for each item; null when every change is to be reported.
  virtual LiveCounters* WorkerCounters() { return nullptr; }
  // Where this report sends its calls as events, when it only converts them
  // (EventReport): a SerializingReport posts straight there.
  virtual IRunEvents* EventSink() { return nullptr; }
};

// --- Run events ----------------------------------------------------------------
// The typed events of a run, as they reach a front end on the owner thread:
// one per report above, plus the run control's own (run and host started,
// run panels, run ended) and the sampled counters.
namespace run_event {
struct RunStarted {
  bool operator==(const RunStarted&) const = default;
};
struct RunPanel {
  int panel = 0;
  std::string text;
  bool operator==(const RunPanel&) const = default;
};
struct HostStarted {
  int row = -1;
  std::string domain, machine, text;
  bool operator==(const HostStarted&) const = default;
};
struct Step {  // a progress row's text, image and percentage
  int row = -1;
  std::string text;
  int image_index = kImageSuccess;
  int percent = 0;
  bool operator==(const Step&) const = default;
};
struct StepText {
  int row = -1;
  std::string text;
  bool operator==(const StepText&) const = default;
};
struct ResultLine {
  ResultRow row;
  bool operator==(const ResultLine&) const = default;
};
struct Counter {  // one counter, from a search on the owner thread
  LiveCounter counter = LiveCounter::kFilesScanned;
  int32_t value = 0;
  bool operator==(const Counter&) const = default;
};
struct Counters {  // a sample of the run's totals
  CounterValues values;
  bool operator==(const Counters&) const = default;
};
struct StatusText {
  std::string text;
  bool operator==(const StatusText&) const = default;
};
struct EditorLine {
  ProjectFile list = ProjectFile::kFiles;
  std::string text;
  bool operator==(const EditorLine&) const = default;
};
struct EditorTrim {
  ProjectFile list = ProjectFile::kFiles;
  bool operator==(const EditorTrim&) const = default;
};
struct Protected {
  std::string domain, machine, kind, item;
  bool operator==(const Protected&) const = default;
};
struct Processed {
  int32_t host_count = 0;
  bool operator==(const Processed&) const = default;
};
struct Failed {
  bool operator==(const Failed&) const = default;
};
struct HostEnded {  // the worker's thread is over
  FinishedWorker worker;
  bool operator==(const HostEnded& o) const {
    return worker.id == o.worker.id && worker.domain == o.worker.domain &&
           worker.machine == o.worker.machine && worker.progress_row == o.worker.progress_row;
  }
};
struct CheckThreadEnded {
  HelperThreadId id = 0;
  bool operator==(const CheckThreadEnded&) const = default;
};
struct AbortThreadEnded {
  HelperThreadId id = 0;
  bool operator==(const AbortThreadEnded&) const = default;
};
struct RunEnded {
  bool operator==(const RunEnded&) const = default;
};
}  // namespace run_event

using RunEvent =
    std::variant<run_event::RunStarted, run_event::RunPanel, run_event::HostStarted,
                 run_event::Step, run_event::StepText, run_event::ResultLine, run_event::Counter,
                 run_event::Counters, run_event::StatusText, run_event::EditorLine,
                 run_event::EditorTrim, run_event::Protected, run_event::Processed,
                 run_event::Failed, run_event::HostEnded, run_event::CheckThreadEnded,
                 run_event::AbortThreadEnded, run_event::RunEnded>;

// "Step", "HostEnded", ...: for logs and tests.
std::string_view RunEventName(const RunEvent& event);

// A front end's single entry for a run: every event, in order, on the owner
// thread.
class IRunEvents {
 public:
  virtual ~IRunEvents() = default;
  virtual void OnRunEvent(const RunEvent& event) = 0;
};

// Hands an event to a receiver written against IReport. The run control's
// own events (run and host started, panels, run ended) have no report call
// and are left out.
void DeliverRunEvent(const RunEvent& event, IReport& report);

// The event receiver for an IReport.
class ReportEvents final : public IRunEvents {
 public:
  explicit ReportEvents(IReport& report) : report_(report) {}
  void OnRunEvent(const RunEvent& event) override { DeliverRunEvent(event, report_); }

 private:
  IReport& report_;
};

// The other way round: every report call becomes an event for `sink`, on the
// caller's thread.
class EventReport : public IReport {
 public:
  explicit EventReport(IRunEvents& sink) : sink_(sink) {}

  void StatusText(const std::string& text) override;
  void AppendEditorLine(ProjectFile list, const std::string& text) override;
  void TrimTrailingBreaks(ProjectFile list) override;
  void Counter(LiveCounter counter, int32_t value) override;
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
  IRunEvents* EventSink() override { return &sink_; }

 protected:
  IRunEvents& sink_;
};

// Texts of the run status bar.
// "Processing 3 of 10 Computers(s)"
std::string ProcessingPanelText(int processed, int host_count);
// "2 Computer(s) Failed"
std::string FailedPanelText(int failed);

// One recorded report; fields not carried by the kind stay empty / zero.
struct ReportEvent {
  ReportKind kind = ReportKind::kStatusText;
  std::string text;
  int image_index = 0;
  int percent = 0;
  int row = -1;
  int32_t value = 0;           // counters, host count
  ProjectFile list = ProjectFile::kFiles;
  ResultRow result;            // kResultRow
  std::string domain, machine, item_kind;  // kProtectedItem, kWorkerFinished
  uint64_t id = 0;             // worker or helper thread id

  bool operator==(const ReportEvent&) const = default;
};

// Keeps every report in arrival order and counts processed and failed hosts
// as the window does. Safe to call from any thread.
class RecordingReport : public IReport {
 public:
  void StatusText(const std::string& text) override;
  void AppendEditorLine(ProjectFile list, const std::string& text) override;
  void TrimTrailingBreaks(ProjectFile list) override;
  void Counter(LiveCounter counter, int32_t value) override;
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

  std::vector<ReportEvent> events() const;
  std::vector<ReportEvent> events(ReportKind kind) const;
  std::vector<ResultRow> results() const;
  // The reports addressed to one progress row (progress and progress text).
  std::vector<ReportEvent> progress_of_row(int row) const;
  int processed() const;
  int failed() const;
  void clear();

 private:
  void Add(ReportEvent event);

  mutable std::mutex mu_;
  std::vector<ReportEvent> events_;
  int processed_ = 0;
  int failed_ = 0;
};

// A worker's report: every call becomes a RunEvent posted to the owner
// thread of `loop`, where `target` receives it, in the order of the calls.
// No call waits for the owner. The payload is copied, so the caller's strings
// may go right after the call.
//
// The live counters are this worker's LiveCounters (WorkerCounters), sampled
// by the owner; Counter only sets them. The per-item texts of a search
// (status text, progress text) are coalesced: while one is still queued, a
// newer one replaces its text instead of queuing another, so a slow owner
// costs a scan nothing and the queue stays short.
//
// With a stop token (a worker's), every report made after the stop is
// dropped: a stopped worker reports nothing more. What it reported before
// the stop is delivered.
// Safe to use from many threads at once.
class SerializingReport final : public IReport {
 public:
  SerializingReport(IOwnerLoop& loop, IRunEvents& target, std::stop_token stop = {});
  // For a target written against IReport (or its event sink, when it has one).
  SerializingReport(IOwnerLoop& loop, IReport& target, std::stop_token stop = {});

  void StatusText(const std::string& text) override;
  void AppendEditorLine(ProjectFile list, const std::string& text) override;
  void TrimTrailingBreaks(ProjectFile list) override;
  void Counter(LiveCounter counter, int32_t value) override;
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
  LiveCounters* WorkerCounters() override { return &counters_; }

  const LiveCounters& counters() const { return counters_; }

 private:
  struct PendingText;
  void Post(RunEvent event);
  // Status and progress texts: replaced while queued.
  void PostText(std::shared_ptr<PendingText>& pending, RunEvent event);

  IOwnerLoop& loop_;
  // The wrapper of an IReport target; queued events keep it alive.
  std::shared_ptr<ReportEvents> owned_target_;
  IRunEvents& target_;
  std::stop_token stop_;
  LiveCounters counters_;
  std::mutex mu_;
  // The status and progress texts still queued, while no other event was
  // posted after them.
  std::shared_ptr<PendingText> pending_status_;
  std::shared_ptr<PendingText> pending_step_;
};

}  // namespace quorvane
