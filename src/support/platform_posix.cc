// The platform on POSIX systems (Linux): names resolved through handles,
// share modes from the lock protocol of share_lock.h, deletes and renames
// under a directory lock, errno turned into failure classes in one place.
#include "support/platform_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "support/share_lock.h"

namespace kestrane {

namespace {

// How often an open starts again when its name turned out to name another
// file than the one it locked, or a new file lost the race for its name;
// only a program that keeps swapping files under that name, outside the
// protocol, gets that far.
constexpr int kMaxReopens = 8;

// How long a delete or rename waits for another process's lock of the
// directory before it counts as refused (and the caller's one-second waits
// take over). Layer processes hold it for a few milliseconds at most; a
// process that keeps it longer must not hang us.
constexpr int kDirectoryLockPolls = 100;
constexpr std::int64_t kDirectoryLockPollNanoseconds = 2000000;  // 2 ms

// Every open: never a controlling terminal, never a wait for the other end
// of a FIFO, never through a symbolic link at the name.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// A new temporary file starts private to its owner; the caller gives it the
// access it is to have (CopyAccess) before anything is written into it. A
// busy flag is for every reader of the index, as any new file would be.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kSharedFileMode = 0666;

// The access control list among a file's extended attributes.
constexpr char kAclAttribute[] = "system.posix_acl_access";
constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";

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

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.size = static_cast<std::int64_t>(st.st_size);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.file = static_cast<std::uint64_t>(st.st_ino);
  status.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.directory = S_ISDIR(st.st_mode);
  return status;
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

// A directory locked against the deletes and renames of other processes in
// it, for one check-and-act.
class LockedDirectory {
 public:
  LockedDirectory() = default;
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;

  // An exclusive flock of the directory of `directory` (a handle of
  // Resolve) for the whole check-and-act, so that no other process's delete
  // or rename can put a different file at the name between this process's
  // check and its act. The lock needs an open of the directory itself
  // (flock refuses a path-only handle), made through the handle, never by
  // name. Where the file system has no flock for directories (NFS without
  // local locks) the act goes on unlocked: the file itself is still
  // checked, only that narrow race is open again. 0; -1 with *error when
  // another process keeps the lock, or the directory cannot be opened.
  int Lock(int directory, FileError* error) {
    fd_.Reset(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd_.get() < 0) return FailWithErrno(error);
    for (int poll = 0;; ++poll) {
      if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return 0;
      if (poll == kDirectoryLockPolls) {
        return Fail(error, FailureClass::AccessDenied, kErrorDirectoryHeld);
      }
      PauseNanoseconds(kDirectoryLockPollNanoseconds);
    }
  }

 private:
  UniqueFd fd_;  // closing it drops the flock
};

// Before a delete or rename of `base` in `directory`: when it names a
// regular file, opens it, sets deleting and makes sure no other open holds
// the file. `checked` keeps that open (and so the deleting flag) until the
// act is done. Symbolic links and other kinds of files are acted on as names,
// without the check. A missing name passes when missing_ok, else it is
// NotFound. Returns 0 or -1 with *error.
int CheckNotHeld(int directory, const char* base, bool missing_ok, UniqueFd* checked,
                 FileError* error) {
  struct stat named;
  if (fstatat(directory, base, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (missing_ok && errno == ENOENT) return 0;
    return FailWithErrno(error);
  }
  if (!S_ISREG(named.st_mode)) return 0;

  // O_NONBLOCK: should the name have become a FIFO meanwhile, the open must
  // not wait for a writer.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool readable = true;
  checked->Reset(openat(directory, base, O_RDONLY | kFlags));
  if (checked->get() < 0 && (errno == EACCES || errno == EPERM)) {
    readable = false;
    checked->Reset(openat(directory, base, O_WRONLY | kFlags));
  }
  if (checked->get() < 0) return FailWithErrno(error);

  if (Grant(SetThenTest(checked->get(), readable, kDeleting, kHeld), error) != 0) return -1;

  // Another layer process cannot change the name while we hold the
  // directory; a program outside the protocol can. Refuse rather than act
  // on a file that was not checked.
  struct stat opened;
  if (fstat(checked->get(), &opened) != 0) return FailWithErrno(error);
  if (fstatat(directory, base, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) {
    return Refuse(error);
  }
  return 0;
}

// Before a delete or rename of `base`, a file this process holds through
// `held`: the name must still name that file, and no other open may hold
// it. The check goes through the held open itself, so its own flags do not
// count, and leaves deleting set on it. 0 or -1 with *error.
int CheckOwnHold(int directory, const char* base, int held, FileError* error) {
  struct stat named;
  struct stat opened;
  if (fstat(held, &opened) != 0) return FailWithErrno(error);
  if (fstatat(directory, base, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Fail(error, FailureClass::Other, kErrorMoved);
    return FailWithErrno(error);
  }
  if (!SameFile(opened, named)) return Fail(error, FailureClass::Other, kErrorMoved);
  const int access = fcntl(held, F_GETFL);
  if (access < 0) return FailWithErrno(error);
  const bool readable = (access & O_ACCMODE) != O_WRONLY;
  return Grant(SetThenTest(held, readable, kDeleting, kHeld), error);
}

// The check of one side of a delete, rename or replace: through this
// process's own hold when it has one, else that nobody holds the file.
int CheckName(int directory, const char* base, const int* held, bool missing_ok, UniqueFd* checked,
              FileError* error) {
  if (held != nullptr && *held >= 0) return CheckOwnHold(directory, base, *held, error);
  return CheckNotHeld(directory, base, missing_ok, checked, error);
}

// Closes an own hold once its file has been deleted or moved.
void EndHold(int* held) {
  if (held == nullptr || *held < 0) return;
  close(*held);
  *held = -1;
}

// Why an open failed. What is no regular file says so, whatever error its
// kind gave (a symbolic link ELOOP or EMLINK under O_NOFOLLOW, a FIFO
// without a reader ENXIO, a directory opened for writing EISDIR).
int FailOpen(const char* name, int dir_fd, FileError* error) {
  const int code = errno;
  struct stat named;
  if (code != ENOENT && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(named.st_mode)) {
    return Fail(error, FailureClass::Other, S_ISLNK(named.st_mode) ? kErrorLink : kErrorNotRegular);
  }
  return Fail(error, FailureClassFromErrno(code), code);
}

// A new open is a regular file or nothing: a FIFO, device, socket or
// directory is refused before anything is read from or written to it. Then
// the open may block as usual (O_NONBLOCK only kept a FIFO from hanging it).
int CheckRegular(int fd, struct stat* opened, FileError* error) {
  if (fstat(fd, opened) != 0) return FailWithErrno(error);
  if (!S_ISREG(opened->st_mode)) return Fail(error, FailureClass::Other, kErrorNotRegular);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return FailWithErrno(error);
  return 0;
}

// Renames without replacing: renameat2's RENAME_NOREPLACE, or, where the
// file system does not know that flag, a hard link under the new name (which
// fails when the name exists) and the removal of the old one.
int RenameNoReplace(int directory, const char* from, const char* to) {
  if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  if (linkat(directory, from, directory, to, 0) != 0) return -1;
  if (unlinkat(directory, from, 0) != 0) {
    int saved = errno;
    unlinkat(directory, to, 0);
    errno = saved;
    return -1;
  }
  return 0;
}

class PosixPlatform final : public Platform {
 public:
  int Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override;
  int OpenAt(int directory, const char* entry, Access access, Creation creation, ShareMode share,
             FileError* error) override;
  bool ExistsAt(int directory, const char* entry) override {
    struct stat status;
    return entry != nullptr && fstatat(directory, entry, &status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  int GetStatusAt(int directory, const char* entry, FileStatus* status, FileError* error) override {
    if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
    struct stat st;
    if (fstatat(directory, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWithErrno(error);
    *status = StatusOf(st);
    return 0;
  }
  int RemoveAt(int directory, const char* entry, int* held, FileError* error) override;
  int RenameAt(int directory, const char* old_entry, const char* new_entry,
               FileError* error) override;
  int ReplaceAt(int directory, const char* source, int* source_held, const char* target,
                int* target_held, FileError* error) override;
  void Close(int handle) override {
    if (handle >= 0) close(handle);
  }
  std::int64_t ReadAt(int handle, void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override;
  int Write(int handle, const void* data, std::size_t count, FileError* error) override;
  int CopyRange(int from, std::int64_t offset, std::size_t count, int to,
                FileError* error) override;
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
  int GetStatus(int handle, FileStatus* status, FileError* error) override {
    struct stat st;
    if (fstat(handle, &st) != 0) return FailWithErrno(error);
    *status = StatusOf(st);
    return 0;
  }
  int CopyAccess(int from, int to, AccessLost* lost, FileError* error) override;
  int CheckWritableAt(int directory, const char* entry, FileError* error) override {
    if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
    if (faccessat(directory, entry, W_OK, AT_EACCESS) != 0) return FailWithErrno(error);
    return 0;
  }
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) PauseNanoseconds(std::int64_t{milliseconds} * 1000000);
  }

 private:
  // Open of Creation::CreateOrTruncate: a new file in place of the name.
  int OpenNew(int directory, const char* base, Access access, ShareMode share, FileError* error);
};

// ---- Names ----

// A link is followed only when it belongs to this process's user or to
// root: nobody else can aim it at a file of theirs. (The kernel's own rule
// for sticky directories also follows the links of the directory's owner;
// a directory that another user owns is theirs to fill with links, so
// that exception is not made here.)
bool MayFollow(const struct stat& link) { return link.st_uid == geteuid() || link.st_uid == 0; }

// As many links as the kernel follows in one name.
constexpr int kMaxLinks = 40;
// The longest link text taken, as the kernel's own limit for a path.
constexpr std::size_t kLinkTextSize = 4096;

// The walk of a name, after systemd's chase(): each component is opened
// relative to the handle of the directory before it, as a path-only handle
// that never follows a link (O_PATH | O_NOFOLLOW). A link is judged by the
// owner that fstat gives for that very handle and read through it
// (readlinkat with an empty name), so that what was judged is what is
// followed, however fast someone swaps links at the name. Its text then
// takes the place of the component; an absolute one starts again at the
// root.
int PosixPlatform::Resolve(int from, const char* name, LastLink last, ResolvedName* placed,
                           FileError* error) {
  placed->directory = -1;
  placed->entry.clear();
  placed->link_owner = -1;
  if (name == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  if (*name == '\0') return Fail(error, FailureClass::NotFound, ENOENT);
  constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  std::string rest = name;  // what is left to walk, from `at` on
  std::size_t at = 0;
  UniqueFd directory;
  if (rest[0] == '/') {
    directory.Reset(open("/", kPathFlags | O_DIRECTORY));
    placed->prefix = "/";
  } else {
    directory.Reset(
        openat(from == kWorkingDirectory ? AT_FDCWD : from, ".", kPathFlags | O_DIRECTORY));
  }
  if (directory.get() < 0) return FailWithErrno(error);

  int links = 0;
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    if (at == rest.size()) {
      // The name ends in a separator: it names the directory itself.
      placed->entry = ".";
      break;
    }
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string component = rest.substr(at, end - at);
    std::size_t next = end;
    while (next < rest.size() && rest[next] == '/') ++next;
    const bool is_last = next == rest.size();
    const bool wants_directory = is_last && end < rest.size();  // a separator after it
    if (is_last && !wants_directory && last == LastLink::Kept) {
      placed->entry = component;
      break;
    }
    if (is_last && !wants_directory && (component == "." || component == "..")) {
      placed->entry = component;
      break;
    }
    UniqueFd node(openat(directory.get(), component.c_str(), kPathFlags));
    if (node.get() < 0) {
      const int code = errno;
      // A missing file at the end is for its open to report.
      if (is_last && !wants_directory && code == ENOENT) {
        placed->entry = component;
        break;
      }
      // Refused to search: the directory is what cannot be used.
      if (code != EACCES) placed->entry = component;
      return Fail(error, FailureClassFromErrno(code), code);
    }
    struct stat status;
    if (fstat(node.get(), &status) != 0) {
      placed->entry = component;
      return FailWithErrno(error);
    }
    if (S_ISLNK(status.st_mode)) {
      placed->entry = component;
      if (!MayFollow(status)) {
        placed->link_owner = static_cast<std::int64_t>(status.st_uid);
        return Fail(error, FailureClass::Other, kErrorLink);
      }
      if (++links > kMaxLinks) return Fail(error, FailureClass::Other, ELOOP);
      char text[kLinkTextSize];
      const ssize_t got = readlinkat(node.get(), "", text, sizeof text);
      if (got < 0) return FailWithErrno(error);
      if (got == 0) return Fail(error, FailureClass::NotFound, ENOENT);
      if (static_cast<std::size_t>(got) >= sizeof text) {
        return Fail(error, FailureClass::Other, ENAMETOOLONG);
      }
      placed->entry.clear();
      // The link's text in its place, and what followed it after that.
      rest = std::string(text, static_cast<std::size_t>(got)) + rest.substr(end);
      at = 0;
      if (rest[0] == '/') {
        directory.Reset(open("/", kPathFlags | O_DIRECTORY));
        if (directory.get() < 0) return FailWithErrno(error);
        placed->prefix = "/";
      }
      // A relative text goes on from the link's own directory.
      continue;
    }
    if (S_ISDIR(status.st_mode) && !is_last) {
      directory.Reset(node.Release());
      placed->prefix += component + "/";
      at = next;
      continue;
    }
    if (!is_last || (wants_directory && !S_ISDIR(status.st_mode))) {
      placed->entry = component;
      return Fail(error, FailureClass::NotFound, ENOTDIR);
    }
    // The end: a file, or a directory for the open to refuse.
    placed->entry = component;
    break;
  }
  // The directory the name is in must let this process look up its names;
  // otherwise it is the directory that cannot be used, not the file.
  if (faccessat(directory.get(), ".", X_OK, AT_EACCESS) != 0) {
    if (errno == EACCES) placed->entry.clear();
    return FailWithErrno(error);
  }
  placed->directory = directory.Release();
  return 0;
}

// ---- Opens ----

int PosixPlatform::OpenAt(int directory, const char* entry, Access access, Creation creation,
                          ShareMode share, FileError* error) {
  if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  if (creation == Creation::CreateOrTruncate)
    return OpenNew(directory, entry, access, share, error);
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
    struct stat opened;
    if (CheckRegular(fd.get(), &opened, error) != 0) return -1;

    const LockOutcome outcome =
        SetThenTest(fd.get(), readable, OwnFlags(access, share), ConflictingFlags(access, share));
    if (Grant(outcome, error) != 0) return -1;

    // A delete or rename that finished between our open() and our locks
    // left us holding a file that no longer has this name: start again.
    struct stat named;
    if (fstatat(directory, entry, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) {
      if (reopen + 1 >= kMaxReopens) return Refuse(error);
      continue;
    }
    return fd.Release();
  }
}

int PosixPlatform::OpenNew(int directory, const char* base, Access access, ShareMode share,
                           FileError* error) {
  // All under the directory's lock: no layer process can remove the new
  // file, or put another in its place, before it is held.
  LockedDirectory locked;
  if (locked.Lock(directory, error) != 0) return -1;
  const bool readable = access == Access::ReadOnly;
  const int flags = kOpenFlags | (readable ? O_RDONLY : O_WRONLY) | O_CREAT | O_EXCL;

  for (int attempt = 0;; ++attempt) {
    // Whatever stands at the name goes as a name: a link is removed, not
    // followed; another's file, even a hard link to it, is never opened
    // for writing. Only a regular file is checked first, so that one that
    // another process holds is waited for.
    struct stat named;
    if (fstatat(directory, base, &named, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(named.st_mode)) return Fail(error, FailureClass::Other, EISDIR);
      UniqueFd checked;
      if (CheckNotHeld(directory, base, true, &checked, error) != 0) return -1;
      if (unlinkat(directory, base, 0) != 0 && errno != ENOENT) return FailWithErrno(error);
    } else if (errno != ENOENT) {
      return FailWithErrno(error);
    }

    UniqueFd fd(openat(directory, base, flags, kPrivateFileMode));
    if (fd.get() < 0) {
      // Another program put something at the name since: start again.
      if (errno == EEXIST && attempt + 1 < kMaxReopens) continue;
      return FailOpen(base, directory, error);
    }
    struct stat opened;
    if (CheckRegular(fd.get(), &opened, error) != 0) return -1;
    const LockOutcome outcome =
        SetThenTest(fd.get(), readable, OwnFlags(access, share), ConflictingFlags(access, share));
    if (Grant(outcome, error) != 0) return -1;
    return fd.Release();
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

int PosixPlatform::CopyRange(int from, std::int64_t offset, std::size_t count, int to,
                             FileError* error) {
  if (offset < 0) return Fail(error, FailureClass::Other, EINVAL);
  auto at = static_cast<off_t>(offset);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = copy_file_range(from, &at, to, nullptr, count - done, 0);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put == 0) return Fail(error, FailureClass::Other, kErrorMoved);  // `from` ended early
    if (errno == EINTR) continue;
    // Kernels and file systems that cannot copy between these files say so
    // before the first byte; the caller's own copy then does it all.
    if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF)) {
      return Fail(error, FailureClass::Other, kErrorUnsupported);
    }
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

// Reads an extended attribute into *value. false when the file has none of
// that name or it cannot be read; errno tells which.
bool GetAttribute(int fd, const char* attribute, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, attribute, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, attribute, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew in between; ask again
  }
}

bool NotSupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP; }

// The routing file's other extended attributes. Those of the user belong
// to the file as much as its text; security and trusted ones are the
// system's, set only where this process may.
int CopyOtherAttributes(int from, int to, FileError* error) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return NotSupported(errno) ? 0 : FailWithErrno(error);
  std::vector<char> names(static_cast<std::size_t>(size) + 1, '\0');
  size = flistxattr(from, names.data(), names.size() - 1);
  if (size < 0) return NotSupported(errno) ? 0 : FailWithErrno(error);
  std::vector<char> value;
  for (const char* attribute = names.data(); attribute < names.data() + size;
       attribute += std::strlen(attribute) + 1) {
    if (std::strcmp(attribute, kAclAttribute) == 0 ||
        std::strcmp(attribute, kDefaultAclAttribute) == 0) {
      continue;
    }
    const bool user = std::strncmp(attribute, "user.", 5) == 0;
    if (GetAttribute(from, attribute, &value) &&
        fsetxattr(to, attribute, value.data(), value.size(), 0) == 0) {
      continue;
    }
    // Gone since the listing, or the system's own: nothing to keep.
    if (!user || errno == ENODATA || NotSupported(errno)) continue;
    return FailWithErrno(error);
  }
  return 0;
}

int PosixPlatform::CopyAccess(int from, int to, AccessLost* lost, FileError* error) {
  struct stat route;
  if (fstat(from, &route) != 0) return FailWithErrno(error);
  if (fchown(to, route.st_uid, route.st_gid) != 0) {
    // Not permitted for an ordinary user on another's file; the group alone
    // may still be ours to give.
    (void)!fchown(to, static_cast<uid_t>(-1), route.st_gid);
  }
  struct stat made;
  if (fstat(to, &made) != 0) return FailWithErrno(error);
  // Bits meant for the routing file's owner and group must not go to
  // another: a group's bits to the group the new file got instead (that of
  // a set-group-ID directory, or of this user), set-ID and sticky bits to a
  // file of someone else.
  mode_t mode = route.st_mode & 07777;
  const bool other_owner = made.st_uid != route.st_uid;
  const bool other_group = made.st_gid != route.st_gid;
  if (other_group) mode &= ~static_cast<mode_t>(070);
  if (other_owner || other_group) mode &= ~static_cast<mode_t>(07000);
  if (lost != nullptr) {
    *lost = AccessLost{other_owner, other_group, static_cast<std::int64_t>(route.st_uid),
                       static_cast<std::int64_t>(route.st_gid)};
  }
  // The access control list before the permission bits: until it is in
  // place, the group bits of the mode would be the list's mask and could
  // give the owning group what the list denies it. A file without a list
  // gets none, not even one that the directory's default list gave it. With
  // the group's bits cleared, the list's mask is empty: nobody named in it
  // gains anything either.
  std::vector<char> acl;
  if (GetAttribute(from, kAclAttribute, &acl)) {
    if (fsetxattr(to, kAclAttribute, acl.data(), acl.size(), 0) != 0) return FailWithErrno(error);
  } else if ((errno != ENODATA && !NotSupported(errno)) ||
             (fremovexattr(to, kAclAttribute) != 0 && errno != ENODATA && !NotSupported(errno))) {
    return FailWithErrno(error);
  }
  if (fchmod(to, mode) != 0) return FailWithErrno(error);
  return CopyOtherAttributes(from, to, error);
}

// ---- Names in a directory ----

int PosixPlatform::RemoveAt(int directory, const char* entry, int* held, FileError* error) {
  if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  LockedDirectory locked;
  if (locked.Lock(directory, error) != 0) return -1;
  UniqueFd checked;
  if (CheckName(directory, entry, held, false, &checked, error) != 0) return -1;
  if (unlinkat(directory, entry, 0) != 0) return FailWithErrno(error);
  EndHold(held);
  return 0;
}

int PosixPlatform::RenameAt(int directory, const char* old_entry, const char* new_entry,
                            FileError* error) {
  if (old_entry == nullptr || new_entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  LockedDirectory locked;
  if (locked.Lock(directory, error) != 0) return -1;
  UniqueFd checked;
  if (CheckNotHeld(directory, old_entry, false, &checked, error) != 0) return -1;
  if (RenameNoReplace(directory, old_entry, new_entry) != 0) return FailWithErrno(error);
  return 0;
}

// The replace exchanges the two names in one step (renameat2 with
// RENAME_EXCHANGE) and only then lets the old file go. A program outside
// the protocol that renames its own update over the routing file just
// before the exchange has its file swapped to the temporary name, where the
// check after the exchange finds it in place of the routing file that was
// held: the exchange is undone at once and the caller starts over on their
// file. One that renames over it just after finds the rewrite in place and
// replaces it, as it would any routing file. Nothing is lost either way.
// Where the file system cannot exchange, a plain rename follows the same
// checks, and a rename in the moment between them and the rename is lost.
int PosixPlatform::ReplaceAt(int directory, const char* source, int* source_held,
                             const char* target, int* target_held, FileError* error) {
  if (source == nullptr || target == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  LockedDirectory locked;
  if (locked.Lock(directory, error) != 0) return -1;
  UniqueFd source_check;
  UniqueFd target_check;
  if (CheckName(directory, source, source_held, false, &source_check, error) != 0) return -1;
  if (CheckName(directory, target, target_held, true, &target_check, error) != 0) return -1;

  // The checks may have taken milliseconds (a hold is tested again after
  // short pauses), time enough for a rename outside the protocol: look at
  // both names once more, as close to the act as can be.
  struct stat source_now;
  struct stat target_now;
  if (fstatat(directory, source, &source_now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Fail(error, FailureClass::Other, kErrorMoved);
    return FailWithErrno(error);
  }
  const bool target_exists = fstatat(directory, target, &target_now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!target_exists && errno != ENOENT) return FailWithErrno(error);
  struct stat held;
  if (source_held != nullptr && *source_held >= 0 &&
      (fstat(*source_held, &held) != 0 || !SameFile(held, source_now))) {
    return Fail(error, FailureClass::Other, kErrorMoved);
  }
  if (target_held != nullptr && *target_held >= 0 &&
      (fstat(*target_held, &held) != 0 || !target_exists || !SameFile(held, target_now))) {
    return Fail(error, FailureClass::Other, kErrorMoved);
  }

  if (!target_exists) {
    // Nothing to exchange with: a rename that never replaces, so that a file
    // put at the name meanwhile is not lost either.
    if (RenameNoReplace(directory, source, target) != 0) {
      if (errno == EEXIST) return Fail(error, FailureClass::Other, kErrorMoved);
      return FailWithErrno(error);
    }
  } else if (renameat2(directory, source, directory, target, RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL) return FailWithErrno(error);
    // No exchange on this file system: rename() still puts the new file in
    // place in one step, with no moment without a file of that name.
    if (renameat(directory, source, directory, target) != 0) return FailWithErrno(error);
  } else {
    struct stat swapped;
    const bool as_held = fstatat(directory, source, &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
                         SameFile(swapped, target_now);
    if (!as_held) {
      // Another program's file came to the name just before the exchange:
      // back it goes, and the pass starts over on it. Should the exchange
      // back not bring this process's own file to the temporary name, both
      // names stay as they are and nothing is removed.
      if (renameat2(directory, source, directory, target, RENAME_EXCHANGE) != 0 ||
          fstatat(directory, source, &swapped, AT_SYMLINK_NOFOLLOW) != 0 ||
          !SameFile(swapped, source_now)) {
        return Fail(error, FailureClass::Other, kErrorTangled);
      }
      return Fail(error, FailureClass::Other, kErrorMoved);
    }
    // The old file's last name here goes only now. Should that fail, the
    // rewrite is in place all the same, and the old file is left at the
    // temporary name for the next run to remove.
    (void)unlinkat(directory, source, 0);
  }
  EndHold(source_held);
  EndHold(target_held);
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

std::string UserName(std::int64_t id) {
  if (id < 0) return {};
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return {};
  }
  return found->pw_name;
}

std::string GroupName(std::int64_t id) {
  if (id < 0) return {};
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(static_cast<gid_t>(id), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->gr_name == nullptr) {
    return {};
  }
  return found->gr_name;
}

std::string SystemErrorText(int code) {
  char text[256];
  // The GNU strerror_r returns its text, which need not be in `text`.
  return std::string(strerror_r(code, text, sizeof text));
}

}  // namespace kestrane
