#pragma once
// "&Get Detailed OS Info" of the Execute Action window over the core's host
// query: the query's threads only fill an inbox and post one drain, so the
// window never waits for a worker, and a host query stopped by "&Terminate
// Task" sends nothing more.
#include <QObject>
#include <memory>
#include <vector>

#include "discovery/machine_queue.h"
#include "discovery/os_query.h"

class QWidget;

namespace quorvane::platform {
class IPlatform;
}

namespace quorvane::ui {

class OsQueryRunner : public QObject {
  Q_OBJECT
 public:
  explicit OsQueryRunner(platform::IPlatform* platform, QObject* parent = nullptr);
  ~OsQueryRunner() override;  // stops a running query and waits for it

  // The menu entries: `hosts` are the queue rows copied for the query (all,
  // or the selected ones in queue order). Shows the copy warning when there
  // are none, asks before querying, then emits Started() and queries. False
  // when nothing started.
  bool Begin(QWidget* parent, std::vector<discovery::HostEntry> hosts, bool selected,
             const discovery::OsQueryOptions& options);
  // Stops every running host query at once; false when none runs.
  bool Stop();
  bool running() const { return running_; }

 signals:
  // The window enters its busy state, shows the Log tab and "&Terminate
  // Task" and clears the queue.
  void Started();
  void StatusChanged(const QString& text);
  void LogLine(const QString& line);
  // Answers in arrival order (failed hosts with image 3 and "N/A").
  void RowsReady(const std::vector<discovery::HostEntry>& rows);
  // After the last host query ended, and after its check list reached the log.
  void Ended(bool stopped);

 private:
  struct Inbox;
  class Sink;
  void Drain();

  platform::IPlatform* platform_;
  std::shared_ptr<Inbox> inbox_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<discovery::OsQuery> query_;
  bool running_ = false;
  bool stop_requested_ = false;
};

}  // namespace quorvane::ui
