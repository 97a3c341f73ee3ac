// Warnings about other products after a search: which products the criteria
// name less closely, and a search for "Acme Widget" with the vendor's name as
// a criteria line on a lab that also has "Acme Widgets Pro".
#include "engine/sibling_warnings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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
  const std::vector<std::string> installed = {"Acme Widget", "Acme Widget 2.1 Hotfix 1", "Acme Widgets Pro",
                                              "Contoso Backup Agent"};
  struct Case {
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
    SCOPED_TRACE(c.criteria.back());
    EXPECT_EQ(OtherProductNames(installed, c.criteria, c.exclude), c.others);
  }
}

TEST(FindSiblingWarningsTest, LinesInsideAboveOrEqualToAnotherProductsItemsAreNamed) {
  ProjectLists lists;
  lists.file.files.Add("%programfiles%\\Acme\\Widgets Pro\\grid.dll");
  lists.file.files.Add("%programfiles%\\Acme\\Widget\\widget.exe");
  lists.file.folders.Add("%programfiles%\\Acme");  // above the other product's folder
  lists.registry.hklm_keys.Add("SOFTWARE\\Wow6432Node\\Acme\\Widgets Pro\\Settings");
  lists.registry.hklm_keys.Add("SOFTWARE\\Acme\\Widget");
  lists.registry.hklm_keys.Add("SYSTEM\\ControlSet001\\Services\\GridSvc");
  lists.registry.services.Add("gridsvc");
  OtherProductItems pro;
  pro.name = "Acme Widgets Pro";
  pro.folders = {"C:\\Program Files\\Acme\\Widgets Pro\\"};
  pro.keys = {"SOFTWARE\\Acme\\Widgets Pro", "SYSTEM\\CurrentControlSet\\Services\\GridSvc"};
  pro.services = {"GridSvc"};
  const std::vector<std::string> files = {"C:\\Program Files\\Acme\\Widgets Pro\\grid.dll",
                                          "C:\\Program Files\\Acme\\Widget\\widget.exe"};
  const std::vector<std::string> folders = {"C:\\Program Files\\Acme"};
  const std::vector<SiblingWarning> warnings = FindSiblingWarnings(lists, {pro}, files, folders);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].product, "Acme Widgets Pro");
  EXPECT_THAT(warnings[0].lines,
              ElementsAre("%programfiles%\\Acme\\Widgets Pro\\grid.dll", "%programfiles%\\Acme",
                          "SOFTWARE\\Wow6432Node\\Acme\\Widgets Pro\\Settings",
                          "SYSTEM\\ControlSet001\\Services\\GridSvc", "gridsvc"));
}

class SiblingSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    labgen::LabOptions o;
    o.hosts = 1;
    o.seed = 7;
    o.scale = labgen::LabScale::kSmall;
    Status s = labgen::LoadProductFolder(fs::path(QUORVANE_SOURCE_DIR) / "data" / "products", &o.products);
    ASSERT_TRUE(s) << s.message();
    std::erase_if(o.products, [](const labgen::ProductDef& p) { return !p.name.starts_with("Acme Widget"); });
    ASSERT_EQ(o.products.size(), 2u);
    for (labgen::ProductDef& p : o.products) p.hosts_percent = 100;
    s = labgen::CreateLab(dir_.path() / "lab", o);
    ASSERT_TRUE(s) << s.message();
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
  r.criteria = {"Acme Widget", "Acme"};
  r.save_as = "Widget";
  r.description = "by the test";
  r.overrides.storage = (dir_.path() / "projects").string();
  r.overrides.start_delay = false;
  testing::RecordingView view;
  std::unique_ptr<JobRun> job =
      StartSearchJob(JobContext{loop_, *platform_, settings_, std::make_shared<ProtectionLists>()}, r, {report_, view});
  job->Wait(loop_);
  const JobResult& result = job->result();
  ASSERT_TRUE(result.started) << result.started.message();
  ASSERT_TRUE(result.siblings.checked) << result.siblings.error;
  ASSERT_EQ(result.siblings.warnings.size(), 1u);
  EXPECT_EQ(result.siblings.warnings[0].product, "Acme Widgets Pro");
  EXPECT_GT(result.siblings.warnings[0].count(), 0);
  EXPECT_EQ(result.saved_name, "Widget");
  ProjectLists saved;
  ASSERT_TRUE(LoadProject("Widget", *r.overrides.storage, saved).problems.empty());
  EXPECT_THAT(saved.description, HasSubstr("by the test"));
  EXPECT_THAT(saved.description, HasSubstr("would remove items of Acme Widgets Pro"));
}

}  // namespace
}  // namespace quorvane
