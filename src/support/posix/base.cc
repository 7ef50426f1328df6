#include "support/posix/base.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kestrane {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

FailureClass FailureClassFromErrno(int error) {
  switch (error) {
    // The name leads nowhere: no such file, a part of the path that is not a
    // directory.
    case ENOENT:
    case ENOTDIR:
      return FailureClass::NotFound;
    // Everything else, and none of it is worth waiting for: permission bits
    // or an immutable attribute (EACCES, EPERM), a read-only file system, a
    // name too long, a loop of links, a directory where a file was wanted,
    // a full disk, too many open files, no memory. Nothing will change
    // them within the wait. Only another process's hold goes away by
    // itself, and the layer reports that as AccessDenied of its own.
    default:
      return FailureClass::Other;
  }
}

int Fail(FileError* error, FailureClass failure_class, int system_code) {
  if (error != nullptr) *error = FileError{failure_class, system_code};
  return -1;
}

int Fail(FileError* error, FailureClass failure_class, Reason reason) {
  if (error != nullptr) *error = FileError{failure_class, reason};
  return -1;
}

int FailWithErrno(FileError* error) {
  const int code = errno;
  return Fail(error, FailureClassFromErrno(code), code);
}

int Refuse(FileError* error) { return Fail(error, FailureClass::AccessDenied, Reason::Held); }

bool MadeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.size = static_cast<std::int64_t>(st.st_size);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.file = static_cast<std::uint64_t>(st.st_ino);
  status.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  status.directory = S_ISDIR(st.st_mode);
  return status;
}

void PauseNanoseconds(std::int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  timespec left{static_cast<time_t>(nanoseconds / 1000000000),
                static_cast<long>(nanoseconds % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kestrane
