// What every part of the Windows platform shares: a handle and system
// memory that free themselves, a file's hold as the layer keeps it, the
// system's status codes and last errors turned into failures in one place,
// the open of an entry relative to a directory's handle, and a file's
// status from its handle.
#ifndef KESTRANE_SUPPORT_WINDOWS_BASE_H_
#define KESTRANE_SUPPORT_WINDOWS_BASE_H_

#include <windows.h>
#include <winternl.h>

#include <memory>
#include <string>

#include "support/file_error.h"
#include "support/seam/file.h"

namespace kestrane {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closing ends the hold; never retried.
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE);

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Memory the system allocated for the caller (security descriptors, SID
// texts), freed with LocalFree.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// A file's open as the layer keeps it: the handle, and the access and
// sharing it was opened with, so that a hold let go of for one act (the
// move of the replace, a delete) can be taken back as it was.
struct FileHold {
  UniqueHandle handle;
  ACCESS_MASK access = 0;
  ULONG share = 0;
};

// The status codes the layer tells apart (ntstatus.h, which cannot be
// included beside windows.h without ceremony).
inline constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
inline constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
inline constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
inline constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
inline constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
inline constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
inline constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
inline constexpr NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
inline constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
inline constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
inline constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
inline constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
inline constexpr NTSTATUS kStatusFileLockConflict = static_cast<NTSTATUS>(0xC0000054L);
inline constexpr NTSTATUS kStatusLockNotGranted = static_cast<NTSTATUS>(0xC0000055L);
inline constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056L);
inline constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBL);
inline constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
inline constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121L);

// Sharing everything: for opens that must not be refused by any holder's
// share mode (a look at a file's attributes), or only by one that does not
// share deleting.
inline constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// -1, with *error (when not null) set to the failure: as given, of a
// status of the system, or of a Win32 call's last error. These are the
// one place where the system's codes become failure classes.
int Fail(FileError* error, FailureClass failure_class, int system_code);
int Fail(FileError* error, FailureClass failure_class, Reason reason);
int Fail(FileError* error, const FileError& why);
FileError ErrorOf(NTSTATUS status);
int FailWithStatus(NTSTATUS status, FileError* error);
int FailWithLastError(FileError* error);

// Opens `entry` (UTF-16; empty for the directory itself) in the directory
// of handle `directory`, relative to that handle, the way openat works on
// POSIX systems; a reparse point is opened as itself. Synchronous, as
// CreateFileW's handles are; `access` gets SYNCHRONIZE and
// FILE_READ_ATTRIBUTES. The system's status; *opened holds the file when
// it is not negative.
[[nodiscard]] NTSTATUS OpenIn(HANDLE directory, const std::wstring& entry, ACCESS_MASK access,
                              ULONG share, ULONG disposition, ULONG options, UniqueHandle* opened,
                              PSECURITY_DESCRIPTOR security = nullptr);

// A Windows file time (100-nanosecond steps since 1601) in nanoseconds
// since 1970.
[[nodiscard]] std::int64_t UnixNanoseconds(std::int64_t ticks);

// Whether this program runs under Wine, whose files have a Unix mode where
// Windows keeps an access list, and whose volumes are its drives.
[[nodiscard]] bool UnderWine();

// The volume the file of `handle` is on, as a file's status names it: its
// serial number; under Wine a number of the drive its name is on, the
// drive being what Wine's serial numbers go by too, which Wine tells
// without the round trip to its mount manager (another process) that a
// serial number costs, about a millisecond the first time. Whether it was
// told (the last error says why not).
[[nodiscard]] bool VolumeOf(HANDLE handle, DWORD* volume);

// What the file of a handle is now. 0 or -1.
[[nodiscard]] int StatusOfHandle(HANDLE handle, FileStatus* status, FileError* error);
// The same for a file whose volume's serial number is known already (a
// file stays on its volume while it is open, and an entry opened as itself
// is on its directory's): its size, index, times and attributes alone,
// which cost a small part of asking the volume again (under Wine that is a
// call to another process each time).
[[nodiscard]] int StatusOfHandleOnVolume(HANDLE handle, DWORD volume_serial, FileStatus* status,
                                         FileError* error);

// The attributes of the file of `handle` (FILE_ATTRIBUTE_...), from its
// basic information alone. Where only they matter this is the look to
// take: GetFileInformationByHandle also asks for the volume's serial
// number, which costs far more (under Wine a call to another process).
// Whether it was granted (the last error says why not).
[[nodiscard]] bool AttributesOf(HANDLE handle, DWORD* attributes);

// Marks the file of `handle` (opened with DELETE and FILE_WRITE_ATTRIBUTES)
// for deletion, a read-only one too. With the POSIX rule where the file
// system has it, the name goes at once even while a holder that shares
// delete keeps the file open; else when the last handle closes. Whether it
// was granted (the last error says why not).
[[nodiscard]] bool DeleteByHandle(HANDLE handle);

// Whether the file at `entry` has the read-only attribute, which no wait
// changes: such a file can be neither written nor replaced, by anyone.
// The status of the look at it (opened for its attributes alone, sharing
// everything); *read_only is set when that is not negative.
[[nodiscard]] NTSTATUS LookForReadOnly(HANDLE directory, const std::wstring& entry,
                                       bool* read_only);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_BASE_H_
