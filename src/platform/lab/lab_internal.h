#pragma once
// Shared state of the lab implementation (not part of its interface).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_registry.h"
#include "support/json.h"

namespace quorvane::platform::lab {

enum class Channel { kShare, kRegistry, kScm, kWmi, kLsa, kNetApi };

struct LabUser {
  std::string sid;
  std::string name;
  std::string domain;
  std::string profile;  // local path, "C:\Users\jsmith"
  bool logged_on = false;
  int64_t logon_id = 0;
  bool admin = false;
};

struct LabProcess {
  uint32_t pid = 0;
  std::string name;
  std::string path;  // local path of the image
  struct Hold {
    std::string key;  // upper-case path below C\ with backslashes
    uint32_t share = 0;
  };
  std::vector<Hold> holds;
  std::string image_key;
  uint32_t terminate_result = 0;
  std::string user_sid;
  JsonValue source;  // the host.json entry, written back unchanged
};

struct ServiceRuntime {
  std::string name;
  ServiceConfig config;
  uint32_t state = win::SERVICE_STOPPED;
  uint32_t checkpoint = 0;
  int pending_left = 0;
  std::string stuck;  // "start" or "stop": never leaves that pending state
  bool marked_for_delete = false;
  int open_handles = 0;
  bool listed = false;  // named in host.json, so its state is written back
};

struct FileOpen {
  uint64_t id = 0;
  uint32_t access = 0;  // kRead | kWrite | kDelete
  uint32_t share = 0;
};

inline constexpr uint32_t kAccessRead = 1, kAccessWrite = 2, kAccessDelete = 4;

struct HostSlot;

struct LabHost {
  std::string name;  // as network.json spells it
  std::filesystem::path dir;
  std::filesystem::path c_dir;
  std::string label;  // "hosts/NAME"
  bool synthetic = false;  // the empty stand-in for the local computer
  HostSlot* slot = nullptr;  // where the host is kept between uses; none when synthetic
  std::mutex mu;

  std::string load_error;  // host.json problem: the host cannot be simulated
  JsonValue config;

  // Facts of host.json.
  bool online = true;
  bool is64 = true;
  std::vector<std::string> ipv4, ipv6;
  bool ping_v4 = true, ping_v6 = true;
  uint32_t ping_status = 0;
  uint32_t round_trip_ms = 1;
  uint32_t latency_ms = 0;
  bool refuse_share = false, refuse_registry = false, refuse_scm = false, refuse_wmi = false;
  uint64_t offline_after_calls = 0;
  std::string domain;  // primary domain or workgroup
  std::vector<LabUser> users;
  std::vector<LabProcess> processes;
  uint32_t service_pending_queries = 2;
  uint32_t service_wait_hint_ms = 50;

  // Run-time state.
  uint64_t calls = 0;
  bool went_offline = false;
  int handles = 0;
  bool runtime_dirty = false;

  bool registry_loaded = false;
  std::string registry_error;  // the machine hives or a logged-on user's hive are damaged
  std::string hive_error;      // the last hive that LoadKey could not read
  std::string save_error;      // the last write-back that failed
  std::unique_ptr<HostRegistry> registry;
  int current_control_set = 1;
  std::map<std::string, int> open_keys;  // "M|TOP" / "U|TOP" -> open handles

  bool scm_loaded = false;
  std::vector<ServiceRuntime> services;
  std::vector<std::string> deleted_services;  // their host.json entries go too

  bool attributes_loaded = false;
  bool attributes_dirty = false;
  std::string attributes_error;
  std::map<std::string, std::pair<std::string, uint32_t>> attributes;  // key -> (path, bits)
  std::map<std::string, std::vector<FileOpen>> open_files;
  std::map<std::string, std::string> loaded_hive_files;  // hive name -> file key
  uint64_t next_open_id = 1;

  bool IsOffline() const { return !online || went_offline; }
};

// Case-insensitive keys for the host indexes: the key is folded once, when
// it is stored, and lookups pass folded text without building a string.
struct FoldedHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using FoldedIndex = std::unordered_map<std::string, size_t, FoldedHash, std::equal_to<>>;

// One host of network.json. Its loaded state lives only while something of it
// is in use (a handle, a call in progress) or while it holds what could not be
// read back from its files; otherwise it is released and loaded again on the
// next use, which then sees exactly what was written.
struct HostSlot {
  std::string name;  // first spelling in network.json
  std::mutex mu;     // guards `host` and `users`
  std::unique_ptr<LabHost> host;
  int users = 0;     // outstanding references handed out by LabState::Use

  // Place in the list of loaded hosts nobody uses (LabState::idle_mu).
  bool idle = false;
  HostSlot* idle_prev = nullptr;
  HostSlot* idle_next = nullptr;

  // What a run fixes at the first registry load and must not change when the
  // host is loaded again: the current control set and the time stamp of the
  // keys that live only in memory.
  std::atomic<int> control_set{0};
  std::atomic<FileTime> volatile_time{0};
};

struct LabState : std::enable_shared_from_this<LabState> {
  std::filesystem::path folder;
  LabPlatform::Options options;
  JsonValue network;
  std::vector<std::string> host_names;
  // Built by Open and never changed afterwards: read without a lock.
  std::vector<std::unique_ptr<HostSlot>> slots;
  FoldedIndex slot_by_name;  // folded name -> slot
  std::vector<size_t> slot_of_name;  // host_names index -> slot
  // Addresses (folded) -> slot, the first host of network.json holding them;
  // built on the first lookup by address, which has to read every host.json.
  struct AddressIndex {
    FoldedIndex any;       // every host
    FoldedIndex readable;  // hosts whose host.json is sound
  };
  std::once_flag addresses_once;
  AddressIndex addresses;
  // Loaded hosts nobody uses, least recently used first. They stay for a
  // quick return (a worker between two calls) and go beyond the limit.
  std::mutex idle_mu;
  HostSlot* idle_head = nullptr;
  HostSlot* idle_tail = nullptr;
  size_t idle_count = 0;
  std::atomic<size_t> busy_slots{0};  // slots with users
  std::string local_name;
  std::string local_host;  // lab host standing for the local computer, if any
  std::shared_ptr<LabHost> local_synthetic;
  std::string local_dns_domain;
  bool local_admin = true;
  bool local_64 = true;

  // Host by name, "\\NAME", DNS name or address; nullptr when unknown.
  std::shared_ptr<LabHost> FindHost(std::string_view machine);
  // The host of a slot, loaded when needed. The host stays loaded at least
  // as long as the returned pointer or a copy of it lives.
  std::shared_ptr<LabHost> Use(size_t slot);
  // The same for a host that is loaded now; nullptr otherwise.
  std::shared_ptr<LabHost> UseIfLoaded(size_t slot);
  // Every host of network.json in its order (loads them all).
  std::vector<std::shared_ptr<LabHost>> AllHosts();
  const AddressIndex& Addresses();
  // Number of hosts whose state is loaded now (for tests and benchmarks).
  size_t LoadedHostCount();

  // Waits the host's latency, checks cancellation, locks the host and applies
  // its behaviour for the channel. On success `lock` holds the host.
  // With `on_handle` (a call on an open handle) refusal no longer applies and
  // a host gone offline gives the codes of a broken connection.
  Error Enter(LabHost& host, Ctx ctx, Channel channel, std::unique_lock<std::mutex>* lock,
              bool on_handle = false);
  // Handle bookkeeping: persisting when the last handle goes.
  void AddHandle(LabHost& host);  // host locked
  void ReleaseHandle(const std::shared_ptr<LabHost>& host);  // host not locked
  Status SaveHost(LabHost& host);  // host locked; a failure is kept for HostError
  Status SaveHostFiles(LabHost& host);

  Error EnsureRegistry(LabHost& host);  // host locked
  Error EnsureServices(LabHost& host);  // host locked
  Status EnsureAttributes(LabHost& host);  // host locked
  bool RemoteRegistryRunning(LabHost& host);  // host locked

 private:
  std::shared_ptr<LabHost> Acquire(size_t slot, bool load);
  // The last reference to a slot's host went: a host that loading again
  // would give back unchanged joins the idle list, whose oldest members are
  // released beyond the limit.
  void Unuse(HostSlot& slot);
  void Release(HostSlot& slot);
  void UnlinkIdle(HostSlot& slot);  // idle_mu held
};

// Whether the service manager's database equals what it would read again
// from the host's registry and host.json (nothing pending or changed only in
// memory). Host locked, services loaded.
bool ServicesAsLoaded(const LabHost& host);


// Checks the members of the host's parsed host.json (`config`) and fills its
// facts; the message names host.json with the line and column of the value.
Status ReadHostConfig(LabHost& host);

// Channel codes of a host that cannot be reached.
Error OfflineError(Channel channel);

// Converts a local path of a host ("C:\Users\x") to the key of a path below
// C\ ("USERS\X"); nullopt for other drives or invalid paths.
std::optional<std::string> LocalPathKey(std::string_view local_path);

// Finds the real path of a key below C\ ("USERS\X\NTUSER.DAT"), matching
// each component without regard to case and never through a link.
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND / ERROR_INVALID_NAME.
Error ResolveKeyPath(const LabHost& host, std::string_view key, std::filesystem::path* real);

// Current time as FILETIME.
FileTime NowFileTime();

}  // namespace quorvane::platform::lab
