// The hub-line rewrite: recognises hub definition lines of the routing file
// ("DEFINE HUB<name> <zone:net/node[.point]> ...") and writes the member list
// of the hub over what follows the address.
#ifndef KESTRANE_APP_HUB_LINE_REWRITER_H_
#define KESTRANE_APP_HUB_LINE_REWRITER_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/kept_walks.h"
#include "nodelist/nodelist_index.h"
#include "support/address.h"

namespace kestrane {

// The routing file's line buffer: at most 2047 characters and a terminating zero.
inline constexpr std::size_t kLineBufferSize = 2048;

// Whether RewriteLine could change the line of `length` bytes at `text`
// (without its line end), whatever the nodelist holds: false only for a
// line whose words are certainly not "DEFINE HUB...". Every line it is true
// for has a first word, after blanks, that starts with kHubLineKeyword in
// either case.
[[nodiscard]] bool CanBeHubLine(const char* text, std::size_t length);
inline constexpr char kHubLineKeyword[] = "define";

// Something about a hub definition line that the operator should know; the
// line is written all the same. The pass adds one kind of its own, about
// any line.
struct HubLineWarning {
  enum class Kind {
    MembersLeftOut,  // the hub's last line was full and `left_out` members did not fit
    NotInNodelist,   // the address is not in the nodelist
    NotAHub,         // the address is in the nodelist, but not as a hub
    LookupFailed,    // the index could not be read at this address
    NoRoom,          // the address stands too far into the line for a member list
    // A carriage return without a line feed in the line: it is dropped, and
    // what followed it stays in the line (no address).
    LoneCarriageReturn,
  };
  Kind kind;
  std::int64_t line;  // in the routing file, from 1
  NetAddress address;
  int left_out = 0;
};

// How the hub definition lines of a pass fared.
struct HubLineCounts {
  std::int64_t rewritten = 0;   // the member list written differs from what the line held
  std::int64_t unchanged = 0;   // the member list written is what the line held
  std::int64_t left_alone = 0;  // no list written: no hub there, no room, or no (further) members
};

class HubLineRewriter {
 public:
  // Reads `index`, which the pass has opened and owns: the rewriter only
  // borrows it for one pass and never opens or closes it. The member walk
  // starts at the index's data position.
  explicit HubLineRewriter(NodelistIndex& index);
  HubLineRewriter(const HubLineRewriter&) = delete;
  HubLineRewriter& operator=(const HubLineRewriter&) = delete;

  // Rewrites line `line_number` of the routing file (zero-terminated,
  // without its line feed) in place in its kLineBufferSize buffer. Lines
  // other than hub definition lines, and hub lines whose address is no hub,
  // are left as they are.
  void RewriteLine(char* line, std::int64_t line_number);

  // After the last line: ends the member walk under way, so that members
  // left out of its last line are reported.
  void Finish();

  const HubLineCounts& counts() const { return counts_; }

  // The warnings gathered so far, handed over; the rewriter keeps none.
  std::vector<HubLineWarning> TakeWarnings() { return std::move(warnings_); }

 private:
  // The search of `address`, kept for the lines that name it again; false
  // when the index could not be read there.
  // The members of the hub at `address` in place of what follows it on the
  // line from `member_position`, or the warning why the line stays.
  void ListMembers(const NetAddress& address, char* member_position, std::int64_t line_number);
  // The line stays as it was, with a warning of `why`.
  void LeaveAlone(HubLineWarning::Kind why, std::int64_t line_number, const NetAddress& address);
  [[nodiscard]] bool Search(const NetAddress& address, KeptWalks::Search* search);
  void Walk(char* member_position, std::int64_t line_number);
  void EndWalk();

  NodelistIndex& index_;
  NetAddress last_hub_;          // the hub whose member walk is under way
  std::int32_t walk_start_ = 0;  // the data position where its last line's walk began
  std::int32_t walk_position_;   // the data position where that walk goes on
  bool walk_full_ = false;       // its last line stopped at the limit
  std::int64_t walk_line_ = 0;   // that last line
  std::vector<HubLineWarning> warnings_;
  HubLineCounts counts_;
  // What this pass's lines found, for the lines that name a hub again: the
  // rewriter lives for one pass over one open of the nodelist.
  KeptWalks kept_;
};

}  // namespace kestrane

#endif  // KESTRANE_APP_HUB_LINE_REWRITER_H_
