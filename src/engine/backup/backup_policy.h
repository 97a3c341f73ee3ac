#pragma once
// The gate's policy of a run with backups: before a change is carried out,
// what it is about to remove or overwrite is read from the host (through the
// platform underneath the gate) and saved into the run's backup. A change
// whose backup fails is refused, and so is every later change of that host:
// the host ends failed with a line that says so.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/backup/backup_store.h"
#include "engine/removal_gate.h"
#include "platform/platform.h"
#include "support/status.h"

namespace quorvane::backup {

// 1 GiB per host unless the settings say otherwise.
inline constexpr uint64_t kDefaultHostCapBytes = 1ull << 30;

class BackupPolicy final : public IRemovalPolicy {
 public:
  // `inner` is the platform below the gate; it must outlive the policy.
  BackupPolicy(platform::IPlatform& inner, std::filesystem::path backup_folder, uint64_t host_cap_bytes);
  ~BackupPolicy() override;

  // Creates the run's folder. When it fails, every host's first change is
  // refused and the host fails with the reason.
  Status Begin(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  const std::string& run_name() const { return run_.name; }
  const std::filesystem::path& run_folder() const { return run_.folder; }

  Decision Before(const HostChange& change) override;

  // The host's body is done: its manifest is written. Returns the result
  // line when the host's backup failed (then its changes after the failure
  // were refused). Later changes of the host (putting its services back)
  // are carried out without backup; removals are refused.
  std::optional<std::string> EndHost(std::string_view machine);
  // Writes the manifests of hosts that never reached EndHost.
  void FinishAll();
  // The host's backup folder ("" when nothing was saved for it).
  std::string HostFolder(std::string_view machine) const;

 private:
  struct Host {
    std::mutex mutex;
    std::unique_ptr<HostBackupWriter> writer;
    std::string folder;
    std::string failure;       // the result line, once the backup failed
    bool changed = false;      // a change was carried out
    bool ended = false;
    std::map<std::string, uint32_t> attributes_before;  // folded path
  };
  std::shared_ptr<Host> HostOf(std::string_view machine);
  Status Save(Host& host, const HostChange& change);
  Status SaveFile(Host& host, const HostChange& change, const std::string& detail);
  Status SaveKey(Host& host, const HostChange& change);
  Status SaveValue(Host& host, const HostChange& change);
  Status SaveValueWritten(Host& host, const HostChange& change);
  Status SaveService(Host& host, const HostChange& change);
  Status SaveServiceChange(Host& host, const HostChange& change);

  platform::IPlatform& inner_;
  std::filesystem::path backup_folder_;
  uint64_t cap_;
  RunInfo run_;
  Status begun_ = Status::Error("the backup was not started");
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Host>> hosts_;
};

// Reads a key and every key below it as registry file blocks (`path` as the
// gate names keys: "HKEY_LOCAL_MACHINE\..." / "HKEY_USERS\...", the stored
// form, read in the 64-bit view so that Wow6432Node is taken literally).
platform::Error ReadKeyTree(platform::IPlatform& platform, platform::Ctx ctx, std::string_view machine,
                            const std::string& path, std::vector<RegKeyBlock>* out);

}  // namespace quorvane::backup
