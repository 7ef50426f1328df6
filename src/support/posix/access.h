// The access of a new file taken from the file it replaces, on POSIX
// systems: owner and group, permission bits, the access control list and
// the other extended attributes.
#ifndef KESTRANE_SUPPORT_POSIX_ACCESS_H_
#define KESTRANE_SUPPORT_POSIX_ACCESS_H_

#include "support/file_error.h"
#include "support/seam/file.h"

namespace kestrane {

// Gives the file of descriptor `to` the access of the file of `from`, as
// File::CopyAccessFrom describes it. 0 or -1 with *error.
[[nodiscard]] int CopyAccess(int from, int to, AccessLost* lost, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_ACCESS_H_
