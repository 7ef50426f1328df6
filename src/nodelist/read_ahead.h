// Positioned reads of one nodelist file through a small cache of what was
// read from it.
//
// A member walk reads the records that follow a hub's record one after the
// other, each a 22-byte head at the offset the one before it gives; an
// index search lands on a hub's record anywhere in the file. A file that
// fits the cache's room is read whole at its first read, and read no more.
// A larger one is read kSize bytes at a time from the record a read starts
// at, which brings the records of a whole hub (in the real nodelist of
// 1997, half the hubs take less than 600 bytes, the largest 7,321), and the
// kBlocks blocks used last are kept: a hub that comes back on a later line,
// or one whose records lie in a block read for another, costs no read.
//
// The kept bytes are the file as it was when they were read, and the file
// must not change while it is read through the cache: the nodelist is held
// under its busy flag and share modes, the reader resets the cache at every
// open, and after the last read it checks that the files are still the
// ones it opened, unchanged (size, modification and change time), so a
// change that the cache would hide fails that check, as it did when each
// read went to the file.
#ifndef KESTRANE_NODELIST_READ_AHEAD_H_
#define KESTRANE_NODELIST_READ_AHEAD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/seam/file.h"

namespace kestrane {

class ReadAhead {
 public:
  // Bytes fetched by one read of a file larger than kRoom.
  static constexpr std::size_t kSize = 8192;
  // What bounds the cache: kBlocks blocks, kRoom bytes (128 KiB) in all,
  // whatever the file's size; a file of at most kRoom bytes is read whole
  // into the same room. The room is allocated at the first read that needs
  // more than the one block kept in the object, and its pages are touched
  // only as blocks fill, so a short run costs no more than it reads.
  // (A hub named again is served by what the hub line rewriter keeps of
  // its walk, not by these blocks: twice as many saved the real nodelist's
  // 5,000 hub lines of the benchmark 140 reads of 2,430, no time to speak
  // of, for 128 KiB more.)
  static constexpr std::size_t kBlocks = 16;
  static constexpr std::size_t kRoom = kBlocks * kSize;

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The `count` bytes (at most kSize) of `file` at `offset`, from the kept
  // bytes when they hold them, else after one read: *bytes points at them,
  // valid until the next call. Returns how many there are, fewer than count
  // only where the file ends, or -1 with *error when the system refused the
  // read (the block it was for is then not kept).
  [[nodiscard]] std::int64_t Read(File& file, std::int64_t offset, std::size_t count,
                                  const unsigned char** bytes, FileError* error) {
    // The walk's common case, inline: the record lies in the block of the
    // record before it.
    if (current_ != nullptr && offset >= current_->start &&
        offset + static_cast<std::int64_t>(count) <=
            current_->start + static_cast<std::int64_t>(current_->size)) {
      *bytes = current_->bytes + (offset - current_->start);
      return static_cast<std::int64_t>(count);
    }
    return Fetch(file, offset, count, bytes, error);
  }

  // Forgets everything kept, for a file (another one, or another open of
  // it) of `file_size` bytes as it was opened.
  void Reset(std::int64_t file_size);

 private:
  struct Block {
    std::int64_t start = -1;  // the file offset of bytes[0]; -1: holds nothing
    std::size_t size = 0;     // bytes held from start on
    bool ends_file = false;   // the read stopped short: the file ended at start + size
    std::uint64_t used = 0;   // when last used, for giving way to a new block
    unsigned char* bytes = nullptr;
  };

  // Read, when the bytes do not lie whole in the current block.
  [[nodiscard]] std::int64_t Fetch(File& file, std::int64_t offset, std::size_t count,
                                   const unsigned char** bytes, FileError* error);
  // The kept block that holds the bytes, or null with *victim the block to
  // read them into: one holding nothing, else the one used least recently.
  [[nodiscard]] Block* Holding(std::int64_t offset, std::size_t count, Block** victim);
  // Whether the room is there (allocated now when it is not yet); false
  // without memory.
  [[nodiscard]] bool HaveRoom();
  // The file read into the whole room; null with *refused and *error when
  // the system refused the read, or without them when there is no memory
  // for the room. Tried once an open.
  [[nodiscard]] Block* ReadWhole(File& file, bool* refused, FileError* error);
  // `victim` (or the one block in the object, without the room) after a
  // read of the kSize bytes at `start` into it; null with *error when the
  // system refused the read.
  [[nodiscard]] Block* Load(File& file, std::int64_t start, Block* victim, FileError* error);
  // Reads `capacity` bytes at `start` into `block`; false with *error when
  // the system refused (the block then holds nothing).
  [[nodiscard]] bool Fill(Block& block, File& file, std::int64_t start, std::size_t capacity,
                          FileError* error);

  std::array<Block, kBlocks> blocks_;  // blocks_[0] in first_, the others in room_
  Block whole_;                        // the whole file, in room_, once read
  std::unique_ptr<unsigned char[]> room_;
  std::int64_t file_size_ = -1;  // as opened; -1: not known, never read whole
  bool whole_tried_ = false;     // the file was read whole, or that failed for memory
  Block* current_ = nullptr;     // the block the last read was served from
  std::uint64_t clock_ = 0;
  unsigned char first_[kSize] = {};  // the first block's bytes, always there
};

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_READ_AHEAD_H_
