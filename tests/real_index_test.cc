// The reader against indexes that a real nodelist compiler made from real
// nodelists: every entry of the text is found, the keys come in order and
// each hub's record is followed by its members.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "nodelist/nodelist_index.h"
#include "nodex/nodelist_text.h"
#include "nodex/open_index.h"
#include "nodex/temp_dir.h"
#include "testutil/fixtures.h"

namespace kestrane {
namespace {

using Lookup = NodelistIndex::Lookup;
constexpr Lookup kFound = Lookup::Found;
constexpr Lookup kNotFound = Lookup::NotFound;

using nodex::CompileEntries;
using nodex::EntryKind;
using nodex::NodelistEntry;
using nodex::NodelistTextEntry;
using nodex::TempDir;

// Matches masks the record's flags with these two bits but compares the entry's flags unmasked, so
// an entry carrying some other bit could never match.
constexpr std::uint16_t kTestedFlags = kFlagCoordinator | kFlagPoint;

// Holds references into `a`, so the tuple must not outlive the address it was made from.
auto Tie(const NetAddress& a) { return std::tie(a.zone, a.net, a.node, a.point); }

// A record as the compiler writes it for a nodelist entry. A point's
// record carries its point number where a node's has its hub.
::testing::AssertionResult Matches(const NodeRecord& record, const NodelistEntry& entry) {
  if (record.zone == entry.address.zone && record.net == entry.address.net &&
      record.node == entry.address.node && record.hub_node == entry.hub_node &&
      (record.node_flags & kTestedFlags) == entry.node_flags)
    return ::testing::AssertionSuccess();
  // The record's flags are printed whole, not masked, so they may differ from the expected ones
  // even where another field is the mismatch.
  return ::testing::AssertionFailure()
         << "record " << record.zone << ":" << record.net << "/" << record.node << " hub "
         << record.hub_node << " flags " << record.node_flags << ", expected "
         << AddressText(entry.address) << " hub " << entry.hub_node << " flags "
         << entry.node_flags;
}

struct RealIndex {
  const char* folder;
  const char* nodelist;  // relative to the fixtures folder
  // Looked up in `folder` itself, unlike nodelist, which lets "2014-points" share the nodelist
  // text of "2014".
  const char* points;    // or null
};

// GoogleTest finds this by argument-dependent lookup and shows the folder as the parameter's value
// in its messages.
void PrintTo(const RealIndex& index, std::ostream* out) { *out << index.folder; }

// Each test gets two views of the same data: `compiled`, worked out from the nodelist text, and
// `reader`, opened on the real compiler's files. The tests hold one against the other.
class RealIndexTest : public ::testing::TestWithParam<RealIndex> {
 protected:
  void SetUp() override {
    const std::filesystem::path fixtures(REAL_V7_DIR);
    const std::filesystem::path folder = fixtures / GetParam().folder;
    if (!std::filesystem::exists(folder / "NODEX.ndx")) KESTRANE_WITHOUT_FIXTURES(folder);

    std::string error;
    nodelist = nodex::ParseNodelistText(nodex::ReadFile((fixtures / GetParam().nodelist).string()),
                                        &error);
    ASSERT_EQ(error, "");
    if (GetParam().points != nullptr) {
      points =
          nodex::ParsePointListText(nodex::ReadFile((folder / GetParam().points).string()), &error);
      ASSERT_EQ(error, "");
    }
    // Without a point list `points` is still empty here, so the entries come from the nodelist
    // alone.
    compiled = CompileEntries(nodelist, points);

    // A copy, so the busy flag is made beside it and not among the fixtures.
    for (const char* name : {"NODEX.dat", "NODEX.ndx"})
      nodex::WriteFile(dir.File(name), nodex::ReadFile((folder / name).string()));
    // A fatal failure here or above keeps the test body from running, so the tests can take an
    // open reader for granted.
    ASSERT_EQ(nodex::OpenIndex(Platform::System(), reader, dir.File("NODEX").c_str()), 0);
  }

  // Declared before the reader and so destroyed after it: the reader is gone before the directory
  // its files lie in.
  TempDir dir;
  NodelistIndex reader{Platform::System()};
  std::vector<NodelistTextEntry> nodelist;
  std::vector<NodelistTextEntry> points;
  std::vector<NodelistEntry> compiled;  // the records, in data-file order
};

TEST_P(RealIndexTest, DataFileHoldsTheEntriesInNodelistOrder) {
  NodeRecord record;
  // Declared outside the loop because its final value is the number of records read. A surplus
  // record fails the bound check before `compiled` is indexed, and a missing one fails the
  // comparison after the loop.
  std::size_t i = 0;
  for (; reader.ReadNextRecord(&record); ++i) {
    ASSERT_LT(i, compiled.size());
    ASSERT_TRUE(Matches(record, compiled[i])) << "record " << i;
  }
  EXPECT_EQ(i, compiled.size());
}

TEST_P(RealIndexTest, EveryEntryIsFoundAndDownEntriesAreNot) {
  for (const NodelistEntry& entry : compiled) {
    NodeRecord record;
    const Lookup result = reader.Find(entry.address, &record);
    // An entry can have a record in the data file and yet no key, and then the lookup must miss
    // it.
    if (!entry.in_index) {
      EXPECT_EQ(result, kNotFound) << AddressText(entry.address);
      continue;
    }
    ASSERT_EQ(result, kFound) << AddressText(entry.address);
    EXPECT_TRUE(Matches(record, entry));
  }
  // Down entries are taken from the parsed text, since this is where their kind can be seen. Only
  // the result matters, so no record is asked for.
  for (const NodelistTextEntry& entry : nodelist) {
    if (entry.kind == EntryKind::Down) {
      EXPECT_EQ(reader.Find(entry.address, nullptr), kNotFound) << AddressText(entry.address);
    }
  }
}

TEST_P(RealIndexTest, NextKeyWalksEveryKeyInOrder) {
  std::vector<NodelistEntry> keys;
  std::copy_if(compiled.begin(), compiled.end(), std::back_inserter(keys),
               [](const NodelistEntry& e) { return e.in_index; });
  // `compiled` is in data-file order, while NextKey goes by address, so the expected keys are
  // sorted first.
  std::sort(keys.begin(), keys.end(), [](const NodelistEntry& a, const NodelistEntry& b) {
    return CompareAddress(a.address, b.address) < 0;
  });
  ASSERT_FALSE(keys.empty());
  NodeRecord record;
  // This lookup sets the place NextKey goes on from. It accounts for keys[0], which is why the
  // loop starts at 1; with n keys, n - 1 steps succeed and the next finds nothing.
  ASSERT_EQ(reader.Find(keys.front().address, &record), kFound);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    ASSERT_EQ(reader.NextKey(&record), kFound) << "after " << AddressText(keys[i - 1].address);
    ASSERT_TRUE(Matches(record, keys[i]));
  }
  EXPECT_EQ(reader.NextKey(&record), kNotFound);
}

TEST_P(RealIndexTest, HubRecordsAreFollowedByTheirMembers) {
  int hubs_with_members = 0;
  for (const nodex::HubMemberList& hub : nodex::AllHubMembers(nodelist)) {
    SCOPED_TRACE(AddressText(hub.hub));
    NodeRecord record;
    // The lookup also places the sequential read: the first ReadNextRecord below is expected to
    // give the record behind the hub's.
    ASSERT_EQ(reader.Find(hub.hub, &record), kFound);
    ASSERT_NE(record.node_flags & kFlagHub, 0);
    // The member walk of the routing file rewrite, without its line limit.
    std::vector<std::uint16_t> members;
    while (reader.ReadNextRecord(&record)) {
      // Points must be passed over before the hub is compared. Their hub_node is a point number,
      // so point 3 under a member of hub 100 would compare 3 with 100 and end the walk early.
      if ((record.node_flags & kFlagPoint) != 0) continue;
      // Net and zone are compared too, as the same hub number can occur in another net. A
      // coordinator ends the walk even if its hub_node matches.
      if (record.hub_node != hub.hub.node || record.net != hub.hub.net ||
          record.zone != hub.hub.zone || (record.node_flags & kFlagCoordinator) != 0)
        break;
      members.push_back(record.node);
    }
    EXPECT_EQ(members, hub.members);
    if (!members.empty()) ++hubs_with_members;
  }
  // Keeps the test from passing on nothing: with no hubs, or only empty ones, the loop above would
  // raise no failure.
  EXPECT_GT(hubs_with_members, 100);
}

// A suite of its own, so that its test is instantiated only for the index with a point list, on
// the same SetUp.
class RealPointIndexTest : public RealIndexTest {};

TEST_P(RealPointIndexTest, PointsHaveEightByteKeys) {
  ASSERT_FALSE(points.empty());
  for (const NodelistTextEntry& point : points) {
    // A point is expected in the index only if its boss, the same address with point 0, has a
    // record: 2:5020/830.5 needs 2:5020/830.
    const bool boss_listed =
        std::any_of(nodelist.begin(), nodelist.end(), [&](const NodelistTextEntry& e) {
          return e.has_record() &&
                 Tie(e.address) == std::make_tuple(point.address.zone, point.address.net,
                                                   point.address.node, std::uint16_t{0});
        });
    NodeRecord record;
    EXPECT_EQ(reader.Find(point.address, &record), boss_listed ? kFound : kNotFound)
        << AddressText(point.address);
  }
  // Points the list does not have, of a boss that has some.
  for (int point : {0, 3, 999}) {
    // Point 0 is the boss node's own address and so is found.
    EXPECT_EQ(reader.Find(NetAddress{2, 5020, 830, static_cast<std::uint16_t>(point)}, nullptr),
              point == 0 ? kFound : kNotFound)
        << point;
  }
}

// The control block's fields that the test writer copies from the real
// compiler: the last block, first and last leaf, levels and a parity word
// that is the exclusive or of the twelve 16-bit words before it.
TEST(RealControlBlockTest, FieldsTheWriterCopies) {
  const std::filesystem::path fixtures(REAL_V7_DIR);
  if (!std::filesystem::exists(fixtures / "2014" / "NODEX.ndx"))
    KESTRANE_WITHOUT_FIXTURES(fixtures);
  const struct {
    const char* folder;
    int levels;
  } cases[] = {{"2014", 3}, {"1997", 4}, {"2014-points", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string bytes = nodex::ReadFile((fixtures / c.folder / "NODEX.ndx").string());
    const ByteSpan control(reinterpret_cast<const unsigned char*>(bytes.data()), kBlockSize);
    std::uint16_t word = 0;
    // Offset 24 is just past the twelve words, bytes 0 to 23, that the parity covers; the levels
    // word at 22 is the last of them.
    ASSERT_TRUE(LoadU16(control, 24, &word));
    EXPECT_EQ(word, nodex::ControlBlockParity(control.data()));
    ASSERT_TRUE(LoadU16(control, 22, &word));
    EXPECT_EQ(word, c.levels);
    std::int32_t last_block = 0;
    std::int32_t first_leaf = 0;
    ASSERT_TRUE(LoadI32(control, 6, &last_block));
    ASSERT_TRUE(LoadI32(control, 10, &first_leaf));
    // Blocks are numbered from 0, with the control block as block 0: a file of 10 blocks names 9
    // as its last, and the first leaf directly follows the control block.
    EXPECT_EQ(last_block + 1, static_cast<std::int32_t>(bytes.size() / kBlockSize));
    EXPECT_EQ(first_leaf, 1);
  }
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, so "2014-points"
// becomes "In2014_points". Two folders differing only in '-' and '_' would clash.
std::string FolderName(const ::testing::TestParamInfo<RealIndex>& param_info) {
  std::string name = param_info.param.folder;
  std::replace(name.begin(), name.end(), '-', '_');
  return "In" + name;
}

const RealIndex kWithPoints{"2014-points", "2014/NODELIST.122", "POINTS.LST"};

INSTANTIATE_TEST_SUITE_P(Fixtures, RealIndexTest,
                         ::testing::Values(RealIndex{"2014", "2014/NODELIST.122", nullptr},
                                           RealIndex{"1997", "1997/NODELIST.003", nullptr},
                                           kWithPoints),
                         FolderName);
// The tests of RealIndexTest are not run again here, as a TEST_P belongs to the suite it names;
// kWithPoints is therefore listed in both.
INSTANTIATE_TEST_SUITE_P(Fixtures, RealPointIndexTest, ::testing::Values(kWithPoints), FolderName);

}  // namespace
}  // namespace kestrane
