// The backup policy behind the gate, change by change on a lab host: what
// each kind of change saves, and what a host whose backup ended or failed
// still lets through.
#include "engine/backup/backup_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "platform/lab/lab_platform.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_generator.h"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;
using platform::RegValue;

// PC01's administrative share. Paths below it address files on that host.
constexpr char kHost[] = "PC01";
constexpr char kShare[] = "\\\\PC01\\C$";

// Generates a six-host lab and plants what the changes will meet on PC01. Writes made through lab_
// bypass the policy, while writes made through gate_ are backed up by it or refused.
class BackupPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::labgen::LabOptions o;
    o.hosts = 6;
    o.seed = 7;
    o.scale = platform::labgen::LabScale::kSmall;
    ASSERT_TRUE(platform::labgen::CreateLab(dir_.path() / "lab", o));
    ASSERT_TRUE(platform::lab::LabPlatform::Open(dir_.path() / "lab", &lab_));
    // What the changes will meet: a key with a subkey, values, a read-only file.
    platform::RegKeyPtr hklm, key, sub;
    ASSERT_EQ(lab_->Registry().ConnectRegistry(ctx_, kHost, platform::RegRoot::kLocalMachine, &hklm), 0u);
    ASSERT_EQ(hklm->CreateKey(ctx_, "SOFTWARE\\Acme", win::KEY_ALL_ACCESS, &key, nullptr), 0u);
    ASSERT_EQ(key->SetValue(ctx_, "Path", RegValue::String("C:\\Acme")), 0u);
    // A name containing a quote and a backslash checks escaping in the registry backup, which is
    // read back later.
    ASSERT_EQ(key->SetValue(ctx_, "Odd \"name\\", RegValue::Qword(42)), 0u);
    ASSERT_EQ(key->CreateKey(ctx_, "Sub", win::KEY_ALL_ACCESS, &sub, nullptr), 0u);
    // The empty name is the key's default value.
    ASSERT_EQ(sub->SetValue(ctx_, "", RegValue::MultiString({"a", "b"})), 0u);
    platform::FileHandlePtr file;
    ASSERT_EQ(lab_->Files().CreateFolder(ctx_, std::string(kShare) + "\\Acme"), 0u);
    ASSERT_EQ(lab_->Files().OpenFile(ctx_, std::string(kShare) + "\\Acme\\a.dll", win::GENERIC_WRITE, 0,
                                     win::CREATE_NEW, &file),
              0u);
    uint32_t written = 0;
    ASSERT_EQ(file->Write(ctx_, "MZ-bytes", 8, &written), 0u);
    // Releasing the handle closes the file before its attributes are changed.
    file.reset();
    ASSERT_EQ(lab_->Files().SetAttributes(ctx_, std::string(kShare) + "\\Acme\\a.dll",
                                          win::FILE_ATTRIBUTE_READONLY),
              0u);
    // Backups go below dir_/Backups with the default per-host cap. Begin must succeed before the
    // gate is built on the policy.
    policy_ = std::make_unique<BackupPolicy>(*lab_, dir_.path() / "Backups", kDefaultHostCapBytes);
    ASSERT_TRUE(policy_->Begin());
    gate_ = MakeRemovalGate(*lab_, *policy_);
  }

  // Opens a key through the gate, so every change made with the returned key passes through the
  // policy.
  platform::RegKeyPtr GateKey(const std::string& path) {
    platform::RegKeyPtr hklm, key;
    EXPECT_EQ(gate_->Registry().ConnectRegistry(ctx_, kHost, platform::RegRoot::kLocalMachine, &hklm), 0u);
    EXPECT_EQ(hklm->OpenKey(ctx_, path, win::KEY_ALL_ACCESS, &key), 0u) << path;
    return key;
  }

  // Reads PC01's manifest from its folder in the current backup.
  HostManifest Manifest() {
    HostManifest m;
    EXPECT_TRUE(ReadHostManifest(policy_->HostFolder(kHost), &m));
    return m;
  }

  quorvane::testing::TempDir dir_;
  platform::CallContext ctx_;
  std::unique_ptr<platform::lab::LabPlatform> lab_;
  std::unique_ptr<BackupPolicy> policy_;
  std::unique_ptr<platform::IPlatform> gate_;
};

TEST_F(BackupPolicyTest, EachChangeSavesWhatItIsAboutToTake) {
  const std::string file = std::string(kShare) + "\\Acme\\a.dll";
  // A read-only file loses its flag first: the backup keeps the original.
  ASSERT_EQ(gate_->Files().SetAttributes(ctx_, file, win::FILE_ATTRIBUTE_NORMAL), 0u);
  ASSERT_EQ(gate_->Files().RemoveFile(ctx_, file), 0u);
  platform::RegKeyPtr acme = GateKey("SOFTWARE\\Acme");
  ASSERT_EQ(acme->SetValue(ctx_, "Path", RegValue::String("D:\\Elsewhere")), 0u);
  ASSERT_EQ(acme->SetValue(ctx_, "New", RegValue::Dword(7)), 0u);
  ASSERT_EQ(acme->DeleteValue(ctx_, "Odd \"name\\"), 0u);
  ASSERT_EQ(acme->DeleteKey(ctx_, "Sub", 0), 0u);
  // nullopt means the host's backup ended without failure.
  EXPECT_EQ(policy_->EndHost(kHost), std::nullopt);

  HostManifest m = Manifest();
  // Five items, in order: the file, two written values, the deleted value and the deleted key.
  ASSERT_EQ(m.items.size(), 5u);
  const ManifestItem& f = m.items[0];
  EXPECT_EQ(f.kind, ItemKind::kFile);
  EXPECT_EQ(f.item, file);
  EXPECT_EQ(f.attributes & win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_READONLY);
  // The archive contents can only be checked where archiving is supported.
  if (ArchiveSupported()) {
    ArchivedFile a;
    ASSERT_TRUE(ExtractFile(policy_->HostFolder(kHost), f, &a));
    EXPECT_EQ(a.bytes, "MZ-bytes");
    EXPECT_EQ(a.attributes & win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_EQ(m.items[1].kind, ItemKind::kValueWritten);
  EXPECT_EQ(m.items[1].before, RegValue::String("C:\\Acme"));
  EXPECT_EQ(m.items[1].after, RegValue::String("D:\\Elsewhere"));
  // The fingerprint is taken from the value as it was before the write.
  EXPECT_EQ(m.items[1].fingerprint, ValueFingerprint(RegValue::String("C:\\Acme")));
  // A newly created value has no before, only an after.
  EXPECT_EQ(m.items[2].before, std::nullopt);  // did not exist
  EXPECT_EQ(m.items[2].after, RegValue::Dword(7));
  EXPECT_EQ(m.items[3].kind, ItemKind::kValue);
  EXPECT_EQ(m.items[3].value_name, "Odd \"name\\");

  RegFile reg;
  ASSERT_TRUE(ReadRegistryBackup(policy_->HostFolder(kHost), &reg));
  std::vector<RegKeyBlock> blocks;
  // For a value item, the blocks hold the parent key with only that value in it.
  ASSERT_TRUE(ItemKeyBlocks(reg, m.items[3], &blocks));
  EXPECT_EQ(blocks[0].values, (std::vector<RegFileValue>{{"Odd \"name\\", RegValue::Qword(42)}}));
  ASSERT_TRUE(ItemKeyBlocks(reg, m.items[4], &blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Sub");
  EXPECT_EQ(blocks[0].values, (std::vector<RegFileValue>{{"", RegValue::MultiString({"a", "b"})}}));
  // A key item's fingerprint is computed over the whole saved tree of blocks.
  EXPECT_EQ(m.items[4].fingerprint, KeyTreeFingerprint(blocks));
}

TEST_F(BackupPolicyTest, AfterTheBodyOnlyServicesArePutBack) {
  // Ending the host first means every later removal through the gate meets a closed backup.
  EXPECT_EQ(policy_->EndHost(kHost), std::nullopt);
  // Flushing before each snapshot puts pending lab writes on disk, so the two snapshots compare
  // the real state.
  ASSERT_TRUE(lab_->Flush());
  platform::lab::LabSnapshot before, after;
  ASSERT_TRUE(platform::lab::SnapshotLab(dir_.path() / "lab", &before));
  platform::RegKeyPtr acme = GateKey("SOFTWARE\\Acme");
  EXPECT_EQ(acme->DeleteValue(ctx_, "Path"), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(acme->DeleteKey(ctx_, "Sub", 0), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(gate_->Files().RemoveFile(ctx_, std::string(kShare) + "\\Acme\\a.dll"), win::ERROR_ACCESS_DENIED);
  ASSERT_TRUE(lab_->Flush());
  ASSERT_TRUE(platform::lab::SnapshotLab(dir_.path() / "lab", &after));
  // Each refused call returned access denied and changed nothing in the lab.
  EXPECT_EQ(before.lines, after.lines);
}

TEST_F(BackupPolicyTest, AFailedBackupRefusesEveryLaterChangeOfThatHostOnly) {
  // The archive's place is taken by a folder: the file cannot be saved.
  policy_->EndHost(kHost);
  policy_ = std::make_unique<BackupPolicy>(*lab_, dir_.path() / "Backups2", kDefaultHostCapBytes);
  ASSERT_TRUE(policy_->Begin());
  gate_ = MakeRemovalGate(*lab_, *policy_);
  platform::RegKeyPtr acme = GateKey("SOFTWARE\\Acme");
  // This first gated change creates PC01's backup folder and saves the value into it.
  ASSERT_EQ(acme->DeleteValue(ctx_, "Path"), 0u);  // the host's backup folder now exists
  // A directory occupying the archive's path makes the file's save fail.
  fs::create_directories(fs::path(policy_->HostFolder(kHost)) / kArchiveFile);
  const std::string file = std::string(kShare) + "\\Acme\\a.dll";
  ASSERT_EQ(gate_->Files().SetAttributes(ctx_, file, win::FILE_ATTRIBUTE_NORMAL), 0u);
  // The removal is refused because its file could not be saved first.
  EXPECT_EQ(gate_->Files().RemoveFile(ctx_, file), win::ERROR_ACCESS_DENIED);
  // From then on every change to PC01 is refused, including ones unrelated to the file.
  EXPECT_EQ(acme->DeleteKey(ctx_, "Sub", 0), win::ERROR_ACCESS_DENIED);
  uint32_t attributes = 0;
  // The refused file is still present on the host.
  EXPECT_EQ(lab_->Files().GetAttributes(ctx_, file, &attributes), 0u);
  std::optional<std::string> failure = policy_->EndHost(kHost);
  ASSERT_TRUE(failure);
  EXPECT_THAT(*failure, ::testing::StartsWith("FAILED TO BACK UP " + file + " - "));
  EXPECT_THAT(*failure, ::testing::EndsWith(" - NO FURTHER CHANGES MADE"));
  HostManifest m = Manifest();
  EXPECT_EQ(m.failure, *failure);
  // Only the value saved before the failure is in the manifest, and the manifest records the
  // failure text.
  ASSERT_EQ(m.items.size(), 1u);  // the value, saved before it went
  // Another host is not held back by it.
  platform::RegKeyPtr hklm, other_root, other;
  std::string second;
  // Finds another lab host whose registry the gate can reach.
  for (const char* host : {"PC02", "PC03", "PC04", "PC05", "PC06"}) {
    if (gate_->Registry().ConnectRegistry(ctx_, host, platform::RegRoot::kLocalMachine, &hklm) == 0) {
      second = host;
      break;
    }
  }
  ASSERT_FALSE(second.empty()) << "the seed should give a second reachable host";
  ASSERT_EQ(lab_->Registry().ConnectRegistry(ctx_, second, platform::RegRoot::kLocalMachine, &other_root), 0u);
  // The key is created directly on the lab, so the only gated change that follows is the delete.
  ASSERT_EQ(other_root->CreateKey(ctx_, "SOFTWARE\\Other", win::KEY_ALL_ACCESS, &other, nullptr), 0u);
  // The deletion goes through the gate and succeeds, showing PC01's failure does not block other
  // hosts.
  EXPECT_EQ(hklm->DeleteKey(ctx_, "SOFTWARE\\Other", 0), 0u);
}

}  // namespace
}  // namespace quorvane::backup
