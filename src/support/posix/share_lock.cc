// Setting and testing the share-mode flags of share_lock.h (POSIX only).
#include "support/posix/share_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "support/posix/base.h"

namespace kestrane {

namespace {

// How often a conflict is tested again within one attempt, and the range of
// the random pause before each test. The pauses only have to break the step
// of two openers that retry together; they stay far below the one-second
// waits between attempts.
constexpr int kConflictRetests = 3;
constexpr std::int64_t kJitterMinNanoseconds = 1000000;   // 1 ms
constexpr std::int64_t kJitterSpanNanoseconds = 3000000;  // up to 4 ms in all

constexpr std::int64_t FlagOffset(int k) { return kShareLockBase + kShareFlagSpan * k; }

bool IsTaken(int error) { return error == EAGAIN || error == EACCES; }

// How many of `flags`, from flag k (one of them) on, lie next to each other:
// they are set, or tested, in one call over their ranges.
int AdjacentFrom(ShareFlags flags, int k) {
  int run = 1;
  while (k + run < kShareFlagCount && (flags & (1u << (k + run))) != 0) ++run;
  return run;
}

// A write-only open that shares neither reading nor writing conflicts with
// every other open of the file: each reads or writes. It sets its flags in
// one lock, from its byte in the first of them to its byte in the last. The
// bytes it covers beyond its own byte all lie in the ranges of its own
// flags (has_write to held: no flag between is not its own), so every test
// of a flag answers as it would; and a lock of another open anywhere in
// them is one it conflicts with, so a taken byte is a conflict at once.
constexpr ShareFlags kSharesNothing = kDenyRead | kDenyWrite;
[[nodiscard]] bool SharesNothing(ShareFlags own) {
  return (own & kSharesNothing) == kSharesNothing;
}

// The flags of `own` from flag k (one of them) on that one write lock sets:
// only that one for an open that shares anything, as a lock over the next
// flag's first byte would meet the read locks there of opens it shares with.
int WriteLockedFrom(ShareFlags own, int k) { return SharesNothing(own) ? AdjacentFrom(own, k) : 1; }

// Testing for has_read, has_write and deleting together asks after every
// other open and every delete: then any flag set is a conflict, and all six
// are tested in one call.
constexpr ShareFlags kEveryOther = kHasRead | kHasWrite | kDeleting;
constexpr ShareFlags kAllFlags = (1u << kShareFlagCount) - 1;

// What a failed lock call means: a byte another open holds, or a failure.
LockOutcome FromErrno() { return IsTaken(errno) ? LockOutcome::Conflict : LockOutcome::Failed; }

// F_OFD_SETLK of one range; 0 or -1 with errno.
[[nodiscard]] int Lock(int handle, short type, std::int64_t start, std::int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return fcntl(handle, F_OFD_SETLK, &lock);
}

// Read locks on byte 0 of each flag, flags next to each other in one lock
// from byte 0 of the first to byte 0 of the last. The bytes between are
// where write-only opens set those same flags (deny_read, deny_write), and
// each such open conflicts with this one anyway: it writes, which this one
// denies, or denies reading, which this one does. So the one lock keeps out
// no open that would be granted, and every test of a flag sees what it saw.
// Conflict when a byte is another open's: such a write-only open, or a
// whole-file write lock of a program outside the protocol.
[[nodiscard]] LockOutcome SetReadFlags(int handle, ShareFlags own) {
  for (int k = 0; k < kShareFlagCount; ++k) {
    if ((own & (1u << k)) == 0) continue;
    const int run = AdjacentFrom(own, k);
    if (Lock(handle, F_RDLCK, FlagOffset(k), kShareFlagSpan * (run - 1) + 1) != 0) {
      return FromErrno();
    }
    k += run - 1;
  }
  return LockOutcome::Granted;
}

// Write locks on one byte s in 1..63 of each flag, the same s for all; when
// another write-only open has s in one of the ranges, the next s is tried.
// Conflict when every byte is taken, or at once for an open that shares
// nothing, whose one lock is taken only by an open it conflicts with.
[[nodiscard]] LockOutcome SetWriteFlags(int handle, ShareFlags own) {
  for (std::int64_t slot = 1; slot < kShareFlagSpan; ++slot) {
    bool taken = false;
    ShareFlags done = 0;  // first flags of the locks taken at this slot so far
    for (int k = 0; k < kShareFlagCount && !taken; ++k) {
      if ((own & (1u << k)) == 0) continue;
      const int run = WriteLockedFrom(own, k);
      if (Lock(handle, F_WRLCK, FlagOffset(k) + slot, kShareFlagSpan * (run - 1) + 1) == 0) {
        done |= 1u << k;
      } else if (IsTaken(errno)) {
        taken = true;
      } else {
        return LockOutcome::Failed;
      }
      k += run - 1;
    }
    if (!taken) return LockOutcome::Granted;
    if (SharesNothing(own)) return LockOutcome::Conflict;
    // Give back the bytes of this slot before trying the next. Unlocking is
    // safe here, unlike after a grant: the descriptor has not yet left the
    // open, so no copy of it can own these locks.
    for (int k = 0; k < kShareFlagCount; ++k) {
      // Best effort: a byte whose unlock fails stays this descriptor's until
      // it closes, which only makes the slot look taken to others.
      if ((done & (1u << k)) != 0)
        static_cast<void>(Lock(handle, F_UNLCK, FlagOffset(k) + slot, 1));
    }
  }
  return LockOutcome::Conflict;
}

// Conflict when another open has one of `flags` set, Granted when none.
// Flags next to each other are asked in one probe over all their ranges:
// a lock anywhere in them is another open's (an open's own locks never
// show in its own probe), and whichever flag it sets is a conflict.
[[nodiscard]] LockOutcome TestFlags(int handle, ShareFlags flags) {
  if ((flags & kEveryOther) == kEveryOther) flags = kAllFlags;
  for (int k = 0; k < kShareFlagCount; ++k) {
    if ((flags & (1u << k)) == 0) continue;
    const int run = AdjacentFrom(flags, k);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(FlagOffset(k));
    probe.l_len = static_cast<off_t>(kShareFlagSpan * run);
    probe.l_pid = 0;
    if (fcntl(handle, F_OFD_GETLK, &probe) != 0) return LockOutcome::Failed;
    if (probe.l_type != F_UNLCK) return LockOutcome::Conflict;
    k += run - 1;
  }
  return LockOutcome::Granted;
}

// A short pause of random length. The seed mixes the clock and the process
// id on every call, so two processes started together, or a parent and a
// forked child, do not pause in step.
void JitterPause(Platform& platform) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(now.tv_sec) << 32) ^
                    (static_cast<std::uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL);
  // splitmix64 finaliser: spreads nearby seeds over the whole range.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  platform.Pause(kJitterMinNanoseconds +
                 static_cast<std::int64_t>(x % static_cast<std::uint64_t>(kJitterSpanNanoseconds)));
}

}  // namespace

LockOutcome SetThenTest(Platform& platform, int handle, bool readable, ShareFlags own,
                        ShareFlags conflicting) {
  bool flags_set = false;
  for (int round = 0;; ++round) {
    if (!flags_set) {
      const LockOutcome set = readable ? SetReadFlags(handle, own) : SetWriteFlags(handle, own);
      if (set == LockOutcome::Failed) return set;
      flags_set = set == LockOutcome::Granted;
    }
    if (flags_set) {
      const LockOutcome test = TestFlags(handle, conflicting);
      if (test != LockOutcome::Conflict) return test;
    }
    if (round == kConflictRetests) return LockOutcome::Conflict;
    JitterPause(platform);
  }
}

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

}  // namespace kestrane
