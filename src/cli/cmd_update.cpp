// quorvane-cli update: checks for a newer release, and downloads, checks and
// stages it for the restart script.
#include <memory>
#include <ostream>

#include "cli/cmd_update.h"
#include "cli/options.h"
#include "support/program_folders.h"
#include "support/text.h"

#ifdef QUORVANE_HAVE_UPDATE
#include "settings/setting_keys.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/file_util.h"
#include "update/runner.h"
#include "update/updater.h"
#ifdef QUORVANE_HAVE_QT_HTTP
#include "ui/update/qt_http_client.h"
#endif
#ifndef _WIN32
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
// posix_spawn takes the environment explicitly; passing environ hands the restart script this
// process's environment.
extern char** environ;
#endif
#endif

namespace quorvane::cli {
namespace {

// Printed before the option table in 'help update'.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli update check [--url URL]\n"
    "       quorvane-cli update apply [--url URL] [--stage-only]\n"
    "\n"
    "check   fetches the signed update descriptor and says whether a newer release\n"
    "        is available, with its change list.\n"
    "apply   downloads every file of a newer release into AutoUpdate/staging in the\n"
    "        program's folder and checks each against the signed descriptor. When\n"
    "        all match, the restart script AutoUpdate/upgradenow.sh replaces the\n"
    "        program's files once this command has ended (old files are kept\n"
    "        until the new ones are in place and put back on failure); its\n"
    "        report goes to AutoUpdate/upgradenow.log.\n"
    "        A descriptor that is unsigned, wrongly signed or older than this\n"
    "        release, or a file that does not match, is refused: nothing is\n"
    "        replaced and nothing runs.\n"
    "        The proxy is the one of the live update settings (settings set\n"
    "        UseProxy 1, ProxyServer, ProxyPort, HttpUsername, HttpPassword -).\n"
    "\n"
    "Options:\n";

constexpr std::string_view kFooter =
    "\nExit codes: 0 success (also: no update), 1 the check or download failed or\n"
    "was refused, 2 bad usage.\n";

// Filled by the parser; stage_only is only ever set by the apply form.
struct UpdateOptions {
  std::string url;
  bool stage_only = false;
};

// --stage-only is registered only for apply, so 'update check --stage-only' is reported as an
// unknown argument.
void DefineOptions(CLI::App& app, UpdateOptions& o, bool apply) {
  app.add_option("--url", o.url, "address of the update descriptor (https://; default the maker's server)")
      ->type_name("URL");
  if (apply)
    app.add_flag("--stage-only", o.stage_only,
                 "download, check and write the restart script, but do not start it");
}

// Builds the apply parser so that the help lists both options.
std::string UpdateHelp() {
  UpdateOptions o;
  auto app = NewCommandParser("update apply");
  DefineOptions(*app, o, true);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

int UsageError(Io& io, const std::string& message) {
  io.err << "quorvane-cli update: " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help update' for the options.\n";
  return kExitUsage;
}

#ifdef QUORVANE_HAVE_UPDATE

// Turns settings messages into warnings on stderr and adds a newline only when the text lacks one,
// so a message never runs into the next.
class QuietListener : public ISettingsListener {
 public:
  explicit QuietListener(std::ostream& err) : err_(err) {}
  void OnMessage(MessageKind, const std::string& text) override {
    err_ << "quorvane-cli update: warning: " << EscapeForTerminal(text, true);
    if (!text.empty() && text.back() != '\n') err_ << '\n';
  }

 private:
  std::ostream& err_;
};

// The load's result is ignored, so the proxy comes from whatever values the settings hold after
// the attempt. Each message the load produces still reaches stderr through the listener.
update::ProxySettings ReadProxy(Io& io) {
  const ProgramFolders& folders = io.program_folders();
  TSettings settings(folders.DefaultStoragePath());
  std::unique_ptr<ISettingsStore> store = CreateDefaultSettingsStore(folders);
  QuietListener listener(io.err);
  (void)settings.LoadLiveUpdate(*store, listener);
  update::ProxySettings p;
  p.use_proxy = settings.Flag(SettingKey::kUseProxy);
  p.server = settings.String(SettingKey::kProxyServer);
  p.port = settings.String(SettingKey::kProxyPort);
  p.username = settings.String(SettingKey::kHttpUsername);
  p.password = settings.String(SettingKey::kHttpPassword);
  return p;
}

#ifndef _WIN32
// Starts the restart script in its own session so it outlives this process.
Status StartDetached(const std::filesystem::path& script) {
  // POSIX_SPAWN_SETSID puts the script in a new session, detached from this terminal. The child is
  // never waited for.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const std::string path = PathToUtf8(script);
  char sh[] = "/bin/sh";
  // The script is run through /bin/sh, so it needs no execute permission.
  std::vector<char*> argv = {sh, const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, so rc is what strerror is
  // given.
  if (rc != 0) return Status::Error(std::string("cannot start the restart script: ") + strerror(rc));
  return Status::Ok();
}
#endif

// Runs in a fixed order: parse, URL, key, HTTP client, check, download, write the script, start
// it. Each step runs only when the one before it succeeded. Check mode stops after the report.
int Update(bool apply, const std::vector<std::string>& args, Io& io, const UpdateOverrides& overrides) {
  UpdateOptions o;
  const std::string who = apply ? "update apply" : "update check";
  auto app = NewCommandParser(who);
  DefineOptions(*app, o, apply);
  if (auto error = ParseOptions(*app, args)) return UsageError(io, *error);
  update::UpdateContext ctx;
  // Without --url, ctx.url keeps its built-in default, and that default is checked the same way as
  // a given URL.
  if (!o.url.empty()) ctx.url = o.url;
  if (std::string why = update::CheckUpdateUrl(ctx.url); !why.empty()) return UsageError(io, why);
  // Only a test sets public_key_hex; when it is empty, ctx.key stays the built-in release key.
  if (!overrides.public_key_hex.empty()) {
    std::optional<update::PublicKey> key = update::PublicKeyFromHex(overrides.public_key_hex);
    if (!key) return UsageError(io, "bad public key");
    ctx.key = *key;
  }
  ctx.program_dir = io.program_folders().program_dir;
#ifdef QUORVANE_HAVE_QT_HTTP
  // ctx.http points at this local client, which lives until the function returns and so outlasts
  // every update call below.
  ui::QtHttpClient http(ReadProxy(io));
  ctx.http = &http;
#else
  (void)ReadProxy;
  io.err << "quorvane-cli " << who << ": this build has no HTTP client (live update needs the Qt build)\n";
  return kExitFailed;
#endif
  // Called once per downloaded file, so the user sees each URL as it starts.
  ctx.on_file = [&](const std::string& url) { io.out << "Downloading: " << EscapeForTerminal(url) << "\n"; };
  const std::string prefix = "quorvane-cli " + who + ": ";
  Result<update::CheckResult> check = update::CheckForUpdate(ctx);
  if (!check) {
    io.err << prefix << EscapeForTerminal(check.error().text) << "\n";
    return kExitFailed;
  }
  const update::Descriptor& d = check->descriptor;
  // With nothing to install, the working folder is removed; a failure to remove it does not change
  // the exit code.
  if (!check->update_available()) {
    (void)update::RemoveWorkingFolder(ctx);
    io.out << "No Updates Available. Currently you are using the latest version of the program.\n";
    return kExitOk;
  }
  io.out << "Release " << d.version << " is available (installed: " << ctx.installed_release
         << ").\nChanges:\n" << EscapeForTerminal(Trim(d.change_list), true) << "\n";
  // kNoNotice marks a descriptor with no special notice; any other value is shown as it is.
  if (d.special != update::kNoNotice) io.out << "Notice: " << EscapeForTerminal(d.special) << "\n";
  // Check mode ends here with exit code 0, whether or not an update is available.
  if (!apply) return kExitOk;
  if (Status s = update::DownloadRelease(ctx, *check); !s) {
    io.err << prefix << EscapeForTerminal(s.message()) << "\n";
    return kExitFailed;
  }
  // The backup folder lies inside the working folder, next to the restart script and its log.
  update::ApplyPlan plan{ctx.program_dir, ctx.StagingFolder(),
                         ctx.WorkingFolder() / update::kBackupFolderName, d.files};
#ifdef _WIN32
  io.err << prefix << "the release is staged in " << PathToUtf8(ctx.StagingFolder())
         << ", but this build cannot replace the running program yet\n";
  return kExitFailed;
#else
  const std::filesystem::path script = ctx.WorkingFolder() / update::kRestartScriptName;
  // The script is given this process's id. Per the help text, it replaces the files only once this
  // command has ended.
  const std::string text = update::RestartScript(plan, static_cast<long long>(getpid()),
                                                 ctx.WorkingFolder() / update::kRunnerLogName, {});
  // When the script cannot be written, the working folder is removed so no half-prepared update is
  // left behind.
  if (Status s = WriteFileAtomic(script, text); !s) {
    (void)update::RemoveWorkingFolder(ctx);
    io.err << prefix << "cannot write the restart script: " << s.message() << "; nothing was replaced\n";
    return kExitFailed;
  }
  io.out << "Release " << d.version << " is downloaded and checked (" << d.files.size() << " files).\n";
  // --stage-only leaves the script for the user to run by hand.
  if (o.stage_only) {
    io.out << "Run 'sh " << EscapeForTerminal(PathToUtf8(script)) << "' to put it in place.\n";
    return kExitOk;
  }
  // A failure here leaves the staged release and the script in place, and the exit code is 1.
  if (Status s = StartDetached(script); !s) {
    io.err << prefix << s.message() << "\n";
    return kExitFailed;
  }
  io.out << "The new files are put in place when this command has ended; see "
         << EscapeForTerminal(PathToUtf8(ctx.WorkingFolder() / update::kRunnerLogName)) << ".\n";
  return kExitOk;
#endif
}

#endif  // QUORVANE_HAVE_UPDATE

// The registered entry point passes no overrides, so the built-in release key is used.
int RunUpdate(const std::vector<std::string>& args, Io& io) {
  return RunUpdateCommand(args, io, {});
}

}  // namespace

// The first word chooses the mode and the rest goes to the option parser. For example, {"apply",
// "--stage-only"} runs apply with {"--stage-only"}. An empty list or any other first word is a
// usage error, exit code 2.
int RunUpdateCommand(const std::vector<std::string>& args, Io& io, const UpdateOverrides& overrides) {
  if (args.empty()) return UsageError(io, "expected check or apply");
  const bool apply = args[0] == "apply";
  if (!apply && args[0] != "check") return UsageError(io, "unknown argument '" + args[0] + "'");
#ifdef QUORVANE_HAVE_UPDATE
  return Update(apply, {args.begin() + 1, args.end()}, io, overrides);
#else
  (void)overrides;
  io.err << "quorvane-cli update: live update is not built into this program "
            "(its signature library is missing from this build)\n";
  return kExitFailed;
#endif
}

extern const Command kUpdateCommand;
const Command kUpdateCommand = {"update", "check for and apply a signed program update", "",
                                RunUpdate, UpdateHelp};

}  // namespace quorvane::cli
