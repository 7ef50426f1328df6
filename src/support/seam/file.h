// An open file of the platform: owned by whoever opened it, held with its
// share mode until it is destroyed.
//
// Results follow the rest of the code: 0 (or a count) on success, -1 on
// failure with the reason in *error when error is not null.
#ifndef KESTRANE_SUPPORT_SEAM_FILE_H_
#define KESTRANE_SUPPORT_SEAM_FILE_H_

#include <cstddef>
#include <cstdint>

#include "support/file_error.h"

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
  // A new, empty file of this process's own, readable and writable by its
  // owner only, in place of whatever stood at the name: that is removed as
  // a name first (refused while another process holds it), never opened.
  NewInPlace,
};

// Identity, size and age of a file.
struct FileStatus {
  std::int64_t size = 0;
  std::uint64_t device = 0;  // with `file`, names the file whatever its names
  std::uint64_t file = 0;
  std::int64_t modified = 0;  // the last change of its data, in nanoseconds since 1970
  // The last change of the file at all (its data, its times, its access),
  // in the same units: a program can set the modification time back, never
  // this one.
  std::int64_t changed = 0;
  bool directory = false;  // a directory, not a file

  [[nodiscard]] bool SameFile(const FileStatus& other) const {
    return device == other.device && file == other.file;
  }
};

// What a new file could not take over from the file whose access it copies.
struct AccessLost {
  bool owner = false;          // it belongs to this process's user, not to owner_id
  bool group = false;          // it has another group than group_id
  std::int64_t owner_id = -1;  // the old file's owner and group
  std::int64_t group_id = -1;
};

// A file of the system's own implementation: the platform of each system
// defines it, one in each build.
class SystemFile;

class File {
 public:
  // Ends the hold. Never retried: the file is closed whatever happens.
  virtual ~File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to `count` bytes at `offset`, resuming after short reads; the
  // number read (fewer only at the end of the file) or -1. The only read: no
  // reader depends on a file position, which another read of the same open
  // could move (on Windows a positioned read moves it).
  [[nodiscard]] virtual std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                                            FileError* error) = 0;

  // Writes all `count` bytes after those written before. 0, or -1 when any
  // of them could not be written.
  [[nodiscard]] virtual int Write(const void* data, std::size_t count, FileError* error) = 0;

  // Writes `count` bytes of `source`, read at `offset`, as Write would,
  // inside the system where it can (the bytes never pass through this
  // process). 0; -1 with Reason::Unsupported when the system cannot copy
  // between these two files, which the caller then does through a buffer
  // of its own, nothing written yet; -1 with Reason::Moved when `source` ends
  // before offset + count; else -1 with the failure, part of the bytes
  // perhaps written.
  [[nodiscard]] virtual int CopyFrom(File& source, std::int64_t offset, std::size_t count,
                                     FileError* error) = 0;

  // Has the file's data reach the disk. 0 or -1.
  [[nodiscard]] virtual int Sync(FileError* error) = 0;

  // Hints without results: the file will be read from front to back; the
  // bytes in [offset, offset + length) may go to the disk now.
  virtual void AdviseSequential() = 0;
  virtual void StartWriteback(std::int64_t offset, std::int64_t length) = 0;

  // What the file is now. 0 or -1.
  [[nodiscard]] virtual int GetStatus(FileStatus* status, FileError* error) = 0;
  // What the file was as its open found it, once it was open and before the
  // open was granted, where the open kept that (then nothing is asked of
  // the system); else what it is now. Whoever starts a look whether the
  // file changes from here sees every change since the open. 0 or -1.
  [[nodiscard]] virtual int GetStatusAtOpen(FileStatus* status, FileError* error) = 0;

  // Gives this file (new, this process's own) the owner, group, permission
  // bits, access control list and other extended attributes of `original`,
  // so that it grants nobody more than `original` does, before anything is
  // written into it. What the system does not support, or does not let
  // this process set beyond owner and group, is left out where that grants
  // nothing more. An owner or group that cannot be given is said in *lost
  // (when not null): then the bits that would now apply to someone else go
  // (the group's bits for another group; set-user-ID, set-group-ID and
  // sticky for another owner or group). 0 or -1.
  [[nodiscard]] virtual int CopyAccessFrom(File& original, AccessLost* lost, FileError* error) = 0;

  // The system's own open beneath any file that watches this one (the
  // counting and faulty files of the tests, say): what the platform acts on
  // when one of its operations takes a file; null for a file that is no
  // system's (one in memory, the sink of a preview). It has no default, so
  // that no wrapper can forget to pass it on.
  virtual SystemFile* Own() = 0;

 protected:
  File() = default;
};

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SEAM_FILE_H_
