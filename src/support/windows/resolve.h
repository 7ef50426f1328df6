// Names and directories of the Windows platform: a name made whole as
// Windows makes it, its directory held open by its `\\?\` path, and the
// name of an entry in it as the system takes it.
#ifndef KESTRANE_SUPPORT_WINDOWS_RESOLVE_H_
#define KESTRANE_SUPPORT_WINDOWS_RESOLVE_H_

#include <functional>
#include <string>

#include "support/file_error.h"
#include "support/seam/directory.h"
#include "support/windows/base.h"

namespace kestrane {

// Where a walk may start instead of the root of its name: the directory of
// an earlier resolve that the name is in, or one that an earlier walk of
// this run reached and that is held open still.
struct WalkStart {
  // `from` (a whole path ending in a separator; empty for the working
  // directory): the directory a relative name goes on from. `from_handle`,
  // when not null, is its handle, found by an earlier resolve: a name that
  // is an entry alone, and stays in that directory, is looked at through
  // it. `from_volume`, when not null, is the serial number of its volume,
  // known already: such an entry is on it, and the look at it does not ask
  // the volume.
  std::wstring from;
  HANDLE from_handle = nullptr;
  const DWORD* from_volume = nullptr;
  // Asked for the whole path of the name's directory (as a walk that
  // follows no link names it, ending in a separator): true with the handle
  // and, when known, the volume of a directory held open that an earlier
  // walk reached by that very path, following no link. Its components were
  // judged then; the walk looks at the entry alone, through that handle.
  std::function<bool(const std::wstring& path, HANDLE* handle, const DWORD** volume)> held;
};

// How a walk ended, besides the directory it hands over.
struct WalkEnd {
  // The directory found is the start's, whose handle the caller shares:
  // `from_handle`'s, or the one `held` gave (*directory is left invalid).
  bool in_start = false;
  // No link was followed on the way: the directory's whole path is the one
  // its name gave, and a later walk of that path would reach it again.
  bool followed_none = false;
};

// Resolves `name` from `start`, as Platform::Resolve describes it, except
// that the directory found is handed over in *directory, with its whole
// path (ending in a separator) in *path, and placed->directory is left
// alone. Windows makes the name whole (GetFullPathNameW: "..", "." and
// dots and blanks at the ends of its parts go), and a reserved device name
// as the last component is refused (Other, Reason::Device). A junction or
// symbolic link on the way, and one at the last component with
// LastLink::Followed, is followed only when it belongs to this process's
// user, the Administrators group or SYSTEM; another's is refused (Other,
// Reason::Link, with its owner in placed->link_owner_sid and
// link_owner_name). A link kept at the last component is opened as itself
// and refused by the open. 0 with *end filled, or -1 with *error.
//
// placed->entry_status, when the walk looked at the entry, is of an entry
// of the directory found, so its device is that directory's volume too.
[[nodiscard]] int ResolveName(const WalkStart& start, const char* name, LastLink last_link,
                              ResolvedName* placed, UniqueHandle* directory, std::wstring* path,
                              WalkEnd* end, FileError* error);

// The name of `entry` for the system, by the rules of Windows: no
// separators, UTF-8 that converts, dots and blanks at the end gone, no
// device name (Other, Reason::Device). "." is the directory itself (the empty
// name). 0 or -1 with *error.
[[nodiscard]] int EntryName(const char* entry, std::wstring* wide, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_RESOLVE_H_
