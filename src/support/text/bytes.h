// The routing file's input rules at the level of its bytes: where the next
// byte that means something stands, and what it delivers. Both the input
// stream's line operations and its tests build on these two functions, so
// the rules stand here once.
//
// Three bytes mean something: a line feed ends a line; a carriage return is
// dropped and the byte after it delivered in its place, as data unless it is
// a line feed or a Ctrl-Z (0x1A), which keep their meaning; a Ctrl-Z is
// consumed and ends the read in progress. A carriage return as the file's
// last byte is the end of input. Every other byte, zero and 0x80 up
// included, passes unchanged.
#ifndef KESTRANE_SUPPORT_TEXT_BYTES_H_
#define KESTRANE_SUPPORT_TEXT_BYTES_H_

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrane {

inline constexpr unsigned char kLineFeed = 0x0A;
inline constexpr unsigned char kCarriageReturn = 0x0D;
inline constexpr unsigned char kCtrlZ = 0x1A;

[[nodiscard]] constexpr bool IsSpecial(unsigned char c) {
  return c <= kCtrlZ && (c == kLineFeed || c == kCarriageReturn || c == kCtrlZ);
}

// Offset of the first line feed, carriage return or Ctrl-Z in p[0, n), or n.
// One pass for all three: three memchr calls per line would cost more than
// the scan itself on lines of a hundred bytes. Inline, since it runs once or
// twice for every line of the file.
inline std::size_t FindSpecial(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Line feed (0x0A) and Ctrl-Z (0x1A) differ only in bit 4, so one masked
  // compare finds both.
  const __m128i mask = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i lf_or_z = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, mask), lf_or_z), _mm_cmpeq_epi8(v, cr));
    int bits = _mm_movemask_epi8(hit);
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
#endif
  while (i < n && !IsSpecial(p[i])) ++i;
  return i;
}

// What the input delivers from a byte on.
enum class Delivered : unsigned char {
  LineEnd,     // a line feed, alone or after a carriage return
  EndOfInput,  // a Ctrl-Z (after a carriage return too), or a carriage return that ends the file
  Byte,        // a data byte: any other byte, or the one a carriage return lets through
  NeedMore,    // a carriage return whose next byte is not known yet
};

struct Delivery {
  Delivered what;
  unsigned char taken;    // bytes the delivery consumes (0 for NeedMore)
  unsigned char byte{0};  // the data byte, for Byte
};

// The input rules applied at p[0]: `available` bytes (at least one) stand
// from p on, and `file_ends` says that the file has no bytes after them. A
// carriage return at p[0] needs the byte after it; the byte it lets through
// is not looked at again as a carriage return.
constexpr Delivery DeliveryAt(const unsigned char* p, std::size_t available, bool file_ends) {
  unsigned char c = p[0];
  unsigned char taken = 1;
  if (c == kCarriageReturn) {
    if (available < 2) {
      return file_ends ? Delivery{Delivered::EndOfInput, 1} : Delivery{Delivered::NeedMore, 0};
    }
    c = p[1];
    taken = 2;
  }
  if (c == kLineFeed) return {Delivered::LineEnd, taken};
  if (c == kCtrlZ) return {Delivered::EndOfInput, taken};
  return {Delivered::Byte, taken, c};
}

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_TEXT_BYTES_H_
