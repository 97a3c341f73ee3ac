/*
 * Tests TSettings against an in-memory FakeStore and a RecordingListener. The listener records the
 * steps run after a load, the thread cap and skin handed over, and every warning or error message,
 * so each test checks both the stored values and what the user would be told. Failures are
 * injected through the store's fail_open, fail_read_at and fail_write_at fields, and its reads,
 * writes and commits counts show how far an operation got. The tests cover defaults, Load and Save
 * of the settings section, the separate live-update section and its secret, the radio pair, reads
 * racing writes, and the start-delay source.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fake_store.h"

namespace quorvane {
namespace {

using testing::FakeStore;
using testing::RecordingListener;
using MessageKind = ISettingsListener::MessageKind;

// Each error message is expected to begin with a title line followed by one of these locations;
// the second is the one reported for live-update reads and writes.
constexpr char kSettingsLocation[] = "HKEY_CURRENT_USER\\Software\\Quorvane\\Settings\\";
constexpr char kLiveLocation[] = "HKEY_CURRENT_USER\\Software\\Quorvane\\LiveUpdateSettings";

// Builds keys the same way Load and Save address them, so a value placed with this helper is the
// one Load reads; the literal keys used later, such as "Settings/SearchControlKeys", have the same
// form.
std::string StoreKey(SettingKey key) {
  return FakeStore::Key(SectionName(DefOf(key).section), DefOf(key).name);
}

// The constructor argument becomes the storage path default, and every other setting matches its
// definition's default_text.
TEST(TSettings, StartsWithTheDefaultsAndThePlatformStoragePath) {
  TSettings s("/data/SearchCriteriaStorage");
  for (const SettingDef& d : AllSettingDefs()) {
    if (d.key == SettingKey::kSearchCriteriaStoragePath) continue;
    EXPECT_EQ(s.Text(d.key), d.default_text) << d.name;
  }
  EXPECT_EQ(s.String(SettingKey::kSearchCriteriaStoragePath), "/data/SearchCriteriaStorage");
  EXPECT_EQ(s.Integer(SettingKey::kMaxExecuteThreads), 5);
  EXPECT_EQ(s.ThreadCap(), 5);
  // With the default cap of 5 the bounds are 1000 to 10000 ms. Later tests pair a cap of 12 with
  // 25000, 36 with 45000 and 100 with 90000.
  EXPECT_EQ(s.start_delay_bounds().lower_ms, 1000);
  EXPECT_EQ(s.start_delay_bounds().upper_ms, 10000);
}

// An empty store still counts as a successful load. Every value goes back to its default,
// AlwaysPing included, even though it was changed before the load. Nothing is written, and the
// listener steps run once each in a fixed order.
TEST(TSettings, LoadFromAnEmptyStoreGivesDefaultsWritesNothingAndRunsTheStepsInOrder) {
  FakeStore store;
  RecordingListener listener;
  TSettings s("C:\\SearchCriteriaStorage");
  s.SetFlag(SettingKey::kAlwaysPing, false);  // must go back to its default
  ASSERT_TRUE(s.Load(store, listener).ok());
  EXPECT_TRUE(s.Flag(SettingKey::kAlwaysPing));
  EXPECT_EQ(store.writes, 0);
  EXPECT_TRUE(store.values.empty());
  EXPECT_EQ(listener.steps, (std::vector<std::string>{"cap", "rules", "skin", "delay", "notice"}));
  // The cap and skin handed to the listener are the defaults, because the store supplied neither.
  EXPECT_EQ(listener.thread_cap, 5);
  EXPECT_EQ(listener.skin, "Neutral");
  EXPECT_TRUE(listener.messages.empty());
}

// Flags that are empty or not a number keep their default, and any other integer but 0 turns them
// on. Integers are clamped: PingResponse 0 becomes 1, MaxExecuteThreads 250 becomes 100, and
// ConnectionCheckTime 90 becomes 60. An empty string is kept as read rather than replaced by the
// default.
TEST(TSettings, LoadReadsStoredTextsWithDefaultsAndClamping) {
  FakeStore store;
  auto put = [&](SettingKey k, std::string v) { store.values[StoreKey(k)] = std::move(v); };
  put(SettingKey::kAlwaysPing, "0");
  put(SettingKey::kSearchFileSystem, "yes");           // not a number: default (on)
  put(SettingKey::kReportEachFileToStatusBar, "-1");   // any integer but 0: on
  put(SettingKey::kStartWinmgmtService, "");           // empty: default (off)
  put(SettingKey::kPingResponse, "0");
  put(SettingKey::kMaxExecuteThreads, "250");
  put(SettingKey::kConnectionCheckTime, "90");
  put(SettingKey::kSearchCriteriaStoragePath, "");     // empty stays empty
  put(SettingKey::kApplicationSkinName, "Dark Steel");
  RecordingListener listener;
  TSettings s("C:\\SearchCriteriaStorage");
  ASSERT_TRUE(s.Load(store, listener).ok());
  EXPECT_FALSE(s.Flag(SettingKey::kAlwaysPing));
  EXPECT_TRUE(s.Flag(SettingKey::kSearchFileSystem));
  EXPECT_TRUE(s.Flag(SettingKey::kReportEachFileToStatusBar));
  EXPECT_FALSE(s.Flag(SettingKey::kStartWinmgmtService));
  EXPECT_EQ(s.Integer(SettingKey::kPingResponse), 1);
  EXPECT_EQ(s.Integer(SettingKey::kMaxExecuteThreads), 100);
  EXPECT_EQ(s.Integer(SettingKey::kConnectionCheckTime), 60);
  EXPECT_EQ(s.String(SettingKey::kSearchCriteriaStoragePath), "");
  EXPECT_EQ(listener.skin, "Dark Steel");
  // The clamped value, not the stored 250, is what reaches the listener and ThreadCap; with 100
  // the upper delay bound is 90000 ms.
  EXPECT_EQ(listener.thread_cap, 100);
  EXPECT_EQ(s.ThreadCap(), 100);
  EXPECT_EQ(s.start_delay_bounds().upper_ms, 90000);
  // Live update values are read by their own window, not by Load.
  EXPECT_EQ(store.reads, 9);
}

// Values no user could have typed (not UTF-8, with control characters, or a port out of range)
// fall back to their default, and the valid values in the same store still load. HttpPassword ends
// up empty.
TEST(TSettings, StoredTextsNoUserCouldTypeGiveTheirDefaultAndAWarning) {
  FakeStore store;
  auto put = [&](SettingKey k, std::string v) { store.values[StoreKey(k)] = std::move(v); };
  put(SettingKey::kSearchCriteriaStoragePath, "D:\\St\xF6re");  // Windows-1252, not UTF-8
  put(SettingKey::kApplicationSkinName, "Dark\x1b[2J");
  put(SettingKey::kMaxExecuteThreads, "7");
  put(SettingKey::kProxyPort, "70000");
  put(SettingKey::kProxyServer, "proxy1");
  put(SettingKey::kHttpPassword, "caf\xE9");
  RecordingListener listener;
  TSettings s("/default/storage");
  ASSERT_TRUE(s.Load(store, listener).ok());
  ASSERT_TRUE(s.LoadLiveUpdate(store, listener).ok());
  EXPECT_EQ(s.String(SettingKey::kSearchCriteriaStoragePath), "/default/storage");
  EXPECT_EQ(s.String(SettingKey::kApplicationSkinName), "Neutral");
  EXPECT_EQ(s.Integer(SettingKey::kMaxExecuteThreads), 7);  // the good values still count
  EXPECT_EQ(s.String(SettingKey::kProxyPort), "8080");
  EXPECT_EQ(s.String(SettingKey::kProxyServer), "proxy1");
  EXPECT_EQ(s.String(SettingKey::kHttpPassword), "");
  EXPECT_EQ(listener.thread_cap, 7);
  // Load and LoadLiveUpdate each report one warning naming both of their bad keys: message 0 comes
  // from Load and message 1 from LiveUpdate. Neither warning may echo a stored value, so the
  // invalid password byte must not appear in either text.
  ASSERT_EQ(listener.messages.size(), 2u);
  for (const auto& [kind, text] : listener.messages) {
    EXPECT_EQ(kind, ISettingsListener::MessageKind::kWarning);
    EXPECT_EQ(text.find("\xE9"), std::string::npos) << "the stored secret was shown";
  }
  EXPECT_NE(listener.messages[0].second.find("SearchCriteriaStoragePath must be UTF-8 text"),
            std::string::npos)
      << listener.messages[0].second;
  EXPECT_NE(listener.messages[0].second.find("ApplicationSkinName cannot contain control"),
            std::string::npos);
  EXPECT_NE(listener.messages[1].second.find("ProxyPort must be empty or a port number"),
            std::string::npos);
  EXPECT_NE(listener.messages[1].second.find("HttpPassword must be UTF-8 text"), std::string::npos);
}

// Every flag in the settings section is stored as the inverse of its default, and the third read
// fails. Load stops there: the first two flags keep their inverted values, the failing flag and
// every later one keep their defaults, and one error is reported.
TEST(TSettings, LoadErrorStopsThereKeepsWhatWasReadAndSkipsTheWindowSteps) {
  FakeStore store;
  for (const SettingDef& d : SettingDefsOf(SettingSection::kSettings)) {
    if (d.type == SettingType::kFlag) store.values[StoreKey(d.key)] = d.default_text == "1" ? "0" : "1";
  }
  store.fail_read_at = 3;  // the third flag
  RecordingListener listener;
  TSettings s("C:\\SearchCriteriaStorage");
  EXPECT_FALSE(s.Load(store, listener).ok());
  auto all = SettingDefsOf(SettingSection::kSettings);
  EXPECT_FALSE(s.Flag(all[0].key));  // read, inverted
  EXPECT_FALSE(s.Flag(all[1].key));
  EXPECT_FALSE(s.Flag(all[2].key));  // failed: keeps its default (off)
  EXPECT_TRUE(s.Flag(all[3].key));   // not reached: default
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].first, MessageKind::kError);
  // rfind(prefix, 0) == 0 is a starts-with check: the title line, then the location line, then
  // whatever detail follows.
  EXPECT_EQ(listener.messages[0].second.rfind(std::string("Failed to apply default program settings "
                                                          "into registry\n") +
                                                  kSettingsLocation + "\n",
                                              0),
            0u)
      << listener.messages[0].second;
  // No window steps run after a failed load, and thread_cap keeps -1, its value when no cap was
  // handed over.
  EXPECT_TRUE(listener.steps.empty());
  EXPECT_EQ(listener.thread_cap, -1);
}

// When the store cannot be opened, its own reason text ("access denied") must appear in the single
// message, and no steps run.
TEST(TSettings, OpenFailureShowsTheLoadMessage) {
  FakeStore store;
  store.fail_open = 1;
  RecordingListener listener;
  TSettings s("x");
  EXPECT_FALSE(s.Load(store, listener).ok());
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_NE(listener.messages[0].second.find("access denied"), std::string::npos);
  EXPECT_TRUE(listener.steps.empty());
}

// Save writes 102 values and includes no live-update key such as HttpPassword. Flags are written
// as "1" or "0", and an empty path is written as empty. The active skin passed in replaces both
// the stored skin and the in-memory skin.
TEST(TSettings, SaveWritesAllSettingsValuesInStoredFormThenHandsOverTheThreadCap) {
  FakeStore store;
  RecordingListener listener;
  TSettings s("C:\\SearchCriteriaStorage");
  s.SetFlag(SettingKey::kSearchControlKeys, true);
  s.SetInteger(SettingKey::kMaxExecuteThreads, 12);
  s.SetString(SettingKey::kSearchCriteriaStoragePath, "");
  s.SetString(SettingKey::kHttpPassword, "pw");
  const std::string active = "Black Ice";
  ASSERT_TRUE(s.Save(store, listener, &active).ok());
  EXPECT_EQ(store.values.size(), 102u);
  EXPECT_EQ(store.values.count("LiveUpdateSettings/HttpPassword"), 0u);
  EXPECT_EQ(store.values.at("Settings/SearchControlKeys"), "1");
  EXPECT_EQ(store.values.at("Settings/ExtractAndAnalyzeCLSIDs"), "1");
  EXPECT_EQ(store.values.at("Settings/AlwaysUseOldProgramFilesForX64OS"), "0");
  EXPECT_EQ(store.values.at("Settings/MaxExecuteThreads"), "12");
  EXPECT_EQ(store.values.at("Settings/SearchCriteriaStoragePath"), "");
  EXPECT_EQ(store.values.at("Settings/ApplicationSkinName"), "Black Ice");
  EXPECT_EQ(s.String(SettingKey::kApplicationSkinName), "Black Ice");
  EXPECT_GE(store.commits, 1);
  // Save hands the new cap of 12 to the listener but leaves the delay bounds at 10000; only the
  // explicit recompute below moves them to 25000.
  EXPECT_EQ(listener.thread_cap, 12);
  // The dialog recomputes the delay bounds only after its path check.
  EXPECT_EQ(s.start_delay_bounds().upper_ms, 10000);
  s.RecomputeStartDelayBounds();
  EXPECT_EQ(s.start_delay_bounds().upper_ms, 25000);
}

// The tenth write fails, so the nine writes before it stay in the store, nothing is committed, and
// no cap is handed over. The in-memory value of 30 survives for a later retry.
TEST(TSettings, SaveErrorStopsThereAndKeepsTheValuesInMemory) {
  FakeStore store;
  store.fail_write_at = 10;
  RecordingListener listener;
  TSettings s("x");
  s.SetInteger(SettingKey::kMaxExecuteThreads, 30);
  EXPECT_FALSE(s.Save(store, listener).ok());
  EXPECT_EQ(store.values.size(), 9u);  // the values before the failing one stay written
  EXPECT_EQ(store.commits, 0);
  EXPECT_EQ(s.Integer(SettingKey::kMaxExecuteThreads), 30);
  EXPECT_EQ(listener.thread_cap, -1);
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].first, MessageKind::kError);
  EXPECT_EQ(listener.messages[0].second.rfind(std::string("Error writing to Registry\n") +
                                                  kSettingsLocation + "\n",
                                              0),
            0u)
      << listener.messages[0].second;
}

// Live-update failures are warnings rather than errors, and they name the live-update location.
// The same TSettings is reused with a fresh store for each case.
TEST(TSettings, LiveUpdateErrorsAreWarningsWithTheirOwnTexts) {
  TSettings s("x");
  {
    FakeStore store;
    store.values["LiveUpdateSettings/ProxyServer"] = "proxy";
    store.fail_read_at = 1;
    RecordingListener listener;
    EXPECT_FALSE(s.LoadLiveUpdate(store, listener).ok());
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0].first, MessageKind::kWarning);
    EXPECT_EQ(listener.messages[0].second.rfind(
                  std::string("Unable to read settings from Registry\n") + kLiveLocation + "\n", 0),
              0u)
        << listener.messages[0].second;
  }
  {
    FakeStore store;
    store.fail_write_at = 2;
    RecordingListener listener;
    EXPECT_FALSE(s.SaveLiveUpdate(store, listener).ok());
    ASSERT_EQ(listener.messages.size(), 1u);
    EXPECT_EQ(listener.messages[0].first, MessageKind::kWarning);
    EXPECT_EQ(listener.messages[0].second.rfind(
                  std::string("Error writing to Registry\n") + kLiveLocation + "\n", 0),
              0u)
        << listener.messages[0].second;
  }
}

// Without protects_secrets, the password is stored only as a "dpapi:" value on Windows, and the
// save fails on other platforms. A store that does protect secrets receives all five live-update
// values and round-trips the password exactly. DisplayText masks a non-empty password as eight
// asterisks and shows an empty one as empty.
TEST(TSettings, LiveUpdateValuesRoundTripAndTheSecretIsNeverStoredInTheClear) {
  TSettings s("x");
  s.SetString(SettingKey::kProxyServer, "proxy.lan");
  s.SetString(SettingKey::kProxyPort, "3128");
  s.SetFlag(SettingKey::kUseProxy, true);
  s.SetString(SettingKey::kHttpPassword, "s3cret");
  {
    // A store readable by others (the registry) needs protection, which only
    // Windows has: the save fails rather than write the clear text.
    FakeStore store;
    RecordingListener listener;
#ifdef _WIN32
    ASSERT_TRUE(s.SaveLiveUpdate(store, listener).ok());
    EXPECT_EQ(store.values.at("LiveUpdateSettings/HttpPassword").rfind("dpapi:", 0), 0u);
#else
    EXPECT_FALSE(s.SaveLiveUpdate(store, listener).ok());
#endif
    // The check covers every value written, including those written before a failing save gave up.
    for (const auto& [k, v] : store.values) EXPECT_EQ(v.find("s3cret"), std::string::npos) << k;
  }
  FakeStore own;  // an owner-only file
  own.protects_secrets = true;
  RecordingListener listener;
  ASSERT_TRUE(s.SaveLiveUpdate(own, listener).ok());
  EXPECT_EQ(own.values.size(), 5u);
  EXPECT_EQ(own.values.at("LiveUpdateSettings/UseProxy"), "1");

  TSettings back("x");
  ASSERT_TRUE(back.LoadLiveUpdate(own, listener).ok());
  EXPECT_EQ(back.String(SettingKey::kProxyServer), "proxy.lan");
  EXPECT_EQ(back.String(SettingKey::kProxyPort), "3128");
  EXPECT_TRUE(back.Flag(SettingKey::kUseProxy));
  EXPECT_EQ(back.String(SettingKey::kHttpPassword), "s3cret");
  EXPECT_EQ(back.DisplayText(SettingKey::kHttpPassword), "********");
  back.SetString(SettingKey::kHttpPassword, "");
  EXPECT_EQ(back.DisplayText(SettingKey::kHttpPassword), "");
}

// Turning one of the pair on turns the other off, and turning one off turns the other on. Loading
// both on or both off yields the default, Manual, even though Automatic was on in memory
// beforehand.
TEST(TSettings, RadioPairKeepsExactlyOneStartTypeOn) {
  TSettings s("x");
  s.SetFlag(SettingKey::kRemoteServicesModeAutomatic, true);
  EXPECT_TRUE(s.Flag(SettingKey::kRemoteServicesModeAutomatic));
  EXPECT_FALSE(s.Flag(SettingKey::kRemoteServicesModeManual));
  s.SetFlag(SettingKey::kRemoteServicesModeAutomatic, false);
  EXPECT_TRUE(s.Flag(SettingKey::kRemoteServicesModeManual));
  s.SetFlag(SettingKey::kRemoteServicesModeManual, false);
  EXPECT_TRUE(s.Flag(SettingKey::kRemoteServicesModeAutomatic));

  // A store holding both (or neither) falls back to the default choice.
  for (const char* both : {"1", "0"}) {
    FakeStore store;
    store.values["Settings/RemoteServicesModeAutomatic"] = both;
    store.values["Settings/RemoteServicesModeManual"] = both;
    RecordingListener listener;
    ASSERT_TRUE(s.Load(store, listener).ok());
    EXPECT_FALSE(s.Flag(SettingKey::kRemoteServicesModeAutomatic)) << both;
    EXPECT_TRUE(s.Flag(SettingKey::kRemoteServicesModeManual)) << both;
  }
}

// Each writer stores and commits only its own key, one commit per call, and updates the in-memory
// value. WriteValue on one half of the radio pair also writes the other half as "0".
TEST(TSettings, SingleValueWritersStoreOnlyTheirKey) {
  FakeStore store;
  TSettings s("x");
  ASSERT_TRUE(s.WriteDisplayTaskConfirmation(store, false).ok());
  ASSERT_TRUE(s.WriteSearchCriteriaStoragePath(store, "D:\\Store").ok());
  ASSERT_TRUE(s.WriteApplicationSkinName(store, "Neutral").ok());
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{
                              {"Settings/DisplayTaskConfirmation", "0"},
                              {"Settings/SearchCriteriaStoragePath", "D:\\Store"},
                              {"Settings/ApplicationSkinName", "Neutral"}}));
  EXPECT_FALSE(s.Flag(SettingKey::kDisplayTaskConfirmation));
  EXPECT_EQ(s.String(SettingKey::kSearchCriteriaStoragePath), "D:\\Store");
  EXPECT_EQ(store.commits, 3);

  ASSERT_TRUE(s.WriteValue(store, SettingKey::kRemoteServicesModeAutomatic, "1").ok());
  EXPECT_EQ(store.values.at("Settings/RemoteServicesModeAutomatic"), "1");
  EXPECT_EQ(store.values.at("Settings/RemoteServicesModeManual"), "0");
}

// Three readers run while the main thread alternates the values 20000 times. Every read must see a
// whole value: empty before the first set, a or b afterwards, and a thread count within 1..100. A
// mixed or partly written string would be counted as bad.
TEST(TSettings, OneValueIsSafeToReadWhileAnotherThreadChangesIt) {
  TSettings s("x");
  const std::string a(64, 'a'), b(64, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string v = s.String(SettingKey::kProxyServer);
        int n = s.Integer(SettingKey::kMaxExecuteThreads);
        if ((v != a && v != b && v != "") || n < 1 || n > 100) ++bad;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    s.SetString(SettingKey::kProxyServer, i % 2 ? a : b);
    s.SetInteger(SettingKey::kMaxExecuteThreads, i % 100 + 1);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Records the bounds it was asked for and always returns the lower one, so the result of a draw is
// known in advance.
class FixedDelay : public IRandomDelaySource {
 public:
  int DrawMs(int lower, int upper) override {
    last_lower = lower;
    last_upper = upper;
    return lower;
  }
  int last_lower = 0, last_upper = 0;
};

// RecomputeStartDelayBounds works from the stored MaxExecuteThreads of 36 without ApplyThreadCap
// and gives 1000..45000. Drawing passes exactly these bounds to the injected source.
TEST(TSettings, StartDelayComesFromTheInjectedSourceWithinTheCurrentBounds) {
  TSettings s("x");
  FixedDelay fixed;
  s.SetDelaySource(&fixed);
  s.SetInteger(SettingKey::kMaxExecuteThreads, 36);
  s.RecomputeStartDelayBounds();
  EXPECT_EQ(s.DrawStartDelayMs(), 1000);
  EXPECT_EQ(fixed.last_lower, 1000);
  EXPECT_EQ(fixed.last_upper, 45000);
  // With no source injected, draws still fall between 1000 and 45000, with the upper bound
  // excluded.
  s.SetDelaySource(nullptr);
  for (int i = 0; i < 200; ++i) {
    int d = s.DrawStartDelayMs();
    ASSERT_GE(d, 1000);
    ASSERT_LT(d, 45000);
  }
}

// Over 5000 draws, each of the four threads must see every value from 1000 to 1003 and never 1004,
// so the upper bound is excluded and the lower one is reachable.
TEST(UniformRandomDelaySource, StaysInTheHalfOpenRangeFromManyThreadsAndReachesBothEnds) {
  UniformRandomDelaySource source;
  std::atomic<int> out_of_range{0};
  std::vector<std::set<int>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        int v = source.DrawMs(1000, 1004);
        if (v < 1000 || v >= 1004) ++out_of_range;
        seen[t].insert(v);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(out_of_range.load(), 0);
  for (const std::set<int>& s : seen) EXPECT_EQ(s, (std::set<int>{1000, 1001, 1002, 1003}));
  // When lower equals upper the range is empty, and the lower value is returned rather than
  // failing.
  EXPECT_EQ(source.DrawMs(5, 5), 5);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// SetInteger changes only the stored value. ThreadCap and the delay bounds follow it only after
// ApplyThreadCap, so a run already using the cap keeps 5.
TEST(TSettings, ThreadCapFollowsTheValueOnlyWhenApplied) {
  TSettings s("x");
  s.SetInteger(SettingKey::kMaxExecuteThreads, 40);
  EXPECT_EQ(s.ThreadCap(), 5);  // a value set for later does not change a run's cap
  const int upper_before = s.start_delay_bounds().upper_ms;
  s.ApplyThreadCap();
  EXPECT_EQ(s.ThreadCap(), 40);
  EXPECT_NE(s.start_delay_bounds().upper_ms, upper_before);  // the delays spread with the cap
}

}  // namespace
}  // namespace quorvane
