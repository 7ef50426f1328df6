#include "nodelist/index_layout.h"

namespace kestrane {

namespace {

constexpr std::size_t kPointKeyBytes = kKeyLengthWithPoint;

}  // namespace

bool DecodeControlBlock(ByteSpan block, ControlBlock* control) {
  ControlBlock decoded;
  if (!LoadU16(block, ControlBlock::kBlockSizeAt, &decoded.block_size) ||
      !LoadI32(block, ControlBlock::kRootBlockAt, &decoded.root_block) ||
      !LoadI32(block, ControlBlock::kFirstLeafAt, &decoded.first_leaf))
    return false;
  *control = decoded;
  return true;
}

bool DecodeNodeHeader(ByteSpan block, NodeHeader* header) {
  NodeHeader decoded;
  if (!LoadI32(block, NodeHeader::kFirstChildAt, &decoded.first_child) ||
      !LoadI32(block, NodeHeader::kNextLeafAt, &decoded.next_leaf) ||
      !LoadI16(block, NodeHeader::kEntryCountAt, &decoded.entry_count))
    return false;
  *header = decoded;
  return true;
}

int UsableEntryCount(const NodeHeader& header) {
  if (header.entry_count <= 0) return 0;
  const int limit = header.is_leaf() ? kMaxLeafEntries : kMaxIndexEntries;
  return header.entry_count > limit ? -1 : header.entry_count;
}

bool DecodeLeafEntry(ByteSpan block, int index, LeafEntry* entry) {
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

bool DecodeIndexEntry(ByteSpan block, int index, IndexEntry* entry) {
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

bool DecodeKey(ByteSpan block, std::uint16_t key_offset, std::uint16_t key_length,
               NetAddress* key) {
  // Any length but 6 is read as a key with a point; the key must lie inside
  // the block both as its stored length says and as it is read.
  const bool has_point = key_length != kKeyLengthWithoutPoint;
  if (!Fits(block, key_offset, key_length)) return false;
  if (has_point && !Fits(block, key_offset, kPointKeyBytes)) return false;
  NetAddress decoded;
  if (!LoadU16(block, key_offset + kKeyZoneAt, &decoded.zone) ||
      !LoadU16(block, key_offset + kKeyNetAt, &decoded.net) ||
      !LoadU16(block, key_offset + kKeyNodeAt, &decoded.node))
    return false;
  if (has_point && !LoadU16(block, key_offset + kKeyPointAt, &decoded.point)) return false;
  *key = decoded;
  return true;
}

bool CompareKey(ByteSpan block, std::uint16_t key_offset, std::uint16_t key_length,
                const NetAddress& address, int* result) {
  NetAddress key;
  if (!DecodeKey(block, key_offset, key_length, &key)) return false;
  // A key without point was decoded with point 0.
  *result = CompareAddress(key, address);
  return true;
}

bool DecodeEntryKey(ByteSpan block, bool leaf, int index, NetAddress* key) {
  if (leaf) {
    LeafEntry entry;
    return DecodeLeafEntry(block, index, &entry) &&
           DecodeKey(block, entry.key_offset, entry.key_length, key);
  }
  IndexEntry entry;
  return DecodeIndexEntry(block, index, &entry) &&
         DecodeKey(block, entry.key_offset, entry.key_length, key);
}

bool IsSearchableNode(ByteSpan block) {
  NodeHeader header;
  if (!DecodeNodeHeader(block, &header)) return false;
  const int count = UsableEntryCount(header);
  if (count < 0) return false;
  NetAddress previous;
  for (int i = 0; i < count; ++i) {
    NetAddress key;
    if (!DecodeEntryKey(block, header.is_leaf(), i, &key)) return false;
    if (i > 0 && CompareAddress(previous, key) > 0) return false;
    previous = key;
  }
  return true;
}

bool IsNodeBlockNumber(std::int32_t n, std::int64_t block_count) {
  return n > 0 && n < kBlockNumberLimit && n < block_count;
}

}  // namespace kestrane
