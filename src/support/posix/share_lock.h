// The lock protocol behind share modes on POSIX systems (the Windows build
// has share modes of its own and does not use this file).
//
// Linux has no share modes, and its classic advisory locks (fcntl F_SETLK)
// are a poor base for them: they belong to a process, not to an open, so a
// process never conflicts with itself, and closing *any* descriptor of a
// file drops every lock the process holds on it, even those taken through a
// different open. flock() is per open but has only one lock per file, too
// little to say "open for reading, not sharing writes". Open-file-description
// locks (F_OFD_SETLK / F_OFD_GETLK) have neither fault: they belong to one
// open, conflict with every other open of the file (in this process or
// another), lock byte ranges, and the kernel drops them when the last
// descriptor of the open is closed, also when the process dies. Nothing is
// left behind that could block a later run.
//
// Each open describes itself with six flags. A flag is a range of 64 bytes
// far beyond any data a file will ever hold, so the locks never get in the
// way of anyone who locks real records, and a file's size has nothing to do
// with them. A descriptor that can read sets a flag with a read lock on byte
// 0 of its range (read locks coexist, so any number of opens can set the
// same flag). A write-only descriptor cannot take read locks (the kernel
// refuses F_RDLCK on it with EBADF), so it sets its flags with write locks on
// one free byte in 1..63 of each range, the same byte for all its flags. A
// flag counts as set when another open holds any lock in its range; this is
// asked with F_OFD_GETLK for a write lock over the whole range.
//
// Set, then test: an open first sets its own flags and only then tests the
// flags that conflict with it. Of two racing opens, at least the later
// tester sees the earlier one's flags, so two conflicting opens can never
// both be granted. Both can be refused, when both sets land before both
// tests; two openers that retry in step once a second could then refuse
// each other again and again. So a conflict is tested again a few times
// within one attempt, after short random delays, keeping the flags set:
// one of the two gives up and closes first, and the other's next test finds
// the way clear. Only a conflict that lasts is reported.
//
// Locks are never released one by one once an open has been granted: close
// drops them all at once, and an unlock could take away the locks of a
// copy of the descriptor that someone else still uses.
#ifndef KESTRANE_SUPPORT_POSIX_SHARE_LOCK_H_
#define KESTRANE_SUPPORT_POSIX_SHARE_LOCK_H_

#include <cstdint>

#include "support/file_error.h"
#include "support/seam/platform.h"

namespace kestrane {

// The lock bytes. These offsets are a protocol that other processes rely on,
// Kestrane's other versions and any program that coordinates with it:
// changing them breaks compatibility with every one of them.
// Flag k occupies the 64 bytes from kShareLockBase + 64 * k on.
inline constexpr std::int64_t kShareLockBase = 0x7fffffff00000000;
inline constexpr std::int64_t kShareFlagSpan = 64;  // bytes per flag

// The flags as bits of a set; bit k stands for the flag at offset
// kShareLockBase + 64 * k.
using ShareFlags = unsigned;
inline constexpr ShareFlags kHasRead = 1u << 0;    // this open has read access
inline constexpr ShareFlags kHasWrite = 1u << 1;   // this open has write access
inline constexpr ShareFlags kDenyRead = 1u << 2;   // this open does not share reading
inline constexpr ShareFlags kDenyWrite = 1u << 3;  // this open does not share writing
inline constexpr ShareFlags kHeld = 1u << 4;       // the file is open through the layer
inline constexpr ShareFlags kDeleting = 1u << 5;   // a delete or rename is under way
inline constexpr int kShareFlagCount = 6;

enum class [[nodiscard]] LockOutcome{
    Granted,   // own flags set, none of the conflicting ones set by another open
    Conflict,  // another open has a conflicting flag set, or holds our lock bytes
    Failed,    // a lock call failed otherwise; errno tells why
};

// Sets the flags `own` on a fresh open `handle` (readable: whether it was
// opened for reading), then tests `conflicting`, testing a conflict again
// after short random delays before reporting it. On Granted the flags stay
// set until the open is closed; on Conflict and Failed the caller closes the
// handle, which drops whatever was set.
// The delays go through `platform` (Platform::Pause).
LockOutcome SetThenTest(Platform& platform, int handle, bool readable, ShareFlags own,
                        ShareFlags conflicting);

// 0 when the locks granted what was asked; otherwise -1 with the failure in
// *error: a conflict with another open is a refusal that waiting may end
// (AccessDenied, Reason::Held), a failed lock call the system's errno.
[[nodiscard]] int Grant(LockOutcome outcome, FileError* error);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_POSIX_SHARE_LOCK_H_
