// Whether a nodelist file has stood still long enough to be read. A
// compiler that knows nothing of the busy flag writes its files in place,
// in chunks with pauses between them; a file caught in such a pause looks
// whole and keeps still while it is read. Only a file that has not changed
// for a while is taken to be finished.
#ifndef KESTRANE_NODELIST_STILL_WATCH_H_
#define KESTRANE_NODELIST_STILL_WATCH_H_

#include <cstdint>

#include "support/seam/file.h"

namespace kestrane {

// How long a file must have stood still.
inline constexpr std::int64_t kStillNanoseconds = 2'000'000'000;
// A modification time without a fraction of a second may come from a file
// system that keeps whole seconds, or even ones (FAT), rounded down: the
// change may have come up to this much later than the time says.
inline constexpr std::int64_t kCoarseTimeSlack = 2'000'000'000;

class StillWatch {
 public:
  // Whether the file, as `status` shows it at `now` (the clock file times
  // are set from), has stood still: its last modification lies far enough
  // back, or this watch has seen it unchanged (identity, size, modification
  // and change time) for as long. The second covers a modification time
  // ahead of the clock, as a file server whose clock runs ahead gives it:
  // such a file is read once it has kept still for as long by this clock.
  [[nodiscard]] bool StoodStill(const FileStatus& status, std::int64_t now);

  // The age of the last modification at the last look, in nanoseconds;
  // negative when it lies ahead of the clock.
  std::int64_t age() const { return age_; }

  // Whether, at the last look, the file's change time too lay as far back
  // (or the file was seen unchanged for as long). A program that writes a
  // file in place and then sets its modification time back (cp -p, rsync
  // -t, touch -r) leaves a file that looks still by that time alone; the
  // change time still shows it a moment later.
  bool settled() const { return settled_; }

  void Reset() { seen_ = false; }

 private:
  bool seen_ = false;
  FileStatus last_;                   // the file at the last look
  std::int64_t unchanged_since_ = 0;  // the clock when it was first seen as last_
  std::int64_t age_ = 0;
  bool settled_ = false;
};

}  // namespace kestrane

#endif  // KESTRANE_NODELIST_STILL_WATCH_H_
