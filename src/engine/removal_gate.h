#pragma once
// The one place every change a run makes to a host passes: a platform that
// forwards reads to the real one and hands each change (a file or folder
// removed, a key or value deleted, a value written, a service stopped,
// reconfigured, started or deleted, a process ended) to a policy first. The
// policy lets it happen, refuses it, or has it pretended: a pretended change
// is not made, yet every later read through this platform sees it as made
// (a deleted file is gone from its folder, a stopped service reports
// stopped), so the code above walks the same way it would in a real run.
//
// A preview runs the whole uninstall over a gate whose policy pretends every
// change and records it; a backup can later sit in the same spot, saving
// each item before it lets the removal through.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorvane {

enum class HostChangeKind {
  kFile,           // DeleteFile
  kFolder,         // RemoveDirectory
  kKey,            // a registry key deleted
  kValue,          // a registry value deleted
  kValueWritten,   // a registry value written (other than boot-time removals)
  kAtRestart,      // a path handed to the host's boot-time removal
  kService,        // a service deleted
  kServiceChange,  // a service started, stopped or given another start type
  kProcess,        // a process ended
  kFolderCreated,  // CreateDirectory, a file created or written
  kAttributes,     // a file's attributes changed (before its removal)
};

// "File", "Folder", "Registry Key", ...
const char* HostChangeKindName(HostChangeKind kind);

struct HostChange {
  HostChange() = default;
  HostChange(HostChangeKind k, std::string m, std::string i, std::string v, std::string d)
      : kind(k), machine(std::move(m)), item(std::move(i)), value_name(std::move(v)), detail(std::move(d)) {}

  HostChangeKind kind = HostChangeKind::kFile;
  std::string machine;  // as the caller named the host
  // A file or folder as a share path; a key as "HKEY_LOCAL_MACHINE\..." or
  // "HKEY_USERS\..." in the form the registry stores it (the 32-bit view
  // of a 64-bit host below "Wow6432Node"); a service or process by name.
  std::string item;
  std::string value_name;  // kValue, kValueWritten
  std::string detail;      // e.g. a service change: "stop", "start", "start type 3"
  // kValueWritten: the data about to be written.
  std::optional<platform::RegValue> written;
  // The asking call's context, for a policy that reads the host first.
  const platform::CallContext* ctx = nullptr;

  // The item as one line: a value as "key (name)".
  std::string Shown() const;
};

class IRemovalPolicy {
 public:
  enum class Decision { kCarryOut, kPretend, kRefuse };
  virtual ~IRemovalPolicy() = default;
  // Called on the worker's thread, possibly from several workers at once.
  virtual Decision Before(const HostChange& change) = 0;
};

// Pretends every change and keeps a list of them, in the order they were
// asked for per host.
class PreviewPolicy final : public IRemovalPolicy {
 public:
  Decision Before(const HostChange& change) override;
  std::vector<HostChange> Changes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<HostChange> changes_;
  std::set<std::string> seen_;  // a change asked for twice is listed once
};

// The platform the workers of a gated run use. `inner` and `policy` must
// outlive it.
std::unique_ptr<platform::IPlatform> MakeRemovalGate(platform::IPlatform& inner, IRemovalPolicy& policy);

}  // namespace quorvane
