// What the hub lines of one pass found in the nodelist, kept for the rest
// of the pass: where each hub's record lies (or that the address is no
// hub), and the member list each walk wrote from where it began.
//
// A routing file names the same hubs again and again, on lines far apart:
// a hub that comes back costs neither a search nor a walk, and so no read,
// whatever the caches of the nodelist's blocks have let go meanwhile. The
// hub line rewriter that keeps these lives for one pass over one open of
// the nodelist, as the kept blocks do; the reader's check after the last
// read (the files still the ones opened, unchanged) covers what was kept
// here as it covers every read it was made from, and a pass that fails the
// check starts again with a new rewriter, which keeps nothing yet.
#ifndef KESTRANE_APP_KEPT_WALKS_H_
#define KESTRANE_APP_KEPT_WALKS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/address.h"

namespace kestrane {

class KeptWalks {
 public:
  // What bounds them, whatever the nodelist and the routing file hold:
  // kMostKept searches and kMostKept walks, kListRoom bytes of member
  // lists; past a bound nothing more is kept and a hub is searched and
  // walked as before. The real nodelist of 3 January 1997 has 1,777 hubs
  // and a routing file of 5,000 hub lines over 1,485 of them keeps 2,734
  // walks and 73 KB of lists (the benchmark's); one of 5,000 lines over
  // 729 hubs of 5 to 60 members, 1,635 walks and 99 KB. 288 KiB in all,
  // allocated at the first hub line: 64 KiB and 96 KiB of tables, and the
  // lists' room, whose pages are touched as lists fill it.
  static constexpr int kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;  // 4,096
  static constexpr std::size_t kMostKept = kSlots / 4 * 3;
  static constexpr std::size_t kListRoom = std::size_t{128} * 1024;

  KeptWalks() = default;
  KeptWalks(const KeptWalks&) = delete;
  KeptWalks& operator=(const KeptWalks&) = delete;

  // What a search of an address found.
  enum class Found : std::uint8_t { Hub, NotAHub, NotInNodelist };
  struct Search {
    Found found = Found::NotInNodelist;
    std::int32_t after_hub = 0;  // for a hub: the data position after its record
  };
  // The search of `address` as kept in *search; false when it is not kept.
  [[nodiscard]] bool FindSearch(const NetAddress& address, Search* search) const;
  void KeepSearch(const NetAddress& address, const Search& search);

  // A walk of `hub`'s members from data position `start`: the list it wrote
  // (zero-terminated), the position it left, whether it stopped at the
  // line's limit, and the members a reading on found left out (-1: not
  // counted yet).
  struct Walk {
    const char* list = nullptr;
    std::int32_t end = 0;
    bool full = false;
    int left_out = -1;
  };
  [[nodiscard]] bool FindWalk(const NetAddress& hub, std::int32_t start, Walk* walk) const;
  // `list` of `length` characters (without its terminating zero).
  void KeepWalk(const NetAddress& hub, std::int32_t start, const char* list, std::size_t length,
                std::int32_t end, bool full);
  // The members left out after the kept walk of `hub` from `start`, once
  // counted; nothing when that walk is not kept.
  void KeepLeftOut(const NetAddress& hub, std::int32_t start, int left_out);

 private:
  // 16 and 24 bytes: the tables are much of what is kept.
  struct SearchSlot {
    std::uint64_t key = 0;  // the address, packed
    std::int32_t after_hub = 0;
    Found found = Found::NotInNodelist;
    bool used = false;
  };
  struct WalkSlot {
    std::uint64_t hub = 0;    // packed
    std::int32_t start = -1;  // -1: empty
    std::int32_t end = 0;
    std::uint32_t list_at = 0;  // in lists_
    // A count of members left out, or one of these: a walk that stopped at
    // the line's limit, the count not read yet, and one that did not.
    static constexpr int kNotCounted = -1;
    static constexpr int kBelowLimit = -2;
    int left_out = kBelowLimit;
  };
  [[nodiscard]] bool HaveRoom();
  [[nodiscard]] WalkSlot* WalkSlotOf(std::uint64_t hub, std::int32_t start) const;

  std::unique_ptr<SearchSlot[]> searches_;
  std::unique_ptr<WalkSlot[]> walks_;
  std::unique_ptr<char[]> lists_;
  std::size_t search_count_ = 0;
  std::size_t walk_count_ = 0;
  std::size_t list_bytes_ = 0;
  bool no_memory_ = false;
};

}  // namespace kestrane

#endif  // KESTRANE_APP_KEPT_WALKS_H_
