#pragma once
// The report interface between remote task workers (and the run control) and
// whatever shows a run: one typed call per worker-to-window message. The
// desktop window implements it with Qt signals, quorvane-cli by printing.
//
// Delivery: a "sent" report blocks its sender until the receiver has handled
// it; a "posted" report only queues it. IReport itself says nothing about
// threads: a receiver is called on the thread that owns it. Workers reach
// their receiver through SerializingReport, which carries every call over to
// the owner thread and gives sent reports their blocking behaviour.
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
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

// The three end-of-thread messages are posted, everything else is sent.
constexpr ReportDelivery DeliveryOf(ReportKind kind) {
  return (kind == ReportKind::kWorkerFinished || kind == ReportKind::kAbortThreadFinished ||
          kind == ReportKind::kCheckThreadFinished)
             ? ReportDelivery::kPosted
             : ReportDelivery::kSent;
}
// "WorkerFinished", "Progress", ...: for logs and JSON output.
std::string_view ReportKindName(ReportKind kind);

// The four counters of the live panel.
enum class LiveCounter { kFilesScanned, kRegistryScanned, kFilesFound, kRegistryFound };
ReportKind ReportKindOf(LiveCounter counter);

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

class IReport {
 public:
  virtual ~IReport() = default;

  // --- sent -----------------------------------------------------------------
  // The main status bar shows the text.
  virtual void StatusText(const std::string& text) = 0;
  // The text becomes a new line of one list of the results editor.
  virtual void AppendEditorLine(ProjectFile list, const std::string& text) = 0;
  // The trailing line breaks of one page of the results editor go (sent
  // after a page's lines). Receivers without an editor ignore it.
  virtual void TrimTrailingBreaks(ProjectFile /*list*/) {}
  // One live counter shows `value`.
  virtual void Counter(LiveCounter counter, int32_t value) = 0;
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

  // --- posted ---------------------------------------------------------------
  // A worker's thread ended or the worker was stopped; exactly once per worker.
  virtual void WorkerFinished(const FinishedWorker& worker) = 0;
  virtual void CheckThreadFinished(HelperThreadId id) = 0;
  virtual void AbortThreadFinished(HelperThreadId id) = 0;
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

// Carries every call over to the owner thread of `loop`, where `target` runs
// it: sent reports wait there until it has run, posted ones are queued. The
// payload is copied, so the caller's strings may go right after the call.
//
// With a stop token (a worker's), every report made after the stop is dropped
// and a sent report still waiting in the queue is abandoned: a stopped worker
// reports nothing more, and never blocks on a busy owner thread.
// Safe to use from many threads at once.
class SerializingReport final : public IReport {
 public:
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

 private:
  void Sent(std::function<void(IReport&)> call);
  void Posted(std::function<void(IReport&)> call);

  IOwnerLoop& loop_;
  IReport& target_;
  std::stop_token stop_;
};

}  // namespace quorvane
