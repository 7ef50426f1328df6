#include "nodelist/read_ahead.h"

#include <algorithm>
#include <new>

namespace kestrane {

void ReadAhead::Reset(std::int64_t file_size) {
  for (Block& block : blocks_) block = Block{};
  whole_ = Block{};
  file_size_ = file_size;
  whole_tried_ = false;
  current_ = nullptr;
  clock_ = 0;
}

bool ReadAhead::HaveRoom() {
  if (room_ == nullptr) room_.reset(new (std::nothrow) unsigned char[kRoom]);
  return room_ != nullptr;
}

bool ReadAhead::Fill(Block& block, File& file, std::int64_t start, std::size_t capacity,
                     FileError* error) {
  const std::int64_t got = file.ReadAt(block.bytes, capacity, start, error);
  if (got < 0) {
    block.start = -1;
    block.size = 0;
    return false;
  }
  block.start = start;
  block.size = static_cast<std::size_t>(got);
  block.ends_file = block.size < capacity;
  block.used = ++clock_;
  return true;
}

ReadAhead::Block* ReadAhead::ReadWhole(File& file, bool* refused, FileError* error) {
  whole_tried_ = true;
  if (!HaveRoom()) return nullptr;
  whole_.bytes = room_.get();
  // As much as the room holds: a read that stops short shows where the
  // file ends, and a walk to the end costs no read there. The check after
  // the last read tells whether the file still has the size it was opened
  // with.
  *refused = !Fill(whole_, file, 0, kRoom, error);
  return *refused ? nullptr : &whole_;
}

ReadAhead::Block* ReadAhead::Holding(std::int64_t offset, std::size_t count, Block** victim) {
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  const auto holds = [&](const Block& block) {
    if (block.start < 0 || offset < block.start) return false;
    const std::int64_t held_end = block.start + static_cast<std::int64_t>(block.size);
    // Held up to the file's end, the bytes there are all there are.
    return end <= held_end || (block.ends_file && offset <= held_end);
  };
  if (holds(whole_)) return &whole_;
  // One pass finds the block that holds the bytes, or the one that gives
  // way to them (the first that holds nothing, else the one used least
  // recently): the scan is a cost of every read the current block does not
  // serve.
  Block* empty = nullptr;
  Block* oldest = &blocks_[0];
  for (Block& block : blocks_) {
    if (holds(block)) {
      block.used = ++clock_;
      return &block;
    }
    if (block.start < 0) {
      if (empty == nullptr) empty = &block;
    } else if (block.used < oldest->used) {
      oldest = &block;
    }
  }
  *victim = empty != nullptr ? empty : oldest;
  return nullptr;
}

ReadAhead::Block* ReadAhead::Load(File& file, std::int64_t start, Block* victim, FileError* error) {
  // The room serves the blocks unless the whole file is in it; without
  // memory for it, the one block in the object does the work.
  const bool room_for_blocks = whole_.start < 0 && HaveRoom();
  if (!room_for_blocks) victim = &blocks_[0];
  victim->bytes = victim == &blocks_[0]
                      ? first_
                      : room_.get() + static_cast<std::size_t>(victim - &blocks_[1]) * kSize;
  if (!Fill(*victim, file, start, kSize, error)) return nullptr;
  return victim;
}

std::int64_t ReadAhead::Fetch(File& file, std::int64_t offset, std::size_t count,
                              const unsigned char** bytes, FileError* error) {
  count = std::min(count, kSize);
  Block* block = nullptr;
  if (!whole_tried_ && file_size_ >= 0 && static_cast<std::uint64_t>(file_size_) <= kRoom) {
    bool refused = false;
    block = ReadWhole(file, &refused, error);
    if (refused) return -1;
  }
  Block* victim = &blocks_[0];
  if (block == nullptr) block = Holding(offset, count, &victim);
  if (block == nullptr) block = Load(file, offset, victim, error);
  if (block == nullptr) return -1;
  current_ = block;
  // Past the end of what the file held, nothing.
  const auto at = static_cast<std::size_t>(
      std::min(offset - block->start, static_cast<std::int64_t>(block->size)));
  *bytes = block->bytes + at;
  return static_cast<std::int64_t>(std::min(count, block->size - at));
}

}  // namespace kestrane
