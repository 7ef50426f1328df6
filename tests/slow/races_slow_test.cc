// The races with programs outside the lock protocol at length: thousands of
// runs, where the fast tests make a few hundred.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testutil/process.h"
#include "testutil/races.h"

namespace kestrane::test {
namespace {

void ExpectNoFaults(const ScenarioReport& report) {
  std::printf("  %s\n", report.summary.c_str());
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
}

TEST(RacesAtLength, AnUpdateRenamedOverTheRoutingFileAtRandomMomentsIsNeverLost) {
  ExpectNoFaults(RenamesAtRandomMoments(3000, 16));
}

TEST(RacesAtLength, TwoRenamesOverTheRoutingFileAtTheReplaceLoseNoNewerUpdate) {
  ExpectNoFaults(RaceAtTheReplace(ReplaceRace::TwoRenamesOverTheRoutingFile, 1000, 21));
}

TEST(RacesAtLength, ARenameOverTheTemporaryFileAtTheReplaceNeverBecomesTheRoutingFile) {
  ExpectNoFaults(RaceAtTheReplace(ReplaceRace::ARenameOverTheTemporaryFile, 1000, 22));
}

TEST(RacesAtLength, AnAppendInPlaceAtTheReplaceIsNeverLost) {
  ExpectNoFaults(RaceAtTheReplace(ReplaceRace::AnAppendInPlace, 1000, 23));
}

TEST(RacesAtLength, ALinkSwappedInALoopNeverLeadsARunToItsTarget) {
  if (!CanBecomeUnprivileged()) GTEST_SKIP() << "needs root to act as two users";
  ExpectNoFaults(LinkSwapRace(3000));
}

}  // namespace
}  // namespace kestrane::test
