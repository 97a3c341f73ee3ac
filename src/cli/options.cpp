/*
 * Wraps CLI11 so that every command parses and describes its options the same way. A command makes
 * a parser with NewCommandParser and registers options whose callbacks write into variables the
 * caller owns. It then calls ParseOptions, which returns the first problem as one message or
 * nullopt. Host values are checked while they are parsed: RefuseValue throws a CLI11 validation
 * error that ParseOptions turns into that message. --hosts-file only collects paths, which
 * ReadHostsFiles reads after parsing. OptionsHelp renders the same registered options as a help
 * table.
 */
#include "cli/options.h"

#include <algorithm>
#include <sstream>

#include "cli/hosts.h"
#include "support/text.h"

namespace quorvane::cli {

// set_help_flag() with no name removes CLI11's own help flag. allow_extras() keeps unknown words
// in remaining() instead of throwing, so ParseOptions can report them in its own wording.
std::unique_ptr<CLI::App> NewCommandParser(std::string_view name) {
  auto app = std::make_unique<CLI::App>("", std::string(name));
  app->set_help_flag();
  app->allow_extras();
  return app;
}

// expected(0, max) lets the word list take any number of words, including none.
CLI::Option* AddArguments(CLI::App& app, std::vector<std::string>* words, const std::string& name) {
  return app.add_option(name, *words)->expected(0, CLI::detail::expected_max_vector_size);
}

[[noreturn]] void RefuseValue(const std::string& message) { throw CLI::ValidationError(message); }

namespace {

// The option a value-taking argument names ("--hosts" of "--hosts=A,B").
const CLI::Option* ValueOption(const CLI::App& app, const std::string& arg) {
  // Only long options are matched. A flag has an expected minimum of 0, so it is never reported as
  // missing a value.
  if (!arg.starts_with("--")) return nullptr;
  const std::string name = arg.substr(0, arg.find('='));
  for (const CLI::Option* o : app.get_options()) {
    if (o->check_lname(name.substr(2)) && o->get_expected_min() > 0) return o;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> ParseOptions(CLI::App& app, const std::vector<std::string>& args) {
  // An option as the last argument has no value: say so in the same words
  // for every option.
  if (!args.empty() && args.back().find('=') == std::string::npos && ValueOption(app, args.back()))
    return args.back() + " needs a value";
  // CLI11's vector overload of parse takes the arguments from the back, so the list is reversed to
  // keep their given order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string text = e.what();
    const std::size_t colon = text.find(':');
    // CLI11's text starts with the option's name followed by a colon; only that name is kept, so
    // the message reads as in the check above.
    if (colon != std::string::npos && text.starts_with("--")) return text.substr(0, colon) + " needs a value";
    return text;
  } catch (const CLI::ParseError& e) {
    return std::string(e.what());
  }
  const std::vector<std::string> extra = app.remaining();
  // Only the first unknown word is reported.
  if (!extra.empty()) return "unknown argument '" + extra.front() + "'";
  return std::nullopt;
}

// Only named options are listed. A value-taking option shows its type name, as in "--url URL".
std::string OptionsHelp(const CLI::App& app) {
  std::vector<std::pair<std::string, std::string>> rows;
  // One column for every command, so that help texts line up alike.
  constexpr std::size_t width = 20;
  for (const CLI::Option* o : app.get_options()) {
    if (!o->nonpositional()) continue;
    std::string left = o->get_name(false, true);
    if (o->get_expected_min() > 0 && !o->get_type_name().empty()) left += " " + o->get_type_name();
    rows.emplace_back(std::move(left), o->get_description());
  }
  std::ostringstream out;
  for (const auto& [left, description] : rows) {
    out << "  " << left;
    const std::vector<std::string> lines = SplitLines(description);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The description starts at column 23 (two spaces, 20 columns, one space). A left part
      // longer than 20, or a later line of the description, goes on a new line indented 23 spaces
      // instead. For example, "--url URL" (9 characters) is followed by 12 spaces.
      if (i == 0 && left.size() <= width) {
        out << std::string(width - left.size() + 1, ' ');
      } else {
        out << "\n" << std::string(width + 3, ' ');
      }
      out << lines[i];
    }
    out << "\n";
  }
  return out.str();
}

CLI::Option* AddThreadsOption(CLI::App& app, std::optional<int>* threads) {
  return app
      .add_option_function<std::string>(
          "--threads",
          [threads](const std::string& v) {
            int n = 0;
            // At most three digits and no sign, so stoi cannot overflow or throw. "007" is
            // accepted as 7, while "0" and "101" are refused.
            bool ok = !v.empty() && v.size() <= 3 &&
                      std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (ok) n = std::stoi(v);
            if (!ok || n < 1 || n > 100) RefuseValue(std::string(kThreadsMessage));
            *threads = n;
          },
          "hosts worked on at once (1-100; setting MaxExecuteThreads)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The flag sets *json to true when it is given.
CLI::Option* AddJsonOption(CLI::App& app, bool* json) {
  return app.add_flag("--json", *json, "every report as one JSON object per line");
}

CLI::Option* AddNoStartDelayOption(CLI::App& app, bool* start_delay) {
  // The caller's variable is only ever set to false here, so its starting value is the default.
  return app.add_flag_callback("--no-start-delay", [start_delay] { *start_delay = false; },
                               "start each host at once instead of after a random delay");
}

// The optional stays empty unless --storage is given, so the caller can tell a missing option from
// a given one. The last --storage wins.
CLI::Option* AddStorageOption(CLI::App& app, std::optional<std::string>* storage) {
  return app
      .add_option_function<std::string>(
          "--storage", [storage](const std::string& v) { *storage = v; },
          "the projects folder (setting SearchCriteriaStoragePath)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

namespace {

CLI::Option* AddHostNames(CLI::App& app, const std::string& name, std::vector<std::string>* hosts,
                          bool* given, const std::string& type, const std::string& description) {
  return app
      .add_option_function<std::vector<std::string>>(
          name,
          [hosts, given](const std::vector<std::string>& values) {
            // given is null for --host, which has no such marker.
            if (given) *given = true;
            // TakeAll passes every occurrence, and each one may hold a comma list. The first bad
            // name throws, which ends the parse with that message.
            for (const std::string& v : values)
              if (Status s = AddHostArgument(v, hosts); !s) RefuseValue(s.message());
          },
          description)
      ->type_name(type)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

CLI::Option* AddHostsOption(CLI::App& app, std::vector<std::string>* hosts, bool* given) {
  return AddHostNames(app, "--hosts", hosts, given, "LIST", "comma-separated computer names or IP addresses");
}

CLI::Option* AddHostOption(CLI::App& app, std::vector<std::string>* hosts) {
  return AddHostNames(app, "--host", hosts, nullptr, "HOST", "a reference computer; repeatable");
}

CLI::Option* AddHostsFileOption(CLI::App& app, std::vector<std::string>* files, bool* given) {
  return app
      .add_option_function<std::vector<std::string>>(
          "--hosts-file",
          [files, given](const std::vector<std::string>& values) {
            *given = true;
            // Files are only collected here; they are read after parsing by ReadHostsFiles.
            files->insert(files->end(), values.begin(), values.end());
          },
          "one host per line; blank lines and '#' lines ignored")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Stops at the first file that cannot be read or parsed. Hosts from files before it stay in
// *hosts, but the failing file adds none.
std::optional<std::string> ReadHostsFiles(const std::vector<std::string>& files,
                                          std::vector<std::string>* hosts) {
  for (const std::string& v : files) {
    std::string bytes;
    // The cap is read from the current settings for each file.
    if (Status s = ReadInputFile(v, InputFileCap(), &bytes); !s)
      return "cannot read the hosts file '" + v + "': " + s.message();
    if (Status s = ParseHostsText(bytes, hosts); !s) return "hosts file '" + v + "': " + s.message();
  }
  return std::nullopt;
}

}  // namespace quorvane::cli
