// Names and directories of the Windows platform: a name made whole as
// Windows makes it, its directory held open by its `\\?\` path, and the
// name of an entry in it as the system takes it.
#ifndef KESTRANE_SUPPORT_WINDOWS_RESOLVE_H_
#define KESTRANE_SUPPORT_WINDOWS_RESOLVE_H_

#include <string>

#include "support/file_error.h"
#include "support/seam/directory.h"
#include "support/windows/base.h"

namespace kestrane {

// Resolves `name` from the directory of whole path `from` (ending in a
// separator; empty for the working directory), as Platform::Resolve
// describes it, except that the directory found is handed over in
// *directory, with its whole path (ending in a separator) in *path, and
// placed->directory is left alone. Windows makes the name whole
// (GetFullPathNameW: "..", "." and dots and blanks at the ends of its parts
// go), and a reserved device name as the last component is refused
// (Other, Reason::Device). A junction or symbolic link on the way, and one
// at the last component with LastLink::Followed, is followed only when it
// belongs to this process's user, the Administrators group or SYSTEM;
// another's is refused (Other, Reason::Link, with its owner in
// placed->link_owner_sid and link_owner_name). A link kept at the last
// component is opened as itself and refused by the open. 0, or -1 with
// *error.
//
// `from_handle`, when not null, is the handle of `from`'s directory, found
// by an earlier resolve: a name that is an entry alone, and stays in that
// directory, is looked at through it, and *directory is then left
// invalid, for the caller to share `from_handle`. `from_volume`, when not
// null, is the serial number of that directory's volume, known already:
// such an entry is on it, and the look at it does not ask the volume.
//
// placed->entry_status, when the walk looked at the entry, is of an entry
// of the directory found, so its device is that directory's volume too.
[[nodiscard]] int ResolveName(const std::wstring& from, HANDLE from_handle,
                              const DWORD* from_volume, const char* name, LastLink last_link,
                              ResolvedName* placed, UniqueHandle* directory, std::wstring* path,
                              FileError* error);

// The name of `entry` for the system, by the rules of Windows: no
// separators, UTF-8 that converts, dots and blanks at the end gone, no
// device name (Other, Reason::Device). "." is the directory itself (the empty
// name). 0 or -1 with *error.
[[nodiscard]] int EntryName(const char* entry, std::wstring* wide, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_RESOLVE_H_
