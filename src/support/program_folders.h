#pragma once
// Where the program keeps its files. On Windows everything lives beside the
// program, as administrators expect of this tool. Elsewhere the same names are
// placed in the XDG folders, and the read-only files the program ships
// (filters, skins, demo products) are found in the install or source tree.
#include <filesystem>
#include <string>

namespace quorvane {

struct ProgramFolders {
  std::filesystem::path program_dir;  // folder of the running executable
  std::filesystem::path config_dir;   // "Settings.ini", "Quorvane.ini"
  std::filesystem::path data_dir;     // "Saved Files", default storage
  std::filesystem::path state_dir;    // log file when program_dir is read-only
  std::filesystem::path shipped_dir;  // "Filters", "Skins", "products"

  std::filesystem::path SettingsIni() const { return config_dir / "Settings.ini"; }
  std::filesystem::path SettingsStoreIni() const { return config_dir / "Quorvane.ini"; }
  std::filesystem::path FiltersDir() const { return shipped_dir / "Filters"; }
  std::filesystem::path SkinsDir() const { return shipped_dir / "Skins"; }
  std::filesystem::path ProductsDir() const { return shipped_dir / "products"; }
  std::filesystem::path SavedFilesDir() const { return data_dir / "Saved Files"; }
  // Default of "SearchCriteriaStoragePath" as a native path.
  std::string DefaultStoragePath() const;
};

// Environment seen by the folder rules; separated out so tests can vary it.
struct FolderEnvironment {
  std::filesystem::path executable;  // full path of the running program
  std::string home;                  // $HOME
  std::string xdg_config_home;
  std::string xdg_data_home;
  std::string xdg_state_home;
  std::string data_override;         // $QUORVANE_DATA_DIR: shipped files
  std::filesystem::path source_data_dir;  // data/ of the source tree (build time)

  static FolderEnvironment FromProcess();
};

ProgramFolders ComputeProgramFolders(const FolderEnvironment& env);

// Computed once from the process environment.
const ProgramFolders& GetProgramFolders();

// Full path of the running executable (empty when unknown).
std::filesystem::path CurrentExecutablePath();

}  // namespace quorvane
