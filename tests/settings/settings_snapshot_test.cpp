// The copy a run takes of the settings: every value as it was, overrides
// that stay in the copy, and the derived values a run reads.
#include "settings/settings_snapshot.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(SettingsSnapshot, CopiesEveryValueAndKeepsItsOverridesToItself) {
  TSettings settings("/default/storage");
  settings.SetFlag(SettingKey::kSearchFileSystem, false);
  settings.SetInteger(SettingKey::kPingResponse, 7);
  settings.SetString(SettingKey::kSearchCriteriaStoragePath, "/projects");
  settings.SetInteger(SettingKey::kMaxExecuteThreads, 9);
  settings.ApplyThreadCap();

  SettingsSnapshot snapshot = SettingsSnapshot::Of(settings);
  for (const SettingDef& def : AllSettingDefs())
    EXPECT_EQ(snapshot.Text(def.key), settings.Text(def.key)) << def.name;
  EXPECT_EQ(snapshot.ThreadCap(), 9);
  EXPECT_EQ(snapshot.start_delay_bounds().upper_ms, settings.start_delay_bounds().upper_ms);

  // Changes after the copy stay on their side.
  settings.SetFlag(SettingKey::kSearchFileSystem, true);
  settings.SetString(SettingKey::kSearchCriteriaStoragePath, "/elsewhere");
  EXPECT_FALSE(snapshot.Flag(SettingKey::kSearchFileSystem));
  EXPECT_EQ(snapshot.String(SettingKey::kSearchCriteriaStoragePath), "/projects");

  snapshot.SetInteger(SettingKey::kMaxExecuteThreads, 500);  // clamped like the settings
  snapshot.SetFlag(SettingKey::kRemoteServicesModeAutomatic, true);
  snapshot.SetString(SettingKey::kSearchCriteriaStoragePath, "/run-only");
  EXPECT_EQ(snapshot.Integer(SettingKey::kMaxExecuteThreads), 100);
  EXPECT_EQ(snapshot.ThreadCap(), 100);
  EXPECT_EQ(snapshot.start_delay_bounds().upper_ms, StartDelayUpperBoundMs(100));
  EXPECT_FALSE(snapshot.Flag(SettingKey::kRemoteServicesModeManual));
  EXPECT_EQ(settings.Integer(SettingKey::kMaxExecuteThreads), 9);
  EXPECT_EQ(settings.ThreadCap(), 9);
  EXPECT_TRUE(settings.Flag(SettingKey::kRemoteServicesModeManual));
  EXPECT_EQ(settings.String(SettingKey::kSearchCriteriaStoragePath), "/elsewhere");

  // A fresh snapshot has the defaults, the storage path included.
  SettingsSnapshot defaults("/default/storage");
  TSettings fresh("/default/storage");
  for (const SettingDef& def : AllSettingDefs())
    EXPECT_EQ(defaults.Text(def.key), fresh.Text(def.key)) << def.name;
}

TEST(SettingsSnapshot, DrawsStartDelaysFromTheSourceOfTheSettingsItCopied) {
  class Fixed : public IRandomDelaySource {
   public:
    int DrawMs(int lower_ms, int) override { return lower_ms + 42; }
  } fixed;
  TSettings settings("/s");
  settings.SetDelaySource(&fixed);
  const SettingsSnapshot snapshot = SettingsSnapshot::Of(settings);
  settings.SetDelaySource(nullptr);
  EXPECT_EQ(snapshot.DrawStartDelayMs(), kStartDelayLowerBoundMs + 42);
}

}  // namespace
}  // namespace quorvane
