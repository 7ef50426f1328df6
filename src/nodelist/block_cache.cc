/*
 * Copies index blocks to the heap by number, so a pointer from Find outlasts later Keep calls,
 * until Clear.
 */
#include "nodelist/block_cache.h"

#include <cstring>
#include <new>

namespace kestrane {

const unsigned char* BlockCache::Find(std::int32_t number) const {
  const auto found = blocks_.find(number);
  return found == blocks_.end() ? nullptr : found->second->data();
}

void BlockCache::Keep(std::int32_t number, const unsigned char* bytes) {
  // Nothing is evicted or overwritten: with 256 blocks kept, another is ignored.
  if (blocks_.size() >= kCapacity || blocks_.contains(number)) return;
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (block == nullptr) return;
  std::memcpy(block->data(), bytes, kBlockSize);
  blocks_.emplace(number, std::move(block));
}

}  // namespace kestrane
