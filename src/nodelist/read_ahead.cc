#include "nodelist/read_ahead.h"

#include <algorithm>

namespace kestrane {

std::int64_t ReadAhead::Fetch(File& file, std::int64_t offset, std::size_t count,
                              const unsigned char** bytes, FileError* error) {
  count = std::min(count, kSize);
  const std::int64_t held_end = start_ + static_cast<std::int64_t>(size_);
  const bool starts_inside = offset >= start_ && offset <= held_end;
  // Held up to the file's end, the bytes there are all there are; else one
  // read from the offset on.
  if (!starts_inside || !ends_file_) {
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
  *bytes = bytes_ + at;
  return static_cast<std::int64_t>(std::min(count, size_ - at));
}

}  // namespace kestrane
