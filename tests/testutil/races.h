// Races with programs that do not keep the lock protocol: another program's
// update renamed over the routing file at a random moment of each run, and
// another user who swaps links at the routing file's name in a loop. Sized
// by the caller (the fast tests run them briefly, the slow ones at length),
// reported as the reliability scenarios are.
#ifndef KESTRANE_TESTS_TESTUTIL_RACES_H_
#define KESTRANE_TESTS_TESTUTIL_RACES_H_

#include <cstdint>

#include "testutil/reliability.h"

namespace kestrane::test {

// `rounds` runs, each with another program's update renamed over the
// routing file at a random moment from the run's start to a little past its
// usual end. Afterwards the routing file must be their update or its
// complete rewrite; a rewrite of the file it replaced is a lost update.
ScenarioReport RenamesAtRandomMoments(int rounds, std::uint32_t seed);

// The races at the replace with programs outside the lock protocol, each
// run held by a tracer at the exchange of the two names, the racer acting
// at a random one of the moments it stops there: the first exchange's entry
// or return, and for a second step also the second exchange's (after the
// run when it ends sooner).
enum class ReplaceRace {
  // Two updates renamed over the routing file back to back. The newer
  // must end at the routing file's name, as it is or rewritten, or at the
  // temporary name with a word for it on standard error; a rewrite of an
  // older file, or the newer one gone, is a fault.
  TwoRenamesOverTheRoutingFile,
  // Another program's file renamed over the temporary name. It must never
  // become the routing file, must stand at the temporary name afterwards,
  // and standard error must say so whenever it does.
  ARenameOverTheTemporaryFile,
  // A line appended to the routing file in place, by its name or through an
  // open made before the run. It must be in the routing file afterwards,
  // after the rewrite of the rest.
  AnAppendInPlace,
};

// `rounds` traced runs of one race; every round's outcome is checked
// against what standard error says stands where.
ScenarioReport RaceAtTheReplace(ReplaceRace race, int rounds, std::uint32_t seed);

// `runs` runs as root on a routing file whose name is the operator's link,
// in a directory where another user (nobody) exchanges that link with a
// link of its own to a root-only file, over and over. Every run must
// rewrite the operator's routing file or refuse the other user's link,
// and the root-only file must never change. Needs root.
ScenarioReport LinkSwapRace(int runs);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_RACES_H_
