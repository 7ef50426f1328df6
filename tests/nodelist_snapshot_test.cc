// The nodelist is read whole or not at all. A data file cut short, an index
// beside a data file it does not belong to, and files that another program
// replaces or rewrites while a run reads them never give a routing file
// rewritten from them: the run lets go, waits a second and reads again, as
// for a hold, and when the files stay wrong it fails naming the file and
// what did not match, with the routing file as it was. The passes run in
// this process, through a platform whose waits cost nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/run_messages.h"
#include "app/update_route_file.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::NodelistEntry;
using nodex::ReadFile;
using nodex::WriteFile;
using nodex::WriteIndexPair;

constexpr char kRoute[] = "; hubs\r\nDEFINE HUB1 2:280/100 old\r\nDEFINE HUB2 2:280/200 old\r\n";
constexpr char kRewritten[] =
    "; hubs\r\nDEFINE HUB1 2:280/100 101 102 103\r\nDEFINE HUB2 2:280/200 201 202\r\n";
// Of the newer nodelist, whose records lie elsewhere in the data file.
constexpr char kNewRewritten[] =
    "; hubs\r\nDEFINE HUB1 2:280/100 104\r\nDEFINE HUB2 2:280/200 201 202 203\r\n";

std::vector<NodelistEntry> Concat(std::vector<NodelistEntry> a,
                                  const std::vector<NodelistEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<NodelistEntry> OldNodelist() {
  return Concat(HubEntries(2, 280, 100, {101, 102, 103}), HubEntries(2, 280, 200, {201, 202}));
}

std::vector<NodelistEntry> NewNodelist() {
  return Concat(Concat(HubEntries(2, 280, 50, {51}), HubEntries(2, 280, 100, {104})),
                HubEntries(2, 280, 200, {201, 202, 203}));
}

// The new nodelist's two files, written beside the fixture's.
struct NewPair {
  explicit NewPair(const RouteFixture& fixture) : base(fixture.dir.File("NEW")) {
    if (WriteIndexPair(base, NewNodelist()) < 0) std::abort();
    data = ReadFile(base + ".DAT");
    index = ReadFile(base + ".NDX");
    std::remove((base + ".DAT").c_str());
    std::remove((base + ".NDX").c_str());
  }
  std::string base;
  std::string data;
  std::string index;
};

struct Outcome {
  int result = 0;
  int waits = 0;
  std::vector<std::string> messages;
};

Outcome RunPasses(CountingPlatform& platform, const RouteFixture& fixture) {
  RunReport report;
  Outcome outcome;
  outcome.result =
      UpdateRouteFile(platform, fixture.route().c_str(), fixture.base().c_str(), &report);
  outcome.waits = platform.waits;
  outcome.messages = RunMessages(report, outcome.result != 0);
  return outcome;
}

TEST(NodelistSnapshot, ADataFileCutAtAnyLengthIsWaitedForAndNeverRewrittenFrom) {
  RouteFixture fixture(OldNodelist());
  const std::string data_name = fixture.base() + ".DAT";
  const std::string data = ReadFile(data_name);
  for (std::size_t length = 0; length < data.size(); ++length) {
    SCOPED_TRACE("data file cut at " + std::to_string(length));
    fixture.WriteRoute(kRoute);
    WriteFile(data_name, data.substr(0, length));
    CountingPlatform platform;
    // The writer is done by the first wait.
    platform.on_wait = [&](int) { WriteFile(data_name, data); };
    const Outcome run = RunPasses(platform, fixture);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.waits, 1) << "the cut went unseen";
    EXPECT_EQ(fixture.Route(), kRewritten);
  }

  // A cut that stays.
  fixture.WriteRoute(kRoute);
  WriteFile(data_name, data.substr(0, 60));
  CountingPlatform platform;
  const Outcome run = RunPasses(platform, fixture);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.waits, 59);
  EXPECT_EQ(run.messages, std::vector<std::string>{"kestrane: " + data_name +
                                                   " is cut short at byte 60; gave up after 60 "
                                                   "attempts"});
  EXPECT_EQ(fixture.Route(), kRoute);
}

TEST(NodelistSnapshot, AnOldIndexBesideANewDataFileIsNeverRewrittenFrom) {
  RouteFixture fixture(OldNodelist());
  const NewPair fresh(fixture);
  const std::string data_name = fixture.base() + ".DAT";
  const std::string index_name = fixture.base() + ".NDX";
  for (bool finishes : {true, false}) {
    SCOPED_TRACE(finishes ? "the compiler finishes" : "the index stays old");
    // The compiler has written the data file and not yet the index.
    WriteIndexPair(fixture.base(), OldNodelist());
    WriteFile(data_name, fresh.data);
    fixture.WriteRoute(kRoute);
    CountingPlatform platform;
    if (finishes) platform.on_wait = [&](int) { WriteFile(index_name, fresh.index); };
    const Outcome run = RunPasses(platform, fixture);
    if (finishes) {
      EXPECT_EQ(run.result, 0);
      EXPECT_EQ(run.waits, 1);
      EXPECT_EQ(fixture.Route(), kNewRewritten);
      EXPECT_EQ(run.messages, std::vector<std::string>{});
    } else {
      EXPECT_EQ(run.result, -1);
      std::string line = "kestrane: " + index_name;
      line += " does not match " + data_name;
      line += "; gave up after 60 attempts";
      EXPECT_EQ(run.messages, std::vector<std::string>{line});
      EXPECT_EQ(fixture.Route(), kRoute);
    }
  }
}

#if !defined(_WIN32)
// Another program at work on the nodelist while the run reads it: the hook
// runs at the first read of the data file in each pass, `times` times.
class WriterPlatform : public WatchingPlatform {
 public:
  WriterPlatform(const RouteFixture& fixture, std::function<void()> write, int times)
      : data_name_(fixture.base() + ".DAT"), write_(std::move(write)), times_(times) {
    // Each open of the data file arms the hook for its first read.
    on_open = [this](const std::string& name) {
      if (name == data_name_) armed_ = true;
    };
    on_read = [this](const std::string& name) {
      if (name != data_name_ || !armed_ || times_ == 0) return;
      armed_ = false;
      --times_;
      write_();
    };
  }

 private:
  std::string data_name_;
  std::function<void()> write_;
  int times_;
  bool armed_ = false;
};

TEST(NodelistSnapshot, AWriterInTheMiddleOfARunIsWaitedForAndItsNodelistRead) {
  RouteFixture fixture(OldNodelist());
  const NewPair fresh(fixture);
  const std::string data_name = fixture.base() + ".DAT";
  const std::string index_name = fixture.base() + ".NDX";
  // A compiler that renames its new files over the old ones, and one that
  // rewrites them in place; both ignore the busy flag and the share modes.
  const auto rename_over = [&] {
    WriteFile(fixture.dir.File("NEXT.DAT"), fresh.data);
    WriteFile(fixture.dir.File("NEXT.NDX"), fresh.index);
    std::rename(fixture.dir.File("NEXT.DAT").c_str(), data_name.c_str());
    std::rename(fixture.dir.File("NEXT.NDX").c_str(), index_name.c_str());
  };
  const auto in_place = [&] {
    WriteFile(data_name, fresh.data);
    WriteFile(index_name, fresh.index);
  };
  for (const auto& [what, write] :
       {std::pair<const char*, std::function<void()>>{"renamed over", rename_over},
        std::pair<const char*, std::function<void()>>{"rewritten in place", in_place}}) {
    SCOPED_TRACE(what);
    WriteIndexPair(fixture.base(), OldNodelist());
    fixture.WriteRoute(kRoute);
    WriterPlatform platform(fixture, write, 1);
    const Outcome run = RunPasses(platform, fixture);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.waits, 1);
    EXPECT_EQ(fixture.Route(), kNewRewritten);
  }

  // A writer that is at it in every pass.
  WriteIndexPair(fixture.base(), OldNodelist());
  fixture.WriteRoute(kRoute);
  WriterPlatform platform(fixture, rename_over, 1000);
  const Outcome run = RunPasses(platform, fixture);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.waits, 59);
  EXPECT_EQ(run.messages, std::vector<std::string>{"kestrane: " + data_name +
                                                   " changed while it was read; gave up after "
                                                   "60 attempts"});
  EXPECT_EQ(fixture.Route(), kRoute);
}
#endif

}  // namespace
}  // namespace kestrane::test
