// The backup model: registry files, manifests and journals, the file archive
// and the folder layout, written and read back.
#include "engine/backup/backup_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/temp_dir.h"
#include "engine/backup/sha256.h"
#include "support/file_util.h"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;
using platform::RegValue;

// A ByteSource over an in-memory string that can be told to fail once its read position reaches
// fail_at. Before that point it hands out bytes normally, so a test can cut a file read off
// partway. With the defaults it never fails. At the end of the data it reports a zero-byte read
// with an Ok status.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes, Status fail_after = Status::Ok(), size_t fail_at = SIZE_MAX)
      : bytes_(std::move(bytes)), fail_(std::move(fail_after)), fail_at_(fail_at) {}
  // The count is the smallest of the request, the bytes left and the bytes left before fail_at, so
  // one read never crosses the failure point. For example, 1000 bytes with fail_at 500 and a
  // 4096-byte request give 500 bytes. The next call then returns fail_.
  Status Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (pos_ >= fail_at_) return fail_;
    size_t n = std::min<size_t>({size, bytes_.size() - pos_, fail_at_ - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    *read = static_cast<uint32_t>(n);
    return Status::Ok();
  }

 private:
  std::string bytes_;
  // The status returned by every read once pos_ has reached fail_at_.
  Status fail_;
  // The byte offset at which reads start failing. SIZE_MAX keeps the failure out of reach for any
  // test string.
  size_t fail_at_;
  size_t pos_ = 0;
};

// Each input is hashed once whole and once through Update in 7-byte slices, so the incremental
// path must agree with the one-shot path across block boundaries. For the empty input the loop
// never runs and FinalHex is taken on an untouched hasher.
TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The input size is streamed instead of the input, because one case is a million bytes long.
    EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size();
    // Fed in uneven pieces, the digest is the same.
    Sha256 h;
    // The last slice is shorter when the size is not a multiple of 7. For example, "abc" gives a
    // single 3-byte slice.
    for (size_t i = 0; i < c.input.size(); i += 7) h.Update(std::string_view(c.input).substr(i, 7));
    EXPECT_EQ(h.FinalHex(), c.digest);
  }
}

// Registry content chosen to strain the .reg encoder: a default value with an empty name, names
// with quotes and backslashes, empty strings and lists, binary data long enough to need wrapping,
// and typed data whose bytes do not fit the type. The round-trip test expects every one of them
// back byte for byte, whatever form the encoder picks for it.
std::vector<RegKeyBlock> AwkwardBlocks() {
  std::vector<uint8_t> long_binary;
  // The int-to-byte cast wraps, giving 0..255 and then 0..43, 300 bytes in all. That is far more
  // than one 80-character line of hex holds.
  for (int i = 0; i < 300; ++i) long_binary.push_back(static_cast<uint8_t>(i));
  // REG_SZ data of two UTF-16 units with no terminating zero unit.
  RegValue unterminated{win::REG_SZ, {'a', 0, 'b', 0}};
  // Three bytes, which is not a whole number of UTF-16 units.
  RegValue odd_length{win::REG_SZ, {'a', 0, 'b'}};
  // A zero unit sits between 'a' and 'b', so a text form that stops at the first zero would lose
  // the 'b'.
  RegValue embedded_zero{win::REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}};
  RegValue line_break = RegValue::String("one\r\ntwo");
  // A DWORD whose data is only two bytes long, so it cannot be written as dword:.
  RegValue short_dword{win::REG_DWORD, {1, 2}};
  return {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme",
       {
           {"", RegValue::String("default text")},
           {"Plain", RegValue::String("C:\\Program Files\\Acme \"Widget\"")},
           {"Empty", RegValue::String("")},
           {"Na\"me\\with", RegValue::String("x")},
           {"Expand", RegValue::String("%ProgramFiles%\\Acme", win::REG_EXPAND_SZ)},
           {"Multi", RegValue::MultiString({"one", "", "three \"q\""})},
           {"MultiEmpty", RegValue::MultiString({})},
           {"Binary", RegValue::Binary(long_binary)},
           {"BinaryEmpty", RegValue::Binary({})},
           {"Dword", RegValue::Dword(0xDEADBEEF)},
           {"Qword", RegValue::Qword(0x0123456789ABCDEFull)},
           {"None", RegValue{win::REG_NONE, {}}},
           {"Unterminated", unterminated},
           {"OddLength", odd_length},
           {"EmbeddedZero", embedded_zero},
           {"LineBreak", line_break},
           {"ShortDword", short_dword},
           {"Unicode \xc3\xa9\xe2\x82\xac", RegValue::String("\xe6\x97\xa5\xe6\x9c\xac")},
           {"Type 0x20", RegValue{0x20, {9, 8}}},
       }},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Sub [x]", {}},
      {"HKEY_USERS\\S-1-5-21-1\\Software\\Acme", {{"", RegValue::Dword(0)}}},
  };
}

// Encodes the awkward blocks and checks regedit's file form. It then parses the bytes back and
// compares every block path and every value in order.
TEST(RegFileTest, EncodedFileReadsBackToTheSameValues) {
  std::vector<RegKeyBlock> blocks = AwkwardBlocks();
  std::string bytes;
  ASSERT_TRUE(EncodeRegFile(blocks, &bytes));

  // regedit's own form: byte order mark, header, CRLF only.
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the UTF-16 little-endian byte order mark. The rest of the file is decoded from just
  // after it.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::string text = platform::Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
  // rfind with position 0 acts as a starts-with test.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  // Every line feed must follow a carriage return. i is never 0 here, because the text begins with
  // the header.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_EQ(text[i - 1], '\r') << "bare line feed at " << i;
    }
  }
  // Lines stay short (hex data is continued), strings quoted and escaped.
  EXPECT_NE(text.find("\"Plain\"=\"C:\\\\Program Files\\\\Acme \\\"Widget\\\"\""), std::string::npos);
  EXPECT_NE(text.find("\"Dword\"=dword:deadbeef"), std::string::npos);
  EXPECT_NE(text.find("\"Expand\"=hex(2):"), std::string::npos);
  // QWORD data is stored little-endian, so 0x0123456789ABCDEF comes out lowest byte first, ef
  // through 01.
  EXPECT_NE(text.find("\"Qword\"=hex(b):ef,cd,ab,89,67,45,23,01"), std::string::npos);
  EXPECT_NE(text.find("\"LineBreak\"=hex(1):"), std::string::npos);
  // Walks the CRLF-terminated lines. No line may exceed 80 characters before its CRLF.
  size_t line_start = 0;
  while (line_start < text.size()) {
    size_t end = text.find("\r\n", line_start);
    EXPECT_LE(end - line_start, 80u) << text.substr(line_start, end - line_start);
    line_start = end + 2;
  }

  RegFile parsed;
  // The message shown on failure comes from a second parse of the same bytes.
  ASSERT_TRUE(ParseRegFile(bytes, &parsed)) << ParseRegFile(bytes, &parsed).message();
  ASSERT_EQ(parsed.blocks.size(), blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    EXPECT_EQ(parsed.blocks[b].path, blocks[b].path);
    ASSERT_EQ(parsed.blocks[b].values.size(), blocks[b].values.size());
    for (size_t v = 0; v < blocks[b].values.size(); ++v) {
      // Values compare by type and raw bytes, so any re-encoding of odd data would fail here.
      EXPECT_EQ(parsed.blocks[b].values[v], blocks[b].values[v]) << blocks[b].values[v].name;
    }
  }
}

// A file as a person might type it: UTF-8 with no byte order mark, bare LF endings, a blank line,
// a comment, @ for the default value and a hex line continued with a backslash. The continuation
// is read as "01,02," plus "03" once the leading spaces are dropped, giving bytes 1, 2, 3.
TEST(RegFileTest, ReadsHandWrittenUtf8Files) {
  std::string text =
      "Windows Registry Editor Version 5.00\n\n; a comment\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
      "\"Bin\"=hex:01,02,\\\n    03\n@=\"d\"\n\"D\"=dword:1F\n";
  RegFile parsed;
  ASSERT_TRUE(ParseRegFile(text, &parsed));
  ASSERT_EQ(parsed.blocks.size(), 1u);
  ASSERT_EQ(parsed.blocks[0].values.size(), 3u);
  EXPECT_EQ(parsed.blocks[0].values[0].value, RegValue::Binary({1, 2, 3}));
  EXPECT_EQ(parsed.blocks[0].values[1].value, RegValue::String("d"));
  // dword: data is read as hex, so 1F gives 31.
  EXPECT_EQ(parsed.blocks[0].values[2].value, RegValue::Dword(0x1F));
}

TEST(RegFileTest, RefusesWhatItCannotReadOrWrite) {
  const std::string head = "Windows Registry Editor Version 5.00\r\n";
  struct Case {
    std::string text;
    const char* fragment;
  } bad[] = {
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n", "version 5.00"},
      {"", "no version 5.00 header"},
      {head + "\"v\"=\"x\"\r\n", "before the first key"},
      {head + "[-HKEY_LOCAL_MACHINE\\A]\r\n", "deletion"},
      {head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=-\r\n", "deletion"},
      {head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex:0g\r\n", "line 3"},
      {head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"open\r\n", "does not end"},
      {head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=dword:123456789\r\n", "dword"},
      {head + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex:01,\\\r\n", "ends inside"},
      {head + "[HKEY_LOCAL_MACHINE\\\\A]\r\n", "empty part"},
  };
  for (const auto& c : bad) {
    RegFile parsed;
    Status s = ParseRegFile(c.text, &parsed);
    EXPECT_FALSE(s) << c.text;
    EXPECT_NE(s.message().find(c.fragment), std::string::npos) << s.message();
  }

  // The encoder refuses what a .reg file could not hold as given. That covers a line break in a
  // key path or a value name, and a path starting with '-', which the parser above reads as a
  // deletion.
  std::vector<std::vector<RegKeyBlock>> unwritable = {
      {{"HKEY_LOCAL_MACHINE\\A\nB", {}}},
      {{"HKEY_LOCAL_MACHINE\\A", {{"line\nbreak", RegValue::Dword(1)}}}},
      {{"-HKEY_LOCAL_MACHINE\\A", {}}},
  };
  for (const auto& blocks : unwritable) {
    std::string bytes;
    EXPECT_FALSE(EncodeRegFile(blocks, &bytes)) << blocks[0].path;
  }
}

// A run name is the time as yyyymmdd-hhmmss, then '-' and four lowercase hex digits of the second
// argument. For example, 02:15:30 gives 021530 and 0x3f2a gives 3f2a. IsRunName accepts only that
// exact shape, so uppercase hex, a short suffix, path parts and non-digits are all refused.
TEST(BackupNamesTest, RunNamesAndHostFolders) {
  using namespace std::chrono;
  auto when = sys_days{2026y / December / 14} + hours(2) + minutes(15) + seconds(30);
  EXPECT_EQ(MakeRunName(when, 0x3f2a), "20261214-021530-3f2a");
  EXPECT_TRUE(IsRunName("20261214-021530-3f2a"));
  for (const char* bad : {"", "..", "20261214-021530-3F2A", "20261214-021530-3f2", "../20261214-021530-3f2",
                          "2026121x-021530-3f2a"}) {
    EXPECT_FALSE(IsRunName(bad)) << bad;
  }

  // A host name becomes one folder name. Leading backslashes go, each '/', '\\' and ':' becomes
  // '_', and a leading or trailing dot becomes '_'. So ".." gives "__" and "../../etc" gives
  // "_._.._etc". An empty name gives "_", and device names such as con or LPT1, even with an
  // extension, get a '_' prefix.
  struct Case {
    const char* host;
    const char* folder;
  } cases[] = {
      {"PC01", "PC01"},          {"\\\\PC01", "PC01"},   {"..", "__"},
      {"../../etc", "_._.._etc"}, {"a/b\\c:d", "a_b_c_d"}, {"", "_"},
      {"con", "_con"},           {"LPT1.lab", "_LPT1.lab"}, {"pc.corp.example.", "pc.corp.example_"},
      {"10.0.0.5", "10.0.0.5"},  {"fd00::5", "fd00__5"},
  };
  for (const auto& c : cases) EXPECT_EQ(HostFolderName(c.host), c.folder) << c.host;
  // Long names are cut to 64 characters.
  EXPECT_EQ(HostFolderName(std::string(200, 'x')).size(), 64u);
}

// Each test gets a fresh temporary folder holding one run under Backups, created in SetUp. Writer
// opens a host writer inside that run.
class BackupWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono;
    ASSERT_TRUE(CreateRunFolder(dir_.path() / "Backups", sys_days{2026y / December / 14} + hours(1), &run_));
  }
  // The size cap defaults to 1 MiB. On failure the expectation is recorded and a null pointer is
  // returned, so callers follow with ASSERT_TRUE(w).
  std::unique_ptr<HostBackupWriter> Writer(const std::string& host, uint64_t cap = 1 << 20) {
    std::unique_ptr<HostBackupWriter> w;
    Status s = HostBackupWriter::Create(run_.folder, run_.name, host, cap, &w);
    EXPECT_TRUE(s) << s.message();
    return w;
  }
  quorvane::testing::TempDir dir_;
  RunInfo run_;
};

// Adds one item of each of the seven kinds, finishes, then finds the run and host again through
// ListRuns, OpenRun and ListHosts. It then checks that each item's recorded data matches what was
// added.
TEST_F(BackupWriterTest, EverySavedItemReadsBack) {
  auto w = Writer("PC01");
  ASSERT_TRUE(w);
  // 100000 bytes plus a distinct tail, so a copy cut short or padded would not match.
  const std::string bytes = std::string(100000, 'z') + "tail";
  const uint64_t mtime = 134000000000000000ull + 1234567;  // with a fraction of a second
  FileToSave file{"\\\\PC01\\C$\\Program Files\\Acme\\acme.dll", bytes.size(), mtime, mtime - 5, 0x21, ""};
  StringSource source(bytes);
  ASSERT_TRUE(w->AddFile(file, source));
  ASSERT_TRUE(w->AddFolder("\\\\PC01\\C$\\Program Files\\Acme", 0x10));
  std::vector<RegKeyBlock> tree = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme", {{"Path", RegValue::String("C:\\Acme")}}},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Sub", {{"", RegValue::Qword(7)}}},
  };
  ASSERT_TRUE(w->AddKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme", tree));
  ASSERT_TRUE(w->AddValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Run", "Acme \"tray\"", RegValue::String("x.exe")));
  ASSERT_TRUE(w->AddValueWritten("HKEY_LOCAL_MACHINE\\SYSTEM\\Session", "Pending", std::nullopt,
                                 RegValue::MultiString({"a", "b"})));
  ServiceConfiguration svc{"AcmeSvc", 0x10, 2, 1, "\"C:\\Acme\\svc.exe\" -k", "Acme Group", {"RpcSs", "+Net"},
                           "LocalSystem", "Acme Service", "Keeps Acme running",
                           "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\AcmeSvc"};
  std::vector<RegKeyBlock> svc_key = {{svc.key, {{"Start", RegValue::Dword(2)}}}};
  ASSERT_TRUE(w->AddService(svc, svc_key));
  ASSERT_TRUE(w->AddServiceChange("AcmeSvc", "start type 4", 2u, 4u, 4u));
  ASSERT_TRUE(w->Finish());
  // After Finish the journal is gone. The next test shows that an unfinished host is read from
  // that journal.
  EXPECT_FALSE(fs::exists(w->folder() / kJournalFile));

  auto runs = ListRuns(dir_.path() / "Backups");
  ASSERT_EQ(runs.size(), 1u);
  RunInfo opened;
  // "--last" opens the newest run, here the only one.
  ASSERT_TRUE(OpenRun(dir_.path() / "Backups", "--last", &opened));
  EXPECT_EQ(opened.name, run_.name);
  std::vector<HostInfo> hosts;
  ASSERT_TRUE(ListHosts(opened, &hosts));
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].host, "PC01");
  EXPECT_TRUE(hosts[0].complete);

  HostManifest m;
  ASSERT_TRUE(ReadHostManifest(hosts[0].folder, &m));
  EXPECT_TRUE(m.complete);
  EXPECT_EQ(m.run, run_.name);
  ASSERT_EQ(m.items.size(), 7u);
  std::vector<ItemKind> kinds;
  for (size_t i = 0; i < m.items.size(); ++i) {
    EXPECT_EQ(m.items[i].sequence, i + 1);
    kinds.push_back(m.items[i].kind);
  }
  EXPECT_EQ(kinds, (std::vector<ItemKind>{ItemKind::kFile, ItemKind::kFolder, ItemKind::kKey, ItemKind::kValue,
                                          ItemKind::kValueWritten, ItemKind::kService, ItemKind::kServiceChange}));
  // A file's fingerprint is "sha256:" followed by the hex digest of its whole contents.
  EXPECT_EQ(m.items[0].fingerprint, "sha256:" + Sha256Hex(bytes));
  EXPECT_EQ(m.items[1].attributes, 0x10u);
  EXPECT_EQ(m.items[2].fingerprint, KeyTreeFingerprint(tree));
  EXPECT_EQ(m.items[3].fingerprint, ValueFingerprint(RegValue::String("x.exe")));
  EXPECT_FALSE(m.items[4].before.has_value());
  EXPECT_EQ(m.items[4].after, RegValue::MultiString({"a", "b"}));
  EXPECT_EQ(m.items[6].start_type_before, 2u);
  EXPECT_EQ(m.items[6].start_type_after, 4u);

  // The written manifest parses back to exactly what was written.
  HostManifest again;
  // WriteManifest and ParseManifest must round-trip every field of every item.
  ASSERT_TRUE(ParseManifest(WriteManifest(m), &again));
  EXPECT_EQ(again, m);

  RegFile reg;
  // The host folder's registry backup holds the blocks of the key, value and service items.
  // ItemKeyBlocks picks out the ones belonging to a given item. For a single value that is one
  // block holding just that value.
  ASSERT_TRUE(ReadRegistryBackup(hosts[0].folder, &reg));
  std::vector<RegKeyBlock> blocks;
  ASSERT_TRUE(ItemKeyBlocks(reg, m.items[2], &blocks));
  EXPECT_EQ(blocks, tree);
  ASSERT_TRUE(ItemKeyBlocks(reg, m.items[3], &blocks));
  EXPECT_EQ(blocks, (std::vector<RegKeyBlock>{{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Run",
                                               {{"Acme \"tray\"", RegValue::String("x.exe")}}}}));
  ASSERT_TRUE(ItemKeyBlocks(reg, m.items[5], &blocks));
  EXPECT_EQ(blocks, svc_key);

  ServiceConfiguration read_svc;
  // The service is found by name regardless of letter case: "acmesvc" finds "AcmeSvc".
  ASSERT_TRUE(FindServiceConfiguration(m, "acmesvc", &read_svc));
  EXPECT_EQ(read_svc, svc);
  EXPECT_FALSE(FindServiceConfiguration(m, "Other", &read_svc));

  // The archive checks run only where the archive format is supported.
  if (ArchiveSupported()) {
    ArchivedFile f;
    Status s = ExtractFile(hosts[0].folder, m.items[0], &f);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(f.bytes, bytes);
    EXPECT_EQ(f.path, file.path);
    EXPECT_EQ(f.last_write, mtime);
    EXPECT_EQ(f.creation, mtime - 5);
    EXPECT_EQ(f.attributes, 0x21u);
    // The archive member is the share path without its host part, using forward slashes.
    EXPECT_EQ(m.items[0].member, "C$/Program Files/Acme/acme.dll");

    // A damaged manifest fingerprint is noticed, not handed out.
    ManifestItem wrong = m.items[0];
    // ExtractFile compares the stored bytes with the item's fingerprint and refuses the file on a
    // mismatch.
    wrong.fingerprint = "sha256:00";
    EXPECT_FALSE(ExtractFile(hosts[0].folder, wrong, &f));
  }
}

// The writer is never finished. Appending half a journal line stands in for a crash in mid-write.
// ReadHostManifest must drop the torn line, keep the two whole items and report the host as
// incomplete.
TEST_F(BackupWriterTest, ARunCutShortStillListsWhatWasSaved) {
  auto w = Writer("PC02");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->AddValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\A", "v", RegValue::Dword(1)));
  ASSERT_TRUE(w->AddFolder("\\\\PC02\\C$\\Acme", 0x10));
  fs::path folder = w->folder();
  // A torn last line is a change that was never made.
  std::ofstream(folder / kJournalFile, std::ios::app) << "{\"seq\":3,\"ki";
  HostManifest m;
  ASSERT_TRUE(ReadHostManifest(folder, &m));
  EXPECT_FALSE(m.complete);
  EXPECT_EQ(m.host, "PC02");
  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_EQ(m.items[1].item, "\\\\PC02\\C$\\Acme");
}

// With a 50000-byte cap, a 60000-byte file is refused with a "size cap" message before any archive
// file exists. Later, a source that fails at byte 500 and one that yields 5 of its 1000 declared
// bytes are both refused. Neither leaves an item behind, and a good file added afterwards becomes
// the only manifest item.
TEST_F(BackupWriterTest, CapAndFailedReadsRecordNothing) {
  auto w = Writer("PC03", 50000);
  ASSERT_TRUE(w);
  StringSource big(std::string(60000, 'b'));
  Status s = w->AddFile({"\\\\PC03\\C$\\big.bin", 60000, 0, 0, 0, ""}, big);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("size cap"), std::string::npos) << s.message();
  EXPECT_EQ(w->item_count(), 0u);
  EXPECT_FALSE(fs::exists(w->folder() / kArchiveFile));

  if (ArchiveSupported()) {
    StringSource failing(std::string(1000, 'c'), Status::Error("network gone"), 500);
    s = w->AddFile({"\\\\PC03\\C$\\a.bin", 1000, 0, 0, 0, ""}, failing);
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("network gone"), std::string::npos);
    StringSource shrunk("short");
    EXPECT_FALSE(w->AddFile({"\\\\PC03\\C$\\b.bin", 1000, 0, 0, 0, ""}, shrunk));
    EXPECT_EQ(w->item_count(), 0u);
    // The archive stays usable after a failed entry.
    StringSource fine("fine");
    ASSERT_TRUE(w->AddFile({"\\\\PC03\\C$\\c.bin", 4, 0, 0, 0, ""}, fine));
    ASSERT_TRUE(w->Finish());
    HostManifest m;
    ASSERT_TRUE(ReadHostManifest(w->folder(), &m));
    ASSERT_EQ(m.items.size(), 1u);
    ArchivedFile f;
    ASSERT_TRUE(ExtractFile(w->folder(), m.items[0], &f));
    EXPECT_EQ(f.bytes, "fine");
  }
}

// Host names with path parts or a different letter case must still each yield a folder directly
// under the run folder. Seven names, including "PC01" twice, give seven host folders.
TEST_F(BackupWriterTest, HostileHostNamesStayInsideTheRunFolder) {
  for (const char* host : {"..", "../..", "..\\..\\evil", "/etc/passwd", "PC01", "pc01", "PC01"}) {
    auto w = Writer(host);
    ASSERT_TRUE(w) << host;
    EXPECT_EQ(w->folder().parent_path(), run_.folder) << host;
    ASSERT_TRUE(w->Finish());
  }
  std::vector<HostInfo> hosts;
  ASSERT_TRUE(ListHosts(run_, &hosts));
  EXPECT_EQ(hosts.size(), 7u);  // the same name twice gets a folder of its own
  size_t entries = 0;
  // Backups must still hold only the one run folder, so nothing was written beside it.
  for (auto it = fs::directory_iterator(dir_.path() / "Backups"); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Three runs made at different times come back newest first, and the folder that is not a run name
// is skipped. OpenRun refuses a path instead of a name, a name that does not exist and a Backups
// folder that was never created.
TEST_F(BackupWriterTest, RunsAreListedNewestFirstAndNamesAreChecked) {
  using namespace std::chrono;
  RunInfo later, earlier;
  ASSERT_TRUE(CreateRunFolder(dir_.path() / "Backups", sys_days{2026y / December / 15}, &later));
  ASSERT_TRUE(CreateRunFolder(dir_.path() / "Backups", sys_days{2026y / December / 1}, &earlier));
  fs::create_directory(dir_.path() / "Backups" / "not a run");
  auto runs = ListRuns(dir_.path() / "Backups");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].name, later.name);
  EXPECT_EQ(runs[1].name, run_.name);
  EXPECT_EQ(runs[2].name, earlier.name);
  RunInfo r;
  EXPECT_FALSE(OpenRun(dir_.path() / "Backups", "../Backups", &r));
  EXPECT_FALSE(OpenRun(dir_.path() / "Backups", "20991231-000000-0000", &r));
  EXPECT_FALSE(OpenRun(dir_.path() / "Empty", "--last", &r));

  // Runs of the same second: the suffix is random, the recorded start decides.
  const auto second = sys_days{2026y / December / 20} + 10h;
  std::vector<std::string> started;
  for (int i = 0; i < 8; ++i) {
    RunInfo run;
    // Eight runs 100 ms apart share one second, so their names differ only in the random suffix.
    // The expected order, newest first, can therefore come only from each run's recorded start
    // time.
    ASSERT_TRUE(CreateRunFolder(dir_.path() / "Backups", second + milliseconds(100 * i), &run));
    started.push_back(run.name);
  }
  runs = ListRuns(dir_.path() / "Backups");
  // 11 runs: the three from above plus the eight made here.
  ASSERT_EQ(runs.size(), 11u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(runs[i].name, started[7 - i]) << i;
  ASSERT_TRUE(OpenRun(dir_.path() / "Backups", "--last", &r));
  EXPECT_EQ(r.name, started.back());
}

// Writes a valid one-item manifest, then damages it at one spot per case. Each damaged text must
// be refused with a message naming the problem. The last case, a lone brace, must report a line.
TEST(ManifestTest, RefusesDamagedManifests) {
  HostManifest m;
  m.host = "PC";
  ManifestItem it;
  it.sequence = 1;
  it.kind = ItemKind::kFolder;
  it.item = "\\\\PC\\C$\\A";
  m.items.push_back(it);
  std::string good = WriteManifest(m);
  HostManifest out;
  ASSERT_TRUE(ParseManifest(good, &out));

  // Copies the good text and replaces the first occurrence of a fragment. This depends on the
  // writer's spacing, such as "\"seq\": 1".
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    const char* fragment;
  } bad[] = {
      {replaced("\"folder\",", "\"teleport\","), "unknown kind"},
      {replaced("\"format\": 1", "\"format\": 2"), "format 2"},
      {replaced("\"seq\": 1", "\"seq\": \"1\""), "seq"},
      {replaced("\"seq\": 1", "\"seq\": -1"), "seq"},
      {replaced("\"kind\": \"folder\",", "\"kind\": \"file\","), "archive member"},
      {replaced("\"host\": \"PC\",", ""), "host"},
      {"{", "line"},
  };
  for (const auto& c : bad) {
    Status s = ParseManifest(c.text, &out);
    EXPECT_FALSE(s) << c.text;
    EXPECT_NE(s.message().find(c.fragment), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace quorvane::backup
