// What a short run asks of the system, as the platform's calls: every open,
// every look at a name or at a file's status, every resolve, in order. Each
// of them costs system calls of its own, so a look asked twice (the status
// of a file just opened, a name resolved again for a second file of the
// same directory) shows here as a longer list. bench/short_start.sh counts
// the system calls of the same kind of run on the real binary.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/update_route_file.h"
#include "support/file_failure.h"
#include "testutil/recording_platform.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

// About 1 KB of routing file around the fixture's one hub line.
std::string OneKilobyteRoute(const char* hub_line) {
  std::string route = "; routing for the test net\r\n";
  while (route.size() < 1000) route += "ROUTE-TO 2:280/1 2:280/*  ; the net's own mail\r\n";
  return route + hub_line;
}

// From the routing file's open to the nodelist's: the routing file, the
// check that it is none of the nodelist's files, the temporary file with
// the routing file's access, the busy flag and both nodelist files, whose
// status the stand-still look reads. A walk that ends on a file says what
// it found, so a nodelist file is looked at once; what an open found is
// what the file was at the open, asked of nobody again.
const Calls kStart = {
    "Resolve ROUTE.CFG Followed", "Open ROUTE.CFG ReadOnly ExistingOnly DenyWrite",
    "Resolve NODEX Kept",         "Resolve NODEX.DAT Followed",
    "Resolve NODEX.NDX Followed", "Resolve NODEX.BSY Kept",
    "Status NODEX.BSY failed",
};

// The temporary file, after the check that the routing file may be
// written.
const Calls kTemporaryFile = {
    "Writable ROUTE.CFG",
    "Open ROUTE.TMP WriteOnly NewInPlace DenyReadWrite",
};

TEST(ShortStart, AOneKilobyteRunAsksEachLookOnce) {
  // The nodelist's open starts where the routing file's check found its
  // base name and its two files: the data file found there says that the
  // base name is no directory's.
  // The busy flag: the look whether it is there and its making in one,
  // its hold too where the system can.
  const Calls nodelist = Then(BusyFlagMadeAndHeld("NODEX.BSY"),
                              {
                                  "Open NODEX.DAT ReadOnly ExistingOnly DenyWrite",
                                  "Open NODEX.NDX ReadOnly ExistingOnly DenyWrite",
                                  // Unchanged while read: what both names name, the files opened.
                                  "Status NODEX.DAT",
                                  "Status NODEX.NDX",
                                  "Remove NODEX.BSY",
                              });
  struct Row {
    const char* what;
    const char* hub_line;
    RunMode mode;
    Calls calls;
  };
  const Row rows[] = {
      {"a run that rewrites", kOneHubLine, RunMode::Rewrite,
       Then(Then(Then(kStart, kTemporaryFile), nodelist),
            {"Sync ROUTE.TMP", "Replace ROUTE.TMP ROUTE.CFG", "Exists ROUTE.TMP failed"})},
      // An up-to-date file and a preview ask the routing file's size once
      // more, for what lies after the lines compared.
      {"a run on a routing file that is up to date", kOneHubRewritten, RunMode::Rewrite,
       Then(Then(Then(kStart, kTemporaryFile), nodelist),
            {"Status of ROUTE.CFG", "Remove ROUTE.TMP"})},
      {"a preview", kOneHubLine, RunMode::Preview,
       Then(Then(kStart, nodelist), {"Status of ROUTE.CFG"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RouteFixture fixture;
    fixture.WriteRoute(OneKilobyteRoute(row.hub_line));
    CountingPlatform counting;
    counting.clock_ahead = std::int64_t{3600} * 1000000000;  // the nodelist stands still
    RecordingPlatform platform(counting, Looks::Recorded);
    RunReport report;
    EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report,
                              row.mode),
              0)
        << DescribeFailure(report.failure);
    EXPECT_EQ(platform.calls, row.calls);
    EXPECT_EQ(counting.waits, 0);
  }
}

}  // namespace
}  // namespace kestrane::test
