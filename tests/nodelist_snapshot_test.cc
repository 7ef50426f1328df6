// A nodelist that another program is writing is never used, and one that
// stands still is read as it is. A run reads the nodelist only once both
// files have stood still for a while; files that change while it reads them
// are read again; and what a still nodelist holds, however odd, neither
// waits nor fails the run. The passes run in this process, through a
// platform whose waits cost nothing and whose clock moves on with them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/run_messages.h"
#include "app/update_route_file.h"
#include "app/wait_log.h"
#include "nodex/file_times.h"
#include "testutil/index_patch.h"
#include "testutil/route_fixture.h"
#include "testutil/test_platform.h"

namespace kestrane::test {
namespace {

using nodex::Exists;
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

#if !defined(_WIN32)
// A nodelist of the same shape as the old one, file for file the same size
// (for the writer at work below, which is POSIX's).
std::vector<NodelistEntry> SameSizeNodelist() {
  return Concat(HubEntries(2, 280, 100, {111, 112, 113}), HubEntries(2, 280, 200, {211, 212}));
}
constexpr char kSameSizeRewritten[] =
    "; hubs\r\nDEFINE HUB1 2:280/100 111 112 113\r\nDEFINE HUB2 2:280/200 211 212\r\n";
#endif

// The files of another nodelist, written beside the fixture's and read back.
struct Pair {
  Pair(const RouteFixture& fixture, const std::vector<NodelistEntry>& entries)
      : base(fixture.dir.File("OTHER")) {
    if (WriteIndexPair(base, entries) < 0) std::abort();
    data = ReadFile(base + ".DAT");
    index = ReadFile(base + ".NDX");
    std::remove((base + ".DAT").c_str());
    std::remove((base + ".NDX").c_str());
  }
  std::string base;
  std::string data;
  std::string index;
};

// Sets a file's last modification to `at` of the platform's clock
// (nanoseconds since 1970).
void SetModified(const std::string& name, std::int64_t at) {
  if (!nodex::SetModifiedTime(name, at)) std::abort();
}

constexpr std::int64_t kSecond = 1'000'000'000;

struct Outcome {
  int result = 0;
  int waits = 0;
  std::vector<std::string> messages;
  std::string summary;  // the --verbose line
};

Outcome RunPasses(CountingPlatform& platform, const RouteFixture& fixture) {
  WaitLog log(platform);
  RunReport report;
  Outcome outcome;
  outcome.result = UpdateRouteFile(log, fixture.route().c_str(), fixture.base().c_str(), &report);
  outcome.waits = platform.waits;
  outcome.messages = RunMessages(report, outcome.result != 0);
  outcome.summary = VerboseSummary(report, log.waits(), RunMode::Rewrite, outcome.result != 0);
  return outcome;
}

// Files that changed a moment ago are waited for until they have stood
// still: 2 s after their last change, 4 s for a time of whole seconds (a
// file system with coarse times may have rounded it down), and 2 s (or 4)
// of this run's own watching for a time ahead of the clock.
TEST(NodelistSnapshot, FilesThatChangedAMomentAgoAreReadOnceTheyHaveStoodStill) {
  struct Case {
    const char* name;
    bool data;            // the data file changed
    bool index;           // the index file changed
    std::int64_t offset;  // its modification time from the clock at the start
    bool whole_seconds;   // with no fraction of a second
    int waits;
  };
  const Case cases[] = {
      {"data file just written", true, false, 0, false, 2},
      {"index file just written", false, true, 0, false, 2},
      {"both written 1.5 s ago", true, true, -kSecond * 3 / 2, false, 1},
      {"written 2.5 s ago", true, true, -kSecond * 5 / 2, false, 0},
      {"whole seconds, just written", true, false, 0, true, 4},
      {"whole seconds, written 3 s before the second", true, false, -3 * kSecond, true, 1},
      {"30 s ahead of the clock", true, true, 30 * kSecond, false, 2},
      {"a year ahead, whole seconds", false, true, std::int64_t{366} * 86400 * kSecond, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteFixture fixture(OldNodelist());
    fixture.WriteRoute(kRoute);
    CountingPlatform platform;
    platform.FreezeClock();
    std::int64_t at = platform.Now() + c.offset;
    if (c.whole_seconds) at = at / kSecond * kSecond;
    if (c.data) SetModified(fixture.base() + ".DAT", at);
    if (c.index) SetModified(fixture.base() + ".NDX", at);
    const Outcome run = RunPasses(platform, fixture);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.waits, c.waits);
    EXPECT_EQ(fixture.Route(), kRewritten);
    EXPECT_EQ(run.messages, std::vector<std::string>{});
    EXPECT_FALSE(Exists(fixture.temp()));
    if (c.waits > 0) {
      EXPECT_NE(run.summary.find("waited " + std::to_string(c.waits) +
                                 " s for the nodelist to stand still;"),
                std::string::npos)
          << run.summary;
    }
  }
}

// A compiler that is still at it, and one that emptied the index and has
// not yet written it again: both are waited for, not failed at once.
TEST(NodelistSnapshot, AFileThatKeepsChangingIsWaitedForAsOftenAsTheBusyFlag) {
  RouteFixture fixture(OldNodelist());
  fixture.WriteRoute(kRoute);
  const std::string data_name = fixture.base() + ".DAT";
  CountingPlatform platform;
  platform.FreezeClock();
  const auto touch = [&] { SetModified(data_name, platform.Now() - 4 * kSecond / 10); };
  touch();
  platform.on_wait = [&](int) { touch(); };
  const Outcome run = RunPasses(platform, fixture);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.waits, 59);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{"kestrane: " + data_name +
                                     " keeps changing (last changed 0.4 s ago); is a nodelist "
                                     "compiler still writing it?"});
  EXPECT_EQ(fixture.Route(), kRoute);

  // Emptied a moment ago, written at the first wait.
  const std::string index_name = fixture.base() + ".NDX";
  const std::string index = ReadFile(index_name);
  SetModified(data_name, platform.Now() - 3600 * kSecond);
  WriteFile(index_name, "");
  CountingPlatform later;
  later.on_wait = [&](int wait) {
    if (wait == 1) WriteFile(index_name, index);
  };
  const Outcome emptied = RunPasses(later, fixture);
  EXPECT_EQ(emptied.result, 0);
  EXPECT_EQ(emptied.waits, 2);
  EXPECT_EQ(fixture.Route(), kRewritten);
}

// An index beside a data file it does not belong to, written a moment ago,
// is never read: by the time it has stood still, the compiler has written
// the other file too.
TEST(NodelistSnapshot, AnIndexWrittenBeforeItsDataFileIsNeverRewrittenFrom) {
  RouteFixture fixture(OldNodelist());
  const Pair fresh(fixture, NewNodelist());
  fixture.WriteRoute(kRoute);
  WriteFile(fixture.base() + ".DAT", fresh.data);
  CountingPlatform platform;
  platform.on_wait = [&](int wait) {
    if (wait == 1) WriteFile(fixture.base() + ".NDX", fresh.index);
  };
  const Outcome run = RunPasses(platform, fixture);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.waits, 2);
  EXPECT_EQ(fixture.Route(), kNewRewritten);
  EXPECT_EQ(run.messages, std::vector<std::string>{});
}

// Damage that no sound compiler writes (here a key that leads to another
// node's record) is named once, and the run goes on, the line it touches as
// it was: at once in files that have stood still altogether, and after a
// wait in files whose modification time stands still while their change
// time is a moment ago, as a compiler that sets the times back leaves the
// one file it has written before the other.
TEST(NodelistSnapshot, DamageIsNamedOnceAndWaitedForOnlyWhileTheFilesJustChanged) {
  RouteFixture fixture(OldNodelist());
  nodex::IndexShape shape;
  WriteIndexPair(fixture.base(), OldNodelist(), {}, &shape);
  std::string index = ReadFile(fixture.base() + ".NDX");
  // The key of 2:280/200 (the fifth, after 100 to 103) leads to 2:280/101.
  PatchI32(index, DataOffsetAt(shape.leaves[0], 4), shape.data_offsets[1]);
  nodex::WriteStillFile(fixture.base() + ".NDX", index);
  const std::vector<std::string> messages = {
      "kestrane: " + fixture.base() +
          ".NDX: the key of 2:280/200 leads to the record of "
          "2:280/101, at byte " +
          std::to_string(shape.data_offsets[1]) + " of the data file [nodelist-damage]",
      "kestrane: " + fixture.route() +
          ":3: 2:280/200 could not be looked up: the nodelist index "
          "is unreadable there [lookup-failed]"};
  for (const auto& [ahead, waits] :
       {std::pair{std::int64_t{3600} * kSecond, 0}, std::pair{std::int64_t{0}, 2}}) {
    SCOPED_TRACE(ahead == 0 ? "changed a moment ago" : "stood still for an hour");
    fixture.WriteRoute(kRoute);
    CountingPlatform platform;
    platform.clock_ahead = ahead;
    const Outcome run = RunPasses(platform, fixture);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.waits, waits);
    EXPECT_EQ(run.messages, messages);
    EXPECT_EQ(fixture.Route(),
              "; hubs\r\nDEFINE HUB1 2:280/100 101 102 103\r\nDEFINE HUB2 2:280/200 old\r\n");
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
  const Pair fresh(fixture, NewNodelist());
  const Pair same_size(fixture, SameSizeNodelist());
  const std::string data_name = fixture.base() + ".DAT";
  const std::string index_name = fixture.base() + ".NDX";
  // A compiler that renames its new files over the old ones, one that
  // rewrites them in place, and one that rewrites them in place, the same
  // sizes, and then sets their times back (cp -p, rsync -t, touch -r): only
  // the change time shows it. All ignore the busy flag and the share modes.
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
  const auto times_set_back = [&] {
    for (const auto& [name, bytes] :
         {std::pair{data_name, same_size.data}, std::pair{index_name, same_size.index}}) {
      const auto modified = std::filesystem::last_write_time(name);
      WriteFile(name, bytes);
      std::filesystem::last_write_time(name, modified);
    }
  };
  struct Case {
    const char* name;
    std::function<void()> write;
    int waits;  // one for the change, and one more while new files stand still
    const char* rewritten;
  };
  for (const Case& c : {Case{"renamed over", rename_over, 2, kNewRewritten},
                        Case{"rewritten in place", in_place, 2, kNewRewritten},
                        Case{"times set back", times_set_back, 1, kSameSizeRewritten}}) {
    SCOPED_TRACE(c.name);
    WriteIndexPair(fixture.base(), OldNodelist());
    fixture.WriteRoute(kRoute);
    WriterPlatform platform(fixture, c.write, 1);
    const Outcome run = RunPasses(platform, fixture);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.waits, c.waits);
    EXPECT_EQ(fixture.Route(), c.rewritten);
  }

  // A writer that is at it in every pass, setting the times back each time.
  WriteIndexPair(fixture.base(), OldNodelist());
  fixture.WriteRoute(kRoute);
  WriterPlatform platform(fixture, times_set_back, 1000);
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
