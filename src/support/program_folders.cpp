/*
 * Works out where the program keeps its files. FromProcess takes a snapshot of the executable path
 * and environment variables, ComputeProgramFolders turns that snapshot into folders with no
 * further reads of the process, and GetProgramFolders runs the two once and caches the result. On
 * Windows every folder is the program's folder. Elsewhere configuration, data and state go under
 * the XDG folders. The shipped-files folder is the first candidate that has a "Filters" subfolder.
 */
#include "support/program_folders.h"

#include <cstdlib>
#include <system_error>

#include "support/file_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef QUORVANE_SOURCE_DATA_DIR
// With no build-time value the source-tree candidate is an empty path, which HasFilters rejects,
// so that candidate is skipped.
#define QUORVANE_SOURCE_DATA_DIR ""
#endif

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// An unset variable and one set to an empty value both give an empty string, and every rule below
// treats the two alike.
std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

#ifndef _WIN32
// The empty check matters because an empty path joined with "Filters" is the relative path
// "Filters", which would test the current directory. A filesystem error counts as no folder.
bool HasFilters(const fs::path& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir / "Filters", ec);
}
#endif

}  // namespace

fs::path CurrentExecutablePath() {
#ifdef _WIN32
  // GetModuleFileNameW returns the full buffer size when it had to truncate the path, so the
  // buffer doubles until the result fits with room to spare. A return of 0 means failure and gives
  // an empty path.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
#else
  std::error_code ec;
  // Relies on the /proc/self/exe link. Where it can't be read, the result is an empty path, which
  // ComputeProgramFolders treats as ".".
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
#endif
}

FolderEnvironment FolderEnvironment::FromProcess() {
  FolderEnvironment env;
  env.executable = CurrentExecutablePath();
  env.home = EnvOrEmpty("HOME");
  env.xdg_config_home = EnvOrEmpty("XDG_CONFIG_HOME");
  env.xdg_data_home = EnvOrEmpty("XDG_DATA_HOME");
  env.xdg_state_home = EnvOrEmpty("XDG_STATE_HOME");
  env.data_override = EnvOrEmpty("QUORVANE_DATA_DIR");
  env.source_data_dir = PathFromUtf8(QUORVANE_SOURCE_DATA_DIR);
  return env;
}

std::string ProgramFolders::DefaultStoragePath() const {
#ifdef _WIN32
  // The Windows default is a fixed path that does not depend on data_dir.
  return "C:\\SearchCriteriaStorage";
#else
  return PathToUtf8(data_dir / "SearchCriteriaStorage");
#endif
}

ProgramFolders ComputeProgramFolders(const FolderEnvironment& env) {
  ProgramFolders f;
  f.program_dir = env.executable.empty() ? fs::path(".") : env.executable.parent_path();
#ifdef _WIN32
  f.config_dir = f.program_dir;
  f.data_dir = f.program_dir;
  f.state_dir = f.program_dir;
  f.shipped_dir = f.program_dir;
  if (!env.data_override.empty()) f.shipped_dir = PathFromUtf8(env.data_override);
#else
  // A relative value is dropped: XDG_DATA_HOME="data" with HOME="/home/u" gives
  // "/home/u/.local/share/Quorvane".
  const fs::path home = env.home.empty() ? fs::path(".") : PathFromUtf8(env.home);
  auto xdg = [&](const std::string& value, const char* fallback) {
    // XDG says relative values are invalid and must be ignored.
    if (!value.empty() && value[0] == '/') return PathFromUtf8(value);
    return home / fallback;
  };
  f.config_dir = xdg(env.xdg_config_home, ".config") / "Quorvane";
  f.data_dir = xdg(env.xdg_data_home, ".local/share") / "Quorvane";
  f.state_dir = xdg(env.xdg_state_home, ".local/state") / "Quorvane";

  // Shipped files: explicit override, then an installed tree, then files
  // beside the program, then the source tree the program was built from.
  const fs::path candidates[] = {
      env.data_override.empty() ? fs::path() : PathFromUtf8(env.data_override),
      f.program_dir.parent_path() / "share" / "quorvane",
      f.program_dir,
      env.source_data_dir,
  };
  for (const fs::path& c : candidates) {
    if (HasFilters(c)) {
      f.shipped_dir = c;
      break;
    }
  }
  // Reached only when no candidate has "Filters". The override still wins if it is set, otherwise
  // the program folder is used, so the files are looked for there.
  if (f.shipped_dir.empty()) {
    f.shipped_dir = !env.data_override.empty() ? PathFromUtf8(env.data_override) : f.program_dir;
  }
#endif
  return f;
}

const ProgramFolders& GetProgramFolders() {
  // A function-local static is initialised once, even with several threads calling. Changes to the
  // environment after the first call are not seen.
  static const ProgramFolders folders = ComputeProgramFolders(FolderEnvironment::FromProcess());
  return folders;
}

}  // namespace quorvane
