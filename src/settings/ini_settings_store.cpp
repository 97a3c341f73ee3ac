/*
 * Reads and writes settings in an INI file, keeping writes in memory until Commit. Open and the
 * read methods use ReadDisk to parse the file into ini_ and record problems_; any read before the
 * first successful Open opens the file first. WriteString only adds to pending_, and reads return
 * pending values before file values. Commit reads the file again and merges pending_ into it.
 * Before saving, it keeps a damaged file as a ".damaged" copy or moves an unreadable one aside.
 */
#include <system_error>

#include "settings/settings_store.h"
#include "support/code_page.h"
#include "support/file_util.h"
#include "support/program_folders.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// Text without NUL bytes that is valid UTF-8; anything else is binary junk.
bool IsSettingsText(std::string_view s) { return s.find('\0') == std::string_view::npos && IsValidUtf8(s); }

// The INI reader trims values and strips one pair of quotes; quote the values
// it would otherwise change so that strings come back exactly as written.
std::string ProtectForIni(std::string_view value) {
  // An empty value stays empty; the caller's empty string is written as is.
  if (value.empty()) return {};
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // A value wrapped in a matching pair of the same quote, such as 'x', would lose that pair when
  // read, so it gets an outer pair of double quotes: "'x'" is read back as 'x'.
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front();
  // Leading or trailing blanks would be trimmed by the reader, so "  a" is written as "\"  a\"".
  if (blank(value.front()) || blank(value.back()) || quoted) {
    std::string quoted_value;
    quoted_value.reserve(value.size() + 2);
    quoted_value.push_back('"');
    quoted_value.append(value);
    quoted_value.push_back('"');
    return quoted_value;
  }
  return std::string(value);
}

}  // namespace

IniSettingsStore::IniSettingsStore(fs::path file) : file_(std::move(file)) {}

Status IniSettingsStore::ReadDisk(DiskState* state) const {
  const std::string name = PathToUtf8(file_);
  std::error_code ec;
  fs::file_status st = fs::status(file_, ec);
  // A missing file is tested before ec, so it counts as an empty store with no problems and is not
  // an error.
  if (st.type() == fs::file_type::not_found) return Status::Ok();
  if (ec) return Status::Error("cannot access " + name + ": " + ec.message());
  if (st.type() == fs::file_type::directory) {
    return Status::Error(name + " is a folder, not a settings file");
  }
  std::string error;
  std::optional<std::string> bytes = ReadFileBytes(file_, &error);
  if (!bytes) {
    // Unreadable: it cannot be copied, but it can be moved aside intact.
    state->backup = Backup::kMoveAside;
    return Status::Error(error.empty() ? "cannot read " + name : error);
  }
  state->bytes = std::move(*bytes);
  std::string_view text = state->bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find('\0') != std::string_view::npos) {
    state->problems.push_back(name + ": not a text file (binary data)");
  } else if (!IsValidUtf8(text)) {
    // Name the lines, as for any other damaged line.
    int line_no = 1;
    for (std::string_view rest = text; !rest.empty(); ++line_no) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!IsValidUtf8(line)) {
        state->problems.push_back(name + " line " + std::to_string(line_no) +
                                  ": the text is not UTF-8");
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  // The file is parsed even when problems were found, so the values that remain readable are still
  // used.
  state->ini = IniFile::Parse(state->bytes);
  for (const IniFile::Problem& p : state->ini.problems()) {
    state->problems.push_back(name + " line " + std::to_string(p.line) + ": " + p.text);
  }
  // Any encoding or parse problem marks the file for copying before the next save overwrites it.
  if (!state->problems.empty()) state->backup = Backup::kCopy;
  return Status::Ok();
}

Status IniSettingsStore::Open() {
  DiskState disk;
  Status s = ReadDisk(&disk);
  // Problems are kept even when the read fails. opened_ stays false then, so the next read tries
  // Open again.
  problems_ = disk.problems;
  ini_ = std::move(disk.ini);
  opened_ = s.ok();
  return s;
}

const std::string* IniSettingsStore::FindPending(std::string_view section,
                                                 std::string_view name) const {
  // A linear search. WriteString keeps at most one entry per section and name, so the first match
  // is the only one.
  for (const Pending& p : pending_) {
    if (p.section == section && p.name == name) return &p.value;
  }
  return nullptr;
}

Status IniSettingsStore::ValueExists(std::string_view section, std::string_view name,
                                     bool* exists) {
  if (!opened_) {
    if (Status s = Open(); !s) return s;
  }
  *exists = FindPending(section, name) != nullptr || ini_.Get(section, name).has_value();
  return Status::Ok();
}

Status IniSettingsStore::ReadString(std::string_view section, std::string_view name,
                                    std::string* value) {
  if (!opened_) {
    if (Status s = Open(); !s) return s;
  }
  if (const std::string* p = FindPending(section, name)) {
    *value = *p;
    return Status::Ok();
  }
  std::optional<std::string> v = ini_.Get(section, name);
  if (!v) return Status::Error("no value " + std::string(name) + " in " + SectionLocation(section));
  *value = std::move(*v);
  return Status::Ok();
}

Status IniSettingsStore::WriteString(std::string_view section, std::string_view name,
                                     std::string_view value) {
  // Writing a name again replaces its pending value instead of adding a second entry, so the last
  // write before Commit wins.
  for (Pending& p : pending_) {
    if (p.section == section && p.name == name) {
      p.value = std::string(value);
      return Status::Ok();
    }
  }
  pending_.push_back(Pending{std::string(section), std::string(name), std::string(value)});
  return Status::Ok();
}

Status IniSettingsStore::KeepDamagedFile(const DiskState& state) {
  fs::path target;
  // Tries file.damaged, then file.damaged-2 up to file.damaged-1000, and takes the first name with
  // nothing at it. symlink_status makes a dangling link count as taken.
  for (int n = 1; n <= 1000 && target.empty(); ++n) {
    fs::path candidate = file_;
    candidate += n == 1 ? ".damaged" : ".damaged-" + std::to_string(n);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) target = candidate;
  }
  if (target.empty()) {
    return Status::Error("cannot keep a copy of the damaged settings file " + PathToUtf8(file_));
  }
  if (state.backup == Backup::kCopy) {
    Status s = WriteFileAtomic(target, state.bytes, FileMode::kOwnerOnly);
    if (!s) return Status::Error("cannot keep a copy of the damaged settings file: " + s.message());
  } else {
    std::error_code ec;
    // The unreadable file is renamed intact. Commit then writes a new file from the pending values
    // alone, because disk.ini is empty.
    fs::rename(file_, target, ec);
    if (ec) {
      return Status::Error("cannot move the unreadable settings file " + PathToUtf8(file_) +
                           " aside: " + ec.message());
    }
  }
  damaged_copy_ = target;
  return Status::Ok();
}

Status IniSettingsStore::Commit() {
  // With no pending writes the file is not touched, even when it is damaged.
  if (pending_.empty()) return Status::Ok();
  DiskState disk;
  // The file is read again rather than reusing ini_, so values saved by others since Open survive.
  // Only the pending names are replaced.
  Status s = ReadDisk(&disk);
  // A read failure stops the save unless the file is only unreadable, which KeepDamagedFile can
  // move aside.
  if (!s && disk.backup != Backup::kMoveAside) return s;
  if (disk.backup != Backup::kNone) {
    Status kept = KeepDamagedFile(disk);
    if (!kept) return kept;
  }
  // The model holds values as read (unquoted); quote again whatever needs it.
  // A value that is not text (kept in the damaged copy) is not written back,
  // or the file would stay damaged and be copied aside on every save.
  for (const std::string& section : disk.ini.Sections()) {
    for (const std::string& key : disk.ini.Keys(section)) {
      std::string value = disk.ini.GetOr(section, key, "");
      if (IsSettingsText(value) && IsSettingsText(key)) {
        disk.ini.Set(section, key, ProtectForIni(value));
      } else {
        disk.ini.Remove(section, key);
      }
    }
  }
  for (const Pending& p : pending_) disk.ini.Set(p.section, p.name, ProtectForIni(p.value));
  std::string error;
  if (!EnsureDirectory(file_.parent_path(), &error)) return Status::Error(error);
  s = disk.ini.Save(file_, /*owner_only=*/true);
  if (!s) return s;
  // The file now holds exactly what is in memory; pending values are read
  // back through the quoting rules of the file.
  ini_ = IniFile::Parse(disk.ini.Serialize());
  problems_.clear();
  pending_.clear();
  opened_ = true;
  return Status::Ok();
}

// The bool parameter is ignored: an INI location has no key path to end with a separator.
std::string IniSettingsStore::SectionLocation(std::string_view section, bool) const {
  return PathToUtf8(file_) + " [" + std::string(section) + "]";
}

std::unique_ptr<ISettingsStore> CreateDefaultSettingsStore(const ProgramFolders& folders) {
#ifdef _WIN32
  (void)folders;
  // On Windows the registry store is used and the program folders are not needed.
  return CreateRegistrySettingsStore();
#else
  return std::make_unique<IniSettingsStore>(folders.SettingsStoreIni());
#endif
}

}  // namespace quorvane
