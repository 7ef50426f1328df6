// Waiting between attempts. Every operation that waits for another process
// takes its sleep function from its caller, so tests can count the waits
// instead of spending real seconds; the program passes SleepMilliseconds.
#ifndef KESTRANE_SUPPORT_SLEEP_H_
#define KESTRANE_SUPPORT_SLEEP_H_

#include <functional>

namespace kestrane {

using SleepFunction = std::function<void(int milliseconds)>;

// The one wait between two attempts of an open, a delete or a hold step.
inline constexpr int kRetryWaitMilliseconds = 1000;

// Sleeps the whole time, resuming after signals that interrupt it.
void SleepMilliseconds(int milliseconds);

// The one-second wait between two attempts, through the caller's sleep, or
// SleepMilliseconds when the caller gave none.
void WaitBeforeRetry(const SleepFunction& sleep);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_SLEEP_H_
