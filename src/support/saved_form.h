#pragma once
// Remembers a window's size, position and state between runs in
// "Settings.ini", one set of keys per screen resolution. This is the part
// without a GUI toolkit: the window side hands in its current placement and
// the screen size, and applies what Restore returns.
//
// Keys, all decimal integers, in the section of the window:
//   <SavedName><width>x<height>Left / Top / Width / Height / State
// State: 0 normal, 1 minimised, 2 maximised.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "support/status.h"

namespace quorvane {

inline constexpr const char* kSavedFormFolderMissing =
    "TSavedForm: folder for ini file does not exist";
inline constexpr const char* kSavedFormOwnerNotForm = "TSavedForm: owner is not a TForm";

enum class TSFSavedArg : unsigned { saState = 1u, saPosition = 2u, saSize = 4u };

class TSFSavedArgs {
 public:
  constexpr TSFSavedArgs() = default;
  constexpr TSFSavedArgs(std::initializer_list<TSFSavedArg> args) {
    for (TSFSavedArg a : args) bits_ |= static_cast<unsigned>(a);
  }
  static constexpr TSFSavedArgs All() {
    return {TSFSavedArg::saState, TSFSavedArg::saPosition, TSFSavedArg::saSize};
  }
  constexpr bool Has(TSFSavedArg a) const { return (bits_ & static_cast<unsigned>(a)) != 0; }
  constexpr bool operator==(const TSFSavedArgs&) const = default;

 private:
  unsigned bits_ = 0;
};

enum class WindowState : int { kNormal = 0, kMinimized = 1, kMaximized = 2 };

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// What a window shows: its normal bounds and its state.
struct WindowPlacement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  WindowState state = WindowState::kNormal;
  bool operator==(const WindowPlacement&) const = default;
};

// The normal (restored) rectangle the platform reports for a window.
struct WindowRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The windows that remember their placement.
struct SavedFormWindow {
  const char* section;
  const char* saved_name;
  bool saved_on_close;
};
inline constexpr SavedFormWindow kMainFormWindow{"MainForm_Positions", "MainForm", true};
inline constexpr SavedFormWindow kExecuteTaskWindow{"ExecuteTask_Positions", "ExecuteTask", true};
inline constexpr SavedFormWindow kTaskConfirmationWindow{"TaskConfirmation_Positions",
                                                         "TaskConfirmation", false};
inline constexpr SavedFormWindow kSearchCriteriaEditorWindow{"SearchCriteriaEditor_Positions",
                                                             "SearchCriteriaEditor", true};
inline constexpr SavedFormWindow kLoadSearchCriteriaResultsWindow{
    "LoadSearchCriteriaResults_Positions", "LoadSearchCriteriaResults", true};

class TSavedForm {
 public:
  // May set execute to false to skip a save or a restore.
  using RequestEvent = std::function<void(TSavedForm& sender, bool& execute)>;
  using NotifyEvent = std::function<void(TSavedForm& sender)>;

  // owner_name: the owning window's component name, the default SavedName.
  explicit TSavedForm(std::string owner_name);
  // One of the windows above: its section and name, other properties default.
  explicit TSavedForm(const SavedFormWindow& window);

  bool AutoLoad() const { return auto_load_; }
  void SetAutoLoad(bool value) { auto_load_ = value; }
  TSFSavedArgs SavedArgs() const { return saved_args_; }
  void SetSavedArgs(TSFSavedArgs value) { saved_args_ = value; }
  const std::string& IniFileName() const { return ini_file_; }
  void SetIniFileName(std::string value) { ini_file_ = std::move(value); }
  const std::string& Section() const { return section_; }
  void SetSection(std::string value) { section_ = std::move(value); }
  const std::string& SavedName() const { return saved_name_; }
  void SetSavedName(std::string value) { saved_name_ = std::move(value); }
  bool CenterForm() const { return center_form_; }
  void SetCenterForm(bool value) { center_form_ = value; }

  void SetOnSaveRequest(RequestEvent e) { on_save_request_ = std::move(e); }
  void SetOnLoadRequest(RequestEvent e) { on_load_request_ = std::move(e); }
  void SetOnBeforeLoad(NotifyEvent e) { on_before_load_ = std::move(e); }
  void SetOnAfterLoad(NotifyEvent e) { on_after_load_ = std::move(e); }

  // The folder IniFileName is relative to. By default the program's
  // configuration folder (created when missing, except on Windows where it is
  // the program's own folder).
  void SetIniFolder(std::filesystem::path folder);
  std::filesystem::path IniPath() const;

  // SavedName + "<width>x<height>".
  std::string KeyPrefix(ScreenSize screen) const;

  // Computes the placement to apply: stored values where present and valid,
  // the current ones (or the centred position with CenterForm) otherwise.
  // A veto or a missing file gives back `current` unchanged.
  Status Restore(const WindowPlacement& current, ScreenSize screen, WindowPlacement* result);

  // Writes the normal bounds and the state. Without bounds (the platform
  // could not report them) only the state is written. The file is replaced
  // atomically; one with damaged lines is left untouched and reported.
  Status Save(const std::optional<WindowRect>& normal_bounds, WindowState state,
              ScreenSize screen);

 private:
  Status CheckFolder(std::filesystem::path* path) const;

  bool auto_load_ = true;
  TSFSavedArgs saved_args_ = TSFSavedArgs::All();
  std::string ini_file_ = "Settings.ini";
  std::string section_ = "Dialog_Positions";
  std::string saved_name_;
  bool center_form_ = false;
  RequestEvent on_save_request_;
  RequestEvent on_load_request_;
  NotifyEvent on_before_load_;
  NotifyEvent on_after_load_;
  std::optional<std::filesystem::path> ini_folder_;
};

}  // namespace quorvane
