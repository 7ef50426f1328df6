// The index blocks read in a run, kept for the rest of it, up to a bound.
//
// Every search of the index reads one block per level from the root down.
// The upper levels are the same few blocks for every search: the root, then
// one of a few dozen; kept after their first read, they cost no read again.
// The leaves are many, but a routing file names the same hubs again and
// again, and neighbouring hubs share a leaf: the leaves are kept too, so
// that an index of a few tens of thousands of entries is read once a run
// at most. Past the bound, the leaf kept first gives way to a new block.
// Like the data file's cache, this relies on the index not changing while
// it is read: the reader clears it at every open, and after the last read
// checks that the file is the one it opened, unchanged.
#ifndef KESTRANE_NODELIST_BLOCK_CACHE_H_
#define KESTRANE_NODELIST_BLOCK_CACHE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "nodelist/index_layout.h"

namespace kestrane {

class BlockCache {
 public:
  // What bounds the cache: at most this many blocks, 512 KiB, whatever the
  // index holds: the whole index of a nodelist of the size of the real one
  // of 3 January 1997 (32,643 entries, 971 blocks). The blocks are
  // allocated as they are first kept, so a small index costs only what it
  // has.
  static constexpr std::size_t kCapacity = 1024;

  // A block as kept, with what was found of it when it was kept: the
  // search of a kept node is the search of many hub lines, so the check of
  // its entries is made once, as it is read, rather than at every search.
  struct Kept {
    std::array<unsigned char, kBlockSize> bytes;
    bool searchable = false;  // IsSearchableNode
  };

  // Block `number` as kept, or null.
  const Kept* Find(std::int32_t number) const;

  // Keeps a copy of the kBlockSize bytes of block `number`, and whether
  // they are searchable. Once the cache
  // is full, the oldest leaf kept gives way to it; the blocks above the
  // leaves stay, and when they are all that is kept, a new one is not
  // kept. Without memory nothing is kept, and the block is read again
  // next time.
  void Keep(std::int32_t number, const unsigned char* bytes, bool leaf, bool searchable);

  void Clear();

 private:
  std::unordered_map<std::int32_t, std::unique_ptr<Kept>> blocks_;
  // The kept leaves' numbers in the order kept; once the cache is full, a
  // ring that starts at oldest_leaf_.
  std::array<std::int32_t, kCapacity> leaves_{};
  std::size_t leaf_count_ = 0;
  std::size_t oldest_leaf_ = 0;  // the next leaf to give way
};

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_BLOCK_CACHE_H_
