/*
 * Holds the live value of every setting and moves values between a settings store and a listener.
 * Flags and integers live in per-key atomics that are read without locking, while strings sit
 * behind strings_mutex_. Stored text enters through SetFromStoredText, which turns flags into 0 or
 * 1 and clamps integers. Load and LoadLiveUpdate read a section key by key, fall back to defaults
 * for missing or unusable text, then notify the listener. Save, SaveLiveUpdate and the single-key
 * writers encode each value, protecting the secret when the store does not, and finish with
 * Commit. Worker start delays are drawn from a range derived from MaxExecuteThreads.
 */
#include "settings/settings.h"

#include <functional>
#include <random>
#include <thread>

#include "settings/secret_codec.h"
#include "support/program_folders.h"

namespace quorvane {
namespace {

constexpr std::string_view kLoadFailedText = "Failed to apply default program settings into registry";
constexpr std::string_view kWriteFailedText = "Error writing to Registry";
constexpr std::string_view kLiveUpdateReadFailedText = "Unable to read settings from Registry";
constexpr std::string_view kMaskedSecret = "********";

using MessageKind = ISettingsListener::MessageKind;

// Lays out the headline, the store location and an optional detail, each on its own line.
std::string Message(std::string_view text, const std::string& location, const std::string& detail) {
  std::string m = std::string(text) + "\n" + location + "\n";
  if (!detail.empty()) m += detail + "\n";
  return m;
}

// A stored text that no user could have entered (another encoding, a control
// character, a port out of range) would break whoever uses it: the default
// is used instead, and the caller says so.
void KeepValidText(const SettingDef& def, const std::string& default_text, std::string* text,
                   std::vector<std::string>* ignored) {
  // For a rejected string, the warning line names the setting and the problem but never the value,
  // which may be the password.
  if (def.type != SettingType::kString) return;  // numbers have their own reading rules
  std::string problem = StringValueProblem(def, *text);
  if (problem.empty()) return;
  ignored->push_back(std::string(def.name) + " " + problem + "; the default is used");
  *text = default_text;
}

// Collects every rejected value of one section into a single warning rather than one message per
// key.
void ReportIgnoredValues(const std::vector<std::string>& ignored, const std::string& location,
                         ISettingsListener& listener) {
  if (ignored.empty()) return;
  std::string text = "Stored settings that cannot be used were ignored\n" + location + "\n";
  for (const std::string& line : ignored) text += line + "\n";
  listener.OnMessage(MessageKind::kWarning, text);
}

// Function-local static, created on first use and shared by every TSettings that has no delay
// source set.
UniformRandomDelaySource& DefaultDelaySource() {
  static UniformRandomDelaySource source;
  return source;
}

}  // namespace

// An empty or inverted range returns lower_ms. Otherwise the draw is uniform over [lower,
// upper-1], for example 1000..9999 for bounds 1000 and 10000. Each thread has its own engine,
// seeded from random_device and its thread id, so draws share no state across threads.
int UniformRandomDelaySource::DrawMs(int lower_ms, int upper_ms) {
  if (upper_ms <= lower_ms) return lower_ms;
  thread_local std::mt19937 engine([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), static_cast<unsigned>(std::hash<std::thread::id>()(
                                      std::this_thread::get_id()))};
    return std::mt19937(seq);
  }());
  return std::uniform_int_distribution<int>(lower_ms, upper_ms - 1)(engine);
}

// Filling every slot with its default here means readers see defined values even before any Load.
TSettings::TSettings(std::string default_storage_path)
    : default_storage_path_(std::move(default_storage_path)) {
  ResetToDefaults();
}

TSettings& TSettings::Instance() {
  static TSettings settings(GetProgramFolders().DefaultStoragePath());
  return settings;
}

// Relaxed loads: each setting is read on its own, with no ordering against other settings.
bool TSettings::Flag(SettingKey key) const {
  return numbers_[IndexOf(key)].load(std::memory_order_relaxed) != 0;
}

int TSettings::Integer(SettingKey key) const {
  return numbers_[IndexOf(key)].load(std::memory_order_relaxed);
}

// Returns a copy taken under the lock, so callers never hold a reference into strings_.
std::string TSettings::String(SettingKey key) const {
  std::lock_guard<std::mutex> lock(strings_mutex_);
  return strings_[IndexOf(key)];
}

// Produces the same stored form that SetFromStoredText reads back: "1"/"0" for flags and decimal
// for integers.
std::string ISettingsReader::Text(SettingKey key) const {
  switch (DefOf(key).type) {
    case SettingType::kFlag:
      return Flag(key) ? "1" : "0";
    case SettingType::kInteger:
      return std::to_string(Integer(key));
    case SettingType::kString:
      break;
  }
  return String(key);
}

// An unset secret shows as empty and a set one as a fixed mask, so neither its length nor its
// content shows.
std::string TSettings::DisplayText(SettingKey key) const {
  if (DefOf(key).secret) return String(key).empty() ? std::string() : std::string(kMaskedSecret);
  return Text(key);
}

// The storage path default comes from the constructor argument, not from the table row.
std::string TSettings::DefaultText(SettingKey key) const {
  if (key == SettingKey::kSearchCriteriaStoragePath) return default_storage_path_;
  return std::string(DefOf(key).default_text);
}

void TSettings::StoreNumber(SettingKey key, int value) {
  numbers_[IndexOf(key)].store(value, std::memory_order_relaxed);
}

// Keeps the two remote-service start modes complementary. Turning Automatic on turns Manual off,
// and turning Automatic off turns Manual on. StoreNumber and SetFromStoredText do not apply this
// rule.
void TSettings::SetFlag(SettingKey key, bool on) {
  StoreNumber(key, on ? 1 : 0);
  if (key == SettingKey::kRemoteServicesModeAutomatic) {
    StoreNumber(SettingKey::kRemoteServicesModeManual, on ? 0 : 1);
  } else if (key == SettingKey::kRemoteServicesModeManual) {
    StoreNumber(SettingKey::kRemoteServicesModeAutomatic, on ? 0 : 1);
  }
}

// Only integer settings are clamped; MaxExecuteThreads set to 250 stores 100.
void TSettings::SetInteger(SettingKey key, int value) {
  const SettingDef& def = DefOf(key);
  if (def.type == SettingType::kInteger) {
    value = value < def.min ? def.min : (value > def.max ? def.max : value);
  }
  StoreNumber(key, value);
}

void TSettings::SetString(SettingKey key, std::string value) {
  std::lock_guard<std::mutex> lock(strings_mutex_);
  strings_[IndexOf(key)] = std::move(value);
}

// A bad integer falls back to the parsed default text, which itself falls back to min;
// PingResponse "abc" becomes 3. Strings are stored unchecked, so callers validate them first.
void TSettings::SetFromStoredText(SettingKey key, std::string_view text) {
  const SettingDef& def = DefOf(key);
  switch (def.type) {
    case SettingType::kFlag:
      StoreNumber(key, ParseStoredFlag(text, def.default_text == "1") ? 1 : 0);
      return;
    case SettingType::kInteger: {
      int fallback = ParseStoredIntegerSetting(def, def.default_text, def.min);
      StoreNumber(key, ParseStoredIntegerSetting(def, text, fallback));
      return;
    }
    case SettingType::kString:
      SetString(key, std::string(text));
      return;
  }
}

void TSettings::ResetToDefaults() {
  for (const SettingDef& def : AllSettingDefs()) SetFromStoredText(def.key, DefaultText(def.key));
}

// Reads only the "Settings" section. A store error while opening or reading returns at once: keys
// already read keep their new values, the rest keep their old ones, and the listener receives none
// of the notifications at the end.
Status TSettings::Load(ISettingsStore& store, ISettingsListener& listener) {
  const std::string location = store.SectionLocation(kSettingsSectionName, true);
  auto fail = [&](const Status& s) {
    listener.OnMessage(MessageKind::kError, Message(kLoadFailedText, location, s.message()));
    return s;
  };
  Status s = store.Open();
  if (!s) return fail(s);
  std::vector<std::string> ignored;
  for (const SettingDef& def : SettingDefsOf(SettingSection::kSettings)) {
    bool exists = false;
    s = store.ValueExists(kSettingsSectionName, def.name, &exists);
    if (!s) return fail(s);
    // Starting from the default means a missing value simply yields the default.
    std::string text = DefaultText(def.key);
    if (exists) {
      s = store.ReadString(kSettingsSectionName, def.name, &text);
      if (!s) return fail(s);
      KeepValidText(def, DefaultText(def.key), &text, &ignored);
    }
    SetFromStoredText(def.key, text);
  }
  ReportIgnoredValues(ignored, location, listener);
  // The two start types are one radio group: a store holding both or neither
  // falls back to the default choice.
  if (Flag(SettingKey::kRemoteServicesModeAutomatic) == Flag(SettingKey::kRemoteServicesModeManual)) {
    SetFlag(SettingKey::kRemoteServicesModeManual, true);
  }

  Status result = Status::Ok();
  // Store problems make Load return an error, but the values read stay applied and the listener is
  // still notified below.
  std::vector<std::string> problems = store.Problems();
  if (!problems.empty()) {
    std::string detail;
    for (const std::string& p : problems) detail += (detail.empty() ? "" : "\n") + p;
    result = fail(Status::Error(detail));
  }

  // The cap is stored before OnThreadCapChanged so a listener that calls ThreadCap sees the new
  // value.
  thread_cap_.store(Integer(SettingKey::kMaxExecuteThreads), std::memory_order_relaxed);
  listener.OnThreadCapChanged(ThreadCap());
  listener.OnApplyDependencyRules();
  listener.OnApplySkin(String(SettingKey::kApplicationSkinName));
  RecomputeStartDelayBounds(&listener);
  listener.OnRefreshStoragePathNotice();
  return result;
}

// Non-secret keys, an empty secret and stores that protect secrets themselves get the plain text.
// Otherwise the text is protected, and a failure yields empty text with error set.
std::string TSettings::EncodeForStore(const ISettingsStore& store, SettingKey key,
                                      std::string* error) const {
  std::string text = Text(key);
  if (!DefOf(key).secret || text.empty() || store.ProtectsSecrets()) return text;
  std::optional<std::string> protected_text = ProtectSecret(text, error);
  return protected_text ? *protected_text : std::string();
}

Status TSettings::WriteOne(ISettingsStore& store, SettingKey key) {
  const SettingDef& def = DefOf(key);
  std::string error;
  std::string text = EncodeForStore(store, key, &error);
  if (!error.empty()) return Status::Error(error);  // never fall back to the clear text
  return store.WriteString(SectionName(def.section), def.name, text);
}

// The skin name is recorded before writing so it is saved too. The first failed write returns
// before Commit, and the thread cap is updated only after a successful Commit.
Status TSettings::Save(ISettingsStore& store, ISettingsListener& listener,
                       const std::string* active_skin_name) {
  if (active_skin_name) SetString(SettingKey::kApplicationSkinName, *active_skin_name);
  auto fail = [&](const Status& s) {
    listener.OnMessage(MessageKind::kError,
                       Message(kWriteFailedText, store.SectionLocation(kSettingsSectionName, true),
                               s.message()));
    return s;
  };
  Status s;
  for (const SettingDef& def : SettingDefsOf(SettingSection::kSettings)) {
    s = WriteOne(store, def.key);
    if (!s) return fail(s);
  }
  s = store.Commit();
  if (!s) return fail(s);
  thread_cap_.store(Integer(SettingKey::kMaxExecuteThreads), std::memory_order_relaxed);
  listener.OnThreadCapChanged(ThreadCap());
  return Status::Ok();
}

// Takes the cap and delay bounds from the in-memory MaxExecuteThreads, for example after
// SetInteger, without touching the store.
void TSettings::ApplyThreadCap() {
  thread_cap_.store(Integer(SettingKey::kMaxExecuteThreads), std::memory_order_relaxed);
  RecomputeStartDelayBounds();
}

// Failures here are warnings, not errors. The secret is unprotected before validation, so the
// checks see the plain text, and a legacy value without the marker passes through unchanged.
Status TSettings::LoadLiveUpdate(ISettingsStore& store, ISettingsListener& listener) {
  auto fail = [&](const Status& s) {
    listener.OnMessage(
        MessageKind::kWarning,
        Message(kLiveUpdateReadFailedText, store.SectionLocation(kLiveUpdateSectionName, false),
                s.message()));
    return s;
  };
  Status s = store.Open();
  if (!s) return fail(s);
  std::vector<std::string> ignored;
  for (const SettingDef& def : SettingDefsOf(SettingSection::kLiveUpdateSettings)) {
    bool exists = false;
    s = store.ValueExists(kLiveUpdateSectionName, def.name, &exists);
    if (!s) return fail(s);
    std::string text = DefaultText(def.key);
    if (exists) {
      s = store.ReadString(kLiveUpdateSectionName, def.name, &text);
      if (!s) return fail(s);
    }
    if (def.secret) {
      // A secret protected for another account or machine cannot be used;
      // it reads as not set and is entered again.
      std::optional<std::string> plain = UnprotectSecret(text, nullptr);
      text = plain ? std::move(*plain) : std::string();
    }
    // Only values that came from the store are checked; defaults are taken as valid.
    if (exists) KeepValidText(def, DefaultText(def.key), &text, &ignored);
    SetFromStoredText(def.key, text);
  }
  ReportIgnoredValues(ignored, store.SectionLocation(kLiveUpdateSectionName, false), listener);
  // Damaged lines of a settings file were already reported by Load.
  return Status::Ok();
}

// Writes the live-update section only, leaving the thread cap and delay bounds alone.
Status TSettings::SaveLiveUpdate(ISettingsStore& store, ISettingsListener& listener) {
  auto fail = [&](const Status& s) {
    listener.OnMessage(
        MessageKind::kWarning,
        Message(kWriteFailedText, store.SectionLocation(kLiveUpdateSectionName, false),
                s.message()));
    return s;
  };
  Status s;
  for (const SettingDef& def : SettingDefsOf(SettingSection::kLiveUpdateSettings)) {
    s = WriteOne(store, def.key);
    if (!s) return fail(s);
  }
  s = store.Commit();
  if (!s) return fail(s);
  return Status::Ok();
}

// Flags go through SetFlag, so the radio partner changes in memory and is written as well. Commit
// runs only if every write succeeded. Integers are clamped, and strings are stored unchecked.
Status TSettings::WriteValue(ISettingsStore& store, SettingKey key, std::string_view stored_text) {
  const SettingDef& def = DefOf(key);
  if (def.type == SettingType::kFlag) {
    SetFlag(key, ParseStoredFlag(stored_text, def.default_text == "1"));
  } else {
    SetFromStoredText(key, stored_text);
  }
  Status s = WriteOne(store, key);
  if (s && (key == SettingKey::kRemoteServicesModeAutomatic ||
            key == SettingKey::kRemoteServicesModeManual)) {
    s = WriteOne(store, key == SettingKey::kRemoteServicesModeAutomatic
                            ? SettingKey::kRemoteServicesModeManual
                            : SettingKey::kRemoteServicesModeAutomatic);
  }
  if (!s) return s;
  return store.Commit();
}

// The in-memory value changes before the write, so it stays changed even when the write or Commit
// fails. The same holds for the two writers below.
Status TSettings::WriteDisplayTaskConfirmation(ISettingsStore& store, bool on) {
  SetFlag(SettingKey::kDisplayTaskConfirmation, on);
  Status s = WriteOne(store, SettingKey::kDisplayTaskConfirmation);
  return s ? store.Commit() : s;
}

Status TSettings::WriteSearchCriteriaStoragePath(ISettingsStore& store, std::string path) {
  SetString(SettingKey::kSearchCriteriaStoragePath, std::move(path));
  Status s = WriteOne(store, SettingKey::kSearchCriteriaStoragePath);
  return s ? store.Commit() : s;
}

Status TSettings::WriteApplicationSkinName(ISettingsStore& store, std::string skin_name) {
  SetString(SettingKey::kApplicationSkinName, std::move(skin_name));
  Status s = WriteOne(store, SettingKey::kApplicationSkinName);
  return s ? store.Commit() : s;
}

// Only the upper bound varies; the lower bound is the fixed constant.
StartDelayBounds TSettings::start_delay_bounds() const {
  return StartDelayBounds{kStartDelayLowerBoundMs, delay_upper_ms_.load(std::memory_order_relaxed)};
}

void TSettings::RecomputeStartDelayBounds(ISettingsListener* listener) {
  int upper = StartDelayUpperBoundMs(Integer(SettingKey::kMaxExecuteThreads));
  delay_upper_ms_.store(upper, std::memory_order_relaxed);
  if (listener) listener->OnStartDelayBoundsChanged(kStartDelayLowerBoundMs, upper);
}

// The acquire load pairs with the release store in SetDelaySource, so a source installed on
// another thread is seen fully built. A null source means the shared default.
int TSettings::DrawStartDelayMs() const {
  StartDelayBounds b = start_delay_bounds();
  IRandomDelaySource* source = delay_source_.load(std::memory_order_acquire);
  return (source ? *source : static_cast<IRandomDelaySource&>(DefaultDelaySource()))
      .DrawMs(b.lower_ms, b.upper_ms);
}

// Only the pointer is kept, so the source must outlive every draw; nullptr returns to the default
// source.
void TSettings::SetDelaySource(IRandomDelaySource* source) {
  delay_source_.store(source, std::memory_order_release);
}

}  // namespace quorvane
