/*
 * Tests address parsing and ordering from two independent tables. Texts go through ParseAddress
 * under several flag values, and its return value, the address it fills in and the cursor are
 * compared; a refused text must leave the last two alone. Pairs of addresses go through
 * CompareAddress, which must give the exact difference and not just its sign.
 */
#include "support/address.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace kestrane {
namespace {

struct ParseCase {
  const char* text;
  // Characters used up, leading blanks included: " \t2:280/100.7 more" gives 2 + 11 = 13.
  int result;
  NetAddress address;  // when result is not -1
};

bool Same(const NetAddress& a, const NetAddress& b) {
  return std::tie(a.zone, a.net, a.node, a.point) == std::tie(b.zone, b.net, b.node, b.point);
}

// The large numbers expect a value that stops at 2147483647 and then keeps its low 16 bits: 65537
// becomes 1, but 2147483648 becomes 65535 and not 0.
TEST(ParseAddressTest, Table) {
  const ParseCase cases[] = {
      {"2:280/100", 9, {2, 280, 100, 0}},
      {" \t2:280/100.7 more", 13, {2, 280, 100, 7}},
      {"2:280/100.0", 11, {2, 280, 100, 0}},
      {"2:280/100\n", 9, {2, 280, 100, 0}},
      {"2:280/100@zone2", 9, {2, 280, 100, 0}},
      {"2:280/100\tnext", 9, {2, 280, 100, 0}},
      {"0:0/0", 5, {0, 0, 0, 0}},
      {"002:0280/00100", 14, {2, 280, 100, 0}},
      {"65536:1/1", 9, {0, 1, 1, 0}},
      {"65537:1/1", 9, {1, 1, 1, 0}},
      {"99999999999:1/1", 15, {65535, 1, 1, 0}},
      // Just below, at and above the signed 32-bit ceiling.
      {"2147483646:1/1", 14, {65534, 1, 1, 0}},
      {"2147483647:1/1", 14, {65535, 1, 1, 0}},
      {"2147483648:1/1", 14, {65535, 1, 1, 0}},
      {"1:1/1.4294967296", 16, {1, 1, 1, 65535}},
      {"", -1, {}},
      {" \t ", -1, {}},
      {"+2:280/100", -1, {}},
      {"-2:280/100", -1, {}},
      {"2:-280/100", -1, {}},
      {"2:280/+100", -1, {}},
      {"2: 280/100", -1, {}},
      {"2 :280/100", -1, {}},
      {"2:280", -1, {}},
      {"2:280/", -1, {}},
      {"2:280/100.", -1, {}},
      {"2:280/100.5.6", -1, {}},
      {"2:280/100,", -1, {}},
      {"2:280/100\r", -1, {}},
      {"280/100", -1, {}},
      {"2:280/100x", -1, {}},
      {"\xb2:280/100", -1, {}},
      {"\n2:280/100", -1, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // No row parses to 9:9/9.9, so a success that writes nothing shows up too.
    const NetAddress untouched{9, 9, 9, 9};
    for (unsigned flags : {0u, kParseMoveCursor, 0xFEu}) {
      NetAddress address = untouched;
      const char* cursor = c.text;
      EXPECT_EQ(ParseAddress(&cursor, &address, flags), c.result) << "flags " << flags;
      const NetAddress expected = c.result < 0 ? untouched : c.address;
      EXPECT_TRUE(Same(address, expected)) << AddressText(address);
      const bool moves = c.result >= 0 && (flags & kParseMoveCursor) != 0;
      // This compares pointers, not characters, so the cursor must stand at the exact place within
      // the text.
      EXPECT_EQ(cursor, moves ? c.text + c.result : c.text) << "flags " << flags;
    }
  }
}

// The result is left minus right in the first component that differs, in the order zone, net,
// node, point. It can reach 65535 either way, so it needs more than 16 bits.
TEST(CompareAddressTest, Table) {
  const struct {
    NetAddress left;
    NetAddress right;
    int result;
  } cases[] = {
      {{2, 280, 100, 0}, {2, 280, 100, 0}, 0},
      {{2, 280, 100, 0}, {2, 280, 100, 7}, -7},
      {{2, 280, 100, 7}, {2, 280, 100, 0}, 7},
      {{2, 250, 10, 0}, {2, 250, 10, 1}, -1},
      {{2, 250, 10, 5}, {2, 250, 10, 0}, 5},
      {{2, 1, 1, 0}, {1, 65535, 65535, 0}, 1},
      {{1, 40000, 1, 0}, {1, 300, 1, 0}, 39700},
      {{1, 1, 0, 0}, {1, 1, 65535, 0}, -65535},
      {{65535, 0, 0, 0}, {0, 65535, 65535, 65535}, 65535},
      {{1, 1, 1, 0}, {1, 1, 1, 65535}, -65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(AddressText(c.left) + " against " + AddressText(c.right));
    EXPECT_EQ(CompareAddress(c.left, c.right), c.result);
  }
}

}  // namespace
}  // namespace kestrane
