// Setting and testing the share-mode flags of share_lock.h.
#include "support/share_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kestrane {

namespace {

// How often a conflict is tested again within one attempt, and the range of
// the random pause before each test. The pauses only have to break the step
// of two openers that retry together; they stay far below the one-second
// waits between attempts.
constexpr int kConflictRetests = 3;
constexpr long kJitterMinNanoseconds = 1000000L;   // 1 ms
constexpr long kJitterSpanNanoseconds = 3000000L;  // up to 4 ms in all

constexpr std::int64_t FlagOffset(int k) { return kShareLockBase + kShareFlagSpan * k; }

bool IsTaken(int error) { return error == EAGAIN || error == EACCES; }

// F_OFD_SETLK of one range; 0 or -1 with errno.
int Lock(int handle, short type, std::int64_t start, std::int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return fcntl(handle, F_OFD_SETLK, &lock);
}

// Read locks on byte 0 of each flag. 0 set, 1 a byte is taken, -1 failed.
int SetReadFlags(int handle, ShareFlags own) {
  for (int k = 0; k < kShareFlagCount; ++k) {
    if ((own & (1u << k)) == 0) continue;
    if (Lock(handle, F_RDLCK, FlagOffset(k), 1) != 0) return IsTaken(errno) ? 1 : -1;
  }
  return 0;
}

// Write locks on one byte s in 1..63 of each flag, the same s for all; when
// another write-only open has s in one of the ranges, the next s is tried.
// 0 set, 1 every byte is taken, -1 failed.
int SetWriteFlags(int handle, ShareFlags own) {
  for (std::int64_t slot = 1; slot < kShareFlagSpan; ++slot) {
    bool taken = false;
    int done = 0;  // flags locked at this slot so far
    for (int k = 0; k < kShareFlagCount && !taken; ++k) {
      if ((own & (1u << k)) == 0) continue;
      if (Lock(handle, F_WRLCK, FlagOffset(k) + slot, 1) == 0) {
        done |= 1 << k;
      } else if (IsTaken(errno)) {
        taken = true;
      } else {
        return -1;
      }
    }
    if (!taken) return 0;
    // Give back the bytes of this slot before trying the next. Unlocking is
    // safe here, unlike after a grant: the descriptor has not yet left the
    // open, so no copy of it can own these locks.
    for (int k = 0; k < kShareFlagCount; ++k) {
      if ((done & (1 << k)) != 0) Lock(handle, F_UNLCK, FlagOffset(k) + slot, 1);
    }
  }
  return 1;
}

// 1 when another open has one of `flags` set, 0 when none, -1 failed.
int TestFlags(int handle, ShareFlags flags) {
  for (int k = 0; k < kShareFlagCount; ++k) {
    if ((flags & (1u << k)) == 0) continue;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(FlagOffset(k));
    probe.l_len = static_cast<off_t>(kShareFlagSpan);
    probe.l_pid = 0;
    if (fcntl(handle, F_OFD_GETLK, &probe) != 0) return -1;
    if (probe.l_type != F_UNLCK) return 1;
  }
  return 0;
}

// A short pause of random length. The seed mixes the clock and the process
// id on every call, so two processes started together, or a parent and a
// forked child, do not pause in step.
void JitterPause() {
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
  long pause = kJitterMinNanoseconds +
               static_cast<long>(x % static_cast<std::uint64_t>(kJitterSpanNanoseconds));
  timespec left{0, pause};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

LockOutcome SetThenTest(int handle, bool readable, ShareFlags own, ShareFlags conflicting) {
  bool flags_set = false;
  for (int round = 0;; ++round) {
    if (!flags_set) {
      int set = readable ? SetReadFlags(handle, own) : SetWriteFlags(handle, own);
      if (set < 0) return LockOutcome::Failed;
      flags_set = set == 0;
    }
    if (flags_set) {
      int test = TestFlags(handle, conflicting);
      if (test < 0) return LockOutcome::Failed;
      if (test == 0) return LockOutcome::Granted;
    }
    if (round == kConflictRetests) return LockOutcome::Conflict;
    JitterPause();
  }
}

}  // namespace kestrane
