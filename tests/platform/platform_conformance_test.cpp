// Behaviour every platform shares, run against the target of the build: the
// lab on Linux, the local computer on Windows. What a target cannot show is
// skipped by name with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "conformance_target.h"

namespace quorvane::platform {
namespace {

using quorvane::testing::ConformanceTarget;

// Fixture shared by every conformance test; SetUp builds a new target for each test, and all calls
// use the one default CallContext in ctx_.
class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override { target_ = quorvane::testing::MakeConformanceTarget(); }
  IPlatform& P() { return target_->Platform(); }
  // Skips the rest of the test, naming the feature and why.
  void SkipUnless(std::string_view feature) {
    // Unavailable returns an empty string when the target supports the feature, otherwise the
    // reason to report.
    const std::string why = target_->Unavailable(feature);
    if (!why.empty()) GTEST_SKIP() << feature << ": " << why;
  }
// GTEST_SKIP only returns from SkipUnless itself, so this macro checks IsSkipped and returns from
// the test body as well; without it the test would go on running after the skip.
#define SKIP_UNLESS(feature)         \
  do {                               \
    SkipUnless(feature);             \
    if (IsSkipped()) return;         \
  } while (false)
  // Connects to HKEY_LOCAL_MACHINE of the target machine given with leading backslashes; EXPECT is
  // used because the function returns a value, and each caller then asserts the key is non-null.
  RegKeyPtr Hklm() {
    RegKeyPtr key;
    EXPECT_EQ(P().Registry().ConnectRegistry(ctx_, "\\\\" + target_->Machine(),
                                             RegRoot::kLocalMachine, &key),
              win::ERROR_SUCCESS);
    return key;
  }
  // Joins a name onto the target's scratch folder with a backslash, as Windows paths need.
  std::string Path(std::string_view name) { return target_->ScratchFolder() + "\\" + std::string(name); }

  std::unique_ptr<ConformanceTarget> target_;
  CallContext ctx_;
};

// --- Registry ----------------------------------------------------------

TEST_F(ConformanceTest, RegistryValuesRoundTripEveryType) {
  RegKeyPtr hklm = Hklm();
  ASSERT_TRUE(hklm);
  RegKeyPtr key;
  bool created = false;
  // The test insists the key is new, so TestKey\Values must not exist when the test starts.
  ASSERT_EQ(hklm->CreateKey(ctx_, target_->TestKey() + "\\Values", win::KEY_ALL_ACCESS, &key, &created),
            win::ERROR_SUCCESS);
  EXPECT_TRUE(created);
  // One value per type, including the empty name for the default value, non-ASCII UTF-8 text,
  // REG_EXPAND_SZ given through String with an explicit type, an empty binary and a 10000-byte
  // binary.
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"", RegValue::String("default")},
      {"Text", RegValue::String("Grüße \xe2\x82\xac")},
      {"Expand", RegValue::String("%SystemRoot%\\x", win::REG_EXPAND_SZ)},
      {"Lines", RegValue::MultiString({"one", "two"})},
      {"Number", RegValue::Dword(0xdeadbeef)},
      {"Big", RegValue::Qword(0x0123456789abcdefULL)},
      {"Bytes", RegValue::Binary({0, 1, 2, 255})},
      {"Empty", RegValue::Binary({})},
      {"Large", RegValue::Binary(std::vector<uint8_t>(10000, 7))},
  };
  for (const auto& [name, value] : values) {
    ASSERT_EQ(key->SetValue(ctx_, name, value), win::ERROR_SUCCESS) << name;
  }
  // RegValue equality covers the type as well as the data, so REG_EXPAND_SZ must not come back as
  // plain REG_SZ.
  for (const auto& [name, value] : values) {
    RegValue read;
    ASSERT_EQ(key->QueryValue(ctx_, name, &read), win::ERROR_SUCCESS) << name;
    EXPECT_EQ(read, value) << name;
  }
  RegValue read;
  EXPECT_EQ(key->QueryValue(ctx_, "TEXT", &read), win::ERROR_SUCCESS);  // names ignore case
  EXPECT_EQ(read.AsString(), "Grüße \xe2\x82\xac");
  // A missing value reports ERROR_FILE_NOT_FOUND, the same code as a missing key.
  EXPECT_EQ(key->QueryValue(ctx_, "Missing", &read), win::ERROR_FILE_NOT_FOUND);

  // Enumeration gives every value once with its data (the order is the
  // registry's own).
  std::vector<std::string> names;
  std::string name;
  RegValue value;
  // Enumeration is by index and stops at the first code other than success, whichever it is; the
  // check below shows it stopped at the end.
  for (uint32_t i = 0; key->EnumValue(ctx_, i, &name, &value) == win::ERROR_SUCCESS; ++i) {
    names.push_back(name);
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const auto& v) { return v.first == name; });
    // Every enumerated name must be one that was set, and its data must match what was written.
    ASSERT_NE(it, values.end()) << name;
    EXPECT_EQ(value, it->second) << name;
  }
  // Asking for the index equal to the count must give ERROR_NO_MORE_ITEMS, proving the loop ended
  // at the end rather than on an error.
  EXPECT_EQ(key->EnumValue(ctx_, static_cast<uint32_t>(names.size()), &name, &value),
            win::ERROR_NO_MORE_ITEMS);
  // Sorted before comparing because the enumeration order is not fixed; the empty default name
  // sorts first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "Big", "Bytes", "Empty", "Expand", "Large",
                                             "Lines", "Number", "Text"}));
  RegKeyInfo info;
  ASSERT_EQ(key->QueryInfo(ctx_, &info), win::ERROR_SUCCESS);
  // With nine values set and no subkeys created, QueryInfo must count exactly nine values and zero
  // subkeys.
  EXPECT_EQ(info.values, values.size());
  EXPECT_EQ(info.subkeys, 0u);
  EXPECT_NE(info.last_write, 0u);

  EXPECT_EQ(key->DeleteValue(ctx_, "Number"), win::ERROR_SUCCESS);
  // Deleting a value that is already gone fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(key->DeleteValue(ctx_, "Number"), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(ConformanceTest, RegistryKeysSortRefuseAndDeleteAsWindowsDoes) {
  RegKeyPtr hklm = Hklm();
  ASSERT_TRUE(hklm);
  const std::string base = target_->TestKey() + "\\Keys";
  RegKeyPtr key;
  // The created flag is optional and may be passed as nullptr.
  ASSERT_EQ(hklm->CreateKey(ctx_, base, win::KEY_ALL_ACCESS, &key, nullptr), win::ERROR_SUCCESS);
  for (const char* n : {"beta", "Alpha"}) {
    RegKeyPtr k;
    ASSERT_EQ(key->CreateKey(ctx_, n, win::KEY_ALL_ACCESS, &k, nullptr), win::ERROR_SUCCESS);
  }

  // Opening ignores case; a second create opens.
  RegKeyPtr again;
  bool created = true;
  // created starts true so the check below proves the call wrote false for an existing key.
  ASSERT_EQ(key->CreateKey(ctx_, "ALPHA", win::KEY_READ, &again, &created), win::ERROR_SUCCESS);
  EXPECT_FALSE(created);
  // Access is checked against the rights the handle was opened with, not the caller: a KEY_READ
  // handle refuses writes.
  EXPECT_EQ(again->SetValue(ctx_, "x", RegValue::Dword(1)), win::ERROR_ACCESS_DENIED);  // read only
  EXPECT_EQ(key->OpenKey(ctx_, "Missing", win::KEY_READ, &again), win::ERROR_FILE_NOT_FOUND);

  // A key with subkeys is refused; without, it goes.
  RegKeyPtr child;
  // A relative path with a backslash reaches below an existing subkey in one call.
  ASSERT_EQ(key->CreateKey(ctx_, "beta\\child", win::KEY_ALL_ACCESS, &child, nullptr),
            win::ERROR_SUCCESS);
  // The third argument is the view flag, 0 here; a key with subkeys is refused with
  // ERROR_ACCESS_DENIED, and only after its child is deleted does it go.
  EXPECT_EQ(key->DeleteKey(ctx_, "beta", 0), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(key->DeleteKey(ctx_, "beta\\child", 0), win::ERROR_SUCCESS);
  EXPECT_EQ(key->DeleteKey(ctx_, "beta", 0), win::ERROR_SUCCESS);
  // A third delete finds nothing and fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(key->DeleteKey(ctx_, "beta", 0), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(ConformanceTest, RegistrySubkeysEnumerateInWindowsOrder) {
  SKIP_UNLESS("subkey order");
  RegKeyPtr hklm = Hklm();
  ASSERT_TRUE(hklm);
  RegKeyPtr key;
  ASSERT_EQ(hklm->CreateKey(ctx_, target_->TestKey() + "\\Order", win::KEY_ALL_ACCESS, &key, nullptr),
            win::ERROR_SUCCESS);
  // Mixed case and an underscore make a case-sensitive sort disagree with the registry order.
  std::vector<std::string> names = {"beta", "_under", "Zed", "Alpha", "a1"};
  for (const std::string& n : names) {
    RegKeyPtr k;
    ASSERT_EQ(key->CreateKey(ctx_, n, win::KEY_ALL_ACCESS, &k, nullptr), win::ERROR_SUCCESS);
  }
  // Upper-case order: "_" comes after the letters.
  std::vector<std::string> listed;
  std::string name;
  // The last argument of EnumKey is optional and nullptr here.
  for (uint32_t i = 0; key->EnumKey(ctx_, i, &name, nullptr) == win::ERROR_SUCCESS; ++i) {
    listed.push_back(name);
  }
  // Upper-cased, the names are A1, ALPHA, BETA, ZED, _UNDER: "A1" precedes "ALPHA" because '1'
  // (0x31) is below 'L' (0x4C), and '_' (0x5F) is above 'Z' (0x5A). A plain byte sort would
  // instead give Alpha, Zed, _under, a1, beta.
  EXPECT_EQ(listed, (std::vector<std::string>{"a1", "Alpha", "beta", "Zed", "_under"}));
}

TEST_F(ConformanceTest, RegistryViewsKeepThe32BitKeysApart) {
  if (!target_->Is64Bit()) GTEST_SKIP() << "registry views: the computer is 32-bit";
  RegKeyPtr hklm = Hklm();
  ASSERT_TRUE(hklm);
  const std::string key32 = target_->TestKey() + "\\View";
  // Read access seen through the 64-bit registry view.
  const uint32_t read64 = win::KEY_READ | win::KEY_WOW64_64KEY;
  RegKeyPtr key;
  // KEY_WOW64_32KEY places the new key in the 32-bit view.
  ASSERT_EQ(hklm->CreateKey(ctx_, key32, win::KEY_ALL_ACCESS | win::KEY_WOW64_32KEY, &key, nullptr),
            win::ERROR_SUCCESS);
  ASSERT_EQ(key->SetValue(ctx_, "Bits", RegValue::Dword(32)), win::ERROR_SUCCESS);
  // Seen from the 64-bit view below Wow6432Node, not at its own name.
  const std::string wow = "SOFTWARE\\Wow6432Node" + key32.substr(std::string("SOFTWARE").size());
  EXPECT_EQ(hklm->OpenKey(ctx_, key32, read64, &key), win::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(hklm->OpenKey(ctx_, wow, read64, &key), win::ERROR_SUCCESS);
  RegValue v;
  ASSERT_EQ(key->QueryValue(ctx_, "Bits", &v), win::ERROR_SUCCESS);
  EXPECT_EQ(v.AsDword(), 32u);
  // The delete's view flag chooses the key.
  EXPECT_EQ(hklm->DeleteKey(ctx_, key32, win::KEY_WOW64_64KEY), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(hklm->DeleteKey(ctx_, key32, win::KEY_WOW64_32KEY), win::ERROR_SUCCESS);
  // The 64-bit view of the Wow6432Node path is gone too, showing both names meant the same key.
  EXPECT_EQ(hklm->OpenKey(ctx_, wow, read64, &key), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(ConformanceTest, RegistryHiveLoadsAndUnloads) {
  SKIP_UNLESS("hive load");
  RegKeyPtr users;
  // Hives are loaded under HKEY_USERS, so this connects to that root rather than using Hklm.
  ASSERT_EQ(P().Registry().ConnectRegistry(ctx_, "\\\\" + target_->Machine(), RegRoot::kUsers, &users),
            win::ERROR_SUCCESS);
  const std::string hive = target_->HiveFile();
  // Mounts the target's hive file as the subkey QuorvaneTestHive; the hive must hold Software\Acme
  // with User set to "test".
  ASSERT_EQ(users->LoadKey(ctx_, "QuorvaneTestHive", hive), win::ERROR_SUCCESS);
  {
    RegKeyPtr acme;
    ASSERT_EQ(users->OpenKey(ctx_, "QuorvaneTestHive\\Software\\Acme", win::KEY_READ, &acme),
              win::ERROR_SUCCESS);
    RegValue v;
    ASSERT_EQ(acme->QueryValue(ctx_, "User", &v), win::ERROR_SUCCESS);
    EXPECT_EQ(v.AsString(), "test");
    // Only root handles load hives.
    EXPECT_EQ(acme->LoadKey(ctx_, "Nested", hive), win::ERROR_INVALID_PARAMETER);
  }
  // After unloading, the subkey is gone from HKEY_USERS.
  EXPECT_EQ(users->UnLoadKey(ctx_, "QuorvaneTestHive"), win::ERROR_SUCCESS);
  RegKeyPtr gone;
  EXPECT_EQ(users->OpenKey(ctx_, "QuorvaneTestHive", win::KEY_READ, &gone), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(ConformanceTest, CallsEndOnStopAndDeadline) {
  RegKeyPtr hklm = Hklm();
  ASSERT_TRUE(hklm);
  std::stop_source stopped;
  // The stop is requested before any call, so every call sees a cancelled token.
  stopped.request_stop();
  const CallContext cancelled(stopped.get_token());
  // A deadline one second in the past makes every call late from the start.
  const CallContext late(std::stop_token(), std::chrono::steady_clock::now() - std::chrono::seconds(1));
  RegKeyPtr key;
  uint32_t attributes = 0;
  ServiceManagerPtr scm;
  std::vector<IpAddress> addresses;
  for (const CallContext* ctx : {&cancelled, &late}) {
    // Cancellation must give ERROR_CANCELLED and a passed deadline ERROR_TIMEOUT; each of the five
    // entry points below, one per area of the platform, must return that code.
    const Error want = ctx == &cancelled ? win::ERROR_CANCELLED : win::ERROR_TIMEOUT;
    // Here and in the WMI terminate test the machine is given without leading backslashes, unlike
    // in Hklm.
    EXPECT_EQ(P().Registry().ConnectRegistry(*ctx, target_->Machine(), RegRoot::kLocalMachine, &key), want);
    EXPECT_EQ(hklm->OpenKey(*ctx, "SOFTWARE", win::KEY_READ, &key), want);
    EXPECT_EQ(P().Files().GetAttributes(*ctx, target_->ScratchFolder(), &attributes), want);
    EXPECT_EQ(P().Services().OpenManager(*ctx, target_->Machine(), win::SC_MANAGER_CONNECT, &scm), want);
    EXPECT_EQ(P().Network().ResolveName(*ctx, target_->ResolvableName(), &addresses), want);
  }
}

// --- Files -------------------------------------------------------------

TEST_F(ConformanceTest, FilesCreateReadListAndDelete) {
  IFileSystem& files = P().Files();
  const std::string folder = Path("Data");
  ASSERT_EQ(files.CreateFolder(ctx_, folder), win::ERROR_SUCCESS);
  // A second create of the same folder fails with ERROR_ALREADY_EXISTS.
  EXPECT_EQ(files.CreateFolder(ctx_, folder), win::ERROR_ALREADY_EXISTS);
  // A missing parent is not created on the way: the call fails with ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(files.CreateFolder(ctx_, Path("Missing\\Sub")), win::ERROR_PATH_NOT_FOUND);
  {
    FileHandlePtr file;
    // Share mode 0 and CREATE_NEW: the open only succeeds if the file does not exist yet.
    ASSERT_EQ(files.OpenFile(ctx_, folder + "\\Notes.txt", win::GENERIC_WRITE, 0, win::CREATE_NEW, &file),
              win::ERROR_SUCCESS);
    uint32_t written = 0;
    ASSERT_EQ(file->Write(ctx_, "hello", 5, &written), win::ERROR_SUCCESS);
    EXPECT_EQ(written, 5u);
  }
  FileHandlePtr exists;
  // CREATE_NEW on an existing file fails with ERROR_FILE_EXISTS, a different code from the one the
  // folder gave.
  EXPECT_EQ(files.OpenFile(ctx_, folder + "\\Notes.txt", win::GENERIC_WRITE, 0, win::CREATE_NEW, &exists),
            win::ERROR_FILE_EXISTS);
  std::string text;
  // The name is given in upper case, so file names must match regardless of case; 1024 is the
  // largest size read.
  ASSERT_EQ(ReadWholeFile(files, ctx_, folder + "\\NOTES.TXT", 1024, &text), win::ERROR_SUCCESS);
  EXPECT_EQ(text, "hello");
  uint32_t attributes = 0;
  ASSERT_EQ(files.GetAttributes(ctx_, folder, &attributes), win::ERROR_SUCCESS);
  EXPECT_TRUE(attributes & win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(files.GetAttributes(ctx_, folder + "\\none.txt", &attributes), win::ERROR_FILE_NOT_FOUND);
  // A missing leaf gives ERROR_FILE_NOT_FOUND, a missing folder on the way ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(files.GetAttributes(ctx_, folder + "\\none\\x.txt", &attributes), win::ERROR_PATH_NOT_FOUND);
  // Paths that leave the share or name something else than a file.
  for (const std::string& bad : {std::string("C:\\Windows"), folder + "\\..\\..\\x",
                                 folder + "\\Notes.txt:stream", folder + "\\NUL",
                                 folder + "\\*.txt"}) {
    // Each of these must fail with ERROR_INVALID_NAME rather than with a not-found code.
    EXPECT_EQ(files.GetAttributes(ctx_, bad, &attributes), win::ERROR_INVALID_NAME) << bad;
  }

  // The listing of a folder below the root holds "." and "..".
  FindData found;
  FindHandlePtr find;
  // FindFirst returns the first entry in found along with the handle for the rest, so that entry
  // seeds the list.
  ASSERT_EQ(files.FindFirst(ctx_, folder + "\\*", &found, &find), win::ERROR_SUCCESS);
  std::vector<std::string> names{found.name};
  uint64_t size = 0;
  while (find->FindNext(ctx_, &found) == win::ERROR_SUCCESS) {
    names.push_back(found.name);
    // The size of Notes.txt is the five bytes written above.
    if (found.name == "Notes.txt") size = found.size;
  }
  // Sorted because the listing order is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "Notes.txt"}));
  EXPECT_EQ(size, 5u);
  // A pattern that matches nothing fails FindFirst with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(files.FindFirst(ctx_, folder + "\\*.none", &found, &find), win::ERROR_FILE_NOT_FOUND);

  // A folder with a file in it is refused; once the file is removed the folder goes.
  EXPECT_EQ(files.RemoveFolder(ctx_, folder), win::ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(files.RemoveFile(ctx_, folder + "\\Notes.txt"), win::ERROR_SUCCESS);
  EXPECT_EQ(files.RemoveFile(ctx_, folder + "\\Notes.txt"), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(files.RemoveFolder(ctx_, folder), win::ERROR_SUCCESS);
}

TEST_F(ConformanceTest, FilesRefuseReadOnlyAndHeldFiles) {
  IFileSystem& files = P().Files();
  const std::string path = Path("held.txt");
  {
    FileHandlePtr file;
    // CREATE_ALWAYS creates the file empty, and the handle is closed at once.
    ASSERT_EQ(files.OpenFile(ctx_, path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, &file),
              win::ERROR_SUCCESS);
  }
  ASSERT_EQ(files.SetAttributes(ctx_, path, win::FILE_ATTRIBUTE_READONLY), win::ERROR_SUCCESS);
  uint32_t attributes = 0;
  ASSERT_EQ(files.GetAttributes(ctx_, path, &attributes), win::ERROR_SUCCESS);
  EXPECT_TRUE(attributes & win::FILE_ATTRIBUTE_READONLY);
  // A read-only file cannot be removed.
  EXPECT_EQ(files.RemoveFile(ctx_, path), win::ERROR_ACCESS_DENIED);
  // FILE_ATTRIBUTE_NORMAL clears read-only, so the removal at the end can succeed.
  ASSERT_EQ(files.SetAttributes(ctx_, path, win::FILE_ATTRIBUTE_NORMAL), win::ERROR_SUCCESS);
  {
    FileHandlePtr holder, second;
    // Share mode 0 on the holder denies every other open, even one that would share reading, and
    // also removal.
    ASSERT_EQ(files.OpenFile(ctx_, path, win::GENERIC_READ, 0, win::OPEN_EXISTING, &holder),
              win::ERROR_SUCCESS);
    EXPECT_EQ(files.OpenFile(ctx_, path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING,
                             &second),
              win::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(files.RemoveFile(ctx_, path), win::ERROR_SHARING_VIOLATION);
  }
  // The holder was closed with its block, so the file can now be removed.
  EXPECT_EQ(files.RemoveFile(ctx_, path), win::ERROR_SUCCESS);
}

// --- Services ----------------------------------------------------------

TEST_F(ConformanceTest, ServicesConfigureRefuseAndDelete) {
  // The target provides an existing service that is set to demand start and stopped; this test
  // deletes it.
  const quorvane::testing::TestService service = target_->Service();
  ServiceManagerPtr scm;
  ASSERT_EQ(P().Services().OpenManager(ctx_, target_->Machine(), win::SC_MANAGER_CONNECT, &scm),
            win::ERROR_SUCCESS);
  ServiceHandlePtr missing;
  EXPECT_EQ(scm->Open(ctx_, "QuorvaneNoSuchService", win::SERVICE_ALL_ACCESS, &missing),
            win::ERROR_SERVICE_DOES_NOT_EXIST);
  {
    ServiceHandlePtr s;
    ASSERT_EQ(scm->Open(ctx_, service.name, win::SERVICE_ALL_ACCESS, &s), win::ERROR_SUCCESS);
    ServiceConfig config;
    ASSERT_EQ(s->QueryConfig(ctx_, &config), win::ERROR_SUCCESS);
    EXPECT_EQ(config.display_name, service.display_name);
    EXPECT_EQ(config.binary_path, service.binary_path);
    EXPECT_EQ(config.start_type, win::SERVICE_DEMAND_START);
    ServiceStatus status;
    ASSERT_EQ(s->QueryStatus(ctx_, &status), win::ERROR_SUCCESS);
    EXPECT_EQ(status.current_state, win::SERVICE_STOPPED);
    // Stopping a service that is already stopped fails with ERROR_SERVICE_NOT_ACTIVE.
    EXPECT_EQ(s->Control(ctx_, win::SERVICE_CONTROL_STOP, &status), win::ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_EQ(s->ChangeStartType(ctx_, win::SERVICE_DISABLED), win::ERROR_SUCCESS);
    ASSERT_EQ(s->QueryConfig(ctx_, &config), win::ERROR_SUCCESS);
    EXPECT_EQ(config.start_type, win::SERVICE_DISABLED);
    // A disabled service refuses to start.
    EXPECT_EQ(s->Start(ctx_), win::ERROR_SERVICE_DISABLED);

    // A handle opened for status only refuses changes.
    ServiceHandlePtr query;
    ASSERT_EQ(scm->Open(ctx_, service.name, win::SERVICE_QUERY_STATUS, &query), win::ERROR_SUCCESS);
    // Changes are checked against the rights the handle was opened with.
    EXPECT_EQ(query->ChangeStartType(ctx_, win::SERVICE_DEMAND_START), win::ERROR_ACCESS_DENIED);

    ASSERT_EQ(s->Delete(ctx_), win::ERROR_SUCCESS);
    // Delete only marks the service while handles are open; a second Delete reports it is already
    // marked.
    EXPECT_EQ(s->Delete(ctx_), win::ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  // Stopped and its last handle closed: gone.
  ServiceHandlePtr gone;
  EXPECT_EQ(scm->Open(ctx_, service.name, win::SERVICE_QUERY_STATUS, &gone),
            win::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ConformanceTest, ServicesAreCreatedWithTheirConfigurationAndDescription) {
  const quorvane::testing::TestService existing = target_->Service();
  const std::string name = existing.name + "New";
  ServiceConfig want;
  want.service_type = win::SERVICE_WIN32_OWN_PROCESS;
  want.start_type = win::SERVICE_DEMAND_START;
  want.error_control = win::SERVICE_ERROR_IGNORE;
  // A quoted path with spaces and an argument must come back exactly as given.
  want.binary_path = "\"C:\\Program Files\\Quorvane Test\\new svc.exe\" -run";
  want.load_order_group = "QuorvaneTestGroup";
  want.display_name = "Quorvane Test New " + existing.name;
  // The new service depends on the existing test service.
  want.dependencies = {existing.name};
  ServiceManagerPtr connect_only, scm;
  ASSERT_EQ(P().Services().OpenManager(ctx_, target_->Machine(), win::SC_MANAGER_CONNECT,
                                       &connect_only),
            win::ERROR_SUCCESS);
  ServiceHandlePtr s;
  // A manager opened with SC_MANAGER_CONNECT alone may not create services.
  EXPECT_EQ(connect_only->Create(ctx_, name, want, win::SERVICE_ALL_ACCESS, &s),
            win::ERROR_ACCESS_DENIED);
  ASSERT_EQ(P().Services().OpenManager(ctx_, target_->Machine(),
                                       win::SC_MANAGER_CONNECT | win::SC_MANAGER_CREATE_SERVICE, &scm),
            win::ERROR_SUCCESS);
  ASSERT_EQ(scm->Create(ctx_, name, want, win::SERVICE_ALL_ACCESS, &s), win::ERROR_SUCCESS);
  {
    ServiceConfig got;
    ASSERT_EQ(s->QueryConfig(ctx_, &got), win::ERROR_SUCCESS);
    EXPECT_EQ(got.service_type, want.service_type);
    EXPECT_EQ(got.start_type, want.start_type);
    EXPECT_EQ(got.error_control, want.error_control);
    EXPECT_EQ(got.binary_path, want.binary_path);
    EXPECT_EQ(got.load_order_group, want.load_order_group);
    EXPECT_EQ(got.display_name, want.display_name);
    // Dependencies are compared only where the target can read them back.
    if (target_->Unavailable("service dependencies read back").empty())
      EXPECT_EQ(got.dependencies, want.dependencies);
    // A service created without an account runs as LocalSystem; NamesEqual is used rather than ==.
    EXPECT_TRUE(NamesEqual(got.start_name, "LocalSystem")) << got.start_name;
    ServiceStatus status;
    ASSERT_EQ(s->QueryStatus(ctx_, &status), win::ERROR_SUCCESS);
    EXPECT_EQ(status.current_state, win::SERVICE_STOPPED);
    EXPECT_EQ(s->ChangeDescription(ctx_, "Put back by a test"), win::ERROR_SUCCESS);

    ServiceHandlePtr again;
    // The same service name again fails with ERROR_SERVICE_EXISTS.
    EXPECT_EQ(scm->Create(ctx_, name, want, win::SERVICE_ALL_ACCESS, &again), win::ERROR_SERVICE_EXISTS);
    ServiceConfig same_display = want;
    // A new service name with the same display name fails with ERROR_DUPLICATE_SERVICE_NAME, so
    // display names must be unique too.
    EXPECT_EQ(scm->Create(ctx_, name + "2", same_display, win::SERVICE_ALL_ACCESS, &again),
              win::ERROR_DUPLICATE_SERVICE_NAME);
    ServiceConfig bad = want;
    // The display name is made unique so that the out-of-range start type below is the only reason
    // the create can fail.
    bad.display_name += " 3";
    bad.start_type = 99;
    EXPECT_EQ(scm->Create(ctx_, name + "3", bad, win::SERVICE_ALL_ACCESS, &again),
              win::ERROR_INVALID_PARAMETER);
    ServiceHandlePtr status_only;
    ASSERT_EQ(scm->Open(ctx_, name, win::SERVICE_QUERY_STATUS, &status_only), win::ERROR_SUCCESS);
    EXPECT_EQ(status_only->ChangeDescription(ctx_, "x"), win::ERROR_ACCESS_DENIED);
    // Delete is called while s and status_only are still open, so the service stays until the
    // handles close.
    ASSERT_EQ(s->Delete(ctx_), win::ERROR_SUCCESS);
  }
  // status_only closed with the block; resetting s closes the last handle, and only then is the
  // service gone.
  s.reset();
  ServiceHandlePtr gone;
  EXPECT_EQ(scm->Open(ctx_, name, win::SERVICE_QUERY_STATUS, &gone), win::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ConformanceTest, FilesTakeTheLastWriteTimeTheyAreGiven) {
  IFileSystem& files = P().Files();
  const std::string path = Path("dated.txt");
  const FileTime when = win::FileTimeFromUnixSeconds(1577880000);  // 2020-01-01 12:00 UTC
  {
    FileHandlePtr file;
    ASSERT_EQ(files.OpenFile(ctx_, path, win::GENERIC_WRITE, 0, win::CREATE_NEW, &file),
              win::ERROR_SUCCESS);
    uint32_t written = 0;
    ASSERT_EQ(file->Write(ctx_, "abc", 3, &written), win::ERROR_SUCCESS);
    // Null pointers leave the creation and access times alone; only the last write time is set.
    ASSERT_EQ(file->SetTimes(ctx_, nullptr, nullptr, &when), win::ERROR_SUCCESS);
  }
  FindData found;
  FindHandlePtr find;
  // A path without wildcards makes FindFirst return that file's own data.
  ASSERT_EQ(files.FindFirst(ctx_, path, &found, &find), win::ERROR_SUCCESS);
  // The find handle is closed before the file is opened and removed below.
  find.reset();
  EXPECT_EQ(found.last_write_time, when);
  {
    FileHandlePtr reader;
    ASSERT_EQ(files.OpenFile(ctx_, path, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING,
                             &reader),
              win::ERROR_SUCCESS);
    // Setting times through a handle opened only for reading must be refused where the target
    // checks it.
    if (target_->Unavailable("file time access check").empty())
      EXPECT_EQ(reader->SetTimes(ctx_, nullptr, nullptr, &when), win::ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(files.RemoveFile(ctx_, path), win::ERROR_SUCCESS);
}

// --- WMI ---------------------------------------------------------------

TEST_F(ConformanceTest, WmiQueriesTheSystemAndItsProcesses) {
  WmiConnectionPtr wmi;
  // Connects with the machine name given with leading backslashes and the namespace root\cimv2.
  ASSERT_EQ(P().Wmi().Connect(ctx_, "\\\\" + target_->Machine(), "root\\cimv2", &wmi), win::ERROR_SUCCESS);
  std::vector<WmiObject> rows;
  ASSERT_EQ(wmi->ExecQuery(ctx_, "SELECT * FROM Win32_OperatingSystem", &rows), win::ERROR_SUCCESS);
  // The operating system class must give exactly one row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].GetString("Caption").empty());
  EXPECT_FALSE(rows[0].GetString("Version").empty());

  std::string image;
  // Process returns the id of a process the target provides and fills in its image name; 0 means
  // none.
  const uint32_t pid = target_->Process(&image);
  ASSERT_NE(pid, 0u);
  const std::string by_id = "SELECT Name, ProcessId FROM Win32_Process WHERE ProcessId = " + std::to_string(pid);
  ASSERT_EQ(wmi->ExecQuery(ctx_, by_id, &rows), win::ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(NamesEqual(rows[0].GetString("Name"), image)) << rows[0].GetString("Name");
  // GetInt must return the id unchanged.
  EXPECT_EQ(rows[0].GetInt("ProcessId"), pid);
  EXPECT_EQ(rows[0].class_name, "Win32_Process");

  // A query that does not parse fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(wmi->ExecQuery(ctx_, "SELEKT nothing", &rows), win::ERROR_INVALID_PARAMETER);
}

TEST_F(ConformanceTest, WmiTerminatesAProcess) {
  SKIP_UNLESS("Win32_Process.Terminate");
  WmiConnectionPtr wmi;
  ASSERT_EQ(P().Wmi().Connect(ctx_, target_->Machine(), "root\\cimv2", &wmi), win::ERROR_SUCCESS);
  std::string image;
  const uint32_t pid = target_->Process(&image);
  ASSERT_NE(pid, 0u);
  // result starts at a non-zero value so the check below proves the call wrote 0.
  uint32_t result = 99;
  ASSERT_EQ(wmi->TerminateProcess(ctx_, pid, 1, &result), win::ERROR_SUCCESS);
  EXPECT_EQ(result, 0u);
  // ProcessEnded confirms through the target, not through WMI, that the process is gone.
  EXPECT_TRUE(target_->ProcessEnded(pid));
  std::vector<WmiObject> rows;
  ASSERT_EQ(wmi->ExecQuery(ctx_, "SELECT ProcessId FROM Win32_Process WHERE ProcessId = " +
                                     std::to_string(pid), &rows),
            win::ERROR_SUCCESS);
  EXPECT_TRUE(rows.empty());
  // Terminating a process that no longer exists fails with ERROR_NOT_FOUND.
  EXPECT_EQ(wmi->TerminateProcess(ctx_, pid, 1, &result), win::ERROR_NOT_FOUND);
}

// --- Network and accounts ------------------------------------------------

TEST_F(ConformanceTest, NamesResolveAndTheComputerAnswersPing) {
  INetwork& net = P().Network();
  std::vector<IpAddress> addresses;
  ASSERT_EQ(net.ResolveName(ctx_, target_->ResolvableName(), &addresses), win::ERROR_SUCCESS);
  const IpAddress ping = target_->PingAddress();
  // The ping address must be one of the addresses the name resolves to.
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), ping), addresses.end()) << ping.text;
  // .invalid is a reserved top-level domain, so the lookup must fail; only failure is checked, not
  // which code.
  EXPECT_NE(net.ResolveName(ctx_, "quorvane-no-such-host.invalid", &addresses), win::ERROR_SUCCESS);
  std::string name;
  ASSERT_EQ(net.ResolveAddress(ctx_, ping, &name), win::ERROR_SUCCESS);
  EXPECT_FALSE(name.empty());

  // The skip comes after the name checks, so they still run on targets without ping.
  SKIP_UNLESS("ping");
  EchoReply reply;
  ASSERT_EQ(net.Echo(ctx_, ping, 2000, &reply), win::ERROR_SUCCESS);
  EXPECT_EQ(reply.status, win::IP_SUCCESS);
  // The reply must name the address that was pinged, as text.
  EXPECT_EQ(reply.address, ping.text);
}

TEST_F(ConformanceTest, AccountsLookUpBothWays) {
  SKIP_UNLESS("accounts");
  IAccounts& accounts = P().Accounts();
  AccountInfo by_name, by_sid;
  ASSERT_EQ(accounts.LookupName(ctx_, target_->Machine(), target_->Account(), &by_name), win::ERROR_SUCCESS);
  // rfind with position 0 is a prefix test: the SID must be in string form starting "S-1-".
  EXPECT_EQ(by_name.sid.rfind("S-1-", 0), 0u) << by_name.sid;
  ASSERT_EQ(accounts.LookupSid(ctx_, target_->Machine(), by_name.sid, &by_sid), win::ERROR_SUCCESS);
  // The account is compared as domain\name, so Account must be given in that form.
  EXPECT_TRUE(NamesEqual(by_sid.domain + "\\" + by_sid.name, target_->Account()))
      << by_sid.domain << "\\" << by_sid.name;
  EXPECT_EQ(by_sid.sid, by_name.sid);
  // A string that is not a SID fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(accounts.LookupSid(ctx_, target_->Machine(), "not-a-sid", &by_sid),
            win::ERROR_INVALID_PARAMETER);
  DomainInfo domain;
  ASSERT_EQ(accounts.PrimaryDomain(ctx_, target_->Machine(), &domain), win::ERROR_SUCCESS);
  EXPECT_FALSE(domain.name.empty());
}

}  // namespace
}  // namespace quorvane::platform
