// Several runs of kestrane started together on one routing file, round
// after round: on every system each run must succeed without giving up on
// a hold, and the routing file must end as one complete rewrite.
#ifndef KESTRANE_TESTS_TESTUTIL_RUNS_AT_ONCE_H_
#define KESTRANE_TESTS_TESTUTIL_RUNS_AT_ONCE_H_

#include <string>
#include <vector>

namespace kestrane::test {

// `runs` runs at once, `rounds` times, each round on a routing file that
// needs its rewrite again. Every broken promise, in words; none when all held.
std::vector<std::string> RunsAtOnceFaults(int runs, int rounds);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_RUNS_AT_ONCE_H_
