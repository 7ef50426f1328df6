#include "nodelist/still_watch.h"

namespace kestrane {

namespace {

bool Unchanged(const FileStatus& a, const FileStatus& b) {
  return a.SameFile(b) && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

}  // namespace

bool StillWatch::StoodStill(const FileStatus& status, std::int64_t now) {
  if (!seen_ || !Unchanged(status, last_)) {
    seen_ = true;
    last_ = status;
    unchanged_since_ = now;
  }
  age_ = now - status.modified;
  const bool coarse = status.modified % 1'000'000'000 == 0;
  const std::int64_t needed = kStillNanoseconds + (coarse ? kCoarseTimeSlack : 0);
  return age_ >= needed || now - unchanged_since_ >= needed;
}

}  // namespace kestrane
