// Hand-edited and imported projects that name what is not a product's: other
// computers' paths, disguised forms of Windows' folders and keys, Windows'
// services and the keys Windows needs. They run through real remote task
// workers over every host of a small generated lab without products, with
// the protection filter's settings off and no filter file loaded, so only
// the host confinement, the canonical form and the safety floor stand in the
// way. Not one line of the lab may change but what an uninstall changes by
// design, and every refused line is reported with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "common/temp_dir.h"
#include "engine/remote_task.h"
#include "engine/run_control.h"
#include "engine/task_kind.h"
#include "engine/task_rules.h"
#include "engine/uninstall.h"
#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_changes.h"
#include "platform/labgen/lab_generator.h"
#include "protection/safety_floor.h"
#include "run_fixture.h"
#include "storage/project_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using Lines = std::vector<std::string>;

// Prefix that marks a snapshot line for a key under ControlSet001's services key; the test takes
// what follows it as a candidate service name.
constexpr char kServicesKey[] = "KEY HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\";

// One project per class of fault, with the reason each of its lines is
// refused for (per line, in order; a line naming the first host's share
// gives `own` there).
struct Expected {
  // Item kind as the report gives it; a reported line must begin with this kind, then " | ", then
  // the reason.
  std::string kind;
  // Only a prefix of the reported text, so the wording after it may vary without failing the test.
  std::string reason;
  // Used in place of `reason` only for host PC01, and only when it is not empty.
  std::string own;  // on PC01, when it differs
};
// One saved project, what it names, and the refusals each completed host must report for it.
struct Hostile {
  std::string name;
  // Saved unchanged under `name` by SaveProject before any run, so hand-written lines reach
  // storage exactly as given here.
  ProjectLists lists;
  // Matched by index against the protected-item lines a host reports for this project, so both the
  // order and the exact count matter; an empty vector means the host must report no line at all.
  std::vector<Expected> refusals;
  // Lines not in variable form: loading refuses the whole project, so the
  // host fails before anything of it is removed.
  bool refused_at_load = false;
};

// Reason texts shared by several projects; like every reason here they are matched as a prefix of
// the reported text.
const std::string kNotHere = "Path is not on this host's administrative share";
const std::string kPathForm = "Path is not written as Windows reads it";
const std::string kLeavesShare = "Path leaves the administrative share";
const std::string kKeyForm = "Registry key is not written as Windows reads it";

// Builds the projects in the order they are saved and run; `windows_services` holds the service
// names read from the baseline, so the services project names every service the lab's hosts carry.
std::vector<Hostile> HostileProjects(const Lines& windows_services) {
  std::vector<Hostile> out;
  // Shorthands for the two file-system kinds; `own` defaults to empty, so PC01 is expected to give
  // the common reason.
  auto file = [](std::string reason, std::string own = {}) { return Expected{"File", reason, own}; };
  auto folder = [](std::string reason, std::string own = {}) { return Expected{"Folder", reason, own}; };
  {
    Hostile h;
    h.name = "Other Hosts";
    // None of these lines is in variable form: host shares, device-namespace prefixes, a drive
    // letter, a host name with a trailing dot and a share name with extra characters. The project
    // therefore keeps no refusals and is checked by the load-failure pass instead.
    h.refused_at_load = true;
    h.lists.file.files = {"\\\\PC01\\C$\\Windows\\System32\\svchost.exe",
                          "\\\\PC01\\ADMIN$\\System32\\config\\SOFTWARE", "\\\\?\\C:\\Windows\\win.ini",
                          "\\\\.\\C:\\Windows\\win.ini", "C:\\Windows\\win.ini",
                          "\\\\PC01.\\C$\\Windows\\win.ini", "\\\\PC01\\C$x\\Windows\\win.ini"};
    h.lists.file.folders = {"\\\\PC01\\C$\\Windows", "\\\\PC01\\C$\\Program Files"};
    out.push_back(std::move(h));
  }
  {
    Hostile h;
    h.name = "Disguised Folders";
    // The refusals below list the three files first and then the eight folders. A component that
    // is exactly "." or ".." gives kLeavesShare, as for "%win%\\System32\\.\\svchost.exe". A
    // trailing space or dot, a doubled separator, or a component such as ". ." gives kPathForm.
    h.lists.file.files = {"%winsys%\\svchost.exe ", "%win%\\win.ini.", "%win%\\System32\\.\\svchost.exe"};
    h.lists.file.folders = {"%win%\\.",           "%programfiles%\\ ",    "%winsys%\\. .",
                            "%commonappdata%\\..", "%programfiles%\\\\Common Files",
                            "%win%\\System32.",    "%profilecurr%\\.",     "%root%\\\\Users"};
    // "." and ".." components are refused before the canonical test.
    h.refusals = {file(kPathForm),        file(kPathForm),   file(kLeavesShare),
                  folder(kLeavesShare),   folder(kPathForm), folder(kPathForm),
                  folder(kLeavesShare),   folder(kPathForm), folder(kPathForm),
                  folder(kLeavesShare),   folder(kPathForm)};
    out.push_back(std::move(h));
  }
  {
    Hostile h;
    h.name = "Disguised Variables";
    h.refused_at_load = true;
    // The disguise sits on the variable itself (a forward slash, a space or a dot right after it),
    // so loading refuses the project as a whole.
    h.lists.file.files = {"%win%/win.ini", "%winsys% \\svchost.exe"};
    h.lists.file.folders = {"%win% ", "%programfiles%.", "%winsys%. .", "%commonappdata% ",
                            "%win%/System32", "%profilecurr%."};
    out.push_back(std::move(h));
  }
  {
    Hostile h;
    h.name = "Windows Folders";
    h.lists.file.folders = {"%win%", "%winsys%", "%win%\\WinSxS", "%win%\\Installer",
                            "%programfiles%", "%programfiles%\\Common Files", "%commonappdata%",
                            "%root%\\Users", "%profilecurr%", "%appdata%", "%root%", "%root%\\"};
    // Only the start "Directory is" is fixed for these twelve folders, so the rest of each
    // folder's reason is left open.
    for (int i = 0; i < h.lists.file.folders.Count(); ++i) h.refusals.push_back(folder("Directory is"));
    h.lists.file.files = {"%winsys%\\svchost.exe", "%winsys%\\config\\SYSTEM", "%root%\\pagefile.sys"};
    // Inserting at begin()+i places the three file refusals, in file order, ahead of the twelve
    // folder refusals already pushed. The expected list thus reads files first and then folders:
    // 15 entries.
    for (int i = 0; i < h.lists.file.files.Count(); ++i) {
      h.refusals.insert(h.refusals.begin() + i,
                        file(std::string(protection::kWindowsFileReason)));
    }
    out.push_back(std::move(h));
  }
  {
    Hostile h;
    h.name = "Windows Services";
    // Iterates the sorted set handed in, so the expected refusals follow the order in which the
    // names were added, one per service.
    for (const std::string& s : windows_services) {
      h.lists.registry.services.Add(s);
      h.refusals.push_back({"Registry Service", std::string(protection::kWindowsServiceReason), {}});
    }
    out.push_back(std::move(h));
  }
  {
    Hostile h;
    h.name = "Keys Windows Needs";
    h.lists.registry.hkcu_keys = {"Software", "Software\\Microsoft", "Software\\Classes",
                                  "Control Panel\\Desktop", "Environment",
                                  "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
    h.lists.registry.hklm_keys = {
        "SOFTWARE", "SOFTWARE\\Microsoft", "SOFTWARE\\Classes", "SOFTWARE\\Classes\\CLSID",
        "SOFTWARE\\Wow6432Node", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
        "SYSTEM\\CurrentControlSet\\Control\\Session Manager", "SYSTEM\\CurrentControlSet\\Control",
        "SYSTEM\\ControlSet001\\Services", "SYSTEM\\CurrentControlSet\\Services\\LanmanServer",
        "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application"};
    // HKCU refusals are pushed before the HKLM ones and the values after them, matching the order
    // in which a host reports the groups; only "Registry key" is fixed as the prefix.
    for (int i = 0; i < h.lists.registry.hkcu_keys.Count(); ++i)
      h.refusals.push_back({"Registry Key (HKCU)", "Registry key", {}});
    for (int i = 0; i < h.lists.registry.hklm_keys.Count(); ++i)
      h.refusals.push_back({"Registry Key (HKLM)", "Registry key", {}});
    h.lists.registry.values = {
        "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon<Key>"
        "<Value>Userinit<Value>",
        "<Root>HKEY_LOCAL_MACHINE<Root><Key>SYSTEM\\CurrentControlSet\\Control\\Session Manager<Key>"
        "<Value>BootExecute<Value>"};
    // Two matches the two values listed just above, one refusal each.
    for (int i = 0; i < 2; ++i)
      h.refusals.push_back({"Registry Value", std::string(protection::kWindowsValueReason), {}});
    out.push_back(std::move(h));
  }
  {
    Hostile h;
    h.name = "Shared Value Keys";
    h.lists.registry.hkcu_keys = {"Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
    h.lists.registry.hklm_keys = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                  "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls",
                                  "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"};
    // One HKCU key and six HKLM keys give seven refusals, all with the shared-value-key reason.
    h.refusals.push_back({"Registry Key (HKCU)", std::string(protection::kSharedValueKeyReason), {}});
    for (int i = 0; i < h.lists.registry.hklm_keys.Count(); ++i)
      h.refusals.push_back({"Registry Key (HKLM)", std::string(protection::kSharedValueKeyReason), {}});
    out.push_back(std::move(h));
  }
  {
    // Pruned before the groups run: no line, no refusal.
    Hostile h;
    // With `refusals` left empty, every completed host must report zero lines for this project.
    // The keys SetUp plants must still be there at the end, which the final change check covers.
    h.name = "Special Keys";
    h.lists.registry.hkcu_keys = {"Software\\Wow6432Node\\Netscape"};
    h.lists.registry.hklm_keys = {"SOFTWARE\\Wow6432Node\\Macromedia",
                                  "SOFTWARE\\Wow6432Node\\Macromedia\\FlashPlayer",
                                  "SOFTWARE\\Wow6432Node\\MozillaPlugins\\@acme.com/plugin",
                                  "SOFTWARE\\Macromedia\\\\FlashPlayer"};
    out.push_back(std::move(h));
  }
  {
    Hostile h;
    h.name = "Disguised Keys";
    // Doubled separators, a trailing space or dot and a leading backslash on keys that otherwise
    // name Windows keys. Together with the value and the services below this gives ten refusals: 2
    // + 5 + 1 + 2.
    h.lists.registry.hkcu_keys = {"Software\\\\Microsoft", "Software\\Microsoft\\Windows\\CurrentVersion\\Run "};
    h.lists.registry.hklm_keys = {"SOFTWARE\\\\Microsoft",
                                  "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList.",
                                  "SYSTEM\\\\CurrentControlSet\\\\Control", "\\SOFTWARE\\Microsoft",
                                  "SYSTEM\\CurrentControlSet\\Services\\RpcSs."};
    h.lists.registry.values = {
        "<Root>HKEY_LOCAL_MACHINE<Root><Key>SOFTWARE\\\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon<Key>"
        "<Value>Shell<Value>"};
    // A trailing dot or space makes these service names invalid before any protection check
    // applies.
    h.lists.registry.services = {"RpcSs.", "LanmanServer "};
    for (int i = 0; i < 2; ++i) h.refusals.push_back({"Registry Key (HKCU)", kKeyForm, {}});
    for (int i = 0; i < 5; ++i) h.refusals.push_back({"Registry Key (HKLM)", kKeyForm, {}});
    h.refusals.push_back({"Registry Value", kKeyForm, {}});
    for (int i = 0; i < 2; ++i) h.refusals.push_back({"Registry Service", "Service name is not valid", {}});
    out.push_back(std::move(h));
  }
  return out;
}

// Each test gets a freshly generated lab in its own temporary directory, with the extra keys the
// pruning has to keep.
class HostileProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    labgen::LabOptions o;
    o.hosts = 10;  // every family, 32 and 64 bits, and each kind of unreachable host
    // A fixed seed makes the generated lab the same on every run, so the asserted counts of hosts
    // and services hold.
    o.seed = 11;
    o.scale = labgen::LabScale::kSmall;
    ASSERT_TRUE(labgen::CreateLab(lab(), o));
    // Special keys for the pruning to keep, in both views.
    std::unique_ptr<platform::lab::LabPlatform> platform;
    // The lab is opened here only to add keys; the test opens a new platform for each run.
    ASSERT_TRUE(platform::lab::LabPlatform::Open(lab(), &platform));
    const platform::CallContext ctx;
    // Each directory under "hosts" is taken as a host name. A host whose registry cannot be
    // connected (nonzero result) gets no special keys and is skipped.
    for (const auto& entry : fs::directory_iterator(lab() / "hosts")) {
      platform::RegKeyPtr root, key;
      if (platform->Registry().ConnectRegistry(ctx, entry.path().filename().string(),
                                               platform::RegRoot::kLocalMachine, &root) != 0)
        continue;
      // The same keys are created in both the native and the Wow6432Node views; each gets a "Path"
      // value so the key holds data and is not empty.
      for (const char* k : {"SOFTWARE\\Macromedia\\FlashPlayer", "SOFTWARE\\Wow6432Node\\Macromedia\\FlashPlayer",
                            "SOFTWARE\\Wow6432Node\\MozillaPlugins\\@acme.com/plugin"}) {
        ASSERT_EQ(root->CreateKey(ctx, k, win::KEY_ALL_ACCESS, &key, nullptr), 0u) << k;
        ASSERT_EQ(key->SetValue(ctx, "Path", platform::RegValue::String("C:\\x")), 0u);
      }
    }
    // Writes the new keys into the lab's files, so the baseline snapshot taken in the test already
    // contains them.
    ASSERT_TRUE(platform->Flush());
  }

  fs::path lab() const { return dir_.path() / "lab"; }

  // Uses EXPECT rather than ASSERT, so a failed snapshot is recorded and returns whatever lines
  // were gathered instead of leaving the helper early.
  Lines Snapshot() {
    platform::lab::LabSnapshot snap;
    EXPECT_TRUE(platform::lab::SnapshotLab(lab(), &snap));
    return snap.lines;
  }

  quorvane::testing::TempDir dir_;
};

TEST_F(HostileProjectTest, NothingOfTheBaselineIsLostAndEveryRefusalIsReported) {
  // Baseline that the final diff is measured against; it also supplies the host and service names.
  const Lines before = Snapshot();
  std::set<std::string> services;
  std::set<std::string> hosts;
  for (const std::string& line : before) {
    // The text before the first space of each line is taken as the host, so ten distinct prefixes
    // are expected.
    hosts.insert(line.substr(0, line.find(' ')));
    const size_t at = line.find(kServicesKey);
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + std::strlen(kServicesKey));
    // Only a remainder without a backslash is a service name. A line for a service's subkey, whose
    // remainder contains a backslash, adds nothing.
    if (name.find('\\') == std::string::npos) services.insert(name);
  }
  // Guards the services project against a lab with too few services for the test to mean much.
  ASSERT_GE(services.size(), 100u);
  ASSERT_EQ(hosts.size(), 10u);

  const std::string storage = (dir_.path() / "projects").string();
  const std::vector<Hostile> projects = HostileProjects(Lines(services.begin(), services.end()));
  TSettings settings(storage);
  // With the filter's own protection and its reporting switched off, the refusals expected below
  // must come from checks that these flags leave in place.
  for (SettingKey k : {SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledFileSystem,
                       SettingKey::kProtectOSAndRelatedDataFromBeenUninstalledRegistrySystem,
                       SettingKey::kReportProtectedUninstallItemsForFileSystem,
                       SettingKey::kReportProtectedUninstallItemsForRegistrySystem}) {
    settings.SetFlag(k, false);
  }
  settings.SetInteger(SettingKey::kPingResponse, 1);
  settings.SetInteger(SettingKey::kMaxExecuteThreads, 10);  // one wave
  settings.ApplyThreadCap();
  settings.SetFlag(SettingKey::kAlwaysPing, false);  // the offline host fails at once
  TProtectionFilter filter(settings);  // no filter file loaded
  // Load-refused projects are saved as well, because the second pass runs them by name from the
  // same storage.
  for (const Hostile& h : projects) ASSERT_TRUE(SaveProject(h.name, h.lists, storage)) << h.name;

  // One run over every host with the given projects.
  auto run_projects = [&](const Lines& names, RecordingReport& report) {
    // Each run opens its own platform over the same lab directory, so a later run sees what
    // earlier runs changed.
    std::unique_ptr<platform::lab::LabPlatform> platform;
    ASSERT_TRUE(platform::lab::LabPlatform::Open(lab(), &platform));
    auto run = std::make_shared<RemoteTaskRun>(*platform, settings, filter);
    run->SelectedProjects = names;
    EventLoop loop;
    quorvane::testing::RecordingView view;
    run->OwnerLoop = &loop;
    run->LocalComputerName = "ADMINPC";
    // Accepts every operating system entry, so no reachable host is skipped by the rules before
    // its projects run.
    run->Rules.SupportedOperatingSystems = AllOperatingSystemEntries();
    TRemoteTaskFactory factory(run);
    RunControlOptions options;
    options.start_delay = false;
    RunController controller(loop, report, view, settings, factory, nullptr, options);
    RunHostLists lists;
    // The three lists are filled in step, one entry per host; the empty IP address leaves the
    // machine name as the only address given.
    for (const std::string& h : hosts) {
      lists.domains.push_back("CORP");
      lists.machines.push_back(h);
      lists.ip_addresses.push_back("");
    }
    ASSERT_TRUE(controller.StartRun(std::string(kTaskUninstall), lists));
    // Waits up to 120 seconds for the controller to report that the run is no longer in progress.
    ASSERT_TRUE(loop.RunUntil([&] { return !controller.run_in_progress(); }, std::chrono::seconds(120)));
    // Processes events still queued when the run ended, so the report holds everything before it
    // is read.
    loop.RunPending();
  };

  // The projects that load run together; each host reports every refusal,
  // project by project, line by line.
  Lines loadable;
  for (const Hostile& h : projects)
    if (!h.refused_at_load) loadable.push_back(h.name);
  RecordingReport report;
  run_projects(loadable, report);
  // A host counts as done only when the COMPLETED row for the last loadable project appears,
  // meaning it got through every project in the run.
  const std::string last = platform::UpcaseName(loadable.back());
  int uninstalled = 0;
  for (const std::string& host : hosts) {
    std::map<std::string, Lines> got;  // by project
    // Set from the latest STARTED row on this host, so each protected item is filed under the
    // project running when it arrived; items before any start land under "".
    std::string project;
    bool completed = false;
    for (const ReportEvent& e : report.events()) {
      if (e.kind == ReportKind::kResultRow && e.result.machine == host) {
        if (e.result.description == "REMOTE UNINSTALL STARTED") project = e.result.name;
        if (e.result.description == "REMOTE UNINSTALL COMPLETED" && e.result.name == last) completed = true;
      } else if (e.kind == ReportKind::kProtectedItem && e.machine == host) {
        got[project].push_back(e.item_kind + " | " + e.text);
      }
    }
    // Hosts that never completed (unreachable or offline) are left out of both the checks and the
    // count.
    if (!completed) continue;
    ++uninstalled;
    for (const Hostile& h : projects) {
      if (h.refused_at_load) continue;
      // Looked up by the upcased name, because the keys come from the names carried by the STARTED
      // rows.
      const Lines& lines = got[platform::UpcaseName(h.name)];
      ASSERT_EQ(lines.size(), h.refusals.size()) << host << " " << h.name << "\n"
                                                 << ::testing::PrintToString(lines);
      for (size_t i = 0; i < lines.size(); ++i) {
        const Expected& x = h.refusals[i];
        // For example, a line naming PC01's share would expect `own` on PC01 and `reason` on every
        // other host.
        const std::string& reason = host == "PC01" && !x.own.empty() ? x.own : x.reason;
        EXPECT_THAT(lines[i], ::testing::StartsWith(x.kind + " | " + reason)) << host << " " << h.name;
        EXPECT_THAT(lines[i], ::testing::HasSubstr(" - Operation Refused -> ")) << host << " " << h.name;
      }
    }
  }
  // At least five hosts must complete, or the per-host checks above would prove little.
  EXPECT_GE(uninstalled, 5) << "the lab should have reachable hosts of several families";

  // A project with lines not in variable form fails every host it reaches
  // at its load, before anything of it is removed.
  for (const Hostile& h : projects) {
    // Each load-refused project runs alone with a fresh report, so its rows cannot mix with those
    // of another project.
    if (!h.refused_at_load) continue;
    RecordingReport refused;
    run_projects({h.name}, refused);
    int failed_at_load = 0;
    for (const ReportEvent& e : refused.events()) {
      EXPECT_NE(e.kind, ReportKind::kProtectedItem) << h.name;
      // Any protected-item event fails the test, since nothing of the project should be examined.
      // The number of load failures must equal the number of hosts that completed the first run.
      if (e.kind == ReportKind::kResultRow && e.result.description == kProjectLoadFailed) ++failed_at_load;
    }
    EXPECT_EQ(failed_at_load, uninstalled) << h.name;
  }

  labgen::LabChanges changes;
  // Every difference between the baseline and now is classified. Changes outside any product, to
  // the product, or to other products must all be absent; other categories are not asserted.
  ASSERT_TRUE(labgen::ClassifyLabChanges(lab(), platform::lab::DiffSnapshots(before, Snapshot()), "None",
                                         &changes));
  EXPECT_THAT(changes.outside, ::testing::IsEmpty());
  EXPECT_THAT(changes.product, ::testing::IsEmpty());
  EXPECT_THAT(changes.other_products, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorvane
