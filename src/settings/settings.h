#pragma once
// The application-wide Settings object. Values live in memory for the life of
// the program; Load fills them once from the store, the Settings dialog and a
// few single-value writers change and store them. Any thread may read one
// value at a time while the user-interface thread changes values.
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "settings/setting_keys.h"
#include "settings/settings_store.h"
#include "support/status.h"

namespace quorvane {

// The windows' side of Load and Save. The desktop program shows the messages
// as message boxes, the command line prints them.
class ISettingsListener {
 public:
  enum class MessageKind { kError, kWarning };
  virtual ~ISettingsListener() = default;

  // Most remote task workers (and host query workers) to run at once.
  virtual void OnThreadCapChanged(int /*max_threads*/) {}
  // Enable or disable the dependent options of the Settings dialog.
  virtual void OnApplyDependencyRules() {}
  // Select the stored skin in the skin list, apply it and clear the mark that
  // the skin was changed.
  virtual void OnApplySkin(const std::string& /*skin_name*/) {}
  virtual void OnStartDelayBoundsChanged(int /*lower_ms*/, int /*upper_ms*/) {}
  // Refresh the "Path is available" notice of the storage path.
  virtual void OnRefreshStoragePathNotice() {}
  // A message box with one OK button; `text` ends with a line break.
  virtual void OnMessage(MessageKind /*kind*/, const std::string& /*text*/) {}
};

// Draws the random start delay of a worker. Implementations must be safe to
// call from many threads at once.
class IRandomDelaySource {
 public:
  virtual ~IRandomDelaySource() = default;
  // A whole number of milliseconds in [lower_ms, upper_ms).
  virtual int DrawMs(int lower_ms, int upper_ms) = 0;
};

// Uniform over the half-open range, one generator per thread.
class UniformRandomDelaySource : public IRandomDelaySource {
 public:
  int DrawMs(int lower_ms, int upper_ms) override;
};

struct StartDelayBounds {
  int lower_ms = kStartDelayLowerBoundMs;
  int upper_ms = 10000;  // excluded
};

// Reading the option set: the live TSettings of the program, or the
// SettingsSnapshot a run copied from it when it started. Engine code takes
// this, so that a run's workers read the values the run started with.
class ISettingsReader {
 public:
  virtual ~ISettingsReader() = default;
  virtual bool Flag(SettingKey key) const = 0;
  virtual int Integer(SettingKey key) const = 0;
  virtual std::string String(SettingKey key) const = 0;
  // Any key in its stored form ("1"/"0", decimal text, text as is). The
  // secret comes back in the clear: callers that show values use DisplayText.
  std::string Text(SettingKey key) const;
  // Most workers alive at once.
  virtual int ThreadCap() const = 0;
  virtual StartDelayBounds start_delay_bounds() const = 0;
  // A random start delay within the bounds; safe from any thread.
  virtual int DrawStartDelayMs() const = 0;
};

class TSettings : public ISettingsReader {
 public:
  // `default_storage_path` is the platform's default of
  // "SearchCriteriaStoragePath" (ProgramFolders::DefaultStoragePath()).
  explicit TSettings(std::string default_storage_path);
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  // The one object of the running program (created on first use with the
  // folders of this process).
  static TSettings& Instance();

  // Reading one value; safe from any thread.
  bool Flag(SettingKey key) const override;
  int Integer(SettingKey key) const override;
  std::string String(SettingKey key) const override;
  // Stored form, with "HttpPassword" masked as "********" when set.
  std::string DisplayText(SettingKey key) const;
  std::string DefaultText(SettingKey key) const;

  // Changing one value in memory (user-interface thread). Integers are clamped
  // into their range. Turning one of "RemoteServicesModeAutomatic" and
  // "RemoteServicesModeManual" on or off sets the other to the opposite, so
  // exactly one of them is on.
  void SetFlag(SettingKey key, bool on);
  void SetInteger(SettingKey key, int value);
  void SetString(SettingKey key, std::string value);
  // From the stored form, with the reading rules of the store: text that is
  // not a number gives the key's default, integers are clamped.
  void SetFromStoredText(SettingKey key, std::string_view text);
  void ResetToDefaults();

  // Reads the 98 values of "Settings" from the store (a missing value gives
  // its default, integers are clamped) and then tells the listener, in this
  // order: thread cap, dependency rules, skin, start delay bounds, storage
  // path notice. A store error stops the loading where it happened (values
  // read so far stay, the rest keep their defaults), shows
  // "Failed to apply default program settings into registry" with the
  // section's location and skips the steps after it. Damaged lines of a
  // settings file are reported the same way, but the readable values are
  // used and the loading goes on.
  Status Load(ISettingsStore& store, ISettingsListener& listener);

  // Writes all 98 values of "Settings" in one pass; "ApplicationSkinName"
  // takes `active_skin_name` (the skin active in the main window) when given.
  // Then hands the thread cap to the listener. A store error stops the writing
  // there and shows "Error writing to Registry" with the section's location.
  // Start delay bounds are left to the caller (the dialog recomputes them
  // after its storage path check).
  Status Save(ISettingsStore& store, ISettingsListener& listener,
              const std::string* active_skin_name = nullptr);

  // The five proxy values of the live update window.
  Status LoadLiveUpdate(ISettingsStore& store, ISettingsListener& listener);
  Status SaveLiveUpdate(ISettingsStore& store, ISettingsListener& listener);

  // Single-value writers: set the value in memory, then store it.
  Status WriteDisplayTaskConfirmation(ISettingsStore& store, bool on);
  Status WriteSearchCriteriaStoragePath(ISettingsStore& store, std::string path);
  // A failed write is ignored by the callers (the skin stays active).
  Status WriteApplicationSkinName(ISettingsStore& store, std::string skin_name);
  // Writes one value of any section in its stored form (already validated),
  // applying the radio pair rule; used by the command line.
  Status WriteValue(ISettingsStore& store, SettingKey key, std::string_view stored_text);

  // Derived values. The thread cap follows "MaxExecuteThreads" when the
  // settings are loaded or saved (a run never sees it change); a caller that
  // sets the value for this process only applies it with ApplyThreadCap.
  void ApplyThreadCap();
  int ThreadCap() const override { return thread_cap_.load(std::memory_order_relaxed); }
  StartDelayBounds start_delay_bounds() const override;
  // Recomputes the start delay bounds from "MaxExecuteThreads" and tells the
  // listener.
  void RecomputeStartDelayBounds(ISettingsListener* listener = nullptr);
  // A random start delay within the current bounds.
  int DrawStartDelayMs() const override;
  // Tests and benchmarks inject a source; nullptr restores the uniform one.
  // The source must outlive its use here (and in snapshots taken meanwhile).
  void SetDelaySource(IRandomDelaySource* source);
  IRandomDelaySource* delay_source() const { return delay_source_.load(std::memory_order_acquire); }

 private:
  void StoreNumber(SettingKey key, int value);
  Status WriteOne(ISettingsStore& store, SettingKey key);
  std::string EncodeForStore(const ISettingsStore& store, SettingKey key, std::string* error) const;

  const std::string default_storage_path_;
  std::array<std::atomic<int>, kSettingCount> numbers_{};
  mutable std::mutex strings_mutex_;
  std::array<std::string, kSettingCount> strings_;

  std::atomic<int> thread_cap_{5};
  std::atomic<int> delay_upper_ms_{10000};
  std::atomic<IRandomDelaySource*> delay_source_{nullptr};
};

}  // namespace quorvane
