// The reparse points on a name's way (junctions and symbolic links): whose
// they are and where they lead, both read through one handle of the point
// itself, so that nothing can be put in its place between the two.
#ifndef KESTRANE_SUPPORT_WINDOWS_REPARSE_H_
#define KESTRANE_SUPPORT_WINDOWS_REPARSE_H_

#include <cstddef>
#include <string>

#include "support/file_error.h"
#include "support/windows/base.h"

namespace kestrane {

// Where a junction or symbolic link leads: its substitute name as the
// system keeps it (`\??\C:\dir` for an absolute one), and whether it is
// relative to the link's own directory.
struct ReparseTarget {
  std::wstring name;
  bool relative = false;
};

// Decodes a reparse point's data as FSCTL_GET_REPARSE_POINT gives it.
// Only a junction (IO_REPARSE_TAG_MOUNT_POINT) or a symbolic link
// (IO_REPARSE_TAG_SYMLINK) leads anywhere; any other tag, or offsets and
// lengths that do not lie inside the `size` bytes, give false.
bool DecodeReparseTarget(const unsigned char* data, std::size_t size, ReparseTarget* target);

// Whether the reparse point of `handle` (opened as itself) is one that
// leads to another name, a junction or a symbolic link, rather than a file
// that a driver keeps (a cloud placeholder, a deduplicated file), which is
// opened as it stands. 0 with *leads set, or -1.
int LeadsElsewhere(HANDLE handle, bool* leads, FileError* error);

// The owner of the file of `handle` (opened with READ_CONTROL), who may
// make a point lead elsewhere: *allowed when it is this process's user, the
// Administrators group (S-1-5-32-544) or SYSTEM (S-1-5-18), the owners
// that nobody else can speak for; else *sid and *name (DOMAIN\user, empty
// when the system knows none) say who it is. 0 or -1.
int OwnerMayLead(HANDLE handle, bool* allowed, std::wstring* sid, std::wstring* name,
                 FileError* error);

// The target of the junction or symbolic link of `handle`. 0 or -1.
int ReadReparseTarget(HANDLE handle, ReparseTarget* target, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_REPARSE_H_
