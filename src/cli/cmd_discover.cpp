// quorvane-cli discover: finds the computers of the network through the
// browse list, the directory and IP ranges, as the Execute Action window's
// enumeration does, and keeps the results where the window finds them.
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "cli/run_job.h"
#include "discovery/computer_lists.h"
#include "discovery/machine_queue.h"
#include "discovery/network_enumeration.h"
#include "settings/settings.h"
#include "support/json.h"
#include "support/program_folders.h"
#include "support/text.h"

namespace quorvane::cli {
namespace {

using namespace discovery;

constexpr std::string_view kSynopsis =
    "Usage: quorvane-cli [--lab DIR] discover [--winnet] [--directory] [--ip-range A-B ...]\n"
    "           [--resolve] [--online-only] [--os] [--threads N] [--ping-timeout MS]\n"
    "           [--limit N] [--add-to-queue] [--json]\n"
    "\n"
    "Finds the computers of the network and prints one line per computer. Without\n"
    "a method, the Windows networking browse list is used. The results are kept in\n"
    "\"Saved Files\" (NetworkEnumeration.dat and .enr) for the desktop program.\n"
    "\n"
    "Options:\n";

constexpr std::string_view kFooter =
    "\n"
    "IP ranges are checked before anything is sent: together (overlapping ranges\n"
    "counted once) they may hold at most MaxIpRangeAddresses addresses.\n"
    "Ctrl+C stops the enumeration; what was found is still printed and kept.\n"
    "Exit codes: 0 the enumeration ran to its end, 1 it was stopped or could not\n"
    "start, 2 bad usage.\n";

// Parsed command-line choices. The optional fields stay empty when their option is absent, and
// RunDiscover then uses its defaults: 50 threads and kNoSearchLimit.
struct Options {
  bool winnet = false;
  bool directory = false;
  std::vector<IpRange> ranges;
  bool resolve = false;
  bool online_only = false;
  bool os = false;
  std::optional<int> threads;
  uint32_t ping_timeout_ms = 3000;
  std::optional<uint32_t> limit;
  bool add_to_queue = false;
  bool json = false;
};

// Accepts plain decimal digits only, at most 10 of them, so n stays below 10^10 and the uint64_t
// cannot overflow. An empty text, a sign or a space fails. With max 300, "300" gives 300, while
// "301", "+5" and "-5" all give false. *out is written only on success.
bool ParseNumber(const std::string& v, uint64_t max, uint64_t* out) {
  if (v.empty() || v.size() > 10) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > max) return false;
  *out = n;
  return true;
}

// One definition serves both RunDiscover's parsing and DiscoverHelp's text, so the help lists the
// same options the parser accepts.
void Define(CLI::App& app, Options& o) {
  app.add_flag("--winnet", o.winnet, "the Windows networking browse list (the default)");
  app.add_flag("--directory", o.directory, "the computers of the directory (Active Directory)");
  // Each --ip-range value is parsed into an IpRange as soon as it is seen and appended. With
  // TakeAll, repeated options add up in command-line order.
  app.add_option_function<std::vector<std::string>>(
         "--ip-range",
         [&o](const std::vector<std::string>& values) {
           for (const std::string& v : values) {
             IpRange r;
             if (Status s = ParseIpRangeText(v, &r); !s) RefuseValue("--ip-range: " + s.message());
             o.ranges.push_back(r);
           }
         },
         "every address from A to B (or one address);\nrepeatable")
      ->type_name("A-B")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--resolve", o.resolve, "look up each computer's IPv4 address");
  app.add_flag("--online-only", o.online_only, "only computers that answer a ping");
  app.add_flag("--os", o.os, "ask each computer over WMI for its Windows,\nprocessor and logged-on users");
  app.add_option_function<std::string>(
         "--threads",
         [&o](const std::string& v) {
           uint64_t n = 0;
           // Besides the ParseNumber checks, zero is refused by the lower bound, so only 1 to 300
           // reach o.threads.
           if (!ParseNumber(v, 300, &n) || n < 1) RefuseValue("--threads takes a number from 1 to 300");
           o.threads = static_cast<int>(n);
         },
         "computers completed at once (1-300; default 50)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--ping-timeout",
         [&o](const std::string& v) {
           uint64_t n = 0;
           // "50" passes ParseNumber but fails the lower bound of 100 milliseconds.
           if (!ParseNumber(v, 100000, &n) || n < 100)
             RefuseValue("--ping-timeout takes milliseconds from 100 to 100000");
           o.ping_timeout_ms = static_cast<uint32_t>(n);
         },
         "time-out of each echo request (default 3000)")
      ->type_name("MS")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option_function<std::string>(
         "--limit",
         [&o](const std::string& v) {
           uint64_t n = 0;
           // The upper bound stops one below kNoSearchLimit. This keeps a limit given by the user
           // distinct from the "no limit" value that RunDiscover uses when --limit is absent.
           if (!ParseNumber(v, kNoSearchLimit - 1, &n) || n < 1)
             RefuseValue("--limit takes a number of computers from 1");
           o.limit = static_cast<uint32_t>(n);
         },
         "stop after this many computers (default: no limit)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--add-to-queue", o.add_to_queue, "append the computers found to the machine queue");
  AddJsonOption(app, &o.json);
}

// A throwaway Options exists only so that Define can register the options whose help text goes
// between the synopsis and the footer.
std::string DiscoverHelp() {
  Options o;
  auto app = NewCommandParser("discover");
  Define(*app, o);
  return std::string(kSynopsis) + OptionsHelp(*app) + std::string(kFooter);
}

int UsageError(Io& io, const std::string& message) {
  io.err << "quorvane-cli discover: " << EscapeForTerminal(message) << "\n"
         << "Run 'quorvane-cli help discover' for the options.\n";
  return kExitUsage;
}

// Builds one JSON object followed by a newline, so the output holds one object per line. The
// Windows, service pack, bitness and users fields appear only when any kEnumWmiFlags bit is set on
// the unit. "error" appears only when that query left a non-empty error.
std::string UnitJson(const EnumerationResult& u) {
  std::string s = "{\"computer\":";
  AppendJsonString(s, u.computer_name);
  s += ",\"location\":";
  AppendJsonString(s, u.location);
  s += ",\"group\":";
  AppendJsonString(s, UnitGroup(u));
  s += ",\"ip\":";
  AppendJsonString(s, u.ip_address);
  s += ",\"method\":";
  AppendJsonString(s, SearchMethodText(u));
  s += ",\"location_ou\":";
  AppendJsonString(s, u.location_ou);
  s += ",\"id\":" + std::to_string(u.id);
  if (u.flags & kEnumWmiFlags) {
    s += ",\"windows\":";
    AppendJsonString(s, WindowsNameText(u));
    s += ",\"service_pack\":";
    AppendJsonString(s, ServicePackText(u));
    s += ",\"bits\":";
    AppendJsonString(s, WindowsBitsText(u));
    s += ",\"users\":";
    AppendJsonString(s, LoggedInUsersText(u));
    if (!u.info.error.empty()) {
      s += ",\"error\":";
      AppendJsonString(s, u.info.error);
    }
  }
  return s + "}\n";
}

std::string UnitLine(const EnumerationResult& u) {
  // Pads to the column width, then adds one separating space. Longer text is not cut: "PC01"
  // becomes 24 characters plus a space, but a 30-character name pushes the later columns right.
  auto pad = [](std::string t, size_t w) {
    if (t.size() < w) t.append(w - t.size(), ' ');
    return t + " ";
  };
  std::string line = pad(u.computer_name, 24) + pad(UnitGroup(u), 16) + pad(u.ip_address, 15) + SearchMethodText(u);
  if (u.flags & kEnumWmiFlags) {
    line += "  " + WindowsNameText(u) + " / " + ServicePackText(u) + " / " + WindowsBitsText(u) + " / " +
            LoggedInUsersText(u);
  }
  // The whole line is escaped, so control characters in names reported by the network do not reach
  // the terminal raw.
  return EscapeForTerminal(line) + "\n";
}

int RunDiscover(const std::vector<std::string>& args, Io& io) {
  TSettings& settings = TSettings::Instance();
  // Settings are loaded before parsing because the IP address limit checked below comes from them,
  // not from an option.
  LoadRunSettings(settings, io, "discover");
  Options o;
  {
    auto app = NewCommandParser("discover");
    Define(*app, o);
    if (std::optional<std::string> error = ParseOptions(*app, args)) return UsageError(io, *error);
  }
  EnumerationParams params;
  params.method = 0;
  // The browse list is used when it is asked for, or when neither --directory nor --ip-range is
  // given. With only --ip-range, method holds just kEnumIpRange plus any modifier flags.
  if (o.winnet || (!o.directory && o.ranges.empty())) params.method |= kEnumWinInetApi;
  // --directory also turns on kEnumNetbiosNames.
  if (o.directory) params.method |= kEnumActiveDirectory | kEnumNetbiosNames;
  if (!o.ranges.empty()) params.method |= kEnumIpRange;
  if (o.resolve) params.method |= kEnumIpResolve;
  if (o.online_only) params.method |= kEnumOnlineOnly;
  if (o.os) params.method |= kEnumWmiFlags;
  params.ip_ranges = o.ranges;
  params.thread_count = o.threads.value_or(50);
  params.ping_timeout_ms = o.ping_timeout_ms;
  params.search_limit = o.limit.value_or(kNoSearchLimit);
  params.max_ip_addresses = static_cast<uint64_t>(settings.Integer(SettingKey::kMaxIpRangeAddresses));
  // Refused before the platform is even opened.
  if (Status s = CheckAddressLimit(params.ip_ranges, params.max_ip_addresses); !s) {
    // A range set over the limit is reported as bad usage (exit 2), not as a failed enumeration.
    return UsageError(io, s.message());
  }

  std::string error;
  platform::IPlatform* p = io.platform(&error);
  if (!p) {
    io.err << "quorvane-cli discover: " << error << "\n";
    return kExitFailed;
  }
  // This is checked after the platform is opened and before Start, so a stop that arrived while
  // opening starts no enumeration at all.
  if (StoppedBeforeStart(io)) {
    io.err << "quorvane-cli discover: stopped before the enumeration began\n";
    return kExitFailed;
  }

  NetworkEnumerator enumerator(*p);
  // mu guards table, tree, computers and the output. Every result callback takes it first, so
  // reports arriving together neither corrupt the stores nor interleave lines.
  std::mutex mu;
  EnumerationTable table;
  EnumerationTree tree;
  int computers = 0;
  bool terminated = false;
  Status started = enumerator.Start(
      params,
      [&](const EnumerationResult& u) {
        std::lock_guard<std::mutex> lock(mu);
        // A vanished unit is removed from both stores and is neither printed nor counted.
        if (u.kind == kUnitVanished) {
          table.RemoveUnit(u);
          tree.RemoveUnit(u);
          return true;
        }
        table.AddUnit(u);
        tree.AddUnit(u);
        if (!u.final) return true;  // the final report follows
        // Only the final report of a computer is counted and printed. Earlier reports only update
        // table and tree, so each computer gives one output line.
        ++computers;
        io.out << (o.json ? UnitJson(u) : UnitLine(u));
        io.out.flush();
        return true;
      },
      [&](bool t) { terminated = t; });
  if (!started) {
    io.err << "quorvane-cli discover: " << started.message() << "\n";
    return kExitFailed;
  }
  {
    // Ctrl+C is forwarded to the enumerator only while Wait runs. Leaving the block unregisters
    // the callback before the results are saved.
    std::stop_callback on_stop(io.stop, [&] { enumerator.RequestStop(); });
    enumerator.Wait();
  }

  // A stopped run still saves and reports what it found, but it exits 1.
  int rc = terminated ? kExitFailed : kExitOk;
  const ProgramFolders& folders = io.program_folders();
  // Files are written only when something was found, so an empty run leaves earlier results in
  // place. Table and tree are saved separately, and a failure of one sets exit 1 without skipping
  // the other.
  if (!table.empty()) {
    if (Status s = SaveComputerList(EnumerationTableFilePath(folders), table.rows()); !s) {
      io.err << "quorvane-cli discover: Failed to save enumeration results to file: " << s.message() << "\n";
      rc = kExitFailed;
    }
  }
  if (!tree.empty()) {
    if (Status s = SaveTreeFile(EnumerationTreeFilePath(folders), tree); !s) {
      io.err << "quorvane-cli discover: Failed to save enumeration results to file: " << s.message() << "\n";
      rc = kExitFailed;
    }
  }
  if (o.add_to_queue && !table.empty()) {
    MachineQueue queue;
    const auto file = MachineQueueFilePath(folders);
    // An existing queue is loaded first so the new rows are appended to it. If loading fails,
    // nothing is saved; this is the case the "not changed" message reports.
    Status s = std::filesystem::exists(file) ? queue.LoadFile(file) : Status::Ok();
    if (s) {
      for (HostEntry& h : table.QueueRowsFor({0})) queue.Append(std::move(h));
      s = queue.SaveFile(file);
    }
    if (!s) {
      io.err << "quorvane-cli discover: the machine queue was not changed: " << s.message() << "\n";
      rc = kExitFailed;
    }
  }
  // The summary goes to stderr, so stdout holds only computer lines or JSON objects. For example:
  // "1 computer found (stopped)".
  io.err << computers << (computers == 1 ? " computer" : " computers") << " found"
         << (terminated ? " (stopped)" : "") << "\n";
  return rc;
}

}  // namespace

// The extern declaration gives this namespace-scope const object external linkage, which it would
// otherwise lack, so it can be referred to from other files.
extern const Command kDiscoverCommand;
const Command kDiscoverCommand = {
    "discover", "find the computers of the network (browse list, directory, IP ranges)", {}, &RunDiscover,
    &DiscoverHelp};

}  // namespace quorvane::cli
