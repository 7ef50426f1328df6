/*
 * Drives a nodelist index reader over pairs of .NDX and .DAT files that a test writer lays down in
 * a temporary directory. Most tests write entries, open the pair through OpenIndex and compare
 * what Find, NextKey and ReadNextRecord give with what was written. The IndexShape from the writer
 * tells where blocks and records lie, so that later tests can patch single fields or cut a file at
 * a chosen place. Two positions matter throughout: the current key in the index and the place in
 * the data file, which moves when a record is read.
 */
#include "nodelist/nodelist_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nodex/index_writer.h"
#include "nodex/open_index.h"
#include "nodex/temp_dir.h"
#include "testutil/index_patch.h"
#include "testutil/test_platform.h"

namespace kestrane {
namespace {

using Lookup = NodelistIndex::Lookup;
// The three answers are kept apart throughout. An absent key, or no current entry to go on from,
// is kNotFound; a closed reader, a corrupt block or a found key whose record cannot be read is
// kFailed.
constexpr Lookup kFound = Lookup::Found;
constexpr Lookup kNotFound = Lookup::NotFound;
constexpr Lookup kFailed = Lookup::Failed;

using nodex::IndexShape;
using nodex::IndexWriterOptions;
using nodex::NodelistEntry;
using nodex::TempDir;
using nodex::WriteIndexPair;
using test::At;
using test::PatchI32;
using test::PatchU16;

// Without a fourth argument the address is a node's, with point 0.
NetAddress A(std::uint16_t zone, std::uint16_t net, std::uint16_t node, std::uint16_t point = 0) {
  return NetAddress{zone, net, node, point};
}

NodelistEntry Entry(const NetAddress& address) {
  NodelistEntry entry;
  entry.address = address;
  return entry;
}

// The tuple holds references into the address, so it must not outlive it. The sets below convert
// it to tuples of values when they insert it.
auto Tie(const NetAddress& a) { return std::tie(a.zone, a.net, a.node, a.point); }

// The point is left at 0, so a point's record shows up in messages under the address of its node.
NetAddress AddressOf(const NodeRecord& record) { return A(record.zone, record.net, record.node); }

// Whether a record read back is the one written for the entry.
::testing::AssertionResult SameRecord(const NodeRecord& record, const NodelistEntry& entry) {
  // The three tails are compared by length alone, not by their text. The point is not compared as
  // such: for a point made by RandomEntries its number is in hub_node and is checked there.
  if (record.zone == entry.address.zone && record.net == entry.address.net &&
      record.node == entry.address.node && record.hub_node == entry.hub_node &&
      record.node_flags == entry.node_flags && record.phone_len == entry.phone.size() &&
      record.password_len == entry.password.size() && record.pack_len == entry.pack.size())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "record " << AddressText(AddressOf(record)) << " hub " << record.hub_node << " flags "
         << record.node_flags << ", entry " << AddressText(entry.address);
}

// Entries in data-file order with unique addresses: nodes and points, nets
// on both sides of 32768, tails from empty to 255 bytes per field.
std::vector<NodelistEntry> RandomEntries(std::uint32_t seed, int count) {
  // 32767 and 32768 lie on either side of the sign bit of 16 bits, so a signed comparison anywhere
  // in the search would put the large nets first and miss keys.
  static const std::uint16_t kNets[] = {1, 280, 5020, 32767, 32768, 40000, 65535};
  std::mt19937 random(seed);
  // Addresses given out so far. The tests expect an address to lead to one record, so a repeated
  // one is dropped below.
  std::set<std::tuple<int, int, int, int>> used;
  std::vector<NodelistEntry> entries;
  auto tail = [&random]() {
    // Picks 1 to 15 give 3 to 45 bytes and pick 0 gives 255: pick 5, for one, is fifteen times the
    // letter f. Differing lengths put the records at uneven offsets in the data file.
    const unsigned pick = random() % 16;
    return std::string(pick == 0 ? 255 : pick * 3, static_cast<char>('a' + pick));
  };
  // Loops until there are enough unique addresses. There are 4 * 7 * 300 * 6 = 50400 of them, so a
  // count above that would never be reached; the largest used here is 3000.
  while (static_cast<int>(entries.size()) < count) {
    NodelistEntry entry;
    entry.address.zone = static_cast<std::uint16_t>(1 + random() % 4);
    entry.address.net = kNets[random() % 7];
    entry.address.node = static_cast<std::uint16_t>(random() % 300);
    // About one entry in four is a point, numbered 1 to 5; the rest are nodes, so keys with and
    // without a point mix in one tree.
    entry.address.point = random() % 4 == 0 ? static_cast<std::uint16_t>(1 + random() % 5) : 0;
    if (!used.insert(Tie(entry.address)).second) continue;
    entry.hub_node = static_cast<std::uint16_t>(random());
    entry.node_flags = static_cast<std::uint16_t>(random());
    // A point's record as compilers write it: flagged, with its number
    // where a node's record has its hub.
    if (entry.address.point != 0) {
      // Replaces the random hub drawn above, and the flag is added to the random ones, so a point
      // is marked as such whatever was drawn.
      entry.hub_node = entry.address.point;
      entry.node_flags |= kFlagPoint;
    }
    entry.phone = tail();
    entry.password = tail();
    entry.pack = tail();
    entries.push_back(entry);
  }
  return entries;
}

// The indexed entries in key order.
std::vector<NodelistEntry> SortedKeys(std::vector<NodelistEntry> entries) {
  // An entry without a key can be read from the data file but is not met by a walk over the keys,
  // so it must not be expected there.
  std::erase_if(entries, [](const NodelistEntry& e) { return !e.in_index; });
  std::sort(entries.begin(), entries.end(), [](const NodelistEntry& a, const NodelistEntry& b) {
    return CompareAddress(a.address, b.address) < 0;
  });
  return entries;
}

// Where the child_block of an index node's last entry lies.
std::int64_t LastChild(const std::string& bytes, std::int32_t block) {
  // Reads just the low byte of entry_count at offset 12, which is enough because an index node has
  // room for (512 - 16) / 12 = 41 entries.
  const auto count = static_cast<unsigned char>(bytes[static_cast<std::size_t>(At(block, 12))]);
  // Entries of 12 bytes start at offset 16 and hold the child 8 bytes in. With two entries the
  // last starts at 28 and its child_block lies at 36. A count of 0 would point before the entries.
  return At(block, 16 + 12 * (count - 1) + 8);
}

// Gives a test a directory, a platform that counts, and a reader that is not yet open. The usual
// order is Write, then PatchIndex if the index is to be damaged, then OpenIndex on Base().
class NodelistIndexTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir.File("NODEX"); }

  // Writes the pair anew under the same base. A failed write is reported without ending the test,
  // since ASSERT cannot be used in a function that returns a value.
  IndexShape Write(const std::vector<NodelistEntry>& entries,
                   const IndexWriterOptions& options = {}) {
    IndexShape shape;
    EXPECT_GT(WriteIndexPair(Base(), entries, options, &shape), 0);
    return shape;
  }

  // Reads the whole index, lets the patch change the bytes and writes them back. It is called
  // while the reader is closed, so the next open meets the changed file.
  void PatchIndex(const std::function<void(std::string&)>& patch) {
    std::string bytes = nodex::ReadFile(Base() + ".NDX");
    patch(bytes);
    nodex::WriteStillFile(Base() + ".NDX", bytes);
  }

  TempDir dir;
  test::CountingPlatform platform;
  // Another name for the platform's counter, so platform must be declared before it; reader too is
  // built from platform and destroyed before it.
  int& sleeps = platform.waits;
  NodelistIndex reader{platform};
};

// ---- The test writer ----

// The block `n` of an index file's bytes.
ByteSpan BlockOf(const std::string& bytes, std::int32_t n) {
  // A view into the string, not a copy: the string must stay alive and unchanged, and n must be a
  // block it holds, for nothing is checked here.
  return ByteSpan(reinterpret_cast<const unsigned char*>(bytes.data()) + At(n, 0), kBlockSize);
}

// The first key of the leftmost leaf below block n.
NetAddress FirstKeyBelow(const std::string& bytes, std::int32_t n) {
  // Follows first_child down until a block is a leaf or cannot be decoded. There is no guard
  // against a cycle, so it is meant for trees straight from the writer.
  NodeHeader header;
  while (DecodeNodeHeader(BlockOf(bytes, n), &header) && !header.is_leaf()) n = header.first_child;
  LeafEntry entry;
  NetAddress key;
  // If the descent ended at something other than a leaf with a key, these expectations fail and
  // the address returned means nothing.
  EXPECT_TRUE(DecodeLeafEntry(BlockOf(bytes, n), 0, &entry));
  EXPECT_TRUE(DecodeKey(BlockOf(bytes, n), entry.key_offset, entry.key_length, &key));
  return key;
}

// Decodes the writer's output directly, without the reader, so that a mistake shared by writer and
// reader would not hide behind the searches below.
TEST_F(NodelistIndexTest, WriterLaysTreesOutAsARealCompilerDoes) {
  const std::vector<NodelistEntry> entries = RandomEntries(31, 200);
  const IndexShape shape =
      Write(entries, {.leaf_capacity = 4, .index_capacity = 3, .unused_blocks = 4});
  const std::string bytes = nodex::ReadFile(Base() + ".NDX");
  // Holds for the whole file: the control block, the tree and the 4 unused blocks are in
  // block_count. The blocks read below rely on this length.
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(shape.block_count) * kBlockSize);

  // Control block: size, root, last block, first leaf, last leaf, no free
  // list, levels, and a parity word over the twelve words before it.
  const ByteSpan control = BlockOf(bytes, 0);
  std::uint16_t word = 0;
  std::int32_t number = 0;
  ASSERT_TRUE(LoadU16(control, 0, &word));
  EXPECT_EQ(word, 512);
  // Pairs of offset and value. After the 2-byte block size come five 4-byte numbers at 2, 6, 10,
  // 14 and 18, which end at 22, where the levels stand. Blocks count from 0, the control block, so
  // the last is block_count - 1.
  const std::pair<std::size_t, std::int32_t> numbers[] = {{2, shape.root_block},
                                                          {6, shape.block_count - 1},
                                                          {10, shape.first_leaf},
                                                          {14, shape.leaves.back()},
                                                          {18, 0}};
  for (const auto& [at, value] : numbers) {
    ASSERT_TRUE(LoadI32(control, at, &number));
    EXPECT_EQ(number, value) << "control block offset " << at;
  }
  ASSERT_TRUE(LoadU16(control, 22, &word));
  EXPECT_EQ(word, shape.levels);
  ASSERT_TRUE(LoadU16(control, 24, &word));
  EXPECT_EQ(word, nodex::ControlBlockParity(control.data()));

  // Each separator is the first key of the leftmost leaf below its child.
  for (std::int32_t n : shape.index_nodes) {
    NodeHeader header;
    ASSERT_TRUE(DecodeNodeHeader(BlockOf(bytes, n), &header));
    ASSERT_FALSE(header.is_leaf());
    // A node with n entries has n + 1 children. The leftmost, first_child, has no separator and so
    // is not checked in this loop.
    for (int i = 0; i < header.entry_count; ++i) {
      IndexEntry entry;
      NetAddress key;
      ASSERT_TRUE(DecodeIndexEntry(BlockOf(bytes, n), i, &entry));
      ASSERT_TRUE(DecodeKey(BlockOf(bytes, n), entry.key_offset, entry.key_length, &key));
      EXPECT_EQ(CompareAddress(key, FirstKeyBelow(bytes, entry.child_block)), 0)
          << "block " << n << " entry " << i;
    }
  }
}

// ---- Searching and walking trees of many shapes ----

struct TreeShape {
  // Most keys to a leaf, and below it most entries to an index node; 0 sets no limit, so blocks
  // fill up. An index capacity of 2 means three children a node.
  int leaf_capacity;
  int index_capacity;
  int count;
  std::uint32_t seed;
  // A lower bound on the depth, so that a case meant to test a long descent cannot pass on a flat
  // tree.
  int min_levels;
  bool shuffle_blocks = false;
  int unused_blocks = 0;
  bool real_like = false;  // keys packed at the end, no junk
};

// Builds trees from a single empty leaf to 3000 keys and asks three things of each: that every key
// leads to its own record, that neighbouring addresses are found just when they are keys, and that
// a walk gives the keys in order.
TEST_F(NodelistIndexTest, FindsEveryKeyAndNothingElseInTreesOfManyShapes) {
  const TreeShape shapes[] = {
      {0, 0, 0, 1, 1},   // one empty leaf
      {0, 0, 1, 2, 1},   // a root leaf
      {1, 1, 12, 3, 4},  // one key a leaf, two children a node
      {2, 1, 40, 4, 4, true, 3},
      {3, 2, 300, 5, 5},
      {4, 3, 300, 6, 4, true, 10},
      {5, 4, 250, 7, 4},
      {0, 0, 3000, 8, 3, false, 5},        // full blocks
      {0, 0, 3000, 9, 3, false, 0, true},  // as a real compiler lays them out
  };
  for (const TreeShape& s : shapes) {
    SCOPED_TRACE("capacities " + std::to_string(s.leaf_capacity) + "/" +
                 std::to_string(s.index_capacity) + ", " + std::to_string(s.count) +
                 " entries, seed " + std::to_string(s.seed));
    const std::vector<NodelistEntry> entries = RandomEntries(s.seed, s.count);
    IndexWriterOptions options;
    options.leaf_capacity = s.leaf_capacity;
    options.index_capacity = s.index_capacity;
    options.seed = s.seed;
    options.shuffle_blocks = s.shuffle_blocks;
    options.unused_blocks = s.unused_blocks;
    // Junk and shuffled keys make the bytes of a block differ from the order of its entries, so a
    // reader that relied on keys lying in sequence, instead of on their offsets, would be caught.
    options.junk = !s.real_like;
    options.shuffle_keys = !s.real_like;
    const IndexShape shape = Write(entries, options);
    EXPECT_GE(shape.levels, s.min_levels);
    ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);

    // Every key gives its own record, and the data position moves past it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      NodeRecord record;
      ASSERT_EQ(reader.Find(entries[i].address, &record), kFound)
          << AddressText(entries[i].address);
      EXPECT_TRUE(SameRecord(record, entries[i]));
      // A record is 22 bytes and its three tails, so after one at offset 100 with tails of 3, 6
      // and 9 bytes the position is 140.
      EXPECT_EQ(reader.data_position(),
                shape.data_offsets[i] + static_cast<std::int32_t>(RecordLength(record)));
    }

    // Addresses next to every key, and below and above all of them, are
    // found exactly when a linear scan finds them.
    std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t>> keys;
    // The expected answers come from this set and not from the reader, so the check does not
    // depend on the tree.
    for (const NodelistEntry& e : entries) keys.insert(Tie(e.address));
    // Zones run from 1 to 4 here, so the first probe lies below all keys and the second above
    // them, which takes the search to both outer edges of the tree.
    std::vector<NetAddress> probes = {A(0, 0, 0), A(65535, 65535, 65535, 65535)};
    for (const NodelistEntry& e : entries) {
      const NetAddress k = e.address;
      // The casts let a number wrap: node 0 less 1 becomes 65535, and net 65535 plus 1 becomes 0.
      // That does no harm, as the set decides what each probe should give.
      probes.push_back(A(k.zone, k.net, static_cast<std::uint16_t>(k.node + 1), k.point));
      probes.push_back(A(k.zone, k.net, static_cast<std::uint16_t>(k.node - 1), k.point));
      probes.push_back(A(k.zone, k.net, k.node, static_cast<std::uint16_t>(k.point + 1)));
      probes.push_back(A(k.zone, static_cast<std::uint16_t>(k.net + 1), k.node, k.point));
    }
    for (const NetAddress& probe : probes) {
      // A neighbour may be a key itself, so neither answer can be taken for granted.
      const Lookup expected = keys.count(Tie(probe)) != 0 ? kFound : kNotFound;
      EXPECT_EQ(reader.Find(probe, nullptr), expected) << AddressText(probe);
    }

    // NextKey from the first key visits every key in order, then stops.
    const std::vector<NodelistEntry> sorted = SortedKeys(entries);
    if (sorted.empty()) {
      // The tree is empty, so the probes above were not found and left no current entry to go on
      // from.
      EXPECT_EQ(reader.NextKey(nullptr), kNotFound);
    } else {
      NodeRecord record;
      // The probes have moved the index position about, so the walk must set itself on the first
      // key before it starts.
      ASSERT_EQ(reader.Find(sorted.front().address, &record), kFound);
      for (std::size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_EQ(reader.NextKey(&record), kFound)
            << "after " << AddressText(sorted[i - 1].address);
        EXPECT_TRUE(SameRecord(record, sorted[i]));
      }
      EXPECT_EQ(reader.NextKey(&record), kNotFound);
      // Asked a second time, because the end of the walk must stay the end and not wrap round to
      // the first leaf.
      EXPECT_EQ(reader.NextKey(&record), kNotFound);
    }
    // The next shape overwrites both files under the same base, so they must not be open by then.
    reader.Close();
  }
}

// A stored key against an address, as a search compares them: a key of 6
// bytes has point 0, whatever lies behind it in the block; any other length
// has a point.
TEST(IndexKeys, CompareAsTheirLengthSays) {
  const struct {
    // 6 leaves the point out, so the stored two bytes are not looked at; 0xBEEF there must still
    // compare as point 0.
    std::uint16_t key_length;
    std::uint16_t stored_point;  // the two bytes after zone, net and node
    NetAddress address;
    // The exact value and not just its sign: the difference at the first part that differs. Point
    // 0 against 3 gives -3, and node 10 against 9 gives 1 before the point 65535 is reached.
    // -65535 shows that the difference does not wrap at 16 bits.
    int result;
  } cases[] = {
      {6, 0, A(2, 250, 10), 0},
      {6, 0, A(2, 250, 10, 1), -1},
      {6, 0xBEEF, A(2, 250, 10), 0},
      {6, 0xBEEF, A(2, 250, 10, 3), -3},
      {8, 5, A(2, 250, 10), 5},
      {7, 5, A(2, 250, 10), 5},
      {0, 5, A(2, 250, 10), 5},
      {6, 0, A(2, 250, 9, 65535), 1},
      {8, 0, A(2, 250, 10, 65535), -65535},
      {6, 0, A(2, 250, 10, 65535), -65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key length " + std::to_string(c.key_length) + ", stored point " +
                 std::to_string(c.stored_point) + ", against " + AddressText(c.address));
    unsigned char block[kBlockSize] = {};
    constexpr std::uint16_t kAt = 100;
    const std::uint16_t fields[] = {2, 250, 10, c.stored_point};
    for (int i = 0; i < 4; ++i) {
      // Numbers are stored low byte first. 0xBEEF puts EF at offset 106 and BE at 107, right
      // behind the 6 bytes of zone, net and node.
      block[kAt + 2 * i] = static_cast<unsigned char>(fields[i] & 0xFF);
      block[kAt + 2 * i + 1] = static_cast<unsigned char>(fields[i] >> 8);
    }
    NetAddress key;
    ASSERT_TRUE(DecodeKey(ByteSpan(block), kAt, c.key_length, &key));
    EXPECT_EQ(CompareAddress(key, c.address), c.result);
  }
}

// The same rule through a whole search: a key stored with 8 or 10 bytes must match with the point
// it carries, and the node or point next to it must not match in its stead.
TEST_F(NodelistIndexTest, KeyLengthsDecideWhetherAKeyHasAPoint) {
  auto entry = [](NetAddress address, int key_length) {
    NodelistEntry e;
    e.address = address;
    // 0 leaves the choice to the writer, which takes 6 bytes for a node and 8 for a point; another
    // number forces that length.
    e.key_length = key_length;
    return e;
  };
  Write({entry(A(2, 250, 10), 0),      // 6 bytes
         entry(A(2, 250, 10, 2), 0),   // 8 bytes
         entry(A(2, 250, 11), 8),      // an 8-byte key with point 0
         entry(A(2, 250, 12, 3), 10),  // any length but 6 has a point
         entry(A(2, 250, 13, 0), 6)});
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  const struct {
    NetAddress address;
    Lookup result;
  } cases[] = {
      {A(2, 250, 10), kFound},    {A(2, 250, 10, 1), kNotFound}, {A(2, 250, 10, 2), kFound},
      {A(2, 250, 11), kFound},    {A(2, 250, 11, 1), kNotFound}, {A(2, 250, 12, 3), kFound},
      {A(2, 250, 12), kNotFound}, {A(2, 250, 13), kFound},       {A(2, 250, 13, 1), kNotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reader.Find(c.address, nullptr), c.result) << AddressText(c.address);
}

// Makes the middle one of three leaves empty by its count alone. Its keys are then gone without
// being an error, while keys in the leaves on either side are still found.
TEST_F(NodelistIndexTest, EmptyLeafHasNoKeysAndEndsTheWalk) {
  std::vector<NodelistEntry> entries;
  for (std::uint16_t node = 1; node <= 9; ++node) entries.push_back(Entry(A(2, 280, node)));
  IndexWriterOptions options;
  options.leaf_capacity = 3;  // leaves 1-3, 4-6, 7-9
  // The count is read as signed, so a negative one means an empty leaf, unlike a count that is too
  // high, which is a failure. -1 is stored as 0xFFFF.
  for (int count : {0, -1, -32768}) {
    SCOPED_TRACE("entry_count " + std::to_string(count));
    const IndexShape shape = Write(entries, options);
    PatchIndex([&](std::string& bytes) { PatchU16(bytes, At(shape.leaves[1], 12), count); });
    ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
    EXPECT_EQ(reader.Find(A(2, 280, 4), nullptr), kNotFound);
    EXPECT_EQ(reader.Find(A(2, 280, 5), nullptr), kNotFound);
    // The descent reaches the third leaf through the index nodes, so the empty one in the middle
    // is not in its way.
    EXPECT_EQ(reader.Find(A(2, 280, 7), nullptr), kFound);
    ASSERT_EQ(reader.Find(A(2, 280, 2), nullptr), kFound);
    // From node 2 this step gives node 3, the last key of the first leaf; the next step enters the
    // empty leaf and ends there.
    EXPECT_EQ(reader.NextKey(nullptr), kFound);
    EXPECT_EQ(reader.NextKey(nullptr), kNotFound);  // the empty leaf's next_leaf is not followed
    EXPECT_EQ(reader.NextKey(nullptr), kNotFound);
    reader.Close();
  }
}

// ---- The data position ----

TEST_F(NodelistIndexTest, ReadNextRecordFollowsTheDataFileNotTheKeys) {
  std::vector<NodelistEntry> entries = RandomEntries(21, 40);
  // Its record still lies in the data file between those of entries 4 and 6, so reading on by
  // position must meet it although no search can.
  entries[5].in_index = false;  // a record no key points to
  entries[0].phone.clear();     // a record of exactly 22 bytes
  entries[0].password.clear();
  entries[0].pack.clear();
  entries[7].phone = std::string(255, 'p');  // one of 787 bytes
  entries[7].password = std::string(255, 'w');
  entries[7].pack = std::string(255, 'k');
  const IndexShape shape = Write(entries, {.leaf_capacity = 4, .index_capacity = 3});
  EXPECT_EQ(shape.data_offsets[1], 22);
  // 22 bytes of head and three tails of 255 make 787, the longest record there can be.
  EXPECT_EQ(shape.data_offsets[8] - shape.data_offsets[7], 787);
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);

  // Right after Open: every record from offset 0 on, the unindexed one too.
  EXPECT_EQ(reader.data_position(), 0);
  NodeRecord record;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_TRUE(reader.ReadNextRecord(&record)) << i;
    EXPECT_TRUE(SameRecord(record, entries[i]));
  }
  // Reading at the end fails without moving, so however often it is tried the position stays the
  // same.
  const std::int32_t end = reader.data_position();
  EXPECT_FALSE(reader.ReadNextRecord(&record));
  EXPECT_FALSE(reader.ReadNextRecord(&record));
  EXPECT_EQ(reader.data_position(), end);

  // After a Find that filled a record: the record next in the data file.
  for (std::size_t i : {std::size_t{3}, std::size_t{4}, std::size_t{20}}) {
    ASSERT_EQ(reader.Find(entries[i].address, &record), kFound);
    ASSERT_TRUE(reader.ReadNextRecord(&record));
    EXPECT_TRUE(SameRecord(record, entries[i + 1]));
    ASSERT_TRUE(reader.ReadNextRecord(&record));
    EXPECT_TRUE(SameRecord(record, entries[i + 2]));
  }
  // The last record's successor is the end of the file.
  ASSERT_EQ(reader.Find(entries.back().address, &record), kFound);
  EXPECT_FALSE(reader.ReadNextRecord(&record));

  // A Find without a record buffer moves the index position only.
  ASSERT_EQ(reader.Find(entries[10].address, &record), kFound);
  const std::int32_t after_ten = reader.data_position();
  ASSERT_EQ(reader.Find(entries[30].address, nullptr), kFound);
  EXPECT_EQ(reader.data_position(), after_ten);
  const std::vector<NodelistEntry> sorted = SortedKeys(entries);
  // Finds where entry 30 stands in key order, to show that the search without a buffer did move
  // the index position: NextKey has to go on from entry 30 and not from entry 10.
  const auto at = std::find_if(sorted.begin(), sorted.end(), [&](const NodelistEntry& e) {
    return Tie(e.address) == Tie(entries[30].address);
  });
  // Were entry 30 the highest key there would be no successor to compare with, and the dereference
  // below would run past the end.
  ASSERT_NE(at + 1, sorted.end());
  ASSERT_EQ(reader.NextKey(&record), kFound);
  EXPECT_TRUE(SameRecord(record, *(at + 1)));

  // A Find that fails leaves no current entry and the data position alone.
  const std::int32_t before = reader.data_position();
  // Zones go no higher than 4 in these entries, so 9:9/9 is sure to be absent.
  EXPECT_EQ(reader.Find(A(9, 9, 9), &record), kNotFound);
  // The current entry of the walk before is gone as well: a search that finds nothing clears it
  // and does not fall back.
  EXPECT_EQ(reader.NextKey(&record), kNotFound);
  EXPECT_EQ(reader.data_position(), before);
}

// An open sets no current entry, so NextKey does not start at the first key by itself; a walk has
// to begin with a Find that succeeds.
TEST_F(NodelistIndexTest, NextKeyNeedsACurrentEntry) {
  Write(RandomEntries(3, 20));
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  EXPECT_EQ(reader.NextKey(nullptr), kNotFound);  // right after Open
  EXPECT_EQ(reader.Find(A(9, 9, 9), nullptr), kNotFound);
  EXPECT_EQ(reader.NextKey(nullptr), kNotFound);
}

// A data file that stands still is read as it is, wherever it ends: the
// records whose heads lie whole before its end, and nothing past it. Its
// end is no sign of a writer, and neither the walk nor the end of reading
// makes anything of it.
TEST_F(NodelistIndexTest, ADataFileCutAnywhereGivesTheRecordsBeforeTheCut) {
  const std::vector<NodelistEntry> entries = RandomEntries(5, 8);
  const IndexShape shape = Write(entries);
  const std::string data = nodex::ReadFile(Base() + ".DAT");
  // Takes in both ends: length 0 gives no record at all and the full length gives all eight.
  for (std::size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE("data file of " + std::to_string(length) + " bytes");
    nodex::WriteStillFile(Base() + ".DAT", data.substr(0, length));
    ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
    std::size_t whole = 0;
    // A record counts once its 22-byte head is in the file, even if its tails are cut off: one at
    // offset 100 counts from a length of 122 on. The offsets rise, so the first that does not fit
    // ends the count.
    while (whole < entries.size() && shape.data_offsets[whole] + kNodeRecordSize <= length) {
      ++whole;
    }
    NodeRecord record;
    std::size_t read = 0;
    while (reader.ReadNextRecord(&record)) ++read;
    EXPECT_EQ(read, whole);
    EXPECT_EQ(reader.EndReading(), NodelistIndex::Attempt::Done);
    // An empty file name means that no damage was noted; a short data file must not be blamed on
    // the index.
    EXPECT_EQ(reader.damage().file, "");
    reader.Close();
  }
}

// Keeps apart two results that look alike: the key is in the index, so kNotFound would be wrong,
// but its record cannot be read, so a search that asks for the record fails and one that does not
// succeeds.
TEST_F(NodelistIndexTest, FoundKeyWhoseRecordCannotBeReadIsAFailure) {
  const std::vector<NodelistEntry> entries = RandomEntries(6, 12);
  const IndexShape shape = Write(entries, {.leaf_capacity = 3, .index_capacity = 2});
  // Cut the data file in the middle of the head of record 9.
  nodex::WriteStillFile(Base() + ".DAT",
                        nodex::ReadFile(Base() + ".DAT").substr(0, shape.data_offsets[9] + 10u));
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);

  NodeRecord record;
  EXPECT_EQ(reader.Find(entries[9].address, &record), kFailed);
  EXPECT_EQ(reader.damage().file, "");  // a data file cut short is no damage of the index
  // The position was set before the read failed and stays there, so the ReadNextRecord that
  // follows tries the same cut record and fails too.
  EXPECT_EQ(reader.data_position(), shape.data_offsets[9]);  // at the record's start
  EXPECT_FALSE(reader.ReadNextRecord(&record));
  EXPECT_EQ(reader.Find(entries[9].address, nullptr), kFound);  // no record asked for
  // The reader is still usable after the failure: record 8 lies whole before the cut.
  ASSERT_EQ(reader.Find(entries[8].address, &record), kFound);
  EXPECT_TRUE(SameRecord(record, entries[8]));
  EXPECT_FALSE(reader.ReadNextRecord(&record));  // record 9 again

  // A data offset that cannot be positioned at.
  for (std::int32_t offset : {-1, -2147483647 - 1, 2147483647}) {
    reader.Close();
    const std::vector<NodelistEntry> one = {entries[0]};
    const IndexShape single = Write(one);
    // With a single entry the root is a leaf, its entry starts at offset 16, and the record's data
    // offset stands 4 bytes into it.
    PatchIndex([&](std::string& bytes) { PatchI32(bytes, At(single.root_block, 16 + 4), offset); });
    ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
    EXPECT_EQ(reader.Find(entries[0].address, &record), kFailed) << offset;
    // The bad offset is taken over as the position as it stands, even the negative ones, and
    // reading from it then fails.
    EXPECT_EQ(reader.data_position(), offset);
    EXPECT_FALSE(reader.ReadNextRecord(&record));
  }
}

// ---- Opening and closing ----

TEST_F(NodelistIndexTest, ReaderThatIsNotOpenRefusesEverything) {
  NodeRecord record;
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(reader.Find(A(2, 280, 1), &record), kFailed);
  EXPECT_EQ(reader.NextKey(&record), kFailed);
  EXPECT_FALSE(reader.ReadNextRecord(&record));

  Write(RandomEntries(7, 5));
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  EXPECT_TRUE(reader.ReadNextRecord(&record));
  const std::int32_t position = reader.data_position();
  reader.Close();
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(reader.Find(A(2, 280, 1), &record), kFailed);
  EXPECT_EQ(reader.NextKey(&record), kFailed);
  EXPECT_FALSE(reader.ReadNextRecord(&record));
  // Close keeps the last data position; a new open is what sets it back to 0.
  EXPECT_EQ(reader.data_position(), position);
  reader.Close();  // twice is harmless
}

// Spoils a fresh pair in six ways that the open itself must notice, then checks what remains: no
// open reader, no busy flag, no file handle and no time spent waiting.
TEST_F(NodelistIndexTest, FailedOpenLeavesNothingOpenOrBehind) {
  const std::vector<NodelistEntry> entries = RandomEntries(8, 30);
  const struct {
    const char* name;
    // Gets the base name without an extension and changes the files just written for the case.
    std::function<void(const std::string& base)> damage;
    // The names ListDir gives, in order and parted by blanks. A NODEX.BSY left behind would show
    // up here.
    const char* left;  // the directory afterwards
  } cases[] = {
      {"no data file", [](const std::string& base) { std::filesystem::remove(base + ".DAT"); },
       "NODEX.NDX"},
      {"no index file", [](const std::string& base) { std::filesystem::remove(base + ".NDX"); },
       "NODEX.DAT"},
      {"block size 1024",
       [](const std::string& base) {
         std::string bytes = nodex::ReadFile(base + ".NDX");
         PatchU16(bytes, 0, 1024);
         nodex::WriteStillFile(base + ".NDX", bytes);
       },
       "NODEX.DAT NODEX.NDX"},
      {"block size 0",
       [](const std::string& base) {
         std::string bytes = nodex::ReadFile(base + ".NDX");
         PatchU16(bytes, 0, 0);
         nodex::WriteStillFile(base + ".NDX", bytes);
       },
       "NODEX.DAT NODEX.NDX"},
      {"control block cut short",
       [](const std::string& base) {
         // One byte short of the 512 of the control block. The fields checked at its start are all
         // present, so the length alone must make the open fail.
         nodex::WriteStillFile(base + ".NDX", nodex::ReadFile(base + ".NDX").substr(0, 511));
       },
       "NODEX.DAT NODEX.NDX"},
      {"empty index file",
       [](const std::string& base) { nodex::WriteStillFile(base + ".NDX", ""); },
       "NODEX.DAT NODEX.NDX"},
  };
  // Taken before the loop, so a handle leaked in one case would also show in the cases after it.
  const int descriptors = platform.open_files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(entries);
    c.damage(Base());
    EXPECT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), -1);
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(nodex::ListDir(dir.path()), c.left);  // the busy flag is gone again
    EXPECT_EQ(platform.open_files, descriptors);
    EXPECT_EQ(sleeps, 0);  // missing files are not waited for
    NodeRecord record;
    EXPECT_FALSE(reader.ReadNextRecord(&record));
    // Takes the directory itself away and makes it again, so that nothing from one case, such as a
    // lone index file, is there for the next.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
  }
}

TEST_F(NodelistIndexTest, OpenOnAnOpenReaderStartsAfresh) {
  const std::vector<NodelistEntry> entries = RandomEntries(9, 30);
  Write(entries);
  const int descriptors = platform.open_files;
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  // Noted while the first open stands, to show below that the second one gives back its handles
  // before or after taking new ones: the number must not grow.
  const int while_open = platform.open_files;
  // Data, index, busy flag, and the directories of the base and each file.
  EXPECT_EQ(while_open, descriptors + 6);
  NodeRecord record;
  ASSERT_EQ(reader.Find(entries[4].address, &record), kFound);
  // Makes sure the position has left 0; otherwise the check for 0 after the second open would
  // prove nothing.
  ASSERT_NE(reader.data_position(), 0);

  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  EXPECT_EQ(platform.open_files, while_open);
  EXPECT_EQ(reader.data_position(), 0);
  EXPECT_EQ(reader.NextKey(&record), kNotFound);
  ASSERT_TRUE(reader.ReadNextRecord(&record));
  EXPECT_TRUE(SameRecord(record, entries[0]));

  // A failed Open on an open reader leaves it closed.
  EXPECT_EQ(nodex::OpenIndex(platform, reader, dir.File("OTHER").c_str()), -1);
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(platform.open_files, descriptors);
  EXPECT_EQ(nodex::ListDir(dir.path()), "NODEX.DAT NODEX.NDX");
}

// With the base NODEX.V7 the extensions are added to the whole name, but the flag is NODEX.BSY,
// with .V7 replaced. A dot in a directory's name, as in net.v7, must not be taken for the start of
// an extension.
TEST_F(NodelistIndexTest, FileNamesComeFromTheWholeBaseNameAndTheFlagFromItsStem) {
  const std::vector<NodelistEntry> entries = RandomEntries(10, 5);
  std::filesystem::create_directory(dir.File("net.v7"));
  const struct {
    std::string base;
    std::string flag;
  } cases[] = {
      {dir.File("NODEX"), dir.File("NODEX.BSY")},
      {dir.File("NODEX.V7"), dir.File("NODEX.BSY")},
      {dir.File("net.v7/NODEX"), dir.File("net.v7/NODEX.BSY")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    ASSERT_GT(WriteIndexPair(c.base, entries), 0);
    ASSERT_EQ(nodex::OpenIndex(platform, reader, c.base.c_str()), 0);
    // The flag exists just as long as the reader is open, so it is looked for before Close and
    // again after it.
    EXPECT_TRUE(nodex::Exists(c.flag));
    NodeRecord record;
    EXPECT_EQ(reader.Find(entries[2].address, &record), kFound);
    reader.Close();
    EXPECT_FALSE(nodex::Exists(c.flag));
  }
}

TEST_F(NodelistIndexTest, LowerCaseExtensionsServeWhenUpperCaseFilesAreMissing) {
  const std::vector<NodelistEntry> entries = RandomEntries(11, 5);
  ASSERT_GT(WriteIndexPair(Base(), entries, {.lower_case_extensions = true}), 0);
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  NodeRecord record;
  ASSERT_EQ(reader.Find(entries[1].address, &record), kFound);
  EXPECT_TRUE(SameRecord(record, entries[1]));
  reader.Close();
#if !defined(_WIN32)  // names that differ in case alone are one file there

  // Where both exist, the upper-case names are used.
  const std::vector<NodelistEntry> others = RandomEntries(12, 5);
  // Both pairs now lie side by side with different entries, so the first record read tells which
  // data file was opened.
  ASSERT_GT(WriteIndexPair(Base(), others), 0);
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  ASSERT_TRUE(reader.ReadNextRecord(&record));
  EXPECT_TRUE(SameRecord(record, others[0]));
  reader.Close();

  // One of each case.
  std::filesystem::remove(Base() + ".NDX");
  ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
  ASSERT_TRUE(reader.ReadNextRecord(&record));
  EXPECT_TRUE(SameRecord(record, others[0]));
  // The lower-case index with the upper-case data: the key found leads to
  // another's record, and the reader says so.
  EXPECT_EQ(reader.Find(entries[0].address, &record), kFailed);
  EXPECT_EQ(reader.damage().file, Base() + ".ndx");
#endif
}

TEST_F(NodelistIndexTest, BaseNameLongerThan255CharactersOpensNothing) {
  const std::string prefix = dir.path() + "/";
  // 255 characters with the directory counted in, the longest base that opens; the extensions come
  // on top of that.
  const std::string fits = prefix + std::string(255 - prefix.size(), 'N');
  ASSERT_GT(WriteIndexPair(fits, RandomEntries(13, 3)), 0);
  EXPECT_EQ(nodex::OpenIndex(platform, reader, fits.c_str()), 0);
  reader.Close();

  const std::string too_long = fits + "X";
  EXPECT_EQ(nodex::OpenIndex(platform, reader, too_long.c_str()), -1);
  EXPECT_EQ(sleeps, 0);
  // The name is turned down before a busy flag is made, so there is none to clean up.
  EXPECT_EQ(nodex::ListDir(dir.path()).find(".BSY"), std::string::npos);
}

TEST_F(NodelistIndexTest, AMissingDirectoryIsNamedAndNotWaitedFor) {
  const std::string base = dir.File("missing/NODEX");
  EXPECT_EQ(nodex::OpenIndex(platform, reader, base.c_str()), -1);
  EXPECT_EQ(sleeps, 0);  // no wait brings the directory; the busy flag is never tried
  EXPECT_FALSE(reader.is_open());
  // The failure names the directory that is missing, not the base or one of the files, which could
  // not be looked up at all.
  EXPECT_EQ(reader.failure().file, dir.File("missing"));
  EXPECT_EQ(reader.failure().error.failure_class, FailureClass::NotFound);
  EXPECT_EQ(nodex::ListDir(dir.path()), "");
}

// ---- Corrupt index files ----

// 60 keys 2:280/1 .. 2:280/60, three to a leaf, three children to a node:
// 20 leaves under 7, 3 and 1 index nodes.
class CorruptIndexTest : public NodelistIndexTest {
 public:
  void SetUp() override { WriteTree(); }

  // The tree of 60 keys, written afresh.
  void WriteTree() {
    // A test calls this again for each case, after SetUp has called it once, so the entries of the
    // last tree have to go first.
    entries.clear();
    for (std::uint16_t node = 1; node <= 60; ++node) entries.push_back(Entry(A(2, 280, node)));
    // An index capacity of 2 gives three children a node, as first_child comes on top of the
    // entries. Node n of the net is entries[n - 1] and, three keys to a leaf, lies in leaf (n - 1)
    // / 3.
    shape = Write(entries, {.leaf_capacity = 3, .index_capacity = 2, .junk = false});
    // The damage cases name blocks by their place in this tree, so a tree of another shape would
    // put the patches in the wrong blocks.
    ASSERT_EQ(shape.levels, 4);
    ASSERT_EQ(shape.index_nodes.size(), 11u);
  }
  std::int32_t root() const { return shape.root_block; }
  std::int32_t leaf(std::size_t i) const { return shape.leaves[i]; }
  // index_nodes starts with the root, followed by its three children; i runs from 0 to 2.
  std::int32_t second_level(std::size_t i) const { return shape.index_nodes[1 + i]; }

  std::vector<NodelistEntry> entries;
  IndexShape shape;
};

// Which way leads into the damage: the search for 2:280/1, the search for 2:280/60, or a walk over
// the leaves from the first key.
enum class Operation { FindFirst, FindLast, Walk };

// Patches one or two fields of a good tree in each case. The operation that meets them must fail,
// without running on for ever, and must leave no current entry, while searches that do not touch
// the damage and plain reading of the data file go on working.
TEST_F(CorruptIndexTest, CorruptBlocksFailTheOperationAndLeaveTheReaderUsable) {
  using Patch = std::function<void(std::string&, const CorruptIndexTest&)>;
  constexpr std::int32_t kTooFar = 4194304;  // 4194304 * 512 is 2 GiB
  const struct {
    const char* name;
    Patch patch;
    Operation operation;
    // False where the damage is in the control block's root or in a part of the root node that
    // every search reads first.
    bool other_side_found;  // the search on the other side still succeeds
  } cases[] = {
      {"index entry_count above 41",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.root(), 12), 42); },
       Operation::FindFirst, false},
      {"index entry_count at 32767",
       [](std::string& b, const CorruptIndexTest& t) {
         // The largest count a signed 16-bit field can hold. This node is the root's last child,
         // so the search for the first key does not pass it.
         PatchU16(b, At(t.second_level(2), 12), 32767);
       },
       Operation::FindLast, true},
      {"leaf entry_count above 62",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.leaf(0), 12), 63); },
       Operation::FindFirst, true},
      {"leaf key past the block's end",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.leaf(0), 16), 507); },
       Operation::FindFirst, true},
      {"leaf key at offset 65535",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.leaf(0), 16), 65535); },
       Operation::FindFirst, true},
      {"8-byte leaf key past the block's end",
       [](std::string& b, const CorruptIndexTest& t) {
         // A key of 8 bytes at 505 would end at 513, one past the block; with the 6 bytes it had
         // before, the same offset would still fit.
         PatchU16(b, At(t.leaf(0), 16), 505);
         PatchU16(b, At(t.leaf(0), 18), 8);
       },
       Operation::FindFirst, true},
      {"key length past the block's end",
       [](std::string& b, const CorruptIndexTest& t) {
         // The offset is good and the length alone is too much, so checking the offset against the
         // block's size is not enough.
         PatchU16(b, At(t.leaf(0), 16), 0);
         PatchU16(b, At(t.leaf(0), 18), 513);
       },
       Operation::FindFirst, true},
      {"key of length 7, read as 8 bytes, past the end",
       [](std::string& b, const CorruptIndexTest& t) {
         // 505 + 7 is 512 and would just fit, but a length other than 6 is read as 8 bytes, which
         // ends at 513. The check must use the bytes really read.
         PatchU16(b, At(t.leaf(0), 16), 505);
         PatchU16(b, At(t.leaf(0), 18), 7);
       },
       Operation::FindFirst, true},
      {"index key past the block's end",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.root(), 16), 509); },
       Operation::FindFirst, false},
      {"child 0",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.root(), 0), 0); },
       Operation::FindFirst, true},
      {"child past the end of the file",
       [](std::string& b, const CorruptIndexTest& t) {
         // Blocks are numbered from 0, so block_count is the first number past the end.
         PatchI32(b, LastChild(b, t.root()), t.shape.block_count);
       },
       Operation::FindLast, true},
      {"child too large for a 32-bit offset",
       [](std::string& b, const CorruptIndexTest& t) {
         PatchI32(b, LastChild(b, t.second_level(2)), kTooFar);
       },
       Operation::FindLast, true},
      {"child 2147483647",
       [](std::string& b, const CorruptIndexTest& t) {
         PatchI32(b, LastChild(b, t.root()), 2147483647);
       },
       Operation::FindLast, true},
      {"negative child",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, LastChild(b, t.root()), -7); },
       Operation::FindLast, true},
      {"negative first child other than the leaf mark",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.second_level(0), 0), -2); },
       Operation::FindFirst, true},
      {"children in a cycle",
       [](std::string& b, const CorruptIndexTest& t) {
         // The way to the first key then leads from the second level back to the root, and round
         // again, with blocks that are each well formed; a limit on the descent has to end it.
         PatchI32(b, At(t.second_level(0), 0), t.root());
       },
       Operation::FindFirst, true},
      {"a node its own child",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.root(), 0), t.root()); },
       Operation::FindFirst, true},
      {"root 0", [](std::string& b, const CorruptIndexTest&) { PatchI32(b, 2, 0); },
       Operation::FindFirst, false},
      {"negative root", [](std::string& b, const CorruptIndexTest&) { PatchI32(b, 2, -1); },
       Operation::FindFirst, false},
      {"root past the end of the file",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, 2, t.shape.block_count); },
       Operation::FindFirst, false},
      {"root too large for a 32-bit offset",
       [](std::string& b, const CorruptIndexTest&) { PatchI32(b, 2, kTooFar); },
       Operation::FindFirst, false},
      {"negative next_leaf",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.leaf(7), 8), -3); },
       Operation::Walk, true},
      {"next_leaf past the end of the file",
       [](std::string& b, const CorruptIndexTest& t) {
         // Leaf 7 holds nodes 22 to 24, so the walk goes well for some leaves before it meets the
         // bad link. Searches come down through the index nodes and do not use next_leaf.
         PatchI32(b, At(t.leaf(7), 8), t.shape.block_count);
       },
       Operation::Walk, true},
      {"next_leaf too large for a 32-bit offset",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.leaf(7), 8), kTooFar); },
       Operation::Walk, true},
      {"next_leaf back to an earlier leaf",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.leaf(7), 8), t.leaf(2)); },
       Operation::Walk, true},
      {"next_leaf to itself",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.leaf(7), 8), t.leaf(7)); },
       Operation::Walk, true},
      {"next_leaf to an index node",
       [](std::string& b, const CorruptIndexTest& t) { PatchI32(b, At(t.leaf(7), 8), t.root()); },
       Operation::Walk, true},
      {"next leaf's entry_count above 62",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.leaf(8), 12), 63); },
       Operation::Walk, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTree();
    PatchIndex([&](std::string& bytes) { c.patch(bytes, *this); });
    ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
    NodeRecord record;
    // Reads one record first, so that the position differs from the 0 after an open and a failed
    // search that moved it would be noticed.
    ASSERT_TRUE(reader.ReadNextRecord(&record));
    const std::int32_t position = reader.data_position();

    const NetAddress first = A(2, 280, 1);
    const NetAddress last = A(2, 280, 60);
    switch (c.operation) {
      case Operation::FindFirst:
        EXPECT_EQ(reader.Find(first, &record), kFailed);
        break;
      case Operation::FindLast:
        EXPECT_EQ(reader.Find(last, &record), kFailed);
        break;
      case Operation::Walk: {
        ASSERT_EQ(reader.Find(first, &record), kFound);
        // The limit of 10000 ends this loop even if the reader follows a cycle for ever; the bound
        // of 200 below then asks that the reader itself stopped soon. The tree has 60 keys, so a
        // sound walk takes 59 steps.
        int steps = 0;
        Lookup result = kFound;
        while ((result = reader.NextKey(&record)) == kFound && steps < 10000) ++steps;
        EXPECT_EQ(result, kFailed);
        EXPECT_LT(steps, 200);
        break;
      }
    }
    EXPECT_EQ(reader.NextKey(&record), kNotFound);  // no current entry
    // A walk reads records on its way and so moves the data position; a failed search must leave
    // it alone.
    if (c.operation != Operation::Walk) {
      EXPECT_EQ(reader.data_position(), position);
    }
    // After a walk the other key is the last one, which lies past the damaged link.
    const NetAddress other = c.operation == Operation::FindLast ? first : last;
    if (c.other_side_found) {
      ASSERT_EQ(reader.Find(other, &record), kFound);
      // Records lie in the order of the entries, so 2:280/60 is the last and has none after it,
      // while 2:280/1 is followed by another.
      EXPECT_EQ(reader.ReadNextRecord(&record), Tie(other) != Tie(last));
    } else {
      // Neither side can be found, but the data file does not depend on the index: the record
      // after the first, read above, still comes next.
      EXPECT_EQ(reader.Find(other, &record), kFailed);
      ASSERT_TRUE(reader.ReadNextRecord(&record));
      EXPECT_TRUE(SameRecord(record, entries[1]));
    }
    reader.Close();
  }
}

// A node is searched by halving once its entries were found sound and in
// order; any other node is scanned from its first entry, so a search finds
// what it always found there: an entry past the one searched for is never
// met, one before it always is, and keys out of order stop the scan where
// they did. The searches run twice: on blocks as read, then as kept.
TEST_F(CorruptIndexTest, SearchesOfADamagedNodeEndWhereTheScanFromItsFirstEntryEnds) {
  using Patch = std::function<void(std::string&, const CorruptIndexTest&)>;
  // Turns the place of an entry into the place of its key in the file: the start of the entry's
  // block plus the key offset, which is stored low byte first in the entry's first two bytes.
  const auto key_of = [](const std::string& b, std::int64_t entry_at) {
    const auto low = static_cast<unsigned char>(b[static_cast<std::size_t>(entry_at)]);
    const auto high = static_cast<unsigned char>(b[static_cast<std::size_t>(entry_at + 1)]);
    return entry_at / 512 * 512 + (low | (high << 8));
  };
  const struct {
    const char* name;
    Patch patch;
    std::vector<std::pair<std::uint16_t, Lookup>> finds;  // node of 2:280/n, result
  } cases[] = {
      {"leaf key past the block's end after the keys searched",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.leaf(0), 32), 65535); },
       {{1, kFound}, {2, kFound}, {3, kFailed}, {4, kFound}}},
      {"leaf key past the block's end before the keys searched",
       [](std::string& b, const CorruptIndexTest& t) { PatchU16(b, At(t.leaf(0), 16), 65535); },
       {{2, kFailed}, {3, kFailed}, {4, kFound}}},
      {"leaf entries in reverse order",
       [](std::string& b, const CorruptIndexTest& t) {
         // Swaps the first and third entries of 8 bytes, so the leaf reads 3, 2, 1. A scan for 1
         // or 2 meets 3 first, takes it as already past and stops, though both keys are there.
         std::swap_ranges(b.begin() + At(t.leaf(0), 16), b.begin() + At(t.leaf(0), 24),
                          b.begin() + At(t.leaf(0), 32));
       },
       {{3, kFound}, {1, kNotFound}, {2, kNotFound}, {4, kFound}}},
      {"leaf key repeated",
       [&](std::string& b, const CorruptIndexTest& t) {
         // The node number lies 4 bytes into the key, after zone and net. The keys become 1, 1, 3,
         // and the search for 1 must give the first of the two.
         PatchU16(b, key_of(b, At(t.leaf(0), 24)) + 4, 1);
       },
       {{1, kFound}, {2, kNotFound}, {3, kFound}}},
      {"index key past the block's end after the keys searched",
       [](std::string& b, const CorruptIndexTest& t) {
         // The last entry begins 8 bytes before its child_block, with its key offset. A search for
         // a low key stops at the entry before it; the one for 60 has to read it.
         PatchU16(b, LastChild(b, t.root()) - 8, 65535);
       },
       {{1, kFound}, {2, kFound}, {60, kFailed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTree();
    PatchIndex([&](std::string& bytes) { c.patch(bytes, *this); });
    ASSERT_EQ(nodex::OpenIndex(platform, reader, Base().c_str()), 0);
    // The reader stays open between the passes, so the second one can meet blocks kept from the
    // first and must give the same answers.
    for (const char* pass : {"first pass", "second pass"}) {
      for (const auto& [node, expected] : c.finds) {
        SCOPED_TRACE(std::string(pass) + ", 2:280/" + std::to_string(node));
        NodeRecord record;
        ASSERT_EQ(reader.Find(A(2, 280, node), &record), expected);
        if (expected == kFound) {
          EXPECT_TRUE(SameRecord(record, entries[node - 1u]));
        }
      }
    }
    reader.Close();
  }
}

TEST_F(CorruptIndexTest, IndexFileCutAnywhereFailsCleanly) {
  // Every length short of the whole file, cut from the end one byte at a
  // time. (Under Wine an open costs milliseconds: there the lengths next to
  // each block's start, middle and end stand for the rest.)
  const std::string index = Base() + ".NDX";
  // Compares before it counts down, so the first length tried is one byte less than the whole and
  // the last is 0. Going down lets one file be shortened in place without writing it again.
  for (auto length = std::filesystem::file_size(index); length-- > 0;) {
#if defined(_WIN32)
    if (length % 512 != 0 && length % 512 != 1 && length % 512 != 255 && length % 512 != 511) {
      continue;
    }
#endif
    SCOPED_TRACE("index file of " + std::to_string(length) + " bytes");
    std::filesystem::resize_file(index, length);
    const int opened = nodex::OpenIndex(platform, reader, Base().c_str());
    // An open needs just the control block, the first 512 bytes. From that length on it succeeds,
    // and the loss shows in the searches.
    ASSERT_EQ(opened, length >= 512 ? 0 : -1);
    if (opened != 0) continue;
    // The root is the last block, so no search gets past a cut file.
    for (const NodelistEntry& e : entries) EXPECT_EQ(reader.Find(e.address, nullptr), kFailed);
    reader.Close();
  }
}

}  // namespace
}  // namespace kestrane
