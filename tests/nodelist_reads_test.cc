// What the nodelist costs in reads: a small data file is read whole, a
// larger one a block of a few KiB at a time, and the blocks of both files
// read in a run are kept up to a bound, so that a hub line costs at most
// about one read and a walk over consecutive nodes reads each block once.
// The records and member lists stay exactly what record-by-record reads
// gave, past the bound too, and another open reads the files afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "app/kept_walks.h"
#include "app/update_route_file.h"
#include "nodelist/block_cache.h"
#include "nodelist/nodelist_index.h"
#include "nodelist/read_ahead.h"
#include "nodex/index_writer.h"
#include "nodex/open_index.h"
#include "nodex/temp_dir.h"
#include "testutil/fixtures.h"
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

// The longest record: its head and three tails of at most 255 bytes.
constexpr std::size_t kLongestRecord = kNodeRecordSize + std::size_t{3} * 255;

// A walk from the first record to the end, in a file read whole and in one
// read a block at a time; then the same file cut anywhere.
TEST(NodelistReads, AWalkOfTheDataFileIsReadAheadAndLosesNoRecord) {
  struct Case {
    const char* name;
    int entries;
    bool read_whole;
  };
  for (const Case& c : {Case{"a file that fits the cache, read whole", 300, true},
                        Case{"a file larger than the cache, a block at a time", 1000, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.File("NODEX");
    const std::vector<NodelistEntry> entries = VariedEntries(3, c.entries);
    IndexShape shape;
    ASSERT_GT(WriteIndexPair(base, entries, {}, &shape), 0);
    const std::string data = ReadFile(base + ".DAT");
    ASSERT_GT(data.size(), 8 * ReadAhead::kSize);
    ASSERT_EQ(data.size() <= ReadAhead::kRoom, c.read_whole) << data.size();

    ReadCountingPlatform platform;
    NodelistIndex reader(platform);
    ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
    NodeRecord record;
    for (const NodelistEntry& entry : entries) {
      ASSERT_TRUE(reader.ReadNextRecord(&record));
      ASSERT_TRUE(Same(record, entry)) << AddressText(entry.address);
    }
    EXPECT_FALSE(reader.ReadNextRecord(&record));  // the end of the data file
    const int reads = platform.reads[base + ".DAT"];
    if (c.read_whole) {
      // The whole file, its end found by the same read.
      EXPECT_EQ(reads, 1);
    } else {
      // One read for each block of records (each brings at least kSize less
      // the longest record), and the one that finds the end.
      const std::size_t fewest_per_read = ReadAhead::kSize - kLongestRecord;
      EXPECT_LE(reads, static_cast<int>(data.size() / fewest_per_read) + 2);
    }
    reader.Close();

    // Cut anywhere, the file gives the records whose heads lie whole before
    // the cut, as before: heads and tails cut short, inside a block or at
    // its end, in a file read whole or a block at a time. Lengths at a
    // stride through the file, every length around the end of the first
    // block, and every length around the most that is read whole. (An open
    // costs milliseconds under Wine: a longer stride there.)
#if defined(_WIN32)
    constexpr std::size_t kStride = 1277;
#else
    constexpr std::size_t kStride = 157;
#endif
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= data.size(); length += kStride)
      lengths.push_back(length);
    for (const std::size_t edge : {ReadAhead::kSize, ReadAhead::kRoom}) {
      for (std::size_t length = edge - 30; length <= edge + 30 && length <= data.size(); ++length)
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
}

// Searches in random order over a deep tree, twice. While the index fits
// the cache, each of its blocks is read once a run; past the bound, the
// leaves kept first give way, the nodes above the leaves stay, and every
// search still finds what it found (a block that gave way never answers
// for another), at the cost of its leaf at most.
TEST(NodelistReads, TheIndexBlocksAreReadOnceARunUpToTheBound) {
  struct Case {
    const char* name;
    int entries;
    int index_capacity;
    bool fits;
  };
  for (const Case& c :
       {Case{"an index that fits", 300, 2, true}, Case{"more blocks than kept", 3600, 6, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.File("NODEX");
    const std::vector<NodelistEntry> entries = VariedEntries(4, c.entries);
    IndexShape shape;
    // Small nodes: a deep tree with dozens of nodes above its leaves.
    ASSERT_GT(WriteIndexPair(base, entries,
                             {.leaf_capacity = 3, .index_capacity = c.index_capacity}, &shape),
              4);
    ASSERT_GT(shape.index_nodes.size(), 50u);
    ASSERT_LT(shape.index_nodes.size(), BlockCache::kCapacity);
    const int blocks = static_cast<int>(shape.leaves.size() + shape.index_nodes.size());
    ASSERT_EQ(blocks <= static_cast<int>(BlockCache::kCapacity), c.fits) << blocks;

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
        ASSERT_TRUE(Same(record, entry)) << AddressText(entry.address);
        NetAddress missing = entry.address;
        missing.point = 1;
        ASSERT_EQ(reader.Find(missing, nullptr), NodelistIndex::Lookup::NotFound);
      }
      const int reads = platform.reads[index] - before;
      if (c.fits) {
        EXPECT_EQ(reads, round == 1 ? blocks : 0);
      } else {
        // A leaf for a search at most; the nodes above the leaves once.
        const int finds = static_cast<int>(2 * shuffled.size());
        const int upper = round == 1 ? static_cast<int>(shape.index_nodes.size()) : 0;
        EXPECT_LE(reads, finds + upper);
        EXPECT_GT(reads, 0);
      }
    }
    EXPECT_EQ(reader.EndReading(), NodelistIndex::Attempt::Done);
  }
}

// Records read in random order, twice: a data file that fits the cache is
// read once, whole; a larger one a block at a time, and each record read
// stays the record there, however blocks come and go.
TEST(NodelistReads, TheDataFileIsReadOnceWhereItFitsTheCache) {
  struct Case {
    const char* name;
    int entries;
    bool fits;
  };
  for (const Case& c :
       {Case{"a small file", 300, true}, Case{"a file larger than kept", 1500, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir.File("NODEX");
    const std::vector<NodelistEntry> entries = VariedEntries(6, c.entries);
    IndexShape shape;
    ASSERT_GT(WriteIndexPair(base, entries, {}, &shape), 0);
    const std::size_t size = ReadFile(base + ".DAT").size();
    ASSERT_EQ(size <= ReadAhead::kRoom, c.fits) << size;
    const int blocks = static_cast<int>((size + ReadAhead::kSize - 1) / ReadAhead::kSize);

    ReadCountingPlatform platform;
    NodelistIndex reader(platform);
    ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const std::string data = base + ".DAT";
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const int before = platform.reads[data];
      NodeRecord record;
      for (std::size_t i : order) {
        reader.SetDataPosition(shape.data_offsets[i]);
        ASSERT_TRUE(reader.ReadNextRecord(&record));
        ASSERT_TRUE(Same(record, entries[i])) << AddressText(entries[i].address);
      }
      const int reads = platform.reads[data] - before;
      if (c.fits) {
        EXPECT_EQ(reads, round == 1 ? 1 : 0);
      } else {
        // A record costs a read at most; kept blocks serve some.
        EXPECT_LT(reads, static_cast<int>(order.size()));
        EXPECT_GE(reads, blocks);
      }
    }
    EXPECT_EQ(reader.EndReading(), NodelistIndex::Attempt::Done);
  }
}

// A hub named on line after line stays kept while the blocks of others
// come and go: the block used least recently gives way, not the hot one.
TEST(NodelistReads, ABlockReadAgainAndAgainStaysKept) {
  TempDir dir;
  const std::string base = dir.File("NODEX");
  const std::vector<NodelistEntry> entries = VariedEntries(8, 3000);
  IndexShape shape;
  ASSERT_GT(WriteIndexPair(base, entries, {}, &shape), 0);
  ASSERT_GT(ReadFile(base + ".DAT").size(), ReadAhead::kRoom);
  // Records more than a block apart, past the first block: each lies in no
  // block read before it.
  std::vector<std::size_t> far;
  std::int64_t last = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (shape.data_offsets[i] > last + static_cast<std::int64_t>(ReadAhead::kSize)) {
      far.push_back(i);
      last = shape.data_offsets[i];
    }
  }
  ASSERT_GT(far.size(), 2 * ReadAhead::kBlocks);

  ReadCountingPlatform platform;
  NodelistIndex reader(platform);
  ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
  NodeRecord record;
  for (std::size_t i : far) {
    reader.SetDataPosition(shape.data_offsets[0]);
    ASSERT_TRUE(reader.ReadNextRecord(&record));
    ASSERT_TRUE(Same(record, entries[0]));
    reader.SetDataPosition(shape.data_offsets[i]);
    ASSERT_TRUE(reader.ReadNextRecord(&record));
    ASSERT_TRUE(Same(record, entries[i]));
  }
  EXPECT_EQ(platform.reads[base + ".DAT"], 1 + static_cast<int>(far.size()));
}

// Once every block is taken, each new one takes the place of the one used
// least recently, whichever of them that is: after twice kBlocks records
// far apart, the last kBlocks are all still kept, and reading them again,
// newest first or oldest first, costs no read.
TEST(NodelistReads, TheBlocksUsedLastAreTheOnesKept) {
  TempDir dir;
  const std::string base = dir.File("NODEX");
  const std::vector<NodelistEntry> entries = VariedEntries(10, 3000);
  IndexShape shape;
  ASSERT_GT(WriteIndexPair(base, entries, {}, &shape), 0);
  ASSERT_GT(ReadFile(base + ".DAT").size(), ReadAhead::kRoom);
  std::vector<std::size_t> far;
  std::int64_t last = -static_cast<std::int64_t>(ReadAhead::kSize) - 1;
  for (std::size_t i = 0; i < entries.size() && far.size() < 2 * ReadAhead::kBlocks; ++i) {
    if (shape.data_offsets[i] > last + static_cast<std::int64_t>(ReadAhead::kSize)) {
      far.push_back(i);
      last = shape.data_offsets[i];
    }
  }
  ASSERT_EQ(far.size(), 2 * ReadAhead::kBlocks);

  for (const bool newest_first : {true, false}) {
    SCOPED_TRACE(newest_first ? "newest first" : "oldest first");
    ReadCountingPlatform platform;
    NodelistIndex reader(platform);
    ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
    const std::string data = base + ".DAT";
    NodeRecord record;
    const auto read = [&](std::size_t i) {
      reader.SetDataPosition(shape.data_offsets[i]);
      ASSERT_TRUE(reader.ReadNextRecord(&record));
      ASSERT_TRUE(Same(record, entries[i])) << AddressText(entries[i].address);
    };
    for (const std::size_t i : far) read(i);
    ASSERT_EQ(platform.reads[data], static_cast<int>(far.size()));
    std::vector<std::size_t> again(far.end() - static_cast<std::ptrdiff_t>(ReadAhead::kBlocks),
                                   far.end());
    if (newest_first) std::reverse(again.begin(), again.end());
    for (const std::size_t i : again) read(i);
    EXPECT_EQ(platform.reads[data], static_cast<int>(far.size()));
    EXPECT_EQ(reader.EndReading(), NodelistIndex::Attempt::Done);
  }
}

// A walk through the keys in order, each step after a search of the key it
// starts from: the search finds its leaf kept from the step before, and the
// step past the leaf's last key reads the next leaf, not read yet. Each
// step gives the next key, as the leaves read one by one gave it.
TEST(NodelistReads, AStepFromAKeptLeafReadsOnIntoTheNextOne) {
  TempDir dir;
  const std::string base = dir.File("NODEX");
  std::vector<NodelistEntry> entries = VariedEntries(9, 60);
  IndexShape shape;
  ASSERT_GT(WriteIndexPair(base, entries, {.leaf_capacity = 3}, &shape), 1);
  ASSERT_GT(shape.leaves.size(), 10u);
  std::sort(entries.begin(), entries.end(), [](const NodelistEntry& a, const NodelistEntry& b) {
    return CompareAddress(a.address, b.address) < 0;
  });

  ReadCountingPlatform platform;
  NodelistIndex reader(platform);
  ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
  NodeRecord record;
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    SCOPED_TRACE(AddressText(entries[i].address));
    ASSERT_EQ(reader.Find(entries[i].address, &record), NodelistIndex::Lookup::Found);
    ASSERT_EQ(reader.NextKey(&record), NodelistIndex::Lookup::Found);
    ASSERT_TRUE(Same(record, entries[i + 1])) << AddressText(entries[i + 1].address);
  }
  // Each block once: the searches' and the steps' reads are the same blocks.
  EXPECT_EQ(platform.reads[base + ".NDX"],
            1 + static_cast<int>(shape.leaves.size() + shape.index_nodes.size()));
}

// What an open kept is forgotten at the next open: files rewritten between
// two opens (other records at other offsets, other keys in the same
// blocks) read as they are now, in the index and in the data file, small
// and large.
TEST(NodelistReads, AnotherOpenReadsTheFilesAfresh) {
  for (const int count : {300, 1500}) {
    SCOPED_TRACE(std::to_string(count) + " entries");
    TempDir dir;
    const std::string base = dir.File("NODEX");
    ReadCountingPlatform platform;
    NodelistIndex reader(platform);
    for (const std::uint32_t seed : {11u, 12u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const std::vector<NodelistEntry> entries = VariedEntries(seed, count);
      IndexShape shape;
      ASSERT_GT(WriteIndexPair(base, entries, {}, &shape), 0);
      ASSERT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), 0);
      NodeRecord record;
      for (const NodelistEntry& entry : entries) {
        ASSERT_EQ(reader.Find(entry.address, &record), NodelistIndex::Lookup::Found)
            << AddressText(entry.address);
        ASSERT_TRUE(Same(record, entry)) << AddressText(entry.address);
      }
      ASSERT_EQ(reader.EndReading(), NodelistIndex::Attempt::Done);
      reader.Close();
    }
  }
}

// Hub lines for every hub of the real nodelist of 3 January 1997, each
// hub on two lines in a row, in the nodelist's order and then again: the
// index is read a block at most once, and the data file a block at a time
// in each pass, so that a hub line costs well under one read.
TEST(NodelistReads, HubLinesInTheNodelistsOrderReadEachBlockOnce) {
  const std::filesystem::path folder = std::filesystem::path(REAL_V7_DIR) / "1997";
  if (!std::filesystem::exists(folder / "NODEX.ndx")) KESTRANE_WITHOUT_FIXTURES(folder);
  TempDir dir;
  const std::string data = ReadFile((folder / "NODEX.dat").string());
  const std::string index = ReadFile((folder / "NODEX.ndx").string());
  WriteStillFile(dir.File("NODEX.dat"), data);
  WriteStillFile(dir.File("NODEX.ndx"), index);
  std::string hubs;
  int hub_count = 0;
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(data.data()),
                                             data.size());
  NodeRecord record;
  for (std::size_t at = 0; at < bytes.size() && DecodeNodeRecord(bytes.subspan(at), &record);
       at += RecordLength(record)) {
    if ((record.node_flags & kFlagHub) == 0) continue;
    const std::string line = "DEFINE HUB" + std::to_string(record.net) + " " +
                             AddressText(NetAddress{record.zone, record.net, record.node, 0});
    hubs.append(line).append(" old\r\n").append(line).append("\r\n");
    ++hub_count;
  }
  ASSERT_GT(hub_count, 1000);
  const std::string route = dir.File("ROUTE.CFG");
  nodex::WriteFile(route, hubs + hubs);

  ReadCountingPlatform platform;
  RunReport report;
  ASSERT_EQ(UpdateRouteFile(platform, route.c_str(), dir.File("NODEX").c_str(), &report), 0);
  const int hub_lines = 4 * hub_count;
  EXPECT_EQ(report.hub_lines.rewritten + report.hub_lines.unchanged + report.hub_lines.left_alone,
            hub_lines);
  const int index_reads = platform.reads[dir.File("NODEX.ndx")];
  const int data_reads = platform.reads[dir.File("NODEX.dat")];
  EXPECT_LE(index_reads, static_cast<int>(index.size() / kBlockSize));
  const int blocks_a_pass = static_cast<int>(data.size() / (ReadAhead::kSize - kLongestRecord)) + 2;
  EXPECT_LE(data_reads, 2 * blocks_a_pass);
  EXPECT_LE(index_reads + data_reads, hub_lines / 2)
      << index_reads << " index and " << data_reads << " data reads for " << hub_lines;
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

// Hubs with records of a few hundred bytes, so that a few dozen of them
// fill more of the data file than the reader keeps: `nets` hubs 2:N/100
// with `members` members 101 on each. `first` numbers the first member.
std::vector<NodelistEntry> FarApartHubs(int nets, int members, std::uint16_t first = 101) {
  std::vector<NodelistEntry> entries;
  for (int net = 1; net <= nets; ++net) {
    std::vector<std::uint16_t> numbers;
    numbers.reserve(static_cast<std::size_t>(members));
    for (int i = 0; i < members; ++i) numbers.push_back(static_cast<std::uint16_t>(first + i));
    for (NodelistEntry entry : HubEntries(2, static_cast<std::uint16_t>(net), 100, numbers)) {
      entry.pack = std::string(250, 'x');
      entries.push_back(entry);
    }
  }
  return entries;
}

std::string HubLine(int net) { return "DEFINE HUB 2:" + std::to_string(net) + "/100"; }

// Hub lines over hubs that lie further apart than the kept blocks reach,
// all of them named again in a second round: the second round lists what
// the first listed, line for line (a member list over two lines, and a
// hub whose one line leaves members out, warned of again), and costs no
// read at all: what a hub line found is kept for the pass, whatever blocks
// gave way meanwhile.
TEST(NodelistReads, AHubNamedAgainCostsNoReadAndListsTheSame) {
  constexpr int kNets = 40;
  const std::vector<NodelistEntry> entries = FarApartHubs(kNets, 60);
  RouteFixture fixture(entries);
  ASSERT_GT(ReadFile(fixture.base() + ".DAT").size(), 2 * ReadAhead::kRoom);
  std::string round;
  std::string listed;
  int cut_hubs = 0;
  for (int net = 1; net <= kNets; ++net) {
    // 60 members of 4 characters with their blanks: 51 on the first line
    // (the one that passes 200 characters too), 9 on the next.
    std::string first;
    std::string second;
    for (int node = 101; node <= 160; ++node) {
      (first.size() <= 200 ? first : second).append(" ").append(std::to_string(node));
    }
    round.append(HubLine(net)).append(" old\r\n");
    listed.append(HubLine(net)).append(first).append("\r\n");
    if (net % 4 == 0) {
      ++cut_hubs;  // one line: 9 members left out
    } else {
      round.append(HubLine(net)).append("\r\n");
      listed.append(HubLine(net)).append(second).append("\r\n");
    }
    round.append("ROUTE ; between the hubs\r\n");
    listed.append("ROUTE ; between the hubs\r\n");
  }

  const auto run = [&](int rounds, int* reads, std::vector<HubLineWarning>* warnings) {
    std::string before;
    std::string after;
    for (int i = 0; i < rounds; ++i) {
      before += round;
      after += listed;
    }
    fixture.WriteRoute(before);
    ReadCountingPlatform platform;
    RunReport report;
    ASSERT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report),
              0);
    EXPECT_EQ(fixture.Route(), after);
    *reads = platform.reads[fixture.base() + ".DAT"] + platform.reads[fixture.base() + ".NDX"];
    *warnings = report.warnings;
  };
  int once = 0;
  int twice = 0;
  std::vector<HubLineWarning> warned_once;
  std::vector<HubLineWarning> warned_twice;
  run(1, &once, &warned_once);
  run(2, &twice, &warned_twice);
  EXPECT_EQ(twice, once);
  ASSERT_EQ(warned_once.size(), static_cast<std::size_t>(cut_hubs));
  ASSERT_EQ(warned_twice.size(), 2 * warned_once.size());
  const std::int64_t lines_a_round = std::count(round.begin(), round.end(), '\n');
  for (std::size_t i = 0; i < warned_twice.size(); ++i) {
    const HubLineWarning& first = warned_once[i % warned_once.size()];
    const HubLineWarning& warning = warned_twice[i];
    SCOPED_TRACE("warning " + std::to_string(i));
    EXPECT_EQ(warning.kind, HubLineWarning::Kind::MembersLeftOut);
    EXPECT_EQ(warning.left_out, 9);
    EXPECT_EQ(CompareAddress(warning.address, first.address), 0);
    EXPECT_EQ(warning.line, first.line + (i < warned_once.size() ? 0 : lines_a_round));
  }
}

// More hubs than the tables of what is kept have slots, with more member
// lists than their room holds, each named in two rounds: past the bounds
// a hub is searched and walked as before, and every line lists its
// members.
TEST(NodelistReads, PastTheBoundOfWhatIsKeptHubsAreReadAgain) {
  const int nets = static_cast<int>(KeptWalks::kSlots) + 100;
  ASSERT_GT(static_cast<std::size_t>(nets) * 41, KeptWalks::kListRoom);
  RouteFixture fixture(FarApartHubs(nets, 10));
  std::string round;
  std::string listed;
  for (int net = 1; net <= nets; ++net) {
    round.append(HubLine(net)).append("\r\n");
    listed.append(HubLine(net)).append(" 101 102 103 104 105 106 107 108 109 110\r\n");
  }
  fixture.WriteRoute(round + round);
  ReadCountingPlatform platform;
  RunReport report;
  ASSERT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report), 0);
  EXPECT_EQ(fixture.Route(), listed + listed);
  EXPECT_EQ(report.hub_lines.rewritten, 2 * nets);
}

// What a pass kept is the nodelist as that pass opened it. The nodelist
// is rewritten while a pass reads it, after the pass walked the first hub
// and before it names it again: the members it kept then are the old
// ones, the check after the last read finds the files changed, and the
// pass that starts again lists the new members on every line, the hub
// named twice too.
TEST(NodelistReads, APassThatStartsAgainKeepsNothingOfTheOneBefore) {
#if defined(_WIN32)
  GTEST_SKIP() << "the reader's share modes refuse a writer of the nodelist while it reads";
#endif
  constexpr int kNets = 300;
  RouteFixture fixture(FarApartHubs(kNets, 3));
  ASSERT_GT(ReadFile(fixture.base() + ".DAT").size(), ReadAhead::kRoom);
  fixture.WriteRoute(HubLine(1) + "\r\n" + HubLine(kNets) + "\r\n" + HubLine(1) + "\r\n");
  ReadCountingPlatform platform;
  const std::string data = fixture.base() + ".DAT";
  bool rewritten = false;
  platform.on_read = [&](const std::string& name) {
    // The second read of the data file: the last hub's record, far from
    // the first one's block.
    if (name != data || ++platform.reads[name] != 2 || rewritten) return;
    rewritten = true;
    // The same records at the same offsets, other member numbers.
    ASSERT_GT(WriteIndexPair(fixture.base(), FarApartHubs(kNets, 3, 111)), 0);
  };
  RunReport report;
  ASSERT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report), 0);
  ASSERT_TRUE(rewritten);
  EXPECT_GE(platform.waits, 1);
  const std::string members = " 111 112 113\r\n";
  EXPECT_EQ(fixture.Route(),
            HubLine(1) + members + HubLine(kNets) + members + HubLine(1) + members);
}

}  // namespace
}  // namespace kestrane::test
