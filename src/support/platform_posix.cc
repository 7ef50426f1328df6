// The platform on POSIX systems (Linux): share modes from the lock protocol
// of share_lock.h, deletes and renames under a directory lock, errno turned
// into failure classes in one place.
#include "support/platform_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/share_lock.h"

namespace kestrane {

namespace {

// How often an open starts again when its name turned out to name another
// file than the one it locked; only a program that keeps swapping files
// under that name, outside the protocol, gets that far.
constexpr int kMaxReopens = 8;

// Longest directory part of a name that a delete or rename accepts.
constexpr std::size_t kDirectoryBufferSize = 4096;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(-1); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closing drops the share-mode locks with the descriptor; never retried.
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace

FailureClass FailureClassFromErrno(int error) {
  switch (error) {
    // The name leads nowhere: no such file, a part of the path that is not a
    // directory, a name too long to exist. Waiting will not bring it.
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return FailureClass::NotFound;
    // Permission bits and the immutable or append-only attributes: the Linux
    // faces of a read-only file. Someone may change them while we wait.
    case EACCES:
    case EPERM:
      return FailureClass::AccessDenied;
    // Everything else: a directory where a file was wanted, a read-only file
    // system, a full disk, too many open files, no memory. None of these
    // will change within the wait, so there is no point in waiting.
    default:
      return FailureClass::Other;
  }
}

namespace {

int Fail(FileError* error, FailureClass failure_class, int code) {
  if (error != nullptr) *error = FileError{failure_class, code};
  return -1;
}

int FailWithErrno(FileError* error) {
  const int code = errno;
  return Fail(error, FailureClassFromErrno(code), code);
}

int Refuse(FileError* error) { return Fail(error, FailureClass::AccessDenied, kErrorHeld); }

// 0 when the locks granted what was asked; otherwise -1 with the failure: a
// conflict with another open is a refusal that waiting may end.
int Grant(LockOutcome outcome, FileError* error) {
  switch (outcome) {
    case LockOutcome::Granted:
      return 0;
    case LockOutcome::Conflict:
      return Refuse(error);
    case LockOutcome::Failed:
      break;
  }
  return FailWithErrno(error);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The flags an open sets about itself, and those of others it must not meet.
ShareFlags OwnFlags(Access access, ShareMode share) {
  ShareFlags flags = kHeld | (access == Access::ReadOnly ? kHasRead : kHasWrite);
  if (share != ShareMode::DenyNone) flags |= kDenyWrite;
  if (share == ShareMode::DenyReadWrite) flags |= kDenyRead;
  return flags;
}

ShareFlags ConflictingFlags(Access access, ShareMode share) {
  ShareFlags flags = kDeleting | (access == Access::ReadOnly ? kDenyRead : kDenyWrite);
  if (share != ShareMode::DenyNone) flags |= kHasWrite;
  if (share == ShareMode::DenyReadWrite) flags |= kHasRead;
  return flags;
}

// The directory that holds a name, opened for the *at() calls and locked
// against the deletes and renames of other processes in it.
class DirectoryOfName {
 public:
  DirectoryOfName() = default;
  DirectoryOfName(const DirectoryOfName&) = delete;
  DirectoryOfName& operator=(const DirectoryOfName&) = delete;

  // Opens the directory part of name ("." for a bare name). 0, or -1 with
  // errno.
  int Open(const char* name) {
    const char* slash = std::strrchr(name, '/');
    base_ = slash == nullptr ? name : slash + 1;
    char directory[kDirectoryBufferSize];
    if (slash == nullptr) {
      std::strcpy(directory, ".");
    } else if (slash == name) {
      std::strcpy(directory, "/");
    } else {
      auto length = static_cast<std::size_t>(slash - name);
      if (length >= sizeof directory) {
        errno = ENAMETOOLONG;
        return -1;
      }
      std::memcpy(directory, name, length);
      directory[length] = '\0';
    }
    fd_.Reset(open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd_.get() < 0) return -1;
    return fstat(fd_.get(), &status_);
  }

  bool SameDirectory(const DirectoryOfName& other) const {
    return SameFile(status_, other.status_);
  }
  // Orders directories so that two processes lock a pair in the same order.
  bool Before(const DirectoryOfName& other) const {
    if (status_.st_dev != other.status_.st_dev) return status_.st_dev < other.status_.st_dev;
    return status_.st_ino < other.status_.st_ino;
  }

  // An exclusive flock for the whole check-and-act, so that no other
  // process's delete or rename can put a different file at the name
  // between this process's check and its act. Where the file system has no
  // flock for directories (NFS without local locks) the act goes on
  // unlocked: the file itself is still checked, only that narrow race is
  // open again.
  void Lock() {
    while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

  int fd() const { return fd_.get(); }
  const char* base() const { return base_; }

 private:
  UniqueFd fd_;  // closing it drops the flock
  struct stat status_ {};
  const char* base_ = nullptr;  // the name's last component, inside the caller's name
};

// The directories of both names of a rename or a replace, locked in a fixed
// order (and once when they are the same: two flocks of one directory
// through two opens would wait for each other).
int OpenAndLockPair(const char* old_name, const char* new_name, DirectoryOfName* from,
                    DirectoryOfName* to) {
  if (from->Open(old_name) != 0 || to->Open(new_name) != 0) return -1;
  if (from->SameDirectory(*to)) {
    from->Lock();
  } else if (from->Before(*to)) {
    from->Lock();
    to->Lock();
  } else {
    to->Lock();
    from->Lock();
  }
  return 0;
}

// Before a delete or rename of `base` in `directory`: when it names a
// regular file, opens it, sets deleting and makes sure no other open holds
// the file. `checked` keeps that open (and so the deleting flag) until the
// act is done. Symbolic links and other kinds of files are acted on as names,
// without the check. A missing name passes when missing_ok, else it is
// NotFound. Returns 0 or -1 with *error.
int CheckNotHeld(const DirectoryOfName& directory, const char* base, bool missing_ok,
                 UniqueFd* checked, FileError* error) {
  struct stat named;
  if (fstatat(directory.fd(), base, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (missing_ok && errno == ENOENT) return 0;
    return FailWithErrno(error);
  }
  if (!S_ISREG(named.st_mode)) return 0;

  // O_NONBLOCK: should the name have become a FIFO meanwhile, the open must
  // not wait for a writer.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool readable = true;
  checked->Reset(openat(directory.fd(), base, O_RDONLY | kFlags));
  if (checked->get() < 0 && (errno == EACCES || errno == EPERM)) {
    readable = false;
    checked->Reset(openat(directory.fd(), base, O_WRONLY | kFlags));
  }
  if (checked->get() < 0) return FailWithErrno(error);

  if (Grant(SetThenTest(checked->get(), readable, kDeleting, kHeld), error) != 0) return -1;

  // Another layer process cannot change the name while we hold the
  // directory; a program outside the protocol can. Refuse rather than act
  // on a file that was not checked.
  struct stat opened;
  if (fstat(checked->get(), &opened) != 0) return FailWithErrno(error);
  if (fstatat(directory.fd(), base, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) {
    return Refuse(error);
  }
  return 0;
}

// Renames without replacing: renameat2's RENAME_NOREPLACE, or, where the
// file system does not know that flag, a hard link under the new name (which
// fails when the name exists) and the removal of the old one.
int RenameNoReplace(const DirectoryOfName& from, const DirectoryOfName& to) {
  if (renameat2(from.fd(), from.base(), to.fd(), to.base(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  if (linkat(from.fd(), from.base(), to.fd(), to.base(), 0) != 0) return -1;
  if (unlinkat(from.fd(), from.base(), 0) != 0) {
    int saved = errno;
    unlinkat(to.fd(), to.base(), 0);
    errno = saved;
    return -1;
  }
  return 0;
}

class PosixPlatform final : public Platform {
 public:
  int Open(const char* name, Access access, Creation creation, ShareMode share,
           FileError* error) override;
  void Close(int handle) override {
    if (handle >= 0) close(handle);
  }
  std::int64_t Read(int handle, void* buffer, std::size_t count, FileError* error) override;
  std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override;
  int Write(int handle, const void* data, std::size_t count, FileError* error) override;
  int Sync(int handle, FileError* error) override;
  void AdviseSequential(int handle) override {
    // A pipe refuses the hint, which changes nothing.
    (void)posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  void StartWriteback(int handle, std::int64_t offset, std::int64_t length) override {
    // Only a start: nothing here waits, and a failure shows again, and
    // counts, at the sync.
    (void)sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
  }
  int GetStatus(int handle, FileStatus* status, FileError* error) override;
  bool Exists(const char* name) override {
    struct stat status;
    return name != nullptr && lstat(name, &status) == 0;
  }
  int CopyAccess(int from, int to, FileError* error) override;
  int ResolveLinks(const char* name, char* buffer, std::size_t size, FileError* error) override;
  int Remove(const char* name, int* held, FileError* error) override;
  int Rename(const char* old_name, const char* new_name, FileError* error) override;
  int Replace(const char* source, int* source_held, const char* target, int* target_held,
              FileError* error) override;
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) PauseNanoseconds(std::int64_t{milliseconds} * 1000000);
  }
};

int PosixPlatform::Open(const char* name, Access access, Creation creation, ShareMode share,
                        FileError* error) {
  if (name == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  const bool readable = access == Access::ReadOnly;
  // Never O_TRUNC: an open that the share modes refuse must leave the file
  // as it was. The file is emptied below, once the open is granted.
  int flags = O_CLOEXEC | (readable ? O_RDONLY : O_WRONLY);
  if (creation != Creation::ExistingOnly) flags |= O_CREAT;

  for (int reopen = 0;; ++reopen) {
    UniqueFd fd(open(name, flags, 0666));
    if (fd.get() < 0) return FailWithErrno(error);
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0) return FailWithErrno(error);
    if (S_ISDIR(opened.st_mode)) return Fail(error, FailureClass::Other, EISDIR);
    // Only regular files take part in the protocol; a device or a pipe has
    // no share modes to keep.
    if (!S_ISREG(opened.st_mode)) return fd.Release();

    const LockOutcome outcome =
        SetThenTest(fd.get(), readable, OwnFlags(access, share), ConflictingFlags(access, share));
    if (Grant(outcome, error) != 0) return -1;

    // A delete or rename that finished between our open() and our locks
    // left us holding a file that no longer has this name: start again.
    struct stat named;
    if (stat(name, &named) != 0 || !SameFile(opened, named)) {
      if (reopen + 1 >= kMaxReopens) return Refuse(error);
      continue;
    }

    if (creation == Creation::CreateOrTruncate && opened.st_size != 0 &&
        ftruncate(fd.get(), 0) != 0) {
      return FailWithErrno(error);
    }
    return fd.Release();
  }
}

std::int64_t PosixPlatform::Read(int handle, void* buffer, std::size_t count, FileError* error) {
  for (;;) {
    const ssize_t got = read(handle, buffer, count);
    if (got >= 0) return got;
    if (errno != EINTR) return FailWithErrno(error);
  }
}

std::int64_t PosixPlatform::ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                                   FileError* error) {
  if (offset < 0 || (buffer == nullptr && count != 0))
    return Fail(error, FailureClass::Other, EINVAL);
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(handle, bytes + done, count - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return FailWithErrno(error);
    }
    if (got == 0) break;  // the end of the file
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

int PosixPlatform::Write(int handle, const void* data, std::size_t count, FileError* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = write(handle, bytes + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A refusal, or a write that makes no progress (a file-size limit).
    if (put == 0) errno = ENOSPC;
    return FailWithErrno(error);
  }
  return 0;
}

int PosixPlatform::Sync(int handle, FileError* error) {
  while (fdatasync(handle) != 0) {
    if (errno != EINTR) return FailWithErrno(error);
  }
  return 0;
}

int PosixPlatform::GetStatus(int handle, FileStatus* status, FileError* error) {
  struct stat st;
  if (fstat(handle, &st) != 0) return FailWithErrno(error);
  status->size = static_cast<std::int64_t>(st.st_size);
  status->device = static_cast<std::uint64_t>(st.st_dev);
  status->file = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

int PosixPlatform::CopyAccess(int from, int to, FileError* error) {
  struct stat route;
  if (fstat(from, &route) != 0) return FailWithErrno(error);
  if (fchown(to, route.st_uid, route.st_gid) != 0) {
    // Not permitted for an ordinary user on another's file; the group alone
    // may still be ours to give.
    (void)!fchown(to, static_cast<uid_t>(-1), route.st_gid);
  }
  if (fchmod(to, route.st_mode & 07777) != 0) return FailWithErrno(error);
  return 0;
}

int PosixPlatform::ResolveLinks(const char* name, char* buffer, std::size_t size,
                                FileError* error) {
  const std::size_t length = std::strlen(name);
  if (length >= size) return Fail(error, FailureClass::Other, ENAMETOOLONG);
  std::memcpy(buffer, name, length + 1);
  return 0;
}

int PosixPlatform::Remove(const char* name, int* held, FileError* error) {
  (void)held;
  if (name == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  DirectoryOfName directory;
  if (directory.Open(name) != 0) return FailWithErrno(error);
  directory.Lock();
  UniqueFd checked;
  if (CheckNotHeld(directory, directory.base(), false, &checked, error) != 0) return -1;
  if (unlinkat(directory.fd(), directory.base(), 0) != 0) return FailWithErrno(error);
  return 0;
}

int PosixPlatform::Rename(const char* old_name, const char* new_name, FileError* error) {
  if (old_name == nullptr || new_name == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  DirectoryOfName from;
  DirectoryOfName to;
  if (OpenAndLockPair(old_name, new_name, &from, &to) != 0) return FailWithErrno(error);
  UniqueFd checked;
  if (CheckNotHeld(from, from.base(), false, &checked, error) != 0) return -1;
  if (RenameNoReplace(from, to) != 0) return FailWithErrno(error);
  return 0;
}

int PosixPlatform::Replace(const char* source, int* source_held, const char* target,
                           int* target_held, FileError* error) {
  (void)source_held;
  (void)target_held;
  if (source == nullptr || target == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  DirectoryOfName from;
  DirectoryOfName to;
  if (OpenAndLockPair(source, target, &from, &to) != 0) return FailWithErrno(error);
  UniqueFd source_check;
  UniqueFd target_check;
  if (CheckNotHeld(from, from.base(), false, &source_check, error) != 0) return -1;
  if (CheckNotHeld(to, to.base(), true, &target_check, error) != 0) return -1;
  // rename() puts the new file in place in one step: no moment without a
  // file of that name.
  if (renameat(from.fd(), from.base(), to.fd(), to.base()) != 0) return FailWithErrno(error);
  return 0;
}

}  // namespace

void PauseNanoseconds(std::int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  timespec left{static_cast<time_t>(nanoseconds / 1000000000),
                static_cast<long>(nanoseconds % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Platform& Platform::System() {
  static PosixPlatform platform;
  return platform;
}

std::string DescribeError(int code) {
  switch (code) {
    case kErrorHeld:
      return "held by another program";
    case kErrorNotRegular:
      return "not a regular file";
    case kErrorMoved:
      return "replaced by another program during the run";
    case kErrorCorrupt:
      return "not in the expected format";
    default:
      break;
  }
  char text[256];
  // The GNU strerror_r returns its text, which need not be in `text`.
  return std::string(strerror_r(code, text, sizeof text));
}

}  // namespace kestrane
