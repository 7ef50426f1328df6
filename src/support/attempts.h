// The count behind every wait of the program: how often an act that another
// process's hold refuses is tried, a second apart.
//
// It counts attempts, the first included. A limit is given either in
// retries after the first attempt (an open of the routing file: 30 retries
// are 31 attempts) or in attempts (the busy flag: 60), and a failure's
// message gives the count the same way ("gave up after 30 retries", "after
// 60 attempts").
#ifndef KESTRANE_SUPPORT_ATTEMPTS_H_
#define KESTRANE_SUPPORT_ATTEMPTS_H_

#include "support/seam/platform.h"

namespace kestrane {

class Attempts {
 public:
  static Attempts Retries(int retries) { return Attempts(retries + 1, true); }
  static Attempts Total(int attempts) { return Attempts(attempts, false); }

  // After a refused attempt: whether another may be made (it is counted),
  // or false when the limit is reached. The wait before it is
  // RetryEachSecond's.
  [[nodiscard]] bool Another() {
    if (made_ >= limit_) return false;
    ++made_;
    return true;
  }

  int made() const { return made_; }
  // The count a message gives once the limit is reached, in the limit's
  // own terms; counts_retries() says which.
  int count() const { return counts_retries_ ? made_ - 1 : made_; }
  bool counts_retries() const { return counts_retries_; }

 private:
  Attempts(int limit, bool counts_retries)
      : limit_(limit < 1 ? 1 : limit), counts_retries_(counts_retries) {}

  int limit_;
  bool counts_retries_;
  int made_ = 1;  // the first attempt is always made
};

// The one wait of the program for another process's hold: makes `attempt`
// until its result is anything but `again`, with one second of
// Platform::Sleep before each further attempt. The attempt holds nothing
// while it asks for another, and counts its own limit (an Attempts, or the
// several of a nodelist), so that each act's limit and message stay its own.
template <class Result, class Attempt>
Result RetryEachSecond(Platform& platform, Result again, Attempt&& attempt) {
  for (Result result = attempt();; result = attempt()) {
    if (result != again) return result;
    WaitBeforeRetry(platform);
  }
}

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_ATTEMPTS_H_
