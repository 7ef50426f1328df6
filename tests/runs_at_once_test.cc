// Runs of kestrane at once on one routing file, on every system: the one
// that gets the temporary file first replaces the routing file, the others
// wait for it while holding nothing, then find the rewrite their own and
// leave it. Brief here; tests/slow/runs_at_once_slow_test.cc runs many rounds.
#include "testutil/runs_at_once.h"

#include <gtest/gtest.h>

namespace kestrane::test {
namespace {

TEST(RunsAtOnce, TwoOnOneRoutingFileBothSucceed) {
  for (const std::string& fault : RunsAtOnceFaults(2, 8)) ADD_FAILURE() << fault;
}

TEST(RunsAtOnce, FourOnOneRoutingFileAllSucceed) {
  for (const std::string& fault : RunsAtOnceFaults(4, 3)) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace kestrane::test
