// Run control over many hosts with workers that are busy a fixed time each:
// prints the run time, the ideal time (sum of busy times / thread cap) and
// their ratio, and the peak resident memory, for several caps and host counts.
//   run_control_bench [busy_ms]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/run_control.h"
#include "run_bench_support.h"
#include "engine/task_kind.h"
#include "settings/settings.h"

using namespace quorvane;

namespace {

// Each host's worker posts one progress row with its first step text, waits for `busy_` through
// `SleepFor` with the stop token, then posts one result row. That row is marked SUCCESS and
// carries the host's domain, machine and task caption.
class BusyWorker final : public TWorkerThread {
 public:
  BusyWorker(const WorkerInputs& in, std::chrono::milliseconds busy) : TWorkerThread(in), busy_(busy) {}
  // `Join` runs in the derived destructor so that the thread running `Execute`, which reads
  // `busy_`, is joined while `busy_` still exists.
  ~BusyWorker() override { Join(); }

 protected:
  void Execute(std::stop_token stop) override {
    report().Progress(inputs().FirstStepText, 0, 0, inputs().ProgressRow);
    SleepFor(stop, busy_);
    report().Result(ResultRow{inputs().DomainName, inputs().MachineName, inputs().TaskCaption,
                              "SUCCESS", "REMOTE UNINSTALL COMPLETED", "", 0});
  }

 private:
  std::chrono::milliseconds busy_;
};

class BusyFactory final : public IWorkerFactory {
 public:
  explicit BusyFactory(std::chrono::milliseconds busy) : busy_(busy) {}
  // Each host gets its own worker, and all of them wait the same `busy_`.
  std::unique_ptr<IRemoteTaskWorker> Create(const WorkerInputs& in) override {
    return std::make_unique<BusyWorker>(in, busy_);
  }

 private:
  std::chrono::milliseconds busy_;
};

using bench::CapStore;
using bench::CountingReport;
using bench::NullView;
using bench::PeakRssKb;

}  // namespace

int main(int argc, char** argv) {
  // The busy time per host comes from the first argument and defaults to 20 ms.
  const std::chrono::milliseconds busy(argc > 1 ? std::atoi(argv[1]) : 20);
  std::printf("%6s %5s %10s %10s %7s %12s\n", "hosts", "cap", "run_ms", "ideal_ms", "ratio",
              "peak_rss_kb");
  // Each of the two host counts runs with each of the three caps, so there are six runs, each with
  // fresh settings, loop, report and controller.
  for (int hosts : {1000, 4000}) {
    for (int cap : {5, 25, 100}) {
      TSettings settings("C:\\SearchCriteriaStorage");
      // The settings are loaded from a store built with `cap`, so each run sees its own thread
      // cap.
      CapStore store(cap);
      ISettingsListener listener;
      settings.Load(store, listener);
      EventLoop loop;
      CountingReport report;
      NullView view;
      BusyFactory factory(busy);
      RunControlOptions options;
      options.start_delay = false;
      RunController run(loop, report, view, settings, factory, nullptr, options);
      RunHostLists lists;
      // Every host is in domain CORP, named PC0 to PC{hosts-1}, with an empty address. The three
      // lists stay the same length.
      for (int i = 0; i < hosts; ++i) {
        lists.domains.push_back("CORP");
        lists.machines.push_back("PC" + std::to_string(i));
        lists.ip_addresses.push_back("");
      }
      auto start = std::chrono::steady_clock::now();
      if (!run.StartRun(std::string(kTaskUninstall), std::move(lists)).ok()) return 1;
      // This pumps the event loop until the run is no longer in progress, giving up after an hour.
      loop.RunUntil([&] { return !run.run_in_progress(); }, std::chrono::hours(1));
      double run_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // For 4000 hosts, 20 ms and cap 25, the ideal is 4000*20/25 = 3200 ms. A ratio of 1.000
      // means the cap was kept full all the time.
      double ideal_ms = static_cast<double>(hosts) * busy.count() / cap;
      std::printf("%6d %5d %10.0f %10.0f %7.3f %12ld\n", hosts, cap, run_ms, ideal_ms,
                  run_ms / ideal_ms, PeakRssKb());
      // The exit status is 1 if the report did not count exactly one processed host per host.
      if (report.processed != hosts) return 1;
    }
  }
  return 0;
}
