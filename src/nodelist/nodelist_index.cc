#include "nodelist/nodelist_index.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "support/file_name.h"

namespace kestrane {

namespace {

constexpr int kBusyFlagAttempts = 60;
constexpr int kOpenRetries = 60;

// The longest base name taken: both file names must fit a name buffer.
constexpr std::size_t kMaxBaseNameLength = kNameBufferSize - 5;

// No valid tree is this deep: the limit ends a descent through child
// pointers that lead back up the tree.
constexpr int kMaxLevels = 64;

// Finds <base><upper>, or <base><lower> when only a file of the lower-case
// name exists (nodelist compilers on Linux commonly write the extensions in
// lower case), and makes one attempt to open it. `base` is the base name's
// directory and last component, `base_name` the whole base name. A symbolic
// link there is followed by the rule of Platform::Resolve (an index kept
// elsewhere); *file keeps the directory it was found in. *failure names the
// file either way (as the base name gives it), and says why on -1.
int OpenIndexFile(Platform& platform, const ResolvedName& base, const char* base_name,
                  const char* upper, const char* lower, ResolvedName* file, FileFailure* failure) {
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
  file->prefix = base.prefix;
  FileError error;
  if (platform.Resolve(base.directory, entry, LastLink::Followed, file, &error) != 0) {
    *failure = FileFailure::Unresolved(*file, error);
    return -1;
  }
  const int handle = platform.OpenAt(file->directory, file->entry.c_str(), Access::ReadOnly,
                                     Creation::ExistingOnly, ShareMode::DenyWrite, &error);
  if (handle == -1) failure->error = error;
  return handle;
}

// The number of whole blocks in the index file, of its size. It bounds a
// NextKey walk (a chain of next_leaf pointers that comes back on itself
// would never end) and tells a block number past the end from a real one
// before reading.
std::int64_t CountBlocks(const FileStatus& status) {
  return status.size / static_cast<std::int64_t>(kBlockSize);
}

// A failure that continues the file's name as a sentence.
FileFailure Sentence(const std::string& file, std::string detail, std::string other = {}) {
  FileFailure failure{file, FileError{}};
  failure.detail = std::move(detail);
  failure.sentence = true;
  failure.other_file = std::move(other);
  return failure;
}

}  // namespace

NodelistIndex::NodelistIndex(Platform& platform) : platform_(platform) {}

NodelistIndex::~NodelistIndex() { Close(); }

int NodelistIndex::Open(const char* base_name) {
  ResetAttempts();
  for (;;) {
    switch (TryOpen(base_name)) {
      case Attempt::Done:
        return 0;
      case Attempt::Failed:
        return -1;
      case Attempt::Busy:
        WaitBeforeRetry(platform_);
        break;
    }
  }
}

void NodelistIndex::ResetAttempts() {
  busy_steps_ = 0;
  data_retries_ = 0;
  index_retries_ = 0;
  snapshot_attempts_ = 0;
}

NodelistIndex::Attempt NodelistIndex::TryOpen(const char* base_name) {
  failure_ = FileFailure{};
  // The busy flag is still held from an attempt that waits for the files.
  if (waiting_for_files_) {
    waiting_for_files_ = false;
    return OpenFiles(base_name);
  }
  if (busy_flag_ != nullptr) Close();
  if (base_name == nullptr) {
    return FailAttempt(FileFailure{"", FileError{FailureClass::Other, kErrorBadRequest}});
  }
  if (std::strlen(base_name) > kMaxBaseNameLength) {
    return FailAttempt(FileFailure{base_name, FileError{FailureClass::Other, kErrorNameTooLong}});
  }

  // The base name's directory, held while the index is open: the busy flag
  // and both files are found in it, never by the name again.
  FileError error;
  if (platform_.Resolve(kWorkingDirectory, base_name, LastLink::Kept, &base_, &error) != 0) {
    return FailAttempt(FileFailure::Unresolved(base_, error));
  }
  if (NotABaseName(base_name, &failure_)) return FailAttempt(failure_);
  busy_flag_.reset(new (std::nothrow)
                       BusyFlag(platform_, base_.directory, base_.entry.c_str(), base_name));
  if (busy_flag_ == nullptr) {
    return FailAttempt(FileFailure{base_name, FileError{FailureClass::Other, kErrorNoMemory}});
  }
  const char* flag_name = busy_flag_->name()[0] != '\0' ? busy_flag_->name() : base_name;
  switch (busy_flag_->TryAcquire(&error)) {
    case BusyFlag::Step::Held:
      break;
    case BusyFlag::Step::Failed:
      return FailAttempt(FileFailure{flag_name, error});
    case BusyFlag::Step::Busy:
      // Counted as attempts, not retries: the 60th refused hold step ends it.
      if (++busy_steps_ < kBusyFlagAttempts) return Busy();
      FileFailure failure{flag_name, error};
      if (error.failure_class == FailureClass::AccessDenied) failure.attempts = kBusyFlagAttempts;
      return FailAttempt(failure);
  }
  return OpenFiles(base_name);
}

NodelistIndex::Attempt NodelistIndex::OpenFiles(const char* base_name) {
  FileFailure failure;
  FileError error;
  data_handle_ = OpenIndexFile(platform_, base_, base_name, ".DAT", ".dat", &data_file_, &failure);
  if (data_handle_ == -1) return Refused(failure, &data_retries_, kOpenRetries);
  data_name_ = failure.file;
  index_handle_ =
      OpenIndexFile(platform_, base_, base_name, ".NDX", ".ndx", &index_file_, &failure);
  if (index_handle_ == -1) return Refused(failure, &index_retries_, kOpenRetries);
  index_name_ = failure.file;
  // What each file is as it is opened; EndReading asks again.
  if (platform_.GetStatus(data_handle_, &data_status_, &error) != 0) {
    return FailAttempt(FileFailure{data_name_, error});
  }
  if (platform_.GetStatus(index_handle_, &index_status_, &error) != 0) {
    return FailAttempt(FileFailure{index_name_, error});
  }
  index_blocks_ = CountBlocks(index_status_);
  if (!ReadBlock(0)) {
    failure.detail = "not a version 7 index (shorter than its control block)";
    return FailAttempt(failure);
  }
  // Nothing of the file's bytes goes into the message: an index file may
  // be anything, planted by anyone.
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block_), &control) ||
      control.block_size != kRequiredBlockSize) {
    failure.detail = "not a version 7 index";
    return FailAttempt(failure);
  }
  upper_blocks_.Clear();
  data_ahead_.Clear();
  read_failure_ = FileFailure{};
  snapshot_failure_ = FileFailure{};
  end_checked_ = false;
  leaf_pos_ = kNoEntry;
  next_offset_ = 0;
  return Attempt::Done;
}

bool NodelistIndex::NotABaseName(const char* base_name, FileFailure* failure) {
  // A directory: its name ends in a separator, or it names one beside which
  // there are no index files (the files would be <dir>.DAT and <dir>.NDX,
  // and its busy flag would go into the directory's parent).
  FileStatus status;
  const bool directory =
      base_.entry == "." || base_.entry == ".." ||
      (platform_.GetStatusAt(base_.directory, base_.entry.c_str(), &status, nullptr) == 0 &&
       status.directory && !platform_.ExistsAt(base_.directory, (base_.entry + ".DAT").c_str()) &&
       !platform_.ExistsAt(base_.directory, (base_.entry + ".dat").c_str()));
  if (!directory) return false;
  *failure = FileFailure{base_name, FileError{FailureClass::Other, EISDIR}};
  failure->detail =
      "a directory, not the nodelist's base name (the index files' name without "
      ".NDX and .DAT, as in NODEX)";
  return true;
}

NodelistIndex::Attempt NodelistIndex::Busy() {
  Close();
  return Attempt::Busy;
}

NodelistIndex::Attempt NodelistIndex::Refused(FileFailure failure, int* count, int limit) {
  if (failure.error.failure_class != FailureClass::AccessDenied) return FailAttempt(failure);
  if (*count >= limit) {
    failure.retries = limit;
    return FailAttempt(failure);
  }
  ++*count;
  // The files go, the busy flag stays: the index is still in use, and a
  // compiler that wants it to itself waits until this reader is done.
  CloseFiles();
  waiting_for_files_ = true;
  return Attempt::Busy;
}

NodelistIndex::Attempt NodelistIndex::FailAttempt(FileFailure failure) {
  Fail(std::move(failure));
  return Attempt::Failed;
}

NodelistIndex::Attempt NodelistIndex::EndReading() {
  if (!is_open()) return Attempt::Failed;
  const struct {
    int handle;
    const ResolvedName& file;
    const FileStatus& opened;
    const std::string& name;
  } files[] = {{data_handle_, data_file_, data_status_, data_name_},
               {index_handle_, index_file_, index_status_, index_name_}};
  for (const auto& f : files) {
    if (snapshot_broken()) break;
    // The file as it is now, and what its name now names (nothing, when
    // another program has just deleted it).
    FileStatus now;
    FileStatus named;
    FileError error;
    if (platform_.GetStatus(f.handle, &now, &error) != 0) {
      return FailAttempt(FileFailure{f.name, error});
    }
    const bool gone =
        platform_.GetStatusAt(f.file.directory, f.file.entry.c_str(), &named, &error) != 0;
    if (gone && error.failure_class != FailureClass::NotFound) {
      return FailAttempt(FileFailure{f.name, error});
    }
    if (gone || !named.SameFile(f.opened) || !now.SameFile(f.opened) || now.size != f.opened.size ||
        now.modified != f.opened.modified) {
      snapshot_failure_ = Sentence(f.name, "changed while it was read");
    }
  }
  if (!snapshot_broken()) return Attempt::Done;
  // Another program is most likely rewriting the nodelist: as for a hold,
  // let go, wait and start again, as often as the busy flag is attempted.
  if (++snapshot_attempts_ < kBusyFlagAttempts) return Busy();
  FileFailure failure = snapshot_failure_;
  failure.attempts = kBusyFlagAttempts;
  return FailAttempt(failure);
}

void NodelistIndex::NoteCutShort(std::int64_t at) {
  if (snapshot_broken()) return;
  snapshot_failure_ = Sentence(data_name_, "is cut short at byte " + std::to_string(at));
}

void NodelistIndex::NoteMismatch() {
  if (snapshot_broken()) return;
  snapshot_failure_ = Sentence(index_name_, "does not match", data_name_);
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
  CloseFiles();
  waiting_for_files_ = false;
  // Only now, with both files closed, may a writer take the index.
  busy_flag_.reset();
  if (base_.directory != -1) platform_.Close(base_.directory);
  base_.directory = -1;
}

void NodelistIndex::CloseFiles() {
  for (int* handle : {&data_handle_, &index_handle_}) {
    if (*handle != -1) platform_.Close(*handle);
    *handle = -1;
  }
  for (ResolvedName* file : {&data_file_, &index_file_}) {
    if (file->directory != -1) platform_.Close(file->directory);
    file->directory = -1;
  }
}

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
  const ByteSpan block(node_block_);
  std::int32_t child = control.root_block;
  for (int level = 0; level < kMaxLevels; ++level) {
    if (!ReadNodeBlock(child)) return Lookup::Failed;
    NodeHeader header;
    if (!DecodeNodeHeader(block, &header)) return Lookup::Failed;
    const int count = UsableEntryCount(header);
    if (count < 0) return Lookup::Failed;

    if (header.is_leaf()) {
      for (int i = 0; i < count; ++i) {
        LeafEntry entry;
        int order = 0;
        if (!DecodeLeafEntry(block, i, &entry) ||
            !CompareKey(block, entry.key_offset, entry.key_length, address, &order))
          return Lookup::Failed;
        if (order == 0) {
          *entry_found = i;
          return Lookup::Found;
        }
        if (order > 0) return Lookup::NotFound;
      }
      return Lookup::NotFound;
    }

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
  const ByteSpan block(node_block_);
  NodeHeader header;
  if (!DecodeNodeHeader(block, &header)) return Lookup::Failed;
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
  if (!DecodeNodeHeader(block, &next) || !next.is_leaf()) return Lookup::Failed;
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
  const std::int64_t got = platform_.ReadAt(index_handle_, target, kBlockSize, offset, &error);
  if (got < 0) NoteReadFailure(index_name_, error);
  return got == static_cast<std::int64_t>(kBlockSize);
}

bool NodelistIndex::ReadNodeBlock(std::int32_t block_number) {
  // Block 0 is the control block and never a node.
  if (!IsNodeBlockNumber(block_number, index_blocks_)) return false;
  if (const unsigned char* kept = upper_blocks_.Find(block_number)) {
    std::memcpy(node_block_, kept, kBlockSize);
    return true;
  }
  if (!ReadBlock(block_number)) return false;
  // Every search passes through the nodes above the leaves.
  NodeHeader header;
  if (DecodeNodeHeader(ByteSpan(node_block_), &header) && !header.is_leaf()) {
    upper_blocks_.Keep(block_number, node_block_);
  }
  return true;
}

bool NodelistIndex::ReadCurrentRecord(NodeRecord* record) {
  const ByteSpan block(node_block_);
  LeafEntry entry;
  NetAddress key;
  if (!DecodeLeafEntry(block, leaf_pos_, &entry) ||
      !DecodeKey(block, entry.key_offset, entry.key_length, &key))
    return false;
  next_offset_ = entry.data_offset;
  // The index leads to a record the data file does not have.
  if (entry.data_offset < 0) return false;
  if (entry.data_offset >= data_status_.size) {
    NoteCutShort(data_status_.size);
    return false;
  }
  NodeRecord read;
  if (!ReadRecordAtNextOffset(&read)) return false;
  // The record must be the key's: the same zone, net and node, and for a
  // key with a point a point's record, which keeps its number where a
  // node's keeps its hub's.
  const bool point = key.point != 0;
  if (read.zone != key.zone || read.net != key.net || read.node != key.node ||
      (point && ((read.node_flags & kFlagPoint) == 0 || read.hub_node != key.point))) {
    NoteMismatch();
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
  unsigned char head[kNodeRecordSize];
  FileError error;
  const std::int64_t got =
      data_ahead_.Read(platform_, data_handle_, next_offset_, sizeof head, head, &error);
  if (got < 0) {
    NoteReadFailure(data_name_, error);
    return false;
  }
  if (got != static_cast<std::int64_t>(sizeof head)) {
    // The end of the data, where a record ends: a walk ends there, as long
    // as the index has nothing beyond it. Anywhere else a record's head is
    // cut short.
    const std::int64_t end = next_offset_ + got;
    if (got > 0 || end != data_status_.size || KeyPastTheEnd()) NoteCutShort(end);
    return false;
  }
  NodeRecord read;
  if (!DecodeNodeRecord(ByteSpan(head), &read)) return false;
  const std::int64_t following = std::int64_t{next_offset_} + RecordLength(read);
  // The record's tail goes past the end of the data.
  if (following > data_status_.size) {
    NoteCutShort(data_status_.size);
    return false;
  }
  // Data files end below 2 GiB; a record that would pass it counts as unreadable.
  if (following > std::numeric_limits<std::int32_t>::max()) return false;
  *record = read;
  next_offset_ = static_cast<std::int32_t>(following);
  return true;
}

// A data file cut exactly where a record ends looks like a whole one to a
// walk. Only the index can tell: once a run, when a walk meets the end, its
// leaves are read for an entry whose record lies at or past that end. The
// leaves are read into a buffer of their own, so that the search position
// stays as it was. A leaf that cannot be read ends the look (a corrupt
// index is reported where it is searched).
bool NodelistIndex::KeyPastTheEnd() {
  if (end_checked_) return false;
  end_checked_ = true;
  ControlBlock control;
  if (!DecodeControlBlock(ByteSpan(control_block_), &control)) return false;
  unsigned char leaf[kBlockSize];
  const ByteSpan block(leaf);
  // Down the first children to the first leaf, then along the chain.
  std::int32_t number = control.root_block;
  NodeHeader header;
  for (int level = 0;; ++level) {
    if (level == kMaxLevels || !IsNodeBlockNumber(number, index_blocks_) ||
        !ReadBlockInto(number, leaf) || !DecodeNodeHeader(block, &header))
      return false;
    if (header.is_leaf()) break;
    number = header.first_child;
  }
  for (std::int64_t hops = 0; hops < index_blocks_; ++hops) {
    const int count = UsableEntryCount(header);
    for (int i = 0; i < count; ++i) {
      LeafEntry entry;
      if (DecodeLeafEntry(block, i, &entry) && entry.data_offset >= data_status_.size) return true;
    }
    number = header.next_leaf;
    if (count <= 0 || number == 0 || !IsNodeBlockNumber(number, index_blocks_) ||
        !ReadBlockInto(number, leaf) || !DecodeNodeHeader(block, &header) || !header.is_leaf())
      return false;
  }
  return false;
}

}  // namespace kestrane
