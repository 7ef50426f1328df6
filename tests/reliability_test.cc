// Kestrane unattended beside the other programs that use its files: runs
// at once while the index is replaced, kills at random moments, a full disk
// at every write-out, two runs on one routing file, and racing opens in the
// file layer. Brief versions here; tests/slow/reliability_slow_test.cc runs
// them at length.
#include "testutil/reliability.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestrane::test {
namespace {

void ExpectNoFaults(const ScenarioReport& report) {
  std::printf("  %s\n", report.summary.c_str());
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
}

TEST(Reliability, RunsAtOnceWhileTheIndexIsReplaced) {
  ExpectNoFaults(ConcurrentRuns(INDEX_REPLACER_BINARY_PATH, 3, 6, 100));
}

// Both read the routing file together (their share modes admit each
// other); the temporary file admits one at a time. The other lets go of the
// routing file while it waits, then finds the first's rewrite, which its own
// equals, and leaves it as it is.
TEST(Reliability, TwoRunsOnOneRoutingFileBothSucceed) {
  ExpectNoFaults(SameRoutingFile(8, std::size_t{256} * 1024));
}

TEST(Reliability, KilledAtRandomMomentsLeavesOldOrNewInFull) {
  ExpectNoFaults(KillAtRandomPoints(3, std::size_t{512} * 1024, 20240607));
}

TEST(Reliability, FullDiskAtEveryBufferBoundaryLeavesTheRoutingFile) {
  ExpectNoFaults(DiskFullSweep(2, 1, 0, 1));
}

// Both refused in one round happens when both set their flags before either
// tests; the random retests within an attempt make one give up first, so
// such rounds are rare and seldom follow each other: about 1 in 1000 rounds
// on two busy cores with the sanitizers, never two in a row. Three in a row
// would come with the cube of that chance, so the bound of 2 does not fail
// by bad luck.
TEST(Reliability, RacingConflictingOpensAreNeverBothGranted) {
  ExpectNoFaults(RacingOpens(OPEN_RACER_BINARY_PATH, 150, 2));
}

}  // namespace
}  // namespace kestrane::test
