/*
 * Carries out the last step of an update: putting a staged, signed release in place of the
 * installed program's files. ApplyStagedRelease first checks every staged file's size and SHA-256
 * and touches nothing if any check fails. It then handles each file in turn: the installed copy
 * goes into the backup folder and the staged copy moves in. Each step is recorded in a Done entry,
 * so that RollBack can undo only what really happened, newest first. RestartScript writes the same
 * sequence as a POSIX shell script, using old_N/new_N variables in place of Done entries and
 * ShellQuote for every path it embeds.
 */
#include "update/runner.h"

#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

#include "support/file_util.h"
#include "update/signing.h"

namespace quorvane::update {
namespace fs = std::filesystem;

// On Windows this is one wait on a SYNCHRONIZE handle. If OpenProcess fails with
// ERROR_INVALID_PARAMETER the process counts as gone, and any other failure returns false.
// Elsewhere it polls every 50 ms until the process is gone or the deadline passes, so the result
// may come up to one poll late.
bool WaitForProcessEnd(long long pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  DWORD wait = WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
  CloseHandle(process);
  (void)deadline;
  return wait == WAIT_OBJECT_0;
#else
  while (true) {
    // Signal 0 only checks that the process exists. Only ESRCH counts as ended, so EPERM (the
    // process exists but belongs to someone else) keeps the loop waiting.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
#endif
}

namespace {

// One entry per file being replaced. had_old is set only once the installed file sits in the
// backup folder, and new_in only once the staged file sits at the target. RollBack reverses
// exactly the steps whose flag is set.
struct Done {
  fs::path staged;
  fs::path target;
  fs::path backup;
  bool had_old = false;
  bool new_in = false;
};

// Uses symlink_status, so a dangling symlink at the target still counts as present and is moved
// aside rather than overwritten. Any error from the status call reads as absent.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Puts the old files back in reverse order and the new ones back into the
// staging folder, so that the update can be tried again; returns the files it
// could not restore.
std::string RollBack(std::vector<Done>& done) {
  std::string left;
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    std::error_code ec;
    // The new file goes back into staging so that a second attempt finds it there. If that move
    // fails, the file is deleted so that the old one can take its place.
    if (it->new_in) {
      fs::rename(it->target, it->staged, ec);
      if (ec) fs::remove(it->target, ec);
    }
    if (it->had_old) {
      fs::rename(it->backup, it->target, ec);
      // A file that cannot be put back stays in the backup folder, and its path is added to the
      // returned text.
      if (ec) left += " " + PathToUtf8(it->target) + " (kept in " + PathToUtf8(it->backup) + ")";
    }
  }
  return left;
}

}  // namespace

Status ApplyStagedRelease(const ApplyPlan& plan) {
  for (const ReleaseFile& f : plan.files) {
    if (std::string why = CheckReleasePath(f.path); !why.empty())
      return Status::Error("release file \"" + f.path + "\" refused: " + why + "; nothing was replaced");
    std::string error;
    std::optional<std::string> bytes =
        ReadFileBytes(plan.staging_dir / PathFromUtf8(f.path), &error, f.size + 1);
    if (!bytes) return Status::Error("staged file " + f.path + " cannot be read (" + error + "); nothing was replaced");
    if (bytes->size() != f.size || Sha256Hex(*bytes) != f.sha256)
      return Status::Error("staged file " + f.path +
                           " does not match the signed descriptor; nothing was replaced");
  }
  std::error_code ec;
  // Clears whatever an earlier run left in the backup folder, so that a roll-back cannot restore
  // files from that run.
  fs::remove_all(plan.backup_dir, ec);
  std::string error;
  if (ec || !EnsureDirectory(plan.backup_dir, &error))
    return Status::Error("cannot prepare the backup folder " + PathToUtf8(plan.backup_dir) +
                         "; nothing was replaced");
  std::vector<Done> done;
  // Every failure after the first move goes through this lambda. It undoes all steps recorded so
  // far and reports whether every old file could be put back.
  auto fail = [&](const std::string& what, const std::error_code& why) {
    std::string left = RollBack(done);
    std::string message = what + ": " + why.message();
    if (left.empty()) return Status::Error(message + "; the old files were put back");
    return Status::Error(message + "; these files could not be put back:" + left);
  };
  for (const ReleaseFile& f : plan.files) {
    const fs::path rel = PathFromUtf8(f.path);
    Done d{plan.staging_dir / rel, plan.program_dir / rel, plan.backup_dir / rel};
    fs::create_directories(d.target.parent_path(), ec);
    if (ec) return fail("cannot create the folder of " + f.path, ec);
    if (Exists(d.target)) {
      fs::create_directories(d.backup.parent_path(), ec);
      if (!ec) fs::rename(d.target, d.backup, ec);
      if (ec) return fail("cannot move the installed " + f.path + " aside", ec);
      d.had_old = true;
    }
    // The entry is pushed before the new file moves in. If that move fails, the roll-back can
    // still restore the old file through had_old.
    done.push_back(d);
    fs::rename(plan.staging_dir / rel, d.target, ec);
    if (ec) return fail("cannot move the new " + f.path + " in", ec);
    done.back().new_in = true;
  }
  // Errors are ignored here because the new files are already in place. Leftover folders do not
  // undo the update.
  fs::remove_all(plan.backup_dir, ec);
  fs::remove_all(plan.staging_dir, ec);
  return Status::Ok();
}

// Wraps the text in single quotes and turns each quote inside it into '\'' (close the quote, an
// escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string RestartScript(const ApplyPlan& plan, long long pid, const fs::path& log,
                          const fs::path& restart) {
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Replaces the program's files by the staged release once the program has ended.\n";
  s += "set -u\n";
  // From this point all of the script's output and errors are appended to the log.
  s += "exec >>" + ShellQuote(PathToUtf8(log)) + " 2>&1\n";
  s += "prog=" + ShellQuote(PathToUtf8(plan.program_dir)) + "\n";
  s += "stage=" + ShellQuote(PathToUtf8(plan.staging_dir)) + "\n";
  s += "backup=" + ShellQuote(PathToUtf8(plan.backup_dir)) + "\n";
  s += "n=0\n";
  // Polls with kill -0 every 0.2 s, up to 600 times, so the script gives up after about 120 s.
  s += "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do\n";
  s += "  n=$((n+1))\n";
  s += "  if [ \"$n\" -gt 600 ]; then echo \"the program did not end; nothing was replaced\"; exit 1; fi\n";
  s += "  sleep 0.2\n";
  s += "done\n";
  s += "cd \"$stage\" || { echo \"the staging folder is missing; nothing was replaced\"; exit 1; }\n";
  // The here-document delimiter is quoted, so the shell expands nothing in the "hash  path" lines.
  // The paths resolve against the staging folder that the script has just entered with cd.
  s += "if ! sha256sum -c --status <<'EOF_SUMS'\n";
  for (const ReleaseFile& f : plan.files) s += f.sha256 + "  " + f.path + "\n";
  s += "EOF_SUMS\n";
  s += "then echo \"staged files do not match the signed descriptor; nothing was replaced\"; exit 1; fi\n";
  s += "rm -rf \"$backup\" && mkdir -p \"$backup\" || { echo \"cannot prepare the backup folder; nothing was replaced\"; exit 1; }\n";
  // Every flag starts at 0 so that rollback, under set -u, never reads an unset variable.
  for (std::size_t i = 0; i < plan.files.size(); ++i)
    s += "old_" + std::to_string(i) + "=0; new_" + std::to_string(i) + "=0\n";
  s += "rollback() {\n";
  s += "  echo \"$1; putting the old files back\"\n";
  // Counts down from the last file to the first, matching RollBack's reverse order. The i-- > 0
  // form also handles an empty file list.
  for (std::size_t i = plan.files.size(); i-- > 0;) {
    const std::string p = ShellQuote(plan.files[i].path), n = std::to_string(i);
    s += "  if [ \"$new_" + n + "\" = 1 ]; then mv -fT \"$prog\"/" + p + " \"$stage\"/" + p +
         " || rm -f \"$prog\"/" + p + "; fi\n";
    s += "  if [ \"$old_" + n + "\" = 1 ]; then mv -fT \"$backup\"/" + p + " \"$prog\"/" + p +
         " || echo \"cannot put back \"" + p + "; fi\n";
  }
  s += "  exit 1\n";
  s += "}\n";
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const std::string rel = plan.files[i].path, p = ShellQuote(rel), n = std::to_string(i);
    const std::size_t slash = rel.rfind('/');
    // The parent folder is the part of the path before the last '/'. A top-level file has no such
    // part, so the mkdir just ensures the program folder exists.
    const std::string dir = slash == std::string::npos ? std::string() : "/" + ShellQuote(rel.substr(0, slash));
    s += "mkdir -p \"$prog\"" + dir + " || rollback \"cannot create the folder of \"" + p + "\n";
    // Testing -e together with -L makes a dangling symlink count as present, the same way Exists
    // does.
    s += "if [ -e \"$prog\"/" + p + " ] || [ -L \"$prog\"/" + p + " ]; then\n";
    s += "  { mkdir -p \"$backup\"" + dir + " && mv -fT \"$prog\"/" + p + " \"$backup\"/" + p +
         "; } || rollback \"cannot move the installed \"" + p + "\" aside\"\n";
    s += "  old_" + n + "=1\n";
    s += "fi\n";
    s += "mv -fT \"$stage\"/" + p + " \"$prog\"/" + p + " || rollback \"cannot move the new \"" + p +
         "\" in\"\n";
    s += "new_" + n + "=1\n";
  }
  s += "rm -rf \"$backup\" \"$stage\"\n";
  s += "echo \"the update is in place\"\n";
  // nohup in the background lets the restarted program outlive this script.
  if (!restart.empty()) s += "nohup " + ShellQuote(PathToUtf8(restart)) + " >/dev/null 2>&1 &\n";
  return s;
}

}  // namespace quorvane::update
