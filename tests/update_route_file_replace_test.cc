// No outside update lost at the replace. Another program that renames its
// update over the routing file, outside the lock protocol (as editors and
// scripts do), at any moment of a run: afterwards the routing file is their
// update or the complete rewrite of it, never a rewrite of the file it
// replaced. At random moments of many runs, and at the exact moments before
// and after the exchange of the two names, where a tracer holds the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "testutil/races.h"
#include "testutil/route_fixture.h"
#include "testutil/tracer.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
using nodex::ReadFile;
using nodex::WriteFile;

std::string Theirs(int n) {
  return "DEFINE HUB1 2:280/100 theirs\r\n; update " + std::to_string(n) + "\r\n";
}
std::string TheirRewrite(int n) {
  return "DEFINE HUB1 2:280/100 101 102\r\n; update " + std::to_string(n) + "\r\n";
}

TEST(OutsideRenames, AtTheMomentsBeforeAndAfterTheExchangeNoUpdateIsLost) {
  if (!CanTrace()) GTEST_SKIP() << "no tracer for this machine's system calls";
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "just before the exchange" : "just after the exchange");
    RouteFixture fixture;
    fixture.WriteRoute(kOneHubLine);
    const std::string theirs = fixture.dir.File("THEIRS");
    WriteFile(theirs, Theirs(1));
    int exchanges = 0;
    const ProcessResult run = RunTraced(
        {KESTRANE_BINARY_PATH, fixture.route(), fixture.base()}, [&](int exchange, bool entry) {
          exchanges = exchange;
          if (exchange == 1 && entry == before) {
            ASSERT_EQ(std::rename(theirs.c_str(), fixture.route().c_str()), 0);
          }
        });
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    if (before) {
      // Swapped to the temporary name, found there, swapped back, and the
      // pass started over on their file: an exchange back, then the next
      // pass's own.
      EXPECT_EQ(exchanges, 3);
      EXPECT_EQ(fixture.Route(), TheirRewrite(1));
    } else {
      // Their rename came after the rewrite took the name: theirs stands.
      EXPECT_EQ(exchanges, 1);
      EXPECT_EQ(fixture.Route(), Theirs(1));
    }
    EXPECT_FALSE(Exists(fixture.temp()));
  }
}

TEST(OutsideRenames, BothNamesRenamedAtTheExchangeStopTheRunAndNothingIsRemoved) {
  if (!CanTrace()) GTEST_SKIP() << "no tracer for this machine's system calls";
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  const std::string theirs = fixture.dir.File("THEIRS");
  const std::string other = fixture.dir.File("OTHER");
  WriteFile(theirs, Theirs(1));
  WriteFile(other, "another file\r\n");
  const ProcessResult run = RunTraced(
      {KESTRANE_BINARY_PATH, fixture.route(), fixture.base()}, [&](int exchange, bool entry) {
        if (exchange == 1 && entry) {
          ASSERT_EQ(std::rename(theirs.c_str(), fixture.route().c_str()), 0);
          ASSERT_EQ(std::rename(other.c_str(), fixture.temp().c_str()), 0);
        }
      });
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "kestrane: " + fixture.route() +
                            ": renamed by another program at the moment of the replace; both "
                            "names left as they stood, nothing removed\n");
  // Every file is still there: theirs in the routing file's place, the
  // other one at the temporary name.
  EXPECT_EQ(fixture.Route(), Theirs(1));
  EXPECT_EQ(ReadFile(fixture.temp()), "another file\r\n");
}

TEST(OutsideRenames, AtRandomMomentsOfManyRunsNoUpdateIsLost) {
  const ScenarioReport report = RenamesAtRandomMoments(300, 15);
  std::printf("  %s\n", report.summary.c_str());
  for (const std::string& fault : report.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace kestrane::test
