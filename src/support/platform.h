// The one seam between Kestrane and the operating system.
//
// Every call Kestrane makes into the system for files and waiting goes
// through a Platform: opens with a share mode, reads and writes, syncs,
// status, deletes, renames and the replace, and the one-second sleep. The
// program uses Platform::System(), whose implementation is chosen at build
// time (platform_posix.cc, platform_windows.cc); tests hand in a Platform
// of their own that counts sleeps or fails a chosen call.
//
// Results follow the rest of the code: 0 or a handle on success, -1 on
// failure with the reason in *error (when error is not null). A handle is a
// non-negative integer; -1 means that no file is open.
#ifndef KESTRANE_SUPPORT_PLATFORM_H_
#define KESTRANE_SUPPORT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrane {

// What other processes may do with a file while this process has it open.
enum class ShareMode {
  DenyNone,       // others may open it for reading and for writing
  DenyWrite,      // others may open it for reading only
  DenyReadWrite,  // others may not open it at all
};

enum class Access { ReadOnly, WriteOnly };

enum class Creation {
  ExistingOnly,     // a missing file is a failure
  CreateIfMissing,  // an existing file is opened with its contents unchanged
  // The name gets a new, empty file of this process's own, readable and
  // writable by its owner only: whatever stood at the name is removed as a
  // name first (refused while another process holds it), never opened.
  CreateOrTruncate,
};

// Why a call failed, as far as the callers care: only AccessDenied is worth
// waiting for, since only another process's hold goes away by itself.
enum class FailureClass { NotFound, AccessDenied, Other };

struct FileError {
  FailureClass failure_class = FailureClass::Other;
  int code = 0;  // the system's error number, or one of the kError codes below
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
inline constexpr int kErrorBadRequest = -7;   // a call the operation does not know (a mode string)
inline constexpr int kErrorUnsupported = -8;  // the system cannot do this for these files

// Identity and size of an open file.
struct FileStatus {
  std::int64_t size = 0;
  std::uint64_t device = 0;  // with `file`, names the file whatever its names
  std::uint64_t file = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The system's own implementation; lives as long as the process.
  static Platform& System();

  // One attempt to open `name`, never waiting. The share mode holds among
  // all processes that open the file through this layer, both ways. A
  // symbolic link at the name is never followed (Other, kErrorLink), and
  // anything but a regular file is refused at once (Other,
  // kErrorNotRegular), before anything is read from or written to it.
  // Refused by another process's hold: AccessDenied, kErrorHeld.
  virtual int Open(const char* name, Access access, Creation creation, ShareMode share,
                   FileError* error) = 0;

  // Ends the hold. Never retried: the handle is gone whatever happens.
  virtual void Close(int handle) = 0;

  // Reads up to `count` bytes at `offset`, resuming after short reads; the
  // number read (less than count at the end of the file) or -1. The only
  // read: no reader depends on a handle's file position, which another read
  // of the same handle could move (on Windows a positioned read moves it).
  virtual std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                              FileError* error) = 0;

  // Writes all `count` bytes at the file position. 0, or -1 when any of
  // them could not be written.
  virtual int Write(int handle, const void* data, std::size_t count, FileError* error) = 0;

  // Copies `count` bytes of the file of `from`, read at `offset`, to the
  // file position of `to`, inside the system where it can (the bytes never
  // pass through this process). 0; -1 with kErrorUnsupported when the
  // system cannot copy between these two files, which the caller then does
  // through a buffer of its own, having lost nothing; -1 with kErrorMoved
  // when `from` ends before offset + count; else -1 with the failure, part
  // of the bytes perhaps copied.
  virtual int CopyRange(int from, std::int64_t offset, std::size_t count, int to,
                        FileError* error) = 0;

  // Has the file's data reach the disk. 0 or -1.
  virtual int Sync(int handle, FileError* error) = 0;

  // Hints without results: the file will be read from front to back; the
  // bytes in [offset, offset + length) may go to the disk now.
  virtual void AdviseSequential(int handle) = 0;
  virtual void StartWriteback(int handle, std::int64_t offset, std::int64_t length) = 0;

  virtual int GetStatus(int handle, FileStatus* status, FileError* error) = 0;

  // Whether anything stands at the name (a link is not followed).
  virtual bool Exists(const char* name) = 0;

  // Gives the file of `to` (new, this process's own) the owner, group,
  // permission bits, access control list and other extended attributes of
  // the file of `from`, so that it grants nobody more than `from` does,
  // before anything is written into it. What the system does not support,
  // or does not let this process set beyond owner and group, is left out
  // where that grants nothing more. 0 or -1.
  virtual int CopyAccess(int from, int to, FileError* error) = 0;

  // The name a chain of symbolic links at `name` leads to (name itself when
  // it is no link), into buffer of `size` bytes, for a caller that means to
  // follow a link (the routing file, the nodelist files). A relative link is
  // taken from the link's directory. Only a link that belongs to this
  // process's user or to the owner of its directory is followed: in a
  // directory others may write, someone else's link leads nowhere (Other,
  // kErrorLink). 0, or -1 (also for a loop of links or a name that does not
  // fit).
  virtual int ResolveLinks(const char* name, char* buffer, std::size_t size, FileError* error) = 0;

  // Deletes `name`. With *held = -1: refused while any process holds the
  // file through this layer. With *held a handle of this process's own
  // open of the file: that hold does not count, the name must still name
  // that file (else Other, kErrorMoved), and on success the handle is
  // closed and *held set to -1.
  virtual int Remove(const char* name, int* held, FileError* error) = 0;

  // Gives old_name the name new_name, never replacing a file there, and
  // refused while old_name is held. Kept for programs that share the
  // protocol (and its tests); Kestrane itself replaces.
  virtual int Rename(const char* old_name, const char* new_name, FileError* error) = 0;

  // Puts the file of `source` in the place of `target` in one atomic step:
  // at every moment `target` names its old file or the complete new one.
  // *source_held and *target_held are this process's own holds of the two
  // files, or -1: an own hold does not refuse the replace, and a name that
  // no longer names its held file fails it (Other, kErrorMoved). Refused
  // (AccessDenied, kErrorHeld) while another process holds either file. On
  // success both holds have ended and are set to -1; on failure the
  // platform may have ended them too (it sets what it closed to -1).
  virtual int Replace(const char* source, int* source_held, const char* target, int* target_held,
                      FileError* error) = 0;

  // The one way Kestrane waits.
  virtual void Sleep(int milliseconds) = 0;
};

// The one wait between two attempts of an open, a delete, a replace or a
// hold step: while another process's hold refuses us, once a second.
inline constexpr int kRetryWaitMilliseconds = 1000;
inline void WaitBeforeRetry(Platform& platform) { platform.Sleep(kRetryWaitMilliseconds); }

// The system's words for one of its error codes (strerror, FormatMessage).
std::string SystemErrorText(int code);

// The system's words for an error code, or the layer's own for its kError
// codes; for the one line the entry point prints.
std::string DescribeError(int code);

// What separates directories in a name: the slash, and on Windows also the
// backslash and a drive's colon (C:NODEX lies in drive C's directory).
#if defined(_WIN32)
inline constexpr char kDirectorySeparators[] = "/\\:";
#else
inline constexpr char kDirectorySeparators[] = "/\\";
#endif

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_PLATFORM_H_
