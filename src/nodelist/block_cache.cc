#include "nodelist/block_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kestrane {

const BlockCache::Kept* BlockCache::Find(std::int32_t number) const {
  const auto found = blocks_.find(number);
  return found == blocks_.end() ? nullptr : found->second.get();
}

void BlockCache::Keep(std::int32_t number, const unsigned char* bytes, bool leaf, bool searchable) {
  if (blocks_.contains(number)) return;
  std::unique_ptr<Kept> block;
  if (blocks_.size() < kCapacity) {
    block.reset(new (std::nothrow) Kept);
    if (block == nullptr) return;
    if (leaf) leaves_[leaf_count_++] = number;
  } else {
    // Full: the oldest leaf's storage takes the new block. Once full, the
    // cache stays full, so the ring only turns from here on.
    if (leaf_count_ == 0) return;
    const auto oldest = blocks_.find(leaves_[oldest_leaf_]);
    block = std::move(oldest->second);
    blocks_.erase(oldest);
    if (leaf) {
      leaves_[oldest_leaf_] = number;
      oldest_leaf_ = (oldest_leaf_ + 1) % leaf_count_;
    } else {
      // The ring closes over the leaf that gave way.
      const auto ring = leaves_.begin();
      std::copy(ring + static_cast<std::ptrdiff_t>(oldest_leaf_ + 1),
                ring + static_cast<std::ptrdiff_t>(leaf_count_),
                ring + static_cast<std::ptrdiff_t>(oldest_leaf_));
      --leaf_count_;
      if (oldest_leaf_ >= leaf_count_) oldest_leaf_ = 0;
    }
  }
  std::memcpy(block->bytes.data(), bytes, kBlockSize);
  block->searchable = searchable;
  blocks_.emplace(number, std::move(block));
}

void BlockCache::Clear() {
  blocks_.clear();
  leaf_count_ = 0;
  oldest_leaf_ = 0;
}

}  // namespace kestrane
