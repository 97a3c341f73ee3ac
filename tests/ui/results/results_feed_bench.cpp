// Feeds the results page the events of a large uninstall run and prints how
// long the window's thread is busy per event: the longest single event and
// the longest batch the window would handle between two repaints.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "settings/settings_snapshot.h"
#include "ui/results/task_results_view.h"

using namespace quorvane;

// Host count comes from the first argument and defaults to 1000. Each host yields 43 events
// (start, 20 step and result pairs, processed, end), so 1000 hosts give 43,000 events.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int steps = 20;
  ui::TaskResultsView view;
  view.resize(1250, 620);
  view.show();
  // The view is prepared for an uninstall run before any event arrives, as a real run would do.
  view.PrepareRun(TaskKind::kUninstall, SettingsSnapshot("/tmp"));
  // All events are built before timing starts, so the figures below hold only the view's handling
  // and repaints, not the building of the events.
  std::vector<RunEvent> events;
  for (int h = 0; h < hosts; ++h) {
    const std::string m = "PC" + std::to_string(h);
    events.push_back(run_event::HostStarted{h, "CORP", m, "Starting"});
    for (int s = 0; s < steps; ++s) {
      events.push_back(run_event::Step{h, "Removing item " + std::to_string(s), 0, s * 5});
      events.push_back(run_event::ResultLine{ResultRow{"CORP", m, "Uninstall Search Criteria Results", "SUCCESS",
                                                       "FILE DELETED", "ACME", 0}});
    }
    events.push_back(run_event::Processed{hosts});
    // Worker ids start at 1 (h + 1) while host rows start at 0.
    events.push_back(run_event::HostEnded{FinishedWorker{static_cast<WorkerId>(h + 1), "CORP", m, h}});
  }
  // The total timer also runs through the repaints, so the printed mean per event includes repaint
  // time.
  QElapsedTimer total;
  total.start();
  qint64 longest_ns = 0;
  size_t longest_at = 0;
  qint64 longest_batch_ns = 0;
  qint64 batch_ns = 0;
  // Both vectors are indexed by the variant alternative of each event. A name is filled only for
  // kinds that occurred, and only kinds with time are printed.
  std::vector<qint64> by_kind(std::variant_size_v<RunEvent>, 0);
  std::vector<std::string> names(std::variant_size_v<RunEvent>);
  for (size_t i = 0; i < events.size(); ++i) {
    QElapsedTimer t;
    t.start();
    view.OnRunEvent(events[i]);
    const qint64 ns = t.nsecsElapsed();
    // The strict comparison keeps the first event that reached the longest time.
    if (ns > longest_ns) {
      longest_ns = ns;
      longest_at = i;
    }
    by_kind[events[i].index()] += ns;
    names[events[i].index()] = std::string(RunEventName(events[i]));
    // The batch adds up the handling time of every event since the last repaint.
    batch_ns += ns;
    // Repaint every 100 events, as the event loop would between batches.
    if (i % 100 == 99) {
      QElapsedTimer p;
      p.start();
      // Pending paints and posted events run here, and their cost is charged to the batch just
      // closed.
      app.processEvents();
      batch_ns += p.nsecsElapsed();
      // Events after the last full hundred never close a batch and are left out of this figure.
      // With 1000 hosts, 43,000 events divide evenly.
      longest_batch_ns = std::max(longest_batch_ns, batch_ns);
      batch_ns = 0;
    }
  }
  std::printf("hosts %d, events %zu, total %.1f ms, mean %.1f us/event, longest event %.2f ms, "
              "longest 100-event batch with repaint %.2f ms\n",
              hosts, events.size(), total.nsecsElapsed() / 1e6, total.nsecsElapsed() / 1e3 / events.size(),
              longest_ns / 1e6, longest_batch_ns / 1e6);
  std::printf("  longest event: %s, number %zu\n", std::string(RunEventName(events[longest_at])).c_str(), longest_at);
  for (size_t k = 0; k < by_kind.size(); ++k)
    if (by_kind[k] > 0) std::printf("  %s: %.1f ms in all\n", names[k].c_str(), by_kind[k] / 1e6);
  return 0;
}
