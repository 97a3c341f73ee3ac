#pragma once
// Where the Settings persist: the product key "Software\Quorvane" of the
// current user's registry on Windows, the file "Quorvane.ini" elsewhere. Each
// section is a subkey (or INI section); every value is a string.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ini_file.h"
#include "support/status.h"

namespace quorvane {

struct ProgramFolders;

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;

  // Opens the product key, creating it when missing (the other calls open it
  // on first use too). Problems that still let the readable values be used
  // (damaged lines of a file) are listed by Problems() and do not fail it.
  virtual Status Open() = 0;
  virtual std::vector<std::string> Problems() const { return {}; }

  // Reading never creates anything.
  virtual Status ValueExists(std::string_view section, std::string_view name, bool* exists) = 0;
  virtual Status ReadString(std::string_view section, std::string_view name, std::string* value) = 0;
  // Creates the section when needed. A store may keep writes pending until
  // Commit (the INI store writes the whole file once there).
  virtual Status WriteString(std::string_view section, std::string_view name,
                             std::string_view value) = 0;
  virtual Status Commit() = 0;

  // Where a section lives, for messages:
  // "HKEY_CURRENT_USER\Software\Quorvane\Settings" (with a closing "\" when
  // `key_path_separator`), or the file and section of the INI store.
  virtual std::string SectionLocation(std::string_view section,
                                      bool key_path_separator = false) const = 0;

  // Whether values written here are already private to the user (an owner-only
  // file); the registry is readable by administrators, so secrets get DPAPI.
  virtual bool ProtectsSecrets() const = 0;
};

// The INI file backend: sections "Settings" and "LiveUpdateSettings" in one
// owner-only file, replaced atomically by every Commit.
class IniSettingsStore : public ISettingsStore {
 public:
  explicit IniSettingsStore(std::filesystem::path file);

  Status Open() override;
  std::vector<std::string> Problems() const override { return problems_; }
  Status ValueExists(std::string_view section, std::string_view name, bool* exists) override;
  Status ReadString(std::string_view section, std::string_view name, std::string* value) override;
  Status WriteString(std::string_view section, std::string_view name,
                     std::string_view value) override;
  // Re-reads the file so that values written meanwhile by another program are
  // kept, applies the pending writes and replaces the file in one atomic
  // write. A damaged or unreadable file is first kept beside it as
  // "Quorvane.ini.damaged" (or ".damaged-2", ...).
  Status Commit() override;
  std::string SectionLocation(std::string_view section,
                              bool key_path_separator = false) const override;
  // Owner-only file modes exist only on POSIX systems; on Windows the file
  // sits beside the program, so secrets are protected there as well.
  bool ProtectsSecrets() const override {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
  }

  const std::filesystem::path& file() const { return file_; }
  // Where the last Commit kept the damaged file (empty when it did not).
  const std::filesystem::path& damaged_copy() const { return damaged_copy_; }

 private:
  // What is on disk now: the readable part of the file, and how to keep the
  // original before it is replaced.
  enum class Backup { kNone, kCopy, kMoveAside };
  struct DiskState {
    IniFile ini;
    std::vector<std::string> problems;
    std::string bytes;
    Backup backup = Backup::kNone;
  };
  Status ReadDisk(DiskState* state) const;
  Status KeepDamagedFile(const DiskState& state);
  const std::string* FindPending(std::string_view section, std::string_view name) const;

  std::filesystem::path file_;
  bool opened_ = false;
  IniFile ini_;
  std::vector<std::string> problems_;
  struct Pending {
    std::string section, name, value;
  };
  std::vector<Pending> pending_;
  std::filesystem::path damaged_copy_;
};

#ifdef _WIN32
// HKEY_CURRENT_USER\Software\Quorvane through the Win32 registry API.
std::unique_ptr<ISettingsStore> CreateRegistrySettingsStore();
#endif

// The store of this platform: the registry on Windows, the INI file in the
// configuration folder elsewhere.
std::unique_ptr<ISettingsStore> CreateDefaultSettingsStore(const ProgramFolders& folders);

}  // namespace quorvane
