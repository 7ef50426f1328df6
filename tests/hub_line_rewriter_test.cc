// Hub definition lines: which lines are recognised, what their member lists
// become, and how one member walk goes on over consecutive lines of the same
// hub. One table of cases, run through the rewriter itself over an index in
// memory, and through the whole program on real files.
#include "app/hub_line_rewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "nodelist/node_record.h"
#include "nodex/index_writer.h"
#include "nodex/memory_platform.h"
#include "nodex/open_index.h"
#include "nodex/temp_dir.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::NodelistEntry;

// A record for the data file. hub_node is the number of the hub the node is listed under; a hub
// carries its own number there, as in Node(2, 280, 100, 100, kFlagHub), and 0 stands for no hub.
NodelistEntry Node(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                   std::uint16_t hub_node, std::uint16_t flags = 0, std::uint16_t point = 0) {
  NodelistEntry entry;
  entry.address = {zone, net, node, point};
  entry.hub_node = hub_node;
  entry.node_flags = flags;
  entry.phone = "-Unpublished-";
  return entry;
}

void Append(std::vector<NodelistEntry>& to, const std::vector<NodelistEntry>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Both ends are included. The counter is an int because a 16-bit one could never pass a last of
// 65535, and the loop would not end.
std::vector<std::uint16_t> Range(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(static_cast<std::uint16_t>(n));
  return numbers;
}

// The member list as the rewriter writes it, a blank before each number, so it can be put right
// behind an address: Items(101, 102) is " 101 102".
std::string Items(std::uint16_t first, std::uint16_t last) {
  std::string items;
  for (int n = first; n <= last; ++n) items += " " + std::to_string(n);
  return items;
}

// The data file, in this order.
std::vector<NodelistEntry> Nodelist() {
  // The order matters as much as the contents: a walk reads the records behind its hub one after
  // the other, and what ends it is the record that comes next. Adding or moving one can change the
  // expected lines of several cases.
  std::vector<NodelistEntry> entries;
  NodelistEntry unindexed = Node(0, 0, 5, 0);  // read only by a walk from the first record
  // The case for 0:0/0 starts at the first record of the file and expects this node, 5, as its
  // whole list.
  unindexed.in_index = false;
  entries.push_back(unindexed);
  entries.push_back(Node(2, 280, 0, 0, 0x0002));  // the host
  entries.push_back(Node(2, 280, 1, 0));          // a node under the host
  entries.push_back(Node(2, 280, 100, 100, kFlagHub));
  entries.push_back(Node(2, 280, 101, 100));
  // Has no hub number of its own hub, yet does not end the list: 2:280/100 is expected to give
  // both 101 and 102.
  entries.push_back(Node(2, 280, 101, 0, kFlagPoint, 1));  // a point between members
  entries.push_back(Node(2, 280, 102, 100));
  Append(entries, HubEntries(2, 280, 200, {201, 202}));
  entries.push_back(Node(2, 280, 300, 300, kFlagHub));  // no members: the next hub follows
  Append(entries, HubEntries(2, 280, 400, {401}));
  // Stands between two members of 400 and splits its list: the first line gets 401, and a second
  // line for the same hub goes on behind this record and gets 403.
  entries.push_back(Node(2, 280, 402, 300));  // listed under another hub
  entries.push_back(Node(2, 280, 403, 400));
  Append(entries, HubEntries(2, 280, 500, {501}));
  // It carries the number of hub 500, so it is the flag that ends the list here; 503 is left for a
  // second line.
  entries.push_back(Node(2, 280, 502, 500, 0x0004));  // a coordinator ends the list
  entries.push_back(Node(2, 280, 503, 500));
  Append(entries, HubEntries(2, 280, 600, {601}));
  // The hub number 600 matches and only the net differs, so a comparison of hub numbers alone
  // would wrongly take 602 in.
  entries.push_back(Node(2, 281, 602, 600));  // another net
  Append(entries, HubEntries(2, 280, 700, {701}));
  entries.push_back(Node(3, 280, 702, 700));  // another zone
  // Sixty members, too many for one line. Each item takes 5 characters, so 40 of them make exactly
  // 200 and the line still goes on; the 41st brings it to 205 and ends it. The first line holds
  // 1001 to 1041, the second the remaining 19.
  std::vector<NodelistEntry> big_hub = HubEntries(2, 280, 1000, Range(1001, 1060));
  // A point right behind the hub's record, listed as if under the hub: the
  // point flag wins, and the walk goes on.
  big_hub.insert(big_hub.begin() + 1, Node(2, 280, 1000, 1000, kFlagPoint, 1));
  Append(entries, big_hub);
  Append(entries, HubEntries(2, 280, 2000, {2001, 2002}));
  // The same limit with items of 4 characters: 50 make 200, the 51st makes 204, so the first line
  // ends at 151 and the second takes 152 to 160.
  Append(entries, HubEntries(2, 290, 1, Range(101, 160)));
  // The numbers are out of order on purpose of the case: members are listed as the records come,
  // not sorted.
  Append(entries, HubEntries(2, 280, 9000, {10000, 65535, 7}));
  Append(entries, HubEntries(2, 999, 1, {2, 3}));  // the last records of the file
  return entries;
}

// The lines of a case go through one rewriter in order, since what a line becomes can depend on
// those before it. Where after is given, it has one entry for each line of before.
struct LinesCase {
  const char* what;
  std::vector<std::string> before;
  std::vector<std::string> after;  // empty: as before
};

// Every line gets CR LF, the last one too. A line that already ends in "\r" thus has two in the
// file, and the same case holds in both tests.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Shared by both tests, so a case must hold in memory and through the binary alike. What a
// repeated hub gets depends on what stood between: after lines for no other hub, or for an address
// not found or not a hub, its walk goes on; after another hub's line it starts over. A line for
// which no members are left keeps its old text, which is why many lines carry a letter or word to
// be recognised by.
const std::vector<LinesCase>& LineCases() {
  static const std::vector<LinesCase> cases = {
      {"a hub line", {"DEFINE HUB1 2:280/100"}, {"DEFINE HUB1 2:280/100 101 102"}},
      {"the old list and comment go",
       {"DEFINE HUB1 2:280/100 old text ; comment"},
       {"DEFINE HUB1 2:280/100 101 102"}},
      {"any case, tabs",
       {"\t define\thub\t2:280/100.0 101 102"},
       {"\t define\thub\t2:280/100.0 101 102"}},
      {"mixed case with a domain",
       {"Define HubNorth 2:280/100@zone2 7"},
       {"Define HubNorth 2:280/100 101 102"}},
      {"hub7 and hubby",
       {"DEFINE hub7 2:280/200", "DEFINE hubby 2:280/100 x"},
       {"DEFINE hub7 2:280/200 201 202", "DEFINE hubby 2:280/100 101 102"}},
      {"not hub definitions",
       {";DEFINE HUB1 2:280/100", "DEFINES HUB1 2:280/100", "DEFINE HU 2:280/100",
        "DEFINE HB 2:280/100", "DEFINE ROUTE 2:280/100", "DEFINE HUB1 280/100",
        "DEFINE HUB1 2:280/100, 3", "DEFINE HUB1", "DEFINEHUB1 2:280/100",
        "DEFINE HUB1 2:280/100\r", "DEFINE HUB1 2:280/100.", "HUB1 2:280/100"},
       {}},
      {"not found, not a hub: written as read and looked up again",
       {"DEFINE HUB 2:280/999 a", "DEFINE HUB 2:280/1 b", "DEFINE HUB 2:280/999 c",
        "DEFINE HUB 2:280/1 d", "DEFINE HUB 2:280/100.1 e"},
       {}},
      {"a hub without members keeps its line", {"DEFINE HUB 2:280/300 old ; kept"}, {}},
      {"another hub's node ends the list, and the walk goes on behind it",
       {"DEFINE HUB 2:280/400 x", "DEFINE HUB 2:280/400 y"},
       {"DEFINE HUB 2:280/400 401", "DEFINE HUB 2:280/400 403"}},
      {"a coordinator ends the list",
       {"DEFINE HUB 2:280/500", "DEFINE HUB 2:280/500"},
       {"DEFINE HUB 2:280/500 501", "DEFINE HUB 2:280/500 503"}},
      {"another net or zone ends the list",
       {"DEFINE HUB 2:280/600", "DEFINE HUB 2:280/700"},
       {"DEFINE HUB 2:280/600 601", "DEFINE HUB 2:280/700 701"}},
      {"consecutive lines share one walk; a third gets nothing",
       {"DEFINE HUB1 2:280/1000", "; between", "DEFINE HUB1 2:280/1000 a",
        "DEFINE HUB1 2:280/1000 b"},
       {"DEFINE HUB1 2:280/1000" + Items(1001, 1041), "; between",
        "DEFINE HUB1 2:280/1000" + Items(1042, 1060), "DEFINE HUB1 2:280/1000 b"}},
      {"a hub that comes again after another hub starts over",
       {"DEFINE HUB 2:280/100", "DEFINE HUB 2:280/200", "DEFINE HUB 2:280/100"},
       {"DEFINE HUB 2:280/100 101 102", "DEFINE HUB 2:280/200 201 202",
        "DEFINE HUB 2:280/100 101 102"}},
      {"a hub named again lists what it listed, line for line of its walk",
       {"DEFINE HUB1 2:280/1000", "DEFINE HUB1 2:280/1000", "DEFINE HUB 2:280/100",
        "DEFINE HUB1 2:280/1000 a", "DEFINE HUB1 2:280/1000 b", "DEFINE HUB1 2:280/1000 c",
        "DEFINE HUB 2:280/100 d"},
       {"DEFINE HUB1 2:280/1000" + Items(1001, 1041), "DEFINE HUB1 2:280/1000" + Items(1042, 1060),
        "DEFINE HUB 2:280/100 101 102", "DEFINE HUB1 2:280/1000" + Items(1001, 1041),
        "DEFINE HUB1 2:280/1000" + Items(1042, 1060), "DEFINE HUB1 2:280/1000 c",
        "DEFINE HUB 2:280/100 101 102"}},
      {"lines that read on past the next hubs' records leave those hubs their own members",
       {"DEFINE HUB 2:280/200", "DEFINE HUB 2:280/200 x", "DEFINE HUB 2:280/200 y",
        "DEFINE HUB 2:280/400"},
       {"DEFINE HUB 2:280/200 201 202", "DEFINE HUB 2:280/200 x", "DEFINE HUB 2:280/200 y",
        "DEFINE HUB 2:280/400 401"}},
      {"a found non-hub between two lines of a hub leaves the walk where it stood",
       {"DEFINE HUB1 2:280/1000", "DEFINE HUB 2:280/1020 x", "DEFINE HUB1 2:280/1000"},
       {"DEFINE HUB1 2:280/1000" + Items(1001, 1041), "DEFINE HUB 2:280/1020 x",
        "DEFINE HUB1 2:280/1000" + Items(1042, 1060)}},
      {"so does an address that is not found",
       {"DEFINE HUB1 2:280/1000", "DEFINE HUB 2:280/999 x", "DEFINE HUB1 2:280/1000"},
       {"DEFINE HUB1 2:280/1000" + Items(1001, 1041), "DEFINE HUB 2:280/999 x",
        "DEFINE HUB1 2:280/1000" + Items(1042, 1060)}},
      {"a hub's list that ended stays ended after a found non-hub",
       {"DEFINE HUB 2:280/100", "DEFINE HUB 2:280/101 x", "DEFINE HUB 2:280/100 y"},
       {"DEFINE HUB 2:280/100 101 102", "DEFINE HUB 2:280/101 x", "DEFINE HUB 2:280/100 y"}},
      {"exactly 200 characters go on; the item past 200 ends the line",
       {"DEFINE HUB 2:290/1", "DEFINE HUB 2:290/1"},
       {"DEFINE HUB 2:290/1" + Items(101, 151), "DEFINE HUB 2:290/1" + Items(152, 160)}},
      {"5-digit node numbers", {"DEFINE HUB 2:280/9000"}, {"DEFINE HUB 2:280/9000 10000 65535 7"}},
      {"a walk that ends at the end of the data file",
       {"DEFINE HUB 2:999/1", "DEFINE HUB 2:999/1 kept"},
       {"DEFINE HUB 2:999/1 2 3", "DEFINE HUB 2:999/1 kept"}},
      {"0:0/0 first reads on from the first record, without a lookup",
       {"DEFINE HUB 0:0/0 x", "DEFINE HUB 0:0/0 y"},
       {"DEFINE HUB 0:0/0 5", "DEFINE HUB 0:0/0 y"}},
  };
  return cases;
}

// The index of Nodelist(), in memory.
nodex::MemoryPlatform& IndexInMemory() {
  // Built at the first call and shared by all cases. The pair is written to a temporary directory
  // and read back, as the directory is gone when the lambda returns.
  static nodex::MemoryPlatform* files = [] {
    nodex::TempDir dir;
    const std::string base = dir.File("NODEX");
    // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
    // that returns one.
    EXPECT_GT(nodex::WriteIndexPair(base, Nodelist()), 0);
    auto* platform = new nodex::MemoryPlatform;
    for (const char* extension : {".DAT", ".NDX"}) {
      const std::string bytes = nodex::ReadFile(base + extension);
      platform->SetFile(std::string("NODEX") + extension,
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    return platform;
  }();
  return *files;
}

TEST(HubLineRewriter, RewritesTheLinesOfEachCase) {
  for (const LinesCase& c : LineCases()) {
    SCOPED_TRACE(c.what);
    // A new index and rewriter for each case, so that no walk is carried over from the case
    // before.
    NodelistIndex index(IndexInMemory());
    ASSERT_EQ(nodex::OpenIndex(IndexInMemory(), index, "NODEX"), 0);
    HubLineRewriter rewriter(index);
    const std::vector<std::string>& expected = c.after.empty() ? c.before : c.after;
    // Guards expected[i] below against a table row whose two lists differ in length.
    ASSERT_EQ(expected.size(), c.before.size());
    for (std::size_t i = 0; i < c.before.size(); ++i) {
      // The line is rewritten in place and can grow, so it gets a buffer of the full size. The
      // zeros it is filled with also end the copied text, which is shorter than the buffer.
      std::vector<char> line(kLineBufferSize, '\0');
      ASSERT_LT(c.before[i].size(), kLineBufferSize);
      std::copy(c.before[i].begin(), c.before[i].end(), line.begin());
      rewriter.RewriteLine(line.data(), static_cast<std::int64_t>(i) + 1);
      EXPECT_EQ(std::string(line.data()), expected[i]) << "line " << i + 1;
    }
    rewriter.Finish();
    // A failed read could look like the end of a member list, so the expected lines alone would
    // not tell the two apart.
    EXPECT_FALSE(index.read_failed());
  }
}

// The nodelist is written once and the routing file anew for each case. Every run is a process of
// its own, so walks start afresh here too. Lines that are left alone do not change the exit code
// of 0.
TEST(HubLines, RewrittenThroughTheWholeProgram) {
  RouteFixture fixture(Nodelist());
  for (const LinesCase& c : LineCases()) {
    fixture.WriteRoute(Join(c.before));
    ProcessResult run = fixture.Run();
    ASSERT_EQ(run.exit_code, 0) << c.what;
    EXPECT_EQ(fixture.Route(), Join(c.after.empty() ? c.before : c.after)) << c.what;
  }
}

TEST(HubLines, MemberPositionNearTheBufferEndIsLeftAlone) {
  RouteFixture fixture(Nodelist());
  // The member position lands 1841 characters in (still rewritten), then 1842.
  const std::string padding_ok(1841 - std::string("DEFINE HUB 2:280/1000").size(), ' ');
  // "DEFINE HUB 2:280/1000" has 21 characters, so the padding is 1820 blanks, and 6 + 1820 + 15
  // make 1841. The other line has one blank more.
  const std::string fits = "DEFINE" + padding_ok + " HUB 2:280/1000";
  const std::string too_far = "DEFINE" + padding_ok + "  HUB 2:280/1000";
  ASSERT_EQ(fits.size(), 1841u);
  fixture.WriteRoute(Join({fits, too_far}));
  ASSERT_EQ(fixture.Run().exit_code, 0);
  // Both lines name the same hub, and the first leaves 1042 to 1060 unlisted. The second therefore
  // stays as it was because of its position, not for want of members.
  EXPECT_EQ(fixture.Route(), Join({fits + Items(1001, 1041), too_far}));
}

}  // namespace
}  // namespace kestrane::test
