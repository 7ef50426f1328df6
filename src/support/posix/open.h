// The share-mode open of the POSIX platform: an open of a name in a
// directory, its flags of the lock protocol set and tested (share_lock.h),
// and a new file in place of whatever stood at a name.
#ifndef KESTRANE_SUPPORT_POSIX_OPEN_H_
#define KESTRANE_SUPPORT_POSIX_OPEN_H_

#include <sys/stat.h>

#include "support/file_error.h"
#include "support/seam/platform.h"

namespace kestrane {

// One attempt to open `entry` of `directory` (a descriptor of the
// resolution), as Directory::Open describes it. The descriptor, or -1 with
// *error. *opened is the file's status as the open found it, taken once
// the file was open and before its flags were set: its identity is the one
// the name was checked against.
// The share lock's pauses go through `platform`.
int OpenEntry(Platform& platform, int directory, const char* entry, Access access,
              Creation creation, ShareMode share, struct stat* opened, FileError* error);

// Directory::Create of `entry` in `directory`: 0 made, 1 there already, or
// -1 with *error.
int CreateEntry(int directory, const char* entry, FileError* error);

// Directory::CreateAndHold of `entry` in `directory`: as CreateEntry, and
// where it made the file and the share lock grants the hold, that hold's
// descriptor in *held (else -1) and the file's status in *opened.
int CreateAndHoldEntry(Platform& platform, int directory, const char* entry, ShareMode share,
                       struct stat* opened, int* held, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_OPEN_H_
