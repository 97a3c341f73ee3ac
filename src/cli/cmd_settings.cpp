// quorvane-cli settings: shows and changes the persistent Settings.
#include <istream>
#include <memory>
#include <ostream>

#include "cli/cli.h"
#include "cli/options.h"
#include "support/json.h"
#include "settings/setting_keys.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "support/file_util.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

// Head of the help text. SettingsHelp appends the option list generated from the show parser and
// then kFooter, so this text has to end with the "Options of show:" heading that the list fills
// in.
constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] settings show [--defaults] [--json]\n"
    "       quorvane-cli [--lab DIR] settings set KEY VALUE\n"
    "       quorvane-cli [--lab DIR] settings set HttpPassword -\n"
    "\n"
    "show      prints every setting as Section/Key=value in table order.\n"
    "set       changes one setting. KEY is the exact key name (or Section/Key).\n"
    "          Flags take 1, 0, on, off, true or false; numbers must lie in their\n"
    "          range; texts cannot contain line breaks. Turning on one of\n"
    "          RemoteServicesModeAutomatic and RemoteServicesModeManual turns the\n"
    "          other off.\n"
    "          The proxy password is never given on the command line: with the\n"
    "          value '-' it is read from the first line of standard input.\n"
    "\n"
    "Options of show:\n";

// Printed after the generated option list. The exit codes described here must stay in step with
// the kExitOk, kExitFailed and kExitUsage values that Show, Set and UsageError return.
constexpr std::string_view kFooter =
    "\n"
    "The password is shown as ******** when it is set.\n"
    "Exit codes: 0 success, 1 the settings could not be read or written,\n"
    "2 bad usage, key or value (nothing is written).\n";

// Filled by the parser that DefineShowOptions builds. Both fields start false, so a plain
// "settings show" reads the stored settings and prints Section/Key=value lines.
struct ShowOptions {
  bool defaults = false;
  bool json = false;
};

// Used both when parsing and when rendering help, so the help always lists exactly the flags that
// show accepts.
void DefineShowOptions(CLI::App& app, ShowOptions& o) {
  app.add_flag("--defaults", o.defaults, "the built-in defaults, without reading the stored settings");
  AddJsonOption(app, &o.json)->description("one JSON object per section");
}

// KEY and VALUE; a VALUE such as -1 is taken as it stands, not as an option.
void DefineSetArguments(CLI::App& app, std::vector<std::string>* words) {
  AddArguments(app, words, "KEY VALUE");
  // With CLI11's positionals_at_end, every word after the first positional is also taken as a
  // positional. A KEY followed by "-1" therefore yields two words rather than an unknown option.
  app.positionals_at_end();
}

// Builds a parser only so that it can render its option help; nothing is parsed here. Set has no
// options of its own, so only show's flags appear in the list.
std::string SettingsHelp() {
  ShowOptions show;
  auto app = NewCommandParser("settings show");
  DefineShowOptions(*app, show);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

// Returns kExitUsage so callers can return it directly. Show and Set pass their own subcommand
// name in who; RunSettings uses the default.
int UsageError(Io& io, const std::string& message, std::string_view who = "settings") {
  io.err << "quorvane-cli " << who << ": " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help settings' for the options.\n";
  return kExitUsage;
}

// Receives the messages that TSettings::Load, TSettings::LoadLiveUpdate and Set produce. Each one
// goes to stderr with a prefix that tells errors from warnings.
class CliListener : public ISettingsListener {
 public:
  explicit CliListener(std::ostream& err) : err_(err) {}
  void OnMessage(MessageKind kind, const std::string& text) override {
    err_ << "quorvane-cli settings: " << (kind == MessageKind::kError ? "error: " : "warning: ")
         << text;
    // Adds a newline only when the text lacks one. The multi-line texts Set builds already end
    // with "\n", so no blank line follows them.
    if (!text.empty() && text.back() != '\n') err_ << '\n';
  }

 private:
  std::ostream& err_;
};


// In --defaults mode the value comes from DefaultText, and a secret is masked only when its
// default is non-empty. An empty default password therefore prints as an empty value, not as
// ********.
std::string ShownValue(const TSettings& settings, const SettingDef& def, bool defaults) {
  if (!defaults) return settings.DisplayText(def.key);
  std::string text = settings.DefaultText(def.key);
  return def.secret && !text.empty() ? std::string("********") : text;
}

// args[0] is the word "show", so parsing starts at args.begin() + 1. A failed load only sets rc to
// kExitFailed; the lines are still printed from whatever settings holds.
int Show(const std::vector<std::string>& args, Io& io) {
  ShowOptions o;
  auto app = NewCommandParser("settings show");
  DefineShowOptions(*app, o);
  if (auto error = ParseOptions(*app, {args.begin() + 1, args.end()}))
    return UsageError(io, *error, "settings show");
  const bool defaults = o.defaults, json = o.json;
  const ProgramFolders& folders = io.program_folders();
  // Built from the default storage path even with --defaults. In that mode no store is opened,
  // because ShownValue then reads only DefaultText.
  TSettings settings(folders.DefaultStoragePath());
  int rc = kExitOk;
  if (!defaults) {
    std::unique_ptr<ISettingsStore> store = CreateDefaultSettingsStore(folders);
    CliListener listener(io.err);
    // Both loads run even if the first one fails, so problems in both sections reach stderr before
    // the exit code is decided.
    if (!settings.Load(*store, listener)) rc = kExitFailed;
    if (!settings.LoadLiveUpdate(*store, listener)) rc = kExitFailed;
  }
  if (!json) {
    std::string text;
    // The lines are collected first and then written to io.out in a single write.
    for (const SettingDef& def : AllSettingDefs()) {
      text += std::string(SectionName(def.section)) + "/" + std::string(def.name) + "=" +
              ShownValue(settings, def, defaults) + "\n";
    }
    io.out << text;
    return rc;
  }
  // The JSON is assembled by hand and always lists these two sections in this order. A comma goes
  // before every section except kSettings, which comes first.
  std::string text = "{";
  for (SettingSection section : {SettingSection::kSettings, SettingSection::kLiveUpdateSettings}) {
    if (section != SettingSection::kSettings) text += ",";
    text += "\n  ";
    AppendJsonString(text, SectionName(section));
    text += ": {";
    bool first = true;
    for (const SettingDef& def : SettingDefsOf(section)) {
      // first tracks the separators: the first key of a section gets only a newline and indent,
      // and every later key gets a comma before them.
      text += first ? "\n    " : ",\n    ";
      first = false;
      AppendJsonString(text, def.name);
      text += ": ";
      std::string value = ShownValue(settings, def, defaults);
      // A flag becomes true only when its text is exactly "1"; any other text, including an empty
      // one, becomes false.
      if (def.type == SettingType::kFlag) {
        text += value == "1" ? "true" : "false";
      } else if (def.type == SettingType::kInteger) {
        text += value;  // decimal text of a clamped int
      } else {
        // Text settings pass through AppendJsonString, which adds the quotes and escapes, unlike
        // flags and integers, which are written bare.
        AppendJsonString(text, value);
      }
    }
    text += "\n  }";
  }
  text += "\n}\n";
  io.out << text;
  return rc;
}

// KEY or Section/KEY, exact spelling.
std::optional<SettingKey> ResolveKey(std::string_view text, std::string* error) {
  // The text is split at the first '/'. For example, "Settings/HttpPassword" gives section
  // "Settings" and name "HttpPassword". Without a slash the section stays empty and the key is
  // accepted in whichever section it belongs to.
  std::string_view section, name = text;
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    section = text.substr(0, slash);
    name = text.substr(slash + 1);
  }
  std::optional<SettingKey> key = FindSettingKey(name);
  // The key must be spelled exactly. A section given before the slash must match the key's own
  // section.
  if (key && (section.empty() || section == SectionName(DefOf(*key).section))) return key;
  if (key) {
    *error = "setting '" + std::string(name) + "' belongs to section '" +
             std::string(SectionName(DefOf(*key).section)) + "', not '" + std::string(section) +
             "'";
    return std::nullopt;
  }
  // A lookup that ignores case is used only to suggest a spelling in the error; a key spelled with
  // the wrong case is still refused.
  if (std::optional<SettingKey> near = FindSettingKeyIgnoringCase(name)) {
    *error = "unknown setting '" + std::string(text) + "'; did you mean '" +
             std::string(DefOf(*near).name) + "'?";
  } else {
    *error = "unknown setting '" + std::string(text) +
             "' (quorvane-cli settings show --defaults lists them all)";
  }
  return std::nullopt;
}

// Everything is checked first (word count, key, value), before any store is opened. That is why a
// bad key or value exits with kExitUsage and writes nothing.
int Set(const std::vector<std::string>& all_args, Io& io) {
  std::vector<std::string> words;
  auto app = NewCommandParser("settings set");
  DefineSetArguments(*app, &words);
  if (auto error = ParseOptions(*app, {all_args.begin() + 1, all_args.end()}))
    return UsageError(io, *error, "settings set");
  if (words.size() != 2) return UsageError(io, "expected KEY VALUE", "settings set");
  // Rebuilt as {"set", KEY, VALUE} so that the code below can use indexes 1 and 2.
  std::vector<std::string> args = {"set", words[0], words[1]};
  std::string error;
  std::optional<SettingKey> key = ResolveKey(args[1], &error);
  if (!key) {
    io.err << "quorvane-cli settings set: " << error << "\n";
    return kExitUsage;
  }
  const SettingDef& def = DefOf(*key);
  std::string input = args[2];
  // A secret accepts only "-" as its value. The real value is then the first line of io.input(),
  // with a trailing '\r' removed so that CRLF input from a pipe stores no stray carriage return.
  if (def.secret) {
    // Never echo what was typed: it may be the password itself.
    if (input != "-") {
      io.err << "quorvane-cli settings set: " << def.name
             << " is a secret and is not taken from the command line; give '-' and type it "
                "on standard input\n";
      return kExitUsage;
    }
    input.clear();
    std::getline(io.input(), input);
    if (!input.empty() && input.back() == '\r') input.pop_back();
  }
  // Validates and converts the typed value (flag words, number ranges, no line breaks) into the
  // stored form before the store is touched.
  std::optional<std::string> stored = NormalizeUserValue(def, input, &error);
  if (!stored) {
    io.err << "quorvane-cli settings set: " << error << "\n";
    return kExitUsage;
  }

  const ProgramFolders& folders = io.program_folders();
  TSettings settings(folders.DefaultStoragePath());
  std::unique_ptr<ISettingsStore> store = CreateDefaultSettingsStore(folders);
  CliListener listener(io.err);
  // Open failures and the store's problems are reported together as a single warning, with the
  // open failure first, but the write is still attempted.
  Status opened = store->Open();
  std::vector<std::string> problems = store->Problems();
  if (!opened) problems.insert(problems.begin(), opened.message());
  if (!problems.empty()) {
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    listener.OnMessage(ISettingsListener::MessageKind::kWarning, text);
  }
  // Only a failed write makes the command fail. The error names the store location of the key's
  // section, and the second argument is true only for the kSettings section.
  Status written = settings.WriteValue(*store, *key, *stored);
  if (!written) {
    listener.OnMessage(ISettingsListener::MessageKind::kError,
                       "Error writing to Registry\n" +
                           store->SectionLocation(SectionName(def.section),
                                                  def.section == SettingSection::kSettings) +
                           "\n" + written.message() + "\n");
    return kExitFailed;
  }
  // Only the INI store keeps a damaged copy, so other store types skip this notice.
  if (auto* ini = dynamic_cast<IniSettingsStore*>(store.get()); ini && !ini->damaged_copy().empty()) {
    io.err << "quorvane-cli settings: the damaged settings file was kept as "
           << PathToUtf8(ini->damaged_copy()) << "\n";
  }
  // The value is read back from settings after the write and shown in display form.
  std::string shown = std::string(SectionName(def.section)) + "/" + std::string(def.name) + "=" +
                      settings.DisplayText(*key) + "\n";
  // Turning on one remote services mode turns the other off, so the other key's current value is
  // printed too, under the Settings section.
  if (*key == SettingKey::kRemoteServicesModeAutomatic || *key == SettingKey::kRemoteServicesModeManual) {
    SettingKey other = *key == SettingKey::kRemoteServicesModeAutomatic
                           ? SettingKey::kRemoteServicesModeManual
                           : SettingKey::kRemoteServicesModeAutomatic;
    shown += "Settings/" + std::string(DefOf(other).name) + "=" + settings.DisplayText(other) + "\n";
  }
  io.out << shown;
  return kExitOk;
}

// The first word picks the action. Show and Set receive the whole list, action word included, and
// each skips it themselves.
int RunSettings(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) return UsageError(io, "expected 'show' or 'set'");
  if (args[0] == "show") return Show(args, io);
  if (args[0] == "set") return Set(args, io);
  return UsageError(io, "unknown action '" + args[0] + "'");
}

}  // namespace

// A namespace-scope const has internal linkage by default. This extern declaration gives
// kSettingsCommand external linkage so the command table can refer to it.
extern const Command kSettingsCommand;
const Command kSettingsCommand = {
    "settings",
    "show or change the program settings",
    {},
    &RunSettings,
    &SettingsHelp,
};

}  // namespace quorvane::cli
