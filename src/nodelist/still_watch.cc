#include "nodelist/still_watch.h"

namespace kestrane {

namespace {

[[nodiscard]] bool Unchanged(const FileStatus& a, const FileStatus& b) {
  return a.SameFile(b) && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// How long ago a time must lie for the file to count as still.
[[nodiscard]] std::int64_t Needed(std::int64_t time) {
  const bool coarse = time % 1'000'000'000 == 0;
  return kStillNanoseconds + (coarse ? kCoarseTimeSlack : 0);
}

}  // namespace

bool StillWatch::StoodStill(const FileStatus& status, std::int64_t now) {
  if (!seen_ || !Unchanged(status, last_)) {
    seen_ = true;
    last_ = status;
    unchanged_since_ = now;
  }
  age_ = now - status.modified;
  const bool watched = now - unchanged_since_ >= Needed(status.modified);
  settled_ = watched || now - status.changed >= Needed(status.changed);
  return watched || age_ >= Needed(status.modified);
}

}  // namespace kestrane
