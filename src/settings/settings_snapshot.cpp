/*
 * Holds a plain, unlocked copy of every setting value plus the thread cap, start delay bounds and
 * delay source, taken from a TSettings by Of. The string constructor builds a throwaway TSettings
 * and copies it, so defaults come from the same place as the live object. The setters change only
 * the copy and repeat the TSettings rules: integers are clamped, the two remote services modes
 * stay opposite, and MaxExecuteThreads drives the cap and the delay bounds.
 */
#include "settings/settings_snapshot.h"

#include <utility>

namespace quorvane {

SettingsSnapshot::SettingsSnapshot(const std::string& default_storage_path) {
  TSettings defaults(default_storage_path);
  *this = Of(defaults);
}

SettingsSnapshot SettingsSnapshot::Of(const TSettings& settings) {
  SettingsSnapshot s;
  for (const SettingDef& def : AllSettingDefs()) {
    const size_t i = IndexOf(def.key);
    // String keys are kept in strings_; every other type is held as an int in numbers_, which is
    // where Flag and Integer read them back.
    if (def.type == SettingType::kString) {
      s.strings_[i] = settings.String(def.key);
    } else {
      s.numbers_[i] = settings.Integer(def.key);
    }
  }
  s.thread_cap_ = settings.ThreadCap();
  s.delay_bounds_ = settings.start_delay_bounds();
  s.delay_source_ = settings.delay_source();
  return s;
}

// Any nonzero stored number reads as on.
bool SettingsSnapshot::Flag(SettingKey key) const { return numbers_[IndexOf(key)] != 0; }

int SettingsSnapshot::Integer(SettingKey key) const { return numbers_[IndexOf(key)]; }

std::string SettingsSnapshot::String(SettingKey key) const { return strings_[IndexOf(key)]; }


int SettingsSnapshot::DrawStartDelayMs() const {
  // One shared instance serves every snapshot without an injected source; the uniform source keeps
  // one generator per thread, so concurrent workers can share it.
  static UniformRandomDelaySource uniform;
  IRandomDelaySource& source = delay_source_ ? *delay_source_ : uniform;
  return source.DrawMs(delay_bounds_.lower_ms, delay_bounds_.upper_ms);
}

void SettingsSnapshot::SetFlag(SettingKey key, bool on) {
  numbers_[IndexOf(key)] = on ? 1 : 0;
  if (key == SettingKey::kRemoteServicesModeAutomatic) {
    numbers_[IndexOf(SettingKey::kRemoteServicesModeManual)] = on ? 0 : 1;
  } else if (key == SettingKey::kRemoteServicesModeManual) {
    numbers_[IndexOf(SettingKey::kRemoteServicesModeAutomatic)] = on ? 0 : 1;
  }
}

void SettingsSnapshot::SetInteger(SettingKey key, int value) {
  const SettingDef& def = DefOf(key);
  // Only integer-typed keys are clamped; a flag set through here keeps whatever value is given.
  if (def.type == SettingType::kInteger) {
    value = value < def.min ? def.min : (value > def.max ? def.max : value);
  }
  numbers_[IndexOf(key)] = value;
  // The cap and the delay bounds are recomputed here so that a per-run thread count also changes
  // how many workers run and how long they wait to start.
  if (key == SettingKey::kMaxExecuteThreads) {
    thread_cap_ = value;
    delay_bounds_ = StartDelayBounds{kStartDelayLowerBoundMs, StartDelayUpperBoundMs(value)};
  }
}

void SettingsSnapshot::SetString(SettingKey key, std::string value) {
  strings_[IndexOf(key)] = std::move(value);
}

}  // namespace quorvane
