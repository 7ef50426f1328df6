/*
 * Blocks the calling thread with nanosleep, or hands the wait to a caller's function.
 */
#include "support/sleep.h"

#include <cerrno>
#include <ctime>

namespace kestrane {

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the unslept time in left, so the next round sleeps only that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void WaitBeforeRetry(const SleepFunction& sleep) {
  // Calling an empty std::function would throw.
  if (sleep) {
    sleep(kRetryWaitMilliseconds);
  } else {
    SleepMilliseconds(kRetryWaitMilliseconds);
  }
}

}  // namespace kestrane
