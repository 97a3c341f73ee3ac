/*
 * Tests AuditLab, which checks each host's product manifests against the lab's current state and
 * gives every item a state. Audit wraps the call and records a failing status without ending the
 * test. The tests check that a fresh lab reports every item present and that removing three items
 * through the facades is reported for exactly those items. They also cover unknown states on
 * offline hosts, the host and product filters, and read-only auditing of idle users' hives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "labgen_fixture.h"
#include "platform/lab/lab_snapshot.h"
#include "platform/labgen/lab_audit.h"
#include "support/file_util.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using platform::CallContext;
using platform::RegKeyPtr;
using platform::RegRoot;
using platform::labgen::AuditEntry;
using platform::labgen::AuditFilter;
using platform::labgen::ItemState;
namespace win = quorvane::win;

// Returns whatever AuditLab filled even when the status fails; the failure is recorded as a
// non-fatal expectation.
std::vector<AuditEntry> Audit(const fs::path& lab, AuditFilter filter = {}) {
  std::vector<AuditEntry> out;
  Status s = platform::labgen::AuditLab(lab, filter, &out);
  EXPECT_TRUE(s) << s.message();
  return out;
}

TEST(LabAudit, FreshLabHasEveryItemAndADeletionDropsExactlyThatItem) {
  TempDir dir;
  MakeLab(dir.path(), SmallLab(1, 11));
  std::vector<AuditEntry> before = Audit(dir.path());
  ASSERT_GE(before.size(), 8u);  // the first host gets every product that fits
  size_t total = 0;
  for (const AuditEntry& e : before) {
    // Each entry must list exactly as many items as its manifest file at
    // manifests/<host>/<product>.json.
    JsonValue manifest = ReadJson(dir.path() / "manifests" / e.host / (e.product + ".json"));
    ASSERT_EQ(e.items.size(), manifest.Find("items")->as_array().size());
    for (const auto& item : e.items) {
      EXPECT_EQ(item.state, ItemState::kPresent) << WriteJson(item.item, false);
      ++total;
    }
  }
  ASSERT_GT(total, 300u);

  // One item of each kind that can go without touching another item.
  const AuditEntry* widget = nullptr;
  // If several entries match, the last one is kept; its readme file, first value and CurVer key
  // are the items removed below.
  for (const AuditEntry& e : before) {
    if (e.product == "Acme Widget") widget = &e;
  }
  ASSERT_TRUE(widget);
  std::string file, value_key, value_name, leaf_key;
  for (const auto& item : widget->items) {
    const std::string kind = item.item.GetString("kind"), path = item.item.GetString("path");
    if (kind == "file" && path.ends_with("readme.txt")) file = path;
    if (kind == "value" && value_key.empty()) {
      value_key = path;
      value_name = item.item.GetString("name");
    }
    if (kind == "key" && path.ends_with("\\CurVer")) leaf_key = path;
  }
  ASSERT_FALSE(file.empty() || value_key.empty() || leaf_key.empty());
  {
    // The lab is opened in its own scope, so the handle is gone before Audit reads the folder
    // again.
    auto lab = OpenLab(dir.path());
    CallContext ctx;
    ASSERT_EQ(lab->Files().RemoveFile(ctx, file), win::ERROR_SUCCESS);
    RegKeyPtr hklm, key;
    ASSERT_EQ(lab->Registry().ConnectRegistry(ctx, "PC01", RegRoot::kLocalMachine, &hklm), win::ERROR_SUCCESS);
    const std::string prefix = "HKEY_LOCAL_MACHINE\\";
    ASSERT_EQ(hklm->OpenKey(ctx, value_key.substr(prefix.size()), win::KEY_ALL_ACCESS | win::KEY_WOW64_64KEY, &key),
              win::ERROR_SUCCESS);
    ASSERT_EQ(key->DeleteValue(ctx, value_name), win::ERROR_SUCCESS);
    ASSERT_EQ(hklm->DeleteKey(ctx, leaf_key.substr(prefix.size()), win::KEY_WOW64_64KEY), win::ERROR_SUCCESS);
  }
  std::vector<AuditEntry> after = Audit(dir.path());
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::string> gone;
  for (const AuditEntry& e : after) {
    for (const auto& item : e.items) {
      if (item.state != ItemState::kPresent) gone.push_back(e.product + " " + WriteJson(item.item, false));
    }
  }
  // Missing items are matched by their compact JSON, so the fields must serialise in the order
  // kind, path, name.
  EXPECT_THAT(gone, ::testing::UnorderedElementsAre(
                        "Acme Widget {\"kind\":\"file\",\"path\":" + WriteJson(JsonValue(file), false) + "}",
                        "Acme Widget {\"kind\":\"value\",\"path\":" + WriteJson(JsonValue(value_key), false) +
                            ",\"name\":" + WriteJson(JsonValue(value_name), false) + "}",
                        "Acme Widget {\"kind\":\"key\",\"path\":" + WriteJson(JsonValue(leaf_key), false) + "}"));
}

TEST(LabAudit, UnreachableHostsAreNotCheckedAndFiltersApply) {
  TempDir dir;
  MakeLab(dir.path(), SmallLab(12, 3));
  std::string offline;
  const JsonValue net = ReadJson(dir.path() / "network.json");
  for (const auto& h : net.Find("hosts")->as_array()) {
    // The last offline host in network.json order is the one audited.
    if (!ReadJson(dir.path() / "hosts" / h.as_string() / "host.json").GetBool("online", true)) offline = h.as_string();
  }
  ASSERT_FALSE(offline.empty());
  AuditFilter filter;
  filter.host = offline;
  std::vector<AuditEntry> entries = Audit(dir.path(), filter);
  ASSERT_FALSE(entries.empty());
  for (const AuditEntry& e : entries) {
    EXPECT_EQ(e.host, offline);
    for (const auto& item : e.items) {
      // Items on an unreachable host are reported as unknown, carrying the failing error, rather
      // than as missing.
      EXPECT_EQ(item.state, ItemState::kUnknown);
      EXPECT_NE(item.error, win::ERROR_SUCCESS);
    }
  }
  filter = {};
  // The filter is given in lower case and still matches, so product matching ignores case.
  filter.product = "acme widget";
  entries = Audit(dir.path(), filter);
  ASSERT_FALSE(entries.empty());
  for (const AuditEntry& e : entries) EXPECT_EQ(e.product, "Acme Widget");
}

TEST(LabAudit, UsersWhoAreNotLoggedOnAreCheckedInTheirProfileHive) {
  TempDir dir;
  MakeLab(dir.path(), SmallLab(1, 11));
  JsonValue host = ReadJson(dir.path() / "hosts" / "PC01" / "host.json");
  std::string idle_sid;
  for (const auto& u : host.Find("users")->as_array()) {
    if (!u.GetBool("logged_on")) idle_sid = u.GetString("sid");
  }
  // Skipped when no user of PC01 has logged_on false.
  if (idle_sid.empty()) GTEST_SKIP() << "this seed gives PC01 one user";
  platform::lab::LabSnapshot before, after;
  ASSERT_TRUE(platform::lab::SnapshotLab(dir.path(), &before));
  int checked = 0;
  for (const AuditEntry& e : Audit(dir.path())) {
    for (const auto& item : e.items) {
      // Items under the idle user's SID must still be reported present.
      if (item.item.GetString("path").starts_with("HKEY_USERS\\" + idle_sid + "\\")) {
        EXPECT_EQ(item.state, ItemState::kPresent);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
  // The hive was only borrowed: the lab reads the same afterwards.
  ASSERT_TRUE(platform::lab::SnapshotLab(dir.path(), &after));
  EXPECT_EQ(before.lines, after.lines);
}

}  // namespace
}  // namespace quorvane::testing
