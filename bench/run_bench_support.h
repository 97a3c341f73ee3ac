#pragma once
// What the run benchmarks share: a report receiver that only counts, a view
// that keeps nothing, a slow owner thread, a settings store that gives the
// thread cap (and the project storage), and the peak resident memory.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/owner_loop.h"

#include "engine/report.h"
#include "engine/run_control.h"
#include "settings/settings_store.h"

namespace quorvane::bench {

// One Windows 7 x64 host "PC<i>" per index in domain CORP, each with the
// product "Acme" (its files and keys) and a logged-on user; every call on a
// host takes `latency_ms` first.
inline void BuildLab(const std::filesystem::path& root, int hosts, int latency_ms) {
  namespace fs = std::filesystem;
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  fs::remove_all(root);
  std::string names;
  for (int i = 0; i < hosts; ++i) names += (i ? ",\"PC" : "\"PC") + std::to_string(i) + "\"";
  write(root / "network.json", R"({"local_computer": {"name": "ADMINPC"},
    "domains": [{"name": "CORP", "type": "domain", "dns_name": "corp.example.com"}],
    "hosts": [)" + names + "]}");
  const std::string software =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
      "\"CurrentVersion\"=\"6.1\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
      "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\App]\r\n\"v\"=\"1\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Acme\\App]\r\n\"v\"=\"1\"\r\n\r\n";
  for (int i = 0; i < hosts; ++i) {
    const fs::path host = root / "hosts" / ("PC" + std::to_string(i));
    write(host / "host.json",
          R"({"arch": "x64", "ipv4": ["10.)" + std::to_string(i / 250) + "." +
              std::to_string(i % 250) + R"(.1"], "domain": "CORP", "latency_ms": )" +
              std::to_string(latency_ms) + R"(,
              "users": [{"sid": "S-1-5-21-1-2-3-1001", "name": "bob", "domain": "CORP",
                         "profile": "C:\\Users\\bob", "logged_on": true}]})");
    write(host / "registry" / "SOFTWARE.reg", software);
    write(host / "C" / "Program Files" / "Acme" / "acme.exe", "MZ");
    write(host / "C" / "Program Files" / "Acme" / "readme.txt", "x");
    write(host / "C" / "Users" / "bob" / "NTUSER.DAT",
          "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Acme]\r\n");
    fs::create_directories(host / "C" / "Windows" / "System32");
  }
}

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

// A busy window: an owner thread that spends `per_event` on every event it
// is posted and samples the worker's live counters four times a second. A
// search given report() reports as a worker does.
class SlowOwner final : public IRunEvents {
 public:
  explicit SlowOwner(std::chrono::microseconds per_event)
      : per_event_(per_event), report_(loop_, static_cast<IRunEvents&>(*this)) {
    thread_ = std::thread([this] {
      loop_.BindToCurrentThread();
      bound_ = true;
      loop_.AddTimer(std::chrono::milliseconds(250), [this] {
        sampled_files_ = report_.counters().Value(LiveCounter::kFilesScanned);
        sampled_keys_ = report_.counters().Value(LiveCounter::kRegistryScanned);
        samples_.fetch_add(1);
      });
      while (!done_.load()) loop_.RunUntil([this] { return done_.load(); });
      loop_.RunPending();
    });
    while (!bound_.load()) std::this_thread::yield();
  }
  ~SlowOwner() override {
    done_ = true;
    loop_.Wake();
    thread_.join();
  }
  SlowOwner(const SlowOwner&) = delete;
  SlowOwner& operator=(const SlowOwner&) = delete;

  IReport& report() { return report_; }
  void OnRunEvent(const RunEvent&) override {
    std::this_thread::sleep_for(per_event_);
    events_.fetch_add(1);
  }
  long events() const { return events_.load(); }
  long samples() const { return samples_.load(); }

 private:
  std::chrono::microseconds per_event_;
  EventLoop loop_;
  SerializingReport report_;
  std::thread thread_;
  std::atomic<bool> bound_{false};
  std::atomic<bool> done_{false};
  std::atomic<long> events_{0};
  std::atomic<long> samples_{0};
  std::atomic<int32_t> sampled_files_{0};
  std::atomic<int32_t> sampled_keys_{0};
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

// CPU time of the calling thread in seconds: what a step cost, whatever else
// the machine runs meanwhile.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Peak resident set in KB (Linux), -1 when unknown.
inline long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace quorvane::bench
