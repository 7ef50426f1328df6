// The share-mode open of the Windows platform: an open of an entry
// relative to its directory's handle with the system's own share access,
// and a new file in place of whatever stood at a name.
#ifndef KESTRANE_SUPPORT_WINDOWS_OPEN_H_
#define KESTRANE_SUPPORT_WINDOWS_OPEN_H_

#include <string>

#include "support/file_error.h"
#include "support/seam/file.h"
#include "support/windows/base.h"

namespace kestrane {

// One attempt to open `entry` (the system's name of it, windows/resolve.h)
// in the directory of handle `directory`, as Directory::Open describes it.
// No open shares deleting, so nobody renames or deletes a file this
// process holds; a new file in place (Creation::NewInPlace) has delete
// access of its own, so that it takes another name by its handle (the
// replace) without being let go of. 0 with *opened holding the file, or
// -1 with *error.
[[nodiscard]] int OpenEntry(HANDLE directory, const std::wstring& entry, Access access,
                            Creation creation, ShareMode share, FileHold* opened, FileError* error);

// Directory::Create of `entry` in the directory of handle `directory`: 0
// made, 1 there already, or -1 with *error.
[[nodiscard]] int CreateEntry(HANDLE directory, const std::wstring& entry, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_OPEN_H_
