// Warnings about other products after a search: which products the criteria
// name less closely, and a search for "Acme Widget" with the vendor's name as
// a criteria line on a lab that also has "Acme Widgets Pro".
#include "engine/sibling_warnings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stop_token>

#include "common/demo_lab.h"
#include "common/temp_dir.h"
#include "engine/jobs.h"
#include "engine/run_fixture.h"
#include "platform/lab/lab_platform.h"
#include "platform/labgen/lab_generator.h"
#include "platform/labgen/product.h"
#include "support/text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace labgen = platform::labgen;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(OtherProductNamesTest, TheCriteriaNameTheProductBestAndTheRestAreOthers) {
  // The hotfix entry is absent from the first case's others, so it goes with "Acme Widget" there;
  // in the second case it is another product like the rest. Every expected list keeps this
  // installed order.
  const std::vector<std::string> installed = {"Acme Widget", "Acme Widget 2.1 Hotfix 1", "Acme Widgets Pro",
                                              "Contoso Backup Agent"};
  struct Case {
    // Each case lists criteria lines, exclude lines and the installed names expected back as other
    // products, compared as a whole vector in order.
    std::vector<std::string> criteria, exclude, others;
  } cases[] = {
      // The vendor's name matches both products: the closer line decides.
      {{"Acme Widget", "Acme"}, {}, {"Acme Widgets Pro", "Contoso Backup Agent"}},
      // "Widget" is not "Widgets".
      {{"Acme Widgets Pro", "Acme"}, {}, {"Acme Widget", "Acme Widget 2.1 Hotfix 1", "Contoso Backup Agent"}},
      // An exclude line makes a product another one whatever matches it.
      {{"Acme"}, {"Widgets Pro"}, {"Acme Widgets Pro", "Contoso Backup Agent"}},
      // A product without an entry of its own: everything installed is another.
      {{"Northwind"}, {}, installed},
      // Blank lines match nothing.
      {{"  ", "Contoso Backup Agent"}, {""}, {"Acme Widget", "Acme Widget 2.1 Hotfix 1", "Acme Widgets Pro"}},
  };
  for (const Case& c : cases) {
    // Labels a failure with the case's last criteria line; the first two cases both end in "Acme",
    // so their differing first lines tell them apart.
    SCOPED_TRACE(c.criteria.back());
    // Northwind matches no installed name, so all four come back; blank criteria and exclude lines
    // leave only the Contoso line to decide.
    EXPECT_EQ(OtherProductNames(installed, c.criteria, c.exclude), c.others);
  }
}

// One line per case, in the list it belongs to, with its host form where
// the check needs one; the product it reaches into, or "" for none.
TEST(FindSiblingWarningsTest, EachListKindIsCheckedAgainstTheOtherProductsPlaces) {
  // The other product's places: folders, registry keys, services, program names and vendor paths,
  // each checked against a different kind of project line.
  OtherProductItems pro;
  pro.name = "Acme Widgets Pro";
  // The trailing separator does not let "Widgets Pro2" count as inside this folder; that case
  // expects only the suite, so folders are compared by whole path parts.
  pro.folders = {"C:\\Program Files\\Acme\\Widgets Pro\\"};
  // The service key is under CurrentControlSet, yet a ControlSet001 line is expected to match it,
  // as is a Wow6432Node line for the first key.
  pro.keys = {"SOFTWARE\\Acme\\Widgets Pro", "SYSTEM\\CurrentControlSet\\Services\\GridSvc",
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{PRO}"};
  pro.services = {"GridSvc"};
  pro.programs = {"grid.exe"};
  // The vendor path matches data folders and HKCU keys under the vendor's name; "Widgets
  // Professional" shares the text but is expected not to match.
  pro.vendor_paths = {"Acme\\Widgets Pro"};
  // A suite installed into the vendor's folder holds the searched product's
  // deeper folder without owning it.
  OtherProductItems suite;
  suite.name = "Acme Suite";
  // The suite owns the vendor folder itself, so a file directly in Acme or in an unowned subfolder
  // reaches into the suite.
  suite.folders = {"C:\\Program Files\\Acme"};
  // The searched product's own folders, passed last; lines inside them raise no warning even
  // though the suite's folder holds them.
  const std::vector<std::string> own = {"C:\\Program Files\\Acme\\Widget"};
  const std::string pro_dir = "C:\\Program Files\\Acme\\Widgets Pro";
  const std::string own_dir = "C:\\Program Files\\Acme\\Widget";
  // Value lines carry the root and key between tags, then the value name between value tags. A
  // value in a key above the product's key is expected to match nothing, unlike a parent key in
  // the HKLM list.
  const std::string value_key = "<Root>HKEY_LOCAL_MACHINE<Root><Key>";
  struct Case {
    ProjectFile file;
    std::string line, host_form, extra;  // extra: a link's target or a value's data
    // Several products are joined with ", " in the order the products are passed: the Acme folder
    // is both the suite's folder and the parent of Pro's folder, so it yields "Acme Widgets Pro,
    // Acme Suite".
    std::string products;  // "A, B" when the line reaches into several
  } cases[] = {
      {ProjectFile::kFiles, "%programfiles%\\Acme\\Widgets Pro\\grid.dll", pro_dir + "\\grid.dll", "", "Acme Widgets Pro"},
      {ProjectFile::kFiles, "%programfiles%\\Acme\\Widget\\widget.exe", own_dir + "\\widget.exe", "", ""},
      {ProjectFile::kFiles, "%programfiles%\\Acme\\readme.txt", "C:\\Program Files\\Acme\\readme.txt", "", "Acme Suite"},
      {ProjectFile::kFiles, "%programfiles%\\Acme\\Widgets Pro2\\a.dll", pro_dir + "2\\a.dll", "", "Acme Suite"},
      // A link among the files that leads into the other product.
      {ProjectFile::kFiles, "%commonprograms%\\Acme\\Grid.lnk", "C:\\ProgramData\\Start Menu\\Acme\\Grid.lnk",
       pro_dir + "\\grid.exe", "Acme Widgets Pro"},
      // Its data folder, named as its vendor key is; a longer name is not it.
      {ProjectFile::kFiles, "%localappdata%\\Acme\\Widgets Pro\\recent.xml",
       "C:\\Users\\a\\AppData\\Local\\Acme\\Widgets Pro\\recent.xml", "", "Acme Widgets Pro"},
      {ProjectFile::kFolders, "%commonappdata%\\Acme\\Widgets Pro", "C:\\ProgramData\\Acme\\Widgets Pro", "",
       "Acme Widgets Pro"},
      {ProjectFile::kFolders, "%commonappdata%\\Acme\\Widgets Professional",
       "C:\\ProgramData\\Acme\\Widgets Professional", "", ""},
      {ProjectFile::kFolders, "%programfiles%\\Acme", "C:\\Program Files\\Acme", "", "Acme Widgets Pro, Acme Suite"},
      {ProjectFile::kFolders, "%programfiles%\\Acme\\Widgets Pro\\Data", pro_dir + "\\Data", "", "Acme Widgets Pro"},
      {ProjectFile::kFolders, "%programfiles%\\Acme\\Widget", own_dir, "", ""},
      {ProjectFile::kExecutables, "grid.exe", "", "", "Acme Widgets Pro"},
      {ProjectFile::kExecutables, "GRID.EXE", "", "", "Acme Widgets Pro"},
      {ProjectFile::kExecutables, "widget.exe", "", "", ""},
      {ProjectFile::kShortcuts, "%commonprograms%\\Acme\\Grid.lnk", "C:\\ProgramData\\Start Menu\\Acme\\Grid.lnk",
       pro_dir + "\\grid.exe", "Acme Widgets Pro"},
      {ProjectFile::kShortcuts, "%commonprograms%\\Acme\\Widget.lnk", "C:\\ProgramData\\Start Menu\\Acme\\Widget.lnk",
       own_dir + "\\widget.exe", ""},
      {ProjectFile::kDllOcx, "\\\\PC01\\C$\\Program Files\\Acme\\Widgets Pro\\grid.ocx", pro_dir + "\\grid.ocx", "",
       "Acme Widgets Pro"},
      {ProjectFile::kDllOcx, "\\\\PC01\\C$\\Program Files\\Acme\\Widget\\w.ocx", own_dir + "\\w.ocx", "", ""},
      {ProjectFile::kHkcuKeys, "Software\\Acme\\Widgets Pro\\Recent", "", "", "Acme Widgets Pro"},
      {ProjectFile::kHklmKeys, "SOFTWARE\\Wow6432Node\\Acme\\Widgets Pro", "", "", "Acme Widgets Pro"},
      {ProjectFile::kHklmKeys, "SOFTWARE\\Acme", "", "", "Acme Widgets Pro"},
      {ProjectFile::kHklmKeys, "SYSTEM\\ControlSet001\\Services\\GridSvc\\Parameters", "", "", "Acme Widgets Pro"},
      {ProjectFile::kHklmKeys, "SOFTWARE\\Acme\\Widget", "", "", ""},
      {ProjectFile::kHklmKeys, "SOFTWARE\\Acme\\Widgets Professional", "", "", ""},
      {ProjectFile::kValues, value_key + "SOFTWARE\\Acme\\Widgets Pro<Key><Value>Path<Value>", "", "", "Acme Widgets Pro"},
      {ProjectFile::kValues,
       value_key + "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls<Key><Value>" + pro_dir +
           "\\grid.dll<Value>",
       "", "", "Acme Widgets Pro"},
      {ProjectFile::kValues, value_key + "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run<Key><Value>Grid<Value>", "",
       "\"" + pro_dir + "\\grid.exe\" /tray", "Acme Widgets Pro"},
      {ProjectFile::kValues, value_key + "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run<Key><Value>Widget<Value>", "",
       own_dir + "\\widget.exe", ""},
      // A value in a key above the other product's key is not its value.
      {ProjectFile::kValues, value_key + "SOFTWARE\\Acme<Key><Value>Widget<Value>", "", "", ""},
      {ProjectFile::kServices, "gridsvc", "", "", "Acme Widgets Pro"},
      {ProjectFile::kServices, "WidgetSvc", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The lists and host forms are rebuilt for each case so no line leaks into another case.
    ProjectLists lists;
    LinesOnHost on_host;
    // The searched product's own executable lies in its own folder.
    lists.file.files.Add("%programfiles%\\Acme\\Widget\\widget.exe");
    on_host.files.push_back(own_dir + "\\widget.exe");
    // Maps the case's kind to its list in the project; a kind without a list fails the case here.
    TStringList* list = ListOf(lists, c.file);
    ASSERT_NE(list, nullptr);
    list->Add(c.line);
    // Only kinds whose check works on host paths or data get a host form; executables, keys and
    // services are judged by the line alone.
    switch (c.file) {
      case ProjectFile::kFiles:
        on_host.files.push_back(c.host_form);
        // Link targets run parallel to the host files: an empty entry for the own executable at
        // index 0, then the case's target, which for a file that is no link is a single empty
        // string.
        on_host.file_link_targets = {{}, {c.extra}};
        break;
      case ProjectFile::kFolders: on_host.folders.push_back(c.host_form); break;
      case ProjectFile::kShortcuts:
        on_host.shortcuts.push_back(c.host_form);
        // The shortcut list has no own entry, so this target list lines up from index 0.
        on_host.shortcut_targets.push_back({c.extra});
        break;
      case ProjectFile::kDllOcx: on_host.dll_ocx.push_back(c.host_form); break;
      // The value's data; a quoted command line with arguments, as in the Run case, is still
      // expected to lead to Pro's folder.
      case ProjectFile::kValues: on_host.value_data.push_back(c.extra); break;
      default: break;
    }
    // Arguments are the project lists, the other products in order, the host forms and the
    // searched product's own folders.
    const std::vector<SiblingWarning> warnings = FindSiblingWarnings(lists, {pro, suite}, on_host, own);
    std::string products;
    for (const SiblingWarning& w : warnings) {
      // Builds the comma-joined product string compared with the case; no warnings leaves it
      // empty, matching "".
      products += (products.empty() ? "" : ", ") + w.product;
      // Each warning must name exactly the one case line and its list kind.
      EXPECT_THAT(w.lines, ElementsAre(c.line));
      EXPECT_THAT(w.files, ElementsAre(c.file));
    }
    EXPECT_EQ(products, c.products);
  }
}

TEST(SiblingCheckTest, AStoppedCheckReadsNoFurtherAndIsNotChecked) {
  std::stop_source stop;
  // The stop is requested before the check starts, so it must give up before reading the host.
  stop.request_stop();
  quorvane::testing::TempDir dir;
  std::unique_ptr<platform::lab::LabPlatform> lab;
  ProjectLists lists;
  // One display name gives the check a product to compare the lab's products with.
  lists.registry.display_names.Add("Acme Widget");
  labgen::LabOptions o;
  o.hosts = 1;
  o.seed = 7;
  o.scale = labgen::LabScale::kSmall;
  ASSERT_TRUE(labgen::CreateLab(dir.path() / "lab", o));
  ASSERT_TRUE(platform::lab::LabPlatform::Open(dir.path() / "lab", &lab));
  const SiblingCheck check = CheckProjectForOtherProducts(*lab, stop.get_token(), "PC01", lists);
  // A stopped check reports itself as not checked, carries an error mentioning the stop, and keeps
  // no partial warnings.
  EXPECT_FALSE(check.checked);
  EXPECT_THAT(check.error, HasSubstr("stopped"));
  EXPECT_THAT(check.warnings, IsEmpty());
}

class SiblingSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<labgen::ProductDef> products;
    // The filter keeps installed products whose names start with "Acme Widget"; the count check
    // below guards that exactly two are in the lab.
    Status s = quorvane::testing::CreateDemoLab(
        dir_.path() / "lab", 1, [](const labgen::ProductDef& p) { return p.name.starts_with("Acme Widget"); },
        &products);
    ASSERT_TRUE(s) << s.message();
    ASSERT_EQ(products.size(), 2u);
    s = platform::lab::LabPlatform::Open(dir_.path() / "lab", &platform_);
    ASSERT_TRUE(s) << s.message();
    settings_.SetInteger(SettingKey::kPingResponse, 1);
  }

  quorvane::testing::TempDir dir_;
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  TSettings settings_{"unused"};
  EventLoop loop_;
  RecordingReport report_;
};

TEST_F(SiblingSearchTest, AVendorNameAsCriteriaLineWarnsOfTheSiblingProductAndStillSaves) {
  SearchJobRequest r;
  r.hosts = {"PC01"};
  // The vendor's name as a second criteria line also matches the sibling product, which is what
  // the warning is about.
  r.criteria = {"Acme Widget", "Acme"};
  r.save_as = "Widget";
  r.description = "by the test";
  r.overrides.storage = (dir_.path() / "projects").string();
  r.overrides.start_delay = false;
  testing::RecordingView view;
  std::unique_ptr<JobRun> job =
      StartSearchJob(JobContext{loop_, *platform_, settings_, std::make_shared<ProtectionLists>()}, r, {report_, view});
  // Runs the event loop until the job has finished, including the sibling check.
  job->Wait(loop_);
  const JobResult& result = job->result();
  ASSERT_TRUE(result.started) << result.started.message();
  ASSERT_TRUE(result.siblings.checked) << result.siblings.error;
  ASSERT_EQ(result.siblings.warnings.size(), 1u);
  EXPECT_EQ(result.siblings.warnings[0].product, "Acme Widgets Pro");
  EXPECT_GT(result.siblings.warnings[0].count(), 0);
  // The lab product's files and keys are both found reaching into it.
  const std::vector<ProjectFile>& kinds = result.siblings.warnings[0].files;
  EXPECT_THAT(kinds, ::testing::Contains(ProjectFile::kFiles));
  EXPECT_THAT(kinds, ::testing::Contains(ProjectFile::kHklmKeys));
  EXPECT_EQ(result.saved_name, "Widget");
  ProjectLists saved;
  // The saved project must load without problems before its description is inspected.
  ASSERT_TRUE(LoadProject("Widget", *r.overrides.storage, saved).problems.empty());
  EXPECT_THAT(saved.description, HasSubstr("by the test"));
  // The saved description keeps the request's own text and gains the warning about the sibling.
  EXPECT_THAT(saved.description, HasSubstr("would remove items of Acme Widgets Pro"));
  // The stored project, whose criteria are not kept, is checked by its own
  // display names alike.
  const SiblingCheck again = CheckProjectForOtherProducts(*platform_, {}, "PC01", saved);
  ASSERT_TRUE(again.checked) << again.error;
  ASSERT_EQ(again.warnings.size(), 1u);
  EXPECT_EQ(again.warnings[0].product, "Acme Widgets Pro");
  // Checking by display names alone must find the same lines as the search with its criteria.
  EXPECT_EQ(again.warnings[0].lines, result.siblings.warnings[0].lines);
}

// A view that arms the platform once the search's workers are done: every
// registry connection after that is the sibling check's, and it waits until
// the check is stopped.
class BlockingRegistry final : public platform::IPlatform, public platform::IRegistry {
 public:
  // Passes every service through to the wrapped platform except registry connections, which it can
  // hold up.
  BlockingRegistry(platform::IPlatform& inner, EventLoop& loop) : inner_(inner), loop_(loop) {}
  platform::IRegistry& Registry() override { return *this; }
  platform::IAccounts& Accounts() override { return inner_.Accounts(); }
  platform::IFileSystem& Files() override { return inner_.Files(); }
  platform::IServices& Services() override { return inner_.Services(); }
  platform::IWmi& Wmi() override { return inner_.Wmi(); }
  platform::INetwork& Network() override { return inner_.Network(); }
  platform::ILocalComputer& Local() override { return inner_.Local(); }
  platform::Error ConnectRegistry(platform::Ctx ctx, std::string_view machine, platform::RegRoot root,
                                  platform::RegKeyPtr* out) override {
    // Once armed, a connection marks itself blocked and wakes the loop so the test's wait
    // condition is checked again, then waits on the call's context for up to ten minutes. The
    // wait's result is returned as the connection's error, and no key is handed out.
    if (armed) {
      blocked = true;
      loop_.Wake();
      waited = ctx.Wait(10 * 60 * 1000);
      return waited;
    }
    // Before arming, the search's own workers connect to the lab registry as usual.
    return inner_.Registry().ConnectRegistry(ctx, machine, root, out);
  }

  // Atomic because the connecting call writes these while the test's loop reads them.
  std::atomic<bool> armed{false}, blocked{false};
  std::atomic<platform::Error> waited{win::ERROR_SUCCESS};

 private:
  platform::IPlatform& inner_;
  EventLoop& loop_;
};

class ArmingView : public testing::RecordingView {
 public:
  explicit ArmingView(BlockingRegistry& p) : p_(p) {}
  // Arms the platform only after the recording view has seen the run end, so the search's workers
  // finish unblocked.
  void RunEnded() override {
    RecordingView::RunEnded();
    p_.armed = true;
  }

 private:
  BlockingRegistry& p_;
};

TEST_F(SiblingSearchTest, DestroyingTheJobDuringTheCheckStopsTheCheck) {
  BlockingRegistry blocking(*platform_, loop_);
  ArmingView view(blocking);
  SearchJobRequest r;
  r.hosts = {"PC01"};
  r.criteria = {"Acme Widget"};
  r.overrides.start_delay = false;
  std::unique_ptr<JobRun> job =
      StartSearchJob(JobContext{loop_, blocking, settings_, std::make_shared<ProtectionLists>()}, r, {report_, view});
  // Waits at most two minutes for the check to reach the host and block there.
  loop_.RunUntil([&] { return blocking.blocked.load(); }, std::chrono::minutes(2));
  ASSERT_TRUE(blocking.blocked) << "the check never reached the host";
  // Destroying the job must stop the blocked check; reading the wait's result on the next line
  // expects the check to have ended by the time reset returns.
  job.reset();
  // A stopped context ends the wait with ERROR_CANCELLED instead of a timeout.
  EXPECT_EQ(blocking.waited.load(), win::ERROR_CANCELLED);
}

}  // namespace
}  // namespace quorvane
