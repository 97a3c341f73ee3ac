#pragma once
// What the run benchmarks share: a report receiver that only counts, a view
// that keeps nothing, a settings store that gives the thread cap (and the
// project storage), and the peak resident memory.
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"
#include "engine/run_control.h"
#include "settings/settings_store.h"

namespace quorvane::bench {

// Counts reports without keeping them, as a printing receiver would.
class CountingReport final : public IReport {
 public:
  void StatusText(const std::string&) override {}
  void AppendEditorLine(ProjectFile, const std::string&) override {}
  void Counter(LiveCounter, int32_t) override {}
  void Processed(int32_t) override { ++processed; }
  void Failed() override { ++failed; }
  void Progress(const std::string&, int, int, int) override { ++reports; }
  void ProgressText(const std::string&, int) override {}
  void Result(const ResultRow&) override { ++reports; }
  void ProtectedItem(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {}
  void WorkerFinished(const FinishedWorker&) override {}
  void CheckThreadFinished(HelperThreadId) override {}
  void AbortThreadFinished(HelperThreadId) override {}
  long processed = 0;
  long failed = 0;
  long reports = 0;
};

class NullView final : public IRunView {
 public:
  void RunStarted() override {}
  void SetRunPanel(int, const std::string&) override {}
  int AppendProgressRow(const std::string&, const std::string&, const std::string&) override {
    return rows++;
  }
  void RunEnded() override {}
  int rows = 0;
};

// "MaxExecuteThreads" and, when given, "SearchCriteriaStoragePath"; every
// other setting keeps its default.
class CapStore final : public ISettingsStore {
 public:
  explicit CapStore(int cap, std::string storage = {})
      : cap_(std::to_string(cap)), storage_(std::move(storage)) {}
  Status Open() override { return Status::Ok(); }
  std::vector<std::string> Problems() const override { return {}; }
  Status ValueExists(std::string_view, std::string_view name, bool* exists) override {
    *exists = name == "MaxExecuteThreads" || (!storage_.empty() && name == "SearchCriteriaStoragePath");
    return Status::Ok();
  }
  Status ReadString(std::string_view, std::string_view name, std::string* value) override {
    *value = name == "MaxExecuteThreads" ? cap_ : storage_;
    return Status::Ok();
  }
  Status WriteString(std::string_view, std::string_view, std::string_view) override {
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }
  std::string SectionLocation(std::string_view section, bool) const override {
    return std::string(section);
  }
  bool ProtectsSecrets() const override { return true; }

 private:
  std::string cap_;
  std::string storage_;
};

// Peak resident set in KB (Linux), -1 when unknown.
inline long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace quorvane::bench
