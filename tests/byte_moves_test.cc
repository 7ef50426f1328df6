// The byte moves that stand in for the C library's on Windows, against a
// byte-at-a-time reference: every size around the steps of sixteen and the
// small cases' halves, at every alignment, moves that overlap in both
// directions by every distance, comparisons that differ at every place by
// bytes on either side of 0x80, and strings that end at every place.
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

TEST(CompareBytes, OrdersByTheFirstDifferingByteAsUnsignedOnlyWithinTheRange) {
  // Each pair: the byte in a, the byte in b at the place they differ.
  const struct {
    unsigned char a;
    unsigned char b;
  } differences[] = {{'a', 'b'}, {'b', 'a'}, {0x7F, 0x80}, {0xFF, 0x00}, {0x00, 0x01}};
  for (std::size_t n = 0; n <= kLongest; ++n) {
    for (std::size_t start = 0; start < 16; ++start) {
      std::vector<unsigned char> a(kArena, 'x');
      std::vector<unsigned char> b(kArena, 'x');
      const std::size_t other = (start * 5) % 16;  // b's range at another alignment
      // A difference just past the end is not seen.
      a[start + n] = 1;
      EXPECT_EQ(CompareBytes(a.data() + start, b.data() + other, n), 0) << "n " << n;
      for (std::size_t at = 0; at < n; ++at) {
        for (const auto& d : differences) {
          a[start + at] = d.a;
          b[other + at] = d.b;
          if (at + 1 < n) a[start + n - 1] = 0;  // a later difference changes nothing
          const int got = CompareBytes(a.data() + start, b.data() + other, n);
          EXPECT_EQ(got < 0, d.a < d.b) << "n " << n << ", at " << at << ", " << int{d.a};
          EXPECT_EQ(got > 0, d.a > d.b) << "n " << n << ", at " << at << ", " << int{d.a};
          if (at + 1 < n) a[start + n - 1] = 'x';
          a[start + at] = 'x';
          b[other + at] = 'x';
        }
      }
    }
  }
}

TEST(StringLength, CountsTheBytesBeforeTheFirstZeroAtEveryAlignment) {
  for (std::size_t length = 0; length <= kLongest; ++length) {
    for (std::size_t start = 16; start < 32; ++start) {
      // Zero bytes just before the string, and more text after its end.
      std::vector<char> bytes(kArena, 'y');
      for (std::size_t i = 0; i < start; ++i) bytes[i] = '\0';
      for (std::size_t i = 0; i < length; ++i) bytes[start + i] = static_cast<char>(0x80 + i);
      bytes[start + length] = '\0';
      bytes.back() = '\0';
      EXPECT_EQ(StringLength(bytes.data() + start), length) << "start " << start;
    }
  }
}

}  // namespace
}  // namespace kestrane::test
