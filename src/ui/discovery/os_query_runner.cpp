/*
 * Runs the core's operating-system query for the Execute Action window and turns what its worker
 * threads report into signals on the window's thread. The Sink that the query calls only appends
 * an event to the shared Inbox under its mutex and, when no drain is pending, posts one queued
 * call to Drain. Drain takes every queued event at once and emits them in order. Each Begin makes
 * a fresh Inbox, so a drain still queued for an earlier query finds a different inbox_ and does
 * nothing.
 */
#include "ui/discovery/os_query_runner.h"

#include <QMessageBox>
#include <QWidget>
#include <mutex>
#include <variant>

namespace quorvane::ui {
namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

struct StatusEvent {
  std::string text;
};
struct LogEvent {
  std::string line;
};
struct EndEvent {
  bool stopped = false;
};
using Event = std::variant<StatusEvent, LogEvent, discovery::HostEntry, EndEvent>;

}  // namespace

// Shared by the Sink on the query's threads and Drain on the window thread; mu guards both fields.
struct OsQueryRunner::Inbox {
  std::mutex mu;
  std::vector<Event> events;  // in the order the query reported them
  bool posted = false;        // a drain event is on its way
};

// Called on the query's threads (one at a time): queues and posts, never
// waits for the window.
class OsQueryRunner::Sink : public discovery::OsQuerySink {
 public:
  Sink(OsQueryRunner* owner, std::shared_ptr<Inbox> inbox) : owner_(owner), inbox_(std::move(inbox)) {}
  void StatusText(const std::string& text) override { Push(StatusEvent{text}); }
  void LogLine(const std::string& line) override { Push(LogEvent{line}); }
  void Row(const discovery::HostEntry& row) override { Push(row); }
  void Ended(bool stopped) override { Push(EndEvent{stopped}); }

 private:
  // Only the first event after a drain posts a call; later ones ride on that pending call, so a
  // burst of rows costs one queued call. The flag and the vector change under the lock Drain also
  // takes, so an event pushed after Drain's swap sets posted again and is not left waiting.
  void Push(Event e) {
    std::lock_guard<std::mutex> lock(inbox_->mu);
    inbox_->events.push_back(std::move(e));
    if (inbox_->posted) return;
    inbox_->posted = true;
    OsQueryRunner* owner = owner_;
    std::shared_ptr<Inbox> inbox = inbox_;
    // The posted lambda compares its captured inbox with the owner's current one: once a new Begin
    // has replaced it, the old drain is ignored.
    QMetaObject::invokeMethod(
        owner, [owner, inbox] { if (inbox == owner->inbox_) owner->Drain(); }, Qt::QueuedConnection);
  }
  OsQueryRunner* owner_;
  std::shared_ptr<Inbox> inbox_;
};

OsQueryRunner::OsQueryRunner(platform::IPlatform* platform, QObject* parent)
    : QObject(parent), platform_(platform) {}

OsQueryRunner::~OsQueryRunner() {
  // The query's threads post to this object: they must be gone before it is.
  query_.reset();
}

bool OsQueryRunner::Begin(QWidget* parent, std::vector<discovery::HostEntry> hosts, bool selected,
                          const discovery::OsQueryOptions& options) {
  if (running_) return false;
  if (hosts.empty()) {
    QMessageBox::warning(parent, QStringLiteral("Warning"),
                         selected ? QStringLiteral("Failed to copy computer names from machine queue\n"
                                                   "Please make sure you select computer names first\n")
                                  : QStringLiteral("Failed to copy computer names from machine queue\n"));
    return false;
  }
  if (QMessageBox::question(parent, QStringLiteral("Confirm"),
                            QStringLiteral("Are you sure you want to query each remote computer available\n"
                                           "in the machine queue for detailed operating system information?\n"),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return false;
  }
  if (!platform_) {
    QMessageBox::warning(parent, QStringLiteral("Warning"),
                         QStringLiteral("No network access in this window: no computer can be queried\n"));
    return false;
  }
  query_.reset();  // an earlier query's threads have ended; join them
  // A new inbox for each query, so events of the previous one can no longer reach the window.
  auto inbox = std::make_shared<Inbox>();
  inbox_ = inbox;
  sink_ = std::make_unique<Sink>(this, inbox);
  query_ = std::make_unique<discovery::OsQuery>(*platform_);
  running_ = true;
  stop_requested_ = false;
  emit Started();
  // When the query cannot start, the window still gets Ended after Started, with the failure
  // message in the log.
  if (Status s = query_->Start(std::move(hosts), options, sink_.get()); !s) {
    running_ = false;
    emit LogLine(Q(s.message()));
    emit Ended(false);
    return false;
  }
  return true;
}

bool OsQueryRunner::Stop() {
  // Stopped host queries end at once: after one stop none counts as active.
  if (!running_ || stop_requested_ || !query_) return false;
  // stop_requested_ takes RequestStop's answer, so a stop that was refused can be asked for again.
  stop_requested_ = query_->RequestStop();
  return stop_requested_;
}

// Runs on the window thread. Events are taken in one swap under the lock and emitted outside it,
// so slots connected to these signals never hold up the query's threads.
void OsQueryRunner::Drain() {
  std::shared_ptr<Inbox> inbox = inbox_;
  if (!inbox) return;
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(inbox->mu);
    events.swap(inbox->events);
    inbox->posted = false;
  }
  std::vector<discovery::HostEntry> rows;
  auto flush_rows = [&] {
    if (rows.empty()) return;
    emit RowsReady(rows);
    rows.clear();
  };
  // Rows are handed over in runs; log lines and status keep their place
  // between them.
  for (Event& e : events) {
    // For events Status, Row, Row, Log, Row, End this emits StatusChanged, RowsReady with two
    // rows, LogLine, RowsReady with one row, then Ended.
    if (auto* row = std::get_if<discovery::HostEntry>(&e)) {
      rows.push_back(std::move(*row));
      continue;
    }
    flush_rows();
    if (auto* st = std::get_if<StatusEvent>(&e)) {
      emit StatusChanged(Q(st->text));
    } else if (auto* log = std::get_if<LogEvent>(&e)) {
      emit LogLine(Q(log->line));
    } else if (auto* end = std::get_if<EndEvent>(&e)) {
      // running_ is false before Wait joins the threads and before Ended is emitted, so the slots
      // of Ended see the runner idle.
      running_ = false;
      query_->Wait();
      emit Ended(end->stopped);
    }
  }
  flush_rows();
}

}  // namespace quorvane::ui
