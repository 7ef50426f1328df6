// The reliability scenarios: Kestrane among other processes that use the
// same files, killed half way, short of disk space. Each scenario is sized
// by its caller (the fast tests run it briefly, the slow ones at length),
// runs real processes on real files in a temporary directory, and reports
// every broken promise as a fault in words, with a summary of what it did.
#ifndef KESTRANE_TESTS_TESTUTIL_RELIABILITY_H_
#define KESTRANE_TESTS_TESTUTIL_RELIABILITY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "nodex/index_writer.h"

namespace kestrane::test {

struct ScenarioReport {
  std::vector<std::string> faults;  // empty when every promise was kept
  std::string summary;              // counts of what happened, for the log
};

// Index entries for `hubs` hubs in 2:280: hub h is node 100 * (h + 1), its
// members the `members` nodes after it, numbered from member_offset + 1 on.
std::vector<nodex::NodelistEntry> HubNet(int hubs, int members, int member_offset);

// A routing file of at least min_bytes for HubNet's hubs, block after
// block: per hub a definition line, a continuation line with the same
// address, and `filler` route lines that are copied as they are. CR LF
// line ends.
std::string HubRoute(int hubs, std::size_t min_bytes, int filler);

// `runners` Kestranes at once, each on its own routing file, again and
// again on one index, while index_replacer (at replacer_binary) replaces
// that index `rounds` times under its busy flag, pausing pause_ms between
// rounds. Every run must give exactly the rewrite of one of the two index
// pairs, or fail with its routing file unchanged; the replacer must never
// find an index file held while it has the flag; no flag file may be left.
ScenarioReport ConcurrentRuns(const std::string& replacer_binary, int runners, int rounds,
                              int pause_ms);

// `trials` pairs of Kestranes, each pair started together on one routing
// file (of about route_bytes), all pairs at once in their own directories.
// Both runs of each pair must succeed, neither waiting out its retries, and
// the routing file must end as one complete rewrite.
ScenarioReport SameRoutingFile(int trials, std::size_t route_bytes);

// Kestrane on a routing file of about route_bytes, killed with SIGKILL
// after a random delay, `iterations` times. After each kill the routing file
// must hold its old or its new contents in full; a run right after must
// succeed with the new contents and leave no temporary or flag file.
ScenarioReport KillAtRandomPoints(int iterations, std::size_t route_bytes, std::uint32_t seed);

// Kestrane with a file-size limit, as on a full disk, on a routing file
// whose rewrite spans `buffers` and a half write buffers of the temporary
// file: limits 0, every buffer boundary and the bytes `window` either side
// of it, the rewrite's size less one, and `random_limits` more at random
// below it. Each run must end with exit code 2 and the routing file
// unchanged; a limit of the rewrite's size must succeed.
ScenarioReport DiskFullSweep(int buffers, int window, int random_limits, std::uint32_t seed);

// Two racers (open_racer at racer_binary) open one file at the same
// instant, `rounds` times, for each pair of a table of share modes: five
// pairs that conflict (between them, every way the layer sets its flags:
// read locks for an open that can read, write locks on a free byte for a
// write-only one) and one that does not, all pairs at once, each on its own
// file. A conflicting pair must never be granted both; a round where both
// were refused may come, but never more than max_refused_run in a row. The
// compatible pair must be granted both in every round, which shows that the
// racers really hold the file at the same time.
ScenarioReport RacingOpens(const std::string& racer_binary, int rounds, int max_refused_run);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_RELIABILITY_H_
