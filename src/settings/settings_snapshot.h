#pragma once
// The option set copied when a run starts. A run's workers read only this
// copy, so a change made in the Settings dialog (or by another command)
// while the run goes on reaches the next run, never a half of this one.
// Per-run overrides (the thread count, the projects folder of one command)
// are set on the copy before the run starts; the program's settings are
// left as they are.
#include <array>
#include <string>

#include "settings/settings.h"

namespace quorvane {

class SettingsSnapshot final : public ISettingsReader {
 public:
  // Every key at its default, as a fresh TSettings has them.
  explicit SettingsSnapshot(const std::string& default_storage_path);
  // Every value of `settings` as it is now, with its thread cap, start delay
  // bounds and delay source.
  static SettingsSnapshot Of(const TSettings& settings);

  bool Flag(SettingKey key) const override;
  int Integer(SettingKey key) const override;
  std::string String(SettingKey key) const override;
  int ThreadCap() const override { return thread_cap_; }
  StartDelayBounds start_delay_bounds() const override { return delay_bounds_; }
  int DrawStartDelayMs() const override;

  // Overrides for this run only; the same rules as TSettings (integers are
  // clamped into their range, the two remote services modes stay opposite).
  // "MaxExecuteThreads" also sets the thread cap and the start delay bounds.
  void SetFlag(SettingKey key, bool on);
  void SetInteger(SettingKey key, int value);
  void SetString(SettingKey key, std::string value);

 private:
  SettingsSnapshot() = default;

  std::array<int, kSettingCount> numbers_{};
  std::array<std::string, kSettingCount> strings_;
  int thread_cap_ = 5;
  StartDelayBounds delay_bounds_;
  IRandomDelaySource* delay_source_ = nullptr;
};

}  // namespace quorvane
