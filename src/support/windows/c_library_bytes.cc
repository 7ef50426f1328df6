// The program's memchr, memcmp, memcpy, memmove and strlen on Windows: the
// C library's (msvcrt.dll, and Wine's in its place) are slow at the sizes
// the line loops use; see support/byte_moves.h. Defined here, the linker
// takes them before the library's, for the program's code and the C++
// library's alike.
#include <cstddef>

#include "support/byte_moves.h"

extern "C" {

void* memchr(const void* p, int value, std::size_t n) {
  return const_cast<void*>(kestrane::FindByte(p, value, n));
}

// memmove's rules serve memcpy too: it never overlaps.
void* memcpy(void* __restrict__ to, const void* __restrict__ from, std::size_t n) {
  return kestrane::MoveBytes(to, from, n);
}

void* memmove(void* to, const void* from, std::size_t n) {
  return kestrane::MoveBytes(to, from, n);
}

int memcmp(const void* a, const void* b, std::size_t n) { return kestrane::CompareBytes(a, b, n); }

std::size_t strlen(const char* s) { return kestrane::StringLength(s); }

}  // extern "C"
