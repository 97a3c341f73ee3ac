#include "discovery/computer_lists.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace quorvane::discovery {
namespace {

EnumerationResult Unit(std::string name, std::string location, std::string ip, int id, bool final,
                       uint16_t flags = kEnumWinInetApi | kEnumIpResolve) {
  EnumerationResult u;
  u.computer_name = std::move(name);
  u.location = std::move(location);
  u.ip_address = std::move(ip);
  u.id = id;
  u.final = final;
  u.flags = flags;
  return u;
}

std::vector<std::string> Machines(const std::vector<HostEntry>& rows) {
  std::vector<std::string> out;
  for (const HostEntry& h : rows) out.push_back(h.machine + "/" + h.domain + "/" + h.ip_address);
  return out;
}

TEST(EnumerationTable, UnitsMakeRootGroupAndComputerRowsAndTheFileBytes) {
  EnumerationTable t;
  t.AddUnit(Unit("pc1", "corp", "", 1, false));
  t.AddUnit(Unit("pc1", "corp", "10.0.0.1", 1, true));  // the final report updates the row
  ASSERT_EQ(t.rows().size(), 3u);
  EXPECT_EQ(t.rows()[2].ip_address, "10.0.0.1");

  std::string bytes;
  ASSERT_TRUE(EncodeComputerList(t.rows(), &bytes, ProjectEncoding::kUtf8));
  EXPECT_EQ(bytes,
            "ComputerName,LocationName,IPAddress,SearchMethod,WindowsName,ServicePack,WindowsBits,"
            "LoggedInUsers,ImageIndex,Id,LocationOU\r\n"
            "\"ENTIRE NETWORK\",,,,,,,,2,0,\r\n"
            "\"CORP\",\"ENTIRE NETWORK\",,,,,,,0,0,\r\n"
            "\"pc1\",\"CORP\",\"10.0.0.1\",\"WinInet/IpResolve\",\"-\",\"-\",\"-\",\"-\",1,1,\r\n");
  std::vector<ComputerRow> back;
  ASSERT_TRUE(DecodeComputerList(bytes, &back));
  EXPECT_EQ(back, t.rows());

  t.AddUnit(Unit("pc2", "", "", 2, true));
  EXPECT_EQ(t.rows().back().location_name, "UNKNOWN");
  t.RemoveUnit(Unit("PC1", "Corp", "", 9, true));
  ASSERT_EQ(t.rows().size(), 4u);
  EXPECT_EQ(t.rows()[2].computer_name, "UNKNOWN");
}

TEST(EnumerationTable, DraggedRowsBecomeQueueRows) {
  EnumerationTable t;
  t.AddUnit(Unit("pc1", "corp", "10.0.0.1", 1, true));
  t.AddUnit(Unit("pc2", "corp", "", 2, true));
  t.AddUnit(Unit("pc3", "", "10.0.0.3", 3, true));
  // Rows: root, CORP, pc1, pc2, UNKNOWN, pc3.
  EXPECT_EQ(Machines(t.QueueRowsFor({1})), (std::vector<std::string>{"pc1/CORP/10.0.0.1", "pc2/CORP/"}));
  EXPECT_EQ(Machines(t.QueueRowsFor({0})).size(), 3u);  // the root: every computer
  EXPECT_EQ(Machines(t.QueueRowsFor({5, 99})), (std::vector<std::string>{"pc3/UNKNOWN/10.0.0.3"}));
  EXPECT_EQ(t.QueueRowsFor({2})[0].image_index, kQueueImageAdded);

  t.DeleteRows({1});  // a group goes with its computers
  ASSERT_EQ(t.rows().size(), 3u);
  EXPECT_EQ(t.rows()[1].computer_name, "UNKNOWN");
  // A group left without computers is not a computer.
  t.DeleteRows({2});
  EXPECT_TRUE(t.QueueRowsFor({0}).empty());
}

TEST(EnumerationTable, LoopsInAFileGiveEveryRowOnePlace) {
  // Rows named like their own location, and two rows each other's parent:
  // every row still gets one parent, and a drag or delete ends.
  std::string csv = "ComputerName,LocationName,ImageIndex\r\n\"A\",\"B\",1\r\n\"B\",\"A\",1\r\n";
  for (int i = 0; i < 30; ++i) csv += "\"X\",\"X\",1\r\n";
  std::vector<ComputerRow> rows;
  ASSERT_TRUE(DecodeComputerList(csv, &rows));
  EnumerationTable t;
  t.SetRows(rows);
  const std::vector<std::ptrdiff_t> parent = t.ParentRows();
  std::vector<size_t> top;
  for (size_t i = 0; i < parent.size(); ++i) {
    size_t steps = 0;
    for (std::ptrdiff_t p = parent[i]; p >= 0; p = parent[static_cast<size_t>(p)]) ASSERT_LT(++steps, parent.size());
    if (parent[i] < 0) top.push_back(i);
  }
  ASSERT_EQ(top.size(), 2u);  // one of A/B, one of the X rows
  // Every leaf once: B holds A; one X row holds another, which holds the other 28.
  EXPECT_EQ(t.QueueRowsFor(top).size(), 29u);  // A, and the 28 X rows below the second-level X
  t.DeleteRows(top);
  EXPECT_TRUE(t.empty());
}

TEST(ComputerListFile, ReadingQuirksAndErrors) {
  std::vector<ComputerRow> rows;
  // Any column order, unknown columns skipped, single or double quotes,
  // doubled quotes, a quoted comma and line break, fewer values than names.
  ASSERT_TRUE(DecodeComputerList("Extra,ComputerName,Id,LocationName\n"
                                 "x,'it''s',7,\"a,\"\"b\"\"\r\nc\"\n"
                                 "\n"
                                 "y,plain\n",
                                 &rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].computer_name, "it's");
  EXPECT_EQ(rows[0].id, 7);
  EXPECT_EQ(rows[0].location_name, "a,\"b\"\r\nc");
  EXPECT_EQ(rows[1].computer_name, "plain");
  EXPECT_FALSE(rows[1].id.has_value());

  ASSERT_TRUE(DecodeComputerList("ComputerName\n" + std::string(600, 'a') + "\n", &rows));
  EXPECT_EQ(rows[0].computer_name.size(), 512u);

  struct Bad {
    const char* text;
    const char* message_part;
  };
  for (const Bad& b : {Bad{"ComputerName,Id\npc1,1,extra\n", "line 2: Invalid number of fields"},
                       Bad{"ComputerName,Id\npc1,one\n", "'one' is not a number for Id"},
                       Bad{"ComputerName\n\"open\n", "quote is left open"}}) {
    rows = {ComputerRow{}};
    Status s = DecodeComputerList(b.text, &rows);
    ASSERT_FALSE(s) << b.text;
    EXPECT_NE(s.message().find(b.message_part), std::string::npos) << s.message();
    EXPECT_EQ(rows.size(), 1u);  // untouched
  }
}

TEST(ComputerListFile, SavedAtomicallyAndReadBounded) {
  testing::TempDir dir;
  EnumerationTable t;
  t.AddUnit(Unit("pc1", "corp", "10.0.0.1", 1, true));
  const auto file = dir / "Saved Files" / "NetworkEnumeration.dat";
  ASSERT_TRUE(SaveComputerList(file, t.rows()));
  std::vector<ComputerRow> back;
  ASSERT_TRUE(LoadComputerList(file, 1 << 20, &back));
  EXPECT_EQ(back, t.rows());
  EXPECT_FALSE(LoadComputerList(file, 10, &back));
  EXPECT_FALSE(LoadComputerList(dir.path(), 1 << 20, &back));
}

TEST(EnumerationTree, BatchesSortOnceAndSelectedNodesGoWithTheirChildren) {
  // Added unsorted and sorted once: the same tree as sorting after each unit.
  EnumerationTree each, batch;
  for (const char* n : {"pc3", "PC1", "pc2"}) {
    each.AddUnit(Unit(n, "corp", "", 0, true));
    batch.AddUnit(Unit(n, "corp", "", 0, true), /*sort=*/false);
  }
  batch.AddUnit(Unit("a", "wg", "", 0, true), false);
  each.AddUnit(Unit("a", "wg", "", 0, true));
  batch.Sort();
  EXPECT_EQ(batch.ToText(), each.ToText());
  // Root > CORP (PC1, pc2, pc3), WG (a). Deleting a computer and, in the
  // same call, the group before it leaves only WG.
  batch.DeleteNodes({{0, 0, 1}, {0, 0}, {0, 0, 2}, {0, 7}});
  ASSERT_EQ(batch.roots()[0].children.size(), 1u);
  EXPECT_EQ(batch.roots()[0].children[0].text, "WG");
  batch.DeleteNodes({{0}});
  EXPECT_TRUE(batch.empty());
}

TEST(EnumerationTree, NodeTextsFollowTheKnownFacts) {
  EXPECT_EQ(ComputerNodeText(Unit("pc1", "corp", "10.0.0.1", 1, true)), "pc1 ~ 10.0.0.1 ~ WinInet/IpResolve ~ ");
  EnumerationResult u = Unit("pc2", "corp", "", 2, true, kEnumIpRange | kEnumGetOsInfo);
  u.info.os = {"Windows 7 Professional", "6.1.7601", "Service Pack 1"};
  u.info.processor.address_width = 64;
  u.location_ou = "OU=X";
  EXPECT_EQ(ComputerNodeText(u),
            "pc2 ~ IpRange/OS ~ OU=X [Windows 7 Professional 6.1.7601 / Service Pack 1 / 64 bit]");
}

TEST(EnumerationTree, FinalReportsMoveNodesAndTheTreeFileRoundTrips) {
  EnumerationTree tree;
  tree.AddUnit(Unit("pc2", "", "", 2, false));  // early, no location yet
  tree.AddUnit(Unit("pc1", "corp", "10.0.0.1", 1, true));
  ASSERT_EQ(tree.roots()[0].children.size(), 2u);  // CORP, UNKNOWN
  tree.AddUnit(Unit("pc2", "corp", "10.0.0.2", 2, true));
  const TreeNode& root = tree.roots()[0];
  ASSERT_EQ(root.children.size(), 1u);  // the empty UNKNOWN group is gone
  EXPECT_EQ(root.children[0].text, "CORP");
  ASSERT_EQ(root.children[0].children.size(), 2u);
  EXPECT_EQ(root.children[0].children[1].text, "pc2 ~ 10.0.0.2 ~ WinInet/IpResolve ~ ");

  const std::string text = tree.ToText();
  EXPECT_EQ(text,
            "NETWORK ENUMERATION\r\n\r\nENTIRE NETWORK\r\n\tCORP\r\n"
            "\t\tpc1 ~ 10.0.0.1 ~ WinInet/IpResolve ~ \r\n\t\tpc2 ~ 10.0.0.2 ~ WinInet/IpResolve ~ \r\n");
  // Reading trims each node's text.
  const std::string trimmed =
      "NETWORK ENUMERATION\r\n\r\nENTIRE NETWORK\r\n\tCORP\r\n"
      "\t\tpc1 ~ 10.0.0.1 ~ WinInet/IpResolve ~\r\n\t\tpc2 ~ 10.0.0.2 ~ WinInet/IpResolve ~\r\n";
  EnumerationTree back;
  ASSERT_TRUE(back.FromText(text));
  EXPECT_EQ(back.ToText(), trimmed);
  EXPECT_FALSE(back.roots()[0].children[0].children[0].id.has_value());
  // Dragging the group from the loaded tree parses the node texts.
  EXPECT_EQ(Machines(back.QueueRowsFor({0, 0})),
            (std::vector<std::string>{"pc1/CORP/10.0.0.1", "pc2/CORP/10.0.0.2"}));

  tree.RemoveUnit(Unit("PC1", "corp", "", 0, true));
  tree.RemoveUnit(Unit("pc2", "corp", "", 0, true));  // the last child takes its group along
  EXPECT_TRUE(tree.roots()[0].children.empty());

  EXPECT_FALSE(back.FromText("NETWORK ENUMERATION\n\nROOT\n\t\t\tdeep\n"));
  EXPECT_EQ(back.ToText(), trimmed);  // unchanged by a bad file
}

}  // namespace
}  // namespace quorvane::discovery
