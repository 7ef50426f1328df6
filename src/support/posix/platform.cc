// The platform on POSIX systems (Linux): its files, directories and the
// platform itself, each over a descriptor. The jobs behind them have files
// of their own: the resolution of names (posix_resolve), the share-mode
// open (posix_open, on the lock protocol of share_lock), the deletes and the
// replace under a directory's lock (posix_name_changes) and the access copy
// (posix_access).
#include "support/seam/platform.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/posix/access.h"
#include "support/posix/base.h"
#include "support/posix/name_changes.h"
#include "support/posix/open.h"
#include "support/posix/resolve.h"

namespace kestrane {

// This system's file and directory, which File::Own and Directory::Own
// name, so that the platform finds its own beneath any wrapper.
class SystemFile final : public File {
 public:
  SystemFile(int fd, bool readable, const struct stat& opened)
      : fd_(fd),
        readable_(readable),
        as_opened_(StatusOf(opened)),
        access_as_opened_{opened.st_uid, opened.st_gid, opened.st_mode} {}

  std::int64_t ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                      FileError* error) override;
  [[nodiscard]] int Write(const void* data, std::size_t count, FileError* error) override;
  [[nodiscard]] int CopyFrom(File& source, std::int64_t offset, std::size_t count,
                             FileError* error) override;
  [[nodiscard]] int Sync(FileError* error) override;
  void AdviseSequential() override {
    // A file of less than a megabyte goes in one or two reads, for which
    // the kernel's own read-ahead does as well: the hint would only cost a
    // call. A pipe refuses it, which changes nothing.
    constexpr std::int64_t kWorthAHint = std::int64_t{1} << 20;
    if (as_opened_.size >= kWorthAHint) {
      (void)posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
  void StartWriteback(std::int64_t offset, std::int64_t length) override {
    // Only a start: nothing here waits, and a failure shows again, and
    // counts, at the sync.
    (void)sync_file_range(fd_.get(), offset, length, SYNC_FILE_RANGE_WRITE);
  }
  [[nodiscard]] int GetStatus(FileStatus* status, FileError* error) override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return FailWithErrno(error);
    *status = StatusOf(st);
    return 0;
  }
  [[nodiscard]] int GetStatusAtOpen(FileStatus* status, FileError* /*error*/) override {
    *status = as_opened_;
    return 0;
  }
  [[nodiscard]] int CopyAccessFrom(File& original, AccessLost* lost, FileError* error) override;

  int fd() const { return fd_.get(); }
  SystemFile* Own() override { return this; }
  // The hold as a delete or replace of its name checks it, with the file
  // as it was when the hold began, for the replace to see that nobody
  // outside the protocol wrote into it since.
  HeldFile Held() const { return HeldFile{fd_.get(), readable_, as_opened_}; }
  // Owner, group and mode as the open found them, for a new file to take
  // over. Any change since has changed the file's status-change time too,
  // which the replace compares with the open's before it puts the new file
  // in place: the pass then starts over and copies them anew.
  const OwnerAndMode& access_as_opened() const { return access_as_opened_; }

 private:
  UniqueFd fd_;    // closing it ends the hold
  bool readable_;  // opened for reading (else for writing only)
  FileStatus as_opened_;
  OwnerAndMode access_as_opened_;
};

// The descriptor of a file of this platform, beneath whatever watches it;
// -1 for a file of another platform.
namespace {

const SystemFile* OwnFile(File* file) { return file == nullptr ? nullptr : file->Own(); }
[[nodiscard]] int DescriptorOf(File* file) {
  const SystemFile* own = OwnFile(file);
  return own != nullptr ? own->fd() : -1;
}
[[nodiscard]] HeldFile HeldOf(File* file) {
  const SystemFile* own = OwnFile(file);
  return own != nullptr ? own->Held() : HeldFile{};
}

}  // namespace

std::int64_t SystemFile::ReadAt(void* buffer, std::size_t count, std::int64_t offset,
                                FileError* error) {
  if (offset < 0 || (buffer == nullptr && count != 0))
    return Fail(error, FailureClass::Other, EINVAL);
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd_.get(), bytes + done, count - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR || (errno == EAGAIN && MadeBlocking(fd_.get()))) continue;
      return FailWithErrno(error);
    }
    if (got == 0) break;  // the end of the file
    done += static_cast<std::size_t>(got);
    // A regular file reads short only at its end. One that ends where the
    // file ended at the open needs no read more to say so; any other is
    // asked again, so that a file system that cuts a read elsewhere loses
    // nothing. (A file that grew or shrank since the open has a new status
    // by then, which the replace and the nodelist's checks see.)
    if (done < count && offset + static_cast<std::int64_t>(done) == as_opened_.size) break;
  }
  return static_cast<std::int64_t>(done);
}

int SystemFile::Write(const void* data, std::size_t count, FileError* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = write(fd_.get(), bytes + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && (errno == EINTR || (errno == EAGAIN && MadeBlocking(fd_.get())))) continue;
    // A refusal, or a write that makes no progress (a file-size limit).
    if (put == 0) errno = ENOSPC;
    return FailWithErrno(error);
  }
  return 0;
}

int SystemFile::CopyFrom(File& source, std::int64_t offset, std::size_t count, FileError* error) {
  const int from = DescriptorOf(&source);
  if (from < 0) return Fail(error, FailureClass::Other, Reason::Unsupported);
  if (offset < 0) return Fail(error, FailureClass::Other, EINVAL);
  auto at = static_cast<off_t>(offset);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = copy_file_range(from, &at, fd_.get(), nullptr, count - done, 0);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put == 0) return Fail(error, FailureClass::Other, Reason::Moved);  // the source ended early
    if (errno == EINTR || (errno == EAGAIN && (MadeBlocking(from) || MadeBlocking(fd_.get())))) {
      continue;
    }
    // Kernels and file systems that cannot copy between these files say so
    // before the first byte; the caller's own copy then does it all.
    if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EBADF)) {
      return Fail(error, FailureClass::Other, Reason::Unsupported);
    }
    return FailWithErrno(error);
  }
  return 0;
}

int SystemFile::Sync(FileError* error) {
  while (fdatasync(fd_.get()) != 0) {
    if (errno != EINTR) return FailWithErrno(error);
  }
  return 0;
}

int SystemFile::CopyAccessFrom(File& original, AccessLost* lost, FileError* error) {
  const SystemFile* from = OwnFile(&original);
  if (from == nullptr) return Fail(error, FailureClass::Other, Reason::BadRequest);
  return CopyAccess(from->fd(), from->access_as_opened(), fd_.get(), lost, error);
}

class SystemDirectory final : public Directory {
 public:
  // Its opens, deletes and replace pause through `platform`, the one that
  // made it.
  // The descriptor is shared with the directories of the resolves that
  // stayed in it (it is path-only and never changes).
  SystemDirectory(std::shared_ptr<const UniqueFd> fd, Platform& platform)
      : fd_(std::move(fd)), platform_(platform) {}

  std::unique_ptr<File> Open(const char* entry, Access access, Creation creation, ShareMode share,
                             FileError* error) override {
    struct stat opened;
    UniqueFd held(OpenEntry(platform_, fd(), entry, access, creation, share, &opened, error));
    if (held.get() < 0) return nullptr;
    auto* file = new (std::nothrow) SystemFile(held.get(), access == Access::ReadOnly, opened);
    if (file == nullptr) {
      Fail(error, FailureClass::Other, Reason::NoMemory);
      return nullptr;
    }
    static_cast<void>(held.Release());  // the descriptor is the file's now
    return std::unique_ptr<File>(file);
  }
  [[nodiscard]] bool Exists(const char* entry) override {
    struct stat status;
    return entry != nullptr && fstatat(fd(), entry, &status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  [[nodiscard]] int Create(const char* entry, FileError* error) override {
    return CreateEntry(fd(), entry, error);
  }
  [[nodiscard]] int CreateAndHold(const char* entry, ShareMode share, std::unique_ptr<File>* held,
                                  FileError* error) override {
    held->reset();
    struct stat opened;
    int hold = -1;
    const int made = CreateAndHoldEntry(platform_, fd(), entry, share, &opened, &hold, error);
    if (hold >= 0) {
      UniqueFd owned(hold);
      auto* file = new (std::nothrow) SystemFile(owned.get(), true, opened);
      if (file != nullptr) {
        static_cast<void>(owned.Release());  // the file closes it now
        held->reset(file);
      }
    }
    return made;
  }
  [[nodiscard]] int GetStatus(const char* entry, FileStatus* status, FileError* error) override {
    struct stat st;
    if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
    if (fstatat(fd(), entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWithErrno(error);
    *status = StatusOf(st);
    return 0;
  }
  [[nodiscard]] int CheckWritable(const char* entry, FileError* error) override {
    if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
    if (faccessat(fd(), entry, W_OK, AT_EACCESS) != 0) return FailWithErrno(error);
    return 0;
  }
  [[nodiscard]] int Remove(const char* entry, File* held, FileError* error) override {
    if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
    return RemoveEntry(platform_, fd(), entry, HeldOf(held), error);
  }
  int Replace(const char* source, File* source_held, const char* target, File* target_held,
              FileError* error) override {
    if (source == nullptr || target == nullptr) return Fail(error, FailureClass::Other, EINVAL);
    return ReplaceEntry(platform_, fd(), source, HeldOf(source_held), target, HeldOf(target_held),
                        error);
  }

  int fd() const { return fd_->get(); }
  const std::shared_ptr<const UniqueFd>& shared_fd() const { return fd_; }
  SystemDirectory* Own() override { return this; }

 private:
  // Path-only: it names the directory, and reads nothing.
  std::shared_ptr<const UniqueFd> fd_;
  Platform& platform_;
};

namespace {

class PosixPlatform final : public Platform {
 public:
  int Resolve(Directory* from, const char* name, LastLink last, ResolvedName* placed,
              FileError* error) override {
    placed->directory.reset();
    int start = AT_FDCWD;
    const std::shared_ptr<const UniqueFd>* start_fd = nullptr;  // shared with `start`'s others
    if (from != nullptr) {
      const SystemDirectory* own = from->Own();
      if (own == nullptr) return Fail(error, FailureClass::Other, Reason::BadRequest);
      start = own->fd();
      start_fd = &own->shared_fd();
    } else if (name != nullptr && name[0] != '/' && HaveWorkingDirectory()) {
      start = working_->get();
      start_fd = &working_;
    }
    int found = -1;
    if (ResolveName(start, start_fd != nullptr, name, last, placed, &found, error) != 0) return -1;
    std::shared_ptr<const UniqueFd> fd;
    if (found < 0 && start_fd != nullptr) {
      fd = *start_fd;  // the name is in the start itself
    } else {
      UniqueFd owned(found);
      auto* made = new (std::nothrow) UniqueFd(owned.get());
      if (made == nullptr) return Fail(error, FailureClass::Other, Reason::NoMemory);
      static_cast<void>(owned.Release());  // the new holder closes it now
      fd.reset(made);
    }
    auto* directory = new (std::nothrow) SystemDirectory(std::move(fd), *this);
    if (directory == nullptr) return Fail(error, FailureClass::Other, Reason::NoMemory);
    placed->directory.reset(directory);
    return 0;
  }
  void Sleep(int milliseconds) override {
    if (milliseconds > 0) PauseNanoseconds(std::int64_t{milliseconds} * 1000000);
  }

  void Pause(std::int64_t nanoseconds) override {
    if (nanoseconds > 0) PauseNanoseconds(nanoseconds);
  }
  [[nodiscard]] std::int64_t Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

 private:
  // The working directory, held once it was found searchable: Kestrane
  // never changes it, so the handle serves every relative name after the
  // first, as the walk of each would have opened and checked it again.
  // Not held when it cannot be searched, so that each walk says so.
  bool HaveWorkingDirectory() {
    if (working_ != nullptr) return true;
    UniqueFd opened(openat(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0 || faccessat(opened.get(), ".", X_OK, AT_EACCESS) != 0) return false;
    auto* held = new (std::nothrow) UniqueFd(opened.get());
    if (held == nullptr) return false;
    static_cast<void>(opened.Release());  // the holder closes it now
    working_.reset(held);
    return true;
  }

  std::shared_ptr<const UniqueFd> working_;
};

}  // namespace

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

[[nodiscard]] bool IsLackOfAccess(const FileError& error) {
  return error.failure_class == FailureClass::Other &&
         (error.system_code == EACCES || error.system_code == EPERM || error.system_code == EROFS);
}

std::string SystemErrorText(int code) {
  char text[256];
  // The GNU strerror_r returns its text, which need not be in `text`.
  return std::string(strerror_r(code, text, sizeof text));
}

}  // namespace kestrane
