#include "app/kept_walks.h"

#include <cstring>
#include <new>

namespace kestrane {

namespace {

std::uint64_t Packed(const NetAddress& address) {
  return std::uint64_t{address.zone} << 48 | std::uint64_t{address.net} << 32 |
         std::uint64_t{address.node} << 16 | address.point;
}

// A slot to start looking at, from the key's bits mixed by a multiply (the
// addresses of a net differ in their low bits only).
std::size_t Home(std::uint64_t key) {
  constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>((key * kMix) >> (64 - KeptWalks::kSlotBits));
}

std::uint64_t WalkKey(std::uint64_t hub, std::int32_t start) {
  return hub ^
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(start)) * 0xff51afd7ed558ccdULL);
}

}  // namespace

bool KeptWalks::HaveRoom() {
  if (searches_ != nullptr) return true;
  if (no_memory_) return false;
  // Value-initialised: every slot empty. The lists' room is touched only
  // as lists are kept.
  searches_.reset(new (std::nothrow) SearchSlot[kSlots]());
  walks_.reset(new (std::nothrow) WalkSlot[kSlots]());
  lists_.reset(new (std::nothrow) char[kListRoom]);
  if (searches_ == nullptr || walks_ == nullptr || lists_ == nullptr) {
    searches_.reset();
    walks_.reset();
    lists_.reset();
    no_memory_ = true;
    return false;
  }
  return true;
}

bool KeptWalks::FindSearch(const NetAddress& address, Search* search) const {
  if (searches_ == nullptr) return false;
  const std::uint64_t key = Packed(address);
  // The tables are never more than three quarters full, so every probe
  // ends at an empty slot.
  for (std::size_t at = Home(key);; at = (at + 1) & (kSlots - 1)) {
    const SearchSlot& slot = searches_[at];
    if (!slot.used) return false;
    if (slot.key == key) {
      *search = {slot.found, slot.after_hub};
      return true;
    }
  }
}

void KeptWalks::KeepSearch(const NetAddress& address, const Search& search) {
  if (search_count_ >= kMostKept || !HaveRoom()) return;
  const std::uint64_t key = Packed(address);
  for (std::size_t at = Home(key);; at = (at + 1) & (kSlots - 1)) {
    SearchSlot& slot = searches_[at];
    if (slot.used && slot.key != key) continue;
    if (!slot.used) ++search_count_;
    slot = {key, search.after_hub, search.found, true};
    return;
  }
}

KeptWalks::WalkSlot* KeptWalks::WalkSlotOf(std::uint64_t hub, std::int32_t start) const {
  if (walks_ == nullptr) return nullptr;
  for (std::size_t at = Home(WalkKey(hub, start));; at = (at + 1) & (kSlots - 1)) {
    WalkSlot& slot = walks_[at];
    if (slot.start < 0 || (slot.start == start && slot.hub == hub)) return &slot;
  }
}

bool KeptWalks::FindWalk(const NetAddress& hub, std::int32_t start, Walk* walk) const {
  const WalkSlot* slot = WalkSlotOf(Packed(hub), start);
  if (slot == nullptr || slot->start < 0) return false;
  const bool full = slot->left_out != WalkSlot::kBelowLimit;
  *walk = {lists_.get() + slot->list_at, slot->end, full, full ? slot->left_out : -1};
  return true;
}

void KeptWalks::KeepWalk(const NetAddress& hub, std::int32_t start, const char* list,
                         std::size_t length, std::int32_t end, bool full) {
  // Data positions are never negative: a start below zero is no walk.
  if (start < 0 || walk_count_ >= kMostKept || length + 1 > kListRoom - list_bytes_ || !HaveRoom())
    return;
  const std::uint64_t packed = Packed(hub);
  WalkSlot* slot = WalkSlotOf(packed, start);
  if (slot->start >= 0) return;  // kept already
  std::memcpy(lists_.get() + list_bytes_, list, length);
  lists_[list_bytes_ + length] = '\0';
  *slot = {packed, start, end, static_cast<std::uint32_t>(list_bytes_),
           full ? WalkSlot::kNotCounted : WalkSlot::kBelowLimit};
  list_bytes_ += length + 1;
  ++walk_count_;
}

void KeptWalks::KeepLeftOut(const NetAddress& hub, std::int32_t start, int left_out) {
  WalkSlot* slot = WalkSlotOf(Packed(hub), start);
  if (slot != nullptr && slot->start >= 0 && slot->left_out == WalkSlot::kNotCounted &&
      left_out >= 0)
    slot->left_out = left_out;
}

}  // namespace kestrane
