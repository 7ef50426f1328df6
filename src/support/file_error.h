// Why a call of the platform failed: the class the callers act on, and the
// system's error number or a cause of the layer's own.
#ifndef KESTRANE_SUPPORT_FILE_ERROR_H_
#define KESTRANE_SUPPORT_FILE_ERROR_H_

#include <cstdint>

namespace kestrane {

// Only AccessDenied is worth waiting for, since only another process's
// hold goes away by itself.
enum class FailureClass { NotFound, AccessDenied, Other };

struct FileError {
  FailureClass failure_class = FailureClass::Other;
  int code = 0;  // the system's error number, or one of the kError codes below
  // The user id of the file's owner, where the system keeps one, when its
  // permissions refused this process (the system's permission error, or
  // kErrorUncheckable); else -1.
  std::int64_t owner = -1;
};

// Causes of the layer's own. Negative, so that they never meet a system
// error number.
inline constexpr int kErrorHeld = -1;        // another process holds the file (AccessDenied)
inline constexpr int kErrorNotRegular = -2;  // a directory, FIFO, device or socket
inline constexpr int kErrorMoved = -3;       // the name no longer names the file this process holds
inline constexpr int kErrorLink = -4;        // a symbolic link where none is followed
// And the portable code's own, which are no system's error numbers.
inline constexpr int kErrorNameTooLong = -5;  // a name, or one derived from it, past its buffer
inline constexpr int kErrorNoMemory = -6;     // an allocation failed
inline constexpr int kErrorBadRequest = -7;   // a call the operation does not know
inline constexpr int kErrorUnsupported = -8;  // the system cannot do this for these files
// Another process keeps the lock of the directory that a delete, replace or
// new file needs (AccessDenied): it is the directory that is held.
inline constexpr int kErrorDirectoryHeld = -9;
// Other programs renamed files to the two names at the moment of a replace,
// so that it could not simply be undone: nothing of theirs is removed, and
// the caller says what then stands at each name.
inline constexpr int kErrorTangled = -10;
// A device name where a file was asked for (Windows' CON, PRN, COM1, ...).
inline constexpr int kErrorDevice = -11;
// A file left at a name this process must clear (a temporary file, a busy
// flag) that its permissions do not let this process open to see whether
// anyone holds it (Other, with its owner in FileError::owner).
inline constexpr int kErrorUncheckable = -12;

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_FILE_ERROR_H_
