// The share-mode open of the POSIX platform: an open of a name in a
// directory, its flags of the lock protocol set and tested (share_lock.h),
// and a new file in place of whatever stood at a name.
#ifndef KESTRANE_SUPPORT_POSIX_OPEN_H_
#define KESTRANE_SUPPORT_POSIX_OPEN_H_

#include "support/file_error.h"
#include "support/seam/platform.h"

namespace kestrane {

// One attempt to open `entry` of `directory` (a descriptor of the
// resolution), as Directory::Open describes it. The descriptor, or -1 with
// *error.
// The share lock's pauses go through `platform`.
int OpenEntry(Platform& platform, int directory, const char* entry, Access access,
              Creation creation, ShareMode share, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_OPEN_H_
