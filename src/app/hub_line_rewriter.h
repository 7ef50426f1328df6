// The hub-line rewrite: recognises hub definition lines of the routing file
// ("DEFINE HUB<name> <zone:net/node[.point]> ...") and writes the member list
// of the hub over what follows the address.
#ifndef KESTRANE_APP_HUB_LINE_REWRITER_H_
#define KESTRANE_APP_HUB_LINE_REWRITER_H_

#include <cstddef>
#include <memory>

#include "nodelist/nodelist_index.h"
#include "support/address.h"
#include "support/platform.h"

namespace kestrane {

// The routing file's line buffer: at most 2047 characters and a terminating zero.
inline constexpr std::size_t kLineBufferSize = 2048;

class HubLineRewriter {
 public:
  explicit HubLineRewriter(Platform& platform);
  ~HubLineRewriter();  // closes the nodelist index and releases its busy flag
  HubLineRewriter(const HubLineRewriter&) = delete;
  HubLineRewriter& operator=(const HubLineRewriter&) = delete;

  // Opens the nodelist index <nodelist_base>.DAT/.NDX under its busy flag.
  // 0 when open; any other value when not, with nothing left open.
  int Open(const char* nodelist_base);

  // Rewrites one line (zero-terminated, without its line feed) in place in
  // its kLineBufferSize buffer. Lines other than hub definition lines, and
  // hub lines whose address is no hub, are left as they are.
  void RewriteLine(char* line);

 private:
  Platform& platform_;
  std::unique_ptr<NodelistIndex> reader_;
  NetAddress last_hub_;  // the hub whose member walk is under way
};

}  // namespace kestrane

#endif  // KESTRANE_APP_HUB_LINE_REWRITER_H_
