// The nodelist reader's search of the B-tree and its walk of the data
// file's records; its files are opened and checked in nodelist_files.cc.
#include "nodelist/nodelist_index.h"

#include <limits>

namespace kestrane {

namespace {

// No valid tree is this deep: the limit ends a descent through child
// pointers that lead back up the tree.
constexpr int kMaxLevels = 64;

// The entry of a leaf `block` whose key is `address`, among its `count`
// entries in the order of their keys.
NodelistIndex::Lookup FindInLeaf(ByteSpan block, int count, const NetAddress& address,
                                 int* entry_found) {
  for (int i = 0; i < count; ++i) {
    LeafEntry entry;
    int order = 0;
    if (!DecodeLeafEntry(block, i, &entry) ||
        !CompareKey(block, entry.key_offset, entry.key_length, address, &order))
      return NodelistIndex::Lookup::Failed;
    if (order == 0) {
      *entry_found = i;
      return NodelistIndex::Lookup::Found;
    }
    if (order > 0) return NodelistIndex::Lookup::NotFound;
  }
  return NodelistIndex::Lookup::NotFound;
}

}  // namespace

NodelistIndex::Lookup NodelistIndex::Find(const NetAddress& address, NodeRecord* record) {
  return FindOrNext(&address, record);
}

NodelistIndex::Lookup NodelistIndex::NextKey(NodeRecord* record) {
  return FindOrNext(nullptr, record);
}

NodelistIndex::Lookup NodelistIndex::FindOrNext(const NetAddress* address, NodeRecord* record) {
  if (!is_open()) return Lookup::Failed;
  int entry = 0;
  const Lookup found = address != nullptr ? Descend(*address, &entry) : Advance(&entry);
  switch (found) {
    case Lookup::Found:
      leaf_pos_ = entry;
      break;
    case Lookup::NotFound:
      leaf_pos_ = kNoEntry;
      return found;
    case Lookup::Failed:
      leaf_pos_ = kBrokenEntry;
      return found;
  }
  if (record == nullptr) return Lookup::Found;
  return ReadCurrentRecord(record) ? Lookup::Found : Lookup::Failed;
}

NodelistIndex::Lookup NodelistIndex::Descend(const NetAddress& address, int* entry_found) {
  leaf_hops_ = 0;
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block_), &control)) return Lookup::Failed;
  std::int32_t child = control.root_block;
  for (int level = 0; level < kMaxLevels; ++level) {
    if (!ReadNodeBlock(child)) return Lookup::Failed;
    const ByteSpan block = CurrentNode();
    NodeHeader header;
    if (!DecodeNodeHeader(block, &header)) return Lookup::Failed;
    const int count = UsableEntryCount(header);
    if (count < 0) return Lookup::Failed;

    if (header.is_leaf()) return FindInLeaf(block, count, address, entry_found);

    // The child left of the first key above the address; a key equal to
    // the address leads right of it, where the leaves hold that key.
    child = header.first_child;
    for (int i = 0; i < count; ++i) {
      IndexEntry entry;
      int order = 0;
      if (!DecodeIndexEntry(block, i, &entry) ||
          !CompareKey(block, entry.key_offset, entry.key_length, address, &order))
        return Lookup::Failed;
      if (order > 0) break;
      child = entry.child_block;
      if (order == 0) break;
    }
  }
  return Lookup::Failed;
}

NodelistIndex::Lookup NodelistIndex::Advance(int* entry) {
  if (leaf_pos_ < 0) return Lookup::NotFound;
  NodeHeader header;
  if (!DecodeNodeHeader(CurrentNode(), &header)) return Lookup::Failed;
  const int count = UsableEntryCount(header);
  if (count < 0) return Lookup::Failed;
  if (leaf_pos_ + 1 < count) {
    *entry = leaf_pos_ + 1;
    return Lookup::Found;
  }

  if (header.next_leaf == 0) return Lookup::NotFound;
  // A walk over a sound chain meets each leaf once.
  if (++leaf_hops_ >= index_blocks_) return Lookup::Failed;
  if (!ReadNodeBlock(header.next_leaf)) return Lookup::Failed;
  NodeHeader next;
  if (!DecodeNodeHeader(CurrentNode(), &next) || !next.is_leaf()) return Lookup::Failed;
  const int next_count = UsableEntryCount(next);
  if (next_count < 0) return Lookup::Failed;
  // An empty leaf ends the walk; its own next_leaf is not followed.
  if (next_count == 0) return Lookup::NotFound;
  *entry = 0;
  return Lookup::Found;
}

bool NodelistIndex::ReadBlock(std::int32_t block_number) {
  return ReadBlockInto(block_number, block_number == 0 ? control_block_ : node_block_);
}

bool NodelistIndex::ReadBlockInto(std::int32_t block_number, unsigned char* target) {
  if (block_number < 0 || block_number >= kBlockNumberLimit) return false;
  const std::int64_t offset =
      static_cast<std::int64_t>(block_number) * static_cast<std::int64_t>(kBlockSize);
  FileError error;
  const std::int64_t got = index_->ReadAt(target, kBlockSize, offset, &error);
  if (got < 0) NoteReadFailure(index_name_, error);
  return got == static_cast<std::int64_t>(kBlockSize);
}

bool NodelistIndex::ReadNodeBlock(std::int32_t block_number) {
  // Block 0 is the control block and never a node.
  if (!IsNodeBlockNumber(block_number, index_blocks_)) {
    if (block_number >= index_blocks_) NoteBlockPastTheEnd(block_number);
    return false;
  }
  if (const unsigned char* kept = kept_blocks_.Find(block_number)) {
    node_ = kept;
    return true;
  }
  node_ = node_block_;
  if (!ReadBlock(block_number)) return false;
  // Every search passes through the nodes above the leaves; a hub named
  // again, or a neighbour of one, lands in a leaf read before. A block
  // whose header does not decode is read again next time, as before.
  NodeHeader header;
  if (DecodeNodeHeader(ByteSpan(node_block_), &header)) {
    kept_blocks_.Keep(block_number, node_block_, header.is_leaf());
  }
  return true;
}

bool NodelistIndex::ReadCurrentRecord(NodeRecord* record) {
  const ByteSpan block = CurrentNode();
  LeafEntry entry;
  NetAddress key;
  if (!DecodeLeafEntry(block, leaf_pos_, &entry) ||
      !DecodeKey(block, entry.key_offset, entry.key_length, &key))
    return false;
  next_offset_ = entry.data_offset;
  // The index leads to a record the data file does not have.
  if (entry.data_offset < 0) return false;
  if (entry.data_offset >= data_status_.size) {
    NoteRecordPastTheEnd(key, entry.data_offset);
    return false;
  }
  NodeRecord read;
  if (!ReadRecordAtNextOffset(&read)) return false;
  // A key leads to a record of its own zone, net and node; a point's
  // record carries its boss's number, and what its hub_node holds differs
  // among compilers. Another node's record would give another hub's
  // members: the key counts as unreadable.
  if (read.zone != key.zone || read.net != key.net || read.node != key.node) {
    NoteOtherRecord(key, read, entry.data_offset);
    return false;
  }
  *record = read;
  return true;
}

bool NodelistIndex::ReadNextRecord(NodeRecord* record) {
  if (!is_open() || record == nullptr) return false;
  return ReadRecordAtNextOffset(record);
}

bool NodelistIndex::ReadRecordAtNextOffset(NodeRecord* record) {
  if (next_offset_ < 0) return false;
  const unsigned char* head = nullptr;
  FileError error;
  const std::int64_t got = data_ahead_.Read(*data_, next_offset_, kNodeRecordSize, &head, &error);
  if (got < 0) {
    NoteReadFailure(data_name_, error);
    return false;
  }
  // The data ends where a record's head cannot be read whole: at the
  // file's end, or in bytes after the last record too few for one. A tail
  // is passed over, never read; one cut by the end ends the walk at the
  // next read.
  if (got != static_cast<std::int64_t>(kNodeRecordSize)) return false;
  NodeRecord read;
  if (!DecodeNodeRecord(ByteSpan(head, kNodeRecordSize), &read)) return false;
  // Data files end below 2 GiB; a record that would pass it counts as unreadable.
  const std::int64_t following = std::int64_t{next_offset_} + RecordLength(read);
  if (following > std::numeric_limits<std::int32_t>::max()) return false;
  *record = read;
  next_offset_ = static_cast<std::int32_t>(following);
  return true;
}

}  // namespace kestrane
