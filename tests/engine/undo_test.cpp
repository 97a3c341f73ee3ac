// Putting back a run from its backup: a run is played on a small lab the way
// the removal saves and removes, then undone, and the lab compared.
#include "engine/undo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/temp_dir.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/standard_lab.h"
#include "support/file_util.h"

namespace quorvane::undo {
namespace {

namespace fs = std::filesystem;
using backup::HostBackupWriter;
using backup::ItemKind;
using platform::CallContext;
using platform::RegKeyPtr;
using platform::RegRoot;
using platform::RegValue;

// ByteSource over an in-memory string: each Read copies the next chunk of up to `size` bytes and
// advances `pos_`. Once the string is used up it still returns Ok, with `*read` set to 0.
class StringSource : public backup::ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  Status Read(void* buffer, uint32_t size, uint32_t* read) override {
    // Takes the smaller of the requested size and the bytes left. For "alpha" read with size 4,
    // the first call gives 4, the second 1, and every later call 0.
    size_t n = std::min<size_t>(size, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    *read = static_cast<uint32_t>(n);
    return Status::Ok();
  }

 private:
  std::string bytes_;
  // Offset of the next unread byte; it never passes `bytes_.size()` because `n` is clamped above.
  size_t pos_ = 0;
};

// The app folder as seen through PC64's administrative share; tests append "\\Docs",
// "\\readme.txt" and "\\tool.exe" to it.
constexpr char kApp[] = "\\\\PC64\\C$\\Program Files\\App";
// Relative to HKLM; this key holds the PendingFileRenameOperations value that the run writes and
// the undo must take back.
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// A boot-time removal list: one (path, "") pair per path.
RegValue PendingPairs(const std::vector<std::string>& paths) {
  RegValue v;
  // A multi-string value: the pairs are laid out as consecutive nul-terminated UTF-16LE strings.
  v.type = win::REG_MULTI_SZ;
  for (const std::string& p : paths) {
    std::vector<uint8_t> text = platform::Utf8ToUtf16Le(p);
    v.data.insert(v.data.end(), text.begin(), text.end());
    // These four zero bytes are two UTF-16 nul characters: the first ends the path, the second is
    // the empty string paired with it.
    v.data.insert(v.data.end(), {0, 0, 0, 0});
  }
  // One more nul character ends the whole list. For a single path "a" the data is 'a',0 then 0,0
  // then 0,0 then 0,0.
  v.data.insert(v.data.end(), {0, 0});
  return v;
}

// Fixture that builds the standard lab, adds a file and a registry subtree, and reopens the
// platform between phases so each phase's changes are flushed to the lab folder before it is
// snapshotted.
class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvane::testing::BuildStandardLab(lab_);
    // PlayRun saves this file, with its content "alpha", before removing it, and removes its
    // folder Docs after it.
    lab_.File("PC64", "Program Files/App/Docs/a.txt", "alpha");
    platform_ = lab_.Open();
    // A subtree below the key the run removes.
    RegKeyPtr sub;
    // PlayRun reads SOFTWARE\Acme as exactly two blocks, Acme and this Sub. Sub's multi-string and
    // binary values make the key-tree backup carry types other than plain strings.
    ASSERT_EQ(Hklm()->CreateKey(ctx_, "SOFTWARE\\Acme\\Sub", win::KEY_ALL_ACCESS, &sub, nullptr),
              win::ERROR_SUCCESS);
    ASSERT_EQ(sub->SetValue(ctx_, "Lines", RegValue::MultiString({"a", "b"})), win::ERROR_SUCCESS);
    ASSERT_EQ(sub->SetValue(ctx_, "Blob", RegValue::Binary({0, 1, 2})), win::ERROR_SUCCESS);
    // The key handle is released before Reopen, just as Reopen releases hklm_ before it flushes
    // and replaces the platform.
    sub.reset();
    Reopen();
  }

  // Drops the cached HKLM connection, flushes the current platform so its writes reach the lab
  // folder, then opens a fresh platform over that folder.
  void Reopen() {
    hklm_.reset();
    // The null check lets Reopen run even before any platform has been opened.
    if (platform_) ASSERT_TRUE(platform_->Flush()) << "flush";
    platform_ = lab_.Open();
  }

  // Connects to PC64's HKLM on first use and caches the handle; Reopen and Snapshot clear it, so
  // the next call connects to the current platform.
  platform::RegistryKey* Hklm() {
    if (!hklm_) {
      EXPECT_EQ(platform_->Registry().ConnectRegistry(ctx_, "PC64", RegRoot::kLocalMachine, &hklm_),
                win::ERROR_SUCCESS);
    }
    return hklm_.get();
  }

  // Releases HKLM and flushes first, so the lines read from the lab folder show every change made
  // so far; tests compare these lines with == or DiffSnapshots.
  std::vector<std::string> Snapshot() {
    hklm_.reset();
    EXPECT_TRUE(platform_->Flush());
    platform::lab::LabSnapshot snap;
    Status s = platform::lab::SnapshotLab(lab_.root(), &snap);
    EXPECT_TRUE(s) << s.message();
    return snap.lines;
  }

  // The key and every key below it as the registry file saves them.
  void ReadTree(const std::string& path, std::vector<backup::RegKeyBlock>* out) {
    RegKeyPtr key;
    ASSERT_EQ(Hklm()->OpenKey(ctx_, path, win::KEY_READ, &key), win::ERROR_SUCCESS) << path;
    backup::RegKeyBlock block{"HKEY_LOCAL_MACHINE\\" + path, {}};
    std::string name;
    RegValue value;
    // Enumeration stops at the first index that does not return success, which ends the list of
    // values.
    for (uint32_t i = 0; key->EnumValue(ctx_, i, &name, &value) == win::ERROR_SUCCESS; ++i) {
      block.values.push_back({name, value});
    }
    // The key's own block is pushed before any child is read, so the blocks come out in pre-order
    // with the named key first.
    out->push_back(block);
    platform::FileTime t;
    std::vector<std::string> children;
    // Child names are all gathered before any recursion starts, so this key's enumeration finishes
    // before its children are opened.
    for (uint32_t i = 0; key->EnumKey(ctx_, i, &name, &t) == win::ERROR_SUCCESS; ++i) children.push_back(name);
    for (const std::string& c : children) ReadTree(path + "\\" + c, out);
  }

  // Removes a key bottom-up: each child subtree goes first, then the parent deletes the key by
  // name.
  void DeleteTree(platform::RegistryKey& parent, const std::string& path) {
    RegKeyPtr key;
    ASSERT_EQ(parent.OpenKey(ctx_, path, win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
    std::string name;
    platform::FileTime t;
    while (key->EnumKey(ctx_, 0, &name, &t) == win::ERROR_SUCCESS) DeleteTree(*key, name);
    // The handle on the key is closed before its parent deletes it.
    key.reset();
    ASSERT_EQ(parent.DeleteKey(ctx_, path, 0), win::ERROR_SUCCESS);
  }

  std::unique_ptr<HostBackupWriter> NewHost(const std::string& host = "PC64") {
    // The run folder is created only once per test (run_.name starts empty); each later host
    // writer goes into the same run.
    if (run_.name.empty()) {
      Status s = backup::CreateRunFolder(backups_.path(), std::chrono::system_clock::now(), &run_);
      EXPECT_TRUE(s) << s.message();
    }
    std::unique_ptr<HostBackupWriter> w;
    Status s = HostBackupWriter::Create(run_.folder, run_.name, host, uint64_t{1} << 30, &w);
    EXPECT_TRUE(s) << s.message();
    return w;
  }

  // Plays one file removal the way the removal does it: it records the file's metadata and bytes
  // in the backup first, and only then deletes the file.
  void RemoveFile(HostBackupWriter& w, const std::string& path) {
    platform::FindData d;
    platform::FindHandlePtr find;
    ASSERT_EQ(platform_->Files().FindFirst(ctx_, path, &d, &find), win::ERROR_SUCCESS) << path;
    // The find handle is only needed for the metadata in `d` and is closed before the file is
    // read.
    find.reset();
    std::string bytes;
    ASSERT_EQ(platform::ReadWholeFile(platform_->Files(), ctx_, path, 1 << 20, &bytes), win::ERROR_SUCCESS);
    StringSource source(bytes);
    // Size, times and attributes come from FindFirst, so the undo can bring back the readme's
    // write time and attributes, which the first test checks.
    ASSERT_TRUE(w.AddFile({path, d.size, d.last_write_time, d.creation_time, d.attributes}, source));
    // Attributes are reset to normal first so a read-only file, such as readme.txt, can be
    // removed.
    ASSERT_EQ(platform_->Files().SetAttributes(ctx_, path, win::FILE_ATTRIBUTE_NORMAL), win::ERROR_SUCCESS);
    ASSERT_EQ(platform_->Files().RemoveFile(ctx_, path), win::ERROR_SUCCESS);
  }

  // A run over PC64 that removes one of everything, saving each item first
  // as the removal does.
  fs::path PlayRun() {
    std::unique_ptr<HostBackupWriter> w = NewHost();
    const std::string docs = std::string(kApp) + "\\Docs";
    RemoveFile(*w, docs + "\\a.txt");
    // The folder is recorded with its hidden attribute and removed only after its one file, so it
    // is empty by then.
    EXPECT_TRUE(w->AddFolder(docs, win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(platform_->Files().RemoveFolder(ctx_, docs), win::ERROR_SUCCESS);
    RemoveFile(*w, std::string(kApp) + "\\readme.txt");  // read-only, archive

    std::vector<backup::RegKeyBlock> tree;
    ReadTree("SOFTWARE\\Acme", &tree);
    // Acme and its child Sub, read in pre-order.
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_TRUE(w->AddKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme", tree));
    DeleteTree(*Hklm(), "SOFTWARE\\Acme");

    RegKeyPtr key;
    EXPECT_EQ(Hklm()->OpenKey(ctx_, "SOFTWARE\\Wow6432Node\\Acme32", win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
    // The backup stores the Dword given here, 0x20, as the value's content before the run.
    EXPECT_TRUE(w->AddValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Acme32", "Bits", RegValue::Dword(0x20)));
    EXPECT_EQ(key->DeleteValue(ctx_, "Bits"), win::ERROR_SUCCESS);

    EXPECT_EQ(Hklm()->OpenKey(ctx_, "SOFTWARE\\Classes\\.acme", win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
    // Both the value before the run and the value the run writes are recorded. The second test
    // shows that an undo finding some third value reports it as changed since the run and leaves
    // it alone.
    EXPECT_TRUE(w->AddValueWritten("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.acme", "",
                                   RegValue::String("Acme.Document"), RegValue::String("Other.Document")));
    EXPECT_EQ(key->SetValue(ctx_, "", RegValue::String("Other.Document")), win::ERROR_SUCCESS);
    // A locked file left for the restart: the run's boot-time list.
    EXPECT_EQ(Hklm()->OpenKey(ctx_, kSessionManager, win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
    const RegValue pending = PendingPairs({"\\??\\C:\\Program Files\\App\\data.db"});
    // `std::nullopt` as the before value records that the value did not exist before the run. When
    // the value is still as the run left it, the undo removes it.
    EXPECT_TRUE(w->AddValueWritten(std::string("HKEY_LOCAL_MACHINE\\") + kSessionManager,
                                   "PendingFileRenameOperations", std::nullopt, pending));
    EXPECT_EQ(key->SetValue(ctx_, "PendingFileRenameOperations", pending), win::ERROR_SUCCESS);
    key.reset();

    platform::ServiceManagerPtr scm;
    EXPECT_EQ(platform_->Services().OpenManager(ctx_, "PC64", win::SC_MANAGER_ALL_ACCESS, &scm), win::ERROR_SUCCESS);
    platform::ServiceHandlePtr svc;
    EXPECT_EQ(scm->Open(ctx_, "Auto", win::SERVICE_ALL_ACCESS, &svc), win::ERROR_SUCCESS);
    // Records the old start type (auto), the new one (disabled) and that the service was running.
    // The first test then expects Auto back at auto start.
    EXPECT_TRUE(w->AddServiceChange("Auto", "start type 4", win::SERVICE_AUTO_START, win::SERVICE_DISABLED,
                                    win::SERVICE_RUNNING));
    EXPECT_EQ(svc->ChangeStartType(ctx_, win::SERVICE_DISABLED), win::ERROR_SUCCESS);

    EXPECT_EQ(scm->Open(ctx_, "AcmeSvc", win::SERVICE_ALL_ACCESS, &svc), win::ERROR_SUCCESS);
    platform::ServiceConfig c;
    EXPECT_EQ(svc->QueryConfig(ctx_, &c), win::ERROR_SUCCESS);
    // The service's configuration is copied field by field from QueryConfig, and its registry key
    // is saved as a tree beside it, so both go into one service item.
    backup::ServiceConfiguration saved;
    saved.name = "AcmeSvc";
    saved.service_type = c.service_type;
    saved.start_type = c.start_type;
    saved.error_control = c.error_control;
    saved.binary_path = c.binary_path;
    saved.account = c.start_name;
    saved.display_name = c.display_name;
    saved.key = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\AcmeSvc";
    std::vector<backup::RegKeyBlock> svc_tree;
    ReadTree("SYSTEM\\ControlSet001\\Services\\AcmeSvc", &svc_tree);
    EXPECT_TRUE(w->AddService(saved, svc_tree));
    EXPECT_EQ(svc->Delete(ctx_), win::ERROR_SUCCESS);
    svc.reset();
    scm.reset();
    // Finish writes the host's manifest. The third test shows that a folder without a manifest is
    // refused whole.
    EXPECT_TRUE(w->Finish());
    fs::path folder = w->folder();
    // Flushed and reopened so the lab folder holds the state at the end of the run before any
    // snapshot or undo.
    Reopen();
    return folder;
  }

  HostResult Undo(const fs::path& host_folder, const std::string& host = "PC64") {
    // Runs on the current platform, then Reopen flushes whatever the undo wrote before the test
    // snapshots.
    HostResult r = UndoHost(*platform_, ctx_, host_folder, host);
    Reopen();
    return r;
  }

  static std::string Lines(const HostResult& r) {
    // The host-level failure text comes first, then one line per item, so an assertion message
    // shows the whole outcome.
    std::string text = r.failure + "\n";
    for (const ItemLine& l : r.lines) text += l.Text() + "\n";
    return text;
  }

  // Holds the lab's files. It is declared before lab_, whose initializer reads its path.
  quorvane::testing::TempDir dir_;
  // Parent of the run folders created by NewHost.
  quorvane::testing::TempDir backups_;
  quorvane::testing::LabBuilder lab_{dir_.path()};
  // Declared after lab_, so it is destroyed before the lab it works on.
  std::unique_ptr<platform::lab::LabPlatform> platform_;
  RegKeyPtr hklm_;
  CallContext ctx_;
  // An empty name means no run folder has been made yet.
  backup::RunInfo run_;
};

TEST_F(UndoTest, PutsBackEveryKindOfItemSoTheLabReadsAsBefore) {
  const std::vector<std::string> before = Snapshot();
  // Times and attributes are not in the snapshot lines, so the readme's metadata is taken before
  // the run for a direct comparison afterwards.
  platform::FindData readme_before;
  {
    platform::FindHandlePtr find;
    ASSERT_EQ(platform_->Files().FindFirst(ctx_, std::string(kApp) + "\\readme.txt", &readme_before, &find),
              win::ERROR_SUCCESS);
  }
  const fs::path folder = PlayRun();
  // Confirms the run changed the lab, so an equal snapshot after the undo means something.
  ASSERT_NE(Snapshot(), before);

  HostResult r = Undo(folder);
  EXPECT_TRUE(r.failure.empty()) << r.failure;
  // One restoration for each of the nine items PlayRun recorded.
  EXPECT_EQ(r.Count(Outcome::kRestored), 9u) << Lines(r);
  EXPECT_FALSE(r.Failed()) << Lines(r);
  // The last change first: the service deleted at the end comes back first.
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front().item, "AcmeSvc");
  EXPECT_EQ(r.lines.back().item, std::string(kApp) + "\\Docs\\a.txt");

  EXPECT_EQ(platform::lab::DiffSnapshots(before, Snapshot()), std::vector<std::string>{});
  // What the snapshot does not show: times, attributes, the service itself.
  platform::FindData readme;
  platform::FindHandlePtr find;
  ASSERT_EQ(platform_->Files().FindFirst(ctx_, std::string(kApp) + "\\readme.txt", &readme, &find),
            win::ERROR_SUCCESS);
  find.reset();
  // FILETIME counts 100 ns units, 10,000,000 per second, so both times are compared at
  // whole-second resolution.
  EXPECT_EQ(readme.last_write_time / 10000000, readme_before.last_write_time / 10000000);
  EXPECT_EQ(readme.attributes, readme_before.attributes);
  uint32_t attributes = 0;
  ASSERT_EQ(platform_->Files().GetAttributes(ctx_, std::string(kApp) + "\\Docs", &attributes), win::ERROR_SUCCESS);
  // The Docs folder was recorded hidden, and its attribute must come back with it.
  EXPECT_TRUE(attributes & win::FILE_ATTRIBUTE_HIDDEN);
  platform::ServiceManagerPtr scm;
  ASSERT_EQ(platform_->Services().OpenManager(ctx_, "PC64", win::SC_MANAGER_CONNECT, &scm), win::ERROR_SUCCESS);
  platform::ServiceHandlePtr svc;
  ASSERT_EQ(scm->Open(ctx_, "AcmeSvc", win::SERVICE_QUERY_CONFIG, &svc), win::ERROR_SUCCESS);
  platform::ServiceConfig c;
  ASSERT_EQ(svc->QueryConfig(ctx_, &c), win::ERROR_SUCCESS);
  // The restored service has the program path and display name saved from the lab's configuration.
  EXPECT_EQ(c.binary_path, "\"C:\\Program Files\\App\\svc.exe\" -run");
  EXPECT_EQ(c.display_name, "Acme Service");
  ASSERT_EQ(scm->Open(ctx_, "Auto", win::SERVICE_QUERY_CONFIG, &svc), win::ERROR_SUCCESS);
  ASSERT_EQ(svc->QueryConfig(ctx_, &c), win::ERROR_SUCCESS);
  EXPECT_EQ(c.start_type, win::SERVICE_AUTO_START);
  // The service comes back stopped: the undo says so.
  EXPECT_NE(std::find_if(r.expected_differences.begin(), r.expected_differences.end(),
                         [](const std::string& d) { return d.find("AcmeSvc") != std::string::npos; }),
            r.expected_differences.end());

  // A second undo finds everything in place and writes nothing.
  const std::vector<std::string> restored = Snapshot();
  HostResult again = Undo(folder);
  // Every item already matches its saved state, so nothing is counted as restored and the lab
  // lines stay identical.
  EXPECT_EQ(again.Count(Outcome::kRestored), 0u) << Lines(again);
  EXPECT_EQ(Snapshot(), restored);
}

TEST_F(UndoTest, ItemsThatChangedOrCameBackSinceTheRunAreKept) {
  const fs::path folder = PlayRun();
  // After the run: the file and the key come back with other content, the
  // value written by the run is changed again, the start type too.
  {
    platform::FileHandlePtr f;
    // CREATE_NEW puts a new readme with the content "new" where the run removed the old one.
    ASSERT_EQ(platform_->Files().OpenFile(ctx_, std::string(kApp) + "\\readme.txt", win::GENERIC_WRITE, 0,
                                          win::CREATE_NEW, &f),
              win::ERROR_SUCCESS);
    uint32_t n = 0;
    ASSERT_EQ(f->Write(ctx_, "new", 3, &n), win::ERROR_SUCCESS);
  }
  RegKeyPtr key;
  // Recreates the key the run deleted, now holding only a Bits value of 99.
  ASSERT_EQ(Hklm()->CreateKey(ctx_, "SOFTWARE\\Acme", win::KEY_ALL_ACCESS, &key, nullptr), win::ERROR_SUCCESS);
  ASSERT_EQ(key->SetValue(ctx_, "Bits", RegValue::Dword(99)), win::ERROR_SUCCESS);
  ASSERT_EQ(Hklm()->OpenKey(ctx_, "SOFTWARE\\Classes\\.acme", win::KEY_ALL_ACCESS, &key), win::ERROR_SUCCESS);
  // Neither the value from before the run nor the value the run wrote, so the undo must treat it
  // as changed since the run.
  ASSERT_EQ(key->SetValue(ctx_, "", RegValue::String("Third.Document")), win::ERROR_SUCCESS);
  key.reset();
  platform::ServiceManagerPtr scm;
  platform::ServiceHandlePtr svc;
  ASSERT_EQ(platform_->Services().OpenManager(ctx_, "PC64", win::SC_MANAGER_ALL_ACCESS, &scm), win::ERROR_SUCCESS);
  ASSERT_EQ(scm->Open(ctx_, "Auto", win::SERVICE_ALL_ACCESS, &svc), win::ERROR_SUCCESS);
  // Demand start differs from the disabled start type the run set.
  ASSERT_EQ(svc->ChangeStartType(ctx_, win::SERVICE_DEMAND_START), win::ERROR_SUCCESS);
  svc.reset();
  scm.reset();
  Reopen();
  const std::vector<std::string> changed = Snapshot();

  HostResult r = Undo(folder);
  // Looks up an item's outcome. A missing line adds a failure and returns kFailed, so the
  // following EXPECT fails as well.
  auto outcome_of = [&](const std::string& item) {
    for (const ItemLine& l : r.lines)
      if (l.item == item) return l.outcome;
    ADD_FAILURE() << "no line for " << item << "\n" << Lines(r);
    return Outcome::kFailed;
  };
  EXPECT_EQ(outcome_of(std::string(kApp) + "\\readme.txt"), Outcome::kRecreatedSinceRun);
  EXPECT_EQ(outcome_of("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme"), Outcome::kRecreatedSinceRun);
  // Value items are named as "key (value name)"; the default value has an empty name, which gives
  // " ()".
  EXPECT_EQ(outcome_of("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.acme ()"), Outcome::kChangedSinceRun);
  EXPECT_EQ(outcome_of("Auto"), Outcome::kChangedSinceRun);
  EXPECT_EQ(outcome_of("AcmeSvc"), Outcome::kRestored);  // nothing took its place
  // Only what was missing came back (and the run's own boot-time entry, still
  // as the run left it, went); nothing of the new content was touched.
  std::vector<std::string> added;
  for (const std::string& d : platform::lab::DiffSnapshots(changed, Snapshot())) {
    // The only removal allowed is the run's PendingFileRenameOperations entry, shown as a line
    // starting "- ". Every other difference must be an addition, starting "+ ".
    if (d.find("PendingFileRenameOperations") != std::string::npos && d.rfind("- ", 0) == 0) continue;
    ASSERT_EQ(d.rfind("+ ", 0), 0u) << d;
    added.push_back(d);
  }
  EXPECT_FALSE(added.empty());
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(platform_->Files(), ctx_, std::string(kApp) + "\\readme.txt", 100, &text),
            win::ERROR_SUCCESS);
  // The readme recreated after the run keeps its new content; the saved "alpha" was not written
  // over it.
  EXPECT_EQ(text, "new");
  RegValue bits;
  ASSERT_EQ(Hklm()->OpenKey(ctx_, "SOFTWARE\\Acme", win::KEY_READ, &key), win::ERROR_SUCCESS);
  ASSERT_EQ(key->QueryValue(ctx_, "Bits", &bits), win::ERROR_SUCCESS);
  EXPECT_EQ(bits.AsDword(), 99u);
  // Text is the outcome label, " -> ", then the item name.
  EXPECT_EQ(r.lines.front().Text(), "RESTORED -> AcmeSvc");
  EXPECT_EQ(ItemLine({Outcome::kChangedSinceRun, ItemKind::kServiceChange, "Auto", ""}).Text(),
            "NOT RESTORED - CHANGED SINCE THE RUN -> Auto");
}

TEST_F(UndoTest, AHostWithoutAFinishedManifestIsRefusedWhole) {
  const std::vector<std::string> before = Snapshot();
  {
    // A run cut short: its journal names a removed value, but no manifest.
    std::unique_ptr<HostBackupWriter> w = NewHost();
    // A journal entry is written but Finish is never called.
    ASSERT_TRUE(w->AddValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme", "Gone", RegValue::Dword(1)));
    const fs::path folder = w->folder();
    // The writer is destroyed without Finish, so the folder has no manifest file.
    w.reset();
    ASSERT_FALSE(fs::exists(folder / backup::kManifestFile));
    HostResult r = Undo(folder);
    // The whole host is refused with an INCOMPLETE failure: no item gets a line and nothing is put
    // back.
    EXPECT_NE(r.failure.find("INCOMPLETE"), std::string::npos) << r.failure;
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(r.Failed());
  }
  // A folder with nothing in it gives a different failure, NO MANIFEST.
  const fs::path empty = backups_.path() / "empty";
  fs::create_directories(empty);
  HostResult r = Undo(empty);
  EXPECT_NE(r.failure.find("NO MANIFEST"), std::string::npos) << r.failure;
  EXPECT_EQ(Snapshot(), before);
}

// Hand-edited backups: each item is refused and the lab stays as it is.
TEST_F(UndoTest, HostileBackupItemsAreRefused) {
  // A real archived file to point hostile items at.
  std::unique_ptr<HostBackupWriter> w = NewHost();
  {
    // Seven bytes, matching the size 7 given in the file's metadata.
    StringSource bytes("MZ evil");
    ASSERT_TRUE(w->AddFile({std::string(kApp) + "\\tool.exe", 7, win::FileTimeFromUnixSeconds(1), 0,
                            win::FILE_ATTRIBUTE_ARCHIVE},
                           bytes));
  }
  ASSERT_TRUE(w->Finish());
  const fs::path folder = w->folder();
  backup::HostManifest good;
  // The manifest read back holds exactly one item, the archived file. Its archive reference is
  // reused by the hostile file cases below.
  ASSERT_TRUE(backup::ReadHostManifest(folder, &good));
  ASSERT_EQ(good.items.size(), 1u);
  const backup::ManifestItem archived = good.items.front();

  // Builds a value item whose fingerprint is computed from its own before value, so the
  // fingerprint agrees with the saved content.
  auto value_item = [](std::string key, std::string name, RegValue v) {
    backup::ManifestItem i;
    i.kind = ItemKind::kValue;
    i.item = std::move(key);
    i.value_name = std::move(name);
    i.fingerprint = backup::ValueFingerprint(v);
    i.before = v;
    return i;
  };
  // Builds a service item with a full configuration: own process, auto start, the given program
  // and account.
  auto service_item = [](std::string name, std::string binary, std::string account = "") {
    backup::ManifestItem i;
    i.kind = ItemKind::kService;
    i.item = name;
    backup::ServiceConfiguration c;
    c.name = name;
    c.service_type = win::SERVICE_WIN32_OWN_PROCESS;
    c.start_type = win::SERVICE_AUTO_START;
    c.binary_path = std::move(binary);
    c.account = std::move(account);
    i.service = c;
    return i;
  };
  struct Case {
    const char* what;
    backup::ManifestItem item;
    Outcome want;
  };
  std::vector<Case> cases;
  // Copies the archived file's item, keeping its archive data, under another target path.
  auto file_at = [&](std::string path) {
    backup::ManifestItem i = archived;
    i.item = std::move(path);
    return i;
  };
  cases.push_back({"file on another host's share", file_at("\\\\PC32\\C$\\tool.exe"), Outcome::kRefused});
  // The two ".." steps climb from Program Files above the root of the C$ share.
  cases.push_back({"file leaving the share", file_at("\\\\PC64\\C$\\Program Files\\..\\..\\x.exe"), Outcome::kRefused});
  cases.push_back({"file of another share", file_at("\\\\PC64\\D$\\x.exe"), Outcome::kRefused});
  cases.push_back({"Windows' own file", file_at("\\\\PC64\\C$\\Windows\\System32\\kernel32.dll"), Outcome::kRefused});
  // The archive was made for tool.exe, so pointing it at other.exe must be refused.
  cases.push_back({"archive names another path", file_at(std::string(kApp) + "\\other.exe"), Outcome::kRefused});
  {
    backup::ManifestItem big = archived;
    // 1 << 40 bytes is far beyond the seven bytes actually archived.
    big.size = uint64_t{1} << 40;
    cases.push_back({"size beyond the archive", big, Outcome::kRefused});
  }
  cases.push_back({"key of HKEY_CURRENT_USER", value_item("HKEY_CURRENT_USER\\Software\\X", "v", RegValue::Dword(1)),
                   Outcome::kRefused});
  cases.push_back({"value Windows needs",
                   value_item("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell",
                              RegValue::String("evil.exe")),
                   Outcome::kRefused});
  // A trailing dot in a key name ("Acme.").
  cases.push_back({"key not as Windows reads it",
                   value_item("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme.\\X", "v", RegValue::Dword(1)), Outcome::kRefused});
  {
    backup::ManifestItem key;
    key.kind = ItemKind::kKey;
    // The top key of a hive is refused as a key item.
    key.item = "HKEY_LOCAL_MACHINE\\SOFTWARE";
    cases.push_back({"a hive's top key", key, Outcome::kRefused});
  }
  cases.push_back({"Windows service", service_item("Spooler", "C:\\Program Files\\Acme\\s.exe"), Outcome::kRefused});
  cases.push_back({"service running cmd.exe",
                   service_item("AcmeEvil", "C:\\Windows\\System32\\cmd.exe /c del C:\\x"), Outcome::kRefused});
  cases.push_back({"service in svchost",
                   service_item("AcmeHosted", "%SystemRoot%\\System32\\svchost.exe -k netsvcs"), Outcome::kRefused});
  // Unlike the other cases, this one expects kNotRestorable rather than kRefused.
  cases.push_back({"service account with a password",
                   service_item("AcmeUser", "C:\\Program Files\\App\\svc2.exe", "CORP\\svcuser"),
                   Outcome::kNotRestorable});
  // The host's boot-time list holds one pair of the run; a "before" with one
  // more pair would schedule the deletion of a Windows file.
  const RegValue pending = PendingPairs({"\\??\\C:\\Program Files\\App\\old.txt"});
  {
    RegKeyPtr sm;
    ASSERT_EQ(Hklm()->OpenKey(ctx_, kSessionManager, win::KEY_ALL_ACCESS, &sm), win::ERROR_SUCCESS);
    ASSERT_EQ(sm->SetValue(ctx_, "PendingFileRenameOperations", pending), win::ERROR_SUCCESS);
  }
  {
    backup::ManifestItem boot;
    boot.kind = ItemKind::kValueWritten;
    boot.item = std::string("HKEY_LOCAL_MACHINE\\") + kSessionManager;
    boot.value_name = "PendingFileRenameOperations";
    boot.before = PendingPairs({"\\??\\C:\\Program Files\\App\\old.txt", "\\??\\C:\\Windows\\System32\\ntoskrnl.exe"});
    // After equals what is on the host, so the write looks untouched since the run.
    boot.after = pending;
    cases.push_back({"boot-time list given a pair", boot, Outcome::kRefused});
  }
  {
    // Built as a value item, then turned into a value write whose after is a different string.
    backup::ManifestItem write = value_item("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                                            "Userinit", RegValue::String("evil.exe"));
    write.kind = ItemKind::kValueWritten;
    write.after = RegValue::String("userinit.exe");
    cases.push_back({"value write of a value Windows needs", write, Outcome::kRefused});
  }

  const std::vector<std::string> before = Snapshot();
  for (const Case& c : cases) {
    // Each case replaces the manifest with a single item of sequence 1, runs the undo, and must
    // leave exactly one line with the expected outcome and unchanged lab lines.
    backup::HostManifest m = good;
    m.items = {c.item};
    m.items.front().sequence = 1;
    ASSERT_TRUE(WriteFileAtomic(folder / backup::kManifestFile, backup::WriteManifest(m))) << c.what;
    HostResult r = Undo(folder);
    ASSERT_EQ(r.lines.size(), 1u) << c.what << "\n" << Lines(r);
    EXPECT_EQ(r.lines.front().outcome, c.want) << c.what << "\n" << Lines(r);
    // Setting UNDO_SHOW in the environment prints each case's result lines.
    if (getenv("UNDO_SHOW")) std::cerr << c.what << ": " << Lines(r);
    EXPECT_EQ(Snapshot(), before) << c.what;
  }

  // A registry file whose saved subtree leaves the key it belongs to.
  backup::RegKeyBlock evil_key{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil", {}};
  backup::RegKeyBlock run_key{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                              {{"Evil", RegValue::String("C:\\evil.exe")}}};
  std::string reg;
  ASSERT_TRUE(backup::EncodeRegFile({evil_key, run_key}, &reg));
  ASSERT_TRUE(WriteFileAtomic(folder / backup::kRegistryFile, reg));
  backup::HostManifest m = good;
  backup::ManifestItem key;
  key.sequence = 1;
  key.kind = ItemKind::kKey;
  key.item = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil";
  // reg_first 0 with reg_count 2 covers both blocks of the file just written.
  key.reg_first = 0;
  key.reg_count = 2;
  // The fingerprint is computed over both blocks, so it agrees with the file.
  key.fingerprint = backup::KeyTreeFingerprint({evil_key, run_key});
  m.items = {key};
  ASSERT_TRUE(WriteFileAtomic(folder / backup::kManifestFile, backup::WriteManifest(m)));
  HostResult r = Undo(folder);
  ASSERT_EQ(r.lines.size(), 1u) << Lines(r);
  EXPECT_EQ(r.lines.front().outcome, Outcome::kRefused) << Lines(r);
  EXPECT_EQ(Snapshot(), before);

  // A manifest of another host is not applied to this one.
  m = good;
  // Undo is run for PC64 (Undo's default host), so a manifest naming PC32 fails the whole host
  // with ANOTHER HOST.
  m.host = "PC32";
  ASSERT_TRUE(WriteFileAtomic(folder / backup::kManifestFile, backup::WriteManifest(m)));
  r = Undo(folder);
  EXPECT_NE(r.failure.find("ANOTHER HOST"), std::string::npos) << r.failure;
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace quorvane::undo
