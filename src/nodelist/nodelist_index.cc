// The nodelist reader's search of the B-tree and its walk of the data
// file's records; its files are opened and checked in nodelist_files.cc.
#include "nodelist/nodelist_index.h"

#include <limits>

namespace kestrane {

namespace {

// No valid tree is this deep: the limit ends a descent through child
// pointers that lead back up the tree.
constexpr int kMaxLevels = 64;

// Where an address falls among a node's keys: the first entry whose key is
// not below it (the count when there is none), and whether that key is the
// address.
struct Place {
  int entry = 0;
  bool equal = false;
};

// The scan from the first entry, which decodes every entry and key up to
// the place and no further: false when one of them is corrupt, so that a
// corrupt entry is met, or passed by, exactly where it always was.
bool ScanForPlace(ByteSpan block, bool leaf, int count, const NetAddress& address, Place* place) {
  for (int i = 0; i < count; ++i) {
    NetAddress key;
    if (!DecodeEntryKey(block, leaf, i, &key)) return false;
    const int order = CompareAddress(key, address);
    if (order >= 0) {
      *place = {i, order == 0};
      return true;
    }
  }
  *place = {count, false};
  return true;
}

// The same place by halving, in a node that IsSearchableNode passed: its
// keys do not decrease, so the first key not below the address is the one
// the scan stops at, and every entry is sound.
bool HalveForPlace(ByteSpan block, bool leaf, int count, const NetAddress& address, Place* place) {
  int low = 0;
  int high = count;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    NetAddress key;
    if (!DecodeEntryKey(block, leaf, middle, &key)) return false;
    if (CompareAddress(key, address) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  NetAddress key;
  if (low < count && !DecodeEntryKey(block, leaf, low, &key)) return false;
  *place = {low, low < count && CompareAddress(key, address) == 0};
  return true;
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

    Place place;
    const bool placed = node_searchable_
                            ? HalveForPlace(block, header.is_leaf(), count, address, &place)
                            : ScanForPlace(block, header.is_leaf(), count, address, &place);
    if (!placed) return Lookup::Failed;

    if (header.is_leaf()) {
      if (!place.equal) return Lookup::NotFound;
      *entry_found = place.entry;
      return Lookup::Found;
    }

    // The child left of the first key above the address; a key equal to
    // the address leads right of it, where the leaves hold that key.
    child = header.first_child;
    const int right_of = place.equal ? place.entry : place.entry - 1;
    if (right_of >= 0) {
      IndexEntry entry;
      if (!DecodeIndexEntry(block, right_of, &entry)) return Lookup::Failed;
      child = entry.child_block;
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
  if (const BlockCache::Kept* kept = kept_blocks_.Find(block_number)) {
    node_ = kept->bytes.data();
    node_searchable_ = kept->searchable;
    return true;
  }
  node_ = node_block_;
  node_searchable_ = false;
  if (!ReadBlock(block_number)) return false;
  node_searchable_ = IsSearchableNode(ByteSpan(node_block_));
  // Every search passes through the nodes above the leaves; a hub named
  // again, or a neighbour of one, lands in a leaf read before. A block
  // whose header does not decode is read again next time, as before.
  NodeHeader header;
  if (DecodeNodeHeader(ByteSpan(node_block_), &header)) {
    kept_blocks_.Keep(block_number, node_block_, header.is_leaf(), node_searchable_);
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
