// What every part of the POSIX platform shares: a descriptor that closes
// itself, errno turned into a failure in one place, a file's status from
// its stat, and the one pause.
#ifndef KESTRANE_SUPPORT_POSIX_BASE_H_
#define KESTRANE_SUPPORT_POSIX_BASE_H_

#include <sys/stat.h>

#include <cstdint>

#include "support/file_error.h"
#include "support/seam/file.h"

namespace kestrane {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(-1); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  [[nodiscard]] int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closing drops the share-mode locks with the descriptor; never retried.
  void Reset(int fd);

 private:
  int fd_ = -1;
};

// The one place where errno becomes a failure class.
FailureClass FailureClassFromErrno(int error);

// -1, with *error (when not null) set to the failure: as given (the
// system's error number or the layer's own reason), of errno, or another
// process's hold.
int Fail(FileError* error, FailureClass failure_class, int system_code);
int Fail(FileError* error, FailureClass failure_class, Reason reason);
int FailWithErrno(FileError* error);
int Refuse(FileError* error);

[[nodiscard]] bool SameFile(const struct stat& a, const struct stat& b);

// Files are opened without blocking (O_NONBLOCK), so that no FIFO or device
// put at a name can hang the run, and regular files keep that flag: local
// file systems ignore it for them. One that answers a read or write with
// EAGAIN after all is made to block here: true when the descriptor had the
// flag and now has not, so that the call is worth making again.
[[nodiscard]] bool MadeBlocking(int fd);
FileStatus StatusOf(const struct stat& st);

// Pauses for `nanoseconds`, resuming after signals that interrupt it: the
// one pause behind the lock protocol's jitter, the polls of a directory's
// lock and the one-second waits.
void PauseNanoseconds(std::int64_t nanoseconds);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_BASE_H_
