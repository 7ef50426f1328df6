#include "nodelist/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace kestrane {

std::int64_t ReadAhead::Read(File& file, std::int64_t offset, std::size_t count, unsigned char* out,
                             FileError* error) {
  if (count > kSize) return file.ReadAt(out, count, offset, error);
  const std::int64_t held_end = start_ + static_cast<std::int64_t>(size_);
  const bool starts_inside = offset >= start_ && offset <= held_end;
  // Held whole, or held up to the file's end: no read could bring more.
  if (!starts_inside || (offset + static_cast<std::int64_t>(count) > held_end && !ends_file_)) {
    const std::int64_t got = file.ReadAt(bytes_, kSize, offset, error);
    if (got < 0) {
      Clear();
      return -1;
    }
    start_ = offset;
    size_ = static_cast<std::size_t>(got);
    ends_file_ = size_ < kSize;
  }
  const auto at = static_cast<std::size_t>(offset - start_);
  const std::size_t delivered = std::min(count, size_ - at);
  std::memcpy(out, bytes_ + at, delivered);
  return static_cast<std::int64_t>(delivered);
}

}  // namespace kestrane
