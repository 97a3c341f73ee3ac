#pragma once
// Checking for and downloading a release. Nothing here replaces a file of
// the installed program: downloads land in a staging folder inside the
// working folder, checked against the signed descriptor, and the runner
// (update/runner.h or the restart script) moves them in later.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "support/result.h"
#include "update/descriptor.h"
#include "update/http_client.h"

namespace quorvane::update {

inline constexpr std::string_view kWorkingFolderName = "AutoUpdate";
inline constexpr std::string_view kStagingFolderName = "staging";
inline constexpr std::string_view kBackupFolderName = "backup";
inline constexpr std::string_view kRestartScriptName = "upgradenow.sh";
inline constexpr std::string_view kRunnerLogName = "upgradenow.log";

struct UpdateContext {
  IHttpClient* http = nullptr;
  std::string url = std::string(kDefaultUpdateUrl);
  PublicKey key = ReleasePublicKey();
  std::int64_t installed_release = kInstalledRelease;
  std::filesystem::path program_dir;  // the installed program's folder
  // Bytes received and total of the file being fetched; may be empty.
  std::function<void(std::int64_t, std::int64_t)> progress;
  // Called before each release file is fetched, with its address.
  std::function<void(const std::string&)> on_file;

  std::filesystem::path WorkingFolder() const { return program_dir / kWorkingFolderName; }
  std::filesystem::path StagingFolder() const { return WorkingFolder() / kStagingFolderName; }
};

struct CheckResult {
  Descriptor descriptor;
  std::string descriptor_text;  // as signed, kept beside the staged files
  VersionOrder order = VersionOrder::kEqual;
  bool update_available() const { return order == VersionOrder::kNewer; }
};

// Fetches and verifies the descriptor. An older release than the installed
// one is an error (a replayed descriptor); an equal one is no update.
Result<CheckResult> CheckForUpdate(const UpdateContext& ctx);

// Fetches every release file of a newer descriptor into the staging folder
// and checks its size and SHA-256. On any failure the staging folder is
// removed and the error says which file and why.
Status DownloadRelease(const UpdateContext& ctx, const CheckResult& check);

// Removes the working folder with its contents (a cancelled or finished
// update).
Status RemoveWorkingFolder(const UpdateContext& ctx);

}  // namespace quorvane::update
