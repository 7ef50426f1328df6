// Copies, moves and searches of bytes sixteen at a time, for a C library
// whose own are slow at the sizes a routing file's lines have: Wine's
// msvcrt.dll looks for a byte one at a time (about 1.5 GB/s, a thirtieth of
// glibc's) and copies a line of 60 bytes in three times glibc's time. The
// Windows build makes these the program's memchr, memcpy and memmove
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

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_BYTE_MOVES_H_
