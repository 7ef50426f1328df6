// What another process may do with the routing file and its temporary file
// while a real run stands in the middle of its pass: stopped by a tracer at
// the sync of the temporary file, when the copy is written and both files
// are still held up to the replace. The routing file is kept from writers
// and shared with readers; the temporary file is kept from everyone.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <string>

#include "testutil/route_fixture.h"
#include "testutil/share_kinds.h"
#include "testutil/tracer.h"

namespace kestrane::test {
namespace {

using nodex::Exists;

// kKinds' rows of the holds the pass takes.
constexpr int kDenyWriteRead = 2;       // the routing file
constexpr int kDenyReadWriteWrite = 5;  // the temporary file

TEST(PassHolds, AnotherProcessMayReadTheRoutingFileButNotWriteItAndMayNotOpenTheTemporaryFile) {
  if (!CanTrace()) GTEST_SKIP() << "no tracer for this machine's system calls";
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  int syncs = 0;
  const ProcessResult run = RunTracedAtCall(
      {KESTRANE_BINARY_PATH, fixture.route(), fixture.base()}, SYS_fdatasync, [&](int call) {
        syncs = call;
        if (call != 1) return;
        ASSERT_TRUE(Exists(fixture.temp()));
        for (int kind = 0; kind < 6; ++kind) {
          SCOPED_TRACE(kKinds[kind].label);
          EXPECT_EQ(Probe(fixture.route(), kKinds[kind]),
                    kGranted[kDenyWriteRead][kind] != 0 ? "held" : "refused AccessDenied")
              << "the routing file";
          EXPECT_EQ(Probe(fixture.temp(), kKinds[kind]),
                    kGranted[kDenyReadWriteWrite][kind] != 0 ? "held" : "refused AccessDenied")
              << "the temporary file";
        }
      });
  EXPECT_EQ(syncs, 1) << "the run did not stop at its sync";
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.temp()));
}

}  // namespace
}  // namespace kestrane::test
