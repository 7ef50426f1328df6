/*
 * Builds a data file and a B-tree index over it in memory, then writes both. Entries become
 * records whose offsets go into sorted keys; the keys are grouped into leaves, and index levels
 * are stacked on top until one root is left. Blocks are numbered only once all nodes exist, and
 * encoding comes after that because nodes store each other's block numbers. One seeded random
 * generator serves every shuffle and junk byte, so the order of the steps is part of what decides
 * the output for a given seed.
 */
#include "nodex/index_writer.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>

#include "nodelist/index_layout.h"
#include "nodelist/node_record.h"
#include "nodex/file_times.h"

namespace kestrane::nodex {

namespace {

// The length of a tail field is stored in a single byte of the record.
constexpr std::size_t kMaxTailField = 255;

using Block = std::vector<unsigned char>;

struct Key {
  NetAddress address;
  int key_length = 6;
  std::int32_t data_offset = 0;

  // Bytes the key takes in its block: a key with a point is read from 8.
  std::size_t stored_bytes() const {
    // Length 6 takes 6 bytes, 7 takes 8 and 12 takes 12. Placement has to use this size, not
    // key_length, or a neighbouring key could overlap the point.
    return key_length == kKeyLengthWithoutPoint
               ? 6u
               : std::max<std::size_t>(8u, static_cast<std::size_t>(key_length));
  }
};

// Children are positions in the vector of nodes, not block numbers. An index node has one child
// more than it has keys. `block` stays 0 until numbers are given out, and 0 itself belongs to the
// control block.
struct Node {
  bool leaf = true;
  std::vector<Key> keys;              // leaf: its entries; index node: the separators
  std::vector<std::size_t> children;  // index node: nodes of the level below
  Key first_key;                      // the first key of the leftmost leaf below
  std::int32_t block = 0;
};

// Low byte first: 0x1234 is stored as 34 12. Bits above the sixteenth are dropped, which lets a
// whole junk word be passed in.
void StoreU16(Block& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<unsigned char>(value & 0xFF);
  bytes[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void StoreI32(Block& bytes, std::size_t at, std::int32_t value) {
  // Going through unsigned keeps the shifts well defined for negative values; -1 becomes four FF
  // bytes.
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
}

// Holds the options and the one generator. Each draw moves the generator on, so adding, removing
// or reordering draws changes everything placed after them for the same seed.
class Writer {
 public:
  explicit Writer(const IndexWriterOptions& options) : options_(options), random_(options.seed) {}

  // Random bytes where nothing is interpreted, or zeros.
  void Fill(Block& bytes, std::size_t from, std::size_t to) {
    // Without junk nothing is drawn, so turning junk off also changes later shuffles under the
    // same seed.
    for (std::size_t i = from; i < to; ++i)
      bytes[i] = options_.junk ? static_cast<unsigned char>(random_() & 0xFF) : 0;
  }
  std::uint32_t JunkWord() { return options_.junk ? static_cast<std::uint32_t>(random_()) : 0; }
  std::uint32_t Uniform(std::uint32_t bound) {  // 0 .. bound inclusive
    return std::uniform_int_distribution<std::uint32_t>(0, bound)(random_);
  }
  std::mt19937& random() { return random_; }
  const IndexWriterOptions& options() const { return options_; }

 private:
  IndexWriterOptions options_;
  std::mt19937 random_;
};

// The fixed part is filled first and the known fields are stored over it, so bytes not set here
// stay junk or zero. The tail follows without separators: phone "555" and password "pw" with no
// pack add five bytes, and the three length bytes tell where each field ends.
Block EncodeRecord(Writer& writer, const NodelistEntry& entry) {
  const std::string phone = entry.phone.substr(0, kMaxTailField);
  const std::string password = entry.password.substr(0, kMaxTailField);
  const std::string pack = entry.pack.substr(0, kMaxTailField);
  Block bytes(kNodeRecordSize);
  writer.Fill(bytes, 0, kNodeRecordSize);
  StoreU16(bytes, 0, entry.address.zone);
  StoreU16(bytes, 2, entry.address.net);
  StoreU16(bytes, 4, entry.address.node);
  StoreU16(bytes, 6, entry.hub_node);
  StoreU16(bytes, 12, entry.node_flags);
  bytes[15] = static_cast<unsigned char>(phone.size());
  bytes[16] = static_cast<unsigned char>(password.size());
  bytes[20] = static_cast<unsigned char>(pack.size());
  // The tail has no offsets of its own, so this order is part of the format.
  for (const std::string* field : {&phone, &password, &pack})
    bytes.insert(bytes.end(), field->begin(), field->end());
  return bytes;
}

// Splits `count` items into the fewest groups of at most `capacity`, with
// sizes as even as they come.
std::vector<std::size_t> GroupSizes(std::size_t count, std::size_t capacity) {
  // Ten items at capacity 4 make three groups of 4, 3 and 3. Zero items still make one group of
  // size 0, which gives an empty list its single empty leaf. The capacity must not be 0.
  const std::size_t groups = std::max<std::size_t>(1, (count + capacity - 1) / capacity);
  std::vector<std::size_t> sizes(groups, count / groups);
  for (std::size_t i = 0; i < count % groups; ++i) ++sizes[i];
  return sizes;
}

// Places the keys of one node in the key area [area_start, kBlockSize):
// packed at the end in entry order as real compilers do, or shuffled with
// gaps of junk between them. Returns each key's offset.
std::vector<std::size_t> PlaceKeys(Writer& writer, const std::vector<Key>& keys,
                                   std::size_t area_start) {
  std::vector<std::size_t> offsets(keys.size());
  std::size_t total = 0;
  for (const Key& key : keys) total += key.stored_bytes();
  // The subtraction is unsigned, so the keys must fit the area; a larger total would wrap to a
  // huge slack.
  const std::size_t slack = kBlockSize - area_start - total;
  if (!writer.options().shuffle_keys) {
    // All the slack stays between the entry table and the first key, and the last key ends at the
    // end of the block.
    std::size_t at = kBlockSize - total;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      offsets[i] = at;
      at += keys[i].stored_bytes();
    }
    return offsets;
  }
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), writer.random());
  std::vector<std::size_t> cuts;
  // Sorted random cuts divide the slack into gaps. With area_start 100, two 6-byte keys and cuts 3
  // and 7, the keys start at 103 and 113. The largest cut is at most the slack, so the last key
  // cannot pass the end of the block.
  for (std::size_t i = 0; i < keys.size(); ++i)
    cuts.push_back(writer.Uniform(static_cast<std::uint32_t>(slack)));
  std::sort(cuts.begin(), cuts.end());
  std::size_t at = area_start;
  std::size_t previous_cut = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    at += cuts[i] - previous_cut;
    previous_cut = cuts[i];
    // `order` picks which key comes next in the block, while offsets stay indexed by entry, so the
    // entry table remains in key order.
    offsets[order[i]] = at;
    at += keys[order[i]].stored_bytes();
  }
  return offsets;
}

// Encodes one node as a block: header, entry table, then the key area. Every node must have its
// block number by now, since child pointers are read from `nodes`. The neighbour arguments matter
// for leaves only.
Block EncodeNode(Writer& writer, const std::vector<Node>& nodes, const Node& node,
                 std::int32_t previous_leaf, std::int32_t next_leaf) {
  Block bytes(kBlockSize);
  writer.Fill(bytes, 0, kBlockSize);
  const std::size_t entry_size = node.leaf ? kLeafEntrySize : kIndexEntrySize;
  if (node.leaf) {
    StoreI32(bytes, 0, kLeafMarker);
    // The real compiler keeps the previous leaf here.
    StoreI32(bytes, 4,
             writer.options().junk ? static_cast<std::int32_t>(writer.JunkWord()) : previous_leaf);
    StoreI32(bytes, 8, next_leaf);
  } else {
    // The first child has no separator, so its pointer sits in the header, in the place where a
    // leaf has its marker. Entry i then points to child i + 1.
    StoreI32(bytes, 0, nodes[node.children[0]].block);
    StoreI32(bytes, 4, static_cast<std::int32_t>(writer.JunkWord()));
    StoreI32(bytes, 8, static_cast<std::int32_t>(writer.JunkWord()));
  }
  StoreU16(bytes, 12, static_cast<std::uint32_t>(node.keys.size()));
  StoreU16(bytes, 14, writer.JunkWord());

  const std::size_t area_start = kNodeHeaderSize + node.keys.size() * entry_size;
  const std::vector<std::size_t> offsets = PlaceKeys(writer, node.keys, area_start);
  for (std::size_t i = 0; i < node.keys.size(); ++i) {
    const Key& key = node.keys[i];
    const std::size_t at = kNodeHeaderSize + i * entry_size;
    StoreU16(bytes, at, static_cast<std::uint32_t>(offsets[i]));
    // The stored length is the key's own, even where the key takes more bytes in the block.
    StoreU16(bytes, at + 2, static_cast<std::uint32_t>(key.key_length));
    if (node.leaf) {
      StoreI32(bytes, at + 4, key.data_offset);
    } else {
      // The real compiler keeps the key's data offset in the bytes no
      // reader interprets.
      StoreI32(
          bytes, at + 4,
          writer.options().junk ? static_cast<std::int32_t>(writer.JunkWord()) : key.data_offset);
      StoreI32(bytes, at + 8, nodes[node.children[i + 1]].block);
    }
    StoreU16(bytes, offsets[i], key.address.zone);
    StoreU16(bytes, offsets[i] + 2, key.address.net);
    StoreU16(bytes, offsets[i] + 4, key.address.node);
    // A 6-byte key has no room for a point: writing one would overwrite what follows, or run past
    // the block when the key is last.
    if (key.key_length != kKeyLengthWithoutPoint)
      StoreU16(bytes, offsets[i] + 6, key.address.point);
  }
  return bytes;
}

// If 20 entries fit, a request of 4 gives 4, while 0 or 50 gives 20. Callers pass the largest key
// size in use, so that any mix of keys fits.
std::size_t Capacity(int requested, std::size_t entry_size, std::size_t key_bytes,
                     std::size_t minimum) {
  const std::size_t fits = (kBlockSize - kNodeHeaderSize) / (entry_size + key_bytes);
  std::size_t capacity =
      requested > 0 ? std::min<std::size_t>(fits, static_cast<std::size_t>(requested)) : fits;
  return std::max(capacity, minimum);
}

bool WriteFileBytes(const std::string& name, const Block& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the state tested
  // next.
  out.close();
  return static_cast<bool>(out);
}

bool DateBack(const std::string& name) {
  // The 64-bit factor is needed: an hour is 3600000000000 nanoseconds, too large for 32 bits.
  return SetModifiedTime(name, TimeOfDay() - std::int64_t{3600} * 1000000000);
}

}  // namespace

int WriteIndexPair(const std::string& base_name, const std::vector<NodelistEntry>& entries,
                   const IndexWriterOptions& options) {
  return WriteIndexPair(base_name, entries, options, nullptr);
}

// Returns the level count, or -1 if writing or dating a file fails. On failure *shape is left
// untouched, but files already written stay on disk.
int WriteIndexPair(const std::string& base_name, const std::vector<NodelistEntry>& entries,
                   const IndexWriterOptions& options, IndexShape* shape) {
  Writer writer(options);
  IndexShape result;

  // The data file, in the order given.
  Block data;
  std::vector<Key> keys;
  for (const NodelistEntry& entry : entries) {
    // Taken before the record is appended, so it is the record's start. Offsets are signed 32-bit,
    // which bounds the size of the data file.
    const auto offset = static_cast<std::int32_t>(data.size());
    result.data_offsets.push_back(offset);
    const Block record = EncodeRecord(writer, entry);
    data.insert(data.end(), record.begin(), record.end());
    // The record and its data offset are kept; only the key is left out.
    if (!entry.in_index) continue;
    Key key;
    key.address = entry.address;
    key.key_length = entry.key_length != 0 ? entry.key_length
                                           : (entry.address.point == 0 ? kKeyLengthWithoutPoint
                                                                       : kKeyLengthWithPoint);
    key.data_offset = offset;
    keys.push_back(key);
  }
  // Stable, so entries whose addresses compare equal keep their data-file order.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return CompareAddress(a.address, b.address) < 0;
  });

  std::size_t key_bytes = 6;
  // One large key lowers the capacity of all nodes, since it may land in any of them.
  for (const Key& key : keys) key_bytes = std::max(key_bytes, key.stored_bytes());
  const std::size_t leaf_capacity = Capacity(options.leaf_capacity, kLeafEntrySize, key_bytes, 1);
  const std::size_t index_capacity =
      Capacity(options.index_capacity, kIndexEntrySize, key_bytes, 1);

  // Leaves, then index levels upward until one node is left: the root.
  std::vector<Node> nodes;
  std::vector<std::size_t> level;
  std::size_t next = 0;
  for (std::size_t size : GroupSizes(keys.size(), leaf_capacity)) {
    Node leaf;
    leaf.keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(next),
                     keys.begin() + static_cast<std::ptrdiff_t>(next + size));
    // With no indexed entries the one leaf is empty and front() would be undefined.
    if (!leaf.keys.empty()) leaf.first_key = leaf.keys.front();
    next += size;
    level.push_back(nodes.size());
    nodes.push_back(leaf);
  }
  // Copied because `level` is replaced by each level above.
  const std::vector<std::size_t> leaves = level;
  std::vector<std::vector<std::size_t>> index_levels;
  int levels = 1;
  while (level.size() > 1) {
    std::vector<std::size_t> above;
    std::size_t child = 0;
    // A node with n separators has n + 1 children. With index_capacity 4, eleven leaves fall under
    // nodes of 4, 4 and 3 children, and one root above makes three levels. The capacity is at
    // least 1, so groups hold two or more at most and every pass shrinks the level.
    for (std::size_t size : GroupSizes(level.size(), index_capacity + 1)) {
      Node index;
      index.leaf = false;
      for (std::size_t i = 0; i < size; ++i, ++child) {
        // This refers into `nodes`, so the new node is appended only after the loop; push_back may
        // move the vector.
        const Node& below = nodes[level[child]];
        index.children.push_back(level[child]);
        // A separator is the first key of the leftmost leaf below its child.
        if (i > 0) index.keys.push_back(below.first_key);
      }
      // Passed upward so that the next level can use it as a separator without walking down to the
      // leaf.
      index.first_key = nodes[index.children.front()].first_key;
      above.push_back(nodes.size());
      nodes.push_back(index);
    }
    index_levels.push_back(above);
    level = above;
    ++levels;
  }

  // Block numbers: leaves first and the root last, as a real compiler
  // leaves them, or shuffled; unused blocks go in between.
  std::vector<int> slots(nodes.size(), 0);
  std::iota(slots.begin(), slots.end(), 0);
  if (options.shuffle_blocks) std::shuffle(slots.begin(), slots.end(), writer.random());
  for (int i = 0; i < options.unused_blocks; ++i) {
    // The bound is inclusive, so an unused block can also land after the last node.
    const auto at = writer.Uniform(static_cast<std::uint32_t>(slots.size()));
    slots.insert(slots.begin() + at, -1);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Position i is block i + 1, as block 0 is the control block. Slots {1, -1, 0} put node 1 in
    // block 1, leave block 2 unused and put node 0 in block 3.
    const auto block = static_cast<std::int32_t>(i + 1);
    if (slots[i] < 0)
      result.unused.push_back(block);
    else
      nodes[static_cast<std::size_t>(slots[i])].block = block;
  }
  const auto block_count = static_cast<std::int32_t>(slots.size() + 1);

  Block index(static_cast<std::size_t>(block_count) * kBlockSize);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // Neighbours are taken in key order, not file order, so the chain holds when blocks are
    // shuffled. Block 0 can't be a leaf, so 0 marks either end.
    const std::int32_t previous = i > 0 ? nodes[leaves[i - 1]].block : 0;
    const std::int32_t following = i + 1 < leaves.size() ? nodes[leaves[i + 1]].block : 0;
    const Node& leaf = nodes[leaves[i]];
    const Block bytes = EncodeNode(writer, nodes, leaf, previous, following);
    std::copy(bytes.begin(), bytes.end(),
              index.begin() + leaf.block * static_cast<std::ptrdiff_t>(kBlockSize));
  }
  for (const auto& index_level : index_levels) {
    for (std::size_t n : index_level) {
      const Block bytes = EncodeNode(writer, nodes, nodes[n], 0, 0);
      std::copy(bytes.begin(), bytes.end(),
                index.begin() + nodes[n].block * static_cast<std::ptrdiff_t>(kBlockSize));
    }
  }
  for (std::int32_t block : result.unused) {
    Block bytes(kBlockSize);
    writer.Fill(bytes, 0, kBlockSize);
    std::copy(bytes.begin(), bytes.end(),
              index.begin() + block * static_cast<std::ptrdiff_t>(kBlockSize));
  }

  // The control block, with the fields a real compiler fills.
  result.levels = levels;
  // The loop above ended with a single node in `level`, and that is the root.
  result.root_block = nodes[level.front()].block;
  result.first_leaf = nodes[leaves.front()].block;
  result.block_count = block_count;
  for (std::size_t n : leaves) result.leaves.push_back(nodes[n].block);
  // Levels were collected from the bottom up, so they are walked backwards to list the root first.
  for (auto it = index_levels.rbegin(); it != index_levels.rend(); ++it)
    for (std::size_t n : *it) result.index_nodes.push_back(nodes[n].block);

  Block control(kBlockSize);
  writer.Fill(control, 0, kBlockSize);
  StoreU16(control, 0, kRequiredBlockSize);
  StoreI32(control, 2, result.root_block);
  StoreI32(control, 6, block_count - 1);  // the last block
  StoreI32(control, 10, result.first_leaf);
  StoreI32(control, 14, result.leaves.back());
  StoreI32(control, 18, 0);  // no free list
  StoreU16(control, 22, static_cast<std::uint32_t>(levels));
  // Computed last, because it covers the 24 bytes before it; a change to any of those fields must
  // come before this line.
  StoreU16(control, 24, ControlBlockParity(control.data()));
  std::copy(control.begin(), control.end(), index.begin());

  const bool lower = options.lower_case_extensions;
  const std::string data_name = base_name + (lower ? ".dat" : ".DAT");
  const std::string index_name = base_name + (lower ? ".ndx" : ".NDX");
  if (!WriteFileBytes(data_name, data) || !WriteFileBytes(index_name, index)) return -1;
  // Done after both files are closed, since writing would set their times anew.
  if (options.stood_still && (!DateBack(data_name) || !DateBack(index_name))) return -1;
  if (shape != nullptr) *shape = result;
  return levels;
}

std::uint16_t ControlBlockParity(const unsigned char* control) {
  std::uint16_t parity = 0;
  for (std::size_t at = 0; at < 24; at += 2) {
    // Words 0x0200 and 0x0003 with the rest zero give 0x0203. The caller must supply at least 24
    // bytes; the parity word itself is not read.
    parity = static_cast<std::uint16_t>(parity ^ (control[at] | (control[at + 1] << 8)));
  }
  return parity;
}

}  // namespace kestrane::nodex
