// Damaged or hostile lab layouts: each fails its own host, names the file (and
// line), never crashes the process and never reaches outside the lab.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/lab/lab_registry.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/platform.h"
#include "standard_lab.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// SetUp builds the standard lab but does not open it, so each test can damage the layout first.
class LabDamageTest : public ::testing::Test {
 protected:
  void SetUp() override { quorvane::testing::BuildStandardLab(lab_); }

  // Only the error code is kept; the key handle is dropped as soon as the call returns.
  win::Error Connect(lab::LabPlatform& p, const std::string& host) {
    RegKeyPtr key;
    return p.Registry().ConnectRegistry(ctx_, host, RegRoot::kLocalMachine, &key);
  }
  // The snapshot itself must succeed; the damage it found is reported through snap.errors, not
  // through the status.
  std::vector<std::string> SnapshotErrors() {
    lab::LabSnapshot snap;
    EXPECT_TRUE(lab::SnapshotLab(lab_.root(), &snap).ok());
    return snap.errors;
  }

  // "[HKEY_LOCAL_MACHINE\SOFTWARE\D\D\...]" nested `levels` below SOFTWARE.
  static std::string DeepKey(size_t levels) {
    // For example, DeepKey(2) gives [HKEY_LOCAL_MACHINE\SOFTWARE\D\D] with one string value named
    // Leaf, so the key sits levels + 1 below HKEY_LOCAL_MACHINE.
    std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE";
    for (size_t i = 0; i < levels; ++i) path += "\\D";
    return "[" + path + "]\r\n\"Leaf\"=\"deep\"\r\n";
  }

  quorvane::testing::TempDir dir_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  CallContext ctx_;
};

TEST_F(LabDamageTest, KeysNestedBeyondWindowsLimitFailTheirHostOnly) {
  // 20,000 levels used to overflow the stack of every recursive walk.
  lab_.Reg("PC32", "DEEP.reg", DeepKey(20000));
  auto p = lab_.Open();
  EXPECT_EQ(Connect(*p, "PC32"), win::ERROR_BADDB);
  // The message gives the file's path relative to the lab root, the line, the depth found (20,000
  // + SOFTWARE = 20001) and the limit.
  EXPECT_EQ(p->HostError("PC32"),
            "hosts/PC32/registry/DEEP.reg:3: key nested 20001 levels deep (Windows allows 512)");
  EXPECT_EQ(Connect(*p, "PC64"), win::ERROR_SUCCESS);
  std::vector<std::string> errors = SnapshotErrors();
  // Exactly one error: PC32's deep file. Every other host snapshots without trouble.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("DEEP.reg:3: key nested"), std::string::npos) << errors[0];
}

TEST_F(LabDamageTest, KeysAtTheLimitLoadEnumerateAndWriteBack) {
  lab_.Reg("PC32", "DEEP.reg", DeepKey(511));  // SOFTWARE + 511 = 512 levels
  {
    // The block ends by destroying the platform, which releases PC32 and writes its hive back.
    auto p = lab_.Open();
    RegKeyPtr root, key;
    ASSERT_EQ(p->Registry().ConnectRegistry(ctx_, "PC32", RegRoot::kLocalMachine, &root),
              win::ERROR_SUCCESS);
    std::string path = "SOFTWARE";
    for (int i = 0; i < 511; ++i) path += "\\D";
    // The deepest key: SOFTWARE plus 511 "\D" parts.
    ASSERT_EQ(root->OpenKey(ctx_, path, win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
    RegValue v;
    ASSERT_EQ(key->QueryValue(ctx_, "Leaf", &v), win::ERROR_SUCCESS);
    // A change makes the hive be written back (iteratively) when released.
    ASSERT_EQ(key->SetValue(ctx_, "Changed", RegValue::Dword(7)), win::ERROR_SUCCESS);
    // One level more is refused, as Windows refuses it.
    RegKeyPtr deeper;
    // A child here would sit at level 513.
    EXPECT_EQ(key->CreateKey(ctx_, "TooDeep", win::KEY_ALL_ACCESS, &deeper, nullptr),
              win::ERROR_INVALID_PARAMETER);
  }
  auto again = lab_.Open();
  EXPECT_EQ(Connect(*again, "PC32"), win::ERROR_SUCCESS);
  // The file is read as text; finding the new dword shows the 512-level hive was written back in
  // full.
  EXPECT_NE(lab_.Read("hosts/PC32/registry/DEEP.reg").find("\"Changed\"=dword:00000007"),
            std::string::npos);
}

TEST_F(LabDamageTest, AFolderWhereAHiveFileShouldBeFailsTheHostNamingIt) {
  // The hive file is swapped for a folder of the same name. lab_.Dir paths are on drive C, as the
  // HostDir path shows.
  fs::remove(lab_.HostDir("PC64") / "C/Users/jdoe/NTUSER.DAT");
  lab_.Dir("PC64", "Users/jdoe/NTUSER.DAT");
  auto p = lab_.Open();
  EXPECT_EQ(Connect(*p, "PC64"), win::ERROR_BADDB);
  EXPECT_EQ(p->HostError("PC64"), "hosts/PC64/C/Users/jdoe/NTUSER.DAT: is not a regular file");
  EXPECT_EQ(Connect(*p, "PC32"), win::ERROR_SUCCESS);
  // The snapshot says the same instead of dying of a bad allocation.
  std::vector<std::string> errors = SnapshotErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("NTUSER.DAT: is not a regular file"), std::string::npos) << errors[0];
}

// Each case starts from a rebuilt lab with exactly one link. The host named in the case must fail
// with its own message, and the snapshot must report exactly one error.
TEST_F(LabDamageTest, SymbolicLinksInTheLayoutAreNeverFollowed) {
  // Targets outside the lab that a followed link would read or change.
  quorvane::testing::TempDir outside;
  fs::create_directories(outside.path() / "registry");
  fs::copy_file(lab_.HostDir("PC32") / "registry" / "SOFTWARE.reg",
                outside.path() / "registry" / "SOFTWARE.reg");
  fs::copy_file(lab_.HostDir("PC64") / "C/Users/jdoe/NTUSER.DAT", outside.path() / "NTUSER.DAT");
  // Valid copies sit behind the links, so following a link would load without error. Only refusing
  // to follow it makes these expectations hold.
  fs::copy(lab_.HostDir("PC32"), outside.path() / "PC32", fs::copy_options::recursive);

  struct Case {
    const char* host;
    std::function<void()> make_link;
    std::string error;
  };
  // The four cases link the registry folder, one .reg file inside a real folder, a hive file on
  // drive C, and the whole host folder.
  const Case cases[] = {
      {"PC32",
       [&] {
         fs::remove_all(lab_.HostDir("PC32") / "registry");
         fs::create_directory_symlink(outside.path() / "registry", lab_.HostDir("PC32") / "registry");
       },
       "hosts/PC32/registry: is a symbolic link (the lab never follows one)"},
      {"PC32",
       [&] {
         fs::create_symlink(outside.path() / "registry" / "SOFTWARE.reg",
                            lab_.HostDir("PC32") / "registry" / "LINKED.reg");
       },
       "hosts/PC32/registry/LINKED.reg: is a symbolic link (the lab never follows one)"},
      {"PC64",
       [&] {
         fs::remove(lab_.HostDir("PC64") / "C/Users/jdoe/NTUSER.DAT");
         fs::create_symlink(outside.path() / "NTUSER.DAT", lab_.HostDir("PC64") / "C/Users/jdoe/NTUSER.DAT");
       },
       "hosts/PC64/C/Users\\jdoe\\NTUSER.DAT: the path holds a symbolic link (the lab never follows one)"},
      {"PC32",
       [&] {
         fs::remove_all(lab_.HostDir("PC32"));
         fs::create_directory_symlink(outside.path() / "PC32", lab_.HostDir("PC32"));
       },
       "hosts/PC32: is a symbolic link (the lab never follows one)"},
  };
  for (const Case& c : cases) {
    // std::filesystem::remove_all removes a symbolic link itself, not its target, so the copies
    // outside stay intact for later cases.
    fs::remove_all(lab_.root());
    quorvane::testing::BuildStandardLab(lab_);
    c.make_link();
    auto p = lab_.Open();
    // Only inequality is checked, because the error code differs from case to case.
    EXPECT_NE(Connect(*p, c.host), win::ERROR_SUCCESS) << c.error;
    EXPECT_EQ(p->HostError(c.host), c.error);
    std::vector<std::string> errors = SnapshotErrors();
    ASSERT_EQ(errors.size(), 1u) << c.error;
    EXPECT_NE(errors[0].find("symbolic link"), std::string::npos) << errors[0];
  }
  // A host folder that is a link gives no share either: nothing behind it
  // can be read, written or deleted.
  auto p = lab_.Open();
  // After the loop the layout is left from the last case, where PC32's whole folder is a link.
  uint32_t attrs;
  // Both the removal and the attribute read give ERROR_FILE_CORRUPT.
  EXPECT_EQ(p->Files().RemoveFile(ctx_, "\\\\PC32\\C$\\WINDOWS\\notepad.exe"), win::ERROR_FILE_CORRUPT);
  EXPECT_EQ(p->Files().GetAttributes(ctx_, "\\\\PC32\\C$", &attrs), win::ERROR_FILE_CORRUPT);
}

TEST_F(LabDamageTest, HostJsonMembersOfTheWrongTypeNameFileLineAndMember) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"ipv4\": 10\n}\n", "hosts/V6/host.json:2:11: \"ipv4\" must be a string or an array of strings"},
      {"{\n  \"ipv4\": [\"10.0.0.6\", 7]\n}\n", "hosts/V6/host.json:2:24: \"ipv4[1]\" must be a string"},
      {"{\"ping\": {\n  \"ipv6\": \"no\"}}", "hosts/V6/host.json:2:11: \"ping.ipv6\" must be true or false"},
      {"{\"browse\": 1}", "hosts/V6/host.json:1:12: \"browse\" must be true or false"},
      {"{\"users\": [{\"sid\": \"S-1-5-21-1\", \"name\": \"a\",\n \"logged_on\": \"yes\"}]}",
       "hosts/V6/host.json:2:15: \"users[0].logged_on\" must be true or false"},
      {"{\"processes\": [{\"pid\": \"12\", \"name\": \"a.exe\"}]}",
       "hosts/V6/host.json:1:24: \"processes[0].pid\" must be a number"},
      {"{\"processes\": [{\"pid\": 12, \"name\": \"a.exe\", \"open_files\": [{\"path\": 3}]}]}",
       "hosts/V6/host.json:1:69: \"processes[0].open_files[0].path\" must be a string"},
      {"{\"services\": {\"Svc\": \"running\"}}", "hosts/V6/host.json:1:22: \"services.Svc\" must be an object"},
      {"{\"round_trip_ms\": 2e122}", "hosts/V6/host.json:1:19: \"round_trip_ms\" must be a whole number from 0 to 4294967295"},
      {"{\"latency_ms\": -1}", "hosts/V6/host.json:1:16: \"latency_ms\" must be a whole number from 0 to 4294967295"},
      {"{\"service_wait_hint_ms\": null}",
       "hosts/V6/host.json:1:26: \"service_wait_hint_ms\" must be a number"},
  };
  for (const auto& [json, error] : cases) {
    // Each case overwrites V6's host.json and opens a new platform, so earlier cases leave nothing
    // behind.
    lab_.Write("hosts/V6/host.json", json);
    auto p = lab_.Open();
    uint32_t attrs;
    // V6's share is refused as ERROR_FILE_CORRUPT, while PC32 reports no damage.
    EXPECT_EQ(p->Files().GetAttributes(ctx_, "\\\\V6\\C$", &attrs), win::ERROR_FILE_CORRUPT) << json;
    EXPECT_EQ(p->HostDamage("V6"), error) << json;
    EXPECT_EQ(p->HostDamage("PC32"), "");
  }
}

// RegNode keeps its values as (name, value) pairs in insertion order, and looks names up without
// regard to case.
TEST_F(LabDamageTest, KeysWithManyValuesFindAndRemoveByNameWithoutRegardToCase) {
  lab::RegNode node;
  const int n = 5000;
  for (int i = 0; i < n; ++i) node.SetValue("Value" + std::to_string(i), RegValue::Dword(i));
  node.SetValue("VALUE17", RegValue::Dword(1717));  // replaces, keeps the place
  // Still 5000 values: the differently cased name matched Value17 instead of adding a new entry.
  ASSERT_EQ(node.values.size(), static_cast<size_t>(n));
  // The stored name keeps its first spelling, "Value17", and not "VALUE17".
  EXPECT_EQ(node.values[17].first, "Value17");
  EXPECT_EQ(*node.FindValue("value17")->AsDword(), 1717u);
  EXPECT_TRUE(node.RemoveValue("vAlUe0"));
  // The second removal finds nothing, so it returns false.
  EXPECT_FALSE(node.RemoveValue("Value0"));
  // Removing the first entry moves the others up while keeping their order.
  EXPECT_EQ(node.values[0].first, "Value1");
  EXPECT_EQ(*node.FindValue("VALUE4999")->AsDword(), 4999u);
  EXPECT_EQ(node.FindValue("Value0"), nullptr);
  node.SetValue("value0", RegValue::Dword(0));
  // A name added after its removal goes to the end, spelled as given.
  EXPECT_EQ(node.values.back().first, "value0");
  // FindValue returns a pointer into the vector element itself.
  EXPECT_EQ(node.FindValue("VALUE0"), &node.values.back().second);
}

}  // namespace
}  // namespace quorvane::platform
