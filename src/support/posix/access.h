// The access of a new file taken from the file it replaces, on POSIX
// systems: owner and group, permission bits, the access control list and
// the other extended attributes.
#ifndef KESTRANE_SUPPORT_POSIX_ACCESS_H_
#define KESTRANE_SUPPORT_POSIX_ACCESS_H_

#include <sys/types.h>

#include "support/file_error.h"
#include "support/seam/file.h"

namespace kestrane {

// A file's owner, group and mode (type and permission bits), as its status
// gives them.
struct OwnerAndMode {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// Gives the file of descriptor `to` the access of the file of `from`, as
// File::CopyAccessFrom describes it: the owner, group and mode that `from`
// has (`route`, as known already), its access control list and other
// extended attributes. 0 or -1 with *error.
[[nodiscard]] int CopyAccess(int from, const OwnerAndMode& route, int to, AccessLost* lost,
                             FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_ACCESS_H_
