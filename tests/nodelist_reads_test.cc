// What the nodelist costs in reads: the data file is read ahead a few KiB
// at a time and the index nodes above the leaves are read once a run, so a
// hub line costs about one leaf and one read of the data file. The records
// and member lists stay exactly what record-by-record reads gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/update_route_file.h"
#include "nodelist/nodelist_index.h"
#include "nodelist/read_ahead.h"
#include "nodex/index_writer.h"
#include "nodex/open_index.h"
#include "nodex/temp_dir.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::IndexShape;
using nodex::NodelistEntry;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteIndexPair;
using nodex::WriteStillFile;

// Counts the positioned reads of each file, by the name it was opened with.
class ReadCountingPlatform : public WatchingPlatform {
 public:
  ReadCountingPlatform() {
    on_read = [this](const std::string& name) { ++reads[name]; };
  }

  std::map<std::string, int> reads;  // by file name
};

// Entries with unique addresses and tails of every length up to 255 bytes a
// field, so that records of all sizes straddle the ends of what one read
// brings.
std::vector<NodelistEntry> VariedEntries(std::uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::set<std::tuple<int, int, int>> used;
  std::vector<NodelistEntry> entries;
  while (static_cast<int>(entries.size()) < count) {
    NodelistEntry entry;
    entry.address = {static_cast<std::uint16_t>(1 + random() % 3),
                     static_cast<std::uint16_t>(random() % 500),
                     static_cast<std::uint16_t>(random() % 500), 0};
    if (!used.insert({entry.address.zone, entry.address.net, entry.address.node}).second) continue;
    entry.hub_node = static_cast<std::uint16_t>(random());
    entry.phone = std::string(random() % 256, 'p');
    entry.password = std::string(random() % 64, 'w');
    entry.pack = std::string(random() % 256, 'k');
    entries.push_back(entry);
  }
  return entries;
}

bool Same(const NodeRecord& record, const NodelistEntry& entry) {
  return record.zone == entry.address.zone && record.net == entry.address.net &&
         record.node == entry.address.node && record.hub_node == entry.hub_node &&
         record.phone_len == entry.phone.size() && record.password_len == entry.password.size() &&
         record.pack_len == entry.pack.size();
}

TEST(NodelistReads, AWalkOfTheDataFileIsReadAheadAndLosesNoRecord) {
  TempDir dir;
  const std::string base = dir.File("NODEX");
  const std::vector<NodelistEntry> entries = VariedEntries(3, 400);
  IndexShape shape;
  ASSERT_GT(WriteIndexPair(base, entries, {}, &shape), 0);
  const std::string data = ReadFile(base + ".DAT");
  ASSERT_GT(data.size(), 8 * ReadAhead::kSize);

  ReadCountingPlatform platform;
  NodelistIndex reader(platform);
  ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
  NodeRecord record;
  for (const NodelistEntry& entry : entries) {
    ASSERT_TRUE(reader.ReadNextRecord(&record));
    ASSERT_TRUE(Same(record, entry)) << AddressText(entry.address);
  }
  EXPECT_FALSE(reader.ReadNextRecord(&record));  // the end of the data file
  // One read for each buffer of records (a record is at most 22 + 3 * 255
  // bytes, so each read brings at least kSize less that), and the one that
  // finds the end.
  const std::size_t fewest_per_read = ReadAhead::kSize - (22 + 3 * 255);
  EXPECT_LE(platform.reads[base + ".DAT"], static_cast<int>(data.size() / fewest_per_read) + 2);
  reader.Close();

  // Cut anywhere, the file gives the records whose heads lie whole before
  // the cut, as before: heads and tails cut short, inside the read-ahead or
  // at its end. Lengths at a stride through the
  // file, and every length around the end of the first read. (An open
  // costs milliseconds under Wine: a longer stride there.)
#if defined(_WIN32)
  constexpr std::size_t kStride = 509;
#else
  constexpr std::size_t kStride = 61;
#endif
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= data.size(); length += kStride) lengths.push_back(length);
  for (std::size_t length = ReadAhead::kSize - 30; length <= ReadAhead::kSize + 30; ++length) {
    lengths.push_back(length);
  }
  for (std::size_t length : lengths) {
    SCOPED_TRACE("data file of " + std::to_string(length) + " bytes");
    WriteStillFile(base + ".DAT", data.substr(0, length));
    ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
    std::size_t whole = 0;
    while (whole < entries.size() && shape.data_offsets[whole] + kNodeRecordSize <= length) {
      ++whole;
    }
    std::size_t read = 0;
    while (reader.ReadNextRecord(&record)) ASSERT_TRUE(Same(record, entries[read++]));
    EXPECT_EQ(read, whole);
    reader.Close();
  }
}

TEST(NodelistReads, TheNodesAboveTheLeavesAreReadOnceARun) {
  TempDir dir;
  const std::string base = dir.File("NODEX");
  const std::vector<NodelistEntry> entries = VariedEntries(4, 300);
  IndexShape shape;
  // Small nodes: a deep tree with dozens of nodes above its leaves.
  ASSERT_GT(WriteIndexPair(base, entries, {.leaf_capacity = 3, .index_capacity = 2}, &shape), 5);
  ASSERT_GT(shape.index_nodes.size(), 50u);

  ReadCountingPlatform platform;
  NodelistIndex reader(platform);
  ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
  const std::string index = base + ".NDX";
  std::vector<NodelistEntry> shuffled = entries;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int before = platform.reads[index];
    NodeRecord record;
    for (const NodelistEntry& entry : shuffled) {
      ASSERT_EQ(reader.Find(entry.address, &record), NodelistIndex::Lookup::Found);
      ASSERT_TRUE(Same(record, entry));
      NetAddress missing = entry.address;
      missing.point = 1;
      ASSERT_EQ(reader.Find(missing, nullptr), NodelistIndex::Lookup::NotFound);
    }
    const int reads = platform.reads[index] - before;
    const int finds = static_cast<int>(2 * shuffled.size());
    if (round == 1) {
      // A leaf for each search, and each node above the leaves once.
      EXPECT_EQ(reads, finds + static_cast<int>(shape.index_nodes.size()));
    } else {
      EXPECT_EQ(reads, finds);
    }
  }
}

// A run on hubs of many members: the member lists are as a record-by-record
// walk gives them, and the hub lines cost a few reads each, not one per
// record.
TEST(NodelistReads, AHubLineCostsAFewReadsNotOneARecord) {
  std::vector<NodelistEntry> entries;
  std::string before;
  std::string after;
  int hub_lines = 0;
  for (std::uint16_t net = 1; net <= 20; ++net) {
    for (std::uint16_t hub = 100; hub <= 300; hub += 100) {
      std::vector<std::uint16_t> members;
      for (std::uint16_t node = 1; node <= 60; ++node) {
        members.push_back(static_cast<std::uint16_t>(hub + node));
      }
      for (const NodelistEntry& entry : HubEntries(2, net, hub, members)) {
        NodelistEntry long_tail = entry;
        long_tail.pack = std::string(std::size_t{net} * 3, 'x');  // records of many lengths
        entries.push_back(long_tail);
      }
      // 60 members of 4 characters: 50 on the first line, 10 on the next.
      const std::string line = "DEFINE HUB 2:" + std::to_string(net) + "/" + std::to_string(hub);
      before.append(line).append(" old\r\n").append(line).append("\r\n");
      std::string first;
      std::string second;
      for (std::uint16_t node : members) {
        (first.size() <= 200 ? first : second).append(" ").append(std::to_string(node));
      }
      after.append(line).append(first).append("\r\n").append(line).append(second).append("\r\n");
      hub_lines += 2;
    }
  }
  RouteFixture fixture(entries);
  fixture.WriteRoute(before);
  ReadCountingPlatform platform;
  RunReport report;
  ASSERT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report), 0);
  EXPECT_EQ(fixture.Route(), after);
  const int reads =
      platform.reads[fixture.base() + ".DAT"] + platform.reads[fixture.base() + ".NDX"];
  // Read record by record, each hub's 61 records alone would be 61 reads.
  EXPECT_LE(reads, 3 * hub_lines) << reads << " reads for " << hub_lines << " hub lines";
}

}  // namespace
}  // namespace kestrane::test
