// The access of files on Windows: the access list a new file of this
// process gets, and the one it takes over from the file it replaces, with
// the attributes that go with a file. Under Wine, whose files have a Unix
// mode where Windows keeps an access list, both take the form that Wine
// turns into the mode meant.
#ifndef KESTRANE_SUPPORT_WINDOWS_ACCESS_H_
#define KESTRANE_SUPPORT_WINDOWS_ACCESS_H_

#include <memory>

#include "support/file_error.h"
#include "support/windows/base.h"
#include "support/windows/nt_security.h"

namespace kestrane {

// A security descriptor that lets this process's user alone read and
// write a file (under Wine: mode 0600). Null when the system cannot say
// who the user is; the file then gets its directory's inherited list.
std::unique_ptr<BuiltDescriptor> OwnerOnlyDescriptor();

// Gives the file of handle `to` (new, this process's own) the access of the
// file of `from`, as File::CopyAccessFrom describes it: never more than
// `from` grants. Windows gives a new file's owner to its creator and has
// no group of that kind, so nothing is ever lost that would have to be
// said. The hidden and system attributes go with the file. 0 or -1 with
// *error.
[[nodiscard]] int CopyAccess(HANDLE from, HANDLE to, FileError* error);

// Whether this process's user may have `wanted` on the file or directory of
// `handle` (opened with READ_CONTROL), as the system judges it from the
// object's security (an access check with the process's own token): the rights
// a refused open would have shown. True too where the file system keeps no
// security. 0, or -1 with *error when the system cannot say.
[[nodiscard]] int Grants(HANDLE handle, ACCESS_MASK wanted, bool* granted, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_ACCESS_H_
