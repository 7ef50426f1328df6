// A nodelist that has stood still is read at once and as it is, by the
// binary of each build: what a compiler leaves in its files (bytes after the
// last record, a point's own hub number, a record cut where no key leads)
// reads as it always has, without a wait, and damage that no sound compiler
// writes is named once while the run goes on. (The files here are dated
// back, but their change time is a moment ago: damage in them is first
// waited for as a compiler's between its two files. That damage in files
// that have stood still altogether is not waited for is shown in
// nodelist_snapshot_test.cc, with a clock an hour on.) A nodelist written
// a moment ago is waited for until it has stood still.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "nodelist/node_record.h"
#include "nodex/file_times.h"
#include "testutil/index_patch.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::IndexShape;
using nodex::NodelistEntry;
using nodex::ReadFile;
using nodex::WriteIndexPair;
using nodex::WriteStillFile;

constexpr char kHubs[] = "DEFINE HUB1 2:280/100 old\r\nDEFINE HUBP 2:280/101.1 old\r\n";
constexpr char kHubsRewritten[] =
    "DEFINE HUB1 2:280/100 101 102\r\nDEFINE HUBP 2:280/101.1 old\r\n";

// The hub 2:280/100 with its members 101 and 102, and a point of 101 whose
// record carries its boss's hub in hub_node, as some compilers write it.
std::vector<NodelistEntry> Nodelist() {
  std::vector<NodelistEntry> entries = HubEntries(2, 280, 100, {101, 102});
  NodelistEntry point;
  point.address = {2, 280, 101, 1};
  point.hub_node = 100;
  point.node_flags = kFlagPoint;
  point.phone = "-Unpublished-";
  entries.insert(entries.begin() + 2, point);
  return entries;
}

struct Files {
  std::string data;
  std::string index;
  IndexShape shape;
  std::string base;
};

struct StillCase {
  std::string name;
  // Changes the files (as written, then dated back as a nodelist that has
  // stood still); the shape says where things are.
  std::function<void(Files&)> change;
  std::string after;                  // the routing file after the run
  std::vector<std::string> warnings;  // standard error before the summary, names as "<base>"
  bool damage = false;                // the index is damaged: named after a wait
};

std::string Expand(std::string text, const std::string& base) {
  for (std::size_t at; (at = text.find("<base>")) != std::string::npos;) {
    text.replace(at, 6, base);
  }
  return text;
}

const char kPointNotAHub[] =
    "kestrane: <route>:2: 2:280/101.1 is not a hub in the nodelist; the line is left as it was "
    "[not-a-hub]";
const char kHubUnreadable[] =
    "kestrane: <route>:1: 2:280/100 could not be looked up: the nodelist index is unreadable there "
    "[lookup-failed]";

std::vector<StillCase> Cases() {
  std::vector<StillCase> cases;
  for (std::size_t extra : {1, 21, 22, 40}) {
    cases.push_back({"BytesAfterTheLastRecord" + std::to_string(extra),
                     [extra](Files& f) { f.data += std::string(extra, '\0'); },
                     kHubsRewritten,
                     {kPointNotAHub}});
  }
  cases.push_back({"CtrlZPaddingAfterTheLastRecord",
                   [](Files& f) { f.data += std::string(40, '\x1a'); },
                   kHubsRewritten,
                   {kPointNotAHub}});
  // A record of 2:280/103 that no key leads to, cut inside its head: the
  // walk ends before it. Cut inside its tail: its head is read, as ever.
  const auto with_unindexed = [](Files& f, std::size_t keep) {
    NodelistEntry extra;
    extra.address = {2, 280, 103, 0};
    extra.hub_node = 100;
    extra.phone = "49-30-103";
    extra.in_index = false;
    std::vector<NodelistEntry> entries = Nodelist();
    entries.push_back(extra);
    WriteIndexPair(f.base, entries, {}, &f.shape);
    f.data = ReadFile(f.base + ".DAT").substr(0, f.shape.data_offsets.back() + keep);
    f.index = ReadFile(f.base + ".NDX");
  };
  cases.push_back({"ARecordNoKeyReachesCutInItsHead",
                   [=](Files& f) { with_unindexed(f, 10); },
                   kHubsRewritten,
                   {kPointNotAHub}});
  cases.push_back({"ARecordNoKeyReachesCutInItsTail",
                   [=](Files& f) { with_unindexed(f, 25); },
                   "DEFINE HUB1 2:280/100 101 102 103\r\nDEFINE HUBP 2:280/101.1 old\r\n",
                   {kPointNotAHub}});

  // Damage: named once, the line it touches left as it was.
  cases.push_back({"AKeyLeadsPastTheEndOfTheDataFile",
                   [](Files& f) { PatchI32(f.index, DataOffsetAt(f.shape.leaves[0], 0), 70000); },
                   kHubs,
                   {"kestrane: <base>.NDX: the record of 2:280/100 lies at byte 70,000, past the "
                    "end of the data file (<data> bytes) [nodelist-damage]",
                    kHubUnreadable, kPointNotAHub},
                   true});
  cases.push_back({"AKeyLeadsToAnotherNodesRecord",
                   [](Files& f) {
                     PatchI32(f.index, DataOffsetAt(f.shape.leaves[0], 0), f.shape.data_offsets[3]);
                   },
                   kHubs,
                   {"kestrane: <base>.NDX: the key of 2:280/100 leads to the record of "
                    "2:280/102, at byte <102> of the data file [nodelist-damage]",
                    kHubUnreadable, kPointNotAHub},
                   true});
  // The root's first child, where 2:280/100 lies; the point is in the
  // second leaf, still found.
  cases.push_back({"ABlockPastTheEndOfTheIndex",
                   [](Files& f) {
                     WriteIndexPair(f.base, Nodelist(), {.leaf_capacity = 2}, &f.shape);
                     f.data = ReadFile(f.base + ".DAT");
                     f.index = ReadFile(f.base + ".NDX");
                     PatchI32(f.index, At(f.shape.root_block, 0), 99);
                   },
                   kHubs,
                   {"kestrane: <base>.NDX: block 99 lies past the end of the file (<index> "
                    "bytes) [nodelist-damage]",
                    kHubUnreadable, kPointNotAHub},
                   true});
  return cases;
}

void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

std::string Grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

class StillNodelist : public ::testing::TestWithParam<StillCase> {};

TEST_P(StillNodelist, IsReadAtOnceAsItIs) {
  const StillCase& c = GetParam();
  RouteFixture fixture(Nodelist());
  Files files;
  files.base = fixture.base();
  WriteIndexPair(files.base, Nodelist(), {}, &files.shape);
  files.data = ReadFile(files.base + ".DAT");
  files.index = ReadFile(files.base + ".NDX");
  c.change(files);
  WriteStillFile(files.base + ".DAT", files.data);
  WriteStillFile(files.base + ".NDX", files.index);
  fixture.WriteRoute(kHubs);

  const ProcessResult run = RunKestrane({"-v", fixture.route(), fixture.base()});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.output, kDone);
  EXPECT_EQ(fixture.Route(), c.after);
  std::string expected;
  for (const std::string& line : c.warnings) {
    std::string text = Expand(line, fixture.base());
    for (const auto& [field, value] :
         {std::pair<std::string, std::string>{"<route>", fixture.route()},
          {"<data>", Grouped(files.data.size())},
          {"<index>", Grouped(files.index.size())},
          {"<102>", files.shape.data_offsets.size() > 3
                        ? Grouped(static_cast<std::size_t>(files.shape.data_offsets[3]))
                        : ""}}) {
      for (std::size_t at; (at = text.find(field)) != std::string::npos;) {
        text.replace(at, field.size(), value);
      }
    }
    expected += text + "\n";
  }
  ASSERT_EQ(run.errors.substr(0, expected.size()), expected) << run.errors;
  const std::string summary = run.errors.substr(expected.size());
  EXPECT_NE(
      summary.find(c.damage ? "; waited 2 s for the nodelist to stand still;" : "; no waits;"),
      std::string::npos)
      << summary;
}

INSTANTIATE_TEST_SUITE_P(Table, StillNodelist, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StillCase>& row) {
                           return row.param.name;
                         });

// Right after its compiler, a run waits until the nodelist has stood still,
// and then reads it.
TEST(FreshNodelist, IsWaitedForUntilItHasStoodStill) {
  RouteFixture fixture;
  fixture.WriteRoute(kOneHubLine);
  ASSERT_TRUE(nodex::SetModifiedTime(fixture.base() + ".NDX", nodex::TimeOfDay()));
  const ProcessResult run = RunKestrane({"-v", fixture.route(), fixture.base()});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(fixture.Route(), kOneHubRewritten);
  EXPECT_NE(run.errors.find("; waited 2 s for the nodelist to stand still;"), std::string::npos)
      << run.errors;
}

}  // namespace
}  // namespace kestrane::test
