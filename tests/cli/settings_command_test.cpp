/*
 * Runs the settings command end to end: each test calls cli::Run with in-memory streams and a
 * ProgramFolders that points into a fresh temporary folder, then checks the exit code, standard
 * output, standard error and the INI store's bytes on disk. JsonReader is a small parser that
 * reads "--json" output back as a two-level object of sections holding string, integer or boolean
 * values, so the JSON and text forms can be compared value by value. The tests cover listing
 * defaults, setting and showing values, refusals that leave the store untouched, a password read
 * from standard input and masked, and recovery from a damaged store or a failed write.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include "cli/cli.h"
#include "common/temp_dir.h"
#include "settings/setting_keys.h"
#include "support/file_util.h"
#include "support/ini_file.h"
#include "support/program_folders.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// Just enough JSON to read the output back: objects of strings, numbers and
// booleans.
class JsonReader {
 public:
  using Value = std::variant<bool, long long, std::string>;
  using Object = std::map<std::string, std::map<std::string, Value>>;

  // Only an outer object whose members are objects of scalars is accepted, such as
  // {"Settings":{"A":1}}; arrays, null or text after the closing brace give nullopt. A repeated
  // section merges into the same map, and a repeated key keeps its last value.
  static std::optional<Object> Parse(std::string_view text) {
    JsonReader r(text);
    Object result;
    if (!r.Eat('{')) return std::nullopt;
    // The empty object "{}" is accepted and yields an empty Object.
    if (!r.Eat('}')) {
      do {
        std::optional<std::string> section = r.String();
        if (!section || !r.Eat(':') || !r.Eat('{')) return std::nullopt;
        // operator[] creates the section before its members are read, so {"S":{}} yields one empty
        // section.
        auto& values = result[*section];
        if (!r.Eat('}')) {
          do {
            std::optional<std::string> key = r.String();
            if (!key || !r.Eat(':')) return std::nullopt;
            std::optional<Value> v = r.Scalar();
            if (!v) return std::nullopt;
            values[*key] = *v;
          } while (r.Eat(','));
          if (!r.Eat('}')) return std::nullopt;
        }
      } while (r.Eat(','));
      if (!r.Eat('}')) return std::nullopt;
    }
    // Only whitespace may follow the closing brace.
    r.Blank();
    if (r.pos_ != r.text_.size()) return std::nullopt;
    return result;
  }

 private:
  explicit JsonReader(std::string_view t) : text_(t) {}
  // Skips the four JSON whitespace characters: space, tab, CR and LF.
  void Blank() {
    while (pos_ < text_.size() && std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) ++pos_;
  }
  // Whitespace is skipped before every token. On a mismatch pos_ stays after the skipped blanks,
  // which does no harm because the next read skips blanks again.
  bool Eat(char c) {
    Blank();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Bytes of 0x20 and above are copied as they are, so UTF-8 passes through unchanged; only
  // escapes are translated.
  std::optional<std::string> String() {
    if (!Eat('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return out;
      // JSON forbids unescaped control characters inside a string.
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash at the very end of the text fails.
      if (pos_ >= text_.size()) return std::nullopt;
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          unsigned cp = std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16);
          pos_ += 4;
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            // Code points from 0x800 upward take three bytes.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // Reaching the end of the text without a closing quote fails.
    return std::nullopt;
  }
  // Tries true, false and a quoted string, then an optional minus with digits. A fraction such as
  // 1.5 reads as 1, and the '.' then makes the next Eat fail, so Parse returns nullopt.
  std::optional<Value> Scalar() {
    Blank();
    // substr clamps at the end of the view, and pos_ never passes its size, so this comparison
    // near the end stays in range.
    if (text_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return Value(true);
    }
    if (text_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return Value(false);
    }
    if (pos_ < text_.size() && text_[pos_] == '"') {
      std::optional<std::string> s = String();
      if (!s) return std::nullopt;
      return Value(*s);
    }
    size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == start) return std::nullopt;
    return Value(std::stoll(std::string(text_.substr(start, pos_ - start))));
  }

  // A view of the caller's text; the reader lives only inside Parse, so the text outlives it.
  std::string_view text_;
  size_t pos_ = 0;
};

// Every test gets its own temporary folder, and the config, data and program folders all point
// inside it, so the store's INI file starts absent each time.
class SettingsCommandTest : public ::testing::Test {
 protected:
  SettingsCommandTest() {
    folders_.config_dir = dir_.path() / "config";
    folders_.data_dir = dir_.path() / "data";
    folders_.program_dir = dir_.path();
  }

  struct Result {
    int rc;
    std::string out, err;
  };
  // Fresh streams are built on each call, so the captured output belongs to this command alone;
  // the input text is what the command reads as standard input.
  Result Cli(std::vector<std::string> args, const std::string& input = "") {
    std::ostringstream out, err;
    std::istringstream in(input);
    Io io{out, err};
    io.in = &in;
    io.folders = &folders_;
    int rc = cli::Run(args, io);
    return Result{rc, out.str(), err.str()};
  }
  fs::path Ini() const { return folders_.SettingsStoreIni(); }
  // "<missing>" marks an absent file, so before-and-after comparisons also catch a file being
  // created.
  std::string IniText() const { return ReadFileBytes(Ini()).value_or("<missing>"); }
  void WriteIni(const std::string& text) {
    fs::create_directories(Ini().parent_path());
    // Binary mode writes the bytes exactly, CRs and stray high bytes included.
    std::ofstream(Ini(), std::ios::binary) << text;
  }
  // getline drops each '\n', and a final line without one still counts.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir dir_;
  ProgramFolders folders_;
};

// --defaults prints one Section/Name=default line per setting, in table order. The store's
// MaxExecuteThreads=20 is ignored; the default, 5, is checked in another test.
TEST_F(SettingsCommandTest, ShowDefaultsListsAllKeysInTableOrderWithoutReadingTheStore) {
  WriteIni("[Settings]\nMaxExecuteThreads=20\n");
  Result r = Cli({"settings", "show", "--defaults"});
  EXPECT_EQ(r.rc, kExitOk);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), kSettingCount);
  auto defs = AllSettingDefs();
  for (size_t i = 0; i < defs.size(); ++i) {
    std::string value(defs[i].default_text);
    // The storage path's default is not fixed text but comes from the data folder.
    if (defs[i].key == SettingKey::kSearchCriteriaStoragePath) {
      value = PathToUtf8(folders_.data_dir / "SearchCriteriaStorage");
    }
    EXPECT_EQ(lines[i], std::string(SectionName(defs[i].section)) + "/" + std::string(defs[i].name) +
                            "=" + value);
  }
  EXPECT_EQ(lines[0], "Settings/ExtractAndAnalyzeCLSIDs=1");
  EXPECT_EQ(lines.back(), "LiveUpdateSettings/UseProxy=0");
}

TEST_F(SettingsCommandTest, SetThenShowReadsTheStoreAndOnlyTheSetKeyIsWritten) {
  // set echoes the stored line in Section/Name=value form.
  Result set = Cli({"settings", "set", "MaxExecuteThreads", "42"});
  ASSERT_EQ(set.rc, kExitOk) << set.err;
  EXPECT_EQ(set.out, "Settings/MaxExecuteThreads=42\n");
  // A Section/Name key is accepted, and "on" is stored as 1.
  EXPECT_EQ(Cli({"settings", "set", "Settings/SearchControlKeys", "on"}).rc, kExitOk);
  // A value with quotes and a backslash must come back unchanged from the store.
  EXPECT_EQ(Cli({"settings", "set", "ProxyServer", "proxy \"one\" \\ two"}).rc, kExitOk);
  // Only the two keys set in [Settings] are written; defaults are not copied into the store.
  EXPECT_EQ(IniFile::Parse(IniText()).Keys("Settings"),
            (std::vector<std::string>{"MaxExecuteThreads", "SearchControlKeys"}));

  Result show = Cli({"settings", "show"});
  ASSERT_EQ(show.rc, kExitOk) << show.err;
  std::vector<std::string> lines = Lines(show.out);
  // show lists all kSettingCount keys, mixing stored values with defaults.
  ASSERT_EQ(lines.size(), kSettingCount);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Settings/MaxExecuteThreads=42"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Settings/SearchControlKeys=1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LiveUpdateSettings/ProxyServer=proxy \"one\" \\ two"),
            lines.end());
}

TEST_F(SettingsCommandTest, JsonParsesBackToTheSameValuesAsTheTextForm) {
  // ApplicationSkinName holds a tab, a 0x01 byte and a 0xFF byte; HttpUsername holds backslashes
  // and quotes that the JSON must escape.
  WriteIni("[Settings]\nApplicationSkinName=Tab\there \x01 \xff end\nPingResponse=7\n"
           "AlwaysPing=0\n[LiveUpdateSettings]\nHttpUsername=C:\\Users\\\"x\"\n");
  Result json = Cli({"settings", "show", "--json"});
  // The stray byte marks the file as damaged; the output is still valid JSON.
  EXPECT_EQ(json.rc, kExitFailed) << json.err;
  std::optional<JsonReader::Object> parsed = JsonReader::Parse(json.out);
  ASSERT_TRUE(parsed) << json.out;
  ASSERT_EQ(parsed->size(), 2u);
  // Every Settings key appears although only three were stored; the rest carry their defaults,
  // such as SearchFileSystem as true.
  EXPECT_EQ(parsed->at("Settings").size(), SettingDefsOf(SettingSection::kSettings).size());
  EXPECT_EQ(parsed->at("LiveUpdateSettings").size(), 5u);
  const auto& settings = parsed->at("Settings");
  // A stored text nobody could have typed is not used: the default stands in.
  EXPECT_EQ(std::get<std::string>(settings.at("ApplicationSkinName")), "Neutral");
  // The refused text is named on standard error by its key.
  EXPECT_NE(json.err.find("ApplicationSkinName cannot contain control characters"), std::string::npos)
      << json.err;
  EXPECT_EQ(std::get<long long>(settings.at("PingResponse")), 7);
  // Flags must come out as JSON booleans and numbers as integers; std::get throws on the wrong
  // alternative, which fails the test.
  EXPECT_EQ(std::get<bool>(settings.at("AlwaysPing")), false);
  EXPECT_EQ(std::get<bool>(settings.at("SearchFileSystem")), true);
  EXPECT_EQ(std::get<std::string>(parsed->at("LiveUpdateSettings").at("HttpUsername")),
            "C:\\Users\\\"x\"");

  // Every value agrees with the text form.
  Result text = Cli({"settings", "show"});
  // Each line is split at its first '/' and its first '=', so a value that contains '=' is kept
  // whole.
  for (const std::string& line : Lines(text.out)) {
    size_t slash = line.find('/'), eq = line.find('=');
    const std::string section = line.substr(0, slash), key = line.substr(slash + 1, eq - slash - 1);
    const std::string value = line.substr(eq + 1);
    // at() throws if the text form shows a key the JSON lacks.
    const JsonReader::Value& v = parsed->at(section).at(key);
    if (auto* b = std::get_if<bool>(&v)) {
      EXPECT_EQ(value, *b ? "1" : "0") << key;
    } else if (auto* n = std::get_if<long long>(&v)) {
      EXPECT_EQ(value, std::to_string(*n)) << key;
    } else {
      EXPECT_EQ(value, std::get<std::string>(v)) << key;
    }
  }
  // --defaults and --json combine into one command.
  std::optional<JsonReader::Object> defaults = JsonReader::Parse(Cli({"settings", "show", "--defaults", "--json"}).out);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(std::get<long long>(defaults->at("Settings").at("MaxExecuteThreads")), 5);
}

// Every refused command exits with kExitUsage, gives its reason on standard error, prints nothing
// on standard output and leaves the INI bytes as they were.
TEST_F(SettingsCommandTest, BadKeyOrValueExitsWithUsageErrorAndWritesNothing) {
  // A first valid set creates the store, so "before" holds real content rather than "<missing>".
  ASSERT_EQ(Cli({"settings", "set", "AlwaysPing", "0"}).rc, kExitOk);
  const std::string before = IniText();
  // Wrong letter case gets a suggestion, a key under the wrong section names its own section, and
  // an out-of-range number names its range. Flags refuse "yes" and "2", and line breaks and
  // non-UTF-8 bytes are refused.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"settings", "set", "maxexecutethreads", "10"}, "did you mean 'MaxExecuteThreads'?"},
      {{"settings", "set", "MaxThreads", "10"}, "unknown setting 'MaxThreads'"},
      {{"settings", "set", "LiveUpdateSettings/MaxExecuteThreads", "10"}, "belongs to section 'Settings'"},
      {{"settings", "set", "MaxExecuteThreads", "101"}, "from 1 to 100"},
      {{"settings", "set", "MaxExecuteThreads", "0"}, "from 1 to 100"},
      {{"settings", "set", "PingResponse", "ten"}, "from 1 to 100"},
      {{"settings", "set", "ConnectionCheckTime", "61"}, "from 1 to 60"},
      {{"settings", "set", "AlwaysPing", "yes"}, "is a flag"},
      {{"settings", "set", "AlwaysPing", "2"}, "is a flag"},
      {{"settings", "set", "SearchCriteriaStoragePath", "C:\\a\nAlwaysPing=1"}, "line breaks"},
      {{"settings", "set", "SearchCriteriaStoragePath", "C:\\St\xF6re"}, "must be UTF-8 text"},
      {{"settings", "set", "ProxyPort", "-1"}, "port number from 1 to 65535"},
      {{"settings", "set", "ProxyPort", "70000"}, "port number from 1 to 65535"},
      {{"settings", "set", "AlwaysPing"}, "expected KEY VALUE"},
      {{"settings", "set", "AlwaysPing", "1", "extra"}, "expected KEY VALUE"},
      {{"settings"}, "expected 'show' or 'set'"},
      {{"settings", "frob"}, "unknown action"},
      {{"settings", "show", "--yaml"}, "unknown argument '--yaml'"},
  };
  for (const Case& c : cases) {
    Result r = Cli(c.args);
    // c.args.back() labels the failing case in the test output.
    EXPECT_EQ(r.rc, kExitUsage) << c.args.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(IniText(), before) << c.args.back();
  }
}

// RemoteServicesModeAutomatic and RemoteServicesModeManual are kept opposite: setting one writes
// the other too, and both lines are echoed. "true" and "off" are both accepted spellings.
TEST_F(SettingsCommandTest, StartTypeRadioPairKeepsExactlyOneOn) {
  Result r = Cli({"settings", "set", "RemoteServicesModeAutomatic", "true"});
  ASSERT_EQ(r.rc, kExitOk) << r.err;
  EXPECT_EQ(r.out, "Settings/RemoteServicesModeAutomatic=1\nSettings/RemoteServicesModeManual=0\n");
  r = Cli({"settings", "set", "RemoteServicesModeAutomatic", "off"});
  EXPECT_EQ(r.out, "Settings/RemoteServicesModeAutomatic=0\nSettings/RemoteServicesModeManual=1\n");
  IniFile ini = IniFile::Parse(IniText());
  EXPECT_EQ(ini.Get("Settings", "RemoteServicesModeAutomatic"), "0");
  EXPECT_EQ(ini.Get("Settings", "RemoteServicesModeManual"), "1");
}

TEST_F(SettingsCommandTest, PasswordComesFromStandardInputAndNeverAppearsInOutput) {
  const std::string secret = "Tr0ub4dor&3";
  // A password given on the command line is refused without being echoed, before any store file is
  // created.
  Result refused = Cli({"settings", "set", "HttpPassword", secret});
  EXPECT_EQ(refused.rc, kExitUsage);
  EXPECT_EQ(refused.err.find(secret), std::string::npos);
  EXPECT_FALSE(fs::exists(Ini()));

  // "-" reads the value from standard input; the CRLF is stripped, so the stored value equals
  // secret exactly.
  Result set = Cli({"settings", "set", "HttpPassword", "-"}, secret + "\r\n");
  ASSERT_EQ(set.rc, kExitOk) << set.err;
  // The echo masks the value with eight asterisks.
  EXPECT_EQ(set.out, "LiveUpdateSettings/HttpPassword=********\n");
  EXPECT_EQ(IniFile::Parse(IniText()).Get("LiveUpdateSettings", "HttpPassword"), secret);

  for (std::vector<std::string> args : {std::vector<std::string>{"settings", "show"},
                                        std::vector<std::string>{"settings", "show", "--json"}}) {
    Result r = Cli(args);
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    EXPECT_NE(r.out.find("********"), std::string::npos);
  }
  // Bytes in another encoding, or a NUL, are refused before anything is stored.
  const std::string stored = IniText();
  // The length argument keeps the embedded NUL; a plain literal would end at it. typed[0] then
  // selects which message each case expects.
  for (const std::string& typed : {std::string("caf\xE9\n"), std::string("a\0b\n", 4)}) {
    Result bad = Cli({"settings", "set", "HttpPassword", "-"}, typed);
    EXPECT_EQ(bad.rc, kExitUsage);
    EXPECT_NE(bad.err.find(typed[0] == 'c' ? "must be UTF-8 text" : "cannot contain NUL"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(IniText(), stored);
  }
  // An empty line clears it, and it then shows empty.
  ASSERT_EQ(Cli({"settings", "set", "HttpPassword", "-"}, "\n").rc, kExitOk);
  // After clearing, the line shows an empty value rather than asterisks.
  std::vector<std::string> lines = Lines(Cli({"settings", "show"}).out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LiveUpdateSettings/HttpPassword="), lines.end());
}

TEST_F(SettingsCommandTest, DamagedStoreIsReportedByShowAndKeptAsACopyBySet) {
  const std::string damaged = "[Settings]\nMaxExecuteThreads=20\n\x01\x02junk\n";
  WriteIni(damaged);
  Result show = Cli({"settings", "show"});
  EXPECT_EQ(show.rc, kExitFailed);
  // The message gives the INI path followed by the line number.
  EXPECT_NE(show.err.find(PathToUtf8(Ini()) + " line 3"), std::string::npos) << show.err;
  std::vector<std::string> lines = Lines(show.out);
  ASSERT_EQ(lines.size(), kSettingCount);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Settings/MaxExecuteThreads=20"), lines.end());
  EXPECT_EQ(IniText(), damaged);  // show never writes

  // set on a damaged store succeeds: the old bytes are copied to the INI path plus ".damaged",
  // that copy is named on standard error, and the rewritten store keeps 20 and has no problems.
  Result set = Cli({"settings", "set", "AlwaysPing", "off"});
  EXPECT_EQ(set.rc, kExitOk) << set.err;
  fs::path copy = Ini();
  copy += ".damaged";
  EXPECT_EQ(ReadFileBytes(copy), damaged);
  EXPECT_NE(set.err.find(PathToUtf8(copy)), std::string::npos) << set.err;
  IniFile ini = IniFile::Parse(IniText());
  EXPECT_TRUE(ini.problems().empty());
  EXPECT_EQ(ini.Get("Settings", "MaxExecuteThreads"), "20");
  EXPECT_EQ(ini.Get("Settings", "AlwaysPing"), "0");
}

TEST_F(SettingsCommandTest, StoredBadTextsAndStaleTemporaryFilesDoNotOutliveTheNextStart) {
  // What an older version stored, and what a kill in the middle of a save left.
  WriteIni("[Settings]\nPingResponse=9\nSearchCriteriaStoragePath=D:\\St\xF6re\n"
           "[LiveUpdateSettings]\nHttpPassword=caf\xE9\nProxyPort=70000\n");
  // A leftover temporary file next to the store must be removed by any run, even a plain show.
  const fs::path stale = folders_.config_dir / "Quorvane.ini.tmp-99999999-0";
  std::ofstream(stale) << "half";
  Result first = Cli({"settings", "show"});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(first.rc, kExitFailed);  // the damaged file is reported ...
  std::vector<std::string> lines = Lines(first.out);
  // PingResponse=9 is in range and kept; ProxyPort 70000 is out of range, so the default 8080
  // shows; the non-UTF-8 password shows empty.
  for (const char* shown : {"Settings/PingResponse=9", "LiveUpdateSettings/ProxyPort=8080",
                            "LiveUpdateSettings/HttpPassword="}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), shown), lines.end()) << shown;  // ... and used
  }
  EXPECT_NE(first.err.find("line 3: the text is not UTF-8"), std::string::npos) << first.err;
  // The error text must not contain the stored password bytes.
  EXPECT_EQ(first.err.find("caf"), std::string::npos) << "the stored secret was shown";

  // One save keeps the damaged file aside and writes a clean one.
  ASSERT_EQ(Cli({"settings", "set", "ProxyPort", "3128"}).rc, kExitOk);
  // After one save the store is clean: the exit is OK, nothing goes to standard error, and both
  // the new port and the old PingResponse are kept.
  Result later = Cli({"settings", "show"});
  EXPECT_EQ(later.rc, kExitOk) << later.err;
  EXPECT_EQ(later.err, "");
  lines = Lines(later.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "LiveUpdateSettings/ProxyPort=3128"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Settings/PingResponse=9"), lines.end());
}

// A folder at the INI path makes the write fail; the exit is kExitFailed, not a usage error, and
// the folder is left in place.
TEST_F(SettingsCommandTest, WriteFailureExitsWithJobFailed) {
  fs::create_directories(Ini());  // a folder where the file belongs
  Result r = Cli({"settings", "set", "AlwaysPing", "0"});
  EXPECT_EQ(r.rc, kExitFailed);
  EXPECT_NE(r.err.find("Error writing to Registry"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(Ini()));
}

// "help settings" must show the standard-input password form, and the top-level --help must list
// the command.
TEST_F(SettingsCommandTest, HelpDescribesTheCommand) {
  Result r = Cli({"help", "settings"});
  EXPECT_EQ(r.rc, kExitOk);
  EXPECT_NE(r.out.find("settings set HttpPassword -"), std::string::npos);
  EXPECT_NE(Cli({"--help"}).out.find("settings"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::cli
