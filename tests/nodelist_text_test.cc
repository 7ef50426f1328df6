/*
 * Runs small nodelist and point list texts through the parsers and checks what comes out. A
 * nodelist line gets its address from the Zone, Region or Host line above it, and its hub from the
 * Hub line above it, so the order of the sample lines decides every expected value. The parsed
 * entries then go on to the hub member queries and, together with the parsed points, to
 * CompileEntries, which turns both into one list of records.
 */
#include "nodex/nodelist_text.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "nodelist/node_record.h"

namespace kestrane::test {
namespace {

using nodex::AllHubMembers;
using nodex::CompileEntries;
using nodex::EntryKind;
using nodex::HubMemberList;
using nodex::HubMembers;
using nodex::NodelistEntry;
using nodex::NodelistTextEntry;
using nodex::ParseNodelistText;
using nodex::ParsePointListText;

// A tuple compares zone, net, node and point in one expectation.
auto Tie(const NetAddress& a) { return std::make_tuple(a.zone, a.net, a.node, a.point); }

// Lines as a nodelist has them: CRLF, comments, an end-of-file byte.
const char kNodelist[] =
    ";A Test nodelist\r\n"
    "Zone,2,Zone_Two,Europe,Coordinator,-Unpublished-,300,CM\r\n"
    ",1,Direct_Under_Zone,Brussels,Someone,32-2-000,9600\r\n"
    "Region,24,Region_24,Germany,Someone,49-30-000,9600\r\n"
    ",100,Under_Region,Berlin,Someone,49-30-001,9600\r\n"
    "Host,2448,Net_2448,Jena,Someone,49-3641-000,9600\r\n"
    ",1,Under_Host,Jena,Someone,49-3641-001,9600\r\n"
    "Hub,100,Hub_100,Jena,Someone,49-3641-100,9600\r\n"
    ",101,Member_101,Jena,Someone,49-3641-101,9600\r\n"
    "Down,102,Member_102,Jena,Someone,49-3641-102,9600\r\n"
    ";S a comment between members\r\n"
    "\r\n"
    "Pvt,103,Member_103,Jena,Someone,-Unpublished-,9600\r\n"
    "HOLD,104,Member_104,Jena,Someone,49-3641-104,9600\r\n"
    "Hub,200,Hub_200,Gera,Someone,49-365-200,9600\r\n"
    "Host,2449,Net_2449,Gera,Someone,49-365-000,9600\r\n"
    ",5,After_Host,Gera,Someone,49-365-005,9600\r\n"
    "\x1A";

// A Zone or Region line sets the net to its own number with node 0, so ",1" after Zone 2 is 2:2/1.
// A Hub line has no hub itself but carries its own number in hub_node. The next Host ends the
// hub's reach: node 5 of net 2449 has none.
TEST(NodelistTextTest, EntriesInFileOrderWithTheirHubs) {
  std::string error;
  const std::vector<NodelistTextEntry> entries = ParseNodelistText(kNodelist, &error);
  EXPECT_EQ(error, "");
  const struct {
    EntryKind kind;
    NetAddress address;
    bool has_hub;
    std::uint16_t hub_node;
    std::uint16_t node_flags;
    int line;
  } expected[] = {
      {EntryKind::Zone, {2, 2, 0, 0}, false, 0, 0x0008, 2},
      {EntryKind::Plain, {2, 2, 1, 0}, false, 0, 0, 3},
      {EntryKind::Region, {2, 24, 0, 0}, false, 0, 0x0004, 4},
      {EntryKind::Plain, {2, 24, 100, 0}, false, 0, 0, 5},
      {EntryKind::Host, {2, 2448, 0, 0}, false, 0, 0x0002, 6},
      {EntryKind::Plain, {2, 2448, 1, 0}, false, 0, 0, 7},
      {EntryKind::Hub, {2, 2448, 100, 0}, false, 100, 0x0001, 8},
      {EntryKind::Plain, {2, 2448, 101, 0}, true, 100, 0, 9},
      {EntryKind::Down, {2, 2448, 102, 0}, true, 100, 0, 10},
      {EntryKind::Pvt, {2, 2448, 103, 0}, true, 100, 0, 13},
      {EntryKind::Hold, {2, 2448, 104, 0}, true, 100, 0, 14},
      {EntryKind::Hub, {2, 2448, 200, 0}, false, 200, 0x0001, 15},
      {EntryKind::Host, {2, 2449, 0, 0}, false, 0, 0x0002, 16},
      {EntryKind::Plain, {2, 2449, 5, 0}, false, 0, 0, 17},
  };
  // Fatal on a mismatch, since the loop indexes expected by the position in entries.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(entries[i].kind, expected[i].kind);
    EXPECT_EQ(Tie(entries[i].address), Tie(expected[i].address));
    EXPECT_EQ(entries[i].has_hub, expected[i].has_hub);
    if (expected[i].has_hub) {
      // One constant is enough: every expected row with a hub belongs to 2:2448/100.
      EXPECT_EQ(Tie(entries[i].hub), Tie(NetAddress{2, 2448, 100, 0}));
    }
    EXPECT_EQ(entries[i].hub_node, expected[i].hub_node);
    EXPECT_EQ(entries[i].node_flags, expected[i].node_flags);
    EXPECT_EQ(entries[i].line, expected[i].line);
  }
  // Field 0 is the keyword, empty here, and field 1 the number, so the name is field 2. An index
  // past the last field gives an empty string.
  EXPECT_EQ(entries[7].field(2), "Member_101");
  EXPECT_EQ(entries[7].field(5), "49-3641-101");
  EXPECT_EQ(entries[7].field(40), "");

  // Node 102 is Down and is left out, though its entry names the hub; Pvt and Hold nodes stay.
  EXPECT_EQ(HubMembers(entries, {2, 2448, 100, 0}), (std::vector<std::uint16_t>{101, 103, 104}));
  EXPECT_EQ(HubMembers(entries, {2, 2448, 200, 0}), std::vector<std::uint16_t>{});
  const std::vector<HubMemberList> hubs = AllHubMembers(entries);
  ASSERT_EQ(hubs.size(), 2u);
  EXPECT_EQ(Tie(hubs[0].hub), Tie(NetAddress{2, 2448, 100, 0}));
  EXPECT_EQ(hubs[0].members, (std::vector<std::uint16_t>{101, 103, 104}));
  // A hub without members still gets its place in the list.
  EXPECT_TRUE(hubs[1].members.empty());
}

TEST(NodelistTextTest, LinesThatAreNoEntriesAreLeftOutAndTheFirstIsNamed) {
  std::string error;
  // Three lines fail in different ways: an unknown keyword, a number that is not numeric, and
  // 70000, which is more than 16 bits hold. The last line still parses, under zone 1.
  const auto entries =
      ParseNodelistText("Zone,1,Z\nBogus,3,X\nHub,x,Y\n,70000,Too_Big\n,7,Fine\n", &error);
  EXPECT_EQ(error, "line 2: not a nodelist entry");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Tie(entries[1].address), Tie(NetAddress{1, 1, 7, 0}));
  // The string still holds the earlier message, so this shows that a parse without bad lines
  // clears it.
  ParseNodelistText("Zone,1,Z\n", &error);
  EXPECT_EQ(error, "");
}

TEST(NodelistTextTest, PointListAndWhatACompilerMakesOfBoth) {
  std::string error;
  const auto nodelist = ParseNodelistText(kNodelist, &error);
  const auto points = ParsePointListText(
      "Boss,2:2448/101\r\n"
      ",1,Point_One,Jena,Someone,-Unpublished-,300\r\n"
      "Point,2,Point_Two,Jena,Someone,49-3641-000,300\r\n"
      "Boss,2:9999/1\r\n"
      ",3,Orphan,Nowhere,Someone,-Unpublished-,300\r\n",
      &error);
  EXPECT_EQ(error, "");
  // Boss lines only set the address for the points below them and give no entries.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(Tie(points[1].address), Tie(NetAddress{2, 2448, 101, 2}));
  EXPECT_EQ(points[1].kind, EntryKind::Point);
  EXPECT_EQ(points[1].hub_node, 2);  // the point number, where a node has its hub
  EXPECT_EQ(points[1].node_flags, kFlagPoint);

  const std::vector<NodelistEntry> records = CompileEntries(nodelist, points);
  ASSERT_EQ(records.size(), 13u + 3u);  // the Down entry has no record
  // Records keep file order: node 103 is entry 9, and moves to 8 because the Down entry before it
  // is dropped. The points follow from index 13.
  EXPECT_EQ(Tie(records[8].address), Tie(NetAddress{2, 2448, 103, 0}));
  EXPECT_EQ(records[8].phone, "-Unpublished-");
  EXPECT_TRUE(records[13].in_index);
  EXPECT_TRUE(records[14].in_index);
  EXPECT_FALSE(records[15].in_index);  // its boss is not listed

  // Without a Boss line above it, a point has no address to belong to.
  ParsePointListText(",1,No_Boss_Yet\n", &error);
  EXPECT_EQ(error, "line 1: not a point entry");
}

}  // namespace
}  // namespace kestrane::test
