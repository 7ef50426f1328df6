// Positioned reads of one nodelist file through a read-ahead buffer.
//
// A member walk reads the records that follow a hub's record one after the
// other, each a 22-byte head at the offset the one before it gives. Read one
// by one, they cost a system call each; through this buffer, one call
// brings the records of a whole hub. The file must not change while it is
// read through the buffer: the nodelist is held under its busy flag and
// share modes, and the reader checks that the files it read are still the
// ones it opened.
#ifndef KESTRANE_NODELIST_READ_AHEAD_H_
#define KESTRANE_NODELIST_READ_AHEAD_H_

#include <cstddef>
#include <cstdint>

#include "support/seam/file.h"

namespace kestrane {

class ReadAhead {
 public:
  // Bytes fetched by one read: the records of a large hub, a few KiB.
  static constexpr std::size_t kSize = 8192;

  // The `count` bytes (at most kSize) of `file` at `offset`, from the bytes
  // fetched last when they hold them, else after one fetch of kSize bytes
  // from offset on: *bytes points at them in the buffer, valid until the
  // next call. Returns how many there are, fewer than count only where the
  // file ends, or -1 with *error when the system refused the read (nothing
  // is then held).
  [[nodiscard]] std::int64_t Read(File& file, std::int64_t offset, std::size_t count,
                                  const unsigned char** bytes, FileError* error) {
    // The walk's common case, inline: the record lies in what is held.
    if (offset >= start_ &&
        offset + static_cast<std::int64_t>(count) <= start_ + static_cast<std::int64_t>(size_)) {
      *bytes = bytes_ + (offset - start_);
      return static_cast<std::int64_t>(count);
    }
    return Fetch(file, offset, count, bytes, error);
  }

  // Forgets what was fetched, as for another file.
  void Clear() {
    start_ = 0;
    size_ = 0;
    ends_file_ = false;
  }

 private:
  // Read, when the bytes are not held whole.
  [[nodiscard]] std::int64_t Fetch(File& file, std::int64_t offset, std::size_t count,
                                   const unsigned char** bytes, FileError* error);

  std::int64_t start_ = 0;  // the file offset of bytes_[0]
  std::size_t size_ = 0;    // bytes held from start_ on
  bool ends_file_ = false;  // the held bytes end where the file ended when fetched
  unsigned char bytes_[kSize];
};

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_READ_AHEAD_H_
