// Copies, moves, comparisons and searches of bytes sixteen at a time, for a
// C library whose own are slow at the sizes a routing file's lines have:
// Wine's msvcrt.dll looks for a byte one at a time (about 1.5 GB/s, a
// thirtieth of glibc's), measures and compares strings a byte at a time too,
// and copies a line of 60 bytes in three times glibc's time. The Windows
// build makes these the program's memchr, memcmp, memcpy, memmove and strlen
// (support/windows/c_library_bytes.cc); they build and are tested on every
// system. Each has its namesake's contract.
#ifndef KESTRANE_SUPPORT_BYTE_MOVES_H_
#define KESTRANE_SUPPORT_BYTE_MOVES_H_

#include <cstddef>

namespace kestrane {

// memchr: the first byte equal to (unsigned char)value in [p, p + n), or null.
const void* FindByte(const void* p, int value, std::size_t n);

// memmove: copies n bytes from `from` to `to`, which may overlap. Returns `to`.
void* MoveBytes(void* to, const void* from, std::size_t n);

// memcmp: below, at or above 0 as the first byte that differs in [a, a + n)
// is below or above its counterpart in b, both taken as unsigned chars.
int CompareBytes(const void* a, const void* b, std::size_t n);

// strlen: the number of bytes before the first zero byte at s.
std::size_t StringLength(const char* s);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_BYTE_MOVES_H_
