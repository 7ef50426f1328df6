/*
 * Decodes the fixed fields of index blocks and checks a node before it is searched: its header
 * gives the entry count, which bounds the pass over its keys.
 */
#include "nodelist/index_layout.h"

namespace kestrane {

bool DecodeControlBlock(ByteSpan block, ControlBlock* control) {
  // Decoded into a local first, so a block too short for some field leaves *control untouched.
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
  // (512 - 16) / 8 allows 62 entries in a leaf, (512 - 16) / 12 only 41 in an index node.
  const int limit = header.is_leaf() ? kMaxLeafEntries : kMaxIndexEntries;
  return header.entry_count > limit ? -1 : header.entry_count;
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
    // Equal neighbours pass; a node without entries skips the loop and counts as searchable.
    if (i > 0 && CompareAddress(previous, key) > 0) return false;
    previous = key;
  }
  return true;
}

bool IsNodeBlockNumber(std::int32_t n, std::int64_t block_count) {
  // The limit is 2^31 / 512 = 4194304, so the highest block allowed starts at 2147483136.
  return n > 0 && n < kBlockNumberLimit && n < block_count;
}

}  // namespace kestrane
