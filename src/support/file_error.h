// Why a call of the platform failed: the class the callers act on, and
// either the system's error number or a reason of the layer's own, each in
// a field of its own so that no number stands for two causes.
#ifndef KESTRANE_SUPPORT_FILE_ERROR_H_
#define KESTRANE_SUPPORT_FILE_ERROR_H_

#include <cstdint>

namespace kestrane {

// Only AccessDenied is worth waiting for, since only another process's
// hold goes away by itself.
enum class FailureClass { NotFound, AccessDenied, Other };

// Causes of the layer's own, which no system's error number names.
enum class Reason {
  System,       // none of the layer's own: FileError::system_code says why
  Held,         // another process holds the file (AccessDenied)
  NotRegular,   // a directory, FIFO, device or socket
  Moved,        // the name no longer names the file this process holds
  Link,         // a symbolic link where none is followed
  NameTooLong,  // a name, or one derived from it, past its buffer
  NoMemory,     // an allocation failed
  BadRequest,   // a call the operation does not know
  Unsupported,  // the system cannot do this for these files
  // Another process keeps the lock of the directory that a delete, replace
  // or new file needs (AccessDenied): it is the directory that is held.
  DirectoryHeld,
  // Other programs renamed files to the two names at the moment of a
  // replace, so that it could not simply be undone: nothing of theirs is
  // removed, and the caller says what then stands at each name.
  Tangled,
  // A device name where a file was asked for (Windows' CON, PRN, COM1, ...).
  Device,
  // A file left at a name this process must clear (a temporary file, a busy
  // flag) that its permissions do not let this process open to see whether
  // anyone holds it (Other, with its owner in FileError::owner).
  Uncheckable,
};

struct FileError {
  FileError() = default;
  // A failure of the system's, by its error number (errno on POSIX
  // systems, a Win32 error code on Windows).
  FileError(FailureClass why_class, int system_error)
      : failure_class(why_class), system_code(system_error) {}
  // A failure of the layer's own.
  FileError(FailureClass why_class, Reason own) : failure_class(why_class), reason(own) {}

  FailureClass failure_class = FailureClass::Other;
  Reason reason = Reason::System;
  int system_code = 0;  // the system's error number while reason is System, else 0
  // The user id of the file's owner, where the system keeps one, when its
  // permissions refused this process (the system's permission error, or
  // Reason::Uncheckable); else -1.
  std::int64_t owner = -1;
};

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_FILE_ERROR_H_
