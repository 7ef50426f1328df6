// The index blocks above the leaves, kept for the rest of a run.
//
// Every search of the index reads one block per level from the root down,
// and the upper levels are the same few blocks for every search: the root,
// then one of a few dozen. Kept after their first read, they cost no read
// again; the leaf and the record stay the reads a search makes. Like the
// read-ahead, this relies on the index not changing while it is read.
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
  // At most this many blocks (128 KiB): all the upper levels of an index of
  // a few hundred thousand entries.
  static constexpr std::size_t kCapacity = 256;

  // The kept bytes of block `number`, or null.
  const unsigned char* Find(std::int32_t number) const;

  // Keeps a copy of the kBlockSize bytes of block `number` while there is
  // room (and memory); a block that is not kept is read again next time.
  void Keep(std::int32_t number, const unsigned char* bytes);

  void Clear() { blocks_.clear(); }

 private:
  using Block = std::array<unsigned char, kBlockSize>;
  std::unordered_map<std::int32_t, std::unique_ptr<Block>> blocks_;
};

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_BLOCK_CACHE_H_
