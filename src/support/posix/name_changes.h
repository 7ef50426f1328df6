// The deletes and the replace of the POSIX platform, each a check and an act
// under the lock of its directory, so that no other process of the lock
// protocol can put a different file at a name between the two.
#ifndef KESTRANE_SUPPORT_POSIX_NAME_CHANGES_H_
#define KESTRANE_SUPPORT_POSIX_NAME_CHANGES_H_

#include "support/file_error.h"
#include "support/posix/base.h"
#include "support/seam/platform.h"

namespace kestrane {

// A directory locked against the deletes and renames of other processes in
// it, for one check-and-act.
class LockedDirectory {
 public:
  // The polls for another process's lock pause through `platform`.
  explicit LockedDirectory(Platform& platform) : platform_(platform) {}
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;

  // An exclusive flock of the directory `directory` (a descriptor of the
  // resolution) for the whole check-and-act. The lock needs an open of the
  // directory itself (flock refuses a path-only descriptor), made through
  // that descriptor, never by name. Where the file system has no flock for
  // directories (NFS without local locks) the act goes on unlocked: the
  // file itself is still checked, only that narrow race is open again. 0;
  // -1 with *error when another process keeps the lock (AccessDenied,
  // Reason::DirectoryHeld), or the directory cannot be opened.
  [[nodiscard]] int Lock(int directory, FileError* error);

 private:
  Platform& platform_;
  UniqueFd fd_;  // closing it drops the flock
};

// Before a delete or rename of `base` in the locked `directory`: when it
// names a regular file, opens it, sets deleting and makes sure no other
// open holds the file. `checked` keeps that open (and so the deleting flag)
// until the act is done. Symbolic links and other kinds of files are acted
// on as names, without the check. A missing name passes when missing_ok,
// else it is NotFound. 0 or -1 with *error.
int CheckNotHeld(Platform& platform, int directory, const char* base, bool missing_ok,
                 UniqueFd* checked, FileError* error);

// Deletes `entry` of `directory`: refused while anyone holds the file, or,
// with `held` the descriptor of this process's own open of it (else -1),
// while anyone else does, and when the name no longer names that file
// (Reason::Moved). 0 or -1 with *error.
int RemoveEntry(Platform& platform, int directory, const char* entry, int held, FileError* error);

// The replace of `target` by `source`, both in `directory`, with the
// descriptors of this process's own holds of the two (or -1), as
// Directory::Replace describes it; `target_as_opened`, when not null, is
// the held target as it was at its open, which it must still be. 0 or -1
// with *error.
int ReplaceEntry(Platform& platform, int directory, const char* source, int source_held,
                 const char* target, int target_held, const FileStatus* target_as_opened,
                 FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_NAME_CHANGES_H_
