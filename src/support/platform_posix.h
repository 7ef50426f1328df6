// What the POSIX platform shares with the lock protocol and its tests.
#ifndef KESTRANE_SUPPORT_PLATFORM_POSIX_H_
#define KESTRANE_SUPPORT_PLATFORM_POSIX_H_

#include <cstdint>

#include "support/platform.h"

namespace kestrane {

// The one place where errno becomes a failure class.
FailureClass FailureClassFromErrno(int error);

// Pauses for `nanoseconds`, resuming after signals that interrupt it: the
// one pause behind both the lock protocol's jitter and the one-second waits.
void PauseNanoseconds(std::int64_t nanoseconds);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_PLATFORM_POSIX_H_
