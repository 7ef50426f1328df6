// What a pass asks of each file it opens, as a recording platform sees it:
// the routing file read and kept from writers while it is copied, the
// temporary file new and kept from everyone, the nodelist read and kept
// from writers, the busy flag made and held as readers share it, and the
// temporary file on the disk before it takes the routing file's name.
// (share_modes_test.cc holds what each share mode grants; the holds test
// shows these on a real run from another process.)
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

// Every call of a run, in order, that takes the routing file, the
// temporary file, the busy flag and the nodelist.
// The busy flag is made where it is missing and held shared, then both
// files of the nodelist are taken; the flag goes as the nodelist is done.
const Calls kTakesTheNodelist =
    Then(BusyFlagMadeAndHeld("NODEX.BSY"), {
                                               "Open NODEX.DAT ReadOnly ExistingOnly DenyWrite",
                                               "Open NODEX.NDX ReadOnly ExistingOnly DenyWrite",
                                               "Remove NODEX.BSY",
                                           });
const Calls kTakesItsFiles = Then(
    {
        "Open ROUTE.CFG ReadOnly ExistingOnly DenyWrite",
        "Open ROUTE.TMP WriteOnly NewInPlace DenyReadWrite",
    },
    kTakesTheNodelist);

TEST(PassOpens, EachFileWithItsAccessCreationAndShareModeAndTheSyncBeforeTheReplace) {
  struct Row {
    const char* what;
    const char* route;
    RunMode mode;
    Calls calls;
  };
  const Row rows[] = {
      {"a run that rewrites", kOneHubLine, RunMode::Rewrite,
       // The copy reaches the disk before it takes the routing file's name.
       Then(kTakesItsFiles, {"Sync ROUTE.TMP", "Replace ROUTE.TMP ROUTE.CFG"})},
      {"a run on a routing file that is up to date", kOneHubRewritten, RunMode::Rewrite,
       Then(kTakesItsFiles, {"Remove ROUTE.TMP"})},
      // The same holds without the temporary file.
      {"a preview", kOneHubLine, RunMode::Preview,
       Then({"Open ROUTE.CFG ReadOnly ExistingOnly DenyWrite"}, kTakesTheNodelist)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RouteFixture fixture;
    fixture.WriteRoute(row.route);
    CountingPlatform counting;
    counting.clock_ahead = std::int64_t{3600} * 1000000000;  // the nodelist stands still
    RecordingPlatform platform(counting);
    RunReport report;
    EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report,
                              row.mode),
              0)
        << DescribeFailure(report.failure);
    EXPECT_EQ(platform.calls, row.calls);
    EXPECT_EQ(counting.waits, 0);
    EXPECT_EQ(counting.open_files, 0);
  }
}

}  // namespace
}  // namespace kestrane::test
