// The whole program against indexes that a real nodelist compiler made from
// real nodelists: every hub's definition lines must carry exactly the
// members that the nodelist text lists under it, in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "nodex/nodelist_text.h"
#include "testutil/fixtures.h"
#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::AllHubMembers;
using nodex::Exists;
using nodex::NodelistTextEntry;
using nodex::ParseNodelistText;
using nodex::ReadFile;
using nodex::TempDir;
using nodex::WriteFile;

// The member lists of one hub's lines: items are added to a line until it
// holds more than 200 characters; one more line gets nothing.
std::vector<std::string> SplitIntoLines(const std::vector<std::uint16_t>& members) {
  std::vector<std::string> lines(1);
  for (std::uint16_t node : members) {
    if (lines.back().size() > 200) lines.emplace_back();
    lines.back() += " " + std::to_string(node);
  }
  if (!lines.back().empty()) lines.emplace_back();
  return lines;
}

struct Expected {
  std::string before;
  std::string after;
  int hubs = 0;
  int long_hubs = 0;  // hubs whose list takes more than one line
};

Expected RoutingFileFor(const std::vector<NodelistTextEntry>& nodelist) {
  Expected expected;
  std::map<std::string, int> seen;
  for (const auto& hub : AllHubMembers(nodelist)) {
    const std::string address = AddressText(hub.hub);
    if (seen[address]++) continue;  // a hub listed twice is found once
    const std::vector<std::string> lists = SplitIntoLines(hub.members);
    const std::string head = "DEFINE HUB" + std::to_string(expected.hubs) + " " + address;
    for (const std::string& list : lists) {
      const std::string line = head + " ; old";
      expected.before += line + "\r\n";
      expected.after += (list.empty() ? line : head + list) + "\r\n";
    }
    ++expected.hubs;
    if (lists.size() > 2) ++expected.long_hubs;
  }
  return expected;
}

void CheckAgainstRealIndex(const std::string& folder, const std::string& nodelist_name,
                           int hubs_at_least) {
  const std::string dir = std::string(REAL_V7_DIR) + "/" + folder;
  if (!Exists(dir + "/NODEX.ndx")) KESTRANE_WITHOUT_FIXTURES(dir);

  std::string error;
  auto nodelist = ParseNodelistText(ReadFile(dir + "/" + nodelist_name), &error);
  Expected expected = RoutingFileFor(nodelist);
  ASSERT_GE(expected.hubs, hubs_at_least);
  ASSERT_GT(expected.long_hubs, 0) << "no hub needs more than one line";

  TempDir work;
  WriteFile(work.File("ROUTE.CFG"), expected.before);
  // The busy flag goes beside the index, so the files of the read-only
  // fixture folder come into the temporary directory: as links where
  // Kestrane follows them, as copies on Windows, where it does not.
  for (const char* name : {"/NODEX.dat", "/NODEX.ndx"}) {
#if defined(_WIN32)
    std::filesystem::copy_file(dir + name, work.path() + name);
#else
    std::filesystem::create_symlink(dir + name, work.path() + name);
#endif
  }
  ProcessResult run = RunKestrane({work.File("ROUTE.CFG"), work.File("NODEX")});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string after = ReadFile(work.File("ROUTE.CFG"));
  if (after != expected.after) {
    // Show the first line that differs rather than two long files.
    std::size_t at = 0;
    while (at < after.size() && at < expected.after.size() && after[at] == expected.after[at]) ++at;
    std::size_t line_start = expected.after.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    FAIL() << "first difference in the line\n  expected: "
           << expected.after.substr(line_start, expected.after.find('\r', line_start) - line_start)
           << "\n  written:  "
           << after.substr(line_start, after.find('\r', line_start) - line_start);
  }
  EXPECT_FALSE(Exists(work.File("NODEX.BSY")));
}

TEST(RealNodelist, Year2014EveryHubCarriesItsMembers) {
  CheckAgainstRealIndex("2014", "NODELIST.122", 150);
}

TEST(RealNodelist, Year2014WithPointsPointsAreNeverMembers) {
  CheckAgainstRealIndex("2014-points", "../2014/NODELIST.122", 150);
}

TEST(RealNodelist, Year1997FourLevelsEveryHubCarriesItsMembers) {
  CheckAgainstRealIndex("1997", "NODELIST.003", 1700);
}

}  // namespace
}  // namespace kestrane::test
