// The blocks of a version 7 nodelist index file (<base>.NDX), decoded field
// by field from their little-endian bytes. Every decoder is given the bytes
// it may look at and fails rather than read past them, so a corrupt index
// can never lead a reader outside its block buffer.
#ifndef KESTRANE_NODELIST_INDEX_LAYOUT_H_
#define KESTRANE_NODELIST_INDEX_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/address.h"

namespace kestrane {

using ByteSpan = std::span<const unsigned char>;

// Every block of the index file, the control block included.
inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::uint16_t kRequiredBlockSize = 512;  // control block's block_size

inline constexpr std::size_t kNodeHeaderSize = 16;
inline constexpr std::size_t kLeafEntrySize = 8;
inline constexpr std::size_t kIndexEntrySize = 12;
// As many entries as fit the block after the header (keys take room too).
inline constexpr int kMaxLeafEntries =
    static_cast<int>((kBlockSize - kNodeHeaderSize) / kLeafEntrySize);
inline constexpr int kMaxIndexEntries =
    static_cast<int>((kBlockSize - kNodeHeaderSize) / kIndexEntrySize);

inline constexpr std::int32_t kLeafMarker = -1;  // first_child of a leaf node

// Block numbers whose offset n * 512 still fits a signed 32-bit file offset.
inline constexpr std::int32_t kBlockNumberLimit =
    static_cast<std::int32_t>((std::int64_t{1} << 31) / static_cast<std::int64_t>(kBlockSize));

// Whether `width` bytes at `offset` lie wholly inside `bytes`.
[[nodiscard]] inline bool Fits(ByteSpan bytes, std::size_t offset, std::size_t width) {
  return offset <= bytes.size() && width <= bytes.size() - offset;
}

// The little-endian number of `width` bytes at `offset`, which the caller
// has checked to fit.
inline std::uint32_t AssembleLittleEndian(ByteSpan bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | bytes[offset + i - 1];
  return value;
}

// Little-endian loads of the field at `offset`; false (and *value untouched)
// when the field does not lie wholly inside `bytes`. Inline: a member walk
// decodes every record it passes, field by field, and the entries and keys
// below are inline for the same reason: a search decodes a few keys at
// every level of the tree, for every hub line.
[[nodiscard]] inline bool LoadU16(ByteSpan bytes, std::size_t offset, std::uint16_t* value) {
  if (!Fits(bytes, offset, 2)) return false;
  *value = static_cast<std::uint16_t>(AssembleLittleEndian(bytes, offset, 2));
  return true;
}
[[nodiscard]] inline bool LoadI16(ByteSpan bytes, std::size_t offset, std::int16_t* value) {
  if (!Fits(bytes, offset, 2)) return false;
  *value = static_cast<std::int16_t>(AssembleLittleEndian(bytes, offset, 2));
  return true;
}
[[nodiscard]] inline bool LoadI32(ByteSpan bytes, std::size_t offset, std::int32_t* value) {
  if (!Fits(bytes, offset, 4)) return false;
  *value = static_cast<std::int32_t>(AssembleLittleEndian(bytes, offset, 4));
  return true;
}

// Block 0. The real files carry more (last block, last leaf, free list,
// levels, a parity word); nothing here needs it.
struct ControlBlock {
  std::uint16_t block_size = 0;
  std::int32_t root_block = 0;
  std::int32_t first_leaf = 0;  // not used for reading

  // Where the fields stand in the block.
  static constexpr std::size_t kBlockSizeAt = 0;   // u16
  static constexpr std::size_t kRootBlockAt = 2;   // i32
  static constexpr std::size_t kFirstLeafAt = 10;  // i32
};
[[nodiscard]] bool DecodeControlBlock(ByteSpan block, ControlBlock* control);

// The 16-byte head of every other block.
struct NodeHeader {
  std::int32_t first_child = 0;  // kLeafMarker in a leaf; else the child below entry 0
  std::int32_t next_leaf = 0;    // leaves only: the next leaf in key order, 0 after the last
  std::int16_t entry_count = 0;  // 0 or less: no entries

  bool is_leaf() const { return first_child == kLeafMarker; }

  // Where the fields stand in the block; bytes 4 to 7 and 14, 15 are not
  // interpreted.
  static constexpr std::size_t kFirstChildAt = 0;   // i32
  static constexpr std::size_t kNextLeafAt = 8;     // i32
  static constexpr std::size_t kEntryCountAt = 12;  // i16
};
[[nodiscard]] bool DecodeNodeHeader(ByteSpan block, NodeHeader* header);

// The number of entries a node really has: 0 for a count of 0 or less, -1
// when the count is more than the block can hold (a corrupt block).
[[nodiscard]] int UsableEntryCount(const NodeHeader& header);

struct LeafEntry {
  std::uint16_t key_offset = 0;
  std::uint16_t key_length = 0;
  std::int32_t data_offset = 0;  // of the entry's record in the data file

  // Where the fields stand in the entry.
  static constexpr std::size_t kKeyOffsetAt = 0;   // u16
  static constexpr std::size_t kKeyLengthAt = 2;   // u16
  static constexpr std::size_t kDataOffsetAt = 4;  // i32
};
// Entry `index` of a leaf; false when it does not lie inside the block.
[[nodiscard]] inline bool DecodeLeafEntry(ByteSpan block, int index, LeafEntry* entry) {
  if (index < 0) return false;
  const std::size_t at = kNodeHeaderSize + static_cast<std::size_t>(index) * kLeafEntrySize;
  LeafEntry decoded;
  if (!LoadU16(block, at + LeafEntry::kKeyOffsetAt, &decoded.key_offset) ||
      !LoadU16(block, at + LeafEntry::kKeyLengthAt, &decoded.key_length) ||
      !LoadI32(block, at + LeafEntry::kDataOffsetAt, &decoded.data_offset))
    return false;
  *entry = decoded;
  return true;
}

struct IndexEntry {
  std::uint16_t key_offset = 0;
  std::uint16_t key_length = 0;
  std::int32_t child_block = 0;  // holds the keys from this one up to the next entry's

  // Where the fields stand in the entry; bytes 4 to 7 (the key's data
  // offset, in the real files) are not interpreted.
  static constexpr std::size_t kKeyOffsetAt = 0;   // u16
  static constexpr std::size_t kKeyLengthAt = 2;   // u16
  static constexpr std::size_t kChildBlockAt = 8;  // i32
};

// The key lengths of the real files: a key without point (zone, net and
// node, two bytes each), whose point counts as 0, and a key with one. Any
// length but 6 is read as a key with a point.
inline constexpr std::uint16_t kKeyLengthWithoutPoint = 6;
inline constexpr std::uint16_t kKeyLengthWithPoint = 8;

// Where an index key's fields stand: zone, net and node, then the point
// unless the key is kKeyLengthWithoutPoint long. All u16.
inline constexpr std::size_t kKeyZoneAt = 0;
inline constexpr std::size_t kKeyNetAt = 2;
inline constexpr std::size_t kKeyNodeAt = 4;
inline constexpr std::size_t kKeyPointAt = 6;
[[nodiscard]] inline bool DecodeIndexEntry(ByteSpan block, int index, IndexEntry* entry) {
  if (index < 0) return false;
  const std::size_t at = kNodeHeaderSize + static_cast<std::size_t>(index) * kIndexEntrySize;
  IndexEntry decoded;
  if (!LoadU16(block, at + IndexEntry::kKeyOffsetAt, &decoded.key_offset) ||
      !LoadU16(block, at + IndexEntry::kKeyLengthAt, &decoded.key_length) ||
      !LoadI32(block, at + IndexEntry::kChildBlockAt, &decoded.child_block))
    return false;
  *entry = decoded;
  return true;
}

// The key at key_offset: zone, net, node and, unless key_length is 6, the
// point. False when key_offset + key_length, or the bytes the key is read
// from, reach past the block.
[[nodiscard]] inline bool DecodeKey(ByteSpan block, std::uint16_t key_offset,
                                    std::uint16_t key_length, NetAddress* key) {
  // Any length but 6 is read as a key with a point; the key must lie inside
  // the block both as its stored length says and as it is read.
  const bool has_point = key_length != kKeyLengthWithoutPoint;
  if (!Fits(block, key_offset, key_length)) return false;
  if (has_point && !Fits(block, key_offset, kKeyLengthWithPoint)) return false;
  NetAddress decoded;
  if (!LoadU16(block, key_offset + kKeyZoneAt, &decoded.zone) ||
      !LoadU16(block, key_offset + kKeyNetAt, &decoded.net) ||
      !LoadU16(block, key_offset + kKeyNodeAt, &decoded.node))
    return false;
  if (has_point && !LoadU16(block, key_offset + kKeyPointAt, &decoded.point)) return false;
  *key = decoded;
  return true;
}

// The key of entry `index` of a leaf (`leaf`) or an index node; false when
// the entry or its key does not lie inside the block.
[[nodiscard]] inline bool DecodeEntryKey(ByteSpan block, bool leaf, int index, NetAddress* key) {
  if (leaf) {
    LeafEntry entry;
    return DecodeLeafEntry(block, index, &entry) &&
           DecodeKey(block, entry.key_offset, entry.key_length, key);
  }
  IndexEntry entry;
  return DecodeIndexEntry(block, index, &entry) &&
         DecodeKey(block, entry.key_offset, entry.key_length, key);
}

// Whether a node can be searched by halving: its entry count is one the
// block can hold, every entry and every key lies inside the block, and the
// keys do not decrease. A search that halves such a node lands where the
// scan from its first entry stops; in any other node only the scan meets a
// corrupt entry where it always has, and stops there or before.
[[nodiscard]] bool IsSearchableNode(ByteSpan block);

// Whether n can name a node block: block 0 is the control block, and the
// block must start inside the file (block_count blocks) and below 2 GiB.
[[nodiscard]] bool IsNodeBlockNumber(std::int32_t n, std::int64_t block_count);

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_INDEX_LAYOUT_H_
