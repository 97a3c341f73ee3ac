/*
 * Test doubles for the settings code. FakeStore keeps values in a map keyed by section and name,
 * counts its calls, and can be told to fail Open or one chosen read or write. RecordingListener
 * logs, in order, each notification the settings code raises, along with the messages meant for
 * the user. Tests pass both into TSettings and then inspect the map, the counters and what the
 * listener recorded.
 */
#pragma once
// An in-memory settings store that can fail on a chosen call, and a listener
// that records what Load and Save told the windows.
#include <map>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_store.h"

namespace quorvane::testing {

class FakeStore : public ISettingsStore {
 public:
  std::map<std::string, std::string> values;  // "Section/Name" -> text
  int fail_open = 0;      // 1: Open fails
  // The counter is compared after it is incremented, so only the n-th call fails and later reads
  // succeed again.
  int fail_read_at = 0;   // the n-th ReadString fails (1-based; 0: never)
  int fail_write_at = 0;  // the n-th WriteString fails
  // reads and writes count every call, failed ones included; commits counts Commit calls, which
  // never fail.
  int reads = 0, writes = 0, commits = 0;
  // ProtectsSecrets returns it as is, so a test can pick either answer.
  bool protects_secrets = false;
  // Problems returns it unchanged; tests fill it to imitate a store that reports damage.
  std::vector<std::string> problems;

  Status Open() override {
    return fail_open ? Status::Error("access denied") : Status::Ok();
  }
  std::vector<std::string> Problems() const override { return problems; }
  Status ValueExists(std::string_view section, std::string_view name, bool* exists) override {
    *exists = values.count(Key(section, name)) > 0;
    return Status::Ok();
  }
  Status ReadString(std::string_view section, std::string_view name, std::string* value) override {
    // values.at throws std::out_of_range for a key never written, so reading an absent value ends
    // the test with an exception, not a status.
    if (++reads == fail_read_at) return Status::Error("read failed");
    *value = values.at(Key(section, name));
    return Status::Ok();
  }
  Status WriteString(std::string_view section, std::string_view name,
                     std::string_view value) override {
    if (++writes == fail_write_at) return Status::Error("write failed");
    values[Key(section, name)] = std::string(value);
    return Status::Ok();
  }
  Status Commit() override {
    ++commits;
    return Status::Ok();
  }
  std::string SectionLocation(std::string_view section, bool sep) const override {
    // Imitates a per-user registry location; sep adds a trailing backslash.
    return "HKEY_CURRENT_USER\\Software\\Quorvane\\" + std::string(section) + (sep ? "\\" : "");
  }
  bool ProtectsSecrets() const override { return protects_secrets; }

  // Builds the map key, for example Settings and MaxExecuteThreads give
  // Settings/MaxExecuteThreads.
  static std::string Key(std::string_view section, std::string_view name) {
    return std::string(section) + "/" + std::string(name);
  }
};

class RecordingListener : public ISettingsListener {
 public:
  // One short tag per notification, in call order, so tests can check which notifications fired
  // and in what sequence.
  std::vector<std::string> steps;
  std::vector<std::pair<MessageKind, std::string>> messages;
  // Stays -1 until OnThreadCapChanged runs, so a test can tell that no call happened.
  int thread_cap = -1;
  std::string skin;

  void OnThreadCapChanged(int n) override {
    thread_cap = n;
    steps.push_back("cap");
  }
  void OnApplyDependencyRules() override { steps.push_back("rules"); }
  void OnApplySkin(const std::string& name) override {
    skin = name;
    steps.push_back("skin");
  }
  // The bounds are not kept; only the fact of the call is recorded.
  void OnStartDelayBoundsChanged(int, int) override { steps.push_back("delay"); }
  void OnRefreshStoragePathNotice() override { steps.push_back("notice"); }
  void OnMessage(MessageKind kind, const std::string& text) override {
    messages.emplace_back(kind, text);
  }
};

}  // namespace quorvane::testing
