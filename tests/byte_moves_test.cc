// The byte moves that stand in for the C library's on Windows, against a
// byte-at-a-time reference: every size around the steps of sixteen and the
// small cases' halves, at every alignment, and moves that overlap in both
// directions by every distance.
#include "support/byte_moves.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace kestrane::test {
namespace {

constexpr std::size_t kLongest = 100;  // past the 32 of the small moves, several steps
constexpr std::size_t kArena = 4 * kLongest;

std::vector<unsigned char> Pattern() {
  std::vector<unsigned char> bytes(kArena);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return bytes;
}

TEST(MoveBytes, CopiesEveryByteAndNothingElseAtEverySizeAndAlignment) {
  for (std::size_t n = 0; n <= kLongest; ++n) {
    for (std::size_t to = 0; to < 16; ++to) {
      for (std::size_t from = kLongest + 16; from < kLongest + 32; ++from) {
        std::vector<unsigned char> got = Pattern();
        std::vector<unsigned char> want = got;
        for (std::size_t i = 0; i < n; ++i) want[to + i] = want[from + i];
        EXPECT_EQ(MoveBytes(got.data() + to, got.data() + from, n), got.data() + to);
        ASSERT_EQ(got, want) << "n " << n << ", to " << to << ", from " << from;
      }
    }
  }
}

TEST(MoveBytes, MovesOverlappingBytesAsIfThroughACopy) {
  for (std::size_t n = 1; n <= kLongest; ++n) {
    for (std::size_t distance = 1; distance <= n + 1; ++distance) {
      for (const bool up : {true, false}) {
        std::vector<unsigned char> got = Pattern();
        const std::size_t from = kLongest + 8;  // room below for the moves down
        const std::size_t to = up ? from + distance : from - distance;
        std::vector<unsigned char> want = got;
        const std::vector<unsigned char> source(got.data() + from, got.data() + from + n);
        for (std::size_t i = 0; i < n; ++i) want[to + i] = source[i];
        MoveBytes(got.data() + to, got.data() + from, n);
        ASSERT_EQ(got, want) << "n " << n << ", distance " << distance << (up ? " up" : " down");
      }
    }
  }
}

TEST(FindByte, FindsTheFirstMatchOnlyWithinTheRange) {
  for (std::size_t n = 0; n <= kLongest; ++n) {
    for (std::size_t start = 0; start < 16; ++start) {
      std::vector<unsigned char> bytes(kArena, 'x');
      const unsigned char* range = bytes.data() + start;
      // A match just past the end is not found.
      bytes[start + n] = 0xF0;
      EXPECT_EQ(FindByte(range, 0xF0, n), nullptr) << "n " << n;
      for (std::size_t at = 0; at < n; ++at) {
        bytes[start + at] = 0xF0;  // the value is taken as an unsigned char
        EXPECT_EQ(FindByte(range, static_cast<int>(0xF0 - 256), n), range + at)
            << "n " << n << ", at " << at;
        if (at + 1 < n) {
          bytes[start + n - 1] = 0xF0;  // a later match changes nothing
          EXPECT_EQ(FindByte(range, 0xF0, n), range + at) << "n " << n << ", at " << at;
          bytes[start + n - 1] = 'x';
        }
        bytes[start + at] = 'x';
      }
    }
  }
}

}  // namespace
}  // namespace kestrane::test
