// The resolution of a name on POSIX systems, one component at a time from
// directory descriptors, with the rule for symbolic links.
#ifndef KESTRANE_SUPPORT_POSIX_RESOLVE_H_
#define KESTRANE_SUPPORT_POSIX_RESOLVE_H_

#include "support/file_error.h"
#include "support/seam/directory.h"

namespace kestrane {

// Resolves `name` from the directory of descriptor `from` (AT_FDCWD: the
// working directory), as Platform::Resolve describes it, except that the
// directory found is handed over as a path-only descriptor in *found
// and placed->directory is left alone. from_searchable: `from` is the
// directory of an earlier resolve, found searchable then, so that a name
// that stays in it is not checked again, nor opened again: *found is then
// -1, for `from` itself. 0, or -1 with *error.
[[nodiscard]] int ResolveName(int from, bool from_searchable, const char* name, LastLink last,
                              ResolvedName* placed, int* found, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_RESOLVE_H_
