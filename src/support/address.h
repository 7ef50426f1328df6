// Network addresses zone:net/node.point: the record, its text form and its
// one ordering, shared by the routing file rewrite and the nodelist index.
#ifndef KESTRANE_SUPPORT_ADDRESS_H_
#define KESTRANE_SUPPORT_ADDRESS_H_

#include <cstdint>
#include <string>

namespace kestrane {

struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;  // 0 for the node itself
};

// ParseAddress flag: on success also move *cursor onto the end character.
inline constexpr unsigned kParseMoveCursor = 0x01;

// Reads zone:net/node[.point] at *cursor in a zero-terminated text, after
// optional spaces and tabs. The address must be ended by the terminating
// zero, a tab, a line feed, a space or "@". Returns the number of characters
// from *cursor to the end character, or -1 with *address and *cursor
// untouched. Numbers saturate at 2147483647 and keep their low 16 bits.
[[nodiscard]] int ParseAddress(const char** cursor, NetAddress* address, unsigned flags);

// The text form: zone:net/node, and .point when the point is not 0.
std::string AddressText(const NetAddress& address);

// Orders left against right by zone, net, node, point, each unsigned; the
// result is the difference of the first field that differs. Inline: an
// index search compares the hub's address with a few keys at every level,
// for every hub line.
[[nodiscard]] inline int CompareAddress(const NetAddress& left, const NetAddress& right) {
  if (left.zone != right.zone) return int{left.zone} - int{right.zone};
  if (left.net != right.net) return int{left.net} - int{right.net};
  if (left.node != right.node) return int{left.node} - int{right.node};
  return int{left.point} - int{right.point};
}

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_ADDRESS_H_
