// Opens, deletes and renames through the share-mode lock protocol, and the
// retry loops around them.
#include "support/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "support/share_lock.h"
#include "support/text_stream.h"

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

int Refuse(FailureClass* failure, FailureClass value) {
  if (failure != nullptr) *failure = value;
  return -1;
}

int RefuseWithErrno(FailureClass* failure) { return Refuse(failure, FailureClassFromErrno(errno)); }

// 0 when the locks granted what was asked; otherwise -1 with the failure: a
// conflict with another open is a refusal that waiting may end.
int Grant(LockOutcome outcome, FailureClass* failure) {
  switch (outcome) {
    case LockOutcome::Granted:
      return 0;
    case LockOutcome::Conflict:
      return Refuse(failure, FailureClass::AccessDenied);
    case LockOutcome::Failed:
      break;
  }
  return RefuseWithErrno(failure);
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
// NotFound. Returns 0 or -1 with *failure.
int CheckNotHeld(const DirectoryOfName& directory, const char* base, bool missing_ok,
                 UniqueFd* checked, FailureClass* failure) {
  struct stat named;
  if (fstatat(directory.fd(), base, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (missing_ok && errno == ENOENT) return 0;
    return RefuseWithErrno(failure);
  }
  if (!S_ISREG(named.st_mode)) return 0;

  // O_NONBLOCK: should the name have become a FIFO meanwhile, the open must
  // not wait for a writer.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool readable = true;
  checked->Reset(openat(directory.fd(), base, O_RDONLY | kFlags));
  if (checked->get() < 0 && (errno == EACCES || errno == EPERM)) {
    readable = false;
    checked->Reset(openat(directory.fd(), base, O_WRONLY | kFlags));
  }
  if (checked->get() < 0) return RefuseWithErrno(failure);

  if (Grant(SetThenTest(checked->get(), readable, kDeleting, kHeld), failure) != 0) return -1;

  // Another layer process cannot change the name while we hold the
  // directory; a program outside the protocol can. Refuse rather than act
  // on a file that was not checked.
  struct stat opened;
  if (fstat(checked->get(), &opened) != 0) return RefuseWithErrno(failure);
  if (fstatat(directory.fd(), base, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) {
    return Refuse(failure, FailureClass::AccessDenied);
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
    int error = errno;
    unlinkat(to.fd(), to.base(), 0);
    errno = error;
    return -1;
  }
  return 0;
}

// Runs `act` once and then after any failure up to `retries` more times, one
// wait before each retry. 0 when an attempt succeeded.
template <typename Act>
int RetryWhateverTheFailure(int retries, const SleepFunction& sleep, Act act) {
  for (int retries_made = 0;; ++retries_made) {
    if (act() == 0) return 0;
    if (retries_made >= retries) return -1;
    WaitBeforeRetry(sleep);
  }
}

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

int OpenShared(const char* name, Access access, Creation creation, ShareMode share,
               FailureClass* failure) {
  if (name == nullptr) return Refuse(failure, FailureClass::Other);
  const bool readable = access == Access::ReadOnly;
  // Never O_TRUNC: an open that the share modes refuse must leave the file
  // as it was. The file is emptied below, once the open is granted.
  int flags = O_CLOEXEC | (readable ? O_RDONLY : O_WRONLY);
  if (creation != Creation::ExistingOnly) flags |= O_CREAT;

  for (int reopen = 0;; ++reopen) {
    UniqueFd fd(open(name, flags, 0666));
    if (fd.get() < 0) return RefuseWithErrno(failure);
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0) return RefuseWithErrno(failure);
    if (S_ISDIR(opened.st_mode)) {
      errno = EISDIR;
      return Refuse(failure, FailureClass::Other);
    }
    // Only regular files take part in the protocol; a device or a pipe has
    // no share modes to keep.
    if (!S_ISREG(opened.st_mode)) return fd.Release();

    const LockOutcome outcome =
        SetThenTest(fd.get(), readable, OwnFlags(access, share), ConflictingFlags(access, share));
    if (Grant(outcome, failure) != 0) return -1;

    // A delete or rename that finished between our open() and our locks
    // left us holding a file that no longer has this name: start again.
    struct stat named;
    if (stat(name, &named) != 0 || !SameFile(opened, named)) {
      if (reopen + 1 >= kMaxReopens) return Refuse(failure, FailureClass::AccessDenied);
      continue;
    }

    if (creation == Creation::CreateOrTruncate && opened.st_size != 0 &&
        ftruncate(fd.get(), 0) != 0) {
      return RefuseWithErrno(failure);
    }
    return fd.Release();
  }
}

void CloseHandle(int handle) {
  if (handle >= 0) close(handle);
}

int OpenWithRetry(const char* name, Access access, Creation creation, ShareMode share, int retries,
                  const SleepFunction& sleep) {
  for (int retries_made = 0;; ++retries_made) {
    FailureClass failure = FailureClass::Other;
    int handle = OpenShared(name, access, creation, share, &failure);
    if (handle >= 0) return handle;
    if (failure != FailureClass::AccessDenied) return -1;
    if (retries_made >= retries) return -1;
    WaitBeforeRetry(sleep);
  }
}

std::unique_ptr<TextStream> FopenWithRetry(const char* name, const char* mode, ShareMode share,
                                           int retries, const SleepFunction& sleep) {
  if (mode == nullptr) return nullptr;
  Access access;
  Creation creation;
  TextStream::Mode stream_mode;
  if (std::strcmp(mode, "rt") == 0) {
    access = Access::ReadOnly;
    creation = Creation::ExistingOnly;
    stream_mode = TextStream::Mode::Read;
  } else if (std::strcmp(mode, "wt") == 0) {
    access = Access::WriteOnly;
    creation = Creation::CreateOrTruncate;
    stream_mode = TextStream::Mode::Write;
  } else {
    return nullptr;
  }
  int handle = OpenWithRetry(name, access, creation, share, retries, sleep);
  if (handle < 0) return nullptr;
  auto* stream = new (std::nothrow) TextStream(handle, stream_mode);
  // Without a stream nobody took the handle: close it here. Like any
  // failure that is not a refusal, this one is not retried.
  if (stream == nullptr) CloseHandle(handle);
  return std::unique_ptr<TextStream>(stream);
}

int RemoveFile(const char* name, FailureClass* failure) {
  if (name == nullptr) return Refuse(failure, FailureClass::Other);
  DirectoryOfName directory;
  if (directory.Open(name) != 0) return RefuseWithErrno(failure);
  directory.Lock();
  UniqueFd checked;
  if (CheckNotHeld(directory, directory.base(), false, &checked, failure) != 0) return -1;
  if (unlinkat(directory.fd(), directory.base(), 0) != 0) return RefuseWithErrno(failure);
  return 0;
}

int RemoveWithRetry(const char* name, int retries, const SleepFunction& sleep) {
  return RetryWhateverTheFailure(retries, sleep, [name] { return RemoveFile(name, nullptr); });
}

int RenameFile(const char* old_name, const char* new_name) {
  if (old_name == nullptr || new_name == nullptr) return -1;
  DirectoryOfName from;
  DirectoryOfName to;
  if (OpenAndLockPair(old_name, new_name, &from, &to) != 0) return -1;
  UniqueFd checked;
  if (CheckNotHeld(from, from.base(), false, &checked, nullptr) != 0) return -1;
  return RenameNoReplace(from, to);
}

int ReplaceFile(const char* old_name, const char* new_name, FailureClass* failure) {
  if (old_name == nullptr || new_name == nullptr) return Refuse(failure, FailureClass::Other);
  DirectoryOfName from;
  DirectoryOfName to;
  if (OpenAndLockPair(old_name, new_name, &from, &to) != 0) return RefuseWithErrno(failure);
  UniqueFd source;
  UniqueFd target;
  if (CheckNotHeld(from, from.base(), false, &source, failure) != 0) return -1;
  if (CheckNotHeld(to, to.base(), true, &target, failure) != 0) return -1;
  // rename() puts the new file in place in one step: no moment without a
  // file of that name.
  if (renameat(from.fd(), from.base(), to.fd(), to.base()) != 0) return RefuseWithErrno(failure);
  return 0;
}

int ReplaceWithRetry(const char* old_name, const char* new_name, int retries,
                     const SleepFunction& sleep) {
  return RetryWhateverTheFailure(
      retries, sleep, [old_name, new_name] { return ReplaceFile(old_name, new_name, nullptr); });
}

int SetExtension(char* buffer, std::size_t size, const char* extension) {
  if (buffer == nullptr || extension == nullptr || size == 0) return -1;
  std::size_t length = strnlen(buffer, size);
  if (length == size) return -1;  // no terminating zero within the buffer
  std::size_t cut = length;
  if (const char* dot = std::strrchr(buffer, '.'); dot != nullptr) {
    // A dot followed by a separator belongs to a directory's name.
    if (std::strpbrk(dot, "/\\") == nullptr) cut = static_cast<std::size_t>(dot - buffer);
  }
  std::size_t extension_length = std::strlen(extension);
  if (extension_length >= size - cut) return -1;  // never a cut-off name
  std::memmove(buffer + cut, extension, extension_length + 1);
  return 0;
}

bool FileExists(const char* name) {
  struct stat status;
  return name != nullptr && lstat(name, &status) == 0;
}

std::int64_t FileSize(int handle) {
  struct stat status;
  if (fstat(handle, &status) != 0) return -1;
  return static_cast<std::int64_t>(status.st_size);
}

std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset) {
  if (offset < 0 || (buffer == nullptr && count != 0)) {
    errno = EINVAL;
    return -1;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = pread(handle, bytes + done, count - done,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of the file
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace kestrane
