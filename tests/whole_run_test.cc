// Whole runs of the kestrane binary on routing files that cross the
// program's buffers: one table, run by the Linux suite against kestrane and
// by the Windows suite under Wine against kestrane.exe, with the same
// expected files. Each row gives the routing file before the run and what
// it must hold after it; a row whose file is already its own rewrite must
// leave the file untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testutil/route_fixture.h"

namespace kestrane::test {
namespace {

using nodex::Exists;

// The program's buffers, as the rows cross them.
constexpr std::size_t kReadAhead = std::size_t{512} * 1024;

// `count` lines "line 000000" ... with the line end `end`.
std::string NumberedLines(int count, const std::string& end) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * (11 + end.size()));
  char line[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "line %06d", i);
    text += line;
    text += end;
  }
  return text;
}

// A file of exactly `size` bytes (at least 3) of CR LF lines, the last line
// padded to make up the size: its own rewrite.
std::string CrLfFileOfSize(std::size_t size) {
  constexpr std::size_t kLine = 13;  // "line 000000\r\n"
  std::size_t full = size / kLine;
  std::size_t rest = size % kLine;
  if (rest != 0 && rest < 3 && full > 0) {
    --full;
    rest += kLine;
  }
  std::string text = NumberedLines(static_cast<int>(full), "\r\n");
  if (rest != 0) text += std::string(rest - 2, 'x') + "\r\n";
  return text;
}

struct WholeRunCase {
  std::string name;
  std::function<std::string()> before;
  // What the routing file holds after the run; not set: it is its own
  // rewrite and must be left as it was.
  std::function<std::string()> after;
};

std::vector<WholeRunCase> Cases() {
  return {
      // A routing file that is its own rewrite, past the read-ahead: the
      // comparison's reads must not move where the routing stream reads.
      {"CrLf780000OwnRewrite", [] { return NumberedLines(60000, "\r\n"); }, nullptr},
      {"Lf720000", [] { return NumberedLines(60000, "\n"); },
       [] { return NumberedLines(60000, "\r\n"); }},
      {"CrLfJustUnderTheReadAhead", [] { return CrLfFileOfSize(kReadAhead - 1); }, nullptr},
      {"CrLfAtTheReadAhead", [] { return CrLfFileOfSize(kReadAhead); }, nullptr},
      {"CrLfJustOverTheReadAhead", [] { return CrLfFileOfSize(kReadAhead + 1); }, nullptr},
  };
}

void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }

class WholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(WholeRun, LeavesTheExpectedRoutingFile) {
  const WholeRunCase& c = GetParam();
  RouteFixture fixture;
  const std::string before = c.before();
  fixture.WriteRoute(before);
  // Set back by whole seconds, which every file system keeps, so that any
  // write of the file would show.
  const auto old_time = std::chrono::floor<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  std::filesystem::last_write_time(fixture.route(), old_time);

  ProcessResult run = fixture.Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, kDone);
  EXPECT_EQ(run.errors, "");
  const std::string after = fixture.Route();
  const std::string expected = c.after ? c.after() : before;
  EXPECT_EQ(after.size(), expected.size());
  EXPECT_TRUE(after == expected) << "the routing file differs from the expected one";
  if (!c.after) {
    EXPECT_TRUE(std::filesystem::last_write_time(fixture.route()) == old_time)
        << "a routing file that is its own rewrite was written";
  }
  EXPECT_FALSE(Exists(fixture.temp()));
}

INSTANTIATE_TEST_SUITE_P(Table, WholeRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WholeRunCase>& row) {
                           return row.param.name;
                         });

}  // namespace
}  // namespace kestrane::test
