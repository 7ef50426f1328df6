#include "nodelist/nodelist_index.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "support/shared_file.h"

namespace kestrane {

namespace {

constexpr int kBusyFlagAttempts = 60;
constexpr int kOpenRetries = 60;

// Both file names are built in one name buffer with a 4-character extension.
constexpr std::size_t kMaxBaseNameLength = kNameBufferSize - 5;

// No valid tree is this deep: the limit ends a descent through child
// pointers that lead back up the tree.
constexpr int kMaxLevels = 64;

void BuildName(char* name, const char* base_name, std::size_t base_length, const char* extension) {
  std::memcpy(name, base_name, base_length);
  std::memcpy(name + base_length, extension, std::strlen(extension) + 1);
}

// Opens <base><upper>, or <base><lower> when no file of the upper-case name
// exists: nodelist compilers on Linux commonly write the extensions in lower
// case.
int OpenIndexFile(const char* base_name, std::size_t base_length, const char* upper,
                  const char* lower, const SleepFunction& sleep) {
  char name[kNameBufferSize];
  BuildName(name, base_name, base_length, upper);
  const int handle = OpenWithRetry(name, Access::ReadOnly, Creation::ExistingOnly,
                                   ShareMode::DenyWrite, kOpenRetries, sleep);
  if (handle != -1 || FileExists(name)) return handle;
  BuildName(name, base_name, base_length, lower);
  return OpenWithRetry(name, Access::ReadOnly, Creation::ExistingOnly, ShareMode::DenyWrite,
                       kOpenRetries, sleep);
}

// The number of whole blocks in the index file. It bounds a NextKey walk
// (a chain of next_leaf pointers that comes back on itself would never end)
// and tells a block number past the end from a real one before reading.
std::int64_t CountBlocks(int handle) {
  const std::int64_t size = FileSize(handle);
  if (size < 0) return kBlockNumberLimit;
  return size / static_cast<std::int64_t>(kBlockSize);
}

}  // namespace

NodelistIndex::NodelistIndex(SleepFunction sleep_function) : sleep(std::move(sleep_function)) {}

NodelistIndex::~NodelistIndex() { Close(); }

int NodelistIndex::Open(const char* base_name) {
  if (is_open()) Close();
  if (base_name == nullptr) return -1;
  const std::size_t base_length = std::strlen(base_name);
  if (base_length > kMaxBaseNameLength) return -1;

  busy_flag.reset(new (std::nothrow) BusyFlag(base_name, sleep));
  if (busy_flag == nullptr || busy_flag->Acquire(kBusyFlagAttempts) != 0) {
    Close();
    return -1;
  }
  data_handle = OpenIndexFile(base_name, base_length, ".DAT", ".dat", sleep);
  if (data_handle == -1) {
    Close();
    return -1;
  }
  index_handle = OpenIndexFile(base_name, base_length, ".NDX", ".ndx", sleep);
  if (index_handle == -1 || ReadBlock(0) != 0) {
    Close();
    return -1;
  }
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block), &control) ||
      control.block_size != kRequiredBlockSize) {
    Close();
    return -1;
  }
  index_blocks = CountBlocks(index_handle);
  leaf_pos = -1;
  next_offset = 0;
  return 0;
}

void NodelistIndex::Close() {
  if (data_handle != -1) {
    CloseHandle(data_handle);
    data_handle = -1;
  }
  if (index_handle != -1) {
    CloseHandle(index_handle);
    index_handle = -1;
  }
  // Only now, with both files closed, may a writer take the index.
  busy_flag.reset();
}

int NodelistIndex::Find(const NetAddress& address, NodeRecord* record) {
  return FindOrNext(&address, record);
}

int NodelistIndex::NextKey(NodeRecord* record) { return FindOrNext(nullptr, record); }

int NodelistIndex::FindOrNext(const NetAddress* address, NodeRecord* record) {
  if (!is_open()) return -2;
  const int position = address != nullptr ? Descend(*address) : Advance();
  leaf_pos = position;
  if (position < 0) return position;
  if (record == nullptr) return 0;
  return ReadCurrentRecord(record);
}

int NodelistIndex::Descend(const NetAddress& address) {
  leaf_hops = 0;
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block), &control)) return -2;
  const ByteSpan block(node_block);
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
  if (leaf_pos < 0) return -1;
  const ByteSpan block(node_block);
  NodeHeader header;
  if (!DecodeNodeHeader(block, &header)) return -2;
  const int count = UsableEntryCount(header);
  if (count < 0) return -2;
  if (leaf_pos + 1 < count) return leaf_pos + 1;

  if (header.next_leaf == 0) return -1;
  // A walk over a sound chain meets each leaf once.
  if (++leaf_hops >= index_blocks) return -2;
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
  unsigned char* target = block_number == 0 ? control_block : node_block;
  const std::int64_t offset =
      static_cast<std::int64_t>(block_number) * static_cast<std::int64_t>(kBlockSize);
  const std::int64_t got = ReadAt(index_handle, target, kBlockSize, offset);
  return got == static_cast<std::int64_t>(kBlockSize) ? 0 : -1;
}

int NodelistIndex::ReadNodeBlock(std::int32_t block_number) {
  // Block 0 is the control block and never a node.
  if (!IsNodeBlockNumber(block_number, index_blocks)) return -1;
  return ReadBlock(block_number);
}

int NodelistIndex::ReadCurrentRecord(NodeRecord* record) {
  LeafEntry entry;
  if (!DecodeLeafEntry(ByteSpan(node_block), leaf_pos, &entry)) return -2;
  next_offset = entry.data_offset;
  return ReadRecordAtNextOffset(record);
}

int NodelistIndex::ReadNextRecord(NodeRecord* record) {
  if (!is_open() || record == nullptr) return -2;
  return ReadRecordAtNextOffset(record);
}

int NodelistIndex::ReadRecordAtNextOffset(NodeRecord* record) {
  if (next_offset < 0) return -2;
  unsigned char head[kNodeRecordSize];
  if (ReadAt(data_handle, head, sizeof head, next_offset) != static_cast<std::int64_t>(sizeof head))
    return -2;
  const NodeRecord read = DecodeNodeRecord(head);
  // Data files end below 2 GiB; a record that would pass it counts as unreadable.
  const std::int64_t following = std::int64_t{next_offset} + RecordLength(read);
  if (following > std::numeric_limits<std::int32_t>::max()) return -2;
  *record = read;
  next_offset = static_cast<std::int32_t>(following);
  return 0;
}

}  // namespace kestrane
