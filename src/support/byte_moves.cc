// The Windows build compiles this without the compiler's turning of loops
// into library calls (see CMakeLists.txt): there these are the library
// calls.
#include "support/byte_moves.h"

#include <emmintrin.h>

#include <cstdint>

namespace kestrane {

namespace {

// Loads and stores of a fixed size, which the compiler makes single moves
// (never a call).
template <class T>
T Load(const unsigned char* p) {
  T value;
  __builtin_memcpy(&value, p, sizeof value);
  return value;
}
template <class T>
void Store(unsigned char* p, T value) {
  __builtin_memcpy(p, &value, sizeof value);
}

__m128i Load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void Store16(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Up to 32 bytes: every byte is loaded before any is stored, so overlap
// does not matter; the two halves of each size overlap in the middle.
void MoveSmall(unsigned char* to, const unsigned char* from, std::size_t n) {
  if (n >= 16) {
    const __m128i head = Load16(from);
    const __m128i tail = Load16(from + n - 16);
    Store16(to, head);
    Store16(to + n - 16, tail);
  } else if (n >= 8) {
    const auto head = Load<std::uint64_t>(from);
    const auto tail = Load<std::uint64_t>(from + n - 8);
    Store(to, head);
    Store(to + n - 8, tail);
  } else if (n >= 4) {
    const auto head = Load<std::uint32_t>(from);
    const auto tail = Load<std::uint32_t>(from + n - 4);
    Store(to, head);
    Store(to + n - 4, tail);
  } else if (n > 0) {
    const unsigned char first = from[0];
    const unsigned char middle = from[n / 2];
    const unsigned char last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

}  // namespace

const void* FindByte(const void* p, int value, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  const auto wanted = static_cast<unsigned char>(value);
  const __m128i needle = _mm_set1_epi8(static_cast<char>(wanted));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(Load16(bytes + i), needle));
    if (bits != 0) return bytes + i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  for (; i < n; ++i) {
    if (bytes[i] == wanted) return bytes + i;
  }
  return nullptr;
}

int CompareBytes(const void* a, const void* b, std::size_t n) {
  const auto* left = static_cast<const unsigned char*>(a);
  const auto* right = static_cast<const unsigned char*>(b);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(Load16(left + i), Load16(right + i)));
    if (same != 0xFFFF) {
      i += static_cast<std::size_t>(__builtin_ctz(~same & 0xFFFF));
      return left[i] - right[i];
    }
  }
  for (; i < n; ++i) {
    if (left[i] != right[i]) return left[i] - right[i];
  }
  return 0;
}

// The loads are of the aligned sixteen bytes that hold the next byte not yet
// looked at, so they never reach into another page than that byte's, and
// never past the sixteen that hold the zero; the bytes after the zero that
// they read are not looked at. The address sanitizer would take those for
// reads past the string's memory: it is told not to look here.
__attribute__((no_sanitize_address)) std::size_t StringLength(const char* s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  const auto offset = reinterpret_cast<std::uintptr_t>(bytes) & 15;
  const unsigned char* block = bytes - offset;
  const __m128i zero = _mm_setzero_si128();
  // The first block's bytes before the string do not count.
  int bits = _mm_movemask_epi8(
                 _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero)) &
             (0xFFFF << static_cast<int>(offset));
  while (bits == 0) {
    block += 16;
    bits = _mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero));
  }
  return static_cast<std::size_t>(block - bytes) + static_cast<std::size_t>(__builtin_ctz(bits));
}

void* MoveBytes(void* to, const void* from, std::size_t n) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (n <= 32) {
    MoveSmall(out, in, n);
    return to;
  }
  // Longer: sixteen bytes a step, away from the overlap, if any. The last
  // step's bytes are loaded first and stored last, so that they are the
  // source's as it was whichever way the steps go.
  const auto out_at = reinterpret_cast<std::uintptr_t>(out);
  const auto in_at = reinterpret_cast<std::uintptr_t>(in);
  if (out_at - in_at >= n) {
    // Forward: the destination starts before the source, or does not
    // overlap it; each step's store lands below what is still to be read.
    const __m128i tail = Load16(in + n - 16);
    std::size_t i = 0;
    for (; i + 16 < n; i += 16) Store16(out + i, Load16(in + i));
    Store16(out + n - 16, tail);
  } else {
    // Backward: the destination starts inside the source.
    const __m128i head = Load16(in);
    std::size_t i = n;
    for (; i > 16; i -= 16) Store16(out + i - 16, Load16(in + i - 16));
    Store16(out, head);
  }
  return to;
}

}  // namespace kestrane
