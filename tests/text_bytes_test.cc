// The input rules at the level of bytes: what DeliveryAt makes of each byte
// that means something, and FindSpecial's scan, whose sixteen-byte steps must
// find the same byte as a plain loop at every place in a block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text/bytes.h"

namespace kestrane {
namespace {

using namespace std::string_literals;

TEST(TextBytes, DeliveryAtFollowsTheInputRules) {
  struct Case {
    const char* name;
    std::string bytes;  // from the byte in question on, as far as known
    bool file_ends;     // no bytes follow them
    Delivered what;
    std::size_t taken;
    unsigned char byte;  // for Byte
  };
  const Case cases[] = {
      {"line feed", "\nx", false, Delivered::LineEnd, 1, 0},
      {"Ctrl-Z", "\x1ax", false, Delivered::EndOfInput, 1, 0},
      {"Ctrl-Z ending the file", "\x1a", true, Delivered::EndOfInput, 1, 0},
      {"plain byte", "x\n", false, Delivered::Byte, 1, 'x'},
      {"zero byte", "\0"s, false, Delivered::Byte, 1, 0},
      {"carriage return, line feed", "\r\n", false, Delivered::LineEnd, 2, 0},
      {"carriage return, Ctrl-Z", "\r\x1a", false, Delivered::EndOfInput, 2, 0},
      {"carriage return lets a byte through", "\rx", false, Delivered::Byte, 2, 'x'},
      {"carriage return lets a carriage return through", "\r\r\n", false, Delivered::Byte, 2, '\r'},
      {"carriage return lets a zero byte through", "\r\0"s, true, Delivered::Byte, 2, 0},
      {"carriage return before unknown bytes", "\r", false, Delivered::NeedMore, 0, 0},
      {"carriage return ending the file", "\r", true, Delivered::EndOfInput, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const Delivery got = DeliveryAt(p, c.bytes.size(), c.file_ends);
    EXPECT_EQ(got.what, c.what);
    EXPECT_EQ(got.taken, c.taken);
    if (c.what == Delivered::Byte) {
      EXPECT_EQ(got.byte, c.byte);
    }
  }
}

TEST(TextBytes, FindSpecialFindsTheFirstOfTheThreeAnywhere) {
  // Bytes a masked compare could take for one of the three.
  const unsigned char near_misses[] = {0x00, 0x0B, 0x0C, 0x0E, 0x1B, 0x1D,
                                       0x2A, 0x4A, 0x8A, 0x9A, 0x8D, 0xFA};
  std::vector<unsigned char> plain(40);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    plain[i] = near_misses[i % sizeof near_misses];
  }
  EXPECT_EQ(FindSpecial(plain.data(), plain.size()), plain.size());
  for (unsigned char special : {kLineFeed, kCarriageReturn, kCtrlZ}) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      SCOPED_TRACE("byte " + std::to_string(special) + " at " + std::to_string(at));
      std::vector<unsigned char> bytes = plain;
      bytes[at] = special;
      if (at + 1 < bytes.size()) bytes[at + 1] = kLineFeed;  // a later one does not count
      EXPECT_EQ(FindSpecial(bytes.data(), bytes.size()), at);
      // Not within the first `at` bytes.
      EXPECT_EQ(FindSpecial(bytes.data(), at), at);
    }
  }
}

}  // namespace
}  // namespace kestrane
