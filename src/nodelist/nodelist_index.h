// Reader of a version 7 nodelist index: <base>.DAT with the data records and
// the B-tree <base>.NDX, opened under the index's busy flag.
#ifndef KESTRANE_NODELIST_NODELIST_INDEX_H_
#define KESTRANE_NODELIST_NODELIST_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>

#include "nodelist/block_cache.h"
#include "nodelist/busy_flag.h"
#include "nodelist/index_layout.h"
#include "nodelist/node_record.h"
#include "nodelist/nodelist_file_of.h"
#include "nodelist/read_ahead.h"
#include "nodelist/still_watch.h"
#include "support/address.h"
#include "support/attempts.h"
#include "support/file_failure.h"
#include "support/seam/platform.h"

namespace kestrane {

class NodelistIndex {
 public:
  // `use`: what the reader may change with the busy flag (BusyFlag::Use).
  explicit NodelistIndex(Platform& platform, BusyFlag::Use use = BusyFlag::Use::Run);
  ~NodelistIndex();  // Close when open
  NodelistIndex(const NodelistIndex&) = delete;
  NodelistIndex& operator=(const NodelistIndex&) = delete;

  // How an attempt at the nodelist went.
  enum class [[nodiscard]] Attempt{
      Done,
      // Another process holds the busy flag or one of the files, or another
      // program is writing them (one changed a moment ago, or changed while it
      // was read): the reader has let go of the files (of the busy flag too,
      // unless it waits for a holder of a file), and the caller waits a second
      // before it tries again.
      Busy,
      Failed,  // failure() says why, also when the waits have used up their attempts
  };

  // One attempt at the nodelist: takes the busy flag (60 attempts), opens
  // <base>.DAT and <base>.NDX (60 retries each; lower-case extensions when
  // the upper-case files do not exist), waits until both have stood still
  // (StillWatch; 60 attempts) and checks the control block. Closes an open
  // reader first. Busy asks the caller to wait a second (RetryEachSecond)
  // and try again, holding nothing of its own meanwhile; Failed leaves
  // nothing held and failure() saying why. The attempts and retries are
  // counted across the calls since ResetAttempts(), so that the waits of a
  // run add up. `resolved`, when not null and its base holding a
  // directory, holds the resolutions of `base_name` and its files made a
  // moment ago (FindNodelistFile): an attempt that walks the names takes
  // them instead, and leaves them empty.
  [[nodiscard]] Attempt TryOpen(const char* base_name, NodelistNames* resolved = nullptr);
  void ResetAttempts();

  // After the last read: whether both files are still the files opened,
  // unchanged (device, inode, size, modification and change time), at
  // their names, so that what was read is one snapshot of them, and
  // whether damage that the reads met may be a writer's between the two
  // files (a file's change time lies less than the still time back). Done
  // when it is one snapshot; otherwise the reader is closed and the result
  // is Busy while the attempts of the busy flag's count are not used up,
  // then Failed with failure() naming the file.
  [[nodiscard]] Attempt EndReading();

  // The first damage that reads since TryOpen opened it met in the index, of a kind no
  // sound compiler writes: a block or a record past a file's end, or a key
  // whose record is another node's. A file that stands still reads as it
  // is; the searches that met it found nothing, and the operator should
  // know why. Empty file when there was none.
  const FileFailure& damage() const { return damage_; }

  // Why the last TryOpen or EndReading failed.
  const FileFailure& failure() const { return failure_; }

  // For a reader that changes nothing: the busy flag and why the last open
  // went on without it (BusyFlag::Step::GoneWithout); no file when it did
  // not.
  const FileFailure& gone_without_flag() const { return gone_without_flag_; }

  // Whether the system refused a read of a nodelist file since TryOpen opened it (not a
  // short read at a file's end, nor a corrupt block): a walk or a search
  // that met it ended early, so what was written since may miss members.
  bool read_failed() const { return !read_failure_.file.empty(); }
  const FileFailure& read_failure() const { return read_failure_; }

  // Closes the data file, then the index file, then releases the busy flag.
  void Close();

  // How a search, or a step of the walk through the keys, ended.
  enum class [[nodiscard]] Lookup{
      Found,     // the record is filled (when asked for); the data position is after it
      NotFound,  // no such key; for NextKey, no current entry or no further one
      // Not open, a block that cannot be read or is corrupt, or a found
      // record that cannot be read.
      Failed,
  };

  // Searches the address.
  [[nodiscard]] Lookup Find(const NetAddress& address, NodeRecord* record);

  // Moves to the next key in key order, from the entry of the last Find or
  // NextKey. The hub line rewrite walks the data file, not the keys; this
  // walk is the index format's own order, and the tests check an index's
  // leaves against its nodelist with it.
  [[nodiscard]] Lookup NextKey(NodeRecord* record);

  // Reads the data record at the data position and moves past it. false
  // when no record was read (the end of the data file among others).
  [[nodiscard]] bool ReadNextRecord(NodeRecord* record);

  bool is_open() const { return busy_flag_ != nullptr && !waiting_for_files_; }
  // Where ReadNextRecord reads next; SetDataPosition puts it back to a place
  // that data_position() gave.
  std::int32_t data_position() const { return next_offset_; }
  void SetDataPosition(std::int32_t offset) { next_offset_ = offset; }

 private:
  int Fail(FileFailure failure);  // Close, keep the failure, -1
  void NoteReadFailure(const std::string& name, const FileError& error);
  [[nodiscard]] Lookup FindOrNext(const NetAddress* address, NodeRecord* record);
  // The entry of the address in its leaf, or of the key after the current
  // one, in *entry when Found.
  [[nodiscard]] Lookup Descend(const NetAddress& address, int* entry);
  [[nodiscard]] Lookup Advance(int* entry);
  [[nodiscard]] bool ReadBlock(std::int32_t block_number);  // true when all 512 bytes arrived
  [[nodiscard]] bool ReadNodeBlock(
      std::int32_t block_number);  // ReadBlock of a valid node block number
  [[nodiscard]] bool ReadBlockInto(std::int32_t block_number, unsigned char* target);
  [[nodiscard]] bool ReadCurrentRecord(NodeRecord* record);
  [[nodiscard]] bool ReadRecordAtNextOffset(NodeRecord* record);
  // Whether the resolved base name cannot be one (a directory), with the
  // failure that says so.
  [[nodiscard]] bool NotABaseName(const char* base_name, FileFailure* failure);
  [[nodiscard]] Attempt OpenFiles(
      const char* base_name);    // the rest of TryOpen, under the busy flag
  void CloseFiles();             // the data and index files, not the flag
  [[nodiscard]] Attempt Busy();  // Close, Busy
  [[nodiscard]] Attempt Refused(const FileFailure& failure,
                                Attempts& opens);          // a hold: Busy or Failed
  [[nodiscard]] Attempt FailAttempt(FileFailure failure);  // Fail, Failed
  // Busy while the attempts last, with the failure that says which file
  // keeps changing; then Failed with it.
  [[nodiscard]] Attempt StillChanging(const std::string& name, std::int64_t age);
  // The damage a read met, kept when it is the first since TryOpen opened it.
  void NoteBlockPastTheEnd(std::int32_t block_number);
  void NoteRecordPastTheEnd(const NetAddress& key, std::int64_t offset);
  void NoteOtherRecord(const NetAddress& key, const NodeRecord& record, std::int64_t offset);
  void NoteDamage(std::string detail);

  Platform& platform_;
  const BusyFlag::Use use_;
  FileFailure gone_without_flag_;  // see gone_without_flag()
  FileFailure failure_;            // why the last TryOpen failed
  FileFailure read_failure_;       // the first read the system refused since TryOpen opened it
  FileFailure damage_;             // the first damage met in the index since TryOpen opened it
  std::string data_name_;          // the two files' names, as opened
  std::string index_name_;
  std::unique_ptr<File> data_;  // the two files while open
  std::unique_ptr<File> index_;
  // The files' resolutions handed to TryOpen, for its first open of each.
  ResolvedName kept_data_;
  ResolvedName kept_index_;
  ResolvedName base_;        // the base name's directory (held while open) and entry
  ResolvedName data_file_;   // where each file was found (held while open), for the
  ResolvedName index_file_;  // check that its name still names it at the end
  FileStatus data_status_;   // each file as opened
  FileStatus index_status_;
  StillWatch data_watch_;  // how long each file has stood still, across the attempts
  StillWatch index_watch_;
  bool waiting_for_files_ = false;  // the busy flag held while a file's holder is waited for
  // Counted across TryOpen and EndReading since ResetAttempts.
  // How long another program's hold, or its rewrite of the files, is
  // waited out.
  static constexpr int kBusyFlagAttempts = 60;
  static constexpr int kOpenRetries = 60;
  Attempts busy_steps_ = Attempts::Total(kBusyFlagAttempts);  // hold steps of the busy flag
  Attempts data_opens_ = Attempts::Retries(kOpenRetries);     // opens of the data file
  Attempts index_opens_ = Attempts::Retries(kOpenRetries);    // and of the index file
  // Looks at files that had not stood still, and passes that found them
  // changed while they were read: both are waits for a writer.
  Attempts writer_waits_ = Attempts::Total(kBusyFlagAttempts);
  std::unique_ptr<BusyFlag> busy_flag_;  // non-null exactly while open
  unsigned char node_block_[kBlockSize];
  // The current node's bytes: node_block_, or the kept copy of the block,
  // which stays while it is current: a kept block gives way only to a
  // block just read into node_block_, which is then the current one.
  const unsigned char* node_ = node_block_;
  // Whether the current node passed IsSearchableNode, so that a search of
  // it halves rather than scans.
  bool node_searchable_ = false;
  ByteSpan CurrentNode() const { return {node_, kBlockSize}; }
  unsigned char control_block_[kBlockSize];
  // The current entry in the current node, or one of these.
  static constexpr int kNoEntry = -1;      // no search yet, or it found nothing
  static constexpr int kBrokenEntry = -2;  // a block could not be read or was corrupt
  int leaf_pos_ = kNoEntry;
  std::int32_t next_offset_ = 0;
  std::int64_t index_blocks_ = 0;  // blocks in the index file, counted at Open
  std::int64_t leaf_hops_ = 0;     // leaves followed by NextKey since the last Find
  BlockCache kept_blocks_;         // index blocks as read since TryOpen opened it, up to a bound
  ReadAhead data_ahead_;           // the data file's bytes as read since then, up to a bound
};

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_NODELIST_INDEX_H_
