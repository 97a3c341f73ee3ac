/*
 * Stores and restores a window's placement in an ini file, with a separate key set for each screen
 * resolution. Restore and Save follow the same order: the request event may veto, CheckFolder
 * resolves the path, IniFile loads the whole file, and KeyPrefix builds the key names. Save then
 * writes the file back whole. The folder is the one injected with SetIniFolder, or otherwise the
 * program's configuration folder.
 */
#include "support/saved_form.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "support/file_util.h"
#include "support/ini_file.h"
#include "support/program_folders.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// A stored value counts only if the whole text is a decimal int. from_chars accepts "-5" but
// rejects "+5". "12px" fails the end check, and a value too large for int gives
// result_out_of_range; each of these gives nullopt.
std::optional<int> ParseInt(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  int value = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

TSavedForm::TSavedForm(std::string owner_name) : saved_name_(std::move(owner_name)) {}

TSavedForm::TSavedForm(const SavedFormWindow& window)
    : section_(window.section), saved_name_(window.saved_name) {}

void TSavedForm::SetIniFolder(fs::path folder) { ini_folder_ = std::move(folder); }

// The ini file name is relative to the folder. An absolute IniFileName replaces the folder
// entirely, because of how std::filesystem's operator/ works.
fs::path TSavedForm::IniPath() const {
  const fs::path folder = ini_folder_ ? *ini_folder_ : GetProgramFolders().config_dir;
  return folder / PathFromUtf8(ini_file_);
}

// With SavedName "MainForm" on a 1920 by 1080 screen this gives "MainForm1920x1080". Restore and
// Save then append "Left", "Width" and so on.
std::string TSavedForm::KeyPrefix(ScreenSize screen) const {
  return saved_name_ + std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

Status TSavedForm::CheckFolder(fs::path* path) const {
  *path = IniPath();
  const fs::path folder = path->parent_path();
#ifndef _WIN32
  // The configuration folder is ours to create; an injected one is not.
  if (!ini_folder_) EnsureDirectory(folder);
#endif
  std::error_code ec;
  // A bare file name with an empty folder has an empty parent, so the current directory is checked
  // instead.
  if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
    return Status::Error(kSavedFormFolderMissing);
  }
  return Status::Ok();
}

Status TSavedForm::Restore(const WindowPlacement& current, ScreenSize screen,
                           WindowPlacement* result) {
  *result = current;
  // result already holds current, so a veto, or any failure below, leaves the caller's placement
  // as it was.
  bool execute = true;
  if (on_load_request_) on_load_request_(*this, execute);
  if (!execute) return Status::Ok();

  // on_before_load_ runs before the folder and file are checked, so it is called even when the
  // load then fails and on_after_load_ is not.
  if (on_before_load_) on_before_load_(*this);
  fs::path path;
  if (Status s = CheckFolder(&path); !s) return s;
  IniFile ini;
  if (Status s = IniFile::Load(path, &ini); !s) return Status::Error("TSavedForm: " + s.message());

  const std::string prefix = KeyPrefix(screen);
  auto stored = [&](const char* name) { return ParseInt(ini.Get(section_, prefix + name)); };
  // Zero or negative sizes are rejected. Left and Top are taken as stored, so negative positions,
  // such as on a monitor left of the primary one, survive.
  auto positive = [](std::optional<int> v) { return v && *v > 0 ? v : std::nullopt; };

  WindowPlacement p = current;
  if (saved_args_.Has(TSFSavedArg::saSize)) {
    p.width = positive(stored("Width")).value_or(current.width);
    p.height = positive(stored("Height")).value_or(current.height);
  }
  if (saved_args_.Has(TSFSavedArg::saPosition)) {
    int default_left = p.left;
    int default_top = p.top;
    // Centring uses p.width and p.height after the stored size has been applied, so size must be
    // restored before position. On a 1920-wide screen an 800-wide window gets left 560, and a
    // window wider than the screen gets a negative left.
    if (center_form_) {
      // Integer division rounds towards zero, as wanted for wide windows.
      default_left = (screen.width - p.width) / 2;
      default_top = (screen.height - p.height) / 2;
    }
    p.left = stored("Left").value_or(default_left);
    p.top = stored("Top").value_or(default_top);
  }
  if (saved_args_.Has(TSFSavedArg::saState)) {
    std::optional<int> state = stored("State");
    // A state outside 0 to 2 is ignored, and the current state is kept.
    if (state && *state >= 0 && *state <= 2) p.state = static_cast<WindowState>(*state);
  }
  *result = p;
  if (on_after_load_) on_after_load_(*this);
  return Status::Ok();
}

Status TSavedForm::Save(const std::optional<WindowRect>& normal_bounds, WindowState state,
                        ScreenSize screen) {
  bool execute = true;
  if (on_save_request_) on_save_request_(*this, execute);
  if (!execute) return Status::Ok();

  fs::path path;
  if (Status s = CheckFolder(&path); !s) return s;
  IniFile ini;
  if (Status s = IniFile::Load(path, &ini); !s) return Status::Error("TSavedForm: " + s.message());
  // Only the first damaged line is reported, even when there are several.
  if (!ini.problems().empty()) {
    // Rewriting would drop the lines the parser could not read.
    const IniFile::Problem& p = ini.problems().front();
    return Status::Error("TSavedForm: " + PathToUtf8(path) + " line " + std::to_string(p.line) +
                         ": " + p.text + "; the file was left unchanged");
  }

  const std::string prefix = KeyPrefix(screen);
  auto put = [&](const char* name, int value) {
    ini.Set(section_, prefix + name, std::to_string(value));
  };
  // Without bounds the old Left, Top, Width and Height keys are left in the file as they were.
  if (normal_bounds) {
    if (saved_args_.Has(TSFSavedArg::saPosition)) {
      put("Left", normal_bounds->left);
      put("Top", normal_bounds->top);
    }
    if (saved_args_.Has(TSFSavedArg::saSize)) {
      // Right and bottom are exclusive edges here: a rectangle from 100 to 900 is stored as Width
      // 800.
      put("Width", normal_bounds->right - normal_bounds->left);
      put("Height", normal_bounds->bottom - normal_bounds->top);
    }
  }
  if (saved_args_.Has(TSFSavedArg::saState)) put("State", static_cast<int>(state));

  if (Status s = ini.Save(path); !s) return Status::Error("TSavedForm: " + s.message());
  return Status::Ok();
}

}  // namespace quorvane
