#include "support/posix/name_changes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "support/posix/rename_watch.h"
#include "support/posix/share_lock.h"

namespace kestrane {

namespace {

// How long a delete or replace waits for another process's lock of the
// directory before it counts as refused (and the caller's one-second waits
// take over). Layer processes hold it for a few milliseconds at most; a
// process that keeps it longer must not hang us.
constexpr int kDirectoryLockPolls = 100;
constexpr std::int64_t kDirectoryLockPollNanoseconds = 2000000;  // 2 ms

// Renames without replacing: renameat2's RENAME_NOREPLACE, or, where the
// file system does not know that flag, a hard link under the new name (which
// fails when the name exists) and the removal of the old one.
[[nodiscard]] int RenameNoReplace(int directory, const char* from, const char* to) {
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

// Whether the name stands for the held file.
[[nodiscard]] bool Names(const struct stat& named, const HeldFile& held) {
  return StatusOf(named).SameFile(held.as_opened);
}

// When the name is looked at: at the check itself, or only by the caller
// (the replace looks at both of its names right after both checks, as close
// to the act as it can, under the same lock of the directory).
enum class NameLook { AtCheck, ByCaller };

// Before a delete or rename of `base`, a file this process holds through
// `held`: the name must still name that file, and no other open may hold
// it. The check goes through the held open itself, so its own flags do not
// count, and leaves deleting set on it. 0 or -1 with *error.
int CheckOwnHold(Platform& platform, int directory, const char* base, const HeldFile& held,
                 NameLook look, FileError* error) {
  if (look == NameLook::AtCheck) {
    struct stat named;
    if (fstatat(directory, base, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Fail(error, FailureClass::Other, Reason::Moved);
      return FailWithErrno(error);
    }
    if (!Names(named, held)) return Fail(error, FailureClass::Other, Reason::Moved);
  }
  return Grant(SetThenTest(platform, held.fd, held.readable, kDeleting, kHeld), error);
}

// The check of one side of a delete, rename or replace: through this
// process's own hold when it has one, else that nobody holds the file.
int CheckName(Platform& platform, int directory, const char* base, const HeldFile& held,
              NameLook look, bool missing_ok, UniqueFd* checked, FileError* error) {
  if (held.fd >= 0) return CheckOwnHold(platform, directory, base, held, look, error);
  return CheckNotHeld(platform, directory, base, missing_ok, checked, error);
}

}  // namespace

int LockedDirectory::Lock(int directory, FileError* error) {
  fd_.Reset(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_.get() < 0) return FailWithErrno(error);
  for (int poll = 0;; ++poll) {
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return 0;
    if (poll == kDirectoryLockPolls) {
      return Fail(error, FailureClass::AccessDenied, Reason::DirectoryHeld);
    }
    platform_.Pause(kDirectoryLockPollNanoseconds);
  }
}

// Before a delete or rename of `base` in `directory`: when it names a
// regular file, opens it, sets deleting and makes sure no other open holds
// the file. `checked` keeps that open (and so the deleting flag) until the
// act is done. Symbolic links and other kinds of files are acted on as names,
// without the check. A missing name passes when missing_ok, else it is
// NotFound. Returns 0 or -1 with *error.
int CheckNotHeld(Platform& platform, int directory, const char* base, bool missing_ok,
                 UniqueFd* checked, FileError* error) {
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
  if (checked->get() < 0) {
    // Left by another user, say, with permissions that keep this process
    // out: whether anyone holds it cannot be seen, so it is not removed;
    // its owner is named for the operator to remove it.
    if (errno == EACCES || errno == EPERM) {
      Fail(error, FailureClass::Other, Reason::Uncheckable);
      if (error != nullptr) error->owner = static_cast<std::int64_t>(named.st_uid);
      return -1;
    }
    return FailWithErrno(error);
  }

  if (Grant(SetThenTest(platform, checked->get(), readable, kDeleting, kHeld), error) != 0) {
    return -1;
  }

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

int RemoveEntry(Platform& platform, int directory, const char* entry, const HeldFile& held,
                FileError* error) {
  if (entry == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  LockedDirectory locked(platform);
  if (locked.Lock(directory, error) != 0) return -1;
  UniqueFd checked;
  if (CheckName(platform, directory, entry, held, NameLook::AtCheck, false, &checked, error) != 0)
    return -1;
  if (unlinkat(directory, entry, 0) != 0) return FailWithErrno(error);
  return 0;
}

namespace {

// What stands at `entry` now: false when nothing does (or it cannot be
// seen).
[[nodiscard]] bool Look(int directory, const char* entry, struct stat* now) {
  return fstatat(directory, entry, now, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the held file is as it was at its open: the same size, data and
// status-change times. A program outside the protocol that wrote into it
// in place changed at least its change time, which nobody can set back.
// Once the file has been renamed (by the exchange, which sets its change
// time), only its size and modification time tell.
// `now` is its status as it is now: that of a name just found to name it,
// or else of the hold itself (Unchanged).
[[nodiscard]] bool UnchangedAs(const struct stat& now, const FileStatus& as_opened, bool renamed) {
  const FileStatus status = StatusOf(now);
  return status.size == as_opened.size && status.modified == as_opened.modified &&
         (renamed || status.changed == as_opened.changed);
}
[[nodiscard]] bool Unchanged(int held, const FileStatus& as_opened, bool renamed) {
  struct stat now;
  return fstat(held, &now) == 0 && UnchangedAs(now, as_opened, renamed);
}

[[nodiscard]] int Exchange(int directory, const char* a, const char* b) {
  return renameat2(directory, a, directory, b, RENAME_EXCHANGE);
}

enum class Untangled {
  StartOver,  // the routing file's name holds their file, the temporary name the run's own
  InPlace,    // the rewrite took the name before their change of either name: theirs stands
  Tangled,    // anything else; nothing is removed, the caller says what stands where
};

// After the exchange found the names not as it left them. `copy` and
// `read` are the run's own file and the routing file as they were named
// before the exchange. The names and files alone cannot tell a rename just
// before the exchange from one just after it (their update renamed over the
// routing file before, or a file renamed over the temporary name after,
// leave the same two files at the same two names); the record of the
// directory's name changes, in the kernel's order, can.
//
// - Other programs changed the names only after the exchange: the rewrite
//   took the routing file's name first, and what they did stands.
// - Only before it: the exchange moved their files, and is undone. When the
//   temporary name then holds the run's own file again, the pass starts
//   over on the routing file as it now is.
// - Both, or without a record where the names do not tell: nothing more is
//   moved but to bring the routing file's newest update to its name, and
//   the caller says what stands where.
Untangled Untangle(int directory, const char* source, const char* target, const struct stat& copy,
                   const struct stat& read, const NameChanges& changes) {
  struct stat at_target;
  struct stat at_source;
  const bool target_named = Look(directory, target, &at_target);
  const bool source_named = Look(directory, source, &at_source);
  if (changes.known && !changes.Before()) return Untangled::InPlace;
  if (changes.known && changes.After()) return Untangled::Tangled;
  if (!target_named || !source_named) return Untangled::Tangled;
  const bool copy_in_place = SameFile(at_target, copy);
  if (!changes.known && !copy_in_place && !SameFile(at_source, read)) {
    // Two files of other programs and no record: most likely two updates
    // renamed over the routing file back to back, the newer after the
    // exchange. It stays.
    return Untangled::Tangled;
  }
  if (Exchange(directory, source, target) != 0) return Untangled::Tangled;
  if (!copy_in_place) return Untangled::Tangled;  // their file back at the temporary name
  if (!Look(directory, source, &at_source) || !SameFile(at_source, copy)) return Untangled::Tangled;
  return Untangled::StartOver;
}

// Both names as they stand right before the act.
struct NamesNow {
  struct stat source;
  struct stat target;
  bool target_exists = false;
};

// Whether a name that was looked at (`named`, when it `exists`) still names
// the file held as `held`; true when no file is held.
[[nodiscard]] bool StillNamesHeld(const HeldFile& held, bool exists, const struct stat& named) {
  return held.fd < 0 || (exists && Names(named, held));
}

// The checks may have taken milliseconds (a hold is tested again after
// short pauses), time enough for a rename outside the protocol: both names
// are looked at once more, as close to the act as can be, and must still
// name the held files, the target unchanged since its open.
int LookBeforeTheAct(int directory, const char* source, const HeldFile& source_held,
                     const char* target, const HeldFile& target_held, NamesNow* now,
                     FileError* error) {
  if (fstatat(directory, source, &now->source, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Fail(error, FailureClass::Other, Reason::Moved);
    return FailWithErrno(error);
  }
  now->target_exists = fstatat(directory, target, &now->target, AT_SYMLINK_NOFOLLOW) == 0;
  if (!now->target_exists && errno != ENOENT) return FailWithErrno(error);
  // A file never takes a directory's place, as rename() would refuse it:
  // the exchange would swap them and leave the directory at the source's
  // name.
  if (now->target_exists && S_ISDIR(now->target.st_mode)) {
    return Fail(error, FailureClass::Other, EISDIR);
  }
  if (!StillNamesHeld(source_held, true, now->source) ||
      !StillNamesHeld(target_held, now->target_exists, now->target)) {
    return Fail(error, FailureClass::Other, Reason::Moved);
  }
  // Written into in place since it was read: what was read is not the
  // routing file any more. The target's name names the held file, so its
  // look is the file's status as it is now.
  if (target_held.fd >= 0 && !UnchangedAs(now->target, target_held.as_opened, false)) {
    return Fail(error, FailureClass::Other, Reason::Moved);
  }
  return 0;
}

// Right after the exchange: the target's name must hold the run's own file
// and the source's the old one, still unchanged; otherwise the exchange is
// put right as far as it can be (Untangle), and the pass starts over
// (Reason::Moved) or is told what stands where (Reason::Tangled).
int CheckTheExchange(int directory, const char* source, const char* target,
                     const HeldFile& target_held, const NamesNow& before, RenameWatch& watch,
                     FileError* error) {
  struct stat at_target;
  struct stat at_source;
  const bool in_place = Look(directory, target, &at_target) && SameFile(at_target, before.source) &&
                        Look(directory, source, &at_source) && SameFile(at_source, before.target);
  if (!in_place) {
    switch (Untangle(directory, source, target, before.source, before.target,
                     watch.Read(source, target))) {
      case Untangled::StartOver:
        return Fail(error, FailureClass::Other, Reason::Moved);
      case Untangled::Tangled:
        return Fail(error, FailureClass::Other, Reason::Tangled);
      case Untangled::InPlace:
        return 0;
    }
  }
  // The old file as it is now: where the exchange left it at the source's
  // name, that name's look; where other programs changed the names since,
  // the hold's own.
  if (target_held.fd >= 0 && !(in_place ? UnchangedAs(at_source, target_held.as_opened, true)
                                        : Unchanged(target_held.fd, target_held.as_opened, true))) {
    // Written into in place at the moment of the exchange: back, and the
    // pass starts over on the file as it now is.
    if (Exchange(directory, source, target) != 0 || !Look(directory, source, &at_source) ||
        !SameFile(at_source, before.source)) {
      return Fail(error, FailureClass::Other, Reason::Tangled);
    }
    return Fail(error, FailureClass::Other, Reason::Moved);
  }
  return 0;
}

// Where the target's name is free: a rename that never replaces, so that a
// file put at the name meanwhile is not lost either.
int RenameToFreeName(int directory, const char* source, const char* target, FileError* error) {
  if (RenameNoReplace(directory, source, target) == 0) return 0;
  if (errno == EEXIST) return Fail(error, FailureClass::Other, Reason::Moved);
  return FailWithErrno(error);
}

}  // namespace

// The replace exchanges the two names in one step (renameat2 with
// RENAME_EXCHANGE) and only then lets the old file go. Right before the
// exchange the routing file must be as it was at its open (size, times),
// so that a write into it in place by a program outside the protocol is
// not lost; right after it, the routing file's name must hold the run's own
// file and the temporary name the old one, still unchanged, else the
// exchange is undone (Untangle) and the pass starts over. What stays open
// is the moment between the last of those checks and the removal of the
// old file's name (docs/share-modes.md gives it, measured). Where the file
// system cannot exchange, a plain rename follows the same checks, and a
// rename in the moment between them and the rename is lost.
int ReplaceEntry(Platform& platform, int directory, const char* source, const HeldFile& source_held,
                 const char* target, const HeldFile& target_held, FileError* error) {
  if (source == nullptr || target == nullptr) return Fail(error, FailureClass::Other, EINVAL);
  LockedDirectory locked(platform);
  if (locked.Lock(directory, error) != 0) return -1;
  // From here on, every change of a name in the directory is on record,
  // for the moment of the exchange.
  RenameWatch watch(directory);
  UniqueFd source_check;
  UniqueFd target_check;
  // The names of held files are looked at once, after both checks.
  if (CheckName(platform, directory, source, source_held, NameLook::ByCaller, false, &source_check,
                error) != 0) {
    return -1;
  }
  if (CheckName(platform, directory, target, target_held, NameLook::ByCaller, true, &target_check,
                error) != 0) {
    return -1;
  }
  NamesNow now;
  if (LookBeforeTheAct(directory, source, source_held, target, target_held, &now, error) != 0) {
    return -1;
  }
  if (!now.target_exists) return RenameToFreeName(directory, source, target, error);
  if (Exchange(directory, source, target) != 0) {
    if (errno != EINVAL) return FailWithErrno(error);
    // No exchange on this file system: rename() still puts the new file in
    // place in one step, with no moment without a file of that name.
    if (renameat(directory, source, directory, target) != 0) return FailWithErrno(error);
    return 0;
  }
  if (CheckTheExchange(directory, source, target, target_held, now, watch, error) != 0) {
    return -1;
  }
  // The old file's last name here goes only now, and only while the
  // temporary name still holds it. Should that fail, the rewrite is in
  // place all the same, and the old file is left at the temporary name for
  // the next run to remove.
  struct stat at_source;
  if (Look(directory, source, &at_source) && SameFile(at_source, now.target)) {
    (void)unlinkat(directory, source, 0);
  }
  return 0;
}

}  // namespace kestrane
