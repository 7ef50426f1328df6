#include "nodelist/nodelist_index.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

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

// Opens <base><upper>, or <base><lower> when only a file of the lower-case
// name exists: nodelist compilers on Linux commonly write the extensions in
// lower case. `base` is the base name's directory and last component,
// `base_name` the whole base name. A symbolic link there is followed by
// the rule of Platform::Resolve (an index kept elsewhere). *failure names
// the file either way, and says why on -1.
int OpenIndexFile(Platform& platform, const ResolvedName& base, const char* base_name,
                  const char* upper, const char* lower, FileFailure* failure) {
  char name[kNameBufferSize];
  char entry[kNameBufferSize];
  if (DeriveName(base_name, upper, ExtensionRule::Append, name) != 0 ||
      DeriveName(base.entry.c_str(), upper, ExtensionRule::Append, entry) != 0) {
    *failure = FileFailure{std::string(base_name) + upper,
                           FileError{FailureClass::Other, kErrorNameTooLong}};
    return -1;
  }
  char lower_name[kNameBufferSize];
  char lower_entry[kNameBufferSize];
  if (!platform.ExistsAt(base.directory, entry) &&
      DeriveName(base_name, lower, ExtensionRule::Append, lower_name) == 0 &&
      DeriveName(base.entry.c_str(), lower, ExtensionRule::Append, lower_entry) == 0 &&
      platform.ExistsAt(base.directory, lower_entry)) {
    std::memcpy(name, lower_name, sizeof name);
    std::memcpy(entry, lower_entry, sizeof entry);
  }
  *failure = FileFailure{name, FileError{}};
  ResolvedName file;
  file.prefix = base.prefix;
  FileError error;
  if (platform.Resolve(base.directory, entry, LastLink::Followed, &file, &error) != 0) {
    failure->error = error;
    return -1;
  }
  const int handle =
      OpenWithRetry(platform, file.directory, file.entry.c_str(), Access::ReadOnly,
                    Creation::ExistingOnly, ShareMode::DenyWrite, kOpenRetries, &error);
  platform.Close(file.directory);
  if (handle == -1) *failure = FileFailure::AfterRetries(name, error, kOpenRetries);
  return handle;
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
  failure_ = FileFailure{};
  if (base_name == nullptr)
    return Fail(FileFailure{"", FileError{FailureClass::Other, kErrorBadRequest}});
  if (std::strlen(base_name) > kMaxBaseNameLength) {
    return Fail(FileFailure{base_name, FileError{FailureClass::Other, kErrorNameTooLong}});
  }

  // The base name's directory, held while the index is open: the busy flag
  // and both files are found in it, never by the name again.
  FileError error;
  if (platform_.Resolve(kWorkingDirectory, base_name, LastLink::Kept, &base_, &error) != 0) {
    return Fail(FileFailure{base_.name(), error});
  }
  busy_flag_.reset(new (std::nothrow)
                       BusyFlag(platform_, base_.directory, base_.entry.c_str(), base_name));
  if (busy_flag_ == nullptr) {
    return Fail(FileFailure{base_name, FileError{FailureClass::Other, kErrorNoMemory}});
  }
  if (busy_flag_->Acquire(kBusyFlagAttempts, &error) != 0) {
    FileFailure failure{busy_flag_->name()[0] != '\0' ? busy_flag_->name() : base_name, error};
    if (error.failure_class == FailureClass::AccessDenied) failure.attempts = kBusyFlagAttempts;
    return Fail(failure);
  }
  FileFailure failure;
  data_handle_ = OpenIndexFile(platform_, base_, base_name, ".DAT", ".dat", &failure);
  if (data_handle_ == -1) return Fail(failure);
  data_name_ = failure.file;
  index_handle_ = OpenIndexFile(platform_, base_, base_name, ".NDX", ".ndx", &failure);
  if (index_handle_ == -1) return Fail(failure);
  index_name_ = failure.file;
  if (ReadBlock(0) != 0) {
    failure.detail = "not a version 7 index (shorter than its control block)";
    return Fail(failure);
  }
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block_), &control) ||
      control.block_size != kRequiredBlockSize) {
    failure.detail =
        "not a version 7 index (block size " + std::to_string(control.block_size) + ")";
    return Fail(failure);
  }
  index_blocks_ = CountBlocks(platform_, index_handle_);
  upper_blocks_.Clear();
  data_ahead_.Clear();
  read_failure_ = FileFailure{};
  leaf_pos_ = -1;
  next_offset_ = 0;
  return 0;
}

void NodelistIndex::NoteReadFailure(const std::string& name, const FileError& error) {
  if (read_failure_.file.empty()) read_failure_ = FileFailure{name, error};
}

int NodelistIndex::Fail(FileFailure failure) {
  Close();
  failure_ = std::move(failure);
  return -1;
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
  if (base_.directory != -1) {
    platform_.Close(base_.directory);
    base_.directory = -1;
  }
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
  FileError error;
  const std::int64_t got = platform_.ReadAt(index_handle_, target, kBlockSize, offset, &error);
  if (got < 0) NoteReadFailure(index_name_, error);
  return got == static_cast<std::int64_t>(kBlockSize) ? 0 : -1;
}

int NodelistIndex::ReadNodeBlock(std::int32_t block_number) {
  // Block 0 is the control block and never a node.
  if (!IsNodeBlockNumber(block_number, index_blocks_)) return -1;
  if (const unsigned char* kept = upper_blocks_.Find(block_number)) {
    std::memcpy(node_block_, kept, kBlockSize);
    return 0;
  }
  if (ReadBlock(block_number) != 0) return -1;
  // Every search passes through the nodes above the leaves.
  NodeHeader header;
  if (DecodeNodeHeader(ByteSpan(node_block_), &header) && !header.is_leaf()) {
    upper_blocks_.Keep(block_number, node_block_);
  }
  return 0;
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
  FileError error;
  const std::int64_t got =
      data_ahead_.Read(platform_, data_handle_, next_offset_, sizeof head, head, &error);
  if (got < 0) NoteReadFailure(data_name_, error);
  if (got != static_cast<std::int64_t>(sizeof head)) return -2;
  NodeRecord read;
  if (!DecodeNodeRecord(ByteSpan(head), &read)) return -2;
  // Data files end below 2 GiB; a record that would pass it counts as unreadable.
  const std::int64_t following = std::int64_t{next_offset_} + RecordLength(read);
  if (following > std::numeric_limits<std::int32_t>::max()) return -2;
  *record = read;
  next_offset_ = static_cast<std::int32_t>(following);
  return 0;
}

}  // namespace kestrane
