// A hold that outlasts Kestrane's wait at the replace: it takes the full
// half minute of retries before Kestrane gives up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testutil/hold.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::Exists;

constexpr char kHubLine[] = "DEFINE HUB1 2:280/100 old\r\n";

TEST(Waits, GiveUpWhenTheRoutingFileStaysHeldAtTheReplace) {
  RouteFixture fixture;
  fixture.WriteRoute(kHubLine);
  auto reader = Hold(fixture.route(), "r", "none", 45);
  ASSERT_NE(reader, nullptr);
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, kError);
  EXPECT_EQ(run.errors, "kestrane: " + fixture.route() +
                            ": held by another program; gave up after 30 retries\n");
  EXPECT_EQ(fixture.Route(), kHubLine);
  // The replace gave up: its copy went with the run.
  EXPECT_FALSE(Exists(fixture.temp()));
  EXPECT_FALSE(Exists(fixture.flag()));
}

}  // namespace
}  // namespace kestrane::test
