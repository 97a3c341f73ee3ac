#pragma once
// What an uninstall run saves before it changes a host, and how it is read
// back. A backup folder holds one folder per run, named by the run name the
// uninstall prints; a run folder holds one folder per host:
//
//   <backup folder>/<run name>/run.json
//   <backup folder>/<run name>/<host folder>/registry.reg    keys and values, regedit form
//   <backup folder>/<run name>/<host folder>/files.tar       files (pax archive)
//   <backup folder>/<run name>/<host folder>/manifest.json   every item, in change order
//
// The manifest is written last (atomically, when the host ends). Until then
// each item is appended to "manifest.journal" before the host is changed, so
// a host whose run was cut short still lists what was removed; it reads as
// incomplete.
//
// Readers treat every file here as untrusted: a damaged or hostile file gives
// an error, never a read outside the host's folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup/reg_file.h"
#include "platform/platform.h"
#include "support/status.h"

namespace quorvane::backup {

inline constexpr int kManifestFormat = 1;
inline constexpr const char* kManifestFile = "manifest.json";
inline constexpr const char* kJournalFile = "manifest.journal";
inline constexpr const char* kRegistryFile = "registry.reg";
inline constexpr const char* kArchiveFile = "files.tar";
inline constexpr const char* kRunFile = "run.json";

enum class ItemKind {
  kFile,           // a file removed; its bytes are in the archive
  kFolder,         // a folder removed (path and attributes)
  kKey,            // a registry key removed with its whole subtree
  kValue,          // a registry value removed
  kValueWritten,   // a registry value written: before and after
  kService,        // a service deleted: configuration and its key
  kServiceChange,  // a service's start type or state changed: before and after
};

// "file", "folder", "key", "value", "value-written", "service", "service-change".
const char* ItemKindName(ItemKind kind);
std::optional<ItemKind> ItemKindFromName(std::string_view name);

struct ServiceConfiguration {
  std::string name;  // the service's key name
  uint32_t service_type = 0;
  uint32_t start_type = 0;
  uint32_t error_control = 0;
  std::string binary_path;
  std::string load_order_group;
  std::vector<std::string> dependencies;
  std::string account;  // ObjectName
  std::string display_name;
  std::string description;
  // The service's key as the registry stores it
  // ("HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Services\<name>"). The item's
  // registry blocks hold it when it was there at the deletion; a key the run
  // removed before the service is in the earlier key items instead (the
  // item then has no blocks).
  std::string key;

  bool operator==(const ServiceConfiguration&) const = default;
};

struct ManifestItem {
  uint64_t sequence = 0;  // 1-based, the order the run changed the host in
  ItemKind kind = ItemKind::kFile;
  // A file or folder as a share path ("\\HOST\C$\..."), a key as
  // "HKEY_LOCAL_MACHINE\..." / "HKEY_USERS\...", a service by name.
  std::string item;
  std::string value_name;  // kValue, kValueWritten ("" is the default value)
  std::string member;      // kFile: the archive member holding its bytes

  // Fingerprint of what was saved: "sha256:<hex>" of the file's bytes, of a
  // value's type and data (ValueFingerprint), of a key's subtree
  // (KeyTreeFingerprint); empty when there was nothing (a value written that
  // did not exist before).
  std::string fingerprint;
  uint64_t size = 0;        // kFile
  uint64_t last_write = 0;  // kFile: FILETIME, 100 ns since 1601
  uint64_t creation = 0;    // kFile
  uint32_t attributes = 0;  // kFile, kFolder

  // kKey, kValue, kValueWritten, kService: the key blocks of the registry file
  // that hold what was saved: [reg_first, reg_first + reg_count).
  uint64_t reg_first = 0;
  uint64_t reg_count = 0;

  // kValue, kValueWritten: the value before the change (none: it did not
  // exist); kValueWritten: the value written.
  std::optional<platform::RegValue> before;
  std::optional<platform::RegValue> after;

  // kFile, kFolder: "at restart" for an item the host removes when it next
  // starts. kServiceChange: the run's wording ("stop", "start", "start type 4") and
  // the start type and state before (and the start type after, for a start
  // type change).
  std::string detail;
  std::optional<uint32_t> start_type_before;
  std::optional<uint32_t> start_type_after;
  std::optional<uint32_t> state_before;

  std::optional<ServiceConfiguration> service;  // kService

  bool operator==(const ManifestItem&) const = default;
};

struct HostManifest {
  int format = kManifestFormat;
  std::string run;     // the run name
  std::string host;    // as the run named it
  std::string folder;  // the host folder's name within the run folder
  bool complete = false;  // false: read from the journal of a run cut short
  std::string failure;    // why the backup of this host failed, if it did
  std::vector<ManifestItem> items;

  bool operator==(const HostManifest&) const = default;
};

// JSON text of a manifest, and back. The parser refuses unknown kinds,
// a newer format and wrongly typed members.
std::string WriteManifest(const HostManifest& manifest);
Status ParseManifest(std::string_view text, HostManifest* out);
// One journal line (compact JSON, no line end) and its reading.
std::string WriteJournalLine(const ManifestItem& item);
Status ParseJournalLine(std::string_view line, ManifestItem* out);

// ---------------------------------------------------------------------------
// Names

// "YYYYMMDD-HHMMSS-xxxx": the UTC time and four hex digits.
std::string MakeRunName(std::chrono::system_clock::time_point when, uint32_t suffix);
bool IsRunName(std::string_view name);
// A folder name for a host that cannot leave the run folder: letters, digits,
// '-', '_' and '.' kept, anything else '_', no leading dot, Windows device
// names prefixed, at most 64 characters; never empty.
std::string HostFolderName(std::string_view host);

// ---------------------------------------------------------------------------
// Reading a backup folder

struct RunInfo {
  std::string name;
  std::filesystem::path folder;
};

struct HostInfo {
  std::string host;  // from its manifest (or journal)
  std::filesystem::path folder;
  bool complete = false;
  std::string problem;  // a manifest that cannot be read: why
};

// Runs in the backup folder, newest first; folders that are not run folders
// are skipped. Empty when the folder does not exist.
std::vector<RunInfo> ListRuns(const std::filesystem::path& backup_folder);
// A run by name, or the newest for "--last"/"last".
Status OpenRun(const std::filesystem::path& backup_folder, std::string_view name, RunInfo* out);
// The hosts of a run (those with a manifest or a journal), by host name.
Status ListHosts(const RunInfo& run, std::vector<HostInfo>* out);
// The manifest of a host folder; the journal when there is no manifest.
Status ReadHostManifest(const std::filesystem::path& host_folder, HostManifest* out);
// The host's registry file, parsed.
Status ReadRegistryBackup(const std::filesystem::path& host_folder, RegFile* out);
// The key blocks an item saved (its key and every key below it, in file
// order; for a value, the one block holding it).
Status ItemKeyBlocks(const RegFile& file, const ManifestItem& item, std::vector<RegKeyBlock>* out);

struct ArchivedFile {
  std::string path;  // the original share path
  uint64_t size = 0;
  uint64_t last_write = 0;
  uint64_t creation = 0;
  uint32_t attributes = 0;
  std::string bytes;
};
// The archived bytes and metadata of a file item; the bytes' hash is checked
// against the item's fingerprint.
Status ExtractFile(const std::filesystem::path& host_folder, const ManifestItem& item,
                   ArchivedFile* out);
// The configuration of a deleted service of the manifest (by name, without
// regard to case).
Status FindServiceConfiguration(const HostManifest& manifest, std::string_view service,
                                ServiceConfiguration* out);

// ---------------------------------------------------------------------------
// Fingerprints

std::string Sha256Hex(std::string_view bytes);
// "sha256:" of the type (4 bytes, little-endian) followed by the data.
std::string ValueFingerprint(const platform::RegValue& value);
// "sha256:" of the regedit text of the blocks (UTF-8 body form).
std::string KeyTreeFingerprint(const std::vector<RegKeyBlock>& blocks);

// ---------------------------------------------------------------------------
// Writing one host's backup

// A reader of a file's bytes, in order; 0 bytes read means the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Status Read(void* buffer, uint32_t size, uint32_t* read) = 0;
};

struct FileToSave {
  std::string path;  // share path
  uint64_t size = 0;
  uint64_t last_write = 0;
  uint64_t creation = 0;
  uint32_t attributes = 0;
  std::string detail;  // "at restart": removed when the host next starts
};

// Writes one host's backup. Each Add call saves the item and its journal line
// before it returns, so that the change may follow; an error means nothing of
// that item can be relied on and the change must not be made. A call that
// would take the host's backup past `cap_bytes` fails without writing.
class HostBackupWriter {
 public:
  ~HostBackupWriter();
  HostBackupWriter(const HostBackupWriter&) = delete;
  HostBackupWriter& operator=(const HostBackupWriter&) = delete;

  // Creates the host's folder below the run folder (a second host with the
  // same folder name gets "-2", "-3", ...).
  static Status Create(const std::filesystem::path& run_folder, std::string run_name,
                       std::string host, uint64_t cap_bytes,
                       std::unique_ptr<HostBackupWriter>* out);

  Status AddFile(const FileToSave& file, ByteSource& source);
  Status AddFolder(const std::string& path, uint32_t attributes, const std::string& detail = "");
  // `blocks`: the key first, then every key below it.
  Status AddKey(const std::string& key, const std::vector<RegKeyBlock>& blocks);
  Status AddValue(const std::string& key, const std::string& name, const platform::RegValue& value);
  Status AddValueWritten(const std::string& key, const std::string& name,
                         const std::optional<platform::RegValue>& before,
                         const platform::RegValue& after);
  Status AddService(const ServiceConfiguration& config, const std::vector<RegKeyBlock>& key_blocks);
  Status AddServiceChange(const std::string& service, const std::string& detail,
                          std::optional<uint32_t> start_type_before,
                          std::optional<uint32_t> start_type_after,
                          std::optional<uint32_t> state_before);

  // Ends the archive and the registry file and writes the manifest
  // (atomically); the journal is removed. `failure`: why the host's backup
  // failed, kept in the manifest.
  Status Finish(const std::string& failure = "");

  // The last block saved for a key of this host (nullptr: none).
  const RegKeyBlock* SavedKey(std::string_view path) const;

  // Whether `bytes` more still fit below the cap.
  Status CheckRoom(uint64_t bytes) const { return CheckCap(bytes); }

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& host() const { return manifest_.host; }
  uint64_t bytes_written() const;
  size_t item_count() const { return manifest_.items.size(); }

 private:
  HostBackupWriter() = default;
  Status CheckCap(uint64_t more) const;
  Status AppendRegistry(const std::vector<RegKeyBlock>& blocks, uint64_t* first);
  Status Record(ManifestItem item);

  std::filesystem::path folder_;
  uint64_t cap_bytes_ = 0;
  HostManifest manifest_;
  uint64_t reg_blocks_ = 0;
  std::map<std::string, RegKeyBlock> saved_keys_;  // by upper-cased path
  uint64_t reg_bytes_ = 0;
  uint64_t journal_bytes_ = 0;
  bool finished_ = false;
  struct Archive;
  std::unique_ptr<Archive> archive_;
};

// Creates "<backup folder>/<new run name>" and its run.json; the name is
// unique in the folder.
Status CreateRunFolder(const std::filesystem::path& backup_folder,
                       std::chrono::system_clock::time_point when, RunInfo* out);

// False in a build without the archive library: files cannot be saved there.
bool ArchiveSupported();

}  // namespace quorvane::backup
