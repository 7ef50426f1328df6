// Opens, deletes and renames with share modes and retries.
//
// Every open states what other processes may do with the file while it is
// held (a share mode). Linux has no share modes of its own; this layer keeps
// the rules among all processes that open files through it, with the lock
// protocol of share_lock.h. An open refused by another process's share mode
// reports AccessDenied, so the callers' one-second retries outlast a hold.
#ifndef KESTRANE_SUPPORT_SHARED_FILE_H_
#define KESTRANE_SUPPORT_SHARED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/sleep.h"

namespace kestrane {

class TextStream;

// What other processes may do with a file while this process has it open.
enum class ShareMode {
  DenyNone,       // others may open it for reading and for writing
  DenyWrite,      // others may open it for reading only
  DenyReadWrite,  // others may not open it at all
};

// Why a platform call failed, as far as the callers care.
enum class FailureClass { NotFound, AccessDenied, Other };

enum class Access { ReadOnly, WriteOnly };

enum class Creation {
  ExistingOnly,      // a missing file is a failure
  CreateIfMissing,   // an existing file keeps its contents
  CreateOrTruncate,  // an existing file is emptied (only once the open is granted)
};

// Name buffers, terminating zero included.
inline constexpr std::size_t kNameBufferSize = 260;

// The one place where errno becomes a FailureClass.
FailureClass FailureClassFromErrno(int error);

// One attempt. Returns a handle (a file descriptor, close-on-exec) or -1;
// on -1 stores the failure class in *failure when failure is not null.
int OpenShared(const char* name, Access access, Creation creation, ShareMode share,
               FailureClass* failure);

// Closes a handle from OpenShared or OpenWithRetry, ending its hold. Never
// retried: the descriptor is gone whatever close() reports.
void CloseHandle(int handle);

// OpenShared, attempted again after an AccessDenied up to `retries` times,
// sleeping kRetryWaitMilliseconds before each retry. Any other failure ends
// it at once. Returns a handle or -1.
int OpenWithRetry(const char* name, Access access, Creation creation, ShareMode share, int retries,
                  const SleepFunction& sleep);

// Opens a text stream: mode "rt" (read only, existing only) or "wt" (write
// only, create or truncate), retried like OpenWithRetry. Null when there is
// no stream, for whatever reason (an unknown mode included).
std::unique_ptr<TextStream> FopenWithRetry(const char* name, const char* mode, ShareMode share,
                                           int retries, const SleepFunction& sleep);

// One delete; refused (AccessDenied) while any process holds the file
// through this layer. Returns 0 or -1 with *failure set when not null.
int RemoveFile(const char* name, FailureClass* failure);

// Deletes, retried after any failure up to `retries` times, one second
// apart. Returns 0 when the file was deleted, -1 when it was not.
int RemoveWithRetry(const char* name, int retries, const SleepFunction& sleep);

// Gives old_name the name new_name, once, without retry. Never replaces an
// existing file, and is refused while old_name is held. Returns 0 or -1.
int RenameFile(const char* old_name, const char* new_name);

// Puts old_name in the place of new_name in one atomic step: at every moment
// new_name names either its old file or the complete new one. Refused
// (AccessDenied) while either file is held through this layer.
int ReplaceFile(const char* old_name, const char* new_name, FailureClass* failure);

// ReplaceFile, retried after any failure up to `retries` times, one second
// apart. Returns 0 when new_name now names the file that was old_name.
int ReplaceWithRetry(const char* old_name, const char* new_name, int retries,
                     const SleepFunction& sleep);

// Replaces the extension of the zero-terminated name in buffer (of `size`
// bytes) with `extension` (leading dot included), or appends it when the name
// has none. A dot followed anywhere by "/" or "\" belongs to a directory.
// Returns 0, or -1 with the buffer unchanged when the result would not fit.
int SetExtension(char* buffer, std::size_t size, const char* extension);

// Whether a name exists, for whatever reason a test of it fails.
bool FileExists(const char* name);

// The size in bytes of the file behind a handle, or -1.
std::int64_t FileSize(int handle);

// Positioned read of up to `count` bytes at `offset`, resuming after EINTR
// and short reads. Returns the number of bytes read (less than count at the
// end of the file) or -1.
std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SHARED_FILE_H_
