#include "support/posix/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/posix/base.h"
#include "support/posix/name_changes.h"
#include "support/posix/share_lock.h"

namespace kestrane {

namespace {

// How often an open starts again when its name turned out to name another
// file than the one it locked, or a new file lost the race for its name;
// only a program that keeps swapping files under that name, outside the
// protocol, gets that far.
constexpr int kMaxReopens = 8;

// Every open: never a controlling terminal, never a wait for the other end
// of a FIFO, never through a symbolic link at the name.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// A new temporary file starts private to its owner; the caller gives it the
// access it is to have (File::CopyAccessFrom) before anything is written
// into it. A busy flag is for every reader of the index, as any new file
// would be.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kSharedFileMode = 0666;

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

// Why an open failed. What is no regular file says so, whatever error its
// kind gave (a symbolic link ELOOP or EMLINK under O_NOFOLLOW, a FIFO
// without a reader ENXIO, a directory opened for writing EISDIR).
[[nodiscard]] int FailOpen(const char* name, int dir_fd, FileError* error) {
  const int code = errno;
  struct stat named;
  const bool seen = code != ENOENT && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0;
  if (seen && !S_ISREG(named.st_mode)) {
    return Fail(error, FailureClass::Other,
                S_ISLNK(named.st_mode) ? Reason::Link : Reason::NotRegular);
  }
  Fail(error, FailureClassFromErrno(code), code);
  // Refused by the file's permissions: whose it is, for a caller that must
  // tell the operator (a busy flag left by another user).
  if (seen && (code == EACCES || code == EPERM) && error != nullptr) {
    error->owner = static_cast<std::int64_t>(named.st_uid);
  }
  return -1;
}

// A new open is a regular file or nothing: a FIFO, device, socket or
// directory is refused before anything is read from or written to it. The
// descriptor keeps O_NONBLOCK, which only kept a FIFO from hanging the open:
// a regular file ignores it (MadeBlocking deals with one that does not).
[[nodiscard]] int CheckRegular(int fd, struct stat* opened, FileError* error) {
  if (fstat(fd, opened) != 0) return FailWithErrno(error);
  if (!S_ISREG(opened->st_mode)) return Fail(error, FailureClass::Other, Reason::NotRegular);
  return 0;
}

// Whatever stands at the name goes as a name: a link is removed, not
// followed; another's file, even a hard link to it, is never opened for
// writing. Only a regular file is checked first, so that one that another
// process holds is waited for.
[[nodiscard]] int ClearName(Platform& platform, int directory, const char* base, FileError* error) {
  struct stat named;
  if (fstatat(directory, base, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : FailWithErrno(error);
  }
  if (S_ISDIR(named.st_mode)) return Fail(error, FailureClass::Other, EISDIR);
  UniqueFd checked;
  if (CheckNotHeld(platform, directory, base, true, &checked, error) != 0) return -1;
  if (unlinkat(directory, base, 0) != 0 && errno != ENOENT) return FailWithErrno(error);
  return 0;
}

// The file `fd` is this open's own, made a moment ago: it goes again, so
// that a failed open leaves nothing behind (the directory's lock keeps any
// other layer process from putting another file at the name).
void RemoveMade(int directory, const char* base, int fd) {
  struct stat named;
  struct stat made;
  if (fstatat(directory, base, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &made) == 0 &&
      SameFile(named, made)) {
    (void)unlinkat(directory, base, 0);
  }
}

// Creation::NewInPlace: a new file in place of the name.
int OpenNew(Platform& platform, int directory, const char* base, Access access, ShareMode share,
            struct stat* opened, FileError* error) {
  // All under the directory's lock: no layer process can remove the new
  // file, or put another in its place, before it is held.
  LockedDirectory locked(platform);
  if (locked.Lock(directory, error) != 0) return -1;
  const bool readable = access == Access::ReadOnly;
  const int flags = kOpenFlags | (readable ? O_RDONLY : O_WRONLY) | O_CREAT | O_EXCL;

  // The name is cleared only where something stands at it: the creation
  // itself says so (EEXIST), and a name that is free costs no look first.
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(openat(directory, base, flags, kPrivateFileMode));
    if (fd.get() < 0) {
      // Whatever stands there goes, a file that another program put there
      // after that too: start again.
      if (errno == EEXIST && attempt + 1 < kMaxReopens) {
        if (ClearName(platform, directory, base, error) != 0) return -1;
        continue;
      }
      return FailOpen(base, directory, error);
    }
    if (CheckRegular(fd.get(), opened, error) != 0 ||
        Grant(SetThenTest(platform, fd.get(), readable, OwnFlags(access, share),
                          ConflictingFlags(access, share)),
              error) != 0) {
      RemoveMade(directory, base, fd.get());
      return -1;
    }
    return fd.Release();
  }
}

}  // namespace

int CreateEntry(int directory, const char* entry, FileError* error) {
  if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  // O_EXCL: made here, so a regular file of our own; whatever stood at the
  // name (a link, a FIFO) is left as it is, never opened.
  const UniqueFd made(
      openat(directory, entry, kOpenFlags | O_WRONLY | O_CREAT | O_EXCL, kSharedFileMode));
  if (made.get() >= 0) return 0;
  if (errno == EEXIST) return 1;
  return FailOpen(entry, directory, error);
}

int CreateAndHoldEntry(Platform& platform, int directory, const char* entry, ShareMode share,
                       struct stat* opened, int* held, FileError* error) {
  *held = -1;
  if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  // Made for reading, as the hold reads: O_EXCL makes it here, a regular
  // file of our own, and leaves whatever stood at the name as it is.
  UniqueFd made(
      openat(directory, entry, kOpenFlags | O_RDONLY | O_CREAT | O_EXCL, kSharedFileMode));
  if (made.get() < 0) return errno == EEXIST ? 1 : FailOpen(entry, directory, error);
  // Held as an open of the file at the name would hold it. Where another
  // open refuses that, or the name no longer names the file, the file
  // stays made, and the caller's own open holds it or waits.
  struct stat named;
  if (CheckRegular(made.get(), opened, nullptr) == 0 &&
      SetThenTest(platform, made.get(), true, OwnFlags(Access::ReadOnly, share),
                  ConflictingFlags(Access::ReadOnly, share)) == LockOutcome::Granted &&
      fstatat(directory, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(*opened, named)) {
    *held = made.Release();
  }
  return 0;
}

int OpenEntry(Platform& platform, int directory, const char* entry, Access access,
              Creation creation, ShareMode share, struct stat* opened, FileError* error) {
  if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  if (creation == Creation::NewInPlace)
    return OpenNew(platform, directory, entry, access, share, opened, error);
  const bool readable = access == Access::ReadOnly;
  const int flags = kOpenFlags | (readable ? O_RDONLY : O_WRONLY);

  for (int reopen = 0;; ++reopen) {
    UniqueFd fd;
    if (creation == Creation::CreateIfMissing) {
      fd.Reset(openat(directory, entry, flags | O_CREAT | O_EXCL, kSharedFileMode));
      if (fd.get() < 0 && errno == EEXIST) fd.Reset(openat(directory, entry, flags));
    } else {
      fd.Reset(openat(directory, entry, flags));
    }
    if (fd.get() < 0) return FailOpen(entry, directory, error);
    if (CheckRegular(fd.get(), opened, error) != 0) return -1;

    const LockOutcome outcome = SetThenTest(platform, fd.get(), readable, OwnFlags(access, share),
                                            ConflictingFlags(access, share));
    if (Grant(outcome, error) != 0) return -1;

    // A delete or rename that finished between our open() and our locks
    // left us holding a file that no longer has this name: start again.
    struct stat named;
    if (fstatat(directory, entry, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(*opened, named)) {
      if (reopen + 1 >= kMaxReopens) return Refuse(error);
      continue;
    }
    return fd.Release();
  }
}

}  // namespace kestrane
