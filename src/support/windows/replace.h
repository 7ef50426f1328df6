// The deletes and the replace of the Windows platform, in a directory held
// open, with this process's own holds of the files they act on.
//
// No open of this layer shares deleting, so this process's own hold of a
// file refuses a delete or a move of it like anyone's. The temporary file
// has delete access of its own and takes the routing file's name by its
// handle (a rename of the open file), so it stays held through the
// replace; a held file without that access (the routing file, a file to
// delete) is let go of for the one attempt of the act, and taken back with
// its own access and sharing, and checked, after a refused one.
#ifndef KESTRANE_SUPPORT_WINDOWS_REPLACE_H_
#define KESTRANE_SUPPORT_WINDOWS_REPLACE_H_

#include <string>

#include "support/file_error.h"
#include "support/windows/base.h"

namespace kestrane {

// Deletes `entry` (the system's name of it) of the directory of handle
// `directory`, as Directory::Remove describes it: refused while any
// process holds the file in a way that does not share deleting. `held`,
// when not null and holding, is this process's own hold of the file: it
// ends for the delete and is taken back should the delete fail (Reason::Moved
// when the file at the name is no longer the one it held, unchanged).
// `held_status`, when not null, is the hold's status as its file read it
// just now (with the volume it knows), else it is read here. 0 or -1 with
// *error.
[[nodiscard]] int RemoveEntry(HANDLE directory, const std::wstring& entry, FileHold* held,
                              const FileStatus* held_status, FileError* error);

// Puts the file at `source` in the place of `target`, both in the
// directory of handle `directory`, as Directory::Replace describes it, with
// this process's own holds of the two files (or null). Only another
// program's hold is waited for: a refusal that the target's name does not
// show as one (its security, the directory's, a read-only file) fails at
// once. 0 or -1 with *error; after a failure the target's hold is taken
// back (Reason::Moved, the hold left empty, when the routing file is no
// longer the file that was held, unchanged).
[[nodiscard]] int ReplaceEntry(HANDLE directory, const std::wstring& source, FileHold* source_held,
                               const std::wstring& target, FileHold* target_held, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_REPLACE_H_
