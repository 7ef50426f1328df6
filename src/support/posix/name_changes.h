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

// This process's own hold of a file, for a delete or replace of its name:
// its descriptor (-1 for none), whether it was opened for reading, and its
// status as the open found it. What the open knew is not asked again: a
// descriptor's device and inode never change.
struct HeldFile {
  int fd = -1;
  bool readable = false;
  FileStatus as_opened;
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
// with `held` this process's own open of it, while anyone else does, and
// when the name no longer names that file (Reason::Moved). 0 or -1 with
// *error.
int RemoveEntry(Platform& platform, int directory, const char* entry, const HeldFile& held,
                FileError* error);

// The replace of `target` by `source`, both in `directory`, with this
// process's own holds of the two (or none), as Directory::Replace
// describes it; a held target must still be as it was at its open. 0 or -1
// with *error.
int ReplaceEntry(Platform& platform, int directory, const char* source, const HeldFile& source_held,
                 const char* target, const HeldFile& target_held, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_NAME_CHANGES_H_
