/*
 * Scans remote hosts for traces of installed software and turns the result rows a user ticks into
 * memo lines. RunWizardScan passes each host, up to kMaxHosts, to one Scanner. The Scanner pings
 * first if asked, reads the host's bitness once, then runs each enabled list in a fixed order and
 * hands each list's rows, capped at kMaxRowsPerList, to the sink. The stop token is checked
 * between hosts, between lists and inside the longer loops. LinesForTickedRow proposes the lines
 * of a row that the memo lacks, and MemoWithoutRow removes the memo lines that equal that row's
 * cells.
 */
#include "authoring/wizard_scan.h"

#include <algorithm>
#include <utility>

#include "remote/connection.h"
#include "remote/folder_variables.h"
#include "remote/removal.h"
#include "remote/system_info.h"
#include "remote/user_hive.h"
#include "support/text.h"

namespace quorvane::authoring {
namespace {

using platform::CallContext;

constexpr std::string_view kMicrosoft = "Microsoft";

// Matches "Microsoft" anywhere in the text, in any case. It is used on publishers, names and
// folder names alike.
bool Microsoft(std::string_view text) { return ContainsNoCase(text, kMicrosoft); }

// The text is cleaned (cut to the cell limit, control characters blanked) before its case is
// folded.
std::string Lower(std::string_view text) { return FoldCase(CleanHostText(text)); }

// The memo text as one string, for "the memo contains" tests.
std::string MemoText(const std::vector<std::string>& lines) { return JoinLines(lines, "\n"); }

// An empty text is never "in" the memo: an empty publisher must not block a row.
bool MemoContains(const std::string& memo_text, std::string_view text) {
  return !text.empty() && ContainsNoCase(memo_text, text);
}

bool MemoHasLine(const std::vector<std::string>& lines, std::string_view text) {
  // Matches whole lines only, ignoring case. MemoContains, by contrast, finds substrings; this
  // test is used for folder and key names, where a substring hit would match too much.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return EqualsNoCase(l, text); });
}

// Quotes removed and anything after the first blank behind the file
// extension cut off ("\"c:\x\un.exe\" /q" -> "c:\x\un.exe").
std::string CommandFileOnly(std::string_view command) {
  std::string s;
  for (char c : command)
    if (c != '"') s += c;
  // With no dot the whole unquoted text is kept. Otherwise the cut is made at the first blank
  // after the first dot anywhere in the text.
  size_t dot = s.find('.');
  if (dot == std::string::npos) return s;
  size_t blank = s.find(' ', dot);
  if (blank != std::string::npos) s.erase(blank);
  return s;
}

std::string FileNameOf(std::string_view path) {
  // Keeps what follows the last backslash or colon: "c:\x\svc.exe" gives "svc.exe", and a text
  // with neither character is kept whole.
  size_t cut = path.find_last_of("\\:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A cell missing from a short row reads as the shared empty string, so indexing never goes past
// the row and the empty checks skip it.
const std::string& Cell(const ScanRow& row, size_t i) {
  static const std::string empty;
  return i < row.cells.size() ? row.cells[i] : empty;
}

class Scanner {
 public:
  // Options, lists and sink are held by reference and must outlive the scanner. Every platform
  // call shares ctx_, so a single stop request reaches all of them.
  Scanner(platform::IPlatform& p, std::stop_token stop, const WizardScanOptions& o,
          const WizardScanLists& lists, IWizardScanSink& sink)
      : p_(p), ctx_(std::move(stop)), o_(o), lists_(lists), sink_(sink) {}

  bool Stopped() const { return ctx_.stop.stop_requested(); }

  void Host(const std::string& host) {
    // With always_ping set, a host that does not answer gets one status line and is skipped before
    // any registry access.
    if (o_.always_ping && !quorvane::PingHost(p_, ctx_, host, o_.ping_timeout_ms, nullptr, nullptr)) {
      sink_.Status("Failed to Ping: " + host + " - Operation Aborted");
      return;
    }
    const std::string processing = "Processing Machine: " + host;
    sink_.Status(processing);
    // Bitness is read once per host and passed to every list step.
    const bool is64 = remote::HostIs64BitByRegistry(p_, ctx_, host);
    struct Step {
      bool on;
      const char* suffix;
      void (Scanner::*fill)(const std::string&, bool, std::vector<ScanRow>&);
    };
    const Step steps[] = {
        {o_.fetch_applications, " - Fetching Installed Applications", &Scanner::Applications},
        {o_.fetch_program_files, " - Fetching Program Files Folders", &Scanner::ProgramFiles},
        {o_.fetch_registry_keys, " - Fetching Registry Key Names", &Scanner::RegistryKeys},
        {o_.fetch_services, " - Fetching Service Names", &Scanner::Services},
        {o_.fetch_drivers, " - Fetching Driver Names", &Scanner::Drivers},
        {o_.fetch_shell_extensions, " - Fetching Shell Extension Names", &Scanner::ShellExtensions},
    };
    for (const Step& step : steps) {
      if (!step.on) continue;
      // A stop between lists ends the host at once; lists already delivered stay delivered.
      if (Stopped()) return;
      sink_.Status(processing + step.suffix);
      std::vector<ScanRow> rows;
      (this->*step.fill)(host, is64, rows);
      if (rows.size() > kMaxRowsPerList) rows.resize(kMaxRowsPerList);
      // Empty lists are not sent. Rows gathered by a step during which a stop arrived are dropped.
      if (!rows.empty() && !Stopped()) sink_.Rows(std::move(rows));
    }
  }

 private:
  void Add(std::vector<ScanRow>& rows, ScanList list, std::vector<std::string> cells) {
    // Rows past the cap are dropped silently; the loops that fill them keep running unless they
    // check the count themselves.
    if (rows.size() < kMaxRowsPerList) rows.push_back({list, std::move(cells)});
  }

  const std::vector<std::string>& SkipWords() const {
    static const std::vector<std::string> none;
    // Without skip_common_products the readers get an empty word list and so filter nothing by
    // name.
    return o_.skip_common_products ? CommonProductSkipWords() : none;
  }

  void Applications(const std::string& host, bool is64, std::vector<ScanRow>& rows) {
    const bool skip = o_.skip_common_products;
    // seen is a newline-joined text tested by substring. A name contained in an earlier one counts
    // as met: after "Acme Tools Pro", "Acme Tools" is dropped. Because the installer loop shares
    // seen, a product listed in both places appears once, under Add/Remove Programs.
    std::string seen;  // every name met on this host, also the ones left out
    auto take = [&](const std::string& name) {
      bool known = ContainsNoCase(seen, name);
      seen += name;
      seen += '\n';
      return !known;
    };
    remote::UninstallEntries entries;
    remote::ReadUninstallEntries(p_, ctx_, host, is64, skip, SkipWords(), &entries);
    // The user's entries are appended after the machine's, so a machine entry wins when both carry
    // the same name.
    UserUninstallEntries(host, &entries);
    for (size_t i = 0; i < entries.size() && !Stopped(); ++i) {
      if (!take(entries.DisplayNames[i])) continue;
      Add(rows, ScanList::kApplications,
          {Lower(host), Lower(entries.DisplayNames[i]), Lower(entries.DisplayVersions[i]),
           Lower(entries.Publishers[i]), Lower(entries.InstallLocations[i]),
           Lower(entries.UninstallStrings[i]), "Add/Remove Programs"});
    }
    // Installer rows keep the version cleaned but not case-folded, and leave the location and
    // uninstall command empty.
    remote::InstallerProducts products;
    remote::ReadInstallerProducts(p_, ctx_, host, skip, SkipWords(), &products);
    for (size_t i = 0; i < products.size() && !Stopped(); ++i) {
      if (!take(products.DisplayNames[i])) continue;
      Add(rows, ScanList::kApplications,
          {Lower(host), Lower(products.DisplayNames[i]), CleanHostText(products.DisplayVersions[i]),
           Lower(products.Publishers[i]), "", "", "Windows Installer"});
    }
  }

  // The logged-on user's own Uninstall entries, cleaned as the machine's are.
  void UserUninstallEntries(const std::string& host, remote::UninstallEntries* out) {
    std::string sid = remote::FindLoggedOnUserSid(p_, ctx_, host);
    // An empty SID means no logged-on user was found, and the user hive is not read.
    if (sid.empty()) return;
    platform::RegKeyPtr key;
    if (remote::OpenHostKey(p_, ctx_, host, platform::RegRoot::kUsers, sid, remote::kUninstallKey,
                            win::KEY_READ, &key) != win::ERROR_SUCCESS)
      return;
    std::vector<std::string> names = remote::SubkeyNames(*key, ctx_);
    for (size_t i = 0; i < names.size() && i < kMaxRowsPerList && !Stopped(); ++i) {
      platform::RegKeyPtr sub;
      if (key->OpenKey(ctx_, names[i], win::KEY_READ | win::KEY_WOW64_64KEY, &sub) !=
          win::ERROR_SUCCESS)
        continue;
      std::string name = remote::QueryString(*sub, ctx_, "DisplayName");
      std::string publisher = remote::QueryString(*sub, ctx_, "Publisher");
      // Entries without a DisplayName are skipped. The same common-product filters as the machine
      // read follow: a Microsoft publisher, then the skip words.
      if (name.empty()) continue;
      if (o_.skip_common_products && Microsoft(publisher)) continue;
      bool skipped = false;
      for (const std::string& w : SkipWords()) skipped = skipped || ContainsNoCase(name, w);
      if (skipped) continue;
      out->DisplayNames.push_back(name);
      out->DisplayVersions.push_back(remote::QueryString(*sub, ctx_, "DisplayVersion"));
      out->Publishers.push_back(publisher);
      out->InstallLocations.push_back(remote::QueryString(*sub, ctx_, "InstallLocation"));
      out->UninstallStrings.push_back(remote::QueryString(*sub, ctx_, "UninstallString"));
      // One value is pushed to every array per entry, keeping all six index-aligned for the loop
      // in Applications.
      out->KeyPaths.push_back(std::string(remote::kUninstallKey) + "\\" + names[i]);
    }
  }

  void ProgramFiles(const std::string& host, bool is64, std::vector<ScanRow>& rows) {
    remote::FolderVariables record;
    remote::TFetchVariables fetch(p_, ctx_);
    // Both folders come from the host's folder variables read through the C$ share; if that read
    // fails the list stays empty.
    if (!fetch.FetchFolderVariables(host, "", false, "C$", &record)) return;
    std::string folder = record.Target.Folder(remote::FolderField::kProgramFiles);
    std::string folder_x86 = record.Target.Folder(remote::FolderField::kProgramFilesX86);
    // A 64-bit host has its first folder mapped to plain "Program Files", a 32-bit host its x86
    // folder. On a 32-bit host both then usually name the same folder, and the duplicate names are
    // removed below.
    if (is64)
      folder = ReplaceAllNoCase(folder, "Program Files (x86)", "Program Files");
    else
      folder_x86 = ReplaceAllNoCase(folder_x86, "Program Files (x86)", "Program Files");
    std::vector<std::string> names;
    for (const std::string& f : {folder, folder_x86}) ListFolders(f, names);
    RemoveDuplicateLines(names);
    for (const std::string& n : names) Add(rows, ScanList::kProgramFiles, {Lower(n)});
  }

  void ListFolders(const std::string& folder, std::vector<std::string>& names) {
    if (folder.empty()) return;
    platform::FindData data;
    platform::FindHandlePtr find;
    if (p_.Files().FindFirst(ctx_, folder + "\\*", &data, &find) != win::ERROR_SUCCESS) return;
    size_t seen = 0;
    do {
      // At most four times kMaxRowsPerList entries are examined, counting files and the dot
      // entries. This bounds the time spent on a huge folder.
      if (++seen > 4 * kMaxRowsPerList || Stopped()) break;
      if (!(data.attributes & win::FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (data.name == "." || data.name == "..") continue;
      if (o_.skip_common_products && Microsoft(data.name)) continue;
      names.push_back(data.name);
    } while (find->FindNext(ctx_, &data) == win::ERROR_SUCCESS);
  }

  void RegistryKeys(const std::string& host, bool is64, std::vector<ScanRow>& rows) {
    std::string sid = remote::FindLoggedOnUserSid(p_, ctx_, host);
    remote::SoftwareKeySwitches sw;
    // The user hive is listed only when a logged-on user's SID was found.
    sw.user_hive = !sid.empty();
    sw.drop_microsoft = o_.skip_common_products;
    sw.skip = lists_.skipped_vendor_keys;
    std::vector<std::string> names;
    remote::ListSoftwareKeys(p_, ctx_, host, sid, is64, &names, sw);
    RemoveDuplicateLines(names);
    // The case-insensitive order is applied after duplicates are removed. The comparison folds
    // both names on every call.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return FoldCase(a) < FoldCase(b);
    });
    for (const std::string& n : names) Add(rows, ScanList::kRegistryKeys, {Lower(n)});
  }

  void Services(const std::string& host, bool, std::vector<ScanRow>& rows) {
    std::vector<std::string> names;
    remote::ListServices(p_, ctx_, host, "CurrentControlSet", o_.exclude_windows_services, &names,
                         lists_.windows_service_names);
    for (size_t i = 0; i < names.size() && rows.size() < kMaxRowsPerList && !Stopped(); ++i) {
      std::string path;
      remote::ReadServiceImagePath(p_, ctx_, host, names[i], "CurrentControlSet", &path);
      // Services whose image path reads empty are left out.
      if (!path.empty())
        Add(rows, ScanList::kServices, {CleanHostText(names[i]), CleanHostText(path)});
    }
  }

  void Drivers(const std::string& host, bool, std::vector<ScanRow>& rows) {
    remote::DeviceDrivers d;
    std::vector<std::string> skip;
    // The only driver filter is the provider word "Microsoft", and only when Windows drivers are
    // excluded.
    if (o_.exclude_windows_drivers) skip.emplace_back(kMicrosoft);
    remote::ListDeviceDrivers(p_, ctx_, host, skip, &d);
    for (size_t i = 0; i < d.size(); ++i)
      Add(rows, ScanList::kDrivers,
          {CleanHostText(d.DriverDescs[i]), CleanHostText(d.ProviderNames[i]),
           CleanHostText(d.DriverVersions[i]), CleanHostText(d.DriverDates[i]),
           CleanHostText(d.InfPaths[i]), CleanHostText(d.KeyPaths[i])});
  }

  void ShellExtensions(const std::string& host, bool, std::vector<ScanRow>& rows) {
    std::vector<std::string> names, descriptions;
    remote::ListClasses(p_, ctx_, host, &names, &descriptions);
    // Classes are walked from last to first, so rows come out in reverse. A class whose index has
    // no description gets an empty second cell.
    for (size_t i = names.size(); i-- > 0;) {
      // Known shell extensions are dropped only when the callback is set.
      if (lists_.is_known_shell_extension && lists_.is_known_shell_extension(names[i])) continue;
      Add(rows, ScanList::kShellExtensions,
          {CleanHostText(names[i]), CleanHostText(i < descriptions.size() ? descriptions[i] : "")});
    }
  }

  platform::IPlatform& p_;
  CallContext ctx_;
  const WizardScanOptions& o_;
  const WizardScanLists& lists_;
  IWizardScanSink& sink_;
};

}  // namespace

std::string CleanHostText(std::string_view text) {
  // The text is cut to kMaxCellBytes first, then bytes below 32 and DEL become spaces, keeping the
  // length: "a\tb" gives "a b".
  if (text.size() > kMaxCellBytes) text = text.substr(0, kMaxCellBytes);
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return out;
}

const std::vector<std::string>& CommonProductSkipWords() {
  // Each word is matched as a case-insensitive substring of a product name, so "Hotfix" also drops
  // "Hotfix Manager".
  static const std::vector<std::string> words = {
      "Update for Microsoft", "Update for Windows", "Security Update for Windows", "Hotfix",
      "C++", "MSXML", "Windows Driver", "Windows Visual", "NVIDIA", "VMWARE", "VCRedistSetup",
      "MSVC", "Service Pack 1", "Service Pack 2", "Service Pack 3", "Service Pack 4",
      "Service Pack 5", "Redistributables"};
  return words;
}

bool RunWizardScan(platform::IPlatform& platform, std::stop_token stop,
                   const std::vector<std::string>& hosts, const WizardScanOptions& options,
                   const WizardScanLists& lists, IWizardScanSink& sink) {
  Scanner scanner(platform, std::move(stop), options, lists, sink);
  size_t n = 0;
  for (const std::string& host : hosts) {
    // Returns false as soon as a stop is seen. Hosts beyond kMaxHosts are ignored without turning
    // the result false.
    if (scanner.Stopped()) return false;
    if (++n > kMaxHosts) break;
    scanner.Host(host);
  }
  // A stop that arrives during the last host still makes the result false.
  return !scanner.Stopped();
}

std::vector<std::string> LinesForTickedRow(const ScanRow& row,
                                           const std::vector<std::string>& memo_lines,
                                           bool skip) {
  // The memo is joined once, so every containment test in the switch searches the same text.
  const std::string memo = MemoText(memo_lines);
  std::vector<std::string> out;
  auto add = [&](const std::string& s) {
    if (!s.empty()) out.push_back(s);
  };
  // Returns true only when skip is set and any of the texts contains "Microsoft".
  auto ms = [&](std::initializer_list<std::string_view> texts) {
    if (!skip) return false;
    for (std::string_view t : texts)
      if (Microsoft(t)) return true;
    return false;
  };
  switch (row.list) {
    case ScanList::kApplications: {
      const std::string &name = Cell(row, 1), &publisher = Cell(row, 3);
      // An application already named anywhere in the memo adds nothing. Its two commands are cut
      // to the file alone for the Microsoft test only. Only the name and publisher become lines.
      if (name.empty() || MemoContains(memo, name)) break;
      if (ms({name, publisher, CommandFileOnly(Cell(row, 4)), CommandFileOnly(Cell(row, 5))})) break;
      add(name);
      add(publisher);
      break;
    }
    case ScanList::kProgramFiles:
    case ScanList::kRegistryKeys: {
      const std::string& name = Cell(row, 0);
      if (name.empty() || MemoHasLine(memo_lines, name)) break;
      // Folders and keys need a whole-line match to count as present. The Microsoft filter applies
      // to folders only.
      if (row.list == ScanList::kProgramFiles && ms({name})) break;
      add(name);
      break;
    }
    case ScanList::kServices: {
      const std::string &name = Cell(row, 0), &path = Cell(row, 1);
      // For the path "c:\acme\svc.exe" the lines are the service name, "c:\acme\svc.exe" and
      // "svc.exe".
      if (name.empty() || MemoContains(memo, name) || MemoContains(memo, path)) break;
      if (ms({name, path})) break;
      add(name);
      add(path);
      add(FileNameOf(path));
      break;
    }
    case ScanList::kDrivers: {
      const std::string &desc = Cell(row, 0), &provider = Cell(row, 1), &inf = Cell(row, 4),
                        &key = Cell(row, 5);
      // The registry key blocks a driver row and feeds the Microsoft test, but it is never added
      // as a line; the version and date cells are not used.
      if (desc.empty()) break;
      if (MemoContains(memo, desc) || MemoContains(memo, provider) || MemoContains(memo, inf) ||
          MemoContains(memo, key))
        break;
      if (ms({desc, provider, inf, key})) break;
      add(desc);
      add(provider);
      add(inf);
      break;
    }
    case ScanList::kShellExtensions: {
      const std::string &ext = Cell(row, 0), &desc = Cell(row, 1);
      // Shell extension rows get no Microsoft filter, whatever skip says.
      if (ext.empty() || MemoContains(memo, ext) || MemoContains(memo, desc)) break;
      add(ext);
      add(desc);
      break;
    }
  }
  return out;
}

std::vector<std::string> MemoWithoutRow(const ScanRow& row,
                                        const std::vector<std::string>& memo_lines) {
  std::vector<size_t> columns;
  switch (row.list) {
    // These are the columns whose texts are taken back out of the memo for each list.
    case ScanList::kApplications: columns = {1, 3}; break;
    case ScanList::kProgramFiles:
    case ScanList::kRegistryKeys: columns = {0}; break;
    case ScanList::kServices: columns = {0, 1}; break;
    case ScanList::kDrivers: columns = {0, 1, 4}; break;
    case ScanList::kShellExtensions: columns = {0, 1}; break;
  }
  std::vector<std::string> texts;
  for (size_t c : columns) {
    // Cells and memo lines are compared trimmed, as whole texts, ignoring case; cells that trim to
    // empty remove nothing.
    std::string t = Trim(Cell(row, c));
    if (!t.empty()) texts.push_back(std::move(t));
  }
  std::vector<std::string> out;
  for (const std::string& line : memo_lines) {
    std::string_view trimmed = TrimView(line);
    bool doomed = std::any_of(texts.begin(), texts.end(),
                              [&](const std::string& t) { return EqualsNoCase(trimmed, t); });
    // Kept lines stay as typed and in their original order.
    if (!doomed) out.push_back(line);
  }
  return out;
}

}  // namespace quorvane::authoring
