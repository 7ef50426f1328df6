// Kestrane beside other programs that hold its files: it waits once a
// second while another process's share mode refuses it, and goes on when
// the hold ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/update_route_file.h"
#include "app/wait_log.h"
#include "support/file_failure.h"
#include "testutil/hold.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::WriteFile;

// The log as "<file> <milliseconds>", one for each file waited for.
std::vector<std::string> Logged(const std::vector<Wait>& waits) {
  std::vector<std::string> logged;
  logged.reserve(waits.size());
  for (const Wait& wait : waits) {
    logged.push_back(wait.file + " " + std::to_string(wait.milliseconds));
  }
  return logged;
}

// A run in this process beside a real holder in another, which lets go at
// the run's `release_at`-th wait (counted, not spent): the run must have
// waited exactly that often, each wait one second through the platform,
// and put every wait down to the file that was held.
struct HeldRun {
  int result = -1;
  RunReport report;
  int waits = 0;
  int other_waits = 0;
  std::vector<std::string> log;
};

HeldRun RunUntilReleased(const RouteFixture& fixture, Child& holder, int release_at) {
  CountingPlatform counting;
  counting.clock_ahead = std::int64_t{3600} * 1000000000;  // the nodelist stands still
  counting.on_wait = [&](int waits) {
    if (waits == release_at) holder.Kill();
  };
  WaitLog log(counting);
  HeldRun run;
  run.result = UpdateRouteFile(log, fixture.route().c_str(), fixture.base().c_str(), &run.report);
  run.waits = counting.waits;
  run.other_waits = counting.other_waits;
  run.log = Logged(log.waits());
  return run;
}

TEST(Waits, ForAWriterOfTheRoutingFileAtTheStart) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  auto writer = Hold(fixture.route(), "w", "none");
  ASSERT_NE(writer, nullptr);
  const HeldRun run = RunUntilReleased(fixture, *writer, 3);
  EXPECT_EQ(run.result, 0) << DescribeFailure(run.report.failure);
  EXPECT_EQ(run.waits, 3);
  EXPECT_EQ(run.other_waits, 0);
  EXPECT_EQ(run.log, std::vector<std::string>{fixture.route() + " 3000"});
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.temp()));
}

TEST(Waits, ForAReaderOfTheRoutingFileAtTheReplace) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  // A reader that shares everything does not stop the copy, only the replace.
  auto reader = Hold(fixture.route(), "r", "none");
  ASSERT_NE(reader, nullptr);
  const HeldRun run = RunUntilReleased(fixture, *reader, 3);
  EXPECT_EQ(run.result, 0) << DescribeFailure(run.report.failure);
  EXPECT_TRUE(run.report.replaced);
  EXPECT_EQ(run.waits, 3);
  EXPECT_EQ(run.other_waits, 0);
  EXPECT_EQ(run.log, std::vector<std::string>{fixture.route() + " 3000"});
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.temp()));
}

TEST(Waits, ForAHolderOfTheTemporaryFile) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  WriteFile(fixture.temp(), "left from before");
  auto holder = Hold(fixture.temp(), "r", "write");
  ASSERT_NE(holder, nullptr);
  const HeldRun run = RunUntilReleased(fixture, *holder, 2);
  EXPECT_EQ(run.result, 0) << DescribeFailure(run.report.failure);
  EXPECT_EQ(run.waits, 2);
  EXPECT_EQ(run.other_waits, 0);
  EXPECT_EQ(run.log, std::vector<std::string>{fixture.temp() + " 2000"});
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.temp()));
}

TEST(Waits, ForTheNodelistKeepNoOneFromTheRoutingFile) {
  // A compiler that has the index to itself, and a writer of the data file:
  // while the run waits for either, it holds neither the routing file nor
  // its temporary file (it takes the routing file for a moment once a
  // second to try again), so another program may write the routing file.
  struct Row {
    const char* what;
    std::string held;
    const char* creation;
  };
  RouteFixture fixture;
  const Row rows[] = {
      {"the busy flag", fixture.flag(), "create"},
      {"the data file", fixture.base() + ".DAT", "existing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixture.WriteRoute(kOneHubLine);
    auto holder = Hold(row.held, "w", "readwrite", 2, row.creation);
    ASSERT_NE(holder, nullptr);
    Child run({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()});
    int written = 0;
    int temporary_seen = 0;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (ProbeOpen(fixture.route(), "w", "none") == "held") ++written;
      if (Exists(fixture.temp())) ++temporary_seen;
    }
    EXPECT_GT(written, 10) << "the routing file was kept from its writers";
    EXPECT_LT(temporary_seen, 5) << "the temporary file stood through the wait";
    EXPECT_EQ(holder->Wait().exit_code, 0);
    EXPECT_EQ(run.Wait().exit_code, 0);
    EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  }
}

// The whole wait, counted instead of spent: a real reader that outlasts
// every retry of the replace. (The slow suite waits out the real half
// minute once, through the binary.)
TEST(Waits, GiveUpAfterThirtyRetriesWhenTheRoutingFileStaysHeldAtTheReplace) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  auto reader = Hold(fixture.route(), "r", "none");
  ASSERT_NE(reader, nullptr);
  CountingPlatform platform;
  RunReport report;
  EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report),
            -1);
  EXPECT_EQ(platform.waits, kRouteFileRetries);
  EXPECT_EQ(platform.other_waits, 0);
  EXPECT_EQ(DescribeFailure(report.failure),
            fixture.route() + ": held by another program; gave up after 30 retries");
  EXPECT_EQ(fixture.Route(), kOneHubLine);
  EXPECT_FALSE(Exists(fixture.flag()));
}

TEST(BusyFlagOfARun, HeldWhileKestraneReadsTheIndexAndGoneAfterwards) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  // A writer of the data file keeps Kestrane waiting inside the index open,
  // where it already holds the busy flag.
  auto writer = Hold(fixture.base() + ".DAT", "w", "none");
  ASSERT_NE(writer, nullptr);
  Child kestrane({KESTRANE_BINARY_PATH, fixture.route(), fixture.base()});
  std::string probe;
  for (int i = 0; i < 100 && probe != "refused AccessDenied"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe = ProbeOpen(fixture.flag(), "w", "readwrite");
  }
  EXPECT_EQ(probe, "refused AccessDenied") << "a writer could take the busy flag";
  // Other readers share it.
  EXPECT_EQ(ProbeOpen(fixture.flag(), "r", "write"), "held");
  writer.reset();
  ProcessResult run = kestrane.Wait();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.flag()));
}

// A pass that waits for the routing file lets go of the busy flag that an
// earlier pass kept while it waited for a writer of the nodelist's files:
// no compiler is kept from the index while the run waits for someone else.
TEST(BusyFlagOfARun, LetGoOfWhileTheRunWaitsForTheRoutingFile) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  auto data_writer = Hold(fixture.base() + ".DAT", "w", "none");
  ASSERT_NE(data_writer, nullptr);
  std::unique_ptr<Child> route_writer;
  bool flag_during_route_wait = true;
  CountingPlatform platform;
  platform.on_wait = [&](int waits) {
    if (waits == 1) {
      // Waiting inside the index open, with the flag held; the writer of
      // the data file goes, one of the routing file comes.
      EXPECT_TRUE(Exists(fixture.flag()));
      route_writer = Hold(fixture.route(), "w", "none");
      data_writer->Kill();
    } else if (waits == 2) {
      flag_during_route_wait = Exists(fixture.flag());
      route_writer->Kill();
    }
  };
  RunReport report;
  EXPECT_EQ(UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report), 0);
  EXPECT_EQ(platform.waits, 2);
  EXPECT_FALSE(flag_during_route_wait) << "the busy flag was kept through the wait for the "
                                          "routing file";
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.flag()));
}

TEST(BusyFlagOfARun, KestraneWaitsForAProcessThatHasTheIndexToItself) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  auto compiler = Hold(fixture.flag(), "w", "readwrite", 2, "create");
  ASSERT_NE(compiler, nullptr);
  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_FALSE(Exists(fixture.flag()));
}

}  // namespace
}  // namespace kestrane::test
