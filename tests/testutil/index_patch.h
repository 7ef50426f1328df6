// Little-endian patches of a nodelist index's bytes, for tests that damage
// a block field by field.
#ifndef KESTRANE_TESTS_TESTUTIL_INDEX_PATCH_H_
#define KESTRANE_TESTS_TESTUTIL_INDEX_PATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrane::test {

inline void PatchI32(std::string& bytes, std::int64_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(at + i)] =
        static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
  }
}

inline void PatchU16(std::string& bytes, std::int64_t at, int value) {
  bytes[static_cast<std::size_t>(at)] = static_cast<char>(value & 0xFF);
  bytes[static_cast<std::size_t>(at + 1)] = static_cast<char>((value >> 8) & 0xFF);
}

// The byte of a field at `offset` in block `block` of the index file.
inline std::int64_t At(std::int32_t block, int offset) {
  return std::int64_t{block} * 512 + offset;
}

// Where leaf entry `entry` keeps the data offset of its record.
inline std::int64_t DataOffsetAt(std::int32_t leaf, int entry) {
  return At(leaf, 16 + 8 * entry + 4);
}

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_INDEX_PATCH_H_
