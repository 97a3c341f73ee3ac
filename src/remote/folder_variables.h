#pragma once
// The well-known folders of a host as paths on its administrative share, and
// the translation between host paths ("\\HOST\C$\Program Files\App") and the
// host-independent form stored in projects ("%programfiles%\App").
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/system_info.h"
#include "support/result.h"

namespace quorvane::remote {

// The 37 folder fields of one half, in record order.
enum class FolderField : int {
  kRoot, kWin, kWinSys, kWinSys64, kProgramFiles, kProgramFilesX86, kCookies, kStartupCurr,
  kStartupAll, kProfileCurr, kAllUsersProfile, kProfileAll, kTemp, kTempInternetFiles,
  kQuickLaunch, kUsersAllUsers, kFavorites, kCommonFavorites, kPersonal, kFonts, kAppData,
  kLocalAppData, kCommonAppData, kHistory, kCommonDocuments, kAdminTools, kCommonAdminTools,
  kStartMenu, kPrograms, kCommonPrograms, kDesktop, kCommonDesktop, kCommonStartup, kMyPictures,
  kTemplates, kNetHood, kPrintHood,
};
inline constexpr int kFolderFieldCount = 37;

// A short name of the field for listings ("programfiles", "allusersprofile").
const char* FolderFieldName(FolderField field);

// The variables in the order the forward translation checks them, each with
// the field it stands for ("%profileallnew%" shares "%profileall%"'s field).
const std::vector<std::pair<std::string, FolderField>>& FolderVariableNames();

struct FolderVariablesHalf {
  std::string HostName;
  std::string Domain;
  std::string ProfileName;
  std::string UserSid;
  bool Is64Bit = false;
  bool UserHiveLoaded = false;
  bool UacEnabled = false;
  std::string OsCode = "WIN8";
  std::string OsName = "Windows 8";
  std::string OsCodeCopy = "WIN8";
  std::string ProductName;
  std::string CurrentVersion;
  std::string CurrentBuildNumber;
  std::string CSDVersion;
  std::string OsBits;
  std::string MsiVersion;
  std::string InternetExplorerVersion;
  std::string CppRuntimeVersion;
  std::string InstallerUserDataSid = "S-1-5-18";
  std::array<std::string, kFolderFieldCount> Folders;

  const std::string& Folder(FolderField f) const { return Folders[static_cast<int>(f)]; }
  std::string& Folder(FolderField f) { return Folders[static_cast<int>(f)]; }
};

// First half: the target host; second half: the second computer the caller
// names. The translations read only the first half.
struct FolderVariables {
  FolderVariablesHalf Target;
  FolderVariablesHalf Second;
};

class TFetchVariables {
 public:
  TFetchVariables(IPlatform& platform, platform::CallContext ctx)
      : platform_(platform), ctx_(std::move(ctx)) {}

  // Fills both halves (registry first, then the defaults of the Windows
  // family). False only when the target's share shows none of "Program
  // Files", "Windows" and "Windows\System32", the OS detection fails, or
  // the call was stopped or ran out of time (the record would hold
  // defaults in place of what the host says); then no field is to be
  // trusted. A true result is a complete record.
  bool FetchFolderVariables(std::string_view host, std::string_view second_computer,
                            bool always_use_old_program_files, std::string_view share,
                            FolderVariables* record);
  // Why the last FetchFolderVariables of this object returned false.
  const Error& Failure() const { return failure_; }

 private:
  bool FetchHalf(std::string_view host, bool always_use_old_program_files,
                 std::string_view share, FolderVariablesHalf* half);

  IPlatform& platform_;
  platform::CallContext ctx_;
  Error failure_;
};

// Replaces the variable of a stored path by the target's folder. A path
// holding several variables gets only the last one of the check order
// replaced; a path without a variable comes back unchanged.
std::string TranslateVariables(std::string_view path, const FolderVariables& record,
                               bool use_old_program_files, bool target_is_64bit);

// The variable form of a path found on host.
std::string PathToVariables(std::string_view host, std::string_view path,
                            std::string_view profile_name, const FolderVariables& record,
                            bool target_is_64bit);

// "major.minor.release.build" of a host file's version resource; "" when the
// file is missing or has none.
std::string RemoteFileVersion(IPlatform& p, Ctx ctx, std::string_view share_path);

}  // namespace quorvane::remote
