// The reliability scenarios of tests/reliability_test.cc at length.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testutil/reliability.h"
#include "testutil/unlocked_compiler.h"

namespace kestrane::test {
namespace {

void ExpectNoFaults(const ScenarioReport& report) {
  std::printf("  %s\n", report.summary.c_str());
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
}

TEST(ReliabilityAtLength, RunsAtOnceWhileTheIndexIsReplaced) {
  ExpectNoFaults(ConcurrentRuns(INDEX_REPLACER_BINARY_PATH, 4, 40, 100));
}

// A run that ends 0 beside a compiler that writes the nodelist in place,
// knowing nothing of our locks, leaves one version's rewrite, never a mix.
// A minute here; KESTRANE_SOAK_SECONDS sets a longer round by hand.
TEST(ReliabilityAtLength, RunsBesideACompilerThatIgnoresTheLocks) {
  const char* seconds = std::getenv("KESTRANE_SOAK_SECONDS");
  ExpectNoFaults(RunsBesideAnUnlockedCompiler(UNLOCKED_COMPILER_BINARY_PATH, 8,
                                              seconds != nullptr ? std::atoi(seconds) : 60, 21));
}

TEST(ReliabilityAtLength, TwoRunsOnOneRoutingFile) {
  ExpectNoFaults(SameRoutingFile(24, std::size_t{1024} * 1024));
}

TEST(ReliabilityAtLength, KilledAtRandomMomentsLeavesOldOrNewInFull) {
  ExpectNoFaults(KillAtRandomPoints(40, std::size_t{2} * 1024 * 1024, 7));
}

TEST(ReliabilityAtLength, FullDiskAroundEveryBufferBoundaryAndAtRandom) {
  ExpectNoFaults(DiskFullSweep(8, 2, 20, 11));
}

// The bound of two rounds in a row where both were refused, as in the fast
// test: with the chance of one such round measured at about 1 in 1000,
// three in a row over these 15000 rounds stay below one in a million.
TEST(ReliabilityAtLength, RacingConflictingOpensAreNeverBothGranted) {
  ExpectNoFaults(RacingOpens(OPEN_RACER_BINARY_PATH, 3000, 2));
}

}  // namespace
}  // namespace kestrane::test
