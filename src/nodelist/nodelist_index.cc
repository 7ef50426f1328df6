#include "nodelist/nodelist_index.h"

#include <cstring>
#include <limits>
#include <new>

#include "support/file_name.h"
#include "support/shared_open.h"

namespace kestrane {

namespace {

constexpr int kBusyFlagAttempts = 60;
constexpr int kOpenRetries = 60;

// The longest base name taken: both file names must fit a name buffer.
constexpr std::size_t kMaxBaseNameLength = 255;

// No valid tree is this deep: the limit ends a descent through child
// pointers that lead back up the tree.
constexpr int kMaxLevels = 64;

// Opens <base><extension>, read only, following a symbolic link there (an
// index kept elsewhere); -1 when it cannot be opened.
int OpenOneIndexFile(Platform& platform, const char* base_name, const char* extension) {
  char name[kNameBufferSize];
  char target[kNameBufferSize];
  if (DeriveName(base_name, extension, ExtensionRule::Append, name) != 0 ||
      platform.ResolveLinks(name, target, sizeof target, nullptr) != 0) {
    return -1;
  }
  return OpenWithRetry(platform, target, Access::ReadOnly, Creation::ExistingOnly,
                       ShareMode::DenyWrite, kOpenRetries, nullptr);
}

// Opens <base><upper>, or <base><lower> when no file of the upper-case name
// exists: nodelist compilers on Linux commonly write the extensions in lower
// case.
int OpenIndexFile(Platform& platform, const char* base_name, const char* upper, const char* lower) {
  char name[kNameBufferSize];
  if (DeriveName(base_name, upper, ExtensionRule::Append, name) != 0) return -1;
  if (platform.Exists(name)) return OpenOneIndexFile(platform, base_name, upper);
  return OpenOneIndexFile(platform, base_name, lower);
}

// The number of whole blocks in the index file. It bounds a NextKey walk
// (a chain of next_leaf pointers that comes back on itself would never end)
// and tells a block number past the end from a real one before reading.
std::int64_t CountBlocks(Platform& platform, int handle) {
  FileStatus status;
  if (platform.GetStatus(handle, &status, nullptr) != 0) return kBlockNumberLimit;
  return status.size / static_cast<std::int64_t>(kBlockSize);
}

}  // namespace

NodelistIndex::NodelistIndex(Platform& platform) : platform_(platform) {}

NodelistIndex::~NodelistIndex() { Close(); }

int NodelistIndex::Open(const char* base_name) {
  if (is_open()) Close();
  if (base_name == nullptr) return -1;
  const std::size_t base_length = std::strlen(base_name);
  if (base_length > kMaxBaseNameLength) return -1;

  busy_flag_.reset(new (std::nothrow) BusyFlag(platform_, base_name));
  if (busy_flag_ == nullptr || busy_flag_->Acquire(kBusyFlagAttempts, nullptr) != 0) {
    Close();
    return -1;
  }
  data_handle_ = OpenIndexFile(platform_, base_name, ".DAT", ".dat");
  if (data_handle_ == -1) {
    Close();
    return -1;
  }
  index_handle_ = OpenIndexFile(platform_, base_name, ".NDX", ".ndx");
  if (index_handle_ == -1 || ReadBlock(0) != 0) {
    Close();
    return -1;
  }
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block_), &control) ||
      control.block_size != kRequiredBlockSize) {
    Close();
    return -1;
  }
  index_blocks_ = CountBlocks(platform_, index_handle_);
  leaf_pos_ = -1;
  next_offset_ = 0;
  return 0;
}

void NodelistIndex::Close() {
  if (data_handle_ != -1) {
    platform_.Close(data_handle_);
    data_handle_ = -1;
  }
  if (index_handle_ != -1) {
    platform_.Close(index_handle_);
    index_handle_ = -1;
  }
  // Only now, with both files closed, may a writer take the index.
  busy_flag_.reset();
}

int NodelistIndex::Find(const NetAddress& address, NodeRecord* record) {
  return FindOrNext(&address, record);
}

int NodelistIndex::NextKey(NodeRecord* record) { return FindOrNext(nullptr, record); }

int NodelistIndex::FindOrNext(const NetAddress* address, NodeRecord* record) {
  if (!is_open()) return -2;
  const int position = address != nullptr ? Descend(*address) : Advance();
  leaf_pos_ = position;
  if (position < 0) return position;
  if (record == nullptr) return 0;
  return ReadCurrentRecord(record);
}

int NodelistIndex::Descend(const NetAddress& address) {
  leaf_hops_ = 0;
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block_), &control)) return -2;
  const ByteSpan block(node_block_);
  std::int32_t child = control.root_block;
  for (int level = 0; level < kMaxLevels; ++level) {
    if (ReadNodeBlock(child) != 0) return -2;
    NodeHeader header;
    if (!DecodeNodeHeader(block, &header)) return -2;
    const int count = UsableEntryCount(header);
    if (count < 0) return -2;

    if (header.is_leaf()) {
      for (int i = 0; i < count; ++i) {
        LeafEntry entry;
        int order = 0;
        if (!DecodeLeafEntry(block, i, &entry) ||
            !CompareKey(block, entry.key_offset, entry.key_length, address, &order))
          return -2;
        if (order == 0) return i;
        if (order > 0) return -1;
      }
      return -1;
    }

    // The child left of the first key above the address; a key equal to
    // the address leads right of it, where the leaves hold that key.
    child = header.first_child;
    for (int i = 0; i < count; ++i) {
      IndexEntry entry;
      int order = 0;
      if (!DecodeIndexEntry(block, i, &entry) ||
          !CompareKey(block, entry.key_offset, entry.key_length, address, &order))
        return -2;
      if (order > 0) break;
      child = entry.child_block;
      if (order == 0) break;
    }
  }
  return -2;
}

int NodelistIndex::Advance() {
  if (leaf_pos_ < 0) return -1;
  const ByteSpan block(node_block_);
  NodeHeader header;
  if (!DecodeNodeHeader(block, &header)) return -2;
  const int count = UsableEntryCount(header);
  if (count < 0) return -2;
  if (leaf_pos_ + 1 < count) return leaf_pos_ + 1;

  if (header.next_leaf == 0) return -1;
  // A walk over a sound chain meets each leaf once.
  if (++leaf_hops_ >= index_blocks_) return -2;
  if (ReadNodeBlock(header.next_leaf) != 0) return -2;
  NodeHeader next;
  if (!DecodeNodeHeader(block, &next) || !next.is_leaf()) return -2;
  const int next_count = UsableEntryCount(next);
  if (next_count < 0) return -2;
  // An empty leaf ends the walk; its own next_leaf is not followed.
  return next_count > 0 ? 0 : -1;
}

int NodelistIndex::ReadBlock(std::int32_t block_number) {
  if (block_number < 0 || block_number >= kBlockNumberLimit) return -1;
  unsigned char* target = block_number == 0 ? control_block_ : node_block_;
  const std::int64_t offset =
      static_cast<std::int64_t>(block_number) * static_cast<std::int64_t>(kBlockSize);
  const std::int64_t got = platform_.ReadAt(index_handle_, target, kBlockSize, offset, nullptr);
  return got == static_cast<std::int64_t>(kBlockSize) ? 0 : -1;
}

int NodelistIndex::ReadNodeBlock(std::int32_t block_number) {
  // Block 0 is the control block and never a node.
  if (!IsNodeBlockNumber(block_number, index_blocks_)) return -1;
  return ReadBlock(block_number);
}

int NodelistIndex::ReadCurrentRecord(NodeRecord* record) {
  LeafEntry entry;
  if (!DecodeLeafEntry(ByteSpan(node_block_), leaf_pos_, &entry)) return -2;
  next_offset_ = entry.data_offset;
  return ReadRecordAtNextOffset(record);
}

int NodelistIndex::ReadNextRecord(NodeRecord* record) {
  if (!is_open() || record == nullptr) return -2;
  return ReadRecordAtNextOffset(record);
}

int NodelistIndex::ReadRecordAtNextOffset(NodeRecord* record) {
  if (next_offset_ < 0) return -2;
  unsigned char head[kNodeRecordSize];
  if (platform_.ReadAt(data_handle_, head, sizeof head, next_offset_, nullptr) !=
      static_cast<std::int64_t>(sizeof head))
    return -2;
  const NodeRecord read = DecodeNodeRecord(head);
  // Data files end below 2 GiB; a record that would pass it counts as unreadable.
  const std::int64_t following = std::int64_t{next_offset_} + RecordLength(read);
  if (following > std::numeric_limits<std::int32_t>::max()) return -2;
  *record = read;
  next_offset_ = static_cast<std::int32_t>(following);
  return 0;
}

}  // namespace kestrane
