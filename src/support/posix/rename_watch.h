// What happened to two names of a directory around one exchange of them, in
// the order the kernel did it: the record (inotify) that tells the replace
// which outside rename came before its exchange and which after, where the
// names and files alone look the same either way.
#ifndef KESTRANE_SUPPORT_POSIX_RENAME_WATCH_H_
#define KESTRANE_SUPPORT_POSIX_RENAME_WATCH_H_

#include "support/posix/base.h"

namespace kestrane {

// Which of the two names other programs changed (renamed a file to, or
// away from, created or deleted), before the exchange and after it.
struct NameChanges {
  bool known = false;  // false: no record (no watch, or its queue overflowed)
  bool source_before = false;
  bool target_before = false;
  bool source_after = false;
  bool target_after = false;

  bool Before() const { return source_before || target_before; }
  bool After() const { return source_after || target_after; }
};

class RenameWatch {
 public:
  // Starts the record of the names changed in `directory` (a descriptor of
  // the resolution). Where the system gives none (no inotify, no read
  // access to the directory, the watches used up), the record stays
  // unknown.
  explicit RenameWatch(int directory);
  RenameWatch(const RenameWatch&) = delete;
  RenameWatch& operator=(const RenameWatch&) = delete;

  // What the record holds up to now, about `source` and `target`, around
  // this process's own exchange of the two (the first exchange of them in
  // the record).
  NameChanges Read(const char* source, const char* target);

  // Ends the watch. In a process that leaves finished records to its exit
  // (LeaveFinishedRecordsToTheExit), the watch is removed and the instance
  // stays open until then.
  ~RenameWatch();

 private:
  UniqueFd fd_;  // closing it ends the watch
  int watch_ = -1;
};

// Closing an inotify instance waits for the kernel's grace period of the
// marks of its watches: 10 to 20 ms on Linux 7, more than all the rest of
// a run on a small routing file. An instance whose watch was removed first
// and that is left open to the process's exit costs that exit nothing
// measurable. A program that runs once and ends (the entry point) calls
// this, so that up to `count` finished records are left so; any after that,
// and every one of a process that does not call it (the tests, which run
// on), is closed at once.
void LeaveFinishedRecordsToTheExit(int count);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_RENAME_WATCH_H_
